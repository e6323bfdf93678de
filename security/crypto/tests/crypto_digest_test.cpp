/*
 * Checks the real SHA-1, SHA-256, SHA-384 and SHA-512 methods through the public digest calls.
 * Expected values are published examples or come from Python's hashlib, and messages are fed in
 * pieces of many sizes, because the buffering between updates is where the size of a piece
 * matters. Further tests cover a final call without enough room, moving a half-finished digest to
 * another object, and which method and block routine an init selects. The whole suite runs twice,
 * with the processor's accelerated routines disallowed and allowed, and must give the same digests
 * both times.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "security/crypto/crypto.h"
#include "security/crypto/crypto_methods.h"
#include "security/crypto/tests/crypto_test_util.h"
#include "testing/test_support.h"

namespace {

using crypto_test::Hex;

struct Algorithm {
  CryptoInfoGetter getter;
  uint32_t length;
  const char* name;  // hashlib's
};
// The order must match the name tuple in the Python scripts, since the tests read the printed
// digests one after another while walking this table.
const Algorithm kAlgorithms[] = {{CryptoInfoSHA1, 20, "sha1"},
                                 {CryptoInfoSHA256, 32, "sha256"},
                                 {CryptoInfoSHA384, 48, "sha384"},
                                 {CryptoInfoSHA512, 64, "sha512"}};

// One object is held at a time. Make replaces it, so a test can go through several algorithms, and
// the destructor releases the last one.
class DigestTest : public crypto_test::AccelTest {
 protected:
  ~DigestTest() override { CryptoDestroyAlgorithmObject(&object_); }
  void Make(CryptoInfoGetter getter) {
    // Releases the object of an earlier call; on the first call the handle is still null. The
    // ASSERTs below return from Make only, so the calling test carries on after a failure.
    CryptoDestroyAlgorithmObject(&object_);
    ASSERT_EQ(CryptoCreateAlgorithmObject(&object_), kCryptoOK);
    ASSERT_EQ(CryptoSetAlgorithmInfo(object_, getter, nullptr), kCryptoOK);
    ASSERT_EQ(CryptoDigestInit(object_, nullptr, CryptoDigestChooser, nullptr), kCryptoOK);
  }
  std::string Finish() {
    // 64 bytes is the longest digest here, that of SHA-512; outLen tells how many of them to
    // print.
    uint8_t out[64];
    uint32_t outLen = 0;
    EXPECT_EQ(CryptoDigestFinal(object_, out, &outLen, sizeof out, nullptr), kCryptoOK);
    return Hex(out, outLen);
  }
  // Feeds data split at `cut` bytes, from a copy placed at an odd address.
  std::string Digest(CryptoInfoGetter getter, const std::string& data, size_t cut) {
    Make(getter);
    // The extra byte lets the data start one past the allocation's aligned address, so code that
    // assumes aligned input would be exposed.
    std::vector<uint8_t> odd(data.size() + 1);
    std::memcpy(odd.data() + 1, data.data(), data.size());
    const uint8_t* p = odd.data() + 1;
    // The cut must not be 0, or the loop would never advance. Empty data makes no update at all,
    // so its digest comes from init and final alone. With 300 bytes and a cut of 37 there are
    // eight full pieces and one of 4 bytes.
    for (size_t at = 0; at < data.size(); at += cut) {
      const size_t n = std::min(cut, data.size() - at);
      EXPECT_EQ(CryptoDigestUpdate(object_, p + at, static_cast<uint32_t>(n), nullptr), kCryptoOK);
    }
    return Finish();
  }

  CryptoAlgorithmObject object_ = nullptr;
};

TEST_P(DigestTest, StandardExamplesWhateverTheSplit) {
  // 56 bytes, the padding byte and the 8-byte length make 65, one more than a SHA-1 or SHA-256
  // block, so the padding spills into a second block. The 112-byte message does the same for the
  // 128-byte blocks: 112 + 1 + 16 = 129.
  const std::string two56 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  const std::string two112 =
      "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmn"
      "opqrsmnopqrstnopqrstu";
  struct Case {
    CryptoInfoGetter getter;
    std::string message;
    const char* digest;
  };
  const Case cases[] = {
      {CryptoInfoSHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {CryptoInfoSHA1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {CryptoInfoSHA1, two56, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {CryptoInfoSHA256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {CryptoInfoSHA256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {CryptoInfoSHA256, two56, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {CryptoInfoSHA384, "abc",
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134"
       "c825a7"},
      {CryptoInfoSHA384, two112,
       "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91"
       "746039"},
      {CryptoInfoSHA512, "abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3"
       "feebbd454d4423643ce80e2a9ac94fa54ca49f"},
      {CryptoInfoSHA512, two112,
       "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4"
       "b5433ac7d329eeb6dd26545e96e55b874be909"},
  };
  for (const Case& c : cases) {
    // An empty message still needs one pass, and Digest needs a cut of at least 1.
    const size_t longest = c.message.empty() ? 1 : c.message.size();
    for (size_t cut = 1; cut <= longest; ++cut)
      EXPECT_EQ(Digest(c.getter, c.message, cut), c.digest) << c.message << " cut " << cut;
  }
}

TEST_P(DigestTest, EveryLengthUpTo300MatchesPython) {
  // Lengths up to 300 pass several ends of a 64-byte block and two of a 128-byte one, so padding
  // is tried at every position within a block.
  const std::vector<uint8_t> data = crypto_test::Filler(300, 77);
  // Built from iterators, so zero bytes in the data are kept. The script reads its input as raw
  // bytes for the same reason.
  const std::string text(data.begin(), data.end());
  const std::string expected = lark_testing::RunPython(
      "import hashlib, sys\n"
      "data = sys.stdin.buffer.read()\n"
      "for name in ('sha1', 'sha256', 'sha384', 'sha512'):\n"
      "    for n in range(301):\n"
      "        print(hashlib.new(name, data[:n]).hexdigest())\n",
      text);
  std::istringstream lines(expected);
  for (const Algorithm& a : kAlgorithms) {
    for (size_t n = 0; n <= 300; ++n) {
      std::string want;
      // The script prints 301 lines for each algorithm. If the reply is cut short the test stops
      // here and does not compare with an empty string.
      ASSERT_TRUE(std::getline(lines, want));
      // One call, and a split that leaves bytes buffered before and after the block boundary.
      EXPECT_EQ(Digest(a.getter, text.substr(0, n), n ? n : 1), want) << a.name << " " << n;
      // With 64-byte blocks the second piece of 37 completes a block with 27 bytes and leaves 10
      // buffered. With 128-byte blocks the fourth piece does so: 111 are held, 17 complete the
      // block and 20 remain.
      EXPECT_EQ(Digest(a.getter, text.substr(0, n), 37), want) << a.name << " " << n;
    }
  }
}

TEST_P(DigestTest, LargeInputThroughTheFastPath) {
  const std::vector<uint8_t> data = crypto_test::Filler(100000, 5);
  const std::string text(data.begin(), data.end());
  const std::string expected = lark_testing::RunPython(
      "import hashlib, sys\n"
      "data = sys.stdin.buffer.read()\n"
      "for name in ('sha1', 'sha256', 'sha384', 'sha512'):\n"
      "    print(hashlib.new(name, data).hexdigest())\n",
      text);
  std::istringstream lines(expected);
  for (const Algorithm& a : kAlgorithms) {
    std::string want;
    ASSERT_TRUE(std::getline(lines, want));
    // 4093 is 63 * 64 + 61 and also 31 * 128 + 125, so each full piece brings many whole blocks at
    // once and still leaves the buffer at a changing position. The last of the 25 pieces has 1768
    // bytes.
    EXPECT_EQ(Digest(a.getter, text, 4093), want) << a.name;
  }
}

TEST_P(DigestTest, FinalWithoutRoomLeavesTheContext) {
  Make(CryptoInfoSHA384);
  ASSERT_EQ(CryptoDigestUpdate(object_, reinterpret_cast<const uint8_t*>("abc"), 3, nullptr),
            kCryptoOK);
  uint8_t out[64];
  std::memset(out, 0xEE, sizeof out);
  uint32_t outLen = 99;
  // SHA-384 needs 48 bytes. The call must refuse before it pads or writes anything, because the
  // same context still has to give the right digest of "abc" below.
  EXPECT_EQ(CryptoDigestFinal(object_, out, &outLen, 47, nullptr), kCryptoErrOutputTooSmall);
  EXPECT_EQ(out[0], 0xEE);
  ASSERT_EQ(CryptoDigestFinal(object_, out, &outLen, 48, nullptr), kCryptoOK);
  EXPECT_EQ(outLen, 48u);
  EXPECT_EQ(Hex(out, 48),
            "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baec"
            "a134c825a7");

  Make(CryptoInfoSHA512);
  // One byte short of the 64 that SHA-512 needs; its own length applies, not the 48 of SHA-384.
  EXPECT_EQ(CryptoDigestFinal(object_, out, &outLen, 63, nullptr), kCryptoErrOutputTooSmall);
}

TEST_P(DigestTest, SHA1StartsAfreshAfterItsFinal) {
  Make(CryptoInfoSHA1);
  ASSERT_EQ(CryptoDigestUpdate(object_, reinterpret_cast<const uint8_t*>("xyz"), 3, nullptr),
            kCryptoOK);
  // The digest of "xyz" is dropped; the call matters because final must put the context back to
  // its starting state. The updates that follow have no init before them, and any trace of "xyz"
  // would change the result.
  Finish();
  ASSERT_EQ(CryptoDigestUpdate(object_, reinterpret_cast<const uint8_t*>("ab"), 2, nullptr),
            kCryptoOK);
  ASSERT_EQ(CryptoDigestUpdate(object_, reinterpret_cast<const uint8_t*>("c"), 1, nullptr),
            kCryptoOK);
  EXPECT_EQ(Finish(), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST_P(DigestTest, ExportedStateResumesInAnotherObject) {
  for (const Algorithm& a : kAlgorithms) {
    Make(a.getter);
    ASSERT_EQ(CryptoDigestUpdate(object_, reinterpret_cast<const uint8_t*>("ab"), 2, nullptr),
              kCryptoOK);
    const void* raw;
    // The getter hands out the algorithm's info record, whose export and import functions are
    // called directly.
    a.getter(&raw);
    const auto* record = static_cast<const CryptoAlgInfo*>(raw);
    CryptoItem state{};
    ASSERT_EQ(record->exportState(object_, &state), kCryptoOK);
    // A separate copy of the exported bytes, so the import reads from memory that does not belong
    // to object_.
    std::vector<uint8_t> saved(state.data, state.data + state.length);

    CryptoAlgorithmObject other = nullptr;
    ASSERT_EQ(CryptoCreateAlgorithmObject(&other), kCryptoOK);
    CryptoItem item{saved.data(), static_cast<uint32_t>(saved.size())};
    ASSERT_EQ(record->importState(other, &item, CryptoDigestChooser), kCryptoOK) << a.name;
    ASSERT_EQ(CryptoDigestUpdate(other, reinterpret_cast<const uint8_t*>("c"), 1, nullptr),
              kCryptoOK);
    uint8_t out[64];
    uint32_t outLen = 0;
    ASSERT_EQ(CryptoDigestFinal(other, out, &outLen, sizeof out, nullptr), kCryptoOK);
    // The original takes the same last byte only after the copy has finished, so the two contexts
    // must not share any state.
    ASSERT_EQ(CryptoDigestUpdate(object_, reinterpret_cast<const uint8_t*>("c"), 1, nullptr),
              kCryptoOK);
    EXPECT_EQ(Hex(out, outLen), Finish()) << a.name;
    CryptoDestroyAlgorithmObject(&other);
  }
}

// Exported bytes are outside data: the block routine is never taken from them, and a buffered
// count of a block or more is refused.
TEST_P(DigestTest, ImportKeepsTheRoutineAndRefusesAFullBuffer) {
  struct Case {
    CryptoInfoGetter getter;
    // Where the buffered count lies within the context; the prefix length is added to find it in
    // the exported bytes.
    size_t bufferedOffset;
    uint32_t blockBytes;
  };
  const Case cases[] = {
      {CryptoInfoSHA256, offsetof(CryptoSHA256Context, buffered), 64},
      {CryptoInfoSHA512, offsetof(CryptoSHA512Context, buffered), 128},
  };
  for (const Case& c : cases) {
    Make(c.getter);
    const void* raw;
    c.getter(&raw);
    const auto* record = static_cast<const CryptoAlgInfo*>(raw);
    CryptoItem state{};
    ASSERT_EQ(record->exportState(object_, &state), kCryptoOK);
    std::vector<uint8_t> bytes(state.data, state.data + state.length);
    const uint32_t prefix = record->prefixLength;
    // A partly filled buffer holds at most one byte less than a block, 63 or 127, so the block
    // size itself is the smallest count to refuse. The bytes are copied because their position in
    // the vector need not be aligned.
    std::memcpy(bytes.data() + prefix + c.bufferedOffset, &c.blockBytes, 4);
    CryptoAlgorithmObject other = nullptr;
    ASSERT_EQ(CryptoCreateAlgorithmObject(&other), kCryptoOK);
    CryptoItem item{bytes.data(), static_cast<uint32_t>(bytes.size())};
    EXPECT_EQ(record->importState(other, &item, CryptoDigestChooser), kCryptoErrBadInfo);
    CryptoDestroyAlgorithmObject(&other);
  }

  Make(CryptoInfoSHA256);
  const void* raw;
  CryptoInfoSHA256(&raw);
  const auto* record = static_cast<const CryptoAlgInfo*>(raw);
  CryptoItem state{};
  ASSERT_EQ(record->exportState(object_, &state), kCryptoOK);
  std::vector<uint8_t> bytes(state.data, state.data + state.length);
  // Fills the saved routine pointer with a value that is not a usable address. "abc" completes no
  // block, so the routine first runs in the final call, and the right digest there shows that
  // import set its own pointer.
  std::memset(bytes.data() + record->prefixLength + offsetof(CryptoSHA256Context, blockProc), 0x41,
              sizeof(CryptoSHA256BlockProc));
  CryptoAlgorithmObject other = nullptr;
  ASSERT_EQ(CryptoCreateAlgorithmObject(&other), kCryptoOK);
  CryptoItem item{bytes.data(), static_cast<uint32_t>(bytes.size())};
  ASSERT_EQ(record->importState(other, &item, CryptoDigestChooser), kCryptoOK);
  ASSERT_EQ(CryptoDigestUpdate(other, reinterpret_cast<const uint8_t*>("abc"), 3, nullptr),
            kCryptoOK);
  uint8_t out[32];
  uint32_t outLen = 0;
  ASSERT_EQ(CryptoDigestFinal(other, out, &outLen, sizeof out, nullptr), kCryptoOK);
  EXPECT_EQ(Hex(out, outLen), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  CryptoDestroyAlgorithmObject(&other);
}

TEST_P(DigestTest, ChooserBindsTheRecordOfTheObjectsType) {
  // The digest chooser lists SHA-1 first; a SHA-256 object skips it.
  Make(CryptoInfoSHA256);
  EXPECT_EQ(object_->handler->binding.methods, &kCryptoSHA256Methods);
  uint32_t size = 0;
  // The size is asked of the method table directly, with no object, algorithm or key.
  kCryptoSHA256Methods.contextSize(&size, nullptr, nullptr, nullptr);
  EXPECT_EQ(size, sizeof(CryptoSHA256Context));
  for (const Algorithm& a : kAlgorithms) {
    Make(a.getter);
    uint32_t length = 0;
    // The object was bound by a digest init, which is what makes the cast to the digest table
    // valid.
    static_cast<const CryptoDigestMethods*>(object_->handler->binding.methods)
        ->digestLength(nullptr, &length);
    EXPECT_EQ(length, a.length);
  }
}

// The switch reaches the routine each init picks.
TEST_P(DigestTest, InitPicksTheRoutineOfTheSwitch) {
  // Without SHA instructions there is no second routine to pick, so the comparison below could not
  // hold.
  if (!(CryptoProcessorDetected().accel & kCryptoAccelSha)) GTEST_SKIP() << "no SHA instructions";
  CryptoSHA1Context sha1[2];
  CryptoSHA256Context sha256[2];
  for (int allowed = 0; allowed < 2; ++allowed) {
    // The switch is read when init runs, so it is set before each pair of inits: index 0 gets the
    // routines without acceleration, index 1 those with it.
    CryptoSetAccelAllowed(allowed != 0);
    kCryptoSHA1Methods.init(&sha1[allowed], nullptr, nullptr, nullptr, nullptr);
    kCryptoSHA256Methods.init(&sha256[allowed], nullptr, nullptr, nullptr, nullptr);
  }
  // The loop leaves the switch on, so it is set back to the value this run was started with.
  CryptoSetAccelAllowed(GetParam());
  // Only the chosen routines are compared; no data is hashed here.
  EXPECT_NE(sha1[0].blockProc, sha1[1].blockProc);
  EXPECT_NE(sha256[0].blockProc, sha256[1].blockProc);
}

// Bool() supplies false and true, which makes each test above run once for each setting of the
// switch.
INSTANTIATE_TEST_SUITE_P(Routines, DigestTest, ::testing::Bool(), crypto_test::AccelName);

}  // namespace
