// The encoder driver: segment layout of lossless and symbol pages, file form, pages sharing a
// store, long page numbers, and whole images through the encode filter, checked with jbig2dec and
// our decoder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "images/jbig2/jbig2_encoder_driver.h"
#include "images/jbig2/tests/jbig2_encode_test_util.h"
#include "images/jbig2/tests/jbig2_fake_encoder.h"
#include "support/streams/as_filter_dct.h"
#include "support/streams/as_stm_mem.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One segment header as read back from the encoder's output. It holds no copy of the data: dataAt
// is an offset into the buffer that was parsed, so use it with that same buffer.
struct Seg {
  uint32_t number = 0;
  uint8_t type = 0;  // as written, with the long-association bit
  // The top three bits count the referred segments and the low bits are retention flags: 0x23
  // means one reference, with both this segment and the referred one kept.
  uint8_t refByte = 0;
  std::vector<uint32_t> referred;
  // 0 marks a segment that belongs to no single page, such as a dictionary that later pages may
  // refer to.
  uint32_t page = 0;
  int pageSize = 0;
  uint32_t length = 0;
  size_t dataAt = 0;
};

// Reads big-endian. The casts come before the shifts so that a top byte of 0x80 or more does not
// shift into the sign bit of an int. The caller makes sure that 4 bytes are there.
uint32_t Get32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// Segments of an embedded stream from `at` (short referred-to forms only, as the encoder writes).
std::vector<Seg> ParseSegments(const Bytes& b, size_t at = 0) {
  std::vector<Seg> out;
  // 11 bytes is the shortest header: 4 for the number, 1 type, 1 reference byte, 1 page and 4 for
  // the length. A shorter tail ends the loop and fails the final position check.
  while (at + 11 <= b.size()) {
    Seg s;
    s.number = Get32(b, at);
    s.type = b[at + 4];
    s.refByte = b[at + 5];
    at += 6;
    // The width of a reference follows from the number of the segment that refers, not from the
    // number referred to: 1 byte up to 256, 2 bytes up to 65536, then 4.
    const int refSize = s.number <= 256 ? 1 : s.number <= 65536 ? 2 : 4;
    for (int i = 0; i < (s.refByte >> 5); ++i) {
      uint32_t r = 0;
      for (int k = 0; k < refSize; ++k) r = r << 8 | b[at++];
      s.referred.push_back(r);
    }
    // Bit 0x40 of the type says that the page association takes 4 bytes instead of 1. Reading it
    // wrongly would shift the length field and every later segment.
    s.pageSize = (s.type & 0x40) ? 4 : 1;
    s.page = s.pageSize == 4 ? Get32(b, at) : b[at];
    at += s.pageSize;
    s.length = Get32(b, at);
    at += 4;
    s.dataAt = at;
    // Steps over the data by the stated length, so a wrong length is caught here or when the walk
    // does not end exactly at the end of the buffer.
    at += s.length;
    EXPECT_LE(at, b.size());
    out.push_back(s);
  }
  EXPECT_EQ(at, b.size());
  return out;
}

// Copies the bytes, so the result stays valid after JBIG2EncoderFree.
Bytes Output(const JBIG2Encoder& e) { return Bytes(e.output.data, e.output.data + e.output.length); }

// Encodes one page as the filter entry does (rows 1 = black).
Bytes EncodeRows(const EncPage& p, uint8_t quality, bool complete, bool halftone) {
  JBIG2EncodeParams params{};
  params.Width = p.width;
  params.Height = p.height;
  params.JB2Quality = quality;
  // Set because these rows hold 1 for black. ThroughFilter takes the other way and hands over
  // complemented rows.
  params.InvertImage = 1;
  params.CompleteJB2File = complete;
  params.DoHalftoneCoding = halftone;
  uint32_t length = 0;
  uint8_t* coded = JBIG2EncodeRows(p.rows.data(), &params, &length);
  Bytes out;
  // A null result becomes an empty vector, which the size checks in the tests then report.
  if (coded) out.assign(coded, coded + length);
  ASFree(coded);
  return out;
}

