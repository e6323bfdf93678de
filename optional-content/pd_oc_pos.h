// Optional content in the graphics manager's POS form: the document's optional-content
// properties and the summary of one OC entry, with groups named by their index (OCGID); and the
// membership of XObjects as the content machine asks for it.
#pragma once

#include "cos/cos.h"
#include "frame/binder/pos_interfaces.h"
#include "optional-content/pd_oc_records.h"

// The Cos-to-POS conversion, which the drawing layer provides: one converter per summary, so
// indirect objects met twice become one POS container.
struct OCCosToPOSProcs {
  void* (*newConverter)();
  void (*convert)(void* converter, Tessel_NT_MT::CPOSObject* out, CosObj obj);
  void (*freeConverter)(void* converter);
};
// Filled at start; null leaves summaries without converted dictionaries.
void OCSetCosToPOSProcs(const OCCosToPOSProcs* procs);

// "OCGs" (each registered group's dictionary with its "OCGID"), "D" and "Configs"; the null
// object when the document has no optional content.
Tessel_NT_MT::CPOSObject PDDocMakePOSOCProperties(_t_PDDoc* doc);
// Type "OCG" with its OCGID, or Type "OCMD" with the indexes of its groups and its policy "P";
// the null object for a null record, an unregistered group or a document without optional
// content.
Tessel_NT_MT::CPOSObject PDOCMDMakePOSDict(PDOCMD ocmd);
// The object viewed as a POS dictionary; when it is none, the null object if quiet, else the
// binder error "downcast from CPOSObject to CPOSDict failed" is thrown.
Tessel_NT_MT::CPOSObject CPOSDictFromObject(const Tessel_NT_MT::CPOSObject& object, ASBool quiet);

// The optional-content membership of a form or image XObject (its OC entry); null when it has
// none or the object is neither.
CosObj PDOCMembershipOfXObject(CosObj xobject);
