// Raster ports of the graphics-manager stand-in (grafon_raster_*.cpp): image, window, bitmap and
// composite ports draw with Cairo, unantialiased, sampling at pixel centres, and record every
// call they receive.  What they draw is written back to the image's memory (image ports over a
// shared buffer, bitmap ports over a Win32 stand-in bitmap) when the port goes and when it is
// flushed; composite ports keep a premultiplied process image whose alpha is the coverage, and
// their composite server paints it into another port.
#pragma once

#include <cstdint>
#include <string>

#include "platform/tessel/tessel.h"

// The calls a raster port received, one "Member args" line each (as the recording test port
// writes them); "" for any other object.
const char* GrafonRasterPortTrace(TesselContainer port);
// Forgets the trace so far.
void GrafonRasterPortClearTrace(TesselContainer port);
// Writes what was drawn so far back to the port's image memory; false for other objects.
bool GrafonRasterPortFlush(TesselContainer port);
// The port's pixel at (x, y) of its image bounds as 8-bit RGB (composite ports: premultiplied,
// with the coverage as fourth value); false outside or for other objects.
bool GrafonRasterPortPixel(TesselContainer port, int32_t x, int32_t y, uint8_t* rgba);
// The trace of the raster port released last (ports made inside an entry).
std::string GrafonRasterPortLastTrace();
// Raster ports alive now.
int32_t GrafonAuditLiveRasterPorts();

namespace grafon {
struct ProcEntry;
// The raster file's members, looked up before every other table; a member called on an object
// that is not one of its raster ports goes on to the member the other tables give.
void* RasterProcFor(const char* interfaceName, const char* member);
// The members of the other tables (what ProcFor answered before raster ports drew).
void* BaseProcFor(const char* interfaceName, const char* member);
}  // namespace grafon
