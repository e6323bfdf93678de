// Building a content machine: where its resources are found, how the page font cache is shared,
// how missing fonts are reported, and that tear-down leaves nothing alive.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "document/pd_doc.h"
#include "imaging/resources/ie_gstate.h"
#include "optional-content/pd_oc_context.h"
#include "imaging/tests/content_env.h"
#include "imaging/tests/machine_env.h"

namespace {

// Constructs content machines over small dictionaries and checks the state the constructor leaves,
// then what destruction gives back. A test builds an owner, and where needed a fallback, in the
// test document, creates the machine through Make, or directly where it expects a raise or passes
// an optional-content context, and reads the machine's current execution context. Tear-down is
// checked partly by the fixture: the base class requires that no port is alive after each test, so
// a machine that kept its drawing port fails there without a check in the test body.
class MachineConstructTest : public MachineTest {
 protected:
  // A raise during construction fails the test here and yields null, so callers assert the result
  // before they dereference it. The parser and drawing context are temporaries, which leaves no
  // count on them in the test once Make returns.
  std::unique_ptr<IPMachine> Make(CosObj owner, CosObj fallback,
                                  SmartPointer<PageFontInfo> fonts = {}) {
    std::unique_ptr<IPMachine> machine;
    EXPECT_EQ(RaisedBy([&] {
                machine.reset(new IPMachine(Parser("q Q"), Drawing(TestPort(1)), owner, fallback,
                                            fonts, nullptr, 0, 0));
              }),
              0u);
    return machine;
  }
};

TEST_F(MachineConstructTest, ResourcesAreTheNearestUpTheChainAndNullWithoutAny) {
  const CosObj pages = Indirect({{"Type", "/Pages"}, {"Resources", "<< /Font << >> >>"}});
  const CosObj page = Indirect({{"Type", "/Page"}});
  // The page has no Resources of its own, so the walk has to go through Parent to find any.
  CosDictPutByString(page, "Parent", pages);
  {
    const auto m = Make(page, CosNewNull());
    ASSERT_TRUE(m);
    // resourceOwner is the dictionary that held the Resources, here the parent, not the page
    // passed in.
    EXPECT_TRUE(CosObjEqual(m->current->resourceOwner, pages));
    EXPECT_TRUE(CosObjEqual(m->current->resources, CosDictGet(pages, A("Resources"))));
  }
  const CosObj bare = Indirect({{"Type", "/Page"}});
  CosDictPutByString(bare, "Parent", Indirect({{"Type", "/Pages"}}));
  const auto m = Make(bare, CosNewNull());
  ASSERT_TRUE(m);
  // Finding no Resources on the chain is not an error: construction succeeds and leaves a null
  // object.
  EXPECT_TRUE(CosObjIsNull(m->current->resources));
  // The machine starts from a fresh state: run state 0, bounds empty, XObjects painted.
  EXPECT_EQ(m->runState, kIPRunNotBegun);
  EXPECT_EQ(m->paintXObjects, 1);
  EXPECT_EQ(m->deadline, 0xFFFFFFFFu);
  // Floats near 1e30 lie much further apart than Near's tolerance of 1e-3, so this passes on exact
  // values only.
  EXPECT_TRUE(Near(m->clipLimit, -1e30f, -1e30f, 1e30f, 1e30f));
  EXPECT_EQ(m->gstack->Count(), 1);
  // The live graphics state is itself the single stack entry, not a copy of it.
  EXPECT_EQ(m->gstate.get(), m->gstack->Top().get());
  EXPECT_NE(m->textRecords, nullptr);
  EXPECT_EQ(m->textRecords->elementSize, 72u);
}

TEST_F(MachineConstructTest, FallbackFormStartsTheWalkUnlessItsSubtype2IsPS) {
  // The owner's Resources hold ProcSet and each fallback's hold XObject, so the two starting
  // points cannot be mistaken for each other.
  const CosObj owner = Indirect({{"Parent", "<< /Resources << /ProcSet [] >> >>"}});
  const CosObj ownersResources = CosDictGet(CosDictGet(owner, A("Parent")), A("Resources"));
  const struct {
    const char* dict;
    bool fromFallback;
  } cases[] = {
      {"<< /Subtype /Form /Resources << /XObject << >> >> >>", true},
      {"<< /Subtype /Form /Subtype2 /PS /Resources << /XObject << >> >> >>", false},
      {"<< /Subtype /Image /Resources << /XObject << >> >> >>", false},
  };
  for (const auto& c : cases) {
    const CosObj form = StreamObj(c.dict, "");
    const auto m = Make(owner, form);
    ASSERT_TRUE(m);
    EXPECT_TRUE(CosObjEqual(m->current->resources, c.fromFallback
                                                       ? CosDictGet(form, A("Resources"))
                                                       : ownersResources))
        << c.dict;
  }
  // A plain dictionary as fallback is where the walk starts.
  const CosObj plain = Indirect({{"Resources", "<< /Shading << >> >>"}});
  // The fallback already has Resources, so the walk ends there and the owner's Parent is not used.
  const auto m = Make(owner, plain);
  ASSERT_TRUE(m);
  EXPECT_TRUE(CosObjEqual(m->current->resourceOwner, plain));
}

TEST_F(MachineConstructTest, OwnResourcesStartAFontCacheInheritedOnesShareTheCallers) {
  SmartPointer<PageFontInfo> callers(new PageFontInfo());
  const CosObj withResources = Indirect({{"Resources", "<< >>"}});
  const CosObj without = Indirect({});
  CosDictPutByString(without, "Parent", withResources);
  // Resources found on the owner itself give a new cache although one was passed. In the next line
  // they come from Parent, so the passed cache is adopted; without a passed cache a new one is
  // made.
  const auto own = Make(withResources, CosNewNull(), callers);
  const auto shared = Make(without, CosNewNull(), callers);
  const auto fresh = Make(without, CosNewNull());
  ASSERT_TRUE(own && shared && fresh);
  EXPECT_NE(own->current->pageFonts.get(), callers.get());
  EXPECT_EQ(shared->current->pageFonts.get(), callers.get());
  EXPECT_TRUE(fresh->current->pageFonts);
  EXPECT_NE(fresh->current->pageFonts.get(), callers.get());
}

TEST_F(MachineConstructTest, MissingFontIsReportedOncePerName) {
  const CosObj page = Indirect({{"Resources", "<< /Font << >> >>"}});
  const auto m = Make(page, CosNewNull());
  ASSERT_TRUE(m);
  std::vector<ContentReport> reports;
  m->errorProc = CollectReport;
  m->errorData = &reports;
  // Three lookups of two names give two reports, and each missing name still takes one entry in
  // the page font cache.
  ASSERT_EQ(RaisedBy([&] {
              m->GetFontIndex(CTesselStringAtom("F1"));
              m->GetFontIndex(CTesselStringAtom("F1"));
              m->GetFontIndex(CTesselStringAtom("F2"));
            }),
            0u);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].code, 0x2007001Au);
  EXPECT_EQ(reports[1].code, 0x2007001Au);
  EXPECT_EQ(m->current->pageFonts->Count(), 2u);
  // Without an error procedure the report is raised.
  m->errorProc = nullptr;
  // F3 has to be a new name: F1 and F2 were already reported, and a repeated name is not reported
  // again.
  EXPECT_EQ(RaisedBy([&] { m->GetFontIndex(CTesselStringAtom("F3")); }), 0x2007001Au);
}

