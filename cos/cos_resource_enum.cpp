// The resource walk: page tree by an explicit stack, resources by a visited set of handles.
#include "cos/cos_resource_enum.h"

#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "cos/cos_private.h"

// Visited handles, equal when their eight bytes are (as CosObjLess orders them), in an open
// table: the walk of a job's pages visits every annotation of the document, and a tree node
// took seven times the handle.
struct CosResourceEnumerator::Visited : public ASAllocNoVD {
  // True when the handle was not there before.
  bool Insert(CosObj obj) {
    const ASUns64 key = KeyOf(obj);
    // The handle of eight zero bytes cannot go into the table, where 0 marks a free slot. The
    // exchange sets the flag and gives back its old value, so the first insert yields true and
    // later ones false.
    if (key == 0) return !std::exchange(zero, true);
    // The table stays at most half full: of 64 slots 32 may be used, and the next insert doubles
    // it to 128. The empty table grows here too, so Slot never gets size 0, and a free slot is
    // sure to end the probe below.
    if (2 * (used + 1) > slots.size()) Grow();
    size_t at = Slot(key, slots.size());
    // Linear probing with wrap-around: after slot 63 of 64 the mask gives 64 & 63 = 0.
    for (; slots[at] != 0; at = (at + 1) & (slots.size() - 1))
      if (slots[at] == key) return false;
    slots[at] = key;
    ++used;
    return true;
  }
  bool Has(CosObj obj) const {
    const ASUns64 key = KeyOf(obj);
    if (key == 0) return zero;
    // Before the first insert there are no slots, and the probe would read outside the vector.
    if (slots.empty()) return false;
    for (size_t at = Slot(key, slots.size()); slots[at] != 0; at = (at + 1) & (slots.size() - 1))
      if (slots[at] == key) return true;
    return false;
  }

 private:
  static ASUns64 KeyOf(CosObj obj) {
    ASUns64 key;
    std::memcpy(&key, &obj, sizeof key);
    return key;
  }
  // The shifts and the product mix the high bits into the low ones, because the mask keeps only
  // the low bits and handles differing higher up would otherwise share a slot. The size must be a
  // power of two, which Grow keeps with 64, 128, 256 and so on.
  static size_t Slot(ASUns64 key, size_t size) {
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdULL;
    key ^= key >> 33;
    return static_cast<size_t>(key) & (size - 1);
  }
  // A key's slot depends on the table size, so each key is placed anew. The old table is replaced
  // only at the end, and the number of used slots does not change.
  void Grow() {
    AS_vector<ASUns64> grown(slots.empty() ? 64 : slots.size() * 2, 0);
    for (const ASUns64 key : slots) {
      if (key == 0) continue;
      size_t at = Slot(key, grown.size());
      while (grown[at] != 0) at = (at + 1) & (grown.size() - 1);
      // The keys of the old table are distinct, so the probe looks for a free slot and need not
      // compare.
      grown[at] = key;
    }
    slots.swap(grown);
  }

  AS_vector<ASUns64> slots;  // 0 marks a free slot; the handle of eight zero bytes is apart
  size_t used = 0;
  bool zero = false;
};

