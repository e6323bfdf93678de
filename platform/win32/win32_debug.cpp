/*
 * Hands each text to the installed sink, or else to a default that looks up its target anew on
 * each call.
 */
#include "platform/win32/win32_debug.h"

#include <cstdio>
#include <cstdlib>

namespace win32 {

namespace {

DebugSink& Sink() {
  static DebugSink sink;
  return sink;
}

// A file that cannot be opened falls through to standard error, so the text is not lost.
void DefaultSink(const char* text) {
  if (const char* path = std::getenv("LARK_DEBUG_OUTPUT"); path && *path) {
    if (std::FILE* f = std::fopen(path, "ab")) {
      std::fputs(text, f);
      std::fclose(f);
      return;
    }
  }
  std::fputs(text, stderr);
}

}  // namespace

void SetDebugSink(DebugSink sink) { Sink() = std::move(sink); }

void OutputDebugStringA(const char* text) {
  if (!text) return;
  if (Sink()) {
    Sink()(text);
  } else {
    DefaultSink(text);
  }
}

}  // namespace win32
