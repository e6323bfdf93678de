/*
 * Copies a caller's stamping record to full size and answers from it whether to report progress,
 * whether to stop and how far to turn. PDWatermarkSpecRead comes first, because members beyond the
 * caller's size must read as zero. The wrapper borrows a monitor and its client data, which must
 * stay valid until it is replaced or the wrapper destroyed.
 */
#include "optional-content/pd_watermark_spec.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace {

// Whether the monitor's size word covers the member and the member is set.
template <class Member>
bool Has(const ASProgressMonitorRec& monitor, Member ASProgressMonitorRec::*member, size_t offset) {
  // The size test comes first, so a member past the end of a shorter record is never read.
  return monitor.size >= offset + sizeof(Member) && monitor.*member != nullptr;
}

void EndOperation(const ASProgressMonitorRec* monitor, void* clientData) {
  if (monitor && Has(*monitor, &ASProgressMonitorRec::endOperation,
                     offsetof(ASProgressMonitorRec, endOperation)))
    monitor->endOperation(clientData);
}

}  // namespace

PDWatermarkSpec PDWatermarkSpecRead(const PDWatermarkSpec* given) {
  PDWatermarkSpec spec{};
  if (!given) return spec;
  std::memcpy(&spec, given, std::min<size_t>(given->size, sizeof spec));
  return spec;
}

void PDWatermarkResolvePageRange(ASInt32* first, ASInt32* last, ASInt32 pageCount) {
  for (ASInt32* index : {first, last}) {
    // With 10 pages, a range of -1 to -2 becomes 0 to 9.
    if (*index == -1 || *index == -3)
      *index = 0;
    else if (*index == -2)
      *index = pageCount - 1;
  }
}

bool PDWatermarkHasFullMonitor(const PDWatermarkSpec& spec) {
  const ASProgressMonitorRec* m = spec.progMon;
  using R = ASProgressMonitorRec;
  return m && Has(*m, &R::beginOperation, offsetof(R, beginOperation)) &&
         Has(*m, &R::endOperation, offsetof(R, endOperation)) &&
         Has(*m, &R::setDuration, offsetof(R, setDuration)) &&
         Has(*m, &R::setCurrValue, offsetof(R, setCurrValue));
}

bool PDWatermarkCancelled(const PDWatermarkSpec& spec) {
  return spec.cancelProc && spec.cancelProc(spec.cancelProcData) != 0;
}

ASInt32 PDWatermarkWholeDegrees(float rotation) {
  // Out-of-range and NaN rotations would make the conversion undefined; a whole turn is no turn.
  if (!std::isfinite(rotation)) return 0;
  // 725.9 truncates to 725 and gives 5; -90.5 gives -90, since fmod keeps the sign.
  return static_cast<ASInt32>(std::fmod(std::trunc(rotation), 360.0f));
}

void PDCDProgWrapper::SetMonitor(const ASProgressMonitorRec* monitor, void* clientData) {
  // Setting a null monitor ends the held operation early and leaves the destructor nothing to do.
  if (monitor_) EndOperation(monitor_, clientData_);
  monitor_ = monitor;
  clientData_ = clientData;
}

PDCDProgWrapper::~PDCDProgWrapper() {
  if (!monitor_) return;
  ASCatchToCode([&] { EndOperation(monitor_, clientData_); });
}
