// The broadcasters: one walk over a number's list, typed by the notification's arguments.
#include "cos/cos.h"  // CosObj travels by value; nothing of the object layer is called
#include "support/notify/as_notify.h"
#include "support/notify/as_notify_private.h"

namespace {

// Delivers a notification to the procs registered for its number on the calling thread. Every
// public function below fixes a number and an argument order and hands both to this template,
// which walks that number's list from the head and calls the procs in turn. The argument types are
// deduced from the public function's parameters, so changing a parameter there changes the
// signature its procs are called with. A proc may change the list or send again while the walk is
// under way; the counts kept in the nodes hold the current node in place until the last walk has
// left it.
template <class... Args>
void Broadcast(Notify_Type type, Args... args) {
  ASNotifyThreadState* state = NotifyState();
  // A thread without a registry has nobody to tell, so sending there is a silent no-op, not an
  // error.
  if (!state || !state->lists) return;
  // The numbers passed in this file are constants from 0 to 127, which stay inside the 129 list
  // heads. An empty list has a null head and the loop does not run.
  Notify_Node* node = state->lists[type];
  while (node) {
    // Such a node was unregistered while an outer broadcast was calling it and stays linked only
    // until that one lets go. A nested broadcast must pass over it, or a removed proc would run
    // again.
    if (node->removePending) {
      node = node->next;
      continue;
    }
    // Raised before the call so that a proc unregistering itself only gets its node marked, not
    // freed under this walk. If the proc sends the same number again, the count goes to 2 and
    // comes back to 1.
    ++node->inCall;
    try {
      ASExceptionScope scope;
      // The cast must restore the exact type the proc was written with, since the list stores it
      // untyped and the compiler cannot check it. For number 36 that is void(PDPage, CosObj,
      // ASErrorCode, void*).
      reinterpret_cast<void (*)(Args..., void*)>(node->proc)(args..., node->clientData);
    } catch (const _ASExceptionInfo&) {
      // A proc's library error never reaches the sender.
    }
    // Read only now: the proc may have linked or unlinked nodes behind this one.
    Notify_Node* next = node->next;
    // The last walk to leave a removed node frees it. If a nested call unregisters the proc, the
    // inner walk drops the count from 2 to 1 and leaves the node; the outer one reaches 0 and
    // frees it. The next pointer has to be read before this.
    if (--node->inCall == 0 && node->removePending) NotifyUnlinkAndFree(state, type, node);
    // As next was read after the call, a proc registered behind this node during the call still
    // hears this notification, while one linked ahead of it does not.
    node = next;
  }
}

// Kept by hand beside the broadcasters, so a new one needs its number here as well. The assertion
// below checks only how many entries there are, not that each number matches a function.
constexpr Notify_Type kBroadcastNumbers[] = {
    0,  1,  15, 16, 17, 18, 19,  20,  21,  22,  23,  24,  25,  26,  27,  28,  29,  30,  31, 32, 33,
    34, 35, 36, 37, 38, 39, 40,  41,  42,  43,  44,  45,  46,  47,  48,  49,  50,  55,  56, 59, 60,
    61, 62, 63, 64, 65, 66, 67,  68,  69,  70,  73,  75,  76,  77,  78,  79,  80,  81,  82, 87, 88,
    89, 90, 93, 94, 97, 98, 104, 105, 107, 108, 109, 110, 111, 112, 115, 118, 122, 126, 127};
static_assert(sizeof(kBroadcastNumbers) / sizeof(kBroadcastNumbers[0]) == 82);

}  // namespace

// A number outside 0 to 128 gives 0 here and does not raise, unlike in the registry. 50 gives 1,
// while 51 and 128 give 0.
ASBool NotifyHasBroadcaster(Notify_Type type) {
  for (Notify_Type number : kBroadcastNumbers)
    if (number == type) return 1;
  return 0;
}

// With no arguments of its own, this calls its procs as void(void*), with clientData alone.
void Notify_LibraryInitialized() { Broadcast(0); }
void Notify_LibraryTerminating() { Broadcast(1); }
void Notify_LibraryDidStart() { Broadcast(115); }

