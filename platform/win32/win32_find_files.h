// File searches by pattern (FindFirstFileA and its kin) over POSIX folders.
#pragma once

#include <cstdint>

struct WIN32_FIND_DATAA {
  uint32_t dwFileAttributes;  // as GetFileAttributesA answers
  uint64_t fileSize;
  char cFileName[260];
};

struct Win32FindObject;
using HFINDFILE = Win32FindObject*;
inline HFINDFILE const kWin32InvalidFindHandle = nullptr;

// "<folder>/<pattern>": '*' and '?' match within the name, a trailing ".*" also matches names
// without a dot. Finds files and folders of the folder, "." and ".." left out, in name order.
// Null (last error 2) when nothing matches or the folder cannot be read.
HFINDFILE FindFirstFileA(const char* pattern, WIN32_FIND_DATAA* data);
// False (last error 18) after the last match.
int FindNextFileA(HFINDFILE find, WIN32_FIND_DATAA* data);
int FindClose(HFINDFILE find);
