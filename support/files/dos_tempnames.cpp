// Temporary names of the default file system.  Names are never "tested then
// created": each candidate is created exclusively, and a collision moves on
// to the next candidate.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <set>

#include "support/files/as_files_private.h"
#include "support/files/dos_paths_private.h"
#include "support/files/dos_private.h"

namespace dos_fs {
namespace {

// Makes names for temporary files by creating the files themselves, either beside a given path or
// in the system temporary folder. MakeTempName takes gLock and passes control to NearPath or
// InTempFolder, which offer candidates to CreateExclusive until one is new or a real error ends
// the search. The remembered name, the counter and the set of reserved names are shared by all
// threads and change only under gLock. OpenAnonymousFile stands apart: it uses none of that state
// and returns a descriptor instead of a name.
std::mutex gLock;
std::string gRemembered;  // last eight characters of the name made next to a path
ASUns32 gCounter = 0;     // unique number of the last name in the temporary folder
std::set<std::string> gReserved;

std::mt19937& Random() {
  static std::mt19937 gen{std::random_device{}()};
  return gen;
}

// 0 when made, else the errno of the failed creation.
int CreateExclusive(const std::string& path) {
  // O_EXCL makes an existing name fail with EEXIST, the one error after which callers try another
  // candidate.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  ::close(fd);
  gReserved.insert(path);
  return 0;
}

char NextLetter(char c) { return (c < 'a' || c >= 'z') ? 'a' : static_cast<char>(c + 1); }

// The first call picks "aa" and six random characters; later calls step the third character, so
// after "aak3x9q0" comes "aal3x9q0". The remembered name carries no folder, so the sequence runs
// on when the folder changes. An empty result means failure.
std::string NearPath(const std::string& folder) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  if (gRemembered.empty()) {
    for (int tries = 0; tries < 100; ++tries) {
      std::string name = "aa";
      for (int i = 0; i < 6; ++i) name += kChars[Random()() % 36];
      int err = CreateExclusive(folder + name);
      if (err == 0) {
        gRemembered = name;
        return folder + name;
      }
      // Other errors concern the folder, not the name, so further candidates would not help.
      if (err != EEXIST) return {};
    }
    return {};
  }
  const char start = gRemembered[2];
  for (int tries = 0; tries < 26 * 26; ++tries) {
    gRemembered[2] = NextLetter(gRemembered[2]);
    if (gRemembered[2] == start) gRemembered[1] = NextLetter(gRemembered[1]);
    int err = CreateExclusive(folder + gRemembered);
    if (err == 0) return folder + gRemembered;
    if (err != EEXIST) return {};
  }
  return {};
}

std::string InTempFolder() {
  std::string folder = SystemTempFolder();
  if (folder.back() != '/') folder += '/';
  // Only the low 16 bits reach the name, so the longest, "QvtFFFF.tmp", fits the buffer with its
  // terminator.
  auto candidate = [&](ASUns32 unique) {
    char name[16];
    std::snprintf(name, sizeof name, "Qvt%X.tmp", static_cast<unsigned>(unique & 0xFFFF));
    return folder + name;
  };
  // Tries one number; true ends the search, with `made` set when the file was made.
  std::string made;
  auto attempt = [&](ASUns32 unique) {
    const int err = CreateExclusive(candidate(unique));
    if (err == 0) {
      gCounter = unique;
      made = candidate(unique);
    }
    // A hard error also ends the search, with `made` still empty, which the caller sees as
    // failure.
    return err != EEXIST;
  };
  // Zero means no name has been made yet: the random start lies in 1 to 0xFFFF, and later numbers
  // with zero low bits are skipped.
  if (gCounter == 0) {
    for (int tries = 0; tries < 1001; ++tries)
      if (attempt(1 + Random()() % 0xFFFF)) return made;
    return {};
  }
  // After 0x10 the search tries 0x12, then 0x77, and so on in steps of 101.
  ASUns32 unique = (gCounter == 0xFFFFFFFF ? 0 : gCounter) + 2;
  for (int tries = 0; tries < 101; ++tries, unique += 101)
    if ((unique & 0xFFFF) != 0 && attempt(unique)) return made;
  return {};
}

}  // namespace

std::string SystemTempFolder() {
  const char* env = std::getenv("TMPDIR");
  struct stat st;
  if (env && *env == '/' && ::stat(env, &st) == 0 && S_ISDIR(st.st_mode)) return env;
  return "/tmp";
}

char* MakeTempName(const char* near) {
  std::string made;
  {
    std::lock_guard<std::mutex> hold(gLock);
    if (near) {
      std::string p = near;
      size_t slash = p.rfind('/');
      made = NearPath(slash == std::string::npos ? std::string() : p.substr(0, slash + 1));
    } else {
      made = InTempFolder();
    }
  }
  if (made.empty()) return nullptr;
  char* out = ASFileSysDOSFullPath(made.c_str());
  if (!out) {
    ::unlink(made.c_str());
    // ForgetTempName takes gLock itself, so this must stay outside the locked scope above or the
    // thread would block on its own lock.
    ForgetTempName(made);
  }
  return out;
}

bool IsReservedTempName(const std::string& path) {
  std::lock_guard<std::mutex> hold(gLock);
  return gReserved.count(path) != 0;
}

void ForgetTempName(const std::string& path) {
  std::lock_guard<std::mutex> hold(gLock);
  gReserved.erase(path);
}

int OpenAnonymousFile() {
  std::string folder = SystemTempFolder();
  int fd = -1;
#ifdef O_TMPFILE
  fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  std::string pattern = folder + "/QvtswapXXXXXX";
  // mkostemp writes the chosen name into `pattern`, which the unlink below then uses.
  fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(pattern.c_str());
  return fd;
}

}  // namespace dos_fs
