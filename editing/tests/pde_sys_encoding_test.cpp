// System encodings: named CMaps against poppler-data's files, CMap streams, code pages, base
// encodings with differences and their Cos form, engine encodings for host fonts.
#include "cos/tests/cos_open_env.h"
#include "editing/tests/sys_font_env.h"
#include "fonts/model/pd_font_engine.h"

namespace sysfont_test {
namespace {

// Checks system encodings by building them from CMap names, CMap streams, code pages and Cos
// values, then reading back their properties and Cos form. The fixture writes a small PDF in
// memory, fetches its test values by object number and flattens the resulting Cos form to a
// string, so one comparison covers a whole dictionary. Each test starts the font set before it
// makes an encoding, and any extra face is installed before that. An encoding is released by the
// test that made it, and engine encodings made from it are counted in its useCount until they are
// handed back.
class SysEncodingTest : public EngineSysFontTest {
 protected:
  // A document whose objects 10, 11, ... are the bodies ("stream:<dict>|<data>": a stream).
  PDDoc Doc(const std::vector<std::string>& bodies) {
    // Objects 1 to 3 make the smallest one-page document. The test bodies start at 10, so the body
    // at index 2 is object 12, and the tests rely on that sum when they call Obj.
    PdfWriter w;
    w.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    w.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    w.Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    for (size_t i = 0; i < bodies.size(); ++i) {
      const int number = 10 + static_cast<int>(i);
      if (bodies[i].rfind("stream:", 0) == 0) {
        // The dictionary ends at the first bar, so it cannot contain one itself, while the data
        // may. For "stream:/Type /Font|..." the bar is at 18, and 18 - 7 gives the 11 characters
        // of "/Type /Font". A stream body must have a bar.
        const size_t bar = bodies[i].find('|');
        w.Stream(number, bodies[i].substr(7, bar - 7), bodies[i].substr(bar + 1));
      } else {
        w.Object(number, bodies[i]);
      }
    }
    w.Finish();
    // The counter gives each document of a test its own file name: enc1.pdf, enc2.pdf and so on.
    // The test framework builds a new fixture for each test, so the count starts again at zero.
    return OpenBytes("enc" + std::to_string(++docs_) + ".pdf", w.text);
  }
  static CosObj Obj(PDDoc doc, int number) {
    return CosDocGetObjByID(PDDocGetCosDoc(doc), static_cast<ASUns32>(number));
  }
  // The glyph names of a Cos encoding value.
  static std::vector<std::string> Names(CosObj value) {
    // Stays empty when the conversion raises or gives no encoding, so callers assert a size of 256
    // before they index the result.
    std::vector<std::string> names;
    PDESysEncoding e = nullptr;
    EXPECT_EQ(RaisedBy([&] { e = PDESysEncodingFromCosEncoding(value); }), 0u);
    if (!e) return names;
    const char* const* resolved = PDESysEncodingGetGlyphNames(e);
    // The names are copied into strings here because the encoding that supplied the table is
    // released on the next line.
    for (int i = 0; i < 256; ++i) names.emplace_back(resolved[i]);
    PDERelease(e);
    return names;
  }
  // The Cos form written as PDF-like text.
  static std::string Form(PDESysEncoding e, CosDoc doc) {
    // Starting from Cos null means a raised error still leaves a value that Text can print: the
    // expectation fails and the caller sees "null".
    CosObj form = CosNewNull();
    EXPECT_EQ(RaisedBy([&] { form = PDESysEncodingGetCosObj(e, doc); }), 0u);
    return Text(form);
  }
  static std::string Text(CosObj o) {
    switch (CosObjGetType(o)) {
      case CosNull:
        return "null";
      case CosInteger:
        return std::to_string(CosIntegerValue(o));
      case CosName:
        return "/" + T(CosNameValue(o));
      case CosArray: {
        std::string s = "[";
        // Elements are written by recursion with one space between them, so an array of 32, /space
        // and /exclam becomes "[32 /space /exclam]".
        for (ASInt32 i = 0; i < CosArrayLength(o); ++i)
          s += (i ? " " : "") + Text(CosArrayGet(o, i));
        return s + "]";
      }
      case CosDict: {
        std::string s = "<<";
        // The keys are asked for in a fixed order, so the text does not depend on how the
        // dictionary stores them. A key outside these three is not shown, and an absent one is
        // skipped because its value reads as Cos null.
        for (const char* key : {"Type", "BaseEncoding", "Differences"})
          if (CosObjGetType(CosDictGet(o, A(key))) != CosNull)
            s += " /" + std::string(key) + " " + Text(CosDictGet(o, A(key)));
        return s + " >>";
      }
      default:
        return "?";
    }
  }
  int docs_ = 0;
};

TEST_F(SysEncodingTest, NamedCMapsTakeTheirCollectionAndWritingMode) {
  StartFontSet();
  // The bare name V must come out vertical, so looking for a "-V" ending would not be enough to
  // tell the writing mode. The supplement also differs between CMaps of one ordering: 4, 1 and 2
  // for the three Japan1 rows.
  const struct {
    const char* name;
    ASInt16 wMode;
    const char* ordering;
    ASInt32 supplement;
    ASInt16 unicode;
    ASBool identity;
  } cases[] = {{"UniJIS-UCS2-HW-V", 1, "Japan1", 4, 1, false},
               {"V", 1, "Japan1", 1, 0, false},
               {"Identity-H", 0, "Identity", 0, 0, true},
               {"90ms-RKSJ-H", 0, "Japan1", 2, 0, false}};
  for (const auto& c : cases) {
    PDESysEncoding e = nullptr;
    ASSERT_EQ(RaisedBy([&] { e = PDESysEncodingNewFromCMapName(A(c.name)); }), 0u) << c.name;
    ASAtom r, o;
    ASInt32 s;
    PDESysEncodingGetROS(e, &r, &o, &s);
    EXPECT_EQ(PDESysEncodingGetWMode(e), c.wMode) << c.name;
    EXPECT_EQ(T(r), "Adobe") << c.name;
    EXPECT_EQ(T(o), c.ordering) << c.name;
    EXPECT_EQ(s, c.supplement) << c.name;
    EXPECT_EQ(PDESysEncodingIsUnicodeCMap(e), c.unicode) << c.name;
    EXPECT_EQ(PDESysEncodingIsIdentity(e), c.identity) << c.name;
    EXPECT_EQ(PDESysEncodingGetCIDFlag(e), 1) << c.name;
    EXPECT_NE(PDESysEncodingGetCMap(e), nullptr) << c.name;
    // A named CMap is written as its own name, which needs no new Cos object, so a null document
    // will do.
    EXPECT_EQ(Form(e, nullptr), std::string("/") + c.name);
    PDERelease(e);
  }
  // The two failures are kept apart: a well-formed name with no CMap behind it reports a missing
  // CMap, while the null atom is a bad parameter.
  EXPECT_EQ(RaisedBy([] { PDESysEncodingNewFromCMapName(A("NoSuch-CMap-H")); }), kCMapMissing);
  EXPECT_EQ(RaisedBy([] { PDESysEncodingNewFromCMapName(static_cast<ASAtom>(-1)); }), kBadParm);
  EXPECT_EQ(RaisedBy([] { PDESysEncodingGetROS(nullptr, nullptr, nullptr, nullptr); }), kBadParm);
}

TEST_F(SysEncodingTest, CMapStreamsNeedTypeCMapAndReadTheirCollection) {
  StartFontSet();
  // The program text names itself but states no character collection, so the Japan1 supplement 3
  // read below can come only from the stream dictionary.
  const std::string cmap =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
      "/CMapName /Test-V def /CMapType 1 def\n"
      "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
      "1 begincidrange <0020> <007E> 1 endcidrange\n"
      "endcmap CMapName currentdict /CMap defineresource pop end end";
  // Object 10 wraps its CIDSystemInfo in an array with a stray 5 after the dictionary, so the
  // reader has to take the collection from the array's first element. Object 11 carries the same
  // program under the wrong Type, and object 12 has the right Type but is no stream.
  PDDoc doc = Doc({"stream:/Type /CMap /CMapName /Test-V /WMode 1 /CIDSystemInfo "
                   "[<< /Registry (Adobe) /Ordering (Japan1) /Supplement 3 >> 5]|" + cmap,
                   "stream:/Type /Font|" + cmap, "<< /Type /CMap >>"});
  ASSERT_NE(doc, nullptr);
  PDESysEncoding e = nullptr;
  ASSERT_EQ(RaisedBy([&] { e = PDESysEncodingNewFromCMapStream(Obj(doc, 10)); }), 0u);
  ASAtom r, o;
  ASInt32 s;
  PDESysEncodingGetROS(e, &r, &o, &s);
  EXPECT_EQ(T(r) + " " + T(o) + " " + std::to_string(s), "Adobe Japan1 3");
  EXPECT_EQ(PDESysEncodingGetWMode(e), 1);
  // An encoding from a stream differs from a named one in two ways: its CID flag is 0 instead of
  // 1, and its Cos form is null instead of a name.
  EXPECT_EQ(PDESysEncodingGetCIDFlag(e), 0);
  EXPECT_EQ(Form(e, nullptr), "null");
  ASAtom name;
  PDESysEncodingGetBase(e, &name, nullptr);
  EXPECT_EQ(T(name), "Test-V");
  PDERelease(e);
  EXPECT_EQ(RaisedBy([&] { PDESysEncodingNewFromCMapStream(Obj(doc, 11)); }), kCMapMissing);
  EXPECT_NE(RaisedBy([&] { PDESysEncodingNewFromCMapStream(Obj(doc, 12)); }), 0u);
  // Cos null is not an error here: the call returns a null encoding without raising, which is why
  // it stands outside RaisedBy.
  EXPECT_EQ(PDESysEncodingNewFromCMapStream(CosNewNull()), nullptr);
}

TEST_F(SysEncodingTest, CodePages) {
  StartFontSet();
  PDDoc doc = NewDoc();
  // The rows cover the different outcomes. 932 has a collection; 1250 has none but still counts as
  // CID; 1252 is simple and has a predefined name; -10000 needs a dictionary, because the Mac base
  // has currency at 219 where the page has Euro; 99999 is accepted but has no Cos form. A page
  // without a collection reports supplement -1.
  const struct {
    ASInt32 page;
    const char* ordering;
    ASInt32 supplement;
    ASInt16 cid;
    const char* form;
  } cases[] = {{932, "Japan1", 2, 1, "/Identity-H"},
               {1250, "(none)", -1, 1, "/Identity-H"},
               {1252, "(none)", -1, 0, "/WinAnsiEncoding"},
               {-10000, "(none)", -1, 0,
                "<< /Type /Encoding /BaseEncoding /MacRomanEncoding /Differences [219 /Euro] >>"},
               {99999, "(none)", -1, 0, "null"}};
  for (const auto& c : cases) {
    PDESysEncoding e = nullptr;
    // Writing mode 1 is passed for each page and must be reported back unchanged, yet the CID
    // pages are still written as Identity-H.
    ASSERT_EQ(RaisedBy([&] { e = PDESysEncodingNewFromCodePage(c.page, 1); }), 0u) << c.page;
    ASAtom r, o;
    ASInt32 s;
    PDESysEncodingGetROS(e, &r, &o, &s);
    EXPECT_EQ(T(o), c.ordering) << c.page;
    EXPECT_EQ(s, c.supplement) << c.page;
    EXPECT_EQ(PDESysEncodingGetCIDFlag(e), c.cid) << c.page;
    EXPECT_EQ(PDESysEncodingGetWMode(e), 1) << c.page;
    EXPECT_EQ(Form(e, CosOf(doc)), c.form) << c.page;
    if (c.page == -10000) {
      // The glyph names are read from the encoding held in the simple member, not from the code
      // page encoding itself. Code 219 comes from the difference and 65 from the base beneath it.
      // The table is used before the release below.
      const char* const* names = PDESysEncodingGetGlyphNames(e->simple);
      EXPECT_STREQ(names[219], "Euro");
      EXPECT_STREQ(names[65], "A");
    }
    PDERelease(e);
  }
  // Being negative is not what makes a page bad, since -10000 is accepted above: 0 and -1 are
  // refused as values of their own.
  for (ASInt32 bad : {0, -1})
    EXPECT_EQ(RaisedBy([&] { PDESysEncodingNewFromCodePage(bad, 0); }), kBadParm) << bad;
}

TEST_F(SysEncodingTest, BaseEncodingsAndDifferences) {
  StartFontSet();
  // The bodies become objects 10 to 17 in this order, so inserting one in the middle shifts the
  // numbers used in the rest of the test.
  PDDoc doc = Doc({"/WinAnsiEncoding", "/MacRomanEncoding",
                   "<< /Type /Encoding /Differences [32 /space /exclam 65 /A] >>",
                   "<< /Differences [10 20 /a] >>", "<< /BaseEncoding 5 >>", "(text)",
                   "<< /BaseEncoding /WinAnsiEncoding /Differences [40 /b -5 /a] >>",
                   "<< /Differences [/first 255 /last /past] >>"});
  ASSERT_NE(doc, nullptr);
  const std::vector<std::string> win = Names(Obj(doc, 10));
  ASSERT_EQ(win.size(), 256u);
  // These codes have no character of their own in WinAnsiEncoding and are filled with bullet,
  // while 160 and 173 repeat space and hyphen. The Mac table below leaves its gaps as .notdef
  // instead.
  for (int code : {127, 129, 141, 143, 144, 157}) EXPECT_EQ(win[code], "bullet") << code;
  EXPECT_EQ(win[160], "space");
  EXPECT_EQ(win[173], "hyphen");
  EXPECT_EQ(win[65], "A");
  const std::vector<std::string> mac = Names(Obj(doc, 11));
  ASSERT_EQ(mac.size(), 256u);
  EXPECT_EQ(mac[219], "currency");
  EXPECT_EQ(mac[202], ".notdef");
  EXPECT_EQ(mac[240], ".notdef");

  PDESysEncoding e = nullptr;
  ASSERT_EQ(RaisedBy([&] { e = PDESysEncodingFromCosEncoding(Obj(doc, 12)); }), 0u);
  EXPECT_EQ(e->kind, kPDESysEncodingNames);
  const char* const* names = PDESysEncodingGetGlyphNames(e);
  // A number in Differences sets the code and each name after it moves on by one: 32 gives space,
  // exclam follows at 33, and 65 starts a new run with A.
  EXPECT_STREQ(names[32], "space");
  EXPECT_STREQ(names[33], "exclam");
  EXPECT_STREQ(names[65], "A");
  EXPECT_STREQ(names[66], "B");  // StandardEncoding beneath
  // The implied standard base is not written out, so the dictionary comes back as it was read.
  EXPECT_EQ(Form(e, CosOf(doc)), "<< /Type /Encoding /Differences [32 /space /exclam 65 /A] >>");
  PDERelease(e);

  // In [10 20 /a] a number follows a number where a name is due. Reading ends there, so /a is not
  // stored at 20, and the encoding still writes a dictionary with an empty Differences array
  // rather than null.
  ASSERT_EQ(RaisedBy([&] { e = PDESysEncodingFromCosEncoding(Obj(doc, 13)); }), 0u);
  EXPECT_EQ(Form(e, CosOf(doc)), "<< /Type /Encoding /Differences [] >>")
      << "reading stops after 10";
  PDERelease(e);
  // Unlike the CMap stream call, this one gives a real encoding for Cos null. It has to be
  // released, and it is written as null again.
  ASSERT_EQ(RaisedBy([&] { e = PDESysEncodingFromCosEncoding(CosNewNull()); }), 0u);
  EXPECT_EQ(Form(e, CosOf(doc)), "null");
  PDERelease(e);
  EXPECT_EQ(RaisedBy([&] { PDESysEncodingFromCosEncoding(Obj(doc, 14)); }), kBadParm);
  EXPECT_EQ(RaisedBy([&] { PDESysEncodingFromCosEncoding(Obj(doc, 15)); }), kBadParm);
  // A negative code ends the reading as a code above 255 does: nothing lands before the table.
  ASSERT_EQ(RaisedBy([&] { e = PDESysEncodingFromCosEncoding(Obj(doc, 16)); }), 0u);
  // The entry before the bad code is kept: /b stays at 40, and /a after -5 is dropped.
  EXPECT_EQ(Form(e, CosOf(doc)),
            "<< /Type /Encoding /BaseEncoding /WinAnsiEncoding /Differences [40 /b] >>");
  PDERelease(e);
  // A leading name takes the running code plus one; a name past 255 ends the reading.
  ASSERT_EQ(RaisedBy([&] { e = PDESysEncodingFromCosEncoding(Obj(doc, 17)); }), 0u);
  // With no number in front, /first gets 0 + 1 = 1. /last fits at 255, and /past would need 256,
  // outside the 256-entry table.
  EXPECT_EQ(Form(e, CosOf(doc)), "<< /Type /Encoding /Differences [1 /first 255 /last] >>");
  PDERelease(e);
}

TEST_F(SysEncodingTest, EngineEncodingsForHostFonts) {
  // The second face is edited to have no Windows Unicode cmap, so the same kind of CMap has to be
  // served in another way. It is installed first so that it exists when the font set starts.
  Install({[] {
    Face f("DejaVuNoWin", "DejaVu NoWin");
    f.edit = font_faces::kNoWindowsUnicode;
    return f;
  }()});
  StartFontSet();

  PDESysFont dejavu = NewSysFont("DejaVuSans");
  PDESysFont noWin = NewSysFont("DejaVuNoWin");
  ASSERT_NE(dejavu, nullptr);
  ASSERT_NE(noWin, nullptr);
  PDESysEncoding ucs2 = PDESysEncodingNewFromCMapName(A("UniJIS-UCS2-H"));
  PDESysEncoding ucs2V = PDESysEncodingNewFromCMapName(A("UniJIS-UCS2-V"));
  PDESysEncoding page = PDESysEncodingNewFromCodePage(932, 0);

  // With a (3,1) cmap and a (3,10) format-12 one, the latter serves.
  CKVObjectRef engine;
  ASSERT_EQ(RaisedBy([&] { PDESysEncodingNewEngineEncoding(&engine, ucs2, dejavu); }), 0u);
  ASSERT_TRUE(engine.IsSet());
  TesselAtom cmapName = nullptr;
  KVObject cmap = nullptr;
  // Asking the engine encoding for its CMap tells the two routes apart: null means it was built on
  // a subtable of the font, an object means it was built on a CMap.
  TesselSlot<KVEncodingGetCMapProc>(GetKVEncodingProcs(), KVEncodingSlot::GetCMap)(engine.Get(),
                                                                                  &cmap);
  EXPECT_EQ(cmap, nullptr) << "a cmap subtable, not a CMap";
  EXPECT_EQ(ucs2->useCount, 1);
  // The engine encoding must be given back through the PDESysEncoding it was made from. That
  // lowers the use count and also empties the holder, which is then free for the next call.
  PDESysEncodingReleaseEngineEncoding(ucs2, &engine);
  EXPECT_EQ(ucs2->useCount, 0);
  EXPECT_FALSE(engine.IsSet());

  // Without (3,1) the font set gives the horizontal CMap, even for the vertical name.
  ASSERT_EQ(RaisedBy([&] { PDESysEncodingNewEngineEncoding(&engine, ucs2V, noWin); }), 0u);
  ASSERT_TRUE(engine.IsSet());
  TesselSlot<KVEncodingGetCMapProc>(GetKVEncodingProcs(), KVEncodingSlot::GetCMap)(engine.Get(),
                                                                                  &cmap);
  ASSERT_NE(cmap, nullptr);
  // The name atom handed out here belongs to the caller and is deleted after the comparison.
  TesselSlot<KVCMapGetNameProc>(GetKVCMapProcs(), KVCMapSlot::GetName)(cmap, &cmapName);
  EXPECT_STREQ(TesselStringAtomText(cmapName), "UniJIS-UCS2-H");
  TesselStringAtomDelete(cmapName);
  // Takes over the reference that GetCMap gave and drops it at once, so the CMap is not kept alive
  // by the test.
  CKVObjectRef(cmap, true).Reset();
  CKVObjectRef second;
  PDESysEncodingNewEngineEncoding(&second, ucs2V, noWin);
  // A second request for the same encoding and font is counted separately, so two releases are
  // needed to reach zero.
  EXPECT_EQ(ucs2V->useCount, 2);
  PDESysEncodingReleaseEngineEncoding(ucs2V, &second);
  PDESysEncodingReleaseEngineEncoding(ucs2V, &engine);
  EXPECT_EQ(ucs2V->useCount, 0);

  // DejaVuSans lists no Japanese code page; a code page asks for a font.
  EXPECT_EQ(RaisedBy([&] { PDESysEncodingNewEngineEncoding(&engine, page, dejavu); }), kBadParm);
  EXPECT_EQ(RaisedBy([&] { PDESysEncodingNewEngineEncoding(&engine, page, nullptr); }), kBadParm);
  EXPECT_EQ(page->useCount, 2) << "counted whatever the outcome";
  // The code page encoding is released with its count still at 2: the two failed calls left no
  // engine encoding to hand back.
  for (PDESysEncoding e : {ucs2, ucs2V, page}) PDERelease(e);
  PDERelease(dejavu);
  PDERelease(noWin);
}

}  // namespace
}  // namespace sysfont_test
