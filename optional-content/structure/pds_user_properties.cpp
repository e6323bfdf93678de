// User properties of structure elements: attribute objects owned by UserProperties, found in A
// or through the class map, walked in document order and listed as dictionaries or texts.
#include <cstdio>
#include <set>
#include <vector>

#include "document/pd_doc.h"
#include "optional-content/structure/pds_private.h"

using pds::IsDict;
using pds::Key;

namespace {

// The user-properties objects of an element: those of A in order, then those the class map
// gives for each class in order.
std::vector<CosObj> UserPropertiesObjects(CosObj element, bool firstOnly) {
  // Nothing is merged here: an object reached through two classes is listed twice. With firstOnly
  // the search stops at the first hit, so an element whose A already holds one never has its class
  // map read.
  std::vector<CosObj> found;
  const ASInt32 attrs = PDSElementGetNumAttrObjs(element);
  for (ASInt32 i = 0; i < attrs; ++i) {
    CosObj attr = CosNewNull();
    PDSElementGetAttrObj(element, i, &attr);
    if (PDSAttrObjIsUserProperties(attr)) {
      found.push_back(attr);
      if (firstOnly) return found;
    }
  }
  CosObj root = CosNewNull();
  CosObj classMap = CosNewNull();
  // Without a usable class map the objects collected from A are still the answer, so the vector is
  // returned as it stands, not emptied.
  if (!CosDocGetStructTreeRoot(CosObjGetDoc(element), &root) ||
      !PDSTreeRootGetClassMap(root, &classMap) || !IsDict(classMap))
    return found;
  const ASInt32 classes = PDSElementGetNumClasses(element);
  for (ASInt32 c = 0; c < classes; ++c) {
    ASAtom name = ASAtomNull;
    // A class whose name cannot be read is passed over and the later ones are still tried.
    if (PDSElementGetClass(element, c, &name) < 0) continue;
    const ASInt32 count = PDSClassMapGetNumAttrObjs(classMap, name);
    for (ASInt32 i = 0; i < count; ++i) {
      CosObj attr = CosNewNull();
      PDSClassMapGetAttrObj(classMap, name, i, &attr);
      if (PDSAttrObjIsUserProperties(attr)) {
        found.push_back(attr);
        if (firstOnly) return found;
      }
    }
  }
  return found;
}

// The kid at index when it is a structure element, else null.
CosObj ElementKid(CosObj node, ASInt32 index) {
  // K may hold one kid directly instead of an array. Then index 0 is K itself and any higher index
  // gives null.
  const CosObj kids = CosDictGet(node, Key("K"));
  const CosObj kid = CosObjGetType(kids) == CosArray ? CosArrayGet(kids, index)
                                                     : (index == 0 ? kids : CosNewNull());
  // References to marked content and to objects are dictionaries too, so they are ruled out by
  // Type. Kids that are plain numbers already fail the dictionary test.
  if (!IsDict(kid) || pds::TypeIs(kid, "MCR") || pds::TypeIs(kid, "OBJR")) return CosNewNull();
  if (!CosDictKnown(kid, Key("S"))) return CosNewNull();
  return kid;
}

// False when the element was met before on this walk: a K chain that loops is entered once.
bool FirstVisit(CosObj element, std::set<ASUns32>& visited) {
  // A direct object has no number to remember, so it always counts as new. For the others, insert
  // reports false when the number is already in the set.
  return !CosObjIsIndirect(element) || visited.insert(CosObjGetID(element)).second;
}

// Calls proc for an element before going into its kids, and hands over the nearest element above
// that has user properties. If a section and a span inside it both have them, proc gets the
// section first, then the span with the section as ancestor. A 0 from proc ends the walk at every
// level.
ASBool WalkDocument(CosObj node, CosObj ancestor, PDSUserPropertiesElementProc proc, void* data,
                    std::set<ASUns32>& visited) {
  const ASInt32 count = PDSKidsCount(CosDictGet(node, Key("K")));
  for (ASInt32 i = 0; i < count; ++i) {
    const CosObj kid = ElementKid(node, i);
    if (CosObjIsNull(kid) || !FirstVisit(kid, visited)) continue;
    // Set anew for each kid, so an element never becomes the ancestor of its siblings.
    CosObj below = ancestor;
    if (PDSElementHasUserProperties(kid)) {
      if (!proc(kid, ancestor, data)) return 0;
      below = kid;
    }
    if (!WalkDocument(kid, below, proc, data, visited)) return 0;
  }
  return 1;
}

// Differs from WalkDocument in not going below an element that has user properties. No reported
// element therefore lies between the start and another one, and the same ancestor is passed all
// the way down.
ASBool WalkTopmost(CosObj node, CosObj ancestor, PDSUserPropertiesElementProc proc, void* data,
                   std::set<ASUns32>& visited) {
  const ASInt32 count = PDSKidsCount(CosDictGet(node, Key("K")));
  for (ASInt32 i = 0; i < count; ++i) {
    const CosObj kid = ElementKid(node, i);
    if (CosObjIsNull(kid) || !FirstVisit(kid, visited)) continue;
    if (PDSElementHasUserProperties(kid)) {
      if (!proc(kid, ancestor, data)) return 0;
    } else if (!WalkTopmost(kid, ancestor, proc, data, visited)) {
      return 0;
    }
  }
  return 1;
}

// Common loop of the Cos and text listings. A visit that returns 0 stops it and makes the result
// 0. The tree root has nothing to list and counts as a finished run.
template <class Visit>
ASBool EnumEntries(CosObj element, ASBool includeHidden, Visit visit) {
  if (PDSElementIsTreeRoot(element)) return 1;
  for (const CosObj& attr : UserPropertiesObjects(element, false)) {
    const CosObj entries = CosDictGet(attr, Key("P"));
    if (CosObjGetType(entries) != CosArray) continue;
    // The length is read on each pass, so a visit that shortens the array cannot lead the index
    // past its end.
    for (ASInt32 i = 0; i < CosArrayLength(entries); ++i) {
      const CosObj entry = CosArrayGet(entries, i);
      if (!IsDict(entry)) continue;
      const CosObj hidden = CosDictGet(entry, Key("H"));
      // Only a boolean true in H hides an entry. A missing H, or one of another type, leaves it
      // listed.
      if (!includeHidden && CosObjGetType(hidden) == CosBoolean && CosBooleanValue(hidden))
        continue;
      if (!visit(entry)) return 0;
    }
  }
  return 1;
}

// Frees the text when the scope ends, raised errors included.
class TextHold {
 public:
  TextHold() : text_(ASTextNew()) {}
  ~TextHold() { ASTextDestroy(text_); }
  // A copy would destroy the same text a second time.
  TextHold(const TextHold&) = delete;
  TextHold& operator=(const TextHold&) = delete;
  ASText Get() const { return text_; }

