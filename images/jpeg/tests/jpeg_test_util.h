// Helpers of the codec tests: fixtures made at run time with Python and the JPEG tools, decoding
// through the codec, and a marker-segment editor for crafted files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "images/jpeg/dct_codec.h"
#include "support/core/tests/thread_env.h"
#include "test_support.h"

namespace jpegtest {

// A PGM (channels 1) or PPM (channels 3) of a deterministic picture with edges, gradients and
// noise; flat images with `level` >= 0.
std::string MakePnm(int width, int height, int channels, int seed, int level = -1);

// Runs a tool that must exist (CI installs them); the test fails when it is missing or fails.
std::string Tool(const std::vector<std::string>& argv, const std::string& input);
// cjpeg with the options over a picture made by MakePnm.
std::string Cjpeg(const std::vector<std::string>& options, const std::string& pnm);

struct Pnm {
  int width = 0, height = 0, channels = 0;
  std::string pixels;
};
// Parses a binary PGM/PPM (djpeg output).
Pnm ParsePnm(const std::string& data);

// Everything a stream delivers, read in 4096-byte blocks until a short one.
std::string ReadToEnd(ASStm s);

struct ErrorRecord {
  int calls = 0;
  int32_t category = -1;
  std::string prefix, message;
};
// An error proc that records and returns.
void RecordingErrorProc(int32_t category, void* data, const char* prefix, const char* message);

struct Decoded {
  uint32_t columns = 0, rows = 0, components = 0;
  uint16_t transform = 0;
  std::string pixels;  // rows x columns x components
  uint32_t rowCalls = 0;
  ASErrorCode raised = 0;
  uint32_t extra = 0;
  ErrorRecord error;
  DCTMarkerRec* markers = nullptr;  // taken from the codec; freed by the caller (FreeMarkers)
};

struct DecodeOptions {
  int16_t upsample = -3;  // replicate, as djpeg -nosmooth
  uint8_t mode = 0;
  uint16_t colorTransform = kDCTTransformNotGiven;
  bool recordErrors = true;  // else the default error proc
  DCTMarkerProc markerProc = nullptr;
  bool keepMarkers = false;
  bool keepPixels = true;   // else rows are only counted
  uint16_t scanByScan = 0;  // also skips stepping to readiness before the rows
};

// Decodes through DCTDecoderNew, DCTDecodeStep and DCTDecodeNextRow.
Decoded Decode(const std::string& jpeg, const DecodeOptions& options = {});
void FreeMarkers(DCTMarkerRec* list);

// The largest difference between two byte strings of equal length (256 when lengths differ).
int MaxDiff(const std::string& a, const std::string& b);

// Marker segments of a JPEG up to and including its first SOS, then the rest verbatim.
struct Segment {
  int marker;
  std::string payload;  // without the length bytes
};
struct Segments {
  std::vector<Segment> head;  // SOI has an empty payload
  std::string tail;           // entropy data of the first scan and everything after
  std::string Join() const;
  int Find(int marker) const;  // index of the first such segment, or -1
};
Segments Split(const std::string& jpeg);

// A YCCK file written in-process (the tools cannot make one): sampling 2x2,1x1,1x1,2x2.
std::string WriteYcck(int width, int height);
// A CMYK file of Ghostscript's JPEG device (with the maker's APP14 segment, transform 0).
std::string GhostscriptCmyk(int width, int height);

// A procs table for codec records in tests (named as a filter, every entry refusing).
const ASStmProcs* TestProcs();

}  // namespace jpegtest
