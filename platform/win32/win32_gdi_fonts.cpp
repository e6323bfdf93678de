/*
 * Provides the font side of GDI: it finds the host's font files, reads their faces through
 * FreeType, and answers font creation, selection, enumeration and raw data reads from that list.
 * One process-wide registry under a single lock holds the faces, the live contexts and fonts, the
 * added resources and the file attributes. Folders are scanned on the first call that needs faces,
 * with a disk cache that spares opening unchanged files. Functions ending in Locked expect the
 * caller to hold the lock, which is not recursive. Temporary names, file attributes and in-use
 * checks are handled here as well.
 */
#include "platform/win32/win32_gdi_fonts.h"

#include <fcntl.h>
#include <ft2build.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/win32/win32_codepage.h"
#include "platform/win32/win32_scan_cache.h"

namespace fs = std::filesystem;

// Fonts and the stock font are the only GDI objects here.
struct Win32GdiObject {
  LOGFONTA logFont{};
  std::string file;  // the face's font file; empty for the system font
  bool stock = false;
};

struct Win32GdiDC {
  // Borrowed. DeleteObject refuses an object that a live context has selected, so the pointer
  // stays valid.
  HGDIOBJ selected = nullptr;
};

namespace {

constexpr char kResourceMagic[] = "LARK-FONT-RESOURCE 1";
constexpr long kMaxFacesPerFile = 64;
// With the terminator this fills the 32 bytes of a LOGFONTA face name.
constexpr size_t kMaxFamily = 31;

struct Face {
  std::string family;
  std::string file;
  bool trueType = false;
  bool bold = false, italic = false;
  // Spelled as the caller gave it; RemoveFontResourceA compares this text exactly.
  std::string resource;  // the added resource file, or empty for host faces
};

struct Registry {
  std::mutex lock;
  bool scanned = false;
  size_t scanOpened = 0;  // font files the last scan opened (the cache answered for the others)
  std::vector<Face> faces;
  // Live contexts: a context is looked up here before its pointer is followed, so a deleted one is
  // refused.
  std::set<HDC> dcs;
  std::set<HGDIOBJ> fonts;
  // Keyed by the path as the caller spelled it, so two spellings of one file have separate
  // entries.
  std::map<std::string, uint32_t> attributes;
  // Added resources keep their files open with a shared lock, as GDI keeps them busy: other
  // processes see them in use.
  std::multimap<std::string, int> holds;
  int systemCharSet = 0;
};

Registry& R() {
  static Registry* registry = new Registry;  // outlives static destructors of clients
  return *registry;
}

// Built once and never freed. The stock flag makes DeleteObject refuse it and lets it be selected
// without being in the registry's font set.
Win32GdiObject& SystemFont() {
  static Win32GdiObject* font = [] {
    auto* f = new Win32GdiObject;
    f->stock = true;
    f->logFont.lfHeight = 16;
    f->logFont.lfWeight = 700;
    std::snprintf(f->logFont.lfFaceName, sizeof f->logFont.lfFaceName, "%s", "System");
    return f;
  }();
  return *font;
}

// The Windows family name (name 1 of platform 3 in UTF-16BE, narrowed), else FreeType's.
std::string FamilyName(FT_Face face) {
  const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
  for (FT_UInt i = 0; i < count; ++i) {
    FT_SfntName name;
    if (FT_Get_Sfnt_Name(face, i, &name) != 0) continue;
    if (name.platform_id != TT_PLATFORM_MICROSOFT || name.name_id != TT_NAME_ID_FONT_FAMILY ||
        name.language_id != TT_MS_LANGID_ENGLISH_UNITED_STATES)
      continue;
    std::string text;
    // Takes two bytes at a time, high byte first: 00 41 becomes "A". Units from 0x80 up become
    // "?", and an odd last byte is left out.
    for (FT_UInt k = 0; k + 1 < name.string_len; k += 2) {
      const unsigned unit = static_cast<unsigned>(name.string[k]) << 8 | name.string[k + 1];
      text.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    }
    if (!text.empty()) return text;
  }
  return face->family_name ? face->family_name : "";
}

// The faces of one file; nothing when FreeType cannot read it. A scan passes its one library.
std::vector<Face> FacesOf(const std::string& file, FT_Library shared = nullptr) {
  std::vector<Face> faces;
  FT_Library library = shared;
  if (!library && FT_Init_FreeType(&library) != 0) return faces;
  // One face is assumed until the first opens and tells the real count, so a collection file goes
  // on to its other faces.
  FT_Long count = 1;
  for (FT_Long index = 0; index < count && index < kMaxFacesPerFile; ++index) {
    FT_Face face = nullptr;
    if (FT_New_Face(library, file.c_str(), index, &face) != 0) break;
    count = face->num_faces;
    Face f;
    f.family = FamilyName(face);
    // Cut to 31 bytes so that the name fits LOGFONTA and passes the length check when the cache is
    // read back.
    f.family.resize(std::min<size_t>(f.family.size(), kMaxFamily));
    f.file = file;
    f.trueType = FT_IS_SFNT(face) && FT_IS_SCALABLE(face);
    f.bold = face->style_flags & FT_STYLE_FLAG_BOLD;
    f.italic = face->style_flags & FT_STYLE_FLAG_ITALIC;
    if (!f.family.empty()) faces.push_back(std::move(f));
    FT_Done_Face(face);
  }
  // A library passed in belongs to the caller; only one started here is shut down.
  if (!shared) FT_Done_FreeType(library);
  return faces;
}

// The scan cache: what FacesOf answered for each host font file, keyed by the file's identity, so
// that a process need not open every font file to learn the names. A path in it is only compared
// with the paths listed from the font folders, never opened.
//   Body: u32 FreeType version, u32 files, per file: u32 path length, path, i64 mtime (ns),
//   u64 size, u64 inode, u32 faces, per face: u8 flags (1 TrueType, 2 bold, 4 italic),
//   u8 family length, family.
// The magic's digit changes whenever FacesOf would answer differently for the same file.
constexpr char kCacheMagic[] = "LARKGFC1";
constexpr uint32_t kMaxCachePath = 4096;

struct CachedFile {
  Win32FileId id;
  std::vector<Face> faces;  // without the file, which is the key
};

using ScanCache = std::map<std::string, CachedFile>;

// Packs the version into one number: 2.13.2 becomes 0x020D02.
uint32_t FreeTypeVersion(FT_Library library) {
  FT_Int major = 0, minor = 0, patch = 0;
  FT_Library_Version(library, &major, &minor, &patch);
  return static_cast<uint32_t>(major) << 16 | static_cast<uint32_t>(minor) << 8 |
         static_cast<uint32_t>(patch);
}

// The cache's entries, or nothing when the file is missing, not ours, damaged or made with another
// FreeType.
ScanCache ReadScanCache(const std::string& path, uint32_t freeTypeVersion) {
  // Stays empty as the answer for each failure. Entries gather in a second map that is returned
  // only once the whole body has proved sound, so a damaged file never yields half a cache.
  ScanCache cache;
  const std::optional<std::string> bytes = Win32ReadScanCache(path, kCacheMagic);
  if (!bytes) return cache;
  Win32CacheReader in(*bytes);
  uint32_t version = 0, files = 0;
  if (!in.Number(&version) || version != freeTypeVersion || !in.Number(&files)) return cache;
  ScanCache read;
  for (uint32_t i = 0; i < files; ++i) {
    uint32_t pathLength = 0, faces = 0;
    std::string_view name;
    CachedFile entry;
    // The order and width of these fields must match EncodeScanCache. The limits reject a damaged
    // length or count before it is used.
    if (!in.Number(&pathLength) || pathLength == 0 || pathLength > kMaxCachePath ||
        !in.Take(pathLength, &name) || !in.Number(&entry.id.mtimeNs) ||
        !in.Number(&entry.id.size) || !in.Number(&entry.id.inode) || !in.Number(&faces) ||
        faces > kMaxFacesPerFile)
      return cache;
    for (uint32_t k = 0; k < faces; ++k) {
      uint8_t flags = 0, length = 0;
      std::string_view family;
      // Only three flag bits exist, and FacesOf keeps no face without a name, so higher flags or a
      // length of 0 mean damage.
      if (!in.Number(&flags) || flags > 7 || !in.Number(&length) || length == 0 ||
          length > kMaxFamily || !in.Take(length, &family))
        return cache;
      Face f;
      f.family = family;
      f.trueType = flags & 1;
      f.bold = flags & 2;
      f.italic = flags & 4;
      entry.faces.push_back(std::move(f));
    }
    // The encoder writes from a map, where a path occurs once; a repeated path therefore means
    // damage.
    if (!read.emplace(name, std::move(entry)).second) return cache;
  }
  if (in.Left() != 0) return cache;
  return read;
}

// Each value is passed in the type ReadScanCache asks for, so a change to the layout has to be
// made in both functions and in the magic.
std::string EncodeScanCache(const ScanCache& cache, uint32_t freeTypeVersion) {
  std::string out;
  Win32PutNumber(out, freeTypeVersion);
  Win32PutNumber(out, static_cast<uint32_t>(cache.size()));
  for (const auto& [path, entry] : cache) {
    Win32PutNumber(out, static_cast<uint32_t>(path.size()));
    out += path;
    Win32PutNumber(out, entry.id.mtimeNs);
    Win32PutNumber(out, entry.id.size);
    Win32PutNumber(out, entry.id.inode);
    Win32PutNumber(out, static_cast<uint32_t>(entry.faces.size()));
    for (const Face& f : entry.faces) {
      Win32PutNumber(
          out, static_cast<uint8_t>((f.trueType ? 1 : 0) | (f.bold ? 2 : 0) | (f.italic ? 4 : 0)));
      Win32PutNumber(out, static_cast<uint8_t>(f.family.size()));
      out += f.family;
    }
  }
  return out;
}

// Host font files by path with their identity (of the file a link names), in name order.
std::vector<std::pair<std::string, Win32FileId>> HostFontFiles() {
  std::vector<std::pair<std::string, Win32FileId>> files;
  for (const std::string& folder : Win32HostFontFolders()) {
    std::error_code ec;
    // An error, such as a missing folder, ends the walk of this folder only; the next one is still
    // visited.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
      if (!it->is_regular_file(ec)) continue;
      if (const std::optional<Win32FileId> id = Win32RegularFileId(it->path().c_str()))
        files.emplace_back(it->path().string(), *id);
    }
  }
  // The scan adds faces in this order and lookups take the first match, so sorting keeps the
  // choice between faces of the same name independent of directory order.
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return files;
}

