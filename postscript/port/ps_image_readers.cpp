// The reader machinery (batches of rows through a buffer-procedure stream), the nine readers and
// the pump that copies a chain's rows to the job.
#include "postscript/port/ps_image_readers.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_error.h"
#include "platform/grafon/grafon.h"
#include "postscript/job/pd_print_client.h"
#include "postscript/port/ps_color_space.h"
#include "support/core/as_errors.h"
#include "support/streams/as_stm_formatter.h"
#include "support/streams/as_stm_proc.h"

namespace {

// Target for the upstream bytes one batch holds. Init adds one row to the quotient, so a batch can
// pass this by up to a row, and a longer row still gets a batch of one.
constexpr int32_t kBatchBytes = 10240;
// Counted in batches read by the pump, not in rows.
constexpr int32_t kCancelEvery = 50;

// UpSample relies on this set: depths below 8 divide a byte evenly, so a sample does not straddle
// two bytes.
bool SupportedDepth(int32_t bits) {
  return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16;
}

// Clamped to a byte: pairs other than [0 1] can take a value past either end.
uint8_t Byte(float scaled) {
  // Rounds half up: 127.5 becomes 128. The negated test below also sends a NaN to 0, before the
  // cast to an integer.
  const float rounded = scaled + 0.5f;
  if (!(rounded > 0.0f)) return 0;
  if (rounded >= 255.0f) return 255;
  return static_cast<uint8_t>(static_cast<int32_t>(rounded));
}

// v on the pair (lo, hi) as a code of 0 to 255.
uint8_t Encode8(float v, float lo, float hi) {
  // The two end tests also keep an empty pair (lo equal to hi) away from the division. On the pair
  // (-100, 100), 0 gives 100 * 255 / 200 = 127.5, stored as 128.
  if (v <= lo) return 0;
  if (v >= hi) return 255;
  return Byte((v - lo) * 255.0f / (hi - lo));
}

struct FreeBlock {
  void operator()(void* p) const { ASFree(p); }
};

// Null when the function table is not available; callers test the result before calling it.
template <class Proc>
Proc FunctionMember(uint32_t slot) {
  TesselProcs procs = GetGrafonFunctionProcs();
  return procs ? TesselSlot<Proc>(procs, slot) : nullptr;
}

}  // namespace

// ---- Reader ----

Reader::Reader(const SourcePtr& upstream, int32_t rows)
    : Source(rows, upstream && upstream->isMask), upstream_(upstream) {
  // The initializer list runs before this check, which is why it tests upstream itself before
  // reading isMask.
  if (!upstream_ || !upstream_->stream) ASRaise(kASErrBadParm);
}

Reader::~Reader() {
  // The stream's procedure reads the buffers; it goes first.
  if (stream) ASStmClose(stream);
  // Cleared because the Source part is destroyed after this body and must not find a closed
  // stream.
  stream = nullptr;
  ASFree(inBuffer_);
  ASFree(outBuffer_);
}

