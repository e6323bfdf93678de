// The elliptic-curve parameter info type: a named curve or explicit parameters copied into the
// algorithm object's memory.
#include <cstdint>

#include "security/crypto/crypto_ec.h"
#include "security/crypto/crypto_private.h"

namespace {

// The check accepts a null pointer only with a zero length. The copy belongs to the object's
// memory, which is why a failure further on frees nothing here.
CryptoStatus CopyItem(CryptoAlgorithmObject object, const CryptoECBytes& from, CryptoItem* to) {
  if (!from.data && from.length != 0) return kCryptoErrBadInfo;
  auto* copy = static_cast<uint8_t*>(CryptoMemoryAlloc(&object->memory, from.length));
  if (!copy) return kCryptoErrNoMemory;
  CryptoHostMemCopy(copy, from.data, from.length);
  *to = CryptoItem{copy, from.length};
  return kCryptoOK;
}

// The second word is tried as a curve id first. When the lookup finds an entry, that entry
// replaces the caller's record; otherwise the record itself is taken as explicit parameters.
CryptoStatus SetParameters(const CryptoAlgInfo* record, CryptoAlgorithmObject object,
                           const void* info) {
  if (!info) return kCryptoErrBadInfo;
  const auto* given = static_cast<const CryptoECCurveRecord*>(info);
  auto* params =
      static_cast<CryptoECParams*>(CryptoMemoryAlloc(&object->memory, sizeof(CryptoECParams)));
  if (!params) return kCryptoErrNoMemory;
  CryptoHostMemSet(params, 0, sizeof *params);
  CryptoECCurveRecord named;
  const CryptoECCurveRecord* curve = given;
  params->curveId = given->fieldKind;
  if (CryptoECLookupCurve(given->fieldKind, &named) == 0) {
    curve = &named;
  } else {
    params->curveId = kCryptoECExplicitCurveId;
  }
  // The two lists pair up by position: entry i of `from` is copied to entry i of `to`, so a change
  // to one needs the same change in the other.
  const CryptoECBytes CryptoECCurveRecord::*const from[] = {
      &CryptoECCurveRecord::fieldSpec, &CryptoECCurveRecord::coeffA,
      &CryptoECCurveRecord::coeffB,    &CryptoECCurveRecord::basePoint,
      &CryptoECCurveRecord::order,     &CryptoECCurveRecord::cofactor};
  CryptoItem CryptoECParams::*const to[] = {&CryptoECParams::fieldSpec, &CryptoECParams::coeffA,
                                            &CryptoECParams::coeffB,    &CryptoECParams::basePoint,
                                            &CryptoECParams::order,     &CryptoECParams::cofactor};
  for (size_t i = 0; i < sizeof from / sizeof from[0]; ++i) {
    const CryptoStatus status = CopyItem(object, curve->*from[i], &(params->*to[i]));
    if (status != kCryptoOK) return status;
  }
  params->header = curve->header;
  // Taken from the chosen curve, not from the caller: for a named curve the caller's word is an id
  // such as 4096, which would fail the prime-field test below.
  params->fieldKind = curve->fieldKind;
  params->pointFormFlag = curve->pointFormFlag;
  params->fieldBits = curve->fieldBits;
  // Other field kinds keep the null method pointer left by the zeroing, which
  // CryptoECMultiplyPoint answers with kCryptoECNotATable.
  if (params->fieldKind == kCryptoECPrimeField) CryptoECInstallPrimeMethods(params);
  // Cached last, so a copy that fails leaves no half-filled record in the cache.
  return CryptoInfoCacheAdd(&object->memory, &object->infoCache, record, params);
}

// The parameter object's handler runs nothing; its block goes with the object's memory.
void ReleaseNothing(CryptoHandler*) {}

CryptoHandler* MakeHandler(const CryptoAlgInfo*, CryptoAlgorithmObject object) {
  // A whole handler record, zeroed, so no field read through the common layout is stray.
  auto* handler =
      static_cast<CryptoHandler*>(CryptoMemoryAlloc(&object->memory, sizeof(CryptoHandler)));
  if (!handler) return nullptr;
  CryptoHostMemSet(handler, 0, sizeof *handler);
  handler->kind = ReleaseNothing;
  handler->device = &object->device;
  return handler;
}

CryptoStatus CannotConvert(const CryptoAlgInfo*, void**, CryptoAlgorithmObject) {
  return kCryptoErrCannotConvert;
}

const CryptoAlgInfoProcs kParameterProcs = {SetParameters, MakeHandler, CannotConvert};

}  // namespace

const CryptoAlgInfo kCryptoInfoECParameters = {&kParameterProcs, nullptr, nullptr, nullptr, 0};

// The return value is the info kind, not a status; a null `recordOut` asks for the kind alone.
int32_t CryptoInfoECParameters(const void** recordOut) {
  if (recordOut) *recordOut = &kCryptoInfoECParameters;
  return kCryptoInfoKindAlgorithm;
}
