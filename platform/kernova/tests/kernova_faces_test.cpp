// Faces read by the engine against what python3-fonttools reads from the same files: names,
// technologies, glyph counts, cmaps, code pages, glyphs of codes; the standard names.
#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "frame/binder/tessel_holders.h"
#include "platform/kernova/tests/kernova_env.h"

namespace kernova_test {
namespace {

using Tessel_NT_MT::CKVFontDict;

// What fontTools reads from a font file: "name", "glyphs", "A" (glyph of 'A', sfnt only) and
// "cmap" entries "platform,encoding,format".
std::map<std::string, std::string> FontToolsFacts(const std::string& path) {
  // The script prints one fact a line as a key, a space and a value, and picks its reader by the
  // file's ending. The glyph of A and the cmap list are printed only in the last branch, so a .t1
  // or .cff file gives neither key. Name record 6 is the PostScript name, the one fonts are looked
  // up by below.
  const std::string script = R"PY(
import sys
from fontTools.ttLib import TTFont
p = sys.argv[1]
if p.endswith('.t1'):
    from fontTools.t1Lib import T1Font
    f = T1Font(p); f.parse()
    print('name', f.font['FontName']); print('glyphs', len(f.font['CharStrings']))
elif p.endswith('.cff'):
    from fontTools.cffLib import CFFFontSet
    c = CFFFontSet(); c.decompile(open(p, 'rb'), None)
    print('name', c.fontNames[0]); print('glyphs', len(c[c.fontNames[0]].charset))
else:
    f = TTFont(p)
    print('name', f['name'].getDebugName(6)); print('glyphs', len(f.getGlyphOrder()))
    print('A', f.getGlyphID('A'))
    print('cmap', ' '.join('%d,%d,%d' % (t.platformID, t.platEncID, t.format) for t in f['cmap'].tables))
)PY";
  std::string out;
  std::map<std::string, std::string> facts;
  // The stream is a temporary that ends with its statement, so the script is flushed and closed
  // before Python is started on it. Each call writes the same file again.
  const std::string file = FixtureFolder() + "/facts.py";
  std::ofstream(file) << script;
  // A failed run gives an empty map. Callers read it with operator[], which turns a missing key
  // into an empty string, so they check the name before relying on the rest.
  if (!Run("/usr/bin/python3 '" + file + "' '" + path + "'", &out)) return facts;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    // Only the first space splits the line, so a value may hold spaces itself: "cmap 0,3,4 0,4,12"
    // becomes the key "cmap" with the value "0,3,4 0,4,12".
    const size_t space = line.find(' ');
    if (space != std::string::npos) facts[line.substr(0, space)] = line.substr(space + 1);
  }
  return facts;
}

// Reads one integer member by its slot. The value starts at -1, so a getter that fails without
// writing is reported here and then gives the caller -1; a loop that takes it for its count runs
// no rounds.
int32_t Int(KVObject font, uint32_t slot) {
  int32_t value = -1;
  EXPECT_EQ(Dict<KVFontDictGetInt32Proc>(slot)(font, &value), nullptr);
  return value;
}

// Lists the cmaps in the engine's own order as "platform,encoding,format" joined by single spaces,
// the form the fontTools script prints, so that the two compare as plain strings. The fourth value
// the getter fills is left out, as the script does not print it.
std::string Cmaps(KVObject font) {
  std::string out;
  const int32_t n = Int(font, KVFontDictSlot::GetNumAvailablecmaps);
  for (int32_t i = 0; i < n; ++i) {
    int32_t p, e, f, l;
    EXPECT_EQ(Dict<KVFontDictGetNthAvailablecmapProc>(KVFontDictSlot::GetNthAvailablecmap)(
                  font, i, &p, &e, &f, &l),
              nullptr);
    out += (out.empty() ? "" : " ") + std::to_string(p) + "," + std::to_string(e) + "," +
           std::to_string(f);
  }
  return out;
}

// Makes a font from a file's bytes through a data store, without looking anything up by name. The
// test's hold on the store ends before the font is returned, so later calls rely on what the font
// itself keeps. The caller owns the result and has to check it for null; without a set argument
// the font is made with none.
KVObject FontFromFile(const std::string& path, KVObject set = nullptr) {
  TesselContainer store = NewStore(ReadFile(path), 1000);
  KVObject font = KVFontDictNewFont(store, nullptr, set, 0);
  ReleaseStore(store);
  return font;
}

// The font's ID, as the engine gives it; empty when it gives none.
std::string FontIdText(KVObject font) {
  TesselSharedBuff id = nullptr;
  if (Dict<KVFontDictGetFontIDProc>(KVFontDictSlot::GetFontID)(font, &id) != nullptr) return {};
  // The bytes are copied by their length into the string before the holder goes out of scope, so
  // the text stays valid after the buffer is gone.
  CTesselSharedBuffer holder(id);
  return std::string(static_cast<const char*>(holder.Data()), holder.Size());
}

