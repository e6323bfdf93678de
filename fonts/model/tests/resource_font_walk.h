// A page font walk over the fonts of a page's resources, for tests that run without the drawing
// front end's walk.
#pragma once

#include <vector>

#include "document/pd_page.h"
#include "fonts/model/pd_doc_walk_fonts.h"

inline void ResourceFonts(PDPage page, PDPageFontVisitProc proc, void* data) {
  CosObj resources = PDPageGetResources(page);
  CosObj fonts = CosObjGetType(resources) == CosDict
                     ? CosDictGet(resources, ASAtomFromString("Font"))
                     : CosNewNull();
  if (CosObjGetType(fonts) != CosDict) return;
  std::vector<CosObj> dicts;
  CosObjEnum(
      fonts,
      [](CosObj, CosObj value, void* out) -> ASBool {
        static_cast<std::vector<CosObj>*>(out)->push_back(value);
        return true;
      },
      &dicts);
  for (CosObj dict : dicts)
    if (!proc(PDFontFromCosObj(dict), data)) return;
}
inline const PDDocFontWalkProcs kResourceFontWalk = {&ResourceFonts};
