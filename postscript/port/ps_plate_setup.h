// Host separation plates: each plate's start of page, its default screen, the plate list made
// ready for a page body, and how plate streams become pages of the job.
#pragma once

#include "document/pd_doc.h"
#include "support/core/as_types.h"
#include "support/streams/as_stm_record.h"

struct PSPlateList;
class PDPSPrintPortImpl;
class _t_PDPrintController;

// Each printed plate's start of page, into its own stream: "%%PlateColor:", the page-label mark
// and the selection of the plate among the printed ones. The main output is flushed first.
void WritePlateSetup(const PSPlateList* plates, PDPSPrintPortImpl* port, ASInt32 pageNumber);
void PSWritePlateSetup(const PSPlateList* plates, ASStm main, PDDoc doc, ASInt32 pageNumber);
// Before a page body: a printed plate without a stream is not printed; the list's converted flag
// is cleared when no plate is converted.
void PreparePlates(PSPlateList* plates);
// Before a page body: each printed plate's default screen, or a comment that the printer's own
// halftone stays. The main output is flushed first.
void WritePlateHalftones(PDPSPrintPortImpl* port, PSPlateList* plates);

// ---- Plate streams in the job ----
// While a page is written with plates, the controller's stream is a buffer whose every flush
// copies its bytes to each printed plate; each plate's stream is a temporary stream, and after
// the page trailer the plates are appended to the job's output in list order, each a page of its
// own.
//
// A job's plate list: the colorants named in names, separated by commas (Cyan, Magenta, Yellow
// and Black are process plates 0 to 3, others spot plates; at most 32), every plate printed with
// the built-in screen; null when names is null or names no colorant. The list lives until
// PSFreeJobPlates.
PSPlateList* PSNewJobPlates(const char* names);
void PSFreeJobPlates(PSPlateList* plates);
// The job's port gets the host's plate list when the print parameters name one (their port option,
// a comma-separated colorant list); PSJobReleasePlates takes the port's list back and frees it.
void PSJobAttachPlates(_t_PDPrintController* controller);
void PSJobReleasePlates(_t_PDPrintController* controller);
// The port's plate list of the job, without making a port for the asking; null when none.
PSPlateList* PSJobPlates(_t_PDPrintController* controller);
// The number of plates printed per page (1 without plates).
int32_t PSPlatePagesPerPage(const PSPlateList* plates);
// Starts a page with plates: fresh temporary plate streams and the fan-out buffer as the
// controller's stream (the real output is kept to be given back); false without plates.
bool PSBeginPlatePage(_t_PDPrintController* controller, PSPlateList* plates);
// Ends it: the buffer flushed to the plates, the real output back as the controller's stream,
// and (when append is set) each printed plate's bytes appended to it; the temporary streams are
// closed on every path.
void PSEndPlatePage(_t_PDPrintController* controller, PSPlateList* plates, bool append);