class FacesTest : public EngineTest {
 protected:
  // A skip raised in SetUp keeps the test body from running, so these tests need no check of their
  // own for fontTools. The base set-up comes first, since the engine has to be up in either case
  // for the tear-down that still follows.
  void SetUp() override {
    EngineTest::SetUp();
    if (!HaveFontTools()) GTEST_SKIP() << "python3-fonttools is not installed";
  }
};

// Reaches each program by two routes, by name through the set and by its bytes through a store,
// and holds both to the same technology. The .otf fixture counts as technology 0 beside the Type 1
// programs because its outlines are CFF; the two .ttf files are 1.
TEST_F(FacesTest, EachFixtureIsFoundUnderTheNameFontToolsReadsWithItsTechnologyAndGlyphCount) {
  const struct {
    const char* file;
    int32_t technology;
  } cases[] = {{"NimbusSans-Regular.t1", 0},
               {"NimbusSans-Regular.otf", 0},
               {"D050000L.t1", 0},
               {"DejaVuSans.ttf", 1},
               {"LiberationSans-Regular.ttf", 1}};
  CKVFontSet set = KVFontSetNew(1);
  ASSERT_TRUE(set.IsSet());
  for (const auto& c : cases) {
    const std::string path = Fixture(c.file);
    // A fixture that is not installed is passed over, so the test covers whichever files are
    // there. One that is there but that fontTools cannot read fails at the name check below.
    if (!fs::exists(path)) continue;
    auto facts = FontToolsFacts(path);
    ASSERT_FALSE(facts["name"].empty()) << c.file;
    auto match = set.FindFontSimple(facts["name"].c_str(), c.technology);
    ASSERT_TRUE(match.font.IsSet()) << c.file;
    EXPECT_STREQ(match.name.Text(), facts["name"].c_str());
    EXPECT_STREQ(match.font.GetFontName().Text(), facts["name"].c_str());
    EXPECT_EQ(Int(match.font.Get(), KVFontDictSlot::GetFontTechnology), c.technology) << c.file;
    EXPECT_EQ(std::to_string(Int(match.font.Get(), KVFontDictSlot::GetNumGlyphs)), facts["glyphs"])
        << c.file;
    // The same program from a data store reads the same.
    CKVObjectRef fromStore(FontFromFile(path, set.Get()), true);
    ASSERT_TRUE(fromStore.IsSet()) << c.file;
    EXPECT_EQ(Int(fromStore.Get(), KVFontDictSlot::GetFontTechnology), c.technology);
    // The test uses count() because operator[] would add an empty entry and compare it: the Type 1
    // files have no "cmap" fact, while the .otf is read as an sfnt and has one.
    if (facts.count("cmap")) {
      EXPECT_EQ(Cmaps(match.font.Get()), facts["cmap"]) << c.file;
    }
  }
  // Pins the reference reader itself to a number written down here, so that the comparisons above
  // do not rest only on two readers agreeing with each other.
  EXPECT_EQ(FontToolsFacts(Fixture("NimbusSans-Regular.t1"))["glyphs"], "855");
}

TEST_F(FacesTest, DejaVuSansListsItsFiveCmaps) {
  CKVObjectRef font(FontFromFile(Fixture("DejaVuSans.ttf")), true);
  ASSERT_TRUE(font.IsSet());
  // The order counts as well as the content, since Cmaps keeps the engine's order. The pairs 0,3
  // with 0,4 and 3,1 with 3,10 are the usual couples of a format 4 table for the basic plane and a
  // format 12 table for all of Unicode.
  EXPECT_EQ(Cmaps(font.Get()), "0,3,4 0,4,12 1,0,6 3,1,4 3,10,12");
}

