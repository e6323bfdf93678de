// The support layer's DCT entries once the image layer has filled their table: the public
// records, the JFIF densities of the information record and the fixed encoder settings.
#include <gtest/gtest.h>

#include <cstddef>

#include "jpeg_test_util.h"
#include "support/streams/as_stm_mem.h"

namespace {

using namespace jpegtest;

// Checks the codec as callers of the support layer see it. One test pins the record layouts, one
// patches densities into a file and reads them back through the information record, and one
// encodes raw rows to memory and takes the result apart again. The last calls the filters'
// procedure tables directly, where slots that do not suit the filter's direction must answer with
// their failure value.
class JpegSupportEntries : public SupportThreadTest {};

TEST_F(JpegSupportEntries, RecordLayouts) {
  // Native LP64 layouts of the records in their fields' order.
  EXPECT_EQ(sizeof(DCTDecodeParams), 48u);
  // The 8-byte pointer at 32 puts the next field at 40. Adding or moving a field shifts the
  // offsets after it, which breaks callers built with the old layout.
  EXPECT_EQ(offsetof(DCTDecodeParams, markerProc), 32u);
  EXPECT_EQ(offsetof(DCTDecodeParams, colorTransform), 40u);
  EXPECT_EQ(offsetof(DCTDecodeParams, upsample), 46u);
  EXPECT_EQ(sizeof(DCTImageInfo), 216u);
  EXPECT_EQ(offsetof(DCTImageInfo, markers), 24u);
  EXPECT_EQ(offsetof(DCTImageInfo, scanValues), 56u);
  EXPECT_EQ(sizeof(DCTEncodeParams), 112u);
  EXPECT_EQ(offsetof(DCTEncodeParams, qFactor), 28u);
  EXPECT_EQ(offsetof(DCTEncodeParams, method), 38u);
  EXPECT_EQ(offsetof(DCTEncodeParams, markers), 48u);
  EXPECT_EQ(offsetof(DCTEncodeParams, script), 90u);
  EXPECT_EQ(offsetof(DCTEncodeParams, noRestart), 104u);
  EXPECT_NE(DCTGetFilterProcs(), nullptr);  // filled at the image layer's static initialisation
}

TEST_F(JpegSupportEntries, DecodeInfoReadsTheJFIFSegment) {
  std::string jpeg = Cjpeg({}, MakePnm(30, 20, 3, 1));
  Segments s = Split(jpeg);
  const int app0 = s.Find(0xE0);
  ASSERT_GE(app0, 0);
  // The payload starts with "JFIF" and a zero byte, then two version bytes, so the units byte is
  // at index 7.
  std::string& p = s.head[app0].payload;
  p[7] = 1;  // units, then X and Y densities
  // Densities are stored high byte first: 1 x 256 + 44 = 300 across, and 0 x 256 + 150 = 150 down.
  p[8] = 1;
  p[9] = 44;
  p[10] = 0;
  p[11] = static_cast<char>(150);
  jpeg = s.Join();
  ASStm src = ASStmOpenOnMemory(jpeg.data(), static_cast<int32_t>(jpeg.size()), 1);
  ASDCTDecodeParams params{8, 0x3FFF};
  ASDCTDecodeInfo info{};
  // The caller sets the record's size before the call, as the encode test does for its parameters.
  info.size = sizeof info;
  ASStm f = ASDCTDecodeOpenWithParams(src, 1, &params, &info);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(info.columns, 30u);
  EXPECT_EQ(info.rows, 20u);
  EXPECT_EQ(info.colors, 3u);
  EXPECT_EQ(info.colorTransform, 1u);
  EXPECT_EQ(info.hasJFIF, 1);
  EXPECT_EQ(info.jfifUnits, 1);
  EXPECT_EQ(info.xDensity, 300);
  EXPECT_EQ(info.yDensity, 150);
  // One row: 30 pixels of 3 bytes.
  uint8_t row[90];
  EXPECT_EQ(ASStmRead(row, 1, sizeof row, f), sizeof row);
  EXPECT_EQ(ASStmClose(f), 0);  // closes the source too
}

TEST_F(JpegSupportEntries, EncodeWithPublicParams) {
  const std::string pixels = ParsePnm(MakePnm(24, 16, 3, 2)).pixels;
  std::string block(1 << 16, '\0');
  ASStm out = ASStmOpenOnMemory(block.data(), static_cast<int32_t>(block.size()), 0);
  ASDCTEncodeParams p{};
  p.size = sizeof p;
  p.columns = 24;
  p.rows = 16;
  p.colors = 3;
  p.qFactor = 1.0f;
  p.colorTransform = 1;
  ASStm f = ASDCTEncodeOpenWithParams(out, 0, &p);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(ASStmWrite(pixels.data(), 1, static_cast<uint32_t>(pixels.size()), f), pixels.size());
  EXPECT_EQ(ASStmClose(f), 0);
  // Taken after the filter is closed, so the end of the file has been written, and before the
  // memory stream is closed, while its position can still be asked.
  const std::string jpeg = block.substr(0, static_cast<size_t>(ASStmTell(out)));
  ASStmClose(out);
  const Segments s = Split(jpeg);
  ASSERT_GE(s.Find(0xE0), 0);  // JFIF with the image's size as densities
  // Units 0, then 0x0018 = 24 across and 0x0010 = 16 down.
  EXPECT_EQ(s.head[s.Find(0xE0)].payload.substr(7, 5), std::string("\0\0\x18\0\x10", 5));
  EXPECT_GE(s.Find(0xEE), 0);  // the maker's segment
  EXPECT_LT(s.Find(0xDD), 0);  // no restart markers
  const Decoded d = Decode(jpeg);
  ASSERT_EQ(d.raised, 0u);
  // Only the sizes are compared, since JPEG coding does not give back the exact pixels.
  EXPECT_EQ(d.pixels.size(), pixels.size());
}

TEST_F(JpegSupportEntries, ProcsTablesSlotBySlot) {
  const std::string jpeg = Cjpeg({}, MakePnm(8, 8, 1, 1));
  std::string copy = jpeg;
  ASStm src = ASStmOpenOnMemory(copy.data(), static_cast<int32_t>(copy.size()), 1);
  ASStm d = DCTDecodeFilterOpen(src, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(d, nullptr);
  const ASStmProcs* p = d->procs;
  EXPECT_STREQ(p->name, "!DCTDecodeFilter");
  // The decode filter only reads, so writing, seeking and the other slots below must refuse
  // without disturbing the reads that follow.
  EXPECT_EQ(p->flushBuf(0, d), -1);
  EXPECT_EQ(p->write("x", 1, 1, d), 0u);
  EXPECT_EQ(p->available(d), -1);
  EXPECT_EQ(p->reset(d), -1);
  EXPECT_EQ(p->finish(d), -1);
  EXPECT_EQ(p->seek(d, 0, 0), -1);
  EXPECT_EQ(p->tell(d), -1);
  EXPECT_EQ(p->directAccess(d, 0, 1), nullptr);
  const int first = ASStmGetc(d);
  // Works because the byte just read is still in the row's buffer.
  EXPECT_EQ(ASStmUnGetc(first, d), first);  // unget within the row
  EXPECT_EQ(ASStmGetc(d), first);
  EXPECT_EQ(ASStmClose(d), 0);
  ASStmClose(src);
  std::string block(4096, '\0');
  ASStm out = ASStmOpenOnMemory(block.data(), 4096, 0);
  DCTEncodeParams e{};
  e.columns = 8;
  e.rows = 8;
  e.colors = 1;
  e.qFactor = 1.0f;
  ASStm w = DCTEncodeFilterOpen(out, &e, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  p = w->procs;
  EXPECT_STREQ(p->name, "!DCTEncodeFilter");
  EXPECT_EQ(p->fill(w), -1);
  char byte;
  EXPECT_EQ(p->read(&byte, 1, 1, w), 0u);
  EXPECT_EQ(p->unget('a', w), -1);
  EXPECT_EQ(p->available(w), -1);
  EXPECT_EQ(p->reset(w), -1);
  EXPECT_EQ(p->finish(w), -1);
  EXPECT_EQ(p->seek(w, 0, 0), -1);
  EXPECT_EQ(p->tell(w), -1);
  EXPECT_EQ(p->directAccess(w, 0, 1), nullptr);
  // Exactly the whole image: 8 x 8 pixels of one byte.
  const std::string rows(64, '\x30');
  EXPECT_EQ(ASStmWrite(rows.data(), 1, 64, w), 64u);
  EXPECT_EQ(ASStmPutByte('x', w), -1);  // the image is complete
  // After the refused extra byte the close reports -1 too; the encode test, which writes just its
  // image, gets 0.
  EXPECT_EQ(ASStmClose(w), -1);
  ASStmClose(out);
}

}  // namespace
