// The context operations: lifetime, change notifications, the view override, the kept
// visibility cache after page changes, annotation visibility, and automatic state from usage
// rules with host procs installed by the test.
#include <cstring>
#include <functional>

#include "document/pd_page.h"
#include "document/pd_page_utils.h"
#include "optional-content/tests/oc_env.h"
#include "support/notify/as_notify.h"
#include "support/text/as_text.h"

namespace oc_test {
namespace {

// Drives contexts and groups through their public calls and compares the states, raised codes and
// notices that come out. OCOpsTest registers Will and Did before the module starts, and both
// append to one list, so the order of the two halves of a change can be read from it. Tests clear
// that list just before the step they measure. OCUsageTest adds host procs that read globals: a
// test sets these first, then Apply builds a document, applies one event and returns the group
// states.
struct Notice {
  int number;
  PDOCContext context;
  ASInt32 kind;
  ASErrorCode error;
};
using Notices = std::vector<Notice>;
// The will half has no outcome yet, so its error is stored as 0. The last argument is the address
// of notices handed over at registration.
void Will(PDOCContext c, ASInt32 kind, void*, void* d) {
  static_cast<Notices*>(d)->push_back({107, c, kind, 0});
}
void Did(PDOCContext c, ASInt32 kind, void*, ASErrorCode e, void* d) {
  static_cast<Notices*>(d)->push_back({108, c, kind, e});
}

class OCOpsTest : public OCTest {
 protected:
  void SetUp() override {
    OCTest::SetUp();
    ASSERT_EQ(RaisedBy([&] {
                Notify_RegisterProc(107, this, NotifyProcOf(Will), &notices);
                Notify_RegisterProc(108, this, NotifyProcOf(Did), &notices);
                OCModuleInit();
              }),
              0u);
  }
  // Unregisters with the same four values used to register, while notices still exists, and only
  // then ends the module and the base fixture.
  void TearDown() override {
    RaisedBy([&] {
      Notify_UnregisterProc(107, this, NotifyProcOf(Will), &notices);
      Notify_UnregisterProc(108, this, NotifyProcOf(Did), &notices);
      OCModuleTerminate();
    });
    OCTest::TearDown();
  }
  // Folds number and kind into one integer, so 107 with kind 1 reads 1071. This stays unambiguous
  // for kinds 0 to 9; the error is left out and has to be checked on the notice itself.
  std::vector<int> Numbers() const {
    std::vector<int> out;
    for (const Notice& n : notices) out.push_back(n.number * 10 + n.kind);
    return out;
  }
  Notices notices;
};

TEST_F(OCOpsTest, ContextsAreMadeByKindAndTheDocumentsOwnIsNeverReleased) {
  ASSERT_NE(ABC("/OFF [5 0 R] /ON [6 0 R] /BaseState /OFF"), nullptr);
  PDOCContext own = nullptr;
  ASSERT_EQ(RaisedBy([&] { own = PDDocGetOCContext(doc_); }), 0u);
  // The configuration gives A off by the base state, B off and C on. Turning A on in the
  // document's own context makes copying and rereading differ: kind 2 copies 1, 0, 1 from own,
  // while kind 3 reads 0, 0, 1 from the configuration. Kinds 0 and 1 give all off and all on
  // regardless of both.
  own->SetOCGState(OCG(kA), 1);
  struct Case {
    ASInt32 kind;
    std::vector<ASUns16> states;
  } const cases[] = {
      {0, {0, 0, 0}},
      {1, {1, 1, 1}},
      {2, {1, 0, 1}},
      {3, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    PDOCContext made = nullptr;
    ASSERT_EQ(RaisedBy([&] { made = PDOCContextNew(c.kind, own, PDDocGetOCConfig(doc_), doc_); }),
              0u);
    std::vector<ASUns16> states;
    for (int n : {kA, kB, kC}) states.push_back(PDOCGGetCurrentState(OCG(n), made));
    EXPECT_EQ(states, c.states) << c.kind;
    PDOCContextRelease(made);
  }
  PDOCContext all = nullptr;
  notices.clear();
  ASSERT_EQ(RaisedBy([&] { all = PDDocNewOCContextShowAll(doc_); }), 0u);
  // Making a context is not a change to one, so no notice is expected even though its states are
  // being set up.
  EXPECT_TRUE(notices.empty());
  EXPECT_EQ(PDOCContextGetDrawMode(all), 1);
  EXPECT_TRUE(PDOCGGetCurrentState(OCG(kB), all));
  PDOCContextRelease(all);
  // The document's own context survives a release and refuses sections.
  PDOCContextRelease(own);
  EXPECT_EQ(PDOCContextGetDoc(own), doc_);
  EXPECT_EQ(RaisedBy([&] { PDOCContextPushOCMD(own, nullptr); }), kPDOCErrNotAllowed);
  EXPECT_EQ(RaisedBy([&] { PDOCContextPopOCMD(own); }), kPDOCErrNotAllowed);
  // Unlike push and pop, resetting the section stack is allowed on the document's own context.
  EXPECT_EQ(RaisedBy([&] { PDOCContextResetOCStack(own); }), 0u);
  // A copy of a context drawing by visibility draws by visibility.
  PDOCContext copy = nullptr;
  // B is off in the configuration and the copy takes that over, so opening a section for B stops
  // the drawing. The push also shows that a copy accepts sections although its source refuses
  // them.
  ASSERT_EQ(RaisedBy([&] {
              copy = PDOCContextNewCopy(own);
              PDOCContextPushOCMD(copy, OCMDRecordFromCosObj(Obj(kB), 1));
            }),
            0u);
  EXPECT_FALSE(PDOCContextIsDrawing(copy));
  PDOCContextRelease(copy);
}

TEST_F(OCOpsTest, AGroupAddedLaterIsOnInOlderContexts) {
  ASSERT_NE(ABC("/BaseState /OFF", {"<< /Type /OCG /Name (Late) >>"}), nullptr);
  PDOCContext older = nullptr;
  ASSERT_EQ(RaisedBy([&] { older = PDDocNewOCContextFromConfig(doc_); }), 0u);
  EXPECT_FALSE(PDOCGGetCurrentState(OCG(kA), older));
  _t_PDOCG* late = nullptr;
  // The record for object 7 is made only after the context. The context holds no state for it and
  // answers on, although its base state of OFF turned A off.
  ASSERT_EQ(RaisedBy([&] { late = OCGRecordFromCosObj(Obj(7), 1); }), 0u);
  EXPECT_TRUE(PDOCGGetCurrentState(late, older));
  PDOCContextRelease(older);
}

TEST_F(OCOpsTest, ChangesAreBracketedByNotifications) {
  ASSERT_NE(ABC(), nullptr);
  PDOCContext c = nullptr;
  ASSERT_EQ(RaisedBy([&] { c = PDDocNewOCContextFromConfig(doc_); }), 0u);
  notices.clear();
  // 7 is not kept as a mode: it ends as 0, and the change is still bracketed, with kind 1.
  ASSERT_EQ(RaisedBy([&] { PDOCContextSetDrawMode(c, 7); }), 0u);
  EXPECT_EQ(PDOCContextGetDrawMode(c), 0);
  EXPECT_EQ(Numbers(), (std::vector<int>{1071, 1081}));
  notices.clear();
  PDOCG none[] = {nullptr};
  // The group list ends at a null entry. With no groups the call returns without a bracket, and
  // the states array may be null.
  ASSERT_EQ(RaisedBy([&] { PDOCContextSetOCGStates(c, none, nullptr); }), 0u);
  EXPECT_TRUE(notices.empty());
  PDOCG two[] = {OCG(kA), OCG(kB), nullptr};
  // States pair with groups by position: A gets 0 and B gets 1. Both go in one bracket of kind 0,
  // not one for each group.
  const ASBool offOn[] = {0, 1};
  const ASUns32 count = PDOCContextGetChangeCount(c);
  ASSERT_EQ(RaisedBy([&] { PDOCContextSetOCGStates(c, two, offOn); }), 0u);
  EXPECT_EQ(Numbers(), (std::vector<int>{1070, 1080}));
  EXPECT_FALSE(PDOCGGetCurrentState(OCG(kA), c));
  // kept starts at the count taken before the change. The first call sees a difference and stores
  // the current count in kept, so the second call answers false.
  ASUns32 kept = count;
  EXPECT_TRUE(PDOCContextChangeCountChanged(c, &kept));
  EXPECT_FALSE(PDOCContextChangeCountChanged(c, &kept));
  notices.clear();
  const ASAtom design[] = {A("Design"), ASAtomNull};
  // A list of intents is ended by ASAtomNull, and setting it is notified as kind 3.
  ASSERT_EQ(RaisedBy([&] { PDOCContextSetIntents(c, design); }), 0u);
  EXPECT_EQ(Numbers(), (std::vector<int>{1073, 1083}));
  // Intents read back: All hides every other intent.
  const ASAtom allView[] = {A("All"), A("View"), ASAtomNull};
  ASSERT_EQ(RaisedBy([&] { PDOCContextSetIntents(c, allView); }), 0u);
  ASAtom* intents = PDOCContextGetIntents(c);
  EXPECT_EQ(intents[0], A("All"));
  EXPECT_EQ(intents[1], ASAtomNull);
  // The intents come back as an allocated array that the caller has to free.
  ASFree(intents);
  // The view override is asked for View only.
  PDOCContextSetOCGViewOverride(c, OCG(kA), 1);
  EXPECT_TRUE(PDOCContextGetOCGViewOverride(c, OCG(kA), A("View")));
  EXPECT_FALSE(PDOCContextGetOCGViewOverride(c, OCG(kA), A("Print")));
  PDOCContextRelease(c);
}

TEST_F(OCOpsTest, AnErrorInsideTheBracketReachesTheDidNotification) {
  ASSERT_NE(ABC(), nullptr);
  PDOCContext c = nullptr;
  ASSERT_EQ(RaisedBy([&] { c = PDDocNewOCContextFromConfig(doc_); }), 0u);
  // Initialising from another document's context is refused inside the bracket.
  PDDoc other = OpenBytes("other.pdf", docsave_test::ClassicPdf());
  PDOCContext foreign = nullptr;
  ASSERT_EQ(RaisedBy([&] { foreign = PDDocNewOCContextShowAll(other); }), 0u);
  // Making the foreign context comes before this, so the two notices counted below can belong only
  // to the failing Init.
  notices.clear();
  EXPECT_EQ(RaisedBy([&] { PDOCContextInit(c, 2, foreign, nullptr); }), 0x40030066u);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].number, 107);
  // Init is notified as kind 4. The code reaches both the did notice and the caller, so a listener
  // that saw the will half is not left waiting.
  EXPECT_EQ(notices[1].kind, 4);
  EXPECT_EQ(notices[1].error, 0x40030066u);
  PDOCContextRelease(foreign);
  PDOCContextRelease(c);
}

// Packs notice and kind into one number, 1090 plus the kind here and 1100 plus the kind in DocDid.
// Kinds must stay below 10, or the two ranges would overlap.
void DocWill(PDDoc, ASInt32 kind, void* object, void* d) {
  static_cast<std::vector<std::pair<int, void*>>*>(d)->push_back({1090 + kind, object});
}
// A failed change is stored as a negative number, so kind 3 with an error reads -1103.
void DocDid(PDDoc, ASInt32 kind, void* object, ASErrorCode error, void* d) {
  static_cast<std::vector<std::pair<int, void*>>*>(d)->push_back(
      {error ? -(1100 + kind) : 1100 + kind, object});
}

TEST_F(OCOpsTest, GroupChangesInAConfigurationNestTheConfigurationInsideTheGroup) {
  ASSERT_NE(ABC(), nullptr);
  std::vector<std::pair<int, void*>> seen;
  Notify_RegisterProc(109, this, NotifyProcOf(DocWill), &seen);
  Notify_RegisterProc(110, this, NotifyProcOf(DocDid), &seen);
  _t_PDOCG* a = OCG(kA);
  _t_PDOCConfig* d = PDDocGetOCConfig(doc_);
  // The group's bracket, kind 1, encloses the configuration's, kind 7, and the lambda runs inside
  // both. This gives 1091, 1097, 1107, 1101: the did halves close in reverse order.
  ASSERT_EQ(RaisedBy([&] { OCDocChangeGroupInConfig(doc_, a, d, [&] { d->SetLocked(a, 1); }); }),
            0u);
  EXPECT_EQ(seen, (std::vector<std::pair<int, void*>>{{1091, a}, {1097, d}, {1107, d}, {1101, a}}));
  // A change that raises reports its code and raises it again.
  seen.clear();
  EXPECT_EQ(
      RaisedBy([&] { OCDocChange(doc_, 3, a, [&]() -> void* { ASRaise(kPDOCErrNotAllowed); }); }),
      kPDOCErrNotAllowed);
  // On failure the did half carries a null object, though the will half carried a.
  EXPECT_EQ(seen, (std::vector<std::pair<int, void*>>{{1093, a}, {-1103, nullptr}}));
  // seen lives only in this test, so both procs have to go before it does.
  Notify_UnregisterProc(109, this, NotifyProcOf(DocWill), &seen);
  Notify_UnregisterProc(110, this, NotifyProcOf(DocDid), &seen);
}

TEST_F(OCOpsTest, AKeptVisibilityCacheGoesWhenEarlierPagesChange) {
  // The second entry is a placeholder: the page tree can be written only when its kids are known.
  // Objects count from 1, so the eight pages are 3 to 10.
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  for (int i = 0; i < 8; ++i) {
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
    kids += std::to_string(3 + i) + " 0 R ";
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count 8 >>";
  doc_ = OpenBytes("pages.pdf", docsave_test::BuildPdf(objects));
  ASSERT_NE(doc_, nullptr);
  // The cache is kept for page 5. With kind 0, a change at page 2 drops it and one at page 6 does
  // not. Kind 4 keeps it even for page 0, and kind 9 at page 5 itself drops it.
  struct Case {
    ASInt32 kind;
    ASInt32 first;
    bool kept;
  } const cases[] = {{0, 2, false}, {0, 6, true}, {4, 0, true}, {9, 5, false}};
  for (const Case& c : cases) {
    // Each case saves the cache again, since the case before may have dropped it. The saved cache
    // belongs to the document and outlives the context released here.
    ASSERT_EQ(RaisedBy([&] {
                PDPageRef page(doc_, 5);
                PDOCContext context = PDDocNewOCContextShowAll(doc_);
                PDOCContextStartVisCache(context);
                PDOCContextSaveVisCacheForPage(context, page.Get());
                PDOCContextRelease(context);
              }),
              0u);
    ASSERT_EQ(Props()->GetSavedVisCachePage(), 5);
    Notify_DocDidChangePages(doc_, c.kind, c.first, c.first, 0);
    EXPECT_EQ(Props()->GetSavedVisCachePage() == 5, c.kept) << c.kind << " " << c.first;
  }
}

TEST_F(OCOpsTest, AnnotationsFollowTheDrawingModeOrTheirEntry) {
  ASSERT_NE(ABC("/OFF [5 0 R]"), nullptr);
  PDOCContext c = nullptr;
  ASSERT_EQ(RaisedBy([&] { c = PDDocNewOCContextFromConfig(doc_); }), 0u);
  // Group 4 is on and 5 is off. Mode 0 follows the entry, mode 1 shows the annotation even when
  // its group is off, and mode 2 hides it even when its group is on. Without an entry it shows
  // even in mode 2. The AllOff entry is visible because its one group is off.
  struct Case {
    const char* annot;
    ASUns8 mode;
    bool visible;
  } const cases[] = {
      {"<< /Subtype /Square >>", 2, true},
      {"<< /Subtype /Square /OC 4 0 R >>", 0, true},
      {"<< /Subtype /Square /OC 5 0 R >>", 0, false},
      {"<< /Subtype /Square /OC 4 0 R >>", 2, false},
      {"<< /Subtype /Square /OC 5 0 R >>", 1, true},
      {"<< /Subtype /Square /OC << /Type /OCMD /OCGs [5 0 R] /P /AllOff >> >>", 0, true},
  };
  for (const Case& k : cases) {
    ASSERT_EQ(RaisedBy([&] { PDOCContextSetDrawMode(c, k.mode); }), 0u);
    ASBool visible = 0;
    ASSERT_EQ(RaisedBy([&] { visible = PDAnnotIsOCVisible(Dict(k.annot), c); }), 0u);
    EXPECT_EQ(visible != 0, k.visible) << k.annot << " mode " << int(k.mode);
  }
  // Sections open in the context play no part.
  PDOCContextSetDrawMode(c, 0);
  // B is off, so this leaves a hidden section open while the annotation of group A is asked about.
  PDOCContextPushOCMD(c, OCMDRecordFromCosObj(Obj(kB), 1));
  EXPECT_TRUE(PDAnnotIsOCVisible(Dict("<< /OC 4 0 R >>"), c));
  // A null membership entry restricts nothing and counts as visible.
  EXPECT_TRUE(PDOCMDIsCurrentlyVisible(nullptr, c));
  // The page layer asks through its table, which the module start fills.
  const PDPageContentProcs& procs = PDPageGetContentProcs();
  EXPECT_EQ(procs.annotIsOCVisible, &PDAnnotIsOCVisible);
  EXPECT_EQ(procs.docGetOCContext(doc_), PDDocGetOCContext(doc_));
  EXPECT_EQ(procs.ocGetConfigStamp(c), PDOCContextGetSerial(c));
  // ocSetDrawOption returns the setting it replaces: false on the first call, then true when the
  // option is switched off again. Flag 0x1 shows the setting itself.
  EXPECT_FALSE(procs.ocSetDrawOption(c, 1));
  EXPECT_TRUE(PDOCContextTestFlags(c, 0x1));
  EXPECT_TRUE(procs.ocSetDrawOption(c, 0));
  EXPECT_FALSE(PDOCContextTestFlags(c, 0x1));
  PDOCContextRelease(c);
}

// ---- Automatic state ----

float gZoom = 1.0f;
const char* gLanguage = nullptr;
const char* gUserName = nullptr;
float Zoom(_t_PDDoc*) { return gZoom; }
// Hands out a fresh copy from the AS allocator, with one byte more for the terminator, and not the
// pointer held in the global. A null global means the host names no language.
char* Language() {
  if (!gLanguage) return nullptr;
  char* copy = static_cast<char*>(ASMallocOrRaise(std::strlen(gLanguage) + 1));
  std::strcpy(copy, gLanguage);
  return copy;
}
// Answers for the kind Ind alone. For another kind the host has no name, which the Org case in the
// user test relies on.
ASTextRec* UserName(ASAtom kind) {
  if (!gUserName || kind != ASAtomFromString("Ind")) return nullptr;
  return ASTextFromPDFText(gUserName, static_cast<ASInt32>(std::strlen(gUserName)));
}

class OCUsageTest : public OCOpsTest {
 protected:
  // The host procs go in after the base has run OCModuleInit, and TearDown takes them out before
  // OCModuleTerminate.
  void SetUp() override {
    OCOpsTest::SetUp();
    ContentThreadState* state = OCGetThreadState();
    state->getZoom = Zoom;
    state->getLanguage = Language;
    state->getUserName = UserName;
  }
  void TearDown() override {
    ContentThreadState* state = OCGetThreadState();
    state->getZoom = nullptr;
    state->getLanguage = nullptr;
    state->getUserName = nullptr;
    OCOpsTest::TearDown();
  }
  // Groups 4.. with the given Usage entries, all on, one AS rule over them per entry of rules
  // (each "EVENT CATEGORIES GROUPS" as PDF text); answers the states after applying the event.
  std::vector<int> Apply(const std::vector<std::string>& usages, const std::string& rules,
                         const char* event, const std::string& name) {
    std::vector<std::string> objects;
    std::string ocgs;
    for (size_t i = 0; i < usages.size(); ++i) {
      // Entry i becomes object 4 + i. The group list and the OCG lookup below use the same sum, so
      // the returned states stand in the order of usages.
      objects.push_back("<< /Type /OCG /Usage << " + usages[i] + " >> >>");
      ocgs += std::to_string(4 + i) + " 0 R ";
    }
    EXPECT_NE(OCDoc("/OCProperties << /OCGs [" + ocgs + "] /D << /AS [" + rules + "] >> >>",
                    objects, name),
              nullptr);
    std::vector<int> states;
    EXPECT_EQ(RaisedBy([&] {
                PDOCContext c = PDDocNewOCContextFromConfig(doc_);
                // The result is kept in a member because Apply returns the states; it tells
                // whether the event changed anything.
                applied = PDOCContextApplyAutoState(c, PDDocGetOCConfig(doc_), A(event));
                for (size_t i = 0; i < usages.size(); ++i)
                  states.push_back(PDOCGGetCurrentState(OCG(static_cast<int>(4 + i)), c));
                PDOCContextRelease(c);
              }),
              0u)
        << rules;
    return states;
  }
  ASBool applied = 0;
};

TEST_F(OCUsageTest, HandlersVoteByTheirCategoryForTheirEvent) {
  const std::string printOff = "/Print << /PrintState /OFF >> /View << /ViewState /ON >>";
  // Groups start on, so a 1 can mean a vote for on or no vote. The maximum is exclusive: with /max
  // 0.5, zoom 0.25 gives on and 0.5 gives off. A maximum below the minimum does not limit, so zoom
  // 5000 is on with /min 2 /max 1.
  struct Case {
    std::vector<std::string> usages;
    std::string rules;
    const char* event;
    float zoom;
    std::vector<int> states;
  } const cases[] = {
      // Only the handler of the event acts.
      {{printOff}, "<< /Event /View /Category [/Print /View] /OCGs [4 0 R] >>", "View", 1, {1}},
      {{printOff}, "<< /Event /Print /Category [/Print /View] /OCGs [4 0 R] >>", "Print", 1, {0}},
      {{printOff}, "<< /Event /Export /Category [/Print /View] /OCGs [4 0 R] >>", "Print", 1, {1}},
      // Zoom votes off first; View then leaves the group alone.
      {{"/Zoom << /min 1.0 >> /View << /ViewState /ON >>"},
       "<< /Event /View /Category [/Zoom /View] /OCGs [4 0 R] >>",
       "View",
       0.5f,
       {0}},
      {{"/Zoom << /min -2 /max 0.5 >>"},
       "<< /Event /View /Category [/Zoom] /OCGs [4 0 R] >>",
       "View",
       0.25f,
       {1}},
      {{"/Zoom << /min -2 /max 0.5 >>"},
       "<< /Event /View /Category [/Zoom] /OCGs [4 0 R] >>",
       "View",
       0.5f,
       {0}},
      {{"/Zoom << /min 2 /max 1 >>"},
       "<< /Event /View /Category [/Zoom] /OCGs [4 0 R] >>",
       "View",
       5000,
       {1}},
      // A group in two rules keeps the vote of the first.
      {{"/Print << /PrintState /OFF >> /Export << /ExportState /ON >>"},
       "<< /Event /Print /Category [/Print] /OCGs [4 0 R] >> "
       "<< /Event /Print /Category [/Export /Bogus] /OCGs [4 0 R] >>",
       "Print",
       1,
       {0}},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Has to be set before Apply, because the Zoom proc reads it while the event is applied.
    gZoom = c.zoom;
    EXPECT_EQ(Apply(c.usages, c.rules, c.event, "usage" + std::to_string(n++) + ".pdf"), c.states)
        << c.rules << " zoom " << c.zoom;
  }
}

TEST_F(OCUsageTest, LanguageAndUserMatchAsTheHostSays) {
  gLanguage = "en-US";
  const std::string exact = "/Language << /Lang (en-US) >>";
  const std::string preferred = "/Language << /Lang (en-GB) /Preferred /ON >>";
  const std::string french = "/Language << /Lang (fr) >>";
  const std::string rule = "<< /Event /View /Category [/Language] /OCGs [4 0 R 5 0 R 6 0 R] >>";
  // en-US matches group 4 exactly, so the preferred en-GB of group 5 does not count, and both 5
  // and 6 go off.
  EXPECT_EQ(Apply({exact, preferred, french}, rule, "View", "lang1.pdf"),
            (std::vector<int>{1, 0, 0}));
  // Without group 4 in the rule there is no exact match, and the preferred en-GB wins through the
  // shared language. Group 4 stays on because no rule covers it.
  EXPECT_EQ(
      Apply({exact, preferred, french},
            "<< /Event /View /Category [/Language] /OCGs [5 0 R 6 0 R] >>", "View", "lang2.pdf"),
      (std::vector<int>{1, 1, 0}));
  gLanguage = nullptr;
  gUserName = "Ada";
  // One matching name in an array is enough, so Ada keeps group 4 on, and Bob alone turns 5 off.
  // The host gives no name for Org, so group 6 gets no vote and stays on.
  EXPECT_EQ(
      Apply({"/User << /Type /Ind /Name [(Bob) (Ada)] >>", "/User << /Type /Ind /Name (Bob) >>",
             "/User << /Type /Org /Name (Ada) >>"},
            "<< /Event /View /Category [/User] /OCGs [4 0 R 5 0 R 6 0 R] >>", "View", "user.pdf"),
      (std::vector<int>{1, 0, 1}));
  // The globals outlast a test, so they are cleared for the ones that follow.
  gUserName = nullptr;
}

TEST_F(OCUsageTest, NothingToChangeAnswersFalseAndABadRuleRaises) {
  notices.clear();
  // The rule votes on for a group that is on already, so there is nothing to set: the answer is
  // false and no bracket opens.
  EXPECT_EQ(Apply({"/Print << /PrintState /ON >>"},
                  "<< /Event /Print /Category [/Print] /OCGs [4 0 R] >>", "Print", "same.pdf"),
            std::vector<int>{1});
  EXPECT_FALSE(applied);
  EXPECT_TRUE(notices.empty());
  // One rule gives its event as a string where a name is needed, the other its category as a bare
  // name where an array is needed.
  for (const char* rule : {"<< /Event (Print) /Category [/Print] /OCGs [4 0 R] >>",
                           "<< /Event /Print /Category /Print /OCGs [4 0 R] >>"}) {
    ASSERT_NE(OCDoc(std::string("/OCProperties << /OCGs [4 0 R] /D << /AS [") + rule + "] >> >>",
                    {"<< /Type /OCG >>"}, "bad.pdf"),
              nullptr);
    PDOCContext c = nullptr;
    EXPECT_EQ(RaisedBy([&] {
                c = PDOCContextNewWithAutoState(PDDocGetOCContext(doc_), PDDocGetOCConfig(doc_),
                                                A("Print"));
              }),
              kPDOCErrNotAllowed)
        << rule;
    EXPECT_EQ(c, nullptr);
    // After the raise no half-made context may stay listed with the document.
    EXPECT_TRUE(Props()->Contexts().empty());
  }
  // Made with automatic state: changed, and nothing notified.
  ASSERT_NE(OCDoc("/OCProperties << /OCGs [4 0 R] /D << /AS [<< /Event /Print /Category [/Print] "
                  "/OCGs [4 0 R] >>] >> >>",
                  {"<< /Type /OCG /Usage << /Print << /PrintState /OFF >> >> >>"}, "auto.pdf"),
            nullptr);
  notices.clear();
  PDOCContext c = nullptr;
  ASSERT_EQ(RaisedBy([&] {
              c = PDOCContextNewWithAutoState(PDDocGetOCContext(doc_), PDDocGetOCConfig(doc_),
                                              A("Print"));
            }),
            0u);
  // The event turns the group off in the new context alone; the document's own context, from which
  // it was made, keeps it on.
  EXPECT_FALSE(PDOCGGetCurrentState(OCG(4), c));
  EXPECT_TRUE(PDOCGGetCurrentState(OCG(4), PDDocGetOCContext(doc_)));
  EXPECT_TRUE(notices.empty());
  // Notices must be held back only while the context is being made. The count is back at 0, so
  // later changes to it are notified.
  EXPECT_EQ(c->suppressNotify, 0);
  PDOCContextRelease(c);
}

}  // namespace
}  // namespace oc_test
