// Memory refused at every step of each wrapper group: only 0x40000002 comes out (as PDFError
// where the family makes or frames the failing work), nothing is leaked (the leak checker runs at
// exit) and objects that existed before are left whole.
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "editing/wrappers/cos_values.h"
#include "editing/wrappers/pdf_client_stream.h"
#include "editing/wrappers/pdf_function_grafon.h"
#include "frame/binder/tessel_error.h"
#include "fuzz/graphics_harness.h"
#include "editing/wrappers/pdf_geometry.h"
#include "editing/wrappers/pdf_resource.h"
#include "editing/wrappers/pdf_stream.h"
#include "editing/wrappers/tests/wrapper_env.h"

namespace {

// Repeats each wrapper operation with one more allocation allowed per attempt, so that every
// allocation it makes is the refused one in turn. The counter here is shared by the allocator, the
// retry loop and TearDown; the loop sets it just before an attempt and lifts it right after, so
// checks and cleanup have memory. Each refusal must surface as the out-of-memory code and leave
// earlier objects unchanged. A derived fixture repeats this with the graphics manager running.
int gAllowed = -1;  // allocations left before every one is refused; -1: no limit

// Counts down to 0 and stays there: with 2 allowed, two blocks are given and every later request
// fails, not just the third. At -1 neither test applies.
void* Limited(void*, ASSize size) {
  if (gAllowed == 0) return nullptr;
  if (gAllowed > 0) --gAllowed;
  return std::malloc(size);
}
// Not limited, so unwinding can release blocks while allocation is refused.
void PlainFree(void*, void* block) { std::free(block); }

// Without the thread heap every block comes from the process procedures, so each can be refused.
class WrapperRefusedMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starts nonzero so that a 0 afterwards proves the call reported success.
    ASErrorCode result = 1;
    // Installed before the environment starts, so that what it allocates is also released through
    // the matching procedures.
    ASProcessMemSetProcs(Limited, nullptr, PlainFree, nullptr, nullptr, &result);
    ASSERT_EQ(result, 0u);
    env_.emplace(true, 0, false);
    if (withGraphicsManager) {
      ASSERT_TRUE(FuzzStartGraphicsManager());
    }
    ASSERT_EQ(RaisedBy([] { CosInitThread(TestTempFileProc, nullptr, nullptr, 0x200000); }), 0u);
    CosInstallBodyMakers();
    scope_.emplace();
    cosDoc = CosDocNew(0);
  }
  void TearDown() override {
    // A test may stop partway with the limit still set, and closing the document should not run
    // under it.
    gAllowed = -1;
    CosDocClose(cosDoc);
    scope_.reset();
    EXPECT_EQ(RaisedBy([] { CosTermThread(); }), 0u);
    if (withGraphicsManager) {
      // Counted after the Cos thread has ended and before the manager stops, so an object still
      // alive here was leaked by the test.
      EXPECT_EQ(GrafonAuditLiveObjects(), 0);
      TesselErrorRelease(TesselTakePendingError());
      GrafonStop();
      TesselBindEndWithNoOps();
      while (TesselStop() != 0 && TesselGetGetProc()) {
      }
    }
    env_.reset();
    // Last, because everything above still releases memory through the installed procedures.
    ASProcessMemResetProcs();
  }

  // Runs `step` with 0, 1, 2, ... allocations allowed until it succeeds; `check` runs after each
  // refusal with the limit lifted. With `pdfOnly` every failure must come as PDFError.
  template <class Step, class Check>
  static int RefuseUntilDone(Step step, bool pdfOnly, Check check) {
    // The ceiling ends the loop for a step that never succeeds. A step that fails whenever one of
    // its 3 allocations is refused fails with 0, 1 and 2 allowed and returns 3.
    for (int allowed = 0; allowed < 2000; ++allowed) {
      gAllowed = allowed;
      const WrapperOutcome outcome = WrapperRun(step);
      // Lifted before anything else runs, since check() itself may allocate.
      gAllowed = -1;
      if (outcome.code == 0) return allowed;
      EXPECT_EQ(outcome.code, 0x40000002u) << allowed;
      if (pdfOnly) EXPECT_TRUE(outcome.pdfError) << allowed;
      check();
    }
    ADD_FAILURE() << "never succeeded";
    return -1;
  }
  static ASAtom Atom(const char* text) { return ASAtomFromString(text); }

  CosDoc cosDoc = nullptr;
  bool withGraphicsManager = false;

 private:
  std::optional<ThreadEnv> env_;
  std::optional<ASExceptionScope> scope_;
};

