// Paint servers at the print port: how a server becomes the current paint record (and, for a
// constant colour, colour operators), and how a marking operation is painted by the kinds of the
// current colour and alpha servers.
#pragma once

#include <cstdint>

#include "frame/binder/tessel_holders.h"
#include "postscript/port/ps_print_gstate.h"
#include "support/core/as_memory.h"

class PDPSPrintPortImpl;

// Paint-server types as the graphics manager reports them.
enum : int32_t {
  kPSPaintConstant = 0,
  kPSPaintImage = 1,
  kPSPaintPattern = 3,
  kPSPaintAxial = 5,
  kPSPaintRadial = 6,
  kPSPaintMeshFirst = 7,
  kPSPaintMeshLast = 8,
  kPSPaintList = 10,
  kPSPaintNone = -1
};

// Kinds of marking operations.
enum : int32_t { kPSMarkFill = 4, kPSMarkEOFill = 8, kPSMarkStroke = 16 };

class MarkingOp : public LarkStdBase {
 public:
  explicit MarkingOp(int32_t kind) : kind(kind) {}
  // Writes the operation; mode bit 0 asks for a clip.
  virtual void Emit(int32_t mode) = 0;
  virtual void Clip() = 0;
  int32_t kind;
};

// An operator written as it stands ("f", "S", "... rectfill"), plate by plate with host plates.
class SimpleOp : public MarkingOp {
 public:
  SimpleOp(int32_t kind, const char* text, PDPSPrintPortImpl* port)
      : MarkingOp(kind), text(text), port(port) {}
  void Emit(int32_t mode) override;
  void Clip() override;
  const char* text;
  PDPSPrintPortImpl* port;
};

// The type of a paint server, kPSPaintNone for an empty holder.
int32_t PSPaintType(const CTesselContainerRef& server);
// The server's colour space (an empty holder when it has none), and a constant server's
// components (raises 0x40000002 for more than 32).
CTesselContainerRef PSPaintSpace(const CTesselContainerRef& server);
int32_t PSConstantValues(const CTesselContainerRef& server, float* values);
// Makes the server the record's (the alpha record when alpha is set), writing a constant colour
// of the colour record when it changed.
void PSSetPaint(const CTesselContainerRef& server, const float* matrix, uint8_t flags,
                PrintGStateRec& state, bool alpha, PDPSPrintPortImpl* port);
// Paints the operation with the current colour and alpha servers; clears the current point and
// the path extent.
void PSPaintOp(PDPSPrintPortImpl* port, MarkingOp& op);

// Operations of the image, pattern, shading and host-separation emitters that painting calls.
void PSSetPatternPaint(const CTesselContainerRef& server, const float* matrix,
                       PDPSPrintPortImpl* port);
void PSWriteShadingFill(const CTesselContainerRef& server, PDPSPrintPortImpl* port, int32_t paint,
                        bool insideProcedure);
void WriteSeparatedOperation(PDPSPrintPortImpl* port, const char* text, const char* leftText);
// The alpha server's image drawn as a mask under the operation's path.
void PSPaintAlphaMask(PDPSPrintPortImpl* port, MarkingOp& op);
// An image server painted: masked by an image alpha server, or clipped to the operation's path.
void PSPaintImageServer(PDPSPrintPortImpl* port, MarkingOp& op, bool masked);
// The trapping-hint artwork the flattener hung on the server; null when it has none.
TesselContainer PSPaintXPHints(const CTesselContainerRef& server);
