// Patterns and shadings as PostScript colours.
#include "postscript/port/ps_pattern_paint.h"

#include <algorithm>
#include <cstring>

#include "frame/binder/tessel_catalogue.h"
#include "frame/grafon_client/grafon_objects.h"
#include "imaging/resources/ie_pattern.h"
#include "imaging/resources/ie_shading.h"
#include "platform/grafon/grafon.h"
#include "platform/grafon/grafon_patterns.h"
#include "postscript/job/ps_res_tree.h"
#include "postscript/port/ps_annot_print.h"
#include "postscript/port/ps_color_space.h"
#include "postscript/port/ps_conversion_target.h"
#include "postscript/port/ps_emit_routines.h"
#include "postscript/port/ps_idcache.h"
#include "postscript/port/ps_page_draw.h"
#include "postscript/port/ps_paint_server.h"
#include "postscript/port/ps_resource_defs.h"
#include "support/core/as_errors.h"
#include "support/streams/as_stm_formatter.h"

namespace {

// The writer of tiling cells opens its rectangles to this same value, and the two must agree for
// Unbounded to recognise them.
constexpr float kUnbounded = 1e30f;
// Stands in for an unbounded side when a shading is wrapped in a tiling cell, and equals the XStep
// and YStep written there.
constexpr float kCellLimit = 32767.0f;
constexpr float kIdentity[6] = {1, 0, 0, 1, 0, 0};

// What the pattern parameters report: the pattern's own matrix, its flag word, and the paint of
// its underlying colour and its cell's display list.
struct PatternParams {
  float matrix[6] = {1, 0, 0, 1, 0, 0};
  intptr_t flags = 0;
  CTesselContainerRef paint;
  GrafonDisplayListPortRef cell;
};

TesselProcs PaintProcs(const CTesselContainerRef& server) {
  return server.Procs() ? server.Procs() : GetGrafonPaintProcs();
}

// A shading server that reports no pattern parameters paints with the identity matrix; a tiling
// pattern without them cannot be written.
PatternParams ReadPattern(const CTesselContainerRef& server) {
  PatternParams out;
  TesselProcs procs = PaintProcs(server);
  // An empty server or a missing slot gives the defaults: identity matrix, no flags, no paint and
  // no cell. Nothing is raised here.
  if (!procs || server.Empty()) return out;
  auto get =
      TesselSlot<GrafonPaintGetPatternParametersProc>(procs, GrafonPaintSlot::GetPatternParameters);
  if (!get) return out;
  TesselContainer space = nullptr, list = nullptr, paint = nullptr, function = nullptr;
  GrafonPatternGeometry geometry{};
  if (TesselErr error =
          get(server.Get(), &space, &list, &paint, &function, out.matrix, &geometry)) {
    // For a shading the error is expected and is released. A new record is returned because the
    // failed call may have written part of the matrix.
    if (PSPaintType(server) != kPSPaintPattern) {
      TesselErrorRelease(error);
      return PatternParams();
    }
    TesselErrorNote(error);
    ASRaise(kASErrNoMemory);
  }
  out.flags = geometry.flags;
  if (paint) out.paint.InitWithTable(paint, false, GetGrafonPaintProcs());
  if (list) out.cell.InitExisting(list);
  return out;
}

bool IsIdentity(const float* m) { return std::equal(m, m + 6, kIdentity); }

bool Unbounded(const float* b) {
  return b[0] <= -kUnbounded && b[1] <= -kUnbounded && b[2] >= kUnbounded && b[3] >= kUnbounded;
}

// a then b.
void Concat(const float* a, const float* b, float* out) {
  // The products go to a local array first, so out may be the same array as a or b. With a moving
  // by 10 in x and b scaling by 2, the result moves by 20, since b also scales a's offset.
  const float r[6] = {a[0] * b[0] + a[1] * b[2],        a[0] * b[1] + a[1] * b[3],
                      a[2] * b[0] + a[3] * b[2],        a[2] * b[1] + a[3] * b[3],
                      a[4] * b[0] + a[5] * b[2] + b[4], a[4] * b[1] + a[5] * b[3] + b[5]};
  std::copy(r, r + 6, out);
}

// The state's rectangle in pattern space; an unbounded rectangle, or a matrix without inverse,
// stays unbounded.
void RectInPatternSpace(const float* rect, const float* m, float* out) {
  // A zero determinant has no inverse, so it must be caught before the divisions. With m = [2 0 0
  // 2 10 10] and the rectangle 0 0 100 100, the determinant is 4, the inverse scales by 0.5 and
  // moves by -5, and the result is -5 -5 45 45.
  const float det = m[0] * m[3] - m[1] * m[2];
  if (Unbounded(rect) || det == 0) {
    out[0] = out[1] = -kUnbounded;
    out[2] = out[3] = kUnbounded;
    return;
  }
  const float inv[6] = {m[3] / det,
                        -m[1] / det,
                        -m[2] / det,
                        m[0] / det,
                        (m[2] * m[5] - m[3] * m[4]) / det,
                        (m[1] * m[4] - m[0] * m[5]) / det};
  const float xs[2] = {rect[0], rect[2]}, ys[2] = {rect[1], rect[3]};
  // The box starts inside out, so the first corner sets all four sides. All four corners are
  // mapped because a rotated or skewed matrix can put the extremes on any of them.
  out[0] = out[1] = kUnbounded;
  out[2] = out[3] = -kUnbounded;
  for (float x : xs)
    for (float y : ys) {
      const float px = inv[0] * x + inv[2] * y + inv[4];
      const float py = inv[1] * x + inv[3] * y + inv[5];
      out[0] = std::min(out[0], px);
      out[1] = std::min(out[1], py);
      out[2] = std::max(out[2], px);
      out[3] = std::max(out[3], py);
    }
}

// The constant colour under an uncoloured pattern: its space and values.
struct Underlying {
  CTesselContainerRef space;
  int32_t count = 0;
  float values[kPSMaxComponents] = {};
};

Underlying UnderlyingColor(const PatternParams& params) {
  // The colour under an uncoloured pattern has to be a constant one; a missing paint or another
  // kind leaves no component values to write.
  if (params.paint.Empty() || PSPaintType(params.paint) != kPSPaintConstant)
    ASRaise(kPSErrInvalidPattern);
  Underlying out;
  out.space = PSPaintSpace(params.paint);
  if (out.space.Empty()) ASRaise(kASErrNoMemory);
  out.count = PSConstantValues(params.paint, out.values);
  return out;
}

// "[/Pattern space] cs" and the colour's values, converted when the output choice says so.
void WriteUncoloredSpace(const PatternParams& params, PDPSPrintPortImpl* port) {
  // The colour is read before the opening bracket is printed, so an invalid pattern raises without
  // leaving half an array in the stream.
  Underlying color = UnderlyingColor(params);
  port->printf(port->stream, "[/Pattern ");
  CTesselContainerRef conversion, delivered;
  uint8_t convert = 0;
  const uint8_t chosen = PSImageConversionTarget(color.space, conversion, delivered, convert, port);
  // The delivered space, when the target choice gives one, is written in place of the colour's
  // own. It lands between "[/Pattern " and "] cs" as the underlying space.
  const CTesselContainerRef& written = delivered.Empty() ? color.space : delivered;
  WriteColorSpace(written, port, chosen != 0, true);
  port->printf(port->stream, "] cs\n");
  // The values written must fit the space chosen above. They stay on the operand stack, where
  // setpattern later takes them from beneath the pattern. The process colorants are marked with
  // the same values that were written.
  if (convert && !conversion.Empty()) {
    float out[kPSMaxComponents] = {};
    PSConvertOneColor(color.space, color.values, conversion, out, port);
    const int32_t n = std::clamp(PSColorSpaceComponents(conversion), 0, kPSMaxComponents);
    for (int32_t i = 0; i < n; ++i) port->printf(port->stream, "%F ", static_cast<double>(out[i]));
    PSMarkProcessColorants(conversion, port, out);
  } else {
    for (int32_t i = 0; i < color.count; ++i)
      port->printf(port->stream, "%F ", static_cast<double>(color.values[i]));
    PSMarkProcessColorants(written, port, color.values);
  }
}

// The node's queued text objects of a pattern or form resource.
IEPrTextList* NodeText(PDPSPrintPortImpl* port, CosObj object, int32_t category) {
  CPDRes* node = port->resTree ? port->resTree->FindRes(object, category) : nullptr;
  return node ? PSNodePendingText(node) : nullptr;
}

// The port's pending list for the extent of a pattern written in place from the page level.
class PendingTextScope {
 public:
  PendingTextScope(PDPSPrintPortImpl* port, IEPrTextList* list) : port_(port) {
    // The pointer is set back to null at the end, not to an earlier list, so these scopes must not
    // be nested.
    port_->pendingText = list;
  }
  ~PendingTextScope() { port_->pendingText = nullptr; }
  PendingTextScope(const PendingTextScope&) = delete;
  PendingTextScope& operator=(const PendingTextScope&) = delete;

