// A print port over a capturing stream, made through its served interface as the print
// controller makes it: the binder, graphics-manager and colour-engine stand-ins started, the
// thread's core record made with RelativeColorimetric as the job's intent, a Cos document for
// dictionaries, and a controller whose id cache and process-colour word the test owns.
#pragma once

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cos/cos.h"
#include "cos/cos_document.h"
#include "cos/tests/cos_test_env.h"
#include "document/pd_spots.h"
#include "frame/binder/pos_interfaces.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tests/binder_env.h"
#include "frame/colour/colour_state.h"
#include "frame/core/core_globals.h"
#include "frame/grafon/grafon_creators.h"
#include "frame/grafon_client/grafon_callbacks.h"
#include "imaging/ip_machine.h"
#include "imaging/machine/ip_drawing_context.h"
#include "platform/grafon/grafon.h"
#include "platform/hueko/hueko.h"
#include "postscript/port/ps_color_convert_keys.h"
#include "postscript/port/ps_emit_routines.h"
#include "postscript/port/ps_idcache.h"
#include "postscript/port/ps_port_controller.h"
#include "postscript/port/ps_port_interfaces.h"
#include "postscript/port/ps_print_port.h"
#include "support/streams/as_stm_proc.h"
#include "testing/ps_port_helper.h"

// A graphics-manager image over a copy of bytes, rows byteWidth bytes apart. The stand-in keeps
// the addresses of bounds (x0, y0, x1, y1), decode and matte (null for none): they must outlive
// the image.
inline CTesselContainerRef MemoryGrafonImage(const CTesselContainerRef& space,
                                             const int32_t* bounds, int32_t bitsPerPixel,
                                             int32_t byteWidth, const std::string& bytes,
                                             const float* decode, const float* matte = nullptr) {
  auto newBuffer = reinterpret_cast<TesselSharedBuffNewBufferV2Proc>(TesselGetProcAddress(
      "TesselSharedBuffInterface", "NewBuffer", "TesselSharedBuffNewBufferV2Proc"));
  auto release = reinterpret_cast<TesselSharedBuffReleaseProc>(
      TesselGetProcAddress("TesselSharedBuffInterface", "Release", "TesselSharedBuffReleaseProc"));
  void* copy = std::malloc(bytes.size() + 1);
  std::memcpy(copy, bytes.data(), bytes.size());
  TesselSharedBuff buffer = newBuffer(
      bytes.size(), copy, [](void* p) { std::free(p); }, 0);
  CTesselContainerRef image;
  image.InitWithTable(GrafonNewImage(space.Get(), reinterpret_cast<intptr_t>(bounds), bitsPerPixel,
                                     buffer, byteWidth, 0, reinterpret_cast<intptr_t>(decode), 0,
                                     nullptr, reinterpret_cast<intptr_t>(matte)),
                      true, GetGrafonImageProcs());
  release(buffer);
  return image;
}

// Colour spaces of the graphics-manager stand-in, held with the colour-space table.
inline CTesselContainerRef HeldSpace(TesselContainer made) {
  CTesselContainerRef held;
  held.InitWithTable(made, true, GetGrafonColorSpaceProcs());
  return held;
}
inline CTesselContainerRef BaseSpace(int32_t family) {
  return HeldSpace(GrafonNewBaseColorSpace(family, false, false, false, false, false));
}
inline CTesselContainerRef SeparationSpace(const char* name, const CTesselContainerRef& alternate) {
  TesselAtom atom = TesselStringAtomNew(name);
  CTesselContainerRef made = HeldSpace(GrafonNewSeparation2ColorSpace(
      reinterpret_cast<intptr_t>(atom), alternate.Get(), nullptr, false, false, 1.0f));
  TesselStringAtomDelete(atom);
  return made;
}

// A DeviceN space of the colorants over an alternate, without tint transform.
inline CTesselContainerRef HeldDeviceNSpace(const std::vector<const char*>& names,
                                            const CTesselContainerRef& alternate) {
  CTesselContainerRef dictionary;
  dictionary.Attach(GrafonNewDictionary(), true);
  for (size_t i = 0; i < names.size(); ++i) {
    TesselAtom atom = TesselStringAtomNew(names[i]);
    TesselSlot<DorvelDictionarySetProc>(GrafonDictionaryRef(dictionary.Get()).SetProcs(),
                                        DorvelDictionaryMethod::Set)(dictionary.Get(), atom,
                                                                     static_cast<intptr_t>(i));
    TesselStringAtomDelete(atom);
  }
  return HeldSpace(
      GrafonNewDeviceNColorSpace(0, alternate.Get(), nullptr, dictionary.Get(), false));
}

// A paint server over a paint the test made (its reference taken over).
inline CTesselContainerRef Paint(TesselContainer made) {
  CTesselContainerRef server;
  server.InitWithTable(made, true, GetGrafonPaintProcs());
  return server;
}
// A constant paint server of the values in the space.
inline CTesselContainerRef Constant(const CTesselContainerRef& space, std::vector<float> values) {
  return Paint(GrafonNewConstantServer(space.Get(), reinterpret_cast<intptr_t>(values.data())));
}

