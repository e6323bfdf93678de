// Glyph runs to PostScript.
#include "postscript/port/ps_glyph_run.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <span>
#include <string>
#include <vector>

#include "cos/cos.h"
#include "fonts/model/cmap/cmap.h"
#include "fonts/model/engine/engine_handles.h"
#include "fonts/model/engine/engine_queries.h"
#include "fonts/model/pd_font_private.h"
#include "frame/core/core_globals.h"
#include "platform/kernova/kernova_emitter.h"
#include "postscript/job/ps_cjk_font_item.h"
#include "postscript/job/ps_font_callbacks.h"
#include "postscript/job/ps_font_engine_wrappers.h"
#include "postscript/port/ps_emit_routines.h"
#include "postscript/port/ps_glyph_run_widths.h"
#include "support/core/as_errors.h"
#include "support/streams/as_stm_formatter.h"

namespace {

// One tolerance serves two tests: a displacement or shift this small counts as zero, and an
// advance this close to the font's own width needs no displacement.
constexpr float kWidthTolerance = 0.0002f;
constexpr int32_t kEntriesPerLine = 11;

// Null until PSGlyphRunSetDownloadProc sets it, so WriteGlyphRun tests it before each call.
PSFontOnDemandProc gDownloadOnDemand = nullptr;

// NaN and infinity count as zero too, which keeps a non-finite displacement out of the job.
bool Zero(float value) { return !std::isfinite(value) || std::fabs(value) <= kWidthTolerance; }

// The operator of a mode and the displacements it carries.
const char* Operator(int32_t mode, bool x, bool y) {
  // Rows are fill, stroke, clip and anything else; columns are displacements in x and y, x only, y
  // only and none. The column must agree with the array WriteGlyphString writes, since the
  // operator takes either pairs or single numbers.
  static const char* const kTable[4][4] = {
      {"pdfxys", "pdfxs", "pdfys", "show"},
      {"pdf_xystrokepath", "pdf_xstrokepath", "pdf_ystrokepath", "pdf_strokepath"},
      {"pdf_xycharpath", "pdf_xcharpath", "pdf_ycharpath", "pdf_charpath"},
      {"show", "show", "show", "show"},
  };
  // The mode is compared whole, not as a bit set, so a caller passes one flag at a time, as
  // WritePiece does.
  const int row = mode == kPSRenderFill     ? 0
                  : mode == kPSRenderStroke ? 1
                  : mode == kPSRenderClip   ? 2
                                            : 3;
  const int column = x && y ? 0 : x ? 1 : y ? 2 : 3;
  return kTable[row][column];
}

// The PostScript text matrix: the engine's glyph space runs downward, its second row negated
// (the glyph's y axis); negating that row again turns it up. (Negating the second column instead
// agrees for upright text only: it turns rotated text the other way and mirrors a slant.)
void PostScriptMatrix(const float engine[6], float out[6]) {
  // An engine matrix of 12 0 0 -12 becomes 12 0 0 12, which SelectFont can then write in its short
  // form.
  std::memcpy(out, engine, 6 * sizeof(float));
  out[2] = -out[2];
  out[3] = -out[3];
}

// Applies only the linear part; m[4] and m[5] are left out, so it suits displacements and offsets,
// not positions.
void Transform(const float m[6], float x, float y, float* tx, float* ty) {
  *tx = x * m[0] + y * m[2];
  *ty = x * m[1] + y * m[3];
}

struct RunState {
  PDPSPrintPortImpl* port;
  const PSGlyphRunText& run;
  float matrix[6];
  std::string name;
  ASAtom nameAtom;
  // Makes the next SelectFont write the font even if the graphics state already records it; that
  // call clears it.
  bool forceSelect = false;
  int32_t glyphsWritten = 0;
};

// The graphics state remembers the name, component and matrix last written, and a font operator
// goes out only when one of them differs. Whatever else changes the printer's font must therefore
// keep that record in step.
void SelectFont(RunState& s, const PSEmittedPiece& piece) {
  PrintGStateRec& g = *s.port->gstate.operator->();
  float tf[6] = {s.matrix[0], s.matrix[1], s.matrix[2], s.matrix[3], 0, 0};
  const bool shifted = !Zero(piece.shift);
  // The shift is in thousandths of glyph space along the glyph's y axis: 880 under an upright
  // matrix of 10 gives a y offset of 8.8.
  if (shifted) Transform(s.matrix, 0, piece.shift / 1000.0f, &tf[4], &tf[5]);
  const bool same = !s.forceSelect && g.textWord == static_cast<int32_t>(s.nameAtom) &&
                    g.textShort == piece.component && std::memcmp(g.textMatrix, tf, sizeof tf) == 0;
  if (same) return;
  s.forceSelect = false;
  g.textWord = static_cast<int32_t>(s.nameAtom);
  g.textShort = static_cast<int16_t>(piece.component);
  std::memcpy(g.textMatrix, tf, sizeof tf);
  if (piece.component != 0)
    s.port->printf(s.port->stream, "/%sComponent%d ", s.name.c_str(), piece.component);
  else
    s.port->printf(s.port->stream, "/%s ", s.name.c_str());
  // The single-number form can express only equal scaling without rotation, slant or shift; every
  // other matrix needs all six numbers.
  if (tf[0] != tf[3] || tf[1] != 0 || tf[2] != 0 || shifted)
    s.port->printf(s.port->stream, "[%F %F %F %F %F %F] Tf\n", double(tf[0]), double(tf[1]),
                   double(tf[2]), double(tf[3]), double(tf[4]), double(tf[5]));
  else
    s.port->printf(s.port->stream, "%F Tf\n", double(tf[0]));
}

// The piece on one stream with every mode the flags ask for.
void WritePiece(RunState& s, const PSEmittedPiece& piece, const float* displacements,
                int32_t glyphs, int32_t flags, ASStm stream) {
  // The modes go out in the order fill, stroke, clip, and each repeats the whole string with its
  // own operator. With none of the three flags set, the string is written once with mode 0, which
  // Operator maps to show.
  PSGlyphString string;
  string.displacements = displacements;
  string.count = glyphs;
  string.matrix = s.matrix;
  bool any = false;
  for (int32_t mode : {kPSRenderFill, kPSRenderStroke, kPSRenderClip}) {
    if ((flags & mode) == 0) continue;
    string.mode = mode;
    WriteGlyphString(string, piece.codes.data(), static_cast<int32_t>(piece.codes.size()), s.port,
                     stream);
    any = true;
  }
  if (!any) {
    string.mode = 0;
    WriteGlyphString(string, piece.codes.data(), static_cast<int32_t>(piece.codes.size()), s.port,
                     stream);
  }
}

// Decision of a plate for the current paint: 1 paint, 2 knock out, anything else leaves it.
int32_t Decision(PDPSPrintPortImpl* port, int32_t index) {
  PSPlateEntry& plate = port->plates->entries[index];
  if (!plate.stream) return 0;
  return PlateDecision(&plate, index, port);
}

void WritePlates(RunState& s, const PSEmittedPiece& piece, const float* displacements,
                 int32_t glyphs, int32_t flags) {
  PDPSPrintPortImpl* port = s.port;
  // SelectFont has just written to the port's own stream, so that output is flushed before the
  // plates' streams are written.
  ASStmFlush(port->stream);
  const bool locked = port->gstate->colorLocked != 0;
  for (int32_t i = 0; i < port->plates->count; ++i) {
    ASStm stream = port->plates->entries[i].stream;
    if (!stream) continue;
    if (flags & (kPSRenderFill | kPSRenderStroke)) {
      const int32_t decision = Decision(port, i);
      if (decision != 1 && decision != 2) continue;
      // With the colour locked, a knockout plate still gets the glyphs but its gray is left alone.
      const bool knockout = decision == 2 && !locked;
      // The current gray stays on the operand stack while the glyphs are painted with 1, white in
      // PostScript gray; the sg after the piece takes it back. What is written between must leave
      // the stack balanced.
      if (knockout) port->printf(stream, "currentgray\n1 sg\n");
      WritePiece(s, piece, displacements, glyphs, flags & (kPSRenderFill | kPSRenderStroke),
                 stream);
      if (knockout) port->printf(stream, "sg\n");
    } else if (flags & kPSRenderClip) {
      // A clip on its own marks nothing, so no plate decision is asked and it goes to each plate
      // that has a stream.
      WritePiece(s, piece, displacements, glyphs, kPSRenderClip, stream);
    }
  }
}

// The bounds of codes of one byte each.
std::vector<int32_t> OneByteACode(int32_t byteCount) {
  // Bounds hold one entry more than there are codes: 3 bytes give 0 1 2 3, and a count of zero or
  // less gives just 0, a run without codes.
  std::vector<int32_t> bounds(static_cast<size_t>(std::max(byteCount, 0)) + 1);
  std::iota(bounds.begin(), bounds.end(), 0);
  return bounds;
}

// The run's code bounds: the given ones, or one byte a code. Entries that do not rise or that
// leave the codes are dropped.
std::vector<int32_t> Bounds(std::span<const int32_t> given, int32_t byteCount) {
  if (byteCount <= 0) return {0};
  if (given.empty()) return OneByteACode(byteCount);
  // For 6 bytes, given bounds 0 2 2 5 9 become 0 2 5: the repeated 2 and the 9 are dropped. Bytes
  // after the last bound kept belong to no code.
  std::vector<int32_t> bounds{0};
  for (int32_t at : given)
    if (at > bounds.back() && at <= byteCount) bounds.push_back(at);
  return bounds;
}

bool MixedLengths(const std::vector<int32_t>& bounds) {
  // Starts at the second code, since the first one's length is the measure: 0 2 4 is uniform, 0 1
  // 3 is mixed.
  for (size_t i = 2; i < bounds.size(); ++i)
    if (bounds[i] - bounds[i - 1] != bounds[1] - bounds[0]) return true;
  return false;
}

// The bytes of the codes from first that fit one emitted piece (at least one code). The printer
// reads every string from its first byte as the start of a code, so with codes of several lengths
// no piece may end inside one.
int32_t WholeCodes(const std::vector<int32_t>& bounds, int32_t first, int32_t end) {
  // Needs first below end. The first code is taken whatever its length, so the caller always
  // advances. Were the limit 5, bounds 0 1 3 6 would give 3 bytes, because the third code would
  // make 6.
  int32_t last = first + 1;
  while (last < end && bounds[last + 1] - bounds[first] <= kKVPSEmitPieceLimit) ++last;
  return bounds[last] - bounds[first];
}

}  // namespace

