// Classification of a document's objects for a linearized save: every indirect object the walk
// reaches gets a category and goes to one collection of the plan, objects used from several
// pages become shared objects, and the collections are put into the two parts in write order.
#pragma once

#include <functional>

#include "document/pd_doc.h"
#include "document/pd_doc_save.h"
#include "linearize/lz_monitor.h"
#include "linearize/lz_plan.h"

// Categories of registered objects.
enum : ASInt32 {
  kLinCatPage = 0,          // reached from a page, or in the document-level walk
  kLinCatFirstContent = 1,  // the first page's content chunks
  kLinCatPageTree = 2,
  kLinCatThumb = 3,
  kLinCatThreadInfo = 4,
  kLinCatThread = 5,
  kLinCatOutline = 6,
  kLinCatForm = 7,
  kLinCatStructure = 8,
  kLinCatDests = 9,
  kLinCatPageLabels = 10,
  kLinCatAppearance = 11,
  kLinCatRenditions = 12,
  kLinCatMediaClips = 13,
  kLinCatEmbeddedFile = 14,
  kLinCatFirstPart = 15,
  kLinCatInfo = 16,
};

// Page modes that the classification tells apart.
constexpr ASInt16 kLinPageModeUseOutlines = 3;

class PDLinStateRec : public ASAlloc {
  friend class DivisorCalc;

 public:
  PDLinStateRec(PDDoc doc, const PDDocSaveParamsRec* params, LinC* plan, ASInt32 form,
                PDLinMonitor* monitor);
  ~PDLinStateRec() override;
  PDLinStateRec(const PDLinStateRec&) = delete;
  PDLinStateRec& operator=(const PDLinStateRec&) = delete;

  // The whole classification; raises what the object layer and the document model raise.
  void Run();

  // The record of an object number, or null.
  ObjInfo Find(ASUns32 number) const { return objMap_.Get(number); }
  const LMXSet& Unreachable() const { return unreachable_; }
  const PDDocSaveParamsRec* Params() const { return params_; }
  ASInt32 Form() const { return form_; }
  CosObj FirstPageDict() const { return firstPageDict_; }

 private:
  using EntryProc = void (PDLinStateRec::*)(CosObj value);
  struct Entry {
    CosObj key;
    CosObj value;
  };
  using EntryList = AS_vector<Entry>;

  // Reads with the exclusions of marked entries.
  CosObj Get(CosObj dict, const char* key) const;
  CosObj ArrayGet(CosObj array, ASInt32 index) const;
  // A stream's indirect integer Length is made direct first: the walk must not reach (and so
  // register) a length object that nothing refers to once it is written.
  void Entries(CosObj obj, EntryList* out);
  bool Excluded(CosObj value) const;

  void FindUnreachableMarked();
  ObjInfo RegisterObj(CosObj obj, ASInt32 category);
  void VisitObj(CosObj obj, ASInt32 category);
  void Visit(CosObj value) { VisitObj(value, category_); }
  void MarkShared(CosObj obj);
  void AddSORef(LinSORefList& list, ObjInfo info, ASUns8 numerator);
  LinSORefList* SectionRefs();
  bool StaysInFront(ObjInfo info) const;
  void MoveToShared(ObjInfo info);

  void TraverseFrom(CosObj obj, ASInt32 category);
  void PushChild(CosObj key, CosObj child);
  bool ShouldFollow(CosObj child);

  void Descend(CosObj obj, EntryProc proc, bool enterRoot = true);
  void VisitAndDescend(CosObj obj, ASBool flag);
  void DescendKeyShared(CosObj dict, const char* key);
  void EnumWith(CosObj obj, EntryProc proc) { Descend(obj, proc, false); }
  // The subtrees done in the current context (category, page), emptied when it changes.
  huge_boolvector& Descended(int which);

  void VisitFileSpec(CosObj dict);
  void HandleFileSpec(CosObj dict);
  void AddEmbeddedFile(CosObj stream);

  // Repairs made on the way.
  void MakeLengthDirect(CosObj stream);
  void NormalizePageTree();
  bool LeadsToPage(CosObj dest) const;
  void PruneDestination(CosObj owner, CosObj dest, bool openAction);
  void PruneOwnerDest(CosObj owner);
  void PruneLink(CosObj annot);
  // References to page dictionaries that are not pages of the document become null.
  void DropLostPageRefs(CosObj container);
  void SplitFirstPageContents(CosObj contents, CosObj resources);
  bool LastAnnotIsTrapNet(CosObj page) const;

