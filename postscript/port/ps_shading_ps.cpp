// Shading paint servers written as PostScript: level 3 dictionaries with their mesh data, and the
// emulations below level 3.
#include "postscript/port/ps_shading_ps.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "cos/cos.h"
#include "frame/binder/tessel_binding.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_error.h"
#include "frame/grafon/grafon_creators.h"
#include "frame/grafon/grafon_slots.h"
#include "frame/grafon/grafon_tables.h"
#include "imaging/ie_resource.h"
#include "imaging/ip_grafon_wrappers.h"
#include "imaging/resources/ie_shading.h"
#include "platform/grafon/grafon.h"
#include "platform/grafon/grafon_functions.h"
#include "postscript/port/ps_color_space.h"
#include "postscript/port/ps_conversion_target.h"
#include "postscript/port/ps_emit_routines.h"
#include "postscript/port/ps_function.h"
#include "postscript/port/ps_pattern_paint.h"
#include "postscript/port/ps_print_port.h"
#include "postscript/port/ps_shading_raster.h"
#include "postscript/port/ps_shading_samples.h"
#include "postscript/port/ps_writers.h"
#include "support/core/as_errors.h"
#include "support/streams/as_stm_formatter.h"

namespace {

// Turns a shading server into PostScript: ReadShading gathers its parameters into one ShadingInfo,
// and WriteShading then has them written as a level 3 dictionary or as emulating code, depending
// on the port's level and NeedsShadingEmulation. A Choice made from that record settles the output
// colour space, and the writers of colours, functions and mesh data must share it so that their
// numbers fit the space written. Mesh data travels as bit-packed records padded to whole bytes,
// copied as they are or rewritten when colours change. With host plates the output goes to several
// plate streams, so port->stream is switched for a while and must be put back.
constexpr int32_t kMax = 32;
constexpr size_t kPiece = 16384;

double D(float v) { return static_cast<double>(v); }

// Writes to whatever port->stream is at the moment of the call, so a stream switch in force sends
// the text to that plate.
template <class... A>
void Out(PDPSPrintPortImpl* port, const char* format, A... args) {
  port->printf(port->stream, format, args...);
}

// Everything the writers read of a shading server.
struct ShadingInfo {
  // One of the kPSShading kinds; -1 when the server is empty or cannot tell its type.
  int32_t kind = -1;
  CTesselContainerRef space, functions, source;
  // The meaning depends on the kind: x0 x1 y0 y1 of the domain for a function shading, x0 y0 x1 y1
  // for an axial one, x0 y0 r0 x1 y1 r1 for a radial one.
  float coords[6] = {};
  float matrix[6] = {1, 0, 0, 1, 0, 0};
  // Index 0 is the start of the axis or the first circle, index 1 the end.
  uint8_t extend[2] = {};
  float background[kMax] = {};
  uint8_t hasBackground = 0;
  float box[4] = {};
  bool hasBox = false;
  uint8_t antiAlias = 0;
  float domain[2] = {0, 1};
  int32_t meshWord = 0;  // mesh type, or vertices per row of a lattice
  // Mesh data source.
  TesselContainer stream = nullptr;
  // Bits per coordinate, bits per component, components per colour and bits per flag. When the
  // shading has a function, the writers take one value per colour in place of n.
  int32_t bc = 0, bp = 0, n = 0, bf = 0;
  // The coordinate decode ranges, in the order xmin xmax ymin ymax.
  float xy[4] = {};
  // Component i has its low end at 2i and its high end at 2i + 1.
  float colorRanges[2 * kMax] = {};
};

int32_t KindOf(const CTesselContainerRef& server) {
  if (server.Empty() || !server.Procs()) return -1;
  auto getType = TesselSlot<int32_t (*)(TesselContainer)>(server.Procs(), GrafonPaintSlot::GetType);
  return getType ? getType(server.Get()) : -1;
}

// Raises instead of returning a record that is half filled: an unknown kind, a mesh source that
// refuses its parameters, an unusable mesh layout and a missing colour space all end here. The
// writers therefore use the fields without checking them again.
ShadingInfo ReadShading(const CTesselContainerRef& server) {
  ShadingInfo s;
  s.kind = KindOf(server);
  // Everything comes from the server itself: the servers that sh fits to the clip and that
  // patterns bound to it were made by the content machine, not from a PDF shading.
  switch (s.kind) {
    case kPSShadingFunction:
      server.GrafonPaintGetFunctionShadingParameters(s.space, s.functions, s.coords, s.matrix,
                                                     s.extend, s.background, &s.hasBackground,
                                                     &s.antiAlias);
      break;
    case kPSShadingAxial:
      server.GrafonPaintGetAxialShadingParameters(s.space, s.functions, s.coords, s.matrix,
                                                  s.extend, s.background, &s.hasBackground,
                                                  s.domain, &s.antiAlias);
      break;
    case kPSShadingRadial:
      server.GrafonPaintGetRadialShadingParameters(s.space, s.functions, s.coords, s.matrix,
                                                   s.extend, s.background, &s.hasBackground,
                                                   s.domain, &s.antiAlias);
      break;
    case kPSShadingMesh:
    case kPSShadingLattice: {
      int32_t word = 0;
      if (s.kind == kPSShadingMesh)
        server.GrafonPaintGetTriangleShadingParameters(s.space, s.functions, s.source, s.matrix,
                                                       s.background, &s.hasBackground, &word,
                                                       &s.antiAlias);
      else
        server.GrafonPaintGetLatticeShadingParameters(s.space, s.functions, s.source, s.matrix,
                                                      s.background, &s.hasBackground, &word,
                                                      &s.antiAlias);
      s.meshWord = word;
      auto params = s.source.Empty()
                        ? nullptr
                        : TesselSlot<GrafonDataSourceGetStreamMeshDataSourceParametersProc>(
                              GetGrafonDataSourceProcs(),
                              GrafonDataSourceSlot::GetStreamMeshDataSourceParameters);
      if (!params) ASRaise(kASErrNoMemory);
      if (TesselErr error =
              params(s.source.Get(), &s.stream, &s.bc, s.xy, &s.bp, s.colorRanges, &s.n, &s.bf)) {
        // Without the source there is no mesh to write, so this error is noted and raised, unlike
        // a refused box.
        TesselErrorNote(error);
        ASRaise(kASErrNoMemory);
      }
      // A lattice needs two vertices per row to form a cell; for the other meshes the word must be
      // shading type 4, 6 or 7. The limit on n matters because later loops index arrays of kMax
      // entries with it.
      const bool meshOk = s.kind == kPSShadingLattice
                              ? s.meshWord >= 2
                              : (s.meshWord == 4 || s.meshWord == 6 || s.meshWord == 7);
      if (!meshOk || s.n < 1 || s.n > kMax || !s.stream) ASRaise(kASErrNoMemory);
      break;
    }
    default:
      ASRaise(kASErrNoMemory);
  }
  if (s.space.Empty()) ASRaise(kASErrNoMemory);
  auto getBox =
      TesselSlot<GrafonPaintGetBoundingBoxProc>(server.Procs(), GrafonPaintSlot::GetBoundingBox);
  int32_t hasBox = 0;
  if (getBox) {
    // A refused box costs no more than the /BBox entry, so the error is dropped and hasBox stays
    // false.
    if (TesselErr error = getBox(server.Get(), s.box, &hasBox))
      TesselErrorRelease(error);
    else
      s.hasBox = hasBox != 0;
  }
  return s;
}

// A mesh's word already is its PostScript shading type. A lattice's word is its row length, so
// type 5 has to come from the kind.
int32_t NativeType(const ShadingInfo& s) {
  switch (s.kind) {
    case kPSShadingFunction:
      return 1;
    case kPSShadingAxial:
      return 2;
    case kPSShadingRadial:
      return 3;
    case kPSShadingMesh:
      return s.meshWord;
    default:
      return 5;
  }
}

bool Identity(const float* m) {
  return m[0] == 1 && m[1] == 0 && m[2] == 0 && m[3] == 1 && m[4] == 0 && m[5] == 0;
}

// The output colour-space choice for the shading.
struct Choice {
  CTesselContainerRef conversion, delivered;
  uint8_t chosen = 0;
  bool converting = false;
  // Points either into this object or into the ShadingInfo it was made from, so the record must
  // outlive the choice, and a copied Choice would still point into the first one.
  const CTesselContainerRef* written = nullptr;

