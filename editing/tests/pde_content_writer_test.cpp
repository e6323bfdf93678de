// The content writer: the bytes of small contents, the q/Q, cm and clip rules, graphic-state
// and colour diffing, marked content and the errors; streams checked again by the reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cos/cos_streams.h"
#include "editing/images/pde_ext_gstate.h"
#include "editing/pde_clip.h"
#include "editing/pde_colorspace.h"
#include "editing/pde_contents.h"
#include "editing/pde_cos_objects.h"
#include "editing/pde_path.h"
#include "editing/images/pde_image.h"
#include "editing/text/pde_text.h"
#include "document/pd_doc_save.h"
#include "editing/reader/pe_contrd.h"
#include "editing/tests/content_writer_env.h"
#include "editing/tests/editing_env.h"
#include "editing/writer/pde_content_writer.h"
#include "editing/writer/pde_res_names.h"
#include "support/streams/as_stm_adaptor.h"
#include "testing/test_support.h"

namespace content_writer_test {

using editing_test::EditingTest;

// Converts to 16.16 fixed point: 0.5 becomes 32768 and 300 becomes 19660800. The cast cuts off the
// rest, so 0.2 becomes 13107, slightly below 0.2. Arguments have to stay under 32768 in size to
// fit the 32 bits.
constexpr ASFixed Fx(double v) { return static_cast<ASFixed>(v * 65536); }
ASAtom At(const char* text) { return ASAtomFromString(text); }

// Reads through the stream's filters, so the tests compare operators and not encoded bytes.
std::string StreamData(CosObj stream) {
  return content_writer_env::ReadStm(CosStreamOpenStm(stream, kCosOpenDecoded));
}

// Moves on by one character after a hit, so overlapping matches count too. The search is case
// sensitive, which lets a test count "q\n" and "Q\n" apart.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Gives a test one document and one content to fill and write. Objects a test creates go through
// Hold, which leaves their creation reference to the fixture; content_ has a reference of its own,
// so a test that swaps it has to release the old content and own a reference to the new one.
class ContentWriterTest : public EditingTest {
 protected:
  void SetUp() override {
    EditingTest::SetUp();
    PDDoc doc = NewDoc();
    ASSERT_NE(doc, nullptr);
    cos_ = CosOf(doc);
    content_ = PDEContentCreate();
  }
  void TearDown() override {
    // The objects are released while the base fixture has not yet torn down, since their Cos
    // objects belong to its document.
    for (PDEObject o : held_) PDERelease(o);
    held_.clear();
    PDERelease(content_);
    EditingTest::TearDown();
  }
  // Released at tear-down.
  template <class T>
  T Hold(T o) {
    // The cast lets handles of different types share one list. The handle comes back unchanged, so
    // a creation call can be wrapped in place. Holding the same handle twice would release it
    // twice, so a second owner needs its own PDEAddRef.
    held_.push_back(reinterpret_cast<PDEObject>(o));
    return o;
  }

  // Makes a rectangle in its own coordinates; the matrix is set on the element beside it and
  // reaches the stream as a cm, not as changed numbers. The default graphic state is attached
  // here, and a test that wants another calls SetGState again on the result.
  PDEObject Rect(double x, double y, double w, double h, ASUns32 paint = kPDEFill,
                 ASFixedMatrix matrix = kPDEIdentity) {
    PDEObject path = Hold(PDEPathCreate());
    PDEPathAddSegment(path, kPDERect, Fx(x), Fx(y), Fx(w), Fx(h), 0, 0);
    PDEPathSetPaintOp(path, paint);
    PDEElementSetMatrix(path, &matrix);
    SetGState(path, [](PDEGraphicState&) {});
    return path;
  }
  // A graphic state of the defaults changed by `change`.
  template <class Change>
  void SetGState(PDEObject element, Change change) {
    PDEGraphicState g;
    PDEGraphicStateInitDefault(&g, sizeof g);
    // This copy remembers the two colour spaces the defaults came with. `change` may put other
    // spaces into g, such as an rgbSpace that held_ owns, and releasing through g afterwards would
    // then drop a reference this function does not own while leaking the default one.
    PDEGraphicState defaults = g;
    change(g);
    PDEElementSetGState(element, &g, sizeof g);
    // Released after the element has been given its state, so the default spaces are still alive
    // while PDEElementSetGState reads them.
    PDERelease(defaults.fillColorSpec.space);
    PDERelease(defaults.strokeColorSpec.space);
  }
  void Add(PDEObject element, PDEContent content = nullptr) {
    // The largest position places the element behind those already there. The expected streams
    // below depend on elements being written in the order of the Add calls.
    PDEContentAddElem(content ? content : content_, 0x7FFFFFFF, element);
  }
  PDEObject Clip(std::vector<PDEObject> elements) {
    PDEObject clip = Hold(PDEClipCreate());
    // The order counts: the writer compares clips from the front, and marker pairs in a clip must
    // come as begin, contents, end.
    for (PDEObject e : elements) PDEClipAddElem(clip, 0x7FFFFFFF, e);
    return clip;
  }

  // The stream's data; the code raised in *code when given, else expected to be 0.
  std::string Write(ASUns32 flags, CosObj* resources = nullptr, ASErrorCode* code = nullptr,
                    const PDEContentAttrs* attrs = nullptr, const PDEFilterArray* filters = nullptr,
                    CosObj* streamOut = nullptr) {
    // Both outs begin as null and are checked again after a raise, so a writer that stored a
    // half-made stream or dictionary before failing would be caught.
    CosObj stream = CosNewNull(), res = CosNewNull();
    const ASErrorCode raised = RaisedBy([&] {
      PDEContentToCosObj(content_, flags, const_cast<PDEContentAttrs*>(attrs),
                         attrs ? sizeof *attrs : 0, cos_, filters, &stream, &res);
    });
    // The code is stored on success as well, as 0, so a value left from an earlier call cannot
    // satisfy a later check.
    if (code)
      *code = raised;
    else
      EXPECT_EQ(raised, 0u);
    if (resources) *resources = res;
    if (streamOut) *streamOut = stream;
    // An empty string is returned for a failure, but an empty content gives the same, so callers
    // tell the two apart by the code.
    if (raised) {
      EXPECT_EQ(CosObjGetType(stream), CosNull);
      EXPECT_EQ(CosObjGetType(res), CosNull);
      return "";
    }
    return StreamData(stream);
  }