  void VisitFirstPart();
  void VisitThreads();
  void VisitPage(ASInt32 index);
  void VisitAnnotArray(CosObj page, const char* key, bool walk);
  void VisitDocumentSections();
  // Puts every object where the hint tables count it, from who uses it (lz_users.cpp).
  void FitToUsers();
  using UserProc = std::function<void(ASUns32 number)>;
  // Calls `use` once for every registered object reached from `from`; page dictionaries other
  // than `from` are not entered, nor, when `pageTop`, the Parent and Thumb of `from`.
  void Reach(CosObj from, bool pageTop, const UserProc& use);
  void BuildParts();

  PDLinMonitor* monitor_;
  LinC* plan_;
  StackOCosObjs stack_;
  PDDoc doc_;
  CosDoc cosDoc_;
  CosObj catalog_;
  ASUns8 openActionIndirect_ = 0;
  CosObj openAction_;
  ASUns8 inPages_ = 0;
  ASInt32 page_ = 0;
  const PDDocSaveParamsRec* params_;
  TraverseList visited_;
  ASInt32 category_ = 0;
  ObjInfoMap objMap_;
  CosObj firstPageDict_{};
  ASInt16 pageMode_ = 0;
  ASUns32 structRoot_ = 0;
  ASUns8 insideAlternates_ = 0;
  ASInt32 form_;
  LMXSet unreachable_;
  // Object numbers of the pages of the document's tree, sorted; made when first needed.
  AS_vector<ASUns32> treePages_;
  bool treePagesKnown_ = false;
  ASUns8 unreachableFlag_ = 0;

  // Set while the first part is walked: what it registers for the first page goes to the first
  // part, ahead of the first page's own objects.
  bool inFirstPart_ = false;
  // The annotation whose Parent the traversal passes over.
  CosObj skipParentOf_{};
  bool hasMarks_ = false;
  // File specifications met while one is being handled wait here, so nested ones do not nest
  // calls.
  AS_vector<std::pair<CosObj, ASInt32>> pendingFileSpecs_;
  bool inFileSpec_ = false;
  // Subtrees already entered completely by a descent with the same procedure, category and
  // page; entering them again would only repeat visits.
  huge_boolvector descended_[2];
  ASInt32 descendedCategory_ = -1;
  ASInt32 descendedPage_ = -1;
  ASUns8 descendedInPages_ = 0;
};

// The numerator pass, run at the end of the classification: for each page, how far into its
// content (in eighths, 8 when never found) each shared object the page refers to is first used.
class DivisorCalc : public ASAlloc {
 public:
  DivisorCalc(PDLinStateRec& state, PDDoc doc) : state_(state), doc_(doc) {}
  ~DivisorCalc() override = default;
  DivisorCalc(const DivisorCalc&) = delete;
  DivisorCalc& operator=(const DivisorCalc&) = delete;

  void Run();
  // The numerator of a first use `position` bytes into `length` bytes of content: position
  // div (length div 7), 0 for content under 7 bytes, at most 7.
  static ASUns8 Numerator(ASUns64 position, ASUns64 length);

 private:
  // A shared resource of the page whose content is scanned, under its name.
  struct Res {
    CosObj obj;
    ASUns32 number;
    ASInt64 position;
    ASInt32 category;
  };

  void Page(ASInt32 index);
  LinSORefRec* RefOf(CosObj obj) const;
  bool SetRef(CosObj obj, ASUns8 numerator);
  void CollectResources(CosObj resources);
  void PlaceResources(CosObj contents, CosObj resources);
  ASInt64 Scan(CosObj contents, CosObj resources, AS_vector<Res>* xobjects, AS_vector<Res>* others);
  void SetNumerator(const Res& res, ASUns8 numerator);
  void Propagate(CosObj obj, ASUns32 depth);

  PDLinStateRec& state_;
  PDDoc doc_;
  PageCollection* page_ = nullptr;
  ASUns8 numerator_ = 0;
  AS_map<unsigned long, Res> map_;
  ASInt32 category_ = 0;
  ASUns8 nonSymbolic_ = 0;
  // Indirect objects the propagation has entered on this page.
  AS_set<ASUns32> walked_;
  // The page's references by object number.
  AS_map<ASUns32, LinSORefRec*> refOf_;
};

// The plan of a linearized save of doc: the form from the parameters' compression word (0x4 the
// hybrid form, else 0x2 streams only, else tables), classified with its repairs. Raises what the
// classification raises; nothing is left allocated then. `params` may be null.
_t_CosLin* PDDocCreateLinPlan(PDDoc doc, ASInt32 unused, PDDocSaveParamsRec* params);
