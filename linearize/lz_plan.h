// The plan of a linearized save: the per-object records, the collections that group objects for
// writing, the two parts of the file, and the paged tables indexed by object number that the
// planning uses.
#pragma once

#include <cstdint>
#include <list>
#include <set>

#include "cos/cos_savers.h"
#include "support/files/as_file_classes.h"

template <class T>
using AS_list = std::list<T, CosAllocator<T>>;
template <class T, class Less = std::less<T>>
using AS_set = std::set<T, Less, CosAllocator<T>>;
using ASFileClasses::SmartPointer;

// ---- Paged tables --------------------------------------------------------------------------

// A vector over 32-bit indexes that allocates pages of 1024 elements only where indexes are
// written, so large and sparse object numbers cost memory only where objects exist.
template <class T>
class huge_vector : public ASAlloc {
 public:
  static constexpr ASUns32 kPageSize = 1024;
  struct SubVector : public ASAlloc {
    SubVector() : items(kPageSize, T()) {}
    AS_vector<T> items;
    ASUns32 lowest = kPageSize;
    ASUns32 highest = 0;
  };

  ~huge_vector() override = default;
  // The element at i, creating its page (zero-filled) when needed.
  T& operator[](ASUns32 i) {
    lowest_ = std::min(lowest_, i);
    highest_ = std::max(highest_, i);
    const ASUns32 p = i / kPageSize;
    if (pages_.size() <= p) pages_.resize(static_cast<size_t>(p) + 1);
    if (!pages_[p]) pages_[p] = SmartPointer<SubVector>(new SubVector());
    SubVector& page = *pages_[p].get();
    const ASUns32 slot = i % kPageSize;
    page.lowest = std::min(page.lowest, slot);
    page.highest = std::max(page.highest, slot);
    return page.items[slot];
  }
  // True when i lies within the written bounds of the table and of its page; creates nothing.
  virtual bool Exists(ASUns32 i) const {
    if (i < lowest_ || i > highest_) return false;
    const SubVector* page = Page(i);
    if (!page) return false;
    const ASUns32 slot = i % kPageSize;
    return page->lowest <= slot && slot <= page->highest;
  }
  // The element at i, or a default value when its page does not exist; creates nothing.
  T Get(ASUns32 i) const {
    const SubVector* page = Page(i);
    return page ? page->items[i % kPageSize] : T();
  }
  void Clear() {
    pages_.clear();
    lowest_ = 0xFFFFFFFF;
    highest_ = 0;
  }
  ASUns32 Lowest() const { return lowest_; }
  ASUns32 Highest() const { return highest_; }
  // Pages that exist.
  size_t PageCount() const {
    size_t n = 0;
    for (const auto& page : pages_) n += page ? 1 : 0;
    return n;
  }

 private:
  const SubVector* Page(ASUns32 i) const {
    const ASUns32 p = i / kPageSize;
    return p < pages_.size() ? pages_[p].get() : nullptr;
  }

  AS_vector<SmartPointer<SubVector>> pages_;
  ASUns32 lowest_ = 0xFFFFFFFF;
  ASUns32 highest_ = 0;
};

// A bit per object number: bit n is bit n mod 8 of byte n div 8 (8192 numbers a page).
class huge_boolvector : public ASAlloc {
 public:
  void Set(ASUns32 n) { bytes_[n / 8] |= static_cast<unsigned char>(1u << (n % 8)); }
  void Reset(ASUns32 n) {
    if (bytes_.Exists(n / 8)) bytes_[n / 8] &= static_cast<unsigned char>(~(1u << (n % 8)));
  }
  bool Test(ASUns32 n) const { return (bytes_.Get(n / 8) >> (n % 8)) & 1u; }
  void Clear() { bytes_.Clear(); }
  const huge_vector<unsigned char>& Bytes() const { return bytes_; }

 private:
  huge_vector<unsigned char> bytes_;
};

// Levels of visited object numbers, newest first. A number is marked in one level at most, and
// the union of the levels is kept beside them, so asking whether any level holds a number does
// not depend on how many levels there are.
class TraverseList : public ASAlloc {
 public:
  void Push() { levels_.emplace_front(); }
  // Marks n in the front level (making a first level when there is none); nothing when some
  // level holds it already.
  void Mark(ASUns32 n) {
    if (Marked(n)) return;
    if (levels_.empty()) Push();
    levels_.front().push_back(n);
    all_.Set(n);
  }
  bool Marked(ASUns32 n) const { return all_.Test(n); }
  void Pop() {
    if (levels_.empty()) return;
    for (ASUns32 n : levels_.front()) all_.Reset(n);
    levels_.pop_front();
  }
  void Clear() {
    levels_.clear();
    all_.Clear();
  }
  size_t Depth() const { return levels_.size(); }

