// Font sets: the host fonts (scanned once per process), folders added to a set, fonts added to a
// set, finding by PostScript name and by ID, families, and rescans of changed folders.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/kernova/kernova_private.h"
#include "platform/win32/win32_gdi_fonts.h"
#include "platform/win32/win32_scan_cache.h"

namespace kernova {

FaceIdTail::FaceIdTail(long index) {
  text[0] = '#';
  length = static_cast<int>(std::to_chars(text + 1, text + sizeof text, index).ptr - text);
}

std::string ListedNames::Id() const { return *path + std::string(FaceIdTail(index).View()); }

namespace {

// One face of a font file.
struct Entry {
  std::shared_ptr<const std::string> path;  // shared by the file's faces
  long index = 0;
  std::string name;  // PostScript name, or the standard name of an alias row
  int32_t technology = kKVTechOther;
  std::string family;
  // Set when the scan settled what a font over the face answers unopened (ScannedFace).
  std::shared_ptr<const ListedNames> listed;
  int32_t script = 0;
};

// A folder's entries by name: the first entry of each name, and after each entry the next one
// of its name (most names have one or two: a list of each cost an allocation).
struct NameIndex {
  static constexpr uint32_t kNone = UINT32_MAX;
  std::unordered_map<std::string_view, uint32_t> first;
  std::vector<uint32_t> next;
};

// A scanned folder, its font files and their identities, which tell whether it changed. The
// host's folders stay for the process: the entries' paths are the files' own.
using Entries = std::vector<Entry>;

struct Folder {
  std::string path;
  // Never changed once made: family lists share them rather than copy every entry.
  std::shared_ptr<const Entries> entries;
  std::vector<std::shared_ptr<const std::string>> files;
  std::vector<Win32FileId> ids;
  // The entries of each name, in their order: a font list asks for the names again and again.
  // Its keys are the entries' own names, so a folder is moved, never copied.
  std::unique_ptr<const NameIndex> named;
};

// The standard names and the faces that stand for them.
constexpr const char* kStandardNames[35][2] = {
    {"AvantGarde-Book", "URWGothic-Book"},
    {"AvantGarde-BookOblique", "URWGothic-BookOblique"},
    {"AvantGarde-Demi", "URWGothic-Demi"},
    {"AvantGarde-DemiOblique", "URWGothic-DemiOblique"},
    {"Bookman-Demi", "URWBookman-Demi"},
    {"Bookman-DemiItalic", "URWBookman-DemiItalic"},
    {"Bookman-Light", "URWBookman-Light"},
    {"Bookman-LightItalic", "URWBookman-LightItalic"},
    {"Courier", "NimbusMonoPS-Regular"},
    {"Courier-Bold", "NimbusMonoPS-Bold"},
    {"Courier-BoldOblique", "NimbusMonoPS-BoldItalic"},
    {"Courier-Oblique", "NimbusMonoPS-Italic"},
    {"Helvetica", "NimbusSans-Regular"},
    {"Helvetica-Bold", "NimbusSans-Bold"},
    {"Helvetica-BoldOblique", "NimbusSans-BoldItalic"},
    {"Helvetica-Narrow", "NimbusSansNarrow-Regular"},
    {"Helvetica-Narrow-Bold", "NimbusSansNarrow-Bold"},
    {"Helvetica-Narrow-BoldOblique", "NimbusSansNarrow-BoldOblique"},
    {"Helvetica-Narrow-Oblique", "NimbusSansNarrow-Oblique"},
    {"Helvetica-Oblique", "NimbusSans-Italic"},
    {"NewCenturySchlbk-Bold", "C059-Bold"},
    {"NewCenturySchlbk-BoldItalic", "C059-BdIta"},
    {"NewCenturySchlbk-Italic", "C059-Italic"},
    {"NewCenturySchlbk-Roman", "C059-Roman"},
    {"Palatino-Bold", "P052-Bold"},
    {"Palatino-BoldItalic", "P052-BoldItalic"},
    {"Palatino-Italic", "P052-Italic"},
    {"Palatino-Roman", "P052-Roman"},
    {"Symbol", "StandardSymbolsPS"},
    {"Times-Bold", "NimbusRoman-Bold"},
    {"Times-BoldItalic", "NimbusRoman-BoldItalic"},
    {"Times-Italic", "NimbusRoman-Italic"},
    {"Times-Roman", "NimbusRoman-Regular"},
    {"ZapfChancery-MediumItalic", "Z003-MediumItalic"},
    {"ZapfDingbats", "D050000L"},
};

// The standard name a face stands for, or null: every scan asks it of every face.
const char* StandardNameFor(std::string_view face) {
  static const auto* const byFace = [] {
    auto* names = new std::unordered_map<std::string_view, const char*>;
    for (const auto& row : kStandardNames) names->emplace(row[1], row[0]);
    return names;
  }();
  const auto found = byFace->find(face);
  return found == byFace->end() ? nullptr : found->second;
}

// The largest font file read, and the most faces read of one file.
constexpr uintmax_t kMaxFontFile = uintmax_t{256} << 20;
constexpr long kMaxFaces = 256;

// By the file name's extension (from its last dot, unless that dot starts the name).
bool IsFontFile(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string ext(name.substr(dot));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  static const char* const kExtensions[] = {".ttf", ".otf", ".ttc", ".otc", ".t1",
                                            ".pfb", ".pfa", ".cff", ".pcf", ".bdf"};
  return std::any_of(std::begin(kExtensions), std::end(kExtensions),
                     [&](const char* e) { return ext == e; });
}

// The faces of a font file through FreeType.
bool FreeTypeScan(Library& library, const FaceBytes& bytes, std::vector<ScannedFace>* out) {
  if (!library.ft) return false;
  const auto open = [&](long index, FT_Face* face) {
    return library.NewFace(bytes.data(), bytes.size(), index, face) == 0;
  };
  FT_Face face = nullptr;
  if (!open(0, &face)) return false;
  const long faces = face->num_faces;
  for (long index = 0; index < faces && index < kMaxFaces; ++index) {
    if (index > 0 && !open(index, &face)) {
      out->push_back({});  // keeps the indexes of the faces after it
      continue;
    }
    ScannedFace scanned;
    scanned.name = PostScriptName(face);
    scanned.family = face->family_name ? face->family_name : "";
    scanned.technology = TechnologyOf(face);
    out->push_back(std::move(scanned));
    FT_Done_Face(face);
  }
  return true;
}

// The faces of a font file, mapped once: their headers give names and kind where they can, so
// that FreeType loads no face of most files (and is set up only for a file that needs it). None
// when the file cannot be read.
std::vector<ScannedFace> ScanFile(std::optional<Library>& library, const std::string& path) {
  const FaceBytes bytes = FaceBytes::Map(path, kMaxFontFile);
  std::vector<ScannedFace> faces;
  if (bytes.empty()) return faces;
  if (!QuickScan(bytes, &faces)) {
    // FreeType reads them all again: faces the headers gave before they failed would shift its
    // faces' indexes.
    faces.clear();
    if (!library) library.emplace();
    if (!FreeTypeScan(*library, bytes, &faces)) return {};
  }
  return faces;
}

// The entries of a file's faces: each named face under its name, a standard font's replacement
// under the standard name too.
// (Faces scanned now, or faces as the scan cache's bytes hold them.)
template <class Face>
void AddEntries(const std::shared_ptr<const std::string>& path, const std::vector<Face>& faces,
                std::vector<Entry>& out) {
  for (size_t index = 0; index < faces.size(); ++index) {
    const Face& face = faces[index];
    if (face.name.empty()) continue;
    const long at = static_cast<long>(index);
    std::shared_ptr<const ListedNames> listed;
    if (face.settled)
      listed = std::make_shared<const ListedNames>(
          ListedNames{std::string(face.name), std::string(face.family), std::string(face.style),
                      std::string(face.full), path, at});
    if (const char* standard = StandardNameFor(face.name))
      out.push_back(Entry{path, at, standard, face.technology, std::string(face.family), listed,
                          face.script});
    out.push_back(Entry{path, at, std::string(face.name), face.technology, std::string(face.family),
                        listed, face.script});
  }
}

// Paths ordered name by name: a separator sorts before any other byte, so "a/b" comes before
// "a-b" and "ab".
bool PathLess(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    const auto key = [](char c) { return c == '/' ? 0 : static_cast<unsigned char>(c) + 1; };
    return key(a[i]) < key(b[i]);
  }
  return a.size() < b.size();
}

// A folder as a listing of it saw it: creating, removing or renaming an entry changes its change
// time (and modification time), so an unchanged folder holds the entries it held.
struct FolderStamp {
  std::string path;
  int64_t changedNs = 0, modifiedNs = 0;
  uint64_t inode = 0;
  bool operator==(const FolderStamp&) const = default;
};

FolderStamp StampOf(std::string path, const struct stat& st) {
  return FolderStamp{std::move(path), int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec,
                     int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec,
                     static_cast<uint64_t>(st.st_ino)};
}

// The stamp of a folder just listed. A folder modified in the last two seconds may change again
// within the same tick of a file system's clock, which its stamp would not show: its stamp is
// kept as one that never stands, and a later process lists it again.
FolderStamp ListedStamp(std::string path, const struct stat& st) {
  FolderStamp stamp = StampOf(std::move(path), st);
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const int64_t nowNs = int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
  if (nowNs - stamp.modifiedNs < int64_t{2} * 1000000000)
    stamp.modifiedNs = std::numeric_limits<int64_t>::min();
  return stamp;
}

// The font files of a folder and its subfolders (a link to a folder is not followed, nor is a
// folder that cannot be read), with their identities (of the file a link names), in the order
// of their paths; each folder listed is stamped into walked (the top folder first) when asked.
std::vector<std::pair<std::string, Win32FileId>> FilesOf(
    const std::string& folder, std::vector<FolderStamp>* walked = nullptr) {
  std::vector<std::pair<std::string, Win32FileId>> files;
  std::vector<std::string> pending{folder};
  while (!pending.empty()) {
    const std::string dir = std::move(pending.back());
    pending.pop_back();
    DIR* d = opendir(dir.c_str());
    if (!d) continue;
    // Stamped as opened, before its entries are read: an entry made meanwhile changes it again.
    if (walked) {
      struct stat st;
      if (fstat(dirfd(d), &st) == 0) walked->push_back(ListedStamp(dir, st));
    }
    while (const dirent* entry = readdir(d)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      std::string path = dir;
      if (path.empty() || path.back() != '/') path += '/';
      path += name;
      bool folderEntry = entry->d_type == DT_DIR;
      if (entry->d_type == DT_UNKNOWN) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        folderEntry = S_ISDIR(st.st_mode);
      }
      if (folderEntry) {
        pending.push_back(std::move(path));
      } else if (IsFontFile(name)) {
        if (const std::optional<Win32FileId> id = Win32RegularFileId(path.c_str()))
          files.emplace_back(std::move(path), *id);
      }
    }
    closedir(d);
  }
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return PathLess(a.first, b.first); });
  return files;
}

