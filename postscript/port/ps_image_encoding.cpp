// The image encoding record's decisions and the writers of encoded data.
#include "postscript/port/ps_image_encoding.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

#include "cos/cos_streams.h"
#include "cos/cos_write.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_client.h"
#include "frame/binder/tessel_error.h"
#include "postscript/port/ps_print_port.h"
#include "support/core/as_errors.h"
#include "support/streams/as_filter_dct.h"
#include "support/streams/as_stm_formatter.h"
#include "support/streams/as_stm_proc.h"

namespace {

// Upper bound on the copy buffer in WriteEncodedData; a stream with a shorter positive length gets
// a buffer of its own length instead.
constexpr uint32_t kCopyPiece = 10240;
// PSWriteCurrentFileData searches the data for this text and writes it after the data. It must
// stay equal to the text inside the SubFileDecode literal there, or the reader would wait for an
// end that never comes.
constexpr const char* kEndBinary = "%%EndBinary";

ASAtom Atom(const char* name) { return ASAtomFromString(name); }

bool IsName(CosObj obj, const char* name) {
  return CosObjGetType(obj) == CosName && CosNameValue(obj) == Atom(name);
}

// The name itself, or the only element of a one-element array.
bool OnlyFilterIs(CosObj filter, const char* name) {
  if (IsName(filter, name)) return true;
  return CosObjGetType(filter) == CosArray && CosArrayLength(filter) == 1 &&
         IsName(CosArrayGet(filter, 0), name);
}

// Writes the text with no formatting, so a percent sign stands for itself. The same line sent
// through printf needs each percent sign doubled.
void Put(PDPSPrintPortImpl* port, const char* text) { ASStmPutString(port->stream, text); }

bool NamesFilter(CosObj filter, const char* name) {
  if (IsName(filter, name)) return true;
  if (CosObjGetType(filter) != CosArray) return false;
  for (int32_t i = 0; i < CosArrayLength(filter); ++i)
    if (IsName(CosArrayGet(filter, i), name)) return true;
  return false;
}

// The colour components of an image's colour space, 0 when they cannot be told from it alone.
int64_t SpaceComponents(CosObj space) {
  // An empty array has no first element, so the array itself becomes the family, fails the name
  // test below and gives 0.
  const CosObj family = CosObjGetType(space) == CosArray && CosArrayLength(space) > 0
                            ? CosArrayGet(space, 0)
                            : space;
  if (CosObjGetType(family) != CosName) return 0;
  // Indexed counts as one component whatever its base, because a sample is a single index into the
  // table.
  for (const char* one : {"DeviceGray", "G", "CalGray", "Indexed", "I", "Separation"})
    if (IsName(family, one)) return 1;
  for (const char* three : {"DeviceRGB", "RGB", "CalRGB", "Lab"})
    if (IsName(family, three)) return 3;
  if (IsName(family, "DeviceCMYK") || IsName(family, "CMYK")) return 4;
  // The families left need their second element: the list of colorants for DeviceN, the profile
  // stream for ICCBased.
  if (CosObjGetType(space) != CosArray || CosArrayLength(space) < 2) return 0;
  const CosObj second = CosArrayGet(space, 1);
  if (IsName(family, "DeviceN") && CosObjGetType(second) == CosArray)
    return CosArrayLength(second);
  if (IsName(family, "ICCBased") && CosObjGetType(second) == CosStream) {
    const CosObj n = CosDictGet(CosStreamDict(second), Atom("N"));
    if (CosObjGetType(n) == CosInteger && CosIntegerValue(n) > 0) return CosIntegerValue(n);
  }
  return 0;
}

// The most bytes of samples an image stream's dictionary leaves room for: the image reads no
// more, so decoded data past them is never needed. A depth or colour count the dictionary does
// not tell counts as the largest (16 bits, 32 components). -1 for a stream that is no image and
// for JPX data, whose codestream shapes its samples.
int64_t ImageDataLength(CosObj dict, CosObj filter) {
  const CosObj w = CosDictGet(dict, Atom("Width"));
  const CosObj h = CosDictGet(dict, Atom("Height"));
  // Integer Width and Height are what mark the stream as an image here. Without both, no sample
  // count can be worked out and the data is read to its end.
  if (CosObjGetType(w) != CosInteger || CosObjGetType(h) != CosInteger) return -1;
  if (NamesFilter(filter, "JPXDecode")) return -1;
  // A negative size becomes 0, which makes the result 0: a decoded stream is then not read at all.
  const int64_t width = std::max(CosIntegerValue(w), 0);
  const int64_t height = std::max(CosIntegerValue(h), 0);
  int64_t bits = 16;
  int64_t components = 32;
  const CosObj mask = CosDictGet(dict, Atom("ImageMask"));
  if (CosObjGetType(mask) == CosBoolean && CosBooleanValue(mask)) {
    bits = components = 1;
  } else {
    const CosObj depth = CosDictGet(dict, Atom("BitsPerComponent"));
    if (CosObjGetType(depth) == CosInteger && CosIntegerValue(depth) >= 1 &&
        CosIntegerValue(depth) <= 16)
      bits = CosIntegerValue(depth);
    // A component count of 0 means unknown and leaves the 32 set above, so the estimate can come
    // out too large but does not cut samples off.
    if (const int64_t n = SpaceComponents(CosDictGet(dict, Atom("ColorSpace")))) components = n;
  }
  // Rows are padded to whole bytes. Five samples of 4 bits in one component make 20 bits, and (20
  // + 7) / 8 gives 3 bytes.
  const int64_t rowBytes = (width * bits * components + 7) / 8;
  // The division tests for overflow before the multiplication happens; the height test keeps it
  // from dividing by zero. A size that does not fit is reported as unknown.
  if (height > 0 && rowBytes > INT64_MAX / height) return -1;
  return rowBytes * height;
}

// Finds a text in bytes that arrive in pieces.
class TextScanner {
 public:
  // Keeps the pointer, not a copy, so the text must outlive the scanner. A null text becomes an
  // empty one, which is never looked for. length_ is computed from text_, so text_ must stay
  // declared before it.
  explicit TextScanner(const char* text) : text_(text ? text : ""), length_(std::strlen(text_)) {}
  void Feed(const uint8_t* bytes, uint32_t count) {
    if (found_ || length_ == 0) return;
    tail_.append(reinterpret_cast<const char*>(bytes), count);
    if (tail_.find(text_) != std::string::npos) found_ = true;
    // Keeps the last length - 1 bytes so that a match split between two pieces is still found. For
    // an 11-byte text and a tail of 25 bytes, 15 are dropped and 10 stay: too few to be a match
    // themselves, enough to begin one.
    if (tail_.size() >= length_) tail_.erase(0, tail_.size() - (length_ - 1));
  }
  bool Found() const { return found_; }

