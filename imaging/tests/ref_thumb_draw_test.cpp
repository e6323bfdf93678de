// Reference forms drawn from their target page and thumbnails drawn through page rendering, over
// documents a Python script writes (checked with qpdf) and pdftoppm's unantialiased renderings:
// the host page shows what an ordinary form with the target's marks shows, the target document
// stays open exactly as long as the form's parser, a missing target falls back to the form's own
// content, and thumbnail pixels match pdftoppm at the thumbnail scale.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "cos/tests/cos_open_env.h"
#include "document/pd_doc.h"
#include "document/pd_page_resources.h"
#include "document/pd_thumb.h"
#include "images/jpeg/dct_codec.h"
#include "imaging/draw/pd_page_draw_ports.h"
#include "imaging/ie_res_cache.h"
#include "imaging/resources/ie_form.h"
#include "imaging/resources/ie_ref_xobject.h"
#include "imaging/tests/machine_env.h"
#include "imaging/tests/opened_pages.h"
#include "support/notify/as_notify.h"
#include "test_support.h"

namespace {

std::string& Folder() {
  static std::string folder;
  return folder;
}

// A binary P6 (3 channels) or P5 (1 channel) file of 8-bit samples.
struct Pnm {
  int32_t width = 0, height = 0, channels = 0;
  std::string pixels;
  const uint8_t* At(int32_t x, int32_t y) const {
    return reinterpret_cast<const uint8_t*>(pixels.data()) + channels * (y * width + x);
  }
};

Pnm ReadPnm(const std::string& path) {
  const std::string data = lark_testing::ReadFile(path);
  Pnm pnm;
  std::istringstream in(data);
  std::string magic;
  int32_t max = 0;
  in >> magic >> pnm.width >> pnm.height >> max;
  in.get();
  pnm.channels = magic == "P6" ? 3 : magic == "P5" ? 1 : 0;
  if (!pnm.channels || max != 255) return Pnm{};
  pnm.pixels = data.substr(static_cast<size_t>(in.tellg()));
  if (pnm.pixels.size() != static_cast<size_t>(pnm.channels * pnm.width * pnm.height)) return Pnm{};
  return pnm;
}

// Pixels whose 3 x 3 neighbourhood in the reference is one colour (so edges placed a pixel apart
// by the two rasterisers do not count) that differ by more than the tolerance on any channel; the
// first such pixel is described in *first.
int32_t Differences(const Pnm& want, const uint8_t* got, size_t gotRow, size_t gotStride,
                    int32_t tolerance, int32_t* compared, std::string* first) {
  int32_t different = 0;
  *compared = 0;
  for (int32_t y = 1; y + 1 < want.height; ++y)
    for (int32_t x = 1; x + 1 < want.width; ++x) {
      bool flat = true;
      for (int32_t dy = -1; dy <= 1 && flat; ++dy)
        for (int32_t dx = -1; dx <= 1 && flat; ++dx)
          for (int32_t c = 0; c < want.channels; ++c)
            flat = flat && want.At(x + dx, y + dy)[c] == want.At(x, y)[c];
      if (!flat) continue;
      ++*compared;
      const uint8_t* pixel = got + y * gotRow + x * gotStride;
      bool same = true;
      for (int32_t c = 0; c < want.channels; ++c)
        same = same && std::abs(want.At(x, y)[c] - pixel[c]) <= tolerance;
      if (!same && different++ == 0) {
        *first = "(" + std::to_string(x) + "," + std::to_string(y) + ") want";
        for (int32_t c = 0; c < want.channels; ++c)
          *first += " " + std::to_string(want.At(x, y)[c]);
        *first += " got";
        for (int32_t c = 0; c < want.channels; ++c) *first += " " + std::to_string(pixel[c]);
      }
    }
  return different;
}

ASInt32 gMode = 1;
void Settings(ASInt32* mode, ASFileSys* fileSys, ASPathName* path) {
  *mode = gMode;
  if (fileSys) *fileSys = nullptr;
  if (path) *path = nullptr;
}

class RefThumbDrawTest : public MachineTest {
 protected:
  static void SetUpTestSuite() {
    Folder() =
        lark_testing::MakeFixtureFolder("imaging/tests/make_ref_thumb_fixtures.py", "refthumb");
  }
  static void TearDownTestSuite() { lark_testing::RemoveFixtureFolder(Folder()); }
  void SetUp() override {
    MachineTest::SetUp();
    if (Folder().empty()) GTEST_SKIP() << "fixture script failed (python3, qpdf, pdftoppm)";
    ASSERT_EQ(RaisedBy([] {
                Notify_Init();
                PDPageDrawInstall();
              }),
              0u);
    // The walk procedures are kept by address: the table with the settings outlives the test.
    saved_ = &PDResourceWalkGetProcs();
    static PDResourceWalkProcs withSettings;
    withSettings = *saved_;
    withSettings.refXObjectSettings = &Settings;
    PDResourceWalkSetProcs(&withSettings);
    gMode = 1;
  }
  void TearDown() override {
    if (!Folder().empty()) {
      opened_.ReleaseAll();
      PDResourceWalkSetProcs(saved_);
      RaisedBy([] { Notify_Terminate(); });
    }
    MachineTest::TearDown();
  }

