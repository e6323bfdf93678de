// The JBIG2Globals optimiser: groups of images by globals stream, usage of the global symbols by
// the images' text regions, blanking of the unused ones and the re-encoded dictionaries.
#include "images/jbig2/jbig2_globals_optimizer.h"

#include <algorithm>
#include <cstring>

#include "images/jbig2/jbig2_encode_private.h"

namespace {

// Rewrites a shared globals stream so that symbols its images do not draw shrink to dots. AddImage
// gathers images into groups headed by their globals number; OptimizeGroup then fetches and parses
// the globals, scans each image's text regions for the symbols they use, blanks the others and
// builds the new stream in newGlobals_. The store proc is called only once the whole group has
// succeeded, so a failing or unsuitable group is never stored. The buffers and segment lists are
// members reused by each group and filled through the fetch proc, so groups are handled one at a
// time.
constexpr uint8_t kSymbolDict = 0;
constexpr uint8_t kTables = 53;
constexpr int32_t kBufferStep = 5000;

// Types 4, 6 and 7 are the intermediate, immediate and immediate lossless text regions.
bool IsTextRegion(uint8_t type) { return type == 4 || type == 6 || type == 7; }

// SDNUMNEWSYMS of a symbol dictionary's data, or -1 when the data is too short.
int64_t NewSymbolCount(const JBIG2Segment* s) {
  // Reads the bytes directly, leaving the segment's reader where it is.
  const uint8_t* d = s->reader.start;
  if (s->dataLength < 2) return -1;
  const uint32_t flags = uint32_t(d[0]) << 8 | d[1];
  const bool huffman = flags & 1, refAgg = flags & 2;
  const uint32_t sdTemplate = (flags >> 10) & 3, rTemplate = (flags >> 12) & 1;
  // Steps over the flags and the optional adaptive pixel bytes. Flags of 0 give at = 2 + 8 = 10,
  // so 18 bytes are needed; the exported count is at 10 and the new count at 14.
  uint32_t at = 2 + (huffman ? 0 : sdTemplate == 0 ? 8 : 2) + (refAgg && rTemplate == 0 ? 4 : 0);
  if (uint64_t(at) + 8 > s->dataLength) return -1;
  at += 4;
  // The 64-bit result keeps a count of 0xFFFFFFFF apart from the -1 for short data.
  return int64_t(uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 |
                 d[at + 3]);
}

}  // namespace

// The segment belongs to globals_, so a Dict must not be used after that list is freed.
struct JBIG2GlobalsOptimizer::Dict {
  JBIG2Segment* segment;
  uint32_t headerStart;   // offset of the segment's header in the old globals
  std::vector<uint8_t> usage;  // one flag per exported symbol
  // Set when a text region refers to the dictionary, even if it draws none of its symbols.
  bool used = false;
};

JBIG2GlobalsOptimizer::JBIG2GlobalsOptimizer() = default;

JBIG2GlobalsOptimizer::~JBIG2GlobalsOptimizer() { Finish(); }

// Finish clears the groups and the restriction list, so images and restrictions must be added
// after this call.
int32_t JBIG2GlobalsOptimizer::Start(JBIG2FetchProc fetch, JBIG2StoreProc store) {
  Finish();
  fetch_ = fetch;
  store_ = store;
  return kJBIG2Ok;
}

// Also puts the restriction in force: from here on AddImage ignores images whose globals are not
// listed.
void JBIG2GlobalsOptimizer::MarkGlobalsSeen(uint32_t globals) {
  if (!IsGlobalsSeen(globals)) restriction_.push_back(globals);
  restricted_ = true;
}

bool JBIG2GlobalsOptimizer::IsGlobalsSeen(uint32_t globals) const {
  return std::find(restriction_.begin(), restriction_.end(), globals) != restriction_.end();
}

void JBIG2GlobalsOptimizer::SetRestrictionList(const std::vector<uint32_t>& globals) {
  for (uint32_t g : globals) MarkGlobalsSeen(g);
  // Needed for an empty list, which never reaches MarkGlobalsSeen; AddImage then admits no image.
  restricted_ = true;
}

