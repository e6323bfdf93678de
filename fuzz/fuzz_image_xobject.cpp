// Any bytes as an image XObject: the first line is the stream dictionary's entries, the rest the
// stream's stored data (JPEG 2000 seeds carry /Filter /JPXDecode).  The image is built through the
// cache factory, its info read back, every row of an image made over the image producer pulled as
// the graphics manager pulls them (band by band, then reduced), and the caches emptied.  Every
// failure must be an error code, a failed build must leave nothing under its key, and errors of
// production are recorded by the producer, never raised.
#include <string>

#include "cos/cos_bodies_private.h"
#include "cos/cos_document.h"
#include "cos/cos_parser.h"
#include "cos/cos_streams.h"
#include "frame/binder/tessel_binding.h"
#include "frame/grafon/grafon_creators.h"
#include "frame/jpx/jpx_glue.h"
#include "fuzz/doc_harness.h"
#include "fuzz/graphics_harness.h"
#include "images/model/image_producer.h"
#include "images/model/image_xobject.h"
#include "platform/grafon/grafon.h"
#include "platform/hueko/hueko.h"
#include "support/streams/as_stm_adaptor.h"

namespace {

// Decoded images above this size are not produced: each input stays fast.
constexpr int64_t kProduceLimit = 1 << 20;

// Pulls the image's rows through its producer, as the graphics manager does; returns the rows
// delivered.
int64_t ProduceAll(ImageXObject* image, uint32_t flags, const float* scale) {
  LarkVirtualImageProducer* lark = ProducerOfImage(image);
  auto* producer = dynamic_cast<CosImageProducer*>(lark);
  if (!producer) return 0;
  producer->reduceAllowed = scale ? 1 : 0;
  CTesselContainerRef held = image->grafonImage;
  const int32_t region[4] = {0, 0, producer->width, producer->height};
  int32_t produced[4] = {};
  Tessel_NT_MT::CTesselError error;
  Tessel_NT_MT::CGrafonVirtualImageIterator iterator;
  producer->ProduceImage(error, held, flags, reinterpret_cast<intptr_t>(region),
                         reinterpret_cast<intptr_t>(scale), 0, iterator,
                         reinterpret_cast<intptr_t>(produced), nullptr);
  FuzzCheck(error.Empty(), "production errors are recorded, not returned");
  int64_t rows = 0;
  for (int i = 0; i < 100000 && !iterator.Container().Empty(); ++i) {
    TesselProcs tileProcs = nullptr;
    if (iterator.GetTile(&tileProcs).Empty()) break;
    ++rows;
  }
  return rows;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzCheck(FuzzStartResourceDocuments(), "the object layer, the graphics manager and colours");
  KodrixStart();
  JPXRegisterBuiltInProcs();
  JPXSetMemoryLimit(1 << 24);
  ImageSetProducerMaker(nullptr);
  ImageCacheCreate(1 << 22);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 18) return 0;
  const std::string all(reinterpret_cast<const char*>(data), size);
  const size_t newline = all.find('\n');
  const std::string entries = "<< " + all.substr(0, newline) + " >>";
  const std::string body = newline == std::string::npos ? std::string() : all.substr(newline + 1);
  CosDoc doc = nullptr;
  const ASErrorCode code = ASCatchToCode([&] {
    doc = CosDocNew(0);
    const CosObj dict = FuzzParseObject(doc, entries);
    if (CosObjGetType(dict) != CosDict) return;
    const CosObj stream = FuzzNewStream(doc, dict, body);
    const ASErrorCode built = ASCatchToCode([&] {
      const Resource<ImageXObject> image = ImageXObjectResource(stream);
      ImageXObjectInfo info{};
      ImageXObject::Of(image)->GetInfo(&info);
      FuzzCheck(info.width >= 1 && info.height >= 1, "a built image has a size");
      FuzzCheck(info.totalSize == int64_t{info.bytesPerRow} * info.height, "sizes agree");
      FuzzCheck(!ImageXObject::Of(image)->grafonImage.Empty(), "a built image holds its image");
      if (info.totalSize <= kProduceLimit) {
        const float half[2] = {0.5f, 0.5f};
        ProduceAll(ImageXObject::Of(image), 0, nullptr);
        ProduceAll(ImageXObject::Of(image), 0, half);
        ProduceAll(ImageXObject::Of(image), kProduceWhole, nullptr);
      }
    });
    FuzzCheck(built == 0 || (built & 0xF0000000) != 0, "a build fails with an error code");
    if (built != 0)
      FuzzCheck(CachedRes::Find(CacheKey(stream, ASAtomFromString("I"))) == nullptr,
                "a failed build leaves nothing cached under its key");
  });
  FuzzCheck(code == 0 || (code & 0xF0000000) != 0, "failures are error codes");
  ASCatchToCode([] { IEResCacheTerminate(); });
  if (ImageCache* cache = ImageCacheGet()) cache->PurgeAll();
  if (doc) ASCatchToCode([&] { CosDocClose(doc); });
  TesselErrorRelease(TesselTakePendingError());
  return 0;
}
