// The graph transform: a two-stack walk that rebuilds everything reachable from a root in a
// target document, children before parents, asking the client about each indirect child; and
// the handle stack it runs on.
#include <memory>

#include "cos/cos_bodies_private.h"
#include "cos/cos_copy.h"
#include "cos/cos_streams_private.h"

// ---- Stack ---------------------------------------------------------------------------------

_t_CosStack::~_t_CosStack() = default;

CosStack CosStackNew() { return new _t_CosStack(); }

void CosStackPush(CosStack stack, CosObj obj) { stack->items.push_back(obj); }

// Popping an empty stack raises, as does CosStackTop, whereas CosStackPeek answers null.
CosObj CosStackPop(CosStack stack) {
  if (stack->items.empty()) ASRaise(CosSyntaxError(kCosSynErrStackUnderflow));
  const CosObj top = stack->items.back();
  stack->items.pop_back();
  return top;
}

CosObj CosStackTop(CosStack stack) {
  if (stack->items.empty()) ASRaise(CosSyntaxError(kCosSynErrStackUnderflow));
  return stack->items.back();
}

// Counts down from the top: with three items, 0 is the last pushed, 2 the first, and 3 gives null.
CosObj CosStackPeek(CosStack stack, ASUns32 n) {
  if (n >= stack->items.size()) return CosNewNull();
  return stack->items[stack->items.size() - 1 - n];
}

ASUns32 CosStackCount(CosStack stack) { return static_cast<ASUns32>(stack->items.size()); }

void CosStackDestroy(CosStack stack) { delete stack; }

// ---- Transform -----------------------------------------------------------------------------

namespace {

constexpr ASUns16 kBuckets = 211;

// An open object still waits for its second visit. A replaced one has a settled result, given by
// the client or by a cycle.
enum : ASInt32 { kOpen = 0, kFinished = 1, kReplaced = 2 };

// What is known of a source object. The depth is its place on the work stack at its first visit,
// or -1 when no place applies.
struct Visited {
  CosObj made;
  ASInt32 depth;
  ASInt32 childCount;
  ASInt32 state;
};
// Two 4-byte halves of a handle and three 4-byte integers, with no padding in the stored record.
static_assert(sizeof(Visited) == 20);

// Names one slot of a source parent whose child was replaced with a request for fixing up. The key
// is null unless the parent is a dictionary.
struct Edge {
  CosObj parent;
  CosObj key;
  ASInt32 index;
};
static_assert(sizeof(Edge) == 20);

ASUns16 VisitedHash(const void* key, ASUns16, ASUns16 buckets) {
  return static_cast<ASUns16>(CosObjHash(*static_cast<const CosObj*>(key)) % buckets);
}

ASInt32 VisitedEqual(const void* key, const void* stored, ASUns16) {
  return CosObjHashKeyEqual(*static_cast<const CosObj*>(key), *static_cast<const CosObj*>(stored));
}

// Leaves the key out, which is sound because equal edges share parent and index; EdgeEqual
// compares the key.
ASUns16 EdgeHash(const void* key, ASUns16, ASUns16 buckets) {
  const auto* edge = static_cast<const Edge*>(key);
  const ASUns32 sum = CosObjHash(edge->parent) + static_cast<ASUns32>(edge->index);
  return static_cast<ASUns16>(sum % buckets);
}

ASInt32 EdgeEqual(const void* key, const void* stored, ASUns16) {
  const auto* a = static_cast<const Edge*>(key);
  const auto* b = static_cast<const Edge*>(stored);
  return a->index == b->index && CosObjEqual(a->key, b->key) && CosObjEqual(a->parent, b->parent)
             ? 1
             : 0;
}

bool IsComposite(CosType kind) { return kind == CosDict || kind == CosArray || kind == CosStream; }

struct StackDeleter {
  void operator()(_t_CosStack* stack) const { CosStackDestroy(stack); }
};
struct TableDeleter {
  void operator()(ASHashTable* table) const { ASHashTableDestroy(table); }
};

// Source objects wait on work_ and finished target objects gather on results_. An object's first
// visit pushes its children above it; once they are done it surfaces again, and its second visit
// takes their results. Recursion is avoided, so deep graphs do not use up the call stack.
class Transform {
 public:
  Transform(CosDoc target, const CosObjTransformProcs* procs, void* clientData)
      : target_(target),
        clientData_(clientData),
        work_(CosStackNew()),
        results_(CosStackNew()),
        visited_(ASHashTableNew(kBuckets, sizeof(CosObj), sizeof(Visited), VisitedHash,
                                VisitedEqual)),
        edges_(ASHashTableNew(kBuckets, sizeof(Edge), sizeof(ASUns16), EdgeHash, EdgeEqual)) {
    // Without procs the table stays zeroed, and each callback is tested before it is called.
    if (procs) procs_ = *procs;
  }

