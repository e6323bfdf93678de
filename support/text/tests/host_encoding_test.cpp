/*
 * Tests conversion between host character sets, PDFDocEncoding and big-endian UCS-2, together with
 * the character-set, script, font and string helpers around it. Most conversion cases go through
 * ToHost and FromHost, which translate between literals and big-endian units and hand back the
 * length and status of the call. Tests that change the installed fonts do so through a scoped
 * FontTable. Font answers are cached per thread, so the order of questions inside a test can
 * matter.
 */
#include <sstream>

#include "platform/win32/win32_fonts.h"
#include "support/core/as_atoms.h"
#include "support/core/as_functable.h"
#include "support/text/tests/text_fixture.h"
#include "testing/test_support.h"

namespace {

using HostEncodingTest = TextThreadTest;

std::vector<ASUns16> BEOf(const std::u16string& s) {
  std::vector<ASUns16> v;
  for (char16_t c : s) v.push_back(BE(c));
  return v;
}

// The result is the raw return value. With status 2 it is a size to allocate, not the number of
// bytes written.
struct Converted {
  std::string bytes;
  ASInt32 result;
  ASInt32 status;
};

Converted ToHost(ASInt32 charSet, const std::u16string& s, ASInt32 outSize) {
  std::vector<ASUns16> units = BEOf(s);
  const std::vector<ASUns16> before = units;
  // The 0xCC fill makes untouched bytes visible, so a terminator found in the output must have
  // been written by the call.
  std::string out(static_cast<size_t>(outSize), '\xCC');
  ASInt32 status = -1;
  // The input length is in bytes, hence the doubling. An outSize of 0 passes a null buffer and so
  // makes a measuring call.
  ASInt32 n = ASUCS2ToHostEncoding(charSet, units.data(), static_cast<ASInt32>(units.size() * 2),
                                   outSize ? out.data() : nullptr, outSize, &status);
  EXPECT_EQ(units, before) << "units not restored to big-endian";
  return {out, n, status};
}

std::u16string FromHost(ASInt32 charSet, const std::string& bytes, ASInt32* result,
                        ASInt32* status) {
  // Two units per byte leave room for the PDFDocEncoding ligature codes, which expand to two units
  // each.
  std::vector<ASUns16> out(bytes.size() * 2 + 4, 0);
  *result = ASHostEncodingToUCS2(charSet, bytes.data(), static_cast<ASInt32>(bytes.size()),
                                 out.data(), static_cast<ASInt32>(out.size() * 2), status);
  std::u16string s;
  // The result counts bytes, so it is halved; zero or a negative value leaves the string empty.
  for (ASInt32 i = 0; i < *result / 2; ++i) s.push_back(BEValue(out[i]));
  return s;
}

// Puts the default installed-font table back after a test that changed it.
struct FontTable {
  // The list replaces the whole table, so an empty list means that no fonts are installed.
  explicit FontTable(std::initializer_list<int> sets) {
    std::vector<int> v(sets);
    Win32SetInstalledFontCharSets(v.data(), static_cast<int>(v.size()));
  }
  ~FontTable() { Win32ResetInstalledFontCharSets(); }
};

TEST(HostEncodingMaps, CharSetsCodePagesAndScripts) {
  // A script of -1 marks a character set that has none, as with 162 and 186; for those the way
  // back from the script is not asked.
  const struct {
    ASInt32 charSet, codePage, script;
  } rows[] = {{0, 1252, 0},    {128, 932, 1},   {129, 949, 3},   {134, 936, 25}, {136, 950, 2},
              {161, 1253, 6},  {162, 1254, -1}, {163, 1258, 30}, {177, 1255, 5}, {178, 1256, 4},
              {186, 1257, -1}, {204, 1251, 7},  {222, 874, 21},  {238, 1250, 29}};
  for (const auto& r : rows) {
    EXPECT_EQ(ASCharSetToCodePage(r.charSet), r.codePage) << r.charSet;
    // For 128 the argument becomes 384, which must still give page 932.
    EXPECT_EQ(ASCharSetToCodePage(r.charSet | 0x100), r.codePage) << "only the low byte counts";
    EXPECT_EQ(ASCodePageToCharSet(r.codePage), r.charSet) << r.codePage;
    EXPECT_EQ(ASWinCharSetToScript(r.charSet), r.script) << r.charSet;
    if (r.script >= 0) {
      EXPECT_EQ(ASScriptToWinCharSet(r.script), r.charSet) << r.script;
    }
  }
  // 255 selects PDFDocEncoding here, which has no Windows page. One function answers 0 for it, the
  // other substitutes 1252.
  EXPECT_EQ(ASCharSetToCodePage(255), 0);
  EXPECT_EQ(ASCharSetToCodePageNoPDFDoc(255), 1252);
  EXPECT_EQ(ASCodePageToCharSet(0), 255);
  EXPECT_EQ(ASCharSetToCodePage(2), 1252);  // anything else: the system page
  EXPECT_EQ(ASScriptToWinCharSet(99), 0);
  EXPECT_EQ(ASWinCharSetToScript(255), -1);

  // 0x0804 and 0x0404 share their low byte but expect different scripts, so the language part
  // alone cannot decide. The last two rows expect the default 0.
  const struct {
    ASUns32 lcid;
    ASScript script;
  } locales[] = {{0x0411, 1}, {0x0804, 25}, {0x0404, 2},  {0x0412, 3}, {0x0401, 4}, {0x040D, 5},
                 {0x0408, 6}, {0x0419, 7},  {0x0405, 29}, {0x0409, 0}, {0x041F, 0}, {0xFFFF, 0}};
  for (const auto& l : locales) EXPECT_EQ(ASLocaleToScript(l.lcid), l.script) << std::hex << l.lcid;
  EXPECT_EQ(ASSystemScript(), 0);

  // The range runs past both ends to cover the steps from 1 to 2 and from 14 to 15.
  for (ASInt32 n = -1; n <= 16; ++n)
    EXPECT_EQ(ASSmallCodeClass(n), (n < 2 || n > 14) ? 0 : (n == 6 ? 1 : -1)) << n;
}

TEST_F(HostEncodingTest, UnicodeToHostBytes) {
  // One byte of room is enough: a result that fills the buffer exactly succeeds without a
  // terminator.
  Converted c = ToHost(0, u"\u00E9", 1);
  EXPECT_EQ(c.result, 1);
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.bytes, "\xE9");