  CosDoc cos_ = nullptr;
  PDEContent content_ = nullptr;
  std::vector<PDEObject> held_;
};

// A quarter turn counterclockwise followed by a move: x' = 300 - y and y' = 100 + x, so the point
// (10, 0) lands on (300, 110).
ASFixedMatrix Rotated() { return {0, Fx(1), Fx(-1), 0, Fx(300), Fx(100)}; }

TEST_F(ContentWriterTest, SmallContentsGiveExactBytes) {
  CosObj res;
  // Nothing to draw still gives a stream and a resource dictionary, both empty, rather than null
  // outs.
  EXPECT_EQ(Write(0, &res), "");
  EXPECT_EQ(CosObjGetType(res), CosDict);
  EXPECT_EQ(CosDictLength(res), 0);

  Add(Rect(10, 10, 100, 50, kPDEStroke | kPDEFill));
  // Black and a line width of 1 equal the assumed initial state, so no operator is written for
  // them, and fill with stroke becomes the single operator B.
  EXPECT_EQ(Write(kPDEWriteAssumeInitialState), "10 10 100 50 re\nB\n");
  // Without the initial state assumed the colours and the stroke values are written.
  const std::string full = Write(0);
  EXPECT_NE(full.find("0 g\n"), std::string::npos) << full;
  EXPECT_NE(full.find("1 w "), std::string::npos) << full;

  PDEContentRemoveElem(content_, 0);
  PDEObject thick = Rect(0, 0, 5, 5, kPDEStroke);
  SetGState(thick, [](PDEGraphicState& g) { g.lineWidth = Fx(2); });
  Add(thick);
  // The width of 2 is the one value that differs from the initial state, so it is the one setting
  // written.
  EXPECT_EQ(Write(kPDEWriteAssumeInitialState), "2 w \n0 0 5 5 re\nS\n");
}

TEST_F(ContentWriterTest, DefaultSpacesAreNamedInTheResources) {
  // Made indirect, so the comparison at the end is between references to the same array.
  const CosObj cal = CosNewArray(cos_, 1, 2);
  CosArrayPut(cal, 0, CosNewNameFromString(cos_, 0, "CalRGB"));
  const CosObj params = CosNewDict(cos_, 0);
  const CosObj white = CosNewArray(cos_, 0, 3);
  for (ASInt32 i = 0; i < 3; ++i) CosArrayPut(white, i, CosNewInteger(cos_, 0, 1));
  CosDictPut(params, At("WhitePoint"), white);
  CosArrayPut(cal, 1, params);
  content_->defaultRGB = PDEColorSpaceFromCosObj(cal);
  CosObj res;
  // The content has no elements, so the resource comes from the content's default space itself and
  // not from an operator that uses it. The count of 1 below shows that unset defaults add no
  // entry.
  Write(0, &res);
  const CosObj spaces = CosDictGet(res, At("ColorSpace"));
  ASSERT_EQ(CosObjGetType(spaces), CosDict);
  EXPECT_TRUE(CosObjEqual(CosDictGet(spaces, At("DefaultRGB")), cal));
  EXPECT_EQ(CosDictLength(spaces), 1);
}

TEST_F(ContentWriterTest, GlyphProceduresStartWithTheirMetrics) {
  PDEContentAttrs attrs{};
  attrs.wx = Fx(750);
  attrs.urx = Fx(700);
  attrs.ury = Fx(700);
  // With this flag the metrics are written as d1, which takes the advance and the bounding box: wx
  // wy llx lly urx ury. Without it d0 takes the advance alone, and the box still present in the
  // record is ignored.
  attrs.flags = kPDESetCacheDevice;
  EXPECT_EQ(Write(kPDEWriteType3Glyph, nullptr, nullptr, &attrs), "750 0 0 0 700 700 d1\n");
  attrs.flags = 0;
  EXPECT_EQ(Write(kPDEWriteType3Glyph, nullptr, nullptr, &attrs), "750 0 d0\n");
}

TEST_F(ContentWriterTest, AShortAttributeRecordReadsAsZerosBeyondItsSize) {
  // Only the flags and wx are given; the rest of the record must not be read.
  struct Short {
    // These fields must match the start of PDEContentAttrs in order and type, because the writer
    // reads the record by its byte size.
    ASUns32 flags;
    ASFixed wx;
  } given{kPDESetCacheDevice, Fx(500)};
  CosObj stream = CosNewNull(), res = CosNewNull();
  // Called directly because Write passes the size of a full record. The expected d1 line has 500
  // from wx and zeros for wy and the four box values.
  ASSERT_EQ(RaisedBy([&] {
              PDEContentToCosObj(content_, kPDEWriteType3Glyph, &given, sizeof given, cos_,
                                 nullptr, &stream, &res);
            }),
            0u);
  EXPECT_EQ(StreamData(stream), "500 0 0 0 0 0 d1\n");
}

TEST_F(ContentWriterTest, ElementMatricesShareOneQAndCm) {
  Add(Rect(0, 0, 10, 10, kPDEFill, Rotated()));
  Add(Rect(20, 0, 10, 10, kPDEFill, Rotated()));
  std::string out = Write(kPDEWriteAssumeInitialState);
  // The second rectangle has the same matrix as the first, so it is drawn under the q and cm
  // already open, and one Q closes both.
  EXPECT_EQ(out, "q\n0 1 -1 0 300 100 cm\n0 0 10 10 re\nf\n20 0 10 10 re\nf\nQ\n");
  // Back at identity: the q closes and no cm is written.
  Add(Rect(1, 1, 2, 2));
  out = Write(kPDEWriteAssumeInitialState);
  EXPECT_EQ(out,
            "q\n0 1 -1 0 300 100 cm\n0 0 10 10 re\nf\n20 0 10 10 re\nf\nQ\n1 1 2 2 re\nf\n");
  // A third matrix under the open q: Q, q and the new cm from identity.
  const ASFixedMatrix kMoved = {Fx(1), 0, 0, Fx(1), Fx(5), Fx(7)};
  // The cm operator multiplies into the matrix in force and does not replace it. Going from the
  // rotated matrix to the moved one therefore takes a Q back to identity before the new cm, which
  // gives two q and two Q in the whole stream.
  PDEContentRemoveElem(content_, 2);
  Add(Rect(1, 1, 2, 2, kPDEFill, kMoved));
  out = Write(kPDEWriteAssumeInitialState);
  EXPECT_EQ(Count(out, "q\n"), 2u) << out;
  EXPECT_EQ(Count(out, "Q\n"), 2u) << out;
  EXPECT_NE(out.find("Q\nq\n1 0 0 1 5 7 cm\n"), std::string::npos) << out;
}

TEST_F(ContentWriterTest, ClipsAreWrittenOnlyWhereTheyChange) {
  PDEObject clipPath = Rect(0, 0, 50, 50, kPDEFill);
  PDEObject evenOdd = Rect(5, 5, 20, 20, kPDEEoFill);
  PDEObject shared = Clip({clipPath});
  // Starts with the same path object as `shared`. The writer can keep the first clip in force and
  // add just the second path, which it does under a second q.
  PDEObject deeper = Clip({clipPath, evenOdd});
  PDEObject a = Rect(1, 1, 5, 5), b = Rect(2, 2, 5, 5), c = Rect(3, 3, 5, 5), d = Rect(4, 4, 1, 1);
  PDEElementSetClip(a, shared);
  PDEElementSetClip(b, shared);
  PDEElementSetClip(c, deeper);
  for (PDEObject e : {a, b, c, d}) Add(e);
  const std::string out = Write(kPDEWriteAssumeInitialState);
  // A clip can only be narrowed within a q, never widened, so reaching d, which has no clip, takes
  // two Qs. The paint operator of a clip path chooses its rule: kPDEFill gives W and kPDEEoFill
  // gives W*.
  EXPECT_EQ(out,
            "q\n0 0 50 50 re\nW n\n1 1 5 5 re\nf\n2 2 5 5 re\nf\n"
            "q\n5 5 20 20 re\nW* n\n3 3 5 5 re\nf\n"
            "Q\nQ\n4 4 1 1 re\nf\n");
}

TEST_F(ContentWriterTest, ColoursIntentsAndExtGStatesAreDiffed) {
  PDEObject rgbSpace = Hold(PDEColorSpaceCreateFromName(At("DeviceRGB")));
  PDEObject gray = Rect(0, 0, 1, 1), rgb = Rect(0, 0, 2, 2), invisible = Rect(0, 0, 3, 3);
  // Changes the level and keeps the default gray space, so the operator is g with one number.
  SetGState(gray, [](PDEGraphicState& g) { g.fillColorSpec.value.color[0] = Fx(0.5); });
  SetGState(rgb, [&](PDEGraphicState& g) {
    g.fillColorSpec.space = rgbSpace;
    g.fillColorSpec.value.color[0] = Fx(1);
  });
  SetGState(invisible, [&](PDEGraphicState& g) {
    g.fillColorSpec.space = rgbSpace;
    // Component 0 keeps its default of 0, so this is 0 1 0 in the same space as the element
    // before. Despite the variable's name the rectangle is filled like the others.
    g.fillColorSpec.value.color[1] = Fx(1);
    g.renderIntent = At("Perceptual");
  });
  PDEObject ext = Hold(PDEExtGStateCreate(cos_));
  PDEExtGStateSetOpacityStroke(ext, Fx(0.5));
  PDEObject faded = Rect(0, 0, 4, 4);
  SetGState(faded, [&](PDEGraphicState& g) {
    g.extGState = ext;
    // Setting the pointer is paired with its flag in wasSetFlags, which marks the extended state
    // as given.
    g.wasSetFlags |= kPDEExtGStateSet;
  });
  PDEObject plain = Rect(0, 0, 5, 5);
  for (PDEObject e : {gray, rgb, invisible, faded, plain}) Add(e);
  CosObj res;
  const std::string out = Write(kPDEWriteAssumeInitialState, &res);
  // Settings are written as differences from the element before, not from the defaults. The
  // element faded uses default colour and intent, yet it needs 0 g and /RelativeColorimetric ri
  // because its predecessor changed both. The last element has no extended state, and with no q to
  // close, the stroke opacity is put back by a second dictionary, GS1, with CA 1.
  EXPECT_EQ(out,
            "0.5 g\n0 0 1 1 re\nf\n"
            "1 0 0 rg\n0 0 2 2 re\nf\n"
            "0 1 0 rg\n/Perceptual ri\n0 0 3 3 re\nf\n"
            "0 g\n/RelativeColorimetric ri\n/GS0 gs\n0 0 4 4 re\nf\n"
            "/GS1 gs\n0 0 5 5 re\nf\n");
  const CosObj states = CosDictGet(res, At("ExtGState"));
  ASSERT_EQ(CosObjGetType(states), CosDict);
  EXPECT_FLOAT_EQ(CosFloatValue(CosDictGet(CosDictGet(states, At("GS0")), At("CA"))), 0.5f);
  // The reset dictionary puts the opacity back.
  EXPECT_FLOAT_EQ(CosFloatValue(CosDictGet(CosDictGet(states, At("GS1")), At("CA"))), 1.0f);
}

TEST_F(ContentWriterTest, ContainersKeepAnOpenTextObjectOnlyAroundMarkedContent) {
  // A marked point paints nothing and is allowed between BT and ET, while path operators are not.
  // The two containers differ in just that, which decides whether the open text object may stay.
  PDEContent onlyPoints = Hold(PDEContentCreate());
  Add(Hold(PDEPlaceCreate(nullptr, At("Here"), 0)), onlyPoints);
  PDEContainer quiet = PDEContainerCreate(At("Span"), nullptr, 0);
  Hold(reinterpret_cast<PDEObject>(quiet));
  PDEContainerSetContent(quiet, onlyPoints);
  PDEContent withPath = Hold(PDEContentCreate());
  Add(Rect(0, 0, 1, 1), withPath);
  const CosObj props = CosNewDict(cos_, 0);
  CosDictPut(props, At("MCID"), CosNewInteger(cos_, 0, 3));
  // The last argument asks for an inline property list, so the dictionary appears in the stream
  // itself and no Properties resource is involved.
  PDEContainer painted = PDEContainerCreate(At("P"), &props, 1);
  Hold(reinterpret_cast<PDEObject>(painted));
  PDEContainerSetContent(painted, withPath);
  PDEContent top = Hold(PDEContentCreate());
  Add(reinterpret_cast<PDEObject>(quiet), top);
  Add(reinterpret_cast<PDEObject>(painted), top);

  std::string out;
  ASSERT_EQ(RaisedBy([&] {
              // Runs the writer's inner steps on a state of its own, because the text object has
              // to be open before the elements are written, which a whole-content call gives no
              // chance to arrange.
              out = content_writer_env::WriteWithState(top, kPDEWriteAssumeInitialState, cos_, 0,
                                                       [&](PDEWriteState* s) {
                                                         PDEWriteBeginText(s);
                                                         PDEContentWriteElems(s, top);
                                                       });
            }),
            0u);
  // ET stands before the BDC of P and not inside it: text objects and marked content must nest, so
  // a BT from outside may not be closed within the container.
  EXPECT_EQ(out, "BT\n/Span BMC \n/Here MP\nEMC \nET\n/P <</MCID 3 >>BDC \n0 0 1 1 re\nf\nEMC \n");
}

TEST_F(ContentWriterTest, GroupsWriteNothingOfTheirOwnAndNamedPropertiesAreResources) {
  PDEContent inner = Hold(PDEContentCreate());
  Add(Rect(0, 0, 1, 1), inner);
  PDEObject group = Hold(PDEGroupCreate());
  PDEGroupSetContent(group, inner);
  Add(group);
  const CosObj props = CosNewDict(cos_, 1);
  CosDictPut(props, At("Lang"), CosNewString(cos_, 0, "en", 2));
  Add(Hold(PDEPlaceCreate(&props, At("Tag"), 0)));
  CosObj res;
  // The rectangle comes out as if it were in the content directly. The place was created without
  // the inline flag, so DP names its dictionary as /MC0 and the dictionary goes to the resources.
  EXPECT_EQ(Write(kPDEWriteAssumeInitialState, &res), "0 0 1 1 re\nf\n/Tag /MC0 DP\n");
  const CosObj named = CosDictGet(CosDictGet(res, At("Properties")), At("MC0"));
  EXPECT_TRUE(CosObjEqual(named, props));
}

TEST_F(ContentWriterTest, UnwritableContentsRaiseAndLeaveTheOutsNull) {
  ASErrorCode code = 0;
  // An end marker without its begin.
  PDEObject lonely = Rect(0, 0, 1, 1);
  // The clip holds the end marker alone, so there is nothing for it to close. The failure lies in
  // the clip, not in the painted rectangle.
  PDEElementSetClip(lonely, Clip({Hold(PDEEndContainerCreate())}));
  Add(lonely);
  Write(0, nullptr, &code);
  EXPECT_EQ(code, kASErrBadParm);
  // Takes the failing element out again, so the next case is tested alone and cannot raise because
  // of this one.
  PDEContentRemoveElem(content_, 0);

  // An empty container as a whole clip.
  PDEContainer empty = PDEContainerCreate(At("X"), nullptr, 0);
  // Such a clip has a container but no path, so there is nothing for W to act on.
  Hold(reinterpret_cast<PDEObject>(empty));
  PDEContainerSetContent(empty, Hold(PDEContentCreate()));
  PDEObject clipped = Rect(0, 0, 1, 1);
  PDEElementSetClip(clipped, Clip({reinterpret_cast<PDEObject>(empty)}));
  Add(clipped);
  Write(0, nullptr, &code);
  EXPECT_EQ(code, kASErrBadParm);
  PDEContentRemoveElem(content_, 0);

  // An inline property list that holds a stream.
  const CosObj props = CosNewDict(cos_, 0);
  // A stream in PDF is an indirect object, and a content stream cannot hold indirect references,
  // so this value has no inline form.
  CosDictPut(props, At("S"), CosNewEmptyStream(cos_));
  Add(Hold(PDEPlaceCreate(&props, At("Bad"), 1)));
  Write(0, nullptr, &code);
  EXPECT_EQ(code, kASErrBadParm);

  PDEContentRemoveElem(content_, 0);

  // An inline property list that reaches itself.
  const CosObj loop = CosNewDict(cos_, 1);
  // Writing this list inline would go round without end, so the writer has to notice the cycle and
  // raise.
  CosDictPut(loop, At("Again"), loop);
  Add(Hold(PDEPlaceCreate(&loop, At("Loop"), 1)));
  Write(0, nullptr, &code);
  EXPECT_EQ(code, kASErrBadParm);

  PDEContentRemoveElem(content_, 0);

  // Containers nested deeper than a reader takes them.
  PDEContent innermost = Hold(PDEContentCreate());
  Add(Rect(0, 0, 1, 1), innermost);
  // Each pass puts the content so far into a new container and that container into a new content,
  // so the nesting grows by one. It ends five levels past the writer's limit.
  for (int i = 0; i < kPDEWriteMaxNesting + 5; ++i) {
    PDEContainer level = Hold(PDEContainerCreate(At("L"), nullptr, 0));
    PDEContainerSetContent(level, innermost);
    innermost = Hold(PDEContentCreate());
    Add(reinterpret_cast<PDEObject>(level), innermost);
  }
  // The group hands the nested content to content_ as one element and writes nothing of its own,
  // so the depth comes from the containers.
  PDEObject outer = Hold(PDEGroupCreate());
  PDEGroupSetContent(outer, innermost);
  Add(outer);
  Write(0, nullptr, &code);
  EXPECT_EQ(code, kASErrBadParm);

  CosObj stream;
  // The same content with no resource out and no attributes: the error must be the same when the
  // caller does not ask for the resources.
  EXPECT_EQ(RaisedBy([&] {
              PDEContentToCosObj(content_, 0, nullptr, 0, cos_, nullptr, &stream, nullptr);
            }),
            kASErrBadParm);
}

TEST_F(ContentWriterTest, ClipMarkersFoldIntoContainers) {
  const CosObj props = CosNewDict(cos_, 1);
  CosDictPut(props, At("MCID"), CosNewInteger(cos_, 0, 1));
  PDEObject begin = Hold(PDEBeginContainerCreate(At("Clip"), &props, 0));
  PDEObject clipPath = Rect(0, 0, 9, 9, kPDEFill);
  // Three flat elements: a begin marker, a path and an end marker, which the writer turns into one
  // container.
  PDEObject clip = Clip({begin, clipPath, Hold(PDEEndContainerCreate())});
  PDEObject painted = Rect(1, 1, 1, 1);
  PDEElementSetClip(painted, clip);
  Add(painted);
  CosObj res;
  const std::string out = Write(kPDEWriteAssumeInitialState, &res);
  // The clip path and its W n stay between BDC and EMC, and the painted rectangle comes after the
  // EMC, still within the q that holds the clip.
  EXPECT_EQ(out, "q\n/Clip /MC0 BDC \n0 0 9 9 re\nW n\nEMC \n1 1 1 1 re\nf\nQ\n");
  // Writing changes the caller's clip: its three elements have become one container. Code that
  // keeps indexes into a clip cannot rely on them after a write.
  ASSERT_EQ(PDEClipGetNumElems(clip), 1);
  EXPECT_EQ(PDEObjectGetType(PDEClipGetElem(clip, 0)), kPDEContainer);
}

TEST_F(ContentWriterTest, FiltersAndFormKeysAsAnotherReaderSeesThem) {
  Add(Rect(10, 10, 100, 50, kPDEStroke | kPDEFill));
  // The unfiltered bytes, kept as the reference for what the filtered form has to decode to.
  const std::string plain = Write(kPDEWriteAssumeInitialState);
  PDEFilterArray filters{};
  filters.count = 2;
  // The filters stand in decoding order, as in a stream's Filter array: a reader undoes Flate
  // first and the hex second, so the data are hex encoded before they are compressed.
  filters.spec[0] = {CosNewNull(), CosNewNull(), At("FlateDecode")};
  filters.spec[1] = {CosNewNull(), CosNewNull(), At("ASCIIHexDecode")};
  PDEContentAttrs attrs{};
  attrs.bbox = {0, Fx(200), Fx(300), 0};
  attrs.matrix = {Fx(2), 0, 0, Fx(2), Fx(5), Fx(6)};
  CosObj form, res;
  Write(kPDEWriteAssumeInitialState | kPDEWriteAsForm, &res, nullptr, &attrs, &filters, &form);
  const CosObj dict = CosStreamDict(form);
  EXPECT_EQ(CosNameValue(CosDictGet(dict, At("Subtype"))), At("Form"));
  EXPECT_EQ(CosArrayLength(CosDictGet(dict, At("BBox"))), 4);
  // The record already holds a matrix here, but without kPDEFormMatrix in its flags the writer
  // must leave the key out. The second write sets the flag and expects six numbers.
  EXPECT_EQ(CosObjGetType(CosDictGet(dict, At("Matrix"))), CosNull);
  attrs.flags = kPDEFormMatrix;
  CosObj withMatrix;
  Write(kPDEWriteAssumeInitialState | kPDEWriteAsForm, nullptr, nullptr, &attrs, nullptr,
        &withMatrix);
  EXPECT_EQ(CosArrayLength(CosDictGet(CosStreamDict(withMatrix), At("Matrix"))), 6);

  // Saved, another reader lists both filters in order and decodes the same bytes.
  CosDictPut(CosDocGetRoot(cos_), At("WriterForm"), form);
  // The form hangs from the document's root under its own key, so the full save reaches it and the
  // script can find it by name.
  ASSERT_EQ(RaisedBy([&] {
              PDDocSave(created_[0], kPDSaveFull, Path("filters.pdf"), nullptr, nullptr, nullptr);
            }),
            0u);
  std::string shown;
  // The script goes from the trailer to the root and on to the form, then prints the form's
  // dictionary, a separator line and the decoded data. A failing qpdf call raises in Python and
  // gives a nonzero exit code, which stops the test before the output is examined.
  ASSERT_EQ(lark_testing::RunProcess(
                {"python3", "-c",
                 "import re, subprocess, sys\n"
                 "def show(what, *extra):\n"
                 "    return subprocess.run(['qpdf', '--show-object=' + what, *extra, sys.argv[1]],\n"
                 "                          capture_output=True, check=True).stdout\n"
                 "root = re.search(rb'/Root (\\d+) 0 R', show('trailer')).group(1).decode()\n"
                 "form = re.search(rb'/WriterForm (\\d+) 0 R', show(root)).group(1).decode()\n"
                 "sys.stdout.buffer.write(show(form) + b'\\n--\\n' +\n"
                 "                        show(form, '--filtered-stream-data'))\n",
                 File("filters.pdf").string()},
                "", &shown),
            0)
      << shown;
  EXPECT_NE(shown.find("/Filter [ /FlateDecode /ASCIIHexDecode ]"), std::string::npos) << shown;
  EXPECT_NE(shown.find("/Subtype /Form"), std::string::npos) << shown;
  // Skips the four characters of the separator; what follows is the decoded stream and nothing
  // more, so it can be compared whole.
  EXPECT_EQ(shown.substr(shown.find("\n--\n") + 4), plain) << shown;
}

// What a content holds, groups flattened (they leave no trace in a stream), numbers to 0.001.
// A container's own clip is left out: a reader gives it the clip in force at its start, which
// the writer leaves on from the element before.
std::string Num(ASFixed v) {
  char text[32];
  // Three decimals hide the small rounding of numbers that went out as text and came back. The
  // longest result, such as -32768.000, fits the buffer easily.
  std::snprintf(text, sizeof text, "%.3f", ASFixedToDouble(v));
  return text;
}
// Declared ahead because the two functions call each other: an element that is a group or
// container takes the signature of its content, which goes through its elements again.
std::string Signature(PDEContent content);
// `withClip` is false for the members of a clip. It leaves out their own clips and also their
// colours and line widths, which are not part of a clipping path.
std::string ElementSignature(PDEObject e, bool withClip) {
  std::string out;
  const ASInt16 type = PDEObjectGetType(e);
  // Returns at once, without a line or clip of the group's own, so a grouped content and the same
  // elements ungrouped give equal text.
  if (type == kPDEGroup) return Signature(PDEGroupGetContent(e));
  if (type == kPDEPath) {
    auto* rec = reinterpret_cast<PDEPathRec*>(e);
    const ASFixedMatrix& m = rec->element.element.matrix;
    out += "path[" + Num(m.a) + " " + Num(m.b) + " " + Num(m.c) + " " + Num(m.d) + " " +
           Num(m.h) + " " + Num(m.v) + "] op " + std::to_string(rec->paintOp) + " :";
    // The length is in bytes and each number takes four, so dividing gives the count of entries.
    for (ASUns32 i = 0; i < rec->length / 4; ++i) out += " " + Num(rec->data[i]);
    // Clip paths paint nothing: their graphic state is not written.
    if (const PDEGraphicState* g = withClip ? rec->element.gstate : nullptr) {
      for (const PDEColorSpec* c : {&g->fillColorSpec, &g->strokeColorSpec}) {
        out += std::string(" ") + ASAtomGetString(PDEColorSpaceGetFamily(c->space));
        // Goes by the number of components of the space, so slots of the colour value that the
        // space does not use cannot make two signatures differ.
        for (ASInt32 k = 0; k < PDEColorSpaceGetNumComps(c->space); ++k)
          out += " " + Num(c->value.color[k]);
      }
      out += " w " + Num(g->lineWidth);
    }
  } else if (type == kPDEContainer) {
    CosObj dict;
    ASBool isInline = 0;
    // Records whether there is a property list and whether it is inline or named, but not its
    // entries or resource name.
    const ASBool has = PDEContainerGetDict(reinterpret_cast<PDEContainer>(e), &dict, &isInline);
    out += std::string("container ") + ASAtomGetString(PDEContainerGetTag(
                                           reinterpret_cast<PDEContainer>(e))) +
           (has ? (isInline ? " inline" : " named") : "") + " {" +
           Signature(PDEContainerGetContent(reinterpret_cast<PDEContainer>(e))) + "}";
  } else if (type == kPDEPlace) {
    out += std::string("place ") + ASAtomGetString(PDEPlaceGetTag(e));
  } else if (type == kPDEText) {
    // Character by character: the writer may join runs that a kerning number separated.
    out += "text";
    for (ASInt32 i = 0; i < PDETextGetNumRuns(e); ++i) {
      PDETextItem run = PDETextGetRun(e, i);
      PDETextState state;
      PDETextItemGetTextState(run, &state, sizeof state);
      // The style is repeated with each character, so where one run ends and the next begins
      // leaves no trace. Fonts are told apart by subtype alone.
      const std::string style = std::string(ASAtomGetString(PDEFontGetSubtype(run->font))) +
                                " " + Num(state.fontSize) + " Tr " +
                                std::to_string(state.renderMode) + " Tc " + Num(state.charSpacing) +
                                (withClip && run->gstate
                                     ? " fill " + Num(run->gstate->fillColorSpec.value.color[0])
                                     : std::string());
      for (ASInt32 c = 0; c < PDETextItemGetNumChars(run); ++c) {
        ASFixedMatrix at;
        // The character's own matrix carries its position, so kerning, spacing and line moves are
        // compared by where they put the character and not by which operator did it.
        PDETextItemGetMatrixAt(run, c, &at);
        // Characters and bytes are counted apart, so the offset of character c is looked up; the
        // first byte stands for the character.
        out += " " + std::string(1, static_cast<char>(run->bytes[PDETextItemGetByteOffset(run, c)])) +
               "[" + Num(at.a) + " " + Num(at.b) + " " + Num(at.c) + " " + Num(at.d) + " " +
               Num(at.h) + " " + Num(at.v) + " " + style + "]";
      }
    }
  } else if (type == kPDEImage) {
    PDEImageAttrs attrs;
    PDEImageGetAttrs(e, &attrs, sizeof attrs);
    const ASFixedMatrix& m = reinterpret_cast<PDEElementRec*>(e)->matrix;
    PDEColorSpace space = PDEImageGetColorSpace(e);
    out += std::string("image ") + (PDEImageIsXObject(e) ? "xobject " : "inline ") +
           std::to_string(attrs.width) + "x" + std::to_string(attrs.height) + " bpc " +
           std::to_string(attrs.bitsPerComponent) + " flags " + std::to_string(attrs.flags) +
           " " + (space ? ASAtomGetString(PDEColorSpaceGetFamily(space)) : "-") + " [" +
           Num(m.a) + " " + Num(m.d) + " " + Num(m.h) + " " + Num(m.v) + "]";
    // Inline image data are part of the content stream, so they are compared byte by byte. An
    // image XObject stays outside the stream, and the test compares its Cos object instead.
    if (!PDEImageIsXObject(e)) {
      const ASUns8* data = PDEImageGetDataPtr(e);
      for (ASUns32 i = 0, n = PDEImageGetData(e, nullptr); i < n; ++i)
        out += " " + std::to_string(data[i]);
    }
  } else {
    out += "kind " + std::to_string(type);
  }
  if (withClip && type != kPDEContainer)
    if (PDEClip clip = PDEElementGetClip(e)) {
      std::string clipped;
      // The callback is a plain function pointer, so the lambda captures nothing and gets the
      // string through `data`. Members are described without clips of their own, and returning 1
      // keeps the enumeration going.
      PDEClipFlattenedEnum(
          clip,
          [](PDEElement member, void* data) -> ASBool {
            *static_cast<std::string*>(data) += " <" + ElementSignature(member, false) + ">";
            return 1;
          },
          &clipped);
      out += " clip" + clipped;
    }
  return out + "\n";
}
std::string Signature(PDEContent content) {
  std::string out;
  if (!content) return out;
  for (ASInt32 i = 0; i < PDEContentGetNumElems(content); ++i)
    out += ElementSignature(PDEContentGetElem(content, i), true);
  return out;
}

TEST_F(ContentWriterTest, ContentsReadBackWithTheSameElements) {
  PDEObject rgb = Hold(PDEColorSpaceCreateFromName(At("DeviceRGB")));
  PDEObject cmyk = Hold(PDEColorSpaceCreateFromName(At("DeviceCMYK")));
  PDEObject curves = Hold(PDEPathCreate());
  // Uses the three curve forms beside lines and a close: the full one with six numbers, and the V
  // and Y forms with four, where one control point coincides with an end point.
  PDEPathAddSegment(curves, kPDEMoveTo, Fx(10), Fx(10), 0, 0, 0, 0);
  PDEPathAddSegment(curves, kPDELineTo, Fx(50), Fx(10), 0, 0, 0, 0);
  PDEPathAddSegment(curves, kPDECurveTo, Fx(60), Fx(20), Fx(60), Fx(40), Fx(50), Fx(50));
  PDEPathAddSegment(curves, kPDECurveToV, Fx(30), Fx(60), Fx(20), Fx(50), 0, 0);
  PDEPathAddSegment(curves, kPDECurveToY, Fx(5), Fx(40), Fx(10), Fx(30), 0, 0);
  PDEPathAddSegment(curves, kPDEClosePath, 0, 0, 0, 0, 0, 0);
  PDEPathSetPaintOp(curves, kPDEStroke | kPDEEoFill);
  const ASFixedMatrix turned = Rotated();
  PDEElementSetMatrix(curves, &turned);
  SetGState(curves, [&](PDEGraphicState& g) {
    g.fillColorSpec.space = rgb;
    g.fillColorSpec.value.color[2] = Fx(0.75);
    g.strokeColorSpec.space = cmyk;
    g.strokeColorSpec.value.color[3] = Fx(0.5);
    g.lineWidth = Fx(3);
  });
  PDEObject clipA = Rect(0, 0, 300, 300, kPDEFill);
  // The two clip paths have different matrices, so the clip cannot be written under a single cm.
  PDEObject clipB = Rect(20, 20, 100, 100, kPDEEoFill, turned);
  PDEElementSetClip(curves, Clip({clipA, clipB}));
  Add(curves);

  PDEContent inner = Hold(PDEContentCreate());
  Add(Rect(1, 2, 3, 4, kPDEStroke), inner);
  Add(Hold(PDEPlaceCreate(nullptr, At("Point"), 0)), inner);
  const CosObj named = CosNewDict(cos_, 1);
  CosDictPut(named, At("MCID"), CosNewInteger(cos_, 0, 4));
  PDEContainer container = Hold(PDEContainerCreate(At("P"), &named, 0));
  PDEContainerSetContent(container, inner);
  Add(reinterpret_cast<PDEObject>(container));

  PDEContent grouped = Hold(PDEContentCreate());
  Add(Rect(7, 7, 7, 7), grouped);
  const CosObj inlineDict = CosNewDict(cos_, 0);
  // Six bytes with parentheses and a line feed, characters that matter inside a PDF string. If
  // they were written wrongly, the operators after the string would be misread.
  CosDictPut(inlineDict, At("Alt"), CosNewString(cos_, 0, "a (b)\n", 6));
  PDEContainer span = Hold(PDEContainerCreate(At("Span"), &inlineDict, 1));
  PDEContent spanned = Hold(PDEContentCreate());
  Add(Rect(8, 8, 8, 8), spanned);
  PDEContainerSetContent(span, spanned);
  Add(reinterpret_cast<PDEObject>(span), grouped);
  PDEObject group = Hold(PDEGroupCreate());
  PDEGroupSetContent(group, grouped);
  Add(group);
  PDEObject last = Rect(9, 9, 9, 9, kPDEFill, turned);
  // Shares the path of the first clip after elements with other clips or none, so the writer has
  // to leave the deeper clip and restore the shallower one.
  PDEElementSetClip(last, Clip({clipA}));
  Add(last);

  CosObj stream, res;
  Write(0, &res, nullptr, nullptr, nullptr, &stream);
  PDEContent back = nullptr;
  ASSERT_EQ(RaisedBy([&] { back = PDEContentCreateFromCosObj(&stream, &res); }), 0u)
      << StreamData(stream);
  Hold(back);
  // Compares meaning and not bytes: the group is gone from the content read back, and the
  // signature ignores it on both sides.
  EXPECT_EQ(Signature(back), Signature(content_)) << StreamData(stream);
}

// A content the reader makes from `source` over the resources.
PDEContent ReadSource(CosDoc cos, const std::string& source, CosObj resources) {
  ASStm data = ASMemStmOpenRead(source.data(), static_cast<int32_t>(source.size()));
  CosObj stream = CosNewStream(cos, 1, data, 0, 0, CosNewDict(cos, 0), CosNewNull(),
                               static_cast<ASInt32>(source.size()));
  ASStmClose(data);
  PDEContent read = nullptr;
  // A failed read records the error and gives back null, since a function with a result cannot use
  // ASSERT. Callers check for null and own the content they get.
  EXPECT_EQ(RaisedBy([&] { read = PDEContentCreateFromCosObj(&stream, &resources); }), 0u);
  return read;
}

TEST_F(ContentWriterTest, TextAndImagesReadBackAsWritten) {
  const CosObj font = CosNewDict(cos_, 1);
  CosDictPut(font, At("Type"), CosNewNameFromString(cos_, 0, "Font"));
  CosDictPut(font, At("Subtype"), CosNewNameFromString(cos_, 0, "Type1"));
  CosDictPut(font, At("BaseFont"), CosNewNameFromString(cos_, 0, "Helvetica"));
  const CosObj fonts = CosNewDict(cos_, 0);
  CosDictPut(fonts, At("F9"), font);
  // Two by two gray pixels of eight bits, so four bytes in all.
  const std::string pixels = "\x10\x20\x30\x40";
  const CosObj imageDict = CosNewDict(cos_, 0);
  for (const auto& [key, value] : {std::pair{"Width", 2}, {"Height", 2}, {"BitsPerComponent", 8}})
    CosDictPut(imageDict, At(key), CosNewInteger(cos_, 0, value));
  CosDictPut(imageDict, At("Subtype"), CosNewNameFromString(cos_, 0, "Image"));
  CosDictPut(imageDict, At("ColorSpace"), CosNewNameFromString(cos_, 0, "DeviceGray"));
  ASStm data = ASMemStmOpenRead(pixels.data(), 4);
  const CosObj image = CosNewStream(cos_, 1, data, 0, 0, imageDict, CosNewNull(), 4);
  ASStmClose(data);
  const CosObj xobjects = CosNewDict(cos_, 0);
  CosDictPut(xobjects, At("Pic"), image);
  const CosObj psDict = CosNewDict(cos_, 0);
  CosDictPut(psDict, At("Subtype"), CosNewNameFromString(cos_, 0, "PS"));
  data = ASMemStmOpenRead("0 0 moveto", 10);
  const CosObj ps = CosNewStream(cos_, 1, data, 0, 0, psDict, CosNewNull(), 10);
  ASStmClose(data);
  CosDictPut(xobjects, At("Old"), ps);
  const CosObj resources = CosNewDict(cos_, 0);
  CosDictPut(resources, At("Font"), fonts);
  CosDictPut(resources, At("XObject"), xobjects);
  // The texts cover Tj, TJ, TD, T* and character spacing, then a rotated invisible text and a text
  // used as a clip. A TJ number moves against the writing direction by thousandths of the font
  // size: at 12 points, -120 opens a gap of 1.44 and 4000 steps back by 48. The images are an
  // XObject, inline gray, an inline mask with 8 by 2 bits in two bytes, and inline RGB in hex,
  // whose twelve digits make two pixels.
  const std::string source =
      "BT /F9 12 Tf 72 700 Td (Hello) Tj [(Ke) -120 (rn) 4000 (far)] TJ 0 -14 TD (next) Tj "
      "T* 1.5 Tc 0.2 0 0.4 rg (spaced) Tj ET\n"
      "BT 0 1 -1 0 300 300 Tm /F9 20 Tf 3 Tr (hidden) Tj ET\n"
      "q BT /F9 30 Tf 7 Tr 100 100 Td (CLIP) Tj ET 0 0 1 rg 90 90 200 50 re f Q\n"
      "q 20 0 0 20 50 50 cm /Pic Do Q /Old Do\n"
      "q 30 0 0 30 80 50 cm BI /W 2 /H 2 /BPC 8 /CS /G ID\n\x01\x02\x03\x04\nEI Q\n"
      "0.5 0 0 rg q 10 0 0 10 5 5 cm BI /W 8 /H 2 /IM true /D [1 0] ID\n\xf0\x0f\nEI Q\n"
      "q 10 0 0 10 5 25 cm BI /W 2 /H 1 /BPC 8 /CS /RGB /F /AHx ID\nff000000ff00>\nEI Q\n";
  PDEContent read = Hold(ReadSource(cos_, source, resources));
  ASSERT_NE(read, nullptr);
  PDERelease(content_);
  content_ = read;
  // The content now has two owners, held_ and content_, and each is released at tear-down, so it
  // needs a second reference.
  PDEAddRef(content_);
  CosObj stream, res;
  const std::string written = Write(0, &res, nullptr, nullptr, nullptr, &stream);
  // The writer gives its own names: the source's F9 becomes T1_0, Pic becomes Im0 and Old becomes
  // PS0. The comparisons below check that the new names still lead to the same objects.
  EXPECT_NE(written.find("/T1_0 12 Tf"), std::string::npos) << written;
  EXPECT_NE(written.find("]TJ"), std::string::npos) << written;
  EXPECT_NE(written.find("/Im0 Do"), std::string::npos) << written;
  EXPECT_NE(written.find("/PS0 Do"), std::string::npos) << written;
  EXPECT_TRUE(CosObjEqual(CosDictGet(CosDictGet(res, At("Font")), At("T1_0")), font));
  EXPECT_TRUE(CosObjEqual(CosDictGet(CosDictGet(res, At("XObject")), At("Im0")), image));
  EXPECT_TRUE(CosObjEqual(CosDictGet(CosDictGet(res, At("XObject")), At("PS0")), ps));
  const CosObj procSets = CosDictGet(res, At("ProcSet"));
  ASSERT_EQ(CosObjGetType(procSets), CosArray);
  EXPECT_EQ(CosArrayLength(procSets), 4);  // PDF Text ImageB ImageC
  PDEContent back = nullptr;
  ASSERT_EQ(RaisedBy([&] { back = PDEContentCreateFromCosObj(&stream, &res); }), 0u) << written;
  Hold(back);
  EXPECT_EQ(Signature(back), Signature(content_)) << written;
  // What was written once writes again byte for byte.
  PDERelease(content_);
  content_ = back;
  PDEAddRef(content_);
  // The second round starts from the content read back, so operators, number format and resource
  // names must all have settled after the first write.
  EXPECT_EQ(Write(0), written);
}

TEST_F(ContentWriterTest, UnknownOperatorsGoBackInsideCompatibilitySections) {
  const std::string source = "BX 1 (two) [3] newop EX BX /Sh9 shx EX 0 0 1 1 re f";
  CosObj stream = CosNewNull();
  ASStm data = ASMemStmOpenRead(source.data(), static_cast<int32_t>(source.size()));
  stream = CosNewStream(cos_, 1, data, 0, 0, CosNewDict(cos_, 0), CosNewNull(),
                        static_cast<ASInt32>(source.size()));
  ASStmClose(data);
  PDEContent read = nullptr;
  ASSERT_EQ(RaisedBy([&] { read = PDEContentCreateFromCosObj(&stream, nullptr); }), 0u);
  PDERelease(content_);
  // Takes over the reference from the read itself. The content is not passed to Hold, so the
  // release at tear-down is the one that matches.
  content_ = read;
  // The second names a resource the new dictionary would not have: it is left out.
  const std::string out = Write(kPDEWriteAssumeInitialState);
  // The section has to stand at the very start. The operands come back in the writer's own
  // spacing, so [3] has become [3 ].
  EXPECT_EQ(out.find("BX 1 (two)[3 ]newop EX\n"), 0u) << out;
  EXPECT_EQ(out.find("shx"), std::string::npos) << out;
  // The last 13 characters are the rectangle, which shows that dropping the second section leaves
  // the drawing after it intact.
  EXPECT_EQ(out.substr(out.size() - 13), "0 0 1 1 re\nf\n") << out;
}

// Shading and form elements of the test's own until the layer makes them: an element with a
// graphic state that stands for its Cos object as its resource.
struct StandInRec {
  // Must stay the first member: the element layer sees the record as an element, and the functions
  // below cast the handle back to StandInRec.
  PDEElementGStateRec element;
  CosObj obj;
};
CosObj StandInCos(PDEObject e, CosDoc) { return reinterpret_cast<StandInRec*>(e)->obj; }
ASBool StandInEnum(PDEObject e, PDEElementEnumResourcesProc proc, void* data) {
  // The element reports itself as its one resource, and StandInCos then supplies the object that
  // goes into the resource dictionary.
  return proc(e, e, data);
}
const PDETypeMethodTable kStandInMethods = {.PDEMethodDestroy = PDEElementFree,
                                            .PDEMethodGetCosObjForDoc = StandInCos,
                                            .PDEMethodEnumResources = StandInEnum};

TEST_F(ContentWriterTest, ShadingsAndFormsHaveTheirOwnQ) {
  const ASFixedMatrix moved = {Fx(1), 0, 0, Fx(1), Fx(10), Fx(20)};
  auto standIn = [&](ASInt16 type, CosObj obj) {
    // The size passed is that of the whole record, so there is room for `obj` behind the element's
    // own fields.
    PDEObject e = Hold(PDEElementNew(type, sizeof(StandInRec), &kStandInMethods, cos_, kPDEEmptyRect));
    reinterpret_cast<StandInRec*>(e)->obj = obj;
    reinterpret_cast<StandInRec*>(e)->element.element.matrix = moved;
    SetGState(e, [](PDEGraphicState&) {});
    return e;
  };
  const CosObj shading = CosNewDict(cos_, 1);
  CosDictPut(shading, At("ShadingType"), CosNewInteger(cos_, 0, 2));
  Add(standIn(kPDEShading, shading));
  Add(Rect(0, 0, 1, 1));
  Add(standIn(kPDEForm, CosNewEmptyStream(cos_)));
  CosObj res;
  const std::string out = Write(kPDEWriteAssumeInitialState, &res);
  EXPECT_EQ(out,
            "q\n1 0 0 1 10 20 cm\nBX /Sh0 sh EX Q\n"
            "0 0 1 1 re\nf\n"
            "q\n1 0 0 1 10 20 cm\n/Fm0 Do\nQ\n");
  EXPECT_TRUE(CosObjEqual(CosDictGet(CosDictGet(res, At("Shading")), At("Sh0")), shading));
  EXPECT_EQ(CosObjGetType(CosDictGet(CosDictGet(res, At("XObject")), At("Fm0"))), CosStream);
  // The flag removes just the BX and EX. The name is Sh0 again, so numbering starts afresh with
  // each write.
  const std::string bare = Write(kPDEWriteAssumeInitialState | kPDEWriteShadingsBare);
  EXPECT_EQ(bare.find("q\n1 0 0 1 10 20 cm\n/Sh0 sh Q\n"), 0u) << bare;
}

TEST_F(ContentWriterTest, InlineImagesWithAbbreviatedKeys) {
  // Serves as the element to be written, with no image data of its own; size, colour space and
  // pixels come from the view passed beside it.
  PDEObject image = Hold(PDEElementNew(kPDEImage, sizeof(StandInRec), &kStandInMethods, cos_,
                                       kPDEEmptyRect));
  PDEObject gray = Hold(PDEColorSpaceCreateFromName(At("DeviceGray")));
  // An indexed space with a highest index of 255 over RGB needs 256 entries of three bytes, which
  // makes 768.
  const std::string lookup(768, '\x7f');
  const CosObj indexedArray = CosNewArray(cos_, 0, 4);
  CosArrayPut(indexedArray, 0, CosNewNameFromString(cos_, 0, "Indexed"));
  CosArrayPut(indexedArray, 1, CosNewNameFromString(cos_, 0, "DeviceRGB"));
  CosArrayPut(indexedArray, 2, CosNewInteger(cos_, 0, 255));
  CosArrayPut(indexedArray, 3, CosNewString(cos_, 0, lookup.data(), 768));
  PDEObject indexed = Hold(PDEColorSpaceFromCosObj(indexedArray));
  const ASUns8 pixels[4] = {0, 0x40, 0x80, 0xff};
  const ASFixed decode[2] = {Fx(1), 0};
  // Writes the image alone; the stream and the content's procedure sets.
  auto write = [&](const PDEWriteImageView& view) {
    std::string out;
    // Cleared before each write, so the flags checked afterwards come from that image alone and
    // not from an earlier one.
    content_->procSets = 0;
    EXPECT_EQ(RaisedBy([&] {
                out = content_writer_env::WriteWithState(
                    content_, kPDEWriteAssumeInitialState, cos_, 0,
                    [&](PDEWriteState* s) { PDEWriteImage(s, image, view); });
              }),
              0u);
    return out;
  };
  PDEWriteImageView view{};
  view.width = view.height = 2;
  view.bitsPerComponent = 8;
  view.colorSpace = gray;
  view.data = pixels;
  view.length = 4;
  // The four data bytes include 0 and 0xff and must come out raw between the line after ID and the
  // one before EI, so the expected string is built by length and not as C text.
  EXPECT_EQ(write(view), std::string("q\nBI\n/W 2\n/H 2\n/BPC 8\n/CS /G\nID\n") +
                             std::string(reinterpret_cast<const char*>(pixels), 4) + "\nEI Q\n");
  EXPECT_EQ(content_->procSets, kPDEProcSetImageB);

  view.colorSpace = indexed;
  view.indexed = 1;
  view.interpolate = 1;
  view.decode = decode;
  view.decodeCount = 2;
  std::string hex = "<";
  // Two hex digits for each byte of the table, 1536 in all.
  for (int i = 0; i < 768; ++i) hex += "7F";
  const std::string out = write(view);
  const std::string expected = "/CS [/I /RGB 255\n";
  ASSERT_NE(out.find(expected), std::string::npos) << out.substr(0, 80);
  // The table is one hex string (the token writer may break its lines), then the bracket.
  std::string table = out.substr(out.find(expected) + expected.size());
  table = table.substr(0, table.find("]") + 1);
  std::erase(table, '\n');
  EXPECT_EQ(table, hex + ">]");
  EXPECT_NE(out.find("/I true\n/D [1 0]\nID\n"), std::string::npos);
  // The indexed image needs the procedure set for indexed images and, as its base is RGB, the
  // colour one too.
  EXPECT_EQ(content_->procSets, kPDEProcSetImageI | kPDEProcSetImageC);

  // Starts again from zeros, so nothing of the indexed image carries over. The depth stays unset,
  // and the mask is still written with /BPC 1.
  view = PDEWriteImageView{};
  view.isMask = 1;
  view.width = view.height = 1;
  view.data = pixels;
  view.length = 1;
  PDEColorSpec red{};
  red.space = Hold(PDEColorSpaceCreateFromName(At("DeviceRGB")));
  red.value.color[0] = Fx(1);
  // A stencil mask is painted in the current fill colour, so the red is written as rg inside the
  // q, before BI, and no /CS key appears.
  view.maskColor = &red;
  EXPECT_EQ(write(view).find("q\n1 0 0 rg\nBI\n/W 1\n/H 1\n/IM true\n/BPC 1\nID\n"), 0u);
}

}  // namespace content_writer_test
