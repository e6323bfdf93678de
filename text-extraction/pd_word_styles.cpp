// Word styles (the finder's first style node and the word's style runs, looked up in the style
// table), and the page font tests.
#include "document/pd_doc.h"
#include "fonts/model/pd_font.h"
#include "imaging/draw/pd_draw_services.h"
#include "support/core/as_errors.h"
#include "text-extraction/pd_word.h"
#include "text-extraction/wxe_finder_private.h"

// Finds the style that applies to a word's characters and reads its font, scale and colour from
// the finder's style table. The first style is a node inside the finder, filled in again by each
// PDWordFirstStyle call and linked to the word's own runs, so it holds only until the next call on
// that finder. The page tests go through a page's fonts and remember whether one matched.
PDWordStyleRunRec* PDWordFirstStyle(PDWordFinder f, PDWord w) {
  if (!f || !w) return nullptr;
  f->firstStyle = {w->styleRuns, w->styleIndex, 0, f};
  return &f->firstStyle;
}

PDWordStyleRunRec* PDWordGetStyleAt(PDWordFinder f, PDWord w, ASInt32 index) {
  if (index < 0) ASRaise(kASErrBadParm);
  PDWordStyleRunRec* node = PDWordFirstStyle(f, w);
  if (!node || index == 0) return node;
  if (index >= w->length) return nullptr;
  PDWordStyleRunRec* found = node;
  // Runs must be in rising charIndex order; the last one that starts at or before index wins. With
  // runs at 3 and 7, index 5 finds the run at 3 and index 2 the first node.
  for (PDWordStyleRunRec* n = node->next; n && n->charIndex <= index; n = n->next) found = n;
  return found;
}

// The first style starts at 0; the word's own runs follow.
ASInt32 PDWordGetStyleStarts(PDWord w, ASUns16* starts, ASInt32 count) {
  if (!w || !starts || count < 1) return 0;
  ASInt32 n = 0;
  starts[n++] = 0;
  for (PDWordStyleRunRec* s = w->styleRuns; s && n < count; s = s->next)
    starts[n++] = static_cast<ASUns16>(s->charIndex);
  return n;
}

namespace {
const WXEStyleKey* Entry(PDWordStyleRunRec* style) {
  return style && style->finder ? WXEStyleEntry(style->finder, style->styleIndex) : nullptr;
}
}  // namespace

PDFontRec* PDStyleGetFont(PDWordStyleRunRec* style) {
  const WXEStyleKey* key = Entry(style);
  if (!key || !style->finder->doc) return nullptr;
  PDFont font = nullptr;
  // An error while fetching the font is swallowed, and the caller gets null.
  ASCatchToCode([&] {
    font = DocResourcesRecGetFont(PDDocGetResourcesRec(style->finder->doc), key->fontIndex);
  });
  return font;
}

ASFixed PDStyleGetTextScale(PDWordStyleRunRec* style) {
  const WXEStyleKey* key = Entry(style);
  return key ? key->textScale : 0;
}

const void* PDStyleGetColor(PDWordStyleRunRec* style, PDStyleColorRec* colour) {
  const WXEStyleKey* key = Entry(style);
  if (!key) return nullptr;
  if (colour) {
    colour->kind = key->colourKind;
    for (int i = 0; i < 4; ++i) colour->components[i] = key->colour[i];
  }
  // The result only tells by being non-null that a style was found; the colour itself is in the
  // caller's record.
  return key;
}

namespace {
template <class Test>
ASBool AnyFont(PDPage page, Test test) {
  struct Search {
    Test test;
    ASBool found = false;
  } search{test};
  PDPageEnumFonts(
      page,
      [](PDFont font, ASInt32, void* data) -> ASBool {
        auto* s = static_cast<Search*>(data);
        if (s->test(font)) s->found = true;
        return !s->found;
      },
      &search, 0);
  return search.found;
}
}  // namespace

ASBool PDPageHasType0Font(PDPage page) {
  return AnyFont(page, [](PDFont f) { return PDFontGetSubtype(f) == ASAtomFromString("Type0"); });
}

ASBool PDPageHasEmptyType3Font(PDPage page) {
  return AnyFont(page, [](PDFont f) { return PDFontHasEmptyBBox(f) != 0; });
}
