// The graphics-manager interfaces the print path calls resolve whole against the stand-in, and one
// member of each answers for objects of its kind as the print path relies on.
#include "frame/grafon/grafon_creators.h"
#include "frame/grafon/tests/grafon_env.h"

namespace {

// Member slot of a table as the function the stand-in serves there.
template <class Result, class... Args>
Result Call(TesselProcs table, uint32_t slot, Args... args) {
  // Args are deduced from the values passed, and they form the function type the slot is cast to,
  // so each argument must already have the exact type the member expects. That is why callers
  // write intptr_t{0} or a cast null pointer: a plain 0 would deduce int and a bare nullptr
  // std::nullptr_t, giving a call through the wrong type.
  return TesselSlot<Result (*)(Args...)>(table, slot)(args...);
}

// Fixture for calling members by slot number. Made covers creators whose first parameter receives
// the new object; creators that return it last are called directly and their result is adopted by
// hand.
class PrintPathInterfacesTest : public GrafonTest {
 protected:
  // A new object from a creator member that takes its result word first.
  template <class... Args>
  CTesselContainerRef Made(TesselProcs table, uint32_t slot, Args... args) {
    // Starts as null, so a creator that fails without writing leaves null to adopt, and the caller
    // can test Empty(). The check is an EXPECT because an ASSERT cannot be used in a function that
    // returns a value.
    TesselContainer out = nullptr;
    EXPECT_EQ(Call<TesselErr>(table, slot, &out, args...), nullptr);
    return Adopt(out);
  }
};

TEST_F(PrintPathInterfacesTest, EveryListedInterfaceResolves) {
  // The label serves only the failure message, since a null table alone would not tell which
  // getter gave it.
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
  // EXPECT lets the loop go on, so one run names every interface that fails to resolve.
  for (const Row& row : rows) EXPECT_NE(row.get(), nullptr) << row.what;
}

// Objects are built on one another, so the order of the steps matters: settings feed the
// flattening port and the manager, the colour space feeds the image and the paint. The holders are
// locals and go in reverse order, so a dependent object's holder is released before those it was
// made from.
TEST_F(PrintPathInterfacesTest, OneMemberOfEachAnswersForItsObjects) {
  // GState port, flattener settings, flattening port and its manager.
  const CTesselContainerRef gstate =
      Made(GetGrafonNewGStatePortProcs(), GrafonNewGStatePortSlot::NewPort);
  // Later steps pass this port to the manager and use it as the wrong-kind object, so the test
  // stops here if it is missing.
  ASSERT_FALSE(gstate.Empty());
  const TesselProcs settingsTable = GetGrafonFlatSettingsProcs();
  TesselContainer madeSettings = nullptr;
  // NewSettings takes its result word last, so Made does not fit. The raw pointer is adopted right
  // after the check and from then on the holder owns it.
  ASSERT_EQ(Call<TesselErr>(settingsTable, GrafonFlatSettingsSlot::NewSettings, intptr_t{0}, 150.0f,
                            300.0f, 800.0f, 0.0f, 0.0f, intptr_t{0}, &madeSettings),
            nullptr);
  const CTesselContainerRef settings = Adopt(madeSettings);
  EXPECT_EQ(Call<TesselErr>(settingsTable, GrafonFlatSettingsSlot::SetMaxImageSize, settings.Get(),
                            intptr_t{4096}),
            nullptr);
  // Reading back the 4096 just set shows that both slots work on the same object.
  EXPECT_EQ(Call<intptr_t>(settingsTable, GrafonFlatSettingsSlot::GetMaxImageSize, settings.Get()),
            4096);
  // The settings travel as an integer holding their address; the settings holder stays in scope
  // until the end of the test.
  const CTesselContainerRef flat =
      Adopt(GrafonNewFlatPort(reinterpret_cast<intptr_t>(settings.Get()), 0, 0));
  ASSERT_FALSE(flat.Empty());
  const TesselProcs flatTable = GetGrafonFlatteningPortProcs();
  EXPECT_EQ(Call<uint8_t>(flatTable, GrafonFlatteningPortSlot::IsFlatteningPort, flat.Get()), 1);
  // The negative case matters: a member that answered 1 for everything would pass the line above.
  EXPECT_EQ(Call<uint8_t>(flatTable, GrafonFlatteningPortSlot::IsFlatteningPort, gstate.Get()), 0);
  // Handed to NewManager as an address in an integer, so the array has to be alive during that
  // call.
  const float box[4] = {0, 0, 612, 792};
  TesselContainer madeManager = nullptr;
  const TesselProcs managerTable = GetGrafonFlatteningPortManagerProcs();
  ASSERT_EQ(Call<TesselErr>(managerTable, GrafonFlatteningPortManagerSlot::NewManager, gstate.Get(),
                            settings.Get(), reinterpret_cast<intptr_t>(box), intptr_t{1}, 2.0f,
                            3.0f, &madeManager),
            nullptr);
  const CTesselContainerRef manager = Adopt(madeManager);
  // The expected 6 is the product of the 2.0f and 3.0f given to NewManager.
  EXPECT_EQ(
      Call<int32_t>(managerTable, GrafonFlatteningPortManagerSlot::GetNumberOfTiles, manager.Get()),
      6);

  // Colour: a profile of its family and components, a space of its family, an image and a
  // paint over the space.
  const CTesselContainerRef gray =
      Made(GetGrafonNewColorProfileProcs(), GrafonNewColorProfileSlot::NewGrayProfile,
           static_cast<const void*>(nullptr), intptr_t{0}, uint8_t{0}, intptr_t{0});
  ASSERT_FALSE(gray.Empty());
  EXPECT_EQ(Call<int32_t>(GetGrafonColorProfileProcs(), GrafonColorProfileSlot::GetNumComponents,
                          gray.Get()),
            1);
  const CTesselContainerRef rgb =
      Adopt(GrafonNewBaseColorSpace(1, false, true, false, false, false));
  // The family read back is the 1 given as first argument when the space was made.
  EXPECT_EQ(Call<int32_t>(GetGrafonColorSpaceProcs(), GrafonColorSpaceSlot::GetFamily, rgb.Get()),
            1);
  const CTesselContainerRef image =
      Adopt(GrafonNewImageAlloc(rgb.Get(), 0, 0, 0, 0, 0, 0, nullptr, 0));
  // Compares pointers: the image must answer with the very space it was made over, not an equal
  // one. The paint below is held to the same rule.
  EXPECT_EQ(
      Call<TesselContainer>(GetGrafonImageProcs(), GrafonImageSlot::GetColorSpace, image.Get()),
      rgb.Get());
  const CTesselContainerRef tile =
      Made(GetGrafonNewVirtualImageProcs(), GrafonNewVirtualImageSlot::NewVirtualImageTile,
           image.Get(), intptr_t{0}, intptr_t{0});
  EXPECT_FALSE(tile.Empty());
  const CTesselContainerRef paint = Adopt(GrafonNewConstantServer(rgb.Get(), 0));
  EXPECT_EQ(
      Call<TesselContainer>(GetGrafonPaintProcs(), GrafonPaintSlot::GetColorSpace, paint.Get()),
      rgb.Get());

  // A function, a list that takes it, a halftone and a list that takes it.
  const float unit[] = {0, 1};
  const float c0 = 0, c1 = 1;
  // Holds the addresses of c0 and c1 rather than their values, so both must outlive the call that
  // makes the function.
  const GrafonExponentialParams exponential = {&c0, &c1, 1};
  const CTesselContainerRef function =
      Adopt(GrafonNewInterpFunction(1, unit, 1, unit, &exponential));
  EXPECT_EQ(Call<int32_t>(GetGrafonFunctionProcs(), GrafonFunctionSlot::GetDimIn, function.Get()),
            1);
  const CTesselContainerRef functions = Adopt(GrafonNewFunctionList(0));
  const TesselProcs functionList = GetGrafonFunctionListProcs();
  EXPECT_EQ(Call<TesselErr>(functionList, GrafonFunctionListSlot::AddFunction, functions.Get(),
                            function.Get()),
            nullptr);
  // The list was empty when made, so a count of 1 shows that AddFunction took effect, beyond
  // returning no error.
  EXPECT_EQ(Call<int32_t>(functionList, GrafonFunctionListSlot::GetNumFunctions, functions.Get()),
            1);
  const CTesselContainerRef halftone =
      Adopt(GrafonNewHalftoneType1(60, 45, nullptr, false, nullptr, 0));
  EXPECT_EQ(Call<int32_t>(GetGrafonHalftoneProcs(), GrafonHalftoneSlot::GetType, halftone.Get()),
            1);
  const CTesselContainerRef halftones = Adopt(GrafonNewHalftoneList(0, 0));
  const TesselProcs halftoneList = GetGrafonHalftoneListProcs();
  // The typed empty atom keeps the deduced parameter a TesselAtom.
  EXPECT_EQ(Call<TesselErr>(halftoneList, GrafonHalftoneListSlot::AddHalftone, halftones.Get(),
                            halftone.Get(), TesselAtom{}),
            nullptr);
  EXPECT_EQ(Call<int32_t>(halftoneList, GrafonHalftoneListSlot::GetNumHalftones, halftones.Get()),
            1);

  // A data source's parameters are asked of data sources only.
  const uint8_t* bytes = nullptr;
  int32_t length = -1;
  // The GState port is deliberately the wrong kind of object, so the call has to answer with an
  // error.
  TesselErr refused = Call<TesselErr>(GetGrafonDataSourceProcs(),
                                      GrafonDataSourceSlot::GetSampleFunctionDataSourceParameters,
                                      gstate.Get(), &bytes, &length);
  EXPECT_NE(refused, nullptr);
  // The returned error belongs to the caller and has to be released here.
  TesselErrorRelease(refused);

  // A dictionary; a raster port and a display list over it.
  EXPECT_FALSE(Made(GetGrafonNewDictionaryProcs(), GrafonNewDictionarySlot::NewDictionary).Empty());
  // A one-by-one bitmap is enough: it is only asked for its kind and used as the port under the
  // display list.
  const CTesselContainerRef bitmap = Adopt(GrafonNewBitmapPort(1, 1));
  const TesselProcs raster = GetGrafonRasterPortProcs();
  EXPECT_EQ(Call<uint8_t>(raster, GrafonRasterPortSlot::IsRasterPort, bitmap.Get()), 1);
  EXPECT_EQ(Call<uint8_t>(raster, GrafonRasterPortSlot::IsRasterPort, gstate.Get()), 0);
  const TesselProcs displayList = GetGrafonDisplayListPortProcs();
  const CTesselContainerRef list =
      Made(displayList, GrafonDisplayListPortSlot::NewPort, bitmap.Get(), int32_t{5});
  ASSERT_FALSE(list.Empty());
  // The 5 given to NewPort comes back unchanged as the options.
  EXPECT_EQ(Call<int32_t>(displayList, GrafonDisplayListPortSlot::GetOptions, list.Get()), 5);
  EXPECT_EQ(Call<uint8_t>(displayList, GrafonDisplayListPortSlot::IsDisplayListPort, list.Get()),
            1);
}

}  // namespace