void ScanLocked(Registry& r) {
  if (r.scanned) return;
  // Set before the work, so that a failed FreeType start is not retried on each call;
  // Win32GdiResetFaces clears it.
  r.scanned = true;
  r.scanOpened = 0;
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return;
  const uint32_t version = FreeTypeVersion(library);
  const std::string cachePath = Win32GdiFontCachePath();
  ScanCache old = cachePath.empty() ? ScanCache{} : ReadScanCache(cachePath, version);
  ScanCache now;
  bool changed = false;
  for (auto& [file, id] : HostFontFiles()) {
    CachedFile entry;
    auto it = old.find(file);
    // An unchanged modification time, size and inode let the cached faces stand in for opening the
    // file. They come without their path, which is filled in here.
    if (it != old.end() && it->second.id == id) {
      entry = it->second;
      for (Face& f : entry.faces) f.file = file;
    } else {
      entry.id = id;
      entry.faces = FacesOf(file, library);
      changed = true;
      ++r.scanOpened;
    }
    r.faces.insert(r.faces.end(), entry.faces.begin(), entry.faces.end());
    // Only files found now are carried over, so entries of deleted fonts drop out of the cache.
    now.insert_or_assign(file, std::move(entry));
  }
  FT_Done_FreeType(library);
  // The sizes catch a pure deletion: with ten files cached and nine found, nothing was opened, yet
  // the cache has to be rewritten.
  if (!cachePath.empty() && (changed || now.size() != old.size()))
    Win32WriteScanCache(cachePath, kCacheMagic, EncodeScanCache(now, version));
}