  CosObj Run(CosObj root) {
    CosStackPush(work_.get(), root);
    while (CosStackCount(work_.get()) != 0) {
      const CosObj cur = CosStackTop(work_.get());
      // Depth tells a return to the same stack place, which is the second visit, from another
      // occurrence of the same object.
      const ASInt32 depth = static_cast<ASInt32>(CosStackCount(work_.get())) - 1;
      auto* entry = static_cast<Visited*>(ASHashTableFind(visited_.get(), &cur));
      if (!entry) {
        FirstVisit(cur, depth);
      } else if (entry->state == kFinished || (entry->state == kReplaced && entry->depth != depth)) {
        CosStackPush(results_.get(), entry->made);
        CosStackPop(work_.get());
      } else if (entry->state == kOpen && entry->depth != depth) {
        // cur is its own descendant: its unfilled object stands for it on the cycle.
        if (CosObjIsNull(entry->made)) entry->made = Make(cur, false);
        CosStackPush(results_.get(), entry->made);
        // Further occurrences now take the unfilled object, while its own place, where the depth
        // matches, still reaches SecondVisit to be filled.
        entry->state = kReplaced;
        CosStackPop(work_.get());
      } else {
        SecondVisit(cur, entry);
      }
    }
    return CosStackPop(results_.get());
  }

 private:
  struct EnumState {
    Transform* self;
    CosObj parent;
    ASInt32 index;
  };

  // Pushes the children and makes the target object, complete if there are none and otherwise an
  // empty shell to be filled later.
  void FirstVisit(CosObj cur, ASInt32 depth) {
    childCount_ = 0;
    EnumState state{this, cur, 0};
    CosObjEnum(
        cur,
        [](CosObj a, CosObj b, void* data) -> ASBool {
          auto* s = static_cast<EnumState*>(data);
          s->self->VisitChild(a, s->parent, CosNewNull(), s->index);
          if (CosObjGetType(a) == CosName) s->self->VisitChild(b, s->parent, a, s->index);
          // Counts enumerated entries, not pushed children; SecondVisit counts the same way, so
          // the recorded edges can be found again.
          ++s->index;
          return 1;
        },
        &state);
    const ASInt32 count = childCount_;
    const CosObj made = Make(cur, count == 0);
    const Visited fresh{made, depth, count, kOpen};
    // A visit of cur's own children may have entered it already.
    auto* entry = static_cast<Visited*>(ASHashTableFind(visited_.get(), &cur));
    if (entry)
      *entry = fresh;
    else
      ASHashTableAdd(visited_.get(), &cur, &fresh);
  }