 private:
  ASText text_;
};

}  // namespace

ASBool PDSMarkInfoHasUserProperties(PDDoc doc) {
  const CosObj catalog = CosDocGetRoot(PDDocGetCosDoc(doc));
  if (!IsDict(catalog)) return 0;
  const CosObj markInfo = CosDictGet(catalog, ASAtomFromString("MarkInfo"));
  if (!IsDict(markInfo)) return 0;
  const CosObj value = CosDictGet(markInfo, Key("UserProperties"));
  return CosObjGetType(value) == CosBoolean && CosBooleanValue(value);
}

ASBool PDSAttrObjIsUserProperties(CosObj obj) {
  if (!IsDict(obj)) return 0;
  const CosObj owner = CosDictGet(obj, Key("O"));
  // The type is tested before the name is read, since O may hold anything.
  return CosObjGetType(owner) == CosName && CosNameValue(owner) == Key("UserProperties");
}

ASBool PDSElementIsTreeRoot(CosObj obj) {
  if (!IsDict(obj)) return 0;
  CosObj root = CosNewNull();
  return CosDocGetStructTreeRoot(CosObjGetDoc(obj), &root) && CosObjEqual(root, obj);
}

// The object's presence is enough: an element whose P is missing or empty still counts as having
// user properties.
ASBool PDSElementHasUserProperties(CosObj element) {
  PDSCheckStructElement(element);
  return !UserPropertiesObjects(element, true).empty();
}

// Starts at the parent, so the element itself is never the answer. Null means that the climb ended
// without a find.
CosObj PDSElementFindUserPropertiesAncestor(CosObj element) {
  CosObj root = CosNewNull();
  if (PDSElementIsTreeRoot(element) || !CosDocGetStructTreeRoot(CosObjGetDoc(element), &root))
    return CosNewNull();
  std::set<ASUns32> visited;
  // The start is marked as met, so a P chain leading back to it also ends.
  FirstVisit(element, visited);
  CosObj current = element;
  for (;;) {
    CosObj parent = CosNewNull();
    ASBool isRoot = 0;
    if (!PDSElementGetParent(current, &parent, &isRoot) || isRoot || CosObjIsNull(parent))
      return CosNewNull();
    // A P chain that loops ends the climb.
    if (!FirstVisit(parent, visited) || !CosDictKnown(parent, Key("S"))) return CosNewNull();
    if (PDSElementHasUserProperties(parent)) return parent;
    current = parent;
  }
}

