// Image dictionaries for level 2 and 3 and the separable level-1 form of sampled images.
#include "postscript/port/ps_image_ops.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frame/binder/tessel_catalogue.h"
#include "images/model/image_xobject.h"
#include "imaging/resources/ie_colorspace.h"
#include "imaging/resources/ie_special_cs.h"
#include "platform/grafon/grafon.h"
#include "platform/grafon/grafon_image_queries.h"
#include "postscript/job/pd_print_client.h"
#include "postscript/port/ps_color_space.h"
#include "postscript/port/ps_emit_routines.h"
#include "postscript/port/ps_image_readers.h"
#include "postscript/port/ps_print_port.h"
#include "support/core/as_errors.h"
#include "support/streams/as_stm_formatter.h"

namespace {

// Gives null when the image procedure table is not available, so callers test the result before
// calling it.
template <class Proc>
Proc ImageMember(uint32_t slot) {
  TesselProcs procs = GetGrafonImageProcs();
  return procs ? TesselSlot<Proc>(procs, slot) : nullptr;
}

// The comparison is exact: a matrix that differs by a rounding error is written out in full.
bool IsIdentity(const float* m) {
  return m[0] == 1 && m[1] == 0 && m[2] == 0 && m[3] == 1 && m[4] == 0 && m[5] == 0;
}

// "matrix " or "[a b c d e f] ".
void WriteMatrix(const float* m, PDPSPrintPortImpl* port) {
  if (IsIdentity(m)) {
    // The PostScript operator matrix pushes an identity matrix, so the six numbers can be left
    // out.
    ASStmPutString(port->stream, "matrix ");
    return;
  }
  port->printf(port->stream, "[%F %F %F %F %F %F] ", double(m[0]), double(m[1]), double(m[2]),
               double(m[3]), double(m[4]), double(m[5]));
}

// c m y k of a Separation with a CMYK-family alternate at full tint.
bool SpotAsCMYK(const CTesselContainerRef& space, float* cmyk, PDPSPrintPortImpl* port) {
  const CTesselContainerRef alternate = PSColorSpaceBase(space);
  if (PSColorSpaceFamily(alternate) != kPSFamilyCMYK) return false;
  const float one = 1.0f;
  // An error during the conversion becomes false here, and the caller can still choose another
  // form. The four values count only when the result is true.
  return ASCatchToCode([&] { PSConvertOneColor(space, &one, alternate, cmyk, port); }) == 0;
}

// The chain's last stage for the accepted space, or none.
struct SepPlan {
  enum Kind { kNone, kGray, kCMYK, kAll, kSpot } kind = kNone;
  bool indexed = false;
  bool tint = false;
  CTesselContainerRef space;  // after Indexed and DeviceN are taken off
};

// Indexed is taken off before DeviceN, the order in which the spaces nest. Indexed over DeviceN
// over CMYK sets both flags and ends as kCMYK; an RGB space matches no case and stays kNone, which
// makes the callers refuse it.
SepPlan PlanFor(const CTesselContainerRef& imageSpace) {
  SepPlan plan;
  CTesselContainerRef space = imageSpace;
  if (PSColorSpaceFamily(space) == kPSFamilyIndexed) {
    plan.indexed = true;
    space = PSColorSpaceBase(space);
  }
  if (PSColorSpaceFamily(space) == kPSFamilyDeviceN) {
    plan.tint = true;
    space = PSColorSpaceBase(space);
  }
  plan.space = space;
  switch (PSColorSpaceFamily(space)) {
    case kPSFamilyGray:
      plan.kind = SepPlan::kGray;
      break;
    case kPSFamilyCMYK:
      plan.kind = SepPlan::kCMYK;
      break;
    case kPSFamilySeparation: {
      const char* name = PSColorSpaceColorant(space, 0);
      // "All" is tested first and needs no CMYK alternate. Another colorant needs one, because
      // customcolorimage is given the ink as four CMYK values.
      if (name && std::strcmp(name, "All") == 0)
        plan.kind = SepPlan::kAll;
      else if (PSColorSpaceFamily(PSColorSpaceBase(space)) == kPSFamilyCMYK)
        plan.kind = SepPlan::kSpot;
      break;
    }
    default:
      break;
  }
  return plan;
}

// Writes the rows of the last stage: binary as they are, or hexadecimal with a line end after
// every 32 bytes and at each row end.
void WriteRows(const SourcePtr& last, int32_t rows, bool binary, PDPSPrintPortImpl* port) {
  const int32_t n = last->bytesPerRow;
  // At least one byte is allocated so that the buffer exists even for an empty row.
  std::vector<uint8_t> row(static_cast<size_t>(std::max(n, 1)));
  static const char kHex[] = "0123456789ABCDEF";
  std::string line;
  for (int32_t r = 0; r < rows; ++r) {
    if (n > 0 && ASStmRead(row.data(), 1, static_cast<uint32_t>(n), last->stream) !=
                     static_cast<uint32_t>(n)) {
      // The reader's own error says more than a short read does, so it is raised first; without
      // one, the data is reported as insufficient.
      if (last->failure) ASRaise(last->failure);
      ASRaise(kPSErrInsufficientImageData);
    }
    if (binary) {
      ASStmWrite(reinterpret_cast<const char*>(row.data()), 1, static_cast<uint32_t>(n),
                 port->stream);
      // Binary rows follow each other without separators, because readstring takes bytes by count
      // and would read a line end as a sample.
      continue;
    }
    line.clear();
    for (int32_t i = 0; i < n; ++i) {
      line += kHex[row[static_cast<size_t>(i)] >> 4];
      line += kHex[row[static_cast<size_t>(i)] & 15];
      // No break is added at the last byte, since the row end adds its own. A row of 70 bytes
      // gives lines of 32, 32 and 6 bytes, and one of 32 bytes gives a single line. HexLines must
      // follow the same rule.
      if ((i + 1) % 32 == 0 && i + 1 < n) line += '\n';
    }
    line += '\n';
    ASStmWrite(line.data(), 1, static_cast<uint32_t>(line.size()), port->stream);
  }
}

// The lines the hexadecimal rows take: a row (a plane for CMYK) of n bytes breaks after every
// 32 bytes and at its end.
int64_t HexLines(int32_t bytesPerRow, int32_t rows) {
  // Rounds up: (70 + 31) / 32 is 3. An empty row still counts as one line because WriteRows ends
  // it with a newline.
  const int64_t perRow = bytesPerRow <= 0 ? 1 : (int64_t{bytesPerRow} + 31) / 32;
  return perRow * rows;
}

// The count written after "%%BeginData:": bytes for binary data, lines for hexadecimal.
int64_t DataCount(const SourcePtr& last, int32_t rows, bool binary, const char* op) {
  // The 2 stands for the newline after the operator and the one after the data. With "image", 100
  // bytes per row and 50 rows, the count is 5000 + 5 + 2 = 5007.
  if (binary) return int64_t{last->bytesPerRow} * rows + static_cast<int64_t>(std::strlen(op)) + 2;
  // The extra line is the one that holds the operator.
  return HexLines(last->bytesPerRow, rows) + 1;
}

// Builds a chain of readers in which each stage pulls rows from the one before, then writes the
// operands, the operator and the rows of the last stage. Both refusals come before any output and
// before the samples are opened, so after false the caller can write the image in another way.
bool WriteSeparable(const CTesselContainerRef& imageSpace, const std::function<SourcePtr()>& first,
                    bool hasDecode, int32_t height, const float* matrix, PDPSPrintPortImpl* port) {
  const SepPlan plan = PlanFor(imageSpace);
  if (plan.kind == SepPlan::kNone) return false;
  float cmyk[4] = {};
  if (plan.kind == SepPlan::kSpot && !SpotAsCMYK(plan.space, cmyk, port)) return false;
  // The source is made only now, once the space is known to be usable, because making it can open
  // the sample data.
  SourcePtr stage = first();
  const int32_t rows = height;
  // With a Decode array and no index, the tint stage takes the place of the plain decoding stage;
  // the two are not stacked.
  if (hasDecode && !plan.indexed) {
    if (plan.tint)
      stage = SourcePtr(new TintTransformReader(stage, rows));
    else
      stage = SourcePtr(new DecodingReader(stage, rows));
  } else {
    // Indices have to become colorant values before the tint transform can work on them, so this
    // stage comes first.
    if (plan.indexed) stage = SourcePtr(new ExpandIndexReader(stage, rows));
    if (plan.tint) stage = SourcePtr(new TintTransformReader(stage, rows));
  }
  SourcePtr last;
  switch (plan.kind) {
    case SepPlan::kGray:
      last = SourcePtr(new GraySepReader(stage, rows));
      break;
    case SepPlan::kCMYK:
      last = SourcePtr(new CMYKSepReader(stage, rows));
      break;
    // Covers both the "All" colorant and a spot ink, which differ in the operator and its
    // operands, not in the reader.
    default:
      last = SourcePtr(new SpotSepReader(stage, rows));
      break;
  }
  const bool binary = port->Params().allowBinary != 0;
  const char* type = binary ? "Binary Bytes" : "Hex Lines";
  const char* read = binary ? "readstring" : "readhexstring";
  // Width and depth are taken from the last stage, as they describe the samples written, which
  // need not match those of the image.
  const int32_t w = last->width;
  const int32_t b = last->bitsPerComponent;
  ASStm s = port->stream;
  const char* op = nullptr;
  switch (plan.kind) {
    case SepPlan::kGray:
      op = "image";
      port->printf(s, "1 dict begin\n/graystr %d string def\n%d %d %d ", w, w, rows, b);
      WriteMatrix(matrix, port);
      // The procedure reads the next string of samples from the job itself; the pop removes the
      // success flag of the read.
      port->printf(s, "{currentfile graystr %s pop} bind\n", read);
      PSAddUsageBits(port->controller, kPSPlateBlack);
      break;
    case SepPlan::kCMYK: {
      op = "paintimage";
      port->printf(s,
                   "5 dict begin\n/cyanstr %d string def\n/magentastr %d string def\n/yellowstr "
                   "%d string def\n/blackstr %d string def\n/graystr %d string def\n%d %d %d ",
                   w, w, w, w, w, w, rows, b);
      WriteMatrix(matrix, port);
      // Tells paintimage whether the samples that follow are binary or hexadecimal, so it must
      // agree with the type in the data header.
      port->printf(s, "%s\n", binary ? "true" : "false");
      PSMarkAllProcessPlates(port);
      break;
    }
    case SepPlan::kAll:
      op = "separationimage";
      port->printf(s, "10 dict begin\n/tempstr %d string def\n%d %d %d\n", w, w, rows, b);
      WriteMatrix(matrix, port);
      port->printf(s, "{currentfile tempstr %s pop} bind\n", read);
      PSMarkColorantPlate(port, "All");
      break;
    default: {
      op = "customcolorimage";
      const char* name = PSColorSpaceColorant(plan.space, 0);
      // The nested tests switch painting off with nulldevice when colorplate is neither 0 nor 5,
      // currentoverprint is true and the current gray is 1, which is white. An overprinting ink
      // then leaves such a plate as it was.
      port->printf(s,
                   "10 dict begin\n/tempstr %d string def\n/custColor %F %F %F %F %S "
                   "findcmykcustomcolor def\ncustColor 1 setcustomcolor\ncolorplate dup 0 ne "
                   "exch 5 ne and {currentoverprint {\nsystemdict /currentgray get exec 1 eq "
                   "{nulldevice} if} if} if\n%d %d %d ",
                   w, double(cmyk[0]), double(cmyk[1]), double(cmyk[2]), double(cmyk[3]),
                   name ? name : "", w, rows, b);
      WriteMatrix(matrix, port);
      port->printf(s, "{currentfile tempstr %s pop} bind custColor\n", read);
      PSMarkColorantPlate(port, name ? name : "");
      break;
    }
  }
  // A CMYK row holds five planes read one string each.
  const int64_t count = plan.kind == SepPlan::kCMYK && !binary
                            ? HexLines(last->bytesPerRow / 5, rows) * 5 + 1
                            : DataCount(last, rows, binary, op);
  // The operator line comes after the header comment and belongs to the count. A count above
  // INT32_MAX is written as INT32_MAX.
  port->printf(s, "%%%%BeginData: %d %s\n%s\n",
               static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX)), type, op);
  // A row of 200 bytes holds five planes of 40, each taking two lines, so it makes 10 lines.
  // WriteRows would break it as one run into 7, and the count above would be wrong.
  if (plan.kind == SepPlan::kCMYK && !binary) {
    // Each plane is its own string: its hexadecimal lines break on their own.
    const int32_t plane = last->bytesPerRow / 5;
    std::vector<uint8_t> row(static_cast<size_t>(std::max(last->bytesPerRow, 1)));
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (int32_t r = 0; r < rows; ++r) {
      if (ASStmRead(row.data(), 1, static_cast<uint32_t>(last->bytesPerRow), last->stream) !=
          static_cast<uint32_t>(last->bytesPerRow)) {
        if (last->failure) ASRaise(last->failure);
        ASRaise(kPSErrInsufficientImageData);
      }
      text.clear();
      for (int32_t p = 0; p < 5; ++p) {
        for (int32_t i = 0; i < plane; ++i) {
          // The planes lie one after another within the row: with planes of 40 bytes, plane 2
          // starts at byte 80.
          const uint8_t v = row[static_cast<size_t>(p * plane + i)];
          text += kHex[v >> 4];
          text += kHex[v & 15];
          if ((i + 1) % 32 == 0 && i + 1 < plane) text += '\n';
        }
        text += '\n';
      }
      ASStmWrite(text.data(), 1, static_cast<uint32_t>(text.size()), s);
    }
  } else {
    WriteRows(last, rows, binary, port);
  }
  // This newline is already in the binary count and keeps the end comment at the start of a line.
  if (binary) ASStmPutString(s, "\n");
  // The end closes the dictionary that was begun with the operands.
  ASStmPutString(s, "%%EndData\nend\n");
  return true;
}

}  // namespace

