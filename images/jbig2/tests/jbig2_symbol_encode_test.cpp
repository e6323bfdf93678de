// Symbol dictionary and text region data: header bytes, the coded integer sequences read back
// with the codec's decoding procedures, and whole pages through jbig2dec and ours.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "images/jbig2/jbig2_encode_private.h"
#include "images/jbig2/tests/jbig2_encode_test_util.h"

namespace {

// Writes symbol dictionaries and text regions from store_ and list_, then checks them in two ways.
// Reader decodes the integers and bitmaps in the order in which they were coded, and whole streams
// go through ExpectBothDecode against a page that is drawn independently. The symbol numbers in
// list_ are positions in store_, so sorting the store makes it necessary to remap the list before
// anything is written or drawn. SetUp gives each test an empty store, list and output buffer.
class JBIG2SymbolEncodeTest : public JBIG2ThreadTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(JBIG2SymbolStoreInit(&store_, 500), 0);
    JBIG2InstanceListInit(&list_);
    ASSERT_EQ(JBIG2ByteBufferInit(&out_, 5000), 0);
  }
  void TearDown() override {
    JBIG2SymbolStoreFree(&store_);
    JBIG2InstanceListFree(&list_);
    JBIG2ByteBufferFree(&out_);
  }
  // A solid h x w symbol with one hole-free notch, stored unmatchable so it is kept exactly.
  int32_t AddSymbol(int32_t h, int32_t w) {
    // The height comes first in AddSymbol but second in JBIG2ComponentNew: AddSymbol(5, 3) is 5
    // rows of 3 pixels.
    JBIG2Component* c = JBIG2ComponentNew(w, h);
    // A cell of 1 is a black pixel, and the tests treat a 2 as white. With a width of 3, the cells
    // 0, 3, 6 and so on form the whole left column.
    for (int32_t i = 0; i < w * h; ++i) c->grid[i] = (i % 3) ? 1 : 2;
    c->pixelCount = w * h;
    return JBIG2SymbolStoreAdd(&store_, c, 0, false);
  }
  std::vector<uint8_t> Bytes() const { return std::vector<uint8_t>(out_.data, out_.data + out_.length); }
  JBIG2SymbolStore store_{};
  JBIG2InstanceList list_{};
  JBIG2ByteBuffer out_{};
};

// Reads a coded part back with the codec's decoder.
struct Reader {
  JBIG2ByteReader reader;
  JBIG2ArithDecoder d;
  JBIG2IntDecoder ints;
  // symCodeLen must match the id length the writer used, for example 2 bits for three symbols and
  // 0 for one. A wrong length would put every later value out of step.
  Reader(const uint8_t* data, size_t n, uint8_t symCodeLen) {
    JBIG2ByteReaderInit(&reader, data, n);
    // The decoders point at members of this same object, so a Reader must not be copied or moved:
    // the copy would read through the original, and both destructors would free the same tables.
    d.reader = &reader;
    JBIG2ArithDecoderStart(&d);
    EXPECT_EQ(JBIG2ArithDecoderAllocContexts(&d, 16), 0);
    JBIG2IntDecoderReset(&ints);
    EXPECT_EQ(JBIG2IntDecoderAlloc(&ints, symCodeLen), 0);
    ints.decoder = &d;
  }
  ~Reader() {
    JBIG2IntDecoderFree(&ints);
    JBIG2ArithDecoderFreeContexts(&d);
  }
  // The value, or "OOB".
  std::string Int(int proc) {
    bool oob = false;
    // The number returned means nothing when oob is set, so it is dropped in favour of the text.
    const int32_t v = JBIG2IntDecode(&ints, proc, &oob);
    return oob ? "OOB" : std::to_string(v);
  }
  // Reads a bitmap from the same arithmetic stream as the integers, so it has to be called exactly
  // where the writer coded one. The caller deletes the result.
  JBIG2Bitmap* Generic(uint32_t w, uint32_t h) {
    JBIG2GenericParams p{};
    p.width = w;
    p.height = h;
    // These are the header's AT bytes 03 FF FD FF 02 FE FE FE read as signed numbers. Other
    // positions would select other contexts and decode garbage.
    const int8_t at[8] = {3, -1, -3, -1, 2, -2, -2, -2};
    std::memcpy(p.at, at, 8);
    int32_t code = 0;
    JBIG2Bitmap* b = JBIG2BitmapNew(w, h, 0, &code);
    EXPECT_EQ(JBIG2GenericDecode(&d, &p, b), 0);
    return b;
  }
};

