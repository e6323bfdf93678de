// Appearance selection and placement of annotations over dictionaries written as PDF text, with
// fake handlers in the thread's registry.
#include <cmath>
#include <cstddef>
#include <string>

#include "annotations/pd_annot_appearance.h"
#include "annotations/tests/annot_doc_env.h"
#include "cos/cos_document.h"
#include "cos/cos_parser.h"
#include "cos/cos_streams.h"
#include "frame/core/core_globals.h"
#include "support/core/as_memory.h"
#include "support/streams/as_stm_adaptor.h"

namespace {

ASAtom A(const char* text) { return ASAtomFromString(text); }

class AnnotAppearanceTest : public AnnotHandlerDocTest {
 protected:
  // A form stream whose dictionary is the given text.
  CosObj Form(const std::string& dict) {
    const CosObj d = Parse(dict);
    static const char kEmpty[] = "";
    ASStm mem = ASMemStmOpenRead(kEmpty, 0);
    const CosObj stream = CosNewStream(doc_, 1, mem, 0, 0, d, CosNewNull(), 0);
    ASStmClose(mem);
    return stream;
  }
  // An annotation dictionary with the given entries and AP (entries may name s1 and s2).
  CosObj Annot(const std::string& entries, const std::string& ap = "") {
    const CosObj annot = Parse("<< " + entries + " >>");
    if (!ap.empty()) CosDictPut(annot, A("AP"), Parse(ap));
    return annot;
  }
};

ASFixed F(float v) { return ASFloatToFixed(v); }
// Prints in the order of a PDF Rect (left, bottom, right, top), so expected values read like the
// entries. %g keeps six significant digits, which hides tiny fixed-point errors.
std::string Text(const ASFixedRect& r) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%g %g %g %g", ASFixedToFloat(r.left), ASFixedToFloat(r.bottom),
                ASFixedToFloat(r.right), ASFixedToFloat(r.top));
  return buf;
}
std::string Text(const ASRealRect& r) {
  char buf[96];
  // Adding 0.0f turns a negative zero into a plain one; otherwise %g could print "-0" and fail the
  // string comparison.
  std::snprintf(buf, sizeof buf, "%g %g %g %g", r.x0 + 0.0f, r.y0 + 0.0f, r.x1 + 0.0f, r.y1 + 0.0f);
  return buf;
}
// The bounding box of the four transformed corners, so it also holds for matrices that turn or
// flip the rectangle.
ASRealRect Through(const ASRealRect& r, const ASRealMatrix& m) {
  // Starts inside out so that the first corner replaces all four values.
  ASRealRect out{1e9f, 1e9f, -1e9f, -1e9f};
  for (float x : {r.x0, r.x1})
    for (float y : {r.y0, r.y1}) {
      // Rounding to thousandths keeps float noise out of the printed result.
      const float u = std::round((m.a * x + m.c * y + m.h) * 1000) / 1000;
      const float v = std::round((m.b * x + m.d * y + m.v) * 1000) / 1000;
      out = {std::fmin(out.x0, u), std::fmin(out.y0, v), std::fmax(out.x1, u),
             std::fmax(out.y1, v)};
    }
  return out;
}

