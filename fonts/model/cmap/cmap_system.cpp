// The system's CMap files: Debian's poppler-data keeps the predefined CMaps of each character
// collection in a folder of its own, each file named by the CMap it declares.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "fonts/model/cmap/cmap_private.h"
#include "support/cmaps/cmap_folders.h"
#include "support/core/as_memory.h"

namespace {

const char* const kDefaultRoots[] = {"/usr/share/poppler/cMap"};
constexpr size_t kNameLimit = 127;
// The largest predefined CMap of the package is near 300 KiB.
constexpr long kFileLimit = 16L << 20;

std::mutex gRootsLock;
bool gRootsSet = false;
std::vector<std::string> gRoots;

std::vector<std::string> Roots() {
  std::lock_guard<std::mutex> hold(gRootsLock);
  if (gRootsSet) return gRoots;
  return std::vector<std::string>(std::begin(kDefaultRoots), std::end(kDefaultRoots));
}

// A name from a document stays inside the folders: no separator, no folder of its own.
bool SafeName(const char* name) {
  const size_t n = std::strlen(name);
  return n > 0 && n <= kNameLimit && !std::strchr(name, '/') && std::strcmp(name, ".") != 0 &&
         std::strcmp(name, "..") != 0;
}

// The whole file, when it is a regular file of sane size that declares the name.
char* LoadDeclaring(const std::string& path, const char* name, ASInt32* size) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return nullptr;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return nullptr;
  char* bytes = nullptr;
  long length = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) length = std::ftell(file);
  if (length > 0 && length <= kFileLimit && std::fseek(file, 0, SEEK_SET) == 0) {
    bytes = static_cast<char*>(ASMalloc(static_cast<ASSize>(length)));
    if (bytes &&
        std::fread(bytes, 1, static_cast<size_t>(length), file) != static_cast<size_t>(length)) {
      ASFree(bytes);
      bytes = nullptr;
    }
  }
  std::fclose(file);
  if (!bytes) return nullptr;
  char declared[kNameLimit + 2] = {};
  const ASInt32 scanned = static_cast<ASInt32>(std::min<long>(length, 4000));
  if (!CMapDeclaredName(bytes, scanned, declared, sizeof declared) ||
      std::strcmp(declared, name) != 0) {
    ASFree(bytes);
    return nullptr;
  }
  *size = static_cast<ASInt32>(length);
  return bytes;
}

}  // namespace

char* CMapSystemLoad(const char* name, ASInt32* size) {
  ASInt32 scratch = 0;
  if (!size) size = &scratch;
  *size = 0;
  if (!name || !SafeName(name)) return nullptr;
  for (const std::string& root : Roots()) {
    // The root itself, then its collection folders in name order.
    std::vector<std::string> folders{root};
    std::error_code error;
    std::filesystem::directory_iterator it(root, error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
      std::error_code kind;
      if (it->is_directory(kind)) folders.push_back(it->path().string());
    }
    std::sort(folders.begin() + 1, folders.end());
    for (const std::string& folder : folders)
      if (char* bytes = LoadDeclaring(folder + "/" + name, name, size)) return bytes;
  }
  return nullptr;
}

void CMapSetSystemFoldersForTest(const std::vector<std::string>* roots) {
  std::lock_guard<std::mutex> hold(gRootsLock);
  gRootsSet = roots != nullptr;
  gRoots = roots ? *roots : std::vector<std::string>{};
}

char* CMapTextLoad(const char* name, ASInt32* size) {
  char* bytes = CMapResourceLoad(name, size);
  return bytes ? bytes : CMapSystemLoad(name, size);
}