 private:
  PDPSPrintPortImpl* port_;
};

// The two mesh types are neighbouring numbers, 7 and 8, so testing the ends covers the whole
// range.
bool IsMesh(int32_t type) { return type == kPSPaintMeshFirst || type == kPSPaintMeshLast; }

// Gray level of a colour on one plate; the plate's kind byte is its process index.
float PlateGray(const Underlying& color, const PSPlateEntry& plate) {
  switch (PSColorSpaceFamily(color.space)) {
    case kPSFamilySeparation:
      // A tint counts ink and DeviceGray counts light, hence the inversion: a tint of 0.25 becomes
      // gray 0.75.
      return 1 - color.values[0];
    case kPSFamilyDeviceN: {
      // The component is found by colorant name, not by position. A plate whose colorant the
      // colour does not name gets 1, which is no ink.
      const char* wanted = ASAtomGetString(plate.colorant);
      for (int32_t i = 0; i < color.count; ++i) {
        const char* name = PSColorSpaceColorant(color.space, i);
        if (name && wanted && std::strcmp(name, wanted) == 0) return 1 - color.values[i];
      }
      return 1;
    }
    case kPSFamilyGray:
      // Plain gray already counts light and is returned as it is, whatever the plate. Gray with a
      // profile goes on to the component lookup below.
      if (!PSColorSpaceHasProfile(color.space)) return color.values[0];
      [[fallthrough]];
    default:
      // The kind byte indexes the components: for the values 0 0 0 0.4, kind 3 gives 0.6. A kind
      // outside the components gives 1.
      return plate.kind >= 0 && plate.kind < color.count ? 1 - color.values[plate.kind] : 1;
  }
}

// An Indexed colour becomes its base's, a colour in a space with a profile the profile's base's.
void ResolveForPlates(Underlying& color, PDPSPrintPortImpl* port) {
  // Two passes let an Indexed colour with a profiled base be resolved fully: the first pass goes
  // to the base, the second to the base of its profile. A profiled colour that is not Indexed
  // skips the first pass.
  for (int pass = 0; pass < 2; ++pass) {
    const bool indexed = PSColorSpaceFamily(color.space) == kPSFamilyIndexed;
    if (!indexed && !(pass == 1 && PSColorSpaceHasProfile(color.space))) continue;
    const CTesselContainerRef base = PSColorSpaceBase(color.space);
    if (base.Empty()) ASRaise(kASErrNoMemory);
    float out[kPSMaxComponents] = {};
    // The conversion reads the old space and values, so it writes to a separate array, and the
    // colour is replaced after it has finished.
    PSConvertOneColor(color.space, color.values, base, out, port);
    color.space = base;
    color.count = std::clamp(PSColorSpaceComponents(base), 0, kPSMaxComponents);
    std::copy(out, out + kPSMaxComponents, color.values);
  }
}

}  // namespace

