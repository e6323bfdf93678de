// CFF DICT parsing: operands (integers and packed-decimal reals), the operator table, the
// FontMatrix rules and the FSType and OrigFontType entries of the PostScript string.
#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "fonts/programs/toolkit/cff_reader_private.h"

namespace {

// Equals the length of CFFReaderCtx::stack. Push tests against this constant alone, so the two
// must change together.
constexpr int32_t kStackSize = 48;
constexpr int32_t kEscape = 0x100;  // escape operators are kEscape + their second byte
// Compared exactly, as floats. AsFloat has already rounded a matrix read from a DICT, so an
// operand of 0.001 does equal 0.001f here.
constexpr float kDefaultMatrix[6] = {0.001f, 0, 0, 0.001f, 0, 0};

// A DICT being read: the next byte and the end.
struct DictCursor {
  CFFReaderCtx* r;
  int64_t at;
  int64_t end;

  // Raising at the end also stops the loops that call this: a real without its end nibble, or
  // operands with no operator after them, end in an error and do not run on into the bytes behind
  // the DICT.
  uint8_t Byte() {
    if (at >= end) CFFRaise(r, kCFFReadSource);  // an operand runs past its DICT
    uint8_t b;
    CFFReadBytes(r, at++, &b, 1);
    return b;
  }
};

void Push(CFFReaderCtx* r, double v) {
  if (r->stackCount >= kStackSize) CFFRaise(r, kCFFReadStackOverflow);
  r->stack[r->stackCount++] = v;
}

// Unpacks two nibbles per byte, high one first, into text and lets from_chars convert it. Bytes 5A
// 25 FF give "5.25", and 1C 3F gives "1E-3", which is 0.001.
double ReadReal(DictCursor& c) {
  char text[64];
  int32_t n = 0;
  auto put = [&](char ch) {
    // Checked for each character, because nibble 12 writes two. The text has no closing zero;
    // from_chars gets its end instead.
    if (n >= 62) CFFRaise(c.r, kCFFReadReal);
    text[n++] = ch;
  };
  for (bool done = false; !done;) {
    const uint8_t b = c.Byte();
    for (const int nibble : {b >> 4, b & 0xF}) {
      if (nibble <= 9) {
        put(static_cast<char>('0' + nibble));
      } else if (nibble == 10) {
        put('.');
      } else if (nibble == 11) {
        put('E');
      } else if (nibble == 12) {
        put('E');
        put('-');
      } else if (nibble == 13) {
        CFFRaise(c.r, kCFFReadReal);
      } else if (nibble == 14) {
        put('-');
      } else {
        done = true;
        // Leaves only the nibble loop, and done then ends the outer one. When the high nibble is
        // the end mark, the low nibble of that byte is not looked at.
        break;
      }
    }
  }
  double value = 0;
  const auto [end, ec] = std::from_chars(text, text + n, value);
  // The whole text must be one number: "1.2.3" stops at the second point and "1E" before the E, so
  // both raise, as do an empty text and a value out of double's range.
  if (n == 0 || ec != std::errc() || end != text + n) CFFRaise(c.r, kCFFReadReal);
  return value;
}

// Reads operands up to the next operator; answers the operator.
int32_t ReadOperator(DictCursor& c) {
  CFFReaderCtx* r = c.r;
  for (;;) {
    const uint8_t b0 = c.Byte();
    if (b0 >= 32 && b0 <= 246) {
      Push(r, b0 - 139);
    } else if (b0 >= 247 && b0 <= 250) {
      // Covers 108 (bytes 247, 0) to 1131 (bytes 250, 255); the next branch mirrors it for -108 to
      // -1131.
      Push(r, (b0 - 247) * 256 + c.Byte() + 108);
    } else if (b0 >= 251 && b0 <= 254) {
      Push(r, -(b0 - 251) * 256 - c.Byte() - 108);
    } else if (b0 == 28) {
      // Read in a statement of its own, since C++ does not fix which side of | is evaluated first
      // and two Byte calls there could swap the bytes.
      const uint8_t hi = c.Byte();
      Push(r, static_cast<int16_t>(hi << 8 | c.Byte()));
    } else if (b0 == 29) {
      uint32_t v = 0;
      for (int i = 0; i < 4; ++i) v = v << 8 | c.Byte();
      Push(r, static_cast<int32_t>(v));
    } else if (b0 == 30) {
      Push(r, ReadReal(c));
    } else if (b0 == 12) {
      return kEscape + c.Byte();
    } else {
      return b0;  // 0 to 27 other than 12, 28 to 30; 31 and 255 are reserved operators
    }
  }
}

// Checks for at least n operands. Callers read from the bottom of the stack, so surplus operands
// are ignored.
void Need(CFFReaderCtx* r, int32_t n) {
  if (r->stackCount < n) CFFRaise(r, kCFFReadStackUnderflow);
}

// Clamps first because converting a double beyond float's range is undefined; 1e300 becomes
// FLT_MAX.
float AsFloat(double v) {
  return static_cast<float>(std::clamp(v, -double(FLT_MAX), double(FLT_MAX)));
}

// Saturates at the int32_t limits and otherwise drops the fraction, so 2.9 gives 2 and -2.9 gives
// -2. The negated tests also catch NaN, which gives INT32_MIN.
int32_t AsInt(double v) {
  if (!(v > INT32_MIN)) return INT32_MIN;
  if (!(v < INT32_MAX)) return INT32_MAX;
  return static_cast<int32_t>(v);
}

// An offset operand made absolute from base; a negative one names no readable place.
int64_t Offset(double v, int64_t base) {
  const int32_t raw = AsInt(v);
  // Half the maximum leaves room for a Private size or a Subrs offset to be added later without
  // overflowing int64_t.
  if (raw < 0) return INT64_MAX / 2;
  return base + raw;
}

// Stores the whole stack in a, whose own array length is the upper limit. With delta each operand
// is a step from the previous value: -20 20 500 10 is stored as -20 0 500 510. The sum stays in
// double, so rounding to float does not build up.
template <class Array>
void SetArray(CFFReaderCtx* r, Array* a, int32_t min, bool delta) {
  const int32_t max = static_cast<int32_t>(std::size(a->array));
  if (r->stackCount < min || r->stackCount > max) CFFRaise(r, kCFFReadArraySize);
  double sum = 0;
  for (int32_t i = 0; i < r->stackCount; ++i) {
    sum = delta ? sum + r->stack[i] : r->stack[i];
    // decltype of an element access is a reference type, hence the comparison with float& and not
    // float.
    if constexpr (std::is_same_v<decltype(a->array[0]), float&>)
      a->array[i] = AsFloat(sum);
    else
      a->array[i] = AsInt(sum);
  }
  a->cnt = r->stackCount;
}

FontString SidString(CFFReaderCtx* r, double v) {
  const int32_t sid = AsInt(v);
  return FontString{CFFStringText(r, sid), sid};
}

// A reserved operator: ignored with a message when a message stream is open.
void Reserved(CFFReaderCtx* r, int32_t op) {
  // Without a message stream the same operator ends the read, so whether such a font loads can
  // depend on the client's streams.
  if (r->common.messages == nullptr) CFFRaise(r, kCFFReadDictOperator);
  if (op >= kEscape)
    ToolkitMessage(&r->common, "Invalid DICT op ESC%hu (ignored)", uint16_t(op - kEscape));
  else
    ToolkitMessage(&r->common, "Invalid DICT op %hu (ignored)", uint16_t(op));
}

// Stores the operands of one operator in the description, in dictionary fd or in the reader's
// offsets. The kind matters only for Subrs, FontMatrix and ROS; the other cases act alike in
// whichever DICT they occur. CFFParseDict empties the stack afterwards.
void Operator(CFFReaderCtx* r, int32_t op, CFFDictKind kind, int32_t fd) {
  FontDesc* d = &r->desc;
  FontDictRec* dict = CFFFontDict(r, fd);
  PrivateDict* pd = &dict->Private;
  CFFFontDictExtra* extra = CFFExtra(r, fd);
  const double* s = r->stack;
  auto number = [&](float* out) {
    Need(r, 1);
    *out = AsFloat(s[0]);
  };
  auto integer = [&](int32_t* out) {
    Need(r, 1);
    *out = AsInt(s[0]);
  };
  auto string = [&](FontString* out) {
    Need(r, 1);
    *out = SidString(r, s[0]);
  };
  switch (op) {
    case 0:
      string(&d->version);
      break;
    case 1:
      string(&d->Notice);
      break;
    case 2:
      string(&d->FullName);
      break;
    case 3:
      string(&d->FamilyName);
      break;
    case 4:
      string(&d->Weight);
      break;
    case kEscape + 0:
      string(&d->Copyright);
      break;
    case kEscape + 22:
      string(&d->BaseFontName);
      break;
    case kEscape + 38:
      string(&dict->FontName);
      break;
    case kEscape + 21: {
      Need(r, 1);
      const FontString ps = SidString(r, s[0]);
      CFFTakePostScript(r, ps.ptr);
      // The id is kept only if some text is left once FSType and OrigFontType are cut out.
      d->PostScript.sid = d->PostScript.ptr != nullptr ? ps.sid : -1;
      break;
    }
    case 5:
      Need(r, 4);
      for (int i = 0; i < 4; ++i) d->FontBBox[i] = AsFloat(s[i]);
      break;
    case 6:
      SetArray(r, &pd->BlueValues, 1, true);
      extra->flags |= kCFFBlueValuesSeen;
      break;
    case 7:
      SetArray(r, &pd->OtherBlues, 1, true);
      break;
    case 8:
      SetArray(r, &pd->FamilyBlues, 1, true);
      break;
    case 9:
      SetArray(r, &pd->FamilyOtherBlues, 1, true);
      break;
    case kEscape + 12:
      SetArray(r, &pd->StemSnapH, 1, true);
      break;
    case kEscape + 13:
      SetArray(r, &pd->StemSnapV, 1, true);
      break;
    case 10:
      number(&pd->StdHW);
      break;
    case 11:
      number(&pd->StdVW);
      break;
    case kEscape + 9:
      number(&pd->BlueScale);
      break;
    case kEscape + 10:
      number(&pd->BlueShift);
      break;
    case kEscape + 11:
      number(&pd->BlueFuzz);
      break;
    case kEscape + 18:
      number(&pd->ExpansionFactor);
      break;
    case kEscape + 19:
      number(&pd->initialRandomSeed);
      break;
    case kEscape + 2:
      number(&d->ItalicAngle);
      break;
    case kEscape + 3:
      number(&d->UnderlinePosition);
      break;
    case kEscape + 4:
      number(&d->UnderlineThickness);
      break;
    case kEscape + 8:
      number(&d->StrokeWidth);
      break;
    case kEscape + 31:
      number(&d->cid_CIDFontVersion);
      break;
    case 13:
      integer(&d->UniqueID);
      break;
    case kEscape + 1:
      integer(&d->isFixedPitch);
      break;
    case kEscape + 5:
      integer(&dict->PaintType);
      break;
    case kEscape + 14:
      integer(&pd->ForceBold);
      break;
    case kEscape + 17:
      integer(&pd->LanguageGroup);
      break;
    case kEscape + 32:
      integer(&d->cid_CIDFontRevision);
      break;
    case kEscape + 34:
      integer(&d->cid_CIDCount);
      break;
    case kEscape + 35:
      integer(&d->cid_UIDBase);
      break;
    case 14:
      SetArray(r, &d->XUID, 0, false);
      break;
    case kEscape + 23:
      SetArray(r, &d->BaseFontBlend, 0, true);
      break;
    case 15:
      Need(r, 1);
      // Operands 0 to 2 name predefined charsets and stay as they are; others become absolute.
      // With origin 100, 2 stays 2 and 500 becomes 600.
      r->charset = s[0] >= 0 && s[0] <= 2 ? AsInt(s[0]) : Offset(s[0], r->origin);
      break;
    case 16:
      Need(r, 1);
      // Only 0 and 1 are predefined here, so 2 is already an offset, unlike for the charset.
      r->encoding = s[0] >= 0 && s[0] <= 1 ? AsInt(s[0]) : Offset(s[0], r->origin);
      break;
    case 17:
      Need(r, 1);
      r->charStrings = Offset(s[0], r->origin);
      break;
    case kEscape + 36:
      Need(r, 1);
      r->fdArray = Offset(s[0], r->origin);
      break;
    case kEscape + 37:
      Need(r, 1);
      r->fdSelect = Offset(s[0], r->origin);
      break;
    case 18: {
      Need(r, 2);
      const int32_t size = AsInt(s[0]);
      extra->privateOffset = Offset(s[1], r->origin);
      // A negative size gives an empty range, not an end before the beginning.
      extra->privateEnd = size < 0 ? extra->privateOffset : extra->privateOffset + size;
      break;
    }
    case 19:
      Need(r, 1);
      // Counted from the start of the Private DICT, not from the font's origin, so operator 18
      // must have set privateOffset before the Private DICT is parsed.
      if (kind == kCFFDictPrivate) extra->subrsOffset = Offset(s[0], extra->privateOffset);
      break;
    case 20:
      Need(r, 1);
      extra->defaultWidthX = AsFloat(s[0]);
      break;
    case 21:
      Need(r, 1);
      extra->nominalWidthX = AsFloat(s[0]);
      break;
    case kEscape + 6:
      Need(r, 1);
      if (s[0] != 2) CFFRaise(r, kCFFReadCharstringType);
      break;
    case kEscape + 7: {
      Need(r, 6);
      float m[6];
      for (int i = 0; i < 6; ++i) m[i] = AsFloat(s[i]);
      if (kind == kCFFDictTop) {  // where it goes is known once the whole top DICT is read
        r->topMatrixSeen = true;
        std::copy(m, m + 6, r->topMatrix);
      } else {
        CFFSetFontDictMatrix(r, fd, m);
      }
      break;
    }
    case kEscape + 30:
      Need(r, 3);
      d->cid_Registry = SidString(r, s[0]);
      d->cid_Ordering = SidString(r, s[1]);
      d->cid_Supplement = AsInt(s[2]);
      if (kind == kCFFDictTop) r->flags |= kCFFReadCIDKeyed;
      break;
    case kEscape + 33:
      Need(r, 1);
      if (s[0] != 0) CFFRaise(r, kCFFReadCIDFontType);
      break;
    case kEscape + 15:
      ToolkitMessage(&r->common, "defunct /ForceBoldThreshold operator (ignored)");
      break;
    case kEscape + 16:
      // Accepted only as a lone -1; another value or operand count raises.
      if (r->stackCount != 1 || s[0] != -1) CFFRaise(r, kCFFReadDictOperator);
      ToolkitMessage(&r->common, "defunct /lenIV operator (ignored)");
      break;
    case kEscape + 24:
      // The message must go out first, as CFFRaise does not return.
      ToolkitMessage(&r->common, "defunct /MultipleMaster operator");
      CFFRaise(r, kCFFReadDictOperator);
    case kEscape + 20:
    case kEscape + 39:
      CFFRaise(r, kCFFReadUnsupported);
    default:
      Reserved(r, op);  // 22 to 27, 31, 255; ESC 25 to 29, ESC 40 and above
      break;
  }
}

}  // namespace

