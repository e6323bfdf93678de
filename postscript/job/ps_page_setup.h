// The page setup of a job: the page's DSC comments, its resources and the save that the page
// trailer restores.
#pragma once

#include "postscript/job/pd_print_controller.h"

// The longest page label the page comment carries, in bytes.
constexpr ASInt32 kPSPageLabelMax = 60;

void PSWritePageSetupDSC(PDPrintController controller, PDPage page, ASInt32 pageIndex,
                         CPDResTree* tree);
// Releases the page's drawing record that the page setup left for the body; nothing when the
// controller holds none.
void PSReleasePageDrawRec(PDPrintController controller);
