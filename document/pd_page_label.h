// Page labels: the label dictionary, the catalog's label number tree and its lookup, the text of
// a page's label and finding a page by its label; editing ranges and keeping them in step with
// pages inserted, deleted or moved.
#pragma once

#include "document/pd_name_tree.h"
#include "document/pd_utils.h"

// A label is the handle of its dictionary; the null object stands for none.
using PDPageLabel = CosObj;

constexpr ASErrorCode kPDErrBadPageLabel = 0x20030004;

// ---- Label dictionaries ----
ASBool PDPageLabelIsValid(PDPageLabel label);
ASBool PDPageLabelEqual(PDPageLabel a, PDPageLabel b);
PDPageLabel PDPageLabelFromCosObj(CosObj obj);
// Raises 0x20030004 for a label that is not valid.
PDPageLabel PDPageLabelCheck(PDPageLabel label);
ASAtom PDPageLabelGetStyle(PDPageLabel label);
// Borrowed bytes of the prefix; null and 0 when absent, empty or invalid.
const char* PDPageLabelGetPrefix(PDPageLabel label, ASInt32* length);
ASInt32 PDPageLabelGetStart(PDPageLabel label);
// Needs the document-modification permission (0x40030028). The prefix may belong to another
// label of the same document.
PDPageLabel PDPageLabelNew(PDDoc doc, ASAtom style, const char* prefix, ASInt32 prefixLength,
                           ASInt32 start);

// ---- The label tree ----
ASBool PDDocHasPageLabels(PDDoc doc);
PDNumTree PDDocGetPageLabelTree(PDDoc doc);
// The value with the greatest key <= key (atOrBefore) or the smallest key >= key; null and -1
// when none, when the tree is damaged or when its Kids loop.
CosObj PDPageLabelTreeFind(PDNumTree tree, ASInt32 key, ASInt32* foundKey, ASBool atOrBefore);
// The label of the range holding the page, with its first and last pages; null, -1, -1 when the
// page is outside the document or has no label.
PDPageLabel PDDocGetPageLabel(PDDoc doc, ASInt32 page, ASInt32* first, ASInt32* last);

// ---- Label text ----
// Roman numeral (lower case) and letters of n into a buffer of `size` bytes; length written.
ASInt32 PDPageLabelRomanText(ASInt64 n, char* buffer, ASInt32 size);
ASInt32 PDPageLabelLetterText(ASInt64 n, char* buffer, ASInt32 size);
// The value of a roman numeral in either case; false for a letter that is not roman or overflow.
ASBool PDPageLabelRomanValue(const char* text, ASInt32 length, ASInt64* value);
void ASTextSetDecimal(ASText text, ASInt64 value);
void PDDocGetPageLabelText(PDDoc doc, ASInt32 page, ASText text);
// Copies at most bufferLength - 1 bytes and a NUL; answers the full length of the label text.
ASInt32 PDDocGetPageLabelString(PDDoc doc, ASInt32 page, char* buffer, ASInt32 bufferLength);
ASInt32 PDDocFindPageByLabel(PDDoc doc, ASText text);
ASInt32 PDDocFindPageByLabelString(PDDoc doc, const char* text, ASInt32 length);

// ---- Editing ----
void PDDocSetPageLabel(PDDoc doc, ASInt32 page, PDPageLabel label);
void PDDocRemovePageLabel(PDDoc doc, ASInt32 page);
void PDDocPageLabelsPagesInserted(PDDoc doc, ASInt32 after, ASInt32 count);
void PDDocPageLabelsPagesDeleted(PDDoc doc, ASInt32 first, ASInt32 count);
void PDDocPageLabelsPageMoved(PDDoc doc, ASInt32 page, ASInt32 after);
// Steps the above share.
ASBool PDPageLabelTreeIsUseful(PDNumTree tree);
void PDDocStorePageLabelTree(PDDoc doc, PDNumTree tree);
void PDDocNormalizePageLabels(PDDoc doc);
void PDDocTrimPageLabels(PDDoc doc);
PDPageLabel PDDocGetPageLabelRebased(PDDoc doc, ASInt32 page, ASBool rebase);
enum PDPageLabelShiftMode : ASInt32 { kPDLabelShiftDelete = 0, kPDLabelShiftMove = 1 };
void PDDocShiftPageLabels(PDDoc doc, PDPageLabelShiftMode mode, ASInt32 first, ASInt32 count);

// The text of a page's label into a buffer, under the name the PostScript job calls.
inline ASInt32 PDDocGetPageLabelText(PDDoc doc, ASInt32 page, char* buffer, ASInt32 size) {
  return PDDocGetPageLabelString(doc, page, buffer, size);
}
