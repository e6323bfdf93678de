// Set-up shared by the fuzz targets of the editing layer's fonts: the object layer, the binder
// and the font engine over the DejaVu fonts start once; per input the thread's font set is made
// and freed again, so that what the catalogue keeps is gone before the leak check.
#pragma once

#include <cstdlib>

#include "editing/fonts/pde_sys_font.h"
#include "fonts/model/pd_font_services.h"
#include "frame/binder/tessel_binding.h"
#include "frame/binder/tessel_error.h"
#include "frame/fontengine/kv_thread.h"
#include "fuzz/doc_harness.h"
#include "platform/kernova/kernova.h"
#include "support/notify/as_notify.h"

inline TesselGetProcFn gFuzzFontsGetProc = nullptr;

inline void FuzzStartEditingFonts() {
  FuzzCheck(FuzzStartDocumentLayer(), "the object layer and the core record start");
  FuzzCheck(ASCatchToCode([] { Notify_Init(); }) == 0, "notifications start");
  setenv("LARK_FONT_DIRS", "/usr/share/fonts/truetype/dejavu", 1);
  TesselGetProcFn getProc =
      TesselStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1);
  FuzzCheck(getProc && KernovaStart(getProc, 240, 0, 0) && TesselBindStart(getProc),
            "the binder and the font engine start");
  gFuzzFontsGetProc = getProc;
}

// The thread's font set, made for one input.
inline void FuzzBeginFontSet() {
  FuzzCheck(ThreadFontEngineRecCreate(gFuzzFontsGetProc, CKVFontSet()) != nullptr,
            "the font set is made");
}

// Hands the thread's font set to the system fonts of the started editing layer.
inline void FuzzGiveFontSet() {
  void* set = PDThreadFontSetGet();
  PDESysFontSetFontSet(set);
  PDThreadFontSetRelease(set);
}

inline void FuzzEndFontSet() {
  ThreadFontEngineRecFree();
  TesselErrorRelease(TesselTakePendingError());
}
