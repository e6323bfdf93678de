// Parameter checks, double geometry, the layer's thread property, the permission check and the
// first entry of a hash table.
#include "editing/pe_utils.h"

#include <cmath>
#include <cstring>

#include "document/pd_doc.h"
#include "document/pd_perm.h"
#include "editing/pde_doc_records.h"
#include "editing/pde_private.h"
#include "support/core/as_containers.h"

namespace {

constexpr ASErrorCode kPDErrNoModify = 0x40030028;

}  // namespace

void PERaiseIf(ASInt16 flag) {
  if (flag) ASRaise(kASErrBadParm);
}
void PERaiseUnless(ASInt16 flag) {
  if (!flag) ASRaise(kASErrBadParm);
}
void PERaiseIfNull(const void* pointer) {
  if (!pointer) ASRaise(kASErrBadParm);
}

// Rounds to a multiple of 10 to the exponent, so decimals need a negative one: 1.236 with -2 is
// scaled to 123.6, floored from 124.1 to 124 and returned as 1.24, while 27 with 1 gives 30.
// Halves go up, also below zero: -2.5 with 0 gives -2.
double PERoundToDecimals(double x, ASInt32 exponent) {
  if (x == 0) return 0;
  const double scale = std::pow(10.0, -exponent);
  return std::floor(x * scale + 0.5) / scale;
}

void PEPointClear(PEPoint* point) { *point = PEPoint{0, 0}; }
void PEPointSet(PEPoint* point, double x, double y) { *point = PEPoint{x, y}; }
void PEPointOffset(PEPoint* point, double dx, double dy) {
  point->x += dx;
  point->y += dy;
}
// Compares exactly, without a tolerance; callers that want one can round both points first with
// PEPointRound.
ASBool PEPointEqual(const PEPoint* a, const PEPoint* b) {
  return a->x == b->x && a->y == b->y ? 1 : 0;
}
void PEPointToFixed(ASFixedPoint* out, const PEPoint* point) {
  out->h = ASDoubleToFixedRound(point->x);
  out->v = ASDoubleToFixedRound(point->y);
}
void PEPointRound(PEPoint* point, ASInt32 exponent) {
  point->x = PERoundToDecimals(point->x, exponent);
  point->y = PERoundToDecimals(point->y, exponent);
}

// An exact test. A matrix that differs from the identity by a rounding error takes the full
// computation in PEMatrixInvert and PEMatrixConcat.
ASBool PEMatrixIsIdentity(const PEMatrix* m) {
  return m->a == 1 && m->b == 0 && m->c == 0 && m->d == 1 && m->e == 0 && m->f == 0 ? 1 : 0;
}
void PEMatrixSetIdentity(PEMatrix* m) { *m = PEMatrix{1, 0, 0, 1, 0, 0}; }
void PEMatrixSet(PEMatrix* m, double a, double b, double c, double d, double e, double f) {
  *m = PEMatrix{a, b, c, d, e, f};
}

ASBool PEMatrixEqual(const PEMatrix* a, const PEMatrix* b) {
  // Two null pointers count as equal; a null and a matrix do not.
  if (!a || !b) return !a && !b ? 1 : 0;
  return PEMatrixEqualLinear(a, b) && a->e == b->e && a->f == b->f ? 1 : 0;
}

// Leaves out the translation, so matrices that differ only in e and f are equal here.
ASBool PEMatrixEqualLinear(const PEMatrix* a, const PEMatrix* b) {
  if (!a || !b) return !a && !b ? 1 : 0;
  return a->a == b->a && a->b == b->b && a->c == b->c && a->d == b->d ? 1 : 0;
}

void PEMatrixInvert(PEMatrix* out, const PEMatrix* m) {
  if (PEMatrixIsIdentity(m)) {
    *out = *m;
    return;
  }
  const double det = m->a * m->d - m->b * m->c;
  // A matrix without an inverse yields the identity and no error, so a caller that must tell the
  // two apart has to test the determinant itself.
  if (det == 0) {
    PEMatrixSetIdentity(out);
    return;
  }
  // Copied first, so that out may be the same matrix as m.
  const PEMatrix s = *m;
  out->a = s.d / det;
  out->b = -s.b / det;
  out->c = -s.c / det;
  out->d = s.a / det;
  out->e = (s.c * s.f - s.d * s.e) / det;
  out->f = (s.b * s.e - s.a * s.f) / det;
}

void PEMatrixConcat(PEMatrix* out, const PEMatrix* m, const PEMatrix* n) {
  if (PEMatrixIsIdentity(m)) {
    *out = *n;
    return;
  }
  if (PEMatrixIsIdentity(n)) {
    *out = *m;
    return;
  }
  // Both operands are copied before out is written, so out may be either of them. With M a scale
  // by 2 and N a move by (3, 0), e becomes 6: the point (1, 0) goes to (4, 0), then to (8, 0).
  const PEMatrix x = *n;
  const PEMatrix y = *m;
  // A point goes through N, then M.
  out->a = x.a * y.a + x.b * y.c;
  out->b = x.a * y.b + x.b * y.d;
  out->c = x.c * y.a + x.d * y.c;
  out->d = x.c * y.b + x.d * y.d;
  out->e = x.e * y.a + x.f * y.c + y.e;
  out->f = x.e * y.b + x.f * y.d + y.f;
}

