// PDF text strings to and from the host encoding, through the core record's tables and script.
#include <algorithm>
#include <cstring>
#include <utility>

#include "frame/core/core_private.h"
#include "support/core/as_memory.h"
#include "support/text/as_text.h"

namespace {

// Through one of the record's tables; a byte with no counterpart becomes a space.
void MapBytes(const ASInt16* table, const ASUns8* source, ASUns8* destination, ASInt32 count) {
  for (ASInt32 i = 0; i < count; ++i) {
    // The source byte is unsigned, so the index runs from 0 to 255 and the table must have 256
    // entries. A negative entry marks a byte with no counterpart.
    const ASInt16 mapped = table[source[i]];
    destination[i] = mapped < 0 ? ' ' : static_cast<ASUns8>(mapped);
  }
}

// Either byte order of the mark counts. Text shorter than two bytes is treated as PDFDoc text.
bool IsUTF16(const ASUns8* text, ASInt32 length) {
  return length >= 2 &&
         ((text[0] == 0xFE && text[1] == 0xFF) || (text[0] == 0xFF && text[1] == 0xFE));
}

}  // namespace

void CorePDFDocToHostBytes(const ASUns8* source, ASUns8* destination, ASInt32 count) {
  MapBytes(CoreGlobalsOrRaise().pdfToHost, source, destination, count);
}

// Converts at most count bytes and stops earlier at the end of the text. No terminator is written
// and no count comes back, so a caller with a longer buffer must know the text's length itself.
void CoreHostToPDFDocBytes(const ASTextRec* text, ASUns8* destination, ASInt32 count) {
  CoreThreadGlobals& globals = CoreGlobalsOrRaise();
  const char* host = ASTextGetEncoded(const_cast<ASText>(text), globals.hostScript);
  // A null host form gives 0 available bytes, and the mapping loop then never reads through the
  // null pointer.
  const auto available = host ? static_cast<ASInt32>(std::strlen(host)) : 0;
  MapBytes(globals.hostToPDF, reinterpret_cast<const ASUns8*>(host), destination,
           std::min(count, available));
}

// Answers only for the host's own script. Script 0 counts as single-byte, so it has no lead bytes
// whatever the table holds.
ASBool CoreIsHostLeadByte(ASInt32 script, const ASUns8* byte) {
  CoreThreadGlobals* globals = CoreGetThreadGlobals();
  if (!globals || !byte || script == 0 || script != globals->hostScript || !globals->leadBytes)
    return 0;
  return globals->leadBytes[*byte];
}

ASBool CoreIsLeadByte(const ASUns8* byte) {
  CoreThreadGlobals* globals = CoreGetThreadGlobals();
  return globals ? CoreIsHostLeadByte(globals->hostScript, byte) : 0;
}

ASBool CoreHostIsMultiByte() {
  CoreThreadGlobals* globals = CoreGetThreadGlobals();
  if (!globals || globals->hostScript == 0 || !globals->leadBytes) return false;
  // Only the upper half is searched; a table that marked nothing but bytes below 0x80 would count
  // as single-byte.
  for (int b = 0x80; b < 256; ++b)
    if (globals->leadBytes[b]) return true;
  return false;
}

// A lead byte directly before the terminating zero gives 0, so a caller that steps by one plus
// this result does not jump over the end of the string.
ASInt32 HostCharTrailBytes(const ASUns8* bytes) {
  return bytes && bytes[0] && bytes[1] && CoreIsLeadByte(bytes) ? 1 : 0;
}

// Text with a UTF-16 mark goes through the Unicode converter, other text byte by byte through the
// record's table. The result is the number of host bytes; script, when given, receives the script
// they are in. Nothing here terminates the destination.
ASInt32 CorePDFTextToHost(const ASUns8* text, ASInt32 length, ASInt32* script, ASUns8* destination,
                          ASInt32 capacity) {
  CoreThreadGlobals& globals = CoreGlobalsOrRaise();
  if (IsUTF16(text, length)) {
    const bool littleEndian = text[0] == 0xFF;
    // The converters take big-endian units and swap them in place for the call, so they work on
    // a copy; text marked little-endian is turned around first.
    auto* units = static_cast<ASUns8*>(ASMallocOrRaise(static_cast<ASSize>(length)));
    // From here length counts only the bytes after the mark. The block was sized with the mark
    // included, so even a lone mark asks for two bytes, not zero.
    length -= 2;
    std::memcpy(units, text + 2, static_cast<size_t>(length));
    if (littleEndian)
      for (ASInt32 i = 0; i + 1 < length; i += 2) std::swap(units[i], units[i + 1]);
    ASInt32 skip = 0;
    // A language escape: 00 1B, a two-byte code, and its closing 00 1B.
    if (length >= 4 && units[0] == 0 && units[1] == 0x1B) {
      // For 00 1B 65 6E 00 1B 00 48 the skip is 4 and then 6, which leaves the one unit 00 48.
      // Without the closing pair only the first four bytes go.
      skip = 4;
      if (length - skip >= 2 && units[skip] == 0 && units[skip + 1] == 0x1B) skip += 2;
    }
    length -= skip;
    // Nothing is left after the mark or the escape: the block must be freed here, and the script
    // reported is the host's.
    if (length <= 0) {
      ASFree(units);
      if (script) *script = globals.hostScript;
      return 0;
    }
    // Source and target overlap, so this has to be a memmove.
    std::memmove(units, units + skip, static_cast<size_t>(length));
    ASInt32 charSet = globals.hostScript;
    // The best script is looked for only when the caller can be told of it; otherwise the text is
    // forced into the host's script.
    if (script) {
      charSet = ASUCS2BestCharSet(reinterpret_cast<ASUns16*>(units), length & ~1);
      *script = charSet;
    }
    ASInt32 status = 0;
    ASInt32 written = 0;
    // An error is held back until the block is freed and then raised again. The mask on the length
    // drops an odd last byte: 5 becomes 4.
    const ASErrorCode code = ASCatchToCode([&] {
      written = ASUCS2ToHostEncoding(charSet, reinterpret_cast<ASUns16*>(units), length & ~1,
                                     reinterpret_cast<char*>(destination), capacity, &status);
    });
    ASFree(units);
    if (code) ASRaise(code);
    // A short destination gets what fitted, never a count beyond it.
    return capacity > 0 ? std::min(written, capacity) : written;
  }
  if (script) *script = length <= 0 ? globals.hostScript : globals.textScript;
  // Capacity 0 asks for the size, which equals the length because one byte maps to one byte. A
  // negative capacity falls through and gives 0.
  if (capacity == 0) return length;
  const ASInt32 n = std::min(length, capacity);
  if (n <= 0) return 0;
  MapBytes(globals.pdfToHost, text, destination, n);
  return n;
}

