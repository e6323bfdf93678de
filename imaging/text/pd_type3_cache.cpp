// The Type 3 font cache of a document's resources record: the content interpreter's parsed glyph
// procedures of each Type 3 font.
#include "imaging/text/pd_type3_cache.h"

#include <new>

#include "document/pd_doc.h"
#include "fonts/model/pd_font_private.h"
#include "imaging/content/ip_parser.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"

namespace {

// Only records that hold a parser count towards this limit; the vector of records may be much
// longer.
constexpr size_t kParsedFontsKept = 4;

Type3FontRec* At(DocResourcesRec* resources, ASInt32 slot) {
  if (!resources || slot < 0 || static_cast<size_t>(slot) >= resources->type3Fonts.size())
    return nullptr;
  return Type3FontRecOf(resources->type3Fonts[static_cast<size_t>(slot)]);
}

// Counts the parsers, then frees content from the lowest slot up until four remain. With six
// parsers and slot 0 busy, slots 1 and 2 are emptied. Busy fonts are skipped, so more than four
// can stay. The records keep their places, because fonts refer to them by index.
void FreeIdleParsedFonts(DocResourcesRec* resources) {
  auto& fonts = resources->type3Fonts;
  if (fonts.size() <= kParsedFontsKept) return;
  size_t parsed = 0;
  for (auto& held : fonts)
    if (Type3FontRec* rec = Type3FontRecOf(held); rec && rec->parser) ++parsed;
  for (size_t i = 0; i < fonts.size() && parsed > kParsedFontsKept; ++i) {
    Type3FontRec* rec = Type3FontRecOf(fonts[i]);
    if (rec && rec->busy == 0 && rec->parser && rec->FreeParsedContent()) --parsed;
  }
}

}  // namespace

Type3FontRec::~Type3FontRec() { FreeParsedContent(); }

ASBool Type3FontRec::FreeParsedContent() {
  const bool held = parser || glyphCache || glyphStarts;
  parser = SmartPointer<IPParser>();
  ASFreeIfNotNull(glyphStarts);
  ASFreeIfNotNull(codeToGlyph);
  glyphStarts = nullptr;
  codeToGlyph = nullptr;
  if (glyphCache) {
    for (ASInt32 c = 0; c < kType3Codes; ++c) {
      // The link is read before the node is freed, as it lies in the node itself.
      for (Type3GlyphNode* node = glyphCache[c]; node;) {
        Type3GlyphNode* next = node->next;
        ASFreeIfNotNull(node->data);
        ASFree(node);
        node = next;
      }
    }
    ASFree(glyphCache);
    glyphCache = nullptr;
  }
  // fontMatrix, invalid and showsNoText are not reset, so they outlive a purge.
  glyphCount = 0;
  glyphCapacity = 0;
  busy = 0;
  return held;
}

Type3FontRec* Type3FontRecOf(const SmartPointer<Type3Font>& font) {
  return dynamic_cast<Type3FontRec*>(font.get());
}

SmartPointer<Type3Font> PDFontAcquireType3Font(PDFont font) {
  if (!font || !font->owner) ASRaise(kASErrBadParm);
  DocResourcesRec* resources = font->owner;
  auto& fonts = resources->type3Fonts;
  // A slot outside the vector, such as -1, means that the font has no record yet.
  if (font->type3Slot < 0 || static_cast<size_t>(font->type3Slot) >= fonts.size()) {
    // Trimming comes before the push, so the new record is not among those examined.
    FreeIdleParsedFonts(resources);
    // The highest slot that can be given out is therefore 32766.
    if (fonts.size() >= 0x7FFF) ASRaise(kASErrTooBig);
    SmartPointer<Type3Font> made(new (std::nothrow) Type3FontRec());
    if (!made) ASRaise(kASErrNoMemory);
    try {
      fonts.push_back(made);
    } catch (const std::bad_alloc&) {
      ASRaise(kASErrNoMemory);
    }
    font->type3Slot = static_cast<ASInt32>(fonts.size() - 1);
  }
  return fonts[static_cast<size_t>(font->type3Slot)];
}

ASBool PDFontPurgeType3Content(PDFont font) {
  if (!font || font->subtype != PDFontNames().type3 || font->type3Slot < 0) return 0;
  Type3FontRec* rec = At(font->owner, font->type3Slot);
  // Content in use by a running glyph procedure must stay, so a busy font answers 0 and can be
  // purged later.
  if (!rec || rec->busy != 0) return 0;
  return rec->FreeParsedContent();
}

ASSize PDDocPurgeType3Content(PDDoc doc) {
  auto* resources = doc ? static_cast<DocResourcesRec*>(doc->resources) : nullptr;
  if (!resources) return 0;
  const ASSize before = ASMemAvailable();
  const ASInt32 count = resources->FontCount();
  for (ASInt32 i = 0; i < count; ++i)
    PDFontPurgeType3Content(static_cast<PDFont>(resources->FontAt(i)));
  const ASSize after = ASMemAvailable();
  // The result is measured, not summed from the fonts: it is 0 if available memory did not rise,
  // even when content was freed.
  return after > before ? after - before : 0;
}
