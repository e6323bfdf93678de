// The page resource walk: category lists and what reaches a derived visitor, annotations as they
// print or as they show, and the printing alternate of an image.
#include <string>
#include <vector>

#include "imaging/enum/tests/features_env.h"

namespace features_test {
namespace {

// Records images, forms and fonts by object number (0 for direct objects).
class Recorder : public ResourceEnumerator {
 public:
  using ResourceEnumerator::ResourceEnumerator;
  // As the detectors do: only what passes the switches and the alternate choice.
  void OnImage(CosObj o) override {
    // TakeImage has to come before the recording: it refuses an image when XObjects are switched
    // off, has been taken already, or gives way to its printing alternate.
    if (!TakeImage(o)) return;
    seen.push_back("Image " + Number(o));
    // The choice has been made above, so this goes straight to the object layer's walk instead of
    // ResourceEnumerator's own OnImage.
    CosResourceEnumerator::OnImage(o);
  }
  void OnForm(CosObj o) override {
    // The visit is checked before the base call, since entering the form is what makes it visited.
    // Recording first also puts a form ahead of what it contains. The xobjects test is needed
    // because this method can be called while the switch is off.
    if (xobjects && !WasVisited(o)) seen.push_back("Form " + Number(o));
    ResourceEnumerator::OnForm(o);
  }
  void OnFont(CosObj k, CosObj o) override {
    if (!WasVisited(o)) seen.push_back("Font " + Number(o));
    ResourceEnumerator::OnFont(k, o);
  }
  std::vector<std::string> seen;

