// 128-bit identifiers: made by the system, derived from names (version 3), and their text form.
#pragma once

#include "support/core/as_types.h"

struct ASGuid {
  ASUns32 data1;
  ASUns16 data2;
  ASUns16 data3;
  ASUns8 data4[8];
};

constexpr ASSize kASGuidStringLength = 36;  // without the terminator

// A new random identifier; in the deterministic-output mode every word is 0x11111111. False when
// the system generator fails.
ASBool ASGuidCreate(ASGuid* guid);
// The name-based identifier of RFC 4122 version 3 (MD5 over the namespace, big-endian, and name).
void ASGuidFromName(ASGuid* guid, const ASGuid* nameSpace, const void* name, ASSize nameLength);
// Fields from a 16-byte digest, with the version-3 and variant bits set.
void ASGuidFromDigest(ASGuid* guid, const ASUns8 digest[16]);
// Writes the 36-character lower-case form; buffer holds at least 37 bytes.
void ASGuidToString(char* buffer, const ASGuid* guid);
// True when the text is exactly the eleven groups of the text form; else false, guid untouched.
ASBool ASGuidFromString(ASGuid* guid, const char* text);
