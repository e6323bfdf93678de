// Modular arithmetic: reduction, sums, differences, products and inverses modulo a
// multi-precision modulus.
#include <cstdint>

#include "security/crypto/crypto_bignum.h"

namespace {

// Both tests look at a single word and so need normal form.
bool IsZero(const CryptoBigNum* n) { return n->length == 1 && n->digits[0] == 0; }
bool IsOne(const CryptoBigNum* n) { return n->length == 1 && n->digits[0] == 1; }

// Records freed on every way out.
template <int N>
struct Locals {
  CryptoBigNum v[N];
  Locals() {
    for (auto& n : v) CryptoBigNumInit(&n);
  }
  // Freeing clears the words too, so intermediate values are wiped on early returns as well.
  ~Locals() {
    for (auto& n : v) CryptoBigNumFree(&n);
  }
  CryptoBigNum* operator[](int i) { return &v[i]; }
};

}  // namespace

// The quotient is a by-product that is dropped with the temporary.
int32_t CryptoBigNumMod(const CryptoBigNum* a, const CryptoBigNum* m, CryptoBigNum* r) {
  Locals<1> q;
  return CryptoBigNumDivide(a, m, q[0], r);
}

int32_t CryptoBigNumModAdd(const CryptoBigNum* a, const CryptoBigNum* b, const CryptoBigNum* m,
                           CryptoBigNum* r) {
  int32_t status = CryptoBigNumAdd(a, b, r);
  if (status != 0 || CryptoBigNumCompare(r, m) < 0) return status;
  // One subtraction is enough when both operands are below m: modulo 7, 5 + 6 = 11 becomes 4.
  // Larger operands may need the division below: 20 + 6 = 26 becomes 19, which is reduced to 5.
  if ((status = CryptoBigNumSubtractFrom(m, r)) != 0) return status;
  if (CryptoBigNumCompare(r, m) < 0) return 0;
  Locals<1> t;
  if ((status = CryptoBigNumCopy(r, t[0])) != 0) return status;
  return CryptoBigNumMod(t[0], m, r);
}

int32_t CryptoBigNumModSubtract(const CryptoBigNum* a, const CryptoBigNum* b, const CryptoBigNum* m,
                                CryptoBigNum* r) {
  int32_t status = 0;
  if (CryptoBigNumCompare(a, b) < 0) {
    // With b - a at most m the result a + m - b needs no temporary.
    if (CryptoBigNumCompare(b, m) <= 0) {
      // Adding m first keeps the subtraction from going below zero, as b is at most m here. For 3
      // - 5 modulo 7 this gives 10 - 5 = 5. The operand b is read after r is written, so r must be
      // a separate record.
      if ((status = CryptoBigNumAdd(a, m, r)) != 0) return status;
      if ((status = CryptoBigNumSubtractFrom(b, r)) != 0) return status;
      return CryptoBigNumCompare(r, m) == 0 ? CryptoBigNumSetWord(0, r) : 0;
    }
    Locals<1> t;
    if ((status = CryptoBigNumSubtract(b, a, t[0])) != 0) return status;
    // A difference equal to m can skip the reduction, because m minus it is already 0.
    if (CryptoBigNumCompare(t[0], m) > 0) {
      // The result record holds the difference for a moment so that the reduced value can go back
      // into the temporary.
      if ((status = CryptoBigNumCopy(t[0], r)) != 0 || (status = CryptoBigNumMod(r, m, t[0])) != 0)
        return status;
      // A multiple of m must give 0; the subtraction below would give m itself.
      if (IsZero(t[0])) return CryptoBigNumSetWord(0, r);
    }
    return CryptoBigNumSubtract(m, t[0], r);
  }
  if ((status = CryptoBigNumSubtract(a, b, r)) != 0 || CryptoBigNumCompare(r, m) < 0) return status;
  Locals<1> t;
  if ((status = CryptoBigNumCopy(r, t[0])) != 0) return status;
  return CryptoBigNumMod(t[0], m, r);
}

// The full product is formed in a temporary before it is reduced, so the operands need not be
// below m.
int32_t CryptoBigNumModMultiply(const CryptoBigNum* a, const CryptoBigNum* b, const CryptoBigNum* m,
                                CryptoBigNum* r) {
  Locals<1> t;
  const int32_t status = CryptoBigNumMultiply(a, b, t[0]);
  return status != 0 ? status : CryptoBigNumMod(t[0], m, r);
}

