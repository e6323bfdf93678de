// The artwork group: reuse of a group whose usage matches, a new group for other settings, its
// usage entries, initial state and AS entries, the AS array mended when missing or of the wrong
// kind, and nothing half-made left behind.
#include "document/pd_doc_save.h"
#include "optional-content/pd_artwork_group.h"
#include "optional-content/pd_artwork_mark.h"
#include "optional-content/pd_oc_groups.h"
#include "optional-content/tests/oc_env.h"
#include "support/notify/as_notify.h"
#include "support/text/as_text.h"

namespace oc_test {
namespace {

using Seen = std::vector<std::pair<int, void*>>;
// Both callbacks append to the Seen list given at registration. The kind is added to a base, so
// kind 7 is recorded as 1097 before a change and as 1107 after it.
void ConfigWill(PDDoc, ASInt32 kind, void* object, void* d) {
  static_cast<Seen*>(d)->push_back({1090 + kind, object});
}
void ConfigDid(PDDoc, ASInt32 kind, void* object, ASErrorCode error, void* d) {
  // A change that ended in an error is recorded as a negative number, so it can never equal the
  // expected positive one.
  static_cast<Seen*>(d)->push_back({error ? -(1100 + kind) : 1100 + kind, object});
}

// The name text is made after the base set-up and freed before the base tear-down, so it lives
// only while the environment of OCTest is up.
class ArtworkGroupTest : public OCTest {
 protected:
  void SetUp() override {
    OCTest::SetUp();
    watermark_ = ASTextFromPDFTextStr("Watermark");
  }
  void TearDown() override {
    ASTextDestroy(watermark_);
    OCTest::TearDown();
  }
  // The group for on screen / print settings as the stamping passes them (print for export too).
  PDOCG Stamp(ASUns16 view, ASUns16 print, ASUns16* created = nullptr) {
    PDOCG ocg = nullptr;
    // Any raised error is turned into a failed expectation, and the caller then gets null.
    EXPECT_EQ(RaisedBy([&] {
                ocg = PDDocFindOrCreateWatermarkOCG(doc_, watermark_, "FG", &view, &print, &print,
                                                    A("FG"), created);
              }),
              0u);
    return ocg;
  }
  CosObj Config() const { return PDOCConfigGetCosObj(PDDocGetOCConfig(doc_)); }
  CosObj AS() const { return CosDictGet(Config(), A("AS")); }
  static std::string NameOf(CosObj dict, const char* key) {
    const CosObj v = CosDictGet(dict, A(key));
    // A missing or wrongly typed value reads as an empty string, so a comparison fails cleanly
    // instead of reading a name that is not there.
    return CosObjGetType(v) == CosName ? ASAtomGetString(CosNameValue(v)) : "";
  }
  bool InitiallyOn(PDOCG ocg) const {
    ASBool state = 0;
    EXPECT_TRUE(PDOCGGetInitState(ocg, PDDocGetOCConfig(doc_), &state));
    return state != 0;
  }

