// The page model's operations at their selectors of the "PDModel" and "CoreTool" tables, for the
// library frame that builds those tables.
#include "document/pd_utils.h"

namespace {

// Deduces the function type from its argument, so every case below can name a procedure of a
// different signature without a cast. An overloaded name cannot be deduced this way and would need
// a cast first.
template <class Fn>
ASFuncTableProc P(Fn* fn) {
  return ASFuncTableProcOf(fn);
}

}  // namespace

// Only looks the selector up and changes no table itself; a selector that is not listed answers
// null, which leaves that slot to the caller.
ASFuncTableProc PDPageModelEntry(ASUns32 selector) {
  switch (selector) {
    case 84:
      return P(&PDDocAcquirePage);
    case 137:
      return P(&PDPageGetNumber);
    case 138:
      return P(&PDPageRelease);
    case 139:
      return P(&PDPageGetDoc);
    case 140:
      return P(&PDPageGetCosObj);
    case 141:
      return P(&PDPageNumFromCosObj);
    case 142:
      return P(&PDPageGetRotate);
    case 143:
      return P(&PDPageSetRotate);
    case 144:
      return P(&PDPageGetMediaBox);
    case 145:
      return P(&PDPageSetMediaBox);
    case 146:
      return P(&PDPageGetCropBox);
    case 147:
      return P(&PDPageSetCropBox);
    case 149:
      return P(&PDPageGetDefaultMatrix);
    case 150:
      return P(&PDPageGetFlippedMatrix);
    case 158:
      return P(&PDPageGetResources);
    case 176:
      return P(&PDPageGetCosObjRaw);
    case 362:
      return P(&PDPageGetBox);
    case 363:
      return P(&PDPageSetBox);
    // Both selectors share one procedure, so their slots are filled instead of answering null.
    case 502:
    case 503:
      return P(&PDUnsupported);
    case 517:
      return P(&PDPageAddRef);
    case 524:
      return P(&PDPageGetUserUnit);
    case 525:
      return P(&PDPageSetUserUnit);
    default:
      return nullptr;
  }
}

// Selectors count per table, so the two lookups must not be mixed: 87 answers a procedure here but
// null from PDPageModelEntry.
ASFuncTableProc PDPageCoreToolEntry(ASUns32 selector) {
  switch (selector) {
    case 87:
      return P(&PDPageGetBoxForUse);
    case 88:
      return P(&PDPageGetFlippedUseBoxMatrix);
    case 97:
      return P(&PDMergeFormXObjects);
    case 219:
      return P(&PDPageGetTabOrder);
    case 220:
      return P(&PDPageSetTabOrder);
    case 266:
      return P(&PDDocAcquirePageStrict);
    case 267:
      return P(&ASProcReturnTrue);
    default:
      return nullptr;
  }
}
