// Kept marker segments, the maker's colour-transform segment, and arithmetic that must wrap
// instead of overflowing on extreme (valid or damaged) data.
#include <gtest/gtest.h>

#include "jpeg_test_util.h"

namespace {

using namespace jpegtest;

class JpegMarkers : public SupportThreadTest {};

struct Seen {
  int code;
  std::string payload;
};
std::vector<Seen> gSeen;
int gKeep = 1;

int RecordingMarkerProc(const uint8_t* payload, int32_t code, int32_t length) {
  gSeen.push_back(
      {code, std::string(reinterpret_cast<const char*>(payload), static_cast<size_t>(length))});
  return gKeep;
}

std::string SegmentBytes(int marker, const std::string& payload) {
  std::string s = {'\xFF', static_cast<char>(marker), static_cast<char>((payload.size() + 2) >> 8),
                   static_cast<char>(payload.size() + 2)};
  return s + payload;
}

// The maker's segment: version 100, flags 0, transform 1, then a creator-id record.
const std::string kMakerSegment =
    std::string("Adobe\x00\x64\x00\x00\x00\x00\x01\x05\x00\x02\x12\x34", 17);

struct Fixture {
  std::string jpeg;
  std::vector<Segment> kept;  // in file order
};

Fixture WithMarkers() {
  Segments s = Split(Cjpeg({"-grayscale"}, MakePnm(24, 16, 1, 4)));
  const int dqt = s.Find(0xDB);
  const std::vector<Segment> added = {
      {0xE1, std::string("Exif\0\0first", 11)},
      {0xEE, kMakerSegment},
      {0xE1, std::string(300, 'x')},
      {0xFE, "a comment"},
      {0xEE, std::string("Other identifier", 16)},  // not the maker's: kept like any APPn
  };
  s.head.insert(s.head.begin() + dqt, added.begin(), added.end());
  Fixture f;
  f.jpeg = s.Join();
  for (const Segment& seg : s.head) {
    const bool app = (seg.marker >= 0xE0 && seg.marker <= 0xEF) || seg.marker == 0xFE;
    if (app && seg.payload != kMakerSegment) f.kept.push_back(seg);
  }
  return f;
}

// Decodes with the recording proc answering `keep`; the kept list is the caller's to free.
Decoded DecodeRecording(const std::string& jpeg, int keep) {
  gSeen.clear();
  gKeep = keep;
  DecodeOptions options;
  options.markerProc = RecordingMarkerProc;
  options.keepMarkers = true;
  return Decode(jpeg, options);
}

TEST_F(JpegMarkers, KeptSegmentsArriveInFileOrderAsInTheFile) {
  const Fixture f = WithMarkers();
  ASSERT_EQ(f.kept.size(), 5u);  // JFIF APP0, two APP1, COM, the other APP14
  const Decoded d = DecodeRecording(f.jpeg, 1);
  ASSERT_EQ(d.raised, 0u) << d.error.message;
  ASSERT_EQ(gSeen.size(), f.kept.size());
  size_t i = 0;
  for (const DCTMarkerRec* r = d.markers; r != nullptr; r = r->next, ++i) {
    ASSERT_LT(i, f.kept.size());
    EXPECT_EQ(gSeen[i].code, f.kept[i].marker);
    EXPECT_EQ(gSeen[i].payload, f.kept[i].payload);
    EXPECT_EQ(r->size, f.kept[i].payload.size() + 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->Bytes()), r->size),
              SegmentBytes(f.kept[i].marker, f.kept[i].payload));
  }
  EXPECT_EQ(i, f.kept.size());
  FreeMarkers(d.markers);
}

TEST_F(JpegMarkers, ProcReturningZeroKeepsNothing) {
  const Fixture f = WithMarkers();
  const Decoded d = DecodeRecording(f.jpeg, 0);
  ASSERT_EQ(d.raised, 0u);
  EXPECT_EQ(gSeen.size(), f.kept.size());
  EXPECT_EQ(d.markers, nullptr);
}

// The maker's segment is read (its transform 1 on a gray frame resolves to none), never kept.
TEST_F(JpegMarkers, MakerSegmentIsReadNotKept) {
  const Fixture f = WithMarkers();
  const Decoded d = DecodeRecording(f.jpeg, 1);
  for (const DCTMarkerRec* r = d.markers; r != nullptr; r = r->next) {
    EXPECT_NE(std::string(reinterpret_cast<const char*>(r->Bytes()) + 4, 5), "Adobe");
  }
  EXPECT_EQ(d.transform, 0u);
  FreeMarkers(d.markers);
}

// ---- Arithmetic on extreme data ----

class JpegWrapping : public SupportThreadTest {};

std::string WideQuantisers(const std::string& jpeg) {
  Segments s = Split(jpeg);
  for (Segment& seg : s.head) {
    if (seg.marker != 0xDB) continue;
    seg.payload = std::string(1, '\x10') + std::string(128, '\xFF');  // one 16-bit table of 65535
  }
  return s.Join();
}

