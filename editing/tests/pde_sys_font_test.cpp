// System fonts over host fonts (checked against fontTools' reading of the same files) and over
// fake engine fonts for CJK, multiple-master and composite cases.
#include <sstream>

#include "editing/fonts/pde_sys_font_cid_widths.h"
#include "fonts/programs/kv_font_ref_array.h"
#include "editing/tests/sys_font_env.h"
#include "fonts/model/pd_font_attributes.h"

namespace sysfont_test {
namespace {

// fontTools' answer for a font file, one line of numbers.
std::vector<long> FontToolsNumbers(const std::string& file, const std::string& expression) {
  std::string out;
  // The expression can use f for the open font and u for its units per em. It sits inside double
  // quotes for the shell, so it must itself use single quotes. Error output is merged in, so a
  // Python failure shows up in the test message.
  const std::string command = "/usr/bin/python3 -c \"from fontTools.ttLib import TTFont; f = "
                              "TTFont('" + file + "'); u = f['head'].unitsPerEm; print(" +
                              expression + ")\" 2>&1";
  EXPECT_TRUE(font_faces::RunCommand(command, &out)) << out;
  std::vector<long> numbers;
  std::istringstream in(out);
  // Reading stops at the first word that is not a number, so callers check how many values came
  // back before they index them.
  for (long n; in >> n;) numbers.push_back(n);
  return numbers;
}

std::string CosKeys(CosObj dict) {
  std::string keys;
  // Joins the key names for a failure message, so that an unexpected key in a descriptor can be
  // seen together with its neighbours.
  CosObjEnum(
      dict,
      [](CosObj key, CosObj, void* data) -> ASBool {
        *static_cast<std::string*>(data) += T(CosNameValue(key)) + " ";
        return true;
      },
      &keys);
  return keys;
}

ASInt32 IntAt(CosObj dict, const char* key) { return CosIntegerValue(CosDictGet(dict, A(key))); }

class SysFontTest : public EngineSysFontTest {};

TEST_F(SysFontTest, DejaVuSansDescribesItselfAsFontToolsReadsIt) {
  StartFontSet();
  PDESysFont font = NewSysFont("DejaVuSans");
  ASSERT_NE(font, nullptr);
  ASAtom subtype, descendant, std;
  // A simple font has no descendant, so the second atom stays unset; a CID font fills both.
  PDESysFontSubtypes(font, &subtype, &descendant);
  EXPECT_EQ(T(subtype), "TrueType");
  EXPECT_EQ(T(descendant), "(none)");
  EXPECT_EQ(T(PDESysFontDefaultEncoding(font)), "WinAnsiEncoding");
  PDESysFontGetStdEncoding(font, &std);
  EXPECT_EQ(T(std), "WinAnsiEncoding");

  // Widths of the printable codes, rounded from the advances of the hmtx table.
  ASInt16 widths[256];
  ASSERT_EQ(RaisedBy([&] { PDESysFontComputeWidths(font, widths); }), 0u);
  EXPECT_EQ(widths[65], 684);
  EXPECT_EQ(widths[32], 318);
  // The same rounding is applied to the raw table: scale to 1000 units per em, add a half and cut
  // off. The range 32 to 126 gives 95 values, and code c is at index c - 32, so 65 is compared
  // with entry 33.
  const std::vector<long> advances = FontToolsNumbers(
      font_faces::kDejaVu,
      "*[int(f['hmtx'][f.getBestCmap()[c]][0] * 1000 / u + 0.5) for c in range(32, 127)]");
  ASSERT_EQ(advances.size(), 95u);
  for (int c = 32; c < 127; ++c) EXPECT_EQ(widths[c], advances[static_cast<size_t>(c - 32)]) << c;

  PDDoc doc = NewDoc();
  CosObj fd = CosNewNull();
  ASSERT_EQ(RaisedBy([&] { fd = PDESysFontNewDescriptorDict(font, CosOf(doc)); }), 0u);
  EXPECT_EQ(T(CosNameValue(CosDictGet(fd, A("FontName")))), "DejaVuSans");
  // 32 is the PDF descriptor flag for a nonsymbolic font; the symbol-only face in the next test
  // gets 4, the symbolic flag.
  EXPECT_EQ(IntAt(fd, "Flags"), 32);
  // Keys without a value are left out of the descriptor, not written as zero.
  for (const char* absent : {"AvgWidth", "Leading", "MaxWidth", "MissingWidth", "StemH"})
    EXPECT_EQ(CosObjGetType(CosDictGet(fd, A(absent))), CosNull) << absent << ": " << CosKeys(fd);
  // The box has negative corners, so floor is needed where the advances could use int: -10.2 + 0.5
  // is -9.7, which floor takes to -10 and int would cut to -9.
  const std::vector<long> box = FontToolsNumbers(
      font_faces::kDejaVu,
      "*[int(__import__('math').floor(v * 1000 / u + 0.5)) for v in (f['head'].xMin, "
      "f['head'].yMin, f['head'].xMax, f['head'].yMax)]");
  ASSERT_EQ(box.size(), 4u);
  CosObj fontBox = CosDictGet(fd, A("FontBBox"));
  ASSERT_EQ(CosArrayLength(fontBox), 4);
  for (ASInt32 i = 0; i < 4; ++i)
    EXPECT_NEAR(CosIntegerValue(CosArrayGet(fontBox, i)), box[static_cast<size_t>(i)], 1) << i;
  // Ascent and Descent are compared with the top and bottom of the font box, not with separate
  // ascender values. A difference of 1 is allowed for rounding.
  EXPECT_NEAR(IntAt(fd, "Ascent"), box[3], 1);
  EXPECT_NEAR(IntAt(fd, "Descent"), box[1], 1);

  PDEFontAttrsRec attrs;
  PDESysFontCopyAttrs(font, &attrs, sizeof attrs);
  EXPECT_EQ(T(attrs.name), "DejaVuSans");
  EXPECT_EQ(T(attrs.type), "TrueType");
  EXPECT_EQ(attrs.cantEmbed, 0);
  EXPECT_EQ(attrs.embeddingRestrictions, 0u);
  EXPECT_EQ(attrs.programKind, 2);
  EXPECT_EQ(attrs.registry, static_cast<ASAtom>(-1));
  // A prefix into a short buffer; the rest of a long one zero-filled.
  ASUns8 shorter[50], longer[200];
  std::memset(shorter, 0xAB, sizeof shorter);
  std::memset(longer, 0xAB, sizeof longer);
  PDESysFontCopyAttrs(font, reinterpret_cast<PDEFontAttrsRec*>(shorter), sizeof shorter);
  PDESysFontCopyAttrs(font, reinterpret_cast<PDEFontAttrsRec*>(longer), sizeof longer);
  EXPECT_EQ(std::memcmp(shorter, &attrs, sizeof shorter), 0);
  EXPECT_EQ(std::memcmp(longer, &attrs, sizeof attrs), 0);
  for (size_t i = sizeof attrs; i < sizeof longer; ++i) EXPECT_EQ(longer[i], 0) << i;
  // A document handle passed as a font must be recognised by its type and raise, not be read as a
  // font.
  EXPECT_EQ(RaisedBy([&] { PDESysFontGetName(reinterpret_cast<PDESysFont>(doc)); }),
            editing_test::kWrongType);
  PDERelease(font);
}

TEST_F(SysFontTest, SymbolCmapsAndEmbeddingPermissions) {
  Face symbol("DejaVuSymbolic", "DejaVu Symbolic");
  symbol.edit = font_faces::kOnlySymbolCmap;
  // The last argument restricts embedding. It is not copied bit for bit: the attribute read below
  // has its lowest bit set and the next one clear, and cantEmbed becomes 1.
  Face locked("DejaVuLocked", "DejaVu Locked", "Regular", 0, 0, 0x0002);
  Install({symbol, locked});
  StartFontSet();
  PDESysFont sym = NewSysFont("DejaVuSymbolic");
  PDESysFont lock = NewSysFont("DejaVuLocked");
  ASSERT_NE(sym, nullptr);
  ASSERT_NE(lock, nullptr);
  PDESysFontMetrics metrics;
  PDESysFontCopyMetrics(sym, &metrics, sizeof metrics);
  EXPECT_EQ(metrics.flags, 4u);
  // A symbol font has no named encoding to fall back on, so the atom is -1 where an ordinary
  // TrueType font gives WinAnsiEncoding.
  EXPECT_EQ(PDESysFontDefaultEncoding(sym), static_cast<ASAtom>(-1));
  PDEFontAttrsRec attrs;
  PDESysFontCopyAttrs(lock, &attrs, sizeof attrs);
  EXPECT_EQ(attrs.cantEmbed, 1);
  EXPECT_EQ(attrs.embeddingRestrictions & 1, 1u);
  EXPECT_EQ(attrs.embeddingRestrictions & 2, 0u);
  PDERelease(sym);
  PDERelease(lock);
}

TEST_F(SysFontTest, IdentityFitnessCountsGlyphs) {
  StartFontSet();
  PDESysFont dejavu = NewSysFont("DejaVuSans");
  ASSERT_NE(dejavu, nullptr);
  PDESysEncoding identity = PDESysEncodingNewFromCMapName(A("Identity-H"));
  PDESysEncoding win = PDESysEncodingNewFromNames(A("WinAnsiEncoding"), nullptr);
  // The fake font of 100 glyphs further down gives 0x41 for the same encoding, so the bit 0x02 is
  // what the large glyph count adds.
  EXPECT_EQ(PDESysFontEncodingFlags(dejavu, identity, 0), 0x43) << "6253 glyphs";
  // For an encoding given by names, the flags passed in come back unchanged.
  EXPECT_EQ(PDESysFontEncodingFlags(dejavu, win, 0x10), 0x10);
  EXPECT_EQ(PDESysFontMatchEncoding(dejavu, identity), 1);
  EXPECT_EQ(PDESysFontMatchEncoding(dejavu, win), 0);
  PDERelease(identity);
  PDERelease(win);
  PDERelease(dejavu);
}

TEST_F(SysFontTest, TheFontModelReadsRealSystemFonts) {
  StartFontSet();
  PDESysFont bold = NewSysFont("DejaVuSans-Bold");
  ASSERT_NE(bold, nullptr);
  PDFontAttributes a{};
  // The structure carries its own size, which must be set before the call that fills it.
  a.size = sizeof a;
  ASSERT_EQ(RaisedBy([&] { PDESysFontGetAttributes(bold, &a); }), 0u);
  EXPECT_EQ(a.weight, 700);
  EXPECT_EQ(T(a.familyName), "DejaVu Sans");
  EXPECT_EQ(T(a.subtype), "TrueType");
  EXPECT_EQ(PDESysFontGetStyleCode(bold), 1) << "bold";
  PDERelease(bold);
}

class FakeFontTest : public FakeSysFontTest {};

TEST_F(FakeFontTest, BoxesGiveDescriptorValues) {
  Facts facts;
  // The engine's box is in fractions of an em, in the order left, bottom, right, top. Each value
  // is scaled by 1000, so -0.1 becomes -100 and 0.9 becomes 900, which then also serves as the
  // ascent.
  facts.box[0] = -0.1f, facts.box[1] = -0.2f, facts.box[2] = 1.0f, facts.box[3] = 0.9f;
  facts.pages = {1252};
  PDESysFont font = Sys(NewFake("Boxed", facts), 1);
  PDDoc doc = NewDoc();
  CosObj fd = CosNewNull();
  ASSERT_EQ(RaisedBy([&] { fd = PDESysFontNewDescriptorDict(font, CosOf(doc)); }), 0u);
  CosObj box = CosDictGet(fd, A("FontBBox"));
  std::vector<ASInt32> values;
  for (ASInt32 i = 0; i < CosArrayLength(box); ++i)
    values.push_back(CosIntegerValue(CosArrayGet(box, i)));
  EXPECT_EQ(values, (std::vector<ASInt32>{-100, -200, 1000, 900}));
  EXPECT_EQ(IntAt(fd, "Ascent"), 900);
  EXPECT_EQ(IntAt(fd, "Descent"), -200);
  PDERelease(font);
  // Without an engine font there are no metrics to describe.
  PDESysFont none = nullptr;
  // A font without an engine font can be created and named. The missing engine font shows only
  // when something needs it: the descriptor raises, while the default encoding just answers -1.
  ASSERT_EQ(RaisedBy([&] { none = PDESysFontNew(nullptr, A("None"), 1, 0); }), 0u);
  EXPECT_EQ(RaisedBy([&] { PDESysFontNewDescriptorDict(none, CosOf(doc)); }), 0x40100007u);
  EXPECT_EQ(PDESysFontDefaultEncoding(none), static_cast<ASAtom>(-1));
  PDERelease(none);
}

TEST_F(FakeFontTest, JapaneseTrueTypeFontsAreCIDFonts) {
  Facts japanese;
  japanese.script = 1;
  japanese.propRoman = 1;
  japanese.pages = {932};
  KVObject engine = NewFake("Gothic", japanese);
  // Both fonts share one engine font and differ in the vertical flag alone, which is what turns
  // the default CMap from the H form into the V form.
  PDESysFont horizontal = Sys(engine, 1, 0);
  PDESysFont vertical = Sys(engine, 1, 1);
  ASAtom subtype, descendant, r, o;
  ASInt32 s;
  PDESysFontSubtypes(horizontal, &subtype, &descendant);
  EXPECT_EQ(T(subtype) + "/" + T(descendant), "Type0/CIDFontType2");
  EXPECT_EQ(T(PDESysFontDefaultEncoding(horizontal)), "90msp-RKSJ-H");
  EXPECT_EQ(T(PDESysFontDefaultEncoding(vertical)), "90msp-RKSJ-V");
  PDESysFontGetROS(horizontal, &r, &o, &s);
  EXPECT_EQ(T(r) + " " + T(o) + " " + std::to_string(s), "Adobe Japan1 2");
  EXPECT_TRUE(PDESysFontIsCJK(horizontal));
  ASInt16 widths[256];
  // Simple widths are indexed by a single-byte code, so a font that is written as Type0 raises
  // instead of filling the table.
  EXPECT_EQ(RaisedBy([&] { PDESysFontComputeWidths(horizontal, widths); }), 0x40100008u);
  // The fact is changed before a third font is made from the same engine font, so that this font
  // is the one to see it. Without proportional Roman letters the default is 90ms instead of 90msp.
  Of(engine).propRoman = 0;
  PDESysFont fixed = Sys(engine, 1, 0);
  EXPECT_EQ(T(PDESysFontDefaultEncoding(fixed)), "90ms-RKSJ-H");
  // A CJK TrueType font serves a CMap of its collection through a code page it lists.
  PDESysEncoding sjis = PDESysEncodingNewFromCMapName(A("90ms-RKSJ-H"));
  PDESysEncoding gbk = PDESysEncodingNewFromCMapName(A("GBK-EUC-H"));
  // Here 0 is a positive answer, since the font can serve the CMap with no flags set, and -1 is
  // the refusal. The font lists page 932 and no Chinese page, so the GBK CMap is refused. The
  // match function puts the same two cases as 1 and -1.
  EXPECT_EQ(PDESysFontEncodingFlags(horizontal, sjis, 0), 0);
  EXPECT_EQ(PDESysFontEncodingFlags(horizontal, gbk, 0), -1);
  EXPECT_EQ(PDESysFontMatchEncoding(horizontal, sjis), 1);
  EXPECT_EQ(PDESysFontMatchEncoding(horizontal, gbk), -1);
  for (PDESysFont f : {horizontal, vertical, fixed}) PDERelease(f);
  PDERelease(sjis);
  PDERelease(gbk);
}

TEST_F(FakeFontTest, EncodingMatchAndFitnessByKind) {
  PDESysEncoding sjis = PDESysEncodingNewFromCMapName(A("90ms-RKSJ-H"));
  PDESysEncoding identity = PDESysEncodingNewFromCMapName(A("Identity-H"));
  Facts type1;
  type1.technology = 0;
  PDESysFont t1 = Sys(NewFake("Serif", type1), 0);
  // The match has three grades: a Type 1 font cannot serve the Japanese CMap at all and gives -1,
  // while Identity-H gives the weaker 0.
  EXPECT_EQ(PDESysFontMatchEncoding(t1, sjis), -1);
  EXPECT_EQ(PDESysFontMatchEncoding(t1, identity), 0);
  Facts small;  // a TrueType font of 100 glyphs
  PDESysFont tt = Sys(NewFake("Small", small), 1);
  EXPECT_EQ(PDESysFontEncodingFlags(tt, identity, 0), 0x41);
  // A composite font whose component the catalogue does not list cannot serve.
  Facts part;
  Facts composite;
  composite.technology = 4;
  // This component is not put into any family, so the catalogue has no entry through which to
  // judge it; compare the composite font in the catalogue tests, whose listed component gives 1.
  composite.components = {NewFake("Part", part)};
  PDESysFont comp = Sys(NewFake("Composite", composite), 4);
  EXPECT_EQ(PDESysFontMatchEncoding(comp, identity), -1);
  // The two functions report this differently: the match says -1, but the flags come back as they
  // were passed in.
  EXPECT_EQ(PDESysFontEncodingFlags(comp, identity, 5), 5);
  for (PDESysFont f : {t1, tt, comp}) PDERelease(f);
  PDERelease(sjis);
  PDERelease(identity);
}

TEST_F(FakeFontTest, CompositeFontsKeepComponentsMatricesAndMappingData) {
  Facts composite;
  composite.technology = 4;
  composite.components = {NewFake("PartA", Facts{}), NewFake("PartB", Facts{})};
  // Four bytes the engine keeps, header 0x0102, two entries, only the first whole.
  composite.cfma = {9, 9, 9, 9, 0x01, 0x02, 0, 0, 0, 2, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5};
  KVObject engine = NewFake("Composite", composite);
  PDESysFont font = Sys(engine, 4);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(PDESysFontGetComponentCount(font), 2);
  EXPECT_EQ(KVFontRefArrayCount(PDESysFontGetComponents(font)), 2);
  // The second component is at index 2 of this array, while the matrix call below counts from 0
  // and has it at 1.
  EXPECT_EQ(PDESysFontGetComponents(font)[2], composite.components[1]);
  // One reference is the test's and one the font's; the font gives its own back when it is
  // released.
  EXPECT_EQ(kernova_double::Refs(composite.components[1]), 2);
  ASSERT_NE(PDESysFontGetComponentMatrix(font, 1), nullptr);
  EXPECT_EQ(PDESysFontGetComponentMatrix(font, 1)[4], 1.0);
  EXPECT_EQ(PDESysFontGetComponentMatrix(font, 2), nullptr);
  EXPECT_EQ(PDESysFontGetCFMAHeader(font), 0x0102);
  // The count is the one stored in the data, although the second entry is cut short. A caller can
  // therefore ask for an entry that is not there and gets four zeros, as it does for a negative
  // index.
  EXPECT_EQ(PDESysFontGetCFMACount(font), 2u);
  ASUns16 range[4];
  PDESysFontGetCFMARange(font, 0, range);
  EXPECT_EQ(std::vector<ASUns16>(range, range + 4), (std::vector<ASUns16>{1, 2, 3, 4}));
  PDESysFontGetCFMARange(font, 1, range);  // past the buffer
  EXPECT_EQ(std::vector<ASUns16>(range, range + 4), (std::vector<ASUns16>{0, 0, 0, 0}));
  PDESysFontGetCFMARange(font, -1, range);
  EXPECT_EQ(range[0], 0);
  PDERelease(font);
  EXPECT_EQ(kernova_double::Refs(composite.components[1]), 1) << "components released";
  EXPECT_EQ(kernova_double::Refs(engine), 1);
  // A composite font without components is refused and nothing is kept.
  Facts empty;
  empty.technology = 4;
  KVObject emptyEngine = NewFake("Empty", empty);
  // The refusal comes after an engine font has been passed in, so its count is checked to be still
  // 1: a failed creation must leave no reference behind.
  EXPECT_EQ(RaisedBy([&] { PDESysFontNew(emptyEngine, A("E"), 4, 0); }), kBadParm);
  EXPECT_EQ(kernova_double::Refs(emptyEngine), 1);
}

TEST_F(FakeFontTest, DesignVectorsOfMultipleMasters) {
  Facts mm;
  mm.technology = 0;
  mm.axes = 2;
  mm.defaultVector = {250, 600};
  KVObject engine = NewFake("BaseMM", mm);
  // Kind 55 is given to a Type 1 font with design axes; the fake Type 1 font without axes is used
  // as kind 0 above.
  EXPECT_EQ(PDESysFontKindOfEngineFont(CKVFontDict(engine, false)), 55);
  PDESysFont font = Sys(engine, 55);
  const float* vector = nullptr;
  ASInt32 length = 0;
  ASInt16 isDefault = 0;
  PDESysFontGetDesignVector(font, &vector, &length, &isDefault);
  ASSERT_EQ(length, 2);
  EXPECT_EQ(vector[1], 600.0f);
  EXPECT_EQ(isDefault, 1);
  // The first vector equals the font's default and the second differs in one axis, 300 against
  // 250, so only the first copy is marked as having the default vector.
  const float same[2] = {250, 600}, other[2] = {300, 600};
  PDESysFont copySame = PDESysFontCopyWithDesignVector(font, static_cast<ASAtom>(-1), same);
  PDESysFont copyOther = PDESysFontCopyWithDesignVector(font, A("BaseMM_300"), other);
  EXPECT_EQ(copySame->defaultVector, 1);
  EXPECT_EQ(copyOther->defaultVector, 0);
  EXPECT_EQ(copyOther->vector[0], 300.0f);
  EXPECT_EQ(T(PDESysFontGetName(copyOther)), "BaseMM_300");
  ASAtom subtype;
  PDESysFontSubtypes(copyOther, &subtype, nullptr);
  EXPECT_EQ(T(subtype), "MMType1");
  PDESysFont plain = Sys(NewFake("Plain", Facts{}), 1);
  // A font without design axes has no vector to replace, so copying it this way is a bad
  // parameter.
  EXPECT_EQ(RaisedBy([&] { PDESysFontCopyWithDesignVector(plain, static_cast<ASAtom>(-1), nullptr); }), kBadParm);
  for (PDESysFont f : {font, copySame, copyOther, plain}) PDERelease(f);
}

TEST_F(FakeFontTest, PlatformRecords) {
  Facts withLog;
  withLog.logFont = true;
  PDESysFont named = Sys(NewFake("Logged", withLog), 1);
  PDESysFont bare = Sys(NewFake("Bare", Facts{}), 1);
  PDESysFontPlatformRecord* record = PDESysFontNewPlatformRecord(named);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->size, sizeof(PDESysFontPlatformRecord));
  // The pointer leads into the same allocation, so one free releases everything, and a bytewise
  // copy of the record would still point at the old one.
  EXPECT_EQ(record->logFont, &record->logFontData);
  EXPECT_STREQ(record->logFont->faceName, "Fake Face");
  EXPECT_EQ(record->logFont->weight, 700);
  ASFreeIfNotNull(record);
  record = PDESysFontNewPlatformRecord(bare);
  ASSERT_NE(record, nullptr);
  const auto* bytes = reinterpret_cast<const ASUns8*>(record);
  // Without a LOGFONT the caller still gets a record to free, but it is zero throughout: its size
  // is 0 and its logFont pointer is null, so the pointer must be checked before use.
  for (size_t i = 0; i < sizeof *record; ++i) EXPECT_EQ(bytes[i], 0) << i;
  ASFreeIfNotNull(record);
  // Takes and releases any error left pending by the calls above, so that it does not carry over
  // into later code.
  TesselErrorRelease(TesselTakePendingError());
  PDERelease(named);
  PDERelease(bare);
  // CID widths come with editable fonts.
  EXPECT_NE(RaisedBy([] {
              PDESysFontGetCIDWidths(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr);
            }),
            0u);
}

}  // namespace
}  // namespace sysfont_test
