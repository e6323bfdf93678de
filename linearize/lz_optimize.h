// The optimisation passes a save may run before it writes: identical resources made one, and
// page content streams shared and stored decoded.
#pragma once

#include <array>

#include "cos/cos.h"
#include "document/pd_doc.h"
#include "support/text/as_progress.h"

constexpr ASErrorCode kOptErrCancelled = 0x4000000A;    // "User canceled operation."
constexpr ASErrorCode kOptErrShortStream = 0x40010008;  // "Stream source is shorter than ..."
constexpr ASErrorCode kOptMsgDuplicateImages = 0x30030056;
constexpr ASErrorCode kOptMsgDuplicateBackgrounds = 0x30030057;

// Points every resource entry (but fonts, procedure sets and property lists) whose object equals
// one met earlier at that earlier object; the duplicates are left unreferenced. A null document
// returns at once. On an error nothing is changed.
void PDDocRemoveDuplicateResources(PDDoc doc, const ASProgressMonitorRec* progress,
                                   void* progressData, ASCancelProc cancel, void* cancelData);

// Shares the content streams used by several pages and replaces every content stream that is
// not Flate-encoded by one holding its decoded bytes; a page's Contents then names its streams.
// Streams of at most max(minLength, 1024) bytes are not shared. Raises 0x40000003 for a null
// document or a Contents that is not a stream or an array of streams, 0x40030041 when cancelled.
void PDDocConsolidatePageContents(PDDoc doc, ASInt32 minLength, ASInt32 unused,
                                  const ASProgressMonitorRec* progress, void* progressData,
                                  ASCancelProc cancel, void* cancelData);

namespace OptXobj {
// The content digest the duplicate remover gives an indirect object (for tests).
std::array<ASUns8, 16> DigestForTest(CosObj obj);
}  // namespace OptXobj
