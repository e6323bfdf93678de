// A Cos document for annotation tests, with dictionaries made from PDF text.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "annotations/pd_handler_registries.h"
#include "cos/cos_document.h"
#include "cos/cos_parser.h"
#include "cos/cos_xml.h"
#include "cos/tests/cos_test_env.h"
#include "frame/binder/tessel_binding.h"
#include "frame/binder/tessel_error.h"
#include "frame/colour/colour_state.h"
#include "frame/core/core_globals.h"
#include "platform/tessel/tessel.h"
#include "support/streams/as_stm_adaptor.h"

// The binder and the shared XML parser behind it, for tests that read rich text.
inline void StartBinderForAnnotTest() {
  ASSERT_NE(
      TesselStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1),
      nullptr);
  ASSERT_TRUE(TesselBindStart(&TesselGetProcAddress));
}
inline void StopBinderForAnnotTest() {
  CosXMLReaderTerminate();
  TesselErrorRelease(TesselTakePendingError());
  TesselBindEndWithNoOps();
  while (TesselStop() != 0 && TesselGetGetProc()) {
  }
}

class AnnotDocTest : public CosValuesTest {
 protected:
  void SetUp() override {
    CosValuesTest::SetUp();
    ASSERT_EQ(RaisedBy([&] { doc_ = CosDocNew(0); }), 0u);
  }
  void TearDown() override {
    EXPECT_EQ(RaisedBy([&] { CosDocClose(doc_); }), 0u);
    CosValuesTest::TearDown();
  }
  CosObj Parse(const std::string& text) {
    CosObj made = CosNewNull();
    EXPECT_EQ(RaisedBy([&] {
                ASIOStm stream = ASIOMemRdStmNew(text.data(), static_cast<int32_t>(text.size()));
                CosTokenStream tokens(stream);
                made = CosParseObject(tokens, false)->ToCosObj(doc_, false, stream);
              }),
              0u)
        << text;
    return made;
  }
  CosDoc doc_ = nullptr;
};

// The same with the thread's core record and an empty annotation handler list; records the test
// registered are forgotten without being read.
class AnnotHandlerDocTest : public AnnotDocTest {
 protected:
  void SetUp() override {
    AnnotDocTest::SetUp();
    ASSERT_EQ(RaisedBy([&] {
                CoreEnsureThreadGlobals();
                CoreGetThreadGlobals()->annotHandlerRegistry = PDAnnotHandlerListNew();
              }),
              0u);
  }
  void TearDown() override {
    EXPECT_EQ(RaisedBy([&] {
                PDAnnotHandlerRegistryEnd();
                CoreDestroyThreadGlobals();
              }),
              0u);
    AnnotDocTest::TearDown();
  }
};
