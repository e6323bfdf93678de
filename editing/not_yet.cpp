// Entries of editing-layer capabilities that are not built yet: starts, stops and notices
// succeed and do nothing; operations whose answer a caller needs raise 0x40000001.
#include "editing/pde_private.h"
#include "editing/pde_resource_ops.h"
#include "editing/pde_services.h"

// Function-table entries of operations not built yet.
#include "editing/pde_table_not_yet.h"
void PDEContentEnumResourceNames() { ASRaise(kASErrGeneral); }
void PDEFontGetSysFontEntry() { ASRaise(kASErrGeneral); }
void PDECopyResourcesInto() { ASRaise(kASErrGeneral); }
void PDEPlaceSetTag() { ASRaise(kASErrGeneral); }
void PDEPlaceSetDict() { ASRaise(kASErrGeneral); }
void PDEFontWriteWidthsChecked() { ASRaise(kASErrGeneral); }
void PDEFontGetEngineEncodingRef() { ASRaise(kASErrGeneral); }
void PDEFontReleaseEncodingHandle() { ASRaise(kASErrGeneral); }
