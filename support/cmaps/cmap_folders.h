// CMap files of the resource folders, found by the CMap name each file declares.
#pragma once

#include <string>
#include <vector>

#include "support/core/as_containers.h"
#include "support/files/as_files.h"

// The calling thread's table from CMap name atom to file path (context member `cmapFiles`).
struct ASCMapFileTable {
  ASHashTable* files;  // key ASAtom, value ASPathName of the default file system (owned)
};

// The whole file of the named CMap (free with ASFree), or null. *sizeOut is the file's size once
// it was opened and measured, else 0.
char* CMapResourceLoad(const char* name, ASInt32* sizeOut);
// Releases the thread's table and its paths; the next load scans again.
void CMapTableDestroy();

// The start record's resource directories, from the library frame: the thread's directories
// (16-bit strings, borrowed) and their narrowing back to the original bytes (an ASFree block).
struct CMapStartDirProcs {
  const ASUns16* const* (*dirs)(ASInt32* count);
  char* (*narrow)(const ASUns16* dir);
};
void CMapSetStartDirProcs(const CMapStartDirProcs* procs);

// The folder whose "../Resource/CMap" and "CMap" are scanned first; empty means the folder of
// the library's own file. For tests.
void CMapSetModuleFolderForTest(const std::string& folder);

// Internal steps, visible for tests.
// The name declared after "/CMapName" in the first 4000 bytes of the file; 1 when found.
ASInt32 CMapFileReadName(ASPathName path, char* out, ASInt32 outSize);
// The declared name in bytes already read; 1 when found.
ASInt32 CMapDeclaredName(const char* bytes, ASInt32 length, char* out, ASInt32 outSize);
// The files (not subfolders) of a folder, in name order, as full paths.
std::vector<std::string> CMapFolderFiles(const std::string& folder);
