// Host separation plates at the print port: an image written plate by plate, and the methods a
// text object of the font engine answers with the glyph run it was made of.
#pragma once

#include <cstdint>

#include "frame/binder/tessel_holders.h"
#include "frame/fontengine/kv_client.h"

// A text object's font dictionary and encoding (borrowed), its glyph-space matrix (six values)
// and its glyph buffer of 12-byte records (a reference for the caller) with the glyph count. A
// text that does not carry the machine's source text is shown through these.
using KVTextGetFontProc = TesselErr (*)(TesselContainer text, KVObject* font);
using KVTextGetCharMatrixProc = TesselErr (*)(TesselContainer text, float* matrix);
using KVTextGetGlyphsProc = TesselErr (*)(TesselContainer text, TesselSharedBuff* glyphs,
                                          int32_t* count);
using KVTextGetEncodingProc = TesselErr (*)(TesselContainer text, KVObject* encoding);

class PDPSPrintPortImpl;

// Writes an image on every plate of the port's plate list: knockouts where the plate's decision
// says so, a single-colorant image on its own plate only, other images channel by channel. The
// image slot calls it, with its own arguments, whenever the port has plates.
void WriteSeparatedImage(TesselContainer image, const float* matrix, int32_t flags,
                         bool notPageLevel, bool writeOperator, PDPSPrintPortImpl* port);
// The same for an image masked by another image (a soft or stencil mask, with its own matrix
// and flags): each plate's image and knockout are painted through the mask. An image that carries
// alpha is masked by it in WriteSeparatedImage.
void WriteSeparatedMaskedImage(const CTesselContainerRef& image, const float* matrix, int32_t flags,
                               const CTesselContainerRef& mask, const float* maskMatrix,
                               int32_t maskFlags, bool notPageLevel, bool writeOperator,
                               PDPSPrintPortImpl* port);
