// Type 0 and CJK fonts over the glyph test engine and font views built by the test: the Japan1
// item tables, one-item collections, the missing "-PS-" CMap, the resource callback and its flag,
// the component download and the retried font lookup.
#include "postscript/job/ps_type0_fonts.h"

#include <fstream>
#include <iterator>

#include "fonts/model/cmap/tests/poppler_cmap_dirs.h"
#include "postscript/job/tests/ps_glyph_run_env.h"

namespace {

class NamedCMap : public PSRecordCMap {
 public:
  explicit NamedCMap(std::string name) : name_(std::move(name)) {}
  bool Map(const ASUns8*, ASInt32, ASUns8*, ASInt32, ASInt32*, ASInt32*, ASInt32*) override {
    return false;
  }
  ASInt32 CodeLength(const ASUns8*, ASInt32) override { return 2; }
  const char* Name() const override { return name_.c_str(); }

 private:
  std::string name_;
};

class Type0Test : public GlyphRunTest {
 protected:
  PSType0Font Japan1(ASUns16 writingMode) {
    PSType0Font font;
    font.engineKey = &key_;
    font.type0 = true;
    font.registryOrdering = "Adobe-Japan1";
    font.name = "Base";
    font.baseName = "BaseDescendant";
    font.encodingName = writingMode ? "90ms-RKSJ-V" : "90ms-RKSJ-H";
    font.writingMode = writingMode;
    font.supplement = 4;
    font.loadCMap = [](const char* name) -> std::unique_ptr<PSRecordCMap> {
      const std::string text = name;
      if (text != "Adobe-Japan1-PS-V" && text != "Adobe-Japan1-PS-H") return nullptr;
      return std::make_unique<NamedCMap>(text);
    };
    return font;
  }
  std::vector<std::string> Items(const PSType0Font& font, std::vector<std::string>* cmaps) {
    PSCJKFontResource resource{};
    PSFontGetCJKResourceView(font, &resource, &client_);
    std::vector<std::string> names;
    for (ASInt32 i = 0; i < resource.count; ++i) {
      names.push_back(resource.items[i].compositeName);
      if (cmaps) cmaps->push_back(resource.items[i].cmapName);
    }
    return names;
  }
  void Drop() {
    if (PSFontRecord* old = PSFontRecordFind(state_, &key_))
      PSFontRecordRelease(&key_, state_, old);
  }
  int key_ = 0;
};

TEST_F(Type0Test, Japan1ItemsFollowTheWritingMode) {
  PSType0Font vertical = Japan1(1);
  ASSERT_EQ(PSFontBuildCJKResource(vertical, state_, stream_, 0), 1);
  std::vector<std::string> cmaps;
  EXPECT_EQ(Items(vertical, &cmaps),
            (std::vector<std::string>{"Base-RKSJ-V", "Base-RKSJ-V", "Base-Ext-RKSJ-V",
                                      "Base-Adobe-Japan1-4", "Base-RKSJ-H"}));
  EXPECT_EQ(cmaps, (std::vector<std::string>{"RKSJ-V", "RKSJ-V", "Ext-RKSJ-V", "Adobe-Japan1-4",
                                             "RKSJ-H"}));
  PSFontRecord* record = PSFontRecordFind(state_, &key_);
  ASSERT_NE(record->cmap, nullptr);
  EXPECT_STREQ(record->cmap->Name(), "Adobe-Japan1-PS-V");

  // A record without flag 2 is kept; with it, the record is made again.
  PSType0Font horizontal = Japan1(0);
  ASSERT_EQ(PSFontBuildCJKResource(horizontal, state_, stream_, 0), 1);
  EXPECT_EQ(PSFontRecordFind(state_, &key_), record);
  record->flags |= 2;
  ASSERT_EQ(PSFontBuildCJKResource(horizontal, state_, stream_, 0), 1);
  cmaps.clear();
  EXPECT_EQ(Items(horizontal, &cmaps).size(), 4u);
  EXPECT_EQ(cmaps.front(), "83pv-RKSJ-H");
  EXPECT_STREQ(PSFontRecordFind(state_, &key_)->cmap->Name(), "Adobe-Japan1-PS-H");
}

TEST_F(Type0Test, ADownloadedSubstituteBecomesTheDownloadItem) {
  PSType0Font font = Japan1(0);
  font.style = 2;
  font.fontDict = gf::NewFont("Sub-Mincho", {1});
  ASSERT_EQ(PSFontBuildCJKResource(font, state_, stream_, 1), 1);
  PSCJKFontResource resource{};
  PSFontGetCJKResourceView(font, &resource, &client_);
  ASSERT_EQ(resource.count, 4);
  EXPECT_STREQ(resource.items[1].compositeName, "Sub-Mincho");
  EXPECT_EQ(resource.items[1].style, 0);
  EXPECT_EQ(resource.items[1].flags, 1);
  EXPECT_EQ(resource.items[0].style, 2);
  EXPECT_EQ(Take(), "%font Sub-Mincho\n");
}

TEST_F(Type0Test, TheCollectionsSubstituteIsDownloadedUnderATaggedName) {
  KVObject set = gf::NewFont("set", {});
  gf::NewFont("Ryumin-Light", {1});  // TrueType
  gf::E().findKind = 0x40000000;
  std::vector<ASUns16> asked;
  auto named = [&](const char* substitute) {
    PSType0Font font = Japan1(1);
    font.classification[0] = 1;
    font.fontSet = set;
    font.substituteName = [&asked, substitute](ASUns16 classification) {
      asked.push_back(classification);
      return std::string(substitute);
    };
    return font;
  };
  ASSERT_EQ(PSFontBuildCJKResource(named("Ryumin-Light"), state_, stream_, 1), 1);
  EXPECT_EQ(asked, std::vector<ASUns16>{1});
  const std::string sent = Take();
  // "%font " + six capitals + "+" + the name.
  ASSERT_EQ(sent.size(), 6u + 7u + 12u + 1u) << sent;
  EXPECT_EQ(sent.substr(0, 6), "%font ");
  for (char c : sent.substr(6, 6)) EXPECT_TRUE(c >= 'A' && c <= 'Z') << sent;
  EXPECT_EQ(sent.substr(12), "+Ryumin-Light\n");
  PSFontRecord* record = PSFontRecordFind(state_, &key_);
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(record->entries.size(), 1u);
  EXPECT_TRUE(record->entries[0].generator.IsSet());
  // The engine font is no Type 1 font: it is shown through its Identity-H composite.
  ASSERT_EQ(record->pieceNames.size(), 1u);
  EXPECT_EQ(record->pieceNames[0], sent.substr(6, 19) + "-Identity-H");
  EXPECT_EQ(Items(named("Ryumin-Light"), nullptr).size(), 5u);

  // A refused download fails the build but keeps the names; no substitute sends nothing.
  record->flags |= 2;
  gf::E().refuseGenerator = true;
  EXPECT_EQ(PSFontBuildCJKResource(named("Ryumin-Light"), state_, stream_, 1), 0);
  EXPECT_EQ(Items(named("Ryumin-Light"), nullptr).size(), 5u);
  PSFontRecordFind(state_, &key_)->flags |= 2;
  EXPECT_EQ(PSFontBuildCJKResource(named(""), state_, stream_, 1), 1);
  EXPECT_TRUE(PSFontRecordFind(state_, &key_)->entries.empty());
  // Nor is it asked for without the download flag.
  asked.clear();
  PSFontRecordFind(state_, &key_)->flags |= 2;
  EXPECT_EQ(PSFontBuildCJKResource(named("Ryumin-Light"), state_, stream_, 0), 1);
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(Take(), "");
}

TEST_F(Type0Test, OtherCollectionsGiveOneItem) {
  const struct {
    const char* ordering;
    const char* encoding;
    const char* cmap;
  } cases[] = {
      {"Adobe-Korea1", "Identity-H", "Adobe-Korea1-2"},
      {"Adobe-GB1", "Identity-V", "Adobe-GB1-2"},
      {"Adobe-Korea1", "KSCms-UHC-H", "KSCms-UHC-H"},
      {"Other-Thing", "Identity-H", "Identity-H"},
  };
  for (const auto& c : cases) {
    PSType0Font font;
    font.engineKey = &key_;
    font.type0 = true;
    font.registryOrdering = c.ordering;
    font.encodingName = c.encoding;
    font.supplement = 2;
    font.name = "Batang";
    font.baseName = "Batang";
    PSFontMapSet(state_, &key_, nullptr);
    ASSERT_EQ(PSFontBuildCJKResource(font, state_, nullptr, 0), 1);
    PSFontRecord* record = PSFontRecordFind(state_, &key_);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->flags & 0x80, 0x80u);
    std::vector<std::string> cmaps;
    EXPECT_EQ(Items(font, &cmaps), std::vector<std::string>{"Batang"}) << c.cmap;
    EXPECT_EQ(cmaps, std::vector<std::string>{c.cmap});
    PSFontRecordRelease(&key_, state_, record);
  }
}

