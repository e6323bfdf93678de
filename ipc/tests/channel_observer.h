// An observer that records what the channel hands it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ipc/kavrin.h"

// Calls may come from another thread than the test's, so both lists sit under one mutex and each
// arrival wakes the waiters.
class Recorder final : public IKavrinunicateObserver {
 public:
  void OnReceive(const char* data, std::int32_t length) override {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      messages_.emplace_back(data, static_cast<std::size_t>(length));
      cv_.notify_all();
    }
    // Runs after the lock is dropped and the message is recorded, so a callback may sleep, throw
    // or call messages(), which takes the same non-recursive mutex.
    if (on_receive) on_receive(data, length);
  }
  void OnError(std::int32_t code) override {
    std::lock_guard<std::mutex> guard(mutex_);
    errors_.push_back(code);
    cv_.notify_all();
  }
  // True when at least `count` messages (or errors) arrived in time.
  bool WaitMessages(std::size_t count, int ms = 5000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms),
                        [&] { return messages_.size() >= count; });
  }
  bool WaitErrors(std::size_t count, int ms = 5000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms),
                        [&] { return errors_.size() >= count; });
  }
  // Returns a copy made under the lock, so a test can compare it while more messages arrive.
  std::vector<std::string> messages() {
    std::lock_guard<std::mutex> guard(mutex_);
    return messages_;
  }
  std::vector<std::int32_t> errors() {
    std::lock_guard<std::mutex> guard(mutex_);
    return errors_;
  }

  // Read without the lock, so set it before messages can arrive.
  std::function<void(const char*, std::int32_t)> on_receive;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> messages_;
  std::vector<std::int32_t> errors_;
};

// Owns a channel object and releases it.
class Channel {
 public:
  // The object comes from the library's factory and goes back through Release, not delete. Copying
  // is off because two owners would release it twice.
  Channel() : c_(CreateKavrinunication()) {}
  ~Channel() {
    if (c_) c_->Release();
  }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  IKavrinunication* operator->() const { return c_; }
  IKavrinunication* get() const { return c_; }

 private:
  IKavrinunication* c_;
};
