// A bounded cache of one derived object per page of a document, so work computed from a page's
// content is done once. Each thread has one of capacity 16; clients of the "CoreTool" table can
// make their own. Keys compare the document pointer only: entries of a closed document stay
// until they are evicted.
#pragma once

#include <cstdint>
#include <map>
#include <utility>

#include "support/core/as_functable.h"
#include "support/core/as_memory.h"

struct _t_PDDoc;
using PDDoc = _t_PDDoc*;

class CPerPageCache : public LarkStdBase {
 public:
  // Every cached object; the cache deletes its entries through this base.
  class CCachedData : public LarkStdBase {};

  explicit CPerPageCache(uint32_t capacity) : capacity_(capacity) {}
  ~CPerPageCache() override;

  // The entry of (document, page), or null. Lookups leave the stamps alone.
  CCachedData* Find(PDDoc doc, int32_t page) const;
  // Takes ownership of entry (which may be null, as for a failed client allocation).
  void Insert(PDDoc doc, int32_t page, CCachedData* entry);

  uint32_t Count() const { return static_cast<uint32_t>(map_.size()); }
  uint32_t Counter() const { return counter_; }
  // Tests reach the counter's wrap without four billion inserts.
  void SetCounterForTest(uint32_t value) { counter_ = value; }

 private:
  struct KeyLess {
    bool operator()(const std::pair<PDDoc, int32_t>& a,
                    const std::pair<PDDoc, int32_t>& b) const {
      const auto pa = reinterpret_cast<uintptr_t>(a.first);
      const auto pb = reinterpret_cast<uintptr_t>(b.first);
      return pa != pb ? pa < pb : a.second < b.second;
    }
  };
  using Map = std::map<std::pair<PDDoc, int32_t>, std::pair<uint32_t, CCachedData*>, KeyLess>;

  void Clear();

  Map map_;
  uint32_t counter_ = 0;
  uint32_t capacity_;
};

// A client's entry: its free procedure gets the client data when the entry goes.
using CPerPageCacheFreeProc = void (*)(void* clientData);
struct CPerPageCacheClientRec {
  CPerPageCacheFreeProc freeProc;
  void* clientData;
};

class CPDPerPageCacheEntry : public CPerPageCache::CCachedData {
 public:
  explicit CPDPerPageCacheEntry(const CPerPageCacheClientRec& rec) : rec_(rec) {}
  ~CPDPerPageCacheEntry() override;
  const CPerPageCacheClientRec& Record() const { return rec_; }

 private:
  CPerPageCacheClientRec rec_;
};

// "CoreTool" operations. New answers null when memory runs out.
CPerPageCache* CPerPageCacheNew(uint32_t capacity);
void CPerPageCacheSetEntry(CPerPageCache* cache, PDDoc doc, int32_t page,
                           CPerPageCacheFreeProc freeProc, void* clientData);
// 1 with the entry's record copied to out (which may be null), 0 when none is found.
int32_t CPerPageCacheGetEntry(CPerPageCache* cache, PDDoc doc, int32_t page,
                              CPerPageCacheClientRec* out);
// Deletes any library object handed out through the table (caches, point sets).
void LarkObjectDelete(LarkStdBase* object);

// The thread's cache of capacity 16, kept in the imaging state. Free raises 0x40000001 when the
// thread has none.
void PDPerPageCacheNew();
void PDPerPageCacheFree();
CPerPageCache* PDPerPageCacheGet();

// Entries of the "CoreTool" table for the per-page cache and the point set, or null.
ASFuncTableProc IPPerPageCoreToolEntry(ASUns32 selector);