  Choice(const ShadingInfo& s, PDPSPrintPortImpl* port) {
    uint8_t convert = 0;
    chosen = PSImageConversionTarget(s.space, conversion, delivered, convert, port);
    // A conversion asked for without a target space counts as none; code that sees converting set
    // can then use conversion without testing it.
    converting = convert && !conversion.Empty();
    written = delivered.Empty() ? &s.space : &delivered;
  }
};

// The colorants of a DeviceN space that are not "None", written as strings.
void KeptColorantNames(const CTesselContainerRef& space, PDPSPrintPortImpl* port) {
  // The names come out in component order, the order in which the callers write the kept values,
  // so name and value pair up by position.
  const int32_t n = std::clamp(PSColorSpaceComponents(space), 0, kMax);
  for (int32_t i = 0; i < n; ++i) {
    const char* name = PSColorSpaceColorant(space, i);
    if (!PSIsNoneColorant(name ? name : "")) Out(port, "%S ", name ? name : "");
  }
}

// Converted colours have left the DeviceN space, so its "None" colorants no longer matter for
// them.
bool DropsNone(const ShadingInfo& s, const Choice& c) {
  return !c.converting && PSColorSpaceFamily(s.space) == kPSFamilyDeviceN &&
         PSColorSpaceHasNoneColorant(s.space);
}

void KeepFlags(const CTesselContainerRef& space, bool* keep, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const char* name = PSColorSpaceColorant(space, i);
    keep[i] = !PSIsNoneColorant(name ? name : "");
  }
}

void WriteFunctions(const ShadingInfo& s, const PSShadingFunctions& list, bool inProcedure,
                    PDPSPrintPortImpl* port, const bool* keep) {
  // A single function is written bare and several as an array. A keep list is indexed by function,
  // so it may be given only when there is one function per component.
  if (list.Count() == 1 && !keep) {
    WriteFunction(list.Nth(0), kPSFunctionDictionary, inProcedure, 0, port);
    return;
  }
  Out(port, "[");
  for (int32_t i = 0; i < list.Count(); ++i)
    if (!keep || keep[i]) WriteFunction(list.Nth(i), kPSFunctionDictionary, inProcedure, 0, port);
  Out(port, "]");
  (void)s;
}

// Writes the entries common to the shading types. Where "None" colorants are dropped, background
// and function appear twice in a knownColorants? conditional, the kept components first and the
// full list second, so the choice falls on the printer when the code runs.
void WriteCommon(ShadingInfo& s, const Choice& c, bool inProcedure, PDPSPrintPortImpl* port) {
  Out(port, "/ColorSpace ");
  WriteColorSpace(*c.written, port, c.chosen != 0, true);
  Out(port, "\n");
  // The space marked is the one written, which after a conversion is not the shading's own.
  PSMarkProcessColorants(*c.written, port, nullptr);
  const bool none = DropsNone(s, c);
  const int32_t n = std::clamp(PSColorSpaceComponents(s.space), 0, kMax);
  bool keep[kMax] = {};
  if (none) KeepFlags(s.space, keep, n);
  if (s.hasBackground) {
    float bg[kMax] = {};
    int32_t count = n;
    if (c.converting) {
      PSShadingConvert(s.space, s.background, c.conversion, bg, port, false);
      // The count follows the target space: a one-component spot colour converted to CMYK needs
      // four numbers here.
      count = std::clamp(PSColorSpaceComponents(c.conversion), 0, kMax);
    } else {
      std::copy(s.background, s.background + kMax, bg);
    }
    Out(port, "/Background");
    if (none) {
      Out(port, "[");
      KeptColorantNames(s.space, port);
      Out(port, "] knownColorants? { [");
      for (int32_t i = 0; i < n; ++i)
        if (keep[i]) Out(port, "%F ", D(bg[i]));
      Out(port, "]}{\n");
    }
    Out(port, " [");
    for (int32_t i = 0; i < count; ++i) Out(port, "%F ", D(bg[i]));
    Out(port, "]\n");
    if (none) Out(port, "} ifelse\n");
  }
  if (s.hasBox)
    Out(port, "/BBox [%F %F %F %F]\n", D(s.box[0]), D(s.box[1]), D(s.box[2]), D(s.box[3]));
  if (s.antiAlias) Out(port, "/AntiAlias true\n");
  const PSShadingFunctions list(s.functions);
  // A mesh without a function carries colour components in its vertices, so there is nothing more
  // to write.
  if (list.Empty()) return;
  Out(port, "/Function ");
  // Function and colour conversion are folded into one sampled function that answers in the target
  // space. No "None" branch is needed, since DropsNone is false when converting.
  if (c.converting) {
    WriteConvertedSampledFunction(s.functions, s.space, c.conversion, port);
  } else {
    // One function is rebuilt without the "None" outputs; one that cannot be (a calculator
    // function, or nothing kept) leaves the full form alone.
    CTesselContainerRef derived;
    if (none && list.Count() == 1) derived = PSDeriveFunction(list.Nth(0), keep);
    // Several functions can be thinned out just when each gives one component. For the colorants
    // Cyan, None and Gold with three functions, the first branch gets functions 0 and 2 and the
    // second all three.
    const bool branch = none && (list.Count() == 1 ? !derived.Empty() : list.Count() == n);
    if (branch) {
      Out(port, "[");
      KeptColorantNames(s.space, port);
      Out(port, "] knownColorants? { \n");
      if (list.Count() == 1)
        WriteFunction(derived, kPSFunctionDictionary, inProcedure, 0, port);
      else
        WriteFunctions(s, list, inProcedure, port, keep);
      Out(port, "}{\n");
    }
    WriteFunctions(s, list, inProcedure, port, nullptr);
    if (branch) Out(port, "} ifelse\n");
  }
  Out(port, "\n");
}

// Radial shading in a pattern whose zero circle lies on the other: extending past the circle
// would paint the plane, so that end is closed and its colour becomes the background.
void MendDegenerateCone(ShadingInfo& s, int32_t paint) {
  // Limited to patterns because sh ignores a shading's background, and to shadings without a
  // background so that none is overwritten. Both ends must be extended for the case to arise.
  if (s.kind != kPSShadingRadial || paint == 1 || s.hasBackground || !s.extend[0] || !s.extend[1])
    return;
  const double dx = double(s.coords[3]) - s.coords[0], dy = double(s.coords[4]) - s.coords[1];
  const double d2 = dx * dx + dy * dy;
  const double r0 = s.coords[2], r1 = s.coords[5];
  // The centres must lie apart, and exactly one of the radii must be zero.
  if (d2 == 0 || (r0 != 0) == (r1 != 0)) return;
  const double other = r0 == 0 ? r1 : r0;
  // The zero circle lies on the other when that radius equals the distance of the centres,
  // compared here as squares. Radius 50 at distance 50 gives 0 and is mended; radius 50.01 gives
  // about 0.0004 and is left alone.
  if (std::fabs(other * other / d2 - 1.0) > 0.0002) return;
  const PSShadingFunctions list(s.functions);
  if (list.Empty()) return;
  // The colour comes from the end whose circle has a radius: with r0 zero that is the end of the
  // domain, and extend[1] is the side closed below.
  const float t = r0 == 0 ? s.domain[1] : s.domain[0];
  list.Evaluate(&t, s.background, std::clamp(PSColorSpaceComponents(s.space), 0, kMax));
  s.hasBackground = 1;
  s.extend[r0 == 0 ? 1 : 0] = 0;
}