// Ignores case and takes the first match; host faces precede added ones because AddFontResourceA
// scans before it appends. The pointer leads into the face list, so it holds only while the lock
// is held and the list is unchanged.
const Face* FindFaceLocked(Registry& r, const char* family) {
  ScanLocked(r);
  for (const Face& f : r.faces)
    if (strcasecmp(f.family.c_str(), family) == 0) return &f;
  return nullptr;
}

// The face that stands in for names the registry lacks.
const Face* DefaultFaceLocked(Registry& r) {
  ScanLocked(r);
  // DejaVu Sans comes first, then the first TrueType face, then any face at all; null only when
  // the list is empty.
  if (const Face* f = FindFaceLocked(r, "DejaVu Sans")) return f;
  for (const Face& f : r.faces)
    if (f.trueType) return &f;
  return r.faces.empty() ? nullptr : &r.faces.front();
}

LOGFONTA LogFontOf(const Face& f) {
  LOGFONTA lf{};
  lf.lfHeight = 16;
  lf.lfWeight = f.bold ? 700 : 400;
  lf.lfItalic = f.italic ? 1 : 0;
  lf.lfOutPrecision = f.trueType ? 7 : 0;
  std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", f.family.c_str());
  return lf;
}

// These files are read and written through stdio: the first stream of the C++ library a process
// opens sets up its locale's every facet, some 400 KiB of that library's code.
using File = std::unique_ptr<FILE, int (*)(FILE*)>;
File OpenFile(const char* path, const char* mode) {
  return File(std::fopen(path, mode), &std::fclose);
}

