// Functions converted to the graphics-manager stand-in and back, read through the stand-in's own
// readers; saved functions checked by qpdf and a tint transform rendered by Ghostscript.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cos/cos_savers.h"
#include "cos/cos_streams.h"
#include "cos/tests/cos_mem_out.h"
#include "editing/wrappers/cos_values.h"
#include "editing/wrappers/pdf_function_grafon.h"
#include "editing/wrappers/tests/grafon_wrapper_env.h"
#include "editing/wrappers/tests/wrapper_env.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/grafon/grafon_creators.h"
#include "frame/grafon/grafon_slots.h"
#include "frame/grafon/tests/grafon_env.h"
#include "platform/grafon/grafon_functions.h"

namespace {

// Converts PDF functions to graphics-manager containers and back, and inspects the containers
// through the slots of their procedure tables. The fixture builds small sampled, exponential and
// calculator functions in the document, and the tests change or combine them. A round trip
// converts twice and compares the two containers. Descriptions that contradict themselves must
// raise 0x2007003C. The last test saves written functions in a one-page file and hands it to
// outside programs.
class WrapperGrafonTest : public WrapperGrafonFixture {
 protected:
  // Gives n pairs of 0 and 1. The same list serves as Domain, Range, Encode or Decode, so n has to
  // match the inputs, outputs or sub-functions it describes.
  static PDFBoundList Bounds(int n) {
    PDFBoundList list;
    for (int i = 0; i < n; ++i) list.Append(PDFBound(0, 1));
    return list;
  }
  PDFSampledFunction Sampled(std::vector<ASInt32> size, ASInt32 bits, int outputs,
                             const std::string& data) const {
    // size.data() carries no length, so the number of Domain pairs is taken from the vector to
    // keep the two in step.
    return PDFSampledFunction(*doc, Bounds(static_cast<int>(size.size())), Bounds(outputs),
                              size.data(), bits, Stream(data));
  }
  PDFExponentFunction Exponent() const {
    // C0, C1 and Range are left unset, which makes this the plain case for the defaults.
    return PDFExponentFunction(*doc, Bounds(1), 2.0f);
  }
  PDFPostScriptFunction Calculator(const std::string& text) const {
    return PDFPostScriptFunction(*doc, Bounds(1), Bounds(1), Stream(text));
  }
  // The bytes of a converted sampled function's data source.
  static std::string SourceBytes(const CTesselContainerRef& f, int32_t* order = nullptr) {
    // Works in two steps: a slot of the function's own table gives its data source, then a slot of
    // the data-source table gives the address and length of the bytes.
    int32_t o = 0, bits = 0;
    const float *encode = nullptr, *decode = nullptr;
    const int32_t* size = nullptr;
    TesselContainer source = nullptr;
    // This slot reports an error by its result, so a null pointer means success.
    EXPECT_EQ(TesselSlot<GrafonFunctionGetSampledFunctionDataProc>(
                  f.Procs(), GrafonFunctionSlot::GetSampledFunctionData)(
                  f.Get(), &o, &encode, &decode, &size, &bits, &source),
              nullptr);
    if (order) *order = o;
    const uint8_t* bytes = nullptr;
    int32_t length = 0;
    // source is a bare container without a table of its own, so the data-source table is fetched
    // separately.
    TesselSlot<GrafonDataSourceGetSampleFunctionDataSourceParametersProc>(
        GetGrafonDataSourceProcs(), GrafonDataSourceSlot::GetSampleFunctionDataSourceParameters)(
        source, &bytes, &length);
    // The explicit length keeps zero bytes. The copy is made while f is alive, so callers may pass
    // a temporary.
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
  }
  static bool Equal(const CTesselContainerRef& a, const CTesselContainerRef& b) {
    // The comparison is looked up in the table of a and is given both containers.
    return TesselSlot<GrafonFunctionFunctionEqualProc>(a.Procs(), GrafonFunctionSlot::FunctionEqual)(
               a.Get(), b.Get()) != 0;
  }
  // The function converted to the graphics manager, back into the document and over again.
  void ExpectRoundTrip(const PDFFunction& f) {
    // A failed assertion leaves only this helper, and the calling test goes on with its next
    // function.
    const CTesselContainerRef first = GrafonFunctionFromPDF(f);
    ASSERT_FALSE(first.Empty());
    const PDFFunction back = PDFFunctionFromGrafon(*doc, first);
    ASSERT_TRUE(back.HasObject());
    EXPECT_EQ(back.GetSubtype(), f.GetSubtype());
    const CTesselContainerRef second = GrafonFunctionFromPDF(back);
    // Compares containers and not Cos objects, because the written form may differ: a calculator
    // program, for one, is written out again with other spacing.
    EXPECT_TRUE(Equal(first, second)) << ASAtomGetString(f.GetSubtype());
  }
};

TEST_F(WrapperGrafonTest, SampledFunctionsPassTheirSamples) {
  // 4 samples x 8 bits x 2 outputs: 8 bytes, of which the stream holds 5 (the rest read as 0).
  const CTesselContainerRef eight = GrafonFunctionFromPDF(Sampled({2, 2}, 8, 2, "ABCDE"));
  ASSERT_FALSE(eight.Empty());
  EXPECT_EQ(SourceBytes(eight), std::string("ABCDE\0\0\0", 8));
  // 4 samples x 12 bits x 1 output = 48 bits, or 6 bytes. The stream's last four bytes are left
  // out.
  const CTesselContainerRef six = GrafonFunctionFromPDF(Sampled({2, 2}, 12, 1, "0123456789"));
  EXPECT_EQ(SourceBytes(six), "012345");

  PDFSampledFunction ordered = Sampled({2}, 8, 1, "ab");
  // An Order of 2 is neither linear (1) nor cubic (3), and the conversion takes it as 1.
  CosDictPut(ordered.GetCosObj(), Atom("Order"), CosNewInteger(cosDoc, 0, 2));
  int32_t order = 0;
  SourceBytes(GrafonFunctionFromPDF(ordered), &order);
  EXPECT_EQ(order, 1);

  // Tables past 2^31 - 1 bytes and functions without Size are refused before any allocation.
  EXPECT_PDF_ERROR([&] { GrafonFunctionFromPDF(Sampled({100000, 100000}, 16, 3, "")); },
                   0x2007003C);
  // The product of these three values is close to 2^93, which would not fit even in 64 bits.
  EXPECT_PDF_ERROR([&] { GrafonFunctionFromPDF(Sampled({INT32_MAX, INT32_MAX}, INT32_MAX, 1, "")); },
                   0x2007003C);
  PDFSampledFunction sizeless = Sampled({2}, 8, 1, "ab");
  CosDictRemove(sizeless.GetCosObj(), Atom("Size"));
  EXPECT_PDF_ERROR([&] { GrafonFunctionFromPDF(sizeless); }, 0x2007003C);
  // Arrays shorter than the dimensions say would be read past their end.
  PDFSampledFunction shortSize = Sampled({2}, 8, 1, "ab");
  // Two Domain pairs now claim two inputs, but Size has a single entry.
  shortSize.SetDomain(Bounds(2));
  EXPECT_PDF_ERROR([&] { GrafonFunctionFromPDF(shortSize); }, 0x2007003C);
  PDFSampledFunction shortDecode = Sampled({2}, 8, 2, "abcd");
  // Range gives two outputs, but Decode has only one pair.
  shortDecode.SetDecode(Bounds(1));
  EXPECT_PDF_ERROR([&] { GrafonFunctionFromPDF(shortDecode); }, 0x2007003C);
}

TEST_F(WrapperGrafonTest, ExponentialAndStitchingFunctions) {
  const CTesselContainerRef e = GrafonFunctionFromPDF(Exponent());
  ASSERT_FALSE(e.Empty());
  const float *c0 = nullptr, *c1 = nullptr;
  float n = 0;
  EXPECT_EQ(TesselSlot<GrafonFunctionGetInterpFunctionDataProc>(
                e.Procs(), GrafonFunctionSlot::GetInterpFunctionData)(e.Get(), &c0, &c1, &n),
            nullptr);
  ASSERT_TRUE(c0 && c1);
  // The source has neither C0 nor C1, and the container shows their defaults, 0 and 1.
  EXPECT_EQ(c0[0], 0.0f);
  EXPECT_EQ(c1[0], 1.0f);
  EXPECT_EQ(n, 2.0f);
  // Without a Range, the number of outputs is the length of C0, here 1.
  EXPECT_EQ(TesselSlot<GrafonGetIntProc>(e.Procs(), GrafonFunctionSlot::GetDimOut)(e.Get()), 1);

  // The second sub-function has FunctionType 1: AddFunction refuses the empty holder's null, the
  // error is noted and the third is still added.
  const CosObj typeOne = CosNewDict(cosDoc, 1);
  CosDictPut(typeOne, Atom("FunctionType"), CosNewInteger(cosDoc, 0, 1));
  PDFFunctionList subs(Exponent());
  subs.Append(PDFFunction(*doc, typeOne));
  subs.Append(Exponent());
  // The bounds and the three Encode pairs are sized for all three sub-functions, including the one
  // that will be dropped.
  const float bounds[] = {0.3f, 0.6f};
  const PDFStitchFunction s(*doc, Bounds(1), bounds, 2, Bounds(3), subs);
  const CTesselContainerRef stitched = GrafonFunctionFromPDF(s);
  ASSERT_FALSE(stitched.Empty());
  // The conversion succeeds, and the refusal is only left pending, where the caller can find it.
  EXPECT_TRUE(CoreHasPendingTesselError());
  // Takes the pending error and releases it, so it is not still pending for later checks.
  TesselErrorRelease(TesselTakePendingError());
  TesselContainer list = nullptr;
  const float *b = nullptr, *enc = nullptr;
  TesselSlot<GrafonFunctionGetStitchFunctionDataProc>(
      stitched.Procs(), GrafonFunctionSlot::GetStitchFunctionData)(stitched.Get(), &list, &b, &enc);
  // Exponential functions one and three made it into the list.
  EXPECT_EQ(TesselSlot<GrafonGetIntProc>(GetGrafonFunctionListProcs(),
                                         GrafonFunctionListSlot::GetNumFunctions)(list),
            2);

  // Fewer Encode pairs or Bounds than the sub-functions need.
  const PDFStitchFunction shortEncode(*doc, Bounds(1), bounds, 2, Bounds(2), subs);
  // Three sub-functions need three Encode pairs, and there are two.
  EXPECT_PDF_ERROR([&] { GrafonFunctionFromPDF(shortEncode); }, 0x2007003C);
  const PDFStitchFunction shortBounds(*doc, Bounds(1), bounds, 1, Bounds(3), subs);
  // Three sub-functions need 3 - 1 = 2 bounds, and there is one.
  EXPECT_PDF_ERROR([&] { GrafonFunctionFromPDF(shortBounds); }, 0x2007003C);

  // A stitching function that contains itself fails instead of recursing.
  const CosObj loop = CosNewDict(cosDoc, 1);
  CosDictPut(loop, Atom("FunctionType"), CosNewInteger(cosDoc, 0, 3));
  const CosObj members = CosNewArray(cosDoc, 0, 2);
  CosArrayPut(members, 0, Exponent().GetCosObj());
  CosArrayPut(members, 1, loop);
  CosDictPut(loop, Atom("Functions"), members);
  CosDictPut(loop, Atom("Bounds"), CosNewArray(cosDoc, 0, 0));
  EXPECT_PDF_ERROR([&] { GrafonFunctionFromPDF(PDFFunction(*doc, loop)); }, 0x2007003C);
}

TEST_F(WrapperGrafonTest, GraphicsManagerFunctionsBecomePDFFunctions) {
  // A stitching function of three: two bounds, six encode numbers.
  PDFFunctionList subs(Exponent());
  subs.Append(Exponent());
  subs.Append(Exponent());
  const float bounds[] = {0.25f, 0.75f};
  PDFBoundList encode = Bounds(3);
  const PDFStitchFunction s(*doc, Bounds(1), bounds, 2, encode, subs);
  const PDFFunction back = PDFFunctionFromGrafon(*doc, GrafonFunctionFromPDF(s));
  const CosObj obj = back.GetCosObj();
  // For k sub-functions there are k - 1 bounds and 2k encode numbers, so k = 3 gives 2 and 6.
  EXPECT_EQ(CosArrayLength(CosDictGet(obj, Atom("Bounds"))), 2);
  EXPECT_EQ(CosArrayLength(CosDictGet(obj, Atom("Encode"))), 6);
  EXPECT_EQ(CosArrayLength(CosDictGet(obj, Atom("Functions"))), 3);

  // Anything that is not a function of the four kinds gives an empty function and a null object.
  CTesselContainerRef notAFunction = Adopt(GrafonNewFunctionList(0));
  // Puts a function list behind the function table. The table looks right, so the kind has to be
  // told from the container itself.
  notAFunction.InitWithTable(notAFunction.Detach(false), true, GetGrafonFunctionProcs());
  EXPECT_FALSE(PDFFunctionFromGrafon(*doc, notAFunction).IsValid());
  EXPECT_EQ(CosObjGetType(CosFunctionFromGrafon(cosDoc, notAFunction.Get())), CosNull);
  // An empty reference is accepted as input too, and gives an empty function.
  EXPECT_FALSE(PDFFunctionFromGrafon(*doc, CTesselContainerRef()).IsValid());

  // A calculator program is written as text into a Flate stream.
  const CTesselContainerRef calc =
      GrafonFunctionFromPDF(Calculator("{ dup 0.5 gt { pop 1 } { pop 0 } ifelse }"));
  ASSERT_FALSE(calc.Empty());
  const CosObj written = CosFunctionFromGrafon(cosDoc, calc.Get());
  ASSERT_EQ(CosObjGetType(written), CosStream);
  EXPECT_EQ(CosNameValue(CosDictGet(written, Atom("Filter"))), Atom("FlateDecode"));
  // Opened raw, the stream gives the bytes as stored, still compressed.
  const PDFBuffer raw = PDFStm(CosStreamOpenStm(written, kCosOpenRaw)).ReadBuffer(-1);
  // Python's zlib inflates them, so the check does not depend on the filters of this code.
  const std::string inflated = PythonZlib(
      std::string(reinterpret_cast<const char*>(raw.Data()), static_cast<size_t>(raw.Length())),
      "decompress");
  // The program is written from its parsed form, not copied: 0.5 gets six decimals, integers stay
  // short, and a space follows each operand and operator but not an opening brace.
  EXPECT_EQ(inflated, "{dup 0.500000 gt {pop 1 }{pop 0 }ifelse }");
  // The general object converter also recognises a function container and writes it as a stream.
  EXPECT_EQ(CosObjGetType(PDEPDFObjectToCosObj(cosDoc, calc.Get())), CosStream);
}

TEST_F(WrapperGrafonTest, EveryKindRoundTrips) {
  // 2 x 3 samples x 2 outputs x 8 bits = 12 bytes, exactly what the stream holds.
  PDFSampledFunction sampled = Sampled({2, 3}, 8, 2, std::string(12, '\x40'));
  sampled.SetOrder(3);
  sampled.SetDecode(Bounds(2));
  ExpectRoundTrip(sampled);
  PDFExponentFunction e = Exponent();
  // Two values each in C0 and C1 mean two outputs, so Range is given two pairs as well.
  const float c0[] = {0.25f, 0.5f};
  const float c1[] = {1.0f, 0.0f};
  e.SetC0(c0, 2);
  e.SetC1(c1, 2);
  e.SetRange(Bounds(2));
  ExpectRoundTrip(e);
  PDFFunctionList subs(Exponent());
  // The two sub-functions are of different kinds, so the round trip has to restore a dictionary
  // and a stream. Two of them need one bound.
  subs.Append(Calculator("{ 1 exch sub }"));
  const float bound = 0.5f;
  ExpectRoundTrip(PDFStitchFunction(*doc, Bounds(1), &bound, 1, Bounds(2), subs));
  // Covers a boolean operand, a real number and a nested procedure with a plain if.
  ExpectRoundTrip(Calculator("{ 2 copy 1 index true { 3.5 } if pop pop }"));
}

// Independent readers: the saved file passes qpdf's check, and a separation whose tint transform
// is the written program renders white for tint 0.7 and black for tint 0.3.
TEST_F(WrapperGrafonTest, WrittenFunctionsPassQpdfAndRenderInGhostscript) {
  // The temporary container lives until the end of the full expression, so the bare pointer from
  // Get stays valid during the conversion back.
  const CosObj tint = CosFunctionFromGrafon(
      cosDoc, GrafonFunctionFromPDF(Calculator("{dup 0.5 gt {pop 1} {pop 0} ifelse}")).Get());
  ASSERT_EQ(CosObjGetType(tint), CosStream);
  const CosObj separation = CosNewArray(cosDoc, 1, 4);
  CosArrayPut(separation, 0, CosNewName(cosDoc, 0, Atom("Separation")));
  CosArrayPut(separation, 1, CosNewName(cosDoc, 0, Atom("Spot")));
  CosArrayPut(separation, 2, CosNewName(cosDoc, 0, Atom("DeviceGray")));
  // The stream used here was written from the container, so the page is rendered with the
  // converted program and not the original text.
  CosArrayPut(separation, 3, tint);
  // Other written kinds ride along for qpdf.
  const CosObj sampled = CosFunctionFromGrafon(
      cosDoc, GrafonFunctionFromPDF(Sampled({2}, 8, 1, "\x10\xF0")).Get());
  const CosObj exponent = CosFunctionFromGrafon(cosDoc, GrafonFunctionFromPDF(Exponent()).Get());

  const CosObj colorSpaces = CosNewDict(cosDoc, 0);
  CosDictPut(colorSpaces, Atom("CS0"), separation);
  const CosObj resources = CosNewDict(cosDoc, 0);
  CosDictPut(resources, Atom("ColorSpace"), colorSpaces);
  const CosObj page =
      OnePage(resources, "/CS0 cs 0.7 scn 0 0 10 10 re f 0.3 scn 10 0 10 10 re f", 20, 10);
  // The two extra functions hang on page keys that the content does not use, so they are in the
  // file without affecting the picture.
  CosDictPut(page, Atom("Other"), sampled);
  CosDictPut(page, Atom("More"), exponent);
  const std::string saved = FullSave();

  // A result of "!" is treated as a failed run.
  EXPECT_NE(RunOverFile(saved, "qpdf --check in"), "!");
  // At 72 dots per inch one unit of the page is one pixel, so the 20 by 10 page gives 20 x 10 =
  // 200 gray bytes.
  const std::string pgm =
      RunOverFile(saved, "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pgmraw -r72 -sOutputFile=- in");
  ASSERT_NE(pgm, "!");
  // "P5\n20 10\n255\n" then 200 gray bytes, rows top down.
  const size_t header = pgm.size() - 200;
  ASSERT_EQ(pgm.substr(0, 2), "P5");
  // Row 5, column 3 lies in the left square. Its tint 0.7 is greater than 0.5, so the program
  // gives 1, which is white in DeviceGray.
  EXPECT_EQ(static_cast<unsigned char>(pgm[header + 5 * 20 + 3]), 255);
  // Column 15 lies in the right square. Its tint 0.3 is not greater than 0.5, so the program gives
  // 0, which is black.
  EXPECT_EQ(static_cast<unsigned char>(pgm[header + 5 * 20 + 15]), 0);
}

}  // namespace