  c = ToHost(0, u"a\u4E00b", 8);  // no code in 1252: "." and no status
  EXPECT_EQ(c.result, 3);
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.bytes.substr(0, 3), "a.b");

  // Each kanji takes two bytes and the letter one, which makes 5.
  c = ToHost(128, u"\u65E5\u672Ca", 8);
  EXPECT_EQ(c.result, 5);
  EXPECT_EQ(c.bytes.substr(0, 5),
            "\x93\xFA\x96\x7B"
            "a");

  c = ToHost(0, u"h\u00E9llo", 0);  // measuring call
  EXPECT_EQ(c.result, 5);
  EXPECT_EQ(c.status, 2);
  // The measuring call above gave the exact 5 bytes for the same text, so callers must not take
  // the result of a short buffer as the text's length.
  c = ToHost(0, u"h\u00E9llo", 3);  // too small: twice the size
  EXPECT_EQ(c.result, 10);
  EXPECT_EQ(c.status, 2);

  // Empty text still gets its terminator, written over the 0xCC fill.
  c = ToHost(0, u"", 4);
  EXPECT_EQ(c.result, 0);
  EXPECT_EQ(c.bytes[0], '\0');
}

TEST_F(HostEncodingTest, UnicodeToPDFDocEncoding) {
  Converted c = ToHost(255, u"A\u2022\uFB01", 8);
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.result, 3);
  // The explicit length 4 keeps the zero in the expected string, so the terminator after the three
  // codes is compared too.
  EXPECT_EQ(c.bytes.substr(0, 4), std::string("A\x80\x93\0", 4));

  c = ToHost(255, u"x\u4E00y", 8);  // no code, no fallback
  EXPECT_EQ(c.status, 3);
  EXPECT_EQ(c.bytes.substr(0, 3), "x\x95y");
  // Status 3 is due even though the replacement is readable, because the unit is flagged as
  // unmappable before its fallback is looked up.
  c = ToHost(255, u"\u0101\u2153", 8);  // fallbacks: a + macron (dropped), 1/3
  EXPECT_EQ(c.status, 3);
  EXPECT_EQ(c.bytes.substr(0, c.result), "a1/3");
  c = ToHost(255, u"ab\u202Ac", 8);  // embedding controls are skipped
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.bytes.substr(0, c.result), "abc");
  // Unlike the 1252 case, a short buffer gives the exact need here, since the PDFDocEncoding
  // converter goes on counting past the end.
  c = ToHost(255, u"abcdef", 4);  // too small: the size needed
  EXPECT_EQ(c.status, 2);
  EXPECT_EQ(c.result, 6);
  c = ToHost(255, u"A\u00E9\u00BD", 0);
  EXPECT_EQ(c.status, 2);
  EXPECT_EQ(c.result, 3);
}

