// The image slot and the image writers behind it: the form each image takes, its dictionary,
// its data source and its operator.
#include "postscript/port/ps_image_slot.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "cos/cos_streams.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_error.h"
#include "frame/grafon/grafon_creators.h"
#include "images/model/image_xobject.h"
#include "imaging/ie_resource.h"
#include "platform/grafon/grafon.h"
#include "platform/grafon/grafon_image_queries.h"
#include "postscript/job/pd_print_client.h"
#include "postscript/port/ps_collected_data.h"
#include "postscript/port/ps_color_space.h"
#include "postscript/port/ps_const_color.h"
#include "postscript/port/ps_emit_routines.h"
#include "postscript/port/ps_image_color.h"
#include "postscript/port/ps_image_encoding.h"
#include "postscript/port/ps_image_ops.h"
#include "postscript/port/ps_paint_server.h"
#include "postscript/port/ps_plates.h"
#include "postscript/port/ps_print_port.h"
#include "postscript/port/ps_resource_defs.h"
#include "postscript/port/ps_stream_data.h"
#include "postscript/port/ps_writers.h"
#include "postscript/port/ps_xp_hints.h"
#include "support/core/as_errors.h"
#include "support/streams/as_stm_formatter.h"
#include "support/streams/as_stm_proc.h"

