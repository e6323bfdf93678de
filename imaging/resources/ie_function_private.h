// Shared by the function builders: reading numbers and pairs of function dictionaries (every
// malformed value raises kIEErrBadFunction) and the shape of a graphics-manager function.
#pragma once

#include <memory>

#include "imaging/resources/ie_containers.h"
#include "imaging/resources/ie_function.h"

namespace ie_function {

CosObj Entry(CosObj dict, const char* key);
bool IsNumber(CosObj obj);
// A finite number.
float Number(CosObj obj);
// An integer of 32 bits.
ASInt32 Integer(CosObj obj);
// An array of exactly count numbers into out.
void ReadNumbers(CosObj array, ASInt32 count, float* out);
// A non-empty array of even length as pairs; ordered: no minimum above its maximum.
std::unique_ptr<dynamicArray<IEBoundsPair>> ReadPairs(CosObj array, bool ordered);

// What the graphics manager reports of a function; domain and range are borrowed (null when it
// keeps none).
struct FunctionShape {
  int32_t dimIn = 0;
  int32_t dimOut = 0;
  const float* domain = nullptr;
  const float* range = nullptr;
};
FunctionShape ShapeOf(const CTesselContainerRef& function);
// The pair is (0, 1).
bool IsUnitPair(const float* pair);

}  // namespace ie_function
