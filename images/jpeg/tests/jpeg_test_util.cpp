/*
 * Makes JPEG fixtures at run time and runs them through the codec for the tests to check. A Python
 * script draws a picture, cjpeg turns it into a file, and two CMYK sources come from Ghostscript
 * and from libjpeg in-process. Decode pulls the rows out of the codec and gathers rows, counts,
 * errors and markers in one value, while ParsePnm reads reference pictures for MaxDiff to compare.
 * Split and Join take a file apart by marker segment and rebuild it, so a test can change one
 * segment in between.
 */
#include "jpeg_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "libjpeg_writer.h"
#include "support/streams/as_stm_mem.h"

namespace jpegtest {

// The generator is seeded, so equal arguments give equal bytes. A level of 0 or more fills the
// picture with that value, clamped, so 300 gives 255. Otherwise waves of up to 90 around 128, a
// pattern of 24 by 20 tiles and noise add up, shifted per channel so that the channels differ.
std::string MakePnm(int width, int height, int channels, int seed, int level) {
  // Arguments travel on standard input so the script stays one constant.
  const std::string body = R"(
import math, random, sys
w, h, ch, seed, level = (int(v) for v in sys.stdin.read().split())
rnd = random.Random(seed)
out = bytearray()
out += (b'P5' if ch == 1 else b'P6') + b'\n%d %d\n255\n' % (w, h)
for y in range(h):
    for x in range(w):
        for c in range(ch):
            if level >= 0:
                v = level
            else:
                v = 128 + 90 * math.sin((x + 13 * c) / (7.0 + c)) * math.cos((y - 5 * c) / 9.0)
                v += 40 if ((x // 24) + (y // 20) + c) % 3 == 0 else -30
                v += (x * (c + 1) - y * 2) % 37 - 18 + rnd.randint(-12, 12)
            out.append(max(0, min(255, int(v))))
sys.stdout.buffer.write(bytes(out).hex().encode())
)";
  const std::string hex = lark_testing::RunPython(
      body, std::to_string(width) + " " + std::to_string(height) + " " + std::to_string(channels) +
                " " + std::to_string(seed) + " " + std::to_string(level));
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  // Two digits make one byte, "ff" giving 0xFF; the bound i + 1 drops an odd last character such
  // as a newline.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::string Tool(const std::vector<std::string>& argv, const std::string& input) {
  if (!lark_testing::HaveProgram(argv[0])) {
    // ADD_FAILURE marks the test failed but does not stop it, so callers go on with an empty
    // string.
    ADD_FAILURE() << argv[0] << " is missing: scripts/deps.sh installs it";
    return {};
  }
  std::string out;
  const int rc = lark_testing::RunProcess(argv, input, &out);
  EXPECT_EQ(rc, 0) << argv[0] << " failed";
  return out;
}

std::string Cjpeg(const std::vector<std::string>& options, const std::string& pnm) {
  std::vector<std::string> argv{"cjpeg"};
  argv.insert(argv.end(), options.begin(), options.end());
  return Tool(argv, pnm);
}

Pnm ParsePnm(const std::string& data) {
  Pnm p;
  size_t pos = 0;
  // Skips white space and comments, then takes the bytes up to the next white space. The calls
  // share pos, so their order is the order of the header fields; at the end of the data a token is
  // empty.
  auto token = [&]() {
    while (pos < data.size() &&
           (isspace(static_cast<unsigned char>(data[pos])) || data[pos] == '#')) {
      if (data[pos] == '#') {
        while (pos < data.size() && data[pos] != '\n') ++pos;
      } else {
        ++pos;
      }
    }
    const size_t start = pos;
    while (pos < data.size() && !isspace(static_cast<unsigned char>(data[pos]))) ++pos;
    return data.substr(start, pos - start);
  };
  const std::string magic = token();
  p.channels = magic == "P5" ? 1 : (magic == "P6" ? 3 : 0);
  p.width = std::atoi(token().c_str());
  p.height = std::atoi(token().c_str());
  token();
  // Just one white space byte ends the header. Skipping more would eat samples whose values happen
  // to be those of a space or newline.
  ++pos;
  // Data that ends inside the header leaves pos one past the end, where substr would throw.
  if (pos <= data.size()) p.pixels = data.substr(pos);
  return p;
}

void RecordingErrorProc(int32_t category, void* data, const char* prefix, const char* message) {
  auto* rec = static_cast<ErrorRecord*>(data);
  // The calls add up, but the other fields keep only the last report.
  ++rec->calls;
  rec->category = category;
  rec->prefix = prefix;
  rec->message = message;
}

Decoded Decode(const std::string& jpeg, const DecodeOptions& options) {
  Decoded d;
  std::string copy = jpeg;
  ASStm source = ASStmOpenOnMemory(copy.data(), static_cast<int32_t>(copy.size()), 1);
  EXPECT_NE(source, nullptr);
  DCTDecodeParams params{};
  params.colorTransform = options.colorTransform;
  params.upsample = options.upsample;
  params.mode = options.mode;
  params.markerProc = options.markerProc;
  params.scanByScan = options.scanByScan;
  if (options.recordErrors) {
    params.errorProc = RecordingErrorProc;
    // The codec writes through this pointer into d, so d has to stay in place until the codec is
    // freed.
    params.errorProcData = &d.error;
  }
  DCTCodec* c = DCTDecoderNew(TestProcs(), source, &params, nullptr, nullptr);
  EXPECT_NE(c, nullptr);
  // EXPECT_NE does not leave the function, hence the return of its own.
  if (c == nullptr) {
    ASStmClose(source);
    return d;
  }
  ASErrorCode code = 0;
  try {
    ASExceptionScope scope;
    while (options.scanByScan == 0 && DCTDecodeStep(c) == 0) {
    }
    // Read only after the stepping; a raise before this point leaves them at 0.
    d.columns = c->columns;
    d.rows = c->rows;
    d.components = c->components;
    d.transform = c->colorTransform;
    while (DCTDecodeNextRow(c) == 0) {
      ++d.rowCalls;
      if (options.keepPixels)
        d.pixels.append(reinterpret_cast<const char*>(c->rowBuffer), c->rowBytes);
    }
  } catch (const _ASExceptionInfo& e) {
    // Rows appended before the raise stay in d.pixels, so a test can look at a partial decode.
    code = e.code;
    d.extra = e.extra;
  }
  d.raised = code;
  if (options.keepMarkers) d.markers = DCTTakeMarkers(c);
  // The markers are taken before this, and the codec goes before the stream it was given.
  DCTCodecFree(c);
  ASStmClose(source);
  return d;
}

void FreeMarkers(DCTMarkerRec* list) { DCTFreeMarkerList(ASStmGetDefaultAllocator(), list); }

int MaxDiff(const std::string& a, const std::string& b) {
  // 256 is above any difference of two bytes, so a wrong length fails every bound up to 255.
  if (a.size() != b.size()) return 256;
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // Without the casts a signed char would make 0x80 and 0x7F differ by 255 instead of 1.
    const int d = std::abs(static_cast<uint8_t>(a[i]) - static_cast<uint8_t>(b[i]));
    if (d > worst) worst = d;
  }
  return worst;
}

Segments Split(const std::string& jpeg) {
  Segments s;
  size_t pos = 2;
  s.head.push_back({0xD8, {}});
  while (pos + 4 <= jpeg.size()) {
    const int marker = static_cast<uint8_t>(jpeg[pos + 1]);
    // The length counts its own two bytes: 00 10 is 16, which gives a payload of 14 bytes and
    // moves pos on by 18 with the marker. The file must be well formed, as a length past the end
    // makes the last substr throw.
    const size_t length =
        (static_cast<uint8_t>(jpeg[pos + 2]) << 8) | static_cast<uint8_t>(jpeg[pos + 3]);
    s.head.push_back({marker, jpeg.substr(pos + 4, length - 2)});
    pos += 2 + length;
    // Entropy data follows SOS without a length, so it cannot be walked as segments.
    if (marker == 0xDA) break;
  }
  s.tail = jpeg.substr(pos);
  return s;
}

std::string Segments::Join() const {
  std::string out;
  for (const Segment& seg : head) {
    out.push_back(static_cast<char>(0xFF));
    out.push_back(static_cast<char>(seg.marker));
    if (seg.marker == 0xD8) continue;
    // Worked out from the payload, so an edited segment may change size, up to the 65533 bytes
    // that two length bytes can describe.
    const size_t length = seg.payload.size() + 2;
    out.push_back(static_cast<char>(length >> 8));
    out.push_back(static_cast<char>(length));
    out += seg.payload;
  }
  return out + tail;
}

int Segments::Find(int marker) const {
  for (size_t i = 0; i < head.size(); ++i) {
    if (head[i].marker == marker) return static_cast<int>(i);
  }
  return -1;
}

// A YCCK file written in-process (the tools cannot make one): sampling 2x2,1x1,1x1,2x2.
std::string WriteYcck(int width, int height) {
  return LibjpegWrite(LibjpegImage{width, height, 4, JCS_CMYK, JCS_YCCK, 90, false},
                      [&](int x, int y, int c) {
                        // Two ramps that stay below 255, squares of 8 pixels at 40 or 220, and a
                        // fourth channel between 137 and 255.
                        switch (c) {
                          case 0:
                            return (x * 255) / width;
                          case 1:
                            return (y * 255) / height;
                          case 2:
                            return ((x / 8 + y / 8) % 2) * 180 + 40;
                          default:
                            return 255 - ((x + y) * 2) % 120;
                        }
                      });
}

std::string GhostscriptCmyk(int width, int height) {
  // At 72 dpi one unit is one pixel, so each rectfill sets one pixel. The inks are x / width, y /
  // height, (x mod 7) / 7 and (x + y) / 200.
  const std::string ps =
      "/DeviceCMYK setcolorspace\n"
      "0 1 " +
      std::to_string(width - 1) + " { /x exch def 0 1 " + std::to_string(height - 1) +
      " { /y exch def x " + std::to_string(width) + " div y " + std::to_string(height) +
      " div x 7 mod 7 div x y add 200 div setcolor x y 1 1 rectfill } for } for showpage\n";
  return Tool(
      {"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=jpegcmyk",
       "-g" + std::to_string(width) + "x" + std::to_string(height), "-r72", "-sOutputFile=-", "-"},
      ps);
}

const ASStmProcs* TestProcs() {
  static const ASStmProcs procs = [] {
    ASStmProcs p = kASStmClosedProcs;
    p.name = "!DCTCodecTest";
    return p;
  }();
  return &procs;
}

std::string ReadToEnd(ASStm s) {
  std::string out;
  char buf[4096];
  for (;;) {
    const uint32_t n = ASStmRead(buf, 1, sizeof buf, s);
    out.append(buf, n);
    // Data of exactly 4096 bytes takes a second read, which returns 0 and ends the loop.
    if (n < sizeof buf) break;
  }
  return out;
}

}  // namespace jpegtest
