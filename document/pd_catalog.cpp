// Catalog settings: page mode, full screen, layout, open action, direction, tagging,
// append-only signatures, the extra view rotation and the document's fonts.
#include "document/pd_catalog.h"

#include "document/pd_page.h"
#include "document/pd_perm.h"
#include "postscript/port/doc_resources.h"

namespace {

ASAtom Atom(const char* name) { return ASAtomFromString(name); }

// The index is the PDPageMode value, so the order must follow the enum in the header. Slots 0 and
// 5 are null because no name stands for them.
constexpr const char* kPageModeNames[] = {nullptr,      "UseNone", "UseThumbs",      "UseOutlines",
                                          "FullScreen", nullptr,   "UseOC",          "UseAttachments"};
constexpr const char* kLayoutNames[] = {nullptr,          "SinglePage", "OneColumn",
                                        "TwoColumnLeft",  "TwoColumnRight",
                                        "TwoPageLeft",    "TwoPageRight"};

// Prefers the root held in the document record and asks the Cos document only when that is no
// dictionary. The result may still not be a dictionary, which is why Get checks and CatalogOrRaise
// raises.
CosObj Catalog(PDDoc doc) {
  PDDocValidate(doc);
  return CosObjGetType(doc->root) == CosDict ? doc->root : CosDocGetRoot(doc->cosDoc);
}

CosObj CatalogOrRaise(PDDoc doc) {
  CosObj catalog = Catalog(doc);
  if (CosObjGetType(catalog) != CosDict) ASRaise(kPDErrBadRoot);
  return catalog;
}

// Any non-dictionary gives null, so lookups can be nested, as in PDDocIsMarked, without a check at
// each level.
CosObj Get(CosObj dict, const char* key) {
  return CosObjGetType(dict) == CosDict ? CosDictGet(dict, Atom(key)) : CosNewNull();
}

// Returns the table index of the name, or 0 for a wrong type or an unknown name. The search starts
// at 1 because 0 is that answer, and null slots are passed over before an atom is made.
ASInt16 NameIndex(CosObj name, const char* const* names, int count) {
  if (CosObjGetType(name) != CosName) return 0;
  const ASAtom atom = CosNameValue(name);
  for (int i = 1; i < count; ++i)
    if (names[i] && Atom(names[i]) == atom) return static_cast<ASInt16>(i);
  return 0;
}

void RemoveKey(CosObj dict, const char* key) {
  // The key is looked up first so that removal is asked for only when there is something to
  // remove.
  if (CosDictKnown(dict, Atom(key))) CosDictRemove(dict, Atom(key));
}

// Document modify.
void CheckModify(PDDoc doc) { PDDocCheckPermOrRaise(doc, 1, 4); }

}  // namespace

CosObj PDDocGetViewerPreferences(PDDoc doc) {
  CosObj prefs = Get(Catalog(doc), "ViewerPreferences");
  return CosObjGetType(prefs) == CosDict ? prefs : CosNewNull();
}

CosObj PDDocAcquireViewerPreferences(PDDoc doc) {
  CosObj catalog = CatalogOrRaise(doc);
  CosObj prefs = CosDictGet(catalog, Atom("ViewerPreferences"));
  // A value of another type is treated like a missing one and replaced.
  if (CosObjGetType(prefs) == CosDict) return prefs;
  CosDictPut(catalog, Atom("ViewerPreferences"), CosNewDict(doc->cosDoc, 0));
  return CosDictGet(catalog, Atom("ViewerPreferences"));
}

ASBool PDDocIsLeftToRight(PDDoc doc) {
  const ASUns16 setting = CoreGetDirectionPref();
  // The application preference comes before the document: 1 forces left to right, 2 right to left,
  // and any other value lets the document decide.
  if (setting == 1) return 1;
  if (setting == 2) return 0;
  CosObj prefs = PDDocGetViewerPreferences(doc);
  if (CosObjGetType(prefs) != CosDict) return 1;
  CosObj direction = CosDictGet(prefs, Atom("Direction"));
  // PageDirection is read only when Direction is missing; a Direction of the wrong type still
  // hides it and gives left to right.
  if (CosObjGetType(direction) == CosNull) direction = CosDictGet(prefs, Atom("PageDirection"));
  return CosObjGetType(direction) == CosName && CosNameValue(direction) == Atom("R2L") ? 0 : 1;
}

