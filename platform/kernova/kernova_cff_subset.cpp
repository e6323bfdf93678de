// CFF subsets for PDF documents. A name-keyed program keeps every glyph id (glyphs not asked for
// become a bare endchar), since a simple font reaches its glyphs by the program's own encoding
// and names. A CID-keyed program keeps only the glyphs asked for, each under its CID, so the
// charset and FDSelect are written anew; a name-keyed program asked for as CID-keyed becomes one
// font dict of an Adobe-Identity-0 CIDFont whose CIDs are the glyph ids. Subroutines no kept glyph
// calls become a bare return, so subroutine numbers and biases stay as they were.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "platform/kernova/kernova_private.h"

namespace kernova {
namespace {

// Top and private DICT operators; escaped ones are 1200 + the second byte.
enum : uint32_t {
  kOpUniqueID = 13,
  kOpXUID = 14,
  kOpCharset = 15,
  kOpEncoding = 16,
  kOpCharStrings = 17,
  kOpPrivate = 18,
  kOpSubrs = 19,
  // An escaped operator is byte 12 and a second byte: 12 6 reads as 1206. One-byte operators end
  // at 21, so the two ranges cannot meet, and PutOp tells them apart by comparing with 1200.
  kOpCharstringType = 1206,
  kOpFontMatrix = 1207,
  kOpROS = 1230,
  kOpCIDCount = 1234,
  kOpUIDBase = 1235,
  kOpFDArray = 1236,
  kOpFDSelect = 1237,
  kOpFontName = 1238,
};

// String ids below 391 name strings built into the format, so the first item of a program's own
// String INDEX has id 391.
constexpr size_t kStandardStrings = 391;
// Work allowed for following subroutine calls; past it every subroutine is kept.
constexpr size_t kTraceBudget = size_t{1} << 26;
// Font dicts may share their bytes, so a small damaged program can name the same large
// subroutine INDEX from thousands of them: past these the program is refused.
constexpr size_t kSubrsBudget = size_t{1} << 21;
// How many bytes the written Private parts together may exceed the size of the source program.
constexpr size_t kGrowthAllowed = size_t{1} << 20;

// A place in the program, counted from its first byte. A Span carries no check of its own:
// ReadIndex and ReadPrivate test the range with Has before its bytes are read through data().
struct Span {
  size_t at = 0, size = 0;
};

struct Index {
  std::vector<Span> items;
  size_t end = 0;  // the first byte past the INDEX
};

// A view of the program that does not own its bytes, so they must outlive it. U8 and U16 read
// bytes past the end as 0, so code that must tell a missing byte from a zero asks Has first.
class Cff {
 public:
  Cff(const uint8_t* data, size_t size) : d_(data), n_(size) {}
  const uint8_t* data() const { return d_; }
  size_t size() const { return n_; }
  uint32_t U8(size_t at) const { return at < n_ ? d_[at] : 0; }
  uint32_t U16(size_t at) const { return (U8(at) << 8) | U8(at + 1); }
  // Compares with what is left instead of adding, so a huge count cannot wrap round and pass.
  bool Has(size_t at, size_t count) const { return at <= n_ && count <= n_ - at; }

  // Offsets in an INDEX count from the byte before its data, hence the -1 in base. With an INDEX
  // at 0, two items, one-byte offsets 1, 4, 6: base is 0 + 3 + 3 - 1 = 5, the items lie at 6 (3
  // bytes) and 9 (2 bytes), and end is 11.
  bool ReadIndex(size_t at, Index* out) const {
    out->items.clear();
    if (!Has(at, 2)) return false;
    const size_t count = U16(at);
    // An empty INDEX is its two count bytes alone, with no offset size or offsets after them.
    // PutIndex writes it the same way.
    if (count == 0) {
      out->end = at + 2;
      return true;
    }
    const size_t offSize = U8(at + 2);
    if (offSize < 1 || offSize > 4 || !Has(at + 3, (count + 1) * offSize)) return false;
    const size_t base = at + 3 + (count + 1) * offSize - 1;
    auto offset = [&](size_t i) {
      size_t v = 0;
      for (size_t k = 0; k < offSize; ++k) v = (v << 8) | d_[at + 3 + i * offSize + k];
      return v;
    };
    out->items.reserve(count);
    size_t previous = offset(0);
    if (previous != 1) return false;
    for (size_t i = 1; i <= count; ++i) {
      const size_t next = offset(i);
      // Offsets may repeat (an empty item) but not fall, and each item must lie inside the
      // program; later code reads the items' bytes without checking again.
      if (next < previous || !Has(base + previous, next - previous)) return false;
      out->items.push_back({base + previous, next - previous});
      previous = next;
    }
    out->end = base + previous;
    return true;
  }