std::vector<int32_t> PSCodeBounds(PDFont font, const ASUns8* codes, int32_t length) {
  if (!codes || length <= 0) return {0};
  if (!font || font->subtype != PDFontNames().type0) return OneByteACode(length);
  std::vector<int32_t> bounds{0};
  PDFontEncodingTable* table = nullptr;
  // A failure here leaves the table null, and the codes are then read as two bytes each.
  ASCatchToCode([&] { table = PDFontAcquireEncodingTable(font); });
  CMapRec* cmap = table ? table->decoder : nullptr;
  int32_t at = 0;
  bool cut = false;  // the last code runs past the string
  // The codes the CMap reads in a row, under one frame rather than one a code: a run of text is
  // read for every show.
  const auto readRun = [&] {
    while (at < length) {
      const ASInt32 n =
          std::clamp<ASInt32>(cmap->procs->CodeLength(cmap, codes + at, length - at), 1, 4);
      if (n > length - at) {
        cut = true;
        return;
      }
      at += n;
      bounds.push_back(at);
    }
  };
  // Bounds found before a CMap failure are kept. If it fails at byte 2 of 6, the code from 2 to 4
  // is taken as two bytes and the CMap is tried again from 4. A single byte left over gets no
  // bound.
  while (at < length && !cut) {
    const ASErrorCode error = cmap ? ASCatchToCode(readRun) : 1;
    // Without its CMap, or where it fails, a Type 0 font's code is taken as two bytes, as
    // Identity reads them.
    if (!error || cut || length - at < 2) break;
    at += 2;
    bounds.push_back(at);
  }
  if (table) PDFontReleaseEncodingTable(table);
  return bounds;
}

