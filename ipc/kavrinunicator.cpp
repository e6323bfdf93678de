#include "ipc/kavrinunicator.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace kavrin {

using namespace win32;

namespace {

constexpr int kResultFailure = 128;

// What a failed Acquire means to a caller of Write or Read.
std::int32_t AcquireFailure(DWORD r) {
  return r == WAIT_TIMEOUT ? static_cast<std::int32_t>(WAIT_TIMEOUT) : kResultFailure;
}

}  // namespace

KavrinunicatorBase::~KavrinunicatorBase() { KavrinunicatorBase::Close(); }

int KavrinunicatorBase::Open(const char* direction, std::int32_t data_size) {
  Close();
  if (direction == nullptr || data_size <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::string d(direction);
  read_event_ = CreateEventA(nullptr, 0, 0, (d + "_READ_EVENT_").c_str());
  write_event_ = CreateEventA(nullptr, 0, 0, (d + "_WRITE_EVENT_").c_str());
  bool ok = read_event_ && write_event_ &&
            section_.Create(1, 1, (d + "_METERED_SECTION_").c_str()) &&
            data_.Create((d + "_DATA_MAP_FILE_").c_str(), static_cast<std::uint32_t>(data_size)) &&
            info_.Create((d + "_INFO_MAP_FILE_").c_str(), sizeof(ChannelInfoBlock)) &&
            info_.usable() >= sizeof(ChannelInfoBlock);
  if (ok) {
    info_ptr_ = static_cast<ChannelInfoBlock*>(info_.view());
    // The first opener writes its size; an interlocked exchange keeps two first
    // openers with different sizes from both believing they won.
    std::int32_t seen = 0;
    std::atomic_ref<std::int32_t>(info_ptr_->data_size).compare_exchange_strong(seen, data_size);
    ok = seen == 0 || seen == data_size;
  }
  if (!ok) {
    Close();
    return 0;
  }
  data_size_ = data_size;
  return 1;
}

void KavrinunicatorBase::Close() {
  data_.Close();
  info_.Close();
  section_.Close();
  if (read_event_) CloseHandle(read_event_);
  if (write_event_) CloseHandle(write_event_);
  read_event_ = nullptr;
  write_event_ = nullptr;
  info_ptr_ = nullptr;
  data_size_ = 0;
}

KavrinunicateWriter::~KavrinunicateWriter() = default;

std::int32_t KavrinunicateWriter::Write(const char* data, std::int32_t length, DWORD milliseconds) {
  if (!info_ptr_) return kResultFailure;
  DWORD r = section_.Acquire(milliseconds);
  if (r != WAIT_OBJECT_0) return AcquireFailure(r);
  if (info_ptr_->state == kWritten) {
    section_.Release(1);
    return kResultFailure;
  }
  const std::int32_t copied = data_.WriteFrom(data, length);
  if (copied < 0 || copied < length) {
    info_ptr_->length = 0;
    info_ptr_->state = kEmpty;
    section_.Release(1);
    return kResultFailure;
  }
  info_ptr_->length = length;
  info_ptr_->state = kWritten;
  // A read signal still pending from an earlier message that was taken late
  // would end the wait below before this message is taken.
  ResetEvent(read_event_);
  section_.Release(1);
  SetEvent(write_event_);

  const bool timed_out = WaitForSingleObject(read_event_, milliseconds) == WAIT_TIMEOUT;
  ResetEvent(write_event_);

  r = section_.Acquire(milliseconds);
  if (r != WAIT_OBJECT_0) return AcquireFailure(r);
  std::int32_t result = 0;
  if (info_ptr_->state != kTaken) {
    info_ptr_->state = kEmpty;
    data_.Clear();
    result = timed_out ? static_cast<std::int32_t>(WAIT_TIMEOUT) : kResultFailure;
  }
  section_.Release(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return result;
}

KavrinunicateReader::~KavrinunicateReader() = default;

std::int32_t KavrinunicateReader::Read(char* buffer, std::int32_t* length, DWORD milliseconds,
                                       HANDLE interrupt) {
  if (!length) return kResultFailure;
  DWORD w;
  if (interrupt && write_event_) {
    const HANDLE both[2] = {write_event_, interrupt};
    w = WaitForMultipleObjects(2, both, 0, milliseconds);
    if (w == WAIT_OBJECT_0 + 1) return static_cast<std::int32_t>(WAIT_TIMEOUT);
  } else {
    w = WaitForSingleObject(write_event_, milliseconds);
  }
  if (w != WAIT_OBJECT_0) return static_cast<std::int32_t>(w);  // 258, or -1 when not open

  const DWORD r = section_.Acquire(milliseconds);
  if (r != WAIT_OBJECT_0) return AcquireFailure(r);
  if (info_ptr_->state != kWritten) {
    section_.Release(1);
    return kResultFailure;
  }
  // The length comes from the other process: a negative one is a failure, and
  // the copy never passes our buffer or the mapped block.
  const std::int32_t wanted = info_ptr_->length;
  std::int32_t copied = -1;
  if (wanted >= 0 && buffer) copied = data_.ReadInto(buffer, std::min(wanted, data_size_));
  std::int32_t result = 0;
  if (copied >= 0 && copied == wanted) {
    *length = copied;
    data_.Clear();
    info_ptr_->length = 0;
    info_ptr_->state = kTaken;
  } else {
    *length = copied < 0 ? 0 : copied;
    info_ptr_->length = *length;
    info_ptr_->state = kEmpty;
    result = kResultFailure;
  }
  section_.Release(1);
  SetEvent(read_event_);
  return result;
}

}  // namespace kavrin
