// Trailer dictionaries and the closing startxref lines of a saved file.
#include "cos/cos_private.h"
#include "cos/cos_write.h"
#include "support/streams/as_stm_formatter.h"

// Setting the flag after each key lets CosObjWriteValue put a separator before a value that starts
// with a number, as in "/Root 1 0 R". No offset callback is passed, so writing these values
// reports no object positions.
void CosWriteTrailerEntries(const ASIOStm& out, CosDoc doc, ASUns8 idAndInfo, ASUns8 encryptOnly,
                            ASUns16* flag) {
  if (!encryptOnly) {
    ASIOStmPutString(out, "/Root");
    *flag = 1;
    CosObjWriteValue(CosDocGetRoot(doc), out, nullptr, flag);
  }
  const CosObj encrypt = CosDocGetEncryptDict(doc);
  if (CosObjGetType(encrypt) == CosDict) {
    ASIOStmPutString(out, "/Encrypt");
    *flag = 1;
    CosObjWriteValue(encrypt, out, nullptr, flag);
  }
  // Encrypt has been written by now in either mode; Info and ID are for full trailers only.
  if (!idAndInfo || encryptOnly) return;
  const CosObj info = CosDocGetInfoDict(doc);
  if (CosObjGetType(info) == CosDict) {
    ASIOStmPutString(out, "/Info");
    *flag = 1;
    CosObjWriteValue(info, out, nullptr, flag);
  }
  if (!doc->id1.empty() || !doc->id2.empty()) {
    // The second identifier holds the ID array's first element.
    ASIOStmPutString(out, "/ID[");
    CosWriteHexBytes(out, doc->id2.data(), static_cast<ASUns32>(doc->id2.size()));
    CosWriteHexBytes(out, doc->id1.data(), static_cast<ASUns32>(doc->id1.size()));
    // The bracket ends the token before it, so what follows needs no separator.
    ASIOStmPutString(out, "]");
    *flag = 0;
  }
}

void CosWriteTrailer(const ASIOStm& out, CosDoc doc, ASUns8 withSize, ASUns8 mode,
                     ASInt64 prevOffset) {
  ASUns16 flag = 0;
  ASIOStmPutString(out, "trailer\n<<");
  if (withSize) {
    ASIOStmPrintf(out, "/Size %d", static_cast<ASInt32>(doc->indirectCount));
    flag = 1;
  }
  CosWriteTrailerEntries(out, doc, 1, mode == kCosTrailerEncryptOnly ? 1 : 0, &flag);
  // Prev depends on withSize as well as on mode: without Size neither form of it is written.
  if (withSize) {
    if (mode == kCosTrailerPrev)
      ASIOStmPrintf(out, "/Prev %U ", static_cast<ASUns64>(prevOffset));
    else if (mode == kCosTrailerPrevBlank)
      ASIOStmPutString(out, "/Prev           ");
  }
  ASIOStmPutString(out, ">>\n");
}

void CosWriteStartXref(const ASIOStm& out, ASInt64 offset) {
  // Four percent signs in the format come out as the two of "%%EOF".
  ASIOStmPrintf(out, "startxref\n%U\n%%%%EOF\n", static_cast<ASUns64>(offset));
  out->Flush();
}
