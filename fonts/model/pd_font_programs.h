// Embedded font programs: whether a font carries one, and writing it out to a caller in typed
// segments (kind 1 text, 2 binary, 3 end).
#pragma once

#include "fonts/model/pd_font.h"
#include "support/streams/as_stm_class.h"

// The caller's program writer; each procedure may be null. A WriteProgramData call with null
// data announces a segment of that kind and length; calls with data deliver its bytes.
struct PDFontProgramWriterProcs {
  ASSize size;  // not read
  ASInt32 (*BeginProgram)(void* clientData);
  void (*EndProgram)(ASInt32 ok, void* clientData);
  ASInt32 (*WriteProgramData)(ASInt32 kind, const void* data, ASInt32 length, void* clientData);
};

constexpr ASErrorCode kPDErrCannotExtractFont = 0x40030019;
constexpr ASErrorCode kPDErrFontNotExtracted = 0x40030031;
// Bytes of the trailer that stands in for a missing third Type 1 segment.
constexpr ASInt32 kPDFontProgramTrailerSize = 532;
// The trailer itself (kPDFontProgramTrailerSize bytes and a NUL).
const char* PDFontProgramTrailer();

ASBool PDFontFindProgram(PDFont font);
ASInt32 PDFontIsEmbedded(PDFont font);
ASInt32 PDFontExportProgram(PDFont font, ASInt32 allowCompact,
                            const PDFontProgramWriterProcs* procs, void* clientData);
ASInt32 PDFontWriteProgram(void* clientData, ASInt32 allowCompact, const ASIOStm& stream,
                           ASAtom kind, ASInt32 length1, ASInt32 length2, ASInt32 length3,
                           const PDFontProgramWriterProcs* procs);
void PDFontCopyProgram(void* clientData, const PDFontProgramWriterProcs* procs,
                       const ASIOStm& stream);
