/*
 * Checks who owns what when binder objects are wrapped in holders or backed by client objects.
 * Counters in the free function and in the client destructors show that each resource is given
 * back once, on success as well as when the binder refuses it. Client streams and progress objects
 * are handed to the binder, called back through its proc tables and deleted with the last
 * reference. Each test resets the counters it uses, since they are globals.
 */
#include <cstdlib>
#include <cstring>

#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_client.h"
#include "frame/binder/tests/binder_env.h"

using namespace Tessel_NT_MT;

namespace {

// Does its own start and stop, as it binds without the recording function.
TEST(TesselHexNameTest, TenCharactersLowerCase) {
  ASSERT_NE(
      TesselStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1),
      nullptr);
  {
    // Scoped so that the thread's context is gone before the audit counts what is left.
    ThreadEnv env(true);
    ASSERT_TRUE(TesselBindStart(&TesselGetProcAddress));
    // 255 is ff, padded to eight digits; with "0x" that makes ten characters.
    EXPECT_STREQ(TesselHexName(255).Text(), "0x000000ff");
    EXPECT_STREQ(TesselHexName(0xABCDEF01u).Text(), "0xabcdef01");
    // A holder of a null atom has no text and releases nothing.
    CTesselStringAtom none(nullptr, false);
    EXPECT_EQ(none.Text(), nullptr);
    StopBinderForTest();
  }
  EXPECT_TRUE(TesselAuditEmpty());
}

int gFreed = 0;
void CountFree(void* data) {
  ++gFreed;
  std::free(data);
}

// Three ways for the data to end: with its buffer, when the binder refuses a new buffer, and when
// the interface cannot be resolved. gFreed goes up by one each time, from 1 to 3.
TEST_F(BinderTest, SharedBufferDataIsFreedOnceWhenNoBufferTakesIt) {
  gFreed = 0;
  TesselSharedBuff buffer = TesselSharedBuffNew(5, std::malloc(5), &CountFree, 0);
  ASSERT_NE(buffer, nullptr);
  {
    CTesselSharedBuffer held(buffer);
    EXPECT_EQ(held.Size(), 5u);
    EXPECT_NE(held.Data(), nullptr);
  }
  EXPECT_EQ(gFreed, 1);  // with the buffer's last release

  TesselTestRefuseNewBuffer(true);
  EXPECT_EQ(TesselSharedBuffNew(5, std::malloc(5), &CountFree, 0), nullptr);
  EXPECT_EQ(gFreed, 2);
  TesselTestRefuseNewBuffer(false);

  gAsks.missing.insert("TesselSharedBuffInterface/GetBuffer");
  TesselTestUnregisterInterface("SomethingElse");
  EXPECT_FALSE(TesselSharedBuffAvailable());
  EXPECT_EQ(TesselSharedBuffNew(5, std::malloc(5), &CountFree, 0), nullptr);
  EXPECT_EQ(gFreed, 3);
}

int gDeleted = 0;
// A client stream that gives at most three bytes per read, or fails every read when fail_ is set.
class TestStream : public TesselClientPositionableStream {
 public:
  explicit TestStream(bool fail) : fail_(fail) {}
  ~TestStream() override { ++gDeleted; }
  CTesselError Read(int32_t* outCount, void* buffer, int32_t count) override {
    // Looks at the count before writing it, which shows whether the caller zeroed it first.
    readSawZero = *outCount == 0;
    if (fail_) return CTesselError("read failed", "VKT", 9, 0, 0);
    // A request for 8 copies 3 bytes, a request for 2 copies 2.
    const int32_t n = count < 3 ? count : 3;
    std::memcpy(buffer, "abc", n);
    *outCount = n;
    return CTesselError();
  }
  CTesselError Write(const void*, int32_t) override { return CTesselError(); }
  // A positionable stream can also be rewound, so one kind of copy serves both requests.
  CTesselError CreateIndependentlyRewindableStream(TesselContainer* out) override {
    return CreateIndependentlyPositionableStream(out);
  }
  CTesselError Rewind() override { return CTesselError(); }
  CTesselError CreateIndependentlyPositionableStream(TesselContainer* out) override {
    *out = TesselNewClientPositionableStream(new TestStream(fail_));
    return CTesselError();
  }
  CTesselError Seek(int64_t, int32_t) override { return CTesselError(); }
  CTesselError Mark(int64_t* out) override {
    *out = 7;
    return CTesselError();
  }
  bool readSawZero = false;

 private:
  bool fail_;
};

TEST_F(BinderTest, ClientStreamsAnswerThroughTheBinder) {
  gDeleted = 0;
  TesselStreamRef stream(TesselNewClientPositionableStream(new TestStream(false)), true);
  ASSERT_FALSE(stream.Empty());
  // Needed before stream.Positionable() is used for Mark below.
  ASSERT_TRUE(TesselStreamRefBindPositionable(stream));
  // Zero-filled, so the three bytes read end as a C string.
  char buffer[8] = {};
  int32_t got = -1;
  auto read =
      TesselSlot<TesselSimpleStreamReadProc>(stream.Simple(), TesselSimpleStreamMethod::Read);
  EXPECT_EQ(read(stream.Get(), &got, buffer, 8), nullptr);
  EXPECT_EQ(got, 3);
  EXPECT_STREQ(buffer, "abc");
  int64_t mark = 0;
  auto markProc = TesselSlot<TesselPositionableStreamMarkProc>(
      stream.Positionable(), TesselPositionableStreamMethod::Mark);
  EXPECT_EQ(markProc(stream.Get(), &mark), nullptr);
  EXPECT_EQ(mark, 7);
  // The last reference goes here, and the binder's stream takes the client object with it.
  stream.Release();
  EXPECT_EQ(gDeleted, 1);
}