// The result is empty when the image is empty, the procedure is unavailable or the image reports
// no space. WriteSeparableImage relies on that to fall back to the layer's own space.
CTesselContainerRef PSImageColorSpace(const CTesselContainerRef& image) {
  CTesselContainerRef space;
  auto get = ImageMember<GrafonGetObjectProc>(GrafonImageSlot::GetColorSpace);
  if (TesselContainer c = get && image.Get() ? get(image.Get()) : nullptr)
    space.InitWithTable(c, false, GetGrafonColorSpaceProcs());
  return space;
}

// Null means there is no Decode array; WriteSeparableGrafonImage uses just this presence as its
// flag.
const float* PSImageDecode(const CTesselContainerRef& image) {
  auto get = ImageMember<GrafonImageGetFloatsProc>(GrafonImageSlot::GetDecode);
  return get && image.Get() ? get(image.Get()) : nullptr;
}

// A key on the graphics-manager image wins over the one of the layer image. The cast also covers a
// null layer image and one that is not a colour image, both of which give null.
const uint8_t* PSImageChromaKey(const CTesselContainerRef& image, ImageXObject* layerImage) {
  auto get = ImageMember<GrafonImageGetChromaKeyProc>(GrafonImageSlot::GetChromaKey);
  if (const void* key = get && image.Get() ? get(image.Get()) : nullptr)
    return static_cast<const uint8_t*>(key);
  if (auto* colour = dynamic_cast<ColorImageXObject*>(layerImage)) return colour->colorKey;
  return nullptr;
}

