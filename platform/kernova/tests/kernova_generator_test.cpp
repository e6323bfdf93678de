// PostScript fonts the generator writes from a face's outlines: a bare CID-keyed CFF subset whose
// charset gives its glyphs CIDs with gaps and out of glyph-id order keeps each outline under its
// own CID in the 7-bit CIDFontType 0 form.
#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "frame/binder/tessel_holders.h"
#include "platform/kernova/tests/kernova_env.h"

namespace kernova_test {
namespace {

using Tessel_NT_MT::CKVFontDict;

using NewGeneratorProc = TesselErr (*)(KVObject* out, KVObject font, TesselContainer stream,
                                       int32_t flags, TesselAtom name, int32_t mode,
                                       const float* designVector, int32_t axisCount, int32_t kind,
                                       void* warningProc, int32_t warningConstant,
                                       void* warningData);
using DownloadIncrProc = TesselErr (*)(KVObject generator, const int32_t* glyphIds, int32_t count,
                                       const char* const* glyphNames, int32_t reserved,
                                       int32_t* vm);

using Box = std::tuple<int, int, int, int>;  // x0, y0, x1, y1 of a glyph's points

// The bounding box of the points a Type 1 charstring (eexec-encrypted, four leading bytes) moves
// and draws lines to; the fixture's outlines are polygons.
Box CharstringBox(const std::string& cipher) {
  std::vector<uint8_t> plain;
  uint16_t r = 4330;
  for (unsigned char c : cipher) {
    plain.push_back(static_cast<uint8_t>(c ^ (r >> 8)));
    r = static_cast<uint16_t>((c + r) * 52845u + 22719u);
  }
  std::vector<int> args;
  int x = 0, y = 0;
  Box box{1 << 20, 1 << 20, -(1 << 20), -(1 << 20)};
  auto mark = [&] {
    box = {std::min(std::get<0>(box), x), std::min(std::get<1>(box), y),
           std::max(std::get<2>(box), x), std::max(std::get<3>(box), y)};
  };
  for (size_t i = 4; i < plain.size(); ++i) {
    const int v = plain[i];
    if (v >= 32 && v <= 246) {
      args.push_back(v - 139);
    } else if (v >= 247 && v <= 250 && i + 1 < plain.size()) {
      args.push_back((v - 247) * 256 + plain[++i] + 108);
    } else if (v >= 251 && v <= 254 && i + 1 < plain.size()) {
      args.push_back(-(v - 251) * 256 - plain[++i] - 108);
    } else if (v == 255 && i + 4 < plain.size()) {
      args.push_back(static_cast<int32_t>(uint32_t{plain[i + 1]} << 24 |
                                          uint32_t{plain[i + 2]} << 16 |
                                          uint32_t{plain[i + 3]} << 8 | plain[i + 4]));
      i += 4;
    } else {
      if ((v == 21 || v == 5) && args.size() == 2) {  // rmoveto, rlineto
        x += args[0];
        y += args[1];
        mark();
      } else if ((v == 22 || v == 6) && args.size() == 1) {  // hmoveto, hlineto
        x += args[0];
        mark();
      } else if ((v == 4 || v == 7) && args.size() == 1) {  // vmoveto, vlineto
        y += args[0];
        mark();
      } else if (v == 13 && args.size() == 2) {  // hsbw
        x = args[0];
      }
      args.clear();
    }
  }
  return box;
}

// The glyph boxes by CID of the one CIDFontType 0 font a job's text defines: its CID map, read from
// the hexadecimal data StartData reads, gives (CIDCount + 1) font dict bytes and 4-byte offsets.
std::map<int, Box> GlyphsByCID(const std::string& text) {
  std::map<int, Box> out;
  const size_t start = text.find("StartData\n");
  const size_t end = text.find('>', start);
  if (start == std::string::npos || end == std::string::npos) return out;
  std::string data;
  int high = -1;
  for (size_t i = start + 10; i < end; ++i) {
    const char c = text[i];
    if (!std::isxdigit(static_cast<unsigned char>(c))) continue;
    const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10;
    if (high < 0) {
      high = v;
    } else {
      data += static_cast<char>(high << 4 | v);
      high = -1;
    }
  }
  const size_t count = text.find("/CIDCount ") == std::string::npos
                           ? 0
                           : std::stoul(text.substr(text.find("/CIDCount ") + 10));
  auto offset = [&](size_t cid) {
    size_t v = 0;
    for (int k = 1; k <= 4; ++k) v = v << 8 | static_cast<uint8_t>(data[cid * 5 + k]);
    return v;
  };
  if (data.size() < (count + 1) * 5) return out;
  for (size_t cid = 0; cid < count; ++cid) {
    const size_t from = offset(cid), to = offset(cid + 1);
    if (to > from && to <= data.size())
      out[static_cast<int>(cid)] = CharstringBox(data.substr(from, to - from));
  }
  return out;
}

class GeneratorTest : public EngineTest {};

TEST_F(GeneratorTest, CIDKeyedSubsetKeepsEachOutlineUnderItsCIDInSevenBitForm) {
  if (!kernova_test::Run("/usr/bin/python3 -c pass")) GTEST_SKIP() << "python3 is missing";
  // The subset of the conversion's check (testing/repro): CIDs 17, 3, 250, 9, 1000, 40, 2 and 120
  // for glyph ids 1 to 8, each outline with a box of its own.
  const std::string repro = (fs::path(LARK_SOURCE_DIR) / "testing/repro").string();
  std::string listing;
  ASSERT_TRUE(kernova_test::Run(
      "/usr/bin/python3 -c \"import sys; sys.path.insert(0, '" + repro +
          "'); import cid_cff_charset_subset as m\n"
          "for g in sorted(m.GLYPHS):\n"
          "    cid, _, pts = m.GLYPHS[g]; xs = [p[0] for p in pts]; ys = [p[1] for p "
          "in pts]\n"
          "    print(cid, min(xs), min(ys), max(xs), max(ys))\n"
          "open(sys.argv[1], 'wb').write(m.cid_keyed_cff('QRSTUV+ReproCID'))\" '" +
          Fixture("cid-subset.cff") + "'",
      &listing))
      << listing;
  std::map<int, Box> expected;
  std::istringstream lines(listing);
  for (int cid, x0, y0, x1, y1; lines >> cid >> x0 >> y0 >> x1 >> y1;)
    expected[cid] = Box{x0, y0, x1, y1};
  ASSERT_EQ(expected.size(), 8u);

  TesselContainer store = NewStore(ReadFile(Fixture("cid-subset.cff")), 4096);
  CKVFontDict font(KVFontDictNewFont(store, nullptr, nullptr, 0), true);
  ReleaseStore(store);
  ASSERT_TRUE(font.IsSet());

  std::string text;
  {
    CTesselContainerRef stream;
    stream.Attach(TesselNewClientSimpleStream(new Collector(&text)), true);
    TesselProcs procs = GetKVPSFontGeneratorProcs();
    KVObject generator = nullptr;
    // Flag 1: a 7-bit job, which takes the CIDFontType 0 form of the outlines.
    TesselErr error = TesselSlot<NewGeneratorProc>(procs,
                                                   KVPSFontGeneratorSlot::NewPSFontGenerator)(
        &generator, font.Get(), stream.Get(), 1, nullptr, 0, nullptr, 0, 2, nullptr, 15, nullptr);
    ASSERT_EQ(error, nullptr);
    CKVObjectRef hold(generator, true);
    int32_t vm = 0;
    const int32_t whole = 0;
    error = TesselSlot<DownloadIncrProc>(procs, KVPSFontGeneratorSlot::DownloadIncr)(
        generator, &whole, 1, nullptr, 0, &vm);
    EXPECT_EQ(error, nullptr);
    TesselErrorRelease(error);
  }
  ASSERT_NE(text.find("/CIDFontType 0"), std::string::npos) << text.substr(0, 400);
  std::map<int, Box> got = GlyphsByCID(text);
  got.erase(0);  // .notdef
  EXPECT_EQ(got, expected);
}

// The CharStrings of the Type 42 font the generator makes of the face for one download of the
// glyphs, with the names the job gives: (glyph, /name) in the order written.
std::vector<std::pair<int, std::string>> Type42Entries(KVObject font,
                                                       const std::vector<int32_t>& ids,
                                                       const std::vector<const char*>& names) {
  std::string text;
  {
    CTesselContainerRef stream;
    stream.Attach(TesselNewClientSimpleStream(new Collector(&text)), true);
    TesselProcs procs = GetKVPSFontGeneratorProcs();
    KVObject generator = nullptr;
    // Mode 1, no flags: a Type 42 font.
    EXPECT_EQ(
        TesselSlot<NewGeneratorProc>(procs, KVPSFontGeneratorSlot::NewPSFontGenerator)(
            &generator, font, stream.Get(), 0, nullptr, 1, nullptr, 0, 2, nullptr, 15, nullptr),
        nullptr);
    if (!generator) return {};
    CKVObjectRef hold(generator, true);
    int32_t vm = 0;
    TesselErr error = TesselSlot<DownloadIncrProc>(procs, KVPSFontGeneratorSlot::DownloadIncr)(
        generator, ids.data(), static_cast<int32_t>(ids.size()), names.data(), 0, &vm);
    EXPECT_EQ(error, nullptr);
    TesselErrorRelease(error);
  }
  EXPECT_NE(text.find("%!PS-TrueTypeFont"), std::string::npos) << text.substr(0, 400);
  const size_t open = text.find("/CharStrings ");
  const size_t close = text.find("end readonly def", open);
  if (open == std::string::npos || close == std::string::npos) return {};
  std::istringstream dict(text.substr(open, close - open));
  std::string word;
  size_t count = 0;
  dict >> word >> count >> word >> word >> word;  // dict dup begin
  std::vector<std::pair<int, std::string>> entries;
  for (std::string name, def; dict >> name;) {
    int glyph = -1;
    dict >> glyph >> def;
    EXPECT_EQ(def, "def");
    entries.emplace_back(glyph, name);
  }
  EXPECT_EQ(entries.size(), count);
  return entries;
}

// Every glyph named once, .notdef first, by glyph; the glyph of each name.
std::map<std::string, int> CheckedNames(const std::vector<std::pair<int, std::string>>& entries) {
  std::map<std::string, int> glyphOf;
  if (entries.empty()) {
    ADD_FAILURE() << "no CharStrings";
    return glyphOf;
  }
  for (const auto& [glyph, name] : entries)
    EXPECT_TRUE(glyphOf.emplace(name, glyph).second) << name << " twice";
  EXPECT_EQ(entries.front(), std::make_pair(0, std::string("/.notdef")));
  // By glyph, and a glyph's names in order; every glyph named.
  EXPECT_TRUE(std::is_sorted(entries.begin() + 1, entries.end()));
  std::vector<bool> named(static_cast<size_t>(entries.back().first) + 1);
  for (const auto& [glyph, name] : entries) named[static_cast<size_t>(glyph)] = true;
  EXPECT_EQ(std::count(named.begin(), named.end(), false), 0);
  EXPECT_GT(named.size(), 1000u);
  return glyphOf;
}

// A TrueType font's Type 42 form names every glyph once: names the job gives win over the face's
// own, a name given twice stays its first glyph's, and a glyph whose names are all taken gets the
// name of its character with a number after it when the job already took that too.
TEST_F(GeneratorTest, Type42NamesEveryGlyphOnceWithTheJobsNamesFirst) {
  const std::string path = Fixture("LiberationSans-Regular.ttf");
  if (!fs::exists(path)) GTEST_SKIP() << "no Liberation Sans";
  TesselContainer store = NewStore(ReadFile(path), 4096);
  CKVFontDict font(KVFontDictNewFont(store, nullptr, nullptr, 0), true);
  ReleaseStore(store);
  ASSERT_TRUE(font.IsSet());
  const int32_t glyphA = GlyphOf(font.Get(), nullptr, 'A');
  ASSERT_GT(glyphA, 10);
  const auto entries = Type42Entries(font.Get(), {5, 6, 7, 8}, {"zz", "zz", "A", "uni0041"});
  std::map<std::string, int> glyphOf = CheckedNames(entries);
  EXPECT_EQ(glyphOf["/zz"], 5);
  EXPECT_EQ(glyphOf["/A"], 7);
  EXPECT_EQ(glyphOf["/uni0041"], 8);
  EXPECT_EQ(glyphOf["/uni0041.1"], glyphA);
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                          [](const auto& e) { return e.first == 6 && e.second == "/zz"; }),
            0);
}