// Euclid's algorithm that also tracks how each remainder is made up of the two operands. The
// larger operand is L and the smaller S, and coefL and coefS point back to the matching output, so
// the order of a and b does not matter to the caller.
int32_t CryptoBigNumExtendedGcd(const CryptoBigNum* a, const CryptoBigNum* b, CryptoBigNum* u,
                                CryptoBigNum* v, CryptoBigNum* g) {
  const bool aLarger = CryptoBigNumCompare(a, b) >= 0;
  const CryptoBigNum* L = aLarger ? a : b;
  const CryptoBigNum* S = aLarger ? b : a;
  CryptoBigNum* coefL = aLarger ? u : v;
  CryptoBigNum* coefS = aLarger ? v : u;
  int32_t status = 0;
  if (IsZero(S)) {
    if (IsZero(L)) return kBigNumGcdOfZeros;
    if ((status = CryptoBigNumCopy(L, g)) != 0 || (status = CryptoBigNumSetWord(0, coefL)) != 0)
      return status;
    return CryptoBigNumSetWord(1, coefS);
  }
  // Remainders r, coefficients s of L and t of S as magnitudes with sign words, three of each
  // in rotation; q and p are scratch.
  enum { kR = 0, kS = 3, kT = 6, kQ = 9, kP = 10 };
  Locals<11> x;
  // Magnitudes are unsigned, so each coefficient has its sign beside it at the same index and
  // rotates with it.
  int32_t sSign[3] = {1, 1, 1}, tSign[3] = {1, 1, 1};
  // The starting rows state L = 1 L + 0 S and S = 0 L + 1 S. Every later row keeps the rule r = s
  // L + t S.
  if ((status = CryptoBigNumCopy(L, x[kR + 0])) != 0 ||
      (status = CryptoBigNumCopy(S, x[kR + 1])) != 0 ||
      (status = CryptoBigNumSetWord(1, x[kS + 0])) != 0 ||
      (status = CryptoBigNumSetWord(0, x[kS + 1])) != 0 ||
      (status = CryptoBigNumSetWord(0, x[kT + 0])) != 0 ||
      (status = CryptoBigNumSetWord(1, x[kT + 1])) != 0)
    return status;
  int32_t older = 0, newer = 1;
  for (;;) {
    const int32_t next = 3 - older - newer;
    if ((status = CryptoBigNumDivide(x[kR + older], x[kR + newer], x[kQ], x[kR + next])) != 0)
      return status;
    // Leaves before the coefficients are updated, so those at newer belong to the last non-zero
    // remainder, which is the gcd.
    if (IsZero(x[kR + next])) break;
    // s(next) = s(older) - q s(newer), and the same for t.
    if ((status = CryptoBigNumMultiply(x[kQ], x[kS + newer], x[kP])) != 0 ||
        (status = CryptoBigNumSignedSubtract(x[kS + older], sSign[older], x[kP], sSign[newer],
                                             x[kS + next], &sSign[next])) != 0 ||
        (status = CryptoBigNumMultiply(x[kQ], x[kT + newer], x[kP])) != 0 ||
        (status = CryptoBigNumSignedSubtract(x[kT + older], tSign[older], x[kP], tSign[newer],
                                             x[kT + next], &tSign[next])) != 0)
      return status;
    older = newer;
    newer = next;
  }
  if ((status = CryptoBigNumCopy(x[kR + newer], g)) != 0) return status;
  // One coefficient is negative (or zero); it is made non-negative modulo the other operand.
  if (sSign[newer] < 0 && !IsZero(x[kS + newer])) {
    // The magnitude of s is at most S divided by the gcd, so this does not go below zero. The
    // signs of s and t alternate, so t is not negative here and is copied as it stands.
    if ((status = CryptoBigNumSubtract(S, x[kS + newer], coefL)) != 0) return status;
    return CryptoBigNumCopy(x[kT + newer], coefS);
  }
  if ((status = CryptoBigNumCopy(x[kS + newer], coefL)) != 0) return status;
  // For L = 7 and S = 3 the loop ends with 1 = 1 * 7 - 2 * 3, so t = -2 becomes 7 - 2 = 5, and 5 *
  // 3 = 15 is 1 modulo 7. The zero test is needed because a zero can carry a negative sign.
  if (tSign[newer] < 0 && !IsZero(x[kT + newer]))
    return CryptoBigNumSubtract(L, x[kT + newer], coefS);
  return CryptoBigNumCopy(x[kT + newer], coefS);
}

