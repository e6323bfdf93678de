// Fixed-base point multiplication: table layouts, the signed window form of the scalar, the
// multiplier that reads a table and the builder that writes one.
#include <cstdint>

#include "security/crypto/crypto_ec.h"
#include "security/crypto/crypto_host.h"

namespace {

// Multipliers of the points of one window.
const uint32_t kMultipliers[21] = {1,  3,  4,  5,  7,  9,  11, 12, 13, 15, 16,
                                   17, 19, 20, 21, 23, 25, 27, 28, 29, 31};
// For a window value b: the point holding b (or b / 2), and the pass (1: the point counts twice).
const int8_t kIndex[33] = {-1, 0, 0,  1,  2,  3, 1,  4, 2,  5, 3,  6,  7,  8, 4,  9, 10,
                           11, 5, 12, 13, 14, 6, 15, 7, 16, 8, 17, 18, 19, 9, 20, 10};
// Value 6 has index 1 and pass 1: the point 3B counted twice. Value 5 has index 3 and pass 2: the
// point 5B counted once.
const int8_t kPass[33] = {2, 2, 1, 2, 2, 2, 1, 2, 1, 2, 1, 2, 2, 2, 1, 2, 2,
                          2, 1, 2, 2, 2, 1, 2, 1, 2, 1, 2, 2, 2, 1, 2, 1};

// The count covers the highest index a window can ask for. Window 5 has values up to 16, and
// kIndex[16] is 10, so 11 points are needed.
uint32_t PointsPerWindow(uint32_t window) {
  switch (window) {
    case 2:
      return 2;
    case 4:
      return 5;
    case 5:
      return 11;
    default:
      return 21;
  }
}

// The size is the window byte, all windows, and one last point for the carry out of the top
// window. With 256 field bits, window 5 and a 65-byte base point there are 52 windows of 11 points
// of 64 bytes: 36608 + 65 = 36673 bytes.
void Complete(const CryptoECParams* params, uint32_t window, CryptoECLayout* layout) {
  layout->window = window;
  layout->points = PointsPerWindow(window);
  layout->windows = (params->fieldBits + window - 1) / window;
  layout->pointBytes = params->basePoint.length > 0 ? params->basePoint.length - 1 : 0;
  layout->size = (static_cast<uint64_t>(layout->pointBytes) + 1) +
                 static_cast<uint64_t>(layout->windows) * layout->points * layout->pointBytes;
}

// Writes the affine form of a Jacobian point, in Montgomery form.
int32_t WriteAffine(CryptoECContext* c, const CryptoECFieldMethods* f, const CryptoBigNum* x,
                    const CryptoBigNum* y, const CryptoBigNum* z, uint8_t* out, CryptoBigNum* xMont,
                    CryptoBigNum* yMont) {
  // toAffine uses t1 to t4 as scratch, so its results go to t5 and t6. The constant 1 says the
  // point is finite; infinity must not be passed in.
  CRYPTO_EC_TRY(f->toAffine(c, x, y, z, 1, c->t5, c->t6, f));
  CRYPTO_EC_TRY(f->toMont(c->t5, c->p, xMont));
  CRYPTO_EC_TRY(f->toMont(c->t6, c->p, yMont));
  CRYPTO_EC_TRY(CryptoECWriteCoordinate(f, xMont, out, c->coordLength));
  return CryptoECWriteCoordinate(f, yMont, out + c->coordLength, c->coordLength);
}

}  // namespace

// A wider window means fewer additions per scalar but more stored points per window. Primes of 24,
// 32 and 48 bytes get windows 6, 5 and 4.
uint32_t CryptoECTableWindow(uint32_t primeBytes) {
  if (primeBytes <= 31) return 6;
  if (primeBytes <= 38) return 5;
  return 4;
}

int32_t CryptoECTableLayout(const CryptoECParams* params, CryptoECLayout* layout, int32_t mode) {
  Complete(params, mode == 2 ? 2 : CryptoECTableWindow(params->fieldSpec.length), layout);
  // Added for mode 0 too; CryptoECBuildTable takes it off again there.
  if (mode != 2) layout->size += 1;  // room for the marker byte
  return 0;
}

// The first byte is 2^w, as CryptoECBuildTable writes it. The item must begin at that byte, past
// the marker of mode 1, since a leading 1 is refused.
int32_t CryptoECTableLayoutFromHeader(const CryptoECParams* params, CryptoECLayout* layout,
                                      const CryptoItem* table) {
  if (!table || !table->data || table->length < 1) return kCryptoECNotATable;
  uint32_t window = 0;
  switch (table->data[0]) {
    case 4:
      window = 2;
      break;
    case 16:
      window = 4;
      break;
    case 32:
      window = 5;
      break;
    case 64:
      window = 6;
      break;
    default:
      return kCryptoECNotATable;
  }
  Complete(params, window, layout);
  return 0;
}