ASBool PDSEnumUserPropertiesElements(PDDoc doc, PDSUserPropertiesElementProc proc, void* data) {
  CosObj root = CosNewNull();
  // A document without a structure tree gives 1, the same as a walk that ran to its end.
  if (!PDDocGetStructTreeRoot(doc, &root)) return 1;
  std::set<ASUns32> visited;
  return WalkDocument(root, CosNewNull(), proc, data, visited);
}

ASBool PDSElementEnumUserPropertiesElements(CosObj element, PDSUserPropertiesElementProc proc,
                                            void* data) {
  // The walk begins with the kids, so a start element that has user properties is not reported but
  // serves as their ancestor. For the tree root the ancestor stays null.
  CosObj ancestor = CosNewNull();
  if (!PDSElementIsTreeRoot(element))
    ancestor = PDSElementHasUserProperties(element) ? element
                                                    : PDSElementFindUserPropertiesAncestor(element);
  std::set<ASUns32> visited;
  FirstVisit(element, visited);
  return WalkTopmost(element, ancestor, proc, data, visited);
}

ASBool PDSElementEnumUserPropertiesAsCos(CosObj element, PDSUserPropertiesCosProc proc, void* data,
                                         ASBool includeHidden) {
  return EnumEntries(element, includeHidden, [&](CosObj entry) { return proc(entry, data); });
}

ASBool PDSElementEnumUserPropertiesAsText(CosObj element, PDSUserPropertiesTextProc proc,
                                          void* data, ASBool includeHidden) {
  return EnumEntries(element, includeHidden, [&](CosObj entry) {
    // Both texts are destroyed when this call returns, so proc must copy what it wants to keep.
    TextHold name;
    TextHold value;
    CosObjToDisplayText(name.Get(), CosDictGet(entry, Key("N")));
    // F, the formatted form, wins over V: with V 3 and F (3 mm) the value reads "3 mm".
    const CosObj formatted = CosDictGet(entry, Key("F"));
    CosObjToDisplayText(value.Get(),
                        CosObjIsNull(formatted) ? CosDictGet(entry, Key("V")) : formatted);
    return proc(name.Get(), value.Get(), data);
  });
}

void CosObjToDisplayText(ASText text, CosObj value) {
  // Large enough for any 64-bit integer, which takes at most 20 characters and the final zero.
  char buffer[64];
  switch (CosObjGetType(value)) {
    case CosInteger:
      std::snprintf(buffer, sizeof buffer, "%ld", static_cast<long>(CosIntegerValue(value)));
      ASTextSetPDFTextStr(text, buffer);
      return;
    case CosReal:
      // Seven significant digits without trailing zeros: 0.5 gives "0.5" and 12345678 gives
      // "1.234568e+07".
      std::snprintf(buffer, sizeof buffer, "%1.7g", static_cast<double>(CosFloatValue(value)));
      ASTextSetPDFTextStr(text, buffer);
      return;
    case CosBoolean:
      ASTextSetPDFTextStr(text, CosBooleanValue(value) ? "true" : "false");
      return;
    case CosName: {
      const char* name = ASAtomGetString(CosNameValue(value));
      ASTextSetPDFTextStr(text, name ? name : "");
      return;
    }
    case CosString: {
      ASInt32 length = 0;
      const char* bytes = CosStringValue(value, &length);
      // The length goes along because a string may hold zero bytes, as UTF-16 text does.
      ASTextSetPDFText(text, bytes, length);
      return;
    }
    // Containers get a fixed sign and are not opened, so nested or looping values cannot cause
    // recursion.
    case CosDict:
      ASTextSetPDFTextStr(text, "<< ... >>");
      return;
    case CosArray:
      ASTextSetPDFTextStr(text, "[ ... ]");
      return;
    case CosStream:
      ASTextSetPDFTextStr(text, "<< ... >> ...");
      return;
    default:
      // Null lands here, so an entry without N is listed with an empty name.
      ASTextMakeEmpty(text);
      return;
  }
}
