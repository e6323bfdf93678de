// The Watermark annotation handler and the page artwork start that registers it.
#include "optional-content/pd_watermark.h"

#include "optional-content/pd_oc_services.h"
#include "support/core/as_memory.h"

namespace {

ASAtom WatermarkAnnotGetType(PDAnnotHandler) {
  static const ASAtom type = ASAtomFromString("Watermark");
  return type;
}

// The zero fill supplies layer 0 and the reserved words, so only the size is set. The block is
// released by WatermarkAnnotFreeInfo, which must stay paired with this allocator.
void* WatermarkAnnotNewInfo(PDAnnotHandler, PDAnnot, PDPage) {
  auto* info = static_cast<PDWatermarkAnnotInfo*>(ASCallocOrRaise(1, sizeof(PDWatermarkAnnotInfo)));
  info->size = sizeof(PDWatermarkAnnotInfo);
  return info;
}

void WatermarkAnnotFreeInfo(PDAnnotHandler, void* info) { ASFree(info); }

ASBool WatermarkAnnotMayPrint(PDAnnotHandler, PDAnnot) { return 1; }

PDAnnotHandlerRec MakeRecord() {
  // Value-initialised, so callbacks not assigned below stay null.
  PDAnnotHandlerRec rec{};
  rec.size = sizeof rec;
  rec.GetType = &WatermarkAnnotGetType;
  // The inner cast makes the compiler check the signature before the pointer loses its type.
  rec.GetInfo =
      reinterpret_cast<void*>(static_cast<PDAnnotHandlerGetInfoProc>(&WatermarkAnnotNewInfo));
  rec.FreeInfo =
      reinterpret_cast<void*>(static_cast<PDAnnotHandlerFreeInfoProc>(&WatermarkAnnotFreeInfo));
  rec.MayPrint =
      reinterpret_cast<void*>(static_cast<PDAnnotHandlerMayPrintProc>(&WatermarkAnnotMayPrint));
  return rec;
}

}  // namespace

PDAnnotHandler PDWatermarkAnnotHandler() {
  // Static, so the returned pointer outlives the call and is the same every time.
  static PDAnnotHandlerRec record = MakeRecord();
  return &record;
}

void PDWatermarkAnnotHandlerInit() { PDRegisterAnnotHandler(PDWatermarkAnnotHandler()); }

void PDPageArtworkInit() { PDWatermarkAnnotHandlerInit(); }
