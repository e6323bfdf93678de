// Thumbnails: reading Thumb images into records, the document's cache, deleting them, and making
// them for a range of pages through a drawing that tests stand in for; checked with qpdf.
#include <algorithm>
#include <sstream>

#include "cos/cos_streams.h"
#include "document/pd_thumb.h"
#include "document/tests/docsave_env.h"
#include "images/jpeg/dct_codec.h"
#include "support/streams/as_stm_adaptor.h"

using namespace docsave_test;

namespace {

ASAtom A(const char* name) { return ASAtomFromString(name); }

// Returns what the program printed. The exit code is given only to a caller that passes `rc`.
std::string Tool(const std::vector<std::string>& argv, int* rc = nullptr) {
  std::string out;
  const int code = lark_testing::RunProcess(argv, "", &out);
  if (rc) *rc = code;
  return out;
}

// A file of `pages` letter pages; objects 3.. are the pages.
std::string LetterPdf(int pages, int width = 612, int height = 792) {
  // Entry i of the vector becomes object i + 1. The second entry is a placeholder for the page
  // tree, which needs the list of kids and is filled in after the loop; page i is object 3 + i.
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  for (int i = 0; i < pages; ++i) {
    kids += std::to_string(3 + i) + " 0 R ";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(width) +
                      " " + std::to_string(height) + "] >>");
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
  return BuildPdf(objects);
}

// The drawing stand-in: leaves the white page, or paints a 4 x 4 block of eight 127s and eight
// 128s at the top left of an xRGB offscreen.
bool gPaintBlock = false;
// Counts the calls, so a test can tell that skipped or refused pages were never drawn.
int gDraws = 0;
ASBool FakeDraw(PDPage page, ASUns8* pixels, ASInt32 rowBytes, ASInt32, ASInt32, ASInt32 bits,
                const PDThumbColor*, const ASFixedMatrix*, ASFixed, ASInt32 flags,
                PDThumbCancelProc, void*) {
  ++gDraws;
  EXPECT_EQ(flags, 65);
  // Only page 1 of a 32-bit drawing is painted, so page 0 stays white for comparison. Channel byte
  // 0 of each pixel is the unused x of xRGB and is left out.
  if (gPaintBlock && bits == 32 && PDPageGetNumber(page) == 1)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x)
        for (int c = 1; c <= 3; ++c) pixels[y * rowBytes + 4 * x + c] = (y < 2) ? 127 : 128;
  return 1;
}
const PDThumbDrawProcsRec kFakeDrawing = {&FakeDraw};

int gCreated = 0;
// Far beyond any page number used here, so by default no page is refused.
int gRefuseFrom = 1 << 30;
std::vector<std::string> gFirstPixels;
ASBool ContinueCheck(ASInt32 page, void*) { return page < gRefuseFrom; }
void DidCreate(PDThumb thumb, void*) {
  ++gCreated;
  // The first three bytes are one RGB pixel, or three pixels of an 8-bit gray raster. They are
  // copied because the record is only looked at during this call.
  gFirstPixels.emplace_back(reinterpret_cast<const char*>(thumb->raster->Rows()), 3);
}

std::vector<ASInt32> gProgress;
void OnValue(ASInt32 value, void*) { gProgress.push_back(value); }

class ThumbTest : public DocSaveTest {
 protected:
  void SetUp() override {
    DocSaveTest::SetUp();
    // The drawing and all counters are global, so each test starts by setting them back.
    PDThumbSetDrawProcs(&kFakeDrawing);
    gDraws = gCreated = 0;
    gRefuseFrom = 1 << 30;
    gPaintBlock = false;
    gProgress.clear();
    gFirstPixels.clear();
  }
  void TearDown() override {
    PDThumbSetDrawProcs(nullptr);
    DocSaveTest::TearDown();
  }

  CosDoc Cos(PDDoc doc) { return PDDocGetCosDoc(doc); }