// Writes the entries but does not close the dictionary, so the caller can add the data source. A
// keyed image converted on the host gets an outer type 3 dictionary with a finished MaskDict, and
// the rest then goes into its DataDict.
void WriteImageDictionary(PSImageDictInput& in, PDPSPrintPortImpl* port) {
  ASStm s = port->stream;
  // The separator goes before each line end written here, and a null one counts as empty.
  const char* sep = port->separator ? port->separator : "";
  const ImageGeometry& g = in.geometry;
  int32_t type = 1;
  // Samples converted on the host carry their key as interleaved mask rows (the image-info
  // record adds them whenever it converts a keyed image at level 3); others keep MaskColor.
  if (port->level >= 3 && in.chromaKey) type = in.transformed ? 3 : 4;
  if (type == 3) {
    port->printf(s,
                 "<</ImageType 3%s\n/InterleaveType 2%s\n/MaskDict <<%s\n/ImageType 1%s\n/Width "
                 "%d%s\n/Height %d%s\n/BitsPerComponent 1%s\n/Decode [0 1]%s\n",
                 sep, sep, sep, sep, g.width, sep, g.height, sep, sep, sep);
    ASStmPutString(s, "/ImageMatrix ");
    WriteMatrix(in.matrix, port);
    port->printf(s, "%s\n", sep);
    if (in.flags & kPSImageInterpolate) port->printf(s, "/Interpolate true%s\n", sep);
    port->printf(s, ">>%s\n/DataDict ", sep);
    // Changes the caller's input: the flag reports that an outer dictionary is still open around
    // the one written next. From here on the samples are described as an ordinary type 1 image.
    in.flags |= kPSImageType3Data;
    type = 1;
  }
  PSBeginDictLine(port);
  port->printf(s, "/ImageType %d%s\n/Width %d%s\n/Height %d%s\n", type, sep, g.width, sep, g.height,
               sep);
  ASStmPutString(s, "/ImageMatrix ");
  WriteMatrix(in.matrix, port);
  port->printf(s, "%s\n", sep);
  if (in.flags & kPSImageInterpolate) port->printf(s, "/Interpolate true%s\n", sep);
  const int32_t keyComponents = std::clamp(PSColorSpaceComponents(in.decodeSpace), 1, 32);
  if (type == 4) {
    ASStmPutString(s, "/MaskColor [");
    // The key holds the lower limits of the components first, then the upper ones. For three
    // components, 10 20 30 15 25 35 comes out as "10 15 20 25 30 35".
    for (int32_t i = 0; i < keyComponents; ++i)
      port->printf(s, "%d %d ", in.chromaKey[i], in.chromaKey[keyComponents + i]);
    port->printf(s, "]%s\n", sep);
  }
  port->printf(s, "/BitsPerComponent %d%s\n", g.bitsPerComponent, sep);
  ASStmPutString(s, "/Decode [");
  float pairs[2 * kPSMaxImageComponents] = {};
  int32_t count = 0;
  // Converted samples no longer match the image's own Decode array, so it is ignored for them and
  // the default for the target space at 8 bits is written.
  if (!in.decode || in.transformed) {
    count = DefaultDecode(in.transformed ? in.colorSpace : in.decodeSpace,
                          in.transformed ? 8 : g.bitsPerComponent, pairs);
    for (int32_t i = 0; i < count; ++i)
      port->printf(s, "%F %F ", double(pairs[2 * i]), double(pairs[2 * i + 1]));
  } else {
    // An indexed image has one pair, for the index itself, however many components its base has.
    count = PSColorSpaceFamily(in.decodeSpace) == kPSFamilyIndexed
                ? 1
                : std::clamp(PSColorSpaceComponents(in.decodeSpace), 1, kPSMaxImageComponents);
    for (int32_t i = 0; i < 2 * count; ++i) {
      // The lowest flag bit inverts the image by mirroring each value: the pair 0 1 is written as
      // 1 0.
      const float v = (in.flags & 1) ? 1.0f - in.decode[i] : in.decode[i];
      port->printf(s, "%F ", double(v));
    }
  }
  port->printf(s, "] %s\n", sep);
  if (PSColorSpaceFamily(in.colorSpace) == kPSFamilyDeviceN &&
      PSColorSpaceHasNoneColorant(in.colorSpace) && !in.transformed) {
    const int32_t n = PSColorSpaceComponents(in.colorSpace);
    ASStmPutString(s, "/DevNNones [");
    // Lists positions counted from 0. For Cyan, None and a spot colour it writes "/DevNNones [1
    // ]", and at level 3 the other two names follow in UnusedNones.
    for (int32_t i = 0; i < n; ++i)
      if (PSIsNoneColorant(PSColorSpaceColorant(in.colorSpace, i))) port->printf(s, "%d ", i);
    port->printf(s, "] %s\n", sep);
    if (port->level >= 3) {
      ASStmPutString(s, "/UnusedNones [");
      for (int32_t i = 0; i < n; ++i) {
        const char* name = PSColorSpaceColorant(in.colorSpace, i);
        if (!PSIsNoneColorant(name)) port->printf(s, "%S ", name ? name : "");
      }
      ASStmPutString(s, "] knownColorants? ");
    } else {
      ASStmPutString(s, "/UnusedNones true");
    }
    port->printf(s, "%s\n", sep);
  }
}

