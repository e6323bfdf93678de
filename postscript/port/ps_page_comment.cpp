// The page comment that opens each page, once on each printed plate when the job separates on
// the host; the plates' own page set-up; and resource undefinition.
#include "postscript/port/ps_page_comment.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "document/pd_page.h"
#include "document/pd_page_label.h"
#include "postscript/job/pd_print_controller.h"
#include "postscript/job/ps_res_tree.h"
#include "postscript/port/ps_emit_routines.h"
#include "postscript/port/ps_port_interfaces.h"
#include "postscript/port/ps_print_port.h"
#include "support/streams/as_stm_formatter.h"

namespace {

// A plate the job prints: switched on and with an output of its own.
bool Printed(const PSPlateEntry& plate) { return plate.active != 0 && plate.stream != nullptr; }

// The plate list of the job's port, without making a port for the asking.
const PSPlateList* PlatesOf(_t_PDPrintController* controller) {
  if (!controller || controller->port.port.Empty()) return nullptr;
  const PDPSPrintPortImpl* port = PSPortOfContainer(controller->port.port.Get());
  return port ? port->plates : nullptr;
}

bool RegularName(const char* name) {
  if (!name || !*name) return false;
  for (const char* c = name; *c; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    if (byte <= 0x20 || byte >= 0x7F || std::strchr("()<>[]{}/%", byte)) return false;
  }
  return true;
}

// "/name" for a colorant that is a plain PostScript name, else the name made from a string, so
// that no colorant text ends its token early.
void PutPlateName(ASStm stm, ASAtom colorant) {
  const char* name = ASAtomGetString(colorant);
  if (RegularName(name)) {
    ASStmPrintf(stm, "/%s", name);
  } else {
    const std::string text = name ? name : "";
    ASStmPutPSString(stm, text.data(), static_cast<uint32_t>(text.size()), false);
    ASStmPutString(stm, " cvn");
  }
}

bool PrintableComment(const char* name) {
  if (!name || !*name) return false;
  for (const char* c = name; *c; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    if (byte < 0x21 || byte > 0x7E) return false;
  }
  return true;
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
    if (!Printed(plate)) continue;
    ++client->pageOrdinal;
    ASStmPrintf(plate.stream, format, label, client->pageOrdinal);
  }
}

void WritePageComment(_t_PDPrintController* controller, const char* label, ASBool labelIsText) {
  PSWritePageComments(controller, PlatesOf(controller), label, labelIsText);
}

void PSWritePlateSetup(const PSPlateList* plates, ASStm main, PDDoc doc, ASInt32 pageNumber) {
  if (!plates) return;
  if (main) ASStmFlush(main);
  char label[32] = "";
  if (doc) PDDocGetPageLabelText(doc, pageNumber, label, static_cast<ASInt32>(sizeof label));
  label[sizeof label - 1] = 0;
  for (int32_t i = 0; i < plates->count; ++i) {
    const PSPlateEntry& plate = plates->entries[i];
    if (!Printed(plate)) continue;
    ASStm stm = plate.stream;
    const char* name = ASAtomGetString(plate.colorant);
    ASStmPutString(stm, "%%PlateColor: ");
    if (PrintableComment(name))
      ASStmPutString(stm, name);
    else
      ASStmPutDSCText(stm, name ? name : "", name ? static_cast<uint32_t>(std::strlen(name)) : 0);
    ASStmPutNewline(stm);
    ASStmPrintf(stm, "PDF begin [/Label %S /PlateColor %S /PAGELABEL PDFMark5 end\n", label,
                name ? name : "");
    ASStmPutString(stm, "LARK6_SEP_DICT begin\n ");
    PutPlateName(stm, plate.colorant);
    ASStmPutString(stm, " [ ");
    for (int32_t j = 0; j < plates->count; ++j) {
      if (!Printed(plates->entries[j])) continue;
      PutPlateName(stm, plates->entries[j].colorant);
      ASStmPutString(stm, " ");
    }
    ASStmPutString(stm, " ] SetPlate\nend\n");
  }
}

void WritePlateSetup(const PSPlateList* plates, PDPSPrintPortImpl* port, ASInt32 pageNumber) {
  if (!port) return;
  PSWritePlateSetup(plates, port->stream, port->job ? port->job->doc : nullptr, pageNumber);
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