namespace {

using HandleSet = std::set<CosObj, CosObjLess, CosAllocator<CosObj>>;

ASAtom Atom(const char* text) { return ASAtomFromString(text); }

CosObj Get(CosObj dict, const char* key) { return CosDictGet(dict, Atom(key)); }

// A stream counts as well, since its entries are read by the same dictionary calls.
bool IsDictLike(CosObj obj) {
  const CosType kind = CosObjGetType(obj);
  return kind == CosDict || kind == CosStream;
}

// Resource dictionaries entered inside each other on this thread: forms and patterns naming the
// next one in a chain would otherwise recurse until the stack runs out.
constexpr ASInt32 kMaxResourceNesting = 256;
// The depth belongs to the thread, not to an enumerator: a walk started from inside another walk's
// call adds to the same count.
thread_local ASInt32 tResourceNesting = 0;

// Counts one running EnumResources call. The raise comes before the increment, so a refused level
// leaves the count as it was: 256 scopes can be open at once and the 257th raises.
struct NestingScope {
  NestingScope() {
    if (tResourceNesting >= kMaxResourceNesting) ASRaise(kASErrTooBig);
    ++tResourceNesting;
  }
  ~NestingScope() { --tResourceNesting; }
  NestingScope(const NestingScope&) = delete;
  NestingScope& operator=(const NestingScope&) = delete;
};

// Compared as text, so no atom is made for a name read from the file; not a name raises.
bool NameIs(CosObj name, const char* text) { return CosNameValueAsString(name) == text; }

// The nearest Resources up the Parent chain; a chain that loops ends the search.
CosObj InheritedResources(CosObj node) {
  const ASAtom resourcesKey = Atom("Resources");
  const ASAtom parentKey = Atom("Parent");
  HandleSet seen;
  while (!CosObjIsNull(node) && seen.insert(node).second) {
    CosObj resources = CosDictGet(node, resourcesKey);
    if (!CosObjIsNull(resources)) return resources;
    node = CosDictGet(node, parentKey);
  }
  // EnumResources returns at once for this null, so a page without any resources needs no test in
  // OnPage.
  return CosNewNull();
}

// CosObjEnum hands its callback a single pointer, so the category and the container travel with
// the enumerator in this record, which lives on the stack of the caller.
struct EnumContext {
  CosResourceEnumerator* self;
  ASAtom category;
  CosObj container;
};

// A null entry is passed over and the enumeration goes on; otherwise the answer is that of
// OnResourceEntry, 0 once stop is set.
ASBool ResourceEntryProc(CosObj key, CosObj value, void* data) {
  auto* context = static_cast<EnumContext*>(data);
  if (CosObjIsNull(value)) return 1;
  return context->self->OnResourceEntry(key, value, context->category, context->container);
}

}  // namespace

// The null handle counts as visited from the start, so the per-object calls return at Enter when
// Get hands them that null for an absent entry.
CosResourceEnumerator::CosResourceEnumerator() : visited_(new Visited) {
  visited_->Insert(CosNewNull());
  static const char* const kCategories[] = {"ExtGState", "ColorSpace", "Pattern",   "Shading",
                                            "XObject",   "Font",       "Properties"};
  // The order here is the order of the walk, and the count must agree with the array size and with
  // GetCategories. ProcSet is not listed, so EnumResources comes to OnProcSet only if a subclass
  // returns a list that has it.
  for (size_t i = 0; i < 7; ++i) categories_[i] = Atom(kCategories[i]);
}

CosResourceEnumerator::~CosResourceEnumerator() { delete visited_; }

ASBool CosResourceEnumerator::WasVisited(CosObj obj) const { return visited_->Has(obj) ? 1 : 0; }

// Marking an object ahead of the walk prunes it: Enter then fails for it, and what is reachable
// only through it is not reached either.
void CosResourceEnumerator::MarkVisited(CosObj obj) { visited_->Insert(obj); }

bool CosResourceEnumerator::Enter(CosObj obj) { return visited_->Insert(obj); }

const ASAtom* CosResourceEnumerator::GetCategories(ASInt32* count) {
  if (count) *count = 7;
  return categories_;
}

