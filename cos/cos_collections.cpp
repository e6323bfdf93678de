// Object collections: the records a document keeps of objects stored together in object
// streams, their handles and membership.
#include <algorithm>

#include "cos/cos_streams_private.h"

namespace {

// Ties indirect objects to the collections of their document. A handle carries only the document's
// slot and the record's index, and CosCollectionRecOf turns it back into the record. Membership is
// held twice, in the record's members and in the object's master, so joining and leaving update
// both. The sets behind it take additions cheaply at the end and are put in order by Settle when a
// lookup or erase needs it.
CosObjCollection HandleOf(const CollectionRec& rec) {
  CosObjCollection handle{};
  handle.valid = 1;
  handle.slot = static_cast<ASUns8>(rec.doc->slot);
  handle.index = rec.index;
  return handle;
}

IndirectMaster* IndirectMasterOf(CosObj obj) {
  // Null covers direct objects, direct scalars and objects without a live indirect master, so
  // callers need only one test.
  if (!obj.indirect || CosObjIsDirectScalar(obj)) return nullptr;
  ObjMaster* master = CosObjLiveMaster(obj, true);
  return master && master->IsIndirectMaster() ? static_cast<IndirectMaster*>(master) : nullptr;
}

}  // namespace

namespace {

ASUns32 NumberOf(const CosObj& obj) { return obj.value & kCosIndexMask; }

}  // namespace

void CosIndObjSet::insert(CosObj obj) {
  if (sorted_ == items_.size() && !items_.empty() && NumberOf(items_.back()) == NumberOf(obj))
    return;
  // Only an append to a fully sorted list that also rises extends the sorted prefix. Adding 3, 5,
  // 4 leaves sorted_ at 2, and later additions stay in the unsorted tail until Settle.
  const bool inOrder =
      sorted_ == items_.size() && (items_.empty() || NumberOf(items_.back()) < NumberOf(obj));
  items_.push_back(obj);
  if (inOrder) sorted_ = items_.size();
}

void CosIndObjSet::Settle() const {
  if (sorted_ == items_.size()) return;
  const auto middle = items_.begin() + static_cast<std::ptrdiff_t>(sorted_);
  // Stable throughout, so of equal numbers the one added first comes first and stays.
  std::stable_sort(middle, items_.end(), CosIndObjLess());
  // The prefix is already in order, so sorting the tail and merging is enough: 3, 5 and a tail of
  // 4, 3 become 3, 3, 4, 5, and then 3, 4, 5 without the repeat.
  std::inplace_merge(items_.begin(), middle, items_.end(), CosIndObjLess());
  const auto last = std::unique(items_.begin(), items_.end(), [](const CosObj& a, const CosObj& b) {
    return NumberOf(a) == NumberOf(b);
  });
  items_.erase(last, items_.end());
  sorted_ = items_.size();
}

size_t CosIndObjSet::count(CosObj obj) const {
  Settle();
  return std::binary_search(items_.begin(), items_.end(), obj, CosIndObjLess()) ? 1 : 0;
}

size_t CosIndObjSet::erase(CosObj obj) {
  Settle();
  const auto found = std::lower_bound(items_.begin(), items_.end(), obj, CosIndObjLess());
  if (found == items_.end() || NumberOf(*found) != NumberOf(obj)) return 0;
  items_.erase(found);
  // Settle made the whole list sorted and removing one item keeps it so; a stale count would
  // exceed the size and send the next Settle past the end.
  sorted_ = items_.size();
  return 1;
}

void CollectionRec::AddObjStm(CosObj stream) {
  if (CosObjGetType(stream) != CosStream) return;
  objStms.insert(stream);
  // The first stream added becomes the first object stream unless one was set before; later
  // additions leave it alone.
  if (CosObjIsNull(firstObjStm)) firstObjStm = stream;
}

void CollectionRec::SetFirstObjStm(CosObj stream) {
  // The first stream can be set once only, and a value that is not a stream raises the same error.
  if (!CosObjIsNull(firstObjStm) || CosObjGetType(stream) != CosStream)
    ASRaise(CosError(kCosErrCannotPerform));
  firstObjStm = stream;
}