namespace {
// Wraps the list in the node's pending type, so that the resource node can own it.
struct PendingTextList final : CPDResPending {
  IEPrTextList list;
};
}  // namespace

IEPrTextList* PSNodePendingText(CPDRes* node) {
  if (!node) return nullptr;
  // The list is made at the first request and kept by the node, so later calls for the same node
  // return the same list. The caller must not free it.
  if (!node->pendingText) {
    // Running out of memory is turned into the error form that the rest of the port raises.
    try {
      node->pendingText = std::make_unique<PendingTextList>();
    } catch (const std::bad_alloc&) {
      ASRaise(kASErrNoMemory);
    }
  }
  // The cast depends on pendingText holding a PendingTextList and no other pending type.
  return &static_cast<PendingTextList*>(node->pendingText.get())->list;
}

void PSWriteShadingFill(const CTesselContainerRef& shading, PDPSPrintPortImpl* port, int32_t paint,
                        bool insideProcedure) {
  // A server made from a shading resource can be written by name; one without a resource is
  // written out in full.
  const Resource<ShadingDict> resource = Resource<ShadingDict>::FromContainer(shading.Get());
  if (resource)
    PSWriteShadingRef(resource, paint, port);
  else
    WriteShading(shading, insideProcedure, paint, port);
}