// Pages jbig2dec draws from a sequential file, in order.
std::vector<EncPage> Jbig2decFilePages(const Bytes& file) {
  lark_testing::TempDir dir;
  lark_testing::WriteFile(dir / "in.jb2", std::string(file.begin(), file.end()));
  std::string out;
  // Without -e jbig2dec expects the file header, so the input must have been written in the
  // complete file form.
  if (lark_testing::RunProcess({"jbig2dec", "-q", "-t", "pbm", "-o", (dir / "out.pbm").string(),
                                (dir / "in.jb2").string()},
                               "", &out) != 0)
    return {};
  // Several pages come out as consecutive PBMs in one file.
  const std::string all = lark_testing::ReadFile(dir / "out.pbm");
  std::vector<EncPage> pages;
  size_t at = 0;
  while (at < all.size()) {
    // The search starts after the current "P4" so that it finds the next page's; the last page
    // takes the rest of the string.
    const size_t next = all.find("P4", at + 2);
    EncPage p = ParsePbm(all.substr(at, next == std::string::npos ? std::string::npos : next - at));
    // A page that does not parse ends the loop, and the caller's check of the page count shows the
    // loss.
    if (p.width == 0) break;
    at += 2;
    // Skip to the end of this page's data.
    size_t header = all.find('\n', all.find('\n', at) + 1) + 1;
    at = header + p.rows.size();
    pages.push_back(std::move(p));
  }
  return pages;
}

// Counts differing pixels a byte at a time, which works because padding is 0 on both sides. It
// stops at the shorter page, so an empty page differs in 0 pixels and a wrong size needs a check
// of its own.
uint64_t Differing(const EncPage& a, const EncPage& b) {
  uint64_t n = 0;
  for (size_t i = 0; i < a.rows.size() && i < b.rows.size(); ++i)
    n += __builtin_popcount(unsigned(a.rows[i] ^ b.rows[i]));
  return n;
}

// The tests state their tolerance for lossy coding as a share of this count, since the total area
// would hide large changes on a mostly white page.
uint64_t Black(const EncPage& a) {
  uint64_t n = 0;
  for (uint8_t v : a.rows) n += __builtin_popcount(v);
  return n;
}

// Deterministic noise with lines and blocks, so that every context is exercised.
EncPage PatternPage(uint32_t width, uint32_t height, uint32_t seed) {
  EncPage p = MakeEncPage(width, height);
  uint32_t s = seed;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      // A linear congruential step that wraps at 32 bits, so a seed gives the same page on every
      // run. The test below uses the bits from 16 up because the low bits of such a generator
      // repeat after short periods.
      s = s * 1103515245u + 12345u;
      // Three sources of ink: about one pixel in 7 at random, diagonals 11 apart, and blocks 4
      // wide at every 9 columns in the first 5 of every 15 rows.
      if ((s >> 16) % 7 == 0 || (x + y) % 11 == 0 || (y / 5 % 3 == 0 && x % 9 < 4)) p.Set(x, y);
    }
  return p;
}

// Runs the driver with the fake's `real` flag set. The fake is state shared by the whole process,
// so it is reset on both sides of a test.
class JBIG2EncoderDriverTest : public JBIG2ThreadTest {
 protected:
  void SetUp() override {
    JBIG2FiltersInstall();
    // Clears what an earlier test may have left before the flag is set; in the other order the
    // reset would undo the flag.
    JBIG2Fake() = JBIG2FakeEncoder{};
    JBIG2Fake().real = true;
  }
  void TearDown() override { JBIG2Fake() = JBIG2FakeEncoder{}; }
};