// Whether the folder's font files are those it was scanned with, unchanged.
bool Unchanged(const Folder& folder) {
  const auto files = FilesOf(folder.path);
  if (files.size() != folder.files.size()) return false;
  for (size_t i = 0; i < files.size(); ++i)
    if (files[i].first != *folder.files[i] || files[i].second != folder.ids[i]) return false;
  return true;
}

// The host scan's cache: the faces of each host font file by path, with the file's identity when
// scanned, so that a process scans only the files added or changed since an earlier one; and for
// each host folder the folders its listing walked, stamped, and the font files it found, so that
// a process whose folders are all as stamped takes the files from the cache instead of listing
// the folders again (each file's identity is still read, to find those changed in place). A path
// in it is only compared with the paths listed from the folders or stamped again, never opened.
//   Body: u32 FreeType version, u32 files, per file: u32 path length, path, i64 mtime (ns),
//   u64 size, u64 inode, u32 faces, per face (empty ones keep the indexes of those after them):
//   u8 settled, i32 technology, i32 script, then name, family, style and full name, each a u32
//   length and the bytes; then u32 listings, per listing: the host folder's path, u32 folders,
//   per folder: path, i64 change time (ns), i64 modification time (ns), u64 inode, then u32
//   files, per file its path (one of the files above), in the listing's order.
// The magic's digit changes whenever ScanFile would give other faces for the same file.
constexpr char kCacheMagic[] = "LARKKFC3";

