// Shared by the files of the JPEG 2000 glue; not for other modules.
#pragma once

#include "frame/jpx/jpx_glue.h"
#include "platform/kodrix/kodrix.h"

// Borrowed: the registered procs, or null.
const SorvexJPXProcs* JPXRegisteredProcs();

// The built-in Close: frees a decoder state of the built-in Open, also a half-built one.
void JPXClose(SorvexJPXDecoderState* state);

// The glue's entries made from the library's records (freed with the frees below). The colour
// specifications are null for an empty list; the palette raises 0x40000003 when it has more
// than 256 channels (or none), and borrows the library's channel depths.
SorvexJPXColorSpec* JPXColorSpecsFromList(const JP2KColorSpecList* list, int32_t* count);
void JPXFreeColorSpecs(SorvexJPXColorSpec* specs);
SorvexJPXPalette* JPXPaletteFromLibrary(const JP2KPalette* palette);
void JPXFreePalette(SorvexJPXPalette* palette);