// ---- Mesh data ----

std::vector<uint8_t> MeshBytes(const ShadingInfo& s) {
  // The whole mesh is gathered in memory because a record may straddle two pieces of the source.
  std::vector<uint8_t> bytes;
  PSForEachDataSourcePiece(s.stream, [&](const uint8_t* data, int32_t count) {
    try {
      bytes.insert(bytes.end(), data, data + count);
    } catch (const std::bad_alloc&) {
      // A failed allocation is turned into the port's own kind of error, which the slot around
      // this code can keep.
      ASRaise(kASErrNoMemory);
    }
  });
  return bytes;
}

// Here p is the size of one whole colour in bits: three components of 8 bits give 24. A lattice
// has no edge flags, so its flag width is forced to 0 whatever the source reported.
PSMeshLayout LayoutOf(const ShadingInfo& s, int32_t components) {
  PSMeshLayout layout;
  layout.type = s.kind == kPSShadingLattice ? 5 : s.meshWord;
  layout.bf = layout.type == 5 ? 0 : s.bf;
  layout.bc = s.bc;
  layout.p = components * s.bp;
  return layout;
}

using BitReader = PSMeshBitReader;

class BitWriter {
 public:
  void Write(uint32_t v, int32_t bits) {
    // Bits go out highest first, and a fresh zero byte is added when one is full, so an unfinished
    // last byte is already padded with zeros. Writing 5 in 3 bits gives 0xA0.
    for (int32_t i = bits - 1; i >= 0; --i, ++at_) {
      if ((at_ & 7) == 0) bytes_.push_back(0);
      if ((v >> i) & 1u) bytes_.back() |= static_cast<uint8_t>(0x80u >> (at_ & 7));
    }
  }
  void Copy(BitReader& in, uint64_t bits) {
    // A run of coordinates can be far longer than one 32-bit value, so it moves in steps of 16
    // bits; the last call takes the 0 to 15 bits that remain.
    for (; bits >= 16; bits -= 16) Write(in.Read(16), 16);
    Write(in.Read(static_cast<int32_t>(bits)), static_cast<int32_t>(bits));
  }
  std::vector<uint8_t>& Bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t at_ = 0;
};

// Coordinates and colours of a record of the type and flag.
void RecordShape(int32_t type, uint32_t flag, int32_t* coordinates, int32_t* colors) {
  // A patch whose flag is not 0 borrows one edge from the patch before it, so it leaves out four
  // points, which are eight coordinates, and two colours. A triangle or lattice vertex is one
  // point with one colour.
  switch (type) {
    case 6:
      *coordinates = flag == 0 ? 24 : 16;
      *colors = flag == 0 ? 4 : 2;
      break;
    case 7:
      *coordinates = flag == 0 ? 32 : 24;
      *colors = flag == 0 ? 4 : 2;
      break;
    default:
      *coordinates = 2;
      *colors = 1;
  }
}

// Rewrites a record: flag and coordinates copied, each colour's components given to fn, which
// writes the new colour.
template <class Fn>
std::vector<uint8_t> Rewrite(const PSMeshLayout& layout, const uint8_t* record, uint32_t flag,
                             int32_t n, int32_t bits, Fn fn) {
  // The record must hold all the bytes that PSMeshRecordSize gives for this layout and flag, since
  // the reader is given no length.
  int32_t coordinates = 0, colors = 0;
  RecordShape(layout.type, flag, &coordinates, &colors);
  BitReader in(record);
  BitWriter out;
  out.Copy(in, uint64_t(layout.bf) + uint64_t(coordinates) * uint64_t(layout.bc));
  for (int32_t c = 0; c < colors; ++c) {
    uint32_t raw[kMax] = {};
    for (int32_t i = 0; i < n && i < kMax; ++i) raw[i] = in.Read(bits);
    // The fields arrive unscaled. The writer may put out fewer or narrower ones, as long as it
    // does the same for each colour and the dictionary announces that layout.
    fn(raw, out);
  }
  // Bytes() answers a reference, so without the move the record would be copied.
  return std::move(out.Bytes());
}

// A procedure of strings receiving records whole, pieces of about 16 KB.
class RecordPieces {
 public:
  explicit RecordPieces(Writer& writer) : writer_(writer) {}
  void Add(const uint8_t* record, size_t size) {
    // The flush comes before the append so that no record is split between two strings: with
    // 16,000 bytes waiting, a record of 500 starts a new piece. A record larger than the limit
    // goes out whole in a piece of its own.
    if (!piece_.empty() && piece_.size() + size > kPiece) Flush();
    piece_.insert(piece_.end(), record, record + size);
  }
  void Flush() {
    if (piece_.empty()) return;
    writer_.Write(piece_.data(), static_cast<int32_t>(piece_.size()));
    piece_.clear();
  }

 private:
  Writer& writer_;
  std::vector<uint8_t> piece_;
};

// A procedure of strings holding every record rewritten (Rewrite): the n fields of bits of each
// colour go to colour, which writes the new colour.
template <class Colour>
void WriteRewrittenMesh(const PSMeshLayout& layout, const std::vector<uint8_t>& data, int32_t n,
                        int32_t bits, PDPSPrintPortImpl* port, Colour colour) {
  ImageStringsWriter writer(port, PSFilterList{});
  RecordPieces pieces(writer);
  PSForEachMeshRecord(
      layout, data.data(), data.size(), [&](const uint8_t* record, uint32_t, uint32_t flag) {
        // The flag is read from the source record, because it decides how many coordinates come
        // before the first colour.
        const std::vector<uint8_t> r = Rewrite(layout, record, flag, n, bits, colour);
        pieces.Add(r.data(), r.size());
      });
  // The last piece is usually part full and would be lost if the writer were closed first.
  pieces.Flush();
  writer.Close();
}

// A vertex colour of the mesh's fields, each mapped onto its decode range, converted into the
// choice's target space.
void ConvertVertexColour(const ShadingInfo& s, const Choice& c, const uint32_t* raw,
                         PDPSPrintPortImpl* port, float* converted) {
  // The largest value that bp bits can hold. It maps to the high end of the range: at 8 bits with
  // the range 0 to 1, a raw 128 becomes 128/255, about 0.502.
  const double top = std::ldexp(1.0, s.bp) - 1.0;
  float color[kMax] = {};
  for (int32_t i = 0; i < s.n; ++i) {
    const double lo = s.colorRanges[2 * i], hi = s.colorRanges[2 * i + 1];
    const double v = lo + (hi - lo) * raw[i] / top;
    // A decode range may run downwards, so the limits are sorted before clamping.
    color[i] = static_cast<float>(std::clamp(v, std::min(lo, hi), std::max(lo, hi)));
  }
  PSShadingConvert(s.space, color, c.conversion, converted, port, false);
}

void WriteMeshTail(bool painting, PDPSPrintPortImpl* port) {
  // When painting, sh reads the data once, straight through. A shading kept for a pattern may be
  // painted again, so its data goes into a reusable stream that can be rewound. The painting
  // format takes no number and ignores the 2.
  Out(port,
      painting ? "0 () /SubFileDecode filter >> sh\n"
               : "<</Intent %d>> /ReusableStreamDecode filter >>\n",
      2);
}

void WriteDecodeStart(const ShadingInfo& s, PDPSPrintPortImpl* port) {
  // The array is left open; the caller adds a pair for each colour value and the closing bracket.
  Out(port, "/Decode [%F %F %F %F ", D(s.xy[0]), D(s.xy[1]), D(s.xy[2]), D(s.xy[3]));
}

