// The DCT decode filter through the support layer's opener: image information, rows, errors,
// scan-by-scan delivery and a source that is still arriving.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "jpeg_test_util.h"
#include "support/files/as_files.h"
#include "support/streams/as_stm_mem.h"
#include "support/streams/tests/gap_source.h"

namespace {

using namespace jpegtest;

// Decodes JPEG data through a stream filter laid over a source stream and compares what is read
// with the codec driven directly and with djpeg. Info opens a filter only for its image record,
// while DecodeThroughFilter reads the pixels to the end; both close the filter before the Source
// beneath it is destroyed. When a record is passed, the open fills it before returning, so enough
// of the source must be available by then. Markers and caption in that record outlive the filter
// and are released with FreeInfo.
class JpegFilterDecode : public SupportThreadTest {};

// A memory source that owns its copy of the bytes.
struct Source {
  // Owned here so the bytes outlast the stream: the destructor closes the stream before its
  // members are destroyed.
  std::string bytes;
  ASStm stm = nullptr;
  explicit Source(const std::string& data) : bytes(data) {
    stm = ASStmOpenOnMemory(bytes.data(), static_cast<int32_t>(bytes.size()), 1);
  }
  ~Source() {
    if (stm != nullptr) ASStmClose(stm);
  }
};

// Releases what an open left in the record. The caption goes back to the default allocator, and
// the cleared pointers leave nothing dangling.
void FreeInfo(DCTImageInfo* info) {
  FreeMarkers(info->markers);
  ASStmAllocator* mem = ASStmGetDefaultAllocator();
  if (info->caption != nullptr) mem->procs->free(mem, info->caption);
  info->markers = nullptr;
  info->caption = nullptr;
}

struct Opened {
  DCTImageInfo info{};
  bool opened = false;
};
Opened Info(const std::string& jpeg) {
  Opened o;
  Source src(jpeg);
  // No rows are read: the record is complete once the open returns, and it stays valid after the
  // filter and source are closed.
  ASStm f = DCTDecodeFilterOpen(src.stm, nullptr, &o.info, nullptr, nullptr);
  o.opened = f != nullptr;
  if (f != nullptr) {
    EXPECT_EQ(ASStmClose(f), 0);
  }
  return o;
}

// Reads the filter to its end; the flags it ended with.
std::string ReadAll(ASStm f, uint32_t* flags = nullptr) {
  std::string out = ReadToEnd(f);
  // The flags tell a normal end from a failed one, and must be taken while the filter is still
  // open.
  if (flags != nullptr) *flags = f->flags;
  return out;
}

std::string DecodeThroughFilter(const std::string& jpeg, DCTDecodeParams* params) {
  Source src(jpeg);
  ASStm f = DCTDecodeFilterOpen(src.stm, params, nullptr, nullptr, nullptr);
  EXPECT_NE(f, nullptr);
  // A failed open is recorded as a test failure and gives an empty string, so callers can go on
  // comparing.
  if (f == nullptr) return {};
  std::string out = ReadAll(f);
  EXPECT_EQ(ASStmClose(f), 0);
  return out;
}

TEST_F(JpegFilterDecode, InfoEstimatesTheWritersQuality) {
  const std::string pnm = MakePnm(64, 48, 3, 3);
  // The writer scales its standard luminance table, whose first and last entries are 16 and 99.
  // Quality 50 keeps them (1.0); 75 halves them to 8 and 50 (0.65); 5 multiplies them by ten to
  // 160 and 990 (19.0). Entries above 255 need 16-bit tables, which baseline does not allow, hence
  // process 1 for quality 5.
  struct Case {
    int quality;
    float qFactor;
    uint8_t process;
  } cases[] = {{75, 0.65f, 0}, {50, 1.0f, 0}, {95, 10.0f / 103.0f, 0}, {5, 19.0f, 1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.quality);
    Opened o = Info(Cjpeg({"-quality", std::to_string(k.quality)}, pnm));
    ASSERT_TRUE(o.opened);
    EXPECT_FLOAT_EQ(o.info.qFactor, k.qFactor);
    EXPECT_EQ(o.info.process, k.process);
    EXPECT_EQ(o.info.columns, 64);
    EXPECT_EQ(o.info.rows, 48);
    EXPECT_EQ(o.info.colors, 3);
    EXPECT_EQ(o.info.colorTransform, 1);
    EXPECT_EQ(o.info.hSamples[0], 2);
    EXPECT_EQ(o.info.vSamples[0], 2);
    EXPECT_EQ(o.info.hSamples[1], 1);
    EXPECT_EQ(o.info.makerVersion, 0);
    EXPECT_EQ(o.info.makerFlagA, 0);
    EXPECT_EQ(o.info.makerFlagB, 0);
    FreeInfo(&o.info);
  }
}

TEST_F(JpegFilterDecode, EstimateTable) {
  uint16_t q[64];
  struct Case {
    uint16_t q0, q63;
    float expected;
  } cases[] = {{8, 50, 0.65f},  {16, 99, 1.0f},  {3, 10, 10.0f / 103},   {160, 990, 19.0f},
               {2, 20, 0.25f},  {24, 64, 2.0f},  {5, 13, 17.0f / 103},   {12, 80, 0.75f},
               {1, 1, 0.0f},    {40, 200, 4.0f}, {20, 100, 1.5f},        {9, 30, 40.0f / 103}};
  for (const Case& k : cases) {
    // All the other entries hold the same filler, so the expected factor can depend only on the
    // first and last.
    for (uint16_t& v : q) v = 7;
    q[0] = k.q0;
    q[63] = k.q63;
    EXPECT_FLOAT_EQ(DCTEstimateQFactor(q), k.expected) << k.q0 << " " << k.q63;
  }
}

TEST_F(JpegFilterDecode, InfoOfMakerSegments) {
  Opened gs = Info(GhostscriptCmyk(24, 16));
  ASSERT_TRUE(gs.opened);
  EXPECT_EQ(gs.info.makerVersion, 100);
  EXPECT_EQ(gs.info.colorTransform, 0);
  EXPECT_EQ(gs.info.colors, 4);
  FreeInfo(&gs.info);
  Opened ycck = Info(WriteYcck(24, 16));
  ASSERT_TRUE(ycck.opened);
  EXPECT_EQ(ycck.info.makerVersion, 100);
  // Transform 2 marks YCCK data; the file before it has transform 0, plain CMYK.
  EXPECT_EQ(ycck.info.colorTransform, 2);
  EXPECT_EQ(ycck.info.hSamples[3], 2);
  FreeInfo(&ycck.info);
  // No SOI first: the default error proc makes the open fail quietly.
  const std::string jpeg = Cjpeg({}, MakePnm(16, 16, 1, 1));
  // Dropping two bytes removes the SOI marker. The record keeps its null marker list, so there is
  // nothing to free.
  Opened bad = Info(jpeg.substr(2));
  EXPECT_FALSE(bad.opened);
  EXPECT_EQ(bad.info.markers, nullptr);
}

TEST_F(JpegFilterDecode, TheHeaderAloneGivesTheInformationAnOpenGives) {
  // Not even a header: nothing to tell.
  {
    DCTImageInfo info{};
    // SOI and the start of a DQT segment, cut off before its length.
    Source src(std::string("\xFF\xD8\xFF\xDB", 4));
    EXPECT_FALSE(DCTReadHeaderInfo(src.stm, &info));
    EXPECT_FALSE(DCTReadHeaderInfo(nullptr, &info));
  }
  const std::string progressive = Cjpeg({"-progressive"}, MakePnm(600, 400, 3, 4));
  for (const std::string& jpeg : {progressive, Cjpeg({"-grayscale"}, MakePnm(64, 48, 3, 2)),
                                  GhostscriptCmyk(24, 16), WriteYcck(24, 16)}) {
    Opened whole = Info(jpeg);
    ASSERT_TRUE(whole.opened);
    DCTImageInfo header{};
    {
      // Only the header is read: the large image's data may end early in its first scan.
      const size_t sos = jpeg.find("\xFF\xDA");
      ASSERT_NE(sos, std::string::npos);
      // The length of a scan header counts its own two bytes, so the entropy data starts at sos +
      // 2 + length. With three components the length is 12, and the cut below falls at sos + 30,
      // just 16 bytes into the first scan.
      const size_t length =
          static_cast<uint8_t>(jpeg[sos + 2]) * 256u + static_cast<uint8_t>(jpeg[sos + 3]);
      Source src(jpeg == progressive ? jpeg.substr(0, sos + 2 + length + 16) : jpeg);
      ASSERT_TRUE(DCTReadHeaderInfo(src.stm, &header));
    }
    // Collects the numeric fields for one comparison; the quality factor, markers and caption are
    // not part of it.
    auto numbers = [](const DCTImageInfo& i) {
      std::vector<int> n{i.columns, i.rows, i.colors, i.colorTransform, i.process, i.makerVersion};
      n.insert(n.end(), i.hSamples, i.hSamples + 4);
      n.insert(n.end(), i.vSamples, i.vSamples + 4);
      return n;
    };
    EXPECT_EQ(numbers(header), numbers(whole.info));
    FreeInfo(&whole.info);
  }
}

TEST_F(JpegFilterDecode, FirstFillDeliversARow) {
  const std::string jpeg = Cjpeg({}, MakePnm(100, 20, 3, 4));
  Source src(jpeg);
  ASStm f = DCTDecodeFilterOpen(src.stm, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->procs->name, "!DCTDecodeFilter");
  const int first = ASStmGetc(f);
  EXPECT_GE(first, 0);
  // A row is 100 x 3 = 300 bytes. With one byte taken, 299 remain, so the first fill brought in
  // exactly one row.
  EXPECT_EQ(f->cnt, 299);
  std::string rows(1, static_cast<char>(first));
  rows += ReadAll(f);
  // An open without parameters corresponds to upsample 0 in the direct decode. The test that sets
  // -3 compares with Decode's own default instead.
  EXPECT_EQ(rows, Decode(jpeg, {.upsample = 0}).pixels);
  EXPECT_EQ(ASStmClose(f), 0);
}

TEST_F(JpegFilterDecode, RowsEqualTheCodecsAndDjpegs) {
  // Seed 8 has colours clamped on a line whose next line shares its chroma.
  for (const int seed : {7, 8}) {
    for (const auto& options : std::vector<std::vector<std::string>>{
             {"-grayscale"}, {"-sample", "2x2"}, {"-progressive"}}) {
      SCOPED_TRACE(options[0] + " seed " + std::to_string(seed));
      // Neither 61 nor 37 is a multiple of 8, so the blocks at the right and bottom edges are only
      // partly used.
      const std::string pnm = MakePnm(61, 37, 3, seed);
      const std::string jpeg = Cjpeg(options, pnm);
      DCTDecodeParams params{};
      params.colorTransform = kDCTTransformNotGiven;
      params.upsample = -3;
      const std::string rows = DecodeThroughFilter(jpeg, &params);
      EXPECT_EQ(rows, Decode(jpeg).pixels);
      // The codec issue's bound against djpeg's float transform.
      const Pnm ref = ParsePnm(Tool({"djpeg", "-dct", "float", "-nosmooth"}, jpeg));
      // The two decoders use different transforms, so rounding may differ; -nosmooth makes djpeg
      // repeat chroma samples rather than interpolate them.
      EXPECT_LE(MaxDiff(rows, ref.pixels), 5);
    }
  }
}

TEST_F(JpegFilterDecode, ErrorsEndTheDataOrRaise) {
  const std::string jpeg = Cjpeg({}, MakePnm(64, 64, 3, 5));
  const std::string cut = jpeg.substr(0, jpeg.size() / 2);
  {
    // Default proc: end of data with the error flag, nothing raised.
    Source src(cut);
    ASStm f = DCTDecodeFilterOpen(src.stm, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    uint32_t flags = 0;
    std::string got;
    EXPECT_EQ(ASCatchToCode([&] { got = ReadAll(f, &flags); }), 0u);
    EXPECT_NE(flags & kASStmError, 0u);
    // A whole image would be 12288 bytes; the cut file must end before that.
    EXPECT_LT(got.size(), 64u * 64 * 3);
    EXPECT_EQ(ASStmGetc(f), -1);
    EXPECT_EQ(ASStmClose(f), 0);
  }
  {
    // A returning proc: the read raises 0x202 with extra 0 after the proc saw the message.
    Source src(cut);
    ErrorRecord rec;
    DCTDecodeParams params{};
    params.colorTransform = kDCTTransformNotGiven;
    params.errorProc = RecordingErrorProc;
    params.errorProcData = &rec;
    ASStm f = DCTDecodeFilterOpen(src.stm, &params, nullptr, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    ASErrorCode code = 0;
    // Starts at 1 so that the 0 checked below can only come from the exception.
    uint32_t extra = 1;
    try {
      ASExceptionScope scope;
      ReadAll(f);
    } catch (const _ASExceptionInfo& e) {
      code = e.code;
      extra = e.extra;
    }
    EXPECT_EQ(code, 0x202u);
    EXPECT_EQ(extra, 0u);
    EXPECT_EQ(rec.calls, 1);
    EXPECT_EQ(rec.category, 10);
    EXPECT_EQ(rec.prefix, "JPEG open failed because ");
    EXPECT_EQ(rec.message.rfind("Source error or end in scan 0 8x8 block", 0), 0u) << rec.message;
    EXPECT_NE(f->flags & kASStmError, 0u);
    // This read is outside the try: after the first error the filter answers -1 and does not raise
    // again. It still has to be closed.
    EXPECT_EQ(ASStmGetc(f), -1);  // failed for good
    EXPECT_EQ(ASStmClose(f), 0);
  }
  // Bad arguments: null, nothing read.
  Source src(jpeg);
  DCTDecodeParams params{};
  params.colorTransform = 3;
  EXPECT_EQ(DCTDecodeFilterOpen(src.stm, &params, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(DCTDecodeFilterOpen(nullptr, nullptr, nullptr, nullptr, nullptr), nullptr);
}

TEST_F(JpegFilterDecode, ScanOverAMissingTableFails) {
  // cjpeg writes one DQT per table: without the luminance one, table 1 alone is defined.
  Segments s = Split(Cjpeg({}, MakePnm(16, 16, 3, 1)));
  int second = -1;
  for (size_t i = 0; i < s.head.size(); ++i) {
    // A first byte of 0 means 8-bit entries and table number 0, the luminance table.
    if (s.head[i].marker == 0xDB && s.head[i].payload[0] == 0) second = static_cast<int>(i);
  }
  ASSERT_GE(second, 0);
  s.head.erase(s.head.begin() + second);
  // The frame header is still well formed; the gap shows only when the scan needs the table that
  // the first component names.
  const Decoded d = Decode(s.Join());
  EXPECT_EQ(d.raised, 0x202u);
  EXPECT_EQ(d.error.message, "JPEG SOFn DQT or DHT marker missing before SOS marker");
}

TEST_F(JpegFilterDecode, ScanByScanDeliversEveryScan) {
  const std::string jpeg = Cjpeg({"-progressive"}, MakePnm(48, 40, 3, 9));
  const std::string whole = DecodeThroughFilter(jpeg, nullptr);
  ASSERT_EQ(whole.size(), 48u * 40 * 3);
  DCTDecodeParams params{};
  params.colorTransform = kDCTTransformNotGiven;
  params.mode = 1;
  params.scanByScan = 1;
  const std::string passes = DecodeThroughFilter(jpeg, &params);
  // The encoder's standard progressive script for colour has 10 scans, and each delivers a full
  // image: 10 x 5760 = 57600 bytes. The last pass equals the normal decode, while the first has
  // only coarse data.
  ASSERT_EQ(passes.size(), 10 * whole.size());
  EXPECT_EQ(passes.substr(9 * whole.size()), whole);
  EXPECT_NE(passes.substr(0, whole.size()), whole);
  // With information asked first, the rows still come once, after the last scan.
  Source src(jpeg);
  DCTImageInfo info{};
  ASStm f = DCTDecodeFilterOpen(src.stm, nullptr, &info, nullptr, nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(info.process, 2);
  EXPECT_EQ(ReadAll(f), whole);
  EXPECT_EQ(ASStmClose(f), 0);
}

TEST_F(JpegFilterDecode, SourceStillArriving) {
  const std::string jpeg = Cjpeg({"-sample", "2x2"}, MakePnm(40, 24, 3, 12));
  const std::string expected = DecodeThroughFilter(jpeg, nullptr);
  ASSERT_FALSE(expected.empty());
  ASStm gap = stream_testing::OpenGapSource(&jpeg, 7);
  ASStm f = DCTDecodeFilterOpen(gap, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(f, nullptr);
  std::string got;
  int waits = 0;
  // The bound ends the test if the filter never finishes. The 2880 pixel bytes count towards it
  // along with the waits.
  for (int guard = 0; guard < 100000; ++guard) {
    const int b = ASStmGetc(f);
    if (b >= 0) {
      got.push_back(static_cast<char>(b));
      continue;
    }
    // A result of -1 alone is ambiguous: end, error and "no data yet" all give it, and only the
    // flags separate them.
    if ((f->flags & (kASStmEOF | kASStmError)) != 0) break;
    ++waits;  // nothing flagged: the reader comes back later
  }
  EXPECT_GT(waits, 0);
  EXPECT_EQ(f->flags & kASStmError, 0u);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(ASStmClose(f), 0);
  ASStmClose(gap);
  // Information asked while the data has not arrived: "bytes not ready", nothing leaked.
  ASStm gap2 = stream_testing::OpenGapSource(&jpeg, 7);
  DCTImageInfo info{};
  // Asking for information makes the open read the header at once, so it raises here, whereas the
  // open above returned a filter and waited later.
  EXPECT_EQ(ASCatchToCode([&] { DCTDecodeFilterOpen(gap2, nullptr, &info, nullptr, nullptr); }),
            kASErrFileBytesNotReady);
  ASStmClose(gap2);
}

TEST_F(JpegFilterDecode, CloseSourceAndKeptMarkers) {
  const std::string jpeg = Cjpeg({}, MakePnm(16, 16, 3, 2));
  // The stream reads from this heap copy, so it is deleted only after the filter's close has
  // closed the source too.
  auto* copy = new std::string(jpeg);
  ASStm src = ASStmOpenOnMemory(copy->data(), static_cast<int32_t>(copy->size()), 1);
  DCTDecodeParams params{};
  params.colorTransform = kDCTTransformNotGiven;
  params.closeSource = 1;
  params.markerProc = ASJFIFMarkerCheck;
  DCTImageInfo info{};
  ASStm f = DCTDecodeFilterOpen(src, &params, &info, nullptr, nullptr);
  ASSERT_NE(f, nullptr);
  ASSERT_NE(info.markers, nullptr);
  // The kept bytes begin with the marker itself, 0xFF then 0xE0, so index 1 identifies the JFIF
  // segment.
  EXPECT_EQ(info.markers->Bytes()[1], 0xE0);
  EXPECT_EQ(info.markers->next, nullptr);
  FreeInfo(&info);
  EXPECT_EQ(ASStmClose(f), 0);  // closes the source as well
  delete copy;
}

}  // namespace
