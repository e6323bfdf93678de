// Contents as the page content cache makes them and tells them their page.
#include "editing/pde_contents.h"

PDEContent PDEContentFromPage(CosObj contents, CosObj resources, void*) {
  return PDEContentCreateFromCosObj(&contents, &resources);
}

void PDEContentNotifyOwner(PDEContent content, PDPage page) {
  PDEContentNotifyMC3(content, reinterpret_cast<intptr_t>(page), 0);
}
