// Elliptic curves of the crypto toolkit: named-curve domain parameters, the parameter record an
// algorithm object holds, the prime-field method table and point multiplication. Points are
// written uncompressed (04, X, Y); statuses are 0, the point statuses below, or the
// multi-precision statuses (crypto_bignum.h).
#pragma once

#include <cstdint>

#include "security/crypto/crypto.h"
#include "security/crypto/crypto_bignum.h"

// Borrowed bytes of a curve table entry or of a caller's explicit parameters.
struct CryptoECBytes {
  const uint8_t* data;
  uint32_t length;
};

enum : uint32_t { kCryptoECPrimeField = 0, kCryptoECNormalBasis = 1, kCryptoECPolynomialBasis = 2 };

// One named curve, or a caller's explicit parameters (then `fieldKind` is the field kind).
struct CryptoECCurveRecord {
  uint32_t header;
  uint32_t fieldKind;  // read as a curve id when the record is handed to the parameter info type
  CryptoECBytes fieldSpec;  // the prime p
  CryptoECBytes coeffA;
  CryptoECBytes coeffB;
  CryptoECBytes basePoint;  // form byte, X, Y
  CryptoECBytes order;
  CryptoECBytes cofactor;
  uint32_t pointFormFlag;  // 1 when G is stored in hybrid form
  uint32_t fieldBits;
};

enum : uint32_t {
  kCryptoECFirstCurveId = 4096,
  kCryptoECLastCurveId = 4124,
  kCryptoECExplicitCurveId = 12203,
};

enum : int32_t {
  kCryptoECNotATable = 1,
  kCryptoECContextInUse = 2,
  kCryptoECBadPointLength = 5,
  kCryptoECOutputTooSmall = 10,
  kCryptoECNoMemory = 16,
};

struct CryptoECParams;
struct CryptoECFieldMethods;
struct CryptoECContext;

// Multiplies a point {form, X, Y} by a scalar; the table, when given, is a fixed-base table
// {window byte, points...} of bytes and length.
using CryptoECMultiplyProc = int32_t (*)(const CryptoItem* scalar, const CryptoItem* point,
                                         const CryptoItem* table, uint8_t* out, uint32_t* outLength,
                                         uint32_t capacity, const CryptoECParams* params);

// What an algorithm object holds for the elliptic-curve parameter info type; the items are
// copies in the object's tracked memory.
struct CryptoECParams {
  uint32_t header;
  uint32_t fieldKind;
  CryptoItem fieldSpec;
  CryptoItem coeffA;
  CryptoItem coeffB;
  CryptoItem basePoint;
  CryptoItem order;
  CryptoItem cofactor;
  uint32_t pointFormFlag;
  uint32_t fieldBits;
  uint8_t* keyRef;                           // key bytes of the first key update, borrowed
  CryptoECMultiplyProc multiplyProc;         // prime fields only
  const CryptoECFieldMethods* fieldMethods;  // prime fields only
  uint32_t unused1;
  uint32_t unused2;
  uint8_t* keyRef2;  // keyRef when the key bytes start with 2
  uint32_t unused3;
  uint32_t curveId;
  uint32_t unused4;
};

// M of the doubling formula from X and Z.
using CryptoECSlopeProc = int32_t (*)(CryptoECContext* c, const CryptoBigNum* x,
                                      const CryptoBigNum* z, CryptoBigNum* m,
                                      const CryptoECFieldMethods* f);

// One point multiplication's state: one block holding this record and its twenty numbers.
struct CryptoECContext {
  uint32_t coordLength;  // L
  uint32_t pointLength;  // 2L
  CryptoBigNum* k;
  CryptoBigNum* k3;
  CryptoBigNum* p;
  CryptoBigNum *px, *py, *pz;
  CryptoBigNum *nx, *ny, *nz;
  CryptoBigNum *qx, *qy, *qz;
  uint32_t finite;
  uint32_t n0;
  CryptoBigNum* aMont;
  CryptoECSlopeProc slopeProc;
  CryptoBigNum *t1, *t2, *t3, *t4, *t5, *t6;
  CryptoBigNum* one;
};