namespace {

constexpr int32_t kCopyPiece = 10240;
// The text searched for in the data. The same words are spelled out again in WriteMarkerFilter and
// in the lines written after the data, so the spellings must change together, or the SubFileDecode
// filter waits for text that never comes.
constexpr const char* kPassThruEnd = "%%EndOfPassThruData";

void Put(PDPSPrintPortImpl* port, const char* text) { ASStmPutString(port->stream, text); }

// "imagemask" or "image" as the operator after a dictionary.
const char* OperatorName(const ImageInfo& info) {
  // The mask flag is read from the source, not from the drawing flags, so whoever builds the chain
  // must set isMask before the operator is written.
  if (info.source && info.source->isMask) return "imagemask";
  return "image";
}

// Writes the image's data into out: rows pumped through the chain, or the stream's bytes.
void WriteData(ImageInfo& info, const ImageGeometry& g, ASStm out, PDPSPrintPortImpl* port) {
  // Both the chain and its stream must exist, even when the bytes are copied without decoding. An
  // image without them raises here, after its dictionary has been started.
  if (!info.source || !info.source->stream) ASRaise(kPSErrInsufficientImageData);
  // With mustDecode the rows come out of the reader chain, g.height of them. Otherwise the
  // stream's bytes go out as they stand, in pieces of kCopyPiece bytes, and no row is looked at.
  if (info.encoding.mustDecode) {
    PumpSourceRows(info.source, out, g.height, port->job);
    return;
  }
  PSCopyStream(info.source->stream, out, kCopyPiece);
}

// All the data as the writer would receive it; for the end-text check of pass-through blocks.
PSCollectedData CollectData(ImageInfo& info, const ImageGeometry& g, PDPSPrintPortImpl* port) {
  PSCollectedData bytes(kPassThruEnd);
  ASStm sink = ASStmOpenOnWriteProc(
      [](const uint8_t* data, int32_t count, void* client) {
        // A count of zero or less is dropped before the cast, since a negative one would turn into
        // a huge size_t.
        if (count > 0) static_cast<PSCollectedData*>(client)->Append(data, static_cast<size_t>(count));
      },
      nullptr, &bytes);
  if (!sink) ASRaise(kASErrNoMemory);
  // The error is caught and held so that the sink is closed on failure too. It is raised again
  // only afterwards. The flush comes before the close so that buffered bytes reach the collector
  // while it is still alive.
  const ASErrorCode code = ASCatchToCode([&] { WriteData(info, g, sink, port); });
  ASStmFlush(sink);
  ASStmClose(sink);
  if (code) ASRaise(code);
  return bytes;
}

// What the end-text check found: the data's size and whether it holds the text. Data the
// source reads unchanged from a stream is scanned there and then written from the source; other
// data is kept whole, as the writer receives it, and written from what was kept.
struct MarkedData {
  // Byte count of the data as it goes to the writer. WriteMarkerFilter prints it when the end text
  // cannot delimit the data.
  int64_t size = 0;
  bool holdsEnd = false;
  // True when collected holds the data, and WriteEncoded then writes those pieces. False means
  // collected is empty and the source is still to be read.
  bool kept = false;
  PSCollectedData collected{kPassThruEnd};
};

void CheckMarkedData(ImageInfo& info, const ImageGeometry& g, PDPSPrintPortImpl* port,
                     MarkedData* out) {
  // A Cos stream can be measured and searched without keeping its bytes, which spares the memory
  // for large images. Anything else is run through WriteData once, and what was collected is what
  // gets written later.
  if (CosObjGetType(info.rawStream) == CosStream) {
    out->size = PSEncodedDataBytes(info.rawStream, info.encoding, kPassThruEnd, &out->holdsEnd);
    return;
  }
  out->collected = CollectData(info, g, port);
  out->size = static_cast<int64_t>(out->collected.Size());
  out->holdsEnd = out->collected.HoldsEnd();
  out->kept = true;
}

// Markers are meant for data that gets no encoding here. With one or more encodings, or with the
// job parameter off, no end-text check is made and no marker is written.
bool PassThroughMarker(const ImageInfo& info, PDPSPrintPortImpl* port) {
  return info.encoding.encodeCount == 0 && port->Params().passThroughMarkers != 0;
}

// The marker's filter: by the end text, or by count when the data itself holds that text.
void WriteMarkerFilter(const MarkedData& data, PDPSPrintPortImpl* port) {
  // If the image's own bytes contain the end text, a filter looking for it would stop in the
  // middle of the image, so the byte count delimits the data instead. The size is 64-bit and is
  // capped at INT32_MAX to fit the %d.
  if (data.holdsEnd)
    port->printf(port->stream, "%d ()/SubFileDecode filter dup ",
                 static_cast<int32_t>(std::min<int64_t>(data.size, INT32_MAX)));
  else
    Put(port, "0(%%EndOfPassThruData)/SubFileDecode filter dup ");
}

void WriteEncoded(ImageInfo& info, const ImageGeometry& g, const MarkedData* marked,
                  PDPSPrintPortImpl* port) {
  // The writer stacks the image's encodings on top of the port's stream. It must be closed before
  // anything else is put on port->stream, so that what the encoders still hold comes out ahead of
  // the text that follows.
  EncodingWriter writer(port->stream, info.encoding.Encodings());
  if (marked && marked->kept)
    for (const std::string& piece : marked->collected.Pieces())
      ASStmWrite(piece.data(), 1, static_cast<uint32_t>(piece.size()), writer.WriteStream());
  else
    WriteData(info, g, writer.WriteStream(), port);
  writer.Close();
}

template <class Proc>
Proc ImageMember(uint32_t slot) {
  // Null when the graphics manager's image table cannot be had, so callers must test the result
  // before calling it.
  TesselProcs procs = GetGrafonImageProcs();
  return procs ? TesselSlot<Proc>(procs, slot) : nullptr;
}

bool IsStencil(int32_t flags) { return (flags & kPSImageStencil) != 0; }

bool AllNone(const CTesselContainerRef& space) {
  // True only for a DeviceN space of at least one component whose colorants are None throughout.
  // The final n > 0 matters because with no components the loop finds nothing to reject.
  if (PSColorSpaceFamily(space) != kPSFamilyDeviceN) return false;
  const int32_t n = PSColorSpaceComponents(space);
  for (int32_t i = 0; i < n; ++i)
    if (!PSIsNoneColorant(PSColorSpaceColorant(space, i))) return false;
  return n > 0;
}

void WriteOnce(const CTesselContainerRef& image, ImageXObject* layer, const float* matrix,
               int32_t flags, bool notPageLevel, bool writeOperator, PDPSPrintPortImpl* port) {
  // An image layer backed by a Cos stream can be written from that stream, possibly as a shared
  // resource. Without such a layer the pixels are read from the graphics-manager image itself.
  if (layer && CosObjGetType(layer->imageObj) == CosStream)
    PSWriteImageXObject(image, layer, layer->imageObj, matrix, flags, notPageLevel, writeOperator,
                        port);
  else
    PSWriteGrafonImage(image, matrix, flags, notPageLevel, writeOperator, port);
}

}  // namespace

// ---- Matrices and lookups ----

