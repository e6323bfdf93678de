// The page resource tree over a document of shared resources: page uses and the single-page
// flag, cycles of forms and patterns, release lists and the cache purge after a page, the
// in-place decision, the placement policies by walk mode, a job printed in reverse, and the
// page-range report behind the permission check.
#include "postscript/job/ps_res_tree.h"

#include <algorithm>
#include <set>

#include "annotations/pd_annot_appearance.h"
#include "document/pd_doc.h"
#include "frame/tables/frame_tables.h"
#include "imaging/draw/pd_draw.h"
#include "imaging/ie_res_cache.h"
#include "imaging/resources/ie_ref_xobject.h"
#include "postscript/job/ps_doc_header.h"
#include "postscript/job/ps_doc_trailer.h"
#include "postscript/job/ps_job_stages.h"
#include "postscript/job/tests/ps_dsc_env.h"

extern "C" void __real__Z21PDDocCheckPermOrRaiseP8_t_PDDocii(PDDoc doc, ASInt32 objType,
                                                             ASInt32 operation);
namespace {
bool gRefuse = false;
// The stock appearance the annotation layer would give; null unless a test sets one.
CosObj gSubstitute = CosNewNull();
bool gSubstituteDirties = false;
}  // namespace
// The tree's call to the annotation layer's unbuilt entry comes here (linked with --wrap).
extern "C" CosObj __wrap__Z30PDAnnotGetSubstituteAppearance6CosObjP9_t_PDPage(CosObj,
                                                                               PDPage page) {
  if (gSubstituteDirties) CosDocSetDirty(PDDocGetCosDoc(PDPageGetDoc(page)), 1);
  return gSubstitute;
}
extern "C" void __wrap__Z21PDDocCheckPermOrRaiseP8_t_PDDocii(PDDoc doc, ASInt32 objType,
                                                             ASInt32 operation) {
  if (gRefuse) ASRaise(0x40030028);
  __real__Z21PDDocCheckPermOrRaiseP8_t_PDDocii(doc, objType, operation);
}

namespace dsc_testing {
namespace {

class ResTreeTest : public DscTest {
 protected:
  void TearDown() override {
    gRefuse = false;
    gSubstitute = CosNewNull();
    gSubstituteDirties = false;
    PDResourceWalkSetProcs(nullptr);
    DscTest::TearDown();
  }
  // The nodes of one kind, by object number.
  static std::vector<ASInt32> Numbers(CPDResTree& tree, const char* category) {
    std::vector<ASInt32> numbers;
    tree.ForEachOfKind(
        ASAtomFromString(category),
        [](CPDRes* node, void* data) -> ASBool {
          static_cast<std::vector<ASInt32>*>(data)->push_back(fake_dsc::Number(node->object));
          return 1;
        },
        &numbers);
    std::sort(numbers.begin(), numbers.end());
    return numbers;
  }
  // A tree of the pages, recorded in the given order.
  std::unique_ptr<CPDResTree> Record(PDDoc doc, std::vector<ASInt32> order) {
    auto tree = std::make_unique<CPDResTree>(1, 1, 0);
    EXPECT_EQ(RaisedBy([&] {
                for (ASInt32 index : order) {
                  PDPageRef page(doc, index);
                  tree->RecordPage(page.Get());
                  tree->RecordPageAnnots(page.Get());
                }
              }),
              0u);
    return tree;
  }
  static bool Listed(const CPDResTree& tree, ASInt32 page, CosObj obj) {
    for (const auto& entry : *tree.PageList(page))
      if (CosObjGetFileNumber(entry.object) == CosObjGetFileNumber(obj)) return true;
    return false;
  }
};

TEST_F(ResTreeTest, PagesOfUseAndReleaseLists) {
  PDDoc doc = Open("tree.pdf");
  auto tree = Record(doc, {0, 1, 2});
  CPDRes* font = tree->FindRes(Obj(doc, kFont), 4);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->firstPage, 0);
  EXPECT_EQ(font->lastPage, 2);
  EXPECT_EQ(font->singlePage, 0);
  // Named by the page and again by its image.
  CPDRes* orange = tree->FindRes(Obj(doc, kOrange), 1);
  ASSERT_NE(orange, nullptr);
  EXPECT_EQ(orange->singlePage, 1);
  EXPECT_EQ(orange->useCount, 2);
  CPDRes* tint = tree->FindRes(Obj(doc, 5), 19);
  ASSERT_NE(tint, nullptr);
  EXPECT_NE(std::find(orange->children.begin(), orange->children.end(), tint),
            orange->children.end());
  EXPECT_EQ(tint->GetReferrer(), orange->GetCosObj());