// Called from the derived constructors, since the output space and component count are their
// choice. The row size is computed from bitsPerComponent, so a reader that wants another depth
// must set it first. Some readers build their tables after this returns, so the stream must not be
// read until construction is complete.
void Reader::Init(const CTesselContainerRef& space, CosObj cosSpace, int32_t componentsOverride,
                  int32_t extraBytesPerRow) {
  const Source& up = *upstream_.get();
  colorSpace = space;
  cosColorSpace = cosSpace;
  if (!SupportedDepth(up.bitsPerComponent) || up.components < 1 ||
      up.components > kPSMaxImageComponents || extraBytesPerRow < 0)
    ASRaise(kASErrBadParm);
  // A stencil has one component whatever the caller asks for; otherwise an override of 0 means the
  // count comes from the space.
  components = isMask ? 1 : componentsOverride ? componentsOverride : PSColorSpaceComponents(space);
  if (components < 1 || components > kPSMaxImageComponents) ASRaise(kPSErrInvalidColorSpace);
  width = up.width;
  // Summed in 64 bits so that a total beyond int32_t reaches the check below instead of wrapping.
  const int64_t bytes =
      int64_t{PSCheckedBytesPerRow(bitsPerComponent, components, width)} + extraBytesPerRow;
  if (bytes > INT32_MAX) ASRaise(kASErrNoMemory);
  bytesPerRow = static_cast<int32_t>(bytes);
  if (isMask) {
    decode[0] = 0;
    decode[1] = 1;
  } else {
    DefaultDecode(colorSpace, bitsPerComponent, decode);
  }
  // The upstream row size is the divisor in the next step, so zero must be refused here.
  if (up.bytesPerRow <= 0) ASRaise(kPSErrInsufficientImageData);
  // With 3000-byte upstream rows, 10240 / 3000 + 1 gives 4 rows a batch. The image's row count
  // caps this, and the outer max keeps one row even when rows is 0.
  rowsPerBuffer_ = std::max(1, std::min(rows, kBatchBytes / up.bytesPerRow + 1));
  const int64_t outBytes = int64_t{rowsPerBuffer_} * bytesPerRow;
  if (outBytes > INT32_MAX) ASRaise(kASErrNoMemory);
  inBuffer_ = static_cast<uint8_t*>(
      ASMallocOrRaise(static_cast<ASSize>(int64_t{rowsPerBuffer_} * up.bytesPerRow)));
  outBuffer_ = static_cast<uint8_t*>(
      ASCallocOrRaise(static_cast<ASSize>(std::max<int64_t>(outBytes, 1)), 1));
  // The stream keeps a pointer to this object and hands out outBuffer_ directly, so both must
  // outlive it and the object must stay at its address.
  stream = ASStmOpenOnBufferProc(&Fill, 0, this);
  if (!stream) ASRaise(kASErrNoMemory);
}

// Stream procedure: converts one batch, points base at the output buffer and returns the byte
// count, with 0 for the end of data and -1 for a failure. The failure code stays in the reader, so
// later calls keep failing and the next stage or the pump can pick it up.
int32_t Reader::Fill(uint8_t** base, int32_t, int closing, void* clientData) {
  auto* self = static_cast<Reader*>(clientData);
  if (closing || self->failure != 0) return closing ? 0 : -1;
  if (self->bytesPerRow == 0) return 0;
  *base = self->outBuffer_;
  Source& up = *self->upstream_.get();
  const uint32_t inRow = static_cast<uint32_t>(up.bytesPerRow);
  const int32_t rowsWanted = self->rowsPerBuffer_;
  int32_t done = 0;
  // A raise from the upstream read or from TransformRow is turned into a code here, so it does not
  // travel through the stream layer that called this procedure.
  const ASErrorCode code = ASCatchToCode([&] {
    // An upstream read may return fewer rows than asked, so reading goes on until the batch is
    // full or a read yields nothing. The last batch of an image can be short.
    while (done < rowsWanted) {
      const uint32_t n = static_cast<uint32_t>(rowsWanted - done);
      const uint32_t got = ASStmRead(self->inBuffer_, inRow, n, up.stream);
      if (got == 0) break;
      for (uint32_t k = 0; k < got; ++k)
        self->TransformRow(
            self->inBuffer_ + k * inRow,
            self->outBuffer_ + int64_t{done + static_cast<int32_t>(k)} * self->bytesPerRow);
      done += static_cast<int32_t>(got);
    }
  });
  // An upstream failure looks like an end of data. Rows already converted are delivered first; the
  // next call gets none and then takes the code over.
  if (code == 0 && done == 0 && up.failure != 0) self->failure = up.failure;
  // A raised code discards the batch, including rows converted before it.
  if (code != 0) self->failure = code;
  if (self->failure != 0) return -1;
  // The product fits an int32_t because Init checked the size of a full batch.
  return done * self->bytesPerRow;
}

// Sample j of pixel i, counted from the start of the row with the high bits first. With 2 bits and
// 3 components, pixel 1, component 2 starts at bit (3 + 2) * 2 = 10: byte 1, shift 8 - 2 - 2 = 4.
// Sixteen-bit samples are read high byte first.
uint32_t Reader::UpSample(const uint8_t* row, int32_t i, int32_t j) const {
  const Source& up = *upstream_.get();
  const int32_t b = up.bitsPerComponent;
  const int64_t bit = (int64_t{i} * up.components + j) * b;
  const uint8_t* p = row + bit / 8;
  if (b == 8) return p[0];
  if (b == 16) return uint32_t{p[0]} << 8 | p[1];
  const int32_t shift = 8 - b - static_cast<int32_t>(bit % 8);
  return (p[0] >> shift) & ((1u << b) - 1);
}