// Rewrites k as window values between -2^(w-1) and 2^(w-1). For k = 27 with w = 4, the low window
// 11 exceeds 8 and becomes -5 with carry 1, the next is 1 + 1 = 2, and 2 * 16 - 5 = 27. `entries`
// must have room for windows + 1.
void CryptoECRecodeScalar(const CryptoBigNum* k, uint32_t window, int32_t bits,
                          CryptoECRecodeEntry* entries) {
  const uint32_t windows = (static_cast<uint32_t>(bits) + window - 1) / window;
  const uint32_t half = 1u << (window - 1);
  uint32_t carry = 0;
  for (uint32_t i = 0; i < windows; ++i) {
    uint32_t value = carry;
    for (uint32_t j = 0; j < window; ++j) {
      int32_t bit = 0;
      CryptoBigNumTestBit(static_cast<int32_t>(i * window + j), k, &bit);
      value += static_cast<uint32_t>(bit) << j;
    }
    int32_t sign = 1;
    carry = 0;
    // Keeps the value within the range of kIndex and kPass. A full window plus carry, such as 15 +
    // 1 with w = 4, becomes 0 with carry 1 and adds no point.
    if (value > half) {
      value = (1u << window) - value;
      sign = -1;
      carry = 1;
    }
    entries[i] = CryptoECRecodeEntry{kIndex[value], sign, kPass[value]};
  }
  // The final carry is 0 or 1 and selects either nothing or the base of the window after the last.
  entries[windows] = CryptoECRecodeEntry{kIndex[carry], 1, 2};
}

// Sums the pass 1 points into S1, goes on adding the pass 2 points S2 to the same sum, then adds
// S1 once more: 2 S1 + S2. For k = 27 with w = 4, pass 1 gives 16B, pass 2 makes it 16B - 5B =
// 11B, and the last step gives 27B.
int32_t CryptoECMultiplyFixedBase(const CryptoECFieldMethods* f, CryptoECContext* c,
                                  const CryptoItem* table, const CryptoECParams* params) {
  CryptoECLayout layout;
  CRYPTO_EC_TRY(CryptoECTableLayoutFromHeader(params, &layout, table));
  // The table is read by this point's length; one shorter than its layout is not a table.
  const uint64_t pointBytes = c->pointLength;
  const uint64_t windowBytes = static_cast<uint64_t>(layout.points) * pointBytes;
  if (table->length < 1 + layout.windows * windowBytes + pointBytes) return kCryptoECNotATable;
  const int32_t bits = f->bitLength(c->k);
  // A scalar longer than the field has windows the table lacks.
  if (static_cast<uint32_t>(bits) > params->fieldBits) return kCryptoECNotATable;
  // Counted from the scalar's own length, so a short scalar visits fewer windows than the table
  // holds.
  const uint32_t windows = (static_cast<uint32_t>(bits) + layout.window - 1) / layout.window;
  const size_t entryBytes = (windows + 1) * sizeof(CryptoECRecodeEntry);
  auto* entries = static_cast<CryptoECRecodeEntry*>(CryptoHostMalloc(entryBytes));
  if (!entries) return kCryptoECNoMemory;
  CryptoECRecodeScalar(c->k, layout.window, bits, entries);

  int32_t status = 0;
  bool firstSum = false;
  // Q starts at infinity, so the first addition just copies its point.
  c->finite = 0;
  for (int32_t pass = 1; pass <= 2 && status == 0; ++pass) {
    // Runs to `windows` inclusive for the carry entry. It reads the first point of the next window
    // or, past the table's last window, the single closing point.
    for (uint32_t i = 0; i <= windows && status == 0; ++i) {
      const CryptoECRecodeEntry& e = entries[i];
      if (e.pass != pass || e.index < 0) continue;
      const uint8_t* at =
          table->data + 1 + i * windowBytes + static_cast<uint64_t>(e.index) * pointBytes;
      // Table points are stored in Montgomery form and need no conversion; pz is still one from
      // loadContext.
      status = f->fromBytes(at, c->coordLength, c->px);
      if (status == 0) status = f->fromBytes(at + c->coordLength, c->coordLength, c->py);
      // Coordinates at or above p are no table's.
      if (status == 0 && (f->compare(c->px, c->p) >= 0 || f->compare(c->py, c->p) >= 0))
        status = kCryptoECNotATable;
      const CryptoBigNum* y = c->py;
      if (status == 0 && e.sign < 0) {
        // k3 is free on this path, whereas t1 to t6 would be overwritten inside pointAdd.
        status = f->modSubtract(c->p, c->py, c->p, c->k3);
        y = c->k3;
      }
      if (status == 0)
        status = f->pointAdd(c, c->px, y, c->pz, 1, 1, c->qx, c->qy, c->qz, &c->finite, f);
    }
    // Without a finite pass 1 sum there is nothing to count twice.
    if (status == 0 && pass == 1 && c->finite) {
      firstSum = true;
      status = f->copy(c->qx, c->nx);
      if (status == 0) status = f->copy(c->qy, c->ny);
      if (status == 0) status = f->copy(c->qz, c->nz);
    }
  }
  // The saved sum has a general Z, hence z2IsOne 0. If pass 2 added nothing, both operands are the
  // same point and pointAdd doubles it.
  if (status == 0 && firstSum)
    status = f->pointAdd(c, c->nx, c->ny, c->nz, 1, 0, c->qx, c->qy, c->qz, &c->finite, f);
  // The entries are the scalar in another form, so they are cleared before the memory is released.
  CryptoHostMemSet(entries, 0, entryBytes);
  CryptoHostFree(entries);
  return status;
}