TEST_F(WrapperRefusedMemoryTest, ListsIteratorsAndFilters) {
  PDFBoundList kept;
  kept.Append(PDFBound(1, 2));
  const int steps = RefuseUntilDone(
      [&] {
        PDFBoundList list;
        for (int i = 0; i < 5; ++i) list.Append(PDFBound(static_cast<float>(i), 0));
        for (PDFBoundIter it(list); it.HasMore();) it.Next();
        // Must be the last action: the step restarts from the beginning each time, and only a
        // complete run may leave a lasting change. So kept holds 1 item after each refusal and 2
        // at the end.
        kept.Append(PDFBound(3, 4));
      },
      true,
      [&] {
        EXPECT_EQ(kept.Count(), 1);
        float low = 0;
        kept.GetAt(0).GetValues(&low, nullptr);
        EXPECT_EQ(low, 1.0f);
      });
  // Guards against a step that hardly allocates, which would pass without proving much.
  EXPECT_GT(steps, 10);
  EXPECT_EQ(kept.Count(), 2);

  const PDFDoc doc(cosDoc);
  RefuseUntilDone(
      [&] {
        const ASAtom names[] = {Atom("ASCIIHexDecode"), Atom("FlateDecode")};
        const PDFFilterList list(doc, names, 2);
        // The results are dropped; what matters is that building them fails in an orderly way.
        list.GetFilterObj();
        list.GetDecodeParmsObj();
      },
      true, [] {});
}

TEST_F(WrapperRefusedMemoryTest, BufferGrowthKeepsWhatItHeld) {
  PDFBuffer buffer;
  buffer.Write("0123456789", 10);
  const std::string big(2000, 'x');
  // The 2000 bytes do not fit the capacity of 1025, so this write has to grow the buffer.
  RefuseUntilDone([&] { buffer.Write(big.data(), 2000); }, true, [&] {
    EXPECT_EQ(buffer.Length(), 10);
    EXPECT_EQ(buffer.Capacity(), 1025);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.Data()), 10), "0123456789");
  });
  // 10 + 2000: no failed attempt left part of its bytes behind.
  EXPECT_EQ(buffer.Length(), 2010);
}

TEST_F(WrapperRefusedMemoryTest, ValueHelpers) {
  const CosObj dict = CosNewDict(cosDoc, 1);
  CosDoc other = CosDocNew(0);
  // Belongs to the other document, so storing it in dict requires a copy, which is the work being
  // refused.
  const CosObj foreign = CosNewDict(other, 1);
  CosDictPut(foreign, Atom("V"), CosNewString(other, 0, "text", 4));
  // A copy that fails answers false; the helpers go on until the copy can be made.
  ASBool stored = 0;
  RefuseUntilDone(
      [&] {
        const float values[] = {0, 1, 0, 1};
        // Code 1 is not the memory code the loop expects, so a plain false from this helper is
        // reported as a test failure.
        if (!CosDictPutFloatArray(cosDoc, dict, Atom("Decode"), values, 4)) ASRaise(1);
        stored = CosDictPutValue(dict, Atom("Copy"), foreign);
        // Turns the false answer into the memory code, so that the loop tries again with one more
        // allocation.
        if (!stored) ASRaise(kASErrNoMemory);
      },
      false, [] {});
  EXPECT_EQ(stored, 1);
  EXPECT_EQ(CosObjGetDoc(CosDictGet(dict, Atom("Copy"))), cosDoc);
  // Closed only after the copy has been looked up and found to belong to cosDoc.
  CosDocClose(other);
}

