// The cabinet operations at their selectors of the "ASExtra" and "CoreTool" tables, for the
// library frame that builds those tables.
#include "support/cabinets/as_cabinet.h"
#include "support/core/as_functable.h"

namespace {

// Maps selector numbers to the cabinet functions of this module, for a caller that fills its
// function tables entry by entry. Each lookup is a plain switch without state, and P converts the
// typed function address to the common table entry type. The number is what table users depend on,
// so a function must keep its selector, and its signature must stay the one those users call it
// with.
template <class Fn>
ASFuncTableProc P(Fn* fn) {
  return ASFuncTableProcOf(fn);
}

}  // namespace

ASFuncTableProc ASCabExtraEntry(ASUns32 selector) {
  switch (selector) {
    case 41:
      return P(&ASCab_New);
    case 42:
      return P(&ASCab_FromEntryList);
    case 43:
      return P(&ASCab_Destroy);
    case 44:
      return P(&ASCabNumEntries);
    case 45:
      return P(&ASCab_KeyExists);
    case 46:
      return P(&ASCab_GetType);
    // Two selectors lead to the same enumeration function, so both must be kept in step.
    case 47:
    case 140:
      return P(&ASCab_Enum);
    case 48:
      return P(&ASCab_RemoveKey);
    case 49:
      return P(&ASCab_GetBool);
    case 50:
      return P(&ASCab_PutBool);
    case 51:
      return P(&ASCab_GetInt);
    case 52:
      return P(&ASCab_PutInt);
    case 53:
      return P(&ASCab_GetAtom);
    case 54:
      return P(&ASCab_PutAtom);
    case 55:
      return P(&ASCab_GetDouble);
    case 56:
      return P(&ASCab_PutDouble);
    case 57:
      return P(&ASCab_GetPointer);
    case 58:
      return P(&ASCab_DetachPointer);
    case 59:
      return P(&ASCab_PutPointer);
    case 60:
      return P(&ASCab_GetPointerDestroyProc);
    case 61:
      return P(&ASCab_GetPointerType);
    case 62:
      return P(&ASCab_PutCab);
    case 63:
      return P(&ASCab_GetCab);
    case 64:
      return P(&ASCab_DetachCab);
    case 65:
      return P(&ASCab_GetString);
    case 66:
      return P(&ASCab_GetStringCopy);
    case 67:
      return P(&ASCab_DetachString);
    case 68:
      return P(&ASCab_PutString);
    case 69:
      return P(&ASCab_GetText);
    case 70:
      return P(&ASCab_DetachText);
    case 71:
      return P(&ASCab_PutText);
    case 72:
      return P(&ASCab_GetBinary);
    case 73:
      return P(&ASCab_GetBinaryCopy);
    case 74:
      return P(&ASCab_DetachBinary);
    case 75:
      return P(&ASCab_PutBinary);
    case 76:
      return P(&ASCab_PutNull);
    case 77:
      return P(&ASCab_MakeEmpty);
    case 78:
      return P(&ASCab_DestroyEmpties);
    case 79:
      return P(&ASCab_Copy);
    case 80:
      return P(&ASCab_Dup);
    case 81:
      return P(&ASCab_ValueEqual);
    case 82:
      return P(&ASCab_Equal);
    case 83:
      return P(&ASCab_CombineByKeys);
    case 84:
      return P(&ASCab_PutPathName);
    case 85:
      return P(&ASCab_GetPathName);
    case 86:
      return P(&ASCab_DetachPathName);
    case 87:
      return P(&ASCab_WriteText);
    case 88:
      return P(&ASCab_ReadText);
    case 89:
      return P(&ASCab_RenameKey);
    // The unsigned pair sits apart from the other getters and puts; 90 to 95 between them are not
    // provided here and give null.
    case 96:
      return P(&ASCab_GetUns);
    case 97:
      return P(&ASCab_PutUns);
    case 132:
      return P(&ASFileSysGetItemPropsAsCab);
    case 133:
      return P(&ASFileSysItemPropsFromCab);
    case 134:
      return P(&ASFileSysItemPropsToCab);
    case 135:
      return P(&ASFileSysCanPerformItemOp);
    case 136:
      return P(&ASFileSysPerformItemOp);
    // The 64-bit accessors follow the same get and put pairing, from 143 to 146.
    case 143:
      return P(&ASCab_GetInt64);
    case 144:
      return P(&ASCab_PutInt64);
    case 145:
      return P(&ASCab_GetUns64);
    case 146:
      return P(&ASCab_PutUns64);
    // Null tells the caller that this module has nothing for the selector, so a gap in the numbers
    // is not an error.
    default:
      return nullptr;
  }
}

// Selector 19 is the one entry for this table. The function behind it stores the negation of its
// argument, so callers pass the opposite of the flag they want.
ASFuncTableProc ASCabCoreToolEntry(ASUns32 selector) {
  return selector == 19 ? P(&ASCabSetThreadFlag) : nullptr;
}
