// The table entries that evaluate a function object through the thread's resource cache and drop
// one object's cached resource.
#include "frame/tables/frame_tables.h"
#include "imaging/ie_function_entries.h"
#include "imaging/tests/function_env.h"

namespace {

// Evaluates function objects through a table entry, purges their cached resources, and compares
// the outputs with what the resource cache then holds. Eval returns the code raised and leaves the
// output in the caller's float, while Cached looks the same object up under the kind Function and
// gives null when there is no entry. Together they follow an entry from its first build through
// reuse, a change of its dictionary and its purge. Further tests cover purges that must leave
// entries, or a missing cache, as they are.
class FunctionEntriesTest : public FunctionTest {
 protected:
  // One evaluation through the entry: the code raised and the output.
  ASErrorCode Eval(CosObj obj, float in, float* out) {
    // There is room for one input, and the callers pass one float for the output, so the object
    // must have one of each.
    const float inputs[1] = {in};
    return RaisedBy([&] { IEFunctionApply(obj, inputs, out); });
  }
  CachedRes* Cached(CosObj obj) { return CachedRes::Find(CacheKey(obj, A("Function"))); }
  // With these entries the output equals the input: 0 + x * (1 - 0) = x.
  CosObj Exponential() {
    return Indirect({{"FunctionType", "2"}, {"Domain", "[0 1]"}, {"C0", "[0]"}, {"C1", "[1]"},
                     {"N", "1"}});
  }
};

TEST_F(FunctionEntriesTest, BothSelectorsInBothForms) {
  struct Case {
    FrameTable table;
    ASUns32 selector;
    ASFuncTableProc proc;
  };
  const Case cases[] = {
      {FrameTable::kPDModel, 349, ASFuncTableProcOf(&IEFunctionApply)},
      {FrameTable::kCoreTool, 244, ASFuncTableProcOf(&IEResCachePurgeObj)},
  };
  for (const Case& c : cases) {
    // Both forms must answer with the same procedure, so an entry present in just one of them
    // fails.
    for (bool second : {false, true})
      EXPECT_EQ(FrameTableEntry(c.table, c.selector, second), c.proc) << c.selector << second;
    EXPECT_EQ(FrameTableEntryFlags(c.table, c.selector), 0u) << c.selector;
  }
}

TEST_F(FunctionEntriesTest, NameIsTheIdentity) {
  float out = -1.0f;
  ASSERT_EQ(Eval(CosNewName(doc1_, false, A("Identity")), 0.3f, &out), 0u);
  EXPECT_FLOAT_EQ(out, 0.3f);
}

TEST_F(FunctionEntriesTest, BuiltOnceAndStaleUntilPurgedUnderFunction) {
  const CosObj f = Exponential();
  float out = -1.0f;
  ASSERT_EQ(Eval(f, 0.5f, &out), 0u);
  EXPECT_FLOAT_EQ(out, 0.5f);
  CachedRes* first = Cached(f);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(Eval(f, 0.5f, &out), 0u);
  EXPECT_EQ(Cached(f), first);
  // Only the cache holds the resource: no entry kept a reference of its own.
  EXPECT_EQ(first->refCount, 1u);

  // Changing the dictionary does not touch the cached function, which still gives 0.5 * 1 = 0.5. A
  // function built from the new C1 gives 0.5 * 0.5 = 0.25, the value expected after the purge
  // below.
  CosDictPutByString(f, "C1", Parse("[0.5]"));
  ASSERT_EQ(Eval(f, 0.5f, &out), 0u);
  EXPECT_FLOAT_EQ(out, 0.5f) << "the cached function answers until purged";

  ASSERT_EQ(RaisedBy([&] { IEResCachePurgeObj(7, f, A("ColorSpace")); }), 0u);
  EXPECT_EQ(Cached(f), first) << "another kind keeps the function";

  ASSERT_EQ(RaisedBy([&] { IEResCachePurgeObj(0xFFFFFFFF, f, A("Function")); }), 0u);
  EXPECT_EQ(Cached(f), nullptr);
  ASSERT_EQ(Eval(f, 0.5f, &out), 0u);
  EXPECT_FLOAT_EQ(out, 0.25f);
}

TEST_F(FunctionEntriesTest, DirectDictionaryIsCachedAndPurgedAlike) {
  const CosObj f = Parse("<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>");
  float out = -1.0f;
  ASSERT_EQ(Eval(f, 0.25f, &out), 0u);
  // From C0 1 to C1 0 at 0.25: 1 + 0.25 * (0 - 1) = 0.75.
  EXPECT_FLOAT_EQ(out, 0.75f);
  ASSERT_NE(Cached(f), nullptr);
  // The key carries the document's serial number for a direct dictionary too.
  EXPECT_EQ(Cached(f)->key.docSerial, static_cast<ASInt32>(CosDocGetSerialNumber(doc1_)));
  IEResCachePurgeObj(0, f, A("Function"));
  EXPECT_EQ(Cached(f), nullptr);
}

TEST_F(FunctionEntriesTest, PurgesThatFindNothingChangeNothing) {
  const CosObj cached = Exponential();
  // Same entries, but a separate indirect object, so purging it must not reach the first one's
  // resource.
  const CosObj other = Exponential();
  float out = -1.0f;
  ASSERT_EQ(Eval(cached, 0.5f, &out), 0u);
  const ASInt32 before = Count();
  ASSERT_EQ(RaisedBy([&] { IEResCachePurgeObj(0, other, A("Function")); }), 0u);
  EXPECT_EQ(Count(), before);
  EXPECT_NE(Cached(cached), nullptr);

  // A thread whose cache is gone: the purge neither raises nor makes a cache.
  ASSERT_EQ(RaisedBy([] { IEResCacheTerminate(); }), 0u);
  ASSERT_EQ(IEResCacheGet(), nullptr);
  ASSERT_EQ(RaisedBy([&] { IEResCachePurgeObj(0, cached, A("Function")); }), 0u);
  EXPECT_EQ(IEResCacheGet(), nullptr);
}

TEST_F(FunctionEntriesTest, UnknownFunctionTypeRaisesBeforeWritingOutputs) {
  const CosObj f = Indirect({{"FunctionType", "1"}, {"Domain", "[0 1]"}, {"Range", "[0 1]"}});
  float out = -7.0f;
  EXPECT_EQ(Eval(f, 0.5f, &out), kIEErrBadFunction);
  // The starting value lies outside Range, so an output written before the error would show.
  EXPECT_EQ(out, -7.0f);
  EXPECT_EQ(Cached(f), nullptr);
}

TEST_F(FunctionEntriesTest, MachineEntriesSurviveAPurgeOfTheirObjectAndKind) {
  for (const char* kind : {"M", "Shading", "Pattern"}) {
    SCOPED_TRACE(kind);
    ASSERT_EQ(RaisedBy([&] {
                FakeMachine running(doc1_);
                const CosObj obj = Indirect({{"ShadingType", "2"}});
                // The machine is part of this key, and the purge is given just the object and the
                // kind.
                const CacheKey key(obj, A(kind), &running.machine);
                Resource<Function> held = Make(key);
                IEResCachePurgeObj(0, obj, A(kind));
                EXPECT_EQ(CachedRes::Find(key), held.get());
                // Called while the machine is still in scope, since the key was made with its
                // address.
                IEResCacheDropExecContext(&running.context);
              }),
              0u);
  }
}

}  // namespace
