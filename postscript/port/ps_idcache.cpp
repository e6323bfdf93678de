// The colour-space id cache and the choice whether a written colour space is named.
#include "postscript/port/ps_idcache.h"

#include <atomic>

#include "frame/binder/tessel_catalogue.h"
#include "frame/colour/colour_state.h"
#include "platform/grafon/grafon.h"
#include "postscript/port/ps_emit_routines.h"
#include "postscript/port/ps_port_controller.h"
#include "postscript/port/ps_print_port.h"
#include "support/core/as_errors.h"

namespace {

// One callback table shared by the whole process. Each accessor below loads the pointer once into
// a local, so its tests and its call use the same table even if another thread stores a new one in
// between. Only the pointer is kept, so the table must stay alive while it is set.
std::atomic<const PSPortControllerProcs*> gControllerProcs{nullptr};

// The link is read before the delete, because the entry cannot be touched afterwards. A null list
// is a no-op.
void FreeEntries(IDcache::CSIDpair* entry) {
  while (entry) {
    IDcache::CSIDpair* next = entry->next;
    delete entry;
    entry = next;
  }
}

// Identical handles, two nulls included, are equal without any table. Otherwise a's own procs
// decide, or the general colour-space procs when a has none; a single null handle makes the spaces
// differ.
bool SameSpace(const CTesselContainerRef& a, const CTesselContainerRef& b) {
  if (a.Get() == b.Get()) return true;
  TesselProcs procs = a.Procs() ? a.Procs() : GetGrafonColorSpaceProcs();
  if (!procs || !a.Get() || !b.Get()) return false;
  return TesselSlot<GrafonColorSpaceColorSpaceEqualProc>(
             procs, GrafonColorSpaceSlot::ColorSpaceEqual)(a.Get(), b.Get()) != 0;
}

}  // namespace

void PSPortSetControllerProcs(const PSPortControllerProcs* procs) { gControllerProcs.store(procs); }

// A reference cannot report absence, so a missing table, callback, controller or cache raises here
// and callers need no test of their own.
IDcache& PSControllerIDcache(_t_PDPrintController* controller) {
  const PSPortControllerProcs* procs = gControllerProcs.load();
  IDcache* cache = procs && procs->idCache && controller ? procs->idCache(controller) : nullptr;
  if (!cache) ASRaise(kASErrGeneral);
  return *cache;
}

ASUns16* PSControllerProcessColors(_t_PDPrintController* controller) {
  const PSPortControllerProcs* procs = gControllerProcs.load();
  return procs && procs->processColors && controller ? procs->processColors(controller) : nullptr;
}

// An empty container is reported as null, leaving callers one case to test.
const CTesselContainerRef* PSControllerOutputSpace(_t_PDPrintController* controller) {
  const PSPortControllerProcs* procs = gControllerProcs.load();
  const CTesselContainerRef* space =
      procs && procs->outputSpace && controller ? procs->outputSpace(controller) : nullptr;
  return space && !space->Empty() ? space : nullptr;
}

// The record is reset before the callback fills it, so fields the callback leaves alone hold their
// defaults. Use out only on true: a false result can leave it partly filled.
bool PSControllerPortOf(_t_PDPrintController* controller, PSControllerPort* out) {
  const PSPortControllerProcs* procs = gControllerProcs.load();
  if (!procs || !procs->port || !controller || !out) return false;
  *out = PSControllerPort{};
  return procs->port(controller, out) && out->container && out->procs;
}

ASInt32* PSControllerSaveLevel(_t_PDPrintController* controller) {
  const PSPortControllerProcs* procs = gControllerProcs.load();
  return procs && procs->saveLevel && controller ? procs->saveLevel(controller) : nullptr;
}

void PSControllerReleaseLevelFonts(_t_PDPrintController* controller) {
  const PSPortControllerProcs* procs = gControllerProcs.load();
  if (procs && procs->releaseLevelFonts && controller) procs->releaseLevelFonts(controller);
}

IDcache::IDcache() { PushScope(); }

IDcache::~IDcache() {
  while (top_) PopScope();
}