// 65535 x S(7, 7) does not fit 32 bits: dequantisation wraps, and the file still decodes.
TEST_F(JpegWrapping, SixteenBitQuantisersDecode) {
  for (const char* mode : {"-baseline", "-progressive"}) {
    SCOPED_TRACE(mode);
    std::vector<std::string> options{"-grayscale", "-quality", "100"};
    if (std::string(mode) == "-progressive") options.push_back(mode);
    const std::string jpeg = WideQuantisers(Cjpeg(options, MakePnm(40, 24, 1, 9)));
    for (const int plain : {0, 1}) {
      DCTSetForcePlain(plain);
      const Decoded d = Decode(jpeg);
      EXPECT_EQ(d.raised, 0u) << d.error.message;
      EXPECT_EQ(d.rowCalls, 24u);
    }
  }
  DCTSetForcePlain(0);
}

// A scan whose DC differences are all +2047 drives the prediction past 2^31 after a million
// blocks; it wraps instead of overflowing.
TEST_F(JpegWrapping, DcPredictionWraps) {
  const int size = 8200;  // 1025 x 1025 blocks
  std::string jpeg = "\xFF\xD8";
  jpeg += SegmentBytes(0xDB, std::string(1, '\x10') + std::string(128, '\xFF'));
  jpeg += SegmentBytes(0xC0, std::string("\x08\x20\x08\x20\x08\x01\x01\x11\x00", 9));
  jpeg += SegmentBytes(0xC4, std::string("\x00\x01", 2) + std::string(15, '\0') + "\x0B");
  jpeg +=
      SegmentBytes(0xC4, std::string("\x10\x01", 2) + std::string(15, '\0') + std::string(1, '\0'));
  jpeg += SegmentBytes(0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6));
  // Per block: DC code 0, eleven 1 bits, AC code 0 (end of block).
  uint64_t acc = 0;
  int bits = 0;
  const long blocks = static_cast<long>(size / 8) * (size / 8);
  for (long b = 0; b < blocks; ++b) {
    acc = (acc << 13) | (0x7FFu << 1);
    bits += 13;
    while (bits >= 8) {
      const uint8_t byte = static_cast<uint8_t>(acc >> (bits - 8));
      jpeg.push_back(static_cast<char>(byte));
      if (byte == 0xFF) jpeg.push_back('\0');
      bits -= 8;
    }
  }
  if (bits > 0) jpeg.push_back(static_cast<char>((acc << (8 - bits)) | ((1u << (8 - bits)) - 1)));
  jpeg += "\xFF\xD9";
  DecodeOptions options;
  options.keepPixels = false;
  const Decoded d = Decode(jpeg, options);
  EXPECT_EQ(d.raised, 0u) << d.error.message;
  EXPECT_EQ(d.rowCalls, static_cast<uint32_t>(size));
}

// A gray 8x8 frame (all quantisers 1) whose one block is given as a string of bits. The AC table
// codes: 00 run of 16 zeros, 01 run 10 size 3, 10 run 15 size 3, 110 end of block.
std::string OneBlock(const std::string& blockBits) {
  std::string jpeg = "\xFF\xD8";
  jpeg += SegmentBytes(0xDB, std::string(1, '\0') + std::string(64, '\x01'));
  jpeg += SegmentBytes(0xC0, std::string("\x08\x00\x08\x00\x08\x01\x01\x11\x00", 9));
  jpeg +=
      SegmentBytes(0xC4, std::string("\x00\x01", 2) + std::string(15, '\0') + std::string(1, '\0'));
  jpeg += SegmentBytes(0xC4, std::string("\x10\x00\x03\x01", 4) + std::string(13, '\0') +
                                 std::string("\xF0\xA3\xF3\x00", 4));
  jpeg += SegmentBytes(0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6));
  std::string bits = blockBits;
  while (bits.size() % 8 != 0) bits.push_back('1');
  for (size_t i = 0; i < bits.size(); i += 8) {
    const char byte = static_cast<char>(std::stoi(bits.substr(i, 8), nullptr, 2));
    jpeg.push_back(byte);
    if (byte == '\xFF') jpeg.push_back('\0');
  }
  return jpeg + "\xFF\xD9";
}

// Runs of zeros that carry a position past 63 put the value in the spare slot; the block decodes
// as if it had ended there.
TEST_F(JpegWrapping, PositionsPast63LandInTheSpareSlot) {
  const std::string head =
      "0"
      "000000"
      "01"
      "111";  // DC 0, 3 x 16 zeros, +7 at position 59
  for (const int plain : {0, 1}) {
    DCTSetForcePlain(plain);
    const Decoded spare = Decode(OneBlock(head + "10"
                                                 "111"));  // run 15 from 60: position 75
    const Decoded ended = Decode(OneBlock(head + "110"));
    ASSERT_EQ(spare.raised, 0u) << spare.error.message;
    ASSERT_EQ(ended.raised, 0u) << ended.error.message;
    EXPECT_EQ(spare.pixels.size(), 64u);
    EXPECT_EQ(spare.pixels, ended.pixels);
    EXPECT_NE(spare.pixels, std::string(64, '\x80'));  // the value at 59 counts
  }
  DCTSetForcePlain(0);
}

}  // namespace
