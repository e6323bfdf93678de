// The records of one shown text run: the laid-out run cut into chunks, the self-contained copy of
// one chunk for the text binder, and the graphics manager's glyph run; with their counted
// pointers, deleters and the scratch array of fixed-point advances.
#pragma once

#include <cstdint>

#include "fonts/model/pd_font.h"
#include "frame/binder/tessel_holders.h"
#include "frame/fontengine/kv_client.h"
#include "imaging/content/ip_smart_pointer.h"
#include "support/core/as_fixed.h"
#include "support/core/as_memory.h"
#include "support/core/as_types.h"

// A laid-out text run; zero-filled at creation. chunkStart <= chunkEnd <= codeCount while chunks
// are produced.
class IETextArgs : public ASAlloc {
 public:
  IETextArgs() = default;
  IETextArgs(const IETextArgs&) = delete;
  IETextArgs& operator=(const IETextArgs&) = delete;
  ~IETextArgs() override;

  void ResetChunks(int32_t count);
  int32_t ChunkLength() const;
  bool IsDone() const;
  // rest: codes of the chunk that were not consumed. Returns the new chunk end.
  int32_t SetChunkEnd(int32_t rest);
  void NextChunk();
  bool AtFirstChunk() const { return chunkStart == 0; }
  // Borrowed; null when the run has no codes (or no advances).
  const uint8_t* ChunkCodes() const { return codes ? codes + chunkStart : nullptr; }
  float* ChunkAdvances() const { return advances ? advances + 2 * chunkStart : nullptr; }

  int32_t codeCount = 0;
  int32_t chunkEnd = 0;
  int32_t chunkStart = 0;
  const uint8_t* codes = nullptr;  // not owned
  uint8_t* mappedCodes = nullptr;
  uint8_t* joinedCodes = nullptr;
  float* advances = nullptr;   // (h, v) per code byte
  float* positions = nullptr;  // (h, v) per code byte
  float originOffset[2] = {0, 0};
  PDFont font = nullptr;
  CTesselContainerRef container;
};

// Destroys a run's record with its owned buffers and frees it.
struct IETextArgsDeleter {
  void operator()(IETextArgs* args) const { delete args; }
};
template <class T>
struct delete_function {
  void operator()(T* object) const { delete object; }
};

// A copy of one chunk of a run, handed to the text binder: its codes and advances in one block of
// its own, so the run's buffers go when the run is drawn (a flattened page keeps its texts).
class IETextInstance : public ASAlloc {
 public:
  // The current chunk of the run.
  explicit IETextInstance(const SmartPointer<IETextArgs>& args);
  // Explicit values; source may be null (the codes are then zero bytes), advances too (none).
  IETextInstance(int32_t count, const uint8_t* source, const float* advances, PDFont font);
  IETextInstance(const IETextInstance&) = delete;
  IETextInstance& operator=(const IETextInstance&) = delete;
  ~IETextInstance() override;

  int32_t codeCount = 0;
  uint8_t* codes = nullptr;
  float* advances = nullptr;  // (h, v) per code byte, or null
  PDFont font = nullptr;

 private:
  void Copy(const uint8_t* source, const float* chunkAdvances);
  void* block_ = nullptr;
};

// One glyph record of a glyph run's glyph buffer.
struct IEGlyphRecord {
  uint32_t glyph;  // the high 16 bits select a sub-font
  float h;
  float v;
};
static_assert(sizeof(IEGlyphRecord) == 12);

// The graphics manager's glyph run.
struct IEGlyphRun {
  Tessel_NT_MT::CKVFontDict fontDict;
  float matrix[6] = {0, 0, 0, 0, 0, 0};
  CTesselSharedBuffer glyphs;
  CKVObjectRef encoding;
  int32_t reserved = 0;
  float* fontValues = nullptr;
  int32_t fontValueCount = 0;
  int32_t vertical = 0;
  CTesselSharedBuffer unicode;
  CTesselSharedBuffer unicodeMap;
  int32_t unicodeKind = 0;
  int32_t engineWord = 0;
  int32_t glyphCount = 0;
};

// Empties the holders of a zero-filled run.
void IEGlyphRunInit(IEGlyphRun* run);
// Releases the map, the Unicode text, the encoding, the glyphs and the font dictionary.
void IEGlyphRunRelease(IEGlyphRun* run);
// Copy-constructs dest (raw storage) from source, adding a reference to every holder.
void IEGlyphRunCopy(IEGlyphRun* dest, const IEGlyphRun& source);
// The run's glyph space from the text rendering matrix; skew slants it (synthetic oblique).
void IEGlyphRunSetMatrix(IEGlyphRun* run, const ASRealMatrix& m, float skew);
// Moves every whole 12-byte glyph record of the block; trailing bytes stay.
void IEGlyphRunOffsetBlock(void* block, size_t size, float dh, float dv);
// Moves the glyph records of the store's current block.
void IEGlyphRunOffset(const CTesselContainerRef& store, float dh, float dv);
// A binder shared buffer of count 32-bit entries, empty when the binder refuses.
TesselSharedBuff IESharedBufferNew(int32_t count);
// Reads the data store's current block; a reference is added. Empty holder on failure.
void TesselDataStoreGetBlock(const CTesselContainerRef& store, CTesselSharedBuffer* out);

// Scratch fixed-point points.
template <class T>
class dynamicArray;
template <>
class dynamicArray<ASFixedPoint> : public LarkStdBase {
 public:
  // 2^29 points or more fail as an allocation failure.
  explicit dynamicArray(uint32_t count);
  dynamicArray(const dynamicArray&) = delete;
  dynamicArray& operator=(const dynamicArray&) = delete;
  ~dynamicArray() override;
  uint32_t count = 0;
  ASFixedPoint* elements = nullptr;
};