TEST_F(Type0Test, AMissingPSCMapRaisesAndKeepsNoRecord) {
  PSType0Font font = Japan1(1);
  font.loadCMap = [](const char*) -> std::unique_ptr<PSRecordCMap> { return nullptr; };
  EXPECT_EQ(RaisedBy([&] { PSFontBuildCJKResource(font, state_, stream_, 0); }), 0x2003003Cu);
  EXPECT_EQ(PSFontRecordFind(state_, &key_), nullptr);
}

TEST_F(Type0Test, ResourceCallbackCountsAndFlag) {
  PSType0Font type3;
  type3.type3 = true;
  type3.engineKey = &key_;
  PSCJKFontResource resource{7, 7, nullptr};
  PSFontGetCJKResourceView(type3, &resource, &client_);
  EXPECT_EQ(resource.count, 0);
  EXPECT_EQ(resource.items, nullptr);
  // A Type 0 font without a record gets one without download; the flag needs 2 without 0x40.
  const struct {
    ASUns32 info;
    ASUns16 flag;
  } cases[] = {{0, 0}, {2, 1}, {2 | 0x40, 0}, {0x40, 0}};
  for (const auto& c : cases) {
    PSType0Font font = Japan1(0);
    font.infoFlags = c.info;
    if (PSFontRecord* old = PSFontRecordFind(state_, &key_))
      PSFontRecordRelease(&key_, state_, old);
    PSFontGetCJKResourceView(font, &resource, &client_);
    EXPECT_EQ(resource.count, 4) << c.info;
    EXPECT_EQ(resource.flag, c.flag) << c.info;
  }
  EXPECT_EQ(Take(), "");
}

