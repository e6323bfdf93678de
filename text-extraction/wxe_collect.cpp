// Glyph collection of versions 3 and 4: every string the page walk shows becomes a run of glyph
// entries (codes decoded to UTF-16 through the font's encoding record) with its geometry,
// spacing, colour and style; strings may be skipped (progress, oversized strings, signature
// layers) or replaced by the ActualText of their span. Runs are also made from Unicode text
// (alternate and ActualText of structure elements) and from editing-layer text elements.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "fonts/model/cmap/cmap.h"
#include "fonts/model/pd_font.h"
#include "fonts/model/pd_text_convert.h"
#include "fonts/model/pd_text_decoder.h"
#include "imaging/content/ip_compiled.h"
#include "imaging/content/ip_operators.h"
#include "imaging/ip_machine.h"
#include "imaging/resources/ie_colorspace.h"
#include "imaging/resources/ie_gstate.h"
#include "imaging/text/ie_text_layout.h"
#include "imaging/text/ie_text_metrics.h"
#include "optional-content/pd_oc_context.h"
#include "support/core/as_dates.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "text-extraction/wxe_finder_private.h"
#include "text-extraction/wxe_geometry.h"

using namespace wxe_geometry;

namespace {

// OneString drops a longer string whole, before anything is decoded and without moving the content
// offset.
constexpr ASInt32 kMaxStringBytes = 10000;
// Size of the unit buffer MakeRun hands to WXEDecodeCode; the CMap output buffer there is twice
// this, since each unit takes two bytes.
constexpr ASInt32 kMaxUnitsPerCode = 512;
constexpr ASInt32 kMaxRebuiltUnits = 256;
constexpr ASInt32 kStyleRoom = 20;
constexpr ASInt32 kStyleGrowth = 50;
// Growth stops below this size: with 28-byte keys the capacity goes 20, 70, 120 and so on up to
// 2320 entries (64960 bytes), because 2370 would need 66360.
constexpr size_t kStyleTableBytes = 65000;
// WXEDecodeCode sets this bit in the class when a code gives two or more units, so the class is
// that of the first unit plus this mark.
constexpr ASUns32 kClassTwoUnits = 0x80;
// A single unit whose class has this bit is tried against ASUCSFallback in WXEDecodeCode.
constexpr ASUns32 kClassPresentation = 0x80000000u;
// Stride from one element of a text array to the next in WXETextShownWithState.
constexpr size_t kElementBytes = sizeof(IPOperand);

// Null until WXESetEditTextAccess is called, and WXERunFromEditText raises as long as it is. Only
// the pointer is kept, so the table of functions must outlive its use.
const WXEEditTextAccess* gEditAccess = nullptr;

// The distinct styles of a finder, hung on its colourTable field, made by the first StyleIndex
// call and freed by WXEColourTableFree. The keys are a block of their own that may move when it
// grows, so other code should hold an index and not a key pointer.
struct StyleTable {
  WXEStyleKey* keys;
  ASInt32 count;
  ASInt32 capacity;
};
static_assert(sizeof(WXEStyleKey) == 28);

// The last index found on this thread, whichever finder it came from. It is therefore only a hint:
// StyleIndex checks it against the table's count and compares the key before using it.
thread_local ASInt32 tLastStyle = -1;

// All four colour components count, even for a colour space with one or three. That works because
// a RunSource starts zeroed and the components a space does not have stay 0.
bool SameStyle(const WXEStyleKey& a, const WXEStyleKey& b) {
  return a.textScale == b.textScale && a.colourKind == b.colourKind && a.fontIndex == b.fontIndex &&
         std::equal(a.colour, a.colour + 4, b.colour);
}

// Returns the index of an equal key or appends the key. Raises when the first table cannot be
// made, but falls back to index 0 when a later growth is refused or fails, so a page with too many
// styles still yields its text.
ASInt32 StyleIndex(PDWordFinder f, const WXEStyleKey& key) {
  auto* table = static_cast<StyleTable*>(f->colourTable);
  if (!table) {
    table = static_cast<StyleTable*>(ASCallocOrRaise(1, sizeof(StyleTable)));
    table->keys = static_cast<WXEStyleKey*>(ASMalloc(kStyleRoom * sizeof(WXEStyleKey)));
    if (!table->keys) {
      ASFree(table);
      ASRaise(kASErrNoMemory);
    }
    table->capacity = kStyleRoom;
    f->colourTable = table;
  }
  if (tLastStyle >= 0 && tLastStyle < table->count && SameStyle(table->keys[tLastStyle], key))
    return tLastStyle;
  // Newest first, since text tends to go back to a style used a short while ago.
  for (ASInt32 i = table->count - 1; i >= 0; --i)
    if (SameStyle(table->keys[i], key)) return tLastStyle = i;
  if (table->count == table->capacity) {
    const ASInt32 grown = table->capacity + kStyleGrowth;
    if (static_cast<size_t>(grown) * sizeof(WXEStyleKey) > kStyleTableBytes) return 0;
    auto* keys = static_cast<WXEStyleKey*>(
        ASRealloc(table->keys, static_cast<ASSize>(grown) * sizeof(WXEStyleKey)));
    if (!keys) return 0;
    // Pointer and capacity change together and only once the larger block exists, so a failed
    // growth leaves the table as it was.
    table->keys = keys;
    table->capacity = grown;
  }
  table->keys[table->count] = key;
  return tLastStyle = table->count++;
}

// Row-vector product: a applied first, then b.
ASRealMatrix Then(const ASRealMatrix& a, const ASRealMatrix& b) {
  // The offset of a goes through b's linear part before b's own offset is added: a scaling by 12
  // followed by a shift by 100 takes x = 1 to 112.
  return {a.a * b.a + a.b * b.c,       a.a * b.b + a.b * b.d,       a.c * b.a + a.d * b.c,
          a.c * b.b + a.d * b.d,       a.h * b.a + a.v * b.c + b.h, a.h * b.b + a.v * b.d + b.v};
}
ASRealMatrix Real(const ASFixedMatrix& m) {
  return {ASFixedToFloat(m.a), ASFixedToFloat(m.b), ASFixedToFloat(m.c),
          ASFixedToFloat(m.d), ASFixedToFloat(m.h), ASFixedToFloat(m.v)};
}
ASFixedMatrix ToFixed(const ASRealMatrix& m) {
  return {Fx(m.a), Fx(m.b), Fx(m.c), Fx(m.d), Fx(m.h), Fx(m.v)};
}
// Moves a displacement, not a point: the offsets h and v are left out. Widths and spacings go
// through here, positions through Map.
Pt Delta(const ASFixedMatrix& m, double x, double y) {
  return {x * D(m.a) + y * D(m.c), x * D(m.b) + y * D(m.d)};
}
ASFixedPoint Map(const ASFixedMatrix& m, double x, double y) {
  const Pt d = Delta(m, x, y);
  return {Fx(d.x + D(m.h)), Fx(d.y + D(m.v))};
}

// A spacing per unit font size: exact where the size is not 0, the saturated 16.16 quotient of
// the support layer where it is, so text at size 0 still has defined positions.
double PerFontSize(ASFixed spacing, ASFixed size) {
  // The run matrices already contain the font size, so a spacing has to be divided by it before it
  // goes through them: 0.5 at size 10 becomes 0.05, and a matrix scaling by 10 makes it 0.5 again.
  return size != 0 ? D(spacing) / D(size) : D(ASFixedDiv(spacing, size));
}

// The library's Roman conversion (PDFDocEncoding), or the host's ANSI character set for a byte
// that is a place in the host name vector: that vector orders the quotes and dashes as ANSI does.
constexpr ASInt32 kRomanCharSet = 255;
constexpr ASInt32 kHostVectorCharSet = 0;

ASUns16 HostRomanUnit(ASUns8 byte, ASInt32 charSet = kRomanCharSet) {
  ASUns16 unitBE = 0;
  const char host = static_cast<char>(byte);
  // A byte the converter has no full unit for stands for itself.
  if (ASHostEncodingToUCS2(charSet, &host, 1, &unitBE, 2, nullptr) < 2) return byte;
  // The converter writes the high byte first, so on a little-endian host the two halves are
  // swapped: the bytes 20 AC read as 0xAC20 and become 0x20AC.
  return static_cast<ASUns16>((unitBE >> 8) | (unitBE << 8));
}

// Code points (surrogate pairs packed) of units.
template <class Fn>
void ForEachCodePoint(const ASUns16* units, ASInt32 count, Fn fn) {
  // A surrogate without its partner is passed on alone with width 1; callers that do not want it
  // have to filter it, as WXERunFromUnicode does.
  for (ASInt32 i = 0; i < count; ++i) {
    const ASUns16 u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // The pair is packed, not converted to its scalar value: D83D DE00 arrives as 0xD83DDE00.
      // AppendSubstituted takes it apart again in the same form, and the substitution and class
      // lookups are given it packed too.
      fn((static_cast<ASUns32>(u) << 16) | units[i + 1], i, 2);
      ++i;
    } else {
      fn(u, i, 1);
    }
  }
}