TEST_F(AnnotAppearanceTest, AppearanceStreamByKeyAndState) {
  const CosObj s1 = Form("<< /BBox [0 0 1 1] >>");
  const CosObj s2 = Form("<< /BBox [0 0 2 2] >>");
  // Preloaded into the output object, so a call that leaves the output alone can be told from one
  // that writes null.
  const CosObj marker = Parse("<< /Marker true >>");
  struct Case {
    const char* name;
    CosObj annot;
    ASAtom key;
    bool found;
    int out;  // 1 s1, 2 s2, 0 the marker kept, -1 null
  };
  // Builds an AP whose N is a dictionary of states, On giving s1 and Off giving s2. The argument
  // supplies the AS entry, or nothing.
  auto states = [&](const char* as) {
    CosObj ap = Parse("<< >>");
    CosObj n = Parse("<< >>");
    CosDictPut(n, A("On"), s1);
    CosDictPut(n, A("Off"), s2);
    CosDictPut(ap, A("N"), n);
    CosObj annot = Annot(std::string("/Rect [0 0 1 1] ") + as);
    CosDictPut(annot, A("AP"), ap);
    return annot;
  };
  // Puts s1 straight under the given key. AS says Off here as well, to show that it plays no part
  // when the entry is itself a stream.
  auto direct = [&](const char* key) {
    CosObj ap = Parse("<< >>");
    CosDictPut(ap, A(key), s1);
    CosObj annot = Annot("/Rect [0 0 1 1] /AS /Off");
    CosDictPut(annot, A("AP"), ap);
    return annot;
  };
  // The failures come in two kinds. With no usable choice (no AP, no such key, AS absent or not a
  // name) the output keeps the marker; an AS that names a missing state overwrites it with null.
  const Case cases[] = {
      {"N a stream, whatever AS says", direct("N"), A("N"), true, 1},
      {"state chosen by AS", states("/AS /Off"), A("N"), true, 2},
      {"states without AS", states(""), A("N"), false, 0},
      {"AS naming no state", states("/AS /Maybe"), A("N"), false, -1},
      {"AS not a name", states("/AS (Off)"), A("N"), false, 0},
      {"no AP", Annot("/Rect [0 0 1 1]"), A("N"), false, 0},
      {"R asked, only N there", direct("N"), A("R"), false, 0},
      {"D stream", direct("D"), A("D"), true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CosObj out = marker;
    EXPECT_EQ(PDAnnotGetAppearanceStream(c.annot, &out, c.key) != 0, c.found);
    // Indexed by out + 1, so 0 finds the marker, 1 finds s1 and 2 finds s2. The value -1 is
    // handled by the null check instead.
    const CosObj want[] = {CosNewNull(), marker, s1, s2};
    if (c.out < 0)
      EXPECT_TRUE(CosObjIsNull(out));
    else
      EXPECT_TRUE(CosObjEqual(out, want[c.out + 1]));
  }
  CosObj out = marker;
  EXPECT_TRUE(PDAnnotGetNormalAppearance(states("/AS /On"), &out));
  EXPECT_TRUE(CosObjEqual(out, s1));
  // A bad object answers false, or raises when the thread asks for caught errors.
  const CosObj bad = Parse("[1 2]");
  EXPECT_FALSE(PDAnnotGetNormalAppearance(bad, &out));
  // The flag belongs to the thread, so it is put back below; left on, it would change how later
  // tests on this thread see errors. EXPECT rather than ASSERT in between makes sure the reset is
  // reached.
  CoreGetThreadGlobals()->raiseCaughtErrors = 1;
  EXPECT_NE(RaisedBy([&] { PDAnnotGetNormalAppearance(bad, &out); }), 0u);
  CoreGetThreadGlobals()->raiseCaughtErrors = 0;
}

// A handler of one subtype whose appearance, print and info answers the test sets.
struct FakeHandler {
  // Must stay the first member: the handler's address is the address of this record, and Of casts
  // it back to the whole object.
  PDAnnotHandlerRec rec{};
  ASAtom type = ASAtomNull;
  CosObj appearance = CosNewNull();
  // What the last GetAppearance call received, so a test can check that mode and caller pass
  // through unchanged.
  ASInt32 lastMode = 0;
  void* lastCaller = nullptr;
  ASBool mayPrint = 1;

  static FakeHandler* Of(PDAnnotHandler h) { return reinterpret_cast<FakeHandler*>(h); }
  static ASAtom Type(PDAnnotHandler h) { return Of(h)->type; }
  static CosObj GetAppearance(PDAnnotHandler h, PDAnnot, void* caller, ASInt32 mode) {
    Of(h)->lastMode = mode;
    Of(h)->lastCaller = caller;
    return Of(h)->appearance;
  }
  static ASBool MayPrint(PDAnnotHandler h, PDAnnot) { return Of(h)->mayPrint; }

  explicit FakeHandler(const char* subtype) : type(ASAtomFromString(subtype)) {
    // The record states its own length. The full size announces every member; a test shortens it
    // later to withhold one.
    rec.size = sizeof rec;
    rec.GetType = Type;
    rec.GetAppearance = reinterpret_cast<void*>(&GetAppearance);
    rec.MayPrint = reinterpret_cast<void*>(&MayPrint);
  }
};
// Guards the cast in Of: a member placed before rec would make it yield a wrong address.
static_assert(offsetof(FakeHandler, rec) == 0);

// The widget has its own N appearance all along, so the object returned shows whether the handler
// or the dictionary was used.
TEST_F(AnnotAppearanceTest, DrawAppearanceAsksTheHandlerWhenItsRecordHoldsTheMember) {
  const CosObj normal = Form("<< /BBox [0 0 1 1] >>");
  const CosObj own = Form("<< /BBox [0 0 3 3] >>");
  CosObj ap = Parse("<< >>");
  CosDictPut(ap, A("N"), normal);
  CosObj widget = Annot("/Subtype /Widget /Rect [0 0 1 1]");
  CosDictPut(widget, A("AP"), ap);
  CosObj out = CosNewNull();

  // No handler: the normal appearance.
  EXPECT_TRUE(PDAnnotGetDrawAppearance(widget, 1, &out));
  EXPECT_TRUE(CosObjEqual(out, normal));

  FakeHandler handler("Widget");
  handler.appearance = own;
  ASSERT_NE(PDRegisterAnnotHandler(&handler.rec), nullptr);
  // Its address serves as a recognisable caller pointer; the value is not used.
  int caller = 0;
  EXPECT_TRUE(PDAnnotGetDrawAppearance(widget, 2, &caller, &out));
  EXPECT_TRUE(CosObjEqual(out, own));
  EXPECT_EQ(handler.lastMode, 2);
  EXPECT_EQ(handler.lastCaller, &caller);

  // A handler answering something other than a stream: false, the answer kept.
  handler.appearance = Parse("<< >>");
  EXPECT_FALSE(PDAnnotGetDrawAppearance(widget, 1, &out));
  EXPECT_EQ(CosObjGetType(out), CosDict);

  // A record too short to hold GetAppearance is not asked.
  handler.rec.size = offsetof(PDAnnotHandlerRec, GetAppearance);
  EXPECT_TRUE(PDAnnotGetDrawAppearance(widget, 1, &out));
  EXPECT_TRUE(CosObjEqual(out, normal));

  // A Subtype that is not a name is an error of the object layer.
  EXPECT_NE(RaisedBy([&] {
              PDAnnotGetDrawAppearance(Annot("/Subtype (Widget) /Rect [0 0 1 1]"), 1, &out);
            }),
            0u);
}

TEST_F(AnnotAppearanceTest, PrintingIsTheHandlersToRefuse) {
  FakeHandler handler("Square");
  ASSERT_NE(PDRegisterAnnotHandler(&handler.rec), nullptr);
  // Without a Subtype the answer is no. The Circle below has a Subtype but no registered handler,
  // and is allowed.
  EXPECT_FALSE(PDAnnotHandlerAllowsPrint(Annot("/Rect [0 0 1 1]")));
  EXPECT_TRUE(PDAnnotHandlerAllowsPrint(Annot("/Subtype /Circle /Rect [0 0 1 1]")));
  EXPECT_TRUE(PDAnnotHandlerAllowsPrint(Annot("/Subtype /Square /Rect [0 0 1 1]")));
  // The same Square as above now gets the opposite answer, so the refusal comes from the handler.
  handler.mayPrint = 0;
  EXPECT_FALSE(PDAnnotHandlerAllowsPrint(Annot("/Subtype /Square /Rect [0 0 1 1]")));
}

TEST_F(AnnotAppearanceTest, PrintRectangleAndFixedPrintPlacement) {
  const char* kWatermark =
      "/Subtype /Watermark /Rect [300 300 400 350] "
      "/FixedPrint << /Matrix [1 0 0 1 72 72] /H 0 /V 0 >>";
  // The box is taken to the origin, put through Matrix, then shifted by H and V times the page
  // size. The first watermark, 100 by 50, moves by 72 to 72 72 172 122. The turned one covers x
  // -50 to 0 and y 0 to 100, and adding 0.5 * 600 and 0.25 * 800 gives 250 200 300 300. If either
  // page dimension is 0, nothing is placed.
  struct Case {
    const char* entries;
    ASUns32 width, height;
    bool placed;
    const char* rect;
  } cases[] = {
      {kWatermark, 612, 792, true, "72 72 172 122"},
      {kWatermark, 0, 0, false, "300 300 400 350"},
      {kWatermark, 612, 0, false, "300 300 400 350"},
      // H and V are fractions of the page; the matrix turns the box about the origin first.
      {"/Subtype /Watermark /Rect [0 0 100 50] /FixedPrint << /Matrix [0 1 -1 0 0 0] /H 0.5 "
       "/V 0.25 >>",
       600, 800, true, "250 200 300 300"},
      // A matrix of another length is not used.
      {"/Subtype /Watermark /Rect [10 10 30 20] /FixedPrint << /Matrix [2 0 0 2] /H 0.1 >>", 100,
       100, true, "10 0 30 10"},
      {"/Subtype /Stamp /Rect [300 300 400 350] /FixedPrint << /H 0.5 >>", 612, 792, false,
       "300 300 400 350"},
      {"/Subtype /Watermark /Rect [300 300 400 350] /FixedPrint 5", 612, 792, false,
       "300 300 400 350"},
      {"/Subtype /Square /Rect [40 90 10 20]", 612, 792, false, "10 20 40 90"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    // With placed false the rectangle is still filled in: it is the annotation's Rect with its
    // corners in order.
    ASFixedRect rect{};
    ASBool placed = 0;
    ASSERT_EQ(
        RaisedBy([&] { placed = PDAnnotGetPrintRect(Annot(c.entries), &rect, c.width, c.height); }),
        0u);
    EXPECT_EQ(placed != 0, c.placed);
    EXPECT_EQ(Text(rect), c.rect);
  }
  // Without Rect the caller's rectangle stays, normalised.
  ASFixedRect kept{F(5), F(1), F(2), F(8)};
  ASSERT_EQ(RaisedBy([&] { PDAnnotGetPrintRect(Annot("/Subtype /Square"), &kept, 0, 0); }), 0u);
  EXPECT_EQ(Text(kept), "2 1 5 8");
  ASFixedRect rect{};
  // An annotation that is not a dictionary raises this particular error; the checks after it
  // accept whatever error is raised.
  EXPECT_EQ(RaisedBy([&] { PDAnnotGetPrintRect(Parse("[0 0 1 1]"), &rect, 0, 0); }),
            kPDErrBadAnnotation);
  EXPECT_NE(RaisedBy([&] { PDAnnotGetRect(Annot("/Rect [0 0 1]"), &rect); }), 0u);
  // A fraction of the wrong type raises, unlike a FixedPrint that is no dictionary or a Matrix of
  // the wrong length, which the table above shows being passed over.
  EXPECT_NE(RaisedBy([&] {
              PDAnnotGetPrintRect(
                  Annot("/Subtype /Watermark /Rect [0 0 1 1] /FixedPrint << /H /Half >>"), &rect,
                  10, 10);
            }),
            0u);
}

// The fixed point is (left, top). At zoom 2 the 20 by 20 box shrinks to 10 by 10 below (100, 120),
// giving 100 110 110 120. For the 20 by 40 box, a quarter turn about (100, 140) swaps the sides
// and gives 100 140 140 160. An angle of 45 changes nothing, and a flag that is not set leaves its
// part alone, though swapped corners are still put in order.
TEST_F(AnnotAppearanceTest, NoZoomAndNoRotatePinTheUpperLeftCorner) {
  struct Case {
    ASRealRect rect;
    ASInt32 flags;
    float zoom;
    ASInt16 rotation;
    const char* shown;
  } cases[] = {
      {{100, 100, 120, 120}, kPDAnnotNoZoom, 2.0f, 0, "100 110 110 120"},
      {{100, 100, 120, 140}, kPDAnnotNoRotate, 1.0f, 90, "100 140 140 160"},
      {{100, 100, 120, 140}, kPDAnnotNoRotate, 1.0f, 180, "80 140 100 180"},
      {{100, 100, 120, 140}, kPDAnnotNoRotate, 1.0f, 270, "60 120 100 140"},
      {{100, 100, 120, 140}, kPDAnnotNoRotate, 1.0f, 45, "100 100 120 140"},
      {{100, 100, 120, 120}, kPDAnnotNoZoom, 1.0f, 90, "100 100 120 120"},
      {{120, 120, 100, 100}, 0, 4.0f, 90, "100 100 120 120"},
      // Both: turned, then halved about the same corner.
      {{100, 100, 120, 140}, kPDAnnotNoZoom | kPDAnnotNoRotate, 2.0f, 90, "100 140 120 150"},
      // A zoom of 0 keeps the size.
      {{100, 100, 120, 120}, kPDAnnotNoZoom, 0.0f, 0, "100 100 120 120"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    ASRealRect out{};
    ASRealMatrix m{};
    PDAnnotApplyNoZoomNoRotate(&out, c.rect, c.flags, c.zoom, c.rotation, &m);
    EXPECT_EQ(Text(out), c.shown);
    // Checks the matrix separately from the rectangle: applied to the original, it must lead to
    // the same place.
    EXPECT_EQ(Text(Through(c.rect, m)), c.shown) << "the matrix makes the rectangle";
  }
}

TEST_F(AnnotAppearanceTest, AppearanceMatrixFitsTheTransformedBoxThenPins) {
  // BBox (0 0 10 20) turned by its Matrix: T = (-20 0 0 10), mapped exactly onto the target.
  const CosObj turned = Form("<< /BBox [0 0 10 20] /Matrix [0 1 -1 0 0 0] >>");
  ASRealMatrix m{};
  PDAnnotFitAppearanceMatrix(&m, {50, 50, 70, 60}, turned);
  // The turned box is 20 by 10, just like the target, so the fit needs no scaling, only a move by
  // (70, 50).
  EXPECT_EQ(Text(Through({0, 0, 10, 20}, m)), "50 50 70 60");
  // The form's corner (0, 0) lands at the target's lower right after the turn.
  EXPECT_FLOAT_EQ(m.h, 70);
  EXPECT_FLOAT_EQ(m.v, 50);

  // A box without area only moves.
  PDAnnotFitAppearanceMatrix(&m, {50, 50, 70, 60}, Form("<< /BBox [5 5 5 9] >>"));
  EXPECT_FLOAT_EQ(m.a, 1);
  EXPECT_FLOAT_EQ(m.d, 1);
  EXPECT_FLOAT_EQ(m.h, 45);
  EXPECT_FLOAT_EQ(m.v, 45);
  // No BBox: moved to the target's corner.
  PDAnnotFitAppearanceMatrix(&m, {50, 50, 70, 60}, Form("<< >>"));
  // With no box to measure, the form's origin itself goes to the target's lower left corner.
  EXPECT_EQ(Text(Through({0, 0, 0, 0}, m)), "50 50 50 50");

  // NoZoom at zoom 2: the fit onto Rect, then halved about its upper-left corner.
  const CosObj square = Form("<< /BBox [0 0 40 40] >>");
  ASRealRect bbox{};
  // The fit scales 40 to 20 and the zoom correction halves that to 10, with the corner (100, 120)
  // held in place. The box is handed back as stored, not transformed.
  PDAnnotGetAppearanceMatrixForRect({100, 100, 120, 120}, kPDAnnotNoZoom, square, 2.0f, 0, &m,
                                    &bbox);
  EXPECT_EQ(Text(Through({0, 0, 40, 40}, m)), "100 110 110 120");
  EXPECT_EQ(Text(bbox), "0 0 40 40");
  ASRealRect drawn{};
  // The drawn rectangle must agree with what the matrix above does to the box.
  PDAnnotGetDrawRect({100, 100, 120, 120}, kPDAnnotNoZoom, square, 2.0f, 0, &drawn);
  EXPECT_EQ(Text(drawn), "100 110 110 120");

  // The annotation's own flags and Rect; a fixed-print watermark is placed only with a page size.
  const CosObj annot =
      Annot("/Subtype /Watermark /F 8 /Rect [300 300 340 340] /FixedPrint << /H 0 /V 0 >>");
  // No page size is passed, so FixedPrint has no effect and Rect is used. Flag value 8 is NoZoom:
  // 40 by 40 is halved about (300, 340).
  PDAnnotGetAppearanceMatrix(annot, square, 2.0f, 0, &m, nullptr);
  EXPECT_EQ(Text(Through({0, 0, 40, 40}, m)), "300 320 320 340");
  // With a page size, H and V of 0 place the box at the origin. With 0 as the second argument it
  // keeps its full 40 by 40 size despite the zoom of 2.
  PDAnnotGetAppearanceMatrixForPage(annot, 0, square, 2.0f, 0, &m, nullptr, 600, 800);
  EXPECT_EQ(Text(Through({0, 0, 40, 40}, m)), "0 0 40 40");
  // Placement comes first and the annotation's own NoZoom second: 0 0 40 40 is halved about its
  // upper-left corner (0, 40).
  PDAnnotGetDisplayRect(&drawn, annot, 2.0f, 0, nullptr, 600, 800);
  EXPECT_EQ(Text(drawn), "0 20 20 40");
}

}  // namespace
