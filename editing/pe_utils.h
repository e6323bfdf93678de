// Small services of the editing layer: parameter checks, geometry on doubles, the thread's
// "OptimizeForSpeed" property, the document permission check and the first entry of a hash table.
#pragma once

#include "cos/cos.h"
#include "support/core/as_atoms.h"
#include "support/core/as_fixed.h"

struct ASHashTable;

// Each raises 0x40000003 ("Bad parameter.").
void PERaiseIf(ASInt16 flag);
void PERaiseUnless(ASInt16 flag);
void PERaiseIfNull(const void* pointer);

struct PEPoint {
  double x, y;
};
// Maps (x, y) to (a·x + c·y + e, b·x + d·y + f).
struct PEMatrix {
  double a, b, c, d, e, f;
};

// 0 stays 0; otherwise floor(x·10^-e + 0.5) / 10^-e, for exponents 0 to -5.
double PERoundToDecimals(double x, ASInt32 exponent);
void PEPointClear(PEPoint* point);
void PEPointSet(PEPoint* point, double x, double y);
void PEPointOffset(PEPoint* point, double dx, double dy);
ASBool PEPointEqual(const PEPoint* a, const PEPoint* b);
void PEPointToFixed(ASFixedPoint* out, const PEPoint* point);
void PEPointRound(PEPoint* point, ASInt32 exponent);
ASBool PEMatrixIsIdentity(const PEMatrix* m);
void PEMatrixSetIdentity(PEMatrix* m);
void PEMatrixSet(PEMatrix* m, double a, double b, double c, double d, double e, double f);
// Two nulls are equal, one null is not.
ASBool PEMatrixEqual(const PEMatrix* a, const PEMatrix* b);
ASBool PEMatrixEqualLinear(const PEMatrix* a, const PEMatrix* b);
// A singular source gives the identity.
void PEMatrixInvert(PEMatrix* out, const PEMatrix* m);
// out := N × M (N applies first); out may be M or N.
void PEMatrixConcat(PEMatrix* out, const PEMatrix* m, const PEMatrix* n);
void PEMatrixTransformVector(PEPoint* out, const PEMatrix* m, const PEPoint* point);
void PEMatrixPreTranslate(PEMatrix* m, double tx, double ty);
void PEMatrixFromFixed(PEMatrix* out, const ASFixedMatrix* m);
// Rounded half away from zero, saturating.
void PEMatrixToFixed(ASFixedMatrix* out, const PEMatrix* m);

// "OptimizeForSpeed" only: true when the atom is it and the pointer is not null.
ASBool PDEGetProperty(ASAtom property, ASUns16* value);
ASBool PDESetProperty(ASAtom property, const ASUns16* value);
// The thread's "OptimizeForSpeed" value.
ASUns16 PDEOptimizeForSpeed();

// Granted for objects without a document and when the document's request answers 0. A request
// that raises counts as refused.
ASBool PEDocCheckPermission(CosObj obj, ASInt32 objectType, ASInt32 operation);
// Raises 0x40030028 when refused.
void PEDocRequirePermission(CosObj obj, ASInt32 objectType, ASInt32 operation);

// Copies the first entry's key and value into the buffers given; false for an empty table.
ASBool PEHashTableFirstEntry(ASHashTable* table, void* key, void* value);
