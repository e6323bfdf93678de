// The imaging layer's slots in the tables of the layers below it: the document layer's page
// content drop and the colour state's calculator reader.
#include "document/pd_neighbours.h"
#include "frame/colour/colour_layer.h"
#include "imaging/ip_services.h"
#include "imaging/page_content_cache.h"
#include "imaging/resources/ie_calc_function.h"

void ImagingFillLowerTables() {
  static const PDImagingNeighbours kImaging = {&PDDocDropEditContent};
  PDSetImagingNeighbours(&kImaging);
  ColourSetCalculatorReader(&CalculatorSpotFunctionFromText);
}