 private:
  const char* text_;
  size_t length_;
  std::string tail_;
  bool found_ = false;
};

struct CountSink {
  // Grows as bytes reach the sink, so bytes still buffered upstream are missing from it until the
  // stream is flushed.
  int64_t count = 0;
  TextScanner* scanner = nullptr;
};

// A stream that counts (and scans) what it is given.
ASStm OpenCountSink(CountSink* sink) {
  // The stream holds the address of the sink, which must therefore stay alive and in place as long
  // as the stream is in use. The bytes are counted and dropped.
  return ASStmOpenOnWriteProc(
      [](const uint8_t* bytes, int32_t count, void* data) {
        auto* s = static_cast<CountSink*>(data);
        s->count += count;
        if (s->scanner) s->scanner->Feed(bytes, static_cast<uint32_t>(count));
      },
      nullptr, sink);
}

// The stream's data as the record sends it: decoded when the host decodes, else as stored.
ASStm OpenData(CosObj stream, const PSImageEncoding& record) {
  // Data opened as decrypted still carries the filters of the PDF, which the printer then has to
  // undo from the pass list. Decoded data needs no pass filters, and the record has none when
  // mustDecode is set.
  ASStm in = CosStreamOpenStm(stream, record.mustDecode ? kCosOpenDecoded : kCosOpenDecrypted);
  if (!in) ASRaise(kASErrNoMemory);
  return in;
}

// The data through the encodings into out. When a count is given, reading stops once it passes
// what a count line can hold: data that decodes without end (a filter chain that multiplies a
// few bytes) is not read to its end only to be refused.
void WriteEncodedData(CosObj stream, const PSImageEncoding& record, ASStm out,
                      const CountSink* counted) {
  OpenASStream in(OpenData(stream, record));
  EncodingWriter writer(out, record.Encodings());
  const int32_t length = CosStreamLength(stream);
  // A length of 500 gives a 500-byte buffer, while 1,000,000 or a length of 0 or less gives
  // 10,240. The length is that of the stored data; decoded data may be longer and simply takes
  // more turns of the loop.
  ByteArray buffer(length > 0 ? std::min<uint32_t>(static_cast<uint32_t>(length), kCopyPiece)
                              : kCopyPiece);
  // The limit is measured in samples, so it applies to decoded data alone. Data passed on in
  // encoded form is read to its end, since cutting it would break the printer's decoding.
  uint64_t left = record.mustDecode && record.dataLength >= 0
                      ? static_cast<uint64_t>(record.dataLength)
                      : UINT64_MAX;
  while (left > 0) {
    // With 30,000 bytes left and the full buffer, the reads ask for 10,240, 10,240 and 9,520
    // bytes.
    const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(buffer.Size(), left));
    const uint32_t got = ASStmRead(buffer.Data(), 1, want, in.Get());
    if (got == 0) break;
    left -= got;
    ASStmPutBytes(writer.WriteStream(), buffer.Data(), got);
    // Leaving the loop is not an error in itself: the count stays above INT32_MAX, and the caller
    // that passed the sink has to test it and raise.
    if (counted && counted->count > INT32_MAX) break;
  }
  // Closing sends out what the encoders still hold, so the output is incomplete before this point.
  writer.Close();
}

