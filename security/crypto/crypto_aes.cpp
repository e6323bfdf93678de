// AES (FIPS 197): key setup, the T-table block routines, routines on the processor's AES
// instructions, and the block cipher method tables.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "security/crypto/crypto_methods.h"

namespace {

// Builds the AES tables at compile time, expands keys, and runs single blocks and CBC chains
// through those tables or the processor's AES instructions. CryptoAesKeySetup must come first: it
// fills the round keys and stores pointers to the chosen routines in the key, and the method table
// functions then call through them. A key serves one direction, because decryption rewrites the
// middle round keys and the other direction's block pointer stays at a stub. The CBC routines
// leave the last ciphertext block in the caller's chain buffer, so a message can be split over
// several calls.
constexpr uint8_t XTime(uint8_t x) { return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }
// Multiplies in GF(2^8) by doubling: each set bit of b adds in the current doubling of a, so
// Mul(s, 3) is s ^ XTime(s).
constexpr uint8_t Mul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = XTime(a);
    b >>= 1;
  }
  return r;
}
constexpr uint8_t Rotl8(uint8_t x, int n) { return uint8_t((x << n) | (x >> (8 - n))); }
// The zero case is split off because shifting a 32-bit value by 32 is undefined, and MakeTables
// does pass 8 * k = 0.
constexpr uint32_t Rotr32(uint32_t x, int n) { return n ? (x >> n) | (x << (32 - n)) : x; }

// te merges SubBytes with MixColumns and td merges their inverses, so a round costs four lookups
// and four XORs per column. Table k is table 0 rotated right by 8 * k bits, one for each row of
// the state.
struct Tables {
  uint8_t sbox[256];
  uint8_t inverse[256];
  uint32_t te[4][256];
  uint32_t td[4][256];
};

constexpr Tables MakeTables() {
  Tables t{};
  // Walks the multiplicative group with generator 3 and its inverse, applying the affine map.
  uint8_t p = 1, q = 1;
  // Each pass multiplies p by 3 and divides q by 3, so q stays the inverse of p. The first pass
  // gives p = 0x03 and q = 0xF6, whose product is 1, and stores sbox[3] = 0x7B. After 255 passes p
  // is back at 1 and each nonzero byte has been visited once.
  do {
    p = uint8_t(p ^ uint8_t(p << 1) ^ ((p & 0x80) ? 0x1B : 0));
    q ^= uint8_t(q << 1);
    q ^= uint8_t(q << 2);
    q ^= uint8_t(q << 4);
    if (q & 0x80) q ^= 0x09;
    t.sbox[p] = uint8_t(q ^ Rotl8(q, 1) ^ Rotl8(q, 2) ^ Rotl8(q, 3) ^ Rotl8(q, 4) ^ 0x63);
  } while (p != 1);
  // Zero has no inverse and the walk never reaches it, so its entry is the affine constant alone.
  t.sbox[0] = 0x63;
  for (int i = 0; i < 256; ++i) t.inverse[t.sbox[i]] = uint8_t(i);
  for (int i = 0; i < 256; ++i) {
    const uint8_t s = t.sbox[i], v = t.inverse[i];
    // The column products 2s, s, s, 3s, top byte first. For i = 0, s is 0x63 and e is 0xC66363A5,
    // and the rotation by 8 makes te[1][0] 0xA5C66363.
    const uint32_t e = uint32_t(Mul(s, 2)) << 24 | uint32_t(s) << 16 | uint32_t(s) << 8 | Mul(s, 3);
    const uint32_t d = uint32_t(Mul(v, 14)) << 24 | uint32_t(Mul(v, 9)) << 16 |
                       uint32_t(Mul(v, 13)) << 8 | Mul(v, 11);
    for (int k = 0; k < 4; ++k) {
      t.te[k][i] = Rotr32(e, 8 * k);
      t.td[k][i] = Rotr32(d, 8 * k);
    }
  }
  return t;
}

