// The resource cache's test environment: the object layer with two documents, the binder and the
// graphics-manager stand-in, and a cached resource of the tests' own that counts its lives.  At
// the end the thread's cache is torn down and no graphics-manager object is alive.
#pragma once

#include <functional>

#include "cos/cos_document.h"
#include "cos/tests/cos_test_env.h"
#include "frame/binder/tests/binder_env.h"
#include "imaging/content/ip_operators.h"
#include "imaging/content/ip_parser.h"
#include "imaging/ie_resource.h"
#include "imaging/resources/ie_gstate.h"
#include "imaging/ip_machine.h"
#include "platform/grafon/grafon.h"

class TestRes : public CachedRes {
 public:
  // failAfterRegistering: raises from the subclass after the base registered the resource.
  explicit TestRes(const CacheKey& key, bool failAfterRegistering = false) : CachedRes(key) {
    if (failAfterRegistering) ASRaise(0x40000003);
    ++alive;
  }
  ~TestRes() override {
    --alive;
    if (onDestroy) onDestroy();
  }
  std::function<void()> onDestroy;
  static inline int alive = 0;
};

class ResCacheTest : public CosValuesTest {
 protected:
  void SetUp() override {
    CosValuesTest::SetUp();
    TestRes::alive = 0;
    ASSERT_NE(
        TesselStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1),
        nullptr);
    ASSERT_TRUE(TesselBindStart(&TesselGetProcAddress));
    ASSERT_EQ(GrafonStart(&TesselGetProcAddress, 0x40E2F), 1);
    doc1_ = CosDocNew(0);
    doc2_ = CosDocNew(0);
    // A new cache first builds the three device colour spaces; dropping them here leaves the
    // tests' counts their own.
    ASSERT_EQ(RaisedBy([&] {
                Resource<ColorSpace> gray(IEThreadColorSpaceName("DeviceGray"));
                gray = Resource<ColorSpace>();
                IEResCachePurgeDoc(doc1_);
              }),
              0u);
  }
  void TearDown() override {
    EXPECT_EQ(RaisedBy([] { IEResCacheTerminate(); }), 0u);
    IPOperatorTableTerm();
    EXPECT_EQ(TestRes::alive, 0);
    RaisedBy([&] {
      CosDocClose(doc1_);
      CosDocClose(doc2_);
    });
    EXPECT_EQ(GrafonAuditLiveObjects(), 0);
    GrafonStop();
    GrafonTestClearHooks();
    StopBinderForTest();
    TesselTestClearHooks();
    EXPECT_TRUE(TesselAuditEmpty());
    CosValuesTest::TearDown();
  }

  static ASAtom A(const char* text) { return ASAtomFromString(text); }
  // A new resource under key, held by the returned handle (the creator's reference handed over).
  static Resource<Function> Make(const CacheKey& key) {
    auto* res = new TestRes(key);
    Resource<Function> held(res);
    res->Release();
    return held;
  }
  static ASInt32 Count() { return IEResCacheGet() ? IEResCacheGet()->count : 0; }
  static ASUns32 InBucket(ASUns32 bucket) {
    return IEResCacheGet() ? IEResCacheGet()->buckets[bucket].count : 0;
  }

  CosDoc doc1_ = nullptr;
  CosDoc doc2_ = nullptr;
};

// A machine whose current execution context runs content of a document.
struct FakeMachine {
  explicit FakeMachine(CosDoc doc) : parser(new IPParser(doc, nullptr, CosNewNull())) {
    context.parser = parser.get();
    machine.current = &context;
  }
  SmartPointer<IPParser> parser;
  IPExecContext context{};
  IPMachine machine{};
};
