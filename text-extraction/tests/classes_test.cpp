// Character classes with the finder's rules, the configuration's override table and
// substitution maps, the built-in type tables, glyph-name matching, the default tables of
// creation and the font encoding record list.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cos/cos_document.h"
#include "fonts/model/pd_font.h"
#include "support/core/as_resources.h"
#include "text-extraction/tests/finder_env.h"

namespace finder_test {
namespace {

// The code expected when override or substitution data is malformed.
constexpr ASErrorCode kBadParm = 0x40000003;

// A finder made through the configuration entry with the given data (null for none).
struct Configured {
  // If creation raises, the assignment never happens, so finder stays null and code holds the
  // error. On success the caller has to put the finder in finders_.
  PDWordFinder finder = nullptr;
  ASErrorCode code = 0;
};
// A null vector leaves the configuration's pointer and length at zero, meaning no such data, which
// differs from a vector that is present but empty.
Configured WithConfig(const std::vector<ASUns16>* overrides,
                      const std::vector<ASUns16>* substitutions, ASUns16 noBuiltIn = 0) {
  PDWordFinderConfigRec config{};
  config.recSize = sizeof config;
  config.noBuiltInSubstitution = noBuiltIn;
  if (overrides) {
    config.overrideData = overrides->data();
    // Lengths are in bytes, not units: a single override triple is 3 units and so 6 bytes.
    config.overrideLength = static_cast<ASUns32>(overrides->size() * 2);
  }
  if (substitutions) {
    config.substitutionData = substitutions->data();
    config.substitutionLength = static_cast<ASUns32>(substitutions->size() * 2);
  }
  // Empty data still names a block.
  static const ASUns16 none = 0;
  // An empty vector's data() may be null, which would look like no data at all. Pointing at a real
  // unit with length 0 lets the tests check that empty data is refused.
  if (overrides && overrides->empty()) config.overrideData = &none;
  if (substitutions && substitutions->empty()) config.substitutionData = &none;
  Configured made;
  made.code = RaisedBy([&] { made.finder = PDWordFinderNewWithConfig(nullptr, 4, 1, &config); });
  return made;
}

TEST_F(FinderTest, ClassesFollowTheFindersModeAndConfiguration) {
  PDWordFinder f = New(nullptr, 4);
  enum Mode { kPlain, kStructure, kByte24, kByte8 };
  // Plain space keeps 0x18100 except with noWhiteSpaceClass, which clears 0x100 and leaves
  // 0x18000. The no-break space loses 0x8000 in structure mode and with keepWhiteSpaceJoined,
  // going from 0x218100 to 0x210100. The soft hyphen stays the same in the modes tried. The last
  // code is a surrogate pair packed into 32 bits, high half first.
  const struct {
    ASUns32 cp;
    Mode mode;
    ASUns32 cls;
  } cases[] = {
      {0x20, kPlain, 0x18100},       {0x20, kStructure, 0x18100},  {0x20, kByte24, 0x18100},
      {0x20, kByte8, 0x18000},       {0xA0, kPlain, 0x218100},     {0xA0, kStructure, 0x210100},
      {0xA0, kByte24, 0x210100},     {0xAD, kPlain, 0x10050},      {0xAD, kStructure, 0x10050},
      {0xAD, kByte8, 0x10050},       {0xD800DC00, kPlain, 0x1000}, {0xD800DC00, kByte24, 0x1000},
  };
  for (const auto& c : cases) {
    // All three switches are set for every row, so nothing carries over from the row before.
    f->structureMode = c.mode == kStructure;
    f->config.keepWhiteSpaceJoined = c.mode == kByte24;
    f->config.noWhiteSpaceClass = c.mode == kByte8;
    EXPECT_EQ(WXEGlyphClassify(f, c.cp), c.cls) << std::hex << c.cp << " mode " << c.mode;
  }
  // The per-font cache fills a slot once.
  f->structureMode = 0;
  // The loop leaves its last mode set, so the finder goes back to plain before the cache is
  // checked.
  f->config = PDWordFinderConfigRec{};
  ASUns32 cache[256] = {};
  EXPECT_EQ(WXEGlyphClassifyCached(f, cache, 0x20, 0x20), 0x18100u);
  // The value 7 is planted so that a recomputed class would show. A zero slot, as for 0x20 above,
  // is worked out; a filled one is returned as it stands.
  cache[0x41] = 7;
  EXPECT_EQ(WXEGlyphClassifyCached(f, cache, 0x41, 0x41), 7u);
}

TEST_F(FinderTest, AnOverrideReplacesTheLowBitsAndMalformedDataMakesNoFinder) {
  // A triple is the first code point, the last one and the class bits. 'A' lies in the range and
  // gets 2 in its low bits under the upper bit 0x20000, while 'a' lies outside and keeps its usual
  // flags.
  const std::vector<ASUns16> aToZ = {0x41, 0x5A, 2};
  Configured made = WithConfig(&aToZ, nullptr);
  ASSERT_EQ(made.code, 0u);
  finders_.push_back(made.finder);
  EXPECT_EQ(WXEGlyphClassify(made.finder, 'A'), 0x20002u);
  EXPECT_EQ(WXEGlyphClassify(made.finder, 'a'), ASUCSClassFlags('a') & ~0u);
  EXPECT_EQ(made.finder->config.overrideData == aToZ.data(), false) << "the finder's own copy";

  const std::vector<std::vector<ASUns16>> badOverrides = {
      {0x41, 0x5A},              // ends after a triple's last code point
      {0xDC00, 0x41, 0x5A, 2},   // a lone low surrogate first
      {},                        // empty
      {0xD800, 0x41, 0x5A, 2},   // a high surrogate without its low one
  };
  for (const auto& data : badOverrides) {
    const Configured bad = WithConfig(&data, nullptr);
    EXPECT_EQ(bad.code, kBadParm) << data.size();
    EXPECT_EQ(bad.finder, nullptr);
  }
  // An entry is a key, its replacement and a closing zero. Without the zero the replacement has no
  // end inside the data, so creation is refused.
  const std::vector<ASUns16> noZero = {0xFB01, 'f', 'i'};
  const Configured bad = WithConfig(nullptr, &noZero);
  EXPECT_EQ(bad.code, kBadParm);
}

// Units are narrowed to char, so this suits ASCII replacements only. A null answer reads "(none)",
// which keeps it apart from an empty replacement.
std::string Text(const ASUns16* s) {
  std::string out;
  for (; s && *s; ++s) out += static_cast<char>(*s);
  return s ? out : "(none)";
}

TEST_F(FinderTest, TheConfigurationsMapComesFirstAndTheBuiltInOneCanBeTurnedOff) {
  // U+FB01 gets a replacement of the caller's; U+D83D U+DE00 (packed) one too.
  const std::vector<ASUns16> data = {0xFB01, 'F', 'I', 0, 0xD83D, 0xDE00, ':', ')', 0};
  Configured made = WithConfig(nullptr, &data);
  ASSERT_EQ(made.code, 0u);
  finders_.push_back(made.finder);
  PDWordFinder f = made.finder;
  // Both maps know this ligature; the caller's is asked first, so its capitals win over the
  // built-in letters.
  EXPECT_EQ(Text(WXESubstitutionLookup(f, 0xFB01)), "FI");
  // A key outside the basic plane is given as two units and looked up as one value: 0xD83D in the
  // upper half and 0xDE00 in the lower make 0xD83DDE00.
  EXPECT_EQ(Text(WXESubstitutionLookup(f, 0xD83DDE00)), ":)");
  EXPECT_EQ(Text(WXESubstitutionLookup(f, 0xFB02)), "fl") << "the built-in map";
  EXPECT_EQ(Text(WXESubstitutionLookup(f, 0x0152)), "OE");
  EXPECT_EQ(WXESubstitutionLookup(f, 0x41), nullptr);
  // Keys outside a map's smallest and largest key get no answer from it.
  EXPECT_EQ(f->substitutions[0].smallestKey, 0xFB01u);
  // The bounds compare packed values, so the pair counts as the largest key although it came
  // second in the data. Index 0 is the caller's map and index 1 the built-in one.
  EXPECT_EQ(f->substitutions[0].largestKey, 0xD83DDE00u);
  EXPECT_EQ(f->substitutions[1].smallestKey, 0x0152u);
  EXPECT_EQ(f->substitutions[1].largestKey, 0xFB06u);

  // The flag removes only the built-in map: the caller's entry still answers, and U+FB02, which
  // only the built-in map held, now gives null.
  Configured off = WithConfig(nullptr, &data, 1);
  ASSERT_EQ(off.code, 0u);
  finders_.push_back(off.finder);
  EXPECT_EQ(Text(WXESubstitutionLookup(off.finder, 0xFB01)), "FI");
  EXPECT_EQ(WXESubstitutionLookup(off.finder, 0xFB02), nullptr);
}

TEST_F(FinderTest, TheBuiltInTypeTablesHoldTheirRows) {
  std::string out;
  // The expected rows come from a script, so the test needs python3 on the path. It prints one
  // line of hexadecimal words for each table.
  ASSERT_EQ(lark_testing::RunProcess(
                {"python3", LARK_SOURCE_DIR "/text-extraction/tests/enc_info_tables.py"}, "", &out),
            0);
  std::istringstream lines(out);
  // The order here must be the order in which the script prints its lines, since they are read one
  // after the other.
  for (ASInt32 index : {25, 26}) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    std::istringstream words(line);
    ASInt32 length = 0;
    char* data = nullptr;
    ASSERT_EQ(RaisedBy([&] { data = ASLoadModuleResource(index, &length); }), 0u);
    // 512 bytes are 256 entries of two bytes, one for each byte value.
    ASSERT_EQ(length, 512);
    const auto* table = reinterpret_cast<const ASUns16*>(data);
    for (int i = 0; i < 256; ++i) {
      // Starting from zero makes a line that ends early compare as zeros instead of repeating its
      // last word.
      unsigned expected = 0;
      words >> std::hex >> expected;
      EXPECT_EQ(table[i], expected) << index << " byte " << std::hex << i;
    }
    // The loaded resource belongs to the caller, so it is freed once per table.
    ASFree(data);
  }
}

TEST_F(FinderTest, DefaultTablesFollowTheOutputMode) {
  PDDoc doc = Open("plain.pdf");
  PDWordFinder unicode = nullptr, host = nullptr;
  // Null is passed for the last argument in both calls, so what the finders hold is what creation
  // chose by itself: output mode 2 from the Unicode entry and 1 from the configuration entry.
  ASSERT_EQ(RaisedBy([&] { unicode = PDWordFinderNewUnicode(doc, 0, 0, nullptr); }), 0u);
  finders_.push_back(unicode);
  ASSERT_EQ(RaisedBy([&] { host = PDWordFinderNewWithConfig(doc, 0, 0, nullptr); }), 0u);
  finders_.push_back(host);
  EXPECT_EQ(unicode->outputMode, 2u);
  EXPECT_EQ(host->outputMode, 1u);
  // The comparison is with the whole mask, so either bit missing would fail it.
  EXPECT_EQ(unicode->stateFlags & 0x3000, 0x3000u);
  EXPECT_EQ(host->stateFlags & 0x3000, 0x3000u);
  EXPECT_EQ(host->creationFlags, 0x0Eu);
  EXPECT_EQ(unicode->charTypeTable[0x93], 0x0082);
  EXPECT_EQ(host->charTypeTable[0xA0], 0x8110);
  EXPECT_STREQ(unicode->encodingVector[0x41], "A");
  EXPECT_STREQ(host->encodingVector[0x41], "A");
  // A finder like another takes its document, version, flags, mode and configuration.
  PDWordFinder like = nullptr;
  ASSERT_EQ(RaisedBy([&] { like = PDWordFinderNewLike(host); }), 0u);
  finders_.push_back(like);
  EXPECT_EQ(like->doc, doc);
  EXPECT_EQ(like->version, host->version);
  EXPECT_EQ(like->outputMode, 1u);
  // This runs outside RaisedBy because a null finder is expected to give null, not to raise.
  EXPECT_EQ(PDWordFinderNewLike(nullptr), nullptr);
}

// "Exp" counts at the end of the name and so does "Expert", but "Expanded" must not match merely
// because it starts with the same letters. A missing name is not an expert font.
TEST(WordFinderNames, ExpertFontNames) {
  const struct {
    const char* name;
    bool expert;
  } cases[] = {{"MinionPro-Expanded", false}, {"Minion-Expert", true}, {"GaramondExp", true},
               {"Garamond-BoldExp", true},    {"Helvetica", false},    {nullptr, false}};
  for (const auto& c : cases)
    EXPECT_EQ(WXEIsExpertFontNameText(c.name) != 0, c.expert) << (c.name ? c.name : "null");
}

TEST_F(FinderTest, GlyphNamesMatchTheirVectorThroughLigaturesSuffixesAndSynonyms) {
  PDWordFinder f = New(nullptr, 4);
  // An output vector with only the names of 32 to 126, 0x27 "quotesingle".
  const char* names[256] = {};
  const char* const ascii[] = {
      "space", "exclam", "quotedbl", "numbersign", "dollar", "percent", "ampersand",
      "quotesingle", "parenleft", "parenright", "asterisk", "plus", "comma", "hyphen",
      "period", "slash", "zero", "one", "two", "three", "four", "five", "six", "seven", "eight",
      "nine", "colon", "semicolon", "less", "equal", "greater", "question", "at"};
  for (int i = 0; i < 33; ++i) names[32 + i] = ascii[i];
  // The vector holds bare pointers into these strings, so they are static and are not changed once
  // their c_str has been taken.
  static std::string letters[52];
  for (int i = 0; i < 26; ++i) {
    letters[i] = std::string(1, static_cast<char>('A' + i));
    letters[26 + i] = std::string(1, static_cast<char>('a' + i));
    names['A' + i] = letters[i].c_str();
    names['a' + i] = letters[26 + i].c_str();
  }
  // Codes 91 to 96 and 123 to 125 stay null, as does everything outside 32 to 126, so glyphs such
  // as "bullet" have to find a substitute among the names present.
  names[126] = "asciitilde";
  // The record starts zeroed, so its list of ligature hits is empty. The lookups below add to it,
  // and it must come from the library's allocator because the finder frees it later.
  WXEFontEncRec* record = static_cast<WXEFontEncRec*>(ASCallocOrRaise(1, sizeof(WXEFontEncRec)));
  // A result of -1 marks a ligature and -2 no match. "Aacute" and "Asmall" fall back to "A",
  // "zerooldstyle" to "zero", "tilde" to "asciitilde" and "bullet" to the period. "ffismall" loses
  // its suffix first and is then a ligature. With fixed set, "ring" gives 176 although the vector
  // has no such name.
  const struct {
    const char* glyph;
    ASInt32 index;
    ASBool fixed;
    ASInt32 code;
  } cases[] = {
      {"fi", 5, 0, -1},          {"A", 0, 0, 0x41},           {"A", 0x41, 0, 0x41},
      {"Aacute", 0, 0, 0x41},    {"quoteright", 0, 0, 0x27},  {"quoteright", 0, 1, 39},
      {"Asmall", 0, 0, 0x41},    {"tilde", 0, 0, 126},        {"bullet", 0, 0, 0x2E},
      {"ring", 0, 1, 176},       {"Euro", 0, 0, -2},          {nullptr, 0, 0, -2},
      {"ffismall", 0, 0, -1},    {"zerooldstyle", 0, 0, 0x30},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WXEGlyphNameToCode(f, record, c.glyph, names, c.index, c.fixed), c.code)
        << (c.glyph ? c.glyph : "null") << " fixed " << c.fixed;
  ASSERT_NE(record->ligatureHits, nullptr);
  EXPECT_STREQ(record->ligatureHits->name, "ffi");  // the latest first
  EXPECT_STREQ(record->ligatureHits->next->name, "fi");
  // The hit keeps the index passed with the glyph, here the 5 of the first row.
  EXPECT_EQ(record->ligatureHits->next->code, 5);
  WXEFontEncAdd(f, record);  // the finder frees it
}

TEST_F(FinderTest, MoreThan256FontRecordsAreDroppedAtThePageEnd) {
  PDDoc doc = Open("plain.pdf");
  // The two counts stand on either side of the limit: 256 records survive the page and 257 do not.
  // Each round uses a new finder, so no records carry over.
  for (ASInt32 fonts : {256, 257}) {
    PDWordFinder f = New(doc, 3);
    for (ASInt32 i = 0; i < fonts; ++i) {
      auto* r = static_cast<WXEFontEncRec*>(ASCallocOrRaise(1, sizeof(WXEFontEncRec)));
      // Keys run from 0 to fonts - 1, which makes fonts itself the first key that cannot be found.
      r->key = i;
      WXEFontEncAdd(f, r);
    }
    EXPECT_EQ(WXEFontEncFind(f, 17)->key, 17);
    EXPECT_EQ(WXEFontEncFind(f, fonts), nullptr);
    ASInt32 count = -1;
    // Going past the limit drops nothing while records are being added; a page has to be acquired
    // and released first. Then the whole list goes, not just the surplus record.
    ASSERT_EQ(Acquire(f, 0, &count), 0u);
    PDWordFinderReleasePageWords(f, 0);
    EXPECT_EQ(WXEFontEncCount(f), fonts == 256 ? 256 : 0) << fonts;
  }
}

}  // namespace
}  // namespace finder_test

