// Copies of Cos object graphs into other documents, sharing what is referenced twice and reusing
// the Cos objects of cached editable objects; deep equality.
#include "editing/writer/pde_cos_copy.h"

#include "cos/cos_copy.h"
#include "cos/cos_streams.h"
#include "editing/pde_doc_records.h"
#include "editing/pde_private.h"
#include "support/core/as_containers.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Copies Cos object graphs into a target document and compares them, with helpers for number
// arrays and dictionary look-ups. A copy starts in CopyTop with an empty source-to-copy map; Copy
// handles one object and hands dictionary and array members to CopyMember, which consults the map
// and recurses. Streams also use a second map on the thread state, which lives from the outermost
// PDECosCopyBeginWrite to its PDECosCopyEndWrite, so separate copies in one write can share a
// stream. The nesting counter is on the thread state too, because a stream's colour space is
// copied by a fresh CopyTop with its own map.
constexpr ASUns16 kCopyMapBuckets = 37;
constexpr ASInt32 kMaxNesting = 20;

ASUns16 KeyHash(const void* key, ASUns16, ASUns16 buckets) {
  return static_cast<ASUns16>(CosObjHashBucket(*static_cast<const CosObj*>(key), buckets));
}
ASInt32 KeyEqual(const void* key, const void* stored, ASUns16) {
  return CosObjHashKeyEqual(*static_cast<const CosObj*>(key), *static_cast<const CosObj*>(stored));
}

struct HashTableCloser {
  void operator()(ASHashTable* table) const { ASHashTableDestroy(table); }
};
using HashTableHolder = std::unique_ptr<ASHashTable, HashTableCloser>;

ASHashTable* NewObjMap() {
  return ASHashTableNew(kCopyMapBuckets, sizeof(CosObj), sizeof(CosObj), KeyHash, KeyEqual);
}

// Leaves `out` untouched when there is no map or no entry; a null map is normal for the write map
// outside a write.
bool Find(ASHashTable* map, CosObj key, CosObj* out) {
  if (!map) return false;
  auto* found = static_cast<CosObj*>(ASHashTableFind(map, &key));
  if (!found) return false;
  *out = *found;
  return true;
}

void Record(ASHashTable* map, CosObj key, CosObj value) {
  if (!map) return;
  // An existing entry is overwritten in place, so a stream copied again for another target keeps
  // one entry, the latest copy.
  if (auto* found = static_cast<CosObj*>(ASHashTableFind(map, &key))) {
    *found = value;
    return;
  }
  ASHashTableAdd(map, &key, &value);
}

// One more composite level for the thread's copies (or comparisons) for a scope.
class Nesting {
 public:
  // Holds a reference to the counter itself, so the destructor brings the thread's count back down
  // even when a copy raises halfway.
  explicit Nesting(ASInt32& depth) : depth_(depth) { ++depth_; }
  ~Nesting() { --depth_; }
  Nesting(const Nesting&) = delete;
  Nesting& operator=(const Nesting&) = delete;
  bool TooDeep() const { return depth_ > kMaxNesting; }

 private:
  ASInt32& depth_;
};

// The map is borrowed from CopyTop, which frees it. With `deep` false, CopyMember leaves out
// composite members instead of descending.
struct CopyContext {
  CosDoc target;
  bool deep;
  ASHashTable* map;
};

CosObj Copy(CopyContext& ctx, CosObj source, bool indirect, bool nested);

// Only indirect copies of indirect objects are shared: a reference back to an object whose copy
// was made direct (a top-level copy asked for direct) would otherwise put that copy inside itself.
void Remember(CopyContext& ctx, CosObj source, CosObj copy) {
  // A direct object reached twice is therefore copied twice, once into each container.
  if (CosObjIsIndirect(source) && CosObjIsIndirect(copy)) Record(ctx.map, source, copy);
}

bool IsComposite(CosType kind) {
  return kind == CosDict || kind == CosArray || kind == CosStream;
}

