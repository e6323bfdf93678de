// The FreeType library of a font set: the drivers of the formats documents embed first, FreeType's
// other drivers when a font is none of those.

#include <freetype/ftmodapi.h>

#include <cstdlib>
#include <limits>

#include "platform/kernova/kernova_private.h"

// FreeType's module records, from its archive (no public header declares them). A driver's record
// starts with its module record.
extern "C" {
extern const FT_Module_Class tt_driver_class;
extern const FT_Module_Class t1_driver_class;
extern const FT_Module_Class cff_driver_class;
extern const FT_Module_Class t1cid_driver_class;
extern const FT_Module_Class pfr_driver_class;
extern const FT_Module_Class t42_driver_class;
extern const FT_Module_Class winfnt_driver_class;
extern const FT_Module_Class pcf_driver_class;
extern const FT_Module_Class bdf_driver_class;
extern const FT_Module_Class sfnt_module_class;
extern const FT_Module_Class pshinter_module_class;
extern const FT_Module_Class psaux_module_class;
extern const FT_Module_Class psnames_module_class;
}

namespace kernova {
namespace {

// Each list keeps FreeType's own order, in which opening a font asks the drivers: a font that the
// first drivers refuse reaches the others in the order a library of all modules asks them.
const FT_Module_Class* const kFirstModules[] = {
    &tt_driver_class,   &t1_driver_class,       &cff_driver_class,   &t1cid_driver_class,
    &sfnt_module_class, &pshinter_module_class, &psaux_module_class, &psnames_module_class};
const FT_Module_Class* const kOtherDrivers[] = {&pfr_driver_class, &t42_driver_class,
                                                &winfnt_driver_class, &pcf_driver_class,
                                                &bdf_driver_class};

// FreeType's default allocator does the same: C's allocation functions.
void* Allocate(FT_Memory, long size) { return std::malloc(static_cast<size_t>(size)); }
void Free(FT_Memory, void* block) { std::free(block); }
void* Reallocate(FT_Memory, long, long size, void* block) {
  return std::realloc(block, static_cast<size_t>(size));
}

bool AddModules(FT_Library ft, const FT_Module_Class* const* first, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (FT_Add_Module(ft, first[i]) != 0) return false;
  // The modules' properties from FREETYPE_PROPERTIES, as a library of all modules sets them.
  FT_Set_Default_Properties(ft);
  return true;
}

}  // namespace

// The formats documents embed (TrueType, Type 1, CFF and OpenType, CID-keyed Type 1) need four
// drivers; starting every FreeType module in each process made nearly all of FreeType's code
// resident.
Library::Library() {
  memory.alloc = Allocate;
  memory.free = Free;
  memory.realloc = Reallocate;
  if (FT_New_Library(&memory, &ft) != 0) {
    ft = nullptr;
    return;
  }
  if (!AddModules(ft, kFirstModules, std::size(kFirstModules))) {
    FT_Done_Library(ft);
    ft = nullptr;
  }
}

Library::~Library() {
  if (ft) FT_Done_Library(ft);
}

FT_Error Library::NewFace(const uint8_t* data, size_t size, long index, FT_Face* face) {
  if (size > static_cast<size_t>(std::numeric_limits<FT_Long>::max()))
    return FT_Err_Invalid_Argument;
  const auto open = [&] {
    return FT_New_Memory_Face(ft, data, static_cast<FT_Long>(size), index, face);
  };
  FT_Error error = open();
  if (error == FT_Err_Unknown_File_Format && !allDrivers) {
    allDrivers = true;
    if (!AddModules(ft, kOtherDrivers, std::size(kOtherDrivers))) return error;
    error = open();
  }
  return error;
}

}  // namespace kernova
