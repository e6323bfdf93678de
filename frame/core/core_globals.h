// The per-thread core record (`CoreThreadGlobals`) and its accessors, and the PDF text
// conversions that depend on it. The core start and stop and the private function table
// "QorlPriv" are in frame/start/core_start.h.
#pragma once

#include <map>

#include "frame/binder/tessel_holders.h"
#include "frame/colour/colour_settings.h"
#include "platform/tessel/tessel.h"
#include "support/core/as_atoms.h"
#include "support/core/as_containers.h"
#include "support/core/as_functable.h"
#include "support/core/as_thread.h"
#include "support/core/as_types.h"
#include "support/files/as_files.h"
#include "support/notify/as_notify.h"
#include "support/text/as_progress.h"

struct ASTextRec;

// One open document in the thread's ring (the document model links and unlinks them).
struct CoreOpenDocNode {
  ASDLListNode link;
  PDDoc doc;
};

// Five 32-bit words reported with the drawing override.
struct CoreDrawOverrideRec {
  ASInt32 words[5];
};

struct CoreThreadGlobals {
  ASInt32 openDocCount;
  ASDLListNode openDocs;  // ring of CoreOpenDocNode
  ASInt32 hostScript;
  ASInt32 textScript;
  ASUns8* leadBytes;  // 256 entries, or null
  ASInt16 pdfToHost[256];
  ASInt16 hostToPDF[256];
  ASUns16 drawNumberA;
  ASUns16 ddrPref;
  ASInt32 startValue;
  float blendingGamma;
  ASInt32 rasterResolution;
  ASInt32 meshResolution;
  ASUns16 drawNumberB;
  ASUns16 imageFlag;
  ASUns16 monitorFlag;
  ASUns16 flagC;
  ASUns16 drawFlagB;
  ASUns16 annotFlag;
  float annotDrawValue;
  ASUns32 annotHidden;
  ASUns16 pageLabelFlag;
  ASUns16 docPrefA;
  ASUns16 raiseCaughtErrors;
  ASUns16 docPrefB;
  void* docLevelRecord;
  void* cmapRecord;
  void* annotHandlerRegistry;
  // Colour fields, in their record order.
  CTesselContainerRef blendingGammaFunction;
  CTesselContainerRef bgFunction;
  CTesselContainerRef ucrFunction;
  CTesselContainerRef furtherHolders[5];
  CTesselContainerRef d65Gray;
  CTesselContainerRef d65RGB;
  CTesselContainerRef d65CMYK;
  CTesselContainerRef blendingColorSpace;
  ColorSettingsPtr colorSettings;
  ASUns32 workingProfileSet;
  CHuekoProfile monitorProfile;
  CHuekoProfile secondProfile;
  CTesselContainerRef secondProfileSpace;
  ASUns16 kpcPref;
  ASInt32 colorStateValue;
  ASUns16 colorPrefByKind[3];        // kinds 1, 3, 4
  ASUns8 colorDefaultFlagByKind[3];  // gray, RGB, CMYK
  ASUns16 drawOverrideFlag;
  ASUns16 drawOverrideValue1;
  ASUns16 drawOverrideValue2;
  CoreDrawOverrideRec drawOverride1;
  CoreDrawOverrideRec drawOverride2;
  ASUns16 readAheadPref;
  ASUns16 docFlag;
  ASUns16 printFlag;
  ASInt32 colorPair[2];
  ASUns32 startTime;
  std::map<ASAtom, CTesselContainerRef> spotFunctions;  // in name-atom order
  ASUns8 spotFunctionsFilled;
  TesselGetProcFn binderGetProc;
  void* actionHandlerRegistry;
  void* securityRegistryA;
  void* securityRegistryB;
  ASUns16 psOption;
  ASInt32 pathPrefValue;
  ASFileSys pathPrefFileSys;
  ASPathName pathPrefPath;
  ASList* furtherEntries;
  ASFuncTable qorlPrivTable;  // built at the first request to "QorlPriv"
  // The thread's engine profile of the built-in sRGB data, and the profile option value that the
  // conversion sets before each job.
  CHuekoProfile srgbProfile;
  ASInt32 profileOptionValue;
  // The front end's reading direction: 1 left to right, 2 right to left, else the document's.
  ASUns16 directionPref;
  // The print job's colour overrides, RGB, CMYK and gray: a space made from the profile its
  // parameters name (empty when none) and whether to print the family as device colour.
  CTesselContainerRef printOverrideSpaces[3];
  ASUns8 printAsDevice[3];
};