 private:
  static std::string Number(CosObj o) {
    return std::to_string(CosObjIsIndirect(o) ? CosObjGetFileNumber(o) : 0);
  }
};
using Seen = std::vector<std::string>;

std::vector<std::string> Names(ResourceEnumerator& e) {
  // Starting at -1 makes the loop run zero times if the call does not set the count.
  ASInt32 count = -1;
  const ASAtom* list = e.GetCategories(&count);
  std::vector<std::string> out;
  for (ASInt32 i = 0; i < count; ++i) out.push_back(ASAtomGetString(list[i]));
  return out;
}

using WalkTest = FeaturesTest;

TEST_F(WalkTest, CategoryListsFollowTheSwitches) {
  ResourceEnumerator all(0u);
  EXPECT_EQ(Names(all), (Seen{"ExtGState", "ColorSpace", "Pattern", "Shading", "XObject", "Font",
                              "Properties"}));
  // The one-argument constructor packs its switches: bit 0 is allAnnots, bit 1 is printableOnly,
  // and the options begin at bit 2. An option constant must therefore be shifted by 2 here, while
  // the three-argument form takes it as it is.
  ResourceEnumerator noFonts(kPDResEnumNoFonts << 2);
  EXPECT_EQ(noFonts.options, kPDResEnumNoFonts);
  EXPECT_EQ(Names(noFonts),
            (Seen{"ExtGState", "ColorSpace", "Pattern", "Shading", "XObject", "Properties"}));
  ResourceEnumerator off(0, 0, 0);
  // Clearing this member after construction still takes effect, as the list is asked for later. It
  // removes Font as well as XObject, although the options do not ask for fonts to be left out.
  off.xobjects = 0;
  EXPECT_EQ(Names(off), (Seen{"ExtGState", "ColorSpace", "Pattern", "Shading", "Properties"}));
  // 0xF splits into allAnnots 1, printableOnly 1 and options 0xF >> 2 = 3. The xobjects switch has
  // no bit in this value and stays on.
  ResourceEnumerator bits(0xF);
  EXPECT_EQ(bits.allAnnots, 1);
  EXPECT_EQ(bits.printableOnly, 1);
  EXPECT_EQ(bits.options, 3u);
  EXPECT_EQ(bits.xobjects, 1);
}

TEST_F(WalkTest, FontsAndXObjectsReachAVisitorOnlyWhenSwitchedOn) {
  const CosObj page = OnePageDict(
      "/Resources << /Font << /F 4 0 R >> /XObject << /Im 5 0 R /Fm 6 0 R >> >>",
      {{4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
       {5,
        "STREAM/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
        "/ColorSpace /DeviceGray"},
       {6,
        "STREAM/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /Font << /G 7 0 R "
        ">> >>"},
       {7, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"}});
  ASSERT_FALSE(CosObjIsNull(page));
  Recorder plain(0u);
  ASSERT_EQ(RaisedBy([&] { plain.OnPage(page); }), 0u);
  // The order follows the category list, not the dictionary, where /Font stands first. XObject
  // comes before Font, so form 6 and the font 7 inside it are recorded ahead of the page's own
  // font 4.
  EXPECT_EQ(plain.seen, (Seen{"Image 5", "Form 6", "Font 7", "Font 4"}));

  Recorder noFonts(0, 0, kPDResEnumNoFonts);
  ASSERT_EQ(RaisedBy([&] { noFonts.OnPage(page); }), 0u);
  EXPECT_EQ(noFonts.seen, (Seen{"Image 5", "Form 6"}));

  Recorder off(0u);
  off.xobjects = 0;
  ASSERT_EQ(RaisedBy([&] { off.OnPage(page); }), 0u);
  // The image is also handed over directly, past the category list, to show that TakeImage itself
  // refuses it when XObjects are off. Font 4 does not appear either, since that switch takes the
  // fonts out as well.
  ASSERT_EQ(RaisedBy([&] {
              off.OnImage(CosDictGetByString(
                  CosDictGetByString(CosDictGetByString(page, "Resources"), "XObject"), "Im"));
            }),
            0u);
  EXPECT_EQ(off.seen, Seen{});
}

// Annotation 10 + i draws form 20 + i as its normal appearance.
std::string AnnotPage(const std::vector<std::string>& annots, Objects& objects) {
  std::string refs;
  for (size_t i = 0; i < annots.size(); ++i) {
    // The first annotation is object 10 with form 20, the second 11 with form 21. Up to ten
    // annotations fit; an eleventh would get number 20 and collide with the first one's form. The
    // objects are added to the caller's map, so this must run before the page is opened.
    const int n = 10 + static_cast<int>(i);
    objects[n] = "<< /Type /Annot /Rect [0 0 10 10] " + annots[i] + " /AP << /N " +
                 std::to_string(n + 10) + " 0 R >> >>";
    objects[n + 10] = "STREAM/Type /XObject /Subtype /Form /BBox [0 0 10 10]";
    refs += std::to_string(n) + " 0 R ";
  }
  return "/Annots [" + refs + "]";
}

TEST_F(WalkTest, PrintableOnlyWalksWhatPrints) {
  Objects objects;
  const std::string annots = AnnotPage({"/Subtype /Text /F 6",     // Hidden
                                        "/Subtype /Text /F 0",     // does not print
                                        "/Subtype /Popup",         // walked without Print
                                        "/Subtype /Text /F 4",     // prints
                                        "/Subtype /Widget /F 0",   // Widget without Print
                                        "/Subtype /Widget /F 4"},  // Widget that prints
                                       objects);
  const CosObj page = OnePageDict(annots, objects);
  ASSERT_FALSE(CosObjIsNull(page));
  // The recorded form tells which annotation was walked, as form 22 belongs to the third in the
  // list. With 3 the Popup, the printing Text and the printing Widget pass. With 2 just the
  // printing Widget is left, and with 0 not even that one is walked.
  struct Case {
    ASUns32 bits;
    Seen expected;
  } cases[] = {
      {3, {"Form 22", "Form 23", "Form 25"}},  // all annotations, printable only
      {3 | (kPDResEnumWidgetsOnly << 2), {"Form 25"}},
      {2, {"Form 25"}},  // without all annotations only Widgets go on
      {0, {}},
  };
  for (const Case& c : cases) {
    Recorder r(c.bits);
    ASSERT_EQ(RaisedBy([&] { r.OnPage(page); }), 0u);
    EXPECT_EQ(r.seen, c.expected) << "bits " << c.bits;
  }
}

TEST_F(WalkTest, AllAnnotationsWalkEveryAppearanceOfWhatShows) {
  Objects objects = {
      {10, "<< /Subtype /Text /Rect [0 0 1 1] /F 32 /AP << /N 20 0 R >> >>"},  // NoView
      {11,
       "<< /Subtype /Widget /Rect [0 0 1 1] /AS /On /AP << /N << /On 21 0 R /Off 22 0 R >> "
       "/R 23 0 R /D << /On 24 0 R >> >> >>"},
  };
  // All five forms exist as real streams, so one that is absent from the record was passed over by
  // choice and not for want of an object.
  for (int n = 20; n <= 24; ++n) objects[n] = "STREAM/Type /XObject /Subtype /Form /BBox [0 0 1 1]";
  const CosObj page = OnePageDict("/Annots [10 0 R 11 0 R]", objects);
  ASSERT_FALSE(CosObjIsNull(page));
  Recorder r(1u);
  ASSERT_EQ(RaisedBy([&] { r.OnPage(page); }), 0u);
  // Annotation 10 is not shown on screen and drops out with form 20. For annotation 11 /AS is /On,
  // which picks 21 from /N and 24 from /D; /R is a stream already and gives 23. The /Off form 22
  // is not the current state and is not walked.
  EXPECT_EQ(r.seen, (Seen{"Form 21", "Form 23", "Form 24"}));
}

TEST_F(WalkTest, AnAnnotationOnTwoPagesIsWalkedOncePerEnumerator) {
  const std::string text =
      PdfText("3 0 R 4 0 R", 2,
              {{3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] /Annots [5 0 R] >>"},
               {4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] /Annots [5 0 R] >>"},
               {5, "<< /Subtype /Text /Rect [0 0 1 1] /F 4 /AP << /N 6 0 R >> >>"},
               {6, "STREAM/Type /XObject /Subtype /Form /BBox [0 0 1 1]"}});
  PDDoc doc = Open("two.pdf", text);
  ASSERT_TRUE(doc);
  // A form reached again through another path is still entered once: count the annotation.
  struct Counter : Recorder {
    using Recorder::Recorder;
    int annots = 0;
    void OnAnnot(CosObj a) override {
      // The question must come before the base call, which walks the annotation and would make its
      // first visit look like a repeated one.
      if (!WasVisited(a)) ++annots;
      Recorder::OnAnnot(a);
    }
  } r(3u);
  // A single enumerator goes through both pages, and its memory of visited objects spans them.
  // Annotation 5 is offered twice but counted once.
  ASSERT_EQ(RaisedBy([&] { r.EnumDocument(PDDocGetCosDoc(doc)); }), 0u);
  EXPECT_EQ(r.annots, 1);
  EXPECT_EQ(r.seen, Seen{"Form 6"});
}

TEST_F(WalkTest, PrintingAlternateTakesThePlaceOfTheImage) {
  const std::string image =
      "STREAM/Type /XObject /Subtype /Image /Width 1 /Height 1 "
      "/BitsPerComponent 8 /ColorSpace /DeviceGray ";
  // In the second row the search passes an entry without /DefaultForPrinting and one where it is
  // false, then takes the third. In the third row the stream 6 itself stands first, and an entry
  // that is no dictionary ends the search although a good one follows.
  struct Case {
    const char* alternates;
    bool alternateChosen;
  } cases[] = {
      {"[<< /Image 6 0 R /DefaultForPrinting true >>]", true},
      {"[<< /Image 6 0 R >> << /Image 7 0 R /DefaultForPrinting false >> << /Image 6 0 R "
       "/DefaultForPrinting true >>]",
       true},
      {"[6 0 R << /Image 6 0 R /DefaultForPrinting true >>]", false},  // no dictionary first
      {"[<< /Image 6 0 R /DefaultForPrinting 1 >>]", false},           // not a boolean
      {"[<< /Image 8 0 R /DefaultForPrinting true >>]", false},        // not a stream
      {"[<< /Image 7 0 R /DefaultForPrinting true >>]", false},        // no Subtype name
  };
  // Alternates that is no array leaves the image (the object layer's walk refuses it).
  const CosObj odd = OnePageDict("/Resources << /XObject << /Im 5 0 R >> >>",
                                 {{5, image + "/Alternates << /Image 6 0 R /DefaultForPrinting "
                                              "true >>"},
                                  {6, image}});
  ASBool oddSame = 0;
  const CosObj oddImage =
      CosDictGetByString(CosDictGetByString(CosDictGetByString(odd, "Resources"), "XObject"), "Im");
  EXPECT_EQ(PDImageSelectAlternate(oddImage, 1, 0, nullptr, &oddSame), oddImage);
  EXPECT_EQ(oddSame, 1);
  for (const Case& c : cases) {
    const CosObj page = OnePageDict("/Resources << /XObject << /Im 5 0 R >> >>",
                                    {{5, image + "/Alternates " + c.alternates},
                                     {6, image},
                                     {7, "STREAM/Width 1"},
                                     {8, "<< /Subtype /Image >>"}});
    ASSERT_FALSE(CosObjIsNull(page));
    Recorder printing(2u);
    ASSERT_EQ(RaisedBy([&] { printing.OnPage(page); }), 0u);
    const Seen expected = c.alternateChosen ? Seen{"Image 6"} : Seen{"Image 5", "Image 6"};
    if (c.alternateChosen) {
      EXPECT_EQ(printing.seen, expected) << c.alternates;
    } else {
      // Without a chosen alternate just the first record is compared, because the walk may go on
      // to the images in /Alternates after image 5. The check for an empty list protects front().
      ASSERT_FALSE(printing.seen.empty());
      EXPECT_EQ(printing.seen.front(), "Image 5") << c.alternates;
    }

    const CosObj im = CosDictGetByString(
        CosDictGetByString(CosDictGetByString(page, "Resources"), "XObject"), "Im");
    ASBool same = 7;
    CosObj chosen = PDImageSelectAlternate(im, 1, 0, nullptr, &same);
    EXPECT_EQ(same, c.alternateChosen ? 0 : 1) << c.alternates;
    EXPECT_EQ(CosObjGetFileNumber(chosen), c.alternateChosen ? 6u : 5u) << c.alternates;
    // With the printing argument at 0 the image stands for itself, even in the rows where an
    // alternate is marked as the default for printing.
    chosen = PDImageSelectAlternate(im, 0, 0, nullptr, &same);
    EXPECT_EQ(same, 1);
    EXPECT_EQ(CosObjGetFileNumber(chosen), 5u);
    chosen = PDSelectXObjectToDraw(im, 1, nullptr, &same);
    EXPECT_EQ(CosObjGetFileNumber(chosen), c.alternateChosen ? 6u : 5u) << c.alternates;
    EXPECT_EQ(same, c.alternateChosen ? 0 : 1) << c.alternates;
    EXPECT_FALSE(PDSelectXObjectToDrawReplaced());

    Recorder showing(1u);  // not printable-only: the image as itself
    ASSERT_EQ(RaisedBy([&] { showing.OnPage(page); }), 0u);
    EXPECT_EQ(showing.seen.front(), "Image 5") << c.alternates;
  }
}

// A module replacing the alternate choice: the image's first alternate, whatever it says.
int gReplacementCalls = 0;
// The printing argument and /DefaultForPrinting are both ignored, so the result differs visibly
// from the built-in choice. When /Alternates is no array the flag keeps whatever value the caller
// gave it.
CosObj FirstAlternate(CosObj image, ASBool, ASInt32, void*, ASBool* sameImage) {
  ++gReplacementCalls;
  const CosObj alternates = CosDictGetByString(image, "Alternates");
  if (CosObjGetType(alternates) != CosArray) return image;
  *sameImage = 0;
  return CosDictGetByString(CosArrayGet(alternates, 0), "Image");
}
ASFuncTable gModelTable = nullptr;
ASFuncTable ModelProvide(ASFuncTableServer server, ASUns32, void*) {
  // The table is made on the first request and handed out again afterwards, so that entries
  // replaced in it stay in force for later callers.
  if (!gModelTable) {
    ASFuncTableRequest request = {12, 400, 1};
    gModelTable = ASFuncTableNew(server, &request);
  }
  return gModelTable;
}
void ModelDestroy(ASFuncTableServer, void*) {
  ASFuncTableDestroy(gModelTable);
  // Clearing the pointer lets ModelProvide build a new table for a later server instead of
  // returning the destroyed one.
  gModelTable = nullptr;
}

TEST_F(WalkTest, AReplacedChoiceIsCalledInstead) {
  // The alternate has no /DefaultForPrinting, so the built-in choice would keep image 5. Image 6
  // in the record can come only from the replacement.
  const CosObj page =
      OnePageDict("/Resources << /XObject << /Im 5 0 R >> >>",
                  {{5, "STREAM/Subtype /Image /Width 1 /Height 1 /Alternates [<< /Image 6 0 R >>]"},
                   {6, "STREAM/Subtype /Image /Width 1 /Height 1"}});
  ASSERT_FALSE(CosObjIsNull(page));
  ASFuncTableServer server = ASFuncTableServerNew("PDModel", ModelProvide, ModelDestroy, nullptr);
  ASFuncTable table = ASFuncTableGet(ASAtomFromString("PDModel"), 1);
  ASSERT_NE(table, nullptr);
  // The built-in function goes in at selector 345 first and FirstAlternate then takes its place,
  // so the entry passes from the ordinary choice to a replaced one as it would for a module.
  ASFuncTableReplace(table, 345, PDPageResourcesPDModelEntry(345), 1);
  ASFuncTableReplace(table, 345, ASFuncTableProcOf(&FirstAlternate), 1);
  gReplacementCalls = 0;
  Recorder r(2u);
  ASSERT_EQ(RaisedBy([&] { r.OnPage(page); }), 0u);
  EXPECT_EQ(r.seen, Seen{"Image 6"});
  EXPECT_GE(gReplacementCalls, 1);
  // The drawing side's name for the choice goes to the replacement too, even for display.
  const CosObj im = CosDictGetByString(
      CosDictGetByString(CosDictGetByString(page, "Resources"), "XObject"), "Im");
  // Starting at 1, the flag must come back as 0, which proves that FirstAlternate wrote it. The
  // call asks for display, where the built-in choice would return image 5.
  ASBool flag = 1;
  EXPECT_TRUE(PDSelectXObjectToDrawReplaced());
  EXPECT_EQ(CosObjGetFileNumber(PDSelectXObjectToDraw(im, 0, nullptr, &flag)), 6u);
  EXPECT_EQ(flag, 0);
  ASFuncTableServerDestroy(server);
}

// Selector 377 must give exactly PDPageHasTransparency, and a selector that this part does not
// serve, such as 346, must give null and not some neighbouring function.
TEST_F(WalkTest, ModelEntriesAtTheirSelectors) {
  EXPECT_NE(PDPageResourcesPDModelEntry(345), nullptr);
  EXPECT_EQ(PDPageResourcesPDModelEntry(377), ASFuncTableProcOf(&PDPageHasTransparency));
  EXPECT_EQ(PDPageResourcesPDModelEntry(346), nullptr);
}

}  // namespace
}  // namespace features_test
