// Functions written into the job.  Procedures evaluate with the procset's support procedures
// (domainClip, applyInterpFunc, encodeInput, applyStitchFunc, int, limit, pdf_readstring);
// dictionaries are what shadings and stitching functions take.  Calculator functions without
// their PDF text, and functions that must be sampled, go through the graphics manager's
// ApplyFunction on a grid.
#include "postscript/port/ps_function.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "cos/cos.h"
#include "cos/cos_resource_enum.h"
#include "cos/cos_streams.h"
#include "frame/binder/tessel_error.h"
#include "frame/grafon/grafon_slots.h"
#include "frame/grafon/grafon_tables.h"
#include "frame/grafon_client/grafon_objects.h"
#include "imaging/resources/ie_calc_function.h"
#include "imaging/resources/ie_colorspace.h"
#include "imaging/resources/ie_function.h"
#include "platform/grafon/grafon_functions.h"
#include "postscript/job/ps_res_tree.h"
#include "postscript/port/ps_calculator_ps.h"
#include "postscript/port/ps_emit_routines.h"
#include "postscript/port/ps_port_interfaces.h"
#include "postscript/port/ps_print_port.h"
#include "postscript/port/ps_resource_defs.h"
#include "postscript/port/ps_stream_data.h"
#include "postscript/port/ps_writers.h"
#include "support/core/as_errors.h"

