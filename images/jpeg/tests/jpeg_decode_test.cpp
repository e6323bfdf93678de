// Decoding against the independent JPEG tools: cjpeg writes the fixtures, djpeg is the reference.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "jpeg_test_util.h"
#include "libjpeg_writer.h"

namespace {

using namespace jpegtest;

class JpegDecode : public SupportThreadTest {};

// CMYK as the Adobe convention stores it becomes RGB as round(C K / 255), ... (djpeg's PPM).
std::string CmykToRgb(const std::string& cmyk) {
  std::string rgb;
  for (size_t i = 0; i + 3 < cmyk.size(); i += 4) {
    const int k = static_cast<uint8_t>(cmyk[i + 3]);
    for (int j = 0; j < 3; ++j) {
      rgb.push_back(static_cast<char>((static_cast<uint8_t>(cmyk[i + j]) * k + 127) / 255));
    }
  }
  return rgb;
}

// What the Python marker walker finds in a file: scans, the frame marker, whether a DQT holds
// 16-bit tables, the APP14 transform byte (-1 without one) and the sampling factors.
struct Walk {
  int scans = 0, sof = 0, wideDqt = 0, transform = -1;
  std::string sampling;
};

Walk WalkMarkers(const std::string& jpeg) {
  const std::string walker = R"(
import sys
data = sys.stdin.buffer.read()
pos, scans, sof, wide, transform, sampling = 2, 0, 0, 0, -1, ''
while pos + 4 <= len(data):
    marker = data[pos + 1]
    length = (data[pos + 2] << 8) | data[pos + 3]
    body = data[pos + 4:pos + 2 + length]
    if marker in (0xC0, 0xC1, 0xC2):
        sof = marker
        sampling = ','.join('%dx%d' % (body[7 + 3 * i] >> 4, body[7 + 3 * i] & 15) for i in range(body[5]))
    if marker == 0xDB:
        i = 0
        while i < len(body):
            wide |= body[i] >> 4
            i += 1 + 64 * (2 if body[i] >> 4 else 1)
    if marker == 0xEE and body[:5] == b'Adobe':
        transform = body[11]
    pos += 2 + length
    if marker == 0xDA:
        scans += 1
        while pos + 1 < len(data) and not (data[pos] == 0xFF and data[pos + 1] not in (0, *range(0xD0, 0xD8))):
            pos += 1
    if marker == 0xD9:
        break
print(scans, sof, wide, transform, sampling)
)";
  Walk w;
  char sampling[64] = {};
  const std::string out = lark_testing::RunPython(walker, jpeg);
  EXPECT_EQ(std::sscanf(out.c_str(), "%d %d %d %d %63s", &w.scans, &w.sof, &w.wideDqt, &w.transform,
                        sampling),
            5)
      << out;
  w.sampling = sampling;
  return w;
}

struct ToolCase {
  const char* name;
  std::vector<std::string> cjpeg;
  int channels, width, height;
  bool subsampled;  // compared with replicate upsampling
  int bound;
  int scans;
  int sof;  // frame marker
};

TEST_F(JpegDecode, MatchesDjpegWithinBound) {
  const ToolCase cases[] = {
      {"gray", {"-grayscale"}, 3, 61, 37, false, 1, 1, 0xC0},
      {"1x1", {"-sample", "1x1"}, 3, 61, 37, false, 2, 1, 0xC0},
      {"2x1", {"-sample", "2x1"}, 3, 61, 37, true, 2, 1, 0xC0},
      {"gray 2x2", {"-grayscale", "-sample", "2x2"}, 1, 61, 37, false, 1, 1, 0xC0},
      {"4x1", {"-sample", "4x1"}, 3, 61, 37, true, 2, 1, 0xC0},
      // Bounds with vertical subsampling include the second line of each pair built from the first
      // by the luminance difference, which differs where the first line was clamped.
      {"1x2", {"-sample", "1x2"}, 3, 61, 37, true, 6, 1, 0xC0},
      {"2x2,2x1,1x1", {"-sample", "2x2,2x1,1x1"}, 3, 61, 37, true, 6, 1, 0xC0},
      {"default 2x2", {}, 3, 61, 37, true, 5, 1, 0xC0},
      {"progressive", {"-progressive"}, 3, 61, 37, true, 5, 10, 0xC2},
      {"restart", {"-restart", "1"}, 3, 64, 40, true, 8, 1, 0xC0},
      {"optimize", {"-optimize"}, 3, 61, 37, true, 5, 1, 0xC0},
      {"quality 5", {"-quality", "5"}, 3, 61, 37, true, 4, 1, 0xC1},
      {"quality 50", {"-quality", "50"}, 3, 61, 37, true, 8, 1, 0xC0},
      {"quality 95", {"-quality", "95"}, 3, 61, 37, true, 13, 1, 0xC0},
  };
  for (const int plain : {0, 1}) {
    DCTSetForcePlain(plain);
    for (const ToolCase& t : cases) {
      SCOPED_TRACE(std::string(t.name) + (plain ? " plain" : " sse2"));
      const std::string jpeg = Cjpeg(t.cjpeg, MakePnm(t.width, t.height, t.channels, 7));
      const Walk walk = WalkMarkers(jpeg);
      EXPECT_EQ(walk.scans, t.scans);
      EXPECT_EQ(walk.sof, t.sof);
      EXPECT_EQ(walk.wideDqt, t.sof == 0xC1 ? 1 : 0);  // quality 5 needs 16-bit tables
      const Decoded d = Decode(jpeg);
      ASSERT_EQ(d.raised, 0u) << d.error.message;
      EXPECT_EQ(d.rowCalls, static_cast<uint32_t>(t.height));
      std::vector<std::string> djpeg{"djpeg", "-dct", "float"};
      if (t.subsampled) {
        djpeg.push_back("-nosmooth");
      }
      const Pnm ref = ParsePnm(Tool(djpeg, jpeg));
      EXPECT_EQ(d.columns, static_cast<uint32_t>(ref.width));
      EXPECT_EQ(d.components, static_cast<uint32_t>(ref.channels));
      const int diff = MaxDiff(d.pixels, ref.pixels);
      EXPECT_LE(diff, t.bound);
    }
  }
  DCTSetForcePlain(0);
}