void PSGlyphRunSetDownloadProc(PSFontOnDemandProc proc) { gDownloadOnDemand = proc; }

void QueuePendingText(PDPSPrintPortImpl* port, PDFont font, const ASUns8* codes, int32_t length) {
  auto* list = static_cast<IEPrTextList*>(port->pendingText);
  if (!list) return;
  try {
    // The bytes are copied, so the entry does not depend on the caller's buffer.
    list->push_back({font, std::vector<ASUns8>(codes, codes + (length > 0 ? length : 0))});
  } catch (const std::bad_alloc&) {
    // Turned into the library's own error, so callers meet one kind of failure.
    ASRaise(kASErrNoMemory);
  }
}

void WriteGlyphString(const PSGlyphString& string, const ASUns8* codes, int32_t length,
                      PDPSPrintPortImpl* port, ASStm stream) {
  const bool raw = port->Params().allowBinary != 0;
  ASStmPutStringLiteral(stream, codes, static_cast<uint32_t>(length > 0 ? length : 0), raw, 72);
  bool someX = false, someY = false;
  std::vector<float> values;
  if (string.displacements && string.count > 0) {
    values.resize(2 * static_cast<size_t>(string.count));
    for (int32_t i = 0; i < string.count; ++i) {
      float x, y;
      Transform(string.matrix, string.displacements[2 * i], string.displacements[2 * i + 1], &x,
                &y);
      // Tiny values are snapped to zero after the transform, so that rounding noise does not bring
      // in a second coordinate. With an upright matrix of 10, displacements (0.5, 0) and (0.6, 0)
      // give an array of 5 and 6 and the x-only operator.
      values[2 * i] = Zero(x) ? 0.0f : x;
      values[2 * i + 1] = Zero(y) ? 0.0f : y;
      someX = someX || values[2 * i] != 0;
      someY = someY || values[2 * i + 1] != 0;
    }
  }
  if (someX || someY) {
    port->printf(stream, "\n[");
    for (int32_t i = 0; i < string.count; ++i) {
      if (someX && someY)
        port->printf(stream, "%F %F ", double(values[2 * i]), double(values[2 * i + 1]));
      else
        port->printf(stream, "%F ", double(values[2 * i + (someX ? 0 : 1)]));
      if ((i + 1) % kEntriesPerLine == 0 && i + 1 < string.count) port->printf(stream, "\n");
    }
    port->printf(stream, "]");
  }
  port->printf(stream, " %s\n", Operator(string.mode, someX, someY));
}

