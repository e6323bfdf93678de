// The file writer: object bytes, single tokens, trailers and the startxref lines.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "cos/cos_document.h"
#include "cos/cos_private.h"
#include "cos/cos_write.h"
#include "cos/tests/cos_mem_out.h"
#include "cos/tests/cos_test_env.h"
#include "support/streams/as_stm_formatter.h"
#include "support/streams/as_stm_mem.h"

namespace {

// Collects written bytes in memory. Text drains the recorder first, so it can be called as soon as
// a writer function returns.
struct Out {
  Out() : rec(new MemOStm), stm(rec) {}
  std::string Text() {
    rec->Drain();
    return rec->text;
  }
  // Must stay declared before stm: members are initialised in declaration order, and stm is built
  // from this pointer.
  MemOStm* rec;
  ASIOStm stm;
};

class CosWriteTest : public CosValuesTest {
 protected:
  void SetUp() override {
    CosValuesTest::SetUp();
    doc = CosDocNew(0);
  }
  void TearDown() override {
    // RaisedBy catches an error from the close, so the base teardown still runs.
    RaisedBy([&] { CosDocClose(doc); });
    CosValuesTest::TearDown();
  }
  std::string Write(CosObj obj, ASUns16 header = 1) {
    Out out;
    // With the flag at 0 no line feed is written ahead of the object, so the expected texts start
    // with the object itself.
    ASUns16 flag = 0;
    CosObjWrite(obj, out.stm, nullptr, header, &flag);
    return out.Text();
  }
  CosDoc doc = nullptr;
};

TEST_F(CosWriteTest, IndirectObjectsAreCompleteDefinitions) {
  CosObj parent{}, seven{};
  // Uses up object numbers until 11 is reached, so that the page gets 12. Numbers 3 and 7 are kept
  // for the literal texts below.
  for (;;) {
    CosObj obj = CosNewInteger(doc, 1, 42);
    if (CosObjGetID(obj) == 3) parent = obj;
    if (CosObjGetID(obj) == 7) seven = obj;
    if (CosObjGetID(obj) >= 11) break;
  }
  CosObj page = CosNewDict(doc, 1);
  ASSERT_EQ(CosObjGetID(page), 12u);
  CosDictPut(page, ASAtomFromString("Type"), CosNewName(doc, 0, ASAtomFromString("Page")));
  CosDictPut(page, ASAtomFromString("Parent"), parent);
  // Type was put first but Parent is written first. Parent is an indirect object, so a reference
  // stands in place of its value 42.
  EXPECT_EQ(Write(page), "12 0 obj<</Parent 3 0 R/Type/Page>>\nendobj\n");
  EXPECT_EQ(Write(page, 0), "<</Parent 3 0 R/Type/Page>>");
  EXPECT_EQ(Write(seven), "7 0 obj 42\nendobj\n");
}

TEST_F(CosWriteTest, IndirectIntegerAndNullDictionary) {
  CosObj obj = CosNewInteger(doc, 1, 42);
  const std::string n = std::to_string(CosObjGetID(obj));
  EXPECT_EQ(Write(obj), n + " 0 obj 42\nendobj\n");
  CosObj dict = CosNewDict(doc, 0);
  CosDictPut(dict, ASAtomFromString("A"), CosNewNull());
  // A null entry means the same as no entry and is left out. In an array the null must be written,
  // since it holds a position.
  EXPECT_EQ(Write(dict), "<<>>");
  CosObj array = CosNewArray(doc, 0, 4);
  CosArrayInsert(array, 0, CosNewName(doc, 0, ASAtomFromString("XYZ")));
  CosArrayInsert(array, 1, CosNewInteger(doc, 0, 0));
  CosArrayInsert(array, 2, CosNewInteger(doc, 0, 792));
  CosArrayInsert(array, 3, CosNewNull());
  EXPECT_EQ(Write(array), "[/XYZ 0 792 null]");
}

TEST_F(CosWriteTest, RealsUseSixSignificantDigits) {
  // 1234567 is rounded at the sixth digit to 1234570.0, and 999999.7 carries over to 1000000.0.
  // Whole numbers keep a decimal point, and small ones are written without an exponent.
  const struct {
    float value;
    const char* text;
  } cases[] = {{0, "0.0"},           {1, "1.0"},         {100, "100.0"},
               {1234.5678f, "1234.57"}, {1234567, "1234570.0"}, {0.0000001f, "0.0000001"},
               {999999.7f, "1000000.0"}, {-0.25f, "-0.25"}};
  for (const auto& c : cases) EXPECT_EQ(Write(CosNewFloat(doc, 0, c.value)), c.text) << c.text;
  EXPECT_EQ(RaisedBy([&] { Write(CosNewFloat(doc, 0, std::nanf(""))); }), 0x4000000Cu);
}

TEST_F(CosWriteTest, NamesAreEscaped) {
  const struct {
    const char* name;
    // The number sign starts an escape, so it has to be escaped itself, as #23. Delimiters, the
    // space and the byte E9 are written as hex in the same way.
    const char* text;
  } cases[] = {{"A B", "/A#20B"}, {"A#B", "/A#23B"}, {"caf\xE9", "/caf#E9"}, {"", "/"},
               {"a(b)/c%", "/a#28b#29#2Fc#25"}};
  for (const auto& c : cases) EXPECT_EQ(Write(CosNewNameFromString(doc, 0, c.name)), c.text);
}

TEST_F(CosWriteTest, StringsAsLiteralOrHex) {
  // The C literal holds four bytes: a, a closing parenthesis, a backslash and c. In hex they are
  // 61 29 5C 63.
  CosObj s = CosNewString(doc, 0, "a)\\c", 4);
  EXPECT_EQ(Write(s), "(a\\)\\\\c)");
  CosStringSetHexFlag(s, 1);
  EXPECT_EQ(Write(s), "<61295C63>");
  const std::string plain(300, 'x');
  const std::string text = Write(CosNewString(doc, 0, plain.data(), 300));
  // A long literal is broken after 255 characters by a backslash and a line feed, which a reader
  // skips. 300 characters give 255 and 45.
  EXPECT_EQ(text, "(" + std::string(255, 'x') + "\\\n" + std::string(45, 'x') + ")");
}

TEST_F(CosWriteTest, DeepNestingStopsTheWriter) {
  CosObj outer = CosNewArray(doc, 0, 1);
  CosObj inner = outer;
  // Each new array goes into the one before, so outer ends up with 1100 levels below it. Writing
  // it must raise instead of recursing through them all.
  for (int i = 0; i < 1100; ++i) {
    CosObj next = CosNewArray(doc, 0, 1);
    CosArrayInsert(inner, 0, next);
    inner = next;
  }
  EXPECT_EQ(RaisedBy([&] { Write(outer); }), 0x4001000Au);
}

TEST_F(CosWriteTest, OffsetReportStartsBeforeTheSeparatorLineFeed) {
  struct Collect : ObjOffsetFunction {
    void operator()(CosObj, ASInt64 s, ASInt64 n) override {
      start = s;
      length = n;
    }
    ASInt64 start = -1, length = -1;
  } collect;
  CosObj obj = CosNewInteger(doc, 1, 5);
  CosObjSetWriteReport(obj, 1);
  Out out;
  // The x takes offset 0, so the report starts at 1. With the flag at 1 a line feed comes first,
  // and both the start and the length include it.
  ASIOStmPutString(out.stm, "x");
  ASUns16 flag = 1;
  CosObjWrite(obj, out.stm, &collect, 1, &flag);
  const std::string text = out.Text();
  EXPECT_EQ(collect.start, 1);
  EXPECT_EQ(collect.length, static_cast<ASInt64>(text.size()) - 1);
  EXPECT_EQ(text[1], '\n');
}

TEST_F(CosWriteTest, ThirtyTwoBitOffsetProceduresGetOnlyOffsetsTheyHold) {
  static ASInt32 seen = -1;
  ObjOffsetFnFromProc adapter(
      nullptr, [](CosObj, ASInt32 start, ASInt32, void*) { seen = start; }, nullptr);
  adapter(CosNewNull(), 100, 5);
  EXPECT_EQ(seen, 100);
  // 0x80000000 is one more than a signed 32-bit offset can hold. The adapter raises instead of
  // passing on a negative number.
  EXPECT_EQ(RaisedBy([&] { adapter(CosNewNull(), 0x80000000LL, 5); }), 0x400A0019u);
}

TEST_F(CosWriteTest, Trailers) {
  CosObj root = CosNewDict(doc, 1);
  CosObj info = CosNewDict(doc, 1);
  CosDocSetRoot(doc, root);
  CosDocSetInfoDict(doc, info);
  const ASUns8 a[2] = {0xAB, 0x01}, b[2] = {0xCD, 0x02};
  CosDocSetID(doc, a, b, 2, 2);
  const std::string r = std::to_string(CosObjGetID(root)) + " 0 R";
  const std::string i = std::to_string(CosObjGetID(info)) + " 0 R";
  const std::string size = std::to_string(doc->indirectCount);
  Out full;
  CosWriteTrailer(full.stm, doc, 1, 0, 0);
  std::string idText;
  {
    // The trailer lists id2 before id1, so the expected text is built in that order.
    Out hex;
    CosWriteHexBytes(hex.stm, doc->id2.data(), 2);
    CosWriteHexBytes(hex.stm, doc->id1.data(), 2);
    idText = hex.Text();
  }
  EXPECT_EQ(full.Text(), "trailer\n<</Size " + size + "/Root " + r + "/Info " + i + "/ID[" +
                             idText + "]>>\n");
  Out update;
  CosWriteTrailer(update.stm, doc, 1, kCosTrailerPrev, 116);
  // The compared tail, from the bracket to the line feed, is 14 characters long.
  EXPECT_EQ(update.Text().substr(update.Text().size() - 14), "]/Prev 116 >>\n");
  Out blank;
  CosWriteTrailer(blank.stm, doc, 1, kCosTrailerPrevBlank, 0);
  // The blank form writes spaces where the offset would stand.
  EXPECT_NE(blank.Text().find("]/Prev           >>\n"), std::string::npos);
  Out encryptOnly;
  CosWriteTrailer(encryptOnly.stm, doc, 1, kCosTrailerEncryptOnly, 0);
  EXPECT_EQ(encryptOnly.Text(), "trailer\n<</Size " + size + ">>\n");
  Out start;
  CosWriteStartXref(start.stm, 116);
  EXPECT_EQ(start.Text(), "startxref\n116\n%%EOF\n");
}

TEST_F(CosWriteTest, PostScriptFormKeepsTheValues) {
  CosObj dict = CosNewDict(doc, 0);
  CosObj array = CosNewArray(doc, 0, 3);
  CosArrayInsert(array, 0, CosNewInteger(doc, 0, 1));
  CosArrayInsert(array, 1, CosNewFloat(doc, 0, 2.5f));
  CosArrayInsert(array, 2, CosNewString(doc, 0, "a(b", 3));
  CosDictPut(dict, ASAtomFromString("K"), array);
  CosDictPut(dict, ASAtomFromString("N"), CosNewNameFromString(doc, 0, "A B"));
  char out[256] = {};
  // The sink gets one byte less than the zeroed array, so a zero is left at the end and the result
  // can be read as a C string.
  ASStm sink = ASStmOpenOnMemory(out, sizeof out - 1, 0);
  CosObjWritePS(dict, sink, 1, 0);
  ASStmClose(sink);
  const std::string text(out);
  EXPECT_NE(text.find("[1 \n2.5 \n(a\\(b)]"), std::string::npos) << text;
  // A name with a space cannot be written after a slash in PostScript, so it is written as a
  // string that cvn turns into a name and cvlit makes literal.
  EXPECT_NE(text.find("(A B) cvn cvlit "), std::string::npos) << text;
  EXPECT_EQ(text.substr(0, 2), "<<");
  EXPECT_EQ(text.substr(text.size() - 3), ">> ");
}

}  // namespace
