// Names of a TrueType file read straight from its table directory.
#include "fonts/programs/tt_names.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace {

// Pulls the family, subfamily and full names, the weight and the style bits out of a font file
// with small positioned reads. TTReadFontNames presets its outputs, walks the table directory that
// starts at byte 12, and takes the values from head, OS/2 and name. ReadNames handles the last of
// these in up to two passes over the name records, storing through Output, which keeps every
// string within its buffer.
constexpr int kMaxRecords = 40;
constexpr ASUns32 kMaxStringBytes = 64;

ASUns16 Be16(const ASUns8* p) { return static_cast<ASUns16>(p[0] << 8 | p[1]); }
ASUns32 Be32(const ASUns8* p) {
  return static_cast<ASUns32>(p[0]) << 24 | static_cast<ASUns32>(p[1]) << 16 |
         static_cast<ASUns32>(p[2]) << 8 | p[3];
}

// pread leaves the descriptor's own position alone, so reads may come in any order. A short read,
// as at the end of the file, counts as a failure.
bool ReadAt(int fd, ASUns32 offset, void* into, size_t n) {
  return pread(fd, into, n, static_cast<off_t>(offset)) == static_cast<ssize_t>(n);
}

struct Output {
  char* text;
  ASUns32 size;
  void Set(const char* from, ASUns32 n) {
    // Size 0 has to leave first, because size - 1 would wrap and lift the limit on the copy. With
    // size 8, at most 7 characters and the zero are stored.
    if (!size) return;
    if (n > size - 1) n = size - 1;
    std::memcpy(text, from, n);
    text[n] = 0;
  }
  bool Empty() const { return !size || !text[0]; }
};

// The string of a name record, at most 64 bytes; its length, 0 when it cannot be read.
ASUns32 ReadString(int fd, ASUns32 tableOffset, ASUns16 stringOffset, const ASUns8* record,
                   ASUns8* into) {
  ASUns32 length = Be16(record + 8);
  if (length > kMaxStringBytes) length = kMaxStringBytes;
  // Both offsets are unsigned in the format: strings may lie past 32 KB into the storage.
  const ASUns32 at = tableOffset + stringOffset + Be16(record + 10);
  return ReadAt(fd, at, into, length) ? length : 0;
}

void ReadNames(int fd, ASUns32 offset, Output (&out)[3]) {
  ASUns8 header[6];
  if (!ReadAt(fd, offset, header, sizeof header)) return;
  const ASUns16 count = Be16(header + 2), stringOffset = Be16(header + 4);
  auto slot = [&](ASUns16 id) { return id == 1 ? 0 : id == 2 ? 1 : id == 4 ? 2 : -1; };
  // Pass 0 takes Windows US English records, pass 1 Macintosh English ones, and only when all
  // three outputs are still empty, so the two sources are never mixed. In pass 0 a later record
  // for a slot replaces an earlier one; pass 1 keeps the first that gave text.
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1 && !(out[0].Empty() && out[1].Empty() && out[2].Empty())) break;
    for (ASUns32 i = 0; i < count; ++i) {
      ASUns8 rec[12];
      if (!ReadAt(fd, offset + 6 + 12 * i, rec, sizeof rec)) break;
      const ASUns16 platform = Be16(rec), language = Be16(rec + 4);
      const int s = slot(Be16(rec + 6));
      if (s < 0) continue;
      ASUns8 bytes[kMaxStringBytes];
      if (pass == 0 && platform == 3 && language == 0x0409) {
        const ASUns32 n = ReadString(fd, offset, stringOffset, rec, bytes);
        char text[kMaxStringBytes / 2];
        ASUns32 k = 0;
        // Characters are big-endian 16-bit, so 00 41 gives "A". A 200-byte string arrives here cut
        // to 64 bytes and yields at most 32 characters.
        for (; k < n / 2; ++k) {
          if (bytes[2 * k]) break;  // beyond 8 bits: the name cannot be given
          text[k] = static_cast<char>(bytes[2 * k + 1]);
        }
        out[s].Set(text, k < n / 2 ? 0 : k);
      } else if (pass == 1 && platform == 1 && language == 0 && out[s].Empty()) {
        const ASUns32 n = ReadString(fd, offset, stringOffset, rec, bytes);
        out[s].Set(reinterpret_cast<const char*>(bytes), n);
      }
    }
  }
}

}  // namespace

ASInt32 TTReadFontNames(const char* path, char* family, ASUns32 familySize, char* subfamily,
                        ASUns32 subfamilySize, char* fullName, ASUns32 fullNameSize,
                        ASUns16* weightClass, ASUns16* macStyle) {
  const int fd = path ? open(path, O_RDONLY | O_CLOEXEC) : -1;
  if (fd < 0) return 0;
  *weightClass = 0xFFFF;
  *macStyle = 0;
  Output out[3] = {{family, familySize}, {subfamily, subfamilySize}, {fullName, fullNameSize}};
  for (Output& o : out) o.Set("", 0);
  ASUns8 header[12];
  if (ReadAt(fd, 0, header, sizeof header)) {
    const ASUns16 numTables = Be16(header + 4);
    int seen = 0;
    // A wanted table counts as seen even when its contents cannot be read, so the walk ends after
    // the third match.
    for (int i = 0; i < numTables && i < kMaxRecords && seen < 3; ++i) {
      ASUns8 rec[16];
      if (!ReadAt(fd, 12 + 16 * i, rec, sizeof rec)) break;
      const ASUns32 tag = Be32(rec), offset = Be32(rec + 8);
      ASUns8 data[56];
      if (tag == 0x68656164) {  // head
        ++seen;
        if (ReadAt(fd, offset, data, 56)) *macStyle = Be16(data + 44);
      } else if (tag == 0x4F532F32) {  // OS/2
        ++seen;
        if (ReadAt(fd, offset, data, 6)) *weightClass = Be16(data + 4);
      } else if (tag == 0x6E616D65) {  // name
        ++seen;
        ReadNames(fd, offset, out);
      }
    }
  }
  close(fd);
  return 1;
}
