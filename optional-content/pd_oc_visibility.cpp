// Whether an OC entry is visible in a context (membership policies and visibility expressions
// under the context's intents), the stack of open optional sections that turns those answers into
// a draw flag, and the visibility cache of one drawing.
#include "document/pd_doc.h"
#include "optional-content/pd_oc_context.h"
#include "support/core/as_errors.h"

namespace {

// Answers whether content is visible and keeps that answer current while sections open and close.
// _t_PDOCMD::IsVisible judges one entry by its expression or else its group policy; PushOCMD
// combines that with the enclosing section's visibility and stores the result on the stack, from
// which PopOCMD restores it. While a visibility cache exists, each pushed entry also gets a node
// in a tree of nested sections, so OCVisCache::IsVisible can judge the same nesting again after
// group states change. EnsureVisCache must therefore run before the first section is opened.
ASAtom Atom(const char* name) { return ASAtomFromString(name); }

// Expressions nested deeper than this are invalid operands: a chain of indirect arrays in a
// damaged file must not exhaust the stack.
constexpr ASInt32 kMaxExpressionDepth = 256;

using ArrayPath = OCSetOf<CosObj, OCCosObjLess>;

// The group record of a dictionary, without creating one; a dictionary of the context's own
// document is looked up in its record directly.
_t_PDOCG* KnownOCG(CosObj dict, const _t_PDOCContext* context) {
  if (context && CosObjGetDoc(dict) == PDDocGetCosDoc(context->doc))
    if (OCProperties* properties = context->Properties()) return properties->FindOCG(dict);
  return OCGRecordFromCosObj(dict, 0);
}

// The result is a pair of valid and value. Invalid operands are passed over rather than counted as
// off, so And over a group that is on and an unknown group gives on. The path holds the arrays
// open on the current descent.
OCVEResult Evaluate(CosObj expression, const _t_PDOCContext* context, ArrayPath* path,
                    ASInt32 depth) {
  const CosType type = CosObjGetType(expression);
  if (type == CosDict || type == CosStream) {
    _t_PDOCG* ocg = KnownOCG(expression, context);
    // A group without a record, or one outside the context's intents, has no say in the
    // expression.
    if (!ocg || !ocg->MatchesContextIntent(context)) return {0, 0};
    // Without a context every known group counts as on.
    return {1, context ? context->GetOCGState(ocg) : ASUns16{1}};
  }
  if (type != CosArray || depth >= kMaxExpressionDepth) return {0, 0};
  const ASInt32 length = CosArrayLength(expression);
  if (length < 2) return {0, 0};
  const CosObj op = CosArrayGet(expression, 0);
  if (!CosObjIsName(op)) return {0, 0};
  // Insertion fails when this array is already being evaluated further up, which means the
  // expression contains itself.
  if (!path->insert(expression).second) return {0, 0};
  const ASAtom name = CosNameValue(op);
  OCVEResult result{0, 0};
  if (name == Atom("Not")) {
    // Not takes exactly one operand; the length of 2 includes the operator name.
    if (length == 2) {
      const OCVEResult operand = Evaluate(CosArrayGet(expression, 1), context, path, depth + 1);
      if (operand.valid) result = {1, static_cast<ASUns16>(!operand.value)};
    }
  } else if (name == Atom("And")) {
    // Stops at the first operand that is off. If no operand is valid the value stays 1 but valid
    // stays 0, so callers must test valid first.
    ASUns16 running = 1;
    for (ASInt32 i = 1; i < length && running; ++i) {
      const OCVEResult operand = Evaluate(CosArrayGet(expression, i), context, path, depth + 1);
      if (!operand.valid) continue;
      result.valid = 1;
      running = running && operand.value;
    }
    result.value = running;
  } else if (name == Atom("Or")) {
    // Stops at the first operand that is on; with only invalid operands the whole expression is
    // invalid.
    ASUns16 running = 0;
    for (ASInt32 i = 1; i < length && !running; ++i) {
      const OCVEResult operand = Evaluate(CosArrayGet(expression, i), context, path, depth + 1);
      if (!operand.valid) continue;
      result.valid = 1;
      running = operand.value ? 1 : 0;
    }
    result.value = running;
  }
  // Removing the array again lets siblings share one subexpression; only true nesting in itself is
  // refused.
  path->erase(expression);
  return result;
}

// Allocates one slot more than count and terminates there. The other slots are uninitialised, so a
// caller that fills fewer must write its own terminator.
_t_PDOCG** NewList(ASSize count) {
  auto* list =
      static_cast<_t_PDOCG**>(ASMallocOrRaise(ASMulSizeOrRaise(count + 1, sizeof(_t_PDOCG*))));
  list[count] = nullptr;
  return list;
}

// The entry's known groups, unfiltered; null when none. A dictionary without a record leaves a
// null first entry.
_t_PDOCG** KnownOCGs(CosObj ocgs, const _t_PDOCContext* context) {
  const bool single = CosObjIsDictOrStream(ocgs);
  if (!single && !CosObjIsArray(ocgs)) return nullptr;
  const ASInt32 length = single ? 1 : CosArrayLength(ocgs);
  if (length <= 0) return nullptr;
  _t_PDOCG** list = NewList(static_cast<ASSize>(length));
  ASInt32 n = 0;
  const ASErrorCode code = ASCatchToCode([&] {
    for (ASInt32 i = 0; i < length; ++i) {
      const CosObj element = single ? ocgs : CosArrayGet(ocgs, i);
      if (!CosObjIsDictOrStream(element)) continue;
      // Unknown groups are skipped and the rest close up, so the list can be shorter than the
      // array.
      if (_t_PDOCG* ocg = KnownOCG(element, context)) list[n++] = ocg;
    }
  });
  list[n] = nullptr;
  // A raise during the lookup is held until the list is freed, so the error path leaks nothing.
  if (code || (n == 0 && !single)) {
    ASFree(list);
    if (code) ASRaise(code);
    return nullptr;
  }
  return list;
}

}  // namespace