TEST_F(JBIG2EncoderDriverTest, BlankPageLayouts) {
  const EncPage blank = MakeEncPage(70, 20);
  const Bytes lossless = EncodeRows(blank, 10, false, false);
  // An 11 byte header (number 0, type 0x30, no references, page 1, length 0x13) and its 19 data
  // bytes, which start with the width 70 and the height 20. Together they are the 30 bytes
  // compared below.
  const Bytes pageInfo = {0, 0, 0, 0, 0x30, 0, 1, 0, 0, 0, 0x13, 0, 0, 0, 70, 0, 0, 0, 20,
                          0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0};
  // Guards the slices that follow: 11 bytes of generic region header and the 26 fixed bytes at the
  // start of its data must exist, with some coded data after them.
  ASSERT_GT(lossless.size(), pageInfo.size() + 11 + 26);
  EXPECT_EQ(Bytes(lossless.begin(), lossless.begin() + 30), pageInfo);
  const std::vector<Seg> segs = ParseSegments(lossless);
  ASSERT_EQ(segs.size(), 2u);
  // 30 bytes of page information and an 11 byte header come first, so the region's data must fill
  // the rest.
  EXPECT_EQ(segs[1].length, lossless.size() - 41);
  // Takes the header without its last four bytes, the length, because that depends on the size of
  // the coded data and has been checked already. The 26 bytes are 17 of region information, 1 of
  // flags and 8 of adaptive pixel positions.
  Bytes head(lossless.begin() + 30, lossless.begin() + 30 + 7);
  head.insert(head.end(), lossless.begin() + 41, lossless.begin() + 41 + 26);
  const Bytes generic = {0, 0, 0, 1, 0x26, 0, 1, 0, 0, 0, 70, 0, 0, 0, 20, 0, 0,
                         0, 0, 0, 0, 0, 0, 0x02, 0x00, 0x03, 0xFF, 0xFD, 0xFF, 0x02, 0xFE, 0xFE, 0xFE};
  EXPECT_EQ(head, generic);
  // The arithmetic coder closes its data with the marker 0xFF 0xAC.
  EXPECT_EQ(lossless[lossless.size() - 2], 0xFF);
  EXPECT_EQ(lossless.back(), 0xAC);
  ExpectBothDecode(lossless, blank, "lossless blank");
  // Halftone coding drops a blank generic region; symbol mode never writes one.
  for (const Bytes& only : {EncodeRows(blank, 10, false, true), EncodeRows(blank, 5, false, false),
                            EncodeRows(blank, 5, false, true)}) {
    EXPECT_EQ(only, pageInfo);
    ExpectBothDecode(only, blank, "page information only");
  }
}

