#include "platform/win32/win32_find_files.h"

#include <fnmatch.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32/win32_error.h"
#include "platform/win32/win32_gdi_fonts.h"

namespace fs = std::filesystem;

struct Win32FindObject {
  std::string folder;
  std::vector<std::string> names;
  size_t next = 0;
};

namespace {

constexpr win32::DWORD kFindErrFileNotFound = 2;
constexpr win32::DWORD kFindErrNoMoreFiles = 18;

bool MatchesFindPattern(const std::string& pattern, const std::string& name) {
  if (fnmatch(pattern.c_str(), name.c_str(), FNM_PERIOD) == 0) return true;
  // "*.*" and "X*.*" accept names without an extension as well.
  if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0)
    return fnmatch(pattern.substr(0, pattern.size() - 2).c_str(), name.c_str(), FNM_PERIOD) == 0;
  return false;
}

void FillFindData(const Win32FindObject& find, const std::string& name, WIN32_FIND_DATAA* data) {
  std::memset(data, 0, sizeof *data);
  const std::string full = find.folder + "/" + name;
  data->dwFileAttributes = GetFileAttributesA(full.c_str());
  std::error_code ec;
  const auto size = fs::file_size(full, ec);
  data->fileSize = ec ? 0 : size;
  std::snprintf(data->cFileName, sizeof data->cFileName, "%s", name.c_str());
}

}  // namespace

HFINDFILE FindFirstFileA(const char* pattern, WIN32_FIND_DATAA* data) {
  if (!pattern || !data) {
    win32::SetLastError(kFindErrFileNotFound);
    return kWin32InvalidFindHandle;
  }
  const std::string whole = pattern;
  const size_t slash = whole.find_last_of('/');
  auto* find = new Win32FindObject;
  find->folder = slash == std::string::npos ? "." : whole.substr(0, slash == 0 ? 1 : slash);
  const std::string namePattern = slash == std::string::npos ? whole : whole.substr(slash + 1);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(find->folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (MatchesFindPattern(namePattern, name)) find->names.push_back(name);
  }
  std::sort(find->names.begin(), find->names.end());
  if (find->names.empty()) {
    delete find;
    win32::SetLastError(kFindErrFileNotFound);
    return kWin32InvalidFindHandle;
  }
  FillFindData(*find, find->names[find->next++], data);
  return find;
}

int FindNextFileA(HFINDFILE find, WIN32_FIND_DATAA* data) {
  if (!find || !data || find->next >= find->names.size()) {
    win32::SetLastError(kFindErrNoMoreFiles);
    return 0;
  }
  FillFindData(*find, find->names[find->next++], data);
  return 1;
}

int FindClose(HFINDFILE find) {
  delete find;
  return find ? 1 : 0;
}
