// Data producers behind an image producer.
#include "images/model/image_data_producers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "cos/cos_streams.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_error.h"
#include "frame/grafon/grafon_creators.h"
#include "frame/jpx/jpx_private.h"
#include "images/model/image_xobject_private.h"
#include "platform/grafon/grafon.h"
#include "platform/grafon/grafon_image_queries.h"
#include "support/core/as_errors.h"
#include "support/core/as_thread.h"

namespace {

// Delivers ranges of an image's decoded rows, or JPEG 2000 tiles, in shared buffers. The decoded
// data, the open stream and the count of rows read live in an item of the thread's image cache, so
// a later producer with the same key can go on where an earlier one stopped. Constructors find
// that item or add it; ProduceRows then reads forward, converting on the way when there is a
// converter, and Rewind starts again from row 0. Streams are read forward, so going back costs a
// reopening. The scaled producer takes its rows from another producer and resamples them in
// chunks. Failures are raised, not returned.
ImageDataProducerCounters gCounters;
// Zero means no limit. Any other value makes the OneBander constructor treat larger buffers as
// refused, which exercises its halving loop.
size_t gFailAbove = 0;

constexpr uint64_t kMax32 = 0xFFFFFFFFu;

TesselProcs BufferProcs() { return GetTesselSharedBuffProcs(); }

// For code that cannot go on without a cache. The reference is fetched anew at each use rather
// than kept, because replacing the thread's cache deletes the old one.
ImageCache& Cache() {
  ImageCache* cache = ImageCacheGet();
  if (!cache) ASRaise(kASErrNoMemory);
  return *cache;
}

// Sizes of buffers computed from image geometry: past 32 bits they cannot be made.
size_t CheckedSize(uint64_t size) {
  if (size > kMax32) ASRaise(kASErrNoMemory);
  return static_cast<size_t>(size);
}

// Scratch memory comes from ASMalloc, so it has to go back through ASFree, also when a raise
// unwinds past it.
struct ScratchFree {
  void operator()(void* p) const { ASFree(p); }
};
using Scratch = std::unique_ptr<uint8_t, ScratchFree>;

Scratch NewScratch(size_t size) {
  // A request for nothing still asks for one byte, so that a null result can mean failure and
  // nothing else.
  Scratch s(static_cast<uint8_t*>(ASMalloc(size ? size : 1)));
  if (!s) ASRaise(kASErrNoMemory);
  return s;
}

// Reads exactly size bytes; fewer raise the short-data error.
void ReadExactly(ASStm stm, uint8_t* dest, size_t size) {
  if (!stm) ASRaise(kIEErrShortImageData);
  size_t filled = 0;
  while (filled < size) {
    // The stream may give less than was asked, so the loop goes on until the buffer is full. The
    // cap of 2^30 keeps each request within the 32-bit count.
    const uint32_t want = static_cast<uint32_t>(std::min<size_t>(size - filled, 1u << 30));
    const uint32_t got = ASStmRead(dest + filled, 1, want, stm);
    if (got == 0) ASRaise(kIEErrShortImageData);
    filled += got;
  }
}

// Reads rows of the record into dest: through the converter when there is one (rows × width
// pixels of big-endian source samples), else directly.
void ReadConvertedRows(ASStm stm, const ImageXObjectInfo& record, int32_t bytesPerRow,
                       const ImageDataConverterPtr& converter, int64_t rows, uint8_t* dest) {
  if (rows <= 0) return;
  const size_t bytes =
      CheckedSize(static_cast<uint64_t>(rows) * static_cast<uint64_t>(bytesPerRow));
  if (converter.get()) {
    // The converter tells how much decoded data yields the wanted output: going from 16 to 8 bits,
    // 10 rows of 300 bytes need 6000 source bytes.
    const int64_t sourceBytes = converter->SourceSize(static_cast<int64_t>(bytes));
    if (sourceBytes < 0) ASRaise(kIEErrBadImage);
    Scratch scratch = NewScratch(CheckedSize(static_cast<uint64_t>(sourceBytes)));
    ReadExactly(stm, scratch.get(), static_cast<size_t>(sourceBytes));
    const int64_t pixels = rows * record.width;
    if (pixels > INT32_MAX) ASRaise(kASErrNoMemory);
    // Flag 0 marks the samples as big-endian; a converter may swap them in place, which touches
    // just the scratch buffer.
    if (converter->Convert(scratch.get(), dest, static_cast<int32_t>(pixels), 0) != 0)
      ASRaise(kIEErrBadImage);
  } else {
    ReadExactly(stm, dest, bytes);
  }
  gCounters.rowsRead += rows;
}

// Bytes one row takes in the decoded stream.
size_t SourceRowBytes(int32_t bytesPerRow, const ImageDataConverterPtr& converter) {
  if (!converter.get()) return static_cast<size_t>(bytesPerRow);
  const int64_t n = converter->SourceSize(bytesPerRow);
  if (n < 0) ASRaise(kIEErrBadImage);
  return CheckedSize(static_cast<uint64_t>(n));
}

// Takes the variable by reference and clears it, so that a closed stream is not closed again and a
// null stream tells later code to reopen.
void CloseIfOpen(ASStm& stm) {
  if (stm) ASStmClose(stm);
  stm = nullptr;
}

ASStm OpenDecoded(CosObj stream) {
  // The first opening is counted here as well.
  ++gCounters.reopens;
  return CosStreamOpenStm(stream, kCosOpenDecoded);
}

}  // namespace