// A face as the cache's bytes hold it, read where it lies: most processes take every face from
// the cache, and a string of each name cost an allocation.
struct CachedFace {
  std::string_view name, family, style, full;
  int32_t technology = kKVTechOther;
  int32_t script = 0;
  bool settled = false;
};

struct KnownFile {
  Win32FileId id;
  // Scanned by this process, or read from the cache (which holds them as faces are): one of
  // the two is empty.
  std::vector<ScannedFace> faces;
  std::vector<CachedFace> cached;
  bool found = false;  // by this scan
};
// The files the cache holds, by path (viewing the cache's bytes), and the files scanned now.
using CachedFiles = std::unordered_map<std::string_view, KnownFile>;
using KnownFiles = std::map<std::string, KnownFile, std::less<>>;

// What listing a host folder found: the folders walked and the font files, in order.
struct Listing {
  std::vector<FolderStamp> folders;
  std::vector<std::string> files;
  bool operator==(const Listing&) const = default;
};
using Listings = std::map<std::string, Listing>;

// One host scan's use of the cache: what it read, the files the scan read itself, the files it
// found with what answers for each (a later one of a path replaces an earlier), the listing each
// host folder has now (the one read, when it stood), and how many host folders it listed. What the
// cache will hold is put together only when it is written: most processes find it as it was.
struct ScanCache {
  std::string bytes;  // the cache as read, which `read` views
  CachedFiles read;
  KnownFiles fresh;
  std::vector<std::pair<std::shared_ptr<const std::string>, const KnownFile*>> found;
  size_t readFound = 0;  // files of `read` found unchanged
  Listings readListings, walked;
  std::map<std::string, const Listing*> nowListings;
  size_t scanned = 0, listed = 0;

  // Whether the cache would hold something else than it held when read.
  bool Changed() const {
    if (scanned > 0 || readFound != read.size() || nowListings.size() != readListings.size())
      return true;
    for (const auto& [root, listing] : nowListings) {
      const auto it = readListings.find(root);
      if (it == readListings.end() || (&it->second != listing && !(it->second == *listing)))
        return true;
    }
    return false;
  }
};

// Reads the cache's bytes, kept in the cache, into its files and listings.
bool ReadScanCacheBytes(ScanCache* cache) {
  Win32CacheReader in(cache->bytes);
  uint32_t version = 0, files = 0;
  if (!in.Number(&version) || version != kFreeTypeVersion || !in.Number(&files)) return false;
  CachedFiles read;
  // Each file takes at least its path's 4-byte length: a count past the bytes left is forged.
  if (files > in.Left() / 4) return false;
  read.reserve(files);
  for (uint32_t i = 0; i < files; ++i) {
    std::string_view name;
    KnownFile file;
    uint32_t faces = 0;
    if (!in.Text(&name) || name.empty() || !in.Number(&file.id.mtimeNs) ||
        !in.Number(&file.id.size) || !in.Number(&file.id.inode) || !in.Number(&faces) ||
        faces > kMaxFaces)
      return false;
    file.cached.reserve(faces);
    for (uint32_t k = 0; k < faces; ++k) {
      CachedFace face;
      uint8_t settled = 0;
      if (!in.Number(&settled) || settled > 1 || !in.Number(&face.technology) ||
          face.technology < kKVTechType1 || face.technology > kKVTechComposite ||
          !in.Number(&face.script) || !in.Text(&face.name) || !in.Text(&face.family) ||
          !in.Text(&face.style) || !in.Text(&face.full))
        return false;
      face.settled = settled == 1;
      file.cached.push_back(face);
    }
    if (!read.emplace(name, std::move(file)).second) return false;
  }
  uint32_t count = 0;
  if (!in.Number(&count)) return false;
  Listings listings;
  for (uint32_t i = 0; i < count; ++i) {
    std::string root;
    Listing listing;
    uint32_t folders = 0, listed = 0;
    // Each entry takes at least its 4-byte length: counts past the bytes left are forged.
    if (!in.Text(&root) || root.empty() || !in.Number(&folders) || folders > in.Left() / 4)
      return false;
    for (uint32_t k = 0; k < folders; ++k) {
      FolderStamp folder;
      if (!in.Text(&folder.path) || folder.path.empty() || !in.Number(&folder.changedNs) ||
          !in.Number(&folder.modifiedNs) || !in.Number(&folder.inode))
        return false;
      listing.folders.push_back(std::move(folder));
    }
    if (!in.Number(&listed) || listed > in.Left() / 4) return false;
    for (uint32_t k = 0; k < listed; ++k) {
      std::string file;
      if (!in.Text(&file) || !read.count(std::string_view(file))) return false;
      listing.files.push_back(std::move(file));
    }
    if (!listings.emplace(std::move(root), std::move(listing)).second) return false;
  }
  if (in.Left() != 0) return false;
  cache->read = std::move(read);
  cache->readListings = std::move(listings);
  return true;
}

