// The machine's optional-content context: taken or copied at set-up, scopes pushed and popped on
// it, and handed back at release; and the blending space a caller hands down to groups.
#include "imaging/ip_machine.h"
#include "optional-content/pd_oc_context.h"
#include "optional-content/pd_oc_membership.h"
#include "support/core/as_errors.h"

void IPMachine::InitOCContext(_t_PDDoc* doc, _t_PDOCContext* given, ASInt32 keep) {
  ReleaseOCContext();
  PDOCContext own = doc ? PDDocGetOCContext(doc) : nullptr;
  PDOCContext chosen = given ? given : own;
  ocContextAtStart = chosen;
  ocStackDepth = 0;
  if (!chosen) return;
  if (!keep || chosen == own) {
    ocContext = PDOCContextCopy(chosen);
    ownsOCContext = 1;
    ocStackDepth = 0;
  } else {
    ocContext = chosen;
    ownsOCContext = 0;
    ocStackDepth = PDOCContextGetStamp(chosen);
  }
}

void IPMachine::ReleaseOCContext() {
  PDOCContext context = ocContext;
  const bool owned = ownsOCContext != 0;
  // Cleared first so that a failing pop leaves no context to release twice.
  ocContext = nullptr;
  ownsOCContext = 0;
  if (!context) return;
  if (owned)
    PDOCContextRelease(context);
  else
    while (PDOCContextGetStamp(context) > ocStackDepth) PDOCContextPop(context);
}

void IPMachine::OCPush(CosObj membership) {
  if (!ocContext) return;
  PDOCContextPush(ocContext, CosObjIsNull(membership) ? nullptr : &membership);
}

void IPMachine::OCPop() {
  // An unmatched end never pops the scopes a borrowed context's owner opened before the run.
  if (!ocContext || PDOCContextGetStamp(ocContext) <= ocStackDepth) return;
  PDOCContextPop(ocContext);
}

CosObj IPMachine::FindOCMembership(CosObj name) {
  if (CosObjGetType(name) != CosName) return CosNewNull();
  return PDOCMembershipFromCosObj(LookupResource("Properties", name));
}

// The context's current draw flag: the open sections' visibility with the drawing mode and the
// drawing of content outside every section folded in.
ASBool IPMachine::OCVisible() const { return ocContext ? ocContext->currentDraw != 0 : 1; }

ASBool IPMachine::OCCountsForBounds() const {
  return OCVisible() || !PDOCContextHasOption(ocContext, 0x1);
}

void IPMachine::SetInheritedGroupColorSpace(const CTesselContainerRef& space) {
  if (!current) return;
  current->inheritedBlendingSpace = space;
  current->hasInheritedBlendingSpace = 1;
}

void IPMachine::ClearInheritedGroupColorSpace() {
  if (current) current->hasInheritedBlendingSpace = 0;
}
