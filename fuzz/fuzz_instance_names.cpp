// Any bytes as a multiple-master instance name over a recording engine whose fonts have 0 to 4
// design axes, and as the font name whose vertical variant is looked for: the design vector is
// exactly as large as its room, the vertical name's buffer exactly 64 bytes, and every engine
// object found is given back. The first byte picks the axes, the room, the shadow font and the
// script.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fonts/model/engine/cjk_host_font.h"
#include "fonts/model/engine/mm_instance_names.h"
#include "fonts/model/pd_font_services.h"
#include "frame/binder/tessel_binding.h"
#include "frame/binder/tessel_error.h"
#include "frame/fontengine/kv_thread.h"
#include "fuzz/harness.h"
#include "platform/kernova/testing/kernova_double.h"

namespace {

int32_t gInstanceAxes = 0;
int gInstanceShadow = 0;  // 0 none, 1 named like the font, 2 named otherwise, 3 unnamed

std::string InstanceFontName(KVObject font) {
  kernova_double::Object* o = kernova_double::Find(font);
  return o ? o->name : std::string();
}

// Every name is a font but those starting with "X".
TesselErr InstanceFind(KVObject, const char* name, int32_t, KVObject* font, TesselAtom* matched) {
  *font = nullptr;
  *matched = nullptr;
  if (!name || name[0] == 'X') return nullptr;
  *font = kernova_double::New(kernova_double::Kind::FontDict, name);
  *matched = TesselStringAtomNew(name);
  return nullptr;
}
TesselErr InstanceAxes(KVObject, int32_t* out) {
  *out = gInstanceAxes;
  return nullptr;
}
TesselErr InstanceVector(KVObject, float* vector, uint8_t* set) {
  for (int32_t i = 0; i < gInstanceAxes; ++i) vector[i] = static_cast<float>(i);
  *set = 1;
  return nullptr;
}
TesselErr InstanceShadow(KVObject font, KVObject* out) {
  static const char* const kNames[] = {nullptr, nullptr, "Other", ""};
  *out = nullptr;
  if (gInstanceShadow == 0) return nullptr;
  const std::string name = gInstanceShadow == 1 ? InstanceFontName(font) : kNames[gInstanceShadow];
  *out = kernova_double::New(kernova_double::Kind::FontDict, name);
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  FuzzCheck(TesselStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1,
                        1) != nullptr &&
                TesselBindStart(&kernova_double::GetProc),
            "the binder starts over the recording engine");
  kernova_double::Answer("KVFontSetInterface/FindFontSimple", &InstanceFind);
  kernova_double::Answer("KVFontDictInterface/GetNumDesignAxes", &InstanceAxes);
  kernova_double::Answer("KVFontDictInterface/GetDefaultDesignVector", &InstanceVector);
  kernova_double::Answer("KVFontDictInterface/GetShadowFont", &InstanceShadow);
  FuzzCheck(ThreadFontEngineRecCreate(&kernova_double::GetProc, CKVFontSet()) != nullptr,
            "the thread's font set is made");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string name(reinterpret_cast<const char*>(data + 1),
                         strnlen(reinterpret_cast<const char*>(data + 1), size - 1));
  gInstanceAxes = data[0] % 5;
  gInstanceShadow = (data[0] >> 6) & 3;
  const ASInt32 room = (data[0] >> 3) % 6;
  const int32_t live = kernova_double::Live();
  {
    CKVFontSet set(PDThreadFontSetGet(), true);
    Tessel_NT_MT::CKVFontDict font;
    std::vector<float> vector(static_cast<size_t>(room));
    ASInt32 count = room;
    FuzzCheck(ASCatchToCode([&] {
                KVFindFontByInstanceName(&font, vector.data(), &count, set, name.c_str(),
                                         kKVAnyKind);
              }) == 0,
              "instance names never raise");
    FuzzCheck(count >= 0 && count <= 4, "the count is a number of axes");
    FuzzCheck(!font.IsSet() || count <= room, "a font comes with a vector that fits");

    static const ASInt32 kScripts[] = {1, 2, 3, 25, 7};
    CJKHostFontRequest request{};
    request.script = kScripts[data[0] % 5];
    std::vector<char> buffer(kCJKHostNameSize);
    FuzzCheck(ASCatchToCode([&] { CJKFindVerticalFont(&request, name.c_str(), buffer.data()); }) ==
                  0,
              "vertical names never raise");
    const size_t length = strnlen(buffer.data(), buffer.size());
    FuzzCheck(length < buffer.size(), "the vertical name is terminated");
    FuzzCheck(std::strncmp(buffer.data(), name.c_str(), std::min(length, name.size())) == 0,
              "the vertical name starts with the font name");
  }
  TesselErrorRelease(TesselTakePendingError());
  FuzzCheck(kernova_double::Live() == live, "every engine object found is given back");
  return 0;
}
