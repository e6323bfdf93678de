// Temporary GDI fonts of a PDF font whose embedded program is the input after one byte: the first
// byte picks FontFile2 (a TrueType font) or FontFile3 (Type1C), and the flags that forbid either
// road. The font is shown on the GDI printing path with every code from 0x20 to 0x7E, then again;
// whatever the program, the answer is a font, the string is remapped only for a built font, a
// second showing makes no new font, and the thread's end leaves no file behind.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "document/pd_doc.h"
#include "fonts/model/engine/engine_handles.h"
#include "fonts/model/engine/engine_resolve.h"
#include "fonts/model/engine/host_fonts.h"
#include "fonts/model/pd_font.h"
#include "fonts/programs/gdi_temp_font_cleanup.h"
#include "fonts/programs/gdi_temp_fonts.h"
#include "frame/binder/tessel_binding.h"
#include "frame/binder/tests/served_data_stores.h"
#include "frame/binder/tessel_holders.h"
#include "frame/binder/tessel_terminate.h"
#include "frame/fontengine/kv_thread.h"
#include "fuzz/doc_harness.h"
#include "platform/grafon/grafon.h"
#include "platform/kernova/kernova.h"
#include "postscript/port/doc_resources.h"
#include "support/notify/as_notify.h"

namespace {

TesselGetProcFn gGetProc = nullptr;

std::string Document(bool trueType, const uint8_t* program, size_t size) {
  std::string widths;
  for (int i = 0x20; i <= 0x7E; ++i) widths += "500 ";
  std::string text = "%PDF-1.7\n";
  std::string objects[5] = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
      std::string("<< /Type /Font /Subtype /") + (trueType ? "TrueType" : "Type1") +
          " /BaseFont /ABCDEF+Fuzzed /FirstChar 32 /LastChar 126 /Widths [" + widths +
          "] /Encoding /WinAnsiEncoding /FontDescriptor 5 0 R >>",
      std::string("<< /Type /FontDescriptor /FontName /ABCDEF+Fuzzed /Flags 32 /FontBBox [0 0 "
                  "1000 1000] /ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /") +
          (trueType ? "FontFile2" : "FontFile3") + " 6 0 R >>"};
  std::string offsets;
  auto add = [&](int number, const std::string& body) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n\r\n", text.size());
    offsets += line;
    text += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
  };
  for (int i = 0; i < 5; ++i) add(i + 1, objects[i]);
  const std::string data(reinterpret_cast<const char*>(program), size);
  add(6, std::string("<< /Length ") + std::to_string(size) + (trueType ? "" : " /Subtype /Type1C") +
             " >>\nstream\n" + data + "\nendstream");
  const size_t xref = text.size();
  text += "xref\n0 7\n0000000000 65535 f\r\n" + offsets;
  text += "trailer\n<< /Size 7 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return text;
}

