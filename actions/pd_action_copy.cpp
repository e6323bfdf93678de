// Copying an action chain: asking each action's handler whether it can copy, the clip record of
// (handler, copy) pairs, pasting them as a linear chain into a target document, and the Link
// handler's use of these operations.
#include <memory>

#include "actions/pd_action_data.h"
#include "actions/pd_action_handlers.h"
#include "actions/pd_action_link.h"
#include "annotations/pd_link_handler.h"
#include "document/pd_perm.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"

namespace {

// A null document is refused before the permission call. The copy side asks this with the export
// operation, the paste side with the modify operation.
bool ActionDocGrants(PDDoc doc, ASInt32 operation) {
  return doc && PDDocPermRequest(doc, kPermObjDocument, operation, nullptr) == kPermGranted;
}

bool ActionSourceGrants(PDAction action) {
  return ActionDocGrants(PDDocFromCosDoc(CosObjGetDoc(action)), kPermOpExport);
}

// Visitor for PDActionEnumChain. Returning false ends the visit, so one action that cannot be
// copied decides the answer for the whole chain.
ASBool CanCopyOne(PDAction action, void*) {
  PDActionHandler handler = PDActionHandlerFind(PDActionGetSubtype(action));
  return PD_ACTION_HANDLER_HAS(handler, CanCopy) && handler->CanCopy(handler, action);
}

ASBool CountOne(PDAction, void* clientData) {
  ++*static_cast<ASInt32*>(clientData);
  return true;
}

// Fills the next free slot of the record. A false return stops the visit, so the filled slots
// always form an unbroken run from the start of the array.
ASBool CopyOne(PDAction action, void* clientData) {
  auto* clip = static_cast<PDActionClipboardData*>(clientData);
  // The array was sized by an earlier visit, so this bound keeps the second visit inside it. The
  // export permission is asked again for each action, not just for the head of the chain.
  if (clip->filled >= clip->count || !ActionSourceGrants(action)) return false;
  PDActionHandler handler = PDActionHandlerFind(PDActionGetSubtype(action));
  if (!PD_ACTION_HANDLER_HAS(handler, Copy)) return false;
  void* data = nullptr;
  // An error in the handler is caught before the slot is touched, so a pair is written only with
  // data its handler returned.
  if (ASCatchToCode([&] { data = handler->Copy(handler, action); })) return false;
  clip->pairs[clip->filled].handler = handler;
  clip->pairs[clip->filled].data = data;
  ++clip->filled;
  return true;
}

}  // namespace

ASBool PDActionCanCopy(PDAction action) {
  if (!ActionSourceGrants(action)) return false;
  return PDActionEnumChain(action, &CanCopyOne, nullptr) ? 1 : 0;
}

// Visits the chain twice, first to size the array and then to fill it. With three actions whose
// second fails to copy, count is 3, filled is 1, and the last two slots stay zeroed. The caller
// owns the record and gives it back through PDActionDestroyClipboardData.
PDActionClipboardData* PDActionCopy(PDAction action) {
  ASInt32 count = 0;
  PDActionEnumChain(action, &CountOne, &count);
  if (count == 0) return nullptr;
  auto* pairs = static_cast<PDActionClipPair*>(
      ASCallocOrRaise(static_cast<ASSize>(count), sizeof(PDActionClipPair)));
  auto* clip = static_cast<PDActionClipboardData*>(ASCalloc(1, sizeof(PDActionClipboardData)));
  // The pair array has no other owner yet, so it must be freed before the error leaves.
  if (!clip) {
    ASFree(pairs);
    ASRaise(kASErrNoMemory);
  }
  clip->pairs = pairs;
  clip->count = count;
  // Whatever ends the visit ends the copying quietly; the record keeps what was copied.
  ASCatchToCode([&] { PDActionEnumChain(action, &CopyOne, clip); });
  return clip;
}

ASBool PDActionCanPaste(PDDoc doc, PDActionClipboardData* clip) {
  if (!clip || !ActionDocGrants(doc, kPermOpModify)) return false;
  // Walks all count slots rather than the filled ones, so slots left empty by a copy that ended
  // early are examined too.
  for (ASInt32 i = 0; i < clip->count; ++i) {
    PDActionHandler handler = clip->pairs[i].handler;
    if (!PD_ACTION_HANDLER_HAS(handler, CanPaste)) return false;
    if (!handler->CanPaste(handler, doc, clip->pairs[i].data)) return false;
  }
  return true;
}

