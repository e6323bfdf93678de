// Conversion of PDF objects into the graphics manager's POS objects: numbers, names as strings,
// strings and booleans as typed binary data, dictionaries and arrays converted entry by entry.
// Indirect dictionaries and arrays are converted once per converter and shared, so objects that
// refer to themselves come out as one POS container.
#pragma once

#include <cstdint>
#include <map>

#include "cos/cos.h"
#include "frame/binder/pos_interfaces.h"

// POS procs the conversion calls besides the holders' value makers.
using POSBinDataNewPOSBinDataProc = TesselContainer (*)(const char* typeName, const void* bytes,
                                                        uint32_t size);
using POSArrayAppendProc = TesselErr (*)(TesselContainer array, TesselContainer value);

// Values nested deeper than this convert to nothing: a chain of distinct indirect dictionaries
// would otherwise recurse until the stack runs out.
constexpr int32_t kCOS2POSMaxDepth = 256;

class COS2POS {
 public:
  COS2POS() = default;
  virtual ~COS2POS() = default;
  COS2POS(const COS2POS&) = delete;
  COS2POS& operator=(const COS2POS&) = delete;

  // Fills out with the object's POS form; empty for null, streams and values nested too deep.
  // On a raise out is left empty.
  void ConvertObject(Tessel_NT_MT::CPOSObject& out, CosObj obj);

  // Visitor records of one dictionary or array: the POS container being filled and the
  // converter; the entries' depth is one below the container's.
  struct ConvertDictData {
    Tessel_NT_MT::CPOSObject dict;
    COS2POS* converter;
    int32_t depth;
    static ASBool Entry(CosObj key, CosObj value, void* data);
  };
  struct ConvertArrayData {
    Tessel_NT_MT::CPOSObject array;
    COS2POS* converter;
    int32_t depth;
    static ASBool Element(CosObj element, CosObj unused, void* data);
  };

 private:
  void Convert(Tessel_NT_MT::CPOSObject& out, CosObj obj, int32_t depth);
  std::map<CosObj, Tessel_NT_MT::CPOSObject, CosObjLess> made_;
};

// One conversion with a converter of its own.
Tessel_NT_MT::CPOSObject ConvertToPOS(CosObj obj);

// A POS binary-data object of the type holding the bytes; empty when the interface is missing.
void InitNewPOSBinData(Tessel_NT_MT::CPOSObject& out, const char* typeName, const void* bytes,
                       uint32_t length);
