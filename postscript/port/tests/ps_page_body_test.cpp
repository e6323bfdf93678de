// The page body over a print port made through its served interface, with the page's questions
// and its drawing answered by fakes: the straight road, the tile and settings comments, the
// flattener settings, the process-wide lock and the progress object; and the sheet placement.
#include "postscript/port/ps_page_body.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/binder/tessel_error.h"
#include "platform/grafon/grafon_display_list.h"
#include "postscript/job/pd_print_params.h"
#include "postscript/port/ps_page_draw.h"
#include "postscript/port/tests/port_env.h"

namespace {

struct DrawCall {
  bool flattening;
  bool overprint;
  bool printPort;
};

struct Fakes {
  bool transparent = false;
  bool overprint = false;
  ASFixedRect box{0, 792 << 16, 612 << 16, 0};
  TesselContainer printPort = nullptr;
  std::vector<DrawCall> draws;
};
Fakes* gFakes = nullptr;

const PSPageBodyHooks kFakeHooks = {
    [](PDPage, ASUns32) { return gFakes->transparent; },
    [](PDPage, ASUns32) { return gFakes->overprint; },
    [](PDPage, ASUns32, PDSpotList* out) { out->count = 0; },
    [](PDPage, ASFixedRect* box) { *box = gFakes->box; },
    [](_t_PDPrintController*) -> PDOCContext { return nullptr; },
    // A half-transparent rectangle: the flattener must replay the rectangle and not the alpha.
    [](PDPage, ASStm, PDDrawRec*, PDPrintClient*, const CTesselContainerRef& target, PDOCContext,
       bool overprint, const ASRealMatrix*) {
      gFakes->draws.push_back({GrafonDisplayListFlags(target.Get()) != 0, overprint,
                               target.Get() == gFakes->printPort});
      if (TesselErr error = TesselSlot<GrafonPortSetAlphaProc>(
              target.Procs(), GrafonPortMethod::SetAlpha)(target.Get(), 0.5f, uint8_t{0}))
        TesselErrorRelease(error);
      PSPortRect(target, 10, 20, 30, 40);
      PSPortNewPath(target);
    },
};

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class PageBodyTest : public PortTest {
 protected:
  void SetUp() override {
    PortTest::SetUp();
    PSFlattenerParamsInit(&flattener_);
    flattener_.flagST = 1;  // as the job sets it for levels of 75 and above
    params_.flattener = &flattener_;
    params_.flattenLevel = 80;
    controller_.port.client = &client_;
    controller_.port.stream = stream_;
    gFakes = &fakes_;
    PSSetPageBodyHooks(&kFakeHooks);
  }
  void TearDown() override {
    PSSetPageBodyHooks(nullptr);
    gFakes = nullptr;
    PortTest::TearDown();
  }
  auto Controller() { return reinterpret_cast<_t_PDPrintController*>(&controller_); }
  // The page body's raised code; what it wrote is in Take().
  ASErrorCode Body() {
    PDPSPrintPortImpl* port = PSGetPrintPort(Controller());
    EXPECT_NE(port, nullptr);
    fakes_.printPort = controller_.container.Get();
    Take();
    return RaisedBy([&] {
      PSEmitPageBody(nullptr, stream_, nullptr, nullptr, &client_, nullptr, Controller(), nullptr);
    });
  }

  PSFlattenerParams flattener_{};
  Fakes fakes_;
};

constexpr char kRect[] = "10.0 20.0 20.0 20.0 re\n";

TEST_F(PageBodyTest, AnOpaquePageGoesStraightIntoThePrintPort) {
  ASSERT_EQ(Body(), 0u);
  const std::string out = Take();
  EXPECT_EQ(Count(out, kRect), 1u) << out;
  EXPECT_EQ(out.find("%%Tile"), std::string::npos);
  EXPECT_EQ(out.find("FlattenerSettings"), std::string::npos);
  ASSERT_EQ(fakes_.draws.size(), 1u);
  EXPECT_TRUE(fakes_.draws[0].printPort);
  EXPECT_FALSE(fakes_.draws[0].overprint);
}

// 612 x 792 in tiles of 250 points: 2 columns and 3 rows, each tile drawn into its own
// flattening port and replayed, clipped to the tile, between the tile comments.
TEST_F(PageBodyTest, ModeOneTilesATransparentPageBetweenTileComments) {
  fakes_.transparent = true;
  flattener_.mode = 1;
  for (ASInt32 tileSize : {250, 0, -5}) {
    SCOPED_TRACE(tileSize);
    flattener_.tileSize = tileSize;
    fakes_.draws.clear();
    ASSERT_EQ(Body(), 0u);
    const std::string out = Take();
    EXPECT_EQ(out.rfind("%%Tile 0 Begin\n%%Tile 1 \n", 0), 0u) << out;
    for (int n = 2; n <= 6; ++n)
      EXPECT_EQ(Count(out, "%%Tile " + std::to_string(n) + " \n"), 1u) << n;
    EXPECT_TRUE(out.size() > 13 && out.compare(out.size() - 13, 13, "%%Tile 6 End\n") == 0) << out;
    EXPECT_EQ(out.find("%%Tile 7"), std::string::npos);
    EXPECT_EQ(out.find("FlattenerSettings"), std::string::npos);
    EXPECT_EQ(Count(out, kRect), 6u) << out;
    ASSERT_EQ(fakes_.draws.size(), 6u);
    for (const DrawCall& d : fakes_.draws) EXPECT_TRUE(d.flattening);
    // Each tile is clipped to its own part of the page; the first is the top left one.
    EXPECT_NE(out.find("0.0 528.0 306.0 264.0 re\n"), std::string::npos) << out;
  }
  EXPECT_TRUE(PSFlattenerLock().try_lock());
  PSFlattenerLock().unlock();
}

// A box about 32,768 points wide, as a file may give it: the columns are counted without
// wrapping, and no side gets more than 64 tiles.
TEST_F(PageBodyTest, ModeOneCountsTilesOfAVeryWidePageWithoutWrapping) {
  fakes_.transparent = true;
  flattener_.mode = 1;
  fakes_.box = {-16384 << 16, 100 << 16, 16384 << 16, 0};
  const struct {
    ASInt32 tileSize;
    int tiles;
  } cases[] = {{1000, 32}, {250, 64}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tileSize);
    flattener_.tileSize = c.tileSize;
    fakes_.draws.clear();
    ASSERT_EQ(Body(), 0u);
    const std::string out = Take();
    const std::string end = "%%Tile " + std::to_string(c.tiles) + " End\n";
    EXPECT_TRUE(out.size() > end.size() && out.compare(out.size() - end.size(), end.size(), end) == 0)
        << out.substr(out.size() > 200 ? out.size() - 200 : 0);
    EXPECT_EQ(fakes_.draws.size(), static_cast<size_t>(c.tiles));
  }
}

