// The core record's accessors and the hidden annotation subtypes; the record is made and destroyed
// with the colour state it holds (frame/colour/colour_record.cpp).
#include "frame/core/core_globals.h"

#include "frame/core/core_private.h"
#include "support/core/as_memory.h"

namespace {

// Index of a colour kind (1, 3, 4), or -1.
ASInt32 KindIndex(ASInt32 kind) {
  // The result indexes the three-entry arrays colorPrefByKind and colorDefaultFlagByKind, so kind
  // 4 uses slot 2, while kind 2 has no slot and gives -1.
  switch (kind) {
    case 1:
      return 0;
    case 3:
      return 1;
    case 4:
      return 2;
    default:
      return -1;
  }
}

// A name's position is its bit number in annotHidden: Text is bit 0, Square bit 4, TrapNet bit 22.
// Reordering the table would change the meaning of masks already stored.
constexpr const char* kAnnotSubtypes[] = {
    "Text",    "Link",     "FreeText",  "Line",        "Square",         "Circle",
    "Polygon", "PolyLine", "Highlight", "Underline",   "Squiggly",       "StrikeOut",
    "Stamp",   "Caret",    "Ink",       "Popup",       "FileAttachment", "Sound",
    "Movie",   "Widget",   "Screen",    "PrinterMark", "TrapNet"};
// AnnotSubtypeBit repeats this 23 as its loop bound, so both change together when a subtype is
// added. The 32-bit mask has room for 32 names.
static_assert(sizeof(kAnnotSubtypes) / sizeof(kAnnotSubtypes[0]) == 23);

}  // namespace

// The ring's head is openDocs itself, so its prev is the last node and a new one goes in at the
// end, which keeps the documents in the order they were added. The node is linked in place, not
// copied, so it must stay alive until CoreOpenDocRemove.
void CoreOpenDocAdd(CoreOpenDocNode* node) {
  CoreThreadGlobals& globals = CoreGlobalsOrRaise();
  ASDLListNode* last = globals.openDocs.prev;
  ASDLListInsertAfter(last, &node->link);
  ++globals.openDocCount;
}

// The node must be in the calling thread's ring, because the count drops by one without a search.
// The node's memory stays with the caller.
void CoreOpenDocRemove(CoreOpenDocNode* node) {
  CoreThreadGlobals& globals = CoreGlobalsOrRaise();
  ASDLListUnlink(&node->link);
  --globals.openDocCount;
}

ASInt32 CoreGetHostEncoding() { return CoreGlobalsOrRaise().hostScript; }
ASInt32 CoreGetTextScript() { return CoreGlobalsOrRaise().textScript; }

