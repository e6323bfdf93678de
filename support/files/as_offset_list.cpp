// Byte-range lists.
#include <new>
#include <utility>

#include "support/files/as_offset_list_private.h"

namespace {

// Keeps sets of byte ranges that do not overlap and can be cut against each other. Each range node
// hangs in a search tree ordered by start and in a list ordered by insertion, and both hold
// counted references to it. A request becomes a stack of pieces with inclusive ends, each of which
// descends the tree from the root: adding creates nodes for bytes that no node covers, removing
// trims, splits or marks nodes. A node marked as removed stays linked in both structures. The
// procedural functions at the end wrap one such tree per list object.
struct Piece {
  int64_t low;
  int64_t high;
};

// Each operation of the procedural interface turns any internal failure into 0x40000001.
template <class Body>
decltype(auto) Guarded(Body&& body) {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    ASRaise(kASErrGeneral);
  }
}

}  // namespace

// ---- CRangeList

void CRangeList::Append(CRangeNode* node) {
  node->prev = tail_.get();
  if (tail_) {
    tail_->next = node;
  } else {
    head_ = node;
  }
  tail_ = node;
}

void CRangeList::InsertAfter(CRangeNode* after, CRangeNode* node) {
  if (!after) return Append(node);
  // The new node takes its reference to the successor before after->next is overwritten; in the
  // other order the successor could lose its last reference and be deleted.
  node->next = after->next;
  if (node->next) {
    node->next->prev = node;
  } else {
    tail_ = node;
  }
  node->prev = after;
  after->next = node;
  // An insertion in the middle shifts the index of every later node, so the cached position is
  // dropped. Append shifts nothing and keeps it.
  cursor_ = RCPtr<CRangeNode>();
  cursorIndex_ = 0;
}

CRangeNode* CRangeList::At(ASInt32 index) {
  if (index < 0) return nullptr;
  CRangeNode* n = head_.get();
  ASInt32 i = 0;
  // The walk only goes forward, so the cursor helps just when it is at or before the wanted index.
  // With the cursor at 5, index 6 takes one step, while index 2 starts from the head.
  if (cursor_ && cursorIndex_ <= index) {
    n = cursor_.get();
    i = cursorIndex_;
  }
  while (n && i < index) {
    n = n->next.get();
    ++i;
  }
  if (n) {
    cursor_ = n;
    cursorIndex_ = i;
  }
  return n;
}

void CRangeList::Clear() {
  cursor_ = RCPtr<CRangeNode>();
  cursorIndex_ = 0;
  tail_ = RCPtr<CRangeNode>();
  // Unlink one node at a time so that a long chain never unwinds recursively.
  RCPtr<CRangeNode> n = std::move(head_);
  head_ = RCPtr<CRangeNode>();
  while (n) {
    RCPtr<CRangeNode> next = std::move(n->next);
    n->next = RCPtr<CRangeNode>();
    n->prev = nullptr;
    n = std::move(next);
  }
}

// ---- RangeBTree

void RangeBTree::RotateLeft(Node* x) {
  Node* y = x->right;
  x->right = y->left;
  if (y->left) y->left->parent = x;
  y->parent = x->parent;
  if (!x->parent) {
    root_ = y;
  } else if (x == x->parent->left) {
    x->parent->left = y;
  } else {
    x->parent->right = y;
  }
  y->left = x;
  x->parent = y;
}

void RangeBTree::RotateRight(Node* x) {
  Node* y = x->left;
  x->left = y->right;
  if (y->right) y->right->parent = x;
  y->parent = x->parent;
  if (!x->parent) {
    root_ = y;
  } else if (x == x->parent->right) {
    x->parent->right = y;
  } else {
    x->parent->left = y;
  }
  y->right = x;
  x->parent = y;
}

void RangeBTree::Attach(Node* parent, bool left, CRangeNode* range) {
  Node* z = new Node;
  z->range = range;
  z->parent = parent;
  if (!parent) {
    root_ = z;
  } else if (left) {
    parent->left = z;
  } else {
    parent->right = z;
  }
  auto red = [](Node* n) { return n && n->colour == 0; };
  while (z != root_ && red(z->parent)) {
    Node* p = z->parent;
    // A red parent is never the root, because the root is painted black at the end of each call,
    // so g is not null.
    Node* g = p->parent;
    if (p == g->left) {
      Node* u = g->right;
      // With a red uncle no rotation is needed: the black of g moves down to p and u, and a
      // possible red-red conflict moves up to g.
      if (red(u)) {
        p->colour = u->colour = 1;
        g->colour = 0;
        z = g;
        continue;
      }
      if (z == p->right) {
        z = p;
        RotateLeft(z);
        p = z->parent;
      }
      p->colour = 1;
      g->colour = 0;
      RotateRight(g);
    } else {
      Node* u = g->left;
      if (red(u)) {
        p->colour = u->colour = 1;
        g->colour = 0;
        z = g;
        continue;
      }
      if (z == p->left) {
        z = p;
        RotateRight(z);
        p = z->parent;
      }
      p->colour = 1;
      g->colour = 0;
      RotateLeft(g);
    }
  }
  root_->colour = 1;
}

