// Notifications: the per-thread registry of callback lists (one list per number, ordered by
// priority) and one broadcaster for each number the library sends.
//
// A broadcaster calls every proc of its number's list on the calling thread, passing the
// notification's arguments followed by the registration's clientData. A library error raised
// by a proc is dropped and the later procs still run; a proc may register or unregister procs,
// itself included, and may send notifications again while it runs.
#pragma once

#include "support/core/as_atoms.h"
#include "support/core/as_errors.h"
#include "support/core/as_types.h"

struct ASPool;
struct CosObj;
struct _t_ASStmRec;
struct ASTextRec;
struct _t_PDDoc;
struct _t_PDPage;
struct _t_PDOCContext;
struct PDDocSaveParamsRec;

using ASStm = _t_ASStmRec*;
using ASText = ASTextRec*;
using PDDoc = _t_PDDoc*;
using PDPage = _t_PDPage*;
using PDOCContext = _t_PDOCContext*;
using PDDocSaveParams = PDDocSaveParamsRec*;

// A notification number, 0 to 128.
using Notify_Type = ASInt32;
constexpr ASInt32 kNotifyTypeCount = 129;

// Stored untyped; each number calls it as void(its arguments..., void* clientData).
using Notify_Proc = void (*)();
template <class Fn>
Notify_Proc NotifyProcOf(Fn* fn) {
  return reinterpret_cast<Notify_Proc>(fn);
}

struct Notify_Node {
  Notify_Proc proc;
  void* client;  // matches registrations on removal; null for the library's own
  void* clientData;
  ASInt32 priority;  // lower first
  Notify_Node* next;
  Notify_Node* prev;
  // Number of broadcasts now calling this node's proc (nested broadcasts hold it more than once).
  ASUns16 inCall;
  // Unregistered while in call: the last broadcast that holds it frees it.
  ASUns16 removePending;
};

// The thread's registry (ASThreadContext::notify).
struct ASNotifyThreadState {
  Notify_Node** lists;  // kNotifyTypeCount heads
  ASPool* pool;         // nodes; made at the first registration
};

// Registry. Types outside 0..128 raise 0x40000003.
void Notify_Init();
void Notify_Terminate();
// Raises 0x40000001 when the thread has no registry.
void Notify_RegisterProcWithPriority(Notify_Type type, void* client, Notify_Proc proc,
                                     void* clientData, ASInt32 priority);
void Notify_RegisterProc(Notify_Type type, void* client, Notify_Proc proc, void* clientData);
// Removes the first matching node; nothing when none matches or the thread has no registry.
void Notify_UnregisterProc(Notify_Type type, void* client, Notify_Proc proc, void* clientData);
void Notify_UnregisterClient(void* client);

// Record of 79 and 78. size is sizeof this record.
struct PDDocInsertPagesParamsRec {
  ASUns32 size;
  PDDoc targetDoc;
  ASInt32 insertAfterThisPage;
  PDDoc srcDoc;  // null for a new empty page
  ASInt32 srcFromPage;
  ASInt32 srcToPage;
  ASUns16 insertFlags;
  ASErrorCode error;
};
using PDDocInsertPagesParams = PDDocInsertPagesParamsRec*;

// ---- Broadcasters (number in the comment) ----
// Library
void Notify_LibraryInitialized();  // 0
void Notify_LibraryTerminating();  // 1
void Notify_LibraryDidStart();     // 115
// Documents and pages
void Notify_DocWillInsertPages(PDDoc doc, ASInt32 insertAfter, PDDoc srcDoc, ASInt32 srcFrom,
                               ASInt32 srcTo);  // 15
void Notify_DocDidInsertPages(PDDoc doc, ASInt32 insertAfter, PDDoc srcDoc, ASInt32 srcFrom,
                              ASInt32 srcTo, ASErrorCode error);  // 16
void Notify_DocWillInsertPagesEx(PDDocInsertPagesParams params);  // 79
void Notify_DocDidInsertPagesEx(PDDocInsertPagesParams params);   // 78
void Notify_DocWillReplacePages(PDDoc doc, ASInt32 first, ASInt32 last, PDDoc srcDoc,
                                ASInt32 srcFirst, ASInt32 srcLast);  // 17
