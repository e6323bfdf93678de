// Lazy getters of the graphics manager's 36 interfaces, creator slots and per-object binders.
#include "frame/grafon/grafon_tables.h"

#include <atomic>
#include <vector>

namespace {

// Finds the method tables of the graphics manager's interfaces on first need and binds tables to
// single objects. The named getters all go through GrafonGetProcs, which leaves some interfaces to
// the binder's catalogue and resolves the rest into gTables with the member lists from
// MemberNames. GrafonCreatorTable sits on top and records the table last found for each creator
// interface. The Bind functions and InitFromDictVTab take another path: they ask a cache for the
// table that belongs to a given object. Null means no table, and callers must check for it.
constexpr uint32_t kInterfaceCount = static_cast<uint32_t>(GrafonInterfaceId::kCount);
// Sets the room in each procs array; GrafonGetProcs refuses a longer member list instead of
// writing past the end.
constexpr uint32_t kLargestInterface = 35;

// One table per interface, shared by every thread without a lock.
struct GrafonInterfaceTable {
  std::atomic<void*> procs[kLargestInterface];
  std::atomic<uint32_t> stamp;
};
// Indexed by interface id. Static storage starts out zeroed, so lookups can begin before any setup
// code has run.
GrafonInterfaceTable gTables[kInterfaceCount];
// The last table GrafonCreatorTable found for each id, null until then.
std::atomic<void*> gCreatorSlots[kInterfaceCount];

// The pair lists in the binder's form, made once.
const std::vector<TesselMemberName>& MemberNames(GrafonInterfaceId id) {
  // Built on the first call, and the language makes threads that arrive together wait for it. The
  // lists are never deleted, so the data pointers handed to TesselLazyGet stay valid, even during
  // exit.
  static const auto* lists = [] {
    auto* all = new std::vector<TesselMemberName>[kInterfaceCount];
    for (uint32_t i = 0; i < kInterfaceCount; ++i) {
      const GrafonInterfaceDesc& d = GrafonInterface(static_cast<GrafonInterfaceId>(i));
      // Keeps the order of the description, so position m in the list is slot m in the table.
      for (uint32_t m = 0; m < d.count; ++m)
        all[i].push_back(TesselMemberName{d.members[m].member, d.members[m].procType});
    }
    return all;
  }();
  // id is not checked here; GrafonGetProcs has already turned away anything out of range.
  return lists[static_cast<uint32_t>(id)];
}

// The five interfaces the binder's catalogue binds: their getter's table; false for the others.
bool CatalogueTable(GrafonInterfaceId id, TesselProcs& table) {
  // True means the catalogue is in charge of this interface, even if its getter gave null, so the
  // caller does not go on to resolve it a second way.
  switch (id) {
    case GrafonInterfaceId::ColorProfile:
      table = GetGrafonColorProfileProcs();
      return true;
    case GrafonInterfaceId::ColorSpace:
      table = GetGrafonColorSpaceProcs();
      return true;
    case GrafonInterfaceId::Function:
      table = GetGrafonFunctionProcs();
      return true;
    case GrafonInterfaceId::Image:
      table = GetGrafonImageProcs();
      return true;
    case GrafonInterfaceId::Paint:
      table = GetGrafonPaintProcs();
      return true;
    default:
      return false;
  }
}

}  // namespace

TesselProcs GrafonGetProcs(GrafonInterfaceId id) {
  const uint32_t index = static_cast<uint32_t>(id);
  // Also catches kCount itself, which is one past the last valid index.
  if (index >= kInterfaceCount) return nullptr;
  TesselProcs catalogued = nullptr;
  if (CatalogueTable(id, catalogued)) return catalogued;
  const std::vector<TesselMemberName>& list = MemberNames(id);
  // A list of 35 members still fits; 36 would not.
  if (list.size() > kLargestInterface) return nullptr;
  GrafonInterfaceTable& t = gTables[index];
  // Passes this interface's own procs and stamp, so repeated calls for one id work on the same
  // storage.
  return TesselLazyGet(GrafonInterface(id).name, list.data(), static_cast<uint32_t>(list.size()),
                       t.procs, t.stamp, false);
}

