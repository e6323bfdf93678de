// Library-frame operations that a module above the core and the lifecycle supplies (the resource
// folders, the PostScript resource cache and the persist data store). Until a table is installed
// each does nothing, as a start, stop or release of an unbuilt capability does.
#pragma once

struct CoreResourceProcs {
  void (*registerFontFolders)();
  void (*servePersistDataStore)();
  void (*withdrawPersistDataStore)();
  void (*releasePSResourceCache)();
};

// Installed once, before the library starts; the table must outlive the process's use of it.
void CoreSetResourceProcs(const CoreResourceProcs* procs);
const CoreResourceProcs* CoreGetResourceProcs();
