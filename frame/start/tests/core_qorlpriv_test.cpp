/*
 * Exercises the "QorlPriv" function table through its server, by name and by selector. The fixture
 * makes a server on top of the core test environment, each test asks it for the thread's table,
 * and the table's entries are then called with the signature of the procedure behind them.
 * Destroying the server in the teardown must also clear the table pointer kept in the thread's
 * globals.
 */
#include <string>

#include "cos/cos_tessel_stream.h"
#include "frame/core/tests/core_test_env.h"
#include "support/core/as_functable.h"
#include "support/streams/as_stm_adaptor.h"
#include "support/streams/as_stm_proc.h"

namespace {

class QorlPrivTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    server_ = QorlPrivServerCreate();
    ASSERT_NE(server_, nullptr);
  }
  void TearDown() override {
    QorlPrivServerDestroy(server_);
    // Read before the base teardown, while the thread's globals can still be reached.
    EXPECT_EQ(CoreGetThreadGlobals()->qorlPrivTable, nullptr);
    CoreTest::TearDown();
  }
  ASFuncTableServer server_ = nullptr;
};

TEST_F(QorlPrivTest, VersionsUpToTheTablesOwnGetTheSameTable) {
  const ASAtom name = ASAtomFromString("QorlPriv");
  EXPECT_EQ(ASFuncTableGet(name, 0x70001), nullptr);
  ASFuncTable table = ASFuncTableGet(name, 0x70000);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(ASFuncTableGet(name, 0x70000), table);
  EXPECT_EQ(ASFuncTableGet(name, 0x10000), table);
  EXPECT_EQ(ASFuncTableServerProvide(server_, 0), table);
  // The count is the highest selector, not the number of filled entries, which is 33.
  EXPECT_EQ(table[0].header->count, 36u);
  EXPECT_EQ(ASFuncTableGetVersion(table), 0x70000u);
}

TEST_F(QorlPrivTest, EntriesTenThirteenAndNineteenAreNotProvided) {
  ASFuncTable table = ASFuncTableServerProvide(server_, 0x70000);
  ASSERT_NE(table, nullptr);
  for (ASUns32 selector = 1; selector <= 36; ++selector) {
    const bool unset = selector == 10 || selector == 13 || selector == 19;
    if (!unset) {
      EXPECT_TRUE(ASFuncTableEntryIsSet(table, selector)) << selector;
    }
    if (unset) {
      // Calling an empty slot raises a catchable error instead of jumping through a null
      // procedure.
      EXPECT_EQ(RaisedBy([&] { ASFuncTableCall<void()>(table, selector); }), 0x400B0007u)
          << selector;
    }
  }
}

TEST_F(QorlPrivTest, EntriesReachTheCoreSettings) {
  ASFuncTable table = ASFuncTableServerProvide(server_, 0x70000);
  ASSERT_NE(table, nullptr);
  // The table holds procedures without their types, so the signature given here must match the
  // target. Setters are checked through their getter entries: 31 with 32, 29 with 30.
  ASFuncTableCall<void(float)>(table, 31, 0.5f);
  EXPECT_EQ(ASFuncTableCall<float()>(table, 32), 0.5f);
  const ASAtom link = ASAtomFromString("Link");
  ASFuncTableCall<void(ASAtom, ASBool)>(table, 29, link, 1);
  EXPECT_EQ(ASFuncTableCall<ASBool(ASAtom)>(table, 30, link), 1);
  ASFuncTableCall<void(ASUns16)>(table, 17, 1);
  EXPECT_EQ(CoreGetPSOption(), 1);
  ASUns32 words[3] = {1, 2, 3};
  ASFuncTableCall<void(ASUns32*)>(table, 26, words);
  EXPECT_EQ(words[0] | words[1] | words[2], 0u);
  EXPECT_EQ(ASFuncTableCall<ASUns32()>(table, 25), ASGetThreadSerial());
  // Entry 2 reaches the signature-flags test, which answers no for a document it cannot read.
  ASBool answer = 1;
  EXPECT_EQ(RaisedBy([&] { answer = ASFuncTableCall<ASBool(PDDoc)>(table, 2, nullptr); }), 0u);
  EXPECT_EQ(answer, 0);
}

TEST_F(QorlPrivTest, EntryTwentyRunsAnOperationOverTheStream) {
  ASFuncTable table = ASFuncTableServerProvide(server_, 0x70000);
  ASSERT_NE(table, nullptr);
  char text[] = "stream bytes";
  // Only 6 of the 12 characters belong to the stream, so the 16-byte read below stops at "stream".
  ASStm stm = ASMemStmOpenRead(text, 6);
  ASSERT_NE(stm, nullptr);
  std::string seen;
  using Call = void(ASStm, CosStreamOperationProc, void*);
  EXPECT_EQ(RaisedBy([&] {
              ASFuncTableCall<Call>(
                  table, 20, stm,
                  [](const ASIOStm& s, void* data) {
                    char b[16];
                    const int32_t n = s->Read(b, sizeof b)->lastCount;
                    static_cast<std::string*>(data)->assign(b, static_cast<size_t>(n));
                  },
                  &seen);
            }),
            0u);
  EXPECT_EQ(seen, "stream");
  // The holder leaves the stream open for its owner.
  EXPECT_EQ(ASStmClose(stm), 0);
  EXPECT_EQ(RaisedBy([&] { ASFuncTableCall<Call>(table, 20, nullptr, nullptr, nullptr); }),
            0x40000003u);
}

TEST_F(QorlPrivTest, ReleaseBeforeAnyRequestIsQuiet) {
  // No table was requested, so the teardown runs the release with a null pointer, which must
  // return early.
  EXPECT_EQ(CoreGetThreadGlobals()->qorlPrivTable, nullptr);
}

}  // namespace
