// Token and inline-image reading from a caller's stream: the flat record's kinds, values and
// byte counts, long strings with and without a procedure, and consecutive reads.
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "cos/cos_document.h"
#include "cos/tests/cos_test_env.h"
#include "document/pd_token_read.h"
#include "images/model/inline_image.h"
#include "support/streams/as_stm_adaptor.h"

namespace {

// The text buffer runs from offset 16 to the length field at 272, which leaves 256 bytes for it;
// the cut-off lengths expected in the tests below follow from that size.
static_assert(sizeof(PDToken) == 276);
static_assert(offsetof(PDToken, kind) == 4);
static_assert(offsetof(PDToken, value) == 12);
static_assert(offsetof(PDToken, bytes) == 16);
static_assert(offsetof(PDToken, length) == 272);

class TokenReadTest : public CosValuesTest {
 protected:
  // Streams are closed before the base class tears down, while the strings in texts_ still exist,
  // since members are destroyed only after this returns.
  void TearDown() override {
    for (ASStm s : streams_) ASStmClose(s);
    streams_.clear();
    CosValuesTest::TearDown();
  }
  // The stream is registered for TearDown to close, so a test must not close what it gets from
  // here.
  ASStm Open(const std::string& text) {
    texts_.push_back(text);
    const std::string& kept = texts_.back();
    ASStm s = ASMemStmOpenRead(kept.data(), static_cast<int32_t>(kept.size()));
    streams_.push_back(s);
    return s;
  }
  // Reads one token; answers the raised code, the record and the count through the outs.
  ASErrorCode Read(ASStm s, PDToken* token, ASInt32* count, ASUns32 options = 0,
                   PDLongStringProc proc = nullptr, void* data = nullptr) {
    // When the read raises, the assignment to the count never happens, so the caller's starting
    // value stays in place.
    return RaisedBy([&] { *count = PDReadToken(s, options, proc, data, token); });
  }

