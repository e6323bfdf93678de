// Enumerators over a document's collections, the object streams of a collection and its
// members, and over every object stream or compressed object of a document. None of them may be
// used while the sets they walk change.
#pragma once

#include <optional>

#include "cos/cos_private.h"

template <class T>
class BasicEtor : public ASAlloc {
 public:
  // Stores the next element; false when there is none.
  virtual bool Next(T* out) = 0;
};

// Over a container's iterator pair.
template <class T, class It>
class ItorEtor : public BasicEtor<T> {
 public:
  ItorEtor(It begin, It end) : at_(begin), end_(end) {}
  bool Next(T* out) override {
    if (at_ == end_) return false;
    *out = *at_++;
    return true;
  }

 private:
  It at_;
  It end_;
};

// Over an implementation it owns.
template <class T>
class Etor : public BasicEtor<T> {
 public:
  explicit Etor(BasicEtor<T>* impl) : impl_(impl) {}
  bool Next(T* out) override { return impl_->Next(out); }

 private:
  std::unique_ptr<BasicEtor<T>> impl_;
};

using CosCollectionList = AS_vector<std::shared_ptr<CollectionRec>>;
using CosObjSetEtor = ItorEtor<CosObj, CosIndObjSet::const_iterator>;

// Collections in list order.
class CollectionInDocE
    : public ItorEtor<std::shared_ptr<CollectionRec>, CosCollectionList::const_iterator> {
 public:
  explicit CollectionInDocE(CosDoc doc)
      : ItorEtor(doc->collections.begin(), doc->collections.end()) {}
};

// A collection's object streams by object number.
class ObjStmInCollectionE : public CosObjSetEtor {
 public:
  explicit ObjStmInCollectionE(const CollectionRec& rec)
      : CosObjSetEtor(rec.objStms.begin(), rec.objStms.end()) {}
};

// A collection's members by object number.
class ObjInCollectionE : public CosObjSetEtor {
 public:
  explicit ObjInCollectionE(const CollectionRec& rec)
      : CosObjSetEtor(rec.members.begin(), rec.members.end()) {}
};

// One set of every collection in turn: collections in list order, then object number.
template <CosIndObjSet CollectionRec::*Set>
class CollectionSetInDocE : public BasicEtor<CosObj> {
 public:
  explicit CollectionSetInDocE(CosDoc doc) : collections_(doc) {}
  bool Next(CosObj* out) override {
    for (;;) {
      if (inner_ && inner_->Next(out)) return true;
      std::shared_ptr<CollectionRec> rec;
      if (!collections_.Next(&rec)) return false;
      if (rec) inner_.emplace((rec.get()->*Set).begin(), (rec.get()->*Set).end());
    }
  }

 private:
  CollectionInDocE collections_;
  std::optional<CosObjSetEtor> inner_;
};
// Every object stream of every collection.
using ObjStmInDocE = CollectionSetInDocE<&CollectionRec::objStms>;
// Every compressed object of the document.
using CompObjInDocE = CollectionSetInDocE<&CollectionRec::members>;
