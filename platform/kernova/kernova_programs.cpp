// Font programs for PDF documents: StreamFont writes the font file as it is; StreamForPDF writes a
// TrueType subset that keeps every glyph id (the glyphs not asked for, and not reached through a
// composite glyph, are left empty), carries only the tables a PDF reader draws with and takes the
// name it is given as its PostScript name; a CFF program is subset (kernova_cff_subset.cpp); a
// Type 1 program goes whole under the new name. Other kinds have no PDF program here.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <tuple>

#include "platform/kernova/kernova_private.h"

namespace kernova {
namespace {

constexpr uint32_t SfntTag(const char (&t)[5]) {
  return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) |
         (uint32_t(uint8_t(t[2])) << 8) | uint8_t(t[3]);
}

// Reads of a byte range that answer 0 outside it, so a damaged program never reads past itself.
struct ProgramBytes {
  const uint8_t* data;
  size_t size;
  uint32_t U16(size_t at) const {
    return at <= size && size - at >= 2 ? (uint32_t{data[at]} << 8) | data[at + 1] : 0;
  }
  uint32_t U32(size_t at) const { return (U16(at) << 16) | U16(at + 2); }
};

void ProgramPut16(std::vector<uint8_t>* out, uint32_t v) {
  out->push_back(uint8_t(v >> 8));
  out->push_back(uint8_t(v));
}
void ProgramPut32(std::vector<uint8_t>* out, uint32_t v) {
  ProgramPut16(out, v >> 16);
  ProgramPut16(out, v & 0xFFFF);
}

// The tables a PDF reader draws a TrueType program with and the small ones that describe it.
bool PdfKeptTable(uint32_t tag) {
  static constexpr uint32_t kKept[] = {SfntTag("head"), SfntTag("hhea"), SfntTag("hmtx"), SfntTag("loca"),
                                       SfntTag("glyf"), SfntTag("maxp"), SfntTag("cvt "), SfntTag("fpgm"),
                                       SfntTag("prep"), SfntTag("vhea"), SfntTag("vmtx"), SfntTag("cmap"),
                                       SfntTag("OS/2"), SfntTag("name"), SfntTag("post"), SfntTag("gasp")};
  return std::find(std::begin(kKept), std::end(kKept), tag) != std::end(kKept);
}

using Tables = std::map<uint32_t, std::vector<uint8_t>>;

// The kept tables of the face's sfnt (a collection's member too); false when the directory is
// not one or points outside the program.
bool ReadTables(const FaceBytes& file, long faceIndex, Tables* out) {
  const ProgramBytes b{file.data(), file.size()};
  size_t dir = 0;
  if (b.size < 12) return false;
  if (b.U32(0) == SfntTag("ttcf")) {
    if (faceIndex < 0 || static_cast<size_t>(faceIndex) >= b.U32(8)) return false;
    dir = b.U32(12 + 4 * static_cast<size_t>(faceIndex));
  }
  const uint32_t version = b.U32(dir);
  if (dir > b.size - 12 || (version != 0x00010000 && version != SfntTag("true"))) return false;
  const size_t count = b.U16(dir + 4);
  if (count * 16 > b.size - dir - 12) return false;
  for (size_t i = 0; i < count; ++i) {
    const size_t record = dir + 12 + 16 * i;
    const uint32_t tag = b.U32(record);
    const size_t offset = b.U32(record + 8), length = b.U32(record + 12);
    if (offset > b.size || length > b.size - offset) return false;
    if (PdfKeptTable(tag)) (*out)[tag].assign(b.data + offset, b.data + offset + length);
  }
  return true;
}

uint32_t TableChecksum(const std::vector<uint8_t>& t) {
  uint32_t sum = 0;
  for (size_t k = 0; k < t.size(); k += 4) {
    uint32_t word = 0;
    for (size_t j = 0; j < 4; ++j) word = (word << 8) | (k + j < t.size() ? t[k + j] : 0);
    sum += word;
  }
  return sum;
}

// The sfnt of the tables, in tag order at 4-byte boundaries, with head's checksum adjustment.
std::vector<uint8_t> Assemble(Tables& tables) {
  auto head = tables.find(SfntTag("head"));
  if (head != tables.end() && head->second.size() >= 12)
    std::fill(head->second.begin() + 8, head->second.begin() + 12, 0);
  const size_t n = tables.size();
  size_t selector = 0;
  while ((size_t{2} << selector) <= n) ++selector;
  std::vector<uint8_t> out;
  ProgramPut32(&out, 0x00010000);
  ProgramPut16(&out, static_cast<uint32_t>(n));
  ProgramPut16(&out, static_cast<uint32_t>(16u << selector));
  ProgramPut16(&out, static_cast<uint32_t>(selector));
  ProgramPut16(&out, static_cast<uint32_t>(16 * n - (16u << selector)));
  size_t at = 12 + 16 * n;
  for (const auto& [tag, data] : tables) {
    ProgramPut32(&out, tag);
    ProgramPut32(&out, TableChecksum(data));
    ProgramPut32(&out, static_cast<uint32_t>(at));
    ProgramPut32(&out, static_cast<uint32_t>(data.size()));
    at += (data.size() + 3) & ~size_t{3};
  }
  for (const auto& [tag, data] : tables) {
    out.insert(out.end(), data.begin(), data.end());
    out.resize((out.size() + 3) & ~size_t{3}, 0);
  }
  if (head != tables.end() && head->second.size() >= 12) {
    const uint32_t adjustment = 0xB1B0AFBAu - TableChecksum(out);
    size_t headAt = 0;
    for (size_t i = 0; i < n; ++i)
      if (ProgramBytes{out.data(), out.size()}.U32(12 + 16 * i) == SfntTag("head"))
        headAt = ProgramBytes{out.data(), out.size()}.U32(12 + 16 * i + 8);
    for (int k = 0; k < 4; ++k) out[headAt + 8 + size_t(k)] = uint8_t(adjustment >> (24 - 8 * k));
  }
  return out;
}

// The glyph ids a composite glyph's components name.
void Components(const ProgramBytes& glyph, std::vector<uint32_t>* out) {
  if (glyph.size < 10 || static_cast<int16_t>(glyph.U16(0)) >= 0) return;
  size_t at = 10;
  for (int guard = 0; guard < 1024 && at + 4 <= glyph.size; ++guard) {
    const uint32_t flags = glyph.U16(at);
    out->push_back(glyph.U16(at + 2));
    at += 4 + ((flags & 0x1) ? 4 : 2);
    if (flags & 0x8) at += 2;
    else if (flags & 0x40) at += 4;
    else if (flags & 0x80) at += 8;
    if (!(flags & 0x20)) break;
  }
}

// The name table with every PostScript name record (ID 6) replaced by the new name, as a Mac
// Roman and a Windows Unicode record. A table that cannot be read gives these two alone.
std::vector<uint8_t> RenamedNameTable(const std::vector<uint8_t>& source, const std::string& name) {
  struct Record {
    uint32_t platform, encoding, language, id;
    std::vector<uint8_t> text;
  };
  std::vector<Record> records;
  const ProgramBytes b{source.data(), source.size()};
  if (b.size >= 6 && b.U16(0) <= 1) {
    const size_t count = b.U16(2), strings = b.U16(4);
    for (size_t i = 0; i < count && 6 + 12 * (i + 1) <= b.size; ++i) {
      const size_t r = 6 + 12 * i;
      Record rec{b.U16(r), b.U16(r + 2), b.U16(r + 4), b.U16(r + 6), {}};
      const size_t length = b.U16(r + 8), offset = strings + b.U16(r + 10);
      if (rec.id == 6 || offset > b.size || length > b.size - offset) continue;
      rec.text.assign(b.data + offset, b.data + offset + length);
      records.push_back(std::move(rec));
    }
  }
  Record mac{1, 0, 0, 6, std::vector<uint8_t>(name.begin(), name.end())};
  Record win{3, 1, 0x409, 6, {}};
  for (char c : name) {
    win.text.push_back(0);
    win.text.push_back(static_cast<uint8_t>(c));
  }
  records.push_back(std::move(mac));
  records.push_back(std::move(win));
  std::stable_sort(records.begin(), records.end(), [](const Record& x, const Record& y) {
    return std::tie(x.platform, x.encoding, x.language, x.id) <
           std::tie(y.platform, y.encoding, y.language, y.id);
  });
  // Offsets are 16-bit: records whose text no longer fits are left out.
  std::vector<uint8_t> strings;
  std::vector<Record> kept;
  for (Record& r : records) {
    if (strings.size() + r.text.size() > 0xFFFF || r.text.size() > 0xFFFF) continue;
    strings.insert(strings.end(), r.text.begin(), r.text.end());
    kept.push_back(std::move(r));
  }
  std::vector<uint8_t> out;
  ProgramPut16(&out, 0);
  ProgramPut16(&out, static_cast<uint32_t>(kept.size()));
  ProgramPut16(&out, static_cast<uint32_t>(6 + 12 * kept.size()));
  uint32_t offset = 0;
  for (const Record& r : kept) {
    for (uint32_t v : {r.platform, r.encoding, r.language, r.id}) ProgramPut16(&out, v);
    ProgramPut16(&out, static_cast<uint32_t>(r.text.size()));
    ProgramPut16(&out, offset);
    offset += static_cast<uint32_t>(r.text.size());
  }
  out.insert(out.end(), strings.begin(), strings.end());
  return out;
}

// The TrueType program with only the listed glyphs (and .notdef and the components they use)
// left in glyf; loca is written with long offsets. False when the program is no readable sfnt.
bool TrueTypeSubset(const Face& face, const std::vector<uint32_t>& wanted, const std::string& name,
                    std::vector<uint8_t>* out) {
  Tables tables;
  if (!ReadTables(face.bytes, face.index & 0xFFFF, &tables)) return false;
  auto head = tables.find(SfntTag("head"));
  auto maxp = tables.find(SfntTag("maxp"));
  auto loca = tables.find(SfntTag("loca"));
  auto glyf = tables.find(SfntTag("glyf"));
  if (head == tables.end() || head->second.size() < 54 || maxp == tables.end() ||
      maxp->second.size() < 6 || loca == tables.end() || glyf == tables.end())
    return false;
  const ProgramBytes h{head->second.data(), head->second.size()};
  const ProgramBytes l{loca->second.data(), loca->second.size()};
  const std::vector<uint8_t>& g = glyf->second;
  const bool longOffsets = h.U16(50) != 0;
  const size_t numGlyphs = ProgramBytes{maxp->second.data(), maxp->second.size()}.U16(4);
  if ((numGlyphs + 1) * (longOffsets ? 4 : 2) > l.size) return false;
  // Each glyph's bytes, empty where loca points outside glyf or backwards.
  auto range = [&](size_t glyph) -> std::pair<size_t, size_t> {
    size_t start = longOffsets ? l.U32(4 * glyph) : size_t{l.U16(2 * glyph)} * 2;
    size_t end = longOffsets ? l.U32(4 * glyph + 4) : size_t{l.U16(2 * glyph + 2)} * 2;
    if (start > g.size() || end > g.size() || end < start) return {0, 0};
    return {start, end};
  };
  std::vector<bool> keep(numGlyphs, false);
  std::vector<uint32_t> work(wanted);
  work.push_back(0);
  while (!work.empty()) {
    const uint32_t glyph = work.back();
    work.pop_back();
    if (glyph >= numGlyphs || keep[glyph]) continue;
    keep[glyph] = true;
    const auto [start, end] = range(glyph);
    Components(ProgramBytes{g.data() + start, end - start}, &work);
  }
  std::vector<uint8_t> newGlyf, newLoca;
  for (size_t glyph = 0; glyph < numGlyphs; ++glyph) {
    ProgramPut32(&newLoca, static_cast<uint32_t>(newGlyf.size()));
    if (!keep[glyph]) continue;
    const auto [start, end] = range(glyph);
    newGlyf.insert(newGlyf.end(), g.begin() + static_cast<ptrdiff_t>(start),
                   g.begin() + static_cast<ptrdiff_t>(end));
    newGlyf.resize((newGlyf.size() + 3) & ~size_t{3}, 0);
  }
  ProgramPut32(&newLoca, static_cast<uint32_t>(newGlyf.size()));
  glyf->second = std::move(newGlyf);
  loca->second = std::move(newLoca);
  head->second[50] = 0;
  head->second[51] = 1;
  if (!name.empty()) {
    auto names = tables.find(SfntTag("name"));
    tables[SfntTag("name")] =
        RenamedNameTable(names == tables.end() ? std::vector<uint8_t>() : names->second, name);
  }
  *out = Assemble(tables);
  return true;
}

Font* ProgramFont(KVObject handle) {
  Font* font = As<Font>(handle, Kind::Font);
  return font && font->face ? font : nullptr;
}

TesselErr StreamFont(KVObject handle, TesselContainer stream) {
  Font* font = ProgramFont(handle);
  if (!font || !stream) return BadArgument();
  const FacePin pin(*font);  // holds the bytes
  const FaceBytes& bytes = font->face->bytes;
  if (bytes.empty()) return Error("KV: the font's program cannot be read again");
  if (bytes.size() >= 4 && ProgramBytes{bytes.data(), bytes.size()}.U32(0) == SfntTag("ttcf"))
    return Error("KV: a member of a font collection has no font file of its own");
  if (!StreamPut(stream, bytes.data(), bytes.size())) return Error("KV: the stream refused");
  return nullptr;
}

TesselErr StreamForPDF(KVObject handle, TesselContainer stream, const int32_t* glyphs,
                       int32_t count, const char* name, uint8_t cidKeyed,
                       const float* /*vector*/, int32_t /*vectorCount*/) {
  Font* font = ProgramFont(handle);
  if (!font || !stream || count < 0 || (count > 0 && !glyphs)) return BadArgument();
  if (HookFails("StreamForPDF")) return Error("KV: StreamForPDF refused");
  const Face& face = *font->face;
  const FacePin pin(*font);  // holds the bytes
  std::vector<uint32_t> wanted;
  for (int32_t i = 0; i < count; ++i)
    if (glyphs[i] >= 0) wanted.push_back(static_cast<uint32_t>(glyphs[i]));
  std::vector<uint8_t> program;
  if (font->technology == kKVTechTrueType) {
    if (!TrueTypeSubset(face, wanted, name ? name : "", &program))
      return Error("KV: the TrueType program cannot be read");
    if (!StreamPut(stream, program.data(), program.size())) return Error("KV: the stream refused");
    return nullptr;
  }
  size_t offset = 0, length = 0;
  if ((font->technology == kKVTechType1 || font->technology == kKVTechCID) &&
      CFFBytes(face.bytes, &offset, &length)) {
    // FreeType reaches the glyphs of a bare CID-keyed program by CID, of an OpenType one by index.
    if (!pin || !CFFSubset(face.bytes.data() + offset, length,
                           offset == 0 ? static_cast<size_t>(face.index & 0xFFFF) : 0, wanted,
                           FT_IS_CID_KEYED(pin.get()), name ? name : "", cidKeyed != 0, &program))
      return Error("KV: the CFF program cannot be read");
    if (!StreamPut(stream, program.data(), program.size())) return Error("KV: the stream refused");
    return nullptr;
  }
  std::string text;
  if (font->technology == kKVTechType1 && Type1FileText(face.bytes, &text)) {
    // A Type 1 program has no CID-keyed form here.
    if (cidKeyed) return Error("KV: a Type 1 program cannot be made CID-keyed");
    RenameType1(&text, name ? name : "");
    if (!StreamPut(stream, reinterpret_cast<const uint8_t*>(text.data()), text.size()))
      return Error("KV: the stream refused");
    return nullptr;
  }
  return Error("KV: no PDF program for this kind of font");
}

}  // namespace

void AddProgramMembers(Members& m) {
  m["KVFontDictInterface/StreamFont"] = Raw(&StreamFont);
  m["KVFontDictInterface/StreamForPDF"] = Raw(&StreamForPDF);
}

}  // namespace kernova