TEST_F(FacesTest, CodeAGivesTheGlyphFontToolsGivesA) {
  // The array is indexed by character code, and a null entry means the code has no name. Only 65,
  // the code of A, is filled, so the encodings made from it can answer for that code alone.
  const char* names[256] = {};
  names[65] = "A";
  for (const char* file :
       {"NimbusSans-Regular.otf", "DejaVuSans.ttf", "LiberationSans-Regular.ttf"}) {
    const std::string path = Fixture(file);
    auto facts = FontToolsFacts(path);
    CKVObjectRef font(FontFromFile(path), true);
    ASSERT_TRUE(font.IsSet()) << file;
    // The engine's own technology answer decides the last argument of the encoding, so the loop
    // tries both values: false for the .otf and true for the two .ttf files.
    const bool trueType = Int(font.Get(), KVFontDictSlot::GetFontTechnology) == 1;
    CKVObjectRef byName(KVEncodingNewFromGlyphNames(names, 256, trueType), true);
    EXPECT_EQ(std::to_string(GlyphOf(font.Get(), byName.Get(), 65)), facts["A"]) << file;
    CKVObjectRef winAnsi(KVEncodingNewFromPreDefEncoding(kKVEncodingWinAnsi), true);
    EXPECT_EQ(std::to_string(GlyphOf(font.Get(), winAnsi.Get(), 65)), facts["A"]) << file;
    // The instance the font binding makes for a TrueType font's names: the (3,1) cmap decides.
    CKVObjectRef instance(KVEncodingNewInstance(nullptr, 0, names, 1, 3, 1, -1, -1, 0), true);
    ASSERT_TRUE(instance.IsSet()) << file;
    EXPECT_EQ(std::to_string(GlyphOf(font.Get(), instance.Get(), 65)), facts["A"]) << file;
    // Over a base encoding, the base's names stand.
    CKVObjectRef overBase(
        KVEncodingNewInstance(winAnsi.Get(), 0, nullptr, 0, -1, -1, -1, -1, 0), true);
    EXPECT_EQ(std::to_string(GlyphOf(font.Get(), overBase.Get(), 65)), facts["A"]) << file;
    // Only an encoding can be a base.
    EXPECT_EQ(KVEncodingNewInstance(font.Get(), 0, names, 1, 3, 1, -1, -1, 0), nullptr) << file;
    // A null result is not enough for a refused base: the call must also have left an error, which
    // is taken here before the next file is tried.
    EXPECT_TRUE(TakeError()) << file;
  }
  // A Type 1 program's built-in encoding and its glyph names agree.
  CKVObjectRef t1(FontFromFile(Fixture("NimbusSans-Regular.t1")), true);
  CKVObjectRef byName(KVEncodingNewFromGlyphNames(names, 256, 0), true);
  CKVObjectRef builtin(KVEncodingNewFromPreDefEncoding(kKVEncodingBuiltin), true);
  // Checked before the two encodings are compared, because two lookups that both failed would give
  // glyph 0 twice and count as agreeing.
  EXPECT_GT(GlyphOf(t1.Get(), byName.Get(), 65), 0);
  EXPECT_EQ(GlyphOf(t1.Get(), byName.Get(), 65), GlyphOf(t1.Get(), builtin.Get(), 65));
  TesselAtom name = nullptr;
  EXPECT_EQ(Dict<KVFontDictGetNthDefaultT1EncGlyphNameProc>(
                KVFontDictSlot::GetNthDefaultT1EncGlyphName)(t1.Get(), 65, &name),
            nullptr);
  EXPECT_STREQ(TesselStringAtomText(name), "A");
  // The atom handed out by the getter is the caller's to delete, and only after its text has been
  // read.
  TesselStringAtomDelete(name);
}

// The glyph order as fontTools reads it, one name a line.
std::vector<std::string> GlyphOrder(const std::string& path) {
  const std::string file = FixtureFolder() + "/order.py";
  std::ofstream(file) << "import sys\nfrom fontTools.ttLib import TTFont\n"
                         "print('\\n'.join(TTFont(sys.argv[1]).getGlyphOrder()))\n";
  std::string out;
  std::vector<std::string> names;
  // A failed run gives an empty list, which the caller's check on the size catches. Otherwise a
  // name's position in the list is its glyph number, so no line may be dropped or sorted.
  if (!Run("/usr/bin/python3 '" + file + "' '" + path + "'", &out)) return names;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) names.push_back(line);
  return names;
}

