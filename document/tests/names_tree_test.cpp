// Name and number trees: splitting, Limits, notifications, removal with collapse, key order,
// argument errors, damaged trees with Kids cycles, and random edits checked against std::map.
#include <cstdio>
#include <map>
#include <random>

#include "document/pd_name_tree.h"
#include "document/tests/names_test_env.h"

namespace {

using names_test::KeyText;
using names_test::NamesTest;
using names_test::OneDocTest;
using names_test::TreeNotice;

// Four digits with leading zeros keep byte order and number order the same from 0 to 9999, so
// tests can work out by arithmetic where a key lies in the tree.
std::string Key(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "k%04d", i);
  return text;
}

// Returning 1 lets the enumeration go on. The value is read as an integer, so the trees walked
// with this proc must hold integers.
ASBool Collect(CosObj key, CosObj value, void* data) {
  static_cast<std::vector<std::pair<std::string, ASInt32>>*>(data)->push_back(
      {KeyText(key), CosIntegerValue(value)});
  return 1;
}

// The pairs are left in the order of the walk and not sorted, so comparing them with an expected
// list also checks the key order of the tree.
std::vector<std::pair<std::string, ASInt32>> Entries(CosObj tree) {
  std::vector<std::pair<std::string, ASInt32>> out;
  EXPECT_EQ(RaisedBy([&] { PDTreeEnum(tree, Collect, &out); }), 0u);
  return out;
}

ASAtom A(const char* name) { return ASAtomFromString(name); }

// Checks every non-root node's Limits against its subtree's first and last key; answers the
// subtree's keys in order.
std::vector<std::string> CheckNode(CosObj node, bool root, const char* leafKey) {
  // Works from the bottom up: a leaf gives its own keys, an intermediate node joins those of its
  // kids, and each level then compares its Limits with the ends of the list. A root with neither
  // entry is an empty tree and gives no keys.
  std::vector<std::string> keys;
  CosObj leaf = CosDictGet(node, A(leafKey));
  if (CosObjGetType(leaf) == CosArray) {
    // A leaf array alternates key and value, so the keys are at the even positions. The bound of
    // 128 elements is 64 pairs.
    for (ASInt32 i = 0; i < CosArrayLength(leaf); i += 2) keys.push_back(KeyText(CosArrayGet(leaf, i)));
    EXPECT_LE(CosArrayLength(leaf), 128);
  } else {
    CosObj kids = CosDictGet(node, A("Kids"));
    if (CosObjGetType(kids) == CosArray) {
      EXPECT_LE(CosArrayLength(kids), 64);
      for (ASInt32 i = 0; i < CosArrayLength(kids); ++i) {
        std::vector<std::string> sub = CheckNode(CosArrayGet(kids, i), false, leafKey);
        EXPECT_FALSE(sub.empty()) << "an empty node stays in the tree";
        keys.insert(keys.end(), sub.begin(), sub.end());
      }
    }
  }
  CosObj limits = CosDictGet(node, A("Limits"));
  if (root) {
    // The root covers the whole tree, so it must carry no Limits. After a split, a former root
    // leaf that kept them would fail here.
    EXPECT_EQ(CosObjGetType(limits), CosNull);
  } else if (!keys.empty()) {
    EXPECT_EQ(CosObjGetType(limits), CosArray);
    if (CosObjGetType(limits) == CosArray) {
      // Limits are compared as text, which serves integer keys as well as strings.
      EXPECT_EQ(KeyText(CosArrayGet(limits, 0)), keys.front());
      EXPECT_EQ(KeyText(CosArrayGet(limits, 1)), keys.back());
    }
  }
  return keys;
}

class TreeTest : public OneDocTest {
 protected:
  void SetUp() override {
    OneDocTest::SetUp();
    ASSERT_EQ(RaisedBy([&] { tree = PDNameTreeNew(doc); }), 0u);
  }
  // Stores through the replacing call, so putting an existing key changes its value and raises
  // nothing.
  void Put(const std::string& key, ASInt32 value) {
    EXPECT_EQ(RaisedBy([&] { PDNameTreePut(tree, Str(cos, key), CosNewInteger(cos, 0, value)); }),
              0u)
        << key;
  }
  CosObj Limits(CosObj node) { return CosDictGet(node, A("Limits")); }
  std::string Limit(CosObj node, ASInt32 i) { return KeyText(CosArrayGet(Limits(node), i)); }

