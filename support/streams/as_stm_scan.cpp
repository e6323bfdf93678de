/*
 * Reads fields from a byte stream under a scanf-style format, and wraps the formatted-output
 * engine for printing. Run walks the format once and hands each conversion to a Scan method, which
 * takes bytes through Get and gives back the first one it can't use through Unget, so the next
 * directive starts there. Get notes the end of the input in ended_, which Run checks after each
 * conversion to stop and to choose between the count and -1. Strings take the same path, dressed
 * as a temporary record whose buffer is the text itself.
 */
#include "support/streams/as_stm_scan.h"

#include <cstring>

#include "support/core/as_format.h"
#include "support/core/as_strings.h"

namespace {

constexpr int kUnlimited = 30000;
constexpr int kMaxNumber = 63;  // characters collected for one number

bool IsSpace(int c) { return c == 9 || c == 10 || c == 32; }

class Scanner {
 public:
  Scanner(ASStm stm, va_list args) : stm_(stm) { va_copy(args_, args); }
  ~Scanner() { va_end(args_); }
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  ASInt32 Run(const char* format);

 private:
  int Get() {
    const int c = ASStmGetc(stm_);
    if (c < 0) ended_ = true;
    return c;
  }
  void Unget(int c) {
    if (c >= 0) stm_->procs->unget(c, stm_);
  }
  // Skips white space; false at the end of the input.
  bool SkipSpace() {
    int c;
    while ((c = Get()) >= 0 && IsSpace(c)) {
    }
    Unget(c);
    return c >= 0;
  }
  // Each conversion gets its target (null when suppressed) and says whether it assigned.
  bool ScanInteger(int base, int width, void* target, int size);
  bool ScanFloat(int width, void* target, bool isDouble);
  bool ScanString(int width, char* out);
  bool ScanChars(int width, char* out);
  bool ScanSet(const char** format, int width, char* out);
  // Takes up to width bytes until one that stop() picks, which is pushed back; NUL-terminated.
  template <class Stop>
  bool Collect(int width, char* out, Stop stop);