ASUns16 CorePrefDrawNumberA() { return CoreGlobalsOrRaise().drawNumberA; }
void CoreSetPrefDrawNumberA(ASUns16 value) { CoreGlobalsOrRaise().drawNumberA = value; }
// This flag is kept in the field ddrPref, not in one named after the accessor.
ASUns16 CorePrefDrawFlagA() { return CoreGlobalsOrRaise().ddrPref; }
void CoreSetPrefDrawFlagA(ASUns16 value) { CoreGlobalsOrRaise().ddrPref = value; }
float CoreGetBlendingGamma() { return CoreGlobalsOrRaise().blendingGamma; }
void CoreSetBlendingGamma(float value) { CoreGlobalsOrRaise().blendingGamma = value; }
ASInt32 CoreGetRasterResolution() { return CoreGlobalsOrRaise().rasterResolution; }
void CoreSetRasterResolution(ASInt32 value) { CoreGlobalsOrRaise().rasterResolution = value; }
ASInt32 CoreGetMeshResolution() { return CoreGlobalsOrRaise().meshResolution; }
void CoreSetMeshResolution(ASInt32 value) { CoreGlobalsOrRaise().meshResolution = value; }
ASUns16 CorePrefDrawNumberB() { return CoreGlobalsOrRaise().drawNumberB; }
void CoreSetPrefDrawNumberB(ASUns16 value) { CoreGlobalsOrRaise().drawNumberB = value; }
ASUns16 CorePrefImageFlag() { return CoreGlobalsOrRaise().imageFlag; }
void CoreSetPrefImageFlag(ASUns16 value) { CoreGlobalsOrRaise().imageFlag = value; }
ASUns16 CorePrefMonitorFlag() { return CoreGlobalsOrRaise().monitorFlag; }
// The value is stored first and taken back if the profile check fails. CoreMonitorProfilesCheck
// answers 0, so the flag ends as 0 whatever value is passed.
void CoreSetPrefMonitorFlag(ASUns16 value) {
  CoreThreadGlobals& globals = CoreGlobalsOrRaise();
  globals.monitorFlag = value;
  if (!CoreMonitorProfilesCheck()) globals.monitorFlag = 0;
}
ASUns16 CorePrefFlagC() { return CoreGlobalsOrRaise().flagC; }
void CoreSetPrefFlagC(ASUns16 value) { CoreGlobalsOrRaise().flagC = value; }
ASUns16 CorePrefDrawFlagB() { return CoreGlobalsOrRaise().drawFlagB; }
void CoreSetPrefDrawFlagB(ASUns16 value) { CoreGlobalsOrRaise().drawFlagB = value; }
ASUns16 CorePrefAnnotFlag() { return CoreGlobalsOrRaise().annotFlag; }
void CoreSetPrefAnnotFlag(ASUns16 value) { CoreGlobalsOrRaise().annotFlag = value; }
float CoreGetAnnotDrawValue() { return CoreGlobalsOrRaise().annotDrawValue; }
void CoreSetAnnotDrawValue(float value) { CoreGlobalsOrRaise().annotDrawValue = value; }
ASUns16 CorePrefPageLabelFlag() { return CoreGlobalsOrRaise().pageLabelFlag; }
void CoreSetPrefPageLabelFlag(ASUns16 value) { CoreGlobalsOrRaise().pageLabelFlag = value; }
// Reads docPrefA; its neighbour docPrefB is read by CoreGetDocPreferenceB.
ASUns16 CorePrefFontFlag() { return CoreGlobalsOrRaise().docPrefA; }
ASUns16 CoreGetRaiseCaughtErrors() { return CoreGlobalsOrRaise().raiseCaughtErrors; }
void CoreSetRaiseCaughtErrors(ASUns16 value) { CoreGlobalsOrRaise().raiseCaughtErrors = value; }
ASUns16 CoreGetDocPreferenceB() { return CoreGlobalsOrRaise().docPrefB; }
void* CoreGetDocLevelRecord() { return CoreGlobalsOrRaise().docLevelRecord; }
void* CoreGetAnnotHandlerRegistry() { return CoreGlobalsOrRaise().annotHandlerRegistry; }
void* CoreGetActionHandlerRegistry() { return CoreGlobalsOrRaise().actionHandlerRegistry; }
void CoreSetColorStateValue(ASInt32 value) { CoreGlobalsOrRaise().colorStateValue = value; }
ASInt32 CoreGetColorStateValue() { return CoreGlobalsOrRaise().colorStateValue; }
ASUns16 CoreGetKpcPreference() { return CoreGlobalsOrRaise().kpcPref; }

// An unknown kind answers 0 before the record is looked up, so that case needs no record.
ASUns16 CoreGetColorPrefByKind(ASInt32 kind) {
  const ASInt32 i = KindIndex(kind);
  return i < 0 ? 0 : CoreGlobalsOrRaise().colorPrefByKind[i];
}
// Storing a preference also sets the colour state value to 1, even if the preference is unchanged.
// An unknown kind changes neither.
void CoreSetColorPrefByKind(ASInt32 kind, ASUns16 value) {
  const ASInt32 i = KindIndex(kind);
  if (i < 0) return;
  CoreGlobalsOrRaise().colorPrefByKind[i] = value;
  CoreSetColorStateValue(1);
}
ASUns8 CoreGetColorDefaultFlagByKind(ASInt32 kind) {
  const ASInt32 i = KindIndex(kind);
  return i < 0 ? 0 : CoreGlobalsOrRaise().colorDefaultFlagByKind[i];
}

