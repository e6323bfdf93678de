// Copying one annotation with every object it reaches into another Cos document (a PDF or an
// FDF document), leaving out the source's page and structure links, re-linking its pop-up to the
// copy, turning a reply link into the parent's name when copying out of a page, and filling a
// missing Contents from the rich contents.
#pragma once

#include <vector>

#include "annotations/pd_annot_objects.h"
#include "cos/cos.h"
#include "document/pd_page.h"
#include "support/core/as_memory.h"

// Decisions about an entry whose value is an indirect object.
enum : ASInt32 {
  kCosTreeCopierLeaveOut = 0,  // a dictionary copy lacks the key, an array copy holds null
  kCosTreeCopierCopy = 1,
  kCosTreeCopierReplace = 3,   // the out replacement stands in the copy
};

// A client of the Cos graph transform, asked per entry what to do.
class CCosObjTreeCopier : public LarkStdBase {
 public:
  virtual ASInt32 FilterArrayElement(CosObj value, CosObj array, ASInt32 index,
                                     CosObj* replacement) = 0;
  virtual ASInt32 FilterDictEntry(CosObj value, CosObj dict, CosObj key, CosObj* replacement) = 0;
  virtual void ArrayElementStored(CosObj, CosObj, ASInt32) {}
  virtual void DictEntryStored(CosObj, CosObj, CosObj) {}
  virtual void ObjectCopied(CosObj, CosObj) {}

 protected:
  // The copy of the root in the target, made by the graph transform with this copier's answers.
  CosObj Transform(CosObj root, CosDoc target);
};

class CPDAnnotCopier : public CCosObjTreeCopier {
 public:
  // Import form: copies into a document.
  CPDAnnotCopier() = default;
  // Export form: copies out of the page, holding one use of it.
  explicit CPDAnnotCopier(PDPage page);
  ~CPDAnnotCopier() override;
  CPDAnnotCopier(const CPDAnnotCopier&) = delete;
  CPDAnnotCopier& operator=(const CPDAnnotCopier&) = delete;

  CosObj CopyAnnot(CosObj annot, CosDoc target);
  // The copy with Page (the page number) and IRT (the reply link, when there is one) stored.
  CosObj CopyAnnotForFDF(CosDoc target, CosObj annot, CosObj* popupCopy);
  // The copy into the document, with the page number and reply link handed back.
  CosObj CopyAnnotForDoc(PDDoc target, CosObj annot, CosObj* popupCopy, ASInt32* pageNumber,
                         CosObj* irt);

  ASInt32 FilterArrayElement(CosObj value, CosObj array, ASInt32 index,
                             CosObj* replacement) override;
  ASInt32 FilterDictEntry(CosObj value, CosObj dict, CosObj key, CosObj* replacement) override;
  void ObjectCopied(CosObj source, CosObj copy) override;

  // The objects the last copy made in its target (its pop-up copy among them); a copy that fails
  // part-way destroys what it made.
  const std::vector<CosObj>& Made() const { return made_; }

 private:
  bool ExportForm() const { return page_ != nullptr; }

  CosObj source_ = CosNewNull();
  CosDoc filterTarget_ = nullptr;
  PDPage page_ = nullptr;
  ASInt32 pageNumber_ = -1;
  CosObj sourcePopup_ = CosNewNull();
  CosObj popupCopy_ = CosNewNull();
  CosObj irt_ = CosNewNull();
  CosDoc target_ = nullptr;
  std::vector<CosObj> made_;
};

// Destroys each object (any already gone is passed over); errors are swallowed.
void CosDestroyObjects(const std::vector<CosObj>& objects);