void Notify_DocWillInsertPages(PDDoc doc, ASInt32 insertAfter, PDDoc srcDoc, ASInt32 srcFrom,
                               ASInt32 srcTo) {
  Broadcast(15, doc, insertAfter, srcDoc, srcFrom, srcTo);
}
// The error is added after the arguments of number 15, just before clientData, so a proc written
// for 15 does not fit 16.
void Notify_DocDidInsertPages(PDDoc doc, ASInt32 insertAfter, PDDoc srcDoc, ASInt32 srcFrom,
                              ASInt32 srcTo, ASErrorCode error) {
  Broadcast(16, doc, insertAfter, srcDoc, srcFrom, srcTo, error);
}
// Only the pointer is passed on, so the procs and the sender share one record, and a change made
// by one proc is seen by the next. In this pair the Will number, 79, is the higher one.
void Notify_DocWillInsertPagesEx(PDDocInsertPagesParams params) { Broadcast(79, params); }
void Notify_DocDidInsertPagesEx(PDDocInsertPagesParams params) { Broadcast(78, params); }
void Notify_DocWillReplacePages(PDDoc doc, ASInt32 first, ASInt32 last, PDDoc srcDoc,
                                ASInt32 srcFirst, ASInt32 srcLast) {
  Broadcast(17, doc, first, last, srcDoc, srcFirst, srcLast);
}
void Notify_DocDidReplacePages(PDDoc doc, ASInt32 first, ASInt32 last, PDDoc srcDoc,
                               ASInt32 srcFirst, ASInt32 srcLast, ASErrorCode error) {
  Broadcast(18, doc, first, last, srcDoc, srcFirst, srcLast, error);
}
void Notify_DocWillMovePages(PDDoc doc, ASInt32 moveAfter, ASInt32 first, ASInt32 last) {
  Broadcast(19, doc, moveAfter, first, last);
}
void Notify_DocDidMovePages(PDDoc doc, ASInt32 moveAfter, ASInt32 first, ASInt32 last,
                            ASErrorCode error) {
  Broadcast(20, doc, moveAfter, first, last, error);
}
void Notify_DocWillDeletePages(PDDoc doc, ASInt32 first, ASInt32 last) {
  Broadcast(21, doc, first, last);
}
void Notify_DocDidDeletePages(PDDoc doc, ASInt32 first, ASInt32 last, ASErrorCode error) {
  Broadcast(22, doc, first, last, error);
}
void Notify_DocWillChangePages(PDDoc doc, ASInt32 kind, ASInt32 first, ASInt32 last) {
  Broadcast(23, doc, kind, first, last);
}
void Notify_DocDidChangePages(PDDoc doc, ASInt32 kind, ASInt32 first, ASInt32 last,
                              ASErrorCode error) {
  Broadcast(24, doc, kind, first, last, error);
}
void Notify_DocModified(PDDoc doc) { Broadcast(25, doc); }
void Notify_PageContentsDidChange(PDPage page) { Broadcast(34, page); }
// Numbers 34 and 50 have separate lists. Sending one does not reach procs registered for the
// other, so a sender that wants both must call both.
void Notify_PageContentsDidChangeEx(PDPage page, ASBool flag) { Broadcast(50, page, flag); }
void Notify_DocDidChangePageLabels(PDDoc doc, ASInt32 first, ASInt32 last) {
  Broadcast(60, doc, first, last);
}
void Notify_DocPagesNeedRedraw(PDDoc doc, ASInt32 mask, ASInt32 first, ASInt32 last) {
  Broadcast(93, doc, mask, first, last);
}
void Notify_DocDidCreate(PDDoc doc) { Broadcast(89, doc); }
void Notify_DocWillClose(PDDoc doc) { Broadcast(59, doc); }
void Notify_DocDidClose(PDDoc doc) { Broadcast(77, doc); }
void Notify_DocMetadataChanged(PDDoc doc) { Broadcast(90, doc); }
void Notify_DocWillSave(PDDoc doc) { Broadcast(32, doc); }
void Notify_DocWillSaveEx(PDDoc doc, PDDocSaveParams params) { Broadcast(56, doc, params); }
void Notify_DocDidSave(PDDoc doc, ASErrorCode error) { Broadcast(33, doc, error); }
void Notify_DocSecurityChanged(PDDoc doc) { Broadcast(118, doc); }
void Notify_DocDidSetXMPMetadata(PDDoc doc, ASText text) { Broadcast(126, doc, text); }
// CosObj is passed by value, so its full definition is needed here and each proc gets its own
// copy.
void Notify_CosObjDidSetXMPMetadata(CosObj obj, ASText text) { Broadcast(127, obj, text); }

