// Visibility of XObjects, lists of entries and cache nodes, whether an entry can ever be hidden,
// and the solver that switches groups so that given entries become visible.
//
// The solver builds one tree for the entries: leaves are groups (true when ON, or when OFF under
// a negation), inner nodes all/some/some-not/none of their children. A greedy pass gives each
// group met once the state its leaf wants; groups met more than once are searched exhaustively.
#include <algorithm>

#include "document/pd_doc.h"
#include "document/pd_page.h"
#include "optional-content/pd_oc_groups.h"
#include "support/core/as_errors.h"

namespace {

ASAtom Atom(const char* name) { return ASAtomFromString(name); }

constexpr ASInt32 kMaxExpressionDepth = 256;

// Node ops: 0 empty, 1 all children true, 2 some child true, 3 some child false, 4 no child true.
struct VE {
  ASInt32 op = 0;
  _t_PDOCG* group = nullptr;
  OCVectorOf<VE> children;
};

// Scratch fields of the group records for one call: the pass mark, the trial vote (usage
// verdict: 0 none, 1 OFF, 2 ON) and the repeat flag (usage decided).
class Solver {
 public:
  explicit Solver(_t_PDOCContext* context) : context_(context), serial_(OCNextPassSerial()) {}

  VE BuildEntry(_t_PDOCMD* ocmd) {
    CosObj ve;
    if (ocmd->GetVE(&ve)) {
      OCSetOf<CosObj, OCCosObjLess> path;
      return BuildExpression(ve, &path, 0);
    }
    VE node;
    ASInt32 count = 0;
    _t_PDOCG** groups = ocmd->GetOCGsForContext(&count, context_);
    // The record's list is borrowed; copied before anything else can replace it.
    OCVectorOf<_t_PDOCG*> copy(groups, groups + (groups ? count : 0));
    ocmd->DropOCGList();
    if (copy.empty()) return node;
    const ASInt32 policy = ocmd->GetPolicy();
    node.op = policy == 0 ? 1 : policy == 1 ? 2 : policy == 2 ? 3 : 4;
    for (_t_PDOCG* group : copy) node.children.push_back(Leaf(group));
    return Normalise(std::move(node));
  }

  void Assign(VE& node, bool wanted) {
    if (node.group) {
      if (node.group->usageDecided) return;
      const bool positive = node.op == 1 || node.op == 2;
      node.group->usageVerdict = (positive == wanted) ? 2 : 1;
      return;
    }
    const bool passOn = node.op == 1 || node.op == 2 ? wanted : !wanted;
    for (VE& child : node.children) Assign(child, passOn);
  }

  static bool Evaluate(const VE& node) {
    if (node.group) {
      const bool on = node.group->usageVerdict == 2;
      return node.op == 1 || node.op == 2 ? on : !on;
    }
    switch (node.op) {
      case 1:
        return std::all_of(node.children.begin(), node.children.end(), Evaluate);
      case 2:
        return std::any_of(node.children.begin(), node.children.end(), Evaluate);
      case 3:
        return !std::all_of(node.children.begin(), node.children.end(), Evaluate);
      case 4:
        return std::none_of(node.children.begin(), node.children.end(), Evaluate);
      default:
        return true;
    }
  }

  OCVectorOf<_t_PDOCG*> met;
  OCVectorOf<_t_PDOCG*> repeated;

 private:
  VE Leaf(_t_PDOCG* group) {
    if (group->passMark != serial_) {
      group->passMark = serial_;
      group->usageDecided = 0;
      group->usageVerdict = 0;
      met.push_back(group);
    } else if (!group->usageDecided) {
      group->usageDecided = 1;
      repeated.push_back(group);
    }
    VE leaf;
    leaf.op = 1;
    leaf.group = group;
    return leaf;
  }

