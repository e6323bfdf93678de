// image-list FILE [-d DIR]
// Opens a document, draws each page through its drawing record into a recording port that pulls
// every image it is asked to fill, and prints one line per image pulled:
//   page num type width height color comp bpc enc interp object ID
// type is image, mask, smask or stencil; bpc is the source depth; object is "[inline]" for an
// inline image. With -d every image's delivered rows (top row first, rows of
// (width × bits per pixel + 7) / 8 bytes) are written to DIR/NNN.raw, NNN the image number.
// An image or page that fails is reported on standard error with its page and code; the exit
// status is then 1 (2 for bad usage or a document that does not open).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cos/cos.h"
#include "document/pd_doc.h"
#include "document/pd_page.h"
#include "document/pd_services.h"
#include "frame/grafon/grafon_tables.h"
#include "frame/lifecycle/frame_lifecycle.h"
#include "images/model/image_xobject.h"
#include "imaging/draw/pd_draw.h"
#include "imaging/machine/ip_image_observe.h"
#include "platform/grafon/grafon_ports.h"
#include "platform/grafon/grafon_record_image.h"
#include "support/core/as_errors.h"
#include "support/files/as_files.h"

namespace {

struct Listing {
  ASInt32 page = 0;
  int number = 0;
  const Image* painted = nullptr;  // the image of the fill in progress
  std::string dir;
  int failures = 0;
};

std::string Atom(ASAtom atom) { return atom ? ASAtomGetString(atom) : ""; }

// The colour column of an image's family.
const char* ColorName(const Image& image) {
  if (image.imageMask) return "-";
  const std::string family = Atom(image.family);
  if (family == "DeviceGray" || family == "CalGray" || family == "G") return "gray";
  if (family == "DeviceRGB" || family == "CalRGB" || family == "RGB") return "rgb";
  if (family == "DeviceCMYK" || family == "CMYK") return "cmyk";
  if (family == "Lab") return "lab";
  if (family == "ICCBased") return "icc";
  if (family == "Indexed" || family == "I") return "index";
  if (family == "Separation") return "sep";
  if (family == "DeviceN") return "devn";
  if (family == "JPXColorSpace" || family.empty()) return "icc";
  return "?";
}

// The encoding column: the last filter of the stream, by the names the listing uses.
const char* Encoding(const Image& image) {
  if (image.isInline || CosObjGetType(image.imageObj) != CosStream) return "image";
  CosObj filter = CosDictGetByString(CosStreamDict(image.imageObj), "Filter");
  if (CosObjGetType(filter) == CosArray) {
    const ASInt32 n = CosArrayLength(filter);
    filter = n > 0 ? CosArrayGet(filter, n - 1) : CosNewNull();
  }
  if (CosObjGetType(filter) != CosName) return "image";
  const std::string name = Atom(CosNameValue(filter));
  if (name == "DCTDecode" || name == "DCT") return "jpeg";
  if (name == "JPXDecode") return "jpx";
  if (name == "JBIG2Decode") return "jbig2";
  if (name == "CCITTFaxDecode" || name == "CCF") return "ccitt";
  return "image";
}

// The image the fill's server belongs to: the painted image for its colour, and for its alpha
// the image itself when it is a stencil, else its stencil mask or soft mask.
const Image* FilledImage(const Image* painted, bool alpha, const char** type) {
  *type = "image";
  if (!painted) return nullptr;
  if (painted->imageMask) {
    *type = "stencil";
    return painted;
  }
  if (dynamic_cast<const SoftMaskImage*>(painted)) {
    *type = "smask";
    return painted;
  }
  if (!alpha) return painted;
  auto* colour = dynamic_cast<const ColorImageXObject*>(painted);
  if (!colour) return nullptr;
  if (const ImageXObject* mask = ImageXObject::Of(colour->mask)) {
    *type = "mask";
    return mask;
  }
  if (const SoftMaskImage* soft = SoftMaskImage::Of(colour->softMask)) {
    *type = "smask";
    return soft;
  }
  return nullptr;
}

void Painted(const Image* image, void* data) { static_cast<Listing*>(data)->painted = image; }

void Filled(TesselContainer, const GrafonImageFill& fill, void* data) {
  auto* listing = static_cast<Listing*>(data);
  const char* type = "image";
  const Image* image = FilledImage(listing->painted, fill.alpha, &type);
  const int number = listing->number++;
  if (!image) {
    std::fprintf(stderr, "image-list: page %d image %d: not known to the drawing\n",
                 listing->page + 1, number);
    ++listing->failures;
    return;
  }
  const bool stencil = image->imageMask != 0;
  // Masks and soft masks are listed under the object of the image they belong to.
  const Image* owner = fill.alpha && image != listing->painted ? listing->painted : image;
  std::string object = "[inline]";
  if (!owner->isInline && CosObjIsIndirect(owner->imageObj))
    object = std::to_string(CosObjGetID(owner->imageObj)) + " " +
             std::to_string(CosObjGetGeneration(owner->imageObj));
  std::printf("%4d %5d %-7s %5d %5d  %-5s %4d %3d  %-5s %-3s %s\n", listing->page + 1, number, type,
              image->width, image->height, stencil ? "-" : ColorName(*image),
              stencil ? 1 : image->components, stencil ? 1 : image->sourceBits, Encoding(*image),
              image->interpolate ? "yes" : "no", object.c_str());
  if (fill.rowsDelivered < fill.height) {
    std::fprintf(stderr, "image-list: page %d image %d: %d of %d rows delivered\n",
                 listing->page + 1, number, fill.rowsDelivered, fill.height);
    ++listing->failures;
  }
  if (listing->dir.empty()) return;
  char name[32];
  std::snprintf(name, sizeof name, "/%03d.raw", number);
  FILE* out = std::fopen((listing->dir + name).c_str(), "wb");
  if (!out || std::fwrite(fill.bytes.data(), 1, fill.bytes.size(), out) != fill.bytes.size()) {
    std::fprintf(stderr, "image-list: cannot write %s%s\n", listing->dir.c_str(), name);
    ++listing->failures;
  }
  if (out) std::fclose(out);
}

std::string Hex(ASErrorCode code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
  return text;
}

// Errors of the page's images come here and drawing goes on: a production error after the
// image's line, an image that cannot be read before any line of its own.
ASInt16 ReportError(void* data, ASErrorCode code, const char*) {
  auto* listing = static_cast<Listing*>(data);
  std::fprintf(stderr, "image-list: page %d: image error %s (after %d images)\n", listing->page + 1,
               Hex(code).c_str(), listing->number);
  ++listing->failures;
  return 0;
}

void DrawPage(PDDoc doc, Listing& listing) {
  PDPage page = PDDocAcquirePage(doc, listing.page);
  struct Release {
    PDPage page;
    ~Release() {
      ASCatchToCode([&] { PDPageRelease(page); });
    }
  } release{page};
  PDDrawArgs args;
  args.port.Attach(GrafonNewTestPort(1, kGrafonPortRecording), true);
  if (!BindGrafonPortProcs(args.port)) ASRaise(kASErrGeneral);
  args.errorProc = &ReportError;
  args.errorData = &listing;
  // Prepared and run apart, so that the page's errors come to this tool's procedure.
  PDDrawRec* record = PDPageAcquireDrawRec(page, 0);
  PDDrawState* state = nullptr;
  const ASErrorCode code = ASCatchToCode([&] {
    state = PDDrawRecPrepare(0, record, args);
    PDDrawResult result{};
    PDDrawStateRun(state, &result, 0);
  });
  if (state) ASCatchToCode([&] { PDDrawStateDestroy(state); });
  PDPageReleaseDrawRec(record);
  if (code) ASRaise(code);
}

}  // namespace