// Calls the client callback directly, with no binder stream around the object, so the test has to
// delete the object itself.
TEST_F(BinderTest, FailingClientReadHandsBackOneReferenceAndZeroesTheOutput) {
  gDeleted = 0;
  auto* object = new TestStream(true);
  const int32_t errorsBefore = TesselAudit().errors;
  // Starts at 99 so that the zero seen afterwards must have been written by the call.
  int32_t got = 99;
  char buffer[4];
  TesselErr error =
      TesselClientStreamRead(static_cast<CTesselVirtualClientBase*>(object), &got, buffer, 4);
  EXPECT_EQ(got, 0);
  EXPECT_TRUE(object->readSawZero);
  ASSERT_NE(error, nullptr);
  // One more error object is alive than before the call, and it goes when the holder below lets go
  // of it.
  EXPECT_EQ(TesselAudit().errors, errorsBefore + 1);
  {
    CTesselError held(error);  // the one reference the binder would own
    EXPECT_TRUE(held.IsComponentError("VKT", 9));
  }
  EXPECT_EQ(TesselAudit().errors, errorsBefore);  // it was the only one
  TesselClientObjectDelete(static_cast<CTesselVirtualClientBase*>(object));
  EXPECT_EQ(gDeleted, 1);
}

// The object passed in is deleted even when no stream can be made, so the caller must not use it
// after a null result.
TEST_F(BinderTest, WithoutTheStreamFactoryTheClientStreamIsDeleted) {
  gDeleted = 0;
  gAsks.missing.insert("TesselStreamFactoryInterface/NewClientPositionableStream");
  TesselTestUnregisterInterface("SomethingElse");
  EXPECT_EQ(TesselNewClientPositionableStream(new TestStream(false)), nullptr);
  EXPECT_EQ(gDeleted, 1);
  // Only the positionable member is missing, yet the simple stream fails as well: one missing name
  // makes the whole table unavailable.
  EXPECT_EQ(TesselNewClientSimpleStream(new TestStream(false)), nullptr);
  EXPECT_EQ(gDeleted, 2);
}

class TestProgress : public TesselClientProgress {
 public:
  ~TestProgress() override { ++gDeleted; }
  bool Update(float fraction, int32_t, int32_t) override {
    last = fraction;
    return true;
  }
  float last = 0;
};

// The object is read through the plain pointer only while progress still holds its reference;
// Release deletes it.
TEST_F(BinderTest, ClientProgressUpdatesAndIsDeletedWithItsLastReference) {
  gDeleted = 0;
  auto* object = new TestProgress;
  TesselProgressRef progress;
  progress.Attach(TesselNewClientProgress(object), true);
  ASSERT_NE(progress.Get(), nullptr);
  auto update =
      TesselSlot<TesselProgressUpdateProc>(GetTesselProgressProcs(), TesselProgressSlot::Update);
  EXPECT_EQ(update(progress.Get(), 0.5f, 0, 0), 1);
  // 0.5 has an exact float value, so comparing with == is sound.
  EXPECT_EQ(object->last, 0.5f);
  progress.Release();
  EXPECT_EQ(gDeleted, 1);
}

TEST_F(BinderTest, ContainerHoldersCountReferences) {
  CTesselContainerRef made;
  TesselContainerNew(made);
  ASSERT_FALSE(made.Empty());
  // Points at the container's live count, readable as long as made keeps the container.
  int32_t* refs = TesselSlot<TesselGetRefCountAddrProc>(
      GetTesselContainerProcs(), TesselContainerSlot::DebugGetRefCountAddr)(made.Get());
  {
    CTesselContainerRef copy(made);
    CTesselContainerRef assigned;
    assigned = copy;
    // One reference each for made, copy and assigned; the last two end with the block.
    EXPECT_EQ(*refs, 3);
  }
  EXPECT_EQ(*refs, 1);
  EXPECT_EQ(ContainerGetSignature(nullptr), nullptr);
  // Detach with lower hands out the container without this holder's reference.
  CTesselContainerRef second(made.Get());
  // The pointer returned is borrowed: second has given up its reference, so only made keeps the
  // container alive and the count stays 1.
  TesselContainer out = second.Detach(true);
  EXPECT_EQ(out, made.Get());
  EXPECT_TRUE(second.Empty());
  EXPECT_EQ(*refs, 1);
  // Without the graphics manager an image holder lets the container go again.
  CTesselContainerRef image;
  image.InitGrafonImage(made.Get());
  EXPECT_TRUE(image.Empty());
  EXPECT_EQ(*refs, 1);
}

}  // namespace