  std::vector<std::string> texts_;  // kept apart from the streams over them
  std::vector<ASStm> streams_;
};

// One row of the table. A nonzero code makes the remaining expectations placeholders that are not
// checked, and null bytes mean that the record's length must be zero.
struct Case {
  const char* text;
  ASUns32 options;
  ASErrorCode code;
  ASInt32 kind;
  ASInt32 value;
  ASInt32 count;
  const char* bytes;
};

// Fixed values are 16.16 and rounded: 3.5 * 65536 is 0x38000, and 1.00001 adds 0.66 of a unit,
// which becomes 1, while the 0.07 of -1.000001 is dropped. 40000.0 raises because the integer part
// stops at 32767, and 2147483648 is one past the largest 32-bit integer. One trailing space is
// counted with a number or name, so "-0.5 " answers 5 and "/Name1 " answers 7.
TEST_F(TokenReadTest, KindsValuesAndCounts) {
  const Case cases[] = {
      {"3.5", 0, 0, kPDTokenFixed, 0x38000, 3, nullptr},
      {"1.00001", 0, 0, kPDTokenFixed, 0x10001, 7, nullptr},
      {"-1.000001", 0, 0, kPDTokenFixed, static_cast<ASInt32>(0xFFFF0000), 9, nullptr},
      {"-0.5 ", 0, 0, kPDTokenFixed, static_cast<ASInt32>(0xFFFF8000), 5, nullptr},
      {"40000.0", 0, 0x4000000C, 0, 0, 0, nullptr},
      {"2147483648", 0, 0x20070020, 0, 0, 0, nullptr},
      {"-17", 0, 0, kPDTokenInteger, -17, 3, nullptr},
      {"/Name1 ", 0, 0, kPDTokenName, 0, 7, "/Name1"},
      {"<<", 0, 0, kPDTokenName, 0, 2, "<<"},
      {"true", 0, 0, kPDTokenName, 0, 4, "true"},
      {"(a\\)b)", 0, 0, kPDTokenString, 0, 6, "a)b"},
      {"  % c\n", kPDReadTokenSkipComments, 0, kPDTokenNone, 0, 6, nullptr},
      {"", 0, 0, kPDTokenNone, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    PDToken token{};
    // The marker shows that a successful read leaves this field as the caller had it.
    token.reserved = 0x5A5A5A5A;
    // Starting at -1 lets the rows that expect 0 prove that a count was really answered.
    ASInt32 count = -1;
    ASSERT_EQ(Read(Open(c.text), &token, &count, c.options), c.code);
    if (c.code != 0) continue;
    EXPECT_EQ(token.reserved, 0x5A5A5A5A);
    EXPECT_EQ(token.kind, c.kind);
    EXPECT_EQ(token.value, c.value);
    EXPECT_EQ(count, c.count);
    if (c.bytes) {
      EXPECT_EQ(std::string(token.bytes, static_cast<size_t>(token.length)), c.bytes);
      // Names carry a zero after their last byte, so they can also be used as C strings; for other
      // kinds the length alone is checked.
      if (c.kind == kPDTokenName) {
        EXPECT_EQ(token.bytes[token.length], 0);
      }
    } else {
      EXPECT_EQ(token.length, 0);
    }
  }
}

// The length counts decoded bytes, not digits: the four digits 4142 become 0x41 and 0x42, which is
// "AB".
TEST_F(TokenReadTest, HexStringsAreFlagged) {
  PDToken token{};
  ASInt32 count = 0;
  ASSERT_EQ(Read(Open("<4142>"), &token, &count), 0u);
  EXPECT_EQ(token.kind, kPDTokenString);
  EXPECT_EQ(token.flags, kPDTokenHexString);
  EXPECT_EQ(std::string(token.bytes, 2), "AB");
  EXPECT_EQ(token.length, 2);
  // The record still holds the hex flag from the read above, so a zero here shows that each read
  // sets the flags afresh.
  ASSERT_EQ(Read(Open("(AB)"), &token, &count), 0u);
  EXPECT_EQ(token.flags, 0);
}

// In "  42 (x)" the first count is 5: two leading spaces, two digits and the one space that ends
// the number. In "42(x)" it is 2, because the parenthesis that ends the number stays in the stream
// for the next token. The slash of "/B" is left in the same way, so "/A" counts 2 and "/B " counts
// 3.
TEST_F(TokenReadTest, ConsecutiveCallsSeeConsecutiveTokens) {
  struct Step {
    ASInt32 kind;
    ASInt32 count;
  };
  const std::pair<const char*, std::vector<Step>> cases[] = {
      {"  42 (x)", {{kPDTokenInteger, 5}, {kPDTokenString, 3}, {kPDTokenNone, 0}}},
      {"42(x)", {{kPDTokenInteger, 2}, {kPDTokenString, 3}, {kPDTokenNone, 0}}},
      {"/A/B 7", {{kPDTokenName, 2}, {kPDTokenName, 3}, {kPDTokenInteger, 1}}},
  };
  for (const auto& [text, steps] : cases) {
    SCOPED_TRACE(text);
    ASStm s = Open(text);
    for (const Step& step : steps) {
      PDToken token{};
      ASInt32 count = -1;
      ASSERT_EQ(Read(s, &token, &count), 0u);
      EXPECT_EQ(token.kind, step.kind);
      EXPECT_EQ(count, step.count);
    }
  }
}

// A decoding filter cannot tell its position: the count comes from the bytes the lexer took.
TEST_F(TokenReadTest, StreamsThatCannotTellStillCount) {
  ASStm s = Open("  42 (x)");
  // A copy of the stream's own table, so reading and closing work as before and only tell changes.
  // It is static because TearDown closes the stream through this table after the test body has
  // returned.
  static ASStmProcs noTell = *s->procs;
  noTell.tell = [](ASStm) -> int32_t { return -1; };
  s->procs = &noTell;
  const ASInt32 expected[][2] = {{kPDTokenInteger, 5}, {kPDTokenString, 3}, {kPDTokenNone, 0}};
  for (const auto& [kind, bytes] : expected) {
    PDToken token{};
    ASInt32 count = -1;
    ASSERT_EQ(Read(s, &token, &count), 0u);
    EXPECT_EQ(token.kind, kind);
    EXPECT_EQ(count, bytes);
  }
}

// Keeps one entry per call, so a string delivered in several pieces would show as more than one.
struct LongStrings {
  std::vector<std::string> seen;
};

TEST_F(TokenReadTest, LongStringsGoToTheProcedureOrAreCut) {
  std::string body(300, 'q');
  // A repeating alphabet rather than a single letter, so that bytes lost or shifted would show in
  // the comparisons.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  const std::string text = "(" + body + ")";

  PDToken token{};
  ASInt32 count = 0;
  ASSERT_EQ(Read(Open(text), &token, &count), 0u);
  EXPECT_EQ(token.length, 256);
  EXPECT_EQ(std::string(token.bytes, 256), body.substr(0, 256));
  // The 44 bytes that did not fit are still consumed: 300 bytes of body and two parentheses make
  // 302.
  EXPECT_EQ(count, 302);

  LongStrings got;
  // Fills the buffer with a nonzero byte so that the zeros expected after the call must come from
  // the call itself.
  std::memset(token.bytes, 'z', sizeof token.bytes);
  auto proc = [](const char* bytes, ASInt32 length, void* data) {
    static_cast<LongStrings*>(data)->seen.emplace_back(bytes, static_cast<size_t>(length));
  };
  ASSERT_EQ(Read(Open(text), &token, &count, 0, proc, &got), 0u);
  ASSERT_EQ(got.seen.size(), 1u);
  EXPECT_EQ(got.seen[0], body);
  EXPECT_EQ(token.length, 0);
  EXPECT_EQ(std::string(token.bytes, sizeof token.bytes), std::string(sizeof token.bytes, '\0'));

  // 255 bytes still fit the record and never reach the procedure.
  got.seen.clear();
  ASSERT_EQ(Read(Open("(" + body.substr(0, 255) + ")"), &token, &count, 0, proc, &got), 0u);
  EXPECT_TRUE(got.seen.empty());
  EXPECT_EQ(token.length, 255);
}

// A name is cut one byte earlier than a string without a procedure: 255 characters and the closing
// zero fill the 256 bytes.
TEST_F(TokenReadTest, LongNamesKeepTheirTerminator) {
  PDToken token{};
  ASInt32 count = 0;
  ASSERT_EQ(Read(Open("/" + std::string(400, 'N')), &token, &count), 0u);
  EXPECT_EQ(token.kind, kPDTokenName);
  EXPECT_EQ(token.length, 255);
  EXPECT_EQ(token.bytes[255], 0);
}

// A reader in the image layer's place that consumes a set number of bytes and records what it
// was handed.
struct FakeImageCall {
  CosDoc doc;
  CosObj resources;
  ASInt32* start;
  ASInt64* length;
  CosObj* dict;
  InlineImageDataProc proc;
  void* data;
};
// The reader is installed as a plain function pointer and its data argument belongs to the caller,
// so what it saw is handed to the test through this global.
FakeImageCall gImageCall{};
int gImageBytes = 17;

void FakeImageReader(ASIOStm stream, CosDoc doc, CosObj resources, ASInt32* start, ASInt64* length,
                     CosObj* dict, InlineImageDataProc proc, void* data) {
  gImageCall = {doc, resources, start, length, dict, proc, data};
  // The bytes are thrown away; only how far the stream advances matters to the test.
  std::vector<char> sink(static_cast<size_t>(gImageBytes));
  stream->Read(sink.data(), gImageBytes);
}

// The 17 bytes that the fake reader takes end just after "xyz ", so the stream is left at "EI".
TEST_F(TokenReadTest, InlineImageAnswersTheBytesItsReaderTook) {
  ASStm s = Open("/W 1 /H 1 ID xyz EI Q more");
  CosDoc doc = nullptr;
  ASSERT_EQ(RaisedBy([&] { doc = CosDocCreate(1); }), 0u);
  CosObj resources{};
  ASSERT_EQ(RaisedBy([&] { resources = CosNewDict(doc, 0); }), 0u);
  ASInt32 start = 0;
  ASInt64 length = 0;
  CosObj dict{};
  auto proc = [](const void*, ASInt64, void*) {};
  int marker = 0;

  // An empty slot: the image layer has not started.
  const PDInlineImageReader installed = PDGetInlineImageReader();
  PDSetInlineImageReader(nullptr);
  EXPECT_EQ(RaisedBy([&] {
              PDReadInlineImage(s, 0, doc, resources, &start, &length, &dict, proc, &marker);
            }),
            0x40000001u);
  // With no reader the call raises before taking anything from the stream.
  EXPECT_EQ(ASStmTell(s), 0);

  PDSetInlineImageReader(&FakeImageReader);
  ASInt32 consumed = 0;
  // The 99 has no counterpart among the reader's parameters; every other argument after the stream
  // must arrive unchanged, the out pointers as the same addresses.
  EXPECT_EQ(RaisedBy([&] {
              consumed =
                  PDReadInlineImage(s, 99, doc, resources, &start, &length, &dict, proc, &marker);
            }),
            0u);
  EXPECT_EQ(consumed, 17);
  EXPECT_EQ(ASStmTell(s), 17);
  EXPECT_EQ(gImageCall.doc, doc);
  EXPECT_TRUE(CosObjEqual(gImageCall.resources, resources));
  EXPECT_EQ(gImageCall.start, &start);
  EXPECT_EQ(gImageCall.length, &length);
  EXPECT_EQ(gImageCall.dict, &dict);
  EXPECT_EQ(gImageCall.proc, static_cast<InlineImageDataProc>(proc));
  EXPECT_EQ(gImageCall.data, &marker);

  // With the image model's reader installed, it reads the stream: past the data it finds no
  // image and raises its read error, not "not yet".
  InlineImageInstall();
  const ASErrorCode code = RaisedBy(
      [&] { PDReadInlineImage(s, 0, doc, resources, &start, &length, &dict, nullptr, nullptr); });
  PDSetInlineImageReader(installed);
  EXPECT_NE(code, 0u);
  EXPECT_NE(code, 0x40000001u);
  EXPECT_EQ(RaisedBy([&] { CosDocClose(doc); }), 0u);
}

}  // namespace
