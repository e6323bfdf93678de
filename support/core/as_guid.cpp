/*
 * Makes 128-bit identifiers from the system's random source, from an MD5 digest of a namespace and
 * a name, or from text, and writes them out as text. Random bytes, digests and parsed text all
 * become 16 bytes in network order that one helper splits into fields, so the result does not
 * depend on the machine's byte order. The name-based path hashes first and then goes through the
 * digest path, which sets the version and variant bits.
 */
#include "support/core/as_guid.h"

#include <sys/random.h>

#include <cstdio>
#include <cstring>

#include "security/md5.h"
#include "support/core/as_thread.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Fields of a GUID from its 16 bytes in network order.
void FromBytes(ASGuid* guid, const ASUns8 b[16]) {
  // Bytes 12 34 56 78 (hex) become 0x12345678. The first byte is widened to unsigned before the
  // shift, since 0x80 or more shifted by 24 would not fit a signed int.
  guid->data1 = static_cast<ASUns32>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
  guid->data2 = static_cast<ASUns16>(b[4] << 8 | b[5]);
  guid->data3 = static_cast<ASUns16>(b[6] << 8 | b[7]);
  std::memcpy(guid->data4, b + 8, 8);
}

}  // namespace

ASBool ASGuidCreate(ASGuid* guid) {
  if (!guid) return false;
  if (ASGetThreadContext() && ASGetDeterministicMode()) {
    std::memset(guid, 0x11, sizeof *guid);
    return true;
  }
  ASUns8 bytes[16];
  // getrandom may deliver fewer bytes than asked, so the loop goes on from where it stopped. On
  // failure guid has not been written.
  for (size_t got = 0; got < sizeof bytes;) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  // A random identifier: version 4, RFC 4122 variant.
  bytes[6] = static_cast<ASUns8>((bytes[6] & 0x0F) | 0x40);
  // Keeps the low six bits and forces the top two to 10: 0xFF becomes 0xBF.
  bytes[8] = static_cast<ASUns8>((bytes[8] & 0x3F) | 0x80);
  FromBytes(guid, bytes);
  return true;
}

void ASGuidFromName(ASGuid* guid, const ASGuid* nameSpace, const void* name, ASSize nameLength) {
  // The namespace is hashed from its fields high byte first, so the same name gives the same
  // identifier on machines of either byte order.
  const ASUns8 ns[8] = {
      static_cast<ASUns8>(nameSpace->data1 >> 24), static_cast<ASUns8>(nameSpace->data1 >> 16),
      static_cast<ASUns8>(nameSpace->data1 >> 8),  static_cast<ASUns8>(nameSpace->data1),
      static_cast<ASUns8>(nameSpace->data2 >> 8),  static_cast<ASUns8>(nameSpace->data2),
      static_cast<ASUns8>(nameSpace->data3 >> 8),  static_cast<ASUns8>(nameSpace->data3)};
  ASMD5Context md5;
  ASMD5Init(&md5, true);
  ASMD5Update(&md5, ns, sizeof ns);
  ASMD5Update(&md5, nameSpace->data4, sizeof nameSpace->data4);
  if (name && nameLength) ASMD5Update(&md5, name, nameLength);
  ASMD5Final(&md5);
  ASGuidFromDigest(guid, md5.digest);
}

void ASGuidFromDigest(ASGuid* guid, const ASUns8 d[16]) {
  FromBytes(guid, d);
  // Replaces the top hex digit with the version: 0xABCD becomes 0x3BCD.
  guid->data3 = static_cast<ASUns16>((guid->data3 & 0x0FFF) | 0x3000);
  guid->data4[0] = static_cast<ASUns8>((guid->data4[0] & 0x3F) | 0x80);
}

void ASGuidToString(char* buffer, const ASGuid* g) {
  std::snprintf(buffer, kASGuidStringLength + 1, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                g->data1, g->data2, g->data3, g->data4[0], g->data4[1], g->data4[2], g->data4[3],
                g->data4[4], g->data4[5], g->data4[6], g->data4[7]);
}

ASBool ASGuidFromString(ASGuid* guid, const char* text) {
  // Strictly the 8-4-4-4-12 layout: a short group, a sign, a "0x" or blanks are not a GUID.
  if (!guid || !text || std::strlen(text) != kASGuidStringLength) return false;
  ASUns8 bytes[16];
  int at = 0;
  for (size_t i = 0; i < kASGuidStringLength;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i++] != '-') return false;
      continue;
    }
    // Each group has an even number of digits, so a pair never spans a dash and i + 1 stays within
    // the 36 characters. A dash out of place yields -1 and is rejected.
    int hi = HexValue(text[i]), lo = HexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[at++] = static_cast<ASUns8>(hi << 4 | lo);
    i += 2;
  }
  FromBytes(guid, bytes);
  return true;
}
