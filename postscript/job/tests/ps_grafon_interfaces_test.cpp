// The graphics-manager interfaces the print path calls resolve whole against the stand-in.
#include <string>

#include "frame/grafon/tests/grafon_env.h"

namespace {

class PrintPathInterfacesTest : public GrafonTest {};

TEST_F(PrintPathInterfacesTest, EveryListedInterfaceResolves) {
  struct Row {
    const char* what;
    TesselProcs (*get)();
  };
  const Row rows[] = {
      {"flattening-port manager", GetGrafonFlatteningPortManagerProcs},
      {"flattening port", GetGrafonFlatteningPortProcs},
      {"flattener settings", GetGrafonFlatSettingsProcs},
      {"GState port", GetGrafonNewGStatePortProcs},
      {"colour space", GetGrafonColorSpaceProcs},
      {"colour profile", GetGrafonColorProfileProcs},
      {"new colour profile", GetGrafonNewColorProfileProcs},
      {"image", GetGrafonImageProcs},
      {"new virtual image", GetGrafonNewVirtualImageProcs},
      {"paint", GetGrafonPaintProcs},
      {"function", GetGrafonFunctionProcs},
      {"function list", GetGrafonFunctionListProcs},
      {"halftone", GetGrafonHalftoneProcs},
      {"halftone list", GetGrafonHalftoneListProcs},
      {"data source", GetGrafonDataSourceProcs},
      {"dictionary", GetGrafonNewDictionaryProcs},
      {"raster port", GetGrafonRasterPortProcs},
      {"display-list port", GetGrafonDisplayListPortProcs},
  };
  for (const Row& row : rows) EXPECT_NE(row.get(), nullptr) << row.what;
}

}  // namespace
