// Layout features from the GSUB table and glyph translators.
#include "platform/kernova/kernova_features.h"

#include <freetype/tttags.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/kernova/kernova_private.h"

namespace kernova {
namespace {

constexpr uint32_t Tag(const char (&t)[5]) {
  return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) |
         (uint32_t(uint8_t(t[2])) << 8) | uint32_t(uint8_t(t[3]));
}

// Bounds-checked big-endian reads of a table.
struct Table {
  const uint8_t* data;
  size_t size;
  bool U16(size_t at, uint16_t* v) const {
    if (at > size || size - at < 2) return false;
    *v = static_cast<uint16_t>((data[at] << 8) | data[at + 1]);
    return true;
  }
  bool U32(size_t at, uint32_t* v) const {
    uint16_t hi, lo;
    if (!U16(at, &hi) || !U16(at + 2, &lo)) return false;
    *v = (uint32_t{hi} << 16) | lo;
    return true;
  }
};

// Glyph ids are 16-bit: no subtable maps more glyphs than this, and a whole walk stops after a
// million steps however the table is made.
constexpr size_t kGlyphSpace = 65536;
constexpr size_t kWorkLimit = size_t{1} << 20;

struct Walk {
  Table t;
  size_t work = 0;
  bool Spend(size_t n = 1) {
    work += n;
    return work <= kWorkLimit;
  }
};

// The glyphs of a coverage table in coverage-index order.
bool Coverage(Walk& w, size_t at, std::vector<uint16_t>* glyphs) {
  glyphs->clear();
  uint16_t format, count;
  if (!w.t.U16(at, &format) || !w.t.U16(at + 2, &count)) return false;
  if (format == 1) {
    for (size_t i = 0; i < count && w.Spend(); ++i) {
      uint16_t g;
      if (!w.t.U16(at + 4 + 2 * i, &g)) return false;
      glyphs->push_back(g);
    }
    return true;
  }
  if (format != 2) return false;
  for (size_t i = 0; i < count; ++i) {
    uint16_t first, last, index;
    const size_t record = at + 4 + 6 * i;
    if (!w.t.U16(record, &first) || !w.t.U16(record + 2, &last) || !w.t.U16(record + 4, &index))
      return false;
    if (last < first) continue;
    // Ranges are in coverage-index order; a range that starts elsewhere is placed there.
    const size_t needed = size_t{index} + (last - first) + 1;
    if (needed > kGlyphSpace || !w.Spend(last - first + 1u)) return false;
    if (glyphs->size() < needed) glyphs->resize(needed, 0);
    for (uint32_t g = first; g <= last; ++g)
      (*glyphs)[index + (g - first)] = static_cast<uint16_t>(g);
  }
  return true;
}

// One single-substitution subtable into a map of its own.
bool SingleSubst(Walk& w, size_t at, std::map<uint16_t, uint16_t>* map) {
  uint16_t format, coverageOffset;
  if (!w.t.U16(at, &format) || !w.t.U16(at + 2, &coverageOffset)) return false;
  std::vector<uint16_t> covered;
  if (!Coverage(w, at + coverageOffset, &covered)) return false;
  if (format == 1) {
    uint16_t delta;
    if (!w.t.U16(at + 4, &delta)) return false;
    for (uint16_t g : covered)
      if (!map->count(g)) (*map)[g] = static_cast<uint16_t>(g + delta);
    return true;
  }
  if (format != 2) return false;
  uint16_t count;
  if (!w.t.U16(at + 4, &count)) return false;
  for (size_t i = 0; i < covered.size() && i < count; ++i) {
    uint16_t substitute;
    if (!w.t.U16(at + 6 + 2 * i, &substitute)) return false;
    if (!map->count(covered[i])) (*map)[covered[i]] = substitute;
  }
  return true;
}

// The single substitutions of one lookup; other lookup types give none.
void Lookup(Walk& w, size_t at, std::map<uint16_t, uint16_t>* map) {
  uint16_t type, count;
  if (!w.t.U16(at, &type) || !w.t.U16(at + 4, &count)) return;
  for (size_t i = 0; i < count && w.Spend(); ++i) {
    uint16_t offset;
    if (!w.t.U16(at + 6 + 2 * i, &offset)) return;
    size_t subtable = at + offset;
    uint16_t subtype = type;
    if (type == 7) {  // extension: the real type and a 32-bit offset from the subtable
      uint16_t format;
      uint32_t extension;
      if (!w.t.U16(subtable, &format) || format != 1 || !w.t.U16(subtable + 2, &subtype) ||
          !w.t.U32(subtable + 4, &extension) || extension > w.t.size)
        continue;
      subtable += extension;
    }
    // The first subtable that covers a glyph decides its substitution.
    if (subtype == 1) SingleSubst(w, subtable, map);
  }
}

// The feature indices of a script's default language system (else its first one).
bool LangSysFeatures(Walk& w, size_t script, std::vector<uint16_t>* indices) {
  indices->clear();
  uint16_t defaultOffset, count;
  if (!w.t.U16(script, &defaultOffset) || !w.t.U16(script + 2, &count)) return false;
  size_t langSys = 0;
  if (defaultOffset) {
    langSys = script + defaultOffset;
  } else {
    uint16_t first;
    if (count == 0 || !w.t.U16(script + 4 + 4, &first)) return false;
    langSys = script + first;
  }
  uint16_t required, n;
  if (!w.t.U16(langSys + 2, &required) || !w.t.U16(langSys + 4, &n)) return false;
  if (required != 0xFFFF) indices->push_back(required);
  for (size_t i = 0; i < n && w.Spend(); ++i) {
    uint16_t index;
    if (!w.t.U16(langSys + 6 + 2 * i, &index)) return false;
    indices->push_back(index);
  }
  return true;
}

// The lookup indices of the listed features that carry the tag, sorted; false when none has it.
bool FeatureLookups(Walk& w, size_t featureList, const std::vector<uint16_t>& indices,
                    uint32_t feature, std::set<uint16_t>* lookups) {
  uint16_t count;
  if (!w.t.U16(featureList, &count)) return false;
  bool found = false;
  for (uint16_t index : indices) {
    if (index >= count || !w.Spend()) continue;
    uint32_t tag;
    uint16_t offset;
    const size_t record = featureList + 2 + 6 * size_t{index};
    if (!w.t.U32(record, &tag) || tag != feature || !w.t.U16(record + 4, &offset)) continue;
    found = true;
    const size_t table = featureList + offset;
    uint16_t n;
    if (!w.t.U16(table + 2, &n)) continue;
    for (size_t i = 0; i < n && w.Spend(); ++i) {
      uint16_t lookup;
      if (w.t.U16(table + 4 + 2 * i, &lookup)) lookups->insert(lookup);
    }
  }
  return found;
}

}  // namespace

