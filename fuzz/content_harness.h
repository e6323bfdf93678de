// Start-up shared by the content machine's fuzz targets: the object layer and core record, the
// body makers, the graphics manager, the colour engine and the machine's thread state.
#pragma once

#include "cos/cos_bodies_private.h"
#include "fuzz/doc_harness.h"
#include "fuzz/graphics_harness.h"
#include "imaging/ip_machine.h"
#include "platform/hueko/hueko.h"

inline void FuzzStartContentMachine() {
  FuzzCheck(FuzzStartDocumentLayer(), "the object layer and the core record start");
  FuzzCheck(ASCatchToCode([] { CosInstallBodyMakers(); }) == 0, "body makers install");
  FuzzCheck(FuzzStartGraphicsManager(), "the binder and the graphics manager start");
  FuzzCheck(HuekoStart(&TesselGetProcAddress, 0) == 1, "the colour engine starts");
  FuzzCheck(ASCatchToCode([] { IPMachineThreadStart(); }) == 0, "the machine's thread state");
}