// Each group holds the globals number at index 0 and its images after it, in order of arrival.
void JBIG2GlobalsOptimizer::AddImage(uint32_t image, uint32_t globals) {
  if (restricted_ && !IsGlobalsSeen(globals)) return;
  // An image drawn on many pages is looked at once.
  if (!grouped_.insert(uint64_t(globals) << 32 | image).second) return;
  for (auto& group : groups_) {
    if (group[0] != globals) continue;
    group.push_back(image);
    return;
  }
  groups_.push_back({globals, image});
}

int32_t JBIG2GlobalsOptimizer::AppendImageData(const uint8_t* bytes, uint32_t n) {
  if (!image_.data) {
    const int32_t code = JBIG2ByteBufferInit(&image_, kBufferStep);
    if (code != kJBIG2Ok) return code;
  }
  return JBIG2ByteBufferPutBytes(&image_, bytes, n);
}

// The destination needs room for NewGlobalsLength() bytes. The data is there while the store proc
// runs; OptimizeGroup frees it before returning.
int32_t JBIG2GlobalsOptimizer::CopyNewGlobals(uint8_t* destination) const {
  if (!destination) return kJBIG2BadArgument;
  if (newGlobals_.length > 0) std::memcpy(destination, newGlobals_.data, size_t(newGlobals_.length));
  return kJBIG2Ok;
}

// The list is reset after the free, so a second call does not release the same segments again.
void JBIG2GlobalsOptimizer::FreeSegments(JBIG2SegmentList* list) {
  JBIG2SegmentArrayFree(list->items, list->count);
  *list = JBIG2SegmentList{};
}

// Can be called repeatedly. The two procs and clientData are kept.
int32_t JBIG2GlobalsOptimizer::Finish() {
  FreeSegments(&globals_);
  FreeSegments(&regions_);
  JBIG2ByteBufferFree(&oldGlobals_);
  JBIG2ByteBufferFree(&newGlobals_);
  JBIG2ByteBufferFree(&image_);
  groups_.clear();
  grouped_.clear();
  restriction_.clear();
  restricted_ = false;
  return kJBIG2Ok;
}

// Stops at the first group that fails; groups stored before it stay rewritten.
int32_t JBIG2GlobalsOptimizer::OptimizeAll() {
  for (uint32_t i = 0; i < groups_.size(); ++i) {
    const int32_t code = OptimizeGroup(i);
    if (code != kJBIG2Ok) return code;
  }
  return kJBIG2Ok;
}

int32_t JBIG2GlobalsOptimizer::OptimizeGroup(uint32_t index) {
  if (index >= groups_.size()) return kJBIG2BadArgument;
  // A copy stays valid even if a proc calls AddImage and groups_ reallocates.
  const std::vector<uint32_t> group = groups_[index];
  bool unchanged = false;
  const int32_t code = group.size() < 2 ? kJBIG2Ok : RunGroup(group, &unchanged);
  // The segments go before the buffers in which their data lies.
  FreeSegments(&globals_);
  FreeSegments(&regions_);
  JBIG2ByteBufferFree(&oldGlobals_);
  JBIG2ByteBufferFree(&image_);
  if (code != kJBIG2Ok || unchanged || group.size() < 2) {
    JBIG2ByteBufferFree(&newGlobals_);
    return code;
  }
  // Everything is checked and written: only now is the document changed.
  for (size_t i = 1; i < group.size(); ++i) store_(this, group[i], group[0], i == 1);
  JBIG2ByteBufferFree(&newGlobals_);
  return kJBIG2Ok;
}

