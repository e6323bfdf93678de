// Elliptic-curve point multiplication of outside bytes: a scalar, a point and optionally a
// fixed-base table, on a named prime curve or on explicit parameters (any prime and a).
// Input: mode byte (bit 0 table, bit 1 explicit parameters, high bits the curve); for explicit
// parameters a prime length byte, a field-bits byte, the prime and a; then a scalar length byte,
// the scalar, the point (2L + 1 bytes) and the table (the rest). Never faults; a success writes
// exactly 2L + 1 bytes, and a table never changes the result for the curve's base point.
#include <cstring>
#include <vector>

#include "fuzz/harness.h"
#include "security/crypto/crypto_ec.h"

namespace {

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  std::vector<uint8_t> Take(size_t n) {
    std::vector<uint8_t> out(n, 0);
    const size_t have = at < size ? std::min(n, size - at) : 0;
    if (have) std::memcpy(out.data(), data + at, have);
    at += have;
    return out;
  }
  std::vector<uint8_t> Rest() { return Take(at < size ? size - at : 0); }
};

CryptoItem Item(std::vector<uint8_t>& v) {
  return CryptoItem{v.data(), static_cast<uint32_t>(v.size())};
}

int32_t Run(const CryptoECParams& params, std::vector<uint8_t>& k, std::vector<uint8_t>& point,
            std::vector<uint8_t>* table, std::vector<uint8_t>& out) {
  CryptoItem scalar = Item(k), p = Item(point);
  CryptoItem t = table ? Item(*table) : CryptoItem{};
  uint32_t length = 0;
  const int32_t status = CryptoECMultiplyPoint(&scalar, &p, table ? &t : nullptr, out.data(),
                                               &length, static_cast<uint32_t>(out.size()), &params);
  if (status == 0) FuzzCheck(length == point.size(), "a success writes 2L + 1 bytes");
  return status;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  const uint8_t mode = in.Byte();
  CryptoECCurveRecord curve{};
  if (CryptoECLookupCurve(4116 + (mode >> 4) % 9, &curve) != 0) return 0;
  auto item = [](std::vector<uint8_t>& v) {
    return CryptoItem{v.data(), static_cast<uint32_t>(v.size())};
  };
  auto copy = [](const CryptoECBytes& b) {
    return std::vector<uint8_t>(b.data, b.data + b.length);
  };
  std::vector<uint8_t> prime = copy(curve.fieldSpec), a = copy(curve.coeffA);
  std::vector<uint8_t> base = copy(curve.basePoint);
  uint32_t fieldBits = curve.fieldBits;
  if (mode & 2) {
    const size_t primeLength = in.Byte() % 64 + 1;
    fieldBits = in.Byte() % (8 * primeLength + 9);
    prime = in.Take(primeLength);
    a = in.Take(primeLength);
  }
  CryptoECParams params{};
  params.fieldSpec = item(prime);
  params.coeffA = item(a);
  params.basePoint = item(base);
  params.fieldBits = fieldBits;
  CryptoECInstallPrimeMethods(&params);

  const size_t L = (fieldBits + 7) / 8;
  std::vector<uint8_t> k = in.Take(in.Byte() % 72);
  std::vector<uint8_t> point = in.Take(2 * L + 1);
  std::vector<uint8_t> table = in.Rest();
  std::vector<uint8_t> out(2 * L + 1);
  const int32_t status = Run(params, k, point, (mode & 1) ? &table : nullptr, out);

  // On a named curve, the base point with a table made for it agrees with the general method.
  if (!(mode & 2) && status == 0 && point == base && !k.empty() && (mode & 4)) {
    CryptoECLayout layout;
    CryptoECTableLayout(&params, &layout, 0);
    std::vector<uint8_t> built(layout.size);
    uint32_t builtSize = 0;
    CryptoItem p = item(base);
    FuzzCheck(CryptoECBuildTable(&params, &p, 0, built.data(), &builtSize,
                                 static_cast<uint32_t>(built.size())) == 0,
              "a table of the base point builds");
    built.resize(builtSize);
    std::vector<uint8_t> general(out.size());
    std::vector<uint8_t> fixed(out.size());
    FuzzCheck(Run(params, k, point, nullptr, general) == 0, "general method succeeds");
    FuzzCheck(Run(params, k, point, &built, fixed) == 0, "fixed-base method succeeds");
    FuzzCheck(general == fixed, "both methods agree");
  }
  return 0;
}