// Glyph names are found as the font's own table orders them, the first glyph of a name winning,
// whether a face is asked a few names or all of them (and then answers the rest from its names
// read at once); a name no glyph has gives glyph 0.
TEST_F(FacesTest, EveryGlyphNameGivesItsGlyphAndOtherNamesNone) {
  for (const char* file : {"NimbusSans-Regular.otf", "DejaVuSans.ttf"}) {
    SCOPED_TRACE(file);
    const std::string path = Fixture(file);
    const std::vector<std::string> order = GlyphOrder(path);
    // More than 300 names shows that the script ran, and also makes sure that at least two
    // encodings are asked of the same face, since one takes 250 names.
    ASSERT_GT(order.size(), 300u);
    CKVObjectRef font(FontFromFile(path), true);
    ASSERT_TRUE(font.IsSet());
    std::map<std::string, int32_t> first;
    // emplace leaves an entry that is already there alone, so a name carried by several glyphs
    // keeps the lowest glyph number. Assigning through operator[] would keep the last one instead.
    for (size_t g = 0; g < order.size(); ++g) first.emplace(order[g], static_cast<int32_t>(g));
    // Encodings of 256 names each, over every glyph, each with names of no glyph among them.
    for (size_t start = 0; start < order.size(); start += 250) {
      std::vector<std::string> asked(
          order.begin() + static_cast<long>(start),
          order.begin() + static_cast<long>(std::min(start + 250, order.size())));
      // From here on a code is no longer the glyph's offset in its batch. In the batch that starts
      // at 250, codes 0 and 1 ask for the names of glyphs 250 and 251, code 2 for the unknown name
      // and code 3 for that of glyph 252. The expected glyph is therefore looked up by name, not
      // counted.
      asked.insert(asked.begin() + 2, "no.such.glyph");
      // Gives names such as "uni250Z", which begin like the uniXXXX names that spell a Unicode
      // value but end in a letter that is no hex digit, so they must not be taken for one.
      asked.push_back("uni" + std::to_string(start) + "Z");
      const char* names[256] = {};
      // The pointers are taken only once the list is complete, since inserting or appending moves
      // the strings and would leave earlier pointers dangling. The list has to outlive the call
      // that builds the encoding.
      for (size_t i = 0; i < asked.size(); ++i) names[i] = asked[i].c_str();
      CKVObjectRef byName(KVEncodingNewFromGlyphNames(names, 256, 0), true);
      for (size_t code = 0; code < asked.size(); ++code) {
        const auto known = first.find(asked[code]);
        EXPECT_EQ(GlyphOf(font.Get(), byName.Get(), static_cast<uint32_t>(code)),
                  known != first.end() ? known->second : 0)
            << asked[code];
      }
    }
  }
  // A Type 1 face's names give the glyphs its built-in encoding gives.
  CKVObjectRef t1(FontFromFile(Fixture("NimbusSans-Regular.t1")), true);
  ASSERT_TRUE(t1.IsSet());
  // Sized for all 256 codes before the loop, so the strings never move and the pointers kept in
  // names stay valid. The text is copied into them because each atom is deleted in the same round.
  std::vector<std::string> builtinNames(256);
  const char* names[256] = {};
  for (int32_t code = 0; code < 256; ++code) {
    TesselAtom name = nullptr;
    ASSERT_EQ(Dict<KVFontDictGetNthDefaultT1EncGlyphNameProc>(
                  KVFontDictSlot::GetNthDefaultT1EncGlyphName)(t1.Get(), code, &name),
              nullptr);
    if (name) builtinNames[static_cast<size_t>(code)] = TesselStringAtomText(name);
    TesselStringAtomDelete(name);
    // A code without a name keeps its null entry rather than pointing to an empty string, and the
    // comparison below passes over it.
    if (!builtinNames[static_cast<size_t>(code)].empty())
      names[code] = builtinNames[static_cast<size_t>(code)].c_str();
  }
  CKVObjectRef byName(KVEncodingNewFromGlyphNames(names, 256, 0), true);
  CKVObjectRef builtin(KVEncodingNewFromPreDefEncoding(kKVEncodingBuiltin), true);
  int32_t named = 0;
  for (uint32_t code = 0; code < 256; ++code) {
    if (!names[code]) continue;
    ++named;
    EXPECT_EQ(GlyphOf(t1.Get(), byName.Get(), code), GlyphOf(t1.Get(), builtin.Get(), code))
        << names[code];
  }
  // Keeps the loop above from passing with nothing compared, as it would if the getter gave no
  // names.
  EXPECT_GT(named, 100);
}

// Collects the pages as a set, for tests that ask only whether a page is listed. Order and repeats
// are lost, so the test of the code-page bits, which checks the order, reads the pages into a
// vector itself.
std::set<int32_t> CodePages(KVObject font) {
  std::set<int32_t> pages;
  for (int32_t i = 0, n = Int(font, KVFontDictSlot::GetNumCodePages); i < n; ++i) {
    int32_t page = 0;
    EXPECT_EQ(Dict<KVFontDictGetNthCodePageProc>(KVFontDictSlot::GetNthCodePage)(font, i, &page),
              nullptr);
    pages.insert(page);
  }
  return pages;
}

// Subsets of DejaVuSans made by fontTools: code-page bits set in OS/2, or only a symbol cmap.
std::string MakeSubset(const std::string& folder, const std::string& name,
                       const std::string& edit) {
  // Writes a script that cuts DejaVuSans down to the glyphs for A and B, runs the caller's edit on
  // the result and saves it. The edit sees the font as f and must end in a newline, because the
  // save statement is joined straight to it. The result is the new file's path, or an empty string
  // when the script fails.
  const std::string out = folder + "/" + name;
  const std::string script =
      "import sys\nfrom fontTools import subset\nfrom fontTools.ttLib import TTFont\n"
      "o = subset.Options(); o.name_IDs = ['*']\n"
      "f = TTFont(sys.argv[1]); s = subset.Subsetter(o)\n"
      "s.populate(text='AB'); s.subset(f)\n" +
      edit + "f.save(sys.argv[2])\n";
  std::ofstream(folder + "/" + name + ".py") << script;
  if (!Run("/usr/bin/python3 '" + folder + "/" + name + ".py' '" +
           "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf' '" + out + "'"))
    return {};
  return out;
}

