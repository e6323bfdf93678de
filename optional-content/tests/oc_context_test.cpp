// Contexts: initialisation, groups added later, OC entries evaluated by policy and visibility
// expression under intents, the section stack and its draw flag, the visibility cache, and the
// operations the content machine calls.
#include "optional-content/pd_oc_membership.h"
#include "optional-content/tests/oc_env.h"

namespace oc_test {
namespace {

using OCContextTest = OCTest;

// Gives the states in the order of the context's records, so a whole context can be compared with
// one list such as {1, 0, 1}.
std::vector<ASUns16> States(_t_PDOCContext* context) {
  std::vector<ASUns16> out;
  for (const OCGStateRec& rec : context->states) out.push_back(rec.state);
  return out;
}

TEST_F(OCContextTest, InitialisationTurnsGroupsOffOnOrAsAConfigurationSays) {
  // D keeps states (Unchanged), lists B in ON and OFF and a dictionary that is no group.
  ASSERT_NE(ABC("/BaseState /Unchanged /ON [5 0 R 7 0 R null] /OFF [5 0 R 6 0 R]",
                {"<< /Type /OCG /Name (Unlisted) >>"}),
            nullptr);
  _t_PDOCContext* context = nullptr;
  ASSERT_EQ(RaisedBy([&] { context = Props()->NewContext(); }), 0u);
  // A new context starts with every group on, whatever the configuration lists.
  EXPECT_EQ(States(context), (std::vector<ASUns16>{1, 1, 1}));
  EXPECT_NE(context->GetSerial(), Props()->GetDocContext()->GetSerial());
  const ASUns32 before = context->GetChangeCount();
  // Changed beforehand so that the value 1 expected after Init can only come from Init itself.
  context->StoreDrawNonOC(0);
  // Mode 0 turns all groups off and mode 1, used next, turns all on. onCount has to follow the
  // states, from 0 to 3.
  ASSERT_EQ(RaisedBy([&] { context->Init(0, nullptr, nullptr); }), 0u);
  EXPECT_EQ(States(context), (std::vector<ASUns16>{0, 0, 0}));
  EXPECT_EQ(context->onCount, 0);
  EXPECT_EQ(context->GetDrawNonOC(), 1);
  EXPECT_EQ(context->currentDraw, 1);
  EXPECT_GT(context->GetChangeCount(), before);
  ASSERT_EQ(RaisedBy([&] { context->Init(1, nullptr, nullptr); }), 0u);
  EXPECT_EQ(States(context), (std::vector<ASUns16>{1, 1, 1}));
  EXPECT_EQ(context->onCount, 3);
  // The states are now {0, 1, 1}. Under Unchanged, A keeps its 0. B is listed in both ON and OFF
  // and ends off, and C is turned off by OFF, which gives {0, 0, 0}.
  context->SetOCGState(OCG(kA), 0);
  ASSERT_EQ(RaisedBy([&] { context->Init(3, nullptr, Props()->GetDefaultConfig()); }), 0u);
  EXPECT_EQ(States(context), (std::vector<ASUns16>{0, 0, 0}));
  EXPECT_EQ(context->onCount, 0);
  EXPECT_EQ(context->initConfig, Props()->GetDefaultConfig());
  EXPECT_EQ(Props()->FindOCG(Obj(7)), nullptr);  // skipped, not registered
  // A copy takes states, intents and modes.
  _t_PDOCContext* copy = nullptr;
  // C is turned on and the draw mode set before copying, so the copy cannot pass by merely holding
  // starting values.
  context->SetOCGState(OCG(kC), 1);
  context->StoreDrawMode(2);
  ASSERT_EQ(RaisedBy([&] {
              copy = Props()->NewContext();
              copy->Init(2, context, nullptr);
            }),
            0u);
  EXPECT_EQ(States(copy), (std::vector<ASUns16>{0, 0, 1}));
  EXPECT_EQ(copy->onCount, 1);
  EXPECT_EQ(copy->GetDrawMode(), 2);
  // The copy was made with mode 2 but reports 3, the mode its source was initialised with.
  EXPECT_EQ(copy->initMode, 3);
}

// Unlike a context made by NewContext, the document's own one applies the default configuration at
// once, so B, listed in OFF, starts at 0.
TEST_F(OCContextTest, TheDocumentContextStartsFromTheDefaultConfiguration) {
  ASSERT_NE(ABC("/OFF [5 0 R] /Intent /Design"), nullptr);
  _t_PDOCContext* own = Props()->GetDocContext();
  EXPECT_EQ(States(own), (std::vector<ASUns16>{1, 0, 1}));
  EXPECT_TRUE(own->isDocContext);
  // The list ends with a null atom and belongs to the caller, who frees it.
  ASAtom* intents = own->GetIntents();
  EXPECT_EQ(intents[0], A("Design"));
  EXPECT_EQ(intents[1], ASAtomNull);
  ASFree(intents);
}

TEST_F(OCContextTest, AnOlderContextLearnsOfAGroupAddedLaterOnce) {
  ASSERT_NE(ABC("", {"<< /Type /OCG /Name (Late) >>"}), nullptr);
  _t_PDOCContext* context = nullptr;
  ASSERT_EQ(RaisedBy([&] { context = Props()->NewContext(); }), 0u);
  // B is turned off first, so that the result shows old states being kept while the new group is
  // added.
  context->SetOCGState(OCG(kB), 0);
  ASSERT_EQ(RaisedBy([&] { Props()->AddOCG(Obj(7)); }), 0u);
  const ASUns32 count = context->GetChangeCount();
  // Adds the late group as on: {1, 0, 1} becomes {1, 0, 1, 1} and onCount goes from 2 to 3. The
  // change counter moves by one here and not at all on the second call, when nothing is new.
  context->Sync();
  EXPECT_EQ(States(context), (std::vector<ASUns16>{1, 0, 1, 1}));
  EXPECT_EQ(context->onCount, 3);
  EXPECT_EQ(context->GetChangeCount(), count + 1);
  context->Sync();
  EXPECT_EQ(context->GetChangeCount(), count + 1);
  EXPECT_EQ(context->GetOCGState(OCG(7)), 1);
  // Setting a state to what it is changes nothing.
  context->SetOCGState(OCG(kA), 1);
  EXPECT_EQ(context->GetChangeCount(), count + 1);
  // The view override is a View matter only and moves no counter.
  context->SetViewOverride(OCG(kA));
  EXPECT_TRUE(context->GetViewOverride(OCG(kA), A("View")));
  EXPECT_FALSE(context->GetViewOverride(OCG(kA), A("Print")));
  context->ClearViewOverrides();
  EXPECT_FALSE(context->GetViewOverride(OCG(kA), A("View")));
  EXPECT_EQ(context->GetChangeCount(), count + 1);
}

// A (4) on, B (5) off; D (6) on with Intent Design; 7 is a visibility expression that holds
// itself.
class OCEntryTest : public OCContextTest {
 protected:
  // Builds the context with mode 3 from the default configuration, so A and D are on and B is off
  // at the start of each test. Tests that change a state or an intent do so on their own copy of
  // this set-up.
  void SetUp() override {
    OCContextTest::SetUp();
    ASSERT_NE(OCDoc("/OCProperties << /OCGs [4 0 R 5 0 R 6 0 R] /D << /OFF [5 0 R] >> >>",
                    {"<< /Type /OCG /Name (A) >>", "<< /Type /OCG /Name (B) >>",
                     "<< /Type /OCG /Name (D) /Intent /Design >>", "[/And 4 0 R 7 0 R]"}),
              nullptr);
    ASSERT_EQ(RaisedBy([&] {
                context_ = Props()->NewContext();
                context_->Init(3, nullptr, Props()->GetDefaultConfig());
              }),
              0u);
  }
  ASUns16 Visible(const std::string& entries) {
    // 9 is no valid answer, so a call that raises cannot pass for visible or hidden.
    ASUns16 visible = 9;
    EXPECT_EQ(RaisedBy([&] {
                visible =
                    Props()->NewOCMDRecord(Dict("<< " + entries + " >>"))->IsVisible(context_);
              }),
              0u)
        << entries;
    return visible;
  }
  _t_PDOCContext* context_ = nullptr;
};

TEST_F(OCEntryTest, PoliciesAndExpressionsDecideVisibility) {
  // The rows follow from A on and B off. AllOn over both fails because of B, and AnyOff holds
  // because of B. Without P the result is that of AnyOn. In [5 0 R 99 0 R 3] only B is a group, so
  // the entry is hidden. [/Or 5 0 R [/And 4 0 R 5 0 R]] is 0 or (1 and 0), hence 0. Object 7
  // inside itself is left out, so it equals A, and [/And 7 0 R 5 0 R] is 1 and 0, hence 0.
  struct Case {
    const char* entries;
    ASUns16 visible;
  } const cases[] = {
      {"/Type /OCMD", 1},
      {"/Type /OCMD /OCGs [4 0 R 5 0 R] /P /AllOn", 0},
      {"/Type /OCMD /OCGs [4 0 R 5 0 R] /P /AnyOn", 1},
      {"/Type /OCMD /OCGs [4 0 R 5 0 R] /P /AnyOff", 1},
      {"/Type /OCMD /OCGs [4 0 R 5 0 R] /P /AllOff", 0},
      {"/Type /OCMD /OCGs [4 0 R 5 0 R]", 1},
      {"/Type /OCMD /OCGs 5 0 R", 0},
      {"/Type /OCMD /OCGs [5 0 R 99 0 R 3]", 0},
      {"/Type /OCMD /OCGs [4 0 R] /VE [/Not 4 0 R 5 0 R]", 1},  // invalid: visible
      {"/Type /OCMD /OCGs [4 0 R] /VE [/And]", 1},
      {"/Type /OCMD /VE [/Not 4 0 R]", 0},
      {"/Type /OCMD /VE [/And 4 0 R 5 0 R]", 0},
      {"/Type /OCMD /VE [/And 4 0 R [/Not 5 0 R]]", 1},
      {"/Type /OCMD /VE [/Or 5 0 R [/And 4 0 R 5 0 R]]", 0},
      {"/Type /OCMD /VE [/Xor 4 0 R]", 1},
      {"/Type /OCMD /VE [/Or 6 0 R 5 0 R]", 0},  // D's intent misses {View}: B alone
      {"/Type /OCMD /VE 7 0 R", 1},              // holds itself: A decides
      {"/Type /OCMD /OCGs [4 0 R] /VE [/And 7 0 R 5 0 R]", 0},
      {"/Type /OCMD /OCGs [6 0 R] /P /AllOn", 1},  // filtered out: no list, visible
  };
  for (const Case& c : cases) EXPECT_EQ(Visible(c.entries), c.visible) << c.entries;
  // Under {All} D counts.
  const ASAtom all[] = {A("All"), ASAtomNull};
  context_->SetIntents(all);
  EXPECT_EQ(Visible("/Type /OCMD /VE [/Or 6 0 R 5 0 R]"), 1);
  // A group whose Intent is All cannot be evaluated.
  CosDictPut(Obj(kA), A("Intent"), CosNewName(Cos(), 0, A("All")));
  EXPECT_EQ(RaisedBy([&] {
              Props()->NewOCMDRecord(Dict("<< /Type /OCMD /OCGs 4 0 R >>"))->IsVisible(context_);
            }),
            kPDOCErrNotAllowed);
}

TEST_F(OCEntryTest, TheListOfAnEntryIsFilteredByTheContextsIntents) {
  _t_PDOCMD* m = nullptr;
  ASSERT_EQ(
      RaisedBy([&] { m = Props()->NewOCMDRecord(Dict("<< /Type /OCMD /OCGs [4 0 R 6 0 R] >>")); }),
      0u);
  ASInt32 count = 0;
  // D is on, but its Design intent is not among the context's, so only A remains in the list.
  _t_PDOCG** list = m->GetOCGsForContext(&count, context_);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(list[0], OCG(kA));
  // The record keeps the list with the serial of the context it was made for. A call with no
  // context gives the unfiltered list of two, kept under key 0.
  EXPECT_EQ(m->listKey, context_->GetSerial());
  list = m->GetOCGsForContext(&count, nullptr);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(m->listKey, 0u);
  m->DropOCGList();
  EXPECT_EQ(m->ocgList, nullptr);
}

TEST_F(OCEntryTest, TheStackFoldsVisibilityAndModeIntoTheDrawFlag) {
  _t_PDOCMD* a = nullptr;
  _t_PDOCMD* b = nullptr;
  ASSERT_EQ(RaisedBy([&] {
              a = OCMDRecordFromCosObj(Obj(kA), 1);
              b = OCMDRecordFromCosObj(Obj(kB), 1);
            }),
            0u);
  _t_PDOCContext* c = context_;
  ASSERT_EQ(RaisedBy([&] {
              c->PushOCMD(a);
              EXPECT_EQ(c->currentDraw, 1);
              // A null section takes a place on the stack and leaves drawing as it was, but it is
              // not counted in ocmdSections.
              c->PushOCMD(nullptr);
              EXPECT_EQ(c->currentDraw, 1);
              EXPECT_EQ(c->ocmdSections, 1);
              c->PushOCMD(b);
              EXPECT_EQ(c->currentDraw, 0);
              // Answers for a section that is not opened. A is on, but the open section B is
              // hidden, so nothing inside it would draw.
              EXPECT_EQ(c->WouldDraw(a), 0);
              c->PushOCMD(a);  // inside a hidden section nothing shows
              EXPECT_EQ(c->currentDraw, 0);
              c->PopOCMD();
            }),
            0u);
  // Four sections were pushed and one popped. Of the three still open the null one is left out, so
  // the list holds a and b, outermost first. The caller frees it.
  _t_PDOCMD** stack = c->GetOCMDStack();
  ASSERT_EQ(OCListCount(reinterpret_cast<_t_PDOCG**>(stack)), 2);
  EXPECT_EQ(stack[0], a);
  EXPECT_EQ(stack[1], b);
  ASFree(stack);
  // Closing B brings back the draw flag of the level below. The A section and the null section
  // stay open, hence depth 2.
  c->PopOCMD();
  EXPECT_EQ(c->currentDraw, 1);
  EXPECT_EQ(c->depth, 2);
  c->PopOCMD();
  c->PopOCMD();
  c->PopOCMD();  // nothing open: nothing happens
  EXPECT_EQ(c->depth, 0);
  EXPECT_EQ(c->ocmdSections, 0);
  // Mode 2 draws no optional content; content outside follows draw-non-OC.
  c->StoreDrawMode(2);
  // The test calls ResetStack after each store, so that the flag for content outside all sections
  // is worked out from the new setting.
  c->StoreDrawNonOC(0);
  c->ResetStack();
  EXPECT_EQ(c->currentDraw, 0);
  c->StoreDrawNonOC(1);
  c->ResetStack();
  EXPECT_EQ(c->currentDraw, 1);
  ASSERT_EQ(RaisedBy([&] { c->PushOCMD(a); }), 0u);
  EXPECT_EQ(c->currentDraw, 0);
  // A is on, so the section still counts as visible; it is the mode alone that keeps it from being
  // drawn.
  EXPECT_EQ(c->currentVisibility, 1);
  c->PopOCMD();
  EXPECT_EQ(c->currentDraw, 1);
  // Mode 1 draws inside a hidden section.
  c->StoreDrawMode(1);
  // The reverse of the case above: B is off and its visibility is 0, yet mode 1 lets it draw.
  ASSERT_EQ(RaisedBy([&] { c->PushOCMD(b); }), 0u);
  EXPECT_EQ(c->currentDraw, 1);
  EXPECT_EQ(c->currentVisibility, 0);
  c->ResetStack();
}

TEST_F(OCEntryTest, TheVisibilityCacheRemembersSectionsAndAnswersUntilStatesChange) {
  _t_PDOCMD* a = nullptr;
  _t_PDOCMD* m = nullptr;
  ASSERT_EQ(RaisedBy([&] {
              a = OCMDRecordFromCosObj(Obj(kA), 1);
              m = Props()->NewOCMDRecord(Dict("<< /Type /OCMD /OCGs [4 0 R] /P /AllOn >>"));
            }),
            0u);
  _t_PDOCContext* c = context_;
  c->PushOCMD(a);
  // A cache cannot be started while a section is open. The call raises and leaves no cache behind,
  // so the section is closed before the next attempt.
  EXPECT_EQ(RaisedBy([&] { c->EnsureVisCache(); }), kPDOCErrNotAllowed);
  EXPECT_EQ(c->visCache, nullptr);
  c->PopOCMD();
  ASSERT_EQ(RaisedBy([&] { c->EnsureVisCache(); }), 0u);
  OCVisCache* cache = c->visCache;
  ASSERT_NE(cache, nullptr);
  ASSERT_EQ(RaisedBy([&] {
              c->PushOCMD(a);
              c->PushOCMD(m);
            }),
            0u);
  // With a cache in place, each push also moves currentNode, here to the node for m inside a.
  const ASUns32 inner = c->currentNode;
  c->PopOCMD();
  c->PopOCMD();
  // Looking up the same path from the root, node 0, finds the node made by the pushes and adds
  // nothing. The count is therefore 3: the root, a, and m inside a.
  EXPECT_EQ(cache->FindOrAddChild(cache->FindOrAddChild(0, a), m), inner);
  EXPECT_EQ(cache->Count(), 3u);
  // The root has depth 1, so m inside a has depth 3.
  EXPECT_EQ(cache->GetEntry(inner)->depth, 3);
  // A number beyond the entries falls back to the root entry.
  EXPECT_EQ(cache->GetEntry(99), cache->GetEntry(0));
  // The path runs from the innermost section outwards and ends with null. The caller frees it.
  _t_PDOCMD** path = cache->GetOCMDPath(inner);
  EXPECT_EQ(path[0], m);
  EXPECT_EQ(path[1], a);
  EXPECT_EQ(path[2], nullptr);
  ASFree(path);
  EXPECT_EQ(cache->IsVisible(c, inner), 1);
  // The memo holds while nothing changes, even when the dictionary would now answer otherwise.
  CosDictPut(m->obj, A("P"), CosNewName(Cos(), 0, A("AllOff")));
  EXPECT_EQ(cache->IsVisible(c, inner), 1);
  // B plays no part in this path. Its change still moves the context on, so the next question is
  // evaluated afresh with AllOff and gives 0.
  c->SetOCGState(OCG(kB), 1);  // any state change makes every memo stale
  EXPECT_EQ(cache->IsVisible(c, inner), 0);
  EXPECT_EQ(cache->IsVisible(c, 999), 1);
  // Taking the cache leaves the context without one and makes the caller responsible for it, until
  // the record receives it below.
  OCVisCache* taken = c->TakeVisCache();
  EXPECT_EQ(taken, cache);
  EXPECT_EQ(c->visCache, nullptr);
  Props()->SetSavedVisCache(nullptr, taken);  // owned by the record from here on
  EXPECT_EQ(Props()->GetSavedVisCache(), taken);
}

TEST_F(OCEntryTest, TheMachinesOperationsEvaluateMembershipsOfTheDocument) {
  PDOCContext own = nullptr;
  PDOCContext copy = nullptr;
  ASSERT_EQ(RaisedBy([&] {
              own = PDDocGetOCContext(doc_);
              copy = PDOCContextCopy(own);
            }),
            0u);
  EXPECT_EQ(own, Props()->GetDocContext());
  // The document's own context refuses sections, both opening and closing. That is why the test
  // works on a copy.
  EXPECT_EQ(RaisedBy([&] { PDOCContextPush(own, nullptr); }), kPDOCErrNotAllowed);
  EXPECT_EQ(RaisedBy([&] { PDOCContextPop(own); }), kPDOCErrNotAllowed);
  PDOCContextRelease(own);  // never released
  EXPECT_EQ(Props()->GetDocContext(), own);
  CosObj hidden = PDOCMembershipFromCosObj(Obj(kB));
  CosObj shown = PDOCMembershipFromCosObj(Obj(kA));
  // A dictionary that is neither a group nor a membership gives null.
  EXPECT_TRUE(CosObjIsNull(PDOCMembershipFromCosObj(Dict("<< /Type /Other >>"))));
  EXPECT_FALSE(PDOCContextIsVisible(copy, &hidden));
  EXPECT_TRUE(PDOCContextIsVisible(copy, &shown));
  ASSERT_EQ(RaisedBy([&] {
              PDOCContextPush(copy, &shown);
              PDOCContextPush(copy, &hidden);
            }),
            0u);
  // Without a membership the question is about the open sections. Here the hidden one is
  // innermost, and once it is popped the answer turns to true.
  EXPECT_FALSE(PDOCContextIsVisible(copy, nullptr));
  EXPECT_EQ(PDOCContextGetStamp(copy), 2);
  PDOCContextPop(copy);
  EXPECT_TRUE(PDOCContextIsVisible(copy, nullptr));
  EXPECT_EQ(PDOCContextGetVisNode(copy), 0u);
  // A show-all context draws everything.
  PDOCContext all = nullptr;
  ASSERT_EQ(RaisedBy([&] { all = PDDocNewOCContextShowAll(doc_); }), 0u);
  // B is off in the document's configuration but on in this context, so the same membership has
  // two answers.
  EXPECT_TRUE(PDOCContextIsVisible(all, &hidden));
  // Counted before the releases: each of the two must take its context off the record's list.
  const size_t registered = Props()->Contexts().size();
  PDOCContextRelease(all);
  PDOCContextRelease(copy);
  EXPECT_EQ(Props()->Contexts().size(), registered - 2);
}

}  // namespace
}  // namespace oc_test