// Maps 0 to lo and the largest code to hi, both returned exactly and without rounding error. A
// 4-bit sample of 5 on the pair (0, 1) gives 5 / 15; a reversed pair such as (1, 0) inverts the
// sample.
float Reader::DecodeWith(uint32_t sample, float lo, float hi) const {
  const uint32_t m = (1u << upstream_->bitsPerComponent) - 1;
  if (sample == 0) return lo;
  if (sample >= m) return hi;
  return lo + (hi - lo) * static_cast<float>(sample) / static_cast<float>(m);
}

// ---- The readers ----

ImageReader::ImageReader(const SourcePtr& upstream, int32_t rows) : Reader(upstream, rows) {
  // Must precede Init, which sizes the row from it: this reader passes samples on at their own
  // depth.
  bitsPerComponent = upstream_->bitsPerComponent;
  Init(upstream_->colorSpace, upstream_->cosColorSpace, upstream_->components, upstream_->reserved);
}

// Copies the bytes unchanged. If the upstream row is shorter, the rest is zeroed, so no bytes of
// an earlier batch remain; a null input gives a row of zeros.
void ImageReader::TransformRow(const uint8_t* in, uint8_t* out) {
  const int32_t n = in ? std::min(upstream_->bytesPerRow, bytesPerRow) : 0;
  if (n > 0) std::memcpy(out, in, static_cast<size_t>(n));
  if (bytesPerRow > n) std::memset(out + n, 0, static_cast<size_t>(bytesPerRow - n));
}

// Works out the result for each possible sample once per component, so that a row needs just
// lookups. For 1-bit samples with the pair (1, 0) and an output pair of (0, 1), the table holds
// 255, 0.
DecodingReader::DecodingReader(const SourcePtr& upstream, int32_t rows) : Reader(upstream, rows) {
  Init(upstream_->colorSpace, upstream_->cosColorSpace, 0, 0);
  const Source& up = *upstream_.get();
  // Each output component reads the upstream component of the same number, so there must be at
  // least as many.
  if (components > up.components) ASRaise(kPSErrInvalidColorSpace);
  const uint32_t count = 1u << up.bitsPerComponent;
  // One run of count entries per component; 16-bit samples need 65536 entries each.
  table_ = static_cast<uint8_t*>(ASMallocOrRaise(static_cast<ASSize>(count) * components));
  for (int32_t c = 0; c < components; ++c)
    for (uint32_t w = 0; w < count; ++w)
      table_[c * count + w] = Encode8(DecodeWith(w, up.decode[2 * c], up.decode[2 * c + 1]),
                                      decode[2 * c], decode[2 * c + 1]);
}

DecodingReader::~DecodingReader() { ASFree(table_); }

void DecodingReader::TransformRow(const uint8_t* in, uint8_t* out) {
  const uint32_t count = 1u << upstream_->bitsPerComponent;
  for (int32_t i = 0; i < width; ++i)
    for (int32_t c = 0; c < components; ++c) *out++ = table_[c * count + UpSample(in, i, c)];
}

