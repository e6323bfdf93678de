// Registry stand-in: two roots (local machine, current user), each kept as a
// text file "HKLM.reg" / "HKCU.reg" in a folder chosen by a setting.
//
// File form, one entry per line ("; " starts a comment):
//   [Path\Of\Key]                 the key (and its parents) exist
//   "Name"=sz:text to end of line REG_SZ (also expand_sz)
//   "Name"=dword:42 or 0x2A       REG_DWORD
//   "Name"=hex(N):01 02 ff        any type N as bytes
//   @=...                         the key's default value
// Names compare without regard to ASCII case; enumeration is in that order.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32/win32_error.h"

namespace win32 {

struct RegKeyObject;
using HKEY = RegKeyObject*;

extern const HKEY HKEY_LOCAL_MACHINE;
extern const HKEY HKEY_CURRENT_USER;

constexpr uint32_t REG_NONE = 0;
constexpr uint32_t REG_SZ = 1;
constexpr uint32_t REG_EXPAND_SZ = 2;
constexpr uint32_t REG_BINARY = 3;
constexpr uint32_t REG_DWORD = 4;
constexpr uint32_t REG_MULTI_SZ = 7;

constexpr uint32_t KEY_READ = 0x20019;
constexpr uint32_t KEY_WRITE = 0x20006;
constexpr uint32_t KEY_ALL_ACCESS = 0xF003F;

// Result codes of the registry calls besides those of win32_error.h.
constexpr DWORD ERROR_BADDB = 1009;
constexpr DWORD ERROR_KEY_DELETED = 1018;

// The folder that holds the root files. Until set, the environment variable
// LARK_REGISTRY_DIR names it; with neither, every open fails.
void Win32RegistrySetFolder(const std::string& folder);
std::string Win32RegistryFolder();

LONG RegOpenKeyExA(HKEY parent, const char* subKey, uint32_t options, uint32_t access,
                   HKEY* result);
// Opens the key, creating it and missing parents; access is always read-write.
LONG RegCreateKeyExA(HKEY parent, const char* subKey, HKEY* result);
LONG RegCloseKey(HKEY key);

// nameLength: in, the buffer size in bytes; out, the name length without NUL.
LONG RegEnumKeyExA(HKEY key, uint32_t index, char* name, uint32_t* nameLength);

// data may be null to ask for the size. REG_SZ values come with their NUL.
LONG RegQueryValueExA(HKEY key, const char* valueName, uint32_t* type, uint8_t* data,
                      uint32_t* dataSize);
LONG RegSetValueExA(HKEY key, const char* valueName, uint32_t type, const uint8_t* data,
                    uint32_t dataSize);
LONG RegDeleteValueA(HKEY key, const char* valueName);

}  // namespace win32
