// Operations on groups, OC entries (membership dictionaries), annotations' OC entries and
// configurations, and the document-level queries and walks over them. Every write is bracketed by
// the document's change notifications (109/110, or 40/41 for annotations) and passes the
// permission guard inside the bracket before it changes anything.
#pragma once

#include "optional-content/pd_oc_context.h"
#include "support/core/as_functable.h"

struct ASTextRec;
using PDOCGProc = ASBool (*)(PDOCG ocg, void* clientData);
using PDOCConfigProc = ASBool (*)(PDOCConfig config, void* clientData);

// ---- Groups ----
PDOCG PDOCGCreate(_t_PDDoc* doc, ASTextRec* name);
// The group of a dictionary, registered (appended to OCGs) when new; null for a scalar.
PDOCG PDOCGFromCosObjCreate(CosObj dict);
// The group of a dictionary, or null; never registers.
PDOCG PDOCGFind(CosObj dict);
void PDOCGDestroy(PDOCG ocg);
CosObj PDOCGetCosObj(PDOCG ocg);
CosObj PDOCGetCosObj(PDOCMD ocmd);
_t_PDDoc* PDOCGetDoc(PDOCG ocg);
_t_PDDoc* PDOCGetDoc(PDOCMD ocmd);
void PDOCGSetName(PDOCG ocg, ASTextRec* name);
ASTextRec* PDOCGGetName(PDOCG ocg);  // new text; the caller destroys it
// All is refused (0x40030067); an empty list removes Intent.
void PDOCGSetIntent(PDOCG ocg, const ASAtom* intents);
ASAtom* PDOCGGetIntent(PDOCG ocg);  // caller frees
ASBool PDOCGHasUsage(PDOCG ocg);
CosObj PDOCGGetUsageEntry(PDOCG ocg, ASAtom category);
// A null value removes the category. A Usage shared with other groups is copied first.
void PDOCGSetUsageEntry(PDOCG ocg, ASAtom category, CosObj value);
void PDOCGSetInitState(PDOCG ocg, PDOCConfig config, ASBool state);
// True with the state from OFF, ON or BaseState; false (the document context's state) for
// BaseState Unchanged.
ASBool PDOCGGetInitState(PDOCG ocg, PDOCConfig config, ASBool* state);
void PDOCGClearInitState(PDOCG ocg, PDOCConfig config);
ASBool PDOCGIsLocked(PDOCG ocg, PDOCConfig config);
void PDOCGSetLocked(PDOCG ocg, PDOCConfig config, ASBool locked);
ASBool PDOCGIntentMatchesContext(PDOCG ocg, PDOCContext context);
ASBool PDOCGIntentMatchesConfig(PDOCG ocg, PDOCConfig config);

// ---- OC entries ----
// Policies: 0 AllOn, 1 AnyOn, 2 AnyOff, 3 AllOff. A new indirect OCMD dictionary of the groups;
// null for an empty list.
PDOCMD PDOCMDCreate(PDOCG* groups, _t_PDDoc* doc, ASInt32 policy);
PDOCMD PDOCMDCreateEx(PDOCG* groups, _t_PDDoc* doc, ASInt32 policy, CosObj ve);
// An OC entry of the document naming exactly these groups with this policy (and VE), else a new
// one.
PDOCMD PDOCMDFindOrCreate(PDOCG* groups, _t_PDDoc* doc, ASInt32 policy);
PDOCMD PDOCMDFindOrCreateEx(PDOCG* groups, _t_PDDoc* doc, ASInt32 policy, CosObj ve);
PDOCMD PDOCMDFromCosObj(CosObj dict);
PDOCG* PDOCMDGetOCGs(PDOCMD ocmd);  // caller frees; null when none
ASInt32 PDOCMDGetPolicy(PDOCMD ocmd);
ASBool PDOCMDGetVEObj(PDOCMD ocmd, CosObj* ve);

// ---- Annotations ----
void PDAnnotSetOC(CosObj annot, PDOCMD ocmd);
PDOCMD PDAnnotGetOC(CosObj annot);
void PDAnnotRemoveOC(CosObj annot);

// ---- Configurations ----
PDOCConfig PDOCConfigCreate(_t_PDDoc* doc);
// The default configuration is left alone.
void PDOCConfigDestroy(PDOCConfig config);
_t_PDDoc* PDOCConfigGetDoc(PDOCConfig config);
CosObj PDOCConfigGetCosObj(PDOCConfig config);
void PDOCConfigSetName(PDOCConfig config, ASTextRec* name);
ASTextRec* PDOCConfigGetName(PDOCConfig config);  // null when Name is no string
void PDOCConfigSetCreator(PDOCConfig config, ASTextRec* creator);
ASTextRec* PDOCConfigGetCreator(PDOCConfig config);
void PDOCConfigSetIntent(PDOCConfig config, const ASAtom* intents);
ASAtom* PDOCConfigGetIntent(PDOCConfig config);
// An array is stored, a null object removes Order; anything else raises 0x40030067.
void PDOCConfigSetOrder(PDOCConfig config, CosObj order);
// False, with the default configuration's Order, when a non-default one has none.
ASBool PDOCConfigGetOrder(PDOCConfig config, CosObj* order);
// Base state 0 OFF, 1 ON, 2 Unchanged; a null list removes its array.
void PDOCConfigSetInitStates(PDOCConfig config, ASInt32 base, PDOCG* on, PDOCG* off);
void PDOCConfigGetInitStates(PDOCConfig config, ASInt32* base, PDOCG** on, PDOCG** off);
void PDOCConfigSetLockedOCGs(PDOCConfig config, PDOCG* groups);
PDOCG* PDOCConfigGetLockedOCGs(PDOCConfig config);
// Takes the groups out of every radio-button array they are in and makes them one group.
void PDOCConfigMakeRadioButtonGroup(PDOCConfig config, PDOCG* groups);
PDOCG* PDOCConfigGetOCGRadioButtonGroup(PDOCConfig config, PDOCG ocg);  // null when none
// Null-terminated list of group lists; each list and the outer one are freed by the caller.
PDOCG** PDOCConfigGetRadioButtonGroups(PDOCConfig config);

// ---- Document-level queries and walks ----
ASInt32 PDDocGetNumOCGs(_t_PDDoc* doc);
PDOCG* PDDocGetOCGs(_t_PDDoc* doc);  // caller frees
void PDDocEnumOCGs(_t_PDDoc* doc, PDOCGProc proc, void* clientData);
void PDDocEnumOCConfigs(_t_PDDoc* doc, PDOCConfigProc proc, void* clientData);
void PDPageEnumOCGs(_t_PDPage* page, PDOCGProc proc, void* clientData);
PDOCG* PDPageGetOCGs(_t_PDPage* page);  // caller frees; null when the page names none
// Every OC entry of the document: each page's, each (holding object, key) once, then the records
// no page reached, with a null holder and key -1. False from proc ends the walk.
void PDDocEnumOCEntries(_t_PDDoc* doc, OCEntryProc proc, void* clientData);

// ---- Function-table entries ----
// The optional-content operation at a "PDModel" selector, else null.
ASFuncTableProc PDOCPDModelEntry(ASUns32 selector);
