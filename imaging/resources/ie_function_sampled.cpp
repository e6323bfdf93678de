// Sampled (type 0) functions: the sample table read into a binder shared buffer and handed to
// the graphics manager.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "cos/cos_streams.h"
#include "frame/grafon/grafon_creators.h"
#include "frame/grafon/grafon_tables.h"
#include "imaging/resources/ie_function_private.h"
#include "imaging/resources/ie_stream_adaptor.h"
#include "platform/grafon/grafon.h"

using namespace ie_function;

namespace {

// Tables above this size are refused before anything is allocated.
constexpr uint64_t kMaxSampleBytes = 0x7FFFFFFF;

// Runs before TableBytes, so the depth multiplied there lies between 1 and 32 and its cast to
// unsigned cannot turn a negative number into a huge one.
bool IsValidBits(ASInt32 bits) {
  switch (bits) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 12:
    case 16:
    case 24:
    case 32:
      return true;
    default:
      return false;
  }
}

// The table's byte size, (s x bits x n + 7) / 8, computed without wrapping.
uint64_t TableBytes(const dynamicArray<int32_t>& sizes, ASInt32 bits, ASInt32 n) {
  uint64_t total = static_cast<uint64_t>(bits) * static_cast<uint64_t>(n);
  for (ASUns32 i = 0; i < sizes.count; ++i) {
    // A size can reach 2^31 - 1, and times a total just under 2^34 that passes 64 bits. The wrap
    // has to be caught here, since a wrapped total could look small enough to pass the limit
    // below.
    if (__builtin_mul_overflow(total, static_cast<uint64_t>(sizes[i]), &total))
      ASRaise(kIEErrBadFunction);
    if (total > 8 * kMaxSampleBytes) ASRaise(kIEErrBadFunction);
  }
  // Rounds the whole table up to a byte, not each row: 12 bits, 3 outputs and 17 samples make 612
  // bits, and 619 / 8 gives 77 bytes.
  const uint64_t bytes = (total + 7) / 8;
  if (bytes == 0 || bytes > kMaxSampleBytes) ASRaise(kIEErrBadFunction);
  return bytes;
}

// Reads exactly size bytes of the stream's decoded data; false when it ends sooner.
bool ReadTable(CosObj stream, uint8_t* into, uint64_t size) {
  OpenCosStream open(stream, kCosOpenDecoded);
  if (!open.Get()) return false;
  uint64_t have = 0;
  while (have < size) {
    // Asks for at most 1 MiB a turn, which also keeps the count within 32 bits. A table of
    // 2,500,000 bytes takes requests of 1,048,576, 1,048,576 and 402,848 when each is met in full;
    // a shorter read just moves the next request forward.
    const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(size - have, 1u << 20));
    const uint32_t got = ASStmRead(into + have, 1, want, open.Get());
    if (got == 0) return false;
    have += got;
  }
  return true;
}

}  // namespace

// Checks the dictionary completely before it allocates or reads anything, then fills the table,
// makes the function over it and hands out the resource. m and n count the inputs and outputs, and
// set how many sizes, Encode pairs and Decode pairs are required.
void SampledFunctionBuild(CosObj obj, ASInt32 m, const float* domain, ASInt32 n, const float* range,
                          const CacheKey& key, Resource<Function>& out) {
  if (CosObjGetType(obj) != CosStream) ASRaise(kIEErrBadFunction);
  const CosObj dict = CosStreamDict(obj);
  const ASInt32 bits = Integer(Entry(dict, "BitsPerSample"));
  if (!IsValidBits(bits)) ASRaise(kIEErrBadFunction);

  dynamicArray<int32_t> sizes(static_cast<uint64_t>(m));
  const CosObj sizeObj = Entry(dict, "Size");
  // With one input, Size may be a bare integer instead of an array of one.
  if (m == 1 && CosObjGetType(sizeObj) == CosInteger) {
    sizes[0] = Integer(sizeObj);
  } else {
    if (CosObjGetType(sizeObj) != CosArray || CosArrayLength(sizeObj) != m)
      ASRaise(kIEErrBadFunction);
    for (ASInt32 i = 0; i < m; ++i)
      sizes[static_cast<ASUns32>(i)] = Integer(CosArrayGet(sizeObj, i));
  }
  // TableBytes casts the sizes to unsigned, so zero and negative ones must be gone before it runs.
  for (ASUns32 i = 0; i < sizes.count; ++i)
    if (sizes[i] <= 0) ASRaise(kIEErrBadFunction);

  // Encode and Decode pairs are taken as given, in any order.
  std::unique_ptr<dynamicArray<IEBoundsPair>> encode, decode;
  const CosObj encodeObj = Entry(dict, "Encode");
  if (!CosObjIsNull(encodeObj)) {
    // Passing false lets a pair such as (1, 0) through, which runs an input backwards over its
    // samples.
    encode = ReadPairs(encodeObj, false);
    if (encode->count != static_cast<ASUns32>(m)) ASRaise(kIEErrBadFunction);
  }
  const CosObj decodeObj = Entry(dict, "Decode");
  if (!CosObjIsNull(decodeObj)) {
    decode = ReadPairs(decodeObj, false);
    if (decode->count != static_cast<ASUns32>(n)) ASRaise(kIEErrBadFunction);
  }
  const CosObj orderObj = Entry(dict, "Order");
  const ASInt32 order = CosObjIsNull(orderObj) ? 1 : Integer(orderObj);
  if (order != 1 && order != 3) ASRaise(kIEErrBadFunction);

  const uint64_t bytes = TableBytes(sizes, bits, n);
  // The buffer owns the table from here on, or frees it at once when none is made.
  void* data = std::malloc(static_cast<size_t>(bytes));
  if (!data) ASRaise(kIEErrBadFunction);
  CTesselSharedBuffer buffer(TesselSharedBuffNew(static_cast<size_t>(bytes), data, &std::free, 0));
  // The size is compared as well because ReadTable writes exactly bytes bytes through the buffer's
  // own pointer.
  if (!buffer.Get() || !buffer.Data() || buffer.Size() < bytes) ASRaise(kIEErrBadFunction);
  auto* table = static_cast<uint8_t*>(buffer.Data());
  if (!ReadTable(obj, table, bytes)) ASRaise(kIEErrBadFunction);

  CTesselContainerRef source;
  source.NewGrafonDataSource(table, static_cast<size_t>(bytes));
  if (source.Empty()) ASRaise(kIEErrBadFunction);
  GrafonSampledParams params = {source.Get(), sizes.data, bits};
  params.order = order;
  // Null tells the maker that the dictionary gives no pairs. Otherwise this points into storage
  // that encode holds until the function returns, past the maker call.
  params.encode = encode ? &encode->data[0].min : nullptr;
  params.decode = decode ? &decode->data[0].min : nullptr;
  CTesselContainerRef function;
  function.InitWithTable(GrafonNewSampledFunction(m, domain, n, range, &params, 0), true,
                         GetGrafonFunctionProcs());
  if (function.Empty()) ASRaise(kIEErrBadFunction);

  const bool identity = bits == 1 && m == 1 && n == 1 && !encode && !decode && IsUnitPair(domain) &&
                        IsUnitPair(range) && bytes == 1 && table[0] == 0x40;
  const Resource<Stream> samples(obj);
  // The cast loses nothing, because TableBytes refuses anything above 0x7FFFFFFF.
  if (Stream* s = Stream::Of(samples)) s->decodedSize = static_cast<ASUns32>(bytes);
  IEHandOut(new SampledFunction(key, function, identity ? ASAtomFromString("Identity") : ASAtomNull,
                                samples),
            out);
}
