// The DCT encode filter against the independent tools: quantisation tables, markers, coding of
// every sampling and method, encoder errors and the scan directory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "images/jpeg/dct_encode_private.h"
#include "jpeg_test_util.h"
#include "support/streams/as_stm_mem.h"
#include "support/streams/as_stm_proc.h"
#include "testing/string_sink.h"

namespace {

using namespace jpegtest;

// Pushes known pixels through the DCT encode filter and checks the finished JPEG by independent
// means. Params supplies default settings, Encode opens the filter over an in-memory Target,
// writes, closes and returns the bytes, and the tests then take those apart with Split and
// PythonWalk or decode them with djpeg and the project's own decoder. Tests that need encoder
// state, or a target that behaves differently, open the filter themselves. The later transcode
// tests hand finished JPEGs to DCTConvertOpen and DCTConvertRun and expect the same quantisation
// tables and pixels to come out. In each case the filter is closed before the stream beneath it.
class JpegEncode : public SupportThreadTest {};

// A memory target large enough for the test images; Written() is what the filter wrote.
struct Target {
  // Declared before stm because the stream writes straight into this buffer; the string must not
  // be resized or moved while the stream is open.
  std::string block;
  ASStm stm;
  explicit Target(size_t room = 1 << 22) : block(room, '\0') {
    // The last argument is 0 for the memory streams written to in these tests and 1 for those read
    // from.
    stm = ASStmOpenOnMemory(block.data(), static_cast<int32_t>(block.size()), 0);
  }
  ~Target() { ASStmClose(stm); }
  // The stream position serves as the length, so call this after the filter has been closed, when
  // its last bytes are out, and while the stream is still open.
  std::string Written() { return block.substr(0, static_cast<size_t>(ASStmTell(stm))); }
};

// Starts from a zeroed struct, so a field not set here is 0 until the test changes it. Three
// colours get transform 1; gray and CMYK get 0, so a YCCK test has to set 2 itself.
DCTEncodeParams Params(int columns, int rows, int colors, float q = 1.0f) {
  DCTEncodeParams p{};
  p.columns = static_cast<uint16_t>(columns);
  p.rows = static_cast<uint16_t>(rows);
  p.colors = static_cast<uint8_t>(colors);
  p.qFactor = q;
  p.colorTransform = colors == 3 ? 1 : 0;
  return p;
}

// When the open fails, jpeg stays empty and closeResult keeps its 0, so check opened before
// trusting either.
struct Encoded {
  std::string jpeg;
  int closeResult = 0;
  ErrorRecord error;
  bool opened = false;
};

// Writes pixels (rows of columns x colors bytes) through the filter into a memory target.
Encoded Encode(const std::string& pixels, DCTEncodeParams p, bool record = false) {
  Encoded out;
  Target target;
  if (record) {
    // p is this function's own copy, so the pointer into out never reaches the caller's struct,
    // and a test can reuse its parameters for a later run without recording.
    p.errorProc = RecordingErrorProc;
    p.errorProcData = &out.error;
  }
  ASStm f = nullptr;
  const ASErrorCode raised = ASCatchToCode(
      [&] { f = DCTEncodeFilterOpen(target.stm, &p, nullptr, nullptr); });
  out.opened = f != nullptr;
  if (f == nullptr) {
    // A raise during the open is accepted only when the caller asked for errors to be recorded. A
    // null filter without a raise passes here, which is why tests assert opened themselves.
    EXPECT_TRUE(record || raised == 0) << std::hex << raised;
    return out;
  }
  EXPECT_STREQ(f->procs->name, "!DCTEncodeFilter");
  const uint32_t written = ASStmWrite(pixels.data(), 1, static_cast<uint32_t>(pixels.size()), f);
  EXPECT_EQ(written, pixels.size());
  // Closing comes before reading the target, so bytes the filter puts out at its close are counted
  // in Written().
  out.closeResult = ASStmClose(f);
  out.jpeg = target.Written();
  return out;
}

// The pixels of a PNM without its header.
std::string Pixels(const std::string& pnm) { return ParsePnm(pnm).pixels; }

double Psnr(const std::string& a, const std::string& b) {
  // A size mismatch or an empty image scores 0 dB, below every floor used here, so a failed decode
  // can't pass as a good match.
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = static_cast<uint8_t>(a[i]) - static_cast<uint8_t>(b[i]);
    sum += d * d;
  }
  // Identical images would divide by zero, so they get a fixed high score. Otherwise a mean
  // squared error of 65.025 gives 65025 / 65.025 = 1000, that is 30 dB.
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / sum);
}

