// The document model table's content-item queries over the items a walk of a Python-made page
// hands out (painting per operator, XObject entries, the Do's record), and over hand-made items
// (boxes, kinds without a box, missing entries).
#include "images/model/pd_content_item.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cos/cos_document.h"
#include "cos/cos_streams.h"
#include "document/pd_doc.h"
#include "imaging/content/ip_compiled.h"
#include "imaging/draw/pd_draw.h"
#include "imaging/enum/pd_content_enum.h"
#include "imaging/tests/machine_env.h"
#include "support/notify/as_notify.h"
#include "test_support.h"

namespace {

// Puts the content-item queries to items handed out by a page walk and to records built by hand.
// During the walk OnPath, OnText and OnXObject query each item and store the answers in a Seen,
// which travels as the data pointer and is compared once the walk is over. The page comes from a
// PDF that a Python script writes once for the suite, and OpenPage opens it. The hand-made items
// take their streams and dictionaries from the scratch document cos_.
constexpr ASErrorCode kGeneral = 0x40000001;
// An item without a box gets this large positive number as left and bottom and the negative one
// below as right and top. The rectangle is thus inside out, with left greater than right.
constexpr ASFixed kNoBoxLow = 0x7FFFFFFE;
constexpr ASFixed kNoBoxHigh = static_cast<ASFixed>(0x80000001);

// Shared by the whole suite, because the static suite functions have no fixture object to keep it
// in. The string is built on first use.
std::string& Folder() {
  static std::string folder;
  return folder;
}

std::vector<ASFixed> Box(PDContentItem item) {
  // Starts from ones, a value no expected box contains, so a query that writes nothing is noticed.
  ASFixedRect r{1, 1, 1, 1};
  PDContentItemGetBBox(item, &r);
  return {r.left, r.top, r.right, r.bottom};
}

// What the walk's callbacks read through the queries.
struct Seen {
  std::vector<ASUns32> paints;
  std::vector<std::vector<ASFixed>> textBoxes;
  std::vector<ASErrorCode> inlineCodes;
  ASAtom subtype = ASAtomNull;
  ASInt32 length = -1;
  bool recordMatches = false;
  ASInt32 xobjects = 0;
};

// Returning 1 lets the walk go on, here and in the other two callbacks.
ASInt16 OnPath(PDContentElement e, void* data) {
  // The answers are sums of bits. B gives 0x06, the 0x02 of S plus the 0x04 of f; b also closes
  // the path and adds 0x01, giving 0x07; W* f gives 0x20 + 0x04 = 0x24.
  static_cast<Seen*>(data)->paints.push_back(PDContentItemGetPathPaint(e));
  return 1;
}
ASInt16 OnText(PDContentElement e, void* data) {
  static_cast<Seen*>(data)->textBoxes.push_back(Box(e));
  return 1;
}
ASInt16 OnXObject(ASAtom, CosObj xobject, const ASFixedRect*, const IPXObjectRecord* record,
                  IPMachine* machine, void* data) {
  Seen& s = *static_cast<Seen*>(data);
  ++s.xobjects;
  // The walk reports the XObject itself and not an item, so a temporary item is wrapped around it
  // for the queries.
  const PDContentObjectRec item{kPDObjectXObject, nullptr, xobject, CosNewNull(), nullptr};
  s.subtype = PDContentItemGetXObjectSubtype(&item);
  s.length = PDContentItemGetXObjectLength(&item);
  // The Do's operand leads to the record the walk reports.
  const ASUns8* target = IEObjRefTarget(machine, machine->clientOperand);
  // Without a target recordMatches stays false, and the test fails instead of passing unnoticed.
  if (target) {
    IPXObjectRecord resolved;
    // The target is a plain byte address, so the record is copied out of it rather than read
    // through a cast, which would rely on its alignment.
    std::memcpy(&resolved, target, sizeof resolved);
    s.recordMatches = CosObjEqual(resolved.object, record->object) &&
                      CosObjEqual(resolved.name, record->name) &&
                      resolved.subtype == record->subtype;
  }
  return 1;
}

class ContentItemTest : public MachineTest {
 protected:
  static void SetUpTestSuite() {
    Folder() =
        lark_testing::MakeFixtureFolder("images/model/tests/make_content_item_fixture.py", "items");
  }
  static void TearDownTestSuite() { lark_testing::RemoveFixtureFolder(Folder()); }
  void SetUp() override {
    MachineTest::SetUp();
    ASSERT_EQ(RaisedBy([] {
                Notify_Init();
                PDPageDrawInstall();
              }),
              0u);
    cos_ = CosDocNew(0);
  }
  void TearDown() override {
    // Releases in the reverse order of OpenPage, because the page belongs to the document. Handles
    // a test never filled are null and are passed over.
    if (page_) EXPECT_EQ(RaisedBy([&] { PDPageRelease(page_); }), 0u);
    if (doc_) EXPECT_EQ(RaisedBy([&] { PDDocClose(doc_); }), 0u);
    if (path_) ASFileSysReleasePathName(nullptr, path_);
    if (cos_) RaisedBy([&] { CosDocClose(cos_); });
    RaisedBy([] { Notify_Terminate(); });
    MachineTest::TearDown();
  }
  void OpenPage() {
    if (Folder().empty()) GTEST_SKIP() << "fixture script failed (python3 needed)";
    const std::string file = Folder() + "items.pdf";
    path_ = ASFileSysCreatePathName(nullptr, A("Cstring"), file.c_str(), nullptr);
    ASSERT_EQ(RaisedBy([&] { doc_ = PDDocOpen(path_, nullptr, nullptr, nullptr, true); }), 0u);
    ASSERT_EQ(RaisedBy([&] { page_ = PDDocAcquirePage(doc_, 0); }), 0u);
  }
  // A stream of the scratch document whose dictionary holds the given entries.
  CosObj Stream(const std::vector<std::pair<const char*, CosObj>>& entries) {
    const CosObj stream = CosNewEmptyStream(cos_);
    const CosObj dict = CosStreamDict(stream);
    // Values are put as given and not checked against the stream, so a Length set here need not
    // match any data.
    for (const auto& [key, value] : entries) CosDictPut(dict, A(key), value);
    return stream;
  }

