// Growable arrays: the 32-bit kind, the compact kind below 64 KiB, and arrays
// of pointers to pooled objects.
#include <cstring>

#include "support/core/as_containers_private.h"
#include "support/core/as_memory.h"
#include "support/core/as_thread.h"

namespace {

constexpr ASInt32 kRecordsPrealloc = 200;
constexpr ASUns32 kDefaultCapacity = 4;
constexpr ASUns32 kDefaultGrowth = 32;
constexpr ASSize kSmallLimit = 65536;
// Objects up to this many bytes come from the array's pool and larger ones are separate heap
// blocks. Adding, removing and destroying all test this same limit, and they must agree or an
// object would be released the wrong way.
constexpr ASUns32 kPooledObjectMax = 100;
constexpr ASInt32 kDefaultBlockSize = 1024;

// The pool is made with the thread's first array. Zeroing the record matters because SetCapacity
// reallocates from its data pointer and ASPtrArrayAddNew takes a null objectPool to mean that no
// pool exists yet.
ASArray* NewArrayRecord() {
  ASContainerThreadState& state = ASContainerState();
  if (!state.arrayPool)
    state.arrayPool = ASPoolNew(sizeof(ASArray), kRecordsPrealloc, 0, kRecordsPrealloc, 0);
  auto* array = static_cast<ASArray*>(ASPoolAlloc(state.arrayPool));
  std::memset(array, 0, sizeof(*array));
  ++state.liveArrays;
  return array;
}

void FreeArrayRecord(ASArray* array) {
  ASContainerThreadState& state = ASContainerState();
  ASPoolFree(state.arrayPool, array);
  // The count stops at zero instead of wrapping around.
  if (state.liveArrays) --state.liveArrays;
}

ASSmallArray* NewSmallRecord() {
  ASContainerThreadState& state = ASContainerState();
  if (!state.smallArrayPool)
    state.smallArrayPool =
        ASPoolNew(sizeof(ASSmallArray), kRecordsPrealloc, 0, kRecordsPrealloc, 0);
  auto* array = static_cast<ASSmallArray*>(ASPoolAlloc(state.smallArrayPool));
  std::memset(array, 0, sizeof(*array));
  ++state.liveSmallArrays;
  return array;
}

void FreeSmallRecord(ASSmallArray* array) {
  ASContainerThreadState& state = ASContainerState();
  ASPoolFree(state.smallArrayPool, array);
  if (state.liveSmallArrays) --state.liveSmallArrays;
}

// Allocates at least one element even for capacity 0. The capacity field changes only after the
// reallocation returns, so a raise leaves the old value recorded.
void SetCapacity(ASArray* array, ASUns32 capacity) {
  array->data = static_cast<ASUns8*>(
      ASReallocOrRaise(array->data, ASMulSizeOrRaise(array->elementSize, capacity ? capacity : 1)));
  array->capacity = capacity;
}

// Makes room for `more` elements beyond count, in growth steps.
void Reserve(ASArray* array, ASUns32 more) {
  ASUns64 needed = static_cast<ASUns64>(array->count) + more;
  if (needed <= array->capacity) return;
  // Rounds the shortage up to whole growth steps. With capacity 4, growth 32 and 5 elements
  // needed, (5 - 4 + 31) / 32 is 1 step and the capacity becomes 36. The sums are 64-bit so that a
  // result beyond 32 bits is caught below rather than wrapped.
  const ASUns64 steps = (needed - array->capacity + array->growth - 1) / array->growth;
  const ASUns64 capacity = array->capacity + steps * array->growth;
  if (capacity > 0xFFFFFFFFull) ASRaise(kASErrTooBig);
  SetCapacity(array, static_cast<ASUns32>(capacity));
}

// Fills with zero bytes up to the next multiple of 4. A count of 6 gives a pad of 2, and for a
// count of 8 the outer mask turns 4 into 0. It treats count as a byte offset, so callers run
// RequireBytes first.
void PadTo4(ASArray* array) {
  const ASUns32 pad = (4 - (array->count & 3)) & 3;
  if (!pad) return;
  Reserve(array, pad);
  std::memset(array->data + array->count, 0, pad);
  array->count += pad;
}

void RequireBytes(const ASArray* array) {
  if (array->elementSize != 1) ASRaise(kASErrBadParm);
}

// Compact arrays: a step that would pass 64 KiB raises 0x40000004; landing
// exactly on 64 KiB is refused as out of memory.
void SmallReserve(ASSmallArray* array, ASUns32 more) {
  // Held in 32 bits so that the sum cannot wrap at 16. The loop ends because the constructor makes
  // growth at least 1.
  const ASUns32 needed = static_cast<ASUns32>(array->count) + more;
  ASUns32 capacity = array->capacity;
  while (needed > capacity) {
    const ASSize bytes = static_cast<ASSize>(array->elementSize) * (capacity + array->growth);
    if (bytes > kSmallLimit) ASRaise(kASErrTooBig);
    if (bytes == kSmallLimit) ASRaise(kASErrNoMemory);
    capacity += array->growth;
  }
  if (capacity == array->capacity) return;
  array->data = static_cast<ASUns8*>(
      ASReallocOrRaise(array->data, static_cast<ASSize>(array->elementSize) * capacity));
  // The cast loses nothing: the loop kept the byte size below 65536 and an element has at least
  // one byte, so capacity is at most 65535.
  array->capacity = static_cast<ASUns16>(capacity);
}

}  // namespace

