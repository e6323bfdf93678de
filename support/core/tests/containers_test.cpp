/*
 * Checks the containers of the support layer: pointer lists, growing arrays, segmented stores,
 * hash tables, block pools, linked lists and interned strings. Each test sets up its own thread
 * environment, drives one container through its limits, and compares contents, returned positions
 * and internal capacities. Several expected values follow from exact growth, shrink and padding
 * steps, so a change to those policies fails here even when the stored data is right. The last
 * test stops the support layer and looks at what is left of the shared record pools.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/core/as_containers.h"
#include "support/core/as_containers_private.h"
#include "support/core/tests/thread_env.h"

namespace {

std::vector<intptr_t> Items(ASList* list) {
  std::vector<intptr_t> out;
  for (ASInt32 i = 0; i < ASListCount(list); ++i)
    out.push_back(reinterpret_cast<intptr_t>(ASListGetItem(list, i)));
  return out;
}
// Makes a list item out of a small number; the tests compare such items but do not dereference
// them.
void* P(intptr_t v) { return reinterpret_cast<void*>(v); }

TEST(List, InsertClampsAndRemoveShrinks) {
  ThreadEnv env;
  ASList* list = ASListNew(8);
  ASListInsertAt(list, kASListAppend, P(2));
  // A negative position other than kASListAppend goes to the front, and one past the end goes to
  // the back.
  ASListInsertAt(list, -5, P(1));
  ASListInsertAt(list, 1000, P(3));
  EXPECT_EQ(Items(list), (std::vector<intptr_t>{1, 2, 3}));
  EXPECT_EQ(list->capacity, 8);
  ASListRemoveAt(list, 1);
  EXPECT_EQ(list->capacity, 4);  // 2 * 2 < 8
  ASListRemoveAt(list, 7);       // out of range: no change
  ASListRemoveAt(list, -1);
  EXPECT_EQ(Items(list), (std::vector<intptr_t>{1, 3}));
  EXPECT_EQ(ASListIndexOf(list, P(3)), 1);
  EXPECT_EQ(ASListIndexOf(list, P(9)), -1);
  EXPECT_EQ(ASListIndexOf(nullptr, P(1)), -1);
  EXPECT_EQ(ASListGetItem(list, 2), nullptr);
  ASListRemoveAt(list, 0);
  ASListRemoveAt(list, 0);
  // Removing the last item gives up the item array as well, not just the count.
  EXPECT_EQ(list->capacity, 0);
  EXPECT_EQ(list->items, nullptr);
  ASListDestroy(list);
}

TEST(List, SortedInsertKeepsEqualsInArrivalOrder) {
  ThreadEnv env;
  struct Rec {
    int key, order;
  };
  auto compare = [](void* a, void* b, void*) -> ASInt16 {
    // The keys lie between 0 and 5, so the difference fits the 16-bit result.
    return static_cast<ASInt16>(static_cast<Rec*>(a)->key - static_cast<Rec*>(b)->key);
  };
  Rec recs[] = {{5, 0}, {1, 1}, {5, 2}, {3, 3}, {5, 4}, {0, 5}, {3, 6}};
  ASList* list = ASListNew(0);
  for (Rec& r : recs) ASListInsertSorted(list, &r, compare, nullptr);
  std::vector<int> order;
  for (ASInt32 i = 0; i < ASListCount(list); ++i)
    order.push_back(static_cast<Rec*>(ASListGetItem(list, i))->order);
  // By key this reads 0, 1, 3, 3, 5, 5, 5. The two 3s and the three 5s keep the order in which
  // they arrived: 3 before 6, and 0, 2, 4.
  EXPECT_EQ(order, (std::vector<int>{5, 1, 3, 6, 0, 2, 4}));
  ASListDestroy(list);
}

// The walk's callback has no captures, so it reaches the list and the record of visits through the
// data pointer.
struct WalkState {
  ASList* list;
  std::vector<intptr_t> seen;
};

TEST(List, WalkSurvivesRemovalAndInsertion) {
  ThreadEnv env;
  ASList* list = ASListNew(0);
  for (intptr_t v = 1; v <= 5; ++v) ASListInsertAt(list, kASListAppend, P(v));
  WalkState state{list, {}};
  // Remove 2 while visiting it; insert 100 at the front while visiting 4.
  ASListEnum(
      list,
      [](void* item, void* data) -> ASBool {
        auto* s = static_cast<WalkState*>(data);
        const auto v = reinterpret_cast<intptr_t>(item);
        s->seen.push_back(v);
        // Removing 2 moves 3 into the place just visited; a walk that simply stepped its index
        // would skip 3.
        if (v == 2) ASListRemoveAt(s->list, ASListIndexOf(s->list, item));
        // After the removal 4 sits at index 2, and this insertion moves it to 3. Without a
        // correction the walk would visit 4 a second time.
        if (v == 4) ASListInsertAt(s->list, 0, P(100));
        return true;
      },
      &state);
  EXPECT_EQ(state.seen, (std::vector<intptr_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(Items(list), (std::vector<intptr_t>{100, 1, 3, 4, 5}));
  // The walk has to take its iterator off the list when it ends, or later edits would still adjust
  // it.
  EXPECT_EQ(list->iterators, nullptr);
  // A callback that returns 0 ends the walk, and the item it stopped on is the result.
  void* stopped = ASListEnum(
      list, [](void* item, void*) -> ASBool { return reinterpret_cast<intptr_t>(item) != 3; },
      nullptr);
  EXPECT_EQ(stopped, P(3));
  ASListDestroy(list);
}

TEST(Array, GrowthShrinkAndByteAppends) {
  ThreadEnv env;
  // Zero capacity and zero growth select the defaults checked next, 4 and 32.
  ASArray* a = ASArrayNewEx(sizeof(ASUns32), 0, 0);
  EXPECT_EQ(a->capacity, 4u);
  EXPECT_EQ(a->growth, 32u);
  for (ASUns32 i = 0; i < 40; ++i) EXPECT_EQ(ASArrayAppend(a, &i), i);
  // 40 elements take two growth steps: 4 + 32 = 36, then 36 + 32 = 68.
  EXPECT_EQ(a->capacity, 68u);
  for (int i = 0; i < 4; ++i) ASArrayRemoveAt(a, 0);
  EXPECT_EQ(*static_cast<ASUns32*>(ASArrayAt(a, 0)), 4u);
  EXPECT_EQ(a->capacity, 68u);  // not above 36 + 32
  ASArrayRemoveAt(a, 0);
  EXPECT_EQ(a->capacity, 36u);  // 68 > 35 + 32: one step less
  // A null source appends an element of zeros.
  ASArrayAppend(a, nullptr);
  EXPECT_EQ(*static_cast<ASUns32*>(ASArrayAt(a, a->count - 1)), 0u);
  ASArrayDestroy(a);

  ASArray* bytes = ASArrayNew(1);
  ASArrayAppend2(bytes, 0x0102);
  // Two bytes are in use, so the data is padded to start at 4 and ends at 12.
  EXPECT_EQ(ASArrayAppendAligned(bytes, "abcdefgh", 8), 4u);
  EXPECT_EQ(ASArrayAppendString(bytes, "xyz", 3), 14u);  // pad to 12, 2-byte length, bytes
  // The length is stored low byte first, and a zero byte that the length does not count follows
  // the text.
  EXPECT_EQ(std::memcmp(bytes->data + 12, "\x03\x00xyz\x00", 6), 0);
  // The 18 bytes in use are padded to 20, the length takes two more, and the returned offset is
  // that of the text, 22.
  EXPECT_EQ(ASArrayAppendString(bytes, "q", -4), 22u);
  EXPECT_EQ(ASArrayAppend4Aligned(bytes, 7), 24u);
  // The length field has 16 bits, so 70,000 cannot be stored.
  EXPECT_EQ(RaisedBy([&] { ASArrayAppendString(bytes, nullptr, 70000); }), kASErrTooBig);
  ASArrayDestroy(bytes);
}

TEST(SmallArray, SixtyFourKilobyteLimit) {
  ThreadEnv env;
  const struct {
    ASInt32 capacity, growth;
    ASErrorCode expected;
    ASUns16 capacityAfter;
  } cases[] = {
      {65504, 32, kASErrNoMemory, 65504},  // would be exactly 65,536 bytes
      {65504, 33, kASErrTooBig, 65504},    // would pass 65,536 bytes
      {65472, 32, 0, 65504},
  };
  for (const auto& c : cases) {
    ASSmallArray* a = ASSmallArrayNewEx(1, c.capacity, c.growth);
    // Fills the array to its capacity in one call, so the single-byte append below has to grow it.
    ASSmallArrayAppendAligned(a, nullptr, static_cast<ASUns32>(c.capacity));
    EXPECT_EQ(a->count, c.capacity);
    const ASUns8 byte = 1;
    EXPECT_EQ(RaisedBy([&] { ASSmallArrayAppend(a, &byte); }), c.expected)
        << c.capacity << "/" << c.growth;
    // A refused growth leaves the old capacity in place.
    EXPECT_EQ(a->capacity, c.capacityAfter);
    ASSmallArrayDestroy(a);
  }
}

TEST(SegStore, SegmentsOpenWhenFullAndReferencesResolve) {
  ThreadEnv env;
  ASSegStore* store = ASSegStoreNew(64);
  ASSegRef first = 0;
  for (int i = 0; i < 4; ++i)
    first = ASSegStoreAppend(store, "0123456789ABC", 13);  // 52 bytes used
  // A reference holds the segment number, counted from 1, in its high 16 bits and the offset in
  // its low 16 bits. The 13-byte records start 16 bytes apart, at 0, 16, 32 and 48.
  EXPECT_EQ(first >> 16, 1u);
  EXPECT_EQ(first & 0xFFFF, 48u);
  const ASSegRef next = ASSegStoreAppend(store, "abcdefghij", 10);  // 52 + 10 + 4 > 64
  // Segment 2, offset 0.
  EXPECT_EQ(next, 2u << 16);
  EXPECT_EQ(std::memcmp(ASSegStoreAddress(store, next), "abcdefghij", 10), 0);
  EXPECT_EQ(std::memcmp(ASSegStoreAddress(store, first), "0123456789ABC", 13), 0);
  ASSegStoreDestroy(store);

  ASSegStore* growing = ASSegStoreNew(-3);
  std::vector<char> block(30000, 'x');
  ASSegRef refs[3];
  // Two blocks make 60,000 bytes and fit one segment; a third would make 90,000, beyond what a
  // 16-bit offset can reach.
  for (auto& r : refs) r = ASSegStoreAppend(growing, block.data(), 30000);
  EXPECT_EQ(refs[0] >> 16, 1u);
  EXPECT_EQ(refs[1] >> 16, 1u);
  EXPECT_EQ(refs[2], 2u << 16);  // the first segment would pass 64 KiB
  ASSegStoreDestroy(growing);
}

TEST(HashTable, FirstAddedWinsAndRemovesFirst) {
  ThreadEnv env;
  ASHashTable* t = ASHashTableNew(7, sizeof(ASUns32), sizeof(ASUns32), nullptr, nullptr);
  for (ASUns32 k = 0; k < 50; ++k) {
    const ASUns32 v = k * 10;
    ASHashTableAdd(t, &k, &v);
  }
  const ASUns32 key = 3, second = 999;
  // Adding a key that is present does not replace its value. Both entries stay, the older one
  // answers lookups with 30, and removing it uncovers 999.
  ASHashTableAdd(t, &key, &second);
  EXPECT_EQ(*static_cast<ASUns32*>(ASHashTableFind(t, &key)), 30u);
  EXPECT_EQ(ASHashTableRemove(t, &key), 1);
  EXPECT_EQ(*static_cast<ASUns32*>(ASHashTableFind(t, &key)), 999u);
  EXPECT_EQ(ASHashTableRemove(t, &key), 1);
  EXPECT_EQ(ASHashTableFind(t, &key), nullptr);
  EXPECT_EQ(ASHashTableRemove(t, &key), 0);
  for (ASUns32 k = 0; k < 50; ++k) {
    if (k == 3) continue;
    ASSERT_NE(ASHashTableFind(t, &k), nullptr) << k;
    EXPECT_EQ(*static_cast<ASUns32*>(ASHashTableFind(t, &k)), k * 10);
  }
  int visited = 0;
  ASHashTableEnum(
      t, [](void* n, void*, void*) -> ASInt32 { return ++*static_cast<int*>(n) < 10; }, &visited);
  // The callback asks to stop at its tenth call, although 49 entries remain (50 + 1 - 2).
  EXPECT_EQ(visited, 10);
  ASHashTableDestroy(t);
}

// A pointer kept as a value must sit where a leak checker reads pointers, whatever the key's size;
// the key and the value still come back whole.
TEST(HashTable, PointerValuesSitOnPointerBoundaries) {
  ThreadEnv env;
  // Sizes such as 1, 6 and 12 are not multiples of an 8-byte pointer, so a value placed right
  // behind the key could be misaligned.
  for (ASUns16 keySize : {1, 2, 4, 6, 8, 12}) {
    ASHashTable* t = ASHashTableNew(5, keySize, sizeof(void*), nullptr, nullptr);
    std::vector<std::vector<ASUns8>> keys;
    // Reserving also keeps the elements from moving, which would leave the stored addresses
    // dangling.
    keys.reserve(20);  // the values point at the keys
    for (ASUns8 k = 0; k < 20; ++k) {
      // The whole key is filled with one byte value, 1, 8, 15 and so on up to 134, so the 20 keys
      // differ at each key size.
      keys.emplace_back(keySize, static_cast<ASUns8>(k * 7 + 1));
      void* value = &keys.back();
      ASHashTableAdd(t, keys.back().data(), &value);
    }
    for (const auto& key : keys) {
      void* found = ASHashTableFind(t, key.data());
      ASSERT_NE(found, nullptr) << keySize;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(found) % alignof(void*), 0u) << keySize;
      void* value = nullptr;
      std::memcpy(&value, found, sizeof value);
      EXPECT_EQ(value, &key) << keySize;
    }
    ASHashTableDestroy(t);
  }
}

TEST(Pool, MaximumElementsAndReuse) {
  ThreadEnv env;
  ASPool* pool = ASPoolNew(16, 4, 10, 0, 0);
  std::vector<void*> blocks;
  for (int i = 0; i < 12; ++i) blocks.push_back(ASPoolAlloc(pool));
  // The maximum of 10 is rounded up to whole chunks of 4, so 12 allocations succeed and the
  // thirteenth raises.
  EXPECT_EQ(RaisedBy([&] { ASPoolAlloc(pool); }), kASErrPoolExhausted);  // 3 chunks of 4
  EXPECT_EQ(ASPoolAllocNoRaise(pool), nullptr);
  ASPoolFree(pool, blocks[5]);
  // A freed block is handed out again even though the pool is at its limit.
  EXPECT_EQ(ASPoolAlloc(pool), blocks[5]);
  ASPoolDestroy(pool);
  EXPECT_EQ(RaisedBy([] { ASPoolNew(8, 4, 10, -1, 0); }), kASErrBadParm);
}

TEST(DLList, EnumMayUnlinkVisitedNode) {
  ThreadEnv env;
  auto* head = static_cast<ASDLListNode*>(ASMallocOrRaise(sizeof(ASDLListNode)));
  ASDLListInit(head);
  // The head is only an anchor and not an element, so a list with nothing but the head has no
  // first node.
  EXPECT_EQ(ASDLListNext(head, nullptr), nullptr);
  ASDLListNode* at = head;
  for (int i = 0; i < 4; ++i)
    at = ASDLListInsertAfter(at, static_cast<ASDLListNode*>(ASMallocOrRaise(sizeof(ASDLListNode))));
  int visits = 0;
  ASDLListEnum(
      head,
      [](ASDLListNode* node, void* n) -> ASBool {
        ++*static_cast<int*>(n);
        ASDLListUnlink(node);
        // The node is gone when the callback returns, so the walk must have read its successor
        // before the call.
        ASFree(node);
        return true;
      },
      &visits);
  EXPECT_EQ(visits, 4);
  EXPECT_EQ(ASDLListNext(head, nullptr), nullptr);
  ASDLListFreeAll(head);
}

TEST(StringPool, InternsTextsInOrder) {
  ThreadEnv env;
  ASStringPool* pool = ASStringPoolNew(4, 0, 16, 0);
  std::vector<std::string> texts;
  for (int i = 0; i < 40; ++i) texts.push_back("name" + std::to_string(i * 7));
  texts.push_back(std::string(5000, 'L'));  // larger than any segment
  for (size_t i = 0; i < texts.size(); ++i) {
    // Starts outside the valid range to show that a failed lookup still fills in the bucket.
    // ASStringPoolAdd takes that bucket, so the lookup comes first.
    ASUns16 bucket = 0xFFFF;
    EXPECT_EQ(ASStringPoolLookup(pool, texts[i].c_str(), &bucket), -1);
    EXPECT_LT(bucket, 4);
    // Indices are given in the order of adding, whatever bucket a text falls into.
    EXPECT_EQ(ASStringPoolAdd(pool, texts[i].c_str(), bucket), static_cast<ASInt32>(i));
  }
  for (size_t i = 0; i < texts.size(); ++i) {
    ASUns16 bucket;
    EXPECT_EQ(ASStringPoolLookup(pool, texts[i].c_str(), &bucket), static_cast<ASInt32>(i));
    // The right side is a std::string, so this compares the text and not the address.
    EXPECT_EQ(ASStringPoolGet(pool, static_cast<ASInt32>(i)), texts[i]);
  }
  EXPECT_EQ(ASStringPoolGet(pool, static_cast<ASInt32>(texts.size())), nullptr);
  ASStringPoolDestroy(pool);
  EXPECT_EQ(RaisedBy([] { ASStringPoolNew(0, 0, 0, 0); }), kASErrBadParm);
}

TEST(Containers, RecordPoolsGoWithTheSupportStop) {
  ThreadEnv env(true);
  // Using a list and an array once makes sure their record pools have been needed before the stop.
  ASList* list = ASListNew(1);
  ASArray* array = ASArrayNew(4);
  ASListDestroy(list);
  ASArrayDestroy(array);
  ASSupportTerm();
  // The state record itself outlives the stop; only its pool pointers are cleared.
  const ASContainerThreadState* state = ASGetThreadContext()->containers;
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->listPool, nullptr);
  EXPECT_EQ(state->arrayPool, nullptr);
  EXPECT_EQ(state->livePools, nullptr);
}

}  // namespace
