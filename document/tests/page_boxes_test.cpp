// Page boxes, rotation and size against pdfinfo -box; defaults, clamping and the damaged flag;
// the setters with their notifications, the permission check, user unit and tab order.
#include <cmath>
#include <map>
#include <array>
#include <cstdio>

#include "cos/cos_typed_values.h"
#include "document/pd_perm.h"
#include "document/tests/page_test_env.h"

namespace {

using page_test::Notice;
using page_test::PageTest;

// What pdfinfo reports for one page. A rotate of -1 shows that no rotation line was read, and each
// box holds left, bottom, right, top.
struct InfoPage {
  double width = 0;
  double height = 0;
  int rotate = -1;
  std::map<std::string, std::array<double, 4>> boxes;
};

// Pages of `pdfinfo -box` output by index.
std::map<int, InfoPage> ParseInfo(const std::string& text) {
  // Indexing the map makes a page on its first mention, so the lines of a page can come in any
  // order.
  std::map<int, InfoPage> pages;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    int number = 0;
    char word[16] = {};
    double v[4] = {};
    // The kind of line is told by how many values sscanf could fill: 3 for a size, 2 for a
    // rotation, 6 for a box. "Page 3 size: 500 x 600" fills three and goes to index 2, because
    // pdfinfo counts pages from 1.
    if (std::sscanf(line.c_str(), "Page %d size: %lf x %lf", &number, &v[0], &v[1]) == 3) {
      pages[number - 1].width = v[0];
      pages[number - 1].height = v[1];
    } else if (std::sscanf(line.c_str(), "Page %d rot: %lf", &number, &v[0]) == 2) {
      pages[number - 1].rotate = static_cast<int>(v[0]);
    } else if (std::sscanf(line.c_str(), "Page %d %15[A-Za-z]: %lf %lf %lf %lf", &number, word,
                           &v[0], &v[1], &v[2], &v[3]) == 6) {
      // The word is read with a limit of 15 letters, which leaves room for the closing zero in
      // word[16].
      pages[number - 1].boxes[word] = {v[0], v[1], v[2], v[3]};
    }
  }
  return pages;
}

// ASFixed has 16 fraction bits, so 65536 is one point.
double Points(ASFixed value) { return value / 65536.0; }

// pdfinfo prints boxes with two decimals, which can be off by 0.005; the tolerance is just above
// that.
void ExpectBox(const ASFixedRect& got, double left, double bottom, double right, double top) {
  EXPECT_NEAR(Points(got.left), left, 0.006);
  EXPECT_NEAR(Points(got.bottom), bottom, 0.006);
  EXPECT_NEAR(Points(got.right), right, 0.006);
  EXPECT_NEAR(Points(got.top), top, 0.006);
}

TEST_F(PageTest, BoxesRotationAndSizeMatchPdfinfo) {
  for (const char* name : {"nested.pdf", "boxes.pdf"}) {
    SCOPED_TRACE(name);
    // The expected values come from stored pdfinfo output kept beside each PDF, so pdfinfo itself
    // is not run.
    const std::map<int, InfoPage> info = ParseInfo(ReadText(page_test::Folder() + name + ".box"));
    PDDoc doc = Open(name);
    ASSERT_NE(doc, nullptr);
    ASSERT_EQ(static_cast<size_t>(PDDocGetNumPages(doc)), info.size());
    for (const auto& [index, expected] : info) {
      SCOPED_TRACE(index);
      PDPage page = Acquire(doc, index);
      ASSERT_NE(page, nullptr);
      EXPECT_EQ(page->flags & kPDPageDamaged, 0u);
      CosObj dict = PDPageGetCosObj(page);
      for (const char* box : {"MediaBox", "CropBox", "BleedBox", "TrimBox", "ArtBox"}) {
        SCOPED_TRACE(box);
        ASFixedRect got;
        const ASBool present = PDPageGetBox(page, ASAtomFromString(box), &got);
        const std::array<double, 4>& want = expected.boxes.at(box);
        // The box is compared even when PDPageGetBox says it is not present, so the call must fill
        // in the fallback in that case too.
        ExpectBox(got, want[0], want[1], want[2], want[3]);
        const bool own = CosDictKnown(dict, ASAtomFromString(box));
        // MediaBox and CropBox can be inherited from a parent node, so being present does not mean
        // that the page has the key. The other three are not inherited, and there the answer must
        // agree with the page's own dictionary.
        if (std::string(box) != "MediaBox" && std::string(box) != "CropBox") {
          EXPECT_EQ(present != 0, own);
        }
      }
      EXPECT_EQ(PDPageGetRotate(page), expected.rotate);
      ASFixed width = 0;
      ASFixed height = 0;
      PDPageGetSize(page, &width, &height);
      // PDPageGetSize ignores rotation, as the clamping test shows with 14400 by 500 on a page at
      // 90. The sizes from pdfinfo are already turned, so they are swapped back here for 90 and
      // 270.
      const bool turned = expected.rotate == 90 || expected.rotate == 270;
      EXPECT_NEAR(Points(width), turned ? expected.height : expected.width, 0.006);
      EXPECT_NEAR(Points(height), turned ? expected.width : expected.height, 0.006);
      Release(page);
    }
  }
}