void PSConcatMatrix(const float* a, const float* b, float* out) {
  // The product is built in r first, so out may be the same array as a or b. Points are row
  // vectors: scaling by 2 and then moving by (10, 5) gives [2 0 0 2 10 5], while the reverse order
  // gives [2 0 0 2 20 10].
  float r[6];
  r[0] = a[0] * b[0] + a[1] * b[2];
  r[1] = a[0] * b[1] + a[1] * b[3];
  r[2] = a[2] * b[0] + a[3] * b[2];
  r[3] = a[2] * b[1] + a[3] * b[3];
  r[4] = a[4] * b[0] + a[5] * b[2] + b[4];
  r[5] = a[4] * b[1] + a[5] * b[3] + b[5];
  std::copy(r, r + 6, out);
}

bool PSInvertMatrix(const float* m, float* out) {
  // Working in double keeps the products of large floats from overflowing and limits cancellation.
  // For [2 0 0 4 10 20] the determinant is 8 and the inverse is [0.5 0 0 0.25 -5 -5].
  const double det = double(m[0]) * m[3] - double(m[1]) * m[2];
  // Only an exact zero counts as singular, so a nearly flat matrix still gets an inverse with
  // large entries. The isfinite test turns away infinite or NaN entries in the first four places.
  if (det == 0 || !std::isfinite(det)) return false;
  float r[6];
  r[0] = float(m[3] / det);
  r[1] = float(-m[1] / det);
  r[2] = float(-m[2] / det);
  r[3] = float(m[0] / det);
  r[4] = float((double(m[2]) * m[5] - double(m[3]) * m[4]) / det);
  r[5] = float((double(m[1]) * m[4] - double(m[0]) * m[5]) / det);
  std::copy(r, r + 6, out);
  return true;
}

ImageXObject* PSImageLayerRecord(const CTesselContainerRef& image) {
  if (image.Empty()) return nullptr;
  const Resource<ImageXObject> held = Resource<ImageXObject>::FromContainer(image.Get());
  // The graphics-manager image is the record's own: it lives as long as the image.
  return ImageXObject::Of(held);
}

bool PSImageServerParameters(const CTesselContainerRef& server, CTesselContainerRef& image,
                             float* matrix, int32_t* flags) {
  using GetProc = TesselErr (*)(TesselContainer, TesselContainer*, float*);
  // A server holder without a table of its own falls back on the graphics manager's common paint
  // table.
  TesselProcs procs = server.Procs() ? server.Procs() : GetGrafonPaintProcs();
  if (!procs || server.Empty()) return false;
  auto get = TesselSlot<GetProc>(procs, GrafonPaintSlot::GetImageParameters);
  TesselContainer out = nullptr;
  // The call fills locals, so image, matrix and flags keep their old values on each path that
  // returns false.
  float m[6] = {1, 0, 0, 1, 0, 0};
  if (!get) return false;
  if (TesselErr error = get(server.Get(), &out, m)) {
    TesselErrorNote(error);
    return false;
  }
  if (!out) return false;
  image.InitWithTable(out, false, GetGrafonImageProcs());
  std::copy(m, m + 6, matrix);
  // Of the server's drawing options only interpolation is the image's own: a mask is told by
  // its caller.
  if (flags) {
    auto options = TesselSlot<GrafonPaintGetFlagsProc>(procs, GrafonPaintSlot::GetFlags);
    *flags = options ? options(server.Get()) & kPSImageInterpolate : 0;
  }
  return true;
}

// ---- Data sources ----