// The next line without its newline; false at the end of the file.
bool ReadLine(FILE* f, std::string* line) {
  line->clear();
  for (int c; (c = std::fgetc(f)) != EOF;) {
    if (c == '\n') return true;
    line->push_back(static_cast<char>(c));
  }
  // A last line without a newline still counts; false means that nothing was left to read.
  return !line->empty();
}

// The font file a resource file names, or the file itself.
std::string FontFileOf(const char* file) {
  // A resource file holds the magic on its first line and the font's path on its second. Anything
  // else, even an unreadable file, is taken to be the font itself, so AddFontResourceA accepts
  // both kinds.
  const File in = OpenFile(file, "rb");
  std::string first, named;
  if (in && ReadLine(in.get(), &first) && first == kResourceMagic && ReadLine(in.get(), &named))
    return named;
  return file;
}

}  // namespace

std::string Win32GdiFontCachePath() { return Win32ScanCachePath("gdi-fonts.cache"); }

std::vector<std::string> Win32HostFontFolders() {
  std::vector<std::string> folders;
  // Splits at colons and skips empty pieces: "/a::/b" with the suffix "/fonts" gives "/a/fonts"
  // and "/b/fonts".
  auto split = [&](const char* list, const char* suffix) {
    const std::string all = list;
    size_t start = 0;
    while (start <= all.size()) {
      size_t colon = all.find(':', start);
      if (colon == std::string::npos) colon = all.size();
      if (colon > start) folders.push_back(all.substr(start, colon - start) + suffix);
      start = colon + 1;
    }
  };
  // Once set, even to nothing, this variable replaces the usual folders entirely.
  if (const char* dirs = std::getenv("LARK_FONT_DIRS")) {
    split(dirs, "");
    return folders;
  }
  const char* home = std::getenv("HOME");
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data)
    folders.push_back(std::string(data) + "/fonts");
  else if (home)
    folders.push_back(std::string(home) + "/.local/share/fonts");
  // The order of the folders does not decide which face wins, since HostFontFiles sorts all the
  // paths together.
  if (home) folders.push_back(std::string(home) + "/.fonts");
  const char* dataDirs = std::getenv("XDG_DATA_DIRS");
  split(dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share", "/fonts");
  return folders;
}

HDC CreateCompatibleDC(HDC) {
  auto* dc = new Win32GdiDC;
  // A new context starts with the system font, so GetTextFaceA has a name to give before anything
  // is selected.
  dc->selected = &SystemFont();
  std::lock_guard<std::mutex> hold(R().lock);
  R().dcs.insert(dc);
  return dc;
}

HDC CreateDCA(const char* driver, const char*, const char*, const void*) {
  if (!driver || strcasecmp(driver, "DISPLAY") != 0) return nullptr;
  return CreateCompatibleDC(nullptr);
}

int DeleteDC(HDC dc) {
  std::lock_guard<std::mutex> hold(R().lock);
  // Removing it from the set doubles as the validity check. The selected font is not freed and
  // remains the caller's to delete.
  if (!R().dcs.erase(dc)) return 0;
  delete dc;
  return 1;
}

HGDIOBJ GetStockObject(int which) { return which == kWin32SystemFont ? &SystemFont() : nullptr; }

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  std::lock_guard<std::mutex> hold(R().lock);
  if (!R().dcs.count(dc) || !object || (!object->stock && !R().fonts.count(object)))
    return nullptr;
  HGDIOBJ previous = dc->selected;
  dc->selected = object;
  // The caller needs this to select the old object again, without which DeleteObject would refuse
  // the font now in use.
  return previous;
}