// This and the getters below only fix the interface id; like GrafonGetProcs they can return null.
TesselProcs GetGrafonNewColorProfileProcs() {
  return GrafonGetProcs(GrafonInterfaceId::NewColorProfile);
}
TesselProcs GetGrafonNewColorSpaceProcs() {
  return GrafonGetProcs(GrafonInterfaceId::NewColorSpace);
}
TesselProcs GetGrafonNewColorSpaceListProcs() {
  return GrafonGetProcs(GrafonInterfaceId::NewColorSpaceList);
}
TesselProcs GetGrafonColorSpaceListProcs() {
  return GrafonGetProcs(GrafonInterfaceId::ColorSpaceList);
}
TesselProcs GetGrafonNewDataSourceProcs() {
  return GrafonGetProcs(GrafonInterfaceId::NewDataSource);
}
TesselProcs GetGrafonDataSourceProcs() { return GrafonGetProcs(GrafonInterfaceId::DataSource); }
TesselProcs GetGrafonDisplayListPortProcs() {
  return GrafonGetProcs(GrafonInterfaceId::DisplayListPort);
}
TesselProcs GetGrafonFlatteningPortProcs() {
  return GrafonGetProcs(GrafonInterfaceId::FlatteningPort);
}
TesselProcs GetGrafonFlatteningPortManagerProcs() {
  return GrafonGetProcs(GrafonInterfaceId::FlatteningPortManager);
}
TesselProcs GetGrafonFlatSettingsProcs() { return GrafonGetProcs(GrafonInterfaceId::FlatSettings); }
TesselProcs GetGrafonNewFunctionProcs() { return GrafonGetProcs(GrafonInterfaceId::NewFunction); }
TesselProcs GetGrafonNewFunctionListProcs() {
  return GrafonGetProcs(GrafonInterfaceId::NewFunctionList);
}
TesselProcs GetGrafonFunctionListProcs() { return GrafonGetProcs(GrafonInterfaceId::FunctionList); }
TesselProcs GetGrafonNewHalftoneProcs() { return GrafonGetProcs(GrafonInterfaceId::NewHalftone); }
TesselProcs GetGrafonHalftoneProcs() { return GrafonGetProcs(GrafonInterfaceId::Halftone); }
TesselProcs GetGrafonNewHalftoneListProcs() {
  return GrafonGetProcs(GrafonInterfaceId::NewHalftoneList);
}
// InitGrafonHalftoneList pairs an existing list with this table and empties the holder when it is
// null.
TesselProcs GetGrafonHalftoneListProcs() { return GrafonGetProcs(GrafonInterfaceId::HalftoneList); }
TesselProcs GetGrafonNewGStatePortProcs() {
  return GrafonGetProcs(GrafonInterfaceId::NewGStatePort);
}
TesselProcs GetGrafonNewImageProcs() { return GrafonGetProcs(GrafonInterfaceId::NewImage); }
TesselProcs GetGrafonNewImageListProcs() { return GrafonGetProcs(GrafonInterfaceId::NewImageList); }
TesselProcs GetGrafonImageListProcs() { return GrafonGetProcs(GrafonInterfaceId::ImageList); }
TesselProcs GetGrafonNewVirtualImageProcs() {
  return GrafonGetProcs(GrafonInterfaceId::NewVirtualImage);
}
TesselProcs GetGrafonMultiPlexPortProcs() {
  return GrafonGetProcs(GrafonInterfaceId::MultiPlexPort);
}
TesselProcs GetGrafonNewPaintProcs() { return GrafonGetProcs(GrafonInterfaceId::NewPaint); }
TesselProcs GetGrafonNewDictionaryProcs() {
  return GrafonGetProcs(GrafonInterfaceId::NewDictionary);
}
TesselProcs GetGrafonSharedBezierPathProcs() {
  return GrafonGetProcs(GrafonInterfaceId::SharedBezierPath);
}
TesselProcs GetGrafonNewRasterPortProcs() {
  return GrafonGetProcs(GrafonInterfaceId::NewRasterPort);
}
// InitRasterPort needs this table and empties its record when it is null.
TesselProcs GetGrafonRasterPortProcs() { return GrafonGetProcs(GrafonInterfaceId::RasterPort); }
TesselProcs GetGrafonGDIPortProcs() { return GrafonGetProcs(GrafonInterfaceId::GDIPort); }
TesselProcs GetGrafonNewOPIProcs() { return GrafonGetProcs(GrafonInterfaceId::NewOPI); }
TesselProcs GetGrafonOPIProcs() { return GrafonGetProcs(GrafonInterfaceId::OPI); }

