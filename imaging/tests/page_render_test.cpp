// Page rendering and the memory, window and bitmap entries over documents a Python script writes
// (checked with qpdf): what the rendering sends to a recording raster port (straight drawing,
// composition through the coverage, the knockout page group), the entries' sizes and errors, the
// preferences they set and restore, and pixels against pdftoppm's unantialiased rendering.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "document/pd_doc.h"
#include "document/pd_perm.h"
#include "frame/core/core_globals.h"
#include "imaging/draw/pd_page_draw_ports.h"
#include "imaging/tests/machine_env.h"
#include "imaging/tests/opened_pages.h"
#include "platform/grafon/grafon_raster.h"
#include "platform/win32/win32_bitmaps.h"
#include "support/notify/as_notify.h"
#include "test_support.h"

namespace {

// Holds the path of the fixture folder for the whole suite. SetUpTestSuite fills it once, Open and
// the reference reads build on it, and an empty string makes SetUp skip the test.
std::string& Folder() {
  static std::string folder;
  return folder;
}

// getline drops the line ends, so entries compare equal to plain strings, and a final newline adds
// no empty entry.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Whether the lines hold these, in this order (others may come between).
bool InOrder(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
  // Index of the next wanted line. Taking the earliest match is enough, since it leaves the most
  // lines for the rest. A line satisfies one entry at a time, so a string wanted twice needs two
  // lines.
  size_t at = 0;
  for (const std::string& line : lines)
    if (at < wanted.size() && line == wanted[at]) ++at;
  return at == wanted.size();
}

// Matches the start of a line, not the whole of it: "SetAlpha 0.5" finds that call whatever
// follows, while a bare "SetAlpha" would also find "SetAlphaServer".
bool Has(const std::string& trace, const std::string& prefix) {
  for (const std::string& line : Lines(trace))
    if (line.rfind(prefix, 0) == 0) return true;
  return false;
}

// A reference picture with its rows from the top and three bytes a pixel. At does no bounds check,
// so callers keep x and y inside: in a picture 200 wide, (50, 100) starts at byte 3 * (100 * 200 +
// 50) = 60150.
struct Ppm {
  int32_t width = 0, height = 0;
  std::string pixels;
  const uint8_t* At(int32_t x, int32_t y) const {
    return reinterpret_cast<const uint8_t*>(pixels.data()) + 3 * (y * width + x);
  }
};

// A binary P6 file of 8-bit samples.
Ppm ReadPpm(const std::string& path) {
  const std::string data = lark_testing::ReadFile(path);
  Ppm ppm;
  std::istringstream in(data);
  std::string magic;
  int32_t max = 0;
  in >> magic >> ppm.width >> ppm.height >> max;
  // Exactly one separator byte follows the maximum. Skipping whitespace with >> instead could
  // swallow samples whose values happen to be whitespace characters.
  in.get();
  // A file of another kind gives a 0 x 0 picture, which the caller's checks for 200 then reject.
  if (magic != "P6" || max != 255) return Ppm{};
  ppm.pixels = data.substr(static_cast<size_t>(in.tellg()));
  // A truncated or overlong file is refused here, so At can index by width and height: 200 x 200
  // needs 120000 bytes.
  if (ppm.pixels.size() != static_cast<size_t>(3 * ppm.width * ppm.height)) return Ppm{};
  return ppm;
}

// Notices counted by the callback below. It is global because the callback gets no test object to
// count in; the test zeroes it before use.
int gContentsChanged = 0;
void CountContentsChanged(PDPage, void*) { ++gContentsChanged; }

// The preference as it stood when the contents notice arrived, which is the test's view into the
// middle of a drawing. After the call the preference has its old value again.
ASUns16 gNumberBSeen = 0;
void RecordNumberB(PDPage, void*) { gNumberBSeen = CorePrefDrawNumberB(); }

// Runs the page entries on documents generated once for the suite, while the machine,
// notifications and drawing front end are set up anew for each test. Tests either draw to memory
// and read pixels, through RGBParams, or draw to a recording port and read its trace, through
// Render.
class PageRenderTest : public MachineTest {
 protected:
  static void SetUpTestSuite() {
    Folder() = lark_testing::MakeFixtureFolder("imaging/tests/make_render_fixtures.py", "render");
  }
  static void TearDownTestSuite() { lark_testing::RemoveFixtureFolder(Folder()); }
  void SetUp() override {
    MachineTest::SetUp();
    // The skip returns from SetUp at once, so the notifications are not started, yet TearDown
    // still runs.
    if (Folder().empty()) GTEST_SKIP() << "fixture script failed (python3, qpdf, pdftoppm)";
    ASSERT_EQ(RaisedBy([] {
                Notify_Init();
                PDPageDrawInstall();
              }),
              0u);
  }
  void TearDown() override {
    // Pages go first, while notifications and the machine are still up. The port count is taken
    // before the machine stops, so a port that outlives its test fails that test.
    opened_.ReleaseAll();
    // The code is dropped on purpose of no check: after a skipped SetUp this runs without a
    // preceding Notify_Init.
    RaisedBy([] { Notify_Terminate(); });
    EXPECT_EQ(GrafonAuditLiveRasterPorts(), 0);
    MachineTest::TearDown();
  }