  ASStm stm_;
  va_list args_;
  bool ended_ = false;
};

int DigitValue(int c, int base) {
  int v;
  if (c >= '0' && c <= '9')
    v = c - '0';
  else if (c >= 'a' && c <= 'f')
    v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F')
    v = c - 'A' + 10;
  else
    return -1;
  return v < base ? v : -1;
}

// The sign counts toward the width: %3d on "-1234" takes "-12", stores -12 and leaves "34" unread.
// A sign with no digit after it assigns nothing. No prefix is recognised, so %x on "0x1F" stops at
// the x and gives 0.
bool Scanner::ScanInteger(int base, int width, void* target, int size) {
  if (!SkipSpace()) return false;
  if (width > kMaxNumber) width = kMaxNumber;
  int used = 0;
  bool negative = false;
  int c = Get();
  if (c == '-' || c == '+') {
    negative = c == '-';
    ++used;
    c = used < width ? Get() : -1;
  }
  uint32_t value = 0;
  int digits = 0;
  while (c >= 0 && used < width) {
    const int v = DigitValue(c, base);
    if (v < 0) break;
    value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(v);  // wraps
    ++digits;
    ++used;
    // At the width c becomes -1 without a read, so the byte after the field stays in the stream.
    c = used < width ? Get() : -1;
  }
  if (used < width || c >= 0) Unget(c);
  if (digits == 0) return false;
  // Negating in unsigned arithmetic avoids signed overflow: 1 becomes 0xFFFFFFFF, which the cast
  // below stores as -1.
  if (negative) value = 0u - value;
  if (target != nullptr) {
    if (size == 'h') {
      *static_cast<int16_t*>(target) = static_cast<int16_t>(value);
    } else {
      *static_cast<int32_t*>(target) = static_cast<int32_t>(value);
    }
  }
  return true;
}

bool Scanner::ScanFloat(int width, void* target, bool isDouble) {
  if (!SkipSpace()) return false;
  if (width > kMaxNumber) width = kMaxNumber;
  char text[kMaxNumber + 1];
  int n = 0;
  bool dot = false, exponent = false, digits = false;
  int c = Get();
  if (c == '-' || c == '+') {
    text[n++] = static_cast<char>(c);
    c = n < width ? Get() : -1;
  }
  while (c >= 0 && n < width) {
    if (c >= '0' && c <= '9') {
      digits = true;
    } else if (c == '.' && !dot && !exponent) {
      dot = true;
    } else if ((c == 'e' || c == 'E') && digits && !exponent) {
      // Only when a sign or a digit follows.
      const int next = Get();
      Unget(next);
      if (!(next == '-' || next == '+' || (next >= '0' && next <= '9'))) break;
      exponent = true;
      text[n++] = static_cast<char>(c);
      c = n < width ? Get() : -1;
      if (c == '-' || c == '+') {
        if (n >= width) break;
        text[n++] = static_cast<char>(c);
        c = n < width ? Get() : -1;
      }
      continue;
    } else {
      break;
    }
    text[n++] = static_cast<char>(c);
    c = n < width ? Get() : -1;
  }
  Unget(c);
  if (!digits) return false;
  text[n] = '\0';
  double value = 0;
  // A raise inside the conversion becomes a nonzero code here, and the field then counts as not
  // assigned.
  if (ASCatchToCode([&] { value = ASAtof(text); }) != 0) return false;
  if (target != nullptr) {
    if (isDouble) {
      *static_cast<double*>(target) = value;
    } else {
      *static_cast<float*>(target) = static_cast<float>(value);
    }
  }
  return true;
}

// out needs room for width + 1 bytes; without a width in the format that means up to 30000 and the
// terminator. When nothing matches, out is left untouched.
template <class Stop>
bool Scanner::Collect(int width, char* out, Stop stop) {
  int n = 0;
  int c = Get();
  while (c >= 0 && !stop(c) && n < width) {
    if (out != nullptr) out[n] = static_cast<char>(c);
    ++n;
    c = n < width ? Get() : -1;
  }
  Unget(c);
  if (out != nullptr && n > 0) out[n] = '\0';
  return n > 0;
}

bool Scanner::ScanString(int width, char* out) {
  return SkipSpace() && Collect(width, out, IsSpace);
}

// Unlike %s this neither skips white space nor writes a terminator, and a short read still counts:
// %4c at "ab" stores two bytes and assigns.
bool Scanner::ScanChars(int width, char* out) {
  int n = 0;
  while (n < width) {
    const int c = Get();
    if (c < 0) break;
    if (out != nullptr) out[n] = static_cast<char>(c);
    ++n;
  }
  return n > 0;
}

// A dash is an ordinary member: [a-z] accepts only a, - and z. Leading white space is not skipped.
bool Scanner::ScanSet(const char** format, int width, char* out) {
  bool stop[256];
  const char* f = *format;
  bool invert = false;
  if (*f == '^') {
    invert = true;
    ++f;
  }
  bool member[256] = {};
  if (*f == ']') member[static_cast<unsigned char>(*f++)] = true;
  while (*f != '\0' && *f != ']') member[static_cast<unsigned char>(*f++)] = true;
  // An unclosed set ends at the format's terminator, which must not be stepped over, or Run would
  // read past it.
  if (*f == ']') ++f;
  *format = f;
  for (int i = 0; i < 256; ++i) stop[i] = member[i] == invert;
  return Collect(width, out, [&stop](int c) { return stop[c]; });
}

ASInt32 Scanner::Run(const char* f) {
  ASInt32 count = 0;
  // On empty input %d gives -1; on "x" it gives 0, since a byte was there but did not match.
  auto result = [&] { return ended_ && count == 0 ? -1 : count; };
  while (*f != '\0') {
    const unsigned char fc = static_cast<unsigned char>(*f);
    if (IsSpace(fc)) {
      while (IsSpace(static_cast<unsigned char>(*f))) ++f;
      SkipSpace();
      continue;
    }
    if (fc != '%' || f[1] == '%') {
      f += fc == '%' ? 2 : 1;
      const int c = Get();
      if (c != fc) {
        Unget(c);
        return result();
      }
      continue;
    }
    ++f;
    const bool suppress = *f == '*';
    if (suppress) ++f;
    int width = 0;
    while (*f >= '0' && *f <= '9') {
      // Testing before the multiplication keeps width at 299999 or less, so a long digit string
      // can't overflow it.
      if (width < kUnlimited) width = width * 10 + (*f - '0');
      ++f;
    }
    int size = 0;
    if (*f == 'h' || *f == 'l') size = *f++;
    int conv = static_cast<unsigned char>(*f);
    if (conv == '\0') return -1;
    ++f;
    if (conv >= 'A' && conv <= 'Z') {
      conv += 'a' - 'A';
      size = 'l';
    }
    if (width == 0 || width > kUnlimited) width = conv == 'c' ? 1 : kUnlimited;
    // The argument is taken even when nothing is read, so later directives get their own.
    void* target = suppress ? nullptr : va_arg(args_, void*);
    char* text = static_cast<char*>(target);
    bool assigned;
    switch (conv) {
      case 'o':
        assigned = ScanInteger(8, width, target, size);
        break;
      case 'x':
        assigned = ScanInteger(16, width, target, size);
        break;
      case 'e':
      case 'f':
        assigned = ScanFloat(width, target, size == 'l');
        break;
      case 's':
        assigned = ScanString(width, text);
        break;
      case 'c':
        assigned = ScanChars(width, text);
        break;
      case '[':
        assigned = ScanSet(&f, width, text);
        break;
      // d lands here with the other letters not listed, such as u and i, so those read plain
      // decimal too.
      default:
        assigned = ScanInteger(10, width, target, size);
        break;
    }
    // A conversion that matched nothing does not end the scan: with %d%s on "abc" the first target
    // stays as it was, the second gets "abc" and the result is 1.
    if (assigned && !suppress) ++count;
    if (ended_) return result();
  }
  return count;
}

// A string read as a stream: the end of the string is the end of the input.
int StringUnget(int byte, ASStm s) {
  // Moving back is enough: the scanner returns only bytes it has just taken, so the text already
  // holds the value and is not written.
  --s->ptr;
  ++s->cnt;
  return byte;
}

ASStmProcs StringProcs() {
  ASStmProcs p = kASStmClosedProcs;
  p.unget = StringUnget;
  return p;
}

}  // namespace