  // Runs a batch at 8 bits with the counting callbacks and returns the error raised, 0 if none.
  // The range follows PDDocCreateThumbnails, so -2 as `last` means the last page.
  ASErrorCode Create(PDDoc doc, ASInt32 first, ASInt32 last, const char* space) {
    server_.size = sizeof server_;
    server_.continueCheck = &ContinueCheck;
    // Without a server renderer the batch uses the installed drawing procedures.
    server_.render = nullptr;
    server_.didCreate = &DidCreate;
    return RaisedBy([&] {
      PDDocCreateThumbnails(doc, first, last, &server_, nullptr, A(space), 8, 0, nullptr,
                            nullptr, nullptr, nullptr, nullptr);
    });
  }

  // The object number of the page's Thumb in a saved file, from qpdf.
  static std::string ThumbObject(const std::filesystem::path& file, int pageObject) {
    const std::string page =
        Tool({"qpdf", "--show-object=" + std::to_string(pageObject), file.string()});
    const size_t at = page.find("/Thumb ");
    if (at == std::string::npos) return "";
    // In "/Thumb 12 0 R" the number starts 7 characters after the slash and ends at the next
    // space, giving "12". A page without the entry gives an empty string.
    const size_t start = at + 7;
    return page.substr(start, page.find(' ', start) - start);
  }

  // Gives page `index` a Thumb stream of the dictionary text's entries and the bytes.
  void PutThumb(PDDoc doc, ASInt32 index, CosObj space, ASInt32 width, ASInt32 height,
                ASInt32 bpc, const std::string& data) {
    CosDoc cos = Cos(doc);
    const CosObj dict = CosNewDict(cos, 0);
    CosDictPut(dict, A("Width"), CosNewInteger(cos, 0, width));
    CosDictPut(dict, A("Height"), CosNewInteger(cos, 0, height));
    CosDictPut(dict, A("BitsPerComponent"), CosNewInteger(cos, 0, bpc));
    CosDictPut(dict, A("ColorSpace"), space);
    ASStm source = ASMemStmOpenRead(data.data(), static_cast<int32_t>(data.size()));
    // The stream is made as an indirect object, and the source can be closed right after it.
    // Putting it under Thumb replaces an earlier one.
    const CosObj stream = CosNewStream(cos, 1, source, 0, 0, dict, CosNewNull(), -1);
    ASStmClose(source);
    CosDictPut(PDDocGetPageObjByNum(doc, index), A("Thumb"), stream);
  }

  CosObj Indexed(CosDoc cos, ASInt32 hival, const std::string& table) {
    // Builds [/Indexed /DeviceRGB hival table]. The table's length is not matched to hival, so a
    // test can make a damaged space on purpose.
    const CosObj space = CosNewArray(cos, 0, 4);
    CosArrayPut(space, 0, CosNewNameFromString(cos, 0, "Indexed"));
    CosArrayPut(space, 1, CosNewNameFromString(cos, 0, "DeviceRGB"));
    CosArrayPut(space, 2, CosNewInteger(cos, 0, hival));
    CosArrayPut(space, 3, CosNewString(cos, 0, table.data(), static_cast<ASInt32>(table.size())));
    return space;
  }

  PDThumbCreationServerRec server_{};
};

}  // namespace

TEST(ThumbSizeTest, PagesScaleToAnEighthOrToFitTheLargestSide) {
  struct Case {
    int width, height;
    ASFixed scale;
    ASInt32 w, h;
  };
  // An eighth is 0x2000 in 16.16 fixed point: 612 and 792 give 76.5 and 99, cut to 76 and 99. For
  // 2000 an eighth would be 250, over the limit of 106, so the scale becomes 106/2000, or 3473,
  // and the sizes 105.98 and 52.99 are cut to 105 and 52. At 848 an eighth is exactly 106 and
  // still fits.
  const Case cases[] = {{612, 792, 0x2000, 76, 99}, {2000, 1000, 3473, 105, 52},
                        {848, 848, 0x2000, 106, 106}};
  for (const Case& c : cases) {
    ASFixed scale = 0;
    ASInt32 w = 0, h = 0;
    PDThumbSizeForPage(c.width << 16, c.height << 16, &scale, &w, &h);
    EXPECT_EQ(scale, c.scale) << c.width;
    EXPECT_EQ(w, c.w) << c.width;
    EXPECT_EQ(h, c.h) << c.width;
  }
}

