// Counted handles to cached imaging resources, one class per kind.  A handle owns one reference
// of its resource; made from a PDF object it shares the cached resource of the object's key, or
// builds (and so caches) one on a miss.
#pragma once

#include <utility>

#include "imaging/ie_res_cache.h"

class ColorSpace;
class Function;
class MadePattern;
class Halftone;
class SoftMask;
class ShadingDict;
class OPI;
class ImageXObject;
class Form;
class PatternCS;
class TilingPatternPrototype;
class EGState;
class PS;

// Per kind: the key's category, whether the key carries the machine, the category a resource
// must have to be held (null: any), and the builder, which caches what it builds and hands its
// creator reference to the caller.
template <class T>
struct ResourceKind;

#define IE_RESOURCE_KIND(T, category, owner, required)                                  \
  template <>                                                                           \
  struct ResourceKind<T> {                                                              \
    static constexpr const char* kCategory = category;                                  \
    static constexpr bool kWithOwner = owner;                                           \
    static constexpr const char* kRequired = required;                                  \
    static CachedRes* Build(CosObj obj, const CacheKey& key, const IPMachine* machine); \
  };

IE_RESOURCE_KIND(ColorSpace, "ColorSpace", false, "ColorSpace")
IE_RESOURCE_KIND(Function, "Function", false, nullptr)
IE_RESOURCE_KIND(MadePattern, "M", true, nullptr)
IE_RESOURCE_KIND(Halftone, "Halftone", false, nullptr)
IE_RESOURCE_KIND(SoftMask, "SMask", false, nullptr)
IE_RESOURCE_KIND(ShadingDict, "Shading", true, nullptr)
IE_RESOURCE_KIND(OPI, "OPI", false, nullptr)
IE_RESOURCE_KIND(ImageXObject, "I", false, nullptr)
IE_RESOURCE_KIND(Form, "Form", false, nullptr)
IE_RESOURCE_KIND(PatternCS, "ColorSpace", false, "ColorSpace")
IE_RESOURCE_KIND(TilingPatternPrototype, "Pattern", true, "Pattern")
IE_RESOURCE_KIND(EGState, "ExtGState", true, nullptr)
IE_RESOURCE_KIND(PS, "PS", false, nullptr)
#undef IE_RESOURCE_KIND

template <class T>
class Resource {
 public:
  Resource() = default;
  // Adds a reference when the resource is of the kind's category.
  explicit Resource(CachedRes* res) {
    if (!res) return;
    if (const char* required = ResourceKind<T>::kRequired)
      if (res->key.category != ASAtomFromString(required)) return;
    res_ = res;
    res_->AddRef();
  }
  // The cached resource of the object (a machine keys the kinds that depend on it), built on a
  // miss.
  explicit Resource(CosObj obj, const IPMachine* machine = nullptr) {
    const ASAtom category = ASAtomFromString(ResourceKind<T>::kCategory);
    const CacheKey key =
        ResourceKind<T>::kWithOwner ? CacheKey(obj, category, machine) : CacheKey(obj, category);
    if (CachedRes* hit = CachedRes::Find(key)) {
      res_ = hit;
      res_->AddRef();
      return;
    }
    res_ = ResourceKind<T>::Build(obj, key, machine);
  }
  // The resource of the kind's category bound to a graphics-manager object; empty when none.
  static Resource FromContainer(TesselContainer container) {
    return Resource(
        CachedRes::FindByContainer(container, ASAtomFromString(ResourceKind<T>::kCategory)));
  }
  Resource(const Resource& other) : res_(other.res_) {
    if (res_) res_->AddRef();
  }
  Resource& operator=(Resource other) {
    std::swap(res_, other.res_);
    return *this;
  }
  virtual ~Resource() {
    if (res_) res_->Release();
  }

  CachedRes* get() const { return res_; }
  explicit operator bool() const { return res_ != nullptr; }

 private:
  CachedRes* res_ = nullptr;
};