TEST_F(JBIG2SymbolEncodeTest, DictionaryHeaderAndHeightClasses) {
  AddSymbol(5, 3);
  AddSymbol(5, 6);
  AddSymbol(7, 4);
  ASSERT_EQ(JBIG2SymbolDictWriteData(&out_, &store_, 0), 0);
  const std::vector<uint8_t> bytes = Bytes();
  // Two flag bytes, eight AT bytes, then the exported and the new symbol counts in four bytes
  // each, 18 in all. The coded part starts right after them.
  const std::vector<uint8_t> header = {0x00, 0x00, 0x03, 0xFF, 0xFD, 0xFF, 0x02, 0xFE, 0xFE,
                                       0xFE, 0,    0,    0,    3,    0,    0,    0,    3};
  ASSERT_GT(bytes.size(), header.size() + 2);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 18), header);
  EXPECT_EQ(bytes[bytes.size() - 2], 0xFF);
  EXPECT_EQ(bytes.back(), 0xAC);
  Reader r(bytes.data() + 18, bytes.size() - 18, 2);
  std::vector<std::string> got;
  const int32_t heights[3] = {5, 5, 7};
  got.push_back(r.Int(kIADH));
  for (int i = 0; i < 2; ++i) {
    got.push_back(r.Int(kIADW));
    const JBIG2Component* c = store_.symbols[i]->component;
    // Each bitmap follows its width in the stream, so it has to be decoded before the next integer
    // can be read.
    JBIG2Bitmap* b = r.Generic(static_cast<uint32_t>(c->width), static_cast<uint32_t>(heights[i]));
    for (int32_t y = 0; y < c->height; ++y)
      for (int32_t x = 0; x < c->width; ++x)
        EXPECT_EQ(JBIG2BitmapGetPixel(b, x, y), c->grid[y * c->width + x] == 1);
    JBIG2BitmapDelete(b);
  }
  got.push_back(r.Int(kIADW));
  got.push_back(r.Int(kIADH));
  got.push_back(r.Int(kIADW));
  // The pixels are not compared here, but the bitmap still has to be read to bring the decoder to
  // the out-of-band value after it.
  JBIG2BitmapDelete(r.Generic(4, 7));
  got.push_back(r.Int(kIADW));
  got.push_back(r.Int(kIAEX));
  got.push_back(r.Int(kIAEX));
  // Height 5, width 3, then 6 - 3 = 3 and the end of the class. The next height is 7 - 5 = 2, and
  // its width 4 counts from zero again. The export runs say that 0 symbols are left out and 3 are
  // exported.
  EXPECT_EQ(got, (std::vector<std::string>{"5", "3", "3", "OOB", "2", "4", "OOB", "0", "3"}));
}

