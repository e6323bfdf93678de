// The OPI getters read what is there and report what is not; the OPI holder keeps a
// graphics-manager object only together with its procedure table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cos/cos_document.h"
#include "cos/tests/cos_test_env.h"
#include "frame/grafon/tests/grafon_env.h"
#include "linearize/lz_helpers.h"
#include "linearize/lz_opi.h"

namespace {

ASAtom A(const char* name) { return ASAtomFromString(name); }

// Each test gets a fresh document with one dictionary and one array. Both are direct objects, made
// with 0 as the second argument, and the array is also reachable through the dictionary under "A".
class OPIGetters : public CosValuesTest {
 protected:
  void SetUp() override {
    CosValuesTest::SetUp();
    ASSERT_EQ(RaisedBy([&] {
                doc = CosDocCreate(0);
                dict = CosNewDict(doc, 0);
                CosDictPut(dict, A("S"), CosNewString(doc, 0, "abcdef", 6));
                CosDictPut(dict, A("Empty"), CosNewString(doc, 0, "", 0));
                CosDictPut(dict, A("N"), CosNewName(doc, 0, A("Proxy")));
                CosDictPut(dict, A("F"), CosNewFloat(doc, 0, 2.5f));
                // The four elements are an integer, a null, a real and a negative integer. The
                // null sits in the middle, so a getter that stopped at it would return 1 and not
                // 4.
                array = CosNewArray(doc, 0, 4);
                CosArrayPut(array, 0, CosNewInteger(doc, 0, 7));
                CosArrayPut(array, 1, CosNewNull());
                CosArrayPut(array, 2, CosNewFloat(doc, 0, 1.5f));
                CosArrayPut(array, 3, CosNewInteger(doc, 0, -4));
                CosDictPut(dict, A("A"), array);
              }),
              0u);
  }
  void TearDown() override {
    // The document is closed before the base class tears down the object layer it was made in, the
    // reverse of the order in SetUp.
    EXPECT_EQ(RaisedBy([&] { CosDocClose(doc); }), 0u);
    CosValuesTest::TearDown();
  }
  CosDoc doc = nullptr;
  CosObj dict{};
  CosObj array{};
};

// With a buffer the result is the number of bytes copied, the smaller of size and string length.
// Without one it is the full length: "S" holds 6 bytes, so a null buffer gives 6 although size is
// 3. A missing key gives -1, which keeps it apart from the 0 of a zero-sized buffer.
TEST_F(OPIGetters, StringBytesCopyUpToTheBufferWithoutATerminator) {
  const struct {
    const char* key;
    bool buffer;
    ASInt32 size;
    ASInt32 result;
    const char* bytes;
  } cases[] = {
      {"S", true, 3, 3, "abc"},   {"S", true, 10, 6, "abcdef"}, {"S", false, 3, 6, ""},
      {"Missing", true, 3, -1, ""}, {"S", true, 0, 0, ""},
  };
  for (const auto& c : cases) {
    // The buffer is longer than the largest size asked for, 10, and is filled with a character
    // that no test string contains. A stray terminator or a byte too many therefore shows up at
    // out[n], and for the rows that copy nothing this is out[0].
    char out[12];
    std::memset(out, '#', sizeof out);
    ASInt32 got = 0;
    ASSERT_EQ(RaisedBy([&] { got = OPIDictGetStringBytes(A(c.key), c.buffer ? out : nullptr,
                                                         dict, c.size); }),
              0u);
    EXPECT_EQ(got, c.result) << c.key << " " << c.size;
    const size_t n = std::strlen(c.bytes);
    EXPECT_EQ(std::string(out, n), c.bytes);
    EXPECT_EQ(out[n], '#') << "nothing written past the copied bytes";
  }
}

TEST_F(OPIGetters, ArraysFillWhatTheyHaveAndCountNullsAsZero) {
  float floats[10];
  // The value 9 occurs nowhere in the array, so a slot that still holds it was not written. Ten
  // floats are asked for and four exist, so floats[4] must keep it.
  std::fill(std::begin(floats), std::end(floats), 9.0f);
  ASInt32 ints[2] = {9, 9};
  ASInt32 got[5] = {};
  ASSERT_EQ(RaisedBy([&] {
              got[0] = OPIArrayGetFloats(array, floats, 10);
              // A null buffer only counts the elements, while a null array in the next call gives
              // -1.
              got[1] = OPIArrayGetFloats(array, nullptr, 10);
              got[2] = OPIArrayGetFloats(CosNewNull(), floats, 10);
              // The limit of 2 is below the array's length, so the result is the 2 slots filled
              // and not the 4 elements present. The real at index 2 is not reached.
              got[3] = OPIArrayGetInts(array, ints, 2);
              got[4] = OPIDictGetInts(A("Missing"), nullptr, dict, ints, 2);
            }),
            0u);
  EXPECT_EQ(got[0], 4);
  EXPECT_EQ(floats[0], 7.0f);
  EXPECT_EQ(floats[1], 0.0f);  // the null element
  EXPECT_EQ(floats[2], 1.5f);
  EXPECT_EQ(floats[3], -4.0f);
  EXPECT_EQ(floats[4], 9.0f);
  EXPECT_EQ(got[1], 4);
  EXPECT_EQ(got[2], -1);
  EXPECT_EQ(got[3], 2);
  EXPECT_EQ(ints[0], 7);
  EXPECT_EQ(ints[1], 0);
  EXPECT_EQ(got[4], -1);
}

TEST_F(OPIGetters, FoundTellsMissingAndNullFromZero) {
  // The flags start at 9, which is neither answer, so each check also proves that the getter wrote
  // its flag in both the found and the missing case.
  ASBool found[6] = {9, 9, 9, 9, 9, 9};
  float f = -1, g = -1;
  ASInt32 i = -1;
  ASAtom name = 0, none = 0;
  CosObj value{};
  ASSERT_EQ(RaisedBy([&] {
              f = OPIDictGetFloat(A("F"), &found[0], dict);
              // A null element gives 0.0 and a cleared flag. The flag is the only way to tell it
              // from a stored zero.
              g = OPIArrayGetFloat(&found[1], array, 1);  // null element
              i = OPIArrayGetInt(&found[2], array, 3);
              name = OPIDictGetName(A("N"), &found[3], dict);
              none = OPIDictGetName(A("Missing"), &found[4], dict);
              // Here the container itself is null. The lookup does not raise but returns a null
              // object and clears the flag.
              value = OPIDictGet(&found[5], CosNewNull(), A("S"));
            }),
            0u);
  EXPECT_EQ(f, 2.5f);
  EXPECT_EQ(found[0], 1);
  EXPECT_EQ(g, 0.0f);
  EXPECT_EQ(found[1], 0);
  EXPECT_EQ(i, -4);
  EXPECT_EQ(found[2], 1);
  EXPECT_EQ(name, A("Proxy"));
  EXPECT_EQ(found[3], 1);
  EXPECT_EQ(none, ASAtomNull);
  EXPECT_EQ(found[4], 0);
  EXPECT_TRUE(OPIObjIsNull(value));
  EXPECT_EQ(found[5], 0);
  // A value of the wrong kind is the object layer's kind error, not a missing key.
  EXPECT_NE(RaisedBy([&] { OPIDictGetFloat(A("N"), nullptr, dict); }), 0u);
}

TEST_F(OPIGetters, CopiedStringsAreTerminatedAndEmptyOnesAreNull) {
  ASInt32 length = -1;
  char* text = nullptr;
  // The length leaves out the terminator. The text belongs to the caller, who frees it with
  // ASFree.
  ASSERT_EQ(RaisedBy([&] { text = OPIDictCopyString(A("S"), &length, dict); }), 0u);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "abcdef");
  EXPECT_EQ(length, 6);
  ASFree(text);
  // A string that is present but empty gives the same answer as a missing key, so a caller cannot
  // tell the two apart with this getter. Length is reset to -1 each time to prove that the 0 is
  // written.
  for (const char* key : {"Empty", "Missing"}) {
    length = -1;
    ASSERT_EQ(RaisedBy([&] { text = OPIDictCopyString(A(key), &length, dict); }), 0u);
    EXPECT_EQ(text, nullptr) << key;
    EXPECT_EQ(length, 0) << key;
  }
}

