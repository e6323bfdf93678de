// ToUnicode maps of fonts made for writing, per-code Unicode overrides and glyph runs mapped back
// to their characters.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "editing/fonts/pde_font_private.h"
#include "editing/fonts/pde_font_write.h"
#include "editing/fonts/pde_kv_adaptors.h"
#include "editing/fonts/pde_sys_font.h"
#include "editing/pde_doc_records.h"
#include "editing/pe_utils.h"
#include "cos/cos_streams.h"
#include "support/core/as_containers.h"
#include "support/core/as_memory.h"

namespace {

// Shared by the override table and the used-code table.
constexpr ASUns16 kToUniBuckets = 523;
// The CMap format allows at most 100 entries in one bfchar block.
constexpr ASInt32 kToUniBlock = 100;
constexpr ASInt32 kToUniMaxUnits = 64;

// UTF-32 to UTF-16BE, at most 64 units; a pair is never split, and values outside Unicode
// become U+FFFD rather than a broken sequence.
std::string ToUniUtf16(const ASUns32* values) {
  std::string out;
  ASInt32 units = 0;
  // The list ends at its first zero value, so callers must supply that terminator.
  for (const ASUns32* v = values; *v; ++v) {
    ASUns32 u = *v;
    if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) u = 0xFFFD;
    const ASInt32 need = u > 0xFFFF ? 2 : 1;
    // With 63 units written, a character needing a pair ends the text here, even if a shorter one
    // follows.
    if (units + need > kToUniMaxUnits) break;
    auto put = [&](ASUns32 unit) {
      out += static_cast<char>(unit >> 8);
      out += static_cast<char>(unit & 0xFF);
    };
    if (need == 2) {
      // For U+1F600 the offset is 0xF600: the top bits give 0x3D and the unit D83D, the low ten
      // bits give 0x200 and the unit DE00.
      put(0xD800 + ((u - 0x10000) >> 10));
      put(0xDC00 + ((u - 0x10000) & 0x3FF));
    } else {
      put(u);
    }
    units += need;
  }
  return out;
}

// Makes the table on first use and marks the font as owing a ToUnicode map, in the saved flags as
// well. Each value is a pointer to a heap array that the table does not free, so whoever removes
// an entry must free its array.
ASHashTable* ToUniOverrides(PDEFont font) {
  if (!font->unicodeOverrides) {
    font->unicodeOverrides =
        ASHashTableNew(kToUniBuckets, sizeof(ASUns16), sizeof(ASUns32*), nullptr, nullptr);
    font->flags |= kPDEFontToUnicodePending;
    font->savedFlags |= kPDEFontToUnicodePending;
  }
  return font->unicodeOverrides;
}

// "<41> " or "<4142> ".
std::string ToUniCodeText(ASUns32 code, bool oneByte) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "<";
  const int digits = oneByte ? 2 : 4;
  for (int i = digits - 1; i >= 0; --i) out += kHex[(code >> (4 * i)) & 0xF];
  return out + "> ";
}

void ToUniPut(PEDataBuffer buffer, const char* line) {
  PEWriteCString(buffer, line);
  PEWriteLF(buffer);
}

}  // namespace

