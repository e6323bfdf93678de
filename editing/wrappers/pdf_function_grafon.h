// Functions converted between PDF function objects and the graphics manager's functions.
#pragma once

#include "editing/wrappers/pdf_function.h"
#include "frame/binder/tessel_holders.h"

// A new block of the list's bounds (minimum, maximum, ...) and *count = the list's count; null
// for an empty list or when memory is short. Freed with ASFree.
float* BoundListToFloats(const PDFBoundList& list, ASInt32* count);
// A new block holding count values; null for a count below 1 or no values. Freed with ASFree.
float* CopyFloats(ASInt32 count, const float* values);

// A new graphics-manager function of the PDF function, empty for a subtype of none of the four
// kinds or when the graphics manager made nothing (its error is then the pending binder error).
// Stitching functions that contain themselves, or that nest deeper than 64, sampled functions
// without Size or whose sample data would pass 2^31 - 1 bytes, and stitching functions without
// Bounds throw PDFError 0x2007003C.
CTesselContainerRef GrafonFunctionFromPDF(const PDFFunction& function);
// A new function in the document made from the graphics manager's; empty for an empty holder or
// a kind other than 0 to 3.
PDFFunction PDFFunctionFromGrafon(const PDFDoc& doc, const CTesselContainerRef& function);
PDFFunctionList PDFFunctionListFromGrafon(const PDFDoc& doc, const CTesselContainerRef& list);
// For callers outside the wrapper family: the new function's object (null for none); a PDFError
// is raised again with its code.
CosObj CosFunctionFromGrafon(CosDoc doc, TesselContainer function);

// The private editing table's entry that writes a graphics-manager function into a document: the
// null object unless the conversion made one; a raised code is raised again.
CosObj PDEPDFObjectToCosObj(CosDoc doc, TesselContainer function);