// Appends a code point (or its substitution) to out; false when out is full.
bool AppendSubstituted(PDWordFinder f, ASUns32 cp, ASUns16* out, ASInt32* n, ASInt32 capacity) {
  // The substitution ends at a zero unit and may be empty, in which case nothing is appended and
  // the result is still true. If room runs out midway, the units already copied stay in out.
  if (const ASUns16* sub = WXESubstitutionLookup(f, cp)) {
    for (; *sub; ++sub) {
      if (*n >= capacity) return false;
      out[(*n)++] = *sub;
    }
    return true;
  }
  // Unlike a substitution, a surrogate pair goes in whole or not at all, so out never ends in half
  // a pair from here.
  const ASInt32 need = cp > 0xFFFF ? 2 : 1;
  if (*n + need > capacity) return false;
  if (cp > 0xFFFF) out[(*n)++] = static_cast<ASUns16>(cp >> 16);
  out[(*n)++] = static_cast<ASUns16>(cp);
  return true;
}

// Everything a run is made of, from the content machine or from an editing-layer element.
struct RunSource {
  // Borrowed from the caller, who must keep the bytes alive until the run is made; runs hold
  // decoded units and no pointer to them.
  const ASUns8* bytes;
  ASInt32 length;
  // Spacings are in the same text units as the font size; PerFontSize turns them into fractions of
  // it.
  ASFixed charSpacing, wordSpacing, fontSize;
  ASFixed advance;  // text space per unit font size
  // Takes text at unit font size to its final place, so the font size is already multiplied in.
  ASFixedMatrix matrix;
  PDFont font;  // null: the bytes are text (editing-layer runs without a font)
  ASInt32 fontIndex;
  // Kind 1 means three components, 2 means four, and 0 stands for gray as well as for a colour
  // space TakeColour does not read.
  ASUns16 colourKind;
  ASFixed colour[4];
  // The atom value -1 says that the text does not come from an annotation.
  ASAtom annotSubtype;
};

// Adds the n units (at least one) of one code. They all share one position, width and advance: if
// a code with advance 6 at x = 100 gives "f" and "i", both stand at 100, and the next code, placed
// from the last entry, starts at 106 plus spacing.
void AddGlyphs(PDWordFinder f, WXERunRec* run, const ASUns16* units, ASInt32 n, ASUns32 cls,
               ASUns16 gflags, ASInt32 offset, ASInt32 codeLength, ASInt16 source, double width,
               const Pt& cs, const Pt& ws) {
  (void)f;
  const bool vertical = (run->flags & kWXERunVerticalMode) != 0;
  const ASFixedMatrix& m = run->textMatrix;
  const Pt wv = vertical ? Delta(m, 0, width) : Delta(m, width, 0);
  WXEGlyphRec g{};
  g.unit = units[0];
  g.sourceCode = source;
  g.charClass = cls;
  g.flags = gflags;
  g.contentOffset = static_cast<ASUns16>(offset);
  g.codeLength = static_cast<ASUns8>(std::clamp(codeLength, 0, 255));
  // The width stays a fraction of the font size, while the advance below is the length of the same
  // step after the matrix, so only the advance can be added to x and y.
  g.width = Fx(std::fabs(width));
  g.advance = Fx(std::hypot(wv.x, wv.y));
  if (run->count == 0) {
    // startPoint and the baseline flags must be set by now, which is why MakeRun calls
    // WXERunSetGeometry before it decodes.
    g.x = run->startPoint.h;
    g.y = run->startPoint.v;
    g.linePosition = (run->flags & kWXERunHorizontalBaseline) ? g.x : g.y;
  } else {
    const WXEGlyphRec& p = run->glyphs[run->count - 1];
    // Word spacing follows the decoded unit and not the code, so any code read as U+0020 is
    // followed by it.
    const bool afterSpace = p.unit == 0x20;
    const double adv = D(p.advance);
    // The advance is a length without sign, so the direction flags give it one. The spacing
    // vectors went through the matrix and carry their direction themselves.
    if (run->flags & kWXERunVerticalBaseline) {
      g.x = p.x;
      g.y = Fx(D(p.y) + ((run->flags & kWXERunDown) ? -adv : adv) + cs.y + (afterSpace ? ws.y : 0));
    } else {
      g.y = p.y;
      g.x = Fx(D(p.x) + ((run->flags & kWXERunRightToLeft) ? -adv : adv) + cs.x +
               (afterSpace ? ws.x : 0));
    }
    g.linePosition = Fx(D(p.linePosition) + adv + cs.x + (afterSpace ? ws.x : 0));
  }
  // Done after the last use of p, which refers into the array that may be replaced here.
  WXERunReserve(run, run->count + n);
  run->glyphs[run->count++] = g;
  // A code length of 0 marks the further units of a code; only the first entry carries the length,
  // so the lengths of a run add up without counting bytes twice.
  g.codeLength = 0;
  for (ASInt32 i = 1; i < n; ++i) {
    g.unit = units[i];
    run->glyphs[run->count++] = g;
  }
}

// Units of a text run of an editing-layer element without a font: UTF-16 after a byte-order
// mark, else one byte per code.
ASInt32 FontlessUnits(const ASUns8* b, ASInt32 length, ASInt32 at, ASUns16* out, ASInt32* used) {
  // The byte-order mark is looked for at the start of the whole text on each call, since the
  // function keeps no state between codes.
  const bool be = length >= 2 && b[0] == 0xFE && b[1] == 0xFF;
  const bool le = length >= 2 && b[0] == 0xFF && b[1] == 0xFE;
  if (!be && !le) {
    *used = 1;
    // Without a mark the byte value itself is the unit, so 0xE9 gives U+00E9.
    out[0] = b[at];
    return 1;
  }
  // The mark is used up without giving a unit, so the caller still moves its content offset by 2.
  if (at == 0) {
    *used = 2;
    return 0;
  }
  // An odd byte at the end is consumed without a unit; reporting it as used is what lets the
  // caller's loop finish.
  if (at + 1 >= length) {
    *used = length - at;
    return 0;
  }
  *used = 2;
  out[0] = be ? static_cast<ASUns16>(b[at] << 8 | b[at + 1])
              : static_cast<ASUns16>(b[at + 1] << 8 | b[at]);
  return 1;
}

// Calls fn(code, length, width) for each code of the source's bytes, as the font's decoder
// reads them; stops where it can read no more.
template <class Fn>
void ForEachCode(const RunSource& src, Fn fn) {
  // The decoder must go back even when fn raises, for instance when memory for glyphs runs out.
  // Errors are therefore caught around the walk, and raised again only after the release.
  PDFontTextDecoder* decoder = PDFontAcquireTextDecoder(src.font);
  const ASErrorCode walked = ASCatchToCode([&] {
    const ASUns8* cursor = src.bytes;
    ASInt32 remaining = src.length;
    while (remaining > 0) {
      const ASUns8* before = cursor;
      const ASFixed width = PDTextDecoderWidth(decoder, &cursor, &remaining);
      const ASInt32 used = static_cast<ASInt32>(cursor - before);
      // A decoder that consumes nothing would otherwise keep the loop going forever.
      if (used <= 0) break;
      fn(before, used, width);
    }
  });
  PDFontReleaseTextDecoder(decoder);
  if (walked) ASRaise(walked);
}

