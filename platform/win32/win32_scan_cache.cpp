/*
 * Stores a cache body in a file between a magic and a checksum, and gives the body back only when
 * both still match. Reading and writing share one checksum, taken over magic and body together, so
 * the two functions must change in step. No state is kept between calls. A failed read comes back
 * as an empty optional and a failed write is silent, so callers treat either as having no cache.
 */
#include "platform/win32/win32_scan_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

uint64_t Win32Fnv1a(std::string_view bytes) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : bytes) {
    // The cast stops sign extension: byte 0xE9 must enter as 0xE9, not as 0xFFFFFFFFFFFFFFE9, or
    // the hash would differ where char is signed.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

uint64_t Win32CacheChecksum(std::string_view bytes) {
  // Eight bytes a step: a whole cache was read a byte at a time on every process's start. Each step
  // is one-to-one in the running value, so a single changed word always changes the sum.
  uint64_t hash = 0xcbf29ce484222325ull ^ bytes.size();
  size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    uint64_t word;
    std::memcpy(&word, bytes.data() + at, 8);
    hash = (hash ^ word) * 0x100000001b3ull;
    // Multiplication carries bits only upwards; the shift brings high bits back down.
    hash ^= hash >> 29;
  }
  // The last 0 to 7 bytes: 19 bytes make two words and three single steps.
  for (; at < bytes.size(); ++at)
    hash = (hash ^ static_cast<unsigned char>(bytes[at])) * 0x100000001b3ull;
  return hash;
}

std::string Win32ScanCachePath(std::string_view name) {
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && cache[0] == '/')
    return std::string(cache) + "/lark/" + std::string(name);
  if (const char* home = std::getenv("HOME"); home && home[0] == '/')
    return std::string(home) + "/.cache/lark/" + std::string(name);
  return "";
}

std::optional<Win32FileId> Win32RegularFileId(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return Win32FileId{int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec,
                     static_cast<uint64_t>(st.st_size), static_cast<uint64_t>(st.st_ino)};
}

std::optional<std::string> Win32ReadScanCache(const std::string& path, std::string_view magic) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  struct stat st;
  std::string bytes;
  // The checks ask the open descriptor, not the path, so they describe the very file that is read.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
      static_cast<uint64_t>(st.st_size) <= kWin32MaxScanCacheBytes) {
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
      // An error or a file that shrank ends the loop; the short result is left for the checksum to
      // reject.
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    bytes.resize(got);
  }
  close(fd);
  // Also keeps the subtraction below from wrapping.
  if (bytes.size() < magic.size() + 8) return std::nullopt;
  const size_t body = bytes.size() - 8;
  Win32CacheReader tail(std::string_view(bytes).substr(body));
  uint64_t sum = 0;
  if (!tail.Number(&sum) || sum != Win32CacheChecksum(std::string_view(bytes).substr(0, body)) ||
      std::string_view(bytes).substr(0, magic.size()) != magic)
    return std::nullopt;
  bytes.resize(body);
  bytes.erase(0, magic.size());
  return bytes;
}

void Win32WriteScanCache(const std::string& path, std::string_view magic, std::string_view body) {
  std::string bytes;
  bytes.reserve(magic.size() + body.size() + 8);
  bytes.append(magic).append(body);
  Win32PutNumber(bytes, Win32CacheChecksum(bytes));
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  // Same folder as the cache, so the rename stays within one file system.
  std::string temporary = path + ".XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);  // 0600
  if (fd < 0) return;
  size_t put = 0;
  while (put < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + put, bytes.size() - put);
    if (n <= 0) break;
    put += static_cast<size_t>(n);
  }
  // close stands first so that it runs even after a short write.
  const bool ok = close(fd) == 0 && put == bytes.size();
  if (!ok || rename(temporary.c_str(), path.c_str()) != 0) unlink(temporary.c_str());
}
