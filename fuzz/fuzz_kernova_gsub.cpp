// The font engine stand-in's reading of a GSUB table: the single substitutions of a feature for
// a script, over any bytes. The first byte picks the feature and script asked.
#include <cstddef>
#include <cstdint>
#include <map>

#include "platform/kernova/kernova_features.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const uint32_t kFeatures[] = {0x76657274, 0x6C696761, 0x736D6370, 0x76727432};
  static const uint32_t kScripts[] = {0x64666C74, 0x44464C54, 0x6C61746E, 0x6B616E61};
  const uint32_t feature = kFeatures[data[0] & 3];
  const uint32_t script = kScripts[(data[0] >> 2) & 3];
  std::map<uint16_t, uint16_t> map;
  kernova::GsubSingleSubstitutions(data + 1, size - 1, feature, script, &map);
  return 0;
}