 private:
  const uint8_t* d_;
  size_t n_;
};

// One operator with the operands before it. The original bytes are kept so that an entry can be
// copied unchanged, without spelling real numbers anew.
struct DictEntry {
  uint32_t op = 0;
  std::vector<double> operands;
  std::vector<uint8_t> bytes;  // operands and operator as the program spells them
};
using Dict = std::vector<DictEntry>;

// Reads a packed decimal, two nibbles a byte, until the nibble F, and leaves *at past the byte
// that held it. The bytes 0A 00 1F give the nibbles 0 A 0 0 1 F, the text "0.001". A number that
// runs off the end of the DICT counts as 0.
double RealOperand(const uint8_t* p, size_t size, size_t* at) {
  std::string text;
  while (*at < size) {
    const uint8_t b = p[(*at)++];
    for (uint32_t nibble : {uint32_t(b >> 4), uint32_t(b & 0xF)}) {
      if (nibble == 0xF) return std::strtod(text.c_str(), nullptr);
      if (nibble <= 9) text += char('0' + nibble);
      else if (nibble == 0xA) text += '.';
      else if (nibble == 0xB) text += 'E';
      else if (nibble == 0xC) text += "E-";
      else if (nibble == 0xE) text += '-';
      if (text.size() > 64) return 0;
    }
  }
  return 0;
}

// Operands gather in entry until an operator (a byte up to 21) closes it. Entries are appended to
// *out without clearing it. Bytes that start neither an operator nor a number, such as 31 or 255,
// fail the whole DICT.
bool ReadDict(const Cff& cff, Span span, Dict* out) {
  const uint8_t* p = cff.data() + span.at;
  const size_t n = span.size;
  DictEntry entry;
  size_t start = 0;
  for (size_t at = 0; at < n;) {
    const uint8_t b0 = p[at];
    if (b0 <= 21) {
      entry.op = b0;
      if (b0 == 12) {
        if (++at >= n) return false;
        entry.op = 1200 + p[at];
      }
      ++at;
      entry.bytes.assign(p + start, p + at);
      out->push_back(std::move(entry));
      entry = DictEntry();
      start = at;
    } else if (b0 == 28) {
      if (at + 3 > n) return false;
      entry.operands.push_back(int16_t((p[at + 1] << 8) | p[at + 2]));
      at += 3;
    } else if (b0 == 29) {
      if (at + 5 > n) return false;
      const uint32_t v = (uint32_t{p[at + 1]} << 24) | (uint32_t{p[at + 2]} << 16) |
                         (uint32_t{p[at + 3]} << 8) | p[at + 4];
      entry.operands.push_back(int32_t(v));
      at += 5;
    } else if (b0 == 30) {
      ++at;
      entry.operands.push_back(RealOperand(p, n, &at));
    } else if (b0 >= 32 && b0 <= 246) {
      entry.operands.push_back(int(b0) - 139);
      ++at;
    } else if (b0 >= 247 && b0 <= 254) {
      if (at + 2 > n) return false;
      // Two-byte numbers carry on where the one-byte range of -107 to 107 ends. 248 10 gives (1 <<
      // 8) + 10 + 108 = 374, and 252 10 gives -374.
      const int w = ((b0 - (b0 <= 250 ? 247 : 251)) << 8) + p[at + 1] + 108;
      entry.operands.push_back(b0 <= 250 ? w : -w);
      at += 2;
    } else {
      return false;
    }
    // 48 is the format's own limit on operands, and it also bounds what a damaged DICT can make
    // this vector hold.
    if (entry.operands.size() > 48) return false;
  }
  return true;
}

// The first entry wins when an operator is repeated. The null for a missing one may go straight to
// Whole, which refuses it.
const DictEntry* Find(const Dict& dict, uint32_t op) {
  for (const DictEntry& e : dict)
    if (e.op == op) return &e;
  return nullptr;
}

// The operand of a DICT entry that must be a whole number within limit.
bool Whole(const DictEntry* e, size_t i, size_t limit, size_t* out) {
  if (!e || i >= e->operands.size()) return false;
  const double v = e->operands[i];
  // The negated comparison also refuses a NaN, and the limit is tested before the cast, because
  // converting a double out of the target's range is undefined.
  if (!(v >= 0) || v > double(limit) || v != std::floor(v)) return false;
  *out = static_cast<size_t>(v);
  return true;
}

void PutOp(std::vector<uint8_t>* out, uint32_t op) {
  if (op >= 1200) {
    out->push_back(12);
    out->push_back(uint8_t(op - 1200));
  } else {
    out->push_back(uint8_t(op));
  }
}

// Offsets go as five-byte numbers, so a DICT's size does not depend on where things land.
void PutInt(std::vector<uint8_t>* out, int64_t v) {
  out->push_back(29);
  // Highest byte first: 1000 goes out as 29 0 0 3 232.
  for (int k = 3; k >= 0; --k) out->push_back(uint8_t(uint32_t(v) >> (8 * k)));
}

void PutEntry(std::vector<uint8_t>* out, std::initializer_list<int64_t> operands, uint32_t op) {
  for (int64_t v : operands) PutInt(out, v);
  PutOp(out, op);
}

using Bytes = std::vector<uint8_t>;

// The count takes two bytes, so callers must not pass more than 65535 items. The offset size is
// the smallest that holds the last offset, which is 1 plus the bytes of all items: items of 3 and
// 2 bytes give offsets 1, 4, 6 of one byte, while 255 bytes of data make the last offset 256 and
// need two.
void PutIndex(Bytes* out, const std::vector<Bytes>& items) {
  out->push_back(uint8_t(items.size() >> 8));
  out->push_back(uint8_t(items.size()));
  if (items.empty()) return;
  size_t total = 1;
  for (const Bytes& item : items) total += item.size();
  size_t offSize = 1;
  while (offSize < 4 && (total >> (8 * offSize)) != 0) ++offSize;
  out->push_back(uint8_t(offSize));
  size_t offset = 1;
  auto put = [&](size_t v) {
    for (size_t k = offSize; k-- > 0;) out->push_back(uint8_t(v >> (8 * k)));
  };
  put(offset);
  for (const Bytes& item : items) put(offset += item.size());
  for (const Bytes& item : items) out->insert(out->end(), item.begin(), item.end());
}

Bytes Item(const Cff& cff, Span s) { return Bytes(cff.data() + s.at, cff.data() + s.at + s.size); }

// Charstrings store a subroutine's number less this bias, which depends on how many subroutines
// there are. Among 2000 the bias is 1131, so the operand -1131 calls subroutine 0. Dropping
// subroutines could change the bias and misdirect the calls, which is why unused ones are replaced
// and not removed.
int32_t SubrBias(size_t count) { return count < 1240 ? 107 : count < 33900 ? 1131 : 32768; }

// Which subroutines the kept glyphs call. Type 2 charstrings push the subroutine number right
// before the call; a number made by arithmetic cannot be followed, and then all are kept.
class SubrTracer {
 public:
  SubrTracer(const Cff& cff, const Index& globals) : cff_(cff), globals_(globals) {
    globalUsed.assign(globals.items.size(), false);
  }
  // Follows one glyph, marking in *localUsed and globalUsed what it calls. The stack, stem count
  // and end flag start afresh; the marks, accentParts, all and the work count carry over from
  // glyph to glyph. locals is null when the glyph's font dict has no subroutines.
  void Glyph(Span charstring, const Index* locals, std::vector<bool>* localUsed) {
    locals_ = locals;
    localUsed_ = localUsed;
    stack_.clear();
    stems_ = 0;
    ended_ = false;
    Run(charstring, 0);
  }
  std::vector<bool> globalUsed;
  std::vector<uint32_t> accentParts;  // StandardEncoding codes of endchar's base and accent
  bool all = false;