 private:
  AS_list<AS_vector<ASUns32>> levels_;
  huge_boolvector all_;
};

using LMXSet = AS_set<unsigned long>;
using StackOCosObjs = AS_vector<CosObj>;
using FilePosVec = AS_vector<unsigned long>;

// ---- Records -------------------------------------------------------------------------------

class LinCollection;
struct ObjInfoRec;
using ObjInfo = ObjInfoRec*;
using ObjInfoList = AS_list<ObjInfo>;

// Object-stream states of a record.
enum : ASInt32 {
  kObjInfoUnassigned = 0,
  kObjInfoPlain = 1,
  kObjInfoInObjStm = 2,
  kObjInfoIsObjStm = 3,
};

// What the planning knows of one indirect object.
struct ObjInfoRec : public ASAlloc {
  ~ObjInfoRec() override = default;
  ASUns32 number = 0;
  ASInt32 kind = 0;
  ASInt32 category = 0;
  ASUns8 inPages = 0;
  ASInt32 page = 0;
  ASUns8 pageOwned = 0;
  ASUns8 shared = 0;
  ASUns8 numbered = 0;
  ASInt32 state = kObjInfoUnassigned;
  // Pages use it from outside their sections: in an object stream they would count as users of
  // the stream's other members too, so it is written plain.
  ASUns8 plainOnly = 0;
  LinCollection* owner = nullptr;
  // The record's node in its owner's member list, so moving it does not search the list.
  ObjInfoList::iterator node{};
};

// A new object stream of a collection and the members it holds, in insertion order.
struct ObjStmInfoRec : public ObjInfoRec {
  CosObj stream{};
  AS_vector<ObjInfo> held;
};

// Object number to record; a number without a record reads as null.
class ObjInfoMap : public huge_vector<ObjInfo> {
 public:
  bool Exists(ASUns32 i) const override { return huge_vector<ObjInfo>::Exists(i) && Get(i); }
};

// A reference from a page (or a document-level section) to a shared object.
struct LinSORefRec : public ASAlloc {
  LinSORefRec() = default;
  LinSORefRec(ObjInfo info, ASUns8 numerator) : obj(info), numerator(numerator) {}
  LinSORefRec(const LinSORefRec&) = default;
  LinSORefRec& operator=(const LinSORefRec&) = default;
  ~LinSORefRec() override = default;
  ObjInfo obj = nullptr;
  ASUns8 numerator = 8;  // 8 until the page's content is searched for the first use
  ASUns8 inObjStm = 0;
};
using LinSORefList = AS_vector<LinSORefRec>;
using ObjectOrderVector = AS_vector<ObjInfo>;

// ---- Collections ---------------------------------------------------------------------------

// Objects written together. A record is a member of one collection at most.
class LinCollection : public ASAlloc {
 public:
  LinCollection(CosDoc doc, ASInt32 useObjStms);
  ~LinCollection() override;
  LinCollection(const LinCollection&) = delete;
  LinCollection& operator=(const LinCollection&) = delete;

  // Moves the record here from its owner; nothing when this collection owns it already.
  void Add(ObjInfo info);
  // Takes the record out when this collection owns it.
  void Remove(ObjInfo info);
  // Members before the collection is prepared, its three write lists after.
  size_t Size() const;
  bool IsEmpty() const { return Size() == 0; }

  ObjInfoList members;
  ObjInfoList plain;
  ObjInfoList objStms;
  ObjInfoList compressed;
  ObjectOrderVector order;
  ASInt32 startOffset = 0;
  ASInt32 absoluteStart = 0;
  ASInt32 length = 0;
  ASInt32 firstNumber = 0;
  ASInt32 lastNumber = 0;
  ASInt32 firstCompressedNumber = 0;
  ASInt32 lastCompressedNumber = 0;
  ASInt32 useObjStms;
  CosDoc doc;
  ASInt32 recordObjStms = 0;
  AS_map<unsigned long, ObjInfo> objStmOf;
  ASInt32 prepared = 0;
  CosObjCollection cosCollection{};
};

class PageCollection : public LinCollection {
 public:
  PageCollection(CosDoc doc, ASInt32 useObjStms, ASInt32 pageIndex)
      : LinCollection(doc, useObjStms), pageIndex(pageIndex) {}
  ASInt32 pageIndex;
  ASInt32 thumbCount = 0;
  LinSORefList soRefs;
  ASInt32 sorted = 0;
  ASUns32 pageObjNum = 0;
};