// The cache's files and listings, or none when it is missing, not ours, damaged or made with
// another FreeType.
bool ReadScanCache(const std::string& path, ScanCache* cache) {
  std::optional<std::string> bytes = Win32ReadScanCache(path, kCacheMagic);
  if (!bytes) return false;
  // The faces and their files' paths view the bytes where the cache keeps them.
  cache->bytes = std::move(*bytes);
  const bool read = ReadScanCacheBytes(cache);
  if (!read) cache->bytes.clear();
  return read;
}

std::string EncodeScanCache(const ScanCache& cache) {
  std::map<std::string_view, const KnownFile*> now;
  for (const auto& [path, kept] : cache.found) now.insert_or_assign(*path, kept);
  std::string out;
  Win32PutNumber(out, kFreeTypeVersion);
  Win32PutNumber(out, static_cast<uint32_t>(now.size()));
  for (const auto& [path, kept] : now) {
    const KnownFile& file = *kept;
    Win32PutText(out, path);
    Win32PutNumber(out, file.id.mtimeNs);
    Win32PutNumber(out, file.id.size);
    Win32PutNumber(out, file.id.inode);
    auto put = [&out](const auto& faces) {
      Win32PutNumber(out, static_cast<uint32_t>(faces.size()));
      for (const auto& face : faces) {
        Win32PutNumber(out, static_cast<uint8_t>(face.settled ? 1 : 0));
        Win32PutNumber(out, face.technology);
        Win32PutNumber(out, face.script);
        for (const std::string_view text :
             {std::string_view(face.name), std::string_view(face.family),
              std::string_view(face.style), std::string_view(face.full)})
          Win32PutText(out, text);
      }
    };
    if (file.cached.empty())
      put(file.faces);
    else
      put(file.cached);
  }
  Win32PutNumber(out, static_cast<uint32_t>(cache.nowListings.size()));
  for (const auto& [root, now] : cache.nowListings) {
    const Listing& listing = *now;
    Win32PutText(out, root);
    Win32PutNumber(out, static_cast<uint32_t>(listing.folders.size()));
    for (const FolderStamp& folder : listing.folders) {
      Win32PutText(out, folder.path);
      Win32PutNumber(out, folder.changedNs);
      Win32PutNumber(out, folder.modifiedNs);
      Win32PutNumber(out, folder.inode);
    }
    Win32PutNumber(out, static_cast<uint32_t>(listing.files.size()));
    for (const std::string& file : listing.files) Win32PutText(out, file);
  }
  return out;
}

// The font files of a listing whose folders all stand as stamped, with their identities now;
// nothing when a folder changed or a file is gone. The top folder is followed as a listing
// opens it, the folders below it as they were walked, not through links. A listing of no folder
// stands while its top folder is missing.
std::optional<std::vector<std::pair<std::string, Win32FileId>>> FilesStanding(
    const std::string& root, const Listing& listing) {
  if (listing.folders.empty()) {
    struct stat st;
    if (stat(root.c_str(), &st) == 0 || !listing.files.empty()) return std::nullopt;
    return std::vector<std::pair<std::string, Win32FileId>>{};
  }
  if (listing.folders.front().path != root) return std::nullopt;
  for (size_t i = 0; i < listing.folders.size(); ++i) {
    const FolderStamp& folder = listing.folders[i];
    struct stat st;
    if ((i == 0 ? stat(folder.path.c_str(), &st) : lstat(folder.path.c_str(), &st)) != 0 ||
        !S_ISDIR(st.st_mode) || !(StampOf(folder.path, st) == folder))
      return std::nullopt;
  }
  std::vector<std::pair<std::string, Win32FileId>> files;
  files.reserve(listing.files.size());
  for (const std::string& file : listing.files) {
    const std::optional<Win32FileId> id = Win32RegularFileId(file.c_str());
    if (!id) return std::nullopt;
    files.emplace_back(file, *id);
  }
  return files;
}

// Files the folder's entries by name, once they are all made.
void IndexNames(Folder& folder) {
  auto named = std::make_unique<NameIndex>();
  const Entries& entries = *folder.entries;
  named->first.reserve(entries.size());
  named->next.assign(entries.size(), NameIndex::kNone);
  // From the last entry back, each becomes its name's first and links to the one after it.
  for (uint32_t i = static_cast<uint32_t>(entries.size()); i-- > 0;) {
    auto [it, added] = named->first.try_emplace(entries[i].name, i);
    if (!added) {
      named->next[i] = it->second;
      it->second = i;
    }
  }
  folder.named = std::move(named);
}