void PSWriteShadingRef(const Resource<ShadingDict>& shading, int32_t paint,
                       PDPSPrintPortImpl* port) {
  const ShadingDict* res = ShadingDict::Of(shading);
  // A shading written in place has to know whether it stands inside a procedure, and pageLevel 0
  // is the sign of that.
  if (PSResourceInPlace(kPSCategoryShading, res->key.obj, port)) {
    WriteShading(res->server, !port->gstate->pageLevel, paint, port);
    return;
  }
  PSEmitCosObjName(res->key.obj, port);
  port->printf(port->stream, "/%s findRes ", "Shading");
  // With paint 1 the shading is painted at once: the found resource is executed below level 3 and
  // passed to sh from level 3 on. Otherwise it stays on the stack, for example as the value of
  // /Shading.
  if (paint == 1) port->printf(port->stream, port->level < 3 ? "exec\n" : "sh\n");
}

void PSWriteShadingPattern(const float* matrix, const float* box,
                           const CTesselContainerRef& shading, PDPSPrintPortImpl* port) {
  // Without native shading patterns, or when the shading needs emulation, the shading becomes the
  // PaintProc of a coloured tiling pattern with one large cell.
  if (port->level < 3 || NeedsShadingEmulation(shading)) {
    float cell[4];
    if (Unbounded(box)) {
      cell[0] = cell[1] = -kCellLimit;
      cell[2] = cell[3] = kCellLimit;
    } else {
      std::copy(box, box + 4, cell);
    }
    port->printf(port->stream,
                 "<</PatternType 1 /PaintType 1 /TilingType 2\n/XStep 32767 /YStep 32767 "
                 "/BBox [%F %F %F %F]\n/PaintProc {pop\n",
                 double(cell[0]), double(cell[1]), double(cell[2]), double(cell[3]));
    {
      GStackPusher pushed(port->gstack, port->gstate);
      PrintGStateRec& g = *port->gstate.get();
      // The state gets the box as passed in, not the cell limited to 32767, so code that runs
      // inside still sees an unbounded box as unbounded.
      std::copy(box, box + 4, g.rect);
      std::copy(matrix, matrix + 6, g.ctm);
      // What follows is procedure text, so nested resources must be written as they are below page
      // level.
      g.pageLevel = 0;
      g.procedureRewrite = 1;
      IDcacheSaver ids(port);
      PSWriteShadingFill(shading, port, 1, true);
    }
    port->printf(port->stream, "} bind >> ");
    return;
  }
  const bool inside = !port->gstate->pageLevel;
  GStackPusher pushed(port->gstack, port->gstate);
  port->gstate->procedureRewrite = 1;
  port->printf(port->stream, "<</PatternType 2\n/Shading ");
  // Paint 0 leaves the shading as an operand, which becomes the value of the /Shading key just
  // written.
  PSWriteShadingFill(shading, port, 0, inside);
  port->printf(port->stream, ">> ");
}

void PSEmitShadingPatternPrototype(ShadingPatternPrototype& prototype, PDPSPrintPortImpl* port) {
  const ShadingDict* shading = ShadingDict::Of(prototype.shading);
  // A prototype without a shading dictionary cannot be written, and the pointer is used right
  // after this test.
  if (!shading) ASRaise(kIEErrBadShading);
  PSWriteShadingPattern(prototype.matrix, prototype.bbox, shading->server, port);
}