TEST_F(JBIG2EncoderDriverTest, TextPageAsFileAndTwoPagesSharingTheStore) {
  const EncPage text = GhostscriptTextPage();
  if (text.width == 0 || !lark_testing::HaveProgram("jbig2dec")) GTEST_SKIP() << "gs or jbig2dec";
  const Bytes file = EncodeRows(text, 5, true, false);
  ASSERT_GT(file.size(), 9u);
  // Eight bytes of file identification and a flag byte. The value 3 stands for sequential order
  // and an unknown number of pages, so no page count follows and the segments start at byte 9.
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 9),
            Bytes({0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A, 0x03}));
  std::vector<Seg> segs = ParseSegments(file, 9);
  // In order: symbol dictionary, page information, text region and end of page.
  ASSERT_EQ(segs.size(), 4u);
  EXPECT_EQ(segs[0].type, 0);
  // In the complete file form the dictionary is tied to no page, which lets the next page refer to
  // it.
  EXPECT_EQ(segs[0].page, 0u);
  EXPECT_EQ(segs[0].refByte, 0x01);
  EXPECT_EQ(segs[1].type, 48);
  EXPECT_EQ(segs[2].type, 6);
  // One reference and no retention flags, while the dictionary's own 0x01 above is no reference
  // and the flag that keeps the dictionary itself.
  EXPECT_EQ(segs[2].refByte, 0x20);
  EXPECT_EQ(segs[2].referred, std::vector<uint32_t>{0});
  EXPECT_EQ(segs[3].type, 49);
  EXPECT_EQ(segs[3].length, 0u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(segs[i].number, i);
  std::vector<EncPage> pages = Jbig2decFilePages(file);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].width, text.width);
  EXPECT_LT(Differing(pages[0], text), Black(text) / 100);

  // Two pages through one encoder: the second page's dictionary imports the first one's.
  JBIG2Encoder e;
  ASSERT_EQ(JBIG2EncoderInit(&e), 0);
  ASSERT_EQ(JBIG2EncoderWriteFileHeader(&e, true, 0), 0);
  const EncPage second = PatternPage(300, 200, 7);
  JBIG2PackedBitmap p1 = EncPackedOf(text), p2 = EncPackedOf(second);
  ASSERT_EQ(JBIG2EncoderEncodePage(&e, &p1, 5, true, false), 0);
  // Must be read before the second page is encoded, since that page adds its own symbols to the
  // same store.
  const int32_t firstCount = e.store.count;
  ASSERT_EQ(JBIG2EncoderEncodePage(&e, &p2, 5, true, false), 0);
  const Bytes two = Output(e);
  JBIG2EncoderFree(&e);
  segs = ParseSegments(two, 9);
  ASSERT_EQ(segs.size(), 8u);
  EXPECT_EQ(segs[4].type, 0);
  EXPECT_EQ(segs[4].refByte, 0x23);
  EXPECT_EQ(segs[4].referred, std::vector<uint32_t>{0});
  // The dictionary data starts with 2 flag bytes and 8 bytes of adaptive pixel positions, so the
  // exported count is at 10 and the count of new symbols at 14.
  const uint32_t exported = Get32(two, segs[4].dataAt + 10);
  const uint32_t added = Get32(two, segs[4].dataAt + 14);
  // The second dictionary passes on the imported symbols along with its new ones. The text region
  // depends on this, because it refers to this dictionary alone.
  EXPECT_EQ(exported, uint32_t(firstCount) + added);
  EXPECT_EQ(segs[6].referred, std::vector<uint32_t>{4});
  EXPECT_EQ(segs[5].page, 2u);
  pages = Jbig2decFilePages(two);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_LT(Differing(pages[0], text), Black(text) / 100);
  EXPECT_EQ(pages[1].width, 300u);
  EXPECT_LT(Differing(pages[1], second), Black(second) / 50);
}

TEST_F(JBIG2EncoderDriverTest, LongPageNumbersWidenEveryAssociation) {
  JBIG2Encoder e;
  ASSERT_EQ(JBIG2EncoderInit(&e), 0);
  // The first page number that does not fit the 1 byte association; 255 would still be written in
  // the short form.
  e.pageNumber = 256;
  EncPage page = MakeEncPage(64, 32);
  page.Fill(4, 4, 6, 9);
  page.Fill(20, 4, 6, 9);
  for (uint8_t quality : {5, 10}) {
    JBIG2PackedBitmap p = EncPackedOf(page);
    // The output grows from page to page, so the bytes of this page are those after the old
    // length.
    const int32_t before = e.output.length;
    ASSERT_EQ(JBIG2EncoderEncodePage(&e, &p, quality, true, false), 0);
    const Bytes out(e.output.data + before, e.output.data + e.output.length);
    const std::vector<Seg> segs = ParseSegments(out);
    // Lossless coding gives three segments here: page information, generic region and end of page.
    // Symbol coding adds the dictionary.
    ASSERT_GE(segs.size(), 3u);
    for (const Seg& s : segs) {
      EXPECT_TRUE(s.type & 0x40) << int(s.type);
      EXPECT_EQ(s.pageSize, 4);
      // 0x3F strips the association bit, so a dictionary written as 0x40 compares as type 0. It
      // stays on page 0 but still uses the 4 byte form. The first page is 256 and the second, at
      // quality 10, is 257.
      EXPECT_EQ(s.page, (s.type & 0x3F) == 0 ? 0u : (quality == 5 ? 256u : 257u));
    }
  }
  JBIG2EncoderFree(&e);
}

