// Font-engine warnings of an engine font, collected per font and dispatched as kind 32.
#include "fonts/model/engine/font_warnings.h"

#include <cstring>
#include <new>

#include "document/pd_doc.h"
#include "fonts/model/cmap/cmap.h"
#include "fonts/model/pd_font_engine.h"
#include "fonts/model/pd_font_private.h"
#include "frame/binder/tessel_error.h"
#include "support/core/as_errors.h"
#include "support/core/as_warnings.h"

namespace {
// These two go to PDDocRecordFontWarning as 49 (0x31) and 50 (0x32), the low bytes of the
// 0x20030031 and 0x20030032 named in the header; the engine-error code goes to PDDocAddWarning in
// full.
constexpr ASErrorCode kFontWarnNotExtracted = 49;
constexpr ASErrorCode kFontWarnNotCreated = 50;
}  // namespace

// An error raised by the Cos calls is caught and dropped, so doc, number and generation then keep
// their defaults. A direct font dictionary leaves both numbers 0.
FontWarning::FontWarning(PDFont pdFont) : font(pdFont) {
  if (!pdFont) return;
  const CosObj dict = pdFont->fontDict;
  ASCatchToCode([&] {
    doc = CosObjGetDoc(dict);
    if (CosObjIsIndirect(dict)) {
      number = CosObjGetID(dict);
      generation = CosObjGetGeneration(dict);
    }
  });
}

// Ownership passes even when nothing is kept: held is built before the null test, so an item given
// with a null warning is deleted. nonRecoverable stays set once one such item arrives.
void FontWarningAddItem(FontWarning* warning, FontWarningItem* item) {
  std::shared_ptr<FontWarningItem> held(item);
  if (!warning || !item) return;
  warning->items.push_back(held);
  if (!(item->flags & kFontWarningRecoverable)) warning->nonRecoverable = 1;
}

// The result is 1 on each path, also when the error is dropped because the collector is disabled
// or the item can't be allocated.
ASInt32 FontWarningReport(FontWarning* warning, TesselErr error) {
  if (!warning || warning->disabled || !error) return 1;
  Tessel_NT_MT::CTesselError holder(TesselErrorAddRef(error));
  const int32_t id = holder.GetID();
  FontWarningItem* item = nullptr;
  if (ASCatchToCode([&] { item = new FontWarningItem(); }) || !item) return 1;
  // Ids 4, 5 and 6 become kinds 1, 2 and 3; other ids keep kind 0 and, without the recoverable
  // flag, make the whole collector nonrecoverable.
  if (id >= 4 && id <= 6) {
    item->kind = id - 3;
    CKVObjectRef raster = KVErrorGetRasterWarning(error);
    if (raster.IsSet()) {
      item->flags |= kFontWarningRecoverable;
      if (id == 5) item->subject = KVRasterWarningGetInstance(raster);
      if (id == 6) item->subject = KVRasterWarningGetPSFontGenerator(raster);
      item->glyph = KVRasterWarningGetGlyphID(raster);
    }
    // The glyph defaults to 0, which looks like a real index, so a missing raster warning needs
    // its own test.
    if (!raster.IsSet() || item->glyph < 0) item->flags |= kFontWarningNoGlyph;
  }
  item->message = holder.GetMessage();
  item->component = holder.GetComponent();
  const char* component = item->component.Text();
  if (id == 3 && component && std::strcmp(component, "KV") == 0)
    item->flags |= kFontWarningEngineError;
  FontWarningAddItem(warning, item);
  return 1;
}

// Text and glyph records are walked in step, one code per record. Without a decoder, text 65 66 65
// with glyphs 5 7 5 and item glyph 5 gives two entries, both with code 65.
ASInt32 FontWarningItemCodes(const FontWarningItem& item, ASFontWarningCodePosition** entries,
                             PDFontEncodingTable* table) {
  *entries = nullptr;
  if (item.flags & kFontWarningNoGlyph) return 0;
  std::vector<ASFontWarningCodePosition> found;
  const ASUns8* cursor = item.text.data();
  auto remaining = static_cast<ASInt32>(item.text.size());
  CMapRec* decoder = table ? table->decoder : nullptr;
  for (const FontWarningGlyphRecord& record : item.glyphs) {
    if (remaining <= 0) break;
    ASUns32 code;
    // A decoder may take several bytes per code and moves cursor and remaining itself.
    if (decoder && decoder->procs && decoder->procs->NextCode) {
      const ASUns8* before = cursor;
      code = decoder->procs->NextCode(decoder, &cursor, &remaining);
      if (cursor == before) break;  // a decoder that stops moving ends the walk
    } else {
      code = *cursor++;
      --remaining;
    }
    if (record.glyph == item.glyph) found.push_back({code, record.x, record.y});
  }
  if (found.empty()) return 0;
  *entries = static_cast<ASFontWarningCodePosition*>(
      ASMallocOrRaise(found.size() * sizeof(ASFontWarningCodePosition)));
  std::memcpy(*entries, found.data(), found.size() * sizeof(ASFontWarningCodePosition));
  return static_cast<ASInt32>(found.size());
}

ASInt32 FontWarningDispatch(FontWarning* warning) {
  if (!warning || warning->items.empty() || !ASExternalWarningWanted(kFontWarningKind)) return 0;
  // Declared outside the lambda so that the table can be released after an error, before the error
  // is raised again.
  PDFontEncodingTable* table = nullptr;
  const ASErrorCode code = ASCatchToCode([&] {
    table = PDFontAcquireEncodingTable(warning->font);
    // The items stay in the collector, so a second dispatch sends them again; an error ends the
    // loop and later items aren't sent.
    for (const auto& item : warning->items) {
      ASFontWarningCodePosition* entries = nullptr;
      const ASInt32 count = FontWarningItemCodes(*item, &entries, table);
      FontWarningValues values{item->flags, warning->font, item->glyph, count, entries};
      ASExternalWarningDispatch(kFontWarningKind, static_cast<ASUns32>(item->kind), warning->doc,
                                warning->number, warning->generation, &values);
      ASFree(entries);
    }
  });
  if (table) PDFontReleaseEncodingTable(table);
  if (code) ASRaise(code);
  return 1;
}

// Each item makes its own call on the document, without merging repeats, and the record is left
// unchanged.
void TextFontWarningsFlush(const FontWarning* record) {
  if (!record || record->items.empty() || !record->font) return;
  PDFont font = record->font;
  for (const std::shared_ptr<FontWarningItem>& item : record->items) {
    if (item->flags & kFontWarningEngineError) {
      PDDocAddWarning(font->doc, kFontWarnLimitExceeded, nullptr);
    } else {
      PDDocRecordFontWarning(font->doc,
                             PDFontIsEmbedded(font) ? kFontWarnNotExtracted : kFontWarnNotCreated,
                             font->name ? PDFontNameText(font) : nullptr);
    }
  }
}