  PDNameTree tree{};
};

// The keys are the even numbers from 0 to 128, which leaves gaps for the later insertions. The
// first leaf gets the 32 pairs with keys 0 to 62 and the second the 33 pairs with keys 64 to 128;
// the arrays hold two elements for each pair, so their lengths are 64 and 66.
TEST_F(TreeTest, SixtyFifthPairSplitsTheRootLeafInto32And33) {
  for (int i = 0; i < 65; ++i) Put(Key(i * 2), i);
  CosObj kids = CosDictGet(tree, A("Kids"));
  ASSERT_EQ(CosObjGetType(kids), CosArray);
  ASSERT_EQ(CosArrayLength(kids), 2);
  // The root's own pairs have moved into the new leaves, so it must keep only Kids and not hold
  // both forms.
  EXPECT_FALSE(CosDictKnown(tree, A("Names")));
  EXPECT_FALSE(CosDictKnown(tree, A("Limits")));
  CosObj first = CosArrayGet(kids, 0);
  CosObj second = CosArrayGet(kids, 1);
  EXPECT_TRUE(CosObjIsIndirect(first));
  EXPECT_EQ(CosArrayLength(CosDictGet(first, A("Names"))), 64);
  EXPECT_EQ(CosArrayLength(CosDictGet(second, A("Names"))), 66);
  EXPECT_EQ(Limit(first, 0), Key(0));
  EXPECT_EQ(Limit(first, 1), Key(62));
  EXPECT_EQ(Limit(second, 0), Key(64));
  EXPECT_EQ(Limit(second, 1), Key(128));

  // Below every key: the first leaf's Limits[0] changes; a middle key changes no Limits.
  Put("a", 1000);
  // "a" sorts before "k0000", so it becomes the new lower limit of the first leaf. Key 65 falls
  // between 64 and 128 and leaves both ends of the second leaf alone.
  EXPECT_EQ(Limit(first, 0), "a");
  Put(Key(65), 1001);
  EXPECT_EQ(Limit(second, 0), Key(64));
  EXPECT_EQ(Limit(second, 1), Key(128));
  EXPECT_EQ(Limit(first, 1), Key(62));
  CheckNode(tree, true, "Names");
}

TEST_F(TreeTest, LowKeyUpdatesLimitsOfLeafAndEveryAncestor) {
  // Enough keys for three levels: leaves under intermediate nodes under the root.
  for (int i = 1; i <= 3000; ++i) Put(Key(i), i);
  // Keys added in rising order leave 32 pairs behind at each split, so 3000 keys need over 90
  // leaves. That is more than the 64 kids a node may have, so the root must have split as well.
  CosObj kids = CosDictGet(tree, A("Kids"));
  ASSERT_EQ(CosObjGetType(kids), CosArray);
  CosObj middle = CosArrayGet(kids, 0);
  ASSERT_EQ(CosObjGetType(CosDictGet(middle, A("Kids"))), CosArray) << "no third level";
  CosObj leaf = CosArrayGet(CosDictGet(middle, A("Kids")), 0);
  // Key 0 is lower than each key present, so the lower limit changes at both levels under the
  // root. The first leaf has room for one more pair, so the insertion does not split it and the
  // objects taken above are still the ones to check.
  Put(Key(0), 0);
  EXPECT_EQ(Limit(leaf, 0), Key(0));
  EXPECT_EQ(Limit(middle, 0), Key(0));
  CheckNode(tree, true, "Names");
  EXPECT_EQ(Entries(tree).size(), 3001u);
}

