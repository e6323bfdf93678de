// Page-level utilities: the Link handler's copy and paste with fake action copying, the drawing
// context helpers over a fake context and port, the transparency group, resource categories,
// small helpers and holders.
#include <cmath>
#include <string>
#include <vector>

#include "annotations/pd_handler_registries.h"
#include "annotations/pd_link_handler.h"
#include "cos/cos_streams.h"
#include "document/pd_bookmark.h"
#include "document/pd_page_private.h"
#include "document/pd_page_utils.h"
#include "document/tests/labels_env.h"
#include "postscript/port/doc_resources.h"

namespace {

// ---- Fake action copying: a copy is a heap string naming the action's S. ----
struct ActionLog {
  // Read by the first callback, so a test can refuse copying without altering the annotation.
  bool copyable = true;
  bool pastable = true;
  // Holds "can-copy", "copy" and "destroy" entries in call order. The paste callbacks leave no
  // entry, so a paste does not show up here.
  std::vector<std::string> calls;
};
// The callbacks below are captureless lambdas with no context argument, so they reach the running
// fixture's log through this pointer. It is valid only between SetUp and TearDown.
ActionLog* gLog = nullptr;

// The entries are positional: can-copy, copy, can-paste, build the action in a document, destroy.
// Reordering them would break the aggregate initialisation or swap meanings.
const PDLinkActionProcs kActions = {
    [](CosObj action) -> ASBool {
      // Logged before the decision, so a refused request is recorded too. Anything but a
      // dictionary is refused even while copyable is true.
      gLog->calls.push_back("can-copy");
      return gLog->copyable && CosObjGetType(action) == CosDict;
    },
    [](CosObj action) -> void* {
      gLog->calls.push_back("copy");
      CosObj s = CosDictGet(action, ASAtomFromString("S"));
      // The string keeps no tie to the source action, and whoever receives the pointer must hand
      // it to the destroy callback below, which casts it back to the same type.
      return new std::string(ASAtomGetString(CosNameValue(s)));
    },
    [](PDDoc, void*) -> ASBool { return gLog->pastable; },
    [](PDDoc doc, void* data) -> CosObj {
      // The action is built anew in the document passed in, not the one copied from. Only S is
      // carried over, which is all the paste test compares.
      CosDoc cos = PDDocGetCosDoc(doc);
      CosObj action = CosNewDict(cos, 1);
      CosDictPut(action, ASAtomFromString("S"),
                 CosNewNameFromString(cos, 0, static_cast<std::string*>(data)->c_str()));
      return action;
    },
    [](void* data) {
      gLog->calls.push_back("destroy");
      delete static_cast<std::string*>(data);
    },
};

// Installs the fake action procs around each test and keeps page 0 of the base fixture's document
// acquired.
class LinkHandlerTest : public labels_test::LabelsTest {
 protected:
  void SetUp() override {
    LabelsTest::SetUp();
    // The log has to be reachable before the procs are installed, since every logging callback
    // dereferences gLog unchecked.
    gLog = &log;
    PDLinkSetActionProcs(&kActions);
    page = PDDocAcquirePage(doc, 0);
  }
  void TearDown() override {
    // Undoes SetUp in reverse: the page goes back before the base fixture is torn down, and the
    // procs are removed before gLog becomes null.
    PDPageRelease(page);
    PDLinkSetActionProcs(nullptr);
    gLog = nullptr;
    LabelsTest::TearDown();
  }
  // Builds a bare annotation that is not attached to any page. The rectangle is stored as
  // fixed-point numbers in the order left, bottom, right, top.
  CosObj Annot(const char* subtype, double l, double b, double r, double t) {
    CosObj annot = CosNewDict(cos, 1);
    CosDictPut(annot, A("Subtype"), Name(cos, subtype));
    CosObj rect = CosNewArray(cos, 0, 4);
    for (double v : {l, b, r, t})
      CosArrayInsert(rect, CosArrayLength(rect), CosNewFixed(cos, 0, ASFloatToFixed(v)));
    CosDictPut(annot, A("Rect"), rect);
    return annot;
  }
  CosObj Action(const char* type) {
    CosObj action = CosNewDict(cos, 1);
    CosDictPut(action, A("S"), Name(cos, type));
    return action;
  }
  // Rounds each coordinate to a whole number so that fixed-point conversion cannot upset the exact
  // comparisons in the tests.
  std::vector<double> RectOf(CosObj annot) {
    std::vector<double> out;
    CosObj r = CosDictGet(annot, A("Rect"));
    for (ASInt32 i = 0; i < CosArrayLength(r); ++i)
      out.push_back(std::round(ASFixedToFloat(CosFixedValue(CosArrayGet(r, i)))));
    return out;
  }

