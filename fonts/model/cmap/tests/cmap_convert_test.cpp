// Conversion through maps, runs by font number, the Roman encoding and code-page choice.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fonts/model/cmap/cmap_private.h"
#include "platform/win32/win32_codepage.h"
#include "support/core/tests/thread_env.h"
#include "support/text/as_text.h"

namespace {

// Checks conversion of byte strings through one map or a pair, splitting of text into runs by font
// number, the Roman encoding in both directions, and the choice of code pages for characters.
// Parse builds a map from a short CMap text and adds it to maps_, which TearDown releases, so a
// map made another way must be pushed there too. The code-page tests compare bit masks, the last
// of them against the codecs of an installed Python 3.
class CMapConvertTest : public SupportThreadTest {
 protected:
  void TearDown() override {
    for (CMapRec* cmap : maps_) cmap->procs->Release(cmap);
    SupportThreadTest::TearDown();
  }
  CMapRec* Parse(const std::string& text) {
    CMapRec* cmap = nullptr;
    EXPECT_EQ(RaisedBy([&] {
                ASIOStm stream = ASIOMemRdStmNew(text.data(), static_cast<int32_t>(text.size()));
                cmap = CMapParse(stream, nullptr, 0);
              }),
              0u);
    cmap->useCount = 1;
    cmap->flags = kCMapUncached;
    maps_.push_back(cmap);
    return cmap;
  }
  std::vector<CMapRec*> maps_;
};

TEST_F(CMapConvertTest, ConvertWritesWholeValuesOnly) {
  // 4660 is 0x1234, so code 0x41 writes 0x12 and then 0x34, high byte first.
  CMapRec* cmap = Parse("1 begincidchar <41> 4660 endcidchar 1 beginbfchar <42> <0041> endbfchar");
  const ASUns8 src[] = {0x41, 0x43, 0x42};
  ASUns8 dst[8] = {};
  ASInt32 status = -1;
  EXPECT_EQ(CMapConvert(cmap, src, 1, dst, sizeof dst, &status), 2);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(dst[0], 0x12);
  EXPECT_EQ(dst[1], 0x34);
  std::memset(dst, 0xEE, sizeof dst);
  // Two bytes are needed and one is free: the size comes back negated and dst is left untouched,
  // with no half value written.
  EXPECT_EQ(CMapConvert(cmap, src, 1, dst, 1, &status), -2);
  EXPECT_EQ(dst[0], 0xEE);
  // The unmapped 0x43 adds nothing.
  EXPECT_EQ(CMapConvert(cmap, src, 3, dst, sizeof dst, &status), 4);
  EXPECT_EQ(std::vector<ASUns8>(dst, dst + 4), (std::vector<ASUns8>{0x12, 0x34, 0x00, 0x41}));

  CMapPair pair{cmap, Parse("1 begincidchar <0041> 7 endcidchar")};
  // The first map turns 0x42 into 0x0041, whose two bytes are then one code to the second map,
  // giving 7.
  EXPECT_EQ(CMapPairConvert(&pair, src + 2, 1, dst, sizeof dst, &status), 2);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(dst[1], 7);
  // An intermediate result longer than the local buffer.
  std::vector<ASUns8> many(300, 0x42);
  std::vector<ASUns8> out(700);
  EXPECT_EQ(CMapPairConvert(&pair, many.data(), 300, out.data(), 700, &status), 600);
  EXPECT_EQ(out[599], 7);
}

TEST_F(CMapConvertTest, IdentityStopsAtALoneLastByte) {
  CMapRec* identity = IdentityCMapNew(nullptr);
  identity->useCount = 1;
  identity->flags = kCMapUncached;
  maps_.push_back(identity);
  const ASUns8 src[] = {0x01, 0x02, 0x03};
  ASUns8 dst[4] = {};
  ASInt32 status = -1;
  EXPECT_EQ(CMapConvert(identity, src, 3, dst, sizeof dst, &status), 2);
}

TEST_F(CMapConvertTest, RunsEndWhereTheFontNumberChanges) {
  CMapRec* cmap = Parse("1 begincodespacerange <00> <FF> endcodespacerange "
                        "1 begincidrange <41> <42> 10 endcidrange 1 usefont "
                        "1 begincidchar <43> 20 endcidchar");
  const ASUns8 text[] = {0x41, 0x42, 0x43, 0x41};
  // Each code carries an eight-byte record that must travel with it, so byte 8 of the output is
  // the first byte of the second record.
  ASUns8 records[4 * 8];
  for (int i = 0; i < 32; ++i) records[i] = static_cast<ASUns8>(i);
  const ASUns8* cursor = text;
  const ASUns8* recordCursor = records;
  ASInt16 remaining = 4, font = 0, outSize = 64, outCount = 0;
  ASUns8 out[64] = {};
  ASUns8 outRecords[64 * 8] = {};
  // The run stops before 0x43, which was mapped after usefont 1. The cursor and remaining are left
  // there so that the next call can go on.
  EXPECT_EQ(CMapConvertRuns(cmap, &cursor, &recordCursor, &remaining, &font, out, outRecords,
                            &outSize, &outCount, 100, 0),
            1);
  EXPECT_EQ(font, 0);
  EXPECT_EQ(outSize, 4);
  EXPECT_EQ(outCount, 2);
  EXPECT_EQ(remaining, 2);
  EXPECT_EQ(cursor, text + 2);
  EXPECT_EQ(std::vector<ASUns8>(out, out + 4), (std::vector<ASUns8>{0, 10, 0, 11}));
  EXPECT_EQ(outRecords[8], 8);
  // outSize is the room on the way in and the bytes written on the way out, so it must be set
  // again before the next call.
  outSize = 64;
  EXPECT_EQ(CMapConvertRuns(cmap, &cursor, &recordCursor, &remaining, &font, out, outRecords,
                            &outSize, &outCount, 100, 0),
            1);
  EXPECT_EQ(font, 1);
  EXPECT_EQ(outCount, 1);
  EXPECT_EQ(out[1], 20);
}

TEST_F(CMapConvertTest, RomanEncoding) {
  const ASUns8 fi = 0x93;
  ASUns8 units[4] = {};
  EXPECT_EQ(RomanBytesToUCS2(&fi, 1, units, sizeof units), 4);
  EXPECT_EQ(std::vector<ASUns8>(units, units + 4), (std::vector<ASUns8>{0, 0x66, 0, 0x69}));
  // The single byte 0x93 opens into f and i, two units of two bytes, so a buffer of 2 gives -4.
  EXPECT_EQ(RomanBytesToUCS2(&fi, 1, units, 2), -4);
  // A character with no Roman code turns into 0x95 and sets lost, while 0x202B vanishes without
  // counting as a loss.
  const struct {
    ASUns16 ch;
    std::vector<ASUns8> bytes;
    ASBool lost;
  } cases[] = {{0x2022, {0x80}, 0}, {0x0142, {0x9B}, 0}, {0x4E00, {0x95}, 1},
               {0x202B, {}, 0},     {0x0090, {0x80}, 0}, {0xFB02, {0x94}, 0}};
  for (const auto& c : cases) {
    const ASUns8 src[2] = {static_cast<ASUns8>(c.ch >> 8), static_cast<ASUns8>(c.ch)};
    ASUns8 dst[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    ASBool lost = 7;
    const ASInt32 n = UCS2ToRomanBytes(2, src, dst, sizeof dst, &lost);
    EXPECT_EQ(std::vector<ASUns8>(dst, dst + n), c.bytes) << std::hex << c.ch;
    EXPECT_EQ(dst[n], 0) << std::hex << c.ch;
    EXPECT_EQ(lost, c.lost) << std::hex << c.ch;
  }
  const ASUns8 two[] = {0, 'a', 0, 'b'};
  ASUns8 one[1];
  EXPECT_EQ(UCS2ToRomanBytes(4, two, one, 1, nullptr), -1);
}

TEST_F(CMapConvertTest, CodePageChoice) {
  EXPECT_EQ(InstalledCodePages(), 0x3FFFu);
  EXPECT_EQ(CodePageChoose(0x0800), 1257);
  // Bits 0x0040 and 0x0010 are pages 1252 and 1250, and 1252 wins; it is also the answer for an
  // empty mask.
  EXPECT_EQ(CodePageChoose(0x0050), 1252);
  EXPECT_EQ(CodePageChoose(0), 1252);
  EXPECT_EQ(CodePageChoose(0x2800), 874);
  EXPECT_EQ(ASChooseCodePage(0x2800), 874);  // the text layer's choice agrees
  EXPECT_EQ(CodePageChoose(0x000C), 949);
  // With 950 as the system code page, it wins over 949 when both are in the mask. The setting is
  // put back to 0 so that later checks do not see it.
  Win32SetACP(950);
  EXPECT_EQ(CodePageChoose(0x004C), 950);
  Win32SetACP(0);

  const ASUns16 text[] = {'A', 0x0416, 0x05D0};
  ASUns32 mask = 0;
  EXPECT_EQ(CommonCodePageRun(text, 2, &mask, 0), 2);
  EXPECT_EQ(mask, 0x002Fu);
  // The masks are 0xFFFF, 0x002F and 0x0200. The first two share 0x002F, but the third would leave
  // nothing, so mask keeps the last value that was not empty.
  EXPECT_EQ(CommonCodePageRun(text, 3, &mask, 0), 1);
  EXPECT_EQ(mask, 0x002Fu);
  const ASUns16 kana[] = {'A', 0x3042, 0x4E00};
  EXPECT_EQ(CommonCodePageRun(kana, 3, &mask, 1), 3);
  EXPECT_EQ(mask, 0x000Fu);

  // Bits follow the page list in the Python script below: 0x1D52 for 0x00E9 is 1258, 1257, 1256,
  // 1254, 1252, 1250 and 936.
  const struct {
    ASUns32 ch;
    ASUns32 mask;
  } chars[] = {{'A', 0xFFFF},    {0x03B1, 0x008F}, {0x0416, 0x002F}, {0x3042, 0x000F},
               {0x4E00, 0x000F}, {0xAC00, 0x0004}, {0x0E01, 0x2000}, {0x1EA0, 0},
               {0x00E9, 0x1D52}, {0x20AC, 0x3FFC}, {0x202C, 0xFFFF}, {0x05D0, 0x0200},
               {0x0627, 0x0400}, {0x1F600, 0}};
  for (const auto& c : chars) {
    mask = 12345;
    EXPECT_EQ(CodePagesForChar(c.ch, &mask), 1);
    EXPECT_EQ(mask, c.mask) << std::hex << c.ch;
  }
}

TEST_F(CMapConvertTest, CharacterClassesMatchPythonCodecs) {
  const std::string script =
      testing::TempDir() + "cmap_classes_" + std::to_string(getpid()) + ".py";
  std::ofstream(script)
      << "pages=[('cp932',1),('cp936',2),('cp949',4),('cp950',8),('cp1250',16),('cp1251',32),"
         "('cp1252',64),('cp1253',128),('cp1254',256),('cp1255',512),('cp1256',1024),"
         "('cp1257',2048),('cp1258',4096),('cp874',8192)]\n"
         "out=[]\n"
         "for c in range(0x80,0x10000):\n"
         "  if 0x500<=c<=0x6FF or 0x202A<=c<=0x202E or c==0xFFFD or 0xD800<=c<=0xDFFF: continue\n"
         "  m=0\n"
         "  for n,b in pages:\n"
         "    try:\n      chr(c).encode(n); m|=b\n"
         "    except UnicodeEncodeError: pass\n"
         "  out.append('%x %x'%(c,m))\n"
         "print('\\n'.join(out))\n";
  FILE* pipe = popen(("python3 " + script).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string text;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  pclose(pipe);
  std::remove(script.c_str());
  std::istringstream lines(text);
  std::string a, b;
  ASInt32 checked = 0, wrong = 0;
  while (lines >> a >> b) {
    ASUns32 mask = 0;
    CodePagesForChar(static_cast<ASUns32>(std::stoul(a, nullptr, 16)), &mask);
    // Every mismatch is counted, but no more than the first nine are printed.
    if (mask != std::stoul(b, nullptr, 16) && ++wrong < 10) ADD_FAILURE() << a << " " << b;
    ++checked;
  }
  // The script prints 62,842 lines: 65,408 characters from 0x80 on, less the 2,566 it skips. If
  // python3 is missing there are no lines and checked stays 0, so the test fails and does not pass
  // on nothing.
  EXPECT_GT(checked, 60000);
  EXPECT_EQ(wrong, 0);
}

}  // namespace
