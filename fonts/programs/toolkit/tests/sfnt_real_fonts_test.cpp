// The sfnt reader and writer over real fonts and the corpus's TrueType programs, checked with
// fontTools (Debian's python3) and FreeType.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "fonts/programs/toolkit/sfnt.h"
#include "fonts/programs/toolkit/tests/real_fonts.h"
#include "fonts/programs/toolkit/tests/toolkit_fakes.h"
#include "test_support.h"
#include "testing/fonts/sfnt_clients.h"

namespace {

namespace fs = std::filesystem;
using lark_testing::ReadFile;
using lark_testing::RunProcess;
using lark_testing::TempDir;
using lark_testing::WriteFile;

// Reads real fonts with the sfnt reader, writes them back with the writer, and has fontTools and
// FreeType judge both results. Directories are turned into text in the format that the Python
// script prints, so a whole run is compared as one string. The first test makes two copies of each
// font, one with checksums worked out anew and one with the source's checksums handed on. The
// second builds a two-member collection with fontTools and reads its members through one reader.
const char* const kSystemFonts[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
    "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf",
};

// Runs a fontTools script with Debian's python3; its standard output.
std::string FontTools(const std::string& script, const std::vector<std::string>& args) {
  // With -c, Python puts the arguments after the script into sys.argv from index 1, which is where
  // the scripts look for their paths.
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", script};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out;
  EXPECT_EQ(RunProcess(argv, {}, &out), 0) << script;
  return out;
}

// One line per table, sorted by tag: "tag checksum offset length".
const char kDirectoryScript[] = R"(
import sys
from fontTools.ttLib import TTFont, TTCollection
for p in sys.argv[1:]:
    if p.endswith('.ttc'):
        readers = [f.reader for f in TTCollection(p).fonts]
    else:
        readers = [TTFont(p).reader]
    for r in readers:
        for tag in sorted(r.tables):
            e = r.tables[tag]
            print(tag, e.checkSum, e.offset, e.length)
        print('--')
)";

// Takes the high byte first, as tags are stored: 0x676C7966 gives "glyf".
std::string TagText(uint32_t tag) {
  return std::string{char(tag >> 24), char(tag >> 16), char(tag >> 8), char(tag)};
}

// Works on its own copy, so the caller's list keeps the order in which the reader gave it.
// Unsigned tag order matches the script's string sort for ASCII tags.
std::vector<SfntTableEntry> Sorted(std::vector<SfntTableEntry> entries) {
  std::sort(entries.begin(), entries.end(),
            [](const SfntTableEntry& a, const SfntTableEntry& b) { return a.tag < b.tag; });
  return entries;
}

// Must match the script's print output byte for byte: four fields with single spaces, decimal
// numbers, and a "--" line closing each directory.
std::string Listing(const std::vector<SfntTableEntry>& entries) {
  std::ostringstream s;
  for (const SfntTableEntry& e : Sorted(entries))
    s << TagText(e.tag) << ' ' << e.checksum << ' ' << e.offset << ' ' << e.length << '\n';
  s << "--\n";
  return s.str();
}

// Holds the fakes whose procedure tables the reader and writer are given, so it has to outlive
// both of them.
struct Toolkit {
  FakeMemory mem;
  FakeStreams stm;
};

// The directory of the font (or member) at origin.
std::vector<SfntTableEntry> ReadDirectory(Toolkit& t, SfntReaderCtx* reader, FakeStream* source,
                                          uint32_t origin, uint32_t* version) {
  // Entries are copied out by value, because callers go on using them after SfntReaderFree.
  std::vector<SfntTableEntry> entries;
  EXPECT_EQ(SfntReaderRead(reader, source, origin, version), 0);
  while (const SfntTableEntry* e = SfntTableIterNext(reader)) entries.push_back(*e);
  (void)t;
  return entries;
}

