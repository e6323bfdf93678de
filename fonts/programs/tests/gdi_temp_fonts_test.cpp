// Temporary TrueType copies of PDF fonts for GDI printing over the real engine and GDI stand-ins:
// the corpus fonts checked with fontTools against their programs, the checks that refuse a font,
// the remapping of shown codes, and the releases of files and registrations.
#include "fonts/programs/gdi_temp_fonts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "fonts/model/engine/engine_queries.h"
#include "fonts/model/engine/engine_resolve.h"
#include "fonts/model/engine/host_fonts.h"
#include "fonts/model/font_thread_state.h"
#include "fonts/model/tests/engine_binding_env.h"
#include "fonts/programs/gdi_font_cache.h"
#include "fonts/programs/gdi_temp_font_cleanup.h"
#include "platform/grafon/grafon.h"
#include "platform/win32/win32_gdi_fonts.h"
#include "support/files/tests/files_test_env.h"
#include "support/core/tests/thread_env.h"
#include "test_support.h"

// Defined outside the unnamed namespace so that it has external linkage and other parts of the
// test program can link to it.
void FreeTestDecoders() {}

namespace {

namespace fs = std::filesystem;
using engine_env::EngineDocTest;

// Read in binary so that PDF and font bytes arrive unchanged; a file that cannot be opened gives
// an empty string.
std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

const fs::path kCorpus = fs::path(LARK_SOURCE_DIR) / "testing/fonts/corpus";

// A PDF font with the engine handles it is shown with.
struct Shown {
  PDFont font = nullptr;
  CosObj dict{};
  // F and E together are the key under which a temporary font is stored or refused. Both stay
  // unset when the handle has no engine record.
  CKVFontDict F;
  CKVObjectRef E;
  ASInt32 handle = 0;
};

class GDITempFontTest : public EngineDocTest {
 protected:
  void SetUp() override {
    engine_env::ServeDataStores();
    EngineDocTest::SetUp();
    // A skipped or unstarted engine leaves context_ false, and TearDown then leaves out the font
    // context and its checks.
    if (IsSkipped() || !started_) return;
    ASSERT_TRUE(ASSetTempFolder(nullptr, ::Path((temp_.path() / "x").c_str())));
    ASSERT_EQ(GrafonStart(getProc_, 0), 1);
    // The face is installed before the font set starts and is registered after it, so both Find
    // and unembedded PDF fonts can reach DejaVuSans.
    InstallFile(engine_env::kDejaVu);
    StartFontSet();
    Register({"DejaVuSans"});
    ASSERT_EQ(RaisedBy([] { FontThreadInit(); }), 0u);
    ASSERT_EQ(RaisedBy([] { HostFontContextStart(); }), 0u);
    // Set only once every start above has succeeded, because a failed assertion returns early and
    // TearDown must not end a context that never began.
    context_ = true;
  }
  void TearDown() override {
    if (context_) {
      // Ending the context releases this thread's temporary fonts. The two checks after it hold
      // for each test in this fixture: no state is left and no ZTR or ZTS file remains in the
      // folder.
      EXPECT_EQ(RaisedBy([] { HostFontContextEnd(); }), 0u);
      EXPECT_EQ(GDITempFontStateGet(), nullptr);
      EXPECT_EQ(TempFiles("ZTR").size() + TempFiles("ZTS").size(), 0u);
    }
    // The font thread ends after the host font context, the reverse of SetUp.
    if (started_) RaisedBy([] { FontThreadTerminate(); });
    if (context_) GrafonStop();
    ASSetTempFolder(nullptr, nullptr);
    EngineDocTest::TearDown();
  }

  // The files come in directory order, which is not fixed, so callers should rely on the number
  // and not on positions.
  std::vector<std::string> TempFiles(const std::string& prefix) const {
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(temp_.path()))
      if (e.path().filename().string().rfind(prefix, 0) == 0) files.push_back(e.path().string());
    return files;
  }

  PDDoc OpenFile(const fs::path& path) { return OpenText(FileText(path.string())); }