void PSSetPatternPaint(const CTesselContainerRef& pattern, const float* matrix,
                       PDPSPrintPortImpl* port) {
  // With host plates, colour values differ by plate and cannot all go through the common stream.
  if (port->plates) {
    PSSetSeparatedPatternPaint(pattern, matrix, port);
    return;
  }
  const int32_t type = PSPaintType(pattern);
  if (type == kPSPaintPattern) {
    const PatternParams params = ReadPattern(pattern);
    // The space and the colour values must come before the pattern, because setpattern expects the
    // pattern on top of them.
    if (params.flags & kPSPatternUncolored) WriteUncoloredSpace(params, port);
  } else if (port->inXPHints && port->events.eventsMode == 0 &&
             !Resource<TilingPatternPrototype>::FromContainer(pattern.Get())) {
    // In this hint mode a proxy operator with the image box replaces the whole pattern; neither
    // makepattern nor setpattern is written for it.
    const float* b = port->xpImageBox;
    port->printf(port->stream, "%F %F %F %F ZORXPHintsProxyShade\n", double(b[0]), double(b[1]),
                 double(b[2]), double(b[3]));
    return;
  }
  PSMakePattern(pattern, matrix, port);
  // setpattern consumes the pattern, so a copy is handed to rssds first.
  if (port->level >= 3 && IsMesh(type)) port->printf(port->stream, "dup rssds\n");
  port->printf(port->stream, "setpattern\n");
}

void PSMakePattern(const CTesselContainerRef& pattern, const float* matrix,
                   PDPSPrintPortImpl* port) {
  const int32_t type = PSPaintType(pattern);
  const PatternParams params = ReadPattern(pattern);
  float m[6];
  // The pattern's own matrix applies first, then the caller's; a null matrix counts as identity.
  Concat(params.matrix, matrix ? matrix : kIdentity, m);
  float box[4];
  // The state's rectangle is taken back through the full matrix, so the box is in the coordinates
  // that the pattern dictionary uses.
  RectInPatternSpace(port->gstate->rect, m, box);
  PSWritePatternDict(port, pattern, m, box);

  const bool identity = IsIdentity(m);
  // From level 3 on, a shading with a real matrix gets it through concat inside gsave and
  // grestore, and makepattern then receives an identity matrix. The same axial shading at level 2,
  // unless it is a made pattern, gets the matrix as the operand of makepattern.
  const bool grouped = port->level >= 3 && type != kPSPaintPattern && !identity;
  const Resource<MadePattern> made = Resource<MadePattern>::FromContainer(pattern.Get());
  if (!made && !grouped) {
    PSEmitMatrixOperand(m, port);
    port->printf(port->stream, "makepattern\n");
    return;
  }
  // The port's state is pushed together with the printed gsave, so the port's record and the
  // printer go back to the same state at grestore. The pattern dictionary is on the operand stack,
  // which gsave and grestore leave alone.
  GStackPusher pushed(port->gstack, port->gstate);
  port->printf(port->stream, "\ngsave\n");
  if (made) {
    // The recording is played before makepattern, which captures the current transformation, so
    // what it sets there takes effect in the pattern.
    const PatternParams recorded = ReadPattern(MadePattern::Of(made)->server);
    PSPlayDisplayList(recorded.cell, PSBindPort(port->container));
  }
  if (!identity) {
    PSEmitMatrixOperand(m, port);
    port->printf(port->stream, "concat\n");
  }
  port->printf(port->stream, "matrix makepattern\ngrestore\n");
}