// The path starts empty for each evaluation, so an evaluation cut short by a raise cannot affect
// the next one.
OCVEResult OCVEEvaluate(CosObj expression, const _t_PDOCContext* context) {
  ArrayPath path;
  return Evaluate(expression, context, &path, 0);
}

void OCVECollectOCGs(CosObj expression, OCGSet* set) {
  // Each array is entered once, so an expression that holds itself ends.
  ArrayPath visited;
  OCListOf<CosObj> pending{expression};
  while (!pending.empty()) {
    const CosObj current = pending.front();
    pending.pop_front();
    if (CosObjIsDictOrStream(current)) {
      // Only groups that already have a record are collected; the lookup creates none.
      if (_t_PDOCG* ocg = OCGRecordFromCosObj(current, 0)) set->insert(ocg);
      continue;
    }
    if (!CosObjIsArray(current) || !visited.insert(current).second) continue;
    const ASInt32 length = CosArrayLength(current);
    // Element 0 is the operator name, so operands start at 1.
    for (ASInt32 i = 1; i < length; ++i) pending.push_back(CosArrayGet(current, i));
  }
}

// ---- OC entries ----

_t_PDOCG** _t_PDOCMD::GetOCGsForContext(ASInt32* count, const _t_PDOCContext* context) {
  // The list is kept under the context's serial, with 0 standing for no context.
  const ASUns32 key = context ? context->serial : 0;
  // Filtering below removes groups for good, so a list filtered for one context's intents cannot
  // serve another and is rebuilt.
  if (key != listKey) DropOCGList();
  if (!ocgList) ocgList = KnownOCGs(GetOCGsObj(), context);
  ASInt32 kept = 0;
  if (ocgList) {
    const ASErrorCode code = ASCatchToCode([&] {
      // Compacts in place: kept never runs ahead of i, so no entry is overwritten before it is
      // read. A raise can leave the list half compacted, which is why it is dropped then.
      for (ASInt32 i = 0; ocgList[i]; ++i)
        if (ocgList[i]->MatchesContextIntent(context)) ocgList[kept++] = ocgList[i];
    });
    if (code) {
      DropOCGList();
      ASRaise(code);
    }
    ocgList[kept] = nullptr;
    if (kept == 0) {
      ASFree(ocgList);
      ocgList = nullptr;
    }
  }
  listKey = key;
  if (count) *count = kept;
  // The list still belongs to this entry and dies with DropOCGList or a call for another context.
  return ocgList;
}

