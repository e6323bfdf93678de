// The cache budget: purges by least recent use, spilling and reloading bodies.
#include <vector>

#include "cos/tests/cos_test_env.h"

namespace {

using CosBudgetTest = CosTest;

ASUns32 TagOf(CosObj obj) {
  CosObjectRec view(&obj, kCosKindAny, true);
  return static_cast<SpillTestBody*>(view.master->body)->tag();
}

TEST_F(CosBudgetTest, PurgeStartsAboveBudgetPlusHalfSlackAndAimsAtBudgetMinusSlack) {
  CosDoc doc = CosDocNew(1);  // 13 objects a block, so the purge's granularity is fine
  ASSERT_EQ(CosGlobalsGet().budget, 0x200000u);
  std::vector<CosObj> objects;
  for (ASUns32 i = 0; i < 262; ++i) objects.push_back(NewBodyObject(doc, true, 10000, i));
  objects.push_back(NewBodyObject(doc, true, 1440, 262));
  EXPECT_EQ(doc->bodyMemory, 2621440u);
  EXPECT_EQ(SpillTestBody::writes, 0);

  objects.push_back(NewBodyObject(doc, true, 1, 263));
  EXPECT_GT(SpillTestBody::writes, 0);
  EXPECT_LE(doc->bodyMemory, 1048576u);
  EXPECT_GT(doc->bodyMemory, 1048576u - 13 * 10000);
  EXPECT_EQ(doc->lastFailedPurge, 0u);
  // The oldest blocks went first; everything reads back as it was.
  EXPECT_EQ(MasterOf(objects[0])->state, kCosMasterSpilled);
  EXPECT_EQ(MasterOf(objects.back())->state, kCosMasterChanged);
  for (ASUns32 i = 0; i < objects.size(); ++i) ASSERT_EQ(TagOf(objects[i]), i);
}

TEST_F(CosBudgetTest, BodyGoesThroughSpillPurgeAndReload) {
  CosDoc doc = CosDocNew(0);
  CosObj obj = NewBodyObject(doc, true, 500, 42);
  ObjMaster* master = MasterOf(obj);
  std::vector<int> states{master->state};
  CosObjSpillBody(obj);
  states.push_back(master->state);
  CosObjPurge(obj);
  states.push_back(master->state);
  EXPECT_EQ(master->body, nullptr);
  EXPECT_EQ(doc->bodyMemory, 0u);
  EXPECT_EQ(TagOf(obj), 42u);
  states.push_back(master->state);
  EXPECT_EQ(states, (std::vector<int>{5, 4, 6, 4}));
  EXPECT_EQ(doc->bodyMemory, 500u);
  // Purging a body with a valid spill copy writes nothing again.
  const int writes = SpillTestBody::writes;
  CosObjPurge(obj);
  EXPECT_EQ(SpillTestBody::writes, writes);
  EXPECT_EQ(TagOf(obj), 42u);
}

TEST_F(CosBudgetTest, WhatIsNotPurged) {
  CosDoc doc = CosDocNew(0);
  CosObj stream = NewBodyObject(doc, true, 100, 1, CosStream);
  CosObjPurge(stream);
  EXPECT_EQ(MasterOf(stream)->state, kCosMasterChanged);

  CosObj acquired = NewBodyObject(doc, true, 100, 2);
  CosObjAcquire(acquired);
  CosObjPurge(acquired);
  EXPECT_EQ(MasterOf(acquired)->state, kCosMasterSpilled);  // acquiring does not pin a body

  // A body whose spill write fails stays in memory, readable.
  SpillTestBody::failWrites = true;
  CosObj unlucky = NewBodyObject(doc, true, 100, 3);
  CosObjPurge(unlucky);
  EXPECT_EQ(MasterOf(unlucky)->state, kCosMasterChanged);
  EXPECT_EQ(TagOf(unlucky), 3u);
  SpillTestBody::failWrites = false;

  // A purge that freed nothing is not tried again for a while.
  CosDoc empty = CosDocNew(0);
  EXPECT_FALSE(CosDocPurgeBodies(empty, 100, 1));
  EXPECT_NE(empty->lastFailedPurge, 0u);
  NewBodyObject(empty, true, 100, 4);
  EXPECT_FALSE(CosDocPurgeBodies(empty, 100, 1));
  // 3600 ticks (57.6 s) later it is tried again.
  empty->lastFailedPurge = ASGetTicks() - 3601;
  EXPECT_TRUE(CosDocPurgeBodies(empty, 100, 1));
  EXPECT_EQ(empty->lastFailedPurge, 0u);
}

TEST_F(CosBudgetTest, APurgeWhoseSpillCannotBeWrittenKeepsItsBodies) {
  CosDoc doc = CosDocNew(0);
  std::vector<CosObj> objects;
  for (ASUns32 i = 0; i < 5; ++i) objects.push_back(NewBodyObject(doc, true, 100, i));
  // The spill stream fails once the last body is written, before any byte reached the file.
  SpillTestBody::failStreamAtTag = 4;
  EXPECT_FALSE(CosDocPurgeBodies(doc, 500, 1));
  for (ASUns32 i = 0; i < objects.size(); ++i) {
    EXPECT_EQ(MasterOf(objects[i])->state, kCosMasterChanged) << i;
    EXPECT_EQ(TagOf(objects[i]), i);
  }
  EXPECT_EQ(doc->bodyMemory, 500u);
  // The stream stays failed: a later purge keeps them too.
  SpillTestBody::failStreamAtTag = -1;
  doc->lastFailedPurge = 0;
  EXPECT_FALSE(CosDocPurgeBodies(doc, 500, 1));
  for (ASUns32 i = 0; i < objects.size(); ++i) EXPECT_EQ(TagOf(objects[i]), i);
  EXPECT_EQ(doc->bodyMemory, 500u);
}

TEST_F(CosBudgetTest, BudgetOnlyGrows) {
  for (ASInt32 bytes : {0, -5, 0x100000, 0x200000}) {
    CosRaiseCacheBudget(bytes);
    EXPECT_EQ(CosGlobalsGet().budget, 0x200000u) << bytes;
  }
  CosRaiseCacheBudget(0x300000);
  EXPECT_EQ(CosGlobalsGet().budget, 0x300000u);
}

TEST_F(CosBudgetTest, DirectBodiesArePurgedToo) {
  CosDoc doc = CosDocNew(0);
  CosObj direct = NewBodyObject(doc, false, 700, 9);
  EXPECT_TRUE(CosDocPurgeBodies(doc, 700, 1));
  EXPECT_EQ(MasterOf(direct)->state, kCosMasterSpilled);
  EXPECT_EQ(TagOf(direct), 9u);
}

}  // namespace
