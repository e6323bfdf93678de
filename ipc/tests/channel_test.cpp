// Both ends of a channel in this process, through libkavrin.so.
#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <sstream>
#include <thread>

#include "channel_observer.h"
#include "platform/win32/tests/named_fixture.h"

using namespace std::chrono_literals;

namespace {

using ChannelTest = NamedObjectsTest;

constexpr std::int32_t kSize = 128;

// Passes the length explicitly, so empty strings and strings with zero bytes go through as they
// are. The default wait is long enough that a loaded machine does not turn a good send into 258.
std::int32_t Send(const Channel& c, const std::string& m, std::int32_t ms = 5000) {
  return c->Send(m.data(), static_cast<std::int32_t>(m.size()), ms);
}

template <typename F>
long TimedMs(F f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count());
}

// Itanium ABI: a pointer to a virtual member holds 1 + its byte offset in the table.
template <typename P>
std::size_t Slot(P pmf) {
  // Such a pointer is two words: the entry's offset plus 1, then an adjustment to the object
  // pointer that is not needed here. With 8-byte pointers a first word of 17 gives (17 - 1) / 8 =
  // slot 2.
  std::uintptr_t raw[2];
  static_assert(sizeof pmf == sizeof raw);
  std::memcpy(raw, &pmf, sizeof raw);
  return (raw[0] - 1) / sizeof(void*);
}

// Callers built separately reach these methods by table position, so reordering the declarations
// or putting a new one between them would make old callers run the wrong method. The export list
// is checked both ways: nothing extra, and nothing missing but the C1 constructors.
TEST(KavrinLibrary, ExportsAndSlotOrder) {
  EXPECT_EQ(Slot(&IKavrinunication::AddObserver), 0u);
  EXPECT_EQ(Slot(&IKavrinunication::RemoveObserver), 1u);
  EXPECT_EQ(Slot(&IKavrinunication::Open), 2u);
  EXPECT_EQ(Slot(&IKavrinunication::Close), 3u);
  EXPECT_EQ(Slot(&IKavrinunication::Send), 4u);
  EXPECT_EQ(Slot(&IKavrinunication::Release), 5u);
  EXPECT_EQ(Slot(&IKavrinunicateObserver::OnReceive), 0u);
  EXPECT_EQ(Slot(&IKavrinunicateObserver::OnError), 1u);

  // The slot checks above need no tool and have already run, so a machine without nm skips only
  // the export list.
  if (!lark_testing::HaveProgram("nm")) GTEST_SKIP() << "nm missing";
  const std::set<std::string> names = lark_testing::DefinedExports(KAVRIN_LIBRARY);
  const std::set<std::string> expected = {
      "CreateKavrinunication",
      "_ZN16IKavrinunicationC1Ev",
      "_ZN16IKavrinunicationC2Ev",
      "_ZN16IKavrinunicationC1ERKS_",
      "_ZN16IKavrinunicationC2ERKS_",
      "_ZN16IKavrinunicationaSERKS_",
      "_ZTV16IKavrinunication",
      "_ZN22IKavrinunicateObserverC1Ev",
      "_ZN22IKavrinunicateObserverC2Ev",
      "_ZN22IKavrinunicateObserverC1ERKS_",
      "_ZN22IKavrinunicateObserverC2ERKS_",
      "_ZN22IKavrinunicateObserveraSERKS_",
      "_ZTV22IKavrinunicateObserver",
  };
  // Every export is one of the interface's; of the constructors, a compiler that folds the
  // complete-object one (C1) into the base-object one (C2) exports C2 alone.
  for (const std::string& name : names) EXPECT_EQ(expected.count(name), 1u) << name;
  for (const std::string& name : expected)
    if (name.find("C1E") == std::string::npos) EXPECT_EQ(names.count(name), 1u) << name;
}

