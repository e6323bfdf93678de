// Which code pages can carry a text, and which one to pick.
#include "support/text/as_text.h"
#include "support/text/text_private.h"

namespace {

struct PageBit {
  ASInt32 codePage;
  ASUns32 bit;
};

constexpr PageBit kPages[] = {
    {932, kCPBit932},   {936, kCPBit936},   {949, kCPBit949},   {950, kCPBit950},
    {1250, kCPBit1250}, {1251, kCPBit1251}, {1252, kCPBit1252}, {1253, kCPBit1253},
    {1254, kCPBit1254}, {1255, kCPBit1255}, {1256, kCPBit1256}, {1257, kCPBit1257},
    {1258, kCPBit1258}, {874, kCPBit874},
};

ASUns32 BitOf(ASInt32 codePage) {
  for (const PageBit& p : kPages)
    if (p.codePage == codePage) return p.bit;
  return 0;
}

bool IsCJK(ASInt32 cp) { return cp == 932 || cp == 936 || cp == 949 || cp == 950; }

}  // namespace

// The option is carried for callers that pass the thread's setting; every
// code page is judged the same way here.
void ASCodePageCoverage(const ASUns16* unitsHost, ASInt32 count, ASUns32* coverageOut, ASInt32) {
  if (!coverageOut) return;
  ASUns32 set = 0;
  if (!unitsHost) count = 0;
  for (const PageBit& p : kPages)
    if (ASCodePageCovers(p.codePage, unitsHost, count)) set |= p.bit;
  *coverageOut = set;
}

ASInt32 ASChooseCodePage(ASUns32 coverage) {
  const ASInt32 system = kASSystemCodePage;
  if (IsCJK(system) && (coverage & BitOf(system))) return system;
  if (coverage & kCPBit1252) return 1252;
  for (ASInt32 cp : {1250, 1251, 1253, 1254, 1255, 1256, 874, 1257, 1258})
    if (coverage & BitOf(cp)) return cp;
  for (ASInt32 cp : {932, 936, 949, 950})
    if ((coverage & BitOf(cp)) && ASIsKnownCodePage(cp)) return cp;
  return ASIsKnownCodePage(system) ? system : 1252;
}

ASBool ASCodePageIsValid(ASInt32 codePage) { return ASIsKnownCodePage(codePage) ? 1 : 0; }
