// Structural equality of two objects, as the merge rules compare entries of fonts and
// descriptors that may live in different documents.
#include <cstring>
#include <vector>

#include "cos/cos_streams.h"
#include "fonts/programs/pdmf_records.h"

namespace {

// Deeper structures are not font data; comparing them would only risk the stack.
constexpr size_t kMaxDepth = 64;
constexpr ASInt32 kBlock = 80;

struct Pair {
  CosObj a, b;
};

// Equal settles scalars itself and sends containers to DictsEqual, ArraysEqual or StreamsEqual,
// which call back into it for their entries. The pairs on the path from the root down to the
// current one sit in open, which bounds the depth and reveals cycles.
struct Comparer {
  std::vector<Pair> open;

  bool Equal(CosObj a, CosObj b) {
    if (CosObjEqual(a, b)) return true;
    const CosType t = CosObjGetType(a);
    // Types must match exactly, so integer 1 and real 1.0 differ.
    if (t != CosObjGetType(b) || t == CosNull) return false;
    switch (t) {
      case CosInteger:
        return CosInteger64Value(a) == CosInteger64Value(b);
      case CosReal:
        return CosFixedValue(a) == CosFixedValue(b);
      case CosBoolean:
        return (CosBooleanValue(a) != 0) == (CosBooleanValue(b) != 0);
      case CosName:
        return CosNameValue(a) == CosNameValue(b);
      case CosString: {
        ASInt32 na = 0, nb = 0;
        const char* sa = CosStringValue(a, &na);
        const char* sb = CosStringValue(b, &nb);
        // Lengths are compared first, and memcmp is skipped for two empty strings, whose pointers
        // need not be usable.
        return na == nb && (na == 0 || std::memcmp(sa, sb, static_cast<size_t>(na)) == 0);
      }
      default:
        break;
    }
    // A pair already being compared further up is a cycle: answered not equal, never walked.
    if (open.size() >= kMaxDepth) return false;
    for (const Pair& p : open)
      if (CosObjEqual(p.a, a) && CosObjEqual(p.b, b)) return false;
    open.push_back({a, b});
    // Every return below must take the pair off again, or later siblings would look like cycles.
    struct Pop {
      std::vector<Pair>& v;
      ~Pop() { v.pop_back(); }
    } pop{open};
    if (t == CosDict) return DictsEqual(a, b);
    if (t == CosArray) return ArraysEqual(a, b);
    if (t == CosStream) return StreamsEqual(a, b);
    return false;
  }

  bool DictsEqual(CosObj a, CosObj b) {
    // A lambda that captures nothing can serve as a plain callback, so the comparer, the other
    // dictionary and the result travel through this record.
    struct Walk {
      Comparer* self;
      CosObj other;
      bool equal = true;
    } walk{this, b};
    CosObjEnum(
        a,
        [](CosObj key, CosObj value, void* data) -> ASBool {
          auto* w = static_cast<Walk*>(data);
          if (!CosDictKnownByNameObj(w->other, key) ||
              !w->self->Equal(value, CosDictGetByNameObj(w->other, key)))
            w->equal = false;
          return w->equal ? 1 : 0;
        },
        &walk);
    return walk.equal;
  }

  bool ArraysEqual(CosObj a, CosObj b) {
    const ASInt32 n = CosArrayLength(a);
    if (n != CosArrayLength(b)) return false;
    for (ASInt32 i = n - 1; i >= 0; --i)
      if (!Equal(CosArrayGet(a, i), CosArrayGet(b, i))) return false;
    return true;
  }

  bool StreamsEqual(CosObj a, CosObj b) {
    // The dictionary and length checks come first because they need no stream to be opened.
    if (!DictsEqual(CosStreamDict(a), CosStreamDict(b))) return false;
    const ASInt32 length = CosStreamLength(a);
    if (length != CosStreamLength(b)) return false;
    ASStm sa = nullptr;
    ASStm sb = nullptr;
    bool equal = true;
    // Errors are held back until both streams are closed, then raised again.
    const ASErrorCode err = ASCatchToCode([&] {
      sa = CosStreamOpenStm(a, kCosOpenDecrypted);
      sb = CosStreamOpenStm(b, kCosOpenDecrypted);
      char ba[kBlock], bb[kBlock];
      // A length of 200 is read as 80, 80 and 40 bytes. Unequal read counts mean a difference, and
      // a read of 0 ends the loop, since left would otherwise stop shrinking.
      for (ASInt32 left = length; left > 0 && equal;) {
        const uint32_t want = static_cast<uint32_t>(left < kBlock ? left : kBlock);
        const uint32_t ra = ASStmRead(ba, 1, want, sa);
        const uint32_t rb = ASStmRead(bb, 1, want, sb);
        if (ra != rb || std::memcmp(ba, bb, ra) != 0) equal = false;
        if (ra == 0) break;
        left -= static_cast<ASInt32>(ra);
      }
    });
    if (sa != nullptr) ASCatchToCode([&] { ASStmClose(sa); });
    if (sb != nullptr) ASCatchToCode([&] { ASStmClose(sb); });
    if (err != 0) ASRaise(err);
    return equal;
  }
};

}  // namespace

bool CosObjDeepEqual(CosObj a, CosObj b) {
  Comparer comparer;
  return comparer.Equal(a, b);
}