// Input is used up as far as the scan got, so a second call on the same stream continues there:
// after %d on "12,7" the next byte is the comma.
ASInt32 ASStmVScanf(ASStm stm, const char* format, va_list args) {
  if (stm == nullptr || format == nullptr) return -1;
  Scanner scanner(stm, args);
  return scanner.Run(format);
}

ASInt32 ASStmFScanf(ASStm stm, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const ASInt32 r = ASStmVScanf(stm, format, args);
  va_end(args);
  return r;
}

ASInt32 ASStrVSScanf(const char* text, const char* format, va_list args) {
  if (text == nullptr) return -1;
  static const ASStmProcs kStringProcs = StringProcs();
  _t_ASStmRec rec{};
  rec.base = rec.ptr = reinterpret_cast<uint8_t*>(const_cast<char*>(text));  // never written
  rec.cnt = static_cast<int32_t>(std::strlen(text));
  rec.flags = kASStmReadable;
  rec.procs = &kStringProcs;
  return ASStmVScanf(&rec, format, args);
}

ASInt32 ASStrSScanf(const char* text, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const ASInt32 r = ASStrVSScanf(text, format, args);
  va_end(args);
  return r;
}

ASInt32 ASStmFPrintf(ASStm stm, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const ASInt32 r = ASStmFormat(stm, format, args);
  va_end(args);
  return r;
}
