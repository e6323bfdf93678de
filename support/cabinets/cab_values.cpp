// Typed getters and putters of cabinet values.
#include <cstring>

#include "support/cabinets/cab_private.h"
#include "support/core/as_memory.h"

namespace {

// Prepares the slot at path and lets fill store the value; an entry left unfilled by a raise is
// removed again. Returns false when the walk met a value that is not a cabinet.
template <class Fill>
bool Put(ASCab cab, const char* path, Fill&& fill) {
  // ASCabPrepare reports the cabinet that holds the slot and the key id; both are needed only by
  // the catch block, to take the entry out again.
  ASCab holder = nullptr;
  ASInt32 id = -1;
  ASCabValue* slot = ASCabPrepare(cab, path, &holder, &id);
  if (!slot) return false;
  try {
    fill(slot);
  } catch (...) {
    // The fills in this file set the type last, so a slot that is still of unknown type never
    // received its value.
    if (slot->type == kASValueUnknown) ASCabRemoveSlot(holder, id);
    throw;
  }
  return true;
}

// The type must match exactly. A missing key and a value of another type both come back as null,
// so callers cannot tell them apart.
const ASCabValue* Typed(ASCab cab, const char* path, ASInt16 type) {
  const ASCabValue* value = ASCabFind(cab, path);
  return value && value->type == type ? value : nullptr;
}

// Empties a slot without freeing what it held and removes its key; the payload goes to the caller.
ASCabValue Detach(ASCab cab, const char* path, ASInt16 type) {
  if (!cab || !path) ASRaise(kASErrBadParm);
  ASCabValue out{};
  // The unknown type is the signal that nothing was detached; callers compare the returned type
  // with the one they asked for.
  out.type = kASValueUnknown;
  ASCabValue* value = ASCabFind(cab, path);
  if (!value || value->type != type) return out;
  out = *value;
  // The payload has been copied out, so the slot is turned into a null value before the key is
  // removed. In the other order the removal would still find the payload that now belongs to the
  // caller.
  value->type = kASValueNull;
  value->p.u64 = 0;
  ASCab_RemoveKey(cab, path);
  return out;
}

// Strings and binaries: a null pointer removes the key; re-storing the stored block keeps it alive.
void PutBytes(ASCab cab, const char* path, void* data, ASInt32 size, ASInt16 type) {
  // Raised before the block is taken, so on a bad size the caller still owns data.
  if (!cab || size < 0) ASRaise(kASErrBadParm);
  if (!data) {
    ASCabCheckKey(path);
    if (path) ASCab_RemoveKey(cab, path);
    return;
  }
  if (path) {
    ASCabValue* old = ASCabFind(cab, path);
    // Both types are checked because a block stored as a string may be stored again as a binary,
    // or the reverse. Nulling the old slot keeps the replacement from freeing the block that is
    // about to be stored.
    if (old && (old->type == kASValueString || old->type == kASValueBinary) &&
        old->p.bytes == data) {
      old->type = kASValueNull;
      old->p.u64 = 0;
    }
  }
  const bool stored = Put(cab, path, [&](ASCabValue* slot) {
    slot->size = size;
    slot->p.bytes = data;
    slot->type = type;
  });
  // The cabinet took the block; a path that leads nowhere must not leak it.
  if (!stored) ASFree(data);
}

using Payload = decltype(ASCabValue::p);

// A scalar of one type in one payload member.
template <ASInt16 kType, class T, T Payload::*kMember>
T GetScalar(ASCab cab, const char* path, T defaultValue) {
  const ASCabValue* v = Typed(cab, path, kType);
  return v ? v->p.*kMember : defaultValue;
}
// The result of Put is ignored: a scalar owns no memory, so a path blocked by a value that is not
// a cabinet leaves nothing to free.
template <ASInt16 kType, class T, T Payload::*kMember>
void PutScalar(ASCab cab, const char* path, T value) {
  Put(cab, path, [&](ASCabValue* s) {
    s->p.*kMember = value;
    s->type = kType;
  });
}

}  // namespace

