// The "Cos" function table: versions it answers, the operation at every entry, the crypt
// helpers behind entries 36, 37 and 54 to 56, and the permission-checked page-content entries.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cos/cos_copy.h"
#include "cos/cos_document.h"
#include "cos/cos_function_table.h"
#include "cos/cos_save.h"
#include "cos/cos_streams.h"
#include "cos/cos_typed_values.h"
#include "cos/tests/cos_test_env.h"

namespace {

using CosFunctionTableTest = CosValuesTest;

// The tests go through this lookup by the atom of "Cos" rather than through a direct symbol, so
// they see what a client asking for the table by name and version sees, null answers included.
ASFuncTable CosTable(ASUns32 version) {
  return ASFuncTableGet(ASAtomFromString("Cos"), version);
}

// The version asked for is an upper bound check, not an exact match: a request at or below 0x70000
// gets the table, and a higher one gets null.
TEST_F(CosFunctionTableTest, VersionsUpToTheTablesOwnGetTheSameTable) {
  ASFuncTable table = CosTable(0x70000);
  ASSERT_NE(table, nullptr);
  // Slot 0 holds the header instead of a procedure, so selectors start at 1 and the count, 103, is
  // also the highest selector.
  EXPECT_EQ(table[0].header->count, 103u);
  // The same pointer must come back for older versions, so a caller that asks for 0x10000 shares
  // the one table instead of getting a shorter copy.
  for (ASUns32 version : {0u, 1u, 0x10000u, 0x6FFFFu}) EXPECT_EQ(CosTable(version), table);
  // One above the table's version is already refused. The two values after it have the top bit
  // set: compared as signed numbers they would be negative and slip under 0x70000, so they check
  // that the comparison is unsigned.
  EXPECT_EQ(CosTable(0x70001), nullptr);
  EXPECT_EQ(CosTable(0x80000000u), nullptr);
  EXPECT_EQ(CosTable(0xFFFFFFFFu), nullptr);
}

// Callers reach an operation by its number alone, so an entry that moves would make them call a
// different function with the wrong arguments. The list pins each number to its function; 74 is
// left out because it holds an empty procedure and is checked separately below.
TEST_F(CosFunctionTableTest, EveryEntryHoldsItsOperation) {
  ASFuncTable table = CosTable(0x70000);
  ASSERT_NE(table, nullptr);
  // Deduces the type of each function and turns its address into the common ASFuncTableProc, so
  // functions with different signatures fit in one vector. It needs an unambiguous address, so an
  // overloaded function could not be passed here without a cast.
  const auto p = [](auto* fn) { return ASFuncTableProcOf(fn); };
  // Entries 36 and 37 both expect CosCryptBufferRC4, so that repeat is intended. The jump from 73
  // to 75 is the place of the empty procedure.
  const std::vector<std::pair<ASUns32, ASFuncTableProc>> expected = {
      {1, p(&CosObjEqual)},
      {2, p(&CosObjGetType)},
      {3, p(&CosObjIsIndirect)},
      {4, p(&CosObjEnum)},
      {5, p(&CosObjGetDoc)},
      {6, p(&CosNewNull)},
      {7, p(&CosNewInteger)},
      {8, p(&CosNewFixed)},
      {9, p(&CosNewBoolean)},
      {10, p(&CosNewName)},
      {11, p(&CosNewString)},
      {12, p(&CosNewArray)},
      {13, p(&CosNewDict)},
      {14, p(&CosNewStream)},
      {15, p(&CosObjDestroy)},
      {16, p(&CosIntegerValue)},
      {17, p(&CosFixedValue)},
      {18, p(&CosBooleanValue)},
      {19, p(&CosNameValue)},
      {20, p(&CosStringValue)},
      {21, p(&CosDictGet)},
      {22, p(&CosDictPut)},
      {23, p(&CosDictRemove)},
      {24, p(&CosDictKnown)},
      {25, p(&CosArrayGet)},
      {26, p(&CosArrayPut)},
      {27, p(&CosArrayInsert)},
      {28, p(&CosArrayRemove)},
      {29, p(&CosArrayLength)},
      {30, p(&CosStreamLength)},
      {31, p(&CosStreamDict)},
      {32, p(&CosStreamOpenStm)},
      {33, p(&CosStreamPos)},
      {34, p(&CosDocGetRoot)},
      {35, p(&CosDocGetInfoDict)},
      {36, p(&CosCryptBufferRC4)},
      {37, p(&CosCryptBufferRC4)},
      {38, p(&CosDocOpenWithParams)},
      {39, p(&CosDocClose)},
      {40, p(&CosDocCreate)},
      {41, p(&CosDocSaveToFile)},
      {42, p(&CosDocSetDirty)},
      {43, p(&CosObjGetID)},
      {44, p(&CosObjGetGeneration)},
      {45, p(&CosDocGetObjByID)},
      {46, p(&CosDocSaveWithParams)},
      {47, p(&CosDocEnumRevisions)},
      {48, p(&CosStringSetHexFlag)},
      {49, p(&CosStringGetHexFlag)},
      {50, p(&CosObjHash)},
      {51, p(&CosObjCopy)},
      {52, p(&CosArrayRemoveAt)},
      {53, p(&CosDocEnumIndirect)},
      {54, p(&CosCryptMaxVersion)},
      {55, p(&CosCryptMaxKeyLength)},
      {56, p(&CosCryptVersionMaxKeyLength)},
      {57, p(&CosCopyStringValue)},
      {58, p(&CosCopyStringValueToBuffer)},
      {59, p(&CosDocGetID)},
      {60, p(&CosObjCmp)},
      {61, p(&CosRaiseCacheBudget)},
      {62, p(&CosObjGetFilePosition)},
      {63, p(&CosObjIsCompressed)},
      {64, p(&CosDocNewObjCollection)},
      {65, p(&CosObjCollectionIsNull)},
      {66, p(&CosObjGetCollection)},
      {67, p(&CosObjSetCollection)},
      {68, p(&CosObjRemoveFromCollection)},
      {69, p(&CosObjSetCompressible)},
      {70, p(&CosObjIsCompressible)},
      {71, p(&CosObjCollectionSize)},
      {72, p(&CosObjCollectionEqual)},
      {73, p(&CosObjCollectionEnum)},
      {75, p(&CosDocUsesXRefStreams)},
      {76, p(&CosDocHasXRefStm)},
      {77, p(&CosNewInteger64)},
      {78, p(&CosInteger64Value)},
      {79, p(&CosNewFloat)},
      {80, p(&CosFloatValue)},
      {81, p(&CosDictGetByNameObj)},
      {82, p(&CosDictKnownByNameObj)},
      {83, p(&CosDictPutByNameObj)},
      {84, p(&CosDictRemoveByNameObj)},
      {85, p(&CosDictGetByString)},
      {86, p(&CosDictKnownByString)},
      {87, p(&CosDictPutByString)},
      {88, p(&CosDictRemoveByString)},
      {89, p(&CosDictMarkKey)},
      {90, p(&CosDictIsKeyMarked)},
      {91, p(&CosArrayMarkIndex)},
      {92, p(&CosArrayIsIndexMarked)},
      {93, p(&CosObjAcquire)},
      {94, p(&CosObjRelease)},
      {95, p(&CosNewNameFromString)},
      {96, p(&CosCopyNameString)},
      {97, p(&CosDocEnumRevisionsEx)},
      {98, p(&CosNumberFitsInteger)},
      {99, p(&CosNumberFitsFixed)},
      {100, p(&CosObjGetFilePosition64)},
      {101, p(&CosNewStream64)},
      {102, p(&CosStreamLength64)},
      {103, p(&CosStreamPos64)},
  };
  // The table stores procedures as wrapped for the host extension, so each expected address is
  // wrapped for the same host before the two are compared.
  ASExtension host = ASGetHostExtension();
  for (const auto& [selector, proc] : expected)
    EXPECT_EQ(ASFuncTableGetEntry(table, selector), ASExtensionWrapProc(host, proc))
        << "entry " << selector;
  // Every entry is set, the empty procedure at 74 included.
  for (ASUns32 selector = 1; selector <= 103; ++selector)
    EXPECT_TRUE(ASFuncTableEntryIsSet(table, selector)) << "entry " << selector;
  // Shows that the empty procedure can really be called without arguments and returns; being set
  // is not enough for a client that calls it.
  ASFuncTableCall<void()>(table, 74);
}

// Entries 36 and 37 are compared with each other and then with a direct CosCryptBuffer call, and
// the limits behind 54 to 56 are checked against one list.
TEST_F(CosFunctionTableTest, CryptHelperEntries) {
  ASFuncTable table = CosTable(0x70000);
  ASSERT_NE(table, nullptr);
  using RC4Fn = void(const ASUns8*, ASUns32, ASUns8*, const ASUns8*, ASInt32);
  // sizeof counts the terminating zero as well, so 20 bytes are encrypted: 19 characters and the
  // zero.
  const ASUns8 plain[] = "the quick brown fox";
  // Ten different bytes, so a result that depends on only the first five can be told from one that
  // uses the whole key.
  const ASUns8 key[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ASUns8 a[sizeof plain], b[sizeof plain], five[sizeof plain];
  // ASFuncTableCall uses the signature given as its template argument, and the table itself
  // carries no types, so RC4Fn has to match the stored function exactly.
  ASFuncTableCall<RC4Fn>(table, 36, plain, sizeof plain, a, key, 10);
  ASFuncTableCall<RC4Fn>(table, 37, plain, sizeof plain, b, key, 10);
  EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
  // Without this check, two entries that merely copied their input would pass the comparison
  // above.
  EXPECT_NE(std::memcmp(a, plain, sizeof a), 0);
  // The key is cut to 5 bytes.
  CosCryptBuffer(plain, sizeof plain, five, nullptr, key, 5, 1);
  // The entry was given a key length of 10 and the direct call a length of 5, yet the bytes agree,
  // so key bytes 6 to 10 have no effect on the result.
  EXPECT_EQ(std::memcmp(a, five, sizeof a), 0);

  // The highest crypt version is 5, which makes 6 the first version without a key length in the
  // list below.
  EXPECT_EQ(ASFuncTableCall<ASInt32()>(table, 54), 5);
  // Maximum key lengths in bytes, indexed by version minus one: version 1 gives lengths[0], 5
  // bytes, and version 5 gives lengths[4], 32 bytes. Version 6 is unknown and answers -1 instead
  // of raising.
  const ASInt32 lengths[] = {5, 16, 16, 16, 32, -1};
  for (ASInt32 v = 1; v <= 6; ++v) {
    EXPECT_EQ(ASFuncTableCall<ASInt32(ASInt32)>(table, 55, v), lengths[v - 1]) << v;
    // Entries 55 and 56 hold two different functions, which must agree for these versions.
    EXPECT_EQ(ASFuncTableCall<ASInt32(ASInt32)>(table, 56, v), lengths[v - 1]) << v;
  }
}

// Two separate answers are followed here: whether an object may be compressed, and whether it
// currently counts as compressed because it belongs to a collection.
TEST_F(CosFunctionTableTest, CompressionMarks) {
  CosDoc doc = CosDocNew(0);
  const CosObj dict = CosNewDict(doc, 1);
  const CosObj stream = CosNewStream(doc, 1, nullptr, 0, 0, CosNewNull(), CosNewNull(), 0);
  // A new dictionary may be compressed but is not yet, since it belongs to no collection.
  EXPECT_TRUE(CosObjIsCompressible(dict));
  EXPECT_FALSE(CosObjIsCompressed(dict));
  const CosObjCollection collection = CosDocNewObjCollection(doc);
  ASSERT_TRUE(CosObjSetCollection(collection, dict));
  // Joining a collection is what turns the answer to compressed; no file has to be written first.
  EXPECT_TRUE(CosObjIsCompressed(dict));
  // Taking the permission away also ends the compressed state, although no call here removes the
  // dictionary from its collection.
  CosObjSetCompressible(dict, 0);
  EXPECT_FALSE(CosObjIsCompressible(dict));
  EXPECT_FALSE(CosObjIsCompressed(dict));
  // The request is ignored for a stream. PDF does not allow a stream inside an object stream, so
  // the mark must not stick even when a caller asks for it.
  CosObjSetCompressible(stream, 1);
  EXPECT_FALSE(CosObjIsCompressible(stream));
  // A direct integer made without a document answers false here rather than raising.
  EXPECT_FALSE(CosObjIsCompressed(CosNewInteger(nullptr, 0, 3)));
  CosDocClose(doc);
}

// ---- Permission-checked page-content entries ------------------------------------------------

struct FakeLayers {
  // The one pair of type and operation that PermRequest turns down. No test requests {-1, -1}, so
  // that value means nothing is refused.
  static inline std::pair<ASInt32, ASInt32> refused{-1, -1};
  // Calls in the order they arrived. The list is static and outlives a test, so the fixture clears
  // it in SetUp.
  static inline std::vector<std::string> calls;
  // Only its address is used, as the document handle that PageGetDoc answers and PermRequest
  // expects.
  static inline int docTag = 0;

  // Logs the request before answering, so a refused request still appears in the list. The
  // document check proves that the code under test took the document from PageGetDoc; the answer
  // is 0 to allow and -1 to refuse.
  static ASInt16 PermRequest(PDDoc doc, ASInt32 type, ASInt32 op, void* data) {
    calls.push_back("perm " + std::to_string(type) + "," + std::to_string(op));
    EXPECT_EQ(doc, reinterpret_cast<PDDoc>(&docTag));
    EXPECT_EQ(data, nullptr);
    return refused == std::make_pair(type, op) ? -1 : 0;
  }
  static PDDoc PageGetDoc(PDPage) { return reinterpret_cast<PDDoc>(&docTag); }
  static PDEContent GetContent(PDPage page, void*) {
    calls.push_back("get");
    // Answers the page pointer itself, so a test can recognise that this result was passed through
    // unchanged.
    return reinterpret_cast<PDEContent>(page);
  }
  static void Commit(PDPage, void*) { calls.push_back("commit"); }
};

// Installs the fake procedures around each test. The base fixture is set up first and torn down
// last, and the procedures are reset to null so that later tests do not run into the fakes.
class CosCheckedEntriesTest : public CosFunctionTableTest {
 protected:
  void SetUp() override {
    CosFunctionTableTest::SetUp();
    FakeLayers::calls.clear();
    FakeLayers::refused = {-1, -1};
    CosSetPageContentProcs(&kProcs);
  }
  void TearDown() override {
    CosSetPageContentProcs(nullptr);
    CosFunctionTableTest::TearDown();
  }
  static inline const CosPageContentProcs kProcs{FakeLayers::PermRequest, FakeLayers::PageGetDoc,
                                                 FakeLayers::GetContent, FakeLayers::Commit};
  // The page points at its own address: a non-null value that the fakes pass along and compare but
  // do not read through.
  PDPage page_ = reinterpret_cast<PDPage>(&page_);
};

// Permission has to be settled before the commit procedure runs, because a refusal afterwards
// would come too late to protect the page.
TEST_F(CosCheckedEntriesTest, CommitRefusedBeforeAnythingIsWritten) {
  FakeLayers::refused = {1, 4};
  EXPECT_EQ(RaisedBy([&] { PDPageCommitPDEContentChecked(page_, nullptr); }), 0x40030028u);
  // The log holds the request and no "commit", so the refusal stopped the call in time.
  EXPECT_EQ(FakeLayers::calls, std::vector<std::string>{"perm 1,4"});
  // Operation 21 belongs to reading the content. Refusing it must not block a commit, which asks
  // for operation 4.
  FakeLayers::refused = {1, 21};
  FakeLayers::calls.clear();
  EXPECT_EQ(RaisedBy([&] { PDPageCommitPDEContentChecked(page_, nullptr); }), 0u);
  EXPECT_EQ(FakeLayers::calls, (std::vector<std::string>{"perm 1,4", "commit"}));
}

// Unlike the commit, a refused read raises nothing and answers null, so a caller has to test the
// result.
TEST_F(CosCheckedEntriesTest, ContentRefusedAnswersNull) {
  FakeLayers::refused = {1, 21};
  // Starts as a non-null value, so the null found afterwards must come from the call and not from
  // the initial state.
  PDEContent content = reinterpret_cast<PDEContent>(1);
  EXPECT_EQ(RaisedBy([&] { content = DODareZovuzudIDURidezevChecked(page_, nullptr); }), 0u);
  EXPECT_EQ(content, nullptr);
  EXPECT_EQ(FakeLayers::calls, std::vector<std::string>{"perm 1,21"});
  FakeLayers::refused = {1, 4};
  // With only operation 4 refused the read goes through, and the answer is the page pointer that
  // GetContent hands back.
  EXPECT_EQ(DODareZovuzudIDURidezevChecked(page_, nullptr), reinterpret_cast<PDEContent>(page_));
}

// With no procedures installed, reading answers null, while a commit raises, so the caller learns
// that nothing was committed.
TEST_F(CosCheckedEntriesTest, UnfilledLayers) {
  CosSetPageContentProcs(nullptr);
  EXPECT_EQ(DODareZovuzudIDURidezevChecked(page_, nullptr), nullptr);
  EXPECT_EQ(RaisedBy([&] { PDPageCommitPDEContentChecked(page_, nullptr); }), 0x40000001u);
}

}  // namespace
