// The shared emitter routines.
#include "postscript/port/ps_emit_routines.h"

#include <cstring>

#include "cos/cos_write.h"
#include "frame/binder/tessel_catalogue.h"
#include "platform/grafon/grafon.h"
#include "postscript/port/ps_port_controller.h"
#include "postscript/port/ps_print_port.h"
#include "support/core/as_thread.h"
#include "support/streams/as_stm_formatter.h"

namespace {

// Gives the emitters their common tools: writing small pieces of PostScript to the port's stream,
// working out the layout of image samples, and recording which process plates a job paints on. The
// plate record is one mask word reached through the controller. PSMarkProcessColorants breaks a
// colour space down to colorants or components, and PSMarkColorantPlate turns a colorant name into
// bits. Marking just adds bits, so the order of the calls doesn't matter; PSSetUsageMask alone
// replaces the whole word.
enum Family : int32_t { kGray, kRGB, kCMYK, kLab, kSeparation, kDeviceN, kIndexed };

// A missing space or table gives -1, which matches no family and makes the component loops below
// run zero times.
int32_t SpaceInt(const CTesselContainerRef& space, uint32_t slot) {
  TesselProcs procs = space.Procs() ? space.Procs() : GetGrafonColorSpaceProcs();
  return procs && space.Get() ? TesselSlot<GrafonGetIntProc>(procs, slot)(space.Get()) : -1;
}

// A part of the space (base or alternate), held with the colour-space table.
CTesselContainerRef BaseOf(const CTesselContainerRef& space) {
  CTesselContainerRef base;
  TesselProcs procs = space.Procs() ? space.Procs() : GetGrafonColorSpaceProcs();
  if (!procs || !space.Get()) return base;
  TesselContainer part =
      TesselSlot<GrafonGetObjectProc>(procs, GrafonColorSpaceSlot::GetBaseCs)(space.Get());
  base.InitWithTable(part, false, part ? procs : nullptr);
  return base;
}

const char* ColorantOf(const CTesselContainerRef& space, int32_t index) {
  TesselProcs procs = space.Procs() ? space.Procs() : GetGrafonColorSpaceProcs();
  if (!procs || !space.Get()) return nullptr;
  return TesselSlot<GrafonColorSpaceGetDeviceNColorantProc>(
      procs, GrafonColorSpaceSlot::GetDeviceNColorant)(space.Get(), index);
}

// Once the four plates are recorded, further marking can't change anything, so the marking
// routines use this to leave early.
bool Full(PDPSPrintPortImpl* port) { return PSGetUsageMask(port->controller) == kPSPlatesAll; }

}  // namespace

void PSPutLine(const char* text, ASStm stream) {
  ASStmPutString(stream, text);
  ASStmPutNewline(stream);
}

const char* PSBoolName(int32_t flag) { return flag ? "true" : "false"; }

void PSEmitCosObjName(CosObj object, PDPSPrintPortImpl* port) {
  char name[32];
  CosObjMakeName(object, name, 1);
  port->printf(port->stream, "%s ", name);
}

// The identity is written as the operator "matrix", which pushes a fresh identity matrix, and is
// shorter than six numbers. The comparison is exact, so a value off by rounding is written out in
// full.
void PSEmitMatrixOperand(const float* m, PDPSPrintPortImpl* port) {
  if (m[0] == 1 && m[1] == 0 && m[2] == 0 && m[3] == 1 && m[4] == 0 && m[5] == 0) {
    port->printf(port->stream, "matrix ");
    return;
  }
  port->printf(port->stream, "[%F %F %F %F %F %F] ", static_cast<double>(m[0]),
               static_cast<double>(m[1]), static_cast<double>(m[2]), static_cast<double>(m[3]),
               static_cast<double>(m[4]), static_cast<double>(m[5]));
}

void PSBeginDictLine(PDPSPrintPortImpl* port) { PSPutLine("<<", port->stream); }
void PSEndDictLine(PDPSPrintPortImpl* port) { PSPutLine(">>", port->stream); }

