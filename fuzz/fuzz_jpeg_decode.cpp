// JPEG decoding of any input through the codec's step and row entries, sequential or buffered,
// plain or SSE2, with a marker proc keeping every segment. Errors must reach the error proc and
// raise 0x202; a decode that ends cleanly delivers whole images. Small inputs also go through
// the decode filter (with information, scan by scan) and through a conversion to a baseline
// file, which must decode again.
#include "fuzz/harness.h"
#include "images/jpeg/dct_codec.h"
#include "support/core/as_errors.h"
#include "support/streams/as_stm_mem.h"
#include "support/streams/as_stm_proc.h"

namespace {

int KeepAll(const uint8_t*, int32_t, int32_t) { return 1; }

struct Errors {
  int calls = 0;
};
void CountingErrorProc(int32_t, void* data, const char*, const char*) {
  ++static_cast<Errors*>(data)->calls;
}

const ASStmProcs* Procs() {
  static const ASStmProcs procs = [] {
    ASStmProcs p = kASStmClosedProcs;
    p.name = "!DCTFuzz";
    return p;
  }();
  return &procs;
}

void Append(const uint8_t* bytes, int32_t count, void* data) {
  auto* out = static_cast<std::string*>(data);
  if (out->size() < (8u << 20)) out->append(reinterpret_cast<const char*>(bytes), count);
}

// Reads a filter to its end (bounded); the bytes read.
uint64_t Drain(ASStm f) {
  uint64_t total = 0;
  uint8_t buf[4096];
  for (;;) {
    const uint32_t n = ASStmRead(buf, 1, sizeof buf, f);
    total += n;
    if (n < sizeof buf || total >= (64u << 20)) return total;
  }
}

// The decode filter with information, and the conversion whose result decodes again.
void ThroughFilters(std::string& jpeg, uint8_t mode) {
  // Read as the harness reads every decoder, also from a source that is still arriving.
  FuzzDecode([](ASStm s) { return DCTDecodeFilterOpen(s, nullptr, nullptr, nullptr, nullptr); },
             false, jpeg, mode);
  {
    ASStm source = ASStmOpenOnMemory(jpeg.data(), static_cast<int32_t>(jpeg.size()), 1);
    DCTDecodeParams params{};
    params.colorTransform = kDCTTransformNotGiven;
    params.mode = (mode & 2) != 0 ? 'b' : 0;
    params.scanByScan = (mode >> 3) & 1;
    params.markerProc = ASJFIFMarkerCheck;
    DCTImageInfo info{};
    ASStm f = nullptr;
    const ASErrorCode raised =
        ASCatchToCode([&] { f = DCTDecodeFilterOpen(source, &params, &info, nullptr, nullptr); });
    FuzzCheck(raised == 0, "the default error proc raises nothing at open");
    if (f != nullptr) {
      FuzzCheck(info.columns != 0 && info.rows != 0 && info.colors >= 1 && info.colors <= 4,
                "information of an opened image");
      ASStmAllocator* mem = ASStmGetDefaultAllocator();
      DCTFreeMarkerList(mem, info.markers);
      if (info.caption != nullptr) mem->procs->free(mem, info.caption);
      uint64_t bytes = 0;
      FuzzCheck(ASCatchToCode([&] { bytes = Drain(f); }) == 0, "reads raise nothing");
      const uint64_t image = uint64_t{info.columns} * info.rows * info.colors;
      FuzzCheck((f->flags & kASStmError) != 0 || bytes >= (64u << 20) || bytes % image == 0,
                "whole images through the filter");
      ASStmClose(f);
    }
    ASStmClose(source);
  }
  ASStm source = ASStmOpenOnMemory(jpeg.data(), static_cast<int32_t>(jpeg.size()), 1);
  DCTEncodeParams params{};
  ASStm decoder = nullptr;
  FuzzCheck(ASCatchToCode([&] {
              decoder = DCTConvertOpen(source, nullptr, 0x3FFF, &params, nullptr, nullptr);
            }) == 0,
            "conversion opens raise nothing");
  if (decoder != nullptr) {
    std::string out;
    ASStm target = ASStmOpenOnWriteProc(Append, nullptr, &out);
    params.method = static_cast<uint8_t>((mode >> 4) % 3);
    params.script = static_cast<uint16_t>(1 + ((mode >> 2) & 3));
    params.optimize = 1;
    int result = -1;
    FuzzCheck(ASCatchToCode([&] {
                result = DCTConvertRun(decoder, target, &params, nullptr, nullptr);
              }) == 0,
              "conversion runs raise nothing");
    ASStmClose(target);
    if (result == 0 && out.size() < (8u << 20)) {
      ASStm again = ASStmOpenOnMemory(out.data(), static_cast<int32_t>(out.size()), 1);
      ASStm f = DCTDecodeFilterOpen(again, nullptr, nullptr, nullptr, nullptr);
      FuzzCheck(f != nullptr, "converted data opens");
      Drain(f);
      FuzzCheck((f->flags & kASStmError) == 0, "converted data decodes");
      ASStmClose(f);
      ASStmClose(again);
    }
  }
  ASStmClose(source);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  // Bounded working memory keeps each run quick; refusals take the out-of-memory path.
  DCTSetWorkLimit(16u << 20);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0];
  std::string jpeg(reinterpret_cast<const char*>(data + 1), size - 1);
  DCTSetForcePlain(mode & 1);
  DCTDecodeParams params{};
  static const uint8_t kModes[3] = {0, 'b', kDCTModeCoefficients};
  params.mode = kModes[(mode >> 1) % 3];
  params.scanByScan = (mode >> 3) & 1;
  params.upsample = static_cast<int16_t>(((mode >> 4) & 7) - 3);
  params.colorTransform =
      (mode & 0x80) != 0 ? kDCTTransformNotGiven : static_cast<uint16_t>(mode % 3);
  params.markerProc = KeepAll;
  Errors errors;
  const bool recording = (mode & 0x40) != 0;
  if (recording) {
    params.errorProc = CountingErrorProc;
    params.errorProcData = &errors;
  }
  ASStm source = ASStmOpenOnMemory(jpeg.data(), static_cast<int32_t>(jpeg.size()), 1);
  DCTCodec* c = DCTDecoderNew(Procs(), source, &params, nullptr, nullptr);
  FuzzCheck(c != nullptr, "codec made");
  uint64_t rowCalls = 0, bytes = 0;
  _ASExceptionInfo raised{0, 0};
  try {
    ASExceptionScope scope;
    if (params.scanByScan == 0) {
      while (DCTDecodeStep(c) == 0) {
      }
    }
    // Whole images only; enough output of a huge frame proves the point.
    while (bytes < (64u << 20) && DCTDecodeNextRow(c) == 0) {
      ++rowCalls;
      bytes += c->rowBytes;
      FuzzCheck(c->rowBytes == uint32_t{c->components} * c->columns, "row length");
    }
  } catch (const _ASExceptionInfo& e) {
    raised = e;
  }
  if (raised.code != 0) {
    FuzzCheck(raised.code == 0x202, "errors raise 0x202");
    FuzzCheck(raised.extra == (recording ? 0u : 0x9170u), "extra value of the error path");
    FuzzCheck(!recording || errors.calls == 1, "one report per error");
  } else if (bytes < (64u << 20) && c->rows != 0 && c->decodedScans > 0) {
    FuzzCheck(rowCalls % c->rows == 0, "whole images delivered");
  }
  for (DCTMarkerRec *m = DCTTakeMarkers(c), *next; m != nullptr; m = next) {
    next = m->next;
    const uint8_t* b = m->Bytes();
    FuzzCheck(b[0] == 0xFF && ((b[2] << 8) | b[3]) + 2u == m->size, "kept segment as in the file");
    c->mem->procs->free(c->mem, m);
  }
  DCTCodecFree(c);
  ASStmClose(source);
  if (jpeg.size() <= 16384) ThroughFilters(jpeg, mode);
  return 0;
}