ImageDataProducerCounters& ImageDataProducerTestCounters() { return gCounters; }
void ImageDataProducerTestFailBuffersAbove(size_t bytes) { gFailAbove = bytes; }

// The variant keeps alpha data (1) apart from the colour data (0) of the same stream.
ICKey ImageCacheKey(CosObj stream, ASUns32 serial, ASUns8 variant) {
  ICKey key{};
  ICKeyInit(&key, stream, static_cast<ASInt32>(serial), variant);
  return key;
}

void ImageBufferHolder::Share(const ICBuffer& buffer) {
  TesselSharedBuff added = nullptr;
  if (buffer.handle) {
    // The new reference is taken before Reset drops the old one. In the other order, sharing the
    // buffer already held could free it first. If no reference can be had the holder ends empty.
    if (auto addRef =
            TesselSlot<TesselSharedBuffAddRefProc>(BufferProcs(), TesselSharedBuffSlot::AddRef))
      added = addRef(buffer.handle);
  }
  Reset();
  if (!added) return;
  handle = added;
  data = buffer.data;
  size = buffer.size;
}

// Takes over the caller's reference without adding one, so the caller must not release the buffer
// afterwards.
void ImageBufferHolder::Adopt(TesselSharedBuff h, void* d, size_t s) {
  Reset();
  handle = h;
  data = d;
  size = s;
}

void ImageBufferHolder::Reset() {
  ICBuffer b{handle, data, size};
  ImageReleaseSharedBuffer(b);
  handle = nullptr;
  data = nullptr;
  size = 0;
}

// ---- OneBander ----

OneBander::OneBander(const ImageXObjectInfo& record, ASUns32 serial, uint32_t bandBudget,
                     const ImageDataConverterPtr& converter, bool jpxAlpha)
    : record_(record), serial_(serial), converter_(converter), jpxAlpha_(jpxAlpha) {
  const ICKey key = ImageCacheKey(record.stream, serial, jpxAlpha ? 1 : 0);
  // A cached band is continued as it stands, with its rows and its stream position, so nothing is
  // opened or read here.
  item_ = Cache().FindBandBuffer(key);
  if (item_) return;
  if (record.bytesPerRow <= 0 || record.height <= 0) ASRaise(kIEErrBadImage);
  const uint64_t bpr = static_cast<uint64_t>(record.bytesPerRow);
  const uint64_t total = bpr * static_cast<uint64_t>(record.height);
  uint64_t size = std::min<uint64_t>(bandBudget, total);
  // A band holds at least one row, however small the budget.
  size = std::max(size, bpr);
  // The least size accepted is five rows, or less when the image or the band is smaller. With
  // 3000-byte rows, a 65536-byte budget and a tall image, the loop tries 65536, 32768 and 16384;
  // 8192 is below 15000 and raises.
  const uint64_t floor = std::min(size, bpr * static_cast<uint64_t>(std::min(record.height, 5)));
  ICBuffer buffer;
  for (;;) {
    CheckedSize(size);
    if (gFailAbove == 0 || size <= gFailAbove) buffer = ImageNewSharedBuffer(size);
    if (buffer.handle) break;
    size /= 2;
    if (size < floor) ASRaise(kASErrNoMemory);
  }
  ASStm stm = nullptr;
  try {
    stm = OpenSource();
    Cache().AddBandBuffer(item_, key, stm, buffer.handle);
  } catch (...) {
    // Once item_ is set the stream belongs to the cached record, so it is closed here just when
    // nothing was cached.
    if (!item_) CloseIfOpen(stm);
    ImageReleaseSharedBuffer(buffer);
    throw;
  }
  ImageReleaseSharedBuffer(buffer);  // the record holds its own reference
  if (!item_) ASRaise(kASErrNoMemory);
  // The first band is read at once, so a new record does not start out empty.
  ReadNextBand();
}

// The constructor sets item_ or raises, which is why the other methods use the result without
// testing it.
OneBanderDataRec* OneBander::Record() const {
  return item_ ? static_cast<OneBanderDataRec*>(item_->data) : nullptr;
}

ASStm OneBander::OpenSource() {
  if (!jpxAlpha_) return OpenDecoded(record_.stream);
  // OpenDecoded counts its own openings; this path does not pass through it.
  ++gCounters.reopens;
  ASStm stm = nullptr;
  OpenJPXImageStream(record_.stream, &stm);
  // The alpha channel or nothing: colour samples read as alpha would be wrong and too many.
  if (!stm || !JPXSelectAlpha(stm)) {
    CloseIfOpen(stm);
    ASRaise(kIEErrBadImage);
  }
  return stm;
}