int32_t JBIG2GlobalsOptimizer::RunGroup(const std::vector<uint32_t>& group, bool* unchanged) {
  if (!fetch_ || !store_) return kJBIG2BadArgument;
  JBIG2ByteBufferFree(&newGlobals_);
  int32_t code = JBIG2ByteBufferInit(&oldGlobals_, kBufferStep);
  if (code == kJBIG2Ok) code = JBIG2ByteBufferInit(&newGlobals_, kBufferStep);
  if (code == kJBIG2Ok) code = JBIG2ByteBufferInit(&image_, kBufferStep);
  // The buffers must be initialised before this call, as the proc appends to them.
  if (code == kJBIG2Ok) code = fetch_(this, group[0], true);
  if (code != kJBIG2Ok) return code;

  JBIG2ByteReaderInit(&reader_, oldGlobals_.data, size_t(oldGlobals_.length));
  code = JBIG2ParseSegments(&reader_, &globals_);
  if (code != kJBIG2Ok) return code;
  std::vector<Dict> dicts;
  uint32_t headerStart = 0;
  for (uint32_t i = 0; i < globals_.count; ++i) {
    JBIG2Segment* s = globals_.items[i];
    const uint32_t start = headerStart;
    // The next header starts where this segment's data ends: dataStart 11 and dataLength 100 put
    // it at 111.
    headerStart = uint32_t(s->dataStart + s->dataLength);
    // Anything but symbol dictionaries is refused before the document is touched.
    if (s->type != kSymbolDict || s->page != 0) return kJBIG2Unsupported;
    for (uint32_t k = 0; k < s->referredCount; ++k) {
      bool earlier = false;
      // A reference must name a segment earlier in the stream; one to itself or to a later one is
      // refused.
      for (uint32_t j = 0; j < i; ++j) earlier |= globals_.items[j]->number == s->referred[k];
      if (!earlier) return kJBIG2NoReferred;
    }
    dicts.push_back(Dict{s, start, {}, false});
  }
  for (Dict& d : dicts) {
    // A dictionary sharing symbols with another, or exporting fewer than it defines, cannot be
    // rewritten from its export list alone: the group keeps its globals.
    if (d.segment->referredCount != 0) {
      *unchanged = true;
      return kJBIG2Ok;
    }
    code = JBIG2SymbolDictDecode(d.segment);
    if (code != kJBIG2Ok) return code;
    if (!d.segment->symbols) return kJBIG2Unsupported;
    // The -1 for short data equals no count, so it too leaves the globals as they are.
    if (NewSymbolCount(d.segment) != int64_t(d.segment->symbols->count)) {
      *unchanged = true;
      return kJBIG2Ok;
    }
    d.usage.assign(d.segment->symbols->count, 0);
  }

  // The flags gather over all the images before anything is blanked, since a symbol unused by one
  // may be drawn by the next.
  for (size_t i = 1; i < group.size(); ++i) {
    bool ownDictionary = false;
    code = ScanImage(group[i], dicts, &ownDictionary);
    if (code != kJBIG2Ok) return code;
    // Symbols such an image takes from the globals through its own dictionary are not known.
    if (ownDictionary) {
      *unchanged = true;
      return kJBIG2Ok;
    }
  }

  for (Dict& d : dicts) {
    if (!d.used) continue;
    JBIG2SymbolList* list = d.segment->symbols;
    // Unused symbols are replaced and not removed: the images are not re-encoded, and removal
    // would shift the IDs of all later symbols.
    for (uint32_t j = 0; j < list->count; ++j) {
      if (d.usage[j]) continue;
      code = JBIG2BitmapMakeDot(list->symbols[j]);
      if (code != kJBIG2Ok) return code;
    }
  }
  return WriteNewGlobals(dicts);
}

