// JBIG2 encoding of bitmaps made from the input: bytes 0-1 give the width and height (1-256),
// byte 2 the quality (0-9) and the halftone switch, the rest the pixels (repeated as needed).
// Generic coding must decode back exactly with our decoder; the page cut into symbols and
// written as a symbol dictionary and a text region (with large areas and halftone regions when
// found) must decode without error, to exactly the instances drawn when there is no halftone.
// The encode filter's entry at the input's quality and at 10 must give a stream our decoder reads
// (exactly at 10).
#include <cstring>
#include <vector>

#include "fuzz/harness.h"
#include "images/jbig2/jbig2_encode_private.h"
#include "images/jbig2/jbig2_encoder_driver.h"
#include "support/core/as_memory.h"
#include "support/streams/as_filter_dct.h"
#include "images/jbig2/tests/jbig2_segment_wrap.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  return 0;
}

namespace {

// Decodes with our decoder to rows of 1 = black, or fails the run.
std::vector<uint8_t> Decode(const std::vector<uint8_t>& stream, uint32_t w, uint32_t h) {
  // JBIG2DecodeToBitmap allocates the rows, so they go back through JBIG2Free once copied. A
  // failed decode ends the run at the check below, so callers can take the returned vector as
  // complete, with rows of exactly (w + 7) / 8 bytes.
  uint8_t* rows = nullptr;
  uint32_t width = 0, height = 0;
  const int32_t code = JBIG2DecodeToBitmap(nullptr, 0, stream.data(), uint32_t(stream.size()),
                                           &rows, &width, &height, nullptr, nullptr);
  FuzzCheck(code == 0 && rows, "our decoder reads the encoder's stream");
  FuzzCheck(width == w && height == h, "page size kept");
  const uint32_t rowBytes = (w + 7) / 8;
  std::vector<uint8_t> out(size_t(rowBytes) * h);
  // Keeps the w % 8 leading bits of a row's last byte: a width of 10 gives 0xFF00 >> 2 = 0x3FC0,
  // cut to 0xC0. A width divisible by 8 needs its own case, since a shift by 0 would give a mask
  // of 0x00 and wipe eight real pixels.
  const uint8_t mask = w % 8 ? static_cast<uint8_t>(0xFF00 >> (w % 8)) : 0xFF;
  for (size_t i = 0; i < out.size(); ++i) {
    // The decoder's rows have the opposite polarity to the encoder's pages, so every byte is
    // inverted. That also flips the padding, which is why the mask comes after the inversion.
    out[i] = static_cast<uint8_t>(~rows[i]);
    if (i % rowBytes == rowBytes - 1) out[i] &= mask;
  }
  JBIG2Free(rows);
  return out;
}

void Generic(const JBIG2PackedBitmap& page) {
  int32_t code = 0;
  JBIG2Bitmap* bitmap = JBIG2BitmapNew(page.width, page.height, 0, &code);
  FuzzCheck(bitmap != nullptr, "bitmap");
  // Rows are copied singly because each bitmap has its own stride. The full page.stride is taken
  // from each, so the target's stride must not be smaller.
  for (uint32_t y = 0; y < page.height; ++y)
    std::memcpy(bitmap->rows + int64_t(y) * bitmap->stride, page.data + int64_t(y) * page.stride,
                size_t(page.stride));
  std::vector<uint8_t> stream;
  jbig2_wrap::AppendPageInfo(&stream, 0, page.width, page.height);
  JBIG2ByteBuffer data{};
  FuzzCheck(jbig2_wrap::GenericRegionData(&data, bitmap) == 0, "generic coding");
  jbig2_wrap::AppendSegment(&stream, 1, 38, {}, data);
  JBIG2ByteBufferFree(&data);
  JBIG2BitmapDelete(bitmap);
  const std::vector<uint8_t> rows = Decode(stream, page.width, page.height);
  // Comparing one block works only while page.stride equals the packed row length of Decode and
  // the page's padding bits are zero.
  FuzzCheck(std::memcmp(rows.data(), page.data, rows.size()) == 0, "generic round trip");
}

// Runs the encoder's stages by hand. Large areas are taken out first, and only what they leave in
// detector.residue is cut into symbols, so the two steps cannot change places. Both steps add to
// the same store and instance list.
void Symbols(const JBIG2PackedBitmap& page, uint32_t quality, bool halftone) {
  JBIG2SymbolStore store{};
  JBIG2InstanceList list{};
  JBIG2AreaDetector detector{};
  JBIG2MatchThresholds t{};
  JBIG2InstanceListInit(&list);
  JBIG2MatchThresholdsSet(&t, quality);
  FuzzCheck(JBIG2SymbolStoreInit(&store, 500) == 0, "store");
  FuzzCheck(JBIG2AreaDetectorInit(&detector, &page, halftone) == 0, "detector");
  FuzzCheck(JBIG2FindLargeAreas(&detector, halftone, &store, &list) == 0, "large areas");
  FuzzCheck(JBIG2ExtractSymbols(&detector.residue, &t, &store, &list) == 0, "extraction");
  // Sorting renumbers the symbols, while instances refer to them by index. The list has to be
  // remapped before the text region is written or the expected page is drawn, or instances would
  // name the wrong shapes.
  int32_t* map = JBIG2SymbolStoreSortNew(&store, 0);
  FuzzCheck(map != nullptr, "sort");
  JBIG2InstanceListRemap(&list, map, 0);
  JBIG2Free(map);

  std::vector<uint8_t> stream;
  jbig2_wrap::AppendPageInfo(&stream, 0, page.width, page.height);
  uint32_t number = 1;
  JBIG2ByteBuffer data{};
  FuzzCheck(JBIG2ByteBufferInit(&data, 5000) == 0, "buffer");
  // A page without symbols gets neither a dictionary nor a text region, and must still decode from
  // its page information alone.
  if (store.count > 0) {
    FuzzCheck(JBIG2SymbolDictWriteData(&data, &store, 0) == 0, "dictionary");
    jbig2_wrap::AppendSegment(&stream, number++, 0, {}, data);
    // Setting the length to 0 reuses the buffer for the next segment; without it the dictionary's
    // bytes would be repeated in the text region.
    data.length = 0;
    FuzzCheck(JBIG2TextRegionWriteData(&data, &list, &store, &page) == 0, "text region");
    // The text region refers to the dictionary just before it: the dictionary is segment 1, the
    // region is 2 and refers to {1}, and the next free number is 3.
    jbig2_wrap::AppendSegment(&stream, number, 6, {number - 1}, data);
    ++number;
  }
  if (detector.areaCount > 0) {
    data.length = 0;
    FuzzCheck(JBIG2PatternDictWriteData(&data) == 0, "pattern dictionary");
    // Kept apart from the running number because every halftone region refers back to this one
    // dictionary.
    const uint32_t patterns = number++;
    jbig2_wrap::AppendSegment(&stream, patterns, 16, {}, data);
    for (int32_t i = 0; i < detector.areaCount; ++i) {
      data.length = 0;
      FuzzCheck(JBIG2HalftoneRegionWriteData(&data, &detector.areas[i]) == 0, "halftone region");
      jbig2_wrap::AppendSegment(&stream, number++, 22, {patterns}, data);
    }
  }
  JBIG2ByteBufferFree(&data);
  const std::vector<uint8_t> rows = Decode(stream, page.width, page.height);
  // The areas actually found decide this, not the halftone switch: with the switch on but no area
  // found, the page is still compared pixel by pixel.
  if (detector.areaCount == 0) {
    // Every instance drawn at its place with its final representative.
    std::vector<uint8_t> want(rows.size());
    const uint32_t rowBytes = (page.width + 7) / 8;
    for (int32_t i = 0; i < list.count; ++i) {
      const JBIG2SymbolInstance& in = list.instances[i];
      const JBIG2Component* c = store.symbols[in.symbol]->component;
      for (int32_t y = 0; y < c->height; ++y)
        for (int32_t x = 0; x < c->width; ++x) {
          // Sums are 64-bit so that a large offset cannot wrap. Pixels past the right or bottom
          // edge are dropped; px = 10 sets bit 0x80 >> 2 = 0x20 of byte 1 in its row.
          const int64_t px = int64_t(in.s) + x, py = int64_t(in.t) + y;
          if (c->grid[y * c->width + x] == 1 && px < page.width && py < page.height)
            want[size_t(py) * rowBytes + size_t(px / 8)] |= static_cast<uint8_t>(0x80 >> (px % 8));
        }
    }
    FuzzCheck(rows == want, "symbol page draws every instance");
  }
  JBIG2AreaDetectorFree(&detector);
  JBIG2InstanceListFree(&list);
  JBIG2SymbolStoreFree(&store);
}

void Entry(const JBIG2PackedBitmap& page, uint32_t quality, bool halftone) {
  for (uint32_t q : {quality, 10u}) {
    JBIG2EncodeParams params{};
    params.Width = page.width;
    params.Height = page.height;
    params.JB2Quality = static_cast<uint8_t>(q);
    params.InvertImage = 1;
    params.DoHalftoneCoding = halftone;
    uint32_t length = 0;
    uint8_t* coded = JBIG2EncodeRows(page.data, &params, &length);
    FuzzCheck(coded != nullptr, "the entry codes the page");
    // The stream is copied so that the coded buffer can be freed before Decode runs its checks.
    const std::vector<uint8_t> stream(coded, coded + length);
    ASFree(coded);
    const std::vector<uint8_t> rows = Decode(stream, page.width, page.height);
    // Below 10 the pixels may differ, so only a successful decode and the page size are required.
    if (q == 10) FuzzCheck(std::memcmp(rows.data(), page.data, rows.size()) == 0, "lossless entry");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Three bytes of settings and at least one of pixels; with none, n would be 0 and the modulo
  // below a division by zero.
  if (size < 4) return 0;
  const uint32_t width = uint32_t(data[0]) + 1, height = uint32_t(data[1]) + 1;
  // Quality and switch share the byte: 0x85 is 133, so quality 3 with halftones on. The modulo
  // never yields 10, which Entry adds itself.
  const uint32_t quality = data[2] % 10;
  const bool halftone = data[2] & 0x80;
  JBIG2PackedBitmap page{};
  FuzzCheck(JBIG2PackedBitmapInit(&page, width, height) == 0, "page");
  const size_t bytes = size_t(page.stride) * height;
  const size_t n = size - 3;
  for (size_t i = 0; i < bytes; ++i) page.data[i] = data[3 + i % n];
  // The fill also writes input bits past the width. They must be cleared before the coders run,
  // because Decode returns zero padding and the comparisons cover whole bytes.
  JBIG2PackedBitmapSetPadding(&page, 0);
  Generic(page);
  Symbols(page, quality, halftone);
  Entry(page, quality, halftone);
  JBIG2PackedBitmapFree(&page);
  return 0;
}