// The marker walk of a Python script: one line per marker, "code length" (length 0 for markers
// without a segment), RST markers as "rst n", then the first bytes of APP0 and APP14 payloads.
std::string PythonWalk(const std::string& jpeg) {
  // Scan data goes through the same loop as the headers: bytes other than FF are stepped over, FF
  // 00 is skipped as a stuffed data byte, and FF FF advances by one because the second FF may
  // begin a marker. The walk ends at D9, so nothing after it is reported.
  const std::string script = R"(
import sys
data = bytes.fromhex(sys.stdin.read())
out = []
i = 0
assert data[0:2] == b'\xff\xd8'
out.append('d8 0')
i = 2
in_scan = False
while i < len(data):
    if data[i] != 0xff:
        i += 1
        continue
    m = data[i + 1]
    if m == 0 or m == 0xff:
        i += 1 if m == 0xff else 2
        continue
    if 0xd0 <= m <= 0xd7:
        out.append('rst %d' % (m - 0xd0))
        i += 2
        continue
    if m == 0xd9:
        out.append('d9 0')
        break
    length = data[i + 2] * 256 + data[i + 3]
    payload = data[i + 4:i + 2 + length]
    line = '%02x %d' % (m, length)
    if m == 0xe0:
        line += ' ' + payload[:5].decode('latin1').strip('\0') + ' %d.%02d' % (payload[5], payload[6])
    if m == 0xee:
        line += ' ' + payload[:5].decode('latin1') + ' %d' % (payload[5] * 256 + payload[6])
    if m == 0xdd:
        line += ' %d' % (payload[0] * 256 + payload[1])
    out.append(line)
    i += 2 + length
print('\n'.join(out))
)";
  // The script reads standard input as text, so the binary file travels as hex digits; 0xFF
  // becomes "ff".
  std::string hex;
  static const char* digits = "0123456789abcdef";
  for (unsigned char ch : jpeg) {
    hex.push_back(digits[ch >> 4]);
    hex.push_back(digits[ch & 15]);
  }
  return lark_testing::RunPython(script, hex);
}

// Empty lines are dropped and a last line without a newline is kept: "a\n\nb" gives "a" and "b".
// Tests can therefore index the walk by marker.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// With -strict djpeg treats warnings as fatal, so a return of 0 means the file decoded without
// even a recoverable complaint. The output is handed over whatever the exit code, so check the
// code first.
int DjpegStrict(const std::string& jpeg, std::string* pnm = nullptr) {
  std::string out;
  const int rc = lark_testing::RunProcess({"djpeg", "-strict"}, jpeg, &out);
  if (pnm != nullptr) *pnm = out;
  return rc;
}