namespace {

// Byte buffers go to the writers in pieces of this size: 25,000 bytes are written as 10,240,
// 10,240 and 4,520. It also keeps the piece length far inside the int32_t that Write takes.
constexpr uint32_t kDataPiece = 10240;
constexpr uint32_t kProgramPiece = 100;
// Sizes the stack arrays for inputs, outputs, colours and range pairs below. ShapeOf, FunctionsOf
// and SpaceComponents refuse larger counts, so raising a limit in one of them without this
// constant would overrun those arrays.
constexpr int32_t kMaxDimensions = 32;
// Sampled procedures index their grid with PostScript integers; a dictionary sampled on the host
// keeps to this many grid points.
constexpr uint64_t kMaxGridPoints = uint64_t{1} << 20;
// The integer operand that the sampled procedure writes in front of both of its internaldict
// calls.
constexpr int32_t kInternalDictKey = 1183615869;
// Data forms of the stream data-source writer: a string, a file, a reusable stream.
constexpr int32_t kFormString = 1, kFormFile = 4, kFormReusable = 16;

// Source of the /ID entry of sampled procedures. It is incremented before use, so the first
// procedure after PSResetSampledProcedureCounter gets 1; threads count separately.
thread_local int32_t tSampledProcedures = 0;

// The stream is read from the port at the moment of the call, so assigning port->stream redirects
// the output that follows. WritePlateSampledFunctions depends on this to reach the plate streams.
template <class... A>
void Out(PDPSPrintPortImpl* port, const char* format, A... args) {
  port->printf(port->stream, format, args...);
}
double D(float v) { return static_cast<double>(v); }

// Does not return, so code after a check that ends here may use the checked values without a
// further test.
[[noreturn]] void BadFunction() { ASRaise(kPSErrBadFunction); }
// An error object of the graphics manager becomes the pending binder error and the writer fails.
void Check(TesselErr error) {
  // A null error object means success.
  if (!error) return;
  TesselErrorNote(error);
  BadFunction();
}

// Domain holds m pairs and range n pairs of lower and upper ends. Range may be null for
// exponential and stitching functions, so their writers test it first. The pointers are raw and
// are not freed here.
struct Shape {
  int32_t type = -1;
  int32_t m = 0;
  int32_t n = 0;
  const float* domain = nullptr;
  const float* range = nullptr;
};

using GetFloats = const float* (*)(TesselContainer);
using GetNthProc = TesselContainer (*)(TesselContainer list, int32_t index);

// The writers pass through this gate before they touch a function's data. It raises on an empty
// function, a missing slot, an unknown type or a dimension outside 1 to 32, so callers can index
// domain and their fixed arrays without checks of their own.
Shape ShapeOf(const CTesselContainerRef& function) {
  TesselProcs procs = function.Procs();
  if (function.Empty() || !procs) BadFunction();
  Shape s;
  auto type = TesselSlot<GrafonGetIntProc>(procs, GrafonFunctionSlot::GetType);
  auto dimIn = TesselSlot<GrafonGetIntProc>(procs, GrafonFunctionSlot::GetDimIn);
  auto dimOut = TesselSlot<GrafonGetIntProc>(procs, GrafonFunctionSlot::GetDimOut);
  auto domain = TesselSlot<GetFloats>(procs, GrafonFunctionSlot::GetDomain);
  auto range = TesselSlot<GetFloats>(procs, GrafonFunctionSlot::GetRange);
  if (!type || !dimIn || !dimOut || !domain || !range) BadFunction();
  s.type = type(function.Get());
  s.m = dimIn(function.Get());
  s.n = dimOut(function.Get());
  s.domain = domain(function.Get());
  s.range = range(function.Get());
  // This bound also protects the table lookup by type in WriteFunctionDictionary, which has
  // exactly four entries.
  if (s.type < kGrafonFunctionSampled || s.type > kGrafonFunctionCalculator) BadFunction();
  if (s.m < 1 || s.m > kMaxDimensions || s.n < 1 || s.n > kMaxDimensions || !s.domain)
    BadFunction();
  // A stitching function has one input; every sampled and calculator function a range.
  if (s.type == kGrafonFunctionStitching && s.m != 1) BadFunction();
  // The sampled procedure and the calculator sampling read range without a null test, so a missing
  // one has to stop here.
  if ((s.type == kGrafonFunctionSampled || s.type == kGrafonFunctionCalculator) && !s.range)
    BadFunction();
  return s;
}

// A null c0 stands for zeros and a null c1 for ones. The procedure writer spells these defaults
// out, while the dictionary writer leaves the key away.
struct Interp {
  const float* c0 = nullptr;
  const float* c1 = nullptr;
  float n = 1.0f;
};
Interp InterpOf(const CTesselContainerRef& function) {
  Interp data;
  auto get = TesselSlot<GrafonFunctionGetInterpFunctionDataProc>(
      function.Procs(), GrafonFunctionSlot::GetInterpFunctionData);
  if (!get) BadFunction();
  Check(get(function.Get(), &data.c0, &data.c1, &data.n));
  return data;
}

// Encode holds one pair per input and decode one per output. Either may be null: encode then
// defaults to 0 and size - 1, decode to the function's range. Size has one entry per input.
struct Sampled {
  int32_t order = 1;
  const float* encode = nullptr;
  const float* decode = nullptr;
  const int32_t* size = nullptr;
  int32_t bits = 0;
  const uint8_t* bytes = nullptr;
  uint32_t length = 0;  // the bytes the table needs; the source holds at least these
};
// These are the depths WriteSampleFetch has a case for. A depth added only here would produce a
// procedure that fetches nothing, because its default case is silent.
bool KnownBits(int32_t b) {
  return b == 1 || b == 2 || b == 4 || b == 8 || b == 12 || b == 16 || b == 24 || b == 32;
}
// Fetches the table and proves that the source is long enough for it. The need is bits times
// outputs times the product of the sizes: 8 bits, 3 outputs and a 16 by 16 grid give 6,144 bits,
// so 768 bytes.
Sampled SampledOf(const CTesselContainerRef& function, const Shape& s) {
  Sampled data;
  auto get = TesselSlot<GrafonFunctionGetSampledFunctionDataProc>(
      function.Procs(), GrafonFunctionSlot::GetSampledFunctionData);
  if (!get) BadFunction();
  TesselContainer source = nullptr;
  Check(get(function.Get(), &data.order, &data.encode, &data.decode, &data.size, &data.bits,
            &source));
  if (!data.size || !KnownBits(data.bits)) BadFunction();
  // Sizes come from the file: each product is checked before the next one can wrap.
  uint64_t bits = static_cast<uint64_t>(data.bits) * static_cast<uint64_t>(s.n);
  for (int32_t i = 0; i < s.m; ++i) {
    // Rejecting values below 1 first matters because the next line casts to unsigned, where a
    // negative size would become huge.
    if (data.size[i] < 1) BadFunction();
    if (__builtin_mul_overflow(bits, static_cast<uint64_t>(data.size[i]), &bits)) BadFunction();
    // With this cap the byte count, rounded up, still fits the uint32_t length.
    if (bits > uint64_t{8} * UINT32_MAX) BadFunction();
  }
  // Samples are packed without padding between grid points, so only the end rounds up: three
  // 12-bit samples are 36 bits and take 5 bytes.
  const uint64_t bytes = (bits + 7) / 8;
  auto params = TesselSlot<GrafonDataSourceGetSampleFunctionDataSourceParametersProc>(
      GetGrafonDataSourceProcs(), GrafonDataSourceSlot::GetSampleFunctionDataSourceParameters);
  if (!source || !params) BadFunction();
  int32_t have = 0;
  Check(params(source, &data.bytes, &have));
  // A negative count is refused before the cast to unsigned. A source longer than needed is
  // accepted, and only the needed bytes are written.
  if (have < 0 || static_cast<uint64_t>(have) < bytes || (bytes > 0 && !data.bytes)) BadFunction();
  data.length = static_cast<uint32_t>(bytes);
  return data;
}

// The category's name after a resource name: Function, or FunctionDictionary for 6.
const char* CategoryName(int32_t category) {
  const char* name = ResKindCategory(category);
  return name ? name : "Function";
}

// The data the job reads at once with pdf_readstring from the current file.
void WriteCurrentFileData(const uint8_t* bytes, uint32_t length, PDPSPrintPortImpl* port) {
  // One answer steers both the filter named in the header and the encoding of the bytes. If the
  // two differed, the printer would decode the data wrongly and lose its place in the job.
  const bool text = PSCurrentFileDataIsText(port);
  // The length is the decoded one, since the string receives what comes out of the filter. The
  // data must follow this line directly, because it is read from the job at the current position.
  Out(port, "[currentfile %s] %u string pdf_readstring\n", text ? "/ASCII85Decode filter" : "",
      length);
  PSWriteEncodedBytes(bytes, length, text, port);
  Out(port, "\n");
}

PSFilterList Ascii85Filters(bool text) {
  PSFilterList filters;
  if (text) {
    filters.count = 1;
    filters.names[0] = ASAtomFromString("ASCII85Decode");
  }
  return filters;
}

// Writes the bytes as a string literal, which can stand inside a procedure where reading from the
// current file cannot. Data at or above the string limit raises before anything is written.
void WriteStringData(const uint8_t* bytes, uint32_t length, PDPSPrintPortImpl* port) {
  if (length >= kPSMaxStringBytes) ASRaise(kPSErrStringTooLong);
  ASCIIstringWriter writer(port->stream, port->Params().allowBinary != 0, port->level);
  for (uint32_t done = 0; done < length;) {
    // The last piece is shortened to what is left; for length 0 the loop does not run and the
    // writer is only closed.
    const uint32_t piece = std::min(kDataPiece, length - done);
    writer.Write(bytes + done, static_cast<int32_t>(piece));
    done += piece;
  }
  writer.Close();
}

// The PDF stream of a sampled function resource, on the stack through the stream data-source
// writer: a string below 65,535 decoded bytes, else a reusable file.  Answers whether it is a
// file.
bool WriteResourceSamples(CosObj stream, int32_t accepted, PDPSPrintPortImpl* port) {
  // The answer has to reach WriteSampledProcedure, which emits file reads for a file and plain
  // array access for a string.
  PSStreamData data(stream, kPSDataSampledFunction, port);
  const bool sampleStream = data.DecodedLength() >= static_cast<int64_t>(kPSMaxStringBytes);
  // Short data uses the string form even if the caller did not offer it. Long data drops the
  // string bit from the offer: 21 (1 + 4 + 16) becomes 20, and 16 stays 16.
  WriteDataSourceFromResource(data, sampleStream ? accepted & ~1 : 1, port);
  return sampleStream;
}

bool Near(double a, double b) { return std::fabs(a - b) < 1e-10; }
// Measured against the truncated value, so a number a hair below an integer does not count;
// PSWriteInterpolation then falls back to writing the quotient.
bool Integral(double v) { return std::fabs(v - std::trunc(v)) < 1e-10; }

// Count is the number of pairs, so twice as many floats are read.
void Pairs(PDPSPrintPortImpl* port, const float* pairs, int32_t count) {
  for (int32_t i = 0; i < count; ++i) Out(port, "%F %F ", D(pairs[2 * i]), D(pairs[2 * i + 1]));
}

// ---- Procedures ----

// The range's lower and upper ends as two arrays, when the function has a range.
void WriteRangeEnds(const Shape& s, PDPSPrintPortImpl* port) {
  // A range of 0 1 -1 1 becomes Range_lo [0 -1] and Range_hi [1 1]. A function without a range
  // gets neither name defined.
  if (!s.range) return;
  Out(port, "/Range_lo [");
  for (int32_t j = 0; j < s.n; ++j) Out(port, "%F ", D(s.range[2 * j]));
  Out(port, "] def\n/Range_hi [");
  for (int32_t j = 0; j < s.n; ++j) Out(port, "%F ", D(s.range[2 * j + 1]));
  Out(port, "] def\n");
}

void WriteExponentialProcedure(const CTesselContainerRef& function, const Shape& s,
                               PDPSPrintPortImpl* port) {
  const Interp data = InterpOf(function);
  // Seven is the exact number of entries that can follow: Domain, Range_lo, Range_hi, C0, C1, N
  // and DimOut. Raise it with each new entry, since a level 1 dictionary cannot grow.
  Out(port, "[7 dict begin\n");
  Out(port, "/Domain [%F %F] def\n", D(s.domain[0]), D(s.domain[1]));
  WriteRangeEnds(s, port);
  Out(port, "/C0 [");
  for (int32_t j = 0; j < s.n; ++j) Out(port, "%F ", data.c0 ? D(data.c0[j]) : 0.0);
  Out(port, "] def\n/C1 [");
  for (int32_t j = 0; j < s.n; ++j) Out(port, "%F ", data.c1 ? D(data.c1[j]) : 1.0);
  Out(port, "] def\n");
  Out(port, "/N %F def\n/DimOut %d def\n", D(data.n), s.n);
  // The dictionary stays on the stack after the open bracket, and aload pop spreads the body
  // behind it. The closing bracket and cvx turn this into one executable array that carries its
  // own dictionary, which begin opens at each call.
  Out(port,
      "currentdict end {begin domainClip applyInterpFunc end} bind aload pop] cvx readonly\n");
}

// For k functions there are k - 1 bounds and k encode pairs. The list is held by reference, the
// two arrays by raw pointer.
struct Stitch {
  CTesselContainerRef list;
  const float* bounds = nullptr;
  const float* encode = nullptr;
  int32_t k = 0;
};
Stitch StitchOf(const CTesselContainerRef& function) {
  Stitch data;
  GrafonFunctionGetStitchData(function, data.list, &data.bounds, &data.encode);
  if (data.list.Empty()) BadFunction();
  auto count =
      TesselSlot<GrafonGetIntProc>(data.list.Procs(), GrafonFunctionListSlot::GetNumFunctions);
  data.k = count ? count(data.list.Get()) : 0;
  // Bounds may be missing only for a single part, which has no inner boundary to store.
  if (data.k < 1 || !data.encode || (data.k > 1 && !data.bounds)) BadFunction();
  return data;
}
// Raises instead of answering an empty reference, so callers can write the part at once.
CTesselContainerRef StitchPart(const Stitch& data, int32_t i) {
  auto nth = TesselSlot<GetNthProc>(data.list.Procs(), GrafonFunctionListSlot::GetNthFunction);
  CTesselContainerRef part;
  if (nth) part.InitGrafonFunction(nth(data.list.Get(), i));
  if (part.Empty()) BadFunction();
  return part;
}

// The parts of a stitching function as dictionaries, each followed by separator: from the PDF
// Functions array when a resource has it, else from the graphics manager's list.
void WriteStitchParts(const Stitch& data, Function* resource, bool inProcedure,
                      const char* separator, PDPSPrintPortImpl* port) {
  if (resource) {
    const CosObj obj = resource->key.obj;
    // PDF stores some function types as streams and others as plain dictionaries; either way the
    // entries are looked up in a dictionary.
    const CosObj dict = CosObjGetType(obj) == CosStream ? CosStreamDict(obj) : obj;
    const CosObj parts = CosDictGetByString(dict, "Functions");
    // Bounds and Encode are written for k parts taken from the graphics manager, so a PDF array of
    // another length would leave them out of step with Functions.
    if (CosObjGetType(parts) != CosArray || CosArrayLength(parts) != data.k) BadFunction();
    for (int32_t i = 0; i < data.k; ++i) {
      Resource<Function> part(CosArrayGet(parts, i));
      Function* f = Function::Of(part);
      if (!f) BadFunction();
      // The part is written through its own resource, so one that the job has already defined can
      // be named instead of written again.
      f->EmitPS(kPSFunctionDictionary, 0, port->container);
      Out(port, "%s", separator);
    }
    return;
  }
  for (int32_t i = 0; i < data.k; ++i) {
    // Parts go out as dictionaries even inside a stitching procedure, and inProcedure is handed
    // down so that a sampled part knows whether it may read from the job.
    WriteFunction(StitchPart(data, i), kPSFunctionDictionary, inProcedure, 0, port);
    Out(port, "%s", separator);
  }
}

void WriteStitchingProcedure(const CTesselContainerRef& function, const Shape& s,
                             Function* resource, bool inProcedure, PDPSPrintPortImpl* port) {
  const Stitch data = StitchOf(function);
  // Eight entries follow at most: Domain, Range_lo, Range_hi, Encode, Bounds, Functions, DimOut
  // and NumParts.
  Out(port, "[8 dict begin");
  Out(port, "/Domain [%F %F] def\n", D(s.domain[0]), D(s.domain[1]));
  WriteRangeEnds(s, port);
  Out(port, "/Encode [");
  Pairs(port, data.encode, data.k);
  // The domain ends are put around the inner bounds, giving k + 1 values: with domain 0 1 and
  // bounds 0.25 0.5 the array is [0 0.25 0.5 1]. Part i then lies between entries i and i + 1. The
  // dictionary form writes the inner bounds only.
  Out(port, "] def\n/Bounds [%F ", D(s.domain[0]));
  for (int32_t i = 0; i + 1 < data.k; ++i) Out(port, "%F ", D(data.bounds[i]));
  Out(port, "%F] def\n/Functions [\n", D(s.domain[1]));
  WriteStitchParts(data, resource, inProcedure, "\n", port);
  Out(port, "] def\n/DimOut %d def\n/NumParts %d def\n", s.n, data.k);
  Out(port,
      "currentdict end {begin domainClip encodeInput applyStitchFunc end} bind aload pop] cvx "
      "readonly\n");
}

// Answers the parsed program and raises when there is none, so the result is not null.
const GrafonCalcProcedure* ProgramOf(const CTesselContainerRef& function) {
  auto get = TesselSlot<GrafonFunctionGetPCFunctionDataProc>(function.Procs(),
                                                             GrafonFunctionSlot::GetPCFunctionData);
  if (!get) BadFunction();
  const GrafonCalcProcedure* program = nullptr;
  Check(get(function.Get(), &program));
  if (!program) BadFunction();
  return program;
}

// True when the decoded program text holds a percent sign: its comments could end the job's
// data blocks or read as structuring comments, so it is written from its parsed form instead.
bool ProgramHasComment(CosObj stream) {
  OpenASStream in(CosStreamOpenStm(stream, 2));
  if (!in.Get()) ASRaise(kASErrNoMemory);
  char buffer[kProgramPiece];
  for (;;) {
    // A read shorter than the buffer ends the scan, and only the bytes actually read are searched,
    // so stale bytes from the previous piece cannot match.
    const uint32_t got = ASStmRead(buffer, 1, kProgramPiece, in.Get());
    if (std::memchr(buffer, '%', got)) return true;
    if (got < kProgramPiece) break;
  }
  // A short read happens at the end of the data and also on failure; the flag tells them apart.
  // Without this test a broken stream would pass as a program free of comments.
  if (in.Get()->flags & kASStmError) ASRaise(kASErrNoMemory);
  return false;
}

void WriteCalculatorProc(const CTesselContainerRef& function, Function* resource,
                         PDPSPrintPortImpl* port) {
  // Without a resource the object is null and the parsed form is used.
  const CosObj stream = resource ? resource->key.obj : CosNewNull();
  if (resource && CosObjGetType(stream) == CosStream && !ProgramHasComment(stream)) {
    // The stream is opened a second time because the scan for comments has consumed the first one.
    OpenASStream in(CosStreamOpenStm(stream, 2));
    if (!in.Get()) ASRaise(kASErrNoMemory);
    PSCopyStream(in.Get(), port->stream, kProgramPiece);
    // Text already copied cannot be taken back, so a failed read has to abort the writer instead
    // of leaving half a procedure in the job.
    if (in.Get()->flags & kASStmError) ASRaise(kASErrNoMemory);
  } else {
    WriteCalculatorProcedure(ProgramOf(function), port);
  }
  // Applies to both forms, each of which has just left one procedure on the printer's stack.
  Out(port, " bind\n");
}

// Puts the samples on the printer's stack first and the procedure text after them. This order is
// fixed, because the text takes the samples from the stack into /Sample.
void WriteSampledProc(const CTesselContainerRef& function, const Shape& s, int32_t category,
                      Function* resource, bool inProcedure, PDPSPrintPortImpl* port) {
  bool sampleStream = false;
  auto* sampled = dynamic_cast<SampledFunction*>(resource);
  const CosObj stream = sampled ? sampled->key.obj : CosNewNull();
  if (sampled && CosObjGetType(stream) == CosStream) {
    // Only the reusable file is offered for long data: the procedure moves to arbitrary positions
    // and needs a source that can be read again at each call. Short data still arrives as a
    // string.
    sampleStream = WriteResourceSamples(stream, kFormReusable, port);
  } else {
    const Sampled data = SampledOf(function, s);
    // Inside a procedure the text runs later, when the current file stands elsewhere, so the
    // samples have to be a literal there.
    if (inProcedure)
      WriteStringData(data.bytes, data.length, port);
    else
      WriteCurrentFileData(data.bytes, data.length, port);
  }
  WriteSampledProcedure(function, port, category, sampleStream);
}

// The index of the sample at the grid point prm0 ... prm(m-1), the first input fastest.
void WriteSampleIndex(const int32_t* size, int32_t last, PDPSPrintPortImpl* port) {
  if (last < 0) {
    Out(port, "0 ");
    return;
  }
  // With one input the coordinate is itself the index.
  if (last == 0) {
    Out(port, "0 %d %s%d limit ", size[0] - 1, "prm", 0);
    return;
  }
  // Horner's scheme from the last input inwards: ((p(m-1)) S(m-2) mul p(m-2) add) ...
  Out(port, "0 %d %s%d limit ", size[last] - 1, "prm", last);
  // Multiplies by the size of the next faster input before adding its coordinate.
  for (int32_t i = last - 1; i >= 0; --i)
    Out(port, "%d mul 0 %d %s%d limit add ", size[i], size[i] - 1, "prm", i);
}

// Writes code that replaces a bit offset on the stack with the sample found there. A string source
// is indexed with get; a file source is positioned and read byte by byte.
void WriteSampleFetch(int32_t b, bool stream, PDPSPrintPortImpl* port) {
  const char* S = "Sample";
  switch (b) {
    case 1:
    case 2:
    case 4:
      // Splits the offset into the bit within the byte and the byte index. For 2 bits at offset 12
      // that is bit 4 of byte 1; the shift is 4 - 6 = -2 and the mask 3, so a byte 11100100 yields
      // 01.
      Out(port, "dup 7 and exch -3 bitshift\n");
      if (stream)
        Out(port, "%s exch setfileposition %s read pop exch %d sub bitshift %d and ", S, S, 8 - b,
            (1 << b) - 1);
      else
        Out(port, "%s exch get exch %d sub bitshift %d and ", S, 8 - b, (1 << b) - 1);
      break;
    case 8:
      if (stream)
        Out(port, "-3 bitshift %s exch setfileposition %s read pop ", S, S);
      else
        Out(port, "-3 bitshift %s exch get ", S);
      break;
    case 12:
      // A 12-bit sample starts at bit 0 or bit 4 of a byte and spans two bytes. From AB CD EF,
      // offset 0 gives ABC, and offset 12 gives the low half of CD followed by EF, so DEF.
      Out(port, "dup 7 and /bit-offset exch def -3 bitshift /byte-offset exch def\n");
      if (stream)
        Out(port,
            "%s byte-offset setfileposition %s read pop %s byte-offset 1 add setfileposition %s "
            "read pop\n",
            S, S, S, S);
      else
        Out(port, "%s byte-offset get %s byte-offset 1 add get\n", S, S);
      Out(port,
          "bit-offset 0 eq\n{-4 bitshift exch 4 bitshift or}\n{exch 15 and 8 bitshift or} "
          "ifelse\n");
      break;
    case 16:
    case 24:
    case 32:
      // These offsets fall on byte boundaries, so no bit part is kept. The loop starts from 0 and
      // shifts what it has by 8 before adding the next byte, high byte first: 01 02 gives 258.
      Out(port, "-3 bitshift /byte-offset exch def\n");
      if (stream)
        Out(port,
            "0 0 1 %d {byte-offset add %s exch setfileposition %s read pop exch 8 bitshift or} "
            "for\n",
            b / 8 - 1, S, S);
      else
        Out(port, "0 0 1 %d {byte-offset add %s exch get exch 8 bitshift or} for\n", b / 8 - 1, S);
      break;
    default:
      break;
  }
}

}  // namespace