TEST_F(ThumbTest, AGrayBatchWritesWhiteThumbsThatQpdfReads) {
  PDDoc doc = OpenBytes("in.pdf", LetterPdf(4));
  ASSERT_NE(doc, nullptr);
  // Page 1 has a Thumb already; the continue-check refuses the third page.
  PutThumb(doc, 1, CosNewNameFromString(Cos(doc), 0, "DeviceGray"), 2, 1, 8, "\x10\x20");
  // Of four pages, page 0 gets a thumbnail, page 1 is skipped because it has one, and page 2 is
  // refused. The refusal ends the batch, so page 3 is not tried and only one thumbnail is made.
  gRefuseFrom = 2;
  ASSERT_EQ(Create(doc, 0, -2, "DeviceGray"), 0u);
  EXPECT_EQ(gCreated, 1);
  EXPECT_EQ(gDraws, 1);
  PDDocSaveParamsRec rec = Params(kPDSaveFull, Path("out.pdf"));
  ASSERT_EQ(RaisedBy([&] { PDDocSaveWithParams(doc, &rec); }), 0u);
  const auto out = File("out.pdf");
  ASSERT_TRUE(QpdfCheck(out));
  const std::string n = ThumbObject(out, 3);
  ASSERT_FALSE(n.empty());
  const std::string shown = Tool({"qpdf", "--show-object=" + n, out.string()});
  EXPECT_NE(shown.find("/BitsPerComponent 8"), std::string::npos) << shown;
  EXPECT_NE(shown.find("/Filter [ /ASCII85Decode /FlateDecode ]"), std::string::npos) << shown;
  EXPECT_NE(shown.find("/Height 99"), std::string::npos) << shown;
  EXPECT_NE(shown.find("/Width 76"), std::string::npos) << shown;
  EXPECT_NE(shown.find("/ColorSpace ") , std::string::npos) << shown;
  EXPECT_NE(shown.find(" 0 R"), std::string::npos) << shown;
  const std::string data =
      Tool({"qpdf", "--show-object=" + n, "--filtered-stream-data", out.string()});
  EXPECT_EQ(data.size(), 7524u);
  EXPECT_TRUE(std::all_of(data.begin(), data.end(), [](char c) { return c == '\xFF'; }));
  // The page that had a Thumb keeps its own; the refused page and those after it have none.
  const std::string kept = Tool({"qpdf", "--show-object=" + ThumbObject(out, 4),
                                 "--filtered-stream-data", out.string()});
  // Page 1 is object 4, and its two original bytes are unchanged.
  EXPECT_EQ(kept, "\x10\x20");
  EXPECT_TRUE(ThumbObject(out, 5).empty());
  EXPECT_TRUE(ThumbObject(out, 6).empty());
}

