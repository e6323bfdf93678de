// Fonts made for writing: dictionaries from creation records, fonts from system fonts and their
// creation flags, subset names, CID-to-glyph maps and embedding into a font's own and another
// document.
#include <cstring>
#include <string>
#include <vector>

#include "cos/cos_streams.h"
#include "editing/fonts/pde_font_create.h"
#include "editing/fonts/pde_font_write.h"
#include "editing/fonts/pde_kv_adaptors.h"
#include "editing/fonts/pde_sys_font_catalogue.h"
#include "editing/fonts/pde_sys_font_cid_widths.h"
#include "editing/pde_doc_records.h"
#include "editing/tests/pde_font_env.h"
#include "support/streams/as_stm_adaptor.h"

namespace pdefont_test {
namespace {

// Raised when a font is asked to embed a program that may not be embedded; the test with the
// locked face expects it.
constexpr ASErrorCode kCannotEmbed = 0x4010000A;

// An object that is not a dictionary answers false, so this can be asked of a descriptor that may
// be missing. A key whose value is null counts as absent too.
bool Has(CosObj dict, const char* key) {
  return CosObjGetType(dict) == CosDict && CosObjGetType(CosDictGet(dict, A(key))) != CosNull;
}
CosObj Get(CosObj dict, const char* key) { return CosDictGet(dict, A(key)); }
// The placeholder lets a table row expect "no name here" as ordinary text, as the row for the
// built-in encoding does.
std::string NameOf(CosObj obj) {
  return CosObjGetType(obj) == CosName ? T(CosNameValue(obj)) : "(not a name)";
}

// Numbers and names of an array as "[65 /A /B]".
std::string ArrayText(CosObj array) {
  std::string out = "[";
  for (ASInt32 i = 0; i < CosArrayLength(array); ++i) {
    const CosObj o = CosArrayGet(array, i);
    out += i ? " " : "";
    // Whatever is not a name is read as an integer, so this suits only arrays of names and
    // integers.
    out += CosObjGetType(o) == CosName ? "/" + NameOf(o) : std::to_string(CosIntegerValue(o));
  }
  return out + "]";
}

// Collects what the tests create so that an early return from a failed assertion leaks nothing.
// Fonts go to the inherited fonts_ through Keep; system fonts and encodings go to sys_, which this
// class releases.
class PDEFontCreateTest : public FontTest {
 protected:
  // A null font passes through unrecorded, so a creation that raised can be wrapped as well.
  PDEFont Keep(PDEFont font) {
    if (font) fonts_.push_back(font);
    return font;
  }
  PDESysFont Sys(const char* name) {
    PDESysFont font = NewSysFont(name);
    if (font) sys_.push_back(font);
    return font;
  }
  // Names that begin with the eight letters "Identity" are looked up as CMaps; other names are
  // taken as base encodings with no list of changes.
  PDESysEncoding Encoding(const char* base) {
    PDESysEncoding e = nullptr;
    EXPECT_EQ(RaisedBy([&] {
                e = std::strncmp(base, "Identity", 8) == 0
                        ? PDESysEncodingNewFromCMapName(A(base))
                        : PDESysEncodingNewFromNames(A(base), nullptr);
              }),
              0u);
    // Encodings share the release list with system fonts. The cast serves storage only: the list's
    // entries are just passed to PDERelease.
    if (e) sys_.push_back(reinterpret_cast<PDESysFont>(e));
    return e;
  }
  // The atom -1 stands for "no name given", and the font then takes the system font's name.
  // Without a code pointer an error fails the test; with one, the error is handed to the caller,
  // who has to check it, and the result is null.
  PDEFont FromSys(PDESysFont s, PDESysEncoding e, ASUns32 flags, ASErrorCode* code = nullptr) {
    PDEFont font = nullptr;
    const ASErrorCode raised = RaisedBy(
        [&] { font = PDEFontNewFromSysFontAndEncoding(s, e, static_cast<ASAtom>(-1), flags); });
    if (code)
      *code = raised;
    else
      EXPECT_EQ(raised, 0u) << std::hex << flags;
    return Keep(font);
  }
  void TearDown() override {
    // The references held here go first, then the base class does its own tear-down.
    for (PDESysFont s : sys_) PDERelease(s);
    sys_.clear();
    FontTest::TearDown();
  }
  static CosDoc Cos(PDDoc doc) { return PDDocGetCosDoc(doc); }
  std::vector<PDESysFont> sys_;
};

// Each row fills one creation record and lists what must come out: an error, or the presence of a
// descriptor, widths and a program under the right key.
TEST_F(PDEFontCreateTest, CreationRecordsMakeTheirDictionaries) {
  ASInt16 widths[3] = {500, 600, 700};
  char a[] = "A", b[] = "B", c[] = "C", z[] = "Z";
  std::vector<char*> names(256, nullptr);
  // Codes 68 to 89 stay unnamed, so the Differences array has to start a second run at 90. That
  // code also lies beyond lastChar and is written nonetheless.
  names[65] = a, names[66] = b, names[67] = c, names[90] = z;
  const std::string program = "0123456789";
  // Flags must hold exactly one of 4 and 32: 36 has both, 0 has neither, and both are refused.
  // Among the options, 0x1 makes Helvetica keep the descriptor and widths it otherwise goes
  // without, 0x8 leaves out the widths, and 0x100 labels the program OpenType instead of Type1C.
  struct Case {
    const char* name;
    const char* subtype;
    ASUns32 flags, options;
    bool withNames;
    // For a Type1 font this also picks the key: 0 puts the program under FontFile3, and 4 puts it
    // under FontFile. The TrueType row gets FontFile2.
    ASInt32 length2;  // -1: no program
    ASErrorCode raised;
    bool descriptor, widths;
    const char* fontFile;  // key and program Subtype ("" none)
  } cases[] = {
      {"Helvetica", "Type1", 32, 0, false, -1, 0, false, false, ""},
      {"Arial", "Type1", 32, 0, false, -1, 0, true, true, ""},
      {"Helvetica", "Type1", 32, 0x1, false, -1, 0, true, true, ""},
      {"Quill", "Type1", 32, 0x8, false, -1, 0, true, false, ""},
      {"Quill", "Type1", 36, 0, false, -1, kBadParm, false, false, ""},
      {"Quill", "Type1", 0, 0, false, -1, kBadParm, false, false, ""},
      {"Quill", "Type1", 32, 0, true, -1, 0, true, true, ""},
      {"Quill", "Type1", 32, 0, false, 0, 0, true, true, "FontFile3 Type1C"},
      {"Quill", "Type1", 32, 0x100, false, 0, 0, true, true, "FontFile3 OpenType"},
      {"Quill", "Type1", 32, 0, false, 4, 0, true, true, "FontFile"},
      {"Quill", "TrueType", 4, 0, false, 0, 0, true, true, "FontFile2"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.name) + " " + k.subtype + " " + std::to_string(k.flags) + " " +
                 std::to_string(k.options));
    PDEFontAttrsRec attrs{};
    attrs.name = A(k.name);
    attrs.type = A(k.subtype);
    attrs.flags = k.flags;
    attrs.fontBBox[0] = 0x18000;  // 1.5 rounds to 2
    // The box is in 16.16 fixed point, so -200 is written as -200 * 0x10000 and comes out as the
    // integer -200.
    attrs.fontBBox[1] = -0x10000 * 200;
    attrs.fontBBox[2] = 0x10000 * 1000;
    attrs.fontBBox[3] = 0x10000 * 900;
    attrs.ascent = 900;
    attrs.stemV = 80;
    attrs.missingWidth = 250;
    PDEFontCreateRec rec{};
    rec.attrs = &attrs;
    rec.firstChar = 65;
    rec.lastChar = 67;
    rec.widths = widths;
    rec.glyphNames = k.withNames ? names.data() : nullptr;
    // The atom -1 means that no base encoding is given.
    rec.baseEncoding = k.withNames ? A("WinAnsiEncoding") : static_cast<ASAtom>(-1);
    // These members are COS objects, so they are set to the null object explicitly and not left as
    // the zero bits of rec{}.
    rec.w = rec.w2 = rec.fd = CosNewNull();
    rec.options = k.options;
    ASStm source = nullptr;
    if (k.length2 >= 0) {
      source = ASMemStmOpenRead(program.data(), static_cast<int32_t>(program.size()));
      rec.fontStm = source;
      // Length1 is the full 10 bytes even in the row that also gives 4 and 2 for the other two
      // lengths, so the three do not add up to the program's size; the stream must still hold the
      // program whole.
      rec.length1 = static_cast<ASInt32>(program.size());
      rec.length2 = k.length2;
      rec.length3 = k.length2 ? 2 : 0;
    }
    PDEFont font = nullptr;
    EXPECT_EQ(RaisedBy([&] { font = Keep(PDEFontNewFromCreateRec(&rec)); }), k.raised);
    // The source is closed before the dictionary is examined, yet the program is read back below,
    // so the font must have taken the bytes during creation. Closing here also covers the rows
    // that are refused.
    if (source) ASStmClose(source);
    if (k.raised) continue;
    ASSERT_NE(font, nullptr);
    const CosObj dict = PDEFontGetCosObj(font);
    // A new font's dictionary lives in the scratch document; other documents receive copies of it.
    EXPECT_EQ(CosObjGetDoc(dict), PDEGetScratchCosDoc());
    const CosObj descriptor = Get(dict, "FontDescriptor");
    EXPECT_EQ(Has(dict, "FontDescriptor"), k.descriptor);
    EXPECT_EQ(Has(dict, "Widths"), k.widths);
    if (k.widths) EXPECT_EQ(ArrayText(Get(dict, "Widths")), "[500 600 700]");
    if (k.withNames) {
      // The unnamed codes after 67 break the run, so 90 is written as a new starting code.
      EXPECT_EQ(ArrayText(Get(Get(dict, "Encoding"), "Differences")), "[65 /A /B /C 90 /Z]");
      EXPECT_EQ(NameOf(Get(Get(dict, "Encoding"), "BaseEncoding")), "WinAnsiEncoding");
    }
    // The plain Helvetica row ends here, since the checks below need a descriptor.
    if (!k.descriptor) continue;
    EXPECT_EQ(ArrayText(Get(descriptor, "FontBBox")), "[2 -200 1000 900]");
    EXPECT_TRUE(Has(descriptor, "StemV") && Has(descriptor, "CapHeight"));
    // StemH was left at zero and is omitted, and MissingWidth is omitted even though the record
    // asks for 250. CapHeight is written although the record does not set it.
    EXPECT_FALSE(Has(descriptor, "StemH"));
    EXPECT_FALSE(Has(descriptor, "MissingWidth"));
    std::string file;
    // All three keys are tried, so a program stored under the wrong key shows up in the comparison
    // with fontFile.
    for (const char* key : {"FontFile", "FontFile2", "FontFile3"}) {
      if (!Has(descriptor, key)) continue;
      const CosObj attrsDict = CosStreamDict(Get(descriptor, key));
      file = key;
      if (Has(attrsDict, "Subtype")) file += " " + NameOf(Get(attrsDict, "Subtype"));
      EXPECT_EQ(CosIntegerValue(Get(attrsDict, "Length1")), 10);
      // Length2 belongs to FontFile alone; the other two kinds of program must go without it.
      EXPECT_EQ(Has(attrsDict, "Length2"), std::string(key) == "FontFile");
      EXPECT_EQ(StreamText(Get(descriptor, key)), program);
    }
    EXPECT_EQ(file, k.fontFile);
  }
  // A Type0 record without an encoding.
  PDEFontAttrsRec attrs{};
  attrs.name = A("Quill");
  attrs.type = A("Type0");
  attrs.flags = 4;
  attrs.encoding = static_cast<ASAtom>(-1);
  PDEFontCreateRec rec{};
  rec.attrs = &attrs;
  rec.w = rec.w2 = rec.fd = CosNewNull();
  EXPECT_EQ(RaisedBy([&] { Keep(PDEFontNewFromCreateRec(&rec)); }), kBadParm);
}

// Shows how the creation flags combine, which ones exclude each other, and which work is done at
// once or left to a later PDEFontEmbed.
TEST_F(PDEFontCreateTest, SystemFontCreationFlags) {
  PDESysFont dejavu = Sys("DejaVuSans");
  ASSERT_NE(dejavu, nullptr);
  PDESysEncoding winAnsi = Encoding("WinAnsiEncoding");
  ASSERT_NE(winAnsi, nullptr);
  ASErrorCode code = 0;
  // 0x5 and 0x6 join the never-embed bit 0x4 with embedding (0x1) or subsetting (0x2), which
  // contradict it. 0x8 is refused with this simple encoding, although other tests use it
  // successfully with two-byte codes.
  for (ASUns32 refused : {0x5u, 0x6u, 0x8u}) {
    FromSys(dejavu, winAnsi, refused, &code);
    EXPECT_EQ(code, kBadParm) << refused;
  }
  // 0x20 alone: a composite font with two-byte Identity codes, embedded as a subset.
  PDEFont composite = FromSys(dejavu, winAnsi, 0x20);
  ASSERT_NE(composite, nullptr);
  const CosObj dict = PDEFontGetCosObj(composite);
  EXPECT_EQ(NameOf(Get(dict, "Subtype")), "Type0");
  EXPECT_EQ(NameOf(Get(dict, "Encoding")), "Identity-H");
  // Asking for 0x20 alone comes back as 0x23, because the embed bit 0x1 and the subset bit 0x2 are
  // added.
  EXPECT_EQ(PDEFontGetFlags(composite) & 0xFF, 0x23u);
  // Creation does not write the program yet; the bit records that an embedding still has to.
  EXPECT_NE(PDEFontGetFlags(composite) & kPDEFontProgramPending, 0u);
  // In a composite font the descriptor hangs on the descendant, not on the Type0 dictionary.
  const CosObj descendant = PDEFontGetDescendantCosObj(composite);
  EXPECT_EQ(NameOf(Get(descendant, "Subtype")), "CIDFontType2");
  const CosObj descriptor = Get(descendant, "FontDescriptor");
  // The mask covers bits 0x4 and 0x20, symbolic and nonsymbolic, of which a descriptor should set
  // just one; here it must be symbolic.
  EXPECT_EQ(CosIntegerValue(Get(descriptor, "Flags")) & 0x24, 0x4);
  EXPECT_TRUE(Has(descriptor, "FontFamily") && Has(descriptor, "FontWeight"));

  // Embedded whole at once: the program, all widths and no pending bits but the saved ones.
  PDEFont whole = FromSys(dejavu, winAnsi, 0x1);
  ASSERT_NE(whole, nullptr);
  const CosObj simple = PDEFontGetCosObj(whole);
  EXPECT_EQ(NameOf(Get(simple, "Subtype")), "TrueType");
  EXPECT_EQ(NameOf(Get(simple, "Encoding")), "WinAnsiEncoding");
  EXPECT_EQ(NameOf(Get(simple, "BaseFont")), "DejaVuSans");
  const CosObj file = Get(Get(simple, "FontDescriptor"), "FontFile2");
  ASSERT_EQ(CosObjGetType(file), CosStream);
  // Length1 has to equal the size of the decoded program, not that of the stored stream data.
  EXPECT_EQ(CosIntegerValue(Get(CosStreamDict(file), "Length1")),
            static_cast<ASInt32>(StreamText(file).size()));
  EXPECT_EQ(PDEFontGetFlags(whole) & kPDEFontPendingWrites, 0u);
  const ASInt32 first = CosIntegerValue(Get(simple, "FirstChar"));
  // Both end codes are included, hence the + 1.
  EXPECT_EQ(CosArrayLength(Get(simple, "Widths")),
            CosIntegerValue(Get(simple, "LastChar")) - first + 1);
  // Widths starts at FirstChar, so code 65 (A) sits at index 65 - first; its width is 684
  // thousandths of the font size.
  EXPECT_EQ(CosIntegerValue(CosArrayGet(Get(simple, "Widths"), 65 - first)), 684);
  // Never embedded: a Type 1 font under a standard name keeps no descriptor and no widths.
  PDESysFont nimbus = Sys("NimbusSans-Regular");
  ASSERT_NE(nimbus, nullptr);
  PDEFont never = nullptr;
  ASSERT_EQ(RaisedBy([&] {
              // FromSys passes no name, so the call is made directly to give the font the name
              // Helvetica.
              never = Keep(PDEFontNewFromSysFontAndEncoding(nimbus, winAnsi, A("Helvetica"), 0x4));
            }),
            0u);
  EXPECT_FALSE(Has(PDEFontGetCosObj(never), "FontDescriptor"));
  EXPECT_FALSE(Has(PDEFontGetCosObj(never), "Widths"));
  EXPECT_EQ(NameOf(Get(PDEFontGetCosObj(never), "Subtype")), "Type1");
  // Nothing will be embedded, so no later step may be left waiting.
  EXPECT_EQ(PDEFontGetFlags(never) & kPDEFontPendingWrites, 0u);
  // CID widths of a system font without a CMap default encoding are refused.
  ASInt16 flag1 = 0, flag2 = 0;
  ASInt32 dw = 0;
  CosObj w = CosNewNull(), other = CosNewNull();
  EXPECT_EQ(RaisedBy([&] {
              PDESysFontGetCIDWidths(dejavu, nullptr, &flag1, &dw, &w, &flag2, nullptr, &other);
            }),
            0x40100008u);
}

// Covers the two other entry points, a parameter record and an engine font, and how each of them
// settles on an encoding.
TEST_F(PDEFontCreateTest, OtherWaysToASystemFontsFont) {
  PDESysFont dejavu = Sys("DejaVuSans");
  ASSERT_NE(dejavu, nullptr);
  // Parameters: a code page, a CMap name, or the built-in encoding.
  const struct {
    // A code page of 0 with no CMap name asks for the built-in encoding. 1252 matches
    // WinAnsiEncoding and gives a simple font, while 1250 leads to a composite font with
    // Identity-H codes.
    ASInt32 codePage;
    const char* cmap;
    const char* subtype;
    const char* encoding;
  } params[] = {{1252, nullptr, "TrueType", "WinAnsiEncoding"},
                {1250, nullptr, "Type0", "Identity-H"},
                {0, "Identity-H", "Type0", "Identity-H"},
                {0, nullptr, "TrueType", "(not a name)"}};
  for (const auto& p : params) {
    PDEFontSysFontParams rec{};
    rec.size = sizeof rec;
    rec.fontName = static_cast<ASAtom>(-1);
    rec.codePage = p.codePage;
    rec.cmapName = p.cmap ? A(p.cmap) : static_cast<ASAtom>(-1);
    PDEFont font = nullptr;
    ASSERT_EQ(RaisedBy([&] { font = Keep(PDEFontNewFromSysFontParams(dejavu, &rec)); }), 0u)
        << p.codePage;
    // The font with the built-in encoding has no Encoding name, which the last row expects through
    // NameOf's placeholder.
    EXPECT_EQ(NameOf(Get(PDEFontGetCosObj(font), "Subtype")), p.subtype);
    EXPECT_EQ(NameOf(Get(PDEFontGetCosObj(font), "Encoding")), p.encoding);
    if (p.codePage == 1252) {
      // Code 0x8A is Scaron in code page 1252.
      const CosObj dict = PDEFontGetCosObj(font);
      const ASInt32 first = CosIntegerValue(Get(dict, "FirstChar"));
      EXPECT_EQ(CosIntegerValue(CosArrayGet(Get(dict, "Widths"), 65 - first)), 684);
      // This code lies outside ASCII, so the check fails if widths were looked up by character
      // code without going through the code page. 0x8A is 138, so a FirstChar of 32 would put it
      // at index 106.
      EXPECT_EQ(CosIntegerValue(CosArrayGet(Get(dict, "Widths"), 0x8A - first)), 635);
    }
  }
  // From the engine font: the system font's own choice of encoding, widths of every glyph for a
  // composite font at once.
  PDEFont simple = nullptr, identity = nullptr;
  // Given flags 0 and no encoding, the engine font becomes a simple font that carries the name
  // passed in, not its own. The same system font with 0x8 becomes a composite font.
  ASSERT_EQ(RaisedBy([&] {
              simple = Keep(PDEFontNewFromEngineFont(PDESysFontGetEngineFont(dejavu), 0,
                                                     A("Renamed"), nullptr));
              identity = Keep(PDEFontNewFromSysFont(dejavu, 0x8));
            }),
            0u);
  EXPECT_EQ(NameOf(Get(PDEFontGetCosObj(simple), "BaseFont")), "Renamed");
  EXPECT_EQ(NameOf(Get(PDEFontGetCosObj(simple), "Encoding")), "WinAnsiEncoding");
  const CosObj descendant = PDEFontGetDescendantCosObj(identity);
  // The W array is already filled, which is why the widths bit must not be pending below.
  EXPECT_EQ(CosArrayLength(Get(descendant, "W")) > 0, true);
  EXPECT_EQ(PDEFontGetFlags(identity) & kPDEFontWidthsPending, 0u);
  EXPECT_EQ(RaisedBy([&] { Keep(PDEFontNewFromEngineFont(nullptr, 0, A("X"), nullptr)); }),
            kBadParm);
  EXPECT_EQ(RaisedBy([&] { Keep(PDEFontNewFromSysFontParams(dejavu, nullptr)); }), kBadParm);
}

// Covers recognising a subset tag, deriving one from a number, and making fresh ones for a font.
TEST_F(PDEFontCreateTest, SubsetNames) {
  // A tag is six capital letters and a plus sign with at least one character after it. The false
  // rows break one rule each: a wrong separator, a small letter, nothing after the plus, and only
  // five letters.
  const struct {
    const char* name;
    bool tagged;
  } tags[] = {{"ABCDEF+X", true},  {"ABCDEF-X", false}, {"ABCDEf+X", false},
              {"ABCDEF+", false},  {"ABCDE+XY", false}, {"", false}};
  for (const auto& t : tags) EXPECT_EQ(PDEFontNameHasSubsetTag(A(t.name)) != 0, t.tagged) << t.name;
  EXPECT_EQ(PDEFontNameHasSubsetTag(static_cast<ASAtom>(-1)), 0);
  // Letters: 'Z' - (x mod 26), x rotated right by 5 each time.
  EXPECT_EQ(T(PDEFontSubsetNameOf(0, A("DejaVuSans"))), "ZZZZZZ+DejaVuSans");
  // 27 mod 26 is 1, which gives Y. Rotated right by 5 in 32 bits, 27 becomes 0xD8000000, whose
  // remainder 8 gives R; the next remainders 10, 6, 14 and 24 give P, T, L and B.
  EXPECT_EQ(T(PDEFontSubsetNameOf(27, A("DejaVuSans"))), "YRPTLB+DejaVuSans");
  EXPECT_EQ(PDEFontSubsetNameOf(123456789, A("F")), PDEFontSubsetNameOf(123456789, A("F")));
  // A tag already present is replaced, so tags do not pile up when a subset font is named again.
  EXPECT_EQ(T(PDEFontSubsetNameOf(0, A("ABCDEF+DejaVuSans"))), "ZZZZZZ+DejaVuSans");
  const std::string longName(300, 'N');
  // Six letters, the plus and 300 characters would make 307; the result is cut to 255.
  EXPECT_EQ(T(PDEFontSubsetNameOf(0, A(longName.c_str()))).size(), 255u);
  // Names made one after the other never repeat, even within a clock tick.
  PDESysFont dejavu = Sys("DejaVuSans");
  ASSERT_NE(dejavu, nullptr);
  PDEFont font = FromSys(dejavu, Encoding("WinAnsiEncoding"), 0x3);
  ASSERT_NE(font, nullptr);
  const ASAtom one = PDEFontMakeSubsetName(font), two = PDEFontMakeSubsetName(font),
               three = PDEFontMakeSubsetName(font);
  EXPECT_TRUE(one != two && two != three && one != three);
  EXPECT_TRUE(PDEFontNameHasSubsetTag(one));
  // The six letters differ from call to call, so only the part from the plus sign on is compared.
  EXPECT_EQ(T(one).substr(6), "+DejaVuSans");
}

// Uses a CMap with one-byte codes that sends code 0x20 to CID 5, so that code, CID and glyph
// number all differ and a mix-up between them would show.
TEST_F(PDEFontCreateTest, CIDToGIDMapsPlaceGlyphsByCID) {
  const char* cmap =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> def\n"
      "/CMapName /Test-H def /CMapType 1 def\n"
      "1 begincodespacerange <00> <FF> endcodespacerange\n"
      "1 begincidrange <20> <20> 5 endcidrange\n"
      "endcmap CMapName currentdict /CMap defineresource pop end end\n";
  // In a "stream:" entry the text before the bar holds the dictionary's entries and the text after
  // it the data. Doc gives its first entry object number 3.
  PDDoc doc = Doc({std::string("stream:/Type /CMap /CMapName /Test-H /CIDSystemInfo << /Registry "
                               "(Adobe) /Ordering (Identity) /Supplement 0 >>|") +
                   cmap});
  ASSERT_NE(doc, nullptr);
  PDESysEncoding encoding = nullptr;
  ASSERT_EQ(RaisedBy([&] { encoding = PDESysEncodingNewFromCMapStream(Obj(doc, 3)); }), 0u);
  sys_.push_back(reinterpret_cast<PDESysFont>(encoding));
  PDESysFont dejavu = Sys("DejaVuSans");
  ASSERT_NE(dejavu, nullptr);
  PDEFont font = FromSys(dejavu, encoding, 0);
  ASSERT_NE(font, nullptr);
  // The buffers are owned here, so a failed assertion that leaves the test early still closes
  // them.
  std::unique_ptr<PEDataBufferRec, PEDataBufferCloser> codes(PEDataBufferNew()),
      glyphs(PEDataBufferNew());
  // The two lists run in parallel: the first code, 0x20, belongs to the first glyph, 7.
  PDEFontListAppend(codes.get(), 0x20);
  PDEFontListAppend(glyphs.get(), 7);
  CosObj map = CosNewNull();
  ASSERT_EQ(RaisedBy([&] { map = PDEFontMakeCIDToGIDMap(font, Cos(doc), codes.get(), glyphs.get()); }),
            0u);
  ASSERT_EQ(CosObjGetType(map), CosStream);
  // The map has two bytes per CID, high byte first. CID 5 therefore takes bytes 10 and 11, CIDs 0
  // to 4 are zero, and the map ends after the highest CID used, at 12 bytes. The explicit length
  // keeps the zero bytes in the string.
  EXPECT_EQ(StreamText(map), std::string("\0\0\0\0\0\0\0\0\0\0\0\x07", 12));
  // Two-byte codes need none.
  PDEFont identity = FromSys(dejavu, Encoding("Identity-H"), 0x8);
  ASSERT_NE(identity, nullptr);
  ASSERT_EQ(
      RaisedBy([&] { map = PDEFontMakeCIDToGIDMap(identity, Cos(doc), codes.get(), glyphs.get()); }),
      0u);
  // No map is a regular outcome here: the call succeeds and answers the null object.
  EXPECT_EQ(CosObjGetType(map), CosNull);
}

using PDEFontEmbedTest = PDEFontCreateTest;

// The font asks for embedding as a subset, and a document other than its own receives the program
// first. That must leave the font ready to embed into further documents.
TEST_F(PDEFontEmbedTest, EmbeddingIntoAnotherDocumentKeepsThePendingBit) {
  PDESysFont dejavu = Sys("DejaVuSans");
  ASSERT_NE(dejavu, nullptr);
  // Widths of the codes used (0x10), a subset (0x2) and a ToUnicode map (0x40).
  PDEFont font = FromSys(dejavu, Encoding("WinAnsiEncoding"), 0x53);
  ASSERT_NE(font, nullptr);
  PDDoc doc = NewDoc();
  ASSERT_NE(doc, nullptr);
  const CosDoc cos = PDDocGetCosDoc(doc);
  // Without a copy in the document there is nothing to embed into.
  EXPECT_EQ(RaisedBy([&] { PDEFontEmbed(font, cos); }), kBadParm);
  CosObj copy = CosNewNull();
  // This makes the font's copy in the document, which the embedding then fills in.
  ASSERT_EQ(RaisedBy([&] { copy = PDEObjectGetCosObjForDoc(&font->header, cos); }), 0u);
  const std::string hello = "Hello";
  // The codes are recorded before embedding, because the subset and the range of widths are built
  // from them.
  PDEDocFontUsageRecordCodes(cos, font, reinterpret_cast<const ASUns8*>(hello.data()),
                             static_cast<ASInt32>(hello.size()));
  ASSERT_EQ(RaisedBy([&] { PDEFontEmbed(font, cos); }), 0u);
  // The program went into the document's copy only; the font's own dictionary still lacks one, so
  // the bit has to stay.
  EXPECT_NE(PDEFontGetFlags(font) & kPDEFontProgramPending, 0u);
  const CosObj descriptor = Get(copy, "FontDescriptor");
  ASSERT_TRUE(Has(descriptor, "FontFile2"));
  const std::string base = NameOf(Get(copy, "BaseFont"));
  EXPECT_TRUE(PDEFontNameHasSubsetTag(A(base.c_str()))) << base;
  // The descriptor must carry the same tagged name as the font dictionary, so both have to change
  // together.
  EXPECT_EQ(NameOf(Get(descriptor, "FontName")), base);
  EXPECT_TRUE(Has(copy, "ToUnicode"));
  // Used codes only: H e l o.
  EXPECT_EQ(CosIntegerValue(Get(copy, "FirstChar")), 72);
  // H is 72, e 101, l 108 and o 111, so the range runs from 72 to 111.
  EXPECT_EQ(CosIntegerValue(Get(copy, "LastChar")), 111);
  // The font's own dictionary is untouched; embedding into the scratch document clears the bit.
  EXPECT_FALSE(Has(Get(PDEFontGetCosObj(font), "FontDescriptor"), "FontFile2"));
  // The font's own dictionary lives in the scratch document, so this embedding completes the font
  // itself.
  ASSERT_EQ(RaisedBy([&] { PDEFontEmbed(font, PDEGetScratchCosDoc()); }), 0u);
  EXPECT_EQ(PDEFontGetFlags(font) & kPDEFontProgramPending, 0u);
  EXPECT_TRUE(Has(Get(PDEFontGetCosObj(font), "FontDescriptor"), "FontFile2"));
}

// A failed embedding must leave the font as it was, so that it can simply be tried again.
TEST_F(PDEFontEmbedTest, AProgramTheEngineCannotWriteEmbedsNothing) {
  PDESysFont dejavu = Sys("DejaVuSans");
  ASSERT_NE(dejavu, nullptr);
  PDEFont font = FromSys(dejavu, Encoding("WinAnsiEncoding"), 0x3);
  ASSERT_NE(font, nullptr);
  // From here until the hooks are cleared, the engine is made to fail at this step.
  KernovaTestFailMaker("StreamForPDF");
  EXPECT_EQ(RaisedBy([&] { PDEFontEmbed(font, PDEGetScratchCosDoc()); }), kBadParm);
  // Cleared before anything else runs, since the second embedding below needs a working engine.
  KernovaTestClearHooks();
  // The forced failure leaves an error pending in the engine; it is taken and released here so
  // that it is not carried into the next embedding.
  TesselErrorRelease(TesselTakePendingError());
  // Pending bit still set and no program entry: both together mean that no half-finished state
  // remains.
  EXPECT_NE(PDEFontGetFlags(font) & kPDEFontProgramPending, 0u);
  EXPECT_FALSE(Has(Get(PDEFontGetCosObj(font), "FontDescriptor"), "FontFile2"));
  // The next embedding works and names the subset.
  ASSERT_EQ(RaisedBy([&] { PDEFontEmbed(font, PDEGetScratchCosDoc()); }), 0u);
  EXPECT_TRUE(Has(Get(PDEFontGetCosObj(font), "FontDescriptor"), "FontFile2"));
  // The name gets its subset tag along with the program that was embedded.
  EXPECT_TRUE(PDEFontNameHasSubsetTag(CosNameValue(Get(PDEFontGetCosObj(font), "BaseFont"))));
}

// Fonts read from a document can gain a program in two ways: from an installed font of the same
// name, or from a system font attached to them.
TEST_F(PDEFontEmbedTest, DocumentFontsTakeTheProgramsOfInstalledFonts) {
  const char* descriptor =
      "/Type /FontDescriptor /Flags 32 /FontBBox [0 0 1000 1000] /Ascent 900 /Descent -200 "
      "/CapHeight 700 /ItalicAngle 0 /StemV 80";
  // Numbering starts at 3, so the fonts are objects 3, 5, 6 and 8, and the descriptors are 4, 7
  // and 9. The composite font's descendant shares descriptor 4 with the first font.
  PDDoc doc = Doc({"<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /FirstChar 65 "
                   "/LastChar 65 /Widths [999] /FontDescriptor 4 0 R >>",
                   std::string("<< /FontName /DejaVuSans ") + descriptor + " >>",
                   "<< /Type /Font /Subtype /Type0 /BaseFont /DejaVuSans /Encoding /Identity-H "
                   "/DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /BaseFont /DejaVuSans "
                   "/FontDescriptor 4 0 R /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) "
                   "/Supplement 0 >> >>] >>",
                   "<< /Type /Font /Subtype /TrueType /BaseFont /NoSuchFont /FontDescriptor 7 0 R >>",
                   std::string("<< /FontName /NoSuchFont ") + descriptor + " >>",
                   "<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /FontDescriptor 9 0 R >>",
                   std::string("<< /FontName /DejaVuSans ") + descriptor + " >>"});
  ASSERT_NE(doc, nullptr);
  PDEFont named = Font(doc, 3), composite = Font(doc, 5), unknown = Font(doc, 6);
  ASSERT_TRUE(named && composite && unknown);
  // A composite font is refused as a bad parameter, while a name that no installed font has raises
  // a code of its own.
  EXPECT_EQ(RaisedBy([&] { PDESysFontEmbedIntoFont(composite, 0); }), kBadParm);
  EXPECT_EQ(RaisedBy([&] { PDESysFontEmbedIntoFont(unknown, 0); }), 0x40100009u);
  ASSERT_EQ(RaisedBy([&] { PDESysFontEmbedIntoFont(named, 0); }), 0u);
  const CosObj dict = PDEFontGetCosObj(named);
  const CosObj file = Get(Get(dict, "FontDescriptor"), "FontFile2");
  ASSERT_EQ(CosObjGetType(file), CosStream);
  // The program belongs to the font's document and not to the scratch document, since the
  // dictionary being completed is the document's own.
  EXPECT_EQ(CosObjGetDoc(file), Cos(doc));
  const ASInt32 first = CosIntegerValue(Get(dict, "FirstChar"));
  // The document claimed a width of 999 for A; it is replaced by the installed font's 684, so that
  // widths and program agree.
  EXPECT_EQ(CosIntegerValue(CosArrayGet(Get(dict, "Widths"), 65 - first)), 684);

  // A document font with a system font attached embeds the whole program into its own
  // dictionary and becomes a font made for writing.
  PDEFont attached = Font(doc, 8);
  PDESysFont dejavu = Sys("DejaVuSans");
  ASSERT_TRUE(attached && dejavu);
  ASSERT_EQ(RaisedBy([&] { PDEFontAttachSysFont(attached, dejavu); }), 0u);
  ASSERT_EQ(RaisedBy([&] { PDEFontEmbed(attached, Cos(doc)); }), 0u);
  // The flags are compared as a whole, so a leftover pending bit would fail here as well.
  EXPECT_EQ(PDEFontGetFlags(attached), kPDEFontForWriting);
  const CosObj whole = Get(Get(PDEFontGetCosObj(attached), "FontDescriptor"), "FontFile2");
  ASSERT_EQ(CosObjGetType(whole), CosStream);
  EXPECT_EQ(StreamText(whole).size(),
            static_cast<size_t>(CosIntegerValue(Get(CosStreamDict(whole), "Length1"))));
  // A subset would be far smaller; the size shows that the glyphs were not cut down.
  EXPECT_GT(StreamText(whole).size(), 300000u);  // every glyph kept
  // With the whole program embedded, the name stays free of a subset tag.
  EXPECT_EQ(NameOf(Get(PDEFontGetCosObj(attached), "BaseFont")), "DejaVuSans");
}

// Runs the embedding tests' helpers against a font set that this class fills with one locked face.
class PDEFontLockedTest : public PDEFontEmbedTest {
 protected:
  void SetUp() override {
    // Calls the set-up further up the hierarchy and skips the ones between, because the face must
    // be installed before the font set starts.
    EngineSysFontTest::SetUp();
    // A skip or a fatal failure inside the base call returns only from that call, so it has to be
    // checked here before going on.
    if (IsSkipped() || HasFatalFailure()) return;
    Install({font_faces::Face("DejaVuSansLocked", "DejaVu Sans Locked", "Book", 0, 0, 0x0002)});
    StartFontSet();
  }
};

TEST_F(PDEFontLockedTest, FontsThatMayNotBeEmbedded) {
  PDESysFont sys = Sys("DejaVuSansLocked");
  ASSERT_NE(sys, nullptr);
  ASErrorCode code = 0;
  // Asking for embedding at creation is refused at once, with the general bad-parameter code.
  FromSys(sys, Encoding("WinAnsiEncoding"), 0x1, &code);
  EXPECT_EQ(code, kBadParm);
  // A document font given the locked face cannot take its program.
  PDDoc doc = Doc({"<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSansLocked "
                   "/FirstChar 32 /LastChar 32 /Widths [318] /FontDescriptor 4 0 R >>",
                   "<< /Type /FontDescriptor /FontName /DejaVuSansLocked /Flags 32 "
                   "/FontBBox [0 0 1000 1000] /Ascent 900 /Descent -200 /CapHeight 700 "
                   "/ItalicAngle 0 /StemV 80 >>"});
  ASSERT_NE(doc, nullptr);
  PDEFont font = Font(doc, 3);
  ASSERT_NE(font, nullptr);
  // Attaching the locked face is allowed; only the embedding that follows raises, and it uses the
  // specific code.
  ASSERT_EQ(RaisedBy([&] { PDEFontAttachSysFont(font, sys); }), 0u);
  EXPECT_EQ(RaisedBy([&] { PDEFontEmbed(font, Cos(doc)); }), kCannotEmbed);
  // The refusal must come before anything is written to the document's descriptor.
  EXPECT_FALSE(Has(Get(PDEFontGetCosObj(font), "FontDescriptor"), "FontFile2"));
}

// A face whose small capital "a.sc" has only a Private Use character and is reached from "A"
// through the "c2sc" feature.
class PDEFontSmallCapsTest : public PDEFontCreateTest {
 protected:
  void SetUp() override {
    EngineSysFontTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The script adds a.sc as a copy of a with the same metrics, at the very end of the glyph
    // order, so its number is the glyph count minus one. It then maps U+E000 to the new glyph and
    // adds a c2sc rule that turns A into a.sc.
    Install({font_faces::Face(
        "DejaVuSansSC", "DejaVu Sans SC", "Book", 0, 0, 0,
        "import copy\n"
        "from fontTools.feaLib.builder import addOpenTypeFeaturesFromString as fea\n"
        "o = f.getGlyphOrder() + ['a.sc']\n"
        "f['glyf'].glyphs['a.sc'] = copy.deepcopy(f['glyf']['a'])\n"
        "f['hmtx'].metrics['a.sc'] = f['hmtx'].metrics['a']\n"
        "f.setGlyphOrder(o); f['glyf'].glyphOrder = o; f['maxp'].numGlyphs = len(o)\n"
        "[t.cmap.__setitem__(0xE000, 'a.sc') for t in f['cmap'].tables if t.isUnicode()]\n"
        "fea(f, 'languagesystem DFLT dflt; feature c2sc { sub A by a.sc; } c2sc;')\n")});
    StartFontSet();
  }
};

// Without special treatment the small capital would map back to U+E000, which means nothing to a
// reader of extracted text; it has to map to the letter it stands for.
TEST_F(PDEFontSmallCapsTest, PrivateUseGlyphsTakeTheirSmallCapsCandidate) {
  PDESysFont sys = Sys("DejaVuSansSC");
  ASSERT_NE(sys, nullptr);
  PDEFont font = FromSys(sys, Encoding("WinAnsiEncoding"), 0x43);
  ASSERT_NE(font, nullptr);
  const Tessel_NT_MT::CKVFontDict engine(PDESysFontGetEngineFont(sys), false);
  const auto glyphCount = static_cast<ASUns32>(pde_kv::NumGlyphs(engine));
  // Among other things this keeps the unsigned glyphCount - 1 below from wrapping around.
  ASSERT_GT(glyphCount, 36u);
  std::unique_ptr<PEDataBufferRec, PEDataBufferCloser> glyphs(PEDataBufferNew());
  PDEFontListAppend(glyphs.get(), glyphCount - 1);  // a.sc
  // The ordinary A follows as a second entry, so both glyphs can be seen to give the same text.
  PDEFontListAppend(glyphs.get(), pde_kv::InstanceGlyphID(CKVObjectRef(font->instance, false), 'A'));
  PEDataBuffer list = nullptr;
  ASSERT_EQ(RaisedBy([&] { list = PDEFontGlyphsToUnicode(font, glyphs.get()); }), 0u);
  ASSERT_NE(list, nullptr);
  // The returned list belongs to the caller, and the owner closes it on every way out of the test.
  std::unique_ptr<PEDataBufferRec, PEDataBufferCloser> owner(list);
  std::string bytes(static_cast<size_t>(PEDataBufferGetLength(list)), '\0');
  // Reading starts at the current position, so the buffer is set back to its beginning first.
  PEDataBufferSeek(list, 0);
  PEDataBufferRead(list, bytes.data(), static_cast<ASInt32>(bytes.size()));
  // Each glyph yields a byte count and then its text in UTF-16 with the high byte first: 02 00 41
  // is two bytes holding U+0041, the letter A. The entries follow the order of the glyph list.
  EXPECT_EQ(bytes, std::string("\x02\x00\x41\x02\x00\x41", 6));
}

}  // namespace
}  // namespace pdefont_test
