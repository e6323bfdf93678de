// Shrinks JBIG2Globals streams shared by image streams: the global symbols no grouped image uses
// become 1 x 1 dots, the dictionaries are re-encoded and the document is told to point the
// images at the new globals. The document side (fetching and storing streams) comes through two
// procs. Every step answers a small result code (0 success).
#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "images/jbig2/jbig2_private.h"

class JBIG2GlobalsOptimizer;

// Appends the data of stream `number` to the old-globals buffer (isGlobals, decoded data) or to
// the image buffer (the stored JBIG2 data); 0 or a code. May raise.
using JBIG2FetchProc = int32_t (*)(JBIG2GlobalsOptimizer* optimizer, uint32_t number,
                                   bool isGlobals);
// Makes the document use the new globals for the image; on a group's first call it makes the new
// globals stream. May raise.
using JBIG2StoreProc = void (*)(JBIG2GlobalsOptimizer* optimizer, uint32_t image,
                                uint32_t globals, bool first);

class JBIG2GlobalsOptimizer {
 public:
  JBIG2GlobalsOptimizer();
  ~JBIG2GlobalsOptimizer();
  JBIG2GlobalsOptimizer(const JBIG2GlobalsOptimizer&) = delete;
  JBIG2GlobalsOptimizer& operator=(const JBIG2GlobalsOptimizer&) = delete;

  int32_t Start(JBIG2FetchProc fetch, JBIG2StoreProc store);
  void MarkGlobalsSeen(uint32_t globals);
  bool IsGlobalsSeen(uint32_t globals) const;
  // Every number becomes seen, and the list is in force.
  void SetRestrictionList(const std::vector<uint32_t>& globals);
  // The restriction list in the order the numbers were first seen.
  const std::vector<uint32_t>& GetSeenList() const { return restriction_; }
  bool Restricted() const { return restricted_; }
  void AddImage(uint32_t image, uint32_t globals);
  int32_t AppendImageData(const uint8_t* bytes, uint32_t n);
  JBIG2ByteBuffer* OldGlobals() { return &oldGlobals_; }
  int32_t OptimizeGroup(uint32_t index);
  int32_t OptimizeAll();
  uint32_t NewGlobalsLength() const { return uint32_t(newGlobals_.length); }
  int32_t CopyNewGlobals(uint8_t* destination) const;
  int32_t Finish();

  const std::vector<std::vector<uint32_t>>& Groups() const { return groups_; }
  // Data the client may keep while the store proc runs.
  void* clientData = nullptr;

 private:
  struct Dict;
  int32_t RunGroup(const std::vector<uint32_t>& group, bool* unchanged);
  int32_t ScanImage(uint32_t image, std::vector<Dict>& dicts, bool* ownDictionary);
  int32_t WriteNewGlobals(const std::vector<Dict>& dicts);
  void FreeSegments(JBIG2SegmentList* list);

  JBIG2ByteBuffer oldGlobals_{};
  JBIG2ByteBuffer newGlobals_{};
  JBIG2ByteBuffer image_{};
  JBIG2ByteReader reader_{};
  JBIG2SegmentList globals_{};
  JBIG2SegmentList regions_{};
  std::vector<std::vector<uint32_t>> groups_;
  std::unordered_set<uint64_t> grouped_;  // (globals, image) pairs already in a group
  std::vector<uint32_t> restriction_;
  bool restricted_ = false;
  JBIG2FetchProc fetch_ = nullptr;
  JBIG2StoreProc store_ = nullptr;
};
