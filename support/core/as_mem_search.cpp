// Byte-pattern search in memory blocks, from the front or from the back.
#include <cstring>

#include "support/core/as_memory.h"

// Finds a byte pattern by testing just the start offsets where all of it fits, forward with memchr
// jumps or backward byte by byte. Both directions return a pointer into the buffer.
const void* ASMemSearch(const void* buffer, ASSize length, const void* pattern,
                        ASSize patternLength) {
  if (!buffer || !pattern || patternLength == 0 || patternLength > length) return nullptr;
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  const auto* pat = static_cast<const unsigned char*>(pattern);
  const ASSize last = length - patternLength;
  for (ASSize i = 0; i <= last;) {
    const void* hit = std::memchr(bytes + i, pat[0], last - i + 1);
    if (!hit) return nullptr;
    i = static_cast<ASSize>(static_cast<const unsigned char*>(hit) - bytes);
    if (std::memcmp(bytes + i, pat, patternLength) == 0) return bytes + i;
    // Advances one byte, not a pattern length, since matches can overlap a failed try: "aab" in
    // "aaab" fails at 0 and matches at 1.
    ++i;
  }
  return nullptr;
}

const void* ASMemSearchLast(const void* buffer, ASSize length, const void* pattern,
                            ASSize patternLength) {
  if (!buffer || !pattern || patternLength == 0 || patternLength > length) return nullptr;
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  // For length 5 and pattern length 2, i starts at 4 and the body sees 3 down to 0.
  for (ASSize i = length - patternLength + 1; i-- > 0;) {
    if (bytes[i] == *static_cast<const unsigned char*>(pattern) &&
        std::memcmp(bytes + i, pattern, patternLength) == 0)
      return bytes + i;
  }
  return nullptr;
}
