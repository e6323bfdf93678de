// The document's XMP metadata and the page boxes of a job as pdfmarks, for a later PDF producer.
#pragma once

#include "document/pd_metadata.h"
#include "document/pd_xmp_plain.h"
#include "postscript/job/pd_print_controller.h"

// Longest packet written; a larger one is left out.
constexpr size_t kPSMetadataMaxBytes = 65535;

// 1 when it wrote the metadata stream object of doc's XMP under name (e.g. "{Metadata_In_PS}").
ASInt32 PSEmitMetadataStream(const char* name, PDDoc doc, const ASTimeRec* date, ASBool eps,
                             ASStm stream);
// The changes made to a copy of the document's XMP before it goes into the job.
void PSPrepareMetadata(const ASTimeRec* date, PDXMP& xmp, const char* keywords, ASBool eps);
// The same on a copy held without the toolkit; false where only the toolkit can make them.
bool PSPreparePlainMetadata(const ASTimeRec* date, PDPlainXMP& xmp, const char* keywords,
                            ASBool eps);
