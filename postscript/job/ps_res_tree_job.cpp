// The job's use of the page resource tree: its stages in the pre-scan, the page setup and the page
// trailer, the definition and undefinition callbacks, and the page-range report.
#include <memory>

#include "document/pd_perm.h"
#include "imaging/draw/pd_draw.h"
#include "postscript/job/ps_job_stages.h"
#include "postscript/job/ps_port_procs.h"
#include "postscript/job/ps_res_tree.h"
#include "support/core/as_errors.h"

namespace {

// Decides when a resource of the page tree is written to the PostScript job and when it is
// undefined again, and supplies the tree operations that the job stages call. Pages are recorded
// into a tree and resolved; walks over it then hand nodes to the two callbacks, which weigh the
// placement policy and whether one page or several use the node. Defining also depends on the
// controller's walk mode. The controller holds at most one page and draw record open for
// resources: PSSwitchResourcePage replaces them and PSReleaseResourcePage gives them back.
constexpr ASInt32 kPlacementPolicy = 7;

// Under policies 0 and 4, mode 1 takes the resources of a single page and other modes take the
// shared ones, except that policy 4 writes nothing in mode 0. With policy 0, a node used on pages
// 2 and 5 passes in mode 0 and is refused in mode 1.
bool ShouldDefine(ASInt32 policy, ASInt32 mode, bool singlePage) {
  switch (policy) {
    case 0:
      return mode == 1 ? singlePage : !singlePage;
    case 1:
      return mode == 1;
    case 2:
      return false;
    case 4:
      if (mode == 0) return false;
      return mode == 1 ? singlePage : !singlePage;
    default:
      return true;
  }
}

}  // namespace

ASBool PSDefineTreeResource(CPDRes* node, void* data) {
  auto* controller = static_cast<PDPrintController>(data);
  const PDPrintParams* params = controller->client->params;
  if (node->EmitInPlace(params->psLevel) || node->kind == 14) return 1;
  // Fonts leave before the placement policy is consulted, so even policy 2 does not hold back
  // their download.
  if (node->kind == 4) {
    PSJobStages().downloadTreeFont(node, controller);
    PSJobStages().downloadTreeFontEncoding(controller, node);
    return 1;
  }
  const ASInt32 mode = controller->walkMode;
  if (!ShouldDefine(params->resPolicy[kPlacementPolicy], mode, node->singlePage != 0)) return 1;
  if (node->kind == 12 || node->kind == 17) {
    if (auto* machine = static_cast<IPMachine*>(controller->machine)) machine->printMode = 1;
    // A pattern or shading of the document setup is written as its first page draws it.
    if (mode == 0) PSSwitchResourcePage(controller, node->firstPage);
  }
  // Counted forms used on several pages stay in place inside each page.
  if (params->noTransparency && node->kind == 5 && (mode == 1 || mode == 4) && !node->singlePage)
    return 1;
  PSPort().defineResourceFromTree(node, controller);
  return 1;
}

void PSSwitchResourcePage(PDPrintController controller, ASInt32 pageIndex) {
  // The index alone does not prove that the page is open, because PSReleaseResourcePage clears the
  // pointers but leaves pageIndex as it was.
  if (controller->page && controller->drawRec && controller->pageIndex == pageIndex) return;
  PSReleaseResourcePage(controller);
  if (pageIndex < 0) return;
  PDPage page = PDDocAcquirePage(controller->client->doc, pageIndex);
  PDDrawRec* record = nullptr;
  // The error is caught so that the page acquired just above can be released before the error goes
  // on. The controller holds no page at this point.
  if (const ASErrorCode code = ASCatchToCode([&] { record = PDPageAcquireDrawRec(page, 1); })) {
    PDPageRelease(page);
    ASRaise(code);
  }
  // The controller holds both from here until they are released.
  controller->page = page;
  controller->drawRec = record;
  controller->machine = record ? record->machine : nullptr;
  controller->pageIndex = pageIndex;
  if (record && record->machine) record->machine->printMode = 1;
}

void PSReleaseResourcePage(PDPrintController controller) {
  // The fields are cleared before anything is released, so an error from the draw record cannot
  // leave the controller pointing at released objects. That error waits until the page is released
  // too.
  auto* record = static_cast<PDDrawRec*>(controller->drawRec);
  PDPage page = controller->page;
  controller->drawRec = nullptr;
  controller->machine = nullptr;
  controller->page = nullptr;
  const ASErrorCode released = record ? ASCatchToCode([&] { PDPageReleaseDrawRec(record); }) : 0;
  if (page) PDPageRelease(page);
  if (released != 0) ASRaise(released);
}