// A member's copy; false when it is left out.
bool CopyMember(CopyContext& ctx, CosObj value, CosObj* out) {
  const CosType kind = CosObjGetType(value);
  // The range test relies on the order of the CosType values: everything from CosNull to CosString
  // counts as a scalar. Scalars are not put in the map, so an indirect number referenced twice is
  // made anew for each reference.
  if (kind >= CosNull && kind <= CosString) {
    if (kind == CosNull) {
      *out = CosNewNull();
    } else if (kind == CosName) {
      *out = CosNewNameForDoc(ctx.target, CosObjIsIndirect(value), CosNameValue(value));
    } else {
      *out = CosNewValueLike(value, ctx.target, CosObjIsIndirect(value));
    }
    return true;
  }
  if (!IsComposite(kind) || !ctx.deep) return false;
  Nesting level(PDEStartedState().copyDepth);
  // The top object is not counted, so starting from zero its composite members are level 1, level
  // 20 still passes and level 21 raises. The check comes before the map look-up, so even an object
  // already copied raises at that depth.
  if (level.TooDeep()) ASRaise(kPDEErrCopyTooDeep);
  if (Find(ctx.map, value, out)) return true;
  *out = Copy(ctx, value, CosObjIsIndirect(value), true);
  return true;
}

ASHashTable* WriteStreamMap() {
  EditLayerThreadState* state = PDEState();
  // Null outside a write, which makes Find miss and Record do nothing.
  return state ? state->writeStreamMap : nullptr;
}

// The stream copied with the data and what it references; a ColorSpace goes through this copy,
// so a colour space the layer already made for the target is reused.
CosObj CopyStream(CosObj source, CosDoc target) {
  const ASAtom colorSpaceKey = ASAtomFromString("ColorSpace");
  CosObj colorSpace;
  // Without a ColorSpace entry the object layer can copy the whole stream in one call.
  if (!CosDictFind(source, colorSpaceKey, &colorSpace)) return CosObjCopy(source, target, 1);
  // A colour space that leads back to the stream (itself, say) would copy it again and again.
  Nesting level(PDEStartedState().copyDepth);
  if (level.TooDeep()) ASRaise(kPDEErrCopyTooDeep);
  // Made before the source is touched, so a raise in here leaves the source stream with its entry
  // in place.
  const CosObj spaceCopy = PDECosObjCopy(target, colorSpace, CosObjIsIndirect(colorSpace));
  CosObj copy;
  {
    // The entry leaves the source only while the object layer copies it.
    PDECosDocDirtyGuard keepFlag(CosObjGetDoc(source));
    struct PutBack {
      CosObj stream;
      ASAtom key;
      CosObj value;
      ~PutBack() {
        // A raise must not leave a destructor, least of all while another one is unwinding, so it
        // is caught here.
        ASCatchToCode([&] { CosDictPut(stream, key, value); });
      }
    } putBack{source, colorSpaceKey, colorSpace};
    CosDictRemove(source, colorSpaceKey);
    copy = CosObjCopy(source, target, 1);
  }
  CosDictPut(copy, colorSpaceKey, spaceCopy);
  return copy;
}

