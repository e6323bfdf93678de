// Scan caches: what a scan of the host's font files learnt, kept in the user's cache folder so that
// a later process opens only the files added or changed since.
//
// A cache file is the scanner's 8-byte magic, its body, and a 64-bit checksum of all before it;
// numbers are little-endian. The file is outside input: it is read only when it is a regular file
// of this user (never through a link) and no larger than kWin32MaxScanCacheBytes, and only when
// the checksum holds; its reader still checks every length it takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

constexpr uint64_t kWin32MaxScanCacheBytes = uint64_t{64} << 20;

// 64-bit FNV-1a of the bytes: a stable hash of names.
uint64_t Win32Fnv1a(std::string_view bytes);
// The caches' checksum: FNV-1a over the machine's 64-bit words, the length folded in.
uint64_t Win32CacheChecksum(std::string_view bytes);

// "lark/<name>" under XDG_CACHE_HOME when absolute, else under ~/.cache; empty (no cache) without
// either.
std::string Win32ScanCachePath(std::string_view name);

// A file's identity as caches key it: modification time in nanoseconds, size and inode.
struct Win32FileId {
  int64_t mtimeNs = 0;
  uint64_t size = 0, inode = 0;
  bool operator==(const Win32FileId&) const = default;
};
// The identity of the regular file a path names (a link is followed); nothing for a file that is
// missing, unreadable to stat or not regular.
std::optional<Win32FileId> Win32RegularFileId(const char* path);

// The body of a cache file of this magic (8 bytes), or nothing when the file is missing, a link,
// not a regular file of ours, too large, of another magic or damaged.
std::optional<std::string> Win32ReadScanCache(const std::string& path, std::string_view magic);
// Writes magic, body and checksum to a private (0600) temporary beside the cache, made with its
// folder when missing, and renames it over the cache: readers see the old file or the new one
// whole. Nothing is written when that fails.
void Win32WriteScanCache(const std::string& path, std::string_view magic, std::string_view body);

// Reads a cache body front to back; each call fails, taking nothing, past the end.
class Win32CacheReader {
 public:
  explicit Win32CacheReader(std::string_view bytes) : bytes_(bytes) {}
  bool Take(size_t n, std::string_view* out) {
    if (n > bytes_.size() - at_) return false;
    *out = bytes_.substr(at_, n);
    at_ += n;
    return true;
  }
  template <typename T>
  bool Number(T* out) {
    std::string_view p;
    if (!Take(sizeof(T), &p)) return false;
    uint64_t v = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
      v |= uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
    *out = static_cast<T>(v);
    return true;
  }
  // A text written by Win32PutText: a 32-bit length, then its bytes.
  bool Text(std::string* out) {
    std::string_view text;
    if (!Text(&text)) return false;
    out->assign(text);
    return true;
  }
  // The same, viewing the reader's bytes.
  bool Text(std::string_view* out) {
    uint32_t length = 0;
    return Number(&length) && Take(length, out);
  }
  size_t Left() const { return bytes_.size() - at_; }

 private:
  std::string_view bytes_;
  size_t at_ = 0;
};

template <typename T>
void Win32PutNumber(std::string& out, T value) {
  const auto v = static_cast<uint64_t>(value);
  for (size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}
// A text as Win32CacheReader::Text reads it.
inline void Win32PutText(std::string& out, std::string_view text) {
  Win32PutNumber(out, static_cast<uint32_t>(text.size()));
  out += text;
}
