// Embedded font programs: the cached presence test and the export in typed segments.
#include "fonts/model/pd_font_programs.h"

#include <cstring>
#include <string>

#include "cos/cos_streams.h"
#include "document/pd_doc.h"
#include "fonts/model/pd_cid_data.h"
#include "fonts/model/pd_font_private.h"
#include "support/core/as_errors.h"
#include "support/files/as_files.h"

namespace {

constexpr ASInt32 kChunk = 2046;
constexpr ASInt32 kCopyChunk = 4096;
constexpr ASErrorCode kWarnInvalidFont = 70;
// What is kept of a binary part's end to see whether it closes with cleartomark.
constexpr size_t kTailSize = 32;

enum : ASInt32 { kKindText = 1, kKindBinary = 2, kKindEnd = 3 };

// Eight lines of 64 zeros, then cleartomark, each ending in a carriage return.
struct Trailer {
  char bytes[kPDFontProgramTrailerSize + 1];
  constexpr Trailer() : bytes() {
    ASInt32 at = 0;
    for (int line = 0; line < 8; ++line) {
      for (int i = 0; i < 64; ++i) bytes[at++] = '0';
      bytes[at++] = '\r';
    }
    for (const char c : "cleartomark")
      if (c) bytes[at++] = c;
    bytes[at++] = '\r';
    bytes[at] = 0;
  }
};
constexpr Trailer kTrailer;
static_assert(kTrailer.bytes[kPDFontProgramTrailerSize - 1] == '\r');

bool IsKind(ASAtom kind, const char* name) {
  const char* text = ASAtomGetString(kind);
  return text && std::strcmp(text, name) == 0;
}

// The program stream of a descriptor and the key it sits under; null when none.
CosObj ProgramOf(CosObj descriptor, const char** keyOut) {
  *keyOut = nullptr;
  if (CosObjGetType(descriptor) != CosDict) return CosNewNull();
  for (const char* key : {"FontFile3", "FontFile", "FontFile2"}) {
    CosObj program = CosDictGetByString(descriptor, key);
    if (CosObjGetType(program) == CosStream) {
      *keyOut = key;
      return program;
    }
  }
  return CosNewNull();
}

// A Type 0 font with a FontFile2 in a file of version 1.2 or lower: such programs are not
// used. They are left in the file, since a query must not change the document.
bool OldType0TrueType(PDFont font, const char* key) {
  if (!key || std::strcmp(key, "FontFile2") != 0) return false;
  if (font->subtype != PDFontNames().type0) return false;
  ASInt16 major = 0, minor = 0;
  PDDocGetVersion(font->doc, &major, &minor);
  return major <= 1 && minor <= 2;
}

ASInt32 LengthOf(CosObj stream, const char* key) {
  CosObj value = CosDictGetByString(stream, key);
  if (CosObjGetType(value) != CosInteger) return 0;
  return CosIntegerValue(value);
}

void Write(const PDFontProgramWriterProcs* procs, void* clientData, ASInt32 kind, const void* data,
           ASInt32 length) {
  if (!procs || !procs->WriteProgramData) return;
  if (!procs->WriteProgramData(kind, data, length, clientData)) ASRaise(kPDErrCannotExtractFont);
}

// Copies one segment; tail, when given, receives the segment's last bytes (at most its size).
void CopySegment(const PDFontProgramWriterProcs* procs, void* clientData, const ASIOStm& stream,
                 ASInt32 kind, ASInt32 length, std::string* tail = nullptr) {
  Write(procs, clientData, kind, nullptr, length);
  ASUns8 chunk[kChunk];
  for (ASInt32 left = length; left > 0;) {
    const ASInt32 n = left < kChunk ? left : kChunk;
    stream->Read(chunk, n);
    if (stream->lastCount < n) ASRaise(kPDErrCannotExtractFont);
    Write(procs, clientData, kind, chunk, n);
    left -= n;
    if (tail) {
      tail->append(reinterpret_cast<const char*>(chunk), static_cast<size_t>(n));
      if (tail->size() > kTailSize) tail->erase(0, tail->size() - kTailSize);
    }
  }
}

// Some producers give Length3 0 yet leave the zeros and cleartomark inside the binary part; a
// second trailer after them would meet cleartomark without its mark when the font is defined.
bool EndsWithTrailer(const std::string& tail) {
  return tail.find("cleartomark") != std::string::npos;
}

void WriteSegments(void* clientData, ASInt32 allowCompact, const ASIOStm& stream, ASAtom kind,
                   ASInt32 length1, ASInt32 length2, ASInt32 length3,
                   const PDFontProgramWriterProcs* procs) {
  if (IsKind(kind, "Type1C") || IsKind(kind, "CIDFontType0")) {
    if (!(allowCompact & 1)) ASRaise(kPDErrCannotExtractFont);
    PDFontCopyProgram(clientData, procs, stream);
    return;
  }
  if (IsKind(kind, "Type0") || IsKind(kind, "OpenType")) {
    PDFontCopyProgram(clientData, procs, stream);
    return;
  }
  if (length1 < 1) ASRaise(kPDErrCannotExtractFont);
  if (IsKind(kind, "Type1")) {
    if (length2 < 0 || length3 < 0) ASRaise(kPDErrCannotExtractFont);
    CopySegment(procs, clientData, stream, kKindText, length1);
    std::string tail;
    CopySegment(procs, clientData, stream, kKindBinary, length2, &tail);
    if (length3 == 0 && EndsWithTrailer(tail)) {
      Write(procs, clientData, kKindEnd, nullptr, 0);
      return;
    }
    if (length3 == 0) {
      Write(procs, clientData, kKindText, nullptr, kPDFontProgramTrailerSize);
      Write(procs, clientData, kKindText, kTrailer.bytes, kPDFontProgramTrailerSize);
      Write(procs, clientData, kKindEnd, nullptr, 0);
      return;
    }
    CopySegment(procs, clientData, stream, kKindText, length3);
    Write(procs, clientData, kKindEnd, nullptr, 0);
    return;
  }
  if (IsKind(kind, "TrueType") || IsKind(kind, "CIDFontType2")) {
    CopySegment(procs, clientData, stream, kKindText, length1);
    for (int i = 0; i < 3; ++i) Write(procs, clientData, kKindEnd, nullptr, 0);
    return;
  }
  ASRaise(kPDErrCannotExtractFont);
}

// Whether a Type 1 program was embedded as a PFB file: segments behind a 0x80 marker, each with
// its type and little-endian length. Some producers embed such files as they are.
bool IsPFB(CosObj program) {
  ASIOStm probe = CosStreamOpenIOStm(program, kCosOpenDecoded);
  ASUns8 head[2] = {};
  probe->Read(head, 2);
  return probe->lastCount == 2 && head[0] == 0x80 && head[1] == 1;
}

// A PFB file's segments as the program's parts, whatever the Length entries say (they count the
// segments' bytes without their headers, which would then fall inside the parts).
void WritePFBSegments(void* clientData, const ASIOStm& stream,
                      const PDFontProgramWriterProcs* procs) {
  bool binary = false, trailer = false;
  std::string tail;
  for (;;) {
    ASUns8 head[6] = {};
    stream->Read(head, 2);
    // A file cut short after a whole segment ends there, as one without its end marker.
    if (stream->lastCount == 0 || (stream->lastCount == 2 && head[0] == 0x80 && head[1] == 3))
      break;
    if (stream->lastCount != 2 || head[0] != 0x80 || (head[1] != 1 && head[1] != 2))
      ASRaise(kPDErrCannotExtractFont);
    stream->Read(head + 2, 4);
    if (stream->lastCount != 4) ASRaise(kPDErrCannotExtractFont);
    const ASUns32 length = head[2] | head[3] << 8 | head[4] << 16 | ASUns32{head[5]} << 24;
    if (length > 0x7FFFFFFF) ASRaise(kPDErrCannotExtractFont);
    if (head[1] == 2) {
      CopySegment(procs, clientData, stream, kKindBinary, static_cast<ASInt32>(length), &tail);
      binary = true;
    } else {
      CopySegment(procs, clientData, stream, kKindText, static_cast<ASInt32>(length));
      trailer = binary;
    }
  }
  if (!binary) ASRaise(kPDErrCannotExtractFont);
  if (!trailer && !EndsWithTrailer(tail)) {
    Write(procs, clientData, kKindText, nullptr, kPDFontProgramTrailerSize);
    Write(procs, clientData, kKindText, kTrailer.bytes, kPDFontProgramTrailerSize);
  }
  Write(procs, clientData, kKindEnd, nullptr, 0);
}

// Runs write between the writer's begin and end, telling the end whether it got through.
template <class Body>
void BetweenBeginAndEnd(void* clientData, const PDFontProgramWriterProcs* procs, Body write) {
  if (procs && procs->BeginProgram && !procs->BeginProgram(clientData))
    ASRaise(kPDErrCannotExtractFont);
  const ASErrorCode code = ASCatchToCode(write);
  if (procs && procs->EndProgram) procs->EndProgram(code == 0 ? 1 : 0, clientData);
  if (code) ASRaise(code);
}

}  // namespace

