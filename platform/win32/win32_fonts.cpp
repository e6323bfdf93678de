/*
 * Keeps the installed character sets as 256 bits in four atomic words, so that a lookup needs no
 * lock. Replacing or resetting the table rewrites all four words.
 */
#include "platform/win32/win32_fonts.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace {

constexpr int kDefaultCharSets[] = {0,   128, 129, 134, 136, 161, 162,
                                    163, 177, 178, 186, 204, 222, 238};

using Bits = std::array<uint64_t, 4>;

// Number 134 sets bit 6 of word 2 (134 = 2 * 64 + 6). Numbers outside 0 to 255 are skipped, as
// they would index past the array.
constexpr Bits BitsOf(const int* charSets, int count) {
  Bits b{};
  for (int i = 0; i < count; ++i)
    if (charSets[i] >= 0 && charSets[i] < 256)
      b[charSets[i] / 64] |= uint64_t{1} << (charSets[i] % 64);
  return b;
}

constexpr Bits kDefaultBits =
    BitsOf(kDefaultCharSets, static_cast<int>(std::size(kDefaultCharSets)));

// One bit per character-set byte, constant-initialised to the default table.
std::atomic<uint64_t> g_installed[4] = {kDefaultBits[0], kDefaultBits[1], kDefaultBits[2],
                                        kDefaultBits[3]};

void Store(const Bits& b) {
  for (int i = 0; i < 4; ++i) g_installed[i].store(b[i], std::memory_order_relaxed);
}

}  // namespace

bool Win32FontsInstalledForCharSet(int charSet) {
  if (charSet < 0 || charSet >= 256) return false;
  return (g_installed[charSet / 64].load(std::memory_order_relaxed) >> (charSet % 64)) & 1;
}

void Win32SetInstalledFontCharSets(const int* charSets, int count) {
  // A null table clears every bit, whatever the count says.
  Store(charSets ? BitsOf(charSets, count) : Bits{});
}

void Win32ResetInstalledFontCharSets() { Store(kDefaultBits); }