TEST_F(JBIG2SymbolEncodeTest, TextRegionHeaderAndStrips) {
  AddSymbol(5, 3);
  AddSymbol(6, 4);
  AddSymbol(7, 2);
  // In the second case each change of T opens a strip, even a change back to 9, so the list order
  // is kept. After T = 9 comes a step of 1, and the strip's first S is coded against the first S
  // of the strip before, 40 - 10 = 30. The last strip has the step -1 and 50 - 40 = 10. The
  // opening 9 and 18 work together: decoding starts at -9, and adding 18 gives T = 9.
  struct Case {
    const char* what;
    std::vector<JBIG2SymbolInstance> instances;
    std::vector<std::string> want;
  } cases[] = {
      {"one T", {{10, 9, 0}, {14, 9, 1}, {30, 9, 2}},
       // IADT(T), IADT(2T), IAFS, ID, IADS = 14 - 10 - 3 + 1, ID, IADS, ID, OOB
       {"9", "18", "10", "0", "2", "1", "13", "2", "OOB"}},
      {"T 9, 9, 10, 9",
       {{10, 9, 0}, {12, 9, 2}, {40, 10, 1}, {50, 9, 0}},
       {"9", "18", "10", "0", "0", "2", "OOB", "1", "30", "1", "OOB", "-1", "10", "0", "OOB"}},
  };
  for (const Case& c : cases) {
    JBIG2InstanceListFree(&list_);
    for (const auto& in : c.instances) JBIG2InstanceListAdd(&list_, in.s, in.t, in.symbol);
    // Drops the previous case's bytes but keeps the buffer, so the header is again at offset 0.
    out_.length = 0;
    // Only the size is filled in; the region is written from the list and the store, not from page
    // pixels.
    JBIG2PackedBitmap page{};
    page.width = 300;
    page.height = 200;
    ASSERT_EQ(JBIG2TextRegionWriteData(&out_, &list_, &store_, &page), 0);
    const std::vector<uint8_t> bytes = Bytes();
    // The width 300 is 0x012C and the height 200 is 0xC8. Region information takes 17 bytes, the
    // flags 2 and the instance count 4, so the coded part starts at byte 23.
    const std::vector<uint8_t> header = {0, 0, 1, 0x2C, 0, 0, 0, 0xC8, 0, 0, 0, 0, 0, 0, 0, 0,
                                         0x02, 0x00, 0x10, 0, 0, 0,
                                         static_cast<uint8_t>(c.instances.size())};
    ASSERT_GT(bytes.size(), header.size());
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 23), header) << c.what;
    Reader r(bytes.data() + 23, bytes.size() - 23, 2);
    std::vector<std::string> got;
    const std::vector<std::string>& want = c.want;
    // Read in the order the strips were written: IADT, then per strip IADT, IAFS, IDs and IADS.
    got.push_back(r.Int(kIADT));
    size_t at = 1;
    // The expected list only tells how many strips to read. Within a strip the out-of-band value
    // decides the end, so a wrong strip length shows up as a difference in got.
    while (at < want.size()) {
      got.push_back(r.Int(kIADT));
      got.push_back(r.Int(kIAFS));
      at += 2;
      for (;;) {
        got.push_back(r.Int(kIAID));
        got.push_back(r.Int(kIADS));
        at += 2;
        if (got.back() == "OOB") break;
      }
    }
    EXPECT_EQ(got, want) << c.what;
  }
}

// With a single symbol the id needs no bits, so the reader is given length 0 and returns 0 each
// time. The gap of 8 is 20 - (10 + 3 - 1), counted from the last column of the first symbol.
TEST_F(JBIG2SymbolEncodeTest, OneSymbolCodesNoIdBits) {
  AddSymbol(5, 3);
  JBIG2InstanceListAdd(&list_, 10, 9, 0);
  JBIG2InstanceListAdd(&list_, 20, 9, 0);
  JBIG2PackedBitmap page{};
  page.width = 100;
  page.height = 50;
  ASSERT_EQ(JBIG2TextRegionWriteData(&out_, &list_, &store_, &page), 0);
  const std::vector<uint8_t> bytes = Bytes();
  Reader r(bytes.data() + 23, bytes.size() - 23, 0);
  std::vector<std::string> got;
  for (int proc : {kIADT, kIADT, kIAFS, kIAID, kIADS, kIAID, kIADS}) got.push_back(r.Int(proc));
  EXPECT_EQ(got, (std::vector<std::string>{"9", "18", "10", "0", "8", "0", "OOB"}));
}

// The page jbig2dec and ours must draw: every instance's symbol ORed at (S, T).
EncPage Expected(const JBIG2SymbolStore& store, const JBIG2InstanceList& list, uint32_t w,
                 uint32_t h) {
  EncPage page = MakeEncPage(w, h);
  for (int32_t i = 0; i < list.count; ++i) {
    const JBIG2SymbolInstance& in = list.instances[i];
    const JBIG2Component* c = store.symbols[in.symbol]->component;
    // Casting a position to uint32_t turns a negative one into a huge one, so a single comparison
    // drops pixels beyond either edge.
    for (int32_t y = 0; y < c->height; ++y)
      for (int32_t x = 0; x < c->width; ++x)
        if (c->grid[y * c->width + x] == 1 && uint32_t(in.s + x) < w && uint32_t(in.t + y) < h)
          page.Set(uint32_t(in.s + x), uint32_t(in.t + y));
  }
  return page;
}

