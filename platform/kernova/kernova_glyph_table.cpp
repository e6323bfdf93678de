// Glyph tables of listed Type 1 faces kept in the user's cache folder, one file a face, by the font
// file's identity. FreeType reads a Type 1 program whole to open it, decrypting it twice over; a
// job that shows text in a standard font the printer holds needs of the face only the glyphs of
// its codes, which a later process then finds here.
//   Body: u32 FreeType version, the face's ID ("path#index") as a u32 length and its bytes, i64
//   mtime (ns), u64 size, u64 inode, i64 glyph count, u8 western code page, 256 u32 built-in
//   glyphs, then the glyph count's names, each a u32 length and the bytes.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/kernova/kernova_private.h"
#include "platform/win32/win32_scan_cache.h"

namespace kernova {
namespace {

namespace fs = std::filesystem;

// The digit changes whenever the table would hold other answers for the same face.
constexpr char kMagic[] = "LARKKGT1";
// Larger faces, and longer names than FreeType's answers are read with, are not kept.
constexpr long kMaxGlyphs = 65535;
constexpr size_t kMaxName = 255;

constexpr std::string_view kPrefix = "kernova-glyphs-";

std::string PathOf(const ListedNames& listed) {
  const uint64_t hash = Win32Fnv1a(listed.Id());
  char name[48];
  std::snprintf(name, sizeof name, "%s%016llx.cache", kPrefix.data(),
                static_cast<unsigned long long>(hash));
  return Win32ScanCachePath(name);
}

// Removes the tables of font files that are gone (a temporary folder's fonts), and tables that
// cannot be read: a table is kept per face ever used, and faces come and go.
void PruneGlyphTables(const std::string& kept) {
  const fs::path folder = fs::path(kept).parent_path();
  std::error_code ec;
  std::vector<fs::path> gone;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    const std::string name = path.filename().string();
    if (!name.starts_with(kPrefix) || !name.ends_with(".cache") || path == kept) continue;
    const std::optional<std::string> bytes = Win32ReadScanCache(path.string(), kMagic);
    Win32CacheReader in(bytes ? std::string_view(*bytes) : std::string_view());
    uint32_t version = 0;
    std::string id;
    if (!bytes || !in.Number(&version) || !in.Text(&id) ||
        !Win32RegularFileId(id.substr(0, id.rfind('#')).c_str()))
      gone.push_back(path);
  }
  for (const fs::path& path : gone) fs::remove(path, ec);
}

size_t SlotHash(std::string_view name) {
  const uint64_t hash = Win32Fnv1a(name);
  return static_cast<size_t>(hash ^ (hash >> 32));
}

}  // namespace

void FaceGlyphTable::IndexNames() {
  slots.assign(std::bit_ceil(std::max<size_t>(16, 2 * names.size())), 0);
  const size_t mask = slots.size() - 1;
  for (size_t glyph = 0; glyph < names.size(); ++glyph) {
    for (size_t at = SlotHash(names[glyph]) & mask;; at = (at + 1) & mask) {
      if (slots[at] == 0) {
        slots[at] = static_cast<uint32_t>(glyph + 1);
        break;
      }
      if (names[slots[at] - 1] == names[glyph]) break;  // an earlier glyph keeps the name
    }
  }
}

uint32_t FaceGlyphTable::FirstGlyph(std::string_view name) const {
  if (slots.empty()) return 0;
  const size_t mask = slots.size() - 1;
  for (size_t at = SlotHash(name) & mask; slots[at] != 0; at = (at + 1) & mask)
    if (names[slots[at] - 1] == name) return slots[at] - 1;
  return 0;
}

std::unique_ptr<const FaceGlyphTable> ReadGlyphTable(const ListedNames& listed) {
  const std::string path = PathOf(listed);
  const std::optional<Win32FileId> file = Win32RegularFileId(listed.path->c_str());
  if (path.empty() || !file) return nullptr;
  const std::optional<std::string> bytes = Win32ReadScanCache(path, kMagic);
  if (!bytes) return nullptr;
  Win32CacheReader in(*bytes);
  uint32_t version = 0;
  std::string id;
  Win32FileId kept;
  auto table = std::make_unique<FaceGlyphTable>();
  int64_t glyphs = 0;
  uint8_t western = 0;
  if (!in.Number(&version) || version != kFreeTypeVersion || !in.Text(&id) || id != listed.Id() ||
      !in.Number(&kept.mtimeNs) || !in.Number(&kept.size) || !in.Number(&kept.inode) ||
      kept != *file || !in.Number(&glyphs) || glyphs <= 0 || glyphs > kMaxGlyphs ||
      !in.Number(&western) || western > 1)
    return nullptr;
  table->numGlyphs = static_cast<long>(glyphs);
  table->westernCodePage = western == 1;
  for (uint32_t& glyph : table->builtin)
    if (!in.Number(&glyph) || glyph >= glyphs) return nullptr;
  table->names.resize(static_cast<size_t>(glyphs));
  for (std::string& name : table->names)
    if (!in.Text(&name) || name.size() > kMaxName) return nullptr;
  if (in.Left() != 0) return nullptr;
  table->IndexNames();
  return table;
}

void WriteGlyphTable(const ListedNames& listed, const FaceGlyphTable& table) {
  const std::string path = PathOf(listed);
  const std::optional<Win32FileId> file = Win32RegularFileId(listed.path->c_str());
  if (path.empty() || !file || table.numGlyphs <= 0 || table.numGlyphs > kMaxGlyphs ||
      table.names.size() != static_cast<size_t>(table.numGlyphs))
    return;
  std::string body;
  Win32PutNumber(body, kFreeTypeVersion);
  Win32PutText(body, listed.Id());
  Win32PutNumber(body, file->mtimeNs);
  Win32PutNumber(body, file->size);
  Win32PutNumber(body, file->inode);
  Win32PutNumber(body, static_cast<int64_t>(table.numGlyphs));
  Win32PutNumber(body, static_cast<uint8_t>(table.westernCodePage ? 1 : 0));
  for (const uint32_t glyph : table.builtin) Win32PutNumber(body, glyph);
  for (const std::string& name : table.names) {
    if (name.size() > kMaxName) return;
    Win32PutText(body, name);
  }
  Win32WriteScanCache(path, kMagic, body);
  PruneGlyphTables(path);
}

}  // namespace kernova
