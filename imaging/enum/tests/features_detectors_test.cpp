// Transparency, overprint and reference-XObject detectors, and the reference-following step with
// its cycle guard, over documents opened by the document model and a fake reference open.
#include <string>

#include "imaging/enum/tests/features_env.h"

namespace features_test {
namespace {

using DetectorTest = FeaturesTest;

// Each case puts its object in as number 4, named either as a graphics state or as an image, while
// object 5 is a plain form that serves as soft mask target. The pages have no annotations and no
// other source of transparency, so the answer depends on object 4 alone.
TEST_F(DetectorTest, TransparencyOfGraphicsStatesAndImages) {
  const std::string image =
      "STREAM/Type /XObject /Subtype /Image /Width 1 /Height 1 "
      "/BitsPerComponent 8 /ColorSpace /DeviceGray ";
  // Ten times /Normal and then /Multiply in eleventh place. The row using it expects no
  // transparency, whereas /Screen in second place counts, so the list of blend modes is not
  // searched as far as its eleventh entry.
  std::string eleven = "[";
  for (int i = 0; i < 10; ++i) eleven += "/Normal ";
  eleven += "/Multiply]";
  struct Case {
    std::string resources;
    std::string object;
    bool transparent;
  } cases[] = {
      {"/ExtGState << /G 4 0 R >>", "<< /CA 1 /ca 0.5 >>", true},
      {"/ExtGState << /G 4 0 R >>", "<< /BM /Multiply >>", true},
      {"/ExtGState << /G 4 0 R >>", "<< /BM [/Normal /Screen] >>", true},
      {"/ExtGState << /G 4 0 R >>", "<< /SMask << /S /Luminosity /G 5 0 R >> >>", true},
      {"/ExtGState << /G 4 0 R >>", "<< /CA 1 /ca 1 /BM /Normal >>", false},
      {"/ExtGState << /G 4 0 R >>", "<< /BM [/Normal] >>", false},
      {"/ExtGState << /G 4 0 R >>", "<< /BM /Compatible /SMask /None >>", false},
      {"/ExtGState << /G 4 0 R >>", "<< /BM /NoSuchMode >>", false},
      {"/ExtGState << /G 4 0 R >>", "<< /BM " + eleven + " >>", false},
      {"/XObject << /Im 4 0 R >>", image + "/SMask 5 0 R", true},
      // The object layer keeps no null entry: a null soft mask is no soft mask.
      {"/XObject << /Im 4 0 R >>", image + "/SMask null", false},
      {"/XObject << /Im 4 0 R >>", image + "/SMaskInData 1", true},
      {"/XObject << /Im 4 0 R >>", image + "/SMaskInData 0", false},
  };
  for (const Case& c : cases) {
    const CosObj page =
        OnePageDict("/Resources << " + c.resources + " >>",
                    {{4, c.object}, {5, "STREAM/Type /XObject /Subtype /Form /BBox [0 0 1 1]"}});
    ASSERT_FALSE(CosObjIsNull(page));
    // The start value 2 is neither of the two expected answers, so a result that was never
    // assigned cannot pass for one.
    ASBool found = 2;
    ASSERT_EQ(RaisedBy([&] { found = PDPageDictHasTransparency(page, 2); }), 0u) << c.object;
    EXPECT_EQ(found, c.transparent ? 1 : 0) << c.object;
  }
  // A /CA that is a string is not taken as opaque: the type error leaves the detector and reaches
  // the caller with its code.
  const CosObj bad = OnePageDict("/Resources << /ExtGState << /G << /CA (x) >> >> >>", {});
  EXPECT_EQ(RaisedBy([&] { PDPageDictHasTransparency(bad, 2); }), 0x20010010u);
}

TEST_F(DetectorTest, TransparencyInsideFormsAndAnnotationAppearances) {
  // The one setting that is not opaque, /ca 0.2, lies in the resources of form 7, reached through
  // annotation 6 and its /AP /N. Form 4, which the page names itself, is plain and keeps the first
  // call from finding anything.
  PDDoc doc = Open("a.pdf", OnePage("/Resources << /XObject << /Fm 4 0 R >> >> /Annots [6 0 R]",
                                    {{4, "STREAM/Type /XObject /Subtype /Form /BBox [0 0 1 1]"},
                                     {6,
                                      "<< /Subtype /Square /Rect [0 0 1 1] /F 4 /AP << /N 7 0 "
                                      "R >> >>"},
                                     {7,
                                      "STREAM/Type /XObject /Subtype /Form /BBox [0 0 1 1] "
                                      "/Resources << /ExtGState << /G << /ca 0.2 >> >> >>"}}));
  ASSERT_TRUE(doc);
  PDPage page = Page(doc, 0);
  // The annotation is no Widget: only with every annotation is its appearance looked at.
  EXPECT_FALSE(PDPageHasTransparency(page, 0));
  EXPECT_TRUE(PDPageHasTransparency(page, 1));
}

// Overprint takes two halves: /OP or /op true, and either a nonzero /OPM or a Separation or
// DeviceN space. The halves may sit in different graphics states and come in either order, so the
// detector has to remember the first until the second turns up. The last row has a DeviceN space
// but no switch, which is not enough.
TEST_F(DetectorTest, OverprintNeedsAModeOrASeparation) {
  struct Case {
    std::string resources;
    ASUns32 bits;
    bool found;
  } cases[] = {
      {"/ExtGState << /A << /OP true >> >>", 3, false},
      {"/ExtGState << /A << /OP true >> /B << /OPM 1 >> >>", 3, true},
      {"/ExtGState << /B << /OPM 1 >> /A << /op true >> >>", 3, true},
      {"/ExtGState << /A << /OP true /OPM 0 >> >>", 3, false},
      {"/ExtGState << /A << /op true >> >> /ColorSpace << /C [/DeviceN [/A /B] /DeviceCMYK 5 0 R] "
       ">>",
       3, true},
      {"/ExtGState << /A << /OP true >> >> /ColorSpace << /C [/Separation /Spot /DeviceCMYK 5 0 R] "
       ">>",
       3, true},
      // A DeviceN space met inside a shading of a pattern counts as well.
      {"/ExtGState << /A << /op true >> >> /Pattern << /P << /PatternType 2 /Shading << "
       "/ShadingType 2 /ColorSpace [/DeviceN [/A] /DeviceGray 5 0 R] >> >> >>",
       3, true},
      {"/ColorSpace << /C [/DeviceN [/A /B] /DeviceCMYK 5 0 R] >>", 3, false},
  };
  for (const Case& c : cases) {
    const CosObj page = OnePageDict("/Resources << " + c.resources + " >>",
                                    {{5, "<< /FunctionType 2 /Domain [0 1] /N 1 >>"}});
    ASSERT_FALSE(CosObjIsNull(page));
    ASBool found = 2;
    ASSERT_EQ(RaisedBy([&] { found = PDPageDictHasOverprint(page, c.bits); }), 0u);
    EXPECT_EQ(found, c.found ? 1 : 0) << c.resources;
  }
}

// The halves are split on purpose: the page's state A has /OP true and the annotation's appearance
// has /OPM 1. With 3 both are met; with 2 the Square annotation is passed over and A alone does
// not count as overprint.
TEST_F(DetectorTest, OverprintLooksAtAnnotationAppearancesOnlyWithBitZero) {
  const CosObj page = OnePageDict(
      "/Resources << /ExtGState << /A << /OP true >> >> >> /Annots [6 0 R]",
      {{6, "<< /Subtype /Square /Rect [0 0 1 1] /F 4 /AP << /N 7 0 R >> >>"},
       {7,
        "STREAM/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /ExtGState << /B "
        "<< /OPM 1 >> >> >>"}});
  ASSERT_FALSE(CosObjIsNull(page));
  EXPECT_TRUE(PDPageDictHasOverprint(page, 3));
  EXPECT_FALSE(PDPageDictHasOverprint(page, 2));
}

// ---- References ----

// A form XObject referring to page `page` of `file`, with its own resources.
std::string RefForm(const std::string& file, int page, const std::string& ownResources = "") {
  // The page number is zero-based, so RefForm("target.pdf", 1) means the second page. The name
  // goes between parentheses unescaped and has to be plain. ownResources belongs to the form
  // itself and matters when the reference is not followed.
  return "STREAM/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Ref << /F (" + file + ") /Page " +
         std::to_string(page) + " >> " + ownResources;
}

TEST_F(DetectorTest, ReferencedPagesAreWalkedForTransparency) {
  // Page 0 of the target is opaque and page 1 has the /Screen blend mode. A detector that ignored
  // /Page and took the first page would answer no.
  Write("target.pdf",
        PdfText("3 0 R 4 0 R", 2,
                {{3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] >>"},
                 {4,
                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] /Resources << /ExtGState "
                  "<< /G << /BM /Screen >> >> >> >>"}}));
  PDDoc doc = Open("top.pdf", OnePage("/Resources << /XObject << /R1 4 0 R >> >>",
                                      {{4, RefForm("target.pdf", 1)}}));
  ASSERT_TRUE(doc);
  // The reference holds a bare file name, which the fake open resolves against this base path. It
  // must be set before the walk, since an empty one makes FakeSettings hand out a null path.
  gBasePath = folder_ + "top.pdf";
  PDPage page = Page(doc, 0);
  ASBool found = 0;
  ASSERT_EQ(RaisedBy([&] { found = PDPageHasTransparency(page, 0); }), 0u);
  EXPECT_TRUE(found);
  EXPECT_EQ(gOpens, 1);

