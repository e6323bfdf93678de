// Any bytes as one PDF object built as a colour space over the graphics-manager and colour-engine
// stand-ins: the family, ranges and component counts are read back. Every failure must be an error
// code, and a failed build must leave nothing under its key.
#include <string>

#include "cos/cos_bodies_private.h"
#include "cos/cos_document.h"
#include "cos/cos_parser.h"
#include "frame/binder/tessel_binding.h"
#include "fuzz/doc_harness.h"
#include "fuzz/graphics_harness.h"
#include "imaging/resources/ie_special_cs.h"
#include "platform/grafon/grafon.h"
#include "platform/hueko/hueko.h"
#include "support/streams/as_stm_adaptor.h"

namespace {

void ReadBack(const Resource<ColorSpace>& handle) {
  const ColorSpace* space = ColorSpace::Of(handle);
  if (!space) return;
  FuzzCheck(ASAtomGetString(space->GetFamily()) != nullptr, "a family name");
  const ASInt32 count = space->NumComponents();
  FuzzCheck(count >= 0 && count <= 32, "at most 32 components");
  float pairs[64];
  const ASInt32 ranges = space->GetComponentRanges(pairs);
  FuzzCheck(ranges >= 0 && ranges <= 32, "at most 32 ranges");
  if (const auto* pattern = dynamic_cast<const PatternCS*>(space)) ReadBack(pattern->underlying);
  if (const auto* indexed = dynamic_cast<const IndexedCS*>(space)) {
    FuzzCheck(indexed->hival >= 0 && indexed->hival <= 255, "hival within a byte");
    ReadBack(indexed->base);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzCheck(FuzzStartResourceDocuments(), "the object layer, the graphics manager and colours");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  CosDoc doc = nullptr;
  const ASErrorCode code = ASCatchToCode([&] {
    doc = CosDocNew(0);
    const CosObj obj = FuzzParseObject(doc, std::string(reinterpret_cast<const char*>(data), size));
    const ASErrorCode built = ASCatchToCode([&] {
      Resource<ColorSpace> space(obj);
      ReadBack(space);
    });
    FuzzCheck(built == 0 || (built & 0xF0000000) != 0, "a build fails with an error code");
    if (built != 0)
      FuzzCheck(CachedRes::Find(CacheKey(obj, ASAtomFromString("ColorSpace"))) == nullptr,
                "a failed build leaves nothing cached under its key");
  });
  FuzzCheck(code == 0 || (code & 0xF0000000) != 0, "failures are error codes");
  FuzzEndResourceDocument(doc);
  return 0;
}