// Tries the forms in order: the graphics-manager path without a layer image, then the duotone form
// for an indexed DeviceN space, then the general chain. False tells the caller that the image has
// no separable form.
bool WriteSeparableImage(ImageXObject* image, const CTesselContainerRef& grafonImage,
                         const float* matrix, PDPSPrintPortImpl* port) {
  if (!image) return WriteSeparableGrafonImage(port, grafonImage, matrix);
  ColorSpace* resource = ColorSpace::Of(image->colorSpace);
  CTesselContainerRef space = PSImageColorSpace(grafonImage);
  if (space.Empty() && resource) space = resource->grafonSpace;
  if (PSColorSpaceFamily(space) == kPSFamilyIndexed &&
      PSColorSpaceFamily(PSColorSpaceBase(space)) == kPSFamilyDeviceN && resource) {
    bool written = false;
    // An error or a refusal in the duotone form is not final: control goes on to the general chain
    // below.
    if (ASCatchToCode([&] { written = WriteDuotoneImage(resource, image, port); }) == 0 && written)
      return true;
  }
  if (PlanFor(space).kind == SepPlan::kNone) return false;
  // Called by WriteSeparable once it has accepted the space, so a refused image does not open its
  // data. It refers to local variables and must not be kept beyond this call.
  auto first = [&] {
    ASStm samples = image->OpenDataStream();
    if (!samples) ASRaise(kASErrNoMemory);
    SourcePtr source(new ImageSource(image, samples));
    // The stream delivers samples at their original depth, so the source must describe those rows
    // and not the converted ones. At 16 bits, 3 components and a width of 100, a row is 600 bytes
    // before conversion.
    if (image->sourceBits > image->deliveredBits && image->converter) {
      source->bitsPerComponent = image->sourceBits;
      source->bytesPerRow =
          PSCheckedBytesPerRow(image->sourceBits, source->components, source->width);
    }
    if (image->converter)
      source = SourcePtr(new DataConverterReader(source, image->height, image->converter,
                                                 image->deliveredBits > 8));
    return source;
  };
  return WriteSeparable(space, first, image->hasDecode != 0, image->height, matrix, port);
}