TEST_F(PageBodyTest, OneFlatteningPortWritesTheSettingsLine) {
  fakes_.transparent = true;
  const std::string line =
      "%QRVFlattenerSettings: Flattener used: Transparency:, Level: 80 ex: 300.00 in: 150.00 "
      "tx ST cc PO mt\r\n";
  struct Case {
    ASInt32 mode;
    ASFixedRect box;
  } cases[] = {{0, {0, 792 << 16, 612 << 16, 0}}, {1, {0, 200 << 16, 200 << 16, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    flattener_.mode = c.mode;
    fakes_.box = c.box;
    fakes_.draws.clear();
    ASSERT_EQ(Body(), 0u);
    const std::string out = Take();
    EXPECT_EQ(out.rfind(line, 0), 0u) << out;
    EXPECT_EQ(out.find("%%Tile"), std::string::npos);
    EXPECT_EQ(Count(out, kRect), 1u) << out;
    ASSERT_EQ(fakes_.draws.size(), 1u);
    EXPECT_TRUE(fakes_.draws[0].flattening);
  }
  // The comment shows the record's own resolutions, not the settings' stand-ins for zero.
  flattener_.resolutionA = flattener_.resolutionB = 0;
  ASSERT_EQ(Body(), 0u);
  EXPECT_NE(Take().find("ex: 0.00 in: 0.00 "), std::string::npos);
}

TEST_F(PageBodyTest, OverprintIsSimulatedOnlyWithThePrintPreference) {
  fakes_.overprint = true;
  CoreSetPrefPrintFlag(0);
  ASSERT_EQ(Body(), 0u);
  std::string out = Take();
  EXPECT_EQ(out.find("FlattenerSettings"), std::string::npos) << out;
  ASSERT_EQ(fakes_.draws.size(), 1u);
  EXPECT_TRUE(fakes_.draws[0].printPort);

  CoreSetPrefPrintFlag(1);
  ASSERT_EQ(Body(), 0u);
  out = Take();
  EXPECT_NE(out.find("Flattener used: OPP, "), std::string::npos) << out;
  // Overprint simulation turns the record's preserve-overprint flag off for the rest of the job.
  EXPECT_NE(out.find(" po mt\r\n"), std::string::npos) << out;
  EXPECT_EQ(flattener_.flagPO, 0);
  ASSERT_EQ(fakes_.draws.size(), 2u);
  EXPECT_TRUE(fakes_.draws[1].overprint);
  EXPECT_TRUE(fakes_.draws[1].flattening);
  CoreSetPrefPrintFlag(0);
}

TEST_F(PageBodyTest, AReplayTheFlattenerRefusesFailsThePageAndFreesTheLock) {
  fakes_.transparent = true;
  for (ASInt32 mode : {0, 1}) {
    SCOPED_TRACE(mode);
    flattener_.mode = mode;
    GrafonTestFailMember("ShowPageB");
    EXPECT_EQ(Body(), kPSErrFlattenerLimit);
    GrafonTestClearHooks();
    ASSERT_TRUE(PSFlattenerLock().try_lock());
    PSFlattenerLock().unlock();
    Take();
  }
}

TEST_F(PageBodyTest, SettingsFollowTheRecordAndTheLevel) {
  struct Case {
    float level;
    intptr_t complexity;
    bool use;
    bool levelZeroBit;
  } cases[] = {{100, 0xFFFF, false, false}, {0, 0, true, true},     {60, 350, true, false},
               {80, 600, true, false},      {40, 200, true, false}, {99.95f, 0xFFFF, false, false}};
  flattener_.resolutionA = flattener_.resolutionB = flattener_.resolutionC = 0;
  flattener_.flagCC = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    GrafonFlatSettingsRef settings = PSNewFlattenerSettings(flattener_, c.level);
    const GrafonObjectInfo* info = GrafonTestObjectInfo(settings.Settings().Get());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->values[0] & 0x40, c.levelZeroBit ? 0x40 : 0);
    EXPECT_EQ(info->values[0] & 0x30, 0x30);  // flagPO and flagST
    EXPECT_EQ(info->values[2], c.complexity);
    EXPECT_EQ(info->flags, (c.use ? 1 : 0) | 2);  // flagCC is the second switch
    const float reals[5] = {150, 300, 2, 800, 36};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(info->reals[i], reals[i]) << i;
  }
}