int DeleteObject(HGDIOBJ object) {
  std::lock_guard<std::mutex> hold(R().lock);
  if (!object || object->stock || !R().fonts.count(object)) return 0;
  // A font selected in any live context is kept, since deleting it would leave that context with a
  // dangling pointer.
  for (HDC dc : R().dcs)
    if (dc->selected == object) return 0;
  R().fonts.erase(object);
  delete object;
  return 1;
}

int GetObjectA(HGDIOBJ object, int size, void* out) {
  std::lock_guard<std::mutex> hold(R().lock);
  if (!object || (!object->stock && !R().fonts.count(object))) return 0;
  // Works on a copy, so that the stock font's character set can follow the current setting without
  // changing the shared object.
  LOGFONTA lf = object->logFont;
  if (object->stock) lf.lfCharSet = static_cast<uint8_t>(R().systemCharSet);
  // A null buffer asks for the size needed; a smaller size than that gets only the leading bytes.
  if (!out) return sizeof lf;
  const int n = std::min<int>(size, sizeof lf);
  if (n <= 0) return 0;
  std::memcpy(out, &lf, static_cast<size_t>(n));
  return n;
}

HFONT CreateFontIndirectA(const LOGFONTA* logFont) {
  if (!logFont) return nullptr;
  Registry& r = R();
  std::lock_guard<std::mutex> hold(r.lock);
  // The name field may fill all 32 bytes without a terminator; the extra zero byte ends it.
  char wanted[33] = {};
  std::memcpy(wanted, logFont->lfFaceName, 32);
  const Face* face = FindFaceLocked(r, wanted);
  if (!face) face = DefaultFaceLocked(r);
  auto* font = new Win32GdiObject;
  // Height, weight and the other wishes are kept as asked; only the name changes to that of the
  // face found. With no face at all the name stays too, and the empty file makes GetFontData fail.
  font->logFont = *logFont;
  if (face) {
    std::snprintf(font->logFont.lfFaceName, sizeof font->logFont.lfFaceName, "%s",
                  face->family.c_str());
    font->file = face->file;
  }
  r.fonts.insert(font);
  return font;
}

int GetTextFaceA(HDC dc, int count, char* out) {
  std::lock_guard<std::mutex> hold(R().lock);
  if (!R().dcs.count(dc) || !out || count <= 0) return 0;
  const char* name = dc->selected ? dc->selected->logFont.lfFaceName : "";
  const int n = static_cast<int>(strnlen(name, 32));
  // Leaves room for the terminator: "Arial" with a count of 4 gives "Ari" and returns 3.
  const int copy = std::min(n, count - 1);
  std::memcpy(out, name, static_cast<size_t>(copy));
  out[copy] = 0;
  return copy;
}

int EnumFontFamiliesA(HDC dc, const char* family, FONTENUMPROCA proc, intptr_t data) {
  if (!proc) return 0;
  // Matches are collected under the lock and reported after it is released, so that the callback
  // may itself call functions that take the lock.
  std::vector<std::pair<LOGFONTA, uint32_t>> found;
  {
    Registry& r = R();
    std::lock_guard<std::mutex> hold(r.lock);
    if (!r.dcs.count(dc)) return 0;
    ScanLocked(r);
    std::set<std::string> seen;
    for (const Face& f : r.faces) {
      // With a family given, each of its faces is listed; without one, only the first face of each
      // family name.
      if (family ? strcasecmp(f.family.c_str(), family) != 0 : !seen.insert(f.family).second)
        continue;
      found.emplace_back(LogFontOf(f), f.trueType ? kWin32TrueTypeFontType : 0);
    }
  }
  // Without a match the answer is 1. A callback that returns 0 ends the listing, and that 0 is
  // passed on.
  int result = 1;
  for (const auto& [lf, type] : found)
    if ((result = proc(&lf, nullptr, type, data)) == 0) break;
  return result;
}