  tree->AllocPageLists(3);
  for (ASInt32 kind : {8, 9, 5, 4}) tree->ResolveKind(kind);
  EXPECT_TRUE(Listed(*tree, 2, Obj(doc, kFont)));
  EXPECT_FALSE(Listed(*tree, 0, Obj(doc, kFont)));
  EXPECT_TRUE(Listed(*tree, 0, Obj(doc, kImage)));
  EXPECT_TRUE(Listed(*tree, 1, Obj(doc, kFormA)));
  // Fonts first, then forms, then images.
  const auto& first = *tree->PageList(0);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.front().category, ASAtomFromString("Image"));
}

TEST_F(ResTreeTest, FormsAndPatternsThatReferToEachOtherCloseNoCycle) {
  PDDoc doc = Open("tree.pdf");
  auto tree = Record(doc, {0, 1, 2});
  CPDRes* a = tree->FindRes(Obj(doc, kFormA), 5);
  CPDRes* b = tree->FindRes(Obj(doc, kFormB), 5);
  CPDRes* p = tree->FindRes(Obj(doc, kPatternP), 12);
  CPDRes* q = tree->FindRes(Obj(doc, kPatternQ), 12);
  ASSERT_TRUE(a && b && p && q);
  EXPECT_EQ(a->children, std::vector<CPDRes*>{b});
  EXPECT_TRUE(b->children.empty());
  EXPECT_EQ(p->children, std::vector<CPDRes*>{q});
  EXPECT_TRUE(q->children.empty());
  EXPECT_GE(a->useCount, 3);

  // Every walk ends, and a shared node is passed once.
  std::multiset<CPDRes*> seen;
  auto record = [](CPDRes* node, void* data) -> ASBool {
    static_cast<std::multiset<CPDRes*>*>(data)->insert(node);
    return 1;
  };
  EXPECT_EQ(tree->WalkAll(record, &seen), 1);
  for (CPDRes* node : seen) EXPECT_EQ(seen.count(node), 1u);
  EXPECT_EQ(seen.count(a), 1u);
  EXPECT_EQ(seen.count(q), 1u);
  // A false answer stops the walk; a page never recorded walks nothing.
  int calls = 0;
  EXPECT_EQ(
      tree->WalkAll([](CPDRes*, void* n) -> ASBool { return ++*static_cast<int*>(n) < 2; }, &calls),
      0);
  EXPECT_EQ(calls, 2);
  calls = 0;
  EXPECT_EQ(tree->WalkPage(
                7, [](CPDRes*, void* n) -> ASBool { return ++*static_cast<int*>(n); }, &calls),
            1);
  EXPECT_EQ(calls, 0);
}

TEST_F(ResTreeTest, PageDonePurgesTheSoftMaskKeyOfAnUncachedImage) {
  PDDoc doc = Open("tree.pdf");
  auto tree = Record(doc, {0, 1, 2});
  tree->AllocPageLists(3);
  tree->ResolveKind(8);
  const CacheKey mask(Obj(doc, kImage), ASAtomFromString("S"));
  const CacheKey other(Obj(doc, kFont), ASAtomFromString("Font"));
  new CachedRes(mask);
  auto* kept = new CachedRes(other);
  ASSERT_NE(CachedRes::Find(mask), nullptr);
  tree->PageDone(0);
  EXPECT_EQ(CachedRes::Find(mask), nullptr);
  EXPECT_EQ(CachedRes::Find(other), kept);
  EXPECT_TRUE(tree->PageList(0)->empty());
  IEResCacheRemove(other);
  IEResCacheTerminate();
}

