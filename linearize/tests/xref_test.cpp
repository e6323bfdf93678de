// Cross-reference sections of linearized files: the two tables with their trailers, and
// cross-reference streams checked by decoding them with Python's zlib and the PNG Up predictor.
#include "cos/cos_mem_streams.h"
#include "cos/cos_streams.h"
#include "linearize/lz_xref.h"
#include "linearize/tests/lz_env.h"
#include "support/streams/as_stm_record.h"

namespace {

// Fills small XRefMaker ranges by hand and compares the cross-reference data they produce with
// expected text. A maker covers object numbers from its first number up to, but not including, its
// second; entries are set by object number, and relative offsets are written with base added. One
// test captures the two table forms through Written; the other builds a stream object, reads it
// back undecoded and lets Python undo the compression and the row prediction.
class LinXRefTest : public lz_test::LinTest {
 protected:
  static std::string Written(const std::function<void(const ASIOStm&)>& write) {
    auto* memory = new CosMemOStm;
    ASIOStm out(memory);
    write(out);
    // The bytes are taken after Drain and while out, which was given the stream, still exists.
    memory->Drain();
    return std::string(memory->bytes.begin(), memory->bytes.end());
  }
};

TEST_F(LinXRefTest, TablesAndTrailers) {
  PDDoc doc = Open("onepage.pdf");
  ASSERT_NE(doc, nullptr);
  CosDoc cos = PDDocGetCosDoc(doc);
  ASSERT_EQ(RaisedBy([&] {
              XRefMaker main(cos, 0, 4);
              main.base = 100;
              // Base 100 plus 10 is written as 110, while the absolute 5000 of entry 2 is written
              // as it is. Entry 3 is not set and comes out as a free row.
              main.Entry(1) = {kXRefRelative, 10, 5};
              main.Entry(2) = {kXRefAbsolute, 5000, 7};
              main.overrideStartxref = true;
              main.startxrefValue = 1234;
              EXPECT_EQ(Written([&](const ASIOStm& out) { main.WriteMainTable(out, 2); }),
                        "xref\n0 4\n"
                        "0000000000 65535 f\r\n"
                        "0000000110 00000 n\r\n"
                        "0000005000 00000 n\r\n"
                        "0000000000 65535 f\r\n"
                        "trailer\n<</Size 4>>\nstartxref\n1234\n%%EOF\n");
              // "xref\n" and "0 4\n" take 5 + 4 bytes, so the first row starts at 9.
              EXPECT_EQ(main.firstEntryPos, 9);

              XRefMaker first(cos, 4, 7);
              first.base = 20;
              first.prev = 999;
              first.overrideStartxref = true;
              first.Entry(4) = {kXRefAbsolute, 15, 3};
              first.Entry(5) = {kXRefRelative, 0, 3};
              // Object 6 is also the last argument of WriteFirstPageTable: its row is written as
              // free, and its offset, 20 + 40 = 60, appears as XRefStm instead.
              first.Entry(6) = {kXRefRelative, 40, 3};
              const std::string text =
                  Written([&](const ASIOStm& out) { first.WriteFirstPageTable(out, 2, 6); });
              // The 9-byte header and three rows of 20 bytes put the trailer at offset 69.
              EXPECT_EQ(text.substr(0, 9 + 60),
                        "xref\n4 3\n"
                        "0000000015 00000 n\r\n"
                        "0000000020 00000 n\r\n"
                        "0000000000 65535 f\r\n");
              EXPECT_EQ(text.substr(69, 33), "trailer\n<</Size 7/Prev 999/XRefSt");
              EXPECT_NE(text.find("/XRefStm 60/Root "), std::string::npos) << text;
              EXPECT_EQ(text.substr(text.size() - 21), ">>\nstartxref\n0\n%%EOF\n");
            }),
            0u);
  // An offset past 32 bits is refused rather than written wrapped.
  EXPECT_EQ(RaisedBy([&] {
              XRefMaker big(cos, 0, 2);
              big.base = 0x100;
              // 0x100 + 0xFFFFFFF0 is 0x1000000F0; cut to 32 bits it would read 0xF0, a plausible
              // but false offset.
              big.Entry(1) = {kXRefRelative, 0xFFFFFFF0u, 1};
              Written([&](const ASIOStm& out) { big.WriteMainTable(out, 1); });
            }),
            0x4000000Cu);
}

TEST_F(LinXRefTest, StreamRowsWidthsAndRuns) {
  PDDoc doc = Open("onepage.pdf");
  ASSERT_NE(doc, nullptr);
  CosDoc cos = PDDocGetCosDoc(doc);
  struct Case {
    ASUns32 absolute;  // offset of object 5
    const char* widths;
    const char* rows;
  };
  // The largest offset sets the second width for all rows: 200 fits in one byte, while 65536 is
  // 0x010000 and needs three.
  const Case cases[] = {
      {200, "[1 1 1]", "000000 010a00 011e00 013200 01c800 020602 "},
      {65536, "[1 3 1]",
       "00000000 00 0100000a 00 0100001e 00 01000032 00 01010000 00 02000006 02 "},
  };
  for (const Case& c : cases) {
    std::string raw, dict;
    ASSERT_EQ(RaisedBy([&] {
                XRefMaker maker(cos, 0, 8);
                maker.base = 10;
                maker.Entry(0) = {kXRefFree, 0, 0};
                maker.Entry(1) = {kXRefRelative, 0, 4};
                maker.Entry(2) = {kXRefRelative, 20, 4};
                maker.Entry(3) = {kXRefRelative, 40, 4};
                maker.Entry(5) = {kXRefAbsolute, c.absolute, 9};
                maker.Entry(7) = {kXRefCompressed, 6, 2};
                const CosObj stream = CosNewEmptyStream(cos);
                maker.BuildStream(stream, 2, false);
                const CosObj d = CosStreamDict(stream);
                const auto array = [&](const char* key) {
                  std::string out = "[";
                  const CosObj a = CosDictGet(d, ASAtomFromString(key));
                  for (ASInt32 i = 0; i < CosArrayLength(a); ++i)
                    out += (i ? " " : "") + std::to_string(CosIntegerValue(CosArrayGet(a, i)));
                  return out + "]";
                };
                dict = array("W") + array("Index") +
                       std::to_string(CosIntegerValue(CosDictGet(d, ASAtomFromString("Size"))));
                // Opened raw so that the bytes stay compressed and Python's zlib, not the library
                // under test, inflates them.
                ASStm stm = CosStreamOpenStm(stream, kCosOpenRaw);
                char buffer[4096];
                for (ASUns32 n; (n = ASStmRead(buffer, 1, sizeof buffer, stm)) > 0;)
                  raw.append(buffer, n);
                ASStmClose(stm);
              }),
              0u);
    // Objects 4 and 6 are left unset and get no row, which splits the range into runs: four
    // objects from 0, one at 5 and one at 7. Size still counts the whole range, 8.
    EXPECT_EQ(dict, std::string(c.widths) + "[0 4 5 1 7 1]8");
    // Rows as hex; with a wider second field, a space before the third.
    const std::string rows = lark_testing::RunPython(
        "import sys, zlib\n"
        "data = zlib.decompress(sys.stdin.buffer.read())\n"
        "w = [int(x) for x in '" +
            std::string(c.widths) +
            "'.strip('[]').split()]\n"
            "width = sum(w)\n"
            "prev = bytes(width)\n"
            "out = []\n"
            "for i in range(0, len(data), width + 1):\n"
            "    assert data[i] == 2\n"
            "    row = bytes((a + b) & 255 for a, b in zip(data[i + 1:i + 1 + width], prev))\n"
            "    prev = row\n"
            "    h = row.hex()\n"
            "    out.append(h if w[1] == 1 else h[:2] + h[2:2 + 2 * w[1]] + ' ' + h[2 + 2 * "
            "w[1]:])\n"
            "print(' '.join(out), end=' ')\n",
        raw);
    EXPECT_EQ(rows, c.rows);
  }
}

}  // namespace
