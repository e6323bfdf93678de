// Merged TrueType programs and programs under a new name, checked with fontTools and FreeType.
#include <cstring>

#include "cos/tests/cos_open_env.h"
#include "fonts/programs/tests/tt_test_env.h"

namespace {

using tt_test::Fixture;
using tt_test::Fixtures;
using tt_test::Merge;
using tt_test::Opened;

// Merges TrueType programs, or rewrites one under a new name, and reads the results back through
// the project's own reader, fontTools scripts, FreeType and Ghostscript. Save and Check hand bytes
// to outside programs as files in written, a folder apart from temp, so those files do not enter
// the TempFiles count. An Opened keeps its copy in a temporary file while it lives, so tests take
// that count before they open a result or after it has gone out of scope. The last test swaps in a
// file system whose writes run short, to see that a failed merge leaves nothing behind.
struct TTWriteTest : tt_test::TrueTypeTest {
  // Runs a check script over files written into the test's folder; its output.
  std::string Check(const char* script, const std::vector<std::string>& files) {
    // With -c the script text takes the place of a script file, so the scripts find the first path
    // in sys.argv[1].
    std::vector<std::string> argv = {"/usr/bin/python3", "-c", script};
    for (const std::string& f : files) argv.push_back(f);
    std::string out;
    EXPECT_EQ(lark_testing::RunProcess(argv, {}, &out), 0) << out;
    return out;
  }
  std::string Save(const std::string& name, const std::string& bytes) {
    const std::string path = (written.path() / name).string();
    lark_testing::WriteFile(path, bytes);
    return path;
  }
  lark_testing::TempDir written;
};

// The merged A and B against both sources: prints a line per finding, "ok" when there is none.
constexpr const char* kMergeCheck = R"PY(
import sys
from fontTools.ttLib import TTFont
m = TTFont(sys.argv[1], checkChecksums=2)
a, b = TTFont(sys.argv[2]), TTFont(sys.argv[3])
bad = []
if m["maxp"].numGlyphs != 6253: bad.append("glyphs %d" % m["maxp"].numGlyphs)
order = m.getGlyphOrder()
def data(font, name):
    g = font["glyf"][name]
    g.expand(font["glyf"])
    return g.compile(font["glyf"]) if g.numberOfContours else b""
for i in list(range(36, 62)) + list(range(68, 94)):
    src = a if i < 62 else b
    n = order[i]
    if data(m, n) != data(src, n): bad.append("glyf " + n)
    if m["hmtx"][n] != src["hmtx"][n]: bad.append("hmtx " + n)
for p, e in ((3, 1), (0, 3)):
    union = dict(a["cmap"].getcmap(p, e).cmap)
    union.update(b["cmap"].getcmap(p, e).cmap)
    if m["cmap"].getcmap(p, e).cmap != union: bad.append("cmap %d %d" % (p, e))
mac = m["cmap"].getcmap(1, 0)
codes = sorted(mac.cmap)
if mac.format != 6 or codes[0] != 0x41 or codes[-1] != 0x7A: bad.append("mac range")
got = [m.getGlyphID(mac.cmap.get(c, ".notdef")) for c in range(0x41, 0x7B)]
want = [a.getGlyphID(a["cmap"].getcmap(1, 0).cmap[c]) if c <= 0x5A else
        b.getGlyphID(b["cmap"].getcmap(1, 0).cmap[c]) if c >= 0x61 else 0 for c in range(0x41, 0x7B)]
if got != want: bad.append("mac glyphs")
print("\n".join(bad) or "ok")
)PY";

