// The text editing and evaluation operations at their selectors of the "ASExtra" table.
#include "support/core/as_functable.h"
#include "support/texteval/as_texteval.h"

// Maps a selector number to the address of the text operation served there, cast to the table's
// one generic procedure type. A caller must cast back to the operation's real signature, and test
// for the null that unlisted selectors give.
ASFuncTableProc ASTextEvalExtraEntry(ASUns32 selector) {
  switch (selector) {
    case 34:
      return ASFuncTableProcOf(&ASTextCat);
    case 35:
      return reinterpret_cast<ASFuncTableProc>(&ASTextCatMany);
    case 39:
      return ASFuncTableProcOf(&ASTextReplace);
    case 40:
      return ASFuncTableProcOf(&ASTextReplaceASCII);
    case 91:
      return ASFuncTableProcOf(&ASTextNormalizeEndOfLine);
    case 95:
      return ASFuncTableProcOf(&ASTextReplaceChars);
    case 131:
      return ASFuncTableProcOf(&ASTextEval);
    case 141:
      return ASFuncTableProcOf(&ASTextTransform);
    default:
      return nullptr;
  }
}
