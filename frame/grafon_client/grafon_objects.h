// Compound holders of graphics-manager objects: display-list and raster image ports, memory
// stream holders, threshold-halftone records, multi-output getters, images over pixel records
// of the image cache, and the flattener's settings, tile manager and ports.
#pragma once

#include <cstdint>

#include "frame/binder/tessel_client.h"
#include "frame/grafon/grafon_creators.h"
#include "frame/grafon/grafon_port_ref.h"
#include "frame/grafon/grafon_tables.h"

// A new positionable memory stream from the binder's stream factory, or an existing binder
// stream with a reference added; empty when a table is missing.
TesselStreamRef TesselNewMemoryStreamRef();
TesselStreamRef TesselNewMemoryStreamRef(TesselContainer copy);

// A held object with its table and two further table words, copied member by member.
struct CGrafonObjectRec {
  CTesselContainerRef holder;
  TesselProcs second = nullptr;
  TesselProcs third = nullptr;
  void Assign(const CGrafonObjectRec& other) { *this = other; }
};

// A display-list port: the port (with its port table) and the display-list interface table.
class GrafonDisplayListPortRef {
 public:
  // A new display-list port over port with flags 14 when first is set, plus 1 when second is.
  void InitNew(const CTesselContainerRef& port, bool first, bool second);
  void InitExisting(TesselContainer port);
  const CTesselContainerRef& Port() const { return port_; }
  TesselProcs Procs() const { return procs_; }
  bool Empty() const { return port_.Empty(); }

 private:
  void Hold(TesselContainer port, bool adopt);
  CTesselContainerRef port_;
  TesselProcs procs_ = nullptr;
};

// A new raster image port over the image, held as a raster-port record; erased once when asked.
void GrafonNewRasterImagePort(CGrafonPortRef& record, const CTesselContainerRef& image, bool erase);

// Threshold halftones (types 6 and 10; type 16 has four sizes).  The stream is always held.
struct GrafonThresholdParams {
  int32_t width = 0;
  int32_t height = 0;
  TesselStreamRef stream;
  int32_t values[2] = {};
};
struct GrafonThreshold16Params {
  int32_t sizes[4] = {};
  TesselStreamRef stream;
  int32_t values[2] = {};
};

// Getters reading several outputs of the held object into holders (each emptied first); errors
// from the member are noted.
void GrafonFunctionGetStitchData(const CTesselContainerRef& function, CTesselContainerRef& list,
                                 const float** bounds, const float** encode);
// True when the halftone has a spot function.
bool GrafonHalftoneGetType1Params(const CTesselContainerRef& halftone, float* frequency,
                                  float* angle, CTesselContainerRef& spot,
                                  CTesselContainerRef& transfer);
void GrafonHalftoneGetType5Params(const CTesselContainerRef& halftone, CTesselContainerRef& first,
                                  CTesselContainerRef& list);
void GrafonHalftoneGetType6Params(const CTesselContainerRef& halftone,
                                  GrafonThresholdParams& params, CTesselContainerRef& transfer);
void GrafonHalftoneGetType10Params(const CTesselContainerRef& halftone,
                                   GrafonThresholdParams& params, CTesselContainerRef& transfer);
void GrafonHalftoneGetType16Params(const CTesselContainerRef& halftone,
                                   GrafonThreshold16Params& params, CTesselContainerRef& transfer);
void GrafonPaintGetPatternParameters(const CTesselContainerRef& paint,
                                     CTesselContainerRef& colorSpace,
                                     GrafonDisplayListPortRef& port, CTesselContainerRef& paintList,
                                     CTesselContainerRef& function, float matrix[6]);

// A pixel record of the image cache; the widths are native (pointers are 8 bytes here).
struct GrafonPixelRecord {
  int16_t bounds[4];  // left, top, right, bottom
  void* data;         // pixel data, or null
  int32_t value12;
  // Bits 0, 1 and 3: the colour family; bit 4: the first colour-space boolean; bits 8 to 15:
  // image options.
  uint16_t flags;
  int16_t value18;
  int32_t value20;
  int32_t paletteHigh;
  const void* paletteData;
};

// A new image over the record's pixels (the pixels stay the caller's), or null: a family above 3
// makes none.  last points to the object passed last to the image creation.
TesselContainer GrafonNewImageFromPixelRecord(const GrafonPixelRecord& record,
                                              const CTesselContainerRef& profile,
                                              const TesselContainer* last);

// Flattener objects of the print port's tile loop.
class GrafonFlatSettingsRef {
 public:
  void InitNew(intptr_t p1, const float reals[5], intptr_t p2);
  void SetUseComplexRegions(bool b1, intptr_t value, bool b2);
  void SetMaxImageSize(intptr_t value);
  void SetAdaptiveThreshold(intptr_t value);
  const CTesselContainerRef& Settings() const { return settings_; }

 private:
  CTesselContainerRef settings_;
};

class GrafonFlatteningPortRef : public CGrafonPortRef {
 public:
  void InitNew(intptr_t p1, intptr_t p2, intptr_t p3);
  // An existing port; with verify, IsFlatteningPort must accept it.
  void InitExisting(TesselContainer port, bool verify);
  // True when no error came back.
  bool ShowPageB(intptr_t p1, intptr_t p2);
  CTesselContainerRef& GetCompositeColorSpace(CTesselContainerRef& out) const;
};

class GrafonFlatteningPortManagerRef {
 public:
  void InitNew(const CTesselContainerRef& port, const GrafonFlatSettingsRef& settings, intptr_t p1,
               intptr_t p2, float r1, float r2);
  // True when there is a further tile.
  bool NextTile();
  void GetPortForCurrentTile(GrafonFlatteningPortRef& out);
  bool Empty() const { return manager_.Empty(); }

 private:
  CTesselContainerRef manager_;
};
