// Calibrated-RGB records: chromaticities inside the unit triangle, positive gammas and an
// invertible primaries matrix.
#include "document/pd_calibration.h"

namespace {

// Each product and difference is rounded to single precision on its own.
float Mul(float a, float b) { return static_cast<float>(a * b); }
float Sub(float a, float b) { return static_cast<float>(a - b); }
float Cofactor(float a, float b, float c, float d) { return Sub(Mul(a, b), Mul(c, d)); }

// The strict y > 0 matters because PDCalRGBIsValid divides by y. Keeping x + y at or below one
// stops the third share, 1 - x - y, from going negative.
bool ChromaticityOk(ASFixed x, ASFixed y) {
  return x >= 0 && x < fixedOne && y > 0 && y <= fixedOne &&
         static_cast<ASInt64>(x) + y <= fixedOne;
}

}  // namespace

ASBool RealMatrix3x3Invert(float m[9]) {
  if (!m) return 0;
  // All nine values are copied first because the result is written over m.
  const float a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7],
              i = m[8];
  // These cofactors of the first row give both the determinant and the first column of the
  // inverse. If the last two rows are equal, all three are 0 and m stays untouched.
  const float p = Cofactor(e, i, f, h);
  const float q = Cofactor(f, g, d, i);
  const float r = Cofactor(d, h, e, g);
  const float det = static_cast<float>(static_cast<float>(Mul(a, p) + Mul(b, q)) + Mul(c, r));
  if (det == 0.0f) return 0;
  const float inverse[9] = {p, Cofactor(c, h, b, i), Cofactor(b, f, c, e),
                            q, Cofactor(a, i, c, g), Cofactor(c, d, a, f),
                            r, Cofactor(b, g, a, h), Cofactor(a, e, b, d)};
  for (int k = 0; k < 9; ++k) m[k] = static_cast<float>(inverse[k] / det);
  return 1;
}

ASBool PDCalRGBIsValid(const PDCalRGBRec* cal) {
  if (!cal) return 0;
  const ASFixed points[4][2] = {{cal->whiteX, cal->whiteY},
                                {cal->redX, cal->redY},
                                {cal->greenX, cal->greenY},
                                {cal->blueX, cal->blueY}};
  for (const auto& p : points)
    if (!ChromaticityOk(p[0], p[1])) return 0;
  for (ASFixed gamma : {cal->redGamma, cal->greenGamma, cal->blueGamma})
    if (gamma <= 0) return 0;
  float matrix[9];
  // Each primary becomes a row x/y, 1, z/y, skipping the white point at index 0. For x = 0.64 and
  // y = 0.33 the row is about 1.94, 1, 0.09.
  for (int row = 0; row < 3; ++row) {
    const ASFixed x = points[row + 1][0], y = points[row + 1][1];
    matrix[row * 3] = ASFixedToFloat(ASFixedDiv(x, y));
    matrix[row * 3 + 1] = 1.0f;
    matrix[row * 3 + 2] = ASFixedToFloat(ASFixedDiv(fixedOne - x - y, y));
  }
  // Only the success of the inversion counts; the inverted values are dropped.
  return RealMatrix3x3Invert(matrix);
}
