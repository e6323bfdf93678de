// The XML form reader's percent and hexadecimal decoders and its character data growth over any
// bytes: the decoders stay within the NUL-terminated input and the buffer sized by the pair
// count, and appended character data lands intact behind what the text held.
#include <cstring>
#include <string>
#include <vector>

#include "cos/cos_xml_helpers.h"
#include "fuzz/harness.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  // Exactly sized copies, so that a read past the NUL is a heap overflow.
  const size_t length = std::strlen(input.c_str());
  std::vector<char> name(input.c_str(), input.c_str() + length + 1);
  const ASInt32 named = CosXMLUnescapeName(name.data());
  FuzzCheck(named >= 0 && static_cast<size_t>(named) <= length, "unescaping never lengthens");
  FuzzCheck(name[static_cast<size_t>(named)] == 0, "unescaped text terminated");

  std::vector<char> hex(input.c_str(), input.c_str() + length + 1);
  const ASInt32 pairs = CosXMLCountHexPairs(hex.data());
  std::vector<char> out(static_cast<size_t>(pairs) + 1);
  FuzzCheck(CosXMLDecodeHexPairs(hex.data(), out.data()) == pairs, "decode writes every pair");

  // The first byte splits the input into appends: bytes or zeros, of the sizes it picks.
  ASText text = ASTextNew();
  std::string expected;
  const ASErrorCode code = ASCatchToCode([&] {
    size_t at = 0;
    for (uint8_t step = data[0]; at < input.size(); step = static_cast<uint8_t>(step * 5 + 3)) {
      const size_t n = std::min<size_t>(input.size() - at, (step & 0x1F) + 1);
      const bool zeros = (step & 0x80) != 0;
      CosXMLAppendCharData(static_cast<ASInt32>(n), text, zeros ? nullptr : input.data() + at);
      expected += zeros ? std::string(n, '\0') : input.substr(at, n);
      at += n;
    }
  });
  FuzzCheck(code == 0, "appends within limits succeed");
  ASInt32 len = 0;
  ASUns16* units = ASTextTakeUnicode(text, &len);
  FuzzCheck(static_cast<size_t>(len) == expected.size() &&
                std::memcmp(units, expected.data(), expected.size()) == 0 &&
                reinterpret_cast<const char*>(units)[len] == 0 &&
                reinterpret_cast<const char*>(units)[len + 1] == 0,
            "character data intact and terminated");
  ASTextAdoptUnicode(text, units, len);
  ASTextDestroy(text);
  return 0;
}