void OneBander::Reopen() {
  OneBanderDataRec* rec = Record();
  // Closing clears the stream first, so a raise from OpenSource leaves a null stream in the
  // record, not a closed one. The range 0 to 0 then marks the buffer's old bytes as no longer
  // valid.
  CloseIfOpen(rec->stream);
  rec->stream = OpenSource();
  rec->firstRow = rec->endRow = 0;
}

void OneBander::CloseWhenDone() {
  OneBanderDataRec* rec = Record();
  // After the last row the stream has nothing more to give; a later request for earlier rows finds
  // it null and reopens.
  if (rec->endRow >= record_.height) CloseIfOpen(rec->stream);
}

void OneBander::ReadRows(int64_t rows, size_t offset) {
  OneBanderDataRec* rec = Record();
  if (rows <= 0) return;
  // The offset is in bytes and the range must fit the buffer. The caller updates firstRow and
  // endRow itself.
  if (offset + static_cast<uint64_t>(rows) * static_cast<uint64_t>(record_.bytesPerRow) >
      rec->buffer.size)
    ASRaise(kASErrNoMemory);
  ReadConvertedRows(rec->stream, record_, record_.bytesPerRow, converter_, rows,
                    static_cast<uint8_t*>(rec->buffer.data) + offset);
}

void OneBander::SkipRows(int64_t rows) {
  OneBanderDataRec* rec = Record();
  if (rows <= 0) return;
  // Skipped rows are read in their stored size and dropped without conversion: a 300-byte output
  // row of 8-bit samples made from 16-bit ones takes 600 bytes here.
  const size_t rowBytes = SourceRowBytes(record_.bytesPerRow, converter_);
  Scratch row = NewScratch(rowBytes);
  for (int64_t i = 0; i < rows; ++i) ReadExactly(rec->stream, row.get(), rowBytes);
  gCounters.rowsSkipped += rows;
}

void OneBander::ReadNextBand() {
  OneBanderDataRec* rec = Record();
  if (!rec->stream) Reopen();
  // As many whole rows as fit, cut at the image's end: with room for 21 rows and a height of 50,
  // the bands are 0–21, 21–42 and 42–50. A call after the last band finds the stream closed and
  // starts again from row 0.
  const int64_t rows = std::min<int64_t>(rec->capacity / static_cast<size_t>(record_.bytesPerRow),
                                         record_.height - rec->endRow);
  rec->firstRow = rec->endRow;
  rec->endRow += static_cast<int32_t>(rows);
  ReadRows(rows, 0);
  CloseWhenDone();
}

void OneBander::ProduceRows(int32_t a, int32_t b, int32_t* firstOut, int32_t* lastOut,
                            ImageBufferHolder& out) {
  OneBanderDataRec* rec = Record();
  // Both ends are brought inside the image, and b is raised to a when the range is reversed, so
  // such a request becomes an empty one.
  a = std::clamp(a, 0, record_.height);
  b = std::clamp(b, a, record_.height);
  if (a == b) {
    *firstOut = *lastOut = a;
    out.Reset();
    return;
  }
  const uint64_t bpr = static_cast<uint64_t>(record_.bytesPerRow);
  const uint64_t need = static_cast<uint64_t>(b - a) * bpr;
  if (need > rec->capacity) {
    // Grow: the new buffer starts with the rows already held, or zeros.
    ICBuffer grown = ImageNewSharedBuffer(CheckedSize(need));
    if (!grown.handle) ASRaise(kASErrNoMemory);
    // The band starts at the front of the buffer, so the held rows can be copied from there
    // without changing firstRow.
    const size_t held =
        std::min<size_t>(grown.size, static_cast<size_t>(std::max(0, rec->endRow - rec->firstRow)) *
                                         static_cast<size_t>(bpr));
    std::memset(grown.data, 0, grown.size);
    if (held && rec->buffer.data) std::memcpy(grown.data, rec->buffer.data, held);
    // Readers still sharing the old buffer hold references of their own, so this drops just the
    // record's.
    ImageReleaseSharedBuffer(rec->buffer);
    rec->buffer = grown;
    rec->capacity = grown.size;
  }
  // Row a is already held: the rows from a on move to the front and the missing ones are read
  // behind them. With band 0–21 and a request for 15–30, six rows move and nine are read. A
  // request for 5–10 reads nothing and returns 5–21, so the caller may get more rows than it asked
  // for.
  if (a >= rec->firstRow && a < rec->endRow) {
    const size_t keep = static_cast<size_t>(rec->endRow - a) * static_cast<size_t>(bpr);
    auto* data = static_cast<uint8_t*>(rec->buffer.data);
    std::memmove(data, data + static_cast<size_t>(a - rec->firstRow) * bpr, keep);
    rec->firstRow = a;
    if (rec->endRow < b) {
      if (!rec->stream) ASRaise(kIEErrShortImageData);
      ReadRows(b - rec->endRow, keep);
      rec->endRow = b;
    }
  } else {
    // Rows before the band, or a stream already closed, need a new start and a skip over all rows
    // before a. Otherwise just the gap is skipped: from band 0–21 to row 40 that is 19 rows.
    if (a < rec->firstRow || !rec->stream) {
      Reopen();
      SkipRows(a);
    } else {
      SkipRows(a - rec->endRow);
    }
    // The band counts as empty until the read succeeds, so a raise does not leave old bytes
    // passing for the new rows.
    rec->firstRow = rec->endRow = a;
    ReadRows(b - a, 0);
    rec->endRow = b;
  }
  *firstOut = rec->firstRow;
  *lastOut = rec->endRow;
  CloseWhenDone();
  // The reader shares the band's own buffer, so the rows hold until the next request moves or
  // overwrites them; a caller needing them longer has to copy them.
  out.Share(rec->buffer);
}

