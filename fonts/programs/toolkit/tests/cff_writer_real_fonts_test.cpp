// Every URW OpenType font and every CFF program of the corpus read by our reader and written back
// by our writer, with flags 0 and 0x92: fontTools compares each result with its source (names,
// encoding, Top and Private values, glyph order, outlines, widths and stems), FreeType opens it,
// and Ghostscript draws the same page from it as from the source.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "fonts/programs/toolkit/sfnt.h"
#include "fonts/programs/toolkit/tests/cff_writer_harness.h"
#include "fonts/programs/toolkit/tests/real_fonts.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

void RoundTripsAsFontToolsReadsTheSources(bool allFonts) {
  lark_testing::TempDir dir;
  const std::vector<fs::path> fonts = real_fonts::UrwFontsAndCorpusCFF(dir, allFonts);
  std::vector<std::string> args = {
      (fs::path(LARK_SOURCE_DIR) / "fonts/programs/toolkit/tests/cff_writer_check.py").string()};
  args.insert(args.begin(), "/usr/bin/python3");
  for (const fs::path& font : fonts) {
    SCOPED_TRACE(font.string());
    const std::string source = lark_testing::ReadFile(font);
    for (uint32_t flags : {0u, 0x92u}) {
      const std::string ours = cff_writer_harness::RoundTrip(source, flags);
      ASSERT_FALSE(ours.empty());
      const fs::path path = dir.path() / (font.stem().string() + (flags ? "-92" : "-0") + ".cff");
      lark_testing::WriteFile(path, ours);
      args.insert(args.end(), {font.string(), path.string(), std::to_string(flags)});
      // FreeType counts the source's glyphs in ours.
      cff_harness::Reader r(source, false, 4096);
      ASSERT_EQ(r.Begin(), 0);
      std::vector<cff_harness::SeenGlyph> seen;
      ASSERT_EQ(r.Iterate(&seen, [](int32_t) { return int(kGlyphSkip); }), 0);
      EXPECT_EQ(real_fonts::FreeTypeGlyphs(ours), long(seen.size()));
    }
  }
  std::string report;
  ASSERT_EQ(lark_testing::RunProcess(args, {}, &report), 0);
  std::istringstream lines(report);
  int checked = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("checked ", 0) == 0) {
      ++checked;
      continue;
    }
    ADD_FAILURE() << line;
  }
  EXPECT_EQ(checked, int(fonts.size() * 2));
}

TEST(CFFWriterRealFonts, SampleFontsRoundTripAsFontToolsReadsTheirSources) {
  RoundTripsAsFontToolsReadsTheSources(false);
}

TEST(CFFWriterRealFontsSlow, EveryFontRoundTripsAsFontToolsReadsItsSource) {
  RoundTripsAsFontToolsReadsTheSources(true);
}

// The bare CFF table of an OpenType font.
std::string CFFTable(const std::string& otf) {
  const uint16_t tables = Get16(otf, 4);
  for (uint16_t i = 0; i < tables; ++i) {
    const size_t record = 12 + 16 * size_t(i);
    if (otf.compare(record, 4, "CFF ") == 0)
      return otf.substr(Get32(otf, record + 8), Get32(otf, record + 12));
  }
  return {};
}

// Ghostscript's page of codes 32 to 126 and 161 to 255 shown in the font of a CFF program.
std::string Page(const std::string& cff, const std::string& name) {
  std::ostringstream job;
  job << "%!PS\n/FontSetInit /ProcSet findresource begin\n/" << name << " " << cff.size()
      << " StartData " << cff << "\n/" << name << " findfont 20 scalefont setfont\n";
  int y = 760, n = 0;
  for (int code = 32; code < 256; ++code) {
    if (code > 126 && code < 161) continue;
    if (n % 16 == 0) job << (n ? "> show\n" : "") << "20 " << (y -= 24) << " moveto <";
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", code);
    job << hex;
    ++n;
  }
  job << "> show\nshowpage\n";
  std::string page;
  EXPECT_EQ(lark_testing::RunProcess({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER",
                                      "-sDEVICE=pgmraw", "-r72", "-sOutputFile=-", "-"},
                                     job.str(), &page),
            0);
  return page;
}

void GhostscriptDrawsOurProgramsAsTheirSources(std::vector<fs::path> fonts) {
  if (!lark_testing::HaveProgram("gs")) GTEST_SKIP() << "Ghostscript is missing";
  std::erase_if(fonts, [](const fs::path& p) { return p.stem() == "StandardSymbolsPS"; });
  for (const fs::path& font : fonts) {
    SCOPED_TRACE(font.string());
    const std::string source = lark_testing::ReadFile(font);
    cff_harness::Reader r(source, false, 4096);
    ASSERT_EQ(r.Begin(), 0);
    const std::string name = r.desc->fdArray[0].FontName.ptr;
    const std::string expected = Page(CFFTable(source), name);
    ASSERT_GT(expected.size(), 1000u);
    EXPECT_NE(expected.find_first_not_of('\xFF', expected.find("255\n") + 4), std::string::npos)
        << "the page shows something";
    for (uint32_t flags : {0u, 0x92u})
      EXPECT_TRUE(Page(cff_writer_harness::RoundTrip(source, flags), name) == expected) << flags;
  }
}

TEST(CFFWriterRealFonts, GhostscriptDrawsOurProgramsOfTheSampleAsTheirSources) {
  GhostscriptDrawsOurProgramsAsTheirSources(real_fonts::UrwFontSample());
}

TEST(CFFWriterRealFontsSlow, GhostscriptDrawsOurProgramsAsItsSources) {
  const std::vector<fs::path> fonts = real_fonts::UrwFonts();
  ASSERT_EQ(fonts.size(), 35u);
  GhostscriptDrawsOurProgramsAsTheirSources(fonts);
}

}  // namespace
