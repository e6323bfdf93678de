// Graphics-manager holders of the content machine, the port record, the thin port wrappers, the
// shading readers and the print-port holder, over the stand-in's recording and null ports.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "frame/grafon/grafon_creators.h"
#include "frame/grafon/tests/grafon_env.h"
#include "imaging/ip_grafon_wrappers.h"

namespace {

// The stand-in's start registers its drawing ports, and its audit counts them.
class HolderTest : public GrafonTest {
 protected:
  // The holders local to a test are gone by now, so a count other than zero means that some port
  // reference was never given up.
  void TearDown() override {
    PDPSPrintPortSetTableGetter(nullptr);
    EXPECT_EQ(GrafonAuditLivePorts(), 0);
    GrafonTest::TearDown();
  }
  // A port with its port table bound, as the machine gets it.
  static CTesselContainerRef Port(int32_t type, int32_t flags) {
    CTesselContainerRef port = Adopt(GrafonNewTestPort(type, flags));
    EXPECT_TRUE(BindGrafonPortProcs(port));
    return port;
  }
  // Records by default, so that Trace has something to read. When the port is refused, the
  // returned record is empty rather than an error.
  static CGrafonPortRef GStatePort(int32_t type = 1, int32_t flags = kGrafonPortRecording) {
    CGrafonPortRef record;
    record.InitGStatePort(Port(type, flags));
    return record;
  }
  // Proc is the signature the slot is called through. Slot number and signature are given
  // separately, so a wrong pair still compiles; the caller has to match them. It serves only
  // procedures that return an error, and others are fetched with TesselSlot directly.
  template <class Proc, class... Args>
  static TesselErr Call(const CGrafonPortRef& port, uint32_t slot, Args... args) {
    return TesselSlot<Proc>(port.PortProcs(), slot)(port.Get(), args...);
  }
  static std::string Trace(const CGrafonPortRef& port) { return GrafonTestPortTrace(port.Get()); }
};

// With 8-byte pointers, 16 bytes are two words and 32 bytes are four. A field added to one of
// these holders shows up here.
TEST(HolderSizes, TwoWordHoldersAndThePortRecordOnLP64) {
  EXPECT_EQ(sizeof(CTesselContainerRef), 16u);
  EXPECT_EQ(sizeof(CGrafonPortRef), 32u);  // port, port table, GState table, extra table
  EXPECT_EQ(sizeof(PDPSPrintPortRef), 16u);
}

// The trace is compared while saves and restores still balance. The extra restore then has no save
// to undo and must return an error, which is also kept in the port.
TEST_F(HolderTest, RecordingPortTracesCallsInOrderAndRefusesAnUnbalancedRestore) {
  CGrafonPortRef port = GStatePort();
  ASSERT_FALSE(port.Empty());
  EXPECT_EQ(Call<GrafonPortProc>(port, GrafonPortMethod::GSave), nullptr);
  EXPECT_EQ(Call<GrafonPortRectProc>(port, GrafonPortMethod::Rect, 0.f, 0.f, 10.f, 20.5f), nullptr);
  EXPECT_EQ(Call<GrafonPortProc>(port, GrafonPortMethod::Clip), nullptr);
  EXPECT_EQ(Call<GrafonPortProc>(port, GrafonPortMethod::GRestore), nullptr);
  EXPECT_EQ(Trace(port), "GSave\nRect 0 0 10 20.5\nClip\nGRestore\n");
  TesselErr error = Call<GrafonPortProc>(port, GrafonPortMethod::GRestore);
  ASSERT_NE(error, nullptr);
  // The returned error and the one kept by the port are released separately, each by the caller
  // who received it.
  TesselErrorRelease(error);
  // The port keeps its first error until asked for it.
  TesselErr pending = Call<GrafonPortGetTesselErrorProc>(port, GrafonPortMethod::GetTesselError);
  EXPECT_NE(pending, nullptr);
  TesselErrorRelease(pending);
  // Asking hands the kept error over and clears it, so a second request finds nothing.
  EXPECT_EQ(Call<GrafonPortGetTesselErrorProc>(port, GrafonPortMethod::GetTesselError), nullptr);
}

TEST_F(HolderTest, PortsKeepTypeMatrixAndStateStack) {
  CGrafonPortRef recording = GStatePort(3);
  CGrafonPortRef null = GStatePort(4, 0);
  // Fetched directly, because this procedure returns a number and not the error that Call expects.
  EXPECT_EQ(TesselSlot<GrafonPortGetPortTypeProc>(recording.PortProcs(),
                                                  GrafonPortMethod::GetPortType)(recording.Get()),
            3);
  EXPECT_EQ(TesselSlot<GrafonPortGetPortTypeProc>(null.PortProcs(),
                                                  GrafonPortMethod::GetPortType)(null.Get()),
            4);
  const float scale[6] = {2, 0, 0, 2, 5, 7};
  const float shift[6] = {1, 0, 0, 1, 1, 1};
  float got[6] = {};
  // The matrix procedures come from the GState table of the record, while save, restore and concat
  // come from its port table. Both act on the same port.
  auto vkt = TesselSlot<GrafonGStatePortGetMatrixProc>(null.GStateProcs(),
                                                       GrafonGStatePortMethod::GetVKTMatrix);
  auto set =
      TesselSlot<GrafonPortMatrixProc>(null.GStateProcs(), GrafonGStatePortMethod::SetMatrix);
  EXPECT_EQ(set(null.Get(), scale), nullptr);
  EXPECT_EQ(Call<GrafonPortProc>(null, GrafonPortMethod::GSave), nullptr);
  // The new matrix is applied before the old one: the shift by 1 is doubled first, giving 5 + 2 =
  // 7 and 7 + 2 = 9. The opposite order would give 6 and 8.
  EXPECT_EQ(Call<GrafonPortMatrixProc>(null, GrafonPortMethod::Concat, shift), nullptr);
  EXPECT_EQ(vkt(null.Get(), got), nullptr);
  EXPECT_EQ(got[4], 7.f);
  EXPECT_EQ(got[5], 9.f);
  EXPECT_EQ(GrafonTestPortDepth(null.Get()), 1);
  EXPECT_EQ(Call<GrafonPortProc>(null, GrafonPortMethod::GRestore), nullptr);
  EXPECT_EQ(vkt(null.Get(), got), nullptr);
  // Back to the value set before the save, so the concat changed only the saved level above it.
  EXPECT_EQ(got[4], 5.f);
  // A null port keeps no trace.
  EXPECT_EQ(Trace(null), "");
}

// One start with two ends: the first end closes the group without error, and the second finds none
// open. The failure is read as a pending error, and the trace still shows both end calls.
TEST_F(HolderTest, EndingAGroupThatIsNotOpenLeavesTheErrorPending) {
  CGrafonPortRef port = GStatePort();
  const float bounds[4] = {0, 0, 100, 50};
  GrafonPortStartTransparencyGroup(port, bounds, CTesselContainerRef(), true, false);
  GrafonPortEndTransparencyGroup(port);
  // Confirms that the balanced pair left nothing, so the message below can only come from the
  // second end.
  EXPECT_EQ(TakeErrorMessage(), "");
  GrafonPortEndTransparencyGroup(port);
  EXPECT_EQ(TakeErrorMessage(), "no transparency group open");
  EXPECT_EQ(Trace(port),
            "StartTransparencyGroup 0 0 100 50 none 1 0\nEndTransparencyGroup\n"
            "EndTransparencyGroup\n");
}

TEST_F(HolderTest, ThinWrappersCallTheirProcedure) {
  CGrafonPortRef port = GStatePort();
  CTesselContainerRef server;
  // Null and zero arguments are enough here, since the wrappers only need some object to pass on.
  // In the trace it reads "object", and an empty holder reads "none".
  server.InitNewGrafonAxialShadingServer(nullptr, 0, nullptr, 0, 0, 0, false);
  ASSERT_FALSE(server.Empty());
  // Setting and clearing share one port procedure and differ in its first word, 2 to set and 3 to
  // clear. The value 0x400000 is 4194304 in the trace.
  GrafonPortSetOption(port, 0x400000);
  GrafonPortClearOption(port, 0x400000);
  GrafonPortSetAlpha(port, 0.5f, true);
  GrafonPortSetAlphaServer(port, server, nullptr, false);
  GrafonPortSetHalftone(port, CTesselContainerRef());
  GrafonPortSetColorConvertOptions(port, server);
  GrafonPortShadingFill(port, server);
  EXPECT_EQ(Trace(port),
            "PortOptions 2 4194304\nPortOptions 3 4194304\nSetAlpha 0.5 1\n"
            "SetAlphaServer object none 0\nSetHalftone none\nSetColorConvertOptions object\n"
            "ShadingFill object\n");
  EXPECT_EQ(TakeErrorMessage(), "");
  // Wrappers on an empty record do nothing.
  GrafonPortShadingFill(CGrafonPortRef(), server);
}

TEST_F(HolderTest, PortThatIsNotAGStatePortGivesAnEmptyRecordAndIsDropped) {
  {
    // Binding the port table succeeds, and it is the GState step that refuses this port. The
    // record must then be wholly empty and not keep half of its tables.
    CGrafonPortRef record = GStatePort(1, kGrafonPortRecording | kGrafonPortNotGState);
    EXPECT_TRUE(record.Empty());
    EXPECT_EQ(record.GStateProcs(), nullptr);
  }
  EXPECT_EQ(GrafonAuditLivePorts(), 0);
  // The port is no raster port either.
  CGrafonPortRef raster;
  // Refusal works the same for the other kind: an ordinary recording port has no raster interface,
  // so the record stays empty.
  raster.InitRasterPort(Port(1, kGrafonPortRecording));
  EXPECT_TRUE(raster.Empty());
}

// Every holder must come out with the procedure table of its own kind, since later calls go
// through that table. The "InitNew" forms make an object, while the plain "Init" forms attach to
// one that exists and keep its identity.
TEST_F(HolderTest, HolderConstructorsBindTheirTables) {
  CTesselContainerRef list;
  list.InitNewGrafonFunctionList();
  EXPECT_EQ(list.Procs(), GetGrafonFunctionListProcs());
  EXPECT_STREQ(Info(list.Get()).maker, "NewFunctionList");
  CTesselContainerRef attached;
  attached.InitGrafonFunctionList(list.Get());
  EXPECT_EQ(attached.Get(), list.Get());

  const float domain[2] = {0, 1};
  const float range[6] = {0, 1, 0, 1, 0, 1};
  CTesselContainerRef calculator;
  GrafonCalcElement dupDup[2] = {{4, {.op = 11}}, {4, {.op = 11}}};  // { dup dup }
  const GrafonCalcProcedure program = {2, dupDup};
  // One input and three outputs: two duplications turn x into x x x, which matches the three pairs
  // in the range.
  calculator.InitNewGrafonPCFunction(1, domain, 3, range, &program);
  EXPECT_EQ(calculator.Procs(), GetGrafonFunctionProcs());
  EXPECT_STREQ(Info(calculator.Get()).maker, "NewPCFunction");

  CTesselContainerRef space;
  // The same function serves for both function arguments; the check below finds it among the
  // objects held by the new space.
  space.InitNewGrafonUcrBgColorSpace(2, calculator, calculator, true, false);
  EXPECT_EQ(space.Procs(), GetGrafonColorSpaceProcs());
  EXPECT_EQ(Info(space.Get()).held[1], calculator.Get());

  CTesselContainerRef image;
  image.InitNewGrafonImageAlloc(space, 0, 16, 0, 0, 0);
  EXPECT_EQ(image.Procs(), GetGrafonImageProcs());
  CTesselContainerRef imageSpace;
  // The result goes into the holder passed in, and it must be the very space the image was made
  // with, not an equal one.
  image.GrafonImageGetColorSpace(imageSpace);
  EXPECT_EQ(imageSpace.Get(), space.Get());
  CTesselContainerRef images;
  images.InitNewGrafonImageList(image);
  EXPECT_EQ(images.Procs(), GetGrafonImageListProcs());
  CTesselContainerRef imagesAgain;
  imagesAgain.InitGrafonImageList(images.Get());
  EXPECT_FALSE(imagesAgain.Empty());

  CTesselContainerRef source;
  source.InitGrafonDataSource(image.Get());
  EXPECT_EQ(source.Procs(), GetGrafonDataSourceProcs());
  CTesselContainerRef none;
  // A null object is accepted and simply leaves the holder empty.
  none.InitGrafonDataSource(nullptr);
  EXPECT_TRUE(none.Empty());
}

// Each maker runs twice. The first run succeeds and binds the paint table, and the second has its
// maker fail. The holder must then be empty and an error pending, but the paint interface must not
// be asked for again.
TEST_F(HolderTest, ShadingServerThatWasNotMadeStillBindsAndStaysEmpty) {
  struct Case {
    // The name under which the failure is armed, so it has to be the exact name of the maker that
    // the lambda reaches.
    const char* member;
    void (*make)(CTesselContainerRef&);
  } cases[] = {
      {"NewAxialShadingServer",
       [](CTesselContainerRef& h) {
         h.InitNewGrafonAxialShadingServer(nullptr, 0, nullptr, 0, 0, 0, false);
       }},
      {"NewRadialShadingServer",
       [](CTesselContainerRef& h) {
         h.InitNewGrafonRadialShadingServer(nullptr, 0, nullptr, 0, 0, 0, false);
       }},
      {"NewFunctionShadingServer",
       [](CTesselContainerRef& h) {
         h.InitNewGrafonFunctionShadingServer(nullptr, 0, nullptr, 0, 0, 0, false);
       }},
      {"NewMeshShadingServer",
       [](CTesselContainerRef& h) {
         h.InitNewGrafonMeshShadingServer(nullptr, 0, nullptr, 0, nullptr, 0, 0, false, false);
       }},
      {"NewLatticeShadingServer",
       [](CTesselContainerRef& h) {
         h.InitNewGrafonLatticeShadingServer(nullptr, nullptr, 0, 0, nullptr, 0, 0, true, false);
       }},
  };
  for (const Case& c : cases) {
    CTesselContainerRef made;
    c.make(made);
    EXPECT_FALSE(made.Empty()) << c.member;
    EXPECT_EQ(made.Procs(), GetGrafonPaintProcs()) << c.member;
    GrafonTestFailMember(c.member);
    // Forgets what the successful run asked for, so that the count below covers the failing run
    // alone.
    gAsks.asked.clear();
    CTesselContainerRef failed;
    c.make(failed);
    EXPECT_TRUE(failed.Empty()) << c.member;
    EXPECT_EQ(AskedCount("GrafonNewPaintInterface/"), 0u);  // tables stay bound
    // Taking the message also clears it, so the next case starts without a pending error.
    EXPECT_NE(TakeErrorMessage(), "") << c.member;
    // The next case begins with a run that has to succeed, so the armed failure must be gone by
    // then.
    GrafonTestClearHooks();
  }
}

// Paint readers over a paint table of the test's own.
TesselContainer gSpace = nullptr;
TesselContainer gList = nullptr;
// Answers with flag words that are neither 0 nor 1, to show that the reader turns any nonzero word
// into 1. The 256 matters most: its low byte is zero, so merely cutting it to a byte would read as
// false.
TesselErr AxialParameters(TesselContainer, TesselContainer* space, TesselContainer* list,
                          float* coords, float* matrix, int32_t* extend, float* background,
                          int32_t* hasBackground, float* domain, int32_t* antiAlias) {
  *space = gSpace;
  *list = gList;
  coords[3] = 4;
  // Domain and antialias are written only when asked for, so a null pointer is allowed for either.
  if (domain) {
    domain[0] = 0;
    domain[1] = 50;
  }
  if (antiAlias) *antiAlias = 2;
  matrix[0] = 1;
  extend[0] = 0;
  extend[1] = 7;
  background[0] = 0.25f;
  *hasBackground = 256;
  return nullptr;
}
// Gives no function list, and uses the list object as the data source because only its handle is
// compared.
TesselErr MeshParameters(TesselContainer, TesselContainer* space, TesselContainer* list,
                         TesselContainer* source, float*, float*, int32_t* words) {
  *space = gSpace;
  *list = nullptr;
  *source = gList;
  words[0] = 0;
  words[1] = 2;
  return nullptr;
}

// Reads through a table with just two slots filled, so a reader that reached for another slot
// would find null. Handles, bound tables and converted flags are then compared with what the two
// procedures above wrote.
TEST_F(HolderTest, PaintReadersWrapWhatTheServerGives) {
  CTesselContainerRef space = Adopt(GrafonNewBaseColorSpace(1, false, false, false, false, false));
  CTesselContainerRef list;
  list.InitNewGrafonFunctionList();
  gSpace = space.Get();
  gList = list.Get();
  std::atomic<void*> table[GrafonPaintSlot::kCount] = {};
  table[GrafonPaintSlot::GetAxialShadingParameters] = reinterpret_cast<void*>(&AxialParameters);
  table[GrafonPaintSlot::GetTriangleShadingParameters] = reinterpret_cast<void*>(&MeshParameters);
  CTesselContainerRef paint;
  // The list object fills in for a paint object, which works because both procedures ignore their
  // first argument.
  paint.InitWithTable(list.Get(), false, table);

  CTesselContainerRef outSpace, outList, outSource;
  float coords[4] = {}, matrix[6] = {}, background[4] = {};
  float domain[2] = {};
  // Starting at 9 makes both possible results, 0 and 1, visible as values the reader has written.
  uint8_t extend[2] = {9, 9}, hasBackground = 9, antiAlias = 9;
  paint.GrafonPaintGetAxialShadingParameters(outSpace, outList, coords, matrix, extend, background,
                                             &hasBackground, domain, &antiAlias);
  EXPECT_EQ(domain[1], 50.f);
  EXPECT_EQ(antiAlias, 1);
  EXPECT_EQ(outSpace.Get(), space.Get());
  EXPECT_EQ(outSpace.Procs(), GetGrafonColorSpaceProcs());
  EXPECT_EQ(outList.Get(), list.Get());
  EXPECT_EQ(coords[3], 4.f);
  EXPECT_EQ(extend[0], 0);
  // The server wrote 7, which must arrive as 1.
  EXPECT_EQ(extend[1], 1);
  EXPECT_EQ(hasBackground, 1);

  // Count starts at 5, the list holder still holds the first reading's list, and the background
  // flag is still 1. The second reading has to replace all three, with 0, an empty holder and 0.
  int32_t count = 5;
  uint8_t flag = 0;
  paint.GrafonPaintGetTriangleShadingParameters(outSpace, outList, outSource, matrix, background,
                                                &hasBackground, &count, &flag);
  EXPECT_EQ(outSpace.Get(), space.Get());
  EXPECT_TRUE(outList.Empty());
  EXPECT_EQ(outSource.Get(), list.Get());
  EXPECT_EQ(outSource.Procs(), GetGrafonDataSourceProcs());
  EXPECT_EQ(count, 0);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(hasBackground, 0);
  paint.Release();  // the table is the test's own
}

// This test supplies no print-port table, so Init finds nothing to bind and the holder stays
// empty. Calls on an empty holder must return without reaching a port.
TEST_F(HolderTest, PrintPortHolderNeedsTheServedInterface) {
  CTesselContainerRef port = Port(1, kGrafonPortRecording);
  PDPSPrintPortRef printPort;
  printPort.Init(port);
  EXPECT_TRUE(printPort.Empty());
  printPort.RectFill(0, 0, 1, 1);  // nothing to call
}

// Under this fixture references to objects are refused, which is the case that the test below puts
// to three kinds of holder.
class UnboundHolderTest : public BinderTest {
 protected:
  UnboundHolderTest() : BinderTest(false) {}
};

TEST_F(UnboundHolderTest, RefusedReferenceLeavesHoldersEmpty) {
  // A made-up address with no object behind it. A holder that kept it after the refusal would
  // later try to release it, so each must end up empty.
  auto* object = reinterpret_cast<TesselContainer>(uintptr_t{0x1000});
  CTesselContainerRef source;
  source.InitGrafonDataSource(object);
  EXPECT_TRUE(source.Empty());
  CTesselContainerRef list;
  list.InitGrafonImageList(object);
  EXPECT_TRUE(list.Empty());
  CGrafonPortRef port;
  port.InitGStatePort(CTesselContainerRef(object));
  EXPECT_TRUE(port.Empty());
}

}  // namespace