void OneBander::Rewind() { Reopen(); }

// ---- FullImageInCache ----

// Rows from the first that are shared rather than copied: a picture of megabytes.
constexpr uint64_t kSharedRowsAtLeast = uint64_t{4} << 20;

FullImageInCache::FullImageInCache(const ImageXObjectInfo& record, ASUns32 serial,
                                   const ImageDataConverterPtr& converter)
    : FullImageInCache(record, serial, converter, record.bytesPerRow) {
  const ICKey key = ImageCacheKey(record.stream, serial, 0);
  // Width and height are part of the search because full-size and reduced copies of one image
  // share the key.
  item_ = Cache().FindScaledImage(key, record.width, record.height);
  if (item_) return;
  const uint64_t size = static_cast<uint64_t>(bytesPerRow_) * static_cast<uint64_t>(record.height);
  // The stream is handed over, and item_ stays empty if the cache refuses the image. ProduceRows
  // and Rewind use item_ without a test, so the creator must check for that before asking for
  // rows.
  Cache().AddScaledImage(item_, key, record.width, record.height, size, OpenSource(), 1.0f, 1.0f);
}

// Sets the members and nothing more, so that the JPEG 2000 producer can give its own row size and
// make its own cache lookup.
FullImageInCache::FullImageInCache(const ImageXObjectInfo& record, ASUns32 serial,
                                   const ImageDataConverterPtr& converter, int32_t bytesPerRow)
    : record_(record), serial_(serial), converter_(converter), bytesPerRow_(bytesPerRow) {}

ASStm FullImageInCache::OpenSource() { return OpenDecoded(record_.stream); }

void FullImageInCache::ProduceRows(int32_t a, int32_t b, int32_t* firstOut, int32_t* lastOut,
                                   ImageBufferHolder& out) {
  auto* rec = static_cast<ScaledImageDataRec*>(item_->data);
  a = std::clamp(a, 0, record_.height);
  b = std::clamp(b, a, record_.height);
  const uint64_t bpr = static_cast<uint64_t>(bytesPerRow_);
  // The buffer is filled from the top without gaps, so rows before a are read too. With 100 rows
  // filled, a request for 300–310 reads rows 100 to 309 and then copies ten.
  if (rec->rowsFilled < b) {
    // A record cached without a stream has nothing to read from.
    if (!rec->source) ASRaise(kIEErrShortImageData);
    ReadConvertedRows(rec->source, record_, bytesPerRow_, converter_, b - rec->rowsFilled,
                      static_cast<uint8_t*>(rec->buffer.data) + rec->rowsFilled * bpr);
    // Moved on after the read, so a raise leaves the count at the rows known to be complete.
    rec->rowsFilled = b;
    if (b >= record_.height) CloseIfOpen(rec->source);
  }
  // Rows from the first go out in the cache's own buffer, which their reader shares: a page
  // drawn in pieces asks for a picture whole, and a copy held the picture twice. The rows are
  // only ever read, and those filled are not filled again but with the same bytes. Fewer rows
  // are copied as before: the copy is small and soon freed.
  if (a == 0 && static_cast<uint64_t>(b) * bpr >= kSharedRowsAtLeast) {
    out.Share(rec->buffer);
    if (!out.handle) ASRaise(kASErrNoMemory);
    *firstOut = 0;
    *lastOut = b;
    return;
  }
  ICBuffer copy = ImageNewSharedBuffer(CheckedSize(static_cast<uint64_t>(b - a) * bpr));
  if (!copy.handle) ASRaise(kASErrNoMemory);
  std::memcpy(copy.data, static_cast<uint8_t*>(rec->buffer.data) + a * bpr, copy.size);
  // The holder takes the copy's single reference, so nothing is released here.
  out.Adopt(copy.handle, copy.data, copy.size);
  *firstOut = a;
  *lastOut = b;
}

void FullImageInCache::Rewind() {
  auto* rec = static_cast<ScaledImageDataRec*>(item_->data);
  CloseIfOpen(rec->source);
  rec->source = OpenSource();
  // The new stream stands at row 0, and the count has to agree with it, because it decides where
  // the next rows are written.
  rec->rowsFilled = 0;
}

