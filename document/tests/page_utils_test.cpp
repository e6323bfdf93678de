// Document-model utilities: colour values, page matrices, string helpers, the copy-on-write
// text and merging forms over a recording editing layer.
#include <cstring>
#include <memory>
#include <utility>

#include "cos/cos_document.h"
#include "cos/cos_streams.h"
#include "cos/cos_typed_values.h"
#include "document/pd_utils.h"
#include "document/tests/page_test_env.h"
#include "support/streams/as_stm_adaptor.h"

namespace {

using page_test::PageTest;

constexpr ASInt16 kPDEClipType = 7;

// Converts to 16.16 fixed point, rounding to nearest with halves away from zero, because the cast
// alone truncates. F(0.1) is 6553.6 + 0.5, cut to 6554.
constexpr ASFixed F(double x) { return static_cast<ASFixed>(x * 65536.0 + (x < 0 ? -0.5 : 0.5)); }

// Components that are not given become 0, which the conversion test relies on when it compares all
// four.
PDColorValueRec Color(ASInt16 space, double a, double b = 0, double c = 0, double d = 0) {
  return PDColorValueRec{space, {F(a), F(b), F(c), F(d)}};
}

// Packing scales each component by 255 and drops the fraction: 0.5 gives 127.5, so 127 or 0x7F.
// The first component lands in the highest byte used.
TEST(PDColorValue, PacksAndUnpacks) {
  PDColorValueRec rgb = Color(kPDColorSpaceRGB, 1, 0.5, 0);
  EXPECT_EQ(PDColorValueToPacked(&rgb), 0x00FF7F00);
  PDColorValueRec cmyk = Color(kPDColorSpaceCMYK, 1, 0, 0.5, 1);
  // Cyan at full sets the top bit, which makes the signed result negative, so it is compared as
  // unsigned.
  EXPECT_EQ(static_cast<ASUns32>(PDColorValueToPacked(&cmyk)), 0xFF007FFFu);
  PDColorValueRec gray = Color(kPDColorSpaceGray, 0.5);
  EXPECT_EQ(PDColorValueToPacked(&gray), 127);
  // A space that packing does not know gives -1.
  PDColorValueRec other = Color(7, 1);
  EXPECT_EQ(PDColorValueToPacked(&other), -1);
  // A component outside 0..1 stays within its own byte.
  PDColorValueRec wild = Color(kPDColorSpaceRGB, -0.5, 2, 0.25);
  // -0.5 is held to 0x00 and 2 to 0xFF, while 0.25 gives 63.75 and so 0x3F. Without the limits a
  // component would spill into its neighbour's byte.
  EXPECT_EQ(PDColorValueToPacked(&wild), 0x0000FF3F);

  // Starts as RGB with non-zero values, so a space or component that is not overwritten would be
  // noticed.
  PDColorValueRec out = Color(kPDColorSpaceRGB, 0.25, 0.25, 0.25);
  PDColorValueFromPacked(255, &out, kPDColorSpaceGray);
  EXPECT_EQ(out.space, kPDColorSpaceGray);
  EXPECT_EQ(out.value[0], fixedOne);
  PDColorValueFromPacked(0x00FF0080, &out, kPDColorSpaceRGB);
  EXPECT_EQ(out.value[0], fixedOne);
  EXPECT_EQ(out.value[1], 0);
  EXPECT_NEAR(out.value[2] / 65536.0, 128 / 255.0, 1e-4);
  const PDColorValueRec before = out;
  // An unknown space leaves the whole record as it was, its old space included.
  PDColorValueFromPacked(0xFFFFFFFF, &out, 9);
  EXPECT_EQ(std::memcmp(&before, &out, sizeof out), 0);
}

// Packing truncates, so unpacking must not truncate too. Byte 1 would become 257/65536, and 257 *
// 255 = 65535 falls one short of 65536 and would pack to 0.
TEST(PDColorValue, ReadAndWriteGiveBackTheSameBytes) {
  for (ASUns32 b = 0; b < 256; ++b) {
    // The factors 7 and 13 are odd, so every channel runs through all 256 byte values while the
    // channels differ from each other. For b = 1 this gives 0x0107FE, and 0x0107FE0D for CMYK.
    const ASUns32 rgb = b << 16 | ((b * 7) & 0xFF) << 8 | (255 - b);
    const ASUns32 cmyk = rgb << 8 | ((b * 13) & 0xFF);
    for (const auto& [packed, space] : {std::pair{b, kPDColorSpaceGray},
                                        std::pair{rgb, kPDColorSpaceRGB},
                                        std::pair{cmyk, kPDColorSpaceCMYK}}) {
      PDColorValueRec value{};
      PDColorValueFromPacked(packed, &value, space);
      EXPECT_EQ(static_cast<ASUns32>(PDColorValueToPacked(&value)), packed) << space;
    }
  }
}

TEST(PDColorValue, ConvertsBetweenSpaces) {
  // The rows include sums that must be limited: cyan 0.5 with black 0.7 makes 1.2, so red is 0 and
  // not -0.2. Source space 5 is unknown and counts as mid-gray.
  struct Case {
    PDColorValueRec from;
    ASInt16 to;
    PDColorValueRec want;
  } cases[] = {
      {Color(kPDColorSpaceRGB, 1, 1, 1), kPDColorSpaceGray, Color(kPDColorSpaceGray, 1)},
      {Color(kPDColorSpaceCMYK, 0, 0, 0, 1), kPDColorSpaceGray, Color(kPDColorSpaceGray, 1)},
      {Color(kPDColorSpaceCMYK, 1, 1, 1, 0), kPDColorSpaceGray, Color(kPDColorSpaceGray, 0)},
      {Color(kPDColorSpaceCMYK, 0.5, 0, 0, 0.7), kPDColorSpaceRGB,
       Color(kPDColorSpaceRGB, 0, 0.3, 0.3)},
      {Color(kPDColorSpaceGray, 0.25), kPDColorSpaceRGB, Color(kPDColorSpaceRGB, 0.25, 0.25, 0.25)},
      {Color(kPDColorSpaceGray, 0.25), kPDColorSpaceCMYK, Color(kPDColorSpaceCMYK, 0, 0, 0, 0.75)},
      {Color(kPDColorSpaceRGB, 1, 0.5, 0), kPDColorSpaceCMYK, Color(kPDColorSpaceCMYK, 0, 0.5, 1, 0)},
      {Color(5, 1), kPDColorSpaceGray, Color(kPDColorSpaceGray, 0.5)},
      {Color(5, 1), kPDColorSpaceCMYK, Color(kPDColorSpaceCMYK, 0, 0, 0, 0.5)},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from.space << " -> " << c.to);
    // The conversion works in place, so the source record is also the result.
    ASSERT_TRUE(PDColorValueConvert(&c.from, c.to));
    EXPECT_EQ(c.from.space, c.want.space);
    // Checks all four slots, including those the target space does not use, which must be 0. The
    // tolerance is two fixed-point units, about 0.00003.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(c.from.value[i], c.want.value[i], 2) << i;
  }
  PDColorValueRec gray = Color(kPDColorSpaceGray, 0.5);
  // An unsupported target gives false and leaves the record in its old space.
  EXPECT_FALSE(PDColorValueConvert(&gray, 3));
  EXPECT_EQ(gray.space, kPDColorSpaceGray);
}

