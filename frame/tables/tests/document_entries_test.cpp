// The document model's operations at the selectors their interfaces fix, and the page drawing and
// structure placement entries at theirs, in both editions of the tables: the plain edition holds
// the operation, the checked one its permission entry.
#include <gtest/gtest.h>

#include "document/pd_catalog.h"
#include "document/pd_doc.h"
#include "document/pd_doc_create.h"
#include "document/pd_doc_save.h"
#include "document/pd_name_tree.h"
#include "document/pd_metadata.h"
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

template <class Fn>
Case M(ASUns32 selector, Fn* fn) {
  return {FrameTable::kPDModel, selector, ASFuncTableProcOf(fn)};
}
template <class Fn>
Case T(ASUns32 selector, Fn* fn) {
  return {FrameTable::kCoreTool, selector, ASFuncTableProcOf(fn)};
}

TEST(DocumentEntries, EachOperationSitsAtItsSelector) {
  const Case cases[] = {
      // Record and lifetime.
      M(71, &PDDocClose), M(72, &PDDocAcquire), M(73, &PDDocClose), M(74, &PDDocGetFlags),
      M(75, &PDDocSetFlags), M(78, &PDDocGetCosDoc), M(80, &PDDocGetID), M(81, &PDDocGetVersion),
      M(263, &PDDocClearFlags), M(310, &PDDocFromCosDoc), T(321, &PDDocSetRightsCoexistFlag),
      T(322, &PDDocGetRightsCoexistFlag), T(333, &PDDocSetClientFlags),
      T(334, &PDDocGetClientFlags), T(335, &PDDocClearClientFlags),
      // Open.
      M(66, &PDDocOpenEx), M(265, &PDDocOpenFromASFileEx), M(291, &PDDocOpen),
      M(292, &PDDocOpenFromASFile), M(340, &PDDocOpenWithParams), T(296, &PDDocOpenFromASFile),
      T(340, &PDDocOpenKeepRights),
      // Security handlers and data.
      M(108, &PDDocGetPermissions), M(109, &PDDocNewSecurityData),
      M(110, &PDDocSetNewSecurityData), M(111, &PDDocSetNewSecurityHandlerNoAuth),
      M(112, &PDDocGetNewSecurityHandlerName), M(113, &PDDocGetNewSecurityInfo),
      M(115, &PDRegisterSecurityHandler), M(293, &PDRegisterSecurityHandlerEx),
      M(294, &PDDocGetNewSecurityFlags), M(498, &PDDocSetCryptFilterMethod),
      M(499, &PDDocSetCryptFilterKey), M(500, &PDDocSetCryptFilterNames),
      M(501, &PDDocAskCryptFilter), M(511, &PDDocSetNewSecurityHandler),
      M(532, &PDDocGetSecurityHandlerName), T(131, &PDSecurityHandlerCanEncrypt),
      T(342, &PDDocCopySecurity),
      // Permission requests and usage rights.
      M(361, &PDDocPermRequest), M(526, &PDDocPermRequestWithoutRights),
      T(253, &PDDocGetUsageRightsVersion), T(270, &PDDocHasUsageRights),
      T(294, &PDUsageRightsHandlerCall), T(295, &PDDocRemoveUsageRights),
      T(297, &PDDocGetUsageRights), T(307, &PDUsageRightsApply), T(308, &PDDocIsUR3Signed),
      T(331, &PDDocHasDocMDP),
      // Catalog settings and Info.
      M(67, &PDDocGetOpenAction), M(68, &PDDocSetOpenAction), M(76, &PDDocGetPageMode),
      M(77, &PDDocSetPageMode), M(96, &PDDocEnumFonts), M(104, &PDDocGetInfo),
      M(295, &PDDocIsFullScreen), M(296, &PDDocSetFullScreen), M(366, &PDDocRemoveOpenAction),
      M(530, &PDDocSetPageLayout), M(531, &PDDocGetPageLayout), T(20, &PDDocSetViewRotation),
      T(21, &PDDocGetViewRotation), T(101, &PDDocIsMarked),
      // Read-ahead, page count and the page tree.
      M(83, &PDDocGetNumPages), M(290, &PDDocReadAhead), M(341, &PDDocReadAheadPages),
      M(369, &PDDocGetPageObjByNum),
      // Save, creation, thumbnails.
      M(360, &PDDocCopyToFile), T(224, &PDDocSaveUnchecked), M(69, &PDDocCreate),
      M(85, &PDDocCreatePage), M(533, &PDThumbGetImageInfo), M(534, &PDThumbGetIndexedLookup),
      // Info, name trees, page content setters, page transitions.
      M(105, &PDDocSetInfo), M(322, &PDNameTreePut), M(324, &PDNameTreeRemove),
      M(159, &PDPageAddCosResource), M(160, &PDPageRemoveCosResource),
      M(161, &PDPageSetCosContents), M(162, &PDPageRemoveCosContents), M(207, &PDTransIsValid),
      M(209, &PDTransFromCosObj), M(210, &PDTransGetCosObj), M(211, &PDTransEqual),
      M(212, &PDTransNewFromCosDoc), M(213, &PDTransNew), M(214, &PDTransGetSubtype),
      M(215, &PDTransGetDuration), M(216, &PDPageHasTransition), M(217, &PDPageGetTransition),
      M(218, &PDPageSetTransition), M(219, &PDPageGetDuration), M(220, &PDPageSetDuration),
      // Flattening optional content, at the end of the optional-content block.
      M(522, &PDPageFlattenOC), M(523, &PDDocFlattenOC),
  };
  for (const Case& c : cases) {
    const char* table = FrameTableLayoutOf(c.table).name;
    ASSERT_NE(c.proc, nullptr);
    EXPECT_EQ(FrameTableEntry(c.table, c.selector, true), c.proc) << table << " " << c.selector;
    if (FrameIsPermCheckedSelector(c.table, c.selector)) {
      EXPECT_EQ(FramePermOperation(c.table, c.selector), c.proc) << table << " " << c.selector;
      EXPECT_NE(FrameTableEntry(c.table, c.selector, false), c.proc) << table << " " << c.selector;
    } else {
      EXPECT_EQ(FrameTableEntry(c.table, c.selector, false), c.proc) << table << " " << c.selector;
    }
  }
}

TEST(DocumentEntries, PageDrawingAndStructurePlacementInTheToolTable) {
  const Case cases[] = {
      T(149, &PDPageDrawToMemory),          T(150, &PDPageDrawToWindow),
      T(151, &PDPageDrawToWindowWithFlags), T(152, &PDPageDrawToWindowWithParams),
      T(153, &PDPageFindNearestStructElement), T(154, &PDPageEnumAnnotStructPlacements),
  };
  for (const Case& c : cases)
    for (bool second : {false, true})
      EXPECT_EQ(FrameTableEntry(c.table, c.selector, second), c.proc) << c.selector;
}

}  // namespace

