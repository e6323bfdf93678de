// The annotation handler of Watermark annotations: drawn in layer 0, beneath every other
// annotation, and always allowed to print.
#pragma once

#include "annotations/pd_handler_registries.h"

// The information record its GetInfo answers: six 32-bit words, no pointer, so the layer
// stays at byte 20 on every platform.
struct PDWatermarkAnnotInfo {
  ASUns32 size;  // 24
  ASUns32 reserved[4];
  ASFixed layer;  // 0
};
static_assert(sizeof(PDWatermarkAnnotInfo) == 24);

// The record, registered by PDWatermarkAnnotHandlerInit.
PDAnnotHandler PDWatermarkAnnotHandler();
void PDWatermarkAnnotHandlerInit();