void Notify_DocDidReplacePages(PDDoc doc, ASInt32 first, ASInt32 last, PDDoc srcDoc,
                               ASInt32 srcFirst, ASInt32 srcLast, ASErrorCode error);     // 18
void Notify_DocWillMovePages(PDDoc doc, ASInt32 moveAfter, ASInt32 first, ASInt32 last);  // 19
void Notify_DocDidMovePages(PDDoc doc, ASInt32 moveAfter, ASInt32 first, ASInt32 last,
                            ASErrorCode error);                                            // 20
void Notify_DocWillDeletePages(PDDoc doc, ASInt32 first, ASInt32 last);                    // 21
void Notify_DocDidDeletePages(PDDoc doc, ASInt32 first, ASInt32 last, ASErrorCode error);  // 22
void Notify_DocWillChangePages(PDDoc doc, ASInt32 kind, ASInt32 first, ASInt32 last);      // 23
void Notify_DocDidChangePages(PDDoc doc, ASInt32 kind, ASInt32 first, ASInt32 last,
                              ASErrorCode error);                                      // 24
void Notify_DocModified(PDDoc doc);                                                    // 25
void Notify_PageContentsDidChange(PDPage page);                                        // 34
void Notify_PageContentsDidChangeEx(PDPage page, ASBool flag);                         // 50
void Notify_DocDidChangePageLabels(PDDoc doc, ASInt32 first, ASInt32 last);            // 60
void Notify_DocPagesNeedRedraw(PDDoc doc, ASInt32 mask, ASInt32 first, ASInt32 last);  // 93
void Notify_DocDidCreate(PDDoc doc);                                                   // 89
void Notify_DocWillClose(PDDoc doc);                                                   // 59
void Notify_DocDidClose(PDDoc doc);                                                    // 77
void Notify_DocMetadataChanged(PDDoc doc);                                             // 90
void Notify_DocWillSave(PDDoc doc);                                                    // 32
void Notify_DocWillSaveEx(PDDoc doc, PDDocSaveParams params);                          // 56
void Notify_DocDidSave(PDDoc doc, ASErrorCode error);                                  // 33
void Notify_DocSecurityChanged(PDDoc doc);                                             // 118
void Notify_DocDidSetXMPMetadata(PDDoc doc, ASText text);                              // 126
void Notify_CosObjDidSetXMPMetadata(CosObj obj, ASText text);                          // 127
// Article threads
void Notify_DocDidAddThread(PDDoc doc, CosObj thread);      // 30
void Notify_DocWillRemoveThread(PDDoc doc, ASInt32 index);  // 49
void Notify_DocDidRemoveThread(PDDoc doc, ASInt32 index);   // 31
void Notify_ThreadDidChange(CosObj thread);                 // 42
// Annotations
void Notify_AnnotDidCreate(CosObj annot, PDPage page);                           // 39
void Notify_PageWillAddAnnot(PDPage page, ASInt32 addAfter, CosObj annot);       // 35
void Notify_PageDidAddAnnot(PDPage page, CosObj annot, ASErrorCode error);       // 36
void Notify_PageWillRemoveAnnot(PDPage page, ASInt32 index);                     // 37
void Notify_PageDidRemoveAnnot(PDPage page, ASInt32 index, ASErrorCode error);   // 38
void Notify_PageDidRemoveAnnotEx(PDPage page, CosObj annot, ASErrorCode error);  // 111
void Notify_AnnotWillChange(CosObj annot, ASAtom key);                           // 40
void Notify_AnnotDidChange(CosObj annot, ASAtom key, ASErrorCode error);         // 41
void Notify_AnnotsWillCopy(PDDoc doc);                                           // 61
void Notify_AnnotsDidCopy(PDDoc doc);                                            // 63
void Notify_AnnotsWillImport(PDDoc doc);                                         // 62
void Notify_AnnotsDidImport(PDDoc doc);                                          // 73
void Notify_AnnotWillDraw(PDDoc doc, ASInt32 pageNumber, PDPage page);           // 87
void Notify_AnnotDidDraw(PDDoc doc, ASInt32 pageNumber, PDPage page);            // 88
void Notify_AnnotWillPrint(CosObj annot, ASInt32 pageNumber);                    // 97
void Notify_AnnotDidPrint(CosObj annot, ASInt32 pageNumber, ASInt32 outcome);    // 98
// Outline items
void Notify_BookmarkDidCreate(CosObj item);                                 // 43
void Notify_BookmarkDidAddChild(CosObj item);                               // 44
void Notify_BookmarkWillChange(CosObj item, ASAtom key);                    // 45
void Notify_BookmarkDidChange(CosObj item, ASAtom key, ASErrorCode error);  // 46
void Notify_BookmarkWillChangeOpenState(CosObj item, ASBool open);          // 104
void Notify_BookmarkDidChangeOpenState(CosObj item, ASBool open);           // 105
void Notify_BookmarkDidRemove(CosObj item);                                 // 82
void Notify_BookmarkWillDestroyItem(CosObj item);                           // 47
void Notify_BookmarkDidDestroyItem(CosObj item, ASErrorCode error);         // 48
// Name and number trees
void Notify_NameTreeDidPut(CosObj tree, CosObj key, CosObj value);                // 75
void Notify_NumberTreeDidPut(CosObj tree, ASInt32 key, CosObj value);             // 80
void Notify_NameTreeDidRemoveEntry(CosObj tree, CosObj key);                      // 76
void Notify_NumberTreeDidRemoveEntry(CosObj tree, ASInt32 key);                   // 81
void Notify_NameTreeWillRemoveKey(CosObj tree, const char* key, ASInt32 length);  // 122
// PostScript jobs
void Notify_PrintJobDidSetUp(PDDoc doc, ASUns16 value);                         // 112
void Notify_PrintDidEmitHeader(PDDoc doc, ASStm stm);                           // 70
void Notify_PrintDidBeginProlog(PDDoc doc, ASStm stm);                          // 64
void Notify_PrintDidBeginSetup(PDDoc doc, ASStm stm);                           // 65
void Notify_PrintWillEmitDocResources(PDDoc doc, ASStm stm);                    // 94
void Notify_PrintDidEmitDocSetup(PDDoc doc, ASStm stm, ASInt32 languageLevel);  // 55
void Notify_PrintDidEmitSetup(PDDoc doc, ASStm stm);                            // 66
void Notify_DocWillPrint(PDDoc doc, ASInt32 first, ASInt32 last, ASInt32 languageLevel,
                         ASBool binaryOK);                                                 // 26
