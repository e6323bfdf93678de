// The content machine's OPI bracket around proxies (on the print port or kept in a display list
// over it) and the observer told of each image the machine paints.
#include <mutex>
#include <vector>

#include "imaging/ip_grafon_wrappers.h"
#include "imaging/machine/ip_image_observe.h"
#include "imaging/machine/ip_image_opi.h"
#include "platform/grafon/grafon_display_list.h"

namespace {

// The replay of a display list opens and closes the bracket on the port it plays into; what each
// opening answered waits here for its closing (replays run on the drawing thread, nested in
// order).
thread_local std::vector<bool> tListOPIOpened;

struct HeldOPI {
  Resource<OPI> opi;
};

void FreeHeldOPI(void* data) { delete static_cast<HeldOPI*>(data); }

void ReplayStartOPI(TesselContainer port, void* data) {
  PDPSPrintPortRef print;
  print.Init(CTesselContainerRef(port));
  tListOPIOpened.push_back(print.StartOPI(static_cast<HeldOPI*>(data)->opi.get()));
}

void ReplayEndOPI(TesselContainer port, void* data) {
  if (tListOPIOpened.empty()) return;
  const bool opened = tListOPIOpened.back();
  tListOPIOpened.pop_back();
  if (!opened) return;
  PDPSPrintPortRef print;
  print.Init(CTesselContainerRef(port));
  print.EndOPI(static_cast<HeldOPI*>(data)->opi.get());
}

bool KeepInList(const CTesselContainerRef& port, const char* name, GrafonListHostProc proc,
                const Resource<OPI>& opi) {
  auto* held = new HeldOPI{opi};
  if (GrafonDisplayListAddHostCall(port.Get(), name, proc, held, &FreeHeldOPI)) return true;
  delete held;
  return false;
}

std::mutex gPaintObserverLock;
IPImagePaintObserver gPaintObserver = nullptr;
void* gPaintObserverData = nullptr;

}  // namespace

bool IPListOverPrintPort(const CTesselContainerRef& port) {
  const TesselContainer over = GrafonDisplayListOver(port.Get());
  if (!over) return false;
  PDPSPrintPortRef print;
  print.Init(CTesselContainerRef(over));
  return !print.Empty();
}

IPOPIBracket IPStartOPI(const CTesselContainerRef& port, const Resource<OPI>& opi) {
  if (port.Empty() || !opi.get()) return kIPOPINone;
  PDPSPrintPortRef print;
  print.Init(port);
  if (!print.Empty()) return print.StartOPI(opi.get()) ? kIPOPIOnPort : kIPOPINone;
  if (IPListOverPrintPort(port) && KeepInList(port, "StartOPI", &ReplayStartOPI, opi))
    return kIPOPIInList;
  return kIPOPINone;
}

void IPEndOPI(const CTesselContainerRef& port, const Resource<OPI>& opi, IPOPIBracket how) {
  if (how == kIPOPIOnPort) {
    PDPSPrintPortRef print;
    print.Init(port);
    print.EndOPI(opi.get());
  } else if (how == kIPOPIInList) {
    KeepInList(port, "EndOPI", &ReplayEndOPI, opi);
  }
}

void IPMachineObserveImagePaints(IPImagePaintObserver observer, void* data) {
  std::lock_guard<std::mutex> hold(gPaintObserverLock);
  gPaintObserver = observer;
  gPaintObserverData = data;
}

void IPTellImagePaintObserver(const Image* image) {
  IPImagePaintObserver observer;
  void* data;
  {
    std::lock_guard<std::mutex> hold(gPaintObserverLock);
    observer = gPaintObserver;
    data = gPaintObserverData;
  }
  if (observer) observer(image, data);
}