// Visits the form's default resources first, then the pages in document order. The stack replaces
// recursion, so a deep page tree costs heap and not call stack.
void CosResourceEnumerator::EnumDocument(CosDoc doc) {
  CosObj root = CosDocGetRoot(doc);
  CosObj form = CosDictGetByString(root, "AcroForm");
  if (!CosObjIsNull(form)) {
    CosObj resources = CosDictGetByString(form, "DR");
    if (!CosObjIsNull(resources)) {
      EnumResources(resources);
      if (stop) return;
    }
  }
  CosObj pages = Get(root, "Pages");
  if (CosObjIsNull(pages)) return;
  const ASAtom typeKey = Atom("Type"), kidsKey = Atom("Kids");
  std::vector<CosObj, CosAllocator<CosObj>> stack{pages};
  HandleSet nodes;  // inner nodes met; a Kids cycle ends at the node met again
  while (!stack.empty()) {
    CosObj node = stack.back();
    stack.pop_back();
    // Type decides when it is there; a node without Type is taken for a page if it has no Kids.
    CosObj type = CosDictGet(node, typeKey);
    bool isPage;
    if (!CosObjIsNull(type))
      isPage = NameIs(type, "Page");
    else
      isPage = !CosDictKnown(node, kidsKey);
    if (isPage) {
      OnPage(node);
      if (stop) return;
      continue;
    }
    // Inner nodes have a set of their own, so the tree walk does not mark them in visited_, which
    // WasVisited reports.
    if (!nodes.insert(node).second) continue;
    CosObj kids = CosDictGet(node, kidsKey);
    // Pushed last to first so that they are popped first to last: for kids A, B, C the pushes are
    // C, B, A, and A comes off next, with its whole subtree before B.
    for (ASInt32 i = CosArrayLength(kids) - 1; i >= 0; --i) stack.push_back(CosArrayGet(kids, i));
  }
}

// The dictionary itself is not marked visited. One shared by many pages is read again for each,
// and the Enter test of the per-object calls skips what was met before; property lists have no
// such test and are reported each time.
void CosResourceEnumerator::EnumResources(CosObj resources) {
  if (CosObjIsNull(resources)) return;
  if (!IsDictLike(resources)) ASRaise(CosRecoverable(kCosErrExpectedDict));
  const NestingScope nesting;
  ASInt32 count = 0;
  const ASAtom* categories = GetCategories(&count);
  // The test of stop stands in the loop condition because an entry of the category just walked may
  // have set it.
  for (ASInt32 i = 0; i < count && !stop; ++i) {
    CosObj container = CosDictGet(resources, categories[i]);
    if (CosObjIsNull(container)) continue;
    EnumContext context{this, categories[i], container};
    CosObjEnum(container, ResourceEntryProc, &context);
  }
}

// Enter keeps a page listed twice in the tree from being walked twice. Resources come first, then
// the page's transparency group, then its annotations.
void CosResourceEnumerator::OnPage(CosObj page) {
  if (!Enter(page)) return;
  EnumResources(InheritedResources(page));
  if (stop) return;
  CosObj group = Get(page, "Group");
  if (!CosObjIsNull(group) && NameIs(Get(group, "S"), "Transparency")) {
    OnTransparencyGroup(group);
    if (stop) return;
  }
  CosObj annots = Get(page, "Annots");
  if (CosObjIsNull(annots)) return;
  const ASInt32 count = CosArrayLength(annots);
  for (ASInt32 i = 0; i < count; ++i) {
    OnAnnot(CosArrayGet(annots, i));
    if (stop) return;
  }
}

// The annotation is not marked visited here; repeated work ends at Enter in OnForm, for its
// appearances and icons.
void CosResourceEnumerator::OnAnnot(CosObj annot) {
  if (CosObjGetType(annot) != CosDict) return;  // a null or broken entry of Annots
  CosObj appearance = Get(annot, "AP");
  if (!CosObjIsNull(appearance)) {
    // These are the normal, rollover and down appearances. An absent one is null, which
    // OnAppearance ignores.
    for (const char* key : {"N", "R", "D"}) {
      OnAppearance(Get(appearance, key));
      if (stop) return;
    }
  }
  CosObj subtype = Get(annot, "Subtype");
  // The kind is tested before the text is read because reading a value that is not a name raises;
  // an annotation without a proper Subtype is simply no widget.
  if (CosObjGetType(subtype) != CosName || CosNameValueAsString(subtype) != "Widget") return;
  CosObj characteristics = CosDictGetByString(annot, "MK");
  if (CosObjIsNull(characteristics)) return;
  // The normal, rollover and alternate icons of a button are forms; OnForm accepts null for those
  // that are absent.
  for (const char* key : {"I", "RI", "IX"}) {
    OnForm(CosDictGetByString(characteristics, key));
    if (stop) return;
  }
}

