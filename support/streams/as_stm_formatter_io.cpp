// The formatter over stream objects: the same tokens through the object's Write slot; failures
// are the stream's own status to report.
#include "support/streams/as_stm_formatter.h"

#include "support/core/as_pdf_chars.h"
#include "support/streams/as_stm_formatter_private.h"

namespace {

// Lets the shared token templates write to a stream object. The pointer is borrowed from the
// caller's ASIOStm, so a sink must not outlive the call that made it.
struct IOSink {
  ASIOStmRec* stm;
  void Write(const char* bytes, size_t n) { stm->Write(bytes, static_cast<int32_t>(n)); }
};

void PutText(const ASIOStm& stm, const char* text, int n) { stm->Write(text, n); }

}  // namespace

// Stores straight into the stream's window while cnt shows room, and otherwise hands the byte to
// FlushByte. Both paths keep only the low eight bits, so -1 goes out as 255.
void ASIOStmPutByte(const ASIOStm& stm, int byte) {
  ASIOStmRec* s = stm.get();
  if (s->cnt > 0) {
    *s->ptr++ = static_cast<uint8_t>(byte);
    --s->cnt;
  } else {
    s->FlushByte(byte & 0xFF);
  }
}

void ASIOStmWrite(const ASIOStm& stm, const void* bytes, int32_t count) {
  stm->Write(bytes, count);
}

void ASIOStmPutString(const ASIOStm& stm, const char* text) {
  stm->Write(text, static_cast<int32_t>(std::strlen(text)));
}

void ASIOStmPutLine(const ASIOStm& stm, const char* text) {
  ASIOStmPutString(stm, text);
  ASIOStmPutNewline(stm);
}

void ASIOStmPutNewline(const ASIOStm& stm) { stm->Write("\n", 1); }
void ASIOStmPutNewlineChar(const ASIOStm& stm) { ASIOStmPutByte(stm, '\n'); }
void ASIOStmPutSpace(const ASIOStm& stm) { ASIOStmPutByte(stm, ' '); }

void ASIOStmPutInt(const ASIOStm& stm, int32_t value) { ASIOStmPutInt64(stm, value); }
void ASIOStmPutUInt(const ASIOStm& stm, uint32_t value) { ASIOStmPutUInt64(stm, value); }

void ASIOStmPutInt64(const ASIOStm& stm, int64_t value) {
  char text[kASNumberTextMax];
  // ASFormatInt64 has filled text and returned its length before PutText starts, so the write
  // covers the finished digits and leaves out the NUL.
  PutText(stm, text, ASFormatInt64(value, text));
}

void ASIOStmPutUInt64(const ASIOStm& stm, uint64_t value) {
  char text[kASNumberTextMax];
  PutText(stm, text, ASFormatUInt64(value, text));
}

void ASIOStmPutFixed(const ASIOStm& stm, ASFixed value) {
  char text[kASNumberTextMax];
  PutText(stm, text, ASFormatFixed(value, text));
}

void ASIOStmPutReal(const ASIOStm& stm, double value) {
  char text[kASRealTextMax];
  // An infinite or not-a-number value raises while the text is being made, before any byte reaches
  // the stream.
  PutText(stm, text, ASFormatReal(value, text));
}

void ASIOStmPutAtom(const ASIOStm& stm, ASAtom atom) {
  const char* name = ASAtomGetString(atom);
  // An atom without a string writes nothing and reports nothing.
  if (name != nullptr) ASIOStmPutString(stm, name);
}

void ASIOStmPutOctalEscape(const ASIOStm& stm, int byte) {
  IOSink sink{stm.get()};
  formatter::PutOctalEscape(sink, byte);
}

void ASIOStmPutStringLiteral(const ASIOStm& stm, const void* bytes, uint32_t count, bool raw,
                             uint32_t maxLine) {
  IOSink sink{stm.get()};
  formatter::PutStringLiteral(sink, bytes, count, raw, maxLine);
}

void ASIOStmPutHexBytes(const ASIOStm& stm, const void* bytes, uint32_t count) {
  IOSink sink{stm.get()};
  formatter::PutHexBytes(sink, bytes, count, false);
}

void ASIOStmPutHexString(const ASIOStm& stm, const void* bytes, uint32_t count) {
  IOSink sink{stm.get()};
  formatter::PutHexBytes(sink, bytes, count, true);
}

void ASIOStmPutPDFNameAtom(const ASIOStm& stm, ASAtom atom) {
  const char* name = ASAtomGetString(atom);
  if (name == nullptr) return;
  IOSink sink{stm.get()};
  formatter::PutPDFNameChars(sink, name);
}

void ASIOStmPrintf(const ASIOStm& stm, const char* format, ...) {
  va_list args;
  va_start(args, format);
  IOSink sink{stm.get()};
  try {
    formatter::VPrintf(sink, format, args, false);
  } catch (...) {
    // VPrintf can raise for an unknown directive or an unprintable real, and va_end has to run on
    // that path too. Text sent before the failing directive stays in the stream.
    va_end(args);
    throw;
  }
  va_end(args);
}

void ASIOStmPutNameText(const ASIOStm& stm, const void* bytes, uint32_t count) {
  static const char kHex[] = "0123456789ABCDEF";
  IOSink sink{stm.get()};
  formatter::Run<IOSink> out(sink);
  const auto* p = static_cast<const uint8_t*>(bytes);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t c = p[i];
    // Plain bytes lie in 0x21..0x7E and are neither "#" nor a PDF terminator. The count bounds the
    // loop, so a zero byte is escaped as #00 instead of ending the name; "A B" becomes A#20B.
    const bool plain = c > 0x20 && c < 0x7F && c != '#' &&
                       (ASPDFCharClass(c) & kASPDFCharTerminator) == 0;
    if (plain) {
      out.Put(static_cast<char>(c));
    } else {
      out.Put('#');
      out.Put(kHex[c >> 4]);
      out.Put(kHex[c & 15]);
    }
  }
  // Needed because Run does not flush when it is destroyed; without it the last bytes of the name
  // would be lost.
  out.Flush();
}
