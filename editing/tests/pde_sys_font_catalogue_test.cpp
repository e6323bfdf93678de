// The catalogue of installed fonts over host faces and fake engine fonts, and system fonts made
// from font programs under unique names.
#include <fstream>
#include <list>
#include <iterator>

#include "cos/cos_streams.h"
#include "editing/fonts/pde_sys_font_catalogue.h"
#include "editing/fonts/pde_sys_font_list.h"
#include "fonts/model/pd_font_engine.h"
#include "frame/binder/tessel_error.h"
#include "frame/binder/tessel_holders.h"
#include "frame/binder/tessel_terminate.h"
#include "support/core/as_thread.h"
#include "support/streams/as_stm_adaptor.h"
#include "editing/tests/sys_font_env.h"

namespace sysfont_test {
namespace {

// Looks up installed fonts by name, style, subset tag, alias, vertical prefix and multiple-master
// instance name, and makes fonts from font programs. A test first sets up its faces, as files or
// as fake engine fonts, because the catalogue is built once for a font set and later changes to
// the faces are not seen. Lookups go through a zeroed attribute record and return the listed font
// itself, so tests compare pointers to tell whether two names lead to one font. Listed fonts stay
// alive in the catalogue at a reference count of zero, while fonts made from programs belong to
// the test.
PDEFontAttrsRec Record(const char* name, const char* subtype = nullptr, ASInt16 wMode = 0) {
  PDEFontAttrsRec record;
  // Zeroing the whole record gives the fields that are not set below a known value, because the
  // lookup receives the record with its full size.
  std::memset(&record, 0, sizeof record);
  record.name = A(name);
  // An atom of -1 stands for "no subtype given"; zero would not say that.
  record.type = subtype ? A(subtype) : static_cast<ASAtom>(-1);
  record.wMode = wMode;
  return record;
}

PDESysFont FindNamed(const char* name, ASUns32 flags = 0, const char* subtype = nullptr,
                     ASInt16 wMode = 0) {
  // In the calls below, flag 2 accompanies a subtype and flag 4 a writing mode, which then decide
  // the match. Without flags those two fields do not steer the lookup.
  const PDEFontAttrsRec record = Record(name, subtype, wMode);
  PDESysFont found = nullptr;
  // A font that is not found is an ordinary null result, so an error raised here is a failure even
  // in the tests that look for null.
  EXPECT_EQ(RaisedBy([&] { found = PDESysFontFind(&record, sizeof record, flags); }), 0u) << name;
  return found;
}

std::string EngineName(PDESysFont font) {
  char name[256] = "";
  // A null font and a font without an engine font both give an empty name. The engine font is only
  // borrowed, hence the false passed to the wrapper.
  KVObject engine = font ? PDESysFontGetEngineFont(font) : nullptr;
  if (engine) KVFontDictCopyFontName(CKVFontDict(engine, false), name, sizeof name);
  return name;
}

std::vector<PDESysFont> ListedFonts() {
  std::vector<PDESysFont> fonts;
  PDESysFontEnumerate(
      [](PDESysFont font, void* data) -> ASBool {
        static_cast<std::vector<PDESysFont>*>(data)->push_back(font);
        // True asks for the next font; the callback in ListedFontsOutliveTheirReferences returns
        // false to stop after the first.
        return true;
      },
      &fonts);
  return fonts;
}

class CatalogueTest : public EngineSysFontTest {
 protected:
  void InstallCatalogueFaces() {
    // Each face serves one rule. Quillmono, made from a monospaced source, stands in for Courier;
    // TestBold and SemiFace have styles that the comma form must not find; RegFace can be found
    // without its Regular ending.
    Face quill("Quillmono", "Quillmono", "Book");
    quill.source = font_faces::kDejaVuMono;
    Face testBold("TestBold-Bold", "TestBold", "Bold");
    Face semi("SemiFace-Semibold", "SemiFace", "Semibold");
    Face regular("RegFace-Regular", "RegFace", "Regular");
    Install({quill, testBold, semi, regular});
    // A second file of the same font gives the catalogue a duplicate, which the listing check in
    // the first test counts.
    Link(font_faces::kDejaVu, "DejaVuSansCopy.ttf");
    StartFontSet();
  }
  // An indirect stream of the file's bytes in a new document.
  CosObj FontFileStream(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    // The bytes are kept in a list because a list does not move its strings when it grows, so
    // pointers into earlier font files stay valid for the life of the fixture.
    const std::string& bytes = kept_.emplace_back((std::istreambuf_iterator<char>(in)),
                                                  std::istreambuf_iterator<char>());
    PDDoc doc = NewDoc();
    CosDoc cos = CosOf(doc);
    ASStm source = ASMemStmOpenRead(bytes.data(), static_cast<int32_t>(bytes.size()));
    CosObj stream = CosNewStream(cos, 1, source, 0, 0, CosNewDict(cos, 0), CosNewNull(),
                                 static_cast<ASInt32>(bytes.size()));
    ASStmClose(source);
    // The length is checked after the source is closed, so the stream must not depend on the
    // source still being open.
    EXPECT_EQ(CosStreamLength(stream), static_cast<ASInt32>(bytes.size()));
    return stream;
  }
  std::list<std::string> kept_;
};

TEST_F(CatalogueTest, FindingByNameStyleTagAndAlias) {
  InstallCatalogueFaces();
  PDESysFont bold = FindNamed("DejaVuSans-Bold");
  ASSERT_NE(bold, nullptr);
  EXPECT_EQ(T(PDESysFontGetName(bold)), "DejaVuSans,Bold") << "TrueType fonts are written so";
  // A comma before the style, a six-letter tag with a plus sign, and the family name with its
  // space all lead to the same object, not to equal copies.
  for (const char* name : {"DejaVuSans,Bold", "ABCDEF+DejaVuSans-Bold", "DejaVu Sans-Bold"})
    EXPECT_EQ(FindNamed(name), bold) << name;
  PDESysFont book = FindNamed("DejaVuSans");
  ASSERT_NE(book, nullptr);
  EXPECT_EQ(EngineName(book), "DejaVuSans");
  EXPECT_EQ(FindNamed("DejaVuSans-90ms-RKSJ-H"), book) << "after the CMap stem is cut";
  PDESysFont quill = FindNamed("Quillmono");
  ASSERT_NE(quill, nullptr);
  EXPECT_EQ(FindNamed("Courier"), quill) << "an alias of a TrueType font";
  PDESysFont nimbus = FindNamed("NimbusSans-Regular", 2, "Type1");
  ASSERT_NE(nimbus, nullptr);
  EXPECT_EQ(PDESysFontGetKind(nimbus), 0);
  // Near misses show how strict the rules are. A tag needs its plus sign and a style needs its
  // separator; an alias takes no style and does not serve once a subtype is demanded; cutting a
  // CMap stem helps only if the remaining name is a font. TestBold,Bold fails although
  // TestBold-Bold is found.
  const struct {
    const char* name;
    ASUns32 flags;
    const char* subtype;
  } none[] = {{"DejaVuSans,Book", 0, nullptr},      {"XDejaVuSans", 0, nullptr},
              {"ABCDEFXDejaVuSans", 0, nullptr},    {"DejaVuSans-Bold", 2, "Type1"},
              {"Courier,Bold", 0, nullptr},         {"Courier", 2, "TrueType"},
              {"DejaVu Sans Bold", 0, nullptr},     {"TestBold,Bold", 0, nullptr},
              {"SemiFace,Semibold", 0, nullptr},    {"NoSuchFont-90ms-RKSJ-H", 0, nullptr}};
  for (const auto& c : none) EXPECT_EQ(FindNamed(c.name, c.flags, c.subtype), nullptr) << c.name;
  EXPECT_NE(FindNamed("TestBold-Bold"), nullptr);
  EXPECT_EQ(FindNamed("RegFace"), FindNamed("RegFace-Regular"));
  // Without this check the comparison above would also pass if both lookups gave null.
  EXPECT_NE(FindNamed("RegFace"), nullptr);
  EXPECT_EQ(PDESysFontGetWritingScript(book), 0);

  // Of the two copies of DejaVuSans only the first enumerated is listed.
  int dejavus = 0;
  for (PDESysFont f : ListedFonts()) dejavus += T(f->name) == "DejaVuSans";
  EXPECT_EQ(dejavus, 1);
  // The atom -1 places no condition on the name, so the engine font alone decides; any other atom
  // must match too, and "Other" does not.
  EXPECT_EQ(PDESysFontFindListed(PDESysFontGetEngineFont(book), static_cast<ASAtom>(-1)), book);
  EXPECT_EQ(PDESysFontFindListed(PDESysFontGetEngineFont(book), A("Other")), nullptr);
}

TEST_F(CatalogueTest, ListedFontsOutliveTheirReferences) {
  InstallCatalogueFaces();
  PDESysFont book = FindNamed("DejaVuSans");
  ASSERT_NE(book, nullptr);
  // For an engine font that the catalogue lists, this returns the listed object with a reference
  // for the caller, which is why it is released once for itself and once more below.
  PDESysFont owned = PDESysFontFromEngineFont(PDESysFontGetEngineFont(book), -1);
  EXPECT_EQ(owned, book);
  PDERelease(owned);
  PDERelease(book);  // to zero: kept by the catalogue
  EXPECT_TRUE(PDEObjectIsValid(book));
  EXPECT_EQ(FindNamed("DejaVuSans"), book);
  // A font set given while the catalogue enumerates changes nothing.
  ASInt16 answer = -1;
  PDESysFontEnumerate(
      [](PDESysFont, void* data) -> ASBool {
        *static_cast<ASInt16*>(data) = PDESysFontSetFontSet(nullptr);
        return false;
      },
      &answer);
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(FindNamed("DejaVuSans"), book);
}

TEST_F(CatalogueTest, ProgramsGetUniqueNames) {
  Face tagged("ABCDEF+DejaVuSans", "DejaVu Sans", "Book");
  // AAAAAA is the tag of number 0, so installing a font under it forces a collision once the
  // serial counter is reset to 0.
  Face taken("AAAAAA+DejaVuSans", "DejaVu Sans", "Book");
  taken.file = "taken.ttf";
  Install({tagged});
  const std::string takenFile = font_faces::MakeFace(taken);
  ASSERT_FALSE(takenFile.empty());
  Link(takenFile);
  StartFontSet();
  const CosObj program = FontFileStream(font_faces::kDejaVu);
  PDESysFont first = nullptr, second = nullptr;
  ASSERT_EQ(RaisedBy([&] { first = PDESysFontNewFromStream(program); }), 0u);
  ASSERT_EQ(RaisedBy([&] { second = PDESysFontNewFromStream(program); }), 0u);
  const std::string a = EngineName(first), b = EngineName(second);
  for (const std::string& name : {a, b}) {
    // Six capitals, a plus sign and the ten letters of DejaVuSans make 17 characters.
    ASSERT_EQ(name.size(), 17u) << name;
    // The cast matters because isupper is undefined for negative values, which a plain char may
    // hold.
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(std::isupper(static_cast<unsigned char>(name[i])));
    EXPECT_EQ(name.substr(6), "+DejaVuSans");
    EXPECT_FALSE(Find(name.c_str()).IsSet()) << name << " is installed";
  }
  // The same program loaded twice must give two names, so the tag cannot be derived from the
  // font's content alone.
  EXPECT_NE(a, b);
  EXPECT_EQ(T(first->name), "(none)");
  EXPECT_EQ(PDESysFontGetKind(first), 1);

  // A tagged program keeps one new tag; a tag taken by an installed font moves on by 6,221.
  ASThreadSetSerialCounter(0);
  // The program's own tag ABCDEF is replaced, not prefixed. Number 0 gives the taken AAAAAA, so
  // 6221 is tried next: 6221 = 7 + 5 * 26 + 9 * 676, which is H, F, J and then three As.
  PDESysFont retagged = PDESysFontNewFromStream(FontFileStream(font_faces::MakeFace(tagged)));
  EXPECT_EQ(EngineName(retagged), "HFJAAA+DejaVuSans");
  // Serials from 0x8000 on are negative as 16-bit values; the tag still has six capitals.
  ASThreadSetSerialCounter(0x8000);
  // 0x8000 read as a signed 16-bit value is -32768. Adding 26 to the sixth power, 308915776, gives
  // 308883008, whose base-26 digits from the lowest are 18, 13, 3, 24, 25, 25: SNDYZZ.
  PDESysFont wrapped = PDESysFontNewFromStream(program);
  EXPECT_EQ(EngineName(wrapped), "SNDYZZ+DejaVuSans");

  // A program the engine cannot read gives a font without an engine font and a pending error.
  TesselErrorRelease(TesselTakePendingError());
  PDDoc doc = NewDoc();
  ASStm junk = ASMemStmOpenRead("not a font", 10);
  const CosObj bad = CosNewStream(CosOf(doc), 1, junk, 0, 0, CosNewDict(CosOf(doc), 0),
                                  CosNewNull(), 10);
  ASStmClose(junk);
  PDESysFont unreadable = nullptr;
  // The failure is not raised: the caller still gets a font object to release and has to look at
  // the pending error to learn what went wrong.
  ASSERT_EQ(RaisedBy([&] { unreadable = PDESysFontNewFromStream(bad); }), 0u);
  EXPECT_EQ(PDESysFontGetEngineFont(unreadable), nullptr);
  EXPECT_EQ(PDESysFontDefaultEncoding(unreadable), static_cast<ASAtom>(-1));
  TesselErr pending = TesselTakePendingError();
  EXPECT_NE(pending, nullptr);
  TesselErrorRelease(pending);
  for (PDESysFont f : {first, second, retagged, wrapped, unreadable}) PDERelease(f);
}

TEST(UniqueTagTest, BaseTwentySixLeastSignificantFirst) {
  // The first letter is the lowest digit, so 25 is ZAAAAA and 26 carries into ABAAAA. Six letters
  // hold 308915776 values; that number wraps to AAAAAA, and -1 wraps to the last tag, ZZZZZZ.
  const struct {
    ASInt64 number;
    const char* tag;
  } cases[] = {{0, "AAAAAA"}, {6221, "HFJAAA"}, {25, "ZAAAAA"}, {26, "ABAAAA"},
               {-32768, "SNDYZZ"}, {308915776, "AAAAAA"}, {-1, "ZZZZZZ"}};
  for (const auto& c : cases) {
    // Six letters and the terminating zero.
    char tag[7];
    PDESysFontUniqueTag(c.number, tag);
    EXPECT_STREQ(tag, c.tag) << c.number;
  }
}

class FakeCatalogueTest : public FakeSysFontTest {};

TEST_F(FakeCatalogueTest, VerticalVariantsInstancesAndScripts) {
  Facts japanese;
  japanese.script = 1;
  japanese.pages = {932};
  Facts mm;
  mm.technology = 0;
  mm.axes = 2;
  mm.defaultVector = {250, 600};
  Facts odd;
  odd.script = 40;
  KVObject gothic = NewFake("Gothic", japanese);
  KVObject baseMM = NewFake("BaseMM", mm);
  KVObject oddFont = NewFake("Odd", odd);
  // The families must be set before the first lookup, which builds the catalogue from them.
  Families() = {{gothic, baseMM}, {oddFont}};

  PDESysFont horizontal = FindNamed("Gothic");
  ASSERT_NE(horizontal, nullptr);
  EXPECT_EQ(horizontal->vertical, 0);
  // The Japanese face yields two listed fonts from one engine font, a horizontal one and a
  // vertical one reached by an @ before the name. A subset tag goes in front of the @.
  PDESysFont vertical = FindNamed("@Gothic");
  ASSERT_NE(vertical, nullptr);
  EXPECT_EQ(vertical->vertical, 1);
  EXPECT_EQ(FindNamed("ABCDEF+@Gothic"), vertical);
  // With flag 4 the record's writing mode overrides the prefix in both directions: the plain name
  // finds the vertical font, and the @ name with mode 0 finds the horizontal one.
  EXPECT_EQ(FindNamed("Gothic", 4, nullptr, 1), vertical) << "the record's vertical";
  EXPECT_EQ(FindNamed("@Gothic", 4, nullptr, 0), horizontal);
  EXPECT_EQ(PDESysFontGetWritingScript(horizontal), 1);
  // A script number of 40 is reported as -1 instead of being passed through.
  EXPECT_EQ(PDESysFontGetWritingScript(FindNamed("Odd")), -1);

  // A multiple-master instance name finds its base font; the vector needs a buffer.
  EXPECT_EQ(FindNamed("BaseMM_250_LT_600_CN"), nullptr) << "no buffer";
  const PDEFontAttrsRec record = Record("BaseMM_250_LT_600_CN");
  ASFixed vector[4] = {};
  ASInt32 count = -1;
  // The font set gives the catalogue font's own engine font for the instance.
  static KVObject sOwn = nullptr;
  sOwn = baseMM;
  kernova_double::Answer("KVFontSetInterface/FindFontSimple",
                         +[](KVObject, const char*, int32_t, KVObject* font,
                             TesselAtom* matched) -> TesselErr {
                           // The reference is added for the caller, who will release the font it
                           // is given; without it the fake's count would end up too low.
                           kernova_double::Find(sOwn)->refs++;
                           *font = sOwn;
                           *matched = TesselStringAtomNew("BaseMM");
                           return nullptr;
                         });
  PDESysFont instance = nullptr;
  ASSERT_EQ(RaisedBy([&] {
              instance = PDESysFontFindWithDesignVector(&record, sizeof record, 0, vector, &count);
            }),
            0u);
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(PDESysFontGetKind(instance), 55);
  ASSERT_EQ(count, 2);
  // The vector is in 16.16 fixed point, so 250 becomes 250 * 65536 = 16384000. The letters between
  // the numbers in the instance name are skipped and do not add to the count of 2.
  EXPECT_EQ(vector[0], 250 << 16);
  EXPECT_EQ(vector[1], 600 << 16);
  EXPECT_EQ(FindNamed("BaseMM_0_600"), nullptr) << "a zero first number is no instance";

  // Components are matched through their listed fonts.
  Facts composite;
  composite.technology = 4;
  composite.components = {gothic};
  PDESysFont comp = Sys(NewFake("Comp", composite), 4);
  PDESysEncoding sjis = PDESysEncodingNewFromCMapName(A("90ms-RKSJ-H"));
  // The component is Gothic, which the catalogue lists and which covers page 932, so the composite
  // font can serve the Shift-JIS CMap.
  EXPECT_EQ(PDESysFontMatchEncoding(comp, sjis), 1);
  PDERelease(sjis);
  PDERelease(comp);
}

TEST_F(FakeCatalogueTest, ANewFontSetRebuildsTheCatalogue) {
  KVObject first = NewFake("FirstFace", Facts{});
  Families() = {{first}};
  ASSERT_NE(FindNamed("FirstFace"), nullptr);
  KVObject second = NewFake("SecondFace", Facts{});
  // Changing the families has no effect by itself: FirstFace is still found until a different font
  // set is given.
  Families() = {{second}};
  EXPECT_NE(FindNamed("FirstFace"), nullptr) << "built once per font set";
  KVObject set = kernova_double::New(kernova_double::Kind::FontSet, "another");
  EXPECT_EQ(PDESysFontSetFontSet(set), 0);
  // Drops the test's own reference once the set has been handed over.
  CKVObjectRef(set, true).Reset();
  EXPECT_EQ(FindNamed("FirstFace"), nullptr);
  EXPECT_NE(FindNamed("SecondFace"), nullptr);
  // An engine font the catalogue does not list gives an owned font named by its PostScript name.
  KVObject loose = NewFake("LooseFace", Facts{});
  EXPECT_EQ(PDESysFontFindListed(loose, static_cast<ASAtom>(-1)), nullptr);
  // The caller holds the sole reference to this font, unlike one from the catalogue, so releasing
  // it destroys the font and brings the engine font's count back to the test's own 1.
  PDESysFont owned = PDESysFontFromEngineFont(loose, static_cast<ASAtom>(-1));
  ASSERT_NE(owned, nullptr);
  EXPECT_EQ(T(PDESysFontGetName(owned)), "LooseFace");
  EXPECT_EQ(PDEObjectGetRefCount(&owned->header), 1);
  PDERelease(owned);
  EXPECT_EQ(kernova_double::Refs(loose), 1);
}

}  // namespace
}  // namespace sysfont_test