  Shown Acquire(PDDoc doc, CosObj dict) {
    Shown s;
    s.dict = dict;
    // If either call raises, the handle stays 0 or the font null and the failure is recorded here;
    // the caller still gets a Shown back.
    EXPECT_EQ(RaisedBy([&] {
                s.font = DocResourcesRecGetFont(Res(doc),
                                                PDFontAcquireFromCosObj(Res(doc), dict, nullptr));
                s.handle = PDFontGetEngineFont(s.font);
              }),
              0u);
    // The engine's own font and encoding are taken from the record, because the temporary font
    // tables are keyed by these two and not by the PDFont.
    if (EngineFontRecord* record = EngineFontHandleFind(s.handle)) {
      s.F = record->font;
      s.E = record->encoding;
    }
    return s;
  }
  Shown AcquireNumber(PDDoc doc, int number) { return Acquire(doc, Obj(doc, number)); }

  // The font to show with; the string is rewritten in place.
  static CKVFontDict Make(const Shown& s, std::string& bytes, ASInt32 flags = 0,
                          ASInt32 kind = kGDIPrintOutputKind) {
    CKVFontDict result;
    // The conversion writes into the string's own buffer, with its length unchanged. A test that
    // needs the original codes must copy them first.
    EXPECT_EQ(RaisedBy([&] {
                PDFontMakeGDITrueType(&result, s.F, s.E, kind,
                                      reinterpret_cast<ASUns8*>(bytes.data()),
                                      static_cast<ASInt32>(bytes.size()), s.font, flags);
              }),
              0u);
    return result;
  }
  // Looks the pair up by address and gives null before the first conversion has made the table.
  // The result points to the stored entry, so it must not be used after the font's release.
  static GDITempFontEntry* Entry(const Shown& s) {
    GDITempFontState* state = GDITempFontStateGet();
    const GDITempFontKey key{s.F.Get(), s.E.Get()};
    return state && state->fonts
               ? static_cast<GDITempFontEntry*>(ASHashTableFind(state->fonts, &key))
               : nullptr;
  }
  // Refusals sit in a table of their own. A font can be in neither table, for instance when only
  // the shown string was unsuitable.
  static bool Refused(const Shown& s) {
    GDITempFontState* state = GDITempFontStateGet();
    const GDITempFontKey key{s.F.Get(), s.E.Get()};
    return state && state->refused && ASHashTableFind(state->refused, &key);
  }

  // A document of one simple font (object 10) over the host's DejaVu Sans, not embedded.
  PDFont HostFontDoc(const std::string& subtype, const std::string& encoding, Shown* out) {
    // The descriptor names no font file, so a conversion has to draw on the host's face. The 95
    // widths cover codes 32 to 126.
    PDDoc doc = Open({"<< /Type /Font /Subtype /" + subtype +
                      " /BaseFont /DejaVuSans /FirstChar 32 /LastChar 126 /Widths [" +
                      Widths(95) + "] /Encoding " + encoding +
                      " /FontDescriptor << /Type /FontDescriptor /FontName /DejaVuSans /Flags 32"
                      " /FontBBox [0 -200 1000 900] /ItalicAngle 0 /Ascent 900 /Descent -200"
                      " /CapHeight 700 /StemV 80 >> >>"});
    if (!doc) return nullptr;
    *out = AcquireNumber(doc, 10);
    return out->font;
  }
  static std::string Widths(int n) {
    std::string w;
    for (int i = 0; i < n; ++i) w += "600 ";
    return w;
  }

  bool context_ = false;
  lark_testing::TempDir temp_;
};

// The glyph the engine shows code k with under the font's encoding.
ASInt32 EngineGlyph(const Shown& s, ASUns32 k) {
  // A glyph number does not depend on size, so the identity matrix will do.
  const float matrix[6] = {1, 0, 0, 1, 0, 0};
  KVObject made = nullptr;
  TesselAsk<KVFontInstanceNewFontInstanceProcV2>(GetKVFontInstanceProcs(),
                                                 KVFontInstanceSlot::NewFontInstance, &made,
                                                 s.F.Get(), matrix, s.E.Get(),
                                                 static_cast<const void*>(nullptr));
  CKVObjectRef instance(made, true);
  // Stays 0 if the call sets nothing, and the corpus test reads 0 as a code without an outline to
  // compare.
  int32_t glyph = 0;
  TesselAsk<KVFontInstanceGetGlyphIDProc>(GetKVFontInstanceProcs(), KVFontInstanceSlot::GetGlyphID,
                                          made, k, &glyph);
  return glyph;
}

