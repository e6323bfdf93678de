// The content enumeration, element accessor, content-item query and content-stream drawing
// entries sit at their selectors of "PDModel" and "CoreTool"; the page walks of the first
// "PDModel" behind the export permission.
#include <gtest/gtest.h>

#include "frame/tables/frame_tables.h"
#include "images/model/pd_content_item.h"
#include "imaging/enum/pd_content_draw.h"
#include "imaging/enum/pd_content_element.h"
#include "imaging/enum/pd_content_enum.h"

namespace {

template <class Fn>
ASFuncTableProc P(Fn* fn) {
  return reinterpret_cast<ASFuncTableProc>(fn);
}

// Asks FrameTableEntry directly, so no server or built table is needed. The last argument picks
// the edition: true for the second, false for the first.
TEST(ContentEnumEntries, EachEntryAtItsSelectorInBothEditions) {
  struct Case {
    FrameTable table;
    ASUns32 selector;
    ASFuncTableProc proc;
  };
  const FrameTable M = FrameTable::kPDModel;
  // PDPageEnumContentElements is listed twice, at 96 of CoreTool and at 164 of PDModel, because
  // the two places are treated differently: only the PDModel one is checked.
  const Case cases[] = {
      {FrameTable::kCoreTool, 96, P(&PDPageEnumContentElements)},
      {M, 163, P(&PDPageEnumContentResources)},
      {M, 164, P(&PDPageEnumContentElements)},
      {M, 165, P(&PDContentItemGetBBox)},
      {M, 166, P(&PDContentElementGetMatrix)},
      {M, 167, P(&PDContentElementGetGState)},
      {M, 168, P(&PDContentElementEnumText)},
      {M, 169, P(&PDContentElementGetTextState)},
      {M, 170, P(&PDContentElementEnumPath)},
      {M, 171, P(&PDContentItemGetPathPaint)},
      {M, 172, P(&PDContentElementGetImageAttrs)},
      {M, 173, P(&PDContentElementGetImageData)},
      {M, 174, P(&PDContentElementGetImageLookup)},
      {M, 175, P(&PDContentItemGetXObjectSubtype)},
      {M, 177, P(&PDContentItemGetXObjectLength)},
      {M, 178, P(&PDXObjectReadData)},
      {M, 179, P(&PDXObjectEnumFilters)},
      {M, 180, P(&PDXObjectGetImageAttrs)},
      {M, 181, P(&PDXObjectGetImageLookup)},
      {M, 182, P(&PDFormGetFormType)},
      {M, 183, P(&PDFormGetBBox)},
      {M, 184, P(&PDFormGetMatrix)},
      {M, 185, P(&PDFormGetXUID)},
      {M, 186, P(&PDFormEnumResources)},
      {M, 187, P(&PDFormEnumContentElements)},
      {M, 188, P(&PDType3FontEnumGlyphProcs)},
      {M, 189, P(&PDGlyphProcEnumContentElements)},
      {M, 190, P(&PDGlyphProcGetCosObj)},
      {M, 264, P(&PDDrawContentStream)},
      {M, 490, P(&PDDrawContentStreamEx)},
      {M, 491, P(&PDFormEnumContentElementsEx)},
      {M, 492, P(&PDGlyphProcEnumContentElementsEx)},
  };
  for (const Case& c : cases) {
    // The page walks of the first edition ask for the export permission first.
    const bool checked = FrameIsPermCheckedSelector(c.table, c.selector);
    // The expected value is spelled out here rather than taken from the table code, so a selector
    // that gains or loses its check by mistake fails. 163 and 164 of PDModel must answer true; 96
    // of CoreTool and 165 of PDModel must answer false.
    EXPECT_EQ(checked, c.table == M && (c.selector == 163 || c.selector == 164)) << c.selector;
    // The second edition holds the bare operation even at the checked selectors.
    EXPECT_EQ(FrameTableEntry(c.table, c.selector, true), c.proc) << c.selector;
    // At a checked selector the first edition only has to hold some entry, as the checking
    // function is not named here. At the others both editions must hold the very same function.
    if (checked)
      EXPECT_NE(FrameTableEntry(c.table, c.selector, false), nullptr) << c.selector;
    else
      EXPECT_EQ(FrameTableEntry(c.table, c.selector, false), c.proc) << c.selector;
  }
}

}  // namespace
