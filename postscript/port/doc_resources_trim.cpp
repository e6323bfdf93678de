// Trimming the document's resource cache: its cached objects go through the purge the font
// model installs, the budget counted as for a memory purge.
#include "postscript/port/doc_resources.h"

void DocResourcesRecTrim(ASInt32 budget, DocResourcesRec* resources) {
  if (budget > 0) DocResourcesPurgeCache(static_cast<ASSize>(budget), resources);
}