// Name line, data through the encodings, newline.
void WriteBlock(CosObj stream, const char* name, const PSImageEncoding& record, ASStm out,
                const CountSink* counted = nullptr) {
  ASStmPrintf(out, "%s\n", name ? name : "");
  WriteEncodedData(stream, record, out, counted);
  ASStmPutString(out, "\n");
}

}  // namespace

// ---- The record ----

bool PSImageEncoding::WritesText() const {
  // Filters are listed in the order the printer undoes them, so the first one made the bytes that
  // are actually written. ASCII85 over Flate is text, while Flate alone is not. Without added
  // encodings the form left by the pass filters decides.
  if (encodeCount > 0)
    return encodeFilters[0] == Atom("ASCII85Decode") || encodeFilters[0] == Atom("ASCIIHexDecode");
  return dataForm == kPSDataText;
}

PSFilterList PSImageEncoding::Encodings() const {
  PSFilterList list;
  // The order stays that of decoding, outermost first. The width and height set below are nonzero
  // just for JBIG2 data recoded as CCITT.
  for (int32_t i = 0; i < encodeCount && i < 2; ++i) list.names[list.count++] = encodeFilters[i];
  list.columns = jbig2Width;
  list.rows = jbig2Height;
  return list;
}

// False leaves the filter to the printer. The form is changed by the filters that determine it and
// otherwise kept, so in a chain the result depends on the order of the calls; PSImageEncodingInit
// walks from the last filter to the first.
bool PSFilterPassesThrough(ASAtom* filter, int32_t* dataForm, CosObj params, int32_t level) {
  static const char* const kShort[][2] = {{"AHx", "ASCIIHexDecode"}, {"A85", "ASCII85Decode"},
                                          {"LZW", "LZWDecode"},      {"DCT", "DCTDecode"},
                                          {"CCF", "CCITTFaxDecode"}, {"RL", "RunLengthDecode"},
                                          {"Fl", "FlateDecode"}};
  // Runs before the level test, so the caller's entry gets its full name even when the host will
  // decode.
  for (const auto& pair : kShort)
    if (*filter == Atom(pair[0])) *filter = Atom(pair[1]);
  const ASAtom f = *filter;
  // Level 1 has no decoding filters: data kept encoded would reach image undecoded.
  if (level < 2) return true;
  if (f == Atom("ASCIIHexDecode") || f == Atom("ASCII85Decode")) {
    *dataForm = kPSDataText;
    return false;
  }
  // The form is left as it was. A RunLength filter alone stays raw and can get compression on top;
  // in front of a DCT filter the data stays binary.
  if (f == Atom("RunLengthDecode")) return false;
  if (f == Atom("LZWDecode")) {
    *dataForm = kPSDataBinary;
    // At level 2 the predictor decides. Values above 9 are the PNG predictors, which the level 2
    // LZW filter does not know, so the host decodes those; a value of 2 is passed on. Level 3
    // takes both.
    if (level >= 3 || CosObjGetType(params) != CosDict) return false;
    const CosObj predictor = CosDictGet(params, Atom("Predictor"));
    return CosObjGetType(predictor) == CosInteger && CosIntegerValue(predictor) > 9;
  }
  if (f == Atom("DCTDecode") || f == Atom("CCITTFaxDecode")) {
    *dataForm = kPSDataBinary;
    return false;
  }
  if (f == Atom("FlateDecode")) {
    if (level < 3) return true;
    *dataForm = kPSDataBinary;
    return false;
  }
  // PostScript has no decoding filter for these two at any level.
  if (f == Atom("JPXDecode") || f == Atom("JBIG2Decode")) {
    *dataForm = kPSDataBinary;
    return true;
  }
  // A filter not named above goes to the host, because the printer could not be told how to undo
  // it.
  return true;
}

