// PostScript font generators of the engine: Type 1 fonts as they are (PFB segments joined, the
// FontName that of the font dict, which may be a renamed copy), CFF fonts (bare or in an OpenType
// wrapper) through FontSetInit and StartData, CID-keyed CFF fonts the same way as CIDFontType 0
// fonts with their Identity-H composite font, TrueType fonts as Type 42 fonts of the tables they
// are drawn with, whose sfnts strings stay below the 65,535-byte string limit, or, used as CID
// fonts, as CIDFontType 2 fonts with their Identity-H composite font. A TrueType font for a printer
// without Type 42 fonts (mode 0, or generator flag 8 of a level-1 job) becomes a Type 1 font whose
// charstrings are made from the face's outlines. Fonts of other kinds get no generator. A
// generator defines its font once; glyph downloads after that only keep the incremental glyph
// list, since the fonts written carry every glyph.
#include <freetype/ftoutln.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <set>

#include "platform/kernova/kernova_private.h"

namespace kernova {
namespace {

constexpr size_t kStringLimit = 65534;  // even, below the PostScript string limit
constexpr int32_t kFlagSevenBit = 1;

struct Generator : Object {
  Generator() : Object(Kind::Other) {}
  ~Generator() override;
  Font* font = nullptr;  // counted
  TesselContainer stream = nullptr;
  TesselReleaseContainerProc release = nullptr;
  int32_t mode = 0;  // 2 or 3: a TrueType font used as a CID font; 1: Type 42 wanted
  // 8: no font forms beyond Type 1 (a level-1 job, and every Type 1 font); 1: 7-bit output, for
  // jobs that may carry no binary data.
  int32_t flags = 0;
  bool defined = false;
  std::set<int32_t> sent;  // the incremental glyph list
  // The glyph names the job shows, as given with the glyphs before the font was defined.
  std::vector<std::pair<uint32_t, std::string>> given;
};

std::mutex& GeneratorsLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
std::set<Generator*>& Generators() {
  static std::set<Generator*>* all = new std::set<Generator*>;
  return *all;
}

Generator::~Generator() {
  {
    std::lock_guard<std::mutex> hold(GeneratorsLock());
    Generators().erase(this);
  }
  ReleaseObject(font);
  if (stream && release) release(stream);
}

Generator* GeneratorOf(KVObject handle) {
  auto* g = static_cast<Generator*>(Live(handle, Kind::Other));
  std::lock_guard<std::mutex> hold(GeneratorsLock());
  return g && Generators().count(g) ? g : nullptr;
}

TesselErr DownloadFailed() {
  TesselGetProcFn g = BinderProc();
  if (!g) return nullptr;
  auto make = reinterpret_cast<TesselNewErrorProc>(
      g("TesselErrorInterface", "NewError", "TesselNewErrorProc"));
  return make ? make("KV generic: Download failed", "VAV", 0, 0, 0) : nullptr;
}

bool Put(TesselContainer stream, const std::string& text) {
  return StreamPut(stream, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Bytes as lowercase hexadecimal digits, 64 digits a line, the last line ended too.
void PutHexLines(std::string* out, const char* bytes, size_t count) {
  static const char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < count; ++i) {
    const auto c = static_cast<uint8_t>(bytes[i]);
    *out += kHex[c >> 4];
    *out += kHex[c & 15];
    if (i % 32 == 31 || i + 1 == count) *out += '\n';
  }
}

uint32_t Be32(const FaceBytes& b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) |
         b[at + 3];
}
uint16_t Be16(const FaceBytes& b, size_t at) {
  return static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
}

// A table of the program a Type 42 font carries, at its offset in that program.
struct SfntTable {
  uint32_t tag;
  size_t offset, length;
};

constexpr uint32_t Tag(const char (&t)[5]) {
  return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) |
         (uint32_t(uint8_t(t[2])) << 8) | uint8_t(t[3]);
}

// The tables an interpreter draws a Type 42 or CIDFontType 2 font with, and the small ones that
// describe it. Layout, kerning, bitmap and signature tables (GPOS, GSUB, kern, EBDT, EBLC, DSIG,
// MERG, meta, ...) are never read there and often are the largest.
bool Type42Table(uint32_t tag) {
  static constexpr uint32_t kKept[] = {Tag("head"), Tag("hhea"), Tag("hmtx"), Tag("loca"),
                                       Tag("glyf"), Tag("maxp"), Tag("cvt "), Tag("fpgm"),
                                       Tag("prep"), Tag("vhea"), Tag("vmtx"), Tag("cmap"),
                                       Tag("OS/2"), Tag("name"), Tag("post"), Tag("gasp")};
  return std::find(std::begin(kKept), std::end(kKept), tag) != std::end(kKept);
}

void PutBe32(std::vector<uint8_t>* out, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) (*out)[at + static_cast<size_t>(k)] = uint8_t(v >> (24 - 8 * k));
}
void PutBe16(std::vector<uint8_t>* out, size_t at, uint32_t v) {
  (*out)[at] = uint8_t(v >> 8);
  (*out)[at + 1] = uint8_t(v);
}