bool GsubSingleSubstitutions(const uint8_t* data, size_t size, uint32_t feature, uint32_t script,
                             std::map<uint16_t, uint16_t>* out) {
  out->clear();
  Walk w{{data, size}};
  uint16_t scriptList, featureList, lookupList;
  if (!data || !w.t.U16(4, &scriptList) || !w.t.U16(6, &featureList) || !w.t.U16(8, &lookupList))
    return false;
  uint16_t scripts;
  if (!w.t.U16(scriptList, &scripts)) return false;
  if (script == Tag("dflt")) script = Tag("DFLT");
  std::vector<uint16_t> indices;
  std::set<uint16_t> lookups;
  bool found = false, scriptSeen = false;
  // The asked script; when the table lacks it, the first script that has the feature.
  for (int pass = 0; pass < 2 && !found && !scriptSeen; ++pass) {
    for (size_t i = 0; i < scripts && !found && w.Spend(); ++i) {
      uint32_t tag;
      uint16_t offset;
      const size_t record = scriptList + 2 + 6 * i;
      if (!w.t.U32(record, &tag) || !w.t.U16(record + 4, &offset)) break;
      if (pass == 0 && tag != script) continue;
      if (LangSysFeatures(w, scriptList + size_t{offset}, &indices))
        found = FeatureLookups(w, featureList, indices, feature, &lookups);
      if (pass == 0) {
        scriptSeen = true;
        break;
      }
    }
  }
  if (!found) return false;
  uint16_t lookupCount;
  if (!w.t.U16(lookupList, &lookupCount)) return true;
  for (uint16_t index : lookups) {
    uint16_t offset;
    if (index >= lookupCount || !w.t.U16(lookupList + 2 + 2 * size_t{index}, &offset)) continue;
    std::map<uint16_t, uint16_t> step;
    Lookup(w, lookupList + size_t{offset}, &step);
    if (!w.Spend(out->size() + step.size())) break;
    // Later lookups act on what earlier ones made.
    for (auto& [glyph, now] : *out) {
      auto it = step.find(now);
      if (it != step.end()) now = it->second;
    }
    for (const auto& [glyph, substitute] : step)
      if (!out->count(glyph)) (*out)[glyph] = substitute;
  }
  return true;
}

std::vector<uint32_t> GsubFeatureTags(const uint8_t* data, size_t size) {
  std::vector<uint32_t> tags;
  auto u16 = [&](size_t at) -> uint32_t {
    return at + 2 <= size ? (uint32_t{data[at]} << 8) | data[at + 1] : 0;
  };
  const size_t list = u16(6);
  const size_t count = u16(list);
  for (size_t i = 0; i < count && list + 2 + 6 * (i + 1) <= size; ++i) {
    const size_t record = list + 2 + 6 * i;
    const uint32_t tag = (u16(record) << 16) | u16(record + 2);
    if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
  }
  return tags;
}