bool PSJPEGHasTransform2(uint8_t grafonImage, CosObj stream, CosObj filter) {
  if (grafonImage || CosObjGetType(stream) != CosStream || !OnlyFilterIs(filter, "DCTDecode"))
    return false;
  // Only the header is read; data that cannot be opened has no transform to report.
  ASStm encoded = nullptr;
  bool read = false;
  DCTImageInfo info{};
  // An error raised while opening or reading becomes a code here. The stream variable lives
  // outside the block so that the stream can still be closed after a failure.
  const ASErrorCode code = ASCatchToCode([&] {
    encoded = CosStreamOpenStm(stream, kCosOpenDecrypted);
    if (encoded) read = DCTReadHeaderInfo(encoded, &info);
  });
  if (encoded) ASStmClose(encoded);
  return code == 0 && read && info.colorTransform == 2;
}

bool PSFilterIsOnlyJPX(uint8_t grafonImage, CosObj, CosObj filter) {
  return !grafonImage && OnlyFilterIs(filter, "JPXDecode");
}

// Works in three steps: find which of the PDF's filters may stay, fall back to host decoding if
// one may not, then choose the encodings to add for the form the data is left in. The record is
// fully reset first, so an old one can be reused.
void PSImageEncodingInit(PSImageEncoding* record, CosObj stream, PDPSPrintPortImpl* port,
                         int32_t decodeNeeded, uint8_t grafonImage) {
  PSImageEncoding& r = *record;
  r = PSImageEncoding{};
  r.mustDecode = decodeNeeded != 0;
  r.filterObj = r.fileSpec = CosNewNull();
  // PSWriteFilterList recognises missing parameters by the Cos null type, so the entries are set
  // to it explicitly.
  for (CosObj& p : r.passParams) p = CosNewNull();
  const int32_t level = port->level;
  const PDPrintParams& params = port->Params();
  const bool allowBinary = params.allowBinary != 0;
  const bool pdfStream = !grafonImage && CosObjGetType(stream) == CosStream;
  bool jbig2 = false;
  CosObj dict = CosNewNull();
  if (pdfStream) {
    dict = CosStreamDict(stream);
    // With an F entry the data lies in an external file, and its filters are described by FFilter
    // and FDecodeParms in place of Filter and DecodeParms.
    const bool hasF = CosDictKnown(dict, Atom("F"));
    if (hasF) r.fileSpec = CosDictGet(dict, Atom("F"));
    r.external = hasF && params.keepExternalImages != 0;
    r.filterObj = CosDictGet(dict, Atom(hasF ? "FFilter" : "Filter"));
    const CosObj parms = CosDictGet(dict, Atom(hasF ? "FDecodeParms" : "DecodeParms"));
    r.dctTransform2 = PSJPEGHasTransform2(grafonImage, stream, r.filterObj);
    r.jpxOnly = PSFilterIsOnlyJPX(grafonImage, stream, r.filterObj);
    r.dataForm = kPSDataRaw;
    const CosType kind = CosObjGetType(r.filterObj);
    // When decoding was asked for, both branches are skipped and mustDecode keeps the 1 it was
    // given.
    if (!decodeNeeded && kind == CosName) {
      r.passCount = 1;
      r.passFilters[0] = CosNameValue(r.filterObj);
      r.passParams[0] = CosObjGetType(parms) == CosDict ? parms : CosNewNull();
      jbig2 = r.passFilters[0] == Atom("JBIG2Decode");
      r.mustDecode = PSFilterPassesThrough(&r.passFilters[0], &r.dataForm, r.passParams[0], level);
    } else if (!decodeNeeded && kind == CosArray) {
      const int32_t length = CosArrayLength(r.filterObj);
      // Filters past the seventh could not be written: the host decodes such data.
      r.mustDecode = length > 7;
      r.passCount = std::min(length, 7);
      // Goes from the innermost filter to the outermost, so the outermost has the last word on the
      // form. In [ASCII85Decode DCTDecode], DCT sets binary and then ASCII85 sets text, and no
      // second ASCII85 is added. The loop stops at the first filter the host must decode.
      for (int32_t i = r.passCount - 1; i >= 0 && !r.mustDecode; --i) {
        const CosObj name = CosArrayGet(r.filterObj, i);
        const CosObj p = CosObjGetType(parms) == CosArray ? CosArrayGet(parms, i) : CosNewNull();
        if (CosObjGetType(name) != CosName) {
          r.mustDecode = 1;
          break;
        }
        r.passFilters[i] = CosNameValue(name);
        r.passParams[i] = CosObjGetType(p) == CosDict ? p : CosNewNull();
        jbig2 = jbig2 || r.passFilters[i] == Atom("JBIG2Decode");
        r.mustDecode =
            PSFilterPassesThrough(&r.passFilters[i], &r.dataForm, r.passParams[i], level);
      }
    }
    // Pass filters are kept all together or not at all. With [ASCII85Decode JPXDecode] the printer
    // could undo the first but not the second, so the list is emptied and the data counts as raw
    // samples.
    if (r.mustDecode) {
      r.passCount = 0;
      r.dataForm = kPSDataRaw;
    }
    r.dataLength = ImageDataLength(dict, r.filterObj);
  }
  // Flate decoding exists from level 3 on; lower levels get LZW.
  ASAtom compression = Atom(level >= 3 ? "FlateDecode" : "LZWDecode");
  std::shared_ptr<const std::string> ccitt;
  if (jbig2) {
    const CosObj w = CosDictGet(dict, Atom("Width"));
    const CosObj h = CosDictGet(dict, Atom("Height"));
    r.jbig2Width = CosObjGetType(w) == CosInteger ? CosIntegerValue(w) : 0;
    r.jbig2Height = CosObjGetType(h) == CosInteger ? CosIntegerValue(h) : 0;
    // The CCITT parameters carry the page size of the recoded data, so a missing or non-positive
    // size cannot be used.
    if (r.jbig2Width < 1 || r.jbig2Height < 1) ASRaise(kPSErrNumberRange);
    char text[256];
    // For an image 200 wide and 100 high this gives "<</K -1 /Rows 100 /Columns 200>>". The
    // negative K selects pure two-dimensional coding.
    std::snprintf(text, sizeof text, "<</K -1 /Rows %d /Columns %d>>", r.jbig2Height, r.jbig2Width);
    ccitt = std::make_shared<const std::string>(text);
    compression = Atom("CCITTFaxDecode");
  }
  // An external image stays where it is, so no encoding may be added: encodeCount remains 0.
  if (r.external) return;
  // Additions go in decoding order, so ASCII85 must be added before the compression it wraps. Two
  // entries are the limit of the arrays, and no path below adds more.
  auto add = [&](ASAtom name) {
    r.encodeFilters[r.encodeCount] = name;
    r.encodeParams[r.encodeCount] = name == Atom("CCITTFaxDecode") ? ccitt : nullptr;
    ++r.encodeCount;
  };
  // Binary data is already encoded and gets at most ASCII85. Data in text form matches neither
  // branch and goes out unchanged.
  if (r.dataForm == kPSDataBinary) {
    if (!allowBinary) add(Atom("ASCII85Decode"));
  } else if (r.dataForm == kPSDataRaw) {
    // Images the graphics manager makes while flattening are the composited regions, whole
    // page areas at the flattener's resolution: sent raw they would make the job many times the
    // size of the page rasterised, so they are compressed whatever the raw-samples choice
    // (level 1 has no decoding filters).
    const bool regionImage = grafonImage && port->flattening && level >= 2;
    if (params.rawImageSamples && !regionImage) {
      if (!allowBinary) add(Atom("ASCII85Decode"));
    } else {
      // At level 3 without binary the list becomes ASCII85Decode, FlateDecode: the printer undoes
      // the text form first, then the compression.
      if (!allowBinary) add(Atom("ASCII85Decode"));
      add(compression);
    }
  }
}