void PSWriteImageDataSource(ImageInfo& info, const ImageGeometry& g, int32_t flags,
                            bool notPageLevel, bool writeOperator, PDPSPrintPortImpl* port) {
  // Writes the data in one of four shapes. Inside a procedure it becomes strings in the
  // dictionary. With an operator it follows the operator in the file. Without one, small level 2
  // data is read into a string, and level 3 data goes into a reusable stream. A level 2 image of
  // 65535 bytes or more with no operator raises kPSErrNeedsLevel3.
  const char* sep = port->separator ? port->separator : "";
  const bool stencil = info.source && info.source->isMask;
  // A procedure is scanned before it runs, so currentfile could not supply the data at the time of
  // painting. The data therefore sits in the dictionary as strings, and the filters are listed
  // after them.
  if (notPageLevel) {
    Put(port, "/DataSource\n");
    {
      ImageStringsWriter writer(port, info.encoding.Encodings());
      WriteData(info, g, writer.WriteStream(), port);
      writer.Close();
    }
    port->printf(port->stream, "%s ", sep);
    PSWriteFilterList(info.encoding, true, false, true, true, port, false);
    PSEndDictLine(port);
    if (writeOperator) {
      // The data image of an ImageType 3 pair closes a second dictionary, the one around it, and
      // then gets the operator. A type 3 part without the data flag gets no operator, because the
      // enclosing dictionary is painted as a whole.
      if (flags & kPSImageType3Data) PSEndDictLine(port);
      if (!((flags & kPSImageType3Part) && !(flags & kPSImageType3Data)))
        PSPutLine(OperatorName(info), port->stream);
    }
    return;
  }
  // The check comes before any output for the data source, because the filter written ahead of the
  // data already needs the size and the result of the search.
  const bool marker = PassThroughMarker(info, port);
  MarkedData marked;
  if (marker) CheckMarkedData(info, g, port, &marked);
  const MarkedData* data = marker ? &marked : nullptr;
  if (writeOperator) {
    // Here the dictionary is complete before the data begins: the filters are put in an array over
    // currentfile, the operator is named, and the bytes come straight after the single space that
    // ends its name.
    Put(port, "/_Filters [currentfile ");
    if (marker) WriteMarkerFilter(marked, port);
    PSWriteFilterList(info.encoding, true, true, false, true, port, false);
    Put(port, "] >>\n");
    if (flags & kPSImageType3Data) PSEndDictLine(port);
    port->printf(port->stream, "%s ",
                 stencil                       ? "pdf_imagemask"
                 : (flags & kPSImageType3Data) ? "pdf_maskedImage"
                                               : "pdf_image");
    WriteEncoded(info, g, data, port);
    Put(port, "\n");
    // This line ends the data for a filter that waits for the text. After a filter that counts
    // bytes it is merely a PostScript comment.
    if (marker) Put(port, "%%EndOfPassThruData\n");
    return;
  }
  // A PostScript string holds at most 65535 bytes, and the size tested is that of the decoded
  // rows, not of the encoded data. An RGB image of 200 by 100 at 8 bits is 60000 bytes and fits;
  // at 200 by 110 it is 66000 and does not.
  if (port->level == 2 && g.totalBytes < 65535) {
    Put(port, "/DataSource [currentfile ");
    PSWriteFilterList(info.encoding, true, true, false, false, port, false);
    port->printf(port->stream, "] %d string pdf_readstring\n", static_cast<int32_t>(g.totalBytes));
    WriteEncoded(info, g, data, port);
    PSEndDictLine(port);
    return;
  }
  if (port->level >= 3) {
    // The array holds currentfile and the filters stacked on it. The code after it takes the last
    // element, the outermost filter, as the source to read and leaves the array on the operand
    // stack for pdf_flushfilters.
    Put(port, "[ currentfile\n");
    if (marker) WriteMarkerFilter(marked, port);
    PSWriteFilterList(info.encoding, true, true, false, true, port, false);
    port->printf(port->stream, "] dup dup length 1 sub get /DataSource exch <</Intent %d >>\n",
                 stencil ? 1 : 0);
    // ReusableStreamDecode reads its source to the end as soon as the filter is made. The braces
    // get the whole line scanned before that happens; without them the words after filter would be
    // taken for image data.
    Put(port, "/ReusableStreamDecode {filter 3 -1 roll pdf_flushfilters} exec\n");
    WriteEncoded(info, g, data, port);
    if (marker) Put(port, "%%EndOfPassThruData\n");
    PSEndDictLine(port);
    return;
  }
  ASRaise(kPSErrNeedsLevel3);
}

void PSWriteImageFileData(PSImageInfo& info, const ImageGeometry& g, int32_t flags,
                          bool notPageLevel, bool writeOperator, PDPSPrintPortImpl* port) {
  // The external form lets the interpreter open the file by its path, so that path has to be valid
  // where the job is interpreted. In the other cases the bytes travel inside the job.
  if (!info.encoding.external || info.encoding.dctTransform2) {
    PSWriteImageDataSource(info, g, flags, notPageLevel, writeOperator, port);
    return;
  }
  // The whole path as a string literal: a ")" or a line end in it stays inside the string.
  port->printf(port->stream, "/DataSource %S (r) file%s\n", info.externalPath.c_str(),
               port->separator ? port->separator : "");
  PSWriteFilterList(info.encoding, true, false, notPageLevel, writeOperator, port, false);
  PSEndDictLine(port);
  if (writeOperator)
    port->printf(port->stream, "%s\n",
                 info.source && info.source->isMask ? "imagemask"
                 : (flags & kPSImageType3Data)      ? "maskedImage"
                                                    : "image");
}