// Evaluated by the compiler, so the tables are constant data that no start-up order can affect.
constexpr Tables kT = MakeTables();

// ---- Key expansion ----

void Expand(CryptoAesKey* key, const uint8_t* bytes, uint32_t nk) {
  uint8_t* w = key->roundKeys;
  // One round key for each round plus the initial one: 44, 52 or 60 words for nk of 4, 6 or 8.
  const uint32_t words = 4 * (key->rounds + 1);
  // The key itself forms the first nk words; the loop derives each later word from the one before
  // it and the one nk back.
  std::memcpy(w, bytes, 4 * nk);
  uint8_t rcon = 1;
  for (uint32_t i = nk; i < words; ++i) {
    uint8_t temp[4];
    std::memcpy(temp, w + 4 * (i - 1), 4);
    if (i % nk == 0) {
      // The rotation needs the old first byte last, after temp[0] has been overwritten.
      const uint8_t first = temp[0];
      temp[0] = uint8_t(kT.sbox[temp[1]] ^ rcon);
      temp[1] = kT.sbox[temp[2]];
      temp[2] = kT.sbox[temp[3]];
      temp[3] = kT.sbox[first];
      // The doubling is in the field, so 0x80 is followed by 0x1B and then 0x36, which the tenth
      // step of a 16-byte key uses.
      rcon = XTime(rcon);
    } else if (nk > 6 && i % nk == 4) {
      // Reached for 32-byte keys, halfway through each group of eight words, as at word 12:
      // substitution without rotation or rcon.
      for (uint8_t& b : temp) b = kT.sbox[b];
    }
    for (int b = 0; b < 4; ++b) w[4 * i + b] = uint8_t(w[4 * (i - nk) + b] ^ temp[b]);
  }
}

// Round keys 1 to Nr - 1 for the equivalent inverse cipher.
void InvMixRoundKeys(CryptoAesKey* key) {
  // Both decryption paths apply InvMixColumns to the state before adding a middle round key, so
  // those keys need the same transform. The first and last round keys are added without mixing and
  // must stay as expanded. With ten rounds the loop covers words 4 to 39. It must run once per
  // expansion, since a second pass would transform the keys again.
  for (uint32_t c = 4; c < 4 * key->rounds; ++c) {
    uint8_t* b = key->roundKeys + 4 * c;
    const uint8_t b0 = b[0], b1 = b[1], b2 = b[2], b3 = b[3];
    b[0] = Mul(b0, 14) ^ Mul(b1, 11) ^ Mul(b2, 13) ^ Mul(b3, 9);
    b[1] = Mul(b0, 9) ^ Mul(b1, 14) ^ Mul(b2, 11) ^ Mul(b3, 13);
    b[2] = Mul(b0, 13) ^ Mul(b1, 9) ^ Mul(b2, 14) ^ Mul(b3, 11);
    b[3] = Mul(b0, 11) ^ Mul(b1, 13) ^ Mul(b2, 9) ^ Mul(b3, 14);
  }
}

// ---- T-table routines ----