// Page information, symbol dictionary, text region and end of page.
std::vector<uint8_t> SymbolStream(const JBIG2SymbolStore& store, const JBIG2InstanceList& list,
                                  const EncPage& source, int32_t* code) {
  std::vector<uint8_t> stream;
  jbig2_wrap::AppendPageInfo(&stream, 0, source.width, source.height);
  JBIG2ByteBuffer dict{}, region{};
  JBIG2ByteBufferInit(&dict, 5000);
  JBIG2ByteBufferInit(&region, 5000);
  // Only the size of source affects the outcome. OneSymbolPageDecodes passes a blank page and
  // still expects its symbols to be drawn.
  JBIG2PackedBitmap packed = EncPackedOf(source);
  *code = JBIG2SymbolDictWriteData(&dict, &store, 0);
  if (*code == 0) *code = JBIG2TextRegionWriteData(&region, &list, &store, &packed);
  // The segments are appended even after a failure, so the caller must check code before using the
  // stream. The text region names segment 1, the dictionary, as the one it refers to.
  jbig2_wrap::AppendSegment(&stream, 1, 0, {}, dict);
  jbig2_wrap::AppendSegment(&stream, 2, 6, {1}, region);
  jbig2_wrap::AppendEndOfPage(&stream, 3);
  JBIG2PackedBitmapFree(&packed);
  JBIG2ByteBufferFree(&dict);
  JBIG2ByteBufferFree(&region);
  return stream;
}

TEST_F(JBIG2SymbolEncodeTest, ExtractedPagesDrawEveryInstanceAtItsPlace) {
  std::mt19937 random(5);
  EncPage page = MakeEncPage(400, 160);
  // Letters of a few shapes, repeated, on baselines that go up and down.
  for (int k = 0; k < 40; ++k) {
    // Two lines of twenty letters, 70 rows apart, each letter shifted down by 0 to 2 rows. Letter
    // 22 lands at x = 8 + 2 * 19 = 46, y = 10 + 70 + 1 = 81.
    const uint32_t x = 8 + (k % 20) * 19, y = 10 + (k / 20) * 70 + (k % 3);
    const int shape = k % 4;
    page.Fill(x, y, 3, 14);
    if (shape >= 1) page.Fill(x, y, 10, 3);
    if (shape >= 2) page.Fill(x + 8, y, 3, 9);
    if (shape == 3) page.Fill(x, y + 11, 11, 3);
  }
  for (int k = 0; k < 60; ++k) page.Set(random() % 400, 100 + random() % 50);  // specks
  page.Fill(20, 150, 150, 4);  // a rule, unmatchable
  JBIG2MatchThresholds t{};
  JBIG2MatchThresholdsSet(&t, 5);
  JBIG2PackedBitmap packed = EncPackedOf(page);
  ASSERT_EQ(JBIG2ExtractSymbols(&packed, &t, &store_, &list_), 0);
  JBIG2PackedBitmapFree(&packed);
  // Fewer symbols than instances means that repeated shapes were matched and reused.
  EXPECT_LT(store_.count, list_.count);
  // Sorting moves the symbols within the store, and the map takes old positions to new ones.
  // Without the remap below, instances would draw the wrong symbols.
  int32_t* map = JBIG2SymbolStoreSortNew(&store_, 0);
  ASSERT_NE(map, nullptr);
  JBIG2InstanceListRemap(&list_, map, 0);
  JBIG2Free(map);
  int32_t code = -1;
  const std::vector<uint8_t> stream = SymbolStream(store_, list_, page, &code);
  ASSERT_EQ(code, 0);
  // The comparison page is drawn from the symbols and not copied from the source, because a
  // matched letter is replaced by its symbol and may differ by some pixels.
  ExpectBothDecode(stream, Expected(store_, list_, page.width, page.height), "extracted page");
}

TEST_F(JBIG2SymbolEncodeTest, OneSymbolPageDecodes) {
  AddSymbol(6, 5);
  JBIG2InstanceListAdd(&list_, 3, 4, 0);
  JBIG2InstanceListAdd(&list_, 12, 4, 0);
  JBIG2InstanceListAdd(&list_, 0, 20, 0);
  const EncPage page = MakeEncPage(40, 30);
  int32_t code = -1;
  const std::vector<uint8_t> stream = SymbolStream(store_, list_, page, &code);
  ASSERT_EQ(code, 0);
  ExpectBothDecode(stream, Expected(store_, list_, 40, 30), "one symbol");
}