TEST_F(ResTreeTest, EmitInPlaceByKindAndLevel) {
  PDDoc doc = Open("tree.pdf");
  CosDoc cos = PDDocGetCosDoc(doc);
  CosObj icc = CosNewArray(cos, 0, 2);
  CosArrayPut(icc, 0, CosNewNameFromString(cos, 0, "ICCBased"));
  CosArrayPut(icc, 1, Obj(doc, 5));
  CosObj mesh = CosNewDict(cos, 0);
  CosDictPutByString(mesh, "ShadingType", CosNewInteger(cos, 0, 4));
  CosObj form = CosNewDict(cos, 0);
  CosDictPutByString(form, "Resources", CosNewDict(cos, 0));
  struct Case {
    const char* what;
    CosObj obj;
    ASInt32 kind, uses, formUses, level;
    ASBool want;
  };
  const Case cases[] = {
      {"ICCBased space", icc, 1, 1, 0, 3, 0},
      {"ICCBased space at level 2", icc, 1, 1, 0, 2, 0},
      {"ICCBased space at level 1", icc, 1, 1, 0, 1, 1},
      {"space by name", CosNewNameFromString(cos, 0, "DeviceRGB"), 1, 1, 0, 3, 1},
      {"separation", Obj(doc, kOrange), 1, 1, 0, 3, 1},
      {"mesh used twice at level 3", mesh, 17, 2, 0, 3, 0},
      {"mesh used twice at level 2", mesh, 17, 2, 0, 2, 1},
      {"mesh used once", mesh, 17, 1, 0, 3, 1},
      {"counted form at level 2", form, 5, 1, 2, 2, 0},
      {"counted form at level 1", form, 5, 1, 2, 1, 1},
      {"form used once", form, 5, 1, 1, 2, 1},
      {"transfer function", Obj(doc, kTransfer), 20, 1, 0, 3, 0},
      {"image", Obj(doc, kImage), 8, 3, 0, 3, 1},
  };
  for (const Case& c : cases) {
    CPDRes node(c.obj, c.kind, 0, 0);
    node.useCount = c.uses;
    node.formUseCount = c.formUses;
    EXPECT_EQ(node.EmitInPlace(c.level), c.want) << c.what;
  }
}

TEST_F(ResTreeTest, PlacementPolicyByWalkMode) {
  PDDoc doc = Open("tree.pdf");
  PDPrintController c = Controller(doc);
  params_.psLevel = 3;
  CPDRes function(Obj(doc, kTransfer), 20, 0, 0);
  // Rows: policy; columns: mode 0, 4, 1; 'm' multi-page only, 's' single-page only.
  const char* const table[5] = {"mms", "--y", "---", "yyy", "-ms"};
  const ASInt32 modes[3] = {0, 4, 1};
  for (ASInt16 policy = 0; policy < 5; ++policy) {
    for (int m = 0; m < 3; ++m) {
      for (ASInt32 single : {0, 1}) {
        fake_dsc::Reset();
        params_.resPolicy[7] = policy;
        c->walkMode = modes[m];
        function.singlePage = single;
        ASBool answer = 0;
        ASSERT_EQ(RaisedBy([&] { answer = PSDefineTreeResource(&function, c); }), 0u);
        EXPECT_EQ(answer, 1);
        const char rule = table[policy][m];
        const bool want = rule == 'y' || (rule == 'm' && !single) || (rule == 's' && single);
        EXPECT_EQ(fake_dsc::Recorded().defined.size(), want ? 1u : 0u)
            << "policy " << policy << " mode " << modes[m] << " single " << single;
      }
    }
  }
  // Counted forms are defined in a page only when that page alone uses them.
  CosObj formObj = CosNewDict(PDDocGetCosDoc(doc), 0);
  CosDictPutByString(formObj, "Resources", CosNewDict(PDDocGetCosDoc(doc), 0));
  CPDRes form(formObj, 5, 0, 0);
  form.formUseCount = 2;
  params_.resPolicy[7] = 3;
  params_.noTransparency = 1;
  c->walkMode = 4;
  for (ASInt32 single : {0, 1}) {
    fake_dsc::Reset();
    form.singlePage = single;
    ASSERT_EQ(RaisedBy([&] { PSDefineTreeResource(&form, c); }), 0u);
    EXPECT_EQ(fake_dsc::Recorded().defined.size(), single ? 1u : 0u);
  }
  // Undefinition: only policies 3 and above, and for policy 4 only what several pages use.
  for (ASInt16 policy : {0, 1, 2, 3, 4}) {
    for (ASInt32 single : {0, 1}) {
      c = Controller(doc);
      params_.resPolicy[7] = policy;
      function.singlePage = single;
      ASSERT_EQ(RaisedBy([&] { PSUndefineTreeResource(&function, c); }), 0u);
      const bool want = policy == 3 || (policy == 4 && !single);
      EXPECT_EQ(Text(), want ? "/N13 /Function undefineRes\n" : "") << policy << single;
    }
  }
}