TEST_F(FacesTest, CodePagesAndScriptComeFromTheCodePageBits) {
  // The process ID in the folder's name keeps test programs that run at the same time from writing
  // over each other's subsets.
  const fs::path folder = fs::temp_directory_path() / ("kernova-cp-" + std::to_string(getpid()));
  fs::create_directories(folder);
  const struct {
    const char* name;
    const char* bits;
    std::vector<int32_t> pages;
    int32_t script;
  } cases[] = {{"all.ttf", "0x1E0001", {932, 936, 949, 950, 1252}, 1},
               {"tc.ttf", "0x100000", {950}, 2},
               {"kr.ttf", "0x80000", {949}, 3},
               {"none.ttf", "0x0", {}, 0},
               {"latin.ttf", "0xA0010003", {1252, 1250, 874, -10000, -999}, 0}};
  // Each set bit of the mask gives a page. 0x1E0001 has bits 17 to 20 and bit 0, giving 932, 936,
  // 949 and 950 and then 1252, so the East Asian pages come before the Latin one. 0xA0010003 has
  // bits 0, 1, 16, 29 and 31, which give its five pages in that order. With all four East Asian
  // bits set the script is 1; 950 alone gives 2 and 949 alone gives 3.
  for (const auto& c : cases) {
    const std::string path = MakeSubset(
        folder.string(), c.name,
        std::string("f['OS/2'].ulCodePageRange1 = ") + c.bits + "\n");
    ASSERT_FALSE(path.empty()) << c.name;
    CKVObjectRef font(FontFromFile(path), true);
    ASSERT_TRUE(font.IsSet());
    // A vector, since the order of the pages is part of what is expected.
    std::vector<int32_t> pages;
    for (int32_t i = 0, n = Int(font.Get(), KVFontDictSlot::GetNumCodePages); i < n; ++i) {
      int32_t page = 0;
      EXPECT_EQ(
          Dict<KVFontDictGetNthCodePageProc>(KVFontDictSlot::GetNthCodePage)(font.Get(), i, &page),
          nullptr);
      pages.push_back(page);
    }
    EXPECT_EQ(pages, c.pages) << c.name;
    EXPECT_EQ(Int(font.Get(), KVFontDictSlot::GetWritingScript), c.script) << c.name;
  }
  // A subset whose only cmap is (3,0) maps code 0x41 through U+F041.
  const std::string symbol = MakeSubset(
      folder.string(), "symbol.ttf",
      "from fontTools.ttLib.tables._c_m_a_p import CmapSubtable\n"
      "t = CmapSubtable.newSubtable(4); t.platformID = 3; t.platEncID = 0; t.language = 0\n"
      "t.cmap = {0xF041: 'A'}; f['cmap'].tables = [t]\n"
      "print(f.getGlyphID('A'))\n");
  ASSERT_FALSE(symbol.empty());
  CKVObjectRef font(FontFromFile(symbol), true);
  ASSERT_TRUE(font.IsSet());
  EXPECT_EQ(Cmaps(font.Get()), "3,0,4");
  int32_t last = 0, count = Int(font.Get(), KVFontDictSlot::GetNumCodePages);
  // The page is read at count - 1, so an empty list has to stop the test here. The edit sets no
  // code-page bits, so the symbol page at the end of the list comes from the cmap.
  ASSERT_GT(count, 0);
  Dict<KVFontDictGetNthCodePageProc>(KVFontDictSlot::GetNthCodePage)(font.Get(), count - 1, &last);
  EXPECT_EQ(last, -999) << "a (3,0) cmap lists the symbol code page";
  CKVObjectRef anySymbol(KVEncodingNewFromcmap(3, 0, -1, -1), true);
  const int32_t glyph = GlyphOf(font.Get(), anySymbol.Get(), 0x41);
  EXPECT_GT(glyph, 0);
  // The table holds only U+F041. Code 0x41 reaches it as 0xF000 + 0x41, and the full value 0xF041
  // must lead to the same glyph.
  EXPECT_EQ(GlyphOf(font.Get(), anySymbol.Get(), 0xF041), glyph);
  CKVObjectRef builtin(KVEncodingNewFromPreDefEncoding(0), true);
  EXPECT_EQ(GlyphOf(font.Get(), builtin.Get(), 0x41), glyph);
  CKVObjectRef unicode(KVEncodingNewFromcmap(3, 1, -1, -1), true);
  // The font still has the outline of A, but an encoding that asks for the (3,1) cmap finds none
  // in it and must give glyph 0 rather than fall back on the symbol table.
  EXPECT_EQ(GlyphOf(font.Get(), unicode.Get(), 0x41), 0);
  CKVObjectRef instance(KVEncodingNewInstance(nullptr, 0, nullptr, 0, 3, 0, -1, -1, 0), true);
  EXPECT_EQ(GlyphOf(font.Get(), instance.Get(), 0x41), glyph);
  // With an error code the removal does not throw, so a folder that cannot be deleted does not
  // fail the test.
  std::error_code ec;
  fs::remove_all(folder, ec);
}