CosObj Copy(CopyContext& ctx, CosObj source, bool indirect, bool nested) {
  // Only members look in the cache; the object a caller asked to copy goes straight to the switch.
  // A cached object that yields null for the target falls through to a plain copy.
  if (nested) {
    PDEObject cached = nullptr;
    if (PDEObjectCacheLookup(source, &cached)) {
      const CosObj result = PDEObjectGetCosObjForDoc(cached, ctx.target);
      if (!CosObjIsNull(result)) {
        Remember(ctx, source, result);
        return result;
      }
    }
  }
  switch (CosObjGetType(source)) {
    case CosDict: {
      const CosObj copy = CosNewDict(ctx.target, indirect ? 1 : 0);
      // Recorded before the members are copied, so that an indirect dictionary reached again from
      // inside itself resolves to this copy instead of recursing.
      Remember(ctx, source, copy);
      // The enumeration callback captures nothing, so the context and the new dictionary travel
      // through its data pointer.
      struct Fill {
        CopyContext* ctx;
        CosObj copy;
      } fill{&ctx, copy};
      CosObjEnum(
          source,
          [](CosObj key, CosObj value, void* data) -> ASBool {
            auto* f = static_cast<Fill*>(data);
            CosObj member;
            if (CopyMember(*f->ctx, value, &member))
              CosDictPutByNameObj(f->copy, CosObjCopy(key, f->ctx->target, 0), member);
            return 1;
          },
          &fill);
      return copy;
    }
    case CosArray: {
      const ASInt32 length = CosArrayLength(source);
      const CosObj copy = CosNewArray(ctx.target, indirect ? 1 : 0, length);
      Remember(ctx, source, copy);
      // Counts the elements written, apart from `i`, so that left-out elements leave no gaps: a
      // scalar-only copy of [1 [2] 3] becomes [1 3].
      ASInt32 at = 0;
      for (ASInt32 i = 0; i < length; ++i) {
        CosObj member;
        if (CopyMember(ctx, CosArrayGet(source, i), &member)) CosArrayPut(copy, at++, member);
      }
      return copy;
    }
    case CosStream: {
      CosObj copy;
      // Sharing applies between indirect streams; if either side is direct, the object layer makes
      // a separate copy and the write map is not consulted.
      if (!indirect || !CosObjIsIndirect(source)) {
        copy = CosObjCopy(source, ctx.target, 1);
      } else if (CosObjGetDoc(source) == ctx.target) {
        // A stream already in the target document is referenced as it is, not duplicated.
        copy = source;
      } else if (Find(WriteStreamMap(), source, &copy) && CosObjGetDoc(copy) == ctx.target) {
        // Copied earlier in this write.
      } else {
        copy = CopyStream(source, ctx.target);
        Record(WriteStreamMap(), source, copy);
      }
      Remember(ctx, source, copy);
      return copy;
    }
    default: {
      // Stays null when CopyMember does not take the kind.
      CosObj copy = CosNewNull();
      CopyMember(ctx, source, &copy);
      return copy;
    }
  }
}

CosObj CopyTop(CosDoc doc, CosObj obj, ASBool indirect, bool deep) {
  PDEStartedState();
  // A new map for each top-level call, so dictionaries and arrays are shared within one call but
  // not between two; the holder frees it on a raise as well.
  HashTableHolder map(NewObjMap());
  CopyContext ctx{doc, deep, map.get()};
  return Copy(ctx, obj, indirect != 0, false);
}

// ---- Equality ----

bool Equal(CosObj a, CosObj b, ASInt32 depth);

bool StreamDataEqual(CosObj a, CosObj b) {
  // Opened outside the try block: if this raises, nothing is open yet. The second stream is opened
  // inside it, so its failure still closes the first.
  ASStm sa = CosStreamOpenStm(a, kCosOpenRaw);
  ASStm sb = nullptr;
  bool equal = true;
  try {
    sb = CosStreamOpenStm(b, kCosOpenRaw);
    ASUns8 blockA[1024];
    ASUns8 blockB[1024];
    for (;;) {
      // A stream that could not be opened reads as empty, so it equals another one without data.
      const uint32_t na = sa ? ASStmRead(blockA, 1, sizeof blockA, sa) : 0;
      const uint32_t nb = sb ? ASStmRead(blockB, 1, sizeof blockB, sb) : 0;
      // Different block lengths settle it before memcmp runs, and memcmp looks at just the `na`
      // bytes read, not the unfilled rest of the blocks.
      if (na != nb || std::memcmp(blockA, blockB, na) != 0) {
        equal = false;
        break;
      }
      if (na == 0) break;
    }
  } catch (...) {
    if (sa) ASStmClose(sa);
    if (sb) ASStmClose(sb);
    throw;
  }
  if (sa) ASStmClose(sa);
  if (sb) ASStmClose(sb);
  return equal;
}

bool DictsEqual(CosObj a, CosObj b, ASInt32 depth) {
  // With equal lengths, finding each key of `a` in `b` is enough to prove that the key sets match,
  // so `b` need not be enumerated.
  if (CosDictLength(a) != CosDictLength(b)) return false;
  struct Walk {
    CosObj other;
    ASInt32 depth;
    bool equal;
  } walk{b, depth, true};
  CosObjEnum(
      a,
      [](CosObj key, CosObj value, void* data) -> ASBool {
        auto* w = static_cast<Walk*>(data);
        if (!CosDictKnownByNameObj(w->other, key) ||
            !Equal(value, CosDictGetByNameObj(w->other, key), w->depth))
          w->equal = false;
        // Returning 0 ends the enumeration at the first difference.
        return w->equal ? 1 : 0;
      },
      &walk);
  return walk.equal;
}