TEST_F(ResTreeTest, ReversedJobDefinesAtTheLastPageAndUndefinesAfterTheFirst) {
  PDDoc doc = Open("tree.pdf");
  params_.reverse = 1;
  params_.resPolicy[7] = 4;
  params_.psLevel = 3;
  // The pre-scan records in job order.
  auto tree = Record(doc, {2, 1, 0});
  CPDRes* transfer = tree->FindRes(Obj(doc, kTransfer), 20);
  ASSERT_NE(transfer, nullptr);
  EXPECT_EQ(transfer->firstPage, 0);
  EXPECT_EQ(transfer->lastPage, 2);
  PDPrintController c = Controller(doc);
  std::vector<std::string> trailers;
  for (ASInt32 page : {2, 1, 0}) {
    c->pageIndex = page;
    c->walkMode = 4;
    tree->WalkLastUse(page, PSDefineTreeResource, c);
    const size_t before = Text().size();
    PSResTreeUndefinePageResources(tree.get(), c, page, 1);
    trailers.push_back(Text().substr(before));
  }
  EXPECT_EQ(fake_dsc::Recorded().defined, (std::vector<fake_dsc::Definition>{{kTransfer, 4, 2}}));
  EXPECT_EQ(fake_dsc::Recorded().fonts, std::vector<ASInt32>{kFont});
  EXPECT_EQ(trailers, (std::vector<std::string>{"", "", "/N13 /Function undefineRes\n"}));
}

// Page walks start at the page's own node whatever order pages were recorded in, and a page
// recorded after a walk is found by the next one.
TEST_F(ResTreeTest, PageWalksStartAtTheirOwnPage) {
  PDDoc doc = Open("tree.pdf");
  auto tree = Record(doc, {2, 0});
  auto pageOf = [&](ASInt32 index) {
    std::vector<CosObj> pages;
    tree->WalkPage(
        index,
        [](CPDRes* node, void* data) -> ASBool {
          if (node->kind == 11) static_cast<std::vector<CosObj>*>(data)->push_back(node->object);
          return 1;
        },
        &pages);
    return pages;
  };
  auto dictOf = [&](ASInt32 index) {
    PDPageRef page(doc, index);
    return PDPageGetCosObj(page.Get());
  };
  for (ASInt32 index : {0, 2}) {
    const auto pages = pageOf(index);
    ASSERT_EQ(pages.size(), 1u) << index;
    EXPECT_TRUE(CosObjEqual(pages[0], dictOf(index))) << index;
  }
  EXPECT_TRUE(pageOf(1).empty());
  {
    PDPageRef page(doc, 1);
    tree->RecordPage(page.Get());
  }
  const auto pages = pageOf(1);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_TRUE(CosObjEqual(pages[0], dictOf(1)));
  EXPECT_TRUE(pageOf(3).empty());
  EXPECT_TRUE(pageOf(-1).empty());
}

