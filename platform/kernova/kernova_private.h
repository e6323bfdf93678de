// The engine's counted objects and the pieces its source files share.
#pragma once

#include <freetype/freetype.h>
#include <freetype/ftcid.h>
#include <freetype/ftfntfmt.h>
#include <freetype/ftsnames.h>
#include <freetype/t1tables.h>
#include <freetype/tttables.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/kernova/kernova.h"
#include "platform/kernova/kernova_binder_members.h"
#include "platform/kernova/kernova_store.h"

struct CMapRec;  // the compiled CMap of fonts/model/cmap

namespace kernova {

enum class Kind : uint8_t {
  FontSet,
  Font,
  FontValues,
  ComponentFonts,
  Encoding,
  FontInstance,
  Family,
  FamilyList,
  CMap,
  RasterWarning,
  Other
};

// Every object handed out; AddRef and Release accept only live ones.
struct Object {
  explicit Object(Kind k);
  virtual ~Object();
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  Kind kind;
  std::atomic<int32_t> refs{1};
};

struct Face;
struct Font;

// A FreeType library; a font set's faces share it. It starts with the drivers of the formats
// documents embed and adds FreeType's others when a font is none of those.
struct Library {
  Library();
  ~Library();
  // FT_New_Memory_Face through this library, under lock.
  FT_Error NewFace(const uint8_t* data, size_t size, long index, FT_Face* face);
  FT_MemoryRec_ memory{};
  FT_Library ft = nullptr;
  bool allDrivers = false;
  std::mutex lock;  // FreeType calls on one library are serialised
  // Faces whose FreeType face is open, under lock. A FreeType face costs several times the
  // bytes of a subset font, and a document names dozens while a page draws with a few: past
  // openLimit, the least recently used faces that nobody pins are closed, to open again on use.
  // Four rarely reopen a face more than eight would (manuals of 60 to 400 fonts: 0 to 15% more
  // openings) and hold half the faces.
  std::vector<Face*> open;
  size_t openLimit = 4;
  uint64_t clock = 0;
  // Faces of font files open in this library by ID, so that fonts found again share one.
  std::mutex facesLock;
  std::map<std::string, std::weak_ptr<Face>> faces;
};

// The bytes a face was made of: its own copy (fonts of data stores), or a read-only mapping of a
// font file, of which only the pages FreeType and the generators touch are read.
class FaceBytes {
 public:
  FaceBytes() = default;
  explicit FaceBytes(std::vector<uint8_t> owned);
  // The file mapped; empty when it cannot be, or when it is empty or larger than limit.
  static FaceBytes Map(const std::string& path, uint64_t limit);
  FaceBytes(FaceBytes&& other) noexcept;
  FaceBytes& operator=(FaceBytes&& other) noexcept;
  FaceBytes(const FaceBytes&) = delete;
  FaceBytes& operator=(const FaceBytes&) = delete;
  ~FaceBytes();
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  uint8_t operator[](size_t at) const { return data_[at]; }

 private:
  void Reset();
  std::vector<uint8_t> owned_;
  void* mapped_ = nullptr;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// One face and the bytes it was made of.
// Transparent hashing, so that a table keyed by strings is asked with a C string as it stands.
struct KernovaNameHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

struct Face {
  ~Face();
  std::shared_ptr<Library> library;
  // Read them only while the face is open under library->lock or a FacePin holds it: a face of
  // a store that can be read again gives them back while it is closed.
  FaceBytes bytes;
  long index = 0;  // of the face in its file
  std::string id;  // "path#index", or empty for fonts made from a data store
  // Read when the face first opened, before it was shared: the download asks them of every font
  // it writes and a page's text the glyph count, and the answers need no open face.
  std::string format;   // FreeType's name of the face's format
  uint16_t fsType = 0;  // the OS/2 table's licence bits, 0 without the table
  bool multipleMasters = false;
  bool westernCodePage = false;  // its OS/2 table lists code page 1252 or Mac Roman
  long numGlyphs = 0;
  // Glyph indexes of glyph names asked of the face, under library->lock: FreeType searches the
  // names of a Type 1 face one by one, and every code of every text asks again.
  std::unordered_map<std::string, uint32_t, KernovaNameHash, std::equal_to<>> nameIndexes;
  uint32_t namesAsked = 0;       // of FreeType, one by one
  bool allNamesIndexed = false;  // nameIndexes holds every glyph's name: others name no glyph
  // The glyphs of the one-byte codes under the built-in encoding of fonts of one technology,
  // under library->lock: asked again for every code of every text, kept while the face is closed.
  std::unique_ptr<std::array<uint32_t, 256>> builtinGlyphs;
  int32_t builtinTechnology = -1;
  // With library->lock held: the FreeType face, opened again if it was closed; null when it
  // cannot be. It stays open while the lock is held or a FacePin holds it.
  FT_Face OpenLocked();
  // Takes a reference to the data store the face was made of, to read it again whenever the face
  // opens after being closed; the bytes then go whenever it closes. A document embeds hundreds of
  // fonts, and a page draws with a few of them. False when the binder refuses the reference.
  bool KeepStore(TesselContainer store);

