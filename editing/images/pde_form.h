// Form elements: one use of a form XObject in a content, with the resources it draws with, the
// matrix that places it and, on request, its own content read from the stream.
#pragma once

#include "editing/pde_content.h"
#include "editing/pde_element.h"

struct PDEFormRec {
  PDEElementGStateRec element;
  PDEObject xobject;    // the XObject holder of the stream, one reference
  CosObj resources;     // or the null object
  PDEContent content;   // one reference, null while not read
};
using PDEForm = PDEObject;

// `stream` must be a stream of a document and `matrix` given; resources of another document or
// a BBox other than 4 numbers raise 0x40000003. The document's modified flag is kept.
PDEForm PDEFormCreateFromCosObj(const CosObj* stream, const CosObj* resources,
                                const ASFixedMatrix* matrix);
void PDEFormGetCosObj(PDEForm form, CosObj* out);
// One reference for the caller; read on first request.
PDEContent PDEFormGetContent(PDEForm form);
void PDEFormSetContent(PDEForm form, PDEContent content);
// A new form over a copy of the stream in the same document.
PDEForm PDEFormCreateClone(PDEForm form);
ASBool PDEFormHasXGroup(PDEForm form);
// One reference for the caller, or null.
PDEObject PDEFormGetXGroup(PDEForm form);
void PDEFormSetXGroup(PDEForm form, PDEObject group);
void PDEFormGetFullMatrix(PDEForm form, ASFixedMatrix* out);
void PDEFormGetBBoxInUserSpace(PDEForm form, ASFixedRect* out);
ASInt32 PDEFormGetFilterArray(PDEForm form, PDEFilterArray* out);
// The procedures through which the optional-content walk and flattening see into forms.
const struct PDEOCFormProcs* PDEFormOCProcs();
