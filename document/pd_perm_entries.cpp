// The permission, usage-rights and trust operations at their selectors of the "PDModel" and
// "CoreTool" tables, for the library frame that builds those tables.
#include <iterator>

#include "document/pd_perm.h"

namespace {

// The parameter is a typed function pointer, so each table line below stays checked against a real
// declaration until ASFuncTableProcOf reduces it to the common table type. Whoever calls through
// the table must use the original signature.
template <class Fn>
ASFuncTableProc P(Fn* fn) {
  return ASFuncTableProcOf(fn);
}

// This and the next three adapters fix the grant argument, so a table caller passes only the
// document and the bits or pair.
void PermBitsRevoke(PDDoc doc, ASUns32 bits) { PermBitsGrant(doc, bits, 0); }
void PermBitsGrantOn(PDDoc doc, ASUns32 bits) { PermBitsGrant(doc, bits, 1); }
// The result of PermCacheSet is passed on: 0, or the code of a pair that does not exist.
ASInt16 PermCacheGrant(PDDoc doc, ASInt32 type, ASInt32 op) {
  return PermCacheSet(doc, type, op, 1);
}
ASInt16 PermCacheRevoke(PDDoc doc, ASInt32 type, ASInt32 op) {
  return PermCacheSet(doc, type, op, 0);
}

}  // namespace

// A selector without a case answers null, which leaves the decision about that slot to the caller.
ASFuncTableProc PDPermPDModelEntry(ASUns32 selector) {
  switch (selector) {
    case 361:
      return P(&PDDocPermRequest);
    case 526:
      return P(&PDDocPermRequestWithoutRights);
    default:
      return nullptr;
  }
}

ASFuncTableProc PDPermCoreToolEntry(ASUns32 selector) {
  switch (selector) {
    case 253:
      return P(&PDDocGetUsageRightsVersion);
    case 270:
      return P(&PDDocHasUsageRights);
    case 294:
      return P(&PDUsageRightsHandlerCall);
    case 295:
      return P(&PDDocRemoveUsageRights);
    case 297:
      return P(&PDDocGetUsageRights);
    case 307:
      return P(&PDUsageRightsApply);
    case 308:
      return P(&PDDocIsUR3Signed);
    case 331:
      return P(&PDDocHasDocMDP);
    default:
      return nullptr;
  }
}

// Entries whose selectors the frame's table builders lay out: {procedure, 0, index}.
const PDPermTableTriple* PDPermTableTriples(ASInt32* count) {
  // Static storage keeps the returned pointer valid after the call. Each index equals the row's
  // position, so a new row belongs at the end. PermBitsRevoke stands at both 5 and 7, so a
  // procedure does not identify one row.
  static const PDPermTableTriple kTriples[] = {
      {P(&PDDocCheckPermOrRaise), 0, 0},
      {P(&PDDocCheckPermBitsOrRaise), 0, 1},
      {P(&PDDocGetPermBits), 0, 2},
      {P(&PermCacheGrant), 0, 3},
      {P(&PermCacheRevoke), 0, 4},
      {P(&PermBitsRevoke), 0, 5},
      {P(&PermBitsGrantOn), 0, 6},
      {P(&PermBitsRevoke), 0, 7},
      {P(&PDRegisterPermHandler), 0, 8},
      {P(&PDDocSecurityHandlerCall), 0, 9},
      {P(&PDDocAddPermEntryAndWrite), 0, 10},
      {P(&PDDocRemovePermEntryAndWrite), 0, 11},
      {P(&PDDocPermEntryDone), 0, 12},
      {P(&TrustRegisterHandler), 0, 13},
      {P(&TrustUnregisterHandler), 0, 14},
      {P(&TrustSetNotifyProc), 0, 15},
      {P(&TrustPolicyEnabled), 0, 16},
      {P(&TrustQuery), 0, 17},
      {P(&TrustAddTexts), 0, 18},
      {P(&TrustPromptCacheRemoveKind), 0, 19},
  };
  *count = static_cast<ASInt32>(std::size(kTriples));
  return kTriples;
}
