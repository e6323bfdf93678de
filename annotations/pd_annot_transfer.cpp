// The four transfer operations, each one producer feeding one consumer between the will and did
// notices, and the FDF document's ID taken from its source.
#include "annotations/pd_annot_transfer.h"

#include <algorithm>
#include <memory>

#include "annotations/pd_annot_transfer_private.h"
#include "cos/cos_document.h"
#include "document/pd_doc.h"
#include "document/pd_perm.h"
#include "document/pd_services.h"
#include "support/core/as_errors.h"
#include "support/notify/as_notify.h"

namespace {

// Connects a source to a target and returns the number of annotations gathered. An export builds a
// new FDF document, which passes to the caller on success and is closed on failure. An import asks
// for permission before it sends any notice, then lets the consumer gather everything before
// Commit. In both directions the producer is gone, its progress operation ended, before the
// function returns.
ASAtom Key(const char* text) { return ASAtomFromString(text); }

// Stands for no upper limit; the producer cuts it down to the document's last page.
constexpr ASInt32 kAllPages = 0x7FFFFFFF;
constexpr ASInt32 kIDBytes = 256;

// some picks the producer, not the selection pointer: a null selection with some set exports
// nothing rather than everything.
struct ExportArgs {
  const ProgressMonitorProcs* progress;
  void* progressData;
  PDDocWillExportAnnotProc filter;
  bool some;
  AnnotSelection selection;  // may be null: nothing chosen
};

CosDoc Export(PDDoc doc, const ExportArgs& args, ASInt32* count) {
  // Created outside the catch so that the failure branch below can still reach it and close it.
  const CosDoc fdf = CosDocCreate(0);
  const ASErrorCode code = ASCatchToCode([&] {
    Notify_AnnotsWillCopy(doc);
    std::unique_ptr<CPDAnnotProducer> producer;
    if (args.some)
      producer = std::make_unique<CPDDocSomePDAnnotProducer>(doc, args.filter, args.progress,
                                                             args.progressData, args.selection);
    else
      producer = std::make_unique<CPDDocPDAnnotProducer>(doc, 0, kAllPages, args.filter,
                                                         args.progress, args.progressData);
    CFDFPDAnnotConsumer consumer(fdf);
    consumer.Gather(producer.get());
    // Left untouched if an error comes before this point.
    if (count) *count = consumer.Commit();
    FDFSetIDFromDoc(fdf, doc);
    Notify_AnnotsDidCopy(doc);
  });
  if (code) {
    // Nobody else holds the partly filled document.
    ASCatchToCode([&] { CosDocClose(fdf); });
    ASRaise(code);
  }
  return fdf;
}

// Any answer other than kPermGranted raises.
void RequireGranted(PDDoc doc, ASInt32 operation) {
  if (PDDocPermRequest(doc, kPermObjAnnot, operation, nullptr) != kPermGranted)
    ASRaise(kPDErrAnnotTransferNotPermitted);
}

ASInt32 Import(PDDoc target, CPDAnnotProducer* producer, PDDocWillImportAnnotProc filter) {
  CPDDocPDAnnotConsumer consumer(target, filter);
  consumer.Gather(producer);
  return consumer.Commit();
}

}  // namespace

// Existing dictionaries are kept, so repeated calls answer the same one. A Root or FDF entry of
// another type is replaced.
CosObj FDFGetFDFDict(CosDoc fdf) {
  CosObj root = CosDocGetRoot(fdf);
  if (CosObjGetType(root) != CosDict) {
    root = CosNewDict(fdf, 1);
    CosDocSetRoot(fdf, root);
  }
  CosObj dict = CosDictGet(root, Key("FDF"));
  if (CosObjGetType(dict) != CosDict) {
    dict = CosNewDict(fdf, 0);
    CosDictPut(root, Key("FDF"), dict);
  }
  return dict;
}

void FDFSetIDFromDoc(CosDoc fdf, PDDoc source) {
  const CosObj dict = FDFGetFDFDict(fdf);
  const CosObj id = CosNewArray(fdf, 0, 2);
  for (ASInt32 index = 0; index < 2; ++index) {
    ASUns8 bytes[kIDBytes];
    // The reported length may exceed the buffer: an answer of 300 is cut to the 256 bytes that
    // were offered.
    const ASInt32 length = std::min(PDDocGetID(source, index, bytes, kIDBytes), kIDBytes);
    const CosObj string = CosNewString(fdf, 0, reinterpret_cast<const char*>(bytes), length);
    CosStringSetHexFlag(string, 1);
    CosArrayPut(id, index, string);
  }
  // Put in last, once both strings are in the array; an earlier ID is replaced.
  CosDictPut(dict, Key("ID"), id);
}

CosDoc PDDocExportAnnotsToFDF(PDDoc doc, ASInt32, ASInt32, const ProgressMonitorProcs* progress,
                              void* progressData, PDDocWillExportAnnotProc filter, ASInt32* count) {
  return Export(doc, {progress, progressData, filter, false, nullptr}, count);
}

CosDoc PDDocExportSomeAnnotsToFDF(PDDoc doc, ASInt32, ASInt32, const ProgressMonitorProcs* progress,
                                  void* progressData, PDDocWillExportAnnotProc filter,
                                  AnnotSelection selection, ASInt32* count) {
  return Export(doc, {progress, progressData, filter, true, selection}, count);
}

ASInt32 PDDocImportAnnotsFromDoc(PDDoc target, PDDoc source, const ProgressMonitorProcs* progress,
                                 void* progressData, PDDocWillImportAnnotProc filter) {
  // Both permissions are settled before the first notice, so a refusal leaves the target without a
  // will-import that has no matching did-import.
  RequireGranted(source, kPermOpExport);
  RequireGranted(target, kPermOpImport);
  Notify_AnnotsWillImport(target);
  ASInt32 count = 0;
  {
    // Only pages present in both documents take part: 10 source pages and 4 target pages give 4,
    // and the last page index is 3.
    const ASInt32 pages = std::min(PDDocGetNumPages(source), PDDocGetNumPages(target));
    // No export filter applies here; the client's import filter is asked on the consumer's side.
    // The inner block destroys the producer, releasing its page and ending progress, before the
    // did-import notice.
    CPDDocPDAnnotProducer producer(source, 0, pages - 1, nullptr, progress, progressData);
    count = Import(target, &producer, filter);
  }
  Notify_AnnotsDidImport(target);
  return count;
}

// Only the target is asked for permission, as the source is a bare Cos document. The three unnamed
// integers are ignored.
ASInt32 PDDocImportAnnotsFromFDF(PDDoc target, CosDoc fdf, ASInt32, ASInt32, ASInt32,
                                 const ProgressMonitorProcs* progress, void* progressData,
                                 PDDocWillImportAnnotProc filter) {
  RequireGranted(target, kPermOpImport);
  Notify_AnnotsWillImport(target);
  ASInt32 count = 0;
  {
    CFDFPDAnnotProducer producer(fdf, progress, progressData);
    count = Import(target, &producer, filter);
  }
  Notify_AnnotsDidImport(target);
  return count;
}
