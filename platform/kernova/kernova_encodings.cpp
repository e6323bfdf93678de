// Engine encodings (predefined, glyph names, cmap selections), font instances that give the glyph
// of a code, and the raster warnings that glyph lookups can raise.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/kernova/kernova_private.h"

namespace kernova {

// Resolves character codes to glyph ids for fonts read through FreeType, and offers the engine's
// encoding, font instance and raster warning calls over that. The creation calls build counted
// Encoding and FontInstance objects, and instances pass codes to GlyphOf for ids and widths.
// GlyphOf tries the cheap sources first: a stored glyph table, then answers kept on the Face, and
// last the opened face, under the library's lock. Raster warnings wait in one process-wide list,
// found by serial number, until DropWarnings. AddEncodingMembers publishes the calls by name.
void EncodingNames::Assign(const char* const* names, size_t count) {
  count = std::min<size_t>(count, 256);
  // The extra byte is the NUL at offset 0, the empty string shared by codes without a name. Names
  // "A" and "B" need 1 + 2 + 2 = 5 bytes and get offsets 1 and 3.
  size_t bytes = 1;
  for (size_t code = 0; code < count; ++code)
    if (names[code]) bytes += std::strlen(names[code]) + 1;
  std::string text(1, '\0');
  text.reserve(bytes);
  // Offset 0 is the default, so null or empty names and codes from count upwards read as the empty
  // name.
  offsets_.fill(0);
  for (size_t code = 0; code < count; ++code) {
    if (!names[code] || !*names[code]) continue;
    offsets_[code] = static_cast<uint32_t>(text.size());
    text.append(names[code]).push_back('\0');
  }
  text_ = std::move(text);
}

namespace {

struct KernovaGlyphUnicode {
  const char* name;
  uint16_t unicode;
};
#include "platform/kernova/glyph_data.inc"

// The glyph of a code in one cmap of the face; the face's selected cmap is put back.
uint32_t CharIndexIn(FT_Face face, FT_CharMap map, uint32_t code) {
  FT_CharMap before = face->charmap;
  // A cmap that cannot be selected gives 0, the missing glyph, and leaves nothing to put back.
  if (FT_Set_Charmap(face, map) != 0) return 0;
  const FT_UInt glyph = FT_Get_Char_Index(face, code);
  if (before) FT_Set_Charmap(face, before);
  return glyph;
}

// A negative argument matches anything, and the first match in the face's order wins: (0, -1)
// takes the first cmap of platform 0 whatever its encoding.
FT_CharMap FindCmap(FT_Face face, int32_t platform, int32_t encoding, int32_t format = -1,
                    int32_t language = -1) {
  for (FT_Int i = 0; i < face->num_charmaps; ++i) {
    FT_CharMap map = face->charmaps[i];
    const FT_Long mapFormat = FT_Get_CMap_Format(map);
    // FreeType answers a negative format for charmaps that do not come from an sfnt cmap table;
    // those are passed over.
    if (mapFormat < 0) continue;
    if ((platform < 0 || map->platform_id == platform) &&
        (encoding < 0 || map->encoding_id == encoding) && (format < 0 || mapFormat == format) &&
        (language < 0 || static_cast<int32_t>(FT_Get_CMap_Language_ID(map)) == language))
      return map;
  }
  return nullptr;
}

// Gives the lowest code that carries the name, or -1. Codes without a name are null in the table
// and must be skipped before the comparison.
int32_t MacRomanCode(const char* name) {
  for (int32_t code = 0; code < 256; ++code)
    if (kKernovaMacRomanNames[code] && std::strcmp(kKernovaMacRomanNames[code], name) == 0)
      return code;
  return -1;
}

// A glyph name through the cmaps of a TrueType face: its Unicode in (3,1), else its Mac Roman
// code in (1,0).
uint32_t GlyphOfNameByCmaps(FT_Face face, const char* name, const Encoding* selection) {
  const int32_t unicode = UnicodeOfName(name);
  // The encoding's own cmap choice is tried first, but a missing cmap or a glyph of 0 there still
  // falls through to (3,1) and then to Mac Roman. A negative platform means no choice was made.
  if (unicode >= 0 && selection && selection->platform >= 0) {
    if (FT_CharMap map = FindCmap(face, selection->platform, selection->encoding, selection->format,
                                  selection->language)) {
      if (uint32_t g = CharIndexIn(face, map, static_cast<uint32_t>(unicode))) return g;
    }
  }
  if (unicode >= 0) {
    if (FT_CharMap map = FindCmap(face, 3, 1)) {
      if (uint32_t g = CharIndexIn(face, map, static_cast<uint32_t>(unicode))) return g;
    }
  }
  // The last resort does not need a Unicode value, so a name unknown to UnicodeOfName can still be
  // found here.
  const int32_t mac = MacRomanCode(name);
  if (mac >= 0) {
    if (FT_CharMap map = FindCmap(face, 1, 0))
      return CharIndexIn(face, map, static_cast<uint32_t>(mac));
  }
  return 0;
}

// FreeType finds a glyph name by comparing it with every glyph's name, in a CFF face after a
// search of the library's services; a face asked this many names has all its names read at once
// when it has no more glyphs than this.
constexpr uint32_t kNamesAskedBeforeAll = 4;
// Bounds the work done at once under the library's lock; a face with more glyphs goes on being
// asked one name at a time.
constexpr long kMostGlyphsNamedAtOnce = 4096;

// Every glyph's name with the first glyph of the name, which is what FreeType answers for the
// name, in the formats whose name search and glyph names read the same table. Nothing changes
// when a name cannot be read whole.
void IndexAllNames(Face& owner, FT_Face face) {
  const char* format = FT_Get_Font_Format(face);
  // Faces of other formats keep their index as it was, and their names go on being searched one by
  // one.
  if (!format || (std::strcmp(format, "Type 1") != 0 && std::strcmp(format, "CFF") != 0 &&
                  std::strcmp(format, "TrueType") != 0))
    return;
  // The transparent hash and comparison let callers look up a string_view without building a
  // string.
  std::unordered_map<std::string, uint32_t, KernovaNameHash, std::equal_to<>> all;
  all.reserve(static_cast<size_t>(face->num_glyphs));
  char name[256];
  for (FT_Long glyph = 0; glyph < face->num_glyphs; ++glyph) {
    // A glyph whose name cannot be read is skipped; its absence does not move the other entries,
    // since each stores its own glyph index.
    if (FT_Get_Glyph_Name(face, static_cast<FT_UInt>(glyph), name, sizeof name) != 0) continue;
    const size_t length = std::strlen(name);
    // A name that fills the buffer may have been cut short. The owner is still untouched here, so
    // giving up leaves its earlier answers in force.
    if (length + 1 >= sizeof name) return;
    // emplace keeps the entry already there, so of two glyphs with the same name the lower index
    // stays.
    if (length > 0) all.emplace(std::string(name, length), static_cast<uint32_t>(glyph));
  }
  // Names asked before that name no glyph keep their answer, 0.
  all.merge(owner.nameIndexes);
  owner.nameIndexes = std::move(all);
  // From here on a name missing from the index means glyph 0, which lets GlyphOf answer without
  // opening the face. Set it only when the index is complete.
  owner.allNamesIndexed = true;
}

// With the library's lock held, face open; name not empty, and not among the face's kept names
// (which, once all are read, hold every name the face has).
uint32_t GlyphOfName(Face& owner, FT_Face face, const char* name, bool byCmaps,
                     const Encoding* selection = nullptr) {
  // Answers found through cmaps depend on the encoding's selection, so they are not put into the
  // face's name index.
  if (byCmaps) return GlyphOfNameByCmaps(face, name, selection);
  if (!FT_HAS_GLYPH_NAMES(face)) return 0;
  // The test is for equality, so the full reading is tried once, at the fourth name that was not
  // already kept. If the face is too large or the reading gives up, later names are searched
  // singly.
  if (++owner.namesAsked == kNamesAskedBeforeAll && face->num_glyphs <= kMostGlyphsNamedAtOnce) {
    IndexAllNames(owner, face);
    if (owner.allNamesIndexed) {
      const auto known = owner.nameIndexes.find(std::string_view(name));
      return known != owner.nameIndexes.end() ? known->second : 0;
    }
  }
  const uint32_t glyph = FT_Get_Name_Index(face, name);
  // A result of 0 is kept too, so an unknown name is not searched for again.
  owner.nameIndexes.emplace(std::string(name), glyph);
  return glyph;
}

// Resolves a code under the font's own encoding, by technology: CID codes are glyph ids already,
// TrueType fonts go through their cmaps, and others through an Adobe charmap. Needs the library's
// lock held and the face open, since CharIndexIn switches the selected cmap for a moment.
uint32_t BuiltinGlyph(const Font& font, FT_Face face, uint32_t code) {
  if (font.technology == kKVTechCID) return code;
  if (font.technology == kKVTechTrueType) {
    // Symbol fonts often place their characters at 0xF000 and up, so code 0x41 is tried as it is
    // and then as 0xF041. Once a symbol cmap exists the other cmaps are not consulted.
    if (FT_CharMap symbol = FindCmap(face, 3, 0)) {
      if (uint32_t g = CharIndexIn(face, symbol, code)) return g;
      if (code < 0x100) return CharIndexIn(face, symbol, 0xF000 + code);
      return 0;
    }
    if (code > 0xFF) {
      // Two-byte codes of a CJK face are characters of its code page.
      const int32_t unicode = CodePageCharToUnicode(font.writingScript, code);
      FT_CharMap map = FindCmap(face, 3, 1);
      // Both a character without a Unicode value and a face without a (3,1) cmap give glyph 0.
      return unicode > 0 && map ? CharIndexIn(face, map, static_cast<uint32_t>(unicode)) : 0;
    }
    // The Mac cmap comes before the Unicode one, and its answer stands even when it is 0.
    if (FT_CharMap mac = FindCmap(face, 1, 0)) return CharIndexIn(face, mac, code);
    if (FT_CharMap unicode = FindCmap(face, 3, 1)) return CharIndexIn(face, unicode, code);
    return 0;
  }
  // The first charmap with one of the Adobe encodings is used. A Unicode charmap, which FreeType
  // may supply for such faces, is passed over because these codes are the font's own and not
  // characters.
  for (FT_Int i = 0; i < face->num_charmaps; ++i) {
    const FT_Encoding e = face->charmaps[i]->encoding;
    if (e == FT_ENCODING_ADOBE_CUSTOM || e == FT_ENCODING_ADOBE_STANDARD ||
        e == FT_ENCODING_ADOBE_EXPERT || e == FT_ENCODING_ADOBE_LATIN_1)
      return CharIndexIn(face, face->charmaps[i], code);
  }
  return 0;
}

// ---- Encodings ----
TesselErr MakeEncoding(KVObject* out, Encoding* encoding) {
  // Takes ownership of the encoding: a refusal deletes it, so callers must not touch it after this
  // call. They have already set their result to null.
  if (HookFails("NewEncoding")) {
    delete encoding;
    return Error("KV: encoding not made");
  }
  *out = Hand(encoding);
  return nullptr;
}

TesselErr NewFromPreDefEncoding(KVObject* out, int32_t which) {
  if (!out) return BadArgument();
  *out = nullptr;
  if (which != kKVEncodingBuiltin && which != kKVEncodingWinAnsi &&
      which != kKVEncodingWinAnsiCodes && which != kKVEncodingUnicode)
    return Error("KV: no such predefined encoding");
  auto* encoding = new Encoding;
  encoding->predefined = which;
  // The Unicode encoding is simply a selection of cmap (3,1), so its codes are looked up there
  // directly.
  if (which == kKVEncodingUnicode) {
    encoding->source = Encoding::Source::Cmap;
    encoding->platform = 3;
    encoding->encoding = 1;
  }
  // Both kinds share one name table. They part in GlyphOf, where the codes variant gives way to
  // the built-in encoding if the font does not list the Western code page.
  if (which == kKVEncodingWinAnsi || which == kKVEncodingWinAnsiCodes) {
    encoding->source = Encoding::Source::Names;
    encoding->names.Assign(kKernovaWinAnsiNames, 256);
  }
  return MakeEncoding(out, encoding);
}

TesselErr NewFromGlyphNames(KVObject* out, const char* const* names, int32_t count,
                            uint8_t trueType) {
  if (!out) return BadArgument();
  *out = nullptr;
  // A null name array is accepted only together with a count of 0.
  if (count < 0 || count > 256 || (count > 0 && !names)) return BadArgument();
  auto* encoding = new Encoding;
  encoding->source = Encoding::Source::Names;
  // With this flag GlyphOf finds the names through the cmaps of a TrueType font instead of through
  // its glyph names.
  encoding->trueTypeNames = trueType != 0;
  // Assign copies the text, so the caller's strings need not outlive the call.
  encoding->names.Assign(names, static_cast<size_t>(count));
  return MakeEncoding(out, encoding);
}

TesselErr NewFromcmap(KVObject* out, int32_t platform, int32_t encodingId, int32_t format,
                      int32_t language) {
  if (!out) return BadArgument();
  *out = nullptr;
  auto* encoding = new Encoding;
  // The selection is not checked against a font here. If a face has no such cmap, GlyphOf answers
  // 0; negative values act as wildcards in FindCmap.
  encoding->source = Encoding::Source::Cmap;
  encoding->platform = platform;
  encoding->encoding = encodingId;
  encoding->format = format;
  encoding->language = language;
  return MakeEncoding(out, encoding);
}

// Codes of a host code page, drawn through the font's Unicode cmap.
TesselErr NewFromCodePage(KVObject* out, int32_t codePage) {
  if (!out) return BadArgument();
  *out = nullptr;
  // An unknown code page is refused at creation, before an encoding that could not convert its
  // codes exists.
  if (!CodePageConverter(codePage)) return Error("KV: no such code page");
  auto* encoding = new Encoding;
  encoding->source = Encoding::Source::CodePage;
  encoding->codePage = codePage;
  return MakeEncoding(out, encoding);
}

// Names take the selected cmap for their Unicode when looked up the TrueType way; with no names
// the selection alone decides. A base encoding gives what the instance does not set.
TesselErr NewEncodingInstance(KVObject* out, KVObject base, uint8_t, const char* const* names,
                              uint8_t trueTypeNames, int32_t platform, int32_t encodingId,
                              int32_t format, int32_t language, uint8_t) {
  if (!out) return BadArgument();
  *out = nullptr;
  const Encoding* from = nullptr;
  CMap* baseMap = As<CMap>(base, Kind::CMap);
  // The base may be a CMap, an encoding or null. The assignment inside the test runs only for a
  // handle that is not a CMap, and a handle of neither kind is an error.
  if (base && !baseMap && !(from = As<Encoding>(base, Kind::Encoding))) return BadArgument();
  auto* encoding = new Encoding;
  if (from) {
    encoding->source = from->source;
    encoding->predefined = from->predefined;
    encoding->names = from->names;
    encoding->trueTypeNames = from->trueTypeNames;
    // An encoding that itself stands over a CMap is treated below like a CMap given directly.
    baseMap = from->cmap;
  }
  if (baseMap) {
    encoding->source = Encoding::Source::CMap;
    // The new encoding holds its own reference, so the base can be released independently.
    AddRefObject(baseMap);
    encoding->cmap = baseMap;
  }
  // Given names override whatever the base supplied. The array must have 256 entries, and
  // predefined becomes -1 so that the special rules for predefined encodings no longer apply to
  // it.
  if (names) {
    encoding->source = Encoding::Source::Names;
    encoding->predefined = -1;
    encoding->trueTypeNames = trueTypeNames != 0;
    encoding->names.Assign(names, 256);
  } else if (!from && !baseMap) {
    encoding->source = Encoding::Source::Cmap;
  }
  // The selection is stored in each case: it decides alone for a cmap source, and
  // GlyphOfNameByCmaps tries it first for names.
  encoding->platform = platform;
  encoding->encoding = encodingId;
  encoding->format = format;
  encoding->language = language;
  return MakeEncoding(out, encoding);
}

TesselErr GetNthName(KVObject handle, int32_t code, TesselAtom* out) {
  auto* encoding = As<Encoding>(handle, Kind::Encoding);
  // Codes outside 0 to 255 are an error, while a code without a name succeeds and leaves the
  // result null.
  if (!encoding || !out || code < 0 || code > 255) return BadArgument();
  *out = nullptr;
  if (!encoding->names.empty() && *encoding->names[static_cast<size_t>(code)])
    *out = TesselStringAtomNew(encoding->names[static_cast<size_t>(code)]);
  return nullptr;
}

// The predefined index of an encoding; encodings over an Identity CMap answer their own value,
// as their codes are glyph ids.
TesselErr GetWhichPreDefined(KVObject handle, int32_t* out) {
  auto* encoding = As<Encoding>(handle, Kind::Encoding);
  if (!encoding || !out) return BadArgument();
  *out = 0;
  // rfind with position 0 is a prefix test, so "Identity-H" and "Identity-V" both match. It comes
  // before the predefined index, which such an encoding may also have copied from its base.
  if (encoding->source == Encoding::Source::CMap && encoding->cmap &&
      encoding->cmap->name.rfind("Identity-", 0) == 0)
    *out = kKVEncodingIdentity;
  else if (encoding->predefined > 0)
    *out = encoding->predefined;
  return nullptr;
}

// ---- Font instances ----
struct Warnings {
  // Guards both the serial and the pending map.
  std::mutex lock;
  // The last number given out. It is raised before use, so the first warning gets 1.
  int32_t serial = 0;
  std::map<int32_t, RasterWarning*> pending;  // the engine's references
};
// The list is made on first use and not destroyed at exit, so late callers still find it.
Warnings& W() {
  static Warnings* warnings = new Warnings;
  return *warnings;
}

TesselErr NewFontInstance(KVObject* out, KVObject fontHandle, const float* matrix,
                          KVObject encodingHandle, const void* options) {
  if (!out) return BadArgument();
  *out = nullptr;
  Font* font = As<Font>(fontHandle, Kind::Font);
  auto* encoding = As<Encoding>(encodingHandle, Kind::Encoding);
  // A null encoding is allowed and leaves the font's own encoding in force; a handle of another
  // kind is refused.
  if (!font || (encodingHandle && !encoding)) return BadArgument();
  if (HookFails("NewFontInstance")) return Error("KV: font instance not made");
  auto* instance = new FontInstance;
  // The instance takes its own references, which its destructor gives back.
  AddRefObject(font);
  instance->font = font;
  AddRefObject(encoding);
  instance->encoding = encoding;
  // The matrix is six floats; with a null pointer the instance keeps its default.
  if (matrix) std::copy(matrix, matrix + 6, instance->matrix);
  if (options)
    instance->vertical = static_cast<const KVFontInstanceOptions*>(options)->writingDirection == 1;
  *out = Hand(instance);
  return nullptr;
}

TesselErr GetGlyphID(KVObject handle, uint32_t code, int32_t* glyph) {
  auto* instance = As<FontInstance>(handle, Kind::FontInstance);
  if (!instance || !glyph) return BadArgument();
  *glyph = 0;
  // On this path the lookup fails with a warning that can be fetched later. The serial goes into
  // the error, and RecoverableWarning finds the pending object by that number.
  if (HookFails("RasterWarning")) {
    auto* warning = new RasterWarning;
    // The warning holds the instance, so WarningGetInstance works even after the caller has let
    // its own reference go.
    AddRefObject(instance);
    warning->instance = instance;
    Track(warning);
    std::lock_guard<std::mutex> hold(W().lock);
    warning->serial = ++W().serial;
    W().pending[warning->serial] = warning;
    return Error("KV: raster warning", 1, warning->serial);
  }
  *glyph = static_cast<int32_t>(GlyphOf(*instance->font, instance->encoding, code));
  return nullptr;
}

// Answers one glyph for whatever code is asked, as GlyphOf maps a code to a single glyph.
TesselErr GetNumGlyphIDs(KVObject handle, uint32_t, int32_t* count) {
  if (!As<FontInstance>(handle, Kind::FontInstance) || !count) return BadArgument();
  *count = 1;
  return nullptr;
}

TesselErr GetGlyphIDs(KVObject handle, const uint8_t* bytes, int32_t length,
                      TesselSharedBuff glyphs) {
  auto* instance = As<FontInstance>(handle, Kind::FontInstance);
  if (!instance || !glyphs || length < 0 || (length > 0 && !bytes)) return BadArgument();
  auto data = BinderMember<TesselSharedBuffGetBufferProc>("TesselSharedBuffInterface", "GetBuffer",
                                                          "TesselSharedBuffGetBufferProc");
  auto sizeOf = BinderMember<TesselSharedBuffGetSizeProc>("TesselSharedBuffInterface", "GetSize",
                                                          "TesselSharedBuffGetSizeProc");
  if (!data || !sizeOf) return Error("KV: no shared buffers");
  auto* out = static_cast<uint8_t*>(data(glyphs));
  // A record is 12 bytes: the glyph id and two floats. A buffer of 30 bytes holds 2 records, and
  // codes beyond the capacity are left out without an error.
  const size_t records = out ? sizeOf(glyphs) / 12 : 0;
  const Encoding* encoding = instance->encoding;
  const CMap* cmap =
      encoding && encoding->source == Encoding::Source::CMap ? encoding->cmap : nullptr;
  size_t n = 0;
  for (int32_t at = 0; at < length && n < records; ++n) {
    // Only a CMap gives codes of varying length; under other encodings a code is one byte.
    const int32_t take = cmap ? CMapCodeLength(*cmap, bytes + at, length - at) : 1;
    uint32_t code = 0;
    for (int32_t i = 0; i < take; ++i) code = code << 8 | bytes[at + i];
    at += take;
    const uint32_t glyph = GlyphOf(*instance->font, encoding, code);
    const float zero = 0;
    // memcpy writes the fields without assuming that the byte buffer is aligned for them. The two
    // floats are written as zero.
    std::memcpy(out + 12 * n, &glyph, 4);
    std::memcpy(out + 12 * n + 4, &zero, 4);
    std::memcpy(out + 12 * n + 8, &zero, 4);
  }
  return nullptr;
}

// A glyph's box in em, y upwards, moved for a vertical instance; false when it has none.
bool GlyphBox(const FontInstance& instance, int32_t glyph, float* xs, float* ys) {
  const Font& font = *instance.font;
  // Held to the end, because the loaded glyph lives in the face's one slot and another load would
  // replace its metrics.
  std::lock_guard<std::mutex> hold(font.face->library->lock);
  FT_Face face = font.face->OpenLocked();
  // The caller must have excluded negative ids; the upper bound is checked here.
  if (!face || glyph >= face->num_glyphs ||
      FT_Load_Glyph(face, static_cast<FT_UInt>(glyph), FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0)
    return false;
  // Unscaled metrics are in font units, and dividing by the units per em gives em. A face that
  // states 0 is taken to have 1000, which also avoids a division by zero.
  const float units = face->units_per_EM ? face->units_per_EM : 1000.0f;
  // This refers to the face's slot and is no copy. The vertical load below fills the slot again,
  // so the box is worked out before it.
  const FT_Glyph_Metrics& g = face->glyph->metrics;
  xs[0] = g.horiBearingX / units;
  xs[1] = (g.horiBearingX + g.width) / units;
  // The bearing gives the top and the height goes down from it: top 700 and height 900 at 1000
  // units give -0.2 to 0.7.
  ys[0] = (g.horiBearingY - g.height) / units;
  ys[1] = g.horiBearingY / units;
  if (!instance.vertical) return true;
  float originY = 0;
  if (FT_HAS_VERTICAL(face) &&
      FT_Load_Glyph(face, static_cast<FT_UInt>(glyph),
                    FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_VERTICAL_LAYOUT) == 0) {
    // The vertical bearing runs from the vertical origin down to the glyph's top, so adding the
    // top's height gives the origin's height above the baseline: 700 + 180 at 1000 units is 0.88.
    originY = (g.horiBearingY + face->glyph->metrics.vertBearingY) / units;
  } else {
    // FreeType marks an absent OS/2 table with version 0xFFFF; the face's ascender then stands in
    // for the typographic one.
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    originY = (os2 && os2->version != 0xFFFF ? os2->sTypoAscender : face->ascender) / units;
  }
  const float half = g.horiAdvance / units / 2;
  for (int i = 0; i < 2; ++i) {
    xs[i] += half;
    ys[i] -= originY;
  }
  return true;
}

TesselErr GetBBox(KVObject handle, int32_t glyph, float* box) {
  auto* instance = As<FontInstance>(handle, Kind::FontInstance);
  if (!instance || !box) return BadArgument();
  // The box is cleared first, so a face that is not scalable or a glyph without a box succeeds
  // with an empty box.
  std::fill(box, box + 4, 0.0f);
  const Font& font = *instance->font;
  FacePin pin(font);
  if (!pin || !FT_IS_SCALABLE(pin.get())) return nullptr;
  FT_Face face = pin.get();
  const float units = face->units_per_EM ? face->units_per_EM : 1000.0f;
  // The face's overall box is the starting value, and it stays the answer when the glyph id is
  // negative.
  float xs[2] = {face->bbox.xMin / units, face->bbox.xMax / units};
  float ys[2] = {face->bbox.yMin / units, face->bbox.yMax / units};
  if (glyph >= 0 && !GlyphBox(*instance, glyph, xs, ys)) return nullptr;
  const float* m = instance->matrix;
  // The first corner sets all four sides. Without that the zeros filled in above would take part
  // in the comparison and stretch a box that does not touch the origin.
  bool first = true;
  // All four corners are transformed, since a rotation can make a different corner the extreme
  // one. With matrix 0 1 -1 0 0 0, x from 0 to 0.5 and y from 0 to 0.7 become the box -0.7, 0, 0,
  // 0.5.
  for (float x : xs) {
    for (float y : ys) {
      const float tx = m[0] * x + m[2] * y + m[4], ty = m[1] * x + m[3] * y + m[5];
      if (first || tx < box[0]) box[0] = tx;
      if (first || ty < box[1]) box[1] = ty;
      if (first || tx > box[2]) box[2] = tx;
      if (first || ty > box[3]) box[3] = ty;
      first = false;
    }
  }
  return nullptr;
}

// Answers 1 for a vertical instance, the same value that NewFontInstance accepts in its options,
// and 0 otherwise.
TesselErr GetInstanceWritingDirection(KVObject handle, int32_t* out) {
  auto* instance = As<FontInstance>(handle, Kind::FontInstance);
  if (!instance || !out) return BadArgument();
  *out = instance->vertical ? 1 : 0;
  return nullptr;
}

TesselErr GetWidth(KVObject handle, uint32_t code, float* width) {
  auto* instance = As<FontInstance>(handle, Kind::FontInstance);
  if (!instance || !width) return BadArgument();
  const Font& font = *instance->font;
  float em = 0;
  // Widths listed by the font are in thousandths of an em and win over the face. A listed 0 counts
  // as not given, so the advance of the glyph is used. A width of 500 with matrix[0] of 12 gives
  // 6.
  if (code < font.widths.size() && font.widths[code] != 0)
    em = static_cast<float>(font.widths[code]) / 1000.0f;
  else
    em = AdvanceOf(font, GlyphOf(font, instance->encoding, code));
  *width = em * instance->matrix[0];
  return nullptr;
}

// ---- Raster warnings ----
TesselErr RecoverableWarning(int32_t info, KVObject* out) {
  if (!out) return BadArgument();
  // The lock is held until the extra reference is taken, or DropWarnings could release the object
  // in between.
  std::lock_guard<std::mutex> hold(W().lock);
  auto it = W().pending.find(info);
  *out = nullptr;
  // An unknown number is no error: the call succeeds with a null result. A warning that is found
  // stays in the list and can be asked for again.
  if (it == W().pending.end()) return nullptr;
  AddRefObject(it->second);
  *out = it->second;
  return nullptr;
}

TesselErr WarningGetInstance(KVObject handle, KVObject* out) {
  auto* warning = As<RasterWarning>(handle, Kind::RasterWarning);
  if (!warning || !out) return BadArgument();
  // The caller receives a reference of its own, separate from the one the warning holds.
  AddRefObject(warning->instance);
  *out = warning->instance;
  return nullptr;
}

TesselErr WarningGetPSFontGenerator(KVObject handle, KVObject* out) {
  if (!As<RasterWarning>(handle, Kind::RasterWarning) || !out) return BadArgument();
  *out = nullptr;  // glyph lookups involve no generator
  return nullptr;
}

TesselErr WarningGetGlyphID(KVObject handle, int32_t* glyph) {
  auto* warning = As<RasterWarning>(handle, Kind::RasterWarning);
  if (!warning || !glyph) return BadArgument();
  *glyph = warning->glyph;
  return nullptr;
}

}  // namespace

// Gives back the two references that NewFontInstance took.
FontInstance::~FontInstance() {
  ReleaseObject(font);
  ReleaseObject(encoding);
}

// Gives back the reference taken in GetGlyphID, which may be the last one to the instance.
RasterWarning::~RasterWarning() { ReleaseObject(instance); }

// Empties the list by a swap under the lock and releases the warnings after it, so destructors do
// not run while the lock is held. The serial is not reset, so an old number does not find a newer
// warning.
void DropWarnings() {
  std::map<int32_t, RasterWarning*> pending;
  {
    std::lock_guard<std::mutex> hold(W().lock);
    pending.swap(W().pending);
  }
  for (auto& [serial, warning] : pending) ReleaseObject(warning);
}

int32_t UnicodeOfName(const char* name) {
  if (!name) return -1;
  const auto* end = kKernovaGlyphUnicodes + std::size(kKernovaGlyphUnicodes);
  // The binary search relies on the table being sorted by strcmp order; an entry out of place
  // could be missed.
  const auto* it = std::lower_bound(
      kKernovaGlyphUnicodes, end, name,
      [](const KernovaGlyphUnicode& e, const char* n) { return std::strcmp(e.name, n) < 0; });
  if (it != end && std::strcmp(it->name, name) == 0) return it->unicode;
  // "uniXXXX" and "uXXXX" to "uXXXXXX".
  const char* digits = nullptr;
  size_t want = 0;
  // This form needs exactly four digits: "uni0041" gives 0x41.
  if (std::strncmp(name, "uni", 3) == 0 && std::strlen(name) == 7) {
    digits = name + 3;
    want = 4;
  } else if (name[0] == 'u' && std::strlen(name) >= 5 && std::strlen(name) <= 7) {
    digits = name + 1;
    want = std::strlen(digits);
  }
  if (!digits) return -1;
  int32_t value = 0;
  for (size_t i = 0; i < want; ++i) {
    const char c = digits[i];
    // Lower-case hex digits are not accepted, so "uni00e9" gives -1.
    const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (v < 0) return -1;
    value = value * 16 + v;
  }
  // Six digits can reach 0xFFFFFF, which fits the integer but lies beyond the last Unicode code
  // point.
  return value <= 0x10FFFF ? value : -1;
}

const char* WinAnsiName(uint32_t code) { return code < 256 ? kKernovaWinAnsiNames[code] : nullptr; }

// Callers must expect null for codes below 256 as well, since the table has codes without a name.
const char* MacRomanName(uint32_t code) {
  return code < 256 ? kKernovaMacRomanNames[code] : nullptr;
}

// Returns the names in strcmp order, or an empty list if there are none. The pointers lead into
// the static glyph list, so they stay valid and must not be freed.
std::vector<const char*> GlyphNamesOfUnicode(uint32_t unicode) {
  // The glyph list is sorted by name; this index of it by value is made once.
  static const std::vector<std::pair<uint32_t, const char*>>* byValue = [] {
    auto* index = new std::vector<std::pair<uint32_t, const char*>>;
    for (const KernovaGlyphUnicode& e : kKernovaGlyphUnicodes)
      index->emplace_back(e.unicode, e.name);
    // Sorting by value allows the binary search below; the name as second key keeps the order of
    // equal values fixed.
    std::sort(index->begin(), index->end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first < b.first : std::strcmp(a.second, b.second) < 0;
    });
    return index;
  }();
  std::vector<const char*> names;
  auto it = std::lower_bound(byValue->begin(), byValue->end(), unicode,
                             [](const auto& e, uint32_t u) { return e.first < u; });
  for (; it != byValue->end() && it->first == unicode; ++it) names.push_back(it->second);
  return names;
}

// Searches backwards by walking a cmap in ascending character order, so a glyph with several
// characters yields the lowest. The cost grows with the size of the cmap. Glyph 0 stands for a
// missing glyph and has no character.
int32_t UnicodeOfGlyph(const Font& font, uint32_t glyph) {
  if (!font.face || glyph == 0) return -1;
  std::lock_guard<std::mutex> hold(font.face->library->lock);
  FT_Face face = font.face->OpenLocked();
  if (!face) return -1;
  // The full Unicode cmap is preferred to (3,1), which reaches only the first 65536 code points; a
  // cmap of the Unicode platform comes last.
  FT_CharMap map = FindCmap(face, 3, 10);
  if (!map) map = FindCmap(face, 3, 1);
  if (!map) map = FindCmap(face, 0, -1);
  if (!map) return -1;
  FT_CharMap before = face->charmap;
  if (FT_Set_Charmap(face, map) != 0) return -1;
  int32_t found = -1;
  FT_UInt index = 0;
  // FreeType sets index to 0 at the end of the cmap, which ends the loop.
  for (FT_ULong c = FT_Get_First_Char(face, &index); index != 0;
       c = FT_Get_Next_Char(face, c, &index)) {
    if (index == glyph && c <= 0x10FFFF) {
      found = static_cast<int32_t>(c);
      // Leaves the loop rather than the method, so the selected cmap is still put back.
      break;
    }
  }
  if (before) FT_Set_Charmap(face, before);
  return found;
}

namespace {

// The glyph table of a font over a listed Type 1 face that is not open, when the cache folder
// holds one; none for other fonts.
const FaceGlyphTable* UnopenedGlyphTable(const Font& font) {
  if (!font.listed || font.builtin || font.technology != kKVTechType1 || font.face.Opened())
    return nullptr;
  GlyphTableSlot& slot = *font.listed->glyphs;
  // The cache is read once for the slot, and a miss is remembered too. KeepGlyphTable uses the
  // same flag, so whichever comes first does the reading.
  std::call_once(slot.read, [&] {
    slot.table = ReadGlyphTable(*font.listed);
    // Marks the table as present in the cache, so KeepGlyphTable returns at once.
    if (slot.table) slot.kept = true;
  });
  return slot.table.get();
}

// The glyph of a code as GlyphOf answers it with the face open, from the face's table; nothing
// for a question the table cannot answer (a two-byte built-in code, a cmap selection).
std::optional<uint32_t> GlyphOfTable(const FaceGlyphTable& table, const Encoding* encoding,
                                     uint32_t code) {
  // Follows the same rule as GlyphOf, with the stored flag in place of a question to the font.
  if (encoding && encoding->predefined == kKVEncodingWinAnsiCodes && !table.westernCodePage)
    encoding = nullptr;
  if (encoding && encoding->source == Encoding::Source::CMap) {
    // A 0 is a final answer here, while an empty optional sends GlyphOf on to the face.
    if (!encoding->cmap) return 0;
    const int32_t cid = CMapCodeToCID(*encoding->cmap, code);
    return cid > 0 && cid < table.numGlyphs ? static_cast<uint32_t>(cid) : 0;
  }
  if (!encoding || encoding->source == Encoding::Source::Builtin) {
    // The table holds the built-in glyphs of one-byte codes alone.
    if (code < 256) return table.builtin[code];
    return std::nullopt;
  }
  // Cmap selections and code pages need the face's cmaps, which the table does not hold.
  if (encoding->source != Encoding::Source::Names) return std::nullopt;
  if (code > 255 || encoding->names.empty()) return 0;
  const std::string_view name(encoding->names[code]);
  if (name.empty()) return 0;
  return table.FirstGlyph(name);
}

// With the library's lock held and the face open: writes the glyph table of a listed Type 1
// face to the cache folder, once a process, unless it is there already.
void KeepGlyphTable(const Font& font, const Face& owner, FT_Face face) {
  if (!font.listed || font.builtin || font.technology != kKVTechType1) return;
  GlyphTableSlot& slot = *font.listed->glyphs;
  // Set before the attempt, so one caller does the work and a failure is not tried again.
  if (slot.kept.exchange(true)) return;
  // The face may have been opened before a lookup read the cache, so this checks whether a table
  // is already there.
  std::call_once(slot.read, [&] { slot.table = ReadGlyphTable(*font.listed); });
  if (slot.table || face->num_glyphs <= 0 || !FT_HAS_GLYPH_NAMES(face)) return;
  FaceGlyphTable table;
  table.numGlyphs = face->num_glyphs;
  table.westernCodePage = owner.westernCodePage;
  for (uint32_t c = 0; c < 256; ++c) table.builtin[c] = BuiltinGlyph(font, face, c);
  table.names.reserve(static_cast<size_t>(face->num_glyphs));
  // A name as long as the buffer may have been cut: such a face is not kept.
  char name[258];
  for (FT_Long glyph = 0; glyph < face->num_glyphs; ++glyph) {
    // One unreadable name drops the whole table: a name's position in the list is its glyph id, so
    // a gap would shift the names after it.
    if (FT_Get_Glyph_Name(face, static_cast<FT_UInt>(glyph), name, sizeof name) != 0) return;
    const size_t length = std::strlen(name);
    if (length + 1 >= sizeof name) return;
    table.names.emplace_back(name, length);
  }
  WriteGlyphTable(*font.listed, table);
}

}  // namespace

// An answer of 0 means no glyph. The caller must not hold the library's lock: it is a plain mutex
// that this method may take itself, and a second lock on the same thread would block.
uint32_t GlyphOf(const Font& font, const Encoding* encoding, uint32_t code) {
  // A standard font the printer holds is shown by its codes: its face opens only for a question
  // its table cannot answer.
  if (const FaceGlyphTable* table = UnopenedGlyphTable(font))
    if (const std::optional<uint32_t> glyph = GlyphOfTable(*table, encoding, code)) return *glyph;
  if (!font.face) return 0;
  // This comes before the font's own encoding is put in, so a font that does not list the Western
  // code page ends up with that one, if it has it.
  if (encoding && encoding->predefined == kKVEncodingWinAnsiCodes && !ListsWesternCodePage(font))
    encoding = nullptr;
  if ((!encoding || encoding->source == Encoding::Source::Builtin) && font.builtin)
    encoding = font.builtin;
  if (encoding && encoding->source == Encoding::Source::CMap) {
    if (!encoding->cmap) return 0;
    // Glyphs of CID-keyed fonts are their CIDs; other fonts take the CID as the glyph index.
    const int32_t cid = CMapCodeToCID(*encoding->cmap, code);
    // CID 0 and CIDs past the end both give 0: with 500 glyphs, 499 is returned and 500 is not. No
    // lock or open face is needed for this.
    return cid > 0 && cid < font.face->numGlyphs ? static_cast<uint32_t>(cid) : 0;
  }
  std::lock_guard<std::mutex> hold(font.face->library->lock);
  Face& owner = *font.face;
  // The answers a face gave are kept, so that a face closed since need not open again.
  const bool builtin = !encoding || encoding->source == Encoding::Source::Builtin;
  if (builtin && font.technology == kKVTechCID) return code;
  // The kept array is used only if it was made for the same technology, because BuiltinGlyph
  // chooses its cmaps by it and one face can serve different fonts.
  if (builtin && code < 256 && owner.builtinGlyphs && owner.builtinTechnology == font.technology)
    return (*owner.builtinGlyphs)[code];
  bool byCmaps = false;
  if (!builtin && encoding->source == Encoding::Source::Names) {
    if (code > 255 || encoding->names.empty()) return 0;
    // Only TrueType fonts take this path, for names marked as TrueType or for the two WinAnsi
    // encodings. Other names are looked up among the face's glyph names.
    byCmaps = font.technology == kKVTechTrueType &&
              (encoding->trueTypeNames || encoding->predefined == kKVEncodingWinAnsi ||
               encoding->predefined == kKVEncodingWinAnsiCodes);
    const std::string_view name(encoding->names[code]);
    if (name.empty()) return 0;
    if (!byCmaps) {
      if (auto known = owner.nameIndexes.find(name); known != owner.nameIndexes.end())
        return known->second;
      // With the complete index at hand a missing name settles the matter, and the face can stay
      // closed.
      if (owner.allNamesIndexed) return 0;
    }
  }
  FT_Face face = owner.OpenLocked();
  if (!face) return 0;
  // The face is open now, which is the chance to store its table for later runs.
  KeepGlyphTable(font, owner, face);
  if (builtin) {
    if (code >= 256) return BuiltinGlyph(font, face, code);
    // All 256 codes are resolved together, so later one-byte questions are answered without
    // opening the face. Longer codes are looked up afresh.
    auto glyphs = std::make_unique<std::array<uint32_t, 256>>();
    for (uint32_t c = 0; c < 256; ++c) (*glyphs)[c] = BuiltinGlyph(font, face, c);
    owner.builtinGlyphs = std::move(glyphs);
    owner.builtinTechnology = font.technology;
    return (*owner.builtinGlyphs)[code];
  }
  if (encoding->source == Encoding::Source::Names)
    return GlyphOfName(owner, face, encoding->names[code], byCmaps, encoding);
  if (encoding->source == Encoding::Source::Cmap) {
    FT_CharMap map = FindCmap(face, encoding->platform, encoding->encoding, encoding->format,
                              encoding->language);
    if (!map) return 0;
    if (uint32_t g = CharIndexIn(face, map, code)) return g;
    // Only a symbol cmap gets the second try at 0xF000. Otherwise control falls through to the
    // final 0.
    if (map->platform_id == 3 && map->encoding_id == 0 && code < 0x100)
      return CharIndexIn(face, map, 0xF000 + code);
  }
  if (encoding->source == Encoding::Source::CodePage) {
    // The code becomes a Unicode value first and is then looked up in the widest Unicode cmap the
    // face has, in the same order as in UnicodeOfGlyph.
    const int32_t unicode = CodePageCodeToUnicode(encoding->codePage, code);
    FT_CharMap map = FindCmap(face, 3, 10);
    if (!map) map = FindCmap(face, 3, 1);
    if (!map) map = FindCmap(face, 0, -1);
    return unicode > 0 && map ? CharIndexIn(face, map, static_cast<uint32_t>(unicode)) : 0;
  }
  return 0;
}

// Keys have the form interface, slash, member, and callers reach the functions by these strings,
// so a changed spelling breaks the lookup even though the code still compiles.
void AddEncodingMembers(Members& m) {
  const std::string e = "KVEncodingInterface/";
  m[e + "NewFromPreDefEncoding"] = Raw(&NewFromPreDefEncoding);
  m[e + "NewFromGlyphNames"] = Raw(&NewFromGlyphNames);
  m[e + "NewFromcmap"] = Raw(&NewFromcmap);
  m[e + "NewFromCodePage"] = Raw(&NewFromCodePage);
  m[e + "NewEncodingInstance"] = Raw(&NewEncodingInstance);
  m[e + "GetNthName"] = Raw(&GetNthName);
  m[e + "GetWhichPreDefined"] = Raw(&GetWhichPreDefined);
  const std::string i = "KVFontInstanceInterface/";
  m[i + "NewFontInstance"] = Raw(&NewFontInstance);
  m[i + "GetGlyphID"] = Raw(&GetGlyphID);
  m[i + "GetNumGlyphIDs"] = Raw(&GetNumGlyphIDs);
  m[i + "GetGlyphIDs"] = Raw(&GetGlyphIDs);
  m[i + "GetBBox"] = Raw(&GetBBox);
  // The published name differs from the function's own name here, as it does for the warning calls
  // below that carry a prefix; the string is what counts.
  m[i + "GetWritingDirection"] = Raw(&GetInstanceWritingDirection);
  m[i + "GetWidth"] = Raw(&GetWidth);
  const std::string w = "KVRasterWarningInterface/";
  m[w + "RecoverableWarning"] = Raw(&RecoverableWarning);
  m[w + "GetInstance"] = Raw(&WarningGetInstance);
  m[w + "GetPSFontGenerator"] = Raw(&WarningGetPSFontGenerator);
  m[w + "GetGlyphID"] = Raw(&WarningGetGlyphID);
}

}  // namespace kernova