TEST_F(TTWriteTest, SubsetsAAndBMergeIntoOneProgram) {
  const std::string merged = Merge(Fixture("subA.ttf"), Fixture("subB.ttf"));
  ASSERT_FALSE(merged.empty());
  EXPECT_EQ(TempFiles(), 0u) << "the released program takes its file along";
  EXPECT_EQ(Check(kMergeCheck, {Save("merged.ttf", merged), Fixtures::Get().Path("subA.ttf"),
                                Fixtures::Get().Path("subB.ttf")}),
            "ok\n");
  EXPECT_EQ(real_fonts::FreeTypeGlyphs(merged), 6253);
  // The (1,0) subtable: format 6 over 58 codes.
  Opened m(merged);
  ASSERT_TRUE(m->LoadCmaps());
  EXPECT_EQ(m->macKind, kTTKindMacTrimmed);
  EXPECT_EQ(m->macMap->begin()->first, 0x41);
  EXPECT_EQ(m->macMap->rbegin()->first, 0x7A);
  // Skips the 4-byte cmap header, one 8-byte record, and the platform and encoding ids of the
  // second record to reach that record's subtable offset. In format 6 the entry count lies 8 bytes
  // into the subtable: 0x7A - 0x41 + 1 = 58.
  const SfntTableEntry* cmap = m->FindTable(SfntTag("cmap"));
  const ASUns32 macOffset = m->ReadUInt32(cmap->offset + 4 + 8 + 4);
  EXPECT_EQ(m->ReadUInt16(cmap->offset + macOffset + 8), 58);
  // Table order: glyf, loca, cmap, name, then the others.
  std::vector<ASUns32> offsets;
  // SfntTag takes a four-letter literal with its terminator, an array of five chars. The loop
  // variable has decayed to a pointer, so the cast gives it back that array type; a tag of another
  // length would break this.
  for (const char* tag : {"glyf", "loca", "cmap", "name", "FFTM"})
    offsets.push_back(m->FindTable(SfntTag(*reinterpret_cast<const char(*)[5]>(tag)))->offset);
  EXPECT_TRUE(std::is_sorted(offsets.begin(), offsets.end()));
}

// The cmap of a merged program: (subtable offset of record i, its bytes read through the reader).
ASUns16 CmapWord(TTFRead& p, ASUns32 record, ASUns32 at) {
  const SfntTableEntry* cmap = p.FindTable(SfntTag("cmap"));
  // Record i starts at 4 + 8 * i and holds its subtable offset in its last 4 bytes. For record 1
  // that is 4 + 8 + 4 = 16. The offset counts from the start of the cmap table, and at counts
  // bytes from the start of the subtable.
  const ASUns32 offset = p.ReadUInt32(cmap->offset + 4 + 8 * record + 4);
  return p.ReadUInt16(cmap->offset + offset + at);
}

TEST_F(TTWriteTest, MergedFormat4AndFormat6Subtables) {
  // Codes 0x41 and 0x42 go to glyphs 5 and 6, so code and glyph rise together and one segment can
  // hold both.
  Opened f4(Merge(Fixture("map41to5.ttf"), Fixture("map42to6.ttf")));
  ASSERT_FALSE(f4->failed);
  ASSERT_EQ(f4->ReadUInt16(f4->FindTable(SfntTag("cmap"))->offset + 2), 1) << "one (3,1) subtable";
  // format, length, language, segCountX2, searchRange, entrySelector, rangeShift, endCode[2],
  // pad, startCode[2], idDelta[2], idRangeOffset[2]
  const std::vector<ASUns16> want = {4,      32,     0,      4,      4,      1, 0, 0x42,
                                     0xFFFF, 0,      0x41,   0xFFFF, 0xFFC4, 1, 0, 0};
  // The delta is 5 - 0x41 = -60, which is 0xFFC4 in 16 bits, and 0x42 + 0xFFC4 gives 6 modulo
  // 65536. The second segment is the closing 0xFFFF one that format 4 requires. Two segments make
  // segCountX2 and searchRange 4, entrySelector 1 and rangeShift 0; the 16 words make the length
  // 32.
  std::vector<ASUns16> got;
  for (ASUns32 i = 0; i < want.size(); ++i) got.push_back(CmapWord(*f4, 0, 2 * i));
  EXPECT_EQ(got, want);

  Opened f6(Merge(Fixture("mac32to40.ttf"), Fixture("mac50.ttf")));
  ASSERT_FALSE(f6->failed);
  ASSERT_TRUE(f6->LoadCmaps());
  // Format 6 is a single run of codes: first code at byte 6, entry count at 8, glyphs from 10 on.
  // Codes 32 to 50 take 50 - 32 + 1 = 19 entries.
  EXPECT_EQ(CmapWord(*f6, 0, 0), 6);
  EXPECT_EQ(CmapWord(*f6, 0, 6), 32);
  EXPECT_EQ(CmapWord(*f6, 0, 8), 19);
  // Codes 41 to 49 belong to neither program, but the run cannot skip them, so their entries must
  // be glyph 0. Code 50 sits at index 50 - 32 = 18.
  for (ASUns32 c = 41; c < 50; ++c) EXPECT_EQ(CmapWord(*f6, 0, 10 + 2 * (c - 32)), 0);
  EXPECT_EQ(CmapWord(*f6, 0, 10 + 2 * 18), 3);
  EXPECT_EQ(f6->winMap, nullptr) << "neither program has a Windows map, so none is written";

  // Only the second has a (1,0) subtable: the merged one takes its format.
  Opened mixed(Merge(Fixture("map41to5.ttf"), Fixture("mac50.ttf")));
  ASSERT_TRUE(mixed->LoadCmaps());
  // Each source brings one subtable, so the merged cmap has two records. The maps below show that
  // neither picked up codes from the other.
  EXPECT_EQ(mixed->ReadUInt16(mixed->FindTable(SfntTag("cmap"))->offset + 2), 2);
  EXPECT_EQ(mixed->macKind, kTTKindMacTrimmed);
  EXPECT_EQ(*mixed->macMap, (TTCodeMap{{50, 3}}));
  EXPECT_EQ(mixed->winKind, kTTKindWinUnicode);
  EXPECT_EQ(*mixed->winMap, (TTCodeMap{{0x41, 5}}));
}