// A released page's node goes; the resources it shares with later pages stay and are still
// defined once, at their first page, and undefined after their last.
TEST_F(ResTreeTest, ReleasedPagesLeaveTheirSharedResources) {
  PDDoc doc = Open("tree.pdf");
  auto tree = Record(doc, {0, 1, 2});
  const CosObj first = [&] {
    PDPageRef page(doc, 0);
    return PDPageGetCosObj(page.Get());
  }();
  ASSERT_EQ(tree->Root()->children.size(), 3u);
  tree->ReleasePage(0);
  EXPECT_EQ(tree->Root()->children.size(), 2u);
  EXPECT_EQ(tree->FindRes(first, 11), nullptr);
  auto visits = [&](ASInt32 page, bool lastUse) {
    std::vector<ASInt32> kinds;
    auto collect = [](CPDRes* node, void* data) -> ASBool {
      static_cast<std::vector<ASInt32>*>(data)->push_back(node->kind);
      return 1;
    };
    if (lastUse)
      tree->WalkLastUse(page, collect, &kinds);
    else
      tree->WalkPage(page, collect, &kinds);
    return kinds;
  };
  EXPECT_TRUE(visits(0, false).empty());
  CPDRes* font = tree->FindRes(Obj(doc, kFont), 4);
  ASSERT_NE(font, nullptr);
  // The font of pages 0 and 2 is still reached from page 2, the page of its last use.
  for (const bool lastUse : {false, true}) {
    const auto kinds = visits(2, lastUse);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), 4), 1) << lastUse;
  }
  EXPECT_EQ(font->lastPage, 2);
  // Releasing again, or a page never recorded, changes nothing.
  tree->ReleasePage(0);
  tree->ReleasePage(7);
  EXPECT_EQ(tree->Root()->children.size(), 2u);
}

TEST_F(ResTreeTest, PageRangeReportBehindThePermission) {
  PDDoc doc = Open("tree.pdf");
  std::vector<ASUns32> seen;
  auto report = [](CosObj obj, CosObj unused, void* data) -> ASBool {
    EXPECT_TRUE(CosObjIsNull(unused));
    static_cast<std::vector<ASUns32>*>(data)->push_back(CosObjGetFileNumber(obj));
    return 1;
  };
  EXPECT_EQ(
      RaisedBy([&] { PDResTreeWalkPageRange(doc, 0, 2, ASAtomFromString("Font"), report, &seen); }),
      0u);
  EXPECT_EQ(seen, std::vector<ASUns32>{kFont});
  seen.clear();
  EXPECT_EQ(RaisedBy([&] {
              PDResTreeWalkPageRange(doc, 1, 1, ASAtomFromString("XObject"), report, &seen);
            }),
            0u);
  EXPECT_EQ(seen, (std::vector<ASUns32>{kFormA, kFormB}));
  // The same through the published table entry, which a refused permission stops.
  auto entry = reinterpret_cast<PDResTreeWalkPageRangeProc>(
      FrameTableEntry(FrameTable::kPDModel, 312, false));
  ASSERT_NE(entry, nullptr);
  seen.clear();
  EXPECT_EQ(RaisedBy([&] { entry(doc, 0, 2, ASAtomFromString("Font"), report, &seen); }), 0u);
  EXPECT_EQ(seen, std::vector<ASUns32>{kFont});
  gRefuse = true;
  seen.clear();
  EXPECT_EQ(RaisedBy([&] { entry(doc, 0, 2, ASAtomFromString("Font"), report, &seen); }),
            0x40030028u);
  EXPECT_TRUE(seen.empty());
}

TEST_F(ResTreeTest, ContentCountsFormUseBehindStringsImagesAndComments) {
  // A tree of one page whose content's forms are counted.
  auto counted = [](PDDoc doc, ASInt32 index) {
    auto tree = std::make_unique<CPDResTree>(1, 1, 0);
    EXPECT_EQ(RaisedBy([&] {
                PDPageRef page(doc, index);
                tree->RecordPage(page.Get());
                PSCountPageFormUse(tree.get(), page.Get());
              }),
              0u);
    return tree;
  };
  PDDoc doc = Open("colours.pdf");
  auto tree = counted(doc, 0);
  CPDRes* s = tree->FindRes(Obj(doc, colours::kFormS), 5);
  CPDRes* t = tree->FindRes(Obj(doc, colours::kFormT), 5);
  ASSERT_TRUE(s && t);
  // One real invocation of S; T twice inside it.
  EXPECT_EQ(s->formUseCount, 1);
  EXPECT_EQ(t->formUseCount, 2);
  EXPECT_EQ(s->EmitInPlace(2), 1);
  // Forms that invoke each other are counted without endless recursion.
  PDDoc shared = Open("tree.pdf");
  auto cyclic = counted(shared, 1);
  EXPECT_EQ(cyclic->FindRes(Obj(shared, kFormA), 5)->formUseCount, 3);
  EXPECT_EQ(cyclic->FindRes(Obj(shared, kFormB), 5)->formUseCount, 1);
}