void Notify_DocDidAddThread(PDDoc doc, CosObj thread) { Broadcast(30, doc, thread); }
// The removal pair passes an index where number 30 passes the thread object, and neither of the
// two carries an error.
void Notify_DocWillRemoveThread(PDDoc doc, ASInt32 index) { Broadcast(49, doc, index); }
void Notify_DocDidRemoveThread(PDDoc doc, ASInt32 index) { Broadcast(31, doc, index); }
void Notify_ThreadDidChange(CosObj thread) { Broadcast(42, thread); }

void Notify_AnnotDidCreate(CosObj annot, PDPage page) { Broadcast(39, annot, page); }
void Notify_PageWillAddAnnot(PDPage page, ASInt32 addAfter, CosObj annot) {
  Broadcast(35, page, addAfter, annot);
}
void Notify_PageDidAddAnnot(PDPage page, CosObj annot, ASErrorCode error) {
  Broadcast(36, page, annot, error);
}
void Notify_PageWillRemoveAnnot(PDPage page, ASInt32 index) { Broadcast(37, page, index); }
void Notify_PageDidRemoveAnnot(PDPage page, ASInt32 index, ASErrorCode error) {
  Broadcast(38, page, index, error);
}
// Reports the removed annotation itself, where number 38 reports its index; procs of 38 are not
// called from here.
void Notify_PageDidRemoveAnnotEx(PDPage page, CosObj annot, ASErrorCode error) {
  Broadcast(111, page, annot, error);
}
void Notify_AnnotWillChange(CosObj annot, ASAtom key) { Broadcast(40, annot, key); }
void Notify_AnnotDidChange(CosObj annot, ASAtom key, ASErrorCode error) {
  Broadcast(41, annot, key, error);
}
void Notify_AnnotsWillCopy(PDDoc doc) { Broadcast(61, doc); }
void Notify_AnnotsDidCopy(PDDoc doc) { Broadcast(63, doc); }
void Notify_AnnotsWillImport(PDDoc doc) { Broadcast(62, doc); }
void Notify_AnnotsDidImport(PDDoc doc) { Broadcast(73, doc); }
void Notify_AnnotWillDraw(PDDoc doc, ASInt32 pageNumber, PDPage page) {
  Broadcast(87, doc, pageNumber, page);
}
void Notify_AnnotDidDraw(PDDoc doc, ASInt32 pageNumber, PDPage page) {
  Broadcast(88, doc, pageNumber, page);
}
void Notify_AnnotWillPrint(CosObj annot, ASInt32 pageNumber) { Broadcast(97, annot, pageNumber); }
// The last value is a plain ASInt32 outcome, not an ASErrorCode as in number 41.
void Notify_AnnotDidPrint(CosObj annot, ASInt32 pageNumber, ASInt32 outcome) {
  Broadcast(98, annot, pageNumber, outcome);
}

void Notify_BookmarkDidCreate(CosObj item) { Broadcast(43, item); }
void Notify_BookmarkDidAddChild(CosObj item) { Broadcast(44, item); }
void Notify_BookmarkWillChange(CosObj item, ASAtom key) { Broadcast(45, item, key); }
void Notify_BookmarkDidChange(CosObj item, ASAtom key, ASErrorCode error) {
  Broadcast(46, item, key, error);
}
void Notify_BookmarkWillChangeOpenState(CosObj item, ASBool open) { Broadcast(104, item, open); }
// Has the same signature as number 104, so one proc can serve both. It is not told which number
// called it and needs different clientData to tell them apart.
void Notify_BookmarkDidChangeOpenState(CosObj item, ASBool open) { Broadcast(105, item, open); }
void Notify_BookmarkDidRemove(CosObj item) { Broadcast(82, item); }
void Notify_BookmarkWillDestroyItem(CosObj item) { Broadcast(47, item); }
void Notify_BookmarkDidDestroyItem(CosObj item, ASErrorCode error) { Broadcast(48, item, error); }

