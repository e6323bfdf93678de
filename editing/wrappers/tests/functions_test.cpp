// Function wrappers: what the constructors write, accessors with their defaults, setters, output
// counts, sample counts and lists of functions.
#include <optional>
#include <string>
#include <vector>

#include "editing/wrappers/cos_values.h"
#include "editing/wrappers/pdf_function.h"
#include "editing/wrappers/tests/wrapper_env.h"

namespace {

// Builds sampled, exponential and stitching functions in a fresh document and compares what the
// accessors answer with the Cos objects underneath. The base fixture makes cosDoc first, doc is
// then built over it, and TearDown drops doc before the base takes the document away. Small
// helpers supply sample streams and exponentials and flatten bound lists for comparison. Several
// tests change the Cos dictionary behind a live wrapper, which works because the wrapper reads the
// same object again on each call.
class WrapperFunctionTest : public WrapperTest {
 protected:
  void SetUp() override {
    WrapperTest::SetUp();
    doc.emplace(cosDoc);
  }
  void TearDown() override {
    doc.reset();
    WrapperTest::TearDown();
  }
  PDFStream Samples(const std::string& bytes) const {
    return PDFStream(*doc, reinterpret_cast<const ASUns8*>(bytes.data()),
                     static_cast<ASInt32>(bytes.size()), 0, nullptr, 0);
  }
  // Each bound gives two floats, low then high, so two bounds compare as four numbers and an empty
  // list as an empty vector.
  static std::vector<float> Values(const PDFBoundList& list) {
    std::vector<float> out;
    for (PDFBoundIter it(list); it.HasMore();) {
      float low = 0, high = 0;
      it.Next().GetValues(&low, &high);
      out.push_back(low);
      out.push_back(high);
    }
    return out;
  }
  // An empty c0 skips SetC0, so the function keeps no C0 of its own and the getters must fall back
  // on their default.
  PDFExponentFunction Exponent(const std::vector<float>& c0) const {
    PDFExponentFunction f(*doc, PDFBoundList(PDFBound(0, 1)), 1.0f);
    if (!c0.empty()) f.SetC0(c0.data(), static_cast<ASInt32>(c0.size()));
    return f;
  }
  std::optional<PDFDoc> doc;
};

TEST_F(WrapperFunctionTest, SampledFunctionsWriteTheirKeysAndDefaultTheRest) {
  const ASInt32 size[] = {4, 3};
  PDFBoundList domain(PDFBound(0, 1));
  domain.Append(PDFBound(0, 1));
  PDFBoundList range(PDFBound(0, 1));
  range.Append(PDFBound(-1, 1));
  range.Append(PDFBound(0, 2));
  // The 36 bytes are 4 x 3 grid points times 3 outputs, one byte each at 8 bits.
  PDFSampledFunction f(*doc, domain, range, size, 8, Samples(std::string(36, 'x')));
  const CosObj obj = f.GetCosObj();
  EXPECT_EQ(CosObjGetType(obj), CosStream);
  EXPECT_EQ(CosIntegerValue(CosDictGet(obj, Atom("FunctionType"))), 0);
  EXPECT_EQ(CosArrayLength(CosDictGet(obj, Atom("Domain"))), 4);
  EXPECT_EQ(CosObjGetType(CosArrayGet(CosDictGet(obj, Atom("Size")), 1)), CosInteger);
  EXPECT_EQ(f.GetType(), Atom("Function"));
  EXPECT_EQ(f.GetSubtype(), Atom("Sampled"));
  EXPECT_EQ(f.GetBitsPerSample(), 8);
  EXPECT_EQ(f.GetOutputCount(), 3);
  // Grid points only, 4 x 3 = 12; the three outputs are not multiplied in.
  EXPECT_EQ(f.GetSampleCount(), 12);
  ASInt32 sizes[4] = {};
  EXPECT_EQ(f.GetSize(nullptr, 0), 2);
  // With a null array GetSize answers how many entries exist, here 2; with an array it answers how
  // many it copied, here limited to 1.
  EXPECT_EQ(f.GetSize(sizes, 1), 1);
  EXPECT_EQ(sizes[0], 4);

  // Starts at 1 so that the 0 expected below proves the getter wrote the flag.
  ASBool found = 1;
  // A refused order must leave no key behind, so the next read still gives the default 1 with
  // found cleared.
  EXPECT_FALSE(f.SetOrder(2));
  EXPECT_FALSE(CosDictKnown(obj, Atom("Order")));
  EXPECT_EQ(f.GetOrder(&found), 1);
  EXPECT_EQ(found, 0);
  EXPECT_TRUE(f.SetOrder(3));
  EXPECT_EQ(f.GetOrder(&found), 3);

  // The default Encode runs from 0 to size - 1 in each dimension: sizes 4 and 3 give 0..3 and
  // 0..2.
  EXPECT_EQ(Values(f.GetEncode(&found)), (std::vector<float>{0, 3, 0, 2}));
  EXPECT_EQ(found, 0);
  // The default Decode is the Range itself, pair by pair.
  EXPECT_EQ(Values(f.GetDecode(&found)), (std::vector<float>{0, 1, -1, 1, 0, 2}));
  EXPECT_EQ(found, 0);
  // One reversed pair is stored as given, although the function has three outputs; neither its
  // order nor its count is adjusted.
  EXPECT_TRUE(f.SetDecode(PDFBoundList(PDFBound(1, 0))));
  EXPECT_EQ(Values(f.GetDecode(&found)), (std::vector<float>{1, 0}));
  EXPECT_EQ(found, 1);
  EXPECT_FALSE(f.SetEncode(PDFBoundList()));

  // Without Size: no sample count beyond 1, no default Encode; a table beyond 32 bits stays exact.
  CosDictRemove(obj, Atom("Size"));
  EXPECT_EQ(f.GetSampleCount(), 1);
  // A missing Size answers -1, which keeps it apart from an array with no entries.
  EXPECT_EQ(f.GetSize(nullptr, 0), -1);
  EXPECT_EQ(f.GetEncode(nullptr).Count(), 0);
  const ASInt32 huge[] = {100000, 100000};
  CosDictPutIntArray(cosDoc, obj, Atom("Size"), huge, 2);
  // 100000 x 100000 is 10^10, more than 2^32, so the product has to be formed in 64 bits.
  EXPECT_EQ(f.GetSampleCount(), 10000000000);
  // Past 2^40 the count stops growing instead of wrapping.
  const ASInt32 wide[] = {INT32_MAX, INT32_MAX, INT32_MAX};
  CosDictPutIntArray(cosDoc, obj, Atom("Size"), wide, 3);
  // Two factors of 2^31 - 1 still fit in 64 bits, but the third would overflow, so the limit has
  // to be applied while multiplying.
  EXPECT_EQ(f.GetSampleCount(), ASInt64{1} << 40);
}

TEST_F(WrapperFunctionTest, ExponentialStitchingAndLists) {
  PDFExponentFunction e = Exponent({});
  // N is written as a real even when its value is whole.
  EXPECT_EQ(CosObjGetType(CosDictGet(e.GetCosObj(), Atom("N"))), CosReal);
  EXPECT_TRUE(CosObjIsIndirect(e.GetCosObj()));
  // The nines mark slots the getter leaves alone: asked for three values, it writes the single
  // default and out[1] stays 9.
  float out[3] = {9, 9, 9};
  ASBool found = 1;
  EXPECT_EQ(e.GetC0(nullptr, 0, &found), 1);
  EXPECT_EQ(e.GetC0(out, 3, &found), 1);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], 9.0f);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(e.GetC1(out, 3, nullptr), 1);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(e.GetOutputCount(), 1);
  // Refused both for a null array with a count and for a count of zero.
  EXPECT_FALSE(e.SetC1(nullptr, 2));
  EXPECT_FALSE(e.SetC1(out, 0));
  EXPECT_EQ(e.GetN(), 1.0f);

  // A stitching function over an exponential with three outputs.
  const PDFExponentFunction three = Exponent({0, 0, 0});
  // The list mixes three outputs with one; the stitching function below reports 3, the count of
  // its first function.
  PDFFunctionList list(three);
  list.Append(Exponent({}));
  // One bound splits the domain 0..1 into two intervals, one for each function in the list.
  const float bound = 0.5f;
  PDFBoundList encode(PDFBound(0, 1));
  encode.Append(PDFBound(1, 0));
  const PDFStitchFunction s(*doc, PDFBoundList(PDFBound(0, 1)), &bound, 1, encode, list);
  EXPECT_EQ(s.GetSubtype(), Atom("Stitching"));
  EXPECT_EQ(s.GetOutputCount(), 3);
  EXPECT_EQ(s.GetBounds(nullptr, 0), 1);
  EXPECT_EQ(Values(s.GetEncode()), (std::vector<float>{0, 1, 1, 0}));
  const PDFFunctionList back = s.GetFunctions();
  ASSERT_EQ(back.Count(), 2);
  // The same Cos object comes back, so the stitching function refers to its parts and does not
  // copy them.
  EXPECT_EQ(back.GetAt(0).GetCosObj(), three.GetCosObj());
  // With no Range written, the output count above can only come from the functions inside.
  EXPECT_FALSE(CosDictKnown(s.GetCosObj(), Atom("Range")));

  // Covers a null pointer with a count of 1 and a real pointer with a count of 0; both must still
  // write Bounds, as an empty array.
  for (const float* bounds : {static_cast<const float*>(nullptr), &bound}) {
    const PDFStitchFunction none(*doc, PDFBoundList(PDFBound(0, 1)), bounds, bounds ? 0 : 1,
                                 PDFBoundList(), PDFFunctionList());
    const CosObj array = CosDictGet(none.GetCosObj(), Atom("Bounds"));
    EXPECT_EQ(CosObjGetType(array), CosArray);
    EXPECT_EQ(CosArrayLength(array), 0);
    EXPECT_EQ(none.GetOutputCount(), -1);
  }

  // Lists: one function is its own object, several an array.
  EXPECT_EQ(PDFFunctionList(three).ToCosObj(*doc), three.GetCosObj());
  EXPECT_EQ(CosArrayLength(list.ToCosObj(*doc)), 2);
  EXPECT_EQ(CosObjGetType(PDFFunctionList().ToCosObj(*doc)), CosNull);
}

