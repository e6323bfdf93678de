// The text and encoding operations at their selectors of the "ASExtra" and
// "CoreTool" tables, for the library frame that builds those tables.
#include "support/core/as_functable.h"
#include "support/text/as_text.h"

// Deduces the function's type, so entries with different signatures can all be returned as the one
// ASFuncTableProc type.
template <class Fn>
static ASFuncTableProc P(Fn* fn) {
  return ASFuncTableProcOf(fn);
}

// Selectors are fixed positions that callers look up by number. The returned type no longer shows
// the signature, so moving a function to another number would make callers call it with the wrong
// arguments, and the compiler would not notice.
ASFuncTableProc ASTextExtraEntry(ASUns32 selector) {
  switch (selector) {
    case 1:
      return P(&ASScriptToWinCharSet);
    case 2:
      return P(&ASWinCharSetToScript);
    case 3:
      return P(&ASTextNew);
    case 4:
      return P(&ASTextFromUnicode);
    case 5:
      return P(&ASTextFromSizedUnicode);
    case 6:
      return P(&ASTextFromEncoded);
    case 7:
      return P(&ASTextFromSizedEncoded);
    case 8:
      return P(&ASTextFromScriptText);
    case 9:
      return P(&ASTextFromSizedScriptText);
    case 10:
      return P(&ASTextFromPDFTextStr);
    case 11:
      return P(&ASTextFromPDFText);
    case 12:
      return P(&ASTextDestroy);
    case 13:
      return P(&ASTextSetUnicode);
    case 14:
      return P(&ASTextSetSizedUnicode);
    case 15:
      return P(&ASTextSetEncoded);
    case 16:
      return P(&ASTextSetSizedEncoded);
    case 17:
      return P(&ASTextSetScriptText);
    case 18:
      return P(&ASTextSetSizedScriptText);
    case 19:
      return P(&ASTextSetPDFTextStr);
    case 20:
      return P(&ASTextSetPDFText);
    case 21:
      return P(&ASTextGetUnicode);
    case 22:
      return P(&ASTextGetUnicodeCopy);
    case 23:
      return P(&ASTextGetEncoded);
    case 24:
      return P(&ASTextGetEncodedCopy);
    case 25:
      return P(&ASTextGetScriptText);
    case 26:
      return P(&ASTextGetScriptTextCopy);
    case 27:
      return P(&ASTextGetPDFTextCopy);
    case 28:
      return P(&ASTextGetBestEncoding);
    case 29:
      return P(&ASTextGetBestScript);
    case 30:
      return P(&ASTextGetCountry);
    case 31:
      return P(&ASTextSetCountry);
    case 32:
      return P(&ASTextGetLanguage);
    case 33:
      return P(&ASTextSetLanguage);
    // The numbering has gaps: 34 and 35, for example, have no case and give null through the
    // default.
    case 36:
      return P(&ASTextCopy);
    case 37:
      return P(&ASTextDup);
    case 38:
      return P(&ASTextCompare);
    case 90:
      return P(&ASTextIsEmpty);
    case 92:
      return P(&ASTextFromInt32);
    case 93:
      return P(&ASTextFromUns32);
    case 94:
      return P(&ASTextMakeEmpty);
    case 138:
      return P(&ASIsValidUTF8);
    case 139:
      return P(&ASTextCompareOrdinal);
    case 147:
      return P(&ASTextSecureMakeEmpty);
    default:
      return nullptr;
  }
}

// Numbers are separate from those of ASTextExtraEntry: selector 3 is ASHostEncodingToUCS2 here and
// ASTextNew there. ASScriptToWinCharSet is in both tables, at 45 here and at 1 there.
ASFuncTableProc ASTextCoreToolEntry(ASUns32 selector) {
  switch (selector) {
    // This converter writes big-endian units and the next one reads them, whatever the host's byte
    // order. The text objects therefore swap around their own calls to both.
    case 3:
      return P(&ASHostEncodingToUCS2);
    case 4:
      return P(&ASUCS2ToHostEncoding);
    case 9:
      return P(&ASUCS2StrStrBE);
    case 10:
      return P(&ASUCS2ToUpperBE);
    case 11:
      return P(&ASUCS2StrUpperBE);
    case 12:
      return P(&ASUCSFallbackBE);
    case 45:
      return P(&ASScriptToWinCharSet);
    case 59:
      return P(&ASUCS2BestCharSet);
    case 84:
      return P(&ASCharSetIsUsable);
    case 107:
      return P(&ASCharSetToCodePage);
    // Null tells the table builder that this file has no function for the selector.
    default:
      return nullptr;
  }
}
