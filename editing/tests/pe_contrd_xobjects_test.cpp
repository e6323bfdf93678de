// The content reader's XObjects and inline images: "Do" of image masks, images and forms, its
// errors, and inline images with their data, filters, colour-space resources and "EI".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cos/cos_streams.h"
#include "editing/images/pde_form.h"
#include "editing/images/pde_image.h"
#include "editing/pde_colorspace.h"
#include "editing/pde_contents.h"
#include "editing/reader/pe_contrd_private.h"
#include "editing/tests/editing_env.h"
#include "support/streams/as_stm_adaptor.h"

namespace {

using editing_test::EditingTest;

// Runs short content streams through the content reader and checks the elements, or the error
// code, that come out. The fixture builds a resource dictionary in a fresh document, parses text
// against it and leaves the result in one shared content object. Reading appends to that object,
// so a test that counts elements has to begin with an empty one. The last test also swaps the
// process memory procedures for ones that refuse huge blocks, to show that a claimed image size is
// not allocated up front.
ASAtom XA(const char* text) { return ASAtomFromString(text); }

class XObjectReaderTest : public EditingTest {
 protected:
  void SetUp() override {
    EditingTest::SetUp();
    PDDoc doc = NewDoc();
    ASSERT_NE(doc, nullptr);
    cos_ = CosOf(doc);
    content_ = PDEContentCreate();
  }
  // The content goes first, while the environment that the base class tears down is still up.
  void TearDown() override {
    PDERelease(content_);
    EditingTest::TearDown();
  }
  // If creation raises, the assignment never happens: the failure is recorded, the source is still
  // closed and the caller gets a null object.
  CosObj Stream(const std::string& bytes, CosObj dict) {
    _t_ASStmRec* source = ASMemStmOpenRead(bytes.data(), static_cast<int32_t>(bytes.size()));
    CosObj stream = CosNewNull();
    EXPECT_EQ(RaisedBy([&] {
                stream = CosNewStream(cos_, 1, source, 0, 0, dict, CosNewNull(),
                                      static_cast<ASInt32>(bytes.size()));
              }),
              0u);
    ASStmClose(source);
    return stream;
  }
  CosObj Dict(std::vector<std::pair<const char*, CosObj>> entries) {
    const CosObj dict = CosNewDict(cos_, 0);
    for (auto& [key, value] : entries) CosDictPutByString(dict, key, value);
    return dict;
  }
  CosObj Name(const char* text) { return CosNewNameFromString(cos_, 0, text); }
  CosObj Int(ASInt32 v) { return CosNewInteger(cos_, 0, v); }
  // The first two entries are 0 and the others 10, giving [0 0 10 10].
  CosObj Box() {
    const CosObj box = CosNewArray(cos_, 0, 4);
    for (ASInt32 i = 0; i < 4; ++i) CosArrayPut(box, i, Int(i < 2 ? 0 : 10));
    return box;
  }
  // Resources naming a 1 x 1 image mask /M, a gray image /I, a form /F and a /Foo XObject /B.
  CosObj Resources() {
    // One pixel needs one bit, the top bit of 0x80; the rest of the byte is row padding.
    const CosObj mask = Stream("\x80", Dict({{"Type", Name("XObject")},
                                             {"Subtype", Name("Image")},
                                             {"Width", Int(1)},
                                             {"Height", Int(1)},
                                             {"ImageMask", CosNewBoolean(cos_, 0, 1)}}));
    const CosObj gray = Stream("\x10", Dict({{"Subtype", Name("Image")},
                                             {"Width", Int(1)},
                                             {"Height", Int(1)},
                                             {"BitsPerComponent", Int(8)},
                                             {"ColorSpace", Name("DeviceGray")}}));
    // The form carries no Resources of its own, which is what makes the reader supply the page's.
    const CosObj form = Stream("0 0 m 1 1 l S", Dict({{"Subtype", Name("Form")}, {"BBox", Box()}}));
    const CosObj foo = Stream("", Dict({{"Subtype", Name("Foo")}}));
    const CosObj lab = CosNewArray(cos_, 0, 2);
    CosArrayPut(lab, 0, Name("CalGray"));
    CosArrayPut(lab, 1, Dict({{"WhitePoint", Box()}}));
    return Dict({{"XObject", Dict({{"M", mask}, {"I", gray}, {"F", form}, {"B", foo}})},
                 {"ColorSpace", Dict({{"Cal", lab}})}});
  }
  // Elements are added to whatever content_ already holds. When the run raises, the destroy call
  // is skipped, because the run has by then destroyed the state itself.
  ASErrorCode Read(const std::string& text, CosObj resources = CosNewNull()) {
    const CosObj contents = Stream(text, CosNewDict(cos_, 0));
    return RaisedBy([&] {
      _t_PDEState* state = PDEContentParseStream(content_, contents, resources, 0, 0);
      PEContRdRun(state);
      PEContRdDestroy(state);
    });
  }
  PDEObject Elem(ASInt32 index) { return PDEContentGetElem(content_, index); }

