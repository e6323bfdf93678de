// What this layer puts into the save procedures of the layers below when the library starts.
#pragma once

// Installs the plan maker and its freeing, the duplicate-resource and content passes into the
// document save, and the linearized saver into the object layer's save.
void LinearizeInstall();
