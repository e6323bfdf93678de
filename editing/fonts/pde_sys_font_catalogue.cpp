// The catalogue of installed fonts. No font is listed yet: every system font lives by its count.
#include "editing/fonts/pde_sys_font_list.h"

ASBool PDESysFontListHolds(PDESysFontList*, PDESysFont) { return false; }
void PDESysFontListDestroy() {}
PDESysFont PDESysFontFindListed(KVObject, ASAtom) { return nullptr; }
