// The graphics manager's interface tables: a lazy getter per interface (refilled when the binder's
// unregister count changes), the creator slots of the "GrafonNew" interfaces, and the binders of
// the per-object method tables of its ports, virtual images, tiles and iterators.
#pragma once

#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_holders.h"
#include "frame/grafon/grafon_slots.h"
#include "platform/grafon/grafon.h"

// The table of an interface, or null while it cannot be resolved whole.
TesselProcs GrafonGetProcs(GrafonInterfaceId id);
// Colour space, colour profile, image, function and paint: the binder catalogue's getters.
TesselProcs GetGrafonNewColorProfileProcs();
TesselProcs GetGrafonNewColorSpaceProcs();
TesselProcs GetGrafonNewColorSpaceListProcs();
TesselProcs GetGrafonColorSpaceListProcs();
TesselProcs GetGrafonNewDataSourceProcs();
TesselProcs GetGrafonDataSourceProcs();
TesselProcs GetGrafonDisplayListPortProcs();
TesselProcs GetGrafonFlatteningPortProcs();
TesselProcs GetGrafonFlatteningPortManagerProcs();
TesselProcs GetGrafonFlatSettingsProcs();
TesselProcs GetGrafonNewFunctionProcs();
TesselProcs GetGrafonNewFunctionListProcs();
TesselProcs GetGrafonFunctionListProcs();
TesselProcs GetGrafonNewHalftoneProcs();
TesselProcs GetGrafonHalftoneProcs();
TesselProcs GetGrafonNewHalftoneListProcs();
TesselProcs GetGrafonHalftoneListProcs();
TesselProcs GetGrafonNewGStatePortProcs();
TesselProcs GetGrafonNewImageProcs();
TesselProcs GetGrafonNewImageListProcs();
TesselProcs GetGrafonImageListProcs();
TesselProcs GetGrafonNewVirtualImageProcs();
TesselProcs GetGrafonMultiPlexPortProcs();
TesselProcs GetGrafonNewPaintProcs();
TesselProcs GetGrafonNewDictionaryProcs();
TesselProcs GetGrafonSharedBezierPathProcs();
TesselProcs GetGrafonNewRasterPortProcs();
TesselProcs GetGrafonRasterPortProcs();
TesselProcs GetGrafonGDIPortProcs();
TesselProcs GetGrafonNewOPIProcs();
TesselProcs GetGrafonOPIProcs();

// The table a creator uses: the interface's getter, remembered in its creator slot.  The
// halftone-list creator keeps the first table it obtained.
TesselProcs GrafonCreatorTable(GrafonInterfaceId id);

// Per-object tables.  Port and GState-port binders release the object when there is no table
// (the holder is then empty); the other three keep the object and give a null table.
bool BindGrafonPortProcs(CTesselContainerRef& port);
TesselProcs BindGrafonVirtualImageProcs(TesselContainer image);
TesselProcs BindGrafonVirtualImageTileProcs(TesselContainer tile);
TesselProcs BindGrafonVirtualImageIteratorProcs(TesselContainer iterator);