  ActionLog log;
  PDPage page = nullptr;
  PDAnnotHandler handler = PDLinkAnnotHandler();
};

TEST_F(LinkHandlerTest, RecordIsRegisteredForLink) {
  // A new registry guarantees that no Link handler is present yet, so the null lookup below proves
  // that PDLinkUtilsInit does the registering.
  CoreGetThreadGlobals()->annotHandlerRegistry = PDAnnotHandlerRegistryNew();
  EXPECT_EQ(handler->size, sizeof(PDAnnotHandlerRec));
  EXPECT_EQ(handler->GetType(handler), A("Link"));
  EXPECT_EQ(handler->GetInfo, nullptr);
  EXPECT_EQ(handler->Destroy, nullptr);
  EXPECT_EQ(PDAnnotHandlerFind(A("Link")), nullptr);
  PDLinkUtilsInit();
  EXPECT_EQ(PDAnnotHandlerFind(A("Link")), handler);
  EXPECT_EQ(PDAnnotHandlerFind(A("Text")), nullptr);
  PDAnnotHandlerRegistryEnd();
}

TEST_F(LinkHandlerTest, OnlyLinksWithCopyableActionsCopy) {
  // The copyable flag still has its default of true here, so the refusal does not come from it.
  CosObj text = Annot("Text", 0, 0, 10, 10);
  EXPECT_FALSE(handler->CanCopy(handler, page, text));
  EXPECT_EQ(handler->Copy(handler, page, text), nullptr);

  CosObj link = Annot("Link", 0, 0, 10, 10);
  CosDictPut(link, A("A"), Action("URI"));
  // Only this flag changes between the refusal and the acceptance below; the link stays the same.
  // Copy repeats the check itself and returns null instead of relying on a prior CanCopy.
  log.copyable = false;
  EXPECT_FALSE(handler->CanCopy(handler, page, link));
  EXPECT_EQ(handler->Copy(handler, page, link), nullptr);

  log.copyable = true;
  EXPECT_TRUE(handler->CanCopy(handler, page, link));

  // Copying refused by the document.
  PDDoc other = NewDoc({0});
  perm_test::FakeSecurity fake;
  // The link still belongs to the first document and was copyable through its page a moment ago.
  // Denying export on the other document is enough to refuse, so the permission follows the page
  // argument.
  fake.answers[{kPermObjLink, kPermOpExport}] = kPermDenied;
  Secure(other, &fake);
  PDPage otherPage = PDDocAcquirePage(other, 0);
  EXPECT_FALSE(handler->CanCopy(handler, otherPage, link));
  PDPageRelease(otherPage);
}

TEST_F(LinkHandlerTest, PasteCentresTheCopyOnTheCropBox) {
  // The rectangle is 100 wide and 50 high; both pastes below must keep that size and move only its
  // centre.
  CosObj link = Annot("Link", 10, 20, 110, 70);
  CosDictPut(link, A("A"), Action("URI"));
  // A second action beside A, so that the clip data has two action copies to carry and later to
  // free.
  CosDictPut(link, A("PA"), Action("GoTo"));
  CosDictPut(link, A("H"), Name(cos, "O"));
  CosDictPut(link, A("F"), CosNewInteger(cos, 0, 4));
  CosObj color = CosNewArray(cos, 0, 3);
  for (int v : {1, 0, 0}) CosArrayInsert(color, CosArrayLength(color), CosNewInteger(cos, 0, v));
  CosDictPut(link, A("C"), color);
  void* data = handler->Copy(handler, page, link);
  ASSERT_NE(data, nullptr);
  // Callers see the copied data as an opaque pointer; the cast opens it to check the stored form.
  // Highlight name O is held as 2 and has to come back as the name O after pasting.
  auto* clip = static_cast<CPDLinkAnnotHandler::ClipData*>(data);
  EXPECT_EQ(clip->flags, 4);
  EXPECT_EQ(clip->highlight, 2);
  EXPECT_TRUE(clip->color.present);

  PDPage second = PDDocAcquirePage(doc, 1);
  ASSERT_TRUE(handler->CanPaste(handler, second, nullptr, data));
  CosObj pasted = handler->Paste(handler, second, nullptr, data);
  // Without a point the centre is (306, 396), the middle of a 612 by 792 box at the origin. Half
  // the size is 50 by 25, so the edges are 306 - 50 = 256, 396 - 25 = 371, 356 and 421.
  EXPECT_EQ(RectOf(pasted), (std::vector<double>{256, 371, 356, 421}));
  // Paste itself adds the new annotation to the page's Annots, creating the array when needed; the
  // caller only receives the object.
  CosObj annots = CosDictGet(PDPageGetCosObj(second), A("Annots"));
  ASSERT_EQ(CosArrayLength(annots), 1);
  EXPECT_TRUE(CosObjEqual(CosArrayGet(annots, 0), pasted));
  EXPECT_EQ(CosNameValue(CosDictGet(pasted, A("H"))), A("O"));
  EXPECT_EQ(CosIntegerValue(CosDictGet(pasted, A("F"))), 4);
  EXPECT_EQ(CosArrayLength(CosDictGet(pasted, A("C"))), 3);
  EXPECT_EQ(CosNameValue(CosDictGet(CosDictGet(pasted, A("A")), A("S"))), A("URI"));
  EXPECT_EQ(CosNameValue(CosDictGet(CosDictGet(pasted, A("PA")), A("S"))), A("GoTo"));

  // A given centre point.
  ASFixedPoint at{ASFloatToFixed(100), ASFloatToFixed(100)};
  // The same data is pasted a second time, so Paste must not consume it. Around (100, 100) the
  // edges become 50, 75, 150 and 125.
  EXPECT_EQ(RectOf(handler->Paste(handler, second, &at, data)),
            (std::vector<double>{50, 75, 150, 125}));

  // Refused pastes.
  EXPECT_FALSE(handler->CanPaste(handler, second, nullptr, nullptr));
  PDPageRelease(second);
  PDDoc other = NewDoc({0});
  perm_test::FakeSecurity fake;
  // The data is still valid, so only the denied create permission can cause the refusal.
  fake.answers[{kPermObjLink, kPermOpCreate}] = kPermDenied;
  Secure(other, &fake);
  PDPage refused = PDDocAcquirePage(other, 0);
  EXPECT_FALSE(handler->CanPaste(handler, refused, nullptr, data));
  // Paste enforces the permission on its own and raises, even if a caller skips CanPaste. The
  // check after this one shows that the page was left without an Annots entry.
  EXPECT_EQ(RaisedBy([&] { handler->Paste(handler, refused, nullptr, data); }), 0x20030028u);
  EXPECT_FALSE(CosDictKnown(PDPageGetCosObj(refused), A("Annots")));
  PDPageRelease(refused);

  // The copied data owns both action copies.
  log.calls.clear();
  // The log was emptied to drop the earlier copy entries. Two destroys, one for A and one for PA,
  // show that neither paste took ownership of the copies.
  handler->FreeCopyData(handler, data);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"destroy", "destroy"}));
}