// ---- Filter lists ----

void PSWriteFilterList(const PSImageEncoding& record, bool asChain, bool dupAfterEach,
                       bool skipEncodings, bool withPassFilters, PDPSPrintPortImpl* port,
                       bool withPassFilters2) {
  // The added encodings come before the pass filters in both forms, because the host applied them
  // last and the printer must undo them first.
  const int32_t k = skipEncodings ? 0 : record.encodeCount;
  const int32_t n = withPassFilters || withPassFilters2 ? record.passCount : 0;
  if (k + n == 0) return;
  const bool binary = port->Params().allowBinary != 0;
  auto writeParams = [&](CosObj params) {
    CosObjWritePS(params, port->stream, port->level, binary ? 1 : 0);
  };
  if (!asChain) {
    // A single filter is written as a plain name with plain parameters. Two give "/Filter
    // [/ASCII85Decode /FlateDecode ]" and a parameter array of the same length.
    const bool bracket = k + n != 1;
    port->printf(port->stream, "/%a ", Atom("Filter"));
    if (bracket) Put(port, "[");
    for (int32_t i = 0; i < k; ++i) port->printf(port->stream, "/%a ", record.encodeFilters[i]);
    for (int32_t i = 0; i < n; ++i) port->printf(port->stream, "/%a ", record.passFilters[i]);
    if (bracket) Put(port, "]");
    Put(port, "\n");
    port->printf(port->stream, "/%a ", Atom("DecodeParms"));
    if (bracket) Put(port, "[");
    for (int32_t i = 0; i < k; ++i) {
      // The placeholder keeps parameters and filters aligned by position when a filter has none.
      Put(port, record.encodeParams[i] ? record.encodeParams[i]->c_str() : "nulldict ");
      Put(port, " ");
    }
    for (int32_t i = 0; i < n; ++i) {
      if (CosObjGetType(record.passParams[i]) == CosNull)
        Put(port, "nulldict");
      else
        writeParams(record.passParams[i]);
      Put(port, " ");
    }
    if (bracket) Put(port, "]");
    Put(port, "\n");
    return;
  }
  if (port->level < 2) return;
  // Each filter operator takes the file left by the one before it as its source. Parameters go
  // ahead of the filter name, and absent ones are left out rather than replaced by a placeholder.
  for (int32_t i = 0; i < k; ++i) {
    if (record.encodeParams[i]) {
      Put(port, record.encodeParams[i]->c_str());
      Put(port, " ");
    }
    port->printf(port->stream, "/%a filter ", record.encodeFilters[i]);
    // The copy stays on the stack while the next filter consumes the other. After "[currentfile",
    // ASCII85 and Flate with dup leave an array of the ASCII85 file and the Flate file twice.
    if (dupAfterEach) Put(port, "dup ");
  }
  for (int32_t i = 0; i < n; ++i) {
    if (CosObjGetType(record.passParams[i]) != CosNull) {
      writeParams(record.passParams[i]);
      Put(port, " ");
    }
    port->printf(port->stream, "/%a filter ", record.passFilters[i]);
    if (dupAfterEach) Put(port, "dup ");
  }
  Put(port, "\n");
}

