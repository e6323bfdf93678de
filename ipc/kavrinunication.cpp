/*
 * Joins a writer for one direction and a receive thread for the other into a two-way channel. Open
 * starts the thread before it opens the writer. The thread hands each message to the observers
 * under lock_, while Send writes on the caller's thread under send_lock_. Closing mutes the
 * observers, posts stop_, sets wake_ and joins the thread, and lifecycle_ keeps opening and
 * closing from overlapping.
 */
#include <limits>
#include <new>
#include <string>

#include "ipc/kavrinunication_private.h"

namespace kavrin {

using namespace win32;

// ---- Semaphore

Semaphore::Semaphore(LONG initial)
    : handle_(CreateSemaphoreA(nullptr, initial, std::numeric_limits<LONG>::max(), nullptr)) {
  if (!handle_) throw std::bad_alloc();
}

Semaphore::~Semaphore() { CloseHandle(handle_); }

void Semaphore::Release(LONG count) { ReleaseSemaphore(handle_, count, nullptr); }

DWORD Semaphore::Wait(DWORD milliseconds) { return WaitForSingleObject(handle_, milliseconds); }

void Semaphore::Drain() {
  // The zero time-out means this does not block: it ends at the first wait that finds no count.
  while (Wait(0) == WAIT_OBJECT_0) {
  }
}

// ---- KavrinunicateObservable

KavrinunicateObservable::~KavrinunicateObservable() = default;

void KavrinunicateObservable::Add(IKavrinunicateObserver* observer) {
  // The lock is recursive, so an observer may add or remove observers from inside its own call.
  std::lock_guard<std::recursive_mutex> guard(lock_);
  try {
    if (observer) observers_.push_back(observer);
  } catch (const std::bad_alloc&) {
    // Out of memory: the observer is not added; nothing may reach the host.
  }
}

void KavrinunicateObservable::Remove(IKavrinunicateObserver* observer) {
  // A notification running on another thread holds this lock for its whole walk, so Remove waits
  // for it to finish.
  std::lock_guard<std::recursive_mutex> guard(lock_);
  for (auto it = observers_.begin(); it != observers_.end(); ++it) {
    if (*it == observer) {
      observers_.erase(it);
      return;
    }
  }
}

template <typename Call>
void KavrinunicateObservable::Notify(Call call) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // By index: an observer that changes the list from inside its call must not
  // leave this walk on a freed element.
  for (std::size_t i = 0; i < observers_.size() && !muted_; ++i) {
    try {
      call(observers_[i]);
    } catch (...) {
      // An observer's exception must not end the receive thread (and the process).
    }
  }
}

void KavrinunicateObservable::NotifyReceive(const char* data, std::int32_t length) {
  Notify([&](IKavrinunicateObserver* o) { o->OnReceive(data, length); });
}

void KavrinunicateObservable::NotifyError(std::int32_t code) {
  Notify([&](IKavrinunicateObserver* o) { o->OnError(code); });
}

// ---- AwThread

AwThread::AwThread() : gate_(std::make_shared<Gate>()) {
  // The thread waits at the gate until Start, by which time the derived object is complete and Run
  // resolves to its override. It gets its own share of the gate, which therefore outlives the
  // object if need be.
  thread_ = std::thread(&AwThread::Entry, this, gate_);
}

AwThread::~AwThread() {
  if (!started_) {
    // Let the suspended thread end without running.
    cancelled_ = true;
    std::lock_guard<std::mutex> guard(gate_->mutex);
    gate_->cancelled = true;
    gate_->go = true;
    gate_->cv.notify_all();
  }
  if (thread_.joinable()) {
    // After Run the object is deleted on its own thread, which cannot join itself. If TakeHandle
    // was called, thread_ is empty and neither branch is reached.
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }
}

// The object may delete itself as soon as the gate opens, so the caller must not touch it after
// this call.
void AwThread::Start() {
  started_ = true;
  std::lock_guard<std::mutex> guard(gate_->mutex);
  gate_->go = true;
  gate_->cv.notify_all();
}

void AwThread::Entry(AwThread* self, std::shared_ptr<Gate> gate) {
  {
    std::unique_lock<std::mutex> lock(gate->mutex);
    gate->cv.wait(lock, [&] { return gate->go; });
    if (gate->cancelled) return;  // `self` may be gone already
  }
  self->Run();
  delete self;
}

// ---- Kavrinunication::ReceiveThread

class Kavrinunication::ReceiveThread final : public AwThread {
 public:
  ReceiveThread(Semaphore* stop, Semaphore* done, KavrinunicateObservable* observers,
                const std::string& direction, std::int32_t size, HANDLE wake)
      : stop_(stop),
        done_(done),
        observers_(observers),
        buffer_(new char[static_cast<std::size_t>(size)]()),
        wake_(wake) {
    // A direction that cannot be opened shows up as failed reads.
    reader_.Open(direction.c_str(), size);
  }