int32_t TableEncrypt(const CryptoAesKey* key, uint8_t* out, const uint8_t* in) {
  const uint8_t* rk = key->roundKeys;
  uint32_t s0 = CryptoLoadBE32(in) ^ CryptoLoadBE32(rk),
           s1 = CryptoLoadBE32(in + 4) ^ CryptoLoadBE32(rk + 4);
  uint32_t s2 = CryptoLoadBE32(in + 8) ^ CryptoLoadBE32(rk + 8),
           s3 = CryptoLoadBE32(in + 12) ^ CryptoLoadBE32(rk + 12);
  const auto& te = kT.te;
  // Taking each byte of a new column from a different old column performs ShiftRows: t0 reads s0,
  // s1, s2, s3 and t1 starts from s1. The t values keep the old state intact until all four are
  // done.
  for (uint32_t r = 1; r < key->rounds; ++r) {
    rk += 16;
    const uint32_t t0 = te[0][s0 >> 24] ^ te[1][(s1 >> 16) & 0xFF] ^ te[2][(s2 >> 8) & 0xFF] ^
                        te[3][s3 & 0xFF] ^ CryptoLoadBE32(rk);
    const uint32_t t1 = te[0][s1 >> 24] ^ te[1][(s2 >> 16) & 0xFF] ^ te[2][(s3 >> 8) & 0xFF] ^
                        te[3][s0 & 0xFF] ^ CryptoLoadBE32(rk + 4);
    const uint32_t t2 = te[0][s2 >> 24] ^ te[1][(s3 >> 16) & 0xFF] ^ te[2][(s0 >> 8) & 0xFF] ^
                        te[3][s1 & 0xFF] ^ CryptoLoadBE32(rk + 8);
    const uint32_t t3 = te[0][s3 >> 24] ^ te[1][(s0 >> 16) & 0xFF] ^ te[2][(s1 >> 8) & 0xFF] ^
                        te[3][s2 & 0xFF] ^ CryptoLoadBE32(rk + 12);
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 16;
  // The last round has no MixColumns, so it uses the plain S-box instead of te.
  const uint8_t* s = kT.sbox;
  auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d, const uint8_t* k) {
    return (uint32_t(s[a >> 24]) << 24 | uint32_t(s[(b >> 16) & 0xFF]) << 16 |
            uint32_t(s[(c >> 8) & 0xFF]) << 8 | s[d & 0xFF]) ^
           CryptoLoadBE32(k);
  };
  // The whole input was loaded into s0 to s3 before this first store, so out may be the same
  // buffer as in.
  CryptoStoreBE32(out, last(s0, s1, s2, s3, rk));
  CryptoStoreBE32(out + 4, last(s1, s2, s3, s0, rk + 4));
  CryptoStoreBE32(out + 8, last(s2, s3, s0, s1, rk + 8));
  CryptoStoreBE32(out + 12, last(s3, s0, s1, s2, rk + 12));
  return 0;
}

// Walks the round keys from last to first and relies on InvMixRoundKeys having run on them.
int32_t TableDecrypt(const CryptoAesKey* key, uint8_t* out, const uint8_t* in) {
  const uint8_t* rk = key->roundKeys + 16 * key->rounds;
  uint32_t s0 = CryptoLoadBE32(in) ^ CryptoLoadBE32(rk),
           s1 = CryptoLoadBE32(in + 4) ^ CryptoLoadBE32(rk + 4);
  uint32_t s2 = CryptoLoadBE32(in + 8) ^ CryptoLoadBE32(rk + 8),
           s3 = CryptoLoadBE32(in + 12) ^ CryptoLoadBE32(rk + 12);
  const auto& td = kT.td;
  for (uint32_t r = 1; r < key->rounds; ++r) {
    rk -= 16;
    // InvShiftRows rotates the other way from encryption, so t0 reads s0, s3, s2, s1.
    const uint32_t t0 = td[0][s0 >> 24] ^ td[1][(s3 >> 16) & 0xFF] ^ td[2][(s2 >> 8) & 0xFF] ^
                        td[3][s1 & 0xFF] ^ CryptoLoadBE32(rk);
    const uint32_t t1 = td[0][s1 >> 24] ^ td[1][(s0 >> 16) & 0xFF] ^ td[2][(s3 >> 8) & 0xFF] ^
                        td[3][s2 & 0xFF] ^ CryptoLoadBE32(rk + 4);
    const uint32_t t2 = td[0][s2 >> 24] ^ td[1][(s1 >> 16) & 0xFF] ^ td[2][(s0 >> 8) & 0xFF] ^
                        td[3][s3 & 0xFF] ^ CryptoLoadBE32(rk + 8);
    const uint32_t t3 = td[0][s3 >> 24] ^ td[1][(s2 >> 16) & 0xFF] ^ td[2][(s1 >> 8) & 0xFF] ^
                        td[3][s0 & 0xFF] ^ CryptoLoadBE32(rk + 12);
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk -= 16;
  const uint8_t* v = kT.inverse;
  auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d, const uint8_t* k) {
    return (uint32_t(v[a >> 24]) << 24 | uint32_t(v[(b >> 16) & 0xFF]) << 16 |
            uint32_t(v[(c >> 8) & 0xFF]) << 8 | v[d & 0xFF]) ^
           CryptoLoadBE32(k);
  };
  CryptoStoreBE32(out, last(s0, s3, s2, s1, rk));
  CryptoStoreBE32(out + 4, last(s1, s0, s3, s2, rk + 4));
  CryptoStoreBE32(out + 8, last(s2, s1, s0, s3, rk + 8));
  CryptoStoreBE32(out + 12, last(s3, s2, s1, s0, rk + 12));
  return 0;
}

