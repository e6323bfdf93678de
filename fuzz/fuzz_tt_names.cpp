// TrueType name reader over any file: names stay inside buffers of every small size, terminated.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fonts/programs/tt_names.h"
#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/fuzz_tt_names." + std::to_string(getpid()) + ".ttf";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  for (ASUns32 bufferSize : {1u, 2u, 31u}) {
    // Exactly the buffer, so a write past it is seen by the address checker.
    std::vector<char> family(bufferSize), sub(bufferSize), full(bufferSize);
    ASUns16 weight = 0, style = 0;
    const ASInt32 answer = TTReadFontNames(path.c_str(), family.data(), bufferSize, sub.data(),
                                           bufferSize, full.data(), bufferSize, &weight, &style);
    FuzzCheck(answer == 1, "an existing file not opened");
    for (const std::vector<char>* b : {&family, &sub, &full})
      FuzzCheck(strnlen(b->data(), b->size()) < b->size(), "name unterminated");
  }
  std::remove(path.c_str());
  return 0;
}
