// Constant colours at the print port.
#include "postscript/port/ps_const_color.h"

#include <algorithm>
#include <cstring>

#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_error.h"
#include "frame/grafon/grafon_creators.h"
#include "platform/grafon/grafon.h"
#include "postscript/port/ps_color_space.h"
#include "postscript/port/ps_conversion_target.h"
#include "postscript/port/ps_emit_routines.h"
#include "postscript/port/ps_idcache.h"
#include "postscript/port/ps_print_port.h"
#include "support/core/as_atoms.h"
#include "support/core/as_errors.h"
#include "support/streams/as_stm_formatter.h"

namespace {

// The first three values equal kPSFamilyGray, kPSFamilyRGB and kPSFamilyCMYK (0 to 2), because
// KindOf casts the family number straight to a Kind. Reordering either enum breaks that cast.
// kDeviceN is 3 here but 5 as a family, so it needs its own test.
enum Kind { kGray, kRGB, kCMYK, kDeviceN, kOther };

// A gray, RGB or CMYK space with a profile comes out as kOther, so CMYK with a profile never takes
// the nzopmsc path meant for device CMYK.
Kind KindOf(const CTesselContainerRef& space) {
  const int32_t family = PSColorSpaceFamily(space);
  if (family == kPSFamilyDeviceN) return kDeviceN;
  if (family >= kPSFamilyGray && family <= kPSFamilyCMYK && !PSColorSpaceHasProfile(space))
    return static_cast<Kind>(family);
  return kOther;
}

// Identity is tested first, so two empty references count as the same space and the graphics
// manager is never handed a null one.
bool SameSpace(const CTesselContainerRef& a, const CTesselContainerRef& b) {
  if (a.Get() == b.Get()) return true;
  if (a.Empty() || b.Empty()) return false;
  TesselProcs procs = a.Procs() ? a.Procs() : GetGrafonColorSpaceProcs();
  return TesselSlot<GrafonColorSpaceColorSpaceEqualProc>(
             procs, GrafonColorSpaceSlot::ColorSpaceEqual)(a.Get(), b.Get()) != 0;
}

// The output choice may hand back a spot or Indexed space rebuilt over a device base (the
// flattener's replay does so for every such fill): the same colorants, or the same lookup table
// over a base of the same kind, take the same values. The graphics manager converts only into
// process spaces, so these must not be sent to it.
bool SameValuesIn(const CTesselContainerRef& from, const CTesselContainerRef& to,
                  int32_t depth = 0) {
  const int32_t family = PSColorSpaceFamily(from);
  const int32_t n = PSColorSpaceComponents(from);
  // The depth limit ends the recursion through bases of bases. A count below 1 is refused so that
  // an empty colorant loop cannot report a match.
  if (depth > 4 || family != PSColorSpaceFamily(to) || n != PSColorSpaceComponents(to) || n < 1)
    return false;
  if (family == kPSFamilySeparation || family == kPSFamilyDeviceN) {
    for (int32_t i = 0; i < n; ++i) {
      const char* a = PSColorSpaceColorant(from, i);
      const char* b = PSColorSpaceColorant(to, i);
      if (!a || !b || std::strcmp(a, b) != 0) return false;
    }
    return true;
  }
  // Process spaces end here with false, which sends their values through the conversion.
  if (family != kPSFamilyIndexed) return false;
  const CTesselContainerRef fromBase = PSColorSpaceBase(from), toBase = PSColorSpaceBase(to);
  const int32_t baseFamily = PSColorSpaceFamily(fromBase);
  const int32_t width = PSColorSpaceComponents(fromBase);
  if (width < 1 || width != PSColorSpaceComponents(toBase)) return false;
  // Bases from gray to Lab need only the same family and width. A Separation, DeviceN or Indexed
  // base must itself pass this whole comparison.
  if (baseFamily > kPSFamilyLab && !SameValuesIn(fromBase, toBase, depth + 1)) return false;
  if (baseFamily != PSColorSpaceFamily(toBase)) return false;
  TesselProcs procs = GetGrafonColorSpaceProcs();
  auto entries = TesselSlot<GrafonGetIntProc>(procs, GrafonColorSpaceSlot::GetIndexedNumEntries);
  auto table =
      TesselSlot<GrafonColorSpaceGetIndexedTableProc>(procs, GrafonColorSpaceSlot::GetIndexedTable);
  const int32_t count = entries(from.Get());
  // The entry counts must agree before the tables are compared, since the byte length is taken
  // from one side only: 256 entries over an RGB base make 768 bytes read from both.
  if (count < 1 || count != entries(to.Get())) return false;
  const void* a = table(from.Get());
  const void* b = table(to.Get());
  return a && b && std::memcmp(a, b, static_cast<size_t>(count) * static_cast<size_t>(width)) == 0;
}

// One colour from one space into another; the graphics manager's failure is noted and raised.
void Convert(const CTesselContainerRef& from, const float* in, const CTesselContainerRef& to,
             float* out, PDPSPrintPortImpl* port) {
  PSConvertOneColor(from, in, to, out, port);
}

void PutValues(const float* values, int32_t count, PDPSPrintPortImpl* port) {
  for (int32_t i = 0; i < count; ++i)
    port->printf(port->stream, "%F ", static_cast<double>(values[i]));
}

// True only for device CMYK at level 3 or above with overprint on and overprint mode 1.
// WriteConstantColor then replaces the cs and sc pair by a single nzopmsc call.
bool Nzopmsc(Kind kind, PDPSPrintPortImpl* port) {
  const PrintGStateRec& g = *port->gstate.get();
  return kind == kCMYK && port->level >= 3 && g.overprintMode == 1 && g.overprint;
}

void PutNzopmsc(const float* v, PDPSPrintPortImpl* port) {
  port->printf(port->stream, "%F %F %F %F nzopmsc\n", static_cast<double>(v[0]),
               static_cast<double>(v[1]), static_cast<double>(v[2]), static_cast<double>(v[3]));
}

// DeviceN values as the job writes them: converted into the alternate at level 2, inside the
// colorant test at level 3 when a colorant is "None", else as they are.
void PutDeviceNValues(const CTesselContainerRef& space, const float* values, int32_t count,
                      PDPSPrintPortImpl* port) {
  // The number of values written follows the alternate, not the DeviceN space: two colorants over
  // a CMYK alternate give four numbers. Without an alternate or a tint transform there is nothing
  // to convert through, so an error is raised.
  if (port->level < 3) {
    const CTesselContainerRef base = PSColorSpaceBase(space);
    CTesselContainerRef tint;
    space.ColorSpaceGetTintTransform(tint);
    if (base.Empty() || tint.Empty()) ASRaise(kASErrNoMemory);
    float out[kPSMaxComponents] = {};
    Convert(space, values, base, out, port);
    PutValues(out, std::clamp(PSColorSpaceComponents(base), 0, kPSMaxComponents), port);
  } else if (PSColorSpaceHasNoneColorant(space)) {
    WriteDeviceNValues(space, port, values);
  } else {
    PutValues(values, count, port);
  }
}

// States set in this file: 0 for a plate the colour does not touch, 1 for an inked plate, 2 for a
// process plate whose component is exactly zero. Indexes outside the fixed array are ignored.
void MarkPlate(PDPSPrintPortImpl* port, int32_t index, int32_t state) {
  if (index >= 0 && index < kPSMaxPlates) port->gstate->plates[index] = state;
}

}  // namespace