  // The page stays in opened_ and is released by TearDown, so tests don't release it. The folder
  // and name are joined with no separator added between them.
  PDPage Open(const std::string& name) { return opened_.Open(Folder() + name + ".pdf"); }

  // White DeviceRGB memory of the 200 x 200 page at 72 dpi, top row first.
  static PDPageDrawToMemoryParams RGBParams(std::vector<uint8_t>& buffer, ASUns32 flags = 0) {
    // The result points into the caller's buffer, which must outlive it and not be resized while
    // it is used. Calling this again with the same buffer paints it white again and undoes changes
    // made to the fields.
    PDPageDrawToMemoryParams p{};
    p.size = sizeof p;
    p.colorSpace = ASAtomFromString("DeviceRGB");
    p.bitsPerComponent = 8;
    p.drawFlags = flags;
    // Flips y, as page coordinates run up and memory rows run down: page point (20, 20) lands at
    // (20, 180).
    p.matrix = ASRealMatrix{1, 0, 0, -1, 0, 200};
    // Left, top, right, bottom in page coordinates, so the second value is the larger of the two
    // heights; the reverse order is refused as upside down.
    p.destRect[0] = 0, p.destRect[1] = 200, p.destRect[2] = 200, p.destRect[3] = 0;
    buffer.assign(200 * 200 * 3, 0xFF);
    p.buffer = buffer.data();
    p.bufferSize = static_cast<ASUns32>(buffer.size());
    return p;
  }

  // Renders into a recording raster port over a 200 x 200 RGB image whose matrix turns the page
  // to device pixels; its trace from the rendering on.
  std::string Render(PDPage page, ASUns32 flags, bool cmyk = false) {
    CTesselContainerRef port = cmyk ? CMYKPort() : ImagePort(200, 200, true);
    const float m[6] = {1, 0, 0, -1, 0, 200};
    SetPortMatrix(port, m);
    // Drops what creating the port and setting its matrix recorded, so a matching SetMatrix line
    // in the trace comes from the rendering itself.
    GrafonRasterPortClearTrace(port.Get());
    // The whole page in 16.16 fixed point, where 200 is 200 << 16 = 13107200, in the order left,
    // top, right, bottom.
    const ASFixedRect update{0, 200 << 16, 200 << 16, 0};
    EXPECT_EQ(RaisedBy([&] {
                PDPageRenderToPort(page, port, nullptr, 0, flags, &update, nullptr, nullptr,
                                   nullptr, 0, 0, nullptr, nullptr);
              }),
              0u);
    return GrafonRasterPortTrace(port.Get());
  }

