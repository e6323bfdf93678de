// Any bytes as an image (geometry, depth, colour space, Decode) whose samples are the rest of the
// input, possibly fewer than its rows need, and a chain of up to three readers over it, read to
// the end or pumped. A refused stage, a short source or a cancel is an error code, never a fault
// or a read outside a row.
#include <cstring>
#include <string>
#include <vector>

#include "frame/grafon/grafon_creators.h"
#include "fuzz/doc_harness.h"
#include "fuzz/graphics_harness.h"
#include "images/model/image_xobject.h"
#include "postscript/job/pd_print_client.h"
#include "postscript/port/ps_color_space.h"
#include "postscript/port/ps_image_readers.h"
#include "support/streams/as_stm_adaptor.h"
#include "support/streams/as_stm_count.h"

namespace {

// The fuzz input is spent front to back through one cursor, so each choice shifts what later bytes
// mean, and the bytes left over become the samples. MakeSpace turns some of them into a colour
// space, which is handed to the first source of the chain. Each reader then wraps the chain built
// so far, so pulling on the last stage pulls through the ones beneath it. The result is either
// pumped into a counting stream or read in chunks and dropped. Once the input runs out the cursor
// yields zeros, so short inputs still build a complete case.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  float Real() { return static_cast<float>(static_cast<int8_t>(Byte())) / 32.0f; }
  const uint8_t* Rest(size_t* count) {
    *count = size_ - at_;
    return data_ + at_;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

CTesselContainerRef Held(TesselContainer made) {
  CTesselContainerRef held;
  held.InitWithTable(made, true, GetGrafonColorSpaceProcs());
  return held;
}

CTesselContainerRef Base(int32_t family) {
  return Held(GrafonNewBaseColorSpace(family, false, false, false, false, false));
}

// Picks one of seven outcomes: four base families, an indexed space, a separation space, or an
// empty reference that stands for an image with no colour space. The indexed case alone takes 769
// bytes of input, 768 for the table and one for the argument after it.
CTesselContainerRef MakeSpace(Input& in) {
  switch (in.Byte() % 7) {
    case 0:
      return Base(0);
    case 1:
      return Base(1);
    case 2:
      return Base(2);
    case 3:
      return Base(3);
    case 4: {
      uint8_t table[256 * 3];
      for (uint8_t& b : table) b = in.Byte();
      return Held(GrafonNewIndexedColorSpace(Base(1).Get(), table, in.Byte(), 3, 0));
    }
    case 5: {
      const float domain[2] = {0, 1};
      const float c0[4] = {0, 0, 0, 0};
      // A braced list is evaluated left to right, so the four values take input bytes in a fixed
      // order and a saved input replays the same way.
      const float c1[4] = {in.Real(), in.Real(), in.Real(), in.Real()};
      GrafonExponentialParams params{c0, c1, 1.0f};
      CTesselContainerRef f;
      f.InitWithTable(GrafonNewInterpFunction(1, domain, 4, nullptr, &params), true,
                      GetGrafonFunctionProcs());
      TesselAtom atom = TesselStringAtomNew("Spot");
      CTesselContainerRef made = Held(GrafonNewSeparation2ColorSpace(
          reinterpret_cast<intptr_t>(atom), Base(2).Get(), f.Get(), false, false, 1.0f));
      // The atom is an argument of the constructor call above, so it can be deleted only once that
      // call has returned.
      TesselStringAtomDelete(atom);
      return made;
    }
    default:
      return CTesselContainerRef();
  }
}

int gCancelAnswer = 0;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzCheck(FuzzStartDocumentLayer(), "the object layer and the core record start");
  FuzzCheck(FuzzStartGraphicsManager(), "the binder and the graphics manager start");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8 || size > 1 << 13) return 0;
  Input in(data, size);
  static const int32_t kDepths[] = {1, 2, 4, 8, 16, 3, 0, 32};
  Image image;
  // Width runs from 0 to 47 and height from 0 to 11, so images without columns or rows are tried
  // too.
  image.width = in.Byte() % 48;
  image.height = in.Byte() % 12;
  // The last three depths, 3, 0 and 32, are not ones a PDF image may have, so they try how the
  // chain treats odd depths.
  image.deliveredBits = kDepths[in.Byte() % 8];
  image.imageMask = in.Byte() % 5 == 0 ? 1 : 0;
  CTesselContainerRef space = image.imageMask ? CTesselContainerRef() : MakeSpace(in);
  const int32_t spaceComponents = space.Empty() ? 1 : PSColorSpaceComponents(space);
  // When the first byte is a multiple of 4, a second byte sets the count, from 0 to 39, so it can
  // disagree with the space. Otherwise the count follows the space, or is 1 without one.
  image.components = in.Byte() % 4 == 0 ? in.Byte() % 40 : spaceComponents;
  for (int32_t i = 0; i < 2 * 32; ++i) image.decode[i] = in.Real();
  // In plan[0] the low two bits give the number of readers, 0x10 selects pumping, 0x20 the cancel
  // answer and 0x40 whether a job is passed. The other three bytes choose the readers.
  const uint8_t plan[4] = {in.Byte(), in.Byte(), in.Byte(), in.Byte()};
  size_t count = 0;
  const uint8_t* samples = in.Rest(&count);
  // The samples in a block of their own, so a read past them is seen.
  std::vector<uint8_t> copy(samples, samples + count);
  // Opened outside the guarded block so that it can be closed below even when the chain is
  // refused.
  ASStm counter = ASStmOpenCount();
  const ASErrorCode code = ASCatchToCode([&] {
    SourcePtr chain(
        new ImageSource(&image, ASMemStmOpenRead(copy.data(), static_cast<int32_t>(copy.size()))));
    if (!image.imageMask) chain->colorSpace = space;
    const int32_t rows = image.height;
    for (int i = 0; i < plan[0] % 4; ++i) {
      // Stage i uses its own plan byte, shifted by 2 * i. With plan[2] = 0x14, stage 1 gets 0x14
      // >> 2 = 5, a CMYKSepReader.
      const uint8_t kind = plan[1 + i % 3] >> (i * 2);
      switch (kind % 8) {
        case 0:
          chain = SourcePtr(new ImageReader(chain, rows));
          break;
        case 1:
          chain = SourcePtr(new DecodingReader(chain, rows));
          break;
        case 2:
          chain = SourcePtr(new ExpandIndexReader(chain, rows));
          break;
        case 3:
          chain = SourcePtr(new TintTransformReader(chain, rows));
          break;
        case 4:
          chain = SourcePtr(new GraySepReader(chain, rows));
          break;
        case 5:
          chain = SourcePtr(new CMYKSepReader(chain, rows));
          break;
        case 6:
          chain = SourcePtr(new SpotSepReader(chain, rows));
          break;
        default:
          chain = SourcePtr(new DuotoneSepReader(chain, rows, kind % 3));
          break;
      }
    }
    if (plan[0] & 0x10) {
      PDPrintClient job{};
      // The callback is a plain function pointer and can't capture, so its answer goes through a
      // global, set anew before each pump. It matters only when 0x40 also passes the job.
      gCancelAnswer = plan[0] & 0x20 ? 1 : 0;
      job.isCancelled = [](PDPrintClient*) -> ASBool { return gCancelAnswer; };
      PumpSourceRows(chain, counter, rows, plan[0] & 0x40 ? &job : nullptr);
    } else {
      // 509 is prime, so the ends of the chunks drift across row boundaries instead of lining up
      // with them.
      uint8_t buffer[509];
      while (ASStmRead(buffer, 1, sizeof buffer, chain->stream) > 0) {
      }
    }
  });
  FuzzCheckCode(code, "a refused chain raises an error code");
  ASStmClose(counter);
  return 0;
}
