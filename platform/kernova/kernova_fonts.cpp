// Engine fonts over FreeType faces: fonts from data stores, copies, synthetic, faux and composite
// fonts, font values, and the font-dict queries.

#include <fcntl.h>
#include <freetype/ftadvanc.h>
#include <freetype/ftmm.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/kernova/kernova_private.h"

namespace kernova {

FaceBytes::FaceBytes(std::vector<uint8_t> owned)
    : owned_(std::move(owned)), data_(owned_.data()), size_(owned_.size()) {}

FaceBytes FaceBytes::Map(const std::string& path, uint64_t limit) {
  FaceBytes bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
      static_cast<uint64_t>(info.st_size) <= limit) {
    void* at = ::mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (at != MAP_FAILED) {
      bytes.mapped_ = at;
      bytes.data_ = static_cast<const uint8_t*>(at);
      bytes.size_ = static_cast<size_t>(info.st_size);
    }
  }
  ::close(fd);
  return bytes;
}

FaceBytes::FaceBytes(FaceBytes&& other) noexcept { *this = std::move(other); }

FaceBytes& FaceBytes::operator=(FaceBytes&& other) noexcept {
  if (this == &other) return *this;
  Reset();
  owned_ = std::move(other.owned_);
  mapped_ = other.mapped_;
  data_ = other.data_;
  size_ = other.size_;
  other.mapped_ = nullptr;
  other.data_ = nullptr;
  other.size_ = 0;
  return *this;
}

FaceBytes::~FaceBytes() { Reset(); }

void FaceBytes::Reset() {
  if (mapped_) ::munmap(mapped_, size_);
  owned_.clear();
  mapped_ = nullptr;
  data_ = nullptr;
  size_ = 0;
}

Face::~Face() {
  if (library) {
    std::lock_guard<std::mutex> hold(library->lock);
    if (ft_) {
      FT_Done_Face(ft_);
      std::erase(library->open, this);
    }
  }
  // Outside the lock: the store's owner may free what it read through.
  if (store_)
    if (auto release = BinderMember<TesselReleaseContainerProc>(
            "TesselContainerInterface", "Release", "TesselReleaseContainerProc"))
      release(store_);
}

bool Face::KeepStore(TesselContainer store) {
  auto addRef = BinderMember<TesselAddRefContainerV2Proc>("TesselContainerInterface", "AddRef",
                                                          "TesselAddRefContainerV2Proc");
  if (store_ || !store || !addRef || !addRef(store)) return false;
  store_ = store;
  return true;
}

FT_Face Face::OpenLocked() {
  lastUse_ = ++library->clock;
  if (ft_) return ft_;
  if (bytes.empty() && store_) {
    std::vector<uint8_t> again;
    if (ReadDataStore(BinderProc(), store_, again) && !again.empty())
      bytes = FaceBytes(std::move(again));
  }
  if (!library->ft || bytes.empty() ||
      library->NewFace(bytes.data(), bytes.size(), index, &ft_) != 0) {
    ft_ = nullptr;
    if (store_) bytes = FaceBytes();
    return nullptr;
  }
  library->open.push_back(this);
  CloseUnpinnedFaces(*library, this);
  return ft_;
}

void CloseUnpinnedFaces(Library& library, const Face* keep) {
  while (library.open.size() > library.openLimit) {
    Face* oldest = nullptr;
    for (Face* face : library.open)
      if (face != keep && face->pins_.load(std::memory_order_acquire) == 0 &&
          (!oldest || face->lastUse_ < oldest->lastUse_))
        oldest = face;
    if (!oldest) return;  // all in use: the limit is passed for now
    FT_Done_Face(oldest->ft_);
    oldest->ft_ = nullptr;
    if (oldest->store_) oldest->bytes = FaceBytes();
    std::erase(library.open, oldest);
  }
}

FacePin::FacePin(Face* face) {
  if (!face || !face->library) return;
  std::lock_guard<std::mutex> hold(face->library->lock);
  ft_ = face->OpenLocked();
  if (!ft_) return;
  face_ = face;
  face->pins_.fetch_add(1, std::memory_order_acq_rel);
}

FacePin::FacePin(const Font& font) : FacePin(font.face.get()) {}

FacePin::~FacePin() {
  if (face_) face_->pins_.fetch_sub(1, std::memory_order_acq_rel);
}

ComponentFonts::~ComponentFonts() {
  for (Font* f : fonts) ReleaseObject(f);
  for (Encoding* e : encodings) ReleaseObject(e);
}

FontValues::~FontValues() { ReleaseObject(encoding); }

FaceRef::FaceRef(std::shared_ptr<Face> face) {
  if (!face) return;
  state_ = std::make_shared<State>();
  state_->face = std::move(face);
  state_->opened = true;
}

FaceRef FaceRef::Deferred(FileOpener open, FileFace file) {
  FaceRef ref;
  ref.state_ = std::make_shared<State>();
  ref.state_->open = open;
  ref.state_->file = std::move(file);
  return ref;
}

bool FaceRef::Opened() const { return !state_ || state_->opened.load(std::memory_order_acquire); }

const std::shared_ptr<Face>& FaceRef::Shared() const {
  static const std::shared_ptr<Face> kNone;
  if (!state_) return kNone;
  if (!state_->opened.load(std::memory_order_acquire)) {
    std::call_once(state_->once, [this] {
      if (state_->open) state_->face = state_->open(state_->file);
      state_->open = nullptr;
      state_->file = FileFace();
      state_->opened.store(true, std::memory_order_release);
    });
  }
  return state_->face;
}