TEST_F(FacesTest, EachStandardNameIsFoundOverTheFaceTheFontMapNames) {
  const std::string conf = "/etc/ghostscript/fontmap.d/10fonts-urw-base35.conf";
  const std::string urw = "/usr/share/fonts/type1/urw-base35";
  if (!fs::exists(conf) || !fs::exists(urw)) GTEST_SKIP() << "fonts-urw-base35 is not installed";
  // "/Alias (file) ;" and "/Standard /Alias ;" rows.
  std::map<std::string, std::string> files, aliases;
  std::ifstream in(conf);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string name, target;
    // Rows that do not begin with a slash and a name, such as remarks and blank lines, are passed
    // over. A row "/B (x.t1) ;" stores x.t1 under B, and "/A /B ;" stores B under A, so the file
    // of a standard name is found in two steps, first its alias and then the alias's file.
    if (!(words >> name >> target) || name.size() < 2 || name[0] != '/') continue;
    if (target.size() > 2 && target.front() == '(' && target.back() == ')')
      files[name.substr(1)] = target.substr(1, target.size() - 2);
    else if (target.size() > 1 && target[0] == '/')
      aliases[name.substr(1)] = target.substr(1);
  }
  const char* const standard[35] = {"AvantGarde-Book",
                                    "AvantGarde-BookOblique",
                                    "AvantGarde-Demi",
                                    "AvantGarde-DemiOblique",
                                    "Bookman-Demi",
                                    "Bookman-DemiItalic",
                                    "Bookman-Light",
                                    "Bookman-LightItalic",
                                    "Courier",
                                    "Courier-Bold",
                                    "Courier-BoldOblique",
                                    "Courier-Oblique",
                                    "Helvetica",
                                    "Helvetica-Bold",
                                    "Helvetica-BoldOblique",
                                    "Helvetica-Narrow",
                                    "Helvetica-Narrow-Bold",
                                    "Helvetica-Narrow-BoldOblique",
                                    "Helvetica-Narrow-Oblique",
                                    "Helvetica-Oblique",
                                    "NewCenturySchlbk-Bold",
                                    "NewCenturySchlbk-BoldItalic",
                                    "NewCenturySchlbk-Italic",
                                    "NewCenturySchlbk-Roman",
                                    "Palatino-Bold",
                                    "Palatino-BoldItalic",
                                    "Palatino-Italic",
                                    "Palatino-Roman",
                                    "Symbol",
                                    "Times-Bold",
                                    "Times-BoldItalic",
                                    "Times-Italic",
                                    "Times-Roman",
                                    "ZapfChancery-MediumItalic",
                                    "ZapfDingbats"};
  CKVFontSet set = SetWithFolder(urw);
  for (const char* name : standard) {
    ASSERT_TRUE(aliases.count(name)) << name;
    const std::string file = files[aliases[name]];
    // Drops the three characters of ".t1" and puts ".afm" in their place. An alias without a file
    // row gives an empty path, which turns into a bare ".afm"; no name is read from that, and the
    // check below stops the test.
    std::string afm = file.substr(0, file.size() - 3) + ".afm", fontName;
    std::ifstream metrics(afm);
    // The metrics file beside the program gives the font's own name without the engine's help.
    // "FontName " is nine characters long, so the rest of the line from there is the name.
    while (std::getline(metrics, line))
      if (line.rfind("FontName ", 0) == 0) fontName = line.substr(9);
    ASSERT_FALSE(fontName.empty()) << afm;
    auto match = set.FindFontSimple(name, kKVAnyKind);
    ASSERT_TRUE(match.font.IsSet()) << name;
    // A font found by a standard name answers with the name that was asked for, not with that of
    // the file that stands in for it. The lookup by ID further down brings the file's own name
    // back.
    EXPECT_STREQ(match.font.GetFontName().Text(), name);
    EXPECT_EQ(Int(match.font.Get(), KVFontDictSlot::GetFontTechnology), 0) << name;
    // The face under the standard name is the file's own.
    const std::string text = FontIdText(match.font.Get());
    CKVFontDict byId = set.FindFontByID(text.c_str());
    ASSERT_TRUE(byId.IsSet()) << text;
    EXPECT_STREQ(byId.GetFontName().Text(), fontName.c_str()) << name;
  }
}