struct FakeController {
  std::unique_ptr<IDcache> cache;
  ASUns16 processColors = 0;
  CTesselContainerRef outputSpace;
  bool hasPort = true;  // false: a controller that keeps no port holder
  PSControllerPort port;
  CTesselContainerRef container;
  TesselProcs procs = nullptr;
};

inline FakeController* Fake(_t_PDPrintController* c) {
  return reinterpret_cast<FakeController*>(c);
}

inline const PSPortControllerProcs kFakeControllerProcs = {
    [](_t_PDPrintController* c) { return Fake(c)->cache.get(); },
    [](_t_PDPrintController* c) { return &Fake(c)->processColors; },
    [](_t_PDPrintController* c) -> const CTesselContainerRef* { return &Fake(c)->outputSpace; },
    [](_t_PDPrintController* c, PSControllerPort* out) {
      FakeController* f = Fake(c);
      *out = f->port;
      out->container = &f->container;
      out->procs = &f->procs;
      return f->hasPort;
    },
    nullptr,  // no save-level count
    nullptr,  // no fonts of its own
};

class PortTest : public CosValuesTest {
 protected:
  void SetUp() override {
    CosValuesTest::SetUp();
    ASSERT_NE(
        TesselStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1),
        nullptr);
    ASSERT_TRUE(TesselBindStart(&TesselGetProcAddress));
    ASSERT_EQ(GrafonStart(&TesselGetProcAddress, 0x40E2F), 1);
    HuekoTestForgetEngine();
    HuekoTestSetAbsent(false);
    ASSERT_EQ(HuekoStart(&TesselGetProcAddress, 0), 1);
    ASSERT_EQ(RaisedBy([] { CoreEnsureThreadGlobals(); }), 0u);
    CoreSetProfileOptionValue(1);
    ASSERT_EQ(PSPortInterfacesRegister(), 1);
    doc_ = CosDocNew(0);
    params_.size = sizeof params_;
    params_.psLevel = 2;
    params_.emitFlatness = 1;
    client_.size = sizeof client_;
    client_.params = &params_;
    controller_.cache = std::make_unique<IDcache>();
    PSPortSetControllerProcs(&kFakeControllerProcs);
    stream_ = ASStmOpenOnWriteProc(
        [](const uint8_t* bytes, int32_t count, void* out) {
          static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(bytes), count);
        },
        nullptr, &out_);
    ASSERT_NE(stream_, nullptr);
  }
  void TearDown() override {
    DropPort();
    ASStmClose(stream_);
    controller_.cache.reset();
    controller_.outputSpace.Release();
    controller_.container.Release();
    PSPortSetControllerProcs(nullptr);
    RaisedBy([&] { CosDocClose(doc_); });
    PSPortInterfacesUnregister();
    CoreDestroyThreadGlobals();
    EXPECT_EQ(HuekoTestLiveProfiles(), 0);
    HuekoStop();
    HuekoTestClearHooks();
    HuekoTestForgetEngine();
    EXPECT_EQ(GrafonAuditLiveObjects(), 0);
    GrafonStop();
    GrafonTestClearHooks();
    StopBinderForTest();
    TesselTestClearHooks();
    EXPECT_TRUE(TesselAuditEmpty());
    CosValuesTest::TearDown();
  }

  // A new port of the level through "NewPDPSPrintPort", writing into the captured text.
  PDPSPrintPortImpl* MakePort(int32_t level = 2, bool allowBinary = false) {
    DropPort();
    params_.psLevel = level;
    params_.allowBinary = allowBinary ? 1 : 0;
    auto make = reinterpret_cast<PSNewPrintPortProc>(
        TesselGetProcAddress(kPSNewPrintPortInterface, "NewPDPSPrintPort", "NewPDPSPrintPortProc"));
    EXPECT_NE(make, nullptr);
    container_ = make(nullptr, &client_, reinterpret_cast<_t_PDPrintController*>(&controller_));
    port_ = PSPortOfContainer(container_);
    EXPECT_NE(port_, nullptr);
    if (port_) port_->stream = stream_;
    caller_ = std::make_unique<lark_testing::PrintPortCaller>(container_);
    out_.clear();
    return port_;
  }
  void DropPort() {
    caller_.reset();
    if (container_) {
      auto release = reinterpret_cast<TesselReleaseContainerProc>(TesselGetProcAddress(
          "TesselContainerInterface", "Release", "TesselReleaseContainerProc"));
      release(container_);
    }
    container_ = nullptr;
    port_ = nullptr;
  }
  // What the port wrote since the last Take.
  std::string Take() {
    ASStmFlush(stream_);
    std::string text;
    text.swap(out_);
    return text;
  }
  const lark_testing::PrintPortCaller& Port() const { return *caller_; }

  PDPrintParams params_{};
  PDPrintClient client_{};
  FakeController controller_;
  CosDoc doc_ = nullptr;
  ASStm stream_ = nullptr;
  std::string out_;
  TesselContainer container_ = nullptr;
  PDPSPrintPortImpl* port_ = nullptr;
  std::unique_ptr<lark_testing::PrintPortCaller> caller_;
};
