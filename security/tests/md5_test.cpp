/*
 * Checks the MD5 context calls by hashing the same bytes in different ways and comparing hex text.
 * Digest takes one context through init, updates and final, in that order, while the tests vary
 * its mode, feeding and input. Expected values come from fixed vectors and from Python's hashlib,
 * and the last test splits one context's life across two threads.
 */
#include "security/md5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

// The high nibble goes first and leading zeros stay, so 0x0c becomes "0c" and a 16-byte digest
// gives 32 characters.
std::string Hex(const uint8_t* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

enum class Feed { kWhole, kByteByByte, kUnaligned, kOddChunks, kWordThenRest };

std::string Digest(const std::string& data, bool direct, Feed feed) {
  ASMD5Context ctx;
  ASMD5Init(&ctx, direct);
  switch (feed) {
    case Feed::kWhole: {
      // Word-aligned copy so the direct-word path is really taken.
      std::vector<uint32_t> aligned(data.size() / 4 + 1);
      // The vector has size / 4 + 1 words, so 5 bytes get 2 words and empty input still has
      // storage to point at.
      std::memcpy(aligned.data(), data.data(), data.size());
      ASMD5Update(&ctx, aligned.data(), data.size());
      break;
    }
    case Feed::kByteByByte:
      for (char c : data) ASMD5Update(&ctx, &c, 1);
      break;
    case Feed::kUnaligned: {
      std::vector<char> buf(data.size() + 1);
      std::memcpy(buf.data() + 1, data.data(), data.size());
      ASMD5Update(&ctx, buf.data() + 1, data.size());
      break;
    }
    case Feed::kWordThenRest: {
      // An aligned word first, so the word path has to top up a partial block.
      std::vector<uint32_t> aligned(data.size() / 4 + 1);
      std::memcpy(aligned.data(), data.data(), data.size());
      // Inputs under 4 bytes go in whole here, so "abc" is followed by an update of length 0.
      size_t first = std::min<size_t>(4, data.size());
      ASMD5Update(&ctx, aligned.data(), first);
      ASMD5Update(&ctx, reinterpret_cast<char*>(aligned.data()) + first, data.size() - first);
      break;
    }
    case Feed::kOddChunks:
      // Steps run 1, 7, 25, 12, 40 and so on, never above 70; at moves by the old step before the
      // next one is computed. An 80-byte input is cut into 1, 7, 25, 12 and 35 bytes, and empty
      // input makes no update call.
      for (size_t at = 0, step = 1; at < data.size(); at += step, step = step * 3 % 67 + 4) {
        ASMD5Update(&ctx, data.data() + at, std::min(step, data.size() - at));
      }
      break;
  }
  ASMD5Final(&ctx);
  return Hex(ctx.digest, 16);
}

TEST(Md5, Rfc1321SuiteInEveryFeedingAndMode) {
  const std::pair<std::string, std::string> kSuite[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [input, expected] : kSuite) {
    for (bool direct : {false, true}) {
      for (Feed feed : {Feed::kWhole, Feed::kByteByByte, Feed::kUnaligned, Feed::kOddChunks,
                        Feed::kWordThenRest}) {
        EXPECT_EQ(Digest(input, direct, feed), expected)
            << "input \"" << input << "\" direct " << direct << " feed " << int(feed);
      }
    }
  }
}

TEST(Md5, AgreesWithPythonOnRandomData) {
  // The fixed seed gives the same blobs on every run, so a failure can be repeated.
  std::mt19937 rng(1234);
  // Lengths around the block and padding boundaries, plus a few multi-block ones.
  const size_t kLengths[] = {55, 56, 57, 63, 64, 65, 119, 120, 128, 1000, 4096, 65537};
  std::string input, expected;
  std::vector<std::string> blobs;
  for (size_t n : kLengths) {
    std::string blob(n, '\0');
    for (char& c : blob) c = static_cast<char>(rng());
    blobs.push_back(blob);
    // Blobs can contain newline bytes, so each one follows its length and the script cuts by
    // count, not by line.
    input += std::to_string(n) + "\n" + blob;
  }
  std::string py = lark_testing::RunPython(
      "import sys, hashlib\n"
      "data = sys.stdin.buffer.read()\n"
      "while data:\n"
      "    nl = data.index(b'\\n'); n = int(data[:nl]); blob = data[nl+1:nl+1+n]\n"
      "    print(hashlib.md5(blob).hexdigest()); data = data[nl+1+n:]\n",
      input);
  size_t at = 0;
  for (const std::string& blob : blobs) {
    std::string want = py.substr(at, 32);
    // Each printed line is 32 hex digits plus a newline, so the second digest starts at 33.
    at += 33;
    EXPECT_EQ(Digest(blob, true, Feed::kWhole), want) << blob.size();
    EXPECT_EQ(Digest(blob, false, Feed::kOddChunks), want) << blob.size();
    EXPECT_EQ(Digest(blob, true, Feed::kWordThenRest), want) << blob.size();
  }
}

}  // namespace

// A context started on one thread may be fed and finished on another that never started one.
TEST(Md5, ContextMovesBetweenThreads) {
  ASMD5Context ctx;
  ASMD5Init(&ctx, false);
  // The lambda uses ctx by reference; join must return before the digest is read below.
  std::thread([&] {
    const char kText[] = "message digest";
    ASMD5Update(&ctx, kText, sizeof kText - 1);
    ASMD5Final(&ctx);
  }).join();
  EXPECT_EQ(Hex(ctx.digest, 16), "f96b697d7cb7938d525a2f31aaf161d0");
}