void IDcache::PushScope() {
  auto* s = new scope;
  s->below = top_;
  top_ = s;
}

// The scope is unlinked before its entries are freed, so top_ does not point at memory being
// deleted.
void IDcache::PopScope() {
  if (!top_) return;
  scope* s = top_;
  top_ = s->below;
  FreeEntries(s->entries);
  delete s;
}

int32_t IDcache::Depth() const {
  int32_t n = 0;
  for (const scope* s = top_; s; s = s->below) ++n;
  return n;
}

// The walk goes from the newest entry to the oldest, so an inner scope's number hides an outer one
// for the same space. The cheap intent test comes first and spares most comparisons of spaces with
// differing intents.
int32_t IDcache::Find(const CTesselContainerRef& colorSpace, int32_t intent) const {
  for (const scope* s = top_; s; s = s->below)
    for (const CSIDpair* e = s->entries; e; e = e->next)
      if (e->intent == intent && SameSpace(e->colorSpace, colorSpace)) return e->id;
  return 0;
}

// No search for an equal entry is made; callers that want reuse call Find first. A second Add of
// the same space gives it a new number, which hides the earlier one until its scope is popped.
int32_t IDcache::Add(const CTesselContainerRef& colorSpace, int32_t intent) {
  if (!top_) ASRaise(0x2007000B);
  auto* e = new CSIDpair;
  e->colorSpace = colorSpace;
  e->intent = intent;
  e->id = static_cast<int32_t>(PSNextUniqueNumber());
  e->next = top_->entries;
  top_->entries = e;
  return e->id;
}

// The cache is looked up once and held by reference, so the destructor pops the same cache that
// was pushed.
IDcacheSaver::IDcacheSaver(PDPSPrintPortImpl* port)
    : cache_(PSControllerIDcache(port->controller)) {
  cache_.PushScope();
}

IDcacheSaver::~IDcacheSaver() { cache_.PopScope(); }

int32_t PSColorSpaceIntent(const CTesselContainerRef& colorSpace, PDPSPrintPortImpl* port) {
  CTesselContainerRef profile;
  if (!colorSpace.Empty() && colorSpace.Procs()) colorSpace.ColorSpaceGetProfile(profile);
  if (!profile.Empty() && profile.Procs()) {
    using GetIntent = int32_t (*)(TesselContainer, uint8_t*);
    uint8_t has = 0;
    const int32_t intent = TesselSlot<GetIntent>(
        profile.Procs(), GrafonColorProfileSlot::GetIntent)(profile.Get(), &has);
    // An intent the profile does not report, or one outside 0 to 3, is ignored: a reported 7 falls
    // through to the graphics state's intent.
    if (has && intent >= 0 && intent <= 3) return intent;
  }
  return port->gstate->requestedIntent;
}

// The order of the tests matters. A space from outside a PDF object is named without consulting
// the cache; one already cached under this intent is not named again; only then do the
// working-space, intent and default-space marks decide.
bool PSColorSpaceNeedsName(const CTesselContainerRef& colorSpace, const PSColorSpaceOrigin& origin,
                           PDPSPrintPortImpl* port) {
  if (!origin.fromPDFObject) return true;
  const int32_t intent = PSColorSpaceIntent(colorSpace, port);
  if (PSControllerIDcache(port->controller).Find(colorSpace, intent) != 0) return false;
  if (origin.workingSpace) return true;
  return intent != CoreGetProfileOptionValue() || origin.defaultSpace;
}

// The intent is derived just as in PSColorSpaceNeedsName, so that a later Find there matches this
// entry. The definition must already be on the operand stack, since exch moves the new name
// beneath it for defineRes.
int32_t PSDefineColorSpaceResource(const CTesselContainerRef& colorSpace, PDPSPrintPortImpl* port) {
  const int32_t intent = PSColorSpaceIntent(colorSpace, port);
  const int32_t id = PSControllerIDcache(port->controller).Add(colorSpace, intent);
  port->printf(port->stream, "/E%d exch /ColorSpace defineRes\n\n", id);
  return id;
}