ASInt32 CorePDFTextToHostBytes(const ASUns8* text, ASInt32 length, ASUns8* destination,
                               ASInt32 capacity) {
  return CorePDFTextToHost(text, length, nullptr, destination, capacity);
}

ASInt32 CoreHostToUTF16WithBOM(ASInt32 length, const ASUns8* host, ASUns8* destination,
                               ASInt32 capacity, ASInt32 script) {
  const char* bytes = reinterpret_cast<const char*>(host);
  // Size request: two bytes for the mark plus what the converter says the units need, so "Hi"
  // gives 6.
  if (!destination || capacity <= 0) {
    ASInt32 status = 0;
    return 2 + ASHostEncodingToUCS2(script, bytes, length, nullptr, 0, &status);
  }
  // No room for the mark: nothing is written.
  if (capacity < 2) return capacity;
  destination[0] = 0xFE;
  destination[1] = 0xFF;
  ASInt32 status = 0;
  ASInt32 n = 0;
  if (capacity > 2) {
    // The converter writes whole units; an odd byte of room stays unused.
    const ASInt32 room = (capacity - 2) & ~1;
    if (room > 0) {
      // The units are built in their own block because destination is a plain byte pointer, and
      // two bytes past its start need not be aligned for 16-bit writes.
      auto* units = static_cast<ASUns16*>(ASCallocOrRaise(1, static_cast<ASSize>(room)));
      const ASErrorCode code = ASCatchToCode(
          [&] { n = ASHostEncodingToUCS2(script, bytes, length, units, room, &status); });
      if (!code) std::memcpy(destination + 2, units, static_cast<size_t>(std::clamp(n, 0, room)));
      ASFree(units);
      if (code) ASRaise(code);
      n = std::clamp(n, 0, room);
    }
  }
  // The two closing zeros are written only if they fit and are not counted. With n = 4, capacity
  // 10 puts them at 6 and 7 and returns 6; capacity 6 has no room and returns 6 as well.
  if (capacity >= n + 4) {
    destination[n + 2] = 0;
    destination[n + 3] = 0;
    return n + 2;
  }
  return capacity;
}

ASInt32 CoreHostToPDFText(ASBool forceUTF16, const ASUns8* host, ASInt32 length,
                          ASUns8* destination, ASInt32 capacity) {
  CoreThreadGlobals& globals = CoreGlobalsOrRaise();
  // A host script other than 0 gives UTF-16 even without the force flag, since the one-byte table
  // serves only script 0.
  if (forceUTF16 || globals.hostScript != 0) {
    if (!destination || capacity <= 0)
      return CoreHostToUTF16WithBOM(length, host, nullptr, 0, globals.hostScript);
    // The conversion runs into a separate block, so destination stays unchanged when it raises.
    auto* block = static_cast<ASUns8*>(ASMallocOrRaise(static_cast<ASSize>(capacity)));
    ASInt32 n = 0;
    const ASErrorCode code = ASCatchToCode(
        [&] { n = CoreHostToUTF16WithBOM(length, host, block, capacity, globals.hostScript); });
    if (!code) {
      n = std::clamp(n, 0, capacity);
      std::memcpy(destination, block, static_cast<size_t>(n));
      if (n < capacity) destination[n] = 0;
      if (n + 1 < capacity) destination[n + 1] = 0;
    }
    ASFree(block);
    if (code) ASRaise(code);
    return n;
  }
  if (!destination || capacity <= 0) return length;
  const ASInt32 n = std::min(capacity, length);
  if (n <= 0) return 0;
  MapBytes(globals.hostToPDF, host, destination, n);
  return n;
}
