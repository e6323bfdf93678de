// The page resource dependency tree of a PostScript job: which resources each page uses and which
// resources those use in turn, where each is defined and undefined, which are written in place,
// and which cached imaging resources go after a page.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cos/cos.h"
#include "document/pd_page.h"
#include "document/pd_page_resources.h"
#include "support/core/as_atoms.h"

class _t_PDPrintController;

// What the print port keeps with a resource of the tree; its own type derives from this.
struct CPDResPending {
  virtual ~CPDResPending() = default;
};

// One resource of the tree, identified by (object, kind); kinds as ResKindAtom.
struct CPDRes {
 public:
  CPDRes(CosObj object, ASInt32 kind, ASInt32 firstPage, ASInt32 lastPage);
  CPDRes(const CPDRes&) = delete;
  CPDRes& operator=(const CPDRes&) = delete;

  ASAtom GetCategory() const { return ResKindAtom(kind); }
  CosObj GetCosObj() const { return object; }
  CosObj GetReferrer() const { return referrer; }
  // True when the resource is written at each use, false when it is defined once by name.
  ASBool EmitInPlace(ASInt32 level) const;

  // Appends this node to parent's children unless that would repeat it or close a cycle;
  // `justMade`: the node was made for this use, so it is in no list and has no children.
  void AttachTo(CPDRes* parent, bool justMade = false);
  // True when node is this one or lies below it.
  bool Contains(const CPDRes* node) const;
  void PropagatePage(ASInt32 pageIndex, bool parentFlag, ASInt32 pass);

  // A long job holds a node for every page until the page is written: the fields are packed so
  // that a node and its map entry fit 128 bytes of heap.
  CosObj referrer;
  CosObj object;
  std::vector<CPDRes*> children;  // not owned
  ASInt32 firstPage;
  ASInt32 lastPage;
  ASInt32 visitMark = 0;
  ASInt32 useCount = 1;
  ASInt32 formUseCount = 0;
  ASInt32 dataSourceNote = 0;
  ASInt32 propagateMark = 0;  // the propagation that last reached the node
  ASInt16 kind;
  ASInt8 singlePage = 1;
  // The print port's text objects left unwritten inside the resource's procedure (forms and
  // patterns), kept by the port and typed there.
  std::unique_ptr<CPDResPending> pendingText;
};

using CPDResWalkProc = ASBool (*)(CPDRes* node, void* clientData);

struct CPDResTree : public ResourceEnumerator {
 public:
  struct PageListPair {
    CosObj object;
    ASAtom category;
  };

  CPDResTree(ASUns8 annotMode, ASBool printing, ASUns32 options);
  ~CPDResTree() override;

  void RecordPage(PDPage page);
  void RecordPageAnnots(PDPage page);
  void AllocPageLists(ASInt32 pageCount);
  void ResolveKind(ASInt32 kind);
  void PageDone(ASInt32 pageIndex);
  // Drops the node of a page the job will not walk again, unless another node holds it (the
  // target page of a reference form); the resources it used stay.
  void ReleasePage(ASInt32 pageIndex);
  // Borrowed; adds no use.
  CPDRes* FindRes(CosObj object, ASInt32 kind) const;

  ASBool WalkAll(CPDResWalkProc proc, void* clientData);
  ASBool WalkPage(ASInt32 pageIndex, CPDResWalkProc proc, void* clientData);
  ASBool WalkFirstUse(ASInt32 pageIndex, CPDResWalkProc proc, void* clientData);
  ASBool WalkLastUse(ASInt32 pageIndex, CPDResWalkProc proc, void* clientData);
  // ASAtom(-1) walks every kind; XObject walks forms, then images.
  void ForEachOfKind(ASAtom category, CPDResWalkProc proc, void* clientData);

  // Borrowed: the release list of a page, head first; null out of range.
  const std::vector<PageListPair>* PageList(ASInt32 pageIndex) const;
  CPDRes* Root() { return root_.get(); }

  void OnExtGState(CosObj gstate) override;
  void OnColorSpace(CosObj key, CosObj space) override;
  void OnPattern(CosObj pattern) override;
  void OnShading(CosObj shading) override;
  void OnImage(CosObj image) override;
  void OnForm(CosObj form) override;
  void OnFont(CosObj key, CosObj font) override;
  void OnHalftone(CosObj halftone) override;
  void OnFunction(CosObj function, ASInt32 usage) override;