 private:
  friend class FacePin;
  friend void CloseUnpinnedFaces(Library& library, const Face* keep);
  FT_Face ft_ = nullptr;
  TesselContainer store_ = nullptr;  // with a reference of the face's
  std::atomic<int32_t> pins_{0};     // raised under library->lock only
  uint64_t lastUse_ = 0;
};

// Keeps a face's FreeType face open while it lives; null for a font without a face, or when the
// face cannot be opened again. Never made while holding the face's library->lock.
class FacePin {
 public:
  explicit FacePin(Face* face);
  explicit FacePin(const Font& font);
  FacePin(const FacePin&) = delete;
  FacePin& operator=(const FacePin&) = delete;
  ~FacePin();
  FT_Face get() const { return ft_; }
  FT_Face operator->() const { return ft_; }
  explicit operator bool() const { return ft_ != nullptr; }

 private:
  Face* face_ = nullptr;
  FT_Face ft_ = nullptr;
};

// With library.lock held: closes the least recently used unpinned faces (but keep) until no more
// than the library's limit are open.
void CloseUnpinnedFaces(Library& library, const Face* keep);

// A font's face, opened the first time something asks for it. Listing the host's fonts makes a
// font for every face, and a conversion draws with few of them: a listed font answers its names
// from the folder scan and opens its file only when it is used. Copies share the one opening.
class FaceRef {
 public:
  FaceRef() = default;
  FaceRef(std::shared_ptr<Face> face);  // NOLINT: stands where a face pointer stood
  // Where a deferred face is opened from: a font file's face.
  struct FileFace {
    std::shared_ptr<const std::string> path;
    long index = 0;
    std::shared_ptr<Library> library;
  };
  using FileOpener = std::shared_ptr<Face> (*)(const FileFace& file);
  // Opened on first use by open(file); a host font list makes a font of every face, and a
  // callable holding the file's names cost an allocation of each.
  static FaceRef Deferred(FileOpener open, FileFace file);
  // Whether the face is open (or was never deferred); asking opens nothing.
  bool Opened() const;
  const std::shared_ptr<Face>& Shared() const;
  Face* get() const { return Shared().get(); }
  Face* operator->() const { return get(); }
  Face& operator*() const { return *get(); }
  explicit operator bool() const { return get() != nullptr; }
  operator const std::shared_ptr<Face>&() const { return Shared(); }  // NOLINT