TEST_F(MachineConstructTest, AFailureAfterTheContextIsMadeReRaisesAndFreesEverything) {
  const CosObj page = Indirect({{"Resources", "<< >>"}});
  // Parser and drawing context are kept in locals so that their counts can be read after the
  // failed construction.
  const SmartPointer<IPParser> parser = Parser("q Q");
  const SmartPointer<DrawingContext> drawing = Drawing(TestPort(1));
  // The graphics state's gray space cannot be made: the state reset fails after the context.
  GrafonTestFailMember("NewBaseColorSpace");
  std::unique_ptr<IPMachine> m;
  const ASErrorCode code = RaisedBy([&] {
    // The raise comes before reset is called, so m stays empty and nothing in the test destroys
    // the half-built machine. The constructor's own failure path has to release what it took.
    m.reset(new IPMachine(parser, drawing, page, CosNewNull(), {}, nullptr, 0, 0));
  });
  GrafonTestClearHooks();
  EXPECT_EQ(code, 0x20070037u);
  EXPECT_FALSE(m);
  // What the machine held is given back: the callers hold the only counts.
  EXPECT_EQ(parser.shares(), 1);
  EXPECT_EQ(drawing.shares(), 1);
}

TEST_F(MachineConstructTest, OptionalContentContextIsAPrivateCopyUnlessABorrowedOneIsKept) {
  PDDoc doc = nullptr;
  CosObj page = CosNewNull();
  ASSERT_EQ(RaisedBy([&] {
              CosDoc cos = CosDocCreate(1);
              doc = PDDocNewFromCosDoc(cos);
              page = CosNewDict(cos, 1);
              CosDictPut(page, A("Resources"), CosNewDict(cos, 0));
            }),
            0u);
  const PDOCContext own = PDDocGetOCContext(doc);
  EXPECT_EQ(PDDocGetOCContext(doc), own);
  // The document's own context is never pushed, popped or released.
  EXPECT_EQ(RaisedBy([&] { PDOCContextPush(own, nullptr); }), 0x40030067u);
  EXPECT_EQ(RaisedBy([&] { PDOCContextPop(own); }), 0x40030067u);
  // This release has to leave the context alive, since own is still compared and read below.
  PDOCContextRelease(own);
  {
    auto m = Make(page, CosNewNull());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->ocContextAtStart, own);
    EXPECT_NE(m->ocContext, own);
    EXPECT_EQ(m->ownsOCContext, 1);
    EXPECT_EQ(m->ocContext->drawMode, own->drawMode);
    EXPECT_TRUE(m->OCVisible());
  }
  // A caller's context kept by the machine is popped back to its depth at release.
  PDOCContext mine = PDDocNewOCContextShowAll(doc);
  // One push before construction makes the recorded depth 1, so that popping back to it differs
  // from emptying the stack.
  PDOCContextPush(mine, nullptr);
  {
    std::unique_ptr<IPMachine> m;
    ASSERT_EQ(RaisedBy([&] {
                m.reset(new IPMachine(Parser("q"), Drawing(TestPort(1)), page, CosNewNull(), {},
                                      mine, 1, 0));
              }),
              0u);
    EXPECT_EQ(m->ocContext, mine);
    EXPECT_EQ(m->ownsOCContext, 0);
    EXPECT_EQ(m->ocStackDepth, 1);
    // Two more pushes bring the depth to 3; releasing the machine removes just these two and the
    // stamp reads 1 again.
    PDOCContextPush(mine, nullptr);
    PDOCContextPush(mine, nullptr);
  }
  EXPECT_EQ(PDOCContextGetStamp(mine), 1);
  PDOCContextPop(mine);
  PDOCContextPop(mine);  // an empty stack pops nothing
  EXPECT_EQ(PDOCContextGetStamp(mine), 0);
  // The machine only borrowed this context, so the test releases it, before the document closes.
  PDOCContextRelease(mine);
  EXPECT_EQ(RaisedBy([&] { PDDocClose(doc); }), 0u);
}