// ---- 32-bit arrays ----------------------------------------------------------

ASArray* ASArrayNewEx(ASUns32 elementSize, ASInt32 capacity, ASInt32 growth) {
  if (elementSize == 0) ASRaise(kASErrBadParm);
  ASArray* array = NewArrayRecord();
  array->elementSize = elementSize;
  array->growth = growth < 1 ? kDefaultGrowth : static_cast<ASUns32>(growth);
  // The record is already counted and taken from the pool, so a failed allocation must give it
  // back before the error goes on.
  try {
    SetCapacity(array, capacity < 1 ? kDefaultCapacity : static_cast<ASUns32>(capacity));
  } catch (...) {
    FreeArrayRecord(array);
    throw;
  }
  return array;
}

ASArray* ASArrayNew(ASUns32 elementSize) { return ASArrayNewEx(elementSize, 4, 32); }

// Returns the index of the new element, which is the count before the increment. Reserve can move
// the block, so pointers into the array taken earlier may be stale after this call.
ASUns32 ASArrayAppend(ASArray* array, const void* element) {
  Reserve(array, 1);
  ASMemCopyOrZero(ASArrayAt(array, array->count), element, array->elementSize);
  return array->count++;
}

// A null array or an index past the end is ignored. Later elements move down by one, so their
// indexes change.
void ASArrayRemoveAt(ASArray* array, ASUns32 index) {
  if (!array || index >= array->count) return;
  std::memmove(ASArrayAt(array, index), ASArrayAt(array, index + 1),
               static_cast<ASSize>(array->count - index - 1) * array->elementSize);
  --array->count;
  // One growth step is given back only when more than a step is spare. With growth 32, capacity 68
  // and 35 elements left, 68 > 67 holds and the capacity falls to 36, which still leaves room for
  // one append.
  if (array->capacity > static_cast<ASUns64>(array->count) + array->growth) {
    // The outcome is ignored because the element is already gone and the larger block still holds
    // the rest.
    ASCatchToCode([&] { SetCapacity(array, array->capacity - array->growth); });
  }
}

// Sets the capacity to exactly count, growing or shrinking the block, so the next append has to
// grow it again. Added elements read as zero, and a count of 0 still keeps room for one.
void ASArraySetCount(ASArray* array, ASUns32 count) {
  const ASUns32 old = array->count;
  SetCapacity(array, count ? count : 1);
  if (count > old)
    std::memset(ASArrayAt(array, old), 0, static_cast<ASSize>(count - old) * array->elementSize);
  array->count = count;
}

void ASArrayShrink(ASArray* array) {
  const ASUns32 wanted = array->count ? array->count : 1;
  if (wanted < array->capacity) SetCapacity(array, wanted);
}

// Clears the whole capacity, including the unused tail, and leaves count as it is.
void ASArrayZero(ASArray* array) {
  std::memset(array->data, 0, static_cast<ASSize>(array->capacity) * array->elementSize);
}

void ASArrayDestroy(ASArray* array) {
  if (!array) return;
  ASFree(array->data);
  FreeArrayRecord(array);
}

// Returns an offset rather than a pointer because later appends can move the data. With count 5
// and length 3, padding brings the start to 8 and the new count is 11.
ASUns32 ASArrayAppendAligned(ASArray* array, const void* bytes, ASUns32 length) {
  RequireBytes(array);
  PadTo4(array);
  Reserve(array, length);
  const ASUns32 offset = array->count;
  ASMemCopyOrZero(array->data + offset, bytes, length);
  array->count += length;
  return offset;
}

