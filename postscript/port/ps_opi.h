// OPI comments around proxy images and forms, and PostScript XObjects passed through to the job.
#pragma once

#include <cstdint>

#include "cos/cos.h"
#include "support/streams/as_stm_record.h"

struct OPIRec;
class PDPSPrintPortImpl;

// The OPI information record behind the holder that StartOPI and EndOPI receive, or null.
using PSOPIInfoProc = const OPIRec* (*)(intptr_t holder);
// Installs the reader of holders (null: none, and no image carries OPI information for the port).
void PSSetOPIInfoProc(PSOPIInfoProc proc);
// The reader the print port's start installs: the holder is the content machine's OPI resource
// (an `OPI` CachedRes) and its record is the information.
const OPIRec* PSOPIRecordOfResource(intptr_t holder);

// Opens the OPI bracket: false (nothing written) without information or when the client's OPI
// procedure declines; else "save", a colour-space id scope, one more save level and the comments.
// A failure after the save propagates with the save level left open; saved (when given) tells
// whether the save was written.
bool PSStartOPI(PDPSPrintPortImpl* port, const OPIRec* info, bool* saved = nullptr);
// Closes what PSStartOPI opened; nothing without information.  The fonts downloaded inside the
// bracket are forgotten first, since its restore takes them (unless fonts live in global VM).
void PSEndOPI(PDPSPrintPortImpl* port, const OPIRec* info);
// Copies the decoded PostScript of a PostScript XObject (its PS stream when it has Subtype2)
// followed by a newline.
void PSCopyPSXObject(ASStm out, CosObj xobject);