// For each window, writes the base B and its multiples, then moves on to 2^w B. All lengths are
// checked before `out` is touched, and its contents count as a table only when the status is 0.
int32_t CryptoECBuildTable(const CryptoECParams* params, const CryptoItem* point, int32_t mode,
                           uint8_t* out, uint32_t* outSize, uint32_t capacity) {
  const CryptoECFieldMethods* f = params->fieldMethods;
  if (!f) return kCryptoECNotATable;
  CryptoECLayout layout;
  CRYPTO_EC_TRY(CryptoECTableLayout(params, &layout, mode));
  const uint64_t written = mode == 0 ? layout.size - 1 : layout.size;
  if (capacity < written) return kCryptoECOutputTooSmall;
  const uint64_t L = (static_cast<uint64_t>(params->fieldBits) + 7) / 8;
  // The layout takes its point size from params->basePoint and the writer from fieldBits; they
  // must agree or the size computed above would not match the bytes written.
  if (!point || !point->data || point->length != 2 * L + 1 || layout.pointBytes != 2 * L)
    return kCryptoECBadPointLength;
  *outSize = static_cast<uint32_t>(written);
  uint8_t* at = out;
  if (mode == 1) *at++ = 0x01;
  *at++ = static_cast<uint8_t>(1u << layout.window);

  CryptoECContext* c = nullptr;
  CRYPTO_EC_TRY(f->newContext(&c, f));
  // B, the window's base, in (px, py); 2B in (nx, ny); the next base in (k, k3); sums in q.
  int32_t status = f->loadContext(c, f, params, nullptr, point, nullptr);
  for (uint32_t i = 0; i < layout.windows && status == 0; ++i) {
    status = CryptoECWriteCoordinate(f, c->px, at, c->coordLength);
    if (status == 0)
      status = CryptoECWriteCoordinate(f, c->py, at + c->coordLength, c->coordLength);
    at += c->pointLength;
    if (status == 0) status = f->copy(c->px, c->qx);
    if (status == 0) status = f->copy(c->py, c->qy);
    if (status == 0) status = f->copy(c->one, c->qz);
    c->finite = 1;
    // After w doublings q is 2^w B, the next window's base; the first doubling also supplies 2B
    // for the additions below.
    for (uint32_t d = 0; d < layout.window && status == 0; ++d) {
      status = f->pointDouble(c, c->qx, c->qy, c->qz, &c->finite, f);
      if (status == 0 && d == 0) {
        status = f->toAffine(c, c->qx, c->qy, c->qz, c->finite, c->t5, c->t6, f);
        if (status == 0) status = f->toMont(c->t5, c->p, c->nx);
        if (status == 0) status = f->toMont(c->t6, c->p, c->ny);
      }
    }
    if (status == 0) status = f->toAffine(c, c->qx, c->qy, c->qz, c->finite, c->t5, c->t6, f);
    if (status == 0) status = f->toMont(c->t5, c->p, c->k);
    if (status == 0) status = f->toMont(c->t6, c->p, c->k3);
    // v(j) B from v(j - 1) B by adding B or 2B.
    if (status == 0) status = f->copy(c->px, c->qx);
    if (status == 0) status = f->copy(c->py, c->qy);
    if (status == 0) status = f->copy(c->one, c->qz);
    c->finite = 1;
    for (uint32_t j = 1; j < layout.points && status == 0; ++j) {
      // Neighbouring multipliers differ by 1 or 2, so B and 2B are enough: 1 to 3 adds 2B, 3 to 4
      // adds B.
      const bool byTwo = kMultipliers[j] - kMultipliers[j - 1] == 2;
      status = f->pointAdd(c, byTwo ? c->nx : c->px, byTwo ? c->ny : c->py, c->one, 1, 1, c->qx,
                           c->qy, c->qz, &c->finite, f);
      // Only the bytes matter here; q stays Jacobian and carries on to the next multiple.
      if (status == 0) status = WriteAffine(c, f, c->qx, c->qy, c->qz, at, c->t1, c->t2);
      at += c->pointLength;
    }
    if (status == 0) status = f->copy(c->k, c->px);
    if (status == 0) status = f->copy(c->k3, c->py);
  }
  // Writes the closing point, 2^(w * windows) B, which the carry entry of CryptoECRecodeScalar
  // uses when the scalar fills every window.
  if (status == 0) status = CryptoECWriteCoordinate(f, c->px, at, c->coordLength);
  if (status == 0) status = CryptoECWriteCoordinate(f, c->py, at + c->coordLength, c->coordLength);
  f->freeContext(&c, f);
  return status;
}