bool Equal(CosObj a, CosObj b, ASInt32 depth) {
  // The same object is equal to itself at once, which also keeps shared or cyclic parts from being
  // walked.
  if (CosObjEqual(a, b)) return true;
  const CosType kind = CosObjGetType(a);
  // Numbers of different kinds differ here: integer 1 does not equal real 1.0, unlike the look-up
  // in PDECosDictGetOfKind.
  if (kind != CosObjGetType(b)) return false;
  switch (kind) {
    case CosInteger:
      return CosInteger64Value(a) == CosInteger64Value(b);
    case CosReal:
      return CosFloatValue(a) == CosFloatValue(b);
    case CosBoolean:
      return (CosBooleanValue(a) != 0) == (CosBooleanValue(b) != 0);
    case CosName:
      return CosNameValue(a) == CosNameValue(b);
    case CosString: {
      ASInt32 la = 0;
      ASInt32 lb = 0;
      const char* sa = CosStringValue(a, &la);
      const char* sb = CosStringValue(b, &lb);
      // Compared by length and bytes, since a string may contain zero bytes; memcmp is skipped for
      // two empty strings.
      return la == lb && (la == 0 || std::memcmp(sa, sb, static_cast<size_t>(la)) == 0);
    }
    case CosDict:
    case CosArray:
    case CosStream:
      break;
    default:
      return false;
  }
  // The outermost composite is level 1, so 20 levels are compared and a pair at level 21 answers
  // not equal, even if its contents match.
  if (depth + 1 > kMaxNesting) return false;
  if (kind == CosDict) return DictsEqual(a, b, depth + 1);
  if (kind == CosStream)
    return DictsEqual(CosStreamDict(a), CosStreamDict(b), depth + 1) && StreamDataEqual(a, b);
  const ASInt32 length = CosArrayLength(a);
  if (length != CosArrayLength(b)) return false;
  for (ASInt32 i = length - 1; i >= 0; --i)
    if (!Equal(CosArrayGet(a, i), CosArrayGet(b, i), depth + 1)) return false;
  return true;
}

bool IsNumber(CosObj obj) {
  const CosType kind = CosObjGetType(obj);
  return kind == CosInteger || kind == CosReal;
}

// The array's elements as fixed values when it holds exactly `count` numbers.
bool ReadExactly(CosObj array, ASFixed* values, ASInt32 count) {
  // May have filled part of `values` when it fails on a later element, so callers read into a
  // local array and leave their result untouched.
  if (CosObjGetType(array) != CosArray || CosArrayLength(array) != count) return false;
  for (ASInt32 i = 0; i < count; ++i) {
    const CosObj element = CosArrayGet(array, i);
    if (!IsNumber(element)) return false;
    values[i] = CosFixedValue(element);
  }
  return true;
}

}  // namespace

CosObj PDECosObjCopy(CosDoc doc, CosObj obj, ASBool indirect) {
  return CopyTop(doc, obj, indirect ? 1 : 0, true);
}

CosObj PDECosObjCopyScalarMembers(CosDoc doc, CosObj obj, ASBool indirect) {
  return CopyTop(doc, obj, indirect ? 1 : 0, false);
}

ASBool PDECosObjEqual(CosObj a, CosObj b) { return Equal(a, b, 0) ? 1 : 0; }

void PDECosCopyBeginWrite() {
  EditLayerThreadState& state = PDEStartedState();
  // Only the outermost write makes the map; nested ones share it. The depth is raised after the
  // map exists, so a raise here leaves the state as it was.
  if (state.writeDepth == 0) state.writeStreamMap = NewObjMap();
  ++state.writeDepth;
}

void PDECosCopyEndWrite() {
  EditLayerThreadState* state = PDEState();
  // An end without a begin is ignored.
  if (!state || state->writeDepth == 0) return;
  if (--state->writeDepth > 0) return;
  ASHashTableDestroy(state->writeStreamMap);
  state->writeStreamMap = nullptr;
}

ASBool PDECosArrayGetFixedRect(CosObj array, ASFixedRect* rect) {
  ASFixed v[4];
  if (!rect || !ReadExactly(array, v, 4)) return 0;
  // Array order is left, bottom, right, top: [10 20 110 220] gives left 10 and top 220. The
  // corners are taken as they come, not sorted.
  rect->left = v[0];
  rect->bottom = v[1];
  rect->right = v[2];
  rect->top = v[3];
  return 1;
}

