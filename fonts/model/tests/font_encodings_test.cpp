// Encoding tables: Differences, bases, character-set kinds, the document's cache, missing CMaps,
// and the predefined tables against Ghostscript and the glyph list of fontTools.
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fonts/model/pd_font_helpers.h"
#include "fonts/model/pd_font_private.h"
#include "fonts/model/tests/font_test_env.h"
#include "support/core/as_atoms.h"

namespace {

// The encoding goes into the dictionary as raw PDF syntax, so a caller may pass a name, an inline
// dictionary or a reference such as "15 0 R". The extra text follows it and holds whole key and
// value pairs.
std::string Font(const std::string& name, const std::string& encoding,
                 const std::string& extra = "") {
  return "<< /Type /Font /Subtype /Type1 /BaseFont /" + name + " /Encoding " + encoding + " " +
         extra + " >>";
}

// Null stands for a code without a glyph. The code is not range checked, so it must stay within 0
// to 255.
const char* Name(const PDFontEncodingTable* t, int code) { return t->glyphNames[code]; }

// Returns what the command wrote to standard output. A pipe that fails to open and a command that
// prints nothing both give an empty string, and the exit status is dropped, so callers take empty
// output to mean that the tool is absent.
std::string Shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  // The byte count goes to append because fread puts no terminator in the buffer. A count of zero,
  // at the end or on an error, ends the loop.
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  return out;
}

using FontEncodingsTest = FontDocTest;

// A number in Differences sets the next code, and each name takes that code and moves it on by
// one: [32 /a /b 40 /c] names 32, 33 and 40.
TEST_F(FontEncodingsTest, DifferencesPlaceNamesAndStop) {
  // Codes in unset must have no name. Without a leading number the names start at 1. Seven names
  // from 250 fill 250 to 255 and the seventh is dropped. Two numbers in a row, or a string among
  // the names, end the reading, so /B never reaches 66.
  struct Case {
    const char* differences;
    std::vector<std::pair<int, const char*>> set;
    std::vector<int> unset;
  } cases[] = {
      {"[32 /a /b 40 /c]", {{32, "a"}, {33, "b"}, {40, "c"}}, {34, 39, 41}},
      {"[/a]", {{1, "a"}}, {0, 2}},
      {"[250 /a /b /c /d /e /f /g]", {{250, "a"}, {255, "f"}}, {}},
      {"[10 20 /a]", {}, {10, 20, 21}},
      {"[65 /A (x) /B]", {{65, "A"}}, {66}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.differences);
    // Open numbers the bodies from 10, so the descriptor is object 11, as the font's reference
    // says. Flags 4 marks the font symbolic, which leaves its table without a base encoding.
    PDDoc doc = Open({Font("Symbolic", std::string("<< /Differences ") + k.differences + " >>",
                           "/FontDescriptor 11 0 R"),
                      "<< /Type /FontDescriptor /Flags 4 /FontBBox [0 0 1 1] >>"});
    ASSERT_TRUE(doc);
    PDFont f = AcquireOk(doc, 10);
    ASSERT_TRUE(f);
    PDFontEncodingTable* t = nullptr;
    ASSERT_EQ(RaisedBy([&] { t = PDFontAcquireEncodingTable(f); }), 0u);
    for (auto [code, name] : k.set) EXPECT_STREQ(Name(t, code), name) << code;
    for (int code : k.unset) EXPECT_EQ(Name(t, code), nullptr) << code;
    // Character-set kind 0 and no base: codes map to themselves.
    EXPECT_EQ(t->baseIndex, -1);
    EXPECT_EQ(t->hostCodes[200], 200);
    EXPECT_EQ(t->pdfDocCodes[7], 7);
    // Each acquire needs its release: a table still in use is not recycled by the document's
    // cache.
    PDFontReleaseEncodingTable(t);
  }
}