// Stores a 16-bit length, the bytes and a terminating zero, and returns the offset of the bytes,
// so the length sits 2 bytes before it. Appending "abc" at count 5 pads to 8, puts the length at
// 8, the text at 10 and the zero at 13, and returns 10. The length field is aligned to 4; the text
// is not.
ASUns32 ASArrayAppendString(ASArray* array, const void* bytes, ASInt32 length) {
  RequireBytes(array);
  if (length < 0) length = 0;
  if (length > 0xFFFF) ASRaise(kASErrTooBig);  // the length field is 16 bits
  const ASUns16 length16 = static_cast<ASUns16>(length);
  PadTo4(array);
  Reserve(array, 2 + length16 + 1);
  std::memcpy(array->data + array->count, &length16, 2);
  const ASUns32 offset = array->count + 2;
  ASMemCopyOrZero(array->data + offset, bytes, length16);
  array->data[offset + length16] = 0;
  array->count = offset + length16 + 1;
  return offset;
}

namespace {
// Adds no padding, so the value may land on an odd offset and should be read back by copying
// bytes.
ASUns32 AppendRaw(ASArray* array, const void* bytes, ASUns32 length) {
  RequireBytes(array);
  Reserve(array, length);
  const ASUns32 offset = array->count;
  std::memcpy(array->data + offset, bytes, length);
  array->count += length;
  return offset;
}
}  // namespace

ASUns32 ASArrayAppend2(ASArray* array, ASUns16 value) { return AppendRaw(array, &value, 2); }

ASUns32 ASArrayAppend4(ASArray* array, ASUns32 value) { return AppendRaw(array, &value, 4); }

ASUns32 ASArrayAppend4Aligned(ASArray* array, ASUns32 value) {
  RequireBytes(array);
  PadTo4(array);
  return ASArrayAppend4(array, value);
}

// Releases the array records of both kinds, not the element blocks they point to, so arrays should
// be destroyed before this runs. The pools are set to null so that a later array on this thread
// starts new ones.
void ASArrayPoolsFree() {
  ASThreadContext* context = ASGetThreadContext();
  if (!context || !context->containers) return;
  ASContainerThreadState& state = *context->containers;
  ASPoolDestroy(state.arrayPool);
  ASPoolDestroy(state.smallArrayPool);
  state.arrayPool = state.smallArrayPool = nullptr;
  state.liveArrays = state.liveSmallArrays = 0;
}

// ---- Compact arrays -------------------------------------------------------

ASSmallArray* ASSmallArrayNewEx(ASUns16 elementSize, ASInt32 capacity, ASInt32 growth) {
  if (elementSize == 0) ASRaise(kASErrBadParm);
  const ASUns32 cap = capacity < 1 ? kDefaultCapacity : static_cast<ASUns32>(capacity);
  const ASUns32 step = growth < 1 ? kDefaultGrowth : static_cast<ASUns32>(growth);
  // The first block has to stay below 64 KiB: 4095 elements of 16 bytes pass, 4096 do not. Unlike
  // in SmallReserve, landing exactly on the limit raises kASErrTooBig here.
  if (static_cast<ASSize>(cap) * elementSize >= kSmallLimit || step > 0xFFFF) ASRaise(kASErrTooBig);
  ASSmallArray* array = NewSmallRecord();
  array->elementSize = elementSize;
  array->capacity = static_cast<ASUns16>(cap);
  array->growth = static_cast<ASUns16>(step);
  array->data = static_cast<ASUns8*>(ASMalloc(static_cast<ASSize>(cap) * elementSize));
  // This allocation reports failure by returning null, so the record can be handed back before
  // raising.
  if (!array->data) {
    FreeSmallRecord(array);
    ASRaise(kASErrNoMemory);
  }
  return array;
}

ASSmallArray* ASSmallArrayNew(ASUns16 elementSize) { return ASSmallArrayNewEx(elementSize, 4, 32); }

ASUns16 ASSmallArrayAppend(ASSmallArray* array, const void* element) {
  SmallReserve(array, 1);
  ASMemCopyOrZero(array->data + static_cast<ASSize>(array->count) * array->elementSize, element,
                  array->elementSize);
  return array->count++;
}

