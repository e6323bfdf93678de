// Byte-range lists: ranges kept both in a red-black tree by start (to cut new
// ranges against what is there) and in a list in the order of adding (the
// order in which they are handed out again).  Ranges are never merged.
#pragma once

#include <cstdint>
#include <vector>

#include "support/files/as_files.h"

// Intrusive reference count; an object deletes itself when it drops to 0.
class RCObject {
 public:
  RCObject() = default;
  RCObject(const RCObject&) = delete;
  RCObject& operator=(const RCObject&) = delete;
  virtual ~RCObject() = default;
  void AddRef() { ++refCount_; }
  void Release() {
    if (--refCount_ == 0) delete this;
  }
  ASInt32 RefCount() const { return refCount_; }

 private:
  ASInt32 refCount_ = 0;
  [[maybe_unused]] ASUns8 shareable_ = 1;  // kept for the record layout
};

// A counted pointer to an RCObject.
template <class T>
class RCPtr {
 public:
  RCPtr() = default;
  RCPtr(T* p) : p_(p) {  // NOLINT: implicit on purpose, like a raw pointer
    if (p_) p_->AddRef();
  }
  RCPtr(const RCPtr& o) : RCPtr(o.p_) {}
  RCPtr(RCPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  RCPtr& operator=(RCPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~RCPtr() {
    if (p_) p_->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// Called with (client value, report data) for each client value of a removed range.
using RangeReportProc = void (*)(ASInt32 clientValue, void* reportData);

// One range.  The list owns its nodes forward; prev is a plain back link so that
// the chain has no reference cycle.
class CRangeNode : public RCObject {
 public:
  CRangeNode(ASInt32 s, ASInt32 len) : start(s), length(len) {}
  int64_t End() const { return int64_t{start} + length - 1; }

  ASInt32 start;
  ASInt32 length;
  ASBool removed = 0;
  CRangeNode* prev = nullptr;
  RCPtr<CRangeNode> next;
  std::vector<ASInt32> notify;
};

class CRangeList : public RCObject {
 public:
  ~CRangeList() override { Clear(); }
  void Append(CRangeNode* node);
  void InsertAfter(CRangeNode* after, CRangeNode* node);
  // The node at index (0-based), or null; consecutive indexes cost one step each.
  CRangeNode* At(ASInt32 index);
  void Clear();
  CRangeNode* Head() const { return head_.get(); }

 private:
  RCPtr<CRangeNode> head_;
  RCPtr<CRangeNode> tail_;
  RCPtr<CRangeNode> cursor_;
  ASInt32 cursorIndex_ = 0;
};

class RangeBTree : public RCObject {
 public:
  struct Node {
    RCPtr<CRangeNode> range;
    ASUns32 colour = 0;  // 1 black, 0 red
    Node* parent = nullptr;
    Node* left = nullptr;
    Node* right = nullptr;
  };
  RangeBTree(RangeReportProc report, void* reportData) : report_(report), reportData_(reportData) {}
  ~RangeBTree() override { Clear(); }
  Node* Root() const { return root_; }
  // Hangs a new red node under parent (on the given side) and rebalances.
  void Attach(Node* parent, bool left, CRangeNode* range);
  void Clear();
  // Runs the report cursor over removed nodes up to and past `removed`.
  void Report(CRangeNode* listHead, CRangeNode* removed);

 private:
  void RotateLeft(Node* x);
  void RotateRight(Node* x);

  Node* root_ = nullptr;
  RCPtr<CRangeNode> reportCursor_;
  RangeReportProc report_;
  void* reportData_;
};

class CRangeTree : public RCObject {
 public:
  explicit CRangeTree(RangeReportProc report = nullptr, void* reportData = nullptr);
  // Adds the parts of [start, start+length) that no node covers, as new nodes
  // appended to the list (or right after `after`).  Client values go to the
  // node that ends up covering the last piece.
  void Add(ASInt32 start, ASInt32 length, CRangeNode* after = nullptr,
           std::vector<ASInt32>* notify = nullptr);
  void Remove(ASInt32 start, ASInt32 length);
  // Appends to out the parts of [start, start+length) that no node covers.
  void Uncovered(ASInt32 start, ASInt32 length, std::vector<ASByteRange>* out) const;
  void Clear();
  ASInt32 Count() const { return count_; }
  CRangeList& List() { return *list_; }
  ASByteRange* Array();

 private:
  RCPtr<RangeBTree> tree_;
  RCPtr<CRangeList> list_;
  ASInt32 count_ = 0;
  std::vector<ASByteRange> array_;
};

class OffsetListObj : public RCObject {
 public:
  OffsetListObj() : tree(new CRangeTree()) {}
  RCPtr<CRangeTree> tree;
};
