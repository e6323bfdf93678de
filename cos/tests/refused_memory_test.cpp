// Memory refused at every step of container changes, walks and reloads: each failure raises
// 0x40000002 and leaves the objects as they were, with nothing leaked.
#include <cstdlib>
#include <optional>
#include <string>

#include "cos/cos_parser.h"
#include "cos/cos_savers.h"
#include "cos/cos_streams_private.h"
#include "cos/tests/cos_open_env.h"
#include "cos/tests/cos_test_env.h"

namespace {

int gAllowed = -1;  // allocations left before every one is refused; -1: no limit

void* Limited(void*, ASSize size) {
  if (gAllowed == 0) return nullptr;
  if (gAllowed > 0) --gAllowed;
  return std::malloc(size);
}
void PlainFree(void*, void* block) { std::free(block); }

ObjMaster* MasterOf(CosObj obj) { return ObjMasterFromId(obj.value); }

// Without the thread heap every block comes from the process procedures, so each can be refused.
class CosRefusedMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASErrorCode result = 1;
    ASProcessMemSetProcs(Limited, nullptr, PlainFree, nullptr, nullptr, &result);
    ASSERT_EQ(result, 0u);
    env_.emplace(true, 0, false);
    ASSERT_EQ(RaisedBy([] { CosInitThread(TestTempFileProc, nullptr, nullptr, 0x200000); }), 0u);
    CosInstallBodyMakers();
    scope_.emplace();
  }
  void TearDown() override {
    gAllowed = -1;
    scope_.reset();
    EXPECT_EQ(RaisedBy([] { CosTermThread(); }), 0u);
    env_.reset();
    ASProcessMemResetProcs();
  }

  // Runs `step` with 0, 1, 2, ... allocations allowed until it succeeds; `check` runs after each
  // refusal with the limit lifted.
  template <class Step, class Check>
  static int RefuseUntilDone(Step step, Check check) {
    for (int allowed = 0; allowed < 500; ++allowed) {
      gAllowed = allowed;
      const ASErrorCode code = RaisedBy(step);
      gAllowed = -1;
      if (code == 0) return allowed;
      EXPECT_EQ(code, 0x40000002u) << allowed;
      check();
    }
    ADD_FAILURE() << "never succeeded";
    return -1;
  }

 private:
  std::optional<ThreadEnv> env_;
  std::optional<ASExceptionScope> scope_;
};

TEST_F(CosRefusedMemoryTest, DictionaryGrowthAndArrayGrowth) {
  CosDoc doc = CosDocNew(0);
  const CosObj dict = CosNewDict(doc, 1);
  for (int i = 0; i < 193; ++i)
    CosDictPutByString(dict, ("K" + std::to_string(i)).c_str(), CosNewInteger(doc, 0, i));
  const CosObj value = CosNewString(doc, 0, "v", 1);
  const int dictSteps = RefuseUntilDone([&] { CosDictPutByString(dict, "K193", value); },
                                        [&] {
                                          EXPECT_EQ(CosDictLength(dict), 193);
                                          EXPECT_EQ(CosObjGetContainer(value), CosNewNull());
                                          EXPECT_EQ(MasterOf(dict)->lockCount, 0u);
                                        });
  EXPECT_GT(dictSteps, 0);
  EXPECT_EQ(CosDictLength(dict), 194);
  EXPECT_EQ(CosObjGetContainer(value), dict);

  const CosObj array = CosNewArray(doc, 0, 4);
  for (int i = 0; i < 4; ++i) CosArrayInsert(array, i, CosNewInteger(doc, 0, i));
  const CosObj inner = CosNewDict(doc, 0);
  const int arraySteps = RefuseUntilDone([&] { CosArrayInsert(array, 0, inner); },
                                         [&] {
                                           EXPECT_EQ(CosArrayLength(array), 4);
                                           EXPECT_EQ(CosObjGetContainer(inner), CosNewNull());
                                         });
  EXPECT_GT(arraySteps, 0);
  EXPECT_EQ(CosArrayGet(array, 0), inner);
}

TEST_F(CosRefusedMemoryTest, NewObjectsWalksAndReloads) {
  CosDoc doc = CosDocNew(0);
  RefuseUntilDone([&] { CosNewString(doc, 0, "abc", 3); }, [] {});
  RefuseUntilDone([&] { CosNewNameFromString(doc, 1, "NameWithoutAtom"); }, [] {});
  const CosObj dict = CosNewDict(doc, 1);
  CosDictPutByString(dict, "A", CosNewString(doc, 0, "a", 1));
  CosDictPutByString(dict, "LongKeyWithoutAtom", CosNewInteger(doc, 0, 2));
  int calls = 0;
  RefuseUntilDone(
      [&] {
        calls = 0;
        CosObjEnum(
            dict, [](CosObj, CosObj, void* n) -> ASBool { return ++*static_cast<int*>(n) > 0; },
            &calls);
      },
      [&] { EXPECT_EQ(MasterOf(dict)->lockCount, 0u); });
  EXPECT_EQ(calls, 2);

  CosObjPurge(dict);
  ASSERT_EQ(MasterOf(dict)->state, kCosMasterSpilled);
  RefuseUntilDone([&] { CosDictGetByString(dict, "A"); },
                  [&] {
                    EXPECT_EQ(MasterOf(dict)->state, kCosMasterSpilled);
                    EXPECT_EQ(MasterOf(dict)->body, nullptr);
                  });
  EXPECT_EQ(CosIntegerValue(CosDictGetByString(dict, "LongKeyWithoutAtom")), 2);
}