// Splits the run into stretches, has the emitter turn each into pieces, and writes every piece
// after selecting its font. Returns the number of glyphs written; missing text, font or emitter
// raises before any output.
int32_t WriteGlyphRun(PDPSPrintPortImpl* port, const PSGlyphRunText& run, int32_t flags) {
  const IETextInstance* text = run.text;
  if (!text || !text->font) ASRaise(kPSErrNoTextInstance);
  if (!run.emitter) ASRaise(kPSErrGlyphEmit);
  PDFont font = text->font;
  RunState s{port, run, {}, {}, 0};
  PostScriptMatrix(run.textMatrix, s.matrix);
  char name[32] = {};
  CosObjMakeName(font->fontDict, name, 0);
  s.name = name;
  s.nameAtom = ASAtomFromString(name);

  const std::vector<int32_t> bounds = Bounds(run.codeBounds, text->codeCount);
  const int32_t glyphCount = static_cast<int32_t>(bounds.size()) - 1;
  const bool mixed = MixedLengths(bounds);
  float start[2] = {run.textMatrix[4], run.textMatrix[5]};
  if (run.positions && run.positionCount > 0) {
    start[0] = run.positions[0].h;
    start[1] = run.positions[0].v;
  }
  const bool topLevel = port->gstate->pageLevel != 0;
  if (topLevel && gDownloadOnDemand && gDownloadOnDemand(font, port->controller))
    s.forceSelect = true;

  // Advances per glyph (text space): a code's advance is the layout's entry of its first byte.
  std::vector<float> advances(2 * static_cast<size_t>(glyphCount), 0.0f);
  // With bounds 0 2 4, the second glyph reads entry 2, not entry 1. Without layout advances all
  // stay zero.
  for (int32_t i = 0; i < glyphCount && text->advances; ++i) {
    advances[2 * i] = text->advances[2 * bounds[i]];
    advances[2 * i + 1] = text->advances[2 * bounds[i] + 1];
  }
  if (run.writingMode == 1 && glyphCount > 0) {
    // Glyphs stand on their vertical origins: half the width across and 0.88 above.
    auto w = [&](int32_t i) { return run.widths ? run.widths[i] : 0.0f; };
    float dx, dy;
    Transform(s.matrix, -w(0) / 2, 0.88f, &dx, &dy);
    start[0] += dx;
    start[1] += dy;
    // Each glyph is moved back by half its own width, so the step to the next one changes by half
    // the difference: widths 1.0 and 0.5 add 0.25. The 0.88 is common to all glyphs and cancels
    // out.
    for (int32_t i = 0; i + 1 < glyphCount; ++i) advances[2 * i] += (w(i) - w(i + 1)) / 2;
  }
  port->printf(port->stream, "%F %F m\n", double(start[0]), double(start[1]));

  const bool reliable = PSPortFontWidthsReliable(port, font);
  // Compared in text space, before the matrix. Without widths the font's own width counts as 0, so
  // only a zero advance matches.
  auto matches = [&](int32_t i) {
    const float own = run.widths ? run.widths[i] : 0.0f;
    return std::fabs(advances[2 * i] - own) <= kWidthTolerance && Zero(advances[2 * i + 1]);
  };
  const bool queue = !topLevel && !port->gstate->type3Font && port->pendingText;
  int32_t at = 0;
  while (at < glyphCount) {
    int32_t end = glyphCount;
    bool plain = false;
    // A plain stretch ends at the first glyph that does not match, while a displaced one runs to
    // the end of the text. Glyphs that match, match, differ, match give a plain stretch of two and
    // a displaced one of two.
    if (reliable && matches(at)) {
      plain = true;
      end = at + 1;
      while (end < glyphCount && matches(end)) ++end;
    }
    const ASUns8* codes = text->codes + bounds[at];
    const int32_t length = bounds[end] - bounds[at];
    if (queue) QueuePendingText(port, font, codes, length);
    int32_t done = 0;
    int32_t next = at;  // the first code not yet in a piece
    while (done < length) {
      PSEmittedPiece piece;
      // Codes of one length are offered all at once and the emitter decides how much it takes;
      // mixed lengths are offered only as whole codes.
      const int32_t offer = mixed ? WholeCodes(bounds, next, end) : length - done;
      if (!run.emitter->EmitPS(codes + done, offer, &piece)) ASRaise(kPSErrGlyphEmit);
      // A piece that consumes nothing would keep this loop running forever.
      if (piece.consumed <= 0) ASRaise(kPSErrGlyphEmit);
      if (piece.consumed > offer) ASRaise(kPSErrGlyphPieceOverrun);
      const int32_t first = next;
      done += piece.consumed;
      // A code the piece only began counts as one of its glyphs.
      while (next < end && bounds[next] < bounds[at] + done) ++next;
      // May be 0: if a piece takes 3 bytes of two 2-byte codes, it counts both glyphs and the
      // piece with the last byte counts none.
      const int32_t glyphs = next - first;
      SelectFont(s, piece);
      // A lone glyph at the very end of the run has nothing after it to place, so its displacement
      // is left out.
      const bool last = done >= length && end >= glyphCount;
      const float* displacements =
          plain || (last && glyphs == 1) ? nullptr : advances.data() + 2 * first;
      if (port->plates)
        WritePlates(s, piece, displacements, glyphs, flags);
      else
        WritePiece(s, piece, displacements, glyphs, flags, port->stream);
      s.glyphsWritten += glyphs;
    }
    at = end;
  }
  return s.glyphsWritten;
}

