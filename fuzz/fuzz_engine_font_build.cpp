// The engine font of a PDF font whose embedded program (FontFile, FontFile2 or FontFile3, as the
// first byte picks) is the rest of the input: the build either gives a handle or fails with an
// error code, an unusable program ends on the by-name road, and the thread's font state is torn
// down after every input.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "document/pd_doc.h"
#include "fonts/model/engine/engine_resolve.h"
#include "fonts/model/pd_font.h"
#include "frame/binder/tessel_binding.h"
#include "frame/binder/tessel_holders.h"
#include "frame/binder/tessel_terminate.h"
#include "frame/fontengine/kv_thread.h"
#include "fuzz/doc_harness.h"
#include "platform/kernova/kernova.h"
#include "postscript/port/doc_resources.h"

namespace {

TesselGetProcFn gGetProc = nullptr;

Tessel_NT_MT::TesselDataStoreImpl* StoreOf(TesselContainer container) {
  auto* object = static_cast<Tessel_NT_MT::CTesselVirtualClientBase*>(
      TesselContainerGetInstance(container, TesselSizedDataStoreInterfaceName().Atom()));
  return dynamic_cast<Tessel_NT_MT::TesselDataStoreImpl*>(object);
}

// The binder's served data-store procedures, which the imaging layer serves in the library.
TesselErr ServedGetBlock(TesselContainer container, uint32_t index, const void** data,
                         uint32_t* size) {
  *data = nullptr;
  *size = 0;
  if (auto* store = StoreOf(container)) store->GetBlock(index, data, size);
  return nullptr;
}
TesselErr ServedGetSize(TesselContainer container, uint64_t* size) {
  auto* store = StoreOf(container);
  *size = store ? store->GetSize() : 0;
  return nullptr;
}

std::string Document(uint8_t choice, const uint8_t* program, size_t size) {
  static const char* const kKeys[] = {"FontFile", "FontFile2", "FontFile3"};
  static const char* const kSubtypes[] = {"Type1", "TrueType", "Type1"};
  const int k = choice % 3;
  std::string text = "%PDF-1.7\n";
  std::string objects[5] = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
      std::string("<< /Type /Font /Subtype /") + kSubtypes[k] +
          " /BaseFont /ABCDEF+Fuzzed /FirstChar 32 /LastChar 33 /Widths [500 500]"
          " /FontDescriptor 5 0 R >>",
      std::string("<< /Type /FontDescriptor /FontName /ABCDEF+Fuzzed /Flags 32 /FontBBox [0 0 "
                  "1000 1000] /ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /") +
          kKeys[k] + " 6 0 R >>"};
  std::string offsets;
  auto add = [&](int number, const std::string& body) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n\r\n", text.size());
    offsets += line;
    text += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
  };
  for (int i = 0; i < 5; ++i) add(i + 1, objects[i]);
  const std::string data(reinterpret_cast<const char*>(program), size);
  add(6, std::string("<< /Length ") + std::to_string(size) + (k == 2 ? " /Subtype /Type1C" : "") +
             " >>\nstream\n" + data + "\nendstream");
  const size_t xref = text.size();
  text += "xref\n0 7\n0000000000 65535 f\r\n" + offsets;
  text += "trailer\n<< /Size 7 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzCheck(FuzzStartDocumentLayer(), "the object layer and the core record start");
  // Host fonts from one small folder, so the by-name road has a last resort.
  setenv("LARK_FONT_DIRS", "/usr/share/fonts/truetype/dejavu", 1);
  TesselSetDataStoreServedProcs(reinterpret_cast<void*>(&ServedGetBlock),
                                reinterpret_cast<void*>(&ServedGetSize));
  gGetProc =
      TesselStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1);
  FuzzCheck(gGetProc && KernovaStart(gGetProc, 240, 0, 0) && TesselBindStart(gGetProc),
            "the binder and the font engine start");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A font program, not a whole document: the engine's work grows with every glyph, and 1 MiB
  // holds any program its seeds grow into; larger inputs only slow the run into timeouts.
  if (size < 1 || size > (1 << 20)) return 0;
  const std::string document = Document(data[0], data + 1, size - 1);
  FuzzCheck(ThreadFontEngineRecCreate(gGetProc, CKVFontSet()) != nullptr,
            "the thread's font set is made");
  FuzzCheckCode(ASCatchToCode([] { FontThreadInit(); }), "the font thread starts");
  const ASErrorCode code = FuzzWithDocument(
      reinterpret_cast<const uint8_t*>(document.data()), document.size(), [](PDDoc doc) {
        DocResourcesRec* resources = PDDocGetResourcesRec(doc);
        CosObj dict = CosDocGetObjByFileNumber(PDDocGetCosDoc(doc), 4);
        PDFont font = DocResourcesRecGetFont(resources,
                                             PDFontAcquireFromCosObj(resources, dict, nullptr));
        const ASInt32 handle = PDFontGetEngineFont(font);
        FuzzCheck(handle > 0, "a build that does not fail gives a handle");
      });
  FuzzCheckCode(code, "a build fails only with an error code");
  FuzzCheckCode(ASCatchToCode([] { FontThreadTerminate(); }), "the font thread stops");
  ThreadFontEngineRecFree();
  TesselErrorRelease(TesselTakePendingError());
  return 0;
}
