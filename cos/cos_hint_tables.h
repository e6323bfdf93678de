// The hint tables of a linearized file as the read-ahead planner reads them: the page offset and
// shared object tables and the optional tables its hint stream dictionary names.
#pragma once

#include <cstdint>
#include <vector>

#include "cos/cos.h"

struct SORefRec {
  ASUns32 group;
  ASUns8 numerator;
};

struct SharingPageRec {
  ASUns8 mark = 100;
  ASUns32 count = 0;
  std::vector<SORefRec> refs;
};

struct SharedObjectRec {
  ASUns32 offset;
};

struct SharingEmbeddedFileRec {
  ASUns32 count = 0;
  std::vector<ASUns32> groups;
};

// Big-endian header values and runs of bit fields over a hint stream's decoded bytes; anything
// reading past the data, or a run of more than maxCount values, raises 0x2002001B.
class LinHintReader {
 public:
  explicit LinHintReader(std::vector<ASUns8> data, ASUns32 maxCount = 1u << 24)
      : data_(std::move(data)), maxCount_(maxCount) {}
  ASUns32 Read32();
  ASUns32 Read16();
  // count values of width bits, most significant bit first, starting on a byte boundary and
  // occupying whole bytes; widths above 32 raise.
  std::vector<ASUns32> ReadBits(ASUns32 width, ASUns32 count);

 private:
  std::vector<ASUns8> data_;
  ASUns32 maxCount_;
  size_t pos_ = 0;
};

enum HintTable : int { kHintT, kHintO, kHintA, kHintV, kHintE, kHintL, kHintC, kHintR, kHintB,
                       kHintI, kHintTableCount };

struct HintGenericTable {
  ASUns32 firstObject = 0, location = 0, objects = 0, length = 0;
  // V, C and R: the shared groups they refer to.
  std::vector<ASUns32> groups;
};

struct HintThumbnailTable {
  ASUns32 firstObject = 0, location = 0, count = 0, lastPage = 0;
  ASUns32 lastObjects = 0, lastLength = 0;
  ASUns32 sharedFirstObject = 0, sharedLocation = 0, sharedCount = 0, sharedLength = 0;
  std::vector<ASUns32> pageObject, pageOffset;  // by page; 0 when the page has none
};

struct HintEmbeddedTable {
  ASUns32 firstObject = 0, location = 0, count = 0, lastLength = 0;
  std::vector<ASUns32> object, objects, offset;
  std::vector<SharingEmbeddedFileRec> sharing;
};

// What the parse fills.
struct LinHintData {
  std::vector<ASUns32> pageFirstObject, pageOffset, pageObjects;
  ASUns32 lastPageObjects = 0, lastPageLength = 0;
  std::vector<SharingPageRec> sharing;
  std::vector<SharedObjectRec> groups;
  ASUns32 totalGroups = 0, lastGroupLength = 0, numeratorBits = 0, firstPageGroups = 0;
  ASUns32 sharedFirstObject = 0, sharedLocation = 0;
  ASInt16 present[kHintTableCount] = {};
  HintThumbnailTable thumbnails;
  HintGenericTable generic[kHintTableCount];  // O, A, E, L, I and V, C, R
  HintEmbeddedTable embedded;

  // The first object and length of group g; O and E come from the Linearized dictionary.
  ASUns32 GroupFirstObject(ASUns32 g, ASUns32 firstPageObject) const;
  ASUns32 GroupLength(ASUns32 g, ASUns32 firstPageEnd) const;
};

// Parses the hint stream into data; hintLength is the second element of H, pages N and
// firstPageObject O of the Linearized dictionary. Raises 0x2002001B on damaged data.
void LinParseHintTables(CosObj hintStream, ASUns32 hintOffset, ASUns32 hintLength, ASUns32 pages,
                        ASUns32 firstPageObject, LinHintData& data);
