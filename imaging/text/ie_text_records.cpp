// Text-showing records: chunk bookkeeping of a run, chunk copies for the text binder, glyph-run
// holders and matrix, and the fixed-point scratch array.
#include "imaging/text/ie_text_records.h"

#include <cstring>
#include <new>

#include "frame/binder/tessel_catalogue.h"
#include "support/core/as_errors.h"

namespace {

// 2^29 points of 8 bytes would pass 4 GiB, past what the scratch array is meant to hold.
constexpr uint64_t kMaxFixedPoints = uint64_t{1} << 29;

// Replaces a holder in place, its destructor dropping the old reference. The arguments are
// evaluated first, so a reference taken by AddRef exists before the old one goes. The constructor
// must not throw, or the holder would later be destroyed twice.
template <class Holder, class... Args>
void Renew(Holder& holder, Args&&... args) {
  holder.~Holder();
  new (&holder) Holder(static_cast<Args&&>(args)...);
}

// A null buffer, or a missing procedure table, gives null, and the holder built from it is empty.
TesselSharedBuff AddRef(TesselSharedBuff buffer) {
  TesselProcs procs = buffer ? GetTesselSharedBuffProcs() : nullptr;
  if (!procs) return nullptr;
  return TesselSlot<TesselSharedBuffAddRefProc>(procs, TesselSharedBuffSlot::AddRef)(buffer);
}

}  // namespace

// ---- IETextArgs ----

IETextArgs::~IETextArgs() {
  // codes is left out because the run only borrows it.
  ASFreeIfNotNull(mappedCodes);
  ASFreeIfNotNull(joinedCodes);
  ASFreeIfNotNull(advances);
  ASFreeIfNotNull(positions);
  container.Release();
}

// chunkStart is not touched, so the first chunk relies on its initial 0.
void IETextArgs::ResetChunks(int32_t count) { codeCount = chunkEnd = count; }

int32_t IETextArgs::ChunkLength() const { return IsDone() ? 0 : chunkEnd - chunkStart; }

bool IETextArgs::IsDone() const {
  // After the last chunk, NextChunk leaves start and end both at codeCount, which ends the run
  // here.
  return chunkEnd <= 0 || chunkStart < 0 || chunkStart >= chunkEnd;
}

// rest is counted back from the end of the whole run, not of the chunk: with 10 codes and a rest
// of 4 the chunk ends at 6, and the next one covers 6 to 10.
int32_t IETextArgs::SetChunkEnd(int32_t rest) {
  chunkEnd = codeCount - rest;
  return chunkEnd;
}

void IETextArgs::NextChunk() {
  // The old end must be read before the next line overwrites it.
  chunkStart = chunkEnd;
  chunkEnd = codeCount;
}

// ---- IETextInstance ----

IETextInstance::IETextInstance(const SmartPointer<IETextArgs>& given)
    : codeCount(given ? given->ChunkLength() : 0), font(given ? given->font : nullptr) {
  // A null run gives a count of 0, so Copy returns before it looks at the null sources.
  Copy(given ? given->ChunkCodes() : nullptr, given ? given->ChunkAdvances() : nullptr);
}

IETextInstance::IETextInstance(int32_t count, const uint8_t* source, const float* chunkAdvances,
                               PDFont runFont)
    : codeCount(count), font(runFont) {
  Copy(source, chunkAdvances);
}

// codes and advances point into this one block and must not be freed themselves.
IETextInstance::~IETextInstance() { ASFreeIfNotNull(block_); }

void IETextInstance::Copy(const uint8_t* source, const float* chunkAdvances) {
  if (codeCount <= 0) {
    codeCount = 0;
    return;
  }
  const auto n = static_cast<size_t>(codeCount);
  // A positive 32-bit count: nine bytes a code stay far inside a 64-bit size.
  const size_t advanceBytes = chunkAdvances ? 2 * sizeof(float) * n : 0;
  // The advances come first because floats need the block's alignment, while the code bytes can
  // start anywhere. Three codes with advances take 24 + 3 = 27 bytes, the codes starting at offset
  // 24.
  block_ = ASMalloc(static_cast<ASSize>(advanceBytes + n));
  // Without its copy the instance claims no codes, so nobody reads past a missing buffer.
  if (!block_) {
    codeCount = 0;
    return;
  }
  if (chunkAdvances) {
    advances = static_cast<float*>(block_);
    std::memcpy(advances, chunkAdvances, advanceBytes);
  }
  codes = static_cast<uint8_t*>(block_) + advanceBytes;
  if (source)
    std::memcpy(codes, source, n);
  else
    std::memset(codes, 0, n);
}

