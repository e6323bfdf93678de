// Merging two CFF programs: subsets of one font made with fontTools and the corpus's Ghostscript
// subsets, the merged program read back with fontTools against its sources' outlines, and the
// pairs that must not merge.
#include <gtest/gtest.h>

#include <string>

#include "fonts/programs/cff_merge.h"
#include "fonts/programs/toolkit/cff_writer_private.h"
#include "fonts/programs/tests/tt_test_env.h"

namespace {

std::string& MergeFolder() {
  static std::string folder;
  return folder;
}

std::string MergeFixture(const std::string& name) { return lark_testing::ReadFile(MergeFolder() + name); }

std::string MergeCFF(const std::string& a, const std::string& b) {
  return tt_test::Merge(a, b, [](ASStm x, ASStm y, ASInt32* length) {
    return MergeCFFPrograms(x, y, length);
  });
}

// The same when no font dictionary reads the second program's built-in encoding.
std::string MergeCFFSecondUnencoded(const std::string& a, const std::string& b) {
  return tt_test::Merge(a, b, [](ASStm x, ASStm y, ASInt32* length) {
    return MergeCFFPrograms(x, y, length, false);
  });
}

class CFFMergeTest : public tt_test::TrueTypeTest {
 protected:
  static void SetUpTestSuite() {
    MergeFolder() = lark_testing::MakeFixtureFolder("fonts/programs/tests/make_merge_fixtures.py",
                                               "cff-merge");
  }
  static void TearDownTestSuite() { lark_testing::RemoveFixtureFolder(MergeFolder()); }
  void SetUp() override {
    if (MergeFolder().empty()) GTEST_SKIP() << "fixture script failed (python3-fonttools needed)";
  }

