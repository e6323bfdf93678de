// The encoder's state and the parts shared by the encode filter and the coding engine.
#pragma once

#include "images/jpeg/dct_codec.h"

// BITS[1..16] (index 0 unused) and HUFFVAL of a Huffman table.
struct DCTHuffSpec {
  const uint8_t* bits;
  const uint8_t* values;
};

struct DCTEncodeHuff {
  uint8_t bits[17];
  uint8_t values[256];
  uint16_t code[256];
  uint8_t size[256];  // 0: no code for the symbol
};

constexpr int kDCTMaxScans = 18;
constexpr int kDCTCorrectionBits = 1000;

struct DCTEncoder {
  // Settings.
  float qFactor;
  uint8_t method;
  uint8_t blend;
  uint16_t scriptNumber;
  uint16_t optimize;
  uint8_t lumLevel, chromaLevel;
  uint32_t maxQuant;
  float capFactor;
  uint16_t makerVersion;
  DCTMarkerRec* list;      // segments written after SOI
  DCTMarkerRec* ownHead;   // our records put in front of the caller's list (null: none)
  DCTMarkerRec* ownTail;   // our record appended after the caller's list (null: none)
  DCTMarkerRec* callerTail;
  uint8_t jfifHead;        // the list's first record is a JFIF segment that is written
  uint8_t* rowBlock;       // the filter's row buffer of a new codec
  // Quantisation: y / divisor rounds to the quantised value; |y| below threshold codes 0.
  float divisor[4][64];
  float threshold[4][64];
  float reciprocal[4][64];
  uint16_t deadZone[4][64];  // the quantiser before its cap
  // Huffman.
  DCTEncodeHuff dc[4], ac[4];
  uint8_t dcCount, acCount;
  uint8_t dcTable[4], acTable[4];  // per component
  int64_t dcStats[4][257];
  int64_t acStats[4][257];
  uint8_t counting;
  uint8_t tablesBuilt;
  // Scans.
  uint32_t script[kDCTMaxScans];
  int scanTotal;
  int scanIndex;
  uint8_t ss, se, ah, al;
  uint8_t scanComps[4];
  uint8_t scanCompCount;
  uint8_t scanAc;
  // Bits.
  uint32_t bitBuf;
  int32_t bitCount;
  uint64_t bytesWritten;
  uint32_t eobRun;
  uint32_t correctionCount;
  uint8_t correction[kDCTCorrectionBits];
  int32_t dcPred[4];
  uint32_t restartCountdown;
  uint8_t nextRst;
  // Rows and blocks.
  uint32_t rowsTaken;
  uint32_t planeWidth;  // full-resolution width of the MCU row planes
  uint8_t* planes[4];   // 8 x Vmax lines of each component before subsampling
  uint8_t* lines[4];    // 8 x V lines of each component
  int16_t* store[4];    // quantised blocks (buffered mode), 64 values each in zigzag order
  uint32_t mcuRowsDone;
  // Scan directory.
  int32_t directoryAt;  // target position of the placeholders, -1 none
  uint32_t directoryCount;
  uint8_t directoryNumbers[32];
  uint32_t directoryValues[32];
  uint8_t directoryFlagged;
  int32_t state;
  uint8_t headerWritten;
  uint8_t dhtWritten;
};

// Tables.
const uint8_t* DCTLumBase(int level);
const uint8_t* DCTChromaBase(int level);
const uint8_t* DCTLumCap();
const uint8_t* DCTChromaCap();
const DCTHuffSpec& DCTDefaultDC(int n);
const DCTHuffSpec& DCTDefaultAC(int n);
// The scan words of a progressive script for the colour count; returns the scan count.
int DCTScanScript(int script, int colors, uint32_t* out);

// The quantiser of base at zigzag position k for the quality scale, before the cap.
uint32_t DCTQuantScale(uint32_t base, float qFactor, int k, uint32_t maxQuant);
uint32_t DCTQuantCap(uint32_t v, uint32_t cap, float capFactor);

// Engine.
DCTEncoder* DCTEncoderOf(DCTCodec* codec);
void DCTEncodeSetup(DCTCodec* codec);
int DCTEncodeStep(DCTCodec* codec);
void DCTWriteHeader(DCTCodec* codec);
void DCTPutByte(DCTCodec* codec, int byte);
void DCTPutBytes(DCTCodec* codec, const uint8_t* bytes, uint32_t count);
void DCTPut16(DCTCodec* codec, uint32_t value);
void DCTPickHuffSet(DCTCodec* codec, int* dcSet, int* acSet);
void DCTEncoderFree(DCTCodec* codec);
void DCTEncoderDefaultTables(DCTCodec* codec);
