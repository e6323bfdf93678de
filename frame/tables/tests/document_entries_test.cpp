// The document model's operations at the selectors their interfaces fix, and the page drawing and
// structure placement entries at theirs, in both editions of the tables: the plain edition holds
// the operation, the checked one its permission entry.
#include <gtest/gtest.h>

#include "document/pd_catalog.h"
#include "document/pd_doc.h"
#include "document/pd_doc_create.h"
#include "document/pd_doc_save.h"
#include "document/pd_metadata.h"
#include "document/pd_name_tree.h"
#include "document/pd_page_setters.h"
#include "document/pd_page_transition.h"
#include "document/pd_perm.h"
#include "document/pd_security.h"
#include "document/pd_services.h"
#include "document/pd_thumb.h"
#include "editing/pde_oc_content.h"
#include "fonts/model/pd_doc_walk_fonts.h"
#include "frame/tables/frame_tables.h"
#include "imaging/draw/pd_page_draw_ports.h"
#include "imaging/ip_struct_placement.h"

namespace {

struct Case {
  FrameTable table;
  ASUns32 selector;
  ASFuncTableProc proc;
};

// The function's type is erased here, so a case proves which function sits at a selector but not
// that its signature fits the callers.
template <class Fn>
Case Model(ASUns32 selector, Fn* fn) {
  return {FrameTable::kPDModel, selector, ASFuncTableProcOf(fn)};
}
// Kept apart from Model because a selector means something only together with its table: 340 is
// PDDocOpenWithParams in PDModel and PDDocOpenKeepRights in CoreTool.
template <class Fn>
Case Tool(ASUns32 selector, Fn* fn) {
  return {FrameTable::kCoreTool, selector, ASFuncTableProcOf(fn)};
}

// Works on FrameTableEntry, before any table is built, and takes one of two paths for each case.
// An unchecked selector must give the same function in both editions; a checked one must give the
// operation in the second edition and something else in the first.
TEST(DocumentEntries, EachOperationSitsAtItsSelector) {
  // An operation may stand at more than one place: PDDocClose is at both 71 and 73 of PDModel, and
  // PDDocOpenFromASFile is at 292 of PDModel and 296 of CoreTool. Such pairs are intended and must
  // not be merged, since clients call by number.
  const Case cases[] = {
      // Record and lifetime.
      Model(71, &PDDocClose),
      Model(72, &PDDocAcquire),
      Model(73, &PDDocClose),
      Model(74, &PDDocGetFlags),
      Model(75, &PDDocSetFlags),
      Model(78, &PDDocGetCosDoc),
      Model(80, &PDDocGetID),
      Model(81, &PDDocGetVersion),
      Model(263, &PDDocClearFlags),
      Model(310, &PDDocFromCosDoc),
      Tool(321, &PDDocSetRightsCoexistFlag),
      Tool(322, &PDDocGetRightsCoexistFlag),
      Tool(333, &PDDocSetClientFlags),
      Tool(334, &PDDocGetClientFlags),
      Tool(335, &PDDocClearClientFlags),
      // Open.
      Model(66, &PDDocOpenEx),
      Model(265, &PDDocOpenFromASFileEx),
      Model(291, &PDDocOpen),
      Model(292, &PDDocOpenFromASFile),
      Model(340, &PDDocOpenWithParams),
      Tool(296, &PDDocOpenFromASFile),
      Tool(340, &PDDocOpenKeepRights),
      // Security handlers and data.
      Model(108, &PDDocGetPermissions),
      Model(109, &PDDocNewSecurityData),
      Model(110, &PDDocSetNewSecurityData),
      Model(111, &PDDocSetNewSecurityHandlerNoAuth),
      Model(112, &PDDocGetNewSecurityHandlerName),
      Model(113, &PDDocGetNewSecurityInfo),
      Model(115, &PDRegisterSecurityHandler),
      Model(293, &PDRegisterSecurityHandlerEx),
      Model(294, &PDDocGetNewSecurityFlags),
      Model(498, &PDDocSetCryptFilterMethod),
      Model(499, &PDDocSetCryptFilterKey),
      Model(500, &PDDocSetCryptFilterNames),
      Model(501, &PDDocAskCryptFilter),
      Model(511, &PDDocSetNewSecurityHandler),
      Model(532, &PDDocGetSecurityHandlerName),
      Tool(131, &PDSecurityHandlerCanEncrypt),
      Tool(342, &PDDocCopySecurity),
      // Permission requests and usage rights.
      Model(361, &PDDocPermRequest),
      Model(526, &PDDocPermRequestWithoutRights),
      Tool(253, &PDDocGetUsageRightsVersion),
      Tool(270, &PDDocHasUsageRights),
      Tool(294, &PDUsageRightsHandlerCall),
      Tool(295, &PDDocRemoveUsageRights),
      Tool(297, &PDDocGetUsageRights),
      Tool(307, &PDUsageRightsApply),
      Tool(308, &PDDocIsUR3Signed),
      Tool(331, &PDDocHasDocMDP),
      // Catalog settings and Info.
      Model(67, &PDDocGetOpenAction),
      Model(68, &PDDocSetOpenAction),
      Model(76, &PDDocGetPageMode),
      Model(77, &PDDocSetPageMode),
      Model(96, &PDDocEnumFonts),
      Model(104, &PDDocGetInfo),
      Model(295, &PDDocIsFullScreen),
      Model(296, &PDDocSetFullScreen),
      Model(366, &PDDocRemoveOpenAction),
      Model(530, &PDDocSetPageLayout),
      Model(531, &PDDocGetPageLayout),
      Tool(20, &PDDocSetViewRotation),
      Tool(21, &PDDocGetViewRotation),
      Tool(101, &PDDocIsMarked),
      // Read-ahead, page count and the page tree.
      Model(83, &PDDocGetNumPages),
      Model(290, &PDDocReadAhead),
      Model(341, &PDDocReadAheadPages),
      Model(369, &PDDocGetPageObjByNum),
      // Save, creation, thumbnails.
      Model(360, &PDDocCopyToFile),
      Tool(224, &PDDocSaveUnchecked),
      Model(69, &PDDocCreate),
      Model(85, &PDDocCreatePage),
      Model(533, &PDThumbGetImageInfo),
      Model(534, &PDThumbGetIndexedLookup),
      // Info, name trees, page content setters, page transitions.
      Model(105, &PDDocSetInfo),
      Model(322, &PDNameTreePut),
      Model(324, &PDNameTreeRemove),
      Model(159, &PDPageAddCosResource),
      Model(160, &PDPageRemoveCosResource),
      Model(161, &PDPageSetCosContents),
      Model(162, &PDPageRemoveCosContents),
      Model(207, &PDTransIsValid),
      Model(209, &PDTransFromCosObj),
      Model(210, &PDTransGetCosObj),
      Model(211, &PDTransEqual),
      Model(212, &PDTransNewFromCosDoc),
      Model(213, &PDTransNew),
      Model(214, &PDTransGetSubtype),
      Model(215, &PDTransGetDuration),
      Model(216, &PDPageHasTransition),
      Model(217, &PDPageGetTransition),
      Model(218, &PDPageSetTransition),
      Model(219, &PDPageGetDuration),
      Model(220, &PDPageSetDuration),
      // Flattening optional content, at the end of the optional-content block.
      Model(522, &PDPageFlattenOC),
      Model(523, &PDDocFlattenOC),
  };
  // The table name is streamed with the selector on failure, because the number alone does not
  // tell the two tables apart.
  for (const Case& c : cases) {
    const char* table = FrameTableLayoutOf(c.table).name;
    // Guards the comparisons below: FrameTableEntry can answer null for an operation that is not
    // built, and a null expectation would then match it and pass.
    ASSERT_NE(c.proc, nullptr);
    EXPECT_EQ(FrameTableEntry(c.table, c.selector, true), c.proc) << table << " " << c.selector;
    // The expected kind is not written in the cases but asked of the table code, so this test does
    // not notice a selector that wrongly loses its check. The list of differing selectors in
    // TablesTest covers that for the built tables.
    if (FrameIsPermCheckedSelector(c.table, c.selector)) {
      // The operation a checked entry guards must be the one in the second edition. For 85 of
      // PDModel both lookups have to give PDDocCreatePage.
      EXPECT_EQ(FramePermOperation(c.table, c.selector), c.proc) << table << " " << c.selector;
      // If the first edition held the bare operation here, calls through it would run without
      // asking for permission.
      EXPECT_NE(FrameTableEntry(c.table, c.selector, false), c.proc) << table << " " << c.selector;
    } else {
      EXPECT_EQ(FrameTableEntry(c.table, c.selector, false), c.proc) << table << " " << c.selector;
    }
  }
}

// These six are expected to be the same function in both editions, which means that no permission
// entry stands in front of them. Adding a check to one of them would have to change this test as
// well.
TEST(DocumentEntries, PageDrawingAndStructurePlacementInTheToolTable) {
  const Case cases[] = {
      Tool(149, &PDPageDrawToMemory),
      Tool(150, &PDPageDrawToWindow),
      Tool(151, &PDPageDrawToWindowWithFlags),
      Tool(152, &PDPageDrawToWindowWithParams),
      Tool(153, &PDPageFindNearestStructElement),
      Tool(154, &PDPageEnumAnnotStructPlacements),
  };
  // The selector is the only text on failure; the table is CoreTool for each case.
  for (const Case& c : cases)
    for (bool second : {false, true})
      EXPECT_EQ(FrameTableEntry(c.table, c.selector, second), c.proc) << c.selector;
}

}  // namespace