TEST_F(PageTest, PageWithoutMediaBoxGetsTheDefaultWithoutModifyingTheDocument) {
  PDDoc doc = Open("special.pdf");
  ASSERT_NE(doc, nullptr);
  PDPage page = Acquire(doc, 0);
  ASSERT_NE(page, nullptr);
  ASFixedRect media;
  PDPageGetMediaBox(page, &media);
  ExpectBox(media, 0, 0, 612, 792);
  ASFixed width = 0;
  ASFixed height = 0;
  PDPageGetSize(page, &width, &height);
  EXPECT_EQ(width, 612 * fixedOne);
  EXPECT_EQ(height, 792 * fixedOne);
  ASFixedRect written;
  // The default is really written into the page's dictionary, yet the document must not count as
  // modified, or merely looking at a page would call for a save.
  ASSERT_TRUE(CosDictGetRect(PDPageGetCosObj(page), ASAtomFromString("MediaBox"), &written));
  ExpectBox(written, 0, 0, 612, 792);
  EXPECT_EQ(PDDocGetFlags(doc) & kPDDocModified, 0u);
  // A missing MediaBox is put right without the damaged flag.
  EXPECT_EQ(page->flags, 0u);
  Release(page);
}

TEST_F(PageTest, OversizedPageIsClampedAndFlaggedStrictAcquisitionRaises) {
  PDDoc doc = Open("special.pdf");
  ASSERT_NE(doc, nullptr);
  const ASInt32 refs = PDDocGetRefCount(doc);
  // Strict acquisition raises for a page that the normal one repairs. It must leave nothing
  // behind: the same reference count and no cached page.
  EXPECT_EQ(RaisedBy([&] { PDDocAcquirePageStrict(doc, 1); }), kPDPageErrSizeWarning);
  EXPECT_EQ(PDDocGetRefCount(doc), refs);
  EXPECT_EQ(PDDocFindCachedPage(doc, 1), nullptr);
  ASSERT_EQ(PDDocGetPageCacheSize(doc), 1);
  // The setting that lets caught errors through has to be 0 after the raise, or the normal
  // acquisition below could raise as well.
  EXPECT_EQ(CoreGetRaiseCaughtErrors(), 0);

  PDPage page = Acquire(doc, 1);
  ASSERT_NE(page, nullptr);
  // The same page is now handed out, with the flag telling that its boxes were altered.
  EXPECT_EQ(page->flags & kPDPageDamaged, kPDPageDamaged);
  ASFixedRect media;
  ASFixedRect crop;
  PDPageGetMediaBox(page, &media);
  PDPageGetCropBox(page, &crop);
  // The width is cut to 14400, the height stays at 500, and the CropBox follows the MediaBox.
  ExpectBox(media, 0, 0, 14400, 500);
  ExpectBox(crop, 0, 0, 14400, 500);
  ASFixed width = 0;
  ASFixed height = 0;
  PDPageGetSize(page, &width, &height);
  EXPECT_EQ(width, 14400 * fixedOne);
  EXPECT_EQ(height, 500 * fixedOne);
  // The page is turned, yet the size above is 14400 by 500 and not swapped.
  EXPECT_EQ(PDPageGetRotate(page), 90);

  // Two points wide: widened to three, and the MediaBox follows.
  PDPage narrow = Acquire(doc, 2);
  ASSERT_NE(narrow, nullptr);
  EXPECT_EQ(narrow->flags & kPDPageDamaged, kPDPageDamaged);
  PDPageGetCropBox(narrow, &crop);
  PDPageGetMediaBox(narrow, &media);
  ExpectBox(crop, 0, 0, 3, 792);
  ExpectBox(media, 0, 0, 3, 792);
  Release(narrow);
  Release(page);
}