// Builds the CMap text in two passes: gather a code and text pair for each listed code, then print
// them in blocks. unicodeList runs parallel to codeList and holds, per code, a length byte
// followed by that many bytes of UTF-16BE. Overrides matched here are used up and leave the font's
// table.
PEDataBuffer PDEFontWriteToUnicodeCMap(PEDataBuffer unicodeList, PDEFont font,
                                       PEDataBuffer codeList) {
  PERaiseIfNull(font);
  const bool wide = PDEFontUsesTwoByteCodes(font) ||
                    (font->encoding && PDESysEncodingIsUnicodeCMap(font->encoding));
  // Entries first, so the block headers know the total.
  std::vector<std::pair<std::string, std::string>> entries;
  const ASInt32 codes = codeList ? PDEFontListCount(codeList, 4) : 0;
  if (unicodeList) PEDataBufferSeek(unicodeList, 0);
  for (ASInt32 i = 0; i < codes; ++i) {
    const ASUns32 code = PDEFontListGet(codeList, i);
    std::string text;
    if (unicodeList) {
      ASUns8 length = 0;
      // A missing or zero-length record leaves the text empty, and the code then maps to U+FFFD.
      // The zero-length byte still has to be read, or every later code would take its neighbour's
      // text.
      if (PEDataBufferRead(unicodeList, &length, 1) == 1 && length) {
        text.resize(length);
        // Cuts the text to what was really read when the list ends early.
        text.resize(static_cast<size_t>(PEDataBufferRead(unicodeList, text.data(), length)));
      }
    }
    if (text.empty()) text = std::string("\xFF\xFD", 2);
    const ASUns16 key = static_cast<ASUns16>(code & 0xFFFF);
    if (font->unicodeOverrides) {
      if (void* slot = ASHashTableFind(font->unicodeOverrides, &key)) {
        // The pointer is copied out before the entry is removed, because the slot belongs to the
        // table; the array itself is freed last.
        ASUns32* values = FontOverrideAt(slot);
        const std::string over = ToUniUtf16(values);
        if (!over.empty()) text = over;
        // Taken out so that the pass over the remaining overrides does not list this code a second
        // time.
        ASHashTableRemove(font->unicodeOverrides, &key);
        ASFree(values);
        if (font->overrideCount > 0) --font->overrideCount;
      }
    }
    entries.emplace_back(ToUniCodeText(key, !wide && ((code >> 8) & 0xFF) == 0), text);
  }
  if (font->unicodeOverrides) {
    struct Left {
      std::vector<std::pair<std::string, std::string>>* entries;
    } left{&entries};
    // What is left are overrides for codes absent from codeList. They are added after the listed
    // ones and stay in the table.
    ASHashTableEnum(
        font->unicodeOverrides,
        [](void* data, void* key, void* value) -> ASInt32 {
          ASUns16 code = 0;
          std::memcpy(&code, key, sizeof code);
          std::string text = ToUniUtf16(FontOverrideAt(value));
          if (text.empty()) text = std::string("\xFF\xFD", 2);
          static_cast<Left*>(data)->entries->emplace_back(ToUniCodeText(code, false), text);
          return 1;
        },
        &left);
  }

  // Held by a smart pointer until the end, so a raise during writing frees the buffer; release
  // then hands it to the caller.
  std::unique_ptr<PEDataBufferRec, PEDataBufferCloser> out(PEDataBufferNew());
  PEDataBuffer b = out.get();
  const std::string registry = ASAtomGetString(PDESysEncodingCJKRegistry());
  ToUniPut(b, "/CIDInit /ProcSet findresource begin");
  ToUniPut(b, "12 dict begin");
  ToUniPut(b, "begincmap");
  ToUniPut(b, "CIDSystemInfo");
  ToUniPut(b, ("<< /Registry (" + registry + ")").c_str());
  ToUniPut(b, "/Ordering (UCS) /Supplement 0 >> def");
  ToUniPut(b, ("/CMapName /" + registry + "-Identity-UCS def").c_str());
  ToUniPut(b, "/CMapType 2 def");
  ToUniPut(b, "1 begincodespacerange");
  ToUniPut(b, "<0000> <FFFF>");
  ToUniPut(b, "endcodespacerange");
  const ASInt32 total = static_cast<ASInt32>(entries.size());
  for (ASInt32 i = 0; i < total; ++i) {
    if (i % kToUniBlock == 0) {
      if (i) ToUniPut(b, "endbfchar");
      // With 250 entries the headers read 100, 100 and 50, since the last takes min(250 - 200,
      // 100).
      const std::string head = std::to_string(std::min(total - i, kToUniBlock)) + " beginbfchar";
      ToUniPut(b, head.c_str());
    }
    PEWriteCString(b, entries[i].first.c_str());
    // Passed with its size because UTF-16BE text is full of zero bytes: "A" is 00 41 and would
    // look empty as a C string.
    PEWriteHexString(b, reinterpret_cast<const ASUns8*>(entries[i].second.data()),
                     static_cast<ASInt32>(entries[i].second.size()));
    PEWriteLF(b);
  }
  ToUniPut(b, "endbfchar");
  ToUniPut(b, "endcmap CMapName currentdict /CMap defineresource pop end end");
  return out.release();
}

// ---- Overrides and glyph runs ----

