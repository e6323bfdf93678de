// Helpers of the encoder tests: pages as rows of bits, decoding with jbig2dec and with ours.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "images/jbig2/jbig2_encode_private.h"
#include "images/jbig2/tests/jbig2_segment_wrap.h"
#include "images/jbig2/tests/jbig2_test_util.h"
#include "test_support.h"

// A page of packed rows, 1 = black, padding bits 0.
struct EncPage {
  uint32_t width = 0;
  uint32_t height = 0;
  // Rows follow one another without gaps, RowBytes() each, and the leftmost pixel of a byte is its
  // high bit. Tests compare this vector as a whole, so a stray padding bit counts as a difference.
  std::vector<uint8_t> rows;
  // Rounds up to whole bytes: a width of 70 gives 9 bytes per row, the last with 2 padding bits.
  uint32_t RowBytes() const { return (width + 7) / 8; }
  // There is no bounds check: x must stay below width and y below height. For x = 10 the pixel is
  // in byte 1 of the row under mask 0x20.
  void Set(uint32_t x, uint32_t y, int v = 1) {
    uint8_t& b = rows[y * RowBytes() + x / 8];
    const uint8_t m = static_cast<uint8_t>(0x80 >> (x % 8));
    b = v ? static_cast<uint8_t>(b | m) : static_cast<uint8_t>(b & ~m);
  }
  int Get(uint32_t x, uint32_t y) const { return (rows[y * RowBytes() + x / 8] >> (7 - x % 8)) & 1; }
  void Fill(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    for (uint32_t j = y; j < y + h; ++j)
      for (uint32_t i = x; i < x + w; ++i) Set(i, j);
  }
};

inline EncPage MakeEncPage(uint32_t width, uint32_t height) {
  EncPage p;
  p.width = width;
  p.height = height;
  // The product is taken in size_t so that a large page does not wrap at 32 bits. Zero fill makes
  // the page white and sets the padding to 0.
  p.rows.assign(size_t(p.RowBytes()) * height, 0);
  return p;
}

// A working bitmap holding the page (free with JBIG2BitmapDelete).
inline JBIG2Bitmap* EncBitmapOf(const EncPage& p) {
  int32_t code = 0;
  JBIG2Bitmap* b = JBIG2BitmapNew(p.width, p.height, 0, &code);
  if (!b) return nullptr;
  // Rows are copied one at a time because the bitmap places them by its own stride, which need not
  // equal RowBytes().
  for (uint32_t y = 0; y < p.height; ++y)
    std::memcpy(b->rows + y * b->stride, &p.rows[y * p.RowBytes()], p.RowBytes());
  return b;
}

// A packed bitmap holding the page (free with JBIG2PackedBitmapFree).
inline JBIG2PackedBitmap EncPackedOf(const EncPage& p) {
  JBIG2PackedBitmap b{};
  JBIG2PackedBitmapInit(&b, p.width, p.height);
  // One copy is enough only because both sides use the same gapless row layout. An empty vector
  // may return a null pointer, which memcpy must not get even for 0 bytes.
  if (!p.rows.empty()) std::memcpy(b.data, p.rows.data(), p.rows.size());
  return b;
}

// Reads a raw PBM (P4); an empty page on failure.
inline EncPage ParsePbm(const std::string& data) {
  EncPage p;
  size_t at = 0;
  // Skips white space and '#' comments, then returns the run up to the next white space. It leaves
  // `at` on that delimiter and returns an empty string at the end of the data.
  auto token = [&]() {
    while (at < data.size()) {
      if (data[at] == '#') {
        while (at < data.size() && data[at] != '\n') ++at;
      } else if (isspace(static_cast<unsigned char>(data[at]))) {
        ++at;
      } else {
        break;
      }
    }
    const size_t start = at;
    while (at < data.size() && !isspace(static_cast<unsigned char>(data[at]))) ++at;
    return data.substr(start, at - start);
  };
  if (token() != "P4") return p;
  const uint32_t w = static_cast<uint32_t>(std::stoul(token()));
  const uint32_t h = static_cast<uint32_t>(std::stoul(token()));
  // Exactly one white space byte stands between the height and the pixels. Skipping more could eat
  // pixel bytes that happen to equal a space or a newline.
  ++at;
  p = MakeEncPage(w, h);
  // Too few bytes for the stated size count as failure; bytes after the last row are ignored.
  if (data.size() - at < p.rows.size()) return EncPage();
  std::memcpy(p.rows.data(), data.data() + at, p.rows.size());
  // Keeps the top w % 8 bits of each row's last byte: for w = 17, 0xFF00 >> 1 is 0x7F80, whose low
  // byte is 0x80. PBM padding may hold anything, and the whole-vector comparisons need it to be 0.
  const uint8_t mask = w % 8 ? static_cast<uint8_t>(0xFF00 >> (w % 8)) : 0xFF;
  for (uint32_t y = 0; y < h; ++y) p.rows[y * p.RowBytes() + p.RowBytes() - 1] &= mask;
  return p;
}