// The script's exit status is not looked at. Callers compare the whole output with "ok", so a
// script that fails midway shows up as a different text.
std::string Check(const std::vector<std::string>& args, const std::string& input) {
  std::vector<std::string> argv = {
      "/usr/bin/python3",
      (fs::path(LARK_SOURCE_DIR) / "fonts/programs/tests/check_gdi_temp_font.py").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out;
  lark_testing::RunProcess(argv, input, &out);
  return out;
}

// Every simple font of the corpus documents, shown with the codes its Widths give from 0x20 on.
TEST_F(GDITempFontTest, CorpusFontsBecomeTemporaryTrueTypeFontsThatMatchTheirPrograms) {
  // The expected kind decides what is checked. With "embedded" the codes stay as they were, with
  // "built" they are remapped, and with "none" the PDF's own font comes back and no entry is made.
  struct Case {
    const char* file;
    const char* subtype;
    const char* expect;  // "embedded", "built" or "none"
    const char* kind;    // the source program for the bounds check: tt, cff or t1
  };
  const Case cases[] = {
      {"pdftex.pdf", "TrueType", "embedded", "tt"},  {"gs_a.pdf", "TrueType", "embedded", "tt"},
      {"gs_b.pdf", "TrueType", "embedded", "tt"},    {"cairo.pdf", "TrueType", "built", "tt"},
      {"cairo.pdf", "Type1", "built", "cff"},        {"gs_a.pdf", "Type1", "built", "cff"},
      {"gs_b.pdf", "Type1", "built", "cff"},         {"pdftex.pdf", "Type1", "built", "t1"},
      {"libreoffice.pdf", "TrueType", "none", "tt"}, {"libreoffice.pdf", "Type1", "none", "t1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.subtype);
    PDDoc doc = OpenFile(kCorpus / c.file);
    ASSERT_NE(doc, nullptr);
    // Counts the fonts that matched, so a file in which the search finds nothing fails instead of
    // passing without a check.
    int seen = 0;
    // Fonts are found by trying object numbers 1 to 199; a number that raises or is no dictionary
    // is passed over. A corpus file whose fonts have higher numbers would need a larger limit.
    for (int number = 1; number < 200; ++number) {
      CosObj obj{};
      if (RaisedBy([&] { obj = Obj(doc, number); }) != 0 || CosObjGetType(obj) != CosDict) continue;
      CosObj type = CosDictGetByString(obj, "Type");
      CosObj subtype = CosDictGetByString(obj, "Subtype");
      if (CosObjGetType(type) != CosName || CosNameValue(type) != ASAtomFromString("Font") ||
          CosObjGetType(subtype) != CosName || CosNameValue(subtype) != ASAtomFromString(c.subtype))
        continue;
      ++seen;
      Shown s = Acquire(doc, obj);
      ASSERT_TRUE(s.F.IsSet());
      const ASInt32 first = CosIntegerValue(CosDictGetByString(obj, "FirstChar"));
      CosObj widths = CosDictGetByString(obj, "Widths");
      std::string codes, lines;
      for (ASInt32 i = 0; i < CosArrayLength(widths); ++i) {
        const ASInt32 k = first + i;
        const float w = CosFloatValue(CosArrayGet(widths, i));
        // A width of 0 marks an unused code, and a code above 255 does not fit a shown byte. Codes
        // below 0x20 are left out where a conversion is expected, since one such byte makes the
        // font unusable for the whole string.
        if (w == 0 || k > 255 || (k < 0x20 && std::string(c.expect) != "none")) continue;
        codes += static_cast<char>(k);
        // Widths may cover glyphs a subset left out; those have no outline to compare.
        const ASInt32 glyph = EngineGlyph(s, k);
        // Each line gives the code, the engine's glyph and the width rounded to a whole number, so
        // 277.8 is written as 278.
        if (glyph != 0)
          lines += std::to_string(k) + " " + std::to_string(glyph) + " " +
                   std::to_string(static_cast<int>(w + 0.5f)) + "\n";
      }
      ASSERT_FALSE(codes.empty());
      // Make rewrites its argument, so a copy goes in and codes keeps the original for the
      // comparisons below.
      std::string shown = codes;
      const CKVFontDict result = Make(s, shown);
      GDITempFontEntry* entry = Entry(s);
      if (std::string(c.expect) == "none") {
        EXPECT_EQ(result.Get(), s.F.Get());
        EXPECT_EQ(entry, nullptr);
        EXPECT_EQ(shown, codes);
        continue;
      }
      ASSERT_NE(entry, nullptr);
      // The font to show with is the one stored in the entry, not the PDF's own.
      EXPECT_NE(result.Get(), s.F.Get());
      EXPECT_EQ(result.Get(), entry->font->Get());
      EXPECT_EQ(GetFileAttributesA(entry->trueTypePath) & kWin32FileAttributeHidden,
                kWin32FileAttributeHidden);
      EXPECT_TRUE(Win32GdiFileInUse(entry->resourcePath));
      // The face is registered under the temporary file's own name.
      const std::string fileName = fs::path(entry->trueTypePath).filename().string();
      // A LOGFONT face name has 32 bytes with its terminator, so at most 31 characters of the file
      // name can be there.
      EXPECT_EQ(std::string(entry->record->logFont.faceName), fileName.substr(0, 31));
      EXPECT_GT(font_engine::NumGlyphs(result), 0);
      EXPECT_TRUE(PDDocGetMadeGDITempFonts(doc));

      CosObj descriptor = CosDictGetByString(obj, "FontDescriptor");
      CosObj program{};
      // A descriptor names its program under one of three keys depending on the format; the first
      // that holds a stream is taken.
      for (const char* key : {"FontFile2", "FontFile3", "FontFile"}) {
        program = CosDictGetByString(descriptor, key);
        if (CosObjGetType(program) == CosStream) break;
      }
      ASSERT_EQ(CosObjGetType(program), CosStream);
      const std::string source = (temp_.path() / ("src" + std::to_string(number))).string();
      // qpdf writes the decoded stream, giving the checker the font program as it was before
      // embedding. The src prefix keeps the file out of the ZTR and ZTS counts.
      ASSERT_TRUE(engine_env::Run("qpdf --show-object=" + std::to_string(CosObjGetID(program)) +
                                  " --filtered-stream-data '" + (kCorpus / c.file).string() +
                                  "' > '" + source + "'"));
      if (std::string(c.expect) == "embedded") {
        EXPECT_EQ(entry->remapped, 0);
        EXPECT_EQ(shown, codes);
        EXPECT_EQ(Check({entry->trueTypePath, source, "embedded", c.kind}, ""), "ok\n");
      } else {
        EXPECT_EQ(entry->remapped, 1);
        std::string remapped = codes;
        // The expected string comes from the same remapping with the entry's own space code, so
        // this checks that Make applied it exactly once. The mapping itself is tested separately
        // below.
        GDITempFontRemapString(reinterpret_cast<ASUns8*>(remapped.data()),
                               static_cast<ASInt32>(remapped.size()), entry->spaceCode);
        EXPECT_EQ(shown, remapped);
        EXPECT_EQ(Check({entry->trueTypePath, source, "built", c.kind}, lines), "ok\n");
      }
      fs::remove(source);
    }
    EXPECT_GT(seen, 0);
  }
}

// The record keeps its 72 bytes (no pointers); the key and the entry hold native pointers, and
// the tables are made with their native sizes.
TEST_F(GDITempFontTest, RecordSizesAndTableLayouts) {
  EXPECT_EQ(sizeof(GDITempFontRecord), 72u);
  EXPECT_EQ(sizeof(GDITempFontKey), 2 * sizeof(void*));
  Shown s;
  ASSERT_NE(HostFontDoc("Type1", "/WinAnsiEncoding", &s), nullptr);
  std::string bytes = "Hi";
  // The returned font is not needed; the call is made because the first conversion creates the
  // state and its tables.
  Make(s, bytes);
  GDITempFontState* state = GDITempFontStateGet();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->fonts->bucketCount, 53);
  EXPECT_EQ(state->fonts->keySize, sizeof(GDITempFontKey));
  EXPECT_EQ(state->fonts->valueSize, sizeof(GDITempFontEntry));
  EXPECT_EQ(state->refused->bucketCount, 53);
  EXPECT_EQ(state->refused->valueSize, sizeof(ASUns16));
}

TEST_F(GDITempFontTest, ShownCodesAreRemappedAroundTheSpaceCode) {
  struct Case {
    ASUns8 space;
    std::string in, out;
  };
  // A code k becomes 288 - k: A (65) gives 223, ! (33) gives 255 and 255 gives 33. The space code
  // becomes 32, so with space at 40 the bracket turns into a blank. Code 32 would give 256, which
  // no byte holds, and stays 32 in both cases.
  const Case cases[] = {
      {32, " A!~\xFF", std::string(" \xDF\xFF\xA2\x21", 5)},
      {40, "( A", std::string(" \x20\xDF", 3)},
  };
  for (const Case& c : cases) {
    std::string bytes = c.in;
    GDITempFontRemapString(reinterpret_cast<ASUns8*>(bytes.data()),
                           static_cast<ASInt32>(bytes.size()), c.space);
    EXPECT_EQ(bytes, c.out);
  }
}

TEST_F(GDITempFontTest, AFontIsConvertedOncePerKeyAndTheSpaceCodeFollowsItsNames) {
  Shown s;
  // Code 32 shows the letter A while the space sits at 40. The remapped string needs 32 for the
  // blank, so this encoding cannot be converted.
  ASSERT_NE(HostFontDoc("Type1", "<< /Differences [32 /A 40 /space] >>", &s), nullptr);
  std::string first = "A";
  EXPECT_EQ(Make(s, first).Get(), s.F.Get()) << "code 32 names A";
  EXPECT_TRUE(Refused(s));
  EXPECT_TRUE(TempFiles("ZTR").empty());

  // Here code 32 names .notdef and so draws nothing of its own, which leaves 40 free to serve as
  // the space code.
  Shown t;
  ASSERT_NE(HostFontDoc("Type1", "<< /Differences [32 /.notdef 40 /space] >>", &t), nullptr);
  // 0x1F lies just below the lowest code that can be shown, so it tests the edge of the range.
  std::string control = std::string("A\x1F", 2);
  EXPECT_EQ(Make(t, control).Get(), t.F.Get()) << "a byte below 0x20";
  EXPECT_EQ(Entry(t), nullptr);
  // The fault lies in the string and not in the font, so no refusal is remembered and the same
  // font converts further down.
  EXPECT_FALSE(Refused(t));
  std::string bytes = "( A";
  EXPECT_EQ(Make(t, bytes, 0, 4).Get(), t.F.Get()) << "another output kind";
  // With both flags neither way to a temporary font is left, so the original comes back.
  EXPECT_EQ(Make(t, bytes, kGDINoBuiltFont | kGDINoEmbeddedProgram).Get(), t.F.Get());
  // None of the calls that gave back the original font may have touched the string, or its codes
  // would no longer fit that font.
  EXPECT_EQ(bytes, "( A");
  const CKVFontDict made = Make(t, bytes);
  ASSERT_NE(Entry(t), nullptr);
  EXPECT_NE(made.Get(), t.F.Get());
  EXPECT_EQ(Entry(t)->spaceCode, 40);
  // The bracket (40) and the blank (32) both become 32, and A becomes 288 - 65 = 223.
  EXPECT_EQ(bytes, std::string(" \x20\xDF", 3));
  // One conversion makes two files, the TrueType copy (ZTR) and the font resource (ZTS) that is
  // registered for it.
  EXPECT_EQ(TempFiles("ZTR").size(), 1u);
  EXPECT_EQ(TempFiles("ZTS").size(), 1u);
  // A second string of the key makes no file; building forbidden, the remapped font is not used.
  std::string again = "AA";
  EXPECT_EQ(Make(t, again).Get(), made.Get());
  EXPECT_EQ(again, "\xDF\xDF");
  std::string forbidden = "AA";
  // The flag is obeyed even though the entry already exists, and the string then has to keep its
  // old codes.
  EXPECT_EQ(Make(t, forbidden, kGDINoBuiltFont).Get(), t.F.Get());
  EXPECT_EQ(forbidden, "AA");
  EXPECT_EQ(TempFiles("ZTR").size(), 1u);
}

TEST_F(GDITempFontTest, FontsThatDoNotQualifyAreRefusedUntilTheirRecordGoes) {
  // A host TrueType font shown as TrueType is a Windows font already.
  Shown s;
  ASSERT_NE(HostFontDoc("TrueType", "/WinAnsiEncoding", &s), nullptr);
  std::string bytes = "AB";
  EXPECT_EQ(Make(s, bytes).Get(), s.F.Get());
  // The refusal is stored under the font and encoding, so later strings of the same pair need no
  // new examination.
  EXPECT_TRUE(Refused(s));
  EXPECT_EQ(bytes, "AB");
  // Releasing the engine record forgets the refusal.
  EXPECT_EQ(RaisedBy([&] { EngineFontReleaseHandle(s.handle); }), 0u);
  EXPECT_FALSE(Refused(s));

  PDDoc doc = Open({"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [1 0 0 1 0 0]"
                    " /CharProcs << >> /Encoding << /Differences [65 /a] >> /FirstChar 65"
                    " /LastChar 65 /Widths [1] >>"});
  ASSERT_NE(doc, nullptr);
  Shown type3;
  // The font is assembled by hand: a Type 3 PDF font joined to the DejaVu engine font, which would
  // otherwise qualify as a source of outlines. E stays unset, so the key holds a null encoding.
  type3.font = AcquireOk(doc, 10);
  type3.F = Find("DejaVuSans");
  ASSERT_TRUE(type3.F.IsSet());
  std::string a = "A";
  EXPECT_EQ(Make(type3, a).Get(), type3.F.Get());
  EXPECT_TRUE(Refused(type3));
}

// The engine's outlines of one host face under an encoding of glyph names.
struct NamedEncoding {
  // Unnamed codes are .notdef, so a test sets just the codes it needs. The pointers are kept as
  // given, so names should be literals or outlive the encoding.
  std::vector<const char*> names = std::vector<const char*>(256, ".notdef");
  CKVObjectRef Make() const {
    return CKVObjectRef(KVEncodingNewFromGlyphNames(names.data(), 256, 0), true);
  }
};

TEST_F(GDITempFontTest, BuildsFromOutlinesRefuseAnOutlinedSpaceAndPadASingleGlyph) {
  const CKVFontDict F = Find("DejaVuSans");
  ASSERT_TRUE(F.IsSet());
  const std::string path = (temp_.path() / "built.ttf").string();
  NamedEncoding one;
  one.names[32] = "space";
  one.names[65] = "A";
  // The build returns 1 when it has written a font and 0 when it refuses one.
  EXPECT_EQ(GDITempFontBuild(path.c_str(), one.names.data(), F, one.Make(), "Fam"), 1);
  std::string out;
  EXPECT_TRUE(engine_env::Run(
      "/usr/bin/python3 -c \"import sys; from fontTools.ttLib import TTFont; f = TTFont(sys.argv[1]);"
      " m = f['cmap'].tables[0].cmap; print(sorted(m)[:8], f['name'].getDebugName(1),"
      " f['maxp'].numGlyphs)\" '" + path + "'",
      &out));
  // Codes 0, 8, 9, 12 (the degenerate glyph), 13, 29 and 32, and A at 288 - 65 (code 1 is glyph
  // 0, which a map leaves out); glyphs 0 to 3, A and the degenerate one.
  EXPECT_EQ(out, "[0, 8, 9, 12, 13, 29, 32, 223] Fam 6\n");

  // Code 32 draws the letter A here, so it cannot serve as a blank, and the build refuses.
  NamedEncoding outlinedSpace;
  outlinedSpace.names[32] = "A";
  EXPECT_EQ(GDITempFontBuild(path.c_str(), nullptr, F, outlinedSpace.Make(), "Fam"), 0);
  // With nothing but a space there is no outlined glyph to build a font from.
  NamedEncoding blank;
  blank.names[32] = "space";
  EXPECT_EQ(GDITempFontBuild(path.c_str(), blank.names.data(), F, blank.Make(), "Fam"), 0);
  fs::remove(path);
  // A file that cannot be opened.
  EXPECT_EQ(RaisedBy([&] {
              // Failing to open the file raises an error, whereas the refusals above return 0, so
              // callers have to handle both.
              GDITempFontBuild((temp_.path() / "no/such/dir/x.ttf").c_str(), nullptr, F,
                               one.Make(), "Fam");
            }),
            0x400A0012u);
}

TEST_F(GDITempFontTest, ReleasesDeleteTheFilesOnlyWhenTheDocumentPermits) {
  for (const bool permitted : {true, false}) {
    SCOPED_TRACE(permitted);
    Shown s;
    PDFont font = HostFontDoc("Type1", "/WinAnsiEncoding", &s);
    ASSERT_NE(font, nullptr);
    std::string bytes = "Hello";
    Make(s, bytes);
    GDITempFontEntry* entry = Entry(s);
    ASSERT_NE(entry, nullptr);
    // Copied now because the entry is gone after the release, while the checks below still need
    // both paths.
    const std::string trueType = entry->trueTypePath, resource = entry->resourcePath;
    // Set by hand after the conversion, so the outcome depends on this flag and not on any print
    // queue.
    PDDocSetGDITempFontDeletionFlag(PDFontGetDoc(font), permitted);
    // Releasing the PDF font's engine record releases its temporary font.
    EXPECT_EQ(RaisedBy([&] { EngineFontReleaseHandle(s.handle); }), 0u);
    // The entry goes in both cases; the flag decides only about the files and the registration of
    // the resource.
    EXPECT_EQ(Entry(s), nullptr);
    EXPECT_EQ(fs::exists(trueType), !permitted);
    EXPECT_EQ(fs::exists(resource), !permitted);
    // Without permission the resource also stays registered, as a spooled job may still need the
    // font.
    EXPECT_EQ(Win32GdiFileInUse(resource.c_str()) != 0, !permitted);
    // Once a spooled job no longer holds it, a sweep (the thread's end here) removes the rest.
    if (!permitted) RemoveFontResourceA(resource.c_str());
  }
}

TEST_F(GDITempFontTest, AnotherThreadsEndLeavesTheFilesOfAFontInUse) {
  Shown s;
  ASSERT_NE(HostFontDoc("Type1", "/WinAnsiEncoding", &s), nullptr);
  std::string bytes = "Hello";
  const CKVFontDict mine = Make(s, bytes);
  ASSERT_NE(Entry(s), nullptr);
  const std::string trueType = Entry(s)->trueTypePath;
  // Another thread ends its GDI font state over the same folder: its tables are its own, and its
  // sweep leaves the files of a resource this thread still has added.
  const std::string near = (temp_.path() / "x").string();
  // The new thread sets up its own core state and temporary folder. An assertion that fails in
  // here leaves only this function, so the main test goes on to its join.
  std::thread other([&near] {
    ThreadEnv env(true);
    ASSERT_TRUE(ASSetTempFolder(nullptr, ::Path(near.c_str())));
    // This thread has made no fonts, so its end amounts to a sweep of the shared folder, where the
    // first thread's hidden files lie.
    EXPECT_EQ(RaisedBy([] { GDITempFontThreadEnd(); }), 0u);
    ASSetTempFolder(nullptr, nullptr);
  });
  // The join comes first so that the checks below see the folder after the other thread's sweep
  // has finished.
  other.join();
  ASSERT_NE(Entry(s), nullptr);
  EXPECT_TRUE(fs::exists(trueType));
  EXPECT_TRUE(Win32GdiFileInUse(Entry(s)->resourcePath));
  // The engine font still reads its data.
  EXPECT_GT(font_engine::NumGlyphs(mine), 0);
  // The bytes were already remapped by the first call, and remapping them again is harmless: H
  // (72) became 216 and now returns to 72. What counts is that the same font comes back, so no
  // second conversion took place.
  EXPECT_EQ(Make(s, bytes).Get(), mine.Get());
}

}  // namespace
