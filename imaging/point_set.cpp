/*
 * Builds a k-d tree over a list of points and searches it for the point nearest to a position. The
 * set owns the points and the tree's cells only refer to them, so a tree never outlives its
 * points. Build must succeed before FindNearest; it halves the list by recursion until a cell
 * holds eight points or fewer. A search carries one Search record down the tree, first into the
 * half around the position, then into the other half if it could still hold a nearer point. Splits
 * and bounds use fixed numbers, distances use doubles.
 */
#include "imaging/point_set.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Nine points are the fewest that get split, into cells of four and five.
constexpr size_t kCellCapacity = 8;

ASFixed Clamp(int64_t v) {
  return static_cast<ASFixed>(std::clamp<int64_t>(v, fixedNegativeInfinity, fixedPositiveInfinity));
}

// The square around (x, y) with the distance as half side. Its sides are worked out in 64 bits
// and then clamped to the fixed range: a distance beyond 32768 units neither wraps a side into
// the opposite sign nor shrinks the square below the circle it must cover.
ASFixedRect SquareAround(ASFixed x, ASFixed y, double distance) {
  constexpr double kLimit = 1099511627776.0;  // 2^40: far beyond any side, far below overflow
  // The infinite distance of a search without a result is cut to the limit here, so its square
  // clamps to the whole fixed range. A distance of 1.5 gives a half side of 98304.
  const auto r = static_cast<int64_t>(std::llround(std::min(distance * 65536.0, kLimit)));
  return {Clamp(int64_t{x} - r), Clamp(int64_t{y} + r), Clamp(int64_t{x} + r),
          Clamp(int64_t{y} - r)};
}

// Edges count as inside, so a position on a split line lies in both halves.
bool Contains(const ASFixedRect& b, ASFixed x, ASFixed y) {
  return b.left <= x && x <= b.right && b.bottom <= y && y <= b.top;
}

// Rectangles that only touch do not overlap, and neither does a square of zero size, so an exact
// hit opens no further halves.
bool OverlapsWithArea(const ASFixedRect& a, const ASFixedRect& b) {
  return std::max(a.left, b.left) < std::min(a.right, b.right) &&
         std::max(a.bottom, b.bottom) < std::min(a.top, b.top);
}

bool Inside(const ASFixedRect& inner, const ASFixedRect& outer) {
  return inner.left >= outer.left && inner.right <= outer.right && inner.bottom >= outer.bottom &&
         inner.top <= outer.top;
}

// Both sides become doubles before the addition, as the sum of two fixed values could overflow 32
// bits.
double Centre(ASFixed a, ASFixed b) {
  return (static_cast<double>(ASFixedToFloat(a)) + static_cast<double>(ASFixedToFloat(b))) / 2;
}

// The state of one search. The fixed position is compared with bounds and the double one gives
// distances; best, bestSquared and result change together.
struct Search {
  ASFixed fx, fy;
  double x, y;
  double best = std::numeric_limits<double>::infinity();
  // Kept exactly: squaring the root again could let an equally near later point win.
  double bestSquared = std::numeric_limits<double>::infinity();
  const CPointData* result = nullptr;
};

}  // namespace

CPointData::CPointData(ASFixed x, ASFixed y)
    : fx_(x), fy_(y), x_(ASFixedToFloat(x)), y_(ASFixedToFloat(y)) {}

CPDPointData::CPDPointData(const CPDPointDataRec& rec) : CPointData(rec.x, rec.y), rec_(rec) {}

// Deleting the point is what ends the client data's life, so a record copied out by
// CPointDataSetFindNearestData must not be used after its set is gone.
CPDPointData::~CPDPointData() {
  if (rec_.freeProc) rec_.freeProc(rec_.clientData);
}

CPointDataSet::CKDTreeNode::CKDTreeNode(const ASFixedRect& bounds)
    : bounds_(bounds),
      cx_(Centre(bounds.left, bounds.right)),
      cy_(Centre(bounds.top, bounds.bottom)) {}

class CPointDataSet::CKDTreeCellNode : public CKDTreeNode {
 public:
  CKDTreeCellNode(const ASFixedRect& bounds, std::vector<const CPointData*> points)
      : CKDTreeNode(bounds), points_(std::move(points)) {}
  bool IsCell() const override { return true; }
  const std::vector<const CPointData*>& Points() const { return points_; }

