// Moving annotations between documents: a document's annotations (all, or a chosen set) exported
// into a new FDF document, an FDF document's annotations imported onto the pages they name, and
// the annotations of one document copied onto the same pages of another. Copies leave a page
// without their appearances and with reply links turned into the parent's NM, which the
// importing side links again by name.
#pragma once

#include "annotations/pd_annot_objects.h"
#include "cos/cos.h"
#include "frame/core/core_globals.h"

// The client's say over each copy; an error inside a filter lets the copy through.
using PDDocWillExportAnnotProc = ASBool (*)(PDDoc doc, PDPage page, PDAnnot source, PDAnnot copy);
using PDDocWillImportAnnotProc = ASBool (*)(PDDoc doc, PDPage page, PDAnnot copy);

// The chosen annotations of one page; an AnnotSelection holds one of these per page of the
// source document, indexed by page.
struct AnnotSelectionRec {
  ASInt32 count;
  CosObj* annots;
};
using AnnotSelection = AnnotSelectionRec*;

// Raised by the imports when a document withholds the import (target) or export (source).
constexpr ASErrorCode kPDErrAnnotTransferNotPermitted = 0x20030028;

// Subtypes that never travel: Link, Movie, Popup, Screen, Watermark, 3D, Widget. A pop-up still
// travels with the annotation that owns it.
ASBool PDAnnotIsTransferExcluded(PDAnnot annot);
// Whether the subtype's handler and the filter let a copy leave or enter a page.
ASBool PDAnnotMayCopyOut(PDPage page, PDAnnot annot, PDAnnot copy, PDDocWillExportAnnotProc filter);
ASBool PDAnnotMayCopyIn(PDPage page, PDAnnot annot, PDDocWillImportAnnotProc filter);

// A new FDF Cos document (the caller closes it) whose FDF dictionary holds the copies in Annots
// and the source's ID. The reserved words are ignored; progress, filter and count may be null.
CosDoc PDDocExportAnnotsToFDF(PDDoc doc, ASInt32 reserved1, ASInt32 reserved2,
                              const ProgressMonitorProcs* progress, void* progressData,
                              PDDocWillExportAnnotProc filter, ASInt32* count);
// As above for the selected annotations only; the caller keeps the selection.
CosDoc PDDocExportSomeAnnotsToFDF(PDDoc doc, ASInt32 reserved1, ASInt32 reserved2,
                                  const ProgressMonitorProcs* progress, void* progressData,
                                  PDDocWillExportAnnotProc filter, AnnotSelection selection,
                                  ASInt32* count);
// Source page i to target page i for the pages both have; answers the objects gathered (pop-ups
// included). Raises 0x20030028 unless the source grants (annotation, export) and the target
// (annotation, import).
ASInt32 PDDocImportAnnotsFromDoc(PDDoc target, PDDoc source, const ProgressMonitorProcs* progress,
                                 void* progressData, PDDocWillImportAnnotProc filter);
// Each annotation to the page its Page entry names (others are dropped).
ASInt32 PDDocImportAnnotsFromFDF(PDDoc target, CosDoc fdf, ASInt32 reserved1, ASInt32 reserved2,
                                 ASInt32 reserved3, const ProgressMonitorProcs* progress,
                                 void* progressData, PDDocWillImportAnnotProc filter);
// The FDF dictionary's ID := the source trailer's ID pair (hexadecimal strings).
void FDFSetIDFromDoc(CosDoc fdf, PDDoc source);
// The FDF dictionary under Root, made (with Root when there is none) when missing.
CosObj FDFGetFDFDict(CosDoc fdf);

// The imports and FDFSetIDFromDoc at "CoreTool" selectors from this one on, or null; the exports
// are "PDModel" 313 and 376, behind their permission checks.
constexpr ASUns32 kPDAnnotTransferFirstSelector = 199;
ASFuncTableProc PDAnnotTransferCoreToolEntry(ASUns32 selector);
