// Resource, XObject and image XObject wrappers.
#include "editing/wrappers/pdf_resource.h"

#include "editing/wrappers/cos_values.h"
#include "editing/wrappers/pdf_stream.h"

namespace {

// Makes the Cos objects behind resource handles and answers queries by reading their dictionaries
// afresh on each call. A handle reaches its object and document through a shared body, so copies
// of a handle see the same object. An empty handle yields the null object, the null atom or an
// empty document handle rather than a failure. Type lookups check the object's kind first: plain
// resources accept only dictionaries, while XObjects also accept streams.
ASAtom DictEntryName(CosObj obj, const char* key, bool streams) {
  const CosType kind = CosObjGetType(obj);
  if (kind != CosDict && !(streams && kind == CosStream)) return ASAtomNull;
  return CosDictGetName(obj, ASAtomFromString(key), nullptr);
}

}  // namespace

ASAtom PDFResourceObj::GetType() { return DictEntryName(obj, "Type", false); }
ASAtom PDFResourceObj::GetSubtype() { return DictEntryName(obj, "Subtype", false); }

// The body starts with the null object and gets the name afterwards. If making the name throws,
// the base handle is already built, so its destructor releases the body.
PDFResource::PDFResource(const PDFDoc& doc, ASAtom name)
    : PDFSmartObj(new PDFResourceObj(CosNewNull(), doc)) {
  Body()->obj = CosNewName(doc.GetCosDoc(), 1, name);
}

PDFResource::PDFResource(const PDFDoc& doc, ASInt32 kind, ASInt32 count)
    : PDFSmartObj(new PDFResourceObj(CosNewNull(), doc)) {
  if (kind == CosDict)
    Body()->obj = CosNewDict(doc.GetCosDoc(), 1);
  else if (kind == CosArray)
    Body()->obj = CosNewArray(doc.GetCosDoc(), 1, count);
}

PDFResource::PDFResource(const PDFDoc& doc, CosObj obj)
    : PDFSmartObj(new PDFResourceObj(obj, doc)) {}

PDFResource::PDFResource(const PDFDoc& doc, const PDFStream& stream)
    : PDFResource(doc, stream.GetCosObj()) {}

ASAtom PDFResource::GetType() const {
  auto* body = Body();
  return body ? body->GetType() : ASAtomNull;
}

ASAtom PDFResource::GetSubtype() const {
  auto* body = Body();
  return body ? body->GetSubtype() : ASAtomNull;
}

bool PDFResource::HasObject() const {
  const auto* body = Body();
  return body && CosObjGetType(body->obj) != CosNull;
}

CosObj PDFResource::GetCosObj() const { return HasObject() ? Body()->obj : CosNewNull(); }

PDFDoc PDFResource::GetDoc() const {
  const auto* body = Body();
  return body ? body->doc : PDFDoc();
}

CosDoc PDFResource::GetCosDoc() const { return GetDoc().GetCosDoc(); }

// Goes through GetCosObj instead of the body, so an empty handle arrives as the null object, fails
// the kind check and gives ASAtomNull.
ASAtom PDFXObject::GetType() const { return DictEntryName(GetCosObj(), "Type", true); }
ASAtom PDFXObject::GetSubtype() const { return DictEntryName(GetCosObj(), "Subtype", true); }

ASInt32 PDFImageXObject::GetWidth() const {
  return CosDictGetInt(GetCosObj(), ASAtomFromString("Width"), nullptr);
}

ASInt32 PDFImageXObject::GetHeight() const {
  return CosDictGetInt(GetCosObj(), ASAtomFromString("Height"), nullptr);
}

ASInt32 PDFImageXObject::GetBitsPerComponent() const {
  return CosDictGetIntDefault(GetCosObj(), ASAtomFromString("BitsPerComponent"), 1, nullptr);
}

ASAtom PDFImageXObject::GetIntent(ASBool* found) const {
  return CosDictGetNameDefault(GetCosObj(), ASAtomFromString("Intent"),
                               ASAtomFromString("RelativeColorimetric"), found);
}