// The table's character-set kind comes from the names in Differences, while its base comes from
// BaseEncoding or, without one, from the font.
TEST_F(FontEncodingsTest, BasesAndCharacterSetKinds) {
  PDDoc doc =
      Open({Font("Times-Roman", "<< /Differences [200 /Asmall] >>"),
            Font("Times-Roman", "<< /Differences [200 /uni2603] >>"),
            Font("Times-Roman", "<< /Differences [200 /.notdef 65 /B] >>"),
            Font("Times-Roman", "<< /BaseEncoding /StandardEncoding /Differences [1 /A] >>"),
            Font("Times-Roman", "<< /BaseEncoding /WinAnsiEncoding /Differences [1 /A] >>"),
            Font("Times-Roman", "<< /Differences [1 /A] >>")});
  ASSERT_TRUE(doc);
  // Kind and base are those of the table. /Asmall gives kind 2, /uni2603 gives 0, and /.notdef
  // beside /B keeps 1. An absent BaseEncoding gives base 3 here, but /StandardEncoding written out
  // gives -1, no base at all.
  struct Case {
    int object;
    ASUns16 kind;
    ASInt16 base;
  } cases[] = {{10, 2, 3}, {11, 0, 3}, {12, 1, 3}, {13, 1, -1}, {14, 1, 2}, {15, 1, 3}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.object);
    PDFont f = AcquireOk(doc, k.object);
    ASSERT_TRUE(f);
    // The font's own kind stays 1 for all six, even where its table gets 2 or 0.
    EXPECT_EQ(f->charSetKind, 1);
    PDFontEncodingTable* t = nullptr;
    ASSERT_EQ(RaisedBy([&] { t = PDFontAcquireEncodingTable(f); }), 0u);
    EXPECT_EQ(t->charSetKind, k.kind);
    EXPECT_EQ(t->baseIndex, k.base);
    // With no base, code 66 has no name, as Differences filled only code 1. With a base it keeps
    // the inherited "B", also in object 12, where Differences puts a second /B at 65.
    if (k.base < 0) {
      EXPECT_EQ(t->hostCodes[65], 65);
      EXPECT_EQ(Name(t, 66), nullptr);
    } else {
      EXPECT_STREQ(Name(t, 66), "B");
    }
    // Only objects 13 to 15 place /A at code 1. EXPECT_STREQ takes two null pointers as equal, so
    // the other rows demand no name.
    EXPECT_STREQ(Name(t, 1), k.object >= 13 ? "A" : nullptr);
    PDFontReleaseEncodingTable(t);
  }
  PDFont winBase = AcquireOk(doc, 14);
  EXPECT_EQ(PDFontGetBaseEncodingIndex(winBase), 2);
  // This compares pointers: a WinAnsi base hands out the host's own name array, not a copy with
  // equal contents.
  EXPECT_EQ(PDFontGetBaseGlyphNames(winBase), PDGetHostGlyphNames());
  EXPECT_EQ(PDFontGetBaseGlyphNames(AcquireOk(doc, 13)), nullptr);
}

