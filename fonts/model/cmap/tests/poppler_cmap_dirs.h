// The four collection folders of Debian's poppler-data as the host's resource directories, for
// the tests and the benchmark.
#pragma once

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/cmaps/cmap_folders.h"
#include "support/core/as_memory.h"

namespace poppler_cmaps {

inline const char* const kFolders[] = {"/usr/share/poppler/cMap/Adobe-Japan1",
                                       "/usr/share/poppler/cMap/Adobe-CNS1",
                                       "/usr/share/poppler/cMap/Adobe-GB1",
                                       "/usr/share/poppler/cMap/Adobe-Korea1"};

// A static inside an inline function gives the program one list, however many sources include this
// header.
inline std::vector<std::u16string>& Dirs() {
  static std::vector<std::u16string> dirs;
  return dirs;
}
// The pointers lead into the strings of Dirs(), so both lists have to be filled and cleared
// together.
inline std::vector<const ASUns16*>& DirPointers() {
  static std::vector<const ASUns16*> pointers;
  return pointers;
}

inline const ASUns16* const* StartDirs(ASInt32* count) {
  *count = static_cast<ASInt32>(DirPointers().size());
  return DirPointers().data();
}

// Keeping the low byte of each unit is enough because the folder paths are plain ASCII. The caller
// receives a newly allocated, zero-ended copy.
inline char* Narrow(const ASUns16* dir) {
  std::string bytes;
  while (*dir) bytes.push_back(static_cast<char>(*dir++ & 0xFF));
  char* out = static_cast<char*>(ASMallocOrRaise(bytes.size() + 1));
  std::memcpy(out, bytes.c_str(), bytes.size() + 1);
  return out;
}

inline bool Installed() {
  for (const char* folder : kFolders)
    if (!std::filesystem::is_directory(folder)) return false;
  return true;
}

// Names the four folders as the start record's resource directories.
inline void Install() {
  // Static, so the pointer handed over below stays valid after Install returns.
  static const CMapStartDirProcs procs = {StartDirs, Narrow};
  Dirs().clear();
  DirPointers().clear();
  for (const char* folder : kFolders) Dirs().emplace_back(folder, folder + std::strlen(folder));
  // Pointers are taken only after all strings are stored, since a growing vector may move them.
  for (const std::u16string& d : Dirs())
    DirPointers().push_back(reinterpret_cast<const ASUns16*>(d.c_str()));
  CMapSetStartDirProcs(&procs);
}

inline void Remove() {
  // The table and the callbacks go before the lists that StartDirs reads.
  CMapTableDestroy();
  CMapSetStartDirProcs(nullptr);
  Dirs().clear();
  DirPointers().clear();
}

}  // namespace poppler_cmaps
