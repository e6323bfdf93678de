// Error objects of the binder: holders, the thread's pending binder error and error trap, and
// the two core errors filled at bind time.  Nothing here raises.
#pragma once

#include <cstdint>
#include <exception>

#include "frame/binder/tessel_binding.h"
#include "frame/binder/tessel_string_atom.h"
#include "platform/tessel/tessel.h"

namespace Tessel_NT_MT {

// Owns one reference to a binder error object, or none.
class CTesselError : public std::exception {
 public:
  CTesselError() = default;
  explicit CTesselError(TesselErr error) : error_(error) {}  // adopts the reference
  explicit CTesselError(int32_t coreCode);
  CTesselError(const char* message, const char* component, int32_t id, int32_t value1,
               int32_t value2);
  CTesselError(const CTesselError& other);
  CTesselError& operator=(const CTesselError& other);
  ~CTesselError() override;

  TesselErr Get() const { return error_; }
  bool Empty() const { return error_ == nullptr; }
  // Gives up the held reference to the caller.
  TesselErr Detach();

  // "Invalid CTesselError" when empty.
  CTesselStringAtom GetMessage() const;
  // The message text, valid while the error object lives.
  const char* what() const noexcept override;
  // The empty text when empty.
  CTesselStringAtom GetComponent() const;
  int32_t GetID() const;  // 0 when empty
  // True when the error's component is that text and its id that number (an empty holder has
  // the empty component and id 0).
  bool IsComponentError(const char* component, int32_t id) const;
  // The earlier spelling of IsComponentError, for the callers not yet moved.
  bool Matches(const char* component, int32_t id) const { return IsComponentError(component, id); }

 private:
  TesselErr error_ = nullptr;
};

}  // namespace Tessel_NT_MT

// Another reference to an error object (Error "AddRef"); returns the object.
TesselErr TesselErrorAddRef(TesselErr error);
// Error "Release" through its fixed slot (a no-op while unbound).
void TesselErrorRelease(TesselErr error);

// Records an error object that an outside proc returned, taking over its reference.
void TesselErrorNote(TesselErr error);

// Calls a slot of an interface table and notes the error it answers: true when it answered none,
// false with no table.
template <class Proc, class... Args>
bool TesselAsk(TesselProcs table, uint32_t slot, Args... args) {
  if (!table) return false;
  TesselErr error = TesselSlot<Proc>(table, slot)(args...);
  if (error) TesselErrorNote(error);
  return error == nullptr;
}
void TesselErrorStore(const Tessel_NT_MT::CTesselError& holder);
bool CoreHasPendingTesselError();
// The pending error with one reference for the caller, or null; the pending error is cleared.
TesselErr TesselTakePendingError();
// Sets (or, with null, clears) the calling thread's error trap.
void TesselSetErrorTrap(Tessel_NT_MT::CTesselError* trap);

bool TesselBindCoreErrors();
void TesselUnbindCoreErrors();
// Core errors 0 and 1 (borrowed); core error 1 is what client objects return when they cannot
// make what was asked.
const Tessel_NT_MT::CTesselError& TesselCoreError(int32_t code);

// The per-thread rows of the thread context.
struct TesselPendingErrorState {
  Tessel_NT_MT::CTesselError pending;
  Tessel_NT_MT::CTesselError* trap = nullptr;
};

// The component that the library's own binder errors carry (client objects, the served procs,
// the font-engine glue): one spelling for all of them.
inline constexpr const char kTesselClientComponent[] = "VKT";