// ---- Drawing contexts over a fake context and port ----
struct FakeContext {
  bool printing = false;
  ASRealMatrix ctm{2, 0, 0, 2, 0, 0};
  ASRealMatrix port{2, 0, 0, 2, 10, 20};  // the port adds a translation beyond the current matrix
  ASInt32 portType = 0;
  // Counts calls to contextSetMatrix, which tells an untouched matrix from one rewritten with the
  // same value.
  int sets = 0;
};

// Built by a lambda run once at start-up. Value initialisation leaves unassigned entries null, so
// a test that reaches another proc needs it added here.
const PDPageContentProcs kContextProcs = [] {
  PDPageContentProcs p{};
  p.contextIsPrinting = [](void* c) -> ASBool { return static_cast<FakeContext*>(c)->printing; };
  p.contextGetMatrix = [](void* c, ASRealMatrix* m) { *m = static_cast<FakeContext*>(c)->ctm; };
  p.contextSetMatrix = [](void* c, const ASRealMatrix* m) {
    static_cast<FakeContext*>(c)->ctm = *m;
    ++static_cast<FakeContext*>(c)->sets;
  };
  p.contextGetClipBounds = [](void*, ASRealRect* r) { *r = ASRealRect{0, 0, 100, 50}; };
  // The context doubles as its own port, which is why the port callbacks cast their argument to
  // FakeContext as well.
  p.contextGetPort = [](void* c) -> void* { return c; };
  p.portGetMatrix = [](void* c, ASRealMatrix* m) -> ASBool {
    *m = static_cast<FakeContext*>(c)->port;
    return true;
  };
  p.portSetMatrix = [](void* c, const ASRealMatrix* m) { static_cast<FakeContext*>(c)->port = *m; };
  p.portGetType = [](void* c) { return static_cast<FakeContext*>(c)->portType; };
  return p;
}();