 private:
  void Call(const Index& subrs, std::vector<bool>* used, int depth) {
    if (stack_.empty()) {
      all = true;
      return;
    }
    // The number is the top of the stack. One that is fractional or out of range names no
    // subroutine, so nothing is marked and the trace goes on after the call.
    const double v = stack_.back();
    stack_.pop_back();
    const double number = v + SubrBias(subrs.items.size());
    if (!(number >= 0) || number >= double(subrs.items.size()) || number != std::floor(number))
      return;
    const size_t i = static_cast<size_t>(number);
    (*used)[i] = true;
    // The stack and stem count are shared with the subroutine, as in Type 2: it may use operands
    // pushed before the call, or leave the number for the next one.
    Run(subrs.items[i], depth + 1);
  }
  void Run(Span s, int depth) {
    // The glyph itself runs at depth 0, so calls are followed ten deep; this also ends subroutines
    // that call themselves.
    if (depth > 10 || all) return;
    const uint8_t* p = cff_.data() + s.at;
    for (size_t at = 0; at < s.size && !ended_ && !all;) {
      // The count is not reset between glyphs, so it bounds the work for the whole subset. Nested
      // calls can multiply a small program into a very long trace even within the depth limit.
      if (++work_ > kTraceBudget) {
        all = true;
        return;
      }
      const uint8_t b0 = p[at];
      // Numbers are coded almost as in a DICT, but 29 is a call to a global subroutine here, and
      // 255 starts a 16.16 fixed number: the bytes 0 1 128 0 after it mean 1.5.
      if (b0 >= 32 || b0 == 28) {
        double v = 0;
        if (b0 == 28) {
          if (at + 3 > s.size) return;
          v = int16_t((p[at + 1] << 8) | p[at + 2]);
          at += 3;
        } else if (b0 <= 246) {
          v = int(b0) - 139;
          ++at;
        } else if (b0 <= 254) {
          if (at + 2 > s.size) return;
          const int w = ((b0 - (b0 <= 250 ? 247 : 251)) << 8) + p[at + 1] + 108;
          v = b0 <= 250 ? w : -w;
          at += 2;
        } else {
          if (at + 5 > s.size) return;
          const uint32_t fixed = (uint32_t{p[at + 1]} << 24) | (uint32_t{p[at + 2]} << 16) |
                                 (uint32_t{p[at + 3]} << 8) | p[at + 4];
          v = int32_t(fixed) / 65536.0;
          at += 5;
        }
        if (stack_.size() < 96) stack_.push_back(v);
        continue;
      }
      ++at;
      switch (b0) {
        case 1: case 3: case 18: case 23:  // stem hints
          // A stem takes two operands. An odd one is the glyph's width, which the division drops:
          // 5 operands are 2 stems.
          stems_ += stack_.size() / 2;
          stack_.clear();
          break;
        case 19: case 20:  // hintmask, cntrmask: implicit vstems, then the mask bytes
          stems_ += stack_.size() / 2;
          stack_.clear();
          // The mask has one bit per stem, rounded up to whole bytes, so 9 stems take 2. It has to
          // be stepped over exactly, or its bytes would be read as operators; this is what the
          // stem count is for.
          at += (stems_ + 7) / 8;
          break;
        case 10:
          if (locals_) Call(*locals_, localUsed_, depth);
          else stack_.clear();
          break;
        case 29:
          Call(globals_, &globalUsed, depth);
          break;
        case 11:
          // Only the subroutine ends here, and the caller goes on after its call; endchar below
          // sets ended_, which stops the callers too.
          return;
        case 14:
          // An endchar with four operands builds an accented glyph; the last two are the codes of
          // its base and its accent. CFFSubset must keep those glyphs as well.
          if (stack_.size() >= 4) {
            for (double code : {stack_[stack_.size() - 2], stack_[stack_.size() - 1]})
              if (code >= 0 && code <= 255) accentParts.push_back(static_cast<uint32_t>(code));
          }
          ended_ = true;
          return;
        case 12: {
          const uint32_t b1 = at < s.size ? p[at] : 0;
          ++at;
          // Operators 34 to 37 are the flex curves, which just consume operands. The others may
          // compute or store a value that later serves as a subroutine number, so the trace gives
          // up.
          if (b1 < 34 || b1 > 37) all = true;  // arithmetic and storage
          stack_.clear();
          break;
        }
        default:
          stack_.clear();
          break;
      }
    }
  }
  const Cff& cff_;
  const Index& globals_;
  const Index* locals_ = nullptr;
  std::vector<bool>* localUsed_ = nullptr;
  std::vector<double> stack_;
  size_t stems_ = 0;
  size_t work_ = 0;
  bool ended_ = false;
};

// A font dict's Private DICT and the local subroutines it points to.
struct PrivatePart {
  Dict dict;
  Index subrs;
  std::vector<bool> used;
};

bool ReadPrivate(const Cff& cff, const Dict& fontDict, PrivatePart* out) {
  const DictEntry* e = Find(fontDict, kOpPrivate);
  // A font dict without a Private DICT is accepted and leaves the part empty, with no subroutines
  // to mark.
  if (!e) return true;
  size_t size = 0, offset = 0;
  if (!Whole(e, 0, cff.size(), &size) || !Whole(e, 1, cff.size(), &offset) ||
      !cff.Has(offset, size) || !ReadDict(cff, {offset, size}, &out->dict))
    return false;
  size_t subrs = 0;
  if (const DictEntry* s = Find(out->dict, kOpSubrs)) {
    // The Subrs offset counts from the start of the Private DICT, not of the program.
    if (!Whole(s, 0, cff.size(), &subrs) || !cff.ReadIndex(offset + subrs, &out->subrs))
      return false;
  }
  out->used.assign(out->subrs.items.size(), false);
  return true;
}

// The Private DICT with its subroutines right after it, the unused ones a bare return; *dictSize
// is the DICT's own size.
Bytes WritePrivate(const Cff& cff, const PrivatePart& part, bool keepAll, size_t* dictSize) {
  Bytes dict;
  for (const DictEntry& e : part.dict)
    if (e.op != kOpSubrs) dict.insert(dict.end(), e.bytes.begin(), e.bytes.end());
  *dictSize = dict.size();
  if (part.subrs.items.empty()) return dict;
  // The entry takes 6 bytes, a five-byte number and a one-byte operator, and the subroutines
  // follow it directly. With 20 bytes of other entries the offset is 26, which is also the DICT's
  // final size.
  PutEntry(&dict, {int64_t(dict.size() + 6)}, kOpSubrs);
  *dictSize = dict.size();
  std::vector<Bytes> items;
  for (size_t i = 0; i < part.subrs.items.size(); ++i)
    items.push_back(keepAll || part.used[i] ? Item(cff, part.subrs.items[i]) : Bytes{11});
  PutIndex(&dict, items);
  return dict;
}

// The charset as one id (SID or CID) per glyph; glyph 0 has 0.
bool ReadCharset(const Cff& cff, size_t offset, size_t glyphs, std::vector<uint32_t>* out) {
  // Charset tables leave glyph 0 out and begin with glyph 1. glyphs must be at least 1, as glyphs
  // - 1 is taken below; Read refuses a program without charstrings first.
  out->assign(glyphs, 0);
  if (offset <= 2) {
    // The predefined charsets of name-keyed fonts: only their number matters here.
    for (size_t g = 1; g < glyphs; ++g) (*out)[g] = static_cast<uint32_t>(g);
    return true;
  }
  if (!cff.Has(offset, 1)) return false;
  const uint32_t format = cff.U8(offset);
  size_t at = offset + 1, g = 1;
  if (format == 0) {
    if (!cff.Has(at, 2 * (glyphs - 1))) return false;
    for (; g < glyphs; ++g, at += 2) (*out)[g] = cff.U16(at);
    return true;
  }
  if (format != 1 && format != 2) return false;
  const size_t step = format == 1 ? 3 : 4;
  while (g < glyphs) {
    if (!cff.Has(at, step)) return false;
    const uint32_t first = cff.U16(at);
    const size_t left = format == 1 ? cff.U8(at + 2) : cff.U16(at + 2);
    // A range holds its first id and how many more follow: first 34 with 2 left gives 34, 35, 36.
    // The last range may reach past the glyph count and is cut there.
    for (size_t k = 0; k <= left && g < glyphs; ++k) (*out)[g++] = first + static_cast<uint32_t>(k);
    at += step;
  }
  return true;
}

// The length of a custom Encoding, or 0 when it cannot be read.
size_t EncodingLength(const Cff& cff, size_t offset) {
  if (!cff.Has(offset, 2)) return 0;
  const uint32_t b0 = cff.U8(offset);
  size_t length = 2;
  if ((b0 & 0x7F) == 0) length += cff.U8(offset + 1);
  else if ((b0 & 0x7F) == 1) length += 2 * cff.U8(offset + 1);
  else return 0;
  // The high bit announces a supplement: a count byte, then three bytes an entry. Format 0 with 5
  // codes and 2 supplements is 2 + 5 + 1 + 6 = 14 bytes long.
  if (b0 & 0x80) {
    if (!cff.Has(offset + length, 1)) return 0;
    length += 1 + 3 * cff.U8(offset + length);
  }
  return cff.Has(offset, length) ? length : 0;
}

bool ReadFDSelect(const Cff& cff, size_t offset, size_t glyphs, size_t fds,
                  std::vector<uint32_t>* out) {
  out->assign(glyphs, 0);
  if (!cff.Has(offset, 1)) return false;
  const uint32_t format = cff.U8(offset);
  if (format == 0) {
    if (!cff.Has(offset + 1, glyphs)) return false;
    for (size_t g = 0; g < glyphs; ++g) (*out)[g] = cff.U8(offset + 1 + g);
  } else if (format == 3) {
    const size_t ranges = cff.U16(offset + 1);
    // After the three-byte ranges stands a two-byte glyph number that ends the last one, so each
    // range can take its end from the two bytes that follow it.
    if (ranges == 0 || !cff.Has(offset + 3, 3 * ranges + 2)) return false;
    for (size_t r = 0; r < ranges; ++r) {
      const size_t at = offset + 3 + 3 * r;
      const size_t first = cff.U16(at), next = cff.U16(at + 3);
      for (size_t g = first; g < next && g < glyphs; ++g) (*out)[g] = cff.U8(at + 2);
    }
  } else {
    return false;
  }
  // CFFSubset uses these numbers to index fdPrivate without a check, so a glyph with a font dict
  // that does not exist fails the program here.
  for (uint32_t fd : *out)
    if (fd >= fds) return false;
  return true;
}

// The parsed program. Its Index members hold places in the caller's bytes, which must stay valid
// while it is used. A name-keyed program has one entry in privates and in fdPrivate, and leaves
// fontDicts and fdSelect empty.
struct Source {
  Source(const uint8_t* data, size_t size) : cff(data, size) {}
  Cff cff;
  Bytes header;
  std::vector<Bytes> names;
  Dict top;
  Index strings, globals, charStrings;
  std::vector<uint32_t> charset;
  bool cid = false;
  std::vector<Dict> fontDicts;       // CID-keyed: the FDArray
  std::vector<PrivatePart> privates;  // one per distinct Private DICT of the font dicts
  std::vector<size_t> fdPrivate;      // each font dict's entry in privates
  std::vector<uint32_t> fdSelect;
  size_t charsetOffset = 0;
};

bool Read(const uint8_t* data, size_t size, size_t fontIndex, Source* s) {
  const Cff& cff = s->cff;
  if (size < 4 || cff.U8(0) != 1 || cff.U8(2) < 4) return false;
  Index names, tops;
  // The Name, Top DICT, String and Global Subr INDEXes follow one another without offsets pointing
  // to them, so each is found from the end of the one before.
  if (!cff.ReadIndex(cff.U8(2), &names) || !cff.ReadIndex(names.end, &tops) ||
      names.items.size() != tops.items.size() || names.items.empty() ||
      !cff.ReadIndex(tops.end, &s->strings) || !cff.ReadIndex(s->strings.end, &s->globals))
    return false;
  if (fontIndex >= names.items.size()) fontIndex = 0;
  s->header.assign(data, data + 4);
  s->names.push_back(Item(cff, names.items[fontIndex]));
  if (!ReadDict(cff, tops.items[fontIndex], &s->top)) return false;
  size_t offset = 0;
  if (!Whole(Find(s->top, kOpCharStrings), 0, size, &offset) ||
      !cff.ReadIndex(offset, &s->charStrings) || s->charStrings.items.empty())
    return false;
  const size_t glyphs = s->charStrings.items.size();
  if (const DictEntry* e = Find(s->top, kOpCharset))
    if (!Whole(e, 0, size, &s->charsetOffset)) return false;
  if (!ReadCharset(cff, s->charsetOffset, glyphs, &s->charset)) return false;
  s->cid = Find(s->top, kOpROS) != nullptr;
  if (!s->cid) {
    s->privates.emplace_back();
    s->fdPrivate.push_back(0);
    return ReadPrivate(cff, s->top, &s->privates[0]);
  }
  // The predefined charsets list string ids, while the charset of a CID-keyed program must give
  // CIDs.
  if (s->charsetOffset <= 2) return false;
  Index fdArray;
  if (!Whole(Find(s->top, kOpFDArray), 0, size, &offset) || !cff.ReadIndex(offset, &fdArray) ||
      fdArray.items.empty())
    return false;
  size_t subrs = 0;
  std::map<std::vector<double>, size_t> byPrivate;  // font dicts sharing a Private DICT share it
  for (const Span& item : fdArray.items) {
    s->fontDicts.emplace_back();
    if (!ReadDict(cff, item, &s->fontDicts.back())) return false;
    const DictEntry* e = Find(s->fontDicts.back(), kOpPrivate);
    // The key is the Private operands, size and offset. A new key gets the index its part is about
    // to have in privates, a known one the index of the part already read. Font dicts without a
    // Private entry share the empty key.
    const auto [it, added] =
        byPrivate.emplace(e ? e->operands : std::vector<double>(), s->privates.size());
    s->fdPrivate.push_back(it->second);
    if (!added) continue;
    s->privates.emplace_back();
    if (!ReadPrivate(cff, s->fontDicts.back(), &s->privates.back())) return false;
    subrs += s->privates.back().subrs.items.size();
    if (subrs > kSubrsBudget) return false;
  }
  // With a single font dict there is nothing to select, so a missing FDSelect is accepted and
  // every glyph uses dict 0.
  if (fdArray.items.size() == 1 && !Find(s->top, kOpFDSelect)) {
    s->fdSelect.assign(glyphs, 0);
    return true;
  }
  return Whole(Find(s->top, kOpFDSelect), 0, size, &offset) &&
         ReadFDSelect(cff, offset, glyphs, fdArray.items.size(), &s->fdSelect);
}

// The top DICT entries that stay as they are: everything but what points into the program,
// the unique ids (a subset is another font) and what the CID-keyed form writes itself.
bool KeptTopEntry(uint32_t op, bool cidOut) {
  switch (op) {
    case kOpUniqueID: case kOpXUID: case kOpCharset: case kOpEncoding: case kOpCharStrings:
    case kOpPrivate: case kOpFDArray: case kOpFDSelect: case kOpUIDBase:
      return false;
    case kOpROS: case kOpCIDCount:
      return !cidOut;
    default:
      return true;
  }
}

// The FontMatrix entry [v 0 0 v 0 0] of a scale written as digits and a point.
Bytes ScaleMatrixEntry(const char* digits) {
  std::vector<uint8_t> nibbles;
  // For "0.001" the nibbles are 0 A 0 0 1 and the closing F, packed as 0A 00 1F. A second F fills
  // the last byte when the count is odd.
  for (const char* c = digits; *c; ++c) nibbles.push_back(*c == '.' ? 0xA : uint8_t(*c - '0'));
  nibbles.push_back(0xF);
  if (nibbles.size() % 2) nibbles.push_back(0xF);
  Bytes d;
  for (int k = 0; k < 2; ++k) {
    d.push_back(30);
    for (size_t i = 0; i < nibbles.size(); i += 2)
      d.push_back(uint8_t(nibbles[i] << 4 | nibbles[i + 1]));
    // 139 is the one-byte number 0, so two rounds of the scale and two zeros make the six
    // operands.
    d.insert(d.end(), {139, 139});
  }
  PutOp(&d, kOpFontMatrix);
  return d;
}

// StandardEncoding's codes above 160, in the order of their standard strings from 96 on; codes
// 32 to 126 are strings 1 to 95. Accented glyphs built by endchar name their parts by these.
constexpr uint8_t kStandardHighCodes[] = {
    161, 162, 163, 164, 165, 166, 167, 168, 169, 170, 171, 172, 173, 174, 175, 177, 178, 179,
    180, 182, 183, 184, 185, 186, 187, 188, 189, 191, 193, 194, 195, 196, 197, 198, 199, 200,
    202, 203, 205, 206, 207, 208, 225, 227, 232, 233, 234, 235, 241, 245, 248, 249, 250, 251};

// Code 65 gives string 34; code 193 stands at index 28 of the table and gives 124. Codes without a
// glyph give 0, the string of glyph 0, which CFFSubset has already kept.
uint32_t StandardEncodingSID(uint32_t code) {
  if (code >= 32 && code <= 126) return code - 31;
  for (size_t i = 0; i < sizeof kStandardHighCodes; ++i)
    if (kStandardHighCodes[i] == code) return static_cast<uint32_t>(96 + i);
  return 0;
}

}  // namespace

// Works in three steps: read the program, find the glyphs and subroutines to keep, then build the
// parts and lay them out. A CID-keyed program stays so whatever cidKeyed says, and glyphsAreCIDs
// matters only for such a program. An empty name keeps the program's own. *out is untouched when
// the answer is false.
bool CFFSubset(const uint8_t* data, size_t size, size_t fontIndex,
               const std::vector<uint32_t>& glyphs, bool glyphsAreCIDs, const std::string& name,
               bool cidKeyed, std::vector<uint8_t>* out) {
  Source s(data, size);
  if (!Read(data, size, fontIndex, &s)) return false;
  const Cff& cff = s.cff;
  const size_t count = s.charStrings.items.size();
  size_t charstringType = 2;
  if (const DictEntry* e = Find(s.top, kOpCharstringType))
    if (!Whole(e, 0, 2, &charstringType)) return false;

  // The glyphs kept, by glyph id; the ids asked for are CIDs for a bare CID-keyed program.
  std::vector<bool> keep(count, false);
  // Glyph 0 must stay whatever was asked for: it is the first glyph of the output, and the charset
  // written below leaves it out as implied.
  keep[0] = true;
  if (glyphsAreCIDs && s.cid) {
    std::map<uint32_t, size_t> byCID;
    // Going down from the last glyph lets the lowest one win when a CID occurs twice.
    for (size_t g = count; g-- > 0;) byCID[s.charset[g]] = g;
    for (uint32_t cid : glyphs)
      if (auto it = byCID.find(cid); it != byCID.end()) keep[it->second] = true;
  } else {
    for (uint32_t g : glyphs)
      if (g < count) keep[g] = true;
  }
  // SubrTracer understands Type 2 charstrings alone, so with another type all glyphs and
  // subroutines are kept.
  if (charstringType != 2) keep.assign(count, true);
  SubrTracer tracer(cff, s.globals);
  std::vector<size_t> work;
  for (size_t g = count; g-- > 0;)
    if (keep[g]) work.push_back(g);
  std::map<uint32_t, size_t> bySID;
  // Tracing a glyph may reveal accent parts, which join the list. A glyph is queued only when its
  // keep mark is first set, so each is traced once and the loop ends.
  while (charstringType == 2 && !work.empty()) {
    const size_t g = work.back();
    work.pop_back();
    PrivatePart& part = s.privates[s.cid ? s.fdPrivate[s.fdSelect[g]] : 0];
    tracer.Glyph(s.charStrings.items[g], part.subrs.items.empty() ? nullptr : &part.subrs,
                 &part.used);
    // Accent parts are found through string ids, and the charset of a CID-keyed program holds CIDs
    // instead.
    if (s.cid || tracer.accentParts.empty()) continue;
    if (bySID.empty())
      for (size_t k = count; k-- > 0;) bySID[s.charset[k]] = k;
    for (uint32_t code : tracer.accentParts) {
      auto it = bySID.find(StandardEncodingSID(code));
      if (it != bySID.end() && !keep[it->second]) {
        keep[it->second] = true;
        work.push_back(it->second);
      }
    }
    tracer.accentParts.clear();
  }
  const bool allSubrs = tracer.all || charstringType != 2;

  const bool cidOut = s.cid || cidKeyed;
  // CIDs of the output: the program's own for a bare CID-keyed one, else the glyph ids.
  std::vector<size_t> kept;
  // Name-keyed output lists all glyphs so that ids do not move. CID-keyed output closes the gaps:
  // kept glyphs 0, 5, 9 become glyphs 0, 1, 2, and the charset gives them their CIDs.
  for (size_t g = 0; g < count; ++g)
    if (keep[g] || !cidOut) kept.push_back(g);
  auto cidOf = [&](size_t g) -> uint32_t {
    return s.cid && glyphsAreCIDs ? s.charset[g] : static_cast<uint32_t>(g);
  };
  // Set when a CID-keyed program's glyphs go out under their glyph ids instead of its own CIDs.
  // Its registry and ordering would then describe the wrong characters, so Adobe-Identity replaces
  // them.
  bool renumbered = false;
  for (size_t g : kept) renumbered |= s.cid && cidOf(g) != s.charset[g];

  std::vector<Bytes> strings;
  for (const Span& item : s.strings.items) strings.push_back(Item(cff, item));
  auto addString = [&](const char* text) {
    strings.emplace_back(text, text + std::strlen(text));
    // The new string's id: with 10 strings already there it is 391 + 11 - 1 = 401.
    return int64_t(kStandardStrings + strings.size() - 1);
  };
  int64_t registry = 0, ordering = 0;
  if (cidOut && (!s.cid || renumbered)) {
    registry = addString("Adobe");
    ordering = addString("Identity");
  }
  // String ids are two-byte numbers, so the standard and own strings together must fit in them.
  if (strings.size() > 0xFFFF - kStandardStrings) return false;

  std::vector<Bytes> charStrings;
  for (size_t g : kept)
    charStrings.push_back(keep[g] ? Item(cff, s.charStrings.items[g]) : Bytes{14});
  std::vector<Bytes> privates;
  std::vector<size_t> privateSizes(s.privates.size());
  size_t written = 0;
  for (size_t i = 0; i < s.privates.size(); ++i) {
    privates.push_back(WritePrivate(cff, s.privates[i], allSubrs, &privateSizes[i]));
    // A subset is never much larger than its program unless damage makes Private DICTs overlap.
    written += privates.back().size();
    if (written > size + kGrowthAllowed) return false;
  }

  Bytes charset;
  // Format 0, a plain list of two-byte ids in output order, starting with glyph 1.
  charset.push_back(0);
  for (size_t i = 1; i < kept.size(); ++i) {
    const uint32_t id = cidOut ? cidOf(kept[i]) : s.charset[kept[i]];
    charset.push_back(uint8_t(id >> 8));
    charset.push_back(uint8_t(id));
  }
  const bool predefinedCharset = !cidOut && s.charsetOffset <= 2;
  Bytes encoding;
  size_t encodingValue = 0;
  if (!cidOut) {
    if (const DictEntry* e = Find(s.top, kOpEncoding)) {
      if (!Whole(e, 0, size, &encodingValue)) return false;
      // 0 and 1 are the numbers of predefined encodings; anything higher is an offset. A custom
      // table maps codes to glyph ids, which name-keyed output does not change, so its bytes can
      // be copied.
      if (encodingValue > 1) {
        const size_t length = EncodingLength(cff, encodingValue);
        if (length == 0) return false;
        encoding.assign(data + encodingValue, data + encodingValue + length);
      }
    }
  }
  Bytes fdSelect;
  if (cidOut) {
    std::vector<std::pair<size_t, uint32_t>> ranges;
    for (size_t i = 0; i < kept.size(); ++i) {
      const uint32_t fd = s.cid ? s.fdSelect[kept[i]] : 0;
      // A range starts where the font dict changes. Kept glyphs with dicts 0 0 1 1 1 give the
      // ranges (0, 0) and (2, 1), closed by the glyph count 5.
      if (ranges.empty() || ranges.back().second != fd) ranges.emplace_back(i, fd);
    }
    fdSelect = {3, uint8_t(ranges.size() >> 8), uint8_t(ranges.size())};
    for (const auto& [first, fd] : ranges)
      fdSelect.insert(fdSelect.end(), {uint8_t(first >> 8), uint8_t(first), uint8_t(fd)});
    fdSelect.insert(fdSelect.end(), {uint8_t(kept.size() >> 8), uint8_t(kept.size())});
  }
  uint32_t maxCID = 0;
  for (size_t g : kept) maxCID = std::max(maxCID, cidOf(g));
  size_t cidCount = 0;
  // 8720 is the format's default for a CIDFont that does not state its count. The next line raises
  // the count where a kept CID needs more.
  if (!Whole(Find(s.top, kOpCIDCount), 0, 0xFFFFFFFF, &cidCount)) cidCount = s.cid ? 8720 : 0;
  cidCount = std::max<size_t>(cidCount, size_t{maxCID} + 1);

  // Where each part lands; the DICTs are the same size whatever the offsets.
  struct Layout {
    size_t charset = 0, encoding = 0, fdSelect = 0, charStrings = 0, fdArray = 0;
    std::vector<size_t> privates;
  } at;
  at.privates.assign(privates.size(), 0);
  auto fontDict = [&](size_t i) {
    Bytes d;
    if (s.cid) {
      for (const DictEntry& e : s.fontDicts[i])
        if (e.op != kOpPrivate) d.insert(d.end(), e.bytes.begin(), e.bytes.end());
    } else {
      // One font dict under the top dict's matrix, which readers multiply by this one.
      d = {140, 139, 139, 140, 139, 139, 12, 7};
    }
    const size_t p = s.fdPrivate[i];
    PutEntry(&d, {int64_t(privateSizes[p]), int64_t(at.privates[p])}, kOpPrivate);
    return d;
  };
  auto topDict = [&]() {
    Bytes d;
    // ROS has to be the first operator of a CIDFont's top DICT, as readers know the font's kind by
    // it. It is written ahead of the kept entries, and the loop over them skips it.
    if (cidOut) {
      if (s.cid && !renumbered) {
        const DictEntry* ros = Find(s.top, kOpROS);
        d.insert(d.end(), ros->bytes.begin(), ros->bytes.end());
      } else {
        PutEntry(&d, {registry, ordering, 0}, kOpROS);
      }
    }
    for (const DictEntry& e : s.top)
      if (KeptTopEntry(e.op, cidOut) && !(s.cid && e.op == kOpROS))
        d.insert(d.end(), e.bytes.begin(), e.bytes.end());
    // The font dict made for this case carries an identity matrix, so the scale of 1/1000 that a
    // missing FontMatrix stands for has to be spelled out here.
    if (cidOut && !s.cid && !Find(s.top, kOpFontMatrix)) {
      const Bytes matrix = ScaleMatrixEntry("0.001");
      d.insert(d.end(), matrix.begin(), matrix.end());
    }
    if (predefinedCharset) {
      PutEntry(&d, {int64_t(s.charsetOffset)}, kOpCharset);
    } else {
      PutEntry(&d, {int64_t(at.charset)}, kOpCharset);
    }
    // Encoding 0 is the default and needs no entry.
    if (!cidOut && (encodingValue > 0 || !encoding.empty()))
      PutEntry(&d, {int64_t(encoding.empty() ? encodingValue : at.encoding)}, kOpEncoding);
    PutEntry(&d, {int64_t(at.charStrings)}, kOpCharStrings);
    if (cidOut) {
      PutEntry(&d, {int64_t(cidCount)}, kOpCIDCount);
      PutEntry(&d, {int64_t(at.fdArray)}, kOpFDArray);
      PutEntry(&d, {int64_t(at.fdSelect)}, kOpFDSelect);
    } else if (!privates.empty() && Find(s.top, kOpPrivate)) {
      PutEntry(&d, {int64_t(privateSizes[0]), int64_t(at.privates[0])}, kOpPrivate);
    }
    return d;
  };
  std::vector<Bytes> nameItems;
  nameItems.push_back(name.empty() ? s.names[0] : Bytes(name.begin(), name.end()));
  // The DICTs hold offsets to parts that come after them. The first pass writes them with zeros
  // just to learn the sizes and fill in at; the second repeats the layout with the real offsets.
  // This works because PutInt's fixed width keeps the DICTs the same size in both passes.
  for (int pass = 0; pass < 2; ++pass) {
    Bytes head = s.header;
    // Only four header bytes were kept, so the header size must say 4 even if the source's header
    // was longer.
    head[2] = 4;
    PutIndex(&head, nameItems);
    PutIndex(&head, {topDict()});
    PutIndex(&head, strings);
    PutIndex(&head, [&] {
      std::vector<Bytes> items;
      for (size_t i = 0; i < s.globals.items.size(); ++i)
        items.push_back(allSubrs || tracer.globalUsed[i] ? Item(cff, s.globals.items[i]) : Bytes{11});
      return items;
    }());
    // This order, charset, Encoding, FDSelect, CharStrings, FDArray, Private parts, must match the
    // order in which the bytes are appended at the end of the second pass.
    size_t offset = head.size();
    at.charset = offset;
    if (!predefinedCharset) offset += charset.size();
    at.encoding = offset;
    offset += encoding.size();
    at.fdSelect = offset;
    offset += fdSelect.size();
    at.charStrings = offset;
    Bytes body;
    PutIndex(&body, charStrings);
    offset += body.size();
    at.fdArray = offset;
    if (cidOut) {
      std::vector<Bytes> dicts;
      // fontDict reads at.privates before the loop below sets it in this pass, so the second pass
      // uses the first one's values, which come out the same again.
      for (size_t i = 0; i < s.fdPrivate.size(); ++i) dicts.push_back(fontDict(i));
      Bytes fdArray;
      PutIndex(&fdArray, dicts);
      offset += fdArray.size();
      body.insert(body.end(), fdArray.begin(), fdArray.end());
    }
    for (size_t i = 0; i < privates.size(); ++i) {
      at.privates[i] = offset;
      offset += privates[i].size();
      body.insert(body.end(), privates[i].begin(), privates[i].end());
    }
    // Offsets are written as signed 32-bit numbers.
    if (offset > 0x7FFFFFFF) return false;
    if (pass == 0) continue;
    out->clear();
    out->reserve(offset);
    out->insert(out->end(), head.begin(), head.end());
    if (!predefinedCharset) out->insert(out->end(), charset.begin(), charset.end());
    out->insert(out->end(), encoding.begin(), encoding.end());
    out->insert(out->end(), fdSelect.begin(), fdSelect.end());
    out->insert(out->end(), body.begin(), body.end());
  }
  return true;
}

}  // namespace kernova