namespace {

// The largest font program read from a data store.
constexpr size_t kMaxFontBytes = size_t{256} << 20;

Font* FontOf(KVObject handle) { return As<Font>(handle, Kind::Font); }

// Names the face gives; sfnt names are read from the Windows Unicode records.
std::string SfntName(FT_Face face, FT_UShort nameId) {
  const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
  for (FT_UInt i = 0; i < count; ++i) {
    FT_SfntName name;
    if (FT_Get_Sfnt_Name(face, i, &name) != 0 || name.name_id != nameId) continue;
    if (name.platform_id == 3 && (name.encoding_id == 1 || name.encoding_id == 0)) {
      std::string out;
      for (FT_UInt k = 0; k + 1 < name.string_len; k += 2) {
        const unsigned u = unsigned{name.string[k]} << 8 | name.string[k + 1];
        out.push_back(u < 0x80 ? static_cast<char>(u) : '?');
      }
      return out;
    }
  }
  return {};
}

const TT_OS2* OS2(FT_Face face) {
  return static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
}

bool HasSymbolCmap(FT_Face face) {
  for (FT_Int i = 0; i < face->num_charmaps; ++i)
    if (face->charmaps[i]->platform_id == 3 && face->charmaps[i]->encoding_id == 0) return true;
  return false;
}

// The CJK code pages of OS/2 bits 17 to 20 first (the writing script follows the first), then
// the others the bits name: 0 to 8 the Windows Latin, Greek, Turkish, Hebrew, Arabic, Baltic and
// Vietnamese pages, 16 Thai, 29 Mac Roman (-10000) and 31 symbol (-999). A face with a (3,0) cmap
// lists -999 as well.
std::vector<int32_t> CodePages(const Font& font) {
  std::vector<int32_t> pages;
  FacePin ft(font);
  if (!ft) return pages;
  const TT_OS2* os2 = OS2(ft.get());
  if (os2 && os2->version != 0xFFFF && os2->version >= 1) {
    const unsigned long range = os2->ulCodePageRange1;
    static const int32_t kCJK[4] = {932, 936, 949, 950};
    for (int bit = 17; bit <= 20; ++bit)
      if (range & (1ul << bit)) pages.push_back(kCJK[bit - 17]);
    static const struct {
      int bit;
      int32_t page;
    } kOthers[] = {{0, 1252}, {1, 1250}, {2, 1251}, {3, 1253}, {4, 1254},   {5, 1255},
                   {6, 1256}, {7, 1257}, {8, 1258}, {16, 874}, {29, -10000}, {31, -999}};
    for (const auto& o : kOthers)
      if (range & (1ul << o.bit)) pages.push_back(o.page);
  }
  if (HasSymbolCmap(ft.get()) && std::find(pages.begin(), pages.end(), -999) == pages.end())
    pages.push_back(-999);
  return pages;
}

bool IsCJKPage(int32_t page) { return page == 932 || page == 936 || page == 949 || page == 950; }

int32_t ScriptOf(const Font& font) {
  FacePin pin(font);
  if (!pin) return 0;
  FT_Face face = pin.get();
  if (font.technology == kKVTechCID) {
    const char *registry = nullptr, *ordering = nullptr;
    FT_Int supplement = 0;
    if (FT_Get_CID_Registry_Ordering_Supplement(face, &registry, &ordering, &supplement) == 0 &&
        ordering) {
      static const struct {
        const char* ordering;
        int32_t script;
      } kOrderings[] = {{"Japan1", 1}, {"GB1", 25}, {"Korea1", 3}, {"CNS1", 2}};
      for (const auto& o : kOrderings)
        if (std::strcmp(ordering, o.ordering) == 0) return o.script;
    }
    return 0;
  }
  const std::vector<int32_t> pages = CodePages(font);
  if (pages.empty() || !IsCJKPage(pages.front())) return 0;
  switch (pages.front()) {
    case 932:
      return 1;
    case 936:
      return 25;
    case 949:
      return 3;
    default:
      return 2;
  }
}

// A font sharing the base's face and description.
Font* CopyOf(const Font& base) {
  auto* font = new Font;
  font->face = base.face;
  font->listed = base.listed;
  font->name = base.name;
  font->technology = base.technology;
  font->style = base.style;
  font->slant = base.slant;
  font->boldness = base.boldness;
  font->writingScript = base.writingScript;
  font->hasLogFont = base.hasLogFont;
  font->logFont = base.logFont;
  font->builtin = base.builtin;
  AddRefObject(font->builtin);
  font->widths = base.widths;
  return font;
}

// The components of a list or a composite font, with a reference for the new holder.
void CopyComponents(Font& to, const std::vector<Font*>& fonts,
                    const std::vector<std::array<float, 6>>& matrices,
                    const std::vector<Encoding*>& encodings) {
  to.components = fonts;
  to.componentMatrices = matrices;
  to.componentEncodings = encodings;
  for (Font* c : to.components) AddRefObject(c);
  for (Encoding* e : to.componentEncodings) AddRefObject(e);
}

void ApplyValues(Font& font, const FontValues* values) {
  if (!values) return;
  if (!values->name.empty()) font.name = values->name;
  if (values->writingScript >= 0) font.writingScript = values->writingScript;
  if (values->hasLogFont) {
    font.hasLogFont = true;
    font.logFont = values->logFont;
  }
}

// ---- Base ----
int32_t BaseAddRef(KVObject handle) {
  Object* o = LiveObject(handle);
  if (!o) return 0;
  AddRefObject(o);
  return 1;
}

void BaseRelease(KVObject handle) { ReleaseObject(LiveObject(handle)); }

// ---- Makers ----
TesselErr NewFont(KVObject* out, TesselContainer store, KVObject, KVObject set, int32_t flags) {
  if (!out) return BadArgument();
  *out = nullptr;
  if (HookFails("NewFont")) return Error("KV: font not made");
  std::vector<uint8_t> bytes;
  if (!ReadDataStore(BinderProc(), store, bytes) || bytes.empty())
    return Error("KV: font data unreadable");
  std::shared_ptr<Face> face = OpenFace(LibraryOf(set), FaceBytes(std::move(bytes)), 0, "");
  if (!face) return Error("KV: not a font");
  // Before any other face opens and may close this one: without the store it keeps its bytes.
  if (flags & kKVNewFontStoreRereadable) face->KeepStore(store);
  *out = Hand(NewFontOver(face));
  return nullptr;
}

TesselErr NewCopiedFont(KVObject* out, KVObject handle, KVObject values) {
  if (!out) return BadArgument();
  *out = nullptr;
  Font* base = FontOf(handle);
  if (!base) return BadArgument();
  if (HookFails("NewCopiedFont")) return Error("KV: font not made");
  Font* font = CopyOf(*base);
  CopyComponents(*font, base->components, base->componentMatrices, base->componentEncodings);
  ApplyValues(*font, As<FontValues>(values, Kind::FontValues));
  // A copy is the same font under other values, not an instance of it: it answers the shadow
  // font its original answers (a synthetic font's base), not the original itself.
  font->shadow = base->shadow;
  AddRefObject(font->shadow);
  *out = Hand(font);
  return nullptr;
}

TesselErr NewSyntheticFont(KVObject* out, KVObject handle, float boldness, float slant,
                           int32_t style) {
  if (!out) return BadArgument();
  *out = nullptr;
  Font* base = FontOf(handle);
  if (!base || !base->face) return BadArgument();
  if (HookFails("NewSyntheticFont")) return Error("KV: font not made");
  Font* font = CopyOf(*base);
  font->boldness = boldness;
  font->slant = slant;
  font->style = style;
  AddRefObject(base);
  font->shadow = base;
  *out = Hand(font);
  return nullptr;
}

TesselErr NewFauxFont(KVObject* out, KVObject valuesHandle, KVObject) {
  if (!out) return BadArgument();
  *out = nullptr;
  auto* values = As<FontValues>(valuesHandle, Kind::FontValues);
  if (!values) return BadArgument();
  if (HookFails("NewFauxFont")) return Error("KV: font not made");
  const bool serif = (values->desc.flags & 2) != 0;
  Font* base = FindStandardFace(serif ? "Times-Roman" : "Helvetica");
  if (!base) return Error("KV: no base font for a faux font");
  Font* font = CopyOf(*base);
  // The faux font is an instance made over the base font for the description: the base is its
  // shadow font (the reference found is the faux font's from here).
  font->shadow = base;
  ApplyValues(*font, values);
  // The description's encoding and advances shape the faux font's codes.
  ReleaseObject(font->builtin);
  font->builtin = values->encoding;
  AddRefObject(font->builtin);
  const int32_t* widths = values->desc.widths;
  if (std::any_of(widths, widths + 256, [](int32_t w) { return w != 0; }))
    font->widths.assign(widths, widths + 256);
  else
    font->widths.clear();
  *out = Hand(font);
  return nullptr;
}

TesselErr ComponentFontsNew(KVObject* out) {
  if (!out) return BadArgument();
  *out = HookFails("ComponentFontsNew") ? nullptr : Hand(new ComponentFonts);
  return *out ? nullptr : Error("KV: components not made");
}

TesselErr ComponentFontsAdd(KVObject components, KVObject handle, const float* matrix,
                            KVObject encodingHandle) {
  auto* list = As<ComponentFonts>(components, Kind::ComponentFonts);
  Font* font = FontOf(handle);
  auto* encoding = As<Encoding>(encodingHandle, Kind::Encoding);
  if (!list || !font || (encodingHandle && !encoding)) return BadArgument();
  std::array<float, 6> m = {1, 0, 0, 1, 0, 0};
  if (matrix) std::copy(matrix, matrix + 6, m.begin());
  AddRefObject(font);
  AddRefObject(encoding);
  list->fonts.push_back(font);
  list->matrices.push_back(m);
  list->encodings.push_back(encoding);
  return nullptr;
}

TesselErr NewCompositeFont(KVObject* out, KVObject components, KVObject valuesHandle, int32_t) {
  if (!out) return BadArgument();
  *out = nullptr;
  auto* list = As<ComponentFonts>(components, Kind::ComponentFonts);
  if (!list || list->fonts.empty()) return BadArgument();
  if (HookFails("NewCompositeFont")) return Error("KV: font not made");
  auto* font = new Font;
  font->technology = kKVTechComposite;
  font->name = list->fonts.front()->name;
  font->writingScript = list->fonts.front()->writingScript;
  // Font values name the composite and its script; without them it takes its first component's.
  if (const auto* values = As<FontValues>(valuesHandle, Kind::FontValues)) {
    if (!values->name.empty()) font->name = values->name;
    if (values->writingScript != -1) font->writingScript = values->writingScript;
  }
  font->face = list->fonts.front()->face;
  CopyComponents(*font, list->fonts, list->matrices, list->encodings);
  *out = Hand(font);
  return nullptr;
}

// ---- Font values ----
TesselErr FontValuesNew(KVObject* out) {
  if (!out) return BadArgument();
  *out = HookFails("FontValuesNew") ? nullptr : Hand(new FontValues);
  return *out ? nullptr : Error("KV: values not made");
}
TesselErr FontValuesSetFontName(KVObject handle, const char* name) {
  auto* values = As<FontValues>(handle, Kind::FontValues);
  if (!values || !name) return BadArgument();
  values->name = name;
  return nullptr;
}
TesselErr FontValuesSetWritingScript(KVObject handle, int32_t script) {
  auto* values = As<FontValues>(handle, Kind::FontValues);
  if (!values) return BadArgument();
  values->writingScript = script;
  return nullptr;
}
TesselErr FontValuesSetFontDesc(KVObject handle, const KVFontDesc* desc) {
  auto* values = As<FontValues>(handle, Kind::FontValues);
  auto* encoding = desc ? As<Encoding>(desc->encoding, Kind::Encoding) : nullptr;
  if (!values || !desc || (desc->encoding && !encoding)) return BadArgument();
  values->desc = *desc;
  values->desc.encoding = nullptr;
  AddRefObject(encoding);
  ReleaseObject(values->encoding);
  values->encoding = encoding;
  return nullptr;
}
TesselErr FontValuesSetWinLOGFONT(KVObject handle, const KVLogFontA* logFont) {
  auto* values = As<FontValues>(handle, Kind::FontValues);
  if (!values || !logFont) return BadArgument();
  values->logFont = *logFont;
  values->hasLogFont = true;
  return nullptr;
}

// ---- Queries ----
template <class T, class F>
TesselErr Query(KVObject handle, T* out, F answer) {
  Font* font = FontOf(handle);
  if (!font || !out) return BadArgument();
  *out = answer(*font);
  return nullptr;
}

TesselErr GetFontName(KVObject handle, TesselAtom* out) {
  return Query(handle, out, [](const Font& f) { return TesselStringAtomNew(f.name.c_str()); });
}

TesselErr NameText(KVObject handle, const std::string& (*pick)(const Font&, std::string&),
                   char* buffer, int32_t size, uint8_t* success) {
  Font* font = FontOf(handle);
  if (!font || !success) return BadArgument();
  *success = 0;
  std::string scratch;
  const std::string& name = pick(*font, scratch);
  if (name.empty()) return Error("KV: no such name");
  if (buffer && size >= 2) {
    const size_t units = static_cast<size_t>(size) / 2;
    const size_t n = std::min(name.size(), units - 1);
    auto* to = reinterpret_cast<uint16_t*>(buffer);
    for (size_t i = 0; i < n; ++i) to[i] = static_cast<uint8_t>(name[i]);
    to[n] = 0;
  }
  *success = 1;
  return nullptr;
}

const std::string& FamilyOf(const Font& f, std::string& s) {
  if (f.listed && !f.face.Opened()) return f.listed->family;
  FacePin ft(f);
  s = ft && ft->family_name ? ft->family_name : "";
  return s;
}
const std::string& StyleOf(const Font& f, std::string& s) {
  if (f.listed && !f.face.Opened()) return f.listed->style;
  FacePin ft(f);
  s = ft && ft->style_name ? ft->style_name : "";
  return s;
}
const std::string& FullOf(const Font& f, std::string& s) {
  if (f.listed && !f.face.Opened()) return f.listed->full;
  FacePin pin(f);
  if (!pin) return s;
  FT_Face face = pin.get();
  s = SfntName(face, 4);
  PS_FontInfoRec info;
  if (s.empty() && FT_Get_PS_Font_Info(face, &info) == 0 && info.full_name) s = info.full_name;
  if (s.empty()) FamilyOf(f, s);
  return s;
}

TesselErr GetFamilyName(KVObject font, char* buffer, int32_t size, uint8_t, uint8_t* success) {
  return NameText(font, &FamilyOf, buffer, size, success);
}
TesselErr GetStyleName(KVObject font, char* buffer, int32_t size, uint8_t, uint8_t* success) {
  return NameText(font, &StyleOf, buffer, size, success);
}
TesselErr GetFullName(KVObject font, char* buffer, int32_t size, uint8_t, uint8_t* success) {
  return NameText(font, &FullOf, buffer, size, success);
}

TesselErr GetFontTechnology(KVObject font, int32_t* out) {
  return Query(font, out, [](const Font& f) { return f.technology; });
}
TesselErr HasOutlines(KVObject font, uint8_t* out) {
  return Query(font, out, [](const Font& f) -> uint8_t {
    if (f.listed && !f.face.Opened()) return 1;  // only outline faces are settled by the scan
    FacePin ft(f);
    return ft && FT_IS_SCALABLE(ft.get()) ? 1 : 0;
  });
}
// From the program's OS/2 fsType; Type 1 and bare CFF programs carry no licence and allow all.
TesselErr GetPermissions(KVObject font, int32_t* out) {
  return Query(font, out, [](const Font& f) {
    const FT_UShort fsType = f.face ? f.face->fsType : 0;
    int32_t permissions = 0;
    if (!(fsType & 0x0200)) permissions |= kKVPermOutlines;
    // Restricted-licence embedding alone forbids it; preview-and-print or editable allow it.
    if ((fsType & 0x000E) != 0x0002) permissions |= kKVPermEmbed;
    if (!(fsType & 0x0100)) permissions |= kKVPermSubset;
    return permissions;
  });
}
// Type 1 programs (bare name-keyed CFF too) 0, TrueType 1, CID-keyed 2, composite fonts 3,
// OpenType with name-keyed CFF 5 and with CID-keyed CFF 7; a licence that forbids embedding
// makes any of them 4.
int32_t FontTypeOf(const Font& f) {
  if (f.technology == kKVTechComposite) return kKVFontTypeComposite;
  FacePin pin(f);
  if (!pin) return kKVFontTypeType1;
  FT_Face face = pin.get();
  if (FT_Get_FSType_Flags(face) & FT_FSTYPE_RESTRICTED_LICENSE_EMBEDDING)
    return kKVFontTypeNoEmbedding;
  if (f.face->format == "CFF" && FT_IS_SFNT(face))
    return f.technology == kKVTechCID ? kKVFontTypeOpenTypeCID : kKVFontTypeOpenTypeCFF;
  switch (f.technology) {
    case kKVTechTrueType:
      return kKVFontTypeTrueType;
    case kKVTechCID:
      return kKVFontTypeCID;
    default:
      return kKVFontTypeType1;
  }
}
TesselErr GetFontType(KVObject font, int32_t* out) { return Query(font, out, &FontTypeOf); }
TesselErr UsesStandardEncoding(KVObject font, uint8_t* out) {
  return Query(font, out, [](const Font& f) -> uint8_t {
    FacePin ft(f);
    if (!ft) return 0;
    for (FT_Int i = 0; i < ft->num_charmaps; ++i)
      if (ft->charmaps[i]->encoding == FT_ENCODING_ADOBE_STANDARD) return 1;
    return 0;
  });
}
// Proportional roman glyphs: Latin letters and digits of differing advances. A CJK face with
// half-width Latin is not fixed-pitch, yet its roman glyphs are; a face without a Unicode cmap
// answers by its fixed-pitch flag.
TesselErr HasPropRoman(KVObject font, uint8_t* out) {
  return Query(font, out, [](const Font& f) -> uint8_t {
    FacePin pin(f);
    if (!pin) return 0;
    FT_Face face = pin.get();
    std::lock_guard<std::mutex> hold(f.face->library->lock);
    FT_CharMap unicode = nullptr;
    for (FT_Int i = 0; i < face->num_charmaps && !unicode; ++i)
      if (face->charmaps[i]->encoding == FT_ENCODING_UNICODE) unicode = face->charmaps[i];
    FT_CharMap before = face->charmap;
    std::vector<FT_Fixed> advances;
    if (unicode && FT_Set_Charmap(face, unicode) == 0) {
      for (char c : std::string_view("ilmW0")) {
        FT_Fixed advance = 0;
        const FT_UInt glyph = FT_Get_Char_Index(face, static_cast<FT_ULong>(c));
        if (glyph && FT_Get_Advance(face, glyph, FT_LOAD_NO_SCALE, &advance) == 0)
          advances.push_back(advance);
      }
      if (before) FT_Set_Charmap(face, before);
    }
    if (advances.size() < 2) return FT_IS_FIXED_WIDTH(face) ? 0 : 1;
    return std::adjacent_find(advances.begin(), advances.end(), std::not_equal_to<>()) !=
                   advances.end()
               ? 1
               : 0;
  });
}
// Descriptor flags (1 fixed pitch, 2 serif, 4 symbolic, 0x40 italic), stems, heights and the
// italic angle from the face's OS/2 and post tables.
TesselErr GetFontDesc(KVObject handle, KVFontDesc* out) {
  Font* font = FontOf(handle);
  if (!font || !out) return BadArgument();
  *out = KVFontDesc{};
  FacePin pin(*font);
  if (!pin) return nullptr;
  FT_Face face = pin.get();
  const float units = face->units_per_EM ? face->units_per_EM : 1000.0f;
  if (FT_IS_FIXED_WIDTH(face)) out->flags |= 1;
  if (HasSymbolCmap(face)) out->flags |= 4;
  if (face->style_flags & FT_STYLE_FLAG_ITALIC) out->flags |= 0x40;
  if (const TT_OS2* os2 = OS2(face); os2 && os2->version != 0xFFFF) {
    if (os2->version >= 2) {
      out->capHeight = static_cast<int16_t>(os2->sCapHeight * 1000 / units);
      out->xHeight = static_cast<int16_t>(os2->sxHeight * 1000 / units);
    }
    // Family class 1 to 7 are the serif classes.
    const int familyClass = (os2->sFamilyClass >> 8) & 0xFF;
    if (familyClass >= 1 && familyClass <= 7) out->flags |= 2;
    out->stemV = static_cast<int16_t>(50 + os2->usWeightClass * os2->usWeightClass / 6250);
  }
  if (const auto* post = static_cast<const TT_Postscript*>(FT_Get_Sfnt_Table(face, FT_SFNT_POST)))
    out->italicAngle = static_cast<float>(post->italicAngle) / 65536.0f;
  return nullptr;
}
TesselErr GetWritingScript(KVObject font, int32_t* out) {
  return Query(font, out, [](const Font& f) { return f.writingScript; });
}
TesselErr GetNumCodePages(KVObject font, int32_t* out) {
  return Query(font, out, [](const Font& f) { return static_cast<int32_t>(CodePages(f).size()); });
}
TesselErr GetNthCodePage(KVObject handle, int32_t n, int32_t* out) {
  Font* font = FontOf(handle);
  if (!font || !out) return BadArgument();
  const std::vector<int32_t> pages = CodePages(*font);
  if (n < 0 || static_cast<size_t>(n) >= pages.size()) return BadArgument();
  *out = pages[static_cast<size_t>(n)];
  return nullptr;
}
TesselErr GetROS(KVObject handle, TesselAtom* registry, TesselAtom* ordering, int32_t* supplement,
                 uint8_t* has) {
  Font* font = FontOf(handle);
  if (!font || !registry || !ordering || !supplement || !has) return BadArgument();
  *has = 0;
  const char *r = nullptr, *o = nullptr;
  FT_Int s = 0;
  FacePin ft(*font);
  if (ft && font->technology == kKVTechCID &&
      FT_Get_CID_Registry_Ordering_Supplement(ft.get(), &r, &o, &s) == 0 && r && o) {
    *registry = TesselStringAtomNew(r);
    *ordering = TesselStringAtomNew(o);
    *supplement = s;
    *has = 1;
  }
  return nullptr;
}
TesselErr GetNumGlyphs(KVObject font, int32_t* out) {
  return Query(font, out,
               [](const Font& f) { return f.face ? static_cast<int32_t>(f.face->numGlyphs) : 0; });
}
TesselErr GetNotdefGlyphID(KVObject font, int32_t* out) {
  return Query(font, out, [](const Font&) { return 0; });
}

// The face's own cmaps; FreeType's synthesised ones have no format.
std::vector<FT_CharMap> RealCmaps(const FacePin& face) {
  std::vector<FT_CharMap> maps;
  if (!face) return maps;
  for (FT_Int i = 0; i < face->num_charmaps; ++i)
    if (FT_Get_CMap_Format(face->charmaps[i]) >= 0) maps.push_back(face->charmaps[i]);
  return maps;
}

TesselErr GetNumAvailablecmaps(KVObject font, int32_t* out) {
  return Query(font, out,
               [](const Font& f) { return static_cast<int32_t>(RealCmaps(FacePin(f)).size()); });
}
TesselErr GetNthAvailablecmap(KVObject handle, int32_t n, int32_t* platform, int32_t* encoding,
                              int32_t* format, int32_t* language) {
  Font* font = FontOf(handle);
  if (!font || !platform || !encoding || !format || !language) return BadArgument();
  const FacePin face(*font);
  const std::vector<FT_CharMap> maps = RealCmaps(face);
  if (n < 0 || static_cast<size_t>(n) >= maps.size()) return BadArgument();
  FT_CharMap map = maps[static_cast<size_t>(n)];
  *platform = map->platform_id;
  *encoding = map->encoding_id;
  *format = static_cast<int32_t>(FT_Get_CMap_Format(map));
  *language = static_cast<int32_t>(FT_Get_CMap_Language_ID(map));
  return nullptr;
}

TesselErr GetFontID(KVObject handle, TesselSharedBuff* out) {
  Font* font = FontOf(handle);
  if (!font || !out || !BinderProc()) return BadArgument();
  *out = nullptr;
  // Written straight into the buffer: a font list asks the ID of every host font.
  std::string_view head, tail;
  std::optional<FaceIdTail> listedTail;
  if (font->listed && !font->face.Opened()) {
    head = *font->listed->path;
    tail = listedTail.emplace(font->listed->index).View();
  } else if (font->face) {
    head = font->face->id;
  }
  const size_t size = head.size() + tail.size();
  if (size == 0) return Error("KV: font has no ID");
  auto make = BinderMember<TesselSharedBuffNewBufferV2Proc>(
      "TesselSharedBuffInterface", "NewBuffer", "TesselSharedBuffNewBufferV2Proc");
  auto* data = static_cast<char*>(std::malloc(size));
  if (!make || !data) {
    std::free(data);
    return Error("KV: out of memory");
  }
  std::memcpy(data, head.data(), head.size());
  if (!tail.empty()) std::memcpy(data + head.size(), tail.data(), tail.size());
  *out = make(size, data, &std::free, 0);
  return *out ? nullptr : Error("KV: out of memory");
}

TesselErr GetNthDefaultT1EncGlyphName(KVObject handle, int32_t code, TesselAtom* out) {
  Font* font = FontOf(handle);
  if (!font || !out || code < 0 || code > 255) return BadArgument();
  *out = nullptr;
  // A faux font's own encoding is its built-in one.
  if (font->builtin && !font->builtin->names.empty()) {
    const char* name = font->builtin->names[static_cast<size_t>(code)];
    if (*name) *out = TesselStringAtomNew(name);
    return nullptr;
  }
  FacePin pin(*font);
  if (!pin) return nullptr;
  FT_Face face = pin.get();
  std::lock_guard<std::mutex> hold(font->face->library->lock);
  FT_CharMap before = face->charmap, builtin = nullptr;
  for (FT_Int i = 0; i < face->num_charmaps; ++i) {
    const FT_Encoding e = face->charmaps[i]->encoding;
    if (e == FT_ENCODING_ADOBE_CUSTOM || e == FT_ENCODING_ADOBE_STANDARD ||
        e == FT_ENCODING_ADOBE_EXPERT)
      builtin = face->charmaps[i];
  }
  if (!builtin || FT_Set_Charmap(face, builtin) != 0) return nullptr;
  const FT_UInt glyph = FT_Get_Char_Index(face, static_cast<FT_ULong>(code));
  if (before) FT_Set_Charmap(face, before);
  char name[128];
  if (glyph && FT_HAS_GLYPH_NAMES(face) && FT_Get_Glyph_Name(face, glyph, name, sizeof name) == 0)
    *out = TesselStringAtomNew(name);
  return nullptr;
}

TesselErr GetUnitsPerEm(KVObject font, int32_t* out) {
  return Query(font, out, [](const Font& f) -> int32_t {
    FacePin ft(f);
    return ft && ft->units_per_EM ? ft->units_per_EM : 1000;
  });
}
// The horizontal header's line metrics in ems (a font of size 1), so that a layout adding them to
// a size in points spaces lines by a point or so rather than by a thousand; a font without one
// (Type 1) gives FreeType's ascender and descender from its box and no gap.
TesselErr GetHorizontalMetrics(KVObject handle, float* descent, float* ascent, float* lineGap) {
  Font* font = FontOf(handle);
  if (!font || !descent || !ascent || !lineGap) return BadArgument();
  *descent = -0.2f;
  *ascent = 0.8f;
  *lineGap = 0;
  FacePin pin(*font);
  if (!pin) return nullptr;
  FT_Face face = pin.get();
  const double em = face->units_per_EM ? face->units_per_EM : 1000;
  const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
  const double d = hhea ? hhea->Descender : face->descender;
  const double a = hhea ? hhea->Ascender : face->ascender;
  const double g = hhea ? hhea->Line_Gap : 0;
  *descent = static_cast<float>(d / em);
  *ascent = static_cast<float>(a / em);
  *lineGap = static_cast<float>(g / em);
  return nullptr;
}
TesselErr GetWeightClass(KVObject font, int32_t* out) {
  return Query(font, out, [](const Font& f) -> int32_t {
    FacePin ft(f);
    if (!ft) return 400;
    if (const TT_OS2* os2 = OS2(ft.get()); os2 && os2->version != 0xFFFF) return os2->usWeightClass;
    return (ft->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400;
  });
}
// Design axes as FreeType reads them: those of Type 1 multiple-master programs, whose instances
// the job's download makes from the vector, and those of variable TrueType and CFF2 fonts (whose
// programs the generators send at their default instance).
std::vector<float> DefaultDesignVector(const Font& f) {
  std::vector<float> vector;
  if (!f.face || !f.face->multipleMasters) return vector;
  FacePin pin(f);
  if (!pin) return vector;
  FT_Face face = pin.get();
  std::lock_guard<std::mutex> hold(f.face->library->lock);
  FT_MM_Var* var = nullptr;
  if (FT_Get_MM_Var(face, &var) != 0 || !var) return vector;
  for (FT_UInt i = 0; i < var->num_axis; ++i)
    vector.push_back(static_cast<float>(var->axis[i].def) / 65536.0f);
  FT_Done_MM_Var(f.face->library->ft, var);
  return vector;
}
TesselErr GetNumDesignAxes(KVObject font, int32_t* out) {
  return Query(font, out,
               [](const Font& f) { return static_cast<int32_t>(DefaultDesignVector(f).size()); });
}
// The vector, when there are axes, goes into room for as many floats as GetNumDesignAxes gives.
TesselErr GetDefaultDesignVector(KVObject handle, float* vector, uint8_t* set) {
  if (!set) return BadArgument();
  *set = 0;
  Font* font = FontOf(handle);
  if (!font) return BadArgument();
  const std::vector<float> values = DefaultDesignVector(*font);
  if (values.empty() || !vector) return nullptr;
  std::copy(values.begin(), values.end(), vector);
  *set = 1;
  return nullptr;
}
TesselErr GetStyle(KVObject font, int32_t* out) {
  return Query(font, out, [](const Font& f) {
    int32_t style = f.style;
    FacePin ft(f);
    if (ft && (ft->style_flags & FT_STYLE_FLAG_ITALIC)) style |= 1;
    if (ft && (ft->style_flags & FT_STYLE_FLAG_BOLD)) style |= 2;
    return style;
  });
}
TesselErr GetFontBBox(KVObject handle, float* box) {
  Font* font = FontOf(handle);
  if (!font || !box) return BadArgument();
  std::fill(box, box + 4, 0.0f);
  FacePin pin(*font);
  if (!pin || !FT_IS_SCALABLE(pin.get())) return nullptr;
  FT_Face face = pin.get();
  const float units = face->units_per_EM ? face->units_per_EM : 1000.0f;
  box[0] = face->bbox.xMin / units;
  box[1] = face->bbox.yMin / units;
  box[2] = face->bbox.xMax / units;
  box[3] = face->bbox.yMax / units;
  return nullptr;
}
TesselErr GetNumComposedComponents(KVObject font, int32_t* out) {
  return Query(font, out, [](const Font& f) { return static_cast<int32_t>(f.components.size()); });
}
TesselErr GetNthComposedComponent(KVObject handle, int32_t n, KVObject* out) {
  Font* font = FontOf(handle);
  if (!font || !out) return BadArgument();
  *out = nullptr;
  if (n < 0 || static_cast<size_t>(n) >= font->components.size()) return BadArgument();
  Font* component = font->components[static_cast<size_t>(n)];
  AddRefObject(component);
  *out = component;
  return nullptr;
}
TesselErr GetNthComposedMatrix(KVObject handle, int32_t n, float* matrix) {
  Font* font = FontOf(handle);
  if (!font || !matrix || n < 0 || static_cast<size_t>(n) >= font->componentMatrices.size())
    return BadArgument();
  const std::array<float, 6>& m = font->componentMatrices[static_cast<size_t>(n)];
  std::copy(m.begin(), m.end(), matrix);
  return nullptr;
}
// The engine keeps no character-to-font mapping of a composite font's components: none, at size 0.
TesselErr GetComposedCFMA(KVObject handle, void*, int32_t* size, uint8_t* present) {
  if (!FontOf(handle) || !size || !present) return BadArgument();
  *size = 0;
  *present = 0;
  return nullptr;
}
TesselErr GetNthComposedEncoding(KVObject handle, int32_t n, KVObject* out) {
  Font* font = FontOf(handle);
  if (!font || !out) return BadArgument();
  *out = nullptr;
  if (n < 0 || static_cast<size_t>(n) >= font->componentEncodings.size()) return BadArgument();
  Encoding* encoding = font->componentEncodings[static_cast<size_t>(n)];
  AddRefObject(encoding);
  *out = encoding;
  return nullptr;
}
TesselErr GetShadowFont(KVObject handle, KVObject* out) {
  Font* font = FontOf(handle);
  if (!font || !out) return BadArgument();
  *out = font->shadow;
  AddRefObject(font->shadow);
  return nullptr;
}

uint8_t CharSetOf(int32_t script) {
  switch (script) {
    case 1:
      return 128;
    case 2:
      return 136;
    case 3:
      return 129;
    case 25:
      return 134;
    default:
      return 0;
  }
}

TesselErr GetWinLOGFONT(KVObject handle, KVLogFontA* out) {
  Font* font = FontOf(handle);
  if (!font || !out) return BadArgument();
  *out = KVLogFontA{};
  if (font->hasLogFont) {
    *out = font->logFont;
    return nullptr;
  }
  // Only host fonts are Windows fonts; a font made from a program the client supplied has no
  // logical font unless its values gave one.
  const bool host = font->listed || (font->face && !font->face->id.empty());
  if (!host) return Error("KV: not a Windows font");
  int32_t weight = 400, style = 0;
  GetWeightClass(handle, &weight);
  GetStyle(handle, &style);
  out->weight = weight;
  out->italic = (style & 1) ? 1 : 0;
  out->charSet = CharSetOf(font->writingScript);
  std::string family;
  FamilyOf(*font, family);
  if (FacePin ft(*font); ft) {
    const std::string typographic = SfntName(ft.get(), 1);
    if (!typographic.empty()) family = typographic;
  }
  std::strncpy(out->faceName, family.c_str(), sizeof out->faceName - 1);
  return nullptr;
}

// ---- Client values ----
// The font and key text of a value call, or null when either is missing.
Font* ValueTarget(KVObject handle, TesselAtom key, const char** text) {
  *text = key ? TesselStringAtomText(key) : nullptr;
  return *text ? FontOf(handle) : nullptr;
}
TesselErr SetValue(KVObject handle, TesselAtom key, int32_t value) {
  const char* text = nullptr;
  Font* font = ValueTarget(handle, key, &text);
  if (!font) return BadArgument();
  font->values[text] = value;
  return nullptr;
}
TesselErr GetValue(KVObject handle, TesselAtom key, int32_t* out) {
  const char* text = nullptr;
  Font* font = ValueTarget(handle, key, &text);
  if (!out) return BadArgument();
  *out = 0;
  if (!font) return BadArgument();
  auto it = font->values.find(text);
  if (it == font->values.end()) return BadArgument();
  *out = it->second;
  return nullptr;
}
TesselErr IsKeyDefined(KVObject handle, TesselAtom key, uint8_t* out) {
  const char* text = nullptr;
  Font* font = ValueTarget(handle, key, &text);
  if (!out) return BadArgument();
  *out = font && font->values.count(text) ? 1 : 0;
  return font ? nullptr : BadArgument();
}
TesselErr UndefineKey(KVObject handle, TesselAtom key) {
  const char* text = nullptr;
  Font* font = ValueTarget(handle, key, &text);
  if (!font) return BadArgument();
  font->values.erase(text);
  return nullptr;
}

}  // namespace

bool ReadDataStore(TesselGetProcFn g, TesselContainer store, std::vector<uint8_t>& bytes) {
  if (!g || !store) return false;
  auto getMethod = reinterpret_cast<TesselGetMethodV3Proc>(
      g("TesselContainerInterface", "GetMethod", "TesselGetMethodV3Proc"));
  auto releaseError = reinterpret_cast<TesselErrorReleaseProc>(
      g("TesselErrorInterface", "Release", "TesselErrorReleaseProc"));
  if (!getMethod || !releaseError) return false;
  const auto method = [&](const char* name, const char* typeName, int32_t required) {
    return ContainerMethod(g, store, name, typeName, required);
  };
  void* proc = method("GetBlock", "TesselDataStoreGetBlockProcV2", 1);
  if (!proc) return false;
  using GetBlock = TesselErr (*)(TesselContainer, uint32_t, const void**, uint32_t*);
  using GetSize = TesselErr (*)(TesselContainer, uint64_t*);
  for (uint32_t index = 0;; ++index) {
    const void* data = nullptr;
    uint32_t size = 0;
    if (TesselErr e = reinterpret_cast<GetBlock>(proc)(store, index, &data, &size)) {
      releaseError(e);
      return false;
    }
    if (size == 0) {
      // Faces keep their bytes for the job; growth by blocks left up to half of them unused.
      bytes.shrink_to_fit();
      return true;
    }
    if (!data || bytes.size() + size > kMaxFontBytes) return false;
    // A store that knows its size once its first block is read gets room for all of it at
    // once: growing block by block held up to three times the program while the font was made.
    if (index == 0) {
      uint64_t total = 0;
      if (void* sized = method("GetSize", "TesselSizedDataStoreGetSizeProc", 0))
        if (TesselErr e = reinterpret_cast<GetSize>(sized)(store, &total)) {
          releaseError(e);
          total = 0;
        }
      if (total >= size && total <= kMaxFontBytes) bytes.reserve(static_cast<size_t>(total));
    }
    bytes.insert(bytes.end(), static_cast<const uint8_t*>(data),
                 static_cast<const uint8_t*>(data) + size);
  }
}

std::shared_ptr<Face> OpenFace(std::shared_ptr<Library> library, FaceBytes bytes, long index,
                               std::string id) {
  if (!library || !library->ft || bytes.empty()) return nullptr;
  auto face = std::make_shared<Face>();
  face->library = std::move(library);
  face->bytes = std::move(bytes);
  face->index = index;
  face->id = std::move(id);
  bool opened = false;
  {
    std::lock_guard<std::mutex> hold(face->library->lock);
    if (FT_Face ft = face->OpenLocked()) {
      opened = true;
      if (const char* format = FT_Get_Font_Format(ft)) face->format = format;
      if (const TT_OS2* os2 = OS2(ft); os2 && os2->version != 0xFFFF) {
        face->fsType = os2->fsType;
        // Code page 1252 (bit 0) or Mac Roman (bit 29), as CodePages lists them.
        face->westernCodePage = os2->version >= 1 && (os2->ulCodePageRange1 & (1ul | 1ul << 29));
      }
      face->multipleMasters = FT_HAS_MULTIPLE_MASTERS(ft);
      face->numGlyphs = ft->num_glyphs;
    }
  }
  return opened ? face : nullptr;  // a face that failed is dropped outside the lock it takes
}

bool ListsWesternCodePage(const Font& font) { return font.face && font.face->westernCodePage; }

int32_t TechnologyOf(FT_Face face) {
  const char* format = FT_Get_Font_Format(face);
  if (!format) return kKVTechOther;
  if (std::strcmp(format, "Type 1") == 0 || std::strcmp(format, "CFF") == 0) {
    FT_Bool cid = 0;
    if (FT_Get_CID_Is_Internally_CID_Keyed(face, &cid) == 0 && cid) return kKVTechCID;
    return kKVTechType1;
  }
  if (std::strcmp(format, "CID Type 1") == 0) return kKVTechCID;
  if (std::strcmp(format, "TrueType") == 0) return kKVTechTrueType;
  return kKVTechOther;
}

std::string PostScriptName(FT_Face face) {
  const char* name = FT_Get_Postscript_Name(face);
  if (name) return name;
  return face->family_name ? face->family_name : "";
}

std::string FontNamesText(const Font& font) {
  std::string a, b, c;
  const bool unopened = font.listed && !font.face.Opened();
  FacePin ft(unopened ? nullptr : font.face.get());
  const int outlines = unopened || (ft && FT_IS_SCALABLE(ft.get())) ? 1 : 0;
  const std::string id = unopened ? font.listed->Id() : font.face ? font.face->id : std::string();
  return FamilyOf(font, a) + " | " + StyleOf(font, b) + " | " + FullOf(font, c) + " | " +
         std::to_string(font.technology) + " | " + std::to_string(font.writingScript) + " | " +
         std::to_string(outlines) + " | " + id;
}

Font* NewFontOver(std::shared_ptr<Face> face) {
  auto* font = new Font;
  font->face = std::move(face);
  FacePin ft(*font);
  font->technology = ft ? TechnologyOf(ft.get()) : kKVTechOther;
  font->name = ft ? PostScriptName(ft.get()) : std::string();
  font->writingScript = ScriptOf(*font);
  return font;
}

void AddFontMembers(Members& m) {
  const std::string d = "KVFontDictInterface/";
  m["KVBaseInterface/AddRef"] = Raw(&BaseAddRef);
  m["KVBaseInterface/Release"] = Raw(&BaseRelease);
  m[d + "NewFont"] = Raw(&NewFont);
  m[d + "GetUnitsPerEm"] = Raw(&GetUnitsPerEm);
  m[d + "GetHorizontalMetrics"] = Raw(&GetHorizontalMetrics);
  m[d + "NewCopiedFont"] = Raw(&NewCopiedFont);
  m[d + "NewSyntheticFont"] = Raw(&NewSyntheticFont);
  m[d + "NewFauxFont"] = Raw(&NewFauxFont);
  m[d + "NewCompositeFont"] = Raw(&NewCompositeFont);
  m[d + "ComponentFontsNew"] = Raw(&ComponentFontsNew);
  m[d + "ComponentFontsAdd"] = Raw(&ComponentFontsAdd);
  m[d + "FontValuesNew"] = Raw(&FontValuesNew);
  m[d + "FontValuesSetFontName"] = Raw(&FontValuesSetFontName);
  m[d + "FontValuesSetWritingScript"] = Raw(&FontValuesSetWritingScript);
  m[d + "FontValuesSetFontDesc"] = Raw(&FontValuesSetFontDesc);
  m[d + "FontValuesSetWinLOGFONT"] = Raw(&FontValuesSetWinLOGFONT);
  m[d + "GetFontName"] = Raw(&GetFontName);
  m[d + "GetFamilyName"] = Raw(&GetFamilyName);
  m[d + "GetStyleName"] = Raw(&GetStyleName);
  m[d + "GetFullName"] = Raw(&GetFullName);
  m[d + "GetFontTechnology"] = Raw(&GetFontTechnology);
  m[d + "HasOutlines"] = Raw(&HasOutlines);
  m[d + "GetPermissions"] = Raw(&GetPermissions);
  m[d + "GetWritingScript"] = Raw(&GetWritingScript);
  m[d + "GetFontType"] = Raw(&GetFontType);
  m[d + "UsesStandardEncoding"] = Raw(&UsesStandardEncoding);
  m[d + "HasPropRoman"] = Raw(&HasPropRoman);
  m[d + "GetFontDesc"] = Raw(&GetFontDesc);
  m[d + "GetNumCodePages"] = Raw(&GetNumCodePages);
  m[d + "GetNthCodePage"] = Raw(&GetNthCodePage);
  m[d + "GetROS"] = Raw(&GetROS);
  m[d + "GetNumGlyphs"] = Raw(&GetNumGlyphs);
  m[d + "GetNotdefGlyphID"] = Raw(&GetNotdefGlyphID);
  m[d + "GetNumAvailablecmaps"] = Raw(&GetNumAvailablecmaps);
  m[d + "GetNthAvailablecmap"] = Raw(&GetNthAvailablecmap);
  m[d + "GetFontID"] = Raw(&GetFontID);
  m[d + "GetNthDefaultT1EncGlyphName"] = Raw(&GetNthDefaultT1EncGlyphName);
  m[d + "GetWeightClass"] = Raw(&GetWeightClass);
  m[d + "GetStyle"] = Raw(&GetStyle);
  m[d + "GetNumDesignAxes"] = Raw(&GetNumDesignAxes);
  m[d + "GetDefaultDesignVector"] = Raw(&GetDefaultDesignVector);
  m[d + "GetFontBBox"] = Raw(&GetFontBBox);
  m[d + "GetNumComposedComponents"] = Raw(&GetNumComposedComponents);
  m[d + "GetNthComposedComponent"] = Raw(&GetNthComposedComponent);
  m[d + "GetShadowFont"] = Raw(&GetShadowFont);
  m[d + "GetNthComposedMatrix"] = Raw(&GetNthComposedMatrix);
  m[d + "GetComposedCFMA"] = Raw(&GetComposedCFMA);
  m[d + "GetNthComposedEncoding"] = Raw(&GetNthComposedEncoding);
  m[d + "GetWinLOGFONT"] = Raw(&GetWinLOGFONT);
  m[d + "SetValue"] = Raw(&SetValue);
  m[d + "GetValue"] = Raw(&GetValue);
  m[d + "IsKeyDefined"] = Raw(&IsKeyDefined);
  m[d + "UndefineKey"] = Raw(&UndefineKey);
}

}  // namespace kernova

kernova::Font::~Font() {
  for (Font* c : components) ReleaseObject(c);
  for (Encoding* e : componentEncodings) ReleaseObject(e);
  ReleaseObject(builtin);
  ReleaseObject(static_cast<Object*>(shadow));
}
