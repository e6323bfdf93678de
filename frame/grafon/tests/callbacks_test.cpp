/*
 * Drives client objects (image producers, tile iterators, flattener event handlers) through the
 * callbacks the graphics manager uses, and checks who deletes them, what comes back and how errors
 * travel. The clients' destructors count into one shared counter, which the fixture resets, so a
 * test can tell the moment a client is let go. Containers returned by an iterate call are adopted
 * by the test, since the fixture's end expects no live object. The later tests take sets of option
 * keys through filling, terminating, abandoning and the end of the binding.
 */
#include <stdexcept>

#include "frame/grafon/grafon_option_keys.h"
#include "frame/grafon/tests/grafon_env.h"
#include "frame/grafon_client/grafon_callbacks.h"
#include "frame/grafon_client/grafon_objects.h"

using namespace Tessel_NT_MT;

namespace {

// Raised by the destructors of both TestIterator and TestProducer, so a test that uses both sees
// their sum.
int gDeleted = 0;

// Gives out a fixed number of tiles over one image, numbered downwards, and then leaves the output
// holder as it found it.
class TestIterator : public GrafonVirtualImageIterator {
 public:
  TestIterator(const CTesselContainerRef& image, int tiles) : image_(image), left_(tiles) {}
  ~TestIterator() override { ++gDeleted; }
  void NextTile(CTesselError&, CTesselContainerRef& out) override {
    if (left_ == 0) return;  // no further tile
    // The count drops before the tile is made, so it doubles as the tile number: with two tiles
    // the calls give 1, then 0, and the third returns above.
    out.Attach(GrafonNewVirtualImageTile(image_, --left_, 0), true);
  }

 private:
  CTesselContainerRef image_;
  int left_;
};

// tiles < 0 leaves the iterator adaptor empty; throws when asked.
class TestProducer : public GrafonVirtualImageProducer {
 public:
  explicit TestProducer(int tiles, bool throws = false) : tiles_(tiles), throws_(throws) {}
  ~TestProducer() override { ++gDeleted; }
  // The image holder is left alone, so the caller gets back the image it passed in.
  void ProduceImage(CTesselError&, CTesselContainerRef& image, intptr_t, intptr_t, intptr_t,
                   intptr_t, CGrafonVirtualImageIterator& iterator, intptr_t, intptr_t*) override {
    // Thrown before the iterator is made, so a failing producer leaves nothing half built.
    if (throws_) throw std::runtime_error("producer failed");
    // Zero still makes an iterator, one whose first call already finds no tile; only a negative
    // count makes none.
    if (tiles_ >= 0)
      iterator.Hold(GrafonNewVirtualImageIterator(new TestIterator(image, tiles_)), true);
  }

