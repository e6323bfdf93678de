// TrueType builder fed with arbitrary path operations, codes and advances: no crash or leak, and
// the finished file always sums to the checksum magic.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fonts/programs/tt_builder.h"
#include "fuzz/harness.h"

namespace {

std::string file;
size_t position;

// A negative offset continues at the current position, and null data only seeks. Writing past the
// end fills the gap with zeros: with 10 bytes stored, 4 bytes at offset 12 make the file 16 long.
ASInt32 Write(const void* data, ASInt32 offset, ASUns16 length, void*) {
  if (offset >= 0) position = static_cast<size_t>(offset);
  if (!data) return 0;
  if (file.size() < position + length) file.resize(position + length);
  std::memcpy(&file[position], data, length);
  position += length;
  return length;
}
// Size 0 frees the block and clears the pointer. If growth fails, the old block stays valid in
// *block and 0 is returned.
ASInt32 Reallocate(void** block, ASUns32 size, void*) {
  if (size == 0) {
    std::free(*block);
    *block = nullptr;
    return 1;
  }
  void* p = std::realloc(*block, size);
  if (!p) return 0;
  *block = p;
  return 1;
}
ASUns16 Length(const char* t) { return static_cast<ASUns16>(std::strlen(t)); }
void Copy(void* d, const void* s, ASUns32 n) { std::memcpy(d, s, n); }
void Fill(void* d, ASUns8 v, ASUns32 n) { std::memset(d, v, n); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The file and position are globals, so they must be reset or the last input's bytes would enter
  // the checksum.
  file.clear();
  position = 0;
  const TTBuilderProcs procs{Write, nullptr, Reallocate, nullptr, Length, Copy, Fill, nullptr};
  const TTHeadInfo head{0x10000, 0, 1000, {}, {}, 0, 8, 2};
  const TTHheaInfo hhea{800, -200, 0, 1, 0};
  const TTPostInfo post{};
  const TTOS2Info os2{};
  const char* names[8] = {"", "F", "R", "F R", "1", "F", "", ""};
  TTBuilder b = nullptr;
  if (TTBuilderNew(&b, &procs, &head, &hhea, &post, &os2, names)) return 0;
  size_t i = 0;
  auto word = [&]() -> ASInt32 {
    // Three bytes, highest first; the final shifts extend the sign, so FF FF FF gives -1. A word
    // cut short by the end of the input uses the bytes there are, and none gives 0.
    ASInt32 v = 0;
    for (int k = 0; k < 3 && i < size; ++k) v = v << 8 | data[i++];
    return v << 8 >> 8;  // a 24-bit signed 16.16 value: up to +-128 units
  };
  while (i < size) {
    switch (data[i++] % 8) {
      case 0:
        TTBuilderBeginGlyph(b, static_cast<ASUns32>(word()), static_cast<ASUns16>(word()));
        break;
      case 1:
        TTBuilderResetGlyph(b);
        break;
      case 2:
        // The shift by 4 widens the range sixteenfold, to about 2048 units either way.
        TTBuilderMoveTo(b, word() << 4, word() << 4);
        break;
      case 3:
        TTBuilderLineTo(b, word() << 4, word() << 4);
        break;
      case 4: {
        // A braced list is evaluated left to right, so the words are taken in coordinate order.
        const ASInt32 v[6] = {word() << 4, word() << 4, word() << 4,
                              word() << 4, word() << 4, word() << 4};
        TTBuilderCurveTo(b, v[0], v[1], v[2], v[3], v[4], v[5]);
        break;
      }
      case 5:
        TTBuilderClosePath(b);
        break;
      case 6:
        TTBuilderEndGlyph(b);
        break;
      case 7:
        TTBuilderMapCode(b, static_cast<ASUns32>(word()), static_cast<ASUns32>(word()));
        break;
    }
  }
  TTBuilderFinish(&b);
  ASUns32 sum = 0;
  // Adds the file as big-endian 32-bit words, modulo 2^32. Shifts run 24, 16, 8, 0, so a short
  // last word counts as padded with zeros.
  for (size_t k = 0; k < file.size(); ++k)
    sum += static_cast<ASUns32>(static_cast<ASUns8>(file[k])) << (24 - 8 * (k % 4));
  FuzzCheck(sum == 0xB1B0AFBA, "file checksum");
  return 0;
}