class DrawContextTest : public names_test::NamesTest {
 protected:
  void SetUp() override {
    NamesTest::SetUp();
    PDPageSetContentProcs(&kContextProcs);
  }
  void TearDown() override {
    PDPageSetContentProcs(nullptr);
    NamesTest::TearDown();
  }
  FakeContext context;
};

// The port maps x to 2x + 10, which is the current matrix followed by a shift of 10. Replacing the
// scale by 3 must give 3x + 10. Applying the extra part before the matrix would instead give 3(x +
// 5), a shift of 15, so the expected 10 also fixes the order of multiplication.
TEST_F(DrawContextTest, SetMatrixKeepsWhatThePortAdds) {
  ASFixedMatrix wanted{ASFloatToFixed(3), 0, 0, ASFloatToFixed(3), 0, 0};
  // While printing, the call must leave both the context and the port matrix alone.
  context.printing = true;
  PDDrawSetMatrix(&context, &wanted);
  EXPECT_EQ(context.sets, 0);
  EXPECT_EQ(context.port.h, 10);
  EXPECT_EQ(context.ctm.a, 2);

  context.printing = false;
  PDDrawSetMatrix(&context, &wanted);
  EXPECT_EQ(context.ctm.a, 3);
  EXPECT_FLOAT_EQ(context.port.a, 3);
  EXPECT_FLOAT_EQ(context.port.h, 10);
  EXPECT_FLOAT_EQ(context.port.v, 20);

  ASFixedRect clip;
  ASFixedMatrix current, device;
  // Continues from the matrices set above: current comes from the context, device from the port,
  // and both are converted from real to fixed.
  PDDrawGetMatrices(&context, &clip, &current, &device);
  EXPECT_EQ(current.a, ASFloatToFixed(3));
  EXPECT_EQ(device.h, ASFloatToFixed(10));
  EXPECT_EQ(clip.right, ASFloatToFixed(100));
  EXPECT_EQ(clip.top, ASFloatToFixed(50));
}

