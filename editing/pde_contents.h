// Contents, groups, marked-content containers and markers: the element lists of pages, forms
// and groups with their attributes, default colour spaces and ExtGState, and the marked-content
// records that follow elements in and out of a content.
#pragma once

#include "editing/pde_content.h"
#include "editing/pde_element.h"
#include "editing/pde_services.h"

struct ASList;
class PEMCInfoRec;

// 22 words, no pointers: the size is the same on every layout.
struct PDEContentAttrs {
  ASUns32 flags;  // 1 cachedevice, 2 charwidth, 4 form matrix
  ASFixed wx, wy, llx, lly, urx, ury;
  ASFixed reserved1, reserved2;
  ASInt32 formType;
  ASFixedRect bbox;
  ASFixedMatrix matrix;
  ASUns32 extra[2];
};
static_assert(sizeof(PDEContentAttrs) == 88, "the attributes keep their 22 words");

enum : ASUns32 { kPDESetCacheDevice = 1, kPDESetCharWidth = 2, kPDEFormMatrix = 4 };

struct _t_PDEContent {
  _t_PDEObject header;
  PDEContentAttrs attrs;
  ASList* elements;  // one reference each
  PDEColorSpace defaultGray;
  PDEColorSpace defaultCMYK;
  PDEColorSpace defaultRGB;
  PDEObject defaultExtGState;
  ASUns32 procSets;
  PEMCInfoRec* mcInfo;  // counted
  struct PDEResNameRegistry* resNames;  // names given during a write, or null
};

struct PDEGroupRec {
  PDEElementRec element;
  PDEContent content;  // one reference, or null
};
using PDEGroup = PDEObject;

struct PDEContainerRec {
  PDEElementRec element;
  ASAtom tag;
  ASUns16 isInline;
  PDEObject dict;  // plain Cos wrapper, or null
  PDEGroup group;
};

// Begin-container markers: a container's header without a group.
struct PDEBeginContainerRec {
  PDEElementRec element;
  ASAtom tag;
  ASUns16 isInline;
  PDEObject dict;
};

// ---- Content ----
PDEContent PDEContentCreate();
void PDEContentGetAttrs(PDEContent content, void* attrs, ASUns32 size);
void PDEContentSetAttrs(PDEContent content, const PDEContentAttrs* attrs);
ASInt32 PDEContentGetNumElems(PDEContent content);
// Borrowed, or null out of range.
PDEElement PDEContentGetElem(PDEContent content, ASInt32 index);
// After-index: negative inserts first, 0x7fffffff appends, and so does any index from the last
// element on (0x7ffffffe, as placement and the reader pass, included).
void PDEContentAddElem(PDEContent content, ASInt32 after, PDEElement element);
void PDEContentRemoveElem(PDEContent content, ASInt32 index);
PDEColorSpace PDEContentGetDefaultColorSpace(PDEContent content, ASAtom family);
void PDEContentGetBBox(PDEContent content, ASFixedRect* bbox);
void PDEContentNotifyMC3(PDEContent content, intptr_t a, intptr_t b);
void PDEContentNotifyMC4(PDEContent content, intptr_t a, intptr_t b);
void PDEContentNotifyMC5(PDEContent content, intptr_t a, intptr_t b);
// Borrowed.
PEMCInfoRec* PDEContentGetMCInfo(PDEContent content);
void PDEContentSetMCInfo(PDEContent content, PEMCInfoRec* info);
// The content object: a pointer to null, a page dictionary, an array or a stream.
PDEContent PDEContentCreateFromCosObj(const CosObj* contents, const CosObj* resources);
// The page's contents as one form element after `index`, then a form of each annotation shown
// with a normal appearance (subtypes listed up to -1, all without a list or with flag 1), placed
// by the page's default matrix followed by `matrix`; forms are bounded by `rect` or the media
// box. The forms' streams are made in the target document.
void PDEContentAddPageAsForms(PDEContent content, ASInt32 index, CosDoc targetDoc,
                              PDPage sourcePage, const ASFixedMatrix* matrix,
                              const ASAtom* subtypes, ASUns32 flags, const ASFixedRect* rect);
using PDEContentEnumProc = ASBool (*)(PDEElement element, void* clientData);
void PDEContentEnumCosElems(const CosObj* contents, const CosObj* resources, void* unused,
                            PDEContentEnumProc proc, void* clientData);

// ---- Group ----
PDEGroup PDEGroupCreate();
// Borrowed.
PDEContent PDEGroupGetContent(PDEGroup group);
void PDEGroupSetContent(PDEGroup group, PDEContent content);

// ---- Container ----
PDEContainer PDEContainerCreate(ASAtom tag, const CosObj* dict, ASBool isInline);
ASAtom PDEContainerGetTag(PDEContainer container);
void PDEContainerSetTag(PDEContainer container, ASAtom tag);
PDEContent PDEContainerGetContent(PDEContainer container);
// The same three behind the document's editing permission (object type 1, operation 21;
// 0x40030028 when refused, granted for objects without a document).
PDEContent PDEContentCreateFromCosObjChecked(const CosObj* contents, const CosObj* resources);
PDEContent PDEContainerGetContentChecked(PDEContainer container);
PDEContainer PDEContainerCreateChecked(ASAtom tag, const CosObj* dict, ASBool isInline);
void PDEContainerSetContent(PDEContainer container, PDEContent content);

// ---- Markers ----
PDEObject PDEBeginContainerCreate(ASAtom tag, const CosObj* dict, ASBool isInline);
ASAtom PDEBeginContainerGetTag(PDEObject marker);
void PDEBeginContainerSetTag(PDEObject marker, ASAtom tag);
ASBool PDEBeginContainerGetDict(PDEObject marker, CosObj* dict, ASBool* isInline);
void PDEBeginContainerSetDict(PDEObject marker, const CosObj* dict, ASBool isInline);
PDEObject PDEEndContainerCreate();
PDEObject PDEBeginGroupCreate();
PDEObject PDEEndGroupCreate();

// A property-dictionary wrapper by the containers' rule: none for a null pointer or object; a
// new uncached wrapper when inline; else the cached one with a reference, or a new cached one.
PDEObject PDEContainerDictWrapper(const CosObj* dict, ASBool isInline);
