// Halftones into the job.  Threshold arrays that fit a string go inline; larger ones at the top
// level are read from the current file by the procset's pdf_sethalftone; inside a procedure, where
// nothing can be read from the current file, the job's default stands in for them.
#include "postscript/port/ps_halftone.h"

#include <cstring>
#include <string>
#include <vector>

#include "cos/cos.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_client.h"
#include "frame/binder/tessel_error.h"
#include "frame/grafon/grafon_slots.h"
#include "frame/grafon_client/grafon_objects.h"
#include "imaging/resources/ie_halftone.h"
#include "platform/grafon/grafon_halftone.h"
#include "postscript/job/ps_res_tree.h"
#include "postscript/port/ps_emit_routines.h"
#include "postscript/port/ps_function.h"
#include "postscript/port/ps_port_interfaces.h"
#include "postscript/port/ps_print_port.h"
#include "postscript/port/ps_writers.h"
#include "support/core/as_errors.h"
#include "support/streams/as_stm_formatter.h"

namespace {

// Writes halftone objects as PostScript that either leaves the halftone on the operand stack or,
// with set, makes it current. SetHalftone calls WriteHalftone, which chooses between the job's
// default, the attached resource's EmitPS and WriteHalftoneByType. PSEmitHalftoneResource,
// registered through EmitFromResource, names a resource or goes to WriteHalftoneByType as well.
// That method picks the writer by type, and the type 5 writer calls WriteHalftone again for its
// members. Output goes to port->stream, which the plate loop points at one plate after another.
constexpr int32_t kHalftoneCategory = 7;
constexpr uint32_t kReadPiece = 16384;

template <class... A>
void Out(PDPSPrintPortImpl* port, const char* format, A... args) {
  port->printf(port->stream, format, args...);
}

[[noreturn]] void BadHalftone() { ASRaise(kPSErrBadHalftone); }
// The engine's error is noted with the binder before the raise, since the raise itself carries
// only kPSErrBadHalftone.
void Check(TesselErr error) {
  if (!error) return;
  TesselErrorNote(error);
  BadHalftone();
}

// Without a type method the answer is -1, which WriteHalftoneByType refuses unless
// IsDefaultHalftone has already accepted the halftone.
int32_t TypeOf(const CTesselContainerRef& halftone) {
  auto type = TesselSlot<GrafonGetIntProc>(halftone.Procs(), GrafonHalftoneSlot::GetType);
  return type ? type(halftone.Get()) : -1;
}

// The name word of the halftone makers: interned text, or 0.
const char* NameText(intptr_t word) { return reinterpret_cast<const char*>(word); }

struct Type1 {
  float frequency = 0;
  float angle = 0;
  CTesselContainerRef spot;
  CTesselContainerRef transfer;
  uint8_t accurate = 0;
  const char* name = nullptr;
};
Type1 Type1Of(const CTesselContainerRef& halftone) {
  Type1 p;
  auto get = TesselSlot<GrafonHalftoneGetParametersType1Proc>(
      halftone.Procs(), GrafonHalftoneSlot::GetParametersType1);
  if (!get) BadHalftone();
  TesselContainer spot = nullptr, transfer = nullptr;
  intptr_t name = 0;
  Check(get(halftone.Get(), &p.frequency, &p.angle, &spot, &transfer, &p.accurate, &name));
  p.spot.InitGrafonFunction(spot);
  p.transfer.InitGrafonFunction(transfer);
  p.name = NameText(name);
  return p;
}

CosObj AttachedObject(const CTesselContainerRef& halftone);

// The sizes are width and height for type 6, the sides of the two squares for type 10, and two
// width and height pairs for type 16. The field bytes is the length of the data they call for.
struct Threshold {
  int32_t type = 0;
  int32_t sizes[4] = {};
  uint64_t bytes = 0;
  TesselStreamRef stream;
  CTesselContainerRef transfer;
  std::string nameText;
};
Threshold ThresholdOf(const CTesselContainerRef& halftone, int32_t type) {
  Threshold t;
  t.type = type;
  int32_t values[2] = {};
  if (type == 16) {
    GrafonThreshold16Params p;
    GrafonHalftoneGetType16Params(halftone, p, t.transfer);
    std::memcpy(t.sizes, p.sizes, sizeof t.sizes);
    t.stream = p.stream;
    values[0] = p.values[0];
  } else {
    GrafonThresholdParams p;
    if (type == 6)
      GrafonHalftoneGetType6Params(halftone, p, t.transfer);
    else
      GrafonHalftoneGetType10Params(halftone, p, t.transfer);
    t.sizes[0] = p.width;
    t.sizes[1] = p.height;
    t.stream = p.stream;
    values[0] = p.values[0];
  }
  // The threshold getters answer the name word in 32 bits, too narrow for the maker's text:
  // the name is read from the PDF halftone the object was made from.
  const CosObj obj = AttachedObject(halftone);
  // A halftone stream keeps its name in the stream's dictionary. Without an attached object the
  // type tests fail and nameText stays empty, so no name is written.
  const CosObj dict = CosObjGetType(obj) == CosStream ? CosStreamDict(obj) : obj;
  const CosObj name =
      CosObjGetType(dict) == CosDict ? CosDictGetByString(dict, "HalftoneName") : CosNewNull();
  if (CosObjGetType(name) == CosString) {
    ASInt32 length = 0;
    const char* text = CosStringValue(name, &length);
    if (text && length > 0) t.nameText.assign(text, static_cast<size_t>(length));
  }
  (void)values;
  // The first two sizes must be positive. The second rectangle of type 16 may be 0, which means
  // there is none.
  for (int32_t i = 0; i < (type == 16 ? 4 : 2); ++i)
    if (t.sizes[i] < 0 || (i < 2 && t.sizes[i] == 0)) BadHalftone();
  const auto w = static_cast<uint64_t>(t.sizes[0]), h = static_cast<uint64_t>(t.sizes[1]);
  const auto w2 = static_cast<uint64_t>(t.sizes[2]), h2 = static_cast<uint64_t>(t.sizes[3]);
  // Type 6 with 4 by 3 needs 12 bytes, type 10 with squares of 4 and 3 needs 16 + 9 = 25, and type
  // 16 with 4 by 4 and 2 by 2 needs 2 * (16 + 4) = 40, at two bytes a sample. Sizes below 2^31
  // keep each of these sums within 64 bits.
  t.bytes = type == 6 ? w * h : type == 10 ? w * w + h * h : 2 * (w * h + w2 * h2);
  // The length is later handed to PSWriteEncodedBytes as 32 bits, so a larger one would be cut.
  if (t.bytes > UINT32_MAX) BadHalftone();
  return t;
}

// The threshold bytes from the start of the stream; a stream that ends early is refused.
std::vector<uint8_t> ReadThresholds(Threshold& t) {
  std::vector<uint8_t> data(static_cast<size_t>(t.bytes));
  if (!TesselStreamRefBindSimple(t.stream) || !TesselStreamRefBindRewindable(t.stream))
    BadHalftone();
  // The same halftone can be written more than once, for instance to several plates; without the
  // rewind a second read would start where the first one ended.
  Check(TesselSlot<TesselRewindableStreamRewindProc>(
      t.stream.Rewindable(), TesselRewindableStreamMethod::Rewind)(t.stream.Get()));
  auto read =
      TesselSlot<TesselSimpleStreamReadProc>(t.stream.Simple(), TesselSimpleStreamMethod::Read);
  size_t done = 0;
  while (done < data.size()) {
    const auto want = static_cast<int32_t>(std::min<size_t>(kReadPiece, data.size() - done));
    int32_t got = 0;
    Check(read(t.stream.Get(), &got, data.data() + done, want));
    // A read that succeeds but gives nothing would otherwise keep this loop running forever.
    if (got <= 0) BadHalftone();
    // Capped at want, so that an overstated count cannot carry done past the end of the buffer.
    done += static_cast<size_t>(std::min(got, want));
  }
  return data;
}

void WriteName(const char* name, PDPSPrintPortImpl* port) {
  if (!name || !*name) return;
  Out(port, "/%a ", ASAtomFromString("HalftoneName"));
  ASStmPutPSName(port->stream, name, static_cast<uint32_t>(std::strlen(name)),
                 port->Params().allowBinary != 0, false);
  Out(port, "%s", port->separator);
}

// An empty transfer function leaves the key out altogether, since a key without a value would
// shift the pairs of the dictionary.
void WriteTransfer(const CTesselContainerRef& transfer, bool inProcedure, PDPSPrintPortImpl* port) {
  if (transfer.Empty()) return;
  Out(port, "/%a ", ASAtomFromString("TransferFunction"));
  WriteFunction(transfer, kPSFunctionTransfer, inProcedure, 0, port);
}

void WriteSet(bool set, PDPSPrintPortImpl* port) {
  if (set) Out(port, "sethalftone\n");
}

// With set false, the default halftone stays on the stack as a value, which is what a type 5
// dictionary needs for a member.
void WriteDefault(bool set, PDPSPrintPortImpl* port) {
  Out(port, "_defaulthalftone ");
  WriteSet(set, port);
}

void WriteType1(const CTesselContainerRef& halftone, bool inProcedure, bool set,
                PDPSPrintPortImpl* port) {
  const Type1 p = Type1Of(halftone);
  const char* S = port->separator;
  Out(port, "<<\n");
  WriteName(p.name, port);
  Out(port, "/%a %d%s /%a %F%s /%a %F%s\n/%a ", ASAtomFromString("HalftoneType"), 1, S,
      ASAtomFromString("Frequency"), static_cast<double>(p.frequency), S, ASAtomFromString("Angle"),
      static_cast<double>(p.angle), S, ASAtomFromString("SpotFunction"));
  // A predefined spot function is a function resource given by name: written as its name.
  WriteFunction(p.spot, kPSFunctionSpot, inProcedure, 0, port);
  Out(port, "%s ", S);
  if (!p.transfer.Empty()) {
    WriteTransfer(p.transfer, inProcedure, port);
    Out(port, "%s ", S);
  }
  // PostScript takes a missing AccurateScreens as false, so only true is written.
  if (p.accurate) Out(port, "/%a %s%s ", ASAtomFromString("AccurateScreens"), "true", S);
  Out(port, ">>\n");
  WriteSet(set, port);
}

// The type 5 halftone takes one of two forms: with host plates, each printed plate gets a single
// halftone in its own stream; otherwise one dictionary holds the default and a member for each
// colorant.
void WriteType5(const CTesselContainerRef& halftone, bool inProcedure, bool set,
                PDPSPrintPortImpl* port) {
  auto get = TesselSlot<GrafonHalftoneGetParametersType5Proc>(
      halftone.Procs(), GrafonHalftoneSlot::GetParametersType5);
  if (!get) BadHalftone();
  TesselContainer first = nullptr, list = nullptr;
  intptr_t name = 0;
  Check(get(halftone.Get(), &first, &list, &name));
  CTesselContainerRef fallback, members;
  fallback.InitGrafonHalftone(first);
  members.InitGrafonHalftoneList(list);
  TesselProcs procs = members.Procs();
  auto count = TesselSlot<GrafonHalftoneListGetNumHalftonesProc>(
      procs, GrafonHalftoneListSlot::GetNumHalftones);
  auto nth = TesselSlot<GrafonHalftoneListGetNthHalftoneProc>(
      procs, GrafonHalftoneListSlot::GetNthHalftone);
  auto colorant = TesselSlot<GrafonHalftoneListGetNthColorantProc>(
      procs, GrafonHalftoneListSlot::GetNthColorant);
  const int32_t k = members.Empty() || !count ? 0 : count(members.Get());
  // A missing method gives an empty member or an empty colorant name rather than an error;
  // WriteHalftone then writes an empty member as the default halftone.
  auto member = [&](int32_t i, std::string* text) {
    CTesselContainerRef sub;
    if (nth) sub.InitGrafonHalftone(nth(members.Get(), i));
    const TesselAtom atom = colorant ? colorant(members.Get(), i) : nullptr;
    const char* chars = atom ? TesselStringAtomText(atom) : nullptr;
    *text = chars ? chars : "";
    return sub;
  };
  const char* S = port->separator;
  if (port->plates) {
    // Each printed plate gets the halftone of its colorant, or the default one.
    const PSStreamSwitch back(port);
    for (int32_t p = 0; p < port->plates->count; ++p) {
      const PSPlateEntry& plate = port->plates->entries[p];
      // Printed plates only: those printed and with a stream of their own.
      if (!PSPlatePrints(plate)) continue;
      // The first member whose colorant is the plate's wins. With members for Cyan and Magenta,
      // the Magenta plate gets the second one, and a plate for another colorant keeps the
      // fallback.
      CTesselContainerRef chosen = fallback;
      for (int32_t i = 0; i < k; ++i) {
        std::string text;
        CTesselContainerRef sub = member(i, &text);
        if (!sub.Empty() && ASAtomFromString(text.c_str()) == plate.colorant) {
          chosen = sub;
          break;
        }
      }
      port->stream = plate.stream;
      // The caller's set is passed on because every plate has a stream of its own and needs its
      // own sethalftone there.
      WriteHalftone(chosen, inProcedure, set, port);
    }
    return;
  }
  Out(port, "<<\n");
  WriteName(NameText(name), port);
  Out(port, "/%a %d%s\n/%a ", ASAtomFromString("HalftoneType"), 5, S, ASAtomFromString("Default"));
  // Members are written with set false: each is a value inside the open dictionary, and a
  // sethalftone here would take it off the stack and leave its key without one.
  WriteHalftone(fallback, inProcedure, false, port);
  Out(port, "%s\n", S);
  for (int32_t i = 0; i < k; ++i) {
    std::string text;
    CTesselContainerRef sub = member(i, &text);
    ASStmPutPSName(port->stream, text.data(), static_cast<uint32_t>(text.size()),
                   port->Params().allowBinary != 0, true);
    WriteHalftone(sub, inProcedure, false, port);
    Out(port, "%s\n", S);
  }
  Out(port, ">>\n");
  WriteSet(set, port);
}

void WriteSizes(const Threshold& t, PDPSPrintPortImpl* port) {
  if (t.type == 10) {
    Out(port, "/%a %d /%a %d\n", ASAtomFromString("Xsquare"), t.sizes[0],
        ASAtomFromString("Ysquare"), t.sizes[1]);
    return;
  }
  Out(port, "/%a %d /%a %d\n", ASAtomFromString("Width"), t.sizes[0], ASAtomFromString("Height"),
      t.sizes[1]);
  // The second rectangle is written only when both of its sides are nonzero, so 4, 4, 0, 0 gives
  // Width and Height alone.
  if (t.type == 16 && t.sizes[2] != 0 && t.sizes[3] != 0)
    Out(port, "/%a %d /%a %d\n", ASAtomFromString("Width2"), t.sizes[2],
        ASAtomFromString("Height2"), t.sizes[3]);
}

// One writer serves all the pieces, so they form a single string: 40,000 bytes go in as 16,384,
// 16,384 and 7,232. Close comes only after the last piece.
void WriteThresholdString(const std::vector<uint8_t>& data, PDPSPrintPortImpl* port) {
  ASCIIstringWriter writer(port->stream, port->Params().allowBinary != 0, port->level);
  for (size_t done = 0; done < data.size(); done += kReadPiece) {
    const size_t piece = std::min<size_t>(kReadPiece, data.size() - done);
    writer.Write(data.data() + done, static_cast<int32_t>(piece));
  }
  writer.Close();
}

void WriteThresholdHalftone(const CTesselContainerRef& halftone, int32_t type, bool inProcedure,
                            bool set, PDPSPrintPortImpl* port) {
  Threshold t = ThresholdOf(halftone, type);
  // The limits differ at the edge: an array of exactly kPSMaxStringBytes is already too big for
  // type 6 but still fits for types 10 and 16.
  const bool tooBig = type == 6 ? t.bytes >= kPSMaxStringBytes : t.bytes > kPSMaxStringBytes;
  if (inProcedure && tooBig) {
    // One default halftone, and the comment ends its line: what follows must not be commented
    // out.
    Out(port, "_defaulthalftone %%%% Original is too big to define inside a procedure.\n");
    WriteSet(set, port);
    return;
  }
  // Read in full before any output, so that a stream that ends early raises before half a
  // dictionary is in the job.
  const std::vector<uint8_t> data = ReadThresholds(t);
  // A type 6 array that fits a string is written as type 3, the PostScript type that takes its
  // thresholds as a string; type 6 itself reads them from a file.
  if (type == 6 && !tooBig) {
    Out(port, "<</%a 3\n", ASAtomFromString("HalftoneType"));
    WriteName(t.nameText.c_str(), port);
    WriteSizes(t, port);
    WriteTransfer(t.transfer, inProcedure, port);
    Out(port, "/Thresholds ");
    WriteThresholdString(data, port);
    Out(port, ">>\n");
    WriteSet(set, port);
    return;
  }
  // Only types 10 and 16 that fit a string get here: the two returns above have taken type 6 and
  // the arrays that are too big.
  if (inProcedure) {
    Out(port, "<</%a %d\n", ASAtomFromString("HalftoneType"), type);
    WriteName(t.nameText.c_str(), port);
    WriteSizes(t, port);
    WriteTransfer(t.transfer, inProcedure, port);
    Out(port, "/Thresholds ");
    WriteThresholdString(data, port);
    // PostScript reads type 16 thresholds from a file, so the filter makes one of the string just
    // written.
    if (type == 16) Out(port, "0 () /SubFileDecode filter ");
    Out(port, ">>\n");
    WriteSet(set, port);
    return;
  }
  // Saves the halftone in force below the dictionary, because pdf_sethalftone makes the new one
  // current even when the caller only wants it as a value.
  if (!set) Out(port, "currenthalftone\n");
  Out(port, "<</%a %d\n", ASAtomFromString("HalftoneType"), type);
  WriteName(t.nameText.c_str(), port);
  WriteSizes(t, port);
  WriteTransfer(t.transfer, inProcedure, port);
  Out(port, "/_Filters ");
  // One flag decides both the ASCII85 filter named in the dictionary and the encoding of the bytes
  // after it; the two must agree or the printer misreads the data.
  const bool text = PSCurrentFileDataIsText(port);
  // The bytes must follow the single space after pdf_sethalftone directly, as the printer goes on
  // reading the current file from there.
  Out(port, "[currentfile %s] >> pdf_sethalftone ", text ? "/ASCII85Decode filter" : "");
  PSWriteEncodedBytes(data.data(), static_cast<uint32_t>(data.size()), text, port);
  Out(port, "\n");
  // The stack holds the old halftone and then the new one; exch brings the old one to the top and
  // sethalftone puts it back in force, leaving the new one as the value.
  if (!set) Out(port, "currenthalftone exch sethalftone\n");
}

// The PDF halftone the graphics-manager halftone was made from, when it came from the page.
CosObj AttachedObject(const CTesselContainerRef& halftone) {
  Resource<Halftone> attached = Resource<Halftone>::FromContainer(halftone.Get());
  Halftone* resource = Halftone::Of(attached);
  return resource ? resource->key.obj : CosNewNull();
}

// Accepts the name Default itself, or a dictionary or stream whose HalftoneName is that string.
// The length is compared too, so a longer name that begins with Default does not match.
bool NamedDefault(CosObj obj) {
  if (CosObjGetType(obj) == CosName) return CosNameValue(obj) == ASAtomFromString("Default");
  CosObj dict = CosObjGetType(obj) == CosStream ? CosStreamDict(obj) : obj;
  if (CosObjGetType(dict) != CosDict) return false;
  const CosObj name = CosDictGetByString(dict, "HalftoneName");
  if (CosObjGetType(name) != CosString) return false;
  ASInt32 length = 0;
  const char* text = CosStringValue(name, &length);
  return text && length == 7 && std::memcmp(text, "Default", 7) == 0;
}

}  // namespace