TEST_F(TTWriteTest, GlyphsThatDisagreeOrOverflowShortLocationsAreNotMerged) {
  for (const char* other : {"glyph5other.ttf", "glyph5longer.ttf"}) {
    {
      // CanMergeWith accepts these pairs, so the refusal below comes from a later stage of the
      // merge. The inner block closes both readers before TempFiles counts, since their copies lie
      // in the same folder.
      Opened a(Fixture("map41to5.ttf")), b(Fixture(other));
      EXPECT_TRUE(a->CanMergeWith(*b)) << other;
    }
    EXPECT_EQ(Merge(Fixture("map41to5.ttf"), Fixture(other)), "") << other;
    EXPECT_EQ(TempFiles(), 0u);
  }
  // 99,992 and 100,064 bytes of glyph data: more than short locations reach.
  {
    // Short locations store half the offset in 16 bits and so reach 2 * 65535 = 131,070 bytes.
    // Together the two programs have 200,056 bytes, although each fits alone and neither has long
    // locations.
    Opened low(Fixture("low.ttf")), high(Fixture("high.ttf"));
    ASSERT_TRUE(low->CanMergeWith(*high));
    EXPECT_FALSE(low->longLocations);
  }
  EXPECT_EQ(Merge(Fixture("low.ttf"), Fixture("high.ttf")), "");
  EXPECT_EQ(TempFiles(), 0u);
  // A refusal for another reason than the glyph data: here the second program is a variant of the
  // first itself.
  EXPECT_EQ(Merge(Fixture("subA.ttf"), Fixture("subA-maxp.ttf")), "");
  EXPECT_EQ(TempFiles(), 0u);
}

TEST_F(TTWriteTest, MergedNamesComeFromTheSecondWhenTheFirstHasNone) {
  const std::string merged = Merge(Fixture("subA-noname.ttf"), Fixture("subB.ttf"));
  ASSERT_FALSE(merged.empty());
  Opened m(merged), b(Fixture("subB.ttf"));
  const SfntTableEntry* mine = m->FindTable(SfntTag("name"));
  const SfntTableEntry* theirs = b->FindTable(SfntTag("name"));
  ASSERT_NE(mine, nullptr);
  ASSERT_EQ(mine->length, theirs->length);
  // The lengths were compared first, so one length serves for both ranges. The offsets may differ,
  // as the tables need not lie at the same place in the two programs.
  EXPECT_TRUE(m->RangesEqual(mine->offset, *b, theirs->offset, mine->length));
}

// Names of a program written under "ABC-Regular", and every other table against the source.
constexpr const char* kRenameCheck = R"PY(
import sys
from fontTools.ttLib import TTFont
out, src = TTFont(sys.argv[1], checkChecksums=2), TTFont(sys.argv[2])
for n in out["name"].names:
    print(n.platformID, n.platEncID, n.langID, n.nameID, n.toUnicode())