ExpandIndexReader::ExpandIndexReader(const SourcePtr& upstream, int32_t rows)
    : Reader(upstream, rows) {
  const Source& up = *upstream_.get();
  // Family 6 is the indexed one, whose base space, entry count and lookup table are fetched below.
  if (PSColorSpaceFamily(up.colorSpace) != 6) ASRaise(kPSErrInvalidColorSpace);
  CTesselContainerRef base = PSColorSpaceBase(up.colorSpace);
  if (base.Empty()) ASRaise(kASErrNoMemory);
  CosObj cosBase = CosNewNull();
  // In an Indexed array, element 1 is the base space, after the family name.
  if (CosObjGetType(up.cosColorSpace) == CosArray && CosArrayLength(up.cosColorSpace) > 1)
    cosBase = CosArrayGet(up.cosColorSpace, 1);
  Init(base, cosBase, 0, 0);
  auto entriesOf =
      PSSpaceMember<GrafonGetIntProc>(up.colorSpace, GrafonColorSpaceSlot::GetIndexedNumEntries);
  auto strideOf =
      PSSpaceMember<GrafonGetIntProc>(up.colorSpace, GrafonColorSpaceSlot::GetIndexedNumComps);
  auto tableOf = PSSpaceMember<GrafonColorSpaceGetIndexedTableProc>(
      up.colorSpace, GrafonColorSpaceSlot::GetIndexedTable);
  const int32_t entries = entriesOf ? entriesOf(up.colorSpace.Get()) : 0;
  const int32_t stride = strideOf ? strideOf(up.colorSpace.Get()) : 0;
  const auto* lookup =
      static_cast<const uint8_t*>(tableOf ? tableOf(up.colorSpace.Get()) : nullptr);
  const uint32_t count = 1u << up.bitsPerComponent;
  const int32_t k = components;
  table_ = static_cast<uint8_t*>(ASCallocOrRaise(static_cast<ASSize>(count) * k, 1));
  // Without a usable lookup the table stays zeroed, and each pixel becomes zeros in the base space
  // rather than raising an error.
  if (entries <= 0 || stride <= 0 || !lookup) return;
  for (uint32_t i = 0; i < count; ++i) {
    // The decoded value is rounded to an index and held within the entries: with the pair (0, 15)
    // and 10 entries, sample 12 uses entry 9. The cap at 2.0e9 comes before the cast because
    // converting a float beyond int32_t is undefined.
    const float v = DecodeWith(i, up.decode[0], up.decode[1]) + 0.5f;
    const int32_t index =
        v > 0 ? std::min(static_cast<int32_t>(std::min(v, 2.0e9f)), entries - 1) : 0;
    // Bytes the entry lacks stay zero from the allocation, and bytes beyond the k components are
    // ignored.
    std::memcpy(table_ + i * k, lookup + int64_t{index} * stride,
                static_cast<size_t>(std::min(k, stride)));
  }
}

ExpandIndexReader::~ExpandIndexReader() { ASFree(table_); }

void ExpandIndexReader::TransformRow(const uint8_t* in, uint8_t* out) {
  const int32_t k = components;
  for (int32_t i = 0; i < width; ++i, out += k)
    std::memcpy(out, table_ + UpSample(in, i, 0) * k, static_cast<size_t>(k));
}

TintTransformReader::TintTransformReader(const SourcePtr& upstream, int32_t rows)
    : Reader(upstream, rows) {
  const Source& up = *upstream_.get();
  const int32_t family = PSColorSpaceFamily(up.colorSpace);
  // The families accepted are those asked below for a tint transform and a base space, which
  // becomes the output space.
  if (up.isMask || (family != 4 && family != 5)) ASRaise(kPSErrInvalidColorSpace);
  CTesselContainerRef base = PSColorSpaceBase(up.colorSpace);
  auto tint =
      PSSpaceMember<GrafonGetObjectProc>(up.colorSpace, GrafonColorSpaceSlot::GetTintTransform);
  if (TesselContainer f = tint ? tint(up.colorSpace.Get()) : nullptr)
    function_.InitWithTable(f, false, GetGrafonFunctionProcs());
  auto dimIn = FunctionMember<GrafonGetIntProc>(GrafonFunctionSlot::GetDimIn);
  auto dimOut = FunctionMember<GrafonGetIntProc>(GrafonFunctionSlot::GetDimOut);
  // The dimension limits match the fixed arrays in TransformRow, which the function reads and
  // fills.
  if (base.Empty() || function_.Empty() || !dimIn || !dimOut ||
      dimIn(function_.Get()) > kPSMaxImageComponents ||
      dimOut(function_.Get()) > kPSMaxImageComponents)
    ASRaise(kPSErrInvalidColorSpace);
  Init(base, CosNewNull(), 0, 0);
}

