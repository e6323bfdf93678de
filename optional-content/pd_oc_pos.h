// Optional-content objects in the graphics manager's POS form, and the membership of XObjects,
// as the content machine's metadata groups and XObject painting ask for them.
#pragma once

#include "cos/cos.h"
#include "platform/tessel/tessel.h"

struct _t_PDDoc;

// New POS objects with one reference each (the caller adopts them), or null when none is made.
TesselContainer PDOCMembershipToPOS(CosObj membership);
TesselContainer PDOCPropertiesToPOS(_t_PDDoc* doc);
// The optional-content membership of a form or image XObject (its OC entry); null when it has
// none or the object is neither.
CosObj PDOCMembershipOfXObject(CosObj xobject);
