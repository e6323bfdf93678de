// The TrueType reader against fontTools over the corpus and the subsets, and merge compatibility.
#include <cstring>
#include <map>
#include <sstream>

#include "fonts/programs/pdmf_program_digest.h"
#include "fonts/programs/tests/tt_test_env.h"

namespace {

using tt_test::Fixture;
using tt_test::Fixtures;
using tt_test::Opened;

// fontTools' view of a program: glyph count, locations, glyf offset, maps and names, one per line.
constexpr const char* kExpect = R"PY(
import sys
from fontTools.ttLib import TTFont
f = TTFont(sys.argv[1])
print("glyphs", f["maxp"].numGlyphs)
print("loca", *list(f["loca"]))
print("glyf", f.reader.tables["glyf"].offset)
if "cmap" in f:
    for t in f["cmap"].tables:
        print("map", t.platformID, t.platEncID, *[f"{c}:{f.getGlyphID(g)}" for c, g in sorted(t.cmap.items()) if f.getGlyphID(g) != 0])
if "name" in f:
    for n in f["name"].names:
        print("name", n.platformID, n.platEncID, n.langID, n.nameID, n.toBytes().hex())
)PY";

struct Expected {
  // Starts at -1, which no program's glyph count can equal, so script output without a "glyphs"
  // line fails the comparison.
  long glyphs = -1;
  std::vector<ASUns32> loca;
  ASUns32 glyfOffset = 0;
  // Keyed by platform ID and encoding ID.
  std::map<std::pair<int, int>, TTCodeMap> maps;
  std::vector<std::string> names;  // "pid eid lid nid hex"
};

Expected FontToolsView(const std::filesystem::path& path) {
  std::string out;
  EXPECT_EQ(lark_testing::RunProcess({"/usr/bin/python3", "-c", kExpect, path.string()}, {}, &out),
            0);
  Expected e;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "glyphs") {
      words >> e.glyphs;
    } else if (kind == "loca") {
      // Reads until the line runs out. The list holds one entry more than there are glyphs,
      // because the last entry marks the end of the last glyph.
      for (ASUns32 v; words >> v;) e.loca.push_back(v);
    } else if (kind == "glyf") {
      words >> e.glyfOffset;
    } else if (kind == "map") {
      int p, c;
      words >> p >> c;
      // The lookup creates the entry even when no pairs follow, so a subtable that maps nothing is
      // still compared.
      TTCodeMap& m = e.maps[{p, c}];
      for (std::string pair; words >> pair;) {
        // Each word is "code:glyph" in decimal: "65:3" maps code 65 to glyph 3.
        const size_t colon = pair.find(':');
        m[static_cast<ASUns16>(std::stoul(pair.substr(0, colon)))] =
            static_cast<ASUns16>(std::stoul(pair.substr(colon + 1)));
      }
    } else if (kind == "name") {
      // Drops the five characters of "name " and keeps the rest as text, in the same form the test
      // builds from our own records.
      e.names.push_back(line.substr(5));
    }
  }
  return e;
}