bool IsDefaultHalftone(const CTesselContainerRef& halftone, PDPSPrintPortImpl* port) {
  if (halftone.Empty()) return true;
  const int32_t type = TypeOf(halftone);
  if (type == 1) {
    const Type1 p = Type1Of(halftone);
    if (p.spot.Empty() || (p.name && std::strcmp(p.name, "Default") == 0)) return true;
  }
  if (NamedDefault(AttachedObject(halftone))) return true;
  // Types 10 and 16 came with LanguageLevel 3. At level 2 a type 6 halftone is still written,
  // while these two become the default.
  if (port->level < 3 && (type == 10 || type == 16)) return true;
  // At level 1 only type 1 is written, and type 5 too when the job makes a separable EPS.
  if (port->level == 1 && type != 1 && !(type == 5 && port->Params().separableEPS)) return true;
  return false;
}

void WriteHalftone(const CTesselContainerRef& halftone, bool inProcedure, bool set,
                   PDPSPrintPortImpl* port) {
  // A type 5 halftone on plates passes by its attached resource, so that WriteType5 can choose a
  // member for each plate instead of one resource name standing for all of them.
  if (port->plates && !halftone.Empty() && TypeOf(halftone) == 5)
    return WriteHalftoneByType(halftone, inProcedure, set, port);
  if (IsDefaultHalftone(halftone, port)) return WriteDefault(set, port);
  Resource<Halftone> attached = Resource<Halftone>::FromContainer(halftone.Get());
  if (Halftone* resource = Halftone::Of(attached))
    return resource->EmitPS(inProcedure, set, port->container);
  WriteHalftoneByType(halftone, inProcedure, set, port);
}

