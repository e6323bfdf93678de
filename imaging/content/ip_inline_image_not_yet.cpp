// The inline image factory belongs to the image layer, which is not built yet: an ID fails until
// it is. Alone in its file so tests can link a factory of their own.
#include "imaging/content/ip_inline_images.h"

InlineImage* InlineImageNew(const ASIOStm&, CosObj, ASPool*, CosObj) { ASRaise(kASErrGeneral); }
