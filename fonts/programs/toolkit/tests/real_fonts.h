// The real fonts the toolkit's tests read: the 35 URW OpenType fonts, the programs of the corpus,
// and FreeType's glyph count as an independent reader's word on a program.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.h"

namespace real_fonts {

// The URW OpenType fonts, sorted by file name.
inline std::vector<std::filesystem::path> UrwFonts() {
  std::vector<std::filesystem::path> fonts;
  for (const auto& e : std::filesystem::directory_iterator("/usr/share/fonts/opentype/urw-base35"))
    if (e.path().extension() == ".otf") fonts.push_back(e.path());
  std::sort(fonts.begin(), fonts.end());
  EXPECT_EQ(fonts.size(), 35u);
  return fonts;
}

// Six URW fonts that between them have every kind of program the full set has (serif, sans,
// monospaced, script, the two custom-encoded symbol fonts); the default test run reads these and
// the suites labelled slow read all 35.
inline std::vector<std::filesystem::path> UrwFontSample() {
  std::vector<std::filesystem::path> fonts;
  for (const char* name : {"D050000L", "NimbusMonoPS-Bold", "NimbusRoman-Italic",
                           "NimbusSans-Regular", "StandardSymbolsPS", "Z003-MediumItalic"})
    fonts.push_back(std::filesystem::path("/usr/share/fonts/opentype/urw-base35") /
                    (std::string(name) + ".otf"));
  return fonts;
}

// The corpus's programs whose file names end in one of `extensions`, extracted into `dir`, sorted.
inline std::vector<std::filesystem::path> CorpusPrograms(
    const lark_testing::TempDir& dir, std::initializer_list<std::string_view> extensions) {
  std::string out;
  const std::filesystem::path script =
      std::filesystem::path(LARK_SOURCE_DIR) / "testing/fonts/make_corpus.sh";
  EXPECT_EQ(lark_testing::RunProcess({script.string(), "extract", dir.path().string()}, {}, &out),
            0);
  std::vector<std::filesystem::path> programs;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (std::find(extensions.begin(), extensions.end(), e.path().extension().string()) !=
        extensions.end())
      programs.push_back(e.path());
  std::sort(programs.begin(), programs.end());
  return programs;
}

// The URW fonts (all, or the sample) followed by the corpus's Type 1C and CID Type 0C programs.
inline std::vector<std::filesystem::path> UrwFontsAndCorpusCFF(const lark_testing::TempDir& dir,
                                                               bool all = true) {
  std::vector<std::filesystem::path> fonts = all ? UrwFonts() : UrwFontSample();
  const std::vector<std::filesystem::path> corpus = CorpusPrograms(dir, {".cff", ".cidcff"});
  EXPECT_EQ(corpus.size(), 4u) << "cairo's Type 1C and CID Type 0C, Ghostscript's two Type 1C";
  fonts.insert(fonts.end(), corpus.begin(), corpus.end());
  return fonts;
}

// The glyph count FreeType reads from a font program; -1 where it cannot open it.
inline long FreeTypeGlyphs(const std::string& data) {
  FT_Library library;
  if (FT_Init_FreeType(&library) != 0) return -1;
  FT_Face face;
  long glyphs = -1;
  if (FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(data.data()),
                         static_cast<FT_Long>(data.size()), 0, &face) == 0) {
    glyphs = face->num_glyphs;
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
  return glyphs;
}

}  // namespace real_fonts
