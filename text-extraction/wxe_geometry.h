// Small geometry helpers of the run and break stages: 16.16 values handled as doubles (so no
// sum overflows) and put back saturated, angles, turned boxes and quad intersection.
#pragma once

#include <cmath>

#include "support/core/as_fixed.h"

namespace wxe_geometry {

constexpr double kPi = 3.14159265358979323846;

inline double D(ASFixed x) { return static_cast<double>(x) / 65536.0; }
inline ASFixed Fx(double x) {
  if (!(x == x)) return 0;  // NaN
  return ASFloatToFixed(x);
}

struct Pt {
  double x, y;
};
inline Pt P(const ASFixedPoint& p) { return {D(p.h), D(p.v)}; }

// Distance of two angles taken modulo 2 pi, in 0..pi.
inline double AngleDistance(double a, double b) {
  double d = std::fmod(std::fabs(a - b), 2 * kPi);
  return d > kPi ? 2 * kPi - d : d;
}

// The box of a quad in a frame turned by -angle: top and bottom over the four corners, left and
// right at the middles of the start edge (s0, s1) and end edge (e0, e1). Left, top, right, bottom.
inline void TurnedBox(const Pt q[4], const Pt& s0, const Pt& s1, const Pt& e0, const Pt& e1,
                      double angle, float out[4]) {
  const double c = std::cos(-angle), s = std::sin(-angle);
  auto tx = [&](const Pt& p) { return p.x * c - p.y * s; };
  auto ty = [&](const Pt& p) { return p.x * s + p.y * c; };
  double top = ty(q[0]), bottom = top;
  for (int i = 1; i < 4; ++i) {
    top = std::fmax(top, ty(q[i]));
    bottom = std::fmin(bottom, ty(q[i]));
  }
  const Pt ms{(s0.x + s1.x) / 2, (s0.y + s1.y) / 2};
  const Pt me{(e0.x + e1.x) / 2, (e0.y + e1.y) / 2};
  out[0] = static_cast<float>(tx(ms));
  out[1] = static_cast<float>(top);
  out[2] = static_cast<float>(tx(me));
  out[3] = static_cast<float>(bottom);
}

inline double Cross(const Pt& o, const Pt& a, const Pt& b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}
inline bool SegmentsCross(const Pt& a, const Pt& b, const Pt& c, const Pt& d) {
  const double d1 = Cross(c, d, a), d2 = Cross(c, d, b), d3 = Cross(a, b, c), d4 = Cross(a, b, d);
  return ((d1 > 0) != (d2 > 0)) && ((d3 > 0) != (d4 > 0));
}
// Corners in outline order.
inline void Outline(const ASFixedQuad& q, Pt out[4]) {
  out[0] = P(q.tl);
  out[1] = P(q.tr);
  out[2] = P(q.br);
  out[3] = P(q.bl);
}
inline bool Inside(const Pt& p, const Pt poly[4]) {
  bool in = false;
  for (int i = 0, j = 3; i < 4; j = i++)
    if (((poly[i].y > p.y) != (poly[j].y > p.y)) &&
        p.x < (poly[j].x - poly[i].x) * (p.y - poly[i].y) / (poly[j].y - poly[i].y) + poly[i].x)
      in = !in;
  return in;
}
// An edge of one quad crosses an edge of the other, or a corner of one lies inside the other.
inline bool QuadsIntersect(const ASFixedQuad& a, const ASFixedQuad& b) {
  Pt pa[4], pb[4];
  Outline(a, pa);
  Outline(b, pb);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      if (SegmentsCross(pa[i], pa[(i + 1) % 4], pb[j], pb[(j + 1) % 4])) return true;
  for (int i = 0; i < 4; ++i)
    if (Inside(pa[i], pb) || Inside(pb[i], pa)) return true;
  return false;
}

}  // namespace wxe_geometry