// Copies the listed tables of a font into a new file and returns its bytes. With supplyChecksums
// the checksums in the entries are handed on; the steps must run in the order add, fill, lay out,
// end.
std::string WriteBack(const std::string& font, const std::vector<SfntTableEntry>& entries,
                      uint32_t version, bool supplyChecksums) {
  Toolkit t;
  auto out = t.stm.Add(kToolkitStreamSfntDestination);
  SfntWriterCtx* writer =
      SfntWriterNew(&t.mem.procs, &t.stm.procs, kToolkitSfntWriterVersion, TOOLKIT_TYPE_SIZES);
  std::vector<sfnt_clients::TableCopy> tables;
  for (const SfntTableEntry& e : entries)
    tables.push_back({&font, e, supplyChecksums, !supplyChecksums});
  for (int32_t result : sfnt_clients::AddTableCopies(writer, tables)) EXPECT_EQ(result, 0);
  EXPECT_EQ(SfntWriterFillTables(writer), 0);
  EXPECT_EQ(SfntWriterLayout(writer), 0);
  // The null destination makes the writer open the stream registered above, whose bytes stay
  // reachable through out.
  EXPECT_EQ(SfntWriterEnd(writer, nullptr, version), 0);
  SfntWriterFree(writer);
  EXPECT_EQ(t.mem.allocations, 0);
  return out->data;
}

// Adds the file's big-endian words modulo 2^32. A tail shorter than four bytes is left out: of 10
// bytes, the words at 0 and 4 count.
uint32_t FileWordSum(const std::string& s) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 3 < s.size(); i += 4) sum += Get32(s, i);
  return sum;
}

// The system fonts and every TrueType program of the corpus.
std::vector<fs::path> RealFonts(const TempDir& dir) {
  std::vector<fs::path> fonts(std::begin(kSystemFonts), std::end(kSystemFonts));
  const std::vector<fs::path> corpus = real_fonts::CorpusPrograms(dir, {".ttf"});
  EXPECT_EQ(corpus.size(), 7u) << "FontFile2 programs of the corpus";
  fonts.insert(fonts.end(), corpus.begin(), corpus.end());
  return fonts;
}

