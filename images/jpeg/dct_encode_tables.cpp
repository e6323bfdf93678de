// The encoder's default tables: quantisation bases by size level, caps, Huffman tables and the
// progressive scan scripts (docs/jpeg-tables.md describes how they were chosen).
#include <cmath>

#include "images/jpeg/dct_encode_private.h"

namespace {

// Luminance level 1, zigzag order.
constexpr uint8_t kLumLevel1[64] = {
    16, 11, 11, 11,  11,  11,  16,  11,  11,  16,  21,  14,  14,  14,  21,  26,
    19, 17, 17, 19,  26,  31,  24,  25,  25,  25,  24,  31,  36,  31,  35,  34,
    34, 35, 31, 36,  34,  47,  52,  52,  52,  47,  34,  63,  68,  68,  68,  68,
    63, 88, 92, 92,  92,  88,  103, 103, 103, 103, 103, 103, 103, 103, 103, 103};

// Chrominance level 2, zigzag order: the T.81 K.2 example chrominance table.
constexpr uint8_t kChromaLevel2[64] = {
    17, 18, 18, 24, 21, 24, 47, 26, 26, 47, 99, 66, 56, 66, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Indexed like the bases, in zigzag order. The steps fall from 255 at DC to 12 from entry 36 on,
// and DCTQuantCap pulls a larger step down towards its entry here.
constexpr uint8_t kLumCap[64] = {255, 120, 120, 112, 110, 112, 95, 68, 68, 95, 66, 47, 47,
                                 47,  66,  39,  28,  28,  28,  28, 39, 34, 23, 23, 23, 23,
                                 23,  34,  17,  12,  12,  12,  12, 12, 12, 17, 12, 12, 12,
                                 12,  12,  12,  12,  12,  12,  12, 12, 12, 12, 12, 12, 12,
                                 12,  12,  12,  12,  12,  12,  12, 12, 12, 12, 12, 12};

// Scale of each level against the given level (luminance level 1, chrominance level 2).
constexpr double kLumScale[5] = {0.85, 1.0, 1.15, 1.3, 1.5};
constexpr double kChromaScale[5] = {0.7, 0.85, 1.0, 1.15, 1.3};

// Byte tables worked out from the two given levels and the luminance cap. Levels run from 0
// (finest) to 4 (coarsest), and both bases keep the zigzag order of their source.
struct QuantTables {
  uint8_t lum[5][64];
  uint8_t chroma[5][64];
  uint8_t chromaCap[64];
  QuantTables() {
    for (int level = 0; level < 5; ++level) {
      for (int k = 0; k < 64; ++k) {
        lum[level][k] = Scaled(kLumLevel1[k], kLumScale[level]);
        chroma[level][k] = Scaled(kChromaLevel2[k], kChromaScale[level]);
      }
    }
    // The chrominance cap lies a quarter above the luminance cap.
    for (int k = 0; k < 64; ++k) chromaCap[k] = Scaled(kLumCap[k], 1.25);
  }
  // Rounds to the nearest step and holds it within 1 to 255, so a step fits its byte and a
  // quantiser is not zero. 16 at 0.85 gives 13.6 and becomes 14, while the cap's 255 at 1.25 gives
  // 319 and is held at 255.
  static uint8_t Scaled(int v, double f) {
    const long r = std::lround(v * f);
    return static_cast<uint8_t>(r < 1 ? 1 : (r > 255 ? 255 : r));
  }
};

// Built on the first call, which keeps it independent of the order in which other files' statics
// are initialised. Pointers into the tables stay valid after the call that gave them.
const QuantTables& Quant() {
  static const QuantTables tables;
  return tables;
}

// T.81 K.3 and K.5 example tables (BITS[1..16] then HUFFVAL).
constexpr uint8_t kDCLumBits[17] = {0, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr uint8_t kDCChromaBits[17] = {0, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
// Shared by both DC tables, since the symbols run in the same order and just the code lengths
// differ. The counts of each BITS array have to add up to these 12 values: luminance has one 2-bit
// code, five 3-bit codes and one for each length from 4 to 9.
constexpr uint8_t kDCValues[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr uint8_t kACLumBits[17] = {0, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
// The high four bits are the run of zeros and the low four the size of the value after it. 0x00
// ends the block and 0xf0 stands for sixteen zeros, so 16 runs by 10 sizes plus these two make
// 162, which is also the sum of kACLumBits.
constexpr uint8_t kACLumValues[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
    0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52,
    0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
    0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
    0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
    0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
    0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
    0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3,
    0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8,
    0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
constexpr uint8_t kACChromaBits[17] = {0, 0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
// The order is as binding as the values, because codes are handed out by position. 0x00 comes
// first here and gets a 2-bit code, while in the luminance table it is fourth and gets 4 bits.
constexpr uint8_t kACChromaValues[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
    0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33,
    0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18,
    0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44,
    0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63,
    0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
    0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4,
    0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
    0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7,
    0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// Every pair uses the example tables for now: each codes every DC size 0-11 and every AC
// run/size of a sequential scan, so any quality codes with any pair.
const DCTHuffSpec kDC[8] = {
    {kDCLumBits, kDCValues},    {kDCChromaBits, kDCValues}, {kDCLumBits, kDCValues},
    {kDCChromaBits, kDCValues}, {kDCLumBits, kDCValues},    {kDCChromaBits, kDCValues},
    {kDCLumBits, kDCValues},    {kDCChromaBits, kDCValues}};
// Even numbers give the luminance table and odd ones the chrominance table. Neither holds the
// end-of-band run symbols 0x10 to 0xe0 of progressive scans, which is why the encode opener turns
// optimised tables on for its progressive method.
const DCTHuffSpec kAC[10] = {
    {kACLumBits, kACLumValues}, {kACChromaBits, kACChromaValues},
    {kACLumBits, kACLumValues}, {kACChromaBits, kACChromaValues},
    {kACLumBits, kACLumValues}, {kACChromaBits, kACChromaValues},
    {kACLumBits, kACLumValues}, {kACChromaBits, kACChromaValues},
    {kACLumBits, kACLumValues}, {kACChromaBits, kACChromaValues}};

// Script words: Ss, Se, Ah, Al, component count, first component, directory flag, AC table.
constexpr uint32_t W(int ss, int se, int ah, int al, int n, int first, int dir, int ac) {
  // The fields are not masked, so a value too wide for its place would spill into the next one:
  // Ah, Al and the first component have 3 bits, the count 4 and the AC table 2. W(1, 63, 1, 0, 1,
  // 0, 1, 2) gives 0xA0413F01.
  return static_cast<uint32_t>(ss) | static_cast<uint32_t>(se) << 8 |
         static_cast<uint32_t>(ah) << 16 | static_cast<uint32_t>(al) << 19 |
         static_cast<uint32_t>(n) << 22 | static_cast<uint32_t>(first) << 26 |
         static_cast<uint32_t>(dir) << 29 | static_cast<uint32_t>(ac) << 30;
}

// One component.
constexpr uint32_t kGray1[] = {W(0, 0, 0, 0, 1, 0, 0, 0), W(1, 5, 0, 0, 1, 0, 1, 0),
                               W(6, 63, 0, 0, 1, 0, 1, 1)};
// The AC bands go out without their lowest bit (Al 1), and the last scan adds it over the whole of
// 1 to 63 (Ah 1, Al 0).
constexpr uint32_t kGray2[] = {W(0, 0, 0, 0, 1, 0, 0, 0), W(1, 5, 0, 1, 1, 0, 0, 0),
                               W(6, 63, 0, 1, 1, 0, 1, 1), W(1, 63, 1, 0, 1, 0, 1, 2)};
// DC lacks one bit and AC two at first. A refinement scan adds one bit, so Ah has to equal the Al
// of the scan before it on the same band: 2 to 1, then 1 to 0.
constexpr uint32_t kGray3[] = {W(0, 0, 0, 1, 1, 0, 0, 0), W(1, 5, 0, 2, 1, 0, 0, 0),
                               W(6, 63, 0, 2, 1, 0, 1, 1), W(0, 0, 1, 0, 1, 0, 0, 0),
                               W(1, 63, 2, 1, 1, 0, 0, 2), W(1, 63, 1, 0, 1, 0, 1, 2)};
// Splits AC into three bands, which takes AC tables 0 to 2, with table 3 for the refinement.
// DCTEncodeSetup counts four AC tables for this script, and that count must follow a change here.
constexpr uint32_t kGray4[] = {W(0, 0, 0, 0, 1, 0, 0, 0), W(1, 5, 0, 1, 1, 0, 0, 0),
                               W(6, 20, 0, 1, 1, 0, 0, 1), W(21, 63, 0, 1, 1, 0, 1, 2),
                               W(1, 63, 1, 0, 1, 0, 1, 3)};
// Three components (component numbers from 0: 0 luminance, 1 and 2 chrominance).
constexpr uint32_t kColor1[] = {W(0, 0, 0, 0, 3, 0, 0, 0),  W(1, 5, 0, 0, 1, 1, 0, 0),
                                W(1, 5, 0, 0, 1, 2, 1, 0),  W(1, 5, 0, 0, 1, 0, 1, 0),
                                W(6, 63, 0, 0, 1, 1, 0, 2), W(6, 63, 0, 0, 1, 2, 0, 2),
                                W(6, 63, 0, 0, 1, 0, 1, 1)};
// Scans with AC name one component, as progressive mode requires, and only the DC scan is
// interleaved. Chrominance comes before luminance in each band.
constexpr uint32_t kColor2[] = {
    W(0, 0, 0, 0, 3, 0, 0, 0),  W(1, 5, 0, 1, 1, 1, 0, 0),  W(1, 5, 0, 1, 1, 2, 0, 0),
    W(1, 5, 0, 1, 1, 0, 1, 0),  W(6, 63, 0, 1, 1, 1, 0, 2), W(6, 63, 0, 1, 1, 2, 0, 2),
    W(6, 63, 0, 1, 1, 0, 1, 1), W(1, 63, 1, 0, 1, 1, 0, 3), W(1, 63, 1, 0, 1, 2, 0, 3),
    W(1, 63, 1, 0, 1, 0, 1, 3)};
// The longest script, with 14 words. The fourth component's 4 bring it to 18, the most that
// DCTScanScript puts into its output array.
constexpr uint32_t kColor3[] = {
    W(0, 0, 0, 1, 3, 0, 0, 0),  W(1, 5, 0, 2, 1, 1, 0, 0),  W(1, 5, 0, 2, 1, 2, 0, 0),
    W(1, 5, 0, 2, 1, 0, 1, 0),  W(6, 63, 0, 2, 1, 1, 0, 2), W(6, 63, 0, 2, 1, 2, 0, 2),
    W(6, 63, 0, 2, 1, 0, 1, 1), W(0, 0, 1, 0, 3, 0, 0, 0),  W(1, 63, 2, 1, 1, 1, 0, 3),
    W(1, 63, 2, 1, 1, 2, 0, 3), W(1, 63, 2, 1, 1, 0, 0, 3), W(1, 63, 1, 0, 1, 1, 0, 3),
    W(1, 63, 1, 0, 1, 2, 0, 3), W(1, 63, 1, 0, 1, 0, 1, 3)};
// Luminance starts two bits short and is refined twice, while chrominance starts one bit short and
// is refined once.
constexpr uint32_t kColor4[] = {
    W(0, 0, 0, 1, 3, 0, 0, 0),  W(1, 5, 0, 2, 1, 0, 0, 0),  W(6, 20, 0, 2, 1, 0, 0, 1),
    W(21, 63, 0, 2, 1, 0, 1, 1), W(1, 5, 0, 1, 1, 1, 0, 0), W(6, 63, 0, 1, 1, 1, 0, 2),
    W(1, 5, 0, 1, 1, 2, 0, 0),  W(6, 63, 0, 1, 1, 2, 0, 2), W(0, 0, 1, 0, 3, 0, 0, 0),
    W(1, 63, 2, 1, 1, 0, 0, 3), W(1, 63, 1, 0, 1, 0, 1, 3), W(1, 63, 1, 0, 1, 1, 0, 3),
    W(1, 63, 1, 0, 1, 2, 0, 3)};
// The fourth component's scans, after a three-component script (its DC is in the first scan).
constexpr uint32_t kBlack1[] = {W(1, 5, 0, 0, 1, 3, 0, 0), W(6, 63, 0, 0, 1, 3, 0, 1)};
constexpr uint32_t kBlack2[] = {W(1, 5, 0, 1, 1, 3, 0, 0), W(6, 63, 0, 1, 1, 3, 0, 1),
                                W(1, 63, 1, 0, 1, 3, 0, 3)};
// Serves scripts 3 and 4 alike, and starts two bits short in both. That works beside kColor4's
// other precisions because each component's AC is refined on its own.
constexpr uint32_t kBlack34[] = {W(1, 5, 0, 2, 1, 3, 0, 0), W(6, 63, 0, 2, 1, 3, 0, 1),
                                 W(1, 63, 2, 1, 1, 3, 0, 3), W(1, 63, 1, 0, 1, 3, 0, 3)};

// Takes the length from the array's type and returns the next free index, so a further script can
// be appended from there. The room in out is not checked.
template <size_t N>
int Copy(const uint32_t (&from)[N], uint32_t* out, int at) {
  for (size_t i = 0; i < N; ++i) out[at + static_cast<int>(i)] = from[i];
  return at + static_cast<int>(N);
}

}  // namespace

// The level is not checked and must lie within 0 to 4. The result points at 64 steps in zigzag
// order.
const uint8_t* DCTLumBase(int level) { return Quant().lum[level]; }
const uint8_t* DCTChromaBase(int level) { return Quant().chroma[level]; }
const uint8_t* DCTLumCap() { return kLumCap; }
const uint8_t* DCTChromaCap() { return Quant().chromaCap; }
// No range check: n runs from 0 to 7 here, and from 0 to 9 for the AC tables.
const DCTHuffSpec& DCTDefaultDC(int n) { return kDC[n]; }
const DCTHuffSpec& DCTDefaultAC(int n) { return kAC[n]; }

// Writes the scan words for the script and component count and returns how many there are. A
// script outside 1 to 4 counts as 1, and out must have room for 18 words.
int DCTScanScript(int script, int colors, uint32_t* out) {
  if (script < 1 || script > 4) script = 1;
  int n = 0;
  if (colors == 1 || colors == 2) {
    // Two components have no script of their own: the first component's one is used, with
    // the second's DC in the first scan and its AC bands beside the first's.
    static const uint32_t* const kGray[4] = {kGray1, kGray2, kGray3, kGray4};
    // The pointer table loses the array lengths, so these counts have to be kept equal to the
    // number of words in kGray1 to kGray4.
    static const int kCount[4] = {3, 4, 6, 5};
    const int count = kCount[script - 1];
    for (int i = 0; i < count; ++i) {
      const uint32_t w = kGray[script - 1][i];
      const bool dc = (w & 0xFF) == 0;
      // DC scans, first pass and refinement alike, cover both components, so their count field is
      // replaced. AC words are copied as they stand.
      out[n++] = dc ? (w & ~(15u << 22)) | (static_cast<uint32_t>(colors) << 22) : w;
    }
    if (colors == 2) {
      // Two components have no script of their own: the second takes the first's AC bands.
      for (int i = 0; i < count; ++i) {
        const uint32_t w = kGray[script - 1][i];
        // Moves the word to component 1 and clears its directory flag, so just the first
        // component's scans stay flagged. Script 1 with two components comes to 3 + 2 = 5 words.
        if ((w & 0xFF) != 0) out[n++] = (w & ~(7u << 26) & ~(1u << 29)) | (1u << 26);
      }
    }
    return n;
  }
  switch (script) {
    case 1:
      n = Copy(kColor1, out, 0);
      break;
    case 2:
      n = Copy(kColor2, out, 0);
      break;
    case 3:
      n = Copy(kColor3, out, 0);
      break;
    default:
      n = Copy(kColor4, out, 0);
      break;
  }
  if (colors == 4) {
    out[0] = (out[0] & ~(15u << 22)) | (4u << 22);
    for (int i = 0; i < n; ++i) {
      // Ss and Se both zero with Ah set marks a DC refinement, found in scripts 3 and 4. It has to
      // cover the same components as the first DC scan, whose count was raised to four above.
      if ((out[i] & 0xFFFF) == 0 && ((out[i] >> 16) & 7) != 0) {
        out[i] = (out[i] & ~(15u << 22)) | (4u << 22);  // the DC refinement of all four
      }
    }
    if (script == 1) n = Copy(kBlack1, out, n);
    if (script == 2) n = Copy(kBlack2, out, n);
    if (script >= 3) n = Copy(kBlack34, out, n);
  }
  return n;
}