// ---- Entries ----

bool PSCurrentFileDataIsText(PDPSPrintPortImpl* port) {
  // ASCII85Decode is a level 2 filter, so below level 2 the answer is false whatever allowBinary
  // says.
  return !port->Params().allowBinary && port->level >= 2;
}

void PSWriteEncodedBytes(const uint8_t* bytes, uint32_t length, bool text,
                         PDPSPrintPortImpl* port) {
  // The text flag must match the filter the caller has already named in the job.
  EncodingWriter writer(port->stream, Ascii85Filters(text));
  for (uint32_t done = 0; done < length;) {
    const uint32_t piece = std::min(kDataPiece, length - done);
    writer.Write(bytes + done, static_cast<int32_t>(piece));
    done += piece;
  }
  writer.Close();
}

// Only remembers the port's stream; the caller assigns the new one. The destructor puts the old
// stream back when the scope ends, so it has to be created before the first assignment.
PSStreamSwitch::PSStreamSwitch(PDPSPrintPortImpl* port) : port_(port), main_(port->stream) {
  // Pushes out what is buffered for the main stream before text goes to another one.
  ASStmFlush(port->stream);
}
PSStreamSwitch::~PSStreamSwitch() { port_->stream = main_; }

void PSResetSampledProcedureCounter() { tSampledProcedures = 0; }

