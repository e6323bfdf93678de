// Arrays and dictionaries: layout and order, the one-container rule, marks, walks under change,
// footprints and spill records.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "cos/tests/cos_test_env.h"

namespace {

using CosContainerTest = CosValuesTest;

// The walks hand out keys as name objects. The text is copied into a std::string here, so
// collected keys stay usable after the dictionary changes or its body is spilled.
std::string KeyText(CosObj name) { return CosNameValueAsStringAtom(name).c_str(); }

// Answers 1 to keep the walk going; an answer of 0 would end it and make CosObjEnum return false.
// The cast is unchecked, so `data` must point to a vector of strings.
ASBool CollectKeys(CosObj key, CosObj, void* data) {
  static_cast<std::vector<std::string>*>(data)->push_back(KeyText(key));
  return 1;
}

// Keeps the keys in the order the walk hands them out, which is what the order tests compare. The
// check on the result catches a walk that ended early, since CollectKeys does not ask for that.
std::vector<std::string> Keys(CosObj dict) {
  std::vector<std::string> keys;
  EXPECT_TRUE(CosObjEnum(dict, CollectKeys, &keys));
  return keys;
}

// Asks index by index up to the length, so the answer is ascending whatever order the marks were
// set in, and a mark at or past the end would not show.
std::vector<ASInt32> Marks(CosObj array) {
  std::vector<ASInt32> marked;
  for (ASInt32 i = 0; i < CosArrayLength(array); ++i)
    if (CosArrayIsIndexMarked(array, i)) marked.push_back(i);
  return marked;
}

TEST_F(CosContainerTest, DictionariesWalkInBucketOrder) {
  // With 'T' counted as 84 - 32 = 52, the expected value is ((52 * 32 + 121) * 32 + 112) * 32 +
  // 101 = 1831525. The next line reduces it to its bucket: 1831525 - 193 * 9489 = 148.
  EXPECT_EQ(CosDictHashKey("Type"), 1831525u);
  EXPECT_EQ(CosDictHashKey("Type") % 193, 148u);
  EXPECT_EQ(CosDictHashKey("W"), 55u);
  EXPECT_EQ(CosDictHashKey(""), 0u);
  EXPECT_EQ(CosDictHashKey(" A"), 65u);  // a first byte up to 32 counts 0

  CosDoc doc = CosDocNew(0);
  const CosObj pages = CosNewDict(doc, 1);
  for (const char* key : {"Type", "Pages", "Kids", "Count"})
    CosDictPutByString(pages, key, CosNewInteger(doc, 0, 1));
  // The walk goes by rising bucket number, not by order of insertion: Pages falls in bucket 89,
  // Count in 139, Type in 148 and Kids in 177.
  EXPECT_EQ(Keys(pages), (std::vector<std::string>{"Pages", "Count", "Type", "Kids"}));
  const CosObj trailer = CosNewDict(doc, 0);
  for (const char* key : {"Size", "Root", "Info", "ID"})
    CosDictPutByString(trailer, key, CosNewInteger(doc, 0, 1));
  // The same rule for the trailer keys: Root is in bucket 11, ID in 29, Info in 37 and Size in
  // 145, although Size was put first.
  EXPECT_EQ(Keys(trailer), (std::vector<std::string>{"Root", "ID", "Info", "Size"}));
}

// Small dictionaries keep no bucket array, but must walk, spill and grow exactly as the chained
// table does: checked against a model of that table through inserts, removals and re-inserts
// on both sides of the size where the table is made, and after a spill and reload.
TEST_F(CosContainerTest, WalkOrderFollowsTheChainedTableAtEverySize) {
  CosDoc doc = CosDocNew(0);
  const CosObj dict = CosNewDict(doc, 1);
  std::vector<std::vector<std::string>> model(193);  // chains, newest first
  // Mirrors the expected effect of a put: a new key goes to the head of its chain, while a key
  // already there keeps its place and just gets a new value.
  auto put = [&](const std::string& key) {
    CosDictPutByString(dict, key.c_str(), CosNewInteger(doc, 0, 1));
    auto& chain = model[CosDictHashKey(key.c_str()) % 193];
    if (std::find(chain.begin(), chain.end(), key) == chain.end()) chain.insert(chain.begin(), key);
  };
  auto remove = [&](const std::string& key) {
    CosDictRemoveByString(dict, key.c_str());
    auto& chain = model[CosDictHashKey(key.c_str()) % 193];
    chain.erase(std::remove(chain.begin(), chain.end(), key), chain.end());
  };
  auto walk = [&] {
    std::vector<std::string> keys;
    for (const auto& chain : model) keys.insert(keys.end(), chain.begin(), chain.end());
    return keys;
  };
  // 40 keys in 8 buckets, so that chains hold several keys each.
  std::vector<std::string> keys;
  // Takes only keys whose bucket number is a multiple of 24, so that 40 keys collide in a few
  // chains. Keys spread over the whole table would hardly test the order within a chain.
  for (int n = 0; keys.size() < 40; ++n) {
    const std::string key = "K" + std::to_string(n);
    if (CosDictHashKey(key.c_str()) % 193 % 24 == 0) keys.push_back(key);
  }
  for (int i = 0; i < 40; ++i) {
    // 7 and 40 have no common factor, so i * 7 % 40 reaches each of the 40 keys once, in scattered
    // order.
    put(keys[i * 7 % 40]);
    // Some of these removals hit and some miss. Step 14 removes keys[2], put at step 6, while step
    // 4 removes keys[12], which is not put until step 36; removing an absent key must change
    // nothing.
    if (i % 5 == 4) remove(keys[i * 3 % 40]);
    ASSERT_EQ(Keys(dict), walk()) << "after step " << i;
    ASSERT_EQ(CosDictLength(dict), static_cast<ASInt32>(walk().size()));
  }
  for (int i = 0; i < 40; i += 2) remove(keys[i]);
  // keys[3] has an odd index and is still present, so this put is a replacement and must leave the
  // key where it stands in its chain.
  put(keys[3]);
  put("Type");
  EXPECT_EQ(Keys(dict), walk());
  // Writes the record, and the purge then drops the body, so the next access to the dictionary has
  // to rebuild it from the record.
  CosObjSpillBody(dict);
  CosObjPurge(dict);
  // The reload inserts the record's entries in walk order, each at the head of its chain.
  for (auto& chain : model) std::reverse(chain.begin(), chain.end());
  // A chain walked as A, B, C before the spill comes back as C, B, A, because each reloaded entry
  // goes in front of the one before. This is why the model's chains were reversed.
  EXPECT_EQ(Keys(dict), walk());
  for (const std::string& key : walk())
    EXPECT_TRUE(CosDictKnownByString(dict, key.c_str())) << key;
  // keys[0] was removed with the other even indexes before the spill, so a reload must not bring
  // it back.
  EXPECT_FALSE(CosDictKnownByString(dict, keys[0].c_str()));
}

TEST_F(CosContainerTest, TheHundredNinetyFourthKeyGrowsTheTable) {
  CosDoc doc = CosDocNew(0);
  const CosObj dict = CosNewDict(doc, 0);
  // A dictionary without keys is charged for its body alone; the storage for entries is taken when
  // keys arrive.
  const ASUns32 empty = CosHeapCost(sizeof(DictBody));
  EXPECT_EQ(doc->bodyMemory, empty);
  // This raw pointer is used across all the puts below. It stays good as long as the body is not
  // spilled, since growing replaces the table and not the body.
  auto* body = static_cast<DictBody*>(MasterOf(dict)->GetBody());
  for (int i = 0; i < 193; ++i)
    CosDictPutByString(dict, ("K" + std::to_string(i)).c_str(), CosNewInteger(doc, 0, i));
  EXPECT_EQ(body->BucketCount(), 193u);
  // At 193 keys the charge is the body, one block for each entry and a bucket array of 193 * 8 =
  // 1544 bytes. The sum has no term for the compact block of the small form, so its charge must
  // have been given back.
  EXPECT_EQ(doc->bodyMemory,
            empty + 193 * CosHeapCost(sizeof(DictBody::ChainedEntry)) + CosHeapCost(8 * 193));
  CosDictPutByString(dict, "K193", CosNewInteger(doc, 0, 193));
  // 193 keys in 193 buckets still fit; the 194th key makes the count exceed the buckets and moves
  // the table to 389.
  EXPECT_EQ(body->BucketCount(), 389u);
  EXPECT_EQ(CosDictLength(dict), 194);
  // Growing changes the bucket of many keys, so each one is looked up again to show that none was
  // lost or left in a chain where a lookup would miss it.
  for (int i = 0; i < 194; ++i)
    ASSERT_EQ(CosIntegerValue(CosDictGetByString(dict, ("K" + std::to_string(i)).c_str())), i);
  EXPECT_EQ(CosDictBucketCountFor(100), 193u);
  // The count stops at 4294967291, the largest prime below 2^32, even when more entries are asked
  // for than 32 bits can count.
  EXPECT_EQ(CosDictBucketCountFor(5000000000ULL), 4294967291u);
}

// The cache budget means bytes of the heap: a body's charge covers the blocks it took, headers
// included (a payload size answers what the block really got). The heap hands out a block
// larger than asked when the rest is too small to split off, by less than its smallest block
// (a 16-byte header and 40 bytes), and never less than 40 bytes.
TEST_F(CosContainerTest, ChargesCoverTheBlocksBodiesHold) {
  CosDoc doc = CosDocNew(0);
  // Gives the least a block can have been charged for, by taking off the largest possible surplus
  // of 55 bytes without going below a 40-byte request. A payload of 60 gives 60 + 16 - 20 = 56,
  // one of 1000 gives 1000 + 16 - 55 = 961.
  auto cost = [](const void* block) {
    const ASSize payload = ASBlockPayloadSize(block);
    return payload + 16 - std::min<ASSize>(55, payload - 40);
  };
  const std::string bytes(1000, 'b');
  for (const ASInt32 keys : {0, 3, 16}) {
    // Taken anew in each round, because the objects of earlier rounds stay in the document and
    // keep their charges.
    const ASUns32 before = doc->bodyMemory;
    const CosObj dict = CosNewDict(doc, 1);
    for (ASInt32 i = 0; i < keys; ++i)
      CosDictPutByString(dict, ("Key" + std::to_string(i)).c_str(), CosNewInteger(doc, 0, i));
    auto* body = static_cast<DictBody*>(MasterOf(dict)->GetBody());
    ASSize held = cost(body);
    // A body keeps its entries either in one compact block or in a block for each entry, so the
    // sum follows whichever form this key count led to. The bucket array is left out, which is
    // fine for a lower bound.
    if (const void* block = body->CompactBlock())
      held += cost(block);
    else if (keys > 0)
      body->ForEach([&](DictBody::Entry* e) { held += cost(e); });
    EXPECT_GE(doc->bodyMemory - before, held) << keys << " keys";
  }
  for (const ASInt32 capacity : {1, 5, 300}) {
    const ASUns32 before = doc->bodyMemory;
    const CosObj array = CosNewArray(doc, 1, capacity);
    auto* body = static_cast<ArrayBody*>(MasterOf(array)->GetBody());
    // The elements asked for at the start share the body's block.
    EXPECT_EQ(body->ExternalBlock(), nullptr);
    EXPECT_GE(doc->bodyMemory - before, cost(body)) << capacity;
    // Inserts capacity + 1 elements, for example 6 into an array made for 5, so the last one no
    // longer fits in the body's block and an external block has to be taken.
    for (ASInt32 i = 0; i <= capacity; ++i) CosArrayInsert(array, 0, CosNewInteger(doc, 0, i));
    ASSERT_NE(body->ExternalBlock(), nullptr);
    // The body's block is still held after the elements have moved out, so both blocks count.
    EXPECT_GE(doc->bodyMemory - before, cost(body) + cost(body->ExternalBlock())) << capacity;
  }
  for (const ASInt32 length : {0, 3, 1000}) {
    const ASUns32 before = doc->bodyMemory;
    const CosObj string = CosNewString(doc, 1, bytes.data(), length);
    auto* body = static_cast<StringBody*>(MasterOf(string)->GetBody());
    EXPECT_GE(doc->bodyMemory - before, cost(body) + cost(body->Data())) << length;
  }
}

// The sets of handles collections keep answer as an ordered set of object numbers would, the
// handle added first standing for its number, whatever order the handles come in and however
// reads and changes interleave.
TEST_F(CosContainerTest, IndirectSetsAnswerAsAnOrderedSetOfNumbers) {
  std::set<CosObj, CosIndObjLess> model;
  CosIndObjSet set;
  // Lists number and generation of each handle. The generation holds the step at which the handle
  // was made, so a comparison also shows which of several handles with the same number was kept.
  auto contents = [](const auto& s) {
    std::vector<std::pair<ASUns32, ASUns16>> out;
    for (const CosObj& obj : s) out.emplace_back(obj.value & kCosIndexMask, obj.generation);
    return out;
  };
  ASUns32 seed = 7;
  auto next = [&seed](ASUns32 range) {
    // A fixed seed makes a failing step repeatable. The shift drops the low bits, which repeat
    // after short periods in a generator of this kind.
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % range;
  };
  for (int step = 0; step < 3000; ++step) {
    // Numbers mostly rising, as loads add them, with stragglers and repeats.
    const ASUns32 number = next(4) ? static_cast<ASUns32>(step / 4) : next(800);
    // Three times in four the number is step / 4, so up to four steps in a row offer the same
    // number, and it ends at 749. Otherwise it falls anywhere from 0 to 799, ahead of or behind
    // the rising ones.
    const CosObj obj{CosDict, 1, static_cast<ASUns16>(step), CosMakeIdentifier(number, true, 1)};
    // Of ten draws seven insert, and one each erases, counts or asks for the size, so reads fall
    // between runs of inserts. Erase must report the same number of removed handles as std::set
    // does.
    switch (next(10)) {
      case 0:
        ASSERT_EQ(set.erase(obj), model.erase(obj)) << step;
        break;
      case 1:
        ASSERT_EQ(set.count(obj), model.count(obj)) << step;
        break;
      case 2:
        ASSERT_EQ(set.size(), model.size()) << step;
        break;
      default:
        set.insert(obj);
        model.insert(obj);
    }
    // The full contents are compared six times in 3000 steps; the cheaper answers above are
    // checked as they come.
    if (step % 500 == 499) ASSERT_EQ(contents(set), contents(model)) << step;
  }
  const CosIndObjSet copy = set;
  EXPECT_EQ(contents(copy), contents(model));
  set.clear();
  EXPECT_TRUE(set.empty());
  EXPECT_EQ(set.begin(), set.end());
}

TEST_F(CosContainerTest, ArrayFootprintsAndGrowth) {
  CosDoc doc = CosDocNew(0);
  const CosObj array = CosNewArray(doc, 0, 0);
  const ASUns32 empty = CosHeapCost(sizeof(ArrayBody));
  EXPECT_EQ(doc->bodyMemory, empty);
  CosNewArray(doc, 1, 10);
  // An array made with room for ten elements is charged as a body plus an 80-byte block, although
  // the elements share the body's block.
  const ASUns32 ten = empty + CosHeapCost(8 * 10);
  EXPECT_EQ(doc->bodyMemory, empty + ten);
  auto* body = static_cast<ArrayBody*>(MasterOf(array)->GetBody());
  std::vector<ASUns32> capacities;
  for (int i = 0; i < 20; ++i) {
    // Index 1000 is past the end, so the insert appends and the array grows by one element a
    // round.
    CosArrayInsert(array, 1000, CosNewInteger(doc, 0, i));
    if (capacities.empty() || capacities.back() != body->Capacity())
      capacities.push_back(body->Capacity());
  }
  // Each growth adds half the capacity, rounded down, but at least one: 1 to 2, 4 to 6, 9 to 13,
  // 19 to 28. Twenty elements therefore end at a capacity of 28.
  EXPECT_EQ(capacities, (std::vector<ASUns32>{1, 2, 3, 4, 6, 9, 13, 19, 28}));
  // Only the block for 28 elements is still charged, so the blocks outgrown on the way have given
  // their charges back.
  EXPECT_EQ(doc->bodyMemory, empty + CosHeapCost(8 * 28) + ten);
  EXPECT_EQ(CosIntegerValue(CosArrayGet(array, 19)), 19);
  EXPECT_EQ(RaisedBy([&] { CosNewArray(doc, 0, -1); }), 0x40010018u);
}

TEST_F(CosContainerTest, ArrayEditsAndTheirBounds) {
  CosDoc doc = CosDocNew(0);
  const CosObj array = CosNewArray(doc, 1, 0);
  // A put past the end lengthens the array and fills the gap with nulls: here index 0, and after
  // the put at 5 the indexes 2 to 4.
  CosArrayPut(array, 1, CosNewInteger(doc, 0, 11));
  EXPECT_EQ(CosArrayLength(array), 2);
  CosArrayPut(array, 5, CosNewInteger(doc, 0, 55));
  EXPECT_EQ(CosArrayLength(array), 6);
  EXPECT_EQ(CosArrayGet(array, 3), CosNewNull());
  EXPECT_EQ(CosArrayGet(array, -1), CosNewNull());
  EXPECT_EQ(CosArrayGet(array, 6), CosNewNull());
  // An insert past the end does not fill a gap as a put does. The index is cut back to the length,
  // so 100 becomes 6.
  CosArrayInsert(array, 100, CosNewInteger(doc, 0, 66));
  EXPECT_EQ(CosIntegerValue(CosArrayGet(array, 6)), 66);
  // Find compares handles. A direct integer carries its value in the handle, so a newly made 55
  // equals the stored one.
  EXPECT_EQ(CosArrayFind(array, CosNewInteger(doc, 0, 55)), 5);
  EXPECT_EQ(CosArrayFind(array, CosNewInteger(doc, 0, 56)), -1);

  CosDocSetDirty(doc, 0);
  CosArrayPut(array, 1, CosNewInteger(doc, 0, 11));  // the same handle: no change
  CosArrayRemoveAt(array, -1);
  // The array holds seven elements, so 7 is the first index past the end. Unlike the writes
  // further down, a removal outside the range is ignored and leaves the document unmodified.
  CosArrayRemoveAt(array, 7);
  EXPECT_FALSE(CosDocIsDirty(doc));
  CosArrayRemove(array, CosNewInteger(doc, 0, 55));
  EXPECT_TRUE(CosDocIsDirty(doc));
  EXPECT_EQ(CosArrayLength(array), 6);
  // The plus sign turns each captureless lambda into a plain function pointer; without it the
  // three would have different types and could not share one braced list.
  for (auto raise : {+[](CosObj a) { CosArrayPut(a, -1, CosNewNull()); },
                     +[](CosObj a) { CosArrayInsert(a, -1, CosNewNull()); },
                     +[](CosObj a) { CosArraySetLength(a, -1); }})
    EXPECT_EQ(RaisedBy([&] { raise(array); }), 0x40010018u);
  // A wrong type is reported by the kind of call and not by the object: array calls raise
  // 0x2001000F and dictionary calls 0x2001000E, and both do so for null as well.
  EXPECT_EQ(RaisedBy([&] { CosArrayLength(CosNewDict(doc, 0)); }), 0x2001000Fu);
  EXPECT_EQ(RaisedBy([&] { CosArrayGet(CosNewNull(), 0); }), 0x2001000Fu);
  EXPECT_EQ(RaisedBy([&] { CosDictGet(array, 0); }), 0x2001000Eu);
  EXPECT_EQ(RaisedBy([&] { CosDictGet(CosNewNull(), 0); }), 0x2001000Eu);
}

TEST_F(CosContainerTest, DirectObjectsHaveOneContainer) {
  CosDoc doc = CosDocNew(0);
  const CosObj first = CosNewArray(doc, 1, 0);
  const CosObj second = CosNewArray(doc, 1, 0);
  const CosObj dict = CosNewDict(doc, 0);
  CosArrayInsert(first, 0, dict);
  EXPECT_EQ(CosObjGetContainer(dict), first);
  // The rule holds for a second place in the same array too, as the next line shows. The lengths
  // checked afterwards prove that a refused call leaves both arrays unchanged.
  EXPECT_EQ(RaisedBy([&] { CosArrayInsert(second, 0, dict); }), 0x40010015u);
  EXPECT_EQ(RaisedBy([&] { CosArrayPut(first, 1, dict); }), 0x40010015u);
  EXPECT_EQ(CosArrayLength(first), 1);
  EXPECT_EQ(CosArrayLength(second), 0);
  CosArrayRemove(first, dict);
  EXPECT_EQ(CosObjGetContainer(dict), CosNewNull());
  CosArrayInsert(second, 0, dict);
  EXPECT_EQ(CosObjGetContainer(dict), second);

  // A direct 64-bit integer is copied into each container's own record.
  const CosObj wide = CosNewInteger64(doc, 0, 1LL << 33);
  // 1 << 33 needs more than 32 bits, so the value lives in a record of its own. Copying that
  // record for each container is what lets one handle be stored twice here, which a dictionary
  // would not allow.
  CosArrayInsert(first, 0, wide);
  CosDictPutByString(dict, "N", wide);
  const CosObj inArray = CosArrayGet(first, 0);
  const CosObj inDict = CosDictGetByString(dict, "N");
  EXPECT_NE(inArray, wide);
  EXPECT_NE(inArray, inDict);
  EXPECT_NE(MasterOf(inArray), MasterOf(inDict));
  EXPECT_EQ(CosInteger64Value(inArray), 1LL << 33);
  EXPECT_EQ(CosInteger64Value(inDict), 1LL << 33);
  EXPECT_EQ(CosObjGetContainer(inArray), first);

  // Composites of another document are refused; direct scalars pass.
  CosDoc other = CosDocNew(0);
  EXPECT_EQ(RaisedBy([&] { CosArrayInsert(first, 0, CosNewString(other, 0, "x", 1)); }),
            0x40010015u);
  CosArrayInsert(first, 0, CosNewInteger(other, 0, 3));
  // One element is the 64-bit integer from above and one the integer 3; the refused string left
  // nothing behind.
  EXPECT_EQ(CosArrayLength(first), 2);
}

TEST_F(CosContainerTest, DictionaryKeysInTheirThreeForms) {
  CosDoc doc = CosDocNew(0);
  const CosObj dict = CosNewDict(doc, 1);
  const ASAtom type = ASAtomFromString("Type");
  CosDictPut(dict, type, CosNewName(doc, 0, ASAtomFromString("Page")));
  EXPECT_TRUE(CosDictKnownByString(dict, "Type"));
  // The three forms, atom, C string and name object, must reach the same entry, so a key put by
  // one form is looked up by the others.
  EXPECT_TRUE(CosDictKnownByNameObj(dict, CosNewNameFromString(doc, 0, "Type")));
  const CosObj longKey = CosNewNameFromString(doc, 0, "AKeyWithoutAnAtomOfItsOwn");
  CosDictPutByNameObj(dict, longKey, CosNewInteger(doc, 0, 9));
  EXPECT_EQ(CosIntegerValue(CosDictGetByString(dict, "AKeyWithoutAnAtomOfItsOwn")), 9);
  EXPECT_EQ(RaisedBy([&] { CosDictGetByNameObj(dict, CosNewInteger(doc, 0, 1)); }), 0x20010012u);
  EXPECT_EQ(CosDictLength(dict), 2);

  CosDocSetDirty(doc, 0);
  // Putting null is a removal. With the key absent there is nothing to remove, and the document
  // must not become dirty.
  CosDictPut(dict, ASAtomFromString("Absent"), CosNewNull());  // removes an absent key
  CosDictRemoveByString(dict, "Absent");
  EXPECT_FALSE(CosDocIsDirty(doc));
  CosDictPut(dict, type, CosNewNull());
  EXPECT_TRUE(CosDocIsDirty(doc));
  EXPECT_FALSE(CosDictKnown(dict, type));
  EXPECT_EQ(CosDictLength(dict), 1);

  // A reference to a freed object is stored but reads as absent.
  const CosObj gone = CosNewInteger(doc, 1, 4);
  CosDictPutByString(dict, "Gone", gone);
  CosObjDestroy(gone);
  CosObj found = CosNewNull();
  // A plain get hands back the stored handle, dead or not. Find answers false but still fills in
  // the handle, so a caller has to test the result and not `found`.
  EXPECT_EQ(CosDictGetByString(dict, "Gone"), gone);
  EXPECT_FALSE(CosDictFindByString(dict, "Gone", &found));
  EXPECT_EQ(found, gone);
  EXPECT_FALSE(CosDictKnownByString(dict, "Gone"));
  // The dead entry is left out of the length and of the walk as well, so the long key is the only
  // one counted.
  EXPECT_EQ(CosDictLength(dict), 1);
  EXPECT_EQ(Keys(dict), std::vector<std::string>{"AKeyWithoutAnAtomOfItsOwn"});
}

TEST_F(CosContainerTest, IndexMarksFollowEdits) {
  CosDoc doc = CosDocNew(0);
  const CosObj array = CosNewArray(doc, 1, 0);
  EXPECT_FALSE(CosDocHasMarks(doc));
  for (int i = 0; i < 5; ++i) CosArrayInsert(array, i, CosNewInteger(doc, 0, i));
  CosArrayMarkIndex(array, 3, 1);
  CosArrayMarkIndex(array, 1, 1);
  CosArrayMarkIndex(array, 9, 1);  // beyond the length: ignored
  EXPECT_TRUE(CosDocHasMarks(doc));
  EXPECT_EQ(Marks(array), (std::vector<ASInt32>{1, 3}));
  // Inserting at 2 moves the element at 3 to 4 and its mark with it; the mark at 1 lies before the
  // insertion and stays. The removal at 1 then drops that mark and moves the other back to 3.
  CosArrayInsert(array, 2, CosNewInteger(doc, 0, 9));
  EXPECT_EQ(Marks(array), (std::vector<ASInt32>{1, 4}));
  CosArrayRemoveAt(array, 1);
  EXPECT_EQ(Marks(array), (std::vector<ASInt32>{3}));
  // Indexes 0 to 2 are left, so the mark at 3 goes together with its element.
  CosArraySetLength(array, 3);
  EXPECT_EQ(Marks(array), (std::vector<ASInt32>{}));
  // The document still answers that it has marks although the array's last one is gone, so a true
  // answer does not promise a marked element.
  EXPECT_TRUE(CosDocHasMarks(doc));

  const CosObj dict = CosNewDict(doc, 1);
  CosDictPutByString(dict, "A", CosNewString(doc, 0, "a", 1));
  CosDictPutByString(dict, "B", CosNewInteger(doc, 0, 2));
  CosDictMarkKey(dict, "A", 1);
  CosDictMarkKey(dict, "Z", 1);
  EXPECT_TRUE(CosDictIsKeyMarked(dict, "A"));
  CosDictMarkKey(dict, "Z", 0);
  EXPECT_FALSE(CosDictIsKeyMarked(dict, "Z"));
  std::vector<ASInt32> unmarked;
  CosDictEnumUnmarked(
      dict,
      [](CosObj value, CosObj, void* data) -> ASBool {
        // Reads an integer, so being handed the string under the marked key A would raise here.
        static_cast<std::vector<ASInt32>*>(data)->push_back(CosIntegerValue(value));
        return 0;
      },
      &unmarked);
  EXPECT_EQ(unmarked, std::vector<ASInt32>{2});
  std::vector<CosObj> marked;
  // Goes over the marks of the whole document. The array has none left, so the value of A is the
  // single one reported.
  CosDocEnumMarkedValues(
      doc,
      [](CosObj value, void* data) { static_cast<std::vector<CosObj>*>(data)->push_back(value); },
      &marked);
  ASSERT_EQ(marked.size(), 1u);
  EXPECT_EQ(CosObjGetType(marked[0]), CosString);
  const CosObj a = marked[0];
  // The marked keys are looked up by the value of the dictionary's handle. Dropping A also
  // destroys the direct string it held, which the type check on the old handle shows.
  CosDictDropMarked(dict, doc->marks->keys[dict.value]);
  EXPECT_FALSE(CosDictKnownByString(dict, "A"));
  EXPECT_EQ(CosObjGetType(a), CosNull);  // destroyed
  EXPECT_EQ(CosDictLength(dict), 1);
}

struct WalkState {
  CosObj array;
  std::vector<ASInt32> seen;
  int step = 0;
  void (*change)(WalkState&) = nullptr;
};

// Makes its change once, at the second visit and after recording that element, so the walk stands
// at index 1 with 2, 3 and 4 still ahead.
ASBool RecordAndChange(CosObj element, CosObj, void* data) {
  auto& state = *static_cast<WalkState*>(data);
  state.seen.push_back(CosIntegerValue(element));
  if (state.step++ == 1 && state.change) state.change(state);
  return 1;
}

// `change` is a plain function pointer and cannot capture, which is why the callers take the
// document from the array in the state. Each call builds a new array 0 to 4, so the cases do not
// affect each other.
std::vector<ASInt32> WalkWith(CosDoc doc, void (*change)(WalkState&)) {
  WalkState state{CosNewArray(doc, 0, 0), {}, 0, change};
  for (int i = 0; i < 5; ++i) CosArrayInsert(state.array, i, CosNewInteger(doc, 0, i));
  EXPECT_TRUE(CosObjEnum(state.array, RecordAndChange, &state));
  return state.seen;
}

TEST_F(CosContainerTest, ArrayWalksVisitWhatWasAheadOfThem) {
  CosDoc doc = CosDocNew(0);
  // Removing the visited element (index 1): the old followers come next.
  EXPECT_EQ(WalkWith(doc, [](WalkState& s) { CosArrayRemoveAt(s.array, 1); }),
            (std::vector<ASInt32>{0, 1, 2, 3, 4}));
  EXPECT_EQ(WalkWith(doc,
                     [](WalkState& s) {
                       CosArrayInsert(s.array, 0, CosNewInteger(CosObjGetDoc(s.array), 0, 9));
                     }),
            (std::vector<ASInt32>{0, 1, 2, 3, 4}));
  // A replacement in place, before any other change, is seen.
  EXPECT_EQ(WalkWith(doc,
                     [](WalkState& s) {
                       CosArrayPut(s.array, 3, CosNewInteger(CosObjGetDoc(s.array), 0, 30));
                     }),
            (std::vector<ASInt32>{0, 1, 2, 30, 4}));
  // The array is cut to two elements while the walk is at index 1, yet 3 and the others ahead are
  // still handed out.
  EXPECT_EQ(WalkWith(doc, [](WalkState& s) { CosArraySetLength(s.array, 2); }),
            (std::vector<ASInt32>{0, 1, 2, 3, 4}));
}

struct DictWalk {
  CosObj dict;
  std::vector<std::pair<std::string, ASInt32>> seen;
};

TEST_F(CosContainerTest, DictionaryWalksIgnoreChanges) {
  CosDoc doc = CosDocNew(0);
  DictWalk walk{CosNewDict(doc, 0), {}};
  // Each value is the first letter of its key, so the recorded pairs also show that a key comes
  // with its own value.
  for (const char* key : {"Type", "Pages", "Kids", "Count"})
    CosDictPutByString(walk.dict, key, CosNewInteger(doc, 0, static_cast<ASInt32>(key[0])));
  // Walk order: Pages, Count, Type, Kids. At Pages add a key and remove Kids.
  EXPECT_TRUE(CosObjEnum(
      walk.dict,
      [](CosObj key, CosObj value, void* data) -> ASBool {
        auto& w = *static_cast<DictWalk*>(data);
        w.seen.emplace_back(KeyText(key), CosIntegerValue(value));
        if (w.seen.size() == 1) {
          CosDictPutByString(w.dict, "Added", CosNewInteger(CosObjGetDoc(w.dict), 0, 1));
          CosDictRemoveByString(w.dict, "Kids");
        }
        return 1;
      },
      &walk));
  const std::vector<std::pair<std::string, ASInt32>> expected{
      {"Pages", 'P'}, {"Count", 'C'}, {"Type", 'T'}, {"Kids", 'K'}};
  EXPECT_EQ(walk.seen, expected);
  EXPECT_TRUE(CosDictKnownByString(walk.dict, "Added"));
  EXPECT_FALSE(CosDictKnownByString(walk.dict, "Kids"));
  // A proc answering false stops the walk.
  int calls = 0;
  // The counter reaches 1 and then 2, so the second call answers false. The walk stops there, and
  // CosObjEnum passes the refusal on as its own result.
  EXPECT_FALSE(CosObjEnum(
      walk.dict,
      [](CosObj, CosObj, void* data) -> ASBool { return ++*static_cast<int*>(data) < 2; }, &calls));
  EXPECT_EQ(calls, 2);
}

TEST_F(CosContainerTest, EnumerationOfOtherKinds) {
  CosDoc doc = CosDocNew(0);
  // Fails the test if it is called. It also answers 0, so a call would turn the expected true
  // result into false.
  const auto never = [](CosObj, CosObj, void*) -> ASBool {
    ADD_FAILURE();
    return 0;
  };
  // The procedure is checked before the object: a null procedure raises even where there would be
  // nothing to visit.
  EXPECT_EQ(RaisedBy([&] { CosObjEnum(CosNewNull(), nullptr, nullptr); }), 0x2001002Du);
  EXPECT_TRUE(CosObjEnum(CosNewNull(), never, nullptr));
  EXPECT_TRUE(CosObjEnum(CosNewInteger(doc, 1, 4), never, nullptr));
  EXPECT_TRUE(CosObjEnum(CosNewString(doc, 0, "s", 1), never, nullptr));
  EXPECT_TRUE(CosObjEnum(CosNewNameFromString(doc, 0, "N"), never, nullptr));
  EXPECT_TRUE(CosObjEnum(CosNewDict(doc, 0), never, nullptr));
}

TEST_F(CosContainerTest, DestroyingAContainerDestroysItsDirectChildren) {
  CosDoc doc = CosDocNew(0);
  const CosObj outer = CosNewDict(doc, 1);
  const CosObj inner = CosNewArray(doc, 0, 0);
  const CosObj leaf = CosNewString(doc, 0, "leaf", 4);
  const CosObj kept = CosNewDict(doc, 0);
  const CosObj indirect = CosNewDict(doc, 1);
  CosArrayInsert(inner, 0, leaf);
  CosArrayInsert(inner, 1, kept);
  CosArrayInsert(inner, 2, indirect);
  CosDictPutByString(outer, "Inner", inner);
  // The dictionary refers to itself, so a destroy that followed indirect references would come
  // back to where it started.
  CosDictPutByString(outer, "Self", outer);
  CosObjAcquire(kept);
  // With 0 as second argument the dictionary itself survives. The direct array and the string
  // inside it go, `kept` is spared because it is acquired, and `indirect` because it is merely
  // referred to.
  CosObjDestroyTree(outer, 0);
  EXPECT_EQ(CosObjGetType(outer), CosDict);
  EXPECT_EQ(CosObjGetType(inner), CosNull);
  EXPECT_EQ(CosObjGetType(leaf), CosNull);
  EXPECT_EQ(CosObjGetType(kept), CosDict);
  EXPECT_EQ(CosObjGetType(indirect), CosDict);
  CosObjRelease(kept);

  // The deep destroy of a dictionary goes through the walk of its values.
  const CosObj holder = CosNewDict(doc, 1);
  const CosObj value = CosNewString(doc, 0, "v", 1);
  CosDictPutByString(holder, "V", value);
  CosObjAcquire(holder);
  // Giving up the last hold destroys the dictionary, together with the direct string in it.
  CosObjRelease(holder);
  EXPECT_EQ(CosObjGetType(holder), CosNull);
  EXPECT_EQ(CosObjGetType(value), CosNull);
}

TEST_F(CosContainerTest, SpillRecordsReadBackEqual) {
  CosDoc doc = CosDocNew(0);
  const std::string longKey(200, 'k');
  ASAtom atom = 0;
  // The key must have no atom yet, or the later check could not show that writing the record made
  // one.
  ASSERT_FALSE(ASAtomExistsForString(longKey.c_str(), &atom));
  const CosObj dict = CosNewDict(doc, 1);
  const CosObj string = CosNewString(doc, 0, "a\0b", 3);
  CosDictPutByString(dict, longKey.c_str(), CosNewInteger(doc, 0, 200));
  CosDictPutByString(dict, "Short", string);
  const CosObj array = CosNewArray(doc, 0, 0);
  CosArrayInsert(array, 0, CosNewFloat(doc, 0, 2.5f));
  CosArrayInsert(array, 1, dict);
  // Purging drops the bodies and writes them to the spill first. With all three gone, no body
  // memory may remain charged.
  CosObjPurge(dict);
  CosObjPurge(array);
  CosObjPurge(string);
  ASSERT_EQ(MasterOf(dict)->state, kCosMasterSpilled);
  ASSERT_EQ(MasterOf(array)->state, kCosMasterSpilled);
  EXPECT_EQ(doc->bodyMemory, 0u);
  ASSERT_TRUE(ASAtomExistsForString(longKey.c_str(), &atom));  // made for the record

  // The record: the long key as 0x81 and its atom, the short one as its length and text.
  ASIOStm in = CosDocGetSpillInStream(doc);
  // Once a body is spilled, the master's value is the position of its record in the spill stream.
  in->SetPos(static_cast<ASInt64>(MasterOf(dict)->value));
  // 28 bytes: tag and atom (5) with a value of 8, length and text (6) with a value of 8, and the
  // end byte 0x80. The tags seen here start at 0x80, so a key of 200 characters cannot have its
  // length in that byte and goes by atom.
  std::vector<ASUns8> record(5 + 8 + 6 + 8 + 1);
  in->Read(record.data(), static_cast<ASInt32>(record.size()));
  std::vector<ASUns8> shortKey{5, 'S', 'h', 'o', 'r', 't'};
  std::vector<ASUns8> atomKey{0x81, static_cast<ASUns8>(atom), static_cast<ASUns8>(atom >> 8),
                              static_cast<ASUns8>(atom >> 16), static_cast<ASUns8>(atom >> 24)};
  const bool shortFirst = CosDictHashKey("Short") % 193 < CosDictHashKey(longKey.c_str()) % 193;
  // The entries lie in walk order. With the short key first the other starts at 6 + 8 = 14; with
  // the long key first the short one starts at 5 + 8 = 13.
  const size_t shortAt = shortFirst ? 0 : 13;
  const size_t atomAt = shortFirst ? 14 : 0;
  EXPECT_EQ(std::vector<ASUns8>(record.begin() + shortAt, record.begin() + shortAt + 6), shortKey);
  EXPECT_EQ(std::vector<ASUns8>(record.begin() + atomAt, record.begin() + atomAt + 5), atomKey);
  EXPECT_EQ(record.back(), 0x80);

  // The first access reloads the body, and the key is found again by its text although the record
  // held an atom.
  EXPECT_EQ(CosIntegerValue(CosDictGetByString(dict, longKey.c_str())), 200);
  ASInt32 length = 0;
  const char* bytes = CosStringValue(CosDictGetByString(dict, "Short"), &length);
  EXPECT_EQ(std::string(bytes, 3), std::string("a\0b", 3));
  EXPECT_EQ(CosArrayLength(array), 2);
  EXPECT_FLOAT_EQ(CosFloatValue(CosArrayGet(array, 0)), 2.5f);
  EXPECT_EQ(CosArrayGet(array, 1), dict);
  // The link from a child to its container has to survive the spill of both.
  EXPECT_EQ(CosObjGetContainer(string), dict);
}

TEST_F(CosContainerTest, TheBudgetSpillsRealBodiesThatReadBackEqual) {
  CosDoc doc = CosDocNew(1);
  const std::string longKey(200, 'q');
  const CosObj dict = CosNewDict(doc, 1);
  CosDictPutByString(dict, longKey.c_str(), CosNewString(doc, 0, "x\0y", 3));
  CosDictPutByString(dict, "Fives", CosNewInteger64(doc, 0, 5LL << 40));
  // Strings in later blocks push the document past its budget; the oldest blocks go first.
  std::vector<CosObj> filler;
  const std::string big(100000, 'z');
  // Stops as soon as the dictionary has been spilled. The 40 strings, about 4 MB together, are an
  // upper limit that keeps a budget that never spills from looping on; the assertion below then
  // fails.
  for (int i = 0; i < 40 && MasterOf(dict)->state != kCosMasterSpilled; ++i)
    filler.push_back(CosNewString(doc, 1, big.data(), static_cast<ASInt32>(big.size())));
  ASSERT_EQ(MasterOf(dict)->state, kCosMasterSpilled);
  EXPECT_LE(doc->bodyMemory, CosGlobalsGet().budget);
  ASInt32 length = 0;
  const char* bytes = CosStringValue(CosDictGetByString(dict, longKey.c_str()), &length);
  EXPECT_EQ(std::string(bytes, static_cast<size_t>(length)), std::string("x\0y", 3));
  EXPECT_EQ(CosInteger64Value(CosDictGetByString(dict, "Fives")), 5LL << 40);
  // Some of these strings may have been spilled too, so reading each one back checks the reloads
  // under the same budget.
  for (const CosObj& string : filler) {
    CosStringValue(string, &length);
    ASSERT_EQ(length, 100000);
  }
}

TEST_F(CosContainerTest, DamagedSpillRecordsRaise) {
  CosDoc doc = CosDocNew(0);
  struct Case {
    std::vector<ASUns8> bytes;
    ASInt32 kind;
  };
  const Case cases[] = {
      {{0x82}, CosDict},                     // unknown tag
      {{0x05, 'a', 'b'}, CosDict},           // text cut short
      {{0x01, 'a', 1, 2, 3}, CosDict},       // value cut short
      {{}, CosDict},                         // no end byte
      {{2, 0, 0, 0, 1, 2, 3, 4}, CosArray},  // fewer elements than counted
      {{0xFF, 0xFF, 0xFF, 0xFF}, CosArray},  // negative count
      {{3, 0, 0, 0, 'a'}, CosString},        // fewer bytes than counted
  };
  // The bodies are filled straight from bytes, without a master or a spill file. For example, a
  // count of 2 needs 2 * 8 = 16 bytes of elements but finds 4, and four 0xFF bytes read as a count
  // of -1.
  for (const Case& c : cases) {
    ASIOStm in = ASIOMemRdStmNew(c.bytes.data(), static_cast<ASInt32>(c.bytes.size()));
    std::unique_ptr<CosBody> body;
    if (c.kind == CosDict) body.reset(new DictBody(doc));
    if (c.kind == CosArray) body.reset(ArrayBody::Make(doc, 0));
    if (c.kind == CosString) body.reset(new StringBody(doc, nullptr, 0));
    // The body is owned outside the lambda, so it is freed normally even though the read raises
    // halfway.
    EXPECT_EQ(RaisedBy([&] { body->SpillRead(in); }), 0x40010037u);
  }
}

}  // namespace