// The face's program with only the tables of Type42Table, each at a 4-byte aligned offset and
// padded to one, so that any table can be cut on a long-word boundary; false for a program that
// is no sfnt (or collection member) or whose directory points outside it.
bool Type42Program(const FaceBytes& b, long faceIndex, std::vector<uint8_t>* out,
                   std::vector<SfntTable>* tables) {
  if (b.size() < 12) return false;
  size_t dir = 0;
  if (Be32(b, 0) == Tag("ttcf")) {
    const size_t count = Be32(b, 8);
    if (faceIndex < 0 || static_cast<size_t>(faceIndex) >= count ||
        16 + 4 * static_cast<size_t>(faceIndex) > b.size())
      return false;
    dir = Be32(b, 12 + 4 * static_cast<size_t>(faceIndex));
    if (dir > b.size() - 12) return false;
  }
  const uint32_t version = Be32(b, dir);
  if (version != 0x00010000 && version != Tag("true")) return false;
  const size_t count = Be16(b, dir + 4);
  if (dir + 12 + 16 * count > b.size()) return false;
  std::vector<SfntTable> source;
  for (size_t i = 0; i < count; ++i) {
    const size_t record = dir + 12 + 16 * i;
    const SfntTable t{Be32(b, record), Be32(b, record + 8), Be32(b, record + 12)};
    if (t.offset > b.size() || t.length > b.size() - t.offset) return false;
    if (Type42Table(t.tag)) source.push_back(t);
  }
  // The directory in tag order, as readers search it.
  std::sort(source.begin(), source.end(),
            [](const SfntTable& x, const SfntTable& y) { return x.tag < y.tag; });
  const size_t n = source.size();
  size_t size = 12 + 16 * n;
  for (const SfntTable& t : source) size += (t.length + 3) & ~size_t{3};
  out->assign(size, 0);
  size_t selector = 0;
  while ((size_t{2} << selector) <= n) ++selector;
  PutBe32(out, 0, 0x00010000);
  PutBe16(out, 4, static_cast<uint32_t>(n));
  PutBe16(out, 6, static_cast<uint32_t>(16u << selector));
  PutBe16(out, 8, static_cast<uint32_t>(selector));
  PutBe16(out, 10, static_cast<uint32_t>(16 * n - (16u << selector)));
  tables->clear();
  size_t at = 12 + 16 * n;
  for (size_t i = 0; i < n; ++i) {
    const SfntTable& t = source[i];
    std::memcpy(out->data() + at, b.data() + t.offset, t.length);
    uint32_t sum = 0;
    for (size_t k = 0; k < t.length; k += 4) {
      uint32_t word = 0;
      for (size_t j = 0; j < 4; ++j) word = (word << 8) | (k + j < t.length ? (*out)[at + k + j] : 0);
      // head's checksum is taken with its adjustment word as zero.
      if (t.tag == Tag("head") && k == 8) word = 0;
      sum += word;
    }
    const size_t record = 12 + 16 * i;
    PutBe32(out, record, t.tag);
    PutBe32(out, record + 4, sum);
    PutBe32(out, record + 8, static_cast<uint32_t>(at));
    PutBe32(out, record + 12, static_cast<uint32_t>(t.length));
    tables->push_back({t.tag, at, t.length});
    at += (t.length + 3) & ~size_t{3};
  }
  return true;
}

// Where glyf may be cut: the even glyph starts that loca gives, relative to glyf.
std::vector<size_t> GlyphStarts(const std::vector<uint8_t>& p, const std::vector<SfntTable>& tables,
                                const SfntTable& glyf) {
  std::vector<size_t> starts;
  const SfntTable *loca = nullptr, *head = nullptr;
  for (const SfntTable& t : tables) {
    if (t.tag == Tag("loca")) loca = &t;
    if (t.tag == Tag("head") && t.length >= 54) head = &t;
  }
  if (!loca || !head) return starts;
  const bool longOffsets = ((p[head->offset + 50] << 8) | p[head->offset + 51]) != 0;
  const size_t step = longOffsets ? 4 : 2;
  for (size_t at = loca->offset; at + step <= loca->offset + loca->length; at += step) {
    const size_t offset =
        longOffsets ? (size_t{p[at]} << 24) | (size_t{p[at + 1]} << 16) | (size_t{p[at + 2]} << 8) |
                          p[at + 3]
                    : ((size_t{p[at]} << 8) | p[at + 1]) * 2;
    if (offset <= glyf.length && offset % 2 == 0) starts.push_back(offset);
  }
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  return starts;
}

// A face's TrueType program cut for the sfnts array: pieces that each stay in one string.
struct SfntsProgram {
  std::vector<uint8_t> bytes;
  std::vector<std::pair<size_t, size_t>> pieces;  // start, end, in program order
};

// Cuts the program for "<hex...00>" strings of at most kStringLimit bytes each. A string ends
// where the next table does not fit in it; a table longer than a string is cut on 4-byte
// boundaries, glyf only at glyph starts (the Type 42 rule). False when a single glyph is longer
// than a string.
bool SfntPieces(const std::vector<uint8_t>& p, const std::vector<SfntTable>& tables,
                std::vector<std::pair<size_t, size_t>>* out) {
  std::vector<std::pair<size_t, size_t>>& pieces = *out;
  pieces.clear();
  size_t at = tables.empty() ? p.size() : tables.front().offset;
  pieces.emplace_back(0, at);  // the directory
  for (const SfntTable& t : tables) {
    const size_t end = t.offset + ((t.length + 3) & ~size_t{3});
    if (end - t.offset <= kStringLimit) {
      pieces.emplace_back(t.offset, end);
    } else if (t.tag == Tag("glyf")) {
      std::vector<size_t> starts = GlyphStarts(p, tables, t);
      starts.push_back(end - t.offset);
      size_t from = 0;
      for (size_t i = 0; i < starts.size(); ++i) {
        // The farthest glyph start within reach of the piece's start.
        if (starts[i] - from > kStringLimit) {
          if (i == 0 || starts[i - 1] <= from) return false;
          pieces.emplace_back(t.offset + from, t.offset + starts[i - 1]);
          from = starts[i - 1];
          --i;
        }
      }
      if (from < end - t.offset) pieces.emplace_back(t.offset + from, end);
    } else {
      constexpr size_t kWords = kStringLimit & ~size_t{3};
      for (size_t from = t.offset; from < end; from += kWords)
        pieces.emplace_back(from, std::min(end, from + kWords));
    }
  }
  return true;
}

// The sfnts array's program of a face; false, with nothing written, when it cannot be made.
bool SfntsOfFace(const Face& face, SfntsProgram* out) {
  std::vector<SfntTable> tables;
  return Type42Program(face.bytes, face.index, &out->bytes, &tables) &&
         SfntPieces(out->bytes, tables, &out->pieces);
}

// Writes the sfnts array's strings one at a time: a CJK font's program runs to megabytes, and its
// hex text is twice that.
bool PutSfnts(TesselContainer stream, const SfntsProgram& program) {
  static const char kHex[] = "0123456789ABCDEF";
  const uint8_t* p = program.bytes.data();
  std::string text;
  auto put = [&](size_t start, size_t end) {
    // "<", a line break before each 36 bytes, two digits a byte, and the pad byte's "00>\n".
    const size_t bytes = end - start;
    text.resize(1 + (bytes + 35) / 36 + 2 * bytes + 4);
    char* out = text.data();
    *out++ = '<';
    for (size_t i = start; i < end; ++i) {
      if ((i - start) % 36 == 0) *out++ = '\n';
      *out++ = kHex[p[i] >> 4];
      *out++ = kHex[p[i] & 15];
    }
    std::memcpy(out, "00>\n", 4);
    return Put(stream, text);
  };
  size_t start = 0, end = 0;
  for (const auto& [from, to] : program.pieces) {
    if (to - start > kStringLimit && end > start) {
      if (!put(start, end)) return false;
      start = from;
    }
    end = to;
  }
  return end <= start || put(start, end);
}

