// Shading elements: one "sh" of a content, a shading dictionary painted through the clip under a
// matrix, with the area it covers (its BBox, else its geometry, unbounded where the shading
// extends without end).
#pragma once

#include "editing/pde_element.h"
#include "platform/tessel/tessel.h"

using PDEShading = PDEObject;

struct PDEShadingRec {
  PDEElementGStateRec element;
  PDEColorSpace colorSpace;  // one reference
  PDEObject shadingObj;      // shared XObject reference over the dictionary (one reference)
  CosObj obj;                // the dictionary, also when the cache holds another object for it
};

// The dictionary (or stream) must belong to a document and both pointers must be given, else
// 0x40000003.
PDEShading PDEShadingCreate(const CosObj* shading, const ASFixedMatrix* matrix);
PDEShading PDEShadingCreateFromCosObj(CosObj shading, const ASFixedMatrix* matrix);
// A new shading dictionary of the document made from a graphics-manager shading paint, as an
// element; a paint that gives none raises 0x40000003.
PDEShading PDEShadingCreateFromGrafon(TesselContainer paint, CosDoc doc,
                                      const ASFixedMatrix* matrix);
void PDEShadingGetCosObj(PDEShading shading, CosObj* out);

// The area of the shading dictionary in shading space (16.16; unbounded sides 0x7FFFFFFF and
// 0x80000000).
void PDEShadingNaturalBounds(CosObj shading, ASFixedRect* out);
