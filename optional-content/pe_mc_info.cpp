// The marked-content record's out-of-line destructor, which anchors its virtual table here.
#include "optional-content/pe_mc_info.h"

PEMCInfoRec::~PEMCInfoRec() = default;
