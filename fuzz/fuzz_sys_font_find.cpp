// Any bytes as the name a system font is looked for under (subset tags, "@", instance numbers
// after "_", CMap suffixes), over a catalogue of the DejaVu fonts. The first byte gives the flags
// and the vertical field; a find must answer a listed font or null and never raise.
#include <cstdlib>
#include <cstring>
#include <string>

#include "editing/fonts/pde_sys_font_catalogue.h"
#include "editing/pde_services.h"
#include "fuzz/font_harness.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzStartEditingFonts();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  const std::string name(reinterpret_cast<const char*>(data + 1), size - 1);
  PDEFontAttrsRec record;
  std::memset(&record, 0, sizeof record);
  record.name = ASAtomFromString(name.c_str());
  record.type = ASAtomFromString((data[0] & 8) ? "TrueType" : "Type1");
  record.wMode = (data[0] & 16) ? 1 : 0;
  const ASUns32 flags = data[0] & 6;
  ASFixed vector[16];
  ASInt32 count = 0;
  // The catalogue lives for one input, so what it keeps is freed before the leak check.
  FuzzBeginFontSet();
  FuzzCheck(ASCatchToCode([] { PDEInit(); }) == 0, "the editing layer starts");
  FuzzGiveFontSet();
  PDESysFont found = nullptr;
  FuzzCheck(ASCatchToCode([&] {
              found = PDESysFontFindWithDesignVector(&record, sizeof record, flags, vector, &count);
              PDESysFontFind(&record, sizeof record, flags);
            }) == 0,
            "finding never raises");
  if (found)
    FuzzCheck(PDESysFontFindListed(PDESysFontGetEngineFont(found), static_cast<ASAtom>(-1)) !=
                  nullptr,
              "a found font is listed");
  FuzzCheck(ASCatchToCode([] { PDETerm(); }) == 0, "the editing layer ends");
  FuzzEndFontSet();
  return 0;
}