PDAction PDActionPaste(PDDoc doc, PDActionClipboardData* clip) {
  if (!clip || clip->count == 0 || !ActionDocGrants(doc, kPermOpModify))
    ASRaise(kPDActionErrUnusable);
  PDAction first = CosNewNull();
  // Null means that there is no predecessor yet, so the first pasted action is not linked to
  // anything.
  PDAction previous = CosNewNull();
  for (ASInt32 i = 0; i < clip->count; ++i) {
    PDActionHandler handler = clip->pairs[i].handler;
    if (!PD_ACTION_HANDLER_HAS(handler, Paste)) continue;
    const PDAction pasted = handler->Paste(handler, doc, clip->pairs[i].data);
    if (i == 0) first = pasted;
    // Three pairs A, B and C give A with Next B and B with Next C. Each link is set only after
    // both of its ends exist in the target.
    if (!CosObjIsNull(previous)) PDActionSetNext(previous, pasted);
    previous = pasted;
  }
  return first;
}

// Accepts null. Each data pointer goes back to the handler stored beside it, since only that
// handler knows what its Copy made; the array and the record are freed after that.
void PDActionDestroyClipboardData(PDActionClipboardData* clip) {
  if (!clip) return;
  for (ASInt32 i = 0; i < clip->count; ++i) {
    PDActionHandler handler = clip->pairs[i].handler;
    if (PD_ACTION_HANDLER_HAS(handler, FreeCopyData))
      handler->FreeCopyData(handler, clip->pairs[i].data);
  }
  ASFree(clip->pairs);
  ASFree(clip);
}

// Selectors 396 to 400 follow the order of the five functions above, and 395 is handler
// registration. An unknown selector answers null.
ASFuncTableProc PDActionHandlerPDModelEntry(ASUns32 selector) {
  switch (selector) {
    case 395:
      return ASFuncTableProcOf(&PDRegisterActionHandler);
    case 396:
      return ASFuncTableProcOf(&PDActionCanCopy);
    case 397:
      return ASFuncTableProcOf(&PDActionCopy);
    case 398:
      return ASFuncTableProcOf(&PDActionCanPaste);
    case 399:
      return ASFuncTableProcOf(&PDActionPaste);
    case 400:
      return ASFuncTableProcOf(&PDActionDestroyClipboardData);
    default:
      return nullptr;
  }
}

namespace {
// The untyped data in this table is a PDActionClipboardData, while the table for destinations
// below passes a CGotoActionData. Data must therefore return to the table that made it.
const PDLinkActionProcs kLinkActionCopying = {
    [](CosObj action) -> ASBool { return PDActionCanCopy(action); },
    [](CosObj action) -> void* { return PDActionCopy(action); },
    [](PDDoc doc, void* data) -> ASBool {
      return PDActionCanPaste(doc, static_cast<PDActionClipboardData*>(data));
    },
    [](PDDoc doc, void* data) -> CosObj {
      return PDActionPaste(doc, static_cast<PDActionClipboardData*>(data));
    },
    [](void* data) { PDActionDestroyClipboardData(static_cast<PDActionClipboardData*>(data)); },
};

// A link's Dest is copied as the destination of a GoTo action: explicit destinations by page
// index, named ones by their name.
CGotoActionData* DestCopy(void* data) { return static_cast<CGotoActionData*>(data); }

const PDLinkActionProcs kLinkDestCopying = {
    [](CosObj dest) -> ASBool {
      // Makes a trial copy and throws it away, so the answer follows the same rules as the real
      // copy.
      std::unique_ptr<CGotoActionData> data(CGotoActionData::Read(dest));
      return data != nullptr;
    },
    [](CosObj dest) -> void* {
      CGotoActionData* data = CGotoActionData::Read(dest);
      if (!data) ASRaise(kPDActionErrUnusable);
      return data;
    },
    [](PDDoc doc, void* data) -> ASBool { return data && DestCopy(data)->IsValid(doc); },
    [](PDDoc doc, void* data) -> CosObj { return DestCopy(data)->CreateDest(doc); },
    [](void* data) { delete DestCopy(data); },
};
}  // namespace

// The Link handler's tables are the process's; every thread's start gives them the same
// operations, so they are filled once.
void PDActionInstallLinkCopying() {
  // Initializing a function-local static runs once even when threads arrive together. The comma
  // expression makes both calls and yields true just to have a value to store.
  static const bool installed =
      (PDLinkSetActionProcs(&kLinkActionCopying), PDLinkSetDestProcs(&kLinkDestCopying), true);
  (void)installed;
}