// ---- IEGlyphRun ----

void IEGlyphRunInit(IEGlyphRun* run) {
  run->fontDict.Reset();
  Renew(run->glyphs);
  run->encoding.Reset();
  Renew(run->unicode);
  Renew(run->unicodeMap);
}

void IEGlyphRunRelease(IEGlyphRun* run) {
  Renew(run->unicodeMap);
  Renew(run->unicode);
  run->encoding.Reset();
  Renew(run->glyphs);
  run->fontDict.Reset();
}

void IEGlyphRunCopy(IEGlyphRun* dest, const IEGlyphRun& source) {
  dest->fontDict = source.fontDict;
  std::memcpy(dest->matrix, source.matrix, sizeof dest->matrix);
  Renew(dest->glyphs, AddRef(source.glyphs.Get()));
  dest->encoding = source.encoding;
  dest->reserved = source.reserved;
  // Only the pointer is copied, so both runs share one array of values, which must outlive them
  // both.
  dest->fontValues = source.fontValues;
  dest->fontValueCount = source.fontValueCount;
  dest->vertical = source.vertical;
  Renew(dest->unicode, AddRef(source.unicode.Get()));
  Renew(dest->unicodeMap, AddRef(source.unicodeMap.Get()));
  dest->unicodeKind = source.unicodeKind;
  dest->engineWord = source.engineWord;
  dest->glyphCount = source.glyphCount;
}

void IEGlyphRunSetMatrix(IEGlyphRun* run, const ASRealMatrix& m, float skew) {
  float* out = run->matrix;
  // Glyph space runs downward in the graphics manager, hence the negated second row.
  if (skew == 0) {
    out[0] = m.a, out[1] = m.b, out[2] = -m.c, out[3] = -m.d;
  } else if (run->vertical) {
    // The slant goes into the first row for vertical text and into the second row otherwise. A
    // scale of 12 with skew 0.25 gives a first row of (12, 3) here, against a second row of (3,
    // -12) in the other branch.
    out[0] = m.a + skew * m.c, out[1] = m.b + skew * m.d, out[2] = -m.c, out[3] = -m.d;
  } else {
    out[0] = m.a, out[1] = m.b, out[2] = skew * m.a - m.c, out[3] = skew * m.b - m.d;
  }
  out[4] = m.h;
  out[5] = m.v;
}

void IEGlyphRunOffsetBlock(void* block, size_t size, float dh, float dv) {
  auto* bytes = static_cast<uint8_t*>(block);
  // A null block ends the loop at once, and a partial record is never touched: 30 bytes hold two
  // records and 6 bytes that stay. Records are copied out and back because the block may not be
  // aligned for them.
  for (size_t at = 0; bytes && at + sizeof(IEGlyphRecord) <= size; at += sizeof(IEGlyphRecord)) {
    IEGlyphRecord record;
    std::memcpy(&record, bytes + at, sizeof record);
    record.h += dh;
    record.v += dv;
    std::memcpy(bytes + at, &record, sizeof record);
  }
}

void IEGlyphRunOffset(const CTesselContainerRef& store, float dh, float dv) {
  CTesselSharedBuffer block;
  TesselDataStoreGetBlock(store, &block);
  IEGlyphRunOffsetBlock(block.Data(), block.Size(), dh, dv);
}

TesselSharedBuff IESharedBufferNew(int32_t count) {
  if (count < 0) return nullptr;
  // Widened before multiplying, so a large count cannot overflow 32 bits.
  const size_t size = 4 * static_cast<size_t>(count);
  // An empty buffer still gets a real one-byte block, while its recorded size stays 0.
  void* data = ASMallocOrRaise(size ? size : 1);
  return TesselSharedBuffNew(size, data, ASFree, 0);
}

// ---- dynamicArray ----

dynamicArray<ASFixedPoint>::dynamicArray(uint32_t n) {
  if (n >= kMaxFixedPoints) ASRaise(kASErrNoMemory);
  elements = static_cast<ASFixedPoint*>(
      ASMallocOrRaise(static_cast<ASSize>(uint64_t{n} * sizeof(ASFixedPoint))));
  // Set only after the allocation has succeeded, so count never promises points that are not
  // there.
  count = n;
}

dynamicArray<ASFixedPoint>::~dynamicArray() { ASFreeIfNotNull(elements); }