// A narrow test that answers false, without raising, for anything it cannot confirm. Only an
// exponential function with one input and one output, domain 0 1, range 0 1 or none, and the plain
// formula C0 0, C1 1, N 1 passes; a sampled table that happens to be linear does not.
bool GrafonFunctionIsIdentity(const CTesselContainerRef& function) {
  TesselProcs procs = function.Procs();
  if (function.Empty() || !procs) return false;
  auto type = TesselSlot<GrafonGetIntProc>(procs, GrafonFunctionSlot::GetType);
  auto dimIn = TesselSlot<GrafonGetIntProc>(procs, GrafonFunctionSlot::GetDimIn);
  auto dimOut = TesselSlot<GrafonGetIntProc>(procs, GrafonFunctionSlot::GetDimOut);
  auto domain = TesselSlot<GetFloats>(procs, GrafonFunctionSlot::GetDomain);
  auto range = TesselSlot<GetFloats>(procs, GrafonFunctionSlot::GetRange);
  auto interp = TesselSlot<GrafonFunctionGetInterpFunctionDataProc>(
      procs, GrafonFunctionSlot::GetInterpFunctionData);
  if (!type || !dimIn || !dimOut || !domain || !range || !interp) return false;
  const TesselContainer f = function.Get();
  if (type(f) != kGrafonFunctionExponential || dimIn(f) != 1 || dimOut(f) != 1) return false;
  const float* d = domain(f);
  const float* r = range(f);
  // Exact comparison is intended: a domain or range of another width also clips, which an empty
  // procedure would not do.
  if (!d || d[0] != 0.0f || d[1] != 1.0f) return false;
  if (r && (r[0] != 0.0f || r[1] != 1.0f)) return false;
  const float* c0 = nullptr;
  const float* c1 = nullptr;
  float n = 0;
  if (TesselErr error = interp(f, &c0, &c1, &n)) {
    // The error stays recorded although the answer is only false.
    TesselErrorNote(error);
    return false;
  }
  // Missing C0 and C1 count as their defaults 0 and 1.
  return (!c0 || c0[0] == 0.0f) && (!c1 || c1[0] == 1.0f) && n == 1.0f;
}

bool PSFunctionsEqual(const CTesselContainerRef& a, const CTesselContainerRef& b) {
  // Two empty references are equal; an empty one and a function are not.
  if (a.Empty() || b.Empty()) return a.Empty() && b.Empty();
  if (a.Get() == b.Get()) return true;
  auto equal =
      TesselSlot<GrafonFunctionFunctionEqualProc>(a.Procs(), GrafonFunctionSlot::FunctionEqual);
  // Without a comparison slot, different containers count as unequal.
  return equal && equal(a.Get(), b.Get()) != 0;
}

// A function that carries its PDF resource is written through that resource, which allows a
// reference by name. Otherwise it is written from the graphics manager's data with no resource. An
// empty function falls through to the writers and raises in ShapeOf.
void WriteFunction(const CTesselContainerRef& function, int32_t category, bool inProcedure,
                   int32_t unused, PDPSPrintPortImpl* port) {
  if (!function.Empty()) {
    Resource<Function> attached = Resource<Function>::FromContainer(function.Get());
    if (Function* resource = Function::Of(attached)) {
      resource->EmitPS(category, unused, port->container);
      return;
    }
  }
  if (category == kPSFunctionDictionary)
    WriteFunctionDictionary(function, nullptr, inProcedure, port);
  else
    WriteFunctionProcedure(function, category, nullptr, inProcedure, port);
}