// The outputs are written only while the override flag is set; otherwise the caller's variables
// keep their old contents, so test the result before using them. Each pointer may be null.
ASUns16 CoreGetDrawOverride(ASUns16* value1, ASUns16* value2, CoreDrawOverrideRec* record1,
                            CoreDrawOverrideRec* record2) {
  CoreThreadGlobals& globals = CoreGlobalsOrRaise();
  if (globals.drawOverrideFlag) {
    if (value1) *value1 = globals.drawOverrideValue1;
    if (value2) *value2 = globals.drawOverrideValue2;
    if (record1) *record1 = globals.drawOverride1;
    if (record2) *record2 = globals.drawOverride2;
  }
  return globals.drawOverrideFlag;
}

ASUns16 CoreGetReadAheadPref() { return CoreGlobalsOrRaise().readAheadPref; }
void CoreSetReadAheadPref(ASUns16 value) { CoreGlobalsOrRaise().readAheadPref = value; }
ASUns16 CorePrefDocFlag() { return CoreGlobalsOrRaise().docFlag; }
ASUns16 CorePrefPrintFlag() { return CoreGlobalsOrRaise().printFlag; }
void CoreSetPrefPrintFlag(ASUns16 value) { CoreGlobalsOrRaise().printFlag = value; }

void CoreGetColorPair(ASInt32* first, ASInt32* second) {
  CoreThreadGlobals& globals = CoreGlobalsOrRaise();
  if (first) *first = globals.colorPair[0];
  if (second) *second = globals.colorPair[1];
}
void CoreSetColorPair(ASInt32 first, ASInt32 second) {
  CoreThreadGlobals& globals = CoreGlobalsOrRaise();
  globals.colorPair[0] = first;
  globals.colorPair[1] = second;
}

ASUns32 CoreGetStartTime() { return CoreGlobalsOrRaise().startTime; }
// Hands out securityRegistryA, while CoreGetSecurityRecord below hands out securityRegistryB.
void* CoreGetThreadGlobalsExtra() { return CoreGlobalsOrRaise().securityRegistryA; }
void* CoreGetSecurityRecord() { return CoreGlobalsOrRaise().securityRegistryB; }
// Only forgets the pointer; the object it pointed to is not released here.
void CoreClearSecurityRecord() { CoreGlobalsOrRaise().securityRegistryB = nullptr; }

ASUns16 CoreGetPSOption() {
  CoreThreadGlobals* globals = CoreGetThreadGlobals();
  return globals ? globals->psOption : 0;
}
// Without a record the value is dropped silently, unlike in the setters that go through
// CoreGlobalsOrRaise.
void CoreSetPSOption(ASUns16 value) {
  if (CoreThreadGlobals* globals = CoreGetThreadGlobals()) globals->psOption = value;
}

void CoreSetThreadPathPref(ASInt32 value, ASFileSys fileSys, ASPathName path) {
  CoreThreadGlobals* globals = CoreGetThreadGlobals();
  if (!globals) return;
  globals->pathPrefValue = value;
  // The old path must be released through the file system it was copied with, so this comes before
  // pathPrefFileSys is replaced.
  if (globals->pathPrefPath)
    ASFileSysReleasePathName(globals->pathPrefFileSys, globals->pathPrefPath);
  // Cleared before the copy is made, so a raise in the copy cannot leave a released path in the
  // record. A null path argument simply leaves the preference empty.
  globals->pathPrefPath = nullptr;
  globals->pathPrefFileSys = fileSys;
  if (path) globals->pathPrefPath = ASFileSysCopyPathName(fileSys, path);
}

// Without a record it returns 0 and leaves both outputs untouched, so callers set them beforehand.
// A null path pointer means that no copy is made.
ASInt32 CoreGetThreadPathPref(ASFileSys* fileSys, ASPathName* path) {
  CoreThreadGlobals* globals = CoreGetThreadGlobals();
  if (!globals) return 0;
  if (fileSys) *fileSys = globals->pathPrefFileSys;
  if (path)
    *path = globals->pathPrefPath
                ? ASFileSysCopyPathName(globals->pathPrefFileSys, globals->pathPrefPath)
                : nullptr;
  return globals->pathPrefValue;
}