// A folder's font files scanned, or answered by the cache where it knows them unchanged.
Folder ScanFolder(const std::string& path, ScanCache* cache = nullptr) {
  Folder folder{path, {}, {}, {}, {}};
  Entries entries;
  std::optional<std::vector<std::pair<std::string, Win32FileId>>> standing;
  if (cache)
    if (auto it = cache->readListings.find(path); it != cache->readListings.end())
      if ((standing = FilesStanding(path, it->second))) cache->nowListings[path] = &it->second;
  if (!standing) {
    std::vector<FolderStamp> walked;
    standing = FilesOf(path, cache ? &walked : nullptr);
    if (cache) {
      ++cache->listed;
      Listing& listing = cache->walked[path];
      listing = Listing{std::move(walked), {}};
      for (const auto& [name, id] : *standing) listing.files.push_back(name);
      cache->nowListings[path] = &listing;
    }
  }
  const auto& files = *standing;
  folder.files.reserve(files.size());
  folder.ids.reserve(files.size());
  std::optional<Library> library;
  for (const auto& [name, id] : files) {
    folder.files.push_back(std::make_shared<const std::string>(name));
    folder.ids.push_back(id);
    const std::string& file = *folder.files.back();
    if (!cache) {
      AddEntries(folder.files.back(), ScanFile(library, file), entries);
      continue;
    }
    const KnownFile* kept = nullptr;
    if (auto it = cache->read.find(std::string_view(file));
        it != cache->read.end() && it->second.id == id) {
      kept = &it->second;
      if (!it->second.found) ++cache->readFound;
      it->second.found = true;
    } else {
      KnownFile& scanned = cache->fresh[file];
      scanned = KnownFile{};
      scanned.id = id;
      scanned.faces = ScanFile(library, file);
      kept = &scanned;
      ++cache->scanned;
    }
    cache->found.emplace_back(folder.files.back(), kept);
    if (kept->cached.empty())
      AddEntries(folder.files.back(), kept->faces, entries);
    else
      AddEntries(folder.files.back(), kept->cached, entries);
  }
  // Kept for the process: no room left over from growing.
  entries.shrink_to_fit();
  folder.entries = std::make_shared<const Entries>(std::move(entries));
  IndexNames(folder);
  return folder;
}

struct Host {
  std::mutex lock;
  bool scanned = false;
  size_t filesScanned = 0;  // by the last scan, the cache answering for the others
  // Host folders the last scan listed, the cache answering for the others.
  size_t foldersListed = 0;
  std::vector<Folder> folders;
  std::shared_ptr<Library> library;
  // Standard faces by standard name, one reference each: faux fonts made over one base share it
  // as their shadow font.
  std::map<std::string, Font*> standard;
};

Host& H() {
  static Host* host = new Host;
  return *host;
}

const std::vector<Folder>& HostFonts() {
  Host& h = H();
  std::lock_guard<std::mutex> hold(h.lock);
  if (!h.scanned) {
    const std::string cachePath = Win32ScanCachePath("kernova-fonts.cache");
    ScanCache cache;
    if (!cachePath.empty()) ReadScanCache(cachePath, &cache);
    for (const std::string& folder : Win32HostFontFolders())
      h.folders.push_back(ScanFolder(folder, &cache));
    if (!cachePath.empty() && cache.Changed())
      Win32WriteScanCache(cachePath, kCacheMagic, EncodeScanCache(cache));
    h.filesScanned = cache.scanned;
    h.foldersListed = cache.listed;
    h.scanned = true;
  }
  return h.folders;
}

struct FontSet : Object {
  FontSet() : Object(Kind::FontSet), library(std::make_shared<Library>()) {}
  ~FontSet() override {
    for (Font* f : added) ReleaseObject(f);
  }
  std::shared_ptr<Library> library;
  std::mutex lock;
  std::vector<Folder> folders;
  std::vector<Font*> added;  // counted
};

FontSet* SetOf(KVObject handle) { return As<FontSet>(handle, Kind::FontSet); }

// The face of a file's face in the library: the one already open there, else the file mapped and
// opened (the first page faults read what FreeType asks for, not the whole file).
std::shared_ptr<Face> FaceOf(const std::string& path, long index,
                             const std::shared_ptr<Library>& library) {
  const std::string id = path + std::string(FaceIdTail(index).View());
  {
    std::lock_guard<std::mutex> hold(library->facesLock);
    auto it = library->faces.find(id);
    if (it != library->faces.end())
      if (std::shared_ptr<Face> face = it->second.lock()) return face;
  }
  FaceBytes bytes = FaceBytes::Map(path, kMaxFontFile);
  if (bytes.empty()) return nullptr;
  std::shared_ptr<Face> face = OpenFace(library, std::move(bytes), index, id);
  if (!face) return nullptr;
  std::lock_guard<std::mutex> hold(library->facesLock);
  std::weak_ptr<Face>& slot = library->faces[id];
  // Another thread may have opened it meanwhile: the first face stays the shared one.
  if (std::shared_ptr<Face> first = slot.lock()) return first;
  slot = face;
  std::erase_if(library->faces, [](const auto& item) { return item.second.expired(); });
  return face;
}

