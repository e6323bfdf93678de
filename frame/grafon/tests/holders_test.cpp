/*
 * Runs holders, creators and typed getters of the graphics manager's objects through whole round
 * trips. A creator returns a raw container, Adopt wraps it, an Init call binds it to the table for
 * its kind, and a getter reads its parts back into other holders. Info gives the recorded state of
 * an object, so the tests can check which argument landed where and which flag word was passed.
 * Failures inside holders and getters don't throw here; they leave a noted error that
 * TakeErrorMessage returns.
 */
#include <cstddef>

#include "frame/grafon/tests/grafon_env.h"
#include "frame/grafon_client/grafon_objects.h"

namespace {

// The first argument picks the family, 1 being RGB as in the pixel record tests; of the five
// booleans the second alone is set.
CTesselContainerRef NewRGBSpace() {
  CTesselContainerRef space;
  space.InitNewGrafonBaseColorSpace(1, false, true, false, false, false);
  return space;
}

// The expected numbers hold for 8-byte pointers: data fills bytes 8 to 15 and paletteData 32 to
// 39, which gives the size of 40 with no tail padding. The digits in value12, value18 and value20
// are not offsets in this layout; those fields sit at 16, 22 and 24.
TEST(GrafonRecordTest, RecordsKeepTheirFieldsInOrderWithNativeWidths) {
  EXPECT_EQ(sizeof(CTesselContainerRef), 2 * sizeof(void*));
  EXPECT_EQ(sizeof(CGrafonPortRef), 4 * sizeof(void*));
  EXPECT_EQ(sizeof(CGrafonObjectRec), 4 * sizeof(void*));
  EXPECT_EQ(offsetof(GrafonPixelRecord, data), 8u);
  EXPECT_EQ(offsetof(GrafonPixelRecord, value12), 16u);
  EXPECT_EQ(offsetof(GrafonPixelRecord, flags), 20u);
  EXPECT_EQ(offsetof(GrafonPixelRecord, value18), 22u);
  EXPECT_EQ(offsetof(GrafonPixelRecord, value20), 24u);
  EXPECT_EQ(offsetof(GrafonPixelRecord, paletteHigh), 28u);
  EXPECT_EQ(offsetof(GrafonPixelRecord, paletteData), 32u);
  EXPECT_EQ(sizeof(GrafonPixelRecord), 40u);
}

TEST_F(GrafonTest, PixelRecordFamiliesAboveThreeMakeNoImage) {
  const struct {
    uint16_t flags;
    // Flags 0 to 3 are the accepted families. 8 and 11 both carry bit 3, and 0x18 carries it
    // together with bit 4, so the extra bit must not turn a refused family into an accepted one.
    bool image;
  } cases[] = {{0, true}, {1, true}, {2, true}, {3, true}, {8, false}, {11, false}, {0x18, false}};
  for (const auto& c : cases) {
    // The braces zero the whole record, so no pixel data and no palette are set and the outcome
    // depends on flags and bounds.
    GrafonPixelRecord record{};
    record.flags = c.flags;
    record.bounds[2] = 4;
    record.bounds[3] = 2;
    CTesselContainerRef image = Adopt(GrafonNewImageFromPixelRecord(record, {}, nullptr));
    EXPECT_EQ(!image.Empty(), c.image) << c.flags;
    // Refused families end here, since the steps below need a live image.
    if (image.Empty()) continue;
    CTesselContainerRef space, bound;
    // A second holder over the same object is bound to the image table, which the colour space
    // getter works through.
    bound.InitGrafonImage(image.Get());
    bound.GrafonImageGetColorSpace(space);
    EXPECT_EQ(
        TesselSlot<GrafonGetIntProc>(space.Procs(), GrafonColorSpaceSlot::GetFamily)(space.Get()),
        c.flags & 3);
    // A base colour space: the second boolean set, bit 4 absent.
    EXPECT_EQ(Info(space.Get()).flags, 2);
  }
  EXPECT_FALSE(CoreHasPendingTesselError());
}

TEST_F(GrafonTest, APaletteWithoutDataKeepsTheImageOptions) {
  unsigned char pixels[8] = {};
  // Eight entries of four bytes each, which matches a highest palette index of 7 below.
  const unsigned char palette[4 * 8] = {};
  GrafonPixelRecord record{};
  record.bounds[2] = 8;
  record.bounds[3] = 1;
  record.data = pixels;
  record.flags = 0x5A11;  // RGB, bit 4, options 0x5A00
  record.value12 = 12;
  record.value18 = 18;
  // The field at 20 reaches NewImage as its decode argument, which the graphics manager reads as
  // an array of decode pairs: none here.
  record.value20 = 0;
  record.paletteHigh = 7;
  CTesselContainerRef last = NewRGBSpace();
  TesselContainer lastObject = last.Get();
  // The address of lastObject is passed, and the container it points to must turn up as the second
  // object the image holds.
  CTesselContainerRef plain = Adopt(GrafonNewImageFromPixelRecord(record, {}, &lastObject));
  ASSERT_FALSE(plain.Empty());
  const GrafonObjectInfo& info = Info(plain.Get());
  EXPECT_EQ(info.values[2], 8);  // right
  EXPECT_EQ(info.values[4], 18);
  EXPECT_EQ(info.values[5], 12);
  EXPECT_EQ(info.values[6], 0x5A00);
  EXPECT_EQ(info.values[7], 0);
  EXPECT_EQ(info.held[1], lastObject);
  EXPECT_EQ(Info(info.held[0]).kind, 1);   // RGB, not indexed
  EXPECT_EQ(Info(info.held[0]).flags, 3);  // bit 4 and the second boolean

  record.paletteData = palette;
  // With palette data the option bits change place: 0x5A00 goes to the flags of the indexed space,
  // and the image's own option word, 0x5A00 without a palette, becomes 0.
  CTesselContainerRef indexed = Adopt(GrafonNewImageFromPixelRecord(record, {}, nullptr));
  ASSERT_FALSE(indexed.Empty());
  const GrafonObjectInfo& space = Info(Info(indexed.Get()).held[0]);
  EXPECT_EQ(space.values[0], reinterpret_cast<intptr_t>(palette));
  EXPECT_EQ(space.values[1], 7);
  EXPECT_EQ(space.values[2], 4);  // bytes per entry beyond gray
  EXPECT_EQ(space.flags, 0x5A00);
  EXPECT_EQ(Info(indexed.Get()).values[6], 0);

  // The pixels are wrapped in a shared buffer that lives with the image.
  CTesselContainerRef image;
  // The buffer getter is an image slot, so the object is bound as an image before its table is
  // used.
  image.InitGrafonImage(indexed.Get());
  auto buffer = TesselSlot<GrafonGetObjectProc>(image.Procs(), GrafonImageSlot::GetSharedBuffer);
  EXPECT_NE(buffer(image.Get()), nullptr);
}

TEST_F(GrafonTest, AProfileHolderMakesACalibratedSpaceForTheImage) {
  CTesselContainerRef profile;
  profile.InitNewGrafonCMYKProfile(nullptr, 0, false, 0);
  GrafonPixelRecord record{};
  // 0x12 is family 2 with bit 4 set.
  record.flags = 0x12;
  record.bounds[2] = 1;
  CTesselContainerRef image = Adopt(GrafonNewImageFromPixelRecord(record, profile, nullptr));
  ASSERT_FALSE(image.Empty());
  const GrafonObjectInfo& space = Info(Info(image.Get()).held[0]);
  // The profile switches the maker to the calibrated one, and the profile becomes the first object
  // the space holds. Bit 4 gives flags 1 here, while the base RGB space of the palette test shows
  // 3 because its second boolean is set too.
  EXPECT_STREQ(space.maker, "NewCalColorSpace");
  EXPECT_EQ(space.held[0], profile.Get());
  EXPECT_EQ(space.flags, 1);
  CTesselContainerRef cs, back, bound;
  bound.InitGrafonImage(image.Get());
  // The colour space getter returns the holder it filled, so the profile can be asked for in the
  // same expression while cs stays usable afterwards.
  bound.GrafonImageGetColorSpace(cs).ColorSpaceGetProfile(back);
  // A holder may be built again over its own object.
  cs.InitGrafonColorSpace(cs.Get());
  EXPECT_FALSE(cs.Empty());
  EXPECT_EQ(back.Get(), profile.Get());
  EXPECT_EQ(back.Procs(), GetGrafonColorProfileProcs());
}

TEST_F(GrafonTest, ThresholdHalftonesAlwaysCarryAStream) {
  CTesselContainerRef transfer;
  const float domain[] = {0, 1};
  transfer.InitNewGrafonFunction(1, domain, 1, domain, nullptr);
  CTesselContainerRef bare;
  // The adopting temporary ends with this statement, so bare must hold a reference of its own for
  // the halftone to live on. The third argument, the stream, is null on purpose.
  bare.InitGrafonHalftone(Adopt(GrafonNewHalftoneType6(4, 5, nullptr, transfer.Get(), 9)).Get());
  ASSERT_FALSE(bare.Empty());
  GrafonThresholdParams params;
  CTesselContainerRef gotTransfer;
  GrafonHalftoneGetType6Params(bare, params, gotTransfer);
  EXPECT_EQ(params.width, 4);
  EXPECT_EQ(params.height, 5);
  EXPECT_EQ(params.values[0], 9);
  // No stream was given, yet the getter must deliver one that can be positioned, so readers of
  // params need no null case.
  EXPECT_FALSE(params.stream.Empty());
  EXPECT_NE(params.stream.Positionable(), nullptr);
  EXPECT_EQ(gotTransfer.Get(), transfer.Get());

  // Declared outside the block so that its sizes and stream outlast the halftone and the local
  // stream holder.
  GrafonThreshold16Params with16;
  {
    TesselStreamRef stream = TesselNewMemoryStreamRef();
    ASSERT_FALSE(stream.Empty());
    CTesselContainerRef ht;
    ht.InitGrafonHalftone(
        Adopt(GrafonNewHalftoneType16(1, 2, 3, 4, stream.Get(), nullptr, 5)).Get());
    GrafonHalftoneGetType16Params(ht, with16, gotTransfer);
    // A stream that was supplied comes back as the same object, not as a substitute.
    EXPECT_EQ(with16.stream.Get(), stream.Get());
  }
  EXPECT_EQ(with16.sizes[3], 4);
  // Before the type 16 call this holder still had the type 6 transfer function, so being empty
  // shows that the getter clears an output it has nothing for.
  EXPECT_TRUE(gotTransfer.Empty());
  // A getter of the wrong type notes the error and still gives a stream.
  GrafonThresholdParams wrong;
  // bare is a type 6 halftone, asked here for type 10 parameters.
  GrafonHalftoneGetType10Params(bare, wrong, gotTransfer);
  EXPECT_FALSE(wrong.stream.Empty());
  EXPECT_EQ(TakeErrorMessage(), "not a threshold halftone of that type");
}

TEST_F(GrafonTest, HalftoneAndFunctionGettersWrapEachOutput) {
  const float domain[] = {0, 1};
  CTesselContainerRef spot;
  spot.InitNewGrafonFunction(2, domain, 1, domain, nullptr);
  CTesselContainerRef type1;
  type1.InitGrafonHalftone(
      Adopt(GrafonNewHalftoneType1(60, 45, spot.Get(), true, nullptr, 0)).Get());
  float frequency = 0, angle = 0;
  CTesselContainerRef gotSpot, gotTransfer;
  EXPECT_TRUE(GrafonHalftoneGetType1Params(type1, &frequency, &angle, gotSpot, gotTransfer));
  EXPECT_EQ(frequency, 60);
  EXPECT_EQ(angle, 45);
  // Each output is bound to the table of its own kind, so the caller can use it without another
  // Init call.
  EXPECT_EQ(gotSpot.Procs(), GetGrafonFunctionProcs());
  EXPECT_TRUE(gotTransfer.Empty());

  CTesselContainerRef list = Adopt(GrafonNewHalftoneList(0, 0));
  CTesselContainerRef type5;
  type5.InitGrafonHalftone(Adopt(GrafonNewHalftoneType5(type1.Get(), list.Get(), 0)).Get());
  CTesselContainerRef first, gotList;
  GrafonHalftoneGetType5Params(type5, first, gotList);
  EXPECT_EQ(first.Get(), type1.Get());
  EXPECT_EQ(gotList.Procs(), GetGrafonHalftoneListProcs());

  const float bounds[] = {0.5f};
  CTesselContainerRef functions = Adopt(GrafonNewFunctionList(0));
  // One array serves as both bounds and encode; the structure stores bare pointers, so bounds and
  // functions must stay alive while it is used.
  GrafonStitchParams stitch{functions.Get(), bounds, bounds};
  CTesselContainerRef stitched;
  stitched.InitGrafonFunction(Adopt(GrafonNewStitchFunction(1, domain, 1, domain, &stitch)).Get());
  CTesselContainerRef gotFunctions;
  const float* gotBounds = nullptr;
  const float* gotEncode = nullptr;
  GrafonFunctionGetStitchData(stitched, gotFunctions, &gotBounds, &gotEncode);
  EXPECT_EQ(gotFunctions.Get(), functions.Get());
  EXPECT_EQ(gotFunctions.Procs(), GetGrafonFunctionListProcs());
  // This compares addresses, not numbers: the very array passed in has to come back.
  EXPECT_EQ(gotBounds, bounds);

  CTesselContainerRef pattern;
  pattern.InitGrafonPaint(
      Adopt(GrafonNewPatternServer(NewRGBSpace().Get(), 0, 0, 0, spot.Get(), 0, 0, 0)).Get());
  CTesselContainerRef cs, paints, fn;
  GrafonDisplayListPortRef port;
  // Starting from zeros means that the 1 found at index 3 was written by the getter.
  float matrix[6] = {};
  GrafonPaintGetPatternParameters(pattern, cs, port, paints, fn, matrix);
  EXPECT_FALSE(cs.Empty());
  EXPECT_TRUE(port.Empty());
  EXPECT_EQ(fn.Get(), spot.Get());
  EXPECT_EQ(matrix[3], 1.0f);
}

TEST_F(GrafonTest, PortRecordsCheckTheirObjectsAndAnErasedImagePortWasErasedOnce) {
  CTesselContainerRef image;
  image.InitGrafonImage(
      Adopt(GrafonNewImageAlloc(NewRGBSpace().Get(), 0, 0, 0, 0, 0, 0, nullptr, 0)).Get());
  CGrafonPortRef erased, plain;
  // The last argument asks for an erase of the new port; the two ports differ in that alone, and
  // their erase counts must be 1 and 0.
  GrafonNewRasterImagePort(erased, image, true);
  GrafonNewRasterImagePort(plain, image, false);
  ASSERT_FALSE(erased.Empty());
  EXPECT_EQ(Info(erased.Get()).eraseCount, 1);
  EXPECT_EQ(Info(plain.Get()).eraseCount, 0);
  EXPECT_EQ(erased.ExtraProcs(), GetGrafonRasterPortProcs());
  EXPECT_NE(erased.PortProcs(), nullptr);

  CTesselContainerRef got, second;
  // The second output goes by address and is emptied when the port has no second object to give.
  erased.RasterPortGetImage(got, 0, 0, &second);
  EXPECT_EQ(got.Get(), image.Get());
  EXPECT_TRUE(second.Empty());

  // A GState port is no raster port; a retained port record binds both port tables.
  CGrafonPortRef notRaster;
  notRaster.InitRasterPort(Adopt(GrafonNewGStatePort()));
  EXPECT_TRUE(notRaster.Empty());
  CGrafonPortRef retained(erased.Get());
  EXPECT_EQ(retained.GStateProcs(), erased.GStateProcs());
  CGrafonPortRef copy = retained;
  EXPECT_EQ(copy.Get(), erased.Get());

  // A failing erase does not undo the port: the holder is still filled, and the failure shows up
  // as a noted error.
  GrafonTestFailMember("Erase");
  CGrafonPortRef failed;
  GrafonNewRasterImagePort(failed, image, true);
  EXPECT_FALSE(failed.Empty());
  EXPECT_EQ(TakeErrorMessage(), "Erase");
}

TEST_F(GrafonTest, DisplayListPortsTakeFlagsFromTheirTwoBooleans) {
  CTesselContainerRef port;
  port.InitGrafonPort(Adopt(GrafonNewBitmapPort(1, 1)).Get());
  ASSERT_FALSE(port.Empty());
  const struct {
    bool first, second;
    int32_t flags;
  } cases[] = {{false, false, 0}, {true, false, 14}, {false, true, 1}, {true, true, 15}};
  for (const auto& c : cases) {
    GrafonDisplayListPortRef list;
    list.InitNew(port, c.first, c.second);
    ASSERT_FALSE(list.Empty());
    EXPECT_EQ(list.Procs(), GetGrafonDisplayListPortProcs());
    EXPECT_EQ(TesselSlot<GrafonGetIntProc>(
                  list.Procs(), GrafonDisplayListPortSlot::GetOptions)(list.Port().Get()),
              c.flags);
  }
  GrafonDisplayListPortRef none;
  // With no port to build on, the holder stays empty and the reason is noted instead of being
  // returned.
  none.InitNew(CTesselContainerRef(), true, true);
  EXPECT_TRUE(none.Empty());
  EXPECT_EQ(TakeErrorMessage(), "display list over no port");
}

TEST_F(GrafonTest, TheFlattenerWalksItsTilesOverOneFlatteningPort) {
  const float reals[5] = {1, 2, 3, 4, 5};
  GrafonFlatSettingsRef settings;
  settings.InitNew(7, reals, 8);
  ASSERT_FALSE(settings.Settings().Empty());
  settings.SetMaxImageSize(1000);
  settings.SetAdaptiveThreshold(3);
  // The value read back later is 5, the second argument, and not the leading boolean.
  settings.SetUseComplexRegions(true, 5, false);
  // Reads a setting straight through its table slot, which checks the setters without relying on a
  // matching getter in the holder.
  auto get = [&](uint32_t slot) {
    return TesselSlot<GrafonFlatSettingsGetValueProc>(settings.Settings().Procs(),
                                                      slot)(settings.Settings().Get());
  };
  EXPECT_EQ(get(GrafonFlatSettingsSlot::GetMaxImageSize), 1000);
  EXPECT_EQ(get(GrafonFlatSettingsSlot::GetAdaptiveThreshold), 3);
  EXPECT_EQ(get(GrafonFlatSettingsSlot::GetUseComplexRegions), 5);
  EXPECT_EQ(Info(settings.Settings().Get()).reals[4], 5.0f);

  CTesselContainerRef port = Adopt(GrafonNewGStatePort());
  GrafonFlatteningPortManagerRef manager;
  // A page box, tiling mode 1, two columns of one row.
  const float pageBox[4] = {0, 0, 612, 792};
  // The page box travels as an integer holding the array's address, so pageBox has to stay in
  // scope while the manager may read it.
  manager.InitNew(port, settings, reinterpret_cast<intptr_t>(pageBox), 1, 2.0f, 1.0f);
  ASSERT_FALSE(manager.Empty());
  // The first tile is current once the manager is made; NextTile moves on while tiles remain.
  int tiles = 0;
  // A leading test on NextTile would skip the first tile. Here the body handles tile one, NextTile
  // returns true, the body handles tile two, and NextTile returns false, which leaves tiles at 2.
  do {
    ++tiles;
    GrafonFlatteningPortRef flat;
    manager.GetPortForCurrentTile(flat);
    ASSERT_FALSE(flat.Empty());
    EXPECT_EQ(flat.ExtraProcs(), GetGrafonFlatteningPortProcs());
    CTesselContainerRef composite;
    EXPECT_FALSE(flat.GetCompositeColorSpace(composite).Empty());
    // Replaying the tile into no port fails, and the error is noted.
    EXPECT_FALSE(flat.ShowPageB(0, 0));
    EXPECT_NE(TakeErrorMessage(), "");
  } while (manager.NextTile());
  EXPECT_EQ(tiles, 2);

  GrafonFlatteningPortRef made;
  made.InitNew(reinterpret_cast<intptr_t>(settings.Settings().Get()), 0, 0);
  EXPECT_FALSE(made.Empty());
  GrafonFlatteningPortRef verified;
  // The true asks for a check of the object's kind, so a port of another kind leaves the holder
  // empty.
  verified.InitExisting(port.Get(), true);  // a GState port is no flattening port
  EXPECT_TRUE(verified.Empty());
}

TEST_F(GrafonTest, ObjectRecordsCopyTheirWordsWithAReference) {
  CGrafonObjectRec a, b;
  a.holder.InitGrafonOPI(Adopt(GrafonNewOPI(0, 0, 0, 0, false, 0, 0, 0)).Get());
  a.second = GetGrafonOPIProcs();
  b.Assign(a);
  // Dropping the source first is what makes the next check meaningful: b can live on its own
  // reference alone.
  a.holder.Release();
  EXPECT_FALSE(b.holder.Empty());  // b keeps its own reference
  EXPECT_EQ(b.holder.Procs(), GetGrafonOPIProcs());
  EXPECT_EQ(b.second, GetGrafonOPIProcs());
}

TEST_F(GrafonTest, SharedBufferAssignmentMovesReferencesAndBothCopiesShareData) {
  char data[4] = {1, 2, 3, 4};
  {
    CTesselSharedBuffer a(4, data, nullptr, 0);
    ASSERT_NE(a.Get(), nullptr);
    // Equal addresses show that the buffer wraps the caller's memory without copying, so data is
    // declared outside the block and outlives the buffers.
    EXPECT_EQ(a.Data(), data);
    EXPECT_EQ(a.Size(), 4u);
    CTesselSharedBuffer b;
    b = a;
    // Self-assignment, which must not drop the reference that b already has.
    b = *&b;
    EXPECT_EQ(b.Get(), a.Get());
    EXPECT_EQ(b.Data(), data);
    // A separate buffer of size zero still counts as a buffer until the assignment below replaces
    // it.
    CTesselSharedBuffer c(0, data, nullptr, 0);
    c = a;  // drops its own buffer
    // Three holders share one buffer and the one made for c is gone, so the count is 1; leaving
    // the block brings it to 0.
    EXPECT_EQ(TesselAudit().sharedBuffers, 1);
  }
  EXPECT_EQ(TesselAudit().sharedBuffers, 0);
}

}  // namespace