// ---- FullJP2KImageInCache ----

namespace {
int32_t JP2KBytesPerRow(const ImageXObjectInfo& record, bool alpha) {
  // Alpha is one channel whatever the image's component count. Rows are rounded up to whole bytes:
  // 1001 pixels of 4 bits are 4004 bits, so 501 bytes.
  const int64_t bitsPerPixel =
      alpha ? record.deliveredBits : int64_t{record.components} * record.deliveredBits;
  const int64_t bytes = (bitsPerPixel * record.width + 7) / 8;
  if (bytes > INT32_MAX) ASRaise(kASErrNoMemory);
  return static_cast<int32_t>(bytes);
}
}  // namespace

FullJP2KImageInCache::FullJP2KImageInCache(const ImageXObjectInfo& record, ASUns32 serial,
                                           const ImageDataConverterPtr& converter, bool alpha)
    : FullImageInCache(record, serial, converter, JP2KBytesPerRow(record, alpha)), alpha_(alpha) {
  const ICKey key = ImageCacheKey(record.stream, serial, alpha ? 1 : 0);
  item_ = Cache().FindScaledImage(key, record.width, record.height);
  if (item_) return;
  ASStm stm = nullptr;
  OpenJPXImageStream(record.stream, &stm);
  const uint64_t size = static_cast<uint64_t>(bytesPerRow_) * static_cast<uint64_t>(record.height);
  Cache().AddScaledImage(item_, key, record.width, record.height, size, stm, 1.0f, 1.0f);
  // Alpha has to be selected on a newly opened stream before rows are read from it: here, and in
  // Rewind after the reopening.
  if (item_ && alpha_) {
    auto* rec = static_cast<ScaledImageDataRec*>(item_->data);
    if (!rec->source || !JPXSelectAlpha(rec->source)) ASRaise(kIEErrBadImage);
  }
}

ASStm FullJP2KImageInCache::OpenSource() {
  ASStm stm = nullptr;
  OpenJPXImageStream(record_.stream, &stm);
  return stm;
}

void FullJP2KImageInCache::Rewind() {
  FullImageInCache::Rewind();
  auto* rec = static_cast<ScaledImageDataRec*>(item_->data);
  if (alpha_ && (!rec->source || !JPXSelectAlpha(rec->source))) ASRaise(kIEErrBadImage);
}

void ReopenJP2KMainStream(CosObj stream, ASUns32 serial) {
  // Without a cache or a cached context there is nothing to reopen, so this returns quietly where
  // Cache() would raise.
  ImageCache* cache = ImageCacheGet();
  if (!cache) return;
  ICItemHolder item = cache->FindJP2KMain(ImageCacheKey(stream, serial, 0));
  if (!item) return;
  auto* rec = static_cast<JP2KImageMainDataRec*>(item->data);
  // The record stays in the cache and gets a new context in place. Clearing the old one first
  // means a failed opening leaves null, which State() reports as no state.
  CloseIfOpen(rec->context);
  OpenJPXImageStream(stream, &rec->context);
}

// ---- JP2KTilesInCache ----

JP2KTilesInCache::JP2KTilesInCache(CosObj stream, ASUns32 serial, int32_t level,
                                   int32_t bitsPerPixel, int32_t components, int64_t pixels,
                                   const ImageDataConverterPtr& converter)
    : stream_(stream),
      key_(ImageCacheKey(stream, serial, 0)),
      level_(level),
      bitsPerPixel_(bitsPerPixel),
      components_(components),
      pixels_(pixels),
      converter_(converter) {
  main_ = Cache().FindJP2KMain(key_);
  SorvexJPXDecoderState* state = State();
  // A context that decoded another level cannot go back: the level starts from a new one.
  if (state && state->level == level_ && !state->transparencyMode) {
    // The decoder delivers 8 or 16 bits a sample, so components of 12 bits are asked for as 16.
    depth_ = JPXMaxComponentDepth(state) <= 8 ? 8 : 16;
    state->outputBits = static_cast<uint8_t>(depth_);
    return;
  }
  if (main_) {
    // This producer's own holder goes first, so that it does not keep the old context alive after
    // the removal.
    main_ = ICItemHolder();
    Cache().Remove(key_);
  }
  OpenMain();
}

// Null when there is no item, no context or no decoder state; callers test for it before decoding.
SorvexJPXDecoderState* JP2KTilesInCache::State() const {
  if (!main_) return nullptr;
  ASStm context = static_cast<JP2KImageMainDataRec*>(main_->data)->context;
  return context ? JPXImageInfo(context) : nullptr;
}