TEST_F(ThumbTest, AnRgbBatchSupersamplesAndEncodesAsJpeg) {
  PDDoc doc = OpenBytes("in.pdf", LetterPdf(2));
  ASSERT_NE(doc, nullptr);
  // Page 1 gets a 4 x 4 block of eight 127s and eight 128s where its first pixel is read from.
  gPaintBlock = true;
  // The JPEG codec has to be installed before the batch, because RGB thumbnails are stored through
  // the DCT filter.
  DCTFiltersInstall();
  ASSERT_EQ(Create(doc, 0, 1, "DeviceRGB"), 0u);
  ASSERT_EQ(gFirstPixels.size(), 2u);
  EXPECT_EQ(gFirstPixels[0], "\xFF\xFF\xFF");
  // The 16 samples average (8 x 127 + 8 x 128) / 16 = 127.5, which is cut to 127, or 0x7F.
  // Rounding up would give 0x80, so the mixed block shows which of the two is done.
  EXPECT_EQ(gFirstPixels[1], "\x7F\x7F\x7F");
  PDDocSaveParamsRec rec = Params(kPDSaveFull, Path("rgb.pdf"));
  ASSERT_EQ(RaisedBy([&] { PDDocSaveWithParams(doc, &rec); }), 0u);
  const auto out = File("rgb.pdf");
  ASSERT_TRUE(QpdfCheck(out));
  const std::string n = ThumbObject(out, 3);
  const std::string shown = Tool({"qpdf", "--show-object=" + n, out.string()});
  EXPECT_NE(shown.find("/Filter [ /ASCII85Decode /DCTDecode ]"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("/DecodeParms"), std::string::npos) << shown;
  // qpdf leaves lossy filters such as DCT undecoded unless the decode level is "all".
  const std::string data = Tool(
      {"qpdf", "--show-object=" + n, "--filtered-stream-data", "--decode-level=all", out.string()});
  // Three bytes for each pixel: 76 x 99 x 3 = 22572. JPEG is lossy, so white is only required to
  // come back as 250 or more.
  ASSERT_EQ(data.size(), 22572u);
  EXPECT_TRUE(std::all_of(data.begin(), data.end(),
                          [](char c) { return static_cast<unsigned char>(c) >= 250; }));
}

TEST_F(ThumbTest, ReadingThumbsFollowsTheirDepthRowsAndReplacement) {
  PDDoc doc = OpenBytes("in.pdf", LetterPdf(3));
  ASSERT_NE(doc, nullptr);
  CosDoc cos = Cos(doc);
  struct Case {
    ASInt32 hival, bpc, bits;
  };
  // The depth follows the image's own bits, and the table length follows hival: 200 still reads as
  // 8 bits, with 3 x 201 = 603 table bytes rather than 768.
  for (const Case& c : {Case{255, 8, 8}, Case{15, 4, 4}, Case{0, 1, 1}, Case{200, 8, 8}}) {
    const std::string table(static_cast<size_t>(3 * (c.hival + 1)), '\x01');
    // Bytes for a row of three pixels, rounded up: 24 bits take 3, 12 bits take 2 and 3 bits take
    // 1.
    const size_t row = (static_cast<size_t>(3 * c.bits) + 7) / 8;
    PutThumb(doc, 0, Indexed(cos, c.hival, table), 3, 2, c.bpc, std::string(2 * row, '\0'));
    PDPageRef page(doc, 0);
    PDThumb thumb = PDPageAcquireThumbnail(page.Get());
    ASSERT_NE(thumb, nullptr) << c.hival;
    EXPECT_EQ(thumb->color->bitsPerPixel, c.bits) << c.hival;
    EXPECT_EQ(thumb->color->tableSize, 3 * (c.hival + 1));
    PDThumbRelease(thumb);
  }

  // Ten 8-bit gray pixels in rows padded to 12 bytes.
  PutThumb(doc, 1, CosNewNameFromString(cos, 0, "DeviceGray"), 10, 2, 8, std::string(24, 'a'));
  PDPageRef second(doc, 1);
  PDThumb thumb = PDPageAcquireThumbnail(second.Get());
  ASSERT_NE(thumb, nullptr);
  // The reader works with rows rounded up to a multiple of four bytes, so 10 pixels take 12 and
  // the two rows use all 24 bytes.
  EXPECT_EQ(thumb->raster->rowBytes, 12);
  PDThumbRelease(thumb);
  // Each acquire allows one release; a second one raises instead of letting the count go below
  // zero.
  EXPECT_EQ(RaisedBy([&] { PDThumbRelease(thumb); }), kPDErrUnlocked);
  // A replaced Thumb is read anew.
  PutThumb(doc, 1, CosNewNameFromString(cos, 0, "DeviceGray"), 4, 1, 8, "wxyz");
  // The page object is the same as before, yet the new image comes back. A cached record must not
  // outlive the stream it was read from.
  thumb = PDPageAcquireThumbnail(second.Get());
  ASSERT_NE(thumb, nullptr);
  EXPECT_EQ(thumb->raster->width, 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(thumb->raster->Rows()), 4), "wxyz");
  PDThumbRelease(thumb);

  // Damage: sizes that do not fit, a short lookup, a CMYK image.
  PDPageRef third(doc, 2);
  PutThumb(doc, 2, CosNewNameFromString(cos, 0, "DeviceGray"), -1, 2, 8, "");
  EXPECT_EQ(RaisedBy([&] { PDPageAcquireThumbnail(third.Get()); }), kPDErrThumbnail);
  // A failed read marks the whole document's thumbnails as unusable. Without this reset the next
  // acquire would answer null instead of raising its own error.
  PDDocClearThumbnailState(doc);
  // A hival of 3 calls for four colours of three bytes, 12 in all, but the table holds only 3.
  PutThumb(doc, 2, Indexed(cos, 3, "abc"), 1, 1, 8, "\0");
  EXPECT_EQ(RaisedBy([&] { PDPageAcquireThumbnail(third.Get()); }), kPDErrThumbnail);
  PDDocClearThumbnailState(doc);
  PutThumb(doc, 2, CosNewNameFromString(cos, 0, "DeviceCMYK"), 1, 1, 8, "abcd");
  EXPECT_EQ(RaisedBy([&] { PDPageAcquireThumbnail(third.Get()); }), kPDErrThumbnail);
  // Once a Thumb could not be read the document's thumbnails are unusable.
  EXPECT_EQ(PDPageAcquireThumbnail(second.Get()), nullptr);
  // Starting a batch clears that mark, after which the sound Thumb can be read again.
  EXPECT_EQ(Create(doc, 0, 0, "DeviceGray"), 0u);
  thumb = PDPageAcquireThumbnail(second.Get());
  EXPECT_NE(thumb, nullptr);
  PDThumbRelease(thumb);
}