  void SecondVisit(CosObj cur, Visited* entry) {
    CosObj made = entry->made;
    // Objects without children were filled when made; filling an array again would append its
    // elements twice.
    if (IsComposite(CosObjGetType(made)) && entry->childCount >= 1) {
      Fill(made, cur);
    } else if (CosObjIsNull(made)) {
      // Reached when the client dropped this object through another edge while it was open, or
      // when the source itself reads as null.
      made = Make(cur, true);
    }
    if (procs_.fixupProc) {
      struct FixState {
        Transform* self;
        CosObj cur;
        CosObj made;
        bool dict;
        ASInt32 index;
      } state{this, cur, made, CosObjGetType(cur) == CosDict, 0};
      // Goes over the slots again and calls the client only for those recorded as edges, now that
      // made has its contents.
      CosObjEnum(
          cur,
          [](CosObj a, CosObj, void* data) -> ASBool {
            auto* s = static_cast<FixState*>(data);
            const Edge edge{s->cur, s->dict ? a : CosNewNull(), s->index};
            if (ASHashTableFind(s->self->edges_.get(), &edge))
              s->self->procs_.fixupProc(s->self->clientData_, s->made, s->cur, edge.key, s->index);
            ++s->index;
            return 1;
          },
          &state);
    }
    CosStackPush(results_.get(), made);
    // The fixup procedure may have run purges or table growth: look the entry up again.
    auto* again = static_cast<Visited*>(ASHashTableFind(visited_.get(), &cur));
    // No stack place is -1, and the finished state sends later occurrences straight to the stored
    // result.
    const Visited done{made, -1, -1, kFinished};
    if (again)
      *again = done;
    else
      ASHashTableAdd(visited_.get(), &cur, &done);
    CosStackPop(work_.get());
  }

  // The client is asked about indirect children only. Any answer other than the three tested below
  // means the child is transformed normally.
  void VisitChild(CosObj child, CosObj parent, CosObj key, ASInt32 index) {
    if (child.indirect && procs_.childProc) {
      CosObj replacement = CosNewNull();
      ASInt32 decision =
          procs_.childProc(clientData_, child, parent, key, index, target_, &replacement);
      if (decision == kCosTransformDrop) replacement = CosNewNull();
      if (decision == kCosTransformDrop || decision == kCosTransformReplaceFix ||
          decision == kCosTransformReplace) {
        // The answer is stored per child, not per edge, so a later one also applies to occurrences
        // still waiting on the work stack.
        auto* entry = static_cast<Visited*>(ASHashTableFind(visited_.get(), &child));
        if (entry) {
          entry->made = replacement;
          entry->state = kReplaced;
        } else {
          const Visited fresh{replacement, -1, -1, kReplaced};
          ASHashTableAdd(visited_.get(), &child, &fresh);
        }
        if (decision == kCosTransformReplaceFix) {
          const Edge edge{parent, key, index};
          const ASUns16 one = 1;
          ASHashTableAdd(edges_.get(), &edge, &one);
        }
      }
    }
    // Replaced and dropped children are pushed as well: each must yield one result, or the pops in
    // ValueFor would fall out of step.
    if (child.indirect || IsComposite(CosObjGetType(child))) {
      CosStackPush(work_.get(), child);
      ++childCount_;
    }
  }

  // The value an entry of a parent being filled gets: its child's result, or a new scalar.
  CosObj ValueFor(CosObj value) {
    // This test must match the one in VisitChild. Children pushed as A, B are processed B first,
    // which leaves A's result on top, so popping in enumeration order gives A and then B.
    if (value.indirect || IsComposite(CosObjGetType(value))) return CosStackPop(results_.get());
    return Make(value, false);
  }

  CosObj KeyInTarget(CosObj key) {
    return CosNewNameFromStringAtom(target_, 0, CosNameValueAsStringAtom(key));
  }

  void FillDict(CosObj made, CosObj src) {
    struct State {
      Transform* self;
      CosObj made;
    } state{this, made};
    CosObjEnum(
        src,
        [](CosObj key, CosObj value, void* data) -> ASBool {
          auto* s = static_cast<State*>(data);
          // Popped for each such value before anything is stored, a dropped one included, to keep
          // the results aligned.
          const CosObj v = s->self->ValueFor(value);
          CosDictPutByNameObj(s->made, s->self->KeyInTarget(key), v);
          return 1;
        },
        &state);
  }

  void FillArray(CosObj made, CosObj src) {
    struct State {
      Transform* self;
      CosObj made;
    } state{this, made};
    CosObjEnum(
        src,
        [](CosObj element, CosObj, void* data) -> ASBool {
          auto* s = static_cast<State*>(data);
          const CosObj v = s->self->ValueFor(element);
          // Appending at the current length keeps the source order.
          CosArrayPut(s->made, CosArrayLength(s->made), v);
          return 1;
        },
        &state);
  }

