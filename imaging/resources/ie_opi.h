// The OPI resource: an OPI dictionary read once into its information record.  Reading the
// dictionary belongs to the image model, which installs its readers when it starts; until then
// the readers fail with 0x40000001.
#pragma once

#include "frame/binder/tessel_holders.h"
#include "imaging/ie_resource.h"

struct OPIRec;

// The image model's OPI readers, as it publishes them.
struct IEOPIProcs {
  // A new information record of the dictionary; raises on a malformed dictionary.
  OPIRec* (*read)(CosObj opi);
  // Frees the version record and, with freeRecord, the record itself.
  void (*free)(OPIRec* record, bool freeRecord);
  // The graphics manager's OPI object of the dictionary; empty when none results.
  CTesselContainerRef (*grafonFromDict)(CosObj opi);
};
// Installs the readers (copied); null uninstalls them.
void IESetOPIProcs(const IEOPIProcs* procs);

OPIRec* OPIInfoRead(CosObj opi);
void OPIInfoFree(OPIRec* record, bool freeRecord);
// Holds in out the graphics manager's OPI object of the dictionary (empty when none results).
void GrafonOPIFromDict(CTesselContainerRef& out, CosObj opi);

class OPI : public CachedRes {
 public:
  // Takes the record; it is freed with the resource.
  OPI(const CacheKey& key, OPIRec* record);
  ~OPI() override;
  OPI(const OPI&) = delete;
  OPI& operator=(const OPI&) = delete;

  OPIRec* record;
};

void OPIBuild(const CacheKey& key, Resource<OPI>& out);