TEST_F(DrawContextTest, DeviceIntent) {
  struct Case {
    bool printing;
    ASInt32 portType;
    const char* intent;
  };
  // Port type 5 appears with printing on and off: it selects the intent only for a printing
  // context, and on screen the answer is Display regardless.
  for (const Case& c : {Case{true, 0, "PostScript"}, Case{true, 5, "nonPostScriptPrinter"},
                        Case{false, 5, "Display"}}) {
    context.printing = c.printing;
    context.portType = c.portType;
    // Both start at values other than the expected 1 and 0, so the checks fail if the call does
    // not write them.
    ASInt32 flag = 0, bits = -1;
    ASAtom intent = ASAtomNull;
    PDDrawGetDeviceInfo(&context, &flag, &bits, &intent);
    EXPECT_STREQ(ASAtomGetString(intent), c.intent);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(bits, 0);
  }
}

// ---- Small helpers ----

class PageHelpersTest : public names_test::OneDocTest {};

TEST(PageUtilsHelpers, InterpolateClamped) {
  struct Case {
    float x, want;
  };
  // With 0..10 mapped to 0..100, 2.5 gives 25. Unclamped, 11 would give 110 and -1 would give -10;
  // they are held to 100 and 0.
  for (const Case& c : {Case{5, 50}, Case{-1, 0}, Case{0, 0}, Case{11, 100}, Case{2.5f, 25}})
    EXPECT_FLOAT_EQ(InterpolateClamped(c.x, 0, 10, 0, 100), c.want) << c.x;
}

TEST_F(PageHelpersTest, SimpleArrayClearAndDynamicArray) {
  SimpleArray array{3, 8, ASMallocOrRaise(32)};
  SimpleArrayClear(&array);
  EXPECT_EQ(array.count, 0);
  EXPECT_EQ(array.capacity, 0);
  EXPECT_EQ(array.data, nullptr);
  // A null array is accepted and ignored.
  SimpleArrayClear(nullptr);

  dynamicArray<float> floats(4);
  floats[3] = 1.5f;
  EXPECT_EQ(floats.Get()[3], 1.5f);
  // 2^30 floats of four bytes need 2^32 bytes, a product that wraps to 0 in 32 bits. The
  // constructor must report no memory rather than return a tiny buffer.
  EXPECT_EQ(RaisedBy([] { dynamicArray<float> huge(size_t{1} << 30); }), kASErrNoMemory);
}

