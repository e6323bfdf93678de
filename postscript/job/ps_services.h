// What the library frame calls in the PostScript job generation.
#pragma once

#include "support/core/as_types.h"

// Fills the host byte of each PDFDocEncoding byte and the inverse (-1 where there is none), for
// the process's ANSI code page. False when the tables cannot be made.
ASBool PSEncodingTablesFill(ASInt16 pdfToHost[256], ASInt16 hostToPDF[256]);
// Frees the thread's font download tables.
void PSFontDownloadTerminate();
