// Cabinets: key paths, typed values, shared pointers, order, copies, equality and combining.
#include <cstring>
#include <string>
#include <vector>

#include "support/cabinets/as_cabinet.h"
#include "support/core/as_functable.h"
#include "support/core/as_memory.h"
#include "support/core/as_thread.h"
#include "support/core/tests/thread_env.h"

namespace {

// Gives each test an empty cabinet and destroys it afterwards, along with whatever the test left
// in it. Values handed to cab_ therefore need no cleanup of their own, while detached values and
// extra cabinets must be released by the test.
class CabinetTest : public SupportThreadTest {
 protected:
  void SetUp() override { cab_ = ASCab_New(); }
  void TearDown() override {
    // ASCab_Destroy raises on null, so the check is needed in case no cabinet was made.
    if (cab_) ASCab_Destroy(cab_);
    SupportThreadTest::TearDown();
  }
  ASCab cab_ = nullptr;
};

// Strings and binaries are handed over to the cabinet, which frees them with ASFree; a literal or
// a stack buffer must not be passed directly.
char* Dup(const char* s) {
  const std::size_t n = std::strlen(s) + 1;
  auto* copy = static_cast<char*>(ASMallocOrRaise(n));
  std::memcpy(copy, s, n);
  return copy;
}

// Collects the keys in enumeration order. The lambda captures nothing so that it can serve as a
// plain function pointer, and the vector reaches it through the data argument. Keys are copied, so
// the list stays valid when the cabinet changes.
std::vector<std::string> Keys(ASCab cab) {
  std::vector<std::string> keys;
  ASCab_Enum(
      cab,
      [](ASCab, const char* key, ASInt16, void* data) -> ASBool {
        static_cast<std::vector<std::string>*>(data)->push_back(key);
        return true;
      },
      &keys);
  return keys;
}

// Destroy procs are plain functions without state, so the count is global; tests that check it set
// it to 0 first.
int gDestroyed = 0;
void CountDestroy(void*) { ++gDestroyed; }

TEST_F(CabinetTest, PathPutMakesNestedCabinets) {
  ASCab_PutInt(cab_, "a:b:c", 5);
  EXPECT_EQ(ASCab_GetType(cab_, "a"), kASValueCabinet);
  EXPECT_EQ(ASCab_GetType(cab_, "a:b"), kASValueCabinet);
  EXPECT_EQ(ASCab_GetInt(cab_, "a:b:c", 0), 5);
  // Only direct entries are counted: the cabinet holds "a" alone, however much lies below it.
  EXPECT_EQ(ASCabNumEntries(cab_), 1);
  EXPECT_EQ(ASCabNumEntries(ASCab_GetCab(cab_, "a:b")), 1);
  // A missing key has type -1 and does not raise.
  EXPECT_EQ(ASCab_GetType(cab_, "a:b:missing"), -1);
}

TEST_F(CabinetTest, PathThroughNonCabinetStoresNothing) {
  ASCab_PutInt(cab_, "a", 2);
  // "a" holds an integer, so the walk cannot go through it. The put is dropped without an error,
  // and "a" keeps its value.
  ASCab_PutInt(cab_, "a:x", 1);
  EXPECT_EQ(ASCab_GetInt(cab_, "a", 0), 2);
  EXPECT_FALSE(ASCab_KeyExists(cab_, "a:x"));
  EXPECT_EQ(ASCabNumEntries(cab_), 1);
  // An owned string that cannot be stored is freed, not leaked.
  ASCab_PutString(cab_, "a:y", Dup("lost"));
}

TEST_F(CabinetTest, KeySyntaxIsChecked) {
  // A hyphen, a blank at either end, an empty key, an empty first part and a dot are all refused.
  for (const char* bad : {"bad-key", " lead", "trail ", "", ":a", "x.y"}) {
    EXPECT_EQ(RaisedBy([&] { ASCab_PutInt(cab_, bad, 1); }), kASErrBadParm) << bad;
  }
  const std::string longKey(1024, 'k');
  EXPECT_EQ(RaisedBy([&] { ASCab_PutInt(cab_, longKey.c_str(), 1); }), kASErrBadParm);
  // For a lookup the overlong key is merely absent, whereas the put raises.
  EXPECT_FALSE(ASCab_KeyExists(cab_, longKey.c_str()));
  // The bad part comes last, yet "x" must not exist afterwards: a refused path leaves no
  // half-built cabinets behind.
  EXPECT_EQ(RaisedBy([&] { ASCab_PutInt(cab_, ("x:y:" + longKey).c_str(), 1); }), kASErrBadParm);
  EXPECT_FALSE(ASCab_KeyExists(cab_, "x"));
  // Paths nest at most 1000 cabinets deep.
  std::string deep = "k";
  // One part plus 999 more makes exactly 1000, the deepest path accepted. The copy and comparison
  // below must cope with that depth too.
  for (int i = 1; i < 1000; ++i) deep += ":k";
  ASCab_PutInt(cab_, deep.c_str(), 1);
  EXPECT_EQ(ASCab_GetInt(cab_, deep.c_str(), 0), 1);
  ASCab dup = ASCab_Dup(cab_);
  EXPECT_TRUE(ASCab_Equal(dup, cab_));
  ASCab_Destroy(dup);
  std::string tooDeep = deep;
  // The first letter changes so that the path shares nothing with the one stored above. With 1001
  // parts it is refused, and the absence of "m" shows that nothing was created on the way.
  tooDeep[0] = 'm';
  tooDeep += ":k";
  EXPECT_EQ(RaisedBy([&] { ASCab_PutInt(cab_, tooDeep.c_str(), 1); }), kASErrBadParm);
  EXPECT_FALSE(ASCab_KeyExists(cab_, "m"));
  // Blanks are allowed inside a key, though not at its ends.
  ASCab_PutInt(cab_, "in side_9", 1);
  EXPECT_EQ(ASCab_GetInt(cab_, "in side_9", 0), 1);
  EXPECT_EQ(RaisedBy([&] { ASCab_KeyExists(cab_, nullptr); }), kASErrBadParm);
  EXPECT_EQ(RaisedBy([&] { ASCab_GetType(nullptr, "a"); }), kASErrBadParm);
}

TEST_F(CabinetTest, NullPathMakesNumericKeys) {
  // A key put by name can occupy a number that the count would give next, so numbers in use are
  // stepped over.
  ASCab_PutInt(cab_, "1", 10);
  ASCab_PutInt(cab_, nullptr, 20);  // count 1, "1" taken: "2"
  ASCab_PutInt(cab_, nullptr, 30);  // count 2: "2" taken, "3"
  EXPECT_EQ(ASCab_GetInt(cab_, "2", 0), 20);
  EXPECT_EQ(ASCab_GetInt(cab_, "3", 0), 30);
}

TEST_F(CabinetTest, EnumerationOrder) {
  for (const char* key : {"10", "9", "b", "a", "_x", "100", "B"}) ASCab_PutNull(cab_, key);
  // Numbers come first and by value, so 9 precedes 10. The rest follow in byte order: B is 0x42, _
  // is 0x5F, a is 0x61.
  EXPECT_EQ(Keys(cab_), (std::vector<std::string>{"9", "10", "100", "B", "_x", "a", "b"}));
  // Keys that begin with a digit without being a number sort by bytes after the numbers,
  // whatever order they were put in.
  for (const char* order : {"0x,3", "3,0x"}) {
    ASCab cab = ASCab_New();
    ASCab_PutNull(cab, order[0] == '0' ? "0x" : "3");
    ASCab_PutNull(cab, order[0] == '0' ? "3" : "0x");
    // By bytes alone "0x" would come before "3"; the number still goes first.
    EXPECT_EQ(Keys(cab), (std::vector<std::string>{"3", "0x"})) << order;
    ASCab_Destroy(cab);
  }
  // A proc that removes a later key does not see it; one returning false stops the walk.
  ASCab_Enum(
      cab_,
      [](ASCab cab, const char* key, ASInt16, void*) -> ASBool {
        if (std::strcmp(key, "9") == 0) ASCab_RemoveKey(cab, "10");
        EXPECT_STRNE(key, "10");
        // Returning false at "B" ends the walk, so the keys after it are not visited.
        return std::strcmp(key, "B") != 0;
      },
      nullptr);
  // An error raised in the proc passes through ASCab_Enum to the caller with its code unchanged.
  EXPECT_EQ(RaisedBy([&] {
              ASCab_Enum(
                  cab_, [](ASCab, const char*, ASInt16, void*) -> ASBool { ASRaise(0x40000123); },
                  nullptr);
            }),
            0x40000123u);
}

TEST_F(CabinetTest, SharedPointerDestroyedOnceWithLastValue) {
  static int data = 7;
  gDestroyed = 0;
  ASCab_PutPointer(cab_, "p", "Thing", &data, CountDestroy);
  // Records are shared by address, so the second put adds a reference; its type name and its null
  // proc are ignored.
  ASCab_PutPointer(cab_, "q", "Other", &data, nullptr);  // same record, first name and proc kept
  EXPECT_STREQ(ASCab_GetPointerType(cab_, "q"), "Thing");
  EXPECT_EQ(ASCab_GetPointer(cab_, "q", "Thing"), &data);
  // The type name asked for must be the recorded one, and "Other" was never recorded.
  EXPECT_EQ(ASCab_GetPointer(cab_, "q", "Other"), nullptr);
  EXPECT_EQ(ASCab_GetPointerDestroyProc(cab_, "p"), &CountDestroy);
  ASCab_RemoveKey(cab_, "p");
  // One reference is left in "q", so the proc has not run; removing "q" runs it once.
  EXPECT_EQ(gDestroyed, 0);
  ASCab_RemoveKey(cab_, "q");
  EXPECT_EQ(gDestroyed, 1);

  // Detaching the last reference hands the data back without calling the proc.
  ASCab_PutPointer(cab_, "p", "Thing", &data, CountDestroy);
  // Starts as false, so a true result can only come from the call. It tells the caller that no
  // other value refers to the data and that cleaning up is now the caller's task.
  ASBool last = false;
  EXPECT_EQ(ASCab_DetachPointer(cab_, "p", "Thing", &last), &data);
  EXPECT_TRUE(last);
  EXPECT_EQ(gDestroyed, 1);
  EXPECT_FALSE(ASCab_KeyExists(cab_, "p"));
}

TEST_F(CabinetTest, PointerDestroyErrorIsRaisedAfterRelease) {
  static int data = 1;
  // A proc that raises must not keep the entry alive: the error reaches the caller, and the key is
  // gone all the same.
  ASCab_PutPointer(cab_, "p", "T", &data, [](void*) { ASRaise(0x40000456); });
  EXPECT_EQ(RaisedBy([&] { ASCab_RemoveKey(cab_, "p"); }), 0x40000456u);
  EXPECT_FALSE(ASCab_KeyExists(cab_, "p"));
}

TEST_F(CabinetTest, NumbersAcrossTypes) {
  ASCab_PutUns(cab_, "u", 4000000000u);
  // The value exceeds the signed 32-bit maximum, so a conversion by way of a signed integer would
  // come out negative.
  EXPECT_EQ(ASCab_GetDouble(cab_, "u", 0), 4000000000.0);
  EXPECT_EQ(ASCab_GetUns64(cab_, "u", 0), 4000000000u);
  ASCab_PutInt(cab_, "i", -3);
  EXPECT_EQ(ASCab_GetDouble(cab_, "i", 0), -3.0);
  EXPECT_EQ(ASCab_GetInt64(cab_, "i", 0), -3);
  EXPECT_EQ(ASCab_GetUns(cab_, "i", 9), 9u);  // another type gives the default
  ASCab_PutBool(cab_, "b", 42);
  EXPECT_EQ(ASCab_GetBool(cab_, "b", 0), 1);
  // Needs more than 32 bits, which shows that the wide putter and getter do not truncate.
  ASCab_PutInt64(cab_, "big", -5000000000LL);
  EXPECT_EQ(ASCab_GetInt64(cab_, "big", 0), -5000000000LL);
}

TEST_F(CabinetTest, DoubleEqualityTolerance) {
  ASCab_PutDouble(cab_, "x", 1.0);
  ASCab_PutDouble(cab_, "y", 1.0000005);
  ASCab_PutDouble(cab_, "z", 1.000002);
  // The values differ by 0.0000005, which counts as equal; the next pair differs by 0.000002,
  // which does not.
  EXPECT_TRUE(ASCab_ValueEqual(cab_, "x", cab_, "y"));
  EXPECT_FALSE(ASCab_ValueEqual(cab_, "x", cab_, "z"));
  // A present value never equals a missing one, and the missing key does not raise.
  EXPECT_FALSE(ASCab_ValueEqual(cab_, "x", cab_, "missing"));
}

TEST_F(CabinetTest, OwnedCabinetsCannotBeDestroyedDirectly) {
  ASCab_PutInt(cab_, "a:b", 1);
  ASCab inner = ASCab_GetCab(cab_, "a");
  // The inner cabinet belongs to cab_; destroying it directly would leave its holder with a
  // dangling value.
  EXPECT_EQ(RaisedBy([&] { ASCab_Destroy(inner); }), kASErrBadParm);
  EXPECT_EQ(RaisedBy([&] { ASCab_Destroy(nullptr); }), kASErrBadParm);
  // Putting an owned cabinet elsewhere, or a cabinet into itself, is refused.
  EXPECT_EQ(RaisedBy([&] { ASCab_PutCab(cab_, "c", inner); }), kASErrBadParm);
  // cab_ has no owner and passes that check; it is refused because the walk up from inner arrives
  // at cab_.
  EXPECT_EQ(RaisedBy([&] { ASCab_PutCab(inner, "loop", cab_); }), kASErrBadParm);
  // Detaching clears the owner, so the same cabinet that was refused above can now be destroyed,
  // and the test has to do it.
  ASCab detached = ASCab_DetachCab(cab_, "a");
  EXPECT_FALSE(ASCab_KeyExists(cab_, "a"));
  EXPECT_EQ(ASCab_GetInt(detached, "b", 0), 1);
  ASCab_Destroy(detached);
}

TEST_F(CabinetTest, StringsTextsAndBinaries) {
  char* s = Dup("hello");
  ASCab_PutString(cab_, "s", s);
  ASCab_PutString(cab_, "s", s);  // the very same block: kept, not freed
  EXPECT_STREQ(ASCab_GetString(cab_, "s"), "hello");
  char* copy = ASCab_GetStringCopy(cab_, "s");
  EXPECT_STREQ(copy, "hello");
  ASFree(copy);
  char* detached = ASCab_DetachString(cab_, "s");
  // Detaching returns the original block and not a copy, so it has to be freed here.
  EXPECT_EQ(detached, s);
  ASFree(detached);

  // The block holds four bytes with its NUL, but only the three given as size belong to the value.
  ASCab_PutBinary(cab_, "r", Dup("abc"), 3);
  ASInt32 size = 0;
  EXPECT_EQ(std::memcmp(ASCab_GetBinary(cab_, "r", &size), "abc", 3), 0);
  EXPECT_EQ(size, 3);
  // A negative size raises before the cabinet takes the block, so it still belongs to the test.
  char* refused = Dup("x");
  EXPECT_EQ(RaisedBy([&] { ASCab_PutBinary(cab_, "r", refused, -1); }), kASErrBadParm);
  ASFree(refused);
  // A null pointer removes the key, even with size 0; an empty binary needs a non-null block.
  ASCab_PutBinary(cab_, "r", nullptr, 0);
  EXPECT_FALSE(ASCab_KeyExists(cab_, "r"));

  ASText t = ASTextFromScriptText("text", 0);
  ASCab_PutText(cab_, "t", t);
  // Putting the same text again must neither destroy nor copy it, so the same handle is expected
  // back.
  ASCab_PutText(cab_, "t", t);
  EXPECT_EQ(ASCab_GetText(cab_, "t"), t);
  EXPECT_EQ(ASCab_GetString(cab_, "t"), nullptr);
}

TEST_F(CabinetTest, EntryList) {
  // The NUL in the middle shows that the given size decides, not a terminator; hence the
  // comparison with memcmp.
  static const char bytes[] = {'x', '\0', 'y'};
  // Each type reads its own column: small integers and the binary's size from the third, pointers
  // from the fourth, and doubles, unsigned and 64-bit values from the last. The entry with the
  // null key ends the list.
  const ASCabEntry entries[] = {
      {"b", kASValueBool, 0x10001, nullptr, 0},
      {"i", kASValueInteger, -4, nullptr, 0},
      {"d", kASValueDouble, 0, nullptr, 2.5},
      {"s", kASValueString, 0, const_cast<char*>("str"), 0},
      {"t", kASValueText, 0, const_cast<char*>("txt"), 0},
      {"r", kASValueBinary, 3, const_cast<char*>(bytes), 0},
      {"n", kASValueNull, 0, nullptr, 0},
      {"u", kASValueUns, 0, nullptr, 4294967295.9},
      {"w", kASValueInt64, 0, nullptr, -1e12},
      {nullptr, 0, 0, nullptr, 0},
  };
  ASCab cab = ASCab_FromEntryList(entries);
  EXPECT_EQ(ASCabNumEntries(cab), 9);
  // Any nonzero number counts as true, so 0x10001 reads back as 1.
  EXPECT_EQ(ASCab_GetBool(cab, "b", 9), 1);
  EXPECT_EQ(ASCab_GetInt(cab, "i", 0), -4);
  EXPECT_EQ(ASCab_GetDouble(cab, "d", 0), 2.5);
  EXPECT_STREQ(ASCab_GetString(cab, "s"), "str");
  EXPECT_STREQ(ASTextGetScriptText(ASCab_GetText(cab, "t"), 0), "txt");
  ASInt32 size = 0;
  EXPECT_EQ(std::memcmp(ASCab_GetBinary(cab, "r", &size), bytes, 3), 0);
  // The value passes through a double, and its fraction is cut off: 4294967295.9 gives 4294967295.
  EXPECT_EQ(ASCab_GetUns(cab, "u", 0), 4294967295u);
  EXPECT_EQ(ASCab_GetInt64(cab, "w", 0), -1000000000000LL);
  ASCab_Destroy(cab);

  // The refused entry comes second, so one value has already been stored when the list fails. A
  // pointer cannot be given in a list.
  const ASCabEntry bad[] = {{"ok", kASValueInteger, 1, nullptr, 0},
                            {"p", kASValuePointer, 0, nullptr, 0},
                            {nullptr, 0, 0, nullptr, 0}};
  EXPECT_EQ(RaisedBy([&] { ASCab_FromEntryList(bad); }), kASErrBadParm);
  const ASCabEntry badKey[] = {{"bad-key", kASValueString, 0, const_cast<char*>("s"), 0},
                               {nullptr, 0, 0, nullptr, 0}};
  EXPECT_EQ(RaisedBy([&] { ASCab_FromEntryList(badKey); }), kASErrBadParm);
}

TEST_F(CabinetTest, DupCopyAndEqual) {
  static int data = 3;
  gDestroyed = 0;
  ASCab_PutInt(cab_, "a:b", 1);
  ASCab_PutString(cab_, "s", Dup("x"));
  ASCab_PutText(cab_, "t", ASTextFromScriptText("y", 0));
  ASCab_PutPointer(cab_, "p", "T", &data, CountDestroy);
  ASCab dup = ASCab_Dup(cab_);
  EXPECT_TRUE(ASCab_Equal(cab_, dup));
  // Nested cabinets are copied, not shared, so the change to "a:b" in the copy below leaves the
  // original alone.
  EXPECT_NE(ASCab_GetCab(dup, "a"), ASCab_GetCab(cab_, "a"));
  ASCab_PutInt(dup, "a:b", 2);
  EXPECT_FALSE(ASCab_Equal(cab_, dup));
  ASCab_Destroy(dup);
  // Pointers are the exception: the copy adds a reference to the same record, and destroying the
  // copy only gives that reference back.
  EXPECT_EQ(gDestroyed, 0);  // the original still holds the pointer

  ASCab other = ASCab_New();
  ASCab_PutInt(other, "keep", 1);
  ASCab_PutInt(other, "s", 1);
  // Copying merges into the target: keys the source lacks survive, and the integer under "s" is
  // replaced by a string.
  ASCab_Copy(cab_, other);
  EXPECT_TRUE(ASCab_KeyExists(other, "keep"));
  EXPECT_STREQ(ASCab_GetString(other, "s"), "x");
  ASCab_Destroy(other);
}

TEST_F(CabinetTest, CombineByKeysModes) {
  struct Case {
    ASInt32 mode;
    const char* expected;  // keys of theCab afterwards, with x's value
  };
  // Modes 0 and 1 drop or keep the keys found in both, whatever their values. Mode 2 drops entries
  // with equal values, mode 3 those whose values differ. Mode 4 overwrites and adds, 5 only
  // overwrites, 6 only adds. Mode 7 removes null entries, and 9 changes nothing.
  const Case cases[] = {
      {0, "only=1"},
      {1, "both=1,same=1"},
      {2, "both=1,only=1"},
      {3, "only=1,same=1"},
      {4, "both=2,n,only=1,same=1,x=5"},
      {5, "both=2,only=1,same=1"},
      {6, "both=1,n,only=1,same=1,x=5"},
      {7, "both=1,only=1,same=1"},
      {9, "both=1,only=1,same=1"},
  };
  for (const Case& c : cases) {
    ASCab theCab = ASCab_New();
    ASCab keys = ASCab_New();
    ASCab_PutInt(theCab, "both", 1);
    ASCab_PutInt(theCab, "same", 1);
    ASCab_PutInt(theCab, "only", 1);
    ASCab_PutInt(keys, "both", 2);
    ASCab_PutInt(keys, "same", 1);
    ASCab_PutInt(keys, "x", 5);
    ASCab_PutNull(keys, "n");
    // Mode 7 needs a null entry to remove; without it the result would look the same as an
    // untouched cabinet.
    if (c.mode == 7) ASCab_PutNull(theCab, "n");
    ASCab_CombineByKeys(theCab, keys, c.mode);
    std::string got;
    for (const std::string& key : Keys(theCab)) {
      if (!got.empty()) got += ",";
      got += key;
      // Other types show only their key, so the null entry appears as a bare "n".
      if (ASCab_GetType(theCab, key.c_str()) == kASValueInteger) {
        got += "=" + std::to_string(ASCab_GetInt(theCab, key.c_str(), 0));
      }
    }
    EXPECT_EQ(got, c.expected) << "mode " << c.mode;
    ASCab_Destroy(theCab);
    ASCab_Destroy(keys);
  }
}

TEST_F(CabinetTest, RenameAndEmpties) {
  ASCab_PutInt(cab_, "old", 1);
  ASCab_PutInt(cab_, "new", 2);
  // Renaming to a key in use replaces its value: "new" goes from 2 to 1.
  EXPECT_TRUE(ASCab_RenameKey(cab_, "old", "new"));
  EXPECT_EQ(ASCab_GetInt(cab_, "new", 0), 1);
  EXPECT_FALSE(ASCab_KeyExists(cab_, "old"));
  EXPECT_FALSE(ASCab_RenameKey(cab_, "old", "new"));  // known key, absent here
  EXPECT_EQ(RaisedBy([&] { ASCab_RenameKey(cab_, "never seen", "new"); }), kASErrBadParm);
  // Only a single key can be renamed, not a path.
  EXPECT_EQ(RaisedBy([&] { ASCab_RenameKey(cab_, "a:b", "new"); }), kASErrBadParm);

  ASCab_PutInt(cab_, "e1:e2:v", 1);
  // Removing the last entry leaves the emptied cabinets "e1" and "e1:e2" in place; clearing them
  // takes a separate call.
  ASCab_RemoveKey(cab_, "e1:e2:v");
  ASCab_PutInt(cab_, "full:v", 1);
  ASCab_DestroyEmpties(cab_, false);
  EXPECT_TRUE(ASCab_KeyExists(cab_, "e1"));  // e1 holds an empty e2, so it is not empty
  // With true the nested cabinets are handled first: e2 goes, which leaves e1 empty, so it goes as
  // well. "full" holds a value and stays.
  ASCab_DestroyEmpties(cab_, true);
  EXPECT_FALSE(ASCab_KeyExists(cab_, "e1"));
  EXPECT_TRUE(ASCab_KeyExists(cab_, "full"));
  ASCab_MakeEmpty(cab_);
  EXPECT_EQ(ASCabNumEntries(cab_), 0);
  EXPECT_EQ(RaisedBy([] { ASCabNumEntries(nullptr); }), kASErrBadParm);
}

TEST_F(CabinetTest, ExtraTableSelectors) {
  EXPECT_EQ(ASCabExtraEntry(44), ASFuncTableProcOf(&ASCabNumEntries));
  // Two selectors may lead to the same proc, so entries are not unique.
  EXPECT_EQ(ASCabExtraEntry(140), ASCabExtraEntry(47));
  EXPECT_EQ(ASCabExtraEntry(88), ASFuncTableProcOf(&ASCab_ReadText));
  // A selector without a proc gives null, which a caller has to check before calling.
  EXPECT_EQ(ASCabExtraEntry(90), nullptr);
  EXPECT_EQ(ASCabCoreToolEntry(19), ASFuncTableProcOf(&ASCabSetThreadFlag));
  ASCabSetThreadFlag(false);
  // Passing false shows up as 1 in the calling thread's context, so the field must not be read as
  // the argument itself.
  EXPECT_EQ(ASThreadContextOrRaise().cabinetFlag, 1);
}

}  // namespace