// A new font over an entry's face, named as the entry.
Font* OpenEntry(const Entry& entry, std::shared_ptr<Library> library) {
  if (entry.listed) {
    auto* font = new Font;
    // The face is opened from the file's path and the face's index alone: a host font list
    // makes a font of every face, and a copy of the whole entry was most of a font's making.
    font->face = FaceRef::Deferred(
        [](const FaceRef::FileFace& file) { return FaceOf(*file.path, file.index, file.library); },
        FaceRef::FileFace{entry.path, entry.index, std::move(library)});
    font->listed = entry.listed;
    font->name = entry.name;
    font->technology = entry.technology;
    font->writingScript = entry.script;
    return font;
  }
  std::shared_ptr<Face> face = FaceOf(*entry.path, entry.index, library);
  if (!face) return nullptr;
  Font* font = NewFontOver(face);
  font->name = entry.name;
  return font;
}

// Whether id is the entry's "path#index".
bool IsIdOf(const std::string& id, const Entry& e) {
  const std::string& path = *e.path;
  return id.size() > path.size() && id.compare(0, path.size(), path) == 0 &&
         id[path.size()] == '#' && id.compare(path.size() + 1, id.npos, std::to_string(e.index)) == 0;
}

// Entries of the set's folders, then of the host, matching the name and kind.
const Entry* FindEntry(FontSet* set, const std::string& name, int32_t kind,
                       const std::string& id = {}) {
  const Entry* best = nullptr;
  auto consider = [&](const std::vector<Folder>& folders) {
    for (const Folder& folder : folders) {
      if (!id.empty()) {
        for (const Entry& e : *folder.entries)
          if (IsIdOf(id, e) && (!best || e.name < best->name)) best = &e;
        continue;
      }
      if (!folder.named) continue;
      const auto named = folder.named->first.find(name);
      if (named == folder.named->first.end()) continue;
      for (uint32_t i = named->second; i != NameIndex::kNone; i = folder.named->next[i]) {
        const Entry& e = (*folder.entries)[i];
        if (kind == kKVAnyKind ? (!best || e.technology < best->technology)
                               : (e.technology == kind && !best))
          best = &e;
      }
    }
  };
  if (set) consider(set->folders);
  if (!best) consider(HostFonts());
  return best;
}

TesselErr FontSetNew(KVObject* out, uint8_t) {
  if (!out) return BadArgument();
  *out = nullptr;
  if (HookFails("NewProc")) return Error("KV: font set not made");
  auto* set = new FontSet;
  if (!set->library->ft) {
    delete set;
    return Error("KV: font library not available");
  }
  *out = Hand(set);
  return nullptr;
}

TesselErr AddDirectories(KVObject handle, int32_t count, const char* const* paths,
                         const char* const*, int32_t, int32_t) {
  FontSet* set = SetOf(handle);
  if (!set || count < 0 || (count > 0 && !paths)) return BadArgument();
  for (int32_t i = 0; i < count; ++i) {
    if (!paths[i] || !*paths[i]) continue;
    Folder folder = ScanFolder(paths[i]);
    std::lock_guard<std::mutex> hold(set->lock);
    set->folders.push_back(std::move(folder));
  }
  return nullptr;
}

TesselErr AddFont(KVObject handle, KVObject fontHandle, uint8_t) {
  FontSet* set = SetOf(handle);
  Font* font = As<Font>(fontHandle, Kind::Font);
  if (!set || !font) return BadArgument();
  std::lock_guard<std::mutex> hold(set->lock);
  if (std::find(set->added.begin(), set->added.end(), font) != set->added.end()) return nullptr;
  AddRefObject(font);
  set->added.push_back(font);
  return nullptr;
}

TesselErr RemoveFont(KVObject handle, KVObject fontHandle) {
  FontSet* set = SetOf(handle);
  if (!set) return BadArgument();
  std::lock_guard<std::mutex> hold(set->lock);
  auto it = std::find(set->added.begin(), set->added.end(), fontHandle);
  if (it == set->added.end()) return Error("KV: font not in the set");
  Font* font = *it;
  set->added.erase(it);
  ReleaseObject(font);
  return nullptr;
}

TesselErr FindFontSimple(KVObject handle, const char* name, int32_t kind, KVObject* out,
                         TesselAtom* matched) {
  FontSet* set = SetOf(handle);
  if (!set || !name || !out || !matched) return BadArgument();
  *out = nullptr;
  *matched = nullptr;
  {
    std::lock_guard<std::mutex> hold(set->lock);
    for (Font* f : set->added) {
      if (f->name == name && (kind == kKVAnyKind || f->technology == kind)) {
        AddRefObject(f);
        *out = f;
        *matched = TesselStringAtomNew(f->name.c_str());
        return nullptr;
      }
    }
  }
  std::unique_lock<std::mutex> hold(set->lock);
  const Entry* entry = FindEntry(set, name, kind);
  if (!entry) return Error("KV: font not found");
  Font* font = nullptr;
  if (entry->listed) {
    // A listed entry's font opens nothing yet: made under the lock, without a copy of the entry.
    font = OpenEntry(*entry, set->library);
    hold.unlock();
  } else {
    const Entry copy = *entry;
    hold.unlock();
    font = OpenEntry(copy, set->library);
  }
  if (!font) return Error("KV: font unreadable");
  *out = Hand(font);
  *matched = TesselStringAtomNew(font->name.c_str());
  return nullptr;
}

