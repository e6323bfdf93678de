// Arrays: their bodies with the growth rule and spill record, and the element operations with the
// one-container rule, index marks and running walks kept in step.
#include <algorithm>
#include <cstring>
#include <new>

#include "cos/cos_bodies_private.h"

namespace {

// Element operations reach the array's body through CosArrayBodyOf and then edit its store of
// handles. A change of length first gives running walks their snapshot, then makes room; a new
// value is attached to the array before it is stored. Index marks are shifted or cut to match,
// values that leave are detached, and the master is marked changed last. The handles start in the
// same block as the body and move to a separate one when they outgrow it; a spill record holds
// their count and then the raw handles.
constexpr ASUns32 kSpillChunk = 65536;  // elements per read or write of a spill record

[[noreturn]] void OutOfBounds() { ASRaise(CosError(kCosErrArrayBounds)); }

// Takes a value off its container; a failure cannot undo the change it follows.
void Detach(CosObj value) {
  CosDropErrors([&] { CosObjSetContainer(value, CosNewNull(), 0); });
}

}  // namespace

void CosMarkChanged(ObjMaster* master) {
  master->state = kCosMasterChanged;
  master->MarkModified();
}

// The store cannot grow by itself: ArrayBody::Reserve must have made the room first, and a caller
// that did not gets an error, not a write past the block.
void CosObjStore::Room(size_t length) const {
  if (length > capacity_) ASRaise(CosError(kCosErrMemoryManager));
}

CosObjStore::iterator CosObjStore::insert(iterator at, CosObj value) {
  const size_t i = static_cast<size_t>(at - data_);
  Room(length_ + size_t{1});
  // The ranges overlap, hence memmove. Inserting at 2 in a store of 5 moves elements 2 to 4 up to
  // 3 to 5.
  std::memmove(data_ + i + 1, data_ + i, sizeof(CosObj) * (length_ - i));
  data_[i] = value;
  ++length_;
  return data_ + i;
}

// The iterator must point at an existing element; at the end position the count of handles to move
// would wrap below zero.
CosObjStore::iterator CosObjStore::erase(iterator at) {
  const size_t i = static_cast<size_t>(at - data_);
  std::memmove(data_ + i, data_ + i + 1, sizeof(CosObj) * (length_ - i - 1));
  --length_;
  return data_ + i;
}

void CosObjStore::resize(size_t length, CosObj fill) {
  Room(length);
  for (size_t i = length_; i < length; ++i) data_[i] = fill;
  length_ = static_cast<ASUns32>(length);
}

ArrayBody* ArrayBody::Make(CosDoc owner, ASUns32 capacity) {
  if (capacity > kCosMaxArrayLength) OutOfBounds();
  // One block holds the body and its first elements, so the body is built in place and a failed
  // constructor has to free the block by hand.
  void* block = ASMallocOrRaise(sizeof(ArrayBody) + sizeof(CosObj) * size_t{capacity});
  try {
    return ::new (block) ArrayBody(owner, capacity);
  } catch (...) {
    ASFree(block);
    throw;
  }
}

ArrayBody::ArrayBody(CosDoc owner, ASUns32 capacity) : CosBody(owner), inline_(capacity) {
  elements_.data_ = Inline();
  elements_.capacity_ = capacity;
  Charge();
}

ArrayBody::~ArrayBody() {
  // Elements still in the body's own block go with it; only a separate block from Reserve is freed
  // here.
  if (const void* block = ExternalBlock()) ASFree(const_cast<void*>(block));
}

void ArrayBody::Reserve(ASUns32 length) {
  const ASUns32 capacity = elements_.capacity_;
  if (length <= capacity) return;
  if (length > kCosMaxArrayLength) OutOfBounds();
  const ASUns32 grown = std::min<ASUns32>(capacity + capacity / 2, kCosMaxArrayLength);
  // Growth is by half, or straight to the asked length when that is more: from capacity 10, asking
  // for 11 gives 15 and asking for 40 gives 40. From capacity 1 half adds nothing, so the asked
  // length decides.
  const ASUns32 next = std::max(grown, length);
  SizeTracker tracker(this);
  // The new block is obtained before the old one is touched, so a failed allocation leaves the
  // elements as they were.
  auto* block = static_cast<CosObj*>(ASMallocOrRaise(sizeof(CosObj) * size_t{next}));
  if (elements_.length_) std::memcpy(block, elements_.data_, sizeof(CosObj) * elements_.length_);
  if (const void* old = ExternalBlock()) ASFree(const_cast<void*>(old));
  elements_.data_ = block;
  elements_.capacity_ = next;
}