// ---- The dictionary form ----

namespace {

// maskDecode: the pair written for a mask made on the host (null for the image's own).
void WriteDictionary(ImageInfo& info, const CTesselContainerRef& image, ImageXObject* layer,
                     const float* matrix, int32_t& flags, ImageGeometry& g, PDPSPrintPortImpl* port,
                     const float* maskDecode = nullptr) {
  // Settles the geometry and the flags, writes the dictionary's entries and hands both back
  // through g and flags. Callers must pass these on to the data source writer, since the sizes it
  // uses have to match what the dictionary says. The dictionary is left open for the data source.
  const bool stencil = IsStencil(flags);
  if (!(flags & kPSImageType3Data) && !stencil) SetImageMaskColor(port, info.colorSpace);
  if (info.converted) g.bitsPerComponent = 8;
  // Host-decoded rows are written as the chain's last stage delivers them.
  if (info.encoding.mustDecode && info.source && info.source->stream) {
    // This comes after the 8-bit setting above and overrides it. If the last stage delivers 300
    // bytes a row where the image has 600, then 50 rows make a totalBytes of 15000, and that is
    // the string length used at level 2. The 64-bit product keeps tall images from overflowing.
    g.bitsPerComponent = info.source->bitsPerComponent;
    g.bytesPerRow = info.source->bytesPerRow;
    g.totalBytes = int64_t{g.bytesPerRow} * g.height;
  }
  PSImageDictInput in;
  in.matrix = matrix;
  in.flags = flags;
  in.colorSpace = info.colorSpace;
  in.geometry = g;
  in.decodeSpace = PSImageColorSpace(image);
  if (in.decodeSpace.Empty()) in.decodeSpace = info.colorSpace;
  // The image's own Decode wins over the layer's, which is used only where the image has none.
  in.decode = PSImageDecode(image);
  if (!in.decode && layer && layer->hasDecode) in.decode = layer->decode;
  // The pairs of an image with alpha start with the alpha's, when they are known at all.
  if (g.alpha) in.decode = g.premultiplied && in.decode ? in.decode + 2 : nullptr;
  // A mask made on the host brings its own pair, so whatever was found for the image is dropped.
  // The decode space goes too, since it describes the colour samples and not the mask's bits.
  if (maskDecode) {
    in.decode = maskDecode;
    in.decodeSpace = CTesselContainerRef();
  }
  in.transformed = info.converted;
  // A stencil has no colours to compare with a key, so its chromaKey stays unset.
  if (!stencil) in.chromaKey = PSImageChromaKey(image, layer);
  if (stencil) {
    // A mask is one component of one bit; its Decode is the image's or [0 1].
    in.colorSpace = CTesselContainerRef();
    in.geometry.components = 1;
  }
  WriteImageDictionary(in, port);
  // The dictionary writer may change the flags, and the data source and operator must follow the
  // changed ones.
  flags = in.flags;
}

}  // namespace

void PSWriteImageXObject(const CTesselContainerRef& image, ImageXObject* resource, CosObj stream,
                         const float* matrix, int32_t flags, bool notPageLevel, bool writeOperator,
                         PDPSPrintPortImpl* port) {
  ImageGeometry g = PSImageGeometry(image);
  float m[6];
  // PSImageInfo is given a copy, and the dictionary is written from that same copy after the info
  // is built. The caller's matrix stays as it was, which matters when one image is written to
  // several plates.
  std::copy(matrix, matrix + 6, m);
  PSImageInfo info(resource, port, g, m);
  // OperatorName and the data source writers look at isMask, not at flags, so the stencil flag has
  // to be copied to the source before they run.
  if (IsStencil(flags) && info.source) info.source->isMask = 1;
  WriteDictionary(info, image, resource, m, flags, g, port);
  // Data written in place goes through the same writer as host-produced data, which also ends the
  // dictionary and writes the operator. For a shared resource the dictionary only refers to the
  // data, and the lines below have to finish it themselves.
  if (PSResourceInPlace(2, stream, port)) {
    PSWriteImageFileData(info, g, flags, notPageLevel, writeOperator, port);
    return;
  }
  ASStmPutString(port->stream, "/DataSource ");
  PSStreamData data(stream, IsStencil(flags) ? kPSDataImageMask : kPSDataOther, port,
                    info.encoding.mustDecode);
  WriteDataSourceFromResource(data, 29, port);
  port->printf(port->stream, "%s ", port->separator ? port->separator : "");
  PSEndDictLine(port);
  if (writeOperator && !((flags & kPSImageType3Part) && !(flags & kPSImageType3Data)))
    port->printf(port->stream, "%s\n", IsStencil(flags) ? "imagemask" : "image");
}

