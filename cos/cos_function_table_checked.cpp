// The page-content operations that ask the page's document for permission first. The document
// and page-content layers sit above this one and fill the procedures when they start.
#include <atomic>

#include "cos/cos_function_table.h"

namespace {

constexpr ASInt32 kPermObjDocument = 1;
constexpr ASInt32 kPermOpModify = 4;
constexpr ASInt32 kPermOpEditContent = 21;
constexpr ASErrorCode kPermDenied = 0x40030028;

std::atomic<const CosPageContentProcs*> gProcs{nullptr};

// A null document is granted, like the request itself grants it.
bool Granted(const CosPageContentProcs* procs, PDPage page, ASInt32 operation) {
  if (!procs || !procs->permRequest || !procs->pageGetDoc) return false;
  PDDoc doc = procs->pageGetDoc(page);
  return !doc || procs->permRequest(doc, kPermObjDocument, operation, nullptr) == 0;
}

}  // namespace

void CosSetPageContentProcs(const CosPageContentProcs* procs) { gProcs.store(procs); }

PDEContent DODareZovuzudIDURidezevChecked(PDPage page, void* client) {
  const CosPageContentProcs* procs = gProcs.load();
  if (!Granted(procs, page, kPermOpEditContent) || !procs->getContent) return nullptr;
  return procs->getContent(page, client);
}

void PDPageCommitPDEContentChecked(PDPage page, void* client) {
  const CosPageContentProcs* procs = gProcs.load();
  if (!procs || !procs->permRequest || !procs->pageGetDoc || !procs->commitContent)
    ASRaise(kASErrGeneral);
  if (!Granted(procs, page, kPermOpModify)) ASRaise(kPermDenied);
  procs->commitContent(page, client);
}

PDEContent DODareZovuzudIDURidezev(PDPage page, void* client) {
  const CosPageContentProcs* procs = gProcs.load();
  return procs && procs->getContent ? procs->getContent(page, client) : nullptr;
}

void PDPageCommitPDEContent(PDPage page, void* client) {
  const CosPageContentProcs* procs = gProcs.load();
  if (!procs || !procs->commitContent) ASRaise(kASErrGeneral);
  procs->commitContent(page, client);
}
