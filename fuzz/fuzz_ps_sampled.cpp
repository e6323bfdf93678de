// Any bytes as a sampled function (inputs, outputs, bits per sample, sizes, Encode and Decode,
// data) written as a procedure of each category, with the samples as a string or a file, and as a
// dictionary. Nothing may fault, and every failure is an error code.
#include <cstring>
#include <vector>

#include "frame/grafon/grafon_creators.h"
#include "fuzz/print_port_harness.h"
#include "postscript/port/ps_function.h"

namespace {

// One cursor reads the port setup, the function's shape, its sizes and its number pairs, and what
// remains is the sample data. These build a sampled function over an in-memory data source, which
// is then put through three writers, each guarded separately so that a failure in one does not
// keep the next from running. The parameter block holds bare pointers into local vectors, so those
// must stay alive and unresized while the function is in use.
struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  float Real() { return static_cast<float>(static_cast<int8_t>(Byte())) / 16.0f; }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzStartPrintPort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > 1 << 14) return 0;
  Input in{data, size};
  const uint8_t setup = in.Byte();
  FuzzPrintPort fuzzPort(setup);
  PDPSPrintPortImpl* port = fuzzPort.Open();

  static const int32_t kBits[] = {1, 2, 4, 8, 12, 16, 24, 32, 3, 0};
  // For example, 0x5A gives m = 1 + 2 = 3, n = 1 + 2 = 3 and, from index 5, 16 bits. Indexes 10 to
  // 15 wrap round to the first six depths.
  const uint8_t shape = in.Byte();
  const int32_t m = 1 + shape % 4;
  const int32_t n = 1 + (shape >> 2) % 4;
  const int32_t bits = kBits[(shape >> 4) % 10];
  std::vector<int32_t> sizes;
  // The remainder keeps the sign, so sizes run from -7 to 7: 0xF5 is -11 and gives -3.
  for (int32_t i = 0; i < m; ++i) sizes.push_back(static_cast<int8_t>(in.Byte()) % 8);
  std::vector<float> domain, range, encode, decode;
  // The two ends of a pair are not sorted, so empty and reversed intervals occur.
  for (int32_t i = 0; i < m; ++i) domain.insert(domain.end(), {in.Real(), in.Real()});
  for (int32_t j = 0; j < n; ++j) range.insert(range.end(), {in.Real(), in.Real()});
  const uint8_t options = in.Byte();
  if (options & 1)
    for (int32_t i = 0; i < m; ++i) encode.insert(encode.end(), {in.Real(), in.Real()});
  if (options & 2)
    for (int32_t j = 0; j < n; ++j) decode.insert(decode.end(), {in.Real(), in.Real()});
  const std::vector<uint8_t> samples(data + in.at, data + size);
  GrafonSampleBlock block = {samples.data(), samples.size()};
  CTesselContainerRef source;
  source.InitWithTable(
      GrafonNewSampleFunctionDataSource(nullptr, reinterpret_cast<intptr_t>(&block)), true,
      GetGrafonDataSourceProcs());
  GrafonSampledParams sampled;
  sampled.dataSource = source.Get();
  sampled.size = sizes.data();
  sampled.bitsPerSample = bits;
  // An absent array is passed as null, which is a different case from an array of zeros.
  sampled.encode = encode.empty() ? nullptr : encode.data();
  sampled.decode = decode.empty() ? nullptr : decode.data();
  CTesselContainerRef function;
  function.InitWithTable(GrafonNewSampledFunction(m, domain.data(), n, range.data(), &sampled, 0),
                         true, GetGrafonFunctionProcs());
  // A refused function leaves the reference empty, and there is nothing to write.
  if (!function.Empty()) {
    static const int32_t kCategories[] = {kPSFunctionProcedure, kPSFunctionSpot, kPSFunctionTint,
                                          kPSFunctionTransfer};
    // Bits 0 and 1 of options were spent on Encode and Decode; bits 2 and 3 pick the category and
    // bit 4 the procedure flag. So 0x1D means Encode only, kPSFunctionTransfer, in a procedure.
    const int32_t category = kCategories[(options >> 2) % 4];
    const bool inProcedure = (options >> 4) & 1;
    FuzzCheckCode(ASCatchToCode([&] { WriteFunction(function, category, inProcedure, 0, port); }),
                  "the procedure writer fails with a code");
    FuzzCheckCode(ASCatchToCode([&] { WriteSampledProcedure(function, port, category, true); }),
                  "the file-form procedure fails with a code");
    FuzzCheckCode(
        ASCatchToCode([&] { WriteFunctionDictionary(function, nullptr, inProcedure, port); }),
        "the dictionary writer fails with a code");
  }
  // The function goes before the data source it was built on, and both go before the sample block
  // and vectors.
  function.Release();
  source.Release();
  return 0;
}
