// The port's side of the job: the stream and graphics stack the port starts a job with, the
// controller members ports reach through the port's controller procedures, and the job's table
// of the port's procedures, which the port fills.
#include "postscript/job/ps_doc_trailer.h"
#include "postscript/job/ps_job_stages.h"
#include "postscript/job/ps_port_procs.h"
#include "postscript/job/ps_print_port_ref.h"
#include "postscript/port/ps_glyph_run.h"
#include "postscript/port/ps_idcache.h"
#include "postscript/port/ps_page_comment.h"
#include "postscript/port/ps_plate_setup.h"
#include "postscript/port/ps_port_controller.h"
#include "postscript/port/ps_port_interfaces.h"
#include "postscript/port/ps_print_color.h"
#include "postscript/port/ps_print_port.h"

namespace {

IDcache* ControllerIDcache(_t_PDPrintController* controller) {
  return controller ? controller->idCache.get() : nullptr;
}

ASUns16* ControllerProcessColors(_t_PDPrintController* controller) {
  return controller ? &controller->processColors : nullptr;
}

const CTesselContainerRef* ControllerOutputSpace(_t_PDPrintController* controller) {
  return controller ? &controller->outputSpace : nullptr;
}

bool ControllerPort(_t_PDPrintController* controller, PSControllerPort* out) {
  if (!controller) return false;
  out->container = &controller->port.port;
  out->procs = &controller->port.procs;
  out->resTree = controller->resTree;
  out->client = controller->client;
  out->stream = controller->stream;
  out->machine = static_cast<IPMachine*>(controller->machine);
  return true;
}

ASInt32* ControllerSaveLevel(_t_PDPrintController* controller) {
  return controller ? &controller->saveLevel : nullptr;
}

// Fonts downloaded inside a save level the port closes (an OPI bracket) go as at a page's end;
// fonts in global VM outlive the restore.
void ControllerReleaseLevelFonts(_t_PDPrintController* controller) {
  PDPrintClient* client = controller ? controller->client : nullptr;
  if (!client || !client->params) return;
  if (client->params->globalVMDownload && client->params->psLevel != 1) return;
  if (client->clearIncrGlyphLists) client->clearIncrGlyphLists(controller->stream, client);
  PSReleasePageFonts(controller, 5);
}

// A glyph run's font at its first use in the page body.
ASBool DownloadOnDemand(PDFont font, _t_PDPrintController* controller) {
  return PSDownloadFontOnDemand(font, controller, nullptr);
}

constexpr PSPortControllerProcs kControllerProcs = {
    ControllerIDcache, ControllerProcessColors, ControllerOutputSpace,
    ControllerPort,    ControllerSaveLevel,     ControllerReleaseLevelFonts};

}  // namespace

void PSJobInstallControllerProcs() {
  PSPortSetControllerProcs(&kControllerProcs);
  PSGlyphRunSetDownloadProc(&DownloadOnDemand);
}

void PSPrintPortSetUp(PDPrintController controller, ASStm stream) {
  if (controller->port.port.Empty()) return;
  PDPSPrintPortImpl* port = PSPortOfContainer(controller->port.port.Get());
  if (!port) return;
  port->stream = stream;
  port->gstate = PrintGStatePtr(new PrintGStateRec);
  port->gstack = SmartPointer<GStackRec>(new GStackRec(port->gstate));
}

namespace {

const PSPlateList* PortPlates(PDPrintController controller) {
  if (!controller || controller->port.port.Empty()) return nullptr;
  const PDPSPrintPortImpl* port = PSPortOfContainer(controller->port.port.Get());
  return port ? port->plates : nullptr;
}

}  // namespace

void PSPortFillJobProcs() {
  static const PSPortProcs kPort = {
      &PSJobInstallControllerProcs,
      &PSPrintPortSetUp,
      &PSJobAttachPlates,
      &PSJobReleasePlates,
      &PSJobPlates,
      &PortPlates,
      &PSFindPlateIndex,
      &PSPlatePagesPerPage,
      &PSBeginPlatePage,
      &PSEndPlatePage,
      &PSReleasePrintWorkingSpaces,
      &PSEmitPageBody,
      &WritePageComment,
      &WritePagePlateSetup,
      &PSDefineResourceFromTree,
      &UndefineResource,
      []() -> IDcache* { return new IDcache; },
      [](IDcache* cache) { cache->PushScope(); },
      [](IDcache* cache) {
        if (cache->Depth() > 1) cache->PopScope();
      },
      [](IDcache* cache) { delete cache; },
  };
  PSSetPortProcs(&kPort);
}