std::string HexOf(const ASUns8* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    // High half first and in lower case, to match Python's hex(): 0x4B becomes "4b".
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// Our decoded maps without glyph 0, keyed as fontTools keys its subtables.
TTCodeMap WithoutZero(const TTCodeMap* m) {
  TTCodeMap out;
  // A missing map counts as an empty one. Glyph 0 is left out because the fontTools script leaves
  // it out as well.
  if (m != nullptr)
    for (const auto& [c, g] : *m)
      if (g != 0) out[c] = g;
  return out;
}

struct TTReaderTest : tt_test::TrueTypeTest {};

TEST_F(TTReaderTest, ReadsEveryCorpusProgramAndSubsetAsFontToolsDoes) {
  std::vector<std::filesystem::path> programs = Fixtures::Get().corpus;
  // A fixed count, so that a corpus that lost a program can't pass by testing less.
  EXPECT_EQ(programs.size(), 7u) << "pdfTeX, LibreOffice's two, cairo's two, Ghostscript's two";
  for (const char* name : {"subA.ttf", "subB.ttf", "low.ttf"})
    programs.push_back(Fixtures::Get().subsets / name);
  for (const auto& path : programs) {
    SCOPED_TRACE(path.filename().string());
    const std::string bytes = lark_testing::ReadFile(path);
    const Expected want = FontToolsView(path);
    Opened p(bytes);
    ASSERT_FALSE(p->failed);
    EXPECT_EQ(p->numGlyphs, want.glyphs);
    ASSERT_TRUE(p->LoadLocations());
    ASSERT_EQ(want.loca.size(), p->numGlyphs + 1u);
    for (ASUns32 i = 0; i + 1 < want.loca.size(); ++i) {
      ASSERT_EQ(p->GlyphOffset(i), want.loca[i]) << "glyph " << i;
      const ASUns32 length = want.loca[i + 1] - want.loca[i];
      // The caller owns the returned block and frees it with ASFree. Even a glyph without an
      // outline, whose length is 0, has to come back as a non-null block.
      ASUns8* glyph = p->ReadBytes(want.glyfOffset + want.loca[i], length);
      ASSERT_NE(glyph, nullptr);
      EXPECT_EQ(std::memcmp(glyph, bytes.data() + want.glyfOffset + want.loca[i], length), 0);
      ASFree(glyph);
    }

    ASSERT_TRUE(p->LoadCmaps());
    const std::string file = path.filename().string();
    // A cairo program for which fontTools lists no maps is the CID one. LoadCmaps must still
    // succeed for it, with all three maps left null.
    const bool cid = file.rfind("cairo", 0) == 0 && want.maps.empty();
    if (cid) {
      EXPECT_EQ(p->macMap, nullptr);
      EXPECT_EQ(p->winMap, nullptr);
      EXPECT_EQ(p->unicodeMap, nullptr);
    }
    for (const auto& [key, map] : want.maps) {
      // Platform 1 is Macintosh and 3 is Windows; the remaining platform is compared with the
      // Unicode map.
      const TTCodeMap* ours = key.first == 1   ? p->macMap.get()
                              : key.first == 3 ? p->winMap.get()
                                               : p->unicodeMap.get();
      ASSERT_NE(ours, nullptr) << key.first << "," << key.second;
      EXPECT_EQ(WithoutZero(ours), map) << key.first << "," << key.second;
    }
    if (file.rfind("cairo", 0) == 0 && !cid) {
      EXPECT_EQ(p->winKind, kTTKindWinUnicode);
    }
    if (file.rfind("libreoffice", 0) == 0) {
      EXPECT_EQ(p->macKind, kTTKindMacByte);
      EXPECT_EQ(p->winKind, 0);
    }
    if (file.rfind("pdftex", 0) == 0 || file.rfind("gs_", 0) == 0) {
      EXPECT_EQ(p->macKind, kTTKindMacByte);
      EXPECT_EQ(p->winKind, kTTKindWinSymbol);
    }
    if (file.rfind("gs_", 0) == 0) {
      EXPECT_EQ(p->numGlyphs, 6253);
    }

    ASSERT_TRUE(p->LoadNames());
    std::vector<std::string> names;
    // Without a name table names is null, the loop does not run, and the empty list has to match
    // fontTools' empty one.
    for (ASInt32 i = 0; p->names != nullptr && i < p->names->recordCount; ++i) {
      const TTNameRecordsAndData::Record& r = p->names->records[i];
      names.push_back(std::to_string(r.platformID) + " " + std::to_string(r.encodingID) + " " +
                      std::to_string(r.languageID) + " " + std::to_string(r.nameID) + " " +
                      HexOf(p->names->data + r.offset, r.length));
    }
    EXPECT_EQ(names, want.names);
  }
}

TEST_F(TTReaderTest, OpeningRefusesWhatIsNoUsableTrueTypeProgram) {
  const std::string a = Fixture("subA.ttf");
  std::string otto = a;
  std::memcpy(otto.data(), "OTTO", 4);
  std::string tru = a;
  std::memcpy(tru.data(), "true", 4);
  // head and maxp cut short in their directory entries.
  auto shortened = [&](const char* tag, ASUns32 length) {
    // Directory entries are 16 bytes each and start after the 12-byte header; the length sits
    // big-endian in bytes 12 to 15 of an entry. Only this declared length changes, so 52 is stored
    // as 00 00 00 34 while the table's data stays in place.
    std::string s = a;
    const ASUns32 n = static_cast<ASUns8>(s[4]) << 8 | static_cast<ASUns8>(s[5]);
    for (ASUns32 i = 0; i < n; ++i) {
      char* e = s.data() + 12 + 16 * i;
      if (std::memcmp(e, tag, 4) == 0) {
        e[12] = static_cast<char>(length >> 24);
        e[13] = static_cast<char>(length >> 16);
        e[14] = static_cast<char>(length >> 8);
        e[15] = static_cast<char>(length);
      }
    }
    return s;
  };
  // The paired lengths mark the smallest tables accepted on opening: 53 bytes for head and 6 for
  // maxp. A short loca doesn't stop the opening, because it is read only by LoadLocations.
  struct Case {
    const char* what;
    std::string bytes;
    bool failed;
  } cases[] = {
      {"subset", a, false},
      {"version true", tru, false},
      {"OpenType", otto, true},
      {"empty", "", true},
      {"head of 52 bytes", shortened("head", 52), true},
      {"head of 53 bytes", shortened("head", 53), false},
      {"maxp of 5 bytes", shortened("maxp", 5), true},
      {"maxp of 6 bytes", shortened("maxp", 6), false},
      {"loca too short", shortened("loca", 10), false},
  };
  for (const Case& c : cases) {
    Opened p(c.bytes);
    EXPECT_EQ(p->failed, c.failed) << c.what;
  }
  // A table placed far past the end: reading it fails without growing the program's file.
  std::string far = a;
  const ASUns32 tables = static_cast<ASUns8>(a[4]) << 8 | static_cast<ASUns8>(a[5]);
  for (ASUns32 i = 0; i < tables; ++i)
    if (std::memcmp(far.data() + 12 + 16 * i, "maxp", 4) == 0)
      std::memcpy(far.data() + 12 + 16 * i + 8, "\x1C\0\0\x01", 4);
  // The offset now reads 0x1C000001, or 469,762,049, far beyond this small program. The file size
  // is checked afterwards because a seek past the end must not extend the copy.
  Opened farMaxp(far);
  EXPECT_TRUE(farMaxp->failed);
  EXPECT_EQ(ASFileGetEOF32(farMaxp.copy->File()), far.size());

  // Index 8 is the "loca too short" case; adding a case before it would shift this index.
  Opened shortLoca(cases[8].bytes);
  EXPECT_FALSE(shortLoca->LoadLocations());
  EXPECT_TRUE(shortLoca->failed) << "sticky";
  // The cmap itself is intact. The call fails because the earlier failure marks the whole reader,
  // and the merge check below refuses for the same reason, although the other program is good.
  EXPECT_FALSE(shortLoca->LoadCmaps());
  EXPECT_FALSE(shortLoca->CanMergeWith(*Opened(a).reader));
}

TEST_F(TTReaderTest, LocationsThatRunBackwardsOrPastGlyfFailTheLoad) {
  std::string a = Fixture("subA.ttf");
  Opened good(a);
  ASSERT_TRUE(good->LoadLocations());
  const SfntTableEntry loca = *good->FindTable(SfntTag("loca"));
  const ASUns32 glyf = good->TableLength(SfntTag("glyf"));
  // Glyph 40 (a capital) ends before it starts.
  std::string backwards = a;
  // Locations take two bytes each here, and glyph 40 runs from entry 40 to entry 41. Setting entry
  // 41 to zero therefore makes the glyph end at offset 0, before its start.
  backwards[loca.offset + 2 * 41] = 0;
  backwards[loca.offset + 2 * 41 + 1] = 0;
  // The last entry points past glyf.
  std::string past = a;
  // Short entries hold half the offset, so glyf / 2 + 1 stands for an offset just past the table's
  // end. It is written to the entry after the last glyph, high byte first.
  const ASUns32 beyond = glyf / 2 + 1;
  past[loca.offset + 2 * good->numGlyphs] = static_cast<char>(beyond >> 8);
  past[loca.offset + 2 * good->numGlyphs + 1] = static_cast<char>(beyond);
  for (const std::string* bytes : {&backwards, &past}) {
    Opened p(*bytes);
    EXPECT_FALSE(p->LoadLocations());
    EXPECT_TRUE(p->failed);
  }
}

TEST_F(TTReaderTest, BadCmapsFailTheLoadAndTheMerge) {
  for (const char* name : {"badrange.ttf", "f12a.ttf"}) {
    Opened p(Fixture(name));
    EXPECT_FALSE(p->LoadCmaps()) << name;
    EXPECT_TRUE(p->failed) << name;
  }
  // Encoding records or subtables outside cmap.
  std::string a = Fixture("map41to5.ttf");
  Opened probe(a);
  const SfntTableEntry cmap = *probe->FindTable(SfntTag("cmap"));
  std::string manyTables = a;
  // Sets the low byte of the subtable count. Forty encoding records would need 4 + 40 * 8 = 324
  // bytes.
  manyTables[cmap.offset + 3] = 40;
  std::string farSubtable = a;
  // The first encoding record starts at byte 4 and its subtable offset at byte 8. Setting the
  // third of those four bytes to 0x7F makes the offset at least 0x7F00, or 32512.
  farSubtable[cmap.offset + 8 + 2] = 0x7F;
  for (const std::string* bytes : {&manyTables, &farSubtable}) {
    Opened p(*bytes);
    EXPECT_FALSE(p->LoadCmaps());
  }
}

TEST_F(TTReaderTest, CanMergeWith) {
  struct Case {
    const char* a;
    const char* b;
    bool merge;
  } cases[] = {
      {"subA.ttf", "subB.ttf", true},
      {"subB.ttf", "subA.ttf", true},
      {"subA.ttf", "subA-adjust.ttf", true},
      {"subA.ttf", "subA-maxp.ttf", false},
      {"subA.ttf", "subB-nokern.ttf", true},
      {"subB-nokern.ttf", "subA.ttf", true},
      {"subA.ttf", "subB-kern.ttf", false},
      {"map41to5.ttf", "map41to7.ttf", false},
      {"map41to5.ttf", "map41to0.ttf", true},
      {"map41to5.ttf", "map42to6.ttf", true},
      {"f12a.ttf", "f12b.ttf", false},
      {"f12a.ttf", "f12a.ttf", true},
      {"map41to5.ttf", "sym41to5.ttf", false},
      {"sym41to5.ttf", "sym41to5.ttf", true},
      {"subA.ttf", "subA-maxp.ttf", false},
  };
  // The consolidation's digests refuse a pair only where the full check does too, and here
  // every refusal but those of the character maps.
  auto mayMerge = [](const std::string& a, const std::string& b) {
    const auto da = PDMFProgramDigest::OfTrueType(reinterpret_cast<const uint8_t*>(a.data()), a.size());
    const auto db = PDMFProgramDigest::OfTrueType(reinterpret_cast<const uint8_t*>(b.data()), b.size());
    EXPECT_TRUE(da->known && db->known);
    return PDMFTrueTypeMayMerge(*da, *db);
  };
  for (const Case& c : cases) {
    const std::string bytesA = Fixture(c.a), bytesB = Fixture(c.b);
    Opened a(bytesA);
    Opened b(bytesB);
    EXPECT_EQ(a->CanMergeWith(*b), c.merge) << c.a << " with " << c.b;
    // Pairs whose first name doesn't start with "sub" differ, if at all, in their character maps,
    // which the digests don't refuse on. So map41to5 with map41to7 fails the full check but passes
    // the digests, while subA with subA-maxp fails both.
    const bool maps = std::string(c.a).rfind("sub", 0) != 0;
    EXPECT_EQ(mayMerge(bytesA, bytesB), c.merge || maps) << c.a << " with " << c.b;
  }
  const auto& corpus = Fixtures::Get().corpus;
  std::string gsA, gsB;
  for (const auto& p : corpus) {
    if (p.filename().string().rfind("gs_a", 0) == 0) gsA = lark_testing::ReadFile(p);
    if (p.filename().string().rfind("gs_b", 0) == 0) gsB = lark_testing::ReadFile(p);
  }
  ASSERT_FALSE(gsA.empty());
  ASSERT_FALSE(gsB.empty());
  Opened a(gsA), b(gsB);
  EXPECT_FALSE(a->CanMergeWith(*b)) << "hhea and hmtx differ";
  EXPECT_FALSE(mayMerge(gsA, gsB));
  // A program whose directory cannot be read is left to the full check.
  EXPECT_FALSE(PDMFProgramDigest::OfTrueType(reinterpret_cast<const uint8_t*>(gsA.data()), 40)->known);
  EXPECT_TRUE(mayMerge(gsA, gsA));
}

TEST_F(TTReaderTest, NameTables) {
  // A name table too short for its records still loads, as an object with no records: 6 bytes of
  // header and 12 for one record make the 18 needed. A program with no name table also loads, but
  // leaves names null.
  Opened shortName(Fixture("subA-shortname.ttf"));
  ASSERT_TRUE(shortName->LoadNames());
  ASSERT_NE(shortName->names, nullptr);
  EXPECT_EQ(shortName->names->recordCount, 0) << "one record declared, 18 bytes needed";
  Opened noName(Fixture("subA-noname.ttf"));
  EXPECT_TRUE(noName->LoadNames());
  EXPECT_EQ(noName->names, nullptr);

  // A name table said to be longer than the program fails before anything is allocated.
  std::string a = Fixture("subA.ttf");
  Opened probe(a);
  const ASUns32 n = static_cast<ASUns8>(a[4]) << 8 | static_cast<ASUns8>(a[5]);
  for (ASUns32 i = 0; i < n; ++i)
    if (std::memcmp(a.data() + 12 + 16 * i, "name", 4) == 0)
      std::memcpy(a.data() + 12 + 16 * i + 12, "\x7F\xFF\xFF\xFF", 4);
  // The declared length is now 0x7FFFFFFF. The load has to fail, unlike the short table above,
  // which only loses its records.
  Opened huge(a);
  EXPECT_FALSE(huge->LoadNames());

  // Records added grow their storage; copies pick by platform, ranges and the two name IDs.
  TTNameRecordsAndData table;
  for (int i = 0; i < 25; ++i)
    table.AddRecord(static_cast<ASUns16>(i < 10 ? 1 : 3), 1, static_cast<ASUns16>(1030 + i % 5),
                    static_cast<ASUns16>(i % 8), reinterpret_cast<const ASUns8*>("abcdef"), 6);
  table.AddRecord(3, 1, 0, 9, nullptr, 3000);
  // The last record was added with null data and a length of 3000, which reserves zero bytes.
  // Equal strings are not shared: 25 copies of "abcdef" take 150 bytes, so the data comes to 3150.
  EXPECT_EQ(table.recordCount, 26);
  EXPECT_EQ(table.dataLength, 25 * 6 + 3000);
  EXPECT_EQ(table.data[25 * 6 + 100], 0);
  TTNameRecordsAndData copy;
  copy.CopyRecords(table, 3, 1, 1, 1031, 1033, 2, 7);
  // Records 10..24 of platform 3 with language 1031..1033 and name ID 2 or 7.
  int want = 0;
  // Records 10, 15, 18 and 23 have name ID 2 or 7, but 10 and 15 carry language 1030. That leaves
  // 18 and 23, both with 1033, so two records are expected.
  for (int i = 10; i < 25; ++i)
    if (1030 + i % 5 >= 1031 && 1030 + i % 5 <= 1033 && (i % 8 == 2 || i % 8 == 7)) ++want;
  EXPECT_EQ(copy.recordCount, want);
  EXPECT_FALSE(table.OffsetOverflow());
  // A string placed past 65,535 bytes of data cannot be addressed; the writer refuses the table.
  for (int i = 0; i < 22; ++i) table.AddRecord(3, 1, 1033, 8, nullptr, 3000);
  // The data held 3150 bytes before these additions, so the 21st string starts at 63150 and still
  // fits in 16 bits, while the 22nd starts at 66150 and does not.
  EXPECT_TRUE(table.OffsetOverflow());

  TTNameRecordsAndData none;
  // The table holds platforms 1 and 3 only, so even the widest encoding and language ranges must
  // copy nothing for platform 2.
  none.CopyRecords(table, 2, 0, 0xFFFF, 0, 0xFFFF, 0, 7);
  EXPECT_EQ(none.recordCount, 0) << "platform 3 records lie past platform 2";
}

}  // namespace