void PSWriteGrafonImage(const CTesselContainerRef& image, const float* matrix, int32_t flags,
                        bool notPageLevel, bool writeOperator, PDPSPrintPortImpl* port) {
  ImageGeometry g = PSImageGeometry(image);
  PSGrafonImageInfo info(image, IsStencil(flags), port);
  // flags and g are this function's own copies. WriteDictionary updates them before the data
  // source writer reads them, so the two calls cannot change places.
  WriteDictionary(info, image, nullptr, matrix, flags, g, port);
  PSWriteImageDataSource(info, g, flags, notPageLevel, writeOperator, port);
}

void PSWriteImageAlphaMask(const CTesselContainerRef& image, const float* matrix, int32_t flags,
                           bool notPageLevel, bool writeOperator, PDPSPrintPortImpl* port) {
  const ImageGeometry g = PSImageGeometry(image);
  PSGrafonImageInfo info(image, true, port);
  // The alpha reader is put on top of the image's source and replaces it in info, so that later
  // steps see one-bit rows.
  info.source = PSAlphaMaskSource(info.source, g.height);
  // Width and height stay those of the image, while the sample layout becomes that of the mask.
  // The row length is taken from the new source because the image's own covers full pixels.
  ImageGeometry mask = g;
  mask.alpha = 0;
  mask.premultiplied = 0;
  mask.bitsPerComponent = 1;
  mask.components = 1;
  mask.bytesPerRow = info.source->bytesPerRow;
  mask.totalBytes = int64_t{mask.bytesPerRow} * mask.height;
  // Set before WriteDictionary, which treats the image as one component and drops its colour space
  // only when it finds this flag.
  flags |= kPSImageStencil;
  // Bit 1 marks what is masked out, as Decode [0 1] reads it; the stencil flag inverts the pair
  // the dictionary writer is given.
  static const float kMaskedOutIsOne[2] = {1, 0};
  WriteDictionary(info, image, nullptr, matrix, flags, mask, port, kMaskedOutIsOne);
  PSWriteImageDataSource(info, mask, flags, notPageLevel, writeOperator, port);
}

bool PSIsSoftMaskImage(const CTesselContainerRef& image) {
  ImageXObject* layer = PSImageLayerRecord(image);
  // A real stencil mask is ruled out first, whatever its samples look like. The cast gives null
  // when there is no layer, and the geometry then decides: 8-bit gray has 8 bits a pixel and
  // qualifies, while a plain 1-bit image without alpha does not.
  if (layer && layer->imageMask) return false;
  if (dynamic_cast<SoftMaskImage*>(layer)) return true;
  const ImageGeometry g = PSImageGeometry(image);
  return g.alpha || g.bitsPerComponent * g.components > 1;
}