TEST_F(FontEncodingsTest, TheCacheRecyclesTheLeastRecentUnusedTable) {
  std::vector<std::string> bodies;
  // The five fonts become objects 10 to 14 and the encodings 15 to 19, so font 10 + i uses
  // encoding 15 + i, which puts /z at code 65 + i.
  for (int i = 0; i < 5; ++i)
    bodies.push_back(Font("Times-Roman", std::to_string(15 + i) + " 0 R"));
  for (int i = 0; i < 5; ++i)
    bodies.push_back("<< /Type /Encoding /Differences [" + std::to_string(65 + i) + " /z] >>");
  // Acquiring a standard Latin font with a custom encoding builds its table (code flags).
  PDDoc doc = Open(bodies);
  ASSERT_TRUE(doc);
  std::vector<PDFontEncodingTable*> tables;
  for (int i = 0; i < 4; ++i) {
    PDFont f = AcquireOk(doc, 10 + i);
    ASSERT_TRUE(f);
    // Finding a table puts no use on it, so these four stay free to be recycled and the pointers
    // serve only for comparison.
    tables.push_back(PDFontFindEncodingTable(f));
  }
  EXPECT_EQ(Res(doc)->encodingTables->count, 4u);
  PDFont fifth = AcquireOk(doc, 14);
  ASSERT_TRUE(fifth);
  EXPECT_EQ(Res(doc)->encodingTables->count, 4u);
  PDFontEncodingTable* recycled = PDFontFindEncodingTable(fifth);
  // The first table is reused at the same address for another encoding, so a pointer kept without
  // a use on the table can come to show another font's names.
  EXPECT_EQ(recycled, tables[0]);
  EXPECT_EQ(recycled->encodingIndex, fifth->encodingIndex);
  // The fifth encoding has its /z at 65 + 4 = 69. Code 65, which held /z for the first font, is
  // "A" again, so the names were rebuilt from the base and not laid over the old ones.
  EXPECT_STREQ(Name(recycled, 69), "z");
  EXPECT_STREQ(Name(recycled, 65), "A");

  // All four held: a fifth table is added.
  PDDoc held = Open(bodies);
  ASSERT_TRUE(held);
  std::vector<PDFontEncodingTable*> kept;
  ASSERT_EQ(RaisedBy([&] {
              // Acquiring, unlike finding, counts a use, so none of the four can be recycled when
              // the fifth font asks for a table.
              for (int i = 0; i < 4; ++i)
                kept.push_back(PDFontAcquireEncodingTable(AcquireOk(held, 10 + i)));
            }),
            0u);
  PDFont last = AcquireOk(held, 14);
  ASSERT_TRUE(last);
  EXPECT_EQ(Res(held)->encodingTables->count, 5u);
  for (int i = 0; i < 4; ++i) EXPECT_NE(PDFontFindEncodingTable(last), kept[i]);
  for (PDFontEncodingTable* t : kept) PDFontReleaseEncodingTable(t);
}

TEST_F(FontEncodingsTest, DingbatsAliasedHasNoNames) {
  PDDoc doc =
      Open({"<< /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats /Encoding << "
            "/Differences [65 /a1] >> >>"});
  ASSERT_TRUE(doc);
  PDFont f = AcquireOk(doc, 10);
  ASSERT_EQ(RaisedBy([&] {
              PDFontEncodingArray plain(f, 0, 0);
              // A failed ASSERT inside the lambda leaves only the lambda, not the test, so the
              // steps below still run.
              ASSERT_NE(plain.names, nullptr);
              EXPECT_STREQ(plain.names[65], "a1");
            }),
            0u);
  ASSERT_EQ(RaisedBy([&] {
              // Once the font has an alias name the same request gives null names, although its
              // Differences are unchanged.
              PDFontSetAliasName(f, "Vorlinth");
              PDFontEncodingArray aliased(f, 0, 0);
              EXPECT_EQ(aliased.names, nullptr);
            }),
            0u);
  PDFontEncodingTable* t = PDFontFindEncodingTable(f);
  ASSERT_TRUE(t);
  // Both scoped arrays gave back their use on leaving scope, including the one that had no names
  // to offer.
  EXPECT_EQ(t->useCount, 0);
}

TEST_F(FontEncodingsTest, AMissingCMapIsReportedByCollection) {
  PDDoc doc =
      Open({"<< /Type /Font /Subtype /Type0 /BaseFont /Jp /Encoding /NoSuchCMap-H "
            "/DescendantFonts [11 0 R] >>",
            "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Jp /FontDescriptor 12 0 R "
            "/CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 4 >> >>",
            "<< /Type /FontDescriptor /Flags 4 /FontBBox [0 -120 1000 880] >>"});
  ASSERT_TRUE(doc);
  PDFont f = AcquireOk(doc, 10);
  ASSERT_TRUE(f);
  // Indices 0 to 4 are the predefined tables, so an encoding of the document's own starts at 5.
  EXPECT_GE(f->encodingIndex, 5);
  // The font itself opens without an error; the missing CMap raises only when the table is asked
  // for.
  EXPECT_EQ(RaisedBy([&] { PDFontAcquireEncodingTable(f); }), kPDErrCMapMissing);
  EXPECT_EQ(Problems(doc), (std::vector<ASErrorCode>{0x20030055, 0x20030053}));
  // All four bits of the mask must be set; other bits may be set as well.
  EXPECT_EQ(Res(doc)->warningFlags & 0x55u, 0x55u);
}

