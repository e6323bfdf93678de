// The JPEG 2000 decode filter over the built-in procs, against files made by opj_compress and
// levels decoded by opj_decompress; the JPX exports, the helpers and the band checks.
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "frame/jpx/jpx_private.h"
#include "support/core/tests/thread_env.h"
#include "support/files/as_files.h"
#include "support/streams/as_filter.h"
#include "support/streams/as_stm_adaptor.h"
#include "support/streams/as_stm_mem.h"
#include "testing/test_support.h"

namespace {

using lark_testing::TempDir;

// Samples of a test image: row-major, components interleaved.
struct Image {
  // The largest sample value is maxval, as in Netpbm: 255 for 8 bits, 4095 for 12, 7 for 3.
  int w, h, comps, maxval;
  std::vector<uint32_t> v;
};

// Repeatable samples in 0..maxval, so a test can build the same image again for its expectation.
// The i / 7 term shifts the sequence: with maxval 255, sample 7 is (259 + 1) % 256 = 4.
Image Pattern(int w, int h, int comps, int maxval) {
  Image im{w, h, comps, maxval, {}};
  for (int i = 0; i < w * h * comps; ++i)
    im.v.push_back(static_cast<uint32_t>((i * 37 + i / 7) % (maxval + 1)));
  return im;
}

// The two low bytes, high one first, as Netpbm, PNG and the filter's 16-bit output order them.
std::string Big16(uint32_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }

// One component makes a gray P5 file, any other count a P6 one, so callers pass 1 or 3 components.
std::string Netpbm(const Image& im) {
  std::string s = (im.comps == 1 ? "P5\n" : "P6\n") + std::to_string(im.w) + " " +
                  std::to_string(im.h) + "\n" + std::to_string(im.maxval) + "\n";
  for (uint32_t v : im.v) s += im.maxval > 255 ? Big16(v) : std::string(1, static_cast<char>(v));
  return s;
}

// Needed because the Netpbm formats above have no alpha channel. Builds the smallest usable file:
// header, one data chunk and the end chunk.
std::string Png(const Image& im) {  // 8-bit RGBA
  auto chunk = [](const char* type, const std::string& data) {
    std::string c = type + data;
    // A chunk's checksum covers its type and data but not the length in front, so c is built
    // before the length is added.
    const uLong crc =
        crc32(0, reinterpret_cast<const Bytef*>(c.data()), static_cast<uInt>(c.size()));
    auto be = [](uint32_t x) { return Big16(x >> 16) + Big16(x & 0xFFFF); };
    return be(static_cast<uint32_t>(data.size())) + c + be(static_cast<uint32_t>(crc));
  };
  std::string raw;
  for (int y = 0; y < im.h; ++y) {
    // Each PNG row begins with a filter type byte; 0 means the samples follow unfiltered.
    raw += '\0';
    for (int i = 0; i < im.w * 4; ++i) raw += static_cast<char>(im.v[y * im.w * 4 + i]);
  }
  std::string z(compressBound(raw.size()), '\0');
  uLongf zn = z.size();
  compress(reinterpret_cast<Bytef*>(z.data()), &zn, reinterpret_cast<const Bytef*>(raw.data()),
           raw.size());
  // compressBound gave the worst case; the string is cut to the size that compress reported.
  z.resize(zn);
  // Width and height are 32-bit fields with the upper half written as 0, so sides must stay below
  // 65536. The length 5 is given because the literal contains zero bytes.
  std::string ihdr =
      Big16(0) + Big16(im.w) + Big16(0) + Big16(im.h) + std::string("\x08\x06\0\0\0", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", z) +
         chunk("IEND", "");
}

// The expected delivery: colour samples rescaled to out bits, packed rows, 16-bit high byte first.
std::string Expected(const Image& im, int outBits, int firstComp, int comps) {
  std::string s;
  const uint64_t outMax = (1ull << outBits) - 1;
  for (int y = 0; y < im.h; ++y) {
    std::vector<uint32_t> row;
    for (int x = 0; x < im.w; ++x) {
      for (int c = firstComp; c < firstComp + comps; ++c) {
        const uint64_t v = im.v[(y * im.w + x) * im.comps + c];
        // Rounds to the nearest step. From 3 to 2 bits a 4 becomes (4 * 3 + 3) / 7 = 2; from 12 to
        // 16 bits a 1 becomes (65535 + 2047) / 4095 = 16.
        row.push_back(static_cast<uint32_t>(
            im.maxval == static_cast<int>(outMax) ? v : (v * outMax + im.maxval / 2) / im.maxval));
      }
    }
    if (outBits == 16) {
      for (uint32_t v : row) s += Big16(v);
    } else if (outBits == 8) {
      for (uint32_t v : row) s += static_cast<char>(v);
    } else {
      // Every row starts on a new byte: 36 samples of 2 bits fill 9 bytes, and a row that ends
      // inside a byte is padded with zero bits.
      std::string packed((row.size() * outBits + 7) / 8, '\0');
      for (size_t i = 0; i < row.size(); ++i) {
        const size_t bit = i * outBits;
        // The first sample takes the highest bits. With 2 bits, sample 1 starts at bit 2 and is
        // shifted left by 8 - 2 - 2 = 4. Depths of 1, 2 and 4 divide 8, so no sample straddles two
        // bytes.
        packed[bit / 8] = static_cast<char>(packed[bit / 8] | (row[i] << (8 - outBits - bit % 8)));
      }
      s += packed;
    }
  }
  return s;
}

class JPXTest : public ::testing::Test {
 protected:
  ThreadEnv env{true};
  TempDir dir;

  void SetUp() override {
    // TearDown also runs after a skip; KodrixStop then finds nothing started and returns.
    if (!lark_testing::HaveProgram("opj_compress")) GTEST_SKIP() << "opj_compress missing";
    KodrixStart();
    JPXRegisterBuiltInProcs();
    // 0 means no set limit, so a limit left by another test cannot shrink the bands.
    JPXSetMemoryLimit(0);
  }
  void TearDown() override {
    JPXRegisterProcs(JPXBuiltInProcs());
    KodrixStop();
  }

  // Compresses the image file named in with opj_compress; returns the code stream file's bytes.
  std::string Compress(const std::string& in, const std::string& data, const std::string& out,
                       std::vector<std::string> args) {
    // opj_compress tells the formats by the file extensions, so the names in and out matter. Both
    // files stay in dir, where a test can hand them to opj_decompress.
    lark_testing::WriteFile(dir / in, data);
    std::vector<std::string> argv = {"opj_compress", "-i", (dir / in).string(), "-o",
                                     (dir / out).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string ignored;
    // EXPECT instead of ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(lark_testing::RunProcess(argv, "", &ignored), 0) << in;
    return lark_testing::ReadFile(dir / out);
  }

  // Reads the filter to its end; the largest piece a fill handed over goes to *largest.
  static std::string Drain(ASStm f, int* largest = nullptr) {
    std::string out;
    for (;;) {
      const int c = ASStmGetc(f);
      // The end and a failure both give a negative answer, so tests check the error flag
      // separately.
      if (c < 0) break;
      if (largest && f->cnt + 1 > *largest) *largest = f->cnt + 1;  // + the byte just read
      out += static_cast<char>(c);
    }
    return out;
  }
};

TEST_F(JPXTest, DecodesOpjFilesToTheSourceSamplesInPiecesOfAtMost8192Bytes) {
  // out names the code stream file and its format, args go to opj_compress, and bits is the
  // expected output depth, which differs from the source depth for 12-bit (16) and 3-bit (2)
  // samples.
  struct Case {
    const char* name;
    Image image;
    const char* out;
    std::vector<std::string> args;
    int bits;
  } cases[] = {
      {"gray8 j2k, tiles", Pattern(130, 70, 1, 255), "a.j2k", {"-n", "3", "-t", "48,32"}, 8},
      {"gray8 jp2 lossless", Pattern(40, 30, 1, 255), "b.jp2", {"-n", "2"}, 8},
      {"rgb8 jp2, tiles", Pattern(150, 90, 3, 255), "c.jp2", {"-n", "4", "-t", "64,40"}, 8},
      {"rgb8 j2k", Pattern(33, 17, 3, 255), "d.j2k", {"-n", "2"}, 8},
      {"gray12 j2k, tiles", Pattern(50, 40, 1, 4095), "e.j2k", {"-n", "3", "-t", "32,32"}, 16},
      {"gray12 jp2", Pattern(20, 9, 1, 4095), "f.jp2", {"-n", "1"}, 16},
      {"gray3 j2k", Pattern(36, 12, 1, 7), "g.j2k", {"-n", "2", "-F", "36,12,1,3,u"}, 2},
  };
  for (Case& c : cases) {
    // Netpbm files carry no depth below 8 bits: raw samples with their depth given.
    const bool raw = c.image.maxval < 255;
    // One byte per sample; used for the raw case alone, where no value exceeds 255.
    std::string samples;
    for (uint32_t v : c.image.v) samples += static_cast<char>(v);
    const std::string in = std::string(c.out) + (raw                  ? ".raw"
                                                 : c.image.comps == 1 ? ".pgm"
                                                                      : ".ppm");
    std::string file = Compress(in, raw ? samples : Netpbm(c.image), c.out, c.args);
    ASStm source = ASStmOpenOnMemory(file.data(), static_cast<int32_t>(file.size()), 1);
    // Through the stream layer's opener, which the registration installed.
    ASStm f = JPXFilterOpen(source, nullptr, nullptr, nullptr);
    ASSERT_NE(f, nullptr) << c.name;
    SorvexJPXDecoderState* d = JPXFilterDecoderState(f);
    ASSERT_NE(d, nullptr) << c.name;
    int largest = 0;
    const std::string got = Drain(f, &largest);
    EXPECT_EQ(d->outputBits, c.bits) << c.name;
    EXPECT_EQ(f->flags & kASStmError, 0u) << c.name;
    EXPECT_EQ(got, Expected(c.image, c.bits, 0, c.image.comps)) << c.name;
    EXPECT_LE(largest, 8192) << c.name;
    // The filter reads from the source, so it is closed first, here and in the other tests.
    ASStmClose(f);
    ASStmClose(source);
  }
}

TEST_F(JPXTest, RGBADeliversColourAndUsesAlphaOnlyInTransparencyMode) {
  const Image rgba = Pattern(45, 21, 4, 255);
  // The tiles make the alpha component be picked tile by tile, so a wrong tile number would show
  // in the output.
  std::string file = Compress("t.png", Png(rgba), "t.jp2", {"-n", "2", "-t", "32,16"});
  for (bool transparency : {false, true}) {
    ASStm source = ASStmOpenOnMemory(file.data(), static_cast<int32_t>(file.size()), 1);
    ASStm f = JPXDecodeFilterOpen(source, nullptr, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    // Four components are in the file; the alpha one is not counted as colour.
    EXPECT_EQ(JPXFilterDecoderState(f)->colorComponents, 3);
    if (transparency) {
      // Switched on before the first byte is read, so the whole output is alpha.
      EXPECT_TRUE(JPXFilterUseTransparency(f));
    }
    EXPECT_EQ(Drain(f), transparency ? Expected(rgba, 8, 3, 1) : Expected(rgba, 8, 0, 3));
    ASStmClose(f);
    ASStmClose(source);
  }
  // Discarding drops what is buffered: the stream ends cleanly.
  {
    ASStm source = ASStmOpenOnMemory(file.data(), static_cast<int32_t>(file.size()), 1);
    ASStm f = JPXDecodeFilterOpen(source, nullptr, nullptr, nullptr);
    EXPECT_FALSE(JPXFilterHasPalette(f));
    char head[10];
    // Ten bytes are less than one row of 135, so decoded samples are still waiting when
    // JPXFilterDiscard is called.
    EXPECT_EQ(ASStmRead(head, 1, sizeof head, f), sizeof head);
    JPXFilterDiscard(f);
    EXPECT_EQ(ASStmGetc(f), -1);
    EXPECT_EQ(f->flags & kASStmError, 0u);
    ASStmClose(f);
    ASStmClose(source);
  }
  // Without an alpha channel there is no transparency mode.
  std::string gray = Compress("g.pgm", Netpbm(Pattern(8, 8, 1, 255)), "g.jp2", {"-n", "1"});
  ASStm source = ASStmOpenOnMemory(gray.data(), static_cast<int32_t>(gray.size()), 1);
  ASStm f = JPXDecodeFilterOpen(source, nullptr, nullptr, nullptr);
  // The refused request must leave the filter as it was: the gray samples still follow in full.
  EXPECT_FALSE(JPXFilterUseTransparency(f));
  EXPECT_EQ(Drain(f), Expected(Pattern(8, 8, 1, 255), 8, 0, 1));
  ASStmClose(f);
  ASStmClose(source);
}

// A binary PGM written by opj_decompress, as its sample bytes.
std::string PgmSamples(const std::string& pgm, int* w, int* h) {
  size_t pos = 0;
  auto token = [&] {
    while (pos < pgm.size() &&
           (std::isspace(static_cast<unsigned char>(pgm[pos])) || pgm[pos] == '#')) {
      // Moves to the line's end; the increment below then steps over the newline itself.
      if (pgm[pos] == '#') pos = pgm.find('\n', pos);
      ++pos;
    }
    const size_t start = pos;
    while (pos < pgm.size() && !std::isspace(static_cast<unsigned char>(pgm[pos]))) ++pos;
    return pgm.substr(start, pos - start);
  };
  EXPECT_EQ(token(), "P5");
  *w = std::stoi(token());
  *h = std::stoi(token());
  // The maximum value is read just to get past it.
  token();
  // Exactly one white space byte separates the header from the samples. Skipping more could
  // swallow samples that happen to look like white space.
  return pgm.substr(pos + 1);
}

TEST_F(JPXTest, ResolutionLevelsMatchTheCodeStreamAndOpjDecompress) {
  const Image im = Pattern(67, 45, 1, 255);
  // The ratio given with -r makes the file lossy, so the samples are compared with what
  // opj_decompress makes of the same file, not with the source.
  std::string file = Compress("r.pgm", Netpbm(im), "r.j2k", {"-n", "3", "-t", "40,24", "-r", "8"});
  const struct {
    int32_t n;  // asked level
    int32_t reduce;
    int32_t w, h;
  } cases[] = {{1, 2, 17, 12}, {2, 1, 34, 23}, {3, 0, 67, 45}, {9, 0, 67, 45}, {0, 2, 17, 12}};
  for (const auto& c : cases) {
    ASStm source = ASStmOpenOnMemory(file.data(), static_cast<int32_t>(file.size()), 1);
    ASStm f = JPXDecodeFilterOpen(source, nullptr, nullptr, nullptr);
    ASSERT_EQ(JPXFilterResolutionCount(f), 3);
    int32_t w = 0, h = 0;
    // Levels count from 1 here, so dropping 2 of the 3 resolutions is level 1.
    ASSERT_TRUE(JPXFilterResolutionSize(f, 3 - c.reduce, &w, &h));
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
    JPXFilterSetResolution(f, c.n);
    // The state keeps the level from 0, one less than the number asked for.
    EXPECT_EQ(JPXFilterDecoderState(f)->level, 2 - c.reduce) << c.n;
    const std::string got = Drain(f);
    const std::string out = (dir / ("r" + std::to_string(c.reduce) + ".pgm")).string();
    std::string ignored;
    ASSERT_EQ(lark_testing::RunProcess({"opj_decompress", "-i", (dir / "r.j2k").string(), "-o", out,
                                        "-r", std::to_string(c.reduce)},
                                       "", &ignored),
              0);
    int ow = 0, oh = 0;
    const std::string want = PgmSamples(lark_testing::ReadFile(out), &ow, &oh);
    EXPECT_EQ(ow, c.w);
    EXPECT_EQ(oh, c.h);
    EXPECT_EQ(got, want) << "level " << c.n;
    ASStmClose(f);
    ASStmClose(source);
  }
}

TEST_F(JPXTest, AnUnseekableSourceIsSpooledToATemporaryFileGoneAfterClose) {
  const Image im = Pattern(60, 20, 3, 255);
  std::string file = Compress("s.ppm", Netpbm(im), "s.jp2", {"-n", "2", "-t", "32,16"});
  // A directory of its own, so that every entry counted below comes from this filter.
  TempDir temp;
  const char* old = std::getenv("TMPDIR");
  // Copied at once, because setenv may invalidate the string that getenv returned; old itself is
  // later tested for null alone.
  const std::string saved = old ? old : "";
  setenv("TMPDIR", temp.path().c_str(), 1);
  ASStm source = ASStmOpenOnMemory(file.data(), static_cast<int32_t>(file.size()), 1);
  // Clearing the flag turns the memory stream into one that cannot seek, which sends the open
  // through Spool.
  source->flags &= ~kASStmSeekable;
  ASStm f = JPXDecodeFilterOpen(source, nullptr, nullptr, nullptr);
  EXPECT_FALSE(JPXFilterSourceSeekable(f));
  // Reading one byte makes sure the decoder is open and the copy exists before files are counted.
  ASSERT_GE(ASStmGetc(f), 0);
  auto count = [&] {
    return std::distance(std::filesystem::directory_iterator(temp.path()),
                         std::filesystem::directory_iterator());
  };
  EXPECT_EQ(count(), 1);
  // Puts the byte back so that Drain sees the complete output. The mask keeps a byte from 0x80 up
  // from becoming negative where char is signed.
  EXPECT_EQ(ASStmUnGetc(Expected(im, 8, 0, 3)[0] & 0xFF, f), Expected(im, 8, 0, 3)[0] & 0xFF);
  EXPECT_EQ(Drain(f), Expected(im, 8, 0, 3));
  ASStmClose(f);
  // JPXClose both closes and removes the spooled file.
  EXPECT_EQ(count(), 0);
  ASStmClose(source);
  // A variable that was not set before must be removed again, not left as an empty string.
  if (old) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

// A seekable source whose bytes arrive later: past the arrived ones it answers -1 without
// flagging its end or a failure.
struct Arriving {
  std::string data;
  // Bytes of data that may be read so far; the test raises it to let the rest arrive.
  size_t arrived = 0;
  size_t pos = 0;
};
// The stream carries the address of the test's record in its spare word aux1.
Arriving* Source(ASStm stm) { return reinterpret_cast<Arriving*>(stm->aux1); }
int AFill(ASStm stm) {
  Arriving* a = Source(stm);
  // The true end, flagged as such. The check comes before the one for arrived bytes, because once
  // everything has arrived both conditions hold at the end.
  if (a->pos >= a->data.size()) return ASStmMarkEOF(stm);
  if (a->pos >= a->arrived) {
    // An empty window makes the next read call the fill again, so bytes that have arrived by then
    // are found.
    stm->cnt = 0;
    return -1;
  }
  stm->base = stm->ptr = reinterpret_cast<uint8_t*>(a->data.data()) + a->pos;
  // One less than the window, since the fill itself returns the first byte: with 100 arrived bytes
  // from position 0, cnt is 99.
  stm->cnt = static_cast<int32_t>(a->arrived - a->pos) - 1;
  a->pos = a->arrived;
  return *stm->ptr++;
}
int ASeek(ASStm stm, int32_t offset, int) {
  // The origin argument is ignored and the offset taken as absolute.
  Source(stm)->pos = static_cast<size_t>(offset);
  // Drops the old window; without this, reads would go on from the bytes before the seek.
  stm->cnt = 0;
  stm->flags &= ~kASStmEOF;
  return 0;
}
// pos stands behind the window, so the unread bytes are taken off: 100 handed over with 70 unread
// gives 30.
int32_t ATell(ASStm stm) { return static_cast<int32_t>(Source(stm)->pos) - stm->cnt; }
// Frees the stream alone; the Arriving record belongs to the test.
int AClose(ASStm stm) { return ASStmFree(stm), 0; }

TEST_F(JPXTest, DataNotYetArrivedRaisesFromTheFillAndTheSameFilterDecodesLater) {
  const Image im = Pattern(40, 40, 1, 255);
  Arriving a;
  a.data = Compress("n.pgm", Netpbm(im), "n.j2k", {"-n", "2", "-t", "32,32"});
  // Half of the file, so the source runs dry in the middle.
  a.arrived = a.data.size() / 2;
  // Starts from the procs of a closed stream, so an operation not replaced below is refused.
  ASStmProcs procs = kASStmClosedProcs;
  procs.fill = AFill;
  procs.read = ASStmDefaultRead;
  procs.seek = ASeek;
  procs.tell = ATell;
  procs.close = AClose;
  ASStm source = ASStmNewWithProcs(&procs, ASStmGetDefaultAllocator(), 0);
  source->aux1 = reinterpret_cast<intptr_t>(&a);
  source->flags = kASStmReadable | kASStmSeekable;
  ASStm f = JPXDecodeFilterOpen(source, nullptr, nullptr, nullptr);
  ASSERT_NE(f, nullptr);
  // Waiting for data is reported by a raise, not by the end of the stream, so the caller can tell
  // it from a finished or broken image.
  EXPECT_EQ(RaisedBy([&] { ASStmGetc(f); }), kASErrFileBytesNotReady);
  EXPECT_EQ(RaisedBy([&] { JPXFilterDecoderState(f); }), kASErrFileBytesNotReady);
  // Neither flag may be set, or the filter would be spent and the later read would find nothing.
  EXPECT_EQ(f->flags & (kASStmEOF | kASStmError), 0u);
  a.arrived = a.data.size();
  // The output is complete from the first sample, so the failed attempt has consumed none of it.
  EXPECT_EQ(Drain(f), Expected(im, 8, 0, 1));
  EXPECT_EQ(f->flags & kASStmError, 0u);
  ASStmClose(f);
  ASStmClose(source);
}

TEST_F(JPXTest, BrokenCodeStreamsEndWithTheErrorFlag) {
  const Image im = Pattern(64, 64, 1, 255);
  std::string file = Compress("x.pgm", Netpbm(im), "x.j2k", {"-n", "2", "-t", "32,32"});
  // Three kinds of damage: no code stream at all, a header cut after 10 bytes, and a file that
  // ends among its tiles.
  for (size_t keep : {size_t{0}, size_t{10}, file.size() / 2}) {
    // For keep 0 four x bytes stand in, so the source is not empty but holds no valid header.
    std::string cut = file.substr(0, keep) + std::string(keep ? 0 : 4, 'x');
    ASStm source = ASStmOpenOnMemory(cut.data(), static_cast<int32_t>(cut.size()), 1);
    ASStm f = JPXDecodeFilterOpen(source, nullptr, nullptr, nullptr);
    // Samples decoded before the break may still come out; what they are is not checked.
    Drain(f);
    EXPECT_NE(f->flags & kASStmError, 0u) << keep;
    ASStmClose(f);
    ASStmClose(source);
  }
}

// ---- exports, helpers and band checks, without files

class JPXExportsTest : public ::testing::Test {
 protected:
  ThreadEnv env{true};
  // The tests register null or fake procs, which must not stay behind for others.
  void TearDown() override { JPXRegisterProcs(JPXBuiltInProcs()); }
};

TEST_F(JPXExportsTest, NullProcsMakeEveryOpenFailAndSeeksAndReadsKeepToTheLimit) {
  std::string data(100, 'a');
  ASStm source = ASStmOpenOnMemory(data.data(), 100, 1);
  EXPECT_EQ(JPXRegisterProcs(nullptr), nullptr);
  EXPECT_EQ(JPXDecodeFilterOpen(source, nullptr, nullptr, nullptr), nullptr);
  // The answer is the set now registered, not the one before, which was null at this point.
  EXPECT_EQ(JPXRegisterProcs(JPXBuiltInProcs()), JPXBuiltInProcs());

  // The source holds 100 bytes, but 40 is the limit that the checks below run into.
  SorvexJPXStream s{40, 0, 10, source};
  EXPECT_EQ(JPXStmIsSeekable(&s), 1);
  EXPECT_EQ(JPXStmSeek(&s, 0, 70), 40);  // past the limit: at the limit
  EXPECT_EQ(s.position, 40);
  char buf[100];
  EXPECT_EQ(JPXStmRead(&s, buf, 10), 0);  // at the limit: nothing
  EXPECT_EQ(JPXStmSeek(&s, 0, 35), 35);
  // From 35 to the limit at 40 there are 5 bytes, although 10 are asked for and the source has
  // more.
  EXPECT_EQ(JPXStmRead(&s, buf, 10), 5);
  EXPECT_EQ(s.position, 40);

  // A seek the stream refuses: -1, and reads at -1 give nothing.
  ASStm closed = ASStmNewWithProcs(&kASStmClosedProcs, ASStmGetDefaultAllocator(), 0);
  SorvexJPXStream bad{0, 5, 0, closed};
  EXPECT_EQ(JPXStmSeek(&bad, 0, 3), -1);
  EXPECT_EQ(bad.position, -1);
  EXPECT_EQ(JPXStmRead(&bad, buf, 10), 0);
  // A stream that lost its position takes no writes either.
  EXPECT_EQ(JPXStmWrite(&bad, buf, 10), 0);
  ASStmFree(closed);
  ASStmClose(source);

  // Without a set limit the answer is the memory available now, which other processes move
  // between our reads: it must lie between what was seen before and after, give or take 256 MiB.
  JPXSetMemoryLimit(0);
  // Capped because the limit is a 32-bit value, while the free memory can be larger.
  const ASSize before = std::min<ASSize>(ASMemAvailable(), UINT32_MAX);
  const uint32_t unset = JPXGetMemoryLimit();
  const ASSize after = std::min<ASSize>(ASMemAvailable(), UINT32_MAX);
  const ASSize slack = ASSize{256} << 20;
  // The slack is added on one side rather than subtracted on the other, so no difference can drop
  // below zero.
  EXPECT_GE(unset + slack, std::min(before, after));
  EXPECT_LE(unset, std::max(before, after) + slack);
  JPXSetMemoryLimit(12345);
  EXPECT_EQ(JPXGetMemoryLimit(), 12345u);
  JPXSetMemoryLimit(0);
}

TEST(JPXHelpers, OutputBitsBestColourSpecAndColourSpecConversion) {
  // Pairs of source and output depth: anything above 8 goes to 16, the rest down to the nearest of
  // 8, 4, 2 and 1.
  const int32_t bits[][2] = {{16, 16}, {12, 16}, {9, 16}, {8, 8}, {7, 4},
                             {4, 4},   {3, 2},   {2, 2},  {1, 1}};
  for (const auto& b : bits) EXPECT_EQ(JPXOutputBits(b[0]), b[1]) << b[0];

  SorvexJPXColorSpec specs[4] = {};
  // Two entries share the highest precedence 3; the first of them, specs[1], has to win.
  const int32_t precedence[4] = {1, 3, 3, 2};
  for (int i = 0; i < 4; ++i) {
    specs[i].precedence = precedence[i];
    specs[i].next = i < 3 ? &specs[i + 1] : nullptr;
  }
  SorvexJPXDecoderState state{};
  EXPECT_EQ(JPXBestColorSpec(&state), nullptr);
  state.colorSpecs = specs;
  state.colorSpecCount = 4;
  EXPECT_EQ(JPXBestColorSpec(&state), &specs[1]);

  // One record for each way of conversion: fixed parameters (50), a borrowed profile, parameters
  // from the record (14), and a method without further data.
  JP2KColorSpec lib[4];
  lib[0].method = 1;
  lib[0].enumeratedSpace = 50;
  lib[1].method = 3;
  static const uint8_t kProfile[4] = {1, 2, 3, 4};
  lib[1].profile = kProfile;
  lib[2].method = 1;
  lib[2].enumeratedSpace = 14;
  for (int i = 0; i < 6; ++i) lib[2].labParams[i] = i + 1;
  lib[2].illuminant = 77;
  lib[3].method = 4;
  for (int i = 0; i < 3; ++i) lib[i].next = &lib[i + 1];
  JP2KColorSpecList list{4, lib};
  int32_t count = 0;
  SorvexJPXColorSpec* out = JPXColorSpecsFromList(&list, &count);
  ASSERT_EQ(count, 4);
  const int32_t kLab50[6] = {100, 0, 170, 0, 200, 0};
  EXPECT_EQ(out[0].kind, 1);
  EXPECT_EQ(std::memcmp(out[0].labParams, kLab50, sizeof kLab50), 0);
  EXPECT_EQ(out[0].illuminant, 0x00443530);
  EXPECT_EQ(out[1].kind, 2);
  // Compares addresses: the profile is borrowed, not copied.
  EXPECT_EQ(out[1].profile, kProfile);
  EXPECT_EQ(out[2].labParams[5], 6);
  EXPECT_EQ(out[2].illuminant, 77);
  EXPECT_EQ(out[3].kind, 3);
  // The links must lead within the new block, not back to the library's records.
  EXPECT_EQ(out[2].next, &out[3]);
  EXPECT_EQ(out[3].next, nullptr);
  JPXFreeColorSpecs(out);
}

TEST(JPXHelpers, PalettesPackEntriesAndRefuseMoreThan256Channels) {
  ThreadEnv env(true);
  // 300 columns are backed by real data, so raising the channel count to 257 later stays within
  // the arrays.
  int32_t depths[300];
  std::vector<std::vector<int32_t>> values(300, std::vector<int32_t>(2));
  std::vector<int32_t*> columns;
  for (int c = 0; c < 300; ++c) {
    // Channel 1 alone is wider than a byte, which gives entries of 1 + 2 = 3 bytes.
    depths[c] = c == 1 ? 12 : 8;
    values[c] = {0x1A0 + c, 0x2B0 + c};
    columns.push_back(values[c].data());
  }
  JP2KPalette palette{2, 2, depths, columns.data()};
  SorvexJPXPalette* p = nullptr;
  ASSERT_EQ(RaisedBy([&] { p = JPXPaletteFromLibrary(&palette); }), 0u);
  // Entry 0 is 0x1A0 cut to A0, then 0x1A1 as 01 A1; entry 1 is 0x2B0 cut to B0, then 0x2B1 as 02
  // B1.
  const uint8_t kPacked[] = {0xA0, 0x01, 0xA1, 0xB0, 0x02, 0xB1};
  EXPECT_EQ(std::memcmp(p->packed, kPacked, sizeof kPacked), 0);
  SorvexJPXDecoderState state{};
  state.palette = p;
  uint8_t out[4] = {};
  // The buffer has room for 4, but two channels are all there is to copy.
  EXPECT_EQ(JPXCopyBitDepths(&state, out, 4), 2);
  EXPECT_EQ(out[1], 12);
  EXPECT_EQ(JPXMaxPaletteOrComponentDepth(&state), 12);
  JPXFreePalette(p);
  // One more than the width table in JPXPaletteFromLibrary can hold, so this tests the exact
  // border.
  palette.channels = 257;
  EXPECT_EQ(RaisedBy([&] { JPXPaletteFromLibrary(&palette); }), 0x40000003u);
}

TEST(JPXRecords, NativeSizes) {
  // The sizes hold for 8-byte pointers. Any set of procs shares these records with the filter, so
  // a changed layout has to be noticed here.
  EXPECT_EQ(sizeof(SorvexJPXDecoderState), 96u);
  EXPECT_EQ(sizeof(SorvexJPXPalette), 24u);
  EXPECT_EQ(sizeof(SorvexJPXColorSpec), 64u);
}

// Host procs that hand out one region per call, as a table of cases sets them.
struct FakeDecoder {
  SorvexJPXDecoderState shared;
  // The image's one resolution, as left, top, right, bottom; FOpen points the state at it.
  int32_t rect[4];
  int32_t regions[4][4];
  int32_t regionCount;
  int32_t next;
  // The band height that FRows reports; a region taller than this must be refused.
  int32_t rows;
  int32_t depth;
  std::vector<uint8_t> samples;
};
// FOpen gets nothing but the stream, so the procs find the current case through this global.
FakeDecoder* gFake = nullptr;

SorvexJPXDecoderState* FOpen(SorvexJPXStream*) {
  FakeDecoder& d = *gFake;
  d.shared.size = sizeof(SorvexJPXDecoderState);
  d.shared.colorComponents = 1;
  d.shared.bitDepths = &d.depth;
  d.shared.resolutionCount = 1;
  // Points into the fake itself, which is why FClose frees nothing.
  d.shared.resolutions = &d.rect;
  return &d.shared;
}
void FClose(SorvexJPXDecoderState*) {}
SorvexJPXImageData* FNext(SorvexJPXDecoderState*, int32_t rect[4]) {
  FakeDecoder& d = *gFake;
  if (d.next >= d.regionCount) return nullptr;
  // 16 bytes are the four 32-bit edges of one rectangle.
  std::memcpy(rect, d.regions[d.next++], 16);
  d.shared.lastRight = rect[2];
  d.shared.lastBottom = rect[3];
  // Any address that is not null would do as a handle: FData answers from gFake and FFree does
  // nothing.
  return reinterpret_cast<SorvexJPXImageData*>(&d);
}
int32_t FRows(SorvexJPXDecoderState*) { return gFake->rows; }
void* FData(SorvexJPXImageData*) { return gFake->samples.data(); }
void FFree(SorvexJPXImageData*) {}

TEST_F(JPXExportsTest, RegionsOutsideTheBandEndTheStreamWithTheErrorFlag) {
  // FFree fills the last two places, for freeing the image data and for releasing its buffer.
  const SorvexJPXProcs procs = {sizeof procs, FOpen, FClose, FNext, FRows, FData, FFree, FFree};
  JPXRegisterProcs(&procs);
  const struct {
    const char* name;
    // The whole image; the regions are what the fake hands out, and rows is the band height it
    // reports.
    int32_t rect[4];
    int32_t regions[2][4];
    int32_t count;
    int32_t rows;
    bool fails;
  } cases[] = {
      {"two regions side by side", {0, 0, 8, 2}, {{0, 0, 4, 2}, {4, 0, 8, 2}}, 2, 2, false},
      {"taller than the band", {0, 0, 8, 4}, {{0, 0, 8, 4}}, 1, 2, true},
      {"past the right edge", {0, 0, 8, 2}, {{4, 0, 12, 2}}, 1, 2, true},
      {"left of the rectangle", {4, 0, 12, 2}, {{0, 0, 8, 2}}, 1, 2, true},
      {"inverted", {0, 0, 8, 2}, {{6, 0, 2, 2}}, 1, 2, true},
  };
  for (const auto& c : cases) {
    FakeDecoder d{};
    std::memcpy(d.rect, c.rect, sizeof d.rect);
    std::memcpy(d.regions, c.regions, sizeof c.regions);
    d.regionCount = c.count;
    d.rows = c.rows;
    d.depth = 8;
    // More than the largest region here needs, 8 by 4 samples of one byte, so the copy stays
    // within the buffer.
    d.samples.assign(256, 0x5A);
    // Set before the filter is opened, since FOpen already reads it.
    gFake = &d;
    std::string data = "x";
    ASStm source = ASStmOpenOnMemory(data.data(), 1, 1);
    ASStm f = JPXDecodeFilterOpen(source, nullptr, nullptr, nullptr);
    const std::string got = [&] {
      std::string s;
      for (int ch; (ch = ASStmGetc(f)) >= 0;) s += static_cast<char>(ch);
      return s;
    }();
    EXPECT_EQ((f->flags & kASStmError) != 0, c.fails) << c.name;
    if (!c.fails) {
      // 8 by 2 samples of one byte; in the first case the two halves must join into one complete
      // band.
      EXPECT_EQ(got, std::string(16, 0x5A)) << c.name;
    }
    ASStmClose(f);
    ASStmClose(source);
  }
}

}  // namespace
