// The quieting of a Type 1 program's own DSC comment lines over any bytes: it only ever adds a
// blank behind the first percent sign of a line, never inside the part from eexec to the
// trailer, and quieting the result again changes nothing. The 7-bit form of any bytes adds no
// byte outside printable ASCII and stays as it is when made again.
#include <string>

#include "fuzz/harness.h"
#include "platform/kernova/kernova.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  const std::string out = KernovaQuietType1Comments(in);
  size_t i = 0, j = 0;
  while (j < out.size()) {
    if (i < in.size() && in[i] == out[j]) {
      ++i, ++j;
      continue;
    }
    FuzzCheck(out[j] == ' ' && j > 0 && out[j - 1] == '%', "only blanks behind a percent sign");
    ++j;
  }
  FuzzCheck(i == in.size(), "every input byte kept");
  // From eexec to the last cleartomark (or the end) nothing changes.
  const size_t eexec = in.find("eexec"), mark = in.rfind("cleartomark");
  if (eexec != std::string::npos) {
    const size_t end = mark != std::string::npos && mark > eexec ? mark : in.size();
    FuzzCheck(out.find(in.substr(eexec, end - eexec)) != std::string::npos, "encrypted part kept");
  }
  FuzzCheck(KernovaQuietType1Comments(out) == out, "quieting twice changes nothing");

  const auto unclean = [](const std::string& text) {
    size_t n = 0;
    for (unsigned char c : text)
      n += !((c >= 0x20 && c < 0x7F) || c == '\t' || c == '\r' || c == '\n');
    return n;
  };
  const std::string clean = KernovaSevenBitType1(in);
  FuzzCheck(unclean(clean) <= unclean(in), "no byte outside printable ASCII added");
  FuzzCheck(KernovaSevenBitType1(clean) == clean, "the 7-bit form made again changes nothing");
  return 0;
}
