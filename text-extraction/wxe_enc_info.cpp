// The built-in character type tables of the word finder's output encodings, by output byte: one
// for the 8-bit modes (host and caller encodings) and one for Unicode output, whose low bytes
// follow PDFDocEncoding. Registered as module resources; stored little-endian like the host.
#include <array>

#include "support/core/as_resources.h"
#include "text-extraction/wxe_finder_private.h"

namespace {

using Table = std::array<ASUns16, 256>;

// The rows both tables share; the Unicode one then differs where PDFDocEncoding does.
constexpr Table SharedRows() {
  Table t{};
  for (int c = 0x22; c <= 0x7D; ++c) t[c] = 0x8010;
  t[0x20] = 0x8110;
  for (int c : {0x21, 0x3A, 0x3B, 0x3F}) t[c] = 0xA010;
  t[0x27] = 0x0010;
  t[0x2C] = 0xA210;
  t[0x2D] = 0x8030;
  t[0x2E] = 0xA410;
  for (int c = 0x30; c <= 0x39; ++c) t[c] = 0x0008;
  for (int c = 0x41; c <= 0x5A; ++c) t[c] = 0x0002;
  for (int c = 0x61; c <= 0x7A; ++c) t[c] = 0x0002;
  t[0x5E] = t[0x7E] = 0x8810;
  t[0x60] = 0x0810;
  for (int c = 0xA1; c <= 0xBF; ++c) t[c] = 0x8010;
  for (int c : {0xA8, 0xAF, 0xB4, 0xB8}) t[c] = 0x0810;
  t[0xAD] = 0x8030;
  t[0xB5] = 0x0002;
  for (int c = 0xC0; c <= 0xFF; ++c) t[c] = 0x0802;
  for (int c : {0xC6, 0xDE, 0xDF, 0xE6, 0xFE}) t[c] = 0x0002;
  t[0xD7] = t[0xF7] = 0x8010;
  return t;
}

constexpr Table EncInfo() {
  Table t = SharedRows();
  t[0x7F] = 0x8010;
  for (int c = 0x80; c <= 0x9F; ++c) t[c] = 0x8010;
  t[0x88] = t[0x98] = 0x8810;
  t[0x92] = 0x0010;
  for (int c : {0x8A, 0x8C, 0x8E, 0x9A, 0x9C, 0x9E, 0x9F}) t[c] = 0x0802;
  t[0xA0] = 0x8110;
  return t;
}

constexpr Table PDFDocEncInfo() {
  Table t = SharedRows();
  const ASUns16 controls[8] = {0x0810, 0x0810, 0x8810, 0x0810, 0x0810, 0x0810, 0x0810, 0x8810};
  for (int c = 0x18; c <= 0x1F; ++c) t[c] = controls[c - 0x18];
  for (int c = 0x80; c <= 0x92; ++c) t[c] = 0x8010;
  t[0x93] = t[0x94] = 0x0082;
  for (int c = 0x95; c <= 0x9E; ++c) t[c] = 0x0802;
  t[0xAD] = 0;
  return t;
}

constexpr Table kEncInfoTable = EncInfo();
constexpr Table kPDFDocEncInfoTable = PDFDocEncInfo();

}  // namespace

AS_MODULE_RESOURCE(wxeEncInfo, "RCDATA", "WXEEncInfo", kEncInfoTable.data(),
                   sizeof kEncInfoTable);
AS_MODULE_RESOURCE(wxePDFDocEncInfo, "RCDATA", "WXEPDFDocEncInfo", kPDFDocEncInfoTable.data(),
                   sizeof kPDFDocEncInfoTable);

// Referenced by the finder's creation, so this file (and its registrations) is always linked.
void WXEEncInfoLink() {}