// Returns the table a creator should call through. id must be below kCount, since it indexes
// gCreatorSlots before GrafonGetProcs gets to check it.
TesselProcs GrafonCreatorTable(GrafonInterfaceId id) {
  std::atomic<void*>& slot = gCreatorSlots[static_cast<uint32_t>(id)];
  // Every interface but this one is looked up again on each call, and the slot takes the result
  // even when it is null.
  if (id != GrafonInterfaceId::NewHalftoneList) {
    TesselProcs table = GrafonGetProcs(id);
    slot.store(table, std::memory_order_relaxed);
    return table;
  }
  // Once a copy has been made it is returned from then on, without another lookup.
  if (void* kept = slot.load(std::memory_order_relaxed)) return static_cast<TesselProcs>(kept);
  // A copy: a later failed resolution empties the getter's own table.
  static std::atomic<void*> copy[GrafonNewHalftoneListSlot::kCount];
  TesselProcs table = GrafonGetProcs(id);
  // Nothing is stored on failure, so the next call tries again.
  if (!table) return nullptr;
  // kCount is 1 for this interface, so a single entry, NewHalftoneList, is copied.
  for (uint32_t i = 0; i < GrafonNewHalftoneListSlot::kCount; ++i)
    copy[i].store(table[i].load(std::memory_order_relaxed), std::memory_order_relaxed);
  slot.store(copy, std::memory_order_relaxed);
  return copy;
}

// Replaces the holder's table with one bound to its own object. On failure the holder is emptied,
// so the caller's object is gone from it after a false result.
bool BindGrafonPortProcs(CTesselContainerRef& port) {
  if (port.Empty()) return false;
  // A separate holder adds its own reference, so the object stays alive in port while the methods
  // are bound.
  CTesselContainerRef bound;
  bound.InitFromVTabList(port.Get(), false, TesselCaches::GrafonPort, &TesselFillGrafonPortMethods);
  port = bound;
  return !port.Empty();
}

TesselProcs BindGrafonVirtualImageProcs(TesselContainer image) {
  return image ? TesselCaches::GrafonVirtualImageProducer.GetVTab(
                     image, &TesselFillGrafonVirtualImageTileMethods)
               : nullptr;
}

// Looks the table up for this one tile. The result is a bare table that holds no reference, so the
// caller has to keep the tile itself.
TesselProcs BindGrafonVirtualImageTileProcs(TesselContainer tile) {
  return tile ? TesselCaches::GrafonVirtualImageTile.GetVTab(
                    tile, &TesselFillGrafonVirtualImageTileMethods)
              : nullptr;
}

// Null in gives null out, as in the two functions above, without touching the cache.
TesselProcs BindGrafonVirtualImageIteratorProcs(TesselContainer iterator) {
  return iterator ? TesselCaches::GrafonVirtualImageIterator.GetVTab(
                        iterator, &TesselFillGrafonVirtualImageIteratorMethods)
                  : nullptr;
}

// Sets table to the GState-port methods of the held object, whatever the name suggests, and leaves
// procs_ alone on success. If it finds none, table is null and the holder is emptied, which is how
// CGrafonPortRef::InitGStatePort notices the failure.
void CTesselContainerRef::InitFromDictVTab(TesselProcs& table) {
  table = container_ ? TesselCaches::GrafonGStatePort.GetVTab(container_,
                                                              &TesselFillGrafonGStatePortMethods)
                     : nullptr;
  if (!table) Release();
}