// Unlike GetOCGsForContext, this applies no intent filter, caches nothing and hands the list to
// the caller, who frees it.
_t_PDOCG** _t_PDOCMD::TakeOCGs(ASInt32* count) {
  _t_PDOCG** list = KnownOCGs(GetOCGsObj(), nullptr);
  ASInt32 n = 0;
  if (list) {
    // A dictionary that has no record leaves a null first entry.
    while (list[n]) ++n;
    if (n == 0) {
      ASFree(list);
      list = nullptr;
    }
  }
  if (count) *count = n;
  return list;
}

void _t_PDOCMD::DropOCGList() {
  ASFree(ocgList);
  ocgList = nullptr;
  listKey = 0;
}

// Gathers groups from both the OCGs entry and the visibility expression into a set, so a group
// named in both appears once. The caller frees the null-terminated list.
_t_PDOCG** _t_PDOCMD::GetAllOCGs() {
  if (!IsOCDict()) return nullptr;
  OCGSet set;
  const CosObj ocgs = GetOCGsObj();
  if (CosObjIsDictOrStream(ocgs)) {
    if (_t_PDOCG* ocg = OCGRecordFromCosObj(ocgs, 0)) set.insert(ocg);
  } else if (CosObjIsArray(ocgs)) {
    for (ASInt32 i = CosArrayLength(ocgs) - 1; i >= 0; --i)
      if (_t_PDOCG* ocg = OCGRecordFromCosObj(CosArrayGet(ocgs, i), 0)) set.insert(ocg);
  }
  CosObj ve;
  // An expression needs an operator and at least one operand to name a group, hence the length of
  // 2.
  if (!OCRecordIsOCGDict(this) && GetVE(&ve) && CosArrayLength(ve) >= 2) OCVECollectOCGs(ve, &set);
  if (set.empty()) return nullptr;
  _t_PDOCG** list = NewList(set.size());
  ASSize n = 0;
  for (auto it = set.rbegin(); it != set.rend(); ++it) list[n++] = *it;
  return list;
}

ASUns16 _t_PDOCMD::IsVisible(_t_PDOCContext* context) {
  if (!CosObjIsDictOrStream(obj)) return 1;
  CosObj ve;
  // An expression takes precedence over groups and policy. If it proves invalid the content is
  // visible; the policy is not tried instead.
  if (GetVE(&ve)) {
    const OCVEResult result = OCVEEvaluate(ve, context);
    return !result.valid || result.value;
  }
  ASInt32 count = 0;
  _t_PDOCG** list = GetOCGsForContext(&count, context);
  // With no group left after the intent filter the content is visible under every policy, AnyOn
  // included.
  if (!list || count == 0) return 1;
  const ASInt32 policy = GetPolicy();
  ASUns16 visible = 0;
  // For one group on and one off, AllOn and AllOff give 0 while AnyOn and AnyOff give 1. Each loop
  // stops as soon as the answer is fixed.
  switch (policy) {
    case 0:  // AllOn
      visible = 1;
      for (ASInt32 i = 0; i < count && visible; ++i)
        if (!context->GetOCGState(list[i])) visible = 0;
      break;
    case 1:  // AnyOn
      for (ASInt32 i = 0; i < count && !visible; ++i)
        if (context->GetOCGState(list[i])) visible = 1;
      break;
    case 2:  // AnyOff
      for (ASInt32 i = 0; i < count && !visible; ++i)
        if (!context->GetOCGState(list[i])) visible = 1;
      break;
    case 3:  // AllOff
      visible = 1;
      for (ASInt32 i = 0; i < count && visible; ++i)
        if (context->GetOCGState(list[i])) visible = 0;
      break;
    default:
      DropOCGList();
      ASRaise(kPDOCErrNotAllowed);
  }
  // Frees the list fetched above, so the next call looks the groups up afresh.
  DropOCGList();
  return visible;
}