// ---- Record lifetime: made and destroyed with the colour state it holds
// (CoreEnsureThreadGlobals, CoreDestroyThreadGlobals in frame/colour/colour_state.h) ----
// Borrowed: the calling thread's record, or null.
inline CoreThreadGlobals* CoreGetThreadGlobals() {
  ASThreadContext* context = ASGetThreadContext();
  return context ? context->coreGlobals : nullptr;
}
void CoreOpenDocAdd(CoreOpenDocNode* node);
void CoreOpenDocRemove(CoreOpenDocNode* node);

// ---- Accessors (the record must exist unless said otherwise) ----
ASInt32 CoreGetHostEncoding();
ASInt32 CoreGetTextScript();
ASUns16 CorePrefDrawNumberA();
void CoreSetPrefDrawNumberA(ASUns16 value);
ASUns16 CorePrefDrawFlagA();
void CoreSetPrefDrawFlagA(ASUns16 value);
float CoreGetBlendingGamma();
void CoreSetBlendingGamma(float value);
ASInt32 CoreGetRasterResolution();
void CoreSetRasterResolution(ASInt32 value);
ASInt32 CoreGetMeshResolution();
void CoreSetMeshResolution(ASInt32 value);
ASUns16 CorePrefDrawNumberB();
void CoreSetPrefDrawNumberB(ASUns16 value);
ASUns16 CorePrefImageFlag();
void CoreSetPrefImageFlag(ASUns16 value);
ASUns16 CorePrefMonitorFlag();
void CoreSetPrefMonitorFlag(ASUns16 value);
ASUns16 CorePrefFlagC();
void CoreSetPrefFlagC(ASUns16 value);
ASUns16 CorePrefDrawFlagB();
void CoreSetPrefDrawFlagB(ASUns16 value);
ASUns16 CorePrefAnnotFlag();
void CoreSetPrefAnnotFlag(ASUns16 value);
float CoreGetAnnotDrawValue();
void CoreSetAnnotDrawValue(float value);
ASUns16 CorePrefPageLabelFlag();
void CoreSetPrefPageLabelFlag(ASUns16 value);
ASUns16 CorePrefFontFlag();
ASUns16 CoreGetRaiseCaughtErrors();
void CoreSetRaiseCaughtErrors(ASUns16 value);
ASUns16 CoreGetDocPreferenceB();
void* CoreGetDocLevelRecord();
void* CoreGetAnnotHandlerRegistry();
void* CoreGetActionHandlerRegistry();
void CoreSetColorStateValue(ASInt32 value);
ASInt32 CoreGetColorStateValue();
ASUns16 CoreGetKpcPreference();
ASUns16 CoreGetColorPrefByKind(ASInt32 kind);
void CoreSetColorPrefByKind(ASInt32 kind, ASUns16 value);
ASUns8 CoreGetColorDefaultFlagByKind(ASInt32 kind);
ASUns16 CoreGetDrawOverride(ASUns16* value1, ASUns16* value2, CoreDrawOverrideRec* record1,
                            CoreDrawOverrideRec* record2);
ASUns16 CoreGetReadAheadPref();
void CoreSetReadAheadPref(ASUns16 value);
ASUns16 CorePrefDocFlag();
ASUns16 CorePrefPrintFlag();
void CoreSetPrefPrintFlag(ASUns16 value);
void CoreGetColorPair(ASInt32* first, ASInt32* second);
void CoreSetColorPair(ASInt32 first, ASInt32 second);
ASUns32 CoreGetStartTime();
void* CoreGetThreadGlobalsExtra();
void* CoreGetSecurityRecord();
void CoreClearSecurityRecord();
// Both answer nothing (0) when the thread has no record.
ASUns16 CoreGetPSOption();
void CoreSetPSOption(ASUns16 value);
// The path is copied through the file system; the getter's path is a new copy the caller releases.
void CoreSetThreadPathPref(ASInt32 value, ASFileSys fileSys, ASPathName path);
ASInt32 CoreGetThreadPathPref(ASFileSys* fileSys, ASPathName* path);
// The reference-form settings in the resource walks' shape: mode 0 (follow no reference) when the
// thread has no record; the path is a copy the caller releases.
void CoreGetThreadListPref(ASInt32* mode, ASFileSys* fileSys, ASPathName* path);
ASBool CoreIsMonitorProfile(void* profile);
ASBool CorePrefAlwaysOn();
ASBool CoreMonitorProfilesCheck();
void CoreGetLibraryVersion(ASUns16* major, ASUns16* minor);
TesselGetProcFn CoreGetBinderGetProc();
void CoreResetD65ColorSpaces(CoreThreadGlobals* record);