void JP2KTilesInCache::OpenMain() {
  main_ = ICItemHolder();
  ASStm stm = nullptr;
  OpenJPXImageStream(stream_, &stm);
  // The context is charged four bytes a pixel, so a million pixels count as 4,000,000 bytes.
  const uint64_t size = pixels_ > 0 ? 4 * static_cast<uint64_t>(pixels_) : 0;
  Cache().AddJP2KMain(main_, key_, size, stm);
  // A context refused at that size is offered again as costing nothing, so that an image too large
  // for the budget can still be decoded tile by tile.
  if (!main_) Cache().AddJP2KMain(main_, key_, 0, stm);
  if (!main_) {
    if (stm) ASStmClose(stm);
    ASRaise(kIEErrBadImage);
  }
  SorvexJPXDecoderState* state = State();
  // The level is checked here because GetTile uses it to index the decoder's resolutions.
  if (!state || level_ < 0 || level_ >= state->resolutionCount) {
    main_ = ICItemHolder();
    Cache().Remove(key_);
    ASRaise(kIEErrBadImage);
  }
  depth_ = JPXMaxComponentDepth(state) <= 8 ? 8 : 16;
  // Level and output depth are set before the first tile is decoded, since a context cannot change
  // level once it has begun.
  state->level = static_cast<uint8_t>(level_);
  state->transparencyMode = 0;
  state->outputBits = static_cast<uint8_t>(depth_);
}

// Decodes whichever tile the decoder comes to next. The index does not choose it; it is just the
// number under which the tile is cached.
void JP2KTilesInCache::DecodeNext(int32_t index, ImageBufferHolder& out, int32_t rect[4]) {
  SorvexJPXDecoderState* state = State();
  const SorvexJPXProcs* procs = JPXRegisteredProcs();
  if (!state || !procs || !procs->decodeNext) ASRaise(kASErrNoMemory);
  int32_t r[4] = {};
  SorvexJPXImageData* data = procs->decodeNext(state, r);
  if (!data) ASRaise(JPXGetRaiseFlag() ? kASErrFileBytesNotReady : kIEErrShortImageData);
  // The decoder's data is freed through this guard on every way out below, raises included.
  struct Release {
    const SorvexJPXProcs* procs;
    SorvexJPXImageData* data;
    ~Release() { procs->freeImageData(data); }
  } release{procs, data};
  // Widened before subtracting, so that extreme coordinates cannot overflow; an inverted rectangle
  // then shows as negative.
  const int64_t width = int64_t{r[2]} - r[0], rows = int64_t{r[3]} - r[1];
  if (width < 0 || rows < 0) ASRaise(kIEErrShortImageData);
  const uint64_t n = static_cast<uint64_t>(rows) * static_cast<uint64_t>(components_) *
                     static_cast<uint64_t>(width);
  const auto* src = static_cast<uint8_t*>(procs->getBufferData(data));
  ICBuffer made;
  if (converter_.get()) {
    // n counts samples, not bytes. A 256 by 256 tile of 3 components has 196,608 samples and takes
    // 393,216 bytes at 16 bits.
    const uint64_t count = depth_ == 16 ? 2 * n : n;
    const int64_t size = converter_->DestinationSize(static_cast<int64_t>(CheckedSize(count)));
    if (size < 0) ASRaise(kIEErrBadImage);
    made = ImageNewSharedBuffer(CheckedSize(static_cast<uint64_t>(size)));
    if (!made.handle) ASRaise(kASErrNoMemory);
    // Flag 1 says the samples are already in native order, so no swap in place is asked for on the
    // decoder's buffer.
    if (n &&
        (!src || converter_->Convert(const_cast<uint8_t*>(src), static_cast<uint8_t*>(made.data),
                                     static_cast<int32_t>(width * rows), 1) != 0)) {
      // ICBuffer has no destructor, so the new buffer must be released by hand before raising.
      ImageReleaseSharedBuffer(made);
      ASRaise(kIEErrBadImage);
    }
  } else {
    // Two bytes a sample with one counted: refused rather than misread.
    if (depth_ == 16) ASRaise(kIEErrBadImage);
    made = ImageNewSharedBuffer(CheckedSize(n));
    if (!made.handle) ASRaise(kASErrNoMemory);
    if (n) {
      if (!src) {
        ImageReleaseSharedBuffer(made);
        ASRaise(kIEErrShortImageData);
      }
      std::memcpy(made.data, src, static_cast<size_t>(n));
    }
  }
  // The cache takes its own reference if it keeps the tile, and the one held here passes to the
  // caller. The tile is therefore delivered even when it could not be cached.
  ICItemHolder tile;
  Cache().AddJP2KTile(tile, key_, made.handle, index, level_, static_cast<int32_t>(width),
                      static_cast<int32_t>(rows), r);
  out.Adopt(made.handle, made.data, made.size);
  std::copy(r, r + 4, rect);
}