bool PSPortFontWidthsReliable(PDPSPrintPortImpl* port, PDFont font) {
  if (!font) return false;
  const CosObj dict = font->fontDict;
  // A direct dictionary has no object number to serve as a key, so its answer is worked out on
  // each call.
  if (!CosObjIsIndirect(dict)) return PSFontWidthsReliable(port->job, font) != 0;
  const CosDoc doc = CosObjGetDoc(dict);
  // Object numbers repeat from one document to another, so the cache holds one document's answers
  // and is emptied when the document changes.
  if (doc != port->widthsDoc) {
    port->reliableWidths.clear();
    port->widthsDoc = doc;
  }
  // The generation fills the low 16 bits: object 12, generation 0 gives 786432.
  const uint64_t key = uint64_t{CosObjGetID(dict)} << 16 | CosObjGetGeneration(dict);
  const auto [at, added] = port->reliableWidths.try_emplace(key, false);
  if (added) at->second = PSFontWidthsReliable(port->job, font) != 0;
  return at->second;
}

ASBool PSFontWidthsReliable(PDPrintClient* client, PDFont font) {
  // Without a font or parameters the answer is no, which makes WriteGlyphRun write displacements.
  if (!font || !client || !client->params) return 0;
  const PDFontAtoms& atoms = PDFontNames();
  PSFontWidthTraits traits;
  traits.type3 = font->subtype == atoms.type3;
  traits.embedded = PDFontIsEmbedded(font) != 0;
  traits.standard13 = PSFontIsStandard13ByAtom(font) != 0;
  if (font->subtype == atoms.type1 || font->subtype == atoms.mmType1)
    traits.kind = kPSWidthKindType1;
  else if (font->subtype == atoms.trueType)
    traits.kind = kPSWidthKindTrueType;
  else if (font->subtype == atoms.type0)
    traits.kind = kPSWidthKindType0;
  else if (font->subtype == atoms.cidFontType0 || font->subtype == atoms.cidFontType2)
    traits.kind = kPSWidthKindCID;
  // A Type 3 font's glyphs are content streams, so no engine font is looked up and the shadow
  // traits keep their defaults.
  const ASInt32 handle = traits.type3 ? -1 : PDFontGetEngineFont(font);
  EngineFontRecord* record = handle > 0 ? EngineFontHandleFind(handle) : nullptr;
  if (record && record->font.IsSet()) {
    Tessel_NT_MT::CKVFontDict shadow = font_engine::ShadowFont(record->font);
    traits.hasShadow = shadow.IsSet();
    traits.shadowHasAxes = shadow.IsSet() && KVFontDictGetNumDesignAxes(shadow.Get()) > 0;
  }
  traits.fontPreference = CorePrefFontFlag() != 0;
  // The client is asked about a CJK resource only for a Type 0 font that has no shadow font.
  if (traits.kind == kPSWidthKindType0 && !traits.hasShadow) {
    if (PSCJKFontResourceProc proc = PSClientCJKResourceProc(client)) {
      PSCJKFontResource resource{};
      proc(font, &resource, client);
      traits.cjkFlag = resource.flag != 0;
    }
  }
  return PSFontWidthsReliableFor(traits, *client->params);
}
