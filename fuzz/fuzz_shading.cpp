// Any bytes as a shading dictionary (with its Function and ColorSpace entries written inline),
// followed after a "stream" line by the data of a mesh shading's stream, built over the
// graphics-manager and colour-engine stand-ins.  Every failure must be an error code of the
// content, object, stream or general system, and a failed build must leave nothing under its key.
#include <string>

#include "cos/cos_bodies_private.h"
#include "cos/cos_document.h"
#include "cos/cos_parser.h"
#include "cos/cos_streams.h"
#include "frame/binder/tessel_binding.h"
#include "fuzz/doc_harness.h"
#include "fuzz/graphics_harness.h"
#include "imaging/resources/ie_mesh_shading.h"
#include "platform/grafon/grafon.h"
#include "platform/hueko/hueko.h"
#include "support/streams/as_stm_adaptor.h"

namespace {

// The content system's codes, the object layer's (kinds, counts, syntax of the inline
// functions' streams), the stream layer's and the general ones (memory).
bool KnownSystem(ASErrorCode code) {
  switch (code & 0xFFFF0000u) {
    case 0x20070000u:
    case 0x20010000u:
    case 0x40010000u:
    case 0x20020000u:
    case 0x400A0000u:
    case 0x40000000u:
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzCheck(FuzzStartResourceDocuments(), "the object layer, the graphics manager and colours");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find("\nstream\n");
  const std::string text = input.substr(0, split);
  const std::string streamData = split == std::string::npos ? "" : input.substr(split + 8);
  CosDoc doc = nullptr;
  const ASErrorCode code = ASCatchToCode([&] {
    doc = CosDocNew(0);
    CosObj obj = FuzzParseObject(doc, text);
    if (split != std::string::npos && CosObjGetType(obj) == CosDict)
      obj = FuzzNewStream(doc, obj, streamData);
    const ASErrorCode built = ASCatchToCode([&] {
      const Resource<ShadingDict> shading(obj);
      const ShadingDict* made = ShadingDict::Of(shading);
      FuzzCheck(made && !made->server.Empty(), "a built shading holds its server");
    });
    FuzzCheck(built == 0 || KnownSystem(built), "a build fails with a known error code");
    if (built != 0)
      FuzzCheck(CachedRes::Find(CacheKey(obj, ASAtomFromString("Shading"))) == nullptr,
                "a failed build leaves nothing cached under its key");
  });
  FuzzCheck(code == 0 || (code & 0xF0000000) != 0, "failures are error codes");
  FuzzEndResourceDocument(doc);
  FuzzCheck(GrafonAuditLiveObjects() == 0, "no graphics-manager object outlives its input");
  return 0;
}
