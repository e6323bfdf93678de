// Optional-content contexts as the content machine uses them until optional content is built:
// every membership is visible, the document's own context is kept in its properties record.
#include <new>

#include "document/pd_doc.h"
#include "document/pd_make_free.h"
#include "optional-content/pd_oc_context.h"
#include "optional-content/pd_oc_enumerator.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"

namespace {

// Keeps just enough of a context for drawing: visibility tests answer 1 whatever the membership,
// and push and pop only move a counter that the stamp reports. The document's own context sits
// inside a record made on first request and goes when that record is freed, so release skips it
// and push and pop raise on it. Other contexts are separate allocations that start with one
// reference and are freed when release brings the count to zero.
struct OCProperties {
  _t_PDOCContext own;
};

PDOCContext NewContext(PDDoc doc, ASInt32 mode) {
  // Zeroed memory already gives an empty stack, no options and no own-document mark, so only the
  // other fields are set.
  auto* context = static_cast<_t_PDOCContext*>(ASCallocOrRaise(1, sizeof(_t_PDOCContext)));
  context->doc = doc;
  context->visibility = 1;
  context->refCount = 1;
  context->drawingMode = mode;
  return context;
}

}  // namespace

PDOCContext PDDocGetOCContext(PDDoc doc) {
  if (!doc) ASRaise(kASErrBadParm);
  if (!doc->ocProperties) {
    auto* properties = static_cast<OCProperties*>(ASCallocOrRaise(1, sizeof(OCProperties)));
    properties->own.doc = doc;
    properties->own.visibility = 1;
    properties->own.documentOwn = 1;
    properties->own.refCount = 1;
    doc->ocProperties = properties;
  }
  // Points into the record, so it must not be used after PDDocFreeOCProperties.
  return &static_cast<OCProperties*>(doc->ocProperties)->own;
}

void PDDocFreeOCProperties(PDDoc doc) {
  if (!doc) return;
  ASFreeIfNotNull(doc->ocProperties);
  doc->ocProperties = nullptr;
}

PDOCContext PDDocNewOCContextShowAll(PDDoc doc) { return NewContext(doc, 0); }

PDOCContext PDOCContextCopy(PDOCContext context) {
  if (!context) ASRaise(kASErrBadParm);
  PDOCContext copy = NewContext(context->doc, 2);
  // Open sections are not carried over: the copy's stack count starts at 0.
  copy->options = context->options;
  return copy;
}

void PDOCContextRelease(PDOCContext context) {
  if (!context || context->documentOwn) return;
  if (--context->refCount <= 0) ASFree(context);
}

ASInt32 PDOCContextGetStamp(PDOCContext context) { return context ? context->stackCount : 0; }

void PDOCContextPush(PDOCContext context, void*) {
  if (!context) ASRaise(kASErrBadParm);
  if (context->documentOwn) ASRaise(kPDOCErrDocumentContext);
  ++context->stackCount;
}

void PDOCContextPop(PDOCContext context) {
  if (!context) ASRaise(kASErrBadParm);
  if (context->documentOwn) ASRaise(kPDOCErrDocumentContext);
  if (context->stackCount > 0) --context->stackCount;
}

ASBool PDOCContextIsVisible(PDOCContext, void*) { return 1; }

ASBool PDOCContextHasOption(PDOCContext context, ASUns32 bits) {
  return context && (context->options & bits) != 0;
}