void WriteMeshBits(const ShadingInfo& s, int32_t componentBits, PDPSPrintPortImpl* port) {
  Out(port, "/BitsPerCoordinate %d\n/BitsPerComponent %d\n", s.bc, componentBits);
  // Lattice vertices carry no flag, and the layout made by LayoutOf leaves it out of the records
  // too.
  if (s.kind != kPSShadingLattice) Out(port, "/BitsPerFlag %d\n", s.bf);
}

void WriteConvertedMesh(const ShadingInfo& s, const Choice& c, bool painting,
                        PDPSPrintPortImpl* port) {
  // The new colours have the target's component count, 8 bits each, over 0 to 1, so the bit depth
  // and the decode pairs written below no longer follow the source.
  const int32_t m = std::clamp(PSColorSpaceComponents(c.conversion), 1, kMax);
  WriteMeshBits(s, 8, port);
  WriteDecodeStart(s, port);
  for (int32_t i = 0; i < m; ++i) Out(port, "0 1 ");
  Out(port, "]\n/DataSource ");
  const std::vector<uint8_t> data = MeshBytes(s);
  WriteRewrittenMesh(
      LayoutOf(s, s.n), data, s.n, s.bp, port, [&](const uint32_t* raw, BitWriter& out) {
        float converted[kMax] = {};
        ConvertVertexColour(s, c, raw, port, converted);
        // Adding 0.5 rounds to the nearest step: a component of 0.5 becomes 128. Clamping first
        // keeps the value within a byte.
        for (int32_t i = 0; i < m; ++i)
          out.Write(static_cast<uint32_t>(0.5 + 255.0 * std::clamp(D(converted[i]), 0.0, 1.0)), 8);
      });
  WriteMeshTail(painting, port);
}

void WriteMeshData(const ShadingInfo& s, const Choice& c, bool painting, PDPSPrintPortImpl* port) {
  const bool hasFunction = !PSShadingFunctions(s.functions).Empty();
  // Vertex colours are converted just when they are colours. With a function they are parameters,
  // and WriteCommon has already put the conversion into the function.
  if (c.converting && !hasFunction) {
    WriteConvertedMesh(s, c, painting, port);
    return;
  }
  WriteMeshBits(s, s.bp, port);
  const std::vector<uint8_t> data = MeshBytes(s);
  const int32_t values = hasFunction ? 1 : s.n;
  const PSMeshLayout layout = LayoutOf(s, values);
  // The data is written twice, first with the kept components alone. Each branch ends the
  // dictionary itself, so the conditional closes after the dictionary and, when painting, after
  // sh.
  if (!hasFunction && DropsNone(s, c)) {
    bool keep[kMax] = {};
    // This layout still describes the source records with all n components; the callback is what
    // leaves fields out.
    KeepFlags(s.space, keep, s.n);
    Out(port, "[");
    KeptColorantNames(s.space, port);
    Out(port, "] knownColorants? {\n");
    WriteDecodeStart(s, port);
    for (int32_t i = 0; i < s.n; ++i)
      if (keep[i]) Out(port, "%F %F ", D(s.colorRanges[2 * i]), D(s.colorRanges[2 * i + 1]));
    Out(port, "]\n/DataSource ");
    WriteRewrittenMesh(layout, data, s.n, s.bp, port, [&](const uint32_t* raw, BitWriter& out) {
      for (int32_t i = 0; i < s.n; ++i)
        if (keep[i]) out.Write(raw[i], s.bp);
    });
    WriteMeshTail(painting, port);
    Out(port, "}{\n");
  }
  const bool none = !hasFunction && DropsNone(s, c);
  WriteDecodeStart(s, port);
  for (int32_t i = 0; i < values; ++i) {
    if (port->Params().hostColorConversion && !hasFunction)
      Out(port, "0 1 ");
    else
      Out(port, "%F %F ", D(s.colorRanges[2 * i]), D(s.colorRanges[2 * i + 1]));
  }
  Out(port, "]\n/DataSource ");
  // Counts the bytes of the records that will be written, which need not be the length of the
  // source data.
  uint64_t whole = 0;
  PSForEachMeshRecord(layout, data.data(), data.size(),
                      [&](const uint8_t*, uint32_t size, uint32_t) { whole += size; });
  // Data painted at once goes into a single string when it stays below the string limit. Longer
  // data, and the data of a shading to be kept, goes out as a procedure of strings behind a
  // filter.
  if (!painting || whole >= kPSMaxStringBytes) {
    ImageStringsWriter writer(port, PSFilterList{});
    PSCopyMeshRecords(layout, data.data(), data.size(), writer);
    if (painting)
      Out(port, "0 () /SubFileDecode filter >> sh\n");
    else
      Out(port, "<</Intent %d>> /ReusableStreamDecode filter\n>>\n", 2);
  } else {
    ASCIIstringWriter writer(port->stream, port->Params().allowBinary != 0, port->level);
    PSCopyMeshRecords(layout, data.data(), data.size(), writer);
    Out(port, ">> sh\n");
  }
  if (none) Out(port, "} ifelse\n");
}

// Plate kinds of the shading's space, one per plate; null without host plates.
const int32_t* PlateKinds(const ShadingInfo& s, PDPSPrintPortImpl* port, int32_t* kinds) {
  // The answer is the caller's own buffer, so it must have room for kPSMaxPlates entries and
  // outlive the result. EmulateRamp also reads null as the sign that there are no plates.
  if (!port->plates) return nullptr;
  std::fill(kinds, kinds + kPSMaxPlates, 0);
  SetPlateStates(s.space, port, kinds);
  return kinds;
}

// A knocked-out plate counts as well: it receives the same shape in white, which clears what lies
// below.
bool Marked(const int32_t* kinds, int32_t i) {
  return kinds[i] == kPSPlatePaints || kinds[i] == kPSPlateKnockedOut;
}

// One format into the stream of every painting and knocked-out plate, formatted as C formats it
// ("%f" with six decimals).
void PlatesPrintf(PDPSPrintPortImpl* port, const int32_t* kinds, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // A text that would not fit in the buffer raises before any plate has received it, so the plates
  // do not end up with a cut entry.
  if (length < 0 || static_cast<size_t>(length) >= sizeof text) ASRaise(kASErrNoMemory);
  const PSPlateList* plates = port->plates;
  for (int32_t i = 0; i < plates->count; ++i)
    if (Marked(kinds, i) && plates->entries[i].stream)
      ASStmPutString(plates->entries[i].stream, text);
}

// The plate's component of the space the colours are written in, or -1.
int32_t PlateComponent(const ShadingInfo& s, const Choice& c, const PSPlateEntry& plate) {
  return PSColorantIndex(c.converting ? c.conversion : s.space, c.converting, plate);
}

// Mesh records for one plate: flag and coordinates, then one byte per colour.
void WritePlateMesh(const ShadingInfo& s, const Choice& c, bool hasFunction, bool knockedOut,
                    int32_t m, const std::vector<uint8_t>& data, PDPSPrintPortImpl* port) {
  const int32_t values = hasFunction ? 1 : s.n;
  const PSMeshLayout layout = LayoutOf(s, values);
  const bool gray = !c.converting && PSColorSpaceFamily(s.space) == kPSFamilyGray;
  const double top = std::ldexp(1.0, s.bp) - 1.0;
  WriteRewrittenMesh(layout, data, values, s.bp, port, [&](const uint32_t* raw, BitWriter& out) {
    // On a gray plate 255 is white, so a knocked-out plate keeps this value for all its vertices.
    uint32_t byte = 255;
    if (!knockedOut && hasFunction) {
      // The value is the function's parameter and is just scaled to a byte: at 12 bits, 2048
      // becomes 128. The plate's own function turns it into a tone.
      byte = s.bp == 8 ? raw[0] : static_cast<uint32_t>(raw[0] * 255.0 / top + 0.5);
    } else if (!knockedOut && c.converting) {
      float converted[kMax] = {};
      ConvertVertexColour(s, c, raw, port, converted);
      byte = static_cast<uint32_t>(0.5 + 255.0 * std::clamp(D(converted[m]), 0.0, 1.0));
      // The component is an amount of ink while the plate is gray, where 0 is black, so full ink
      // goes from 255 to 0.
      byte = 255 - byte;
    } else if (!knockedOut) {
      // The index m is within the components here, because the caller asks for a knockout when it
      // is not. At 16 bits the high byte is taken; other depths are scaled with rounding.
      byte = s.bp == 8    ? raw[m]
             : s.bp == 16 ? raw[m] >> 8
                          : static_cast<uint32_t>(raw[m] * 255.0 / top + 0.5);
      if (!gray) byte = 255 - byte;
    }
    out.Write(byte, 8);
  });
}

