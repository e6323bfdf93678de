// Steps of the job that later parts build: what writes the job or answers a question fails with
// 0x40000001; what records, releases or frees does nothing; the tree is absent. Every step is
// built now; the library stays for the steps still to come.
#include "postscript/job/ps_job_stages.h"
