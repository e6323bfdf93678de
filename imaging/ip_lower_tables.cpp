// The imaging layer's slots in the tables of the layers below it: the document layer's page
// content drop, the colour state's calculator reader and optional content's Cos-to-POS
// conversion.
#include "document/pd_neighbours.h"
#include "frame/colour/colour_layer.h"
#include "imaging/ip_cos2pos.h"
#include "imaging/ip_drawing_purges.h"
#include "imaging/ip_services.h"
#include "imaging/page_content_cache.h"
#include "imaging/resources/ie_calc_function.h"
#include "optional-content/pd_oc_pos.h"

namespace {

// Optional-content summaries convert group and configuration dictionaries with a converter each.
void* NewCosToPOS() { return new COS2POS(); }
void ConvertCosToPOS(void* converter, Tessel_NT_MT::CPOSObject* out, CosObj obj) {
  static_cast<COS2POS*>(converter)->ConvertObject(*out, obj);
}
void FreeCosToPOS(void* converter) { delete static_cast<COS2POS*>(converter); }

}  // namespace

void ImagingFillLowerTables() {
  static const PDImagingNeighbours kImaging = {&PDDocDropEditContent, &PDPagePurgeDrawingCaches,
                                               &PDPageDropContentCache};
  PDSetImagingNeighbours(&kImaging);
  ColourSetCalculatorReader(&CalculatorSpotFunctionFromText);
  static const OCCosToPOSProcs kCosToPOS = {&NewCosToPOS, &ConvertCosToPOS, &FreeCosToPOS};
  OCSetCosToPOSProcs(&kCosToPOS);
}
