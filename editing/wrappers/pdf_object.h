// The handle-body model of the PDF object wrappers: reference-counted bodies, value handles that
// share them, the family's exception and the document handle.
#pragma once

#include <cstddef>
#include <utility>

#include "cos/cos.h"
#include "support/core/as_errors.h"

// Thrown by value inside the wrapper family. 0xFFFF0000: a container index or iteration ran out of
// range; any other code is one raised by the support or object layer, passed on unchanged.
class PDFError : public ASErrorCarrier {
 public:
  explicit PDFError(ASErrorCode code) noexcept : code_(code) {}
  ASErrorCode Code() const noexcept override { return code_; }

 private:
  ASErrorCode code_;
};

constexpr ASErrorCode kPDFErrRange = 0xFFFF0000;
// What the edges that catch every exception raise.
constexpr ASErrorCode kPDFErrEdge = 0x20070008;

// Body base: a count of the handles (and other bodies) that hold it. Bodies live in the library
// allocator; one that cannot be allocated throws PDFError 0x40000002.
class PDFObject {
 public:
  PDFObject() = default;
  PDFObject(const PDFObject&) = delete;
  PDFObject& operator=(const PDFObject&) = delete;
  virtual ~PDFObject() = default;
  virtual void AddRef() { ++refCount_; }
  // Drops one count and deletes the body at 0; a count already below 1 throws PDFError
  // 0x40000001 and frees nothing.
  virtual void Release();
  ASInt32 RefCount() const { return refCount_; }

  static void* operator new(size_t size);
  static void operator delete(void* block);

 protected:
  ASInt32 refCount_ = 1;
};

// Handle base: a body pointer (null for an empty handle). Copies share the body.
class PDFSmartObj {
 public:
  PDFSmartObj() = default;
  // Adopts a new body: its initial count becomes this handle's reference.
  explicit PDFSmartObj(PDFObject* body) noexcept : body_(body) {}
  PDFSmartObj(const PDFSmartObj& other) noexcept : body_(other.body_) {
    if (body_) body_->AddRef();
  }
  PDFSmartObj& operator=(const PDFSmartObj& other) { return Assign(other); }
  virtual ~PDFSmartObj();
  // Adds the other body's reference before dropping this one's, so self-assignment is safe.
  virtual PDFSmartObj& Assign(const PDFSmartObj& other);
  bool IsValid() const { return body_ != nullptr; }

  static void* operator new(size_t size);
  static void operator delete(void* block);

 protected:
  // Gives the body up without releasing it (the caller takes the reference).
  PDFObject* DetachBody() noexcept { return std::exchange(body_, nullptr); }
  PDFObject* body_ = nullptr;
};

// The body of a handle class, or null for an empty handle.
template <class Body>
Body* PDFBodyOf(PDFObject* body) {
  return static_cast<Body*>(body);
}

class PDFDocObj : public PDFObject {
 public:
  explicit PDFDocObj(CosDoc doc) : cosDoc(doc) {}
  CosDoc cosDoc;
};

// The document new objects are made in; it does not own the CosDoc.
class PDFDoc : public PDFSmartObj {
 public:
  PDFDoc() = default;
  explicit PDFDoc(CosDoc doc) : PDFSmartObj(new PDFDocObj(doc)) {}
  // Null for an empty handle.
  CosDoc GetCosDoc() const;
};

// Runs body inside a library frame; a code raised below comes out as PDFError with that code.
template <class Body>
decltype(auto) PDFFramed(Body&& body) {
  try {
    ASExceptionScope scope;
    return std::forward<Body>(body)();
  } catch (const _ASExceptionInfo& raised) {
    throw PDFError(raised.code);
  }
}

// Edges through which plain functions enter the family: a PDFError is raised again with its
// code (library raises pass through unchanged).
template <class Body>
decltype(auto) PDFRaiseAtEdge(Body&& body) {
  try {
    return std::forward<Body>(body)();
  } catch (const PDFError& error) {
    ASRaise(error.Code(), 0);
  }
}
// The edge kind that turns every exception into 0x20070008.
template <class Body>
decltype(auto) PDFRaiseAnyAtEdge(Body&& body) {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    ASRaise(kPDFErrEdge, 0);
  }
}
