// Progress of planning a linearized save.
#include "linearize/lz_monitor.h"

#include <algorithm>

PDLinMonitor::PDLinMonitor(ASErrorCode statusCode, const PDDocSaveParamsRec* params,
                           ASErrorCode cancelCode)
    : ASProgressMonitorC(
          params ? params->progressProcs : nullptr, params ? params->progressData : nullptr,
          params ? params->cancelProc : nullptr, params ? params->cancelData : nullptr, cancelCode),
      params_(params) {
  BeginOperation();
  SetTextFromCode(statusCode);
  SetDuration(0);
  AddPhase(0, 0);
}

PDLinMonitor::~PDLinMonitor() {
  EndOperation();
  phases_.clear();
}

// Phase ends are running totals: 10 steps of 3 and then 4 of 5 end at 30 and 50. A negative count
// or weight adds nothing, and the total stops at INT32_MAX instead of wrapping.
void PDLinMonitor::AddPhase(ASInt32 count, ASInt32 weight) {
  const int64_t total =
      static_cast<int64_t>(total_) + static_cast<int64_t>(std::max(count, 0)) * std::max(weight, 0);
  total_ = static_cast<ASInt32>(std::min<int64_t>(total, INT32_MAX));
  SetDuration(total_);
  phases_.push_back(Phase{weight, total_});
}

// Jumping to the end value makes up for steps not taken, so the next phase starts where this one's
// range stops.
void PDLinMonitor::NextPhase() {
  if (phases_.empty()) return;
  value_ = end_;
  SetCurrentValue(value_);
  phases_.pop_front();
  if (!phases_.empty()) {
    weight_ = phases_.front().weight;
    end_ = phases_.front().end;
  }
}

// With value 28, weight 3 and end 30 the step is dropped.
void PDLinMonitor::Step() {
  if (phases_.empty() || static_cast<int64_t>(value_) + weight_ > end_) return;
  value_ += weight_;
  SetCurrentValue(value_);
}
