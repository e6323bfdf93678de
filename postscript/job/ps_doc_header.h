// The job's DSC header, the custom-colour comments and the page rotation matrix the header and
// the page setup share.
#pragma once

#include "postscript/job/pd_print_controller.h"
#include "support/core/as_dates.h"
#include "support/core/as_fixed.h"

// A value of the controller's customColors table (held in the table itself), keyed by the
// colorant's name atom: kind 3 RGB (components -128..127) or 4 CMYK (0..1).
struct PSCustomColor {
  float kind;
  float components[4];
};

// The header; atEnd writes the page count at the end. The creation date goes to dateOut.
void PSEmitDocHeader(PDPrintController controller, PSPageRange* ranges, ASInt32 numRanges,
                     ASBool atEnd, ASTimeRec* dateOut);
void PSEmitCustomColors(PDPrintController controller);
// One "%%+ procset" line for each procset the controller's pages need, in table order.
void PSWriteProcsetLines(PDPrintController controller, ASStm stm);
// One "%%+" line for each procset resource the job's setup supplies, named as its resource
// comment names it, in the order it is written.
void PSWriteSuppliedProcsetLines(PDPrintController controller, ASStm stm);

// The matrix that maps the page's print box by its rotation, keeping the lower-left corner; false
// when the page needs none.
ASBool PSPageRotationMatrix(const ASFixedRect& box, ASInt32 rotate, ASFixedMatrix* matrix);
// The page's box for the print use mapped through its rotation matrix.
void PSPagePrintBox(PDPage page, ASFixedRect* box);
// The rounded and the exact bounding box lines: "%%<prefix>BoundingBox:" and
// "%%<prefix>HiResBoundingBox:"; shift moves a box with a negative corner to 0 0.
void PSWriteBoundingBox(ASStm stm, const char* prefix, ASFixedRect box, bool shift);
// The date record of the job's header, kept for the setup's metadata.
const ASTimeRec* PSJobHeaderDate(PDPrintController controller);
