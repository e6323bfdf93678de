// Action handles: making go-to and file actions, reading type, destination and file, and the
// walk along Next chains.
#include "document/pd_action.h"

#include <vector>

#include "document/pd_dest.h"
#include "document/pd_filespec.h"
#include "document/pd_outline_private.h"
#include "document/pd_perm.h"

using pd_outline::Atom;

namespace {

bool IsDestKind(CosType type) { return type == CosName || type == CosString || type == CosArray; }

// Only the presence of S is tested, not its type, so a caller that needs the type name must still
// check that S is a name.
bool IsActionDict(CosObj obj) {
  return CosObjGetType(obj) == CosDict && CosDictKnown(obj, Atom("S"));
}

// Walks one chain; `seen` spans the whole walk so a Next leading back raises.
bool WalkChain(CosObj current, PDActionEnumProc proc, void* clientData,
               pd_outline::VisitedSet& seen) {
  // Next links are followed by looping; recursion is used only for the elements of an array.
  for (;;) {
    if (CosObjIsNull(current)) return true;
    if (CosObjGetType(current) == CosArray) {
      // An array is ambiguous here: it can be a list of actions or an explicit destination. It
      // counts as a list only if no element is something other than a dictionary, so an empty
      // array is a list with nothing to call.
      bool allDicts = true;
      const ASInt32 n = CosArrayLength(current);
      for (ASInt32 i = 0; i < n && allDicts; ++i)
        allDicts = CosObjGetType(CosArrayGet(current, i)) == CosDict;
      if (allDicts) {
        // The set is shared by all branches, so an action reached from two elements raises just as
        // a true loop does.
        if (!seen.Insert(current)) ASRaise(kPDErrBadAction);
        for (ASInt32 i = 0; i < n; ++i) {
          CosObj element = PDActionGetCosObj(CosArrayGet(current, i));
          // A stop requested inside one branch ends the whole walk, including the remaining
          // elements.
          if (!WalkChain(element, proc, clientData, seen)) return false;
        }
        return true;
      }
    }
    PDActionGetCosObj(current);
    // Names, strings and destination arrays are not recorded: they have no Next and end the chain
    // just below, so they cannot form a loop.
    if (CosObjGetType(current) == CosDict && !seen.Insert(current)) ASRaise(kPDErrBadAction);
    if (!proc(current, clientData)) return false;
    if (CosObjGetType(current) != CosDict) return true;
    // Next is read after proc has returned, so a link that proc changes is the one followed.
    current = CosDictGet(current, Atom("Next"));
  }
}

}  // namespace

PDAction PDActionNew(PDDoc doc, ASAtom type) {
  CosObj action = PDDocNewIndirectDict(doc);
  if (CosObjIsNull(action)) ASRaise(kPDErrBadAction);
  CosDictPut(action, Atom("S"), CosNewName(PDDocGetCosDoc(doc), 0, type));
  return action;
}

PDAction PDActionNewChecked(PDDoc doc, ASAtom type) {
  PDDocCheckPermOrRaise(doc, 1, 4);
  return PDActionNew(doc, type);
}

PDAction PDActionNewFromDest(PDDoc doc, CosObj dest, PDDoc destDoc) {
  // The check stands outside CatchAs, so its own error does not pass through that wrapper.
  PDDocCheckPermOrRaise(doc, 1, 4);
  return pd_outline::CatchAs(kPDErrBadAction, [&] {
    if (!destDoc || destDoc == doc) {
      PDAction action = PDActionNew(doc, Atom("GoTo"));
      CosDictPut(action, Atom("D"), dest);
      return action;
    }
    PDAction action = PDActionNew(doc, Atom("GoToR"));
    ASFile destFile = PDDocGetFile(destDoc);
    ASFile docFile = PDDocGetFile(doc);
    if (!destFile) ASRaise(kPDErrBadAction);
    pd_outline::PathHolder destPath, docPath;
    destPath.FromFile(destFile);
    docPath.FromFile(docFile);
    // A relative path needs both documents on one file system. Without that, or when doc has no
    // file, no base path is handed over.
    const bool sameFs = docFile && docPath.fs == destPath.fs;
    CosObj spec = PDFileSpecNewFromASPathChecked(destPath.fs, doc, destPath.path,
                                                 sameFs ? docPath.path : nullptr);
    if (CosObjIsNull(spec)) ASRaise(kPDErrBadFileSpec);
    CosDictPut(action, Atom("F"), spec);
    CosDictPut(action, Atom("D"), dest);
    return action;
  });
}

PDAction PDActionNewFromFileSpec(PDDoc doc, ASAtom type, PDFileSpec spec) {
  return pd_outline::CatchAs(kPDErrBadAction, [&] {
    PDAction action = PDActionNew(doc, type);
    CosDictPut(action, Atom("F"), spec);
    return action;
  });
}

void PDActionDestroy(PDAction action) { CosObjDestroy(action); }

ASBool PDActionIsValid(CosObj obj) { return IsDestKind(CosObjGetType(obj)) || IsActionDict(obj); }

ASAtom PDActionGetSubtype(PDAction action) {
  return pd_outline::CatchAs(kPDErrBadAction, [&]() -> ASAtom {
    if (IsDestKind(CosObjGetType(action))) return Atom("GoTo");
    if (!IsActionDict(action)) return ASAtomNull;
    // IsActionDict has accepted any S, so a value that is not a name still has to be turned into
    // ASAtomNull.
    CosObj s = CosDictGet(action, Atom("S"));
    return CosObjGetType(s) == CosName ? CosNameValue(s) : ASAtomNull;
  });
}

CosObj PDActionGetDest(PDAction action) {
  return pd_outline::CatchAs(kPDErrBadAction, [&]() -> CosObj {
    if (IsDestKind(CosObjGetType(action))) return action;
    // Unlike the subtype, D is returned even from a dictionary that lacks S.
    if (CosObjGetType(action) != CosDict) return CosNewNull();
    return CosDictGet(action, Atom("D"));
  });
}

PDAction PDActionFromCosObj(CosObj obj) { return PDActionIsValid(obj) ? obj : CosNewNull(); }

CosObj PDActionGetCosObj(PDAction action) {
  if (!PDActionIsValid(action)) ASRaise(kPDErrBadAction);
  return action;
}

PDFileSpec PDActionGetFileSpec(PDAction action) {
  if (CosObjGetType(action) != CosDict) return CosNewNull();
  return CosDictGet(action, Atom("F"));
}

ASBool PDActionEnumChain(PDAction action, PDActionEnumProc proc, void* clientData) {
  if (!PDActionIsValid(action) || !proc) return false;
  // Each call starts with an empty set, so the same chain can be walked again.
  pd_outline::VisitedSet seen;
  return WalkChain(action, proc, clientData, seen);
}

// Does nothing when either handle is invalid or when action is a bare destination, which has no
// place for Next. An existing Next is replaced, not chained behind the new one.
void PDActionSetNext(PDAction action, PDAction next) {
  if (PDActionIsValid(action) && PDActionIsValid(next) && CosObjGetType(action) == CosDict)
    CosDictPut(action, Atom("Next"), next);
}

ASBool PDActionHasNamedDest(PDAction action) {
  // A bare name or string destination is turned away here, although its subtype reads as GoTo.
  if (!IsActionDict(action)) return false;
  const ASAtom type = PDActionGetSubtype(action);
  if (type != Atom("GoTo") && type != Atom("GoToR") && type != Atom("GoToE")) return false;
  const CosType d = CosObjGetType(CosDictGet(action, Atom("D")));
  return d == CosName || d == CosString;
}
