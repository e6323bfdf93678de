// Writing a cabinet as text: "<<" then "/key [/code value]" lines, then ">>".
#include <cmath>
#include <cstdio>
#include <cstring>

#include "support/cabinets/cab_private.h"
#include "support/core/as_memory.h"

namespace {

// Writes a cabinet to a stream depth first, in the form the text reader accepts. Entries follow
// the order given by ASCabSortedIds, and a nested cabinet recurses with one more tab of
// indentation. Pointers and 64-bit integers are left out, so they do not survive a round trip.
// Output passes through two small helpers that raise when the stream refuses it; nothing is rolled
// back, so a failure can leave partial text in the stream.
constexpr ASErrorCode kStreamWriteFailed = 0x400A0008;

class Writer {
 public:
  explicit Writer(ASStm stm) : stm_(stm) {}

  void Bytes(const void* data, std::size_t length) {
    if (length == 0) return;
    // The stream takes a 32-bit count; a longer block would be cut by the cast, so it is refused
    // first.
    if (length > 0xFFFFFFFFu ||
        ASStmWrite(data, 1, static_cast<uint32_t>(length), stm_) != length) {
      ASRaise(kStreamWriteFailed);
    }
  }
  void Text(const char* s) { Bytes(s, std::strlen(s)); }
  void Byte(int c) {
    if (ASStmPutByte(c, stm_) < 0) ASRaise(kStreamWriteFailed);
  }

  // "(" bytes ")" with the five escapes the reader needs.
  void Literal(const ASUns8* data, std::size_t length) {
    Byte('(');
    for (std::size_t i = 0; i < length; ++i) {
      // A raw carriage return would be read back as a line feed, and a bare parenthesis or
      // backslash could change where the string ends. Other bytes, zero included, go out as they
      // are.
      switch (data[i]) {
        case '\n':
          Text("\\n");
          break;
        case '\r':
          Text("\\r");
          break;
        case '(':
        case ')':
        case '\\':
          Byte('\\');
          Byte(data[i]);
          break;
        default:
          Byte(data[i]);
      }
    }
    Byte(')');
  }

  // An atom's name with every byte that is not plain printable, a delimiter or "#" escaped.
  void Name(const char* name) {
    static const char kHex[] = "0123456789ABCDEF";
    Byte('/');
    // Read as unsigned, so a byte above 0x7F gives table indexes from 0 to 15 and not negative
    // ones.
    for (const auto* p = reinterpret_cast<const ASUns8*>(name); *p; ++p) {
      const ASUns8 c = *p;
      // A space becomes "#20". The "#" is escaped too, or the reader could take it and the next
      // two characters for one byte.
      if (c < 0x21 || c > 0x7E || std::strchr("%/()<>[]{}#", c)) {
        Byte('#');
        Byte(kHex[c >> 4]);
        Byte(kHex[c & 15]);
      } else {
        Byte(c);
      }
    }
  }

  void Cabinet(ASCab cab, int depth) {
    if (!cab) ASRaise(kASErrGeneral);
    Text("<<");
    ASInt32* ids = nullptr;
    ASInt32 count = 0;
    // The id array belongs to this method and is freed on both the normal and the raising way out.
    ASCabSortedIds(cab, &ids, &count);
    try {
      for (ASInt32 i = 0; i < count; ++i) {
        const ASCabValue* value = ASCabFindId(cab, ids[i]);
        if (value) Entry(ASCabKeyName(ids[i]), *value, depth);
      }
    } catch (...) {
      ASFree(ids);
      throw;
    }
    ASFree(ids);
    Text(">>");
  }

 private:
  void Entry(const char* key, const ASCabValue& value, int depth) {
    char code;
    // The code is chosen before any output, so a skipped type leaves no trace and an unfilled slot
    // of type -1 raises without starting an entry.
    switch (value.type) {
      case kASValuePointer:
      case kASValueInt64:
      case kASValueUns64:
        return;  // not part of the text form
      case kASValueBool:
        code = 'b';
        break;
      case kASValueInteger:
        code = 'i';
        break;
      case kASValueAtom:
        code = 'a';
        break;
      case kASValueDouble:
        code = 'd';
        break;
      case kASValueString:
        code = 's';
        break;
      case kASValueText:
        code = 't';
        break;
      case kASValueBinary:
        code = 'r';
        break;
      case kASValueCabinet:
        code = 'c';
        break;
      case kASValueNull:
        code = 'n';
        break;
      case kASValueUns:
        code = 'u';
        break;
      default:
        ASRaise(kASErrGeneral);
    }
    for (int i = 0; i < depth; ++i) Byte('\t');
    Byte('/');
    Text(key);
    Text(" [/");
    Byte(code);
    Byte(' ');
    // Large enough for any double in fixed notation (about 320 characters at most).
    char number[400];
    switch (value.type) {
      case kASValueBool:
        Text(value.p.b ? "true" : "false");
        break;
      case kASValueInteger:
        std::snprintf(number, sizeof number, "%ld", static_cast<long>(value.p.i));
        Text(number);
        break;
      case kASValueUns:
        std::snprintf(number, sizeof number, "%lu", static_cast<unsigned long>(value.p.u));
        // Above 2147483647 the reader sees a Real, which its "u" case accepts.
        Text(number);
        break;
      case kASValueDouble:
        // "nan" and "inf" would make the whole text unreadable.
        if (!std::isfinite(value.p.d)) ASRaise(kASErrGeneral);
        // Fixed notation with six decimals: 0.1234567 is written as 0.123457. The decimal point
        // also matters, since the reader refuses a "d" value without one.
        std::snprintf(number, sizeof number, "%lf", value.p.d);
        Text(number);
        break;
      case kASValueAtom:
        Name(ASAtomGetString(value.p.atom));
        break;
      case kASValueString:
        Literal(reinterpret_cast<const ASUns8*>(value.p.str), std::strlen(value.p.str));
        break;
      case kASValueBinary:
        // A binary can contain zero bytes, so its stored size sets the length where a string
        // relies on its terminator.
        Literal(static_cast<const ASUns8*>(value.p.bytes),
                value.size > 0 ? static_cast<std::size_t>(value.size) : 0);
        break;
      case kASValueText: {
        // Text objects hold no U+0000, so the copy's own terminator ends it.
        auto* utf8 = static_cast<char*>(ASTextGetUnicodeCopy(value.p.text, kUTF8));
        if (!utf8) ASRaise(kASErrNoMemory);
        try {
          Literal(reinterpret_cast<const ASUns8*>(utf8), std::strlen(utf8));
        } catch (...) {
          // The UTF-8 copy is ours and must be freed even when the stream fails midway.
          ASFree(utf8);
          throw;
        }
        ASFree(utf8);
        break;
      }
      case kASValueCabinet:
        Cabinet(value.p.cab, depth + 1);
        break;
      case kASValueNull:
        Text("null");
        break;
      default:
        break;
    }
    Text("]\n");
  }

  ASStm stm_;
};

}  // namespace

void ASCab_WriteText(ASCab cab, ASStm stm) {
  if (!stm) ASRaise(kASErrBadParm);
  // A null cabinet is not tested here; the writer raises for it before putting out a byte.
  Writer(stm).Cabinet(cab, 0);
}