// The tolerance applies to each component, and the two colours must be in the same space.
TEST(PDColorValue, ComparesWithinTolerance) {
  ThreadEnv env(true);
  PDColorValueRec a = Color(kPDColorSpaceGray, 0.1);
  PDColorValueRec b = Color(kPDColorSpaceGray, 0);
  EXPECT_TRUE(PDColorValueEqual(&a, &b, F(0.2)));
  EXPECT_FALSE(PDColorValueEqual(&a, &b, F(0.05)));
  PDColorValueRec c = Color(kPDColorSpaceRGB, 0.5, 0.5, 0.5);
  PDColorValueRec d = Color(kPDColorSpaceRGB, 0.5, 0.5, 0.6);
  EXPECT_FALSE(PDColorValueEqual(&c, &d, F(0.05)));
  // The blue components are 39322 and 32768, a difference of 6554, which is exactly F(0.1). The
  // limit itself therefore still counts as equal.
  EXPECT_TRUE(PDColorValueEqual(&c, &d, F(0.1)));
  // Different spaces raise an error instead of comparing unequal, even with a tolerance of a full
  // unit.
  EXPECT_EQ(RaisedBy([&] { PDColorValueEqual(&c, &a, F(1)); }), kASErrBadParm);
}

TEST_F(PageTest, PageMatricesFollowTheRotationAndFlip) {
  PDDoc nested = Open("nested.pdf");
  PDDoc special = Open("special.pdf");
  ASSERT_NE(nested, nullptr);
  ASSERT_NE(special, nullptr);
  PDPage turned = Acquire(nested, 4);  // Rotate 90, 612 x 792 at the origin
  PDPage plain = Acquire(special, 3);  // unrotated 612 x 792 at the origin
  ASSERT_NE(turned, nullptr);
  ASSERT_NE(plain, nullptr);
  ASFixedMatrix m;
  PDPageGetDefaultMatrix(turned, &m);
  ASFixedPoint origin{0, 0};
  ASFixedPoint mapped;
  ASFixedMatrixTransformPoint(&mapped, &m, &origin);
  EXPECT_EQ(mapped.h, 0);
  // Turned by 90 degrees, the page is 792 wide and 612 high, and its lower left corner moves to
  // the upper left, at height 612.
  EXPECT_EQ(mapped.v, F(612));
  PDPageGetFlippedMatrix(plain, &m);
  // Maps y to 792 - y, so the top edge at 792 goes to 0 and the bottom edge to 792.
  const ASFixedMatrix flipped{fixedOne, 0, 0, -fixedOne, 0, F(792)};
  EXPECT_TRUE(ASFixedMatrixEqual(&m, &flipped));
  // Rotated and flipped: the page's top-left corner goes to the origin, y runs down.
  PDPageGetFlippedMatrix(turned, &m);
  // The unrotated lower left corner is the top left one once the page is turned: the turn takes it
  // to 612 and the flip to 612 - 612 = 0.
  ASFixedPoint corner{0, 0};
  ASFixedMatrixTransformPoint(&mapped, &m, &corner);
  EXPECT_EQ(mapped.h, 0);
  EXPECT_EQ(mapped.v, 0);
  PDPageGetFlippedUseBoxMatrix(plain, 1, &m);
  EXPECT_TRUE(ASFixedMatrixEqual(&m, &flipped));
  // A box away from the origin is moved there first.
  const ASFixedRect box{F(100), F(300), F(200), F(100)};
  // The box runs from (100, 100) to (200, 300), so the matrix is a plain shift by -100 both ways,
  // with no flip.
  PDPageBoxMatrix(&box, plain, &m);
  const ASFixedMatrix moved{fixedOne, 0, 0, fixedOne, F(-100), F(-100)};
  EXPECT_TRUE(ASFixedMatrixEqual(&m, &moved));
  Release(plain);
  Release(turned);
}

