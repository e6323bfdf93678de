// The token writers of the formatter, shared by its two stream families. A Sink has
// Write(bytes, count) and PutByte(byte).
#pragma once

#include <cstring>

#include "support/streams/as_stm_formatter.h"

namespace formatter {

// Output gathered into runs, so that tokens go out in a few writes rather than byte by byte.
template <class Sink>
class Run {
 public:
  explicit Run(Sink& sink) : sink_(sink) {}
  // Nothing is written on destruction: a token writer must end with Flush, and when a write
  // raises, the bytes still gathered are dropped.
  ~Run() = default;
  void Put(char c) {
    // The full buffer goes out only when another byte arrives, so the 257th Put causes the first
    // write.
    if (n_ == sizeof buf_) Flush();
    buf_[n_++] = c;
  }
  void Put(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i) Put(s[i]);
  }
  void Flush() {
    // An empty run makes no call to the sink.
    if (n_ > 0) sink_.Write(buf_, n_);
    n_ = 0;
  }

 private:
  Sink& sink_;
  char buf_[256];
  size_t n_ = 0;
};

// strchr also finds the terminating NUL of its string, so zero has to be excluded separately.
inline bool IsDelimiter(uint8_t c) { return std::strchr("()<>[]{}/%", c) != nullptr && c != 0; }
// A byte that may stand in a PostScript name as it is.
inline bool IsRegular(uint8_t c) { return c >= 33 && c <= 126 && !IsDelimiter(c); }

// Always writes three digits, so a digit that follows in the string cannot be read as part of the
// escape. Byte 200 gives 3, 1 and 0, that is \310.
template <class Sink>
void PutOctal(Run<Sink>& out, uint8_t c) {
  out.Put('\\');
  out.Put(static_cast<char>('0' + (c >> 6)));
  out.Put(static_cast<char>('0' + ((c >> 3) & 7)));
  out.Put(static_cast<char>('0' + (c & 7)));
}

template <class Sink>
void PutOctalEscape(Sink& sink, int byte) {
  Run<Sink> out(sink);
  PutOctal(out, static_cast<uint8_t>(byte));
  out.Flush();
}

// The escape letter of a control byte, or 0.
inline char ControlEscape(uint8_t c) {
  switch (c) {
    case 8:
      return 'b';
    case 9:
      return 't';
    case 10:
      return 'n';
    case 12:
      return 'f';
    case 13:
      return 'r';
    default:
      return 0;
  }
}

template <class Sink>
void PutStringLiteral(Sink& sink, const void* bytes, uint32_t count, bool raw, uint32_t maxLine) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  Run<Sink> out(sink);
  out.Put('(');
  // Columns written since the last continuation, escapes counted at their full length; the opening
  // parenthesis is not counted.
  uint32_t column = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t c = p[i];
    // DEL is a control byte: a 7-bit clean job carries only 32..126 unescaped.
    if (raw || (c >= 32 && c <= 126)) {
      // Parentheses are escaped even when they balance, so the string can be cut or continued
      // anywhere. Bytes 10 and 13 are escaped in raw mode too, because a PostScript reader turns a
      // bare carriage return in a string into a newline.
      if (c == 10 || c == 13 || c == '(' || c == ')' || c == '\\') {
        out.Put('\\');
        out.Put(c == 10 ? 'n' : c == 13 ? 'r' : static_cast<char>(c));
        column += 2;
      } else {
        out.Put(static_cast<char>(c));
        column += 1;
      }
    } else if (const char e = ControlEscape(c)) {
      out.Put('\\');
      out.Put(e);
      column += 2;
    } else {
      PutOctal(out, c);
      column += 4;
    }
    // Tested after a whole byte or escape, so an escape is never split and a line can run over:
    // with maxLine 255, an octal escape at column 254 ends at 258. A continuation may also fall
    // just before the closing parenthesis.
    if (column >= maxLine) {
      out.Put("\\\n", 2);
      column = 0;
    }
  }
  out.Put(')');
  out.Flush();
}

template <class Sink>
void PutPDFNameChars(Sink& sink, const char* name) {
  static const char kHex[] = "0123456789ABCDEF";
  Run<Sink> out(sink);
  // Read as unsigned bytes, so that the shift gives a table index of 0 to 15 for bytes above 127
  // as well.
  for (const auto* p = reinterpret_cast<const uint8_t*>(name); *p != 0; ++p) {
    // "#" is regular in PostScript but starts an escape in a PDF name, so it goes out as #23.
    if (IsRegular(*p) && *p != '#') {
      out.Put(static_cast<char>(*p));
    } else {
      out.Put('#');
      out.Put(kHex[*p >> 4]);
      out.Put(kHex[*p & 15]);
    }
  }
  out.Flush();
}

