/*
 * Tests one direction of a channel, a writer and a reader that share a name, without the two-way
 * channel on top. Most cases open both ends in this process and call Write and Read directly, with
 * the reader on its own thread where a write has to be answered. RawDirection opens the same state
 * block and events by name, so a test can put in values that a proper peer would not leave. The
 * result codes are 0 for done, 258 for a time-out, 128 for a refusal and -1 for a closed reader.
 */
#include "ipc/kavrinunicator.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/win32/tests/named_fixture.h"

using namespace kavrin;
using namespace win32;
using namespace std::chrono_literals;

namespace {

using DirectionTest = NamedObjectsTest;

constexpr std::int32_t kSize = 64;

// Raw access to a direction's shared state, as a misbehaving peer would have it.
struct RawDirection {
  // Opens objects that must already exist, so an end of the direction has to be open first.
  // Members are set in declaration order, and info is mapped from info_map, so info must stay
  // declared after it.
  explicit RawDirection(const std::string& d)
      : info_map(OpenFileMappingA(FILE_MAP_ALL_ACCESS, 0, (d + "_INFO_MAP_FILE_").c_str())),
        write_event(OpenEventA(EVENT_ALL_ACCESS, 0, (d + "_WRITE_EVENT_").c_str())),
        read_event(OpenEventA(EVENT_ALL_ACCESS, 0, (d + "_READ_EVENT_").c_str())),
        info(info_map ? static_cast<ChannelInfoBlock*>(
                            MapViewOfFile(info_map, FILE_MAP_ALL_ACCESS, 0, 0, 0))
                      : nullptr) {}
  ~RawDirection() {
    if (info) UnmapViewOfFile(info);
    for (HANDLE h : {info_map, write_event, read_event})
      if (h) CloseHandle(h);
  }
  HANDLE info_map, write_event, read_event;
  ChannelInfoBlock* info;
};

template <typename F>
std::chrono::milliseconds Timed(F f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               t0);
}

TEST_F(DirectionTest, MessagesPassAndAreTakenOnce) {
  KavrinunicateWriter w;
  KavrinunicateReader r;
  ASSERT_EQ(w.Open("D", kSize), 1);
  ASSERT_EQ(r.Open("D", kSize), 1);
  const std::string messages[] = {"first", std::string(kSize, 'x'), "", "last"};
  std::string got[4];
  // -9 is not a result the tests expect, so a slot that was never filled shows up as a failure.
  std::int32_t results[4] = {-9, -9, -9, -9};
  // Write returns 0 only once its message has been taken, so the reader needs a thread of its own.
  // The block holds one message at a time, which also keeps the four in order.
  std::thread reader([&] {
    char buf[kSize];
    for (int i = 0; i < 4; ++i) {
      std::int32_t len = -1;
      results[i] = r.Read(buf, &len, 5000);
      if (len >= 0) got[i].assign(buf, static_cast<std::size_t>(len));
    }
  });
  for (const auto& m : messages)
    EXPECT_EQ(w.Write(m.data(), static_cast<std::int32_t>(m.size()), 5000), 0) << m;
  reader.join();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(results[i], 0) << i;
    EXPECT_EQ(got[i], messages[i]) << i;
  }
  // A taken message leaves kTaken behind, not kEmpty, and a new write is accepted in either state.
  EXPECT_EQ(w.info()->state, kTaken);
  EXPECT_EQ(w.info()->data_size, kSize);
}

TEST_F(DirectionTest, WriteWithoutReaderTimesOutAndClears) {
  KavrinunicateWriter w;
  ASSERT_EQ(w.Open("D", kSize), 1);
  std::int32_t r = -9;
  auto took = Timed([&] { r = w.Write("hello", 5, 80); });
  EXPECT_EQ(r, 258);
  EXPECT_GE(took.count(), 75);
  EXPECT_LT(took.count(), 2000);
  // The writer takes its message back when the time runs out, so a reader that comes later cannot
  // receive something already reported as not delivered.
  EXPECT_EQ(w.info()->state, kEmpty);
  KavrinunicateReader late;
  ASSERT_EQ(late.Open("D", kSize), 1);
  char buf[kSize];
  std::int32_t len = -1;
  // 258 and not 128 also shows that the write event is no longer set, since a reader woken with
  // nothing written gets 128.
  EXPECT_EQ(late.Read(buf, &len, 0), 258) << "a timed-out message was left for the reader";
}

TEST_F(DirectionTest, OversizedAndPendingMessagesAreRefused) {
  KavrinunicateWriter w;
  KavrinunicateReader r;
  ASSERT_EQ(w.Open("D", kSize), 1);
  ASSERT_EQ(r.Open("D", kSize), 1);
  const std::string big(kSize + 1, 'b');
  // 65 bytes for a 64-byte direction, a null pointer and a negative length are turned down before
  // the state or the event is touched.
  EXPECT_EQ(w.Write(big.data(), kSize + 1, 1000), 128);
  EXPECT_EQ(w.Write(nullptr, 1, 1000), 128);
  EXPECT_EQ(w.Write("x", -1, 1000), 128);
  char buf[kSize];
  std::int32_t len = -1;
  EXPECT_EQ(r.Read(buf, &len, 0), 258) << "a refused message signalled the reader";
  EXPECT_EQ(w.info()->state, kEmpty);

  RawDirection raw("D");
  ASSERT_TRUE(raw.info);
  raw.info->state = kWritten;  // someone else's message waits
  // A message that still waits is not overwritten. The write is refused and the state stays as the
  // other sender left it.
  EXPECT_EQ(w.Write("x", 1, 1000), 128);
  EXPECT_EQ(raw.info->state, kWritten);
}