TEST_F(PageTest, StringKeysAndOrderingAndUtf32Lengths) {
  CosDoc doc = CosDocCreate(0);
  CosObj dict = CosNewDict(doc, 0);
  CosDictPut(dict, ASAtomFromString("T"), CosNewString(doc, 0, "abcdef", 6));
  CosDictPut(dict, ASAtomFromString("N"), CosNewInteger(doc, 0, 3));
  char buffer[4] = {'x', 'x', 'x', 'x'};
  // The result is the full length of the string, not the number of bytes copied. A size of 1
  // leaves room for the terminator only, and the untouched 'x' shows that nothing is written past
  // it.
  EXPECT_EQ(PDDictGetStringKey(dict, "T", buffer, 1), 6);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(buffer[1], 'x');
  EXPECT_EQ(PDDictGetStringKey(dict, "T", buffer, 4), 6);
  // Four bytes take three characters and the terminator.
  EXPECT_STREQ(buffer, "abc");
  // A null buffer with size 0 asks for the length alone, whereas a real buffer with size 0 gives
  // 0.
  EXPECT_EQ(PDDictGetStringKey(dict, "T", nullptr, 0), 6);
  EXPECT_EQ(PDDictGetStringKey(dict, "T", buffer, 0), 0);
  // A value that is not a string and a missing key both give 0, so a caller cannot tell them apart
  // from an empty string.
  EXPECT_EQ(PDDictGetStringKey(dict, "N", buffer, 4), 0);
  EXPECT_EQ(PDDictGetStringKey(dict, "Absent", buffer, 4), 0);

  auto S = [&](const std::string& s) {
    return CosNewString(doc, 0, s.data(), static_cast<ASInt32>(s.size()));
  };
  EXPECT_TRUE(CosStringLess(S("abc"), S("abd")));
  EXPECT_FALSE(CosStringLess(S("abd"), S("abc")));
  // A string sorts before any longer one that it begins.
  EXPECT_TRUE(CosStringLess(S("ab"), S("abc")));
  EXPECT_FALSE(CosStringLess(S("abc"), S("abc")));
  EXPECT_TRUE(CosStringLess(S(""), S("a")));
  // The long strings differ only after 2000 equal bytes, so the comparison has to reach the very
  // end. In the next line the first byte decides, whatever the lengths.
  EXPECT_TRUE(CosStringLess(S(std::string(2000, 'a')), S(std::string(2000, 'a') + "b")));
  EXPECT_FALSE(CosStringLess(S(std::string(1500, 'b')), S("a")));

  const ASUns32 text[] = {0x1F600, 0x41, 0};
  // Counts bytes without the terminator: two values of four bytes make 8.
  EXPECT_EQ(ASUTF32ByteLength(text), 8);
  EXPECT_EQ(ASUTF32ByteLength(text + 2), 0);
  CosDocClose(doc);
}

