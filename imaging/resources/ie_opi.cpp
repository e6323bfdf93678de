// The OPI resource and the calls into the image model's OPI readers.
#include "imaging/resources/ie_opi.h"

#include <memory>

#include "imaging/resources/ie_containers.h"
#include "support/core/as_errors.h"

namespace {

IEOPIProcs gProcs{};
bool gInstalled = false;

}  // namespace

void IESetOPIProcs(const IEOPIProcs* procs) {
  gInstalled = procs != nullptr;
  // Uninstalling also clears the table, so no stale procedure pointer stays behind the flag.
  gProcs = procs ? *procs : IEOPIProcs{};
}

OPIRec* OPIInfoRead(CosObj opi) {
  if (!gInstalled || !gProcs.read) ASRaise(kASErrGeneral);
  return gProcs.read(opi);
}

// Unlike the two readers it does not raise when no procedure is installed, and it accepts a null
// record, so the destructor and the Freer below can call it unconditionally.
void OPIInfoFree(OPIRec* record, bool freeRecord) {
  if (record && gInstalled && gProcs.free) gProcs.free(record, freeRecord);
}

void GrafonOPIFromDict(CTesselContainerRef& out, CosObj opi) {
  if (!gInstalled || !gProcs.grafonFromDict) ASRaise(kASErrGeneral);
  out = gProcs.grafonFromDict(opi);
}

OPI::OPI(const CacheKey& key, OPIRec* opiRecord) : CachedRes(key), record(opiRecord) {}

OPI::~OPI() { OPIInfoFree(record, true); }

void OPIBuild(const CacheKey& key, Resource<OPI>& out) {
  struct Freer {
    void operator()(OPIRec* r) const { OPIInfoFree(r, true); }
  };
  // The holder frees the record if making the OPI throws. Once the resource exists its destructor
  // frees the record, so the holder must let go before the hand-out or the record would be freed
  // twice.
  std::unique_ptr<OPIRec, Freer> record(OPIInfoRead(key.obj));
  auto* made = new OPI(key, record.get());
  record.release();
  IEHandOut(made, out);
}

CachedRes* ResourceKind<OPI>::Build(CosObj, const CacheKey& key, const IPMachine*) {
  Resource<OPI> built;
  OPIBuild(key, built);
  return IETakeBuilt(built);
}
