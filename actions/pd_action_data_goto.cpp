// Copies of GoTo, GoToR and GoToE actions: the destination (explicit, named by a name or by a
// string), the file of a remote or embedded go-to and the target chain of an embedded one.
#include "actions/pd_action_data.h"
#include "actions/pd_action_data_private.h"
#include "document/pd_page.h"
#include "document/pd_services.h"

namespace {

// Only the first three XYZ parameters (left, top and zoom) may be null. A fourth one has to be a
// number.
constexpr ASUns16 kXYZNullableParams = 3;
// A target chain this long or longer is not copied.
constexpr ASInt32 kGoToETargetLimit = 1000;

bool IsNumber(CosObj value) {
  const CosType kind = CosObjGetType(value);
  return kind == CosInteger || kind == CosReal;
}

// A whole number is written as an integer (a zoom of 0 stays "0"), any other as a real.
CosObj DestParam(CosDoc doc, ASFixed value) {
  // ASFixed holds 16 fraction bits. 0x00640000 has none set and becomes the integer 100, while
  // 0x00018000 has some and becomes the real 1.5.
  return value & 0xFFFF ? CosNewFixed(doc, 0, value) : CosNewInteger(doc, 0, value >> 16);
}

// ReadActionGuarded takes a plain function pointer, so this forwards to the member function.
void ReadGoto(CGotoActionData& data, PDAction action) { data.ReadFrom(action); }

}  // namespace

// Depends on type being set already, because that decides how the page element is read. Names and
// strings are kept unresolved, and only an array yields a page index.
void CGotoActionData::ReadDest(CosObj dest) {
  switch (CosObjGetType(dest)) {
    case CosName:
      destKind = kName;
      destName = CosNameValue(dest);
      return;
    case CosString:
      destKind = kString;
      destString.Set(dest);
      return;
    case CosArray:
      break;
    default:
      ASRaise(kPDActionErrUnusable);
  }
  destKind = kExplicit;
  const ASInt32 length = CosArrayLength(dest);
  // Room for four parameters, the most any fit type has; a longer array is refused.
  if (length < 2 || length - 2 > kMaxParams) ASRaise(kPDActionErrUnusable);
  const CosObj page = CosArrayGet(dest, 0);
  // A GoTo names its page by the page dictionary, which is turned into an index so that the copy
  // holds nothing of the source. The other two types give an integer, which is kept as it is.
  const bool local = type == ActionKey("GoTo");
  if (local && CosObjGetType(page) == CosDict) {
    pageIndex = PDPageNumFromCosObj(page);
    if (pageIndex == -1) ASRaise(kPDActionErrUnusable);
  } else if (!local && CosObjGetType(page) == CosInteger) {
    pageIndex = CosIntegerValue(page);
  } else {
    ASRaise(kPDActionErrUnusable);
  }
  const CosObj fitName = CosArrayGet(dest, 1);
  if (CosObjGetType(fitName) != CosName) ASRaise(kPDActionErrUnusable);
  fit = CosNameValue(fitName);
  paramCount = length - 2;
  for (ASInt32 i = 0; i < paramCount; ++i) {
    const CosObj value = CosArrayGet(dest, i + 2);
    if (IsNumber(value)) {
      params[i] = CosFixedValue(value);
    } else if (CosObjGetType(value) == CosNull && fit == ActionKey("XYZ") &&
               i < kXYZNullableParams) {
      // Bit i records that parameter i was null, and its value stays 0. For XYZ with null, 700,
      // null, the bits for 0 and 2 give a mask of 5, so CreateDest can tell null from a real zero.
      nullMask = static_cast<ASUns16>(nullMask | (1u << i));
    } else {
      ASRaise(kPDActionErrUnusable);
    }
  }
}

// Follows the T entries from level to level. A malformed or overlong chain is dropped as a whole
// without an error, so the rest of the action copy stands with no targets.
void CGotoActionData::ReadTargets(CosObj first) {
  CosObj t = first;
  for (ASInt32 level = 0; CosObjGetType(t) != CosNull; ++level) {
    // The level limit also ends a chain whose T entries lead back into themselves.
    if (level >= kGoToETargetLimit || CosObjGetType(t) != CosDict) {
      targets.clear();
      return;
    }
    CGoToETarget target;
    const CosObj r = ActionEntry(t, "R");
    if (CosObjGetType(r) != CosName ||
        (CosNameValue(r) != ActionKey("P") && CosNameValue(r) != ActionKey("C"))) {
      targets.clear();
      return;
    }
    target.relation = CosNameValue(r);
    // Only relation C carries a file. It is found either by N or by P and A together; when N is
    // present, P and A are not used.
    if (target.relation == ActionKey("C")) {
      const CosObj n = ActionEntry(t, "N");
      const CosObj p = ActionEntry(t, "P");
      const CosObj a = ActionEntry(t, "A");
      bool good = true;
      if (CosObjGetType(n) != CosNull) {
        good = CosObjGetType(n) == CosString;
        if (good) {
          ASInt32 length = 0;
          const char* bytes = CosStringValue(n, &length);
          target.SetName(bytes, length);
          // Records that N was there, because an empty name could not be told from a missing one
          // when the copy is written.
          target.hasFileName = true;
        }
      } else if (CosObjGetType(p) == CosNull || CosObjGetType(a) == CosNull) {
        good = false;
      } else {
        if (CosObjGetType(p) == CosInteger)
          target.pageIndex = CosIntegerValue(p);
        else if (CosObjGetType(p) == CosString)
          target.pageName.Set(p);
        else
          good = false;
        if (CosObjGetType(a) == CosInteger)
          target.annotIndex = CosIntegerValue(a);
        else if (CosObjGetType(a) == CosString)
          target.annotName.Set(a);
        else
          good = false;
      }
      if (!good) {
        targets.clear();
        return;
      }
    }
    targets.push_back(target);
    t = ActionEntry(t, "T");
  }
  // Catches a chain of exactly 1000 levels, which ends before the test in the loop can see level
  // 1000. The longest chain kept has 999.
  if (static_cast<ASInt32>(targets.size()) >= kGoToETargetLimit) targets.clear();
}