void CFFParseDict(CFFReaderCtx* r, int64_t begin, int64_t end, CFFDictKind kind, int32_t fd) {
  r->stackCount = 0;
  if (begin == end) {
    // An empty DICT counts as having given BlueValues, though no values are stored.
    CFFExtra(r, fd)->flags |= kCFFBlueValuesSeen;
    return;
  }
  DictCursor c{r, begin, end};
  // Each pass takes one operator with its operands. Operands left at the end without an operator
  // make Byte raise kCFFReadSource.
  while (c.at < c.end) {
    const int32_t op = ReadOperator(c);
    Operator(r, op, kind, fd);
    r->stackCount = 0;
  }
}

// Takes the reciprocal of the largest of the first four elements by size, rounded to the nearest
// integer: 0.001 gives 1000, 0.00048828125 gives 2048. The two translation elements do not count.
int32_t CFFUnitsPerEm(CFFReaderCtx* r, const float m[6]) {
  double largest = 0;
  for (int i = 0; i < 4; ++i) largest = std::max(largest, std::fabs(double(m[i])));
  if (largest == 0) CFFRaise(r, kCFFReadFontMatrix);
  const double units = std::floor(1 / largest + 0.5);
  // Zero units per em (an element beyond 2) would leave nothing to scale glyphs by.
  if (!(units >= 1 && units <= INT32_MAX)) CFFRaise(r, kCFFReadFontMatrix);
  return static_cast<int32_t>(units);
}

