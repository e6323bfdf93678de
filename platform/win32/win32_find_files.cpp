/*
 * Answers file searches from a snapshot: the first call reads the whole folder and sorts the
 * matching names, and later calls walk that list. Attributes and size are looked up only as an
 * entry is handed out, so a file deleted in between is still returned, with size 0. The handle
 * owns the list until FindClose.
 */
#include "platform/win32/win32_find_files.h"

#include <dirent.h>
#include <fnmatch.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/win32_error.h"
#include "platform/win32/win32_gdi_fonts.h"

namespace fs = std::filesystem;

struct Win32FindObject {
  std::string folder;
  std::vector<std::string> names;
  // Index of the name to hand out next; 1 once the first call has succeeded.
  size_t next = 0;
};

namespace {

constexpr win32::DWORD kFindErrFileNotFound = 2;
constexpr win32::DWORD kFindErrNoMoreFiles = 18;

// A name pattern of a search; "*.*" and "X*.*" accept names without an extension as well.
class FindPattern {
 public:
  // "*.*" leaves the stem "*", which accepts README; "X*.*" leaves "X*". A bare ".*" leaves an
  // empty stem, which Matches skips.
  explicit FindPattern(std::string pattern) : whole_(std::move(pattern)) {
    if (whole_.size() >= 2 && whole_.compare(whole_.size() - 2, 2, ".*") == 0)
      stem_ = whole_.substr(0, whole_.size() - 2);
  }
  bool Matches(const char* name) const {
    // FNM_PERIOD lets a leading dot match only a written dot, so "*" does not find ".hidden".
    return fnmatch(whole_.c_str(), name, FNM_PERIOD) == 0 ||
           (!stem_.empty() && fnmatch(stem_.c_str(), name, FNM_PERIOD) == 0);
  }

 private:
  std::string whole_, stem_;
};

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
  // "/tmp/a*" searches "/tmp", "/a*" keeps the root's slash, and "a*" searches the current folder.
  find->folder = slash == std::string::npos ? "." : whole.substr(0, slash == 0 ? 1 : slash);
  const FindPattern namePattern(slash == std::string::npos ? whole : whole.substr(slash + 1));
  // Read with the plain directory calls: a path object made for every entry took most of the
  // time of a search of a full temporary folder, which every job's end makes.
  if (DIR* dir = opendir(find->folder.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      if (namePattern.Matches(name)) find->names.emplace_back(name);
    }
    closedir(dir);
  }
  std::sort(find->names.begin(), find->names.end());
  // An unreadable folder ends here too. The list is freed now because a null handle leaves the
  // caller nothing to close.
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
