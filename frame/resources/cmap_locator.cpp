// The CMap locator procedures that the support layer's named-resource loading calls, and the
// installation of this module's operations behind the lifecycle's and the core's entries.
#include <cstring>
#include <string>

#include "frame/core/core_resource_procs.h"
#include "frame/lifecycle/frame_lifecycle.h"
#include "frame/resources/resources_private.h"
#include "support/streams/as_stm_adaptor.h"
#include "support/streams/as_stm_record.h"

namespace {

// With the 14 characters of the folder prefix, the longest resource name is 254 characters.
constexpr size_t kCMapNameLimit = 240;

}  // namespace

// Asks the host for the place, checks that the resource can be loaded, then opens it. The file is
// returned as the handle and the stream through *stream; the caller gives both back to
// ResourceReleaseCMap.
void* ResourceLocateCMap(const char* name, ASInt32 flag, ASInt32, ASInt32* size, void*,
                         _t_ASStmRec** stream) {
  // Cleared first, so that each refusal below leaves a zero size and a null stream.
  if (size) *size = 0;
  if (stream) *stream = nullptr;
  if (flag != 0 || !size || !stream) return nullptr;
  // A name from a document must not lead out of the CMap folder.
  if (!ResourceNameIsSafe(name)) return nullptr;
  const std::string resource = "Resource/CMap/" + std::string(name).substr(0, kCMapNameLimit);
  const SorvexResourceDirs* dirs = FrameStoredResourceDirs();
  if (!dirs || !dirs->locate) return nullptr;
  void* fs = nullptr;
  void* path = nullptr;
  if (!dirs->locate(resource.c_str(), &fs, &path, dirs->clientData)) return nullptr;
  // The holder is dropped at once: only whether a dictionary could be made counts here.
  if (!PSResourceFind(resource.c_str()).IsSet()) return nullptr;
  ASFile file = nullptr;
  if (ASFileSysOpenFile(static_cast<ASFileSys>(fs), static_cast<ASPathName>(path), kASFileModeRead,
                        &file) ||
      !file)
    return nullptr;
  ASStm opened = nullptr;
  ASInt32 length = 0;
  // Both calls may raise; the catch makes sure the file is closed then too.
  if (ASCatchToCode([&] {
        length = static_cast<ASInt32>(ASFileGetEOF32(file));
        opened = ASFileStmOpenRead(file, 0);
      }) ||
      !opened) {
    ASFileClose(file);
    return nullptr;
  }
  *size = length;
  *stream = opened;
  return file;
}

void ResourceReleaseCMap(_t_ASStmRec* stream, void* file, void*) {
  // The stream reads from the file, so it closes first.
  if (stream) ASStmClose(stream);
  if (file) ASFileClose(static_cast<ASFile>(file));
}

const ResourceLocatorProcs* ResourceCMapLocator() {
  static const ResourceLocatorProcs procs = {&ResourceLocateCMap, &ResourceReleaseCMap, nullptr};
  return &procs;
}

void FrameResourcesThreadStart() {
  const SorvexResourceDirs* dirs = FrameStoredResourceDirs();
  // Without a locate procedure ResourceLocateCMap would refuse every name, so the locator is not
  // installed.
  if (dirs && dirs->locate) ASSetThreadResourceLocator(ResourceCMapLocator());
}

void FrameResourcesInstall() {
  static const CoreResourceProcs procs = {
      &RegisterFontFolders,
      [] { PersistDataStoreServe(); },
      [] { PersistDataStoreWithdraw(); },
      &PSResourceCacheReleaseAll,
  };
  CoreSetResourceProcs(&procs);
}
