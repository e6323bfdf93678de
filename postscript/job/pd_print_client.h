// The print client record through which a PostScript job reaches its caller: output, cancelling,
// page hooks, font checks and the job's own font procedures. Procedures receive the client record
// as their last argument unless noted; "stream" is the job's current output stream.
#pragma once

#include <cstdint>

#include "postscript/job/pd_print_params.h"
#include "support/files/as_files.h"
#include "support/notify/as_notify.h"
#include "support/streams/as_stm_record.h"

struct PDFontRec;
struct PDPrintClient;
struct PSFontDownloadState;
struct PSShowStringIn;
struct PSShowStringOut;
struct PSCJKFontResource;

using PDPrintClientProc = void (*)(ASStm stream, PDPrintClient* client);
using PDPrintClientPageProc = void (*)(ASStm stream, ASInt32 pageIndex, PDPrintClient* client);
using PDPrintClientFontProc = void (*)(ASStm stream, PDFontRec* font, PDPrintClient* client);
// Procedures whose arguments belong to the job alone; the caller only forwards them. They keep
// their real types so that a procedure of another shape cannot be installed.
using PSMapShowStringProc = ASBool (*)(ASStm stream, PDFontRec* font, const PSShowStringIn* in,
                                       const PSShowStringOut* out, ASInt32* written,
                                       ASInt32* positionsWritten, ASInt32* consumed,
                                       ASInt32* entry, PDPrintClient* client);
using PSCJKFontResourceProc = void (*)(PDFontRec* font, PSCJKFontResource* out,
                                       PDPrintClient* client);

struct PDPrintClient {
  ASUns32 size;
  PDDoc doc;
  PDPrintParams* params;
  void (*jobBegin)(PSPageRange* ranges, ASInt32 numRanges, ASStm stream, ASInt32 zero,
                   PDPrintClient* client);
  ASBool (*setupBegin)(PSPageRange* ranges, ASInt32 numRanges, ASStm stream, PDPrintClient* client);
  PDPrintClientProc setupEnd;
  void (*pageWillStart)(ASInt32 pageIndex, PDPrintClient* client);
  void (*pageBegin)(ASStm stream, ASInt32 pageIndex, ASInt32 zero, PDPrintClient* client);
  ASInt32 (*pagePlacement)(ASStm stream, ASInt32 pageIndex, PDPrintClient* client);
  void (*pageSetupEnd)(ASStm stream, ASInt32 value, PDPrintClient* client);
  void (*pageEnd)(ASStm stream, ASInt32 value, PDPrintClient* client);
  void (*drawPage)(ASStm stream, ASInt32 pageIndex, PDPage page, PDPrintClient* client);
  void (*pageDone)(ASStm stream, ASInt32 pageIndex, ASBool isLastPage, PDPrintClient* client);
  PDPrintClientProc jobEnd;
  ASInt32 (*encodingKind)(PDFontRec* font, PDPrintClient* client);
  void* unused60;
  PDPrintClientFontProc willDownloadFont;
  PDPrintClientFontProc didDownloadFont;
  ASBool (*willWriteEncoding)(ASStm stream, PDFontRec* font, PDPrintClient* client);
  PDPrintClientFontProc didWriteEncoding;
  void* unused80;
  void* unused84;
  ASBool (*isCancelled)(PDPrintClient* client);
  ASInt32 (*cancelled)(PDPrintClient* client);
  // The main output: returns the bytes taken.
  ASInt32 (*writeProc)(const void* bytes, ASInt32 count, PDPrintClient* client);
  ASInt32 (*writeProc2)(const void* bytes, ASInt32 count, PDPrintClient* client);
  void (*writeProcset)(ASStm stream, ASInt32 procsetNumber, PDPrintClient* client);
  // 1: the job treats the font as available to it.
  ASBool (*fontCheck)(PDFontRec* font, PDPrintClient* client);
  // Nonzero when the font was sent.
  ASBool (*downloadFont)(ASStm stream, PDFontRec* font, PDPrintClient* client, ASUns8 wholeFont);
  ASFileSys (*hostResourceFileSys)();
  void (*releaseFont)(ASStm stream, PDFontRec* font, ASBool emit, PDPrintClient* client);
  PDPrintClientFontProc fontProcSets;
  PSMapShowStringProc mapShowString;
  PSCJKFontResourceProc cjkFontResource;
  PDPrintClientProc clearIncrGlyphLists;
  // These two get the caller's clientData, not the client record, last.
  ASInt32 (*opiProc)(ASInt32 value, ASStm stream, void* clientData);
  ASInt32 (*hostProc)(int64_t value, ASInt32 a, ASInt32 b, void* clientData);
  ASInt32 pageOrdinal;
  void* clientData;
  PSFontDownloadState* fontState;
  ASInt32 vmUsed;
  ASInt32 (*progress)(ASInt32 pageOrdinal, ASInt32 pageCount, float percent, ASInt32 a, ASInt32 b,
                      void* progressData);
  void* progressData;
  void* unused172;
  void* plateColorSource;
  void* unused180;
};

// Runs the job of client's document and parameters; raises its codes.
void PDPrintJobStart(PDPrintClient* client);
// Raises 0x40000003 without a client; null when out of memory.
PSFontDownloadState* PSFontDownloadStateNew(PDPrintClient* client);
void PSFontDownloadStateFree(PSFontDownloadState* state);

// The job's own font and resource procedures, which the caller's client record forwards.
ASBool PSClientDownloadFont(ASStm stream, PDFontRec* font, PDPrintClient* client, ASUns8 wholeFont);
void PSClientReleaseFont(ASStm stream, PDFontRec* font, ASBool emit, PDPrintClient* client);
void PSClientFontProcSets(ASStm stream, PDFontRec* font, PDPrintClient* client);
// The glyph-mapping callback.
ASBool PSClientMapShowString(ASStm stream, PDFontRec* font, const PSShowStringIn* in,
                             const PSShowStringOut* out, ASInt32* written,
                             ASInt32* positionsWritten, ASInt32* consumed, ASInt32* entry,
                             PDPrintClient* client);
// The CJK font resource callback.
void PSClientCJKFontResource(PDFontRec* font, PSCJKFontResource* out, PDPrintClient* client);
void PSClientClearIncrGlyphLists(ASStm stream, PDPrintClient* client);