  ASText watermark_ = nullptr;
};

TEST_F(ArtworkGroupTest, EqualSettingsReuseTheGroupAndAddNoASEntry) {
  ASSERT_NE(OCDoc(""), nullptr);
  // 9 is neither answer the call can give, so the 1 expected below proves that the call wrote it.
  ASUns16 created = 9;
  PDOCG first = Stamp(1, 1, &created);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(created, 1);
  // Usage: ViewState, PrintState, ExportState and PageElement /Subtype /FG.
  const struct {
    const char* category;
    const char* key;
    const char* value;
  } usage[] = {{"View", "ViewState", "ON"},
               {"Print", "PrintState", "ON"},
               {"Export", "ExportState", "ON"},
               {"PageElement", "Subtype", "FG"}};
  for (const auto& u : usage)
    EXPECT_EQ(NameOf(PDOCGGetUsageEntry(first, A(u.category)), u.key), u.value) << u.category;
  // One AS entry per event, each listing the group under its own category.
  ASSERT_EQ(CosObjGetType(AS()), CosArray);
  // Asserted, not just expected, because the loop below indexes three entries.
  ASSERT_EQ(CosArrayLength(AS()), 3);
  const char* events[] = {"View", "Print", "Export"};
  // The order matters too: entry 0 is for View, 1 for Print and 2 for Export, and the category in
  // each has the same name as its event.
  for (ASInt32 i = 0; i < 3; ++i) {
    const CosObj entry = CosArrayGet(AS(), i);
    EXPECT_EQ(NameOf(entry, "Event"), events[i]);
    const CosObj category = CosDictGet(entry, A("Category"));
    ASSERT_EQ(CosArrayLength(category), 1);
    EXPECT_EQ(CosNameValue(CosArrayGet(category, 0)), A(events[i]));
    const CosObj ocgs = CosDictGet(entry, A("OCGs"));
    ASSERT_EQ(CosArrayLength(ocgs), 1);
    EXPECT_TRUE(CosObjEqual(CosArrayGet(ocgs, 0), PDOCGetCosObj(first)));
  }
  EXPECT_TRUE(InitiallyOn(first));

  // Equal settings give back the same pointer, report 0 for created and leave the three AS entries
  // as they were.
  EXPECT_EQ(Stamp(1, 1, &created), first);
  EXPECT_EQ(created, 0);
  EXPECT_EQ(CosArrayLength(AS()), 3);

  // Print off after 1/1: a second group, OFF at first although it shows on screen.
  PDOCG second = Stamp(1, 0, &created);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(created, 1);
  EXPECT_FALSE(InitiallyOn(second));
  EXPECT_EQ(NameOf(PDOCGGetUsageEntry(second, A("Print")), "PrintState"), "OFF");
  // The second group brings three entries of its own, one per event, so 3 + 3 = 6.
  EXPECT_EQ(CosArrayLength(AS()), 6);
  ASSERT_EQ(RaisedBy([&] {
              PDDocSave(doc_, kPDSaveFull, Path("stamped.pdf"), nullptr, nullptr, nullptr);
            }),
            0u);
  // The saved file is read by qpdf, which checks the result independently of the library that
  // wrote it.
  std::string report;
  EXPECT_TRUE(QpdfCheck(File("stamped.pdf"), &report)) << report;
}

TEST_F(ArtworkGroupTest, AGroupWithoutPageElementIsNotReused) {
  ASSERT_NE(OCDoc("/OCProperties << /OCGs [4 0 R] /D << >> >>",
                  {"<< /Type /OCG /Name (Watermark) /Usage << /View << /ViewState /ON >> "
                   "/Print << /PrintState /ON >> /Export << /ExportState /ON >> >> >>"}),
            nullptr);
  // Object 4 has all three states ON but no PageElement. Asked without a subtype it matches; asked
  // for FG it does not, so Stamp has to make another group.
  const ASUns16 on = 1;
  EXPECT_EQ(PDDocFindWatermarkOCG(doc_, watermark_, nullptr, &on, &on, &on), OCG(kA));
  EXPECT_EQ(PDDocFindWatermarkOCG(doc_, watermark_, "FG", &on, &on, &on), nullptr);
  PDOCG made = Stamp(1, 1);
  ASSERT_NE(made, nullptr);
  EXPECT_NE(made, OCG(kA));
  // An empty name matches any name; another name does not.
  ASText empty = ASTextFromPDFTextStr("");
  ASText other = ASTextFromPDFTextStr("Background");
  EXPECT_TRUE(PDOCGMatchesWatermarkSpec(made, empty, "FG", &on, nullptr, nullptr));
  EXPECT_FALSE(PDOCGMatchesWatermarkSpec(made, other, "FG", &on, nullptr, nullptr));
  // With no group at all the answer is false, even though no condition was given that could fail.
  EXPECT_FALSE(PDOCGMatchesWatermarkSpec(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  ASTextDestroy(empty);
  ASTextDestroy(other);
}

TEST_F(ArtworkGroupTest, ASArraysAreMadeWhenMissingOrNotArraysAndEntriesNotRepeated) {
  const std::vector<std::string> groups = {
      "<< /Type /OCG /Name (A) >>", "<< /Type /OCG /Name (B) >>", "<< /Type /OCG /Name (C) >>"};
  // The text length goes into the file name, so the two rounds use as0.pdf and as5.pdf. The second
  // has a number where the array belongs.
  for (const std::string d : {"", "/AS 5"}) {
    ASSERT_NE(OCDoc("/OCProperties << /OCGs [4 0 R 5 0 R 6 0 R] /D << " + d + " >> >>", groups,
                    "as" + std::to_string(d.size()) + ".pdf"),
              nullptr);
    Seen seen;
    ASSERT_EQ(RaisedBy([&] {
                // Registered after the document is open, so the list holds only what the calls
                // below cause.
                Notify_RegisterProc(109, this, NotifyProcOf(ConfigWill), &seen);
                Notify_RegisterProc(110, this, NotifyProcOf(ConfigDid), &seen);
              }),
              0u);
    // Group lists end with a null pointer, which is why the array has three places for two groups.
    PDOCG ab[] = {OCG(kA), OCG(kB), nullptr};
    EXPECT_TRUE(PDOCConfigAddASEntry(ab, A("Print"), A("Print")));
    ASSERT_EQ(CosObjGetType(AS()), CosArray) << d;
    ASSERT_EQ(CosArrayLength(AS()), 1) << d;
    EXPECT_EQ(CosArrayLength(CosDictGet(CosArrayGet(AS(), 0), A("OCGs"))), 2);
    void* config = PDDocGetOCConfig(doc_);
    // One change gives exactly one pair of notifications, also when the AS array itself had to be
    // made first.
    EXPECT_EQ(seen, (Seen{{1097, config}, {1107, config}})) << d;
    // B is listed already: a new entry holds C alone; a listed pair changes nothing.
    PDOCG bc[] = {OCG(kB), OCG(kC), nullptr};
    EXPECT_TRUE(PDOCConfigAddASEntry(bc, A("Print"), A("Print")));
    ASSERT_EQ(CosArrayLength(AS()), 2);
    const CosObj added = CosDictGet(CosArrayGet(AS(), 1), A("OCGs"));
    ASSERT_EQ(CosArrayLength(added), 1);
    EXPECT_TRUE(CosObjEqual(CosArrayGet(added, 0), Obj(kC)));
    // A and B are both listed for Print by now, so nothing is added and the result is false.
    EXPECT_FALSE(PDOCConfigAddASEntry(ab, A("Print"), A("Print")));
    // Another event lists them anew.
    EXPECT_TRUE(PDOCConfigAddASEntry(ab, A("View"), A("View")));
    EXPECT_EQ(CosArrayLength(AS()), 3);
    // A list that starts with its end marker is empty and adds no entry.
    PDOCG none[] = {nullptr};
    EXPECT_FALSE(PDOCConfigAddASEntry(none, A("View"), A("View")));
    // The registrations point at seen, which goes away at the end of this round, so they must be
    // removed here.
    RaisedBy([&] {
      Notify_UnregisterProc(109, this, NotifyProcOf(ConfigWill), &seen);
      Notify_UnregisterProc(110, this, NotifyProcOf(ConfigDid), &seen);
    });
  }
}

TEST_F(ArtworkGroupTest, ANullNameFindsAndMakesNothing) {
  ASSERT_NE(OCDoc(""), nullptr);
  const ASUns16 on = 1;
  ASUns16 created = 7;
  EXPECT_EQ(PDDocFindOrCreateWatermarkOCG(doc_, nullptr, "FG", &on, &on, &on, A("FG"), &created),
            nullptr);
  // The document began without groups and must still have none, so the refused call left nothing
  // behind.
  EXPECT_EQ(PDDocGetNumOCGs(doc_), 0);
}

TEST_F(ArtworkGroupTest, TheMarkKeepsOtherPieceInfoAndTheModifiedFlag) {
  ASSERT_NE(OCDoc("", {"<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] "
                       "/PieceInfo << /Other 1 /MRVA_CompoundType << /Kept true >> >> /Length 0 >>"
                       "\nstream\n\nendstream",
                       "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Length 0 >>"
                       "\nstream\n\nendstream"}),
            nullptr);
  // Form 4 starts with a PieceInfo that holds other data and form 5 with none, so both the
  // extending and the creating path are taken.
  for (int number : {4, 5}) {
    // Writing the mark must neither set nor clear the modified flag, so both starting values are
    // tried. The second round also writes over a mark that is already there.
    for (ASBool dirty : {0, 1}) {
      CosDocSetDirty(Cos(), dirty);
      ASSERT_EQ(RaisedBy([&] { PDFormWriteArtworkMark(Obj(number), "Background"); }), 0u);
      EXPECT_EQ(CosDocIsDirty(Cos()) != 0, dirty != 0) << number;
    }
    const CosObj pieceInfo = CosDictGet(Obj(number), A("PieceInfo"));
    const CosObj entry = CosDictGet(pieceInfo, A("MRVA_CompoundType"));
    EXPECT_EQ(NameOf(entry, "Private"), "Background") << number;
    // The date is needed in two places: in the mark's own entry and on the form.
    for (CosObj dated : {entry, Obj(number)}) {
      const CosObj date = CosDictGet(dated, A("LastModified"));
      ASSERT_EQ(CosObjGetType(date), CosString) << number;
      ASInt32 length = 0;
      const char* text = CosStringValue(date, &length);
      EXPECT_EQ(std::string(text, 2), "D:") << number;
      // "D:" and the 14 digits from year to second make 16 characters; a time zone may follow.
      EXPECT_GE(length, 16) << number;
    }
    // Only form 4 had these keys to begin with. They must survive there and must not turn up in
    // form 5.
    EXPECT_EQ(CosDictKnown(pieceInfo, A("Other")), number == 4);
    EXPECT_EQ(CosDictKnown(entry, A("Kept")), number == 4);
  }
}

}  // namespace
}  // namespace oc_test