// What every run of a string takes from its source: matrix, spacing, font size and scale.
void TakeBasics(WXERunRec* run, const RunSource& src) {
  run->textMatrix = src.matrix;
  run->style.fontIndex = src.fontIndex;
  run->charSpacing = src.charSpacing;
  run->wordSpacing = src.wordSpacing;
  run->fontSize = src.fontSize;
  // Length of the matrix's second row, which is the height of a unit of text on the page. It does
  // not depend on rotation: d = 12 with c = 0 and c = -12 with d = 0 both give 12.
  run->style.textScale = Fx(std::hypot(D(src.matrix.c), D(src.matrix.d)));
}

// Colour, matrix flags and style.
void TakeStyle(PDWordFinder f, WXERunRec* run, const RunSource& src) {
  const ASFixedMatrix& m = run->textMatrix;
  if (!f->config.noStyles) {
    run->style.colourKind = src.colourKind;
    std::copy(src.colour, src.colour + 4, run->style.colour);
  }
  // Upright text and quarter turns get neither flag, as one diagonal of their matrix is zero. Of
  // the rest, {12, 0, 4, 12} counts as skewed because b is 0, and {8, 8, -8, 8} as rotated.
  if ((m.b != 0 || m.c != 0) && (m.a != 0 || m.d != 0))
    run->flags |= (m.a == 0 || m.b == 0) ? kWXERunSkewed : kWXERunRotated;
  run->styleIndex = f->config.noStyles ? 0 : StyleIndex(f, run->style);
}

// Steps 2 to 10 of making a run of one string.
WXERunRec* MakeRun(PDWordFinder f, const RunSource& src, const PDWordAccessControl* state) {
  WXELineState* line = f->lineState;
  // Made outside the catch, so that the handler at the end has a run to release whatever step
  // fails.
  WXERunRec* run = WXERunNew(f);
  const ASErrorCode code = ASCatchToCode([&] {
    // A first guess of two units per byte; AddGlyphs reserves again for each code, so longer
    // decodings still fit.
    WXERunReserve(run, 2 * src.length);
    run->structTag = state ? static_cast<ASInt32>(state->structType) : -1;
    WXERunSetState(run, state);
    ASInt32 offset = line->contentOffset;
    // The whole string is counted before any of it is decoded, so later strings keep their offsets
    // even if this one gives no run. From offset 40 a string of 5 bytes moves the line to 45 and
    // has 44 as its last index.
    line->contentOffset += src.length;
    run->lastContentIndex = line->contentOffset - 1;
    // An empty string ends here without geometry or glyphs; its run survives only to carry a state
    // record.
    if (src.length < 1) return;
    TakeBasics(run, src);
    const ASFixedMatrix& m = run->textMatrix;

    // Geometry.
    const bool vertical = src.font && PDFontGetWMode(src.font) == 1;
    // Without a font the text is measured as if its glyphs filled a unit square.
    ASFixedRect box{0, 0x10000, 0x10000, 0};
    if (src.font) PDFontGetBBox(src.font, &box);
    // A font may give its box with swapped edges, so the corners are put in order before they are
    // used.
    const double bl = std::fmin(D(box.left), D(box.right)), br = std::fmax(D(box.left), D(box.right));
    const double bb = std::fmin(D(box.top), D(box.bottom)), bt = std::fmax(D(box.top), D(box.bottom));
    // Size of the font box across the writing direction: its height for horizontal text, its width
    // for vertical.
    const double extent = vertical ? br - bl : bt - bb;
    const double csRatio = PerFontSize(src.charSpacing, src.fontSize);
    const double wsRatio = PerFontSize(src.wordSpacing, src.fontSize);
    double advance = D(src.advance);
    // Very wide character spacing would stretch the run far past its last glyph, so one spacing is
    // taken off. With extent 1 and ratio 5, an advance of 5.5 becomes 0.5.
    if (std::fabs(csRatio) > 3 * extent) advance -= csRatio;
    // A run without any advance would have a flat quad and no direction, so it gets an eighth of
    // the extent.
    if (advance == 0) advance = extent / 8;
    run->stringAdvance = Fx(advance);
    // With a negative advance the two ends change places, so the quad's corners keep their order:
    // -2 gives the edges -2 and 0.
    const double a0 = std::fmin(0, advance), a1 = std::fmax(0, advance);
    if (!vertical) {
      // Corners are given as top left, top right, bottom left, bottom right in text space, and
      // mapped to the page one by one, so a rotated string gets a rotated quad.
      run->quad = {Map(m, a0, bt), Map(m, a1, bt), Map(m, a0, bb), Map(m, a1, bb)};
    } else {
      run->flags |= kWXERunVerticalMode;
      run->quad = {Map(m, bl, a1), Map(m, br, a1), Map(m, bl, a0), Map(m, br, a0)};
    }
    // Must follow the quad and the vertical flag and come before the first glyph, whose position
    // is taken from the run's start point.
    WXERunSetGeometry(run, src.length);
    const Pt cs = vertical ? Delta(m, 0, csRatio) : Delta(m, csRatio, 0);
    const Pt ws = vertical ? Delta(m, 0, wsRatio) : Delta(m, wsRatio, 0);
    // Here cs points against the writing direction, so adding it pulls the end point back by one
    // spacing.
    if (src.charSpacing < 0)
      run->endPoint = {Fx(D(run->endPoint.h) + cs.x), Fx(D(run->endPoint.v) + cs.y)};

    // Glyphs.
    ASUns16 units[kMaxUnitsPerCode];
    if (!src.font) {
      for (ASInt32 at = 0; at < src.length;) {
        ASInt32 used = 1;
        const ASInt32 n = FontlessUnits(src.bytes, src.length, at, units, &used);
        if (n > 0)
          AddGlyphs(f, run, units, n, WXEGlyphClassify(f, units[0]), 0, offset, used, -2, 0, cs,
                    ws);
        offset += used;
        at += used;
      }
    } else {
      WXEFontEncRec* record = WXEFontEncGet(f, src.font);
      ForEachCode(src, [&](const ASUns8* before, ASInt32 used, ASFixed width) {
        ASUns32 cls = 0;
        ASUns16 gflags = 0;
        ASInt32 n = WXEDecodeCode(f, record, before, used, units, kMaxUnitsPerCode, &cls, &gflags);
        if (n >= 0) {
          // A code whose substitution is empty decodes to no units. A space takes its place, so
          // the code keeps an entry with its width and offset and the next glyph is still placed
          // correctly.
          if (n == 0) {
            units[0] = 0x20;
            cls = WXEGlyphClassify(f, 0x20);
            n = 1;
          }
          // Only a one-byte code can be kept as the source code; longer ones are marked with -2.
          AddGlyphs(f, run, units, n, cls, gflags, offset, used,
                    used == 1 ? static_cast<ASInt16>(before[0]) : ASInt16{-2}, D(width), cs, ws);
        }
        // Moves on for every code read, with or without a glyph, so offsets always match the bytes
        // of the string.
        offset += used;
      });
      run->fontEncoding = record;
      run->punctuationFlags = record->punctuation;
      run->spaceCodes = record->spaceCodes;
    }
    line->currentRun = run;
    TakeStyle(f, run, src);
  });
  // The run belongs to this function until it is returned, so it is released before the error goes
  // on to the caller.
  if (code) {
    WXERunRelease(f, run);
    ASRaise(code);
  }
  // With a state record even an empty run is handed out, because the record travels on the run.
  if (run->count > 0 || state) {
    run->annotSubtype = src.annotSubtype;
    return run;
  }
  WXERunRelease(f, run);
  return nullptr;
}

