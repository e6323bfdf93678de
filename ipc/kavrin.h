// Kavrin: a two-way message channel between two processes of the host.
//
// The host makes a channel with CreateKavrinunication, registers observers, and
// opens it with a name, a side and the largest message size; the peer process
// opens the same name with the other side. Messages from the peer reach every
// observer on the channel's receive thread. The host ends the channel with Release.
#pragma once

#include <cstdint>

#define KAVRIN_EXPORT __attribute__((visibility("default")))

// Implemented by the host; the channel never owns or frees observers.
class KAVRIN_EXPORT IKavrinunicateObserver {
 public:
  IKavrinunicateObserver();
  IKavrinunicateObserver(const IKavrinunicateObserver& other);
  IKavrinunicateObserver& operator=(const IKavrinunicateObserver& other);

  // `data` belongs to the receive thread and is valid only during the call.
  virtual void OnReceive(const char* data, std::int32_t length) = 0;
  // 128 for a failed read.
  virtual void OnError(std::int32_t code) = 0;

 protected:
  ~IKavrinunicateObserver() = default;
};

class KAVRIN_EXPORT IKavrinunication {
 public:
  IKavrinunication();
  IKavrinunication(const IKavrinunication& other);
  IKavrinunication& operator=(const IKavrinunication& other);

  // Adding one observer twice makes it called twice.
  virtual void AddObserver(IKavrinunicateObserver* observer) = 0;
  // Removes the first registration of the observer, if any.
  virtual void RemoveObserver(IKavrinunicateObserver* observer) = 0;
  // 0 when opened, 183 when already open, -1 on failure (a name over 99
  // characters, a size other than the peer's, objects that cannot be made).
  virtual std::int32_t Open(bool server_side, const char* name, std::int32_t size) = 0;
  // Safe when closed. Must not be called from an observer.
  virtual void Close() = 0;
  // 0 when the peer took the message, 258 when it did not in time, 128 on failure
  // or when the channel is closed.
  virtual std::int32_t Send(const char* data, std::int32_t length, std::int32_t milliseconds) = 0;
  // Closes the channel and frees the object. Must not be called from an observer.
  virtual void Release() = 0;

 protected:
  ~IKavrinunication() = default;
};

extern "C" KAVRIN_EXPORT IKavrinunication* CreateKavrinunication();
