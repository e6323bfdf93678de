// Registration of the font folders of the current directory and of the resource directories.
#include <unistd.h>

#include <cstring>
#include <string>

#include "frame/lifecycle/frame_lifecycle.h"
#include "frame/resources/frame_resources.h"
#include "frame/resources/resource_layer.h"
#include "support/core/as_atoms.h"
#include "support/core/as_memory.h"

namespace {

constexpr size_t kPathLimit = 260;

// A full path of the default file system for an 8-bit name, or null.
ASPathName FullPath(const char* name) {
  if (!name || !*name) return nullptr;
  // The default file system's "Cstring" path is the full path of the name.
  return ASFileSysCreatePathName(ASGetDefaultFileSys(), ASAtomFromString("Cstring"), name, nullptr);
}

// Paths of the list, released together.
struct FolderList {
  ASPathName paths[kFontFolderListMax];
  int32_t count = 0;
  ~FolderList() {
    for (int32_t i = 0; i < count; ++i) ASFileSysReleasePathName(ASGetDefaultFileSys(), paths[i]);
  }
};

void RegisterAlone(ASPathName path, ASPathName second) {
  ASFileSys fs = ASGetDefaultFileSys();
  try {
    PDFontFolderAdd(fs, path, fs, second, 1);
  } catch (...) {
    if (path) ASFileSysReleasePathName(fs, path);
    if (second) ASFileSysReleasePathName(fs, second);
    throw;
  }
  if (path) ASFileSysReleasePathName(fs, path);
  if (second) ASFileSysReleasePathName(fs, second);
}

}  // namespace

void RegisterFontFolderList(const char* cwd, const char* const* dirs, const char* const* secondDirs,
                            int32_t count) {
  FolderList list;
  const size_t cwdLength = cwd ? std::strlen(cwd) : 0;
  if (cwdLength >= 1 && cwdLength <= kPathLimit) {
    for (const char* suffix : {"\\Font", "\\CIDFont", "\\CMap"}) {
      // The suffixes keep their spelling; the DOS path mapping turns the separator.
      std::string folder = std::string(cwd) + suffix;
      if (ASPathName path = FullPath(folder.c_str())) list.paths[list.count++] = path;
    }
  }
  for (int32_t i = 0; i < count; ++i) {
    const std::string dir = dirs && dirs[i] ? std::string(dirs[i]).substr(0, kPathLimit) : "";
    ASPathName p = FullPath(dir.c_str());
    ASPathName s = nullptr;
    if (secondDirs && secondDirs[i])
      s = FullPath(std::string(secondDirs[i]).substr(0, kPathLimit).c_str());
    if (!p || s || list.count == kFontFolderListMax)
      RegisterAlone(p, s);
    else
      list.paths[list.count++] = p;
  }
  if (list.count > 0)
    PDFontFolderAddList(ASGetDefaultFileSys(), list.count, list.paths, nullptr, 0, 2);
}

void RegisterFontFolders() {
  char cwd[kPathLimit + 1] = {};
  const bool haveCwd = ::getcwd(cwd, sizeof cwd) != nullptr;
  int32_t count = 0;
  const ASUns16* const* wide = FrameThreadResourceDirs(&count);
  struct Names {
    char** list = nullptr;
    int32_t count = 0;
    ~Names() {
      for (int32_t i = 0; i < count; ++i) ASFree(list[i]);
      ASFree(list);
    }
  } names;
  if (wide && count > 0) {
    names.list = static_cast<char**>(ASCallocOrRaise(static_cast<ASSize>(count), sizeof(char*)));
    for (; names.count < count; ++names.count)
      names.list[names.count] = FrameNarrowDirectory(wide[names.count]);
  }
  // The lifecycle keeps no second directory strings: the host's record has none.
  RegisterFontFolderList(haveCwd ? cwd : nullptr, names.list, nullptr, names.count);
}
