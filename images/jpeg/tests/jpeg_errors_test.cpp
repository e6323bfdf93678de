// Refused and damaged files: each reaches the error proc with its category and message, then the
// codec raises 0x202 (extra 0 after a proc that returns, 0x9170 from the default proc).
#include <gtest/gtest.h>

#include <cstdlib>

#include "jpeg_test_util.h"
#include "support/streams/as_stm_mem.h"

namespace {

using namespace jpegtest;

// Builds refused, damaged and borderline JPEG streams and checks what the decoder reports for
// each. Cases() edits encoder output segment by segment and pairs each stream with a category and
// a message pattern; the table test decodes each one and compares through Matches. Separate tests
// cover the default error proc, the working-memory limit, the forced-plain switch and an allocator
// that starts refusing at a chosen call. The limit and the switch are set outside any codec, so a
// test that changes one must put it back.
class JpegErrors : public SupportThreadTest {};

std::string Gray() { return Cjpeg({"-grayscale"}, MakePnm(32, 24, 1, 2)); }

// Whole-text match where '#' stands for one or more digits.
bool Matches(const std::string& pattern, const std::string& text) {
  size_t t = 0;
  for (size_t p = 0; p < pattern.size(); ++p) {
    if (pattern[p] == '#') {
      // "block #" matches "block 12" but not "block ", since '#' needs at least one digit. It
      // takes every digit it can, so a pattern must not place a literal digit right after '#'. The
      // cast keeps negative char values out of isdigit, where they are undefined.
      const size_t start = t;
      while (t < text.size() && isdigit(static_cast<unsigned char>(text[t]))) ++t;
      if (t == start) return false;
    } else if (t >= text.size() || text[t++] != pattern[p]) {
      return false;
    }
  }
  // Leftover text fails the match, so a message with extra words at its end is not accepted.
  return t == text.size();
}

// Inserts a segment just before the first segment with the given marker.
std::string InsertBefore(const std::string& jpeg, int marker, int newMarker,
                         const std::string& payload) {
  Segments s = Split(jpeg);
  const int at = s.Find(marker);
  // The marker must be present: Find answers a negative index when it is not.
  s.head.insert(s.head.begin() + at, Segment{newMarker, payload});
  return s.Join();
}

// A DHT payload of one table: class/number byte, BITS, values.
std::string Dht(int tcth, const std::vector<int>& bits, const std::vector<int>& values) {
  // The high four bits give the class (0 DC, 1 AC) and the low four the table number, so 0x11 is
  // AC table 1.
  std::string p(1, static_cast<char>(tcth));
  // BITS has sixteen counts, one for each code length; a shorter list is padded with zeros. {0, 1}
  // means no 1-bit code and one 2-bit code.
  for (int i = 0; i < 16; ++i)
    p.push_back(static_cast<char>(i < static_cast<int>(bits.size()) ? bits[i] : 0));
  for (int v : values) p.push_back(static_cast<char>(v));
  return p;
}

std::string CaptionSegment(size_t length) {
  std::string p = "Adobe";
  // The explicit length keeps the zero bytes, at which a plain C string would stop.
  p += std::string("\x00\x64\x00\x00\x00\x00\x01", 7);
  p.push_back(4);
  // The record's length is stored high byte first: 40000 becomes 0x9C 0x40.
  p.push_back(static_cast<char>(length >> 8));
  p.push_back(static_cast<char>(length));
  p += std::string(length, 'c');
  return p;
}

struct ErrorCase {
  std::string name;
  std::string jpeg;
  int category;         // -1: the file decodes
  std::string message;  // '#' stands for a number
};

std::vector<ErrorCase> Cases() {
  std::vector<ErrorCase> cases;
  const std::string gray = Gray();
  cases.push_back({"arithmetic", Cjpeg({"-arithmetic"}, MakePnm(16, 16, 3, 1)), 5,
                   "JPEG arithmetic-coded variations disallowed"});
  {
    Segments s = Split(gray);
    // The first byte of a frame header is the sample precision. Only the header changes; the scan
    // data is still that of an 8-bit image.
    s.head[s.Find(0xC0)].payload[0] = 12;
    cases.push_back({"12-bit", s.Join(), 12, "Precision > 8 bits/color disallowed"});
  }
  // Together with the next case this brackets how much leading junk is skipped: 300 bytes are
  // passed over, 10001 are refused.
  cases.push_back({"300 bytes before SOI", std::string(300, '\0') + gray, -1, ""});
  cases.push_back({"10001 bytes before SOI", std::string(10001, '\0') + gray, 12,
                   "Missing marker before compressed image data"});
  {
    const std::string progressive = Cjpeg({"-progressive", "-grayscale"}, MakePnm(32, 24, 1, 2));
    // A baseline gray file has a single scan, so the scan number is fixed at 0. The progressive
    // file below has several, so its number is left open.
    cases.push_back({"cut in scan", gray.substr(0, gray.size() - 60), 10,
                     "Source error or end in scan 0 8x8 block #"});
    cases.push_back({"cut in progressive scan", progressive.substr(0, progressive.size() - 40), 10,
                     "Source error or end in scan # 8x8 block #"});
  }
  {
    Segments s = Split(gray);
    while (s.Find(0xC4) >= 0) s.head.erase(s.head.begin() + s.Find(0xC4));
    cases.push_back(
        {"SOS before DHT", s.Join(), 12, "JPEG SOFn DQT or DHT marker missing before SOS marker"});
  }
  // Two 1-bit codes, 0 and 1, use up the whole code space, while JPEG keeps the all-ones code
  // unassigned.
  cases.push_back({"two 1-bit codes", InsertBefore(gray, 0xDA, 0xC4, Dht(0x01, {2}, {0, 1})), 12,
                   "Over-committed Huffman specification"});
  // Baseline frames may use only Huffman tables 0 and 1, extended ones 0 to 3. The same table is
  // therefore refused under SOF0 and accepted under SOF1 below.
  const std::string table2 = Dht(0x02, {0, 1}, {0});
  cases.push_back({"DHT table 2 in SOF0", InsertBefore(gray, 0xDA, 0xC4, table2), 12,
                   "JPEG DHT marker invalid table number"});
  {
    Segments s = Split(InsertBefore(gray, 0xDA, 0xC4, table2));
    s.head[s.Find(0xC0)].marker = 0xC1;
    cases.push_back({"DHT table 2 in SOF1", s.Join(), -1, ""});
  }
  // Value 0x20 is run 2 with size 0. In a sequential scan only 0x00 and 0xF0 may have size 0, but
  // in a progressive one 0x20 starts a run of finished blocks.
  const std::string run = Dht(0x11, {1}, {0x20});
  cases.push_back({"AC value 0x20 in SOF0", InsertBefore(gray, 0xDA, 0xC4, run), 12,
                   "Unusable value 0x20 in AC HuffTable"});
  cases.push_back(
      {"AC value 0x20 in SOF2",
       InsertBefore(Cjpeg({"-progressive", "-grayscale"}, MakePnm(32, 24, 1, 2)), 0xDA, 0xC4, run),
       -1, ""});
  cases.push_back({"caption of 40000 bytes", InsertBefore(gray, 0xDB, 0xEE, CaptionSegment(40000)),
                   13, "Caption > 32767-byte limit"});
  {
    Segments s = Split(Cjpeg({}, MakePnm(32, 24, 3, 2)));
    std::string& sos = s.head[s.Find(0xDA)].payload;
    // Rebuilds the scan header as a count of 1, the first component's two bytes and the three
    // closing spectral and approximation bytes: 6 bytes instead of 10. The frame still declares
    // three components, so this scan cannot complete it.
    sos = std::string(1, '\x01') + sos.substr(1, 2) + sos.substr(sos.size() - 3);
    cases.push_back(
        {"first scan of component 1 only", s.Join(), 12, "JPEG extra sequential scans disallowed"});
  }
  {
    std::string noSoi = gray.substr(2);
    cases.push_back({"no SOI", noSoi, 12, "Input did not begin with a JPEG SOI marker"});
  }
  return cases;
}

TEST_F(JpegErrors, ReportedThroughTheProcWithCategoryAndMessage) {
  for (const ErrorCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const Decoded d = Decode(c.jpeg);
    if (c.category < 0) {
      EXPECT_EQ(d.raised, 0u) << d.error.message;
      EXPECT_EQ(d.error.calls, 0);
      EXPECT_EQ(d.rowCalls, d.rows);
      continue;
    }
    EXPECT_EQ(d.raised, 0x202u);
    EXPECT_EQ(d.extra, 0u);
    EXPECT_EQ(d.error.calls, 1);
    EXPECT_EQ(d.error.category, c.category);
    EXPECT_EQ(d.error.prefix, "JPEG open failed because ");
    EXPECT_TRUE(Matches(c.message, d.error.message)) << d.error.message;
  }
}

TEST_F(JpegErrors, DefaultProcRaisesAnErrorAlreadyAccountedFor) {
  DecodeOptions options;
  // Leaves the default proc in place, so nothing is recorded and only the raised code and its
  // extra can be checked.
  options.recordErrors = false;
  const std::string gray = Gray();
  const Decoded d = Decode(gray.substr(0, gray.size() / 2), options);
  EXPECT_EQ(d.raised, 0x202u);
  EXPECT_EQ(d.extra, 0x9170u);
}

// Working memory is sized in 64 bits and checked against the limit before anything is allocated.
TEST_F(JpegErrors, WorkingMemoryAboveTheLimitIsError0WithItsSize) {
  Segments s = Split(Cjpeg({"-progressive", "-grayscale"}, MakePnm(32, 24, 1, 2)));
  std::string& sof = s.head[s.Find(0xC2)].payload;
  // Bytes 1-2 of the frame header are the height and 3-4 the width; byte 0, the precision, stays
  // 8.
  sof[1] = sof[2] = sof[3] = sof[4] = '\xFF';  // 65535 x 65535
  const Decoded d = Decode(s.Join());
  EXPECT_EQ(d.raised, 0x202u);
  EXPECT_EQ(d.error.category, 7);
  EXPECT_TRUE(Matches("Cannot allocate # bytes RAM", d.error.message)) << d.error.message;
  // With the pattern already matched, this length means the number has at least ten digits, so a
  // size cut to a shorter number would fail.
  EXPECT_GT(d.error.message.size(), std::string("Cannot allocate 4000000000 bytes RAM").size() - 1);
  const uint64_t old = DCTGetWorkLimit();
  DCTSetWorkLimit(256);
  const Decoded small = Decode(Gray());
  // Restored before the expectation, so later tests decode under the usual limit.
  DCTSetWorkLimit(old);
  EXPECT_EQ(small.error.category, 7);
}

}  // namespace