TEST_F(WrapperRefusedMemoryTest, ResourcesStreamsAndBounds) {
  const PDFDoc doc(cosDoc);
  RefuseUntilDone([&] { PDFResource(doc, CosDict, 0); }, false, [] {});
  std::string data(3000, '\0');
  // The pattern repeats every 251 bytes, so it does not line up with block sizes that are powers
  // of two.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 251);
  // The document's spill file is made by the first stream; the file layer reports a path it could
  // not allocate there as a file error, which is its own concern.
  PDFStream(doc, reinterpret_cast<const ASUns8*>(data.data()), 10, 0, nullptr, 0);
  RefuseUntilDone(
      [&] {
        const PDFStream stream(doc, reinterpret_cast<const ASUns8*>(data.data()), 3000, 1,
                               PDFFlateFilter(doc));
        const PDFBuffer back = stream.ReadBuffer(-1);
        // A read that comes back short without an error raises a different code and so fails the
        // test.
        if (back.Length() != 3000) ASRaise(1);
        stream.GetFilters();
      },
      true, [] {});
  RefuseUntilDone(
      [&] {
        // Two bounds go out to a Cos array and are read back, so both directions meet a refusal.
        PDFBoundList list{PDFBound(0, 1)};
        list.Append(PDFBound(2, 3));
        PDFBoundList(list.ToCosObj(doc));
      },
      false, [] {});
}

TEST_F(WrapperRefusedMemoryTest, CalculatorProgramsAndFunctions) {
  const PDFDoc doc(cosDoc);
  const std::string text = "{ dup 0.5 gt { pop 1 } { pop 0 } ifelse }";
  RefuseUntilDone(
      [&] {
        const PDFPCItemList items =
            ReadPCProgramText(ASIOMemRdStmNew(text.data(), static_cast<int32_t>(text.size())));
        const PDFBuffer written;
        // The deleter frees the program even when writing it fails, which would otherwise leak it
        // on each attempt.
        const std::unique_ptr<GrafonPCProgram, void (*)(GrafonCalcProcedure*)> program(
            PCProgramFromItems(items), FreePCProgram);
        WritePCProgram(program.get(), written, 0);
      },
      false, [] {});
  // Creates the spill file before the limited runs, as in the test above.
  PDFStream(doc, reinterpret_cast<const ASUns8*>(text.data()), 1, 0, nullptr, 0);
  RefuseUntilDone(
      [&] {
        const PDFBoundList unit{PDFBound(0, 1)};
        PDFExponentFunction e(doc, unit, 1.0f);
        const float c0[] = {0, 0, 0};
        e.SetC0(c0, 3);
        // Two grid points with one 8-bit output need 2 bytes, exactly the length taken from the
        // text below.
        const ASInt32 size[] = {2};
        const PDFSampledFunction s(
            doc, unit, unit, size, 8,
            PDFStream(doc, reinterpret_cast<const ASUns8*>(text.data()), 2, 0, nullptr, 0));
        s.GetEncode(nullptr);
        const float bound = 0.5f;
        PDFFunctionList list(e);
        list.Append(s);
        const PDFStitchFunction stitch(doc, unit, &bound, 1, PDFBoundList(), list);
        stitch.GetFunctions();
        // The exponential comes first in the list and its C0 has three values, hence 3, although
        // the sampled function has one output.
        if (stitch.GetOutputCount() != 3) ASRaise(1);
        const PDFPostScriptFunction calc(
            doc, unit, unit,
            PDFStream(doc, reinterpret_cast<const ASUns8*>(text.data()),
                      static_cast<ASInt32>(text.size()), 0, nullptr, 0));
        // The items are dup, 0.5, gt, two procedures and ifelse: each braced part counts as one,
        // which makes 6.
        if (calc.GetProgram().Count() != 6) ASRaise(1);
      },
      false, [] {});
}

