// Shared pieces of the standard handler's sources.
#pragma once

#include <cstddef>

#include "security/standard/std_security.h"

// The 32-byte password padding of the standard security handler.
extern const ASUns8 kStdPasswordPadding[32];
// Bytes 10-12 of a revision-5 Perms block.
extern const char kStdR5PermsMarker[3];
// Revision-5 passwords are hashed with at most this many bytes.
constexpr size_t kStdR5PasswordLimit = 127;

// Zeroes bytes the compiler may not elide.
void StdWipe(void* bytes, size_t length);
// out32 := the password's first bytes (at most 32) followed by the padding.
void StdPadPassword(ASUns8* out32, const char* password, size_t length);

// The current data of the document when its current handler is "Standard", else null.
StdSecurityData StdCurrentData(PDDoc doc);
// Sets the embedded-files filter StdCF of the next save to the data's method and key, with change
// security granted for the duration.
void StdSetEmbeddedFilesKey(PDDoc doc, StdSecurityData data, ASAtom method);
// Slots 14 and 21 of the handler record.
ASInt16 StdRequestPermission(PDDoc doc, ASInt32 objectType, ASInt32 operation, void* password);
void StdGetPermissionTable(PDDoc doc, ASInt16* table, ASUns32* format);
