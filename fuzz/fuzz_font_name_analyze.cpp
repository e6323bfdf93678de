// Font name analysis and the attribute records made from a font name, over any bytes: every
// output stays inside its buffer and is terminated, whatever its size.
#include <cstring>
#include <string>
#include <vector>

#include "fonts/model/pd_font_attributes.h"
#include "fonts/model/pd_font_name_analyze.h"
#include "fuzz/harness.h"

// An editing-layer font that is nothing but its attribute record.
struct _t_PDEFont {
  PDEFontAttrsRec record;
};

namespace {

// The editing layer's font slots over those fonts.
const PDFontEditingProcs kFonts = {
    [](PDEFont font, PDEFontAttrsRec* out, ASUns32 size) {
      std::memcpy(out, &font->record, size < sizeof font->record ? size : sizeof font->record);
    },
    nullptr,
    [](PDEFont) { return CosNewNull(); },
    nullptr,
    nullptr,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    FuzzSetUp();
    PDFontSetEditingProcs(&kFonts);
    return true;
  }();
  (void)ready;
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  const std::string name(reinterpret_cast<const char*>(data + 1),
                         strnlen(reinterpret_cast<const char*>(data + 1), size - 1));

  for (size_t capacity : {size_t{1}, size_t{3}, size_t{16}, size_t{1024}}) {
    // Exactly the buffer, so a write past it is seen by the address checker.
    std::vector<char> spaced(capacity, 'x'), family(capacity, 'x');
    ASInt32 width = 0, weight = 0;
    ASUns32 style = 0;
    PDFontNameAnalyze(name.c_str(), spaced.data(), capacity, family.data(), capacity, &width,
                      &weight, &style);
    FuzzCheck(strnlen(spaced.data(), capacity) < capacity, "spaced name unterminated");
    FuzzCheck(strnlen(family.data(), capacity) < capacity, "family name unterminated");
    FuzzCheck(width >= 1 && width <= 9, "width class out of range");
    FuzzCheck(weight >= 100 && weight <= 900 && weight % 100 == 0, "weight out of range");
    std::vector<char> rest(capacity, 'x');
    if (PDFontStripSubsetTag(name.c_str(), capacity, rest.data()))
      FuzzCheck(strnlen(rest.data(), capacity) < capacity, "stripped name unterminated");
  }

  _t_PDEFont font{};
  font.record.name = ASAtomFromString(name.c_str());
  font.record.type = ASAtomFromString((flags & 1) ? "Type0" : "Type1");
  font.record.cidFontType = ASAtomFromString("CIDFontType2");
  font.record.psName = ASAtomNull;
  font.record.flags = (static_cast<ASUns32>(flags) << 11) | (flags & 0x4B);
  PDFontAttributes out{};
  out.size = 1 + (flags % sizeof out);
  PDEFontGetAttributes(&font, &out, 0);
  FuzzCheck(out.size == 1u + (flags % sizeof out), "caller's size not kept");
  return 0;
}