// Annotation subtypes hidden from page drawing: one bit for each of 23 subtypes.
ASUns32 AnnotSubtypeBit(ASAtom subtype);
ASBool CoreGetAnnotHidden(ASAtom subtype);
void CoreSetAnnotHidden(ASAtom subtype, ASBool hidden);

// ---- Text conversions (PDF text: FE FF and UTF-16BE, or PDFDocEncoding bytes) ----
void CorePDFDocToHostBytes(const ASUns8* source, ASUns8* destination, ASInt32 count);
void CoreHostToPDFDocBytes(const ASTextRec* text, ASUns8* destination, ASInt32 count);
ASBool CoreIsHostLeadByte(ASInt32 script, const ASUns8* byte);
ASBool CoreIsLeadByte(const ASUns8* byte);
// Whether the thread's host encoding has characters of two bytes (it marks some lead byte).
ASBool CoreHostIsMultiByte();
// The trail bytes of the host character starting at bytes: 1 at a lead byte, else 0. A lead byte
// that ends its string has none, so callers never step over the terminating 0.
ASInt32 HostCharTrailBytes(const ASUns8* bytes);
ASInt32 CorePDFTextToHost(const ASUns8* text, ASInt32 length, ASInt32* script, ASUns8* destination,
                          ASInt32 capacity);
ASInt32 CorePDFTextToHostBytes(const ASUns8* text, ASInt32 length, ASUns8* destination,
                               ASInt32 capacity);
ASInt32 CoreHostToUTF16WithBOM(ASInt32 length, const ASUns8* host, ASUns8* destination,
                               ASInt32 capacity, ASInt32 script);
ASInt32 CoreHostToPDFText(ASBool forceUTF16, const ASUns8* host, ASInt32 length,
                          ASUns8* destination, ASInt32 capacity);

// ---- Host progress record (the monitor procedures of the support layer) ----
using ProgressMonitorProcs = ASProgressMonitorRec;
// Each calls the record's procedure when the record and that procedure exist; the setters answer
// 0, since the procedures give nothing back.
void ProgressMonitorBeginOperation(const ProgressMonitorProcs* record, void* clientData);
void ProgressMonitorEndOperation(const ProgressMonitorProcs* record, void* clientData);
ASInt32 ProgressMonitorSetDuration(const ProgressMonitorProcs* record, ASInt32 duration,
                                   void* clientData);
ASInt32 ProgressMonitorSetCurrValue(const ProgressMonitorProcs* record, ASInt32 value,
                                    void* clientData);

// ---- The per-thread library stop, reached through "QorlPriv" ----
// The library start above this module installs its stop; until then the entry does nothing.
void CoreSetThreadLibraryStopProc(void (*stop)());
void CoreThreadLibraryStop();

// ---- "QorlPriv" ----
ASUns16 CoreGetDirectionPref();  // 0 when the thread has no record
void CoreSetDirectionPref(ASUns16 value);

// ---- Print overrides (index 0 RGB, 1 CMYK, 2 gray; other indexes answer nothing) ----
// Borrowed: the override space of the family, empty when none or without a record.
const CTesselContainerRef& CoreGetPrintOverrideSpace(ASInt32 index);
void CoreSetPrintOverrideSpace(ASInt32 index, const CTesselContainerRef& space);
ASUns8 CoreGetPrintAsDevice(ASInt32 index);
void CoreSetPrintAsDevice(ASInt32 index, ASUns8 value);
