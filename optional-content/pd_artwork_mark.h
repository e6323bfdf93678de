// The artwork mark of stamped forms: a PieceInfo entry MRVA_CompoundType naming the artwork's
// role ("Watermark" or "Background"), dated like the form itself.
#pragma once

#include "cos/cos.h"

// Keeps what PieceInfo and its entry already hold; the document's modified flag is left as it was.
void PDFormWriteArtworkMark(CosObj form, const char* markName);