// ---- Data blocks ----

void PSWriteBeginData(CosObj stream, const char* name, const PSImageEncoding& record,
                      PDPSPrintPortImpl* port) {
  const char* type = "Binary";
  if (record.encodeCount > 0) {
    if (record.encodeFilters[0] == Atom("ASCIIHexDecode"))
      type = "Hex";
    else if (record.encodeFilters[0] == Atom("ASCII85Decode"))
      type = "ASCII";
  }
  // The data is produced twice: once into a counter for the header line, then into the job. Both
  // passes must use the same stream, name and record, or the count would not match.
  CountSink sink;
  {
    OpenASStream counter(OpenCountSink(&sink));
    WriteBlock(stream, name, record, counter.Get(), &sink);
    ASStmFlush(counter.Get());
  }
  if (sink.count > INT32_MAX) ASRaise(kASErrNoMemory);
  // The count takes in the name line and the closing newline. The name "image" with 100 data bytes
  // gives 6 + 100 + 1 = 107.
  port->printf(port->stream, "%%%%BeginData: %d %s Bytes\n", static_cast<int32_t>(sink.count),
               type);
  WriteBlock(stream, name, record, port->stream);
  Put(port, "%%EndData\n");
}

int64_t PSEncodedDataBytes(CosObj stream, const PSImageEncoding& record, const char* text,
                           bool* holdsText) {
  TextScanner scanner(text);
  CountSink sink;
  sink.scanner = &scanner;
  OpenASStream out(OpenCountSink(&sink));
  if (!out.Get()) ASRaise(kASErrNoMemory);
  // Counts the encoded data alone, without the name line and newline that PSWriteBeginData
  // includes, and scans the bytes as they will be written, after encoding.
  WriteEncodedData(stream, record, out.Get(), &sink);
  ASStmFlush(out.Get());
  // Every caller writes the data counted next: data no count can hold is refused here.
  if (sink.count > INT32_MAX) ASRaise(kASErrNoMemory);
  if (holdsText) *holdsText = scanner.Found();
  return sink.count;
}