  static CTesselContainerRef CMYKPort() {
    CTesselContainerRef space;
    space.InitNewGrafonBaseColorSpace(2, false, false, false, false, false);
    const int32_t bounds[4] = {0, 0, 200, 200};
    CTesselContainerRef image;
    image.Attach(GrafonNewImageAlloc(space.Get(), reinterpret_cast<intptr_t>(bounds), 8, 0, 0, 0, 0,
                                     nullptr, 0),
                 true);
    CTesselContainerRef port;
    port.Attach(GrafonNewImagePort(image.Get()), true);
    // EXPECT rather than ASSERT, because an ASSERT returns without a value and this function has
    // to return a port.
    EXPECT_TRUE(BindGrafonPortProcs(port));
    return port;
  }

  OpenedPages opened_;
};

TEST_F(PageRenderTest, RecordsKeepFieldOrderWithNativePointers) {
  constexpr size_t p = sizeof(void*);
  EXPECT_EQ(offsetof(PDPageDrawToMemoryParams, iccProfile), 8u);
  EXPECT_EQ(offsetof(PDPageDrawToMemoryParams, colorEngineContext), 8u + p);
  EXPECT_EQ(offsetof(PDPageDrawToMemoryParams, bitsPerComponent), 8u + 2 * p);
  // Only the order is checked here, as the exact offsets further in depend on pointer size and
  // padding.
  EXPECT_LT(offsetof(PDPageDrawToMemoryParams, numberA),
            offsetof(PDPageDrawToMemoryParams, ocContext));
  EXPECT_LT(offsetof(PDPageDrawToMemoryParams, updateRect),
            offsetof(PDPageDrawToMemoryParams, buffer));
  // Twelve bytes come before the pointer. With 8-byte pointers, alignment moves it on to 16; with
  // 4-byte pointers it follows directly.
  EXPECT_EQ(offsetof(PDPageDrawCancelRec, cancelProc), p == 8 ? 16u : 12u);
  EXPECT_EQ(offsetof(PDPageDrawCancelRec, cancelData),
            offsetof(PDPageDrawCancelRec, cancelProc) + p);
  EXPECT_EQ(offsetof(PDPageDrawToWindowParams, window), p);
  EXPECT_EQ(offsetof(PDPageDrawToWindowParams, matrix), 3 * p);
  EXPECT_LT(offsetof(PDPageDrawToWindowParams, updateRect),
            offsetof(PDPageDrawToWindowParams, cancelProc));
}

TEST_F(PageRenderTest, MemorySizesAndBadArguments) {
  PDPage page = Open("plain");
  ASSERT_NE(page, nullptr);
  struct Case {
    const char* name;
    const char* space;
    ASInt32 bits;
    float rect[4];
    ASUns32 answer;  // the size, or the code raised
    bool raises;
  };
  // No buffer is set, so the call answers with the size needed. Rows are padded to four bytes: 10
  // RGB pixels take 30 bytes, padded to 32, times 10 rows is 320; 33 one-bit pixels take 5 bytes,
  // padded to 8, times 2 rows is 16.
  const Case cases[] = {
      {"rgb 10x10", "DeviceRGB", 8, {0, 10, 10, 0}, 320, false},
      {"1-bit gray 33 wide", "DeviceGray", 1, {0, 2, 33, 0}, 16, false},
      {"fractions give one pixel", "DeviceRGB", 8, {0.5f, 2, 0.6f, 1}, 4, false},
      {"gray 24", "DeviceGray", 24, {0, 1, 3, 0}, 12, false},
      {"cmyk", "DeviceCMYK", 8, {0, 3, 3, 0}, 36, false},
      {"16 bits", "DeviceRGB", 16, {0, 10, 10, 0}, 0x40000003, true},
      {"1-bit rgb", "DeviceRGB", 1, {0, 10, 10, 0}, 0x40000003, true},
      {"another space", "DeviceN", 8, {0, 10, 10, 0}, 0x40000003, true},
      {"zero width", "DeviceRGB", 8, {5, 10, 5, 0}, 0x40000003, true},
      {"upside down", "DeviceRGB", 8, {0, 0, 10, 10}, 0x40000003, true},
      // 10,000,000,000 bytes: 32 bits would wrap to 1,410,065,408.
      {"beyond 2^31", "DeviceCMYK", 8, {0, 50000, 50000, 0}, 0x40000003, true},
      {"not a number", "DeviceRGB", 8, {0, NAN, 10, 0}, 0x40000003, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PDPageDrawToMemoryParams p{};
    p.size = sizeof p;
    p.colorSpace = ASAtomFromString(c.space);
    p.bitsPerComponent = c.bits;
    std::copy(c.rect, c.rect + 4, p.destRect);
    ASUns32 size = 0;
    const ASErrorCode raised =
        RaisedBy([&] { size = PDPageDrawToMemory(page, CosNewNull(), &p, nullptr); });
    // One comparison serves both kinds. An unexpected raise leaves size at 0, which no row
    // expects, and an expected raise that does not come gives 0 instead of the code.
    EXPECT_EQ(c.raises ? raised : size, c.answer);
  }

  std::vector<uint8_t> buffer;
  PDPageDrawToMemoryParams p = RGBParams(buffer);
  p.size = 0;
  EXPECT_EQ(RaisedBy([&] { PDPageDrawToMemory(page, CosNewNull(), &p, nullptr); }), 0x40000003u);
  p = RGBParams(buffer);
  // One byte short, 119999 for the 120000 needed, must be refused before anything is written past
  // the end.
  p.bufferSize -= 1;
  EXPECT_EQ(RaisedBy([&] { PDPageDrawToMemory(page, CosNewNull(), &p, nullptr); }), 0x40000003u);
  EXPECT_EQ(RaisedBy([&] { PDPageDrawToMemory(page, CosNewNull(), nullptr, nullptr); }),
            0x40000003u);
  EXPECT_EQ(RaisedBy([&] { PDPageDrawToMemory(nullptr, CosNewNull(), &p, nullptr); }), 0x40000003u);
  // A document that refuses drawing.
  ASSERT_EQ(PermCacheSet(opened_.docs.back(), 1, 21, false), 0);
  // Restores the full buffer size reduced above, so that the refusal by the document is what
  // raises, with a code of its own.
  p = RGBParams(buffer);
  EXPECT_EQ(RaisedBy([&] { PDPageDrawToMemory(page, CosNewNull(), &p, nullptr); }), 0x40030028u);
}

TEST_F(PageRenderTest, MemoryDrawingMapsNumberBAndRestoresThePreferences) {
  PDPage page = Open("plain");
  ASSERT_NE(page, nullptr);
  // Values unlike those the drawings ask for, so a preference left unrestored shows up in the
  // later checks.
  CoreSetPrefDrawNumberA(7);
  CoreSetPrefDrawNumberB(0x40);
  // The contents-change notice goes out inside the drawing.
  Notify_RegisterProc(34, this, NotifyProcOf(&RecordNumberB), nullptr);
  // Bits 0x1 and 0x2 pass unchanged and 0x4 becomes 0x10, so 0x7 gives 0x1 + 0x2 + 0x10 = 0x13.
  // The 0x40 set above appears in no result: the mapped value replaces the preference instead of
  // being added to it.
  const struct {
    ASUns32 bits;
    ASUns16 seen;
  } cases[] = {{0x1, 0x1}, {0x2, 0x2}, {0x4, 0x10}, {0x7, 0x13}};
  std::vector<uint8_t> buffer;
  for (const auto& c : cases) {
    PDPageDrawToMemoryParams p = RGBParams(buffer, kPDRenderNotifyContents);
    p.numberBBits = c.bits;
    // No case expects 0xFFFF, so a drawing that sends no notice fails instead of passing on the
    // previous case's value.
    gNumberBSeen = 0xFFFF;
    EXPECT_EQ(RaisedBy([&] { PDPageDrawToMemory(page, CosNewNull(), &p, nullptr); }), 0u);
    EXPECT_EQ(gNumberBSeen, c.seen) << c.bits;
    EXPECT_EQ(CorePrefDrawNumberB(), 0x40);
  }
  Notify_UnregisterClient(this);
  // A page dictionary is no content object to draw without its page: the raise restores both.
  PDPageDrawToMemoryParams p = RGBParams(buffer);
  p.numberA = 3;
  p.numberBBits = 0x4;
  const CosObj pageObject = PDPageGetCosObj(page);
  EXPECT_EQ(RaisedBy([&] { PDPageDrawToMemory(nullptr, pageObject, &p, nullptr); }), 0x40000003u);
  EXPECT_EQ(CorePrefDrawNumberA(), 7);
  EXPECT_EQ(CorePrefDrawNumberB(), 0x40);
}

TEST_F(PageRenderTest, PixelsMatchUnantialiasedPdftoppm) {
  for (const char* name : {"rgb", "gray", "alpha", "axial"}) {
    SCOPED_TRACE(name);
    PDPage page = Open(name);
    ASSERT_NE(page, nullptr);
    const Ppm reference = ReadPpm(Folder() + name + ".ppm");
    ASSERT_EQ(reference.width, 200);
    ASSERT_EQ(reference.height, 200);
    std::vector<uint8_t> buffer;
    PDPageDrawToMemoryParams p = RGBParams(buffer);
    ASSERT_EQ(RaisedBy([&] { PDPageDrawToMemory(page, CosNewNull(), &p, nullptr); }), 0u);
    // Pixels two or more from an edge of the reference: its 5 x 5 neighbourhood is one colour.
    int32_t compared = 0, different = 0;
    std::string first;
    // Stays two pixels inside the border, so the 5 x 5 neighbourhood never reads outside the
    // picture.
    for (int32_t y = 2; y < 198; ++y)
      for (int32_t x = 2; x < 198; ++x) {
        // Flat allows a difference of 3 a channel, so a gentle gradient still counts. On the axial
        // page red falls from 191 at x 50 to 101 at x 120, about 1.3 a pixel, or 2.6 over the two
        // pixels looked at.
        bool flat = true;
        for (int32_t dy = -2; dy <= 2 && flat; ++dy)
          for (int32_t dx = -2; dx <= 2 && flat; ++dx)
            for (int c = 0; c < 3; ++c)
              flat = flat && std::abs(reference.At(x + dx, y + dy)[c] - reference.At(x, y)[c]) <= 3;
        // Edges are left out, since two renderers may differ there on which pixels a shape covers.
        if (!flat) continue;
        ++compared;
        const uint8_t* want = reference.At(x, y);
        const uint8_t* got = &buffer[3 * (y * 200 + x)];
        bool same = true;
        for (int c = 0; c < 3; ++c) same = same && std::abs(want[c] - got[c]) <= 3;
        // The increment runs only for a differing pixel, and its old value is 0 just once, so the
        // message describes the first difference while the count goes on.
        if (!same && different++ == 0)
          first = "(" + std::to_string(x) + "," + std::to_string(y) + ") want " +
                  std::to_string(want[0]) + " " + std::to_string(want[1]) + " " +
                  std::to_string(want[2]) + " got " + std::to_string(got[0]) + " " +
                  std::to_string(got[1]) + " " + std::to_string(got[2]);
      }
    // Guards against a pass with little compared: of the 196 x 196 = 38416 candidates, more than
    // 10000 must be flat.
    EXPECT_GT(compared, 10000);
    EXPECT_EQ(different, 0) << first;
  }
}

TEST_F(PageRenderTest, ShadingAndAlphaGiveThePdftoppmValues) {
  std::vector<uint8_t> buffer;
  // Reads the buffer by reference, so after the second drawing the same lambda sees the alpha
  // page.
  const auto pixel = [&](int32_t x, int32_t y) {
    const uint8_t* at = &buffer[3 * (y * 200 + x)];
    return std::vector<int>{at[0], at[1], at[2]};
  };
  // One step of slack a channel covers rounding: half of 255 is 127.5, which may come out as 127
  // or 128.
  const auto near = [](const std::vector<int>& got, std::vector<int> want) {
    for (int c = 0; c < 3; ++c)
      if (std::abs(got[c] - want[c]) > 1) return false;
    return true;
  };
  PDPage axial = Open("axial");
  ASSERT_NE(axial, nullptr);
  PDPageDrawToMemoryParams p = RGBParams(buffer);
  ASSERT_EQ(RaisedBy([&] { PDPageDrawToMemory(axial, CosNewNull(), &p, nullptr); }), 0u);
  // The values fit a red to blue ramp 200 pixels long, read at pixel centres: blue is 255 * 50.5 /
  // 200 = 64.4 at x 50 and 255 * 120.5 / 200 = 153.6 at x 120.
  EXPECT_TRUE(near(pixel(50, 100), {191, 0, 64}));
  EXPECT_TRUE(near(pixel(120, 100), {101, 0, 154}));
  PDPage alpha = Open("alpha");
  ASSERT_NE(alpha, nullptr);
  p = RGBParams(buffer);
  ASSERT_EQ(RaisedBy([&] { PDPageDrawToMemory(alpha, CosNewNull(), &p, nullptr); }), 0u);
  EXPECT_TRUE(near(pixel(80, 120), {128, 0, 127}));    // red at 0.5 over blue
  EXPECT_TRUE(near(pixel(130, 70), {255, 127, 127}));  // over white
  EXPECT_TRUE(near(pixel(30, 170), {0, 0, 255}));
}

TEST_F(PageRenderTest, OpaquePagesGoStraightIntoTheCallersPort) {
  PDPage page = Open("plain");
  ASSERT_NE(page, nullptr);
  const std::string trace = Render(page, kPDDrawSecondPort);
  // A fill with no alpha server in the trace shows that the content was painted on this port and
  // not brought in through a composite.
  EXPECT_TRUE(Has(trace, "Fill")) << trace;
  EXPECT_TRUE(Has(trace, "PortOptions 2 8388608")) << trace;
  EXPECT_FALSE(Has(trace, "SetAlphaServer")) << trace;
  // With draw flag 0x100 the separation option is left alone.
  EXPECT_FALSE(Has(Render(page, kPDDrawMonochrome), "PortOptions 2")) << trace;
}

TEST_F(PageRenderTest, TransparentPagesAreComposedThroughTheCoverage) {
  PDPage page = Open("alpha");
  ASSERT_NE(page, nullptr);
  const std::string trace = Render(page, 0);
  // The content went to the composite: the caller's port only composes.
  EXPECT_FALSE(Has(trace, "SetAlpha 0.5")) << trace;
  // The composing sequence: the matrix becomes the identity so that the rectangle is in device
  // pixels, the composite serves as alpha and colour for one fill, then the servers are removed
  // and Render's page matrix returns. Leaving either behind would distort whatever is drawn on the
  // port next.
  EXPECT_TRUE(InOrder(Lines(trace),
                      {"GetVKTMatrix", "SetMatrix 1 0 0 1 0 0", "SetAlphaServer object none 0",
                       "SetColorServer object none 0", "Rect 0 0 200 200", "Fill",
                       "SetAlphaServer none none 0", "SetMatrix 1 0 0 -1 0 200"}))
      << trace;
  // A CMYK raster copies the composite in instead of filling.
  const std::vector<std::string> cmyk = Lines(Render(page, 0, true));
  EXPECT_TRUE(InOrder(cmyk, {"SetColorServer object none 0", "Rect 0 0 200 200", "SourceCopy 1",
                             "SetAlphaServer none none 0"}));
  // The rectangle appears in the CMYK trace too, so this fails only if a Fill comes somewhere
  // after it.
  EXPECT_FALSE(InOrder(cmyk, {"Rect 0 0 200 200", "Fill"}));
  // A print rendering that may not simulate separations draws straight in.
  const std::string print = Render(page, ASUns32{kPDDrawPrint} | kPDRenderNoSeparationSimulation);
  EXPECT_TRUE(Has(print, "SetAlpha 0.5")) << print;
  EXPECT_FALSE(Has(print, "SetAlphaServer")) << print;
  // A screen rendering still composes.
  EXPECT_TRUE(Has(Render(page, kPDRenderNoSeparationSimulation), "SetAlphaServer object"));
}

// With draw flag 0x100 overprint is previewed: yellow overprinting cyan in mode 1 leaves the
// cyan ink beneath it, so the overlap is green; without the flag yellow covers cyan.
TEST_F(PageRenderTest, OverprintIsPreviewedOnlyWhenAsked) {
  PDPage page = Open("overprint");
  ASSERT_NE(page, nullptr);
  for (const ASUns32 flags : {ASUns32{kPDDrawMonochrome}, ASUns32{0}}) {
    SCOPED_TRACE(flags);
    std::vector<uint8_t> buffer;
    PDPageDrawToMemoryParams p = RGBParams(buffer, flags);
    ASSERT_EQ(RaisedBy([&] { PDPageDrawToMemory(page, CosNewNull(), &p, nullptr); }), 0u);
    // Indices are row * 200 + column from the top, so this is x 90 in row 110, where the two inks
    // overlap; the next two points have one ink each.
    const uint8_t* overlap = &buffer[3 * (110 * 200 + 90)];
    const uint8_t* yellow = &buffer[3 * (50 * 200 + 150)];
    const uint8_t* cyan = &buffer[3 * (150 * 200 + 40)];
    // Rules out a drawing that came out dark everywhere, which the comparisons of the overlap
    // alone could mistake for a result.
    for (const uint8_t* px : {yellow, cyan}) EXPECT_GT(px[0] + px[1] + px[2], 300);
    if (flags) {
      // Green: more green than red or blue.
      EXPECT_LT(overlap[0], 100);
      // The bytes are promoted to int, so a green below 60 gives a negative bound and fails
      // instead of wrapping round.
      EXPECT_LT(overlap[2], overlap[1] - 60);
    } else {
      // Compared exactly, since both pixels come from the same ink in the same drawing.
      for (int c = 0; c < 3; ++c) EXPECT_EQ(overlap[c], yellow[c]) << c;
    }
  }
}

TEST_F(PageRenderTest, KnockoutPageGroupOnTheCallersPortAfterPaper) {
  PDPage page = Open("knockout");
  ASSERT_NE(page, nullptr);
  const std::string trace = Render(page, 0);
  // The Fill ahead of the group is the paper, which must lie outside it. The group then opens on
  // the caller's own port, hence no alpha server below.
  EXPECT_TRUE(InOrder(Lines(trace), {"Fill", "StartTransparencyGroup 0 0 200 200 object 1 1",
                                     "EndTransparencyGroup"}))
      << trace;
  EXPECT_FALSE(Has(trace, "SetAlphaServer")) << trace;
}

TEST_F(PageRenderTest, ContentsNoticesBeforeAndAfterButNotWithoutAPort) {
  PDPage page = Open("plain");
  ASSERT_NE(page, nullptr);
  Notify_RegisterProc(34, this, NotifyProcOf(&CountContentsChanged), nullptr);
  gContentsChanged = 0;
  // Rendering to an empty port returns quietly, even with notices asked for. This runs before the
  // first real rendering, so the null drawRec shows that the call built no drawing for the page.
  EXPECT_EQ(RaisedBy([&] {
              PDPageRenderToPort(page, CTesselContainerRef(), nullptr, 0, kPDRenderNotifyContents,
                                 nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr);
            }),
            0u);
  EXPECT_EQ(gContentsChanged, 0);
  EXPECT_EQ(page->drawRec, nullptr);
  Render(page, kPDRenderNotifyContents);
  // One notice before the content and one after it. The rendering without the flag must leave the
  // count at 2.
  EXPECT_EQ(gContentsChanged, 2);
  Render(page, 0);
  EXPECT_EQ(gContentsChanged, 2);
  Notify_UnregisterClient(this);
}

TEST_F(PageRenderTest, WindowsAndBitmaps) {
  PDPage page = Open("plain");
  ASSERT_NE(page, nullptr);
  // A quarter turn at double size in 16.16 fixed point; the trace shows it in plain numbers as 0 2
  // -2 0 0 0.
  const ASFixedMatrix turned{0, 2 << 16, -(2 << 16), 0, 0, 0};
  EXPECT_EQ(RaisedBy([&] {
              PDPageDrawToWindow(page, reinterpret_cast<void*>(0x77), nullptr, nullptr, &turned,
                                 nullptr, nullptr, nullptr);
            }),
            0u);
  // The entry makes its port itself and the test never holds it, so the trace is taken from the
  // last port.
  const std::vector<std::string> lines = Lines(GrafonRasterPortLastTrace());
  // Painting starts and ends exactly once, and as the first and last lines, so the drawing lies
  // wholly between them.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "StartPainting"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "EndPainting"), 1);
  EXPECT_EQ(lines.front(), "StartPainting");
  EXPECT_EQ(lines.back(), "EndPainting");
  EXPECT_TRUE(InOrder(lines, {"Concat 0 2 -2 0 0 0", "Fill"}));

  // With neither a window nor a bitmap there is nothing to draw on, and the call raises.
  EXPECT_EQ(RaisedBy([&] {
              PDPageDrawToWindow(page, nullptr, nullptr, nullptr, &turned, nullptr, nullptr,
                                 nullptr);
            }),
            0x40040005u);

  // A bitmap gets the page's pixels, bottom-up: the red square of (20, 20, 100, 100).
  const win32::HBITMAP bitmap = win32::CreateDIBSection(200, 200, 32, nullptr, 0);
  ASSERT_NE(bitmap, 0);
  win32::DIBSection* dib = win32::DIBSectionOf(bitmap);
  // Sets the bitmap to white first, so that a pixel the page leaves unpainted has a known value.
  std::fill(dib->bits.begin(), dib->bits.end(), 0xFF);
  const ASFixedMatrix flip{1 << 16, 0, 0, -(1 << 16), 0, 200 << 16};
  EXPECT_EQ(RaisedBy([&] {
              PDPageDrawToWindow(page, nullptr, reinterpret_cast<void*>(bitmap), nullptr, &flip,
                                 nullptr, nullptr, nullptr);
            }),
            0u);
  const auto bgr = [&](int32_t x, int32_t y) {
    // Rows are stored from the bottom and pixels take four bytes, blue first. For (50, 140) the
    // row is 200 - 1 - 140 = 59; that is page height 60, inside the red square, so the bytes read
    // 0, 0, 255.
    const uint8_t* at = &dib->bits[(dib->height - 1 - y) * dib->stride + 4 * x];
    return std::vector<int>{at[0], at[1], at[2]};
  };
  EXPECT_EQ(bgr(50, 140), (std::vector<int>{0, 0, 255}));
  EXPECT_EQ(bgr(150, 50), (std::vector<int>{255, 255, 255}));
  // dib belongs to the bitmap, so the pixel reads have to come before this.
  win32::DeleteBitmap(bitmap);
}

}  // namespace