ASBool PDDocReadsLeftToRight(PDDoc doc) { return PDDocIsLeftToRight(doc); }

PDPageMode PDDictGetPageMode(CosObj dict, ASAtom key) {
  if (CosObjGetType(dict) != CosDict) return kPDPageModeNone;
  return NameIndex(CosDictGet(dict, key), kPageModeNames, 8);
}

void PDDictSetPageMode(ASAtom key, CosObj dict, PDPageMode mode) {
  // The none mode is stored as a missing key, which PDDictGetPageMode reads back as 0.
  if (mode == kPDPageModeNone) {
    if (CosDictKnown(dict, key)) CosDictRemove(dict, key);
    return;
  }
  // Values outside the table and the unused 5 are ignored without an error, leaving the stored
  // mode as it was.
  if (mode < 0 || mode > 7 || !kPageModeNames[mode]) return;
  CosDictPut(dict, key, CosNewName(CosObjGetDoc(dict), 0, Atom(kPageModeNames[mode])));
}

ASBool PDDocIsFullScreen(PDDoc doc) {
  return PDDictGetPageMode(Catalog(doc), Atom("PageMode")) == kPDFullScreen ? 1 : 0;
}

PDPageMode PDDocGetPageMode(PDDoc doc) {
  const PDPageMode mode = PDDictGetPageMode(Catalog(doc), Atom("PageMode"));
  // In full screen PageMode is taken up by FullScreen itself, so the mode to show afterwards lives
  // in the viewer preferences.
  if (mode != kPDFullScreen) return mode;
  return PDDictGetPageMode(PDDocGetViewerPreferences(doc), Atom("NonFullScreenPageMode"));
}

void PDDocSetPageMode(PDDoc doc, PDPageMode mode) {
  CosObj catalog = CatalogOrRaise(doc);
  CheckModify(doc);
  // In full screen this compares with the NonFullScreenPageMode entry, not with PageMode.
  if (mode == PDDocGetPageMode(doc)) return;
  if (mode == kPDFullScreen) {
    PDDocSetFullScreen(doc, 1);
  } else if (PDDocIsFullScreen(doc)) {
    // The document stays in full screen; only the mode to return to changes.
    PDDictSetPageMode(Atom("NonFullScreenPageMode"), PDDocAcquireViewerPreferences(doc), mode);
  } else {
    CosObj prefs = PDDocGetViewerPreferences(doc);
    // Outside full screen the saved mode has no use, so it is removed before PageMode is written.
    if (CosObjGetType(prefs) == CosDict) RemoveKey(prefs, "NonFullScreenPageMode");
    PDDictSetPageMode(Atom("PageMode"), catalog, mode);
  }
}

void PDDocSetFullScreen(PDDoc doc, ASInt16 on) {
  CosObj catalog = CatalogOrRaise(doc);
  CheckModify(doc);
  if ((PDDocIsFullScreen(doc) != 0) == (on != 0)) return;
  // Must be read before PageMode changes, since the change decides which key PDDocGetPageMode
  // looks at.
  const PDPageMode shown = PDDocGetPageMode(doc);
  if (on)
    PDDictSetPageMode(Atom("PageMode"), catalog, kPDFullScreen);
  else
    RemoveKey(catalog, "PageMode");
  // Moves the remembered mode to its new home. Turning full screen on with PageMode UseOutlines
  // gives shown = 3, PageMode becomes FullScreen and this call writes UseOutlines to
  // NonFullScreenPageMode; turning it off moves the name back.
  PDDocSetPageMode(doc, shown);
}

PDLayoutMode PDDocGetPageLayout(PDDoc doc) {
  return NameIndex(Get(Catalog(doc), "PageLayout"), kLayoutNames, 7);
}

