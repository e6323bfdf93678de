// The colour function table's forwarding entries and the print extension list.
#include "frame/colour/colour_table.h"

#include <mutex>
#include <utility>
#include <vector>

#include "frame/binder/tessel_catalogue.h"
#include "frame/colour/colour_state.h"
#include "frame/core/core_globals.h"
#include "platform/grafon/grafon.h"
#include "support/core/as_errors.h"

namespace {

// Only the partial specialisation has a body. It takes the argument list from the member's own
// procedure type, so each entry has exactly that member's signature, and a member that does not
// return int32_t fails to compile.
template <uint32_t Slot, class Proc>
struct Forward;
template <uint32_t Slot, class... Args>
struct Forward<Slot, int32_t (*)(Args...)> {
  static int32_t Call(Args... args) {
    // Availability is asked at each call, not when the entry is handed out, so a pointer fetched
    // earlier still answers by the engine's present state.
    if (!HuekoEngineAvailable()) return kHuekoNotAvailable;
    return HuekoProc<int32_t (*)(Args...)>(Slot)(args...);
  }
};

int32_t SetEngine(int32_t engine, int32_t flags) {
  if (!HuekoEngineAvailable()) return kHuekoNotAvailable;
  return HuekoProc<Hueko_SetEngineProc2>(kHuekoSetEngine)(engine, flags, 0, 0);
}

int32_t MakeColorTransform(HuekoHandle* transform, HuekoProfileRef source,
                           HuekoProfileRef destination, uint32_t intent) {
  if (!HuekoEngineAvailable()) return kHuekoNotAvailable;
  return HuekoProc<Hueko_MakeColorTransformProc2>(kHuekoMakeColorTransform)(transform, source,
                                                                            destination, intent, 0);
}

int32_t ApplyTransform(HuekoHandle transform, const void* source, void* destination, int32_t count,
                       uint32_t sourceFormat, uint32_t destinationFormat) {
  if (!HuekoEngineAvailable()) return kHuekoNotAvailable;
  return HuekoProc<Hueko_ApplyTransformProc2>(kHuekoApplyTransform)(
      transform, source, destination, count, sourceFormat, destinationFormat, 0);
}

int32_t WorkingProfile(int32_t kind, HuekoProfileRef* result) {
  if (kind < 0 || kind > 2 || !HuekoEngineAvailable()) return kHuekoNotAvailable;
  // The status turns 0 only after the engine profile has been fetched. An empty profile, an absent
  // slot or a raise on the way leaves kHuekoNoProfile, with result untouched.
  int32_t status = kHuekoNoProfile;
  // Nothing raises through the table: a thread without colour state has no profile.
  ASCatchToCode([&] {
    ColorSettingsPtr settings = CoreGetColorSettings();
    // Only CMYK can have a change pending. Refresh reports it once and clears it, so the colour
    // state must be marked here or the change would go unnoticed.
    if (kind == 2 && settings->Refresh()) CoreSetColorStateValue(1);
    CTesselContainerRef profile;
    settings->WorkingColorSpace(kind).ColorSpaceGetProfile(profile);
    if (profile.Empty()) return;
    auto engineProfile = TesselSlot<GrafonColorProfileGetICCProfileProc>(
        profile.Procs(), GrafonColorProfileSlot::GetICCProfile);
    if (!engineProfile) return;
    if (result) *result = HuekoProfileFromPointer(engineProfile(profile.Get()));
    status = 0;
  });
  return status;
}

int32_t SetWorkingProfileByName(int32_t kind, const char* name) {
  if (kind < 0 || kind > 2) return kHuekoNotAvailable;
  // A thread without colour state has nothing to set.
  const ASErrorCode raised = ASCatchToCode([&] {
    // No engine is asked for here: 0 means that nothing raised, not that a profile of that name
    // exists.
    CoreGetColorSettings()->SetWorkingProfileByName(kind, name);
    CoreSetColorStateValue(1);
  });
  return raised ? kHuekoNotAvailable : 0;
}

int32_t ProfilesMatch(HuekoProfileRef a, HuekoProfileRef b, uint16_t* result) {
  int32_t status = kHuekoNotAvailable;
  // The engine writes a 32-bit answer while the caller's result has 16 bits, so it goes through a
  // local. That local starts at 0, which makes the result "no match" when the engine is absent.
  int32_t match = 0;
  if (HuekoEngineAvailable())
    status = HuekoProc<Hueko_ProfilesMatchProc2>(kHuekoProfilesMatch)(a, b, &match);
  if (result) *result = match == 1 ? 1 : 0;
  return status;
}

struct ExtPrintList {
  // Guards entries; both the append and the count take it.
  std::mutex lock;
  std::vector<std::pair<ExtPrintProc, void*>> entries;
};
ExtPrintList& TheExtPrintList() {
  static ExtPrintList* list = new ExtPrintList;  // lives for the process
  return *list;
}

}  // namespace

void* LarkColorHFTEntry(uint32_t selector) {
  switch (selector) {
// Each X(selector, member) of the list becomes one case: X(1, EngineCount) returns
// Forward<kHuekoEngineCount, Hueko_EngineCountProc2>::Call. A selector that is also written out
// below would be a duplicate case and fail to compile.
#define LARK_COLOR_CASE(selector, member) \
  case selector:                          \
    return reinterpret_cast<void*>(&Forward<kHueko##member, Hueko_##member##Proc2>::Call);
    LARK_COLOR_FORWARDS(LARK_COLOR_CASE)
#undef LARK_COLOR_CASE
    case 3:
      return reinterpret_cast<void*>(&SetEngine);
    case 32:
      return reinterpret_cast<void*>(&MakeColorTransform);
    case 33:
      return reinterpret_cast<void*>(&ApplyTransform);
    case 40:
      return reinterpret_cast<void*>(&WorkingProfile);
    case 41:
      return reinterpret_cast<void*>(&ProfilesMatch);
    default:
      return nullptr;
  }
}

void* LarkColorPrivateHFTEntry(uint32_t selector) {
  return selector == 1 ? reinterpret_cast<void*>(&SetWorkingProfileByName) : nullptr;
}

void ExtPrintAppend(ExtPrintProc proc, void* data) {
  if (!proc) return;
  ExtPrintList& list = TheExtPrintList();
  std::lock_guard<std::mutex> hold(list.lock);
  // Pairs keep their order of arrival and are not compared, so the same pair appended twice counts
  // twice.
  list.entries.emplace_back(proc, data);
}

size_t ExtPrintCount() {
  ExtPrintList& list = TheExtPrintList();
  std::lock_guard<std::mutex> hold(list.lock);
  return list.entries.size();
}