void PSEmitFunctionResource(Function& resource, int32_t category, PDPSPrintPortImpl* port) {
  const CosObj obj = resource.key.obj;
  // In place is the default: a null object, or one the resource tree does not hold, has no name
  // the job could look up.
  bool inPlace = true;
  if (port->resTree && !CosObjIsNull(obj))
    if (const CPDRes* res = port->resTree->FindRes(obj, category))
      inPlace = res->EmitInPlace(port->level) != 0;
  // A reference is written only if the tree holds the object for this very category and does not
  // want it in place at this language level.
  if (inPlace) return PSWriteFunctionInline(resource, category, port);
  PSEmitCosObjName(obj, port);
  Out(port, "/%s findRes ", CategoryName(category));
}

// Builds a resource just for this call and writes the function out in full, even where the job has
// it defined.
void FunctionWriteInline(CosObj function, int32_t category, PDPSPrintPortImpl* port) {
  Resource<Function> made(function);
  Function* resource = Function::Of(made);
  if (!resource) BadFunction();
  PSWriteFunctionInline(*resource, category, port);
}

void PSWriteFunctionInline(Function& resource, int32_t category, PDPSPrintPortImpl* port) {
  // The dictionary category is decided before the names below, since those lead to procedures and
  // not to dictionaries.
  if (category == kPSFunctionDictionary)
    return WriteFunctionDictionary(resource.grafonFunction, &resource, false, port);
  if (resource.name == ASAtomFromString("Identity")) return Out(port, "{}");
  if (resource.name == ASAtomFromString("Default")) {
    // Default means the device's own setting, and the category tells which one. Where there is no
    // such setting the function leaves its operand alone.
    switch (category) {
      case kPSFunctionTransfer:
        return Out(port, "/_defaulttransfer load ");
      case kPSFunctionProcedure:
        return Out(port, "/_defaultblackgeneration load ");
      case kPSFunctionUnderColor:
        return Out(port, "/_defaultundercolorremoval load ");
      default:
        return Out(port, "{}");
    }
  }
  // Another name is taken as a function the printer can find; no data is written for it.
  if (resource.name != ASAtomNull) return Out(port, "/%a /Function findRes ", resource.name);
  WriteFunctionProcedure(resource.grafonFunction, category, &resource, false, port);
}

void WriteFunctionProcedure(const CTesselContainerRef& function, int32_t category,
                            Function* resource, bool inProcedure, PDPSPrintPortImpl* port) {
  // The shape is checked before the identity shortcut, so a malformed function raises here too.
  const Shape s = ShapeOf(function);
  if (GrafonFunctionIsIdentity(function)) return Out(port, "{} ");
  switch (s.type) {
    case kGrafonFunctionExponential:
      return WriteExponentialProcedure(function, s, port);
    case kGrafonFunctionStitching:
      return WriteStitchingProcedure(function, s, resource, inProcedure, port);
    case kGrafonFunctionCalculator:
      return WriteCalculatorProc(function, resource, port);
    default:
      return WriteSampledProc(function, s, category, resource, inProcedure, port);
  }
}

// Writes code that maps the number on the stack from x0..x1 to y0..y1 and holds it at the ends.
// For 0..1 to 0..255 the middle branch is just 255 mul. The ends are constants in the text, so
// they come out exact, with no rounding from the arithmetic.
void PSWriteInterpolation(double x0, double x1, double y0, double y1, PDPSPrintPortImpl* port) {
  Out(port, "dup %F ge {pop %F}\n{dup %F le {pop %F}\n{", x1, y1, x0, y0);
  // A flat target needs no arithmetic, and a source interval of no width would divide by zero
  // below.
  if (Near(y1, y0) || Near(x1, x0)) {
    Out(port, "pop %F ", y0);
  } else {
    // An offset of zero writes nothing, which keeps the common intervals that start at 0 short.
    if (x0 > 0)
      Out(port, "%F sub ", x0);
    else if (x0 < 0)
      Out(port, "%F add ", -x0);
    if (!Near(x1 - x0, y1 - y0)) {
      // The shortest exact form is chosen: 0..255 to 0..1 has the inverse 255 and becomes 255 div,
      // while 0..2 to 0..3 has neither 1.5 nor 0.67 whole and becomes 3 2 div mul.
      const double scale = (y1 - y0) / (x1 - x0);
      const double inverse = (x1 - x0) / (y1 - y0);
      if (Integral(scale))
        Out(port, "%F mul ", std::trunc(scale));
      else if (Integral(inverse))
        Out(port, "%F div ", std::trunc(inverse));
      else
        Out(port, "%F %F div mul ", y1 - y0, x1 - x0);
    }
    if (y0 > 0)
      Out(port, "%F add ", y0);
    else if (y0 < 0)
      Out(port, "%F sub ", -y0);
  }
  Out(port, "\n} ifelse\n} ifelse\n");
}