void PDDocSetPageLayout(PDDoc doc, PDLayoutMode layout) {
  CosObj catalog = CatalogOrRaise(doc);
  CheckModify(doc);
  if (layout == PDDocGetPageLayout(doc)) return;
  // Layout 0 is stored as a missing key, and values outside 0 to 6 change nothing.
  if (layout == 0)
    RemoveKey(catalog, "PageLayout");
  else if (layout > 0 && layout < 7)
    CosDictPut(catalog, Atom("PageLayout"), CosNewName(doc->cosDoc, 0, Atom(kLayoutNames[layout])));
}

CosObj PDDocGetOpenAction(PDDoc doc) { return Get(Catalog(doc), "OpenAction"); }

void PDDocSetOpenAction(PDDoc doc, CosObj action) {
  CosObj catalog = CatalogOrRaise(doc);
  CheckModify(doc);
  if (CosObjGetType(action) == CosNull)
    RemoveKey(catalog, "OpenAction");
  else
    CosDictPut(catalog, Atom("OpenAction"), action);
}

void PDDocRemoveOpenAction(PDDoc doc) {
  CosObj catalog = CatalogOrRaise(doc);
  CheckModify(doc);
  RemoveKey(catalog, "OpenAction");
}

CosObj PDDocGetFormDict(PDDoc doc) { return Get(Catalog(doc), "AcroForm"); }

ASBool PDDocReadAppendOnly(PDDoc doc) {
  ASBool result = 0;
  // Errors from a damaged form are swallowed here and the result stays 0. Both low bits are
  // needed: SigFlags 3 or 7 passes, 1 or 2 does not.
  ASCatchToCode([&] {
    CosObj flags = Get(PDDocGetFormDict(doc), "SigFlags");
    result = CosObjGetType(flags) == CosInteger && (CosIntegerValue(flags) & 3) == 3;
  });
  return result;
}

ASBool PDDocSigFlagsTest(PDDoc doc) { return PDDocReadAppendOnly(doc); }

ASBool PDDocGetAppendOnly(PDDoc doc) {
  if (!doc) ASRaise(kASErrBadParm);
  return doc->appendOnlySigs;
}

void PDDocSetAppendOnly(PDDoc doc, ASInt16 value) {
  if (!doc) ASRaise(kASErrBadParm);
  // Sets only the flag in the document record; SigFlags in the file, which PDDocReadAppendOnly
  // looks at, is not touched.
  doc->appendOnlySigs = value ? 1 : 0;
}

ASBool PDDocIsMarked(PDDoc doc) {
  ASBool result = 0;
  ASCatchToCode([&] {
    CosObj catalog = Catalog(doc);
    // A Marked entry counts only when a structure tree is there too.
    if (CosObjGetType(Get(catalog, "StructTreeRoot")) != CosDict) return;
    CosObj marked = Get(Get(catalog, "MarkInfo"), "Marked");
    if (CosObjGetType(marked) == CosBoolean) result = CosBooleanValue(marked);
  });
  return result;
}

ASBool PDDocIsTagged(PDDoc doc) { return PDDocIsMarked(doc); }

ASInt16 PDDocGetViewRotation(PDDoc doc) {
  return static_cast<ASInt16>(PDDocValidate(doc)->extraRotation);
}

void PDDocSetViewRotation(PDDoc doc, ASInt16 rotation) {
  PDDocValidate(doc);
  // Only the four exact values pass, so 360 and -90 raise instead of being reduced.
  if (rotation != 0 && rotation != 90 && rotation != 180 && rotation != 270) ASRaise(kASErrBadParm);
  if (doc->extraRotation == static_cast<ASUns16>(rotation)) return;
  const ASInt32 last = PDDocGetNumPages(doc) - 1;
  Notify_DocWillChangePages(doc, 4, 0, last);
  doc->extraRotation = static_cast<ASUns16>(rotation);
  // The rotation is stored before the boxes are renormalised. An error is held until the
  // did-change notice has gone out, so each will-change notice here gets its partner.
  const ASErrorCode code = ASCatchToCode([&] { PDDocRenormalizePageBoxes(doc); });
  Notify_DocDidChangePages(doc, 4, 0, last, code);
  if (code) ASRaise(code);
}