void JP2KTilesInCache::GetTile(int32_t* index, int32_t cursorX, int32_t cursorY,
                               ImageBufferHolder& out, int32_t* byteWidth, int32_t rect[4]) {
  for (const ICItemPair* pair = Cache().Find(key_); pair; pair = pair->next) {
    const ICItemHolder& held = static_cast<const ICItemHold*>(pair)->held;
    // The key's group holds the context as well as tiles of any level, so the cast picks out the
    // tiles, and index and level pick the one wanted.
    const auto* rec = dynamic_cast<const JP2KTileDataRec*>(held->data);
    if (!rec || rec->tileIndex != *index || rec->level != level_) continue;
    out.Share(rec->buffer);
    *byteWidth = static_cast<int32_t>((int64_t{rec->width} * bitsPerPixel_ + 7) / 8);
    rect[0] = rec->x0;
    rect[1] = rec->y0;
    rect[2] = rec->x1;
    rect[3] = rec->y1;
    return;
  }
  SorvexJPXDecoderState* state = State();
  if (!state) ASRaise(kIEErrBadImage);
  const int32_t* levelRect = state->resolutions[level_];
  // Both edges must be reached: the last tile of an upper row touches the right edge but not the
  // bottom.
  if (state->lastRight >= levelRect[2] && state->lastBottom >= levelRect[3]) {
    // The decoder finished the level: start again and skip to the cursor.
    main_ = ICItemHolder();
    Cache().Remove(key_);
    OpenMain();
    // Numbering restarts at 0 with the new context, and the caller's index is set to the tile
    // reached. Tiles passed on the way are offered to the cache too.
    int32_t i = -1;
    do {
      DecodeNext(++i, out, rect);
    } while (!(rect[2] > cursorX || rect[3] > cursorY));
    *index = i;
  } else {
    // The decoder gives out its next tile, so a caller has to ask for uncached tiles in decoding
    // order.
    DecodeNext(*index, out, rect);
  }
  *byteWidth = static_cast<int32_t>((int64_t{rect[2] - rect[0]} * bitsPerPixel_ + 7) / 8);
}

// ---- ScaledFullImageInCache ----

ScaledFullImageInCache::ScaledFullImageInCache(const ImageXObjectInfo& record, ASUns32 serial,
                                               const CTesselContainerRef& colorSpace,
                                               uint32_t bandBudget, float scaleX, float scaleY,
                                               ImageDataProducer* source)
    : record_(record),
      scaleX_(scaleX),
      scaleY_(scaleY),
      reducedWidth_(static_cast<int32_t>(record.width * scaleX)),
      reducedHeight_(static_cast<int32_t>(record.height * scaleY)),
      colorSpace_(colorSpace),
      source_(source) {
  // The reduced sizes were cut to whole pixels, so a small enough scale gives 0 and is refused. A
  // positive scaleY is also needed because FillChunk divides by it.
  if (reducedWidth_ <= 0 || reducedHeight_ <= 0 || scaleY <= 0.0f) ASRaise(kIEErrBadImage);
  const uint64_t rowBits = static_cast<uint64_t>(reducedWidth_) *
                           static_cast<uint64_t>(record.deliveredBits) *
                           static_cast<uint64_t>(record.components);
  if ((rowBits + 7) / 8 > INT32_MAX) ASRaise(kASErrNoMemory);
  reducedBytesPerRow_ = static_cast<int32_t>((rowBits + 7) / 8);
  const uint64_t size =
      static_cast<uint64_t>(reducedHeight_) * static_cast<uint64_t>(reducedBytesPerRow_);
  // The budget is counted in source rows and then scaled to output rows: 65536 bytes over
  // 3000-byte rows is 21 rows, which at scale 0.25 gives chunks of 5. A chunk has at least one
  // row.
  const int64_t perBudget = record.bytesPerRow > 0 ? bandBudget / record.bytesPerRow : 0;
  rowsPerChunk_ = static_cast<int32_t>(std::max(1.0, static_cast<double>(perBudget) * scaleY));
  const ICKey key = ImageCacheKey(record.stream, serial, 0);
  item_ = Cache().FindScaledImage(key, reducedWidth_, reducedHeight_);
  if (!item_)
    Cache().AddScaledImage(item_, key, reducedWidth_, reducedHeight_, size, nullptr, scaleX,
                           scaleY);
  // The source is taken over just when there is an item. If nothing was cached, or the constructor
  // raised, it still belongs to the caller.
  ownsSource_ = static_cast<bool>(item_);
}

ScaledFullImageInCache::~ScaledFullImageInCache() {
  if (ownsSource_) delete source_;
}

