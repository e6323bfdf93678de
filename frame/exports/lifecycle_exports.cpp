// The lifecycle, error-text and file-system exports; no exception leaves them.
#include "frame/exports/sorvex.h"
#include "frame/lifecycle/frame_lifecycle.h"
#include "frame/resources/frame_resources.h"
#include "imaging/ip_machine.h"
#include "postscript/port/ps_port_interfaces.h"
#include "postscript/port/ps_shading_bounds.h"

namespace {

// Runs body and gives back its result, or fallback when it throws.
template <class Result, class Body>
Result Guarded(Result fallback, Body&& body) noexcept {
  // The assignment happens only once body has returned, so a raise leaves the fallback in place.
  // The caught code is dropped, and the caller sees just the fallback.
  Result result = fallback;
  ASCatchToCode([&] { result = body(); });
  return result;
}

}  // namespace

SorvexError SorvexInitialize(const SorvexMemProcs* memProcs, const SorvexResourceDirs* dirs,
                             const SorvexStartOptions* options) {
  SorvexError result = 0;
  const ASErrorCode code = ASCatchToCode([&] {
    FrameResourcesInstall();
    // Static because its address is handed over and has to stay valid after this call returns.
    static const FramePrintPortProcs kPrintPort = {&PSPortInterfacesRegister,
                                                   &PSPortInterfacesUnregister};
    FrameSetPrintPortProcs(&kPrintPort);
    // Shadings recorded by the content machine are bounded by their paint server's area.
    IPSetShadingServerBounds(&ShadingPaintServerBounds);
    result = FrameInitialize(memProcs, dirs, options);
    // Runs only when FrameInitialize returned 0. A raise here still reaches the caller through
    // code, although result is already 0.
    if (result == 0) FrameResourcesThreadStart();
  });
  // Failure arrives in two ways: raised, in code, or returned, in result. A raise before
  // FrameInitialize returns leaves result at 0, so returning result alone would report success.
  return code ? code : result;
}

void SorvexShutdown(void) {
  ASCatchToCode([] { FrameShutdown(); });
}

SorvexError SorvexIdle(void) {
  SorvexError result = 0;
  const ASErrorCode code = ASCatchToCode([&] { result = FrameIdle(); });
  // As in SorvexInitialize, a raised code wins over the returned one.
  return code ? code : result;
}

SorvexAPIVersion SorvexSetVersion(SorvexAPIVersion version) { return FrameSetVersion(version); }

void SorvexPrivInitialize(const SorvexPrivParams* params) {
  ASCatchToCode([&] { FramePrivInitialize(params); });
}

int32_t SorvexRgstContext(void) { return 0; }

SorvexFileSys* SorvexCreateFileSys(const SorvexClientFileSys* client) {
  return Guarded<SorvexFileSys*>(nullptr, [&] { return FrameCreateFileSys(client); });
}

void SorvexDestroyFileSys(SorvexFileSys* fileSys) {
  ASCatchToCode([&] { FrameDestroyFileSys(fileSys); });
}

SorvexFileSys* SorvexDefaultFileSys(void) {
  return Guarded<SorvexFileSys*>(nullptr, [] { return FrameDefaultFileSys(); });
}

SorvexBool SorvexSetTempFileSys(SorvexFileSys* fileSys) {
  // A raise gives 0, and its error code does not reach the host.
  return Guarded<SorvexBool>(0, [&] { return FrameSetTempFileSys(fileSys); });
}

SorvexBool SorvexSetTempPath(SorvexPathName path) {
  return Guarded<SorvexBool>(0, [&] { return FrameSetTempPath(path); });
}

char* SorvexGetErrorString(SorvexError code, char* buffer, int32_t length) {
  // The buffer is returned even when the lookup raises, so the return value does not tell whether
  // a message was written.
  ASCatchToCode([&] { FrameGetErrorString(code, buffer, length); });
  return buffer;
}