namespace {
struct AppearanceContext {
  CosResourceEnumerator* self;
};
// Each value is the appearance of one state, such as the on and off states of a check box, and
// goes straight to OnForm without looking for a further level of states.
ASBool AppearanceStateProc(CosObj, CosObj value, void* data) {
  auto* self = static_cast<AppearanceContext*>(data)->self;
  self->OnForm(value);
  return self->stop ? 0 : 1;
}
}  // namespace

void CosResourceEnumerator::OnAppearance(CosObj appearance) {
  const CosType kind = CosObjGetType(appearance);
  if (kind == CosStream) {
    OnForm(appearance);
  } else if (kind == CosDict) {
    AppearanceContext context{this};
    CosObjEnum(appearance, AppearanceStateProc, &context);
  }
}

// Goes through the entries that can lead to functions, halftones and forms. Each call may run a
// subclass's code that sets stop, hence the test after each.
void CosResourceEnumerator::OnExtGState(CosObj gstate) {
  if (!Enter(gstate)) return;
  // The newer key, when present, replaces the older one.
  auto either = [&](const char* newer, const char* older) {
    CosObj value = Get(gstate, newer);
    return CosObjIsNull(value) ? Get(gstate, older) : value;
  };
  // The value may be a name such as Default or Identity in place of a function; OnFunction marks
  // it and goes no further.
  OnFunction(either("BG2", "BG"), kCosFuncUsageBlackGeneration);
  if (stop) return;
  OnFunction(either("UCR2", "UCR"), kCosFuncUsageUndercolor);
  if (stop) return;
  CosObj transfer = either("TR2", "TR");
  // An array holds one transfer function for each of four components, so four entries are read;
  // any other value serves all components.
  if (CosObjGetType(transfer) == CosArray) {
    for (ASInt32 i = 0; i < 4; ++i) {
      OnFunction(CosArrayGet(transfer, i), kCosFuncUsageTransfer);
      if (stop) return;
    }
  } else {
    OnFunction(transfer, kCosFuncUsageTransfer);
    if (stop) return;
  }
  OnHalftone(Get(gstate, "HT"));
  if (stop) return;
  CosObj softMask = Get(gstate, "SMask");
  // SMask may also be the name None, which has nothing to enter. In a soft mask dictionary G is
  // the form that is drawn to make the mask.
  if (CosObjGetType(softMask) == CosDict) {
    CosObj group = Get(softMask, "G");
    if (!CosObjIsNull(group)) OnForm(group);
  }
}

namespace {
struct ColorantsContext {
  CosResourceEnumerator* self;
  ASAtom category;
  CosObj container;
};
}  // namespace

// Inner spaces are entered with a null key, because they have no resource name of their own. Enter
// also ends the recursion when a space leads back to itself.
void CosResourceEnumerator::OnColorSpace(CosObj, CosObj space) {
  if (!Enter(space)) return;
  // A space given as a plain name, such as DeviceRGB, refers to no other object.
  if (CosObjGetType(space) != CosArray) return;
  const std::string family = CosNameValueAsString(CosArrayGet(space, 0));
  const CosObj none = CosNewNull();
  if (family == "Indexed") {
    OnColorSpace(none, CosArrayGet(space, 1));
  } else if (family == "Pattern") {
    // A Pattern space may stand alone in its array; the underlying space follows only where
    // uncoloured patterns are to be painted.
    if (CosArrayLength(space) >= 2) OnColorSpace(none, CosArrayGet(space, 1));
  } else if (family == "Separation" || family == "DeviceN") {
    // Both families keep the alternate space at 2 and the tint transform at 3. Only DeviceN may
    // have a fifth element, the attributes, hence the length test below.
    OnColorSpace(none, CosArrayGet(space, 2));
    if (stop) return;
    OnFunction(CosArrayGet(space, 3), kCosFuncUsageTintTransform);
    if (stop || family != "DeviceN" || CosArrayLength(space) < 5) return;
    CosObj attributes = CosArrayGet(space, 4);
    CosObj colorants = Get(attributes, "Colorants");
    if (CosObjIsNull(colorants)) return;
    // Colorants maps colorant names to colour spaces, so it is walked like a ColorSpace resource
    // dictionary; an override of OnResourceEntry sees these entries too, with the colorants
    // dictionary as container.
    EnumContext context{this, Atom("ColorSpace"), colorants};
    CosObjEnum(colorants, ResourceEntryProc, &context);
  }
}

