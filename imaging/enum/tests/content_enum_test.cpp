// Content enumeration of a Python-made page (every element kind), its forms and glyph
// procedures, the element accessors, and the content-stream drawing entries. XObject data,
// filters and image attributes are checked against qpdf and pdfimages.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "document/pd_doc.h"
#include "frame/binder/tessel_error.h"
#include "frame/colour/colour_state.h"
#include "frame/core/core_globals.h"
#include "imaging/draw/pd_draw.h"
#include "imaging/enum/pd_content_draw.h"
#include "imaging/enum/pd_content_element.h"
#include "imaging/enum/pd_content_enum.h"
#include "imaging/resources/ie_gstate.h"
#include "imaging/tests/machine_env.h"
#include "platform/grafon/grafon.h"
#include "platform/grafon/grafon_ports.h"
#include "platform/win32/win32_bitmaps.h"
#include "support/notify/as_notify.h"
#include "test_support.h"

namespace {

// Object numbers of the fixture (testing/pdfgen.py CONTENT_ENUM_OBJECTS).
constexpr ASInt32 kRgb = 3, kIndexed = 4, kMask = 6, kForm = 7, kShortLookup = 8, kLabIndexed = 9,
                  kDeep = 10, kFilters = 11, kLongFilter = 12, kType3 = 13;

// The suite's shared fixture folder. SetUpTestSuite fills it, SetUp skips the test while it is
// empty, and TearDownTestSuite removes it. File names are appended directly, as in Folder() +
// "enum.pdf", so the text has to end with a path separator.
std::string& Folder() {
  static std::string folder;
  return folder;
}

// A null atom and an atom without a string both give "", so an EMC, which has no tag, can go
// through the same formatting as the other marked-content operators.
std::string AtomText(ASAtom a) {
  const char* t = a == ASAtomNull ? nullptr : ASAtomGetString(a);
  return t ? t : "";
}

// What a walk saw, one line per callback, and what its callbacks read through the accessors.
struct Seen {
  // Filled by Answer, so the entries stand in callback order across all kinds of element.
  std::vector<std::string> events;
  // One operator key per text element, in step with displacements.
  std::vector<ASInt32> textKeys;
  std::vector<std::vector<ASFixed>> displacements;  // per text element
  // The strings of all text elements in one flat list. Unlike displacements they are not grouped,
  // so a TJ with two strings adds two entries here.
  std::vector<std::string> strings;
  std::vector<ASFixedMatrix> matrices;
  std::vector<std::string> paths;  // per path element: its operators and points
  std::vector<PDGraphicsStateRec> pathStates;
  // One entry per marked-content callback, null objects included, so index i belongs to the i-th
  // "mc" event.
  std::vector<CosObj> properties;
  // Three codes per inline image, in the order OnInline makes its calls; 0 means the call did not
  // raise.
  std::vector<ASErrorCode> inlineCodes;
  std::vector<std::vector<ASUns8>> inlineData;
  PDImageAttrsRec inlineAttrs{};
  // Compared with calls before it is incremented: 0 stops at the first callback, 1 at the second.
  // The default of -1 matches no call, so the walk runs to its end.
  ASInt32 stopAt = -1;  // the callback number that answers 0
  ASInt32 calls = 0;
  // A copy of the record passed with the latest string, overwritten by each one, so after a walk
  // it describes the font of the last string shown.
  PDContentObjectRec textFont{};