std::vector<uint8_t> GsubOf(const Font& font) {
  std::vector<uint8_t> bytes;
  if (!font.face) return bytes;
  std::lock_guard<std::mutex> hold(font.face->library->lock);
  FT_Face face = font.face->OpenLocked();
  if (!face || !FT_IS_SFNT(face)) return bytes;
  FT_ULong length = 0;
  if (FT_Load_Sfnt_Table(face, TTAG_GSUB, 0, nullptr, &length) != 0 || length == 0) return bytes;
  bytes.resize(length);
  if (FT_Load_Sfnt_Table(face, TTAG_GSUB, 0, bytes.data(), &length) != 0) bytes.clear();
  return bytes;
}

// The font whose tables a font stands on: a composite font's first component.
const Font* TablesOf(const Font* font) {
  while (font && !font->face && !font->components.empty()) font = font->components.front();
  return font;
}

namespace {

TesselErr HasFeature(KVObject handle, uint8_t* has, uint32_t feature, uint32_t, uint32_t script) {
  const Font* font = TablesOf(As<Font>(handle, Kind::Font));
  if (!font || !has) return BadArgument();
  const std::vector<uint8_t> gsub = GsubOf(*font);
  std::map<uint16_t, uint16_t> ignored;
  *has =
      !gsub.empty() && GsubSingleSubstitutions(gsub.data(), gsub.size(), feature, script, &ignored);
  return nullptr;
}

TesselErr ApplyFeatures(KVObject handle, TesselSharedBuff glyphs, const void* features,
                        uint8_t* applied) {
  auto* instance = As<FontInstance>(handle, Kind::FontInstance);
  if (!instance || !glyphs || !features || !applied) return BadArgument();
  *applied = 0;
  auto data = BinderMember<TesselSharedBuffGetBufferProc>("TesselSharedBuffInterface", "GetBuffer",
                                                          "TesselSharedBuffGetBufferProc");
  auto sizeOf = BinderMember<TesselSharedBuffGetSizeProc>("TesselSharedBuffInterface", "GetSize",
                                                          "TesselSharedBuffGetSizeProc");
  if (!data || !sizeOf) return Error("KV: no shared buffers");
  auto* bytes = static_cast<uint8_t*>(data(glyphs));
  const size_t size = sizeOf(glyphs);
  const auto* list = static_cast<const KVFeatureList*>(features);
  if (list->count < 0 || list->count > 64) return BadArgument();
  const Font* font = TablesOf(instance->font);
  const std::vector<uint8_t> gsub = font ? GsubOf(*font) : std::vector<uint8_t>();
  if (gsub.empty() || !bytes) return nullptr;
  for (int32_t i = 0; i < list->count; ++i) {
    const KVFeatureEntry& entry = list->entries[i];
    if (!entry.value) continue;
    std::map<uint16_t, uint16_t> map;
    if (!GsubSingleSubstitutions(gsub.data(), gsub.size(), entry.feature, entry.script, &map))
      continue;
    *applied = 1;
    for (size_t at = 0; at + 12 <= size; at += 12) {
      uint32_t glyph;
      std::memcpy(&glyph, bytes + at, 4);
      if (glyph > 0xFFFF) continue;
      auto it = map.find(static_cast<uint16_t>(glyph));
      if (it == map.end()) continue;
      const uint32_t substitute = it->second;
      std::memcpy(bytes + at, &substitute, 4);
    }
  }
  return nullptr;
}

// ---- Translators ----
struct Translator : Object {
  Translator() : Object(Kind::Other) {}
  ~Translator() override;
  Font* font = nullptr;          // counted
  Encoding* encoding = nullptr;  // counted, may be null
};

std::mutex& TranslatorsLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
std::set<const Translator*>& Translators() {
  static auto* live = new std::set<const Translator*>;
  return *live;
}

Translator::~Translator() {
  {
    std::lock_guard<std::mutex> hold(TranslatorsLock());
    Translators().erase(this);
  }
  ReleaseObject(font);
  ReleaseObject(encoding);
}

Translator* TranslatorOf(KVObject handle) {
  auto* t = static_cast<Translator*>(Live(handle, Kind::Other));
  std::lock_guard<std::mutex> hold(TranslatorsLock());
  return t && Translators().count(t) ? t : nullptr;
}

TesselErr NewTranslator(KVObject* out, KVObject fontHandle, KVObject encodingHandle) {
  if (!out) return BadArgument();
  *out = nullptr;
  auto* font = As<Font>(fontHandle, Kind::Font);
  auto* encoding = encodingHandle ? As<Encoding>(encodingHandle, Kind::Encoding) : nullptr;
  if (!font || (encodingHandle && !encoding)) return BadArgument();
  auto* translator = new Translator;
  AddRefObject(font);
  translator->font = font;
  if (encoding) AddRefObject(encoding);
  translator->encoding = encoding;
  {
    std::lock_guard<std::mutex> hold(TranslatorsLock());
    Translators().insert(translator);
  }
  *out = Hand(translator);
  return nullptr;
}

// The lowest code that gives the glyph: one byte under simple encodings, two bytes (high first)
// under CMap encodings, whose codes are read as their CIDs' glyphs, and under the Unicode encoding
// the glyph's lowest character in UTF-16BE.
TesselErr TranslateGlyphID(KVObject handle, uint8_t* done, int32_t glyph, uint8_t* codes,
                           int32_t room, int32_t* length, int32_t) {
  Translator* translator = TranslatorOf(handle);
  if (!translator || !done || !length || (room > 0 && !codes)) return BadArgument();
  *done = 0;
  *length = 0;
  if (glyph < 0) return nullptr;
  const Encoding* encoding = translator->encoding;
  if (encoding && encoding->predefined == kKVEncodingUnicode) {
    const int32_t unicode = UnicodeOfGlyph(*translator->font, static_cast<uint32_t>(glyph));
    if (unicode < 0) return nullptr;
    uint16_t units[2] = {static_cast<uint16_t>(unicode), 0};
    int32_t count = 1;
    if (unicode > 0xFFFF) {
      units[0] = static_cast<uint16_t>(0xD800 + ((unicode - 0x10000) >> 10));
      units[1] = static_cast<uint16_t>(0xDC00 + ((unicode - 0x10000) & 0x3FF));
      count = 2;
    }
    if (room < 2 * count) return nullptr;
    for (int32_t i = 0; i < count; ++i) {
      codes[2 * i] = static_cast<uint8_t>(units[i] >> 8);
      codes[2 * i + 1] = static_cast<uint8_t>(units[i]);
    }
    *length = 2 * count;
    *done = 1;
    return nullptr;
  }
  if (encoding && encoding->source == Encoding::Source::CMap && encoding->cmap) {
    if (room < 2 || glyph > 0xFFFF) return nullptr;
    for (uint32_t code = 0; code <= 0xFFFF; ++code) {
      if (CMapCodeToCID(*encoding->cmap, code) != glyph) continue;
      codes[0] = static_cast<uint8_t>(code >> 8);
      codes[1] = static_cast<uint8_t>(code);
      *length = 2;
      *done = 1;
      return nullptr;
    }
    return nullptr;
  }
  if (room < 1) return nullptr;
  for (uint32_t code = 0; code < 256; ++code) {
    if (GlyphOf(*translator->font, encoding, code) != static_cast<uint32_t>(glyph)) continue;
    codes[0] = static_cast<uint8_t>(code);
    *length = 1;
    *done = 1;
    return nullptr;
  }
  return nullptr;
}

// Text into the codes of the translator's code-page encoding; other encodings translate nothing.
TesselErr TranslateEncoding(KVObject handle, uint8_t* done, const uint16_t* text, int32_t units,
                            uint8_t* codes, int32_t room, int32_t* length) {
  Translator* translator = TranslatorOf(handle);
  if (!translator || !done || !length || units < 0 || (units > 0 && !text) ||
      (room > 0 && !codes))
    return BadArgument();
  *done = 0;
  *length = 0;
  const Encoding* encoding = translator->encoding;
  std::string bytes;
  if (!encoding || !encoding->codePage ||
      !UnicodeToCodePage(encoding->codePage, text, units, &bytes))
    return nullptr;
  *length = static_cast<int32_t>(bytes.size());
  if (bytes.size() > static_cast<size_t>(std::max(room, 0))) return nullptr;
  if (!bytes.empty()) std::memcpy(codes, bytes.data(), bytes.size());
  *done = 1;
  return nullptr;
}

}  // namespace

void AddEmitterMembers(Members& m);

void AddFeatureMembers(Members& m) {
  AddEmitterMembers(m);
  m["KVFontDictInterface/HasFeature"] = Raw(&HasFeature);
  m["KVFontInstanceInterface/ApplyFeatures"] = Raw(&ApplyFeatures);
  m["KVTranslatorInterface/NewTranslator"] = Raw(&NewTranslator);
  m["KVTranslatorInterface/TranslateGlyphID"] = Raw(&TranslateGlyphID);
  m["KVTranslatorInterface/TranslateEncoding"] = Raw(&TranslateEncoding);
}

}  // namespace kernova
