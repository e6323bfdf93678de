// Any bytes as the program of an embedded font: a system font is loaded from it, a font for
// writing is made from that with creation flags chosen by the first byte, codes are shown in a
// document and the program is embedded (a subset, the whole font or a composite font's). Every
// failure must come as an error code, and nothing may leak.
#include <cstring>

#include "cos/cos_streams.h"
#include "editing/fonts/pde_font_create.h"
#include "editing/fonts/pde_sys_font_catalogue.h"
#include "fuzz/editing_harness.h"
#include "fuzz/font_harness.h"
#include "support/streams/as_stm_adaptor.h"

namespace {

// Creation flags: embedded subsets with and without widths of the used codes and ToUnicode maps,
// whole fonts, never embedded, composite fonts with two-byte codes, whole OpenType programs.
constexpr ASUns32 kFlags[] = {0x43, 0x53, 0x1, 0x4, 0x20, 0x60, 0x100, 0x3};

void Run(CosDoc doc, const uint8_t* data, size_t size) {
  const ASUns8 selector = data[0];
  ASStm source = ASMemStmOpenRead(data + 1, static_cast<int32_t>(size - 1));
  CosObj program = CosNewNull();
  try {
    program = CosNewStream(doc, 1, source, 0, 0, CosNewDict(doc, 0), CosNewNull(),
                           static_cast<ASInt32>(size - 1));
  } catch (...) {
    ASStmClose(source);
    throw;
  }
  ASStmClose(source);
  PDESysFont sysFont = nullptr;
  PDESysEncoding encoding = nullptr;
  PDEFont font = nullptr;
  auto release = [&] {
    if (font) PDERelease(font);
    if (encoding) PDERelease(encoding);
    if (sysFont) PDERelease(sysFont);
  };
  try {
    sysFont = PDESysFontNewFromStream(program);
    encoding = PDESysEncodingNewFromNames(ASAtomFromString("WinAnsiEncoding"), nullptr);
    font = PDEFontNewFromSysFontAndEncoding(sysFont, encoding, static_cast<ASAtom>(-1),
                                            kFlags[selector % 8]);
    PDEObjectGetCosObjForDoc(&font->header, doc);
    // One-byte codes for simple fonts; glyph ids for two-byte ones, from the input's last bytes.
    ASUns8 codes[16] = {'H', 'e', 'l', 'l', 'o', 0, 1, 0, 36, 0, 3, 1, 0};
    const size_t tail = size > 17 ? 16 : size - 1;
    if (selector & 8) std::memcpy(codes, data + size - tail, tail);
    PDEDocFontUsageRecordCodes(doc, font, codes, sizeof codes);
    PDEFontEmbed(font, doc);
  } catch (...) {
    release();
    throw;
  }
  release();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzStartEditingFonts();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A font program, not a whole document: the engine's work grows with every glyph, and 1 MiB
  // holds any program its seeds grow into; larger inputs only slow the run into timeouts.
  if (size < 2 || size > (1u << 20)) return 0;
  FuzzBeginFontSet();
  FuzzWithEditingDoc(
      [&](CosDoc doc) {
        FuzzGiveFontSet();
        Run(doc, data, size);
      },
      "fonts are made and embedded");
  FuzzEndFontSet();
  return 0;
}
