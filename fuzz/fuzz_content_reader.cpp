// The editing layer's content reader over any bytes: the input is read as a page's content, as
// one stream and split over an array of three, with a small resources dictionary (colour spaces,
// graphic states, a pattern, a font, shadings, properties), in full and in incremental mode.
// Failures must be error codes; nothing may leak or hang.
#include <string>

#include "editing/pde_contents.h"
#include "editing/reader/pe_contrd.h"
#include "fuzz/editing_harness.h"

namespace {

constexpr const char* kResources =
    "<< /ColorSpace << /CS0 [/DeviceN [/A /B] /DeviceRGB << /FunctionType 2 /Domain [0 1] "
    "/C0 [0 0 0] /C1 [1 1 1] /N 1 >>] /CS1 [/Pattern /DeviceRGB] /DefaultRGB /DeviceRGB "
    "/DefaultGray [/CalGray << /WhitePoint [1 1 1] >>] >> "
    "/ExtGState << /GS0 << /LW 2 /CA 0.5 /BG2 /Default >> /GS1 << /OP true /TR /Identity >> >> "
    "/Pattern << /P0 << /PatternType 2 /Shading << /ShadingType 2 >> >> >> "
    "/Font << /F0 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> "
    "/Shading << /Sh0 << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 0] "
    "/Function << /FunctionType 2 /Domain [0 1] /N 1 >> >> "
    "/Sh1 << /ShadingType 3 /ColorSpace /DeviceGray /Coords [0 0 1 2 2 3] /BBox [0 0 5 5] >> >> "
    "/Properties << /MC0 << /ActualText (x) >> >> >>";

// Reads the contents into a new content; full mode runs once, incremental mode step by step,
// taking the elements out after each.
void ReadAll(CosObj contents, CosObj resources, bool incremental) {
  PDEContent content = PDEContentCreate();
  FuzzCheckCode(ASCatchToCode([&] {
                  _t_PDEState* state =
                      PDEContentParseStream(content, contents, resources, 0, incremental ? 1 : 0);
                  if (!incremental) {
                    PEContRdRun(state);
                    PEContRdDestroy(state);
                    return;
                  }
                  // A failed step has destroyed the state.
                  while (!PEContRdRun(state))
                    while (PDEContentGetNumElems(content) > 0) PDEContentRemoveElem(content, 0);
                  PEContRdDestroy(state);
                }),
                "a failed read raises an error code");
  PDERelease(content);
}

void ReadInput(CosDoc doc, const uint8_t* data, size_t size) {
  const CosObj resources = FuzzParseObject(doc, kResources);
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const CosObj whole = FuzzNewStream(doc, CosNewDict(doc, 0), bytes);
  const CosObj parts = CosNewArray(doc, 0, 3);
  const size_t third = size / 3;
  for (ASInt32 i = 0; i < 3; ++i) {
    const size_t from = third * static_cast<size_t>(i);
    const size_t length = i == 2 ? size - from : third;
    CosArrayPut(parts, i, FuzzNewStream(doc, CosNewDict(doc, 0), bytes.substr(from, length)));
  }
  for (bool incremental : {false, true}) {
    ReadAll(whole, resources, incremental);
    ReadAll(parts, resources, incremental);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzStartEditingTarget("/tmp/lark-fuzz-reader-XXXXXX");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 18) return 0;
  // The layer lives for one input, so what it keeps is freed before the leak check.
  FuzzWithEditingDoc([&](CosDoc doc) { ReadInput(doc, data, size); }, "the input is read");
  return 0;
}