TEST_F(ChannelTest, ServerAndClientExchange) {
  Recorder at_server, at_client;
  Channel server, client;
  server->AddObserver(&at_server);
  client->AddObserver(&at_client);
  ASSERT_EQ(server->Open(true, "chan", kSize), 0);
  ASSERT_EQ(client->Open(false, "chan", kSize), 0);
  // Exactly kSize bytes must pass, and one byte more must be refused. The 128 expected for the
  // longer message is the error code, which only happens to equal kSize here.
  const std::string full(kSize, 'f');
  EXPECT_EQ(Send(client, "to server"), 0);
  EXPECT_EQ(Send(client, ""), 0);  // taken, but no observer call
  EXPECT_EQ(Send(client, full), 0);
  EXPECT_EQ(Send(client, full + "!"), 128);
  EXPECT_EQ(Send(server, "to client"), 0);
  // Three client sends succeed but two messages are awaited, because the empty one makes no
  // observer call.
  ASSERT_TRUE(at_server.WaitMessages(2));
  ASSERT_TRUE(at_client.WaitMessages(1));
  // WaitMessages returns as soon as the count is reached, so this pause lets a surplus message
  // show up in the comparisons below.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(at_server.messages(), (std::vector<std::string>{"to server", full}));
  EXPECT_EQ(at_client.messages(), (std::vector<std::string>{"to client"}));
  EXPECT_TRUE(at_server.errors().empty());
  EXPECT_TRUE(at_client.errors().empty());
}

TEST_F(ChannelTest, OpenRules) {
  Recorder r;
  Channel a, b, c;
  EXPECT_EQ(a->Send("x", 1, 100), 128) << "closed channel sent";
  ASSERT_EQ(a->Open(true, "rules", kSize), 0);
  // An open object refuses a second Open with 183 and creates nothing for the new name, as the
  // file check shows. Its first channel stays in use, which the later send from the same object
  // proves.
  EXPECT_EQ(a->Open(false, "other", 16), 183);
  for (const std::string& f : Files()) EXPECT_EQ(f.find("other"), std::string::npos) << f;
  // A second object on the same name and side joins the same objects.
  EXPECT_EQ(b->Open(true, "rules", kSize), 0);
  // The same object opens with the right size on the next line, so a refused size must leave
  // nothing half open.
  EXPECT_EQ(c->Open(false, "rules", kSize / 2), -1) << "size differing from the peer's";
  EXPECT_EQ(c->Open(false, "rules", kSize), 0);
  a->AddObserver(&r);
  b->AddObserver(&r);
  // Two server objects now read the same direction and share one recorder. A message is taken by a
  // single reader, so the recorder must see it once and not twice.
  EXPECT_EQ(Send(c, "one"), 0);
  ASSERT_TRUE(r.WaitMessages(1));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(r.messages().size(), 1u) << "a message reached both joined readers";
  EXPECT_EQ(Send(a, "still open after 183"), 0);
  a->Close();
  EXPECT_EQ(a->Send("x", 1, 100), 128);

  Channel n;
  // The longest name that opens has 99 characters. With the 12 of "FROM_SERVER_" in front that
  // makes 111, and one more character is refused.
  EXPECT_EQ(n->Open(true, std::string(99, 'n').c_str(), 16), 0);
  n->Close();
  EXPECT_EQ(n->Open(true, std::string(100, 'n').c_str(), 16), -1);
  EXPECT_EQ(n->Open(true, nullptr, 16), -1);
  EXPECT_EQ(n->Open(true, "n", 0), -1);
  EXPECT_EQ(n->Open(true, "n", -5), -1);
  // The same object is reused after four refused opens, which shows that each of them left it
  // closed and ready for another try.
  EXPECT_EQ(n->Open(true, "n", 16), 0) << "failed opens left the object unusable";
}

TEST_F(ChannelTest, SendWithNobodyReadingTimesOut) {
  Channel client;
  ASSERT_EQ(client->Open(false, "alone", kSize), 0);
  std::int32_t r = 0;
  // With no reader the send must use up its whole 150 ms. The lower bound allows 5 ms of timer
  // slack and the upper one a slow machine.
  const long ms = TimedMs([&] { r = Send(client, "hello?", 150); });
  EXPECT_EQ(r, 258);
  EXPECT_GE(ms, 145);
  EXPECT_LT(ms, 3000);
}