// Must run before the elements change. Each walk without a snapshot gets a copy of what it has yet
// to visit, with its positions rebased: current 2 and end 5 become a copy of three elements,
// current 0 and end 3. A walk copies once, and later changes no longer concern it.
void ArrayBody::ProtectWalks() {
  for (ECRec* rec = walk; rec; rec = rec->outer) {
    if (rec->taken) continue;
    const size_t end = std::min(rec->end, elements_.size());
    const size_t from = std::min(rec->current, end);
    rec->snapshot.assign(elements_.begin() + static_cast<ptrdiff_t>(from),
                         elements_.begin() + static_cast<ptrdiff_t>(end));
    rec->current = 0;
    rec->end = rec->snapshot.size();
    rec->taken = true;
  }
}

void ArrayBody::DetachChildren() {
  // Leaves running walks nothing more to visit, since the elements are about to go.
  for (ECRec* rec = walk; rec; rec = rec->outer) rec->current = rec->end;
  for (const CosObj& element : elements_) Detach(element);
  SizeTracker tracker(this);
  elements_.clear();
}

void ArrayBody::SpillWrite(const ASIOStm& out) {
  const ASUns32 count = Length();
  CosSpillWriteWord(out, count);
  for (ASUns32 done = 0; done < count;) {
    // At 8 bytes a handle, a full chunk is 524288 bytes, well within the signed 32-bit size of a
    // write. An array of 100000 elements goes out as 65536 and then 34464.
    const ASUns32 n = std::min(count - done, kSpillChunk);
    out->Write(elements_.data() + done, static_cast<ASInt32>(n * sizeof(CosObj)));
    done += n;
  }
}

void ArrayBody::SpillRead(const ASIOStm& in) {
  const ASUns32 count = CosSpillReadWord(in);
  if (count > kCosMaxArrayLength) ASRaise(CosError(kCosErrMemoryManager));
  SizeTracker tracker(this);
  elements_.clear();
  // Grows as the record delivers, so a damaged count cannot ask for a huge block up front.
  for (ASUns32 done = 0; done < count;) {
    const ASUns32 n = std::min(count - done, kSpillChunk);
    Reserve(done + n);
    elements_.resize(done + n);
    // The data pointer is fetched anew for each chunk because Reserve may have moved the elements.
    CosSpillReadExactly(in, elements_.data() + done, static_cast<ASInt32>(n * sizeof(CosObj)));
    done += n;
  }
}

CosObj CosNewArray(CosDoc doc, ASUns16 indirect, ASInt32 capacity) {
  if (capacity < 0) OutOfBounds();
  // Even a direct array needs a document, because its body and master belong to one; direct
  // scalars do not.
  if (!doc) ASRaise(kASErrBadParm);
  auto* body = ArrayBody::Make(doc, static_cast<ASUns32>(capacity));
  return CosDocNewMasterWithBody(doc, indirect ? 1 : 0, body, CosArray)->GetCosObj();
}

// Raises a recoverable error when the handle does not resolve to an array, so callers use the body
// without a check. The cast relies on that kind check.
ArrayBody* CosArrayBodyOf(CosObj array, ObjMaster** master) {
  CosObjectRec view(&array, CosArray, true);
  if (!view.master) ASRaise(CosRecoverable(kCosErrExpectedArray));
  if (master) *master = view.master;
  return static_cast<ArrayBody*>(view.master->GetBody());
}

ASInt32 CosArrayLength(CosObj array) {
  return static_cast<ASInt32>(CosArrayBodyOf(array, nullptr)->Length());
}

CosObj CosArrayGet(CosObj array, ASInt32 index) {
  ArrayBody* body = CosArrayBodyOf(array, nullptr);
  // Reading out of range answers null, whereas writing at a negative index raises.
  if (index < 0 || static_cast<ASUns32>(index) >= body->Length()) return CosNewNull();
  return body->Elements()[static_cast<size_t>(index)];
}