TEST_F(ThumbTest, DeletingThumbsReportsProgressOverSeveralPages) {
  PDDoc doc = OpenBytes("in.pdf", LetterPdf(3));
  ASSERT_NE(doc, nullptr);
  for (ASInt32 i = 0; i < 3; ++i)
    PutThumb(doc, i, CosNewNameFromString(Cos(doc), 0, "DeviceGray"), 1, 1, 8, "a");
  ASProgressMonitorRec monitor{};
  monitor.size = sizeof monitor;
  monitor.setCurrValue = &OnValue;
  ASSERT_EQ(RaisedBy([&] { PDDocDeleteThumbnails(doc, 0, 1, &monitor, nullptr); }), 0u);
  // Progress values are the pages' positions, and both ends of the range are deleted: pages 0 and
  // 1 go, page 2 stays.
  EXPECT_EQ(gProgress, (std::vector<ASInt32>{0, 1}));
  EXPECT_FALSE(CosDictKnown(PDDocGetPageObjByNum(doc, 0), A("Thumb")));
  EXPECT_FALSE(CosDictKnown(PDDocGetPageObjByNum(doc, 1), A("Thumb")));
  EXPECT_TRUE(CosDictKnown(PDDocGetPageObjByNum(doc, 2), A("Thumb")));
  gProgress.clear();
  ASSERT_EQ(RaisedBy([&] { PDDocDeleteThumbnails(doc, 2, 2, &monitor, nullptr); }), 0u);
  // A range of a single page reports no progress.
  EXPECT_TRUE(gProgress.empty());
  EXPECT_FALSE(CosDictKnown(PDDocGetPageObjByNum(doc, 2), A("Thumb")));
  // A last page before the first is refused as a bad parameter.
  EXPECT_EQ(RaisedBy([&] { PDDocDeleteThumbnails(doc, 2, 1, &monitor, nullptr); }), kASErrBadParm);
}