// Expects the samples on the printer's stack and leaves one executable array. Function and
// sampleStream must describe those same samples, because sizes, depth and fetch code are fixed
// into the text here. For the tint category the blend runs between save and restore, which frees
// the arrays it builds at each call.
void WriteSampledProcedure(const CTesselContainerRef& function, PDPSPrintPortImpl* port,
                           int32_t category, bool sampleStream) {
  const Shape s = ShapeOf(function);
  if (s.type != kGrafonFunctionSampled) BadFunction();
  const Sampled data = SampledOf(function, s);
  const int32_t m = s.m, n = s.n, b = data.bits;
  // One above the highest sample value, 256 for 8 bits. For 32 bits the power itself would not fit
  // the uint32_t below, so the largest value that does is used.
  const double top = b == 32 ? 4294967295.0 : std::ldexp(1.0, b);  // S
  const uint32_t S = static_cast<uint32_t>(top);
  // 1. The dictionary.
  Out(port, "%d dict begin\n", 5 * m + 10);
  // Incremented before writing, so two procedures written between resets on one thread do not
  // share a number.
  Out(port, "/ID %d def\n", ++tSampledProcedures);
  Out(port, "/M %d def\n/N %d def\n", m, n);
  Out(port, "/SampleStream %s def\n", sampleStream ? "true" : "false");
  Out(port, "/SpotFunction %d def\n", category == kPSFunctionSpot ? 1 : 0);
  // 2. Its entries.
  Out(port, "/Domain [");
  Pairs(port, s.domain, m);
  Out(port, "] def\n/Range [");
  Pairs(port, s.range, n);
  Out(port, "] def\n/Size [");
  for (int32_t i = 0; i < m; ++i) Out(port, "%d ", data.size[i]);
  Out(port, "] def\n/BitsPerSample %d def\n/Encode [", b);
  for (int32_t i = 0; i < m; ++i) {
    if (data.encode)
      Out(port, "%F %F ", D(data.encode[2 * i]), D(data.encode[2 * i + 1]));
    else
      Out(port, "%d %d ", 0, data.size[i] - 1);
  }
  Out(port, "] def\n/Decode [");
  // Without a decode array the samples map straight onto the range.
  Pairs(port, data.decode ? data.decode : s.range, n);
  Out(port, "] def\n");
  // 3. The built-in evaluator where the printer has one, else the procedure below.
  Out(port, "/Sample exch def\ncurrentdict end\n[exch %d", kInternalDictKey);
  // The test runs once, when the job defines the function, and picks which body follows the
  // dictionary. The doubled braces make each branch push a procedure instead of running it.
  Out(port, " internaldict /sampledfunction known {{begin %d", kInternalDictKey);
  Out(port, " internaldict /sampledfunction get exec end}} {{begin\n");
  // 4. The inputs, the last on top.
  for (int32_t i = m - 1; i >= 0; --i) {
    // The first input of a spot function is moved up by half a sample step and held at 1; for 8
    // bits the step added is 1/512. From 31 bits on the shift would overflow, so the largest
    // 32-bit value is the divisor.
    if (category == kPSFunctionSpot && i == 0)
      Out(port, "1 %u div add dup 1 gt {pop 1} if ",
          b >= 31 ? 4294967295u : (uint32_t{1} << (b + 1)));
    Out(port, "/%s%d exch def\n", "_x", i);
  }
  // 5. Each input onto its grid.
  for (int32_t i = 0; i < m; ++i) {
    // The name goes first, then the input, then the interpolation code that changes it, and def
    // ties the result to the name.
    Out(port, "/%s%d %s%d\n", "_tmp", i, "_x", i);
    // A missing encode array means the domain spans the whole grid, from 0 to size - 1.
    const double e0 = data.encode ? D(data.encode[2 * i]) : 0.0;
    const double e1 = data.encode ? D(data.encode[2 * i + 1]) : data.size[i] - 1.0;
    PSWriteInterpolation(D(s.domain[2 * i]), D(s.domain[2 * i + 1]), e0, e1, port);
    Out(port, "def\n");
  }
  // 6. The grid cell.
  for (int32_t i = 0; i < m; ++i)
    Out(port, "/%s%d %s%d cvi def\n/%s%d %s%d ceiling cvi def\n", "min", i, "_tmp", i, "max", i,
        "_tmp", i);
  // 7. f(i) blends what f(i+1) gives at both ends of the cell of input i.
  for (int32_t i = 0; i < m; ++i) {
    // Defines f(i) as one of two procedures, chosen at run time. When both cell ends coincide it
    // calls f(i+1) once, which saves fetches and avoids a blend over zero width. Otherwise it
    // calls f(i+1) at both ends, so two inputs off the grid fetch four points.
    Out(port, "/%s%d\n%s%d %s%d eq\n{{", "f", i, "min", i, "max", i);
    // The caller f(i-1) passes its grid coordinate on the stack, and it is stored for the index
    // calculation in f(m). f0 has no caller of this kind and takes nothing.
    if (i > 0) Out(port, "/%s%d exch def ", "prm", i - 1);
    Out(port, "%s%d %s%d}}\n{{", "min", i, "f", i + 1);
    if (i > 0) Out(port, "/%s%d exch def ", "prm", i - 1);
    // Both calls leave an array of outputs; the loop blends them output by output and gathers the
    // results in a new array, which is what the next outer level expects.
    Out(port,
        "\n[%s%d %s%d %s%d %s%d\n0 1 %d {dup 3 index exch get exch 2 index exch get\n%s%d %s%d "
        "%s%d 5 3 roll int\n3 1 roll} for pop pop]\n}} ifelse\ndef\n",
        "min", i, "f", i + 1, "max", i, "f", i + 1, n - 1, "_tmp", i, "min", i, "max", i);
  }
  // 8. f(m) fetches the samples of one grid point.
  Out(port, "/%s%d\n{/%s%d exch def [\n ", "f", m, "prm", m - 1);
  WriteSampleIndex(data.size, m - 1, port);
  // Turns the point's index into a bit offset, as the outputs of one point lie side by side: point
  // 21 with 3 outputs of 8 bits starts at bit 504, so byte 63.
  Out(port, "%d mul ", b * n);
  // With several outputs the offset is kept under each fetched sample, moved on by the depth and
  // dropped at the end. A single output simply uses it up.
  if (n > 1) Out(port, "%d {dup\n", n);
  WriteSampleFetch(b, sampleStream, port);
  if (n > 1) Out(port, "exch %d add} repeat pop\n", b);
  Out(port, "]} def\n");
  // 9. Results round to the sample precision.
  Out(port, "/rnd {%u mul 0.5 add floor %u div} def\n", S, S);
  // 10. The blend.
  if (category == kPSFunctionTint)
    Out(port, "save %s0 aload pop %d -1 roll restore\n", "f", n + 1);
  else
    Out(port, "%s0 aload pop\n", "f");
  // 11. Each output decoded, the last first.
  for (int32_t j = n - 1; j >= 0; --j) {
    const float* r = s.range + 2 * j;
    // Decode may reach beyond the range, so its result is limited afterwards. Without it the
    // interpolation already ends at the range.
    if (data.decode) {
      PSWriteInterpolation(0.0, top - 1.0, D(data.decode[2 * j]), D(data.decode[2 * j + 1]), port);
      Out(port, "%F %F 3 2 roll limit ", D(r[0]), D(r[1]));
    } else {
      PSWriteInterpolation(0.0, top - 1.0, D(r[0]), D(r[1]), port);
    }
    Out(port, "rnd\n");
    // Moves the finished output below the others so that the next one is on top. After n rounds
    // the original order is back: a b c becomes c a b, then b c a, then a b c.
    if (n > 1) Out(port, "%d 1 roll\n", n);
  }
  // 12. The end of both forms.
  Out(port, "end\n}} ifelse bind aload pop] cvx readonly\n");
}

// ---- Sampling on the host ----

namespace {

// Samples per input, chosen so that the grid stays near 2,048 points: two inputs get 45, three get
// 13, four get 7. The minimum of 2 keeps both ends of the domain and keeps s - 1 in GridPoint
// above zero.
int32_t GridSamples(int32_t m, bool plates) {
  if (m == 1) return plates ? 256 : 255;
  const long s = std::lround(std::pow(2048.0, 1.0 / m));
  return static_cast<int32_t>(std::max(2L, s));
}

uint64_t GridPoints(int32_t s, int32_t m) {
  uint64_t points = 1;
  for (int32_t i = 0; i < m; ++i) {
    points *= static_cast<uint64_t>(s);
    // Checked after each factor, so the product cannot wrap. At 2 samples per input, 20 inputs
    // reach the limit exactly and 21 raise.
    if (points > kMaxGridPoints) BadFunction();
  }
  return points;
}

// The inputs of grid point p: the first input varies fastest, the ends exact.
void GridPoint(uint64_t p, int32_t s, int32_t m, const float* domain, float* in) {
  // Reads p as a number in base s, lowest digit first: p = 200 with s = 13 and three inputs gives
  // 5, 2, 1.
  for (int32_t i = 0; i < m; ++i) {
    const int32_t j = static_cast<int32_t>(p % static_cast<uint64_t>(s));
    p /= static_cast<uint64_t>(s);
    const float lo = domain[2 * i], hi = domain[2 * i + 1];
    // The last grid point takes hi itself, since rounding in the formula could land just outside
    // the domain.
    in[i] = j == 0 ? lo : j == s - 1 ? hi : lo + (hi - lo) * static_cast<float>(j) / (s - 1);
  }
}

// In must hold the function's inputs, and out must have room for its outputs.
void Apply(const CTesselContainerRef& function, const float* in, float* out) {
  auto apply = TesselSlot<GrafonFunctionApplyFunctionProc>(function.Procs(),
                                                           GrafonFunctionSlot::ApplyFunction);
  if (!apply) BadFunction();
  Check(apply(function.Get(), in, out));
}

// Rounds to the nearest of 256 steps: 0 within -1..1 gives 127.5 + 0.5, so 128. If lo equals hi,
// one of the first two tests answers before the division.
uint8_t ToByte(double v, double lo, double hi) {
  if (v <= lo) return 0;
  if (v >= hi) return 255;
  return static_cast<uint8_t>((v - lo) * 255.0 / (hi - lo) + 0.5);
}

// Bytes of a sampled dictionary after its "<~": the ASCII85 data and its end marker.
class Ascii85Data {
 public:
  explicit Ascii85Data(ASStm out) : writer_(out, Ascii85Filters(true)) {}
  void Put(uint8_t byte) { writer_.Write(&byte, 1); }
  void Close() { writer_.Close(); }

