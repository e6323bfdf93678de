// CFF bytes through the reader into the writer, the written program read back: any input that
// the reader accepts is written without fault, and what the writer completes reads back. Input:
// a mode byte, then the program.
#include <cstring>

#include "fonts/programs/toolkit/cff_reader.h"
#include "fonts/programs/toolkit/cff_writer.h"
#include "fuzz/harness.h"
#include "testing/fonts/sfnt_clients.h"

namespace {

using sfnt_clients::CFFStreams;
using sfnt_clients::CountedMemory;

// Writer flags by the low bits of the mode byte.
const uint32_t kFlagSets[8] = {0, 0x92, 0x80, 0x40, 0x100, 0x04 | 0x10, 0x20 | 0x80, 0x02};

enum : uint8_t {
  kFlatten = 1 << 3,
  kMessages = 1 << 4,
  kSmallPieces = 1 << 5,
};

struct Count {
  GlyphCallbacks cb{};
  long glyphs = 0;
};

// The reader's code for a program.
int32_t ReadBack(const std::string& program, CountedMemory* memory) {
  CFFStreams streams;
  streams.source.data = program;
  CFFReaderCtx* reader =
      CFFReaderNew(&memory->procs, &streams.procs, kToolkitCFFReaderVersion, TOOLKIT_TYPE_SIZES);
  FuzzCheck(reader != nullptr, "reader made");
  FontDesc* desc = nullptr;
  Count count;
  count.cb.direct_ctx = &count;
  count.cb.Begin = [](GlyphCallbacks* c, GlyphInfo*) {
    ++static_cast<Count*>(c->direct_ctx)->glyphs;
    return int(kGlyphParse);
  };
  count.cb.GenOp = [](GlyphCallbacks*, int, float*, int) {};
  count.cb.Seac = [](GlyphCallbacks*, float, float, int, int) {};
  int32_t code = CFFReaderBeginFont(reader, 0, 0, &desc);
  if (code == 0) code = CFFReaderIterateGlyphs(reader, &count.cb);
  if (code == 0) FuzzCheck(count.glyphs > 0, "a written font has glyphs");
  CFFReaderFree(reader);
  return code;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const uint32_t flags = kFlagSets[mode & 7];
  CountedMemory memory;
  CFFStreams streams;
  streams.withMessages = (mode & kMessages) != 0;
  streams.source.data.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  streams.source.piece = (mode & kSmallPieces) ? 1 + size % 13 : 65536;
  streams.temporary.piece = (mode & kSmallPieces) ? 1 + size % 7 : 65536;

  CFFReaderCtx* reader =
      CFFReaderNew(&memory.procs, &streams.procs, kToolkitCFFReaderVersion, TOOLKIT_TYPE_SIZES);
  CFFWriterCtx* writer =
      CFFWriterNew(&memory.procs, &streams.procs, kToolkitCFFWriterVersion, TOOLKIT_TYPE_SIZES);
  FuzzCheck(reader != nullptr && writer != nullptr, "reader and writer made");
  FontDesc* desc = nullptr;
  if (CFFReaderBeginFont(reader, (mode & kFlatten) ? kCFFReadFlatten : 0, 0, &desc) == 0) {
    FuzzCheck(CFFWriterBeginSet(writer, flags) == 0, "a set begins");
    FuzzCheck(CFFWriterBeginFont(writer, nullptr) == 0, "a font begins");
    const int32_t iterated = CFFReaderIterateGlyphs(reader, CFFWriterGlyphCallbacks(writer));
    const int32_t status = CFFWriterGetError(writer);
    FuzzCheck(status >= 0 && status <= 10, "the writer answers its own codes");
    const int32_t ended = CFFWriterEndFont(writer, iterated == 0 ? desc : nullptr);
    FuzzCheck(ended >= 0 && ended <= 10, "end of font answers a writer code");
    const int32_t set = CFFWriterEndSet(writer);
    FuzzCheck(set >= 0 && set <= 10, "end of set answers a writer code");
    if (iterated == 0 && ended == 0 && set == 0) {
      FuzzCheck(!streams.destination.data.empty(), "a finished font is written");
      // The PostScript text is carried as it came, so an FSType or OrigFontType text the source
      // garbled stays garbled.
      const int32_t code = ReadBack(streams.destination.data, &memory);
      FuzzCheck(code == 0 || code == kCFFReadFSType || code == kCFFReadOrigFontType,
                "what the writer finished reads back");
    }
  }
  CFFReaderFree(reader);
  CFFWriterFree(writer);
  FuzzCheck(memory.live == 0, "every block comes back");
  return 0;
}
