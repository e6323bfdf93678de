// The page comment that opens each page of a job (once per printed plate when the job separates
// on the host), the plates' page set-up, and the undefinition of a tree resource after its last
// use.
#pragma once

#include "document/pd_doc.h"
#include "postscript/port/ps_plate_setup.h"
#include "support/core/as_types.h"
#include "support/streams/as_stm_record.h"

struct CPDRes;
struct PSPlateList;
class PDPSPrintPortImpl;
class _t_PDPrintController;

// "%%Page: label ordinal" on the controller's stream, or on the stream of each printed plate of
// the job's port, the ordinal counting every comment; a text label is written as a string literal.
void WritePageComment(_t_PDPrintController* controller, const char* label, ASBool labelIsText);
// The same with the plate list given (null: no plates).
void PSWritePageComments(_t_PDPrintController* controller, const PSPlateList* plates,
                         const char* label, ASBool labelIsText);
// Each printed plate's start of page: its plate colour comment, the page-label mark and the
// selection of the plate among the printed ones. The main output is flushed first.
void WritePagePlateSetup(_t_PDPrintController* controller, PDPage page);
// The resource's name and "/Category undefineRes"; 0 without writing when the category has no
// PostScript name.
ASInt32 UndefineResource(CPDRes* node, _t_PDPrintController* controller);
