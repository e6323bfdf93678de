// Placing annotations in the logical structure: the structure element of a page whose content
// lies nearest to a point (through the page's point set in the thread's per-page cache), and
// proposals of such elements for the page's annotations that are not yet in the structure.
#pragma once

#include <vector>

#include "cos/cos.h"
#include "imaging/point_set.h"

struct _t_PDPage;
using PDPage = _t_PDPage*;

// A point of a structure element's content.
class CPDSElementPoint : public CPointData {
 public:
  CPDSElementPoint(ASFixed x, ASFixed y, CosObj element) : CPointData(x, y), element_(element) {}
  CosObj Element() const { return element_; }

 private:
  CosObj element_;
};

// The structure layer's points of the page as newly allocated CPDSElementPoints (the caller owns
// them).
void PDSPageCollectElementPoints(PDPage page, std::vector<const CPointData*>* points);

// The element itself unless it is an Annot element (directly or through the role map); then its
// nearest ancestor that is not, or the null object at the root.
CosObj PDSElementSkipAnnotElements(CosObj roleMap, CosObj element);

// The structure element nearest to (x, y) in user space, or the null object when the page has no
// structure points. Raises 0x40000003 for an unknown page.
CosObj PDPageFindNearestStructElement(PDPage page, ASFixed x, ASFixed y);

// Answers 0 to end the walk.
using PDAnnotStructPlacementProc = ASUns16 (*)(CosObj annot, CosObj element, ASInt32 index,
                                               void* clientData);
void PDPageEnumAnnotStructPlacements(PDPage page, PDAnnotStructPlacementProc proc,
                                     void* clientData);