// Stands in for a block routine that the key was not set up for. EncryptBlock and DecryptBlock
// pass its 11 on to their caller.
int32_t Stub(const CryptoAesKey*, uint8_t*, const uint8_t*) { return 11; }

// Encrypts straight into chain, which then already holds the value the next block needs. The input
// is mixed into x before out is written, so encrypting in place works.
void PortableCbcEncrypt(const CryptoAesKey* key, uint8_t chain[16], uint8_t* out, const uint8_t* in,
                        size_t blocks) {
  for (; blocks; --blocks, in += 16, out += 16) {
    uint8_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = in[i] ^ chain[i];
    key->encrypt(key, chain, x);
    std::memcpy(out, chain, 16);
  }
}

void PortableCbcDecrypt(const CryptoAesKey* key, uint8_t chain[16], uint8_t* out, const uint8_t* in,
                        size_t blocks) {
  for (; blocks; --blocks, in += 16, out += 16) {
    uint8_t cipher[16], plain[16];
    // The ciphertext is saved first because it is the next chaining value, and writing out
    // destroys it when the buffers are the same.
    std::memcpy(cipher, in, 16);
    key->decrypt(key, plain, cipher);
    for (int i = 0; i < 16; ++i) out[i] = plain[i] ^ chain[i];
    std::memcpy(chain, cipher, 16);
  }
}

// ---- Routines on the AES instructions ----

#define AES_TARGET __attribute__((target("aes,sse2,ssse3")))

// Uses an unaligned load, so roundKeys needs no 16-byte alignment. Functions marked AES_TARGET may
// run only on a processor with these instructions, which is why CryptoAesKeySetup tests for them.
AES_TARGET inline __m128i RoundKey(const CryptoAesKey* key, uint32_t r) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(key->roundKeys + 16 * r));
}

AES_TARGET int32_t NiEncrypt(const CryptoAesKey* key, uint8_t* out, const uint8_t* in) {
  __m128i s =
      _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), RoundKey(key, 0));
  for (uint32_t r = 1; r < key->rounds; ++r) s = _mm_aesenc_si128(s, RoundKey(key, r));
  s = _mm_aesenclast_si128(s, RoundKey(key, key->rounds));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), s);
  return 0;
}

// The aesdec instruction follows the equivalent inverse cipher, so it takes the same transformed
// round keys as TableDecrypt.
AES_TARGET int32_t NiDecrypt(const CryptoAesKey* key, uint8_t* out, const uint8_t* in) {
  __m128i s = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)),
                            RoundKey(key, key->rounds));
  for (uint32_t r = key->rounds - 1; r > 0; --r) s = _mm_aesdec_si128(s, RoundKey(key, r));
  s = _mm_aesdeclast_si128(s, RoundKey(key, 0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), s);
  return 0;
}