void CFFSetFontDictMatrix(CFFReaderCtx* r, int32_t fd, const float m[6]) {
  // A default matrix changes nothing, so unitsPerEm and the dictionary's entry keep what they
  // held.
  if (std::equal(m, m + 6, kDefaultMatrix)) return;
  FontMatrixEntry* entry = &CFFFontDict(r, fd)->FontMatrix;
  // There is one unitsPerEm for the whole font, so a later dictionary's matrix replaces it. An
  // invalid matrix raises here, before the entry is touched.
  r->desc.unitsPerEm = CFFUnitsPerEm(r, m);
  entry->cnt = 6;
  std::copy(m, m + 6, entry->array);
}

namespace {

// Removes [from, to) of the text held in r->postScript.
void Cut(CFFReaderCtx* r, size_t from, size_t to) {
  char* text = static_cast<char*>(r->postScript.data);
  // The ranges may overlap, hence memmove; the extra byte carries the closing zero along. Cutting
  // [2, 5) from "abcdefg" leaves "abfg".
  std::memmove(text + from, text + to, std::strlen(text + to) + 1);
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

void TakeFSType(CFFReaderCtx* r) {
  char* text = static_cast<char*>(r->postScript.data);
  const char* key = std::strstr(text, "/FSType");
  // The entry is optional, but once the key is found a malformed value raises.
  if (key == nullptr) return;
  const char* p = key + 7;
  while (IsSpace(*p)) ++p;
  uint32_t value = 0;
  const char* digits = p;
  while (*p >= '0' && *p <= '9') {
    value = value * 10 + uint32_t(*p - '0');
    // Tested after each digit, so value stays below 655360 and cannot wrap however long the number
    // is.
    if (value > 65535) CFFRaise(r, kCFFReadFSType);
    ++p;
  }
  if (p == digits) CFFRaise(r, kCFFReadFSType);
  while (IsSpace(*p)) ++p;
  if (std::strncmp(p, "def", 3) != 0) CFFRaise(r, kCFFReadFSType);
  p += 3;
  // Cut whichever value wins below. The text moves down, so key and p must not be used after this.
  Cut(r, size_t(key - text), size_t(p - text));
  // -1 means no value yet; one set earlier is kept over the one just read.
  if (r->desc.FSType != -1)
    ToolkitMessage(&r->common, "two FSTypes (OS/2 value retained, CFF value removed)");
  else
    r->desc.FSType = static_cast<int32_t>(value);
}

void TakeOrigFontType(CFFReaderCtx* r) {
  // The position in this table is the value stored in OrigFontType, so the order matters. The
  // match is exact, with a single space before each name.
  static const char* const kTypes[] = {" /Type1 def", " /CID def", " /TrueType def", " /OCF def"};
  char* text = static_cast<char*>(r->postScript.data);
  const char* key = std::strstr(text, "/OrigFontType");
  if (key == nullptr) return;
  const char* p = key + 13;
  for (int32_t type = 0; type < 4; ++type) {
    const size_t n = std::strlen(kTypes[type]);
    if (std::strncmp(p, kTypes[type], n) == 0) {
      Cut(r, size_t(key - text), size_t(p + n - text));
      r->desc.OrigFontType = type;
      return;
    }
  }
  CFFRaise(r, kCFFReadOrigFontType);
}

}  // namespace

// Works on a copy in r->postScript because the entries are cut out in place. The description then
// points into that buffer, so its text lasts only until the buffer is refilled or released.
void CFFTakePostScript(CFFReaderCtx* r, const char* text) {
  const int32_t length = static_cast<int32_t>(std::strlen(text));
  if (GrowArraySetCount(&r->postScript, 1, length + 1) < 0) CFFRaise(r, kCFFReadNoMemory);
  std::memcpy(r->postScript.data, text, size_t(length) + 1);
  TakeFSType(r);
  TakeOrigFontType(r);
  const char* rest = static_cast<const char*>(r->postScript.data);
  bool blank = true;
  for (const char* p = rest; *p != '\0'; ++p) blank = blank && IsSpace(*p);
  r->desc.PostScript.ptr = blank ? nullptr : rest;
}
