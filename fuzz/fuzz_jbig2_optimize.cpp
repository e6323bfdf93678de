// The JBIG2Globals optimiser over a globals stream and one image cut from the input: byte 0-1
// give the globals' length. Whatever the bytes, the optimiser never misbehaves; when it stores
// new globals, an image our decoder read with the old globals reads the same with the new ones.
#include <cstring>
#include <vector>

#include "fuzz/harness.h"
#include "images/jbig2/jbig2_globals_optimizer.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  return 0;
}

namespace {

struct Input {
  std::vector<uint8_t> globals;
  std::vector<uint8_t> image;
  std::vector<uint8_t> stored;
  int stores = 0;
};

int32_t Fetch(JBIG2GlobalsOptimizer* o, uint32_t, bool isGlobals) {
  auto* in = static_cast<Input*>(o->clientData);
  const std::vector<uint8_t>& b = isGlobals ? in->globals : in->image;
  static const uint8_t kNone = 0;
  const uint8_t* bytes = b.empty() ? &kNone : b.data();
  return isGlobals ? JBIG2ByteBufferPutBytes(o->OldGlobals(), bytes, uint32_t(b.size()))
                   : o->AppendImageData(bytes, uint32_t(b.size()));
}

void Store(JBIG2GlobalsOptimizer* o, uint32_t, uint32_t, bool first) {
  auto* in = static_cast<Input*>(o->clientData);
  FuzzCheck(first == (in->stores == 0), "first store of the group");
  ++in->stores;
  in->stored.assign(o->NewGlobalsLength(), 0);
  FuzzCheck(o->CopyNewGlobals(in->stored.empty() ? nullptr : in->stored.data()) == 0 ||
                in->stored.empty(),
            "copy of the new globals");
}

// Rows of the page, or empty when our decoder refuses it.
std::vector<uint8_t> Decode(const std::vector<uint8_t>& globals, const std::vector<uint8_t>& image) {
  uint8_t* rows = nullptr;
  uint32_t width = 0, height = 0;
  static const uint8_t kNone = 0;
  const int32_t code = JBIG2DecodeToBitmap(globals.empty() ? &kNone : globals.data(),
                                           uint32_t(globals.size()),
                                           image.empty() ? &kNone : image.data(),
                                           uint32_t(image.size()), &rows, &width, &height,
                                           nullptr, nullptr);
  std::vector<uint8_t> out;
  if (code == 0 && rows) {
    out.assign(rows, rows + size_t((width + 7) / 8) * height);
    out.push_back(uint8_t(width)), out.push_back(uint8_t(height));
  }
  JBIG2Free(rows);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t cut = std::min<size_t>(size - 2, size_t(data[0]) << 8 | data[1]);
  Input in;
  in.globals.assign(data + 2, data + 2 + cut);
  in.image.assign(data + 2 + cut, data + size);
  // Symbols and images far larger than the seeds are not decoded: a dictionary of many large
  // generic symbols otherwise takes seconds per input under the sanitisers.
  const uint64_t limit = JBIG2SetBlockLimit(1 << 14);
  const std::vector<uint8_t> before = Decode(in.globals, in.image);
  JBIG2GlobalsOptimizer o;
  o.clientData = &in;
  FuzzCheck(o.Start(Fetch, Store) == 0, "start");
  o.AddImage(2, 1);
  const int32_t code = o.OptimizeAll();
  FuzzCheck(code == 0 || in.stores == 0, "a failed group stores nothing");
  FuzzCheck(o.Finish() == 0, "finish");
  if (in.stores && !before.empty())
    FuzzCheck(Decode(in.stored, in.image) == before, "the image reads the same with new globals");
  JBIG2SetBlockLimit(limit);
  return 0;
}