TEST(SfntRealFonts, DirectoriesAndRoundTripsAgreeWithFontToolsAndFreeType) {
  TempDir programs;
  TempDir out;
  const std::vector<fs::path> fonts = RealFonts(programs);
  std::vector<std::string> sources, written;
  std::string ours;
  std::string sourceChecksumListing;
  for (const fs::path& p : fonts) {
    SCOPED_TRACE(p.string());
    const std::string font = ReadFile(p);
    Toolkit t;
    // This stream isn't registered with t.stm; it goes to the reader directly as an open handle.
    auto source = std::make_shared<FakeStream>();
    source->data = font;
    source->chunk = 4096;
    SfntReaderCtx* reader =
        SfntReaderNew(&t.mem.procs, &t.stm.procs, kToolkitSfntReaderVersion, TOOLKIT_TYPE_SIZES);
    uint32_t version = 0;
    const std::vector<SfntTableEntry> entries = ReadDirectory(t, reader, source.get(), 0, &version);
    SfntReaderFree(reader);
    EXPECT_EQ(t.mem.allocations, 0);
    ours += Listing(entries);

    const std::string copy = WriteBack(font, entries, version, false);
    // The sfnt format sets head's adjustment to this constant minus the sum of the file with that
    // field at zero, so the finished file adds up to the constant.
    EXPECT_EQ(FileWordSum(copy), 0xB1B0AFBAu);
    EXPECT_EQ(Get32(copy, 0), version);
    const fs::path copyPath = out / (p.filename().string() + ".copy" + p.extension().string());
    WriteFile(copyPath, copy);
    written.push_back(copyPath.string());
    EXPECT_EQ(real_fonts::FreeTypeGlyphs(copy), real_fonts::FreeTypeGlyphs(font));
    // FreeTypeGlyphs gives -1 for a font it can't open, and two failures would pass the equality
    // above.
    EXPECT_GT(real_fonts::FreeTypeGlyphs(font), 0);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    if (p.filename().string().rfind("gs_", 0) == 0) {
      EXPECT_EQ(real_fonts::FreeTypeGlyphs(font), 6253) << "Ghostscript keeps every glyph slot";
    }

    // Handing on the source's checksums keeps tags, checksums and lengths.
    const std::string same = WriteBack(font, entries, version, true);
    Toolkit t2;
    auto reread = std::make_shared<FakeStream>();
    reread->data = same;
    SfntReaderCtx* r2 =
        SfntReaderNew(&t2.mem.procs, &t2.stm.procs, kToolkitSfntReaderVersion, TOOLKIT_TYPE_SIZES);
    const std::vector<SfntTableEntry> again =
        Sorted(ReadDirectory(t2, r2, reread.get(), 0, nullptr));
    SfntReaderFree(r2);
    const std::vector<SfntTableEntry> before = Sorted(entries);
    // Stops the test on a size mismatch, because the loop below indexes both lists. Offsets aren't
    // compared, since the writer lays the tables out anew.
    ASSERT_EQ(again.size(), before.size());
    for (size_t i = 0; i < again.size(); ++i) {
      EXPECT_EQ(again[i].tag, before[i].tag);
      EXPECT_EQ(again[i].checksum, before[i].checksum) << TagText(before[i].tag);
      EXPECT_EQ(again[i].length, before[i].length);
    }
    sources.push_back(p.string());
  }
  // Guards against an almost empty listing. The comparison that follows also needs sources in the
  // order in which ours was built.
  EXPECT_GT(ours.size(), 2000u);
  EXPECT_EQ(FontTools(kDirectoryScript, sources), ours);

  // fontTools reads every table of what was written with its checksums checked.
  const std::string check = FontTools(R"(
import sys
from fontTools.ttLib import TTFont
for p in sys.argv[1:]:
    r = TTFont(p, checkChecksums=2).reader
    [r[t] for t in r.keys()]
    print('ok')
)",
                                      written);
  std::string oks;
  // One "ok" is due per file: checkChecksums=2 makes fontTools raise an error on a bad checksum,
  // which ends the script early.
  for (size_t i = 0; i < written.size(); ++i) oks += "ok\n";
  EXPECT_EQ(check, oks);
}

TEST(SfntRealFonts, CollectionMembersHaveFontToolsDirectories) {
  TempDir dir;
  const fs::path ttc = dir / "pair.ttc";
  FontTools(R"(
import sys
from fontTools.ttLib import TTFont, TTCollection
c = TTCollection()
c.fonts = [TTFont(p) for p in sys.argv[2:]]
c.save(sys.argv[1])
)",
            {ttc.string(), "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
             "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"});
  Toolkit t;
  // Registered as the source stream, so the null handles below make the reader open it itself.
  auto source = t.stm.Add(kToolkitStreamSfntSource, ReadFile(ttc));
  source->chunk = 1000;
  SfntReaderCtx* reader =
      SfntReaderNew(&t.mem.procs, &t.stm.procs, kToolkitSfntReaderVersion, TOOLKIT_TYPE_SIZES);
  uint32_t version = 0;
  ASSERT_EQ(SfntReaderRead(reader, nullptr, 0, &version), 0);
  EXPECT_EQ(version, SfntTag("ttcf"));
  ASSERT_EQ(SfntCollectionMemberCount(reader), 2);
  std::string ours;
  for (int32_t i = 0; i < 2; ++i) {
    // The collection starts at offset 0 of the file, so the member offset can serve directly as
    // the origin of the next read.
    const uint32_t origin = SfntCollectionMemberOffset(reader, i);
    ours += Listing(ReadDirectory(t, reader, nullptr, origin, &version));
    EXPECT_EQ(version, 0x00010000u);
  }
  // The reader opened the stream, so ending the reader must also close it.
  EXPECT_EQ(SfntReaderEnd(reader), 0);
  EXPECT_TRUE(source->closed);
  SfntReaderFree(reader);
  EXPECT_EQ(FontTools(kDirectoryScript, {ttc.string()}), ours);
}

}  // namespace
