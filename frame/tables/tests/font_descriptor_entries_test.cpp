// The font descriptor operations sit at their "PDModel" selectors in both editions, unchecked.
#include <gtest/gtest.h>

#include "fonts/model/pd_font.h"
#include "frame/tables/frame_tables.h"

namespace {

TEST(FontDescriptorEntries, EachAtItsSelectorInBothEditions) {
  // The pointers go through ASFuncTableProcOf, so they can be compared with what the table code
  // returns.
  const struct {
    ASUns32 selector;
    ASFuncTableProc proc;
  } cases[] = {{133, ASFuncTableProcOf(&PDFontGetType3Matrix)},
               {134, ASFuncTableProcOf(&PDFontSetFDMetrics)},
               {135, ASFuncTableProcOf(&PDFontGetCosObj)}};
  for (const auto& c : cases) {
    // Asked separately, because equal entries alone would not show how the selector is classed.
    EXPECT_FALSE(FrameIsPermCheckedSelector(FrameTable::kPDModel, c.selector)) << c.selector;
    for (bool second : {false, true})
      EXPECT_EQ(FrameTableEntry(FrameTable::kPDModel, c.selector, second), c.proc) << c.selector;
  }
}

}  // namespace
