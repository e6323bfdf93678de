// Calls on the binder's containers that the stand-in makes as a client: an object's method by
// member and proc type, the texts of a font-engine text list, and a stream read whole.
#include <algorithm>
#include <functional>

#include "platform/grafon/grafon_private.h"

namespace grafon {

// Callers see a failed lookup only as null, because the error object is released here.
void* ObjectMethod(TesselContainer object, const char* member, const char* procType) {
  TesselGetMethodV3Proc getMethod = BinderGetMethod();
  if (!getMethod || !object) return nullptr;
  TesselAtom memberAtom = HeldAtom(member), typeAtom = HeldAtom(procType);
  // Noted before the null atoms are replaced, since afterwards a held atom, which must not be
  // deleted here, looks the same as a new one.
  const bool ownMember = !memberAtom, ownType = !typeAtom;
  if (ownMember) memberAtom = TesselStringAtomNew(member);
  if (ownType) typeAtom = TesselStringAtomNew(procType);
  void* method = nullptr;
  ReleaseError(getMethod(&method, object, memberAtom, typeAtom, 1));
  if (ownMember) TesselStringAtomDelete(memberAtom);
  if (ownType) TesselStringAtomDelete(typeAtom);
  return method;
}

// False means that a list call failed or that visit stopped the walk; an empty list gives true
// without a visit.
bool ForEachText(TesselContainer text, const std::function<bool(TesselContainer)>& visit) {
  using GetNumTextProc = TesselErr (*)(TesselContainer list, int32_t* count);
  using GetNthTextProc = TesselErr (*)(TesselContainer list, int32_t n, TesselContainer* out);
  auto countOf =
      reinterpret_cast<GetNumTextProc>(ObjectMethod(text, "GetNumText", "KVTextListGetNumTextProc"));
  auto nthOf =
      reinterpret_cast<GetNthTextProc>(ObjectMethod(text, "GetNthText", "KVTextListGetNthTextProc"));
  // An object lacking either list method is treated as a single text.
  if (!countOf || !nthOf) return visit(text);
  int32_t count = 0;
  if (TesselErr error = countOf(text, &count)) {
    ReleaseError(error);
    return false;
  }
  for (int32_t i = 0; i < count; ++i) {
    TesselContainer one = nullptr;
    if (TesselErr error = nthOf(text, i, &one)) {
      ReleaseError(error);
      return false;
    }
    if (!visit(one)) return false;
  }
  return true;
}

// Appends to bytes, so what it already holds counts towards limit; on failure the chunks read
// earlier stay in it.
bool ReadWholeStream(TesselContainer stream, size_t limit, std::vector<uint8_t>& bytes) {
  auto read = reinterpret_cast<TesselSimpleStreamReadProc>(
      ObjectMethod(stream, "Read", "TesselSimpleStreamReadProc"));
  if (!read) return false;
  uint8_t chunk[65536];
  for (;;) {
    int32_t got = 0;
    if (TesselErr error = read(stream, &got, chunk, sizeof chunk)) {
      ReleaseError(error);
      return false;
    }
    if (got <= 0) return true;
    // Caps the reported count so the insert cannot run past chunk.
    const auto n = static_cast<size_t>(std::min<int32_t>(got, int32_t{sizeof chunk}));
    // With limit 100000 and empty bytes, a first full chunk gives 65536 and a second would give
    // 131072, so it is refused whole.
    if (bytes.size() + n > limit) return false;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
}

}  // namespace grafon
