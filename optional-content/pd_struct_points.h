// The structure layer's hit-test points of a page: one newly allocated point per structure
// element point of the page's marked content, each carrying its element; the caller owns them.
#pragma once

#include <vector>

class CPointData;
struct _t_PDPage;

void PDSPageCollectElementPoints(_t_PDPage* page, std::vector<const CPointData*>* points);