// Appends a PostScript name token of any text to out.
void AppendNameToken(std::string& out, std::string_view name) {
  const auto irregular = [](unsigned char c) {
    return c <= 32 || c >= 127 || c == '(' || c == ')' || c == '<' || c == '>' || c == '[' ||
           c == ']' || c == '{' || c == '}' || c == '/' || c == '%';
  };
  if (!name.empty() && std::none_of(name.begin(), name.end(), irregular)) {
    out += '/';
    out += name;
    return;
  }
  out += '(';
  for (unsigned char c : name) {
    const char octal[4] = {'\\', static_cast<char>('0' + (c >> 6)),
                           static_cast<char>('0' + ((c >> 3) & 7)),
                           static_cast<char>('0' + (c & 7))};
    out.append(octal, sizeof octal);
  }
  out += ") cvn";
}

// A PostScript name token of any text.
std::string NameToken(std::string_view name) {
  std::string token;
  AppendNameToken(token, name);
  return token;
}

// Appends the decimal digits of value to out.
void AppendNumber(std::string& out, uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// The opening of a CID font of the Identity collection: the procset taken as `procset` says
// (kept open or popped), the name, the type, a unit matrix and the box in ems.
std::string CIDFontOpening(const std::string& fontName, int type, const char* procset, FT_Face ft,
                           double em) {
  std::string text = std::string("/CIDInit /ProcSet findresource ") + procset +
                     "\n20 dict begin\n/CIDFontName " + NameToken(fontName) +
                     " def\n/CIDFontType " + std::to_string(type) +
                     " def\n/CIDSystemInfo 3 dict dup begin /Registry (Adobe) def /Ordering "
                     "(Identity) def /Supplement 0 def end def\n/FontMatrix [1 0 0 1 0 0] def\n";
  char line[256];
  std::snprintf(line, sizeof line, "/FontBBox [%.4f %.4f %.4f %.4f] def\n", ft->bbox.xMin / em,
                ft->bbox.yMin / em, ft->bbox.xMax / em, ft->bbox.yMax / em);
  return text + line;
}

// "/Encoding ..." of a TrueType font: its built-in encoding where a (3,0) cmap, or a (1,0) cmap
// without a Unicode one, selects its glyphs by code, else StandardEncoding, whose names reach the
// glyphs through the other cmaps.
std::string EncodingOf(const Font& font, const GlyphNames& names) {
  const std::vector<std::string> symbolic = SymbolicEncoding(font, names);
  if (symbolic.empty()) return "/Encoding StandardEncoding def\n";
  std::string text = "/Encoding [";
  for (size_t code = 0; code < symbolic.size(); ++code) {
    text += code % 8 == 0 ? '\n' : ' ';
    text += NameToken(symbolic[code]);
  }
  return text + "\n] def\n";
}

bool DefineType42(Generator& g) {
  Face& face = *g.font->face;
  SfntsProgram sfnts;
  const FacePin pin(&face);
  if (!pin || !SfntsOfFace(face, &sfnts)) return false;
  FT_Face ft = pin.get();
  const double em = ft->units_per_EM ? ft->units_per_EM : 1000;
  char line[256];
  std::string text = "%!PS-TrueTypeFont\n11 dict begin\n/FontName " + NameToken(g.font->name) +
                     " def\n/FontType 42 def\n/FontMatrix [1 0 0 1 0 0] def\n/PaintType 0 def\n";
  std::snprintf(line, sizeof line, "/FontBBox [%.4f %.4f %.4f %.4f] def\n", ft->bbox.xMin / em,
                ft->bbox.yMin / em, ft->bbox.xMax / em, ft->bbox.yMax / em);
  text += line;
  const GlyphNames names = NameGlyphs(*g.font, g.given);
  text += EncodingOf(*g.font, names);
  text += "/CharStrings " + std::to_string(names.entries.size()) + " dict dup begin\n";
  // The entries go out a piece at a time: a face of thousands of glyphs made a text of hundreds
  // of kilobytes for each of its subsets, made and freed again font after font.
  constexpr size_t kPiece = 64 << 10;
  text.reserve(text.size() + kPiece + 512);
  for (const auto& [name, glyph] : names.entries) {
    AppendNameToken(text, names.View(name));
    text += ' ';
    AppendNumber(text, glyph);
    text += " def\n";
    if (text.size() >= kPiece) {
      if (!Put(g.stream, text)) return false;
      text.clear();
    }
  }
  text += "end readonly def\n/sfnts [";
  return Put(g.stream, text) && PutSfnts(g.stream, sfnts) &&
         Put(g.stream, "] def\nFontName currentdict end definefont pop\n");
}

// A TrueType font as a CIDFontType 2 font whose CIDs are its glyph ids, and the composite font of
// it under Identity-H named after it with "-Identity-H".
bool DefineCIDType2(Generator& g) {
  Face& face = *g.font->face;
  SfntsProgram sfnts;
  const FacePin pin(&face);
  if (!pin || !SfntsOfFace(face, &sfnts)) return false;
  FT_Face ft = pin.get();
  const long glyphs = ft->num_glyphs;
  // CIDs are 16-bit; the glyph ids of a font with more than 32,767 glyphs fill more than one
  // string, so the CIDMap becomes an array of strings, each a whole number of entries.
  if (glyphs <= 0 || glyphs > 65535) return false;
  constexpr long kEntriesPerString = static_cast<long>(kStringLimit / 2);
  const bool several = glyphs > kEntriesPerString;
  const double em = ft->units_per_EM ? ft->units_per_EM : 1000;
  std::string text = CIDFontOpening(g.font->name, 2, "pop", ft, em);
  text += "/CIDCount " + std::to_string(glyphs) + " def\n/GDBytes 2 def\n/CIDMap ";
  if (several) text += "[";
  static const char kHex[] = "0123456789ABCDEF";
  for (long gid = 0; gid < glyphs; ++gid) {
    if (gid % kEntriesPerString == 0) text += gid ? ">\n<" : "<";
    if (gid % 16 == 0) text += "\n";
    for (int shift : {12, 8, 4, 0}) text += kHex[(gid >> shift) & 15];
  }
  text += several ? ">] def\n" : "> def\n";
  text += "/CharStrings 1 dict dup begin /.notdef 0 def end def\n/sfnts [";
  const std::string closing = "] def\nCIDFontName currentdict end /CIDFont defineresource pop\n" +
                              NameToken(g.font->name + "-Identity-H") + " /Identity-H [" +
                              NameToken(g.font->name) + " /CIDFont findresource] composefont pop\n";
  return Put(g.stream, text) && PutSfnts(g.stream, sfnts) && Put(g.stream, closing);
}

bool IsCFFFace(const Face& face) { return face.format == "CFF"; }

// The first name of a CFF program's Name INDEX; empty when the program is too short for it.
std::string CFFName(const uint8_t* cff, size_t length) {
  if (length < 4) return {};
  const size_t at = cff[2];  // header size
  if (at + 3 > length) return {};
  const size_t count = (size_t{cff[at]} << 8) | cff[at + 1];
  const size_t offSize = cff[at + 2];
  if (count == 0 || offSize < 1 || offSize > 4 || at + 3 + 2 * offSize > length) return {};
  auto offsetAt = [&](size_t i) {
    size_t v = 0;
    for (size_t k = 0; k < offSize; ++k) v = (v << 8) | cff[at + 3 + i * offSize + k];
    return v;
  };
  const size_t data = at + 3 + (count + 1) * offSize - 1;  // offsets count from 1
  const size_t first = offsetAt(0), next = offsetAt(1);
  if (data >= length || first < 1 || next < first || next - first > 127 || next > length - data)
    return {};
  return std::string(reinterpret_cast<const char*>(cff + data + first), next - first);
}

// A CFF program read by StartData, in a data block whose byte count covers the StartData line
// too: a reader skipping the block by its count lands on "%%EndData".
std::string StartDataBlock(const std::string& name, const unsigned char* cff, size_t length) {
  std::string body = name + " " + std::to_string(length) + " StartData ";
  body.append(reinterpret_cast<const char*>(cff), length);
  body += '\n';
  return "%%BeginData: " + std::to_string(body.size()) + " Binary Bytes\n" + body + "%%EndData\n";
}

bool DefineCFF(Generator& g) {
  const FaceBytes& b = g.font->face->bytes;
  size_t offset = 0, length = 0;
  if (!CFFBytes(b, &offset, &length)) return false;
  std::string text = "/FontSetInit /ProcSet findresource begin\n" +
                     StartDataBlock(NameToken(g.font->name), b.data() + offset, length);
  // StartData defines the font under the program's own name; a font dict known by another name
  // (a copy, an alias of a standard name) is defined under its name too.
  const std::string own = CFFName(b.data() + offset, length);
  if (!own.empty() && own != g.font->name)
    text += NameToken(g.font->name) + " " + NameToken(own) + " findfont definefont pop\n";
  return Put(g.stream, text);
}

}  // namespace