void RangeBTree::Clear() {
  reportCursor_ = RCPtr<CRangeNode>();
  std::vector<Node*> stack;
  if (root_) stack.push_back(root_);
  while (!stack.empty()) {
    Node* n = stack.back();
    stack.pop_back();
    if (n->left) stack.push_back(n->left);
    if (n->right) stack.push_back(n->right);
    delete n;
  }
  root_ = nullptr;
}

void RangeBTree::Report(CRangeNode* listHead, CRangeNode* /*removed*/) {
  if (!report_) return;
  // Values are reported in list order, so only a removed prefix of the list is
  // reported; the cursor remembers the last node reported.
  CRangeNode* c = reportCursor_ ? reportCursor_->next.get() : listHead;
  // In a list A, B, C, removing B reports nothing while A remains; removing A then reports the
  // values of A and B, in that order.
  while (c && c->removed) {
    std::vector<ASInt32> values = std::move(c->notify);
    c->notify.clear();
    for (ASInt32 v : values) report_(v, reportData_);
    reportCursor_ = c;
    c = c->next.get();
  }
}

// ---- CRangeTree

CRangeTree::CRangeTree(RangeReportProc report, void* reportData)
    : tree_(new RangeBTree(report, reportData)), list_(new CRangeList()) {}

// Cuts [start, start + length) against the tree.  For each piece that a node
// covers, covered(node, last) is called; for each piece no node covers,
// uncovered(parent, left, low, high, last), where (parent, left) is where a
// node for it would hang.  `last` is true for the final piece.
template <class Covered, class Uncovered>
void WalkPieces(RangeBTree& tree, ASInt32 start, ASInt32 length, Covered covered,
                Uncovered uncovered) {
  if (length < 1) return;
  std::vector<Piece> stack{{start, int64_t{start} + length - 1}};
  while (!stack.empty()) {
    Piece p = stack.back();
    stack.pop_back();
    // Each piece starts at the root again, since uncovered() may have attached a node and rotated
    // the tree meanwhile.
    RangeBTree::Node* n = tree.Root();
    RangeBTree::Node* parent = nullptr;
    bool left = false;
    CRangeNode* cover = nullptr;
    while (n) {
      int64_t s = n->range->start;
      int64_t e = n->range->End();
      if (p.low < s) {
        if (p.high >= s) {
          // The part from s on waits on the stack while the part below s goes left, so pieces come
          // out in ascending order. With only a node for 10 to 19, the range 5 to 24 gives 5 to 9
          // uncovered, skips 10 to 19, and gives 20 to 24 uncovered as the last piece.
          stack.push_back({s, p.high});
          p.high = s - 1;
        }
        parent = n;
        left = true;
        n = n->left;
      } else {
        if (e >= p.high) {
          cover = n->range.get();
          break;
        }
        if (e >= p.low) p.low = e + 1;
        parent = n;
        left = false;
        n = n->right;
      }
    }
    if (cover) {
      covered(cover, stack.empty());
    } else {
      uncovered(parent, left, p.low, p.high, stack.empty());
    }
  }
}

void CRangeTree::Add(ASInt32 start, ASInt32 length, CRangeNode* after,
                     std::vector<ASInt32>* notify) {
  auto takeNotify = [&](CRangeNode* node, bool last) {
    if (last && notify && !notify->empty()) {
      node->notify.insert(node->notify.end(), notify->begin(), notify->end());
      notify->clear();
    }
  };
  WalkPieces(*tree_, start, length, takeNotify,
             [&](RangeBTree::Node* parent, bool left, int64_t low, int64_t high, bool last) {
               auto* node =
                   new CRangeNode(static_cast<ASInt32>(low), static_cast<ASInt32>(high - low + 1));
               // The node is born with a count of 0; this reference keeps it alive while list and
               // tree take theirs.
               RCPtr<CRangeNode> hold(node);
               list_->InsertAfter(after, node);
               if (after) after = node;
               ++count_;
               // parent and left come from the descent just made and hold only until the tree
               // changes, so each node is attached before the next piece is walked.
               tree_->Attach(parent, left, node);
               takeNotify(node, last);
             });
}

void CRangeTree::Uncovered(ASInt32 start, ASInt32 length, std::vector<ASByteRange>* out) const {
  WalkPieces(
      *tree_, start, length, [](CRangeNode*, bool) {},
      [&](RangeBTree::Node*, bool, int64_t low, int64_t high, bool) {
        out->push_back({static_cast<ASInt32>(low), static_cast<ASInt32>(high - low + 1)});
      });
}