void TintTransformReader::TransformRow(const uint8_t* in, uint8_t* out) {
  const Source& up = *upstream_.get();
  auto apply = FunctionMember<GrafonFunctionApplyFunctionProc>(GrafonFunctionSlot::ApplyFunction);
  if (!apply) ASRaise(kASErrGeneral);
  float values[kPSMaxImageComponents];
  float result[kPSMaxImageComponents];
  for (int32_t i = 0; i < width; ++i) {
    // Cleared for each pixel, so a function that takes more inputs than the image has, or returns
    // fewer values than the base space needs, meets zeros and not the previous pixel's numbers.
    std::fill(std::begin(values), std::end(values), 0.0f);
    std::fill(std::begin(result), std::end(result), 0.0f);
    for (int32_t j = 0; j < up.components; ++j)
      values[j] = DecodeWith(UpSample(in, i, j), up.decode[2 * j], up.decode[2 * j + 1]);
    if (TesselErr error = apply(function_.Get(), values, result)) {
      TesselErrorNote(error);
      // Fill catches this and records it as the reader's failure.
      ASRaise(kASErrBadParm);
    }
    // The function's results are real values in the base space; they are scaled to bytes on that
    // space's default pairs.
    for (int32_t j = 0; j < components; ++j)
      *out++ = Encode8(result[j], decode[2 * j], decode[2 * j + 1]);
  }
}

DataConverterReader::DataConverterReader(const SourcePtr& upstream, int32_t rows,
                                         const ImageDataConverterPtr& converter, bool wideSamples)
    : Reader(upstream, rows), converter_(converter), wideSamples_(wideSamples ? 1 : 0) {
  Init(upstream_->colorSpace, upstream_->cosColorSpace, upstream_->components, 0);
  // The converter writes its whole output row: it must fit this stage's row.
  if (!converter_ || converter_->DestinationSize(upstream_->bytesPerRow) > bytesPerRow)
    ASRaise(kASErrBadParm);
}

// Changing the input in place affects no other row: Fill passes each row once and then overwrites
// the buffer.
void DataConverterReader::TransformRow(const uint8_t* in, uint8_t* out) {
  // Converters swap 16-bit samples in place: the input row is this stage's own buffer.
  if (converter_->Convert(const_cast<uint8_t*>(in), out, width, 0) != 0) ASRaise(kASErrBadParm);
}

GraySepReader::GraySepReader(const SourcePtr& upstream, int32_t rows) : Reader(upstream, rows) {
  Init(upstream_->colorSpace, CosNewNull(), 0, 0);
}

// One byte per component, 255 times the decoded value. A component the upstream lacks is taken as
// sample 0.
void GraySepReader::TransformRow(const uint8_t* in, uint8_t* out) {
  const int32_t n = upstream_->components;
  for (int32_t i = 0; i < width; ++i)
    for (int32_t j = 0; j < components; ++j)
      *out++ = Byte(DecodeWith(j < n ? UpSample(in, i, j) : 0, decode[2 * j], decode[2 * j + 1]) *
                    255.0f);
}

CMYKSepReader::CMYKSepReader(const SourcePtr& upstream, int32_t rows) : Reader(upstream, rows) {
  // Four ink planes and a gray plane a pixel: a stencil upstream has no inks to split.
  if (upstream_->components < 4 || upstream_->isMask) ASRaise(kPSErrInvalidColorSpace);
  // The override of 5 makes room for the gray plane beside the four inks.
  Init(upstream_->colorSpace, CosNewNull(), 5, 0);
}

// Output is planar within a row: all bytes of the first ink, then the next, and gray last. At
// width 100, pixel 7 has its third ink at offset 207 and its gray at 407.
void CMYKSepReader::TransformRow(const uint8_t* in, uint8_t* out) {
  const float* pairs = upstream_->decode;
  for (int32_t i = 0; i < width; ++i) {
    float ink[4];
    for (int32_t p = 0; p < 4; ++p) {
      ink[p] = DecodeWith(UpSample(in, i, p), pairs[2 * p], pairs[2 * p + 1]);
      out[int64_t{p} * width + i] = Byte(255.0f * ink[p]);
    }
    // Weighted sum of the first three inks plus the fourth in full; gray is what remains, not
    // below 0. Inks of 0.5, 0, 0 and 0.2 give x = 0.35 and gray 0.65, stored as 166.
    const float x = 0.30f * ink[0] + 0.59f * ink[1] + 0.11f * ink[2] + ink[3];
    const float gray = x >= 1.0f ? 0.0f : 1.0f - x;
    out[int64_t{4} * width + i] = Byte(gray * 255.0f);
  }
}

