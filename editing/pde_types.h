// The handle and type codes of editable objects, which lower layers name without the rest of the
// editing layer.
#pragma once

#include "support/core/as_types.h"

struct _t_PDEObject;
using PDEObject = _t_PDEObject*;

// Type codes; the names are those PDEObjectTypeName answers.
enum : ASInt16 {
  kPDEContent = 0,
  kPDEText = 1,
  kPDEPath = 2,
  kPDEImage = 3,
  kPDEForm = 4,
  kPDEPS = 5,
  kPDEXObject = 6,
  kPDEClip = 7,
  kPDEFont = 8,
  kPDEColorSpace = 9,
  kPDEExtGState = 10,
  kPDEPlace = 11,
  kPDEContainer = 12,
  kPDESysFont = 13,
  kPDEPattern = 14,
  kPDEDeviceNColors = 15,
  kPDEShading = 16,
  kPDEGroup = 17,
  kPDEUnknown = 18,
  kPDEBeginContainer = 19,
  kPDEEndContainer = 20,
  kPDEBeginGroup = 21,
  kPDEEndGroup = 22,
  kPDEXGroup = 23,
  kPDESoftMask = 24,
  kPDESysEncoding = 25,
  kPDEDoc = 26,
  kPDEPage = 27,
  kPDEReader = 28,
  kPDEWriter = 29,
  kPDETextItem = 30,
  kPDEImageFlate = 31,
  kPDEImageJPX = 32,
  kPDEColorSpaceJPX = 33,
  kPDEPaletteJPX = 34,
  kPDEReserved35 = 35,
  kPDECosObj = 36,
  kPDENumTypes = 37,
};