TEST_F(PageTest, RotationSetterNotifiesRefusesAndStoresOnlyWhatDiffersFromTheParent) {
  PDDoc doc = Open("nested.pdf");
  ASSERT_NE(doc, nullptr);
  PDPage page = Acquire(doc, 0);
  ASSERT_NE(page, nullptr);
  // 45 is not a quarter turn. The 24 is sent even so and carries the error as its last value, so
  // listeners get an end for each 23.
  EXPECT_EQ(RaisedBy([&] { PDPageSetRotate(page, 45); }), kASErrBadParm);
  EXPECT_EQ(notices, (std::vector<Notice>{{23, kPDChangeRotate, 0, 0, 0},
                                          {24, kPDChangeRotate, 0, 0, kASErrBadParm}}));
  CosObj dict = PDPageGetCosObj(page);
  const ASAtom rotate = ASAtomFromString("Rotate");
  // The root says 90 already.
  ASSERT_EQ(RaisedBy([&] { PDPageSetRotate(page, 90); }), 0u);
  // A value equal to the inherited one is not stored; the page goes on taking it from the root.
  EXPECT_FALSE(CosDictKnown(dict, rotate));
  EXPECT_EQ(PDPageGetRotate(page), 90);
  ASSERT_EQ(RaisedBy([&] { PDPageSetRotate(page, 180); }), 0u);
  EXPECT_EQ(CosIntegerValue(CosDictGet(dict, rotate)), 180);
  EXPECT_EQ(PDPageGetRotate(page), 180);
  ASFixed width = 0;
  ASFixed height = 0;
  PDPageGetSize(page, &width, &height);
  EXPECT_EQ(width, 300 * fixedOne);

  // An extra view rotation adds on reading and is taken off on writing.
  doc->extraRotation = 90;
  // The page stores 180, and the extra 90 makes it read 270.
  EXPECT_EQ(PDPageGetRotate(page), 270);
  ASSERT_EQ(RaisedBy([&] { PDPageSetRotate(page, 180); }), 0u);
  EXPECT_FALSE(CosDictKnown(dict, rotate));  // 180 - 90 is the inherited 90
  doc->extraRotation = 45;
  // The page now inherits 90, and 90 + 45 = 135 is not a quarter turn, so even reading raises.
  EXPECT_EQ(RaisedBy([&] { PDPageGetRotate(page); }), kASErrBadParm);
  // Set back because the field was changed directly on the document.
  doc->extraRotation = 0;
  Release(page);

  PDDoc boxes = Open("boxes.pdf");
  ASSERT_NE(boxes, nullptr);
  PDPage turned = Acquire(boxes, 6);  // Rotate 270
  ASSERT_NE(turned, nullptr);
  boxes->extraRotation = 90;
  // The sum wraps at a full turn: 270 + 90 = 360 reads as 0.
  EXPECT_EQ(PDPageGetRotate(turned), 0);
  boxes->extraRotation = 0;
  Release(turned);
}

TEST_F(PageTest, MediaBoxSetterBroadcastsRedrawForBothUsesAndNothingWhenEqual) {
  PDDoc doc = Open("special.pdf");
  ASSERT_NE(doc, nullptr);
  PDPage page = Acquire(doc, 3);  // MediaBox [0 0 612 792], no CropBox
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(RaisedBy([&] { PDPageSetMediaBox(page, Rect(0, 0, 300, 300)); }), 0u);
  // The before and after pair comes first and the 93 last, when the new box is already in place.
  EXPECT_EQ(notices, (std::vector<Notice>{{23, kPDChangeMediaBox, 3, 3, 0},
                                          {24, kPDChangeMediaBox, 3, 3, 0},
                                          {93, 3, 3, 3, 0}}));
  ASFixedRect crop;
  PDPageGetCropBox(page, &crop);
  // Without a CropBox of its own the page uses the new MediaBox for both.
  ExpectBox(crop, 0, 0, 300, 300);
  notices.clear();
  ASSERT_EQ(RaisedBy([&] { PDPageSetMediaBox(page, Rect(0, 0, 300, 300)); }), 0u);
  // Setting the box it already has is found out before the first notice.
  EXPECT_TRUE(notices.empty());
  Release(page);
}