void PSDrawImage(const CTesselContainerRef& image, const float* matrix, int32_t flags,
                 bool notPageLevel, bool writeOperator, PDPSPrintPortImpl* port) {
  ImageXObject* layer = PSImageLayerRecord(image);
  const bool stencil = IsStencil(flags) || (layer && layer->imageMask);
  // A layer that is an image mask counts as a stencil even when the caller did not say so. Setting
  // the flag here makes the writers below agree with that.
  if (stencil) flags |= kPSImageStencil;
  const PrintGStateRec& g = *port->gstate.get();
  // A stencil is painted in the current colour, so it may still be drawn while the colour is
  // locked. Any other image brings its own colours and is left out.
  if (!stencil && g.colorLocked) return;
  // None colorants leave no marks on any plate, so nothing is written at all.
  if (AllNone(PSImageColorSpace(image))) return;
  // A soft mask (or an image's alpha) drawn as a stencil is its alpha at one half.
  const bool softMask = stencil && !(layer && layer->imageMask) && PSIsSoftMaskImage(image);
  // The writers fetch port->stream when they run, so the plate loop below can send the same image
  // to another stream by swapping that member before the call.
  auto writeOnce = [&] {
    if (softMask)
      PSWriteImageAlphaMask(image, matrix, flags, notPageLevel, writeOperator, port);
    else
      WriteOnce(image, layer, matrix, flags, notPageLevel, writeOperator, port);
  };
  const uint8_t* key = stencil ? nullptr : PSImageChromaKey(image, layer);
  // A colour key makes an ImageType 4 dictionary at level 3, and such an image skips the separable
  // form. At level 2 a keyed image stays type 1 and may still take it.
  const int32_t type = port->level >= 3 && key ? 4 : 1;
  // With host plates a coloured image is split into its inks by a writer of its own. Past this
  // point, plates being present means the image is a stencil.
  if (!stencil && port->plates) {
    WriteSeparatedImage(image.Get(), matrix, flags, notPageLevel, writeOperator, port);
    return;
  }
  // A false answer means the image has no separable form. It is then written in the ordinary way,
  // unless strictSeparable is 1, which makes it an error.
  if (!stencil && type == 1 && port->Params().separableEPS) {
    const bool written = layer ? WriteSeparableImage(layer, image, matrix, port)
                               : WriteSeparableGrafonImage(port, image, matrix);
    if (written) return;
    if (port->Params().strictSeparable == 1) ASRaise(kPSErrNotSeparable);
  }
  if (!port->plates) {
    // The alpha an image carries becomes a mask of its own; its colour is read without it.
    if (!stencil && PSImageGeometry(image).alpha) {
      PSWriteAlphaImage(image, matrix, flags, notPageLevel, writeOperator, port);
      return;
    }
    writeOnce();
    return;
  }
  // Host plates reach here with stencil masks only: one per plate that paints or knocks out.
  ASStmFlush(port->stream);
  // The main stream is flushed and remembered before port->stream is pointed at the plates. It is
  // put back after each plate and once more after the catch, so an error in a plate cannot leave
  // the port writing there. The error is raised again only after that.
  ASStm main = port->stream;
  const ASErrorCode code = ASCatchToCode([&] {
    for (int32_t i = 0; i < port->plates->count; ++i) {
      PSPlateEntry& plate = port->plates->entries[i];
      const int32_t decision = PlateDecision(&plate, i, port);
      // A decision other than 1 or 2 leaves the plate untouched. For 2 the paint is first set with
      // 1 sg, unless the colour is locked, and the same mask is then written.
      if (decision != 1 && decision != 2) continue;
      port->stream = plate.stream;
      if (decision == 2 && !port->gstate->colorLocked) Put(port, "1 sg\n");
      writeOnce();
      port->stream = main;
    }
  });
  port->stream = main;
  if (code) ASRaise(code);
}

// ---- The slot ----

