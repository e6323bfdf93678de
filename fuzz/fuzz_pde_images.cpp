// Image elements of the editing layer from fuzzed dictionaries and data: the input's first line
// is an image dictionary (written as PDF), the rest its data. Each input makes an image XObject
// and an inline image over the dictionary and asks them for attributes, sizes, data, streams,
// filter lists, copies and their form in another document. Failures must be error codes; nothing
// may leak.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cos/cos_copy.h"
#include "editing/images/pde_image.h"
#include "editing/pde_doc_records.h"
#include "editing/pde_services.h"
#include "fuzz/doc_harness.h"
#include "support/notify/as_notify.h"

namespace {

// Data sizes past this are refused before reading, so one input stays quick.
constexpr ASInt32 kFuzzImageMaxData = 1 << 20;

// Each question is caught separately, so an error in one does not keep the later ones from being
// asked. The image remains the caller's to release.
void FuzzAskImage(PDEImage image, CosDoc other) {
  PDEImageAttrs attrs;
  FuzzCheckCode(ASCatchToCode([&] { PDEImageGetAttrs(image, &attrs, sizeof attrs); }), "attrs");
  FuzzCheckCode(ASCatchToCode([&] { PDEImageGetColorSpace(image); }), "space");
  // Room for eight values: a minimum and maximum for each of up to four components.
  ASFixed decode[8];
  FuzzCheckCode(ASCatchToCode([&] { PDEImageGetDecode(image, decode, 8); }), "decode");
  FuzzCheckCode(ASCatchToCode([&] { PDEImageGetDataType(image); }), "type");
  // The filter array has a variable length, so it is laid over raw bytes sized for 64 filters. The
  // first call, with null, only returns the count; the array is filled only when that count fits.
  std::vector<ASUns8> filters(PDEFilterArraySize(64));
  FuzzCheckCode(ASCatchToCode([&] {
                  if (PDEImageGetFilterArray(image, nullptr) <= 64)
                    PDEImageGetFilterArray(image, reinterpret_cast<PDEFilterArray*>(filters.data()));
                }),
                "filters");
  FuzzCheckCode(ASCatchToCode([&] {
                  const ASInt32 length = PDEImageGetDataLen(image);
                  // The length follows from the fuzzed dictionary, so it is bounded before the
                  // allocation: a negative or huge value would otherwise become an enormous size.
                  if (length < 0 || length > kFuzzImageMaxData) return;
                  // The extra byte keeps the pointer non-null when the length is 0.
                  std::vector<ASUns8> data(static_cast<size_t>(length) + 1);
                  PDEImageGetData(image, data.data());
                }),
                "data");
  FuzzCheckCode(ASCatchToCode([&] {
                  // Only XObject images are read through a stream, and those with more than 1 MiB
                  // of data are left out.
                  if (!PDEImageIsXObject(image) || PDEImageGetDataLen(image) > kFuzzImageMaxData)
                    return;
                  ASStm stm = PDEImageOpenDataStm(image, 0);
                  char block[4096];
                  // The content is thrown away; reading up to the end is what drives the whole
                  // filter chain.
                  while (ASStmRead(block, 1, sizeof block, stm) > 0) {
                  }
                  ASStmClose(stm);
                }),
                "stream");
  FuzzCheckCode(ASCatchToCode([&] {
                  PDEImage copy = PDEElementCopy(image, 0);
                  PDERelease(copy);
                }),
                "copy");
  // Asks for the image's object in a document other than the one it was made in, which is why the
  // caller keeps two open.
  FuzzCheckCode(ASCatchToCode([&] { PDEObjectGetCosObjForDoc(image, other); }), "other doc");
}

void FuzzImageInput(CosDoc doc, CosDoc other, const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const size_t line = bytes.find('\n');
  // Without a newline, the whole input is the dictionary and the samples are empty. "<< /Width 2
  // >>", newline, "ABC" gives the samples "ABC".
  const std::string dictText = bytes.substr(0, line);
  const std::string samples = line == std::string::npos ? "" : bytes.substr(line + 1);
  const CosObj dict = FuzzParseObject(doc, dictText);
  // Text that parses to something else is not an error, only an input with nothing to ask.
  if (CosObjGetType(dict) != CosDict) return;
  PDEImage image = nullptr;
  FuzzCheckCode(ASCatchToCode([&] {
                  // Each image gets its own copy of the parsed dictionary, so changes made through
                  // the first do not reach the second.
                  const CosObj stream = FuzzNewStream(doc, CosObjCopy(dict, doc, 0), samples);
                  image = PDEImageCreateFromXObject(stream, &kPDEIdentity, nullptr, nullptr);
                }),
                "an XObject image is made");
  if (image) {
    FuzzAskImage(image, other);
    PDERelease(image);
    // Cleared so that a failed inline creation below leaves null, not the pointer just released.
    image = nullptr;
  }
  FuzzCheckCode(ASCatchToCode([&] {
                  const CosObj own = CosObjCopy(dict, doc, 0);
                  try {
                    image = PDEImageCreateInline(own, &kPDEIdentity, nullptr, nullptr, nullptr, 0);
                  } catch (...) {
                    // The copy is destroyed here only when creation raises; after a success the
                    // image holds it, and destroying it here as well would free it twice.
                    CosObjDestroyDeep(own);
                    throw;
                  }
                }),
                "an inline image is made");
  if (image) {
    FuzzAskImage(image, other);
    PDERelease(image);
  }
}

}  // namespace

// Written once at the start and read by the exit handler. The handler is registered after this
// string is constructed, so it runs before the string is destroyed.
static std::string gFuzzImagesFolder;

static void RemoveImagesFolder() {
  // The overload with an error code reports file system failures there and does not throw, which
  // matters in an exit handler.
  std::error_code ignored;
  std::filesystem::remove_all(gFuzzImagesFolder, ignored);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A writable array, because mkdtemp replaces the X characters in place with the name it chose.
  char pattern[] = "/tmp/lark-fuzz-images-XXXXXX";
  FuzzCheck(mkdtemp(pattern) != nullptr, "a temporary folder is made");
  gFuzzImagesFolder = pattern;
  // Set before the layers start, so that temporary files made under TMPDIR land in the folder
  // removed at exit.
  setenv("TMPDIR", pattern, 1);
  std::atexit(RemoveImagesFolder);
  FuzzCheck(FuzzStartDocumentLayer(), "the object layer and the core record start");
  FuzzCheck(ASCatchToCode([] { Notify_Init(); }) == 0, "notifications start");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  FuzzCheck(ASCatchToCode([] { PDEInit(); }) == 0, "the editing layer starts");
  CosDoc doc = nullptr;
  CosDoc other = nullptr;
  FuzzCheck(ASCatchToCode([&] {
              // Both documents get an editing record, as images are made in the first and asked
              // for their form in the second.
              doc = CosDocCreate(1);
              PDEDocRecordNew(doc);
              other = CosDocCreate(1);
              PDEDocRecordNew(other);
            }) == 0,
            "documents and their editing records are made");
  FuzzCheckCode(ASCatchToCode([&] { FuzzImageInput(doc, other, data, size); }), "the input");
  // The editing layer ends while both documents are still open, and they are closed last. Both
  // steps must give code 0 whatever the input did.
  FuzzCheck(ASCatchToCode([] { PDETerm(); }) == 0, "the editing layer ends");
  FuzzCheck(ASCatchToCode([&] {
              CosDocClose(doc);
              CosDocClose(other);
            }) == 0,
            "the documents close");
  return 0;
}