// Transforms a direction or distance: e and f are not added, so this is not the method for
// positions.
void PEMatrixTransformVector(PEPoint* out, const PEMatrix* m, const PEPoint* point) {
  const PEPoint p = *point;
  if (m->b == 0 && m->c == 0) {
    // A zero component is passed through unmultiplied, since 0 times a negative scale would turn
    // it into -0.
    out->x = p.x != 0 ? p.x * m->a : p.x;
    out->y = p.y != 0 ? p.y * m->d : p.y;
    return;
  }
  out->x = p.x * m->a + p.y * m->c;
  out->y = p.x * m->b + p.y * m->d;
}

// Adds a move that a point goes through before the matrix. With a = 2, c = 0 and e = 5, a tx of 3
// makes e 11.
void PEMatrixPreTranslate(PEMatrix* m, double tx, double ty) {
  m->e += m->a * tx + m->c * ty;
  m->f += m->b * tx + m->d * ty;
}

// The fixed matrix calls its translation h and v; these are e and f here.
void PEMatrixFromFixed(PEMatrix* out, const ASFixedMatrix* m) {
  *out = PEMatrix{ASFixedToDouble(m->a), ASFixedToDouble(m->b), ASFixedToDouble(m->c),
                  ASFixedToDouble(m->d), ASFixedToDouble(m->h), ASFixedToDouble(m->v)};
}

void PEMatrixToFixed(ASFixedMatrix* out, const PEMatrix* m) {
  *out = ASFixedMatrix{ASDoubleToFixedRound(m->a), ASDoubleToFixedRound(m->b),
                       ASDoubleToFixedRound(m->c), ASDoubleToFixedRound(m->d),
                       ASDoubleToFixedRound(m->e), ASDoubleToFixedRound(m->f)};
}

namespace {

bool IsOptimizeForSpeed(ASAtom property) {
  // Looks the name up without creating it. If no such atom exists yet, no property passed in can
  // be equal to it.
  ASAtom known = ASAtomNull;
  return ASAtomExistsForString("OptimizeForSpeed", &known) && property == known;
}

}  // namespace

ASBool PDEGetProperty(ASAtom property, ASUns16* value) {
  if (!value || !IsOptimizeForSpeed(property)) return 0;
  // Reading does not create the thread's state; a thread without one reads 0. Only PDESetProperty
  // makes it.
  EditLayerThreadState* state = PDEState();
  *value = state ? state->optimizeForSpeed : 0;
  return 1;
}

ASBool PDESetProperty(ASAtom property, const ASUns16* value) {
  if (!value || !IsOptimizeForSpeed(property)) return 0;
  PDEStateEnsure()->optimizeForSpeed = *value;
  return 1;
}

ASUns16 PDEOptimizeForSpeed() {
  EditLayerThreadState* state = PDEState();
  return state ? state->optimizeForSpeed : 0;
}

ASBool PEDocCheckPermission(CosObj obj, ASInt32 objectType, ASInt32 operation) {
  CosDoc cos = PDECosObjGetDocOrNull(obj);
  // An object that belongs to no document has no permissions to ask about, so it is allowed.
  if (!cos) return 1;
  PDDoc doc = PDDocFromCosDoc(cos);
  // Starts as denied, and a request that raises also counts as a refusal, so this check itself
  // passes no error of the request on.
  ASInt16 answer = kPermDenied;
  const ASErrorCode code =
      ASCatchToCode([&] { answer = PDDocPermRequest(doc, objectType, operation, nullptr); });
  return code == 0 && answer == kPermGranted ? 1 : 0;
}

void PEDocRequirePermission(CosObj obj, ASInt32 objectType, ASInt32 operation) {
  if (!PEDocCheckPermission(obj, objectType, operation)) ASRaise(kPDErrNoModify);
}

// Copies out the first entry the enumeration meets, which is no particular order to rely on. The
// caller's buffers must hold the table's key and value sizes; either may be null when not wanted.
ASBool PEHashTableFirstEntry(ASHashTable* table, void* key, void* value) {
  if (!table) return 0;
  struct First {
    void* key;
    void* value;
  } first{nullptr, nullptr};
  ASHashTableEnum(
      table,
      [](void* data, void* k, void* v) -> ASInt32 {
        auto* f = static_cast<First*>(data);
        f->key = k;
        f->value = v;
        // Returning 0 ends the enumeration after one entry.
        return 0;
      },
      &first);
  // The key pointer is still null when the callback never ran, which means that the table is
  // empty.
  if (!first.key) return 0;
  if (key) ASMemCopyOrZero(key, first.key, table->keySize);
  if (value) ASMemCopyOrZero(value, first.value, table->valueSize);
  return 1;
}