TEST_F(FacesTest, AFaceFoundByItsIdIsNamedFromTheScanUntilItIsUsed) {
  CKVFontSet set = SetWithFolder(Fixtures());
  ASSERT_TRUE(set.IsSet());
  // Found under the standard name its face stands for, then by its ID: the file's own name.
  auto match = set.FindFontSimple("Helvetica", kKVTechType1);
  ASSERT_TRUE(match.font.IsSet());
  const std::string text = FontIdText(match.font.Get());
  CKVFontDict byId = set.FindFontByID(text.c_str());
  ASSERT_TRUE(byId.IsSet());
  EXPECT_STREQ(byId.GetFontName().Text(), "NimbusSans-Regular");
  // Must come before any question that needs the face: the lookup by name, the ID, the lookup by
  // ID and the font's name so far have all been answered with no face open.
  EXPECT_EQ(KernovaTestOpenFaces(set.Get()), 0);
  // Its face opens when a question needs it, and the name stays.
  int32_t glyphs = 0;
  EXPECT_EQ(Dict<KVFontDictGetInt32Proc>(KVFontDictSlot::GetNumGlyphs)(byId.Get(), &glyphs),
            nullptr);
  EXPECT_GT(glyphs, 100);
  // Two font objects have been handed out by now, but only the one asked for its glyph count has
  // opened a face.
  EXPECT_EQ(KernovaTestOpenFaces(set.Get()), 1);
  EXPECT_STREQ(byId.GetFontName().Text(), "NimbusSans-Regular");
}

