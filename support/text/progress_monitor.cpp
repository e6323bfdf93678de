// Progress monitors and the shared text holder.
#include <cstdint>
#include <utility>

#include "support/text/as_progress.h"

// Shares one text wrapper among holders through a separately allocated count, and passes progress
// on to a client's procedure record. The count is a plain integer, so holders of one text must not
// be copied or destroyed on different threads at once. The monitor stores duration, value and text
// itself and forwards them when the record is complete; setting a value is also where cancellation
// is raised.
ASTextSP::ASTextSP(ASTextWrapper* wrapper) : wrapper_(wrapper) {
  if (!wrapper_) return;
  count_ = static_cast<ASInt32*>(ASMalloc(sizeof(ASInt32)));
  // The holder owns the wrapper from the call on. The destructor does not run for an unfinished
  // object, so the wrapper is deleted here before raising.
  if (!count_) {
    delete wrapper_;
    wrapper_ = nullptr;
    ASRaise(kASErrNoMemory);
  }
  *count_ = 1;
}

ASTextSP::ASTextSP(const ASTextSP& other) noexcept
    : wrapper_(other.wrapper_), count_(other.count_) {
  if (count_) ++*count_;
}

ASTextSP::ASTextSP(ASTextSP&& other) noexcept
    : wrapper_(std::exchange(other.wrapper_, nullptr)),
      count_(std::exchange(other.count_, nullptr)) {}

// The parameter is already a copy, so after the swap it carries the old wrapper away and releases
// it, which also covers self-assignment.
ASTextSP& ASTextSP::operator=(ASTextSP other) noexcept {
  std::swap(wrapper_, other.wrapper_);
  std::swap(count_, other.count_);
  return *this;
}

ASTextSP::~ASTextSP() {
  if (count_ && --*count_ == 0) {
    delete wrapper_;
    ASFree(count_);
  }
}

ASProgressMonitorC::ASProgressMonitorC(const ASProgressMonitorRec* procs, void* clientData,
                                       ASCancelProc cancel, void* cancelData,
                                       ASErrorCode cancelCode)
    : procs_(procs),
      clientData_(clientData),
      cancel_(cancel),
      cancelData_(cancelData),
      cancelCode_(cancelCode) {
  // The record must reach its set-text procedure and carry all five value procedures.
  reporting_ = procs_ && procs_->size > offsetof(ASProgressMonitorRec, setText) &&
               procs_->setDuration && procs_->setCurrValue && procs_->getDuration &&
               procs_->getCurrValue && procs_->setText;
}

ASProgressMonitorC::~ASProgressMonitorC() {
  // Closes an operation that was begun but not ended; EndOperation clears begun_, so the client is
  // not told twice.
  if (begun_ && procs_ && procs_->endOperation) procs_->endOperation(clientData_);
}

void ASProgressMonitorC::BeginOperation() {
  if (procs_ && procs_->beginOperation) procs_->beginOperation(clientData_);
  lastReported_ = 0;
  increments_ = 0;
  begun_ = true;
}

void ASProgressMonitorC::EndOperation() {
  if (procs_ && procs_->endOperation) procs_->endOperation(clientData_);
  begun_ = false;
}

void ASProgressMonitorC::SetDuration(ASInt32 duration) {
  duration_ = duration;
  if (reporting_) procs_->setDuration(duration, clientData_);
}

void ASProgressMonitorC::SetCurrentValue(ASInt32 value) {
  current_ = value;
  if (reporting_ && value >= 0 && value < duration_) {
    const int64_t moved = static_cast<int64_t>(value) - lastReported_;
    // Reports moves of at least half a percent. With duration 1000 and last report 0, value 4
    // gives 800 and is held back, while 5 gives 1000 and passes.
    if ((moved < 0 ? -moved : moved) * 200 >= duration_) {
      procs_->setCurrValue(value, clientData_);
      lastReported_ = value;
    }
  }
  if (IsCancelled()) ASRaise(cancelCode_);
}

void ASProgressMonitorC::IncrementValue() { SetCurrentValue(++increments_); }

ASBool ASProgressMonitorC::IsCancelled() { return cancel_ && cancel_(cancelData_) ? 1 : 0; }

void ASProgressMonitorC::SetText(const ASTextSP& text) {
  text_ = text;
  if (reporting_) procs_->setText(text_.text(), clientData_);
}

void ASProgressMonitorC::ReportError(ASErrorCode code) {
  if (code == kASErrNone) return;
  char message[200] = {};
  ASGetErrorString(code, message, sizeof message);
  // A code without a message leaves the previous text in place.
  if (!message[0]) return;
  SetText(ASTextSP(new ASTextWrapper(ASTextFromEncoded(message, 0))));
}
