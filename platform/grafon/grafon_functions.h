// Readers of the stand-in's functions: the data of each function type, equality of two functions
// and the bytes of a sample data source.  Every array answered is borrowed: it lives as long as
// the function (or data source) does.
#pragma once

#include <cstdint>

#include "platform/grafon/grafon.h"
#include "platform/tessel/tessel.h"

// Function types as GetType answers them.
enum : int32_t {
  kGrafonFunctionSampled = 0,
  kGrafonFunctionExponential = 1,
  kGrafonFunctionStitching = 2,
  kGrafonFunctionCalculator = 3
};

// Sampled functions: interpolation order, Encode (m pairs) and Decode (n pairs) or null when the
// function was made without them, Size (m counts), bits per sample and the data source
// (borrowed).
using GrafonFunctionGetSampledFunctionDataProc = TesselErr (*)(
    TesselContainer function, int32_t* order, const float** encode, const float** decode,
    const int32_t** size, int32_t* bitsPerSample, TesselContainer* dataSource);
// Exponential functions: C0 and C1 (n values each, null when made without them) and N.
using GrafonFunctionGetInterpFunctionDataProc = TesselErr (*)(TesselContainer function,
                                                              const float** c0, const float** c1,
                                                              float* n);
// Calculator functions: the program as a procedure tree.
using GrafonFunctionGetPCFunctionDataProc = TesselErr (*)(TesselContainer function,
                                                          const GrafonCalcProcedure** program);
// 1 when both are one function or were made alike (type, dimensions, every parameter, data and
// parts); null functions are equal only to each other.
using GrafonFunctionFunctionEqualProc = uint8_t (*)(TesselContainer a, TesselContainer b);
// The bytes a sample data source keeps.
using GrafonDataSourceGetSampleFunctionDataSourceParametersProc =
    TesselErr (*)(TesselContainer source, const uint8_t** bytes, int32_t* length);