PDEUnicodeRangeList* PDEUnicodeRangeListAppend(PDEUnicodeRangeList* list, ASInt32 firstRun,
                                               ASInt32 runCount, ASInt32 firstChar,
                                               ASInt32 charCount) {
  if (!list) list = static_cast<PDEUnicodeRangeList*>(ASCalloc(1, sizeof(PDEUnicodeRangeList)));
  if (!list) ASRaise(0x00000203);
  if (list->count > 0) {
    PDEUnicodeRange& last = list->records[list->count - 1];
    // Ranges that touch are joined: with runs 2 and 3 in the last record, a new range starting at
    // run 4 only raises its counts. A record with no runs also touches a range starting at the
    // same run, which is how unreferenced characters join the group after them.
    const bool after = last.firstRun + last.runCount == firstRun;
    const bool before = firstRun + runCount == last.firstRun;
    if (after || before) {
      if (before) last.firstRun = firstRun;
      last.runCount += runCount;
      last.charCount += charCount;
      return list;
    }
  }
  // Grows by one record. The old pointer is replaced only after success, so the list stays valid
  // if the allocation fails.
  auto* grown = static_cast<PDEUnicodeRange*>(
      ASRealloc(list->records, sizeof(PDEUnicodeRange) * static_cast<size_t>(list->count + 1)));
  if (!grown) ASRaise(0x00000203);
  list->records = grown;
  list->records[list->count++] = {firstRun, runCount, firstChar, charCount};
  return list;
}

// Tries to express one run as an override of its code. False means an override cannot carry it,
// because its characters are not consecutive or the code already stands for other text, and the
// caller then records a range instead.
ASBool PDEFontAddCodeUnicode(ASInt32 run, PDEFont font, const PDEGlyphRun* runs,
                             const ASUns32* unicode, ASBool member) {
  const PDEGlyphRun& r = runs[run];
  for (ASInt32 i = 1; i < r.indexCount; ++i)
    if (r.indices[i] != r.indices[i - 1] + 1) return false;
  PDEFont target = font;
  if (member) {
    // In composed fonts the high half of the code picks the member font: 0x00020041 is code 0x41
    // of member 2, and the override goes to that member.
    const ASInt32 index = static_cast<ASInt32>(r.code >> 16);
    if (index >= font->memberCount || !font->members) ASRaise(kASErrBadParm);
    target = font->members[index];
  }
  ASHashTable* table = ToUniOverrides(target);
  const ASUns16 key = static_cast<ASUns16>(r.code & 0xFFFF);
  if (void* slot = ASHashTableFind(table, &key)) {
    const ASUns32* have = FontOverrideAt(slot);
    ASInt32 n = 0;
    while (have[n]) ++n;
    // An existing override is never replaced. Equal text counts as success, so a glyph repeated
    // with the same characters needs no range.
    if (n != r.indexCount) return false;
    for (ASInt32 i = 0; i < n; ++i)
      if (have[i] != unicode[r.indices[i]]) return false;
    return true;
  }
  // One element more than the characters; zeroed memory makes it the terminator that the readers
  // look for.
  auto* values = static_cast<ASUns32*>(
      ASCalloc(static_cast<size_t>(r.indexCount) + 1, sizeof(ASUns32)));
  if (!values) ASRaise(0x00000203);
  for (ASInt32 i = 0; i < r.indexCount; ++i) values[i] = unicode[r.indices[i]];
  try {
    ASHashTableAdd(table, &key, &values);
  } catch (...) {
    // The table takes over the array only once the add succeeds, so until then it is freed here.
    ASFree(values);
    throw;
  }
  ++target->overrideCount;
  return true;
}

namespace {

// The order counts too: indices 0, 1 and 1, 0 are different.
bool ToUniSameIndices(const PDEGlyphRun& a, const PDEGlyphRun& b) {
  return a.indexCount == b.indexCount &&
         std::equal(a.indices, a.indices + a.indexCount, b.indices);
}

void ToUniRecordCode(PDEFont font, ASUns32 code) {
  if (!font->usedCodes)
    font->usedCodes = ASHashTableNew(kToUniBuckets, 4, sizeof(ASUns16), nullptr, nullptr);
  // The key is spelled out highest byte first, so it does not depend on the machine's byte order.
  const ASUns8 key[4] = {static_cast<ASUns8>(code >> 24), static_cast<ASUns8>(code >> 16),
                         static_cast<ASUns8>(code >> 8), static_cast<ASUns8>(code)};
  if (ASHashTableFind(font->usedCodes, key)) return;
  // The stored value is the code's length in bytes, judged by its size: 0x41 gives 1 and 0x4142
  // gives 2.
  const ASUns16 size = code > 0xFF ? 2 : 1;
  ASHashTableAdd(font->usedCodes, key, &size);
}

}  // namespace