TEST_F(OPIGetters, TheImageLayerNamesTakeANonArrayEntryAsMissing) {
  // The starting values are the opposite of the expected answers. A string under the key must give
  // count 0 and a cleared flag without raising, where the OPI array getters give -1 for a missing
  // array.
  float crop[4] = {};
  ASBool found = 1;
  ASInt32 got = -1;
  ASSERT_EQ(RaisedBy([&] { got = CosDictGetFloatsUpTo(A("S"), &found, dict, crop, 4); }), 0u);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(found, 0);
  ASSERT_EQ(RaisedBy([&] { got = CosDictGetFloatsUpTo(A("A"), &found, dict, crop, 2); }), 0u);
  EXPECT_EQ(got, 2);
  EXPECT_EQ(crop[0], 7.0f);
}

TEST_F(GrafonTest, TheOPIHolderPassesItsArgumentsAndKeepsOnlyABoundObject) {
  {
    // The distinct numbers expose swapped arguments. The fifth argument is the flag, checked
    // through info.flags, so it is left out of the expected values.
    GrafonOPIRef opi(11, 12, 13, 14, 1, 16, 17, 18);
    ASSERT_FALSE(opi.Empty());
    const GrafonObjectInfo& info = Info(opi.Holder().Get());
    const intptr_t expected[] = {11, 12, 13, 14, 16, 17, 18};
    for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(info.values[i], expected[i]) << i;
    EXPECT_EQ(info.flags, 1);
    EXPECT_EQ(opi.Holder().Procs(), GetGrafonOPIProcs());
    opi.AppendTiffASCIIField(270, "abc", 3);
    const GrafonOPIRecord* record = GrafonTestOPIRecord(opi.Holder().Get());
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(record->tiffFields.size(), 1u);
    EXPECT_EQ(record->tiffFields[0].first, 270);
    EXPECT_EQ(record->tiffFields[0].second, "abc");
  }
  // Without the OPI table the made object is let go.
  TesselTestOmitMember("GrafonOPIInterface", "SetEndDataCmt");
  ChangeUnregisterCount();
  {
    GrafonOPIRef opi(0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_TRUE(opi.Empty());
    // The first holder ended with its block, so a live object here could only be the one this
    // construction made. The count is taken while opi is still in scope, which shows that the
    // object went during construction.
    EXPECT_EQ(GrafonAuditLiveObjects(), 0);
    // An empty holder has no object to append to, and the call must still return normally.
    opi.AppendTiffASCIIField(1, "x", 1);
  }
  // A refused construction leaves the manager's first error pending.
  GrafonTestFailMember("NewOPI");
  // Both constructions fail but only one message may be pending afterwards. The second
  // TakeErrorMessage returns an empty text because the first one took it.
  GrafonOPIRef first(0, 0, 0, 0, 0, 0, 0, 0);
  GrafonOPIRef second(0, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_TRUE(first.Empty());
  EXPECT_TRUE(second.Empty());
  EXPECT_EQ(TakeErrorMessage(), "NewOPI");
  EXPECT_EQ(TakeErrorMessage(), "");
}

}  // namespace
