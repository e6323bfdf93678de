// The image members the image producers call: geometry and attributes of an image, the producer
// behind a virtual image and resampling.  Images over a producer (NewImageProducer) keep a copy
// of their bounds.
#pragma once

#include <cstdint>

#include "platform/tessel/tessel.h"

// Four integers x0, y0, x1, y1.
using GrafonImageGetBoundsProc = TesselErr (*)(TesselContainer image, int32_t* out);
using GrafonImageGetIntProc = int32_t (*)(TesselContainer image);
// Borrowed while the image lives; null when it has none.
using GrafonImageGetFloatsProc = const float* (*)(TesselContainer image);
using GrafonImageGetChromaKeyProc = const void* (*)(TesselContainer image);
using GrafonImageGetObjectProc = TesselContainer (*)(TesselContainer image);
using GrafonImageIsVirtualProc = uint8_t (*)(TesselContainer image);
// A new image (one reference) of width x height samples, each the mean of the samples of the
// source (an image over a shared buffer, 8-bit samples, or 16-bit ones when sixteen is set)
// that its box covers.
using GrafonImageResampleProc = TesselErr (*)(TesselContainer image, int32_t width, int32_t height,
                                              uint8_t sixteen, TesselContainer* out);