  // Records (object, kind) under the current parent for the scope's life; stream nodes are never
  // parents.
  class CNoteResourceDependencies {
   public:
    CNoteResourceDependencies(CPDResTree* tree, CosObj object, ASInt32 kind);
    ~CNoteResourceDependencies();
    CNoteResourceDependencies(const CNoteResourceDependencies&) = delete;
    CNoteResourceDependencies& operator=(const CNoteResourceDependencies&) = delete;
    CPDRes* node;

   private:
    CPDResTree* tree_;
    bool pushed_ = false;
  };

 private:
  CPDRes* FindAndCount(CosObj object, ASInt32 kind);
  CPDRes* NewRes(CosObj object, ASInt32 kind, const CPDRes* parent);
  CPDRes* Parent() const;
  void RecordDefaultSpaces(CosObj resources);
  void HoldRecordsOf(CosDoc doc);
  // The target page of a reference form recorded in the form's place; false when there is none
  // to record, so the form is walked as it stands.
  bool RecordRefTarget(CosObj form);
  // The stock appearance that stands in for the current annotation's own, when there is one.
  void RecordSubstituteAppearance();
  void Propagate(CPDRes* node, ASInt32 pageIndex);
  template <class Pred>
  ASBool Walk(CPDRes* start, bool skipStart, Pred pred, CPDResWalkProc proc, void* clientData);
  CPDRes* PageNode(ASInt32 pageIndex) const;

  // Release lists of the pages that have one; pages in [0, pageCount_) without one answer empty.
  std::map<ASInt32, std::vector<PageListPair>> pageLists_;
  ASInt32 pageCount_ = 0;
  // The first page node among the root's children by page index, made again after a recording.
  mutable std::vector<CPDRes*> pageNodes_;
  mutable bool pageNodesStale_ = true;
  // Page nodes that a node other than the root holds.
  std::set<const CPDRes*> heldPages_;
  std::unique_ptr<CPDRes> root_;
  std::map<CosObj, CPDRes, CosObjLess> maps_[kResKindCount];
  std::vector<CPDRes*> parents_;
  bool inAnnotPass_ = false;
  CosObj currentAnnot_ = CosNewNull();
  PDPage currentPage_ = nullptr;
  // The target page of a reference form being recorded, and the index of the page whose
  // recording reached it: the target's resources count as that page's.
  PDPage overridePage_ = nullptr;
  ASInt32 recordIndex_ = -1;
  ASInt32 refDepth_ = 0;
  // Documents opened for reference targets; their objects stay in the tree until it goes.
  std::vector<PDDoc> targetDocs_;
  // The tree keeps direct handles (a shading's own function, say) from a page's recording to the
  // end of the job; a purge meanwhile would free them and could give their records to other
  // objects. One hold for each document whose pages it records, by document serial.
  std::vector<std::pair<ASUns32, std::unique_ptr<CosDirectRecordsHold>>> recordHolds_;
  std::map<CosObj, CosObj, CosObjLess> refTargets_;        // reference form -> target page
  std::vector<std::pair<std::string, ASInt32>> refChain_;  // target file and page being recorded
  std::vector<CosObj> recording_;  // the pages being recorded, outermost first
  ASInt32 walkCounter_ = 0;
  ASInt32 propagateCounter_ = 0;
};

// ---- The job's tree callbacks ----
// Define the node's named resource in the document or page setup (by the controller's walkMode).
ASBool PSDefineTreeResource(CPDRes* node, void* controller);
// Undefine the node's resource after its last use.
ASBool PSUndefineTreeResource(CPDRes* node, void* controller);
// Content-walk callback: one more use of a form in page content.
ASBool PSCountFormUse(ASInt32 itemKind, CosObj object, CPDResTree* tree);
// Counts, through PSCountFormUse, each form the page's content invokes, and the forms those
// invoke in turn each time they are drawn.
void PSCountPageFormUse(CPDResTree* tree, PDPage page);
// Makes the page the one resources are written for: its drawing record and machine are held by
// the controller until PSReleaseResourcePage or the next switch.
void PSSwitchResourcePage(_t_PDPrintController* controller, ASInt32 pageIndex);

// The resources of pages first..last of one category reported to proc (null object second); a
// false answer stops the report. Raises the permission error when export is refused.
using PDResTreeWalkProc = ASBool (*)(CosObj resource, CosObj unused, void* clientData);
void PDResTreeWalkPageRange(PDDoc doc, ASInt32 firstPage, ASInt32 lastPage, ASAtom category,
                            PDResTreeWalkProc proc, void* clientData);