// flags[0] asks for space and values, flags[1] for values alone, and both are cleared once
// written. The return for a locked glyph leaves them set, so the colour is still owed later.
void WriteConstantColor(PSPaintRec& paint, bool hasValues, PDPSPrintPortImpl* port) {
  if (port->plates) {
    WritePlateColors(paint, hasValues, port);
    return;
  }
  PrintGStateRec& g = *port->gstate.get();
  // Colour operators are not allowed inside a cached glyph.
  if (g.glyphRewrite && g.colorLocked) return;
  CTesselContainerRef space = paint.colorSpace;
  int32_t count = std::clamp(paint.componentCount, 0, kPSMaxComponents);
  float values[kPSMaxComponents];
  // The whole buffer is filled, not just the first count entries, so a later conversion or a
  // larger component count never reads unset numbers.
  for (int32_t i = 0; i < kPSMaxComponents; ++i) values[i] = hasValues ? paint.components[i] : 0.5f;

  CTesselContainerRef conversion, delivered;
  uint8_t convert = 0;
  PSImageConversionTarget(space, conversion, delivered, convert, port);
  // The output wants another space. A spot tint of 0.7 whose space was merely rebuilt stays 0.7,
  // while other values are converted. The count is then taken again, as RGB to CMYK goes from
  // three values to four.
  if (!delivered.Empty() && !SameSpace(delivered, space)) {
    if (!SameValuesIn(space, delivered)) {
      float out[kPSMaxComponents] = {};
      Convert(space, values, delivered, out, port);
      std::copy(out, out + kPSMaxComponents, values);
    }
    space = delivered;
    count = std::clamp(PSColorSpaceComponents(space), 0, kPSMaxComponents);
    // Both flags are raised even if the caller asked for values alone, because these values belong
    // to the delivered space and need its cs before them.
    paint.flags[0] = paint.flags[1] = 1;
  } else if (g.overprintGiven && paint.nzopmsc) {
    paint.flags[0] = paint.flags[1] = 1;
  }
  // Marked after the replacement above, so the record reflects the space that is really written.
  // Null tells the callee that no values are known.
  PSMarkProcessColorants(space, port, hasValues ? values : nullptr);

  const Kind kind = KindOf(space);
  if (paint.flags[0]) {
    if (Nzopmsc(kind, port)) {
      PutNzopmsc(values, port);
      paint.nzopmsc = 1;
    } else {
      WriteColorSpace(space, port, false, true);
      port->printf(port->stream, "cs ");
      if (hasValues) {
        if (kind == kDeviceN)
          PutDeviceNValues(space, values, count, port);
        else
          PutValues(values, count, port);
        port->printf(port->stream, "sc");
      }
      // Black generation and undercolour removal act when RGB is turned into CMYK, so device gray
      // and device CMYK do not bring out the pending ones.
      if (kind != kGray && kind != kCMYK) WritePendingBlackGenerationAndUCR(port);
      port->printf(port->stream, "\n");
      paint.nzopmsc = 0;
    }
  } else if (paint.flags[1]) {
    if (Nzopmsc(kind, port)) {
      PutNzopmsc(values, port);
      paint.nzopmsc = 1;
    } else {
      // Below level 3 a DeviceN space is written as its alternate, so its values must be too.
      if (kind == kDeviceN)
        PutDeviceNValues(space, values, count, port);
      else
        PutValues(values, count, port);
      port->printf(port->stream, "sc\n");
    }
  }
  paint.flags[0] = paint.flags[1] = 0;
}