namespace finder_test {
namespace {

// The object number leads to the font's dictionary, acquiring that gives an index in the
// document's resources, and the index gives the font. A raise on the way fails the test and
// returns null.
PDFont FontOf(PDDoc doc, ASInt32 object) {
  PDFont font = nullptr;
  EXPECT_EQ(RaisedBy([&] {
              const CosObj dict = CosDocGetObjByFileNumber(PDDocGetCosDoc(doc), object);
              DocResourcesRec* resources = PDDocGetResourcesRec(doc);
              const ASUns16 index = PDFontAcquireFromCosObj(resources, dict, "Helvetica");
              font = DocResourcesRecGetFont(resources, index);
            }),
            0u);
  return font;
}

TEST_F(FinderTest, FontRecordsAreKeyedAndAMissingCMapBecomesWarnings) {
  PDDoc doc = Open("fonts.pdf");
  ASSERT_NE(doc, nullptr);
  PDWordFinder f = New(doc, 4);
  PDFont simple = FontOf(doc, 6), mapped = FontOf(doc, 7), japanese = FontOf(doc, 8);
  ASSERT_TRUE(simple && mapped && japanese);
  WXEFontEncRec* records[3] = {};
  ASSERT_EQ(RaisedBy([&] {
              records[0] = WXEFontEncGet(f, simple);
              records[1] = WXEFontEncGet(f, mapped);
            }),
            0u);
  EXPECT_EQ(records[0]->key, 6);
  // The second font's key is made from its list index: 0 gives -2 and 1 gives -3. Such keys are
  // always below -1, so they cannot meet an object number like the 6 above.
  EXPECT_EQ(records[1]->key, -static_cast<ASInt32>(PDFontGetListIndex(mapped)) - 2);
  EXPECT_EQ(records[0]->codeToUnicode[0x41], 'A');
  EXPECT_NE(records[0]->codeToOutput, nullptr);
  EXPECT_NE(records[1]->unicodeMap, nullptr);
  EXPECT_NE(records[1]->unitToOutput, nullptr);
  // Checked before the third font is touched, so the flags seen later can only come from that one.
  EXPECT_EQ(doc->warningFlags, 0u);

  ASSERT_EQ(RaisedBy([&] { records[2] = WXEFontEncGet(f, japanese); }), 0u);
  // The missing CMap does not stop the record from being made. It comes back without a raise, with
  // both maps null.
  EXPECT_EQ(records[2]->codeMap, nullptr);
  EXPECT_EQ(records[2]->unicodeMap, nullptr);
  EXPECT_EQ(doc->warningFlags & 0x55, 0x55u);
  std::vector<ASErrorCode> warnings;
  // The second bound keeps the loop inside the array even if the count were larger than the number
  // of warnings kept.
  for (ASInt32 i = 0; i < doc->warningCount && i < kPDDocMaxWarnings; ++i)
    warnings.push_back(doc->warnings[i].code);
  EXPECT_EQ(warnings, (std::vector<ASErrorCode>{0x20030055, 0x20030053}));
  // Asked again, each font finds its record.
  EXPECT_EQ(WXEFontEncGet(f, simple), records[0]);
  // Four requests made three records, so the repeated one added nothing.
  EXPECT_EQ(WXEFontEncCount(f), 3);
}

}  // namespace
}  // namespace finder_test
