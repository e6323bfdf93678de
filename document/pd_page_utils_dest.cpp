// The Dest-or-A rules under the names the annotation and linearization layers call them by.
#include "document/pd_bookmark.h"

CosObj PDBookmarkGetDest(PDBookmark item) { return PDBookmarkGetAction(item); }
void PDBookmarkSetDest(PDBookmark item, CosObj target) { PDDictSetActionOrDest(item, target); }
void PDAnnotSetDestOrAction(CosObj annot, CosObj target) { PDDictSetActionOrDest(annot, target); }
void PDAnnotRemoveDestAndAction(CosObj annot) { PDDictSetActionOrDest(annot, CosNewNull()); }
