// Fixed data of the compact font format: the standard strings (string ids 0 to 390), the three
// predefined charsets and the Standard and Expert encodings.
#pragma once

#include <cstdint>

constexpr int32_t kCFFStandardStringCount = 391;

// The standard string with this id; null outside 0 to 390.
const char* CFFStandardString(int32_t sid);

// A predefined charset: the string ids of glyphs 0 onward (glyph 0 is .notdef).
struct CFFCharsetTable {
  const uint16_t* sids;
  int32_t count;
};
// 0 ISOAdobe (229 entries), 1 Expert (166), 2 ExpertSubset (87); empty for anything else.
CFFCharsetTable CFFPredefinedCharset(int32_t which);

// 256 string ids by code, 0 where a code is unused.
const uint16_t* CFFStandardEncoding();
const uint16_t* CFFExpertEncoding();
// The code of a standard string id in each encoding, -1 when it has none.
int32_t CFFStandardCode(int32_t sid);
int32_t CFFExpertCode(int32_t sid);