TEST_F(PageTest, TextObjectCopiesShareUntilOneAsksToChange) {
  ASTextObj a;
  ASTextSetPDFTextStr(a.GetMutableText(), "first");
  ASTextObj b(a);
  // Copying shares one text and counts its holders.
  EXPECT_EQ(a.GetText(), b.GetText());
  EXPECT_EQ(a.Holders(), 2);
  // Asking for changeable text while it is shared gives b a copy of its own and takes it out of
  // the count, so a is left as the single holder.
  ASText mine = b.GetMutableText();
  EXPECT_NE(static_cast<const ASTextRec*>(mine), a.GetText());
  EXPECT_EQ(a.Holders(), 1);
  ASTextSetPDFTextStr(mine, "second");
  ASInt32 length = 0;
  // The caller owns the returned buffer and frees it with ASFree; the length comes back
  // separately.
  char* first = a.GetPDFTextCopy(&length);
  EXPECT_EQ(std::string(first, static_cast<size_t>(length)), "first");
  ASFree(first);
  ASTextObj c;
  c = a;
  // Assigning a value to itself must neither lose the text nor change the count, which stays at 2
  // for a and c.
  c = *&c;
  EXPECT_EQ(a.Holders(), 2);
  EXPECT_EQ(a.GetMutableText(), a.GetMutableText());  // no longer shared after the first ask
}

// An attached text is held as it is; copies made before keep theirs, and setting script text
// through a shared value leaves the other holders' text alone.
TEST_F(PageTest, AttachedTextIsHeldUncopied) {
  ASTextObj a;
  ASTextObj before(a);
  ASText given = ASTextFromPDFTextStr("given");
  // The second argument says who owns the text: 0 leaves it with the caller, 1 hands it to the
  // value. Attaching also takes a out of the group it shared with before.
  a.Attach(given, 0);
  EXPECT_EQ(a.GetText(), given);
  EXPECT_EQ(a.Holders(), 1);
  EXPECT_NE(before.GetText(), given);
  ASTextObj b(a);
  // b shares the attached text with a, so it must move to a text of its own before the change.
  b.SetScriptText("Roman", 0);
  EXPECT_EQ(a.GetText(), given);
  ASInt32 length = 0;
  char* text = b.GetPDFTextCopy(&length);
  EXPECT_EQ(std::string(text, static_cast<size_t>(length)), "Roman");
  ASFree(text);
  // a lets go of the given text here, and b already had. Only now may the caller destroy it.
  a = b;
  ASTextDestroy(given);  // not owned: still the caller's once no value uses it
  ASTextObj owner;
  owner.Attach(ASTextFromPDFTextStr("owned"), 1);  // goes with the value (the leak check sees)
}

