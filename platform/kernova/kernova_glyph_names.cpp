// Glyph names of TrueType faces for the PostScript fonts the generators make of them. A face
// without a post table has no names of its own, and a job shows glyphs by the names of its
// encodings, so names come first from the names the job gives and from the cmaps, as the engine's
// own name lookup goes (glyph-list name to Unicode to the (3,1) cmap, Mac Roman name to the (1,0)
// cmap); a face's own names keep their glyphs, and every glyph gets a name so that any glyph can be
// reached.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string_view>

#include "platform/kernova/kernova_private.h"

namespace kernova {
namespace {

class Namer {
 public:
  // Every glyph ends with a name, most with one, some with the names given too: the name tables
  // are made for that many at once. The lookup table grows with the names it holds, which the
  // g-names of a face without names of its own need not join (see Finish).
  Namer(size_t glyphs, size_t given)
      : slots_(std::bit_ceil(std::max<size_t>(1024, 2 * given + 2)), 0) {
    names_.byGlyph.resize(glyphs);
    names_.entries.reserve(glyphs + given + 1);
    names_.pool.reserve(8 * glyphs);
    names_.pool = ".notdef";
    names_.entries.emplace_back(GlyphNames::Name{0, 7}, 0);
  }

  // The first glyph to claim a name keeps it; .notdef stays glyph 0's.
  void Add(std::string_view name, uint32_t glyph) {
    if (name.empty() || glyph == 0 || glyph >= names_.byGlyph.size() || name == ".notdef") return;
    Insert(Slot(name), name, glyph);
  }
  void NoteUnicode(uint32_t glyph, uint32_t unicode) {
    if (unicode_.empty()) unicode_.resize(names_.byGlyph.size());
    if (glyph < unicode_.size() && unicode_[glyph] == 0) unicode_[glyph] = unicode;
  }

  GlyphNames Finish() {
    // Names given so far come in any order; those made here follow, by glyph, one for each glyph
    // that has none yet.
    const size_t given = names_.entries.size();
    char buffer[48];
    for (uint32_t glyph = 1; glyph < names_.byGlyph.size(); ++glyph) {
      if (names_.byGlyph[glyph].size != 0) continue;
      const uint32_t u = glyph < unicode_.size() ? unicode_[glyph] : 0;
      const size_t stem = DefaultName(buffer, glyph, u);
      // A g-name is its glyph's number: no other glyph's default name is the same, and none made
      // later can be, so unless a name given or of the face already took that form it is free
      // and is not looked up (a CJK subset of 17,000 glyph slots named most of them so).
      if (u == 0 && !gNamesTaken_) {
        Append({buffer, stem}, glyph);
        continue;
      }
      // A face may already use the name for another glyph.
      uint32_t* slot = Slot({buffer, stem});
      for (int n = 1; *slot; ++n) {
        std::snprintf(buffer + stem, sizeof buffer - stem, ".%d", n);
        slot = Slot(buffer);
      }
      Insert(slot, buffer, glyph);
    }
    unicode_ = {};
    slots_ = {};
    GlyphNames out = std::move(names_);
    if (!out.byGlyph.empty()) out.byGlyph[0] = out.entries[0].first;
    // By glyph, and a glyph's names in the order of their characters: the names given are sorted
    // and merged with the made ones, already in glyph order and on glyphs of their own.
    const auto before = [&out](const auto& a, const auto& b) {
      if (a.second != b.second) return a.second < b.second;
      return out.View(a.first) < out.View(b.first);
    };
    const auto made = out.entries.begin() + static_cast<std::ptrdiff_t>(given);
    std::sort(out.entries.begin() + 1, made, before);
    std::inplace_merge(out.entries.begin() + 1, made, out.entries.end(), before);
    return out;
  }

 private:
  // Claims the name, whose slot is given, for the glyph unless another glyph has it.
  void Insert(uint32_t* slot, std::string_view name, uint32_t glyph) {
    if (*slot || !Append(name, glyph)) return;
    *slot = static_cast<uint32_t>(names_.entries.size() - 1);
    gNamesTaken_ = gNamesTaken_ || IsGName(name);
    if (2 * ++hashed_ > slots_.size()) Rehash();
  }
  // Gives the glyph the name, known to be free; false when the pool is full.
  bool Append(std::string_view name, uint32_t glyph) {
    if (names_.pool.size() > 0xFFFFFFFFu - name.size()) return false;
    const GlyphNames::Name ref{static_cast<uint32_t>(names_.pool.size()),
                               static_cast<uint32_t>(name.size())};
    names_.pool.append(name);
    names_.entries.emplace_back(ref, glyph);
    if (names_.byGlyph[glyph].size == 0) names_.byGlyph[glyph] = ref;
    return true;
  }
  // g and digits only: the form of the names made for glyphs without a character.
  static bool IsGName(std::string_view name) {
    return name.size() > 1 && name[0] == 'g' &&
           std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; });
  }

  // The name of a glyph that has none: uniXXXX or uXXXXX of its character, else g and its
  // index; its length.
  static size_t DefaultName(char* buffer, uint32_t glyph, uint32_t u) {
    static const char kHex[] = "0123456789ABCDEF";
    char* out = buffer;
    if (u > 0 && u <= 0xFFFF) {
      std::memcpy(out, "uni", 3);
      out += 3;
      for (int shift = 12; shift >= 0; shift -= 4) *out++ = kHex[(u >> shift) & 15];
    } else if (u > 0xFFFF) {
      *out++ = 'u';
      int shift = 28;
      while ((u >> shift) == 0) shift -= 4;
      for (; shift >= 0; shift -= 4) *out++ = kHex[(u >> shift) & 15];
    } else {
      *out++ = 'g';
      out = std::to_chars(out, buffer + 24, glyph).ptr;
    }
    *out = '\0';
    return static_cast<size_t>(out - buffer);
  }

  // The slot of a name in the open table of entry indices (0 is .notdef's, so an empty slot).
  uint32_t* Slot(std::string_view name) {
    const size_t mask = slots_.size() - 1;
    for (size_t i = std::hash<std::string_view>{}(name)&mask;; i = (i + 1) & mask)
      if (!slots_[i] || names_.View(names_.entries[slots_[i]].first) == name) return &slots_[i];
  }
  void Rehash() {
    std::vector<uint32_t> old = std::move(slots_);
    slots_.assign(old.size() * 2, 0);
    for (uint32_t entry : old)
      if (entry) *Slot(names_.View(names_.entries[entry].first)) = entry;
  }

  GlyphNames names_;
  std::vector<uint32_t> unicode_;
  std::vector<uint32_t> slots_;
  size_t hashed_ = 0;  // names in slots_
  bool gNamesTaken_ = false;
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
  Namer namer(static_cast<size_t>(face->num_glyphs), given.size());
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
    if (glyph > 0 && glyph < names.byGlyph.size())
      encoding[code] = std::string(names.View(names.byGlyph[glyph]));
  }
  return encoding;
}

}  // namespace kernova