// A face without names of its own (a post table of version 3, as CJK subsets have) names a glyph
// without a character g and its number, and with one by the character; a job that gives a glyph
// the g-name of another leaves that one its g-name with a number after it.
TEST_F(GeneratorTest, Type42NamesGlyphsOfAFaceWithoutNamesByNumberOrCharacter) {
  const std::string path = Fixture("LiberationSans-Regular.ttf");
  if (!fs::exists(path)) GTEST_SKIP() << "no Liberation Sans";
  std::vector<uint8_t> bytes = ReadFile(path);
  // The post table's version, in the table directory's entry for it, becomes 3.0.
  const auto be32 = [&](size_t at) {
    return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 |
           uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
  };
  const size_t tables = size_t{bytes[4]} << 8 | bytes[5];
  bool patched = false;
  for (size_t i = 0; i < tables && 12 + 16 * i + 16 <= bytes.size(); ++i) {
    const size_t entry = 12 + 16 * i;
    if (std::string(bytes.begin() + static_cast<long>(entry),
                    bytes.begin() + static_cast<long>(entry) + 4) != "post")
      continue;
    const size_t at = be32(entry + 8);
    ASSERT_LE(at + 4, bytes.size());
    const uint8_t three[4] = {0, 3, 0, 0};
    std::copy(three, three + 4, bytes.begin() + static_cast<long>(at));
    patched = true;
  }
  ASSERT_TRUE(patched);
  TesselContainer store = NewStore(bytes, 4096);
  CKVFontDict font(KVFontDictNewFont(store, nullptr, nullptr, 0), true);
  ReleaseStore(store);
  ASSERT_TRUE(font.IsSet());
  const int32_t glyphA = GlyphOf(font.Get(), nullptr, 'A');
  std::map<std::string, int> glyphOf = CheckedNames(Type42Entries(font.Get(), {}, {}));
  EXPECT_EQ(glyphOf["/A"], glyphA);  // the glyph list's name of its character
  // The first glyph named by its number.
  std::string gName;
  int numbered = -1;
  for (const auto& [name, glyph] : glyphOf)
    if (name.size() > 2 && name[1] == 'g' &&
        std::all_of(name.begin() + 2, name.end(), [](char c) { return std::isdigit(c); }) &&
        (numbered < 0 || glyph < numbered))
      gName = name, numbered = glyph;
  ASSERT_GT(numbered, 0) << "no glyph without a character";
  EXPECT_EQ(gName, "/g" + std::to_string(numbered));
  // The job takes that name for glyph 3.
  const std::string given = gName.substr(1);
  glyphOf = CheckedNames(Type42Entries(font.Get(), {3}, {given.c_str()}));
  EXPECT_EQ(glyphOf[gName], 3);
  EXPECT_EQ(glyphOf[gName + ".1"], numbered);
}

}  // namespace
}  // namespace kernova_test
