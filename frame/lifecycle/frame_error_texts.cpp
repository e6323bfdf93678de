// Error texts for the host and for the library: the front end's own table, the missing font's
// message, the registered texts and the string resources of every other error system.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "frame/lifecycle/frame_lifecycle_private.h"
#include "support/core/as_resources.h"

namespace {

constexpr ASUns32 kFrontEndSystem = 14;
constexpr ASUns32 kDocumentSystem = 3;
constexpr ASUns32 kMissingFontMessage = 50;
// A font download that failed (the print job's code; its text names the font).
constexpr ASErrorCode kFontDownloadFailed = 0x20030001;
constexpr char kBadErrorCode[] = "Bad error code";

const char* const kFrontEndTexts[] = {
    nullptr,
    "Tessel initialization failed.",
    "Hueko initialization failed.",
    "Blitra initialization failed.",
    "Grafon initialization failed.",
    "Kernova initialization failed.",
    "Out of Memory.",
    "TesselUtils initialization failed.",
};

// Copies text cut to length - 1 bytes and terminated; the length copied.
ASInt32 CopyCut(const char* text, char* buffer, ASInt32 length) {
  const auto n = static_cast<ASInt32>(std::min<size_t>(std::strlen(text), length - 1));
  std::memcpy(buffer, text, n);
  buffer[n] = 0;
  return n;
}

}  // namespace

ASInt32 FrameErrorTextProc(ASErrorCode code, char* buffer, ASInt32 length) {
  // Nothing is written where there is no room for a terminator.
  if (!buffer || length < 1) return 0;
  const ASUns32 system = ASErrorSystem(code);
  if (system == kASErrSysRegistered) {
    const char* text = ASGetRegisteredErrorString(code);
    return CopyCut(text ? text : "", buffer, length);
  }
  const ASInt32 base = FrameErrorTextBase(system);
  if (base < 0) return CopyCut(kBadErrorCode, buffer, length);
  FrameRegisterErrorTexts();
  if (!ASLoadStringResource(base + static_cast<ASInt32>(ASErrorNumber(code)), buffer, length))
    return 0;
  return static_cast<ASInt32>(std::strlen(buffer));
}

char* FrameGetErrorString(ASErrorCode code, char* buffer, int32_t length) {
  if (!buffer || length < 1) return buffer;
  const ASUns32 system = ASErrorSystem(code);
  const ASUns32 number = ASErrorNumber(code);
  if (system == kDocumentSystem && number == kMissingFontMessage) {
    FrameThreadState* t = FrameThread();
    const int written = std::snprintf(buffer, static_cast<size_t>(length),
                                      "Unable to find the font '%s'.", t ? t->missingFontName : "");
    if (written < 0) buffer[0] = 0;
    return buffer;
  }
  if (code == kFontDownloadFailed) {
    FrameThreadState* t = FrameThread();
    if (t && t->fontDownloadError[0]) {
      CopyCut(t->fontDownloadError, buffer, length);
      return buffer;
    }
  }
  if (system == kFrontEndSystem) {
    const char* text = number < std::size(kFrontEndTexts) && kFrontEndTexts[number]
                           ? kFrontEndTexts[number]
                           : kBadErrorCode;
    CopyCut(text, buffer, length);
    return buffer;
  }
  ASGetErrorString(code, buffer, length);
  return buffer;
}

void FrameSetFontDownloadError(const char* text) {
  FrameThreadState* t = FrameThread();
  if (!t) return;
  std::snprintf(t->fontDownloadError, sizeof t->fontDownloadError, "%s", text ? text : "");
}

void FrameSetMissingFontName(const char* name) {
  FrameThreadState* t = FrameThread();
  if (!t) return;
  std::snprintf(t->missingFontName, sizeof t->missingFontName, "%s", name ? name : "");
}
