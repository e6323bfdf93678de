// Point multiplication on curves over prime fields: Jacobian coordinates in Montgomery form,
// doubling and addition, the affine conversion and the general scan of k and 3k.
#include <cstdint>

#include "security/crypto/crypto_ec.h"
#include "security/crypto/crypto_host.h"

namespace {

// Must equal the count of number pointers in CryptoECContext: it sizes the block and bounds the
// loops that link, initialise and free them.
constexpr int kNumbers = 20;

// Relies on zero being held as one digit of value 0, the form CryptoECToAffine also builds.
bool IsZero(const CryptoBigNum* n) { return n->length == 1 && n->digits[0] == 0; }

// r = 2a and r = 3a (through t) modulo p.
int32_t Twice(CryptoECContext* c, const CryptoBigNum* a, CryptoBigNum* r,
              const CryptoECFieldMethods* f) {
  return f->modAdd(a, a, c->p, r);
}
// `t` receives 2a and `a` is read again afterwards, so the two must be different numbers.
int32_t Thrice(CryptoECContext* c, const CryptoBigNum* a, CryptoBigNum* t, CryptoBigNum* r,
               const CryptoECFieldMethods* f) {
  CRYPTO_EC_TRY(Twice(c, a, t, f));
  return f->modAdd(t, a, c->p, r);
}

// M = 3 X^2 + a Z^4, all in Montgomery form. The slope procedures use t2 to t5 as scratch, so `m`
// may be t1, as CryptoECDouble passes it, and x and z must lie outside the scratch.
int32_t SlopeGeneral(CryptoECContext* c, const CryptoBigNum* x, const CryptoBigNum* z,
                     CryptoBigNum* m, const CryptoECFieldMethods* f) {
  CRYPTO_EC_TRY(f->montSquare(x, c->p, c->n0, c->t2));
  CRYPTO_EC_TRY(Thrice(c, c->t2, c->t3, c->t4, f));
  CRYPTO_EC_TRY(f->montSquare(z, c->p, c->n0, c->t2));
  CRYPTO_EC_TRY(f->montSquare(c->t2, c->p, c->n0, c->t3));
  CRYPTO_EC_TRY(f->montMultiply(c->t3, c->aMont, c->p, c->n0, c->t5));
  return f->modAdd(c->t4, c->t5, c->p, m);
}

// With a = 0 the Z term vanishes and M = 3 X^2.
int32_t SlopeAZero(CryptoECContext* c, const CryptoBigNum* x, const CryptoBigNum*, CryptoBigNum* m,
                   const CryptoECFieldMethods* f) {
  CRYPTO_EC_TRY(f->montSquare(x, c->p, c->n0, c->t2));
  return Thrice(c, c->t2, c->t3, m, f);
}

// With a = 1 the Z^4 term is added as it stands, so aMont is not read.
int32_t SlopeAOne(CryptoECContext* c, const CryptoBigNum* x, const CryptoBigNum* z, CryptoBigNum* m,
                  const CryptoECFieldMethods* f) {
  CRYPTO_EC_TRY(f->montSquare(x, c->p, c->n0, c->t2));
  CRYPTO_EC_TRY(Thrice(c, c->t2, c->t3, c->t4, f));
  CRYPTO_EC_TRY(f->montSquare(z, c->p, c->n0, c->t2));
  CRYPTO_EC_TRY(f->montSquare(c->t2, c->p, c->n0, c->t3));
  return f->modAdd(c->t4, c->t3, c->p, m);
}

// With a = -3, M = 3 (X - Z^2)(X + Z^2), which equals 3 X^2 - 3 Z^4 and needs fewer
// multiplications than the general form.
int32_t SlopeAMinus3(CryptoECContext* c, const CryptoBigNum* x, const CryptoBigNum* z,
                     CryptoBigNum* m, const CryptoECFieldMethods* f) {
  CRYPTO_EC_TRY(f->montSquare(z, c->p, c->n0, c->t2));
  CRYPTO_EC_TRY(f->modSubtract(x, c->t2, c->p, c->t3));
  CRYPTO_EC_TRY(f->modAdd(x, c->t2, c->p, c->t4));
  CRYPTO_EC_TRY(f->montMultiply(c->t3, c->t4, c->p, c->n0, c->t5));
  return Thrice(c, c->t5, c->t2, m, f);
}

// True for a length of 0 as well, so an empty scalar counts as zero.
bool AllZero(const uint8_t* bytes, uint64_t length) {
  for (uint64_t i = 0; i < length; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

}  // namespace

// toBytes puts the value at the start of `out`; it is then moved to the right end and the gap
// cleared. With room 32 and a 30-byte value, the bytes move to out + 2 and out[0] and out[1]
// become 0. Clearing before the move would destroy the value, and the ranges may overlap.
int32_t CryptoECWriteCoordinate(const CryptoECFieldMethods* f, const CryptoBigNum* v, uint8_t* out,
                                uint32_t room) {
  uint32_t length = 0;
  CRYPTO_EC_TRY(f->toBytes(v, room, &length, out));
  CryptoHostMemMove(out + (room - length), out, length);
  CryptoHostMemSet(out, 0, room - length);
  return 0;
}

// The slot must hold null on entry, so a context still in use is not lost. The numbers sit
// directly behind the record in the same block, and CryptoECFreeContext finds them again by that
// position.
int32_t CryptoECNewContext(CryptoECContext** slot, const CryptoECFieldMethods* f) {
  if (*slot) return kCryptoECContextInUse;
  const size_t size = sizeof(CryptoECContext) + kNumbers * sizeof(CryptoBigNum);
  auto* c = static_cast<CryptoECContext*>(CryptoHostMalloc(size));
  if (!c) return kCryptoECNoMemory;
  CryptoHostMemSet(c, 0, size);
  auto* numbers = reinterpret_cast<CryptoBigNum*>(c + 1);
  CryptoBigNum** links[kNumbers] = {&c->k,  &c->k3, &c->p,  &c->px, &c->py, &c->pz,    &c->nx,
                                    &c->ny, &c->nz, &c->qx, &c->qy, &c->qz, &c->aMont, &c->t1,
                                    &c->t2, &c->t3, &c->t4, &c->t5, &c->t6, &c->one};
  for (int i = 0; i < kNumbers; ++i) {
    *links[i] = &numbers[i];
    f->init(&numbers[i]);
  }
  *slot = c;
  return 0;
}

// An empty slot is accepted. The numbers are freed before the block because their records live
// inside it, and the slot is reset so that a second call does nothing.
int32_t CryptoECFreeContext(CryptoECContext** slot, const CryptoECFieldMethods* f) {
  CryptoECContext* c = *slot;
  if (!c) return 0;
  auto* numbers = reinterpret_cast<CryptoBigNum*>(c + 1);
  for (int i = 0; i < kNumbers; ++i) f->free(&numbers[i]);
  CryptoHostMemSet(c, 0, sizeof *c);
  CryptoHostFree(c);
  *slot = nullptr;
  return 0;
}

// Picks the cheapest slope procedure that fits a. The general one is set first and stays valid for
// every a, so each early return below is correct, merely slower for a special value that goes
// unrecognised.
int32_t CryptoECSelectDoubling(const uint8_t* a, uint32_t aLength, const uint8_t* p,
                               uint32_t pLength, int32_t* kind, CryptoECSlopeProc* slope) {
  *kind = -1;
  *slope = SlopeGeneral;
  if (aLength == 0) return 0;
  bool leadingZero = true;
  for (uint32_t i = 0; i + 1 < aLength; ++i) leadingZero = leadingZero && a[i] == 0;
  if (leadingZero && a[aLength - 1] <= 1) {
    *kind = a[aLength - 1];
    *slope = a[aLength - 1] == 0 ? SlopeAZero : SlopeAOne;
    return 0;
  }
  // The comparison below pairs bytes by position and so needs encodings of equal length.
  if (aLength != pLength) return 0;
  // a = p - 3, compared from the low byte with the borrow carried up.
  uint32_t borrow = 3;
  // Example with p = 01 01 and a = 00 FE: the low byte gives 1 - 3 = -2, stored as FE with borrow
  // 1; the next gives 1 - 1 = 0 with borrow 0, so a matches p - 3.
  for (uint32_t i = aLength; i-- > 0;) {
    const int32_t expected = static_cast<int32_t>(p[i]) - static_cast<int32_t>(borrow);
    if (a[i] != static_cast<uint8_t>(expected)) return 0;
    borrow = expected < 0 ? 1 : 0;
  }
  // A borrow left after the top byte means p is below 3, and the match is not a real p - 3.
  if (borrow == 0) {
    *kind = -3;
    *slope = SlopeAMinus3;
  }
  return 0;
}

// Fills the context for one multiplication: p and its Montgomery constant first, since the
// conversions depend on p, then P in (px, py, pz) and -P in (nx, ny, nz). The point must already
// be checked to hold 1 + 2L bytes, as both callers do.
int32_t CryptoECLoadContext(CryptoECContext* c, const CryptoECFieldMethods* f,
                            const CryptoECParams* params, const CryptoItem* scalar,
                            const CryptoItem* point, const CryptoItem* table) {
  // Rounds up to whole bytes: 521 bits give (521 + 7) / 8 = 66.
  const uint32_t L = (params->fieldBits + 7u) / 8u;
  c->coordLength = L;
  c->pointLength = 2 * L;
  CRYPTO_EC_TRY(f->fromBytes(params->fieldSpec.data, params->fieldSpec.length, c->p));
  // CryptoECBuildTable passes no scalar and uses k for a coordinate instead.
  if (scalar) CRYPTO_EC_TRY(f->fromBytes(scalar->data, scalar->length, c->k));
  CRYPTO_EC_TRY(f->montConstant(c->p, &c->n0));
  uint32_t word = 1;
  const CryptoBigNum oneWord = {1, 1, &word};
  // The Montgomery form of 1, which serves as Z wherever an affine point enters the Jacobian
  // formulas.
  CRYPTO_EC_TRY(f->toMont(&oneWord, c->p, c->one));
  CRYPTO_EC_TRY(f->fromBytes(point->data + 1, L, c->t1));
  CRYPTO_EC_TRY(f->toMont(c->t1, c->p, c->px));
  CRYPTO_EC_TRY(f->fromBytes(point->data + 1 + L, L, c->t1));
  CRYPTO_EC_TRY(f->toMont(c->t1, c->p, c->py));
  CRYPTO_EC_TRY(f->copy(c->one, c->pz));
  CRYPTO_EC_TRY(f->copy(c->px, c->nx));
  // The negative of (X, Y) is (X, p - Y).
  CRYPTO_EC_TRY(f->modSubtract(c->p, c->py, c->p, c->ny));
  CRYPTO_EC_TRY(f->copy(c->one, c->nz));
  if (table) {
    // A table starts with its window byte and the base point in Montgomery form.
    if (table->length < 1 + 2 * static_cast<uint64_t>(L)) return kCryptoECNotATable;
    CRYPTO_EC_TRY(f->fromBytes(table->data + 1, L, c->t1));
    CRYPTO_EC_TRY(f->fromBytes(table->data + 1 + L, L, c->t2));
    // Both sides are in Montgomery form, so they compare directly. A table made for another base
    // point is refused here, and CryptoECMultiplyPoint then works without it.
    if (f->compare(c->t1, c->px) != 0 || f->compare(c->t2, c->py) != 0) return kCryptoECNotATable;
  }
  int32_t kind = 0;
  CRYPTO_EC_TRY(f->selectDoubling(params->coeffA.data, params->coeffA.length,
                                  params->fieldSpec.data, params->fieldSpec.length, &kind,
                                  &c->slopeProc));
  // Only the general slope reads aMont, so it is loaded for that case alone.
  if (kind == -1) {
    CRYPTO_EC_TRY(f->fromBytes(params->coeffA.data, params->coeffA.length, c->t1));
    CRYPTO_EC_TRY(f->toMont(c->t1, c->p, c->aMont));
  }
  return 0;
}

// Doubles in place. On y^2 = x^3 + 1 the point (2, 3) with Z = 1 gives M = 12, Z' = 6, S = 72, T =
// 648, X' = 144 - 144 = 0 and Y' = 12 * 72 - 648 = 216; dividing by Z'^2 and Z'^3 yields (0, 1).
int32_t CryptoECDouble(CryptoECContext* c, CryptoBigNum* x, CryptoBigNum* y, CryptoBigNum* z,
                       uint32_t* finite, const CryptoECFieldMethods* f) {
  if (!*finite) return 0;
  // A point of order two doubles to infinity.
  if (IsZero(y)) {
    *finite = 0;
    return 0;
  }
  CryptoBigNum* p = c->p;
  const uint32_t n0 = c->n0;
  // M comes first because it needs the old Z, which is overwritten two steps later, and because
  // the slope procedure spoils t2 to t5.
  CRYPTO_EC_TRY(c->slopeProc(c, x, z, c->t1, f));          // M
  CRYPTO_EC_TRY(f->montMultiply(y, z, p, n0, c->t2));      // Y Z
  CRYPTO_EC_TRY(Twice(c, c->t2, z, f));                    // Z' = 2 Y Z
  CRYPTO_EC_TRY(f->montSquare(y, p, n0, c->t2));           // Y^2
  CRYPTO_EC_TRY(f->montMultiply(x, c->t2, p, n0, c->t3));  // X Y^2
  CRYPTO_EC_TRY(Twice(c, c->t3, c->t4, f));
  CRYPTO_EC_TRY(Twice(c, c->t4, c->t3, f));           // S = 4 X Y^2
  CRYPTO_EC_TRY(f->montSquare(c->t2, p, n0, c->t4));  // Y^4
  CRYPTO_EC_TRY(Twice(c, c->t4, c->t5, f));
  CRYPTO_EC_TRY(Twice(c, c->t5, c->t4, f));
  CRYPTO_EC_TRY(Twice(c, c->t4, c->t5, f));                    // T = 8 Y^4
  CRYPTO_EC_TRY(f->montSquare(c->t1, p, n0, c->t4));           // M^2
  CRYPTO_EC_TRY(Twice(c, c->t3, c->t6, f));                    // 2 S
  CRYPTO_EC_TRY(f->modSubtract(c->t4, c->t6, p, x));           // X' = M^2 - 2 S
  CRYPTO_EC_TRY(f->modSubtract(c->t3, x, p, c->t4));           // S - X'
  CRYPTO_EC_TRY(f->montMultiply(c->t1, c->t4, p, n0, c->t6));  // M (S - X')
  return f->modSubtract(c->t6, c->t5, p, y);                   // Y' = M (S - X') - T
}

// Adds the second point into the first. `second` is 0 when the second point is infinity; with
// `z2IsOne` set, z2 is not read. The second point must not live in t1 to t6, which are
// overwritten. Adding (0, 1) to (2, 3) on y^2 = x^3 + 1 gives W = 2, T = 2, R = 2, M = 4, Z = 2, X
// = 4 - 8 = -4 and 2 Y = 32 - 32 = 0, that is (-1, 0).
int32_t CryptoECAdd(CryptoECContext* c, const CryptoBigNum* x2, const CryptoBigNum* y2,
                    const CryptoBigNum* z2, uint32_t second, uint32_t z2IsOne, CryptoBigNum* x1,
                    CryptoBigNum* y1, CryptoBigNum* z1, uint32_t* finite,
                    const CryptoECFieldMethods* f) {
  if (!*finite) {
    if (!second) return 0;
    CRYPTO_EC_TRY(f->copy(x2, x1));
    CRYPTO_EC_TRY(f->copy(y2, y1));
    CRYPTO_EC_TRY(f->copy(z2IsOne ? c->one : z2, z1));
    *finite = 1;
    return 0;
  }
  if (!second) return 0;
  CryptoBigNum* p = c->p;
  const uint32_t n0 = c->n0;
  // With Z2 = 1 these point straight at x1 and y1, so neither may be written until T, W, R and M
  // are computed.
  const CryptoBigNum* u0 = x1;  // X1 Z2^2
  const CryptoBigNum* s0 = y1;  // Y1 Z2^3
  if (!z2IsOne) {
    CRYPTO_EC_TRY(f->montSquare(z2, p, n0, c->t1));
    CRYPTO_EC_TRY(f->montMultiply(x1, c->t1, p, n0, c->t2));
    CRYPTO_EC_TRY(f->montMultiply(c->t1, z2, p, n0, c->t3));
    CRYPTO_EC_TRY(f->montMultiply(y1, c->t3, p, n0, c->t4));
    u0 = c->t2;
    s0 = c->t4;
  }
  CRYPTO_EC_TRY(f->montSquare(z1, p, n0, c->t1));
  CRYPTO_EC_TRY(f->montMultiply(x2, c->t1, p, n0, c->t3));  // U1 = X2 Z1^2
  CRYPTO_EC_TRY(f->montMultiply(c->t1, z1, p, n0, c->t5));
  CRYPTO_EC_TRY(f->montMultiply(y2, c->t5, p, n0, c->t1));  // S1 = Y2 Z1^3
  CRYPTO_EC_TRY(f->modSubtract(u0, c->t3, p, c->t5));       // W = U0 - U1
  CRYPTO_EC_TRY(f->modAdd(u0, c->t3, p, c->t6));            // T = U0 + U1
  CRYPTO_EC_TRY(f->modSubtract(s0, c->t1, p, c->t3));       // R = S0 - S1
  // W = 0 means equal x coordinates, where the formulas below would give Z = 0 even for equal
  // points. The first point is still unchanged here, so it can be doubled in place.
  if (IsZero(c->t5)) {
    // Equal points double; opposite points meet at infinity.
    if (IsZero(c->t3)) return f->pointDouble(c, x1, y1, z1, finite, f);
    *finite = 0;
    return 0;
  }
  // May overwrite U0, which is finished with; S0 in t4 is read here for the last time, before t4
  // is reused.
  CRYPTO_EC_TRY(f->modAdd(s0, c->t1, p, c->t2));  // M = S0 + S1
  if (z2IsOne) {
    CRYPTO_EC_TRY(f->montMultiply(z1, c->t5, p, n0, c->t1));
  } else {
    CRYPTO_EC_TRY(f->montMultiply(z1, z2, p, n0, c->t4));
    CRYPTO_EC_TRY(f->montMultiply(c->t4, c->t5, p, n0, c->t1));
  }
  CryptoBigNumSwap(z1, c->t1);                                 // Z = Z1 Z2 W
  CRYPTO_EC_TRY(f->montSquare(c->t5, p, n0, c->t1));           // W^2
  CRYPTO_EC_TRY(f->montMultiply(c->t6, c->t1, p, n0, c->t4));  // T W^2
  CRYPTO_EC_TRY(f->montMultiply(c->t1, c->t5, p, n0, c->t6));  // W^3
  CRYPTO_EC_TRY(f->montSquare(c->t3, p, n0, c->t1));           // R^2
  CRYPTO_EC_TRY(f->modSubtract(c->t1, c->t4, p, x1));          // X = R^2 - T W^2
  CRYPTO_EC_TRY(Twice(c, x1, c->t5, f));
  CRYPTO_EC_TRY(f->modSubtract(c->t4, c->t5, p, c->t1));       // V = T W^2 - 2 X
  CRYPTO_EC_TRY(f->montMultiply(c->t1, c->t3, p, n0, c->t4));  // V R
  CRYPTO_EC_TRY(f->montMultiply(c->t2, c->t6, p, n0, c->t5));  // M W^3
  CRYPTO_EC_TRY(f->modSubtract(c->t4, c->t5, p, c->t1));       // 2 Y
  int32_t odd = 0;
  CRYPTO_EC_TRY(f->testBit(0, c->t1, &odd));
  // Halves modulo the odd p: adding p makes an odd value even without changing its residue. With p
  // = 7 and 2 Y = 5, (5 + 7) / 2 = 6, and 2 * 6 = 12 is 5 modulo 7. The addition must be the plain
  // one, as a modular one would take p off again.
  if (odd) CRYPTO_EC_TRY(f->addTo(p, c->t1));
  CRYPTO_EC_TRY(f->shiftRight(1, c->t1));
  CryptoBigNumSwap(y1, c->t1);
  return 0;
}

// Gives x = X / Z^2 and y = Y / Z^3 in ordinary form, or (0, 0) for infinity. The outputs must not
// be t1 to t4, and xOut must not be y, which is read after xOut is written.
int32_t CryptoECToAffine(CryptoECContext* c, const CryptoBigNum* x, const CryptoBigNum* y,
                         const CryptoBigNum* z, uint32_t finite, CryptoBigNum* xOut,
                         CryptoBigNum* yOut, const CryptoECFieldMethods* f) {
  if (!finite) {
    uint32_t word = 0;
    const CryptoBigNum zero = {1, 1, &word};
    CRYPTO_EC_TRY(f->copy(&zero, xOut));
    return f->copy(&zero, yOut);
  }
  CryptoBigNum* p = c->p;
  CRYPTO_EC_TRY(f->fromMont(z, p, c->n0, c->t1));
  CRYPTO_EC_TRY(f->modInverse(c->t1, p, c->t2));          // Z^-1
  CRYPTO_EC_TRY(f->montSquare(c->t2, p, c->n0, c->t3));   // Z^-2 R^-1
  CRYPTO_EC_TRY(f->modMultiply(c->t3, c->t2, p, c->t4));  // Z^-3 R^-1
  // X carries a factor R and t3 a factor R^-1, so the plain product cancels them and no conversion
  // out of Montgomery form is needed.
  CRYPTO_EC_TRY(f->modMultiply(x, c->t3, p, xOut));
  return f->modMultiply(y, c->t4, p, yOut);
}

// Uses the signed digits (bit i of 3k) - (bit i of k). For k = 7, 3k = 21 is 10101 and k is 00111:
// Q starts at P, becomes 2P, then 4P, then 8P - P = 7P. k must not be zero, since Q would stay at
// P; CryptoECMultiplyPoint answers that case earlier.
int32_t CryptoECMultiplyGeneric(const CryptoECFieldMethods* f, CryptoECContext* c) {
  CRYPTO_EC_TRY(f->copy(c->px, c->qx));
  CRYPTO_EC_TRY(f->copy(c->py, c->qy));
  CRYPTO_EC_TRY(f->copy(c->one, c->qz));
  c->finite = 1;
  CRYPTO_EC_TRY(f->add(c->k, c->k, c->k3));
  CRYPTO_EC_TRY(f->addTo(c->k, c->k3));
  // The top bit of 3k lies above k's top bit, so the leading digit is +1 and is already covered by
  // Q = P. Bit 0 is skipped because it is equal in k and 3k.
  for (int32_t i = f->bitLength(c->k3) - 2; i >= 1; --i) {
    CRYPTO_EC_TRY(f->pointDouble(c, c->qx, c->qy, c->qz, &c->finite, f));
    int32_t bit = 0, bit3 = 0;
    CRYPTO_EC_TRY(f->testBit(i, c->k, &bit));
    CRYPTO_EC_TRY(f->testBit(i, c->k3, &bit3));
    if (bit == bit3) continue;
    const bool plus = bit3 != 0;
    CRYPTO_EC_TRY(f->pointAdd(c, plus ? c->px : c->nx, plus ? c->py : c->ny, plus ? c->pz : c->nz,
                              1, 1, c->qx, c->qy, c->qz, &c->finite, f));
  }
  return 0;
}

// Tries the fixed-base table when one is given and falls back to the general scan. The result is
// {04, X, Y}, with zero coordinates standing for infinity.
int32_t CryptoECMultiplyPoint(const CryptoItem* scalar, const CryptoItem* point,
                              const CryptoItem* table, uint8_t* out, uint32_t* outLength,
                              uint32_t capacity, const CryptoECParams* params) {
  const CryptoECFieldMethods* f = params->fieldMethods;
  if (!f) return kCryptoECNotATable;
  // Computed in 64 bits so that adding 7 to a large fieldBits cannot wrap.
  const uint64_t L = (static_cast<uint64_t>(params->fieldBits) + 7) / 8;
  if (!point || !point->data || point->length != 2 * L + 1) return kCryptoECBadPointLength;
  if (capacity < 2 * L + 1) return kCryptoECOutputTooSmall;
  *outLength = static_cast<uint32_t>(2 * L + 1);
  out[0] = 0x04;
  // Clearing first makes the buffer a complete infinity result, so the early return below and a
  // sum that ends at infinity write nothing more.
  CryptoHostMemSet(out + 1, 0, 2 * L);
  if (AllZero(point->data + 1, 2 * L) || !scalar || !scalar->data ||
      AllZero(scalar->data, scalar->length))
    return 0;
  CryptoECContext* c = nullptr;
  CRYPTO_EC_TRY(f->newContext(&c, f));
  // This starting value sends a call without a table to the general scan; the same status from the
  // table path does so too, while other failures are returned.
  int32_t status = kCryptoECNotATable;
  if (table && table->data) {
    status = f->loadContext(c, f, params, scalar, point, table);
    if (status == 0) status = CryptoECMultiplyFixedBase(f, c, table, params);
  }
  if (status == kCryptoECNotATable) {
    // Loads everything again because a table attempt may have overwritten px, py, the n point and
    // k3.
    status = f->loadContext(c, f, params, scalar, point, nullptr);
    if (status == 0) status = CryptoECMultiplyGeneric(f, c);
  }
  if (status == 0 && c->finite) {
    status = f->toAffine(c, c->qx, c->qy, c->qz, c->finite, c->px, c->py, f);
    const auto room = static_cast<uint32_t>(L);
    if (status == 0) status = CryptoECWriteCoordinate(f, c->px, out + 1, room);
    if (status == 0) status = CryptoECWriteCoordinate(f, c->py, out + 1 + room, room);
  }
  f->freeContext(&c, f);
  return status;
}