ASBool PSUndefineTreeResource(CPDRes* node, void* data) {
  auto* controller = static_cast<PDPrintController>(data);
  const PDPrintParams* params = controller->client->params;
  if (node->EmitInPlace(params->psLevel) || node->kind == 4 || node->kind == 14) return 1;
  // Policies 0, 1 and 2 leave definitions standing, and policy 4 undefines just the shared ones.
  // Under the remaining policies single-page resources are undefined as well.
  const ASInt32 policy = params->resPolicy[kPlacementPolicy];
  if (policy == 0 || policy == 1 || policy == 2) return 1;
  if (policy == 4 && node->singlePage) return 1;
  PSPort().undefineResource(node, controller);
  return 1;
}

ASBool PSCountFormUse(ASInt32 itemKind, CosObj object, CPDResTree* tree) {
  if (itemKind != 5 || !tree) return 1;
  const CosType type = CosObjGetType(object);
  if (type != CosDict && type != CosStream) return 1;
  const CosObj subtype = CosDictGetByString(object, "Subtype");
  if (CosObjGetType(subtype) != CosName || CosNameValueAsString(subtype) != "Form") return 1;
  // A form missing from the tree is not counted, which is why PSResTreeRecordPage records the page
  // before it counts.
  if (CPDRes* node = tree->FindRes(object, 5)) ++node->formUseCount;
  return 1;
}

void PDResTreeWalkPageRange(PDDoc doc, ASInt32 firstPage, ASInt32 lastPage, ASAtom category,
                            PDResTreeWalkProc proc, void* clientData) {
  PDDocCheckPermOrRaise(doc, kPermObjDocument, kPermOpExport);
  CPDResTree tree(1, 0, 0);
  // A negative first page ends the loop at once, and the walk below then runs over a tree with no
  // pages recorded.
  for (ASInt32 index = firstPage; index <= lastPage && index >= 0; ++index) {
    PDPageRef page(doc, index);
    tree.RecordPage(page.Get());
    tree.RecordPageAnnots(page.Get());
  }
  struct Report {
    PDResTreeWalkProc proc;
    void* data;
  } report{proc, clientData};
  tree.ForEachOfKind(
      category,
      [](CPDRes* node, void* data) -> ASBool {
        auto* r = static_cast<Report*>(data);
        return r->proc(node->GetCosObj(), CosNewNull(), r->data);
      },
      &report);
}

namespace {
// Published at "PDModel" 312 as soon as the job's code is loaded.
const bool kPublished = [] {
  PDSetResTreeWalkPageRange(&PDResTreeWalkPageRange);
  return true;
}();
}  // namespace

// ---- Stages of the job ----

CPDResTree* PSResTreeNew(PDDoc, ASUns8 annotMode, ASBool printing, ASInt32 options) {
  (void)kPublished;
  // The caller owns the tree and gives it back through PSResTreeFree.
  return new CPDResTree(annotMode, printing, static_cast<ASUns32>(options));
}

void PSResTreeFree(CPDResTree* tree) { delete tree; }

void PSResTreeRecordPage(CPDResTree* tree, PDPrintController controller, PDPage page) {
  if (!tree) return;
  tree->RecordPage(page);
  tree->RecordPageAnnots(page);
  // Forms are counted only while no page needs flattening; a flattened page draws its forms
  // through the flattener, never as named resources.
  if (controller && controller->client && controller->client->params->noTransparency)
    PSCountPageFormUse(tree, page);
}

void PSResTreeResolve(CPDResTree* tree, ASInt32 numPages) {
  if (!tree) return;
  tree->AllocPageLists(numPages);
  for (ASInt32 kind : {8, 9, 5, 4}) tree->ResolveKind(kind);
}

// The last page to need a resource depends on the output order. For a resource used on pages 2 and
// 5, that is page 5 in forward order but page 2 in reverse, hence the walk by first use.
void PSResTreeUndefinePageResources(CPDResTree* tree, PDPrintController controller,
                                    ASInt32 pageIndex, ASBool reverse) {
  if (!tree) return;
  if (reverse)
    tree->WalkFirstUse(pageIndex, PSUndefineTreeResource, controller);
  else
    tree->WalkLastUse(pageIndex, PSUndefineTreeResource, controller);
}

void PSResTreePageDone(CPDResTree* tree, ASInt32 pageIndex) {
  if (tree) tree->PageDone(pageIndex);
}

void PSResTreeReleasePage(CPDResTree* tree, ASInt32 pageIndex) {
  if (tree) tree->ReleasePage(pageIndex);
}