// A copy made under another name (an embedded subset's tagged name) is defined under that name:
// the FontName of the clear-text part, which the program's definefont takes, is replaced.
void RenameType1(std::string* text, const std::string& name) {
  if (name.empty()) return;
  const size_t clear = std::min(text->find("eexec"), text->size());
  const size_t key = text->find("/FontName", 0);
  if (key == std::string::npos || key >= clear) return;
  size_t at = key + 9;
  while (at < clear && std::isspace(static_cast<unsigned char>((*text)[at]))) ++at;
  if (at >= clear || (*text)[at] != '/') return;
  size_t end = at + 1;
  while (end < clear && !std::isspace(static_cast<unsigned char>((*text)[end])) &&
         !std::strchr("()<>[]{}/%", (*text)[end]))
    ++end;
  text->replace(at, end - at, NameToken(name));
}

// Where the line at `at` ends, its line break included (CR, LF or CR LF).
size_t NextLine(const std::string& text, size_t at, size_t end) {
  while (at < end && text[at] != '\r' && text[at] != '\n') ++at;
  if (at < end && text[at] == '\r' && at + 1 < end && text[at + 1] == '\n') return at + 2;
  return at < end ? at + 1 : end;
}

// Where the trailer of zeros and cleartomark that follows the encrypted part ends; npos without
// one. At least 64 zeros must come before the cleartomark, so that encrypted bytes spelling the
// word are not taken for it.
size_t TrailerEnd(const std::string& text) {
  const size_t mark = text.rfind("cleartomark");
  if (mark == std::string::npos) return mark;
  size_t zeros = 0, at = mark;
  for (; at > 0; --at) {
    const char c = text[at - 1];
    if (c == '0')
      ++zeros;
    else if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
      break;
  }
  return zeros >= 64 ? mark + 11 : std::string::npos;
}

// The text of a Type 1 program file, PFB segments joined; false when it is neither form.
bool Type1FileText(const FaceBytes& b, std::string* out) {
  std::string text;
  if (b.size() >= 2 && b[0] == 0x80) {
    for (size_t at = 0; at + 2 <= b.size();) {
      if (b[at] != 0x80) return false;
      if (b[at + 1] == 3) break;
      if (at + 6 > b.size()) return false;
      const size_t n = b[at + 2] | (b[at + 3] << 8) | (b[at + 4] << 16) | (size_t{b[at + 5]} << 24);
      at += 6;
      if (n > b.size() - at) return false;
      text.append(reinterpret_cast<const char*>(b.data() + at), n);
      at += n;
    }
  } else if (b.size() >= 2 && b[0] == '%' && b[1] == '!') {
    text.assign(reinterpret_cast<const char*>(b.data()), b.size());
  } else {
    return false;
  }
  *out = std::move(text);
  return true;
}