TEST_F(JBIG2EncoderDriverTest, FullStoreStartsAgainAfterThePage) {
  JBIG2Encoder e;
  ASSERT_EQ(JBIG2EncoderInit(&e), 0);
  // 9,998 stored symbols of earlier pages (never matched: their class holds wider shapes).
  for (int i = 0; i < kJBIG2StoreResetSymbols - 2; ++i) {
    JBIG2Component* c = JBIG2ComponentNew(90, 90);
    ASSERT_NE(c, nullptr);
    ASSERT_GE(JBIG2SymbolStoreAdd(&e.store, c, 0, false), 0);
  }
  // Stands in for the dictionary of the earlier pages, so that the page has a segment to import
  // from.
  e.lastSymbolDict = 7;
  EncPage page = MakeEncPage(64, 32);
  // Three shapes of different size become three new symbols, which take the store from 9,998 past
  // the reset limit of 10,000.
  page.Fill(2, 2, 3, 9);
  page.Fill(12, 2, 7, 4);
  page.Fill(30, 2, 5, 5);
  JBIG2PackedBitmap p = EncPackedOf(page);
  ASSERT_EQ(JBIG2EncoderEncodePage(&e, &p, 5, false, false), 0);
  // The reset comes after the page is written: its dictionary still imports the old symbols, as
  // the 0x23 below shows, and then the store is emptied.
  EXPECT_EQ(e.store.count, 0);
  EXPECT_EQ(e.lastSymbolDict, 0u);
  std::vector<Seg> segs = ParseSegments(Output(e));
  ASSERT_EQ(segs[0].type, 0);
  EXPECT_EQ(segs[0].refByte, 0x23);
  // The next page's dictionary imports nothing.
  const int32_t before = e.output.length;
  p = EncPackedOf(page);
  ASSERT_EQ(JBIG2EncoderEncodePage(&e, &p, 5, false, false), 0);
  segs = ParseSegments(Bytes(e.output.data + before, e.output.data + e.output.length));
  ASSERT_EQ(segs[0].type, 0);
  EXPECT_EQ(segs[0].refByte, 0x01);
  // In the embedded form the dictionary belongs to its page, unlike the 0 of the complete file
  // form.
  EXPECT_EQ(segs[0].page, 2u);
  JBIG2EncoderFree(&e);
}

TEST_F(JBIG2EncoderDriverTest, BadArgumentsAndRefusedOutput) {
  JBIG2Encoder e;
  ASSERT_EQ(JBIG2EncoderInit(&e), 0);
  EXPECT_EQ(JBIG2EncoderEncodePage(&e, nullptr, 10, false, false), kJBIG2BadArgument);
  // A zeroed bitmap, with no data and no size, must be refused in the same way as a null pointer.
  JBIG2PackedBitmap empty{};
  EXPECT_EQ(JBIG2EncoderEncodePage(&e, &empty, 10, false, false), kJBIG2BadArgument);
  JBIG2EncoderFree(&e);
  // An output that cannot grow fails the page with code 3, in both modes.
  EncPage page = MakeEncPage(64, 32);
  page.Fill(4, 4, 6, 9);
  for (uint8_t quality : {10, 5}) {
    ASSERT_EQ(JBIG2EncoderInit(&e), 0);
    // The filler goes in before the limit is set, so that its own allocation succeeds. The page
    // then needs a larger block than the limit permits.
    const Bytes filler(4990, 0x55);
    ASSERT_EQ(JBIG2ByteBufferPutBytes(&e.output, filler.data(), 4990), 0);
    const uint64_t limit = JBIG2SetBlockLimit(9999);
    JBIG2PackedBitmap p = EncPackedOf(page);
    EXPECT_EQ(JBIG2EncoderEncodePage(&e, &p, quality, false, false), kJBIG2NoMemory);
    // The earlier limit is put back before anything else runs, because the setting would otherwise
    // affect the next round and later tests.
    JBIG2SetBlockLimit(limit);
    JBIG2EncoderFree(&e);
  }
  JBIG2EncodeParams params{};
  // Starts at a value other than 0, so the check below proves that a failed call clears it.
  uint32_t length = 7;
  EXPECT_EQ(JBIG2EncodeRows(nullptr, &params, &length), nullptr);
  EXPECT_EQ(length, 0u);
}