  // Mode 0 opens nothing: the form is walked as an ordinary form, its own content standing in.
  gRefMode = 0;
  ASSERT_EQ(RaisedBy([&] { found = PDPageHasTransparency(page, 0); }), 0u);
  EXPECT_FALSE(found);
  EXPECT_EQ(gOpens, 1);
  // The form's own resources have /CA 0.1 while target page 0 is opaque, the reverse of the first
  // document. Mode 0 must therefore find transparency and mode 1 must not, which shows that the
  // target replaces the form's content and is not added to it.
  PDDoc own = Open("own.pdf", OnePage("/Resources << /XObject << /R1 4 0 R >> >>",
                                      {{4, RefForm("target.pdf", 0,
                                                   "/Resources << /ExtGState << /G << /CA 0.1 >> "
                                                   ">> >>")}}));
  ASSERT_TRUE(own);
  EXPECT_TRUE(PDPageHasTransparency(Page(own, 0), 0));
  gRefMode = 1;
  EXPECT_FALSE(PDPageHasTransparency(Page(own, 0), 0));  // the target page 0 is opaque
}

// The loop runs from page 0 of a.pdf to page 1 of b.pdf and back to page 0 of a.pdf. Both
// detectors must raise the cycle error instead of returning an answer, as they share the step that
// follows references.
TEST_F(DetectorTest, ReferencesBackToTheSamePageRaise) {
  Write("b.pdf", PdfText("3 0 R 4 0 R", 2,
                         {{3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] >>"},
                          {4,
                           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] /Resources << "
                           "/XObject << /Back 5 0 R >> >> >>"},
                          {5, RefForm("a.pdf", 0)}}));
  PDDoc doc = Open(
      "a.pdf", OnePage("/Resources << /XObject << /To 4 0 R >> >>", {{4, RefForm("b.pdf", 1)}}));
  ASSERT_TRUE(doc);
  gBasePath = folder_ + "a.pdf";
  PDPage page = Page(doc, 0);
  EXPECT_EQ(RaisedBy([&] { PDPageHasTransparency(page, 0); }), kPDErrRefXObjectCycle);
  EXPECT_EQ(RaisedBy([&] { PDPageHasOverprint(page); }), kPDErrRefXObjectCycle);
  // Everything the walk opened was closed again: only the test's own document stays open.
  PDDoc again = nullptr;
  // b.pdf was written but not opened by the test, so if it were found open here, the walk would
  // have left it so when the error passed through. This path is made outside Open, which keeps its
  // own list for tear-down, and so it is released by hand.
  ASPathName b = ASFileSysCreatePathName(nullptr, ASAtomFromString("Cstring"),
                                         (folder_ + "b.pdf").c_str(), nullptr);
  EXPECT_EQ(PDDocFindOpenByPath(b, nullptr), again);
  ASFileSysReleasePathName(nullptr, b);
}