  void Fill(CosObj made, CosObj src) {
    switch (CosObjGetType(made)) {
      case CosDict:
        FillDict(made, src);
        break;
      case CosArray:
        FillArray(made, src);
        break;
      case CosStream: {
        // A stream takes a single result, its transformed dictionary.
        const CosObj dict = CosStackPop(results_.get());
        CosStreamSetData(made, CosStreamOpenIOStm(src, kCosOpenDecryptedNoExternal), -1, 0, dict,
                         CosNewNull(), CosStreamLength64(src), CosStreamDataIsReferenced(src));
        break;
      }
      default:
        break;
    }
  }

  // Builds the target counterpart of src, indirect when src is. With fill, the children's results
  // must already be on results_; without it, containers come out empty. Types not listed give
  // null.
  CosObj Make(CosObj src, bool fill) {
    const ASUns16 indirect = src.indirect ? 1 : 0;
    // Lives to the end of the function, so it also covers the fills and the call to createdProc.
    std::unique_ptr<MasterLock> lock;
    if (!CosObjIsDirectScalar(src)) {
      ObjMaster* master = CosObjLiveMaster(src, true);
      if (master) lock = std::make_unique<MasterLock>(master);
    }
    CosObj made = CosNewNull();
    switch (CosObjGetRawType(src)) {
      case CosInteger:
      case CosInteger64:
      case CosReal:
      case CosBoolean:
      case CosString:
        made = CosNewValueLike(src, target_, indirect);
        break;
      case CosName:
        made = CosNewNameFromStringAtom(target_, indirect, CosNameValueAsStringAtom(src));
        break;
      case CosDict:
        made = CosNewDict(target_, indirect);
        if (fill) FillDict(made, src);
        break;
      case CosArray:
        made = CosNewArray(target_, indirect, CosArrayLength(src));
        if (fill) FillArray(made, src);
        break;
      case CosStream:
        if (fill) {
          const CosObj dict = CosStackPop(results_.get());
          made = CosNewStreamFromIOStm(
              target_, CosStreamOpenIOStm(src, kCosOpenDecryptedNoExternal), -1, 0, dict,
              CosNewNull(), CosStreamLength64(src), CosStreamDataIsReferenced(src));
        } else {
          // Placeholder with no data and a fresh dictionary; Fill supplies both later.
          made = CosNewStreamFromIOStm(target_, CosEmptyStream(), 0, 0, CosNewDict(target_, 0),
                                       CosNewNull(), 0, 0);
        }
        break;
      default:
        break;
    }
    // May run before the object is filled, so the client can record the pairing but cannot count
    // on contents.
    if (src.indirect && procs_.createdProc) procs_.createdProc(clientData_, src, made);
    return made;
  }

  CosDoc target_;
  void* clientData_;
  CosObjTransformProcs procs_{};
  std::unique_ptr<_t_CosStack, StackDeleter> work_;
  std::unique_ptr<_t_CosStack, StackDeleter> results_;
  std::unique_ptr<ASHashTable, TableDeleter> visited_;
  std::unique_ptr<ASHashTable, TableDeleter> edges_;
  // Set to zero by FirstVisit and raised by VisitChild, so it is meaningful only during one first
  // visit.
  ASInt32 childCount_ = 0;
};

ASInt32 DropEveryChild(void*, CosObj, CosObj, CosObj, ASInt32, CosDoc, CosObj*) {
  return kCosTransformDrop;
}

}  // namespace

CosObj CosObjTransformGraph(CosObj root, CosDoc target, const CosObjTransformProcs* procs,
                            void* clientData) {
  Transform transform(target, procs, clientData);
  return transform.Run(root);
}

// Indirect references below obj become null in the copy. The root is not put to the client, so an
// indirect root is itself copied as an indirect object.
CosObj CosObjCopyDirectTree(CosObj obj, CosDoc target) {
  static const CosObjTransformProcs kDropReferences{DropEveryChild, nullptr, nullptr};
  return CosObjTransformGraph(obj, target, &kDropReferences, nullptr);
}
