// The graphics manager's OPI object from a dictionary: which dictionary is read, what the maker
// receives and which TIFF fields are appended.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "images/model/opi_dict.h"
#include "images/model/tests/engine_fakes.h"
#include "images/model/tests/model_env.h"

namespace {

struct MadeRecord {
  intptr_t dataType = -1;
  int32_t bounds[4] = {};
  float crop[4] = {};
  std::string file, id;
  // The 9 here and the -1 defaults differ from the zeros the tests expect, so a zero seen later
  // must have come through NewOPI.
  uint8_t proxy = 9;
  intptr_t extra[2] = {-1, -1};
  std::vector<std::pair<int32_t, std::string>> fields;
  int count = 0;
};
// Global because the replaced functions receive no pointer of the test's own.
MadeRecord gMade;

TesselErr NewOPI(TesselContainer* out, intptr_t type, intptr_t bounds, intptr_t crop,
                 intptr_t file, uint8_t proxy, intptr_t id, intptr_t e1, intptr_t e2) {
  ++gMade.count;
  gMade.dataType = type;
  // Bounds and crop arrive as addresses carried in integers. Four values of each are copied during
  // the call, so nothing depends on the caller's arrays afterwards.
  std::memcpy(gMade.bounds, reinterpret_cast<const int32_t*>(bounds), sizeof gMade.bounds);
  std::memcpy(gMade.crop, reinterpret_cast<const float*>(crop), sizeof gMade.crop);
  // A null pointer is recorded as a word of its own, which keeps a missing name apart from an
  // empty one and avoids building a string from null.
  gMade.file = file ? reinterpret_cast<const char*>(file) : "(null)";
  gMade.id = id ? reinterpret_cast<const char*>(id) : "(null)";
  gMade.proxy = proxy;
  gMade.extra[0] = e1;
  gMade.extra[1] = e2;
  *out = NewPlainContainer();
  return nullptr;
}

TesselErr AppendField(TesselContainer, int32_t tag, const char* text, int32_t length) {
  // The length given by the caller bounds the text, so no terminator is needed.
  gMade.fields.emplace_back(tag, std::string(text, static_cast<size_t>(length)));
  return nullptr;
}

class OPIGrafonTest : public FakeEngineTest {
 protected:
  void SetUp() override {
    FakeEngineTest::SetUp();
    // The fakes only add to count and fields, so what an earlier test left there must go first.
    gMade = MadeRecord{};
    Fake("GrafonNewOPIInterface/NewOPI", &NewOPI);
    Fake("GrafonOPIInterface/AppendTiffASCIIField", &AppendField);
    cos_.emplace();
  }
  void TearDown() override {
    cos_.reset();
    FakeEngineTest::TearDown();
  }
  bool Makes(const std::string& text) {
    // Only the count starts afresh. The other members keep the values of the call before, so they
    // mean something only if this call reaches the maker.
    gMade.count = 0;
    CTesselContainerRef held = GrafonOPIFromDict(cos_->Dict(text));
    // An object must come back exactly when NewOPI ran.
    EXPECT_EQ(held.Empty(), gMade.count == 0);
    return !held.Empty();
  }
  std::optional<CosScope> cos_;
};

TEST_F(OPIGrafonTest, TheVersionDictionaryIsFoundByTypeOrByKey) {
  struct Case {
    std::string text;
    bool made;
    std::string id;
  };
  // The same text gives main as identifier under Version 2.0 and id under Version 1.3. Without a
  // Type the version keys are looked for, and 1.3 is taken before 2.0. A 2.0 dictionary without F
  // makes nothing.
  const std::vector<Case> cases = {
      {"/Type /OPI /Version 2.0 /F (f) /MainImage (main) /ID (id)", true, "main"},
      {"/Type /OPI /Version 1.3 /F (f) /MainImage (main) /ID (id)", true, "id"},
      {"/Type /OPI /F (f)", false, ""},
      {"/Type /OPI /Version 2 /ID (id)", false, ""},
      {"/1.3 << /F (f) /ID (id) >> /2.0 << /F (g) >>", true, "id"},
      {"/2.0 << /F << /F (spec.tif) /UF (u) >> /MainImage (m) >>", true, "m"},
      {"/2.0 << /MainImage (m) >>", false, ""},
      {"/Other << /F (f) >>", false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Makes(c.text), c.made) << c.text;
    // When nothing was made, gMade.id still holds the identifier of an earlier case.
    if (c.made) {
      EXPECT_EQ(gMade.id, c.id) << c.text;
    }
  }
  EXPECT_TRUE(GrafonOPIFromDict(CosNewNull()).Empty());
  EXPECT_TRUE(Makes("/2.0 << /F << /F (spec.tif) >> >>"));
  // F may be a file specification dictionary, in which case the name comes from the F inside it.
  EXPECT_EQ(gMade.file, "spec.tif");
  EXPECT_EQ(gMade.id, "(null)");
}

TEST_F(OPIGrafonTest, TheMakerGetsBoundsCropFileAndIdentifier) {
  ASSERT_TRUE(Makes("/1.3 << /F (hi.tif) /ID (id) /Size [640 480] /CropRect [1 2 3 4] >>"));
  EXPECT_EQ(gMade.dataType, 0);
  // Size [640 480] fills the last two of the four bounds, and the first two stay 0.
  EXPECT_EQ(std::vector<int32_t>(gMade.bounds, gMade.bounds + 4),
            (std::vector<int32_t>{0, 0, 640, 480}));
  EXPECT_EQ(std::vector<float>(gMade.crop, gMade.crop + 4), (std::vector<float>{1, 2, 3, 4}));
  EXPECT_EQ(gMade.file, "hi.tif");
  EXPECT_EQ(gMade.proxy, 0);
  EXPECT_EQ(gMade.extra[0], 0);
  EXPECT_EQ(gMade.extra[1], 0);
  ASSERT_TRUE(Makes("/2.0 << /F (hi.tif) >>"));  // absent entries give zeros
  EXPECT_EQ(std::vector<int32_t>(gMade.bounds, gMade.bounds + 4), std::vector<int32_t>(4, 0));
  EXPECT_EQ(std::vector<float>(gMade.crop, gMade.crop + 4), std::vector<float>(4, 0));
}

TEST_F(OPIGrafonTest, TagsAppendStringsAndFirstElementsUntilAnotherValue) {
  ASSERT_TRUE(Makes("/1.3 << /F (f) /Tags [270 (a) 271 [(b) (c)] 272 5 273 (d)] >>"));
  using Field = std::pair<int32_t, std::string>;
  // The array of 271 gives only its first string. The number at 272 ends the reading, so 273 is
  // not appended although its value is a string.
  EXPECT_EQ(gMade.fields, (std::vector<Field>{{270, "a"}, {271, "b"}}));
  // Makes resets only the count, so the two fields from the first call would otherwise still be
  // there.
  gMade.fields.clear();
  ASSERT_TRUE(Makes("/1.3 << /F (f) /Tags [270 [5] 271 (x) 272] >>"));
  // An array whose first element is no string adds nothing but does not end the reading, so 271
  // still follows. The last 272 has no value and is left out.
  EXPECT_EQ(gMade.fields, (std::vector<Field>{{271, "x"}}));
}

// The proxy reader finds and reads what the plain one does and survives reads that raise.
TEST_F(OPIGrafonTest, ProxyReaderRecoversFromFieldsOfTheWrongKind) {
  CTesselContainerRef held;
  auto proxy = [&](const char* text) {
    // Resets the whole record, unlike Makes, so every value compared afterwards belongs to this
    // call.
    gMade = MadeRecord{};
    OPIProxyFromDict(held, cos_->Dict(text));
    return !held.Empty();
  };
  OPIProxyFromDict(held, CosNewNull());
  EXPECT_TRUE(held.Empty());
  for (const char* none : {"/Type /OPI /F (f)", "/2.0 << /MainImage (m) >>", "/1.3 << /ID (i) >>"})
    EXPECT_FALSE(proxy(none)) << none;
  ASSERT_TRUE(proxy("/Type /OPI /Version 2.0 /F (f.tif) /MainImage (main) /ID (id) /Size [8 6] "
                    "/CropRect [1 2 3 4]"));
  EXPECT_EQ(gMade.id, "main");
  EXPECT_EQ(gMade.file, "f.tif");
  EXPECT_EQ(gMade.bounds[2], 8);

  // A string inside CropRect raises: no file name, no identifier, zero crop and size, Tags read.
  ASSERT_TRUE(
      proxy("/1.3 << /F (f.tif) /ID (id) /CropRect [1 (x) 3 4] /Size [8 6] /Tags [270 (a)] >>"));
  EXPECT_EQ(gMade.file, "(null)");
  EXPECT_EQ(gMade.id, "(null)");
  EXPECT_EQ(std::vector<float>(gMade.crop, gMade.crop + 4), std::vector<float>(4, 0));
  EXPECT_EQ(std::vector<int32_t>(gMade.bounds, gMade.bounds + 4), std::vector<int32_t>(4, 0));
  using Field = std::pair<int32_t, std::string>;
  EXPECT_EQ(gMade.fields, (std::vector<Field>{{270, "a"}}));
  // A bad Size keeps the crop rectangle read before it.
  ASSERT_TRUE(proxy("/1.3 << /F (f.tif) /CropRect [1 2 3 4] /Size [(w) 6] >>"));
  EXPECT_EQ(std::vector<float>(gMade.crop, gMade.crop + 4), (std::vector<float>{1, 2, 3, 4}));
  // The failure at Size costs the file name as well, although F itself is well formed.
  EXPECT_EQ(gMade.file, "(null)");
  // The reader has to clear the error it recovered from; one left pending would show up here.
  EXPECT_FALSE(CoreHasPendingTesselError());
}

// The graphics-manager stand-in's own OPI objects keep what they were given.
class OPIStandInTest : public FakeEngineTest {
 protected:
  void SetUp() override {
    FakeEngineTest::SetUp();
    cos_.emplace();
  }
  void TearDown() override {
    cos_.reset();
    FakeEngineTest::TearDown();
  }
  std::optional<CosScope> cos_;
};

TEST_F(OPIStandInTest, TheObjectKeepsTheAppendedFields) {
  CTesselContainerRef held = GrafonOPIFromDict(cos_->Dict(
      "/2.0 << /F (hi.tif) /MainImage (main) /Size [64 32] /CropRect [1 2 3 4] "
      "/Tags [270 (a) 271 [(b) (c)] 272 5 273 (d)] >>"));
  ASSERT_FALSE(held.Empty());
  const GrafonOPIRecord* opi = GrafonTestOPIRecord(held.Get());
  ASSERT_NE(opi, nullptr);
  using Field = std::pair<int32_t, std::string>;
  EXPECT_EQ(opi->tiffFields, (std::vector<Field>{{270, "a"}, {271, "b"}}));
  EXPECT_FALSE(CoreHasPendingTesselError());
}

}  // namespace