  PDPage Open(const std::string& name) { return opened_.Open(Folder() + name); }

  // The page drawn into white 200 x 200 DeviceRGB memory at 72 dpi, top row first.
  std::vector<uint8_t> Draw(PDPage page) {
    std::vector<uint8_t> buffer(200 * 200 * 3, 0xFF);
    PDPageDrawToMemoryParams p{};
    p.size = sizeof p;
    p.colorSpace = ASAtomFromString("DeviceRGB");
    p.bitsPerComponent = 8;
    p.matrix = ASRealMatrix{1, 0, 0, -1, 0, 200};
    p.destRect[0] = 0, p.destRect[1] = 200, p.destRect[2] = 200, p.destRect[3] = 0;
    p.buffer = buffer.data();
    p.bufferSize = static_cast<ASUns32>(buffer.size());
    EXPECT_EQ(RaisedBy([&] { PDPageDrawToMemory(page, CosNewNull(), &p, nullptr); }), 0u);
    return buffer;
  }

  bool TargetOpen() {
    const std::string file = Folder() + "target.pdf";
    ASPathName path =
        ASFileSysCreatePathName(nullptr, ASAtomFromString("Cstring"), file.c_str(), nullptr);
    PDDoc found = nullptr;
    RaisedBy([&] { found = PDDocFindOpenByPath(path, nullptr); });
    ASFileSysReleasePathName(nullptr, path);
    return found != nullptr;
  }

