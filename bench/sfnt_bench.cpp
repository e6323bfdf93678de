// Reading DejaVuSans.ttf with the sfnt reader and writing its tables back with the sfnt writer,
// against fontTools' TTFont(p).save(out) on the same file (run through Debian's python3).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fonts/programs/toolkit/sfnt.h"

namespace {

const char kFont[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

const std::string& Font() {
  static const std::string data = [] {
    std::ifstream in(kFont, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }();
  return data;
}

void* Manage(ToolkitMemProcs*, void* block, size_t size) {
  if (size == 0) {
    std::free(block);
    return nullptr;
  }
  return std::realloc(block, size);
}

// Streams over memory: the source hands out its bytes in 64 KB pieces.
struct Stream {
  const std::string* in = nullptr;
  std::string out;
  size_t position = 0;
};

ToolkitStream Open(ToolkitStreamProcs*, int32_t, int32_t) { return nullptr; }
int32_t Seek(ToolkitStreamProcs*, ToolkitStream h, int32_t offset) {
  static_cast<Stream*>(h)->position = static_cast<size_t>(offset);
  return 0;
}
int32_t Tell(ToolkitStreamProcs*, ToolkitStream h) {
  return static_cast<int32_t>(static_cast<Stream*>(h)->position);
}
size_t Read(ToolkitStreamProcs*, ToolkitStream h, char** bytes) {
  auto* s = static_cast<Stream*>(h);
  const std::string& data = s->in ? *s->in : s->out;
  if (s->position >= data.size()) return 0;
  const size_t n = std::min<size_t>(65536, data.size() - s->position);
  *bytes = const_cast<char*>(data.data()) + s->position;
  s->position += n;
  return n;
}
size_t Write(ToolkitStreamProcs*, ToolkitStream h, size_t count, const char* bytes) {
  auto* s = static_cast<Stream*>(h);
  if (s->out.size() < s->position + count) s->out.resize(s->position + count);
  std::memcpy(s->out.data() + s->position, bytes, count);
  s->position += count;
  return count;
}
int32_t Status(ToolkitStreamProcs*, ToolkitStream) { return 0; }
int32_t Close(ToolkitStreamProcs*, ToolkitStream) { return 0; }

struct Copy {
  const std::string* font;
  SfntTableEntry entry;
};

void BM_SfntReadAndWriteBack(benchmark::State& state) {
  const std::string& font = Font();
  ToolkitMemProcs mem{nullptr, Manage};
  ToolkitStreamProcs stm{{nullptr, nullptr}, Open, Seek, Tell, Read, Write, Status, Close};
  for (auto _ : state) {
    Stream source;
    source.in = &font;
    SfntReaderCtx* reader =
        SfntReaderNew(&mem, &stm, kToolkitSfntReaderVersion, TOOLKIT_TYPE_SIZES);
    uint32_t version = 0;
    SfntReaderRead(reader, &source, 0, &version);
    std::vector<Copy> copies;
    while (const SfntTableEntry* e = SfntTableIterNext(reader)) copies.push_back({&font, *e});
    SfntReaderEnd(reader);
    SfntReaderFree(reader);

    SfntWriterCtx* writer =
        SfntWriterNew(&mem, &stm, kToolkitSfntWriterVersion, TOOLKIT_TYPE_SIZES);
    for (Copy& c : copies) {
      SfntTableRec rec{};
      rec.client = &c;
      rec.tag = c.entry.tag;
      rec.PrepareTable = [](SfntTableRec*, int32_t* omit) {
        *omit = 0;
        return 0;
      };
      rec.WriteTable = [](SfntTableRec* r, ToolkitStreamProcs* s, ToolkitStream h, int32_t*,
                          uint32_t*) {
        auto* c = static_cast<Copy*>(r->client);
        return s->WriteStream(s, h, c->entry.length, c->font->data() + c->entry.offset) ==
                       c->entry.length
                   ? 0
                   : 1;
      };
      SfntWriterAddTable(writer, &rec);
    }
    Stream out;
    SfntWriterFillTables(writer);
    SfntWriterLayout(writer);
    if (SfntWriterEnd(writer, &out, version) != 0) state.SkipWithError("write failed");
    SfntWriterFree(writer);
    benchmark::DoNotOptimize(out.out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * font.size()));
}
BENCHMARK(BM_SfntReadAndWriteBack)->Unit(benchmark::kMillisecond);

// fontTools doing the same job; the time per save is measured inside python3.
void BM_FontToolsSave(benchmark::State& state) {
  for (auto _ : state) {
    FILE* p = popen(
        "/usr/bin/python3 -c \"import io,time\n"
        "from fontTools.ttLib import TTFont\n"
        "t=time.perf_counter()\n"
        "TTFont('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf').save(io.BytesIO())\n"
        "print(time.perf_counter()-t)\"",
        "r");
    double seconds = 0;
    if (p == nullptr || std::fscanf(p, "%lf", &seconds) != 1) {
      if (p) pclose(p);
      state.SkipWithError("fontTools did not run");
      break;
    }
    pclose(p);
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_FontToolsSave)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
