// The cabinet text form: exact writing, the reader's lexer, refusals, and random round trips.
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "support/cabinets/as_cabinet.h"
#include "support/cabinets/tests/cab_text_io.h"
#include "support/core/as_memory.h"
#include "support/core/tests/thread_env.h"
#include "support/streams/as_stm_mem.h"

namespace {

std::string Write(ASCab cab) { return CabTextWrite(cab); }
ASCab Read(const std::string& text) { return CabTextRead(text); }

// The cabinet takes over the block given to ASCab_PutString and frees it with ASFree, so the copy
// has to come from the support allocator and not from new or malloc.
char* Dup(const std::string& s) {
  auto* copy = static_cast<char*>(ASMallocOrRaise(s.size() + 1));
  std::memcpy(copy, s.c_str(), s.size() + 1);
  return copy;
}

// No members are shared: each test makes and destroys its own cabinets, because many of them need
// two, the one written and the one read back.
class CabTextTest : public SupportThreadTest {};

TEST_F(CabTextTest, EmptyCabinet) {
  ASCab cab = ASCab_New();
  EXPECT_EQ(Write(cab), "<<>>");
  ASCab_Destroy(cab);
  ASCab back = Read("<<>>");
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(ASCabNumEntries(back), 0);
  ASCab_Destroy(back);
}

TEST_F(CabTextTest, ExactForms) {
  ASCab cab = ASCab_New();
  ASCab_PutString(cab, "Name", Dup("abc"));
  ASCab_PutInt(cab, "Count", 3);
  // Entries come out in key order, not in the order they were put, and each one ends with a
  // newline.
  EXPECT_EQ(Write(cab), "<</Count [/i 3]\n/Name [/s (abc)]\n>>");
  ASCab_MakeEmpty(cab);
  ASCab_PutBool(cab, "Sub:x", true);
  // A nested cabinet opens on the line of its key, and its entries are indented by a tab.
  EXPECT_EQ(Write(cab), "<</Sub [/c <<\t/x [/b true]\n>>]\n>>");
  ASCab_MakeEmpty(cab);
  ASCab_PutString(cab, "s", Dup("a(b)c\\\n\r"));
  ASCab_PutAtom(cab, "a", ASAtomFromString("A B#"));
  ASCab_PutDouble(cab, "d", 2.5);
  ASCab_PutUns(cab, "u", 4000000000u);
  ASCab_PutNull(cab, "n");
  // In a name the blank and the number sign become #20 and #23, their hex codes. In a string the
  // parentheses, backslash, newline and return get a backslash. Doubles are written with six
  // decimals.
  EXPECT_EQ(Write(cab),
            "<</a [/a /A#20B#23]\n/d [/d 2.500000]\n/n [/n null]\n"
            "/s [/s (a\\(b\\)c\\\\\\n\\r)]\n/u [/u 4000000000]\n>>");
  ASCab_Destroy(cab);
}

TEST_F(CabTextTest, PointersAndWideIntegersAreLeftOut) {
  static int data;
  ASCab cab = ASCab_New();
  ASCab_PutPointer(cab, "p", "T", &data, nullptr);
  ASCab_PutInt64(cab, "w", 1);
  ASCab_PutInt(cab, "i", 7);
  // The pointer and the 64-bit integer are skipped without an error, so writing a cabinet that
  // holds them loses those entries.
  EXPECT_EQ(Write(cab), "<</i [/i 7]\n>>");
  ASCab_Destroy(cab);
}

TEST_F(CabTextTest, TextIsWrittenAsUtf8) {
  const ASUns16 units[] = {'a', 0xE9, 0xD83D, 0xDE00, 0xD800, 'b'};  // one unpaired surrogate
  ASCab cab = ASCab_New();
  ASCab_PutText(cab, "t", ASTextFromSizedUnicode(units, sizeof units, kUTF16HostEndian));
  // The length is given in bytes: six units make 12.
  const std::string text = Write(cab);
  // 0xE9 becomes C3 A9, and the pair D83D DE00 is U+1F600, which becomes F0 9F 98 80. The lone
  // D800 is dropped. The literal is split before "b" because b is a hex digit and would be read as
  // part of the \x80 escape.
  EXPECT_EQ(text,
            "<</t [/t (a\xC3\xA9\xF0\x9F\x98\x80"
            "b)]\n>>");
  ASCab back = Read(text);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(Write(back), text);
  ASCab_Destroy(back);
  ASCab_Destroy(cab);
}

TEST_F(CabTextTest, KindsOfNumbers) {
  // One more than the signed 32-bit maximum is refused, not wrapped.
  EXPECT_EQ(Read("<< /a [/i 2147483648] >>"), nullptr);
  // A double needs its decimal point, so a plain 5 does not pass under /d.
  EXPECT_EQ(Read("<< /a [/d 5] >>"), nullptr);
  ASCab cab = Read("<< /a [/u 4294967295.9] /b [/i -2147483648] /c [/d -1.5] /e [/u 12] >>");
  ASSERT_NE(cab, nullptr);
  // The fraction is cut off, not rounded; rounding 4294967295.9 up would leave the 32-bit range.
  EXPECT_EQ(ASCab_GetUns(cab, "a", 0), 4294967295u);
  EXPECT_EQ(ASCab_GetInt(cab, "b", 0), -2147483647 - 1);
  EXPECT_EQ(ASCab_GetDouble(cab, "c", 0), -1.5);
  EXPECT_EQ(ASCab_GetUns(cab, "e", 0), 12u);
  ASCab_Destroy(cab);
}

TEST_F(CabTextTest, LexerForms) {
  // A comment ends at a newline or at a lone return.
  ASCab cab = Read(
      "<< /a [/b true] % note\n/b [/n null] %another\r"
      "/h [/s <41 42\n4>] /o [/s (\\101\\7x\\\nz\r\n(n)\\q)] /r [/r ()] /t [/t (\xC3\xA9)]"
      "/m [/a /x#41#4#zz]>>");
  ASSERT_NE(cab, nullptr);
  EXPECT_EQ(ASCabNumEntries(cab), 7);
  EXPECT_TRUE(ASCab_GetBool(cab, "a", false));
  EXPECT_EQ(ASCab_GetType(cab, "b"), kASValueNull);
  EXPECT_STREQ(ASCab_GetString(cab, "h"), "AB");  // odd last digit dropped
  // \101 is octal for A, and \7 ends at the x, which is no octal digit. A backslash before a line
  // end joins the lines, CR LF becomes one newline, balanced parentheses need no escape, and \q is
  // just q.
  EXPECT_STREQ(ASCab_GetString(cab, "o"), "A\007xz\n(n)q");
  ASInt32 size = -1;
  // An empty binary is a value with size 0 and a non-null pointer, distinct from a missing key.
  EXPECT_NE(ASCab_GetBinary(cab, "r", &size), nullptr);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(ASTextGetUnicode(ASCab_GetText(cab, "t"))[0], 0xE9);
  // #41 is decoded to A, but #4# lacks a second hex digit and stays as it is.
  EXPECT_STREQ(ASAtomGetString(ASCab_GetAtom(cab, "m", ASAtomNull)), "xA#4#zz");
  ASCab_Destroy(cab);
}

TEST_F(CabTextTest, MalformedInputGivesNull) {
  const char* bad[] = {
      "",
      "<</a [/i 1]",            // no end
      "<< /a [/q 1] >>",        // unknown code
      "<< a [/i 1] >>",         // key without "/"
      "<< /bad-key [/i 1] >>",  // key syntax
      "<< /a [/i 1 >>",         // no "]"
      "<< /a [/s (open >>",     // string to the end
      "<< /a [/s <4G>] >>",     // bad hex digit
      "<< /a [/a /x#00] >>",    // name with a NUL byte
      "<< /a [/b yes] >>",
      "<< /a [/ii 1] >>",
  };
  for (const char* text : bad) EXPECT_EQ(Read(text), nullptr) << text;
  // A name of 511 characters is too long for the reader.
  const std::string longName = "<< /a [/a /" + std::string(511, 'n') + "] >>";
  EXPECT_EQ(Read(longName), nullptr);
  // 400 nines exceed the largest double, about 1.8e308, and the overflow is refused rather than
  // read as infinity.
  EXPECT_EQ(Read("<< /a [/d " + std::string(400, '9') + ".0] >>"), nullptr);
  std::string deep;
  // 2000 levels, none of them closed: the reader has to give up with null and not run out of
  // stack.
  for (int i = 0; i < 2000; ++i) deep += "<< /a [/c ";
  EXPECT_EQ(Read(deep), nullptr);
}

TEST_F(CabTextTest, KeyWithBlankDoesNotReadBack) {
  ASCab cab = ASCab_New();
  ASCab_PutInt(cab, "my key", 1);
  const std::string text = Write(cab);
  EXPECT_EQ(text, "<</my key [/i 1]\n>>");
  // The putter accepts a blank inside a key and the writer copies it as it is, but the reader ends
  // the key at the blank, so such a cabinet cannot make the round trip.
  EXPECT_EQ(Read(text), nullptr);
  ASCab_Destroy(cab);
}

TEST_F(CabTextTest, NonFiniteDoubleIsRefused) {
  ASCab cab = ASCab_New();
  for (double bad : {std::numeric_limits<double>::infinity(), std::nan("")}) {
    // Storing the value works; the refusal comes only when the text is written.
    ASCab_PutDouble(cab, "x", bad);
    EXPECT_EQ(RaisedBy([&] { Write(cab); }), kASErrGeneral);
  }
  ASCab_Destroy(cab);
}

TEST_F(CabTextTest, WriteFailureRaises) {
  ASCab cab = ASCab_New();
  ASCab_PutInt(cab, "i", 1);
  // The text needs 14 bytes and the block holds 4, so the stream fails partway through.
  char block[4];
  ASStm stm = ASStmOpenOnMemory(block, sizeof block, 0);
  EXPECT_EQ(RaisedBy([&] { ASCab_WriteText(cab, stm); }), 0x400A0008u);
  ASStmClose(stm);
  ASCab_Destroy(cab);
}

// Fills a cabinet with random values of every writable type, nested up to depth 3.
void Fill(ASCab cab, std::mt19937& rng, int depth) {
  const int count = static_cast<int>(rng() % 8);
  for (int i = 0; i < count; ++i) {
    // Only 50 different keys, so repeats occur and a put then replaces an earlier value, often one
    // of another type.
    const std::string key = "k" + std::to_string(rng() % 50);
    // About one value in three is 600 to 1199 bytes long, the others at most 19, so both short and
    // long tokens are covered.
    std::string bytes(rng() % 3 == 0 ? 600 + rng() % 600 : rng() % 20, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    // At depth 3 the choice is among 0 to 8, which leaves out case 9 and ends the recursion.
    switch (rng() % (depth < 3 ? 10 : 9)) {
      case 0:
        ASCab_PutBool(cab, key.c_str(), rng() & 1);
        break;
      case 1:
        ASCab_PutInt(cab, key.c_str(), static_cast<ASInt32>(rng()));
        break;
      case 2:
        ASCab_PutAtom(cab, key.c_str(), ASAtomFromString(("at om#/" + key).c_str()));
        break;
      case 3: {
        // A random number divided by 7 rarely fits six decimals, so the value read back may differ
        // slightly; the comparison in the round trip allows for that.
        const double choices[] = {1e300, -0.5, 123456.789, static_cast<double>(rng()) / 7.0};
        ASCab_PutDouble(cab, key.c_str(), choices[rng() % 4]);
        break;
      }
      case 4: {
        // ASCab_PutString measures with strlen, so a NUL inside would cut the string short.
        for (char& c : bytes) c = c ? c : 'z';
        ASCab_PutString(cab, key.c_str(), Dup(bytes));
        break;
      }
      case 5: {
        std::string ascii(bytes.size(), 'a');
        for (std::size_t j = 0; j < ascii.size(); ++j)
          ascii[j] = static_cast<char>(' ' + rng() % 95);
        ASCab_PutText(cab, key.c_str(), ASTextFromScriptText(ascii.c_str(), 0));
        break;
      }
      case 6: {
        // The extra byte keeps the request above zero for an empty binary; a null pointer would
        // remove the key instead of storing a value.
        auto* block = static_cast<char*>(ASMallocOrRaise(bytes.size() + 1));
        std::memcpy(block, bytes.data(), bytes.size());
        ASCab_PutBinary(cab, key.c_str(), block, static_cast<ASInt32>(bytes.size()));
        break;
      }
      case 7:
        ASCab_PutNull(cab, key.c_str());
        break;
      case 8:
        ASCab_PutUns(cab, key.c_str(), static_cast<ASUns32>(rng()));
        break;
      case 9: {
        ASCab nested = ASCab_New();
        Fill(nested, rng, depth + 1);
        ASCab_PutCab(cab, key.c_str(), nested);
        break;
      }
    }
  }
}

TEST_F(CabTextTest, RandomCabinetsRoundTrip) {
  // A fixed seed makes the same cabinets on each run, so a failing round can be repeated.
  std::mt19937 rng(29);
  for (int round = 0; round < 60; ++round) {
    ASCab cab = ASCab_New();
    Fill(cab, rng, 0);
    const std::string text = Write(cab);
    ASCab back = Read(text);
    ASSERT_NE(back, nullptr) << text.substr(0, 200);
    EXPECT_TRUE(ASCab_Equal(cab, back)) << round;
    // Equality tolerates small differences between doubles; comparing the second text with the
    // first also demands that nothing drifts when it is written again.
    EXPECT_EQ(Write(back), text);
    ASCab_Destroy(back);
    ASCab_Destroy(cab);
  }
}

}  // namespace
