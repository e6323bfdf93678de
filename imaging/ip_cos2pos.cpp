// PDF objects converted into POS objects, with indirect containers converted once and shared.
#include "imaging/ip_cos2pos.h"

#include <memory>
#include <vector>

#include "cos/cos_typed_values.h"
#include "frame/binder/tessel_binding.h"
#include "frame/binder/tessel_error.h"
#include "support/core/as_atoms.h"

using Tessel_NT_MT::CPOSObject;

// Turns a tree of PDF objects into POS objects by recursion. ConvertObject starts Convert at depth
// 0; Convert makes scalars directly, and for a dictionary or array it creates the container and
// lets CosObjEnum call Entry or Element, which call Convert again one level deeper. An empty
// holder stands for no result throughout, and the visitors leave such values out.
void InitNewPOSBinData(CPOSObject& out, const char* typeName, const void* bytes, uint32_t length) {
  out.Release();
  TesselProcs table = GetPOSBinDataProcs();
  auto make = table ? TesselSlot<POSBinDataNewPOSBinDataProc>(table, POSBinDataSlot::NewPOSBinData)
                    : nullptr;
  if (make) out = CPOSObject(make(typeName, bytes, length), true);
}

void COS2POS::ConvertObject(CPOSObject& out, CosObj obj) {
  out.Release();
  // Built in a local holder, so a raise halfway leaves out empty and not partly filled.
  CPOSObject made;
  Convert(made, obj, 0);
  out = made;
}

ASBool COS2POS::ConvertDictData::Entry(CosObj key, CosObj value, void* data) {
  auto* d = static_cast<ConvertDictData*>(data);
  CPOSObject converted;
  d->converter->Convert(converted, value, d->depth);
  if (!converted.Empty()) POSDictPutByName(d->dict, ASAtomGetString(CosNameValue(key)), converted);
  return 1;
}

ASBool COS2POS::ConvertArrayData::Element(CosObj element, CosObj, void* data) {
  auto* d = static_cast<ConvertArrayData*>(data);
  CPOSObject converted;
  d->converter->Convert(converted, element, d->depth);
  // An element with no POS form is skipped and later ones move up: [1 null 2] becomes an array of
  // two.
  if (converted.Empty()) return 1;
  TesselProcs table = GetPOSArrayProcs();
  auto append = table ? TesselSlot<POSArrayAppendProc>(table, POSArraySlot::Append) : nullptr;
  if (append) TesselErrorRelease(append(d->array.Get(), converted.Get()));
  return 1;
}

void COS2POS::Convert(CPOSObject& out, CosObj obj, int32_t depth) {
  // The top object has depth 0 and its entries 1, so a value at depth 256 still converts and one
  // at 257 leaves out empty.
  if (depth > kCOS2POSMaxDepth) return;
  const bool indirect = CosObjIsIndirect(obj);
  if (indirect) {
    auto found = made_.find(obj);
    if (found != made_.end()) {
      out = found->second;
      return;
    }
  }
  switch (CosObjGetType(obj)) {
    case CosInteger:
      out = CPOSObject(static_cast<double>(CosIntegerValue(obj)));
      return;
    case CosReal:
      out = CPOSObject(static_cast<double>(CosFloatValue(obj)));
      return;
    case CosBoolean: {
      const uint8_t value = CosBooleanValue(obj) ? 1 : 0;
      InitNewPOSBinData(out, "CosBoolean", &value, 1);
      return;
    }
    case CosName:
      out = CPOSObject(ASAtomGetString(CosNameValue(obj)));
      return;
    case CosString: {
      ASInt32 length = 0;
      CosStringValue(obj, &length);
      // The buffer goes on every path; a raise of the copy passes on with out still empty.
      std::unique_ptr<char[]> buffer(new char[static_cast<size_t>(length > 0 ? length : 1)]);
      ASInt32 copied = 0;
      CosCopyStringValueToBuffer(obj, buffer.get(), length, &copied);
      // The smaller count is passed on: with a length of 10 and 8 bytes copied, the POS object
      // gets 8.
      InitNewPOSBinData(out, "CosString", buffer.get(),
                        static_cast<uint32_t>(copied < length ? copied : length));
      return;
    }
    case CosDict: {
      ConvertDictData data{CPOSObject(CPOSObject::NewDict{}), this, depth + 1};
      if (data.dict.Empty()) return;
      POSCurrentDictTable().store(GetPOSDictProcs(), std::memory_order_relaxed);
      // Remembered before the entries are visited: an entry that leads back to this dictionary
      // finds the container in made_ and links to it instead of recursing.
      if (indirect) made_[obj] = data.dict;
      CosObjEnum(obj, &ConvertDictData::Entry, &data);
      out = data.dict;
      return;
    }
    case CosArray: {
      ConvertArrayData data{CPOSObject(CPOSObject::NewArray{}), this, depth + 1};
      if (data.array.Empty()) return;
      if (indirect) made_[obj] = data.array;
      CosObjEnum(obj, &ConvertArrayData::Element, &data);
      out = data.array;
      return;
    }
    default:  // null and streams have no POS form
      return;
  }
}

CPOSObject ConvertToPOS(CosObj obj) {
  // The converter ends with this call, so containers are shared within one result and not between
  // two calls.
  COS2POS converter;
  CPOSObject out;
  converter.ConvertObject(out, obj);
  return out;
}
