// The page comment that opens each page, once on each printed plate when the job separates on
// the host; the plates' own page set-up; and resource undefinition.
#include "postscript/port/ps_page_comment.h"

#include "document/pd_page.h"
#include "document/pd_page_label.h"
#include "postscript/job/pd_print_controller.h"
#include "postscript/job/ps_res_tree.h"
#include "postscript/port/ps_emit_routines.h"
#include "postscript/port/ps_plate_setup.h"
#include "postscript/port/ps_port_interfaces.h"
#include "postscript/port/ps_print_port.h"
#include "support/streams/as_stm_formatter.h"

namespace {

// The plate list of the job's port, without making a port for the asking.
const PSPlateList* PlatesOf(_t_PDPrintController* controller) {
  if (!controller || controller->port.port.Empty()) return nullptr;
  const PDPSPrintPortImpl* port = PSPortOfContainer(controller->port.port.Get());
  return port ? port->plates : nullptr;
}

}  // namespace

void PSWritePageComments(_t_PDPrintController* controller, const PSPlateList* plates,
                         const char* label, ASBool labelIsText) {
  PDPrintClient* client = controller->client;
  const char* format = labelIsText ? "%%%%Page: %S %d\n" : "%%%%Page: %s %d\n";
  if (!plates) {
    ++client->pageOrdinal;
    ASStmPrintf(controller->stream, format, label, client->pageOrdinal);
    return;
  }
  // Each printed plate is a page of its own in the job.
  for (int32_t i = 0; i < plates->count; ++i) {
    const PSPlateEntry& plate = plates->entries[i];
    if (!PSPlatePrints(plate)) continue;
    ++client->pageOrdinal;
    ASStmPrintf(plate.stream, format, label, client->pageOrdinal);
  }
}

void WritePageComment(_t_PDPrintController* controller, const char* label, ASBool labelIsText) {
  PSWritePageComments(controller, PlatesOf(controller), label, labelIsText);
}

void WritePagePlateSetup(_t_PDPrintController* controller, PDPage page) {
  const PSPlateList* plates = PlatesOf(controller);
  if (!plates || !page) return;
  PSWritePlateSetup(plates, controller->stream, controller->client->doc, PDPageGetNumber(page));
}

ASInt32 UndefineResource(CPDRes* node, _t_PDPrintController* controller) {
  const char* category = ResKindCategory(node->kind);
  if (!category) return 0;
  ASStm stm = controller->stream;
  char name[16];
  CosObjMakeName(node->object, name, 1);
  ASStmPutString(stm, name);
  ASStmPutChar(stm, ' ');
  ASStmPrintf(stm, "/%s undefineRes\n", category);
  return 1;
}
