// The imaging resource cache: keys and sharing across documents, execution contexts, removal by
// key, document and image purges, the memory purge procedure, the teardown and the container map.
#include <gtest/gtest.h>

#include "cos/cos_streams.h"
#include "frame/binder/tessel_holders.h"
#include "frame/grafon/grafon_creators.h"
#include "imaging/content/ip_smart_pointer.h"
#include "imaging/tests/res_cache_env.h"
#include "support/streams/as_stm_adaptor.h"

namespace {

// Each number follows from alignment. In CacheKey three 4-byte fields put obj at 12, object and
// category reach 24, the context pointer ends at 32, and the bucket is padded out to 40. CachedRes
// adds 8 bytes each for the vtable, the padded count and the container pointer, so 24 + 40 = 64.
TEST_F(ResCacheTest, RecordSizesOnLP64) {
  // valid, serial, hash, object, category, context, bucket with native alignment.
  EXPECT_EQ(sizeof(CacheKey), 40u);
  // An offset of 12 means the object record needs no 8-byte alignment; with that alignment it
  // would start at 16 and push the later fields back.
  EXPECT_EQ(offsetof(CacheKey, obj), 12u);
  EXPECT_EQ(offsetof(CacheKey, context), 24u);
  // vtable, count, bound container, key.
  EXPECT_EQ(sizeof(CachedRes), 64u);
  EXPECT_EQ(sizeof(CachePair), 56u);
  // Handles: vtable and one pointer.
  EXPECT_EQ(sizeof(Resource<ColorSpace>), 16u);
}

// Both documents hand out the same object number for their first dictionary, so the object number
// alone cannot tell the two keys apart. The document serial has to be part of the key, or a colour
// space of one document would be served to the other.
TEST_F(ResCacheTest, OneIndirectObjectIsSharedWithinItsDocumentOnly) {
  ASSERT_EQ(RaisedBy([&] {
              const CosObj space1 = CosNewDict(doc1_, 1);
              const CosObj space2 = CosNewDict(doc2_, 1);
              ASSERT_EQ(CosObjGetID(space1), CosObjGetID(space2));
              // Make returns a Function handle whatever the category of the key, so its raw
              // pointer is wrapped again in the typed handle. The temporary lives to the end of
              // the statement; after it the count is 2, from the cache and first.
              Resource<ColorSpace> first(Make(CacheKey(space1, A("ColorSpace"))).get());
              // A second handle of the same object and category shares the cached resource.
              Resource<ColorSpace> again(space1);
              EXPECT_EQ(again.get(), first.get());
              EXPECT_EQ(first.get()->refCount, 3u);  // two handles and the cache
              // The same object number of another document is another key.
              EXPECT_EQ(CachedRes::Find(CacheKey(space2, A("ColorSpace"))), nullptr);
              EXPECT_NE(CacheKey(space1, A("ColorSpace")).docSerial,
                        CacheKey(space2, A("ColorSpace")).docSerial);
              // Another category of the same object is another key.
              EXPECT_EQ(CachedRes::Find(CacheKey(space1, A("Function"))), nullptr);
            }),
            0u);
}

// A direct name means the same in whichever document it stands, so its key carries -1 in place of
// a document serial. The price is that a purge of either document drops the entry, even when the
// other one created it.
TEST_F(ResCacheTest, DirectNameIsSharedAcrossDocumentsUntilEitherIsPurged) {
  ASSERT_EQ(RaisedBy([&] {
              const CosObj rgb1 = CosNewName(doc1_, 0, A("DeviceRGB"));
              const CosObj rgb2 = CosNewName(doc2_, 0, A("DeviceRGB"));
              const CacheKey key(rgb1, A("ColorSpace"));
              EXPECT_EQ(key.docSerial, -1);
              // The returned handle dies at once and leaves the cache's reference as the last one.
              // That is why the purge below destroys the resource and brings the live count to 0.
              Make(key);
              CachedRes* shared = CachedRes::Find(CacheKey(rgb2, A("ColorSpace")));
              ASSERT_NE(shared, nullptr);
              IEResCachePurgeDoc(doc2_);
              EXPECT_EQ(CachedRes::Find(key), nullptr);
              EXPECT_EQ(TestRes::alive, 0);

              // A document with no entries of its own still drops every document-less entry.
              Make(key);
              const CosObj own = CosNewDict(doc1_, 1);
              // This entry carries doc1's serial, so the purge of the empty document must leave
              // it; it is the single entry counted at the end.
              Make(CacheKey(own, A("Function")));
              CosDoc empty = CosDocNew(0);
              IEResCachePurgeDoc(empty);
              CosDocClose(empty);
              EXPECT_EQ(CachedRes::Find(key), nullptr);
              EXPECT_NE(CachedRes::Find(CacheKey(own, A("Function"))), nullptr);
              EXPECT_EQ(Count(), 1);
            }),
            0u);
}

// The tests pin down both parts of the key: which values go without a document, and how the hash
// picks the bucket. A small integer is shared between documents and 5 lands in bucket 5, while
// indirect objects, oversized integers and direct composites keep their document's serial.
TEST_F(ResCacheTest, KeysOfScalarsAndObjects) {
  ASSERT_EQ(RaisedBy([&] {
              const CacheKey five(CosNewInteger(doc1_, 0, 5), A("Function"));
              EXPECT_EQ(five.docSerial, -1);
              EXPECT_EQ(five.bucket, 5u);
              CosObj fifth = CosNewNull();
              // New indirect objects take rising numbers, so the fifth one made in this fresh
              // document has number 5. The earlier four exist just to advance the numbering.
              for (int i = 0; i < 5; ++i) fifth = CosNewDict(doc1_, 1);
              ASSERT_EQ(CosObjGetID(fifth), 5u);
              const CacheKey indirect(fifth, A("Function"));
              EXPECT_EQ(indirect.hash, CosObjHash(fifth));
              EXPECT_EQ(indirect.bucket, indirect.hash % 103);
              // The first document's object 5: identifier 0x00800005, hash 0x00900005.
              EXPECT_EQ(indirect.hash, 0x00900005u);
              // 0x00900005 is 9437189, and 103 * 91623 = 9437169, which leaves a remainder of 20.
              EXPECT_EQ(indirect.bucket, 20u);
              EXPECT_EQ(indirect.docSerial, static_cast<ASInt32>(CosDocGetSerialNumber(doc1_)));
              // A direct integer too large for 32 bits belongs to its document.
              const CacheKey big(CosNewInteger64(doc1_, 0, ASInt64{1} << 40), A("Function"));
              EXPECT_EQ(big.docSerial, static_cast<ASInt32>(CosDocGetSerialNumber(doc1_)));
              // Direct composites belong to their document too.
              EXPECT_EQ(CacheKey(CosNewDict(doc2_, 0), A("Function")).docSerial,
                        static_cast<ASInt32>(CosDocGetSerialNumber(doc2_)));
              // A default key is marked invalid, and Find answers it with null rather than
              // matching some entry by accident.
              EXPECT_EQ(CacheKey().valid, 0);
              EXPECT_EQ(CachedRes::Find(CacheKey()), nullptr);
            }),
            0u);
}

// The two machines run the same document and use the same shading object, so the execution context
// is all that separates the keys. The context is held by address, which is why its entries are
// dropped by context: one left behind could match a later context at the same address.
TEST_F(ResCacheTest, ShadingsKeepOneEntryPerExecutionContext) {
  ASSERT_EQ(RaisedBy([&] {
              FakeMachine m1(doc1_);
              FakeMachine m2(doc1_);
              const CosObj shading = CosNewDict(doc1_, 1);
              Resource<ShadingDict> a(Make(CacheKey(shading, A("Shading"), &m1.machine)).get());
              Resource<ShadingDict> b(Make(CacheKey(shading, A("Shading"), &m2.machine)).get());
              EXPECT_NE(a.get(), b.get());
              // Hashed keys use buckets 0 to 102, the remainders of 103. Index 103 is one further
              // bucket, where keys bound to a context are gathered.
              EXPECT_EQ(InBucket(103), 2u);
              // This handle builds its key from the object and the machine, and the lookup finds
              // the entry of m2's context, so nothing new is built.
              EXPECT_EQ(Resource<ShadingDict>(shading, &m2.machine).get(), b.get());
              IEResCacheDropExecContext(&m1.context);
              EXPECT_EQ(InBucket(103), 1u);
              EXPECT_EQ(CachedRes::Find(CacheKey(shading, A("Shading"), &m1.machine)), nullptr);
              EXPECT_EQ(CachedRes::Find(CacheKey(shading, A("Shading"), &m2.machine)), b.get());
              // The handle keeps the dropped resource alive.
              EXPECT_EQ(a.get()->refCount, 1u);
            }),
            0u);
}

// The machine decides two parts of the key. The serial comes from the document its parser is
// running, not from the object's own, and for some categories the current context is added.
// ExtGState is not one of them, so its entry is hashed and shared between m1 and m2.
TEST_F(ResCacheTest, MachineKeysTakeTheRunningDocument) {
  ASSERT_EQ(RaisedBy([&] {
              FakeMachine m1(doc1_);
              FakeMachine m2(doc1_);
              // An object of another document, run as part of doc1's content.
              const CosObj state = CosNewDict(doc2_, 1);
              const CacheKey key(state, A("ExtGState"), &m1.machine);
              EXPECT_EQ(key.docSerial, static_cast<ASInt32>(CosDocGetSerialNumber(doc1_)));
              EXPECT_EQ(key.context, nullptr);
              EXPECT_EQ(key.bucket, key.hash % 103);
              Resource<EGState> held(Make(key).get());
              // Shared by every execution context of the document.
              EXPECT_EQ(Resource<EGState>(state, &m2.machine).get(), held.get());
              // A null machine, or one without a context, keys as without a machine.
              EXPECT_EQ(CacheKey(state, A("Shading"), nullptr).context, nullptr);
              // With no current context there is no running document to ask, so the serial falls
              // back to the object's own document, doc2.
              IPMachine idle{};
              EXPECT_EQ(CacheKey(state, A("Shading"), &idle).docSerial,
                        static_cast<ASInt32>(CosDocGetSerialNumber(doc2_)));
              // A key of this category goes to bucket 103 instead of hash % 103, just as the
              // shading keys do.
              EXPECT_EQ(CacheKey(state, A("M"), &m1.machine).bucket, 103u);
              EXPECT_EQ(CacheKey(state, A("Pattern"), &m1.machine).context, &m1.context);
            }),
            0u);
}

// Constructing a resource enters it in the cache without replacing an earlier entry under the same
// key, so two entries can coexist. Lookup has to prefer the newer, and a removal that stopped at
// the first match would bring the older one back into view.
TEST_F(ResCacheTest, InsertedTwiceFindsTheLaterAndOneRemovalDropsBoth) {
  ASSERT_EQ(RaisedBy([&] {
              const CacheKey key(CosNewDict(doc1_, 1), A("Function"));
              Resource<Function> first = Make(key);
              Resource<Function> second = Make(key);
              EXPECT_EQ(CachedRes::Find(key), second.get());
              EXPECT_EQ(Count(), 2);
              IEResCacheRemove(key);
              EXPECT_EQ(Count(), 0);
              EXPECT_EQ(CachedRes::Find(key), nullptr);
              // Before the removal each resource had two references, from its handle and from the
              // cache. Losing the cache's share leaves 1, so the handles remain usable.
              EXPECT_EQ(first.get()->refCount, 1u);
              EXPECT_EQ(second.get()->refCount, 1u);
              // Removing a key that is not there does nothing.
              IEResCacheRemove(key);
              // An explicit insertion adds a cache reference.
              IEResCacheInsert(key, first.get());
              // When the lambda ends both handles go: second falls from 1 to 0 and is destroyed,
              // first falls from 2 to 1 and stays with the cache.
              EXPECT_EQ(first.get()->refCount, 2u);
            }),
            0u);
  EXPECT_EQ(TestRes::alive, 1);  // held by the cache until the teardown
}

// Destroying a resource can ask for memory to be purged while a document purge is still under way.
// The procedure must then decline with 0, since freeing entries at that point could change the
// buckets under the outer purge.
TEST_F(ResCacheTest, PurgeProcedureFreesNothingInsideADocumentPurge) {
  ASSERT_EQ(RaisedBy([&] {
              const CacheKey a(CosNewDict(doc1_, 1), A("Function"));
              const CacheKey b(CosNewDict(doc2_, 1), A("Function"));
              ASInt32 answer = -1;
              {
                auto* res = new TestRes(a);
                // The callback runs in the destructor, that is, in the middle of
                // IEResCachePurgeDoc. The starting value of -1 would show that it had not run at
                // all.
                res->onDestroy = [&] { answer = IEResCachePurgeProc(1000, nullptr); };
                // Giving up the creator's reference leaves the cache as sole owner, so the
                // document purge really destroys the resource.
                res->Release();
              }
              Make(b);
              IEResCachePurgeDoc(doc1_);
              EXPECT_EQ(answer, 0);
              EXPECT_NE(CachedRes::Find(b), nullptr);
              EXPECT_EQ(Count(), 1);
              // Alone, it empties the cache.
              EXPECT_EQ(IEResCachePurgeProc(1000, nullptr), 1);
              EXPECT_EQ(Count(), 0);
              EXPECT_EQ(TestRes::alive, 0);
              EXPECT_EQ(IEResCachePurgeProc(1000, nullptr), 0);
              // Through the allocator's purge loop as well.
              Make(b);
              EXPECT_EQ(ASMemPurge(1000), 1);
              EXPECT_EQ(CachedRes::Find(b), nullptr);
            }),
            0u);
}

TEST_F(ResCacheTest, ImagePurgeDropsExactlyImages) {
  ASSERT_EQ(RaisedBy([&] {
              // The entry is put into the object's own dictionary and the same object comes back,
              // so the call can be nested inside a key, or its result ignored as for the stream.
              auto withSubtype = [&](CosObj obj, const char* subtype) {
                CosDictPut(obj, A("Subtype"), CosNewName(doc1_, 0, A(subtype)));
                return obj;
              };
              const char bytes[] = "xyz";
              // The length is 3, not sizeof(bytes), which would count the terminating zero as
              // well.
              ASStm source = ASMemStmOpenRead(bytes, 3);
              const CosObj imageStream =
                  CosNewStream(doc1_, 1, source, 0, 0, CosNewDict(doc1_, 0), CosNewNull(), 0);
              ASStmClose(source);
              withSubtype(imageStream, "Image");
              const CacheKey imageDict(withSubtype(CosNewDict(doc1_, 1), "Image"), A("I"));
              const CacheKey imageStm(imageStream, A("I"));
              const CacheKey form(withSubtype(CosNewDict(doc1_, 1), "Form"), A("Form"));
              // The value of this name is Image, but it is a bare name and has no Subtype entry,
              // so the purge must pass over it.
              const CacheKey name(CosNewName(doc1_, 0, A("Image")), A("ColorSpace"));
              const CacheKey plain(CosNewDict(doc1_, 1), A("Function"));
              for (const CacheKey* k : {&imageDict, &imageStm, &form, &name, &plain}) Make(*k);
              IEResCachePurgeImages();
              EXPECT_EQ(CachedRes::Find(imageDict), nullptr);
              EXPECT_EQ(CachedRes::Find(imageStm), nullptr);
              EXPECT_NE(CachedRes::Find(form), nullptr);
              EXPECT_NE(CachedRes::Find(name), nullptr);
              EXPECT_NE(CachedRes::Find(plain), nullptr);
              EXPECT_EQ(Count(), 3);
            }),
            0u);
}

// The base constructor has already registered the resource when the subclass raises, so the entry
// has to be withdrawn during the failure or the cache would keep a pointer to a dead object. The
// live count stays at 1 because the raise comes before ++alive.
TEST_F(ResCacheTest, FailedSubclassConstructionLeavesNoEntry) {
  const CacheKey key(CosNewDict(doc1_, 1), A("Function"));
  Make(CacheKey(CosNewDict(doc1_, 1), A("Function")));
  EXPECT_EQ(RaisedBy([&] { new TestRes(key, true); }), 0x40000003u);
  EXPECT_EQ(CachedRes::Find(key), nullptr);
  EXPECT_EQ(Count(), 1);
  EXPECT_EQ(TestRes::alive, 1);
}

// SetUp has already created a cache, so it is torn down first to start from nothing. The first
// resource then brings cache, container map and purge procedure into being together, and the
// teardown takes them away together.
TEST_F(ResCacheTest, TerminateUnregistersThePurgeProcedure) {
  IEResCacheTerminate();
  ASThreadContext* context = ASGetThreadContext();
  ASSERT_EQ(context->purge, nullptr);
  ASSERT_EQ(RaisedBy([&] { Make(CacheKey(CosNewDict(doc1_, 1), A("Function"))); }), 0u);
  EXPECT_NE(context->purge, nullptr);
  EXPECT_NE(IEResCacheContainerMap(), nullptr);
  IEResCacheTerminate();
  EXPECT_EQ(context->purge, nullptr);
  EXPECT_EQ(IEResCacheGet(), nullptr);
  EXPECT_EQ(IEResCacheContainerMap(), nullptr);
  EXPECT_EQ(TestRes::alive, 0);
  // A later resource makes a new cache, which first builds the three device colour spaces.
  ASSERT_EQ(RaisedBy([&] { Make(CacheKey(CosNewDict(doc1_, 1), A("Function"))); }), 0u);
  // Three device colour spaces and the new function make 4. SetUp purges those three from its own
  // cache, which is why other tests can count from 0.
  EXPECT_EQ(Count(), 4);
}

// The map is looked up by container and category together. Binding a second function to the same
// list therefore takes the place of the first and clears its boundContainer, while the colour
// space keeps an element of its own: three bindings, two elements.
TEST_F(ResCacheTest, ContainerMapMovesToTheNewestResourceOfACategory) {
  ASSERT_EQ(
      RaisedBy([&] {
        CTesselContainerRef list;
        list.Attach(GrafonNewFunctionList(0), true);
        ASSERT_FALSE(list.Empty());
        Resource<Function> first = Make(CacheKey(CosNewDict(doc1_, 1), A("Function")));
        Resource<Function> second = Make(CacheKey(CosNewDict(doc1_, 1), A("Function")));
        Resource<ColorSpace> other(Make(CacheKey(CosNewDict(doc1_, 1), A("ColorSpace"))).get());
        first.get()->BindContainer(list.Get());
        other.get()->BindContainer(list.Get());
        second.get()->BindContainer(list.Get());
        EXPECT_EQ(first.get()->boundContainer, nullptr);
        EXPECT_EQ(second.get()->boundContainer, list.Get());
        EXPECT_EQ(CachedRes::FindByContainer(list.Get(), A("Function")), second.get());
        EXPECT_EQ(CachedRes::FindByContainer(list.Get(), A("ColorSpace")), other.get());
        EXPECT_EQ(IEResCacheContainerMap()->size(), 2u);
        // Destroying the first resource leaves the map alone.
        IEResCacheRemove(first.get()->key);
        first = Resource<Function>();
        EXPECT_EQ(CachedRes::FindByContainer(list.Get(), A("Function")), second.get());
        // The map's two elements hold the container once each.
        const TesselContainer container = list.Get();
        list.Release();
        EXPECT_EQ(GrafonAuditLiveObjects(), 1);
        IEResCacheRemove(other.get()->key);
        other = Resource<ColorSpace>();
        EXPECT_EQ(GrafonAuditLiveObjects(), 1);
        // Handles reach the resource behind a graphics-manager object.
        EXPECT_EQ(Resource<Function>::FromContainer(container).get(), second.get());
        EXPECT_FALSE(Resource<Form>::FromContainer(container));
        // This removes the last element, and with it the last reference to the function list, so
        // the count of live objects drops to 0.
        second.get()->UnbindContainer();
        EXPECT_FALSE(Resource<Function>::FromContainer(container));
        EXPECT_EQ(GrafonAuditLiveObjects(), 0);
        EXPECT_TRUE(IEResCacheContainerMap()->empty());
      }),
      0u);
}

// A handle may outlive the cache. The teardown must clear boundContainer in the surviving
// resource, or its later destructor could try to unbind from a map that has gone.
TEST_F(ResCacheTest, HandleOutlivingTheTeardownForgetsItsContainer) {
  Resource<Function> kept;
  ASSERT_EQ(RaisedBy([&] {
              CTesselContainerRef list;
              list.Attach(GrafonNewFunctionList(0), true);
              kept = Make(CacheKey(CosNewDict(doc1_, 1), A("Function")));
              kept.get()->BindContainer(list.Get());
            }),
            0u);
  // The local list reference ended with the lambda, so the one live object is held by the map.
  EXPECT_EQ(GrafonAuditLiveObjects(), 1);
  IEResCacheTerminate();
  EXPECT_EQ(kept.get()->boundContainer, nullptr);
  EXPECT_EQ(GrafonAuditLiveObjects(), 0);
  EXPECT_EQ(TestRes::alive, 1);
  kept = Resource<Function>();
  EXPECT_EQ(TestRes::alive, 0);
}

TEST_F(ResCacheTest, BindingFlagIsPerThreadAndClearByDefault) {
  EXPECT_FALSE(IEResCacheBindingEnabled());
  ASSERT_EQ(RaisedBy([] { IEResCacheSetBinding(true); }), 0u);
  EXPECT_TRUE(IEResCacheBindingEnabled());
  IEResCacheSetBinding(false);
  EXPECT_FALSE(IEResCacheBindingEnabled());
  // Two empty dictionaries made one after the other are still different indirect objects, and the
  // comparison must say so.
  EXPECT_TRUE(CosObjNotEqual(CosNewDict(doc1_, 1), CosNewDict(doc1_, 1)));
}

// A handle given a resource of the wrong category stays empty and takes no reference. That keeps
// code from treating a function as a colour space or a pattern, and leaves the count as it was.
TEST_F(ResCacheTest, HandlesKeepOnlyResourcesOfTheirCategory) {
  ASSERT_EQ(RaisedBy([&] {
              Resource<Function> function = Make(CacheKey(CosNewDict(doc1_, 1), A("Function")));
              CachedRes* res = function.get();
              const ASUns32 before = res->refCount;
              {
                Resource<ColorSpace> space(res);
                EXPECT_FALSE(space);
                Resource<PatternCS> pattern(res);
                EXPECT_FALSE(pattern);
                Resource<TilingPatternPrototype> tiling(res);
                EXPECT_FALSE(tiling);
                Resource<Halftone> any(res);  // kinds without a required category keep it
                EXPECT_EQ(res->refCount, before + 1);
              }
              EXPECT_EQ(res->refCount, before);
              // Copies and assignments count.
              Resource<Function> copy(function);
              Resource<Function> assigned;
              assigned = copy;
              // Self-assignment must leave the count alone: copy and assigned add one each, hence
              // before + 2.
              assigned = assigned;
              EXPECT_EQ(res->refCount, before + 2);
              // The cast picks the constructor that takes a resource pointer, since a bare nullptr
              // could fit several.
              EXPECT_FALSE(Resource<Function>(static_cast<CachedRes*>(nullptr)));
              // A miss goes to the kind's builder (a form must be a stream).
              EXPECT_EQ(RaisedBy([&] { Resource<Form> form(CosNewDict(doc1_, 1)); }), 0x20070002u);
            }),
            0u);
}

struct Counted : LarkStdBase {
  explicit Counted(int& deaths) : deaths_(deaths) {}
  ~Counted() override { ++deaths_; }
  // The counter belongs to the test, so it can still be read after the object is gone.
  int& deaths_;
};

TEST_F(ResCacheTest, SmartPointerCountsUsesAndDeletesWithTheLast) {
  int deaths = 0;
  {
    SmartPointer<Counted> first(new Counted(deaths));
    EXPECT_EQ(first.shares(), 1);
    auto& self = first;
    // Assigning through an alias makes this a self-assignment. With a single share, releasing the
    // old pointer before adding to the new one would delete the object still in use.
    first = self;
    EXPECT_EQ(first.shares(), 1);
    SmartPointer<Counted> second(first);
    EXPECT_EQ(first.shares(), 2);
    second = SmartPointer<Counted>();
    EXPECT_EQ(first.shares(), 1);
    EXPECT_EQ(SmartPointer<Counted>(nullptr).shares(), 0);
  }
  EXPECT_EQ(deaths, 1);
}

}  // namespace