// Host separations: the dictionary goes to every painting and knocked-out plate as a gray
// shading; inside a pattern definition the other plates get a placeholder pattern shading.
void WritePlateDictionaries(ShadingInfo& s, bool inProcedure, int32_t paint,
                            PDPSPrintPortImpl* port) {
  // Mending comes before the background is looked at, since it may supply one.
  MendDegenerateCone(s, paint);
  const Choice c(s, port);
  int32_t buffer[kPSMaxPlates];
  const int32_t* kinds = PlateKinds(s, port, buffer);
  const PSPlateList* plates = port->plates;
  PlatesPrintf(port, kinds, "<</ShadingType %d\n/ColorSpace /DeviceGray\n", NativeType(s));
  const bool gray = !c.converting && PSColorSpaceFamily(s.space) == kPSFamilyGray;
  float bg[kMax] = {};
  if (s.hasBackground) {
    if (c.converting)
      PSShadingConvert(s.space, s.background, c.conversion, bg, port, false);
    else
      std::copy(s.background, s.background + kMax, bg);
  }
  {
    // The plates take turns as the port's stream, and the one from before returns when this block
    // ends.
    const PSStreamSwitch back(port);
    for (int32_t i = 0; s.hasBackground && i < plates->count; ++i) {
      const PSPlateEntry& plate = plates->entries[i];
      if (!Marked(kinds, i) || !plate.stream) continue;
      port->stream = plate.stream;
      const int32_t m = kinds[i] == kPSPlatePaints ? PlateComponent(s, c, plate) : -1;
      Out(port, "/Background [");
      // A plate without a component of its own gets white. Otherwise ink is turned into gray, so
      // 0.3 of ink is written as 0.7; a gray shading's value already is a gray.
      if (m < 0)
        Out(port, "1 ");
      else
        Out(port, "%F ", gray ? D(bg[m]) : 1.0 - D(bg[m]));
      Out(port, "]\n");
    }
  }
  if (s.hasBox)
    PlatesPrintf(port, kinds, "/BBox [%f %f %f %f]\n", D(s.box[0]), D(s.box[1]), D(s.box[2]),
                 D(s.box[3]));
  if (s.antiAlias) PlatesPrintf(port, kinds, "/AntiAlias true\n");
  const bool hasFunction = !PSShadingFunctions(s.functions).Empty();
  if (hasFunction) {
    PlatesPrintf(port, kinds, "/Function ");
    // One call serves all the plates, since what each needs from the functions depends on its
    // component and on its kind.
    WritePlateSampledFunctions(s.functions, s.space, c.conversion, c.converting, kinds, port);
    PlatesPrintf(port, kinds, "\n");
  }
  switch (s.kind) {
    case kPSShadingFunction:
      // An identity matrix is the PostScript default and is left out, as are a domain of 0 to 1
      // and ends that are not extended below.
      if (!Identity(s.matrix))
        PlatesPrintf(port, kinds, "/Matrix [%f %f %f %f %f %f]\n", D(s.matrix[0]), D(s.matrix[1]),
                     D(s.matrix[2]), D(s.matrix[3]), D(s.matrix[4]), D(s.matrix[5]));
      if (!(s.coords[0] == 0 && s.coords[1] == 1 && s.coords[2] == 0 && s.coords[3] == 1))
        PlatesPrintf(port, kinds, "/Domain [%f %f %f %f]\n", D(s.coords[0]), D(s.coords[1]),
                     D(s.coords[2]), D(s.coords[3]));
      break;
    case kPSShadingAxial:
    case kPSShadingRadial:
      if (s.kind == kPSShadingAxial)
        PlatesPrintf(port, kinds, "/Coords [%f %f %f %f]\n", D(s.coords[0]), D(s.coords[1]),
                     D(s.coords[2]), D(s.coords[3]));
      else
        PlatesPrintf(port, kinds, "/Coords [%f %f %f %f %f %f]\n", D(s.coords[0]), D(s.coords[1]),
                     D(s.coords[2]), D(s.coords[3]), D(s.coords[4]), D(s.coords[5]));
      if (!(s.domain[0] == 0 && s.domain[1] == 1))
        PlatesPrintf(port, kinds, "/Domain [%f %f]\n", D(s.domain[0]), D(s.domain[1]));
      if (s.extend[0] || s.extend[1])
        PlatesPrintf(port, kinds, "/Extend [%s %s]\n", PSBoolName(s.extend[0]),
                     PSBoolName(s.extend[1]));
      break;
    default: {
      if (s.kind == kPSShadingLattice)
        PlatesPrintf(port, kinds, "/VerticesPerRow %d\n", s.meshWord);
      // WritePlateMesh reduces a colour to one byte, so the component size is 8 and one pair, 0 1,
      // is enough whatever the shading's space. Coordinates and flags keep their widths.
      PlatesPrintf(port, kinds, "/BitsPerCoordinate %d\n/BitsPerComponent 8\n", s.bc);
      if (s.kind != kPSShadingLattice) PlatesPrintf(port, kinds, "/BitsPerFlag %d\n", s.bf);
      PlatesPrintf(port, kinds, "/Decode [%f %f %f %f 0 1]\n/DataSource ", D(s.xy[0]), D(s.xy[1]),
                   D(s.xy[2]), D(s.xy[3]));
      // Read once ahead of the loop, because the plates rewrite the same source in different ways.
      const std::vector<uint8_t> data = MeshBytes(s);
      const PSStreamSwitch back(port);
      for (int32_t i = 0; i < plates->count; ++i) {
        const PSPlateEntry& plate = plates->entries[i];
        if (!Marked(kinds, i) || !plate.stream) continue;
        port->stream = plate.stream;
        const bool out = kinds[i] == kPSPlateKnockedOut;
        const int32_t m = out ? -1 : PlateComponent(s, c, plate);
        WritePlateMesh(s, c, hasFunction, out || (!hasFunction && (m < 0 || m >= s.n)), m, data,
                       port);
        WriteMeshTail(paint == 1, port);
      }
    }
  }
  // For a mesh, WriteMeshTail has already closed the dictionary, and painted it where asked, on
  // each plate.
  if (s.kind != kPSShadingMesh && s.kind != kPSShadingLattice) {
    PlatesPrintf(port, kinds, ">> ");
    if (paint == 1) PlatesPrintf(port, kinds, "sh\n");
  }
  // When the shading is painted at once, an unmarked plate simply receives nothing.
  if (paint == 1 || !port->gstate->procedureRewrite) return;
  for (int32_t i = 0; i < plates->count; ++i) {
    const PSPlateEntry& plate = plates->entries[i];
    if (Marked(kinds, i) || !plate.stream) continue;
    ASStmPrintf(plate.stream,
                "<</ShadingType 2 /Coords [ 100 200 500 200] /ColorSpace /DeviceRGB \n");
    ASStmPrintf(plate.stream,
                "/Function << /FunctionType 2 /Domain [ 0 1] /Range [0 1 0 1 0 1] /C0 [ 0 1 1] "
                "/C1 [ 2.0 0 0] /N 3>> >>\n");
  }
  (void)inProcedure;
}

