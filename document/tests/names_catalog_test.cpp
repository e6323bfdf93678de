// Catalog settings: page mode and full screen, layout, direction, append-only signatures,
// tagging, the permission check, the extra view rotation, and Info reads.
#include <cstring>

#include "document/pd_catalog.h"
#include "document/pd_filespec.h"
#include "document/pd_name_tree.h"
#include "document/pd_perm.h"
#include "document/tests/names_test_env.h"

namespace {

using names_test::NamesTest;
using names_test::OneDocTest;
using names_test::TreeNotice;

class CatalogTest : public OneDocTest {
 protected:
  // Three pages, the middle one turned by 90. GoogleTest runs the constructor before SetUp, so the
  // list is ready when the base class's SetUp runs.
  CatalogTest() { rotations = {0, 90, 0}; }
  void SetUp() override {
    // The base class must run first, because the catalog is taken from its doc.
    OneDocTest::SetUp();
    catalog = Catalog(doc);
  }
  CosObj Prefs() { return CosDictGet(catalog, A("ViewerPreferences")); }
  std::string NameAt(CosObj dict, const char* key) {
    // A missing dictionary, a missing key and a value that is no name all give "", so callers can
    // pass Prefs() without checking that it exists.
    CosObj v = CosObjGetType(dict) == CosDict ? CosDictGet(dict, A(key)) : CosNewNull();
    return CosObjGetType(v) == CosName ? ASAtomGetString(CosNameValue(v)) : "";
  }
  // Puts a new dictionary in place of the old one, so no preference from an earlier case carries
  // over.
  void SetPrefs(std::initializer_list<std::pair<const char*, const char*>> names) {
    CosObj prefs = CosNewDict(cos, 0);
    for (const auto& [key, value] : names) CosDictPut(prefs, A(key), Name(cos, value));
    CosDictPut(catalog, A("ViewerPreferences"), prefs);
  }

