// The page comment and resource undefinition of the job's page set-up and trailer.
#include "postscript/port/ps_page_comment.h"

#include <cstring>

#include "postscript/job/pd_print_controller.h"
#include "postscript/job/ps_res_tree.h"
#include "support/streams/as_stm_formatter.h"

void WritePageComment(_t_PDPrintController* controller, const char* label, ASBool labelIsText) {
  PDPrintClient* client = controller->client;
  ++client->pageOrdinal;
  ASStmPrintf(controller->stream, labelIsText ? "%%%%Page: %S %d\n" : "%%%%Page: %s %d\n", label,
              client->pageOrdinal);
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
