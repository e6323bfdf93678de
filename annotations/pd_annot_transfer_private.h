// The producers that walk a transfer's source and make copies with the annotation copier, and the
// consumers that place the copies in the target.
#pragma once

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "annotations/pd_annot_copier.h"
#include "annotations/pd_annot_transfer.h"

class CPDAnnotProducer : public LarkStdBase {
 public:
  virtual bool AtEnd() = 0;
  // The copy and its pop-up copy (null when the annotation does not travel), with the page
  // number and reply link handed back; advances.
  virtual CosObj NextForDoc(CosObj* copy, PDDoc target, CosObj* popupCopy, ASInt32* pageNumber,
                            CosObj* irt) = 0;
  // The copy with Page and IRT stored in it; advances.
  virtual CosObj NextForFDF(CosObj* copy, CosDoc target, CosObj* popupCopy) = 0;
  // Destroys in the target every object the last copy made, for a copy the consumer refuses.
  void DiscardLast();

 protected:
  void Keep(const CPDAnnotCopier& copier, CosObj copy, CosObj popupCopy);
  void Forget() { lastMade_.clear(); }

 private:
  std::vector<CosObj> lastMade_;
};

class CPDDocPDAnnotProducer : public CPDAnnotProducer {
 public:
  CPDDocPDAnnotProducer(PDDoc source, ASInt32 firstPage, ASInt32 lastPage,
                        PDDocWillExportAnnotProc filter, const ProgressMonitorProcs* progress,
                        void* progressData);
  ~CPDDocPDAnnotProducer() override;
  CPDDocPDAnnotProducer(const CPDDocPDAnnotProducer&) = delete;
  CPDDocPDAnnotProducer& operator=(const CPDDocPDAnnotProducer&) = delete;

  bool AtEnd() override;
  CosObj NextForDoc(CosObj* copy, PDDoc target, CosObj* popupCopy, ASInt32* pageNumber,
                    CosObj* irt) override;
  CosObj NextForFDF(CosObj* copy, CosDoc target, CosObj* popupCopy) override;

  virtual bool PageHasAnnots(ASInt32 pageIndex);
  virtual ASInt32 CountPageAnnots(PDPage page);
  virtual CosObj GetPageAnnot(PDPage page, ASInt32 index);

 protected:
  void Advance();

 private:
  ASInt32 NextPageIndex();
  // Whether the current annotation travels: the copy is then made by `copy`, and kept or
  // refused by the handler and the filter.
  template <class Copy>
  CosObj Produce(Copy&& copy, CosObj* popupCopy);

  PDDocWillExportAnnotProc filter_;
  const ProgressMonitorProcs* progress_;
  void* progressData_;
  std::unique_ptr<CPDAnnotCopier> copier_;
  PDDoc source_;
  ASInt32 firstPage_;
  ASInt32 lastPage_;
  PDPage page_ = nullptr;
  ASInt32 pageIndex_ = -1;
  ASInt32 pageCount_ = 0;
  ASInt32 next_ = 0;
  CosObj current_ = CosNewNull();
  ASInt16 started_ = 0;
};

class CPDDocSomePDAnnotProducer : public CPDDocPDAnnotProducer {
 public:
  CPDDocSomePDAnnotProducer(PDDoc source, PDDocWillExportAnnotProc filter,
                            const ProgressMonitorProcs* progress, void* progressData,
                            AnnotSelection selection);
  bool PageHasAnnots(ASInt32 pageIndex) override;
  ASInt32 CountPageAnnots(PDPage page) override;
  CosObj GetPageAnnot(PDPage page, ASInt32 index) override;

 private:
  AnnotSelection selection_;
  ASInt32 pages_;
};

class CFDFPDAnnotProducer : public CPDAnnotProducer {
 public:
  CFDFPDAnnotProducer(CosDoc fdf, const ProgressMonitorProcs* progress, void* progressData);
  ~CFDFPDAnnotProducer() override;
  CFDFPDAnnotProducer(const CFDFPDAnnotProducer&) = delete;
  CFDFPDAnnotProducer& operator=(const CFDFPDAnnotProducer&) = delete;

  bool AtEnd() override { return next_ >= count_; }
  CosObj NextForDoc(CosObj* copy, PDDoc target, CosObj* popupCopy, ASInt32* pageNumber,
                    CosObj* irt) override;
  CosObj NextForFDF(CosObj* copy, CosDoc target, CosObj* popupCopy) override;

 private:
  // The next element when it is a dictionary, else null; advances and reports progress.
  CosObj Take();

  const ProgressMonitorProcs* progress_;
  void* progressData_;
  CPDAnnotCopier copier_;
  CosObj annots_ = CosNewNull();
  ASInt32 next_ = 0;
  ASInt32 count_ = -1;
};

class CPDAnnotConsumer : public LarkStdBase {
 public:
  virtual void Gather(CPDAnnotProducer* producer) = 0;
  virtual ASInt32 Commit() = 0;
  virtual ASInt32 MapPageNumber(ASInt32 pageNumber) { return pageNumber; }
};

class CFDFPDAnnotConsumer : public CPDAnnotConsumer {
 public:
  explicit CFDFPDAnnotConsumer(CosDoc fdf);
  void Gather(CPDAnnotProducer* producer) override;
  ASInt32 Commit() override { return count_; }

 private:
  CosDoc fdf_;
  CosObj annots_;
  ASInt32 count_ = 0;
};

class CPDDocPDAnnotConsumer : public CPDAnnotConsumer {
 public:
  CPDDocPDAnnotConsumer(PDDoc target, PDDocWillImportAnnotProc filter)
      : filter_(filter), target_(target) {}
  void Gather(CPDAnnotProducer* producer) override;
  ASInt32 Commit() override;

 private:
  // (annotation copy, reply link) in the order they go onto the page.
  using PageList = std::vector<std::pair<CosObj, CosObj>>;
  void AddPageAnnots(PDPage page, const PageList& list);

  PDDocWillImportAnnotProc filter_;
  std::map<ASInt32, PageList> pages_;
  PDDoc target_;
  ASInt32 count_ = 0;
};