TEST_F(ChannelTest, ObserverRegistrations) {
  Recorder r, other;
  Channel server, client;
  server->AddObserver(&r);
  // A second registration is kept, not merged, so this recorder gets each message twice. The null
  // one is accepted and skipped.
  server->AddObserver(&r);
  server->AddObserver(nullptr);
  server->AddObserver(&other);
  ASSERT_EQ(server->Open(true, "obs", kSize), 0);
  ASSERT_EQ(client->Open(false, "obs", kSize), 0);
  EXPECT_EQ(Send(client, "a"), 0);
  ASSERT_TRUE(r.WaitMessages(2));
  // Each call removes one registration, so it takes two to undo the two adds above.
  server->RemoveObserver(&r);
  server->RemoveObserver(&r);
  server->RemoveObserver(&r);  // not registered any more: nothing happens
  EXPECT_EQ(Send(client, "b"), 0);
  // Its second message is "b", so the walk for "b" has begun by now. The pause after it leaves
  // time for a wrong call to the removed recorder.
  ASSERT_TRUE(other.WaitMessages(2));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(r.messages(), (std::vector<std::string>{"a", "a"}));
  EXPECT_EQ(other.messages(), (std::vector<std::string>{"a", "b"}));
}

// Covers two hazards of walking the list on delivery: an observer that throws, and one that
// removes itself and adds others from inside its call. The thrower is registered first, so the
// observers after it are reached only if its exception is caught for each call.
TEST_F(ChannelTest, ObserversThatThrowOrChangeTheListAreSurvived) {
  Recorder thrower, remover, last;
  Channel server, client;
  thrower.on_receive = [](const char*, std::int32_t) { throw 42; };
  remover.on_receive = [&](const char*, std::int32_t) {
    server->RemoveObserver(&remover);
    for (int i = 0; i < 64; ++i) server->AddObserver(&last);  // grows the list under the walk
  };
  server->AddObserver(&thrower);
  server->AddObserver(&remover);
  server->AddObserver(&last);
  ASSERT_EQ(server->Open(true, "odd-observers", kSize), 0);
  ASSERT_EQ(client->Open(false, "odd-observers", kSize), 0);
  EXPECT_EQ(Send(client, "one"), 0);
  EXPECT_EQ(Send(client, "two"), 0);
  ASSERT_TRUE(thrower.WaitMessages(2));
  // It removed itself while handling "one", so "two" must not reach it.
  EXPECT_EQ(remover.messages().size(), 1u);
  EXPECT_TRUE(last.WaitMessages(2));
}

TEST_F(ChannelTest, ObserverMaySendFromItsCall) {
  Recorder echo, back;
  Channel server, client;
  // The reply goes out from inside OnReceive, before the receiving side has returned to its next
  // read. It uses the other direction, so it depends on the client's reader and must not need
  // anything held during the observer call.
  echo.on_receive = [&](const char* d, std::int32_t n) { server->Send(d, n, 5000); };
  server->AddObserver(&echo);
  client->AddObserver(&back);
  ASSERT_EQ(server->Open(true, "echo", kSize), 0);
  ASSERT_EQ(client->Open(false, "echo", kSize), 0);
  // Two rounds show that the server goes back to reading after it has sent from the callback.
  for (const char* m : {"ping", "pong"}) EXPECT_EQ(Send(client, m), 0);
  ASSERT_TRUE(back.WaitMessages(2));
  EXPECT_EQ(back.messages(), (std::vector<std::string>{"ping", "pong"}));
}

