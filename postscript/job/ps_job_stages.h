// The steps of a job the job loop calls: the page resource tree, the header, prolog and setup,
// page setup, page body, document trailer, the print port's set-up and the release of downloaded
// fonts. Tests of the loop link fakes in their place.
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
