// The font-name operations over any names: escaping into buffers of every small size, style
// splits, blank removal, suffix stripping and subset tags; outputs stay inside their buffers and
// terminated.
#include <cstring>
#include <string>
#include <vector>

#include "fonts/model/pd_font_names.h"
#include "fuzz/harness.h"

// Takes the input up to its first zero byte as one name and runs the operations on it in turn,
// keeping nothing between inputs. The subset tag alone is made from the raw bytes, read as a
// number.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string name(reinterpret_cast<const char*>(data),
                         strnlen(reinterpret_cast<const char*>(data), size));
  for (ASInt32 bufferSize : {1, 2, 3, 4, 7, 64}) {
    std::vector<char> out(static_cast<size_t>(bufferSize));
    PSNameEscape(bufferSize, name.c_str(), out.data());
    FuzzCheck(strnlen(out.data(), out.size()) < out.size(), "escape left unterminated");
  }
  std::vector<char> buffer(name.size() + 129);
  // Starts outside the accepted range of 0 to 3, so a style left unset is caught.
  ASInt32 style = -1;
  FontNameSplitStyle(name.c_str(), buffer.data(), &style);
  FuzzCheck(style >= 0 && style <= 3, "style out of range");
  FuzzCheck(strnlen(buffer.data(), 128) < 128, "split name too long");
  FontNameRemoveBlanks(name.c_str(), buffer.data());
  FuzzCheck(std::strchr(buffer.data(), ' ') == nullptr, "blank kept");
  FontNameCompact(name.c_str(), buffer.data());
  // Suffixes are stripped in place, and the second call works on what the first left.
  std::string copy = name;
  FontNameStripSuffix(kFontJapan1FixedSuffixes, copy.data());
  FontNameStripSuffix(kFontRegisterSuffixes, copy.data());
  FontNameIsExtendedJapan1(name.c_str());
  char tag[7];
  ASUns32 number = 0;
  std::memcpy(&number, data, std::min<size_t>(size, sizeof number));
  FontSubsetTagMake(tag, number, sizeof tag);
  // The plus fills the seventh and last place, so the tag has no terminator and is no C string.
  FuzzCheck(tag[6] == '+', "tag without its plus");
  for (int i = 0; i < 6; ++i) FuzzCheck(tag[i] >= 'A' && tag[i] <= 'Z', "tag letter");
  return 0;
}
