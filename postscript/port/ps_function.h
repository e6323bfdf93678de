// Graphics-manager functions written into the job: as PostScript procedures (transfer, spot,
// tint-transform, black-generation and undercolour-removal functions), as function dictionaries
// (shadings and the parts of stitching functions), by name when the page resource tree defined
// them earlier, and sampled into 8-bit tables after a colour conversion.
#pragma once

#include <cstdint>

#include "frame/binder/tessel_holders.h"
#include "support/streams/as_stm_record.h"

class Function;
class PDPSPrintPortImpl;

constexpr uint32_t kPSErrBadFunction = 0x2007003C;

// Resource categories a function is written with.
enum : int32_t {
  kPSFunctionProcedure = 0,    // black generation and other procedures
  kPSFunctionDictionary = 6,   // shadings and parts of stitching functions
  kPSFunctionSpot = 18,        // halftone spot functions
  kPSFunctionTint = 19,        // tint transforms
  kPSFunctionTransfer = 20,    // transfer functions
  kPSFunctionUnderColor = 21,  // undercolour removal
};

// Entry for a graphics-manager function: through its attached function resource when it has one
// (a reference or the resource's inline form), else inline.  inProcedure says that no data can
// be read from currentfile where the function goes.
void WriteFunction(const CTesselContainerRef& function, int32_t category, bool inProcedure,
                   int32_t unused, PDPSPrintPortImpl* port);
// The resource's writer: a reference when the page resource tree defined it, else inline.
void PSEmitFunctionResource(Function& resource, int32_t category, PDPSPrintPortImpl* port);
void PSWriteFunctionInline(Function& resource, int32_t category, PDPSPrintPortImpl* port);
void WriteFunctionProcedure(const CTesselContainerRef& function, int32_t category,
                            Function* resource, bool inProcedure, PDPSPrintPortImpl* port);
// The procedure of a sampled function whose data stand on the operand stack: a string, or a
// file read by position when sampleStream is set.
void WriteSampledProcedure(const CTesselContainerRef& function, PDPSPrintPortImpl* port,
                           int32_t category, bool sampleStream);
void WriteFunctionDictionary(const CTesselContainerRef& function, Function* resource,
                             bool inProcedure, PDPSPrintPortImpl* port);
// Maps the number on the operand stack from (x0, x1) onto (y0, y1), clamped at both ends.
void PSWriteInterpolation(double x0, double x1, double y0, double y1, PDPSPrintPortImpl* port);

// One input, one output, domain and range (0, 1), C0 0, C1 1 and exponent 1.
bool GrafonFunctionIsIdentity(const CTesselContainerRef& function);
// Equal functions by the graphics manager's own comparison (two empty holders are equal).
bool PSFunctionsEqual(const CTesselContainerRef& a, const CTesselContainerRef& b);

// Data read from the current file go ASCII85-encoded in a 7-bit job at level 2 or 3.
bool PSCurrentFileDataIsText(PDPSPrintPortImpl* port);
// The bytes through the ASCII85 encoder (its end marker written last) when text is set, else as
// they are.
void PSWriteEncodedBytes(const uint8_t* bytes, uint32_t length, bool text, PDPSPrintPortImpl* port);

// Makes the port write to another stream (a host plate's) for its life; the port's own stream
// is flushed first and given back at the end.
class PSStreamSwitch {
 public:
  explicit PSStreamSwitch(PDPSPrintPortImpl* port);
  ~PSStreamSwitch();
  PSStreamSwitch(const PSStreamSwitch&) = delete;
  PSStreamSwitch& operator=(const PSStreamSwitch&) = delete;

 private:
  PDPSPrintPortImpl* port_;
  ASStm main_;
};

// The thread's counter of sampled procedures, written as their /ID; a conversion starts it at 0.
void PSResetSampledProcedureCounter();

// Shadings: the functions of a list sampled on a grid, converted from source into target
// space, as one 8-bit Type 0 dictionary.
void WriteConvertedSampledFunction(const CTesselContainerRef& functions,
                                   const CTesselContainerRef& source,
                                   const CTesselContainerRef& target, PDPSPrintPortImpl* port);
// Host separations: one 8-bit Type 0 dictionary into the stream of every plate whose mode is 1
// (the colour marks it) or 2 (it is knocked out); modes holds one entry per plate.
void WritePlateSampledFunctions(const CTesselContainerRef& functions,
                                const CTesselContainerRef& source,
                                const CTesselContainerRef& target, bool useTarget,
                                const int32_t* modes, PDPSPrintPortImpl* port);