namespace {
// Binary tokens only where the job writes them.
bool Binary(PDPSPrintPortImpl* port) { return port->level >= 2 && port->Params().allowBinary; }

// The key and its value follow the same binary decision, so one entry doesn't mix the two
// encodings.
void WriteEntry(CosObj dictionary, ASAtom key, PDPSPrintPortImpl* port) {
  ASStmPutPSNameAtom(port->stream, key, Binary(port), false);
  CosObjWritePS(CosDictGet(dictionary, key), port->stream, port->level, Binary(port) ? 1 : 0);
}
}  // namespace

// An absent key writes nothing at all, not even "def". The "def" stores into whatever dictionary
// is current when the output runs, so the caller must have begun the right one.
void PSEmitDictEntryDef(CosObj dictionary, ASAtom key, PDPSPrintPortImpl* port) {
  if (!CosDictKnown(dictionary, key)) return;
  WriteEntry(dictionary, key, port);
  PSPutLine("def", port->stream);
}

// PostScript requires FormType and Matrix in a form dictionary, so these two get their defaults,
// type 1 and the identity, when the source lacks them. Other absent keys are left out.
void PSEmitFormDictEntry(CosObj dictionary, ASAtom key, PDPSPrintPortImpl* port) {
  if (CosDictKnown(dictionary, key)) {
    WriteEntry(dictionary, key, port);
    port->printf(port->stream, "%s\n", port->separator);
  } else if (key == ASAtomFromString("FormType")) {
    port->printf(port->stream, "/FormType 1\n");
  } else if (key == ASAtomFromString("Matrix")) {
    port->printf(port->stream, "/Matrix [1 0 0 1 0 0]\n");
  }
}

// The counter is raised before it is returned and belongs to the thread's context, so numbers are
// unique within one thread until the 32 bits wrap round.
uint32_t PSNextUniqueNumber() { return ++ASThreadContextOrRaise().psResourceCounter; }

// Rows are padded to whole bytes: 10 pixels of 3 components at 1 bit make 30 bits, and (30 + 7) /
// 8 gives 4 bytes. The product is formed in 64 bits so that wide rows don't overflow before the
// division.
int32_t PSBytesPerRow(int32_t width, int32_t bits, int32_t components) {
  const int64_t bitsPerRow = static_cast<int64_t>(width) * bits * components;
  return static_cast<int32_t>((bitsPerRow + 7) / 8);
}

// Reads component j of pixel i, with n components to a pixel and the high bits first. For i = 1, n
// = 3, j = 2 and 4 bits, the position is bit 20: byte 2, shift 0, the low half. A sample must lie
// within one byte, so bits has to be 1, 2, 4 or 8.
uint32_t PSGetSample(int32_t i, int32_t bits, const uint8_t* row, int32_t j, int32_t n) {
  const int64_t position = (static_cast<int64_t>(i) * n + j) * bits;
  const uint8_t byte = row[position / 8];
  const int32_t shift = 8 - static_cast<int32_t>(position % 8) - bits;
  return (byte >> shift) & ((1u << bits) - 1);
}

// The buffer needs two floats per component, up to 64 in all. Lab has its own ranges because its
// components don't run from 0 to 1.
void PSDefaultDecodePairs(float* pairs, const CTesselContainerRef& colorSpace) {
  if (SpaceInt(colorSpace, GrafonColorSpaceSlot::GetFamily) == kLab) {
    const float lab[6] = {0, 100, -128, 127, -128, 127};
    std::memcpy(pairs, lab, sizeof lab);
    return;
  }
  const int32_t n = SpaceInt(colorSpace, GrafonColorSpaceSlot::NumColorComponents);
  for (int32_t i = 0; i < n && i < 32; ++i) {
    pairs[2 * i] = 0;
    pairs[2 * i + 1] = 1;
  }
}

bool PSIsProcessColorantName(const char* name) {
  if (!name) return false;
  for (const char* process : {"Cyan", "Magenta", "Yellow", "Black"})
    if (std::strcmp(name, process) == 0) return true;
  return false;
}

bool PSIsNoneColorant(const char* name) { return name && std::strcmp(name, "None") == 0; }

int32_t PSFindPlateIndex(const PSPlateList* plates, ASAtom key) {
  if (!plates) return -1;
  for (int32_t i = 0; i < plates->count; ++i)
    if (plates->entries[i].colorant == key) return i;
  return -1;
}

