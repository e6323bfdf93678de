// The composite-font items a Type 0 font is named or downloaded as, and the print client's
// procedure that reports them.
#pragma once

#include "fonts/model/pd_font.h"
#include "postscript/job/pd_print_client.h"

struct PSCJKFontItem {
  const char* compositeName;  // NUL-terminated; null or "" for an item without one
  const char* cmapName;
  const char* baseName;
  ASUns16 classification;  // 1 sans serif, 2 rounded sans serif, else serif
  ASUns8 style;            // PDFontGetSynthStyle's values
  void* substituteFontDict;
  ASUns16 flags;  // kPSCJKItemPlain, kPSCJKItemWinAnsi
};

// A plain (simple) font, named with TZ.
constexpr ASUns16 kPSCJKItemPlain = 1;
// With kPSCJKItemPlain: the font a Type 0 font's codes are shown through, one byte a code,
// re-encoded with WinAnsiEncoding.
constexpr ASUns16 kPSCJKItemWinAnsi = 2;

struct PSCJKFontResource {
  ASInt32 count;
  ASUns16 flag;
  PSCJKFontItem* items;  // borrowed from the font's record
};

// The client's procedure, or null.
inline PSCJKFontResourceProc PSClientCJKResourceProc(const PDPrintClient* client) {
  return client ? client->cjkFontResource : nullptr;
}