// What the code table of a Type 0 or ToUnicode font says of one code, for versions 1 and 2.
ASUns32 CodeInfoV12(PDWordFinder f, PDFont font, const ASUns8* code, ASInt32 length,
                    ASUns16* unit) {
  // Only the first unit is used, so the room for eight is ample; a code mapped to a whole word is
  // classed by its first letter.
  ASUns8 text[16];
  ASInt32 n = 0;
  const ASErrorCode failed =
      ASCatchToCode([&] { n = PDFontTextToUnicode(font, code, length, text, sizeof text, 0); });
  *unit = !failed && n >= 2 ? static_cast<ASUns16>(text[0] << 8 | text[1]) : 0;
  // A simple font's ToUnicode map may cover a few codes only; the others read by their names.
  if (*unit == 0 && length == 1 && PDFontGetSubtype(font) != ASAtomFromString("Type0")) {
    const PDFontEncodingTable* table = PDFontFindEncodingTable(font);
    // Zero or less means that the byte has no PDFDocEncoding code, and the unit then stays 0.
    const ASInt16 pdfDoc = table ? table->pdfDocCodes[code[0]] : -1;
    if (pdfDoc > 0) {
      ASUns16 unitBE = 0;
      const char c = static_cast<char>(pdfDoc);
      if (ASHostEncodingToUCS2(255, &c, 1, &unitBE, 2, nullptr) >= 2)
        *unit = static_cast<ASUns16>((unitBE >> 8) | (unitBE << 8));
    }
  }
  const ASUns16 u = *unit;
  ASUns32 info = 0;
  // ASCII goes by the finder's own table when it has one; anything else is looked up by its unit
  // with the bytes swapped to big-endian order.
  if (u != 0) {
    ASUns16 type = 0;
    if (u < 128 && f->charTypeTable)
      type = f->charTypeTable[u];
    else
      type = ASUCSClassFlagsCoarseBE(static_cast<ASUns16>((u >> 8) | (u << 8)));
    info = type;
    // Space, no-break space, ideographic space and tab all count as spaces, on top of the class
    // bits.
    if (u == 0x20 || u == 0xA0 || u == 0x3000 || u == 0x09) info |= kWXECodeSpace;
    if (u == 0x0D || u == 0x0A) info |= kWXECodeCR;
    if (!WXEIsCJK(u)) info |= kWXECodeNarrow;
    if ((type & 0x8630) && !(type & 0xE)) info |= kWXECodeBreaking;
  } else if (length == 1) {
    // A one-byte code without a known unit is still taken as narrow, while a longer one gets no
    // flags at all.
    info = kWXECodeNarrow;
  }
  return info;
}

// A run of versions 1 and 2: one glyph per byte whose unit is the byte, positions by code.
WXERunRec* MakeRunV12(PDWordFinder f, const RunSource& src) {
  WXELineState* line = f->lineState;
  WXERunRec* run = WXERunNew(f);
  const ASErrorCode code = ASCatchToCode([&] {
    // Each byte makes exactly one entry, so this single reservation covers the run and the loop
    // below appends without asking for more.
    WXERunReserve(run, src.length);
    ASInt32 offset = line->contentOffset;
    line->contentOffset += src.length;
    run->lastContentIndex = line->contentOffset - 1;
    TakeBasics(run, src);
    const ASFixedMatrix& m = run->textMatrix;
    const bool vertical = PDFontGetWMode(src.font) == 1;
    ASFixedRect box{0, 0x10000, 0x10000, 0};
    PDFontGetBBox(src.font, &box);
    const double bl = std::fmin(D(box.left), D(box.right)),
                 br = std::fmax(D(box.left), D(box.right));
    const double bb = std::fmin(D(box.top), D(box.bottom)),
                 bt = std::fmax(D(box.top), D(box.bottom));
    // The advance as measured, its corners from the start edge even when it runs backwards.
    const double advance = D(src.advance);
    run->stringAdvance = src.advance;
    if (!vertical) {
      // The start edge is always the first corner, so a negative advance gives a mirrored quad
      // here, where MakeRun sorts the ends.
      run->quad = {Map(m, 0, bt), Map(m, advance, bt), Map(m, 0, bb), Map(m, advance, bb)};
    } else {
      run->flags |= kWXERunVerticalMode;
      run->quad = {Map(m, bl, advance), Map(m, br, advance), Map(m, bl, 0), Map(m, br, 0)};
    }
    WXERunSetGeometry(run, src.length);
    const double csRatio = PerFontSize(src.charSpacing, src.fontSize);
    const double wsRatio = PerFontSize(src.wordSpacing, src.fontSize);
    const Pt cs = vertical ? Delta(m, 0, csRatio) : Delta(m, csRatio, 0);
    const Pt ws = vertical ? Delta(m, 0, wsRatio) : Delta(m, wsRatio, 0);

    const bool type0 = PDFontGetSubtype(src.font) == ASAtomFromString("Type0");
    const bool toUnicode = PDFontHasToUnicode(src.font);
    // The kind decides how the rest of the run is read: simple fonts by their byte values and the
    // font's space codes, the other three by the class found for each code.
    run->codeKind = type0 ? (toUnicode ? kWXECodesType0ToUnicode : kWXECodesType0)
                          : (toUnicode ? kWXECodesToUnicode : kWXECodesSimple);
    WXEFontEncRec* record = WXEFontEncGetV12(f, src.font);
    run->fontEncoding = record;
    run->spaceCodes = record->spaceCodes;
    if (run->codeKind == kWXECodesSimple) run->punctuationFlags = record->punctuation;

    ForEachCode(src, [&](const ASUns8* before, ASInt32 used, ASFixed width) {
      ASUns16 unit = 0;
      const ASUns32 info =
          run->codeKind == kWXECodesSimple ? 0 : CodeInfoV12(f, src.font, before, used, &unit);
      for (ASInt32 k = 0; k < used; ++k) {
        WXEGlyphRec g{};
        g.unit = before[k];
        g.sourceCode = before[k];
        g.contentOffset = static_cast<ASUns16>(offset + k);
        // Only the first byte of a code carries its class, unit, width and advance; later bytes
        // keep zeros. A two-byte code at x = 100 with advance 10 puts its second byte at 110, and
        // since that one has no advance, the next code starts at 110 plus spacing.
        if (k == 0) {
          g.charClass = info;
          g.codeUnit = unit;
          g.codeLength = static_cast<ASUns8>(std::min(used, 255));
          const Pt wv = vertical ? Delta(m, 0, D(width)) : Delta(m, D(width), 0);
          g.advance = Fx(std::hypot(wv.x, wv.y));
          g.width = Fx(std::fabs(D(width)));
        }
        if (run->count == 0) {
          g.x = run->startPoint.h;
          g.y = run->startPoint.v;
        } else {
          const WXEGlyphRec& p = run->glyphs[run->count - 1];
          // A later byte of a code sits where the byte before it ends, without spacing.
          const bool spaced = k == 0;
          // Word spacing needs a one-byte code after an entry whose raw byte is 0x20, so it is the
          // byte that counts here and not the decoded unit.
          const bool afterSpace = spaced && used == 1 && p.unit == 0x20;
          const double adv = D(p.advance);
          if (run->flags & kWXERunVerticalBaseline) {
            const double dy = (run->flags & kWXERunDown) ? -adv : adv;
            g.x = p.x;
            g.y = Fx(D(p.y) + dy + (spaced ? cs.y : 0) + (afterSpace ? ws.y : 0));
          } else {
            const double dx = (run->flags & kWXERunRightToLeft) ? -adv : adv;
            g.y = p.y;
            g.x = Fx(D(p.x) + dx + (spaced ? cs.x : 0) + (afterSpace ? ws.x : 0));
          }
        }
        // Here the line position is simply the coordinate along the baseline for every glyph,
        // where AddGlyphs builds it up from the advances.
        g.linePosition = (run->flags & kWXERunHorizontalBaseline) ? g.x : g.y;
        run->glyphs[run->count++] = g;
      }
      offset += used;
    });

    // The run's last byte that is neither a space code nor CR or LF.
    for (ASInt32 i = run->count - 1; i >= 0; --i) {
      const WXEGlyphRec& g = run->glyphs[i];
      bool white;
      if (run->codeKind == kWXECodesSimple) {
        white = g.unit == 13 || g.unit == 10 || WXEIsSpaceCode(run, static_cast<ASUns8>(g.unit));
      } else {
        // The class sits on the first byte of a code, so a later byte, known by its code length of
        // 0, steps back to it.
        ASInt32 start = i;
        while (start > 0 && run->glyphs[start].codeLength == 0) --start;
        white = (run->glyphs[start].charClass & (kWXECodeSpace | kWXECodeCR)) != 0;
      }
      if (!white) {
        run->glyphs[i].flags |= kWXEGlyphStructGap;
        break;
      }
    }
    // Comes last, as it reads the matrix TakeBasics set and may add an entry to the finder's style
    // table, which a run that failed earlier should not do.
    TakeStyle(f, run, src);
  });
  if (code) {
    WXERunRelease(f, run);
    ASRaise(code);
  }
  if (run->count > 0) return run;
  WXERunRelease(f, run);
  return nullptr;
}

