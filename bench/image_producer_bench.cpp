// Every row of a 6,000 × 8,000 RGB Flate image pulled band by band through the image producer
// and its iterator, with the smallest and with the default image cache, against qpdf writing the
// same stream's decoded data; the output is discarded.  Peak resident memory is reported after
// each run (the smallest cache runs first, since the peak only grows).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <string>

#include "bench/draw_bench_util.h"
#include "frame/binder/tessel_catalogue.h"
#include "images/model/image_producer.h"
#include "platform/grafon/grafon_image_queries.h"

namespace {

// The fixture script's large document; empty when python3 is missing.
const std::string& LargeImageFile() {
  static const std::string path = [] {
    const std::string folder = "/tmp/lark_image_producer_bench";
    const std::string command = "mkdir -p " + folder +
                                " && python3 " LARK_SOURCE_DIR
                                "/images/model/tests/make_producer_pdf.py " +
                                folder + " --large > /dev/null 2>&1";
    return std::system(command.c_str()) == 0 ? folder + "/producer.pdf" : std::string();
  }();
  return path;
}

double PeakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Pulls every band of object 10; answers the bytes delivered.
int64_t PullAllBands(PDDoc doc) {
  const CosObj stream = CosDocGetObjByFileNumber(PDDocGetCosDoc(doc), 10);
  const Resource<ImageXObject> handle = ImageXObjectResource(stream);
  ImageXObject* image = ImageXObject::Of(handle);
  auto* producer = dynamic_cast<CosImageProducer*>(ProducerOfImage(image));
  if (!producer) ASRaise(kIEErrBadImage);
  CTesselContainerRef held = image->grafonImage;
  const int32_t region[4] = {0, 0, producer->width, producer->height};
  Tessel_NT_MT::CTesselError error;
  Tessel_NT_MT::CGrafonVirtualImageIterator iterator;
  producer->ProduceImage(error, held, 0, reinterpret_cast<intptr_t>(region), 0, 0, iterator, 0,
                         nullptr);
  int64_t bytes = 0;
  for (;;) {
    TesselProcs tileProcs = nullptr;
    if (iterator.GetTile(&tileProcs).Empty()) break;
    const CTesselContainerRef tile = iterator.GetTileImage();
    int32_t bounds[4] = {};
    TesselSlot<GrafonImageGetBoundsProc>(tile.Procs(), GrafonImageSlot::GetBounds)(tile.Get(),
                                                                                   bounds);
    bytes += int64_t{bounds[3] - bounds[1]} * producer->Current()->bytesPerRow;
  }
  if (producer->productionError != 0 || !producer->IsFinished()) ASRaise(kIEErrBadImage);
  return bytes;
}

void BM_ProducerBands(benchmark::State& state) {
  draw_bench::SetUp();
  if (LargeImageFile().empty()) {
    state.SkipWithError("python3 missing");
    return;
  }
  int64_t bytes = 0;
  for (auto _ : state) {
    ImageCacheCreate(static_cast<uint64_t>(state.range(0)));
    const ASErrorCode code =
        pd_bench::WithDocument(LargeImageFile(), [&](PDDoc doc) { bytes = PullAllBands(doc); });
    ImageCacheDestroy();
    if (code) {
      state.SkipWithError("production failed");
      return;
    }
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["peakMB"] = PeakMegabytes();
}
BENCHMARK(BM_ProducerBands)
    ->Arg(static_cast<int64_t>(ImageCache::kMinimumCapacity))
    ->Arg(268435456)
    ->Unit(benchmark::kMillisecond);

void BM_QpdfFilteredStreamData(benchmark::State& state) {
  if (LargeImageFile().empty()) {
    state.SkipWithError("python3 missing");
    return;
  }
  const std::string command =
      "qpdf --show-object=10 --filtered-stream-data " + LargeImageFile() + " > /dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("qpdf failed or is missing");
      return;
    }
  }
}
BENCHMARK(BM_QpdfFilteredStreamData)->Unit(benchmark::kMillisecond);

}  // namespace
