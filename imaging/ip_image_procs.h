// What the content machine asks of the image model above it: inline images made, destroyed and
// read, the thread's image cache, the engine profile of a colour space, uncoloured pattern
// servers, and the drawing of images (the image model's part of the machine). The image model
// fills the table when the library starts (`ImageModelFillLowerTables`); while a slot is empty,
// making or drawing an image raises 0x40000001, queries answer none, and the rest do nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cos/cos.h"
#include "frame/binder/tessel_holders.h"
#include "platform/hueko/hueko.h"
#include "support/core/as_memory.h"
#include "support/streams/as_stm_class.h"

class InlineImage;
struct ASPool;
struct IPMachine;
struct IPXObjectRecord;

// An inline image's dictionary and data: the bytes read so far (or those of the made image), how
// many, and the image's data size.
struct IPInlineImageData {
  CosObj dict;
  const uint8_t* bytes;
  size_t count;
  int64_t size;
};

struct IPImageProcs {
  // Reads the image data and the closing EI from the content stream and makes the image in a
  // block of the pool (an image mask for a true ImageMask or IM, else a colour image). Masks
  // take their gray space from maskSpace when it is given, the first of them making it.
  InlineImage* (*inlineImageMake)(const ASIOStm& stream, CosObj dict, ASPool* pool, CosObj base,
                                  CTesselContainerRef* maskSpace);
  // Runs the image's destructor; the caller gives the block back.
  void (*inlineImageDestroy)(InlineImage* image);
  IPInlineImageData (*inlineImageData)(InlineImage* image);
  // Builds the image XObject's cached resource for the machine (a reference resolved before it
  // is drawn).
  void (*buildImageResource)(CosObj xobject, IPMachine* machine);
  void (*imageCacheDestroy)();
  void (*imageCacheReplace)(ASInt32 bytes);
  HuekoProfileRef (*engineProfileOfSpace)(const CTesselContainerRef& space);
  void (*newUncoloredPatternServer)(CTesselContainerRef& out,
                                    const CTesselContainerRef& tilingServer,
                                    const CTesselContainerRef& space, const float* components);
  // The machine's image operators and the ends of a pending image.
  void (*drawInlineImage)(IPMachine* machine);
  void (*paintImageXObject)(IPMachine* machine, const IPXObjectRecord& record);
  void (*endPendingImage)(IPMachine* machine);
  void (*abandonXObject)(IPMachine* machine);
};

// Process-wide; the table must outlive its use. Null empties it.
void IPSetImageProcs(const IPImageProcs* procs);
// The table in force, every slot set.
const IPImageProcs& IPImages();
