// Recording fakes of the steps the header, setup, page setup and tree reach but later parts
// write: resource definition and font download record their nodes, the procsets go through the
// procset store, the trailer answers the header's "(atend)" and ends the job.
#include "postscript/job/tests/fake_dsc_stages.h"

#include "postscript/job/ps_doc_header.h"
#include "postscript/job/ps_port_procs.h"
#include "postscript/job/ps_prolog.h"
#include "postscript/job/ps_res_tree.h"
#include "support/streams/as_stm_formatter.h"

namespace fake_dsc {

ASInt32 Number(CosObj obj) {
  return obj.indirect ? static_cast<ASInt32>(CosObjGetFileNumber(obj)) : -1;
}

Calls& Recorded() {
  static Calls calls;
  return calls;
}

}  // namespace fake_dsc

namespace {

void DefineResource(CPDRes* node, PDPrintController controller) {
  fake_dsc::Recorded().defined.push_back(
      {fake_dsc::Number(node->object), controller->walkMode, controller->pageIndex});
}
void DownloadFont(CPDRes* node, PDPrintController) {
  fake_dsc::Recorded().fonts.push_back(fake_dsc::Number(node->object));
}
void DownloadFontEncoding(PDPrintController, CPDRes*) {}
void PDFVarsProcset(PDPrintController controller, CPDResTree*) {
  for (ASInt32 number : PSPDFVarsProcsets(controller->client->params, false))
    PSWriteProcset(controller->client, number, controller->stream);
}
void DocMetadata(PDPrintController, const ASTimeRec*) {}
void PageBoxMark(const ASFixedRect*, const char* name, ASStm stream) {
  ASStmPrintf(stream, "%% box %s\n", name);
}
void DocTrailer(PDPrintController controller, CPDResTree*) {
  ASStmPutString(controller->stream, "%%Trailer\n%%DocumentProcessColors: Black\n");
  // The header's deferred resource lists are answered, empty.
  if (controller->neededAtEnd > 0)
    ASStmPutString(controller->stream, "%%DocumentNeededResources:\n");
  if (controller->suppliedAtEnd > 0) {
    ASStmPutString(controller->stream, "%%DocumentSuppliedResources:\n");
    PSWriteSuppliedProcsetLines(controller, controller->stream);
  }
  ASStmPutString(controller->stream, "%%EOF\n");
}

}  // namespace

namespace fake_dsc {

void PutInPlace() {
  static const PSJobStageProcs stages = [] {
    PSJobStageProcs t{};
    t.downloadTreeFont = &DownloadFont;
    t.downloadTreeFontEncoding = &DownloadFontEncoding;
    t.emitPDFVarsProcset = &PDFVarsProcset;
    t.emitDocMetadata = &DocMetadata;
    t.emitPageBoxMark = &PageBoxMark;
    t.emitDocTrailer = &DocTrailer;
    return t;
  }();
  PSSetJobStages(&stages);
  // The rest of the port stays as the core start filled it.
  static PSPortProcs port;
  port = PSPort();
  port.defineResourceFromTree = &DefineResource;
  PSSetPortProcs(&port);
}

}  // namespace fake_dsc