namespace {

// A Type 1 program as it is, under the font's name; PFB segments are joined.
bool DefineType1(Generator& g) {
  std::string text;
  if (!Type1FileText(g.font->face->bytes, &text)) return false;
  RenameType1(&text, g.font->name);
  text = KernovaQuietType1Comments(text);
  if (g.flags & kFlagSevenBit) text = KernovaSevenBitType1(text);
  text += "\n";
  return Put(g.stream, text);
}

// ---- Type 1 fonts from outlines ----

// A charstring number (Type 1 encoding).
void PutNumber(std::string* cs, int32_t v) {
  if (v >= -107 && v <= 107) {
    cs->push_back(static_cast<char>(v + 139));
  } else if (v >= 108 && v <= 1131) {
    v -= 108;
    cs->push_back(static_cast<char>((v >> 8) + 247));
    cs->push_back(static_cast<char>(v & 0xFF));
  } else if (v >= -1131 && v <= -108) {
    v = -v - 108;
    cs->push_back(static_cast<char>((v >> 8) + 251));
    cs->push_back(static_cast<char>(v & 0xFF));
  } else {
    const uint32_t u = static_cast<uint32_t>(v);
    cs->push_back(static_cast<char>(255));
    for (int shift : {24, 16, 8, 0}) cs->push_back(static_cast<char>((u >> shift) & 0xFF));
  }
}

enum : char {
  kRLineTo = 5,
  kRRCurveTo = 8,
  kClosePath = 9,
  kHsbw = 13,
  kEndChar = 14,
  kRMoveTo = 21
};

// The charstring of one outline in font units: points are rounded where they are given, and each
// step is the difference of rounded points, so that nothing drifts.
struct CharstringBuilder {
  std::string cs;
  long x = 0, y = 0;
  bool open = false;
  void Op(char op) { cs.push_back(op); }
  void Delta(long tx, long ty) {
    PutNumber(&cs, static_cast<int32_t>(tx - x));
    PutNumber(&cs, static_cast<int32_t>(ty - y));
    x = tx;
    y = ty;
  }
};

long Round(double v) { return static_cast<long>(v < 0 ? v - 0.5 : v + 0.5); }

int MoveTo(const FT_Vector* to, void* user) {
  auto* b = static_cast<CharstringBuilder*>(user);
  if (b->open) b->Op(kClosePath);
  b->Delta(to->x, to->y);
  b->Op(kRMoveTo);
  b->open = true;
  return 0;
}
int LineTo(const FT_Vector* to, void* user) {
  auto* b = static_cast<CharstringBuilder*>(user);
  b->Delta(to->x, to->y);
  b->Op(kRLineTo);
  return 0;
}
int CubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  auto* b = static_cast<CharstringBuilder*>(user);
  b->Delta(c1->x, c1->y);
  b->Delta(c2->x, c2->y);
  b->Delta(to->x, to->y);
  b->Op(kRRCurveTo);
  return 0;
}
// A quadratic segment is the cubic whose controls lie two thirds of the way to its control.
int ConicTo(const FT_Vector* control, const FT_Vector* to, void* user) {
  auto* b = static_cast<CharstringBuilder*>(user);
  const double x0 = static_cast<double>(b->x), y0 = static_cast<double>(b->y);
  const double cx = static_cast<double>(control->x), cy = static_cast<double>(control->y);
  FT_Vector c1{Round(x0 + 2.0 * (cx - x0) / 3.0), Round(y0 + 2.0 * (cy - y0) / 3.0)};
  FT_Vector c2{Round(static_cast<double>(to->x) + 2.0 * (cx - static_cast<double>(to->x)) / 3.0),
               Round(static_cast<double>(to->y) + 2.0 * (cy - static_cast<double>(to->y)) / 3.0)};
  return CubicTo(&c1, &c2, to, user);
}

// Encrypts in place with the Type 1 cipher from key r.
void Encrypt(std::string* bytes, uint16_t r) {
  for (char& c : *bytes) {
    const auto cipher = static_cast<uint8_t>(static_cast<uint8_t>(c) ^ (r >> 8));
    r = static_cast<uint16_t>((cipher + r) * 52845u + 22719u);
    c = static_cast<char>(cipher);
  }
}