 private:
  struct State {
    std::once_flag once;
    std::atomic<bool> opened{false};
    FileOpener open = nullptr;
    FileFace file;
    std::shared_ptr<Face> face;
  };
  std::shared_ptr<State> state_;
};

// FreeType is linked from its archive: its headers' version is the code's. Caches of what it
// answered hold it, and are read again only under the same version.
constexpr uint32_t kFreeTypeVersion = FREETYPE_MAJOR << 16 | FREETYPE_MINOR << 8 | FREETYPE_PATCH;

// What mapping one-byte codes to glyphs asks of a Type 1 face, as FreeType answered it: its glyph
// count, whether it lists a western code page, the glyphs of its built-in encoding and its glyph
// names in index order (a name's glyph is the first that bears it).
struct FaceGlyphTable {
  long numGlyphs = 0;
  bool westernCodePage = false;
  std::array<uint32_t, 256> builtin{};
  std::vector<std::string> names;
  // The first glyph of each name, found by open addressing: a slot holds a glyph + 1, 0 when
  // empty. A table is read for each standard font a job shows, and a map's node a name cost more
  // than reading the names.
  std::vector<uint32_t> slots;
  void IndexNames();
  // The first glyph of that name, or 0 when none has it.
  uint32_t FirstGlyph(std::string_view name) const;
};
// A listed face's glyph table, read from the user's cache folder at most once a process.
struct GlyphTableSlot {
  std::once_flag read;
  std::unique_ptr<const FaceGlyphTable> table;  // none: no cache of this face as it is now
  std::atomic<bool> kept{false};                // a table was written (or found) for the face
};

// What follows a file's path in the ID of one of its faces: "#" and the face's index.
struct FaceIdTail {
  explicit FaceIdTail(long index);
  std::string_view View() const { return std::string_view(text, static_cast<size_t>(length)); }
  char text[24];
  int length = 0;
};

// What the folder scan read of a face, so that a listed font needs no open face to be named.
// The file's path is shared by its faces and the folder's list of files.
struct ListedNames {
  std::string name;  // the face's own PostScript name, also under a standard alias
  std::string family, style, full;
  std::shared_ptr<const std::string> path;
  long index = 0;
  std::shared_ptr<GlyphTableSlot> glyphs = std::make_shared<GlyphTableSlot>();
  std::string Id() const;
};
// The face's glyph table as the cache folder holds it for the font file as it is now; none when
// there is none, it is of another file or FreeType, or damaged.
std::unique_ptr<const FaceGlyphTable> ReadGlyphTable(const ListedNames& listed);
// Keeps the table in the cache folder for later processes.
void WriteGlyphTable(const ListedNames& listed, const FaceGlyphTable& table);

struct Encoding;

struct FontValues : Object {
  FontValues() : Object(Kind::FontValues) {}
  ~FontValues() override;
  std::string name;
  int32_t writingScript = -1;
  KVFontDesc desc{};             // desc.encoding is not used: see encoding
  Encoding* encoding = nullptr;  // counted
  bool hasLogFont = false;
  KVLogFontA logFont{};
};

struct Font : Object {
  Font() : Object(Kind::Font) {}
  ~Font() override;
  FaceRef face;  // composite fonts have none
  // Set for a font over a listed face whose names the scan settled.
  std::shared_ptr<const ListedNames> listed;
  std::string name;            // PostScript name
  int32_t technology = 3;
  int32_t style = 0;
  float slant = 0;
  float boldness = 0;
  int32_t writingScript = 0;
  bool hasLogFont = false;  // a logical font given by the values it was made with
  KVLogFontA logFont{};
  std::vector<Font*> components;  // counted references (composite fonts)
  // Per component: its matrix and its encoding (counted, may be null).
  std::vector<std::array<float, 6>> componentMatrices;
  std::vector<Encoding*> componentEncodings;
  // A faux font's encoding (counted) and advances per code in 1/1000 em (empty: the face's).
  Encoding* builtin = nullptr;
  std::vector<int32_t> widths;
  Object* shadow = nullptr;               // the font a copy was made from (counted)
  std::map<std::string, int32_t> values;  // SetValue's keys and values
};

struct ComponentFonts : Object {
  ComponentFonts() : Object(Kind::ComponentFonts) {}
  ~ComponentFonts() override;
  std::vector<Font*> fonts;  // counted references
  std::vector<std::array<float, 6>> matrices;
  std::vector<Encoding*> encodings;  // counted, may be null
};

struct CMap;

// An encoding's glyph names, code by code, packed into one block: a document's fonts make
// hundreds of encodings, and 256 strings apiece held most of their memory.
class EncodingNames {
 public:
  // 256 codes, the first count named by names (a null name leaves its code unnamed).
  void Assign(const char* const* names, size_t count);
  // Whether the encoding has names at all.
  bool empty() const { return text_.empty(); }
  // The code's name, "" when it has none; valid while the table is unchanged.
  const char* operator[](size_t code) const { return text_.data() + offsets_[code]; }

