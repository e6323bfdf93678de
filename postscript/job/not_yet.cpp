// Entries of job-generation capabilities that are not built yet: stops succeed and do nothing;
// operations whose result a caller needs fail.
#include "postscript/job/pd_print_client.h"
#include "postscript/job/ps_services.h"
#include "support/core/as_errors.h"

void PSFontDownloadTerminate() {}