ASBool ASCab_GetBool(ASCab cab, const char* path, ASBool defaultValue) {
  return GetScalar<kASValueBool, ASBool, &Payload::b>(cab, path, defaultValue);
}
void ASCab_PutBool(ASCab cab, const char* path, ASBool value) {
  // Every nonzero value collapses to 1, so 42 is stored as 1.
  PutScalar<kASValueBool, ASBool, &Payload::b>(cab, path, value ? 1 : 0);
}
ASInt32 ASCab_GetInt(ASCab cab, const char* path, ASInt32 defaultValue) {
  return GetScalar<kASValueInteger, ASInt32, &Payload::i>(cab, path, defaultValue);
}
void ASCab_PutInt(ASCab cab, const char* path, ASInt32 value) {
  PutScalar<kASValueInteger, ASInt32, &Payload::i>(cab, path, value);
}
// No conversion from the signed type: with -3 stored by ASCab_PutInt and a default of 9, the
// result is 9.
ASUns32 ASCab_GetUns(ASCab cab, const char* path, ASUns32 defaultValue) {
  return GetScalar<kASValueUns, ASUns32, &Payload::u>(cab, path, defaultValue);
}
void ASCab_PutUns(ASCab cab, const char* path, ASUns32 value) {
  PutScalar<kASValueUns, ASUns32, &Payload::u>(cab, path, value);
}
ASAtom ASCab_GetAtom(ASCab cab, const char* path, ASAtom defaultValue) {
  return GetScalar<kASValueAtom, ASAtom, &Payload::atom>(cab, path, defaultValue);
}
void ASCab_PutAtom(ASCab cab, const char* path, ASAtom value) {
  PutScalar<kASValueAtom, ASAtom, &Payload::atom>(cab, path, value);
}
void ASCab_PutInt64(ASCab cab, const char* path, ASInt64 value) {
  PutScalar<kASValueInt64, ASInt64, &Payload::i64>(cab, path, value);
}
void ASCab_PutUns64(ASCab cab, const char* path, ASUns64 value) {
  PutScalar<kASValueUns64, ASUns64, &Payload::u64>(cab, path, value);
}
void ASCab_PutDouble(ASCab cab, const char* path, double value) {
  PutScalar<kASValueDouble, double, &Payload::d>(cab, path, value);
}

// The wide and floating getters also take the narrower integer types.
ASInt64 ASCab_GetInt64(ASCab cab, const char* path, ASInt64 defaultValue) {
  const ASCabValue* v = ASCabFind(cab, path);
  if (!v) return defaultValue;
  if (v->type == kASValueInt64) return v->p.i64;
  // Only the signed 32-bit type is widened; a value stored by ASCab_PutUns gives the default here.
  if (v->type == kASValueInteger) return v->p.i;
  return defaultValue;
}

ASUns64 ASCab_GetUns64(ASCab cab, const char* path, ASUns64 defaultValue) {
  const ASCabValue* v = ASCabFind(cab, path);
  if (!v) return defaultValue;
  if (v->type == kASValueUns64) return v->p.u64;
  // A signed integer gives the default, so a negative number cannot turn into a huge unsigned one.
  if (v->type == kASValueUns) return v->p.u;
  return defaultValue;
}

double ASCab_GetDouble(ASCab cab, const char* path, double defaultValue) {
  const ASCabValue* v = ASCabFind(cab, path);
  if (!v) return defaultValue;
  // Both 32-bit integer types fit a double exactly. The 64-bit types are not converted and give
  // the default.
  switch (v->type) {
    case kASValueDouble:
      return v->p.d;
    case kASValueInteger:
      return v->p.i;
    case kASValueUns:
      return v->p.u;
    default:
      return defaultValue;
  }
}

void ASCab_PutNull(ASCab cab, const char* path) {
  // The key stays in the cabinet with a null value, whereas a null pointer given to the string,
  // text, binary or cabinet putters removes the key.
  Put(cab, path, [&](ASCabValue* s) { s->type = kASValueNull; });
}

void ASCab_PutCab(ASCab cab, const char* path, ASCab value) {
  if (!cab) ASRaise(kASErrBadParm);
  if (!value) {
    ASCabCheckKey(path);
    if (path) ASCab_RemoveKey(cab, path);
    return;
  }
  if (path) {
    const ASCabValue* old = ASCabFind(cab, path);
    // This must come before the owner check: a cabinet already stored here has an owner, and
    // putting it again would otherwise raise.
    if (old && old->type == kASValueCabinet && old->p.cab == value) return;
  }
  if (value->owner) ASRaise(kASErrBadParm);
  // A cabinet cannot hold itself or the free-standing cabinet above it.
  for (ASCab up = cab; up; up = up->owner) {
    // The owner check lets a root cabinet through, so the walk from cab upwards is what stops a
    // cycle. Putting root into its own child visits the child, then root, and raises.
    if (up == value) ASRaise(kASErrBadParm);
  }
  // Put is not used because the holder is needed afterwards: for "a:b" the owner is the cabinet
  // under "a", not cab.
  ASCab holder = nullptr;
  ASInt32 id = -1;
  ASCabValue* slot = ASCabPrepare(cab, path, &holder, &id);
  if (!slot) {
    // Past the checks above the cabinet belongs to this call, so a blocked path destroys it.
    ASCab_Destroy(value);
    return;
  }
  slot->p.cab = value;
  slot->type = kASValueCabinet;
  value->owner = holder;
}