TEST_F(PageTest, BoxSetterChecksPermissionAndKeyAndCropBoxSetterKeepsThreePoints) {
  PDDoc doc = Open("special.pdf");
  ASSERT_NE(doc, nullptr);
  PDPage page = Acquire(doc, 5);
  ASSERT_NE(page, nullptr);
  ASFixedRect box = Rect(10, 10, 100, 100);
  // Rotate is a page key but not a box, so the setter refuses it instead of writing a rectangle
  // there.
  EXPECT_EQ(RaisedBy([&] { PDPageSetBox(page, ASAtomFromString("Rotate"), &box); }),
            kASErrBadParm);
  // Document modification (object 1, operation 4) refused: nothing is written.
  PermCacheSet(doc, 1, 4, false);
  EXPECT_EQ(RaisedBy([&] { PDPageSetBox(page, ASAtomFromString("TrimBox"), &box); }),
            kPDErrOpNotPermitted);
  // The same bad key now gives the permission error, which shows that permission is checked before
  // the key.
  EXPECT_EQ(RaisedBy([&] { PDPageSetBox(page, ASAtomFromString("Rotate"), &box); }),
            kPDErrOpNotPermitted);
  CosObj dict = PDPageGetCosObj(page);
  EXPECT_FALSE(CosDictKnown(dict, ASAtomFromString("TrimBox")));
  // None of the three refusals sent a notice, unlike the refused rotation, which sends its pair.
  EXPECT_TRUE(notices.empty());
  // Granted again, or the setters below would be refused too.
  PermCacheSet(doc, 1, 4, true);

  ASSERT_EQ(RaisedBy([&] { PDPageSetBox(page, ASAtomFromString("TrimBox"), &box); }), 0u);
  ASFixedRect got;
  EXPECT_TRUE(PDPageGetBox(page, ASAtomFromString("TrimBox"), &got));
  ExpectBox(got, 10, 10, 100, 100);
  EXPECT_EQ(notices.front(), (Notice{23, kPDChangeTrimBox, 5, 5, 0}));

  notices.clear();
  // Two points is under the least width of three, so nothing is written. No error is raised
  // either, and the pair of notices still goes out with 0.
  ASSERT_EQ(RaisedBy([&] { PDPageSetCropBox(page, Rect(0, 0, 2, 100)); }), 0u);
  EXPECT_FALSE(CosDictKnown(dict, ASAtomFromString("CropBox")));
  EXPECT_EQ(notices, (std::vector<Notice>{{23, kPDChangeCropBox, 5, 5, 0},
                                          {24, kPDChangeCropBox, 5, 5, 0}}));
  ASSERT_EQ(RaisedBy([&] { PDPageSetCropBox(page, Rect(50, 60, 250, 400)); }), 0u);
  PDPageGetCropBox(page, &got);
  ExpectBox(got, 50, 60, 250, 400);
  ASFixed width = 0;
  // The height is not wanted, and a null pointer for it is accepted. The width is that of the
  // CropBox, 250 - 50 = 200.
  PDPageGetSize(page, &width, nullptr);
  EXPECT_EQ(width, 200 * fixedOne);
  // Read from the dictionary as well, since the getter above could answer from values held on the
  // page.
  ASSERT_TRUE(CosDictGetRect(dict, ASAtomFromString("CropBox"), &got));
  ExpectBox(got, 50, 60, 250, 400);
  Release(page);
}