ASUns16 ASSmallArrayAppendAligned(ASSmallArray* array, const void* bytes, ASUns32 length) {
  if (array->elementSize != 1) ASRaise(kASErrBadParm);
  const ASUns32 pad = (4 - (array->count & 3)) & 3;
  // Room is made before anything changes, so a refused append leaves the array as it was.
  if (static_cast<ASUns64>(array->count) + pad + length > 0xFFFF) {
    // Count is 16 bits, so the end may be at most 65535. A total of exactly 65536, such as count
    // 65533 with 3 bytes of padding and no data, raises kASErrNoMemory to match SmallReserve, and
    // more raises kASErrTooBig.
    const ASSize bytesNeeded = static_cast<ASSize>(array->count) + pad + length;
    ASRaise(bytesNeeded > kSmallLimit ? kASErrTooBig : kASErrNoMemory);
  }
  SmallReserve(array, pad + length);
  std::memset(array->data + array->count, 0, pad);
  const ASUns16 offset = static_cast<ASUns16>(array->count + pad);
  ASMemCopyOrZero(array->data + offset, bytes, length);
  array->count = static_cast<ASUns16>(offset + length);
  return offset;
}

// Keeps the block and its capacity for reuse.
void ASSmallArrayClear(ASSmallArray* array) {
  std::memset(array->data, 0, static_cast<ASSize>(array->capacity) * array->elementSize);
  array->count = 0;
}

void ASSmallArrayDestroy(ASSmallArray* array) {
  if (!array) return;
  ASFree(array->data);
  FreeSmallRecord(array);
}

// ---- Object-pointer arrays --------------------------------------------------

ASArray* ASPtrArrayNew(ASUns32 objectSize, ASInt32 blockSize) {
  if (objectSize == 0) ASRaise(kASErrBadParm);
  // The array itself stores only pointers, so growing it never moves the objects.
  ASArray* array = ASArrayNewEx(sizeof(void*), 4, 32);
  array->objectSize = objectSize;
  const ASUns32 block = blockSize < 1 ? kDefaultBlockSize : static_cast<ASUns32>(blockSize);
  // How many objects fit in a block, at least one: 1024 / 24 gives 42, while an object larger than
  // the block gives 1.
  array->objectsPerChunk = block / objectSize ? block / objectSize : 1;
  return array;
}

void* ASPtrArrayGet(ASArray* array, ASUns32 index) {
  if (!array || index >= array->count) return nullptr;
  return *static_cast<void**>(ASArrayAt(array, index));
}

// Makes the object first and then appends its pointer, returning the new index. The pool is
// created on the first add, so an array that stays empty has none.
ASUns32 ASPtrArrayAddNew(ASArray* array, const void* source) {
  void* object;
  if (array->objectSize <= kPooledObjectMax) {
    if (!array->objectPool)
      array->objectPool = ASPoolNew(static_cast<ASInt32>(array->objectSize),
                                    static_cast<ASInt32>(array->objectsPerChunk), 0, 0, 0);
    object = ASPoolAlloc(array->objectPool);
  } else {
    object = ASMallocOrRaise(array->objectSize);
  }
  ASMemCopyOrZero(object, source, array->objectSize);
  try {
    return ASArrayAppend(array, &object);
  } catch (...) {
    // The object is not in the array yet, so nothing else would release it. A non-null pool
    // identifies where it came from, since one is created only for the pooled sizes.
    if (array->objectPool)
      ASPoolFree(array->objectPool, object);
    else
      ASFree(object);
    throw;
  }
}

// Releases the object and then closes the gap in the pointer list. An index out of range does
// nothing, because ASPtrArrayGet returns null for it.
void ASPtrArrayRemoveAt(ASArray* array, ASUns32 index) {
  void* object = ASPtrArrayGet(array, index);
  if (!object) return;
  if (array->objectSize <= kPooledObjectMax)
    ASPoolFree(array->objectPool, object);
  else
    ASFree(object);
  ASArrayRemoveAt(array, index);
}

void ASPtrArrayDestroy(ASArray* array) {
  if (!array) return;
  // Pooled objects go all at once with their pool, while larger ones must be freed one by one
  // before the pointer list itself is destroyed.
  if (array->objectSize <= kPooledObjectMax) {
    ASPoolDestroy(array->objectPool);
  } else {
    for (ASUns32 i = 0; i < array->count; ++i) ASFree(ASPtrArrayGet(array, i));
  }
  ASArrayDestroy(array);
}