void CoreGetThreadListPref(ASInt32* mode, ASFileSys* fileSys, ASPathName* path) {
  // Start as null because CoreGetThreadPathPref writes nothing when the thread has no record.
  ASFileSys system = nullptr;
  ASPathName copy = nullptr;
  const ASInt32 value = CoreGetThreadPathPref(&system, &copy);
  if (mode) *mode = value;
  if (fileSys) *fileSys = system;
  // A copy was asked for whether or not the caller wants one, so an unwanted one is released here
  // through its own file system.
  if (path)
    *path = copy;
  else if (copy)
    ASFileSysReleasePathName(system, copy);
}

ASBool CoreMonitorProfilesCheck() { return 0; }
// The profile test comes first only when the check could pass; it never does.
ASBool CoreIsMonitorProfile(void*) { return 0; }
ASBool CorePrefAlwaysOn() { return 1; }

void CoreGetLibraryVersion(ASUns16* major, ASUns16* minor) {
  if (major) *major = 7;
  if (minor) *minor = 5;
}

TesselGetProcFn CoreGetBinderGetProc() { return TesselGetGetProc(); }

// Works on the record passed in, not on the calling thread's, and empties the three holders while
// leaving the record itself in place.
void CoreResetD65ColorSpaces(CoreThreadGlobals* record) {
  if (!record) return;
  record->d65Gray.Release();
  record->d65RGB.Release();
  record->d65CMYK.Release();
}

// The position found becomes a one-bit mask: Square, at index 4, gives 1 << 4 = 16. A subtype
// outside the table gives 0, which the two functions below take as unknown.
ASUns32 AnnotSubtypeBit(ASAtom subtype) {
  for (ASUns32 i = 0; i < 23; ++i)
    if (ASAtomFromString(kAnnotSubtypes[i]) == subtype) return 1u << i;
  return 0;
}

// An unknown subtype is never hidden, and the test of bit comes first so that the record is not
// needed for it.
ASBool CoreGetAnnotHidden(ASAtom subtype) {
  const ASUns32 bit = AnnotSubtypeBit(subtype);
  return bit && (CoreGlobalsOrRaise().annotHidden & bit) ? 1 : 0;
}

// Changes one bit and keeps the others: hiding Link (2) and Square (16) gives 18, and showing Link
// again leaves 16. Unknown subtypes are ignored.
void CoreSetAnnotHidden(ASAtom subtype, ASBool hidden) {
  const ASUns32 bit = AnnotSubtypeBit(subtype);
  if (!bit) return;
  CoreThreadGlobals& globals = CoreGlobalsOrRaise();
  if (hidden)
    globals.annotHidden |= bit;
  else
    globals.annotHidden &= ~bit;
}

// Record and procedure are tested separately, so a host may pass no record or fill in only some of
// its procedures.
void ProgressMonitorBeginOperation(const ProgressMonitorProcs* record, void* clientData) {
  if (record && record->beginOperation) record->beginOperation(clientData);
}
void ProgressMonitorEndOperation(const ProgressMonitorProcs* record, void* clientData) {
  if (record && record->endOperation) record->endOperation(clientData);
}
ASInt32 ProgressMonitorSetDuration(const ProgressMonitorProcs* record, ASInt32 duration,
                                   void* clientData) {
  if (record && record->setDuration) record->setDuration(duration, clientData);
  return 0;
}
ASInt32 ProgressMonitorSetCurrValue(const ProgressMonitorProcs* record, ASInt32 value,
                                    void* clientData) {
  if (record && record->setCurrValue) record->setCurrValue(value, clientData);
  return 0;
}

ASUns16 CoreGetDirectionPref() {
  CoreThreadGlobals* globals = CoreGetThreadGlobals();
  return globals ? globals->directionPref : 0;
}
// Needs the thread's record, though the getter above manages without one.
void CoreSetDirectionPref(ASUns16 value) { CoreGlobalsOrRaise().directionPref = value; }