// Leaves one set of values, chosen when the job runs. For colorants Orange, None and Green with
// 0.2, 0 and 0.7, the array names Orange and Green, the first branch holds 0.2 0.7 and the second
// 0.2 0 0.7. The array and the first branch must skip the same colorants, or values would shift to
// the wrong names.
void WriteDeviceNValues(const CTesselContainerRef& space, PDPSPrintPortImpl* port,
                        const float* values) {
  const int32_t n = std::clamp(PSColorSpaceComponents(space), 0, kPSMaxComponents);
  port->printf(port->stream, "[");
  for (int32_t i = 0; i < n; ++i) {
    const char* name = PSColorSpaceColorant(space, i);
    if (!PSIsNoneColorant(name)) port->printf(port->stream, "%S ", name ? name : "");
  }
  port->printf(port->stream, "] knownColorants? \n{ ");
  for (int32_t i = 0; i < n; ++i)
    if (!PSIsNoneColorant(PSColorSpaceColorant(space, i)))
      port->printf(port->stream, "%F ", static_cast<double>(values[i]));
  port->printf(port->stream, " }{ ");
  PutValues(values, n, port);
  port->printf(port->stream, " } ifelse ");
}

// Each plate is a gray page with its own stream, where 0 is full ink, so a tint of 0.7 is written
// as 0.3 sg. Unlike WriteConstantColor, the flags are cleared even when a locked glyph stops the
// output.
void WritePlateColors(PSPaintRec& paint, bool hasValues, PDPSPrintPortImpl* port) {
  ASStmFlush(port->stream);
  PrintGStateRec& g = *port->gstate.get();
  paint.flags[0] = paint.flags[1] = 0;
  if (g.glyphRewrite && g.colorLocked) return;
  const PSPlateList* plates = port->plates;
  // A local copy, so the conversion to process values below leaves the paint's own colour and
  // space as they were.
  PSColor color;
  color.colorSpace = paint.colorSpace;
  color.count = std::clamp(paint.componentCount, 0, kPSMaxComponents);
  for (int32_t i = 0; i < kPSMaxComponents; ++i)
    color.components[i] = hasValues ? paint.components[i] : 0.5f;

  const int32_t family = PSColorSpaceFamily(color.colorSpace);
  if (family == kPSFamilySeparation || family == kPSFamilyDeviceN) {
    // Every plate starts as untouched, and the colorants found below then mark theirs. A plate no
    // colorant names gets no operator.
    for (int32_t i = 0; i < plates->count && i < kPSMaxPlates; ++i) MarkPlate(port, i, 0);
    for (int32_t c = 0; c < color.count; ++c) {
      const char* name = PSColorSpaceColorant(color.colorSpace, c);
      if (!name || PSIsNoneColorant(name)) continue;
      if (std::strcmp(name, "All") == 0) {
        // The registration colorant inks every printed plate.
        for (int32_t i = 0; i < plates->count && i < kPSMaxPlates; ++i) {
          if (!PSPlatePrints(plates->entries[i])) continue;
          if (hasValues)
            ASStmPrintf(plates->entries[i].stream, "%F sg\n",
                        static_cast<double>(1.0f - color.components[c]));
          MarkPlate(port, i, 1);
        }
        continue;
      }
      // A colorant without a plate, or whose plate is not printed, is passed over and leaves no
      // mark.
      const int32_t index = PSFindPlateIndex(plates, ASAtomFromString(name));
      if (index < 0 || plates->entries[index].status != kPSPlatePrinted) continue;
      if (hasValues)
        ASStmPrintf(plates->entries[index].stream, "%F sg\n",
                    static_cast<double>(1.0f - color.components[c]));
      MarkPlate(port, index, 1);
    }
    return;
  }
  float cmyk[4] = {};
  // Device gray goes to the black plate alone: gray 0.25 becomes 0.75 black, and the other three
  // process plates receive 1 sg, which is white.
  if (family == kPSFamilyGray && !PSColorSpaceHasProfile(color.colorSpace)) {
    cmyk[3] = 1.0f - color.components[0];
  } else if (family == kPSFamilyCMYK) {
    std::copy(color.components, color.components + 4, cmyk);
  } else {
    // RGB too, with or without a profile: its three values are no process inks (black would
    // leave every plate blank), and the plates' images convert RGB samples the same way.
    PSConvertColorToProcessSpace(port, color, true);
    // The component count tells which form the conversion gave: four values are inks, a single one
    // is gray and is inverted into black. With another count all four inks stay zero.
    if (color.count == 4) std::copy(color.components, color.components + 4, cmyk);
    if (color.count == 1) cmyk[3] = 1.0f - color.components[0];
  }
  static const char* const kProcess[4] = {"Cyan", "Magenta", "Yellow", "Black"};
  for (int32_t i = 0; i < plates->count && i < kPSMaxPlates; ++i) {
    const PSPlateEntry& plate = plates->entries[i];
    int32_t component = -1;
    for (int32_t k = 0; k < 4; ++k)
      if (plate.colorant == ASAtomFromString(kProcess[k])) component = k;
    // Spot plates match none of the four names and keep -1, so a process colour marks them
    // untouched and writes nothing to them.
    if (component < 0 || plate.status != kPSPlatePrinted) {
      MarkPlate(port, i, 0);
      continue;
    }
    if (hasValues)
      ASStmPrintf(plate.stream, "%F sg\n", static_cast<double>(1.0f - cmyk[component]));
    // A zero component still writes 1 sg, so the plate does not keep the previous gray, but state
    // 2 sets it apart from a plate with ink.
    MarkPlate(port, i, cmyk[component] == 0 ? 2 : 1);
  }
}