 private:
  EncodingWriter writer_;
};

// Evaluates the calculator on a regular grid and writes it as an 8-bit table, outputs of a point
// together, the first input fastest. Three inputs give 13 * 13 * 13 = 2,197 points. No Encode or
// Decode is written, so the printer's defaults map the grid to Domain and the bytes to Range.
void WriteCalculatorDictionarySamples(const CTesselContainerRef& function, const Shape& s,
                                      PDPSPrintPortImpl* port) {
  const int32_t count = GridSamples(s.m, false);
  const uint64_t points = GridPoints(count, s.m);
  Out(port, "/BitsPerSample 8\n/Size [");
  for (int32_t i = 0; i < s.m; ++i) Out(port, "%d ", count);
  Out(port, "]\n/DataSource <~");
  Ascii85Data data(port->stream);
  float in[kMaxDimensions], out[kMaxDimensions];
  for (uint64_t p = 0; p < points; ++p) {
    GridPoint(p, count, s.m, s.domain, in);
    Apply(function, in, out);
    for (int32_t j = 0; j < s.n; ++j) data.Put(ToByte(out[j], s.range[2 * j], s.range[2 * j + 1]));
  }
  data.Close();
}

}  // namespace

void WriteFunctionDictionary(const CTesselContainerRef& function, Function* resource,
                             bool inProcedure, PDPSPrintPortImpl* port) {
  const Shape s = ShapeOf(function);
  // Indexed by the graphics manager's type. The last entry is 0 because a calculator function goes
  // out as a sampled one.
  static constexpr int32_t kPostScriptType[] = {0, 2, 3, 0};
  Out(port, "<</FunctionType %d\n/Domain [", kPostScriptType[s.type]);
  Pairs(port, s.domain, s.m);
  Out(port, "]\n");
  if (s.range) {
    Out(port, "/Range [");
    Pairs(port, s.range, s.n);
    Out(port, "]\n");
  }
  switch (s.type) {
    case kGrafonFunctionSampled: {
      const Sampled data = SampledOf(function, s);
      Out(port, "/Order %d\n/BitsPerSample %d\n", data.order, data.bits);
      if (data.encode) {
        Out(port, "/Encode [");
        Pairs(port, data.encode, s.m);
        Out(port, "]\n");
      }
      if (data.decode) {
        Out(port, "/Decode [");
        Pairs(port, data.decode, s.n);
        Out(port, "]\n");
      }
      Out(port, "/Size [");
      for (int32_t i = 0; i < s.m; ++i) Out(port, "%d ", data.size[i]);
      Out(port, "]\n/DataSource ");
      auto* sampled = dynamic_cast<SampledFunction*>(resource);
      // The PDF stream is preferred when there is one, and any of the three data forms will do.
      // Otherwise a string is used inside a procedure or for short data, and longer data is read
      // from the job.
      if (sampled && CosObjGetType(sampled->key.obj) == CosStream)
        WriteResourceSamples(sampled->key.obj, kFormString | kFormFile | kFormReusable, port);
      else if (inProcedure || data.length < kPSMaxStringBytes)
        WriteStringData(data.bytes, data.length, port);
      else
        WriteCurrentFileData(data.bytes, data.length, port);
      break;
    }
    case kGrafonFunctionExponential: {
      const Interp data = InterpOf(function);
      if (data.c0) {
        Out(port, "/C0 [");
        for (int32_t j = 0; j < s.n; ++j) Out(port, "%F ", D(data.c0[j]));
        Out(port, "]\n");
      }
      if (data.c1) {
        Out(port, "/C1 [");
        for (int32_t j = 0; j < s.n; ++j) Out(port, "%F ", D(data.c1[j]));
        Out(port, "]\n");
      }
      Out(port, "/N %F\n", D(data.n));
      break;
    }
    case kGrafonFunctionStitching: {
      const Stitch data = StitchOf(function);
      Out(port, "/Bounds [");
      // Only the k - 1 inner bounds belong in the dictionary; a single part leaves the array
      // empty.
      for (int32_t i = 0; i + 1 < data.k; ++i) Out(port, "%F ", D(data.bounds[i]));
      Out(port, "]\n/Functions [\n");
      WriteStitchParts(data, resource, inProcedure, "", port);
      Out(port, "]\n/Encode [");
      Pairs(port, data.encode, data.k);
      Out(port, "]\n");
      break;
    }
    default:
      WriteCalculatorDictionarySamples(function, s, port);
      break;
  }
  Out(port, ">>\n");
}

// ---- Converted and per-plate sampled functions ----

namespace {

// The shape of the first function gives the domain and the input count for the whole list.
struct ListShape {
  std::vector<CTesselContainerRef> functions;
  Shape first;
};

ListShape FunctionsOf(const CTesselContainerRef& list) {
  ListShape result;
  auto count = TesselSlot<GrafonGetIntProc>(list.Procs(), GrafonFunctionListSlot::GetNumFunctions);
  auto nth = TesselSlot<GetNthProc>(list.Procs(), GrafonFunctionListSlot::GetNthFunction);
  const int32_t k = list.Empty() || !count || !nth ? 0 : count(list.Get());
  // More functions than kMaxDimensions would overrun the colour array that SourceColor fills with
  // one value per function.
  if (k < 1 || k > kMaxDimensions) BadFunction();
  for (int32_t i = 0; i < k; ++i) {
    CTesselContainerRef f;
    f.InitGrafonFunction(nth(list.Get(), i));
    if (f.Empty()) BadFunction();
    result.functions.push_back(f);
  }
  result.first = ShapeOf(result.functions[0]);
  return result;
}

int32_t SpaceComponents(const CTesselContainerRef& space) {
  auto count =
      TesselSlot<GrafonGetIntProc>(space.Procs(), GrafonColorSpaceSlot::NumColorComponents);
  const int32_t n = space.Empty() || !count ? 0 : count(space.Get());
  // The component count sizes reads and writes in fixed arrays, so it is held to the same limit as
  // function dimensions.
  if (n < 1 || n > kMaxDimensions) BadFunction();
  return n;
}

// The source colour at a grid point: one function with every output, or one output each.
void SourceColor(const ListShape& list, int32_t components, const float* in, float* color) {
  // A list of one function must deliver the full colour; a longer list needs exactly one
  // single-output function per component. Any other combination raises, so no component is left
  // unset.
  const int32_t k = static_cast<int32_t>(list.functions.size());
  if (k == 1) {
    if (list.first.n != components) BadFunction();
    Apply(list.functions[0], in, color);
    return;
  }
  if (k != components) BadFunction();
  for (int32_t i = 0; i < k; ++i) {
    float out[kMaxDimensions];
    // Checked before the call, so that a function with several outputs is not silently cut to its
    // first.
    if (ShapeOf(list.functions[i]).n != 1) BadFunction();
    Apply(list.functions[i], in, out);
    color[i] = out[0];
  }
}

void Convert(const CTesselContainerRef& source, const float* color,
             const CTesselContainerRef& target, float* out, PDPSPrintPortImpl* port) {
  auto convert = TesselSlot<GrafonColorSpaceConvertOneColorProc>(
      source.Procs(), GrafonColorSpaceSlot::ConvertOneColor);
  if (!convert) BadFunction();
  Check(convert(source.Get(), color, target.Get(), out, port->colorOptions.Get()));
}

// The target's ranges, or none (0 and 1 for every component).
bool TargetRanges(const CTesselContainerRef& target, int32_t components, float* ranges) {
  // Ranges that do not cover every component are not used, and the caller falls back to 0 and 1.
  const int32_t got = GrafonColorSpaceGetRange(target, ranges);
  return got >= components;
}

}  // namespace

