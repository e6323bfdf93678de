// The optional-content operations at their selectors of the "PDModel" table, for the library frame
// that builds it. The block is 401-488 and 518-523 (400 is the action layer's). It holds more
// operations than fit, so shorthands of another entry (the same call with fixed arguments or a
// list of one), the drawing code's visibility-cache plumbing and the library's internal walks have
// no selector of their own.
#include "optional-content/pd_oc_enumerator.h"
#include "optional-content/pd_oc_groups.h"

namespace {

struct Entry {
  ASUns32 selector;
  ASFuncTableProc proc;
};

template <class Fn>
Entry E(ASUns32 selector, Fn* fn) {
  return {selector, ASFuncTableProcOf(fn)};
}

// One entry takes a group or an OC entry: both records start with the same polymorphic base.
CosObjContainer* AnyRecord(LarkStdBase* record) {
  auto* container = dynamic_cast<CosObjContainer*>(record);
  if (!container) ASRaise(kASErrBadParm);
  return container;
}
CosObj AnyRecordGetCosObj(LarkStdBase* record) { return AnyRecord(record)->obj; }
_t_PDDoc* AnyRecordGetDoc(LarkStdBase* record) {
  AnyRecord(record);
  if (auto* ocg = dynamic_cast<PDOCG>(record)) return PDOCGetDoc(ocg);
  return PDOCGetDoc(dynamic_cast<PDOCMD>(record));
}

// Contexts 401-428, visibility tests 429-435, automatic state 436-438, groups 439-458, OC entries
// and annotations' OC entries 459-467, configurations 468-487, document queries 488 and 518-521.
const Entry kEntries[] = {
    E(401, &PDOCContextNew),
    E(402, &PDDocNewOCContextShowAll),
    E(403, &PDOCContextInit),
    E(404, &PDOCContextAddRef),
    E(405, &PDOCContextRelease),
    E(406, &PDDocGetOCContext),
    E(407, &PDOCContextGetDoc),
    E(408, &PDOCContextGetOCGStates),
    E(409, &PDOCContextSetOCGStates),
    E(410, &PDOCContextSetDrawMode),
    E(411, &PDOCContextGetDrawMode),
    E(412, &PDOCContextSetDrawNonOC),
    E(413, &PDOCContextGetDrawNonOC),
    E(414, &PDOCContextSetIntents),
    E(415, &PDOCContextGetIntents),
    E(416, &PDOCContextSetOCGViewOverride),
    E(417, &PDOCContextGetOCGViewOverride),
    E(418, &PDOCContextClearViewOverrides),
    E(419, &PDOCContextTestFlags),
    E(420, &PDOCContextSetFlags),
    E(421, &PDOCContextGetChangeCount),
    E(422, &PDOCContextChangeCountChanged),
    E(423, &PDOCContextGetSerial),
    E(424, &PDOCContextPushOCMD),
    E(425, &PDOCContextPopOCMD),
    E(426, &PDOCContextResetOCStack),
    E(427, &PDOCContextGetOCDepth),
    E(428, &PDOCContextIsDrawing),
    E(429, &PDOCDictGetOCMD),
    E(430, &PDOCMDIsCurrentlyVisible),
    E(431, &PDOCMDsAreCurrentlyVisible),
    E(432, &PDAnnotIsOCVisible),
    E(433, &PDOCContextXObjectIsVisible),
    E(434, &PDOCMDMayBeHidden),
    E(435, &PDDocOCHasUnlockedOrder),
    E(436, &PDOCContextFindAutoStateChanges),
    E(437, &PDOCContextApplyAutoState),
    E(438, &PDOCContextNewWithAutoState),
    E(439, &PDOCGCreate),
    E(440, &PDOCGFromCosObjCreate),
    E(441, &PDOCGFind),
    E(442, &PDOCGDestroy),
    E(443, &AnyRecordGetCosObj),
    E(444, &AnyRecordGetDoc),
    E(445, &PDOCGSetName),
    E(446, &PDOCGGetName),
    E(447, &PDOCGSetIntent),
    E(448, &PDOCGGetIntent),
    E(449, &PDOCGHasUsage),
    E(450, &PDOCGGetUsageEntry),
    E(451, &PDOCGSetUsageEntry),
    E(452, &PDOCGSetInitState),
    E(453, &PDOCGGetInitState),
    E(454, &PDOCGClearInitState),
    E(455, &PDOCGIsLocked),
    E(456, &PDOCGSetLocked),
    E(457, &PDOCGIntentMatchesContext),
    E(458, &PDOCGIntentMatchesConfig),
    E(459, &PDOCMDCreateEx),
    E(460, &PDOCMDFindOrCreateEx),
    E(461, &PDOCMDFromCosObj),
    E(462, &PDOCMDGetOCGs),
    E(463, &PDOCMDGetPolicy),
    E(464, &PDOCMDGetVEObj),
    E(465, &PDAnnotSetOC),
    E(466, &PDAnnotGetOC),
    E(467, &PDAnnotRemoveOC),
    E(468, &PDOCConfigCreate),
    E(469, &PDOCConfigDestroy),
    E(470, &PDDocGetOCConfig),
    E(471, &PDOCConfigGetDoc),
    E(472, &PDOCConfigGetCosObj),
    E(473, &PDOCConfigSetName),
    E(474, &PDOCConfigGetName),
    E(475, &PDOCConfigSetCreator),
    E(476, &PDOCConfigGetCreator),
    E(477, &PDOCConfigSetIntent),
    E(478, &PDOCConfigGetIntent),
    E(479, &PDOCConfigSetOrder),
    E(480, &PDOCConfigGetOrder),
    E(481, &PDOCConfigSetInitStates),
    E(482, &PDOCConfigGetInitStates),
    E(483, &PDOCConfigSetLockedOCGs),
    E(484, &PDOCConfigGetLockedOCGs),
    E(485, &PDOCConfigMakeRadioButtonGroup),
    E(486, &PDOCConfigGetOCGRadioButtonGroup),
    E(487, &PDOCConfigGetRadioButtonGroups),
    E(488, &PDDocHasOC),
    E(518, &PDDocGetNumOCGs),
    E(519, &PDDocGetOCGs),
    E(520, &PDDocEnumOCConfigs),
    E(521, &PDPageEnumOCGs),
    // 522 and 523: flattening a page and a document under a context, not built yet.
};

}  // namespace

ASFuncTableProc PDOCPDModelEntry(ASUns32 selector) {
  for (const Entry& entry : kEntries)
    if (entry.selector == selector) return entry.proc;
  return nullptr;
}