// The colour of the run: kind and components of the fill (filling modes) or stroke colour.
void TakeColour(const IEGStateRec& g, RunSource* src) {
  const ASInt16 mode = g.textRenderMode;
  // Modes 0, 2, 4 and 6 are those that fill the glyphs; the others, invisible text included, take
  // the stroke colour.
  const bool fills = mode == 0 || mode == 2 || mode == 4 || mode == 6;
  const IEColorRec& colour = fills ? g.fillColor : g.strokeColor;
  const ColorSpace* space = ColorSpace::Of(colour.colorSpace);
  ASInt32 count = 0;
  src->colourKind = 0;
  if (space) {
    const char* family = ASAtomGetString(space->GetFamily());
    const std::string_view name = family ? family : "";
    if (name == "DeviceGray" || name == "CalGray") count = 1;
    if (name == "DeviceRGB" || name == "CalRGB") count = 3;
    if (name == "DeviceCMYK" || name == "CalCMYK") count = 4;
    // An ICC profile has no fixed size, so its component count decides which of the device kinds
    // it is treated as.
    if (name == "ICCBased") {
      const ASInt32 n = space->NumComponents();
      if (n == 1 || n == 3 || n == 4) count = n;
    }
  }
  // A space outside the list above, such as a Separation, keeps kind 0 and zero components, so all
  // such colours give equal styles.
  src->colourKind = count == 3 ? 1 : count == 4 ? 2 : 0;
  for (ASInt32 i = 0; i < count; ++i) src->colour[i] = Fx(colour.components[i]);
}

// Copies what the string's record says; font and matrix stay zero until TakeFontAndPlace fills
// them in.
RunSource SourceOf(const WXETextRunInfo* info) {
  RunSource src{};
  src.bytes = info->bytes;
  src.length = info->length;
  src.charSpacing = info->charSpacing;
  src.wordSpacing = info->wordSpacing;
  src.fontSize = info->fontSize;
  src.advance = info->advance;
  src.annotSubtype = static_cast<ASAtom>(-1);
  return src;
}

// The font, the measured advance, the placing matrix and the colour of a string the machine shows.
void TakeFontAndPlace(IPMachine* m, const WXETextRunInfo* info, PDWordFinder f, PDFont font,
                      RunSource* src) {
  const IEGStateRec& g = *m->gstate.get();
  src->font = font;
  src->fontIndex = g.font;
  // InfoFor leaves measure at 0, so strings that come through WXETextShownWithState keep the
  // advance worked out there and are not measured twice.
  if (info->measure && font)
    src->advance = Fx(
        IEStringAdvance(font, info->bytes, info->length, g.charSpacing, g.wordSpacing, g.fontSize));
  ASRealMatrix trm = m->GetTextRenderingMatrix();
  // The matrix of the machine gives only size and direction. The place is that of this string,
  // which inside an array lies further on than where the array began.
  trm.h = info->startH;
  trm.v = info->startV;
  // Order matters: text space goes to user space first, then through the current matrix, and
  // through the matrix of the enclosing form last.
  src->matrix = ToFixed(Then(Then(trm, g.ctm), f->formMatrix));
  if (!f->config.noStyles) TakeColour(g, src);
}

bool IsFormXObject(CosObj stream) {
  if (CosObjGetType(stream) != CosStream) return false;
  const CosObj dict = CosStreamDict(stream);
  const CosObj type = CosDictGetByString(dict, "Type");
  const CosObj subtype = CosDictGetByString(dict, "Subtype");
  // Both names must be present, so a form stream that leaves out its Type entry does not match.
  return CosObjGetType(type) == CosName && CosNameValue(type) == ASAtomFromString("XObject") &&
         CosObjGetType(subtype) == CosName && CosNameValue(subtype) == ASAtomFromString("Form");
}

bool XObjectEntryIs(CosObj form, const char* name, CosObj target) {
  const CosObj resources = CosDictGetByString(CosStreamDict(form), "Resources");
  if (CosObjGetType(resources) != CosDict) return false;
  const CosObj xobjects = CosDictGetByString(resources, "XObject");
  if (CosObjGetType(xobjects) != CosDict) return false;
  // Compares the objects themselves, so the entry must be the very form being drawn and not one
  // that looks like it.
  return CosObjEqual(CosDictGetByString(xobjects, name), target);
}

// The status text of a layered signature appearance: a form "n4" of a form "FRM" of a form.
bool InSignatureLayer(const IPMachine* m) {
  const IPExecContext* cx = m->current;
  // Three nested contexts are needed: the form being drawn, the one that draws it, and the one
  // that draws that.
  if (!cx || !cx->previous || !cx->previous->previous) return false;
  const IPExecContext* parent = cx->previous;
  const IPExecContext* grand = parent->previous;
  if (!IsFormXObject(cx->resourceOwner) || !IsFormXObject(grand->resourceOwner)) return false;
  // The middle form needs no type names of its own, as the outer form's "FRM" entry must point to
  // it anyway.
  if (CosObjGetType(parent->resourceOwner) != CosStream) return false;
  return XObjectEntryIs(parent->resourceOwner, "n4", cx->resourceOwner) &&
         XObjectEntryIs(grand->resourceOwner, "FRM", parent->resourceOwner);
}

// The node of the page's kept visibility cache, which the finder's views ask about.
void* MarkedContentOf(const IPMachine* m, PDWordFinder f) {
  const ASUns32 node =
      m->GetOCContext() ? PDOCContextGetPageVisNode(m->GetOCContext(), f->currentPage) : 0;
  // A node number dressed as a pointer, 0 when the machine has no optional-content context. It may
  // be compared or converted back but must not be followed.
  return reinterpret_cast<void*>(static_cast<uintptr_t>(node));
}

ASBool PollProgress(PDWordFinder f) {
  if (!f->progressProc) return true;
  // With an interval of 0 the callback is asked for every string.
  if (f->progressInterval != 0) {
    const ASUns32 now = WXENow();
    // The due time itself still counts as too early: with an interval of 5, a call at 100 sets
    // 105, and the next one happens at 106 or later.
    if (now <= f->nextProgressTime) return true;
    f->nextProgressTime = now + f->progressInterval;
  }
  return f->progressProc(f->startTime, f->progressData) ? true : false;
}

// Steps 1 to 6 for one string; 0 stops the page. With a state source (the structure walk) the
// string carries its state and ActualText has been delivered by the walk already.
ASInt32 OneString(IPMachine* m, PDWordFinder f, const WXETextRunInfo& info,
                  const WXETextStateSource* source) {
  if (!PollProgress(f)) return 0;
  if (info.length > kMaxStringBytes) return 1;
  // Tested on every string, because the answer depends on the chain of forms being drawn at the
  // moment.
  if (InSignatureLayer(m)) return 1;
  if (f->version <= 2) {
    if (WXERunRec* run = WXERunFromContentV1(m, &info, f)) {
      run->markedContent = MarkedContentOf(m, f);
      // The run is handed to the version's procedure and not released here. The table is indexed
      // from 0, so version 1 uses its first entry.
      f->versionTable[f->version - 1].runProc(f, run);
    }
    return 1;
  }
  WXELineState* line = f->lineState;
  WXERunRec* run = nullptr;
  if (source) {
    run = WXERunFromContent(m, &info, f, &source->state);
  } else if (line->actualTextDepth > 0) {
    // The text of a span is delivered once, on its first string that makes a run. When the emitted
    // count has caught up with the number of spans, the remaining strings are only counted.
    const bool used = line->actualTextEmitted >= line->actualTextSpans;
    const ASUns16* text = line->actualText ? ASTextGetUnicode(line->actualText) : nullptr;
    if (used || !text || !text[0]) {
      // The replaced bytes still move the content offset, so offsets after the span stay in step
      // with the page content.
      line->contentOffset += info.length;
      line->actualTextEmitted = line->actualTextSpans;
      return 1;
    }
    // The ordinary run is made first, because WXEReplaceByText takes the position, width and
    // offset of the new text from it.
    run = WXERunFromContent(m, &info, f, nullptr);
    // If this string made no glyphs, the emitted count stays as it is, and the next string of the
    // span gets to carry the text.
    if (run && run->count > 0) {
      WXEReplaceByText(f, run, text);
      run->hintFlags |= kWXEHintActualText;
      line->actualTextEmitted = line->actualTextSpans;
    }
  } else {
    run = WXERunFromContent(m, &info, f, nullptr);
  }
  if (!run) return 1;
  run->markedContent = MarkedContentOf(m, f);
  f->versionTable[f->version - 1].runProc(f, run);
  return 1;
}