TEST_F(ResTreeTest, PrintingTreeWalksTheImageAlternateForPrinting) {
  PDDoc doc = Open("colours.pdf");
  auto printing = Record(doc, {0});
  EXPECT_NE(printing->FindRes(Obj(doc, colours::kTeal), 1), nullptr);
  EXPECT_NE(printing->FindRes(Obj(doc, colours::kImage), 8), nullptr);
  // The image's own space is what a viewing tree records, beside every alternate.
  EXPECT_EQ(printing->FindRes(Obj(doc, colours::kPlum), 1), nullptr);
  CPDResTree viewing(1, 0, 0);
  ASSERT_EQ(RaisedBy([&] {
              PDPageRef page(doc, 0);
              viewing.RecordPage(page.Get());
            }),
            0u);
  EXPECT_NE(viewing.FindRes(Obj(doc, colours::kPlum), 1), nullptr);
}

TEST_F(ResTreeTest, SubstituteAppearanceResourcesCountForThePage) {
  PDDoc doc = Open("colours.pdf");
  // The annotation's appearance is reached as a form; its stock stand-in names the font of
  // tree.pdf's shared objects, here a new font dictionary.
  static PDResourceWalkProcs procs;
  procs = PDResourceWalkGetProcs();
  procs.annotGetDrawAppearance = [](CosObj annot, ASInt32, CosObj* form) -> ASBool {
    *form = CosDictGetByString(CosDictGetByString(annot, "AP"), "N");
    return 1;
  };
  PDResourceWalkSetProcs(&procs);
  CosDoc cos = PDDocGetCosDoc(doc);
  CosObj font = CosNewDict(cos, 1);
  CosDictPutByString(font, "Type", CosNewNameFromString(cos, 0, "Font"));
  CosDictPutByString(font, "Subtype", CosNewNameFromString(cos, 0, "Type1"));
  CosDictPutByString(font, "BaseFont", CosNewNameFromString(cos, 0, "Stock-Roman"));
  CosObj fonts = CosNewDict(cos, 1);
  CosDictPutByString(fonts, "F9", font);
  CosObj resources = CosNewDict(cos, 1);
  CosDictPutByString(resources, "Font", fonts);
  gSubstitute = CosNewDict(cos, 1);
  CosDictPutByString(gSubstitute, "Resources", resources);
  PDDocClearFlags(doc, kPDDocModified);
  gSubstituteDirties = true;

  CoreGetThreadGlobals()->annotFlag = 0;
  EXPECT_EQ(Record(doc, {0})->FindRes(font, 4), nullptr);
  CoreGetThreadGlobals()->annotFlag = 1;
  auto tree = Record(doc, {0});
  CoreGetThreadGlobals()->annotFlag = 0;
  CPDRes* node = tree->FindRes(font, 4);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->firstPage, 0);
  EXPECT_EQ(PDDocGetFlags(doc) & kPDDocModified, 0u);
}