TEST_F(JpegEncode, QuantisationTablesAreExact) {
  const std::string gray(500 * 500, '\x80');
  DCTEncodeParams p = Params(500, 500, 1, 1.0f);
  const Encoded e = Encode(gray, p);
  ASSERT_TRUE(e.opened);
  const Segments s = Split(e.jpeg);
  const int dqt = s.Find(0xDB);
  ASSERT_GE(dqt, 0);
  const std::string& payload = s.head[dqt].payload;
  ASSERT_EQ(payload.size(), 65u);
  // The first 49 entries in the order the segment stores them; the other 15 are all 64. The
  // payload is 65 bytes: one byte for precision and table number, then 64 one-byte quantisers.
  const int expected[49] = {16, 11, 11, 11, 11, 11, 16, 11, 11, 16, 21, 14, 14, 14, 21, 26, 19,
                            17, 17, 19, 26, 31, 23, 23, 23, 23, 23, 31, 27, 23, 26, 26, 26, 26,
                            23, 27, 26, 35, 39, 39, 39, 35, 26, 47, 51, 51, 51, 51, 47};
  EXPECT_EQ(payload[0], 0);
  for (int k = 0; k < 64; ++k) {
    EXPECT_EQ(static_cast<uint8_t>(payload[1 + k]), k < 49 ? expected[k] : 64) << k;
  }
  // A QFactor of 0 is legal and brings each quantiser down to 1, the smallest usable divisor,
  // rather than to 0.
  const Encoded zero = Encode(gray, Params(500, 500, 1, 0.0f));
  const Segments z = Split(zero.jpeg);
  for (int k = 0; k < 64; ++k) EXPECT_EQ(z.head[z.Find(0xDB)].payload[1 + k], 1) << k;
  // Size levels and the maximum quantiser, read from the encoder's state after the open.
  struct Case {
    int columns, rows;
    float q;
    int lum, chroma;
    uint32_t maxQuant;
  } cases[] = {{2400, 100, 1.0f, 4, 4, 85}, {500, 500, 1.0f, 1, 2, 85},
               {500, 500, 1.5f, 2, 3, 94}, {1000, 8, 1.0f, 2, 3, 85}};
  // The levels don't follow the pixel count: 1000x8 has far fewer pixels than 500x500 yet gets
  // levels 2 and 3 instead of 1 and 2. A higher QFactor raises them as well, along with the
  // maximum quantiser.
  for (const Case& k : cases) {
    Target target;
    DCTEncodeParams q = Params(k.columns, k.rows, 3, k.q);
    ASStm f = DCTEncodeFilterOpen(target.stm, &q, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    // This points into the filter's own state, so it may be read only until the close below.
    const DCTEncoder* enc = DCTEncoderOf(DCTCodecOf(f));
    EXPECT_EQ(enc->lumLevel, k.lum) << k.columns;
    EXPECT_EQ(enc->chromaLevel, k.chroma) << k.columns;
    EXPECT_EQ(enc->maxQuant, k.maxQuant) << k.columns;
    EXPECT_EQ(ASStmClose(f), -1);  // closed before the rows: error 56
  }
  // Scaling and caps.
  EXPECT_EQ(DCTQuantScale(16, 2.0f, 0, 255), 24u);
  // The third argument decides how much of the factor takes effect: at 5 the quantiser 16 doubles
  // to 32, while at 0 it only reaches 24. Huge factors must stop at the last argument instead of
  // overflowing.
  EXPECT_EQ(DCTQuantScale(16, 2.0f, 5, 255), 32u);
  EXPECT_EQ(DCTQuantScale(16, 1e30f, 0, 255), 255u);
  EXPECT_EQ(DCTQuantScale(16, 1e30f, 3, 94), 94u);
  // 40 x 0.75 = 30 stays above the lower limit of 12, but 14 x 0.75 = 10.5 falls below it, so 12
  // is the result.
  EXPECT_EQ(DCTQuantCap(40, 12, 0.75f), 30u);
  EXPECT_EQ(DCTQuantCap(14, 12, 0.75f), 12u);
}

TEST_F(JpegEncode, MarkersOfAGrayFile) {
  const std::string pnm = MakePnm(100, 40, 1, 3);
  DCTEncodeParams p = Params(100, 40, 1, 1.0f);
  p.jfif = 1;
  p.makerMarker = 1;
  const Encoded e = Encode(Pixels(pnm), p);
  ASSERT_TRUE(e.opened);
  EXPECT_EQ(e.closeResult, 0);
  const std::vector<std::string> walk = Lines(PythonWalk(e.jpeg));
  ASSERT_GE(walk.size(), 9u);
  EXPECT_EQ(walk[0], "d8 0");
  EXPECT_EQ(walk[1], "e0 16 JFIF 1.02");
  EXPECT_EQ(walk[2], "ee 14 Adobe 100");
  EXPECT_EQ(walk[3], "db 67");
  EXPECT_EQ(walk[4], "c0 11");
  EXPECT_EQ(walk[5], "dd 4 13");  // ceil(100 / 8) blocks per interval
  // Only the marker is compared, as the length of the Huffman segment isn't fixed by this test.
  // The scan header comes straight after it, so the tables must share one segment.
  EXPECT_EQ(walk[6].substr(0, 2), "c4");
  EXPECT_EQ(walk[7], "da 8");
  int rst = 0;
  for (size_t i = 8; i + 1 < walk.size(); ++i) {
    // Restart numbers run from 0 to 7 and then wrap. Starting at 8 and stopping before the last
    // line also proves that nothing but restarts lies between the scan header and the end marker.
    EXPECT_EQ(walk[i], "rst " + std::to_string(rst % 8));
    ++rst;
  }
  EXPECT_EQ(rst, 4);  // five block rows, a restart before each but the first
  EXPECT_EQ(walk.back(), "d9 0");
  std::string out;
  EXPECT_EQ(DjpegStrict(e.jpeg, &out), 0);
  EXPECT_GT(Psnr(ParsePnm(out).pixels, Pixels(pnm)), 30.0);
}

TEST_F(JpegEncode, EverySamplingAndMethodDecodes) {
  struct Sampling {
    uint8_t h, v;
  } samplings[] = {{1, 1}, {2, 1}, {2, 2}};
  // Expected scan counts for method 2: the row is 1, 3 or 4 colours, the column is script - 1.
  // Three colours with script 2 should give 10 scans.
  const int scans[3][4] = {{3, 4, 6, 5}, {7, 10, 14, 13}, {9, 13, 18, 17}};
  for (int colors : {1, 3, 4}) {
    const std::string pnm = MakePnm(45, 37, colors == 4 ? 1 : colors, 5);
    std::string pixels = Pixels(pnm);
    if (colors == 4) {
      // CMYK from four shifted gray pictures.
      std::string cmyk;
      for (size_t i = 0; i < pixels.size(); ++i) {
        // A PNM from MakePnm serves as one gray plane, and each ink reads it 7 samples further on,
        // wrapping at the end, so the four channels differ from each other.
        for (int c = 0; c < 4; ++c) cmyk.push_back(pixels[(i + 7 * c) % pixels.size()]);
      }
      pixels = cmyk;
    }
    for (const Sampling& s : samplings) {
      for (int method = 0; method <= 2; ++method) {
        for (int script = 1; script <= (method == 2 ? 4 : 1); ++script) {
          SCOPED_TRACE(std::to_string(colors) + " colors " + std::to_string(s.h) + "x" +
                       std::to_string(s.v) + " method " + std::to_string(method) + " script " +
                       std::to_string(script));
          DCTEncodeParams p = Params(45, 37, colors, 0.5f);
          p.hSamples[0] = s.h;
          p.vSamples[0] = s.v;
          for (int i = 1; i < 4; ++i) p.hSamples[i] = p.vSamples[i] = 1;
          // Black keeps the same sampling as the first component, which leaves only components 1
          // and 2 reduced in a 2x2 CMYK file.
          if (colors == 4) {
            p.hSamples[3] = s.h;
            p.vSamples[3] = s.v;
          }
          p.method = static_cast<uint8_t>(method);
          p.script = static_cast<uint16_t>(script);
          p.makerMarker = 1;
          const Encoded e = Encode(pixels, p);
          ASSERT_TRUE(e.opened);
          EXPECT_EQ(e.closeResult, 0);
          if (method == 2) {
            const std::vector<std::string> walk = Lines(PythonWalk(e.jpeg));
            int sos = 0;
            for (const std::string& l : walk) sos += l.rfind("da ", 0) == 0 ? 1 : 0;
            EXPECT_EQ(sos, scans[colors == 1 ? 0 : (colors == 3 ? 1 : 2)][script - 1]);
          }
          std::string out;
          ASSERT_EQ(DjpegStrict(e.jpeg, &out), 0);
          // Our decoder gives the pixels back (CMYK included) above the floor, calibrated once
          // on this picture at QFactor 0.5 half a decibel under the worst sampling.
          const double floor = colors == 1 ? 33.0 : (colors == 3 ? 27.0 : 27.8);
          const Decoded d = Decode(e.jpeg, {.upsample = 0});
          ASSERT_EQ(d.raised, 0u) << d.error.message;
          EXPECT_GT(Psnr(d.pixels, pixels), floor);
          // djpeg turns CMYK into RGB, so its output has three bytes per pixel against four here
          // and Psnr would return 0 for the size alone.
          if (colors != 4) {
            EXPECT_GT(Psnr(ParsePnm(out).pixels, pixels), floor);
          }
        }
      }
    }
  }
}

TEST_F(JpegEncode, ColourConversionAndFlatBlocks) {
  // Pure red converts to (76, 85, 255): with every quantiser 1 the DC terms are 8 (x - 128).
  std::string red;
  // The explicit length is required: without it the string would end at the first zero byte and
  // hold only the red sample.
  for (int i = 0; i < 64; ++i) red += std::string("\xFF\x00\x00", 3);
  Target target;
  DCTEncodeParams p = Params(8, 8, 3, 0.0f);
  // Method 2 spreads the image over several scans, so the coefficients are held in the encoder's
  // store, where they can be read after the flush and before the close.
  p.method = 2;
  ASStm f = DCTEncodeFilterOpen(target.stm, &p, nullptr, nullptr);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(ASStmWrite(red.data(), 1, 192, f), 192u);
  ASSERT_EQ(ASStmFlush(f), 0);
  const DCTEncoder* enc = DCTEncoderOf(DCTCodecOf(f));
  // A flat 8x8 block has DC = 64 (x - 128) / 8, so the three components should hold -416, -344 and
  // 1016.
  EXPECT_EQ(enc->store[0][0], 8 * (76 - 128));
  EXPECT_EQ(enc->store[1][0], 8 * (85 - 128));
  EXPECT_EQ(enc->store[2][0], 8 * (255 - 128));
  EXPECT_EQ(ASStmClose(f), 0);
  // A flat block of 128 codes DC difference 0 ("00") and EOB ("1010"), padded with ones.
  DCTEncodeParams g = Params(8, 8, 1, 1.0f);
  g.noRestart = 1;
  const Encoded flat = Encode(std::string(64, '\x80'), g);
  const Segments s = Split(flat.jpeg);
  // The bits 00 1010 followed by two ones make 00101011, which is 0x2B; the end marker FF D9
  // follows directly.
  EXPECT_EQ(s.tail, std::string("\x2B\xFF\xD9", 3));
}

TEST_F(JpegEncode, YcckRoundTrip) {
  std::string cmyk;
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 32; ++x) {
      cmyk.push_back(static_cast<char>(x * 8));
      cmyk.push_back(static_cast<char>(y * 10));
      // The third ink alternates between 50 and 200 in squares of 8 samples, so its sharp edges
      // lie on block borders and don't ring inside a block, which keeps the error bound of 12
      // reachable.
      cmyk.push_back(static_cast<char>(((x / 8 + y / 8) % 2) * 150 + 50));
      cmyk.push_back(static_cast<char>(255 - x * 3));
    }
  }
  DCTEncodeParams p = Params(32, 24, 4, 0.3f);
  p.colorTransform = 2;
  // The maker's segment carries the transform code, which is how the decoder can report 2 below.
  p.makerMarker = 1;
  const Encoded e = Encode(cmyk, p);
  ASSERT_TRUE(e.opened);
  const Decoded d = Decode(e.jpeg);
  ASSERT_EQ(d.raised, 0u) << d.error.message;
  EXPECT_EQ(d.transform, 2);
  EXPECT_LE(MaxDiff(d.pixels, cmyk), 12);
}