void WriteHalftoneByType(const CTesselContainerRef& halftone, bool inProcedure, bool set,
                         PDPSPrintPortImpl* port) {
  // Tested again here because PSEmitHalftoneResource and the plate case of WriteHalftone arrive
  // without having tested it.
  if (IsDefaultHalftone(halftone, port)) return WriteDefault(set, port);
  const int32_t type = TypeOf(halftone);
  switch (type) {
    case 1:
      return WriteType1(halftone, inProcedure, set, port);
    case 5:
      return WriteType5(halftone, inProcedure, set, port);
    case 6:
    case 10:
    case 16:
      return WriteThresholdHalftone(halftone, type, inProcedure, set, port);
    default:
      BadHalftone();
  }
}

void PSEmitHalftoneResource(Halftone& resource, bool inProcedure, bool set,
                            PDPSPrintPortImpl* port) {
  const CosObj obj = resource.key.obj;
  // The halftone is written out in full unless the resource tree knows its object and says
  // otherwise; without a tree, or with a null object, there is no resource to name.
  bool inPlace = true;
  if (port->resTree && !CosObjIsNull(obj))
    if (const CPDRes* res = port->resTree->FindRes(obj, kHalftoneCategory))
      inPlace = res->EmitInPlace(port->level) != 0;
  if (inPlace) return WriteHalftoneByType(resource.grafonHalftone, inProcedure, set, port);
  // The object's name, then /Halftone and findRes, fetch the halftone defined earlier in the job
  // and leave it on the stack for sethalftone.
  PSEmitCosObjName(obj, port);
  Out(port, "/%s findRes ", "Halftone");
  WriteSet(set, port);
}