TEST_F(ResTreeTest, ReferenceFormsRecordTheirTargetPageOnce) {
  PDDoc doc = Open("refs.pdf");
  static int opens;
  opens = 0;
  static PDResourceWalkProcs procs;
  procs = PDResourceWalkGetProcs();
  procs.refXObjectOpenTarget = [](CosObj form, ASInt32 mode, ASFileSys baseFileSys,
                                  ASPathName basePath, ASFileSys* fileSys, ASPathName* path,
                                  PDDoc* target, ASInt32* pageIndex, ASInt32* status) -> ASBool {
    ++opens;
    return PDRefXObjectOpenTarget(form, mode, baseFileSys, basePath, fileSys, path, target,
                                  pageIndex, status);
  };
  procs.refXObjectSettings = [](ASInt32* mode, ASFileSys*, ASPathName*) { *mode = 1; };
  PDResourceWalkSetProcs(&procs);
  auto tree = Record(doc, {0});
  // Opened for the first use of the reference and for the missing target, not again.
  EXPECT_EQ(opens, 2);
  CPDRes* ref = tree->FindRes(Obj(doc, 3), 5);
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(ref->useCount, 2);
  // The form hangs under the target page, which hangs under the page that uses it and counts
  // as that page.
  ASSERT_EQ(tree->Root()->children.size(), 1u);
  CPDRes* outer = tree->Root()->children[0];
  CPDRes* target = nullptr;
  for (CPDRes* child : outer->children)
    if (child->kind == 11) target = child;
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->kind, 11);
  EXPECT_EQ(target->firstPage, 0);
  EXPECT_NE(std::find(target->children.begin(), target->children.end(), ref),
            target->children.end());
  // The target's font and graphics state, and the font of the form whose target is missing.
  std::vector<CPDRes*> fonts;
  tree->ForEachOfKind(
      ASAtomFromString("Font"),
      [](CPDRes* node, void* data) -> ASBool {
        static_cast<std::vector<CPDRes*>*>(data)->push_back(node);
        return 1;
      },
      &fonts);
  ASSERT_EQ(fonts.size(), 2u);
  for (CPDRes* font : fonts) {
    EXPECT_EQ(font->firstPage, 0);
    EXPECT_EQ(font->lastPage, 0);
  }
  EXPECT_EQ(Numbers(*tree, "ExtGState"), std::vector<ASInt32>{kGState});

  // A page that references itself is not followed into itself again: the form is then walked as
  // it stands, its own font included.
  opens = 0;
  auto loop = Record(Open("selfref.pdf"), {0});
  EXPECT_GE(opens, 1);
  EXPECT_LE(opens, 2);
  EXPECT_EQ(Numbers(*loop, "Font").size(), 1u);
}

TEST_F(ResTreeTest, ProcsetScanFindsFontsImagesAndCustomColours) {
  PDDoc doc = Open("colours.pdf");
  auto tree = Record(doc, {0});
  PDPrintController c = Controller(doc);
  params_.psLevel = 3;
  ASSERT_EQ(RaisedBy([&] { PSResTreeScanProcsets(tree.get(), c); }), 0u);
  EXPECT_EQ(std::vector<ASInt16>(c->procsetNeeded, c->procsetNeeded + 7),
            (std::vector<ASInt16>{1, 1, 1, 1, 1, 1, 0}));
  // Helvetica is resident: known to the job, counted neither as needed nor as supplied.
  ASSERT_NE(c->fontUse, nullptr);
  EXPECT_EQ(c->suppliedAtEnd + c->neededAtEnd, 0);
  EXPECT_EQ(c->cmykCustomCount, 2);
  EXPECT_EQ(c->rgbCustomCount, 1);
  struct Want {
    const char* name;
    PSCustomColor color;
  };
  const Want wants[] = {{"Orange", {4, {0.0f, 0.5f, 1.0f, 0.0f}}},
                        {"Teal", {4, {0.0f, 0.5f, 1.0f, 0.0f}}},
                        {"Green", {3, {-128.0f, 127.0f, -128.0f, 0.0f}}}};
  for (const Want& w : wants) {
    const ASAtom key = ASAtomFromString(w.name);
    void* value = ASHashTableFind(c->customColors, &key);
    ASSERT_NE(value, nullptr) << w.name;
    PSCustomColor got;
    memcpy(&got, value, sizeof got);
    EXPECT_EQ(got.kind, w.color.kind) << w.name;
    for (int i = 0; i < 4; ++i)
      EXPECT_NEAR(got.components[i], w.color.components[i], 1e-3) << w.name;
  }
  const ASAtom cyan = ASAtomFromString("Cyan");
  EXPECT_EQ(ASHashTableFind(c->customColors, &cyan), nullptr);
  PSEmitCustomColors(c);
  EXPECT_TRUE(Text().find("%%+  0.0 0.996094 0.0 (Green)\n") != std::string::npos) << Text();

  // A font that is not resident is supplied, and the header defers the list to the trailer.
  PDDoc shared = Open("tree.pdf");
  auto sharedTree = Record(shared, {0, 1, 2});
  c = Controller(shared);
  ASSERT_EQ(RaisedBy([&] { PSResTreeScanProcsets(sharedTree.get(), c); }), 0u);
  EXPECT_EQ(c->suppliedAtEnd, 1);
  PSPageRange all{0, 2, -3};
  ASSERT_EQ(RaisedBy([&] { PSEmitDocHeader(c, &all, 1, 0, nullptr); }), 0u);
  EXPECT_TRUE(Text().find("%%DocumentSuppliedResources: (atend)\n") != std::string::npos);
  // Never including such a font makes it needed.
  params_.resPolicy[2] = 2;
  c = Controller(shared);
  ASSERT_EQ(RaisedBy([&] { PSResTreeScanProcsets(sharedTree.get(), c); }), 0u);
  EXPECT_EQ(c->neededAtEnd, 1);
  EXPECT_EQ(c->suppliedAtEnd, 0);
}