TEST_F(MachineConstructTest, ViewMachinesOwnNothingAndMachinesFreeTheirContexts) {
  // The context lives on the stack, so a view that freed it on destruction would break the read of
  // glyphLimit below.
  IPExecContext context(1, 5, 5);
  { const IPMachine view(&context, 0); }
  EXPECT_EQ(context.glyphLimit, 5);
  // A copied context shares the counted holders; both free their own storage.
  const auto m = Make(Indirect({{"Resources", "<< >>"}}), CosNewNull());
  ASSERT_TRUE(m);
  // Set before the copy to show that the array is not carried over; two contexts holding it would
  // both free it.
  m->current->xobjectBounds = ASArrayNew(16);
  IPExecContext* copy = new IPExecContext(*m->current);
  EXPECT_EQ(copy->pageFonts.get(), m->current->pageFonts.get());
  EXPECT_EQ(copy->xobjectBounds, nullptr);
  IPExecContext* first = m->current;
  // Entering a form is imitated by hand: the previous link, current, depth and a second graphics
  // state entry have to change together, because PopExecContext undoes them together. The machine
  // now owns the copy.
  copy->previous = first;
  m->current = copy;
  m->depth = 1;
  m->gstack->Push(m->gstate);
  // Popping the form's context gives back the state saved for it and the context below.
  ASSERT_EQ(RaisedBy([&] { m->PopExecContext(); }), 0u);
  EXPECT_EQ(m->current, first);
  EXPECT_EQ(m->depth, 0);
  EXPECT_EQ(m->gstack->Count(), 1);
  // The last context cannot be popped; the attempt raises and leaves first alive, which the copy
  // below depends on.
  EXPECT_EQ(RaisedBy([&] { m->PopExecContext(); }), 0x40000003u);
  // A context left pushed is freed with the machine.
  m->current = new IPExecContext(*first);
  m->current->previous = first;
  m->depth = 1;
}

}  // namespace