// The glyph's charstring (lenIV 4, encrypted); false when the glyph cannot be loaded.
bool GlyphCharstring(FT_Face ft, FT_UInt gid, std::string* out) {
  if (FT_Load_Glyph(ft, gid, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0 ||
      ft->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
    return false;
  CharstringBuilder b;
  b.cs.assign(4, '\0');
  PutNumber(&b.cs, 0);
  PutNumber(&b.cs, static_cast<int32_t>(ft->glyph->metrics.horiAdvance));
  b.Op(kHsbw);
  FT_Outline_Funcs funcs{};
  funcs.move_to = &MoveTo;
  funcs.line_to = &LineTo;
  funcs.conic_to = &ConicTo;
  funcs.cubic_to = &CubicTo;
  if (FT_Outline_Decompose(&ft->glyph->outline, &funcs, &b) != 0) return false;
  if (b.open) b.Op(kClosePath);
  b.Op(kEndChar);
  Encrypt(&b.cs, 4330);
  *out = std::move(b.cs);
  return true;
}

// "/Encoding ..." of a CFF font: the program's own encoding, by the names of its charset.
std::string CFFEncoding(Face& face) {
  std::lock_guard<std::mutex> hold(face.library->lock);
  FT_Face ft = face.OpenLocked();
  if (!ft) return "/Encoding StandardEncoding def\n";
  FT_CharMap own = nullptr;
  for (FT_Int i = 0; i < ft->num_charmaps; ++i) {
    const FT_Encoding e = ft->charmaps[i]->encoding;
    if (e == FT_ENCODING_ADOBE_STANDARD) return "/Encoding StandardEncoding def\n";
    if (e == FT_ENCODING_ADOBE_CUSTOM || e == FT_ENCODING_ADOBE_EXPERT) own = ft->charmaps[i];
  }
  if (!own) return "/Encoding StandardEncoding def\n";
  FT_CharMap before = ft->charmap;
  std::string text = "/Encoding 256 array\n0 1 255 {1 index exch /.notdef put} for\n";
  if (FT_Set_Charmap(ft, own) == 0) {
    char glyphName[64];
    for (FT_ULong code = 0; code < 256; ++code) {
      const FT_UInt gid = FT_Get_Char_Index(ft, code);
      if (gid == 0 || FT_Get_Glyph_Name(ft, gid, glyphName, sizeof glyphName) != 0) continue;
      text += "dup " + std::to_string(code) + " " + NameToken(glyphName) + " put\n";
    }
  }
  if (before) FT_Set_Charmap(ft, before);
  return text + "readonly def\n";
}

// A Type 1 font of the face's outlines under the font's name: every glyph under its glyph name
// (or "g" and its index), in font units through the FontMatrix, the private part in hexadecimal
// eexec form.
bool DefineType1FromOutlines(Generator& g) {
  Face& face = *g.font->face;
  const FacePin pin(&face);
  FT_Face ft = pin.get();
  if (!ft || !FT_IS_SCALABLE(ft) || ft->num_glyphs <= 0) return false;
  const double em = ft->units_per_EM ? ft->units_per_EM : 1000;
  char line[256];
  const std::string name = NameToken(g.font->name);
  // Each name of a glyph carries a copy of its charstring.
  const GlyphNames names = NameGlyphs(*g.font, g.given);
  std::string text = "%!PS-AdobeFont-1.0\n11 dict begin\n/FontName " + name +
                     " def\n/FontType 1 def\n/PaintType 0 def\n" +
                     (IsCFFFace(face) ? CFFEncoding(face) : EncodingOf(*g.font, names));
  std::snprintf(line, sizeof line, "/FontMatrix [%.9g 0 0 %.9g 0 0] readonly def\n", 1 / em,
                1 / em);
  text += line;
  std::snprintf(line, sizeof line, "/FontBBox {%ld %ld %ld %ld} readonly def\n",
                static_cast<long>(ft->bbox.xMin), static_cast<long>(ft->bbox.yMin),
                static_cast<long>(ft->bbox.xMax), static_cast<long>(ft->bbox.yMax));
  text += line;
  text += "currentdict end\ncurrentfile eexec\n";

  std::string priv(4, '\0');
  priv +=
      "dup /Private 8 dict dup begin\n/RD {string currentfile exch readstring pop} executeonly "
      "def\n/ND {noaccess def} executeonly def\n/NP {noaccess put} executeonly def\n"
      "/BlueValues [] def\n/MinFeature {16 16} def\n/password 5839 def\n"
      "/Subrs 0 array ND\n2 index /CharStrings " +
      std::to_string(names.entries.size()) + " dict dup begin\n";
  {
    std::lock_guard<std::mutex> hold(face.library->lock);
    std::string cs;
    long csGlyph = -1;
    for (const auto& [glyphName, gid] : names.entries) {
      if (static_cast<long>(gid) != csGlyph) {
        csGlyph = static_cast<long>(gid);
        if (!GlyphCharstring(ft, gid, &cs)) {
          if (gid == 0) return false;
          cs.clear();
        }
      }
      if (cs.empty()) continue;
      priv += NameToken(names.View(glyphName)) + " " + std::to_string(cs.size()) + " RD " + cs +
              " ND\n";
    }
  }
  priv +=
      "end\nend\nreadonly put\nnoaccess put\ndup /FontName get exch definefont pop\n"
      "mark currentfile closefile\n";
  Encrypt(&priv, 55665);
  PutHexLines(&text, priv.data(), priv.size());
  for (int i = 0; i < 8; ++i) text += std::string(64, '0') + "\n";
  text += "cleartomark\n";
  return Put(g.stream, text);
}

// A CID-keyed CFF font through StartData, which defines its CIDFont under the program's own name;
// a font dict known by another name gets a copy under its name. Then the composite font of it
// under Identity-H, named after it with "-Identity-H".
bool DefineCIDCFF(Generator& g) {
  const FaceBytes& b = g.font->face->bytes;
  size_t offset = 0, length = 0;
  if (!CFFBytes(b, &offset, &length)) return false;
  const std::string own = CFFName(b.data() + offset, length);
  if (own.empty()) return false;
  const std::string name = NameToken(g.font->name);
  std::string text = "/FontSetInit /ProcSet findresource begin\n" +
                     StartDataBlock(name, b.data() + offset, length);
  if (own != g.font->name)
    text += name + " " + NameToken(own) +
            " /CIDFont findresource dup length dict begin {1 index /FID ne {def} {pop pop} "
            "ifelse} forall /CIDFontName " +
            name + " def currentdict end /CIDFont defineresource pop\n";
  text += NameToken(g.font->name + "-Identity-H") + " /Identity-H [" + NameToken(g.font->name) +
          " /CIDFont findresource] composefont pop\n";
  return Put(g.stream, text);
}

// A CID-keyed CFF font in 7-bit form: a CIDFontType 0 font of the face's outlines, one font dict
// of Type 1 charstrings under its CIDs, whose glyph data StartData reads in hexadecimal; then the
// composite font under Identity-H as for the program itself.
bool DefineCIDType0FromOutlines(Generator& g) {
  Face& face = *g.font->face;
  const FacePin pin(&face);
  FT_Face ft = pin.get();
  if (!ft || !FT_IS_SCALABLE(ft) || ft->num_glyphs <= 0) return false;
  const double em = ft->units_per_EM ? ft->units_per_EM : 1000;
  // Charstrings by CID; a glyph that cannot be loaded is left empty. FreeType indexes a bare
  // CID-keyed CFF program by CID already (its charset's lookup would take that index for a glyph
  // id and give a subset's glyphs the wrong CIDs); only a program inside an sfnt is indexed by
  // glyph id.
  const bool indexedByCID = FT_IS_CID_KEYED(ft) && !FT_IS_SFNT(ft);
  std::map<FT_UInt, std::string> glyphs;
  {
    std::lock_guard<std::mutex> hold(face.library->lock);
    for (FT_Long gid = 0; gid < ft->num_glyphs; ++gid) {
      FT_UInt cid = static_cast<FT_UInt>(gid);
      if (!indexedByCID && FT_Get_CID_From_Glyph_Index(ft, static_cast<FT_UInt>(gid), &cid) != 0)
        cid = static_cast<FT_UInt>(gid);
      if (cid > 65535 || glyphs.count(cid)) continue;
      std::string cs;
      if (!GlyphCharstring(ft, static_cast<FT_UInt>(gid), &cs)) {
        if (gid == 0) return false;
        continue;
      }
      glyphs[cid] = std::move(cs);
    }
  }
  if (glyphs.empty()) return false;
  const size_t count = glyphs.rbegin()->first + 1;
  // The CID map: (count + 1) entries of a font dict byte and a 4-byte glyph data offset.
  std::string data((count + 1) * 5, '\0');
  auto entry = [&](size_t cid, size_t offset) {
    for (int k = 0; k < 4; ++k)
      data[cid * 5 + 1 + static_cast<size_t>(k)] =
          static_cast<char>((offset >> (24 - 8 * k)) & 0xFF);
  };
  auto it = glyphs.begin();
  for (size_t cid = 0; cid <= count; ++cid) {
    entry(cid, data.size());
    if (it != glyphs.end() && it->first == cid) {
      data += it->second;
      ++it;
    }
  }
  char line[256];
  std::string text = CIDFontOpening(g.font->name, 0, "begin", ft, em);
  text += "/FDArray 1 array dup 0 8 dict begin /FontType 1 def /PaintType 0 def\n";
  std::snprintf(line, sizeof line, "/FontMatrix [%.9g 0 0 %.9g 0 0] def\n", 1 / em, 1 / em);
  text += line;
  text +=
      "/Private 8 dict dup begin /BlueValues [] def /MinFeature {16 16} def /SubrMapOffset 0 def "
      "/SDBytes 0 def /SubrCount 0 def end def\ncurrentdict end put def\n"
      "/CIDMapOffset 0 def\n/FDBytes 1 def\n/GDBytes 4 def\n/CIDCount " +
      std::to_string(count) + " def\n";
  const std::string size = std::to_string(data.size());
  // The lines of the data: the StartData line, the hex lines and the closing ">".
  text += "%%BeginData: " + std::to_string(2 + (data.size() + 31) / 32) + " Hex Lines\n(Hex) " +
          size + " StartData\n";
  PutHexLines(&text, data.data(), data.size());
  text += ">\n%%EndData\n";
  text += NameToken(g.font->name + "-Identity-H") + " /Identity-H [" + NameToken(g.font->name) +
          " /CIDFont findresource] composefont pop\n";
  return Put(g.stream, text);
}

bool Define(Generator& g) {
  switch (g.font->technology) {
    case kKVTechTrueType:
      if (g.mode >= 2) return DefineCIDType2(g);
      return g.mode == 1 && !(g.flags & 8) ? DefineType42(g) : DefineType1FromOutlines(g);
    case kKVTechType1:
      // StartData reads its program as binary bytes only; a 7-bit job gets the CFF font's
      // outlines as a Type 1 font.
      if (!IsCFFFace(*g.font->face)) return DefineType1(g);
      // A name-keyed CFF program used as a CID font (mode 2): a CIDFont of its outlines whose
      // CIDs are its glyph ids.
      if (g.mode >= 2) return DefineCIDType0FromOutlines(g);
      return g.flags & kFlagSevenBit ? DefineType1FromOutlines(g) : DefineCFF(g);
    case kKVTechCID:
      return g.flags & kFlagSevenBit ? DefineCIDType0FromOutlines(g) : DefineCIDCFF(g);
    default:
      return false;
  }
}

// ---- Members ----

TesselErr IsCFF(KVObject font, uint8_t* out) {
  if (!out) return BadArgument();
  *out = 0;
  Font* f = As<Font>(font, Kind::Font);
  if (!f) return BadArgument();
  *out = f->face && IsCFFFace(*f->face) ? 1 : 0;
  return nullptr;
}

TesselErr NewGenerator(KVObject* out, KVObject font, TesselContainer stream, int32_t flags,
                       TesselAtom, int32_t mode, const float*, int32_t, int32_t, void*, int32_t,
                       void*) {
  if (!out) return BadArgument();
  *out = nullptr;
  Font* f = As<Font>(font, Kind::Font);
  if (!f || !stream) return BadArgument();
  // Only Type 1, CFF, CID-keyed CFF and TrueType fonts of a face of their own can be written.
  const bool cidCFF = f->technology == kKVTechCID && f->face && IsCFFFace(*f->face);
  if ((f->technology != kKVTechTrueType && f->technology != kKVTechType1 && !cidCFF) || !f->face)
    return DownloadFailed();
  TesselGetProcFn g = BinderProc();
  auto addRef = g ? reinterpret_cast<TesselAddRefContainerV2Proc>(
                        g("TesselContainerInterface", "AddRef", "TesselAddRefContainerV2Proc"))
                  : nullptr;
  auto release = g ? reinterpret_cast<TesselReleaseContainerProc>(
                         g("TesselContainerInterface", "Release", "TesselReleaseContainerProc"))
                   : nullptr;
  if (!addRef || !release || !addRef(stream)) return BadArgument();
  auto* generator = new Generator;
  AddRefObject(f);
  generator->font = f;
  generator->mode = mode;
  generator->flags = flags;
  generator->stream = stream;
  generator->release = release;
  {
    std::lock_guard<std::mutex> hold(GeneratorsLock());
    Generators().insert(generator);
  }
  *out = Hand(generator);
  return nullptr;
}

// This engine's fonts need no procsets of their own; the call only reports their VM.
TesselErr StreamProcSet(TesselContainer, int32_t, int32_t* vm, uint8_t) {
  if (vm) *vm = 0;
  return nullptr;
}

TesselErr DownloadIncr(KVObject handle, const int32_t* ids, int32_t count, const char* const* names,
                       int32_t, int32_t* vm) {
  Generator* g = GeneratorOf(handle);
  if (!g) return BadArgument();
  if (!g->defined) {
    for (int32_t i = 0; ids && names && i < count; ++i)
      if (names[i] && ids[i] > 0) g->given.emplace_back(static_cast<uint32_t>(ids[i]), names[i]);
    // The program is written from the face's bytes, which it holds while open.
    const FacePin pin(*g->font);
    if (!Define(*g)) return DownloadFailed();
    g->defined = true;
    if (vm) *vm = static_cast<int32_t>(g->font->face->bytes.size() + 2000);
  } else if (vm) {
    *vm = 0;
  }
  for (int32_t i = 0; ids && i < count; ++i) g->sent.insert(ids[i]);
  return nullptr;
}

TesselErr ClearIncrGlyphList(KVObject handle) {
  Generator* g = GeneratorOf(handle);
  if (!g) return BadArgument();
  g->sent.clear();
  return nullptr;
}

}  // namespace

void* ContainerMethod(TesselGetProcFn g, TesselContainer container, const char* member,
                      const char* type, int32_t required) {
  auto getMethod = reinterpret_cast<TesselGetMethodV3Proc>(
      g("TesselContainerInterface", "GetMethod", "TesselGetMethodV3Proc"));
  if (!getMethod) return nullptr;
  TesselAtom memberAtom = TesselStringAtomNew(member);
  TesselAtom typeAtom = TesselStringAtomNew(type);
  void* proc = nullptr;
  TesselErr error = getMethod(&proc, container, memberAtom, typeAtom, required);
  TesselStringAtomDelete(memberAtom);
  TesselStringAtomDelete(typeAtom);
  if (!error) return proc;
  if (auto releaseError = reinterpret_cast<TesselErrorReleaseProc>(
          g("TesselErrorInterface", "Release", "TesselErrorReleaseProc")))
    releaseError(error);
  return nullptr;
}

bool StreamPut(TesselContainer stream, const uint8_t* bytes, size_t size) {
  TesselGetProcFn g = BinderProc();
  if (!g || !stream || size > 0x7FFFFFFF) return false;
  void* proc = ContainerMethod(g, stream, "Write", "TesselSimpleStreamWriteProc", 1);
  if (!proc) return false;
  TesselErr error = reinterpret_cast<TesselSimpleStreamWriteProc>(proc)(
      stream, bytes, static_cast<int32_t>(size));
  if (error) {
    if (auto releaseError = reinterpret_cast<TesselErrorReleaseProc>(
            g("TesselErrorInterface", "Release", "TesselErrorReleaseProc")))
      releaseError(error);
  }
  return error == nullptr;
}

bool CFFBytes(const FaceBytes& b, size_t* offset, size_t* length) {
  auto be32 = [&](size_t at) {
    return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) |
           b[at + 3];
  };
  if (b.size() >= 4 && b[0] == 1 && b[1] == 0) {
    *offset = 0;
    *length = b.size();
    return true;
  }
  if (b.size() < 12 || be32(0) != 0x4F54544F) return false;  // 'OTTO'
  const size_t tables = (size_t{b[4]} << 8) | b[5];
  if (12 + 16 * tables > b.size()) return false;
  for (size_t i = 0; i < tables; ++i) {
    const size_t record = 12 + 16 * i;
    if (be32(record) != 0x43464620) continue;  // 'CFF '
    *offset = be32(record + 8);
    *length = be32(record + 12);
    return *offset <= b.size() && *length <= b.size() - *offset && *length > 0;
  }
  return false;
}

