// Module resources: data blocks compiled into the library, found by type and
// name through the fixed 29-entry table of the library's resources.
#pragma once

#include "support/core/as_types.h"

constexpr ASInt32 kASModuleResourceCount = 29;

struct ASModuleResourceEntry {
  const char* type;  // "GLYPHDATA", "RCDATA", "GLYPHRES" or "TEXT"
  const char* name;
  ASInt32 number;  // index + 1
};

// Borrowed: the table entry of index 0..28, or null.
const ASModuleResourceEntry* ASModuleResourceTableEntry(ASInt32 index);

// Adds compiled-in data under (type, name).  The strings and the data must
// outlive the process; a second registration of a pair replaces the first.
// Thread-safe; meant for static initialisers (AS_MODULE_RESOURCE).
void ASModuleResourceRegister(const char* type, const char* name, const void* data, ASSize size);

#define AS_MODULE_RESOURCE(id, type, name, data, size)        \
  static const bool as_module_resource_##id = [] {            \
    ASModuleResourceRegister((type), (name), (data), (size)); \
    return true;                                              \
  }()

// A private NUL-terminated copy (free with ASFree) of the resource of table
// index 0..28 and its length; raises 0x40000007 when it is missing, empty or
// cannot be copied.
char* ASLoadModuleResource(ASInt32 index, ASInt32* lengthOut);

// Numbered string resources (messages of the error systems, progress texts).  A module adds
// a run of texts numbered first, first + 1, ...; a null entry leaves its number without text,
// and a later run replaces an earlier one where they overlap.  The texts must outlive the
// process.  Thread-safe; meant for static initialisers (AS_STRING_RESOURCES).
void ASStringResourceRegister(ASInt32 first, const char* const* texts, ASInt32 count);

#define AS_STRING_RESOURCES(id, first, texts, count)     \
  static const bool as_string_resources_##id = [] {      \
    ASStringResourceRegister((first), (texts), (count)); \
    return true;                                         \
  }()

// Borrowed, lives for the process: the text of resource number, or null when none exists.
const char* ASGetStringResource(ASInt32 number);

// Copies resource number into buffer, cut to size - 1 bytes and terminated, and returns true;
// returns false and leaves the buffer as it was when the resource does not exist.
bool ASLoadStringResource(ASInt32 number, char* buffer, ASInt32 size);

// The compiled-in data of (type, name), borrowed for the process, or null when none is
// registered; *sizeOut gets its size.
const void* ASFindModuleResource(const char* type, const char* name, ASSize* sizeOut);
