// Montgomery products of 8 words and prime256v1 point multiplication (general method and
// fixed-base table) against the system's libcrypto (BN_mod_mul_montgomery, EC_POINT_mul with a
// variable point and with the generator).
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <cstdint>
#include <vector>

#include "bench/filter_bench_util.h"
#include "security/crypto/crypto_bignum.h"
#include "security/crypto/crypto_ec.h"

namespace {

// Times single Montgomery products and single point multiplications, in the library and in
// libcrypto, on equal operands made by the fixed-seed Filler. Bignums, contexts, curve parameters
// and the fixed-base table are prepared before the timed loops. MultiplyOurs and MultiplyLibcrypto
// each serve two benchmarks, and their flag picks the method. The library's benchmarks call
// NeedThread before any other library function.
void NeedThread() { filter_bench::SetUpThread(); }

std::vector<uint8_t> Filler(size_t length, uint32_t seed) {
  std::vector<uint8_t> data(length);
  for (auto& b : data) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 16);
  }
  return data;
}

// A 256-bit scalar below the group order.
std::vector<uint8_t> Scalar() {
  std::vector<uint8_t> k = Filler(32, 7);
  // Clearing the top bit keeps the scalar below 2^255, while the group order is just under 2^256,
  // so no comparison or reduction is needed.
  k[0] &= 0x7F;
  return k;
}