void WriteDictionary(ShadingInfo& s, bool inProcedure, int32_t paint, PDPSPrintPortImpl* port) {
  if (port->plates) {
    WritePlateDictionaries(s, inProcedure, paint, port);
    return;
  }
  // This changes the record, which is why it is not passed as const, and it has to happen before
  // WriteCommon writes the background.
  MendDegenerateCone(s, paint);
  const Choice c(s, port);
  Out(port, "<</ShadingType %d\n", NativeType(s));
  WriteCommon(s, c, inProcedure, port);
  switch (s.kind) {
    case kPSShadingFunction:
      if (!Identity(s.matrix))
        Out(port, "/Matrix [%F %F %F %F %F %F] \n", D(s.matrix[0]), D(s.matrix[1]), D(s.matrix[2]),
            D(s.matrix[3]), D(s.matrix[4]), D(s.matrix[5]));
      if (!(s.coords[0] == 0 && s.coords[1] == 1 && s.coords[2] == 0 && s.coords[3] == 1))
        Out(port, "/Domain [%F %F %F %F]\n", D(s.coords[0]), D(s.coords[1]), D(s.coords[2]),
            D(s.coords[3]));
      break;
    case kPSShadingAxial:
    case kPSShadingRadial:
      if (s.kind == kPSShadingAxial)
        Out(port, "/Coords [%F %F %F %F]\n", D(s.coords[0]), D(s.coords[1]), D(s.coords[2]),
            D(s.coords[3]));
      else
        Out(port, "/Coords [%F %F %F %F %F %F]\n", D(s.coords[0]), D(s.coords[1]), D(s.coords[2]),
            D(s.coords[3]), D(s.coords[4]), D(s.coords[5]));
      if (!(s.domain[0] == 0 && s.domain[1] == 1))
        Out(port, "/Domain [%F %F]\n", D(s.domain[0]), D(s.domain[1]));
      if (s.extend[0] || s.extend[1])
        Out(port, "/Extend [%s %s]\n", PSBoolName(s.extend[0]), PSBoolName(s.extend[1]));
      break;
    default:
      if (s.kind == kPSShadingLattice) Out(port, "/VerticesPerRow %d\n", s.meshWord);
      // The data writer closes the dictionary and adds sh itself, so the ending shared by the
      // other kinds is skipped.
      WriteMeshData(s, c, paint == 1, port);
      return;
  }
  Out(port, ">>\n");
  if (paint == 1) Out(port, "sh\n");
}

// ---- Emulation ----

void EmulateRamp(const ShadingInfo& s, PDPSPrintPortImpl* port) {
  const Choice c(s, port);
  int32_t buffer[kPSMaxPlates];
  const int32_t* kinds = PlateKinds(s, port, buffer);
  // Level 1 has no operator that selects a colour space, so the setting is left out there.
  if (port->level >= 2) {
    if (kinds) {
      // Every plate sets its own gray space.
      const PSPlateList* plates = port->plates;
      const PSStreamSwitch back(port);
      for (int32_t i = 0; i < plates->count; ++i) {
        if ((kinds[i] != kPSPlatePaints && kinds[i] != kPSPlateKnockedOut) ||
            !plates->entries[i].stream)
          continue;
        port->stream = plates->entries[i].stream;
        Out(port, "/DeviceGray cs\n");
      }
    } else {
      WriteColorSpace(*c.written, port, c.chosen != 0, true);
      Out(port, "cs\n");
    }
  }
  if (!kinds) PSMarkProcessColorants(*c.written, port, nullptr);
  // The ramp comes first and the drawing call that uses it second. Both get the same conversion
  // and plate kinds, so that their colours fit the space set above.
  PSWriteShadingRamp(port, s.space, c.conversion, c.converting, s.functions, s.domain[0],
                     s.domain[1], kinds, false);
  const bool axial = s.kind == kPSShadingAxial;
  PSWriteShadingCall(s.space, c.conversion, c.converting, kinds, s.hasBox ? s.box : nullptr,
                     s.hasBackground ? s.background : nullptr, s.coords, s.extend,
                     axial ? "GenStrips" : "RadialShade", port, false, axial ? 4 : 6);
}

void EmulateFunctionImage(const ShadingInfo& s, PDPSPrintPortImpl* port) {
  // The shading is drawn as a square image of kPSFunctionGrid samples a side, laid over the domain
  // by a matrix. The code writes to one stream, so EmulateShading comes here only when there are
  // no plates.
  const Choice c(s, port);
  if (port->level >= 2) {
    WriteColorSpace(*c.written, port, c.chosen != 0, true);
    Out(port, "cs\n");
  }
  PSMarkProcessColorants(*c.written, port, nullptr);
  // The clip and the matrix below last until the closing Q, which each of the two image forms at
  // the end must write.
  Out(port, "q\n");
  // The operator takes a width and a height, not a second corner: the box 10 20 110 70 becomes 10
  // 20 100 50.
  if (s.hasBox)
    Out(port, "%F %F %F %F rectclip\n", D(s.box[0]), D(s.box[1]), D(s.box[2] - s.box[0]),
        D(s.box[3] - s.box[1]));
  // The written space and its ranges, as the samples are written.
  CTesselContainerRef decodeSpace = c.converting ? c.conversion : s.space;
  // Samples of a DeviceN shading that is not converted are written in its base space, so the
  // component count and the decode pairs must come from that space.
  if (!c.converting && PSColorSpaceFamily(s.space) == kPSFamilyDeviceN)
    decodeSpace = PSColorSpaceBase(s.space);
  if (decodeSpace.Empty()) ASRaise(kASErrNoMemory);
  const int32_t count = std::clamp(PSColorSpaceComponents(decodeSpace), 0, kMax);
  if (s.hasBackground) {
    float bg[kMax] = {};
    if (c.converting) {
      PSShadingConvert(s.space, s.background, c.conversion, bg, port, false);
    } else if (PSColorSpaceFamily(s.space) == kPSFamilyDeviceN) {
      CTesselContainerRef tint;
      // The background is still in DeviceN components; the tint transform brings it into the base
      // space in which the samples are written.
      s.space.ColorSpaceGetTintTransform(tint);
      PSApplyShadingFunction(tint, s.background, bg, count);
    } else {
      std::copy(s.background, s.background + kMax, bg);
    }
    // The background fills the whole clip area first and the image then covers the domain. The
    // inner q and Q keep the fill apart from the state the image is drawn in.
    for (int32_t i = 0; i < count; ++i) Out(port, "%F ", D(bg[i]));
    Out(port, "sc q clippath f Q\n");
  }
  // Unit square onto the domain, then the shading's matrix.
  const double x0 = s.coords[0], x1 = s.coords[1], y0 = s.coords[2], y1 = s.coords[3];
  // With the domain 0 2 0 1 and a matrix that just moves by (10, 20), the result is 2 0 0 1 10 20:
  // the unit square's corner (1,1) lands on (12,21), where the domain's corner (2,1) belongs.
  const double a = x1 - x0, d = y1 - y0;
  const float* m = s.matrix;
  const double r[6] = {a * m[0],
                       a * m[1],
                       d * m[2],
                       d * m[3],
                       x0 * m[0] + y0 * m[2] + m[4],
                       x0 * m[1] + y0 * m[3] + m[5]};
  Out(port, "[%F %F %F %F %F %F ] concat\n", r[0], r[1], r[2], r[3], r[4], r[5]);
  if (port->level < 2) {
    // Level 1 has no image dictionaries and no colour spaces: the samples are in a device
    // space (the output choice converts the others) and go to image or colorimage.
    if (count != 1 && count != 3 && count != 4) ASRaise(kIEErrInvalidColorSpace);
    Out(port, "%d %d 8 [ %d 0 0 %d 0 0] {", kPSFunctionGrid, kPSFunctionGrid, kPSFunctionGrid,
        kPSFunctionGrid);
    PSWriteFunctionShadingSamples(s.space, s.functions, c.converting, c.conversion, s.coords, port,
                                  false);
    if (count == 1)
      Out(port, "} image\nQ\n");
    else
      Out(port, "} false %d colorimage\nQ\n", count);
    return;
  }
  Out(port, "<</ImageType 1\n/Width %d\n/Height %d\n", kPSFunctionGrid, kPSFunctionGrid);
  // The vertical scale is positive, so the first row of samples lies at the bottom of the unit
  // square, which is the y0 side of the domain.
  Out(port, "/ImageMatrix [ %d 0 0 %d 0 0]\n", kPSFunctionGrid, kPSFunctionGrid);
  Out(port, "/Interpolate true\n/BitsPerComponent 8\n/Decode [");
  float pairs[2 * kMax] = {};
  // Spaces such as Lab have component ranges other than 0 to 1, so the pairs are asked of the
  // space instead of being assumed.
  PSDefaultDecodePairs(pairs, decodeSpace);
  for (int32_t i = 0; i < count; ++i) Out(port, "%F %F ", D(pairs[2 * i]), D(pairs[2 * i + 1]));
  Out(port, "]\n   /DataSource ");
  PSWriteFunctionShadingSamples(s.space, s.functions, c.converting, c.conversion, s.coords, port,
                                false);
  Out(port, "\n>> image\nQ\n");
}

}  // namespace