CosObjCollection CosDocNewObjCollection(CosDoc doc) {
  if (!doc) return CosObjCollection{};
  std::shared_ptr<CollectionRec> rec(new CollectionRec(), std::default_delete<CollectionRec>(),
                                     CosAllocator<CollectionRec>());
  rec->doc = doc;
  // The index is the record's position in the document's list, so records must keep their places
  // for handles to stay good.
  rec->index = static_cast<ASUns32>(doc->collections.size());
  doc->collections.push_back(rec);
  return HandleOf(*rec);
}

ASBool CosObjCollectionIsNull(CosObjCollection collection) { return collection.valid == 0; }

ASBool CosObjCollectionEqual(CosObjCollection a, CosObjCollection b) {
  return a.valid == b.valid && a.slot == b.slot && a.index == b.index ? 1 : 0;
}

CollectionRec* CosCollectionRecOf(CosObjCollection collection) {
  if (!collection.valid) ASRaise(CosRecoverable(kCosErrExpectedCompressed));
  CosDoc doc = CosGlobalsDocAt(collection.slot);
  if (!doc || collection.index >= doc->collections.size())
    ASRaise(CosRecoverable(kCosErrExpectedCompressed));
  // The pointer is borrowed: the document's list shares ownership of the record.
  return doc->collections[collection.index].get();
}

CosObjCollection CosObjGetCollection(CosObj obj) {
  IndirectMaster* master = IndirectMasterOf(obj);
  if (!master || !master->collection.valid) ASRaise(CosRecoverable(kCosErrExpectedCompressed));
  return master->collection;
}

ASBool CosObjSetCollection(CosObjCollection collection, CosObj obj) {
  if (!collection.valid || !obj.indirect || CosObjIsDirectScalar(obj)) return 0;
  IndirectMaster* master = IndirectMasterOf(obj);
  if (!master) return 0;
  // The top byte of an indirect object's value is its document's slot, so an object of another
  // document raises here instead of returning 0.
  if (collection.slot != (obj.value >> 24)) ASRaise(CosRecoverable(kCosErrCannotPerform));
  if (master->collection.valid && CosObjCollectionEqual(master->collection, collection)) return 0;
  if (!master->IsCompressible()) return 0;
  // The record takes the member before the master gets the handle, so if this raises, the master
  // still names what it did before.
  CosCollectionRecOf(collection)->AddMember(master->GetCosObj());
  master->collection = collection;
  return 1;
}

void CosObjRemoveFromCollection(CosObj obj) {
  IndirectMaster* master = IndirectMasterOf(obj);
  if (!master || !master->collection.valid) ASRaise(CosRecoverable(kCosErrExpectedCompressed));
  CollectionRec* rec = CosCollectionRecOf(master->collection);
  rec->members.erase(master->GetCosObj());
  master->collection = CosObjCollection{};
}

ASUns32 CosObjCollectionSize(CosObjCollection collection) {
  if (!collection.valid) return 0;
  return static_cast<ASUns32>(CosCollectionRecOf(collection)->members.size());
}

ASBool CosObjCollectionEnum(CosObjCollection collection, CosObjEnumProc proc, void* clientData) {
  if (!collection.valid) return 1;
  CollectionRec* rec = CosCollectionRecOf(collection);
  struct Busy {
    CollectionRec* rec;
    ASUns32 saved;
    ~Busy() { rec->busy = saved; }
  } busy{rec, rec->busy};
  // The earlier value is put back when busy goes out of scope, so an enumeration nested in another
  // leaves the flag set for the outer one.
  rec->busy = 1;
  // The walk runs over a copy, so a proc may take objects out of the collection; a member removed
  // during the walk is still visited.
  const CosIndObjSet members = rec->members;
  for (const CosObj& member : members)
    if (!proc(member, CosNewNull(), clientData)) return 0;
  return 1;
}