TEST(PrintProgress, StopsWhenTheClientCancelsOrItsProgressAsks) {
  PDPrintClient client{};
  static int answer = 0;
  static float seen = 0;
  PrintProgress progress(&client);
  EXPECT_FALSE(progress.Update(0.5f, 1, 2));
  client.progress = [](ASInt32 ordinal, ASInt32 count, float fraction, ASInt32, ASInt32,
                       void*) -> ASInt32 {
    seen = ordinal == -1 && count == -1 ? fraction : -1;
    return answer;
  };
  EXPECT_FALSE(progress.Update(0.25f, 0, 0));
  EXPECT_EQ(seen, 0.25f);
  answer = 1;
  EXPECT_TRUE(progress.Update(0.5f, 0, 0));
  answer = 0;
  client.isCancelled = [](PDPrintClient*) -> ASBool { return 1; };
  EXPECT_TRUE(progress.Update(0.5f, 0, 0));
}

TEST(SheetPlacement, FitsAndScalesThePageOnTheSheet) {
  struct Case {
    double sheetW, sheetH;
    ASRealRect page;
    bool fit, centre;
    ASInt32 rotation;
    double k;
    ASUns32 inW, inH;
    ASRealMatrix want;
    ASUns32 outW, outH;
  } cases[] = {
      // 50%: k 2, centred.
      {612, 792, {0, 0, 612, 792}, false, true, 0, 2, 612, 792, {2, 0, 0, 2, -306, -396}, 612, 792},
      // Neither fit nor centre: the page's top left on the sheet's.
      {0, 0, {0, 0, 612, 792}, false, false, 0, 1, 612, 792, {1, 0, 0, 1, 0, 0}, 612, 792},
      // Fit onto a sheet twice the page: half scale, centred.
      {1224, 1584, {0, 0, 612, 792}, true, false, 0, 1, 0, 0, {0.5, 0, 0, 0.5, 0, 0}, 1224, 1584},
      // A page turned by 90 degrees swaps its size and the sheet's.
      {0, 0, {10, 20, 310, 420}, false, false, 90, 1, 400, 300, {1, 0, 0, 1, 10, 20}, 300, 400},
      // No limit below zero: 1.
      {0, 0, {0, 0, 100, 100}, false, false, 0, -3, 100, 100, {1, 0, 0, 1, 0, 0}, 100, 100},
  };
  for (const Case& c : cases) {
    ASRealMatrix m{};
    ASUns32 w = c.inW, h = c.inH;
    ASSERT_EQ(
        PSFitPageToSheet(c.sheetW, c.sheetH, c.page, c.fit, c.centre, c.rotation, c.k, &m, &w, &h),
        1);
    const float got[6] = {m.a, m.b, m.c, m.d, m.h, m.v};
    const float want[6] = {c.want.a, c.want.b, c.want.c, c.want.d, c.want.h, c.want.v};
    for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(got[i], want[i]) << i;
    EXPECT_EQ(w, c.outW);
    EXPECT_EQ(h, c.outH);
  }
  EXPECT_FALSE(PSScaleDiffers(1, 1.0002));
  EXPECT_TRUE(PSScaleDiffers(1, 1.0003));
  EXPECT_TRUE(PSScaleDiffers(1, 2));
}

}  // namespace
