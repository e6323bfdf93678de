// Any bytes as what follows BI in a content stream (dictionary, ID, data, EI), read by both
// inline-image entries: the stepping-over reader and the content compiler's maker, with
// resources that name colour spaces. Every failure must be an error code.
#include <memory>
#include <string>

#include "cos/cos_bodies_private.h"
#include "cos/cos_document.h"
#include "cos/cos_parser.h"
#include "frame/binder/tessel_binding.h"
#include "fuzz/doc_harness.h"
#include "fuzz/graphics_harness.h"
#include "images/model/inline_image.h"
#include "imaging/content/ip_inline_images.h"
#include "platform/hueko/hueko.h"
#include "support/streams/as_stm_adaptor.h"

namespace {

// Feeds the same bytes to two inline-image readers and checks what each reports. One document and
// one parsed resource dictionary serve both, but each reader opens its own memory stream, so the
// second starts at the first byte wherever the first stopped. Each reader also has its own catch,
// so a skip that raises an error does not keep the make from running.
constexpr char kResources[] =
    "<< /ColorSpace << /CS0 /DeviceRGB /CS1 [/Indexed /DeviceGray 1 <00ff>] /CS2 /Pattern >> >>";

// Checks only the length it is given and never touches the data pointer.
void NoteData(const void*, ASInt64 length, void*) {
  FuzzCheck(length >= 0, "a data length is not negative");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzCheck(FuzzStartResourceDocuments(), "the object layer, the graphics manager and colours");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 14) return 0;
  // Declared outside the catch so the document can still be ended after a failure inside it.
  CosDoc doc = nullptr;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const ASErrorCode code = ASCatchToCode([&] {
    doc = CosDocNew(0);
    const CosObj resources = FuzzParseObject(doc, kResources);
    const ASErrorCode skipped = ASCatchToCode([&] {
      ASIOStm stream = ASIOMemRdStmNew(text.data(), static_cast<int32_t>(text.size()));
      ASInt32 start = 0;
      ASInt64 consumed = 0;
      CosObj dict = CosNewNull();
      InlineImageSkip(stream, doc, resources, &start, &consumed, &dict, &NoteData, nullptr);
      FuzzCheck(start >= 0 && consumed >= 0, "positions are not negative");
    });
    FuzzCheck(skipped == 0 || (skipped & 0xF0000000) != 0, "a skip fails with an error code");
    const ASErrorCode made = ASCatchToCode([&] {
      ASIOStm stream = ASIOMemRdStmNew(text.data(), static_cast<int32_t>(text.size()));
      // Must come before InlineImageMake, which takes the stream on from where the dictionary
      // parse left it.
      const CosObj dict = CosParseInlineImageDict(doc, stream);
      const CosObj page = CosNewDict(doc, 0);
      // The maker is given a page rather than bare resources, so the dictionary is wrapped in one.
      CosDictPutByString(page, "Resources", resources);
      std::unique_ptr<InlineImage> image(InlineImageMake(stream, dict, nullptr, page));
      // A negative dataSize would turn into a huge size_t here and fail the check too.
      FuzzCheck(image->dataHolder.Size() == static_cast<size_t>(image->dataSize),
                "a made image holds all its data");
    });
    FuzzCheck(made == 0 || (made & 0xF0000000) != 0, "a make fails with an error code");
  });
  FuzzCheck(code == 0 || (code & 0xF0000000) != 0, "failures are error codes");
  FuzzEndResourceDocument(doc);
  return 0;
}
