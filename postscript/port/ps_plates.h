// Host separation plates at the print port: an image written plate by plate.
#pragma once

#include <cstdint>

#include "frame/binder/tessel_holders.h"

class PDPSPrintPortImpl;

// Writes an image on every plate of the port's plate list: knockouts where the plate's decision
// says so, a single-colorant image on its own plate only, other images channel by channel. The
// image slot calls it, with its own arguments, whenever the port has plates.
void WriteSeparatedImage(TesselContainer image, const float* matrix, int32_t flags,
                         bool notPageLevel, bool writeOperator, PDPSPrintPortImpl* port);