 private:
  int tiles_;
  bool throws_;
};

// Gives each test an image to pass through the callbacks.
class GrafonCallbackTest : public GrafonTest {
 protected:
  void SetUp() override {
    // The base class starts the graphics manager, which the creators below need.
    GrafonTest::SetUp();
    gDeleted = 0;
    CTesselContainerRef space;
    space.InitNewGrafonBaseColorSpace(0, false, true, false, false, false);
    image_ = Adopt(GrafonNewImageAlloc(space.Get(), 0, 0, 0, 0, 0, 0, nullptr, 0));
  }
  void TearDown() override {
    // The base TearDown counts live objects and expects none. The member's own destructor would
    // run only after that count, so the image is released by hand first.
    image_.Release();
    GrafonTest::TearDown();
  }
  CTesselContainerRef image_;
};

TEST_F(GrafonCallbackTest, AProducerLeavingTheAdaptorEmptyStillHandsBackTheImage) {
  {
    // The inner block ends the producer's holder, so that the deletion can be checked after it.
    CTesselContainerRef producer = Adopt(GrafonNewVirtualImageProducer(new TestProducer(-1)));
    ASSERT_FALSE(producer.Empty());
    TesselContainer image = nullptr, iterator = nullptr;
    EXPECT_EQ(GrafonTestProducerIterate(producer.Get(), image_.Get(), &image, &iterator), nullptr);
    EXPECT_EQ(iterator, nullptr);
    EXPECT_EQ(image, image_.Get());
    // The temporary takes over the reference the iterate call returned and drops it at the end of
    // the statement; otherwise the image would still be alive at the final count.
    Adopt(image);
    // The holder still keeps the virtual image, and with it the client.
    EXPECT_EQ(gDeleted, 0);
  }
  EXPECT_EQ(gDeleted, 1);  // released by the graphics manager with its virtual image
}

TEST_F(GrafonCallbackTest, TilesComeFromTheLibraryIteratorUntilThereIsNoFurtherTile) {
  CTesselContainerRef producer = Adopt(GrafonNewVirtualImageProducer(new TestProducer(2)));
  GrafonVirtualImageRef virtualImage;
  // False because producer keeps the creation reference; the iterator further down passes true, as
  // nothing else holds the container it is given.
  virtualImage.Hold(producer.Get(), false);
  ASSERT_NE(virtualImage.Procs(), nullptr);
  EXPECT_NE(virtualImage.GetProducer(), nullptr);

  TesselContainer image = nullptr, container = nullptr;
  ASSERT_EQ(GrafonTestProducerIterate(producer.Get(), image_.Get(), &image, &container), nullptr);
  Adopt(image);
  ASSERT_NE(container, nullptr);
  CGrafonVirtualImageIterator iterator;
  iterator.Hold(container, true);
  ASSERT_NE(iterator.Procs(), nullptr);
  for (int i = 0; i < 2; ++i) {
    TesselProcs tileProcs = nullptr;
    CTesselContainerRef tile = iterator.GetTile(&tileProcs);
    ASSERT_FALSE(tile.Empty()) << i;
    EXPECT_NE(tileProcs, nullptr);
    // TestIterator counts down, so the first tile carries 1 and the second 0.
    EXPECT_EQ(Info(tile.Get()).values[0], 1 - i);
    CTesselContainerRef tileImage = iterator.GetTileImage();
    EXPECT_EQ(tileImage.Get(), image_.Get());
    EXPECT_EQ(tileImage.Procs(), GetGrafonImageProcs());
  }
  // Starts as a non-null value, so the check below proves that GetTile clears it when there is no
  // tile.
  TesselProcs tileProcs = reinterpret_cast<TesselProcs>(1);
  EXPECT_TRUE(iterator.GetTile(&tileProcs).Empty());
  EXPECT_EQ(tileProcs, nullptr);
  // Running out of tiles is a normal end and not an error.
  EXPECT_FALSE(CoreHasPendingTesselError());
}

TEST_F(GrafonCallbackTest, WithoutItsTableTheIteratorAdaptorKeepsItsContainer) {
  // One absent member is enough for the adaptor to get no table at all, even though GetTile itself
  // is still there.
  TesselTestOmitMember("GrafonVirtualImageIteratorImpl", "GetTileImage");
  CGrafonVirtualImageIterator iterator(new TestIterator(image_, 1));
  EXPECT_FALSE(iterator.Container().Empty());
  EXPECT_EQ(iterator.Procs(), nullptr);
  // Without a table both getters answer with empty holders, and GetTile accepts a null place for
  // the tile's table.
  EXPECT_TRUE(iterator.GetTile(nullptr).Empty());
  EXPECT_TRUE(iterator.GetTileImage().Empty());
}

TEST_F(GrafonCallbackTest, WithoutTheVirtualImageInterfaceClientsAreDeletedAtOnce) {
  // Only the tile's member is taken away, yet the producer and iterator creators fail as well: the
  // interface is accepted whole or not at all.
  gAsks.missing.insert("GrafonNewVirtualImageInterface/NewVirtualImageTile");
  // Makes the getters resolve again; a table resolved earlier would hide the missing member.
  ChangeUnregisterCount();
  EXPECT_EQ(GrafonNewVirtualImageProducer(new TestProducer(0)), nullptr);
  EXPECT_EQ(GrafonNewVirtualImageIterator(new TestIterator(image_, 0)), nullptr);
  // The creators own the client from the call on, even when they return null, so a caller must not
  // delete it afterwards.
  EXPECT_EQ(gDeleted, 2);
  EXPECT_FALSE(CoreHasPendingTesselError());
}

TEST_F(GrafonCallbackTest, ARefusedRegistrationReleasesTheClientAndNotesTheError) {
  // Here the interface is present and the member itself answers an error, so, unlike in the test
  // above, an error is left pending.
  GrafonTestFailMember("NewVirtualImageProducer");
  EXPECT_EQ(GrafonNewVirtualImageProducer(new TestProducer(0)), nullptr);
  EXPECT_EQ(gDeleted, 1);
  EXPECT_EQ(TakeErrorMessage(), "NewVirtualImageProducer");
}

TEST_F(GrafonCallbackTest, ProducerCallbacksHandBackErrorsAndNeverThrow) {
  {
    TestProducer* producer = new TestProducer(0);
    // A void pointer loses its type, so the client is converted to the common base first; the
    // base's address need not equal the derived object's.
    void* client = static_cast<CTesselVirtualClientBase*>(producer);
    // A non-null start value shows that the callback really clears its output.
    TesselContainer out = reinterpret_cast<TesselContainer>(1);
    EXPECT_EQ(GrafonProducerParamsCallback(client, &out), nullptr);
    EXPECT_EQ(out, nullptr);
    // The callback returns its error as a container; CTesselError takes it and gives its text.
    CTesselError error(GrafonProducerStreamCallback(client, &out));
    EXPECT_STREQ(error.what(), "Unimplemented GetExistingCompressionStream");
    GrafonClientRelease(client);
    // A null client is accepted and changes no count, as the single deletion checked below shows.
    GrafonClientRelease(nullptr);
  }
  EXPECT_EQ(gDeleted, 1);
  CTesselContainerRef producer = Adopt(GrafonNewVirtualImageProducer(new TestProducer(0, true)));
  TesselContainer image = reinterpret_cast<TesselContainer>(1), iterator = image;
  // The exception must not cross the callback. It comes back as an error with a fixed text, not
  // the exception's own "producer failed", and both outputs are reset to null.
  CTesselError error(GrafonTestProducerIterate(producer.Get(), image_.Get(), &image, &iterator));
  EXPECT_STREQ(error.what(), "client object failed");
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(iterator, nullptr);
}

// Overrides three of the handler's questions with answers that are easy to recognise. It keeps
// object_ as a plain pointer without a reference, so that object has to outlive the handler.
class TestEvents : public CGrafonFlattenerEvents {
 public:
  explicit TestEvents(TesselContainer object) : object_(object) {}
  bool ValueTest(intptr_t value) override { return value == 7; }
  void ObjectWithValue(CTesselContainerRef& out, intptr_t) override { out.Attach(object_, false); }
  void Paint(CTesselContainerRef& out, intptr_t, const CTesselContainerRef& paint) override {
    out = paint;
  }

