// The XML parser library's start and stop against recording entries.
#include <gtest/gtest.h>

#include <string>

#include "frame/binder/tests/binder_env.h"
#include "frame/xml/zep16_expat.h"

namespace {

// What the recording start entry saw, plus the answer both entries give. outWord begins at -1, so
// the expected 0 can only come from Start having run.
struct Calls {
  TesselGetProcFn client = nullptr;
  int32_t version = 0;
  int32_t outWord = -1;
  int32_t answer = 0;
};
Calls gCalls;

// Copies the out word at once, because the pointer leads to a local of XMLParserLibraryStart that
// is gone after the call.
int32_t Start(TesselGetProcFn client, int32_t version, int32_t* outWord) {
  gCalls.client = client;
  gCalls.version = version;
  gCalls.outWord = *outWord;
  return gCalls.answer;
}
int32_t Stop() { return gCalls.answer; }
void* SomeGetProc(const char*, const char*, const char*) { return nullptr; }

TEST(XMLParserLibraryEntries, StartAndStopPassTheLibrarysResultOn) {
  static const XMLParserLibraryEntries entries = {&Start, &Stop};
  XMLParserLibrarySetEntries(&entries);
  // 7 and -1 show that the result is passed on as it is, not reduced to 1 or 0.
  for (int32_t answer : {1, 0, 7, -1}) {
    gCalls = Calls{};
    gCalls.answer = answer;
    EXPECT_EQ(XMLParserLibraryStart(&SomeGetProc), answer);
    EXPECT_EQ(gCalls.client, &SomeGetProc);
    EXPECT_EQ(gCalls.version, 0x03020192);
    EXPECT_EQ(gCalls.outWord, 0);
    EXPECT_EQ(XMLParserLibraryStop(), answer);
  }
  // The entries pointer is shared by the whole program, so the library's own entries go back
  // before another test starts the real library.
  XMLParserLibrarySetEntries(nullptr);
}

using XMLParserLibraryTest = BinderTest;

TEST_F(XMLParserLibraryTest, TheLibrarysOwnEntriesRegisterItsInterface) {
  EXPECT_EQ(XMLParserLibraryStart(&TesselGetProcAddress), 1);
  EXPECT_NE(TesselGetProcAddress(kZEP16ExpatInterface, ZEP16ExpatMemberName(0),
                                 (std::string("ZEP16Expat_") + ZEP16ExpatMemberName(0)).c_str()),
            nullptr);
  EXPECT_EQ(XMLParserLibraryStop(), 1);
}

}  // namespace