TEST_F(JBIG2SymbolEncodeTest, ReencodedDictionaryDecodesToTheSameSymbols) {
  // Heights that go down as well as up: classes change on every change of height.
  const uint32_t sizes[][2] = {{5, 3}, {5, 7}, {9, 2}, {4, 4}, {4, 1}, {12, 6}};
  std::vector<JBIG2Bitmap*> symbols;
  std::mt19937 random(3);
  for (const auto& s : sizes) {
    int32_t code = 0;
    JBIG2Bitmap* b = JBIG2BitmapNew(s[1], s[0], 0, &code);
    for (uint32_t y = 0; y < s[0]; ++y)
      for (uint32_t x = 0; x < s[1]; ++x)
        if (random() % 2) b->rows[y * b->stride + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    symbols.push_back(b);
  }
  const uint32_t n = static_cast<uint32_t>(symbols.size());
  // The header is put in by hand and the re-encoder appends the coded part to it. Each count sits
  // in the low byte of its field, which is enough for n below 256.
  const uint8_t header[18] = {0,    0, 0x03, 0xFF, 0xFD, 0xFF, 0x02, 0xFE, 0xFE,
                              0xFE, 0, 0,    0,    uint8_t(n), 0, 0, 0, uint8_t(n)};
  ASSERT_EQ(JBIG2ByteBufferPutBytes(&out_, header, 18), 0);
  ASSERT_EQ(JBIG2SymbolDictReencode(&out_, n, 0, symbols.data()), 0);
  // A text region placing each symbol once, read by both decoders.
  std::vector<uint8_t> stream;
  jbig2_wrap::AppendPageInfo(&stream, 0, 120, 20);
  jbig2_wrap::AppendSegment(&stream, 1, 0, {}, out_);
  // Instances for our store-shaped writer: a store holding copies of the symbols.
  EncPage want = MakeEncPage(120, 20);
  uint32_t x = 1;
  // The dictionary in the stream holds the original bitmaps, while the region writer works from
  // these copies. Both must have the same order and sizes, or the ids and gaps would not fit the
  // dictionary.
  for (uint32_t i = 0; i < n; ++i) {
    JBIG2Component* c = JBIG2ComponentNew(int32_t(symbols[i]->width), int32_t(symbols[i]->height));
    for (uint32_t yy = 0; yy < symbols[i]->height; ++yy)
      for (uint32_t xx = 0; xx < symbols[i]->width; ++xx)
        if (JBIG2BitmapGetPixel(symbols[i], xx, yy)) {
          c->grid[yy * symbols[i]->width + xx] = 1;
          want.Set(x + xx, 2 + yy);
        }
    JBIG2SymbolStoreAdd(&store_, c, 0, false);
    JBIG2InstanceListAdd(&list_, int32_t(x), 2, int32_t(i));
    // Three white columns separate the symbols. With widths adding up to 23, the row ends well
    // inside the 120 pixels of the page.
    x += symbols[i]->width + 3;
  }
  JBIG2ByteBuffer region{};
  JBIG2ByteBufferInit(&region, 1000);
  JBIG2PackedBitmap page{};
  page.width = 120;
  page.height = 20;
  ASSERT_EQ(JBIG2TextRegionWriteData(&region, &list_, &store_, &page), 0);
  jbig2_wrap::AppendSegment(&stream, 2, 6, {1}, region);
  jbig2_wrap::AppendEndOfPage(&stream, 3);
  ExpectBothDecode(stream, want, "re-encoded dictionary");
  JBIG2ByteBufferFree(&region);
  for (JBIG2Bitmap* b : symbols) JBIG2BitmapDelete(b);
}

}  // namespace