TEST_F(FontEncodingsTest, HostAndPDFDocHelpers) {
  PDDoc doc =
      Open({Font("Helvetica", "/WinAnsiEncoding"),
            "<< /Type /Font /Subtype /TrueType /BaseFont /NoTable /FontDescriptor 12 0 R >>",
            "<< /Type /FontDescriptor /Flags 4 /FontBBox [0 0 1 1] >>"});
  ASSERT_TRUE(doc);
  PDFont win = AcquireOk(doc, 10);
  const ASUns8 codes[] = {65, 0x80, 0x81, 160};
  ASUns8 out[4] = {};
  ASSERT_EQ(RaisedBy([&] { EXPECT_TRUE(PDFontTranslateToHost(win, codes, out, 4)); }), 0u);
  EXPECT_EQ(out[0], 65);
  EXPECT_EQ(out[1], 0x80);  // Euro
  EXPECT_EQ(out[2], 32);    // no glyph: a space
  EXPECT_EQ(out[3], 32);    // the WinAnsi space at 160
  ASSERT_EQ(RaisedBy([&] { PDFontTranslateToPDFDoc(win, codes, out, 4); }), 0u);
  EXPECT_EQ(out[1], 0xA0);  // Euro in PDFDocEncoding
  PDFont none = AcquireOk(doc, 11);
  // A symbolic font without an Encoding has no table, and the helpers report that differently:
  // null names, a false result for host codes, and a raised error for PDFDoc codes.
  EXPECT_EQ(none->encodingIndex, -1);
  EXPECT_EQ(PDFontAcquireGlyphNames(none), nullptr);
  EXPECT_FALSE(PDFontTranslateToHost(none, codes, out, 4));
  EXPECT_EQ(RaisedBy([&] { PDFontTranslateToPDFDoc(none, codes, out, 4); }), kASErrBadParm);
  ASInt16 perCode[256], host[256];
  // Each value is 1000 plus its font code, so an entry in the host array tells which code it came
  // from: 1128 at 0x80 came from code 128.
  for (int i = 0; i < 256; ++i) perCode[i] = static_cast<ASInt16>(1000 + i);
  ASSERT_EQ(RaisedBy([&] { PDFontCodeArrayToHost(win, perCode, host); }), 0u);
  EXPECT_EQ(host[149], 1149);  // bullet at 127 and 149: the later code wins
  EXPECT_EQ(host[0x80], 1128);
  ASInt16* hostCodes = PDFontAcquireHostCodes(win);
  ASSERT_TRUE(hostCodes);
  EXPECT_EQ(hostCodes[127], 149);
  // The release takes the array and not the font, yet it must reach the table behind it: the use
  // count checked next is back to zero.
  PDFontReleaseHostCodes(hostCodes);
  EXPECT_EQ(PDFontFindEncodingTable(win)->useCount, 0);
}

