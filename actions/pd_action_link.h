// The Link annotation handler copies a link's A and PA through the action copying of this module.
#pragma once

// Gives the Link handler the five copy operations; the handler list's start calls it.
void PDActionInstallLinkCopying();
