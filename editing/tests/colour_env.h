// Editing-layer colour tests: the editing layer with the colour engine and the graphics manager
// started (tint transforms evaluate through imaging's function cache); helpers that build Cos
// colour spaces and read editable ones back.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cos/cos_streams.h"
#include "editing/pde_colorspace.h"
#include "editing/tests/editing_env.h"
#include "editing/writer/pde_colorspace_arrays.h"
#include "frame/binder/tessel_error.h"
#include "frame/hueko/hueko_binding.h"
#include "imaging/content/ip_operators.h"
#include "imaging/ie_res_cache.h"
#include "platform/grafon/grafon.h"
#include "platform/hueko/hueko.h"
#include "support/streams/as_stm_adaptor.h"
#include "support/streams/as_stm_record.h"

namespace editing_test {

class ColourTest : public EditingTest {
 protected:
  explicit ColourTest(bool engineAbsent = false) : engineAbsent_(engineAbsent) {}
  void SetUp() override {
    EditingTest::SetUp();
    HuekoTestForgetEngine();
    HuekoTestSetAbsent(engineAbsent_);
    ASSERT_EQ(HuekoStart(&TesselGetProcAddress, 0), 1);
    ASSERT_EQ(GrafonStart(&TesselGetProcAddress, 0x40E2F), 1);
  }
  void TearDown() override {
    // The layer's end releases the engine objects it keeps; the function cache goes before the
    // graphics manager stops.
    CloseDocsAndEndLayer();
    EXPECT_EQ(RaisedBy([] { IEResCacheTerminate(); }), 0u);
    IPOperatorTableTerm();
    EXPECT_EQ(HuekoTestLiveProfiles(), 0);
    EXPECT_EQ(HuekoTestLiveObjects(), 0);
    HuekoStop();
    HuekoTestClearHooks();
    HuekoTestForgetEngine();
    EXPECT_EQ(GrafonAuditLiveObjects(), 0);
    GrafonStop();
    GrafonTestClearHooks();
    TesselErrorRelease(TesselTakePendingError());
    EditingTest::TearDown();
  }

  static ASAtom A(const char* text) { return ASAtomFromString(text); }
  static CosObj Name(CosDoc doc, const char* text) { return CosNewName(doc, 0, A(text)); }
  static CosObj Numbers(CosDoc doc, const std::vector<double>& values) {
    const CosObj array = CosNewArray(doc, 0, static_cast<ASInt32>(values.size()));
    for (size_t i = 0; i < values.size(); ++i)
      CosArrayPut(array, static_cast<ASInt32>(i),
                  CosNewFloat(doc, 0, static_cast<float>(values[i])));
    return array;
  }
  // An array of the elements.
  static CosObj Array(CosDoc doc, const std::vector<CosObj>& elements, bool indirect = false) {
    const CosObj array = CosNewArray(doc, indirect ? 1 : 0, static_cast<ASInt32>(elements.size()));
    for (size_t i = 0; i < elements.size(); ++i)
      CosArrayPut(array, static_cast<ASInt32>(i), elements[i]);
    return array;
  }
  // A stream of the bytes; with `flate` stored Flate-encoded.
  static CosObj Stream(CosDoc doc, const std::string& bytes, CosObj dict, bool flate = false) {
    if (CosObjIsNull(dict)) dict = CosNewDict(doc, 0);
    if (flate) CosDictPut(dict, A("Filter"), Name(doc, "FlateDecode"));
    _t_ASStmRec* source = ASMemStmOpenRead(bytes.data(), static_cast<int32_t>(bytes.size()));
    CosObj stream = CosNewNull();
    EXPECT_EQ(RaisedBy([&] {
                stream = CosNewStream(doc, 1, source, 0, flate ? 1 : 0, dict, CosNewNull(),
                                      static_cast<ASInt32>(bytes.size()));
              }),
              0u);
    ASStmClose(source);
    return stream;
  }
  static std::string Decoded(CosObj stream, ASUns16 mode = kCosOpenDecoded) {
    _t_ASStmRec* in = CosStreamOpenStm(stream, mode);
    std::string bytes;
    char block[4096];
    for (uint32_t got; (got = ASStmRead(block, 1, sizeof block, in)) > 0;) bytes.append(block, got);
    ASStmClose(in);
    return bytes;
  }
  // The editable space of a Cos space, or null when it raised (the code in *code).
  static PDEObject Space(CosObj obj, ASErrorCode* code = nullptr) {
    PDEObject space = nullptr;
    const ASErrorCode raised = RaisedBy([&] { space = PDEColorSpaceFromCosObjPtr(&obj); });
    if (code) *code = raised;
    return space;
  }
  // A new Indexed space of two entries over DeviceRGB: red, blue.
  static PDEObject RedBlueIndexed(PDEObject rgb) {
    static const ASUns8 kTable[6] = {0xFF, 0, 0, 0, 0, 0xFF};
    PDEIndexedColorData indexed = {0, rgb, 1, kTable, 6};
    PDEColorSpaceStruct rec{};
    rec.indexed = &indexed;
    PDEObject space = nullptr;
    EXPECT_EQ(RaisedBy([&] { space = PDEColorSpaceCreate(A("Indexed"), &rec); }), 0u);
    return space;
  }
  static std::string SRGBProfile() {
    const void* data = HuekoBuiltinSRGBData();
    return std::string(static_cast<const char*>(data), HuekoProfileDataSize(data));
  }

 private:
  bool engineAbsent_;
};

class ColourEngineAbsentTest : public ColourTest {
 protected:
  ColourEngineAbsentTest() : ColourTest(true) {}
};

}  // namespace editing_test