TEST_F(Type0Test, ComponentDownloadNamesIdentityFonts) {
  PSType0Font font;
  font.engineKey = &key_;
  font.type0 = true;
  font.encodingName = "Identity-H";
  font.baseName = "DejaVuSans";
  font.fontDict = gf::NewFont("DejaVuSans", {1});
  state_->stream = stream_;
  ASSERT_EQ(PSFontDownloadType0(state_, font), 1);
  PSFontRecord* record = PSFontRecordFind(state_, &key_);
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(record->entries.size(), 1u);
  EXPECT_TRUE(record->entries[0].generator.IsSet());
  std::vector<std::string> cmaps;
  EXPECT_EQ(Items(font, &cmaps), std::vector<std::string>{"DejaVuSans-Identity-H"});
  EXPECT_EQ(cmaps, std::vector<std::string>{"Identity-H"});
  EXPECT_EQ(Take(), "%font DejaVuSans\n");
  // A named CMap that cannot be had raises.
  font.encodingName = "Missing-H";
  EXPECT_EQ(RaisedBy([&] { PSFontDownloadType0(state_, font); }), 0x2003003Cu);
}

TEST_F(Type0Test, FindFontRetryTriesTheKindsInOrder) {
  KVObject set = gf::NewFont("set", {});
  gf::E().findKind = 0;
  KVObject found = PSFontFindFontRetry(set, "Ryumin-Light");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(gf::E().kindsTried, (std::vector<int32_t>{1, 2, 0}));
  CKVObjectRef dropped(found, true);
  gf::E().findKind = 9;
  gf::E().kindsTried.clear();
  EXPECT_EQ(PSFontFindFontRetry(set, "Nothing"), nullptr);
  EXPECT_EQ(gf::E().kindsTried, (std::vector<int32_t>{1, 2, 0, 3}));
}