namespace {

using namespace jpegtest;

// An allocator object whose calloc refuses from the given call on and that counts live blocks.
struct FailingAllocator {
  // Must stay the first member: Calloc and Free cast the object pointer they receive back to the
  // whole struct.
  ASAllocatorObj obj;
  int allowed = 0;
  int live = 0;
  static void* Calloc(ASAllocatorObj* o, ASSize n, ASSize size) {
    auto* self = reinterpret_cast<FailingAllocator*>(o);
    // With allowed at 2 the first two calls succeed, and the third and all later ones get null.
    if (self->allowed-- <= 0) return nullptr;
    ++self->live;
    return std::calloc(n, size);
  }
  static void Free(ASAllocatorObj* o, void* block) {
    if (block == nullptr) return;
    --reinterpret_cast<FailingAllocator*>(o)->live;
    std::free(block);
  }
};
// Slots are filled by position, calloc second and free third. The rest are null, so the codec must
// call only these two.
const ASAllocatorProcs kFailingProcs = {nullptr,
                                        FailingAllocator::Calloc,
                                        FailingAllocator::Free,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};

int KeepAll(const uint8_t*, int32_t, int32_t) { return 1; }

TEST(JpegCodec, SimdGateAnswersOneUnlessForcedPlain) {
  EXPECT_EQ(DCTSimdAvailable(nullptr), 1);
  DCTSetForcePlain(1);
  EXPECT_EQ(DCTSimdAvailable(nullptr), 0);
  DCTSetForcePlain(0);
}

// Each allocation of the codec may fail: the record's failure is reported and absorbed (null),
// later ones are error 0 of category 7; nothing is left behind either way.
TEST_F(JpegErrors, AllocationFailuresAreReportedAndLeaveNothing) {
  Segments s = Split(Cjpeg({"-progressive"}, MakePnm(24, 16, 3, 8)));
  // The payload is 5 + 7 + 3 + 3 = 18 bytes. The literal is split before "abc" because those
  // letters are hex digits and would be read as part of the \x03 escape.
  s.head.insert(s.head.begin() + 1,
                Segment{0xEE, std::string("Adobe\x00\x64\x00\x00\x00\x00\x01\x04\x00\x03"
                                          "abc",
                                          18)});
  s.head.insert(s.head.begin() + 1, Segment{0xE1, "kept"});
  std::string jpeg = s.Join();
  bool succeeded = false;
  // Each round lets one more allocation through, until a decode succeeds. If 20 rounds are not
  // enough, the check after the loop fails.
  for (int allowed = 0; !succeeded && allowed < 20; ++allowed) {
    SCOPED_TRACE(allowed);
    FailingAllocator alloc{{&kFailingProcs}, allowed, 0};
    ErrorRecord error;
    DCTDecodeParams params{};
    params.colorTransform = kDCTTransformNotGiven;
    params.errorProc = RecordingErrorProc;
    params.errorProcData = &error;
    params.markerProc = KeepAll;
    ASStm source = ASStmOpenOnMemory(jpeg.data(), static_cast<int32_t>(jpeg.size()), 1);
    DCTCodec* c = DCTDecoderNew(TestProcs(), source, &params, &alloc.obj, &alloc.obj);
    // The codec record itself was refused: there is no codec to free, but the source is still the
    // test's to close.
    if (allowed == 0) {
      EXPECT_EQ(c, nullptr);
      EXPECT_EQ(error.category, 7);
      EXPECT_EQ(error.prefix, "JPEG open failed because ");
      EXPECT_EQ(error.message,
                "Cannot allocate " + std::to_string(sizeof(DCTCodec) + 8) + " bytes RAM");
      ASStmClose(source);
      continue;
    }
    ASSERT_NE(c, nullptr);
    // A refusal may surface while the headers are read or while rows are produced, so both loops
    // run under the same catch.
    const ASErrorCode code = RaisedBy([&] {
      while (DCTDecodeStep(c) == 0) {
      }
      while (DCTDecodeNextRow(c) == 0) {
      }
    });
    if (code == 0) {
      succeeded = true;
      // Both the kept segment and the caption are present, so the successful round really made the
      // allocations for them.
      EXPECT_NE(c->markers, nullptr);
      EXPECT_STREQ(c->caption, "abc");
    } else {
      EXPECT_EQ(code, 0x202u);
      EXPECT_EQ(error.category, 7);
      EXPECT_EQ(error.message.rfind("Cannot allocate ", 0), 0u) << error.message;
    }
    // The codec is freed after a raised error too; the live count then shows whether a half-built
    // one returned every block.
    DCTCodecFree(c);
    ASStmClose(source);
    EXPECT_EQ(alloc.live, 0);
  }
  EXPECT_TRUE(succeeded);
}

}  // namespace
