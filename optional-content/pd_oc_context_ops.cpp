// Contexts as the drawing code uses them: the document's own context, copies and show-all
// contexts with one reference each, sections opened on the membership dictionaries the content
// names, and the draw flag at the current point.
#include "document/pd_doc.h"
#include "optional-content/pd_oc_context.h"
#include "support/core/as_errors.h"

namespace {

OCProperties* PropertiesOrMake(_t_PDDoc* doc) {
  if (!doc) ASRaise(kASErrBadParm);
  // Documents made without the open or create path get their record on first use.
  if (!doc->ocProperties) PDDocCreateOCProperties(doc);
  return PDDocGetOCProperties(doc);
}

PDOCContext Registered(_t_PDDoc* doc, ASInt32 kind, PDOCContext other) {
  OCProperties* properties = PropertiesOrMake(doc);
  PDOCContext context = properties->NewContext();
  const ASErrorCode code = ASCatchToCode([&] { context->Init(kind, other, nullptr); });
  if (code) {
    properties->DestroyContext(context);
    ASRaise(code);
  }
  return context;
}

// The record of a membership of the context's own document; null for anything else, so a
// dictionary of another document opens a section that changes nothing.
_t_PDOCMD* RecordFor(PDOCContext context, void* membership) {
  if (!membership) return nullptr;
  const CosObj obj = *static_cast<const CosObj*>(membership);
  if (!CosObjIsDictOrStream(obj) || CosObjGetDoc(obj) != PDDocGetCosDoc(context->doc))
    return nullptr;
  return OCMDRecordFromCosObj(obj, 1);
}

}  // namespace

PDOCContext PDDocGetOCContext(_t_PDDoc* doc) { return PropertiesOrMake(doc)->GetDocContext(); }

PDOCContext PDDocNewOCContextShowAll(_t_PDDoc* doc) {
  PDOCContext context = Registered(doc, 1, nullptr);
  context->StoreDrawMode(1);
  context->ResetStack();
  return context;
}

PDOCContext PDOCContextCopy(PDOCContext context) {
  if (!context) ASRaise(kASErrBadParm);
  return Registered(context->doc, 2, context);
}

void PDOCContextRelease(PDOCContext context) {
  if (!context || context->isDocContext) return;
  if (--context->refCount > 0) return;
  if (OCProperties* properties = PDDocGetOCProperties(context->doc))
    properties->DestroyContext(context);
}

ASInt32 PDOCContextGetStamp(PDOCContext context) { return context ? context->depth : 0; }

void PDOCContextPush(PDOCContext context, void* membership) {
  if (!context) ASRaise(kASErrBadParm);
  if (context->isDocContext) ASRaise(kPDOCErrNotAllowed);
  context->Sync();
  context->PushOCMD(RecordFor(context, membership));
}

void PDOCContextPop(PDOCContext context) {
  if (!context) ASRaise(kASErrBadParm);
  if (context->isDocContext) ASRaise(kPDOCErrNotAllowed);
  context->PopOCMD();
}

ASBool PDOCContextIsVisible(PDOCContext context, void* membership) {
  if (!context) return 1;
  context->Sync();
  if (!membership) return context->currentDraw;
  return context->WouldDraw(RecordFor(context, membership));
}

ASBool PDOCContextHasOption(PDOCContext context, ASUns32 bits) {
  return context && (context->clientFlags & bits) != 0;
}

ASUns32 PDOCContextGetVisNode(PDOCContext context) {
  if (!context) return 0;
  context->Sync();
  return context->visCache ? context->currentNode : 0;
}