  OpenedPages opened_;
  const PDResourceWalkProcs* saved_ = nullptr;
};

TEST_F(RefThumbDrawTest, ReferenceFormDrawsItsTargetPageWhileTheTargetStaysOpen) {
  const Pnm expected = ReadPnm(Folder() + "expected.ppm");
  ASSERT_EQ(expected.width, 200);
  PDPage host = Open("host.pdf");
  ASSERT_NE(host, nullptr);
  const std::vector<uint8_t> drawn = Draw(host);
  int32_t compared = 0;
  std::string first;
  EXPECT_EQ(Differences(expected, drawn.data(), 600, 3, 3, &compared, &first), 0) << first;
  EXPECT_GT(compared, 30000);
  // The target's blue and green marks and its nested orange form, no red proxy.
  const auto pixel = [&](int32_t x, int32_t y) {
    const uint8_t* at = &drawn[3 * (y * 200 + x)];
    return std::vector<int>{at[0], at[1], at[2]};
  };
  EXPECT_EQ(pixel(75, 125), (std::vector<int>{0, 0, 255}));
  EXPECT_EQ(pixel(125, 80), (std::vector<int>{0, 153, 0}));
  EXPECT_EQ(pixel(75, 80), (std::vector<int>{255, 128, 0}));

  // The cached form's parser holds the target open until the host's cached resources go.
  EXPECT_TRUE(TargetOpen());
  EXPECT_EQ(RaisedBy([&] { IEResCachePurgeDoc(PDDocGetCosDoc(PDPageGetDoc(host))); }), 0u);
  EXPECT_FALSE(TargetOpen());
}

TEST_F(RefThumbDrawTest, MissingTargetOrModeZeroDrawsTheFormsOwnContent) {
  const Pnm proxy = ReadPnm(Folder() + "host.ppm");  // pdftoppm draws the proxy
  ASSERT_EQ(proxy.width, 200);
  ASSERT_EQ(proxy.At(100, 100)[0], 255);
  struct Case {
    const char* file;
    ASInt32 mode;
  };
  for (const Case& c : {Case{"missing.pdf", 1}, Case{"host.pdf", 0}}) {
    SCOPED_TRACE(c.file);
    gMode = c.mode;
    PDPage page = Open(c.file);
    ASSERT_NE(page, nullptr);
    const std::vector<uint8_t> drawn = Draw(page);
    int32_t compared = 0;
    std::string first;
    EXPECT_EQ(Differences(proxy, drawn.data(), 600, 3, 3, &compared, &first), 0) << first;
    EXPECT_FALSE(TargetOpen());
    opened_.ReleaseAll();
  }
}

// ---- Thumbnails ----

// The raster goes with its record when the batch ends: its size and rows are copied.
PDThumbRaster gRaster{};
bool gKept = false;
std::string gRows;
void KeepRows(PDThumb thumb, void*) {
  gRaster.width = thumb->raster->width;
  gRaster.height = thumb->raster->height;
  gRaster.rowBytes = thumb->raster->rowBytes;
  gKept = true;
  gRows.assign(reinterpret_cast<const char*>(thumb->raster->Rows()),
               static_cast<size_t>(thumb->raster->rowBytes) * thumb->raster->height);
}

// The thumbnail's samples as 8-bit channels, packed: palette indexes through the table, other
// depths scaled up (16-bit samples keep their high byte).
std::vector<uint8_t> Widened(const std::string& rows, int32_t rowBytes, int32_t width,
                             int32_t height, int32_t channels, int32_t bits,
                             const std::vector<uint8_t>& table) {
  std::vector<uint8_t> out;
  const auto* data = reinterpret_cast<const uint8_t*>(rows.data());
  const int32_t perPixel = table.empty() ? channels : 1;
  const unsigned top = bits >= 16 ? 0xFFFF : (1u << bits) - 1;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      for (int32_t s = 0; s < perPixel; ++s) {
        const size_t at = static_cast<size_t>(x * perPixel + s) * bits;
        const uint8_t* byte = data + static_cast<size_t>(y) * rowBytes + at / 8;
        const unsigned value =
            bits == 16 ? (byte[0] << 8 | byte[1]) : (byte[0] >> (8 - bits - at % 8)) & top;
        if (!table.empty())
          for (int32_t c = 0; c < channels; ++c) {
            const size_t entry = static_cast<size_t>(value) * channels + c;
            out.push_back(entry < table.size() ? table[entry] : 0);  // padding entries are black
          }
        else
          out.push_back(static_cast<uint8_t>((value * 255 + top / 2) / top));
      }
  return out;
}

TEST_F(RefThumbDrawTest, ThumbnailsOfEveryDepthMatchPdftoppmAtTheThumbnailScale) {
  DCTFiltersInstall();  // RGB thumbnails are stored as DCT images
  // White, then the page's red, blue, dark green and yellow.
  const std::vector<uint8_t> palette = {255, 255, 255, 255, 0,   0,   0, 0,
                                        255, 0,   128, 0,   255, 255, 0};
  struct Case {
    const char* pdf;
    const char* reference;
    const char* space;
    int32_t bits;
    std::vector<uint8_t> table;  // an indexed thumbnail's lookup
  };
  // Gray at 8 bits is drawn straight into the rows; RGB at 24 bits is drawn and widened to
  // xRGB at four times the size, then averaged; the others are drawn at 8 bits and converted.
  const std::vector<Case> cases = {
      {"thumb_gray.pdf", "thumb_gray.pgm", "DeviceGray", 8, {}},
      {"thumb_gray.pdf", "thumb_gray.pgm", "DeviceGray", 4, {}},
      {"thumb_gray.pdf", "thumb_gray.pgm", "DeviceGray", 16, {}},
      {"thumb_rgb.pdf", "thumb_rgb.ppm", "DeviceRGB", 8, {}},
      {"thumb_rgb.pdf", "thumb_rgb.ppm", "DeviceRGB", 8, palette},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.space) + " " + std::to_string(c.bits) +
                 (c.table.empty() ? "" : " indexed"));
    const Pnm want = ReadPnm(Folder() + c.reference);
    ASSERT_EQ(want.width, 25);
    ASSERT_EQ(want.height, 25);
    PDPage page = Open(c.pdf);
    ASSERT_NE(page, nullptr);
    PDThumbCreationServerRec server{};
    server.size = sizeof server;
    server.didCreate = &KeepRows;
    gKept = false;
    const ASInt32 hival = c.table.empty() ? 0 : static_cast<ASInt32>(c.table.size() / 3 - 1);
    ASSERT_EQ(RaisedBy([&] {
                PDDocCreateThumbnails(PDPageGetDoc(page), 0, 0, &server, nullptr,
                                      ASAtomFromString(c.space), c.bits, hival,
                                      c.table.empty() ? nullptr : c.table.data(), nullptr, nullptr,
                                      nullptr, nullptr);
              }),
              0u);
    ASSERT_TRUE(gKept);
    EXPECT_EQ(gRaster.width, 25);
    EXPECT_EQ(gRaster.height, 25);
    const std::vector<uint8_t> got = Widened(gRows, gRaster.rowBytes, gRaster.width, gRaster.height,
                                             want.channels, c.bits, c.table);
    // Samples of fewer bits are off by up to half a step.
    const int32_t tolerance = 3 + (c.bits < 8 ? 255 / ((1 << c.bits) - 1) / 2 + 1 : 0);
    int32_t compared = 0;
    std::string first;
    EXPECT_EQ(Differences(want, got.data(), static_cast<size_t>(want.channels) * gRaster.width,
                          static_cast<size_t>(want.channels), tolerance, &compared, &first),
              0)
        << first;
    EXPECT_GT(compared, 300);
    EXPECT_TRUE(CosDictKnown(PDPageGetCosObj(page), ASAtomFromString("Thumb")));
    opened_.ReleaseAll();
  }
}

}  // namespace

