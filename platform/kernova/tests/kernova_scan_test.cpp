// A folder scan reads names and kinds from font files' headers: for every font file of the host,
// what it reads agrees with what FreeType gives when it loads each face, and the Debian font
// packages' TrueType, OpenType and Type 1 files are read that way. A Type 1 program's own header
// comments are quieted in its clear text before it goes into a job.
#include <gtest/gtest.h>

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

}  // namespace
