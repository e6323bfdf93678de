/*
 * Writes the program's built-in resources out as files under the install folder recorded in the
 * registry. Updater::Run reads that folder, then walks kTargets, turning each entry's string
 * numbers into a path and handing it with the resource number to WriteResource. Outcomes go to the
 * debug output under a running number, and a target that fails does not stop the ones after it.
 */
#include "updater/stowgen.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/win32/win32_debug.h"
#include "platform/win32/win32_registry.h"

namespace stowgen {

namespace {

constexpr const char* kProductKey = "Software\\Tarvel\\Tarvel Vantric Dual";
constexpr const char* kInstallerKey = "Software\\Tarvel\\Tarvel Vantric Dual\\Installer";
constexpr uint32_t kValueSize = 1024;

struct StringEntry {
  int id;
  const char* text;
};
constexpr StringEntry kStrings[] = {
    {1, "Calder.dll"},  {3, "Vantric\\"},    {10, "_Stowgen"},        {12, "Vantric\\Device\\"},
    {18, "Kavrin.dll"}, {20, "Gravlet.dll"}, {48, "EyeOne_iSis.dll"}, {50, "Ostrel.dll"},
    {52, "Fennel.dll"}, {54, "Sequora.dll"},
};

// Each entry gives a resource id, then the kStrings numbers of its folder and file name: {133, 12,
// 10} writes resource 133 to Vantric\Device\_Stowgen. Both numbers must exist in kStrings, because
// Run appends the looked-up text without a null check.
constexpr Target kTargets[] = {{129, 3, 1},  {137, 3, 18}, {138, 3, 20}, {168, 3, 48},
                               {169, 3, 50}, {171, 3, 52}, {172, 3, 54}, {133, 12, 10}};

// The machine-wide root wins over the user's when both hold the product key. The key is opened
// only to see that it exists, and null means neither root has it.
win32::HKEY ChooseRoot() {
  for (win32::HKEY root : {win32::HKEY_LOCAL_MACHINE, win32::HKEY_CURRENT_USER}) {
    win32::HKEY key = nullptr;
    if (win32::RegOpenKeyExA(root, kProductKey, 0, win32::KEY_READ, &key) == 0) {
      win32::RegCloseKey(key);
      return root;
    }
  }
  return nullptr;
}

bool ReadText(win32::HKEY key, const char* name, std::string* out) {
  char buffer[kValueSize];
  uint32_t type = 0, size = sizeof buffer;
  if (win32::RegQueryValueExA(key, name, &type, reinterpret_cast<uint8_t*>(buffer), &size) != 0 ||
      type != win32::REG_SZ)
    return false;
  // The length is bounded by the size the query returned, so a value stored without a terminating
  // NUL does not pull in stray buffer bytes.
  out->assign(buffer, strnlen(buffer, std::min<size_t>(size, sizeof buffer)));
  return true;
}

// Host paths use backslashes between folders.
std::string LocalPath(const std::string& path) {
  std::string local = path;
  std::replace(local.begin(), local.end(), '\\', '/');
  return local;
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  for (size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure, as otherwise the loop might never end.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

const char* StringText(int id) {
  for (const auto& s : kStrings)
    if (s.id == id) return s.text;
  return nullptr;
}

std::span<const Target> Targets() { return kTargets; }

bool ReadInstaller(InstallerRecord* record) {
  win32::HKEY root = ChooseRoot();
  if (!root) return false;
  win32::HKEY key = nullptr;
  if (win32::RegOpenKeyExA(root, kInstallerKey, 0, win32::KEY_READ, &key) != 0) return false;
  InstallerRecord read;
  const bool ok = ReadText(key, "CompanyName", &read.companyName) &&
                  ReadText(key, "InstallPath", &read.installPath);
  win32::RegCloseKey(key);
  // The caller's record changes only when both values were read; a partial read leaves it as it
  // was.
  if (ok) *record = read;
  return ok;
}

void Updater::Report(const char* format, const std::string& path, long long size) {
  ++counter_;
  char text[4096];
  // Arguments are passed as number, path, size, so a format must use them in that order; one that
  // omits the size simply leaves it unused.
  std::snprintf(text, sizeof text, format, counter_, path.c_str(), size);
  win32::OutputDebugStringA(text);
}

bool Updater::WriteResource(const std::string& path, int id) {
  const std::string local = LocalPath(path);
  // A read-only file is made writable first so that it can be replaced.
  struct stat st;
  // Only the owner's write bit is added and the other permissions stay: 0444 becomes 0644.
  if (::stat(local.c_str(), &st) == 0) ::chmod(local.c_str(), (st.st_mode & 07777) | S_IWUSR);

  const auto found = std::find_if(resources_.begin(), resources_.end(),
                                  [id](const Resource& r) { return r.id == id; });
  if (found == resources_.end()) {
    Report("[%02d] %s error: resource not found.\r\n", path);
    return false;
  }
  if (!found->data && found->size > 0) {
    Report("[%02d] %s error: resource data cannot loaded.\r\n", path);
    return false;
  }
  if (found->size == 0) {
    Report("[%02d] %s error: resource size is zero.\r\n", path);
    return false;
  }
  // Opening truncates the file, so the resource checks come first: a missing or empty resource
  // leaves an existing file's contents alone.
  const int fd = ::open(local.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    Report("[%02d] %s error: file cannot opened.\r\n", path);
    return false;
  }
  // Not shared while it is written.
  ::flock(fd, LOCK_EX | LOCK_NB);
  if (WriteAll(fd, found->data, found->size)) {
    ::close(fd);
    Report("[%02d] %s ( %lld Bytes ) successfly updated!\r\n", path,
           static_cast<long long>(found->size));
    return true;
  }
  // The old contents are already gone here, so the partly written file is removed rather than left
  // to pass for a whole one.
  Report("[%02d] error: %s file io failed.\r\n", path);
  ::close(fd);
  ::unlink(local.c_str());
  return false;
}

void Updater::Run() {
  InstallerRecord record;
  ReadInstaller(&record);
  // The three parts are joined with no separator added, so installPath has to end in its own
  // backslash.
  for (const Target& t : kTargets)
    WriteResource(record.installPath + StringText(t.folder) + StringText(t.file), t.resource);
}

}  // namespace stowgen
