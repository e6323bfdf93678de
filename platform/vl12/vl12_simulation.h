// Test switches and records of the simulated VL-12 libraries, reached with
// dlsym on the same library files the device library loads. Environment
// switches, read on every call:
//   LARK_VL12_VERSION  the controller's version text instead of "V141"
//   LARK_VL12_STUCK    (any value) the converter takes nothing and never finishes
#pragma once

#include <cstdint>

extern "C" {

struct VL12SimController {
  int deviceOpen;   // IsOpen answer
  int startOk;      // Start answer
  int reconnectOk;  // Reconnect answer
  int status;       // Status answer
  int media;        // MediaValue answer
  int32_t width, height;
  int workSizeOk;
  char firmware[64];
  char identification[256];
  int starts, releases, reconnects;  // calls seen
};

constexpr int kVL12SimMaxWrites = 256;
struct VL12SimConverter {
  int writeLimit;  // most bytes one Write takes (0: no limit beyond the queue)
  int opens, closes, flushes;
  int openMedia, openWidth, openHeight;
  int writes;                      // Write calls seen
  int offered[kVL12SimMaxWrites];  // the count offered by each of the first writes
  int jobOpen;
};

// Settings and records; the controller's are reset by VL12SimControllerReset.
VL12SimController* VL12SimControllerState();
void VL12SimControllerReset();
VL12SimConverter* VL12SimConverterState();
void VL12SimConverterReset();
}

// The converted stream: a 16-byte header at Open ("VL12", then media, width
// and height as 32-bit little-endian), the job bytes unchanged, and the
// 8-byte trailer "VL12END" with its NUL at Flush.
constexpr int kVL12SimHeaderSize = 16;
constexpr const char kVL12SimTrailer[8] = "VL12END";
