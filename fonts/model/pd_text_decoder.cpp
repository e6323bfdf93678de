// Text decoders: the simple and Type 0 operation tables, the decoders kept in the document's
// decoder cache, and their acquisition and release.
#include "fonts/model/pd_text_decoder.h"

#include <cstring>

#include "fonts/model/cmap/cmap.h"
#include "fonts/model/pd_font_helpers.h"
#include "fonts/model/pd_font_private.h"
#include "postscript/port/doc_resources.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"

namespace {

// A simple font's metrics: its widths, then the glyph-unit table that slot 0 fills on first use.
// The widths come first, so the widths queries read the block as a PDFontWidths.
struct SimpleMetrics {
  PDFontWidths widths;
  ASInt16 units[256];
  // Zero from the cleared allocation until SimpleWidthUnits fills units. A separate flag is needed
  // because 0 is also a valid width.
  ASInt32 unitsFilled;
};
static_assert(offsetof(SimpleMetrics, widths) == 0);

SimpleMetrics* BuildSimple(PDFont font) {
  // Fetched before the allocation, so a raise here has no block to leak.
  const PDFontWidths& widths = PDFontSimpleWidths(font);
  auto* m = static_cast<SimpleMetrics*>(ASCallocOrRaise(1, sizeof(SimpleMetrics)));
  m->widths = widths;
  return m;
}

// Copes with a table whose build stopped half way: entries may be null, and descendants not yet
// reached have null metrics.
void FreeDescendants(PDFontDescendantTable* table) {
  if (!table) return;
  if (table->entries) {
    for (ASInt32 i = 0; i < table->count; ++i) {
      void* m = table->entries[i].metrics;
      if (!m) continue;
      // A CID font's tables belong to the font.
      if (table->entries[i].simple) ASFree(m);
    }
    ASFree(table->entries);
  }
  ASFree(table);
}

void BuildType0(PDFontTextDecoder* d, PDFont font) {
  auto* table =
      static_cast<PDFontDescendantTable*>(ASCallocOrRaise(1, sizeof(PDFontDescendantTable)));
  // Attached before anything else is allocated, so FreeMetrics can reach a partly built table if a
  // later step raises.
  d->metrics = table;
  table->wMode = font->wMode;
  // Leaves a count of 0, and Type0Read then raises for each code because no descendant index is in
  // range.
  if (font->descendantCount == 0) return;
  table->entries = static_cast<PDFontDescendantMetrics*>(
      ASCallocOrRaise(font->descendantCount, sizeof(PDFontDescendantMetrics)));
  // Set after the entries exist, so count never promises entries that could not be allocated.
  table->count = font->descendantCount;
  for (ASInt32 i = 0; i < table->count; ++i) {
    PDFont kid = font->descendants[i];
    PDFontDescendantMetrics& e = table->entries[i];
    // Stored before the metrics, because FreeDescendants uses it to tell a block owned here from
    // one owned by the font.
    e.simple = PDFontIsCIDSubtype(kid->subtype) ? 0 : 1;
    if (e.simple)
      e.metrics = BuildSimple(kid);
    else
      e.metrics = PDFontCIDMetrics(kid);
  }
}

void BuildMetrics(PDFontTextDecoder* d, PDFont font) {
  if (font->subtype == PDFontNames().type0) {
    // The procs are set before the metrics are built, since FreeMetrics decides from them how the
    // block is laid out.
    d->procs = PDTextDecoderType0Procs();
    BuildType0(d, font);
  } else {
    d->procs = PDTextDecoderSimpleProcs();
    d->metrics = BuildSimple(font);
  }
}

void FreeMetrics(PDFontTextDecoder* d) {
  if (!d->metrics) return;
  if (d->procs == PDTextDecoderType0Procs())
    FreeDescendants(static_cast<PDFontDescendantTable*>(d->metrics));
  else
    ASFree(d->metrics);
  // Cleared so that a second call does nothing and a later build knows it has to start anew.
  d->metrics = nullptr;
}

void ReleaseDecoder(PDFontTextDecoder* d) {
  if (!d || d->useCount <= 0) return;
  --d->useCount;
  // The fall to one use gives back the encoding table but keeps the metrics, so the next
  // PDFontAcquireTextDecoder has just the table to fetch. At zero the metrics go too; the decoder
  // record itself is not freed here.
  if (d->useCount == 1 && d->table) {
    PDFontReleaseEncodingTable(d->table);
    d->table = nullptr;
  }
  if (d->useCount == 0) FreeMetrics(d);
}

// Records the decoder last handed out. Name, subtype and encoding are cut to their low 16 bits, so
// an encodingIndex of -1 is stored as 65535.
void NoteInResources(DocResourcesRec* resources, const PDFontTextDecoder* d, PDFont font) {
  resources->lastDecoderName = static_cast<ASUns16>(d->name);
  resources->lastDecoderSubtype = static_cast<ASUns16>(d->subtype);
  resources->lastDecoderEncoding = static_cast<ASUns16>(d->encodingIndex);
  resources->lastDecoderIndex = font->decoderSlot;
}

// ---- Simple fonts: one byte per code ----

SimpleMetrics& Simple(PDFontTextDecoder* d) {
  // Rebuilds metrics that are absent, for example after the last use was released.
  if (!d->metrics) d->metrics = BuildSimple(d->font);
  return *static_cast<SimpleMetrics*>(d->metrics);
}

// The next byte, or -1 when none is left.
ASInt32 NextByte(const ASUns8** cursor, ASInt32* remaining) {
  if (*remaining <= 0) {
    *remaining = 0;
    // -1 keeps the end of the text apart from a real code 0; the cursor does not move.
    return -1;
  }
  const ASUns8 b = **cursor;
  ++*cursor;
  --*remaining;
  return b;
}

ASFixed SimpleWidth(PDFontTextDecoder* d, const ASUns8** cursor, ASInt32* remaining) {
  const ASInt32 b = NextByte(cursor, remaining);
  return b < 0 ? 0 : Simple(d).widths.widths[b];
}

ASInt32 SimpleWidthUnits(PDFontTextDecoder* d, const ASUns8** cursor, ASInt32* remaining) {
  const ASInt32 b = NextByte(cursor, remaining);
  if (b < 0) return 0;
  SimpleMetrics& m = Simple(d);
  // The glyph-unit widths are fetched for the whole font at the first request, and later codes
  // just index the table.
  if (!m.unitsFilled) {
    PDFontGetWidths(d->font, m.units);
    m.unitsFilled = 1;
  }
  return m.units[b];
}

float SimpleWidthFloat(PDFontTextDecoder* d, const ASUns8** cursor, ASInt32* remaining) {
  return ASFixedToFloat(SimpleWidth(d, cursor, remaining));
}

void SimpleAdvanceAndOrigin(PDFontTextDecoder* d, const ASUns8** cursor, ASInt32* remaining,
                            ASFixed* advanceOut, ASFixedPoint* originOut) {
  // Reads the code even when both outputs are null, so the cursor moves in step with the text. The
  // origin of a simple font is reported as zero.
  const ASFixed w = SimpleWidth(d, cursor, remaining);
  if (advanceOut) *advanceOut = w;
  if (originOut) *originOut = {0, 0};
}

void SimpleAdvanceAndOriginFloat(PDFontTextDecoder* d, const ASUns8** cursor, ASInt32* remaining,
                                 float* advanceOut, ASRealPoint* originOut) {
  const ASFixed w = SimpleWidth(d, cursor, remaining);
  if (advanceOut) *advanceOut = ASFixedToFloat(w);
  if (originOut) *originOut = {0, 0};
}

// ---- Type 0 fonts: codes through the encoding CMap ----

ASFixed SumWidths(const SimpleMetrics& m, const ASUns8* bytes, ASUns32 count) {
  ASFixed sum = 0;
  for (ASUns32 i = 0; i < count; ++i) sum = ASFixedAdd(sum, m.widths.widths[bytes[i]]);
  return sum;
}

// Reads one code for the Type 0 slots: the CMap moves the cursor and names a descendant and a
// value, and that descendant's metrics give the advance. Asking for an origin also selects the
// vertical metrics.
ASFixed Type0Read(PDFontTextDecoder* d, const ASUns8** cursor, ASInt32* remaining, bool horizontal,
                  ASFixedPoint* originOut) {
  // The table held by an acquired decoder is preferred; one that came from PDFontGetTextDecoder
  // alone may have none, so the font is asked.
  PDFontEncodingTable* table = d->table ? d->table : PDFontFindEncodingTable(d->font);
  if (!table || !table->decoder || !d->metrics) ASRaise(kPDErrCMapCorrupt);
  CMapRec* cmap = table->decoder;
  CMapLookupResult r{};
  cmap->procs->DecodeCode(cmap, cursor, remaining, 0, &r);
  // The decoder can take more than was left, so the count is brought back to 0 for callers that
  // loop until nothing remains.
  if (*remaining < 0) *remaining = 0;
  const auto* desc = static_cast<const PDFontDescendantTable*>(d->metrics);
  // The flag serves as the descendant index and comes from CMap data, so it is checked before the
  // array is read.
  if (r.flag >= desc->count) ASRaise(kPDErrCMapCorrupt);
  const PDFontDescendantMetrics& entry = desc->entries[r.flag];
  if (!entry.metrics) ASRaise(kPDErrCMapCorrupt);
  // These two kinds carry their value as bytes to be read through CMapResultBytes; the others are
  // read as a number.
  const bool addressed = r.valueKind == kCMapString || r.valueKind == kCMapBFString;
  ASFixedPoint origin{0, 0};
  ASFixed advance = 0;
  if (!entry.simple &&
      (r.valueKind == kCMapCID || r.valueKind == kCMapNotdef || r.valueLength == 2)) {
    ASUns16 cid;
    if (addressed) {
      const ASUns8* b = CMapResultBytes(r);
      // The two bytes are a big-endian CID: 0x12, 0x34 gives 0x1234.
      cid = static_cast<ASUns16>(b[0] << 8 | b[1]);
    } else {
      cid = static_cast<ASUns16>(CMapResultValue(r));
    }
    const auto* m = static_cast<const PDCIDMetrics*>(entry.metrics);
    // The plain width is enough for horizontal text when no origin is wanted. Otherwise the
    // vertical lookup fills both the advance and the origin, also for a font in horizontal mode.
    if ((desc->wMode == 0 || horizontal) && !originOut)
      advance = PDCIDGetWidth(cid, nullptr, m);
    else
      PDCIDGetVerticalMetrics(cid, &advance, m, &origin);
  } else if (entry.simple) {
    const auto& m = *static_cast<const SimpleMetrics*>(entry.metrics);
    if (addressed) {
      advance = r.value ? SumWidths(m, CMapResultBytes(r), r.valueLength) : 0;
    } else {
      const ASUns32 n = r.valueLength < 4 ? r.valueLength : 4;
      ASUns8 bytes[4];
      const ASUns32 v = CMapResultValue(r);
      // Takes the number apart from its highest byte down: v = 0x4142 with n = 2 shifts by 8 and
      // then 0, giving 0x41 and 0x42.
      for (ASUns32 k = 0; k < n; ++k) bytes[k] = static_cast<ASUns8>(v >> (8 * (n - 1 - k)));
      advance = SumWidths(m, bytes, n);
    }
  } else {
    // A CID descendant cannot use a result that is neither a CID, a notdef nor two bytes long.
    ASRaise(kPDErrCMapCorrupt);
  }
  if (originOut) *originOut = origin;
  return advance;
}

ASFixed Type0Width(PDFontTextDecoder* d, const ASUns8** cursor, ASInt32* remaining) {
  return Type0Read(d, cursor, remaining, false, nullptr);
}

ASInt32 Type0WidthUnits(PDFontTextDecoder* d, const ASUns8** cursor, ASInt32* remaining) {
  const ASInt64 w = Type0Width(d, cursor, remaining);
  // Turns a 16.16 width into thousandths, with 0x8000 added to round: 0.5 is 0x8000, times 1000
  // and shifted gives 500. The product is formed in 64 bits because a width of 33 would already
  // overflow 32.
  return static_cast<ASInt32>((w * 1000 + 0x8000) >> 16);
}

float Type0WidthFloat(PDFontTextDecoder* d, const ASUns8** cursor, ASInt32* remaining) {
  return ASFixedToFloat(Type0Width(d, cursor, remaining));
}

float Type0HorizontalWidthFloat(PDFontTextDecoder* d, const ASUns8** cursor, ASInt32* remaining) {
  // Ignores the font's writing mode, so vertical text can still be measured by its horizontal
  // widths.
  return ASFixedToFloat(Type0Read(d, cursor, remaining, true, nullptr));
}

void Type0AdvanceAndOrigin(PDFontTextDecoder* d, const ASUns8** cursor, ASInt32* remaining,
                           ASFixed* advanceOut, ASFixedPoint* originOut) {
  // A local origin is passed even when the caller wants none, so the advance comes from the
  // vertical lookup in either case.
  ASFixedPoint origin;
  const ASFixed a = Type0Read(d, cursor, remaining, false, &origin);
  if (advanceOut) *advanceOut = a;
  if (originOut) *originOut = origin;
}

void Type0AdvanceAndOriginFloat(PDFontTextDecoder* d, const ASUns8** cursor, ASInt32* remaining,
                                float* advanceOut, ASRealPoint* originOut) {
  ASFixedPoint origin;
  const ASFixed a = Type0Read(d, cursor, remaining, false, &origin);
  if (advanceOut) *advanceOut = ASFixedToFloat(a);
  if (originOut) *originOut = {ASFixedToFloat(origin.h), ASFixedToFloat(origin.v)};
}

// The slots have different signatures but share one stored type, so a caller must cast a slot back
// to its exact signature before calling it.
template <class Fn>
void (*Slot(Fn* fn))() {
  return reinterpret_cast<void (*)()>(fn);
}

// The slot order must match kType0Procs. SimpleWidthFloat appears twice because a simple font has
// no separate horizontal width.
const PDFontTextDecoderProcs kSimpleProcs = {
    {Slot(&SimpleWidthUnits), Slot(&SimpleWidth), Slot(&SimpleWidthFloat), Slot(&SimpleWidthFloat),
     Slot(&SimpleAdvanceAndOrigin), Slot(&SimpleAdvanceAndOriginFloat)},
    &ReleaseDecoder};

const PDFontTextDecoderProcs kType0Procs = {
    {Slot(&Type0WidthUnits), Slot(&Type0Width), Slot(&Type0WidthFloat),
     Slot(&Type0HorizontalWidthFloat), Slot(&Type0AdvanceAndOrigin),
     Slot(&Type0AdvanceAndOriginFloat)},
    &ReleaseDecoder};

}  // namespace