uint32_t GetFontData(HDC dc, uint32_t table, uint32_t offset, void* buffer, uint32_t size) {
  std::string file;
  {
    std::lock_guard<std::mutex> hold(R().lock);
    if (!R().dcs.count(dc) || !dc->selected) return kWin32GdiError;
    // Copied under the lock, so that the file can be read without holding up other threads.
    file = dc->selected->file;
  }
  // Only the whole file can be read, as table 0; the system font has no file.
  if (file.empty() || table != 0) return kWin32GdiError;
  const File in = OpenFile(file.c_str(), "rb");
  if (!in || ::fseeko(in.get(), 0, SEEK_END) != 0) return kWin32GdiError;
  const off_t end = ::ftello(in.get());
  // The length has to fit the 32-bit result and stay below its highest value.
  if (end < 0 || static_cast<uint64_t>(end) > 0xFFFFFFFEu) return kWin32GdiError;
  const auto length = static_cast<uint64_t>(end);
  if (!buffer) return static_cast<uint32_t>(length);
  if (offset > length) return kWin32GdiError;
  // Cut at the end of the file: 200 bytes asked for at offset 900 of a 1000-byte file give 100.
  const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(size, length - offset));
  if (::fseeko(in.get(), static_cast<off_t>(offset), SEEK_SET) != 0) return kWin32GdiError;
  return std::fread(buffer, 1, n, in.get()) == n ? n : kWin32GdiError;
}

int AddFontResourceA(const char* file) {
  if (!file) return 0;
  const std::string fontFile = FontFileOf(file);
  std::vector<Face> faces = FacesOf(fontFile);
  Registry& r = R();
  std::lock_guard<std::mutex> hold(r.lock);
  // The host scan has to come first, so that added faces are appended behind the host's.
  ScanLocked(r);
  if (!faces.empty()) {
    // Both the resource file and the font it names are held, filed under the caller's spelling so
    // that removal finds them. For a plain font file the two are the same path, opened twice.
    for (const std::string& held : {std::string(file), fontFile}) {
      const int fd = open(held.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      // The lock lasts as long as the descriptor stays open, which is why it is stored and not
      // closed here.
      flock(fd, LOCK_SH);
      r.holds.emplace(file, fd);
    }
  }
  for (Face& f : faces) {
    f.resource = file;
    r.faces.push_back(std::move(f));
  }
  // Moving the faces out leaves the vector's size alone, so this is the number added, and 0 for a
  // file without a usable face.
  return static_cast<int>(faces.size());
}

int RemoveFontResourceA(const char* file) {
  if (!file) return 0;
  Registry& r = R();
  std::lock_guard<std::mutex> hold(r.lock);
  const size_t before = r.faces.size();
  // Drops every face added under this exact path, however many times it was added.
  r.faces.erase(std::remove_if(r.faces.begin(), r.faces.end(),
                               [&](const Face& f) { return f.resource == file; }),
                r.faces.end());
  const bool removed = r.faces.size() != before;
  // The last removal of a resource lets go of its files.
  if (std::none_of(r.faces.begin(), r.faces.end(),
                   [&](const Face& f) { return f.resource == file; })) {
    auto [first, last] = r.holds.equal_range(file);
    // Closing the descriptor also gives up its shared lock.
    for (auto it = first; it != last; ++it) close(it->second);
    r.holds.erase(first, last);
  }
  return removed ? 1 : 0;
}

int CreateScalableFontResourceA(uint32_t, const char* resourceFile, const char* fontFile,
                                const char*) {
  // The font has to yield at least one named face before the resource file is created or
  // overwritten.
  if (!resourceFile || !fontFile || FacesOf(fontFile).empty()) return 0;
  File out = OpenFile(resourceFile, "wb");
  if (!out) return 0;
  const bool written = std::fprintf(out.get(), "%s\n%s\n", kResourceMagic, fontFile) >= 0;
  // Buffered data may fail only when it is flushed, so the result of closing counts too. Releasing
  // the pointer first prevents a second close.
  return written && std::fclose(out.release()) == 0 ? 1 : 0;
}

// Builds "<path>/<prefix><hex number>.TMP" from at most three characters of the prefix. The output
// buffer must hold kWin32MaxPath bytes.
uint32_t GetTempFileNameA(const char* path, const char* prefix, uint32_t unique, char* out) {
  if (!path || !out) return 0;
  const std::string pre = prefix ? std::string(prefix).substr(0, 3) : "";
  // A slash in the prefix would move the file into another folder.
  if (pre.find('/') != std::string::npos) return 0;
  for (uint32_t attempt = 0; attempt < 0x10000; ++attempt) {
    // Without a given number the search starts at the process id: 4660 gives 1234 in the name,
    // then 1235 if that is taken. Only the low 16 bits count, so a given 0x12345 becomes 0x2345.
    const uint32_t number =
        unique ? unique & 0xFFFF : ((static_cast<uint32_t>(getpid()) + attempt) & 0xFFFF);
    // Zero is the failure result and cannot serve as a number.
    if (number == 0) continue;
    char name[kWin32MaxPath];
    const int n = std::snprintf(name, sizeof name, "%s/%s%X.TMP", path, pre.c_str(), number);
    if (n < 0 || n >= kWin32MaxPath) return 0;
    std::strcpy(out, name);
    if (unique) return number;  // with a number given, the name alone is made
    // O_EXCL checks and creates in one step, so two processes cannot both obtain the same name.
    const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      return number;
    }
    // Only a taken name is worth another number; a missing folder, for example, would fail each
    // time.
    if (errno != EEXIST) return 0;
  }
  return 0;
}

