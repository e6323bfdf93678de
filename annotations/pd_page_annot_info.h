// Per-page annotation information: which annotation of a page answers which (IRT) in reply
// order, and which carries which name (NM); kept per thread, keyed by document and page index,
// and kept current by the page and annotation change notifications.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "annotations/pd_annot_objects.h"
#include "document/pd_page.h"
#include "support/core/as_memory.h"

// The order of annotation handles: their two 32-bit words, unsigned, first word first, without
// the kind byte (which changes when an indirect object is first read).
bool PDAnnotLess(CosObj a, CosObj b);
struct PDAnnotLessOrder {
  bool operator()(const CosObj& a, const CosObj& b) const { return PDAnnotLess(a, b); }
};
// Reply order: undated first, then by creation time, then by NM bytes (unnamed first), then by
// handle. It is no strict weak order (a dated reply before an undated one is left to the names),
// so it places by position search only, never by sorting.
bool PDAnnotReplyLess(CosObj a, CosObj b);
// A Popup whose Parent is a dictionary.
ASBool PDAnnotIsPopupChild(PDAnnot annot);

// Names to annotations and back; with `unique`, a name maps to one annotation at most.
class AnnotNameIndex {
 public:
  explicit AnnotNameIndex(bool unique) : unique_(unique) {}
  void Add(CosObj annot, const std::string& name);
  void Remove(CosObj annot);
  void RemoveName(const std::string& name);
  bool Has(const std::string& name) const;
  std::vector<CosObj> Get(const std::string& name) const;

 private:
  std::map<std::string, std::vector<CosObj>> forward_;
  std::map<CosObj, std::string, PDAnnotLessOrder> reverse_;
  bool unique_;
};

class CPDPageAnnotInfo : public LarkStdBase {
 public:
  CPDPageAnnotInfo(PDDoc doc, ASInt32 pageIndex) : doc_(doc), pageIndex_(pageIndex) {}

  void Build();
  bool Contains(CosObj annot) const;
  // Its IRT when that is a dictionary and the annotation is on the page, else null.
  CosObj GetParent(CosObj annot) const;
  void SetIRT(CosObj annot, CosObj parent, bool notify);
  void Relink(CosObj annot, bool notify);
  void AddAnnot(CosObj annot);
  void RemoveAnnot(CosObj annot, bool detachReplies);
  ASInt32 CountReplies(CosObj annot) const;
  CosObj GetReply(CosObj annot, ASInt32 index) const;
  ASInt32 GetReplyIndex(CosObj annot) const;
  void DetachReply(CosObj annot, ASInt32 index);
  void SetIRTByNM(CosObj annot, const std::string& name);
  CosObj FindByNM(const std::string& name) const;
  bool HasNM(const std::string& name) const { return names_.Has(name); }
  // Raises 0x20010013 when NM is missing or no string.
  static std::string GetNM(CosObj annot);

  // Handlers of the notifications, for this info's page.
  void OnPageDidAddAnnot(PDPage page, CosObj annot, ASErrorCode error);
  void OnPageWillRemoveAnnot(PDPage page, ASInt32 index);
  void OnAnnotWillChange(CosObj annot, ASAtom key);
  void OnAnnotDidChange(CosObj annot, ASAtom key);

  PDDoc doc() const { return doc_; }
  ASInt32 pageIndex() const { return pageIndex_; }
  ASInt32 count() const { return refCount_; }
  // The annotations of the page the info knows, in handle order.
  std::vector<CosObj> Annots() const;

 private:
  friend class CPDPageAnnotInfoCache;
  friend ASBool PDPageAnnotInfoRelease(CPDPageAnnotInfo* info);
  bool OnThisPage(PDPage page) const;
  void InsertReply(CosObj parent, CosObj reply);
  void EraseReply(CosObj parent, CosObj reply);

  PDDoc doc_;
  ASInt32 pageIndex_;
  ASInt32 refCount_ = 1;
  std::map<CosObj, std::vector<CosObj>, PDAnnotLessOrder> replies_;
  AnnotNameIndex pending_{false};
  AnnotNameIndex names_{true};
};

class CPDPageAnnotInfoCache : public LarkStdBase {
 public:
  // Registers the notification procedures when the thread has a registry.
  CPDPageAnnotInfoCache();
  ~CPDPageAnnotInfoCache() override;
  CPDPageAnnotInfoCache(const CPDPageAnnotInfoCache&) = delete;
  CPDPageAnnotInfoCache& operator=(const CPDPageAnnotInfoCache&) = delete;

  // The page's info with one more reference for the caller (built when new).
  CPDPageAnnotInfo* Acquire(PDPage page);
  void Remove(PDDoc doc, ASInt32 pageIndex);
  void Forget(CPDPageAnnotInfo* info);
  void Reset(PDDoc doc, ASInt32 first, ASInt32 last);
  bool ResetAll();
  // Whether an info of the page is in the cache (for tests).
  bool Holds(PDDoc doc, ASInt32 pageIndex) const;

 private:
  std::map<PDDoc, std::map<ASInt32, CPDPageAnnotInfo*>> docs_;
  ASInt32 resetting_ = 0;
};

// Drops one reference; true when that deleted the info.
ASBool PDPageAnnotInfoRelease(CPDPageAnnotInfo* info);

// The calling thread's cache, made and destroyed with its annotation handler list. Destroy
// raises 0x40000001 when there is none.
struct PDAnnotHandlerRegistryRec;
void PDPageAnnotInfoCacheCreate(PDAnnotHandlerRegistryRec* list);
void PDPageAnnotInfoCacheDestroy(PDAnnotHandlerRegistryRec* list);
// Null when the thread has none.
CPDPageAnnotInfoCache* PDPageAnnotInfoCacheGet();

// The page's info for a scope; raises 0x40000001 when the thread has no cache.
class PDPageAnnotInfoHold {
 public:
  explicit PDPageAnnotInfoHold(PDPage page);
  ~PDPageAnnotInfoHold();
  PDPageAnnotInfoHold(const PDPageAnnotInfoHold&) = delete;
  PDPageAnnotInfoHold& operator=(const PDPageAnnotInfoHold&) = delete;
  CPDPageAnnotInfo* operator->() const { return info_; }
  CPDPageAnnotInfo& operator*() const { return *info_; }

 private:
  CPDPageAnnotInfo* info_;
};
