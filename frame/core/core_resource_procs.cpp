// The installed resource operations, and the core's entry that registers the font folders.
#include "frame/core/core_resource_procs.h"

#include <atomic>

#include "frame/core/core_private.h"

namespace {

std::atomic<const CoreResourceProcs*> gProcs{nullptr};

}  // namespace

void CoreSetResourceProcs(const CoreResourceProcs* procs) { gProcs.store(procs); }

const CoreResourceProcs* CoreGetResourceProcs() { return gProcs.load(); }

void ResourceFontFoldersRegister() {
  const CoreResourceProcs* procs = gProcs.load();
  if (procs && procs->registerFontFolders) procs->registerFontFolders();
}
