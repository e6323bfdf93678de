// The content machine's table of the image model's procedures, what each slot does while empty,
// and the machine's members that call through it.
#include "imaging/ip_image_procs.h"

#include "imaging/ip_machine.h"
#include "support/core/as_errors.h"
#include "support/core/as_proc_slots.h"

namespace {

// Being noreturn, it lets the inlineImageMake lambda below promise an InlineImage* and still end
// without a return statement.
[[noreturn]] void NotYet() { ASRaise(kASErrGeneral); }

// Entries are matched to IPImageProcs by position alone. The drawInlineImage, endPendingImage and
// abandonXObject slots share one signature, so swapping them would still compile, and a field left
// out at the end would become a null pointer.
const IPImageProcs kUnbuilt = {
    [](const ASIOStm&, CosObj, ASPool*, CosObj, CTesselContainerRef*) -> InlineImage* { NotYet(); },
    [](InlineImage*) {},
    [](InlineImage*) {
      return IPInlineImageData{CosNewNull(), nullptr, 0, 0};
    },
    [](CosObj, IPMachine*) {},
    [] {},
    [](ASInt32) {},
    [](const CTesselContainerRef&) -> HuekoProfileRef { return 0; },
    [](CTesselContainerRef& out, const CTesselContainerRef&, const CTesselContainerRef&,
       const float*) { out.Release(); },
    [](IPMachine*) { NotYet(); },
    [](IPMachine*, const IPXObjectRecord&) { NotYet(); },
    [](IPMachine*) {},
    [](IPMachine*) {},
};

ASProcSlots<IPImageProcs>& Slots() {
  // Built on first use, so static initialisers elsewhere may call in, and never deleted, so calls
  // during process exit still find it.
  static auto* slots = new ASProcSlots<IPImageProcs>(&kUnbuilt);  // lives for the process
  return *slots;
}

}  // namespace

void IPSetImageProcs(const IPImageProcs* procs) {
  Slots().Set(procs, [](IPImageProcs& t, const IPImageProcs& n) {
    // The |= form runs every ASFillSlot call, where || would stop at the first true one. A field
    // added to IPImageProcs needs its own line here.
    bool filled = ASFillSlot(t.inlineImageMake, n.inlineImageMake);
    filled |= ASFillSlot(t.inlineImageDestroy, n.inlineImageDestroy);
    filled |= ASFillSlot(t.inlineImageData, n.inlineImageData);
    filled |= ASFillSlot(t.buildImageResource, n.buildImageResource);
    filled |= ASFillSlot(t.imageCacheDestroy, n.imageCacheDestroy);
    filled |= ASFillSlot(t.imageCacheReplace, n.imageCacheReplace);
    filled |= ASFillSlot(t.engineProfileOfSpace, n.engineProfileOfSpace);
    filled |= ASFillSlot(t.newUncoloredPatternServer, n.newUncoloredPatternServer);
    filled |= ASFillSlot(t.drawInlineImage, n.drawInlineImage);
    filled |= ASFillSlot(t.paintImageXObject, n.paintImageXObject);
    filled |= ASFillSlot(t.endPendingImage, n.endPendingImage);
    filled |= ASFillSlot(t.abandonXObject, n.abandonXObject);
    return filled;
  });
}

const IPImageProcs& IPImages() { return Slots().Get(); }

// ---- The machine's image members, drawn by the image model ----

void IPMachine::DrawInlineImage() { IPImages().drawInlineImage(this); }
void IPMachine::PaintImageXObject(const IPXObjectRecord& record) {
  IPImages().paintImageXObject(this, record);
}
// While empty, this slot and abandonXObject return quietly, whereas the two drawing slots raise.
void IPMachine::EndPendingImage() { IPImages().endPendingImage(this); }
void IPMachine::AbandonXObject() { IPImages().abandonXObject(this); }