TEST_F(DirectionTest, ReaderRefusesBadLengthsFromThePeer) {
  KavrinunicateReader r;
  ASSERT_EQ(r.Open("D", kSize), 1);
  RawDirection raw("D");
  ASSERT_TRUE(raw.info && raw.write_event);
  // The 8 spare bytes are filled with a pattern, so a copy that ran past kSize would change the
  // byte at index 64.
  char buf[kSize + 8];
  std::memset(buf, 0x5A, sizeof buf);
  // A negative length, one byte too many, and a huge value. The length sits in shared memory, so
  // the reader has to check it before copying.
  for (std::int32_t bad : {-5, kSize + 1, 1 << 30}) {
    raw.info->state = kWritten;
    raw.info->length = bad;
    SetEvent(raw.write_event);
    std::int32_t len = -1;
    EXPECT_EQ(r.Read(buf, &len, 1000), 128) << bad;
    // The bad message is dropped, not kept, so it cannot block the next writer.
    EXPECT_EQ(raw.info->state, kEmpty) << bad;
    EXPECT_LE(len, kSize) << bad;
    EXPECT_EQ(buf[kSize], 0x5A) << "copy passed the buffer";
  }
  raw.info->state = kEmpty;  // woken with nothing written
  SetEvent(raw.write_event);
  std::int32_t len = -1;
  EXPECT_EQ(r.Read(buf, &len, 1000), 128);

  KavrinunicateReader closed;
  // A closed reader has nothing to wait on and must return -1 at once, well inside the 5000 ms
  // given.
  auto took = Timed([&] { EXPECT_EQ(closed.Read(buf, &len, 5000), -1); });
  EXPECT_LT(took.count(), 1000);
}

TEST_F(DirectionTest, SizeIsAgreedByTheFirstOpener) {
  KavrinunicateReader first;
  ASSERT_EQ(first.Open("D", 8192), 1);
  KavrinunicateWriter other;
  // 4096 against the agreed 8192 fails and leaves the writer closed, yet the same object then
  // opens with the right size.
  EXPECT_EQ(other.Open("D", 4096), 0);
  EXPECT_FALSE(other.IsOpen());
  EXPECT_EQ(other.Open("D", 8192), 1);

  // A peer's data block smaller than ours: copies stay inside what is mapped.
  HANDLE small =
      CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 10, "E_DATA_MAP_FILE_");
  KavrinunicateWriter w;
  KavrinunicateReader r;
  ASSERT_EQ(w.Open("E", 100), 1);
  ASSERT_EQ(r.Open("E", 100), 1);
  const std::string m(50, 'm');
  EXPECT_EQ(w.Write(m.data(), 50, 200), 128);
  CloseHandle(small);

  // 111 characters open and 112 do not: with the 17 set aside, they come to 128 and 129.
  const std::string longest(128 - 17, 'n'), too_long(129 - 17, 'n');
  KavrinunicateWriter edge;
  EXPECT_EQ(edge.Open(longest.c_str(), 16), 1);
  EXPECT_EQ(edge.Open(too_long.c_str(), 16), 0);
  EXPECT_EQ(edge.Open("F", 0), 0);
}

TEST_F(DirectionTest, StaleReadSignalDoesNotFailTheNextWrite) {
  KavrinunicateWriter w;
  KavrinunicateReader r;
  ASSERT_EQ(w.Open("D", kSize), 1);
  ASSERT_EQ(r.Open("D", kSize), 1);
  {
    RawDirection raw("D");
    // The signal outlives this helper because w and r hold the event too.
    SetEvent(raw.read_event);  // left over from a message that was taken late
  }
  std::int32_t got = -9;
  std::thread reader([&] {
    // The delay lets the write meet the old signal first, while its message is still untaken. It
    // must go on waiting for the real answer.
    std::this_thread::sleep_for(50ms);
    char buf[kSize];
    std::int32_t len = 0;
    got = r.Read(buf, &len, 5000);
  });
  EXPECT_EQ(w.Write("late", 4, 5000), 0);
  reader.join();
  EXPECT_EQ(got, 0);
}

TEST_F(DirectionTest, VirtualSlotOrder) {
  // Itanium ABI: a pointer to a virtual member holds 1 + its byte offset in the table.
  auto slot = [](auto pmf) {
    std::uintptr_t raw[2];
    static_assert(sizeof pmf == sizeof raw);
    std::memcpy(raw, &pmf, sizeof raw);
    return (raw[0] - 1) / sizeof(void*);
  };
  EXPECT_EQ(slot(&KavrinunicatorBase::Open), 2u);  // after the two destructor entries
  EXPECT_EQ(slot(&KavrinunicatorBase::Close), 3u);
}

}  // namespace
