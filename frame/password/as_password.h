// Password strings: a password typed as Unicode becomes the byte string that the security
// handlers hash, either SASLprep and UTF-8 (the AES-256 handlers) or the system's code page
// mapped to PDFDocEncoding and cut to the handlers' limit (RC4 and AES-128). Every intermediate
// copy of the password is overwritten with zeros before it is freed.
#pragma once

#include "support/core/as_types.h"
#include "support/files/as_files.h"

// The host form holds at most this many bytes (a 256-byte buffer, its last byte kept 0 and one
// more reserved).
constexpr ASInt32 kASPasswordHostLimit = 254;

// password: UCS-2 units in host order ending in a zero unit (null: empty). *out receives a new
// NUL-terminated string (ASFree); nothing happens when out is null. utf8 picks the form.
void ASPasswordToBytes(const ASUns16* password, char** out, ASBool utf8);

// The host-code-page step alone: buffer (256 bytes) receives the password in the system's code
// page, cut to kASPasswordHostLimit bytes without a dangling lead byte, NUL-terminated.
void ASPasswordToHostBytes(const ASUns16* password, char* buffer256);

// SASLprep of UCS-2 units (host order); byteLength below 1 takes the string's own length. *out
// receives a new buffer (ASFree) with a zero unit, *outLength its byte length. Where the profile
// cannot be opened or refuses the string, NFKC (Unicode 3.2) stands in.
ASBool ASSaslPrep(const ASUns16* units, ASInt32 byteLength, ASUns16** out, ASInt32* outLength);

// Unicode normalisation: form 1 NFD, 2 NFC, 3 NFKD, 4 NFKC, anything else copies the units. The
// result is a new buffer (ASFree) with a zero unit even when the normaliser fails (false).
ASBool ASUCS2Normalize(const ASUns16* units, ASInt32 byteLength, ASUns16** out, ASInt32* outLength,
                       ASInt32 form);

// Where the SASLprep profile lives: the folder (ICU opens a profile by folder and name) given as a
// path of fileSys, stored process-wide as its "Cstring" platform path. A null path forgets it.
// Until a location is set the folder the profile writer made is used, and before that ICU's own
// copy of the same profile.
void ASSetSaslPrepProfileLocation(ASFileSys fileSys, ASPathName path);