 private:
  TesselContainer object_;
};

TEST_F(GrafonCallbackTest, EventsCallbacksReachTheHandlerAndNothingWithoutOne) {
  const GrafonFlattenerEventsRec& record = GrafonFlattenerEventsRecord();
  // Exactly the five words 4 to 8 are filled; the other fifteen stay null.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(record.words[i] != nullptr, i >= 4 && i <= 8) << i;
  // Without a client the test callback answers 0 and the object callbacks answer null.
  EXPECT_EQ(GrafonEventsImageTestCallback(nullptr, image_.Get()), 0);
  EXPECT_EQ(GrafonEventsObjectCallback(nullptr), nullptr);
  EXPECT_EQ(GrafonEventsPaintCallback(nullptr, 0, nullptr), nullptr);

  // The base class gives the same answers as no handler at all, so a handler need override only
  // what it cares about.
  CGrafonFlattenerEvents* plain = new CGrafonFlattenerEvents;
  void* client = static_cast<CTesselVirtualClientBase*>(plain);
  EXPECT_EQ(GrafonEventsImageTestCallback(client, image_.Get()), 0);
  EXPECT_EQ(GrafonEventsValueTestCallback(client, 7), 0);
  EXPECT_EQ(GrafonEventsObjectCallback(client), nullptr);
  delete plain;

  CTesselContainerRef space;
  space.InitNewGrafonBaseColorSpace(1, false, true, false, false, false);
  CTesselContainerRef paint = Adopt(GrafonNewConstantServer(space.Get(), 0));
  TestEvents* events = new TestEvents(image_.Get());
  client = static_cast<CTesselVirtualClientBase*>(events);
  EXPECT_EQ(GrafonEventsValueTestCallback(client, 7), 1);
  EXPECT_EQ(GrafonEventsObjectValueCallback(client, 0), image_.Get());
  // Unlike the containers of an iterate call, these results are compared and not adopted.
  EXPECT_EQ(GrafonEventsPaintCallback(client, 0, paint.Get()), paint.Get());

  const float reals[5] = {};
  GrafonFlatSettingsRef settings;
  settings.InitNew(0, reals, 0);
  GrafonFlatSettingsSetEventsHandler(settings.Settings(), events);
  EXPECT_FALSE(CoreHasPendingTesselError());
  // The second setting runs into a failing member; the function returns nothing to the test, so
  // the pending error is the only sign.
  GrafonTestFailMember("SetFlattenerEventsHandler20");
  GrafonFlatSettingsSetEventsHandler(settings.Settings(), events);
  EXPECT_EQ(TakeErrorMessage(), "SetFlattenerEventsHandler20");
  // Setting the handler does not pass it on for deletion: the test still deletes it.
  delete events;
}

TEST_F(GrafonTest, OptionKeysHoldTheirNamesUntilTerminateAndComeBackFresh) {
  Grafon_CCO_keys keys;
  ASSERT_TRUE(keys.Initialize());
  const char* const names[] = {"GrafonCCODefaultGrayProfile",
                               "GrafonCCODefaultLabProfile",
                               "GrafonCCODefaultRGBProfile",
                               "GrafonCCODefaultCMYKProfile",
                               "GrafonCCOPromoteDeviceGrayToSeparationBlack",
                               "GrafonCCOPromoteDeviceNUndefinedColorants",
                               "GrafonCCOPromoteDeviceNUndefinedProcess",
                               "GrafonCCOPromoteSpotOnlyToNChannel",
                               "GrafonCCOUseNewellBlending",
                               "GrafonCCOProfilePolicy",
                               "GrafonCCODICProfilePolicy",
                               "GrafonCCODisableSameCsColorConv",
                               "GrafonCCOFastColorTransform",
                               "GrafonCCOOPPMixingRenderIntent",
                               "GrafonCCOOPPMixingBPC",
                               "GrafonCCOPreserveBlack",
                               "GrafonCCOInkList"};
  // Keeps the list as long as the key set: 17 names, so the last index is 16.
  static_assert(sizeof names / sizeof names[0] == Grafon_CCO_keys::kCount);
  // Taken after the first Initialize, so the second one must end with the same number of atoms: it
  // drops 17 references and makes 17.
  const int32_t atomsBefore = TesselAudit().atoms;
  for (uint32_t i = 0; i < Grafon_CCO_keys::kCount; ++i)
    EXPECT_STREQ(keys.Key(i).Text(), names[i]) << i;
  ASSERT_TRUE(keys.Initialize());  // the slots' atoms are dropped, not leaked
  EXPECT_EQ(TesselAudit().atoms, atomsBefore);

  // Terminate deletes its references (the audit at the end would show a forgotten one).
  keys.Terminate();
  for (uint32_t i = 0; i < Grafon_CCO_keys::kCount; ++i) EXPECT_TRUE(keys.Key(i).Empty());
  ASSERT_TRUE(keys.Initialize());
  for (uint32_t i = 0; i < Grafon_CCO_keys::kCount; ++i)
    EXPECT_STREQ(keys.Key(i).Text(), names[i]) << i;

  // A dictionary keyed by them, as the options' builders use it.
  CTesselContainerRef options = Adopt(GrafonNewDictionary());
  // The same object is reached through two tables, one for writing and one for reading.
  TesselProcs set = TesselCaches::DorvelDictionary.GetVTab(options.Get());
  TesselProcs get = TesselCaches::DorvelConstDictionary.GetVTab(options.Get());
  ASSERT_NE(set, nullptr);
  ASSERT_NE(get, nullptr);
  // Key 9 is GrafonCCOProfilePolicy, the tenth name above. The result of Set is not looked at;
  // reading the value back proves it.
  TesselSlot<DorvelDictionarySetProc>(set, DorvelDictionaryMethod::Set)(options.Get(),
                                                                        keys.Key(9).Atom(), 2);
  intptr_t value = 0;
  EXPECT_EQ(TesselSlot<DorvelDictionaryGetProc>(get, DorvelConstDictionaryMethod::Get)(
                options.Get(), keys.Key(9).Atom(), &value),
            nullptr);
  EXPECT_EQ(value, 2);
  // Destruction only abandons: the binder's end terminates the keys before that.
  TesselBindEnd();
  EXPECT_TRUE(keys.Key(0).Empty());
}

TEST_F(GrafonTest, AbandonedOptionKeysForgetTheirAtoms) {
  {
    // This set is terminated and destroyed before the binding ends, so the end of the binding has
    // to manage with one that is already gone.
    Grafon_CCO_keys keys;
    keys.Initialize();
    keys.Terminate();
  }
  Grafon_CCO_keys kept;
  kept.Initialize();
  TesselBindEnd();  // runs Terminate through the terminate list
  EXPECT_TRUE(kept.Key(0).Empty());
  // The keys need a live binding to make their atoms, so it is started again before they are
  // refilled.
  ASSERT_TRUE(TesselBindStart(&RecordingGetProc));
  kept.Initialize();
  TesselAtom forgotten[Grafon_CCO_keys::kCount];
  // Copied before Abandon, which empties the slots without deleting; afterwards these copies are
  // the only way left to delete the atoms.
  for (uint32_t i = 0; i < Grafon_CCO_keys::kCount; ++i) forgotten[i] = kept.Key(i).Atom();
  const int32_t atoms = TesselAudit().atoms;
  kept.Abandon();
  EXPECT_TRUE(kept.Key(16).Empty());
  EXPECT_EQ(TesselAudit().atoms, atoms);  // nothing was deleted
  // What a binder that is gone would have taken with it.
  for (TesselAtom atom : forgotten) TesselStringAtomDelete(atom);
}

}  // namespace

#include "imaging/ip_color_convert_keys.h"
#include "postscript/port/ps_color_convert_keys.h"

namespace {

// The test never calls Initialize or Terminate on these sets: starting the binding in the fixture
// fills them and ending it empties them.
TEST_F(GrafonTest, TheTwoStaticKeySetsAreFilledAtBindingAndEmptiedAtItsEnd) {
  const Tessel_NT_MT::Grafon_CCO_keys& content = IPColorConvertOptionKeys();
  const Tessel_NT_MT::Grafon_CCO_keys& port = PSPortColorConvertOptionKeys();
  ASSERT_NE(&content, &port);
  for (uint32_t i = 0; i < Tessel_NT_MT::Grafon_CCO_keys::kCount; ++i) {
    EXPECT_STREQ(content.Key(i).Text(), Tessel_NT_MT::Grafon_CCO_keys::kNames[i]);
    // The two sets are separate objects, but equal names give the same atom, so a key from either
    // finds the same entry.
    EXPECT_EQ(content.Key(i).Atom(), port.Key(i).Atom());  // the same keys
  }
  TesselBindEnd();
  EXPECT_TRUE(content.Key(0).Empty());
  EXPECT_TRUE(port.Key(16).Empty());
}

}  // namespace