int32_t CryptoBigNumModInverseEuclid(const CryptoBigNum* a, const CryptoBigNum* m,
                                     CryptoBigNum* r) {
  // This route accepts only a below m.
  if (CryptoBigNumCompare(a, m) >= 0)
    return m->digits[m->length - 1] != 0 ? kBigNumNotBelowModulus : kBigNumBadModulus;
  Locals<2> x;
  // The coefficient of a goes straight into r. It is the inverse when the gcd is 1, as the
  // multiple of m vanishes modulo m; with any other gcd r is still written but holds no inverse.
  const int32_t status = CryptoBigNumExtendedGcd(a, m, r, x[0], x[1]);
  if (status != 0) return status;
  return IsOne(x[1]) ? 0 : kBigNumNotInvertible;
}

int32_t CryptoBigNumModInverse(const CryptoBigNum* a, const CryptoBigNum* m, CryptoBigNum* r) {
  // The halving below needs an odd modulus, because it adds m to make an odd coefficient even.
  if (m->length <= 0 || CryptoBigNumIsEven(m)) return CryptoBigNumModInverseEuclid(a, m, r);
  // Halving algorithm with u = x1 a and v = x2 a modulo m.
  enum { kU, kV, kX1, kX2 };
  Locals<4> x;
  int32_t status = 0;
  if ((status = CryptoBigNumCopy(a, x[kU])) != 0 || (status = CryptoBigNumCopy(m, x[kV])) != 0 ||
      (status = CryptoBigNumSetWord(1, x[kX1])) != 0 ||
      (status = CryptoBigNumSetWord(0, x[kX2])) != 0)
    return status;
  // Divides w by 2 until it is odd and halves its coefficient modulo m alongside. An odd
  // coefficient gets m added first, which does not change it modulo m: with m = 7, 3 becomes 10
  // and then 5. A zero w would loop forever, so w must be non-zero.
  auto halve = [&](CryptoBigNum* w, CryptoBigNum* coefficient) -> int32_t {
    while (CryptoBigNumIsEven(w)) {
      CryptoBigNumHalve(w);
      if (CryptoBigNumIsOdd(coefficient)) {
        const int32_t s = CryptoBigNumAddTo(m, coefficient);
        if (s != 0) return s;
      }
      CryptoBigNumHalve(coefficient);
    }
    return 0;
  };
  // Subtracts the smaller value from the larger and does the same to the coefficients; m is added
  // beforehand where the coefficient would drop below zero.
  auto step = [&](CryptoBigNum* big, CryptoBigNum* small, CryptoBigNum* xBig,
                  CryptoBigNum* xSmall) -> int32_t {
    int32_t s = CryptoBigNumSubtractFrom(small, big);
    if (s == 0 && CryptoBigNumCompare(xBig, xSmall) < 0) s = CryptoBigNumAddTo(m, xBig);
    if (s == 0) s = CryptoBigNumSubtractFrom(xSmall, xBig);
    return s;
  };
  // For a = 3 and m = 7, u and v go from 3, 7 to 3, 4, then 3, 1, then 2, 1 and 1, 1, and end at
  // 0, 1 with x2 = 5, the inverse. Both are odd after halving, so every difference is even and can
  // be halved in the next round.
  while (!IsZero(x[kU])) {
    if ((status = halve(x[kU], x[kX1])) != 0 || (status = halve(x[kV], x[kX2])) != 0) return status;
    // When the two are equal u is reduced, so only u can reach zero; v stays non-zero and ends as
    // the gcd.
    status = CryptoBigNumCompare(x[kU], x[kV]) < 0 ? step(x[kV], x[kU], x[kX2], x[kX1])
                                                   : step(x[kU], x[kV], x[kX1], x[kX2]);
    if (status != 0) return status;
  }
  // A gcd other than 1 means there is no inverse, and the Euclidean routine is left to pick the
  // status.
  if (!IsOne(x[kV])) return CryptoBigNumModInverseEuclid(a, m, r);
  return CryptoBigNumMod(x[kX2], m, r);
}