TEST_F(PageTest, AcquireFromCosObjSwallowsErrors) {
  PDDoc doc = Open("boxes.pdf");
  ASSERT_NE(doc, nullptr);
  PDPage page = Acquire(doc, 3);
  // Gives back the same page, but as a second acquisition, so it needs a release of its own.
  PDPage same = PDPageAcquireFromCosObj(PDPageGetCosObj(page));
  EXPECT_EQ(same, page);
  Release(same);
  // The null object is no page: the result is a null pointer and nothing is raised.
  EXPECT_EQ(PDPageAcquireFromCosObj(CosNewNull()), nullptr);
  Release(page);
  EXPECT_EQ(RaisedBy([] { PDUnsupported(); }), kASErrGeneral);
  EXPECT_EQ(ASProcReturnTrue(), 1);
}

// ---- Merging forms over a recording editing layer ----

struct FakeObject {
  // Returned as it stands by objectGetType; 0 marks content.
  ASInt16 type;
  ASFixedMatrix matrix{fixedOne, 0, 0, fixedOne, 0, 0};
  // Plain pointers without ownership, since FakeEditing keeps every object alive.
  std::vector<FakeObject*> elems;  // content or clip members
  FakeObject* clip = nullptr;
  ASFixedRect rect{};  // of a path made from a rectangle
};

// Owns every object made during the test and records some of the calls, so the results can still
// be examined after the merge has released its handles.
struct FakeEditing {
  std::vector<std::unique_ptr<FakeObject>> objects;
  std::vector<std::string> calls;
  // The content last made by contentCreate, which is where the merged elements gather.
  FakeObject* merged = nullptr;
  // Each object has its own allocation, so the returned pointer stays valid when the vector grows.
  FakeObject* Make(ASInt16 type) {
    objects.push_back(std::make_unique<FakeObject>(FakeObject{type, {fixedOne, 0, 0, fixedOne, 0, 0}, {}, nullptr, {}}));
    return objects.back().get();
  }
};
// The procs capture nothing, so they reach the recording through this pointer. It must be set
// before any of them runs.
FakeEditing* gFake = nullptr;

// O and P only change the pointer's type, so a null stays null in both directions.
FakeObject* O(PDEObject object) { return reinterpret_cast<FakeObject*>(object); }
PDEObject P(FakeObject* object) { return reinterpret_cast<PDEObject>(object); }