ASCab ASCab_GetCab(ASCab cab, const char* path) {
  const ASCabValue* v = Typed(cab, path, kASValueCabinet);
  // The result is still owned by its holder; ASCab_DetachCab is the way to take it over.
  return v ? v->p.cab : nullptr;
}

ASCab ASCab_DetachCab(ASCab cab, const char* path) {
  ASCabValue v = Detach(cab, path, kASValueCabinet);
  if (v.type != kASValueCabinet) return nullptr;
  // Without an owner the cabinet is free-standing again and can be put elsewhere.
  v.p.cab->owner = nullptr;
  return v.p.cab;
}

const char* ASCab_GetString(ASCab cab, const char* path) {
  const ASCabValue* v = Typed(cab, path, kASValueString);
  return v ? v->p.str : nullptr;
}

char* ASCab_GetStringCopy(ASCab cab, const char* path) {
  const ASCabValue* v = Typed(cab, path, kASValueString);
  if (!v) return nullptr;
  // The stored size counts the terminating NUL, so "abc" copies 4 bytes and the copy is terminated
  // too.
  auto* copy = static_cast<char*>(ASMalloc(static_cast<ASSize>(v->size)));
  if (!copy) ASRaise(kASErrNoMemory);
  std::memcpy(copy, v->p.str, static_cast<ASSize>(v->size));
  return copy;
}

char* ASCab_DetachString(ASCab cab, const char* path) {
  const ASCabValue v = Detach(cab, path, kASValueString);
  return v.type == kASValueString ? v.p.str : nullptr;
}

void ASCab_PutString(ASCab cab, const char* path, char* value) {
  const ASSize length = value ? std::strlen(value) : 0;
  // The size stored is length + 1 and must fit ASInt32: the longest accepted string has 0x7FFFFFFE
  // characters and size 0x7FFFFFFF.
  if (length >= 0x7FFFFFFF) ASRaise(kASErrBadParm);
  PutBytes(cab, path, value, static_cast<ASInt32>(length + 1), kASValueString);
}

ASText ASCab_GetText(ASCab cab, const char* path) {
  const ASCabValue* v = Typed(cab, path, kASValueText);
  return v ? v->p.text : nullptr;
}

ASText ASCab_DetachText(ASCab cab, const char* path) {
  const ASCabValue v = Detach(cab, path, kASValueText);
  return v.type == kASValueText ? v.p.text : nullptr;
}

void ASCab_PutText(ASCab cab, const char* path, ASText value) {
  if (!cab) ASRaise(kASErrBadParm);
  if (!value) {
    ASCabCheckKey(path);
    if (path) ASCab_RemoveKey(cab, path);
    return;
  }
  if (path) {
    const ASCabValue* old = ASCabFind(cab, path);
    // Storing the same text again changes nothing; going on would replace the value with itself.
    if (old && old->type == kASValueText && old->p.text == value) return;
  }
  const bool stored = Put(cab, path, [&](ASCabValue* s) {
    s->p.text = value;
    s->type = kASValueText;
  });
  if (!stored) ASTextDestroy(value);
}

const void* ASCab_GetBinary(ASCab cab, const char* path, ASInt32* sizeOut) {
  const ASCabValue* v = Typed(cab, path, kASValueBinary);
  if (sizeOut) *sizeOut = v ? v->size : 0;
  return v ? v->p.bytes : nullptr;
}

void* ASCab_GetBinaryCopy(ASCab cab, const char* path, ASInt32* sizeOut) {
  const ASCabValue* v = Typed(cab, path, kASValueBinary);
  if (sizeOut) *sizeOut = v ? v->size : 0;
  if (!v) return nullptr;
  // An empty binary still gets one byte, so a null result means that no binary was found.
  void* copy = ASMalloc(v->size > 0 ? static_cast<ASSize>(v->size) : 1);
  if (!copy) ASRaise(kASErrNoMemory);
  if (v->size > 0) std::memcpy(copy, v->p.bytes, static_cast<ASSize>(v->size));
  return copy;
}

void* ASCab_DetachBinary(ASCab cab, const char* path, ASInt32* sizeOut) {
  // Cleared first because Detach may raise or find nothing; the caller then reads 0.
  if (sizeOut) *sizeOut = 0;
  const ASCabValue v = Detach(cab, path, kASValueBinary);
  if (v.type != kASValueBinary) return nullptr;
  if (sizeOut) *sizeOut = v.size;
  return v.p.bytes;
}

void ASCab_PutBinary(ASCab cab, const char* path, void* data, ASInt32 size) {
  PutBytes(cab, path, data, size, kASValueBinary);
}