// Folds a function and a colour conversion into one 8-bit table, so the printer goes straight from
// the inputs to the target space. Each grid point is evaluated in the source space, converted and
// rounded: one input and a four-component target make 255 * 4 = 1,020 bytes.
void WriteConvertedSampledFunction(const CTesselContainerRef& functions,
                                   const CTesselContainerRef& source,
                                   const CTesselContainerRef& target, PDPSPrintPortImpl* port) {
  const ListShape list = FunctionsOf(functions);
  const int32_t m = list.first.m;
  const int32_t sourceCount = SpaceComponents(source);
  const int32_t targetCount = SpaceComponents(target);
  float ranges[2 * kMaxDimensions];
  // The same flag chooses the Range text and the scaling of the bytes. They must agree, or the
  // printer would decode the samples to other values.
  const bool ranged = TargetRanges(target, targetCount, ranges);
  const int32_t count = GridSamples(m, false);
  const uint64_t points = GridPoints(count, m);
  Out(port, "<</FunctionType 0\n/Domain [");
  Pairs(port, list.first.domain, m);
  Out(port, "]\n/Range [");
  for (int32_t j = 0; j < targetCount; ++j) {
    if (ranged)
      Out(port, "%F %F ", D(ranges[2 * j]), D(ranges[2 * j + 1]));
    else
      Out(port, "0 1 ");
  }
  Out(port, "]\n/BitsPerSample 8\n/Size [");
  for (int32_t i = 0; i < m; ++i) Out(port, "%d ", count);
  Out(port, "]\n/DataSource <~");
  Ascii85Data data(port->stream);
  float in[kMaxDimensions], color[kMaxDimensions], out[kMaxDimensions];
  for (uint64_t p = 0; p < points; ++p) {
    GridPoint(p, count, m, list.first.domain, in);
    SourceColor(list, sourceCount, in, color);
    Convert(source, color, target, out, port);
    for (int32_t j = 0; j < targetCount; ++j)
      data.Put(ranged ? ToByte(out[j], ranges[2 * j], ranges[2 * j + 1])
                      : ToByte(out[j], 0.0, 1.0));
  }
  data.Close();
  Out(port, ">>\n");
}

// Writes one single-output table to each selected plate's own stream. Mode 1 takes the component
// that belongs to the plate, mode 2 writes a constant table, and a plate with another mode or no
// stream is passed over. Modes must have an entry for each plate in the list.
void WritePlateSampledFunctions(const CTesselContainerRef& functions,
                                const CTesselContainerRef& source,
                                const CTesselContainerRef& target, bool useTarget,
                                const int32_t* modes, PDPSPrintPortImpl* port) {
  const PSPlateList* plates = port->plates;
  if (!plates || !modes) return;
  const ListShape list = FunctionsOf(functions);
  const int32_t m = list.first.m;
  const int32_t count = GridSamples(m, true);
  const uint64_t points = GridPoints(count, m);
  const CTesselContainerRef& space = useTarget ? target : source;
  const int32_t sourceCount = SpaceComponents(source);
  // With a target the values are converted colours; without one they are the outputs of the first
  // function alone, unconverted.
  const int32_t p = useTarget ? SpaceComponents(target) : list.first.n;
  float ranges[2 * kMaxDimensions];
  bool ranged = false;
  if (useTarget) {
    ranged = TargetRanges(target, p, ranges);
  } else if (list.first.range) {
    std::copy(list.first.range, list.first.range + 2 * p, ranges);
    ranged = true;
  }
  // Every value first, held as reals.
  std::vector<float> values(static_cast<size_t>(points) * static_cast<size_t>(p));
  float in[kMaxDimensions], color[kMaxDimensions], out[kMaxDimensions];
  for (uint64_t g = 0; g < points; ++g) {
    GridPoint(g, count, m, list.first.domain, in);
    // A grid point owns p consecutive values, one per component, and the plate loop later picks
    // one column from them.
    float* at = values.data() + g * static_cast<uint64_t>(p);
    if (useTarget) {
      SourceColor(list, sourceCount, in, color);
      Convert(source, color, target, out, port);
      std::copy(out, out + p, at);
    } else {
      Apply(list.functions[0], in, out);
      std::copy(out, out + p, at);
    }
  }
  const int32_t family = GrafonColorSpaceFamily(space);
  const bool invert = useTarget || GrafonColorSpaceFamily(source) != 0;
  // Keeps the main stream and restores it at the end of the function, since the loop below
  // redirects the port.
  const PSStreamSwitch back(port);
  for (int32_t i = 0; i < plates->count; ++i) {
    const PSPlateEntry& plate = plates->entries[i];
    if ((modes[i] != 1 && modes[i] != 2) || !plate.stream) continue;
    int32_t index = 0;
    if (modes[i] == 1) {
      // In these two families the components are matched to plates by colorant name. A plate whose
      // name is not among them keeps -1 and is skipped; of duplicate names the last one wins.
      if (family == 4 || family == 5) {
        auto colorant = TesselSlot<GrafonColorSpaceGetDeviceNColorantProc>(
            space.Procs(), GrafonColorSpaceSlot::GetDeviceNColorant);
        index = -1;
        for (int32_t c = 0; colorant && c < p; ++c) {
          const char* name = colorant(space.Get(), c);
          if (name && ASAtomFromString(name) == plate.colorant) index = c;
        }
      } else if (!(family == 0 && !useTarget)) {
        // The plate's process component is the index: 0 cyan, 1 magenta, 2 yellow, 3 black. A spot
        // plate has -1 and drops out at the next test.
        index = static_cast<int8_t>(plate.kind);
      }
      if (index < 0 || index >= p) continue;
    }
    // From here on the output goes to the plate. This has to come before the data writer is made,
    // because that writer takes the stream once.
    port->stream = plate.stream;
    Out(port, "<</FunctionType 0\n/Domain [");
    for (int32_t d = 0; d < m; ++d) {
      if (modes[i] == 1)
        Out(port, "%F %F ", D(list.first.domain[2 * d]), D(list.first.domain[2 * d + 1]));
      else
        Out(port, "0 1 ");
    }
    Out(port, "]\n/Range [");
    if (modes[i] == 1 && ranged)
      Out(port, "%F %F ", D(ranges[2 * index]), D(ranges[2 * index + 1]));
    else
      Out(port, "0 1 ");
    Out(port, "]\n/BitsPerSample 8\n/Size [");
    for (int32_t d = 0; d < m; ++d) Out(port, "%d ", count);
    Out(port, "]\n/DataSource <~");
    Ascii85Data data(port->stream);
    const double lo = ranged ? ranges[2 * index] : 0.0;
    const double hi = ranged ? ranges[2 * index + 1] : 1.0;
    for (uint64_t g = 0; g < points; ++g) {
      // The constant 255 decodes to 1 under the Range 0 1 written above, whatever the inputs are.
      if (modes[i] == 2) {
        data.Put(255);
        continue;
      }
      double v = values[g * static_cast<uint64_t>(p) + static_cast<uint64_t>(index)];
      // Turned round before scaling: a value of 0.2 becomes 0.8 and, with a range of 0 1, the byte
      // 204.
      if (invert) v = 1.0 - v;
      data.Put(ToByte(v, lo, hi));
    }
    data.Close();
    Out(port, ">>\n");
  }
}

// The function resource's writer, reached from the imaging layer.
namespace {
// The container leads back to the port that is printing. Without one there is nowhere to write, so
// it raises.
void EmitFromResource(Function& resource, int32_t category, intptr_t, TesselContainer container) {
  PDPSPrintPortImpl* port = PSPortOfContainer(container);
  if (!port) ASRaise(kASErrGeneral);
  PSEmitFunctionResource(resource, category, port);
}
// Must have static storage, because the imaging layer is given its address and not a copy made
// here.
const IEFunctionPSProcs kFunctionProcs = {&EmitFromResource};
// The variable exists only so that its initializer registers the procs when the program or library
// loads; the comma expression supplies its value.
[[maybe_unused]] const bool gFunctionProcsSet = (IESetFunctionPSProcs(&kFunctionProcs), true);
}  // namespace
