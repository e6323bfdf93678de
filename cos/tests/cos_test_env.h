// A thread with the support layer and the object layer started, a library frame around the
// test body, and a test body class of set footprint that spills itself.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "cos/cos_bodies_private.h"
#include "support/core/tests/thread_env.h"

inline void TestTempFileProc(ASFileSys* fileSys, ASPathName* path) {
  *fileSys = ASGetTempFileSys();
  *path = nullptr;
}

// A body charging `footprint` bytes; it spills a tag and its footprint.
class SpillTestBody : public CosBody {
 public:
  SpillTestBody(CosDoc doc, ASUns32 footprint, ASUns32 tag)
      : CosBody(doc), footprint_(footprint), tag_(tag) {
    Charge();
  }
  ASUns32 Footprint() const override { return footprint_; }
  void SpillWrite(const ASIOStm& out) override {
    ++writes;
    if (failWrites) ASRaise(0x40010002);
    ASUns32 words[2] = {tag_, footprint_};
    out->Write(words, sizeof words);
    // As a write of the stream's buffer that failed would leave it.
    if (static_cast<ASInt64>(tag_) == failStreamAtTag) out->status |= kASIOStmFailed;
  }
  void SpillRead(const ASIOStm& in) override {
    ASUns32 words[2] = {};
    in->Read(words, sizeof words);
    if (in->lastCount != static_cast<ASInt32>(sizeof words)) ASRaise(0x40010001);
    tag_ = words[0];
    footprint_ = words[1];
  }
  ASUns32 tag() const { return tag_; }

  static inline bool failWrites = false;
  static inline ASInt64 failStreamAtTag = -1;
  static inline int writes = 0;

 private:
  ASUns32 footprint_;
  ASUns32 tag_;
};

inline CosBody* MakeTestBody(CosDoc doc, ASInt32) { return new SpillTestBody(doc, 0, 0); }

class CosTest : public SupportThreadTest {
 protected:
  void SetUp() override {
    SpillTestBody::failWrites = false;
    SpillTestBody::failStreamAtTag = -1;
    SpillTestBody::writes = 0;
    ASSERT_EQ(RaisedBy([] { CosInitThread(TestTempFileProc, nullptr, nullptr, 0x200000); }), 0u);
    // The layer's start installs the real reloaders; these tests spill bodies of their own.
    for (ASInt32 kind : {CosString, CosDict, CosArray}) CosSetBodyMaker(kind, MakeTestBody);
    scope_.emplace();
  }
  void TearDown() override {
    scope_.reset();
    EXPECT_EQ(RaisedBy([] { CosTermThread(); }), 0u);
    SupportThreadTest::TearDown();
  }

  // A new object holding a test body.
  static CosObj NewBodyObject(CosDoc doc, bool indirect, ASUns32 footprint, ASUns32 tag = 0,
                              ASInt32 kind = CosString) {
    return CosDocNewMasterWithBody(doc, indirect ? 1 : 0, new SpillTestBody(doc, footprint, tag),
                                   kind)
        ->GetCosObj();
  }
  // A new indirect integer.
  static CosObj NewInteger(CosDoc doc, ASInt32 value) {
    ObjMaster* master = CosDocNewMaster(doc, 1);
    master->kindByte = static_cast<ASUns8>(kCosKindIndirectBit | ASUns8{CosInteger});
    master->value = static_cast<ASUns32>(value);
    master->flags |= kCosFlagModified | kCosFlagFilled;
    master->state = kCosMasterChanged;
    return master->GetCosObj();
  }
  static ObjMaster* MasterOf(CosObj obj) { return ObjMasterFromId(obj.value); }

 private:
  std::optional<ASExceptionScope> scope_;
};

// Objects with the layer's own string, array and dictionary bodies.
class CosValuesTest : public CosTest {
 protected:
  void SetUp() override {
    CosTest::SetUp();
    CosInstallBodyMakers();
  }
};