TEST_F(HostEncodingTest, HostBytesToUnicode) {
  ASInt32 n = 0, status = -1;
  EXPECT_EQ(FromHost(0, "caf\xE9", &n, &status), u"caf\u00E9");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(FromHost(128, "\x93\xFA\x96\x7B", &n, &status), u"\u65E5\u672C");
  EXPECT_EQ(n, 4);
  // 0x93 is one byte but two units, f and i, while 0x1E reads as the degree sign.
  EXPECT_EQ(FromHost(255, "\x93\x1E", &n, &status), u"fi\u00B0");

  // Bytes that are invalid in a single-byte page give nothing, no fallback.
  EXPECT_EQ(FromHost(161, "a\xD2", &n, &status), u"");
  // The valid letter before the refused byte is dropped as well: the conversion succeeds whole or
  // gives nothing.
  EXPECT_EQ(n, 0);

  EXPECT_EQ(ASHostEncodingToUCS2(0, "abc", 3, nullptr, 0, &status), 6);  // measuring
  EXPECT_EQ(status, 2);
  ASUns16 small[1];
  // One unit would fit, but three are needed. The need comes back positive with status 2, whereas
  // ASPDFDocToUCS2 returns it negated.
  EXPECT_EQ(ASHostEncodingToUCS2(0, "abc", 3, small, 2, &status), 6);
  EXPECT_EQ(status, 2);
  // A buffer smaller than one unit only measures and is never written.
  for (ASInt32 charSet : {0, 161}) {
    std::vector<ASUns8> tiny(1, 0xAA);
    EXPECT_EQ(ASHostEncodingToUCS2(charSet, "abc", 3, reinterpret_cast<ASUns16*>(tiny.data()), 1,
                                   &status),
              6)
        << charSet;
    EXPECT_EQ(status, 2);
    EXPECT_EQ(tiny[0], 0xAA);
  }
  // Null input counts as empty text, whatever length is passed, and is not an error.
  EXPECT_EQ(ASHostEncodingToUCS2(0, nullptr, 3, small, 2, &status), 0);
  EXPECT_EQ(status, 0);
}