const char* PDFontProgramTrailer() { return kTrailer.bytes; }

ASBool PDFontFindProgram(PDFont font) {
  if (PDFontIsStandardLatin(font) && (font->flags & kPDFontNotEmbeddedOverride)) return 0;
  if (font->flags & kPDFontEmbeddedCached) return 1;
  if (font->flags & kPDFontNotEmbeddedCached) return 0;
  const char* key = nullptr;
  CosObj program = ProgramOf(PDFontGetDescriptor(font), &key);
  bool found = !CosObjIsNull(program);
  if (found && OldType0TrueType(font, key)) {
    found = false;
    PDFontRecordCJKWarning(font, kWarnInvalidFont);
  }
  font->flags |= found ? kPDFontEmbeddedCached : kPDFontNotEmbeddedCached;
  return found ? 1 : 0;
}

void PDFontCopyProgram(void* clientData, const PDFontProgramWriterProcs* procs,
                       const ASIOStm& stream) {
  if (!procs || !procs->WriteProgramData) return;
  ASUns8 buffer[kCopyChunk];
  for (;;) {
    stream->Read(buffer, kCopyChunk);
    if (stream->status & kASIOStmFailed) ASRaise(kASErrStmIO);
    const ASInt32 n = stream->lastCount;
    if (n <= 0) return;
    Write(procs, clientData, kKindBinary, nullptr, n);
    Write(procs, clientData, kKindBinary, buffer, n);
  }
}