class SpecialPageCollection : public PageCollection {
 public:
  SpecialPageCollection(CosDoc doc, ASInt32 useObjStms) : PageCollection(doc, useObjStms, 0) {
    recordObjStms = 1;
  }
  AS_map<ASUns32, ASUns32> positionOf;
};

class SOCollection : public LinCollection {
 public:
  SOCollection(CosDoc doc, ASInt32 useObjStms) : LinCollection(doc, useObjStms) {
    recordObjStms = 1;
  }
  AS_map<ASUns32, ASUns32> positionOf;
};

class SpecialLinCollection : public LinCollection {
 public:
  explicit SpecialLinCollection(CosDoc doc) : LinCollection(doc, 0) {}
};

class EmbeddedFileCollection : public LinCollection {
 public:
  EmbeddedFileCollection(CosDoc doc, ASUns32 streamNumber)
      : LinCollection(doc, 0), streamNumber(streamNumber) {}
  ASUns32 streamNumber;
};

using LinCollectionP = SmartPointer<LinCollection>;

// The collections of one part of the file, in write order.
class LinPart : public ASAlloc {
 public:
  // Appends the collection unless it holds nothing.
  void AddIfNotEmpty(const LinCollectionP& collection) {
    if (collection && !collection->IsEmpty()) collections.push_back(collection);
  }
  AS_vector<LinCollectionP> collections;
  // Set by the numbering: the part's cross-reference stream (null when none), whether some
  // collection has compressed members, and the part's runs of new numbers.
  CosObj xrefStream{};
  bool hasCompressed = false;
  ASInt32 firstNumber = 0;
  ASInt32 lastDirectNumber = 0;
  ASInt32 firstCompressedNumber = 0;
  ASInt32 lastCompressedNumber = 0;
  ASInt32 lastNumber = 0;
};

// ---- The plan ------------------------------------------------------------------------------

// Forms of the file: classic tables, tables with a hybrid cross-reference stream, streams only.
enum : ASInt32 { kLinFormTables = 0, kLinFormHybrid = 1, kLinFormStreams = 2 };

class LinC : public ASAlloc {
 public:
  LinC(CosDoc doc, ASInt32 pageCount, ASBool form2, ASBool form1or2);
  ~LinC() override;
  LinC(const LinC&) = delete;
  LinC& operator=(const LinC&) = delete;

  // A new record that the plan keeps until it is destroyed.
  ObjInfo NewObjInfo();
  ObjStmInfoRec* NewObjStmInfo();
  PageCollection* Page(ASInt32 index) const {
    return static_cast<PageCollection*>(pages[static_cast<size_t>(index)].get());
  }

  CosDoc doc;
  ASInt32 pageCount;
  ASInt32 form;
  AS_vector<ASUns32> offsets;
  AS_vector<ASUns32> lengths;
  CosObj linDict{};
  CosObj hintStream{};
  ASInt32 results[6] = {};
  ASUns16 numeratorBits = 0;
  ASInt32 outlineFirstNumber = 0;
  ASInt32 outlineCount = 0;
  ASUns16 outlinesFirst = 0;
  LinSORefList formRefs;
  LinSORefList structRefs;
  LinSORefList renditionRefs;
  LinSORefList mediaClipRefs;
  LinCollectionP firstPart;
  LinCollectionP firstPage;
  LinCollectionP interactiveForm;
  LinCollectionP namedDests;
  LinCollectionP info;
  LinCollectionP mediaClips;
  LinCollectionP outlines;
  LinCollectionP pageLabels;
  LinCollectionP renditions;
  LinCollectionP shared;
  LinCollectionP structure;
  LinCollectionP threads;
  LinCollectionP thumbs;
  LinCollectionP sharedThumbs;
  LinCollectionP other;
  AS_vector<LinCollectionP> pages;
  AS_vector<LinCollectionP> embeddedFiles;
  LinPart mainPart;
  LinPart firstPartOrder;
  ASInt32 firstPartFirstNumber = 0;
  ASInt32 hintStreamNumber = 0;
  ASInt32 nextNumber = 0;
  // Owner of every record the planning made.
  AS_vector<ObjInfo> records;
};

// The plan object the document save holds and the object layer's save hands on.
class _t_CosLin : public LinParams {
 public:
  _t_CosLin(CosDoc doc, ASInt32 pageCount, ASBool form2, ASBool form1or2)
      : lin(doc, pageCount, form2, form1or2) {}
  ~_t_CosLin() override = default;
  LinC lin;
};

// Frees a plan made by the optimisation layer (null is ignored).
void LinPlanDestroy(LinParams* plan);