// Same chain as for a layer image, but the samples come from the graphics-manager image and no
// duotone form is tried.
bool WriteSeparableGrafonImage(PDPSPrintPortImpl* port, const CTesselContainerRef& image,
                               const float* matrix) {
  const CTesselContainerRef space = PSImageColorSpace(image);
  if (PlanFor(space).kind == SepPlan::kNone) return false;
  const ImageGeometry g = PSImageGeometry(image);
  auto first = [&] {
    auto isVirtual = ImageMember<GrafonImageIsVirtualProc>(GrafonImageSlot::IsVirtual);
    // When the query is not available the image is read as nonvirtual.
    if (isVirtual && isVirtual(image.Get()))
      return SourcePtr(new VirtualImageSource(image, g.height, g));
    return SourcePtr(new NonvirtualImageSource(image, g.height, g));
  };
  return WriteSeparable(space, first, PSImageDecode(image) != nullptr, g.height, matrix, port);
}

namespace {

// Spaces with more inks are refused before output starts. Each ink costs a full pass over the
// image.
constexpr int32_t kMaxDuotoneInks = 20;

// c m y k of an ink: a process colour's own vector, or its entry in the Colorants dictionary of
// the DeviceN attributes, a Separation with a CMYK alternate, at full tint.
bool InkAsCMYK(const char* ink, CosObj deviceN, float* cmyk, PDPSPrintPortImpl* port) {
  static const char* const kProcess[4] = {"Cyan", "Magenta", "Yellow", "Black"};
  for (int32_t i = 0; i < 4; ++i)
    if (std::strcmp(ink, kProcess[i]) == 0) {
      // A process ink needs no lookup: Magenta becomes 0 1 0 0.
      std::fill(cmyk, cmyk + 4, 0.0f);
      cmyk[i] = 1.0f;
      return true;
    }
  // A DeviceN array holds the family, the names, the alternate space, the tint transform and
  // optionally the attributes. The attributes are therefore element 4 and exist only from a length
  // of 5.
  if (CosObjGetType(deviceN) != CosArray || CosArrayLength(deviceN) <= 4) return false;
  const CosObj attributes = CosArrayGet(deviceN, 4);
  if (CosObjGetType(attributes) != CosDict) return false;
  const CosObj colorants = CosDictGet(attributes, ASAtomFromString("Colorants"));
  if (CosObjGetType(colorants) != CosDict) return false;
  const CosObj separation = CosDictGet(colorants, ASAtomFromString(ink));
  // An ink missing from the dictionary also ends here, as the lookup then gives no array.
  if (CosObjGetType(separation) != CosArray) return false;
  bool ok = false;
  // Building a colour space from the document's object can raise, and a damaged entry should make
  // the ink unusable, not stop the job.
  const ASErrorCode code = ASCatchToCode([&] {
    const Resource<ColorSpace> space(separation);
    const ColorSpace* cs = ColorSpace::Of(space);
    if (cs && PSColorSpaceFamily(cs->grafonSpace) == kPSFamilySeparation)
      ok = SpotAsCMYK(cs->grafonSpace, cmyk, port);
  });
  return code == 0 && ok;
}

}  // namespace