// Splits the runs and characters into matching groups. A group of one run with its own consecutive
// characters becomes an override of the code; the rest go into the returned range list. Null
// therefore also means that overrides carried everything.
PDEUnicodeRangeList* PDEFontAddGlyphRunsUnicode(PDEFont font, const PDEGlyphRunsRec* rec) {
  font = FontChecked(font);
  PERaiseIfNull(rec);
  const ASInt32 n = rec->runCount;
  const ASInt32 m = rec->unicodeCount;
  if (n <= 0) return nullptr;
  const bool composed = FontIsComposed(font);
  const bool singleByte =
      !composed && !(font->encoding && PDESysEncodingGetCIDFlag(font->encoding)) &&
      !FontIsType0(font);
  // The bits a code may use. In a single-byte font 0x141 leaves 0x100 outside the mask and is
  // refused.
  const ASUns32 allowed = composed ? 0xFFFFFF : singleByte ? 0xFF : 0xFFFF;
  if ((m > 0 && !rec->unicode) || m < 0 || !rec->runs) ASRaise(kASErrBadParm);
  for (ASInt32 i = 0; i < n; ++i) {
    const PDEGlyphRun& r = rec->runs[i];
    if (r.indexCount < 0 || (r.indexCount > 0 && !r.indices) || (r.code & ~allowed))
      ASRaise(kASErrBadParm);
    if (composed && static_cast<ASInt32>(r.code >> 16) >= font->memberCount)
      ASRaise(kASErrBadParm);
  }
  for (ASInt32 i = 0; i < m; ++i)
    if (rec->unicode[i] > 0x1FFFFF) ASRaise(kASErrBadParm);
  // Counts how many times the runs refer to each character: 0 marks one that no glyph shows, and
  // more than 1 marks one shared between glyphs.
  std::vector<ASInt32> total(static_cast<size_t>(m), 0);
  for (ASInt32 i = 0; i < n; ++i)
    for (ASInt32 k = 0; k < rec->runs[i].indexCount; ++k) {
      const ASInt32 index = rec->runs[i].indices[k];
      if (index < 0 || index >= m) ASRaise(kASErrBadParm);
      ++total[static_cast<size_t>(index)];
    }
  // Done only after all input has been checked, so refused input leaves no codes recorded.
  for (ASInt32 i = 0; i < n; ++i)
    ToUniRecordCode(font, composed ? (rec->runs[i].code & 0xFFFF) : rec->runs[i].code);

  PDEUnicodeRangeList* list = nullptr;
  try {
    std::vector<ASInt32> seen(static_cast<size_t>(m), 0);
    const PDEGlyphRun* runs = rec->runs;
    ASInt32 r = 0;
    ASInt32 c = 0;
    while (r < n) {
      if (runs[r].indexCount == 0) {
        const ASInt32 start = r;
        while (r < n && runs[r].indexCount == 0) ++r;
        // Leading runs without characters form a range of their own, placed at the current
        // character with a count of 0.
        list = PDEUnicodeRangeListAppend(list, start, r - start, c, 0);
        continue;
      }
      if (c < m && total[static_cast<size_t>(c)] == 0) {
        const ASInt32 start = c;
        while (c < m && total[static_cast<size_t>(c)] == 0) ++c;
        // Characters that no run refers to are recorded with no runs, so that the character
        // position can move past them.
        list = PDEUnicodeRangeListAppend(list, r, 0, start, c - start);
      }
      const ASInt32 first = r;
      ASInt32 end = r + 1;
      ASInt32 e = c;
      // The group covers runs first to end and characters c to e. Both ends may grow while the
      // loop runs, so each run drawn in is examined in turn.
      for (ASInt32 k = first; k < end; ++k) {
        const PDEGlyphRun& run = runs[k];
        bool shared = false;
        for (ASInt32 i = 0; i < run.indexCount; ++i) {
          const auto index = static_cast<size_t>(run.indices[i]);
          ++seen[index];
          e = std::max(e, static_cast<ASInt32>(index) + 1);
        }
        for (ASInt32 i = 0; i < run.indexCount; ++i) {
          const auto index = static_cast<size_t>(run.indices[i]);
          // Fewer sightings than the total means that some later reference to this character is
          // still to come.
          if (seen[index] < total[index]) shared = true;
        }
        if (shared) {
          // Reaches only to the next run with the same indices, as that run does its own search
          // when its turn comes. If runs 0 and 1 both show character 0, its total is 2; run 0 has
          // seen 1, so end becomes 2, and run 1 then finds nothing outstanding.
          for (ASInt32 j = k + 1; j < n; ++j)
            if (ToUniSameIndices(run, runs[j])) {
              end = std::max(end, j + 1);
              break;
            }
        }
        // A glyph showing no characters right after the group (a mark) belongs to it.
        if (k == end - 1 && end < n && runs[end].indexCount == 0) ++end;
      }
      // An "fi" ligature with indices 0 and 1 passes: one run, two indices, and e - c = 2. A run
      // that leaves out a character in its span fails the count and becomes a range.
      const bool single = end - first == 1 && runs[first].indexCount == e - c;
      if (!(single && PDEFontAddCodeUnicode(first, font, runs, rec->unicode, composed)))
        list = PDEUnicodeRangeListAppend(list, first, end - first, c, e - c);
      // e started at c and only grew, so the character position never moves back.
      c = e;
      r = end;
    }
  } catch (...) {
    // The caller never receives the list after a raise, so it is released here. Overrides already
    // added stay on their fonts.
    PDEFreeBlockPair(list);
    throw;
  }
  return list;
}