void CRangeTree::Remove(ASInt32 start, ASInt32 length) {
  if (length < 1) return;
  std::vector<Piece> stack{{start, int64_t{start} + length - 1}};
  while (!stack.empty()) {
    Piece p = stack.back();
    stack.pop_back();
    for (RangeBTree::Node* n = tree_->Root(); n;) {
      CRangeNode* r = n->range.get();
      int64_t s = r->start;
      int64_t e = r->End();
      if (!r->removed) {
        if (s >= p.low && p.high >= e) {
          r->removed = 1;
          --count_;
          tree_->Report(list_->Head(), r);
        } else if (s >= p.low && s <= p.high && p.high < e) {
          // The start may rise in place because nodes do not overlap: it stays below the start of
          // the next node, so the tree order holds.
          r->start = static_cast<ASInt32>(p.high + 1);
          r->length = static_cast<ASInt32>(e - p.high);
        } else if (s < p.low && p.low <= e && e <= p.high) {
          r->length = static_cast<ASInt32>(p.low - s);
        } else if (s < p.low && p.high < e) {
          // The hole lies inside the node. Removing 40 to 59 from 0 to 99 leaves r with 0 to 39
          // and adds 60 to 99 right after it; r has to shrink first, or Add would find the tail
          // still covered. The client values move to the tail.
          r->length = static_cast<ASInt32>(p.low - s);
          std::vector<ASInt32> values = std::move(r->notify);
          r->notify.clear();
          Add(static_cast<ASInt32>(p.high + 1), static_cast<ASInt32>(e - p.high), r, &values);
          break;
        }
      }
      // s and e are the bounds from before the trimming, so the bytes just handled are cut from
      // the piece as well.
      if (p.low >= s) {
        if (e >= p.high) break;
        if (e >= p.low) p.low = e + 1;
        n = n->right;
      } else {
        if (p.high >= s) {
          stack.push_back({s, p.high});
          p.high = s - 1;
        }
        n = n->left;
      }
    }
  }
}

void CRangeTree::Clear() {
  tree_->Clear();
  list_->Clear();
  count_ = 0;
}

ASByteRange* CRangeTree::Array() {
  size_t n = count_ > 0 ? static_cast<size_t>(count_) : 0;
  // The empty test gives even an empty list a valid array. The buffer belongs to the tree, and the
  // next call overwrites it.
  if (array_.size() < n || array_.empty()) array_.resize(n + 1000);
  std::fill(array_.begin(), array_.end(), ASByteRange{0, 0});
  for (size_t i = 0; i < n; ++i) {
    CRangeNode* node = list_->At(static_cast<ASInt32>(i));
    if (node && !node->removed) array_[i] = {node->start, node->length};
  }
  return array_.data();
}

// ---- the procedural interface

ASOffsetList ASOffsetListNew() {
  OffsetListObj* list = new (std::nothrow) OffsetListObj();
  if (!list) ASRaise(kASErrNoMemory);
  // A new object counts 0 references; this one is the caller's, given back by ASOffsetListDestroy.
  list->AddRef();
  return list;
}

void ASOffsetListDestroy(ASOffsetList list) {
  if (list) list->Release();
}

ASBool ASOffsetListAdd(ASOffsetList list, ASInt32 start, ASInt32 length) {
  // 0 means only that the length was below 1; a range that is already covered also returns 1.
  if (length < 1) return 0;
  Guarded([&] { list->tree->Add(start, length); });
  return 1;
}

ASBool ASOffsetListAddArray(ASOffsetList list, const ASByteRange* ranges, ASInt32 count) {
  ASBool all = 1;
  for (ASInt32 i = 0; i < count; ++i) {
    if (!ASOffsetListAdd(list, ranges[i].offset, ranges[i].length)) all = 0;
  }
  return all;
}

ASBool ASOffsetListRemove(ASOffsetList list, ASInt32 start, ASInt32 length) {
  if (length < 1) return 0;
  Guarded([&] { list->tree->Remove(start, length); });
  return 1;
}

ASInt32 ASOffsetListCount(ASOffsetList list) { return list ? list->tree->Count() : 0; }

ASBool ASOffsetListGetRange(ASOffsetList list, ASInt32 index, ASInt32* start, ASInt32* length) {
  CRangeNode* node = list ? list->tree->List().At(index) : nullptr;
  if (start) *start = node ? node->start : 0;
  if (length) *length = node ? node->length : 0;
  return node ? 1 : 0;
}

ASByteRange* ASOffsetListGetArray(ASOffsetList list) {
  return Guarded([&] { return list->tree->Array(); });
}

void ASOffsetListClear(ASOffsetList list) {
  if (list) list->tree->Clear();
}

void ASOffsetListDifference(ASOffsetList list, ASOffsetList other, ASOffsetList result) {
  Guarded([&] {
    // The parts are collected before anything is added, so the walk is not disturbed when result
    // is also list or other.
    std::vector<ASByteRange> parts;
    for (CRangeNode* n = other->tree->List().Head(); n; n = n->next.get()) {
      if (!n->removed) list->tree->Uncovered(n->start, n->length, &parts);
    }
    for (const ASByteRange& r : parts) result->tree->Add(r.offset, r.length);
  });
}
