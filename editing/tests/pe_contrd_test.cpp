// The content reader: the loop, operands and dispatch with the all-operands rule, streams read
// one after another, incremental steps, the graphics-state and colour operators, and paths with
// their painting and clipping.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cos/cos_streams.h"
#include "editing/images/pde_ext_gstate.h"
#include "editing/pde_clip.h"
#include "editing/pde_colorspace.h"
#include "editing/pde_contents.h"
#include "editing/pde_cos_objects.h"
#include "editing/pde_path.h"
#include "editing/reader/pe_contrd_private.h"
#include "editing/tests/editing_env.h"
#include "imaging/content/ip_parser.h"
#include "support/core/as_warnings.h"
#include "support/streams/as_stm_adaptor.h"
#include "support/streams/as_stm_record.h"

namespace {

using editing_test::EditingTest;

// Converts to 16.16 fixed point by scaling and truncating, so F(1.5) is 0x18000. The result must
// fit in 32 bits: an argument of 32768 or more overflows the cast, which is why the saturation
// test spells its limits in hex instead.
constexpr ASFixed F(double v) { return static_cast<ASFixed>(v * 65536); }
ASAtom A(const char* text) { return ASAtomFromString(text); }

// Gives the tests a new document and one empty content, plus helpers that build Cos objects and
// run the reader over them. Reads append to content_, so a test that counts elements after a
// second read first releases content_ and creates another.
class ContentReaderTest : public EditingTest {
 protected:
  void SetUp() override {
    EditingTest::SetUp();
    PDDoc doc = NewDoc();
    ASSERT_NE(doc, nullptr);
    cos_ = CosOf(doc);
    content_ = PDEContentCreate();
  }
  // Releases whichever content the test left in content_. Tests that swap it release the old one
  // at the swap, so exactly one is outstanding here.
  void TearDown() override {
    PDERelease(content_);
    EditingTest::TearDown();
  }

  // Makes an indirect stream object holding the bytes unfiltered. The source is closed before
  // returning, and several tests parse the stream after the string has gone too, so the object
  // must be readable without either.
  CosObj Stream(const std::string& bytes) {
    _t_ASStmRec* source = ASMemStmOpenRead(bytes.data(), static_cast<int32_t>(bytes.size()));
    CosObj stream = CosNewNull();
    EXPECT_EQ(RaisedBy([&] {
                stream = CosNewStream(cos_, 1, source, 0, 0, CosNewDict(cos_, 0), CosNewNull(),
                                      static_cast<ASInt32>(bytes.size()));
              }),
              0u);
    ASStmClose(source);
    return stream;
  }
  // Builds a dictionary in the test document. Pass indirect as true where a test later compares
  // object identity or where the reader treats indirect and direct entries differently, as the
  // Type 3 resource test does.
  CosObj Dict(std::vector<std::pair<const char*, CosObj>> entries, bool indirect = false) {
    const CosObj dict = CosNewDict(cos_, indirect ? 1 : 0);
    for (auto& [key, value] : entries) CosDictPutByString(dict, key, value);
    return dict;
  }
  CosObj Name(const char* text) { return CosNewNameFromString(cos_, 0, text); }
  CosObj Real(double v) { return CosNewFloat(cos_, 0, static_cast<float>(v)); }
  // Creates the array at its final length and fills it by index, so the items keep the order in
  // which they are written.
  CosObj Array(std::vector<CosObj> items) {
    const CosObj array = CosNewArray(cos_, 0, static_cast<ASInt32>(items.size()));
    for (size_t i = 0; i < items.size(); ++i) CosArrayPut(array, static_cast<ASInt32>(i), items[i]);
    return array;
  }

  // Reads the contents into content_ in full mode; the code raised, 0 for none.
  ASErrorCode ReadContents(CosObj contents, CosObj resources = CosNewNull()) {
    // The whole parse runs inside one guarded call. When PEContRdRun raises, the destroy after it
    // is skipped, and releasing the state is then left to the run's own clean-up. The last two
    // arguments ask for no flags and no incremental stepping.
    return RaisedBy([&] {
      _t_PDEState* state = PDEContentParseStream(content_, contents, resources, 0, 0);
      PEContRdRun(state);
      PEContRdDestroy(state);
    });
  }
  ASErrorCode Read(const std::string& text, CosObj resources = CosNewNull()) {
    return ReadContents(Stream(text), resources);
  }
  // Runs the loop without the run's clean-up, so the state can be looked at after a raise.
  _t_PDEState* ReadKeepingState(const std::string& text, ASErrorCode* code) {
    // The caller owns the returned state and must pass it to PEContRdDestroy, whether or not a
    // code was raised. Creating the state is expected to succeed; a code from the token loop alone
    // goes to the caller.
    _t_PDEState* state = nullptr;
    EXPECT_EQ(RaisedBy([&] { state = PDEContentParseStream(content_, Stream(text), CosNewNull(), 0, 0); }), 0u);
    *code = RaisedBy([&] { PEContRdReadTokens(state); });
    return state;
  }

  ASInt32 Count() { return PDEContentGetNumElems(content_); }
  PDEObject Elem(ASInt32 i) { return PDEContentGetElem(content_, i); }
  PDEGraphicState GState(ASInt32 i) {
    PDEGraphicState gs;
    // Cleared first so that fields the call leaves alone compare as zero rather than as stack
    // contents.
    std::memset(&gs, 0, sizeof gs);
    EXPECT_EQ(RaisedBy([&] { PDEElementGetGStateOrRaise(Elem(i), &gs, sizeof gs); }), 0u);
    return gs;
  }
  // Returns the path as 32-bit words: a segment code followed by its fixed-point coordinates. The
  // first call, with no buffer, yields the size in bytes, and the second fills the vector. For
  // example, 0 0 m 10 10 l takes 24 bytes, or six words.
  static std::vector<ASInt32> Data(PDEObject path) {
    std::vector<ASInt32> words(PDEPathGetData(path, nullptr, 0) / 4);
    PDEPathGetData(path, words.data(), static_cast<ASUns32>(words.size() * 4));
    return words;
  }
  static std::vector<ASInt16> Types(PDEContent content) {
    std::vector<ASInt16> types;
    for (ASInt32 i = 0; i < PDEContentGetNumElems(content); ++i)
      types.push_back(PDEObjectGetType(PDEContentGetElem(content, i)));
    return types;
  }