TEST_F(JpegDecode, RestartMarkersEveryMcuRow) {
  const std::string jpeg = Cjpeg({"-restart", "1"}, MakePnm(64, 40, 3, 3));
  const std::string walker = R"(
import sys
data = sys.stdin.buffer.read()
i = data.find(b'\xff\xdd')
print((data[i + 4] << 8) | data[i + 5], sum(1 for j in range(len(data) - 1) if data[j] == 0xFF and 0xD0 <= data[j + 1] <= 0xD7))
)";
  const std::string out = lark_testing::RunPython(walker, jpeg);
  int interval = 0, rst = 0;
  ASSERT_EQ(std::sscanf(out.c_str(), "%d %d", &interval, &rst), 2);
  EXPECT_EQ(interval, 4);
  EXPECT_EQ(rst, 2);  // three MCU rows of 16 lines
}

TEST_F(JpegDecode, CmykAndYcckMatchDjpegRgb) {
  struct {
    const char* name;
    std::string jpeg;
    uint16_t transform;
    int bound;
  } cases[] = {
      {"cmyk", GhostscriptCmyk(48, 40), 0, 1},
      {"ycck", WriteYcck(50, 36), 2, 5},
  };
  for (auto& t : cases) {
    SCOPED_TRACE(t.name);
    const Walk walk = WalkMarkers(t.jpeg);
    EXPECT_EQ(walk.transform, t.transform);
    if (t.transform == 2) {
      EXPECT_EQ(walk.sampling, "2x2,1x1,1x1,2x2");
    }
    const Decoded d = Decode(t.jpeg);
    ASSERT_EQ(d.raised, 0u) << d.error.message;
    EXPECT_EQ(d.components, 4u);
    EXPECT_EQ(d.transform, t.transform);
    const Pnm ref = ParsePnm(Tool({"djpeg", "-dct", "float", "-nosmooth", "-pnm"}, t.jpeg));
    ASSERT_EQ(ref.channels, 3);
    const int diff = MaxDiff(CmykToRgb(d.pixels), ref.pixels);
    EXPECT_LE(diff, t.bound);
  }
}

// Flat images: DC-only blocks give floor(DC Q0 / 8 + 128.5), exactly what djpeg gives.
TEST_F(JpegDecode, FlatGrayIsExact) {
  for (const int level : {0, 1, 77, 128, 200, 254, 255}) {
    for (const char* quality : {"5", "50", "95", "100"}) {
      SCOPED_TRACE(std::to_string(level) + " at quality " + quality);
      const std::string jpeg = Cjpeg({"-quality", quality}, MakePnm(24, 16, 1, 0, level));
      const Decoded d = Decode(jpeg);
      ASSERT_EQ(d.raised, 0u);
      EXPECT_EQ(d.pixels, ParsePnm(Tool({"djpeg"}, jpeg)).pixels);
    }
  }
}

// The progressive file and its sequential twin hold the same coefficients.
TEST_F(JpegDecode, ProgressiveEqualsSequentialTwin) {
  for (const int plain : {0, 1}) {
    DCTSetForcePlain(plain);
    const std::string progressive = Cjpeg({"-progressive"}, MakePnm(77, 45, 3, 11));
    const std::string twin = Tool({"jpegtran", "-optimize"}, progressive);
    EXPECT_EQ(WalkMarkers(twin).scans, 1);
    EXPECT_EQ(WalkMarkers(progressive).sof, 0xC2);
    const Decoded a = Decode(progressive);
    const Decoded b = Decode(twin);
    ASSERT_EQ(a.raised, 0u);
    ASSERT_EQ(b.raised, 0u);
    EXPECT_EQ(a.pixels.size(), 77u * 45 * 3);
    EXPECT_EQ(a.pixels, b.pixels);
    // The sequential twin decoded through stored coefficients (buffered mode) as well.
    DecodeOptions buffered;
    buffered.mode = 'b';
    EXPECT_EQ(Decode(twin, buffered).pixels, b.pixels);
  }
  DCTSetForcePlain(0);
}

// Scan by scan, a buffered decode delivers the whole image after each scan, refined by it; the
// last delivery is the image of the ordinary decode.
TEST_F(JpegDecode, ScanByScanDeliversEveryScan) {
  const std::string jpeg = Cjpeg({"-progressive"}, MakePnm(40, 24, 3, 6));
  ASSERT_EQ(WalkMarkers(jpeg).scans, 10);
  DecodeOptions options;
  options.mode = 'b';
  options.scanByScan = 1;
  const Decoded steps = Decode(jpeg, options);
  ASSERT_EQ(steps.raised, 0u) << steps.error.message;
  EXPECT_EQ(steps.rowCalls, 10u * 24);
  const Decoded whole = Decode(jpeg);
  ASSERT_EQ(steps.pixels.size(), 10 * whole.pixels.size());
  EXPECT_EQ(steps.pixels.substr(9 * whole.pixels.size()), whole.pixels);
  EXPECT_NE(steps.pixels.substr(0, whole.pixels.size()), whole.pixels);
}

}  // namespace