TesselErr PDPSPrintPortImpl::Image(TesselContainer image, const float* matrix, intptr_t options) {
  // Errors raised inside Keep do not leave this function; the caller gets them as the returned
  // error.
  Keep([&] {
    const int32_t flags = static_cast<int32_t>(options);
    const bool notPageLevel = gstate->pageLevel == 0;
    static const float kIdentity[6] = {1, 0, 0, 1, 0, 0};
    // A null matrix stands for the identity.
    const float* given = matrix ? matrix : kIdentity;
    CTesselContainerRef server;
    server.InitWithTable(GrafonNewImageServer(image, reinterpret_cast<intptr_t>(given), options),
                         true, GetGrafonPaintProcs());
    if (server.Empty() || !image) ASRaise(kASErrNoMemory);
    CTesselContainerRef held;
    held.InitWithTable(image, false, GetGrafonImageProcs());
    auto bounds = ImageMember<GrafonImageGetBoundsProc>(GrafonImageSlot::GetBounds);
    int32_t b[4] = {};
    if (!bounds) ASRaise(kASErrNoMemory);
    if (TesselErr error = bounds(image, b)) {
      TesselErrorNote(error);
      ASRaise(kASErrNoMemory);
    }
    // Image samples count from (0, 0) while the bounds may start elsewhere, so the origin of the
    // bounds is added before the caller's matrix. Bounds {10, 20, 110, 70} under a scale of 2 give
    // m = [2 0 0 2 20 40].
    const float shift[6] = {1, 0, 0, 1, float(b[0]), float(b[1])};
    float m[6];
    PSConcatMatrix(shift, given, m);
    const CTesselContainerRef hints = PSPaintHintObject(this);
    if (!hints.Empty()) {
      // The image's box on the page: the rectangle of its size under m.
      const float w = float(b[2] - b[0]), h = float(b[3] - b[1]);
      // Under a rotation or skew any corner can be the outermost, so the box is taken over four
      // corners. With the bounds and scale above, w is 100 and h is 50, and the box runs from (20,
      // 40) to (220, 140).
      const float xs[4] = {0, w, 0, w}, ys[4] = {0, 0, h, h};
      float box[4] = {1e30f, 1e30f, -1e30f, -1e30f};
      for (int i = 0; i < 4; ++i) {
        const float x = xs[i] * m[0] + ys[i] * m[2] + m[4];
        const float y = xs[i] * m[1] + ys[i] * m[3] + m[5];
        box[0] = std::min(box[0], x), box[1] = std::min(box[1], y);
        box[2] = std::max(box[2], x), box[3] = std::max(box[3], y);
      }
      // The box is stored on the port before the hints block is written, and the save and restore
      // keep that block's changes to the graphics state away from the image.
      std::copy(box, box + 4, xpImageBox);
      GSave();
      PSWriteXPHintsBlock(this, hints.Get());
      GRestore();
    }
    // m leads from the image to user space, while the image writers expect the opposite direction.
    float inverse[6];
    if (!PSInvertMatrix(m, inverse)) return;
    if (inXPHints)
      PSWriteXPProxyImage(held, inverse, this, flags, notPageLevel, true);
    else
      PSDrawImage(held, inverse, flags, notPageLevel, true, this);
    if (!hints.Empty()) ASStmPutString(stream, "ZOREndXPImage\n%%End   XP Image\n");
  });
  return GetTesselError();
}

// ---- Paint helpers ----

namespace {

// The slot keeps its own errors for the page body; the reference its answer carries (the core
// error, once the slot failed) is let go here, or the error object outlives the binder.
void DrawThroughSlot(PDPSPrintPortImpl* port, TesselContainer image, const float* matrix,
                     int32_t flags) {
  TesselErrorRelease(port->Image(image, matrix, flags));
}

}  // namespace

void PSPaintAlphaMask(PDPSPrintPortImpl* port, MarkingOp& op) {
  (void)op;
  PrintGStateRec& g = *port->gstate.get();
  CTesselContainerRef image;
  float m[6];
  int32_t flags = 0;
  // The mask is the image of the first paint's server. The matrix returned with it is applied
  // before the paint's own, and the stencil flag is forced because the server's flags never say
  // that it is a mask.
  if (!PSImageServerParameters(g.firstPaint.server, image, m, &flags)) ASRaise(kASErrNoMemory);
  float combined[6];
  PSConcatMatrix(m, g.firstPaint.matrix, combined);
  DrawThroughSlot(port, image.Get(), combined, flags | kPSImageStencil);
}

void PSPaintImageServer(PDPSPrintPortImpl* port, MarkingOp& op, bool masked) {
  PrintGStateRec& g = *port->gstate.get();
  const bool notPageLevel = g.pageLevel == 0;
  // For a masked image the current paint supplies the colour and the first paint supplies the
  // alpha. ImageType 3 does not exist at level 2, so there the pair is written as a pattern.
  if (masked) {
    if (port->level == 2)
      PSWriteMaskedImagePattern(g.paint.server, g.firstPaint.server, notPageLevel, true, port);
    else
      PSWriteImageType3(g.paint.server, g.firstPaint.server, notPageLevel, true, port);
    return;
  }
  CTesselContainerRef image;
  float m[6];
  int32_t flags = 0;
  if (!PSImageServerParameters(g.paint.server, image, m, &flags)) ASRaise(kASErrNoMemory);
  float combined[6];
  PSConcatMatrix(m, g.paint.matrix, combined);
  const bool pageLevel = g.pageLevel != 0;
  // At page level the object's shape clips the image, and the clip is undone by the restore. The
  // slot keeps its errors to itself, so a failed image still reaches GRestore and the save stays
  // paired.
  if (pageLevel) {
    port->GSave();
    op.Clip();
  }
  DrawThroughSlot(port, image.Get(), combined, flags);
  if (pageLevel) port->GRestore();
  // The object's path has done its work by now and must not carry over into the next painting
  // operation.
  port->NewPath();
}