// The prime-field method table: every field operation of the point code goes through it.
struct CryptoECFieldMethods {
  int32_t (*init)(CryptoBigNum* n);
  int32_t (*free)(CryptoBigNum* n);
  int32_t (*fromBytes)(const uint8_t* bytes, uint32_t count, CryptoBigNum* n);
  int32_t (*toBytes)(const CryptoBigNum* n, uint32_t capacity, uint32_t* outLength, uint8_t* out);
  int32_t (*copy)(const CryptoBigNum* source, CryptoBigNum* destination);
  int32_t (*compare)(const CryptoBigNum* a, const CryptoBigNum* b);
  int32_t (*bitLength)(const CryptoBigNum* n);
  int32_t (*testBit)(int32_t k, const CryptoBigNum* n, int32_t* bit);
  int32_t (*shiftRight)(int32_t bits, CryptoBigNum* n);
  int32_t (*add)(const CryptoBigNum* a, const CryptoBigNum* b, CryptoBigNum* r);
  int32_t (*addTo)(const CryptoBigNum* a, CryptoBigNum* r);
  int32_t (*subtract)(const CryptoBigNum* a, const CryptoBigNum* b, CryptoBigNum* r);
  int32_t (*subtractFrom)(const CryptoBigNum* a, CryptoBigNum* r);
  int32_t (*montConstant)(const CryptoBigNum* m, uint32_t* n0);
  int32_t (*toMont)(const CryptoBigNum* a, const CryptoBigNum* m, CryptoBigNum* r);
  int32_t (*fromMont)(const CryptoBigNum* a, const CryptoBigNum* m, uint32_t n0, CryptoBigNum* r);
  int32_t (*montSquare)(const CryptoBigNum* a, const CryptoBigNum* m, uint32_t n0, CryptoBigNum* r);
  int32_t (*montMultiply)(const CryptoBigNum* a, const CryptoBigNum* b, const CryptoBigNum* m,
                          uint32_t n0, CryptoBigNum* r);
  int32_t (*modMultiply)(const CryptoBigNum* a, const CryptoBigNum* b, const CryptoBigNum* m,
                         CryptoBigNum* r);
  int32_t (*modSquare)(const CryptoBigNum* a, const CryptoBigNum* b, const CryptoBigNum* m,
                       CryptoBigNum* r);  // called with the operand twice
  int32_t (*modInverse)(const CryptoBigNum* a, const CryptoBigNum* m, CryptoBigNum* r);
  int32_t (*mod)(const CryptoBigNum* a, const CryptoBigNum* m, CryptoBigNum* r);
  int32_t (*modSubtract)(const CryptoBigNum* a, const CryptoBigNum* b, const CryptoBigNum* m,
                         CryptoBigNum* r);
  int32_t (*modAdd)(const CryptoBigNum* a, const CryptoBigNum* b, const CryptoBigNum* m,
                    CryptoBigNum* r);
  int32_t (*newContext)(CryptoECContext** slot, const CryptoECFieldMethods* f);
  int32_t (*freeContext)(CryptoECContext** slot, const CryptoECFieldMethods* f);
  int32_t (*loadContext)(CryptoECContext* c, const CryptoECFieldMethods* f,
                         const CryptoECParams* params, const CryptoItem* scalar,
                         const CryptoItem* point, const CryptoItem* table);
  int32_t (*selectDoubling)(const uint8_t* a, uint32_t aLength, const uint8_t* p, uint32_t pLength,
                            int32_t* kind, CryptoECSlopeProc* slope);
  int32_t (*pointDouble)(CryptoECContext* c, CryptoBigNum* x, CryptoBigNum* y, CryptoBigNum* z,
                         uint32_t* finite, const CryptoECFieldMethods* f);
  int32_t (*pointAdd)(CryptoECContext* c, const CryptoBigNum* x2, const CryptoBigNum* y2,
                      const CryptoBigNum* z2, uint32_t second, uint32_t z2IsOne, CryptoBigNum* x1,
                      CryptoBigNum* y1, CryptoBigNum* z1, uint32_t* finite,
                      const CryptoECFieldMethods* f);
  int32_t (*toAffine)(CryptoECContext* c, const CryptoBigNum* x, const CryptoBigNum* y,
                      const CryptoBigNum* z, uint32_t finite, CryptoBigNum* xOut,
                      CryptoBigNum* yOut, const CryptoECFieldMethods* f);
};

// Returns the status of a failing step of the point code.
#define CRYPTO_EC_TRY(call)                       \
  do {                                            \
    const int32_t cryptoStatus_ = (call);         \
    if (cryptoStatus_ != 0) return cryptoStatus_; \
  } while (0)

// ---- Curves and identifiers ----

int32_t CryptoECIsNamedCurve(uint32_t id);
// 0 and a copy of the entry; 1 for ids without an entry (the characteristic-two curves have
// none: no arithmetic exists for them).
int32_t CryptoECLookupCurve(uint32_t id, CryptoECCurveRecord* out);
int32_t CryptoECInstallPrimeMethods(CryptoECParams* params);
extern const CryptoECFieldMethods kCryptoECFieldMethods;
// DER object identifier (06 08 2A 86 48 CE 3D 03 arc k) to a curve id; the optional item gets
// the field-type arc bytes. 1 (id 12203) when the arc is not a curve arc.
int32_t CryptoECCurveIdFromOid(const uint8_t* der, uint32_t length, uint32_t* id,
                               CryptoECBytes* fieldType);
