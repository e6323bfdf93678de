// Print parameter defaults, the job's copy of a caller's parameters, and the page ranges with
// the iterator that lists their pages.
#include "postscript/job/pd_print_params.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "support/core/as_errors.h"
#include "support/core/as_memory.h"

namespace {

// Prepares the input of a print job: default parameters, a private copy of the caller's record,
// and page lists. PSPrintParamsTake lays the caller's record over the defaults.
// PSPageRangesNormalize then fits the ranges to the document, and PSPageIteratorInit expands them
// into an array of page indexes that PSPageIteratorFree releases. Both range functions modify the
// array they are given, so a caller that needs its original ranges must pass a copy.
constexpr ASErrorCode kBadRecord = 0x40000003;
constexpr ASUns32 kLargestRecord = 65536;
constexpr ASInt32 kFlagSTLevel = 75;

// Odd-only ranges hold even indexes, even-only ones odd indexes.
bool WrongParityFirst(const PSPageRange& r) {
  return (r.kind == -4 && (r.first & 1) != 0) || (r.kind == -5 && (r.first & 1) == 0);
}
bool WrongParityLast(const PSPageRange& r) {
  return (r.kind == -4 && (r.last & 1) != 0) || (r.kind == -5 && (r.last & 1) == 0);
}

}  // namespace

void PDPrintParamsInit(PDPrintParams* params) {
  if (!params) return;
  // Zero is the default for fields not assigned below. Setting size makes the record acceptable to
  // PSPrintParamsTake, which refuses 0.
  memset(params, 0, sizeof *params);
  params->size = sizeof *params;
  params->annotSubMode = 1;
  params->emitPS = 1;
  params->psLevel = 2;
  static constexpr ASInt16 kPolicies[8] = {2, 0, 0, 1, 0, 0, 0, 0};
  memcpy(params->resPolicy, kPolicies, sizeof kPolicies);
  params->emitShowpage = 1;
  params->emitDSC = 1;
  params->emitPDFVars = 1;
  params->allowBinary = 1;
  params->scalePercent = 100.0f;
  params->placementOptionA = 1;
  params->epsClip = 1;
  params->emitTransfer = 1;
  params->emitBlackGeneration = 1;
  params->emitUndercolorRemoval = 1;
  params->placementOptionB = 1;
  params->resolution = 300;
  params->gradientResolution = 150;
  params->flattenLevel = 80;
  params->copies = 1;
  params->emitFlatness = 1;
  params->workingSpacesAsDevice = 1;
  for (ASInt32& intent : params->profileIntent) intent = 1;
}

void PSFlattenerParamsInit(PSFlattenerParams* settings) {
  if (!settings) return;
  memset(settings, 0, sizeof *settings);
  settings->size = sizeof *settings;
  settings->resolutionA = 150.0f;
  settings->resolutionB = 300.0f;
  settings->resolutionC = 800.0f;
  settings->tileSize = 250;
  settings->memoryLimit = 5243000;
  settings->flagPO = 1;
}

void PSPrintParamsTake(const PDPrintParams* in, PDPrintParams* out,
                       PSFlattenerParams* flattenerOut) {
  if (!in || in->size == 0 || in->size > kLargestRecord) ASRaise(kBadRecord);
  // Defaults go in first, so fields beyond the end of a shorter record keep them. The copy is
  // shallow: out->ranges still points to the caller's array.
  PDPrintParamsInit(out);
  memcpy(out, in, std::min<size_t>(in->size, sizeof *out));
  PSFlattenerParamsInit(flattenerOut);
  if (in->flattener) memcpy(flattenerOut, in->flattener, sizeof *flattenerOut);
  // Applied after the caller's settings, so a level of 75 or more overrides their flagST; a lower
  // level leaves it alone. The default level of 80 sets it.
  if (out->flattenLevel >= kFlagSTLevel) flattenerOut->flagST = 1;
  out->flattener = flattenerOut;
  // The caller's texts need not be terminated within their fields.
  for (char* text : {out->profileName, out->colorSettingsPath, out->rgbProfilePath,
                     out->cmykProfilePath, out->grayProfilePath, out->outputProfilePath})
    text[255] = '\0';
}

