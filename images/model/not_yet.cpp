// Entries of the image model that later capabilities build.
#include "images/model/image_producer.h"
#include "support/core/as_errors.h"

// Drawing of images belongs to the content machine's image drawing.
void Image::Draw(IPMachine*) { ASRaise(kASErrGeneral); }