void SetImageMaskColor(PDPSPrintPortImpl* port, const CTesselContainerRef& colorSpace) {
  port->SetRenderIntent(PSColorSpaceIntent(colorSpace, port));
  PSPaintRec paint;
  paint.colorSpace = colorSpace;
  paint.componentCount = std::clamp(PSColorSpaceComponents(colorSpace), 0, kPSMaxComponents);
  // The initial colour: 1 for each tint of a spot space, black for CMYK, else 0.
  const int32_t family = PSColorSpaceFamily(colorSpace);
  if (family == kPSFamilySeparation || family == kPSFamilyDeviceN)
    std::fill(paint.components, paint.components + paint.componentCount, 1.0f);
  else if (family == kPSFamilyCMYK)
    paint.components[3] = 1.0f;
  // This paint record is new and has written nothing yet, so both space and values are requested.
  paint.flags[0] = paint.flags[1] = 1;
  PrintGStateRec& g = *port->gstate.get();
  // The paint is set aside with its server released while the colour is written. Errors are caught
  // so that it is put back on failure too, and only then raised again.
  PSPaintRec alpha = g.firstPaint;
  g.firstPaint.server.Release();
  const ASErrorCode code = ASCatchToCode([&] { WriteConstantColor(paint, true, port); });
  port->gstate->firstPaint = alpha;
  if (code) ASRaise(code);
}

// Writes black as plain gray without a paint record or a colour space, so the ink use that
// WriteConstantColor would note is recorded here: the black usage bit, or state 1 on every plate.
void WriteBlack(PDPSPrintPortImpl* port) {
  port->printf(port->stream, "0 sg\n");
  if (!port->plates) {
    PSAddUsageBits(port->controller, kPSPlateBlack);
    return;
  }
  for (int32_t i = 0; i < port->plates->count && i < kPSMaxPlates; ++i) MarkPlate(port, i, 1);
}