TEST_F(TreeTest, ReplaceAndRemoveNotifyInOrder) {
  Put("ab", 1);
  Put("abc", 2);
  // The two puts above have sent notifications of their own, and these are dropped so that only
  // the replacement is compared.
  notices.clear();
  Put("ab", 3);
  // A replacement is reported as removal of the old pair and then a put of the new one. No 122 is
  // sent, because that comes from PDNameTreeRemove.
  EXPECT_EQ(notices, (std::vector<TreeNotice>{{76, "ab"}, {75, "ab"}}));
  CosObj value;
  EXPECT_TRUE(PDNameTreeGet(tree, "ab", 2, &value));
  EXPECT_EQ(CosIntegerValue(value), 3);
  // A shorter key that begins a longer one sorts first.
  EXPECT_EQ(Entries(tree), (std::vector<std::pair<std::string, ASInt32>>{{"ab", 3}, {"abc", 2}}));

  notices.clear();
  // 122 is sent before the key is looked up, so it arrives even for an absent key. 76 follows only
  // when a pair was really removed, and the absent key raises no error.
  ASSERT_EQ(RaisedBy([&] { PDNameTreeRemove(tree, "zz", 2); }), 0u);
  EXPECT_EQ(notices, (std::vector<TreeNotice>{{122, "zz"}}));
  notices.clear();
  ASSERT_EQ(RaisedBy([&] {
              PDNameTreeRemove(tree, "ab", 2);
              PDNameTreeRemove(tree, "abc", 3);
            }),
            0u);
  EXPECT_EQ(notices,
            (std::vector<TreeNotice>{{122, "ab"}, {76, "ab"}, {122, "abc"}, {76, "abc"}}));
  // Removing the last pair also takes away the empty array, so the root ends with neither form.
  EXPECT_FALSE(CosDictKnown(tree, A("Names")));
  EXPECT_FALSE(CosDictKnown(tree, A("Kids")));
}

TEST_F(TreeTest, NumberTreeNotifiesAndRemovalOfAbsentKeyStillSends81) {
  PDNumTree nums;
  ASSERT_EQ(RaisedBy([&] { nums = PDNumTreeNew(doc); }), 0u);
  ASSERT_EQ(RaisedBy([&] {
              PDNumTreePut(nums, 5, CosNewInteger(cos, 0, 50));
              PDNumTreePut(nums, -2, CosNewInteger(cos, 0, 20));
              PDNumTreePut(nums, 5, CosNewInteger(cos, 0, 51));
              PDNumTreeRemove(nums, 7);
              PDNumTreeRemove(nums, -2);
            }),
            0u);
  // Replacing 5 sends 81 and then 80, the same order as in a name tree. Removing the absent 7
  // still sends 81, where a name tree would send no 76, and there is no number tree counterpart of
  // 122 in the list.
  EXPECT_EQ(notices, (std::vector<TreeNotice>{
                         {80, "5"}, {80, "-2"}, {81, "5"}, {80, "5"}, {81, "7"}, {81, "-2"}}));
  CosObj value;
  EXPECT_TRUE(PDNumTreeGet(nums, 5, &value));
  EXPECT_EQ(CosIntegerValue(value), 51);
  EXPECT_FALSE(PDNumTreeGet(nums, -2, &value));
  // A failed lookup sets the output to a null object, so the caller does not see the value of an
  // earlier lookup, here 51.
  EXPECT_EQ(CosObjGetType(value), CosNull);
  EXPECT_EQ(Entries(nums), (std::vector<std::pair<std::string, ASInt32>>{{"5", 51}}));
}