// Answers 0 for a layout or type it cannot handle. The limits also keep the sum of bits small
// enough for the result. A type 4 vertex with an 8-bit flag, 16-bit coordinates and a 24-bit
// colour takes 8 + 32 + 24 = 64 bits, or 8 bytes.
uint32_t PSMeshRecordSize(const PSMeshLayout& l, uint32_t flag) {
  if (l.bc < 1 || l.bc > 32 || l.bf < 0 || l.bf > 8 || l.p < 0 || l.p > 32 * 16) return 0;
  const uint64_t bf = uint64_t(l.bf), bc = uint64_t(l.bc), p = uint64_t(l.p);
  uint64_t bits = 0;
  switch (l.type) {
    case 4:
      bits = bf + 2 * bc + p;
      break;
    case 5:
      bits = 2 * bc + p;
      break;
    case 6:
      // Must agree with RecordShape: 4 times 6 makes the 24 coordinates of a whole patch. With 8,
      // 16 and 24 bits as above, that is 488 bits or 61 bytes, and a joined patch has 312 bits or
      // 39 bytes.
      bits = flag == 0 ? bf + 4 * (6 * bc + p) : bf + 16 * bc + 2 * p;
      break;
    case 7:
      bits = flag == 0 ? bf + 4 * (8 * bc + p) : bf + 24 * bc + 2 * p;
      break;
    default:
      return 0;
  }
  // Rounded up because each record starts on a byte boundary.
  return static_cast<uint32_t>((bits + 7) / 8);
}

uint32_t PSMeshRecordFlag(const PSMeshLayout& l, uint8_t first) {
  // A layout without flags reads as flag 0, a record that stands alone. Otherwise the flag is the
  // top bits of the first byte: with 2 bits, 0x40 gives 1.
  if (l.bf <= 0 || l.bf > 8) return 0;
  return static_cast<uint32_t>(first >> (8 - l.bf));
}

uint64_t PSCopyMeshRecords(const PSMeshLayout& layout, const uint8_t* data, size_t size,
                           Writer& writer) {
  // Groups whole records into strings. The writer is closed at the end, so the caller must not
  // write to it afterwards.
  RecordPieces pieces(writer);
  const uint64_t copied = PSForEachMeshRecord(
      layout, data, size,
      [&](const uint8_t* record, uint32_t length, uint32_t) { pieces.Add(record, length); });
  pieces.Flush();
  writer.Close();
  return copied;
}

std::vector<uint8_t> PSRepackMeshRecord(const PSMeshLayout& layout, const uint8_t* record,
                                        uint32_t flag, int32_t n, int32_t bits, const bool* keep) {
  // The kept fields close up and the record is padded anew: three 8-bit components without the
  // middle one shrink from 24 bits to 16 per colour. The keep list needs an entry for each of the
  // n components.
  return Rewrite(layout, record, flag, n, bits, [&](const uint32_t* raw, BitWriter& out) {
    for (int32_t i = 0; i < n && i < kMax; ++i)
      if (keep[i]) out.Write(raw[i], bits);
  });
}

std::vector<uint8_t> PSRepackSamples(const uint8_t* data, uint64_t points, int32_t n, int32_t bits,
                                     const bool* keep) {
  BitReader in(data);
  BitWriter out;
  // The samples form one unbroken run of bits, so the reader moves from point to point without
  // aligning. The data must hold points times n times bits, which the caller has to check.
  for (uint64_t p = 0; p < points; ++p)
    for (int32_t i = 0; i < n; ++i) {
      if (!keep[i]) {
        in.Skip(static_cast<uint64_t>(bits));
        continue;
      }
      out.Copy(in, static_cast<uint64_t>(bits));
    }
  return std::move(out.Bytes());
}

