// String values copied out of objects and stored into dictionaries.
#include <algorithm>
#include <cstring>

#include "cos/cos_private.h"
#include "cos/cos_typed_values.h"

char* CosCopyStringValue(CosObj string, ASInt32* length) {
  ASInt32 n = 0;
  const char* bytes = CosStringValue(string, &n);
  // The length is widened before the addition, so one close to the 32-bit limit cannot overflow. A
  // string of 5 bytes gets 8, the last three zero.
  const ASSize size = static_cast<ASSize>(n) + 3;
  auto* copy = static_cast<char*>(ASMallocOrRaise(size));
  std::memset(copy, 0, size);
  std::memcpy(copy, bytes, static_cast<size_t>(n));
  if (length) *length = n;
  return copy;
}

// A null buffer or a size of 0 only asks for the length. With 10 bytes and size 4, four are copied
// and *length is 10, which is how a caller notices the cut; with 3 bytes and size 8, the last five
// keep 0x88.
char* CosCopyStringValueToBuffer(CosObj string, char* buffer, ASInt32 size, ASInt32* length) {
  if (size < 0 || !length) ASRaise(kASErrBadParm);
  ASInt32 n = 0;
  const char* bytes = CosStringValue(string, &n);
  if (buffer && size > 0) {
    std::memset(buffer, 0x88, static_cast<size_t>(size));
    std::memcpy(buffer, bytes, static_cast<size_t>(std::min(n, size)));
  }
  *length = n;
  return buffer;
}

char* CosStringValueDup(CosObj string) {
  ASInt32 n = 0;
  const char* bytes = CosStringValue(string, &n);
  const ASSize size = static_cast<ASSize>(n) + 1;
  auto* copy = static_cast<char*>(ASMallocOrRaise(size));
  std::memset(copy, 0, size);
  // For the 5 bytes a, b, 0, c, d the buffer has 6 bytes, but only a and b are copied and the rest
  // stay zero.
  std::memcpy(copy, bytes, strnlen(bytes, static_cast<size_t>(n)));
  return copy;
}

ASInt32 CosDictGetStringIntoBuffer(CosObj dict, ASAtom key, char* buffer) {
  CosObj value = CosDictGet(dict, key);
  if (CosObjIsNull(value)) {
    // An absent entry still terminates the buffer, so the caller can read it as a C string without
    // testing the result.
    if (buffer) buffer[0] = 0;
    return 0;
  }
  ASInt32 n = 0;
  const char* bytes = CosStringValue(value, &n);
  if (buffer) {
    if (n > 0) std::memcpy(buffer, bytes, static_cast<size_t>(n));
    buffer[n > 0 ? n : 0] = 0;
  }
  return n;
}

ASInt32 CosDictGetStringIntoSizedBuffer(CosObj dict, ASAtom key, char* buffer, ASInt32 size) {
  if (size < 0) ASRaise(kASErrBadParm);
  CosObj value = CosDictGet(dict, key);
  ASInt32 n = 0;
  // For an absent key n stays 0, so only the terminator is written below.
  const char* bytes = CosObjIsNull(value) ? "" : CosStringValue(value, &n);
  if (buffer && size > 0) {
    // One byte is kept for the terminator: 10 bytes into size 4 copies 3, ends at buffer[3] and
    // returns 10. A result of size or more therefore means the text was cut.
    const ASInt32 copied = std::min(n, size - 1);
    std::memcpy(buffer, bytes, static_cast<size_t>(copied));
    buffer[copied] = 0;
  }
  return n;
}

namespace {
// A new direct string stored under the key; destroyed again when the store fails.
void PutNewString(CosObj dict, ASAtom key, const char* bytes, ASInt32 length) {
  CosObj string = CosNewString(CosObjGetDoc(dict), 0, bytes, length);
  try {
    CosDictPut(dict, key, string);
  } catch (...) {
    // The failed store left the string without a holder; the first error is the one passed on.
    CosDropErrors([&] { CosObjDestroy(string); });
    throw;
  }
}
}  // namespace

void CosDictPutNewString(CosObj dict, ASAtom key, const char* bytes, ASInt32 length) {
  PutNewString(dict, key, bytes, length);
}

const char* CosDictGetStringByString(CosObj dict, const char* key, ASInt32* length) {
  if (length) *length = 0;
  // A wrong container or value kind gives null here instead of the raise a typed read could cause.
  if (CosObjGetType(dict) != CosDict) return nullptr;
  CosObj value = CosDictGet(dict, ASAtomFromString(key));
  if (CosObjGetType(value) != CosString) return nullptr;
  return CosStringValue(value, length);
}

void CosDictPutStringByString(CosObj dict, const char* key, const char* bytes, ASInt32 length) {
  PutNewString(dict, ASAtomFromString(key), bytes, length);
}

std::string CosStringValueAsBasicString(CosObj string) {
  ASInt32 n = 0;
  const char* bytes = CosStringValue(string, &n);
  // Built from the length, so embedded zero bytes are kept, unlike in CosStringValueDup.
  return std::string(bytes, static_cast<size_t>(n));
}