// ---- Section stack ----

void _t_PDOCContext::ApplyOCMD(_t_PDOCMD* ocmd, ASUns16* visibility, ASUns16* draw) {
  if (!ocmd) return;
  // Inside a hidden section the entry is not evaluated at all, since nothing nested can become
  // visible again. Draw modes 1 and 2 force the draw flag on or off but leave the tracked
  // visibility untouched.
  const ASUns16 v = *visibility && ocmd->IsVisible(this) ? 1 : 0;
  *draw = drawMode == 1 ? 1 : drawMode == 2 ? 0 : v;
  *visibility = v;
}

// A null entry still pushes a record with the enclosing values, so pushes and pops stay paired.
// New values are worked out in locals, and a raise while judging the entry leaves the context
// unchanged.
void _t_PDOCContext::PushOCMD(_t_PDOCMD* ocmd) {
  ASUns16 visibility = currentVisibility;
  ASUns16 draw = currentDraw;
  ASUns32 node = currentNode;
  if (ocmd) {
    ApplyOCMD(ocmd, &visibility, &draw);
    if (visCache) node = visCache->FindOrAddChild(node, ocmd);
  }
  stack.push_front({visibility, draw, ocmd, node});
  currentVisibility = visibility;
  currentDraw = draw;
  currentNode = node;
  if (ocmd) ++ocmdSections;
  ++depth;
}

void _t_PDOCContext::PopOCMD() {
  // A pop without an open section is ignored.
  if (depth == 0 || stack.empty()) return;
  if (stack.front().ocmd) --ocmdSections;
  stack.pop_front();
  --depth;
  if (stack.empty()) {
    // Outside all sections the draw flag returns to the value ResetStack took from drawNonOC, and
    // the cache position returns to the root.
    currentDraw = baseDraw;
    currentVisibility = 1;
    currentNode = 0;
  } else {
    const OCStackRecord& top = stack.front();
    currentVisibility = top.visibility;
    currentDraw = top.draw;
    currentNode = top.node;
  }
}

void _t_PDOCContext::ResetStack() {
  depth = 0;
  ocmdSections = 0;
  stack.clear();
  currentNode = 0;
  currentVisibility = 1;
  baseDraw = drawNonOC;
  currentDraw = drawNonOC;
}

// Lists the open entries from outermost to innermost, reading the stack backwards because pushes
// go to its front. Null records are left out; the caller frees the list, which is never null.
_t_PDOCMD** _t_PDOCContext::GetOCMDStack() const {
  const auto size = static_cast<ASSize>(ocmdSections > 0 ? ocmdSections : 0);
  auto* list =
      static_cast<_t_PDOCMD**>(ASMallocOrRaise(ASMulSizeOrRaise(size + 1, sizeof(_t_PDOCMD*))));
  ASSize n = 0;
  for (auto it = stack.rbegin(); it != stack.rend() && n < size; ++it)
    if (it->ocmd) list[n++] = it->ocmd;
  list[n] = nullptr;
  return list;
}

// Runs the same rule as PushOCMD on local copies, so asking leaves the stack and current flags
// alone.
ASUns16 _t_PDOCContext::WouldDraw(_t_PDOCMD* ocmd) {
  ASUns16 visibility = currentVisibility;
  ASUns16 draw = currentDraw;
  ApplyOCMD(ocmd, &visibility, &draw);
  return draw;
}

// ---- Visibility cache ----

void _t_PDOCContext::EnsureVisCache() {
  if (visCache) return;
  // Sections already open have no nodes, so entries added later would hang from the root and lose
  // their enclosing sections.
  if (depth > 0) ASRaise(kPDOCErrNotAllowed);
  visCache = new OCVisCache();
}

// Ownership passes to the caller, and later pushes record no nodes.
OCVisCache* _t_PDOCContext::TakeVisCache() {
  OCVisCache* cache = visCache;
  visCache = nullptr;
  return cache;
}