// Builds a working but minimal editing layer in which contents and clips are lists of pointers.
// Only create, fromForm, toCosObj and release are logged.
PDEditingProcs RecordingProcs() {
  PDEditingProcs p{};
  p.contentCreate = [] {
    gFake->calls.push_back("create");
    return P(gFake->merged = gFake->Make(0));
  };
  // Does not read the form: any form yields one path with an identity matrix and no clip.
  p.contentFromForm = [](CosObj, CosObj) {
    gFake->calls.push_back("fromForm");
    FakeObject* content = gFake->Make(0);
    content->elems.push_back(gFake->Make(kPDEPath));
    return P(content);
  };
  p.contentGetNumElems = [](PDEObject c) { return static_cast<ASInt32>(O(c)->elems.size()); };
  p.contentGetElem = [](PDEObject c, ASInt32 i) { return P(O(c)->elems[i]); };
  // The position is ignored and the element goes to the end.
  p.contentAddElem = [](PDEObject c, ASInt32, PDEObject e) { O(c)->elems.push_back(O(e)); };
  // Hands back an empty stream and an empty resource dictionary. Whatever else the merged form's
  // dictionary holds was put there by the merge itself.
  p.contentToCosObj = [](PDEObject, ASUns32, CosDoc doc, CosObj* stream, CosObj* resources) {
    gFake->calls.push_back("toCosObj");
    ASStm source = ASMemStmOpenRead("", 0);
    *stream = CosNewStream(doc, 1, source, 0, 0, CosNewNull(), CosNewNull(), 0);
    ASStmClose(source);
    *resources = CosNewDict(doc, 0);
  };
  // Only logged, because freeing here would leave the test with dangling pointers.
  p.release = [](PDEObject) { gFake->calls.push_back("release"); };
  p.objectGetType = [](PDEObject o) { return O(o)->type; };
  p.elementGetMatrix = [](PDEObject e, ASFixedMatrix* m) { *m = O(e)->matrix; };
  p.elementSetMatrix = [](PDEObject e, const ASFixedMatrix* m) { O(e)->matrix = *m; };
  // Reports no text runs, so the two run matrix procs below have nothing to do.
  p.textGetNumRuns = [](PDEObject) { return 0; };
  p.textRunGetMatrix = [](PDEObject, ASInt32, ASFixedMatrix*) {};
  p.textRunSetMatrix = [](PDEObject, ASInt32, const ASFixedMatrix*) {};
  p.elementGetClip = [](PDEObject e) { return P(O(e)->clip); };
  p.elementSetClip = [](PDEObject e, PDEObject c) { O(e)->clip = O(c); };
  // The copy gets its own list with the same members, so adding to it leaves the original clip
  // alone.
  p.clipCopy = [](PDEObject c) {
    FakeObject* copy = gFake->Make(kPDEClipType);
    copy->elems = O(c)->elems;
    return P(copy);
  };
  p.clipCreate = [] { return P(gFake->Make(kPDEClipType)); };
  p.clipGetNumElems = [](PDEObject c) { return static_cast<ASInt32>(O(c)->elems.size()); };
  p.clipGetElem = [](PDEObject c, ASInt32 i) { return P(O(c)->elems[i]); };
  p.clipAddElem = [](PDEObject c, ASInt32, PDEObject e) { O(c)->elems.push_back(O(e)); };
  p.pathFromRect = [](const ASFixedRect* r) {
    FakeObject* path = gFake->Make(kPDEPath);
    path->rect = *r;
    return P(path);
  };
  p.containerGetContent = [](PDEObject) { return PDEObject{}; };
  p.groupGetContent = [](PDEObject) { return PDEObject{}; };
  return p;
}

