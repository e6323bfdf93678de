// A folder scan reads names and kinds from font files' headers: for every font file of the host,
// what it reads agrees with what FreeType gives when it loads each face, and the Debian font
// packages' TrueType, OpenType and Type 1 files are read that way. A Type 1 program's own header
// comments are quieted in its clear text before it goes into a job, and its 7-bit form reads as
// the program did.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "platform/kernova/kernova.h"

namespace {

namespace fs = std::filesystem;

TEST(QuickScanTest, HeadersGiveWhatFreeTypeGivesForEveryHostFont) {
  if (!fs::exists("/usr/share/fonts")) GTEST_SKIP() << "no host fonts";
  std::map<std::string, int> read, left;
  std::error_code ec;
  for (fs::recursive_directory_iterator it("/usr/share/fonts", ec), end; !ec && it != end;
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    const std::string ext = it->path().extension().string();
    std::string report;
    const int32_t agreed = KernovaTestQuickScan(it->path().c_str(), &report);
    EXPECT_NE(agreed, 0) << it->path() << "\n" << report;
    ++(agreed == 1 ? read : left)[ext];
  }
  for (const char* ext : {".ttf", ".otf", ".t1", ".pfb"}) {
    EXPECT_EQ(left[ext], 0) << ext;
    if (fs::exists("/usr/share/fonts/truetype/dejavu")) {
      EXPECT_GT(read[ext], 0) << ext;
    }
  }
}

// The DSC comment lines of a Type 1 file's clear text become plain comments (the first line's
// "%!" header stays); the encrypted part is left alone even where its bytes read as a comment
// line, and so is everything after a program's first line that is no comment when it has no
// eexec. The trailer after the zeros and cleartomark is clear text again.
TEST(QuietType1CommentsTest, OnlyClearTextCommentLinesChange) {
  const std::string zeros = std::string(64, '0') + "\n";
  const std::string encrypted = std::string("\x81\n%%Junk\n%!x\r\x00\xff", 15);
  struct Case {
    const char* what;
    std::string program, quieted;
  };
  const Case cases[] = {
      {"header, encrypted part and trailer",
       "%!PS-AdobeFont-1.0: T 1\n%%Title: T\n% note\n%%EndComments\n/FontName /T def\n"
       "currentfile eexec\n" +
           encrypted + zeros + zeros + "cleartomark\n%%EOF\n",
       "%!PS-AdobeFont-1.0: T 1\n% %Title: T\n% note\n% %EndComments\n/FontName /T def\n"
       "currentfile eexec\n" +
           encrypted + zeros + zeros + "cleartomark\n% %EOF\n"},
      {"CR and CR LF line ends, a later %! line",
       "%!FontType1-1.0\r%%Title: T\r\n%!PS-Adobe-3.0\r%%EOF\rcurrentfile eexec\r" + encrypted,
       "%!FontType1-1.0\r% %Title: T\r\n% !PS-Adobe-3.0\r% %EOF\rcurrentfile eexec\r" + encrypted},
      {"a first line that is a DSC comment", "%%Title: T\n/a 1 def eexec",
       "% %Title: T\n/a 1 def eexec"},
      {"no eexec: the leading comments alone", "%!PS-AdobeFont-1.0\n%%Title: T\n/a 4 RD \n%%x ND\n",
       "%!PS-AdobeFont-1.0\n% %Title: T\n/a 4 RD \n%%x ND\n"},
      {"too few zeros before cleartomark: no trailer",
       "%!PS-AdobeFont-1.0\ncurrentfile eexec\n" + encrypted + "000\ncleartomark\n%%EOF\n",
       "%!PS-AdobeFont-1.0\ncurrentfile eexec\n" + encrypted + "000\ncleartomark\n%%EOF\n"},
      {"a lone percent sign and an empty program", "%", "%"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    const std::string quieted = KernovaQuietType1Comments(c.program);
    EXPECT_EQ(quieted, c.quieted) << c.what;
    EXPECT_EQ(KernovaQuietType1Comments(quieted), quieted) << c.what << ": twice";
  }
}

// eexec encryption of plain text after four leading bytes, two of them the seed's.
std::string EexecEncrypt(const std::string& plain, uint16_t seed) {
  const std::string text =
      std::string{static_cast<char>(seed & 0xFF), static_cast<char>(seed >> 8), 'a', 'b'} + plain;
  std::string out;
  uint16_t r = 55665;
  for (char p : text) {
    const auto c = static_cast<uint8_t>(static_cast<uint8_t>(p) ^ (r >> 8));
    r = static_cast<uint16_t>((c + r) * 52845u + 22719u);
    out += static_cast<char>(c);
  }
  return out;
}

// The bytes that eexec reads from a program's 7-bit form: its hex digits after eexec.
std::string HexPart(const std::string& program) {
  std::string bytes;
  size_t at = program.find("eexec") + 5;
  int high = -1;
  for (; at < program.size(); ++at) {
    const char c = program[at];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) break;
    const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10;
    if (high < 0) {
      high = v;
    } else {
      bytes += static_cast<char>(high * 16 + v);
      high = -1;
    }
  }
  return bytes;
}

bool SevenBitClean(const std::string& text) {
  for (unsigned char c : text)
    if (!((c >= 0x20 && c < 0x7F) || c == '\t' || c == '\r' || c == '\n')) return false;
  return true;
}

// The binary encrypted part becomes hex digits that eexec decodes to the same bytes, up to and
// with the delimiter after closefile, even when the bytes right after closefile are zeros or
// white space like the trailer's; 8-bit bytes of the clear text are escaped in strings and
// comments. A part that is hexadecimal already and a program without eexec keep their form.
TEST(SevenBitType1Test, EncryptedPartInHexClearTextEscaped) {
  const std::string plain =
      "dup /Private 8 dict dup begin /x 1 def end\nmark currentfile closefile\n";
  // Seeds whose delimiter after closefile encrypts to '0', and to a line feed, and a plain one.
  std::vector<std::pair<std::string, std::string>> parts;  // what, encrypted part
  for (char last : {'0', '\n', '\x01'}) {
    for (int seed = 0; seed < 256 * 256; ++seed) {
      const std::string e = EexecEncrypt(plain, static_cast<uint16_t>(seed));
      if (e.back() == last) {
        parts.emplace_back(std::string("closefile delimiter encrypted to ") +
                               std::to_string(static_cast<int>(last)),
                           e);
        break;
      }
    }
  }
  ASSERT_EQ(parts.size(), 3u);
  std::string trailer = "\n";
  for (int i = 0; i < 8; ++i) trailer += std::string(64, '0') + "\n";
  trailer += "cleartomark\n";
  const std::string clear =
      "%!PS-AdobeFont-1.0: T 1\n% \xa9 maker\n/Notice (\xa9 2024 \\\xe9 (a\\)) def\n"
      "/FullName (T) def\ncurrentfile eexec\r\n";
  const std::string cleanClear =
      "%!PS-AdobeFont-1.0: T 1\n% \\251 maker\n/Notice (\\251 2024 \\351 (a\\)) def\n"
      "/FullName (T) def\ncurrentfile eexec\r\n";
  for (const auto& [what, encrypted] : parts) {
    const std::string out = KernovaSevenBitType1(clear + encrypted + trailer);
    EXPECT_TRUE(SevenBitClean(out)) << what;
    EXPECT_EQ(out.substr(0, cleanClear.size()), cleanClear) << what;
    const std::string read = HexPart(out);
    const size_t needed = encrypted.size();  // through the delimiter after closefile
    ASSERT_GE(read.size(), needed) << what;
    EXPECT_EQ(read.substr(0, needed), encrypted.substr(0, needed)) << what;
    EXPECT_NE(out.find("0000\ncleartomark\n"), std::string::npos) << what;
    for (size_t line = out.find("eexec"), next; (next = out.find('\n', line + 1)) != out.npos;
         line = next)
      ASSERT_LE(next - line, 80u) << what;
  }

  // Without a trailer the hex digits stop after closefile: bytes after it stay clear text.
  const std::string bare = KernovaSevenBitType1(clear + parts[2].second + "\n% end\n");
  EXPECT_EQ(HexPart(bare), parts[2].second);
  EXPECT_EQ(bare.substr(bare.size() - 7), "\n% end\n");

  const std::string pfa =
      "%!PS-AdobeFont-1.0: T 1\ncurrentfile eexec\nd9d66f633b846a989b9974b0179fc6cc\n" + trailer;
  EXPECT_EQ(KernovaSevenBitType1(pfa), pfa);
  EXPECT_EQ(KernovaSevenBitType1("/a (\x80) def\x0c/b 1 def"), "/a (\\200) def /b 1 def");
  EXPECT_EQ(KernovaSevenBitType1(""), "");
}

}  // namespace