  // A VE array met again on the current path is an empty node, as in evaluation.
  VE BuildExpression(CosObj expression, OCSetOf<CosObj, OCCosObjLess>* path, ASInt32 depth) {
    VE node;
    if (CosObjIsDictOrStream(expression)) {
      _t_PDOCG* group = OCGRecordFromCosObj(expression, 0);
      if (group && group->MatchesContextIntent(context_)) return Leaf(group);
      return node;
    }
    if (!CosObjIsArray(expression) || depth >= kMaxExpressionDepth) return node;
    const ASInt32 length = CosArrayLength(expression);
    if (length < 1) return node;
    const CosObj opName = CosArrayGet(expression, 0);
    if (!CosObjIsName(opName)) return node;
    const ASAtom name = CosNameValue(opName);
    ASInt32 op = 0;
    if (name == Atom("And"))
      op = 1;
    else if (name == Atom("Or"))
      op = 2;
    else if (name == Atom("Not") && length == 2)
      op = 4;
    if (op == 0 || !path->insert(expression).second) return node;
    for (ASInt32 i = 1; i < length; ++i) {
      VE child = BuildExpression(CosArrayGet(expression, i), path, depth + 1);
      if (child.group || child.op != 0) node.children.push_back(std::move(child));
    }
    path->erase(expression);
    if (node.children.empty()) return node;
    node.op = op;
    return Normalise(std::move(node));
  }

  // A node with one child is that child, negated when the node negated.
  static VE Normalise(VE node) {
    if (node.children.size() != 1) return node;
    VE child = std::move(node.children.front());
    if (node.op == 3 || node.op == 4) {
      const bool simple = child.group || child.children.size() == 1;
      switch (child.op) {
        case 1:
          child.op = simple ? 4 : 3;
          break;
        case 2:
          child.op = 4;
          break;
        case 3:
          child.op = 1;
          break;
        case 4:
          child.op = simple ? 1 : 2;
          break;
        default:
          break;
      }
    }
    return child;
  }

  _t_PDOCContext* context_;
  ASUns32 serial_;
};

_t_PDOCContext* Synced(PDOCContext context) {
  if (!context) ASRaise(kASErrBadParm);
  context->Sync();
  return context;
}

struct FreeOnExit {
  void* block;
  ~FreeOnExit() { ASFree(block); }
};

}  // namespace

PDOCMD PDXObjectFormGetOCMD(CosObj dict) {
  if (!CosObjIsDictOrStream(dict) || !CosDictKnown(dict, Atom("OC"))) return nullptr;
  const CosObj type = CosDictGet(dict, Atom("Type"));
  if (!CosObjIsNull(type) && !(CosObjIsName(type) && CosNameValue(type) == Atom("XObject")))
    return nullptr;
  const CosObj subtype = CosDictGet(dict, Atom("Subtype"));
  if (!CosObjIsName(subtype) || CosNameValue(subtype) != Atom("Form")) return nullptr;
  return PDOCDictGetOCMD(dict);
}

ASBool PDOCMDsAreCurrentlyVisible(PDOCMD* list, PDOCContext context) {
  for (ASInt32 i = 0; list && list[i]; ++i)
    if (!PDOCMDIsCurrentlyVisible(list[i], context)) return 0;
  return 1;
}

ASBool PDOCContextXObjectIsVisible(PDOCContext context, CosObj dict) {
  Synced(context);
  PDOCMD ocmd = PDOCDictGetOCMD(dict);
  return ocmd ? context->WouldDraw(ocmd) : context->currentDraw;
}

namespace {
struct HiddenSearch {
  PDOCMD ocmd;
  bool hidden;
};
ASBool HiddenUnder(PDOCConfig config, void* data) {
  auto* search = static_cast<HiddenSearch*>(data);
  OCProperties* properties = PDDocGetOCProperties(config->doc);
  _t_PDOCContext* context = properties->NewContext();
  const ASErrorCode code = ASCatchToCode([&] {
    context->Init(3, nullptr, config);
    search->hidden = !search->ocmd->IsVisible(context);
  });
  properties->DestroyContext(context);
  if (code) ASRaise(code);
  return search->hidden ? 0 : 1;
}
ASBool UnlockedIn(PDOCConfig config, void* data) {
  *static_cast<bool*>(data) = config->OrderHasUnlocked();
  return *static_cast<bool*>(data) ? 0 : 1;
}
}  // namespace

ASBool PDOCMDMayBeHidden(PDOCMD ocmd) {
  if (!ocmd) ASRaise(kASErrBadParm);
  if (ocmd->GetVE(nullptr)) return 1;
  _t_PDDoc* doc = OCCosObjGetPDDoc(ocmd->obj);
  if (!doc) return 0;
  HiddenSearch search{ocmd, false};
  PDDocEnumOCConfigs(doc, HiddenUnder, &search);
  return search.hidden;
}

