// What this layer puts into the save procedures of the layers below when the library starts.
#pragma once

// Installs the freeing of plans and the duplicate-resource and content passes into the document
// save. The plan maker joins the table with the linearized writer; until then a linearized save
// raises 0x40000001.
void LinearizeInstall();