void PSWritePatternDict(PDPSPrintPortImpl* port, const CTesselContainerRef& pattern,
                        const float* matrix, const float* box) {
  const int32_t type = PSPaintType(pattern);
  const Resource<TilingPatternPrototype> prototype =
      Resource<TilingPatternPrototype>::FromContainer(pattern.Get());
  // A prototype that no setup defined is written like a pattern without one: naming it would
  // find nothing on the printer.
  if (prototype && !PSResourceInPlace(kPSCategoryPattern, prototype.get()->key.obj, port)) {
    const CosObj object = prototype.get()->key.obj;
    // Text queued for the resources of this pattern has to go out before the pattern is looked up
    // and used.
    PSFlushPendingText(NodeText(port, object, kPSCategoryPattern), port);
    PSEmitCosObjName(object, port);
    port->printf(port->stream, "/%s findRes ", "PatternPrototype");
    // Below level 3 a shading prototype is a tiling dictionary with its own BBox. It is copied so
    // that the current box can be put in without changing the shared one; dup leaves the copy on
    // the stack after end.
    if (type != kPSPaintPattern && port->level < 3)
      port->printf(port->stream, "10 dict copy dup begin\n/BBox [%F %F %F %F] def\nend\n",
                   double(box[0]), double(box[1]), double(box[2]), double(box[3]));
    return;
  }
  if (type != kPSPaintPattern) {
    PSWriteShadingPattern(matrix, box, pattern, port);
    return;
  }
  IEPrTextList texts;
  // Below page level no list is installed here, so the port's pending pointer stays as the caller
  // left it.
  if (!port->gstate->pageLevel) {
    WriteTilingPattern(port, pattern, 0);
    return;
  }
  {
    // The inner block takes the local list off the port before it is flushed, so the flush does
    // not run with its own list still installed.
    PendingTextScope scope(port, &texts);
    WriteTilingPattern(port, pattern, 0);
  }
  PSFlushPendingText(&texts, port);
}

void PSSetSeparatedPatternPaint(const CTesselContainerRef& pattern, const float* matrix,
                                PDPSPrintPortImpl* port) {
  const int32_t type = PSPaintType(pattern);
  // Shadings do not need their parameters here; with default flags they take the common path
  // below.
  const PatternParams params = type == kPSPaintPattern ? ReadPattern(pattern) : PatternParams();
  if (type != kPSPaintPattern || !(params.flags & kPSPatternUncolored)) {
    PSMakePattern(pattern, matrix, port);
    if (port->level >= 3 && IsMesh(type)) port->printf(port->stream, "dup rssds\n");
    port->printf(port->stream, "setpattern\n");
    return;
  }
  Underlying color = UnderlyingColor(params);
  PSPlateList* plates = port->plates;
  // The count is held to the size of the decisions array, which the loops below index by plate.
  const int32_t count = std::clamp(plates->count, 0, kPSMaxPlates);
  int32_t decisions[kPSMaxPlates] = {};
  // The decisions are made from the colour's own space, so this must run before ResolveForPlates
  // replaces it by a base space.
  SetPlateStates(color.space, port, decisions);
  // The plate streams are written directly below, so buffered common text must go out first to
  // keep the order on each plate.
  if (ASStmFlush(port->stream) != 0) ASRaise(kASErrStmWrite);
  ResolveForPlates(color, port);
  PrintGStateRec& g = *port->gstate.get();
  for (int32_t i = 0; i < count; ++i) {
    PSPlateEntry& plate = plates->entries[i];
    switch (decisions[i]) {
      // The plate paints the colour: its gray value is left on the stack for setpattern and the
      // plate is marked as painting.
      case 1:
        port->printf(plate.stream, "[/Pattern /DeviceGray] cs\n%F ",
                     double(PlateGray(color, plate)));
        g.plates[i] = 1;
        break;
      // The plate paints with 1.0, which is white in DeviceGray, so the pattern's marks clear this
      // plate instead of leaving it untouched.
      case 2:
        port->printf(plate.stream, "[/Pattern /DeviceGray ] cs\n1.0 ");
        g.plates[i] = 1;
        break;
      // This plate is marked as not painting and gets no colour and, further down, no setpattern.
      case 3:
        g.plates[i] = 0;
        break;
      default:
        break;
    }
  }
  PSMakePattern(pattern, matrix, port);
  // What makepattern wrote goes to every plate; setpattern then on the plates that paint.
  if (ASStmFlush(port->stream) != 0) ASRaise(kASErrStmWrite);
  // The test has to match the cases that wrote a colour above, since setpattern for an uncoloured
  // pattern needs that value beneath the pattern.
  for (int32_t i = 0; i < count; ++i)
    if (decisions[i] == 1 || decisions[i] == 2)
      port->printf(plates->entries[i].stream, "setpattern\n");
}