std::filesystem::path* gTempFolder = nullptr;
void RemoveTempFolder() {
  std::error_code ignored;
  if (gTempFolder) std::filesystem::remove_all(*gTempFolder, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzCheck(FuzzStartDocumentLayer(), "the object layer and the core record start");
  FuzzCheck(ASCatchToCode([] { Notify_Init(); }) == 0, "notifications start");
  // The temporary fonts go into a folder of this process's own, removed at its exit.
  char pattern[] = "/tmp/lark-gdi-fuzz-XXXXXX";
  FuzzCheck(mkdtemp(pattern) != nullptr, "a temporary folder");
  gTempFolder = new std::filesystem::path(pattern);
  std::atexit(RemoveTempFolder);
  static const std::string near = (*gTempFolder / "x").string();
  // The default file system's path names are its C strings.
  FuzzCheck(ASSetTempFolder(nullptr, reinterpret_cast<ASPathName>(const_cast<char*>(near.c_str()))),
            "the temporary folder is set");
  setenv("LARK_FONT_DIRS", "/usr/share/fonts/truetype/dejavu", 1);
  served_stores::ServeDataStores();
  gGetProc =
      TesselStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1);
  FuzzCheck(gGetProc && KernovaStart(gGetProc, 240, 0, 0) && TesselBindStart(gGetProc) &&
                GrafonStart(gGetProc, 0) == 1,
            "the binder, the font engine and the graphics manager start");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A font program, not a whole document: the engine's work grows with every glyph, and 1 MiB
  // holds any program its seeds grow into; larger inputs only slow the run into timeouts.
  if (size < 1 || size > (1 << 20)) return 0;
  const bool trueType = data[0] & 1;
  const ASInt32 flags = (data[0] >> 1) & 3;
  const std::string document = Document(trueType, data + 1, size - 1);
  FuzzCheck(ThreadFontEngineRecCreate(gGetProc, CKVFontSet()) != nullptr,
            "the thread's font set is made");
  FuzzCheckCode(ASCatchToCode([] { FontThreadInit(); }), "the font thread starts");
  FuzzCheckCode(ASCatchToCode([] { HostFontContextStart(); }), "the GDI font state starts");
  const ASErrorCode code = FuzzWithDocument(
      reinterpret_cast<const uint8_t*>(document.data()), document.size(), [&](PDDoc doc) {
        DocResourcesRec* resources = PDDocGetResourcesRec(doc);
        CosObj dict = CosDocGetObjByFileNumber(PDDocGetCosDoc(doc), 4);
        PDFont font = DocResourcesRecGetFont(resources,
                                             PDFontAcquireFromCosObj(resources, dict, nullptr));
        EngineFontRecord* record = EngineFontHandleFind(PDFontGetEngineFont(font));
        if (!record) return;
        std::string codes;
        for (int c = 0x20; c <= 0x7E; ++c) codes += static_cast<char>(c);
        std::string shown = codes;
        CKVFontDict first;
        PDFontMakeGDITrueType(&first, record->font, record->encoding, kGDIPrintOutputKind,
                              reinterpret_cast<ASUns8*>(shown.data()),
                              static_cast<ASInt32>(shown.size()), font, flags);
        FuzzCheck(first.IsSet(), "some font is shown");
        const GDITempFontKey key{record->font.Get(), record->encoding.Get()};
        GDITempFontState* state = GDITempFontStateGet();
        auto* entry = state && state->fonts
                          ? static_cast<GDITempFontEntry*>(ASHashTableFind(state->fonts, &key))
                          : nullptr;
        FuzzCheck(entry ? first.Get() == entry->font->Get() : first.Get() == record->font.Get(),
                  "the answer is the temporary font when there is one");
        FuzzCheck(entry || shown == codes, "without a temporary font the string stays");
        FuzzCheck(!entry || entry->remapped || shown == codes,
                  "a registered program leaves the string");
        FuzzCheck(!entry || !entry->remapped || !(flags & kGDINoBuiltFont),
                  "no font is built when building is forbidden");
        std::string again = codes;
        CKVFontDict second;
        PDFontMakeGDITrueType(&second, record->font, record->encoding, kGDIPrintOutputKind,
                              reinterpret_cast<ASUns8*>(again.data()),
                              static_cast<ASInt32>(again.size()), font, flags);
        FuzzCheck(second.Get() == first.Get() && again == shown, "a key is converted once");
      });
  FuzzCheckCode(code, "a conversion fails only with an error code");
  FuzzCheckCode(ASCatchToCode([] { HostFontContextEnd(); }), "the GDI font state ends");
  FuzzCheck(GDITempFontStateGet() == nullptr, "the thread's tables are gone");
  FuzzCheck(!GDITempFontFilesExist(), "no temporary font file is left");
  FuzzCheckCode(ASCatchToCode([] { FontThreadTerminate(); }), "the font thread stops");
  ThreadFontEngineRecFree();
  TesselErrorRelease(TesselTakePendingError());
  return 0;
}
