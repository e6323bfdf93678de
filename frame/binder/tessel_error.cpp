// Error objects of the binder and the per-thread pending binder error.
#include "frame/binder/tessel_error.h"

#include <new>
#include <string_view>

#include "frame/binder/tessel_catalogue.h"
#include "support/core/as_thread.h"

using Tessel_NT_MT::CTesselError;
using Tessel_NT_MT::CTesselStringAtom;

namespace {

constexpr const char* kInvalidError = "Invalid CTesselError";

// Filled at bind time, emptied at unbind; written only under the library's start lock.
CTesselError gCoreErrors[2];

// Queries pass false, so a thread that never stored an error gets no state allocated. Null comes
// back without a thread context, without existing state when make is false, or when the allocation
// fails; callers must check for it.
TesselPendingErrorState* ThreadState(bool make) {
  ASThreadContext* context = ASGetThreadContext();
  if (!context) return nullptr;
  if (!context->tesselError && make)
    context->tesselError = new (std::nothrow) TesselPendingErrorState;
  return context->tesselError;
}

void StopThread(ASThreadContext* context) {
  delete context->tesselError;
  // Cleared so that a later ThreadState call can't return the deleted state.
  context->tesselError = nullptr;
}

const ASThreadModule kTesselErrorModule = {"tessel_error", 0, nullptr, kASStopAtoms - 10,
                                           &StopThread};
AS_REGISTER_THREAD_MODULE(kTesselErrorModule);

}  // namespace

// Hands back the same pointer so that it can be used directly in a return or an initializer.
// Without the table's AddRef slot no reference is counted.
TesselErr TesselErrorAddRef(TesselErr error) {
  if (auto add = TesselSlot<TesselErrorAddRefProcV2>(TesselErrorTable, TesselErrorSlot::AddRef))
    add(error);
  return error;
}

void TesselErrorRelease(TesselErr error) {
  if (auto release = TesselSlot<TesselErrorReleaseProc>(TesselErrorTable, TesselErrorSlot::Release))
    release(error);
}

namespace Tessel_NT_MT {

CTesselError::CTesselError(int32_t coreCode) {
  // The returned reference is kept as it is, without a further AddRef, and the destructor gives it
  // back.
  if (TesselProcs e = GetTesselErrorProcs())
    error_ = TesselSlot<TesselGetCoreErrorProc>(e, TesselErrorSlot::GetCoreError)(coreCode);
}

CTesselError::CTesselError(const char* message, const char* component, int32_t id, int32_t value1,
                           int32_t value2) {
  if (TesselProcs e = GetTesselErrorProcs())
    error_ = TesselSlot<TesselNewErrorProc>(e, TesselErrorSlot::NewError)(message, component, id,
                                                                          value1, value2);
}

CTesselError::CTesselError(const CTesselError& other)
    : std::exception(other), error_(TesselErrorAddRef(other.error_)) {}

CTesselError& CTesselError::operator=(const CTesselError& other) {
  TesselErr old = error_;
  // The new reference is added before the old one is released. In a self-assignment the other
  // order could free the error while it is still needed.
  error_ = TesselErrorAddRef(other.error_);
  TesselErrorRelease(old);
  return *this;
}

CTesselError::~CTesselError() { TesselErrorRelease(error_); }

// The reference passes to the caller, who must release it; the holder is left empty.
TesselErr CTesselError::Detach() {
  TesselErr error = error_;
  error_ = nullptr;
  return error;
}

CTesselStringAtom CTesselError::GetMessage() const {
  TesselProcs e = error_ ? GetTesselErrorProcs() : nullptr;
  if (!e) return CTesselStringAtom(kInvalidError);
  return CTesselStringAtom(
      TesselSlot<TesselErrorGetMessageProc>(e, TesselErrorSlot::GetErrorMessage)(error_), true);
}

// An empty holder answers with a static text: no atom would keep the text alive.
const char* CTesselError::what() const noexcept {
  if (!error_) return kInvalidError;
  const char* text = GetMessage().Text();  // the error object keeps its message atom
  return text ? text : kInvalidError;
}

CTesselStringAtom CTesselError::GetComponent() const {
  TesselProcs e = error_ ? GetTesselErrorProcs() : nullptr;
  if (!e) return CTesselStringAtom("");
  return CTesselStringAtom(
      TesselSlot<TesselErrorGetComponentProc>(e, TesselErrorSlot::GetComponent)(error_), true);
}

int32_t CTesselError::GetID() const {
  TesselProcs e = error_ ? GetTesselErrorProcs() : nullptr;
  return e ? TesselSlot<TesselErrorGetIDProc>(e, TesselErrorSlot::GetID)(error_) : 0;
}

bool CTesselError::IsComponentError(const char* component, int32_t id) const {
  // Kept in a named local because text points into the atom and is used until the comparison is
  // done.
  const CTesselStringAtom name = GetComponent();
  const char* text = name.Text() ? name.Text() : "";
  // The null check must come first, since a string_view can't be compared with a null pointer.
  return component && std::string_view(text) == component && GetID() == id;
}

}  // namespace Tessel_NT_MT

void TesselErrorNote(TesselErr error) {
  CTesselError held(error);  // takes over the reference that came with it
  TesselErrorStore(held);
}

// The pending error keeps the first error until it is taken, while the trap gets the latest. If A
// and then B are stored, pending still holds A and the trap holds B.
void TesselErrorStore(const CTesselError& holder) {
  TesselPendingErrorState* state = ThreadState(true);
  if (!state) return;
  if (state->pending.Empty()) state->pending = holder;
  if (state->trap) *state->trap = holder;
}

bool CoreHasPendingTesselError() {
  TesselPendingErrorState* state = ThreadState(false);
  return state && !state->pending.Empty();
}

TesselErr TesselTakePendingError() {
  TesselPendingErrorState* state = ThreadState(false);
  if (!state || state->pending.Empty()) return nullptr;
  // The copy keeps the error alive while pending is cleared. If pending held the only reference,
  // the count goes to 2 with the copy, 1 after clearing, 2 with the AddRef and 1 once local is
  // gone, and that one belongs to the caller.
  CTesselError local(state->pending);
  state->pending = CTesselError();
  return TesselErrorAddRef(local.Get());
}

// The trap is not owned: it must stay valid until it is replaced or set to null on the same
// thread. Clearing it creates no state on a thread that has none.
void TesselSetErrorTrap(CTesselError* trap) {
  if (TesselPendingErrorState* state = ThreadState(trap != nullptr)) state->trap = trap;
}

bool TesselBindCoreErrors() {
  if (!GetTesselErrorProcs()) return false;
  gCoreErrors[0] = CTesselError(0);
  gCoreErrors[1] = CTesselError(1);
  return !gCoreErrors[0].Empty();
}

// Assigning empty holders gives the references back. This has to happen while the error table
// still has its Release slot, because TesselErrorRelease does nothing without it.
void TesselUnbindCoreErrors() {
  gCoreErrors[0] = CTesselError();
  gCoreErrors[1] = CTesselError();
}

// Every code other than 0 maps to the second entry, so 7 gives the same error as 1. The result
// refers to the shared holder, so whoever keeps the error needs a reference of their own.
const CTesselError& TesselCoreError(int32_t code) { return gCoreErrors[code == 0 ? 0 : 1]; }
