// Pattern servers of the graphics-manager stand-in: what NewPatternServer keeps of its arguments,
// read back by the paint interface (GetType answers 3, GetPatternParameters gives them all).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/tessel/tessel.h"

// Paint type of a pattern server, as GetType answers it.
constexpr int32_t kGrafonPaintPattern = 3;

// A pattern server's cell: its box, steps and matrix, the serial and flag word it was made with
// and the count of its paint list (one server of the list is kept).
struct GrafonPatternGeometry {
  float box[4];
  float steps[2];
  float matrix[6];
  intptr_t serial;
  intptr_t flags;
  intptr_t paintCount;
};

// NewPatternServer (out, cell port, box, steps, matrix or 0, first paint of the paint list or null,
// paint count, serial, flags): the port and paint are kept with a reference each, the pointed-to
// values are copied.
using GrafonNewPatternServerProc = TesselErr (*)(TesselContainer* out, TesselContainer port,
                                                 intptr_t box, intptr_t steps, intptr_t matrix,
                                                 TesselContainer paint, intptr_t paintCount,
                                                 intptr_t serial, intptr_t flags);

// The parameters of a pattern server; the containers are borrowed.  A server made over a colour
// space gives it as colorSpace, one made with a function gives it as function; geometry may be
// null.
using GrafonPaintGetPatternParametersProc = TesselErr (*)(TesselContainer paint,
                                                          TesselContainer* colorSpace,
                                                          TesselContainer* displayListPort,
                                                          TesselContainer* paintList,
                                                          TesselContainer* function, float* matrix,
                                                          GrafonPatternGeometry* geometry);

// Test hooks: null for anything but a pattern server of the stand-in; the containers borrowed.
const GrafonPatternGeometry* GrafonTestPatternGeometry(TesselContainer server);
TesselContainer GrafonTestPatternPort(TesselContainer server);
TesselContainer GrafonTestPatternPaint(TesselContainer server);
// The components a constant server of the stand-in was made with; empty for anything else.
std::vector<float> GrafonTestConstantValues(TesselContainer server);
// What the last pattern server made (by any thread) kept: its geometry, whether it got a cell
// port, and the components of its paint when that is a constant server.
struct GrafonPatternMade {
  GrafonPatternGeometry geometry{};
  bool hasPort = false;
  std::vector<float> paintValues;
};
GrafonPatternMade GrafonTestLastPattern();