WXETextRunInfo InfoFor(const IEGStateRec& g, const ASUns8* bytes, ASInt32 length, float advance,
                       float h, float v) {
  WXETextRunInfo info{};
  info.bytes = bytes;
  // A length beyond 16 bits becomes 65535, which is still above the limit for strings, so
  // OneString skips such a string instead of showing a part of it.
  info.length = static_cast<ASUns16>(std::clamp(length, 0, 0xFFFF));
  info.charSpacing = Fx(g.charSpacing);
  info.wordSpacing = Fx(g.wordSpacing);
  info.fontSize = Fx(g.fontSize);
  info.advance = Fx(advance);
  info.startH = h;
  info.startV = v;
  return info;
}

}  // namespace

// A replaceable clock, so the progress timing can be driven from outside; passing null to
// WXESetClock brings the default back.
ASUns32 (*gWXEClock)() = &ASGetTimeSeconds;
ASUns32 WXENow() { return gWXEClock(); }
void WXESetClock(ASUns32 (*clock)()) { gWXEClock = clock ? clock : &ASGetTimeSeconds; }

void WXESetEditTextAccess(const WXEEditTextAccess* access) { gEditAccess = access; }

// The pointer refers into the table and holds only until a later run adds a style, which may move
// the keys. An unknown index gives null.
const WXEStyleKey* WXEStyleEntry(PDWordFinder f, ASInt32 index) {
  const auto* table = static_cast<const StyleTable*>(f->colourTable);
  if (!table || index < 0 || index >= table->count) return nullptr;
  return &table->keys[index];
}

void WXEColourTableFree(PDWordFinder f) {
  auto* table = static_cast<StyleTable*>(f->colourTable);
  if (!table) return;
  ASFree(table->keys);
  ASFree(table);
  f->colourTable = nullptr;
  // Without this the hint would outlast its table. StyleIndex would still check it, but a fresh
  // table should begin without one.
  tLastStyle = -1;
}

ASInt32 WXETextShown(void* machine, ASInt32 kind, void* clientData) {
  return WXETextShownWithState(machine, kind, static_cast<PDWordFinder>(clientData), nullptr);
}

ASInt32 WXETextShownWithState(void* machine, ASInt32 kind, PDWordFinder f,
                              WXETextStateSource* source) {
  auto* m = static_cast<IPMachine*>(machine);
  // Missing pieces answer 1, which lets the page go on; 0 is reserved for stopping it.
  if (!m || !f || !m->current) return 1;
  PDFont font = m->CurrentFont();
  if (!font) return 1;
  const IEGStateRec& g = *m->gstate.get();
  ASUns8* record = IEObjArrayData(m, m->clientOperand);
  const ASArray* strings = m->current->chunks[kIPChunkStrings - 1]->bytes;
  const ASUns32 data = IPReadAt<ASUns32>(record + 28);
  const float recordAdvance = IPReadAt<float>(record + 16);
  const float startH = IPReadAt<float>(record + 20), startV = IPReadAt<float>(record + 24);
  if (kind == 1) {
    ASUns8* bytes = IETextStringBytes(strings, data);
    ASInt32 length = IETextStringLength(strings, data);
    if (length < 0) return 1;
    float advance = recordAdvance;
    // An unmeasured record has no valid length either, so the whole string is taken and measured
    // here. Otherwise the record's own length, which may be shorter than the string, goes with its
    // advance.
    if (advance == kIETextUnmeasured) {
      const auto n = static_cast<ASUns16>(std::min(length, 0xFFFF));
      advance = IEStringAdvance(font, bytes, n, g.charSpacing, g.wordSpacing, g.fontSize);
    } else {
      length = IPReadAt<ASUns16>(record + 32);
    }
    const ASInt32 go = OneString(m, f, InfoFor(g, bytes, length, advance, startH, startV), source);
    // Runs after every string, whether it made a run or was skipped, so the state source stays in
    // step with the strings. It has to follow OneString, which still reads the state.
    if (source) source->consume(source->context, &source->state);
    return go;
  }
  // An array: each string from where the numbers and strings before it moved the pen.
  ASRealMatrix pen = m->GetTextRenderingMatrix();
  // From here on h and v are the pen, while the other four entries only say how far a unit of text
  // moves it.
  pen.h = startH;
  pen.v = startV;
  const bool vertical = PDFontGetWMode(font) != kIEHorizontal;
  ASUns8* array = IEObjArrayData(m, data);
  const ASUns16 count = IPReadAt<ASUns16>(array);
  ASUns8* elements = array + sizeof(IPArrayRecord);
  bool afterString = false;
  const bool tabsAsSpaces = source && (PDFontGetFlags(font) & 0x20) != 0;
  for (ASUns32 i = 0; i < count; ++i) {
    const ASUns8* element = elements + kElementBytes * i;
    const ASUns32 value = IPReadAt<ASUns32>(element);
    const ASUns16 type = IPReadAt<ASUns16>(element + 4);
    if (type == kIPInteger || type == kIPReal) {
      // Numbers before the first non-empty string do not move the pen, which stays at the start
      // the record gives.
      if (!afterString) continue;
      float number;
      if (type == kIPInteger)
        number = static_cast<float>(static_cast<ASInt32>(value));
      else
        std::memcpy(&number, &value, sizeof number);
      // Adjustments are in thousandths and count backwards: 250 gives -0.25, which moves the pen
      // by -3 where pen.a is 12.
      const float a = number / -1000.0f;
      // Horizontal text moves along the matrix's first row and vertical text along the second, so
      // rotated lines move in both h and v.
      pen.h += vertical ? a * pen.c : a * pen.a;
      pen.v += vertical ? a * pen.d : a * pen.b;
      continue;
    }
    if (type != kIPString) {
      // The structure walk leaves a page it cannot read to the content path.
      if (source) ASRaise(kWXEErrBadTextArray);
      continue;
    }
    const ASInt32 length = IETextStringLength(strings, value);
    if (length <= 0) continue;
    ASUns8* bytes = IETextStringBytes(strings, value);
    const auto n = static_cast<ASUns16>(std::min(length, 0xFFFF));
    // Changes the stored string itself, and before it is measured, so width and decoding both see
    // spaces.
    if (tabsAsSpaces) std::replace(bytes, bytes + n, ASUns8{9}, ASUns8{32});
    // Measured before the control characters are dealt with, so the pen moves by the width of the
    // full string even if fewer bytes are then handed on.
    const float w = IEStringAdvance(font, bytes, n, g.charSpacing, g.wordSpacing, g.fontSize);
    const ASUns16 usable = IETextFixControlChars(font, bytes, n, 1);
    const ASInt32 go =
        OneString(m, f, InfoFor(g, bytes, length > 0xFFFF ? length : usable, w, pen.h, pen.v),
                  source);
    if (source) source->consume(source->context, &source->state);
    if (!go) return 0;
    // Also done for a string that OneString skipped; the strings after it would otherwise slide
    // into its place.
    pen.h += vertical ? w * pen.c : w * pen.a;
    pen.v += vertical ? w * pen.d : w * pen.b;
    afterString = true;
  }
  return 1;
}