TEST_F(DetectorTest, AChainThroughEverNewPagesEndsAtItsDepthLimit) {
  // Page i refers to page i + 1 of the same file; the last page ends the chain.
  auto chain = [&](int pages, const std::string& target) {
    std::string kids;
    Objects objects;
    for (int i = 0; i < pages; ++i) {
      // Pages take the even numbers and their forms the odd ones: page 0 is object 10 with form
      // 11, page 1 is object 12 with form 13. This keeps them apart from each other and from the
      // catalog and page tree at 1 and 2.
      const int pageNumber = 10 + 2 * i, form = pageNumber + 1;
      kids += std::to_string(pageNumber) + " 0 R ";
      std::string resources;
      if (i + 1 < pages) {
        resources = "/Resources << /XObject << /Next " + std::to_string(form) + " 0 R >> >>";
        objects[form] = RefForm(target, i + 1);
      }
      objects[pageNumber] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] " + resources + " >>";
    }
    return PdfText(kids, pages, objects);
  };
  gBasePath = folder_ + "chain.pdf";
  {
    // Twelve pages are joined by eleven references, and each one followed counts as an open
    // although all name the same file. Coming back to a file is thus no cycle as long as the page
    // is a new one.
    PDDoc doc = Open("chain.pdf", chain(12, "chain.pdf"));
    ASSERT_TRUE(doc);
    ASBool found = 1;
    EXPECT_EQ(RaisedBy([&] { found = PDPageHasTransparency(Page(doc, 0), 0); }), 0u);
    EXPECT_FALSE(found);
    EXPECT_EQ(gOpens, 11);
  }
  // Page 0 of chain2.pdf leads to page 1 of chain3.pdf, which then goes on through its own pages.
  // No page comes up twice along the 69 references, so the depth limit alone can end this walk,
  // and it raises the same code as a true cycle.
  PDDoc deep = Open("chain2.pdf", chain(70, "chain3.pdf"));
  ASSERT_TRUE(deep);
  Write("chain3.pdf", chain(70, "chain3.pdf"));
  gBasePath = folder_ + "chain2.pdf";
  // The eleven opens of the short chain would otherwise count towards the bound checked below.
  gOpens = 0;
  EXPECT_EQ(RaisedBy([&] { PDPageHasTransparency(Page(deep, 0), 0); }), kPDErrRefXObjectCycle);
  EXPECT_LE(gOpens, kPDRefXObjectMaxDepth + 1);
}

