/*
 * Turns fixture packs into records, runs streams through the decoder, and brings the resulting
 * rows to the fixtures' form, 1 for black with zero padding, so that tests can compare them byte
 * for byte. A pack is read whole and cut into records; each stream is then decoded and its rows
 * are inverted and masked. Filter output gets the same treatment once it has been collected.
 */
#include "images/jbig2/tests/jbig2_test_util.h"

#include <fstream>
#include <iterator>

std::vector<uint8_t> JBIG2Fixture(const std::string& name) {
  // Tests run in the module's folder.
  std::ifstream in("tests/fixtures/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing fixture " << name;
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

#include <cstring>

#include "images/jbig2/jbig2_codec.h"
#include "images/jbig2/jbig2_private.h"

namespace {
uint32_t Le32(const std::vector<uint8_t>& d, size_t at) {
  // The top byte is widened to unsigned first, since a value of 0x80 or more shifted by 24 would
  // reach the sign bit of an int.
  return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | uint32_t(d[at + 3]) << 24;
}
}  // namespace

std::vector<JBIG2PackRecord> JBIG2ReadPack(const std::string& name) {
  const std::vector<uint8_t> d = JBIG2Fixture(name + ".pack");
  std::vector<JBIG2PackRecord> out;
  size_t at = 0;
  while (at < d.size()) {
    JBIG2PackRecord r;
    // Record layout, little-endian: 16-bit name length, name, 32-bit stream length, stream, then
    // width, height and row byte count, and the rows.
    const size_t nameLength = d[at] | d[at + 1] << 8;
    at += 2;
    r.name.assign(reinterpret_cast<const char*>(&d[at]), nameLength);
    at += nameLength;
    const uint32_t length = Le32(d, at);
    at += 4;
    r.stream.assign(d.begin() + at, d.begin() + at + length);
    at += length;
    r.width = Le32(d, at);
    r.height = Le32(d, at + 4);
    const uint32_t rows = Le32(d, at + 8);
    at += 12;
    r.rows.assign(d.begin() + at, d.begin() + at + rows);
    at += rows;
    out.push_back(std::move(r));
  }
  return out;
}

JBIG2Page JBIG2DecodePage(const std::vector<uint8_t>& stream, const std::vector<uint8_t>& globals,
                          JBIG2Segment*** keptOut, uint32_t* keptCountOut) {
  JBIG2Page page;
  uint8_t* rows = nullptr;
  JBIG2Segment** kept = nullptr;
  uint32_t keptCount = 0;
  page.code = JBIG2DecodeStream(
      globals.empty() ? nullptr : globals.data(), static_cast<uint32_t>(globals.size()),
      stream.empty() ? reinterpret_cast<const uint8_t*>("") : stream.data(),
      static_cast<uint32_t>(stream.size()), &rows, &page.width, &page.height, &kept, &keptCount);
  // Ownership passes to the caller only when both pointers are given, even if decoding failed;
  // otherwise the segments are freed here.
  if (keptOut && keptCountOut) {
    *keptOut = kept;
    *keptCountOut = keptCount;
  } else {
    JBIG2SegmentArrayFree(kept, keptCount);
  }
  if (page.code != 0) {
    EXPECT_EQ(rows, nullptr);
    return page;
  }
  JBIG2PageTakeRows(&page, rows);
  return page;
}

void JBIG2PageTakeRows(JBIG2Page* page, uint8_t* rows) {
  const uint32_t rowBytes = (page->width + 7) / 8;
  page->rows.assign(rows, rows + uint64_t(rowBytes) * page->height);
  JBIG2Free(rows);
  // Keeps the real pixels of a row's last byte: width 13 leaves 5, and 0xFF00 >> 5 cut to a byte
  // is 0xF8.
  const uint8_t mask = page->width % 8 ? static_cast<uint8_t>(0xFF00 >> (page->width % 8)) : 0xFF;
  for (size_t i = 0; i < page->rows.size(); ++i) {
    page->rows[i] = static_cast<uint8_t>(~page->rows[i]);
    // Masking follows the inversion, which would otherwise set zero padding bits to 1.
    if (i % rowBytes == rowBytes - 1) page->rows[i] &= mask;
  }
}

void JBIG2ExpectPack(const std::string& pack) {
  const auto records = JBIG2ReadPack(pack);
  ASSERT_FALSE(records.empty());
  for (const JBIG2PackRecord& r : records) {
    const JBIG2Page page = JBIG2DecodePage(r.stream);
    ASSERT_EQ(page.code, 0) << r.name;
    EXPECT_EQ(page.width, r.width) << r.name;
    EXPECT_EQ(page.height, r.height) << r.name;
    EXPECT_TRUE(page.rows == r.rows) << r.name;
  }
}

const JBIG2PackRecord& JBIG2PackRecordNamed(std::vector<JBIG2PackRecord>* cache,
                                            const std::string& pack, const std::string& name) {
  // A filled cache is used whatever the pack name, so keep one cache per pack; returned references
  // point into it.
  if (cache->empty()) *cache = JBIG2ReadPack(pack);
  for (const JBIG2PackRecord& r : *cache)
    if (r.name == name) return r;
  ADD_FAILURE() << "no record " << name;
  static const JBIG2PackRecord none;
  return none;
}

std::vector<uint8_t> JBIG2FilterRows(ASStm f, uint32_t width) {
  std::vector<uint8_t> out;
  uint8_t buf[37];
  for (;;) {
    const uint32_t n = ASStmRead(buf, 1, sizeof buf, f);
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  // Reads may end mid-row, so rows are located only in the joined output.
  const uint32_t rowBytes = (width + 7) / 8;
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<uint8_t>(~out[i]);
    if (width % 8 && i % rowBytes == rowBytes - 1)
      out[i] &= static_cast<uint8_t>(0xFF00 >> (width % 8));
  }
  return out;
}
