// The core start and stop of a thread, the private function table "QorlPriv" and the document
// and image-cache preferences that only the start and the lifecycle set. This module sits at the
// top: it starts and stops every layer below and fills their procedure tables.
#pragma once

#include "frame/core/core_globals.h"

// The record given to the core start (twelve words, zero-filled by the caller).
struct CoreStartRec {
  TesselGetProcFn binderGetProc;  // word 0
  void* words[10];
  void (*cancel)(void* clientData);  // word 11
};

// Lower layers reach the higher ones through procedure tables that the higher owners fill: this
// has every owner fill its slots (process-wide; the core start calls it, and so do test programs
// that link the layers above the one they test without starting the core).
void CoreFillLowerTables();

// ---- Core start and stop (run by the per-thread start and stop) ----
// Raises; a failing start has run the core stop first.
void CoreStart(const CoreStartRec* record);
void CoreFrontEndStop();
void CoreStop();

// ---- "QorlPriv" ----
constexpr ASUns32 kQorlPrivVersion = 0x70000;
constexpr ASUns32 kQorlPrivCount = 36;
ASFuncTableServer QorlPrivServerCreate();
void QorlPrivServerDestroy(ASFuncTableServer server);

// ---- Preferences whose change reaches the open documents or the image cache ----
void CoreSetImageCacheSize(ASInt32 bytes);
void CoreSetDocPreferenceA(ASUns16 value);
void CoreSetDocPreferenceB(ASUns16 value);
ASInt32 CoreDocPrefAUpdate(PDDoc doc);
ASInt32 CoreDocPrefBRedraw(PDDoc doc);
