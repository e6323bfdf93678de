// The substitute CJK font name of a collection and a coarse classification.
#include "fonts/model/pd_font_cjk_substitute.h"

#include <cstring>
#include <string>

#include "fonts/model/engine/host_cjk.h"
#include "fonts/model/pd_font_names.h"

namespace {

// The classification bytes the descriptor metrics give such fonts when their names are unknown:
// serif faces family class 1, subclass 5; sans faces class 8, subclass 1 (9 when rounded).
void WantedBytes(ASInt32 classification, ASUns8 out[5]) {
  static const ASUns8 kSerif[5] = {1, 5, 2, 2, 5};
  static const ASUns8 kSans[5] = {8, 1, 2, 11, 5};
  static const ASUns8 kRounded[5] = {8, 9, 2, 15, 5};
  const ASUns8* bytes = classification == kPDFontCJKSans          ? kSans
                        : classification == kPDFontCJKRoundedSans ? kRounded
                                                                  : kSerif;
  std::memcpy(out, bytes, 5);
}

}  // namespace

const char* PDFontCJKSubstituteName(ASAtom ordering, ASInt32 classification) {
  thread_local std::string name;
  name.clear();
  if (!ordering || ordering == ASAtomNull) return nullptr;
  HostCJKClassification wanted{};
  wanted.script = OrderingToScript(ordering);
  if (wanted.script == kFontScriptNone) wanted.script = 1;
  WantedBytes(classification, wanted.c);
  wanted.proportion = 0;
  char buffer[128] = {};
  ASUns8 classByte = 0;
  HostCJKSubstituteName(buffer, sizeof buffer, &wanted, 0, ordering, &classByte);
  FontNameRemoveBlanks(buffer, buffer);
  if (*buffer) {
    name = buffer;
    return name.c_str();
  }
  const char* fallback = HostCJKDefaultFontName(ordering, classification != kPDFontCJKSerif);
  if (!fallback || !*fallback) return nullptr;
  name = fallback;
  return name.c_str();
}
