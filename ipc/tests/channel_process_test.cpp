// A channel between this process and the test peer program.
#include <chrono>
#include <string>
#include <thread>

#include "channel_observer.h"
#include "ipc/tools/kavrin_peer_messages.h"
#include "peer_process.h"
#include "platform/win32/tests/named_fixture.h"

using namespace std::chrono_literals;

namespace {

using ChannelProcessTest = NamedObjectsTest;

constexpr std::int32_t kSize = 256;

// Builds the peer's arguments in a fixed order: name, side, size as text, mode, then what that
// mode needs, such as a count and two seeds.
std::vector<std::string> Args(const std::string& name, const char* side, const char* mode,
                              std::vector<std::string> more = {}) {
  std::vector<std::string> a = {name, side, std::to_string(kSize), mode};
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

// Reads the peer's greeting. A peer whose open failed is not expected to print "ready", so the
// second line is read only for result 0.
void ExpectReady(PeerProcess& peer, int open_result = 0) {
  EXPECT_EQ(peer.ReadLine(), "open " + std::to_string(open_result));
  if (open_result == 0) {
    EXPECT_EQ(peer.ReadLine(), "ready");
  }
}

TEST_F(ChannelProcessTest, ThousandMessagesEachWay) {
  constexpr int kCount = 1000;
  constexpr std::uint64_t kPeerSeed = 11, kOurSeed = 22;
  std::vector<std::string> expected;
  kavrin_peer::MessageSource theirs(kPeerSeed);
  // Repeats the peer's messages from its seed. Empty ones are left out because a receiver takes
  // them without calling its observers.
  for (int i = 0; i < kCount; ++i)
    if (std::string m = theirs.Message(kSize); !m.empty()) expected.push_back(m);

  Recorder r;
  Channel ours;
  ours->AddObserver(&r);
  ASSERT_EQ(ours->Open(true, "bulk", kSize), 0);
  PeerProcess peer;
  ASSERT_TRUE(peer.Start(KAVRIN_PEER, Args("bulk", "client", "exchange",
                                           {std::to_string(kCount), std::to_string(kPeerSeed),
                                            std::to_string(kOurSeed)})));
  ExpectReady(peer);
  ASSERT_TRUE(peer.WriteLine("go"));
  kavrin_peer::MessageSource mine(kOurSeed);
  int sent = 0, empty = 0;
  for (int i = 0; i < kCount; ++i) {
    const std::string m = mine.Message(kSize);
    // Empty messages count as sent but not as received: with 30 of them among the 1000, the peer
    // must report 970 received.
    empty += m.empty();
    sent += ours->Send(m.data(), static_cast<std::int32_t>(m.size()), 5000) == 0;
  }
  EXPECT_EQ(sent, kCount);
  EXPECT_GT(empty, 0) << "the seed gave no empty message to test";
  ASSERT_TRUE(r.WaitMessages(expected.size(), 20000));
  const std::string result = peer.ReadLine(30000);
  EXPECT_EQ(result, "result sent 1000 received " + std::to_string(kCount - empty) +
                        " missing 0 mismatches 0 errors 0");
  // Leaves time for a doubled message to turn up before the exact comparison.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(r.messages() == expected) << "messages lost, doubled, reordered or altered";
  EXPECT_TRUE(r.errors().empty());
  peer.WriteLine("quit");
  EXPECT_EQ(peer.ReadLine(), "closed");
  EXPECT_EQ(peer.Finish(), 0);
  ours->Close();
  // Holds only once both processes have closed, which is why the peer is finished and our end
  // closed first.
  EXPECT_TRUE(Files().empty()) << "named objects left behind";
}

TEST_F(ChannelProcessTest, JoiningAndReopeningAcrossProcesses) {
  PeerProcess peer;
  ASSERT_TRUE(peer.Start(KAVRIN_PEER, Args("join", "server", "sink")));
  ExpectReady(peer);
  {
    Channel other_size, same_side;
    // 257 against the agreed 256 is refused, while a second server of the right size joins. Both
    // objects go at the end of this block, so same_side cannot take a message meant for the peer.
    EXPECT_EQ(other_size->Open(false, "join", kSize + 1), -1);
    EXPECT_EQ(same_side->Open(true, "join", kSize), 0);
  }
  Channel client;
  ASSERT_EQ(client->Open(false, "join", kSize), 0);
  EXPECT_EQ(client->Send("one", 3, 5000), 0);
  client->Close();
  ASSERT_EQ(client->Open(false, "join", kSize), 0);
  EXPECT_EQ(client->Send("two!", 4, 5000), 0);
  peer.WriteLine("count");
  // Two messages of 3 and 4 bytes make 7, so the client's close and reopen lost nothing and caused
  // the peer no error.
  EXPECT_EQ(peer.ReadLine(), "count 2 7 errors 0");
  peer.WriteLine("quit");
  EXPECT_EQ(peer.ReadLine(), "closed");
  EXPECT_EQ(peer.Finish(), 0);
  client->Close();
  EXPECT_TRUE(Files().empty());
}

TEST_F(ChannelProcessTest, ClosePromptWhilePeerKeepsSending) {
  Recorder r;
  Channel ours;
  ours->AddObserver(&r);
  ASSERT_EQ(ours->Open(true, "flood", kSize), 0);
  PeerProcess peer;
  ASSERT_TRUE(peer.Start(KAVRIN_PEER, Args("flood", "client", "flood")));
  ExpectReady(peer);
  peer.WriteLine("go");
  // Makes sure the flood is under way, so that Close is timed against a busy channel and not an
  // idle one.
  ASSERT_TRUE(r.WaitMessages(20));
  const auto t0 = std::chrono::steady_clock::now();
  ours->Close();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2500ms);
  peer.WriteLine("quit");
  EXPECT_EQ(peer.ReadLine(), "closed");
  EXPECT_EQ(peer.Finish(), 0);
  EXPECT_TRUE(Files().empty());
}

TEST_F(ChannelProcessTest, DeadPeerLeavesNothingBehind) {
  Channel ours;
  // Our end opens first and outlives the peer, so the named objects have a living holder when the
  // peer is killed.
  ASSERT_EQ(ours->Open(false, "crash", kSize), 0);
  PeerProcess peer;
  ASSERT_TRUE(peer.Start(KAVRIN_PEER, Args("crash", "server", "hold")));
  ExpectReady(peer);
  EXPECT_EQ(ours->Send("hi", 2, 5000), 0);
  peer.Kill();
  // 137 is the usual status for a process ended by signal 9: 128 plus the signal number.
  EXPECT_EQ(peer.Finish(), 128 + 9);
  // Our own handles keep the direction usable, so the send is not refused. It waits its 100 ms for
  // a reader and returns 258.
  EXPECT_EQ(ours->Send("anyone?", 7, 100), 258);
  ours->Close();
  EXPECT_TRUE(Files().empty()) << "a dead process's holds kept objects alive";

  // Both ends dead: the next user of the folder clears their files.
  PeerProcess a, b;
  ASSERT_TRUE(a.Start(KAVRIN_PEER, Args("gone", "server", "hold")));
  ExpectReady(a);
  ASSERT_TRUE(b.Start(KAVRIN_PEER, Args("gone", "client", "hold")));
  ExpectReady(b);
  // Without files here, the check after the sweep would prove nothing.
  EXPECT_FALSE(Files().empty());
  a.Kill();
  b.Kill();
  // Both processes must have ended before the sweep, since it may clear only what no living
  // process holds.
  a.Finish();
  b.Finish();
  win32::SweepNamedObjects();
  EXPECT_TRUE(Files().empty());
}

}  // namespace