// Our predefined names against Ghostscript's encodings (".notdef" as none), with the codes where
// the tables are meant to differ.
TEST_F(FontEncodingsTest, PredefinedNamesMatchGhostscript) {
  if (Shell("command -v gs").empty()) GTEST_SKIP() << "gs not installed";
  // The order matters, because the position in this list is also the index of our table.
  const char* gsNames[] = {"MacRomanEncoding", "MacExpertEncoding", "WinAnsiEncoding",
                           "StandardEncoding", "PDFDocEncoding"};
  for (int table = 0; table < 5; ++table) {
    SCOPED_TRACE(gsNames[table]);
    std::istringstream in(Shell(std::string("gs -q -dNODISPLAY -dBATCH -c \"/") + gsNames[table] +
                                " findencoding { == } forall quit\""));
    const char** ours = PDAcquirePredefinedGlyphNames(table);
    ASSERT_TRUE(ours);
    std::string word;
    int code = 0;
    for (; in >> word && code < 256; ++code) {
      // Ghostscript prints names with a slash, as in /A, which is cut off. Its /.notdef becomes an
      // empty string, to equal our null.
      const std::string theirs = word == "/.notdef" ? "" : word.substr(1);
      const std::string mine = ours[code] ? ours[code] : "";
      const bool expected = table == 2 && (code == 1 || code == 2 || code == 129 || code == 141 ||
                                           code == 143 || code == 144 || code == 157);
      // At these seven WinAnsi codes agreement is a failure too, so the exceptions cannot go stale
      // unnoticed.
      if (expected)
        EXPECT_NE(mine, theirs) << code;
      else
        EXPECT_EQ(mine, theirs) << code;
    }
    // Output that ends early, such as an error message from gs, would pass the loop after a few
    // words; the count catches it.
    EXPECT_EQ(code, 256);
    PDFontReleaseGlyphNames(ours);
  }
}

TEST_F(FontEncodingsTest, WinAnsiHostCodesFollowTheGlyphList) {
  const char** names = PDAcquirePredefinedGlyphNames(kPDEncodingWinAnsi);
  ASSERT_TRUE(names);
  std::string args;
  // Codes without a glyph send "-", so that each argument's position remains its code.
  for (int c = 0; c < 256; ++c) args += std::string(" ") + (names[c] ? names[c] : "-");
  // Prints one number per argument: the cp1252 byte of a glyph that stands for a single character,
  // else -1. The shell gets the script in double quotes, so it may contain only single ones.
  const std::string script =
      "import sys\nfrom fontTools import agl\nfor n in sys.argv[1:]:\n"
      "  u = '' if n == '-' else agl.toUnicode(n)\n"
      "  try: print(u.encode('cp1252')[0] if len(u) == 1 else -1)\n"
      "  except UnicodeEncodeError: print(-1)\n";
  const std::string out = Shell("/usr/bin/python3 -c \"" + script + "\"" + args + " 2>/dev/null");
  // The names are already copied into the arguments, and releasing them here covers the skip below
  // as well.
  PDFontReleaseGlyphNames(names);
  if (out.empty()) GTEST_SKIP() << "python3-fonttools not installed";
  std::istringstream in(out);
  const PDFontEncodingTable& win = PDFontPredefinedTables()[kPDEncodingWinAnsi];
  int code = 0;
  for (int expected; in >> expected && code < 256; ++code)
    EXPECT_EQ(win.hostCodes[code], expected) << code;
  EXPECT_EQ(code, 256);
  // Host codes follow the glyph and not the code: 160 is drawn as a space, 173 as a hyphen and 127
  // as a bullet.
  EXPECT_EQ(win.hostCodes[160], 32);
  EXPECT_EQ(win.hostCodes[173], 45);
  EXPECT_EQ(win.hostCodes[127], 149);
}

}  // namespace

