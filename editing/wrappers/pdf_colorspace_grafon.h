// Colour spaces converted between PDF colour-space objects and the graphics manager's colour
// spaces.
#pragma once

#include "editing/wrappers/pdf_colorspace.h"
#include "frame/binder/tessel_holders.h"

// A new graphics-manager colour space; empty for Pattern and unknown families and when the graphics
// manager made nothing (its error is then the pending binder error). A space that contains itself
// throws PDFError kPDFErrBadColorSpace.
CTesselContainerRef PDFColorSpaceToGrafon(const PDFColorSpace& space);
// A new colour space in the document; empty for an empty holder, a Lab space without profile and
// families without a PDF form.
PDFColorSpace PDFColorSpaceFromGrafon(const PDFDoc& doc, const CTesselContainerRef& space);

// For callers outside the family. The object must belong to a document (a direct scalar raises
// the object layer's 0x40010017); the new space is handed out with its reference for the caller
// to adopt, or null. A PDFError is raised again with its code.
TesselContainer NewGrafonColorSpaceFromCosObj(CosObj colorSpace);
// The new colour-space object, or the null object when the conversion made none.
CosObj NewCosColorSpaceFromGrafon(CosDoc doc, TesselContainer colorSpace);
