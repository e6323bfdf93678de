// The editing layer's content writer over what the reader makes of any bytes: a content read in
// full is written back and read again, and the same bytes go element by element through a
// streaming reader into a streaming writer. The reader must accept everything the writer writes;
// failures must be error codes; nothing may leak or hang.
#include <string>

#include "editing/pde_contents.h"
#include "editing/writer/pde_content_writer.h"
#include "editing/writer/pde_stream_objects.h"
#include "fuzz/editing_harness.h"

namespace {

constexpr const char* kResources =
    "<< /ColorSpace << /CS0 [/Indexed /DeviceRGB 1 <000000ffffff>] /CS1 [/Pattern /DeviceRGB] "
    "/CS2 [/CalGray << /WhitePoint [1 1 1] >>] >> "
    "/ExtGState << /GS0 << /LW 2 /CA 0.5 >> /GS1 << /ca 0.25 /BM /Multiply >> >> "
    "/Properties << /MC0 << /MCID 1 >> >> "
    "/Pattern << /P0 << /PatternType 2 /Shading << /ShadingType 2 >> >> >> "
    "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> "
    "/F51 << /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >> >> >>";

void WriteAndReadAgain(CosDoc doc, const uint8_t* data, size_t size) {
  const CosObj resources = FuzzParseObject(doc, kResources);
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const CosObj contents = FuzzNewStream(doc, CosNewDict(doc, 0), bytes);
  PDEContent content = nullptr;
  if (ASCatchToCode([&] { content = PDEContentCreateFromCosObj(&contents, &resources); }) != 0)
    return;
  CosObj written = CosNewNull(), writtenResources = CosNewNull();
  const ASErrorCode code = ASCatchToCode([&] {
    PDEContentToCosObj(content, 0, nullptr, 0, doc, nullptr, &written, &writtenResources);
  });
  FuzzCheckCode(code, "a failed write raises an error code");
  PDERelease(content);
  if (code != 0) return;
  PDEContent again = nullptr;
  FuzzCheck(ASCatchToCode([&] {
              again = PDEContentCreateFromCosObj(&written, &writtenResources);
            }) == 0,
            "what the writer wrote reads again");
  if (again) PDERelease(again);
}

// Element by element: what a streaming writer finishes reads again.
void StreamAndReadAgain(CosDoc doc, const uint8_t* data, size_t size) {
  const CosObj resources = FuzzParseObject(doc, kResources);
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const CosObj contents = FuzzNewStream(doc, CosNewDict(doc, 0), bytes);
  PDEReader reader = nullptr;
  if (ASCatchToCode([&] { reader = PDEReaderCreate(contents, resources); }) != 0) return;
  PDEWriter writer = nullptr;
  ASErrorCode code = ASCatchToCode([&] { writer = PDEWriterCreate(doc); });
  FuzzCheckCode(code, "a writer is made for a document");
  bool readAll = true;
  while (writer && code == 0) {
    PDEObject element = nullptr;
    if (ASCatchToCode([&] { element = PDEReaderGetNextElem(reader); }) != 0) readAll = false;
    if (!element) break;
    code = ASCatchToCode([&] { PDEWriterAddElem(writer, element); });
    FuzzCheckCode(code, "a failed add raises an error code");
    PDERelease(element);
  }
  PDEReaderDestroy(reader);
  if (!writer) return;
  CosObj written = CosNewNull(), writtenResources = CosNewNull();
  if (code == 0)
    code = ASCatchToCode([&] {
      PDEWriterWriteOut(writer, 0, nullptr, nullptr, &written, &writtenResources);
    });
  FuzzCheckCode(code, "a failed write raises an error code");
  FuzzCheck(ASCatchToCode([&] { PDEWriterClose(writer); }) == 0, "a written writer closes");
  if (code != 0 || !readAll) return;
  PDEContent again = nullptr;
  FuzzCheck(ASCatchToCode([&] {
              again = PDEContentCreateFromCosObj(&written, &writtenResources);
            }) == 0,
            "what the streaming writer wrote reads again");
  if (again) PDERelease(again);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzStartEditingTarget("/tmp/lark-fuzz-writer-XXXXXX");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 18) return 0;
  // The layer lives for one input, so what it keeps is freed before the leak check.
  FuzzWithEditingDoc([&](CosDoc doc) { WriteAndReadAgain(doc, data, size); }, "the input is written");
  FuzzWithEditingDoc([&](CosDoc doc) { StreamAndReadAgain(doc, data, size); },
                     "the input is streamed");
  return 0;
}
