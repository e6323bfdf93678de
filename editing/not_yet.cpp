// Entries of editing-layer capabilities that are not built yet: starts, stops and notices
// succeed and do nothing; operations whose answer a caller needs raise 0x40000001.
#include "editing/pde_private.h"
#include "editing/pde_resource_ops.h"
#include "editing/pde_services.h"

// The function-table servers.
void PDFEditReadServerNew() {}
void PDFEditWriteServerNew() {}

// The "PDSysFont" table comes with the function tables.
#include "editing/fonts/pde_sys_font_catalogue.h"
void PDESysFontServerNew() {}
void PDESysFontServerTableDestroy() {}

// Entries of the private editing table whose operations are not built yet.
[[noreturn]] void PDEPrivateEntryNotYet() { ASRaise(kASErrGeneral); }