TEST_F(TreeTest, ArgumentAndModeErrors) {
  Put("x", 1);
  const CosObj one = CosNewInteger(cos, 0, 1);
  // In these cases 0x40000003 answers an unusable argument: a null value, an unknown mode, a key
  // of the wrong type, a root that is no dictionary or missing key bytes. 0x40000001 answers a
  // conflict between a well-formed request and what the tree holds.
  struct Case {
    const char* what;
    std::function<void()> call;
    ASErrorCode code;
  } cases[] = {
      {"add of an existing key", [&] { PDTreePut(tree, Str(cos, "x"), one, kPDTreeAdd); },
       0x40000001},
      {"null value", [&] { PDTreePut(tree, Str(cos, "y"), CosNewNull(), kPDTreeReplace); },
       0x40000003},
      {"bad mode", [&] { PDTreePut(tree, Str(cos, "y"), one, static_cast<PDTreePutMode>(9)); },
       0x40000003},
      {"name key", [&] { PDTreePut(tree, Name(cos, "y"), one, kPDTreeReplace); }, 0x40000003},
      {"root not a dictionary", [&] { PDTreePut(one, Str(cos, "y"), one, kPDTreeReplace); },
       0x40000003},
      {"missing key, must exist", [&] { PDTreeRemove(tree, Str(cos, "q"), kPDTreeMustExist); },
       0x40000001},
      {"enumerating a non-dictionary", [&] { PDTreeEnum(one, Collect, nullptr); }, 0x40000003},
      {"lookup without key bytes", [&] { PDNameTreeGet(tree, nullptr, 1, nullptr); }, 0x40000003},
  };
  for (const Case& c : cases) EXPECT_EQ(RaisedBy(c.call), c.code) << c.what;
  // None of the refused calls may have changed the tree, so the first pair is still the only one.
  EXPECT_EQ(Entries(tree), (std::vector<std::pair<std::string, ASInt32>>{{"x", 1}}));
  // Names is now an integer and not an array. Both changing and enumerating the tree must report
  // the damage and not treat the leaf as empty.
  CosDictPut(tree, A("Names"), CosNewInteger(cos, 0, 3));
  EXPECT_EQ(RaisedBy([&] { PDTreePut(tree, Str(cos, "y"), one, kPDTreeReplace); }), 0x40000001u);
  std::vector<std::pair<std::string, ASInt32>> out;
  EXPECT_EQ(RaisedBy([&] { PDTreeEnum(tree, Collect, &out); }), 0x40000001u);
}

TEST_F(TreeTest, KidsCycleEndsEveryWalk) {
  // The 70 keys split into a leaf with 0 to 31 and a second with 32 to 69.
  for (int i = 0; i < 70; ++i) Put(Key(i), i);
  CosObj kids = CosDictGet(tree, A("Kids"));
  CosObj second = CosArrayGet(kids, 1);
  // The second leaf becomes an intermediate node whose only kid is the root.
  CosDictRemove(second, A("Names"));
  CosObj loop = CosNewArray(cos, 0, 1);
  CosArrayInsert(loop, 0, tree);
  CosDictPut(second, A("Kids"), loop);
  // Limits on the root let even an exact descent go round.
  CosObj limits = CosNewArray(cos, 0, 2);
  CosArrayInsert(limits, 0, Str(cos, Key(0)));
  CosArrayInsert(limits, 1, Str(cos, Key(69)));
  CosDictPut(tree, A("Limits"), limits);

  const CosObj one = CosNewInteger(cos, 0, 1);
  // Key 60 lies within the second node's Limits and within those given to the root. A descent for
  // it therefore goes from the root to the second node, back to the root and so on until it is
  // stopped.
  const std::string key = Key(60);
  EXPECT_EQ(RaisedBy([&] { PDTreePut(tree, Str(cos, key), one, kPDTreeReplace); }), 0x40000001u);
  EXPECT_EQ(RaisedBy([&] { PDTreeRemove(tree, Str(cos, key), kPDTreeRemoveIfPresent); }),
            0x40000001u);
  std::vector<std::pair<std::string, ASInt32>> seen;
  // The enumeration raises when it meets the cycle, and does not answer a partial list as if it
  // were whole.
  EXPECT_EQ(RaisedBy([&] { PDTreeEnum(tree, Collect, &seen); }), 0x40000001u);
  CosObj value;
  // Lookups treat the cycle as "not found" and raise nothing, unlike the calls that change or
  // enumerate the tree. The length 5 is that of "k0060".
  EXPECT_EQ(RaisedBy([&] { EXPECT_FALSE(PDNameTreeGet(tree, key.data(), 5, &value)); }), 0u);
  EXPECT_EQ(RaisedBy([&] {
              EXPECT_EQ(CosObjGetType(PDNameTreeFindString(tree, key.data(), 5)), CosNull);
            }),
            0u);
}

