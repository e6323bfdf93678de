// The folder scan's reading of font file headers over any bytes: sfnt fonts and collections
// (table directory, name table, OS/2 flags, CFF top dict) and Type 1 clear text. A file read has
// one to 256 faces, each of a kind the engine has.
#include "fuzz/harness.h"
#include "platform/kernova/kernova.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<int32_t> kinds;
  if (KernovaScanFontHeaders(data, size, &kinds)) {
    FuzzCheck(!kinds.empty() && kinds.size() <= 256, "face count");
    for (const int32_t kind : kinds)
      FuzzCheck(kind == kKVTechTrueType || kind == kKVTechType1 || kind == kKVTechCID, "kind");
  }
  return 0;
}