template <class Sink>
void PutHexBytes(Sink& sink, const void* bytes, uint32_t count, bool brackets) {
  static const char kHex[] = "0123456789ABCDEF";
  const auto* p = static_cast<const uint8_t*>(bytes);
  Run<Sink> out(sink);
  if (brackets) out.Put('<');
  for (uint32_t i = 0; i < count; ++i) {
    out.Put(kHex[p[i] >> 4]);
    out.Put(kHex[p[i] & 15]);
  }
  if (brackets) out.Put('>');
  out.Flush();
}

template <class Sink>
void PutNumberText(Sink& sink, const char* text, int n) {
  sink.Write(text, static_cast<size_t>(n));
}

// The printf engine. binary: %F writes a binary token and swallows one following space.
template <class Sink>
void VPrintf(Sink& sink, const char* format, va_list args, bool binary) {
  char text[kASRealTextMax];
  // Start of the literal text not yet written. Each directive flushes it first and then moves it
  // past itself, which keeps the output in order.
  const char* run = format;
  auto flushRun = [&](const char* end) {
    if (end > run) sink.Write(run, static_cast<size_t>(end - run));
  };
  const char* p = format;
  while (*p != 0) {
    if (*p == '\n') {
      flushRun(p);
      // A newline is a write of its own: "a\nb%d" with 7 reaches the sink as "a", "\n", "b" and
      // "7".
      sink.Write("\n", 1);
      run = ++p;
      continue;
    }
    if (*p != '%') {
      ++p;
      continue;
    }
    flushRun(p);
    const char d = p[1];
    // A lone % at the end of the format is dropped; the text before it has already gone out.
    if (d == 0) return;
    p += 2;
    run = p;
    switch (d) {
      case '%':
        sink.Write("%", 1);
        break;
      case 'd':
        // The argument must have exactly the directive's type, since va_arg cannot check it; a
        // 64-bit value needs %B or %U.
        PutNumberText(sink, text, ASFormatInt64(va_arg(args, int32_t), text));
        break;
      case 'u':
        PutNumberText(sink, text, ASFormatUInt64(va_arg(args, uint32_t), text));
        break;
      case 'B':
        PutNumberText(sink, text, ASFormatInt64(va_arg(args, int64_t), text));
        break;
      case 'U':
        PutNumberText(sink, text, ASFormatUInt64(va_arg(args, uint64_t), text));
        break;
      case 'f':
        PutNumberText(sink, text, ASFormatFixed(va_arg(args, ASFixed), text));
        break;
      case 'F': {
        const double v = va_arg(args, double);
        if (binary) {
          const float f = static_cast<float>(v);
          uint32_t bits;
          std::memcpy(&bits, &f, sizeof bits);
          // The shifts put the low byte first whatever the machine's byte order: 1.0 has the bits
          // 0x3F800000 and gives 139, 0, 0, 0x80, 0x3F.
          const char token[5] = {static_cast<char>(139), static_cast<char>(bits),
                                 static_cast<char>(bits >> 8), static_cast<char>(bits >> 16),
                                 static_cast<char>(bits >> 24)};
          sink.Write(token, 5);
          // The token has a fixed length and needs no separator, so "%F %F" comes to 10 bytes.
          if (*p == ' ') run = ++p;
        } else {
          PutNumberText(sink, text, ASFormatReal(v, text));
        }
        break;
      }
      case 's': {
        const char* s = va_arg(args, const char*);
        if (s != nullptr) sink.Write(s, std::strlen(s));
        break;
      }
      case 'S': {
        const char* s = va_arg(args, const char*);
        // A null string still gives the token "()", whereas %s writes nothing for null.
        if (s == nullptr) s = "";
        PutStringLiteral(sink, s, static_cast<uint32_t>(std::strlen(s)), false, 255);
        break;
      }
      case 'a': {
        const char* s = ASAtomGetString(va_arg(args, ASAtom));
        if (s != nullptr) sink.Write(s, std::strlen(s));
        break;
      }
      default:
        ASRaise(kASErrStmWrite);
    }
  }
  flushRun(p);
}

}  // namespace formatter
