// The shared bezier path: operations and their points in two parallel arrays of the C heap, so
// that the font engine can append to them in place.
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/grafon/grafon_bezier_path.h"
#include "platform/grafon/grafon_private.h"

namespace grafon {
namespace {

// Paths larger than this are refused rather than grown (16 M operations, 192 MiB).
constexpr int32_t kMaxOperations = 1 << 24;

// Entries from begin up to end are in use, and points holds an x, y pair for each; capacity counts
// entries, so 10 means 10 operations and 20 floats.
struct BezierPath {
  int32_t* begin = nullptr;
  int32_t* end = nullptr;
  float* points = nullptr;
  int32_t capacity = 0;
};

// Takes void* because it is stored as the object's release hook; NewPath also calls it directly,
// when the arrays may still be null, which free accepts.
void FreePath(void* client) {
  auto* path = static_cast<BezierPath*>(client);
  std::free(path->begin);
  std::free(path->points);
  delete path;
}

BezierPath* PathOf(TesselContainer container) {
  Object* o = ObjectOf(container);
  return o && o->kind == Kind::BezierPath ? static_cast<BezierPath*>(o->client) : nullptr;
}

// Never shrinks. Both new arrays are obtained before the old ones are touched, so a failure leaves
// the path as it was.
bool Grow(BezierPath& path, int32_t capacity) {
  if (capacity <= path.capacity) return true;
  if (capacity > kMaxOperations) return false;
  const int32_t used = static_cast<int32_t>(path.end - path.begin);
  auto* ops = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * static_cast<size_t>(capacity)));
  auto* points =
      static_cast<float*>(std::malloc(2 * sizeof(float) * static_cast<size_t>(capacity)));
  if (!ops || !points) {
    std::free(ops);
    std::free(points);
    return false;
  }
  // On a first growth the old arrays are null and there is nothing to copy.
  if (used > 0) {
    std::memcpy(ops, path.begin, sizeof(int32_t) * static_cast<size_t>(used));
    std::memcpy(points, path.points, 2 * sizeof(float) * static_cast<size_t>(used));
  }
  std::free(path.begin);
  std::free(path.points);
  path.begin = ops;
  // end is rebuilt from the count, as the old pointer died with the old block.
  path.end = ops + used;
  path.points = points;
  path.capacity = capacity;
  return true;
}

TesselErr NewPath(TesselContainer* out, int32_t capacity) {
  if (!out) return NewError("missing path", 3);
  *out = nullptr;
  if (TesselErr error = HookError("NewPath")) return error;
  if (capacity < 0 || capacity > kMaxOperations) return NewError("bad path capacity", 3);
  auto* path = new (std::nothrow) BezierPath;
  if (!path) return NewError("no memory", 2);
  // Zero is raised to one: Grow would return early for 0 and leave the arrays null.
  if (!Grow(*path, capacity > 0 ? capacity : 1)) {
    FreePath(path);
    return NewError("no memory", 2);
  }
  TesselContainer container = NewObject(Kind::BezierPath, "NewPath", {});
  Object* o = ObjectOf(container);
  if (!o) {
    FreePath(path);
    return NewError("path not made", 2);
  }
  // From here the object's release frees the path; the failures above had to do it themselves.
  o->client = path;
  o->release = &FreePath;
  *out = container;
  return nullptr;
}

TesselErr Realloc(TesselContainer container, int32_t capacity) {
  BezierPath* path = PathOf(container);
  if (!path) return NewError("not a path", 3);
  // capacity is a total, not an increment; asking for less than is held succeeds and changes
  // nothing.
  if (capacity < 0 || !Grow(*path, capacity)) return NewError("path too large", 2);
  return nullptr;
}

TesselErr Reset(TesselContainer container) {
  BezierPath* path = PathOf(container);
  if (!path) return NewError("not a path", 3);
  // Storage and capacity stay, so refilling up to that size needs no allocation.
  path->end = path->begin;
  return nullptr;
}

TesselErr GetState(TesselContainer container, int32_t*** begin, int32_t*** end, float*** points) {
  BezierPath* path = PathOf(container);
  if (!path) return NewError("not a path", 3);
  // The caller gets the fields' own addresses, so it can append by writing entries and moving end
  // itself, after making room with Realloc.
  if (begin) *begin = &path->begin;
  if (end) *end = &path->end;
  if (points) *points = &path->points;
  return nullptr;
}

}  // namespace

// Both names must match exactly; the result has to be cast back to the matching Proc type before
// it is called.
void* BezierPathProcFor(const char* interfaceName, const char* member) {
  if (std::strcmp(interfaceName, "GrafonSharedBezierPathInterface") != 0) return nullptr;
  if (std::strcmp(member, "NewPath") == 0) return reinterpret_cast<void*>(&NewPath);
  if (std::strcmp(member, "Realloc") == 0) return reinterpret_cast<void*>(&Realloc);
  if (std::strcmp(member, "Reset") == 0) return reinterpret_cast<void*>(&Reset);
  if (std::strcmp(member, "GetState") == 0) return reinterpret_cast<void*>(&GetState);
  return nullptr;
}

}  // namespace grafon