 private:
  // Borrowed from the set, which deletes them after the tree.
  std::vector<const CPointData*> points_;
};

class CPointDataSet::CKDTreeInternalNode : public CKDTreeNode {
 public:
  CKDTreeInternalNode(const ASFixedRect& bounds, int axis, std::unique_ptr<CKDTreeNode> low,
                      std::unique_ptr<CKDTreeNode> high)
      : CKDTreeNode(bounds), axis_(axis), low_(std::move(low)), high_(std::move(high)) {}
  bool IsCell() const override { return false; }
  int Axis() const { return axis_; }
  const CKDTreeNode& Low() const { return *low_; }
  const CKDTreeNode& High() const { return *high_; }

 private:
  int axis_;  // 0 splits on x, 1 on y
  std::unique_ptr<CKDTreeNode> low_, high_;
};

namespace {

using Node = CPointDataSet::CKDTreeNode;
using Points = std::vector<const CPointData*>::iterator;

std::unique_ptr<Node> BuildNode(Points first, Points last, const ASFixedRect& bounds);

// Splits on the axis of larger spread (y on a tie) at the median position, found by selection.
std::unique_ptr<Node> BuildInternal(Points first, Points last, const ASFixedRect& bounds) {
  const auto n = static_cast<double>(last - first);
  double meanX = 0, meanY = 0;
  for (auto it = first; it != last; ++it) {
    meanX += (*it)->X();
    meanY += (*it)->Y();
  }
  meanX /= n;
  meanY /= n;
  double varX = 0, varY = 0;
  for (auto it = first; it != last; ++it) {
    varX += ((*it)->X() - meanX) * ((*it)->X() - meanX);
    varY += ((*it)->Y() - meanY) * ((*it)->Y() - meanY);
  }
  varX /= n;
  varY /= n;
  // Points on a level line have varY 0 and a positive varX, so they split on x.
  const int axis = varY < varX ? 0 : 1;
  const auto coordinate = [axis](const CPointData* p) {
    return axis == 0 ? p->FixedX() : p->FixedY();
  };
  // Halving by position and not by value keeps both halves non-empty even when all points
  // coincide, so the recursion ends.
  const Points middle = first + (last - first) / 2;
  std::nth_element(first, middle, last, [&](const CPointData* a, const CPointData* b) {
    return coordinate(a) < coordinate(b);
  });
  // Read before the recursion, which reorders the upper half and may put another point at middle.
  // Points equal to d can be in either half, so both bounds include the line at d.
  const ASFixed d = coordinate(*middle);
  ASFixedRect lowBounds = bounds, highBounds = bounds;
  if (axis == 0) {
    lowBounds.right = d;
    highBounds.left = d;
  } else {
    lowBounds.top = d;
    highBounds.bottom = d;
  }
  auto low = BuildNode(first, middle, lowBounds);
  auto high = BuildNode(middle, last, highBounds);
  return std::make_unique<CPointDataSet::CKDTreeInternalNode>(bounds, axis, std::move(low),
                                                               std::move(high));
}

std::unique_ptr<Node> BuildNode(Points first, Points last, const ASFixedRect& bounds) {
  const auto n = static_cast<size_t>(last - first);
  if (n == 0) ASRaise(kASErrGeneral);
  if (n <= kCellCapacity)
    return std::make_unique<CPointDataSet::CKDTreeCellNode>(
        bounds, std::vector<const CPointData*>(first, last));
  return BuildInternal(first, last, bounds);
}

// True means that the search is over, because nothing outside the node can be nearer; callers pass
// it straight up.
bool Visit(const Node& node, Search& s);

bool VisitInternal(const CPointDataSet::CKDTreeInternalNode& node, Search& s) {
  const Node& low = node.Low();
  const Node& high = node.High();
  const Node* first;
  if (Contains(low.Bounds(), s.fx, s.fy)) {
    first = &low;
  } else if (Contains(high.Bounds(), s.fx, s.fy)) {
    first = &high;
  } else {
    const auto d2 = [&](const Node& n) {
      return (s.x - n.CentreX()) * (s.x - n.CentreX()) + (s.y - n.CentreY()) * (s.y - n.CentreY());
    };
    // Reached when the position lies outside this node, as it does after crossing into another
    // half. The child with the nearer centre goes first, to shrink the square early.
    first = d2(low) < d2(high) ? &low : &high;
  }
  if (Visit(*first, s)) return true;
  const Node& other = first == &low ? high : low;
  // The square is worked out after the first visit, so a near point found there can rule out the
  // other half.
  if (OverlapsWithArea(SquareAround(s.fx, s.fy, s.best), other.Bounds()) && Visit(other, s))
    return true;
  return false;
}

bool Visit(const Node& node, Search& s) {
  if (node.IsCell()) {
    double t = s.bestSquared;
    for (const CPointData* p :
         static_cast<const CPointDataSet::CKDTreeCellNode&>(node).Points()) {
      const double d2 = (s.x - p->X()) * (s.x - p->X()) + (s.y - p->Y()) * (s.y - p->Y());
      if (d2 < t) {
        t = d2;
        s.bestSquared = d2;
        s.best = std::sqrt(d2);
        s.result = p;
      }
    }
  } else if (VisitInternal(static_cast<const CPointDataSet::CKDTreeInternalNode&>(node), s)) {
    return true;
  }
  // If the square around the position fits in this node, no other branch needs a look. With a best
  // distance of 1 the square reaches 65536 fixed units to each side, and all four sides must be
  // within the bounds.
  return Inside(SquareAround(s.fx, s.fy, s.best), node.Bounds());
}

}  // namespace

