// Images over memory as the print path reads them: the address of an image's samples, the image
// over memory that a virtual image is read through, and a virtual image whose rows lie inside
// the rows of a wider image in memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/tessel/tessel.h"

// Borrowed while the image lives; null for an image without sample memory of its own.
using GrafonImagePeekBaseAddrProc = const void* (*)(TesselContainer image);
// The bytes of an image's sample memory; 0 for an image without memory of its own.
using GrafonImageGetBufferSizeProc = size_t (*)(TesselContainer image);
// The image over the memory that holds a virtual image's rows (one reference for the caller);
// its bounds contain the virtual image's and may start left of them, inside a byte. An image
// over memory instantiates as itself. An error object when the image cannot be instantiated.
using GrafonImageInstantiateImageProc = TesselErr (*)(TesselContainer image, TesselContainer* out);

// A virtual image (one reference) of the bounds (x0, y0, x1, y1) read from the rows of an image
// over a shared buffer, in its colour space and depth, with the decode pairs given (copied) or
// none. Null when the bounds are not inside the memory image's or the binder refuses.
TesselContainer GrafonNewMemoryVirtualImage(TesselContainer memoryImage, const int32_t* bounds,
                                            const float* decode, int32_t decodeCount);
