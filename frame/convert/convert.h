// The conversion of an open document to a PostScript job: the default parameter records, the
// translation of the public records into the job's print parameters, the print client that
// carries the host's procedures into the job, and the conversion itself.
#pragma once

#include "frame/exports/sorvex.h"
#include "postscript/job/pd_print_client.h"
#include "support/core/as_errors.h"

constexpr ASErrorCode kConvertErrBadParams = 0x40000003;
// A font that cannot be found when missing fonts are errors; its warning code carries the name.
constexpr ASErrorCode kConvertErrFontNotFound = 0x20030032;
constexpr ASErrorCode kConvertWarnFontNotFound = 0x40030032;

// Borrowed, constant: the default record of version (null for a version that has none).
const SorvexConvertParams* ConvertDefaultParams(SorvexAPIVersion version);
// The size word version requires, or 0 for an unknown version.
ASUns32 ConvertParamsSize(SorvexAPIVersion version);
// The size word of SorvexPrintProcs that version reads.
ASUns32 ConvertPrintProcsSize(SorvexAPIVersion version);

// The print parameters of one conversion with the records they link to.
struct ConvertJobParams {
  PDPrintParams params;
  PSFlattenerParams settings;
  ASFixedRect clip;
};

// Fills job from the host's record under version: 0, or 0x40000003 (job untouched past its
// zeroed parameters) when the size word does not match. hasClipProc: the host's print procedures
// bring a clip procedure. May switch the thread's PostScript option on; under 0x370000 and
// 0x13880000 clears the word at cleared120 of the host's record (never of a default record).
ASErrorCode ConvertTranslateParams(SorvexAPIVersion version, const SorvexConvertParams* in,
                                   bool hasClipProc, ConvertJobParams* job);
// The flattener level of a public level word.
ASInt32 ConvertFlattenLevel(ASInt32 level);

// The conversion's block behind the print client (its clientData).
struct SorvexPrintHostBlock {
  void* clientData;
  SorvexWriteProc write;
  SorvexPrintProcs procs;  // zeros where not given
  ASUns16 pageSizeSwitch;
  ASInt32 lastWidth;
  ASInt32 lastHeight;
  ASUns16 stopped;  // a write fell short or the host cancelled
  ASUns16 missingFontsAreErrors;
};

using SorvexPrintClient = PDPrintClient;

// Zeroes client and fills it for one job: the document, parameters, host block, the job's font
// state, the callbacks always given and those for the host's procedures present in host->procs.
void ConvertPrintClientInit(PDPrintClient* client, PDDoc doc, PDPrintParams* params,
                            SorvexPrintHostBlock* host, PSFontDownloadState* fontState);
// The font check of the client: 1 when the job must treat the font as available to it.
ASBool ConvertFontCheck(PDFontRec* font, PDPrintClient* client);

// The whole conversion on the calling thread; raises its codes.
ASErrorCode ConvertRun(PDDoc doc, SorvexWriteProc write, const SorvexConvertParams* params,
                       const SorvexPrintProcs* printProcs, ASInt32 mediaWidth, ASInt32 mediaHeight,
                       void* clientData);
