/*
 * Matches UTF-16 strings from the XML parser against keyword texts and decodes what they carry.
 * CosXMLReaderStateInit makes those texts once, and the attribute and kind functions then compare
 * against them, so it has to run before them and CosXMLReaderStateRelease after them. Collected
 * attributes merely point at the parser's strings; CosXMLKeepAttrs makes texts that outlive the
 * callback. Character data grows inside an ASText whose buffer is taken out, enlarged and handed
 * back.
 */
#include "cos/cos_xml_helpers.h"

#include <cstring>

#include "support/core/as_errors.h"
#include "support/core/as_memory.h"

namespace {

// The position in this table is the index into keywordTexts, so the enum below must change with
// it; KEY, for instance, stands at 17.
constexpr const char* kKeywords[kCosXMLKeywordCount] = {
    "NULL",    "BOOL", "INT",  "FIXED",    "NAME",       "STRING", "DICT", "ARRAY",    "STREAM",
    "DEFINE",  "REF",  "HEX",  "ASCII",    "Unicode",    "VAL",    "MODE", "ENCODING", "KEY",
    "CATALOG", "INFO", "true", "FILTERED", "UNFILTERED", "RAW",    "DATA", "PDF"};
enum : int {
  kDEFINE = 9,
  kREF = 10,
  kHEX = 11,
  kASCII = 12,
  kUnicode = 13,
  kVAL = 14,
  kMODE = 15,
  kENCODING = 16,
  kKEY = 17,
  kFILTERED = 21,
  kUNFILTERED = 22,
  kRAW = 23
};

CosXMLResizeProc gResize = &ASRealloc;

// A text of one parser string, destroyed when the comparisons are done.
struct ParserText {
  explicit ParserText(const ASUns16* units) : text(ASTextFromUnicode(units, kUTF16HostEndian)) {}
  ~ParserText() { ASTextDestroy(text); }
  ParserText(const ParserText&) = delete;
  ParserText& operator=(const ParserText&) = delete;
  ASText text;
};

// The place in the list whose keyword the value names, or -1.
template <size_t N>
int MatchOf(const ASUns16* value, CosXMLReaderState* state, const int (&keywords)[N]) {
  // The value is converted once and then compared with the N candidates, so the answer is a
  // position in the caller's list, not in kKeywords.
  ParserText text(value);
  for (size_t i = 0; i < N; ++i)
    if (ASTextCompare(text.text, state->keywordTexts[keywords[i]]) == 0) return static_cast<int>(i);
  return -1;
}

ASInt32 KindOf(const ASUns16* value, CosXMLReaderState* state, const int (&keywords)[3]) {
  if (!value) return 0;
  // Positions shift up by one to leave 0 for a missing value: "HEX" is at 1 in the encoding list
  // and gives 2.
  const int match = MatchOf(value, state, keywords);
  return match < 0 ? -1 : match + 1;
}

// Must keep the order of kNames in CosXMLCollectAttrs, since a match there picks the member here;
// the slots of keptAttrs follow it too.
const ASUns16* CosXMLAttrs::*const kMembers[kCosXMLAttrCount] = {
    &CosXMLAttrs::define,   &CosXMLAttrs::ref,  &CosXMLAttrs::val,
    &CosXMLAttrs::encoding, &CosXMLAttrs::mode, &CosXMLAttrs::key};

}  // namespace

void CosXMLReaderStateInit(CosXMLReaderState* state) {
  *state = CosXMLReaderState{};
  for (int i = 0; i < kCosXMLKeywordCount; ++i)
    state->keywordTexts[i] = ASTextFromScriptText(kKeywords[i], 0);
}

void CosXMLReaderStateRelease(CosXMLReaderState* state) {
  CosXMLFreeKeptAttrs(state);
  for (ASText& text : state->keywordTexts) {
    ASTextDestroy(text);
    text = nullptr;
  }
  ASTextDestroy(state->charData);
  state->charData = nullptr;
}

ASInt16 CosXMLReaderBegin(void*, CosDoc doc, CosXMLReaderState* state) {
  // The text pointers below are overwritten without being destroyed, so release what the state
  // still holds before beginning again.
  state->cosDoc = doc;
  state->atTopLevel = 1;
  state->charData = nullptr;
  for (ASText& text : state->keptAttrs) text = nullptr;
  return 1;
}

void CosXMLCollectAttrs(CosXMLAttrs* out, CosXMLReaderState* state, const ASUns16** attributes) {
  *out = CosXMLAttrs{};
  static constexpr int kNames[kCosXMLAttrCount] = {kDEFINE, kREF, kVAL, kENCODING, kMODE, kKEY};
  // Names and values alternate, hence the step of two. Unknown names are skipped.
  for (const ASUns16** pair = attributes; pair && pair[0]; pair += 2) {
    const int match = MatchOf(pair[0], state, kNames);
    // The pointer is stored, not the characters, so the result is valid only as long as the
    // parser's list.
    if (match >= 0) out->*kMembers[match] = pair[1];
  }
}

ASInt32 CosXMLAttrsIdentity(const CosXMLAttrs* attrs) {
  if (attrs->define) return 1;
  return attrs->ref ? -1 : 0;
}

ASInt32 CosXMLEncodingKind(const ASUns16* value, CosXMLReaderState* state) {
  static constexpr int kNames[3] = {kUnicode, kHEX, kASCII};
  return KindOf(value, state, kNames);
}

