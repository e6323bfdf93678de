// Digests of TrueType programs read once from their streams into memory: the table directory and
// a hash of each table's bytes.
#include "fonts/programs/pdmf_program_digest.h"

#include "cos/cos_streams.h"
#include "fonts/programs/tt_reader.h"
#include "support/core/as_errors.h"
#include "support/streams/as_stm_record.h"

namespace {

// Programs larger than this are left to the full check.
constexpr size_t kMaxProgram = 64u << 20;
constexpr ASUns32 kHeadTag = SfntTag("head");

ASUns16 ReadBE16(const uint8_t* p) { return static_cast<ASUns16>(p[0] << 8 | p[1]); }
ASUns32 ReadBE32(const uint8_t* p) {
  // Each byte is widened before the shift; a high byte of 0x80 or more would not fit a signed int
  // once moved up by 24.
  return static_cast<ASUns32>(p[0]) << 24 | static_cast<ASUns32>(p[1]) << 16 |
         static_cast<ASUns32>(p[2]) << 8 | p[3];
}

// Each byte is mixed in before the multiplication, so the order of bytes matters. The product
// wraps modulo 2 to the 64th, and zero bytes give the starting constant.
uint64_t Hash(const uint8_t* bytes, size_t count) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < count; ++i) h = (h ^ bytes[i]) * 0x100000001b3ull;
  return h;
}

// The decoded bytes of a stream; false when it cannot be read whole or is too large.
bool ReadDecoded(CosObj stream, std::vector<uint8_t>* out) {
  ASStm stm = nullptr;
  bool whole = false;
  const ASErrorCode err = ASCatchToCode([&] {
    stm = CosStreamOpenStm(stream, kCosOpenDecoded);
    uint8_t block[4096];
    for (;;) {
      const ASUns32 got = ASStmRead(block, 1, sizeof block, stm);
      if (got == 0) break;
      // Checked before the block is appended, so out does not grow past the limit; returning here
      // leaves whole false.
      if (out->size() + got > kMaxProgram) return;
      out->insert(out->end(), block, block + got);
    }
    // A read of 0 can mean the end or a failure, and the stream's error flag tells them apart.
    whole = !(stm->flags & kASStmError);
  });
  if (stm != nullptr) ASCatchToCode([&] { ASStmClose(stm); });
  return err == 0 && whole;
}

}  // namespace

// A stream that cannot be read gives a digest with known still false, which PDMFTrueTypeMayMerge
// answers with true.
std::shared_ptr<const PDMFProgramDigest> PDMFProgramDigest::OfTrueType(CosObj stream) {
  std::vector<uint8_t> bytes;
  if (CosObjGetType(stream) != CosStream || !ReadDecoded(stream, &bytes))
    return std::make_shared<PDMFProgramDigest>();
  return OfTrueType(bytes.data(), bytes.size());
}

std::shared_ptr<const PDMFProgramDigest> PDMFProgramDigest::OfTrueType(const uint8_t* bytes,
                                                                       size_t size) {
  auto digest = std::make_shared<PDMFProgramDigest>();
  if (bytes == nullptr || size < 12) return digest;
  const ASUns32 version = ReadBE32(bytes);
  if (version != 0x00010000 && version != kTTVersionTrue) return digest;
  const size_t count = ReadBE16(bytes + 4);
  // Each directory entry takes 16 bytes after the 12-byte header, so 10 tables need at least 172
  // bytes.
  if (12 + 16 * count > size) return digest;
  digest->tables.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* entry = bytes + 12 + 16 * i;
    const ASUns32 tag = ReadBE32(entry);
    const size_t offset = ReadBE32(entry + 8);
    const size_t length = ReadBE32(entry + 12);
    // The head table holds a checksum adjustment that depends on the whole file, so subsets would
    // differ there even when the rest agrees.
    const size_t skip = tag == kHeadTag ? kTTHeadComparedFrom : 0;
    // The order matters: offset is checked first so that size - offset cannot wrap, and length
    // against skip so that the hashed count cannot.
    if (offset > size || length > size - offset || length < skip) {
      digest->tables.clear();
      return digest;
    }
    digest->tables.push_back(PDMFTableDigest{tag, static_cast<ASUns32>(length),
                                             Hash(bytes + offset + skip, length - skip)});
  }
  // Set only once every entry has passed, so a half-read directory does not count as known.
  digest->known = true;
  return digest;
}

bool PDMFTrueTypeMayMerge(const PDMFProgramDigest& first, const PDMFProgramDigest& second) {
  if (!first.known || !second.known) return true;
  for (const PDMFTableDigest& e : first.tables) {
    // Tables that the merge joins may differ freely.
    if (TTTableMerged(e.tag)) continue;
    const PDMFTableDigest* o = nullptr;
    for (const PDMFTableDigest& candidate : second.tables) {
      if (candidate.tag == e.tag) {
        o = &candidate;
        break;
      }
    }
    // A table absent from the second program refuses the pair only if it is one that must match.
    if (o == nullptr) {
      if (TTTableMustMatch(e.tag)) return false;
      continue;
    }
    if (o->length != e.length || o->hash != e.hash) return false;
  }
  return true;
}