ASInt32 PSPageRangesNormalize(PSPageRange* ranges, ASInt32 count, ASInt32 lastIndex) {
  if (!ranges || count < 1) return 0;
  // Kept ranges move forward in place; kept never exceeds i, so no unread entry is overwritten.
  ASInt32 kept = 0;
  for (ASInt32 i = 0; i < count; ++i) {
    PSPageRange r = ranges[i];
    if (count == 1 && r.first == -1) {
      r.first = 0;
      r.last = lastIndex;
    }
    if (WrongParityFirst(r)) ++r.first;
    // A negative last page means the end of the document. Clamping comes before the parity step:
    // with lastIndex 9, kind -4 and 3 to 20, first becomes 4 and last becomes 9, then 8. A range
    // starting past the end is dropped.
    if (r.last < 0 || r.last > lastIndex) r.last = lastIndex;
    if (WrongParityLast(r)) --r.last;
    if (r.last >= r.first) ranges[kept++] = r;
  }
  return kept;
}

void PSPageIteratorInit(PSPageIterator* iterator, PSPageRange* ranges, ASInt32 count,
                        ASInt32 groupSize, ASBool reverse) {
  *iterator = PSPageIterator{};
  iterator->groupSize = groupSize < 1 ? 1 : groupSize;
  if (!ranges || count < 0) count = 0;
  if (count == 1) {
    if (ranges[0].last < ranges[0].first) ranges[0].last = ranges[0].first;
    if (ranges[0].last == ranges[0].first) ranges[0].kind = -3;
  }
  // Counted in 64 bits so that many long ranges cannot overflow the sum before it is compared with
  // the limit.
  int64_t total = 0;
  for (ASInt32 i = 0; i < count; ++i) {
    PSPageRange& r = ranges[i];
    if (WrongParityFirst(r)) ++r.first;
    if (r.last >= r.first)
      total += (static_cast<int64_t>(r.last) - r.first) / PSPageRangeStep(r) + 1;
  }
  if (total > INT_MAX / static_cast<int64_t>(sizeof(ASInt32))) ASRaise(kASErrNoMemory);
  // Even without a usable range the list gets one entry, so count is at least 1 after a successful
  // call.
  if (total == 0) {
    iterator->pages = static_cast<ASInt32*>(ASCallocOrRaise(1, sizeof(ASInt32)));
    iterator->count = 1;
    iterator->lastGroupSize = 1;
    return;
  }
  auto* pages = static_cast<ASInt32*>(ASCallocOrRaise(static_cast<ASSize>(total), sizeof(ASInt32)));
  ASInt32 n = 0;
  iterator->minPage = INT_MAX;
  iterator->maxPage = 0;
  for (ASInt32 i = 0; i < count; ++i) {
    PSPageRange& r = ranges[i];
    if (r.last < r.first) continue;
    const ASInt32 step = PSPageRangeStep(r);
    // Trims last to a page that is really listed, so maxPage is exact: 0 to 5 with a step of 2
    // ends at 4.
    r.last = r.first + (r.last - r.first) / step * step;
    for (ASInt32 page = r.first;; page += step) {
      pages[n++] = page;
      if (page >= r.last) break;
    }
    iterator->minPage = std::min(iterator->minPage, r.first);
    iterator->maxPage = std::max(iterator->maxPage, r.last);
  }
  iterator->count = n;
  // Stored before the second allocation below, so the iterator already owns the list if that one
  // raises.
  iterator->pages = pages;
  const ASInt32 g = iterator->groupSize;
  // Gives a full group when the count divides evenly: 6 pages in threes give 3, while 7 give 1.
  iterator->lastGroupSize = (n - 1) % g + 1;
  if (!reverse) return;
  // Groups keep their inner order and change places; the short last group comes first.
  auto* reversed = static_cast<ASInt32*>(ASCallocOrRaise(static_cast<ASSize>(n), sizeof(ASInt32)));
  ASInt32 out = 0;
  // Seven pages in groups of three come out as 6, 3, 4, 5, 0, 1, 2. The old size is subtracted
  // before it is replaced by g.
  for (ASInt32 end = n, size = iterator->lastGroupSize; end > 0; end -= size, size = g) {
    for (ASInt32 k = end - size; k < end; ++k) reversed[out++] = pages[k];
  }
  ASFree(pages);
  iterator->pages = reversed;
}

void PSPageIteratorFree(PSPageIterator* iterator) {
  if (!iterator) return;
  ASFree(iterator->pages);
  // Clearing the fields lets the job free the list early and its holder call this again later.
  iterator->pages = nullptr;
  iterator->count = 0;
}