void Notify_DocWillPrintPage(PDDoc doc, ASInt32 pageNumber, ASStm stm);                    // 28
void Notify_PrintDidBeginPageSetup(PDDoc doc, ASInt32 pageNumber, ASStm stm);              // 67
void Notify_PrintDidEmitPageTrailer(PDDoc doc, ASInt32 pageNumber, ASStm stm);             // 68
void Notify_DocDidPrintPage(PDDoc doc, ASInt32 pageNumber, ASStm stm, ASErrorCode error);  // 29
void Notify_DocDidPrint(PDDoc doc, ASInt32 first, ASInt32 last, ASErrorCode error);        // 27
void Notify_PrintDidEmitTrailer(PDDoc doc, ASStm stm);                                     // 69
// Optional content
void Notify_OCContextWillChange(PDOCContext context, ASInt32 kind, void* detail);  // 107
void Notify_OCContextDidChange(PDOCContext context, ASInt32 kind, void* detail,
                               ASErrorCode error);                                   // 108
void Notify_OCGWillChange(PDDoc doc, ASInt32 kind, void* object);                    // 109
void Notify_OCGDidChange(PDDoc doc, ASInt32 kind, void* object, ASErrorCode error);  // 110

// Whether a number has a broadcaster (82 of the 129 do).
ASBool NotifyHasBroadcaster(Notify_Type type);