void CosResourceEnumerator::OnPattern(CosObj pattern) {
  if (!Enter(pattern)) return;
  // Type 1 is a tiling pattern, whose content stream has resources of its own; type 2 paints a
  // shading and may bring a graphics state.
  switch (CosIntegerValue(Get(pattern, "PatternType"))) {
    case 1:
      EnumResources(Get(pattern, "Resources"));
      break;
    case 2: {
      OnShading(Get(pattern, "Shading"));
      if (stop) return;
      CosObj gstate = Get(pattern, "ExtGState");
      if (!CosObjIsNull(gstate)) OnExtGState(gstate);
      break;
    }
    default:
      break;
  }
}

void CosResourceEnumerator::OnShading(CosObj shading) {
  if (!Enter(shading)) return;
  OnColorSpace(CosNewNull(), Get(shading, "ColorSpace"));
  if (stop) return;
  CosObj function = Get(shading, "Function");
  // Mesh shadings may do without a function and give their colours directly.
  if (CosObjIsNull(function)) return;
  // An array holds one function for each colour component.
  if (CosObjGetType(function) == CosArray) {
    const ASInt32 count = CosArrayLength(function);
    for (ASInt32 i = 0; i < count; ++i) OnFunction(CosArrayGet(function, i), kCosFuncUsageShading);
  } else {
    OnFunction(function, kCosFuncUsageShading);
  }
}

void CosResourceEnumerator::OnImage(CosObj image) {
  if (!Enter(image)) return;
  CosObj space = Get(image, "ColorSpace");
  // An image mask has no colour space.
  if (!CosObjIsNull(space)) {
    OnColorSpace(CosNewNull(), space);
    if (stop) return;
  }
  CosObj alternates = Get(image, "Alternates");
  if (!CosObjIsNull(alternates)) {
    const ASInt32 count = CosArrayLength(alternates);
    for (ASInt32 i = 0; i < count; ++i) {
      // Each alternate is a dictionary that holds the image under Image; Enter ends the recursion
      // if an alternate leads back to this one.
      OnImage(Get(CosArrayGet(alternates, i), "Image"));
      if (stop) return;
    }
  }
  CosObj softMask = Get(image, "SMask");
  // A soft mask is an image itself and takes the same path.
  if (!CosObjIsNull(softMask)) OnImage(softMask);
}

void CosResourceEnumerator::OnForm(CosObj form) {
  // An optional entry that is missing, null, or names a free object has no form to enter.
  if (CosObjIsNull(form) || !Enter(form)) return;
  // The form was marked before this step, so a form that names itself among its own resources is
  // not entered again.
  EnumResources(Get(form, "Resources"));
  if (stop) return;
  CosObj group = Get(form, "Group");
  if (!CosObjIsNull(group) && NameIs(Get(group, "S"), "Transparency")) OnTransparencyGroup(group);
}

namespace {
// A glyph procedure is a content stream that may carry its own Resources next to those of the
// font. The procedure itself is not marked visited.
ASBool GlyphProcedureProc(CosObj, CosObj procedure, void* data) {
  auto* self = static_cast<CosResourceEnumerator*>(data);
  if (!CosObjIsNull(procedure))
    self->EnumResources(CosDictGet(procedure, ASAtomFromString("Resources")));
  return self->stop ? 0 : 1;
}
}  // namespace

