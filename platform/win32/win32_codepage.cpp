// The process's ANSI code page as a setting.
#include "platform/win32/win32_codepage.h"

#include <atomic>

namespace {

constexpr unsigned kDefaultACP = 1252;
std::atomic<unsigned> g_acp{kDefaultACP};

}  // namespace

unsigned Win32GetACP() { return g_acp.load(std::memory_order_relaxed); }

void Win32SetACP(unsigned codePage) {
  g_acp.store(codePage ? codePage : kDefaultACP, std::memory_order_relaxed);
}