const PDFontTextDecoderProcs* PDTextDecoderSimpleProcs() { return &kSimpleProcs; }
const PDFontTextDecoderProcs* PDTextDecoderType0Procs() { return &kType0Procs; }

// Adds no use for the caller; whoever keeps the decoder beyond the moment should go through
// PDFontAcquireTextDecoder.
PDFontTextDecoder* PDFontGetTextDecoder(PDFont font) {
  if (!font || !font->doc) ASRaise(kASErrBadParm);
  DocResourcesRec* resources = PDDocGetResourcesRec(font->doc);
  if (!resources) ASRaise(kASErrBadParm);
  PDFontTextDecoder* d = DocDecoderCacheFind(font, resources->decoderCache);
  if (d) {
    // Noted on a cache hit as well, so the record follows the last request and not the last build.
    NoteInResources(resources, d, font);
    // An earlier build that ran out of memory is tried again.
    if (!d->metrics) {
      // Keeps the entry in use while the rebuild runs.
      DocDecoderHold hold(d);
      FreeMetrics(d);
      BuildMetrics(d, font);
    }
    return d;
  }
  d = DocDecoderCacheNew(&resources->decoderCache, font);
  NoteInResources(resources, d, font);
  DocDecoderHold hold(d);  // a purge while the metrics are built leaves the new entry
  BuildMetrics(d, font);
  return d;
}

PDFontTextDecoder* PDFontAcquireTextDecoder(PDFont font) {
  PDFontTextDecoder* d = PDFontGetTextDecoder(font);
  // Counted before the table is fetched, so the decoder is already in use during that step.
  ++d->useCount;
  if (!d->table) {
    const ASErrorCode code = ASCatchToCode([&] { d->table = PDFontAcquireEncodingTable(font); });
    if (code) {
      // Takes back just the count added above; going through ReleaseDecoder could free the metrics
      // as well.
      --d->useCount;
      ASRaise(code);
    }
  }
  return d;
}

void PDFontReleaseTextDecoder(PDFontTextDecoder* decoder) {
  // Released through the decoder's own procs; null, and a decoder that never got its procs, are
  // ignored.
  if (decoder && decoder->procs) decoder->procs->ReleaseDecoder(decoder);
}