TEST_F(CosRefusedMemoryTest, ParsingAndStreams) {
  const std::string text = "7 0 obj << /A [1 2 0 R (s) /N 4.5] /B << /C true >> >> endobj";
  RefuseUntilDone(
      [&] {
        ASIOStm in = ASIOMemRdStmNew(text.data(), static_cast<int32_t>(text.size()));
        CosTokenStream tokens(in);
        CosParseIndirectObject(tokens);
      },
      [] {});
  CosDoc doc = CosDocNew(0);
  const std::string data(300, 'x');
  // The spill file is opened first: a refused open of a file holder is the file layer's to
  // clean up. Whatever a failed creation raises, nothing leaks and the document stays usable.
  CosDocGetSpillOutStream(doc);
  for (int allowed = 0; allowed < 500; ++allowed) {
    gAllowed = allowed;
    CosObj stream{};
    const ASErrorCode code = RaisedBy([&] {
      const CosObj dict = CosNewDict(doc, 0);
      CosDictPutByString(dict, "Filter", CosNewNameFromString(doc, 0, "FlateDecode"));
      ASIOStm source = ASIOMemRdStmNew(data.data(), static_cast<int32_t>(data.size()));
      stream = CosNewStreamFromIOStm(doc, source, 0, 1, dict, CosNewNull(), -1, 0);
      char buffer[400];
      ASIOStm decoded = CosStreamOpenIOStm(stream, kCosOpenDecoded);
      if (decoded->Read(buffer, sizeof buffer)->lastCount != 300) ASRaise(kASErrNoMemory);
    });
    gAllowed = -1;
    if (code == 0) break;
    EXPECT_NE(code, 0u);
  }
  EXPECT_EQ(RaisedBy([&] { CosNewEmptyStream(doc); }), 0u);
}

// A refused new stream leaves no object behind that claims to be a stream but has no body: the
// next save's sweep of unreachable objects would stop on it, and every later save with it.
TEST_F(CosRefusedMemoryTest, RefusedStreamsLeaveNoHalfObjectBehind) {
  CosDoc doc = CosDocNew(0);
  CosDocGetSpillOutStream(doc);  // as above: a refused file open is not what this is about
  const auto wholeStreams = [&] {
    for (ASUns32 n = 1; n < doc->indirectCount; ++n) {
      IndirectMaster* master = CosDocIndirectMaster(doc, n);
      if (!master->InMemory() || master->Kind() != CosStream) continue;
      EXPECT_NE(master->body, nullptr) << n;
      EXPECT_EQ(RaisedBy([&] { CosStreamDict(master->GetCosObj()); }), 0u) << n;
    }
  };
  RefuseUntilDone([&] { CosNewEmptyStream(doc); }, wholeStreams);
  RefuseUntilDone([&] { CosNewObjStm(doc); }, wholeStreams);
  wholeStreams();
  // Filling one: the encoder's close needs memory too, and raises out of a stream object's
  // release while the failure unwinds.
  std::string text(40000, ' ');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + (i * 7919 % 26));
  const CosObj member = CosNewDict(doc, 1);
  CosDictPutByString(member, "A",
                     CosNewString(doc, 0, text.data(), static_cast<ASInt32>(text.size())));
  for (int allowed = 0;; ++allowed) {
    ASSERT_LT(allowed, 2000) << "never succeeded";
    gAllowed = allowed;
    const ASErrorCode code = RaisedBy([&] {
      ObjStmMaker maker(doc);
      maker.AddObject(member);
      maker.Finish();
    });
    gAllowed = -1;
    if (code == 0) break;
    wholeStreams();
  }
}

// A load refused half way leaves the object unread, not holding the entries converted so far: a
// page read later with only some of its keys would be written out as a different page.
TEST_F(CosRefusedMemoryTest, AnObjectWhoseLoadIsRefusedIsReadWholeLater) {
  PdfWriter w = PdfBasic();
  w.Finish("/Root 1 0 R");
  ASFileClasses::File file = CosTestFile(w.text);
  CosDoc doc = CosDocNew(0);
  ASSERT_EQ(RaisedBy([&] {
              CosDocAttachFile(doc, ASFileClassesGetHandle(file));
              CosDocLoad(doc, nullptr, 0, 0);
            }),
            0u);
  std::vector<int> partial;
  for (int allowed = 0;; ++allowed) {
    ASSERT_LT(allowed, 500) << "never succeeded";
    gAllowed = allowed;
    const ASErrorCode code =
        RaisedBy([&] { CosDictGet(CosDocGetObjByID(doc, 3), ASAtomFromString("Type")); });
    gAllowed = -1;
    if (code == 0) break;
    IndirectMaster* master = CosDocIndirectMaster(doc, 3);
    if (master->InMemory()) partial.push_back(CosDictLength(master->GetCosObj()));
  }
  for (int length : partial) EXPECT_EQ(length, 4);
  EXPECT_EQ(CosDictLength(CosDocGetObjByID(doc, 3)), 4);
  CosDocClose(doc);
}

}  // namespace