TEST_F(ResTreeTest, SetupPatternsAreWrittenForTheirFirstPage) {
  PDDoc doc = Open("tree.pdf");
  auto tree = Record(doc, {0, 1, 2});
  PDPrintController c = Controller(doc);
  params_.psLevel = 3;
  params_.resPolicy[7] = 3;
  c->walkMode = 0;
  CPDRes* pattern = tree->FindRes(Obj(doc, kPatternP), 12);
  ASSERT_NE(pattern, nullptr);
  ASSERT_EQ(RaisedBy([&] { PSDefineTreeResource(pattern, c); }), 0u);
  ASSERT_NE(c->page, nullptr);
  EXPECT_EQ(PDPageGetNumber(c->page), 1);
  ASSERT_NE(c->drawRec, nullptr);
  auto* machine = static_cast<IPMachine*>(c->machine);
  ASSERT_NE(machine, nullptr);
  EXPECT_EQ(machine->printMode, 1);
  // The same page again keeps what is held.
  void* record = c->drawRec;
  ASSERT_EQ(RaisedBy([&] { PSDefineTreeResource(pattern, c); }), 0u);
  EXPECT_EQ(c->drawRec, record);
  EXPECT_EQ(fake_dsc::Recorded().defined.size(), 2u);
  ASSERT_EQ(RaisedBy([&] { PSReleaseResourcePage(c); }), 0u);
  EXPECT_EQ(c->page, nullptr);
  EXPECT_EQ(c->drawRec, nullptr);
  EXPECT_EQ(c->machine, nullptr);
}

// A shading's own function is a direct object that the tree names from the first page to the
// job's setup. The object layer purging the shading between pages (as memory pressure does in a
// long job) must not free that function under the tree, nor split it into one node per reload.
TEST_F(ResTreeTest, DirectFunctionOfASharedShadingOutlivesPurgesBetweenPages) {
  PDDoc doc = Open("shading.pdf");
  auto tree = std::make_unique<CPDResTree>(1, 1, 0);
  ASSERT_EQ(RaisedBy([&] {
              for (ASInt32 index : {0, 1}) {
                PDPageRef page(doc, index);
                tree->RecordPage(page.Get());
                CosObjPurge(Obj(doc, 3));
              }
            }),
            0u);
  std::vector<CPDRes*> functions;
  tree->WalkAll(
      [](CPDRes* node, void* data) -> ASBool {
        auto& found = *static_cast<std::vector<CPDRes*>*>(data);
        if (node->kind == kCosFuncUsageShading &&
            std::find(found.begin(), found.end(), node) == found.end())
          found.push_back(node);
        return 1;
      },
      &functions);
  ASSERT_EQ(functions.size(), 1u);
  EXPECT_EQ(CosObjGetType(functions[0]->object), CosDict);
  EXPECT_EQ(functions[0]->firstPage, 0);
  EXPECT_EQ(functions[0]->lastPage, 1);
  EXPECT_EQ(functions[0]->singlePage, 0);
  EXPECT_EQ(functions[0]->EmitInPlace(3), 0);
}

}  // namespace
}  // namespace dsc_testing