// The page jbig2dec draws from an embedded stream (empty when it fails).
inline EncPage DecodeWithJbig2dec(const std::vector<uint8_t>& stream) {
  lark_testing::TempDir dir;
  lark_testing::WriteFile(dir / "in.jb2", std::string(stream.begin(), stream.end()));
  std::string out;
  // -e tells jbig2dec that the stream is in embedded form, without a file header.
  // Jbig2decFilePages leaves it out for complete files.
  const int status = lark_testing::RunProcess(
      {"jbig2dec", "-e", "-q", "-t", "pbm", "-o", (dir / "out.pbm").string(),
       (dir / "in.jb2").string()},
      "", &out);
  // A zero exit status is not enough: a missing output file is treated as a failure too.
  if (status != 0 || !std::filesystem::exists(dir / "out.pbm")) return EncPage();
  return ParsePbm(lark_testing::ReadFile(dir / "out.pbm"));
}

inline EncPage DecodeWithOurs(const std::vector<uint8_t>& stream) {
  const JBIG2Page page = JBIG2DecodePage(stream);
  EncPage p;
  if (page.code != 0) return p;
  p.width = page.width;
  p.height = page.height;
  // The rows are taken as decoded, without masking, so a comparison with an EncPage also checks
  // that our decoder leaves the padding at 0.
  p.rows = page.rows;
  return p;
}

// Both decoders give exactly the page.
inline void ExpectBothDecode(const std::vector<uint8_t>& stream, const EncPage& want,
                             const std::string& what) {
  // A failed decode comes back as a 0 x 0 page and so shows up in the size checks. EXPECT is used
  // throughout so that one run reports on both decoders.
  const EncPage ours = DecodeWithOurs(stream);
  EXPECT_EQ(ours.width, want.width) << what;
  EXPECT_EQ(ours.height, want.height) << what;
  EXPECT_TRUE(ours.rows == want.rows) << what << ": our decoder differs";
  const EncPage theirs = DecodeWithJbig2dec(stream);
  EXPECT_EQ(theirs.width, want.width) << what;
  EXPECT_EQ(theirs.height, want.height) << what;
  EXPECT_TRUE(theirs.rows == want.rows) << what << ": jbig2dec differs";
}

// A page of text at 300 dpi (Letter, 2550 x 3300) drawn by Ghostscript; empty without it.
inline EncPage GhostscriptTextPage() {
  // The lambda runs once per process and later calls copy its result, so Ghostscript is started at
  // most once. An empty result is kept in the same way.
  static EncPage page = [] {
    if (!lark_testing::HaveProgram("gs")) return EncPage();
    lark_testing::TempDir dir;
    std::string ps = "%!PS\n/Times-Roman findfont 11 scalefont setfont\n";
    const char* words[] = {"The",  "quick", "brown", "fox",     "jumps",  "over", "lazy",
                           "dog,", "while", "eight", "symbols", "match.", "Page", "0123456789"};
    // 58 lines, 12 points apart, run from y = 740 down to 740 - 57 * 12 = 56, which stays on the
    // 792 point high page.
    for (int line = 0; line < 58; ++line) {
      ps += "72 " + std::to_string(740 - line * 12) + " moveto (";
      // Steps of 3 through 14 words give 13 different words in a line. line * 7 modulo 14 is 0 or
      // 7, so lines start in turn with "The" and "dog," and the page repeats its glyphs many
      // times. No word holds a parenthesis or backslash, which a PostScript string would need
      // escaped.
      for (int w = 0; w < 13; ++w) ps += std::string(words[(line * 7 + w * 3) % 14]) + " ";
      ps += ") show\n";
    }
    ps += "showpage\n";
    lark_testing::WriteFile(dir / "t.ps", ps);
    std::string out;
    if (lark_testing::RunProcess({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE",
                                  "-sPAPERSIZE=letter", "-dFIXEDMEDIA", "-sDEVICE=pbmraw", "-r300",
                                  "-o", (dir / "t.pbm").string(), (dir / "t.ps").string()},
                                 "", &out) != 0)
      return EncPage();
    return ParsePbm(lark_testing::ReadFile(dir / "t.pbm"));
  }();
  return page;
}
