// The resource-name registry of content writes.
#include "editing/writer/pde_res_names.h"

#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "editing/fonts/pde_font.h"
#include "editing/pde_cos_objects.h"
#include "editing/pde_doc_records.h"
#include "editing/writer/pde_cos_copy.h"

// Gives the resources of a content write their names and stores them in a resources dictionary.
// The registry hangs on the owner content and maps both editable objects and Cos objects to names,
// so two objects backed by one Cos object share a name. PDEContentRegisterAllResources feeds each
// enumerated resource except graphic states to PDEContentAddResource, which looks up, names and
// stores. PDEContentClearResourceRegistry must run at the end to drop the references held.
constexpr ASErrorCode kPDEResNameNotAResource = 0x40100003;

namespace {

// The values index both kResCategoryInfo and the registry's counters, so a new category needs its
// row at the same position.
enum ResCategory : int {
  kResT1, kResTT, kResT3, kResC0, kResC2, kResF, kResFm, kResIm, kResPS, kResGS, kResCS, kResP,
  kResSh, kResMC, kResCategories
};
struct ResCategoryInfo {
  const char* prefix;
  const char* dictKey;
};
constexpr ResCategoryInfo kResCategoryInfo[kResCategories] = {
    {"T1_", "Font"},    {"TT", "Font"},        {"T3_", "Font"},       {"C0_", "Font"},
    {"C2_", "Font"},    {"F", "Font"},         {"Fm", "XObject"},     {"Im", "XObject"},
    {"PS", "XObject"},  {"GS", "ExtGState"},   {"CS", "ColorSpace"},  {"P", "Pattern"},
    {"Sh", "Shading"},  {"MC", "Properties"}};
// Checks the number of categories, not that the rows of the table are in the order of the enum.
static_assert(kResCategories == 14, "one counter per category");

// Uses the bytes of the CosObj as the key, which requires it to fit in eight bytes; starting from
// zero keeps any bytes it does not fill the same for each key.
ASUns64 ResNameCosKey(CosObj obj) {
  ASUns64 key = 0;
  std::memcpy(&key, &obj, sizeof obj);
  return key;
}

ResCategory ResNameFontCategory(PDEObject object) {
  auto font = reinterpret_cast<PDEFont>(object);
  const ASAtom subtype = font->subtype;
  if (subtype == ASAtomFromString("Type1")) return kResT1;
  if (subtype == ASAtomFromString("TrueType")) return kResTT;
  if (subtype == ASAtomFromString("Type3")) return kResT3;
  // Composite fonts are split by their descendant: CIDFontType0 gets C0_, any other descendant
  // C2_.
  if (subtype == ASAtomFromString("Type0"))
    return font->descendantSubtype == ASAtomFromString("CIDFontType0") ? kResC0 : kResC2;
  return kResF;
}

ResCategory ResNameCategory(PDEObject object) {
  switch (PDEObjectGetType(object)) {
    case kPDEFont: return ResNameFontCategory(object);
    case kPDEForm: return kResFm;
    case kPDEImage: return kResIm;
    case kPDEPS: return kResPS;
    case kPDEExtGState: return kResGS;
    case kPDEColorSpace: return kResCS;
    case kPDEPattern: return kResP;
    case kPDEShading: return kResSh;
    case kPDEPlace:
    case kPDEContainer:
    case kPDEGroup:
    case kPDEBeginContainer:
    case kPDEBeginGroup:
    case kPDECosObj: return kResMC;
    default: ASRaise(kPDEResNameNotAResource);
  }
}

// A marked-content point keeps its property list itself, not behind a method.
CosObj ResNameCosObjFor(PDEObject object, CosDoc doc) {
  if (PDEObjectGetType(object) != kPDEPlace) return PDEObjectGetCosObjForDoc(object, doc);
  CosObj dict = CosNewNull();
  // Without a property list the null result makes PDEContentAddResource answer -1.
  if (!PDEPlaceGetDict(object, &dict, nullptr)) return CosNewNull();
  if (PDECosObjGetDocOrNull(dict) == doc) return dict;
  return PDECosObjCopy(doc, dict, 1);
}

}  // namespace

struct PDEResNameRegistry {
  ASInt32 counters[kResCategories] = {};
  std::unordered_map<PDEObject, ASAtom> byObject;  // one reference per key
  // Keyed by the object's own Cos object, not by a copy stored in the resources; holds no
  // references.
  std::unordered_map<ASUns64, ASAtom> byCos;
};

void PDEContentResetResourceCounters(PDEContent content) {
  PDECheckContent(content);
  // Names already given stay in the maps; only the numbering restarts.
  if (content->resNames)
    std::memset(content->resNames->counters, 0, sizeof content->resNames->counters);
}

void PDEContentNewResourcesDict(PDEContent content, ASUns32, CosDoc doc, CosObj* out) {
  PDECheckContent(content);
  if (!out) ASRaise(kASErrBadParm);
  *out = CosNewDict(doc, 0);
  // An existing registry is kept with its names, and objects named earlier are not stored again in
  // the new dictionary.
  if (!content->resNames) content->resNames = new PDEResNameRegistry();
}

