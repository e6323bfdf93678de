// New empty pages: a page dictionary with a media box put into the page tree, announced to the
// listeners before and after.
#include "cos/cos_typed_values.h"
#include "document/pd_doc_create.h"
#include "document/pd_neighbours.h"
#include "document/pd_page_label.h"
#include "support/core/as_atoms.h"
#include "support/core/as_errors.h"
#include "support/notify/as_notify.h"

// Inserts an empty page after index `after` and returns it acquired, so an `after` of 4 gives page
// 5. The tree change runs between the will and did notices to listeners. Its error is caught,
// passed along in the did notices and raised only once they have gone out, so a listener that
// heard the start also hears the end.
PDPage PDDocCreatePage(PDDoc doc, ASInt32 after, ASFixedRect mediaBox) {
  PDDocValidate(doc);
  PDDocDropReadAhead(doc);
  CosDoc cos = PDDocGetCosDoc(doc);
  const CosObj page = CosNewDict(cos, 1);
  CosDictPut(page, ASAtomFromString("Type"), CosNewNameFromString(cos, 0, "Page"));
  CosDictPutRect(cos, page, ASAtomFromString("MediaBox"), &mediaBox);

  PDDocInsertPagesParamsRec record{};
  record.size = sizeof record;
  record.targetDoc = doc;
  record.insertAfterThisPage = after;
  Notify_DocWillInsertPages(doc, after, nullptr, 0, 0);
  Notify_DocWillInsertPagesEx(&record);
  ASErrorCode code = ASCatchToCode([&] {
    PDPageTreeInsertPage(cos, page, doc->pageTreeRoot, after);
    doc->numPages = -1;
    PDDocRenumberCachedPages(doc);
  });
  // Labels move only when the tree insertion succeeded; an error from this step travels the same
  // way through `code`.
  if (code == 0) code = ASCatchToCode([&] { PDDocPageLabelsPagesInserted(doc, after, 1); });
  record.error = code;
  Notify_DocDidInsertPages(doc, after, nullptr, 0, 0, code);
  Notify_DocDidInsertPagesEx(&record);
  Notify_DocDidChangePages(doc, 0, after, after + 1, code);
  PDTextExtraction().docWordFindersUpdate(doc, 0, after + 1, after + 1, code, 0);
  Notify_DocModified(doc);
  if (code) ASRaise(code);
  return PDDocAcquirePage(doc, after + 1);
}
