// Counted error objects {message, component, id, info} and the two core errors.
#include <mutex>

#include "platform/tessel/tessel_private.h"

// Keeps error objects that are passed by pointer and counted, where a null pointer stands for
// success. MakeError builds each one with a single reference, and ErrorRelease frees it with its
// two atoms when the last reference goes. The two core errors live in gCore from MakeCoreErrors at
// start to DropCoreErrors at stop, and gCoreLock guards them together with the test hook that
// leaves one out.
struct TesselErrorRec {
  int32_t refs;
  TesselAtom message;
  TesselAtom component;
  int32_t id;
  int32_t info;
};

namespace tessel {
namespace {

std::mutex gCoreLock;
TesselErr gCore[2];
// The core error that the next MakeCoreErrors skips, 0 or 1; -1 skips neither.
int32_t gOmittedCore = -1;

TesselErr ErrorAddRef(TesselErr error) {
  if (error) RefAdd(error->refs, 1);
  return error;
}

// The count after the change decides: above zero others still hold the error, and nothing is
// freed.
void ErrorRelease(TesselErr error) {
  if (!error || RefAdd(error->refs, -1) > 0) return;
  TesselStringAtomDelete(error->message);
  TesselStringAtomDelete(error->component);
  AuditAdd(kAuditErrors, -1);
  Free(error);
}

TesselErr MakeError(const char* message, const char* component, int32_t id, int32_t info) {
  auto* error = static_cast<TesselErr>(Alloc(sizeof(TesselErrorRec)));
  if (!error) return nullptr;
  *error = TesselErrorRec{1, TesselStringAtomNew(message ? message : ""),
                          TesselStringAtomNew(component ? component : ""), id, info};
  AuditAdd(kAuditErrors, 1);
  return error;
}

// Only the first of the two values is kept, as the error's info.
TesselErr NewErrorProc(const char* message, const char* component, int32_t id, int32_t value1,
                       int32_t) {
  return MakeError(message, component, id, value1);
}

TesselErr GetCoreError(int32_t code) {
  if (code < 0 || code > 1) return nullptr;
  std::lock_guard<std::mutex> hold(gCoreLock);
  // Counted under the lock, so a stop on another thread cannot free the error between the read and
  // the new reference. An omitted error comes back as null.
  return ErrorAddRef(gCore[code]);
}

// Hands the caller a reference of its own, so the text outlives the error.
TesselAtom GetMessage(TesselErr error) {
  return error ? TesselStringAtomAddRef(error->message) : nullptr;
}
TesselAtom GetComponent(TesselErr error) {
  return error ? TesselStringAtomAddRef(error->component) : nullptr;
}
int32_t GetID(TesselErr error) { return error ? error->id : 0; }
int32_t GetErrorInfo(TesselErr error) { return error ? error->info : 0; }

}  // namespace

TesselErr NewError(const char* message, const char* component, int32_t id) {
  return MakeError(message, component, id, 0);
}

void MakeCoreErrors() {
  std::lock_guard<std::mutex> hold(gCoreLock);
  if (gOmittedCore != 0) gCore[0] = MakeError("Tessel core error", "Tessel", 0, 0);
  if (gOmittedCore != 1) gCore[1] = MakeError("Could not create the object", "Tessel", 1, 0);
}

void DropCoreErrors() {
  // The pointers are moved out under the lock and released after it. An error that a client still
  // holds survives the stop until its last release.
  TesselErr drop[2];
  {
    std::lock_guard<std::mutex> hold(gCoreLock);
    drop[0] = gCore[0];
    drop[1] = gCore[1];
    gCore[0] = gCore[1] = nullptr;
  }
  ErrorRelease(drop[0]);
  ErrorRelease(drop[1]);
}

void ClearCoreErrorOmission() {
  std::lock_guard<std::mutex> hold(gCoreLock);
  gOmittedCore = -1;
}

void RegisterErrorProcs() {
  const char* e = "TesselErrorInterface";
  RegisterOwn(e, "NewError", "TesselNewErrorProc", reinterpret_cast<void*>(&NewErrorProc));
  RegisterOwn(e, "GetCoreError", "TesselGetCoreErrorProc", reinterpret_cast<void*>(&GetCoreError));
  RegisterOwn(e, "AddRef", "TesselErrorAddRefProcV2", reinterpret_cast<void*>(&ErrorAddRef));
  RegisterOwn(e, "Release", "TesselErrorReleaseProc", reinterpret_cast<void*>(&ErrorRelease));
  RegisterOwn(e, "GetErrorMessage", "TesselErrorGetMessageProc",
              reinterpret_cast<void*>(&GetMessage));
  RegisterOwn(e, "GetComponent", "TesselErrorGetComponentProc",
              reinterpret_cast<void*>(&GetComponent));
  RegisterOwn(e, "GetID", "TesselErrorGetIDProc", reinterpret_cast<void*>(&GetID));
  RegisterOwn(e, "GetErrorInfo", "TesselGetErrorInfoProc", reinterpret_cast<void*>(&GetErrorInfo));
}

}  // namespace tessel

// Takes effect at the next start; core errors already made stay.
void TesselTestOmitCoreError(int32_t code) {
  std::lock_guard<std::mutex> hold(tessel::gCoreLock);
  tessel::gOmittedCore = code;
}