// Rows through the encode filter (0 = black, as PDF images hold them) into memory.
Bytes ThroughFilter(const EncPage& p, uint8_t quality) {
  // Twice the raw size covers noise that does not compress, and the 4096 covers tiny pages whose
  // headers outweigh their rows.
  Bytes sink(p.rows.size() * 2 + 4096, 0);
  ASStm out = ASStmOpenOnMemory(sink.data(), static_cast<int32_t>(sink.size()), 0);
  JBIG2EncodeParams params{0, p.width, p.height, quality, 0, 0, 0};
  ASStm f = JBIG2EncodeFilterOpen(out, &params, nullptr, nullptr);
  EXPECT_NE(f, nullptr);
  if (!f) return {};
  Bytes rows = p.rows;
  // This turns the padding bits into 1s as well, so the lossless comparison also checks that
  // padding from the caller does not reach the decoded page.
  for (uint8_t& b : rows) b = static_cast<uint8_t>(~b);
  EXPECT_EQ(ASStmWrite(rows.data(), 1, rows.size(), f), rows.size());
  EXPECT_EQ(ASStmClose(f), 0);
  // Read after the filter is closed, so that what it still held has been written, and before `out`
  // itself is closed.
  const int64_t written = ASStmTell(out);
  ASStmClose(out);
  if (written <= 0) return {};
  sink.resize(size_t(written));
  return sink;
}

TEST_F(JBIG2EncoderDriverTest, FilterLosslessAndLossyAgainstBothDecoders) {
  if (!lark_testing::HaveProgram("jbig2dec")) GTEST_SKIP() << "jbig2dec";
  std::vector<EncPage> pages;
  // The widths lie at and around byte and word limits: 1 leaves 7 padding bits, 16 leaves none,
  // and 17 and 33 put a single pixel in their last byte.
  for (uint32_t w : {1u, 16u, 17u, 33u, 1000u}) pages.push_back(PatternPage(w, 37, w));
  const EncPage text = GhostscriptTextPage();
  if (text.width) pages.push_back(text);
  for (const EncPage& p : pages) {
    const std::string what = "width " + std::to_string(p.width);
    ExpectBothDecode(ThroughFilter(p, 10), p, what);
    // Below 1,000 black pixels the 1% bound would allow fewer than 10 moved pixels, too few for a
    // useful check.
    if (Black(p) < 1000) continue;
    // Lossy: symbols are matched, so pixels near edges may move.
    for (uint8_t quality : {5, 9}) {
      const Bytes coded = ThroughFilter(p, quality);
      const EncPage ours = DecodeWithOurs(coded), theirs = DecodeWithJbig2dec(coded);
      ASSERT_EQ(ours.width, p.width) << what;
      // The loss happens in the encoder. Decoding is exact, so both decoders must agree on every
      // pixel even here.
      EXPECT_TRUE(ours.rows == theirs.rows) << what;
      // Bounds measured once: 0.6% of the black pixels moved on the text page, 7% on the noise.
      const uint64_t bound = p.width == 1000 ? Black(p) / 10 : Black(p) / 100;
      EXPECT_LT(Differing(ours, p), bound) << what << " q" << int(quality);
    }
  }
}

}  // namespace