TEST_F(WrapperFunctionTest, SubtypesAndDamagedFunctions) {
  const CosObj dict = CosNewDict(cosDoc, 1);
  CosDictPut(dict, Atom("FunctionType"), CosNewInteger(cosDoc, 0, 1));
  const PDFFunction one(*doc, dict);
  // FunctionType 0 alone gives no subtype here: the object is a plain dictionary, while a sampled
  // function is a stream.
  EXPECT_EQ(one.GetSubtype(), ASAtomNull);
  EXPECT_EQ(one.GetOutputCount(), -1);
  EXPECT_EQ(PDFFunction().GetSubtype(), ASAtomNull);
  // On an empty handle the setter answers false and does not raise.
  EXPECT_FALSE(PDFFunction().SetDomain(PDFBoundList(PDFBound(0, 1))));

  // A stitching function without Functions.
  CosDictPut(dict, Atom("FunctionType"), CosNewInteger(cosDoc, 0, 3));
  EXPECT_PDF_ERROR([&] { PDFStitchFunction(one).GetFunctions(); }, 0x2001000F);
  // The same missing key raises the same code here, but it arrives unconverted, because
  // GetOutputCount does not turn it into PDFError as GetFunctions does.
  const WrapperOutcome count = WrapperRun([&] { one.GetOutputCount(); });
  EXPECT_FALSE(count.pdfError);
  EXPECT_EQ(count.code, 0x2001000Fu);

  // One that contains itself, directly or through another.
  const CosObj functions = CosNewArray(cosDoc, 0, 1);
  CosArrayPut(functions, 0, dict);
  CosDictPut(dict, Atom("Functions"), functions);
  // Counting outputs descends into the first function, which is dict again, so the descent must
  // notice the repeat or it would never end.
  EXPECT_PDF_ERROR([&] { one.GetOutputCount(); }, 0x2007003C);
  const CosObj outer = CosNewDict(cosDoc, 1);
  CosDictPut(outer, Atom("FunctionType"), CosNewInteger(cosDoc, 0, 3));
  const CosObj outerFunctions = CosNewArray(cosDoc, 0, 1);
  CosArrayPut(outerFunctions, 0, dict);
  CosDictPut(outer, Atom("Functions"), outerFunctions);
  // Replaces the direct loop with one of two steps, outer to dict to outer, which a check against
  // the immediate parent alone would miss.
  CosArrayPut(functions, 0, outer);
  EXPECT_PDF_ERROR([&] { PDFFunction(*doc, outer).GetOutputCount(); }, 0x2007003C);

  // Wrong kinds come out of framed readers as PDFError.
  CosDictPut(dict, Atom("Domain"), CosNewName(cosDoc, 0, Atom("x")));
  EXPECT_PDF_ERROR([&] { one.GetDomain(); }, 0x2001000F);
}

}  // namespace
