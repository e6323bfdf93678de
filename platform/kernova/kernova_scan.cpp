// The first look at a font file when a folder is scanned: the PostScript name, family name and
// kind of each face, read from the file's headers as FreeType would give them (for an sfnt, the
// table directory, the name table and the OS/2 selection flags, and for CFF the top dict; for a
// Type 1 program, its clear-text part), so that no face has to be loaded whole. Files of any other
// layout, or whose headers this reading does not settle, are left to FreeType.
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/kernova/kernova_private.h"

namespace kernova {
namespace {

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t U32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
uint32_t Tag(const char* t) { return U32(reinterpret_cast<const uint8_t*>(t)); }

struct NameRecord {
  uint16_t platform, encoding, language, id;
  const uint8_t* text;
  size_t length;
};

// The name table's records that point inside its storage, in table order.
bool ReadNames(const uint8_t* table, size_t length, std::vector<NameRecord>* out) {
  if (length < 6) return false;
  const size_t count = U16(table + 2), storage = U16(table + 4);
  if (6 + 12 * count > length || storage > length) return false;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* r = table + 6 + 12 * i;
    const size_t size = U16(r + 8), offset = U16(r + 10);
    if (size == 0 || storage + offset + size > length) continue;
    out->push_back({U16(r), U16(r + 2), U16(r + 4), U16(r + 6), table + storage + offset, size});
  }
  return true;
}

bool IsPostScriptChar(uint8_t c) { return c >= 33 && c <= 126 && !std::strchr("[](){}<>/%", c); }

// The PostScript name (name 6): the Windows record (English preferred) in two-byte characters,
// else the Macintosh one; a record with a character outside names counts as none. Nothing when
// neither gives one.
std::optional<std::string> PostScriptNameOf(const std::vector<NameRecord>& names) {
  int win = -1, apple = -1;
  for (size_t n = 0; n < names.size(); ++n) {
    const NameRecord& r = names[n];
    if (r.id != 6) continue;
    if (r.platform == 3 && (r.encoding == 1 || r.encoding == 0) && (r.language == 0x409 || win < 0))
      win = static_cast<int>(n);
    if (r.platform == 1 && r.encoding == 0 && (r.language == 0 || apple < 0))
      apple = static_cast<int>(n);
  }
  if (win >= 0) {
    const NameRecord& r = names[static_cast<size_t>(win)];
    const size_t chars = r.length / 2;
    std::string text;
    size_t i = 0;
    for (; i < chars; ++i) {
      const uint8_t* p = r.text + 2 * i;
      if (p[0] != 0 || !IsPostScriptChar(p[1])) break;
      text += static_cast<char>(p[1]);
    }
    if (i == chars) return text;
  }
  if (apple >= 0) {
    const NameRecord& r = names[static_cast<size_t>(apple)];
    std::string text;
    for (size_t i = 0; i < r.length; ++i) {
      if (!IsPostScriptChar(r.text[i])) return std::nullopt;
      text += static_cast<char>(r.text[i]);
    }
    return text;
  }
  return std::nullopt;
}

// A name of the given id as FreeType's face names take it: the Windows Unicode record (English
// preferred) unless only a Macintosh record is English, else the Macintosh one, else a Unicode
// platform one; characters outside printable ASCII become '?'.
std::string FaceNameOf(const std::vector<NameRecord>& names, uint16_t id) {
  int unicode = -1, appleRoman = -1, appleEnglish = -1, win = -1;
  bool english = false;
  for (size_t n = 0; n < names.size(); ++n) {
    const NameRecord& r = names[n];
    if (r.id != id) continue;
    const int at = static_cast<int>(n);
    switch (r.platform) {
      case 0:
      case 2:
        unicode = at;
        break;
      case 1:
        if (r.language == 0)
          appleEnglish = at;
        else if (r.encoding == 0)
          appleRoman = at;
        break;
      case 3:
        if (win < 0 || (r.language & 0x3FF) == 0x009) {
          if (r.encoding == 0 || r.encoding == 1 || r.encoding == 10) {
            english = (r.language & 0x3FF) == 0x009;
            win = at;
          }
        }
        break;
      default:
        break;
    }
  }
  const int apple = appleEnglish >= 0 ? appleEnglish : appleRoman;
  bool wide = false;
  int chosen = -1;
  if (win >= 0 && !(apple >= 0 && !english)) {
    chosen = win;
    wide = true;
  } else if (apple >= 0) {
    chosen = apple;
  } else if (unicode >= 0) {
    chosen = unicode;
    wide = true;
  }
  if (chosen < 0) return {};
  const NameRecord& r = names[static_cast<size_t>(chosen)];
  std::string text;
  for (size_t i = 0; wide ? i + 1 < r.length : i < r.length; i += wide ? 2 : 1) {
    unsigned code = wide ? U16(r.text + i) : r.text[i];
    if (code == 0) break;
    if (code < 32 || code > 127) code = '?';
    text += static_cast<char>(code);
  }
  return text;
}

// Whether a CFF program's first top dict has the ROS operator (a CID-keyed font); false with
// *known false when the program is not laid out as expected.
bool CFFIsCID(const uint8_t* cff, size_t length, bool* known) {
  *known = false;
  if (length < 4) return false;
  size_t at = cff[2];
  // An INDEX: count, offset size, offsets; returns the data of its first item.
  auto index = [&](size_t* cursor, const uint8_t** first, size_t* firstLength) {
    if (*cursor + 3 > length) return false;
    const size_t count = U16(cff + *cursor), offSize = cff[*cursor + 2];
    if (count == 0 || offSize < 1 || offSize > 4) return false;
    const size_t offsets = *cursor + 3;
    if (offsets + (count + 1) * offSize > length) return false;
    auto offset = [&](size_t i) {
      size_t v = 0;
      for (size_t k = 0; k < offSize; ++k) v = v << 8 | cff[offsets + i * offSize + k];
      return v;
    };
    const size_t data = offsets + (count + 1) * offSize - 1;
    const size_t a = offset(0), b = offset(1), end = offset(count);
    if (a < 1 || b < a || end < b || data + end > length) return false;
    *first = cff + data + a;
    *firstLength = b - a;
    *cursor = data + end;
    return true;
  };
  const uint8_t* item = nullptr;
  size_t itemLength = 0;
  if (!index(&at, &item, &itemLength)) return false;  // Name INDEX
  if (!index(&at, &item, &itemLength)) return false;  // Top DICT INDEX
  for (size_t i = 0; i < itemLength;) {
    const uint8_t b0 = item[i];
    if (b0 == 12) {
      if (i + 1 >= itemLength) return false;
      if (item[i + 1] == 30) {
        *known = true;
        return true;
      }
      i += 2;
    } else if (b0 <= 21) {
      ++i;
    } else if (b0 == 28) {
      i += 3;
    } else if (b0 == 29) {
      i += 5;
    } else if (b0 == 30) {
      for (++i; i < itemLength; ++i)
        if ((item[i] & 0x0F) == 0x0F || (item[i] >> 4) == 0x0F) break;
      ++i;
    } else if (b0 >= 32 && b0 <= 246) {
      ++i;
    } else if (b0 >= 247 && b0 <= 254) {
      i += 2;
    } else {
      return false;
    }
  }
  *known = true;
  return false;
}

// The full name a font over the face gives: the first Windows Unicode record of name 4 in table
// order, whatever its language, each character past ASCII read as '?'.
std::string FullNameOf(const std::vector<NameRecord>& names) {
  for (const NameRecord& r : names) {
    if (r.id != 4 || r.platform != 3 || (r.encoding != 1 && r.encoding != 0)) continue;
    std::string text;
    for (size_t k = 0; k + 1 < r.length; k += 2) {
      const unsigned u = U16(r.text + k);
      text.push_back(u < 0x80 ? static_cast<char>(u) : '?');
    }
    return text;
  }
  return {};
}

// Style and full names and the writing script of an outline face whose names were read, when the
// headers settle them; a CID-keyed face names its script through its character collection, which
// only the opened face reads.
void SettleListedFace(const std::vector<NameRecord>& names, const uint8_t* os2, size_t os2Length,
                      bool wws, ScannedFace* out) {
  if (out->technology == kKVTechCID || out->family.empty()) return;
  out->style = FaceNameOf(names, 17);
  if (out->style.empty() && wws) out->style = FaceNameOf(names, 22);
  if (out->style.empty()) out->style = FaceNameOf(names, 2);
  out->full = FullNameOf(names);
  if (out->style.empty() || out->full.empty()) return;
  out->script = 0;
  if (os2) {
    const unsigned version = U16(os2);
    if (version != 0xFFFF && version >= 1) {
      if (os2Length < 86) return;
      const uint32_t range = U32(os2 + 78);
      // The first CJK code page of bits 17 to 20 (932, 936, 949, 950) names the script.
      static const int32_t kScripts[4] = {1, 25, 3, 2};
      for (int bit = 17; bit <= 20; ++bit)
        if (range & (uint32_t{1} << bit)) {
          out->script = kScripts[bit - 17];
          break;
        }
    }
  }
  out->settled = true;
}

// One face of an sfnt whose offset table starts at base.
bool ScanSfntFace(const FaceBytes& b, size_t base, ScannedFace* out) {
  const uint8_t* d = b.data();
  if (base + 12 > b.size()) return false;
  const uint32_t version = U32(d + base);
  const size_t tables = U16(d + base + 4);
  if (base + 12 + 16 * tables > b.size()) return false;
  const uint8_t *name = nullptr, *os2 = nullptr, *cff = nullptr;
  size_t nameLength = 0, os2Length = 0, cffLength = 0;
  bool glyf = false, loca = false, head = false;
  for (size_t i = 0; i < tables; ++i) {
    const uint8_t* r = d + base + 12 + 16 * i;
    const uint32_t tag = U32(r);
    const size_t offset = U32(r + 8), length = U32(r + 12);
    if (offset > b.size() || length > b.size() - offset) return false;
    // Variation fonts and bitmap or colour-only faces are named by FreeType's own rules.
    if (tag == Tag("fvar") || tag == Tag("CFF2") || tag == Tag("EBDT") || tag == Tag("CBDT") ||
        tag == Tag("sbix"))
      return false;
    if (tag == Tag("name")) name = d + offset, nameLength = length;
    if (tag == Tag("OS/2")) os2 = d + offset, os2Length = length;
    if (tag == Tag("CFF ")) cff = d + offset, cffLength = length;
    glyf |= tag == Tag("glyf");
    loca |= tag == Tag("loca");
    head |= tag == Tag("head") && length >= 54;
  }
  if (!name || !head || (os2 && os2Length < 78)) return false;
  if (version == 0x4F54544F) {  // 'OTTO'
    bool known = false;
    if (!cff || glyf) return false;
    const bool cid = CFFIsCID(cff, cffLength, &known);
    if (!known) return false;
    out->technology = cid ? kKVTechCID : kKVTechType1;
  } else if (version == 0x00010000 || version == Tag("true")) {
    if (!glyf || !loca || cff) return false;
    out->technology = kKVTechTrueType;
  } else {
    return false;
  }
  std::vector<NameRecord> names;
  if (!ReadNames(name, nameLength, &names)) return false;
  const bool wws = os2 && U16(os2) != 0xFFFF && (U16(os2 + 62) & 256);
  out->family = FaceNameOf(names, 16);
  if (out->family.empty() && wws) out->family = FaceNameOf(names, 21);
  if (out->family.empty()) out->family = FaceNameOf(names, 1);
  // Without a PostScript name a face goes by its family name.
  const std::optional<std::string> ps = PostScriptNameOf(names);
  if (ps && ps->empty()) return false;
  out->name = ps ? *ps : out->family;
  SettleListedFace(names, os2, os2Length, wws, out);
  return true;
}

// The clear text of a Type 1 program: up to eexec, or a PFB file's first segment.
std::string_view Type1ClearText(const FaceBytes& b) {
  const char* d = reinterpret_cast<const char*>(b.data());
  if (b.size() >= 6 && b[0] == 0x80 && b[1] == 1) {
    const size_t n = b[2] | b[3] << 8 | b[4] << 16 | size_t{b[5]} << 24;
    if (n > b.size() - 6) return {};
    return std::string_view(d + 6, n);
  }
  if (b.size() >= 2 && d[0] == '%' && d[1] == '!') {
    std::string_view all(d, b.size());
    const size_t eexec = all.find("eexec");
    return eexec == std::string_view::npos ? std::string_view() : all.substr(0, eexec);
  }
  return {};
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

bool ScanType1(const FaceBytes& b, ScannedFace* out) {
  const std::string_view text = Type1ClearText(b);
  if (text.empty() || text.find("/FontType 1") == std::string_view::npos ||
      text.find("CIDFont") != std::string_view::npos)
    return false;
  // The first definition of each key; a key written twice is FreeType's to settle.
  auto only = [&](std::string_view key) {
    const size_t at = text.find(key);
    if (at == std::string_view::npos) return std::string_view::npos;
    if (text.find(key, at + key.size()) != std::string_view::npos)
      return std::string_view::npos - 1;
    return at + key.size();
  };
  size_t at = only("/FontName");
  if (at >= std::string_view::npos - 1) return false;
  while (at < text.size() && IsSpace(text[at])) ++at;
  if (at >= text.size() || text[at] != '/') return false;
  size_t end = ++at;
  while (end < text.size() && !IsSpace(text[end]) && !std::strchr("()<>[]{}/%", text[end])) ++end;
  out->name.assign(text.substr(at, end - at));
  if (out->name.empty()) return false;
  // A string entry of the font information: absent, its text, or nullopt when the clear text
  // does not settle it.
  enum class Found { Absent, Text, Unsettled };
  auto stringOf = [&](std::string_view key, std::string* value) {
    size_t from = only(key);
    if (from == std::string_view::npos) return Found::Absent;
    if (from == std::string_view::npos - 1) return Found::Unsettled;
    while (from < text.size() && IsSpace(text[from])) ++from;
    if (from >= text.size() || text[from] != '(') return Found::Unsettled;
    const size_t close = text.find(')', from);
    if (close == std::string_view::npos) return Found::Unsettled;
    const std::string_view found = text.substr(from + 1, close - from - 1);
    // Escapes and nested parentheses are read by FreeType.
    if (found.find_first_of("\\(") != std::string_view::npos) return Found::Unsettled;
    value->assign(found);
    return Found::Text;
  };
  std::string family;
  const Found hasFamily = stringOf("/FamilyName", &family);
  if (hasFamily == Found::Unsettled) return false;
  out->family = hasFamily == Found::Text ? family : out->name;
  out->technology = kKVTechType1;
  std::string full, weight;
  const Found hasFull = stringOf("/FullName", &full);
  const Found hasWeight = stringOf("/Weight", &weight);
  if (hasFull == Found::Unsettled || hasWeight == Found::Unsettled) return true;
  // The style is what the full name adds to the family name, spaces and hyphens aside; "Regular"
  // when it adds nothing; else the weight.
  if (hasFamily == Found::Text && hasFull == Found::Text) {
    const char* f = full.c_str();
    const char* fam = family.c_str();
    bool same = true;
    while (*f) {
      if (*f == *fam) {
        ++f, ++fam;
      } else if (*f == ' ' || *f == '-') {
        ++f;
      } else if (*fam == ' ' || *fam == '-') {
        ++fam;
      } else {
        same = false;
        if (!*fam) out->style = f;
        break;
      }
    }
    if (same) out->style = "Regular";
  }
  if (out->style.empty()) out->style = hasWeight == Found::Text ? weight : "Regular";
  out->full = hasFull == Found::Text && !full.empty() ? full : out->family;
  out->script = 0;
  out->settled = !out->style.empty() && !out->full.empty();
  return true;
}

}  // namespace

bool QuickScan(const FaceBytes& bytes, std::vector<ScannedFace>* out) {
  out->clear();
  if (bytes.size() < 12) return false;
  const uint32_t version = U32(bytes.data());
  if (version == Tag("ttcf")) {
    const size_t faces = U32(bytes.data() + 8);
    if (faces == 0 || 12 + 4 * faces > bytes.size()) return false;
    for (size_t i = 0; i < faces && i < 256; ++i) {
      ScannedFace face;
      if (!ScanSfntFace(bytes, U32(bytes.data() + 12 + 4 * i), &face)) return false;
      out->push_back(std::move(face));
    }
    return true;
  }
  ScannedFace face;
  if (version == 0x00010000 || version == Tag("true") || version == Tag("OTTO")) {
    if (!ScanSfntFace(bytes, 0, &face)) return false;
  } else if (!ScanType1(bytes, &face)) {
    return false;
  }
  out->push_back(std::move(face));
  return true;
}

}  // namespace kernova

bool KernovaScanFontHeaders(const uint8_t* data, size_t size, std::vector<int32_t>* kinds) {
  const kernova::FaceBytes bytes(std::vector<uint8_t>(data, data + size));
  std::vector<kernova::ScannedFace> faces;
  if (!kernova::QuickScan(bytes, &faces)) return false;
  kinds->clear();
  for (const kernova::ScannedFace& face : faces) kinds->push_back(face.technology);
  return true;
}