ASBool PDECosArrayGetFixedMatrix(CosObj array, ASFixedMatrix* matrix) {
  ASFixed v[6];
  if (!matrix || !ReadExactly(array, v, 6)) return 0;
  *matrix = ASFixedMatrix{v[0], v[1], v[2], v[3], v[4], v[5]};
  return 1;
}

ASInt32 PDECosArrayGetFixedValues(CosObj array, ASFixed* values, ASInt32 maximum) {
  if (!values || maximum <= 0 || CosObjGetType(array) != CosArray) return 0;
  const ASInt32 count = std::min(CosArrayLength(array), maximum);
  for (ASInt32 i = 0; i < count; ++i) {
    const CosObj element = CosArrayGet(array, i);
    // The index equals the number of values stored: for [1 2 /X 4] the answer is 2 and the later
    // slots of `values` are not written.
    if (!IsNumber(element)) return i;
    values[i] = CosFixedValue(element);
  }
  return count;
}

CosObj PDECosNewFixedArray(CosDoc doc, ASBool indirect, const ASFixed* values, ASInt32 count) {
  // A count of 0 with null values is allowed and gives an empty array.
  if (count < 0 || (count > 0 && !values)) ASRaise(kASErrBadParm);
  const CosObj array = CosNewArray(doc, indirect ? 1 : 0, count);
  for (ASInt32 i = 0; i < count; ++i) CosArrayPut(array, i, CosNewFixed(doc, 0, values[i]));
  return array;
}

CosObj PDECosNewFixedMatrixArray(CosDoc doc, ASBool indirect, const ASFixedMatrix* matrix) {
  if (!matrix) ASRaise(kASErrBadParm);
  const ASFixed values[6] = {matrix->a, matrix->b, matrix->c, matrix->d, matrix->h, matrix->v};
  return PDECosNewFixedArray(doc, indirect, values, 6);
}

ASBool PDECosDictGetOfKind(CosObj dict, ASAtom key, CosType kind, CosObj* out) {
  CosObj value;
  if (!CosDictFind(dict, key, &value)) return 0;
  if (kind != 0) {
    const CosType found = CosObjGetType(value);
    const bool numbers = (kind == CosInteger || kind == CosReal) &&
                         (found == CosInteger || found == CosReal);
    // `out` is written only on success, which lets PDECosDictGetEither try its second key with the
    // same pointer.
    if (found != kind && !numbers) return 0;
  }
  if (out) *out = value;
  return 1;
}

ASBool PDECosDictGetEither(CosObj dict, ASAtom a, ASAtom b, CosType kind, CosObj* out) {
  // The first key wins if it has the right kind; one of a wrong kind counts as absent and the
  // second is tried.
  return PDECosDictGetOfKind(dict, a, kind, out) || PDECosDictGetOfKind(dict, b, kind, out) ? 1
                                                                                            : 0;
}

CosObj PDECosDictGetInherited(CosObj dict, ASAtom key) {
  const ASAtom parentKey = ASAtomFromString("Parent");
  std::vector<CosObj> seen;
  for (CosObj at = dict;;) {
    const CosType kind = CosObjGetType(at);
    if (kind != CosDict && kind != CosStream) return CosNewNull();
    CosObj value;
    if (CosDictFind(at, key, &value)) return value;
    // Checked after the look-up, so each dictionary on a looping Parent chain is searched before
    // the walk gives up with null.
    for (const CosObj& s : seen)
      if (CosObjEqual(s, at)) return CosNewNull();
    seen.push_back(at);
    at = CosDictGet(at, parentKey);
  }
}

CosObj PDECosDictEnsureFlate(CosDoc doc, CosObj dict) {
  // The new dictionary reaches the caller through the return value alone; a dictionary passed in
  // is changed in place.
  if (CosObjIsNull(dict)) dict = CosNewDict(doc, 0);
  const ASAtom filter = ASAtomFromString("Filter");
  if (!CosDictKnown(dict, filter))
    CosDictPut(dict, filter, CosNewName(doc, 0, ASAtomFromString("FlateDecode")));
  return dict;
}
