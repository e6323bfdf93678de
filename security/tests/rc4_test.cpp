/*
 * Tests the RC4 state calls: create from a key, crypt, free. Crypt wraps that sequence for one
 * message, with a malloc-backed allocator, and most tests compare its output with known bytes or
 * with another run. The others call the API directly to check in-place use, refused input, failed
 * allocation and the layout of the state.
 */
#include "security/rc4.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The chosen table decides whether allocation works or returns null. Slots left null have no
// function behind them, so code that starts using another allocator entry needs it filled in here
// first.
struct MallocAllocator : ASAllocatorObj {
  static void* Alloc(ASAllocatorObj*, ASSize n) { return std::malloc(n); }
  static void* NoMemory(ASAllocatorObj*, ASSize) { return nullptr; }
  static void Free(ASAllocatorObj*, void* p) { std::free(p); }
  static constexpr ASAllocatorProcs kProcs = {Alloc,   nullptr, Free,    nullptr, nullptr,
                                              nullptr, nullptr, nullptr, nullptr};
  static constexpr ASAllocatorProcs kEmptyProcs = {NoMemory, nullptr, Free,    nullptr, nullptr,
                                                   nullptr,  nullptr, nullptr, nullptr};
  explicit MallocAllocator(bool empty = false) { procs = empty ? &kEmptyProcs : &kProcs; }
};

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Reads two digits per byte, so "bbf3" gives 0xbb, 0xf3; a lone last digit is dropped.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::vector<uint8_t> Crypt(const std::vector<uint8_t>& key, const std::vector<uint8_t>& in) {
  MallocAllocator alloc;
  ASRC4State* s = ASRC4New(&alloc, key.data(), static_cast<int32_t>(key.size()));
  // This check does not stop the function. ASRC4Free receives only the state, so alloc has to stay
  // alive until that call.
  EXPECT_NE(s, nullptr);
  std::vector<uint8_t> out(in.size());
  ASRC4Crypt(s, in.data(), out.data(), in.size());
  ASRC4Free(s);
  return out;
}

// Bytes count up from 1, so n = 5 gives 01 02 03 04 05.
std::vector<uint8_t> CountingKey(size_t n) {
  std::vector<uint8_t> key(n);
  for (size_t i = 0; i < n; ++i) key[i] = static_cast<uint8_t>(i + 1);
  return key;
}

TEST(Rc4, PublishedVectors) {
  struct Case {
    std::vector<uint8_t> key, plain;
    const char* cipherHex;
  } kCases[] = {
      {Bytes("Key"), Bytes("Plaintext"), "bbf316e8d940af0ad3"},
      {Bytes("Wiki"), Bytes("pedia"), "1021bf0420"},
      {Bytes("Secret"), Bytes("Attack at dawn"), "4543cb48deea40ac797757fb1333"},
      // Keystream (zero plaintext) for keys 01 02 03 ... of 5, 7, 8, 10 and 16 bytes.
      {CountingKey(5), std::vector<uint8_t>(16), "b2396305f03dc027ccc3524a0a1118a8"},
      {CountingKey(7), std::vector<uint8_t>(16), "293f02d47f37c9b633f2af5285feb46b"},
      {CountingKey(8), std::vector<uint8_t>(16), "97ab8a1bf0afb96132f2f67258da15a8"},
      {CountingKey(10), std::vector<uint8_t>(16), "ede3b04643e586cc907dc21851709902"},
      {CountingKey(16), std::vector<uint8_t>(16), "9ac7cc9a609d1ef7b2932899cde41b97"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Crypt(c.key, c.plain), FromHex(c.cipherHex)) << c.cipherHex;
  }
}

TEST(Rc4, KeysLongerThan16BytesActAsTheirFirst16) {
  // 300 bytes is more than the 256 permutation entries, so the comparison also covers the index
  // wrapping round.
  std::vector<uint8_t> text(300, 0x5A);
  std::vector<uint8_t> key32 = CountingKey(32);
  std::vector<uint8_t> key16(key32.begin(), key32.begin() + 16);
  EXPECT_EQ(Crypt(key32, text), Crypt(key16, text));
}

TEST(Rc4, TwiceWithFreshStatesGivesBackTheInputInPlaceAndInPieces) {
  std::vector<uint8_t> text = Bytes("any length of text, crossing no boundary at all");
  for (size_t keyLength = 1; keyLength <= 16; ++keyLength) {
    std::vector<uint8_t> key = CountingKey(keyLength);
    std::vector<uint8_t> once = Crypt(key, text);
    // Without this, a cipher that merely copied its input would pass the round trip.
    EXPECT_NE(once, text);
    // Second pass in place and in uneven pieces: the state carries over between calls.
    MallocAllocator alloc;
    ASRC4State* s = ASRC4New(&alloc, key.data(), static_cast<int32_t>(keyLength));
    ASRC4Crypt(s, once.data(), once.data(), 7);
    // Has to continue the keystream at its eighth byte; if the state began again here, the last 40
    // of the 47 bytes would not come back.
    ASRC4Crypt(s, once.data() + 7, once.data() + 7, once.size() - 7);
    ASRC4Free(s);
    EXPECT_EQ(once, text) << keyLength;
  }
}

TEST(Rc4, RefusesEmptyKeysAndSurvivesNoMemory) {
  MallocAllocator alloc, empty(true);
  uint8_t key[1] = {1};
  EXPECT_EQ(ASRC4New(&alloc, key, 0), nullptr);
  EXPECT_EQ(ASRC4New(&alloc, key, -3), nullptr);
  EXPECT_EQ(ASRC4New(&empty, key, 1), nullptr);
  uint8_t byte = 7;
  // A null state must leave the output untouched, so byte keeps its 7, and freeing null must be
  // harmless.
  ASRC4Crypt(nullptr, &byte, &byte, 1);
  EXPECT_EQ(byte, 7);
  ASRC4Free(nullptr);
}

}  // namespace

namespace {

TEST(Rc4Layout, StateIsAllocatorPermutationAndIndices) {
  // 264 bytes with 32-bit pointers; the allocator word is native here.
  EXPECT_EQ(offsetof(ASRC4State, permutation), sizeof(void*));
  // With 8-byte pointers the permutation starts at 8, i at 264, and the whole state is 272 bytes.
  EXPECT_EQ(offsetof(ASRC4State, i), sizeof(void*) + 256);
  EXPECT_EQ(sizeof(ASRC4State), sizeof(void*) + 256 + sizeof(void*));
}

}  // namespace