// Writes the image once per ink, each time as a custom colour image holding that ink's component.
// The inks are all resolved before the first output, so a false result leaves the job unchanged.
bool WriteDuotoneImage(ColorSpace* resource, ImageXObject* image, PDPSPrintPortImpl* port) {
  auto* duotone = dynamic_cast<DuotoneCS*>(resource);
  if (!duotone || !image) return false;
  const CTesselContainerRef inksSpace = PSColorSpaceBase(duotone->overReduced);
  // The duotone's own space is indexed, and its base is the DeviceN space whose component order
  // the expanded samples follow.
  const CTesselContainerRef deviceN = PSColorSpaceBase(duotone->grafonSpace);
  const int32_t inks = PSColorSpaceComponents(inksSpace);
  const int32_t n = PSColorSpaceComponents(deviceN);
  if (inks < 1 || inks > kMaxDuotoneInks || n < 1) return false;
  const ColorSpace* base = ColorSpace::Of(duotone->base);
  const CosObj deviceNObj = base ? base->key.obj : CosNewNull();
  struct Ink {
    std::string name;
    int32_t index;
    float cmyk[4];
  };
  std::vector<Ink> list;
  for (int32_t i = 0; i < inks; ++i) {
    const char* name = PSColorSpaceColorant(inksSpace, i);
    if (!name) return false;
    // The index is the ink's position among the DeviceN components and stays -1 when the name is
    // not found, which refuses the image below. With a repeated name the first position counts.
    Ink ink{name, -1, {}};
    for (int32_t j = 0; j < n && ink.index < 0; ++j) {
      const char* c = PSColorSpaceColorant(deviceN, j);
      if (c && std::strcmp(c, name) == 0) ink.index = j;
    }
    if (ink.index < 0 || !InkAsCMYK(name, deviceNObj, ink.cmyk, port)) return false;
    list.push_back(ink);
  }
  const bool binary = port->Params().allowBinary != 0;
  const char* type = binary ? "Binary Bytes" : "Hex Lines";
  const char* read = binary ? "readstring" : "readhexstring";
  const char* op = "customcolorimage";
  ASStm s = port->stream;
  const int32_t rows = image->height;
  for (size_t i = 0; i < list.size(); ++i) {
    const Ink& ink = list[i];
    // Each pass reads the samples from the start, so the data stream is opened anew for every ink.
    ASStm samples = image->OpenDataStream();
    if (!samples) ASRaise(kASErrNoMemory);
    SourcePtr source(new ImageSource(image, samples));
    // Set before the expanding reader is built, so that the indices are looked up in the duotone's
    // table.
    source->colorSpace = duotone->grafonSpace;
    SourcePtr expanded(new ExpandIndexReader(source, rows));
    // Picks the one component of the expanded samples that belongs to this ink.
    SourcePtr last(new DuotoneSepReader(expanded, rows, ink.index));
    const int32_t w = last->width;
    // Brackets the pass together with the Q at its end, so the overprint setting and a possible
    // nulldevice do not carry over to the next ink.
    ASStmPutString(s, "q\n");
    // The first ink knocks out what lies beneath it; the later ones must overprint or they would
    // erase the inks already laid down.
    port->printf(s, "%s setoverprint\n", i == 0 ? "false" : "true");
    ASStmPutString(s, "10 dict begin\n");
    port->printf(s, "/tempstr %d string def\n", w);
    port->printf(s, "/custColor %F %F %F %F %S findcmykcustomcolor def\n", double(ink.cmyk[0]),
                 double(ink.cmyk[1]), double(ink.cmyk[2]), double(ink.cmyk[3]), ink.name.c_str());
    ASStmPutString(s, "custColor 1 setcustomcolor\n");
    // Every ink after the first overprints: a plate it does not mark must stay untouched.
    if (i > 0)
      ASStmPutString(s,
                     "colorplate dup 0 ne exch 5 ne and {\n"
                     "systemdict /currentgray get exec 1 eq {nulldevice} if} if\n");
    // The matrix maps the unit square to the samples with the first row at the top. For 100 by 50
    // samples it is [100 0 0 -50 0 50].
    port->printf(s, "%d %d %d [%d 0 0 %d 0 %d]\n", w, rows, last->bitsPerComponent, w, -rows, rows);
    port->printf(s, "{currentfile tempstr %s pop} bind custColor\n", read);
    const int64_t count = DataCount(last, rows, binary, op);
    port->printf(s, "%%%%BeginData: %d %s\n%s\n",
                 static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX)), type, op);
    PSMarkColorantPlate(port, ink.name.c_str());
    WriteRows(last, rows, binary, port);
    // DataCount has already counted this newline for binary data; hexadecimal rows end with their
    // own.
    if (binary) ASStmPutString(s, "\n");
    ASStmPutString(s, "%%EndData\nend\nQ\n");
  }
  return true;
}