  CosObj catalog{};
};

TEST_F(CatalogTest, PageModeAndFullScreen) {
  CosDictPut(catalog, A("PageMode"), Name(cos, "FullScreen"));
  SetPrefs({{"NonFullScreenPageMode", "UseOutlines"}});
  // While PageMode is FullScreen the mode reported is the one to return to, here UseOutlines,
  // numbered 3.
  EXPECT_EQ(PDDocGetPageMode(doc), 3);
  EXPECT_TRUE(PDDocIsFullScreen(doc));

  CosDictPut(catalog, A("PageMode"), Name(cos, "UseThumbs"));
  CosDictRemove(catalog, A("ViewerPreferences"));
  // Entering full screen has to keep the current mode: UseThumbs moves to NonFullScreenPageMode,
  // in a ViewerPreferences dictionary made anew since the old one was just removed.
  ASSERT_EQ(RaisedBy([&] { PDDocSetPageMode(doc, kPDFullScreen); }), 0u);
  EXPECT_EQ(NameAt(catalog, "PageMode"), "FullScreen");
  EXPECT_EQ(NameAt(Prefs(), "NonFullScreenPageMode"), "UseThumbs");
  EXPECT_EQ(PDDocGetPageMode(doc), kPDUseThumbs);

  // Leaving reverses the move: UseThumbs returns to PageMode and the saved entry goes away.
  ASSERT_EQ(RaisedBy([&] { PDDocSetFullScreen(doc, 0); }), 0u);
  EXPECT_EQ(NameAt(catalog, "PageMode"), "UseThumbs");
  EXPECT_FALSE(CosDictKnown(Prefs(), A("NonFullScreenPageMode")));
  EXPECT_FALSE(PDDocIsFullScreen(doc));

  for (const char* unlisted : {"ThreadView", "Nonsense"}) {
    CosDictPut(catalog, A("PageMode"), Name(cos, unlisted));
    EXPECT_EQ(PDDocGetPageMode(doc), 0) << unlisted;
  }
  ASSERT_EQ(RaisedBy([&] { PDDocSetPageMode(doc, kPDUseAttachments); }), 0u);
  EXPECT_EQ(NameAt(catalog, "PageMode"), "UseAttachments");
  // Mode 0 is stored as no entry at all, which is also how it reads back.
  ASSERT_EQ(RaisedBy([&] { PDDocSetPageMode(doc, 0); }), 0u);
  EXPECT_FALSE(CosDictKnown(catalog, A("PageMode")));
}

TEST_F(CatalogTest, ChangesWithoutDocumentModifyAreRefused) {
  // Puts a refusal in the permission cache, so the calls below meet it without a protected
  // document.
  PermCacheSet(doc, 1, 4, false);
  const CosObj action = CosNewDict(cos, 0);
  for (auto call : std::initializer_list<std::function<void()>>{
           [&] { PDDocSetPageMode(doc, kPDUseThumbs); }, [&] { PDDocSetFullScreen(doc, 1); },
           [&] { PDDocSetPageLayout(doc, 2); }, [&] { PDDocSetOpenAction(doc, action); },
           [&] { PDDocRemoveOpenAction(doc); }})
    EXPECT_EQ(RaisedBy(call), 0x40030028u);
  // The refusal must come before any write: the first two calls would otherwise have left a
  // PageMode.
  EXPECT_FALSE(CosDictKnown(catalog, A("PageMode")));
  // Same cache entry with the answer turned round, so the permission is all that differs from the
  // refused calls.
  PermCacheSet(doc, 1, 4, true);
  ASSERT_EQ(RaisedBy([&] { PDDocSetPageLayout(doc, 5); }), 0u);
  EXPECT_EQ(NameAt(catalog, "PageLayout"), "TwoPageLeft");
  EXPECT_EQ(PDDocGetPageLayout(doc), 5);
  ASSERT_EQ(RaisedBy([&] { PDDocSetOpenAction(doc, action); }), 0u);
  EXPECT_TRUE(PDDocGetOpenAction(doc) == action);
  // Setting a null object removes the entry.
  ASSERT_EQ(RaisedBy([&] { PDDocSetOpenAction(doc, CosNewNull()); }), 0u);
  EXPECT_FALSE(CosDictKnown(catalog, A("OpenAction")));
}

// The rules in order: a setting of 1 or 2 overrides the document, then Direction outranks
// PageDirection, and with none of them the answer is left to right. For example, L2R with setting
// 2 reads right to left.
TEST_F(CatalogTest, ReadingDirection) {
  struct Case {
    std::initializer_list<std::pair<const char*, const char*>> prefs;
    ASUns16 setting;
    bool leftToRight;
  } cases[] = {
      {{}, 0, true},
      {{{"PageDirection", "R2L"}}, 0, false},
      {{{"Direction", "L2R"}, {"PageDirection", "R2L"}}, 0, true},
      {{{"Direction", "R2L"}}, 0, false},
      {{{"Direction", "L2R"}}, 2, false},
      {{{"Direction", "R2L"}}, 1, true},
  };
  for (const Case& c : cases) {
    SetPrefs(c.prefs);
    CoreSetDirectionPref(c.setting);
    EXPECT_EQ(PDDocIsLeftToRight(doc) != 0, c.leftToRight) << "setting " << c.setting;
  }
  // The setting takes no document, so it would carry over into later tests if left at 1.
  CoreSetDirectionPref(0);
}

TEST_F(CatalogTest, AppendOnlySignaturesAndTagging) {
  CosObj form = CosNewDict(cos, 0);
  CosDictPut(catalog, A("AcroForm"), form);
  // Fetched again so that the flags are written to the dictionary the catalog holds.
  form = CosDictGet(catalog, A("AcroForm"));
  // Both low bits are needed: 3 is 1 + 2 and 7 is 1 + 2 + 4, while 1 or 2 alone is not enough.
  // Higher bits do not matter.
  for (const auto& [flags, appendOnly] : {std::pair{3, true}, {1, false}, {2, false}, {7, true}}) {
    CosDictPut(form, A("SigFlags"), CosNewInteger(cos, 0, flags));
    EXPECT_EQ(PDDocReadAppendOnly(doc) != 0, appendOnly) << flags;
  }
  // A value that is no integer counts as no flags and raises nothing.
  CosDictPut(form, A("SigFlags"), Name(cos, "Three"));
  EXPECT_FALSE(PDDocReadAppendOnly(doc));
  EXPECT_EQ(RaisedBy([] { PDDocGetAppendOnly(nullptr); }), 0x40000003u);

  EXPECT_FALSE(PDDocIsMarked(doc));
  CosObj mark = CosNewDict(cos, 0);
  CosDictPut(mark, A("Marked"), CosNewBoolean(cos, 0, 1));
  CosDictPut(catalog, A("MarkInfo"), mark);
  EXPECT_FALSE(PDDocIsMarked(doc)) << "no structure tree";
  // Marked alone was not enough above; the structure tree root completes the condition.
  CosDictPut(catalog, A("StructTreeRoot"), CosNewDict(cos, 1));
  EXPECT_TRUE(PDDocIsMarked(doc));
}

TEST_F(CatalogTest, ViewRotationNotifiesOverEveryPage) {
  // Not a multiple of 90, so it is refused, and the empty list after it shows that no notice went
  // out first.
  EXPECT_EQ(RaisedBy([&] { PDDocSetViewRotation(doc, 45); }), 0x40000003u);
  EXPECT_TRUE(notices.empty());
  ASSERT_EQ(RaisedBy([&] { PDDocSetViewRotation(doc, 90); }), 0u);
  EXPECT_EQ(PDDocGetViewRotation(doc), 90);
  // One pair of notices covers the whole page range 0 to 2, with 23 sent before 24.
  EXPECT_EQ(notices, (std::vector<TreeNotice>{{23, "4:0-2"}, {24, "4:0-2:0"}}));
  notices.clear();
  ASSERT_EQ(RaisedBy([&] { PDDocSetViewRotation(doc, 90); }), 0u);
  EXPECT_TRUE(notices.empty()) << "an unchanged rotation does nothing";
}

TEST_F(CatalogTest, InfoReadsRepairTwoDigitYears) {
  CosObj info = CosNewDict(cos, 1);
  // The year is "19" followed by 100, the count of years since 1900, so 2000 is meant. The string
  // has 17 characters; the repaired one, with a four-digit year, has 16.
  const std::string broken = "D:19100" "0102030405";
  CosDictPut(info, A("CreationDate"), Str(cos, broken));
  CosDictPut(info, A("ModDate"), Str(cos, broken));
  CosDictPut(info, A("Title"), Str(cos, "A title"));
  CosDocSetInfoDict(cos, info);

  char buffer[64];
  EXPECT_EQ(PDDocGetInfo(doc, "CreationDate", buffer, sizeof buffer), 16);
  EXPECT_STREQ(buffer, "D:20000102030405");
  EXPECT_EQ(PDDocGetInfo(doc, "CreationDate", nullptr, 0), 17) << "no repair without a buffer";
  // Only CreationDate is repaired; the same broken text under ModDate comes back as it is.
  EXPECT_EQ(PDDocGetInfo(doc, "ModDate", buffer, sizeof buffer), 17);
  EXPECT_EQ(std::string(buffer), broken);
  char small[4];
  // Three characters and the terminator fit in four bytes, while the result still tells the full
  // length of 7.
  EXPECT_EQ(PDDocGetInfo(doc, "Title", small, sizeof small), 7);
  EXPECT_STREQ(small, "A t");
  EXPECT_EQ(PDDocGetInfo(doc, "Author", buffer, sizeof buffer), 0);
}

// Needs no document: it compares the procedure at a table index with that of the function expected
// there. Indexes 75 and 5 have no entry in these tables and must give null.
TEST(CatalogEntries, TablesReachTheOperations) {
  EXPECT_EQ(PDCatalogPDModelEntry(76), ASFuncTableProcOf(&PDDocGetPageMode));
  EXPECT_EQ(PDCatalogPDModelEntry(104), ASFuncTableProcOf(&PDDocGetInfo));
  EXPECT_EQ(PDCatalogPDModelEntry(259), ASFuncTableProcOf(&PDFileSpecGetDIPath));
  EXPECT_EQ(PDCatalogPDModelEntry(322), ASFuncTableProcOf(&PDNameTreePut));
  EXPECT_EQ(PDCatalogPDModelEntry(75), nullptr);
  EXPECT_EQ(PDCatalogCoreToolEntry(20), ASFuncTableProcOf(&PDDocSetViewRotation));
  EXPECT_EQ(PDCatalogCoreToolEntry(140), ASFuncTableProcOf(&PDObjFromCosObj));
  EXPECT_EQ(PDCatalogCoreToolEntry(5), nullptr);
}

}  // namespace