void PSWriteCurrentFileData(PDPSPrintPortImpl* port, TesselContainer dataStore, const char* text,
                            bool useEndMarker) {
  PSImageEncoding record;
  // With no stream and decoding requested there are no pass filters, so the record depends on the
  // port's settings alone.
  PSImageEncodingInit(&record, CosNewNull(), port, 1, 1);
  const bool marker = useEndMarker && record.encodeCount == 0 && record.passCount == 0;
  Put(port, "[currentfile ");
  if (marker) {
    // Data that holds the end text would end early and run the rest as PostScript: such data
    // is read by its count instead.
    TextScanner scanner(kEndBinary);
    int64_t total = 0;
    // The data store is walked here and again for the writing below, so it must deliver the same
    // pieces both times.
    PSForEachDataSourcePiece(dataStore, [&](const uint8_t* bytes, int32_t count) {
      scanner.Feed(bytes, static_cast<uint32_t>(count));
      total += count;
    });
    if (scanner.Found()) {
      if (total > INT32_MAX) ASRaise(kASErrNoMemory);
      port->printf(port->stream, "%d () /SubFileDecode filter", static_cast<int32_t>(total));
    } else {
      Put(port, "0 (%%EndBinary) /SubFileDecode filter");
    }
  } else {
    PSWriteFilterList(record, true, true, false, true, port, false);
  }
  Put(port, "] ");
  // The data starts right after the single space that follows the text; anything written in
  // between would be read as data.
  port->printf(port->stream, "%s ", text ? text : "");
  EncodingWriter writer(port->stream, record.Encodings());
  PSForEachDataSourcePiece(dataStore, [&](const uint8_t* bytes, int32_t count) {
    ASStmPutBytes(writer.WriteStream(), bytes, static_cast<uint32_t>(count));
  });
  if (marker) {
    // Bytes the encoding chain still holds go out before the end text.
    writer.Close();
    Put(port, kEndBinary);
  }
  // Reached a second time when the end marker is used, so closing the writer twice must remain
  // harmless.
  writer.Close();
  Put(port, "\n");
}