  CosDoc cos_ = nullptr;
  PDEContent content_ = nullptr;
};

// ---- Loop, operands and dispatch ----

TEST_F(ContentReaderTest, OperandsAndOperatorsEndTheParseWithTheirCodes) {
  struct Case {
    const char* text;
    ASErrorCode code;
    std::vector<ASInt16> types;  // elements left in the content
  };
  // The leftover check runs after the operator has acted: /Foo 3 zz raises but still leaves its
  // unknown element, while cm with a seventh number leaves none. 2147483648 is one past the
  // largest signed 32-bit integer, so J cannot take it. In the last row the unmatched EX and Q are
  // ignored.
  const Case cases[] = {
      {"1 0 0 1 0 0 5 cm", 0x20070022, {}},
      {"/Foo 3 zz", 0x20070022, {kPDEUnknown}},
      {"zz 0 0 m 1 1 l S", 0, {kPDEUnknown, kPDEPath}},
      {"true null", 0, {kPDEUnknown, kPDEUnknown}},
      {"[1 2", 0x20020018, {}},
      {"<< 1 2 >>", 0x20020023, {}},
      {"<< /K", 0x20020018, {}},
      {"[1 Tj]", 0x2002002A, {}},
      {"2147483648 J", 0x4000000C, {}},
      {"/Name J", 0x20010010, {}},
      {"w", 0x40100004, {}},
      {"(text) 0 d", 0x2001000F, {}},
      {"0 0 m S EX Q", 0, {kPDEPath}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts from an empty content for each row; otherwise the type list would also hold the
    // elements of the rows before.
    PDERelease(content_);
    content_ = PDEContentCreate();
    EXPECT_EQ(Read(c.text), c.code);
    // A failed parse keeps what it appended before the failure.
    EXPECT_EQ(Types(content_), c.types);
  }
}

TEST_F(ContentReaderTest, AnOperatorTakesItsOperandsFromTheTopBeforeTheLeftoverRaises) {
  ASErrorCode code = 0;
  _t_PDEState* state = ReadKeepingState("1 0 0 1 0 0 5 cm", &code);
  EXPECT_EQ(code, 0x20070022u);
  // Of the seven numbers, cm takes the last six, 0 0 1 0 0 5, and the first 1 stays on the stack.
  // The matrix in force was the identity, so concatenation leaves exactly those six values to
  // compare below.
  EXPECT_EQ(state->operands.Size(), 1);
  const PEMatrix& m = state->current->ctm;
  EXPECT_EQ(std::vector<double>({m.a, m.b, m.c, m.d, m.e, m.f}),
            std::vector<double>({0, 0, 1, 0, 0, 5}));
  PEContRdDestroy(state);
  // A move-to with three operands stores the move before the third is found left over.
  state = ReadKeepingState("1 2 3 m", &code);
  EXPECT_EQ(code, 0x20070022u);
  // One segment code and two coordinates of four bytes each. It is an assertion because the copy
  // below reads exactly that many bytes from the buffer.
  ASSERT_EQ(state->pathLength, 12u);
  ASInt32 words[3];
  std::memcpy(words, state->pathBuffer, sizeof words);
  EXPECT_EQ(std::vector<ASInt32>(words, words + 3), std::vector<ASInt32>({0, F(2), F(3)}));
  PEContRdDestroy(state);
  // Too few operands is a separate failure from too many: the move finds its second number missing
  // and raises a code other than the leftover one.
  state = ReadKeepingState("1 m", &code);
  EXPECT_EQ(code, 0x4010000Fu);
  PEContRdDestroy(state);
}

TEST_F(ContentReaderTest, FixedValuesRoundHalfAwayAndSaturate) {
  // The scale is 65536, so 32768.0 would give 2147483648, one past the maximum, and is held at
  // 0x7FFFFFFF, while -32768.0 is exactly the minimum. Half a unit rounds to 1 or -1, away from
  // zero, and 0.4 of a unit rounds to 0.
  const std::pair<double, ASFixed> cases[] = {
      {32768.0, 0x7FFFFFFF},  {40000, 0x7FFFFFFF},      {-40000, static_cast<ASFixed>(0x80000000)},
      {-32768.0, static_cast<ASFixed>(0x80000000)}, {1.5, 0x18000}, {-1.5, -0x18000},
      {0.5 / 65536, 1},       {-0.5 / 65536, -1},       {0.4 / 65536, 0},
  };
  for (const auto& [value, fixed] : cases) EXPECT_EQ(PEContRdToFixed(value), fixed) << value;
}

// Inside BX ... EX an operator of a later version keeps its operands, so the composite reading
// shows in the element's object; outside, the leftover rule stands.
TEST_F(ContentReaderTest, CompatibilitySectionsKeepOperandsOfUnknownOperators) {
  ASSERT_EQ(Read("BX [1 2.5 /N (lit) <414243> true null [3] << /K 4 >>] 2147483648 zz EX"), 0u);
  ASSERT_EQ(Count(), 1);
  auto* unknown = reinterpret_cast<PDEUnknownRec*>(Elem(0));
  // The element's value is the atom of the operator's own name, and its operands are kept apart in
  // the object read next.
  EXPECT_EQ(PDEUnknownGetValue(Elem(0)), static_cast<ASInt32>(A("zz")));
  const CosObj operands = unknown->obj;
  ASSERT_EQ(CosObjGetType(operands), CosArray);
  EXPECT_FALSE(CosObjIsIndirect(operands));
  // The operands form one direct array in the order written: the bracketed array at index 0, the
  // number at index 1. The popping order from the top of the stack must not show here.
  ASSERT_EQ(CosArrayLength(operands), 2);
  // The same number makes J raise, since J needs its value. Kept as an operand it is simply
  // stored, and it still has integer type.
  EXPECT_EQ(CosObjGetType(CosArrayGet(operands, 1)), CosInteger);
  const CosObj array = CosArrayGet(operands, 0);
  ASSERT_EQ(CosArrayLength(array), 9);
  // One kind for each of the nine items of the inner array, in source order. The literal and the
  // hexadecimal string both become strings, and null keeps its place as an item instead of
  // shortening the array.
  const CosType kinds[] = {CosInteger, CosReal,   CosName, CosString, CosString,
                           CosBoolean, CosNull,   CosArray, CosDict};
  for (ASInt32 i = 0; i < 9; ++i) EXPECT_EQ(CosObjGetType(CosArrayGet(array, i)), kinds[i]) << i;
  EXPECT_FALSE(CosObjIsIndirect(array));
  EXPECT_EQ(CosNameValue(CosArrayGet(array, 2)), A("N"));
  EXPECT_EQ(CosBooleanValue(CosArrayGet(array, 5)), 1);
  ASInt32 length = 0;
  const char* bytes = CosStringValue(CosArrayGet(array, 4), &length);
  // The hexadecimal digits are decoded, not kept as text: 41, 42 and 43 are the bytes A, B and C.
  EXPECT_EQ(std::string(bytes, static_cast<size_t>(length)), "ABC");
  EXPECT_EQ(CosIntegerValue(CosDictGetByString(CosArrayGet(array, 8), "K")), 4);

  // Sections nest; once closed the rule is back.
  EXPECT_EQ(Read("BX BX EX 1 zz EX"), 0u);
  EXPECT_EQ(Read("BX EX 1 zz"), 0x20070022u);
  // Unmatched EX operators must leave the depth at zero. If they drove it below, a test for a
  // nonzero depth would take the following zz as being inside a section and the leftover would
  // pass unnoticed.
  EXPECT_EQ(Read("EX EX 1 zz"), 0x20070022u);
}

TEST_F(ContentReaderTest, CompositeOperandsNestOnlyAsDeepAsTheObjectParserAllows) {
  // A hundred thousand open brackets must end in the depth code and not in an exhausted call
  // stack, so the limit has to act while the nesting is being read, before the missing closing
  // brackets matter.
  EXPECT_EQ(Read(std::string(100000, '[')), 0x20020017u);
  std::string deep = "BX " + std::string(kCosMaxParseDepth, '[') +
                     std::string(kCosMaxParseDepth, ']') + " zz EX";
  // Exactly kCosMaxParseDepth levels are accepted. The dictionary loop below runs to the limit
  // inclusive, one level more, and must raise the same code as the brackets.
  EXPECT_EQ(Read(deep), 0u);
  std::string dicts;
  for (ASUns32 i = 0; i <= kCosMaxParseDepth; ++i) dicts += "<</K ";
  EXPECT_EQ(Read(dicts), 0x20020017u);
}

TEST_F(ContentReaderTest, StreamsOfAnArrayReadAsIfJoinedWithALineBreak) {
  // The first ends mid-line, in a comment that must not swallow the next stream's operator.
  const std::vector<std::string> parts = {"0 0 m 10 10 l % note", "S 1 1 m 5", " 5 l S"};
  // The break ends the comment, so the S that opens the second stream paints the first path. The
  // second path spans the last two streams, which shows that operands and the open path carry over
  // from one to the next.
  ASSERT_EQ(ReadContents(Array({Stream(parts[0]), Stream(parts[1]), Stream(parts[2])})), 0u);
  // The data is copied out now because the content, and the paths in it, are released before the
  // joined text is read for comparison.
  std::vector<std::vector<ASInt32>> split;
  for (ASInt32 i = 0; i < Count(); ++i) split.push_back(Data(Elem(i)));
  PDERelease(content_);
  content_ = PDEContentCreate();
  ASSERT_EQ(Read(parts[0] + "\n" + parts[1] + "\n" + parts[2]), 0u);
  ASSERT_EQ(Count(), 2);
  EXPECT_EQ(split.size(), 2u);
  for (ASInt32 i = 0; i < Count(); ++i) EXPECT_EQ(Data(Elem(i)), split[i]);
  // A number split between two streams reads as two.
  PDERelease(content_);
  content_ = PDEContentCreate();
  // The 1 and the 0 stay separate numbers, so the line-to finds 1, 0 and 10, takes the last two
  // and leaves 1 over. Had they joined into 10, the line would have read cleanly.
  EXPECT_EQ(ReadContents(Array({Stream("0 0 m 1"), Stream("0 10 l S")})), 0x20070022u);
  // Contents that are neither a stream nor an array read as empty.
  EXPECT_EQ(ReadContents(CosNewInteger(cos_, 0, 7)), 0u);
  // The failed read before this one raised before any painting, so neither read has put an element
  // into the content.
  EXPECT_EQ(Count(), 0);
}

TEST_F(ContentReaderTest, IncrementalStepsDeliverOneElementEach) {
  _t_PDEState* state = nullptr;
  ASSERT_EQ(RaisedBy([&] {
              state = PDEContentParseStream(content_, Stream("0 0 m 1 1 l S q Q 2 2 m 3 3 l S"),
                                            CosNewNull(), 0, 1);
            }),
            0u);
  std::vector<ASBool> results;
  for (int step = 0; step < 3; ++step) {
    ASBool done = 0;
    // A step returns after delivering an element and reports 0. The q Q pair between the two paths
    // paints nothing and takes no step of its own, and the end is reported by a separate third
    // step that brings no element.
    ASSERT_EQ(RaisedBy([&] { done = PEContRdRun(state); }), 0u);
    results.push_back(done);
    EXPECT_EQ(Count(), done ? 0 : 1);
    while (Count() > 0) PDEContentRemoveElem(content_, 0);
  }
  EXPECT_EQ(results, std::vector<ASBool>({0, 0, 1}));
  PEContRdDestroy(state);
}

TEST_F(ContentReaderTest, DefaultColourSpacesComeFromTheColorSpaceResources) {
  const CosObj spaces = Dict({{"DefaultRGB", Array({Name("CalRGB"), Dict({})})},
                              {"DefaultGray", Array({Name("CalGray"), Dict({})})},
                              {"DefaultCMYK", Name("DeviceCMYK")},
                              {"Other", Name("DeviceRGB")}});
  // The contents are empty on purpose: the default spaces are taken from the resources when the
  // parse is set up or run, without an operator naming them.
  ASSERT_EQ(Read("", Dict({{"ColorSpace", spaces}})), 0u);
  for (const char* which : {"DefaultRGB", "DefaultGray", "DefaultCMYK"}) {
    PDEObject space = PDEContentGetDefaultColorSpace(content_, A(which));
    ASSERT_NE(space, nullptr) << which;
  }
  EXPECT_EQ(PDEColorSpaceGetFamily(PDEContentGetDefaultColorSpace(content_, A("DefaultRGB"))),
            A("CalRGB"));
  EXPECT_EQ(PDEColorSpaceGetFamily(PDEContentGetDefaultColorSpace(content_, A("DefaultGray"))),
            A("CalGray"));
  // The older key is taken too.
  PDERelease(content_);
  content_ = PDEContentCreate();
  // The value is stored under DefaultGray_K but must be found under DefaultGray, the name that
  // callers ask for.
  ASSERT_EQ(Read("", Dict({{"ColorSpace", Dict({{"DefaultGray_K", Name("DeviceGray")}})}})), 0u);
  EXPECT_NE(PDEContentGetDefaultColorSpace(content_, A("DefaultGray")), nullptr);
}

// ---- Graphics state and colour ----

TEST_F(ContentReaderTest, SaveAndRestoreBringBackTheMatrixAndTheClip) {
  // Both the scaling and the clip are set between q and Q, so the line painted afterwards must
  // show neither. The two extra Q operators at the end have nothing to restore and must not raise.
  ASSERT_EQ(Read("q 2 0 0 2 10 10 cm 0 0 10 10 re W n Q 0 0 m 1 1 l S Q Q"), 0u);
  ASSERT_EQ(Count(), 1);
  ASFixedMatrix m;
  PDEElementGetMatrix(Elem(0), &m);
  EXPECT_TRUE(ASFixedMatrixEqual(&m, &kPDEIdentity));
  EXPECT_EQ(PDEElementGetClip(Elem(0)), nullptr);
}

// A clip changed after Q must not reach an element painted under the same clip inside q ... Q.
TEST_F(ContentReaderTest, AClipChangedAfterRestoreLeavesClipsOfEarlierElements) {
  // The second W n starts from the clip that the first fill already refers to. The reader
  // therefore has to extend a separate clip: adding in place would turn the first element's count
  // of one into two.
  ASSERT_EQ(Read("0 0 100 100 re W n q 0 0 10 10 re f Q 50 50 10 10 re W n 0 0 1 1 re f"), 0u);
  ASSERT_EQ(Count(), 2);
  EXPECT_EQ(PDEClipGetNumElems(PDEElementGetClip(Elem(0))), 1);
  EXPECT_EQ(PDEClipGetNumElems(PDEElementGetClip(Elem(1))), 2);
}

TEST_F(ContentReaderTest, DashArraysAreCheckedBeforeTheyAreStored) {
  ASSERT_EQ(Read("[] 0 d 0 0 m 1 1 l S [3 1.5] 2 d 0 0 m 1 1 l S"), 0u);
  ASSERT_EQ(Count(), 2);
  PDEGraphicState gs = GState(0);
  // An empty array still sets the flag. It states a solid line explicitly, which a writer must be
  // able to tell from a dash that was never set.
  EXPECT_EQ(gs.wasSetFlags & kPDEDashSet, kPDEDashSet);
  EXPECT_EQ(gs.dashLen, 0);
  gs = GState(1);
  EXPECT_EQ(gs.dashLen, 2);
  EXPECT_EQ(gs.dash[1], F(1.5));
  EXPECT_EQ(gs.dashPhase, F(2));
  // An array of zeros only, one with twelve entries and one with a negative length are refused
  // with the same code.
  for (const char* bad : {"[0 0] 0 d", "[1 2 3 4 5 6 7 8 9 10 11 12] 0 d", "[-1] 0 d"})
    EXPECT_EQ(Read(bad), 0x20070012u) << bad;
  // This value passes the dash rules but does not fit 16.16 fixed point. Here the range failure
  // raises, whereas PEContRdToFixed would saturate.
  EXPECT_EQ(Read("[40000] 0 d"), 0x4000000Cu);
}

TEST_F(ContentReaderTest, ParametersSetTheirFlagsAndValues) {
  ASSERT_EQ(Read("3 w 1 J 2 j 4 M 5 i /Perceptual ri 0 0 m 1 1 l S"), 0u);
  const PDEGraphicState gs = GState(0);
  // Six adjacent bits, 0x20 to 0x400, for the six operators in the text. Comparing the whole word
  // also proves that no colour or dash flag was set along the way.
  EXPECT_EQ(gs.wasSetFlags, 0x7E0u);
  EXPECT_EQ(gs.lineWidth, F(3));
  EXPECT_EQ(gs.lineCap, 1);
  EXPECT_EQ(gs.lineJoin, 2);
  EXPECT_EQ(gs.miterLimit, F(4));
  EXPECT_EQ(gs.flatness, F(5));
  EXPECT_EQ(gs.renderIntent, A("Perceptual"));
}

TEST_F(ContentReaderTest, DeviceColourOperatorsSetSpaceComponentsAndFlags) {
  struct Case {
    const char* text;
    ASUns32 flags;
    const char* family;
    std::vector<ASFixed> components;
    bool stroke;
  };
  // The fill operators set the two low flag bits and the stroke operators the next two. With fewer
  // numbers than the space has components, sc keeps them in order from the front: 0.5 0.25 gives
  // 0.5, 0.25, 0 and not 0, 0.5, 0.25. The short name RGB resolves to DeviceRGB.
  const Case cases[] = {
      {"0.5 g", 0x3, "DeviceGray", {F(0.5), 0, 0, 0}, false},
      {"1 0 0 RG", 0xC, "DeviceRGB", {F(1), 0, 0, 0}, true},
      {"0 0 0 1 k", 0x3, "DeviceCMYK", {0, 0, 0, F(1)}, false},
      {"/DeviceRGB cs 0.5 0.25 sc", 0x3, "DeviceRGB", {F(0.5), F(0.25), 0, 0}, false},
      {"/RGB CS 0.5 SC", 0xC, "DeviceRGB", {F(0.5), 0, 0, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    PDERelease(content_);
    content_ = PDEContentCreate();
    ASSERT_EQ(Read(std::string(c.text) + " 0 0 m 1 1 l B"), 0u);
    const PDEGraphicState gs = GState(0);
    EXPECT_EQ(gs.wasSetFlags, c.flags);
    const PDEColorSpec& spec = c.stroke ? gs.strokeColorSpec : gs.fillColorSpec;
    EXPECT_EQ(PDEColorSpaceGetFamily(spec.space), A(c.family));
    EXPECT_EQ(std::vector<ASFixed>(spec.value.color, spec.value.color + 4), c.components);
  }
  // Eight numbers are more than sc takes, so some are left on the stack and the leftover rule
  // raises.
  EXPECT_EQ(Read("1 2 3 4 5 6 7 8 sc"), 0x20070022u);
}

TEST_F(ContentReaderTest, ColourSpacesAndPatternsComeFromTheResources) {
  // A DeviceN space with three colorants, so scn needs exactly three numbers. The tint transform
  // is a bare stub, enough for the space to be created here.
  const CosObj deviceN =
      Array({Name("DeviceN"), Array({Name("A"), Name("B"), Name("C")}), Name("DeviceRGB"),
             Dict({{"FunctionType", CosNewInteger(cos_, 0, 2)}})});
  const CosObj pattern = Dict({{"PatternType", CosNewInteger(cos_, 0, 2)}}, true);
  const CosObj resources = Dict({{"ColorSpace", Dict({{"N3", deviceN}})},
                                 {"Pattern", Dict({{"P0", pattern}})}});
  // Here scn is strict: two numbers for three colorants raise a code of their own, and four leave
  // one over. This differs from sc in a device space, which accepts too few.
  EXPECT_EQ(Read("/N3 cs 1 2 scn", resources), 0x20070021u);
  EXPECT_EQ(Read("/N3 cs 1 2 3 4 scn", resources), 0x20070022u);
  EXPECT_EQ(Read("/Foo cs", resources), 0x20070037u);
  // An unknown space name raises the same code whether the ColorSpace resources lack it or there
  // are no resources at all.
  EXPECT_EQ(Read("/Foo cs"), 0x20070037u);

  PDERelease(content_);
  content_ = PDEContentCreate();
  ASSERT_EQ(Read("/N3 cs 0 0 m 1 1 l f /N3 cs 0.5 0.25 1 scn 0 0 m 1 1 l f", resources), 0u);
  // A DeviceN space starts at full tint; its values live in their own object.
  PDEObject values = GState(0).fillColorSpec.value.colorObj;
  ASSERT_NE(values, nullptr);
  EXPECT_EQ(PDEDeviceNColorsGetCount(values), 3);
  EXPECT_EQ(PDEDeviceNColorsGetValue(values, 2), fixedOne);
  values = GState(1).fillColorSpec.value.colorObj;
  EXPECT_EQ(PDEDeviceNColorsGetValue(values, 0), F(0.5));
  EXPECT_EQ(PDEDeviceNColorsGetValue(values, 1), F(0.25));

  // A pattern name without Pattern resources keeps the pattern and clears the components; with
  // them the pattern is taken.
  PDERelease(content_);
  content_ = PDEContentCreate();
  // The g in between leaves 0.5 as the first component, so a later zero shows that scn really
  // cleared it and did not just find it empty.
  ASSERT_EQ(Read("/Pattern cs 0.5 g /P0 scn 0 0 m 1 1 l f", Dict({})), 0u);
  PDEGraphicState gs = GState(0);
  EXPECT_EQ(gs.fillColorSpec.value.colorObj2, nullptr);
  EXPECT_EQ(gs.fillColorSpec.value.color[0], 0);
  PDERelease(content_);
  content_ = PDEContentCreate();
  ASSERT_EQ(Read("/Pattern cs /P0 scn 0 0 m 1 1 l f", resources), 0u);
  gs = GState(0);
  ASSERT_NE(gs.fillColorSpec.value.colorObj2, nullptr);
  CosObj held;
  PDEPatternGetCosObj(gs.fillColorSpec.value.colorObj2, &held);
  // Compares object identity: the pattern must refer to the indirect object in the resources, not
  // to an equal copy.
  EXPECT_TRUE(CosObjEqual(held, pattern));
}

TEST_F(ContentReaderTest, ExtGStatesMergeWhatTheNewOneLeavesAlone) {
  // A and B overlap in LW, so the later one must win there, while CA appears in A alone and must
  // survive both merges.
  const CosObj states = Dict({{"A", Dict({{"LW", Real(2)}, {"CA", Real(0.5)}}, true)},
                              {"B", Dict({{"LW", Real(3)}}, true)},
                              {"C", Dict({{"OP", CosNewBoolean(cos_, 0, 1)}}, true)}});
  const CosObj resources = Dict({{"ExtGState", states}});
  ASSERT_EQ(Read("/A gs /B gs 0 0 m 1 1 l S /A gs /C gs 0 0 m 1 1 l S", resources), 0u);
  ASSERT_EQ(Count(), 2);
  PDEGraphicState gs = GState(0);
  EXPECT_EQ(gs.wasSetFlags & kPDEExtGStateSet, kPDEExtGStateSet);
  // The line width in the graphics state follows LW of the last gs, 3 from B, in step with the
  // merged dictionary.
  EXPECT_EQ(gs.lineWidth, F(3));
  CosObj dict;
  PDEExtGStateGetCosObj(gs.extGState, &dict);
  EXPECT_EQ(CosFixedValue(CosDictGetByString(dict, "CA")), F(0.5));
  gs = GState(1);
  PDEExtGStateGetCosObj(gs.extGState, &dict);
  // The dictionary C has OP but no op. By the PDF rule OP then governs filling as well, so the
  // merged dictionary states op explicitly; otherwise a value of op merged from elsewhere could
  // decide it.
  EXPECT_EQ(CosBooleanValue(CosDictGetByString(dict, "op")), 1);
  EXPECT_EQ(CosFixedValue(CosDictGetByString(dict, "CA")), F(0.5));
  // The page's own dictionaries are left as they were.
  EXPECT_FALSE(CosDictKnown(CosDictGetByString(states, "B"), A("CA")));
  EXPECT_FALSE(CosDictKnown(CosDictGetByString(states, "C"), A("op")));
}

// ---- Paths and clipping ----

TEST_F(ContentReaderTest, SegmentsFoldMovesAndDropATrailingOne) {
  struct Case {
    const char* text;
    std::vector<ASInt32> data;
  };
  // In the expected data a segment's leading number is its code: 0 move, 1 line, 2 to 4 the three
  // curve forms, 5 rectangle, 6 close. A move directly after a move replaces it, and a move just
  // before painting is dropped unless it is the whole path. A line without a starting move is kept
  // as it stands.
  const Case cases[] = {
      {"10 10 m 20 20 m 30 30 l S", {0, F(20), F(20), 1, F(30), F(30)}},
      {"10 10 l 20 20 m S", {1, F(10), F(10)}},
      {"10 10 m S", {0, F(10), F(10)}},
      {"1 2 3 4 5 6 c 1 2 3 4 v 1 2 3 4 y 1 2 3 4 re h S",
       {2, F(1), F(2), F(3), F(4), F(5), F(6), 3, F(1), F(2), F(3), F(4), 4, F(1), F(2), F(3),
        F(4), 5, F(1), F(2), F(3), F(4), 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    PDERelease(content_);
    content_ = PDEContentCreate();
    ASSERT_EQ(Read(c.text), 0u);
    ASSERT_EQ(Count(), 1);
    EXPECT_EQ(Data(Elem(0)), c.data);
    EXPECT_EQ(PDEPathGetPaintOp(Elem(0)), kPDEStroke);
  }
}

TEST_F(ContentReaderTest, PaintingOperatorsChooseTheOperationAndCloseFirst) {
  struct Case {
    const char* op;
    ASUns32 paint;
    bool closes;
  };
  // The paint values are bits: 1 strokes, 2 fills, 4 fills by the even-odd rule. So B is 1 + 2 = 3
  // and B* is 1 + 4 = 5. With no clip rule pending, n still appends its path, with operation 0.
  const Case cases[] = {
      {"n", 0, false}, {"S", 1, false}, {"s", 1, true},  {"f", 2, false}, {"F", 2, true},
      {"f*", 4, false}, {"B", 3, false}, {"B*", 5, false}, {"b", 3, true},  {"b*", 5, true},
  };
  for (const auto& [op, paint, closes] : cases) {
    SCOPED_TRACE(op);
    PDERelease(content_);
    content_ = PDEContentCreate();
    ASSERT_EQ(Read(std::string("0 0 m 10 10 l ") + op), 0u);
    ASSERT_EQ(Count(), 1);
    EXPECT_EQ(PDEPathGetPaintOp(Elem(0)), paint);
    // Looking at the last word is enough. An open path ends in the coordinate F(10), which is
    // 655360 and cannot be mistaken for the close code.
    EXPECT_EQ(Data(Elem(0)).back() == kPDEClosePath, closes);
  }
}

TEST_F(ContentReaderTest, ClipRulesWaitForTheNextPaintingOperator) {
  // re W n: the rectangle joins the clip, no element; the next painted path carries the clip.
  ASSERT_EQ(Read("0 0 10 10 re W n 1 1 m 2 2 l S"), 0u);
  ASSERT_EQ(Count(), 1);
  PDEClip clip = PDEElementGetClip(Elem(0));
  ASSERT_NE(clip, nullptr);
  ASSERT_EQ(PDEClipGetNumElems(clip), 1);
  // A clip member records its rule in its own paint operation: fill for W, even-odd fill for W*.
  EXPECT_EQ(PDEPathGetPaintOp(PDEClipGetElem(clip, 0)), kPDEFill);
  // re W* f: the filled path is appended without the clip it sets, and the clip holds a copy.
  PDERelease(content_);
  content_ = PDEContentCreate();
  ASSERT_EQ(Read("0 0 10 10 re W* f 1 1 m 2 2 l S"), 0u);
  ASSERT_EQ(Count(), 2);
  EXPECT_EQ(PDEElementGetClip(Elem(0)), nullptr);
  EXPECT_EQ(PDEPathGetPaintOp(Elem(0)), kPDEFill);
  clip = PDEElementGetClip(Elem(1));
  ASSERT_EQ(PDEClipGetNumElems(clip), 1);
  // The element and the clip member need separate objects because their paint operations differ,
  // nonzero fill for f and even-odd for W*, although the segments are the same.
  EXPECT_NE(PDEClipGetElem(clip, 0), Elem(0));
  EXPECT_EQ(PDEPathGetPaintOp(PDEClipGetElem(clip, 0)), kPDEEoFill);
  EXPECT_EQ(Data(PDEClipGetElem(clip, 0)), Data(Elem(0)));
  // W Q before painting: the rule goes with the record.
  PDERelease(content_);
  content_ = PDEContentCreate();
  ASSERT_EQ(Read("q 0 0 10 10 re W Q n 0 0 5 5 re f"), 0u);
  // Q discards the pending rule but not the path under construction, so n appends the rectangle as
  // an unpainted element instead of moving it into the clip. The fill is the second element.
  ASSERT_EQ(Count(), 2);
  EXPECT_EQ(PDEPathGetPaintOp(Elem(0)), 0u);
  EXPECT_EQ(PDEElementGetClip(Elem(1)), nullptr);
}

TEST_F(ContentReaderTest, ThePathBufferGrowsAndShrinksBackAfterPainting) {
  std::string text = "0 0 m";
  for (int i = 0; i < 2000; ++i) text += " 1 1 l";
  ASErrorCode code = 0;
  _t_PDEState* state = ReadKeepingState(text, &code);
  EXPECT_EQ(code, 0u);
  // 2,001 segments of 12 bytes are 24,012 bytes. Past 4,096 the capacity goes through 6,144,
  // 8,192, 12,288 and 16,384 to 24,576, the first size that holds them.
  EXPECT_EQ(state->pathLength, 12u * 2001);
  // 1,024-byte steps to 4,096, then powers of two above a quarter of the capacity.
  EXPECT_EQ(state->pathCapacity, 24576u);
  PEContRdDestroy(state);
  state = ReadKeepingState(text + " S", &code);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(state->pathCapacity, 1024u);
  EXPECT_EQ(state->pathLength, 0u);
  PEContRdDestroy(state);
  // The first read ended without painting, so the element at index 0 comes from the second. It
  // must still hold all its segments after the buffer has shrunk.
  EXPECT_EQ(Data(Elem(0)).size(), 3u * 2001);
}

// ---- Marked content ----

TEST_F(ContentReaderTest, SequencesBecomeContainersOfWhatTheyPaint) {
  // Indirect, so that the container can be checked to refer to this very object. The first
  // sequence writes its dictionary in the contents and must be reported as inline; this one is
  // reached through Properties and must not.
  const CosObj oc1 = Dict({{"Type", Name("OCG")}}, true);
  const CosObj resources = Dict({{"Properties", Dict({{"oc1", oc1}})}});
  ASSERT_EQ(Read("/Span << /ActualText (x) >> BDC 0 0 m 1 1 l S EMC /OC /oc1 BDC 0 0 m 1 1 l S EMC",
                 resources),
            0u);
  ASSERT_EQ(Types(content_), std::vector<ASInt16>({kPDEContainer, kPDEContainer}));
  auto container = reinterpret_cast<PDEContainer>(Elem(0));
  EXPECT_EQ(PDEContainerGetTag(container), A("Span"));
  EXPECT_EQ(Types(PDEContainerGetContent(container)), std::vector<ASInt16>({kPDEPath}));
  CosObj dict;
  ASBool isInline = 0;
  ASSERT_TRUE(PDEContainerGetDict(container, &dict, &isInline));
  EXPECT_TRUE(isInline);
  EXPECT_EQ(CosObjGetType(CosDictGetByString(dict, "ActualText")), CosString);
  container = reinterpret_cast<PDEContainer>(Elem(1));
  EXPECT_EQ(PDEContainerGetTag(container), A("OC"));
  ASSERT_TRUE(PDEContainerGetDict(container, &dict, &isInline));
  EXPECT_FALSE(isInline);
  EXPECT_TRUE(CosObjEqual(dict, oc1));
}

TEST_F(ContentReaderTest, SequencesThatOnlyClipMoveIntoTheClip) {
  // The sequence paints nothing and only sets a clip, so no container may remain among the
  // elements. It becomes a single clip member that wraps the path, which keeps the tag with the
  // clipping.
  ASSERT_EQ(Read("/Clip BMC 0 0 10 10 re W n EMC 0 0 5 5 re f"), 0u);
  ASSERT_EQ(Types(content_), std::vector<ASInt16>({kPDEPath}));
  PDEClip clip = PDEElementGetClip(Elem(0));
  ASSERT_NE(clip, nullptr);
  ASSERT_EQ(PDEClipGetNumElems(clip), 1);
  PDEObject member = PDEClipGetElem(clip, 0);
  ASSERT_EQ(PDEObjectGetType(member), kPDEContainer);
  EXPECT_EQ(Types(PDEContainerGetContent(reinterpret_cast<PDEContainer>(member))),
            std::vector<ASInt16>({kPDEPath}));
  // A point inside keeps its place before the clipping path.
  PDERelease(content_);
  content_ = PDEContentCreate();
  ASSERT_EQ(Read("/Clip BMC /Here MP 0 0 10 10 re W n EMC 0 0 5 5 re f"), 0u);
  ASSERT_EQ(Types(content_), std::vector<ASInt16>({kPDEPath}));
  member = PDEClipGetElem(PDEElementGetClip(Elem(0)), 0);
  ASSERT_EQ(PDEObjectGetType(member), kPDEContainer);
  PDEContent inner = PDEContainerGetContent(reinterpret_cast<PDEContainer>(member));
  ASSERT_EQ(Types(inner), std::vector<ASInt16>({kPDEPlace, kPDEPath}));
  EXPECT_EQ(PDEPlaceGetTag(PDEContentGetElem(inner, 0)), A("Here"));
}

TEST_F(ContentReaderTest, MarkedContentOperandsAndNesting) {
  // BMC tolerates operands below its tag, while MP, BDC and DP raise for a leftover. The property
  // operand must be a dictionary or a name, so an integer there raises another code. An EMC alone
  // is accepted.
  const std::pair<const char*, ASErrorCode> cases[] = {
      {"EMC", 0},
      {"1 2 /Tag BMC EMC", 0},
      {"1 /Tag MP", 0x20070022},
      {"1 /Tag /P BDC EMC", 0x20070022},
      {"1 /Tag << >> DP", 0x20070022},
      {"/Tag 5 BDC", 0x40000003},
      {"/Tag 5 DP", 0x40000003},
  };
  for (const auto& [text, code] : cases) EXPECT_EQ(Read(text), code) << text;
  // Marked content nests as deep as the level stack allows; deeper raises.
  std::string deep;
  for (int i = 0; i < 1000; ++i) deep += "/T BMC ";
  // A thousand open sequences are read and then closed at the end of the contents. The loop below
  // brings the total to 100,000, which must end in a raised code rather than in unbounded nesting.
  EXPECT_EQ(Read(deep), 0u);
  for (int i = 0; i < 99000; ++i) deep += "/T BMC ";
  EXPECT_EQ(Read(deep), 0x40000003u);
}

// Real files carry EMCs that close nothing: each is dropped, the page reads on, and handlers of
// content warnings hear of the first of the parse.
TEST_F(ContentReaderTest, StrayEndsAreDroppedWithAWarning) {
  // The handler is a plain function pointer, so it is static and reaches its list through the
  // client pointer given at registration.
  struct Heard {
    std::vector<ASErrorCode> codes;
    static void Proc(ASUns32 kind, ASUns32 subkind, void*, ASUns32, ASUns32, void* record,
                     void* client) {
      EXPECT_EQ(kind, kIPWarningKind);
      EXPECT_EQ(subkind, kIPWarningSubkind);
      static_cast<Heard*>(client)->codes.push_back(static_cast<IPWarningRecord*>(record)->code);
    }
  } heard;
  ASExternalWarningHandlerRegister(&Heard::Proc, kIPWarningKind, &heard);
  // Four of these EMCs close nothing: after the first S, after the one that closes A, inside the
  // text object and at the very end. The list of codes must still hold one entry, since later ones
  // in the same parse are dropped silently.
  const ASErrorCode code = Read(
      "0 0 m 1 1 l S EMC /A BMC 2 2 m 3 3 l S EMC EMC BT 0 0 Td EMC ET 4 4 5 5 re f EMC");
  // Unregistered before the first assertion that can leave the test; returning earlier would keep
  // a pointer to the local list registered.
  ASExternalWarningHandlerUnregister(&Heard::Proc, &heard);
  ASSERT_EQ(code, 0u);
  EXPECT_EQ(Types(content_), std::vector<ASInt16>({kPDEPath, kPDEContainer, kPDEPath}));
  EXPECT_EQ(heard.codes, std::vector<ASErrorCode>({0x40100002}));
  EXPECT_EQ(Types(PDEContainerGetContent(reinterpret_cast<PDEContainer>(Elem(1)))),
            std::vector<ASInt16>({kPDEPath}));
}

// Sequences left open at the end close as EMC would close them, keeping what they painted.
TEST_F(ContentReaderTest, SequencesOpenAtTheEndAreClosed) {
  // Neither sequence has an EMC. They must close from the inside out, so that B ends up within A
  // and the path within B, not side by side in the page.
  ASSERT_EQ(Read("/A BMC /B BMC 0 0 m 1 1 l S"), 0u);
  ASSERT_EQ(Types(content_), std::vector<ASInt16>({kPDEContainer}));
  PDEContent outer = PDEContainerGetContent(reinterpret_cast<PDEContainer>(Elem(0)));
  ASSERT_EQ(Types(outer), std::vector<ASInt16>({kPDEContainer}));
  EXPECT_EQ(Types(PDEContainerGetContent(
                reinterpret_cast<PDEContainer>(PDEContentGetElem(outer, 0)))),
            std::vector<ASInt16>({kPDEPath}));
}

TEST_F(ContentReaderTest, SkippedMarkedContentLeavesOnlyWhatIsPainted) {
  _t_PDEState* state = nullptr;
  ASSERT_EQ(RaisedBy([&] {
              // With this flag the sequence yields no container, and its path goes straight into
              // the content. Neither the marked point nor the unknown operator at the end leaves
              // an element, so nothing but the path remains.
              state = PDEContentParseStream(content_,
                                            Stream("/A BMC 0 0 m 1 1 l S EMC /P << >> DP zz"),
                                            CosNewNull(), kPEContRdSkipMarkedContent, 0);
              PEContRdRun(state);
              PEContRdDestroy(state);
            }),
            0u);
  EXPECT_EQ(Types(content_), std::vector<ASInt16>({kPDEPath}));
}

TEST_F(ContentReaderTest, IncrementalStepsDeliverMarkersAroundWhatIsPainted) {
  // Containers cannot be built in steps, as the caller may have removed the earlier elements by
  // the time EMC is read. Begin and end markers therefore go out as elements of their own, in the
  // order of the contents.
  const std::pair<const char*, std::vector<ASInt16>> cases[] = {
      {"/A BMC 0 0 m 1 1 l S EMC", {kPDEBeginContainer, kPDEPath, kPDEEndContainer}},
      {"/A BMC EMC 0 0 m 1 1 l S", {kPDEBeginContainer, kPDEEndContainer, kPDEPath}},
      {"/A BMC /P MP EMC", {kPDEBeginContainer, kPDEPlace, kPDEEndContainer}},
      // A step cannot tell an EMC that closes nothing from one whose begin marker went out in
      // an earlier step: it delivers its end marker either way, and a writer writes it back.
      {"0 0 m 1 1 l S EMC 2 2 m 3 3 l S", {kPDEPath, kPDEEndContainer, kPDEPath}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    PDERelease(content_);
    content_ = PDEContentCreate();
    _t_PDEState* state = nullptr;
    const CosObj stream = Stream(text);
    ASSERT_EQ(RaisedBy([&] {
                state = PDEContentParseStream(content_, stream, CosNewNull(), 0, 1);
              }),
              0u);
    std::vector<ASInt16> delivered;
    // The bound keeps a reader that never reports the end from hanging the test. Ten steps are
    // more than the three elements and the final report need.
    for (int step = 0; step < 10; ++step) {
      ASBool done = 0;
      ASSERT_EQ(RaisedBy([&] { done = PEContRdRun(state); }), 0u);
      // Collected before looking at the result, so elements that arrive together with the final
      // report are counted too.
      for (ASInt16 type : Types(content_)) delivered.push_back(type);
      while (Count() > 0) PDEContentRemoveElem(content_, 0);
      if (done) break;
    }
    PEContRdDestroy(state);
    EXPECT_EQ(delivered, expected);
  }
}

TEST_F(ContentReaderTest, GlyphMetricsGoIntoTheContentAttributes) {
  ASSERT_EQ(Read("750 0 d0"), 0u);
  PDEContentAttrs attrs;
  PDEContentGetAttrs(content_, &attrs, sizeof attrs);
  EXPECT_EQ(attrs.flags, static_cast<ASUns32>(kPDESetCharWidth));
  EXPECT_EQ(attrs.wx, F(750));
  EXPECT_EQ(attrs.wy, 0);
  // Read into the same content, so d1 must add its flag and box to the attributes that d0 left.
  ASSERT_EQ(Read("500 0 -10 -20 510 700 d1"), 0u);
  PDEContentGetAttrs(content_, &attrs, sizeof attrs);
  EXPECT_EQ(attrs.flags, static_cast<ASUns32>(kPDESetCharWidth | kPDESetCacheDevice));
  EXPECT_EQ(attrs.lly, F(-20));
  EXPECT_EQ(attrs.ury, F(700));
  // PS takes no operand here, so its string counts as left over.
  EXPECT_EQ(Read("(x) PS"), 0x20070022u);
}

TEST_F(ContentReaderTest, Type3FontsWithoutResourcesShareTheIndirectOnesTheirGlyphsName) {
  // Empty streams are enough, since the test looks at which objects are shared and never draws
  // them. What matters is that they are indirect.
  const CosObj image = Stream("");
  const CosObj late = Stream("");
  const CosObj lost = Stream("");
  const CosObj gs1 = Dict({{"LW", Real(2)}}, true);
  // Builds an indirect Type 3 font with a single glyph procedure and deliberately no Resources
  // entry, the condition under which the reader supplies one.
  auto type3 = [&](const std::string& glyph) {
    return Dict({{"Subtype", Name("Type3")}, {"CharProcs", Dict({{"g", Stream(glyph)}})}}, true);
  };
  // The inline image's size comes from its Indexed space's base: 3 components of 2 pixels.
  const CosObj a = type3("/Im1 Do /GS2 gs BI /W 2 /H 1 /BPC 8 /CS [/I /RGB 1 <000000FFFFFF>] ID "
                         "abcdef EI /Late Do");
  // Six bytes of image data are expected here as well, so the text ab EI with its trailing space
  // is consumed as data. No EI follows it, and the name Lost after it is not collected.
  const CosObj b = type3("/GS1 gs BI /W 2 /H 1 /BPC 8 /CS [/I /RGB 1 <000000FFFFFF>] ID ab EI "
                         "/Lost Do");
  // This font has Resources of its own, although empty. It must stay empty even though its glyph
  // names Im1, which the page does define.
  const CosObj own = Dict({{"Subtype", Name("Type3")},
                           {"CharProcs", Dict({{"g", Stream("/Im1 Do")}})},
                           {"Resources", Dict({})}},
                          true);
  const CosObj resources =
      Dict({{"XObject", Dict({{"Im1", image}, {"Late", late}, {"Lost", lost}})},
            {"ExtGState", Dict({{"GS1", gs1}, {"GS2", Dict({{"LW", Real(3)}})}})},
            {"Font", Dict({{"A", a}, {"B", b}, {"Own", own}})}});
  // The page's contents are empty, so the sharing is driven by the Font resources and not by any
  // text that uses the fonts. It changes the font dictionaries themselves, which the checks below
  // read back.
  ASSERT_EQ(Read("", resources), 0u);
  const CosObj shared = CosDictGetByString(a, "Resources");
  ASSERT_EQ(CosObjGetType(shared), CosDict);
  // Both fonts get one and the same dictionary, gathered from the glyphs of both: the images come
  // from the first font and GS1 from the second.
  EXPECT_TRUE(CosObjEqual(CosDictGetByString(b, "Resources"), shared));
  const CosObj xobjects = CosDictGetByString(shared, "XObject");
  EXPECT_TRUE(CosObjEqual(CosDictGetByString(xobjects, "Im1"), image));
  EXPECT_TRUE(CosObjEqual(CosDictGetByString(xobjects, "Late"), late));
  EXPECT_FALSE(CosDictKnown(xobjects, A("Lost")));
  const CosObj states = CosDictGetByString(shared, "ExtGState");
  EXPECT_TRUE(CosObjEqual(CosDictGetByString(states, "GS1"), gs1));
  // GS2 is named by a glyph but is a direct dictionary in the page's resources, and direct entries
  // are not shared.
  EXPECT_FALSE(CosDictKnown(states, A("GS2")));
  EXPECT_EQ(CosDictLength(CosDictGetByString(own, "Resources")), 0);
}

// ---- Text objects ----

TEST_F(ContentReaderTest, LineWidthsInsideTextObjectsFollowTheMatrix) {
  // Inside the text object the width 4 is scaled by the matrix to 4 x 0.5 = 2. After ET the
  // unscaled 4 applies again, so the width set inside outlives the text object in its original
  // units.
  ASSERT_EQ(Read("0.5 0 0 0.5 0 0 cm BT 4 w 0 0 m 1 1 l S ET 0 0 m 1 1 l S"), 0u);
  ASSERT_EQ(Count(), 2);
  EXPECT_EQ(GState(0).lineWidth, F(2));
  EXPECT_EQ(GState(1).lineWidth, F(4));
  // BT itself scales the width in force and ET gives it back.
  PDERelease(content_);
  content_ = PDEContentCreate();
  ASSERT_EQ(Read("3 w 2 0 0 2 0 0 cm BT 0 0 m 1 1 l S ET 0 0 m 1 1 l S"), 0u);
  EXPECT_EQ(GState(0).lineWidth, F(6));
  EXPECT_EQ(GState(1).lineWidth, F(3));
}

TEST_F(ContentReaderTest, PositioningOperatorsMoveTheLineOrigin) {
  struct Case {
    const char* text;
    PEPoint origin;
    double negatedLeading;
  };
  // TL stores its value negated, so T* simply adds it: 10 TL gives an origin of -10. TD moves and
  // sets the leading at once, -14 and then -28 after T*. Successive Td offsets add up, and Tm puts
  // the origin back to zero.
  const Case cases[] = {
      {"BT 10 TL T*", {0, -10}, -10},
      {"BT 0 -14 TD T*", {0, -28}, -14},
      {"BT 5 7 Td 1 1 Td", {6, 8}, 0},
      {"BT 5 7 Td 1 0 0 1 3 3 Tm", {0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASErrorCode code = 0;
    _t_PDEState* state = ReadKeepingState(c.text, &code);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(state->current->lineOrigin.x, c.origin.x);
    EXPECT_EQ(state->current->lineOrigin.y, c.origin.y);
    EXPECT_EQ(state->current->negatedLeading, c.negatedLeading);
    PEContRdDestroy(state);
  }
  ASErrorCode code = 0;
  _t_PDEState* state = ReadKeepingState("2 0 0 2 0 0 cm BT 1 0 0 1 3 4 Tm 1 Tc 3 Tw 4 Tr 90 Tz 1.5 Ts",
                                        &code);
  EXPECT_EQ(code, 0u);
  const PEMatrix& tm = state->current->textMatrix;
  // The stored text matrix already includes the page matrix: the offset 3 4 comes out as 6 8 under
  // a scale of 2, and the unit scale as 2.
  EXPECT_EQ(std::vector<double>({tm.a, tm.d, tm.e, tm.f}), std::vector<double>({2, 2, 6, 8}));
  const PDETextState& ts = state->current->textState;
  // Five bits for the five text operators given. The gap at 0x8 belongs to none of them and must
  // stay clear.
  EXPECT_EQ(ts.flags, 0x37u);
  EXPECT_EQ(ts.renderMode, 4);
  // The scale is kept as the percentage written, 90, and not as the factor 0.9.
  EXPECT_EQ(ts.hScale, F(90));
  EXPECT_EQ(ts.textRise, F(1.5));
  PEContRdDestroy(state);
}

TEST_F(ContentReaderTest, ClipPathsOfATextObjectAreGroupedAtItsEnd) {
  // Two clip members added inside one text object clip as one group; a Q inside prevents it.
  ASSERT_EQ(Read("BT 0 0 10 10 re W n 5 5 10 10 re W n ET 0 0 1 1 re f"), 0u);
  PDEClip clip = PDEElementGetClip(Elem(0));
  ASSERT_EQ(PDEClipGetNumElems(clip), 1);
  PDEObject group = PDEClipGetElem(clip, 0);
  ASSERT_EQ(PDEObjectGetType(group), kPDEGroup);
  EXPECT_EQ(Types(PDEGroupGetContent(group)), std::vector<ASInt16>({kPDEPath, kPDEPath}));
  PDERelease(content_);
  content_ = PDEContentCreate();
  // Here Q takes the clip back to what it was before BT, which is none. ET must then not group
  // members that are no longer in force, so the fill carries no clip.
  ASSERT_EQ(Read("q BT 0 0 10 10 re W n 5 5 10 10 re W n Q ET 0 0 1 1 re f"), 0u);
  EXPECT_EQ(PDEElementGetClip(Elem(0)), nullptr);
  PDERelease(content_);
  content_ = PDEContentCreate();
  // A Q with only the base record left is ignored altogether.
  ASSERT_EQ(Read("BT 0 0 10 10 re W n 5 5 10 10 re W n Q ET 0 0 1 1 re f"), 0u);
  // Because the Q was ignored, ET still groups the two rectangles into one member. Without the
  // grouping the count would be two.
  EXPECT_EQ(PDEClipGetNumElems(PDEElementGetClip(Elem(0))), 1);
}

}  // namespace