void CosResourceEnumerator::OnFont(CosObj, CosObj font) {
  if (!Enter(font)) return;
  // Only the glyphs of a Type 3 font are content streams that use resources; a font of another
  // kind is marked and left.
  if (!NameIs(Get(font, "Subtype"), "Type3")) return;
  EnumResources(Get(font, "Resources"));
  if (stop) return;
  CosObjEnum(Get(font, "CharProcs"), GlyphProcedureProc, this);
}

// The base walk has nothing to do in these three; they are hooks for subclasses.
void CosResourceEnumerator::OnProcSet(CosObj) {}
void CosResourceEnumerator::OnProperties(CosObj, CosObj, CosObj) {}
void CosResourceEnumerator::OnPropertyEntry(CosObj, CosObj) {}

void CosResourceEnumerator::OnTransparencyGroup(CosObj group) {
  if (!Enter(group)) return;
  CosObj space = Get(group, "CS");
  if (!CosObjIsNull(space)) OnColorSpace(CosNewNull(), space);
}

namespace {
// A type 5 halftone keeps one halftone per colorant, under the colorant's name, beside entries
// that describe itself. Those are skipped by name, and so is any value that is no dictionary or
// stream.
ASBool HalftoneComponentProc(CosObj key, CosObj value, void* data) {
  auto* self = static_cast<CosResourceEnumerator*>(data);
  const std::string name = CosNameValueAsString(key);
  if (name == "Type" || name == "HalftoneType" || name == "HalftoneName") return 1;
  const CosType kind = CosObjGetType(value);
  if (kind != CosDict && kind != CosStream) return 1;
  self->OnHalftone(value);
  return self->stop ? 0 : 1;
}
}  // namespace

void CosResourceEnumerator::OnHalftone(CosObj halftone) {
  if (!Enter(halftone)) return;
  if (!IsDictLike(halftone)) return;
  CosObj transfer = Get(halftone, "TransferFunction");
  if (!CosObjIsNull(transfer)) {
    OnFunction(transfer, kCosFuncUsageTransfer);
    if (stop) return;
  }
  // Type 1 is defined by a spot function and type 5 gathers other halftones. The remaining types
  // hold threshold data, with nothing more to follow.
  switch (CosIntegerValue(Get(halftone, "HalftoneType"))) {
    case 1:
      OnFunction(Get(halftone, "SpotFunction"), kCosFuncUsageSpot);
      break;
    case 5:
      CosObjEnum(halftone, HalftoneComponentProc, this);
      break;
    default:
      break;
  }
}

// Only a stitching function, type 3, is made of other functions. They are entered with the usage
// of the outer one, so a subclass still learns where the whole was found.
void CosResourceEnumerator::OnFunction(CosObj function, ASInt32 usage) {
  if (!Enter(function)) return;
  if (!IsDictLike(function)) return;
  if (CosIntegerValue(Get(function, "FunctionType")) != 3) return;
  CosObj functions = Get(function, "Functions");
  const ASInt32 count = CosArrayLength(functions);
  for (ASInt32 i = 0; i < count; ++i) {
    OnFunction(CosArrayGet(functions, i), usage);
    if (stop) return;
  }
}

namespace {
ASBool PropertyEntryProc(CosObj key, CosObj value, void* data) {
  auto* self = static_cast<CosResourceEnumerator*>(data);
  self->OnPropertyEntry(key, value);
  return self->stop ? 0 : 1;
}
}  // namespace

// Dispatches by the text of the category. The result is 0 as soon as stop is set, which tells the
// enumeration in EnumResources to end.
ASBool CosResourceEnumerator::OnResourceEntry(CosObj key, CosObj value, ASAtom category,
                                              CosObj container) {
  const char* name = ASAtomGetString(category);
  if (std::strcmp(name, "ColorSpace") == 0) {
    OnColorSpace(key, value);
  } else if (std::strcmp(name, "Font") == 0) {
    OnFont(key, value);
  } else if (std::strcmp(name, "XObject") == 0) {
    // An XObject of another subtype, such as PS, is passed over without being marked visited.
    CosObj subtype = Get(value, "Subtype");
    if (NameIs(subtype, "Image"))
      OnImage(value);
    else if (NameIs(subtype, "Form"))
      OnForm(value);
  } else if (std::strcmp(name, "ProcSet") == 0) {
    OnProcSet(key);
  } else if (std::strcmp(name, "ExtGState") == 0) {
    OnExtGState(value);
  } else if (std::strcmp(name, "Shading") == 0) {
    OnShading(value);
  } else if (std::strcmp(name, "Pattern") == 0) {
    OnPattern(value);
  } else if (std::strcmp(name, "Properties") == 0) {
    OnProperties(key, value, container);
    // The list is reported before its entries, so a subclass can set stop in OnProperties and get
    // none of them.
    if (!stop) CosObjEnum(value, PropertyEntryProc, this);
  }
  return stop ? 0 : 1;
}