ASInt32 CosXMLModeKind(const ASUns16* value, CosXMLReaderState* state) {
  static constexpr int kNames[3] = {kFILTERED, kUNFILTERED, kRAW};
  return KindOf(value, state, kNames);
}

void CosXMLKeepAttrs(const CosXMLAttrs* attrs, CosXMLReaderState* state) {
  // A missing attribute leaves its slot untouched, and a filled slot is overwritten without being
  // freed; call CosXMLFreeKeptAttrs first.
  for (int i = 0; i < kCosXMLAttrCount; ++i)
    if (const ASUns16* value = attrs->*kMembers[i])
      state->keptAttrs[i] = ASTextFromUnicode(value, kUTF16HostEndian);
}

void CosXMLFreeKeptAttrs(CosXMLReaderState* state) {
  for (ASText& text : state->keptAttrs) {
    ASTextDestroy(text);
    text = nullptr;
  }
}

ASInt32 CosXMLRoundUpPow2(ASInt32 n) {
  // Anything up to 1 gives 1, and 5 gives 8; the bound of 2^30 keeps the shift from overflowing.
  ASInt32 value = 1;
  while (value < n && value < (ASInt32{1} << 30)) value <<= 1;
  return value;
}

void CosXMLAppendCharData(ASInt32 count, ASText text, const void* bytes) {
  constexpr ASInt32 kMaxLength = ASInt32{1} << 30;
  if (count < 0) ASRaise(kASErrBadParm);
  ASInt32 len = 0;
  auto* buffer = reinterpret_cast<char*>(ASTextTakeUnicode(text, &len));
  // Subtracting on the right avoids overflow in len + count. The buffer has left the text by now,
  // so it is given back before the error is raised.
  if (len < 0 || len > kMaxLength - count) {
    ASTextAdoptUnicode(text, reinterpret_cast<ASUns16*>(buffer), len);
    ASRaise(kASErrBadParm);
  }
  const ASInt32 cap = CosXMLRoundUpPow2(len + count);
  // Two bytes more for the UTF-16 terminator. Going from 6 to 10 bytes raises the capacity from 8
  // to 16 and asks for 18; going from 10 to 12 stays at 16 and keeps a block that is large enough.
  const auto needed = static_cast<ASSize>(cap) + 2;
  // A buffer the text made itself (the two bytes of an empty text) may be smaller than the
  // growth rule assumes.
  if (!buffer || cap != CosXMLRoundUpPow2(len) || ASBlockPayloadSize(buffer) < needed) {
    void* grown = gResize(buffer, needed);
    if (!grown) {
      // The old buffer goes back into the text, which relies on a failed resize leaving the block
      // intact.
      ASTextAdoptUnicode(text, reinterpret_cast<ASUns16*>(buffer), len);
      ASRaise(kASErrNoMemory);
    }
    buffer = static_cast<char*>(grown);
  }
  if (bytes)
    std::memcpy(buffer + len, bytes, static_cast<size_t>(count));
  else
    std::memset(buffer + len, 0, static_cast<size_t>(count));
  buffer[len + count] = 0;
  buffer[len + count + 1] = 0;
  ASTextAdoptUnicode(text, reinterpret_cast<ASUns16*>(buffer), len + count);
}

ASInt32 CosXMLHexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

ASInt16 CosXMLIsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// Works in place because the output never gets ahead of the input: "%41B" becomes "AB" and answers
// 2. "%00" writes a zero byte that the answer counts, so use the answer rather than strlen.
ASInt32 CosXMLUnescapeName(char* s) {
  const char* in = s;
  char* out = s;
  while (*in) {
    // A percent sign too near the end stays as it is, and nothing past the NUL is read.
    if (*in == '%' && in[1] && in[2]) {
      *out++ = static_cast<char>(CosXMLHexDigitValue(in[1]) * 16 + CosXMLHexDigitValue(in[2]));
      in += 3;
    } else {
      *out++ = *in++;
    }
  }
  *out = 0;
  return static_cast<ASInt32>(out - s);
}

namespace {

template <class Pair>
ASInt32 WalkHexPairs(const char* s, Pair&& pair) {
  // Counting and decoding share this walk and so agree on the size. "A1 b2 3C" gives two bytes, A1
  // and 3C, because the lower-case b is skipped and leaves the 2 without a partner. Looking at
  // s[1] reads the NUL at most.
  ASInt32 count = 0;
  while (*s) {
    if (CosXMLIsHexDigit(s[0]) && CosXMLIsHexDigit(s[1])) {
      pair(static_cast<char>(CosXMLHexDigitValue(s[0]) * 16 + CosXMLHexDigitValue(s[1])));
      ++count;
      s += 2;
    } else {
      ++s;
    }
  }
  return count;
}

}  // namespace

ASInt32 CosXMLCountHexPairs(const char* s) {
  return WalkHexPairs(s, [](char) {});
}

ASInt32 CosXMLDecodeHexPairs(const char* s, char* out) {
  const ASInt32 count = WalkHexPairs(s, [&](char byte) { *out++ = byte; });
  *out = 0;
  return count;
}

void CosArrayAppend(CosObj array, CosObj obj) { CosArrayPut(array, CosArrayLength(array), obj); }

void CosXMLSetResizeProc(CosXMLResizeProc proc) { gResize = proc ? proc : &ASRealloc; }
