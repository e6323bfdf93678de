// Glyph access: for each glyph of a font, the character sequences that reach it and the layout
// features on the way. A character of the font's Unicode cmap reaches its glyph with no feature;
// through each feature of the GSUB table (its single substitutions for the script asked) it also
// reaches the substitute glyph. No shaping beyond that.
#include <freetype/ftsnames.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "platform/kernova/kernova_features.h"
#include "platform/kernova/kernova_private.h"

namespace kernova {
namespace {

constexpr size_t kPathLimit = 1 << 20;  // a bound on the paths kept, whatever the font says

struct AccessPath {
  uint32_t character;
  uint32_t feature;  // 0: none
};

struct GlyphAccess : Object {
  GlyphAccess() : Object(Kind::Other) {}
  ~GlyphAccess() override;
  std::map<uint32_t, std::vector<AccessPath>> paths;  // by glyph
};

std::mutex& AccessLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
std::set<const GlyphAccess*>& Accesses() {
  static auto* live = new std::set<const GlyphAccess*>;
  return *live;
}

GlyphAccess::~GlyphAccess() {
  std::lock_guard<std::mutex> hold(AccessLock());
  Accesses().erase(this);
}

GlyphAccess* AccessOf(KVObject handle) {
  auto* a = static_cast<GlyphAccess*>(Live(handle, Kind::Other));
  std::lock_guard<std::mutex> hold(AccessLock());
  return a && Accesses().count(a) ? a : nullptr;
}

// The characters of the face's Unicode cmap and their glyphs.
std::vector<std::pair<uint32_t, uint32_t>> UnicodeCmap(const Font& font) {
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  if (!font.face) return pairs;
  std::lock_guard<std::mutex> hold(font.face->library->lock);
  FT_Face face = font.face->OpenLocked();
  if (!face) return pairs;
  FT_CharMap unicode = nullptr;
  for (FT_Int i = 0; i < face->num_charmaps; ++i)
    if (face->charmaps[i]->encoding == FT_ENCODING_UNICODE) unicode = face->charmaps[i];
  FT_CharMap before = face->charmap;
  if (!unicode || FT_Set_Charmap(face, unicode) != 0) return pairs;
  FT_UInt glyph = 0;
  for (FT_ULong c = FT_Get_First_Char(face, &glyph); glyph != 0 && pairs.size() < kPathLimit;
       c = FT_Get_Next_Char(face, c, &glyph))
    if (c <= 0x10FFFF) pairs.emplace_back(static_cast<uint32_t>(c), glyph);
  if (before) FT_Set_Charmap(face, before);
  return pairs;
}

TesselErr NewGlyphAccess(KVObject* out, KVObject fontHandle, uint32_t script) {
  if (!out) return BadArgument();
  *out = nullptr;
  const Font* font = TablesOf(As<Font>(fontHandle, Kind::Font));
  if (!font) return BadArgument();
  auto* access = new GlyphAccess;
  const auto cmap = UnicodeCmap(*font);
  size_t kept = 0;
  for (const auto& [c, g] : cmap) {
    access->paths[g].push_back({c, 0});
    ++kept;
  }
  const std::vector<uint8_t> gsub = GsubOf(*font);
  for (uint32_t feature : GsubFeatureTags(gsub.data(), gsub.size())) {
    std::map<uint16_t, uint16_t> substitutions;
    if (!GsubSingleSubstitutions(gsub.data(), gsub.size(), feature, script, &substitutions))
      continue;
    for (const auto& [c, g] : cmap) {
      if (g > 0xFFFF || kept >= kPathLimit) continue;
      auto it = substitutions.find(static_cast<uint16_t>(g));
      if (it == substitutions.end() || it->second == g) continue;
      access->paths[it->second].push_back({c, feature});
      ++kept;
    }
  }
  {
    std::lock_guard<std::mutex> hold(AccessLock());
    Accesses().insert(access);
  }
  *out = Hand(access);
  return nullptr;
}

TesselErr GetNumAccessPaths(KVObject handle, int32_t glyph, int32_t* count) {
  GlyphAccess* access = AccessOf(handle);
  if (!access || !count) return BadArgument();
  auto it = access->paths.find(static_cast<uint32_t>(glyph));
  *count = it == access->paths.end() ? 0 : static_cast<int32_t>(it->second.size());
  return nullptr;
}

// The nth path's characters as UTF-16BE into text (at most room bytes; length the bytes it
// takes) and its features into features (count the features it has).
TesselErr GetNthAccessPath(KVObject handle, int32_t glyph, int32_t n, uint8_t* text, int32_t room,
                           int32_t* length, uint32_t* features, int32_t featureRoom,
                           int32_t* featureCount) {
  GlyphAccess* access = AccessOf(handle);
  if (!access || !length || !featureCount || (room > 0 && !text) ||
      (featureRoom > 0 && !features))
    return BadArgument();
  *length = 0;
  *featureCount = 0;
  auto it = access->paths.find(static_cast<uint32_t>(glyph));
  if (it == access->paths.end() || n < 0 || static_cast<size_t>(n) >= it->second.size())
    return BadArgument();
  const AccessPath& path = it->second[static_cast<size_t>(n)];
  uint16_t units[2] = {static_cast<uint16_t>(path.character), 0};
  int32_t count = 1;
  if (path.character > 0xFFFF) {
    units[0] = static_cast<uint16_t>(0xD800 + ((path.character - 0x10000) >> 10));
    units[1] = static_cast<uint16_t>(0xDC00 + ((path.character - 0x10000) & 0x3FF));
    count = 2;
  }
  if (room >= 2 * count) {
    for (int32_t i = 0; i < count; ++i) {
      text[2 * i] = static_cast<uint8_t>(units[i] >> 8);
      text[2 * i + 1] = static_cast<uint8_t>(units[i]);
    }
    *length = 2 * count;
  }
  if (path.feature) {
    *featureCount = 1;
    if (featureRoom >= 1) features[0] = path.feature;
  }
  return nullptr;
}

}  // namespace

void AddGlyphAccessMembers(Members& m) {
  const std::string p = "KVGlyphAccessInterface/";
  m[p + "NewGlyphAccess"] = Raw(&NewGlyphAccess);
  m[p + "GetNumAccessPaths"] = Raw(&GetNumAccessPaths);
  m[p + "GetNthAccessPath"] = Raw(&GetNthAccessPath);
}

}  // namespace kernova
