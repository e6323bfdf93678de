// The JBIG2Globals pass of page insertion, page deletion and the document save: finds the JBIG2
// images of pages, groups them by globals stream and points them at smaller globals.
#pragma once

#include <cstdint>
#include <vector>

#include "document/pd_doc.h"
#include "support/text/as_progress.h"

constexpr ASErrorCode kJBIG2ErrPass = 0x40030040;
constexpr ASErrorCode kJBIG2ErrCancelled = 0x40030041;
constexpr ASErrorCode kJBIG2ErrBadRange = 0x40000003;
// Globals streams longer than this are only marked during insertion and deletion.
constexpr ASInt32 kJBIG2LargeGlobals = 300000;

// The save's part: the images marked "MRVA_JBIG2Unoptimized" true get new globals and lose the
// mark. Raises 0x40030041 when the cancel proc asks to stop, 0x40030040 on any failure.
void JBIG2GlobalsOptimizeMarked(PDDoc doc, const ASProgressMonitorRec* monitor, void* monitorData,
                                ASCancelProc cancel, void* cancelData);
// Pages first..last (all pages with allPages), restricted to the listed globals when a list is
// given. Raises 0x40000003 for a range outside the document, 0x40030040 on any failure.
void JBIG2GlobalsOptimizePages(PDDoc doc, const std::vector<uint32_t>* list, ASInt32 first,
                               ASInt32 last, ASBool allPages);
// The globals streams the images of pages first..last use, in the order first met.
std::vector<uint32_t> JBIG2GlobalsCollect(PDDoc doc, ASInt32 first, ASInt32 last);

// The save's entry for flag 0x200 (JBIG2Globals of marked images), as the document layer names it.
void PDDocOptimizeJBIG2(PDDoc doc, const ASProgressMonitorRec* monitor, void* monitorData,
                        ASCancelProc cancel, void* cancelData);

// Page deletion's part: the JBIG2 global streams the pages use, kept until the pages are gone;
// null for none. Page insertion's part: scans the JBIG2 global streams of the images of pages
// first to min(last, first + 100).
void* PDDocCollectJBIG2Globals(PDDoc doc, ASInt32 first, ASInt32 last);
void PDDocReleaseJBIG2Globals(PDDoc doc, void* globals);
void PDDocScanJBIG2Globals(PDDoc doc, ASInt32 reserved, ASInt32 first, ASInt32 last,
                           ASInt32 reserved2);

// Fills the JBIG2 slots of the document layer's neighbours; the core start calls it.
void JBIG2PassFillDocNeighbours();
