/*
 * Finds the structure element nearest to a point on a page, and uses that to propose a place in
 * the logical structure for annotations that have none. The enumeration takes the centre of an
 * annotation's print rectangle, looks up the nearest element, climbs out of any annotation
 * elements and hands the result to the caller's procedure. Lookups go through a point set kept in
 * the thread's per-page cache under document and page number, so later lookups on a page reuse the
 * set built by an earlier one.
 */
#include "imaging/ip_struct_placement.h"

#include <algorithm>
#include <memory>

#include "annotations/annot_page_info.h"
#include "annotations/pd_annot_objects.h"
#include "document/pd_page.h"
#include "imaging/per_page_cache.h"
#include "optional-content/structure/pds_structure.h"
#include "support/core/as_errors.h"
#include "support/core/as_fixed.h"

namespace {

ASAtom Key(const char* name) { return ASAtomFromString(name); }

bool IsDict(CosObj obj) { return CosObjGetType(obj) == CosDict; }

// The role map is followed for one step only: a type mapped straight to Annot counts, a type that
// reaches Annot through a second mapping does not.
bool IsAnnotElement(CosObj roleMap, CosObj element) {
  const ASAtom annot = Key("Annot");
  ASAtom type = PDSElementGetType(element);
  if (type == annot) return true;
  if (!IsDict(roleMap)) return false;
  const CosObj mapped = CosDictGet(roleMap, type);
  return CosObjGetType(mapped) == CosName && CosNameValue(mapped) == annot;
}

// The page's point set, built from the structure points on first use; null without points.
const CPointDataSet* PointSet(PDPage page) {
  CPerPageCache* cache = PDPerPageCacheGet();
  PDDoc doc = PDPageGetDoc(page);
  const int32_t number = PDPageGetNumber(page);
  if (cache)
    if (auto* set = dynamic_cast<CPointDataSet*>(cache->Find(doc, number))) return set;
  std::vector<const CPointData*> points;
  // The points are raw allocations until the set takes them over, so a raise in the middle of
  // collecting is caught, the points gathered so far are freed, and the error is raised again.
  const ASErrorCode code = ASCatchToCode([&] { PDSPageCollectElementPoints(page, &points); });
  if (code) {
    for (const CPointData* p : points) delete p;
    ASRaise(code);
  }
  if (points.empty()) return nullptr;
  auto set = std::make_unique<CPointDataSet>();
  set->Build(std::move(points));
  if (!cache) return nullptr;
  CPointDataSet* kept = set.release();
  cache->Insert(doc, number, kept);
  return kept;
}

}  // namespace

CosObj PDSElementSkipAnnotElements(CosObj roleMap, CosObj element) {
  // A parent chain that loops is cut after as many steps as any real tree could need.
  for (int steps = 0; IsDict(element) && steps < 4096; ++steps) {
    if (!IsAnnotElement(roleMap, element)) return element;
    CosObj parent = CosNewNull();
    ASBool isRoot = 0;
    // Reaching the root means that every element on the way up was an annotation element, so there
    // is no ancestor to offer.
    if (!PDSElementGetParent(element, &parent, &isRoot) || isRoot) return CosNewNull();
    element = parent;
  }
  return CosNewNull();
}

CosObj PDPageFindNearestStructElement(PDPage page, ASFixed x, ASFixed y) {
  PDPageValidate(page);
  const CPointDataSet* set = PointSet(page);
  if (!set) return CosNewNull();
  const auto* point = dynamic_cast<const CPDSElementPoint*>(set->FindNearest(x, y));
  return point ? point->Element() : CosNewNull();
}

void PDPageEnumAnnotStructPlacements(PDPage page, PDAnnotStructPlacementProc proc,
                                     void* clientData) {
  PDPageValidate(page);
  PDDoc doc = PDPageGetDoc(page);
  CosObj root = CosNewNull();
  if (!PDDocGetStructTreeRoot(doc, &root)) return;
  CosObj roleMap = CosNewNull();
  if (!PDSTreeRootGetRoleMap(root, &roleMap)) roleMap = CosNewNull();

  ASFixedRect media{};
  PDPageGetMediaBox(page, &media);
  const auto width = static_cast<ASInt32>(ASFixedToFloat(media.right) - ASFixedToFloat(media.left));
  const auto height = static_cast<ASInt32>(ASFixedToFloat(media.top) - ASFixedToFloat(media.bottom));

  const CosObj annots = CosDictGet(PDPageGetCosObj(page), Key("Annots"));
  if (CosObjGetType(annots) != CosArray) return;
  ASUns16 answer = 1;
  for (ASInt32 i = 0; answer && i < CosArrayLength(annots); ++i) {
    const CosObj annot = CosArrayGet(annots, i);
    if (!IsDict(annot)) continue;
    if (PDAnnotDictGetSubtypeAtom(annot) == Key("Popup")) continue;
    if (PDAnnotIsValid(PDAnnotGetRelatedAnnot(page, annot))) continue;
    CosObj placed = CosNewNull();
    // An error while reading the parent counts as not placed, so the annotation is still offered
    // to the procedure.
    if (ASCatchToCode([&] { PDSOBJGetParent(annot, &placed); }) == 0 && IsDict(placed)) continue;

    ASFixedRect rect{};
    PDAnnotGetPrintRect(annot, &rect, width, height);
    // The centre stands for the whole annotation: a rectangle from 100 to 300 across is looked up
    // at x = 200.
    const double cx = (ASFixedToFloat(rect.left) + ASFixedToFloat(rect.right)) * 0.5;
    const double cy = (ASFixedToFloat(rect.top) + ASFixedToFloat(rect.bottom)) * 0.5;
    CosObj element = PDPageFindNearestStructElement(page, ASFloatToFixed(cx), ASFloatToFixed(cy));
    // A null element skips the climb and still goes to the procedure, which must be ready for an
    // annotation without a proposal.
    if (IsDict(element)) element = PDSElementSkipAnnotElements(roleMap, element);
    answer = proc(annot, element, -1, clientData);
  }
}