TesselErr FindFontByID(KVObject handle, const char* id, KVObject* out, int32_t) {
  FontSet* set = SetOf(handle);
  if (!set || !id || !out) return BadArgument();
  *out = nullptr;
  std::unique_lock<std::mutex> hold(set->lock);
  // Only IDs the engine gave: a path outside the scanned folders is never opened.
  const Entry* entry = FindEntry(set, "", kKVAnyKind, id);
  if (!entry) return Error("KV: no font of that ID");
  Entry copy = *entry;
  hold.unlock();
  // The file's own PostScript name, not a standard alias; a listed face is not opened for it.
  Font* font = OpenEntry(copy, set->library);
  if (!font) return Error("KV: font unreadable");
  if (copy.listed)
    font->name = copy.listed->name;
  else if (const FacePin ft(*font); ft)
    font->name = PostScriptName(ft.get());
  *out = Hand(font);
  return nullptr;
}

TesselErr Sync(KVObject handle, uint8_t* changed) {
  FontSet* set = SetOf(handle);
  if (!set) return BadArgument();
  if (changed) *changed = 0;
  std::vector<std::string> stale;
  {
    std::lock_guard<std::mutex> hold(set->lock);
    for (const Folder& f : set->folders)
      if (!Unchanged(f)) stale.push_back(f.path);
  }
  for (const std::string& path : stale) {
    Folder fresh = ScanFolder(path);
    std::lock_guard<std::mutex> hold(set->lock);
    for (Folder& f : set->folders) {
      if (f.path != path) continue;
      // A folder added twice takes a copy of its own index, over the same entries.
      Folder copy{fresh.path, fresh.entries, fresh.files, fresh.ids, {}};
      IndexNames(copy);
      f = std::move(copy);
    }
  }
  if (changed) *changed = stale.empty() ? 0 : 1;
  return nullptr;
}

// ---- Families ----
struct Family : Object {
  Family() : Object(Kind::Family) {}
  ~Family() override {
    for (Font* f : opened) ReleaseObject(f);
  }
  std::string name;
  std::vector<const Entry*> entries;  // within `folders`
  std::vector<std::shared_ptr<const Entries>> folders;
  std::vector<Font*> opened;  // lent out by GetNthFont; owned here
  std::shared_ptr<Library> library;
};

struct FamilyList : Object {
  FamilyList() : Object(Kind::FamilyList) {}
  ~FamilyList() override {
    for (Family* f : families) ReleaseObject(f);
  }
  std::vector<Family*> families;  // counted
};

TesselErr NewList(KVObject* out, KVObject handle, int32_t) {
  FontSet* set = SetOf(handle);
  if (!out || !set) return BadArgument();
  *out = nullptr;
  if (HookFails("NewList")) return Error("KV: family list not made");
  // The folders' entries are held while the families point into them.
  std::vector<std::shared_ptr<const Entries>> held;
  std::map<std::string_view, std::vector<std::pair<const Entry*, size_t>>> byFamily;
  auto collect = [&](const std::vector<Folder>& folders) {
    for (const Folder& folder : folders) {
      held.push_back(folder.entries);
      for (const Entry& e : *folder.entries)
        if (!e.family.empty()) byFamily[e.family].emplace_back(&e, held.size() - 1);
    }
  };
  {
    std::lock_guard<std::mutex> hold(set->lock);
    collect(set->folders);
  }
  collect(HostFonts());
  auto* list = new FamilyList;
  for (auto& [name, entries] : byFamily) {
    auto* family = new Family;
    family->name = name;
    family->entries.reserve(entries.size());
    for (const auto& [entry, folder] : entries) {
      family->entries.push_back(entry);
      if (family->folders.empty() || family->folders.back() != held[folder])
        family->folders.push_back(held[folder]);
    }
    family->library = set->library;
    Track(family);
    list->families.push_back(family);
  }
  *out = Hand(list);
  return nullptr;
}

TesselErr GetNumFamilies(KVObject handle, int32_t* count) {
  auto* list = As<FamilyList>(handle, Kind::FamilyList);
  if (!list || !count) return BadArgument();
  *count = static_cast<int32_t>(list->families.size());
  return nullptr;
}

TesselErr GetNthFamily(KVObject handle, int32_t n, KVObject* out) {
  auto* list = As<FamilyList>(handle, Kind::FamilyList);
  if (!list || !out || n < 0 || static_cast<size_t>(n) >= list->families.size())
    return BadArgument();
  Family* family = list->families[static_cast<size_t>(n)];
  AddRefObject(family);
  *out = family;
  return nullptr;
}

TesselErr GetNumFonts(KVObject handle, int32_t* count) {
  auto* family = As<Family>(handle, Kind::Family);
  if (!family || !count) return BadArgument();
  *count = static_cast<int32_t>(family->entries.size());
  return nullptr;
}

// Lends the font: the family keeps it until it goes.
TesselErr GetNthFont(KVObject handle, int32_t n, KVObject* out) {
  auto* family = As<Family>(handle, Kind::Family);
  if (!family || !out || n < 0 || static_cast<size_t>(n) >= family->entries.size())
    return BadArgument();
  *out = nullptr;
  Font* font = OpenEntry(*family->entries[static_cast<size_t>(n)], family->library);
  if (!font) return Error("KV: font unreadable");
  Track(font);
  family->opened.push_back(font);
  *out = font;
  return nullptr;
}

}  // namespace