for tag in sorted(src.reader.keys()):
    if tag == "name": continue
    o, s = out.reader[tag], src.reader[tag]
    if tag == "head": o, s = o[:8] + o[12:], s[:8] + s[12:]
    same = o == s and out.reader.tables[tag].checkSum == src.reader.tables[tag].checkSum
    if not same: print("differs", tag)
print("tables", *sorted(out.reader.keys()))
)PY";

TEST_F(TTWriteTest, ProgramUnderANewName) {
  // The output goes to written, so the zero count below speaks only of temporary files left by the
  // writer.
  const std::string path = (written.path() / "ABC-Regular").string();
  const std::string a = Fixture("subA.ttf");
  ASStm source = ASMemStmOpenRead(a.data(), static_cast<int32_t>(a.size()));
  EXPECT_TRUE(WriteTrueTypeFileUnderName(source, "ABC-Regular", path.c_str()));
  ASStmClose(source);
  EXPECT_EQ(TempFiles(), 0u);
  const std::string report = Check(kRenameCheck, {path, Fixtures::Get().Path("subA.ttf")});
  Opened src(a);
  ASSERT_TRUE(src->LoadNames());
  // Finds the text of name 0 for a platform, the one name the rewritten program is expected to
  // take over from its source. Platform 3 stores big-endian UTF-16, so the loop keeps the second
  // byte of each pair; that is enough for characters below 256.
  auto sourceName = [&](ASUns16 platform) {
    for (ASInt32 i = 0; i < src->names->recordCount; ++i) {
      const auto& r = src->names->records[i];
      if (r.platformID == platform && r.nameID == 0) {
        std::string s(reinterpret_cast<const char*>(src->names->data + r.offset), r.length);
        if (platform == 1) return s;
        std::string narrow;
        for (size_t k = 1; k < s.size(); k += 2) narrow += s[k];
        return narrow;
      }
    }
    return std::string();
  };
  // The new name is split at its hyphen: family (1) is ABC and subfamily (2) is Regular, while
  // names 3, 4 and 6 carry it whole. Platform 1 gets four records without the split pair and
  // platform 3 gets six, in the order in which the script prints them.
  const std::string want = "1 0 0 0 " + sourceName(1) +
                           "\n"
                           "1 0 0 3 ABC-Regular\n1 0 0 4 ABC-Regular\n1 0 0 6 ABC-Regular\n"
                           "3 1 1033 0 " +
                           sourceName(3) +
                           "\n"
                           "3 1 1033 1 ABC\n3 1 1033 2 Regular\n3 1 1033 3 ABC-Regular\n"
                           "3 1 1033 4 ABC-Regular\n3 1 1033 6 ABC-Regular\n";
  ASSERT_GT(report.size(), want.size());
  EXPECT_EQ(report.substr(0, want.size()), want);
  // The script prints its findings between the names and the line of tables. Finding that line
  // right after the wanted text rules out an eleventh record.
  EXPECT_EQ(report.compare(want.size(), 7, "tables "), 0) << "ten records, no more";
  EXPECT_EQ(report.find("differs"), std::string::npos) << report;
}