TEST_F(PageTest, UserUnitIsClampedAndSetterRemovesTheDefault) {
  PDDoc doc = Open("special.pdf");
  ASSERT_NE(doc, nullptr);
  PDPage half = Acquire(doc, 3);
  PDPage huge = Acquire(doc, 4);
  ASSERT_NE(half, nullptr);
  ASSERT_NE(huge, nullptr);
  // These two pages show both ends of the clamping: 1 below and 75000 above.
  EXPECT_EQ(PDPageGetUserUnit(half), 1.0f);
  EXPECT_EQ(PDPageGetUserUnit(huge), 75000.0f);
  ASSERT_EQ(RaisedBy([&] { PDPageSetUserUnit(huge, 2.5f); }), 0u);
  EXPECT_EQ(PDPageGetUserUnit(huge), 2.5f);
  ASRealRect scaled;
  PDPageGetScaledCropBox(huge, &scaled);
  // The crop box is multiplied by the user unit: 612 by 792 at 2.5 gives 1530 by 1980.
  EXPECT_FLOAT_EQ(scaled.x1, 612 * 2.5f);
  EXPECT_FLOAT_EQ(scaled.y1, 792 * 2.5f);
  // 1 is the default, so the key is removed instead of being stored.
  ASSERT_EQ(RaisedBy([&] { PDPageSetUserUnit(huge, 1.0f); }), 0u);
  EXPECT_FALSE(CosDictKnown(PDPageGetCosObj(huge), ASAtomFromString("UserUnit")));
  EXPECT_EQ(RaisedBy([&] { PDPageSetUserUnit(huge, 0.0f); }), kASErrBadParm);
  EXPECT_EQ(RaisedBy([&] { PDPageSetUserUnit(huge, -1.0f); }), kASErrBadParm);
  EXPECT_EQ(RaisedBy([&] { PDPageSetUserUnit(huge, INFINITY); }), kASErrBadParm);
  // NaN needs its own attention, because it fails every ordered comparison and a plain test for
  // values up to 0 would let it pass.
  EXPECT_EQ(RaisedBy([&] { PDPageSetUserUnit(huge, NAN); }), kASErrBadParm);
  Release(huge);
  Release(half);
}

TEST_F(PageTest, TabOrderSetsReadsRemovesAndRefusesStaleHandles) {
  PDDoc doc = Open("special.pdf");
  ASSERT_NE(doc, nullptr);
  PDPage page = Acquire(doc, 5);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(PDPageGetTabOrder(page), ASAtomFromString("S"));
  ASSERT_EQ(RaisedBy([&] { PDPageSetTabOrder(page, ASAtomFromString("R")); }), 0u);
  EXPECT_EQ(PDPageGetTabOrder(page), ASAtomFromString("R"));
  // An atom of -1 stands for no tab order: setting it removes the entry, and reading then gives it
  // back.
  ASSERT_EQ(RaisedBy([&] { PDPageSetTabOrder(page, static_cast<ASAtom>(-1)); }), 0u);
  EXPECT_EQ(PDPageGetTabOrder(page), static_cast<ASAtom>(-1));
  // Two successful calls, each with a before and an after notice.
  EXPECT_EQ(notices.size(), 4u);
  EXPECT_EQ(notices[0], (Notice{23, kPDChangeTabOrder, 5, 5, 0}));
  // An address one byte into the page cannot be a page. The setter has to refuse it before sending
  // anything, so the number of notices stays at 4.
  auto* odd = reinterpret_cast<PDPage>(reinterpret_cast<char*>(page) + 1);
  EXPECT_EQ(RaisedBy([&] { PDPageSetTabOrder(odd, ASAtomFromString("R")); }), kASErrBadParm);
  EXPECT_EQ(notices.size(), 4u);
  Release(page);
}

TEST_F(PageTest, BoxChoicesPickTheDocumentsBoxForUse) {
  PDDoc doc = Open("boxes.pdf");
  ASSERT_NE(doc, nullptr);
  PDPage page = Acquire(doc, 2);
  ASSERT_NE(page, nullptr);
  // The document's choice alone has no effect; it counts once the general setting is switched on
  // below.
  doc->boxUse[1] = ASAtomFromString("TrimBox");
  ASFixedRect got;
  PDPageGetBoxForUse(page, 1, &got);
  ExpectBox(got, 0, 0, 500, 600);  // setting off: the CropBox
  PDSetDocBoxChoices(true);
  PDPageGetBoxForUse(page, 1, &got);
  ExpectBox(got, 20, 20, 590, 770);
  // Use 0 was given no choice of its own here, so it still gets the CropBox with the setting on.
  PDPageGetBoxForUse(page, 0, &got);
  ExpectBox(got, 0, 0, 500, 600);
  // The setting is not tied to a document, so it would carry over into other tests if left on.
  PDSetDocBoxChoices(false);
  Release(page);
}

}  // namespace