namespace {

// Names must match in full: "Eur", the start of "Euro", gives -1 and so does an empty name. One
// name can have a different code in each list, as bullet does with 0x95 and 0x80.
TEST_F(FontEncodingsTest, LookupNameGivesTheListsCodes) {
  struct Case {
    ASInt32 list;
    const char* name;
    ASInt32 code;
  } cases[] = {
      {kPDGlyphNameStringList, "A", 65},        {kPDGlyphNameStringList, "Euro", 0x80},
      {kPDGlyphNameStringList, "bullet", 0x95}, {kPDGlyphNameStringList, "ydieresis", 0xFF},
      {kPDPDFDocEncodingList, "bullet", 0x80},  {kPDPDFDocEncodingList, "Euro", 0xA0},
      {kPDPDFDocEncodingList, "breve", 0x18},   {kPDPDFDocEncodingList, "nosuchglyph", -1},
      {kPDGlyphNameStringList, "Eur", -1},      {kPDGlyphNameStringList, "", -1},
  };
  for (const Case& k : cases) {
    PDGlyphList* list = nullptr;
    const PDGlyphList* shared = nullptr;
    // The loaded list belongs to the caller, who frees it; the shared one must not be freed.
    ASSERT_EQ(RaisedBy([&] { list = PDGlyphListLoad(k.list); }), 0u);
    ASSERT_EQ(RaisedBy([&] { shared = PDGlyphListShared(k.list); }), 0u);
    EXPECT_EQ(PDEncodingLookupName(list, k.name), k.code) << k.list << " " << k.name;
    EXPECT_EQ(PDEncodingLookupName(shared, k.name), k.code) << k.list << " " << k.name;
    PDGlyphListFree(list);
  }
  EXPECT_EQ(PDEncodingLookupName(nullptr, "A"), -1);
  // The indices just below and just above the valid range raise instead of giving null.
  for (ASInt32 index : {kPDGlyphNameStringList - 1, kPDPDFDocEncodingList + 1})
    EXPECT_EQ(RaisedBy([&] { PDGlyphListShared(index); }), kASErrNoResource) << index;
}

// Its own suite, so in its own process the threads are the first to ask: the lists they make must
// be whole, one per index, and outlive the threads and their heaps.
TEST(SharedGlyphLists, MadeOnceByRacingThreadsAndKeptAfterThem) {
  constexpr int kThreads = 6;
  const ASInt32 indices[] = {kPDGlyphNameStringList, kPDHostExpertEncoding, kPDPDFDocEncodingList};
  // Each thread writes only its own row, so the array needs no lock, and it is read after the
  // joins.
  const PDGlyphList* seen[kThreads][3] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing it while the
    // threads run.
    threads.emplace_back([&, t] {
      ThreadEnv env(true);
      // Each thread starts at a different list, so several are being made at once: thread 1 asks
      // for 1, 2, 0.
      for (int i = 0; i < 3; ++i)
        EXPECT_EQ(RaisedBy([&] { seen[t][i] = PDGlyphListShared(indices[(i + t) % 3]); }), 0u);
    });
  }
  for (std::thread& thread : threads) thread.join();
  ThreadEnv env(true);
  for (int i = 0; i < 3; ++i) {
    PDGlyphList* loaded = nullptr;
    ASSERT_EQ(RaisedBy([&] { loaded = PDGlyphListLoad(indices[i]); }), 0u);
    for (int t = 0; t < kThreads; ++t) {
      // Undoes the rotation to find where thread t stored list i: for t = 4 and i = 0 the slot is
      // 2, and (2 + 4) % 3 is 0 again.
      const PDGlyphList* shared = seen[t][(i + 3 - t % 3) % 3];
      ASSERT_EQ(shared, seen[0][i]) << t << " " << i;
    }
    const PDGlyphList* shared = seen[0][i];
    ASSERT_EQ(shared->count, loaded->count);
    // The threads are gone by now, so reading every entry shows that the shared list does not rest
    // on their heaps. Names are built from pointer and length.
    for (ASInt32 e = 0; e < loaded->count; ++e) {
      const std::string name(loaded->entries[e].name, loaded->entries[e].nameLength);
      ASSERT_EQ(std::string(shared->entries[e].name, shared->entries[e].nameLength), name);
      ASSERT_EQ(shared->entries[e].code, loaded->entries[e].code) << name;
    }
    PDGlyphListFree(loaded);
  }
}

}  // namespace