ASBool PDDocOCHasUnlockedOrder(_t_PDDoc* doc) {
  bool found = false;
  PDDocEnumOCConfigs(doc, UnlockedIn, &found);
  return found;
}

ASBool PDOCMDsMakeContentVisible(PDOCMD* list, PDOCContext context) {
  if (!list || !list[0]) return 1;
  Synced(context);
  PDOCContextSetDrawMode(context, 0);
  PDOCContextSetDrawNonOC(context, 1);
  if (PDOCMDsAreCurrentlyVisible(list, context)) return 1;
  // Marks use the thread's pass serial, which no other walk of this thread can have left on a
  // group for this call.
  Solver solver(context);
  VE root;
  root.op = 1;
  for (ASInt32 i = 0; list[i]; ++i) {
    VE entry = solver.BuildEntry(list[i]);
    if (entry.group || entry.op != 0) root.children.push_back(std::move(entry));
  }
  solver.Assign(root, true);
  if (!solver.repeated.empty()) {
    // The search tries 2^n combinations: beyond this bound it would not finish in any useful time.
    if (static_cast<ASInt32>(solver.repeated.size()) > kOCMaxRepeatedGroups) return 0;
    // Group-index order, so every run finds the same combination first.
    std::sort(solver.repeated.begin(), solver.repeated.end(),
              [](const _t_PDOCG* a, const _t_PDOCG* b) { return a->index < b->index; });
    for (_t_PDOCG* group : solver.repeated) group->usageVerdict = 1;
    while (!Solver::Evaluate(root)) {
      auto next = std::find_if(solver.repeated.begin(), solver.repeated.end(),
                               [](const _t_PDOCG* g) { return g->usageVerdict != 2; });
      if (next == solver.repeated.end()) return 0;
      for (auto it = solver.repeated.begin(); it != next; ++it) (*it)->usageVerdict = 1;
      (*next)->usageVerdict = 2;
    }
  }
  const auto count = static_cast<ASSize>(solver.met.size());
  FreeOnExit groups{ASMallocOrRaise(ASMulSizeOrRaise(count + 1, sizeof(PDOCG)))};
  FreeOnExit states{ASMallocOrRaise(ASMulSizeOrRaise(count + 1, sizeof(ASBool)))};
  auto* changed = static_cast<PDOCG*>(groups.block);
  auto* values = static_cast<ASBool*>(states.block);
  ASSize n = 0;
  for (_t_PDOCG* group : solver.met) {
    if (group->usageVerdict == 0) continue;
    const ASBool on = group->usageVerdict == 2;
    if (on == (context->GetOCGState(group) != 0)) continue;
    changed[n] = group;
    values[n++] = on;
  }
  changed[n] = nullptr;
  if (n) PDOCContextSetOCGStates(context, changed, values);
  return 1;
}

ASBool PDPageMakeVisCacheNodeVisible(_t_PDPage* page, PDOCContext context, ASUns32 node) {
  Synced(context);
  if (!page) ASRaise(kASErrBadParm);
  OCProperties* properties = PDDocGetOCProperties(PDPageGetDoc(page));
  if (!properties) return 1;
  OCVisCache* cache = properties->GetVisCacheForPage(page);
  if (!cache) return 1;
  FreeOnExit path{cache->GetOCMDPath(node)};
  return PDOCMDsMakeContentVisible(static_cast<PDOCMD*>(path.block), context);
}

ASBool PDOCContextIsMembershipVisible(_t_PDPage* page, PDOCContext context, ASUns32 node) {
  Synced(context);
  if (!page) ASRaise(kASErrBadParm);
  OCProperties* properties = PDDocGetOCProperties(PDPageGetDoc(page));
  OCVisCache* cache = properties ? properties->GetVisCacheForPage(page) : nullptr;
  if (!cache) return 1;
  FreeOnExit path{cache->GetOCMDPath(node)};
  return PDOCMDsAreCurrentlyVisible(static_cast<PDOCMD*>(path.block), context);
}