// The result points into the list itself, so changes made through it are seen by later lookups,
// and it lasts no longer than the list's entries.
PSPlateEntry* PSFindPlate(const PSPlateList* plates, ASAtom key) {
  const int32_t i = PSFindPlateIndex(plates, key);
  return i < 0 ? nullptr : &plates->entries[i];
}

// A controller without a mask word reads as no plates used, and the two writers below then do
// nothing.
ASUns16 PSGetUsageMask(_t_PDPrintController* controller) {
  ASUns16* word = PSControllerProcessColors(controller);
  return word ? *word : 0;
}

void PSAddUsageBits(_t_PDPrintController* controller, ASUns16 bits) {
  if (ASUns16* word = PSControllerProcessColors(controller)) *word |= bits;
}

void PSSetUsageMask(_t_PDPrintController* controller, ASUns16 mask) {
  if (ASUns16* word = PSControllerProcessColors(controller)) *word = mask;
}

void PSMarkAllProcessPlates(PDPSPrintPortImpl* port) {
  PSAddUsageBits(port->controller, kPSPlatesAll);
}

// Returns the mask as it stands afterwards, not the bits added. A spot name such as "Gold" matches
// nothing and adds 0, while "All" sets the four process plates.
ASUns16 PSMarkColorantPlate(PDPSPrintPortImpl* port, const char* colorant) {
  if (Full(port) || !colorant) return PSGetUsageMask(port->controller);
  ASUns16 bits = 0;
  if (std::strcmp(colorant, "All") == 0)
    bits = kPSPlatesAll;
  else if (std::strcmp(colorant, "Cyan") == 0)
    bits = kPSPlateCyan;
  else if (std::strcmp(colorant, "Magenta") == 0)
    bits = kPSPlateMagenta;
  else if (std::strcmp(colorant, "Yellow") == 0)
    bits = kPSPlateYellow;
  else if (std::strcmp(colorant, "Black") == 0)
    bits = kPSPlateBlack;
  PSAddUsageBits(port->controller, bits);
  return PSGetUsageMask(port->controller);
}

void PSMarkProcessColorants(const CTesselContainerRef& space, PDPSPrintPortImpl* port,
                            const float* values) {
  if (Full(port)) return;
  switch (SpaceInt(space, GrafonColorSpaceSlot::GetFamily)) {
    case kGray:
      // Gray 1 is white and puts no ink on the black plate; other values, or unknown ones, mark
      // it.
      if (!(values && values[0] == 1.0f)) PSAddUsageBits(port->controller, kPSPlateBlack);
      break;
    case kCMYK:
      // Null values mean the colours aren't known in advance, so each plate has to be assumed
      // used. With known values just the nonzero ones count: 0 0 0 1 marks black alone.
      if (!values) {
        PSMarkAllProcessPlates(port);
      } else {
        const ASUns16 plates[4] = {kPSPlateCyan, kPSPlateMagenta, kPSPlateYellow, kPSPlateBlack};
        for (int i = 0; i < 4; ++i)
          if (values[i] != 0) PSAddUsageBits(port->controller, plates[i]);
      }
      break;
    case kRGB:
    case kLab:
      // How these colours divide into inks isn't known here, so the four plates are marked
      // whatever the values.
      PSMarkAllProcessPlates(port);
      break;
    case kSeparation:
      PSMarkColorantPlate(port, ColorantOf(space, 0));
      break;
    case kDeviceN:
      // Below level 3, unless separableEPS is set, the alternate space is what gets marked. The
      // tints are not components of that alternate, so null is passed in their place and its
      // plates are marked as for unknown values.
      if (port->level < 3 && port->Params().separableEPS == 0) {
        PSMarkProcessColorants(BaseOf(space), port, nullptr);
      } else {
        const int32_t n = SpaceInt(space, GrafonColorSpaceSlot::NumColorComponents);
        for (int32_t i = 0; i < n && i < 32; ++i) PSMarkColorantPlate(port, ColorantOf(space, i));
      }
      break;
    case kIndexed:
      // The value of an Indexed colour is a table index and says nothing about ink, so the base is
      // marked as for unknown values: black for a gray base, the four plates for CMYK.
      PSMarkProcessColorants(BaseOf(space), port, nullptr);
      break;
    default:
      break;
  }
}
