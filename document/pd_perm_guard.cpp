// The guard of changing operations, alone in its file so that a test may link its own in its place.
#include "document/pd_perm.h"

void PDDocCheckPermOrRaise(PDDoc doc, ASInt32 objType, ASInt32 operation) {
  if (PDDocPermRequest(doc, objType, operation, nullptr) != kPermGranted)
    ASRaise(kPDErrOpNotPermitted);
}
