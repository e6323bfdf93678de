// The XML form reader's small operations: percent and hexadecimal decoding, character data
// growth, attribute sorting and the ENCODING / MODE classes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cos/cos_document.h"
#include "cos/cos_xml_helpers.h"
#include "cos/tests/cos_test_env.h"
#include "support/core/as_memory.h"

namespace {

// Sizes asked for through the hook, in call order. SetUp empties it, and the growth test empties
// it again before each case so that it can compare exact lists.
std::vector<ASSize> gResizes;
bool gRefuse = false;

// The request is recorded before the refusal is decided, so a refused size is listed too. On
// refusal the block is not touched, and the caller still holds it at its old size.
void* RecordingResize(void* block, ASSize size) {
  gResizes.push_back(size);
  return gRefuse ? nullptr : ASRealloc(block, size);
}

std::u16string U(const char* s) { return std::u16string(s, s + std::strlen(s)); }
// The pointer borrows the string's own buffer, so the string has to outlive every use of it.
// Passing a temporary U(...) and keeping the pointer would leave it dangling.
const ASUns16* P(const std::u16string& s) { return reinterpret_cast<const ASUns16*>(s.c_str()); }

// Takes the Unicode buffer out of the text, copies it and hands it back with the same length. The
// length counts bytes, and two more are copied so that tests also see the terminating zero unit.
std::string Bytes(ASText text) {
  ASInt32 len = 0;
  ASUns16* units = ASTextTakeUnicode(text, &len);
  std::string out(reinterpret_cast<const char*>(units), static_cast<size_t>(len) + 2);
  ASTextAdoptUnicode(text, units, len);
  return out;
}

class CosXMLHelpersTest : public CosValuesTest {
 protected:
  void SetUp() override {
    CosValuesTest::SetUp();
    CosXMLReaderStateInit(&state);
    gResizes.clear();
    gRefuse = false;
    CosXMLSetResizeProc(&RecordingResize);
  }
  void TearDown() override {
    // The default resize comes back before the state is released, so a test that left gRefuse set
    // does not affect the cleanup.
    CosXMLSetResizeProc(nullptr);
    CosXMLReaderStateRelease(&state);
    CosValuesTest::TearDown();
  }
  CosXMLReaderState state{};
};

TEST_F(CosXMLHelpersTest, DecodesPercentEscapesAndHexPairs) {
  struct Case {
    const char* in;
    std::string out;
    ASInt32 answer;
  };
  const Case unescape[] = {
      {"A%2FB", "A/B", 3},
      {"%41%42", "AB", 2},
      {"%2f", std::string(1, '\x20'), 1},  // lower case counts 0
      {"%GG", std::string(1, '\0'), 1},
      {"A%4", "A%4", 3},  // too near the end: kept, nothing past the NUL read
      {"%", "%", 1},
      {"", "", 0},
  };
  for (const Case& c : unescape) {
    // Decoding works in place, so each case gets a writable copy that includes the final NUL.
    std::vector<char> s(c.in, c.in + std::strlen(c.in) + 1);
    EXPECT_EQ(CosXMLUnescapeName(s.data()), c.answer) << c.in;
    EXPECT_EQ(std::string(s.data(), static_cast<size_t>(c.answer)), c.out) << c.in;
    EXPECT_EQ(s[static_cast<size_t>(c.answer)], 0) << c.in;
  }

  // Only adjacent digits pair up. In "4A 6b7" the lower-case b is no digit and parts 6 from 7,
  // which leaves 4A alone. In "ABC" the odd C is dropped.
  EXPECT_EQ(CosXMLCountHexPairs("4A 6b7"), 1);
  EXPECT_EQ(CosXMLCountHexPairs("ABC"), 1);
  // Filled with ones so that the zero written after the last decoded byte can be told from an
  // untouched one.
  char out[4] = {1, 1, 1, 1};
  EXPECT_EQ(CosXMLDecodeHexPairs("48 49", out), 2);
  EXPECT_EQ(std::string(out, 3), std::string("\x48\x49\0", 3));
  EXPECT_EQ(CosXMLDecodeHexPairs("", out), 0);
  EXPECT_EQ(out[0], 0);

  EXPECT_EQ(CosXMLHexDigitValue('F'), 15);
  EXPECT_EQ(CosXMLHexDigitValue('f'), 0);
  EXPECT_EQ(CosXMLIsHexDigit('9'), 1);
  EXPECT_EQ(CosXMLIsHexDigit('a'), 0);
  // Zero and negative input give 1, an exact power stays as it is, and anything between goes up: 5
  // to 8, 9 to 16.
  const ASInt32 pow2[][2] = {{-3, 1}, {0, 1}, {1, 1}, {5, 8}, {8, 8}, {9, 16}};
  for (const auto& p : pow2) EXPECT_EQ(CosXMLRoundUpPow2(p[0]), p[1]) << p[0];
}

TEST_F(CosXMLHelpersTest, CharDataGrowsInPowersOfTwo) {
  struct Case {
    std::vector<ASInt32> appends;
    std::vector<ASSize> resizes;
  };
  // A resize asks for the new length rounded up to a power of two, plus two bytes for the
  // terminator. Appending 4 asks for 4 + 2 = 6, and 2 more make length 6, rounded to 8, so 10.
  const Case cases[] = {
      {{4, 2}, {6, 10}},
      {{2, 2}, {4, 6}},
      {{5, 3}, {10}},  // 5 and 8 both round up to 8
      // The empty text's own two-byte buffer: grown only when the heap gave it too little.
      {{1}, {}},
      {{1, 1, 1}, {}},
  };
  for (const Case& c : cases) {
    ASText text = ASTextNew();
    gResizes.clear();
    std::string expected;
    char next = 'a';
    for (ASInt32 n : c.appends) {
      const std::string bytes(static_cast<size_t>(n), next++);
      CosXMLAppendCharData(n, text, bytes.data());
      expected += bytes;
    }
    // An empty list means the resizes are not compared, not that none may happen. Content and
    // block size are still checked below.
    if (!c.resizes.empty()) {
      EXPECT_EQ(gResizes, c.resizes) << c.appends[0] << " first";
    }
    EXPECT_EQ(Bytes(text), expected + std::string(2, '\0'));
    ASInt32 len = 0;
    ASUns16* units = ASTextTakeUnicode(text, &len);
    EXPECT_GE(ASBlockPayloadSize(units), static_cast<ASSize>(CosXMLRoundUpPow2(len)) + 2);
    ASTextAdoptUnicode(text, units, len);
    ASTextDestroy(text);
  }

  // No bytes: zeros; a text with only a host form gets its Unicode form first.
  ASText text = ASTextFromScriptText("A", 0);
  // The A takes two bytes with its low byte first, then come three zeros and the two-byte
  // terminator, which makes seven.
  CosXMLAppendCharData(3, text, nullptr);
  EXPECT_EQ(Bytes(text), std::string("A\0\0\0\0\0\0", 7));
  ASTextDestroy(text);
}

TEST_F(CosXMLHelpersTest, RefusedOrBadAppendLeavesTheText) {
  ASText text = ASTextNew();
  CosXMLAppendCharData(4, text, "abcd");
  gRefuse = true;
  // Twelve bytes no longer fit the block made for four, so the hook is asked and refuses. The
  // error must leave both content and length as they were.
  EXPECT_EQ(RaisedBy([&] { CosXMLAppendCharData(8, text, "efghijkl"); }), 0x40000002u);
  EXPECT_EQ(Bytes(text), std::string("abcd\0\0", 6));
  EXPECT_EQ(RaisedBy([&] { CosXMLAppendCharData(-1, text, "x"); }), kASErrBadParm);
  // 4 + 0x7FFFFFFE does not fit a signed 32-bit length. The hook still refuses here, yet the bad
  // parameter error is expected, not the one for a refused resize.
  EXPECT_EQ(RaisedBy([&] { CosXMLAppendCharData(0x7FFFFFFE, text, nullptr); }), kASErrBadParm);
  EXPECT_EQ(Bytes(text), std::string("abcd\0\0", 6));
  ASTextDestroy(text);
}

TEST_F(CosXMLHelpersTest, SortsAttributesAndClassifiesValues) {
  const std::u16string define = U("DEFINE"), ref = U("REF"), val = U("VAL"), other = U("OTHER"),
                       one = U("1"), two = U("2"), enc = U("ENCODING"), mode = U("MODE"),
                       key = U("KEY"), hex = U("HEX"), raw = U("RAW");
  CosXMLAttrs attrs;
  const ASUns16* both[] = {P(ref), P(one), P(define), P(two), nullptr};
  CosXMLCollectAttrs(&attrs, &state, both);
  // DEFINE outranks REF whatever their order: 1 with DEFINE, -1 with REF alone, 0 with neither.
  EXPECT_EQ(CosXMLAttrsIdentity(&attrs), 1);
  EXPECT_EQ(attrs.ref, P(one));
  const ASUns16* refOnly[] = {P(ref), P(one), nullptr};
  // The same attrs is filled again without clearing it by hand, so collecting has to reset what
  // the last call left in define.
  CosXMLCollectAttrs(&attrs, &state, refOnly);
  EXPECT_EQ(CosXMLAttrsIdentity(&attrs), -1);
  EXPECT_EQ(attrs.define, nullptr);

  const ASUns16* valOther[] = {P(val), P(one), P(other), P(two), nullptr};
  CosXMLCollectAttrs(&attrs, &state, valOther);
  EXPECT_EQ(attrs.val, P(one));
  EXPECT_TRUE(!attrs.define && !attrs.ref && !attrs.encoding && !attrs.mode && !attrs.key);
  EXPECT_EQ(CosXMLAttrsIdentity(&attrs), 0);

  // A later pair with the same name wins; kept values outlive the parser's strings.
  const ASUns16* all[] = {P(enc), P(hex), P(mode), P(raw), P(key), P(one), P(key), P(two), nullptr};
  CosXMLCollectAttrs(&attrs, &state, all);
  EXPECT_EQ(attrs.key, P(two));
  // Collected attributes point at the caller's strings, while keeping them makes texts owned by
  // the state. Slot 5 receives KEY, and slot 0 stays null because its attribute was not given.
  CosXMLKeepAttrs(&attrs, &state);
  EXPECT_EQ(state.keptAttrs[0], nullptr);
  ASSERT_NE(state.keptAttrs[5], nullptr);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(ASTextGetUnicode(state.keptAttrs[5]))),
            two);
  CosXMLFreeKeptAttrs(&state);
  for (ASText kept : state.keptAttrs) EXPECT_EQ(kept, nullptr);

  struct Kind {
    const char* value;
    ASInt32 encoding, mode;
  };
  // Matching is case-sensitive, so "hex" is unknown. An unknown or empty value gives -1, while a
  // missing attribute, passed as null, gives 0.
  const Kind kinds[] = {{"Unicode", 1, -1},  {"HEX", 2, -1},        {"ASCII", 3, -1},
                        {"FILTERED", -1, 1}, {"UNFILTERED", -1, 2}, {"RAW", -1, 3},
                        {"hex", -1, -1},     {"", -1, -1}};
  for (const Kind& k : kinds) {
    const std::u16string v = U(k.value);
    EXPECT_EQ(CosXMLEncodingKind(P(v), &state), k.encoding) << k.value;
    EXPECT_EQ(CosXMLModeKind(P(v), &state), k.mode) << k.value;
  }
  EXPECT_EQ(CosXMLEncodingKind(nullptr, &state), 0);
  EXPECT_EQ(CosXMLModeKind(nullptr, &state), 0);
}

TEST_F(CosXMLHelpersTest, BeginAndArrayAppend) {
  CosDoc doc = CosDocCreate(1);
  // This is no real text but the address of the state itself. Begin has to overwrite the field
  // without destroying the old value, or it would free memory that is not a text.
  state.charData = reinterpret_cast<ASText>(&state);  // not destroyed by Begin
  EXPECT_EQ(CosXMLReaderBegin(nullptr, doc, &state), 1);
  EXPECT_EQ(state.cosDoc, doc);
  EXPECT_EQ(state.atTopLevel, 1);
  EXPECT_EQ(state.charData, nullptr);
  CosObj array = CosNewArray(doc, 0, 2);
  CosArrayAppend(array, CosNewInteger(doc, 0, 7));
  CosArrayAppend(array, CosNewInteger(doc, 0, 8));
  ASSERT_EQ(CosArrayLength(array), 2);
  EXPECT_EQ(CosIntegerValue(CosArrayGet(array, 1)), 8);
  CosDocClose(doc);
}

}  // namespace