// A new 10-byte identifier block (the caller frees it with CryptoHostFree); 1 for ids without one.
int32_t CryptoECCurveOidFromId(CryptoItem* out, uint32_t id);

// The elliptic-curve parameter info type: the info is a CryptoECCurveRecord whose second word
// is a curve id, or explicit parameters.
extern const CryptoAlgInfo kCryptoInfoECParameters;
int32_t CryptoInfoECParameters(const void** recordOut);

// ---- Point multiplication ----

int32_t CryptoECMultiplyPoint(const CryptoItem* scalar, const CryptoItem* point,
                              const CryptoItem* table, uint8_t* out, uint32_t* outLength,
                              uint32_t capacity, const CryptoECParams* params);
int32_t CryptoECNewContext(CryptoECContext** slot, const CryptoECFieldMethods* f);
int32_t CryptoECFreeContext(CryptoECContext** slot, const CryptoECFieldMethods* f);
int32_t CryptoECLoadContext(CryptoECContext* c, const CryptoECFieldMethods* f,
                            const CryptoECParams* params, const CryptoItem* scalar,
                            const CryptoItem* point, const CryptoItem* table);
// kind -1 general a, 0, 1, or -3.
int32_t CryptoECSelectDoubling(const uint8_t* a, uint32_t aLength, const uint8_t* p,
                               uint32_t pLength, int32_t* kind, CryptoECSlopeProc* slope);
int32_t CryptoECDouble(CryptoECContext* c, CryptoBigNum* x, CryptoBigNum* y, CryptoBigNum* z,
                       uint32_t* finite, const CryptoECFieldMethods* f);
int32_t CryptoECAdd(CryptoECContext* c, const CryptoBigNum* x2, const CryptoBigNum* y2,
                    const CryptoBigNum* z2, uint32_t second, uint32_t z2IsOne, CryptoBigNum* x1,
                    CryptoBigNum* y1, CryptoBigNum* z1, uint32_t* finite,
                    const CryptoECFieldMethods* f);
int32_t CryptoECToAffine(CryptoECContext* c, const CryptoBigNum* x, const CryptoBigNum* y,
                         const CryptoBigNum* z, uint32_t finite, CryptoBigNum* xOut,
                         CryptoBigNum* yOut, const CryptoECFieldMethods* f);
int32_t CryptoECMultiplyGeneric(const CryptoECFieldMethods* f, CryptoECContext* c);
int32_t CryptoECMultiplyFixedBase(const CryptoECFieldMethods* f, CryptoECContext* c,
                                  const CryptoItem* table, const CryptoECParams* params);

// Writes a coordinate big-endian, right-aligned in `room` bytes; 261 when it needs more.
int32_t CryptoECWriteCoordinate(const CryptoECFieldMethods* f, const CryptoBigNum* v, uint8_t* out,
                                uint32_t room);

// ---- Fixed-base tables ----

struct CryptoECLayout {
  uint32_t window;      // w: 2, 4, 5 or 6
  uint32_t points;      // m per window
  uint32_t windows;     // d = ceil(fieldBits / w)
  uint32_t pointBytes;  // 2L
  uint64_t size;        // whole table in bytes
};
// One table entry of the scalar's signed window form.
struct CryptoECRecodeEntry {
  int32_t index;  // -1: nothing to add
  int32_t sign;   // +1 or -1
  int32_t pass;   // 1: the point counts twice
};
// Mode 0 and 1 choose the window from p's size (mode 1 with a marker byte in front), mode 2
// takes w = 2.
int32_t CryptoECTableLayout(const CryptoECParams* params, CryptoECLayout* layout, int32_t mode);
// From a table's window byte; 1 when it is not a table.
int32_t CryptoECTableLayoutFromHeader(const CryptoECParams* params, CryptoECLayout* layout,
                                      const CryptoItem* table);
uint32_t CryptoECTableWindow(uint32_t primeBytes);
// Fills windows + 1 entries for the scalar's low `bits` bits.
void CryptoECRecodeScalar(const CryptoBigNum* k, uint32_t window, int32_t bits,
                          CryptoECRecodeEntry* entries);
// Writes the table of a base point; *outSize gets the bytes written.
int32_t CryptoECBuildTable(const CryptoECParams* params, const CryptoItem* point, int32_t mode,
                           uint8_t* out, uint32_t* outSize, uint32_t capacity);
