// The font engine's PostScript emitter of a text object.
#include "postscript/port/ps_glyph_run_emitter.h"

#include <algorithm>
#include <vector>

#include "fonts/model/pd_font.h"
#include "fonts/model/pd_text_convert.h"
#include "frame/binder/tessel_binding.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_error.h"
#include "frame/binder/tessel_terminate.h"
#include "platform/kernova/kernova_emitter.h"
#include "support/core/as_errors.h"

// Turns the code bytes of a run into pieces the printer's font can show, by one of two routes
// behind the same EmitPS call. PSTextGlyphEmitter asks the text object's binder methods and checks
// the counts they answer. PSSimpleSubstituteEmitter cuts the codes with PSCodeBounds and makes one
// WinAnsiEncoding byte of each through CharacterByte and PSWinAnsiCodeOf. Both report in consumed
// how many input bytes the piece stands for, which is where the next call has to start.
bool PSTextGlyphEmitter::EmitPS(const ASUns8* codes, int32_t length, PSEmittedPiece* piece) {
  if (!text_ || !piece || !codes || length <= 0) return false;
  TesselProcs procs = TesselCaches::KVPSEmitter.GetVTab(text_);
  if (!procs) return false;
  auto emit = TesselSlot<KVPSEmitterEmitPSProc>(procs, KVPSEmitterMethod::EmitPS);
  if (!emit) return false;
  piece->codes.assign(static_cast<size_t>(kKVPSEmitPieceLimit), 0);
  // Starting at -1 makes an engine that reports success without setting written or component fail
  // the range check below.
  int32_t written = -1, consumed = -1, component = -1;
  float shift = 0;
  if (TesselErr error = emit(text_, codes, length, piece->codes.data(), kKVPSEmitPieceLimit,
                             &written, &consumed, &component, &shift)) {
    TesselErrorNote(error);
    piece->codes.clear();
    return false;
  }
  // Counts outside what was asked are the engine's fault; the caller checks consumed against
  // the rest of its segment.
  if (written < 0 || written > kKVPSEmitPieceLimit || component < 0) {
    piece->codes.clear();
    return false;
  }
  piece->codes.resize(static_cast<size_t>(written));
  piece->consumed = consumed;
  piece->component = component;
  piece->shift = shift;
  return true;
}

namespace {

// The byte a substituted font's codes become (WinAnsiEncoding's periodcentered).
constexpr ASUns8 kSubstituteByte = 183;

// WinAnsiEncoding's codes 0x80 to 0x9F that are not Latin-1's control characters.
constexpr ASUns16 kWinAnsiHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Only the first UTF-16 unit counts, high byte first: the text bytes 20 AC give 0x20AC and so the
// byte 0x80. If the conversion raises, n stays 0 and the substitute byte is returned.
ASUns8 CharacterByte(PDFont font, const ASUns8* code, int32_t length) {
  ASUns8 text[8] = {};
  ASInt32 n = 0;
  ASCatchToCode([&] { n = PDFontTextToUnicode(font, code, length, text, sizeof text, false); });
  if (n < 2) return kSubstituteByte;
  const int32_t byte = PSWinAnsiCodeOf(static_cast<ASUns16>((text[0] << 8) | text[1]));
  return byte < 0 ? kSubstituteByte : static_cast<ASUns8>(byte);
}

}  // namespace

int32_t PSWinAnsiCodeOf(ASUns16 unit) {
  // 0x7F and 0x80 to 0x9F are left to the table: 0x2022 stands at index 21 and gives 0x95. The
  // zero test below keeps unit 0 from matching an unassigned entry.
  if ((unit >= 0x20 && unit < 0x7F) || (unit >= 0xA0 && unit <= 0xFF)) return unit;
  for (int32_t i = 0; i < 32; ++i)
    if (kWinAnsiHigh[i] != 0 && kWinAnsiHigh[i] == unit) return 0x80 + i;
  return -1;
}

PSSimpleSubstituteEmitter::PSSimpleSubstituteEmitter(PDFont font)
    : font_(font), substituted_(font && PDFontGetTextTranslation(font, nullptr) != 0) {}

bool PSSimpleSubstituteEmitter::EmitPS(const ASUns8* codes, int32_t length, PSEmittedPiece* piece) {
  if (!codes || !piece || length <= 0) return false;
  std::vector<int32_t> bounds = PSCodeBounds(font_, codes, length);
  // The bounds have one entry more than there are codes. With two-byte codes and length 5 they are
  // 0, 2, 4, so whole is 2; the 5 added below makes a third glyph, shown as the substitute byte.
  const auto whole = static_cast<int32_t>(bounds.size()) - 1;
  // A code cut short at the end is a code of its own, shown as the mark.
  if (bounds.back() < length) bounds.push_back(length);
  const int32_t glyphs = std::min(static_cast<int32_t>(bounds.size()) - 1, kKVPSEmitPieceLimit);
  piece->codes.resize(static_cast<size_t>(glyphs));
  for (int32_t i = 0; i < glyphs; ++i) {
    const int32_t at = bounds[static_cast<size_t>(i)];
    const int32_t n = bounds[static_cast<size_t>(i) + 1] - at;
    piece->codes[static_cast<size_t>(i)] =
        i < whole && !substituted_ ? CharacterByte(font_, codes + at, n) : kSubstituteByte;
  }
  // Taken at a code boundary, so a run longer than the piece limit goes on with a full code.
  piece->consumed = bounds[static_cast<size_t>(glyphs)];
  piece->component = 0;
  piece->shift = 0;
  return true;
}
