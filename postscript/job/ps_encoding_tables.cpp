// PDFDocEncoding to the host's ANSI code page and back. A byte's glyph is matched through its
// Unicode value.
#include "platform/win32/win32_codepage.h"
#include "postscript/job/ps_services.h"
#include "support/text/as_text.h"

namespace {

bool MapsToItself(ASInt32 byte) { return (byte >= 9 && byte <= 13) || (byte >= 32 && byte <= 126); }

}  // namespace

ASBool PSEncodingTablesFill(ASInt16 pdfToHost[256], ASInt16 hostToPDF[256]) {
  if (!pdfToHost || !hostToPDF) return 0;
  for (ASInt32 i = 0; i < 256; ++i) pdfToHost[i] = hostToPDF[i] = -1;
  for (ASInt32 i = 0; i < 256; ++i)
    if (MapsToItself(i)) pdfToHost[i] = hostToPDF[i] = static_cast<ASInt16>(i);
  const ASInt32 charSet = ASCodePageToCharSet(static_cast<ASInt32>(Win32GetACP()));
  for (ASInt32 i = 0; i < 256; ++i) {
    if (MapsToItself(i)) continue;
    const ASUns8 pdfByte = static_cast<ASUns8>(i);
    ASUns16 unitBE[2] = {};
    // One unit only: the two-letter ligatures have no single host byte.
    if (ASPDFDocToUCS2(&pdfByte, 1, unitBE, sizeof unitBE) != 2) continue;
    const auto* be = reinterpret_cast<const ASUns8*>(unitBE);
    const ASUns16 unit = static_cast<ASUns16>((be[0] << 8) | be[1]);
    if (unit < 0x20 || unit == 0xFFFD) continue;
    char host[4] = {};
    ASInt32 status = -1;
    if (ASUCS2ToHostEncoding(charSet, unitBE, 2, host, sizeof host, &status) != 1 ||
        status != kASConvDone)
      continue;
    const ASUns8 hostByte = static_cast<ASUns8>(host[0]);
    if (MapsToItself(hostByte)) continue;
    pdfToHost[i] = hostByte;
    if (hostToPDF[hostByte] < 0) hostToPDF[hostByte] = static_cast<ASInt16>(i);
  }
  return 1;
}
