// Bodies, handles and the document handle of the wrapper family.
#include "editing/wrappers/pdf_object.h"

#include "support/core/as_memory.h"

void PDFObject::Release() {
  if (refCount_ < 1) throw PDFError(kASErrGeneral);
  if (--refCount_ == 0) delete this;
}

void* PDFObject::operator new(size_t size) {
  void* block = ASMallocThunk(size);
  if (!block) throw PDFError(kASErrNoMemory);
  return block;
}

void PDFObject::operator delete(void* block) { ASFreeThunk(block); }

PDFSmartObj::~PDFSmartObj() {
  if (!body_) return;
  // A count below 1 means the body was let go elsewhere; freeing it again is what must not happen.
  try {
    body_->Release();
  } catch (const PDFError&) {
  }
}

PDFSmartObj& PDFSmartObj::Assign(const PDFSmartObj& other) {
  PDFObject* old = body_;
  body_ = other.body_;
  if (body_) body_->AddRef();
  if (old) old->Release();
  return *this;
}

void* PDFSmartObj::operator new(size_t size) {
  void* block = ASMallocThunk(size);
  if (!block) throw PDFError(kASErrNoMemory);
  return block;
}

void PDFSmartObj::operator delete(void* block) { ASFreeThunk(block); }

CosDoc PDFDoc::GetCosDoc() const {
  auto* body = PDFBodyOf<PDFDocObj>(body_);
  return body ? body->cosDoc : nullptr;
}