// ---- Resource kinds of the PostScript resource tree ------------------------------------

namespace {
struct ResKindRow {
  const char* atom;
  const char* category;
};
// The index of a row is the kind, so the order must not change: ResKindOfKey returns 5 for Form, 8
// for Image and 16 for PS as plain numbers. The function usages are rows as well, for example 6
// ShadingFunction, 18 SpotFunction and 20 TransferFunction.
constexpr ResKindRow kResKinds[kResKindCount] = {
    {"BG", "Function"},
    {"ColorSpace", "ColorSpace"},
    {"stream", "DataSource"},
    {"ExtGState", "ExtGState"},
    {"Font", "Font"},
    {"Form", "Form"},
    {"ShadingFunction", "FunctionDictionary"},
    {"Halftone", "Halftone"},
    {"Image", "Image"},
    {"InlineImage", "Image"},
    {"null", "MadePattern"},
    {"Page", nullptr},
    {"Pattern", "PatternPrototype"},
    {"Function", "Function"},
    {"ProcSet", nullptr},
    {"Properties", nullptr},
    {"PS", nullptr},
    {"Shading", "Shading"},
    {"SpotFunction", "Function"},
    {"TintTransform", "Function"},
    {"TransferFunction", "Function"},
    {"UCR", "Function"},
    {"null", nullptr},
};
}  // namespace

ASAtom ResKindAtom(ASInt32 kind) {
  if (kind < 0 || kind >= kResKindCount) return ASAtomNull;
  return Atom(kResKinds[kind].atom);
}

const char* ResKindCategory(ASInt32 kind) {
  if (kind < 0 || kind >= kResKindCount) return nullptr;
  return kResKinds[kind].category;
}

// Tries the table first and then the keys that differ from a kind's atom. The lowest row wins
// where two share an atom: the key "null" gives 10, not 22.
ASInt32 ResKindOfKey(ASAtom key, CosObj resource) {
  for (ASInt32 kind = 0; kind < kResKindCount; ++kind)
    if (ResKindAtom(kind) == key) return kind;
  const char* name = ASAtomGetString(key);
  if (std::strcmp(name, "XObject") == 0) {
    if (CosObjIsNull(resource)) return kResKindOther;
    if (!IsDictLike(resource)) ASRaise(CosRecoverable(kCosErrExpectedDict));
    // Subtype2, when present, takes precedence over Subtype.
    CosObj subtype = Get(resource, "Subtype2");
    if (CosObjIsNull(subtype)) subtype = Get(resource, "Subtype");
    if (CosObjIsNull(subtype)) return kResKindOther;
    const std::string text = CosNameValueAsString(subtype);
    if (text == "Form") return 5;
    if (text == "Image") return 8;
    if (text == "PS") return 16;
    return kResKindOther;
  }
  // These graphics state keys name the same things as table rows under other names: TR and TR2 are
  // transfer functions, HT a halftone, UCR2 and BG2 the newer forms of UCR and BG.
  if (std::strcmp(name, "TR") == 0 || std::strcmp(name, "TR2") == 0) return 20;
  if (std::strcmp(name, "HT") == 0) return 7;
  if (std::strcmp(name, "UCR2") == 0) return 21;
  if (std::strcmp(name, "BG2") == 0) return 0;
  return kResKindOther;
}