namespace {

TEST_F(JBIG2SymbolEncodeTest, RefusedGrowthFailsDictionaryAndRegionWithCodeThree) {
  AddSymbol(5, 3);
  AddSymbol(9, 12);
  // T runs through 3, 4, 5, 6 and starts over, so each instance opens a strip of its own, and the
  // two symbols alternate.
  for (int k = 0; k < 30; ++k) JBIG2InstanceListAdd(&list_, 4 * k, 3 + (k % 4), k % 2);
  JBIG2PackedBitmap page{};
  page.width = 200;
  page.height = 40;
  JBIG2ByteBuffer full{};
  // This run with unhindered growth gives the full lengths, which set the range of buffer sizes
  // tried below.
  ASSERT_EQ(JBIG2ByteBufferInit(&full, 1), 0);
  ASSERT_EQ(JBIG2SymbolDictWriteData(&full, &store_, 0), 0);
  const int32_t dictLength = full.length;
  full.length = 0;
  ASSERT_EQ(JBIG2TextRegionWriteData(&full, &list_, &store_, &page), 0);
  const int32_t regionLength = full.length;
  JBIG2ByteBufferFree(&full);
  // An output of n bytes whose next growth is refused (the step overflows the size limit).
  for (int part = 0; part < 2; ++part) {
    const int32_t length = part == 0 ? dictLength : regionLength;
    for (int32_t n = 1; n < length; ++n) {
      JBIG2ByteBuffer out{};
      ASSERT_EQ(JBIG2ByteBufferInit(&out, uint32_t(n)), 0);
      // This blocks only the output buffer. The writers' other allocations still succeed, so the
      // error can be traced to the output.
      out.growthStep = INT32_MAX;
      const int32_t code = part == 0 ? JBIG2SymbolDictWriteData(&out, &store_, 0)
                                     : JBIG2TextRegionWriteData(&out, &list_, &store_, &page);
      EXPECT_EQ(code, kJBIG2NoMemory) << "part " << part << " bytes " << n;
      // The buffer must be full to the last byte, with nothing written after the refusal. For the
      // dictionary, sizes below 18 fail inside the header and larger ones in the coded part.
      EXPECT_EQ(out.length, n);
      JBIG2ByteBufferFree(&out);
    }
  }
}

}  // namespace

namespace {

TEST_F(JBIG2SymbolEncodeTest, TextPageInSymbolModeDrawsEveryInstance) {
  const EncPage page = GhostscriptTextPage();
  if (page.width == 0) GTEST_SKIP() << "Ghostscript is not installed";
  JBIG2PackedBitmap packed = EncPackedOf(page);
  JBIG2AreaDetector detector{};
  ASSERT_EQ(JBIG2AreaDetectorInit(&detector, &packed, true), 0);
  ASSERT_EQ(JBIG2FindLargeAreas(&detector, true, &store_, &list_), 0);
  // A page of plain text must not have any part taken for a large area, or that part would be
  // missing from the symbols.
  EXPECT_EQ(detector.areaCount, 0);
  JBIG2MatchThresholds t{};
  JBIG2MatchThresholdsSet(&t, 5);
  // Symbols come from the detector's residue, not from the packed page, so the detector can only
  // be freed after this call.
  ASSERT_EQ(JBIG2ExtractSymbols(&detector.residue, &t, &store_, &list_), 0);
  JBIG2AreaDetectorFree(&detector);
  JBIG2PackedBitmapFree(&packed);
  // Far fewer symbols than the page has letters.
  EXPECT_GT(list_.count, 2000);
  // On average a symbol has to serve more than five instances.
  EXPECT_LT(store_.count * 5, list_.count);
  int32_t* map = JBIG2SymbolStoreSortNew(&store_, 0);
  ASSERT_NE(map, nullptr);
  JBIG2InstanceListRemap(&list_, map, 0);
  JBIG2Free(map);
  int32_t code = -1;
  const std::vector<uint8_t> stream = SymbolStream(store_, list_, page, &code);
  ASSERT_EQ(code, 0);
  const EncPage want = Expected(store_, list_, page.width, page.height);
  ExpectBothDecode(stream, want, "text page in symbol mode");
  // Lossy, but close: few pixels differ from the source.
  size_t differ = 0, ink = 0;
  // Both pages have the same size, so their bytes line up and the XOR leaves one set bit for each
  // differing pixel.
  for (size_t i = 0; i < want.rows.size(); ++i) {
    differ += static_cast<size_t>(__builtin_popcount(want.rows[i] ^ page.rows[i]));
    ink += static_cast<size_t>(__builtin_popcount(page.rows[i]));
  }
  // The differing pixels must stay below a tenth of the black pixels in the source.
  EXPECT_LT(differ * 10, ink);
}

}  // namespace