int main(int argc, char** argv) {
  const char* file = nullptr;
  Listing listing;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-d") == 0 && i + 1 < argc)
      listing.dir = argv[++i];
    else if (!file)
      file = argv[i];
    else
      file = nullptr, i = argc;
  }
  if (!file) {
    std::fprintf(stderr, "usage: image-list FILE [-d DIR]\n");
    return 2;
  }
  if (FrameInitialize(nullptr, nullptr, nullptr) != 0) {
    std::fprintf(stderr, "image-list: the library does not start\n");
    return 2;
  }
  IPMachineObserveImagePaints(&Painted, &listing);
  GrafonTestObserveImageFills(&Filled, &listing);
  int status = 0;
  PDDoc doc = nullptr;
  const ASErrorCode opened = ASCatchToCode([&] {
    ASFileSys fs = ASGetDefaultFileSys();
    ASPathName path = ASFileSysCreatePathName(fs, ASAtomFromString("Cstring"), file, nullptr);
    if (!path) ASRaise(kASErrFileNotFound);
    struct ReleasePath {
      ASFileSys fs;
      ASPathName path;
      ~ReleasePath() { ASFileSysReleasePathName(fs, path); }
    } releasePath{fs, path};
    doc = PDDocOpen(path, fs, nullptr, nullptr, true);
  });
  if (opened) {
    std::fprintf(stderr, "image-list: %s: cannot open (%s)\n", file, Hex(opened).c_str());
    status = 2;
  } else {
    std::printf(
        "page   num  type    width height  color comp bpc  enc   interp object ID\n"
        "----------------------------------------------------------------------\n");
    const ASInt32 pages = PDDocGetNumPages(doc);
    for (listing.page = 0; listing.page < pages; ++listing.page) {
      listing.painted = nullptr;
      if (const ASErrorCode code = ASCatchToCode([&] { DrawPage(doc, listing); })) {
        std::fprintf(stderr, "image-list: page %d: error %s\n", listing.page + 1,
                     Hex(code).c_str());
        ++listing.failures;
      }
    }
    ASCatchToCode([&] { PDDocClose(doc); });
    if (listing.failures) status = 1;
  }
  GrafonTestObserveImageFills(nullptr, nullptr);
  IPMachineObserveImagePaints(nullptr, nullptr);
  FrameShutdown();
  return status;
}