AES_TARGET void NiCbcEncrypt(const CryptoAesKey* key, uint8_t chain[16], uint8_t* out,
                             const uint8_t* in, size_t blocks) {
  const uint32_t nr = key->rounds;
  // Fifteen entries fit the longest schedule, 14 rounds plus the initial key.
  __m128i rk[15];
  for (uint32_t r = 0; r <= nr; ++r) rk[r] = RoundKey(key, r);
  __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chain));
  for (; blocks; --blocks, in += 16, out += 16) {
    // The first round key goes in before the chaining value, off the serial path.
    c = _mm_xor_si128(c,
                      _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), rk[0]));
    for (uint32_t r = 1; r < nr; ++r) c = _mm_aesenc_si128(c, rk[r]);
    c = _mm_aesenclast_si128(c, rk[nr]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), c);
  }
  // Hands the last ciphertext block to the next call; with no blocks the chain is written back
  // unchanged.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(chain), c);
}

// Eight blocks at a time: CBC decryption of one block does not wait for the one before it.
AES_TARGET void NiCbcDecrypt(const CryptoAesKey* key, uint8_t chain[16], uint8_t* out,
                             const uint8_t* in, size_t blocks) {
  const uint32_t nr = key->rounds;
  __m128i rk[15];
  for (uint32_t r = 0; r <= nr; ++r) rk[r] = RoundKey(key, r);
  __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chain));
  const auto* src = reinterpret_cast<const __m128i*>(in);
  auto* dst = reinterpret_cast<__m128i*>(out);
  for (; blocks >= 8; blocks -= 8, src += 8, dst += 8) {
    // All eight ciphertext blocks are held in c before the first store, because they are the
    // chaining values for their successors and out may overlay in exactly.
    __m128i c[8], s[8];
    for (int i = 0; i < 8; ++i) {
      c[i] = _mm_loadu_si128(src + i);
      s[i] = _mm_xor_si128(c[i], rk[nr]);
    }
    // The round loop is outside the block loop so that eight independent aesdec operations can
    // overlap in the pipeline.
    for (uint32_t r = nr - 1; r > 0; --r)
      for (int i = 0; i < 8; ++i) s[i] = _mm_aesdec_si128(s[i], rk[r]);
    for (int i = 0; i < 8; ++i) s[i] = _mm_aesdeclast_si128(s[i], rk[0]);
    _mm_storeu_si128(dst, _mm_xor_si128(s[0], prev));
    for (int i = 1; i < 8; ++i) _mm_storeu_si128(dst + i, _mm_xor_si128(s[i], c[i - 1]));
    prev = c[7];
  }
  // Finishes the remaining zero to seven blocks: 19 blocks make two batches of eight and three
  // single passes.
  for (; blocks; --blocks, ++src, ++dst) {
    const __m128i c = _mm_loadu_si128(src);
    __m128i s = _mm_xor_si128(c, rk[nr]);
    for (uint32_t r = nr - 1; r > 0; --r) s = _mm_aesdec_si128(s, rk[r]);
    s = _mm_aesdeclast_si128(s, rk[0]);
    _mm_storeu_si128(dst, _mm_xor_si128(s, prev));
    prev = c;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(chain), prev);
}

// ---- Method tables ----

CryptoStatus ContextSize(uint32_t* size, const void*, const void*, const CryptoMethodRecord*,
                         CryptoDeviceContext*) {
  *size = sizeof(CryptoAesKey);
  return 0;
}

// The key bytes a table's class takes: a key item for class 10, else 16, 24 or 32 bytes.
template <uint32_t Class>
bool KeyBytes(const void* keyInfo, const uint8_t** bytes, uint32_t* length) {
  if (!keyInfo) return false;
  if constexpr (Class == 10) {
    const auto* item = static_cast<const CryptoItem*>(keyInfo);
    // An item with null data and zero length passes here, and CryptoAesKeySetup then rejects it
    // with 12 because nk is 0.
    if (!item->data && item->length) return false;
    *bytes = item->data;
    *length = item->length;
  } else {
    *bytes = static_cast<const uint8_t*>(keyInfo);
    *length = Class == 11 ? 16 : Class == 12 ? 24 : 32;
  }
  return true;
}