TEST_F(DetectorTest, ReferenceDetectorFindsResolvedPagesAndRaisesInStrictModes) {
  Write("target.pdf",
        PdfText("3 0 R", 1, {{3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] >>"}}));
  const CosObj good =
      OnePageDict("/Resources << /XObject << /R 4 0 R >> >>", {{4, RefForm("target.pdf", 0)}});
  const CosObj missing =
      OnePageDict("/Resources << /XObject << /R 4 0 R >> >>", {{4, RefForm("absent.pdf", 0)}});
  const CosObj plain = OnePageDict("/Resources << /XObject << /F 4 0 R >> >>",
                                   {{4, "STREAM/Type /XObject /Subtype /Form /BBox [0 0 1 1]"}});
  // No top.pdf is written in this test. The path just gives the folder in which the names of the
  // targets are looked up.
  gBasePath = folder_ + "top.pdf";
  // A code of 0 means the call returns normally. An unresolved target is passed over in mode 1 but
  // raises in modes 3 and 4, while mode 3 still accepts a form without /Ref. In mode 0 even a good
  // reference is not reported, because nothing is opened.
  struct Case {
    CosObj page;
    ASInt32 mode;
    ASErrorCode code;
    ASBool found;
  } cases[] = {
      {good, 1, 0, 1},
      {good, 3, 0, 1},
      {plain, 3, 0, 0},
      {missing, 1, 0, 0},
      {missing, 3, kASErrNoResource, 0},
      {missing, 4, kASErrNoResource, 0},
      {good, 0, 0, 0},
  };
  for (const Case& c : cases) {
    gRefMode = c.mode;
    ASBool found = 7;
    EXPECT_EQ(RaisedBy([&] { found = PDPageHasRefXObjects(c.page, 0); }), c.code) << c.mode;
    // After a raise found was not assigned and still holds 7, so the answer is compared only when
    // the call returned.
    if (!c.code) {
      EXPECT_EQ(found, c.found) << c.mode;
    }
  }
}

}  // namespace
}  // namespace features_test
