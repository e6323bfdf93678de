// Entries of job-generation capabilities that are not built yet: stops succeed and do nothing.
#include "postscript/job/ps_services.h"

void PSFontDownloadTerminate() {}