  // Records the event before deciding the answer, so the callback that stops the walk still
  // appears as the last event. Callbacks that bypass this method are not counted towards stopAt.
  ASInt16 Answer(const std::string& event) {
    events.push_back(event);
    return calls++ == stopAt ? 0 : 1;
  }
};

// The callbacks are plain function pointers and reach their state only through the client data, so
// each walk using them must be given a Seen.
Seen* S(void* data) { return static_cast<Seen*>(data); }

// Opens an empty displacement list for the element first; the inner callback then appends to the
// back of it. Without that step the displacements of a second TJ would land in the list of the
// first, and the first element would have no list to append to.
ASInt16 OnText(PDContentElement e, void* data) {
  Seen& s = *S(data);
  s.textKeys.push_back(e->key);
  s.displacements.emplace_back();
  PDContentElementEnumText(
      e,
      [](PDContentObject font, const ASUns8* bytes, ASInt32 length, ASFixed displacement,
         void* d) -> ASInt16 {
        Seen& s = *S(d);
        s.displacements.back().push_back(displacement);
        s.strings.emplace_back(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
        s.textFont = *font;
        return 1;
      },
      data);
  return s.Answer("text");
}

// Drops the fraction of both 16.16 coordinates, so 100.75 would print as 100. The expected path
// texts therefore suit coordinates that are whole numbers.
std::string Point(const ASFixedPoint* p) {
  return std::to_string(p->h >> 16) + "," + std::to_string(p->v >> 16);
}

// Rebuilds the path as text, one short token per operator, and then reads the graphics state at
// the same element. The same client data is passed on to the path callbacks, so they write into
// the Seen of the outer walk.
ASInt16 OnPath(PDContentElement e, void* data) {
  Seen& s = *S(data);
  PDPathMonitorRec mon{};
  mon.size = sizeof mon;
  mon.moveTo = [](const ASFixedPoint* p, void* d) -> ASInt16 {
    S(d)->paths.back() += "m" + Point(p) + " ";
    return 1;
  };
  mon.lineTo = [](const ASFixedPoint* p, void* d) -> ASInt16 {
    S(d)->paths.back() += "l" + Point(p) + " ";
    return 1;
  };
  mon.curveTo = [](const ASFixedPoint* a, const ASFixedPoint* b, const ASFixedPoint* c,
                   void* d) -> ASInt16 {
    S(d)->paths.back() += "c" + Point(a) + ":" + Point(b) + ":" + Point(c) + " ";
    return 1;
  };
  mon.rect = [](const ASFixedPoint* a, const ASFixedPoint* b, void* d) -> ASInt16 {
    S(d)->paths.back() += "re" + Point(a) + ":" + Point(b) + " ";
    return 1;
  };
  mon.closePath = [](void* d) -> ASInt16 {
    S(d)->paths.back() += "h ";
    return 1;
  };
  // Must come before the enumeration: each path callback appends to the back of the list, which
  // would be empty for the first path and the previous path's text for later ones.
  s.paths.emplace_back();
  PDContentElementEnumPath(e, &mon, data);
  PDGraphicsStateRec g{};
  PDContentElementGetGState(e, &g, sizeof g);
  s.pathStates.push_back(g);
  return s.Answer("path");
}

// Probes the accessors from inside the callback and keeps the error codes instead of asserting, so
// the test can compare all three together: attributes, data with a length of 5, data with a length
// of 6.
ASInt16 OnInline(PDContentElement e, void* data) {
  Seen& s = *S(data);
  s.inlineCodes.push_back(RaisedBy([&] { PDContentElementGetImageAttrs(e, &s.inlineAttrs, 80); }));
  // Filled with 0xEE, a value the expected pixels do not contain, so a byte that was not copied
  // shows up in the comparison.
  std::vector<ASUns8> bytes(6, 0xEE);
  s.inlineCodes.push_back(RaisedBy([&] { PDContentElementGetImageData(e, bytes.data(), 5); }));
  s.inlineCodes.push_back(RaisedBy([&] { PDContentElementGetImageData(e, bytes.data(), 6); }));
  s.inlineData.push_back(bytes);
  return s.Answer("inline");
}

ASInt16 OnXObject(const char* name, const ASFixedRect*, void* data) {
  return S(data)->Answer(std::string("do ") + name);
}
// Copies the matrix by value before answering, since the tests read it after the walk has
// returned.
ASInt16 OnMatrix(const ASFixedMatrix* m, void* data) {
  S(data)->matrices.push_back(*m);
  return S(data)->Answer("matrix");
}
ASInt16 OnSave(void* data) { return S(data)->Answer("q"); }
ASInt16 OnRestore(void* data) { return S(data)->Answer("Q"); }
// Builds "mc", the code, a space and the tag. The space is there even without a tag, so an EMC
// gives the four characters "mc2 ", which the marked-content check relies on.
ASInt16 OnMarked(ASInt32 code, ASAtom tag, CosObj props, void* data) {
  S(data)->properties.push_back(props);
  return S(data)->Answer("mc" + std::to_string(code) + " " + AtomText(tag));
}

// Every callback, the record size cut to `size`.
PDContentMonitorRec FullMonitor(size_t size = sizeof(PDContentMonitorRec)) {
  // Starts zeroed, so members not set below, such as the glyph metrics callbacks, stay null.
  PDContentMonitorRec m{};
  // Only the declared size is cut; the pointers beyond it are still set. A walk that ignored the
  // size would call them and leave extra events, which is how the tests notice it.
  m.size = static_cast<ASUns32>(size);
  m.text = OnText;
  m.path = OnPath;
  m.inlineImage = OnInline;
  m.xobject = OnXObject;
  m.save = OnSave;
  m.restore = OnRestore;
  m.xobjectMatrix = OnMatrix;
  m.markedContent = OnMarked;
  return m;
}

// Opens the generated document anew for each test, with the fixture folder made once for the
// suite. Whatever SetUp acquires, TearDown gives back in reverse order: page, document, path name,
// notifications, and the base machine last.
class ContentEnumTest : public MachineTest {
 protected:
  static void SetUpTestSuite() {
    Folder() =
        lark_testing::MakeFixtureFolder("imaging/enum/tests/make_content_enum_fixtures.py", "enum");
  }
  static void TearDownTestSuite() { lark_testing::RemoveFixtureFolder(Folder()); }
  void SetUp() override {
    MachineTest::SetUp();
    // A skip leaves SetUp at once, but GoogleTest still runs TearDown. The handles therefore start
    // as null and are checked one by one before they are released.
    if (Folder().empty()) GTEST_SKIP() << "fixture script failed (python3 needed)";
    // Notifications and page drawing are set up before the document is opened, inside RaisedBy so
    // that a raise becomes a code the assertion can show.
    ASSERT_EQ(RaisedBy([] {
                Notify_Init();
                PDPageDrawInstall();
              }),
              0u);
    const std::string file = Folder() + "enum.pdf";
    path_ = ASFileSysCreatePathName(nullptr, ASAtomFromString("Cstring"), file.c_str(), nullptr);
    ASSERT_EQ(RaisedBy([&] { doc_ = PDDocOpen(path_, nullptr, nullptr, nullptr, true); }), 0u);
    ASSERT_EQ(RaisedBy([&] { page_ = PDDocAcquirePage(doc_, 0); }), 0u);
  }
  void TearDown() override {
    // The page goes before the document it was acquired from.
    if (page_) {
      EXPECT_EQ(RaisedBy([&] { PDPageRelease(page_); }), 0u);
    }
    if (doc_) {
      EXPECT_EQ(RaisedBy([&] { PDDocClose(doc_); }), 0u);
    }
    if (path_) ASFileSysReleasePathName(nullptr, path_);
    RaisedBy([] { Notify_Terminate(); });
    MachineTest::TearDown();
  }

  // Takes the object number in the file, that is, one of the constants at the top; these have to
  // stay in step with the fixture script.
  CosObj Obj(ASInt32 number) { return CosDocGetObjByFileNumber(PDDocGetCosDoc(doc_), number); }
  // Describes an XObject as if it had been met on the page: the page's dictionary is passed as the
  // place it was found in, and there is no font.
  PDContentObjectRec XObj(ASInt32 number) {
    return {kPDObjectXObject, doc_, Obj(number), PDPageGetCosObj(page_), nullptr};
  }
  // The walk's answer, or -1 when it raised (the code in *raised).
  ASInt32 WalkPage(const PDContentMonitorRec& monitor, Seen* seen, ASErrorCode* raised = nullptr) {
    ASBool answer = 1;
    // The walk's answer starts at 1 but is returned only if nothing was raised. A raise also fails
    // the test here, so callers need to compare only with 1 for a complete walk and 0 for one that
    // was stopped.
    const ASErrorCode code =
        RaisedBy([&] { answer = PDPageEnumContentElements(page_, &monitor, seen); });
    if (raised) *raised = code;
    EXPECT_EQ(code, 0u);
    return code ? -1 : answer;
  }
  // Tells whether an expected output file is there, so that a comparison can be skipped on a
  // machine without the outside tool.
  static bool Have(const std::string& name) {
    std::ifstream in(Folder() + name);
    return in.good();
  }

  ASPathName path_ = nullptr;
  PDDoc doc_ = nullptr;
  PDPage page_ = nullptr;
};

// Checks that the size field decides which callbacks exist for the walk. Three sizes are tried:
// ending right after text, ending right before the matrix callback, and the whole record.
TEST_F(ContentEnumTest, MonitorsOfEverySizeSeeTheirElementsOnly) {
  // Text alone: exactly the three shows, Tj as key 1 and TJ as key 2; forms are not entered.
  PDContentMonitorRec textOnly = FullMonitor(offsetof(PDContentMonitorRec, text) + sizeof(void*));
  Seen text;
  EXPECT_EQ(WalkPage(textOnly, &text), 1);
  EXPECT_EQ(text.events, std::vector<std::string>({"text", "text", "text"}));
  EXPECT_EQ(text.textKeys, std::vector<ASInt32>({1, 2, 2}));
  EXPECT_EQ(text.strings, std::vector<std::string>({"Hello", "a", "b", "a", "b"}));

  // Ending before the XObject-matrix callback: never called; each Do reports its name.
  PDContentMonitorRec before = FullMonitor(offsetof(PDContentMonitorRec, xobjectMatrix));
  // Everything laid out before the matrix callback still reports, so the list is filtered down to
  // the XObject events, with "matrix" kept so that a stray call would show.
  Seen cut;
  EXPECT_EQ(WalkPage(before, &cut), 1);
  std::vector<std::string> dos;
  for (const std::string& e : cut.events)
    if (e.rfind("do ", 0) == 0 || e == "matrix") dos.push_back(e);
  EXPECT_EQ(dos, std::vector<std::string>({"do Im1", "do Im2", "do Mk", "do Deep", "do Fm"}));

  // Including it: once before every Do, with the CTM of the Do.
  Seen all;
  EXPECT_EQ(WalkPage(FullMonitor(), &all), 1);
  std::vector<std::string> order;
  for (const std::string& e : all.events)
    if (e.rfind("do ", 0) == 0 || e == "matrix") order.push_back(e);
  EXPECT_EQ(order, std::vector<std::string>({"matrix", "do Im1", "matrix", "do Im2", "matrix",
                                             "do Mk", "matrix", "do Deep", "matrix", "do Fm"}));
  // The matrices are in the order of the Do operators above: index 0 belongs to Im1 and index 4 to
  // Fm.
  ASSERT_EQ(all.matrices.size(), 5u);
  // Matrix entries are 16.16 fixed point, so 20 << 16 is a scale of 20.0, and h is the horizontal
  // translation.
  EXPECT_EQ(all.matrices[0].a, 20 << 16);
  EXPECT_EQ(all.matrices[0].h, 100 << 16);
  EXPECT_EQ(all.matrices[4].h, 220 << 16);

  // Marked content: BMC 0 with null properties, BDC 1 with its dictionary, EMC 2 without a
  // tag, MP and DP both 3, only DP with properties. (The compiler keeps the properties of Span
  // and OC sequences only, and names other BMC tags generically.)
  std::vector<std::string> marked;
  // Shortens each event to its code and whether a tag came with it: a BMC such as "mc0 Span" is
  // longer than four characters and gives "mc0+", while "mc2 " is exactly four and gives "mc2-".
  for (const std::string& e : all.events)
    if (e.rfind("mc", 0) == 0) marked.push_back(e.substr(0, 3) + (e.size() > 4 ? "+" : "-"));
  EXPECT_EQ(marked, std::vector<std::string>({"mc0+", "mc2-", "mc1+", "mc2-", "mc3+", "mc3+"}));
  ASSERT_EQ(all.properties.size(), 6u);
  EXPECT_TRUE(CosObjIsNull(all.properties[0]));
  EXPECT_TRUE(CosObjIsNull(all.properties[1]));
  // Index 2 is the BDC, third in the marked list; index 5 is the DP, which comes after the MP at
  // index 4.
  EXPECT_EQ(CosIntegerValue(CosDictGet(all.properties[2], ASAtomFromString("MCID"))), 3);
  EXPECT_TRUE(CosObjIsNull(all.properties[3]));
  EXPECT_TRUE(CosObjIsNull(all.properties[4]));
  EXPECT_EQ(CosIntegerValue(CosDictGet(all.properties[5], ASAtomFromString("A"))), 1);
  EXPECT_NE(std::find(all.events.begin(), all.events.end(), "mc3 Tag3"), all.events.end());
  // Equal counts show that saves and restores are both reported and that they balance over the
  // page.
  EXPECT_EQ(std::count(all.events.begin(), all.events.end(), "q"), 7);
  EXPECT_EQ(std::count(all.events.begin(), all.events.end(), "Q"), 7);
}

// One row stops through the counter in Seen, the other through a matrix callback of its own. A
// stopAt of -1 picks the second way, and that row's empty event list is not compared.
TEST_F(ContentEnumTest, AZeroAnswerEndsTheWalkAfterItsOperator) {
  struct Case {
    const char* name;
    size_t cut;
    ASInt32 stopAt;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      // The first text callback stops: nothing after the Tj is reported.
      {"text", offsetof(PDContentMonitorRec, text) + sizeof(void*), 0, {"text"}},
      // The matrix callback's 0 ends the walk before the XObject callback.
      {"matrix", sizeof(PDContentMonitorRec), -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Seen seen;
    PDContentMonitorRec m = FullMonitor(c.cut);
    // The text row can compare the complete list because its monitor ends after text, so no other
    // kind of event can come first.
    if (c.stopAt >= 0) {
      seen.stopAt = c.stopAt;
      EXPECT_EQ(WalkPage(m, &seen), 0);
      EXPECT_EQ(seen.events, c.events);
      continue;
    }
    // Replaces OnMatrix and writes to events directly, answering 0 at the first Do.
    m.xobjectMatrix = [](const ASFixedMatrix*, void* d) -> ASInt16 {
      S(d)->events.push_back("matrix");
      return 0;
    };
    EXPECT_EQ(WalkPage(m, &seen), 0);
    // Other elements may come before the first Do, so only the end of the list is fixed: the
    // matrix event is last and the Do it belongs to was not reported.
    EXPECT_EQ(seen.events.back(), "matrix");
    EXPECT_EQ(std::count(seen.events.begin(), seen.events.end(), "do Im1"), 0);
  }
}

TEST_F(ContentEnumTest, ElementAccessorsReadTheStateAtTheElement) {
  Seen all;
  ASSERT_EQ(WalkPage(FullMonitor(), &all), 1);
  // TJ [(a) -250 (b)] under Tz 100, then under Tz 50.
  ASSERT_EQ(all.displacements.size(), 3u);
  EXPECT_EQ(all.displacements[0], std::vector<ASFixed>({0}));
  // The number -250 in thousandths moves the next string by 250 / 1000 = 0.25, which is 0x4000 in
  // 16.16, and it arrives with "b", the string after it. Under Tz 50 the move is halved to 0.125,
  // or 0x2000. The first string has no number before it and gets 0.
  EXPECT_EQ(all.displacements[1], std::vector<ASFixed>({0, 0x4000}));
  EXPECT_EQ(all.displacements[2], std::vector<ASFixed>({0, 0x2000}));
  EXPECT_EQ(all.textFont.kind, kPDObjectFont);
  ASSERT_NE(all.textFont.font, nullptr);
  EXPECT_EQ(all.textFont.doc, doc_);

  // Paths: points in user space as written; re as corner and size.
  ASSERT_EQ(all.paths.size(), 3u);
  EXPECT_EQ(all.paths[0], "m100,100 l200,200 c150,100:180,120:200,100 h ");
  EXPECT_EQ(all.paths[1], "re0,0:50,50 ");
  // The CTM moves this path by 10, yet its first point above reads 100,100 and not 110: the points
  // are not transformed, and a client has to apply the matrix itself.
  EXPECT_EQ(all.pathStates[0].ctm.h, 10 << 16);
  // Eleven dash values: the count as stored, ten values.
  EXPECT_EQ(all.pathStates[2].dashCount, 11);
  EXPECT_EQ(all.pathStates[2].dashes[9], 10 << 16);
  // The colour space a PDF page begins with, as no other has been set for filling when the first
  // path is painted.
  EXPECT_EQ(all.pathStates[0].fillSpace, ASAtomFromString("DeviceGray"));

  // The inline image: 80-byte attributes, data refused below its size and copied at it.
  EXPECT_EQ(all.inlineCodes, std::vector<ASErrorCode>({0, 0x40000003u, 0}));
  EXPECT_EQ(all.inlineAttrs.width, 2);
  EXPECT_EQ(all.inlineAttrs.colorSpaceFamily, ASAtomFromString("DeviceRGB"));
  EXPECT_EQ(all.inlineAttrs.components, 3);
  EXPECT_EQ(all.inlineAttrs.dataSize, 6);
  ASSERT_EQ(all.inlineData.size(), 1u);
  // Two RGB pixels of three bytes each, red then green, which is also where the data size of 6
  // comes from.
  EXPECT_EQ(all.inlineData[0], std::vector<ASUns8>({0xff, 0, 0, 0, 0xff, 0}));
}

// Works on a hand-made element, without walking a page, to reach sizes and counts at their limits.
// It also pins the layout of the records that clients fill in or receive.
TEST_F(ContentEnumTest, RecordSizesAndBuffersAtTheirEdges) {
  // An element made directly: a state with twelve dash values stored.
  IPMachine* machine = nullptr;
  SmartPointer<IPParser> parser = Parser("0 0 m");
  SmartPointer<DrawingContext> drawing = Drawing(TestPort(4, 0));
  // Built inside RaisedBy so that a raising constructor fails the assertion; the raw pointer gets
  // its owner just after.
  ASSERT_EQ(RaisedBy([&] {
              machine =
                  new IPMachine(parser, drawing, CosNewNull(), CosNewNull(), {}, nullptr, 0, 1);
            }),
            0u);
  // Declared after the parser and the drawing context and before the element, so at the end of the
  // test the element goes first, then the machine, then the objects it was built on.
  std::unique_ptr<IPMachine> owned(machine);
  PDContentElementRec element{};
  element.kind = kPDElementPath;
  element.machine = machine;
  // A new record copied from the machine's state, so the dash count set below is not written into
  // the machine's own record.
  element.gstate = SmartPointer<IEGStateRec>(new IEGStateRec(*machine->gstate.get()));
  element.gstate->dashCount = 12;
  // Bounded by the array's capacity and not by the count of 12, which is set separately. Value i +
  // 1 goes to index i, so index 9 holds 10, read back below as 10 << 16.
  for (int i = 0; i < kIEDashMax; ++i) element.gstate->dashArray[i] = static_cast<float>(i + 1);

  unsigned char buffer[140];
  // The buffer is 8 bytes longer than the 132-byte record. The 0xAB pattern makes a write past the
  // record visible at index 132, the first byte after it.
  std::memset(buffer, 0xAB, sizeof buffer);
  EXPECT_EQ(RaisedBy([&] { PDContentElementGetGState(&element, buffer, 140); }), 0u);
  PDGraphicsStateRec g;
  std::memcpy(&g, buffer, sizeof g);
  EXPECT_EQ(g.dashCount, 12);
  EXPECT_EQ(g.dashes[9], 10 << 16);
  EXPECT_EQ(buffer[132], 0xAB);  // only 132 bytes copied
  EXPECT_EQ(RaisedBy([&] { PDContentElementGetGState(&element, buffer, 100); }), 0x40000003u);
  // The text state refuses a buffer that ends before the text matrix.
  const ASInt32 least = static_cast<ASInt32>(offsetof(PDTextStateRec, textMatrix));
  EXPECT_EQ(RaisedBy([&] { PDContentElementGetTextState(&element, buffer, least - 1); }),
            0x40000003u);
  EXPECT_EQ(RaisedBy([&] { PDContentElementGetTextState(&element, buffer, least); }), 0u);
  // A path element is no text, image or inline image.
  EXPECT_EQ(RaisedBy([&] { PDContentElementEnumText(&element, nullptr, nullptr); }), 0x40000001u);
  EXPECT_EQ(RaisedBy([&] { PDContentElementGetImageAttrs(&element, buffer, 80); }), 0x40000001u);
  EXPECT_EQ(RaisedBy([&] { PDContentElementGetImageData(&element, buffer, 80); }), 0x40000001u);

  // The client records keep their order with native pointers.
  EXPECT_EQ(offsetof(PDContentMonitorRec, text), sizeof(void*));
  EXPECT_EQ(offsetof(PDContentMonitorRec, xobjectByAtom), 12 * sizeof(void*));
  EXPECT_EQ(offsetof(PDResourceMonitorRec, colorSpace), 4 * sizeof(void*));
  EXPECT_EQ(offsetof(PDPathMonitorRec, closePath), 7 * sizeof(void*));
  EXPECT_EQ(offsetof(PDTextStateRec, charSpacing), sizeof(void*));
  EXPECT_EQ(sizeof(PDTextStateRec), sizeof(void*) + 8 * 4 + sizeof(ASFixedMatrix));
  EXPECT_EQ(offsetof(PDContentEnumParams, clientData), 4 * sizeof(void*));
  EXPECT_EQ(offsetof(PDDrawContentStreamParams, matrix), 3 * sizeof(void*));
  EXPECT_LT(offsetof(PDDrawContentStreamParams, clip),
            offsetof(PDDrawContentStreamParams, options));
  EXPECT_EQ(sizeof(PDImageAttrsRec), 80u);
  EXPECT_EQ(sizeof(PDGraphicsStateRec), 132u);
}

// Reads image attributes, colour tables and filters straight from XObject records, with lengths
// just at and just below what each accessor accepts, and then with records of the wrong kind.
TEST_F(ContentEnumTest, XObjectAccessorsTable) {
  unsigned char buffer[80];
  PDImageAttrsRec a;
  // Refills the buffer before each call and copies all 80 bytes out, so a member the accessor did
  // not write reads as 0xAB bytes and not as a value left by the previous image.
  auto attrs = [&](ASInt32 object, ASInt32 length) {
    std::memset(buffer, 0xAB, sizeof buffer);
    PDContentObjectRec x = XObj(object);
    const ASErrorCode code = RaisedBy([&] { PDXObjectGetImageAttrs(&x, buffer, length); });
    std::memcpy(&a, buffer, sizeof a);
    return code;
  };
  // 76 bytes: everything but the component count.
  EXPECT_EQ(attrs(kRgb, 76), 0u);
  EXPECT_EQ(a.width, 2);
  EXPECT_EQ(a.dataSize, 12);
  // The component count takes the last four bytes, 76 to 79, so with a length of 76 its first byte
  // must still hold the fill pattern.
  EXPECT_EQ(buffer[76], 0xAB);
  EXPECT_EQ(attrs(kRgb, 75), 0x40000003u);
  EXPECT_EQ(attrs(kDeep, 80), 0u);
  EXPECT_EQ(a.bitsPerComponent, 16);
  // The data size is 0 for this 16-bit image and for the mask below, although the other attributes
  // are filled in. A client must not size a buffer from it without checking for 0.
  EXPECT_EQ(a.dataSize, 0);
  EXPECT_EQ(attrs(kMask, 80), 0u);
  EXPECT_EQ(a.imageMask, 1);
  EXPECT_EQ(a.components, 0);
  EXPECT_EQ(a.dataSize, 0);
  EXPECT_EQ(attrs(kIndexed, 80), 0u);
  EXPECT_EQ(a.indexed, 1);
  // The highest index, not the number of colours: 1 means two entries, and with three components
  // each the colour table below takes 2 * 3 = 6 bytes.
  EXPECT_EQ(a.highIndex, 1);
  EXPECT_EQ(a.colorSpaceFamily, ASAtomFromString("Indexed"));

  // Colour tables: whole, a stream one byte short, a Lab base, a buffer too short.
  struct Lookup {
    ASInt32 object;
    ASInt32 length;
    ASErrorCode code;
  };
  // The codes tell two failures apart: a lookup stream with too little data raises 0x2007002A,
  // while an unsupported base and a caller's buffer of 5 bytes both raise 0x40000003.
  for (const Lookup& l : {Lookup{kIndexed, 6, 0}, Lookup{kShortLookup, 6, 0x2007002Au},
                          Lookup{kLabIndexed, 6, 0x40000003u}, Lookup{kIndexed, 5, 0x40000003u}}) {
    PDContentObjectRec x = XObj(l.object);
    unsigned char table[6] = {};
    EXPECT_EQ(RaisedBy([&] { PDXObjectGetImageLookup(&x, table, l.length); }), l.code)
        << l.object << " " << l.length;
    if (l.code == 0) {
      // Red, then blue. The length is given explicitly because the expected bytes contain zeros,
      // at which a string comparison would stop.
      EXPECT_EQ(std::memcmp(table, "\xff\x00\x00\x00\x00\xff", 6), 0);
    }
  }
  // Filters: an 80-character name arrives whole with its parameters.
  PDContentObjectRec longName = XObj(kLongFilter);
  std::vector<std::string> names;
  ASSERT_EQ(RaisedBy([&] {
              PDXObjectEnumFilters(
                  &longName,
                  [](const char* name, CosObj parms, void* d) -> ASInt16 {
                    // Joins the name with the integer K from its parameters, so one comparison
                    // shows both that the name was not cut and that the right dictionary came with
                    // it.
                    static_cast<std::vector<std::string>*>(d)->push_back(
                        std::string(name) + " " +
                        std::to_string(CosIntegerValue(CosDictGet(parms, ASAtomFromString("K")))));
                    return 1;
                  },
                  &names);
            }),
            0u);
  EXPECT_EQ(names, std::vector<std::string>({std::string(80, 'F') + " 1"}));

  // Any XObject accessor on another kind, the colour table reader included.
  PDContentObjectRec font{kPDObjectFont, doc_, Obj(kType3), CosNewNull(), nullptr};
  // Points at a real image but carries the glyph procedure kind, which shows that the accessors go
  // by the kind in the record and not by the object behind it.
  PDContentObjectRec glyph{kPDObjectGlyphProc, doc_, Obj(kRgb), CosNewNull(), nullptr};
  EXPECT_EQ(RaisedBy([&] { PDXObjectGetImageLookup(&font, buffer, 80); }), 0x40000001u);
  EXPECT_EQ(RaisedBy([&] { PDXObjectReadData(&glyph, nullptr, nullptr); }), 0x40000001u);
  EXPECT_EQ(RaisedBy([&] { PDXObjectGetImageAttrs(&glyph, buffer, 80); }), 0x40000001u);
  EXPECT_EQ(RaisedBy([&] { PDFormGetFormType(&font); }), 0x40000001u);
  EXPECT_EQ(RaisedBy([&] { PDGlyphProcGetCosObj(&font); }), 0x40000001u);
}

// Compares three things with the output files of the outside tools: the bytes read in blocks, the
// filters with their parameters, and the attributes of the listed images.
TEST_F(ContentEnumTest, XObjectDataFiltersAndImagesAgreeWithQpdfAndPdfimages) {
  // One file stands for each tool: 3.obj, the dump of object 3, for qpdf and images.txt for
  // pdfimages.
  if (!Have("3.obj") || !Have("images.txt")) GTEST_SKIP() << "qpdf or pdfimages missing";
  // Data in blocks of at most 1,024 bytes, together the filtered stream data.
  for (ASInt32 n : {kRgb, kFilters, kIndexed}) {
    PDContentObjectRec x = XObj(n);
    struct Read {
      std::string bytes;
      size_t largest = 0;
    } read;
    ASSERT_EQ(RaisedBy([&] {
                PDXObjectReadData(
                    &x,
                    [](const ASUns8* bytes, ASInt32 count, void* d) -> ASInt16 {
                      auto& r = *static_cast<Read*>(d);
                      r.bytes.append(reinterpret_cast<const char*>(bytes),
                                     static_cast<size_t>(count));
                      // Keeps the largest block seen, so the limit is checked for all of them
                      // after the read, while the bytes are joined for one comparison.
                      r.largest = std::max(r.largest, static_cast<size_t>(count));
                      return 1;
                    },
                    &read);
              }),
              0u);
    EXPECT_EQ(read.bytes, lark_testing::ReadFile(Folder() + std::to_string(n) + ".data")) << n;
    EXPECT_LE(read.largest, 1024u);
  }
  // Filter names and parameters in the order qpdf shows them.
  for (ASInt32 n : {kFilters, kRgb}) {
    PDContentObjectRec x = XObj(n);
    std::string ours;
    // The code is not looked at here: a raise would leave the text short, and the comparison with
    // the expected filters would then fail.
    RaisedBy([&] {
      PDXObjectEnumFilters(
          &x,
          [](const char* name, CosObj parms, void* d) -> ASInt16 {
            auto& s = *static_cast<std::string*>(d);
            s += std::string("/") + name + (CosObjGetType(parms) == CosDict ? " dict" : " null") +
                 ";";
            return 1;
          },
          &ours);
    });
    const std::string shown = lark_testing::ReadFile(Folder() + std::to_string(n) + ".obj");
    // qpdf writes "/Filter /Name" or "/Filter [ /A /B ]", and "/DecodeParms" alike with null
    // and << ... >> items.
    auto valueOf = [&](const std::string& key) {
      const size_t at = shown.find(key + " ");
      if (at == std::string::npos) return std::string();
      const size_t from = at + key.size() + 1;
      if (shown.compare(from, 1, "[") == 0)
        return shown.substr(from, shown.find(" ]", from) + 2 - from);
      if (shown.compare(from, 2, "<<") == 0)
        return shown.substr(from, shown.find(">>", from) + 2 - from);
      return shown.substr(from, shown.find(' ', from) - from);
    };
    std::vector<std::string> names, kinds;
    std::istringstream filters(valueOf("/Filter"));
    for (std::string w; filters >> w;)
      if (w[0] == '/') names.push_back(w);
    const std::string parms = valueOf("/DecodeParms");
    // Only an array is split into items; a single dictionary is dealt with in the loop below. From
    // "[ null << /K 1 >> ]" the words "null" and "<<" are kept, giving null and dict, and the rest
    // is passed over.
    std::istringstream items(parms.rfind("[", 0) == 0 ? parms.substr(1) : std::string());
    for (std::string w; items >> w;)
      if (w == "null" || w == "<<") kinds.push_back(w == "<<" ? "dict" : "null");
    std::string expected;
    for (size_t i = 0; i < names.size(); ++i) {
      // The default for a filter without an array item: a single parameter dictionary counts as
      // dict, no parameters at all as null. With filters /A and /B and items null and dict, the
      // result is "/A null;/B dict;".
      std::string kind = parms.rfind("<<", 0) == 0 ? "dict" : "null";
      if (i < kinds.size()) kind = kinds[i];
      expected += names[i] + " " + kind + ";";
    }
    // Guards the next comparison, which would also hold if both sides were empty.
    EXPECT_FALSE(names.empty()) << n;
    EXPECT_EQ(ours, expected) << n;
  }
  // Width, height, bits and components of every Flate image XObject with a colour space.
  std::istringstream lines(lark_testing::ReadFile(Folder() + "images.txt"));
  int checked = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream f(line);
    std::string page, num, type, width, height, color, comp, bpc, enc, interp, object;
    // Drops the heading line, whose type column is not "image", and the dashed rule, which has too
    // few columns. Inline images have no object number to look up, so they must be passed over
    // before std::stoi.
    if (!(f >> page >> num >> type >> width >> height >> color >> comp >> bpc >> enc >> interp >>
          object) ||
        type != "image" || enc != "image" || object == "[inline]")
      continue;
    PDContentObjectRec x = XObj(std::stoi(object));
    PDImageAttrsRec a{};
    ASSERT_EQ(RaisedBy([&] { PDXObjectGetImageAttrs(&x, &a, sizeof a); }), 0u);
    EXPECT_EQ(a.width, std::stoi(width)) << object;
    EXPECT_EQ(a.height, std::stoi(height)) << object;
    EXPECT_EQ(a.bitsPerComponent, std::stoi(bpc)) << object;
    EXPECT_EQ(a.components, std::stoi(comp)) << object;
    ++checked;
  }
  // Without this count the loop could pass by matching no line at all, for instance if the columns
  // of the listing changed.
  EXPECT_EQ(checked, 3);
}

// Covers the walks that do not start from a page's contents: a form with inherited resources, the
// glyph procedures of a Type 3 font, and resource dictionaries, including damaged ones.
TEST_F(ContentEnumTest, FormsGlyphProceduresAndResourceWalks) {
  // A form without Resources found in a dictionary without them takes the nearest along Parent.
  const CosObj owner = CosNewDict(PDDocGetCosDoc(doc_), 0);
  // The only way from this new dictionary to any Resources is through Parent to the page.
  CosDictPut(owner, ASAtomFromString("Parent"), PDPageGetCosObj(page_));
  PDContentObjectRec form{kPDObjectXObject, doc_, Obj(kForm), owner, nullptr};
  EXPECT_EQ(CosObjGetType(PDContentFindResources(form.object, owner)), CosDict);
  Seen inForm;
  PDContentMonitorRec m = FullMonitor();
  ASBool answer = 0;
  EXPECT_EQ(RaisedBy([&] { answer = PDFormEnumContentElements(&form, &m, &inForm); }), 0u);
  EXPECT_EQ(answer, 1);
  // Shows the form's own elements only; its text needs a font, which has to come from the
  // resources found through the page.
  EXPECT_EQ(inForm.events, std::vector<std::string>({"path", "text"}));
  EXPECT_EQ(inForm.strings, std::vector<std::string>({"form"}));

  // One call per CharProcs entry with glyph procedure objects; each walks with d0 or d1.
  PDContentObjectRec t3{kPDObjectFont, doc_, Obj(kType3), CosNewNull(), nullptr};
  struct Glyphs {
    std::vector<std::string> names;
    std::vector<std::string> metrics;
  } glyphs;
  // Two walks are nested: the outer one visits the glyph procedures, and its callback walks the
  // content of each. Both get the same client data, so names and metrics collect in one Glyphs.
  ASSERT_EQ(RaisedBy([&] {
              PDType3FontEnumGlyphProcs(
                  &t3,
                  [](PDContentObject glyph, const char* name, void* d) -> ASInt16 {
                    auto& g = *static_cast<Glyphs*>(d);
                    // The 19 in the expected names is the kind of the glyph object, not part of
                    // the glyph's name.
                    g.names.push_back(std::string(name) + " " + std::to_string(glyph->kind));
                    EXPECT_EQ(CosObjGetType(PDGlyphProcGetCosObj(glyph)), CosStream);
                    PDContentMonitorRec mon{};
                    mon.size = sizeof mon;
                    mon.glyphWidth = [](ASFixed wx, ASFixed wy, void* dd) -> ASInt16 {
                      static_cast<Glyphs*>(dd)->metrics.push_back("d0 " + std::to_string(wx >> 16) +
                                                                  " " + std::to_string(wy));
                      return 1;
                    };
                    mon.glyphBounds = [](const ASFixed* v, void* dd) -> ASInt16 {
                      // d1 has six operands: the two widths, then the lower left and upper right
                      // corners. Index 0 is the horizontal width and index 5 the top of the box.
                      static_cast<Glyphs*>(dd)->metrics.push_back(
                          "d1 " + std::to_string(v[0] >> 16) + " " + std::to_string(v[5] >> 16));
                      return 1;
                    };
                    PDGlyphProcEnumContentElements(glyph, &mon, d);
                    return 1;
                  },
                  &glyphs);
            }),
            0u);
  EXPECT_EQ(glyphs.names, std::vector<std::string>({"a 19", "b 19"}));
  // Each glyph calls just one of the two callbacks: "a" starts with d0 and "b" with d1.
  EXPECT_EQ(glyphs.metrics, std::vector<std::string>({"d0 500 0", "d1 500 500"}));

  // The page's resources by category in order: fonts, XObjects, procedure sets, colour spaces.
  PDResourceMonitorRec r{};
  r.size = sizeof r;
  // Each callback writes a category letter, followed by the name except for XObjects, and a space
  // to end the entry. A font called H becomes "FH ".
  r.font = [](PDContentObject font, const char* name, void* d) -> ASInt16 {
    EXPECT_EQ(font->kind, kPDObjectFont);
    EXPECT_NE(font->font, nullptr);
    static_cast<std::string*>(d)->append(std::string("F") + name + " ");
    return 1;
  };
  r.xobject = [](PDContentObject x, const char*, void* d) -> ASInt16 {
    EXPECT_EQ(x->kind, kPDObjectXObject);
    static_cast<std::string*>(d)->append("X ");
    return 1;
  };
  r.procSet = [](const char* name, void* d) -> ASInt16 {
    static_cast<std::string*>(d)->append(std::string("P") + name + " ");
    return 1;
  };
  r.colorSpace = [](const char* name, void* d) -> ASInt16 {
    // Adds no space after the name. The page has one colour space and it is reported last, so the
    // text ends here and the loop below finds its last entry by the missing space.
    static_cast<std::string*>(d)->append(std::string("C") + name);
    return 1;
  };
  std::string walked;
  ASSERT_EQ(RaisedBy([&] { PDPageEnumContentResources(page_, &r, &walked); }), 0u);
  // Within a category the dictionary's own order; the categories in walk order.
  std::string categories;
  // Takes the first letter of each entry. The break is needed because find returns npos after the
  // last entry, and npos + 1 wraps to 0, which would start the loop again from the beginning.
  for (size_t at = 0; at < walked.size(); at = walked.find(' ', at) + 1) {
    categories += walked[at];
    if (walked.find(' ', at) == std::string::npos) break;
  }
  EXPECT_EQ(categories, "FFFFXXXXXXXPPPC") << walked;
  // The last string spans several entries, so it also fixes the order of the procedure sets and
  // that the colour space follows them directly.
  for (const char* name : {"FFH", "FFT", "FFC", "FT3", "PPDF PText PImageC CCS1"})
    EXPECT_NE(walked.find(name), std::string::npos) << name;

  // A font name whose entry is no font dictionary, and Resources that is an integer.
  CosDoc cos = PDDocGetCosDoc(doc_);
  const CosObj bad = CosNewDict(cos, 0);
  const CosObj resources = CosNewDict(cos, 0);
  const CosObj fonts = CosNewDict(cos, 0);
  // An integer stands where a font dictionary belongs; reaching it raises 0x2007001A out of the
  // resource walk.
  CosDictPut(fonts, ASAtomFromString("Bad"), CosNewInteger(cos, 0, 5));
  CosDictPut(resources, ASAtomFromString("Font"), fonts);
  CosDictPut(bad, ASAtomFromString("Resources"), resources);
  PDContentObjectRec badForm{kPDObjectXObject, doc_, bad, CosNewNull(), nullptr};
  EXPECT_EQ(RaisedBy([&] { PDFormEnumResources(&badForm, &r, &walked); }), 0x2007001Au);
  CosDictPut(bad, ASAtomFromString("Resources"), CosNewInteger(cos, 0, 7));
  // Starts at -1 so that the value compared below must come from the call. Resources of the wrong
  // type does not raise: the type found is returned, and the caller has to check it for a
  // dictionary.
  ASInt32 type = -1;
  EXPECT_EQ(RaisedBy([&] { type = PDFormEnumResources(&badForm, &r, &walked); }), 0u);
  EXPECT_EQ(type, CosInteger);
}

// ---- Content streams drawn through ports of their own ----

class ContentDrawTest : public MachineTest {};

// What a run raises for a restore without a save ("Invalid restore.").
constexpr ASErrorCode kInvalidRestore = 0x2007000B;

// Checks the helpers on their own, without drawing: how the option word is spread over the
// machine's fields, the scale taken from a matrix, and the reading of BBox.
TEST_F(ContentDrawTest, OptionsResolutionAndBox) {
  // One row per option word, with the value expected in every field, zeros included, so a bit that
  // reached a second field would be caught.
  struct Option {
    ASUns32 word;
    ASUns16 switch2, switch3;
    ASUns8 option6, option7, option15;
    ASUns32 optionBits;
  };
  const Option cases[] = {
      {1u << 2, 1, 0, 0, 0, 0, 0},   {(1u << 2) | (1u << 4), 0, 0, 0, 0, 0, 0},
      {(1u << 3), 0, 1, 0, 0, 0, 0}, {1u << 15, 0, 0, 0, 1, 1, 0},
      {1u << 13, 0, 0, 1, 0, 0, 0},  {1u << 21, 0, 0, 0, 0, 0, 1},
      {1u << 22, 0, 0, 0, 0, 0, 2},
  };
  for (const Option& c : cases) {
    // A new machine for each row, so no field keeps a value from the row before.
    IPMachine m;
    // A bit set beforehand must survive: the options are added to the word and do not replace it.
    // Bit 21 gives 0x101 and bit 22 gives 0x102.
    m.optionWord = 0x100;
    PDContentStreamSetOptions(m, c.word);
    EXPECT_EQ(m.xobjectSwitches[0], c.switch2) << c.word;
    EXPECT_EQ(m.xobjectSwitches[1], c.switch3) << c.word;
    EXPECT_EQ(m.transparencyCheck, c.option6) << c.word;
    EXPECT_EQ(m.printMode, c.option7) << c.word;
    EXPECT_EQ(m.printRectFill, c.option15) << c.word;
    EXPECT_EQ(m.optionWord, 0x100 | c.optionBits) << c.word;
  }
  // The sign is dropped and the larger scale wins, so 1 and -2 give 2. The next matrix has only
  // its b entry set, as after a quarter turn, and still gives 3.
  EXPECT_EQ(PDContentStreamResolution({0x10000, 0, 0, -2 << 16, 0, 0}), 2 << 16);
  EXPECT_EQ(PDContentStreamResolution({0, 3 << 16, 0, 0, 0, 0}), 3 << 16);
  ASRealRect box{};
  // Corners given in the wrong order are sorted, so [10 10 0 0] comes back as 0, 0, 10, 10. An
  // array of three numbers is refused with false.
  EXPECT_TRUE(PDContentStreamBBox(StreamObj("<< /BBox [10 10 0 0] >>", ""), &box));
  EXPECT_EQ(box.x0, 0.0f);
  EXPECT_EQ(box.y0, 0.0f);
  EXPECT_EQ(box.x1, 10.0f);
  EXPECT_EQ(box.y1, 10.0f);
  EXPECT_FALSE(PDContentStreamBBox(StreamObj("<< /BBox [0 0 1] >>", ""), &box));
}

// Goes from a recording port to a bitmap and a window, with one valid stream and one that fails at
// its end, to show that an error from the run reaches the caller by each route tried.
TEST_F(ContentDrawTest, DrawingPlaysIntoThePortAndHandsErrorsBack) {
  ASSERT_EQ(RaisedBy([] { CoreEnsureThreadGlobals(); }), 0u);
  const CTesselContainerRef port = TestPort(1);
  const CosObj good = StreamObj("<< /BBox [0 0 100 100] >>", "0 0 10 10 re f");
  EXPECT_EQ(RaisedBy([&] {
              PDContentStreamDraw(0, good, port, nullptr, 0x10000, nullptr, nullptr, nullptr,
                                  nullptr);
            }),
            0u);
  EXPECT_NE(Trace(port).find("Fill"), std::string::npos) << Trace(port);
  // A restore without a save raises from the run; the machine is gone by then (ASan).
  const CosObj bad = StreamObj("<<>>", "0 0 10 10 re f q Q Q");
  EXPECT_EQ(RaisedBy([&] {
              PDContentStreamDraw(0, bad, port, nullptr, 0x10000, nullptr, nullptr, nullptr,
                                  nullptr);
            }),
            kInvalidRestore);
  // Without a bitmap port there is nothing to draw into.
  GrafonTestFailMember("NewBitmapPort");
  const ASFixedMatrix identity{0x10000, 0, 0, 0x10000, 0, 0};
  EXPECT_EQ(RaisedBy([&] {
              PDContentStreamDrawToPort(nullptr, nullptr, good, &identity, nullptr, 0, nullptr,
                                        nullptr);
            }),
            0x40040005u);
  // The failed creation leaves an error pending. It is taken and released here, and the hook is
  // cleared next, so that the bitmap draws below start with neither.
  TesselErrorRelease(TesselTakePendingError());
  GrafonTestClearHooks();
  // Into a bitmap: the square's 100 pixels turn black, nothing else.
  const win32::HBITMAP bitmap = win32::CreateDIBSection(20, 20, 32, nullptr, 0);
  ASSERT_NE(bitmap, 0);
  win32::DIBSection* dib = win32::DIBSectionOf(bitmap);
  // All bytes at 0xFF make the bitmap white, so the black pixels counted later can only come from
  // the draw.
  std::fill(dib->bits.begin(), dib->bits.end(), 0xFF);
  void* bits = reinterpret_cast<void*>(bitmap);
  EXPECT_EQ(RaisedBy([&] {
              PDContentStreamDrawToPort(nullptr, bits, good, &identity, nullptr, 0, nullptr,
                                        nullptr);
            }),
            0u);
  int black = 0;
  // Four bytes per pixel; the fourth is ignored. Under the identity matrix one unit is one pixel,
  // so the 10 by 10 square gives 100 of the 400 pixels.
  for (size_t i = 0; i + 3 < dib->bits.size(); i += 4)
    if (dib->bits[i] == 0 && dib->bits[i + 1] == 0 && dib->bits[i + 2] == 0) ++black;
  EXPECT_EQ(black, 100);
  // The same failing stream through the port entry: the code is the one the direct draw raised, so
  // it is handed on unchanged.
  EXPECT_EQ(RaisedBy([&] {
              PDContentStreamDrawToPort(nullptr, bits, bad, &identity, nullptr, 0, nullptr,
                                        nullptr);
            }),
            kInvalidRestore);
  // The bitmap still belongs to the test after the draws, the failed one included, and is deleted
  // here.
  win32::DeleteBitmap(bitmap);
  // With a device context the window port is asked for it back; nothing draws into a window.
  void* const deviceContext = reinterpret_cast<void*>(0x5EED);
  EXPECT_EQ(RaisedBy([&] {
              PDContentStreamDrawToPort(deviceContext, nullptr, good, &identity, nullptr, 0,
                                        nullptr, nullptr);
            }),
            0u);
  EXPECT_EQ(GrafonTestLastWindowDC(0), 0x5EED);
  EXPECT_EQ(GrafonTestLastWindowDC(1), 0);
}

}  // namespace