int32_t JBIG2GlobalsOptimizer::ScanImage(uint32_t image, std::vector<Dict>& dicts,
                                         bool* ownDictionary) {
  FreeSegments(&regions_);
  JBIG2ByteBufferFree(&image_);
  int32_t code = JBIG2ByteBufferInit(&image_, kBufferStep);
  if (code == kJBIG2Ok) code = fetch_(this, image, false);
  if (code != kJBIG2Ok) return code;
  JBIG2ByteReaderInit(&reader_, image_.data, size_t(image_.length));
  code = JBIG2ParseSegments(&reader_, &regions_);
  if (code != kJBIG2Ok) return code;
  for (uint32_t i = 0; i < regions_.count; ++i) {
    JBIG2Segment* s = regions_.items[i];
    // Page 0 marks global segments, which do not belong in an image's own stream.
    if (s->page == 0) return kJBIG2Unsupported;
    if (s->type == kSymbolDict) {
      *ownDictionary = true;
      return kJBIG2Ok;
    }
    // The image's earlier segments are searched before the globals, so they win when numbers
    // clash. The order of the references is kept, as the symbol IDs below depend on it.
    for (uint32_t k = 0; k < s->referredCount; ++k) {
      const uint32_t n = s->referred[k];
      JBIG2Segment* found = nullptr;
      for (uint32_t j = 0; j < i && !found; ++j)
        if (regions_.items[j]->number == n) found = regions_.items[j];
      for (uint32_t j = 0; j < globals_.count && !found; ++j)
        if (globals_.items[j]->number == n) found = globals_.items[j];
      if (!found) return kJBIG2NoReferred;
      ++found->useCount;
      s->resolved[s->resolvedCount++] = found;
    }
    // Decoded now because a later text region of this image may refer to the tables.
    if (s->type == kTables) {
      code = JBIG2TablesSegmentDecode(s);
      if (code != kJBIG2Ok) return code;
      continue;
    }
    if (!IsTextRegion(s->type)) continue;
    // IDs run across the referred dictionaries in their referred order; each range is mapped
    // back to its own dictionary's flags.
    uint64_t total = 0;
    // Dictionaries of 10 and 5 symbols give 15 flags, and flag 12 belongs to symbol 2 of the
    // second.
    for (uint32_t k = 0; k < s->resolvedCount; ++k)
      if (s->resolved[k]->type == kSymbolDict && s->resolved[k]->symbols)
        total += s->resolved[k]->symbols->count;
    if (total > UINT32_MAX) return kJBIG2Unsupported;
    // At least one byte is requested, so null can only mean failure.
    auto* usage = static_cast<uint8_t*>(JBIG2Calloc(total ? total : 1, 1));
    if (!usage) return kJBIG2NoMemory;
    code = JBIG2TextRegionDecode(s, nullptr, nullptr, true, usage, uint32_t(total));
    uint64_t at = 0;
    for (uint32_t k = 0; k < s->resolvedCount && code == kJBIG2Ok; ++k) {
      const JBIG2Segment* ref = s->resolved[k];
      if (ref->type != kSymbolDict || !ref->symbols) continue;
      for (Dict& d : dicts) {
        if (d.segment != ref) continue;
        d.used = true;
        // ORed in, so that marks from earlier regions and images survive.
        for (uint32_t j = 0; j < ref->symbols->count; ++j) d.usage[j] |= usage[at + j];
      }
      // Must advance over exactly the dictionaries counted in total, or later ranges would be
      // credited to the wrong symbols.
      at += ref->symbols->count;
    }
    JBIG2Free(usage);
    if (code != kJBIG2Ok) return code;
  }
  return kJBIG2Ok;
}

int32_t JBIG2GlobalsOptimizer::WriteNewGlobals(const std::vector<Dict>& dicts) {
  static const uint8_t kNominalAt[8] = {0x03, 0xFF, 0xFD, 0xFF, 0x02, 0xFE, 0xFE, 0xFE};
  for (const Dict& d : dicts) {
    // No text region refers to such a dictionary, so leaving it out shifts no IDs.
    if (!d.used) continue;
    const JBIG2Segment* s = d.segment;
    const JBIG2SymbolList* list = s->symbols;
    // The header as it stood, up to its data length.
    const uint32_t headerLength = uint32_t(s->dataStart) - 4 - d.headerStart;
    int32_t code = JBIG2ByteBufferPutBytes(&newGlobals_, oldGlobals_.data + d.headerStart,
                                           headerLength);
    const uint32_t lengthAt = uint32_t(newGlobals_.length);
    // Placeholder, as the length is known only after encoding.
    if (code == kJBIG2Ok) code = JBIG2ByteBufferPutInt(&newGlobals_, 0, 4);
    // Arithmetic coding, template 0, no refinement, no context reuse.
    if (code == kJBIG2Ok) code = JBIG2ByteBufferPutInt(&newGlobals_, 0, 2);
    if (code == kJBIG2Ok) code = JBIG2ByteBufferPutBytes(&newGlobals_, kNominalAt, 8);
    // Exported and new counts are the same, because RunGroup lets through only dictionaries where
    // they agree.
    if (code == kJBIG2Ok) code = JBIG2ByteBufferPutInt(&newGlobals_, list->count, 4);
    if (code == kJBIG2Ok) code = JBIG2ByteBufferPutInt(&newGlobals_, list->count, 4);
    if (code == kJBIG2Ok) code = JBIG2SymbolDictReencode(&newGlobals_, list->count, 0, list->symbols);
    if (code != kJBIG2Ok) return code;
    // The length field does not count itself: with lengthAt 7 and 200 bytes written, 200 - 7 - 4 =
    // 189 is stored.
    JBIG2ByteBufferPatchInt(&newGlobals_, uint32_t(newGlobals_.length) - lengthAt - 4, 4, lengthAt);
  }
  return kJBIG2Ok;
}