namespace {

struct ResNameRegisterClient {
  PDEContent owner;
  CosDoc doc;
  CosObj resources;
};

ASBool ResNameRegisterOne(PDEObject resource, PDEObject, void* clientData) {
  // Graphic states are skipped, and returning 1 keeps the enumeration going.
  if (PDEObjectGetType(resource) == kPDEExtGState) return 1;
  auto* client = static_cast<ResNameRegisterClient*>(clientData);
  PDEContentAddResource(client->owner, resource, client->doc, client->resources, -1);
  return 1;
}

}  // namespace

void PDEContentRegisterAllResources(PDEContent content, CosDoc doc, CosObj resources) {
  PDECheckContent(content);
  ResNameRegisterClient client{content, doc, resources};
  const ASInt32 count = PDEContentGetNumElems(content);
  for (ASInt32 i = 0; i < count; ++i)
    PDEElementEnumResources(PDEContentGetElem(content, i), ResNameRegisterOne, &client);
}

ASAtom PDEContentGetResourceName(PDEContent owner, PDEObject object) {
  if (!owner || !owner->resNames || !object) return static_cast<ASAtom>(-1);
  auto found = owner->resNames->byObject.find(object);
  return found == owner->resNames->byObject.end() ? static_cast<ASAtom>(-1) : found->second;
}

ASAtom PDEContentAddResource(PDEContent owner, PDEObject object, CosDoc doc, CosObj resources,
                             ASAtom name) {
  PDECheckContent(owner);
  PDEObjectCheck(object);
  if (!owner->resNames) owner->resNames = new PDEResNameRegistry();
  PDEResNameRegistry& registry = *owner->resNames;
  // Returns before touching the resources or the reference count, so adding an object twice is
  // harmless.
  if (auto found = registry.byObject.find(object); found != registry.byObject.end())
    return found->second;
  const CosObj cos = ResNameCosObjFor(object, doc);
  // Nothing is recorded and no reference is taken.
  if (CosObjGetType(cos) == CosNull) return static_cast<ASAtom>(-1);
  const ASUns64 key = ResNameCosKey(cos);
  ASAtom given = static_cast<ASAtom>(-1);
  // Another object already brought this Cos object in, so its name is reused, the counter stays
  // and nothing is stored again.
  if (auto found = registry.byCos.find(key); found != registry.byCos.end()) {
    given = found->second;
  } else {
    const ResCategory category = ResNameCategory(object);
    if (name == static_cast<ASAtom>(-1)) {
      char text[32];
      // The first two forms become Fm0 and Fm1. A name passed in by the caller skips this and does
      // not advance the counter.
      std::snprintf(text, sizeof text, "%s%ld", kResCategoryInfo[category].prefix,
                    static_cast<long>(registry.counters[category]++));
      name = ASAtomFromString(text);
    }
    // If the resources are not a dictionary, the object is still named and registered but stored
    // nowhere.
    if (CosObjGetType(resources) == CosDict) {
      const ASAtom dictKey = ASAtomFromString(kResCategoryInfo[category].dictKey);
      CosObj dict = CosDictGet(resources, dictKey);
      // A category entry that is missing or of the wrong kind is replaced by a new direct
      // dictionary.
      if (CosObjGetType(dict) != CosDict) {
        dict = CosNewDict(doc, 0);
        CosDictPut(resources, dictKey, dict);
      }
      // A direct composite already sits in its own container; the resources get a copy.
      const CosType kind = CosObjGetType(cos);
      const bool direct = !CosObjIsIndirect(cos) && (kind == CosString || kind == CosDict ||
                                                     kind == CosArray);
      CosDictPut(dict, name, direct ? PDECosObjCopy(doc, cos, 0) : cos);
    }
    registry.byCos.emplace(key, name);
    given = name;
  }
  registry.byObject.emplace(object, given);
  // The reference keeps the object alive while its pointer is a key, so its address cannot be
  // reused by a new object that would then inherit the name.
  PDEAddRef(object);
  return given;
}

ASAtom PDEContentFindResNameByCosObj(PDEContent owner, CosObj obj) {
  if (!owner || !owner->resNames) return static_cast<ASAtom>(-1);
  // Matches the same Cos object, not an equal one: a copy with the same contents is not found.
  auto found = owner->resNames->byCos.find(ResNameCosKey(obj));
  return found == owner->resNames->byCos.end() ? static_cast<ASAtom>(-1) : found->second;
}

void PDEContentClearResourceRegistry(PDEContent content) {
  if (!content || !content->resNames) return;
  PDEResNameRegistry* registry = content->resNames;
  // Detached first, so anything a release sets off finds the content without a registry instead of
  // one being torn down.
  content->resNames = nullptr;
  for (auto& entry : registry->byObject) {
    PDEObject held = entry.first;
    // One failing release must not keep the others from running or the registry from being
    // deleted.
    ASCatchToCode([&] { PDERelease(held); });
  }
  delete registry;
}