TEST_F(TTWriteTest, CorpusProgramsUnderANewName) {
  struct Want {
    const char* prefix;
    bool written;
  };
  std::map<std::string, bool> results;
  int n = 0;
  for (const auto& program : Fixtures::Get().corpus) {
    const std::string bytes = lark_testing::ReadFile(program);
    // Numbered names keep the outputs apart, so a file left by one program cannot be taken for the
    // output of the next.
    const std::string path = (written.path() / ("F" + std::to_string(n++))).string();
    ASStm source = ASMemStmOpenRead(bytes.data(), static_cast<int32_t>(bytes.size()));
    const bool ok = WriteTrueTypeFileUnderName(source, "Lark-Test", path.c_str());
    ASStmClose(source);
    results[program.filename().string()] = ok;
    // Existence must match the result both ways: a written program has its file, and a refused one
    // leaves not even a partial file.
    EXPECT_EQ(std::filesystem::exists(path), ok) << program;
    EXPECT_EQ(TempFiles(), 0u);
    if (!ok) continue;
    const std::string out = lark_testing::ReadFile(path);
    EXPECT_GT(real_fonts::FreeTypeGlyphs(out), 0) << program;
    Opened src(bytes), dst(out);
    // A source without a name table must not gain one by being renamed.
    EXPECT_EQ(dst->FindTable(SfntTag("name")) != nullptr, src->FindTable(SfntTag("name")) != nullptr);
  }
  int cairoWritten = 0, cairoRefused = 0;
  for (const auto& [name, ok] : results) {
    SCOPED_TRACE(name);
    // rfind with position 0 can match only at the start, so this tests a prefix without searching
    // the rest of the name.
    if (name.rfind("libreoffice", 0) == 0) {
      EXPECT_FALSE(ok) << "(1,0) only";
    }
    if (name.rfind("pdftex", 0) == 0 || name.rfind("gs_", 0) == 0) {
      EXPECT_TRUE(ok);
    }
    // The conditional yields one of the two counters itself, and the increment applies to that
    // one.
    if (name.rfind("cairo", 0) == 0) (ok ? cairoWritten : cairoRefused)++;
  }
  EXPECT_EQ(cairoWritten, 1) << "the simple font's (3,1)";
  EXPECT_EQ(cairoRefused, 1) << "the CID font has no cmap";

  const std::string sym = Fixture("symASCII.ttf");
  ASStm source = ASMemStmOpenRead(sym.data(), static_cast<int32_t>(sym.size()));
  const std::string path = (written.path() / "sym").string();
  // A refused program outside the corpus; again no file may appear at the path.
  EXPECT_FALSE(WriteTrueTypeFileUnderName(source, "Sym", path.c_str()));
  ASStmClose(source);
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace

namespace {

// Two pages: "ABC" in a font with program a, "abc" in one with program b.
std::string TwoPagePdf(const std::string& a, const std::string& b) {
  PdfWriter w;
  w.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.Object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
  for (int page = 0; page < 2; ++page) {
    // Page 0 uses objects 10 to 13 and page 1 uses 20 to 23, for the font, its descriptor, the
    // program and the contents in that order. The spacing keeps them clear of each other and of
    // objects 1 to 4.
    const int font = 10 + 10 * page;
    const std::string first = page == 0 ? "65" : "97";
    const std::string text = page == 0 ? "ABC" : "abc";
    w.Object(3 + page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 80] /Contents " +
                           std::to_string(font + 3) + " 0 R /Resources << /Font << /F1 " +
                           std::to_string(font) + " 0 R >> >> >>");
    w.Object(font, "<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /FirstChar " + first +
                       " /LastChar " + first + " /Widths [700] /Encoding /WinAnsiEncoding"
                       " /FontDescriptor " + std::to_string(font + 1) + " 0 R >>");
    w.Object(font + 1,
             "<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontBBox [-1021 -463 "
             "1793 1232] /ItalicAngle 0 /Ascent 928 /Descent -236 /CapHeight 729 /StemV 80 "
             "/FontFile2 " + std::to_string(font + 2) + " 0 R >>");
    // Only the two programs and their lengths vary between calls. Text, widths and descriptor stay
    // the same, so a difference in the rendered pages comes from the programs.
    const std::string& program = page == 0 ? a : b;
    w.Stream(font + 2, "/Length1 " + std::to_string(program.size()), program);
    w.Stream(font + 3, "", "BT /F1 48 Tf 10 20 Td (" + text + ") Tj ET");
  }
  w.Finish();
  return w.text;
}

TEST_F(TTWriteTest, MergedProgramDrawsBothPagesAsTheSubsetsDo) {
  if (!lark_testing::HaveProgram("gs")) GTEST_SKIP() << "Ghostscript not installed";
  const std::string a = Fixture("subA.ttf"), b = Fixture("subB.ttf");
  const std::string merged = Merge(a, b);
  ASSERT_FALSE(merged.empty());
  auto render = [&](const std::string& name, const std::string& pdf) {
    const std::string in = Save(name + ".pdf", pdf);
    // Ghostscript replaces %d with the page number, counted from 1, which gives the two files read
    // below.
    const std::string out = (written.path() / (name + "-%d.pgm")).string();
    std::string ignored;
    EXPECT_EQ(lark_testing::RunProcess({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE",
                                        "-sDEVICE=pgmraw", "-r150", "-sOutputFile=" + out, in},
                                       {}, &ignored),
              0);
    return lark_testing::ReadFile(written.path() / (name + "-1.pgm")) + "|" +
           lark_testing::ReadFile(written.path() / (name + "-2.pgm"));
  };
  const std::string subsets = render("subsets", TwoPagePdf(a, b));
  const std::string both = render("merged", TwoPagePdf(merged, merged));
  // Guards against two empty results that compare equal. A page of 200 by 80 points at 150 dpi is
  // about 417 by 167 pixels, far more than 1000 bytes.
  EXPECT_GT(subsets.size(), 1000u);
  // Comparing to a bool keeps the pixel data of both pages out of a failure message.
  EXPECT_TRUE(subsets == both) << "the merged program draws other pixels";
  // A page drawn with the wrong program differs, so the comparison sees glyphs.
  EXPECT_FALSE(render("swapped", TwoPagePdf(b, a)) == subsets);
}

}  // namespace