  CosDoc cos_ = nullptr;
  PDEContent content_ = nullptr;
};

TEST_F(XObjectReaderTest, DoMakesImagesAndFormsWithTheCurrentState) {
  const CosObj resources = Resources();
  // The red fill is set before q, so it outlives Q and reaches the form, while the matrix set by
  // cm applies to the two images alone.
  ASSERT_EQ(Read("1 0 0 rg q 2 0 0 2 5 0 cm /M Do /I Do Q /F Do", resources), 0u);
  ASSERT_EQ(PDEContentGetNumElems(content_), 3);
  PDEObject mask = Elem(0);
  ASSERT_EQ(PDEObjectGetType(mask), kPDEImage);
  // The mask paints in the fill colour.
  auto* rec = PDEImageCheck(mask);
  EXPECT_EQ(PDEColorSpaceGetFamily(rec->colorSpace), XA("DeviceRGB"));
  EXPECT_EQ(rec->colorValue.color[0], fixedOne);
  ASFixedMatrix matrix;
  PDEElementGetMatrix(mask, &matrix);
  EXPECT_EQ(matrix.a, 2 * fixedOne);
  EXPECT_EQ(matrix.h, 5 * fixedOne);
  // The gray image keeps the space from its own dictionary; the red fill does not touch it.
  EXPECT_EQ(PDEColorSpaceGetFamily(PDEImageGetColorSpace(Elem(1))), XA("DeviceGray"));
  PDEObject form = Elem(2);
  ASSERT_EQ(PDEObjectGetType(form), kPDEForm);
  // The page's direct resources, copied for the form's stream.
  const CosObj formResources = reinterpret_cast<PDEFormRec*>(form)->resources;
  EXPECT_TRUE(CosDictKnown(CosDictGetByString(formResources, "XObject"), XA("M")));
  EXPECT_TRUE(CosObjEqual(CosDictGet(CosStreamDict(PDEObjectGetCosObj(form)), XA("Resources")),
                          formResources));
  PDEGraphicState state;
  ASSERT_TRUE(PDEElementGetGState(form, &state, sizeof state));
  EXPECT_EQ(state.fillColorSpec.value.color[0], fixedOne);

  // Two different failures: a name absent from the XObject resources, then one that is found but
  // whose subtype is Foo. Only the codes matter here, so the content is not replaced first.
  EXPECT_EQ(Read("/Missing Do", resources), 0x20010012u);
  EXPECT_EQ(Read("/B Do", resources), 0x2007001Du);
}

TEST_F(XObjectReaderTest, InlineImagesReadTheirDataAndEI) {
  const CosObj resources = Resources();
  struct Case {
    const char* text;
    ASErrorCode code;
    const char* data;  // the decoded bytes, when read
  };
  const Case cases[] = {
      {"BI /W 2 /H 2 /BPC 8 /CS /G ID \x01\x02\x03\x04 EI", 0, "\x01\x02\x03\x04"},
      {"BI /W 2 /H 1 /BPC 8 /CS /G /F /AHx ID 4142> EI", 0, "AB"},
      {"BI /W 2 /H 1 /BPC 8 /CS /G ID xy extra EI", 0, "xy"},
      {"BI /W 2 /H 1 /BPC 8 /CS /Cal ID xy EI", 0, "xy"},
      // Three bytes short of four: the fourth is taken from "EI", which then is missing.
      {"BI /W 2 /H 2 /BPC 8 /CS /G ID \x01\x02\x03EI", 0x4010000C, nullptr},
      {"BI /W 2 /H 1 /BPC 8 /CS /G ID xy one two EI", 0x4010000C, nullptr},
      {"BI /W 2 /H 1 /BPC 8 /CS /Nowhere ID xy EI", 0x20070037, nullptr},
  };
  for (const Case& c : cases) {
    // Each case needs an empty content, or the count of one element below would include earlier
    // images.
    PDERelease(content_);
    content_ = PDEContentCreate();
    EXPECT_EQ(Read(c.text, resources), c.code) << c.text;
    // Cases that expect an error have no data, and their content is not examined.
    if (!c.data) continue;
    ASSERT_EQ(PDEContentGetNumElems(content_), 1) << c.text;
    PDEObject image = Elem(0);
    ASSERT_EQ(PDEObjectGetType(image), kPDEImage);
    EXPECT_FALSE(PDEImageIsXObject(image));
    // The length comes from strlen, so expected data must not contain a zero byte. For the /AHx
    // case the digits 4142 decode to the two bytes "AB".
    const size_t n = std::strlen(c.data);
    EXPECT_EQ(PDEImageGetDataLen(image), static_cast<ASInt32>(n)) << c.text;
    EXPECT_EQ(std::memcmp(PDEImageGetDataPtr(image), c.data, n), 0) << c.text;
  }
}

// Process-tier blocks above this size are refused while the hook is in place.
constexpr ASSize kLargestBlock = 64u << 20;

// A block of exactly 67,108,864 bytes still passes. A zero size asks malloc for one byte, since
// malloc(0) may return null and that would look like a refusal.
void* RefuseHuge(void*, ASSize size) {
  return size > kLargestBlock ? nullptr : std::malloc(size ? size : 1);
}
// A refusal leaves the old block untouched and still owned by the caller, as realloc does on
// failure. Size zero is handled apart because realloc's own behaviour for it varies between
// libraries.
void* ResizeOrRefuseHuge(void*, void* block, ASSize size) {
  if (size > kLargestBlock) return nullptr;
  if (size == 0) {
    std::free(block);
    return nullptr;
  }
  return std::realloc(block, size);
}
void PlainFree(void*, void* block) { std::free(block); }

TEST_F(XObjectReaderTest, InlineDataClaimingGigabytesIsReadAsItArrives) {
  // Starts nonzero so that the assertion passes only if the install call really writes 0.
  ASErrorCode installed = 1;
  ASProcessMemSetProcs(RefuseHuge, ResizeOrRefuseHuge, PlainFree, nullptr, nullptr, &installed);
  ASSERT_EQ(installed, 0u);
  // 46,340 x 46,340 gray bytes (just under 2^31) claimed over six; allocating the claim whole
  // would be refused with 0x40000002.
  const ASErrorCode huge = Read("BI /W 46340 /H 46340 /BPC 8 /CS /G ID abcdef EI");
  // 1,000,000 bytes claimed and delivered through a filter: the buffer grows to hold them all.
  std::string hex = "BI /W 1000 /H 1000 /BPC 8 /CS /G /F /AHx ID ";
  // Two hex digits make one byte, so 2,000,000 characters decode to 1,000,000 bytes of 0x4a,
  // matching 1000 x 1000 at 8 bits.
  for (int i = 0; i < 1000000; ++i) hex += "4a";
  hex += "> EI";
  // Drops anything the failed read left behind, so the element count below covers the second image
  // alone.
  PDERelease(content_);
  content_ = PDEContentCreate();
  const ASErrorCode full = Read(hex);
  // The hooks come off before any result is checked: a failing ASSERT returns at once and would
  // otherwise leave them in place for later tests.
  ASProcessMemResetProcs();
  EXPECT_EQ(huge, 0x4010000Cu);
  ASSERT_EQ(full, 0u);
  ASSERT_EQ(PDEContentGetNumElems(content_), 1);
  EXPECT_EQ(PDEImageGetDataLen(Elem(0)), 1000000);
  const ASUns8* data = PDEImageGetDataPtr(Elem(0));
  // Counting every byte, not just the length, catches data lost or damaged while the buffer grew.
  EXPECT_EQ(std::count(data, data + 1000000, 0x4a), 1000000);
}

}  // namespace