// The same with the graphics manager: conversions in both directions.
class WrapperRefusedMemoryGrafonTest : public WrapperRefusedMemoryTest {
 protected:
  // Set in the constructor because SetUp, which reads the flag, runs after it.
  WrapperRefusedMemoryGrafonTest() { withGraphicsManager = true; }
};

TEST_F(WrapperRefusedMemoryGrafonTest, FunctionConversions) {
  const PDFDoc doc(cosDoc);
  const std::string text = "{ dup 0.5 gt { pop 1 } { pop 0 } ifelse }";
  const auto stream = [&](ASInt32 length) {
    return PDFStream(doc, reinterpret_cast<const ASUns8*>(text.data()), length, 0, nullptr, 0);
  };
  // Made and dropped without a limit so that the spill file already exists.
  stream(1);
  const PDFBoundList unit{PDFBound(0, 1)};
  const ASInt32 size[] = {4};
  // With the two functions appended below and the stitching one around them, a single round trip
  // converts four kinds of function.
  PDFFunctionList list{PDFSampledFunction(doc, unit, unit, size, 8, stream(4))};
  list.Append(PDFPostScriptFunction(doc, unit, unit, stream(static_cast<ASInt32>(text.size()))));
  list.Append(PDFExponentFunction(doc, unit, 2.0f));
  // Two bounds cut 0..1 into three intervals at 0.3 and 0.6, matching the three functions and
  // three encode pairs.
  const float bounds[] = {0.3f, 0.6f};
  PDFBoundList encode{PDFBound(0, 1)};
  encode.Append(PDFBound(1, 0));
  encode.Append(PDFBound(0, 1));
  const PDFStitchFunction stitch(doc, unit, bounds, 2, encode, list);
  RefuseUntilDone(
      [&] {
        const CTesselContainerRef made = GrafonFunctionFromPDF(stitch);
        // The conversion can answer with an empty reference and no raise; this makes the loop see
        // it as a refusal.
        if (made.Empty()) ASRaise(kASErrNoMemory);
        const PDFFunction back = PDFFunctionFromGrafon(doc, made);
        if (!back.HasObject()) ASRaise(kASErrNoMemory);
      },
      false, [] { TesselErrorRelease(TesselTakePendingError()); });
}

// A backward seek whose reopening is refused reports the code and keeps the reader and position.
TEST_F(WrapperRefusedMemoryGrafonTest, ClientStreamReopen) {
  const PDFDoc doc(cosDoc);
  std::string data(3000, '\0');
  // Multiplying by 7 gives 256 consecutive bytes that all differ, so data read from a wrong
  // position near the start cannot match.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  PDFClientStream client(
      PDFStream(doc, reinterpret_cast<const ASUns8*>(data.data()), 3000, 1, PDFFlateFilter(doc)));
  char buffer[100];
  int32_t got = 0;
  // Moves the position to 100, so that seeking to 40 goes backward.
  client.Read(&got, buffer, 100);
  const ASStm reader = client.Reader();
  int refusals = 0;
  // A loop of its own, because Seek returns an error object where the shared loop expects a raised
  // code.
  for (int allowed = 0; allowed < 500; ++allowed) {
    gAllowed = allowed;
    const Tessel_NT_MT::CTesselError error = client.Seek(40, 0);
    gAllowed = -1;
    if (error.Empty()) break;
    ++refusals;
    EXPECT_TRUE(error.IsComponentError(kTesselClientComponent, 0x40000002)) << allowed;
    EXPECT_EQ(client.Position(), 100u);
    EXPECT_EQ(client.Reader(), reader);
  }
  // Had the first attempt succeeded, none of the checks in the loop would have run.
  EXPECT_GT(refusals, 0);
  EXPECT_EQ(client.Position(), 40u);
  // Reads on from the new position: the bytes must be those at 40 to 49, not merely the position
  // number correct.
  client.Read(&got, buffer, 10);
  EXPECT_EQ(std::string(buffer, 10), data.substr(40, 10));
}

}  // namespace
