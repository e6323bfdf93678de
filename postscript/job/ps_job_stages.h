// The steps of a job the job loop calls: the page resource tree, the header, prolog and setup,
// page setup, page body, document trailer, the print port's set-up and the release of downloaded
// fonts. The loop, the setup, the page setup and the tree walks reach them through the table at
// the end, where tests of those callers put their fakes.
#pragma once

#include <vector>

#include "postscript/job/pd_print_controller.h"

// ---- Page resource tree ----
// Null while the tree is not built; every other tree entry takes a null tree.
CPDResTree* PSResTreeNew(PDDoc doc, ASUns8 annotMode, ASBool printing, ASInt32 options);
void PSResTreeFree(CPDResTree* tree);
// Records a page of the pre-scan: its resources, its annotations to print and, while no page has
// needed flattening, its forms.
void PSResTreeRecordPage(CPDResTree* tree, PDPrintController controller, PDPage page);
// The procset, font and custom-colour scan over every recorded resource.
void PSResTreeScanProcsets(CPDResTree* tree, PDPrintController controller);
// Allocates the page lists for numPages and resolves the tree's kinds.
void PSResTreeResolve(CPDResTree* tree, ASInt32 numPages);
// Undefines the page's resources after their last use (first use when printing in reverse).
void PSResTreeUndefinePageResources(CPDResTree* tree, PDPrintController controller,
                                    ASInt32 pageIndex, ASBool reverse);
void PSResTreePageDone(CPDResTree* tree, ASInt32 pageIndex);
// Called after the page's last emission of the job: its node goes, so the tree of a long job
// shrinks as the job runs.
void PSResTreeReleasePage(CPDResTree* tree, ASInt32 pageIndex);

// ---- What the job writes ----
void PSEmitDocHeader(PDPrintController controller, CPDResTree* tree);
// The custom colour comments of a job written without DSC comments.
void PSEmitCustomColorComments(PDPrintController controller);
void PSEmitPrologAndSetup(PDPrintController controller, CPDResTree* tree);
void PSEmitPageSetup(PDPrintController controller, CPDResTree* tree, ASInt32 pageIndex,
                     PDPage page);
// The page body through the flattener and the print port; prepares and releases the page's
// drawing record.
void PSEmitPageBody(PDPrintController controller, CPDResTree* tree, ASInt32 pageIndex, PDPage page);
void PSEmitDocTrailer(PDPrintController controller, CPDResTree* tree);

// ---- Fonts ----
// Releases the fonts of the page: mode 4 only marks them, mode 5 undefines and forgets the fonts
// downloaded at the current save level.
void PSReleasePageFonts(PDPrintController controller, ASInt32 mode);
// Releases the job's remaining downloaded fonts at its end.
void PSReleaseJobFonts(PDPrintController controller);
// Frees the per-job font usage entries.
void PSFreeFontUsage(PDPrintController controller);

// ---- What the resource tree's walks reach ----
struct CPDRes;
// The port's definition of a tree node's named resource.
void PSDefineResourceFromTree(CPDRes* node, PDPrintController controller);
// A font node's download with its resource comments, then its encoding.
void PSDownloadTreeFont(CPDRes* node, PDPrintController controller);
void PSDownloadTreeFontEncoding(PDPrintController controller, CPDRes* node);
// The PDFVars part of the setup: the procsets in their order with the glue between them.
void PSEmitPDFVarsProcset(PDPrintController controller, CPDResTree* tree);
// The procset numbers that part writes, in its order: none unless the procset policy is 0 (the
// job supplies them); plates says the job separates on the host.
std::vector<ASInt32> PSPDFVarsProcsets(const PDPrintParams* params, bool plates);
// The document's metadata block, once per job, with the header's creation date (or none).
struct ASTimeRec;
void PSEmitDocMetadata(PDPrintController controller, const ASTimeRec* date);
// Releases the page and drawing record that defining patterns and shadings in the setup held.
void PSReleaseResourcePage(PDPrintController controller);
// One page-box pdfmark (BleedBox, TrimBox or ArtBox).
void PSEmitPageBoxMark(const ASFixedRect* box, const char* boxName, ASStm stream);

// ---- The steps as their callers reach them ----
// The job loop, the setup, the page setup and the tree walks call these slots, never the steps by
// name, so that a test can put fakes in their place whatever the link and the compiler's batching
// of sources do (a call within one object would bypass a fake linked in by name).
struct PSJobStageProcs {
  CPDResTree* (*resTreeNew)(PDDoc doc, ASUns8 annotMode, ASBool printing, ASInt32 options);
  void (*resTreeFree)(CPDResTree* tree);
  void (*resTreeRecordPage)(CPDResTree* tree, PDPrintController controller, PDPage page);
  void (*resTreeScanProcsets)(CPDResTree* tree, PDPrintController controller);
  void (*resTreeResolve)(CPDResTree* tree, ASInt32 numPages);
  void (*resTreeUndefinePageResources)(CPDResTree* tree, PDPrintController controller,
                                       ASInt32 pageIndex, ASBool reverse);
  void (*resTreePageDone)(CPDResTree* tree, ASInt32 pageIndex);
  void (*emitDocHeader)(PDPrintController controller, CPDResTree* tree);
  void (*emitCustomColorComments)(PDPrintController controller);
  void (*emitPrologAndSetup)(PDPrintController controller, CPDResTree* tree);
  void (*emitPageSetup)(PDPrintController controller, CPDResTree* tree, ASInt32 pageIndex,
                        PDPage page);
  void (*emitDocTrailer)(PDPrintController controller, CPDResTree* tree);
  void (*releasePageFonts)(PDPrintController controller, ASInt32 mode);
  void (*releaseJobFonts)(PDPrintController controller);
  void (*freeFontUsage)(PDPrintController controller);
  void (*downloadTreeFont)(CPDRes* node, PDPrintController controller);
  void (*downloadTreeFontEncoding)(PDPrintController controller, CPDRes* node);
  void (*emitPDFVarsProcset)(PDPrintController controller, CPDResTree* tree);
  void (*emitDocMetadata)(PDPrintController controller, const ASTimeRec* date);
  void (*emitPageBoxMark)(const ASFixedRect* box, const char* boxName, ASStm stream);
  void (*resTreeReleasePage)(CPDResTree* tree, ASInt32 pageIndex);
};

// Process-wide; the table must outlive its use. Its empty slots, and all of them after null, are
// the job's own steps.
void PSSetJobStages(const PSJobStageProcs* procs);
// The table in force, every slot set.
const PSJobStageProcs& PSJobStages();