TEST_F(PageTest, MergingFormsMovesAndClipsTheirElements) {
  FakeEditing fake;
  gFake = &fake;
  CosDoc doc = CosDocCreate(0);
  const ASFixedRect bbox{0, F(200), F(300), 0};
  EXPECT_EQ(RaisedBy([&] {
              // No forms give the null object even while no editing layer is set; one form without
              // a layer raises.
              EXPECT_TRUE(CosObjIsNull(PDMergeFormXObjects(doc, &bbox, nullptr, 0)));
            }),
            0u);
  const PDPlacedForm none{CosNewNull(), {}};
  EXPECT_EQ(RaisedBy([&] { PDMergeFormXObjects(doc, &bbox, &none, 1); }), kASErrGeneral);

  const PDEditingProcs procs = RecordingProcs();
  PDSetEditingProcs(&procs);
  // With the layer in place an empty list still returns early, before any proc is called.
  EXPECT_TRUE(CosObjIsNull(PDMergeFormXObjects(doc, &bbox, nullptr, 0)));
  EXPECT_TRUE(fake.calls.empty());

  ASStm source = ASMemStmOpenRead("0 0 m 10 10 l S", 15);
  CosObj dict = CosNewDict(doc, 0);
  // The form's box is 100 wide and 50 high, much smaller than the box asked for the merged form,
  // so the two cannot be confused below.
  const ASFixedRect formBox{0, F(50), F(100), 0};
  CosDictPutRect(doc, dict, ASAtomFromString("BBox"), &formBox);
  CosObj form = CosNewStream(doc, 1, source, 0, 0, dict, CosNewNull(), 15);
  ASStmClose(source);
  const PDPlacedForm placed{form, {fixedOne, 0, 0, fixedOne, F(10), F(20)}};
  CosObj merged = CosNewNull();
  ASSERT_EQ(RaisedBy([&] { merged = PDMergeFormXObjects(doc, &bbox, &placed, 1); }), 0u);
  // Taken out before the checks on the result, which need no editing layer.
  PDSetEditingProcs(nullptr);
  ASSERT_EQ(CosObjGetType(merged), CosStream);
  ASFixedRect written;
  // The merged form carries the box passed to the merge, not that of the placed form.
  ASSERT_TRUE(CosDictGetRect(CosStreamDict(merged), ASAtomFromString("BBox"), &written));
  EXPECT_TRUE(ASFixedRectEqual(&written, &bbox));
  EXPECT_EQ(CosObjGetType(CosDictGet(CosStreamDict(merged), ASAtomFromString("Resources"))),
            CosDict);

  ASSERT_NE(fake.merged, nullptr);
  ASSERT_EQ(fake.merged->elems.size(), 1u);
  FakeObject* elem = fake.merged->elems[0];
  const ASFixedMatrix moved{fixedOne, 0, 0, fixedOne, F(10), F(20)};
  // The path began with an identity matrix, so it now holds exactly the placement, a shift by (10,
  // 20).
  EXPECT_TRUE(ASFixedMatrixEqual(&elem->matrix, &moved));
  ASSERT_NE(elem->clip, nullptr);
  ASSERT_FALSE(elem->clip->elems.empty());
  // The last clip member is the form's box after placement: 0 + 10, 0 + 20, 100 + 10 and 50 + 20
  // give 10, 20, 110 and 70.
  const ASFixedRect clip = elem->clip->elems.back()->rect;
  EXPECT_EQ(clip.left, F(10));
  EXPECT_EQ(clip.bottom, F(20));
  EXPECT_EQ(clip.right, F(110));
  EXPECT_EQ(clip.top, F(70));
  // The target content is made before any form is read.
  EXPECT_EQ(fake.calls.front(), "create");
  CosDocClose(doc);
  // The recording is a local of this test, so the global must not outlive it.
  gFake = nullptr;
}

}  // namespace

namespace {

// The two tables have separate numbering, and a selector without an entry gives null. Comparing
// addresses catches an operation placed under the wrong number.
TEST(PageEntries, SelectorsLeadToTheOperations) {
  EXPECT_EQ(PDPageModelEntry(84), ASFuncTableProcOf(&PDDocAcquirePage));
  EXPECT_EQ(PDPageModelEntry(143), ASFuncTableProcOf(&PDPageSetRotate));
  EXPECT_EQ(PDPageModelEntry(150), ASFuncTableProcOf(&PDPageGetFlippedMatrix));
  EXPECT_EQ(PDPageModelEntry(362), ASFuncTableProcOf(&PDPageGetBox));
  EXPECT_EQ(PDPageModelEntry(503), ASFuncTableProcOf(&PDUnsupported));
  EXPECT_EQ(PDPageModelEntry(525), ASFuncTableProcOf(&PDPageSetUserUnit));
  EXPECT_EQ(PDPageModelEntry(148), nullptr);
  EXPECT_EQ(PDPageCoreToolEntry(87), ASFuncTableProcOf(&PDPageGetBoxForUse));
  EXPECT_EQ(PDPageCoreToolEntry(97), ASFuncTableProcOf(&PDMergeFormXObjects));
  EXPECT_EQ(PDPageCoreToolEntry(266), ASFuncTableProcOf(&PDDocAcquirePageStrict));
  EXPECT_EQ(PDPageCoreToolEntry(267), ASFuncTableProcOf(&ASProcReturnTrue));
  EXPECT_EQ(PDPageCoreToolEntry(1), nullptr);
}

}  // namespace