WXERunRec* WXERunFromContent(void* machine, const WXETextRunInfo* info, PDWordFinder f,
                             const PDWordAccessControl* state) {
  auto* m = static_cast<IPMachine*>(machine);
  WXELineState* line = f->lineState;
  // An empty string matters only where a state record has to be delivered with it.
  if (info->length == 0 && !state) return nullptr;
  if (state && (state->flags & 0x40)) {
    // MakeRun does the counting for strings that get that far; each way out before it has to do so
    // itself.
    line->contentOffset += info->length;
    return nullptr;
  }
  RunSource src = SourceOf(info);
  PDFont font = m->CurrentFont();
  if (info->length > 0 && (!font || CosObjGetType(font->fontDict) != CosDict)) {
    // Counted, and kept empty for a state record only.
    src.length = 0;
    // With the length set to 0 MakeRun adds nothing to the offset, so the bytes are counted here.
    line->contentOffset += info->length;
  } else {
    TakeFontAndPlace(m, info, f, font, &src);
  }
  const CosObj annot = m->drawnAnnot;
  // Text drawn for an annotation takes its subtype, such as Widget, but only if the dictionary
  // says in its Type entry that it is an annotation.
  if (CosObjGetType(annot) == CosDict) {
    const CosObj type = CosDictGetByString(annot, "Type");
    const CosObj subtype = CosDictGetByString(annot, "Subtype");
    if (CosObjGetType(type) == CosName && CosNameValue(type) == ASAtomFromString("Annot") &&
        CosObjGetType(subtype) == CosName)
      src.annotSubtype = CosNameValue(subtype);
  }
  return MakeRun(f, src, state);
}

WXERunRec* WXERunFromContentV1(void* machine, const WXETextRunInfo* info, PDWordFinder f) {
  auto* m = static_cast<IPMachine*>(machine);
  if (info->length == 0) return nullptr;
  PDFont font = m->CurrentFont();
  // Versions 1 and 2 carry no state, so a string without a usable font is only counted.
  if (!font || CosObjGetType(font->fontDict) != CosDict) {
    f->lineState->contentOffset += info->length;
    return nullptr;
  }
  RunSource src = SourceOf(info);
  TakeFontAndPlace(m, info, f, font, &src);
  return MakeRunV12(f, src);
}

WXERunRec* WXERunFromEditText(PDWordFinder f, void* element, ASInt32 index,
                              const ASFixedMatrix* matrix, const PDWordAccessControl* state,
                              ASInt32 contentOffset, void* markedContent, ASInt32* glyphCount) {
  // Set before anything can raise, so the caller finds 0 after a failure too.
  if (glyphCount) *glyphCount = 0;
  if (!gEditAccess) ASRaise(kASErrGeneral);
  RunSource src{};
  gEditAccess->textState(element, index, &src.charSpacing, &src.wordSpacing, &src.fontSize);
  src.bytes = gEditAccess->text(element, index, &src.length);
  if (!src.bytes || src.length < 0) src.length = 0;
  src.font = gEditAccess->font(element, index);
  src.fontIndex = src.font ? PDFontGetListIndex(src.font) : -1;
  src.advance = gEditAccess->advance(element, index);
  // The identity stays in force if the accessor writes nothing.
  ASFixedMatrix own{0x10000, 0, 0, 0x10000, 0, 0};
  gEditAccess->matrix(element, index, &own);
  // The element's matrix is its text matrix: the font size comes first, the caller's last.
  const auto size = static_cast<float>(D(src.fontSize));
  ASRealMatrix placed = Then({size, 0, 0, size, 0, 0}, Real(own));
  if (matrix) placed = Then(placed, Real(*matrix));
  src.matrix = ToFixed(placed);
  src.annotSubtype = static_cast<ASAtom>(-1);
  if (!f->config.noStyles) {
    ASFixed rgb[3] = {};
    gEditAccess->fillRGB(element, index, rgb);
    src.colourKind = 1;
    // Three components go in; the fourth stays 0 from the initialisation, as SameStyle compares it
    // as well.
    std::copy(rgb, rgb + 3, src.colour);
  }
  WXELineState* line = f->lineState;
  const ASInt32 saved = line->contentOffset;
  // MakeRun numbers from the line's offset, so the caller's offset is put there for the time of
  // the call.
  line->contentOffset = contentOffset;
  WXERunRec* run = nullptr;
  const ASErrorCode code = ASCatchToCode([&] { run = MakeRun(f, src, state); });
  // The line's offset never goes back: with 500 saved and a run covering 100 to 119 it is 500
  // again. This comes before the error is raised, so a failure does not leave the borrowed value
  // behind.
  line->contentOffset = std::max(saved, line->contentOffset);
  if (code) ASRaise(code);
  if (run) {
    run->markedContent = markedContent;
    if (glyphCount) *glyphCount = run->count;
  }
  return run;
}

WXERunRec* WXERunFromUnicode(PDWordFinder f, const ASUns16* text, ASInt32 bytes,
                             ASInt32 startOffset, const PDWordAccessControl* state) {
  if (!text || bytes < 2) return nullptr;
  WXERunRec* run = WXERunNew(f);
  const ASErrorCode code = ASCatchToCode([&] {
    const ASInt32 count = bytes / 2;
    ForEachCodePoint(text, count, [&](ASUns32 cp, ASInt32 first, ASInt32 width) {
      // It has no meaning as text, so it gives no entry, yet the offsets after it still count its
      // two bytes.
      if (width == 1 && cp >= 0xD800 && cp <= 0xDFFF) return;  // an unpaired surrogate
      ASUns16 units[kMaxRebuiltUnits];
      ASInt32 n = 0;
      AppendSubstituted(f, cp, units, &n, kMaxRebuiltUnits);
      // Classed by the original code point, where WXEDecodeCode classes a code by what the
      // substitution gave.
      const ASUns32 cls = WXEGlyphClassify(f, cp);
      WXERunReserve(run, run->count + n);
      for (ASInt32 k = 0; k < n; ++k) {
        WXEGlyphRec g{};
        g.unit = units[k];
        g.sourceCode = -2;
        g.charClass = cls;
        // Offsets count bytes of the text: a surrogate pair at index 3 with start offset 10 gets
        // offset 16 and a code length of 4 on its first entry.
        g.contentOffset = static_cast<ASUns16>(startOffset + 2 * first);
        g.codeLength = k == 0 ? static_cast<ASUns8>(2 * width) : 0;
        run->glyphs[run->count++] = g;
      }
    });
    run->lastContentIndex = startOffset + bytes - 1;
    // This text has no place on the page, so the flags are set outright. WXERunFromText takes the
    // mark away again when it has a rectangle.
    run->flags = kWXERunNoGeometry;
    WXERunSetState(run, state);
  });
  if (code) {
    WXERunRelease(f, run);
    ASRaise(code);
  }
  return run;
}

WXERunRec* WXERunFromText(PDWordFinder f, ASText text, const ASFixedRect* box,
                          const PDWordAccessControl* state, ASInt32 contentOffset,
                          void* markedContent) {
  // Keeps the value within the 16 bits of a glyph's offset, so the casts below lose nothing.
  contentOffset = std::clamp(contentOffset, 0, 0xFFFF);
  const ASUns16* units = text ? ASTextGetUnicode(text) : nullptr;
  const ASInt32 bytes = units ? 2 * ASUCS2StrLen(units) : 0;
  if (bytes == 0 && !state) return nullptr;
  WXERunRec* run = WXERunFromUnicode(f, units, bytes, contentOffset, state);
  if (!run) return nullptr;
  run->structTag = state ? static_cast<ASInt32>(state->structType) : -1;
  run->markedContent = markedContent;
  for (ASInt32 i = 0; i < run->count; ++i) {
    WXEGlyphRec& g = run->glyphs[i];
    // The whole text stands for a single place in the content, so every entry gets the same
    // offset, and each first unit counts as one byte long.
    g.contentOffset = static_cast<ASUns16>(contentOffset);
    if (g.codeLength != 0) g.codeLength = 1;
  }
  run->lastContentIndex = contentOffset;
  // An empty rectangle (ActualText of a structure element) gives the text no place on the page:
  // measured against its neighbours it would stand at the origin, a line and a gap away.
  if (box && (box->left != box->right || box->top != box->bottom)) {
    run->flags &= static_cast<ASUns16>(~kWXERunNoGeometry);
    run->crossExtent = *box;
  }
  return run;
}

