// The scanner over any text, with each of a few formats.
#include <cstring>
#include <string>

#include "fuzz/harness.h"
#include "support/streams/as_stm_scan.h"

// The first input byte picks a format and the matching set of output variables, and the rest is
// the text scanned; results are discarded, since only the scanning itself is under test.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const kFormats[] = {
      "%d %s %x", "%5c%o", "%[^=]=%30s", "%f %lf %e", "%hd,%ld%%%*d", "%3s%[abc]%E",
  };
  const char* format = kFormats[data[0] % (sizeof kFormats / sizeof kFormats[0])];
  // Passed on through c_str(), so the scanner sees the text end at the first zero byte.
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  // Every string conversion gets room for the longest possible match.
  std::string s1(text.size() + 1, '\0'), s2(text.size() + 1, '\0');
  int i1 = 0, i2 = 0;
  short h = 0;
  float f = 0;
  double d = 0, e = 0;
  // This remainder must stay equal to the table's length, with cases in the table's order: a first
  // byte of 8 gives 2 in both places, the two-string format.
  switch (data[0] % 6) {
    case 0:
      ASStrSScanf(text.c_str(), format, &i1, s1.data(), &i2);
      break;
    case 1:
      ASStrSScanf(text.c_str(), format, s1.data(), &i1);
      break;
    case 2:
      ASStrSScanf(text.c_str(), format, s1.data(), s2.data());
      break;
    case 3:
      ASStrSScanf(text.c_str(), format, &f, &d, &f);
      break;
    case 4:
      ASStrSScanf(text.c_str(), format, &h, &i1);
      break;
    default:
      ASStrSScanf(text.c_str(), format, s1.data(), s2.data(), &e);
      break;
  }
  return 0;
}