// Without fonts for a code page the CJK pages go through the character map
// and the others through the system page.
TEST_F(HostEncodingTest, CodePagesWithoutFonts) {
  // With fonts for character set 0 alone, pages 932 and 1253 both count as missing.
  FontTable fonts({0});
  Converted c = ToHost(128, u"\u65E5a", 8);
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.bytes.substr(0, c.result),
            "\x93\xFA"
            "a");
  // Page 1252 has no alpha, so it becomes a dot, while the accented e keeps its 1252 byte.
  c = ToHost(161, u"\u03B1\u00E9", 8);
  EXPECT_EQ(c.bytes.substr(0, c.result), ".\xE9");
  ASInt32 n = 0, status = 0;
  EXPECT_EQ(FromHost(128, "\x93\xFA", &n, &status), u"\u65E5");
  // In page 1253 this byte is a Greek iota, so reading an accented e shows that the system page
  // was used.
  EXPECT_EQ(FromHost(161, "\xE9", &n, &status), u"\u00E9");
}

TEST_F(HostEncodingTest, FontPresenceIsCachedPerThread) {
  // These questions have to come before the table is emptied, because they put the answers for
  // 1253 and 932 into the cache.
  EXPECT_TRUE(ASCodePageHasFonts(1253));
  EXPECT_TRUE(ASCodePageHasFonts(932));
  EXPECT_FALSE(ASCodePageHasFonts(1));
  FontTable none({});
  EXPECT_TRUE(ASCodePageHasFonts(1253));  // answered before, kept
  EXPECT_TRUE(ASCodePageHasFonts(932));
  EXPECT_FALSE(ASCodePageHasFonts(1250));  // first asked now
  // The table is still empty here, so being usable does not depend on installed fonts. 7 is
  // accepted although the map test has no row for it.
  for (ASInt32 cs : {0, 128, 129, 134, 136, 161, 255, 7}) EXPECT_TRUE(ASCharSetIsUsable(cs)) << cs;
}

TEST_F(HostEncodingTest, LeadBytes) {
  // The bytes sit at the edges of the ranges. In page 932 lead bytes run from 0x81 to 0x9F and
  // from 0xE0 to 0xFC, so 0xA0 and 0xFD fall just outside.
  const struct {
    ASInt32 charSet;
    ASUns8 byte;
    ASBool lead;
  } cases[] = {{128, 0x81, 1}, {0, 0x81, 0},   {128, 0xA0, 0}, {128, 0xE0, 1}, {128, 0xFD, 0},
               {129, 0x81, 1}, {134, 0xFE, 1}, {136, 0x80, 0}, {161, 0x81, 0}, {255, 0x81, 0}};
  for (int pass = 0; pass < 2; ++pass)  // the second pass answers from the cache
    for (const auto& c : cases) EXPECT_EQ(ASIsDBCSLeadByte(c.charSet, c.byte), c.lead) << c.charSet;
  ASFuncTable support = ASFuncTableGet(ASAtomFromString("LarkSupport"), kASLarkSupportVersion);
  ASSERT_NE(support, nullptr);
  // The signature is spelled out at the call and has to match the function behind the selector.
  EXPECT_EQ((ASFuncTableCall<ASBool(ASInt32, ASUns8)>(support, 79, 136, ASUns8{0xA4})), 1);
  EXPECT_EQ((ASFuncTableCall<ASInt32(ASInt32)>(support, 39, 6)), 1);
  // Index 1 is the byte 0x81, a lead byte in character set 128 but an ordinary one in page 1252.
  EXPECT_EQ(ASMBCSByteType(1, "a\x81x"), 0);  // the system page is single-byte
  // Index 3 lies beyond the terminator of a two-letter string.
  EXPECT_EQ(ASMBCSByteType(3, "ab"), -1);
}

