// Any bytes as a simple font's Encoding value or as a CMap stream of a system encoding. The first
// byte picks which; for a stream the rest is its dictionary, a NUL byte and its data. The encoding
// made is resolved and written back; every failure must be an error code and nothing may leak.
#include <cstring>
#include <string>

#include "cos/cos_bodies_private.h"
#include "cos/cos_document.h"
#include "cos/cos_parser.h"
#include "cos/cos_streams.h"
#include "editing/fonts/pde_sys_encoding.h"
#include "editing/pde_services.h"
#include "fonts/model/cmap/cmap.h"
#include "fuzz/doc_harness.h"
#include "support/notify/as_notify.h"

namespace {

void Exercise(PDESysEncoding encoding, CosDoc doc) {
  if (!encoding) return;
  FuzzCheckCode(ASCatchToCode([&] {
                  const char* const* names = PDESysEncodingGetGlyphNames(encoding);
                  if (names)
                    for (int i = 0; i < 256; ++i) FuzzCheck(names[i] != nullptr, "every code named");
                  PDESysEncodingGetCosObj(encoding, doc);
                }),
                "resolving and writing raise only error codes");
  PDERelease(encoding);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzCheck(FuzzStartDocumentLayer(), "the object layer and the core record start");
  FuzzCheck(ASCatchToCode([] { CosInstallBodyMakers(); }) == 0, "the body makers install");
  FuzzCheck(ASCatchToCode([] { Notify_Init(); }) == 0, "notifications start");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  FuzzCheck(ASCatchToCode([] { PDEInit(); }) == 0, "the editing layer starts");
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  CosDoc doc = nullptr;
  FuzzCheckCode(ASCatchToCode([&] {
                  doc = CosDocCreate(1);
                  PDESysEncoding made = nullptr;
                  if (data[0] & 1) {
                    const size_t nul = rest.find('\0');
                    const CosObj dict = FuzzParseObject(doc, rest.substr(0, nul));
                    if (CosObjGetType(dict) != CosDict) return;
                    const std::string body = nul == std::string::npos ? "" : rest.substr(nul + 1);
                    made = PDESysEncodingNewFromCMapStream(FuzzNewStream(doc, dict, body));
                  } else {
                    made = PDESysEncodingFromCosEncoding(FuzzParseObject(doc, rest));
                  }
                  Exercise(made, doc);
                }),
                "making an encoding raises only error codes");
  if (doc) ASCatchToCode([&] { CosDocClose(doc); });
  ASCatchToCode([] { CMapCacheTeardown(); });
  FuzzCheck(ASCatchToCode([] { PDETerm(); }) == 0, "the editing layer ends");
  return 0;
}
