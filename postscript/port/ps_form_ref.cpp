// Form XObjects by reference at the print port.
#include "postscript/port/ps_form_ref.h"

#include "imaging/resources/ie_form.h"
#include "postscript/job/ps_res_tree.h"
#include "postscript/port/ps_emit_routines.h"
#include "postscript/port/ps_resource_defs.h"

bool PSDoFormXObject(const Form* form, PDPSPrintPortImpl* port) {
  if (!form || !port->Params().noTransparency) return false;
  const CosObj object = form->key.obj;
  if (PSResourceInPlace(kPSCategoryForm, object, port)) return false;
  // The text the form's procedure could not show is shown before the form is used.
  PSFlushPendingText(PSNodePendingText(port->resTree->FindRes(object, kPSCategoryForm)), port);
  PSEmitCosObjName(object, port);
  port->printf(port->stream, "/Form findRes execform\n");
  return true;
}

// The slot answers through the byte that data points to; 0 leaves the form to the graphics
// manager, also when writing the reference failed.
TesselErr PDPSPrintPortImpl::DoFormXObject(intptr_t form, intptr_t data) {
  bool took = false;
  Keep([&] { took = PSDoFormXObject(reinterpret_cast<const Form*>(form), this); });
  if (auto* handled = reinterpret_cast<uint8_t*>(data)) *handled = took ? 1 : 0;
  return nullptr;
}