TEST_F(JpegEncode, EncoderErrors) {
  const std::string gray(64, '\x40');
  {
    DCTEncodeParams p = Params(8, 8, 1);
    p.caption = "hello";
    p.captionLength = 5;
    const Encoded e = Encode(gray, p, true);
    EXPECT_FALSE(e.opened);
    EXPECT_EQ(e.error.category, 3);
    EXPECT_EQ(e.error.message, "Caption is illegal without Morva APPE marker");
    EXPECT_EQ(e.error.prefix, "JPEG write failed because ");
  }
  {
    // A segment length is 16 bits and counts its own two bytes, which leaves 65535 - 2 = 65533 for
    // the text. Both sides of that limit are tested.
    std::string comment(65534, 'c');
    DCTEncodeParams p = Params(8, 8, 1);
    p.comment = comment.data();
    p.commentLength = 65534;
    const Encoded e = Encode(gray, p, true);
    EXPECT_FALSE(e.opened);
    EXPECT_EQ(e.error.category, 2);
    EXPECT_EQ(e.error.message, "JPEG Comment > 65533 bytes");
    p.commentLength = 65533;
    const Encoded ok = Encode(gray, p);
    ASSERT_TRUE(ok.opened);
    const Segments s = Split(ok.jpeg);
    ASSERT_GE(s.Find(0xFE), 0);
    EXPECT_EQ(s.head[s.Find(0xFE)].payload, comment.substr(0, 65533));
  }
  // NaN has to be refused with the same message as a negative factor. Every ordered comparison
  // with NaN is false, so a bare test for q < 0 would let it through. Methods 0 to 2 are valid,
  // which makes 3 the first bad one.
  for (const auto& [q, method, message] :
       {std::tuple{-1.0f, 0, "QFactor < 0.0"}, std::tuple{std::nanf(""), 0, "QFactor < 0.0"},
        std::tuple{1.0f, 3, "Invalid JPEG Encoding method"}}) {
    DCTEncodeParams p = Params(8, 8, 1, q);
    p.method = static_cast<uint8_t>(method);
    const Encoded e = Encode(gray, p, true);
    EXPECT_FALSE(e.opened);
    EXPECT_EQ(e.error.category, 1);
    EXPECT_EQ(e.error.message, message);
  }
  {
    // Closed after fewer rows than declared.
    Target target;
    ErrorRecord rec;
    DCTEncodeParams p = Params(8, 16, 1);
    p.errorProc = RecordingErrorProc;
    p.errorProcData = &rec;
    ASStm f = DCTEncodeFilterOpen(target.stm, &p, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    // 64 bytes are 8 rows of the 16 declared, so the close must fail and report through rec, which
    // has to outlive the filter.
    ASStmWrite(gray.data(), 1, 64, f);
    EXPECT_EQ(ASStmClose(f), -1);
    EXPECT_EQ(rec.category, 14);
    EXPECT_EQ(rec.message, "JPEG encode close before image raster fully coded");
  }
  {
    // A target that refuses bytes: the writer's put fails, nothing is raised.
    std::string small(40, '\0');
    // 40 bytes can't hold even the quantisation segment, which takes 69 with its marker. The test
    // allows the failure to show either as a null filter or as -1 from the close, but never as a
    // raise.
    ASStm tiny = ASStmOpenOnMemory(small.data(), 40, 0);
    DCTEncodeParams p = Params(8, 8, 1);
    ASStm f = nullptr;
    EXPECT_EQ(ASCatchToCode([&] { f = DCTEncodeFilterOpen(tiny, &p, nullptr, nullptr); }), 0u);
    if (f != nullptr) {
      ASStmWrite(gray.data(), 1, 64, f);
      EXPECT_EQ(ASStmClose(f), -1);
    }
    ASStmClose(tiny);
  }
}

TEST_F(JpegEncode, MakerSegmentRoundTrip) {
  const std::string pixels = Pixels(MakePnm(16, 16, 3, 3));
  DCTEncodeParams p = Params(16, 16, 3, 1.0f);
  p.makerMarker = 1;
  p.caption = "hello";
  p.captionLength = 5;
  p.creatorId = 7;
  p.blend = 0;
  p.hSamples[0] = 2;
  p.vSamples[0] = 2;
  p.hSamples[1] = p.vSamples[1] = p.hSamples[2] = p.vSamples[2] = 1;
  const Encoded e = Encode(pixels, p);
  ASSERT_TRUE(e.opened);
  std::string copy = e.jpeg;
  // The stream reads from copy in place, so copy must live until src is closed. The open alone
  // fills info; no pixels are read in this test.
  ASStm src = ASStmOpenOnMemory(copy.data(), static_cast<int32_t>(copy.size()), 1);
  DCTImageInfo info{};
  ASStm f = DCTDecodeFilterOpen(src, nullptr, &info, nullptr, nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(info.makerVersion, 100);
  ASSERT_NE(info.caption, nullptr);
  EXPECT_STREQ(info.caption, "hello");
  EXPECT_EQ(info.captionLength, 5);
  EXPECT_EQ(info.creatorId, 7);
  EXPECT_EQ(info.makerFlagB, 1);  // averaged subsampling is flagged
  EXPECT_EQ(info.colorTransform, 1);
  ASStmAllocator* mem = ASStmGetDefaultAllocator();
  // The decoder allocates the caption from the default allocator and leaves it to the caller, who
  // must free it through the same one.
  mem->procs->free(mem, info.caption);
  EXPECT_EQ(ASStmClose(f), 0);
  ASStmClose(src);
}

// The directory of the maker's APP14 segment: scan numbers and values.
struct Directory {
  std::vector<int> numbers;
  // values[k] belongs to the scan numbers[k]; both lists are empty when the file has no APP14
  // segment.
  std::vector<uint32_t> values;
};
Directory ReadDirectory(const std::string& jpeg) {
  Directory d;
  const Segments s = Split(jpeg);
  const int at = s.Find(0xEE);
  if (at < 0) return d;
  const std::string& p = s.head[at].payload;
  // The tagged items begin after 12 fixed bytes: the 5-letter name, three 16-bit fields and the
  // transform byte. Each item is a tag, a big-endian 16-bit length that leaves out these three
  // bytes, and then its data.
  size_t i = 12;
  while (i + 3 <= p.size()) {
    const int tag = static_cast<uint8_t>(p[i]);
    const size_t length = (static_cast<uint8_t>(p[i + 1]) << 8) | static_cast<uint8_t>(p[i + 2]);
    if (tag == 3) {
      // Tag 3 holds a count, then all scan numbers, then all 4-byte big-endian values. With three
      // scans the numbers start at i + 4 and the values at i + 7.
      const int count = static_cast<uint8_t>(p[i + 3]);
      for (int k = 0; k < count; ++k) d.numbers.push_back(static_cast<uint8_t>(p[i + 4 + k]));
      for (int k = 0; k < count; ++k) {
        uint32_t v = 0;
        for (int b = 0; b < 4; ++b) v = (v << 8) | static_cast<uint8_t>(p[i + 4 + count + 4 * k + b]);
        d.values.push_back(v);
      }
    }
    i += 3 + length;
  }
  return d;
}

TEST_F(JpegEncode, ScanDirectory) {
  const std::string pixels = Pixels(MakePnm(40, 32, 3, 6));
  DCTEncodeParams p = Params(40, 32, 3, 1.0f);
  p.method = 2;
  p.script = 1;
  p.makerMarker = 1;
  const Encoded e = Encode(pixels, p);
  ASSERT_TRUE(e.opened);
  const Directory d = ReadDirectory(e.jpeg);
  // Script 1 writes seven scans for three colours, but the directory lists just these three. The
  // last one listed isn't the final scan, so its value must lie short of the file size.
  EXPECT_EQ(d.numbers, (std::vector<int>{2, 3, 6}));
  ASSERT_EQ(d.values.size(), 3u);
  EXPECT_LT(0u, d.values[0]);
  EXPECT_LT(d.values[0], d.values[1]);
  EXPECT_LT(d.values[1], d.values[2]);
  EXPECT_LT(d.values[2], e.jpeg.size());
  EXPECT_EQ(DjpegStrict(e.jpeg), 0);
  // Each value is the count of bytes written up to the end of that scan: the next marker.
  for (uint32_t v : d.values) EXPECT_EQ(static_cast<uint8_t>(e.jpeg[v]), 0xFF);
  // A target without repositioning: the placeholders stay 0.
  std::string written;
  // The string sink can't go back to fill in values once they are known. The scan numbers are
  // still right because they don't depend on what was written.
  ASStm proc = lark_testing::OpenStringSink(&written);
  ASStm f = DCTEncodeFilterOpen(proc, &p, nullptr, nullptr);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(ASStmWrite(pixels.data(), 1, static_cast<uint32_t>(pixels.size()), f), pixels.size());
  EXPECT_EQ(ASStmClose(f), 0);
  ASStmClose(proc);
  const Directory z = ReadDirectory(written);
  EXPECT_EQ(z.numbers, (std::vector<int>{2, 3, 6}));
  EXPECT_EQ(z.values, (std::vector<uint32_t>{0, 0, 0}));
}

}  // namespace

namespace {

using namespace jpegtest;

// Covers conversion from one JPEG to another on the coefficients, so the tests can ask for exact
// equality where the encode tests above need a tolerance.
class JpegTranscode : public SupportThreadTest {};

// The quantisation tables of a file, whatever the segments they came in.
std::vector<std::string> Tables(const std::string& jpeg) {
  std::vector<std::string> tables;
  for (const Segment& seg : Split(jpeg).head) {
    if (seg.marker != 0xDB) continue;
    size_t i = 0;
    while (i < seg.payload.size()) {
      // One leading byte gives precision and table number, followed by 64 entries of two bytes
      // (129 in all) or one byte (65). That byte stays in the copy, so comparing tables compares
      // precision and number too.
      const size_t n = (static_cast<uint8_t>(seg.payload[i]) >> 4) != 0 ? 129 : 65;
      tables.push_back(seg.payload.substr(i, n));
      i += n;
    }
  }
  return tables;
}

// Opening fills params from the source, so changes to the output settings belong between the open
// and the run. A failed open returns an empty string, which callers must check for.
std::string Transcode(const std::string& jpeg) {
  std::string source = jpeg;
  ASStm in = ASStmOpenOnMemory(source.data(), static_cast<int32_t>(source.size()), 1);
  Target out;
  DCTEncodeParams params{};
  ASStm decoder = DCTConvertOpen(in, nullptr, 0x3FFF, &params, nullptr, nullptr);
  EXPECT_NE(decoder, nullptr);
  if (decoder == nullptr) {
    ASStmClose(in);
    return {};
  }
  EXPECT_EQ(params.coefficientMark, 99);
  params.method = 0;
  params.optimize = 1;
  EXPECT_EQ(DCTConvertRun(decoder, out.stm, &params, nullptr, nullptr), 0);
  ASStmClose(in);
  return out.Written();
}

TEST_F(JpegTranscode, ProgressiveToBaseline) {
  const std::string source = Cjpeg({"-progressive"}, MakePnm(64, 48, 3, 10));
  const std::string result = Transcode(source);
  ASSERT_FALSE(result.empty());
  const std::vector<std::string> walk = Lines(PythonWalk(result));
  std::vector<std::string> kinds;
  for (const std::string& l : walk) {
    const std::string code = l.substr(0, l.find(' '));
    if (code == "rst") {
      // Runs of restarts collapse into one entry, so the expected list doesn't depend on their
      // count. The walk starts with "d8 0", so kinds is never empty here.
      if (kinds.back() != "rst") kinds.push_back("rst");
      continue;
    }
    kinds.push_back(code == "dd" ? l : code);
  }
  // With 2x2 sampling an MCU is 16 pixels wide, so 64 pixels give the interval 4. The source was
  // made without restarts; the encoder adds them.
  EXPECT_EQ(kinds, (std::vector<std::string>{"d8", "db", "c0", "dd 4 4", "c4", "da", "rst", "d9"}));
  EXPECT_EQ(Tables(result), Tables(source));
  std::string a, b;
  ASSERT_EQ(DjpegStrict(source, &a), 0);
  ASSERT_EQ(DjpegStrict(result, &b), 0);
  EXPECT_EQ(a, b);
  std::string c;
  ASSERT_EQ(DjpegStrict(Tool({"jpegtran", "-optimize"}, source), &c), 0);
  EXPECT_EQ(c, a);
  // Through a temporary file: the same bytes.
  std::string copy = source;
  ASStm in = ASStmOpenOnMemory(copy.data(), static_cast<int32_t>(copy.size()), 1);
  ASStm temp = nullptr;
  ASSERT_EQ(ASCatchToCode([&] { temp = ASDCTConvertToTempStm(in); }), 0u);
  ASSERT_NE(temp, nullptr);
  // Equality with Transcode's result also pins down the settings of the temporary-file route:
  // method 0 with optimised tables.
  EXPECT_EQ(ReadToEnd(temp), result);
  ASStmClose(temp);
  ASStmClose(in);
}

TEST_F(JpegTranscode, WideTablesStayExact) {
  // 16-bit quantisers (Q0 160, Q63 990) are written with precision 1 in an extended frame.
  const std::string source = Cjpeg({"-quality", "5"}, MakePnm(40, 24, 3, 4));
  const std::string result = Transcode(source);
  ASSERT_FALSE(result.empty());
  const Segments s = Split(result);
  // A baseline frame (C0) allows only 8-bit tables, so wide ones force the extended frame marker
  // C1.
  EXPECT_GE(s.Find(0xC1), 0);
  EXPECT_EQ(Tables(result), Tables(source));
  // The high half of this byte is precision 1, for 16-bit entries, and the low half is table
  // number 0.
  EXPECT_EQ(static_cast<uint8_t>(Tables(result)[0][0]), 0x10);
  std::string a, b;
  ASSERT_EQ(DjpegStrict(source, &a), 0);
  ASSERT_EQ(DjpegStrict(result, &b), 0);
  EXPECT_EQ(a, b);
}

TEST_F(JpegTranscode, KeptJfifSegmentAndComment) {
  // The source's JFIF segment, kept by the marker check, leads the result once; the caller's
  // comment follows it.
  const std::string source = Cjpeg({}, MakePnm(24, 16, 3, 3));
  std::string copy = source;
  ASStm in = ASStmOpenOnMemory(copy.data(), static_cast<int32_t>(copy.size()), 1);
  Target out;
  DCTEncodeParams params{};
  ASStm decoder = DCTConvertOpen(in, ASJFIFMarkerCheck, 0x3FFF, &params, nullptr, nullptr);
  ASSERT_NE(decoder, nullptr);
  params.method = 0;
  // This asks the encoder for a JFIF segment although the source's own is already kept; the count
  // at the end checks that the two requests still yield a single APP0.
  params.jfif = 1;
  params.comment = "made here";
  params.commentLength = 9;
  ASSERT_EQ(DCTConvertRun(decoder, out.stm, &params, nullptr, nullptr), 0);
  ASStmClose(in);
  const Segments s = Split(out.Written());
  ASSERT_GE(s.head.size(), 3u);
  EXPECT_EQ(s.head[1].marker, 0xE0);
  EXPECT_EQ(s.head[1].payload, Split(source).head[1].payload);
  EXPECT_EQ(s.head[2].marker, 0xFE);
  EXPECT_EQ(s.head[2].payload, "made here");
  int app0 = 0;
  for (const Segment& seg : s.head) app0 += seg.marker == 0xE0 ? 1 : 0;
  EXPECT_EQ(app0, 1);
  std::string a, b;
  ASSERT_EQ(DjpegStrict(source, &a), 0);
  ASSERT_EQ(DjpegStrict(out.Written(), &b), 0);
  EXPECT_EQ(a, b);
}

TEST_F(JpegTranscode, DamagedSourceFailsCleanly) {
  const std::string source = Cjpeg({"-progressive"}, MakePnm(32, 32, 3, 2));
  std::string cut = source.substr(0, source.size() / 3);
  ASStm in = ASStmOpenOnMemory(cut.data(), static_cast<int32_t>(cut.size()), 1);
  DCTEncodeParams params{};
  // A failed open returns null and leaves coefficientMark at 0, where a successful one sets 99.
  EXPECT_EQ(DCTConvertOpen(in, nullptr, 0x3FFF, &params, nullptr, nullptr), nullptr);
  EXPECT_EQ(params.coefficientMark, 0);
  // The same damage surfaces as a raise on this route, not as a null result. The source stream
  // still belongs to the caller after both failures.
  EXPECT_EQ(ASCatchToCode([&] { ASDCTConvertToTempStm(in); }), 0x400A0006u);
  ASStmClose(in);
}

}  // namespace
