// Wrappers of PDF resource objects (colour spaces, functions, shadings and XObjects derive from
// PDFResource) and of image XObjects.
#pragma once

#include "editing/wrappers/pdf_object.h"

class PDFStream;
class PDFColorSpace;

class PDFResourceObj : public PDFObject {
 public:
  PDFResourceObj(CosObj o, const PDFDoc& d) : obj(o), doc(d) {}
  // The atoms of the object's Type and Subtype when it is a dictionary holding them, else -1.
  virtual ASAtom GetType();
  virtual ASAtom GetSubtype();
  CosObj obj;
  PDFDoc doc;
};

// Every object these constructors make is indirect, names included. The Cos objects belong to
// the document; no wrapper destroys them. Object-layer errors reach the caller's frame.
class PDFResource : public PDFSmartObj {
 public:
  PDFResource() = default;
  // A new indirect name.
  PDFResource(const PDFDoc& doc, ASAtom name);
  // Kind 6: a new indirect dictionary; 7: a new indirect array of that initial capacity; any other
  // kind holds the null object.
  PDFResource(const PDFDoc& doc, ASInt32 kind, ASInt32 count);
  PDFResource(const PDFDoc& doc, CosObj obj);
  PDFResource(const PDFDoc& doc, const PDFStream& stream);

  virtual ASAtom GetType() const;
  virtual ASAtom GetSubtype() const;
  // A body whose object is not the null object.
  bool HasObject() const;
  CosObj GetCosObj() const;
  PDFDoc GetDoc() const;
  CosDoc GetCosDoc() const;
  // A stream wrapper over the resource's object and document.
  PDFStream GetStream() const;

 protected:
  PDFResourceObj* Body() const { return PDFBodyOf<PDFResourceObj>(body_); }
};

class PDFXObject : public PDFResource {
 public:
  PDFXObject() = default;
  PDFXObject(const PDFDoc& doc, CosObj stream) : PDFResource(doc, stream) {}
  // Read from the stream's dictionary: -1 when absent.
  ASAtom GetType() const override;
  ASAtom GetSubtype() const override;
};

class PDFImageXObject : public PDFXObject {
 public:
  PDFImageXObject() = default;
  PDFImageXObject(const PDFDoc& doc, CosObj stream) : PDFXObject(doc, stream) {}
  ASInt32 GetWidth() const;   // 0 when absent
  ASInt32 GetHeight() const;  // 0 when absent
  ASInt32 GetBitsPerComponent() const;  // 1 when absent
  // RelativeColorimetric when absent.
  ASAtom GetIntent(ASBool* found) const;
  // Over the ColorSpace value (the null object when absent).
  PDFColorSpace GetColorSpace(ASBool* found) const;
};
