// The toolkit wrappers against recording entries: the arguments passed and how answers and
// exceptions come out.
#include <gtest/gtest.h>

#include <stdexcept>

#include "images/xmp_toolkit/xmp_toolkit.h"

namespace {

// Scripts and records the fake toolkit entries that stand behind XMPToolkitStart and
// XMPToolkitStop in these tests. A test sets the answer or a throw flag in gCalls, calls a
// wrapper, then reads back what the entry was given and how often it ran. The fixture resets
// gCalls and installs the entries before each test.
struct Calls {
  TesselGetProcFn client = nullptr;
  int32_t version = 0;
  // Starts at -1, so the 0 the test expects must come from the word the wrapper passed.
  int32_t outWord = -1;
  int32_t answer = 1;
  bool throwInt = false;
  bool throwOther = false;
  int starts = 0, stops = 0;
};
Calls gCalls;

void MaybeThrow() {
  if (gCalls.throwInt) throw 42;
  if (gCalls.throwOther) throw std::runtime_error("toolkit");
}
int32_t Initialize(TesselGetProcFn client, int32_t version, int32_t* outWord) {
  ++gCalls.starts;
  gCalls.client = client;
  gCalls.version = version;
  gCalls.outWord = *outWord;
  // Throws after recording, so calls that end in an exception are counted too.
  MaybeThrow();
  return gCalls.answer;
}
int32_t Terminate() {
  ++gCalls.stops;
  MaybeThrow();
  return gCalls.answer;
}
void* SomeGetProc(const char*, const char*, const char*) { return nullptr; }

class XMPToolkitEntriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gCalls = Calls{};
    // Static because the wrappers keep the pointer and do not copy the struct.
    static const XMPToolkitEntries entries = {&Initialize, &Terminate};
    XMPToolkitSetEntries(&entries);
  }
  void TearDown() override { XMPToolkitSetEntries(nullptr); }
};

TEST_F(XMPToolkitEntriesTest, StartPassesClientVersionAndAZeroOutWord) {
  EXPECT_TRUE(XMPToolkitStart(&SomeGetProc));
  EXPECT_EQ(gCalls.client, &SomeGetProc);
  EXPECT_EQ(gCalls.version, 0x03010000);
  EXPECT_EQ(gCalls.outWord, 0);
}

TEST_F(XMPToolkitEntriesTest, AnswersAndExceptionsBecomeTrueOrFalse) {
  struct Case {
    int32_t answer;
    bool throwInt, throwOther, result;
  };
  // Any nonzero answer, even -7, counts as success. The throwing cases keep answer 1, so their
  // false can come only from the exception.
  for (const Case& c : {Case{1, false, false, true}, Case{-7, false, false, true},
                        Case{0, false, false, false}, Case{1, true, false, false},
                        Case{1, false, true, false}}) {
    gCalls.answer = c.answer;
    gCalls.throwInt = c.throwInt;
    gCalls.throwOther = c.throwOther;
    EXPECT_EQ(XMPToolkitStart(&SomeGetProc), c.result) << c.answer << c.throwInt;
    EXPECT_EQ(XMPToolkitStop(), c.result) << c.answer << c.throwInt;
  }
  EXPECT_EQ(gCalls.starts, 5);
  EXPECT_EQ(gCalls.stops, 5);
}

}  // namespace
