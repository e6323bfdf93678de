// Page insertion: copying a range of one document's pages into another (or the same) document
// after a given page, with the working record the copy and the later merges share.
#pragma once

#include "cos/cos_copy.h"
#include "document/pd_page.h"
#include "support/core/as_containers.h"
#include "support/text/as_progress.h"

// Flags of PDDocInsertPages (a 16-bit word; other bits are ignored).
enum : ASUns16 {
  kPDInsertOutlines = 0x0001,
  kPDInsertThreads = 0x0002,
  kPDInsertWholeDocument = 0x1000,
};

constexpr ASErrorCode kPDErrNotEnoughTempSpace = 0x40030015;
constexpr ASErrorCode kPDErrPageCopyFailed = 0x4003001C;
constexpr ASErrorCode kPDErrNotUnderstood = 0x4003002F;
constexpr ASErrorCode kPDErrRecoveryFailed = 0x40030036;

// Buckets of every table of the record.
constexpr ASUns16 kInsertPagesBuckets = 523;
// count, insertAfter and firstSourcePage hold this until the operation fills them.
constexpr ASInt32 kInsertPagesUnset = static_cast<ASInt32>(0xA5A5A5A5);

struct DestRenameRecord;

// The working record of one insertion (or replacement): zero-filled at creation, freed with
// InsertPagesContextDestroy on every path.
struct InsertPagesContext {
  PDDoc target;
  CosObj outlineItem;   // outline item made under the target's outline root, or null
  CosObj threadsArray;  // Threads array made in the target's catalog, or null
  ASInt32 lastInsertedIndex;
  ASInt32 count;
  ASInt32 insertAfter;
  ASUns16 cancelled;
  ASUns16 wholeDocument;  // the flags masked with kPDInsertWholeDocument
  ASInt32 firstSourcePage;
  DestRenameRecord* destRenames;
  ASHashTable* outlineSE;      // new outline item -> source structure element
  ASHashTable* structMap;      // source structure element -> its copy
  ASHashTable* structVisited;  // set of source structure elements
  ASHashTable* objrTargets;    // set of objects referred to by copied object references
  ASHashTable* objectMap;      // copied indirect source object -> its copy
  ASHashTable* pendingRefs;    // PDPendingRefKey -> PDPendingRef
  ASHashTable* roleRenames;    // atom -> atom
  ASHashTable* classRenames;   // atom -> atom
  ASHashTable* idMap;          // PDInsertString -> PDInsertString
  ASHashTable* idSet;          // set of PDInsertString
  ASUns16 appendWholeDocument;
  ASUns16 targetWasEmpty;
};

// A string key or value of the ID tables: bytes owned by the table's record.
struct PDInsertString {
  ASUns8* bytes;
  ASInt32 length;
};

// Raises 0x40000002 without memory (nothing is left behind).
InsertPagesContext* InsertPagesContextNew(PDDoc target);
// Frees the tables, the strings they own and the renaming record; null is accepted.
void InsertPagesContextDestroy(InsertPagesContext* context);

// Owns a context for a scope.
class InsertPagesContextHolder {
 public:
  explicit InsertPagesContextHolder(PDDoc target) : context_(InsertPagesContextNew(target)) {}
  InsertPagesContextHolder(const InsertPagesContextHolder&) = delete;
  InsertPagesContextHolder& operator=(const InsertPagesContextHolder&) = delete;
  ~InsertPagesContextHolder() { InsertPagesContextDestroy(context_); }
  InsertPagesContext* Get() const { return context_; }
  // Frees the record now; Get answers null afterwards.
  void Reset() {
    InsertPagesContextDestroy(context_);
    context_ = nullptr;
  }

 private:
  InsertPagesContext* context_;
};

// Object-map access: the copy of a source object, or null.
CosObj InsertPagesMapGet(InsertPagesContext* context, CosObj source);
// Records the copy unless the source has one already.
void InsertPagesMapPut(InsertPagesContext* context, CosObj source, CosObj copy);
// Byte hash of the string tables.
ASUns16 InsertPagesStringHash(const ASUns8* bytes, ASInt32 length, ASUns16 buckets);

// Copies pages firstPage .. firstPage + pageCount - 1 (pageCount -3: to the end) of source into
// target after page insertAfter (-1: before the first, -2: after the last). Raises on failure,
// after every will-notification got its did-notification; the pages copied so far are removed.
void PDDocInsertPages(PDDoc target, ASInt32 insertAfter, PDDoc source, ASInt32 firstPage,
                      ASInt32 pageCount, ASUns16 flags, const ASProgressMonitorRec* monitor,
                      void* monitorData, ASCancelProc cancelProc, void* cancelData);

// ---- Checks and helpers insertion shares with replacement ----
// A source other than the target that has a security handler and does not grant changing its
// security or its pages raises 0x40030028; a version 2 file raises 0x4003002F.
void PDInsertCheckSource(PDDoc target, PDDoc source);
// Raises 0x40030015 when the target file's volume cannot take count of the srcCount source pages
// plus a margin (0x40000009 when its file system cannot tell); a target without a file passes.
void PDInsertCheckFreeSpace(PDDoc target, PDDoc source, ASInt32 srcCount, ASInt32 count);
// Raises 0x40000002 when memory stays short after a reclaim.
void PDInsertCheckMemory();
// Optional content's copy procedure over the object map of the context given as client data.
ASBool PDInsertMapCopy(CosObj source, CosObj* copy, void* context);

// ---- What insertion asks of other subsystems ----
// Optional content's copy procedure: the target's copy of a source object, false when none.
using PDInsertCopyProc = ASBool (*)(CosObj source, CosObj* copy, void* clientData);

struct PDInsertPagesProcs {
  ASBool (*mergedFontsUpdate)(PDDoc doc, ASInt32 first, ASInt32 count,
                              const ASProgressMonitorRec* monitor, void* monitorData,
                              ASCancelProc cancel, void* cancelData);
  void (*scanJBIG2Globals)(PDDoc doc, ASInt32 reserved, ASInt32 first, ASInt32 last,
                           ASInt32 reserved2);
  void (*resourcesTrim)(ASInt32 budget, void* resources);
  void (*wordFindersUpdate)(PDDoc doc, ASInt32 kind, ASInt32 first, ASInt32 last, ASErrorCode error,
                            ASInt32 reserved);
  ASInt32 (*memoryReclaim)(ASInt32 bytes);
  void (*copyOC)(PDDoc target, PDDoc source, PDInsertCopyProc proc, void* clientData,
                 ASBool nesting);
};
// Process-wide; null restores the subsystems' own entries.
void PDInsertPagesSetProcs(const PDInsertPagesProcs* procs);