void WXEReplaceByText(PDWordFinder f, WXERunRec* run, const ASUns16* text) {
  if (!run || run->count < 1 || !text) return;
  // Copied by value, since the loop below overwrites the entry it comes from.
  const WXEGlyphRec old = run->glyphs[0];
  const ASInt32 oldCount = run->count;
  const ASInt32 n = ASUCS2StrLen(text);
  // Every new entry stands at the old start and carries the advance of the whole run: 5 glyphs
  // with an average of 6 give each new one 30. Whatever follows is then measured from the end of
  // the replaced text.
  const ASFixed advance = oldCount == 1 ? old.advance : Fx(D(run->averageAdvance) * oldCount);
  const ASFixed width = oldCount == 1 ? old.width : run->stringAdvance;
  WXERunReserve(run, n);
  for (ASInt32 i = 0; i < n; ++i) {
    WXEGlyphRec g{};
    g.unit = text[i];
    g.sourceCode = -2;
    g.charClass = WXEGlyphClassify(f, text[i]);
    g.contentOffset = old.contentOffset;
    g.linePosition = old.linePosition;
    g.x = old.x;
    g.y = old.y;
    g.advance = advance;
    g.width = width;
    run->glyphs[i] = g;
  }
  // May shrink the run as well as lengthen it; entries beyond the count are simply no longer part
  // of it.
  run->count = n;
  // The first entry takes over all the bytes that were replaced: from offset 40 to last index 44
  // makes 5, with 255 as the most the field can hold.
  if (n > 0)
    run->glyphs[0].codeLength = static_cast<ASUns8>(
        std::clamp(run->lastContentIndex - old.contentOffset + 1, 0, 255));
}

ASInt32 WXEDecodeCode(PDWordFinder f, WXEFontEncRec* record, const ASUns8* code, ASInt32 length,
                      ASUns16* out, ASInt32 capacity, ASUns32* charClass, ASUns16* glyphFlags) {
  *charClass = 0;
  *glyphFlags = 0;
  // The only negative result. A result of 0 means that the substitution was empty, and callers
  // have to tell the two apart.
  if (length < 1 || capacity < 1) return -1;
  ASInt32 n = 0;
  bool found = false;
  // Last resort: the bytes of the code become units and are flagged as not being Unicode. Callers
  // return at once, because folding or substituting such units would treat them as text.
  auto raw = [&] {
    n = std::min(length, capacity);
    for (ASInt32 i = 0; i < n; ++i) out[i] = code[i];
    *glyphFlags = kWXEGlyphNoUnicode;
    *charClass = kUCSNoClass;
  };
  if (!record) {
    if (length == 1) {
      out[0] = HostRomanUnit(code[0]);
      n = 1;
      found = true;
    } else if (length == 2) {
      // Two bytes without an encoding record are read as one big-endian unit.
      out[0] = static_cast<ASUns16>(code[0] << 8 | code[1]);
      n = 1;
      found = true;
    } else {
      raw();
      return n;
    }
  } else {
    // A simple font's one-byte codes read by their table first: its ToUnicode map's values
    // where the map has them, its glyph names' elsewhere (the tables of Type 0 fonts are empty).
    if (length == 1) {
      const ASInt16 v = record->codeToUnicode[code[0]];
      if (v == -1) {
        // The value -1 marks a glyph whose name spells out its letters. The name is found in the
        // record's list by code, and at most five characters of it become units.
        for (const WXELigatureHit* hit = record->ligatureHits; hit; hit = hit->next)
          if (hit->code == code[0]) {
            for (const char* c = hit->name; *c && n < capacity && c < hit->name + 5; ++c)
              out[n++] = static_cast<ASUns8>(*c);
            break;
          }
        // If the list has no entry for the code, the map and the host vector still get their turn.
        found = n > 0;
      } else if (v != -2 && v != 0) {
        out[0] = static_cast<ASUns16>(v);
        n = 1;
        found = true;
      }
    }
    if (!found && record->unicodeMap) {
      ASUns8 converted[2 * kMaxUnitsPerCode];
      ASInt32 status = 0;
      auto* uni = static_cast<CMapRec*>(record->unicodeMap);
      auto* codes = static_cast<CMapRec*>(record->codeMap);
      ASInt32 bytes = 0;
      // A broken map must not cost the rest of the string: an error counts as an unmapped code,
      // and the next source is tried.
      const ASErrorCode failed = ASCatchToCode([&] {
        bytes = codes ? CMapConvertTwoStep(codes, uni, code, length, converted,
                                           static_cast<ASInt32>(sizeof converted), &status)
                      : CMapConvert(uni, code, length, converted,
                                    static_cast<ASInt32>(sizeof converted), &status);
      });
      // A code mapped to U+0000 has no text: it reads as a code the map leaves out.
      const bool nothing = bytes == 2 && converted[0] == 0 && converted[1] == 0;
      if (!failed && !nothing && bytes >= 2 && bytes <= static_cast<ASInt32>(sizeof converted)) {
        n = std::min(bytes / 2, capacity);
        for (ASInt32 i = 0; i < n; ++i)
          out[i] = static_cast<ASUns16>(converted[2 * i] << 8 | converted[2 * i + 1]);
        found = true;
      }
    }
    // A negative entry means that the byte has no place in the host name vector.
    if (!found && length == 1 && record->codeToHost[code[0]] >= 0) {
      out[0] = HostRomanUnit(static_cast<ASUns8>(record->codeToHost[code[0]]), kHostVectorCharSet);
      n = 1;
      found = true;
    }
    if (!found) {
      raw();
      return n;
    }
  }
  for (ASInt32 i = 0; i < n; ++i) {
    // Done before the class is taken, so the class belongs to the unit that is delivered.
    ASUns16 replaced = 0;
    if (ASUCSGreekLetter(out[i], &replaced)) out[i] = replaced;
  }
  // The cache is indexed by the code byte, so it serves only one-byte codes that gave a single
  // unit and have a record; anything else is classified afresh.
  auto classify = [&] {
    if (n >= 2) {
      *charClass = WXEGlyphClassify(f, out[0]) | kClassTwoUnits;
    } else if (length == 1 && record) {
      *charClass = WXEGlyphClassifyCached(f, record->classCache, code[0], out[0]);
    } else {
      *charClass = WXEGlyphClassify(f, out[0]);
    }
  };
  classify();
  if (n == 1 && (*charClass & kClassPresentation)) {
    if (const ASUns16* decomposed = ASUCSFallback(out[0])) {
      ASInt32 k = 0;
      while (decomposed[k] && k < kMaxRebuiltUnits && k < capacity) {
        // The decomposition is stored high byte first and ends at a zero unit, so each unit is
        // swapped for a little-endian host.
        out[k] = static_cast<ASUns16>((decomposed[k] >> 8) | (decomposed[k] << 8));
        ++k;
      }
      if (k > 0) {
        n = k;
        *charClass = n >= 2 ? WXEGlyphClassify(f, out[0]) | kClassTwoUnits
                            : WXEGlyphClassify(f, out[0]);
      }
    }
  }
  bool substitute = false;
  // A first pass only looks, so the common code without a substitution is not copied.
  ForEachCodePoint(out, n, [&](ASUns32 cp, ASInt32, ASInt32) {
    if (WXESubstitutionLookup(f, cp)) substitute = true;
  });
  if (substitute) {
    // Built apart from out, because a substitution may be longer than what it replaces and would
    // overwrite units not yet read.
    ASUns16 rebuilt[kMaxRebuiltUnits];
    ASInt32 m = 0;
    bool room = true;
    ForEachCodePoint(out, n, [&](ASUns32 cp, ASInt32, ASInt32) {
      // Once something does not fit, nothing more is added; a shorter piece that came later could
      // otherwise slip in after a gap.
      if (room) room = AppendSubstituted(f, cp, rebuilt, &m, kMaxRebuiltUnits);
    });
    n = std::min(m, capacity);
    std::copy(rebuilt, rebuilt + n, out);
    // An empty result has no unit to classify, so the earlier class stays; MakeRun replaces it
    // together with the missing unit.
    if (n > 0)
      *charClass = n >= 2 ? WXEGlyphClassify(f, out[0]) | kClassTwoUnits
                          : WXEGlyphClassify(f, out[0]);
  }
  return n;
}
