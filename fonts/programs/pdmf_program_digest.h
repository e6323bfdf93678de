// Digests of font programs kept in memory with the consolidation's records, so that a pair of
// subsets that cannot share a program is refused without copying either into temporary files.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "cos/cos.h"

// One table of a TrueType program's directory: its tag, length and a hash of the bytes the
// merge compares (the head from its twelfth byte on).
struct PDMFTableDigest {
  ASUns32 tag;
  ASUns32 length;
  uint64_t hash;
};

class PDMFProgramDigest {
 public:
  // The digest of a FontFile2 stream's decoded program; not known when the program cannot be
  // read or its directory is not a plain TrueType one (the full check then decides alone).
  static std::shared_ptr<const PDMFProgramDigest> OfTrueType(CosObj stream);
  // The same of a program's bytes.
  static std::shared_ptr<const PDMFProgramDigest> OfTrueType(const uint8_t* bytes, size_t size);

  bool known = false;
  std::vector<PDMFTableDigest> tables;  // in directory order
};

// False only where the full check of two TrueType subsets refuses them too: a table that must
// agree is missing from the second or differs in length or bytes.
bool PDMFTrueTypeMayMerge(const PDMFProgramDigest& first, const PDMFProgramDigest& second);