TEST_F(PageHelpersTest, TransparencyGroupAndResourceCategories) {
  PDPage page = PDDocAcquirePage(doc, 0);
  CosObj group = CosNewDict(cos, 0);
  CosDictPut(group, A("Type"), Name(cos, "Group"));
  CosDictPut(group, A("S"), Name(cos, "Transparency"));
  CosObj other = CosNewDict(cos, 0);
  CosDictPut(other, A("Type"), Name(cos, "XObject"));
  // A dictionary that is not a transparency group is refused through the return value, and the
  // page gains no Group entry.
  EXPECT_FALSE(PDPageSetTransparencyGroup(page, other));
  EXPECT_FALSE(CosDictKnown(PDPageGetCosObj(page), A("Group")));
  EXPECT_TRUE(PDPageSetGroup(page, group));
  EXPECT_TRUE(CosObjEqual(CosDictGet(PDPageGetCosObj(page), A("Group")), group));

  int visited = 0;
  // The enumerator's callback returns true to continue; the counter travels through the untyped
  // data pointer.
  auto count = [](CosObj, CosObj, void* data) -> ASBool {
    ++*static_cast<int*>(data);
    return true;
  };
  // A page without any fonts counts as a completed enumeration: the result is true with no
  // callback made.
  EXPECT_TRUE(PDPageEnumResourceCategory(page, A("Font"), count, &visited));
  EXPECT_EQ(visited, 0);
  // Inherited from the page tree.
  CosObj resources = CosNewDict(cos, 0);
  CosObj fonts = CosNewDict(cos, 0);
  CosDictPut(fonts, A("F1"), CosNewDict(cos, 1));
  CosDictPut(fonts, A("F2"), CosNewDict(cos, 1));
  CosDictPut(resources, A("Font"), fonts);
  CosDictPut(CosDictGet(PDPageGetCosObj(page), A("Parent")), A("Resources"), resources);
  // The counter was still 0 after the first enumeration, so 2 stands for F1 and F2 exactly.
  EXPECT_TRUE(PDPageEnumResourceCategory(page, A("Font"), count, &visited));
  EXPECT_EQ(visited, 2);
  // A callback that returns false makes the whole enumeration return false, so the result tells a
  // stopped run from a finished one.
  EXPECT_FALSE(PDPageEnumResourceCategory(
      page, A("Font"), [](CosObj, CosObj, void*) -> ASBool { return false; }, nullptr));

  ASBool value = 0;
  CosDictPut(group, A("K"), CosNewBoolean(cos, 0, 1));
  EXPECT_TRUE(CosDictFindBool(group, A("K"), &value));
  EXPECT_TRUE(value);
  // The return value reports whether the key was found; the boolean itself comes back through the
  // pointer.
  EXPECT_FALSE(CosDictFindBool(group, A("I"), &value));

  // The page has no Annots array yet, which must read as false rather than raise.
  EXPECT_FALSE(PDPageLastAnnotIsTrapNet(page));
  CosObj annots = CosNewArray(cos, 0, 2);
  CosObj trap = CosNewDict(cos, 1);
  CosDictPut(trap, A("Subtype"), Name(cos, "TrapNet"));
  CosArrayInsert(annots, 0, trap);
  CosDictPut(PDPageGetCosObj(page), A("Annots"), annots);
  EXPECT_TRUE(PDPageLastAnnotIsTrapNet(page));
  PDPageRelease(page);
}

// Reports its own destruction through the caller's counter, so the counter has to outlive every
// instance.
struct CountedType3 : Type3Font {
  explicit CountedType3(int* freed) : freed_(freed) {}
  ~CountedType3() override { ++*freed_; }
  int* freed_;
};

TEST_F(PageHelpersTest, DocResourcesRecFree) {
  // RaisedBy yields 0 when nothing was raised, so a null record must be accepted quietly.
  EXPECT_EQ(RaisedBy([&] { DocResourcesRecFree(doc, nullptr); }), 0u);
  int freed = 0;
  EXPECT_EQ(RaisedBy([&] {
              DocResourcesRec* rec = DocResourcesRecNew(doc, 16);
              // The record takes ownership of each font; the test never deletes them, so the count
              // of 3 comes from DocResourcesRecFree alone.
              for (int i = 0; i < 3; ++i) rec->type3Fonts.emplace_back(new CountedType3(&freed));
              DocResourcesRecFree(doc, rec);
            }),
            0u);
  EXPECT_EQ(freed, 3);
}

}  // namespace

namespace {

// The Dest-or-A adaptors: what each kind of target leaves, and the caught-error rule.
TEST_F(PageHelpersTest, DestOrActionAdaptors) {
  CosObj annot = CosNewDict(cos, 1);
  CosObj dest = CosNewArray(cos, 0, 2);
  CosArrayInsert(dest, 0, CosNewName(cos, 0, A("Fit")));
  CosObj action = CosNewDict(cos, 0);
  CosDictPut(action, A("S"), Name(cos, "URI"));

  PDAnnotSetDestOrAction(annot, action);
  // The annotation setter and the bookmark getter work on the same Dest and A keys, so one
  // dictionary can serve both. For an action, the getter returns the A dictionary itself.
  EXPECT_TRUE(CosObjEqual(PDBookmarkGetDest(annot), action));
  // Dest and A exclude each other: storing a destination array drops the action stored just
  // before.
  PDBookmarkSetDest(annot, dest);
  EXPECT_FALSE(CosDictKnown(annot, A("A")));
  EXPECT_TRUE(CosObjEqual(PDBookmarkGetDest(annot), dest));
  PDAnnotRemoveDestAndAction(annot);
  EXPECT_FALSE(CosDictKnown(annot, A("Dest")));

  PDAnnotSetDestOrAction(annot, action);
  CosObj stream = CosNewEmptyStream(cos);
  // Neither a stream nor an integer is a valid target, and both raise the same error. The last
  // check shows that a failed call leaves the earlier action in place.
  EXPECT_EQ(RaisedBy([&] { PDAnnotSetDestOrAction(annot, stream); }), 0x2003002Eu);
  EXPECT_EQ(RaisedBy([&] { PDBookmarkSetDest(annot, CosNewInteger(cos, 0, 5)); }), 0x2003002Eu);
  EXPECT_TRUE(CosObjEqual(CosDictGet(annot, A("A")), action));
}

}  // namespace

