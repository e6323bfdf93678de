// Smooth shadings to PostScript: native shading dictionaries at level 3 (sh when painting now),
// and below it, or for axial shadings whose points coincide, the procset's ramps (GenStrips,
// RadialShade) and images. Mesh data go to the job record by record, never splitting one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "frame/binder/tessel_holders.h"
#include "support/core/as_errors.h"

class PDPSPrintPortImpl;
class Writer;

constexpr uint32_t kPSErrShortPatch = 0x2007003E;

// Paint-server kinds of the shadings.
enum : int32_t {
  kPSShadingFunction = 4,
  kPSShadingAxial = 5,
  kPSShadingRadial = 6,
  kPSShadingMesh = 7,
  kPSShadingLattice = 8
};

// paint 1 paints now; other values leave the dictionary (or emulating procedure) for a pattern.
void WriteShading(const CTesselContainerRef& shading, bool inProcedure, int32_t paint,
                  PDPSPrintPortImpl* port);
bool NeedsShadingEmulation(const CTesselContainerRef& shading);
// The level 1 and 2 route: ramps, a function image, or rasterised bands.
void EmulateShading(PDPSPrintPortImpl* port, const CTesselContainerRef& shading);

// ---- Mesh records ----
// Bits of one mesh record's parts: bf per flag, bc per coordinate, p per colour (all components).
struct PSMeshLayout {
  int32_t type = 4;  // ShadingType 4 to 7
  int32_t bf = 0;
  int32_t bc = 0;
  int32_t p = 0;
};
// MSB-first reading of a record's bit fields.
class PSMeshBitReader {
 public:
  explicit PSMeshBitReader(const uint8_t* data) : data_(data) {}
  uint32_t Read(int32_t bits) {
    uint32_t v = 0;
    for (int32_t i = 0; i < bits; ++i, ++at_)
      v = (v << 1) | ((data_[at_ >> 3] >> (7 - (at_ & 7))) & 1u);
    return v;
  }
  void Skip(uint64_t bits) { at_ += bits; }

 private:
  const uint8_t* data_;
  uint64_t at_ = 0;
};
// Bytes of a record whose flag is flag (types 4 and 5 ignore it); 0 for a layout out of range.
uint32_t PSMeshRecordSize(const PSMeshLayout& layout, uint32_t flag);
// The flag in the top bf bits of a record's first byte.
uint32_t PSMeshRecordFlag(const PSMeshLayout& layout, uint8_t first);
// Hands each whole record to fn(record, size, flag); a trailing incomplete vertex is dropped, a
// patch shorter than its flag announces raises 0x2007003E. Answers the bytes handed over.
template <class Fn>
uint64_t PSForEachMeshRecord(const PSMeshLayout& layout, const uint8_t* data, size_t size, Fn fn);
// The mesh record copy: records go to the writer in pieces of whole records (at most about
// 16 KB each); the writer is closed at the end.
uint64_t PSCopyMeshRecords(const PSMeshLayout& layout, const uint8_t* data, size_t size,
                           Writer& writer);
// A record rewritten with only the colour components whose keep flag is set (n components of bits
// each per colour); flag and coordinates copied bit for bit.
std::vector<uint8_t> PSRepackMeshRecord(const PSMeshLayout& layout, const uint8_t* record,
                                        uint32_t flag, int32_t n, int32_t bits, const bool* keep);

// The samples of a sampled function without some outputs: p points of n outputs of bits each,
// the kept outputs' fields in order, into (p x bits x kept + 7) div 8 bytes.
std::vector<uint8_t> PSRepackSamples(const uint8_t* data, uint64_t points, int32_t n, int32_t bits,
                                     const bool* keep);
// A graphics-manager function without the outputs whose keep flag is clear (exponential and
// sampled functions); empty when none can be derived.
CTesselContainerRef PSDeriveFunction(const CTesselContainerRef& function, const bool* keep);

// ---- Rasterised emulation geometry ----
// Pixels for a device-space extent at a resolution: extent x dpi / 72 rounded up, unless the
// excess is below 0.0001.
int32_t PSRasterPixels(double extent, uint32_t dpi);
// Rows per band: 8,388,608 / (width x (components + 1)), at least 1, at most height.
int32_t PSRasterBandRows(int32_t width, int32_t height, int32_t components);

template <class Fn>
uint64_t PSForEachMeshRecord(const PSMeshLayout& layout, const uint8_t* data, size_t size, Fn fn) {
  size_t at = 0;
  const bool patch = layout.type == 6 || layout.type == 7;
  while (at < size) {
    const uint32_t flag = patch ? PSMeshRecordFlag(layout, data[at]) : 0;
    const uint32_t length = PSMeshRecordSize(layout, flag);
    if (length == 0) break;
    if (length > size - at) {
      if (patch) ASRaise(kPSErrShortPatch);
      break;
    }
    fn(data + at, length, flag);
    at += length;
  }
  return at;
}