ASInt32 PDFontWriteProgram(void* clientData, ASInt32 allowCompact, const ASIOStm& stream,
                           ASAtom kind, ASInt32 length1, ASInt32 length2, ASInt32 length3,
                           const PDFontProgramWriterProcs* procs) {
  BetweenBeginAndEnd(clientData, procs, [&] {
    WriteSegments(clientData, allowCompact, stream, kind, length1, length2, length3, procs);
  });
  return 1;
}

ASInt32 PDFontExportProgram(PDFont font, ASInt32 allowCompact,
                            const PDFontProgramWriterProcs* procs, void* clientData) {
  PDFontValidate(font);
  ASInt32 result = 0;
  const ASErrorCode code = ASCatchToCode([&] {
    ASAtom kind = font->subtype;
    const char* key = nullptr;
    CosObj program = ProgramOf(PDFontGetDescriptor(font), &key);
    if (CosObjIsNull(program) || OldType0TrueType(font, key)) ASRaise(kPDErrCannotExtractFont);
    if (std::strcmp(key, "FontFile3") == 0) {
      CosObj subtype = CosDictGetByString(program, "Subtype");
      if (CosObjGetType(subtype) == CosName) {
        const ASAtom s = CosNameValue(subtype);
        if (IsKind(s, "Type1C") || IsKind(s, "OpenType")) kind = s;
      }
    }
    ASInt32 length1 = 0, length2 = 0, length3 = 0;
    if (IsKind(kind, "Type1")) {
      length2 = LengthOf(program, "Length2");
      length3 = LengthOf(program, "Length3");
    }
    if (IsKind(kind, "Type1") || IsKind(kind, "TrueType") || IsKind(kind, "CIDFontType2"))
      length1 = LengthOf(program, "Length1");
    ASIOStm stream = CosStreamOpenIOStm(program, kCosOpenDecoded);
    ASFile file = CosDocGetFile(CosObjGetDoc(program));
    if (file && (ASFileGetStatus(file) & 0x3)) {
      const ASInt64 pos = CosStreamPos64(program);
      const ASInt64 length = CosStreamLength64(program) + 10;
      if (pos >= 0 && pos <= 0x7FFFFFFF && length <= 0x7FFFFFFF - pos) {
        ASByteRange range{static_cast<ASInt32>(pos), static_cast<ASInt32>(length)};
        ASFileRequestRanges(file, &range, 1);
      }
    }
    if (IsKind(kind, "Type1") && IsPFB(program)) {
      BetweenBeginAndEnd(clientData, procs, [&] { WritePFBSegments(clientData, stream, procs); });
      result = 1;
      return;
    }
    result = PDFontWriteProgram(clientData, allowCompact, stream, kind, length1, length2, length3,
                                procs);
  });
  if (code == 0) {
    font->flags |= kPDFontExported;
    return result;
  }
  if (code != kPDErrNotYetAvailable) {
    ASCatchToCode([&] { PDFontRecordWarning(font, kPDErrFontNotExtracted); });
    font->flags |= kPDFontExportFailed;
  }
  ASRaise(code);
}
