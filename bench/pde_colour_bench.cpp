// Editable colours converted to RGB, a million per family: device rules, DeviceCMYK through the
// thread's kept transform, and the calibrated, Lab and ICC-based families, which make and release
// their profile and transform for every colour.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/pde_bench_util.h"
#include "cos/cos_streams.h"
#include "document/pd_doc_create.h"
#include "editing/pde_colorspace.h"
#include "editing/pde_doc_records.h"
#include "editing/writer/pde_colorspace_rgb.h"
#include "platform/grafon/grafon.h"
#include "platform/hueko/hueko.h"
#include "support/streams/as_stm_adaptor.h"
#include "support/streams/as_stm_record.h"

namespace {

// Converts colours of one editable colour space to RGB in a tight loop. StartEngines brings up the
// editing layer and, once per process, the two engines, and runs before a space is made. SpaceOf
// turns the first benchmark argument into a Cos object in the scratch document, the editing layer
// makes its own colour space from that, and the timed loop converts as many colours as the second
// argument says.
void StartEngines() {
  pde_bench::StartLayer();
  static const bool started = [] {
    HuekoStart(&TesselGetProcAddress, 0);
    GrafonStart(&TesselGetProcAddress, 0x40E2F);
    return true;
  }();
  (void)started;
}

ASAtom A(const char* text) { return ASAtomFromString(text); }

CosObj Numbers(CosDoc doc, std::initializer_list<float> values) {
  const CosObj array = CosNewArray(doc, 0, static_cast<ASInt32>(values.size()));
  ASInt32 i = 0;
  for (float v : values) CosArrayPut(array, i++, CosNewFloat(doc, 0, v));
  return array;
}

// Gives an indirect array holding the family name and a direct dictionary with one entry; for
// CalRGB and the white point below it is [/CalRGB << /WhitePoint [0.9505 1 1.089] >>].
CosObj Family(CosDoc doc, const char* family, const char* key, CosObj value) {
  const CosObj array = CosNewArray(doc, 1, 2);
  CosArrayPut(array, 0, CosNewName(doc, 0, A(family)));
  const CosObj dict = CosNewDict(doc, 0);
  CosDictPut(dict, A(key), value);
  CosArrayPut(array, 1, dict);
  return array;
}

// The space of each benchmark's family, made in the scratch document.
CosObj SpaceOf(int family) {
  const CosDoc doc = PDEGetScratchCosDoc();
  // CalGray, CalRGB and Lab each require a WhitePoint, and its middle value must be 1.
  const CosObj white = Numbers(doc, {0.9505f, 1.0f, 1.089f});
  switch (family) {
    case 0: return CosNewName(doc, 0, A("DeviceGray"));
    case 1: return CosNewName(doc, 0, A("DeviceRGB"));
    case 2: return CosNewName(doc, 0, A("DeviceCMYK"));
    case 3: return Family(doc, "CalGray", "WhitePoint", white);
    case 4: return Family(doc, "CalRGB", "WhitePoint", white);
    case 5: return Family(doc, "Lab", "WhitePoint", white);
    default: {
      const void* data = HuekoBuiltinSRGBData();
      _t_ASStmRec* source =
          ASMemStmOpenRead(data, static_cast<int32_t>(HuekoProfileDataSize(data)));
      const CosObj dict = CosNewDict(doc, 0);
      // N has to match the number of channels in the profile, three for sRGB.
      CosDictPut(dict, A("N"), CosNewInteger(doc, 0, 3));
      // Filter names the encoding of the stored stream while the source supplies plain profile
      // bytes, so CosNewStream is called with its encode flag at 1.
      CosDictPut(dict, A("Filter"), CosNewName(doc, 0, A("FlateDecode")));
      const CosObj stream = CosNewStream(doc, 1, source, 0, 1, dict, CosNewNull(), -1);
      ASStmClose(source);
      const CosObj array = CosNewArray(doc, 1, 2);
      CosArrayPut(array, 0, CosNewName(doc, 0, A("ICCBased")));
      CosArrayPut(array, 1, stream);
      return array;
    }
  }
}

void BM_ConvertToRGB(benchmark::State& state) {
  StartEngines();
  PDEObject space = nullptr;
  if (ASCatchToCode([&] {
        const CosObj obj = SpaceOf(static_cast<int>(state.range(0)));
        space = PDEColorSpaceFromCosObjPtr(&obj);
      })) {
    state.SkipWithError("set-up failed");
    return;
  }
  // Zeroed once; the loop sets only the first three components, so for CMYK the fourth stays 0.
  PDEColorValueRec value{};
  for (auto _ : state) {
    const ASErrorCode code = ASCatchToCode([&] {
      for (int i = 0; i < state.range(1); ++i) {
        // In 16.16 fixed point the components step from 0 to 0xFF00, about 0.996, and repeat every
        // 256 colours: i = 128 gives 0x8000, which is 0.5.
        value.color[0] = value.color[1] = value.color[2] = (i & 0xFF) << 8;
        ASFixed r, g, b;
        PDEColorSpaceConvertToRGB(space, &value, &r, &g, &b);
        // Using the sum keeps the compiler from dropping the three results as unused.
        benchmark::DoNotOptimize(r + g + b);
      }
    });
    if (code) state.SkipWithError("conversion failed");
  }
  PDERelease(space);
  state.SetItemsProcessed(state.iterations() * state.range(1));
}
// Families: 0 gray, 1 RGB, 2 CMYK (kept transform), 3 CalGray, 4 CalRGB, 5 Lab, 6 ICC-based.
BENCHMARK(BM_ConvertToRGB)
    ->Args({0, 1000000})
    ->Args({1, 1000000})
    ->Args({2, 1000000})
    ->Args({3, 1000000})
    ->Args({4, 1000000})
    ->Args({5, 1000000})
    ->Args({6, 1000000})
    ->ArgNames({"family", "colours"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
