// Small routines every emitter uses: lines, names, booleans, matrices and dictionary entries,
// resource numbers, samples, default decode pairs, and the process plates a page marks.
#pragma once

#include <cstdint>

#include "cos/cos.h"
#include "frame/binder/tessel_holders.h"
#include "support/core/as_atoms.h"
#include "support/streams/as_stm_record.h"

class PDPSPrintPortImpl;
class _t_PDPrintController;

// Plate bits of the process-colour word.
enum : ASUns16 {
  kPSPlateBlack = 1,
  kPSPlateCyan = 2,
  kPSPlateMagenta = 4,
  kPSPlateYellow = 8,
  kPSPlatesAll = 15
};

// Plate states of a host-separation plate.
enum : uint8_t {
  kPSPlatePrinted = 0,
  kPSPlateNotPrinted = 1,
  kPSPlateConverted = 2  // printed, its colorant converted to the process plates
};
// One host-separation plate: its colorant, its process component (0 cyan, 1 magenta, 2 yellow,
// 3 black, -1 a spot plate), its state, its own stream (none: not output) and its default screen
// (-1 in either value: the printer's built-in halftone).
struct PSPlateEntry {
  ASAtom colorant;
  int8_t kind;
  uint8_t status;
  ASStm stream;
  float frequency = -1;
  float angle = -1;
};
// At most kPSMaxPlates plates (one per word of a print state's plate states).
struct PSPlateList {
  int32_t count;
  PSPlateEntry* entries;
  uint8_t anyConverted = 0;  // some colorant is converted to process colours
};
// A plate that the job outputs: printed and with a stream of its own.
inline bool PSPlatePrints(const PSPlateEntry& plate) {
  return plate.status == kPSPlatePrinted && plate.stream != nullptr;
}

void PSPutLine(const char* text, ASStm stream);
const char* PSBoolName(int32_t flag);
// "/N12 " or "/D3 ": the object's resource name and a blank.
void PSEmitCosObjName(CosObj object, PDPSPrintPortImpl* port);
// "matrix " for the identity, else "[a b c d h v] ".
void PSEmitMatrixOperand(const float* matrix, PDPSPrintPortImpl* port);
void PSBeginDictLine(PDPSPrintPortImpl* port);
void PSEndDictLine(PDPSPrintPortImpl* port);
// The key and its value and "def", when the dictionary holds the key.
void PSEmitDictEntryDef(CosObj dictionary, ASAtom key, PDPSPrintPortImpl* port);
// The key and value and the port's separator; a missing FormType or Matrix gets its default.
void PSEmitFormDictEntry(CosObj dictionary, ASAtom key, PDPSPrintPortImpl* port);
// The thread's next resource number: 1, 2, 3 ... per thread.
uint32_t PSNextUniqueNumber();
int32_t PSBytesPerRow(int32_t width, int32_t bits, int32_t components);
// Sample i of component j of n, b bits each (1, 2, 4 or 8), most significant bit first.
uint32_t PSGetSample(int32_t i, int32_t bits, const uint8_t* row, int32_t j, int32_t n);
// Lab: 0 100 -128 127 -128 127; else 0 1 per component; nothing for a space without components.
void PSDefaultDecodePairs(float* pairs, const CTesselContainerRef& colorSpace);
bool PSIsProcessColorantName(const char* name);
bool PSIsNoneColorant(const char* name);
int32_t PSFindPlateIndex(const PSPlateList* plates, ASAtom key);
PSPlateEntry* PSFindPlate(const PSPlateList* plates, ASAtom key);
ASUns16 PSGetUsageMask(_t_PDPrintController* controller);
void PSAddUsageBits(_t_PDPrintController* controller, ASUns16 bits);
void PSSetUsageMask(_t_PDPrintController* controller, ASUns16 mask);
void PSMarkAllProcessPlates(PDPSPrintPortImpl* port);
ASUns16 PSMarkColorantPlate(PDPSPrintPortImpl* port, const char* colorant);
// Marks the plates a colour in the space marks; values may be null (every plate of the space).
void PSMarkProcessColorants(const CTesselContainerRef& colorSpace, PDPSPrintPortImpl* port,
                            const float* values);