std::shared_ptr<Library> ProcessLibrary() {
  Host& h = H();
  std::lock_guard<std::mutex> hold(h.lock);
  if (!h.library) h.library = std::make_shared<Library>();
  return h.library;
}

std::shared_ptr<Library> LibraryOf(KVObject set) {
  if (FontSet* s = SetOf(set)) return s->library;
  return ProcessLibrary();
}

void ResetHostFonts() {
  Host& h = H();
  std::map<std::string, Font*> standard;
  {
    std::lock_guard<std::mutex> hold(h.lock);
    h.scanned = false;
    h.folders.clear();
    standard.swap(h.standard);
  }
  for (auto& [name, font] : standard) ReleaseObject(font);
}

Font* FindStandardFace(const char* standardName) {
  Host& h = H();
  {
    std::lock_guard<std::mutex> hold(h.lock);
    auto it = h.standard.find(standardName);
    if (it != h.standard.end()) {
      AddRefObject(it->second);
      return it->second;
    }
  }
  const Entry* entry = FindEntry(nullptr, standardName, kKVAnyKind);
  if (!entry) return nullptr;
  Font* font = OpenEntry(*entry, ProcessLibrary());
  if (!font) return nullptr;
  Track(font);
  Font* extra = nullptr;
  {
    std::lock_guard<std::mutex> hold(h.lock);
    auto [it, added] = h.standard.emplace(standardName, font);
    if (!added) {
      extra = font;  // another thread opened it first
      font = it->second;
    }
    AddRefObject(font);  // the caller's; the table keeps the first
  }
  ReleaseObject(extra);
  return font;
}

void AddFontSetMembers(Members& m) {
  const std::string s = "KVFontSetInterface/";
  m[s + "NewProc"] = Raw(&FontSetNew);
  m[s + "AddDirectories"] = Raw(&AddDirectories);
  m[s + "AddFont"] = Raw(&AddFont);
  m[s + "RemoveFont"] = Raw(&RemoveFont);
  m[s + "FindFontSimple"] = Raw(&FindFontSimple);
  m[s + "FindFontByID"] = Raw(&FindFontByID);
  m[s + "Sync"] = Raw(&Sync);
  m["KVFamilyListInterface/NewList"] = Raw(&NewList);
  m["KVFamilyListInterface/GetNumFamilies"] = Raw(&GetNumFamilies);
  m["KVFamilyListInterface/GetNthFamily"] = Raw(&GetNthFamily);
  m["KVFamilyInterface/GetNumFonts"] = Raw(&GetNumFonts);
  m["KVFamilyInterface/GetNthFont"] = Raw(&GetNthFont);
}

}  // namespace kernova

void KernovaTestSetOpenFaceLimit(KVObject fontSet, int32_t limit) {
  const std::shared_ptr<kernova::Library> library = kernova::LibraryOf(fontSet);
  std::lock_guard<std::mutex> hold(library->lock);
  library->openLimit = static_cast<size_t>(std::max(limit, 0));
  kernova::CloseUnpinnedFaces(*library, nullptr);
}

int32_t KernovaTestOpenFaces(KVObject fontSet) {
  const std::shared_ptr<kernova::Library> library = kernova::LibraryOf(fontSet);
  std::lock_guard<std::mutex> hold(library->lock);
  return static_cast<int32_t>(library->open.size());
}

int32_t KernovaTestHostFilesScanned() {
  kernova::Host& h = kernova::H();
  std::lock_guard<std::mutex> hold(h.lock);
  return static_cast<int32_t>(h.filesScanned);
}

int32_t KernovaTestHostFoldersListed() {
  kernova::Host& h = kernova::H();
  std::lock_guard<std::mutex> hold(h.lock);
  return static_cast<int32_t>(h.foldersListed);
}

int32_t KernovaTestQuickScan(const char* path, std::string* report) {
  using namespace kernova;
  const FaceBytes bytes = FaceBytes::Map(path, kMaxFontFile);
  std::vector<ScannedFace> quick, full;
  if (!QuickScan(bytes, &quick)) return -1;
  Library library;
  FreeTypeScan(library, bytes, &full);
  auto text = [](const std::vector<ScannedFace>& faces) {
    std::string out;
    for (const ScannedFace& f : faces)
      out += f.name + " | " + f.family + " | " + std::to_string(f.technology) + "\n";
    return out;
  };
  if (text(quick) != text(full)) {
    if (report) *report = "headers:\n" + text(quick) + "FreeType:\n" + text(full);
    return 0;
  }
  // A face the scan settled must answer unopened as it does once opened.
  for (size_t index = 0; index < quick.size(); ++index) {
    const ScannedFace& face = quick[index];
    if (!face.settled) continue;
    const auto file = std::make_shared<const std::string>(path);
    const Entry entry{
        file,
        static_cast<long>(index),
        face.name,
        face.technology,
        face.family,
        std::make_shared<const ListedNames>(ListedNames{face.name, face.family, face.style,
                                                        face.full, file, static_cast<long>(index)}),
        face.script};
    Font* font = OpenEntry(entry, ProcessLibrary());
    if (!font) return 0;
    const std::string unopened = FontNamesText(*font);
    const bool opened = font->face.get() != nullptr;
    const std::string faced = FontNamesText(*font);
    ReleaseObject(font);
    if (!opened || unopened != faced) {
      if (report) *report = "face " + std::to_string(index) + " unopened:\n" + unopened +
                            "\nopened:\n" + faced;
      return 0;
    }
  }
  return 1;
}