// The type is checked and stored first because ReadDest needs it. GoToR must have a file, whereas
// GoToE may do without one, and only GoToE has its target chain read.
void CGotoActionData::ReadFrom(PDAction action) {
  type = PDActionGetSubtype(action);
  if (type != ActionKey("GoTo") && type != ActionKey("GoToR") && type != ActionKey("GoToE"))
    ASRaise(kPDActionErrUnusable);
  const bool isDict = CosObjGetType(action) == CosDict;
  // A value that is not a dictionary is itself the destination. This is how the copying of a
  // link's Dest uses this reader.
  ReadDest(isDict ? ActionEntry(action, "D") : action);
  if (type == ActionKey("GoTo") || !isDict) return;
  newWindow = ReadActionFlag(action, "NewWindow");
  const bool hasPath = file.Read(ActionEntry(action, "F"));
  if (!hasPath && type == ActionKey("GoToR")) ASRaise(kPDActionErrUnusable);
  if (type == ActionKey("GoToE")) ReadTargets(ActionEntry(action, "T"));
}

CGotoActionData* CGotoActionData::Read(PDAction action) {
  return ReadActionGuarded<CGotoActionData>(&ReadGoto, action);
}

ASBool CGotoActionData::IsValid(PDDoc target) {
  return destKind != kExplicit || (pageIndex >= 0 && pageIndex < PDDocGetNumPages(target));
}

CosObj CGotoActionData::CreateDest(PDDoc target) const {
  CosDoc doc = PDDocGetCosDoc(target);
  if (destKind == kExplicit && (pageIndex < 0 || pageIndex >= PDDocGetNumPages(target)))
    ASRaise(kPDActionErrUnusable);
  if (destKind == kName) return CosNewName(doc, 0, destName);
  if (destKind == kString) return destString.NewString(doc);
  CosObj dest = CosNewArray(doc, 0, paramCount + 2);
  if (type == ActionKey("GoTo")) {
    // The source's page dictionary means nothing in another document, so the index picks the
    // target's own page: index 4 gives the target's fifth page.
    PDPageRef page(target, pageIndex);
    CosArrayInsert(dest, 0, PDPageGetCosObj(page.Get()));
  } else {
    CosArrayInsert(dest, 0, CosNewInteger(doc, 0, pageIndex));
  }
  CosArrayInsert(dest, 1, CosNewName(doc, 0, fit));
  // A parameter whose mask bit is set is written as null again, at the same position it was read
  // from.
  for (ASInt32 i = 0; i < paramCount; ++i)
    CosArrayInsert(dest, i + 2, nullMask & (1u << i) ? CosNewNull() : DestParam(doc, params[i]));
  return dest;
}

void CGotoActionData::CreateAction(CosObj* action, PDDoc target) {
  CosDoc doc = PDDocGetCosDoc(target);
  // CreateDest makes the same test, but it runs only after the new action exists. Testing here
  // first means that a refused index leaves no action behind in the target.
  if (destKind == kExplicit && (pageIndex < 0 || pageIndex >= PDDocGetNumPages(target)))
    ASRaise(kPDActionErrUnusable);
  *action = PDActionNew(target, type);
  const CosObj dest = CreateDest(target);
  CosDictPut(*action, ActionKey("D"), dest);
  if (type == ActionKey("GoTo")) return;
  if (file.path.Present()) CosDictPut(*action, ActionKey("F"), file.Write(target));
  PutActionFlag(*action, "NewWindow", newWindow);

  // Each level becomes the T entry of the one before, starting at the action itself. Targets R1
  // and R2 give an action with T R1, and R1 with T R2.
  CosObj previous = *action;
  for (const CGoToETarget& stored : targets) {
    CosObj t = CosNewDict(doc, 1);
    CosDictPut(t, ActionKey("R"), CosNewName(doc, 0, stored.relation));
    if (stored.relation == ActionKey("C")) {
      if (stored.hasFileName) {
        CosDictPut(t, ActionKey("N"),
                   CosNewString(doc, 0, stored.name ? stored.name : "", stored.nameLength));
      } else {
        // The reader accepted either a string or an integer for P and for A, so when the string is
        // absent the index holds the value.
        CosDictPut(t, ActionKey("P"),
                   stored.pageName.Present() ? stored.pageName.NewString(doc)
                                             : CosNewInteger(doc, 0, stored.pageIndex));
        CosDictPut(t, ActionKey("A"),
                   stored.annotName.Present() ? stored.annotName.NewString(doc)
                                              : CosNewInteger(doc, 0, stored.annotIndex));
      }
    }
    CosDictPut(previous, ActionKey("T"), t);
    previous = t;
  }
}