// The prime256v1 modulus and two operands below it.
const std::vector<uint8_t> kPrime = {
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

void BM_MontMultiply8Ours(benchmark::State& state) {
  NeedThread();
  CryptoBigNum m, a, b, r;
  for (CryptoBigNum* n : {&m, &a, &b, &r}) CryptoBigNumInit(n);
  // 31 bytes give values below 2^248, so both operands are under the 256-bit modulus. The two
  // seeds make them differ.
  const std::vector<uint8_t> x = Filler(31, 1), y = Filler(31, 2);
  CryptoBigNumFromBytes(kPrime.data(), 32, &m);
  CryptoBigNumFromBytes(x.data(), 31, &a);
  CryptoBigNumFromBytes(y.data(), 31, &b);
  uint32_t n0 = 0;
  // The constant depends on the modulus alone, so one computation serves every product in the
  // loop.
  CryptoBigNumMontConstant(&m, &n0);
  for (auto _ : state) {
    CryptoBigNumMontMultiply(&a, &b, &m, n0, &r);
    benchmark::DoNotOptimize(r.digits);
  }
  for (CryptoBigNum* n : {&m, &a, &b, &r}) CryptoBigNumFree(n);
}

void BM_MontMultiply8Libcrypto(benchmark::State& state) {
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM* m = BN_bin2bn(kPrime.data(), 32, nullptr);
  const std::vector<uint8_t> x = Filler(31, 1), y = Filler(31, 2);
  BIGNUM* a = BN_bin2bn(x.data(), 31, nullptr);
  BIGNUM* b = BN_bin2bn(y.data(), 31, nullptr);
  BIGNUM* r = BN_new();
  BN_MONT_CTX* mont = BN_MONT_CTX_new();
  BN_MONT_CTX_set(mont, m, ctx);
  for (auto _ : state) {
    // The operands are not converted to Montgomery form. The result is a * b * R^-1 mod m, which
    // nothing reads; only the cost of the product matters.
    BN_mod_mul_montgomery(r, a, b, mont, ctx);
    benchmark::DoNotOptimize(r);
  }
  BN_MONT_CTX_free(mont);
  for (BIGNUM* n : {m, a, b, r}) BN_free(n);
  BN_CTX_free(ctx);
}

// Keeps the curve record, the parameters and the table together because they depend on each other:
// params holds pointers to the bytes the record refers to, not copies, and the table is built from
// params.
struct Prime256 {
  CryptoECParams params{};
  CryptoECCurveRecord curve{};
  std::vector<uint8_t> table;
  Prime256() {
    CryptoECLookupCurve(4122, &curve);
    auto item = [](const CryptoECBytes& b) {
      return CryptoItem{const_cast<uint8_t*>(b.data), b.length};
    };
    params.fieldSpec = item(curve.fieldSpec);
    params.coeffA = item(curve.coeffA);
    params.coeffB = item(curve.coeffB);
    params.basePoint = item(curve.basePoint);
    params.order = item(curve.order);
    params.cofactor = item(curve.cofactor);
    params.fieldBits = curve.fieldBits;
    CryptoECInstallPrimeMethods(&params);
    CryptoECLayout layout;
    CryptoECTableLayout(&params, &layout, 0);
    // layout.size is the capacity for the build, which reports the length it used in size. The
    // table is then cut to that length, because MultiplyOurs passes table.size() on as the length
    // of the item.
    table.resize(layout.size);
    uint32_t size = 0;
    CryptoECBuildTable(&params, &params.basePoint, 0, table.data(), &size,
                       static_cast<uint32_t>(table.size()));
    table.resize(size);
  }
};

void MultiplyOurs(benchmark::State& state, bool fixedBase) {
  NeedThread();
  // Static, so both library benchmarks share one table, built by whichever runs first. It must
  // stay after NeedThread, since the constructor calls the library.
  static Prime256 curve;
  std::vector<uint8_t> k = Scalar();
  CryptoItem scalar{k.data(), 32};
  CryptoItem table{curve.table.data(), static_cast<uint32_t>(curve.table.size())};
  // An uncompressed point is one format byte and two 32-byte coordinates: 1 + 32 + 32 = 65.
  uint8_t out[65];
  uint32_t length = 0;
  for (auto _ : state) {
    // The table is the only difference between the two benchmarks; a null one selects the general
    // method for the same scalar and base point.
    CryptoECMultiplyPoint(&scalar, &curve.params.basePoint, fixedBase ? &table : nullptr, out,
                          &length, sizeof out, &curve.params);
    benchmark::DoNotOptimize(out);
  }
}

void BM_P256GeneralOurs(benchmark::State& state) { MultiplyOurs(state, false); }
void BM_P256FixedBaseOurs(benchmark::State& state) { MultiplyOurs(state, true); }

void MultiplyLibcrypto(benchmark::State& state, bool generator) {
  EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  BN_CTX* ctx = BN_CTX_new();
  const std::vector<uint8_t> k = Scalar();
  BIGNUM* scalar = BN_bin2bn(k.data(), 32, nullptr);
  EC_POINT* r = EC_POINT_new(group);
  // The group owns this point, so it is not freed below and must not be used after EC_GROUP_free.
  const EC_POINT* g = EC_GROUP_get0_generator(group);
  for (auto _ : state) {
    // Both branches compute the same point. The first gives the scalar as the generator's factor;
    // the second passes the generator as an ordinary point, to time the variable-point case.
    if (generator)
      EC_POINT_mul(group, r, scalar, nullptr, nullptr, ctx);
    else
      EC_POINT_mul(group, r, nullptr, g, scalar, ctx);
    benchmark::DoNotOptimize(r);
  }
  EC_POINT_free(r);
  BN_free(scalar);
  BN_CTX_free(ctx);
  EC_GROUP_free(group);
}

void BM_P256VariablePointLibcrypto(benchmark::State& state) { MultiplyLibcrypto(state, false); }
void BM_P256GeneratorLibcrypto(benchmark::State& state) { MultiplyLibcrypto(state, true); }

}  // namespace

BENCHMARK(BM_MontMultiply8Ours);
BENCHMARK(BM_MontMultiply8Libcrypto);
BENCHMARK(BM_P256GeneralOurs);
BENCHMARK(BM_P256FixedBaseOurs);
BENCHMARK(BM_P256VariablePointLibcrypto);
BENCHMARK(BM_P256GeneratorLibcrypto);
