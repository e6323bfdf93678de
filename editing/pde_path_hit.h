// Hit tests of path elements: the path replayed with its line style into a small raster port of
// the graphics manager over the pixels under test, asked whether stroke, fill or even-odd fill
// marks one of them.
#pragma once

#include "editing/pde_path.h"

class CTesselContainerRef;

// True when the painted path touches the point (16.16 user space).
ASBool PDEPathHitTestPoint(PDEPath path, ASFixed x, ASFixed y);
ASBool PDEPathHitTestRect(PDEPath path, ASFixed left, ASFixed top, ASFixed right, ASFixed bottom);
// The test over device pixels [x0, x1) x [y0, y1) under the scale matrix. Raises 0x40090002 when
// the graphics manager gives no image or port.
ASBool PDEPathHitTest(PDEPath path, ASInt16 x0, ASInt16 y0, ASInt16 x1, ASInt16 y1,
                      const float scale[6]);
// Replays the path, its matrix and line style into the bound port; true when done. Operations
// whose operands would run past the path data end the replay.
ASBool PDEPathToGrafonPath(const CTesselContainerRef& port, PDEPath path);

// The scale of the rectangle test for the largest magnitude `m` (16.16) of its sides.
float PDEPathHitRectScale(ASFixed m);