  // Entry deletes the object after Run, so this runs on the receive thread. It leaves a count in
  // stop_ that Open must drain, or the next thread would quit at its first check.
  ~ReceiveThread() override {
    stop_->Release(1);
    reader_.Close();
    buffer_.reset();
    done_->Release(1);
  }

  // Only a count in stop_ ends the loop. A read lasts up to 3000 ms, but setting wake_ makes it
  // return as a time-out, which leads straight back to the check of stop_.
  void Run() override {
    while (stop_->Wait(0) == WAIT_TIMEOUT) {
      std::int32_t length = 0;
      const std::int32_t r = reader_.Read(buffer_.get(), &length, kReceiveTimeout, wake_);
      if (r == 0) {
        // An empty message is taken from the peer but not passed to the observers.
        if (length > 0) observers_->NotifyReceive(buffer_.get(), length);
      } else if (r != static_cast<std::int32_t>(WAIT_TIMEOUT)) {
        observers_->NotifyError(128);
        // Pausing on wake_ instead of sleeping lets a stop cut the pause short.
        WaitForSingleObject(wake_, kReceiveErrorPause);
      }
    }
    reader_.Close();
  }

 private:
  Semaphore* stop_;
  Semaphore* done_;
  KavrinunicateObservable* observers_;
  KavrinunicateReader reader_;
  std::unique_ptr<char[]> buffer_;
  HANDLE wake_;
};

// ---- Kavrinunication

Kavrinunication::Kavrinunication() : wake_(CreateEventA(nullptr, 1, 0, nullptr)) {
  if (!wake_) throw std::bad_alloc();
}

Kavrinunication::~Kavrinunication() { CloseHandle(wake_); }

void Kavrinunication::AddObserver(IKavrinunicateObserver* observer) { observers_.Add(observer); }

void Kavrinunication::RemoveObserver(IKavrinunicateObserver* observer) {
  observers_.Remove(observer);
}

std::int32_t Kavrinunication::Open(bool server_side, const char* name, std::int32_t size) {
  std::lock_guard<std::mutex> life(lifecycle_);
  {
    std::lock_guard<std::mutex> guard(send_lock_);
    if (writer_.IsOpen()) return 183;
  }
  // Closed: no receive thread exists, and only Open and Close (excluded by
  // lifecycle_) start one.
  stop_.Drain();
  done_.Drain();
  if (name == nullptr || size <= 0) return -1;
  std::string receiving, sending;
  try {
    const std::string client = std::string("FROM_CLIENT_") + name;
    const std::string server = std::string("FROM_SERVER_") + name;
    // With the name "a", the server side receives on FROM_CLIENT_a and sends on FROM_SERVER_a; the
    // client side does the reverse, so each writer meets the other side's reader.
    receiving = server_side ? client : server;
    sending = server_side ? server : client;
    {
      std::lock_guard<std::recursive_mutex> guard(lock_);
      observers_.Mute(false);
    }
    ResetEvent(wake_);
    auto* thread = new ReceiveThread(&stop_, &done_, &observers_, receiving, size, wake_);
    // The handle must be taken before Start, since the object may be gone afterwards.
    receive_thread_ = thread->TakeHandle();
    thread->Start();
  } catch (...) {
    return -1;
  }
  bool opened;
  {
    std::lock_guard<std::mutex> guard(send_lock_);
    opened = writer_.Open(sending.c_str(), size) != 0;
  }
  if (!opened) {
    // The thread is already running, so it has to be stopped before Open can report the failure.
    stop_.Release(1);
    StopReceiveThread();
    return -1;
  }
  return 0;
}

void Kavrinunication::StopReceiveThread() {
  {
    // Waits for a notification in progress; none starts after this.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    observers_.Mute(true);
  }
  // The caller must have posted stop_ first: wake_ only ends the current wait, and without that
  // count the loop would go on and the join would not return.
  SetEvent(wake_);
  if (receive_thread_.joinable()) {
    receive_thread_.join();
    done_.Drain();
  }
}

void Kavrinunication::CloseChannel() {
  std::lock_guard<std::mutex> life(lifecycle_);
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    observers_.Mute(true);
  }
  {
    // Waits for a Send in progress to finish before the writer is closed.
    std::lock_guard<std::mutex> guard(send_lock_);
    // The count is posted only for an open channel; on a closed one there is no thread to take it.
    if (writer_.IsOpen()) stop_.Release(1);
    writer_.Close();
  }
  StopReceiveThread();
}

void Kavrinunication::Close() { CloseChannel(); }

std::int32_t Kavrinunication::Send(const char* data, std::int32_t length,
                                   std::int32_t milliseconds) {
  // Held for the whole write, so sends from several threads go one after another. Time spent
  // waiting for this lock is not part of milliseconds.
  std::lock_guard<std::mutex> guard(send_lock_);
  if (!writer_.IsOpen()) return 128;
  return writer_.Write(data, length, static_cast<DWORD>(milliseconds));
}

void Kavrinunication::Release() {
  // The receive thread uses stop_, done_, observers_ and wake_ of this object, so it must have
  // ended before the delete.
  CloseChannel();
  delete this;
}

}  // namespace kavrin
