// Glyph names of TrueType faces for the PostScript fonts the generators make of them. A face
// without a post table has no names of its own, and a job shows glyphs by the names of its
// encodings, so names come first from the names the job gives and from the cmaps, as the engine's
// own name lookup goes (glyph-list name to Unicode to the (3,1) cmap, Mac Roman name to the (1,0)
// cmap); a face's own names keep their glyphs, and every glyph gets a name so that any glyph can be
// reached.
#include <algorithm>
#include <cstdio>
#include <map>

#include "platform/kernova/kernova_private.h"

namespace kernova {
namespace {

class Namer {
 public:
  explicit Namer(size_t glyphs) : byGlyph_(glyphs), unicode_(glyphs, 0) {}

  // The first glyph to claim a name keeps it; .notdef stays glyph 0's.
  void Add(const std::string& name, uint32_t glyph) {
    if (name.empty() || glyph == 0 || glyph >= byGlyph_.size() || name == ".notdef") return;
    if (!byName_.emplace(name, glyph).second) return;
    if (byGlyph_[glyph].empty()) byGlyph_[glyph] = name;
  }
  void NoteUnicode(uint32_t glyph, uint32_t unicode) {
    if (glyph < unicode_.size() && unicode_[glyph] == 0) unicode_[glyph] = unicode;
  }

  GlyphNames Finish() {
    char buffer[32];
    for (uint32_t glyph = 1; glyph < byGlyph_.size(); ++glyph) {
      if (!byGlyph_[glyph].empty()) continue;
      const uint32_t u = unicode_[glyph];
      if (u > 0 && u <= 0xFFFF)
        std::snprintf(buffer, sizeof buffer, "uni%04X", static_cast<unsigned>(u));
      else if (u > 0xFFFF)
        std::snprintf(buffer, sizeof buffer, "u%X", static_cast<unsigned>(u));
      else
        std::snprintf(buffer, sizeof buffer, "g%u", static_cast<unsigned>(glyph));
      std::string name = buffer;
      // A face may already use the name for another glyph.
      for (int n = 1; byName_.count(name); ++n)
        name = std::string(buffer) + "." + std::to_string(n);
      Add(name, glyph);
    }
    GlyphNames out;
    out.byGlyph = std::move(byGlyph_);
    if (!out.byGlyph.empty()) out.byGlyph[0] = ".notdef";
    out.entries.emplace_back(".notdef", 0);
    for (auto& [name, glyph] : byName_) out.entries.emplace_back(name, glyph);
    std::stable_sort(out.entries.begin() + 1, out.entries.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
    return out;
  }

 private:
  std::vector<std::string> byGlyph_;
  std::vector<uint32_t> unicode_;
  std::map<std::string, uint32_t> byName_;
};

bool IsUnicodeMap(FT_CharMap map) {
  return map->platform_id == 0 ||
         (map->platform_id == 3 && (map->encoding_id == 1 || map->encoding_id == 10));
}

}  // namespace

GlyphNames NameGlyphs(const Font& font,
                      const std::vector<std::pair<uint32_t, std::string>>& given) {
  FacePin pin(font);
  if (!pin || pin->num_glyphs <= 0) return {};
  FT_Face face = pin.get();
  Namer namer(static_cast<size_t>(face->num_glyphs));
  for (const auto& [glyph, name] : given)
    if (name.find(".notdef") == std::string::npos) namer.Add(name, glyph);

  std::lock_guard<std::mutex> hold(font.face->library->lock);
  if (FT_HAS_GLYPH_NAMES(face)) {
    char name[64];
    for (FT_Long glyph = 1; glyph < face->num_glyphs; ++glyph)
      if (FT_Get_Glyph_Name(face, static_cast<FT_UInt>(glyph), name, sizeof name) == 0)
        namer.Add(name, static_cast<uint32_t>(glyph));
  }
  FT_CharMap before = face->charmap;
  for (FT_Int i = 0; i < face->num_charmaps; ++i) {
    FT_CharMap map = face->charmaps[i];
    if (!IsUnicodeMap(map) || FT_Set_Charmap(face, map) != 0) continue;
    FT_UInt glyph = 0;
    for (FT_ULong u = FT_Get_First_Char(face, &glyph); glyph != 0;
         u = FT_Get_Next_Char(face, u, &glyph)) {
      namer.NoteUnicode(glyph, static_cast<uint32_t>(u));
      for (const char* name : GlyphNamesOfUnicode(static_cast<uint32_t>(u))) namer.Add(name, glyph);
    }
  }
  for (FT_Int i = 0; i < face->num_charmaps; ++i) {
    FT_CharMap map = face->charmaps[i];
    if (map->platform_id != 1 || map->encoding_id != 0 || FT_Set_Charmap(face, map) != 0) continue;
    for (uint32_t code = 0; code < 256; ++code)
      if (const char* name = MacRomanName(code)) namer.Add(name, FT_Get_Char_Index(face, code));
  }
  if (before) FT_Set_Charmap(face, before);
  return namer.Finish();
}

std::vector<std::string> SymbolicEncoding(const Font& font, const GlyphNames& names) {
  if (!font.face) return {};
  // Codes select glyphs through the (3,0) cmap, else through a (1,0) cmap when no Unicode cmap
  // gives the glyphs names of characters (as office suites write subset fonts).
  bool symbol = false, mac = false, unicode = false;
  {
    std::lock_guard<std::mutex> hold(font.face->library->lock);
    FT_Face face = font.face->OpenLocked();
    if (!face) return {};
    for (FT_Int i = 0; i < face->num_charmaps; ++i) {
      FT_CharMap map = face->charmaps[i];
      symbol |= map->platform_id == 3 && map->encoding_id == 0;
      mac |= map->platform_id == 1 && map->encoding_id == 0;
      unicode |= IsUnicodeMap(map);
    }
  }
  if (!symbol && !(mac && !unicode)) return {};
  std::vector<std::string> encoding(256, ".notdef");
  for (uint32_t code = 0; code < 256; ++code) {
    const uint32_t glyph = GlyphOf(font, nullptr, code);
    if (glyph > 0 && glyph < names.byGlyph.size()) encoding[code] = names.byGlyph[glyph];
  }
  return encoding;
}

}  // namespace kernova