void Notify_NameTreeDidPut(CosObj tree, CosObj key, CosObj value) {
  Broadcast(75, tree, key, value);
}
// The key is an ASInt32 here and a CosObj in number 75, so the two tree kinds cannot share a proc.
void Notify_NumberTreeDidPut(CosObj tree, ASInt32 key, CosObj value) {
  Broadcast(80, tree, key, value);
}
void Notify_NameTreeDidRemoveEntry(CosObj tree, CosObj key) { Broadcast(76, tree, key); }
void Notify_NumberTreeDidRemoveEntry(CosObj tree, ASInt32 key) { Broadcast(81, tree, key); }
// The key travels as a pointer with its length, so a proc can read it without counting on a
// terminator.
void Notify_NameTreeWillRemoveKey(CosObj tree, const char* key, ASInt32 length) {
  Broadcast(122, tree, key, length);
}

// The value is deduced as ASUns16, so the proc's parameter must be ASUns16 too, not a wider
// integer.
void Notify_PrintJobDidSetUp(PDDoc doc, ASUns16 value) { Broadcast(112, doc, value); }
void Notify_PrintDidEmitHeader(PDDoc doc, ASStm stm) { Broadcast(70, doc, stm); }
void Notify_PrintDidBeginProlog(PDDoc doc, ASStm stm) { Broadcast(64, doc, stm); }
void Notify_PrintDidBeginSetup(PDDoc doc, ASStm stm) { Broadcast(65, doc, stm); }
void Notify_PrintWillEmitDocResources(PDDoc doc, ASStm stm) { Broadcast(94, doc, stm); }
// The language level follows the stream here, while number 26 has no stream and puts it between
// the page range and binaryOK.
void Notify_PrintDidEmitDocSetup(PDDoc doc, ASStm stm, ASInt32 languageLevel) {
  Broadcast(55, doc, stm, languageLevel);
}
void Notify_PrintDidEmitSetup(PDDoc doc, ASStm stm) { Broadcast(66, doc, stm); }
void Notify_DocWillPrint(PDDoc doc, ASInt32 first, ASInt32 last, ASInt32 languageLevel,
                         ASBool binaryOK) {
  Broadcast(26, doc, first, last, languageLevel, binaryOK);
}
void Notify_DocWillPrintPage(PDDoc doc, ASInt32 pageNumber, ASStm stm) {
  Broadcast(28, doc, pageNumber, stm);
}
void Notify_PrintDidBeginPageSetup(PDDoc doc, ASInt32 pageNumber, ASStm stm) {
  Broadcast(67, doc, pageNumber, stm);
}
void Notify_PrintDidEmitPageTrailer(PDDoc doc, ASInt32 pageNumber, ASStm stm) {
  Broadcast(68, doc, pageNumber, stm);
}
// The three per-page stream notifications above share one signature; this one adds the error after
// the stream.
void Notify_DocDidPrintPage(PDDoc doc, ASInt32 pageNumber, ASStm stm, ASErrorCode error) {
  Broadcast(29, doc, pageNumber, stm, error);
}
void Notify_DocDidPrint(PDDoc doc, ASInt32 first, ASInt32 last, ASErrorCode error) {
  Broadcast(27, doc, first, last, error);
}
void Notify_PrintDidEmitTrailer(PDDoc doc, ASStm stm) { Broadcast(69, doc, stm); }

// detail and clientData are both void* and stand side by side in the call, so a proc that swaps
// them still compiles.
void Notify_OCContextWillChange(PDOCContext context, ASInt32 kind, void* detail) {
  Broadcast(107, context, kind, detail);
}
void Notify_OCContextDidChange(PDOCContext context, ASInt32 kind, void* detail, ASErrorCode error) {
  Broadcast(108, context, kind, detail, error);
}
// Same shape as number 107, but the first argument is the document, not the context.
void Notify_OCGWillChange(PDDoc doc, ASInt32 kind, void* object) {
  Broadcast(109, doc, kind, object);
}
void Notify_OCGDidChange(PDDoc doc, ASInt32 kind, void* object, ASErrorCode error) {
  Broadcast(110, doc, kind, object, error);
}