namespace {

// The default file system with a budget of bytes that writes may take; past it they run short.
struct ShortWritesFs {
  // Static because the write replacement is a lambda without captures, which is what a plain
  // function pointer needs. The table is static too, so the pointer passed on stays valid after
  // Install returns.
  static inline int64_t budget = 0;
  static inline ASFileSysProcs procs{};
  static void Install(int64_t bytes) {
    budget = bytes;
    // Starts from a copy of the default procedures and replaces write alone, so opening, reading
    // and removing files work as usual.
    procs = *ASGetDefaultFileSys();
    procs.write = [](const void* buf, ASUns32 size, ASUns32 count, ASMDFile f,
                     ASErrorCode* err) -> ASUns32 {
      // Widened before multiplying, since size * count in 32 bits could wrap. The write then takes
      // what the budget still allows: with 100 bytes left, a request for 4096 writes 100 and the
      // next one writes 0.
      const int64_t want = int64_t{size} * count;
      const int64_t take = std::min<int64_t>(want, std::max<int64_t>(budget, 0));
      budget -= take;
      return ASGetDefaultFileSys()->write(buf, 1, static_cast<ASUns32>(take), f, err);
    };
    ASSetTempFileSys(&procs);
  }
};

TEST_F(TTWriteTest, ShortWritesLeaveNoMergeAndNoFiles) {
  const std::string a = Fixture("subA.ttf"), b = Fixture("subB.ttf");
  ShortWritesFs::Install(int64_t{1} << 40);
  EXPECT_TRUE(ASSetTempFolder(nullptr, ::Path(near.c_str())));
  // The size of an undisturbed merge, from which the failing budgets are worked out. A budget of
  // whole - 1 lets all but the last byte through.
  const auto whole = static_cast<int64_t>(Merge(a, b).size());
  ASSERT_GT(whole, 0);
  // The two programs are read in memory: only the merged program is written, and a write that
  // runs short anywhere in it (at its start, inside it, just short of its end) leaves nothing.
  for (int64_t bytes : {int64_t{0}, whole / 2, whole - 1}) {
    SCOPED_TRACE(bytes);
    ShortWritesFs::Install(bytes);
    EXPECT_TRUE(ASSetTempFolder(nullptr, ::Path(near.c_str())));
    EXPECT_EQ(Merge(a, b), "");
    EXPECT_EQ(TempFiles(), 0u);
  }
  // Repeats the merge with ample room after the failures, to show that they left no state behind
  // that blocks a later merge.
  ShortWritesFs::Install(int64_t{1} << 40);
  EXPECT_TRUE(ASSetTempFolder(nullptr, ::Path(near.c_str())));
  EXPECT_NE(Merge(a, b), "") << "with room enough the same merge is done";
  EXPECT_EQ(TempFiles(), 0u);
  // Takes the budgeted procedures out again, so that tests run later in the process do not write
  // against what is left of the budget.
  ASSetTempFileSys(nullptr);
}

}  // namespace