// ---- Maps written into font dictionaries ----

namespace {

using ToUniBuffer = std::unique_ptr<PEDataBufferRec, PEDataBufferCloser>;

// Room for 64 UTF-16 units; a full text still fits the one-byte length that precedes it in the
// list.
constexpr ASInt32 kToUniMaxBytes = 128;

// The text of a glyph its characters do not tell: among the character sequences that reach it
// through layout features, one mapped by "c2sc" wins at once; otherwise the first, or a later one
// starting below U+0100 when the one taken does not. Private Use values and bullets say nothing.
ASInt32 ToUniFromGlyphAccess(const CKVObjectRef& access, ASUns32 glyph, ASUns8* out) {
  constexpr ASUns32 kSmallCaps = 0x63327363;  // "c2sc"
  const ASInt32 paths = pde_kv::NumAccessPaths(access, glyph);
  ASInt32 taken = 0;
  for (ASInt32 i = 0; i < paths; ++i) {
    ASUns8 text[kToUniMaxBytes] = {};
    ASUns32 features[16] = {};
    ASInt32 featureCount = 0;
    const ASInt32 length = pde_kv::NthAccessPath(access, glyph, i, text, kToUniMaxBytes, features,
                                                 16, &featureCount);
    // Shorter than one UTF-16 unit, so there is no first character to judge.
    if (length < 2) continue;
    const ASUns32 first = (ASUns32{text[0]} << 8) | text[1];
    if ((first >= 0xE000 && first <= 0xF8FF) || first == 0x2022) continue;
    // The reported count is held to the 16 slots the array has.
    for (ASInt32 f = 0; f < std::min<ASInt32>(featureCount, 16); ++f) {
      if (features[f] == kSmallCaps) {
        std::memcpy(out, text, static_cast<size_t>(length));
        return length;
      }
      // out[0] is the high byte of the text taken so far. A first result of U+2122 (high byte 21)
      // gives way to a later "T" (U+0054), after which only a "c2sc" path can replace it.
      if (taken == 0 || (first < 0x100 && out[0] != 0)) {
        std::memcpy(out, text, static_cast<size_t>(length));
        taken = length;
      }
    }
  }
  return taken;
}

}  // namespace