TEST_F(HostEncodingTest, BestCharSet) {
  auto best = [](const std::u16string& s) {
    std::vector<ASUns16> units = BEOf(s);
    ASInt32 cs = ASUCS2BestCharSet(units.data(), static_cast<ASInt32>(units.size() * 2));
    // The function gets a writable buffer, so this checks that the units come back unchanged.
    EXPECT_EQ(units, BEOf(s));
    return cs;
  };
  EXPECT_EQ(best(u"plain"), 0);
  EXPECT_EQ(best(u"\u03B1\u03B2"), 161);
  EXPECT_EQ(best(u"\u05D0"), 177);
  EXPECT_EQ(best(u"\u0436"), 204);
  EXPECT_EQ(best(u"\u3042"), 128);
  EXPECT_EQ(best(u"\uD55C"), 129);
  EXPECT_EQ(best(u"\u0E01"), 222);

  const std::u16string ascii = u"abc";
  // The literal is passed in host byte order, unlike the big-endian units used by best. The
  // preferred set 161 stays because its page covers plain ASCII.
  EXPECT_EQ(ASUCS2BestCharSetFor(reinterpret_cast<const ASUns16*>(ascii.data()), 6, 161), 161);
  const std::u16string greek = u"\u03B1";
  // Page 1251 has no Greek alpha, so the preference for 204 gives way to 161.
  EXPECT_EQ(ASUCS2BestCharSetFor(reinterpret_cast<const ASUns16*>(greek.data()), 2, 204), 161);
  FontTable fonts({0});
  // Page 1250 covers the text, but without fonts for it the preference is dropped for 0.
  EXPECT_EQ(ASUCS2BestCharSetFor(reinterpret_cast<const ASUns16*>(ascii.data()), 6, 238), 0);
}