TEST_F(Type0Test, ETenB5CMapDataGoesIntoTheStream) {
  if (!poppler_cmaps::Installed()) GTEST_SKIP() << "poppler-data is not installed";
  poppler_cmaps::Install();
  auto fileBytes = [](const char* name) {
    std::ifstream in(std::string("/usr/share/poppler/cMap/Adobe-CNS1/") + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const struct {
    const char* encoding;
    bool carried;
  } cases[] = {
      {"ETenms-B5-H", true}, {"ETenms-B5-V", true}, {"ETen-B5-H", false}, {"B5pc-H", false}};
  auto fontFor = [this](const char* encoding) {
    PSType0Font font;
    font.engineKey = &key_;
    font.type0 = true;
    font.registryOrdering = "Adobe-CNS1";
    font.encodingName = encoding;
    font.name = "MingLiU";
    font.baseName = "MingLiU";
    return font;
  };
  for (const auto& c : cases) {
    PSType0Font font = fontFor(c.encoding);
    Drop();
    ASSERT_EQ(PSFontBuildCJKResource(font, state_, stream_, 0), 1);
    const std::string expected = c.carried ? fileBytes(c.encoding) : std::string();
    if (c.carried) {
      EXPECT_GT(expected.size(), 1000u) << c.encoding;
    }
    EXPECT_TRUE(Take() == expected) << c.encoding;
    // Without a stream nothing is written.
    Drop();
    ASSERT_EQ(PSFontBuildCJKResource(font, state_, nullptr, 0), 1);
    EXPECT_EQ(Take(), "") << c.encoding;
  }
  Drop();
  poppler_cmaps::Remove();
  // With no CMap folder beside the library the system's files still serve the job.
  PSType0Font font = fontFor("ETenms-B5-H");
  ASSERT_EQ(PSFontBuildCJKResource(font, state_, stream_, 0), 1);
  EXPECT_TRUE(Take() == fileBytes("ETenms-B5-H"));
  Drop();
}

TEST_F(Type0Test, LibraryCMapsMapCodesToCIDs) {
  if (!poppler_cmaps::Installed()) GTEST_SKIP() << "poppler-data is not installed";
  poppler_cmaps::Install();
  {
    std::unique_ptr<PSRecordCMap> cmap = PSRecordCMapLoad("90ms-RKSJ-H");
    ASSERT_NE(cmap, nullptr);
    EXPECT_STREQ(cmap->Name(), "90ms-RKSJ-H");
    // One- and two-byte codes; the CIDs as the CMap file gives them.
    const ASUns8 codes[] = {'A', 'B', 0x81, 0x40, 0x82, 0xA0};
    EXPECT_EQ(cmap->CodeLength(codes, 6), 1);
    EXPECT_EQ(cmap->CodeLength(codes + 2, 4), 2);
    ASUns8 out[16] = {};
    ASInt32 written = 0, consumed = 0, entry = -1;
    ASSERT_TRUE(cmap->Map(codes, 6, out, sizeof out, &written, &consumed, &entry));
    EXPECT_EQ(entry, 0);
    EXPECT_EQ(consumed, 6);
    ASSERT_EQ(written, 8);
    const int cids[] = {264, 265, 633, 843};
    for (int i = 0; i < 4; ++i) EXPECT_EQ((out[2 * i] << 8) | out[2 * i + 1], cids[i]) << i;
    // The output's room bounds the mapping.
    ASSERT_TRUE(cmap->Map(codes, 6, out, 3, &written, &consumed, &entry));
    EXPECT_EQ(written, 2);
    EXPECT_EQ(consumed, 1);
    EXPECT_EQ(PSRecordCMapLoad("No-Such-CMap"), nullptr);
  }
  poppler_cmaps::Remove();
}

}  // namespace