namespace {

// The drawing port of a page over a fake front end, and the holders of a drawing record and an
// optional-content context.
std::vector<std::string>* gPortCalls = nullptr;
// Only the addresses matter: they are distinct non-null pointers by which the test can tell which
// port it was given.
int gMachine = 0, gPort = 0, gDefaultPort = 0;

const PDPageContentProcs kPortProcs = [] {
  PDPageContentProcs p{};
  p.acquireDrawRec = [](PDPage page, ASInt32) -> void* {
    gPortCalls->push_back("acquire");
    // The fake keeps page->drawRec in step with acquire and release, so the test can check that
    // nothing stays attached. The log's own address serves as the non-null record.
    page->drawRec = gPortCalls;
    return gPortCalls;
  };
  p.releaseDrawRec = [](PDPage page) {
    gPortCalls->push_back("release");
    page->drawRec = nullptr;
  };
  p.defaultPort = []() -> void* { return &gDefaultPort; };
  // Returning null means the record has no machine yet, which sends the code on to newMachine and
  // puts "machine" in the log.
  p.drawRecGetMachine = [](void*) -> void* { return nullptr; };
  p.newMachine = [](PDPage, void*) -> void* {
    gPortCalls->push_back("machine");
    return &gMachine;
  };
  p.machineGetGStatePort = [](void*) -> void* { return &gPort; };
  p.ocRelease = [](PDOCContext) { gPortCalls->push_back("oc release"); };
  return p;
}();

TEST_F(PageHelpersTest, DrawPortAndHolders) {
  std::vector<std::string> calls;
  gPortCalls = &calls;
  PDPageSetContentProcs(&kPortProcs);
  PDPage page = PDDocAcquirePage(doc, 0);
  // A null page yields the default port without acquiring a record: the log checked below holds
  // only the three entries of the next call.
  EXPECT_EQ(PDPageGetDrawPort(nullptr), &gDefaultPort);
  EXPECT_EQ(PDPageGetDrawPort(page), &gPort);
  // The drawing record is held only while the port is looked up. The returned port comes from a
  // machine made in between, and the record is released before the call returns.
  EXPECT_EQ(calls, (std::vector<std::string>{"acquire", "machine", "release"}));
  EXPECT_EQ(page->drawRec, nullptr);
  calls.clear();
  {
    AutoFreeOCContext context(reinterpret_cast<PDOCContext>(&gMachine));
    // Both holders end with this block, yet one release is logged, so a holder of null skips the
    // release proc.
    AutoFreeOCContext none(nullptr);
  }
  EXPECT_EQ(calls, std::vector<std::string>{"oc release"});
  PDPageRelease(page);
  // Clearing the table is also a test step: with no procs installed, constructing the content
  // holder has to raise.
  PDPageSetContentProcs(nullptr);
  EXPECT_EQ(RaisedBy([&] { AcquiredPDContent held(page); }), kASErrGeneral);
  // The log is a local of this test, so the global must not keep pointing at it after the test
  // ends.
  gPortCalls = nullptr;
}

}  // namespace
