// Editable objects whose substance is one Cos object: the plain wrapper of a dictionary or other
// composite object (type 36), and the reference to an XObject stream (type 6). Both are cached:
// one Cos object gives one editable object per document, with a reference per request.
#pragma once

#include "editing/pde_element.h"

struct PDECosObjRec {
  _t_PDEObject header;
  CosObj obj;
};

struct PDEXObjectRec {
  _t_PDEObject header;
  CosObj obj;
  ASInt32 shared;  // 1: the same stream serves every document; 0: copied for another document
};
using PDEXObject = PDEObject;

// Raises 0x40000003 for a direct scalar; the cached wrapper with one more reference, else a new
// one entered in the cache.
PDEObject PDECosObjCreate(CosObj obj);
// A new wrapper that the cache does not know (for dictionaries written inline).
PDEObject PDECosObjCreateUncached(CosObj obj);
// `obj` is required (else 0x40000003); share flag 0.
PDEXObject PDEXObjectCreate(const CosObj* obj);
PDEXObject PDEXObjectCreateShared(CosObj obj, ASInt32 shared);
// Raises 0x40100002 unless the object is an XObject reference.
CosObj PDEXObjectGetCosObj(PDEXObject xobject);

// The destroy method of every type whose substance is one cached Cos object.
void PDECosBackedDestroy(PDEObject object);
// The wrapper's Cos object for another document: the cached one, else a deep copy made indirect
// there and cached.
CosObj PDECosBackedGetCosObjForDoc(PDEObject object, CosDoc doc);
// The Cos object the document's cache holds for the object, else a deep copy of `obj` made
// indirect there and not entered in the cache (types that a new request makes anew).
CosObj PDECosBackedCopyUncached(PDEObject object, CosObj obj, CosDoc doc);
// Re-keys the wrapper's cache entry under the new object.
void PDECosBackedSetCosObj(PDEObject object, CosObj obj);
// The same for any Cos-backed object whose Cos object is *stored.
void PDECosBackedRekey(PDEObject object, CosObj* stored, CosObj obj);

// ---- Patterns (type 14) and unknown-operator elements (type 18) ----
struct PDEPatternRec {
  _t_PDEObject header;
  CosObj obj;  // the pattern dictionary or stream
};
struct PDEUnknownRec {
  PDEElementRec element;
  ASInt32 value;  // the creator's value: the operator's atom for the content reader
  CosObj obj;     // the null object when none was given
};

// `obj` is required (else 0x40000003): the cached pattern with one more reference, else a new one
// entered in the cache.
PDEObject PDEPatternCreate(const CosObj* obj);
PDEObject PDEPatternFromCosObj(CosObj obj);
// Raises 0x40000003 for a null out pointer, 0x40100002 for another type.
void PDEPatternGetCosObj(PDEObject pattern, CosObj* out);
// A new element; `obj` may be null.
PDEObject PDEUnknownCreate(const CosObj* obj, ASInt32 value);
// The element of an operator the reader does not know, holding its atom and the object given.
PDEObject PDEUnknownOpCreate(ASAtom op, CosObj obj);
ASInt32 PDEUnknownGetValue(PDEObject unknown);

// ---- Marked-content points (type 11) ----
struct PDEPlaceRec {
  PDEElementRec element;
  ASAtom tag;
  ASUns16 isInline;  // the property list is written inline rather than named in the resources
  CosObj dict;       // the null object for a point without properties
};
// A new point; `dict` may be null.
PDEObject PDEPlaceCreate(const CosObj* dict, ASAtom tag, ASBool isInline);
ASAtom PDEPlaceGetTag(PDEObject place);
void PDEPlaceSetTag(PDEObject place, ASAtom tag);
// True when the point has a dictionary; either out pointer may be null.
ASBool PDEPlaceGetDict(PDEObject place, CosObj* dict, ASBool* isInline);
// A null `dict` leaves the point without properties.
void PDEPlaceSetDict(PDEObject place, const CosObj* dict, ASBool isInline);

// ---- Soft masks (type 24) ----
struct PDESoftMaskRec {
  _t_PDEObject header;
  CosObj obj;  // a soft-mask dictionary, or the name None
};
// The mask standing for None: its setters change nothing, its getters give nothing.
PDEObject PDESoftMaskCreateNone();
// A new mask dictionary of the document: kind 1 Luminosity, 2 Alpha (else 0x40000003), with
// the form as its group when given.
PDEObject PDESoftMaskCreate(CosDoc doc, ASInt32 kind, PDEObject form);
// The read table's form: `out` required (else 0x40000003).
void PDESoftMaskGetCosObjOut(PDEObject softMask, CosObj* out);
// The name's atom, or -1 for a dictionary.
ASAtom PDESoftMaskGetName(PDEObject softMask);
// A new form over G placed by the matrix (identity when null); null for None; 0x40000003
// without G.
PDEObject PDESoftMaskGetGroup(PDEObject softMask, const ASFixedMatrix* matrix);
// The form's stream as G, copied into the mask's document when it is another's.
void PDESoftMaskSetGroup(PDEObject softMask, PDEObject form);
// Without `values` the count of BC; else up to `capacity` of them stored, and that number.
ASInt32 PDESoftMaskGetBackdrop(PDEObject softMask, ASFixed* values, ASInt32 capacity);
void PDESoftMaskSetBackdrop(PDEObject softMask, const ASFixed* values, ASInt32 count);
CosObj PDESoftMaskGetTransfer(PDEObject softMask);
void PDESoftMaskSetTransfer(PDEObject softMask, CosObj transfer);

// ---- PostScript XObject elements (type 5) ----
struct PDEPSRec {
  PDEElementGStateRec element;  // elements of this code carry a graphic-state slot
  PDEObject inner;              // the XObject reference of the stream, share flag 0
};
// `stream` is required (else 0x40000003).
PDEObject PDEPSCreate(const CosObj* stream);