TesselErr PDPSPrintPortImpl::SetHalftone(const CTesselContainerRef& halftone) {
  Keep([&] {
    PrintGStateRec& g = *gstate.get();
    if (g.Unknown() || !Params().emitHalftones) return;
    // Setting the object already in force writes nothing.
    if (halftone.Get() == g.halftone.Get()) return;
    // When the old and the new halftone both come down to the job's default, nothing is written,
    // but the new object is still recorded below for the next comparison.
    if (!(IsDefaultHalftone(halftone, this) && IsDefaultHalftone(g.halftone, this)))
      WriteHalftone(halftone, !g.pageLevel, true, this);
    // Recorded only after the write, so if that raises, the graphics state keeps the old halftone
    // and a later call with the same one tries again.
    g.halftone = halftone;
  });
  return nullptr;
}

namespace {
void EmitFromResource(Halftone& resource, bool inProcedure, bool set, TesselContainer container) {
  PDPSPrintPortImpl* port = PSPortOfContainer(container);
  // The resource hands over only a container; one that does not belong to a print port has no
  // stream to write to, so this raises.
  if (!port) ASRaise(kASErrGeneral);
  PSEmitHalftoneResource(resource, inProcedure, set, port);
}
// Registered by address, so the table has to have static storage.
const IEHalftonePSProcs kHalftoneProcs = {&EmitFromResource};
// The comma expression runs the registration while the program's static objects are set up, before
// a resource's EmitPS can need it in a job; the bool exists only to carry that call.
[[maybe_unused]] const bool gHalftoneProcsSet = (IESetHalftonePSProcs(&kHalftoneProcs), true);
}  // namespace
