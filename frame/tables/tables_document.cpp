// The document model's operations at the selectors their interfaces fix. The page content setters
// and the page transition accessors have no fixed selectors: the frame puts them in free places
// beside the page operations (159-162) and in a free block (207, 209-220).
#include "document/pd_doc.h"
#include "document/pd_doc_create.h"
#include "document/pd_doc_save.h"
#include "document/pd_page_setters.h"
#include "document/pd_page_transition.h"
#include "document/pd_perm.h"
#include "document/pd_security.h"
#include "document/pd_services.h"
#include "frame/tables/frame_tables_private.h"

namespace {

constexpr auto At = [](ASUns32 selector, auto* fn) { return FrameEntryOf(selector, fn); };

const FrameEntry kDocumentPDModel[] = {
    // Record and lifetime.
    At(71, &PDDocClose),
    At(72, &PDDocAcquire),
    At(73, &PDDocClose),
    At(74, &PDDocGetFlags),
    At(75, &PDDocSetFlags),
    At(78, &PDDocGetCosDoc),
    At(80, &PDDocGetID),
    At(81, &PDDocGetVersion),
    At(263, &PDDocClearFlags),
    At(310, &PDDocFromCosDoc),
    // Open.
    At(66, &PDDocOpenEx),
    At(265, &PDDocOpenFromASFileEx),
    At(291, &PDDocOpen),
    At(292, &PDDocOpenFromASFile),
    At(340, &PDDocOpenWithParams),
    // Security handlers, security data and crypt filters.
    At(108, &PDDocGetPermissions),
    At(109, &PDDocNewSecurityData),
    At(112, &PDDocGetNewSecurityHandlerName),
    At(113, &PDDocGetNewSecurityInfo),
    At(115, &PDRegisterSecurityHandler),
    At(293, &PDRegisterSecurityHandlerEx),
    At(294, &PDDocGetNewSecurityFlags),
    At(498, &PDDocSetCryptFilterMethod),
    At(499, &PDDocSetCryptFilterKey),
    At(500, &PDDocSetCryptFilterNames),
    At(501, &PDDocAskCryptFilter),
    At(511, &PDDocSetNewSecurityHandler),
    At(532, &PDDocGetSecurityHandlerName),
    // Read-ahead, page count and page tree. The embedded-file read-ahead's selector, 510, is the
    // annotation clipboard's, which holds it.
    At(83, &PDDocGetNumPages),
    At(290, &PDDocReadAhead),
    At(341, &PDDocReadAheadPages),
    At(369, &PDDocGetPageObjByNum),
    // Save and creation.
    At(69, &PDDocCreate),
    At(360, &PDDocCopyToFile),
    // Page content setters.
    At(159, &PDPageAddCosResource),
    At(160, &PDPageRemoveCosResource),
    At(161, &PDPageSetCosContents),
    At(162, &PDPageRemoveCosContents),
    // Page transitions and display duration.
    At(207, &PDTransIsValid),
    At(209, &PDTransFromCosObj),
    At(210, &PDTransGetCosObj),
    At(211, &PDTransEqual),
    At(212, &PDTransNewFromCosDoc),
    At(213, &PDTransNew),
    At(214, &PDTransGetSubtype),
    At(215, &PDTransGetDuration),
    At(216, &PDPageHasTransition),
    At(217, &PDPageGetTransition),
    At(218, &PDPageSetTransition),
    At(219, &PDPageGetDuration),
    At(220, &PDPageSetDuration),
};

const FrameEntry kDocumentCoreTool[] = {
    At(131, &PDSecurityHandlerCanEncrypt), At(224, &PDDocSaveUnchecked),
    At(296, &PDDocOpenFromASFile),         At(321, &PDDocSetRightsCoexistFlag),
    At(322, &PDDocGetRightsCoexistFlag),   At(333, &PDDocSetClientFlags),
    At(334, &PDDocGetClientFlags),         At(335, &PDDocClearClientFlags),
    At(340, &PDDocOpenKeepRights),         At(342, &PDDocCopySecurity),
};

}  // namespace

ASFuncTableProc FrameDocumentPDModelEntry(ASUns32 selector) {
  return FrameEntryFind(kDocumentPDModel, selector);
}
ASFuncTableProc FrameDocumentCoreToolEntry(ASUns32 selector) {
  return FrameEntryFind(kDocumentCoreTool, selector);
}