TEST_F(ChannelTest, CloseIsPromptAndReopens) {
  Recorder r;
  Channel server, client;
  server->AddObserver(&r);
  ASSERT_EQ(server->Open(true, "again", kSize), 0);
  ASSERT_EQ(client->Open(false, "again", kSize), 0);
  // Gives the reading side time to settle into its wait, which is the case to be timed.
  std::this_thread::sleep_for(20ms);
  // An idle read waits up to 3 s; a prompt close stays well under that, even when loaded.
  EXPECT_LT(TimedMs([&] { server->Close(); }), 2000) << "idle close waited out a read";
  // A second Close on a closed channel must do nothing.
  server->Close();
  // The client still holds the client-to-server objects, so the send times out with 258 and is not
  // refused. The timed-out message must also be withdrawn: after the reopen only "found" may
  // arrive.
  EXPECT_EQ(Send(client, "lost", 100), 258);
  ASSERT_EQ(server->Open(true, "again", kSize), 0);
  EXPECT_EQ(Send(client, "found"), 0);
  ASSERT_TRUE(r.WaitMessages(1));
  EXPECT_EQ(r.messages(), (std::vector<std::string>{"found"}));
  server->Close();
  client->Close();
  EXPECT_TRUE(Files().empty()) << "named objects left behind";
}

TEST_F(ChannelTest, CloseDoesNotWaitOnObserverCalls) {
  Recorder r;
  Channel server, client;
  // Each call takes 40 ms, so with a sender that never pauses Close almost surely lands while a
  // call is running or a message is waiting.
  r.on_receive = [](const char*, std::int32_t) { std::this_thread::sleep_for(40ms); };
  server->AddObserver(&r);
  ASSERT_EQ(server->Open(true, "busy", kSize), 0);
  ASSERT_EQ(client->Open(false, "busy", kSize), 0);
  std::atomic<bool> stop{false};
  // After the server closes, each send runs into its 100 ms limit, so the thread sees the stop
  // flag soon and the join is short.
  std::thread sender([&] {
    while (!stop) client->Send("m", 1, 100);
  });
  ASSERT_TRUE(r.WaitMessages(2));
  const long ms = TimedMs([&] { server->Close(); });
  // Counted right after Close returns. The 100 ms pause that follows is longer than one 40 ms
  // call, so a call still under way or started late would raise the count.
  const std::size_t after_close = r.messages().size();
  std::this_thread::sleep_for(100ms);
  stop = true;
  sender.join();
  // Generous for loaded machines; a Close that waited on the sender would never return.
  EXPECT_LT(ms, 5000);
  EXPECT_EQ(r.messages().size(), after_close) << "observer called after Close returned";
}

// Open is expected to succeed although the receiving direction cannot be used. The failure reaches
// the observer as repeated 128 errors instead.
TEST_F(ChannelTest, UnreadableReceivingDirectionReportsErrors) {
  // Someone else made the server-to-client direction with another size.
  win32::HANDLE info =
      win32::CreateFileMappingA(win32::INVALID_HANDLE_VALUE, nullptr, win32::PAGE_READWRITE, 0, 16,
                                "FROM_SERVER_odd_INFO_MAP_FILE_");
  // data_size is the first field of the 16-byte state block, so writing one integer through this
  // pointer claims the size 256 against the client's 128.
  auto* size =
      static_cast<std::int32_t*>(win32::MapViewOfFile(info, win32::FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_TRUE(size);
  *size = kSize * 2;
  Recorder r;
  Channel client;
  client->AddObserver(&r);
  ASSERT_EQ(client->Open(false, "odd", kSize), 0);
  ASSERT_TRUE(r.WaitErrors(2, 2000));
  for (std::int32_t e : r.errors()) EXPECT_EQ(e, 128);
  // Errors must repeat, but with a pause between attempts. A loop without one would pass 30 long
  // before this check.
  EXPECT_LT(r.errors().size(), 30u) << "failed reads spin";
  EXPECT_LT(TimedMs([&] { client->Close(); }), 2000);
  win32::UnmapViewOfFile(size);
  win32::CloseHandle(info);
}

}  // namespace