// ---- Preparing a form's target for writers that read its cached resource ----

namespace {

std::string Stream(const std::string& dict, const std::string& data) {
  return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream";
}

TEST_F(RefThumbDrawTest, PreparingTheTargetAttachesItOrRefusesABadPage) {
  struct Case {
    const char* what;
    std::string ref;
    ASInt32 mode;
    ASErrorCode raised;
    ASInt32 page;  // the attached target page index, -1 when the form keeps its own content
  };
  const std::vector<Case> cases = {
      {"attached", "/F (target.pdf) /Page 1", 1, 0, 1},
      {"Page a name", "/F (target.pdf) /Page /Foo", 1, kIPErrRefTargetUnusable, -1},
      {"Page out of range", "/F (target.pdf) /Page 5", 1, kIPErrRefTargetUnusable, -1},
      {"missing file", "/F (absent.pdf) /Page 1", 1, 0, -1},
      {"other ID", "/F (target.pdf) /Page 1 /ID [<0A0B> <0C0E>]", 1, 0, -1},
      {"no Page", "/F (target.pdf)", 1, 0, -1},
      {"mode 0", "/F (target.pdf) /Page 1", 0, 0, -1},
  };
  PdfWriter w;
  w.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  w.Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>");
  for (size_t i = 0; i < cases.size(); ++i)
    w.Object(
        static_cast<int>(10 + i),
        Stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Ref << " + cases[i].ref + " >>",
               "0 0 m 10 10 l S"));
  w.Finish();
  lark_testing::WriteFile(Folder() + "forms.pdf", w.text);
  PDPage page = Open("forms.pdf");
  ASSERT_NE(page, nullptr);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    gMode = c.mode;
    const CosObj form =
        CosDocGetObjByFileNumber(PDDocGetCosDoc(PDPageGetDoc(page)), static_cast<int>(10 + i));
    EXPECT_EQ(RaisedBy([&] { PDFormPrepareRefTarget(form); }), c.raised);
    const Resource<Form> held(form);
    const Form* cached = Form::Of(held);
    ASSERT_NE(cached, nullptr);
    ASSERT_TRUE(cached->parser);
    EXPECT_EQ(cached->parser->TargetPageIndex(), c.page);
    EXPECT_EQ(cached->referencedPage != nullptr, c.page >= 0);
    if (c.page >= 0) {
      EXPECT_EQ(cached->parser->TargetPage(), cached->referencedPage);
      EXPECT_NE(CosObjGetDoc(cached->parser->BaseObject()), CosObjGetDoc(form));
      // A second preparation keeps the attached target.
      EXPECT_EQ(RaisedBy([&] { PDFormPrepareRefTarget(form); }), 0u);
      EXPECT_EQ(Form::Of(Resource<Form>(form))->referencedPage, cached->referencedPage);
    }
  }
}

}  // namespace