TEST_F(ThumbTest, StoredImagesAndIndexedColourRecordsReadBack) {
  PDDoc doc = OpenBytes("in.pdf", LetterPdf(1));
  ASSERT_NE(doc, nullptr);
  PDPageRef page(doc, 0);
  const ASUns8 lookup[6] = {0, 0, 0, 255, 255, 255};
  const ASUns8 samples[2] = {0x5A, 0xA5};
  ASSERT_EQ(RaisedBy([&] {
              // Eight pixels at one bit fill one byte, so two rows need the two sample bytes. The
              // lookup has 2 x 3 = 6 bytes, black and white.
              PDPageSetThumbImage(page.Get(), 8, 2, 1, A("Indexed"), A("DeviceRGB"), 1, lookup, 6,
                                  samples, 2);
            }),
            0u);
  EXPECT_TRUE(PDPageHasThumb(page.Get()));
  PDThumb thumb = PDPageAcquireThumbnail(page.Get());
  ASSERT_NE(thumb, nullptr);
  EXPECT_EQ(thumb->color->bitsPerPixel, 1);
  // Rows here are one byte long, so index 1 is the whole second row.
  EXPECT_EQ(thumb->raster->Rows()[1], 0xA5);
  ASInt32 hival = -1;
  ASAtom base = ASAtomNull;
  ASStm table = PDThumbGetIndexedLookup(thumb, &hival, &base);
  ASSERT_NE(table, nullptr);
  ASUns8 read[8] = {};
  // Eight bytes are asked for, but the stream ends after the six of the table. The caller has to
  // close the stream.
  EXPECT_EQ(ASStmRead(read, 1, sizeof read, table), 6u);
  ASStmClose(table);
  EXPECT_EQ(hival, 1);
  EXPECT_EQ(base, A("DeviceRGB"));
  PDThumbRelease(thumb);

  // A colour record whose hival leaves values of its depth unused pads its table to them.
  PDThumbColor* color = nullptr;
  const ASUns8 four[12] = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};
  ASSERT_EQ(RaisedBy([&] { color = PDThumbColorNew(Cos(doc), A("DeviceRGB"), 4, 3, four); }), 0u);
  // Four bits allow 16 values, so hival 3 is raised to 15 and the table grows to 16 x 3 = 48
  // bytes. Entry 3 still starts at byte 9 with its 4s, and from byte 12 on the added entries are
  // zero.
  EXPECT_EQ(color->tableSize, 48);
  EXPECT_EQ(CosIntegerValue(CosArrayGet(color->colorSpace, 2)), 15);
  EXPECT_EQ(color->Table()[9], 4);
  EXPECT_EQ(color->Table()[12], 0);
  PDThumbColorFree(color);
  // Lab is refused as the base of a colour record, and nothing is returned that would need
  // freeing.
  EXPECT_EQ(RaisedBy([&] { PDThumbColorNew(Cos(doc), A("Lab"), 8, 0, nullptr); }), kASErrBadParm);

  ASSERT_EQ(RaisedBy([&] { PDPageRemoveThumb(page.Get()); }), 0u);
  EXPECT_FALSE(PDPageHasThumb(page.Get()));
}

TEST(ThumbEntriesTest, PDModelSelectorsHoldTheirOperations) {
  EXPECT_EQ(PDThumbPDModelEntry(97), ASFuncTableProcOf(&PDDocCreateThumbnails));
  EXPECT_EQ(PDThumbPDModelEntry(98), ASFuncTableProcOf(&PDDocDeleteThumbnails));
  EXPECT_EQ(PDThumbPDModelEntry(533), ASFuncTableProcOf(&PDThumbGetImageInfo));
  EXPECT_EQ(PDThumbPDModelEntry(534), ASFuncTableProcOf(&PDThumbGetIndexedLookup));
  // A neighbouring selector that is not a thumbnail operation has no entry here.
  EXPECT_EQ(PDThumbPDModelEntry(99), nullptr);
}

