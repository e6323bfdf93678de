// OPI dictionaries read into records: the rules of each version, lists in reverse order, the
// zero-size warning, failures that leave nothing behind, and deep copies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "images/model/opi_dict.h"
#include "images/model/tests/model_env.h"
#include "support/core/as_warnings.h"
#include "support/core/tests/thread_env.h"

namespace {

// Heap-free suites let the sanitizer see every block the reader frees or leaks.
class OPIDictTest : public ::testing::Test {
 protected:
  // The result belongs to the document of cos_, so it may be used only until TearDown.
  CosObj Dict(const std::string& text) { return cos_->Dict(text); }
  // The code OPIDictRead raises for the dictionary of text (0: it read).
  ASErrorCode ReadCode(const std::string& text) {
    // Parsing happens inside the lambda too, so a code raised by the parser is returned like one
    // from the reader. A record that was read is freed at once, together with all it holds.
    return RaisedBy([&] { OPIDictFree(OPIDictRead(Dict(text)), true); });
  }
  // Declared before cos_ because the object layer needs a running support layer: members are built
  // in this order and destroyed in reverse.
  ThreadEnv env_{true, 0, false};
  std::optional<CosScope> cos_{std::in_place};
  // Ends the object layer while env_ is still running. The emptied optional then has nothing left
  // to do when the fixture is destroyed.
  void TearDown() override { cos_.reset(); }
};

const std::string k13 = "/F (hi.tif) /Position [0 0 0 1 1 1 1 0] ";

// The size is a parameter of its own so that a case can replace the Size entry instead of giving
// the key twice.
std::string V13(const std::string& extra, const std::string& size = "/Size [10 20]") {
  return "/1.3 << " + k13 + size + " " + extra + " >>";
}
// Holds no Size unless the case adds one, which the warning test relies on for its dictionary
// without a size.
std::string V20(const std::string& extra) { return "/2.0 << /F (hi.tif) " + extra + " >>"; }

TEST_F(OPIDictTest, VersionRulesRaiseTheirCodes) {
  struct Case {
    // The whole dictionary text rather than only the extra entries, since some rows leave out F,
    // cut Position short or have no version key.
    std::string text;
    ASErrorCode code;
  };
  // GrayMap reads with 2 or 16 values but not with 8, and a value may reach 65535 but not 65536.
  // In version 2.0 a CropRect of [0 0 100 100] goes with Size [100 200] but not with [50 200], as
  // the width of 50 is less than the crop's right edge of 100. A crop whose left edge of 10 lies
  // beyond its right edge of 5 raises as well. An ink level of 0.5 reads and 1.5 raises.
  const std::vector<Case> cases = {
      {V13("/GrayMap [0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15]"), 0},
      {V13("/GrayMap [0 1 2 3 4 5 6 7]"), 0x20070014},
      {V13("/GrayMap [0 65536]"), 0x20070014},
      {V13("/GrayMap [0 65535]"), 0},
      {V13("/Color [0 0 0 1]"), 0x20070013},
      {V13("/Color [0 0 0 1 (Black)]"), 0},
      {V13("/ColorType /Foo"), 0x20070014},
      {V13("/ColorType /Separation"), 0},
      {V13("/CropFixed [0 0 1]"), 0x20010018},
      {V13("/CropRect [0 -1 4 4]"), 0x20070014},
      {V13("", "/Size [1 2 3]"), 0x20070013},
      {V13("", "/Size [1 -2]"), 0x20070014},
      {V13("/Tags []"), 0x20070013},
      {V13("/Tags [270 (a) 271]"), 0x20070013},
      {V13("/Resolution [72]"), 0x20010018},
      {V13("/ImageType [8]"), 0x20070013},
      {V13("/ImageType [8 0]"), 0x2001000C},
      {"/1.3 << /F (hi.tif) /Size [1 1] /Position [0 0 0 1] >>", 0x20010018},
      {"/1.3 << /Position [0 0 0 1 1 1 1 0] /Size [1 1] >>", 0x20030038},
      {V20("/CropRect [0 0 100 100] /Size [50 200]"), 0x20070014},
      {V20("/CropRect [0 0 100 100] /Size [100 200]"), 0},
      {V20("/CropRect [10 0 5 100]"), 0x20070014},
      {V20("/Size [5 -1]"), 0x20070014},
      {V20("/Inks [/monochrome (Black) 1.5]"), 0x20070014},
      {V20("/Inks [/monochrome (Black) 0.5]"), 0},
      {V20("/Inks [/monochrome (Black)]"), 0x20070013},
      {V20("/Inks [/spot (Black) 0.5]"), 0x20070014},
      {V20("/Inks /full_color"), 0},
      {V20("/Inks /cmyk"), 0x20070014},
      {V20("/IncludedImageDimensions [4 -4]"), 0x20070014},
      {V20("/Tags [270]"), 0x20070013},
      {"/Type /OPI", 0x20070019},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadCode(c.text), c.code) << c.text;
}

TEST_F(OPIDictTest, AFullVersion13DictionaryReadsEveryEntry) {
  OPIRec* rec = OPIDictRead(Dict(V13(
      "/Tags [270 (a) 271 (b)] /Color [0.1 0.2 0.3 0.4 (Spot 1)] /ColorType /Process "
      "/CropFixed [1 2 3 4] /CropRect [1 2 3 4] /GrayMap [0 65535] /ID (img) /Overprint true "
      "/Resolution [300 150] /Tint 0.5 /Transparency false /ImageType [1 8] /Comments (c)")));
  // Must hold before the cast below, because the kind decides which structure the record pointer
  // leads to.
  ASSERT_EQ(rec->kind, kOPIVersion13);
  const auto* r = static_cast<const OPI13Rec*>(rec->record);
  // The expected value is 0xFFDF: the low sixteen bits without 0x20, and nothing above them.
  EXPECT_EQ(r->present, 0xFFFFu & ~0x20u);
  ASSERT_NE(r->tags, nullptr);
  EXPECT_EQ(r->tags->tag, 271);  // reverse order of the array
  EXPECT_STREQ(r->tags->strings->string, "b");
  ASSERT_NE(r->tags->next, nullptr);
  EXPECT_EQ(r->tags->next->tag, 270);
  EXPECT_EQ(r->tags->next->next, nullptr);
  EXPECT_STREQ(r->colorName, "Spot 1");
  // 0.4 has no exact binary form, so the comparison allows for rounding.
  EXPECT_FLOAT_EQ(r->color[3], 0.4f);
  EXPECT_EQ(r->colorType, 1);
  EXPECT_EQ(r->size[1], 20);
  EXPECT_EQ(r->grayMapCount, 2);
  // The largest value allowed must come back whole; a signed 16-bit field would turn it into -1.
  EXPECT_EQ(r->grayMap[1], 65535);
  EXPECT_STREQ(r->id, "img");
  EXPECT_EQ(r->overprint, 1);
  EXPECT_FLOAT_EQ(r->position[3], 1.0f);
  EXPECT_EQ(r->imageType[1], 8);
  EXPECT_STREQ(r->comments, "c");
  // The file entry stays a Cos object instead of being copied into a C string like the name,
  // identifier and comments, so its type is what can be checked.
  EXPECT_EQ(CosObjGetType(r->file), CosString);
  OPIDictFree(rec, true);
}

TEST_F(OPIDictTest, Version13ComesFirstAndVersion20ListsReadInReverse) {
  OPIRec* both = OPIDictRead(Dict(V13("") + " " + V20("")));
  EXPECT_EQ(both->kind, kOPIVersion13);
  OPIDictFree(both, true);
  OPIRec* rec = OPIDictRead(Dict(V20(
      "/Tags [270 (a) 271 [(b) (c)] 272 5] /Inks [/monochrome (Black) 0.5 /Cyan 1] "
      "/MainImage (main) /IncludedImageDimensions [4 5] /IncludedImageQuality 2 "
      "/Overprint false")));
  ASSERT_EQ(rec->kind, kOPIVersion20);
  const auto* r = static_cast<const OPI20Rec*>(rec->record);
  EXPECT_EQ(r->inksKind, kOPIInksMonochrome);
  ASSERT_NE(r->inks, nullptr);
  // The array gives Black and then Cyan, and the list starts with the last pair. An ink may be
  // named by a string, as Black is, or by a name object, as Cyan is.
  EXPECT_STREQ(r->inks->name, "Cyan");
  EXPECT_STREQ(r->inks->next->name, "Black");
  EXPECT_FLOAT_EQ(r->inks->next->level, 0.5f);
  // Tag 272 has the number 5 as its value. It still gets a node of its own, only without strings.
  EXPECT_EQ(r->tags->tag, 272);
  EXPECT_EQ(r->tags->strings, nullptr);  // neither string nor array
  // The reversal reaches inside a tag as well: [(b) (c)] becomes c followed by b.
  const OPITagList* t271 = r->tags->next;
  EXPECT_STREQ(t271->strings->string, "c");
  EXPECT_STREQ(t271->strings->next->string, "b");
  EXPECT_STREQ(r->mainImage, "main");
  EXPECT_EQ(r->present & (kOPI20CropRect | kOPI20Size), 0u);
  OPIDictFree(rec, true);
}

struct Warning {
  ASUns32 kind, value1, value2, value3;
  void* document;
  std::vector<ASUns32> triple;
};
// Global because the handler is a plain function registered with a null client pointer. It
// outlives a test, so the test empties it before use.
std::vector<Warning> gWarnings;
void RecordWarning(ASUns32 kind, ASUns32 value1, void* pointer1, ASUns32 value2, ASUns32 value3,
                   void* pointer2, void*) {
  // pointer2 must lead to at least three values. They are copied during the call, so the record
  // does not depend on how long the sender keeps them.
  const auto* t = static_cast<const ASUns32*>(pointer2);
  gWarnings.push_back({kind, value1, value2, value3, pointer1, {t[0], t[1], t[2]}});
}

TEST_F(OPIDictTest, AZeroSizedProxyIsReadAndReportedToAWarningHandler) {
  gWarnings.clear();
  CosObj opi = Dict(V13("", "/Size [0 100]"));
  OPIDictFree(OPIDictRead(opi), true);  // no handler: nothing to tell
  EXPECT_TRUE(gWarnings.empty());
  ASExternalWarningHandlerRegister(&RecordWarning, 0xFFFFFFFF, nullptr);
  OPIDictFree(OPIDictRead(opi), true);
  ASSERT_EQ(gWarnings.size(), 1u);
  const Warning& w = gWarnings[0];
  EXPECT_EQ(w.kind, 8u);
  EXPECT_EQ(w.value1, 1u);
  EXPECT_EQ(w.document, static_cast<void*>(CosObjGetDoc(opi)));
  EXPECT_EQ(w.value2, 0u);  // a direct dictionary
  EXPECT_EQ(w.value3, 0u);
  EXPECT_EQ(w.triple, (std::vector<ASUns32>{1, 0, 0}));
  const CosDoc doc = cos_->doc();
  // Built by calls because Dict can only give a direct dictionary, which reports 0 for both
  // numbers. This one is indirect and so has an identifier and a generation to compare.
  CosObj indirect = CosNewDict(doc, 1);
  CosObj version = CosNewDict(doc, 0);
  CosDictPutByString(indirect, "1.3", version);
  CosDictPutByString(version, "F", CosNewString(doc, 0, "a", 1));
  for (const char* key : {"Size", "Position"}) {
    CosObj array = CosNewArray(doc, 0, 8);
    CosDictPutByString(version, key, array);
    // Only element 0 is set to 5, so Size becomes [5 0] and Position a 5 with seven zeros. Here
    // the zero height brings the warning, where the width did before.
    for (ASInt32 i = 0; i < (key[0] == 'S' ? 2 : 8); ++i)
      CosArrayPut(array, i, CosNewInteger(doc, 0, i == 0 ? 5 : 0));
  }
  OPIDictFree(OPIDictRead(indirect), true);
  ASSERT_EQ(gWarnings.size(), 2u);
  EXPECT_EQ(gWarnings[1].value2, CosObjGetID(indirect));
  EXPECT_EQ(gWarnings[1].value3, CosObjGetGeneration(indirect));
  // A version 2.0 dictionary with a zero width adds the third and last warning.
  OPIDictFree(OPIDictRead(Dict(V20("/Size [0 5]"))), true);
  OPIDictFree(OPIDictRead(Dict(V20(""))), true);  // no Size: no warning
  EXPECT_EQ(gWarnings.size(), 3u);
  // Left registered, the handler would go on collecting warnings from later tests in the same
  // process.
  ASExternalWarningHandlerUnregister(&RecordWarning, nullptr);
}

TEST_F(OPIDictTest, DeepCopiesAreReleasedApartFromTheirSource) {
  // One text for each version, since their records own different blocks: color name, gray map and
  // comments in one, inks and main image in the other.
  for (const std::string& text :
       {V13("/Tags [270 (a) 271 (b)] /Color [0 0 0 1 (K)] /GrayMap [0 1] /ID (i) /Comments (c)"),
        V20("/Tags [270 [(a) (b)]] /Inks [/monochrome (Black) 0.5] /MainImage (m)")}) {
    OPIRec* source = OPIDictRead(Dict(text));
    OPIRec* deep = OPIDictCopy(source, true);
    OPIRec* shallow = OPIDictCopy(source, false);
    EXPECT_NE(deep->record, source->record);
    EXPECT_EQ(shallow->record, source->record);
    // Only the outer block is released. OPIDictFree with true would also free the version record,
    // which the next line frees through the source.
    ASFree(shallow);  // a shallow copy shares the version record
    OPIDictFree(source, true);
    // The copy stands alone: the sanitizer sees any use of the freed source.
    if (deep->kind == kOPIVersion13) {
      const auto* r = static_cast<const OPI13Rec*>(deep->record);
      EXPECT_STREQ(r->tags->strings->string, "b");
      EXPECT_STREQ(r->colorName, "K");
      EXPECT_EQ(r->grayMap[1], 1);
      EXPECT_STREQ(r->comments, "c");
    } else {
      const auto* r = static_cast<const OPI20Rec*>(deep->record);
      EXPECT_STREQ(r->tags->strings->string, "b");
      EXPECT_STREQ(r->inks->name, "Black");
      EXPECT_STREQ(r->mainImage, "m");
    }
    OPIDictFree(deep, true);
  }
}

TEST_F(OPIDictTest, ListCopiesKeepTheOrderOfTheirSource) {
  OPITagList* tags = OPITagsRead(CosDictGetByString(Dict("/T [1 (x) 2 [(y) (z)]]"), "T"), true);
  // The source reads as tag 2 with z and y, then tag 1 with x. A copier that put each new node in
  // front would return 1 before 2, which the checks below would catch.
  OPITagList* copy = OPITagListCopy(tags, true);
  // Freed before the copy is looked at, so the copy must own its nodes and strings.
  OPITagListFree(tags, true);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->tag, 2);
  EXPECT_STREQ(copy->strings->string, "z");
  EXPECT_STREQ(copy->strings->next->string, "y");
  EXPECT_EQ(copy->next->tag, 1);
  EXPECT_STREQ(copy->next->strings->string, "x");
  OPITagListFree(copy, true);
  EXPECT_EQ(RaisedBy([&] { OPIInksRead(CosDictGetByString(Dict("/I [/monochrome 5 0.5]"), "I")); }),
            0x20010013u);  // an ink name of neither kind; nothing is left behind
}

}  // namespace