namespace {
constexpr char kAttributesXattr[] = "user.lark.attributes";
// Compares the text alone: "/a/./b" equals "/a/b", but links are not followed.
bool SamePath(const std::string& a, const char* b) {
  return fs::path(a).lexically_normal() == fs::path(b).lexically_normal();
}
}  // namespace

int SetFileAttributesA(const char* file, uint32_t attributes) {
  struct stat st;
  if (!file || stat(file, &st) != 0) return 0;
  // Kept with the file too, so that later processes see it (where the file system allows).
  const std::string text = std::to_string(attributes);
  // The result is not checked, because the map below still serves this process where the file
  // system refuses.
  setxattr(file, kAttributesXattr, text.data(), text.size(), 0);
  std::lock_guard<std::mutex> hold(R().lock);
  R().attributes[file] = attributes;
  return 1;
}

uint32_t GetFileAttributesA(const char* file) {
  struct stat st;
  // Checked before the map, so that a deleted file is reported as missing even if its attributes
  // are remembered.
  if (!file || stat(file, &st) != 0) return kWin32InvalidFileAttributes;
  {
    std::lock_guard<std::mutex> hold(R().lock);
    auto it = R().attributes.find(file);
    if (it != R().attributes.end()) return it->second;
  }
  // Room for the ten digits of the largest 32-bit number, with a zero byte left to end the text.
  char text[16] = {};
  const ssize_t n = getxattr(file, kAttributesXattr, text, sizeof text - 1);
  if (n > 0) return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
  // With nothing recorded, a folder answers 0x10 and anything else 0x80.
  return S_ISDIR(st.st_mode) ? 0x10 : 0x80;
}

int Win32GdiFileInUse(const char* file) {
  if (!file) return 0;
  {
    std::lock_guard<std::mutex> hold(R().lock);
    for (const Face& f : R().faces)
      if (!f.resource.empty() && (SamePath(f.resource, file) || SamePath(f.file, file))) return 1;
  }
  // Another process's resource holds the file under a shared lock.
  const int fd = open(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  // An exclusive lock cannot be had while anyone holds a shared one, and LOCK_NB makes the attempt
  // return at once. If it succeeds, closing the descriptor gives it up again.
  const bool busy = flock(fd, LOCK_EX | LOCK_NB) != 0;
  close(fd);
  return busy ? 1 : 0;
}

void Win32GdiSetSystemFontCharSet(int charSet) {
  std::lock_guard<std::mutex> hold(R().lock);
  // Shows only in what GetObjectA reports for the stock font.
  R().systemCharSet = charSet;
}

// The next call that needs faces scans again. Added resources are forgotten and their files
// released, while contexts and fonts stay alive.
void Win32GdiResetFaces() {
  std::lock_guard<std::mutex> hold(R().lock);
  R().faces.clear();
  R().scanned = false;
  for (const auto& [file, fd] : R().holds) close(fd);
  R().holds.clear();
}

size_t Win32GdiLastScanOpened() {
  std::lock_guard<std::mutex> hold(R().lock);
  return R().scanOpened;
}

unsigned GetACP() { return Win32GetACP(); }

int IsValidCodePage(unsigned codePage) {
  // The list is fixed and does not follow the setting: after Win32SetACP(65001), GetACP answers
  // 65001 while this still gives 0 for it.
  static const unsigned kConverted[] = {874,  932,  936,  949,  950,  1250, 1251,
                                        1252, 1253, 1254, 1255, 1256, 1257, 1258};
  return std::find(std::begin(kConverted), std::end(kConverted), codePage) !=
         std::end(kConverted);
}