OCVisCache::OCVisCache() {
  auto* root = static_cast<OCVisCacheEntry*>(ASMallocOrRaise(sizeof(OCVisCacheEntry)));
  *root = {0, 0, 1, -1, -1, -1, 1, nullptr};
  try {
    // The root has to be entry 0: top-level sections start there and unknown indices fall back to
    // it. It has no entry of its own and a depth of 1.
    entries.push_back(root);
  } catch (...) {
    ASFree(root);
    throw;
  }
}

OCVisCache::~OCVisCache() {
  for (OCVisCacheEntry* entry : entries) ASFree(entry);
}

// Reopening the same entry under the same parent returns the existing node, so repeated sections
// do not grow the tree. The same entry under another parent gets its own node.
ASUns32 OCVisCache::FindOrAddChild(ASUns32 parent, _t_PDOCMD* ocmd) {
  if (parent >= entries.size()) parent = 0;
  for (ASInt32 child = entries[parent]->firstChild; child >= 0;
       child = entries[static_cast<ASSize>(child)]->nextSibling)
    if (entries[static_cast<ASSize>(child)]->ocmd == ocmd) return static_cast<ASUns32>(child);
  auto* node = static_cast<OCVisCacheEntry*>(ASMallocOrRaise(sizeof(OCVisCacheEntry)));
  // Nodes are allocated singly and entries holds pointers, so this one stays valid when the vector
  // grows.
  OCVisCacheEntry* above = entries[parent];
  *node = {0, 0, 1, static_cast<ASInt32>(parent), -1, above->firstChild, above->depth + 1, ocmd};
  try {
    entries.push_back(node);
  } catch (...) {
    ASFree(node);
    throw;
  }
  const auto index = static_cast<ASUns32>(entries.size() - 1);
  // The node is linked only after it is stored. New children go in front: adding nodes 1 and 2
  // under the root leaves firstChild at 2 and the sibling of 2 at 1.
  above->firstChild = static_cast<ASInt32>(index);
  return index;
}

OCVisCacheEntry* OCVisCache::GetEntry(ASUns32 index) const {
  return entries[index < entries.size() ? index : 0];
}

// Lists entries from the node outwards, the reverse of GetOCMDStack. Depth counts the root, whose
// null entry serves as terminator: depth 3 gives two entries and a null. The caller frees the
// list.
_t_PDOCMD** OCVisCache::GetOCMDPath(ASUns32 node) const {
  const OCVisCacheEntry* start = GetEntry(node);
  const auto size = static_cast<ASSize>(start->depth > 0 ? start->depth : 1);
  auto* list =
      static_cast<_t_PDOCMD**>(ASMallocOrRaise(ASMulSizeOrRaise(size, sizeof(_t_PDOCMD*))));
  ASSize n = 0;
  for (const OCVisCacheEntry* entry = start; entry && n < size;
       entry = entry->parent >= 0 ? entries[static_cast<ASSize>(entry->parent)] : nullptr)
    list[n++] = entry->ocmd;
  list[size - 1] = nullptr;
  return list;
}

ASUns16 OCVisCache::IsVisible(_t_PDOCContext* context, ASUns32 node) {
  if (node >= entries.size()) return 1;
  // Walks from the node to the root, which is always visible, and ends at the first hidden
  // section.
  for (ASInt32 index = static_cast<ASInt32>(node); index > 0;
       index = entries[static_cast<ASSize>(index)]->parent) {
    OCVisCacheEntry* entry = entries[static_cast<ASSize>(index)];
    // An answer is reused only for the same context at the same changeCount, so a change that
    // raises the count makes the memo stale without touching the tree.
    if (entry->memoContext != context->serial || entry->memoCount != context->changeCount) {
      // The memo is stored only once the answer is known, so a raise leaves it stale.
      entry->visible = entry->ocmd ? entry->ocmd->IsVisible(context) : 1;
      entry->memoContext = context->serial;
      entry->memoCount = context->changeCount;
    }
    if (!entry->visible) return 0;
  }
  return 1;
}