CTesselContainerRef PSDeriveFunction(const CTesselContainerRef& function, const bool* keep) {
  // An empty reference is the answer for a function that cannot be rebuilt; WriteCommon then
  // writes the full form alone.
  CTesselContainerRef derived;
  TesselProcs procs = function.Procs();
  if (function.Empty() || !procs) return derived;
  auto type = TesselSlot<GrafonGetIntProc>(procs, GrafonFunctionSlot::GetType);
  auto dimIn = TesselSlot<GrafonGetIntProc>(procs, GrafonFunctionSlot::GetDimIn);
  auto dimOut = TesselSlot<GrafonGetIntProc>(procs, GrafonFunctionSlot::GetDimOut);
  using GetFloats = const float* (*)(TesselContainer);
  auto domain = TesselSlot<GetFloats>(procs, GrafonFunctionSlot::GetDomain);
  auto range = TesselSlot<GetFloats>(procs, GrafonFunctionSlot::GetRange);
  if (!type || !dimIn || !dimOut || !domain || !range) return derived;
  const int32_t m = dimIn(function.Get()), n = dimOut(function.Get());
  if (m < 1 || m > kMax || n < 1 || n > kMax) return derived;
  int32_t k = 0;
  for (int32_t i = 0; i < n; ++i) k += keep[i] ? 1 : 0;
  // A function needs at least one output, so with nothing kept there is nothing to build.
  if (k == 0) return derived;
  // The kept outputs' pairs of a list of n pairs.
  auto keptPairs = [&](const float* pairs, std::vector<float>& out) -> const float* {
    // A missing list stays missing. Otherwise the result points into the vector passed in, which
    // must stay alive and unchanged while the pointer is in use.
    if (!pairs) return nullptr;
    for (int32_t i = 0; i < n; ++i)
      if (keep[i]) out.insert(out.end(), pairs + 2 * i, pairs + 2 * i + 2);
    return out.data();
  };
  std::vector<float> keptRange;
  const float* newRange = keptPairs(range(function.Get()), keptRange);
  const int32_t kind = type(function.Get());
  if (kind == kGrafonFunctionExponential) {
    auto get = TesselSlot<GrafonFunctionGetInterpFunctionDataProc>(
        procs, GrafonFunctionSlot::GetInterpFunctionData);
    const float *c0 = nullptr, *c1 = nullptr;
    float exponent = 1;
    if (!get || get(function.Get(), &c0, &c1, &exponent)) return derived;
    std::vector<float> k0, k1;
    for (int32_t i = 0; i < n; ++i)
      if (keep[i]) {
        // Missing end values stand for 0 at the start and 1 at the end, the defaults of an
        // exponential function.
        k0.push_back(c0 ? c0[i] : 0.0f);
        k1.push_back(c1 ? c1[i] : 1.0f);
      }
    const GrafonExponentialParams params = {k0.data(), k1.data(), exponent};
    derived.InitWithTable(GrafonNewInterpFunction(m, domain(function.Get()), k, newRange, &params),
                          true, GetGrafonFunctionProcs());
    return derived;
  }
  // Exponential and sampled functions hold a separate entry for each output, which can be taken
  // out. Any other kind comes back empty.
  if (kind != kGrafonFunctionSampled) return derived;
  auto get = TesselSlot<GrafonFunctionGetSampledFunctionDataProc>(
      procs, GrafonFunctionSlot::GetSampledFunctionData);
  auto sourceParams = TesselSlot<GrafonDataSourceGetSampleFunctionDataSourceParametersProc>(
      GetGrafonDataSourceProcs(), GrafonDataSourceSlot::GetSampleFunctionDataSourceParameters);
  int32_t order = 1, bits = 0;
  const float *encode = nullptr, *decode = nullptr;
  const int32_t* size = nullptr;
  TesselContainer source = nullptr;
  if (!get || !sourceParams ||
      get(function.Get(), &order, &encode, &decode, &size, &bits, &source) || !size || !source)
    return derived;
  // Checking after each factor keeps the product from overflowing: it is at most 2 to the 32nd
  // before being multiplied by a 31-bit size. A grid of 256 by 256 gives 65,536 points.
  uint64_t points = 1;
  for (int32_t i = 0; i < m; ++i) {
    if (size[i] < 1) return derived;
    points *= static_cast<uint64_t>(size[i]);
    if (points > (uint64_t{1} << 32)) return derived;
  }
  // The limit is 2 to the 33rd bits, which is one gigabyte of samples.
  if (bits < 1 || bits > 32 || points * uint64_t(n) * uint64_t(bits) > uint64_t{8} << 30)
    return derived;
  const uint8_t* bytes = nullptr;
  int32_t have = 0;
  // PSRepackSamples does not know where its input ends, so data too short for the grid has to be
  // refused here.
  if (sourceParams(source, &bytes, &have) || !bytes ||
      uint64_t(have) * 8 < points * uint64_t(n) * uint64_t(bits))
    return derived;
  const std::vector<uint8_t> repacked = PSRepackSamples(bytes, points, n, bits, keep);
  // The block just refers to the repacked bytes, so they have to stay alive while the data source
  // is made from it.
  GrafonSampleBlock block = {repacked.data(), repacked.size()};
  CTesselContainerRef data;
  data.InitWithTable(GrafonNewSampleFunctionDataSource(nullptr, reinterpret_cast<intptr_t>(&block)),
                     true, GetGrafonDataSourceProcs());
  if (data.Empty()) return derived;
  std::vector<float> keptDecode;
  GrafonSampledParams params;
  params.dataSource = data.Get();
  // Size and encode belong to the inputs and are reused unchanged. Decode has a pair for each
  // output and is cut down like the range.
  params.size = size;
  params.bitsPerSample = bits;
  params.order = order;
  params.encode = encode;
  params.decode = keptPairs(decode, keptDecode);
  derived.InitWithTable(
      GrafonNewSampledFunction(m, domain(function.Get()), k, newRange, &params, 0), true,
      GetGrafonFunctionProcs());
  return derived;
}

int32_t PSRasterPixels(double extent, uint32_t dpi) {
  // Rounds up to cover the whole extent: 100 points at 300 dpi are 416.67 pixels and become 417. A
  // fraction below 0.0001 is taken as rounding noise and adds no pixel, and the result is capped
  // at the largest 32-bit integer.
  const double pixels = std::fabs(extent) * dpi / 72.0;
  const double whole = std::floor(pixels);
  const double result = pixels - whole < 0.0001 ? whole : whole + 1;
  return static_cast<int32_t>(std::min(result, 2147483647.0));
}

int32_t PSRasterBandRows(int32_t width, int32_t height, int32_t components) {
  // Divides 8,388,608 among rows of width times components plus one. A width of 2,550 with four
  // components counts 12,750 per row and gives bands of 657 rows. The result is at least one row
  // and at most the height, a height below 1 counting as 1.
  const int64_t per = int64_t(std::max(width, 1)) * (int64_t(components) + 1);
  const int64_t rows = std::max<int64_t>(8388608 / per, 1);
  return static_cast<int32_t>(std::min<int64_t>(rows, std::max(height, 1)));
}

bool NeedsShadingEmulation(const CTesselContainerRef& shading) {
  if (KindOf(shading) != kPSShadingAxial) return false;
  float coords[6] = {};
  float matrix[6] = {};
  uint8_t extend[2] = {};
  float background[kMax] = {};
  uint8_t hasBackground = 0;
  CTesselContainerRef space, functions;
  shading.GrafonPaintGetAxialShadingParameters(space, functions, coords, matrix, extend, background,
                                               &hasBackground);
  // The comparison is exact: points that differ at all still give the axis a direction, and the
  // dictionary can be used.
  return coords[0] == coords[2] && coords[1] == coords[3];
}

void EmulateShading(PDPSPrintPortImpl* port, const CTesselContainerRef& shading) {
  // Axial and radial shadings become a colour ramp with a drawing call, and a function shading
  // becomes an image. Meshes are turned into raster, as is a function shading when there are
  // plates.
  const ShadingInfo s = ReadShading(shading);
  switch (s.kind) {
    case kPSShadingAxial:
    case kPSShadingRadial:
      EmulateRamp(s, port);
      return;
    case kPSShadingFunction:
      if (!port->plates) {
        EmulateFunctionImage(s, port);
        return;
      }
      [[fallthrough]];
    default:
      break;
  }
  PSRasterShading r;
  int32_t kinds[kPSMaxPlates];
  r.plateKinds = PlateKinds(s, port, kinds);
  r.type = s.kind == kPSShadingFunction ? 1 : s.kind == kPSShadingLattice ? 5 : s.meshWord;
  r.space = s.space;
  r.functions = s.functions;
  std::copy(s.matrix, s.matrix + 6, r.matrix);
  r.box = s.hasBox ? s.box : nullptr;
  // Declared out here because the raster record points into it until the call at the end.
  std::vector<uint8_t> data;
  if (s.kind == kPSShadingFunction) {
    std::copy(s.coords, s.coords + 4, r.domain);
  } else {
    data = MeshBytes(s);
    r.data = data.data();
    r.size = data.size();
    r.bc = s.bc;
    r.bp = s.bp;
    r.n = s.n;
    r.bf = s.bf;
    // For a mesh that is not a lattice this word is the mesh type; r.type tells the two apart.
    r.verticesPerRow = s.meshWord;
    std::copy(s.xy, s.xy + 4, r.xy);
    r.ranges = s.colorRanges;
  }
  PSWriteRasterShading(port, r);
}

void WriteShading(const CTesselContainerRef& shading, bool inProcedure, int32_t paint,
                  PDPSPrintPortImpl* port) {
  // At level 3 the dictionary is used, except for an axial shading whose points coincide.
  if (port->level < 3 || NeedsShadingEmulation(shading)) {
    if (paint == 1) {
      EmulateShading(port, shading);
      return;
    }
    // A shading not painted now becomes a procedure that can be run later, so the emulating code
    // is wrapped in braces.
    Out(port, "{\n");
    struct PageLevel {
      PrintGStateRec& g;
      uint8_t saved;
      ~PageLevel() { g.pageLevel = saved; }
    } level{*port->gstate.get(), port->gstate->pageLevel};
    // Code between the braces runs later, so the port must not act as if it were at page level.
    // PSFlushPendingText, for one, would otherwise download fonts inside the procedure. The saved
    // value returns when the scope ends.
    port->gstate->pageLevel = 0;
    EmulateShading(port, shading);
    Out(port, "} bind\n");
    return;
  }
  // Kept as a changeable copy, because a degenerate radial shading is mended in it before it is
  // written.
  ShadingInfo s = ReadShading(shading);
  WriteDictionary(s, inProcedure, paint, port);
}