 private:
  std::string text_;  // a NUL for the unnamed codes, then each name with its NUL
  std::array<uint32_t, 256> offsets_ = {};
};

struct Encoding : Object {
  Encoding() : Object(Kind::Encoding) {}
  ~Encoding() override;
  enum class Source { Builtin, Names, Cmap, CMap, CodePage } source = Source::Builtin;
  int32_t codePage = 0;  // CodePage encodings: one- or two-byte codes of a host code page
  int32_t predefined = -1;
  EncodingNames names;
  bool trueTypeNames = false;
  int32_t platform = -1, encoding = -1, format = -1, language = -1;
  CMap* cmap = nullptr;  // counted (CMap encodings)
};

// A compiled CMap of the library's folders, with one use of it.
struct CMap : Object {
  CMap() : Object(Kind::CMap) {}
  ~CMap() override;
  struct CMapRec* map = nullptr;
  std::string name;
  bool vertical = false;
};

struct FontInstance : Object {
  FontInstance() : Object(Kind::FontInstance) {}
  ~FontInstance() override;
  Font* font = nullptr;          // counted
  Encoding* encoding = nullptr;  // counted, may be null
  float matrix[6] = {1, 0, 0, 1, 0, 0};
  bool vertical = false;
};

struct RasterWarning : Object {
  RasterWarning() : Object(Kind::RasterWarning) {}
  ~RasterWarning() override;
  FontInstance* instance = nullptr;  // counted
  int32_t glyph = 0;
  int32_t serial = 0;
};

// Objects: registration, lookup of a live handle of a kind, references.
void Track(Object* object);
// The live object a handle names, of any kind; null for a handle that names none.
Object* LiveObject(KVObject handle);
Object* Live(KVObject handle, Kind kind);
void AddRefObject(Object* object);
void ReleaseObject(Object* object);
template <class T>
T* As(KVObject handle, Kind kind) {
  return static_cast<T*>(Live(handle, kind));
}
template <class T>
KVObject Hand(T* object) {
  Track(object);
  return object;
}

// Errors of component "KV"; null when the binder is unavailable.
TesselErr Error(const char* message, int32_t type = 0, int32_t info = 0);
TesselErr BadArgument();
// True when a test hook makes the member fail.
bool HookFails(const char* member);

// Fonts.
std::shared_ptr<Face> OpenFace(std::shared_ptr<Library> library, FaceBytes bytes, long index,
                               std::string id);
Font* NewFontOver(std::shared_ptr<Face> face);
// Family, style and full names, kind, writing script, outlines and ID as a font answers them
// (a listed font unopened from its scan, else from its face).
std::string FontNamesText(const Font& font);
int32_t TechnologyOf(FT_Face face);
// The lowest character the font's Unicode cmap gives the glyph, else -1.
int32_t UnicodeOfGlyph(const Font& font, uint32_t glyph);
// Whether the font lists code page 1252 or has a Macintosh Roman cmap.
bool ListsWesternCodePage(const Font& font);
std::string PostScriptName(FT_Face face);
// Fonts set up for faux fonts; null when the face is not found.
Font* FindStandardFace(const char* standardName);

// Names of every glyph of a TrueType face for PostScript fonts made of it, each name one glyph's:
// the names given (a glyph id and a name each, as the job shows them) first, then the
// face's own glyph names (post), the glyph-list names of the characters the (3,1) cmap maps, the
// Mac Roman names of the (1,0) cmap's codes, and for a glyph still unnamed "uniXXXX" of a character
// it has, else "g" and its index. byGlyph[0] is ".notdef".
// The names share one pool: a string for each name, kept three times over, took more memory than
// a face of thousands of glyphs holds for its program while its font was written.
struct GlyphNames {
  struct Name {
    uint32_t at = 0, size = 0;  // in the pool
  };
  std::string pool;
  std::vector<Name> byGlyph;                       // the first name of each glyph
  std::vector<std::pair<Name, uint32_t>> entries;  // every name, by glyph, .notdef first
  std::string_view View(Name name) const { return {pool.data() + name.at, name.size}; }
};
GlyphNames NameGlyphs(const Font& font, const std::vector<std::pair<uint32_t, std::string>>& given);
// The built-in encoding of a face that has a (3,0) cmap, code by code as glyph names of names;
// empty for other faces.
std::vector<std::string> SymbolicEncoding(const Font& font, const GlyphNames& names);

// What a folder scan needs of one face of a font file.
struct ScannedFace {
  std::string name;  // PostScript name, else the family name
  std::string family;
  int32_t technology = kKVTechOther;
  // Set when the headers also settle what a font over the face answers before it draws (style
  // and full names, writing script): such a face is opened only when used.
  bool settled = false;
  std::string style, full;
  int32_t script = 0;
};
// The faces of a font file read from its headers alone, as FreeType names them; false when the
// file's layout is not one this reading settles (FreeType then opens it).
bool QuickScan(const FaceBytes& bytes, std::vector<ScannedFace>* out);

// Font sets: the library of a set's faces (the process library when the handle is no set).
std::shared_ptr<Library> ProcessLibrary();
std::shared_ptr<Library> LibraryOf(KVObject set);
void ResetHostFonts();

// Encodings: the glyph of a code (a faux font without an encoding takes its own).
uint32_t GlyphOf(const Font& font, const Encoding* encoding, uint32_t code);
// The horizontal advance of a glyph of the font's face in em (0 when it has none).
float AdvanceOf(const Font& font, uint32_t glyph);
// Appends the glyph's outline through the matrix (font units scaled to 1 em; y turned up, moved
// by (h, v)) to a shared bezier path of the graphics manager; appended stays false for a glyph
// without outline, the path untouched.
TesselErr AppendGlyphOutline(const Font& font, uint32_t glyph, const float* matrix6, float h,
                             float v, TesselContainer path, bool* appended);
const char* WinAnsiName(uint32_t code);
const char* MacRomanName(uint32_t code);
// The names of the glyph list for a Unicode value, in byte order.
std::vector<const char*> GlyphNamesOfUnicode(uint32_t unicode);
// Releases the raster warnings the engine still holds.
void DropWarnings();
int32_t UnicodeOfName(const char* name);
// The CID of a code (the integer of its 1 to 4 bytes); 0 when the map has none.
int32_t CMapCodeToCID(const CMap& cmap, uint32_t code);
// The bytes the code at bytes takes under the map's code space: 1 to available.
int32_t CMapCodeLength(const CMap& cmap, const uint8_t* bytes, int32_t available);
// The Unicode value of a two-byte code of the code page of a CJK writing script (1, 2, 3, 25);
// 0 when the script has none or the code is no character.
int32_t CodePageCharToUnicode(int32_t writingScript, uint32_t code);
// The ICU converter of a code page (the Windows pages, 874 and the CJK ones, and -10000 for Mac
// Roman); null for others.
const char* CodePageConverter(int32_t codePage);
// The character of a code (one byte below 0x100, else two) of a code page; 0 for none.
int32_t CodePageCodeToUnicode(int32_t codePage, uint32_t code);
// UTF-16 text in a code page's bytes; false when the page is unknown or lacks a character.
bool UnicodeToCodePage(int32_t codePage, const uint16_t* units, int32_t count, std::string* out);

// Writes bytes through a binder stream's Write method; false when the stream refuses.
bool StreamPut(TesselContainer stream, const uint8_t* bytes, size_t size);
// The container's method of that member and type through the binder g, or null (an error the
// binder answers is released).
void* ContainerMethod(TesselGetProcFn g, TesselContainer container, const char* member,
                      const char* type, int32_t required);
// The CFF program of a face: the whole file, or the 'CFF ' table of an OpenType font.
bool CFFBytes(const FaceBytes& bytes, size_t* offset, size_t* length);
// Type 1 program files (kernova_generator.cpp): the text of a PFA or PFB file, PFB segments
// joined (false when it is neither); the clear-text FontName replaced (kept when name is empty);
// where the trailer of zeros and cleartomark ends (npos without one).
bool Type1FileText(const FaceBytes& bytes, std::string* out);
void RenameType1(std::string* text, const std::string& name);
size_t TrailerEnd(const std::string& text);
// A subset of font fontIndex of a CFF program holding the glyphs asked for (by glyph id, or by
// CID when glyphsAreCIDs and the program is CID-keyed), named name (its own when empty) and
// CID-keyed when the program is or cidKeyed asks for it; false when the program cannot be read.
bool CFFSubset(const uint8_t* data, size_t size, size_t fontIndex,
               const std::vector<uint32_t>& glyphs, bool glyphsAreCIDs, const std::string& name,
               bool cidKeyed, std::vector<uint8_t>* out);

// Registration of the proc tables: "Interface/Member" -> proc, filled by each source file.
using Members = std::map<std::string, void*, std::less<>>;
void AddFontMembers(Members& members);
void AddFontSetMembers(Members& members);
void AddEncodingMembers(Members& members);
void AddCMapMembers(Members& members);
void AddGeneratorMembers(Members& members);
void AddFeatureMembers(Members& members);
void AddTextMembers(Members& members);
void AddProgramMembers(Members& members);
void AddGlyphAccessMembers(Members& members);
// The member's proc by its "interface/member" key; null when the engine has none.
void* MemberOfKey(std::string_view key);
template <class P>
void* Raw(P proc) {
  return reinterpret_cast<void*>(proc);
}

}  // namespace kernova
