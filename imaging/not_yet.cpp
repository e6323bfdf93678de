// Entries of content-interpreter capabilities that are not built yet: starts, stops and cache
// changes succeed and do nothing.
#include "imaging/ie_resource.h"
#include "imaging/ip_machine.h"
#include "imaging/ip_services.h"
#include "imaging/resources/ie_function.h"
#include "imaging/resources/ie_special_cs.h"
#include "support/core/as_errors.h"

// Builders of cached resources: each makes something the caller needs, so each fails until its
// kind is built.
#define IE_BUILDER_NOT_YET(T)                                                    \
  CachedRes* ResourceKind<T>::Build(CosObj, const CacheKey&, const IPMachine*) { \
    ASRaise(kASErrGeneral);                                                      \
  }
#undef IE_BUILDER_NOT_YET

// Steps of a content run that later parts complete.
#include "frame/grafon/grafon_port_ref.h"
#include "imaging/content/ip_parser.h"
#include "imaging/ip_grafon_wrappers.h"
#include "imaging/machine/ip_drawing_context.h"
#include "imaging/resources/ie_gstate.h"
#include "optional-content/pd_oc_context.h"

// Hit testing walks the page content with the text and path tests of the page content walks:
// until they come, its operator callback lets every operator run.
#include "imaging/draw/pd_page_draw.h"
ASInt32 PDPageHitTestCallback(IPMachine*, ASInt32, void*) { return 1; }