void AddGeneratorMembers(Members& m) {
  const std::string p = "KVPSFontGeneratorInterface/";
  m[p + "NewPSFontGenerator"] = Raw(&NewGenerator);
  m[p + "StreamProcSet"] = Raw(&StreamProcSet);
  m[p + "DownloadIncr"] = Raw(&DownloadIncr);
  m[p + "ClearIncrGlyphList"] = Raw(&ClearIncrGlyphList);
  m["KVFontDictInterface/IsCFF"] = Raw(&IsCFF);
}

}  // namespace kernova

// A font file's own header comments ("%%Title:", "%%CreationDate:", "%%EndComments", a closing
// "%%EOF") are taken for the job's structure by DSC readers once the program sits inside a job:
// in the clear-text parts, lines starting "%%" become plain comments ("% %..."), and so do "%!"
// lines but the first, the font file's header ("%!PS-AdobeFont-1.0: ..." or "%!FontType1-..."),
// with which a font resource starts. The encrypted part is never touched: the clear text ends
// at eexec, and without eexec at the first line that is no comment.
std::string KernovaQuietType1Comments(const std::string& text) {
  const size_t eexec = text.find("eexec");
  std::string out;
  out.reserve(text.size() + 64);
  // Copies [from, end), quieting the comment lines; leadingOnly stops at the first other line.
  auto quiet = [&](size_t from, size_t end, bool leadingOnly) {
    size_t at = from;
    for (size_t next; at < end; at = next) {
      next = kernova::NextLine(text, at, end);
      if (leadingOnly && text[at] != '%') break;
      const char second = at + 1 < end ? text[at + 1] : 0;
      if (text[at] == '%' && (second == '%' || (second == '!' && at > 0))) {
        out += "% ";
        out.append(text, at + 1, next - at - 1);
      } else {
        out.append(text, at, next - at);
      }
    }
    out.append(text, at, end - at);
  };
  if (eexec == std::string::npos) {
    quiet(0, text.size(), true);
    return out;
  }
  quiet(0, eexec, false);
  const size_t trailer = kernova::TrailerEnd(text);
  if (trailer == std::string::npos || trailer < eexec) {
    out.append(text, eexec, std::string::npos);
    return out;
  }
  out.append(text, eexec, trailer - eexec);
  quiet(trailer, text.size(), false);
  return out;
}

