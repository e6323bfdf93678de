// Family, subfamily and full name, weight class and macStyle of a TrueType file, for turning a
// registered font file into a LOGFONT.
#pragma once

#include "support/core/as_types.h"

// 1 when the file could be opened (outputs of unreadable tables keep their presets: empty
// strings, weight 0xFFFF, macStyle 0), 0 otherwise. Each buffer receives at most size - 1
// characters and a terminating zero.
ASInt32 TTReadFontNames(const char* path, char* family, ASUns32 familySize, char* subfamily,
                        ASUns32 subfamilySize, char* fullName, ASUns32 fullNameSize,
                        ASUns16* weightClass, ASUns16* macStyle);
