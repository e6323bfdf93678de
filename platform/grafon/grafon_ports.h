// Drawing ports of the graphics-manager stand-in: a base with a graphics-state stack, a
// recording port that keeps every call with its arguments in order, and a null port that keeps
// only the state.  Their method sets answer to their own interface name; GrafonPortsStart
// registers them; the stand-in's start and stop call both.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/tessel/tessel.h"

// Port procs as the ports serve them (member names of the port and GState-port method sets).
using GrafonPortProc = TesselErr (*)(TesselContainer port);
using GrafonPortPointProc = TesselErr (*)(TesselContainer port, float x, float y);
using GrafonPortCurveToProc = TesselErr (*)(TesselContainer port, float x1, float y1, float x2,
                                            float y2, float x3, float y3);
using GrafonPortCurveToVProc = TesselErr (*)(TesselContainer port, float x2, float y2, float x3,
                                             float y3);
// Two corners.
using GrafonPortRectProc = TesselErr (*)(TesselContainer port, float x0, float y0, float x1,
                                         float y1);
using GrafonPortMatrixProc = TesselErr (*)(TesselContainer port, const float* matrix);
using GrafonPortRealProc = TesselErr (*)(TesselContainer port, float value);
using GrafonPortIntProc = TesselErr (*)(TesselContainer port, int32_t value);
// The port's option word after the operation: verb 0 reads it, 1 sets it whole, 2 sets the bits,
// 3 clears them.
using GrafonPortOptionsProc = intptr_t (*)(TesselContainer port, int32_t verb, int32_t bits);
using GrafonPortObjectProc = TesselErr (*)(TesselContainer port, TesselContainer object);
// Four transfer functions, each may be null.
using GrafonPortSetTransferProc = TesselErr (*)(TesselContainer port, TesselContainer f0,
                                                TesselContainer f1, TesselContainer f2,
                                                TesselContainer f3);
using GrafonPortSetLineDashProc = TesselErr (*)(TesselContainer port, float phase, int32_t count,
                                                const float* values);
using GrafonPortStartTransparencyGroupProc = TesselErr (*)(TesselContainer port,
                                                           const float* bounds,
                                                           TesselContainer colorSpace,
                                                           uint8_t isolated, uint8_t knockout);
using GrafonPortSetAlphaProc = TesselErr (*)(TesselContainer port, float alpha, uint8_t isShape);
// Colour and alpha servers: the matrix may be null.
using GrafonPortServerProc = TesselErr (*)(TesselContainer port, TesselContainer server,
                                           const float* matrix, uint8_t flag);
using GrafonPortEndGroupProc = TesselErr (*)(TesselContainer port, intptr_t name);
// A group's name (a string atom) and a dictionary of its entries.
using GrafonPortBeginGroupProc = TesselErr (*)(TesselContainer port, intptr_t name,
                                               TesselContainer dictionary);
using GrafonPortScaleProc = TesselErr (*)(TesselContainer port, float sx, float sy);
using GrafonPortGetPortTypeProc = int32_t (*)(TesselContainer port);
// The port's pending error, handed over (null when none).
using GrafonPortGetTesselErrorProc = TesselErr (*)(TesselContainer port);
using GrafonGStatePortIsProc = uint8_t (*)(TesselContainer port);
// Six reals.
using GrafonGStatePortGetMatrixProc = TesselErr (*)(TesselContainer port, float* matrix);

// Shows a text object (mode 1 fill, 2 stroke); clips to the outlines of a text list.
// Show and TextClip take the text (a text object or a text list), the show flags (1 fill,
// 2 stroke; 0 for a clip alone) and the text matrix (null for none).
using GrafonPortShowProc = TesselErr (*)(TesselContainer port, TesselContainer text, int32_t mode,
                                         const float* matrix);
using GrafonPortTextClipProc = TesselErr (*)(TesselContainer port, TesselContainer list,
                                             int32_t flags, const float* matrix);

// Registers and unregisters the ports' method sets; true when the binder took them.
bool GrafonPortsStart();
void GrafonPortsStop();

enum GrafonPortFlags : int32_t {
  kGrafonPortRecording = 1,  // keeps the trace
  kGrafonPortNotGState = 2,  // IsGStatePort answers false
  kGrafonPortFailStroke = 4,  // Stroke answers an error object
  kGrafonPortRaster = 8,      // IsRasterPort answers true; the raster queries answer nothing
  kGrafonPortNoImagePull = 16,  // fills with an image server do not pull the image
  kGrafonPortFailFill = 32,     // every fill leaves an error pending
  kGrafonPortPrintExt = 64,     // offers the print-port extension's OPI bracket
  kGrafonPortRefuseOPI = 128,   // its StartOPI refuses
};
// A new port (one reference) of the given type, or null.
TesselContainer GrafonNewTestPort(int32_t portType, int32_t flags);
// True for a test port made with kGrafonPortRaster.
bool GrafonTestPortIsRaster(TesselContainer port);
// The calls a recording port received, one "Member args" line each; "" for any other object.
const char* GrafonTestPortTrace(TesselContainer port);
int32_t GrafonTestPortDepth(TesselContainer port);
// Ports alive now.
int32_t GrafonAuditLivePorts();
// Test hook: while on, every SetColorServer of a port records the colour it sent, "family c0 c1
// ..." for a constant server ("family" followed by "u" for a space with under-colour removal and
// black generation) and "object" for any other; switching clears what was recorded.
void GrafonTestRecordColors(bool on);
// The colours a port recorded since the last take, oldest first.
std::vector<std::string> GrafonTestTakeColors(TesselContainer port);
// Test hook: after the port's next Show an error of that component and code is pending on it.
void GrafonTestPortFailShow(TesselContainer port, const char* component, int32_t code);
// Test hook: told of every Show and TextClip of a test port before it is traced (null: none).
using GrafonTestTextObserver = void (*)(TesselContainer port, const char* member,
                                        TesselContainer object, int32_t word1, int32_t word2,
                                        void* data);
void GrafonTestObserveText(GrafonTestTextObserver observer, void* data);
// A raster test port maps user space to device space by these scales (1, 1 at first);
// InverseMapPoint divides by them. False for other objects.
void GrafonTestPortSetDeviceScale(TesselContainer port, float sx, float sy);
bool GrafonTestPortInverseMapPoint(TesselContainer port, float* point);
// What the device-context procedure last given to a window port answers for the flag (0 when
// no window port has been given one).
intptr_t GrafonTestLastWindowDC(int32_t flag);

// The option word PortOptions left (verb 1 sets it, 2 sets bits, 3 clears them); 0 for other
// objects.  PortOptions answers the same word (verb 0 only reads it).
int32_t GrafonTestPortOptionWord(TesselContainer port);
// The print-port extension of a port made with kGrafonPortPrintExt: whether the port offers it,
// and its OPI bracket over the caller's OPI holder, traced as "StartOPI held|none" and
// "EndOPI held|none". StartOPI answers an error object when it refuses (kGrafonPortRefuseOPI).
int32_t GrafonTestPortOffersPrintExt(TesselContainer port);
TesselErr GrafonTestPortStartOPI(TesselContainer port, intptr_t opi, intptr_t data);
TesselErr GrafonTestPortEndOPI(TesselContainer port, intptr_t opi);