TEST_F(FacesTest, FontTypesPermissionsAndCodePagesOfTheFixtures) {
  const struct {
    const char* file;
    int32_t type;
    int32_t permissions;  // of embedding and subsetting
    uint8_t standardEncoding;
  } cases[] = {{"DejaVuSans.ttf", kKVFontTypeTrueType, kKVPermEmbed | kKVPermSubset, 0},
               {"NimbusSans-Regular.t1", kKVFontTypeType1, kKVPermEmbed | kKVPermSubset, 1},
               // Its CFF program has no Encoding entry, which means StandardEncoding.
               {"NimbusSans-Regular.otf", kKVFontTypeOpenTypeCFF, kKVPermEmbed | kKVPermSubset,
                1}};
  for (const auto& c : cases) {
    CKVObjectRef font(FontFromFile(Fixture(c.file)), true);
    ASSERT_TRUE(font.IsSet()) << c.file;
    EXPECT_EQ(Int(font.Get(), KVFontDictSlot::GetFontType), c.type) << c.file;
    // Masked to the two bits under test, so any other permission the engine reports does not
    // affect the result.
    EXPECT_EQ(Int(font.Get(), KVFontDictSlot::GetPermissions) & (kKVPermEmbed | kKVPermSubset),
              c.permissions)
        << c.file;
    // Starts at 9, which is neither answer, so a getter that returns no error but writes nothing
    // is caught. The flag for the design vector below starts the same way.
    uint8_t standard = 9;
    EXPECT_EQ(Dict<KVFontDictUsesStandardEncodingProc>(KVFontDictSlot::UsesStandardEncoding)(
                  font.Get(), &standard),
              nullptr);
    EXPECT_EQ(standard, c.standardEncoding) << c.file;
    // None of them is a multiple-master program: no design axes, no vector.
    EXPECT_EQ(Int(font.Get(), KVFontDictSlot::GetNumDesignAxes), 0) << c.file;
    float vector[4] = {};
    uint8_t set = 9;
    EXPECT_EQ(Dict<KVFontDictGetDefaultDesignVectorProc>(KVFontDictSlot::GetDefaultDesignVector)(
                  font.Get(), vector, &set),
              nullptr);
    EXPECT_EQ(set, 0) << c.file;
  }
  CKVObjectRef dejavu(FontFromFile(Fixture("DejaVuSans.ttf")), true);
  const std::set<int32_t> pages = CodePages(dejavu.Get());
  for (int32_t page : {1252, 1250, 1251, -10000}) EXPECT_EQ(pages.count(page), 1u) << page;
  // The full font does not list the symbol page, though it lists the Latin and Cyrillic ones and
  // -10000.
  EXPECT_EQ(pages.count(-999), 0u);
  EXPECT_EQ(Int(dejavu.Get(), KVFontDictSlot::GetWritingScript), 0);

  // The licence bits: restricted embedding makes type 4 without embedding; no subsetting.
  const fs::path folder = fs::temp_directory_path() / ("kernova-fs-" + std::to_string(getpid()));
  fs::create_directories(folder);
  const struct {
    const char* name;
    int fsType;
    int32_t type;
    int32_t permissions;
  } licences[] = {{"restricted.ttf", 0x0002, kKVFontTypeNoEmbedding, kKVPermSubset},
                  {"nosubset.ttf", 0x0100, kKVFontTypeTrueType, kKVPermEmbed}};
  // The two licence bits act apart from each other. With 0x0002 the font changes its type and
  // loses embedding but keeps subsetting; with 0x0100 it stays a TrueType font that may be
  // embedded and loses only subsetting.
  for (const auto& l : licences) {
    const std::string path = MakeSubset(folder.string(), l.name,
                                        "f['OS/2'].fsType = " + std::to_string(l.fsType) + "\n");
    ASSERT_FALSE(path.empty()) << l.name;
    CKVObjectRef font(FontFromFile(path), true);
    ASSERT_TRUE(font.IsSet()) << l.name;
    EXPECT_EQ(Int(font.Get(), KVFontDictSlot::GetFontType), l.type) << l.name;
    EXPECT_EQ(Int(font.Get(), KVFontDictSlot::GetPermissions) & (kKVPermEmbed | kKVPermSubset),
              l.permissions)
        << l.name;
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
}

// Proportional roman glyphs by the Latin advances: IPA Gothic's half-width Latin is fixed though
// the face is not fixed-pitch; its P face and the Western faces but the monospaced one differ.
TEST_F(FacesTest, HasPropRomanComparesLatinAdvances) {
  const struct {
    const char* path;
    uint8_t proportional;
  } cases[] = {{"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 1},
               {"/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", 0},
               {"/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf", 1},
               {"/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf", 0},
               {"/usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf", 1}};
  for (const auto& c : cases) {
    // These fonts come from several packages, so one that is not installed is passed over and the
    // others are still checked.
    if (!fs::exists(c.path)) continue;
    CKVObjectRef font(FontFromFile(c.path), true);
    ASSERT_TRUE(font.IsSet()) << c.path;
    uint8_t proportional = 9;
    EXPECT_EQ(Dict<KVFontDictHasPropRomanProc>(KVFontDictSlot::HasPropRoman)(font.Get(),
                                                                             &proportional),
              nullptr);
    EXPECT_EQ(proportional, c.proportional) << c.path;
  }
}


// A font of a format the drivers a library starts with refuse (a BDF bitmap font) still opens:
// the library adds FreeType's other drivers, and a second font of that kind opens in it too.
TEST_F(EngineTest, AFontOfALaterDriversFormatStillOpens) {
  // A whole BDF font in a string: two characters, A and B, each eight rows of eight pixels with
  // one hex byte a row. The counts in the text, such as CHARS 2, have to be kept in step with what
  // follows them.
  const std::string bdf =
      "STARTFONT 2.1\nFONT -lark-test-medium-r-normal--8-80-75-75-c-80-iso10646-1\n"
      "SIZE 8 75 75\nFONTBOUNDINGBOX 8 8 0 0\nSTARTPROPERTIES 2\nFONT_ASCENT 8\n"
      "FONT_DESCENT 0\nENDPROPERTIES\nCHARS 2\n"
      "STARTCHAR A\nENCODING 65\nSWIDTH 1000 0\nDWIDTH 8 0\nBBX 8 8 0 0\nBITMAP\n"
      "18\n24\n42\n42\n7E\n42\n42\n00\nENDCHAR\n"
      "STARTCHAR B\nENCODING 66\nSWIDTH 1000 0\nDWIDTH 8 0\nBBX 8 8 0 0\nBITMAP\n"
      "7C\n42\n42\n7C\n42\n42\n7C\n00\nENDCHAR\nENDFONT\n";
  const std::vector<uint8_t> bytes(bdf.begin(), bdf.end());
  // The first round meets a library that may still lack the driver, the second one that has
  // already opened such a font. Each round uses a new store and a new font.
  for (int round = 0; round < 2; ++round) {
    TesselContainer store = NewStore(bytes, 64);
    CKVObjectRef font(KVFontDictNewFont(store, nullptr, nullptr, 0), true);
    ReleaseStore(store);
    ASSERT_TRUE(font.IsSet()) << round;
    // At least two rather than exactly two, which leaves room for a glyph the driver adds to the
    // font's own.
    EXPECT_GE(Int(font.Get(), KVFontDictSlot::GetNumGlyphs), 2) << round;
  }
  // Bytes no driver reads are still refused.
  TesselContainer store = NewStore(std::vector<uint8_t>(64, 'x'), 64);
  // Asked after the rounds above, so the bytes are refused even with the other drivers added. The
  // store is still the test's to release when no font comes of it.
  EXPECT_EQ(KVFontDictNewFont(store, nullptr, nullptr, 0), nullptr);
  ReleaseStore(store);
  TakeError();
}

}  // namespace
}  // namespace kernova_test

