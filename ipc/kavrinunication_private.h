// The channel object behind IKavrinunication, its observer list and receive thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ipc/kavrin.h"
#include "ipc/kavrinunicator.h"
#include "platform/win32/win32_named.h"

namespace kavrin {

// Time-out of each read of the receive thread.
constexpr win32::DWORD kReceiveTimeout = 3000;
// Pause after a failed read, so a direction that cannot be read does not spin.
constexpr win32::DWORD kReceiveErrorPause = 100;

// An unnamed semaphore private to the process.
class Semaphore {
 public:
  explicit Semaphore(win32::LONG initial);
  virtual ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  void Release(win32::LONG count);
  win32::DWORD Wait(win32::DWORD milliseconds);
  // Takes every pending count.
  void Drain();

 private:
  win32::HANDLE handle_;
};

// Observers in registration order, called under the channel's lock.
class KavrinunicateObservable {
 public:
  explicit KavrinunicateObservable(std::recursive_mutex& lock) : lock_(lock) {}
  virtual ~KavrinunicateObservable();

  void Add(IKavrinunicateObserver* observer);
  void Remove(IKavrinunicateObserver* observer);
  // While muted (a stop was requested) notifications are dropped. Call under the lock.
  void Mute(bool muted) { muted_ = muted; }
  void NotifyReceive(const char* data, std::int32_t length);
  void NotifyError(std::int32_t code);

 private:
  template <typename Call>
  void Notify(Call call);

  std::recursive_mutex& lock_;
  std::vector<IKavrinunicateObserver*> observers_;
  bool muted_ = false;
};

// A thread made suspended and started later; it deletes its object when Run ends.
class AwThread {
 public:
  AwThread();
  virtual ~AwThread();
  AwThread(const AwThread&) = delete;
  AwThread& operator=(const AwThread&) = delete;

  virtual void Run() {}
  void Start();
  // Hands over the system thread, so that its end can be awaited after the object
  // has deleted itself. Take it before Start.
  std::thread TakeHandle() { return std::move(thread_); }

 private:
  struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool go = false;
    bool cancelled = false;
  };
  static void Entry(AwThread* self, std::shared_ptr<Gate> gate);

  std::thread thread_;
  std::shared_ptr<Gate> gate_;
  bool started_ = false;
  bool cancelled_ = false;
};

class Kavrinunication final : public IKavrinunication {
 public:
  Kavrinunication();

  void AddObserver(IKavrinunicateObserver* observer) override;
  void RemoveObserver(IKavrinunicateObserver* observer) override;
  std::int32_t Open(bool server_side, const char* name, std::int32_t size) override;
  void Close() override;
  std::int32_t Send(const char* data, std::int32_t length, std::int32_t milliseconds) override;
  void Release() override;
  virtual ~Kavrinunication();

 private:
  class ReceiveThread;
  void CloseChannel();
  // Stops the receive thread and waits for its end; the caller holds only lifecycle_.
  void StopReceiveThread();

  Semaphore stop_{0};
  Semaphore done_{0};
  // Guards the observer list; held during every notification.
  std::recursive_mutex lock_;
  KavrinunicateWriter writer_;
  KavrinunicateObservable observers_{lock_};
  std::thread receive_thread_;
  // Serialises Open, Close and Release. Never taken by the receive thread, so they
  // may wait for it.
  std::mutex lifecycle_;
  // Guards the writer. Send holds it while it waits for the peer, which is why it
  // is not lock_: the receive thread must be able to deliver meanwhile, or two
  // processes sending to each other would each wait for the other's delivery.
  std::mutex send_lock_;
  // Set to cut the receive thread's current wait short when stopping.
  win32::HANDLE wake_ = nullptr;
};

}  // namespace kavrin