void ScaledFullImageInCache::FillChunk(int32_t start, int32_t end) {
  auto* rec = static_cast<ScaledImageDataRec*>(item_->data);
  // Output rows are mapped back by dividing by the scale: at 0.25, rows 5–10 come from source rows
  // 20–40. The limits guarantee at least one source row inside the image.
  const int32_t s0 = std::min(static_cast<int32_t>(start / scaleY_), record_.height - 1);
  const int32_t s1 = std::clamp(static_cast<int32_t>(end / scaleY_), s0 + 1, record_.height);
  ImageBufferHolder rows;
  int32_t f = 0, l = 0;
  source_->ProduceRows(s0, s1, &f, &l, rows);
  // The source may return more rows than asked for; at most one beyond s1 is used. The rows must
  // begin exactly at s0, because the image below takes the buffer's first row as its top.
  const int32_t count = std::min(s1 - s0 + 1, l - f);
  if (count <= 0 || f != s0 || !rows.handle) ASRaise(kIEErrShortImageData);
  const int32_t bounds[4] = {0, 0, record_.width, count};
  const int32_t bitsPerPixel = record_.components * record_.deliveredBits;
  CTesselContainerRef image;
  image.Attach(GrafonNewImage(colorSpace_.Get(), reinterpret_cast<intptr_t>(bounds), bitsPerPixel,
                              rows.handle, record_.bytesPerRow, 0, 0, 0, nullptr, 0),
               true);
  if (image.Empty()) ASRaise(kASErrNoMemory);
  TesselProcs procs = GetGrafonImageProcs();
  auto resample = TesselSlot<GrafonImageResampleProc>(procs, GrafonImageSlot::Resample);
  auto getBuffer = TesselSlot<GrafonImageGetObjectProc>(procs, GrafonImageSlot::GetSharedBuffer);
  auto getByteWidth = TesselSlot<GrafonImageGetIntProc>(procs, GrafonImageSlot::GetByteWidth);
  if (!resample || !getBuffer || !getByteWidth) ASRaise(kASErrNoMemory);
  TesselContainer made = nullptr;
  if (TesselErr error = resample(image.Get(), reducedWidth_, end - start,
                                 record_.deliveredBits > 8 ? 1 : 0, &made)) {
    TesselErrorNote(error);
    ASRaise(kASErrNoMemory);
  }
  CTesselContainerRef resampled;
  resampled.Attach(made, true);
  if (resampled.Empty()) ASRaise(kASErrNoMemory);
  auto buffer = reinterpret_cast<TesselSharedBuff>(getBuffer(resampled.Get()));
  const int32_t stride = getByteWidth(resampled.Get());
  auto dataOf =
      TesselSlot<TesselSharedBuffGetBufferProc>(BufferProcs(), TesselSharedBuffSlot::GetBuffer);
  auto sizeOf =
      TesselSlot<TesselSharedBuffGetSizeProc>(BufferProcs(), TesselSharedBuffSlot::GetSize);
  const auto* src = buffer && dataOf ? static_cast<const uint8_t*>(dataOf(buffer)) : nullptr;
  const size_t rowsOut = static_cast<size_t>(end - start);
  // The resampler chooses its own row width, so the result is checked to hold full rows, and
  // enough of them, before it is copied.
  if (!src || stride < reducedBytesPerRow_ || !sizeOf ||
      sizeOf(buffer) < static_cast<size_t>(stride) * rowsOut)
    ASRaise(kASErrNoMemory);
  auto* dest = static_cast<uint8_t*>(rec->buffer.data) +
               static_cast<size_t>(start) * static_cast<size_t>(reducedBytesPerRow_);
  if (stride == reducedBytesPerRow_) {
    std::memcpy(dest, src, rowsOut * static_cast<size_t>(stride));
  } else {
    // Padding at the row ends is dropped: with a stride of 752 and rows of 750 bytes, two bytes
    // are left out of each.
    for (size_t r = 0; r < rowsOut; ++r)
      std::memcpy(dest + r * reducedBytesPerRow_, src + r * stride, reducedBytesPerRow_);
  }
  // Set last, so that a chunk that raised is made again on the next request.
  rec->rowsFilled = end;
}

void ScaledFullImageInCache::ProduceRows(int32_t a, int32_t b, int32_t* firstOut, int32_t* lastOut,
                                         ImageBufferHolder& out) {
  auto* rec = static_cast<ScaledImageDataRec*>(item_->data);
  a = std::clamp(a, 0, reducedHeight_);
  b = std::clamp(b, a, reducedHeight_);
  while (rec->rowsFilled < b) {
    const int32_t start = rec->rowsFilled;
    // Chunks also stop at b, so no more is resampled than was asked for: with chunks of 5, filling
    // to row 12 goes 0–5, 5–10, 10–12.
    const int32_t end = std::min({start + rowsPerChunk_, reducedHeight_, b});
    FillChunk(start, end);
  }
  const uint64_t bpr = static_cast<uint64_t>(reducedBytesPerRow_);
  // The rows go out as a copy, so the reader does not depend on the cached buffer.
  ICBuffer copy = ImageNewSharedBuffer(CheckedSize(static_cast<uint64_t>(b - a) * bpr));
  if (!copy.handle) ASRaise(kASErrNoMemory);
  std::memcpy(copy.data, static_cast<uint8_t*>(rec->buffer.data) + a * bpr, copy.size);
  out.Adopt(copy.handle, copy.data, copy.size);
  *firstOut = a;
  *lastOut = b;
}

void ScaledFullImageInCache::Rewind() {
  // The source goes first: if it raises, the rows already filled still count.
  source_->Rewind();
  static_cast<ScaledImageDataRec*>(item_->data)->rowsFilled = 0;
}