TEST_F(TreeTest, RandomEditsMatchAMapAfterEachStep) {
  for (const bool numbers : {false, true}) {
    SCOPED_TRACE(numbers ? "number tree" : "name tree");
    // The root starts as an empty dictionary for both kinds; the type of the keys put into it
    // decides whether its leaves are Names or Nums.
    CosObj root = CosNewDict(cos, 1);
    std::map<ASInt32, ASInt32> model;
    // The fixed seed gives the same generator sequence on each run, so a failing step can be
    // reached again.
    std::mt19937 random(42);
    // With 1501 possible keys and 4000 steps, keys come up repeatedly. Puts therefore replace as
    // well as add, and removals meet both present and absent keys.
    std::uniform_int_distribution<ASInt32> keys(0, 1500);
    auto keyObj = [&](ASInt32 k) {
      return numbers ? CosNewInteger(cos, 0, k) : Str(cos, Key(k));
    };
    for (int step = 0; step < 4000; ++step) {
      const ASInt32 k = keys(random);
      // About two steps in three put and one removes, so the tree grows enough to split while
      // pairs are also being taken out.
      if (random() % 3 != 0) {
        ASSERT_EQ(RaisedBy([&] {
                    PDTreePut(root, keyObj(k), CosNewInteger(cos, 0, step), kPDTreeReplace);
                  }),
                  0u);
        // The step number is the value, so a stale value left by a failed replacement differs from
        // the model.
        model[k] = step;
      } else {
        ASBool removed = 0;
        ASSERT_EQ(RaisedBy([&] { removed = PDTreeRemove(root, keyObj(k), kPDTreeRemoveIfPresent); }),
                  0u);
        // The answer of the removal must agree with the model: erase gives 1 for a key that was
        // there and 0 for one that was not.
        EXPECT_EQ(removed != 0, model.erase(k) == 1);
      }
      // The full comparison walks the whole tree, so it runs at each multiple of 97 and at the
      // last ten steps, 3990 to 3999.
      if (step % 97 != 0 && step < 3990) continue;
      std::vector<std::pair<std::string, ASInt32>> expected;
      // The map is ordered by number. That is also the order of a number tree, and of a name tree
      // because of the leading zeros, so the lists can be compared directly.
      for (const auto& [key, value] : model)
        expected.push_back({numbers ? std::to_string(key) : Key(key), value});
      ASSERT_EQ(Entries(root), expected) << "step " << step;
      CheckNode(root, true, numbers ? "Nums" : "Names");
      CosObj found;
      // A random key is looked up as well, because the lookup goes down by Limits and can fail
      // even where the enumeration is right.
      const ASInt32 probe = keys(random);
      ASSERT_EQ(PDTreeGet(root, keyObj(probe), &found) != 0, model.count(probe) == 1);
    }
    // Everything removed leaves a bare root.
    for (const auto& entry : std::map<ASInt32, ASInt32>(model))
      ASSERT_EQ(RaisedBy([&] { PDTreeRemove(root, keyObj(entry.first), kPDTreeMustExist); }), 0u);
    // The removals must each find their key, so the tree held no less than the model. An empty
    // dictionary then shows that it held no more and that neither Kids nor Limits stayed behind.
    EXPECT_EQ(CosDictLength(root), 0);
  }
}

TEST_F(TreeTest, DocumentTreesLiveInTheCatalogsNames) {
  // Asking for a tree that does not exist gives a null object and raises no error.
  EXPECT_EQ(CosObjGetType(PDDocGetNameTree(doc, A("Dests"))), CosNull);
  PDNameTree dests;
  ASSERT_EQ(RaisedBy([&] { dests = PDDocCreateNameTree(doc, A("Dests")); }), 0u);
  EXPECT_TRUE(PDNameTreeIsValid(dests));
  EXPECT_TRUE(PDNameTreeEqual(dests, PDDocGetNameTree(doc, A("Dests"))));
  // Creating the first tree also makes the catalog's Names dictionary, as an indirect object.
  EXPECT_TRUE(CosObjIsIndirect(CosDictGet(Catalog(doc), A("Names"))));
  ASSERT_EQ(RaisedBy([&] { PDDocRemoveNameTree(doc, A("Dests")); }), 0u);
  EXPECT_EQ(CosObjGetType(PDDocGetNameTree(doc, A("Dests"))), CosNull);
}

}  // namespace