CPointDataSet::CPointDataSet() = default;

CPointDataSet::~CPointDataSet() {
  root_.reset();
  for (const CPointData* p : points_) delete p;
}

void CPointDataSet::Build(std::vector<const CPointData*> points) {
  root_.reset();
  for (const CPointData* p : points_) delete p;
  // The set owns the points before anything below can raise. After a failure root_ stays null and
  // FindNearest raises.
  points_ = std::move(points);
  if (points_.empty()) ASRaise(kASErrBadParm);
  // Cells refer to the set's points; the tree reorders its own copy of the list.
  std::vector<const CPointData*> order(points_);
  const ASFixedRect plane = {fixedNegativeInfinity, fixedPositiveInfinity, fixedPositiveInfinity,
                             fixedNegativeInfinity};
  root_ = BuildNode(order.begin(), order.end(), plane);
}

const CPointData* CPointDataSet::FindNearest(ASFixed x, ASFixed y) const {
  if (points_.empty() || !root_) ASRaise(kASErrGeneral);
  Search s{x, y, ASFixedToFloat(x), ASFixedToFloat(y)};
  Visit(*root_, s);
  if (!s.result) ASRaise(kASErrGeneral);
  // The point still belongs to the set and is valid until the next Build or the set's end.
  return s.result;
}

CPointDataSet* CPointDataSetNew(ASInt32 count, const CPDPointDataRec* records) {
  // A count of 0 passes here, even with null records, and is refused by Build with the same error.
  if (count < 0 || (count > 0 && !records)) ASRaise(kASErrBadParm);
  std::unique_ptr<CPointDataSet> set(new CPointDataSet);
  std::vector<const CPointData*> points;
  try {
    // With the room reserved, push_back cannot fail after a point was made, so no point is lost
    // between the two.
    points.reserve(static_cast<size_t>(count));
    for (ASInt32 i = 0; i < count; ++i) points.push_back(new CPDPointData(records[i]));
  } catch (...) {
    // Until Build takes them, no object owns these points. Deleting them also runs the free
    // procedures of the records already taken.
    for (const CPointData* p : points) delete p;
    throw;
  }
  set->Build(std::move(points));
  return set.release();
}

void CPointDataSetFindNearestData(CPointDataSet* set, ASFixed x, ASFixed y, CPDPointDataRec* out) {
  if (!set || !out) ASRaise(kASErrBadParm);
  // A set can hold plain points, which carry no client record; finding one of those raises.
  const auto* point = dynamic_cast<const CPDPointData*>(set->FindNearest(x, y));
  if (!point) ASRaise(kASErrGeneral);
  *out = point->Record();
}