// ---- How long a target stays open, and which content a form draws ----

namespace {

// Cache entries built from the document with the serial.
int EntriesOf(ASInt32 serial) {
  IEResCache* cache = IEResCacheGet();
  int n = 0;
  if (!cache) return 0;
  for (const List<CachePair>& bucket : cache->buckets)
    for (const cons<CachePair>* node = bucket.head; node; node = node->next)
      if (node->value.key.docSerial == serial) ++n;
  return n;
}

// Whatever lets the host's cached form go closes the target with it, and the purge that the
// target's own teardown sets off empties the cache of the target's entries.
TEST_F(RefThumbDrawTest, LettingTheHostsFormGoClosesItsTarget) {
  for (const char* what : {"host closed", "host purged", "memory purge", "cache ended"}) {
    SCOPED_TRACE(what);
    PDPage host = Open("host.pdf");
    ASSERT_NE(host, nullptr);
    Draw(host);
    const std::string file = Folder() + "target.pdf";
    ASPathName path =
        ASFileSysCreatePathName(nullptr, ASAtomFromString("Cstring"), file.c_str(), nullptr);
    PDDoc target = PDDocFindOpenByPath(path, nullptr);
    ASFileSysReleasePathName(nullptr, path);
    ASSERT_NE(target, nullptr);
    const auto serial = static_cast<ASInt32>(CosDocGetSerialNumber(PDDocGetCosDoc(target)));
    EXPECT_GT(EntriesOf(serial), 0);
    const std::string kind = what;
    EXPECT_EQ(RaisedBy([&] {
                if (kind == "host closed")
                  opened_.ReleaseAll();
                else if (kind == "host purged")
                  IEResCachePurgeDoc(PDDocGetCosDoc(PDPageGetDoc(host)));
                else if (kind == "memory purge")
                  IEResCachePurgeProc(0, nullptr);
                else
                  IEResCacheTerminate();
              }),
              0u);
    EXPECT_FALSE(TargetOpen());
    EXPECT_EQ(EntriesOf(serial), 0);
    opened_.ReleaseAll();
  }
}

// The colour at a point of the host page drawn under the mode: the target's blue, or the
// proxy's red.
std::vector<int> At75x125(const std::vector<uint8_t>& drawn) {
  const uint8_t* at = &drawn[3 * (125 * 200 + 75)];
  return {at[0], at[1], at[2]};
}
const std::vector<int> kBlue{0, 0, 255}, kRed{255, 0, 0};

TEST_F(RefThumbDrawTest, EachDrawingFollowsTheReferenceModeOfItsTime) {
  PDPage host = Open("host.pdf");
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(At75x125(Draw(host)), kBlue);
  gMode = 0;
  EXPECT_EQ(At75x125(Draw(host)), kRed);
  EXPECT_FALSE(TargetOpen());
  gMode = 1;
  EXPECT_EQ(At75x125(Draw(host)), kBlue);
}

// A target that could not be used is not looked for at every drawing under the same mode; under
// another mode it is looked for again.
TEST_F(RefThumbDrawTest, AFailedTargetIsTriedOncePerMode) {
  // The host with a same-length name in place of target.pdf, so its offsets hold.
  std::string text = lark_testing::ReadFile(Folder() + "host.pdf");
  const size_t at = text.find("(target.pdf)");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 12, "(later1.pdf)");
  lark_testing::WriteFile(Folder() + "late_host.pdf", text);
  PDPage host = Open("late_host.pdf");
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(At75x125(Draw(host)), kRed);
  lark_testing::WriteFile(Folder() + "later1.pdf", lark_testing::ReadFile(Folder() + "target.pdf"));
  EXPECT_EQ(At75x125(Draw(host)), kRed);
  gMode = 2;
  EXPECT_EQ(At75x125(Draw(host)), kBlue);
  opened_.ReleaseAll();
  std::remove((Folder() + "later1.pdf").c_str());
}

}  // namespace