  CosDoc cos_ = nullptr;
  ASPathName path_ = nullptr;
  PDDoc doc_ = nullptr;
  PDPage page_ = nullptr;
};

TEST_F(ContentItemTest, WalkedItemsAnswerPaintingXObjectEntriesAndTheirRecord) {
  OpenPage();
  PDContentMonitorRec monitor{};
  // The record was zeroed above, so callbacks that are not set are null; size tells the walk how
  // large the record is.
  monitor.size = sizeof monitor;
  monitor.path = OnPath;
  monitor.text = OnText;
  monitor.xobjectByAtom = OnXObject;
  Seen seen;
  ASSERT_EQ(RaisedBy([&] { PDPageEnumContentElements(page_, &monitor, &seen); }), 0u);
  // S, f, F, f*, B, B*, s, b, b*, W n, W* f, n (testing/pdfgen.py CONTENT_ITEM_PAINTS).
  EXPECT_EQ(seen.paints, (std::vector<ASUns32>{0x02, 0x04, 0x04, 0x08, 0x06, 0x0A, 0x03, 0x07, 0x0B,
                                               0x10, 0x24, 0}));
  // The walk's bounds pass has boxed the show at 72 700: left, top, right, bottom.
  ASSERT_EQ(seen.textBoxes.size(), 1u);
  // ASFixed keeps 16 bits for the fraction, so 72 << 16 stands for 72 units. The box must enclose
  // the point 72 700 where the text starts, and be less than 40 units wide.
  const std::vector<ASFixed>& text = seen.textBoxes[0];
  EXPECT_LE(text[0], 72 << 16);
  EXPECT_GT(text[2], 72 << 16);
  EXPECT_LE(text[3], 700 << 16);
  EXPECT_GT(text[1], 700 << 16);
  EXPECT_LT(text[2] - text[0], 40 << 16);
  // The stored length, not the 2500 samples the hexadecimal data decodes to.
  EXPECT_EQ(seen.xobjects, 1);
  // Each sample is stored as two hexadecimal digits, so 2500 samples take 5000 bytes.
  EXPECT_EQ(seen.length, 5000);
  EXPECT_EQ(seen.subtype, A("Image"));
  EXPECT_TRUE(seen.recordMatches);
}

TEST_F(ContentItemTest, BoxesComeFromTheBodyOrAreTheNoBoxRectangle) {
  // The body holds left, bottom, right, top, while Box returns left, top, right, bottom: {1, 2, 3,
  // 4} comes out as 1, 4, 3, 2, each times 65536. Values of 1e30 do not fit into 32 bits and must
  // be held at the largest or smallest number instead of wrapping round.
  const struct {
    float box[4];
    std::vector<ASFixed> expected;
  } cases[] = {
      {{-1e30f, -1e30f, 1e30f, 1e30f},
       {static_cast<ASFixed>(0x80000000), 0x7FFFFFFF, 0x7FFFFFFF,
        static_cast<ASFixed>(0x80000000)}},
      {{1e30f, 1e30f, -1e30f, -1e30f},
       {0x7FFFFFFF, static_cast<ASFixed>(0x80000000), static_cast<ASFixed>(0x80000000),
        0x7FFFFFFF}},
      {{1, 2, 3, 4}, {0x10000, 0x40000, 0x30000, 0x20000}},
  };
  for (const auto& c : cases) {
    IPShowRecord show{};
    std::memcpy(show.box, c.box, sizeof c.box);
    PDContentElementRec text{};
    text.kind = kPDElementText;
    text.data = &show;
    EXPECT_EQ(Box(&text), c.expected) << c.box[0];
  }
  const std::vector<ASFixed> none{kNoBoxLow, kNoBoxHigh, kNoBoxHigh, kNoBoxLow};
  PDContentElementRec inlineImage{};
  inlineImage.kind = kPDElementInlineImage;
  EXPECT_EQ(Box(&inlineImage), none);
  // The objects are null on purpose, since the kind alone has to decide the answer.
  for (ASInt32 kind : {kPDObjectFont, kPDObjectXObject, kPDObjectGlyphProc}) {
    const PDContentObjectRec object{kind, nullptr, CosNewNull(), CosNewNull(), nullptr};
    EXPECT_EQ(Box(&object), none) << kind;
    // Resource items have no path to paint.
    EXPECT_EQ(PDContentItemGetPathPaint(&object), 0u) << kind;
  }
}

TEST_F(ContentItemTest, XObjectEntriesNeedAnXObjectItemAndTheirKindOfValue) {
  const CosObj image = Stream(
      {{"Subtype", CosNewName(cos_, 0, A("Image"))}, {"Length", CosNewFloat(cos_, 0, 12.0f)}});
  const PDContentObjectRec item{kPDObjectXObject, nullptr, image, CosNewNull(), nullptr};
  // Length is stored as the real number 12.0 and must still be returned as the integer 12.
  EXPECT_EQ(PDContentItemGetXObjectLength(&item), 12);
  EXPECT_EQ(PDContentItemGetXObjectSubtype(&item), A("Image"));
  // The general query answers a missing key with a null object. The Subtype and Length queries
  // raise in that case, as the bare stream below shows.
  EXPECT_TRUE(CosObjIsNull(PDContentItemGetXObjectEntry(&item, A("Width"))));

  // A glyph procedure holds a stream too, but is not an XObject.
  const PDContentObjectRec glyph{kPDObjectGlyphProc, nullptr, image, CosNewNull(), nullptr};
  // This is the same stream that answered above, so the refusal can only come from the kind of the
  // item.
  EXPECT_EQ(RaisedBy([&] { PDContentItemGetXObjectSubtype(&glyph); }), kGeneral);
  PDContentElementRec path{};
  // A content element is passed as an item too, but its record has another layout, so the kind
  // must be checked before an object is read from it.
  path.kind = kPDElementPath;
  EXPECT_EQ(RaisedBy([&] { PDContentItemGetXObjectLength(&path); }), kGeneral);

  const CosObj empty = Stream({});
  // Makes sure that Length is missing even if a new empty stream comes with one.
  CosDictRemove(CosStreamDict(empty), A("Length"));
  const PDContentObjectRec bare{kPDObjectXObject, nullptr, empty, CosNewNull(), nullptr};
  EXPECT_EQ(RaisedBy([&] { PDContentItemGetXObjectSubtype(&bare); }), 0x20010012u);
  EXPECT_EQ(RaisedBy([&] { PDContentItemGetXObjectLength(&bare); }), 0x20010010u);
  const PDContentObjectRec notStream{kPDObjectXObject, nullptr, CosNewDict(cos_, 0), CosNewNull(),
                                     nullptr};
  // A plain dictionary raises another code than a stream that lacks the entry.
  EXPECT_EQ(RaisedBy([&] { PDContentItemGetXObjectSubtype(&notStream); }), 0x20010014u);
}

TEST_F(ContentItemTest, ColourSpaceFamiliesCountTheirComponents) {
  // A count of 0 means that the family name gives no number here; ICCBased and DeviceN, for
  // instance, settle theirs in the color space itself. Indexed counts 1 whatever its base, because
  // a color is a single index.
  const struct {
    const char* family;
    ASInt32 count;
  } cases[] = {{"DeviceGray", 1}, {"CalGray", 1}, {"Indexed", 1},    {"Separation", 1},
               {"DeviceRGB", 3},  {"CalRGB", 3},  {"DeviceCMYK", 4}, {"ICCBased", 0},
               {"Lab", 0},        {"DeviceN", 0}, {"Pattern", 0}};
  for (const auto& c : cases)
    EXPECT_EQ(PDColorSpaceFamilyCompCount(A(c.family)), c.count) << c.family;
}

}  // namespace