// Direction and Class are fixed by the method table, so the caller's context has to be used with
// the table that set it up. A missing key gives 15; the length check is left to CryptoAesKeySetup.
template <uint32_t Direction, uint32_t Class>
CryptoStatus KeySetup(void* context, const void* keyInfo, const void*, uint32_t,
                      const CryptoMethodRecord*, CryptoDeviceContext*, void*) {
  const uint8_t* bytes = nullptr;
  uint32_t length = 0;
  if (!KeyBytes<Class>(keyInfo, &bytes, &length)) return 15;
  return CryptoAesKeySetup(static_cast<CryptoAesKey*>(context), bytes, length, Direction);
}

// A decryption table still fills this slot, but the call returns 9 before touching the context.
template <uint32_t Direction>
CryptoStatus EncryptBlock(void* context, uint8_t* out, const uint8_t* in) {
  if (Direction != kCryptoEncrypt) return 9;
  const auto* key = static_cast<const CryptoAesKey*>(context);
  return key->encrypt(key, out, in);
}

template <uint32_t Direction>
CryptoStatus DecryptBlock(void* context, uint8_t* out, const uint8_t* in) {
  if (Direction != kCryptoDecrypt) return 9;
  const auto* key = static_cast<const CryptoAesKey*>(context);
  return key->decrypt(key, out, in);
}

CryptoStatus BlockSize(void*, uint32_t* size) {
  *size = 16;
  return 0;
}

template <uint32_t Direction, uint32_t Class>
constexpr CryptoBlockCipherMethods BlockTable() {
  return {ContextSize,
          KeySetup<Direction, Class>,
          EncryptBlock<Direction>,
          DecryptBlock<Direction>,
          BlockSize,
          nullptr,
          Class};
}

}  // namespace

// Returns 12 for an unusable length and leaves the key untouched. Lengths are rounded up to words,
// so 13 to 15 bytes pass as nk = 4 but return 0 with both stubs still installed.
int32_t CryptoAesKeySetup(CryptoAesKey* key, const uint8_t* bytes, uint32_t length,
                          uint32_t direction) {
  const uint32_t accel = CryptoAccelInUse();
  if (length > 32) return 12;
  const uint32_t nk = (length + 3) / 4;
  if (nk != 4 && nk != 6 && nk != 8) return 12;
  // Clears any earlier schedule and the CBC pointers; only the pointer for the chosen direction is
  // filled in below.
  std::memset(key, 0, sizeof *key);
  // Gives 10, 12 or 14 rounds for 4, 6 or 8 key words.
  key->rounds = nk + 6;
  key->keyLength = length;
  key->encrypt = Stub;
  key->decrypt = Stub;
  // A key that is not a whole number of words is never expanded: nothing past it is read.
  if (length != 4 * nk) return 0;
  Expand(key, bytes, nk);
  // The choice is made once per key and kept in its pointers, so block calls do not test the
  // processor again.
  const bool ni = accel & kCryptoAccelAes;
  if (direction == kCryptoEncrypt) {
    key->encrypt = ni ? NiEncrypt : TableEncrypt;
    key->cbcEncrypt = ni ? NiCbcEncrypt : PortableCbcEncrypt;
  } else {
    // Must follow Expand, which derives later words from the untransformed ones.
    InvMixRoundKeys(key);
    key->decrypt = ni ? NiDecrypt : TableDecrypt;
    key->cbcDecrypt = ni ? NiCbcDecrypt : PortableCbcDecrypt;
  }
  return 0;
}

// The row index equals the Direction argument, and the columns run through classes 10 to 13.
const CryptoBlockCipherMethods kCryptoAesBlockMethods[2][4] = {
    {BlockTable<0, 10>(), BlockTable<0, 11>(), BlockTable<0, 12>(), BlockTable<0, 13>()},
    {BlockTable<1, 10>(), BlockTable<1, 11>(), BlockTable<1, 12>(), BlockTable<1, 13>()}};