// Produces the list that PDEFontWriteToUnicodeCMap reads, with one record per glyph in glyph
// order. Returns null without glyphs, a system font or a translator, and no map is then written.
PEDataBuffer PDEFontGlyphsToUnicode(PDEFont font, PEDataBuffer glyphs) {
  const ASInt32 n = PDEFontListCount(glyphs, 4);
  if (n == 0 || !font->sysFont) return nullptr;
  const Tessel_NT_MT::CKVFontDict engine(PDESysFontGetEngineFont(font->sysFont), false);
  const CKVObjectRef translator = pde_kv::NewUnicodeTranslator(engine);
  if (!translator.IsSet()) return nullptr;
  CKVObjectRef access;  // made when a glyph first needs it
  bool accessAsked = false;
  ToUniBuffer list(PEDataBufferNew());
  for (ASInt32 i = 0; i < n; ++i) {
    ASUns8 text[kToUniMaxBytes] = {};
    const ASUns32 glyph = PDEFontListGet(glyphs, i);
    ASInt32 length = pde_kv::TranslateGlyph(translator, glyph, text, kToUniMaxBytes);
    // Private Use characters say nothing to a reader of the text.
    if (length < 2 || (text[0] >= 0xE0 && text[0] <= 0xF8)) {
      if (!accessAsked) access = pde_kv::NewGlyphAccess(engine);
      // Set even when the access object could not be made, so the attempt is not repeated for each
      // glyph.
      accessAsked = true;
      length = access.IsSet() ? ToUniFromGlyphAccess(access, glyph, text) : 0;
    }
    const auto size = static_cast<ASUns8>(length);
    PEDataBufferSeek(list.get(), PEDataBufferGetLength(list.get()));
    // A glyph without text still gets its zero length byte, which keeps the records in step with
    // the codes.
    PEDataBufferWrite(list.get(), &size, 1);
    if (length) PEDataBufferWrite(list.get(), text, length);
  }
  return list.release();
}

void PDEFontMakeToUnicode(PEDataBuffer glyphs, PEDataBuffer codes, PDEFont font, CosDoc doc,
                          CosObj dict) {
  ToUniBuffer ownCodes, ownGlyphs;
  // Missing lists are made here and owned by the smart pointers, while lists passed in stay with
  // the caller. The codes come first because the glyphs are derived from them, and entry i of each
  // must describe the same character code.
  if (!codes) codes = (ownCodes.reset(PDEFontGetUsedCodes(font, doc)), ownCodes.get());
  if (!glyphs) glyphs = (ownGlyphs.reset(PDEFontCodesToGlyphs(font, codes)), ownGlyphs.get());
  ToUniBuffer unicode(PDEFontGlyphsToUnicode(font, glyphs));
  if (!unicode) return;
  ToUniBuffer text(PDEFontWriteToUnicodeCMap(unicode.get(), font, codes));
  CosObj attrs = CosNewDict(doc, 0);
  CosDictPut(attrs, FontAtom("Filter"), CosNewName(doc, 0, FontAtom("FlateDecode")));
  ASStm source = PEDataBufferOpenReadStm(text.get());
  CosObj stream = CosNewNull();
  try {
    stream = CosNewStream(doc, 1, source, 0, 1, attrs, CosNewNull(), -1);
  } catch (...) {
    // The source reads from the text buffer, so it is closed on both paths before that buffer goes
    // away.
    ASStmClose(source);
    throw;
  }
  ASStmClose(source);
  CosDictPut(dict, FontAtom("ToUnicode"), stream);
}

void PDEFontWriteToUnicodeNow(PDEFont font, CosDoc doc, CosObj dict, PEDataBuffer codes,
                              PEDataBuffer glyphs) {
  if (!(font->flags & kPDEFontToUnicodePending)) return;
  if (FontIsComposed(font)) {
    // A composed font gets no map of its own here; each member writes one, with its own pending
    // check.
    for (ASInt32 i = 0; i < font->memberCount && font->members; ++i)
      PDEFontWriteToUnicode(font->members[i], doc);
    return;
  }
  PDEFontMakeToUnicode(glyphs, codes, font, doc, dict);
  // A map written into another document's dictionary leaves the flag set, because the font's own
  // document still needs one.
  if (CosObjGetDoc(dict) == doc) font->flags &= ~kPDEFontToUnicodePending;
}

void PDEFontWriteToUnicode(PDEFont font, CosDoc doc) {
  font = FontChecked(font);
  // Waits while the font program is still pending; the flag stays set, so a later call can do the
  // work.
  if (!(font->flags & kPDEFontToUnicodePending) || (font->flags & kPDEFontProgramPending)) return;
  CosObj dict = font->dict;
  if (!doc) doc = CosObjGetDoc(dict);
  // For another document the font's dictionary there is looked up and replaces dict. Not finding
  // one raises, except for composed fonts, which write only through their members.
  if (doc != CosObjGetDoc(dict) && !PDEDocFontUsageGetCosObj(doc, font, &dict) &&
      !FontIsComposed(font))
    ASRaise(kASErrBadParm);
  PDEFontWriteToUnicodeNow(font, doc, dict, nullptr, nullptr);
}
