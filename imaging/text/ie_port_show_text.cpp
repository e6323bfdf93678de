// Showing one font-engine text object through a graphics-manager port.
#include "frame/grafon/grafon_port_ref.h"
#include "imaging/text/ie_text_clip.h"
#include "imaging/text/ie_text_draw.h"

namespace {
// The port's Show as called here: (port, text list or none, show flags, text matrix or none).
using ShowTextProc = TesselErr (*)(TesselContainer port, TesselContainer text, int32_t flags,
                                   const float* matrix);
}  // namespace

void CGrafonPortRef::ShowText(const CTesselContainerRef& text, int32_t flags,
                              const float* matrix) const {
  if (Empty() || !PortProcs()) return;
  TesselErr error = nullptr;
  {
    const CTesselContainerRef list = IENewKVTextList();
    if (!list.Empty()) KVTextListAddText(list, text);
    error = TesselSlot<ShowTextProc>(PortProcs(), GrafonPortMethod::Show)(Get(), list.Get(), flags,
                                                                          matrix);
  }
  if (error) TesselErrorNote(error);
}

void GrafonPortShow(const CGrafonPortRef& port, const CTesselContainerRef& text, int32_t mode,
                    const float* matrix) {
  port.ShowText(text, mode, matrix);
}