namespace {

int gCancelPolls = 0;
ASBool CancelAtOnce(void*) {
  ++gCancelPolls;
  return 1;
}
ASBool DrawPolling(PDPage, ASUns8*, ASInt32, ASInt32, ASInt32, ASInt32, const PDThumbColor*,
                   const ASFixedMatrix*, ASFixed, ASInt32, PDThumbCancelProc cancel, void* data) {
  // Answers 0 when the poll asks to stop, which is how a drawing tells the batch that it was
  // cancelled.
  return cancel(data) ? 0 : 1;
}
const PDThumbDrawProcsRec kPollingDrawing = {&DrawPolling};

// Renders a gray ramp itself; the row pointer spans width x height bytes.
ASBool RenderRamp(PDPage, ASFixed scale, ASInt32 width, ASInt32 height, void* rows, void*) {
  EXPECT_EQ(scale, 0x2000);
  auto* bytes = static_cast<ASUns8*>(rows);
  // The values wrap at 256, so each byte holds its own offset modulo 256.
  for (ASInt32 i = 0; i < width * height; ++i) bytes[i] = static_cast<ASUns8>(i);
  return 1;
}

}  // namespace

TEST_F(ThumbTest, ACancelStopsTheBatchAndAServerMayRenderItself) {
  PDDoc doc = OpenBytes("in.pdf", LetterPdf(3));
  ASSERT_NE(doc, nullptr);
  PDThumbSetDrawProcs(&kPollingDrawing);
  ASSERT_EQ(RaisedBy([&] {
              PDDocCreateThumbnails(doc, 0, 2, nullptr, nullptr, A("DeviceGray"), 8, 0, nullptr,
                                    nullptr, nullptr, &CancelAtOnce, nullptr);
            }),
            0u);
  // One poll for three pages: the batch ends at the first cancelled page and does not try the
  // others. The cancel is not raised as an error, so the call still answers 0.
  EXPECT_EQ(gCancelPolls, 1);
  for (ASInt32 i = 0; i < 3; ++i) EXPECT_FALSE(CosDictKnown(PDDocGetPageObjByNum(doc, i), A("Thumb")));

  // Without a drawing the batch fails and keeps nothing.
  PDThumbSetDrawProcs(nullptr);
  // Neither a drawing nor a server renderer is there, so the batch raises an error and page 0
  // stays without a Thumb.
  EXPECT_EQ(Create(doc, 0, 0, "DeviceGray"), kASErrGeneral);
  EXPECT_FALSE(CosDictKnown(PDDocGetPageObjByNum(doc, 0), A("Thumb")));

  server_.size = sizeof server_;
  // No drawing is installed at this point, so the thumbnail can only come from the server's own
  // renderer.
  server_.render = &RenderRamp;
  server_.didCreate = &DidCreate;
  // A null continue-check is accepted and refuses nothing.
  server_.continueCheck = nullptr;
  ASSERT_EQ(RaisedBy([&] {
              PDDocCreateThumbnails(doc, 1, 1, &server_, nullptr, A("DeviceGray"), 8, 0, nullptr,
                                    nullptr, nullptr, nullptr, nullptr);
            }),
            0u);
  EXPECT_EQ(gCreated, 1);
  PDPageRef page(doc, 1);
  PDThumb thumb = PDPageAcquireThumbnail(page.Get());
  ASSERT_NE(thumb, nullptr);
  EXPECT_EQ(thumb->raster->width, 76);
  // With 76 bytes to a row, byte 77 is the second pixel of the second row. It holds 77 only if the
  // rows lie one after another without padding.
  EXPECT_EQ(thumb->raster->Rows()[77], 77);
  PDThumbRelease(thumb);
}