  // fontTools' report on a merged program against its two sources.
  std::string Check(const std::string& merged, const std::string& first,
                    const std::string& second, const char* checker = "check_merged_cff.py") {
    const auto m = temp / "merged.cff", a = temp / "first.cff", b = temp / "second.cff";
    lark_testing::WriteFile(m, merged);
    lark_testing::WriteFile(a, first);
    lark_testing::WriteFile(b, second);
    std::string out;
    const std::string script =
        std::string(LARK_SOURCE_DIR) + "/fonts/programs/tests/" + checker;
    EXPECT_EQ(lark_testing::RunProcess(
                  {"/usr/bin/python3", script, m.string(), a.string(), b.string()}, {}, &out),
              0);
    std::filesystem::remove(m);
    std::filesystem::remove(a);
    std::filesystem::remove(b);
    return out;
  }
};

TEST_F(CFFMergeTest, DisjointSubsetsShareOneProgramUnderTheFirstName) {
  const std::string a = MergeFixture("sub_a.cff"), b = MergeFixture("sub_b.cff");
  const std::string merged = MergeCFF(a, b);
  ASSERT_FALSE(merged.empty());
  // .notdef and space in both, identical: each once.
  EXPECT_EQ(Check(merged, a, b), "ABCDEF+NimbusSans-Regular\nglyphs 14\n");
  EXPECT_EQ(TempFiles(), 0u);
}

// The second program's font dictionaries arrive in the other order: its Bold dictionary 0 becomes
// the merged program's 1 and its Regular 1 the first's 0, and every glyph keeps its outline,
// advance and dictionary.
TEST_F(CFFMergeTest, CIDKeyedSubsetsKeepTheirGlyphsUnderTheirOwnFontDictionaries) {
  const std::string a = MergeFixture("cid_a.cff"), b = MergeFixture("cid_b.cff");
  const std::string merged = MergeCFF(a, b);
  ASSERT_FALSE(merged.empty());
  EXPECT_EQ(Check(merged, a, b, "check_merged_cid.py"),
            "ABCDEF+LarkCID\nglyphs 14\nfds LarkSans-Regular LarkSans-Bold\n");
  EXPECT_EQ(TempFiles(), 0u);
  // Merged the other way round the dictionaries keep the second's order.
  EXPECT_EQ(Check(MergeCFF(b, a), b, a, "check_merged_cid.py"),
            "GHIJKL+LarkCID\nglyphs 14\nfds LarkSans-Bold LarkSans-Regular\n");
}

TEST_F(CFFMergeTest, GhostscriptSubsetsOfTwoDocuments) {
  lark_testing::TempDir dir;
  const auto programs = real_fonts::CorpusPrograms(dir, {".cff"});
  std::string a, b;
  for (const auto& p : programs) {
    if (p.filename() == "gs_a-13.cff") a = lark_testing::ReadFile(p);
    if (p.filename() == "gs_b-13.cff") b = lark_testing::ReadFile(p);
  }
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  const std::string merged = MergeCFF(a, b);
  ASSERT_FALSE(merged.empty());
  // 13 and 16 glyphs, 12 of them in both.
  EXPECT_EQ(Check(merged, a, b), "NimbusSans-Regular\nglyphs 17\n");
  // A program merged with itself is itself again.
  EXPECT_EQ(Check(MergeCFF(a, a), a, a), "NimbusSans-Regular\nglyphs 13\n");
}

// Codes that clash between two built-in encodings do not matter when no font reads the second
// one: the shared program keeps the first's encoding alone.
TEST_F(CFFMergeTest, AnUnreadBuiltInEncodingOfTheSecondIsLeftOut) {
  const std::string a = MergeFixture("code_a.cff"), b = MergeFixture("code_b.cff");
  const std::string merged = MergeCFFSecondUnencoded(a, b);
  ASSERT_FALSE(merged.empty());
  EXPECT_EQ(Check(merged, a, b), "ABCDEF+NimbusSans-Regular\nglyphs 14\n");
  EXPECT_EQ(TempFiles(), 0u);
  lark_testing::WriteFile(temp / "merged.cff", merged);
  std::string codes;
  ASSERT_EQ(lark_testing::RunProcess(
                {"/usr/bin/python3", "-c",
                 "import io, sys\n"
                 "from fontTools.cffLib import CFFFontSet\n"
                 "cff = CFFFontSet()\n"
                 "cff.decompile(io.BytesIO(open(sys.argv[1], 'rb').read()), None)\n"
                 "enc = cff[cff.fontNames[0]].Encoding\n"
                 "print(' '.join('%d=%s' % (c, g) for c, g in enumerate(enc) if g != '.notdef'))",
                 (temp / "merged.cff").string()},
                {}, &codes),
            0)
      << codes;
  std::filesystem::remove(temp / "merged.cff");
  EXPECT_EQ(codes, "65=A\n");
}

TEST_F(CFFMergeTest, PairsThatDoNotMerge) {
  lark_testing::TempDir dir;
  std::string cid;
  for (const auto& p : real_fonts::CorpusPrograms(dir, {".cidcff"})) cid = lark_testing::ReadFile(p);
  ASSERT_FALSE(cid.empty());
  const std::string a = MergeFixture("sub_a.cff");
  struct Case {
    const char* what;
    std::string first, second;
  } cases[] = {
      {"a glyph name with two charstrings", a, MergeFixture("clash.cff")},
      {"FSType 4 and 8", MergeFixture("fstype4.cff"), MergeFixture("fstype8.cff")},
      {"other Private values", a, MergeFixture("bold.cff")},
      {"name-keyed and CID-keyed", a, cid},
      {"code 0x41 on A and on D", MergeFixture("code_a.cff"), MergeFixture("code_b.cff")},
      {"not a CFF program", a, std::string(200, 'x')},
      {"an empty program", "", a},
      {"a cut program", a, a.substr(0, a.size() / 2)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MergeCFF(c.first, c.second), "") << c.what;
    EXPECT_EQ(TempFiles(), 0u) << c.what;
  }
}

using CFFWrapperTest = tt_test::TrueTypeTest;

TEST_F(CFFWrapperTest, WrappersStopOnceTheWriterFailed) {
  CFFWrite write(nullptr, nullptr, nullptr);
  struct Client {
    int begins = 0;
  } client;
  write.ok = true;
  write.writerBegin = [](GlyphCallbacks* cb, GlyphInfo*) {
    ++static_cast<Client*>(cb->direct_ctx)->begins;
    return 4;
  };
  static int recorded;
  write.writerEnd = [](GlyphCallbacks* cb) { recorded = cb->info->iFD; };
  GlyphCallbacks cb{};
  cb.direct_ctx = &client;
  cb.indirect_ctx = &write;
  GlyphInfo info{};
  info.iFD = 1;
  cb.info = &info;
  int32_t remap[2] = {0x105, 0x107};
  write.currentRemap = remap;
  write.currentRemapCount = 2;
  // The writer's answer is not passed on. The reader parses with its own index; the writer
  // records the remap entry's low byte.
  EXPECT_EQ(CFFWriteGlyphCallback(&cb, &info), kGlyphParse);
  EXPECT_EQ(info.iFD, 1);
  recorded = -1;
  CFFWriteEndCallback(&cb);
  EXPECT_EQ(recorded, 7);
  EXPECT_EQ(info.iFD, 1);
  // Index 7 lies past the two dictionaries: the writer stops.
  info.iFD = 7;
  EXPECT_EQ(CFFWriteGlyphCallback(&cb, &info), kGlyphQuit);
  EXPECT_FALSE(write.ok);
  info.iFD = 0;
  EXPECT_EQ(CFFWriteGlyphCallback(&cb, &info), kGlyphQuit);
  EXPECT_EQ(client.begins, 1);
}

// The writer's status after a glyph: the failures that leave its font set unusable stop the
// merge; the others are the driver's to judge once the reader is done.
TEST_F(CFFWrapperTest, EndCallbackStopsOnTheWritersFailures) {
  CFFWrite write(nullptr, nullptr, nullptr);
  ASSERT_NE(write.writer, nullptr);
  static int32_t status;
  static int ends;
  write.writerEnd = [](GlyphCallbacks* cb) {
    ++ends;
    static_cast<CFFWrite*>(cb->indirect_ctx)->writer->common.err = status;
  };
  GlyphCallbacks cb{};
  cb.indirect_ctx = &write;
  const struct {
    int32_t status;
    bool ok;
  } cases[] = {{kCFFWriteOK, true},          {kCFFWriteNoMemory, false},
               {kCFFWriteDestination, false}, {kCFFWriteTemporary, false},
               {kCFFWriteBadDict, false},     {kCFFWriteUnimplemented, true},
               {kCFFWriteNoNotdef, true},     {kCFFWriteGlyphKind, true},
               {kCFFWriteSameCharstring, true}, {kCFFWriteOtherCharstring, false}};
  ends = 0;
  for (const auto& c : cases) {
    write.ok = true;
    status = c.status;
    CFFWriteEndCallback(&cb);
    EXPECT_EQ(write.ok, c.ok) << "status " << c.status;
  }
  EXPECT_EQ(ends, 10);
  write.writer->common.err = 0;
}

}  // namespace