SpotSepReader::SpotSepReader(const SourcePtr& upstream, int32_t rows) : Reader(upstream, rows) {
  Init(upstream_->colorSpace, upstream_->cosColorSpace, 0, 0);
}

// Writes the complement of the tint, so full ink is 0 and no ink is 255. On the pair (0, 1), an
// 8-bit sample of 51 is a tint of 0.2 and is stored as 204.
void SpotSepReader::TransformRow(const uint8_t* in, uint8_t* out) {
  const Source& up = *upstream_.get();
  for (int32_t i = 0; i < width; ++i)
    for (int32_t j = 0; j < components; ++j)
      *out++ = Byte((1.0f - DecodeWith(j < up.components ? UpSample(in, i, j) : 0, up.decode[0],
                                       up.decode[1])) *
                    255.0f);
}

DuotoneSepReader::DuotoneSepReader(const SourcePtr& upstream, int32_t rows, int32_t ink)
    : Reader(upstream, rows), ink_(ink) {
  // TransformRow uses the ink as a component number in the upstream row, so it must lie within the
  // upstream's count.
  if (ink < 0 || ink >= upstream_->components) ASRaise(kPSErrInvalidColorSpace);
  Init(upstream_->colorSpace, upstream_->cosColorSpace, 1, 0);
}

// Picks one ink out of the interleaved pixels and writes its complement, a byte per pixel.
void DuotoneSepReader::TransformRow(const uint8_t* in, uint8_t* out) {
  const Source& up = *upstream_.get();
  for (int32_t i = 0; i < width; ++i)
    *out++ = Byte((1.0f - DecodeWith(UpSample(in, i, ink_), up.decode[0], up.decode[1])) * 255.0f);
}

// ---- The pump ----

void PumpSourceRows(const SourcePtr& source, ASStm output, int32_t rows, PDPrintClient* job) {
  // The extra stage leaves the rows as they are; it supplies batching and a failure code that the
  // pump can read. The chain owns the reader, so the raw pointer below is good while it lives.
  SourcePtr chain(new ImageReader(source, rows));
  auto* reader = static_cast<Reader*>(chain.get());
  const int32_t bytesPerRow = reader->bytesPerRow;
  const int32_t batch = reader->RowsPerBuffer();
  // Sized for the reader's own batch, and at least one byte when rows are empty.
  std::unique_ptr<uint8_t, FreeBlock> buffer(static_cast<uint8_t*>(
      ASMallocOrRaise(static_cast<ASSize>(std::max<int64_t>(int64_t{batch} * bytesPerRow, 1)))));
  const bool canCancel = job && job->isCancelled;
  int32_t countdown = kCancelEvery;
  int32_t left = rows;
  while (left > 0) {
    const uint32_t want = static_cast<uint32_t>(std::min(left, batch));
    const uint32_t got =
        bytesPerRow > 0
            ? ASStmRead(buffer.get(), static_cast<uint32_t>(bytesPerRow), want, reader->stream)
            : 0;
    // A read without rows while some are still due is an error: the recorded failure if there is
    // one, otherwise too little data. Rows of zero bytes also end here.
    if (got == 0) ASRaise(reader->failure != 0 ? reader->failure : kPSErrInsufficientImageData);
    // The job is asked on batches 50, 100 and so on. The test comes before the write, so a
    // cancelled batch does not reach the output.
    if (canCancel && --countdown == 0) {
      if (job->isCancelled(job)) ASRaise(kPSErrCancel);
      countdown = kCancelEvery;
    }
    ASStmPutBytes(output, buffer.get(), got * static_cast<uint32_t>(bytesPerRow));
    // The loop counts rows really delivered, so a short read just leads to another one.
    left -= static_cast<int32_t>(got);
  }
}