// Every page against Python's codecs, both ways.
TEST_F(HostEncodingTest, CodePagesMatchPythonCodecs) {
  // Mixes letters of many scripts; each page is tested with the part it can encode.
  const std::u16string sample =
      u"Az\u00E9\u00FC\u0160\u0436\u03B1\u05D0\u0627\u0E01\u20AC\u3042\u65E5\uD55C";
  // Prints one line per page with three fields: the page number, the kept text as big-endian
  // UTF-16 in hex, and its code-page bytes in hex.
  const std::string script = R"(
import sys
pages = [874, 932, 936, 949, 950] + list(range(1250, 1259))
text = sys.stdin.read()
for cp in pages:
    def mapped(ch):
        b = ch.encode('cp%d' % cp, 'ignore')
        # Python's 950 has the ETEN kana and Cyrillic rows that the system table lacks.
        return b and not (cp == 950 and 0xC6A1 <= int.from_bytes(b, 'big') <= 0xC8FE)
    ok = ''.join(ch for ch in text if mapped(ch))
    print(cp, ok.encode('utf-16-be').hex(), ok.encode('cp%d' % cp).hex())
)";
  // The sample has no surrogates, so forms of one to three bytes are enough. U+00E9, for example,
  // becomes C3 A9.
  std::string utf8;
  for (char16_t c : sample) {
    if (c < 0x80) {
      utf8 += static_cast<char>(c);
    } else if (c < 0x800) {
      utf8 += static_cast<char>(0xC0 | (c >> 6));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      utf8 += static_cast<char>(0xE0 | (c >> 12));
      utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  std::istringstream lines(lark_testing::RunPython(script, utf8));
  int cp = 0, pagesChecked = 0;
  std::string unitsHex, bytesHex;
  auto unhex = [](const std::string& h) {
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
      out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
  };
  // Every page can encode the two ASCII letters, so no field is empty and the three reads stay in
  // step.
  while (lines >> cp >> unitsHex >> bytesHex) {
    const std::string be = unhex(unitsHex), bytes = unhex(bytesHex);
    std::u16string text;
    // The bytes go through ASUns8 because a negative char would be sign-extended: a low byte E9
    // would turn the whole unit into FFE9.
    for (size_t i = 0; i + 1 < be.size(); i += 2)
      text.push_back(static_cast<char16_t>((static_cast<ASUns8>(be[i]) << 8) |
                                           static_cast<ASUns8>(be[i + 1])));
    const ASInt32 charSet = ASCodePageToCharSet(cp);
    // 14 characters of at most two bytes each need 28 bytes, so 64 leaves room.
    Converted c = ToHost(charSet, text, 64);
    EXPECT_EQ(c.bytes.substr(0, c.result), bytes) << cp;
    ASInt32 n = 0, status = 0;
    EXPECT_EQ(FromHost(charSet, bytes, &n, &status), text) << cp;
    ++pagesChecked;
  }
  // Without this count the test would pass when Python printed nothing.
  EXPECT_EQ(pagesChecked, 14);
}

TEST_F(HostEncodingTest, UCS2StringOperations) {
  // On a little-endian host the raw units read 0x0001 and 0xFF00, so comparing them without a swap
  // would give the opposite order.
  std::vector<ASUns16> a = BEUnits({0x0100, 'b', 0}), b = BEUnits({0x00FF, 'b', 0});
  EXPECT_EQ(ASUCS2StrLen(a.data()), 2);
  EXPECT_EQ(ASUCS2StrLen(nullptr), 0);
  EXPECT_EQ(ASUCS2StrCmpBE(a.data(), b.data()), 1);  // numeric, not byte order
  EXPECT_EQ(ASUCS2StrCmpBE(a.data(), a.data()), 0);
  EXPECT_EQ(ASUCS2StrNCmpBE(a.data(), b.data(), 0), 0);
  std::vector<ASUns16> ab = BEUnits({'a', 0}), abc = BEUnits({'a', 'c', 0});
  // The limit of 5 exceeds both strings; the comparison has to end at the first terminator.
  EXPECT_LT(ASUCS2StrNCmpBE(ab.data(), abc.data(), 5), 0);

  ASUns16 buf[8] = {};
  ASUCS2StrCpy(buf, a.data());
  ASUCS2StrCat(buf, b.data());
  EXPECT_EQ(BEString(buf), (std::vector<ASUns16>{0x0100, 'b', 0x00FF, 'b'}));
  // Copies one unit and adds no terminator, so the rest of the earlier text stays behind it.
  ASUCS2StrNCpy(buf, ab.data(), 1);
  EXPECT_EQ(BEString(buf), (std::vector<ASUns16>{'a', 'b', 0x00FF, 'b'}));

  std::vector<ASUns16> empty = BEUnits({0}), find = BEUnits({0x00FF, 0});
  // An empty pattern matches at the start.
  EXPECT_EQ(ASUCS2StrStrBE(buf, empty.data()), buf);
  EXPECT_EQ(ASUCS2StrStrBE(buf, find.data()), buf + 2);
  EXPECT_EQ(ASUCS2StrStrBE(a.data(), find.data()), nullptr);

  ASUCS2StrUpperBE(buf);
  // The capital of U+00FF is U+0178, so both bytes of the unit change.
  EXPECT_EQ(BEString(buf), (std::vector<ASUns16>{'A', 'B', 0x0178, 'B'}));
  // The limit is larger than the buffer of 8 units, but filling stops at the terminator after 4.
  // The fill unit is passed in big-endian order.
  EXPECT_EQ(ASUCS2StrFill(buf, 10, BE('x')), 4);
  EXPECT_EQ(ASUCS2StrFill(nullptr, 10, 0), 0);
}

TEST(PDFDocConverters, BytesToUnicodeAndBack) {
  ASUns16 out[4];
  const ASUns8 lig[] = {0x93, 0x94};
  // Two codes give four units, exactly the 8 bytes available; with 4 bytes the need comes back
  // negated.
  EXPECT_EQ(ASPDFDocToUCS2(lig, 2, out, 8), 8);
  EXPECT_EQ(BEValue(out[0]), 'f');
  EXPECT_EQ(BEValue(out[3]), 'l');
  EXPECT_EQ(ASPDFDocToUCS2(lig, 2, out, 4), -8);
  const ASUns8 odd[] = {0x1E, 0x7F, 0x9F, 0xAD, 0xA0};
  ASUns16 units[5];
  ASSERT_EQ(ASPDFDocToUCS2(odd, 5, units, 10), 10);
  EXPECT_EQ(BEValue(units[0]), 0x00B0);
  EXPECT_EQ(BEValue(units[1]), 0xFFFD);
  EXPECT_EQ(BEValue(units[2]), 0xFFFD);
  EXPECT_EQ(BEValue(units[3]), 0xFFFD);
  EXPECT_EQ(BEValue(units[4]), 0x20AC);

  // Every defined single code survives the way back.
  for (int b = 1; b < 256; ++b) {
    // Three of these are undefined, and 0x93 and 0x94 expand to two units. 0x1E reads as U+00B0,
    // which goes back to 0xB0 instead.
    if (b == 0x7F || b == 0x9F || b == 0xAD || b == 0x93 || b == 0x94 || b == 0x1E) continue;
    const ASUns8 in = static_cast<ASUns8>(b);
    ASUns16 u;
    ASSERT_EQ(ASPDFDocToUCS2(&in, 1, &u, 2), 2);
    // The second byte starts as 0xCC to show that a terminator is written when there is room for
    // one.
    ASUns8 back[2] = {0, 0xCC};
    ASBool unmappable = 0;
    ASSERT_EQ(ASUCS2ToPDFDoc(&u, 2, back, 2, &unmappable), 1) << b;
    EXPECT_EQ(back[0], b);
    EXPECT_EQ(back[1], 0);
    EXPECT_EQ(unmappable, 0);
  }

  ASUns16 swap[2] = {0x1234, 0xABCD};
  ASUCS2SwapInPlace(swap, 2);
  EXPECT_EQ(swap[0], 0x3412);
  EXPECT_EQ(swap[1], 0xCDAB);
}

TEST(CMapConverter, LoadsOnlyCJKPagesAndReportsShortOutput) {
  ASCMapConverter c = ASCMapConverterNew();
  ASSERT_NE(c, nullptr);
  // Zero means success, so page 1252 must be refused. The converter then has no table loaded,
  // which the next call reports as status 5.
  EXPECT_NE(ASCMapConverterLoadFromUnicode(c, 1252), 0);
  ASInt32 status = 0;
  EXPECT_EQ(ASCMapConverterConvert(c, "a", 1, nullptr, 0, &status), 0);
  EXPECT_EQ(status, 5);
  ASSERT_EQ(ASCMapConverterLoadToUnicode(c, 936), 0);
  ASUns16 out[4];
  EXPECT_EQ(ASCMapConverterConvert(c,
                                   "\xC4\xE3"
                                   "a",
                                   3, out, 8, &status),
            4);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(BEValue(out[0]), 0x4F60);
  // Room for one unit where two are needed gives the need in bytes, negated, with status 4.
  EXPECT_EQ(ASCMapConverterConvert(c,
                                   "\xC4\xE3"
                                   "a",
                                   3, out, 2, &status),
            -4);
  EXPECT_EQ(status, 4);
  ASCMapConverterFree(c);
}

}  // namespace

namespace {

TEST(TextTableEntries, SelectorsReachTheOperations) {
  using Flags = ASUns16(ASUns16);
  // Entries come back as untyped procedures, so each cast must name the real signature of the
  // function.
  ASFuncTableProc upper = ASTextCoreToolEntry(10);
  ASSERT_NE(upper, nullptr);
  EXPECT_EQ(BEValue(reinterpret_cast<Flags*>(upper)(BE('q'))), 'Q');
  using ToCodePage = ASInt32(ASInt32);
  EXPECT_EQ(reinterpret_cast<ToCodePage*>(ASTextCoreToolEntry(107))(222), 874);
  using Script = ASInt32(ASInt32);
  EXPECT_EQ(reinterpret_cast<Script*>(ASTextExtraEntry(2))(204), 7);
  // Numbers without an operation give null, which callers have to check before casting.
  EXPECT_EQ(ASTextExtraEntry(34), nullptr);
  EXPECT_EQ(ASTextCoreToolEntry(5), nullptr);
  // These entries are checked for presence alone and are not called.
  for (ASUns32 s : {3u, 27u, 139u, 147u}) EXPECT_NE(ASTextExtraEntry(s), nullptr) << s;
}

}  // namespace