namespace kernova {
namespace {

bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A clear-text part with every byte outside printable ASCII (tab and line breaks kept) written
// the 7-bit way: as an octal escape inside strings and comments, where it reads the same, and as
// a space where PostScript takes it for white space (NUL, form feed). Other bytes outside strings
// cannot be spelled in 7 bits and stay.
void CleanText(const std::string& text, size_t from, size_t to, std::string* out) {
  int depth = 0;  // of string parentheses
  bool comment = false;
  auto octal = [&](unsigned char c) {
    char esc[5];
    std::snprintf(esc, sizeof esc, "\\%03o", c);
    *out += esc;
  };
  for (size_t at = from; at < to; ++at) {
    const auto c = static_cast<unsigned char>(text[at]);
    const bool plain = (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\r' || c == '\n';
    if (depth > 0 && c == '\\' && at + 1 < to) {
      const auto next = static_cast<unsigned char>(text[at + 1]);
      ++at;
      if ((next >= 0x20 && next < 0x7F) || next == '\r' || next == '\n') {
        *out += '\\';
        *out += static_cast<char>(next);
      } else {
        octal(next);  // an escaped byte is the byte itself
      }
      continue;
    }
    if (!plain) {
      if (depth > 0 || comment)
        octal(c);
      else
        *out += c == 0 || c == '\f' ? ' ' : static_cast<char>(c);
      continue;
    }
    *out += static_cast<char>(c);
    if (comment) {
      comment = c != '\r' && c != '\n';
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && depth > 0) {
      --depth;
    } else if (c == '%' && depth == 0) {
      comment = true;
    }
  }
}

// Where the encrypted part starting at `start` can end: just past the delimiter after its
// closefile, found by decrypting; `start` when there is no closefile before `limit`.
size_t ClosefileEnd(const std::string& text, size_t start, size_t limit) {
  static const char kWord[] = "closefile";
  uint16_t r = 55665;
  size_t matched = 0;
  for (size_t at = start; at < limit; ++at) {
    const auto cipher = static_cast<uint8_t>(text[at]);
    const auto plain = static_cast<char>(cipher ^ (r >> 8));
    r = static_cast<uint16_t>((cipher + r) * 52845u + 22719u);
    if (matched == sizeof kWord - 1) return std::min(at + 1, limit);
    matched = plain == kWord[matched] ? matched + 1 : (plain == kWord[0] ? 1 : 0);
  }
  return start;
}

}  // namespace
}  // namespace kernova

std::string KernovaSevenBitType1(const std::string& text) {
  std::string out;
  out.reserve(text.size() * 2 + 64);
  const size_t eexec = text.find("eexec");
  if (eexec == std::string::npos) {
    kernova::CleanText(text, 0, text.size(), &out);
    return out;
  }
  // eexec skips white space before its first byte, as interpreters do, and reads hexadecimal
  // when the first four bytes are hex digits: then the part is 7-bit already and ends with its
  // digits.
  size_t start = eexec + 5;
  while (start < text.size() && kernova::IsBlank(text[start])) ++start;
  bool hex = start + 4 <= text.size();
  for (size_t at = start; at < start + 4 && hex; ++at) hex = kernova::IsHexDigit(text[at]);
  size_t end = start;
  if (hex) {
    while (end < text.size() && (kernova::IsHexDigit(text[end]) || kernova::IsBlank(text[end])))
      ++end;
  } else if (const size_t trailer = kernova::TrailerEnd(text);
             trailer != std::string::npos && trailer - 11 >= start) {
    // The encrypted part ends where the zeros before cleartomark begin, but never before its own
    // closefile: its last bytes may happen to be zeros or white space.
    size_t zeros = trailer - 11;
    while (zeros > start && (text[zeros - 1] == '0' || kernova::IsBlank(text[zeros - 1]))) --zeros;
    end = std::max(zeros, kernova::ClosefileEnd(text, start, trailer - 11));
  } else {
    // Without a trailer, what follows the closefile is read as clear text again.
    const size_t closed = kernova::ClosefileEnd(text, start, text.size());
    end = closed > start ? closed : text.size();
  }
  kernova::CleanText(text, 0, start, &out);
  // Fewer than the four leading bytes every encrypted part has: nothing to decode, left as it is.
  if (hex || end - start < 4) {
    out.append(text, start, end - start);
  } else {
    if (start == eexec + 5) out += '\n';
    kernova::PutHexLines(&out, text.data() + start, end - start);
  }
  kernova::CleanText(text, end, text.size(), &out);
  return out;
}