// ---- Data-source forms ----

int32_t PSConvertDataForm(int32_t have, int32_t accepted, int64_t length, PDPSPrintPortImpl* port,
                          bool stringReady) {
  auto reusable = [&](const char* text) {
    // Nothing is written when the form is refused, and the 0 becomes the caller's result.
    if ((accepted & kPSFormReusable) == 0 || port->level != 3) return 0;
    Put(port, text);
    return static_cast<int32_t>(kPSFormReusable);
  };
  auto readString = [&] {
    if (!stringReady) {
      if (length > static_cast<int64_t>(kPSMaxStringBytes)) ASRaise(kPSErrStringTooLong);
      // The read leaves a string and a success flag; the pop removes the flag. For 300 bytes it
      // writes "300 string readstring pop".
      port->printf(port->stream, "%d string readstring pop ", static_cast<int32_t>(length));
    }
  };
  for (;;) {
    // An accepted form needs no conversion. The comparisons make sure that have is one single
    // form, since it is returned as the form reached.
    if ((have & accepted) != 0 && (have == kPSFormString || have == kPSFormFile ||
                                   have == kPSFormProcedure || have == kPSFormReusable))
      return have;
    switch (have) {
      case kPSFormString:
        if (accepted & kPSFormFile) {
          Put(port, "0 () /SubFileDecode filter ");
          return kPSFormFile;
        }
        if (accepted & kPSFormProcedure) {
          // Wraps the string in an executable one-element array, which pushes the string when it
          // is run as a procedure.
          Put(port, "[exch]cvx ");
          return kPSFormProcedure;
        }
        return reusable("/ReusableStreamDecode filter ");
      case kPSFormFile:
      case kPSFormReusable:
        if (accepted & kPSFormString) {
          readString();
          return kPSFormString;
        }
        if (accepted & kPSFormProcedure) {
          // The string has to be read before a procedure can be built around it, so the read is
          // forced and the loop runs again with a string as the starting form. With 300 bytes this
          // gives "300 string readstring pop [exch]cvx".
          stringReady = false;
          readString();
          have = kPSFormString;
          continue;
        }
        return reusable("/ReusableStreamDecode filter ");
      case kPSFormProcedure:
        if (accepted & kPSFormString) {
          // Running the procedure once leaves its string on the stack.
          Put(port, "exec ");
          return kPSFormString;
        }
        if (accepted & kPSFormFile) {
          Put(port, "0 () /SubFileDecode filter ");
          return kPSFormFile;
        }
        return reusable("exec /ReusableStreamDecode filter ");
      default:
        return 0;
    }
  }
}