void CosArrayPut(CosObj array, ASInt32 index, CosObj value) {
  if (index < 0) OutOfBounds();
  ObjMaster* master;
  ArrayBody* body = CosArrayBodyOf(array, &master);
  MasterLock lock(master);
  const ASUns32 i = static_cast<ASUns32>(index);
  if (i < body->Length()) {
    CosObj& slot = body->Elements()[i];
    // Storing the handle already there changes nothing, so the array is not marked changed.
    if (slot == value) return;
    // This may replace value by a copy, so it has to come before the store; if it raises, the old
    // element is still in place.
    CosObjSetContainer(value, array, 1);
    const CosObj old = slot;
    slot = value;
    Detach(old);
  } else {
    if (i >= kCosMaxArrayLength) OutOfBounds();
    body->ProtectWalks();
    // Room is made before the value is attached, so a failed allocation leaves the value with its
    // former container.
    body->Reserve(i + 1);
    CosObjSetContainer(value, array, 1);
    // Putting at 5 in an array of 3 fills 3 and 4 with null and makes the length 6.
    body->Elements().resize(i + 1, CosNewNull());
    body->Elements()[i] = value;
  }
  CosMarkChanged(master);
}

void CosArrayInsert(CosObj array, ASInt32 index, CosObj value) {
  if (index < 0) OutOfBounds();
  ObjMaster* master;
  ArrayBody* body = CosArrayBodyOf(array, &master);
  MasterLock lock(master);
  body->ProtectWalks();
  body->Reserve(body->Length() + 1);
  CosObjSetContainer(value, array, 1);
  auto& elements = body->Elements();
  // An index at or past the end appends without padding, unlike CosArrayPut: 9 on an array of 3
  // lands at 3. Appending shifts no existing element, so the marks need no change.
  if (static_cast<ASUns32>(index) < body->Length()) {
    elements.insert(elements.begin() + index, value);
    CosArrayMarksInserted(array, index);
  } else {
    elements.push_back(value);
  }
  CosMarkChanged(master);
}

namespace {

void RemoveAt(CosObj array, ObjMaster* master, ArrayBody* body, ASUns32 index) {
  body->ProtectWalks();
  auto& elements = body->Elements();
  // Copied out first, because erase overwrites this place with the next element.
  const CosObj old = elements[index];
  elements.erase(elements.begin() + index);
  Detach(old);
  CosArrayMarksRemoved(array, static_cast<ASInt32>(index));
  CosMarkChanged(master);
}

}  // namespace

void CosArrayRemove(CosObj array, CosObj value) {
  ObjMaster* master;
  ArrayBody* body = CosArrayBodyOf(array, &master);
  MasterLock lock(master);
  // Only the first match is removed; when there is none the array stays unmarked.
  const ASInt32 found = CosArrayFind(array, value);
  if (found >= 0) RemoveAt(array, master, body, static_cast<ASUns32>(found));
}

void CosArrayRemoveAt(CosObj array, ASInt32 index) {
  ObjMaster* master;
  ArrayBody* body = CosArrayBodyOf(array, &master);
  if (index < 0 || static_cast<ASUns32>(index) >= body->Length()) return;
  MasterLock lock(master);
  RemoveAt(array, master, body, static_cast<ASUns32>(index));
}

ASInt32 CosArrayFind(CosObj array, CosObj value) {
  ObjMaster* master;
  ArrayBody* body = CosArrayBodyOf(array, &master);
  MasterLock lock(master);
  // The comparison may load either object, so the master stays locked for the whole scan.
  for (ASUns32 i = 0; i < body->Length(); ++i)
    if (CosObjCmp(body->Elements()[i], value) == 0) return static_cast<ASInt32>(i);
  return -1;
}

void CosArraySetLength(CosObj array, ASInt32 length) {
  if (length < 0) OutOfBounds();
  ObjMaster* master;
  ArrayBody* body = CosArrayBodyOf(array, &master);
  MasterLock lock(master);
  const ASUns32 n = static_cast<ASUns32>(length);
  const ASUns32 old = body->Length();
  if (n == old) return;
  body->ProtectWalks();
  auto& elements = body->Elements();
  if (n > old) {
    body->Reserve(n);
    elements.resize(n, CosNewNull());
  } else {
    // The elements to be cut are detached while they can still be reached: going from 5 to 3
    // detaches 3 and 4, then drops them and their marks.
    for (ASUns32 i = n; i < old; ++i) Detach(elements[i]);
    elements.resize(n);
    CosArrayMarksCut(array, length);
  }
  CosMarkChanged(master);
}
