// The prolog and document setup of a job, the print-settings comment and the procset store.
#pragma once

#include <string>

#include "postscript/job/pd_print_controller.h"

// The module-resource id of a procset number (1-21, 101, 102), else -1.
ASInt32 PSProcsetResourceId(ASInt32 number);
// Borrowed: the (type, name) of a module-resource id of the procset store (33-59), else null.
struct PSModuleResourceName {
  const char* type;
  const char* name;
};
const PSModuleResourceName* PSProcsetStoreEntry(ASInt32 id);
// Writes procset `number` to stm: through the client's writeProcset when it has one, else the
// module's text; an unknown or missing procset writes nothing.
void PSWriteProcset(PDPrintClient* client, ASInt32 number, ASStm stm);
// The print-settings comment, with its line feed and carriage return, without the newline after.
std::string PSPrintSettingsComment(const PDPrintParams& params, ASInt32 plateSource);
