// Colour spaces, constant colours, paint servers and the marking slots of the print port: the
// text written, checked against the forms the job's interpreter expects, and a page of them run
// through Ghostscript.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "frame/grafon/grafon_creators.h"
#include "frame/hueko/hueko_binding.h"
#include "imaging/ie_res_cache.h"
#include "imaging/resources/ie_special_cs.h"
#include "postscript/port/ps_color_space.h"
#include "postscript/port/ps_const_color.h"
#include "postscript/port/ps_paint_server.h"
#include "postscript/port/tests/port_env.h"
#include "testing/string_sink.h"
#include "testing/test_support.h"

namespace {

// Turns a profile into the colour space built on it; the calibrated, Lab, CMYK and ICC cases all
// go through here, so they differ only in the profile.
CTesselContainerRef Profiled(TesselContainer profile) {
  CTesselContainerRef held;
  held.Attach(profile, true);
  return HeldSpace(GrafonNewCalColorSpace(held.Get(), false, false, false, false, false));
}
CTesselContainerRef CalGray(const float (&params)[7]) {
  return Profiled(GrafonNewGrayProfile(params, 0, false, 0));
}
CTesselContainerRef CalRGB(const float (&params)[18]) {
  return Profiled(GrafonNewRGBProfile(params, 0, false, 0));
}
CTesselContainerRef Lab() {
  const GrafonLabProfileParams params = {{0.9505f, 1, 1.089f}, {0, 0, 0}, {-128, 127, -128, 127}};
  return Profiled(GrafonNewLabProfile(&params, 0, false, 0));
}
CTesselContainerRef Indexed(const CTesselContainerRef& base, const std::vector<uint8_t>& table,
                            int32_t perEntry) {
  // The space wants the highest index, not the count: 6 bytes at 3 per entry give 1. A table that
  // is not a whole number of entries loses its tail in the division.
  const int32_t high = static_cast<int32_t>(table.size()) / perEntry - 1;
  return HeldSpace(GrafonNewIndexedColorSpace(base.Get(), table.data(), high, perEntry, 0));
}

// The engine profile of a built-in profile, with the engine's reference.
HuekoProfileRef EngineProfile(bool cmyk) {
  // The engine's functions are looked up by name at run time. The caller gives the profile back
  // through DropEngineProfile.
  auto make = reinterpret_cast<Hueko_MakeROMProfileProc2>(
      TesselGetProcAddress("HuekoInterface2", "MakeROMProfile", "Hueko_MakeROMProfileProc2"));
  HuekoProfileRef profile = 0;
  EXPECT_EQ(make(&profile, cmyk ? HuekoBuiltinCMYKData() : HuekoBuiltinSRGBData()), 0);
  return profile;
}
void DropEngineProfile(HuekoProfileRef profile) {
  auto drop = reinterpret_cast<Hueko_UnReferenceProfileProc2>(TesselGetProcAddress(
      "HuekoInterface2", "UnReferenceProfile", "Hueko_UnReferenceProfileProc2"));
  drop(profile);
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  // The search moves on by one character, so overlapping matches count too: "aa" is found twice in
  // "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

class ColorPaintTest : public PortTest {
 protected:
  // What writing the space wrote, and the code it raised.
  std::string Written(const CTesselContainerRef& space, bool mayDefine = true,
                      ASErrorCode* code = nullptr) {
    // The raise is caught here so that a test can look at the code; without a place to put it, a
    // raise fails the test. Take then returns the text written since the last Take, even when the
    // write broke off.
    const ASErrorCode raised = RaisedBy([&] { WriteColorSpace(space, port_, false, mayDefine); });
    if (code)
      *code = raised;
    else
      EXPECT_EQ(raised, 0u);
    return Take();
  }
};

// ---- Colour spaces ----

TEST_F(ColorPaintTest, CalibratedSpacesBecomeCIEBasedArrays) {
  MakePort(2);
  // The seven values are white point, black point and gamma. With a unit white point, a zero black
  // point and a gamma of 1, the white point is the one entry written.
  const float plainGray[7] = {1, 1, 1, 0, 0, 0, 1};
  EXPECT_EQ(Written(CalGray(plainGray)), "[/CIEBasedA <<\n/WhitePoint [1.0 1.0 1.0]\n>>]");

  // Here the white point also gives MatrixA and the upper ends of RangeLMN, the gamma gives
  // DecodeA, and the black point is written because it is not zero.
  const float gray[7] = {0.9505f, 1, 1.089f, 0.5f, 0, 0, 2.2f};
  EXPECT_EQ(Written(CalGray(gray)),
            "[/CIEBasedA <<\n/MatrixA [0.9505 1.0 1.089]\n/RangeLMN [0 0.9505 0 1.0 0 1.089]\n"
            "/DecodeA {2.2 exp}bind\n/WhitePoint [0.9505 1.0 1.089]\n/BlackPoint [0.5 0.0 0.0]\n"
            ">>]");

  // After the white and black points come nine matrix values and three gammas. Equal neighbouring
  // gammas share one procedure through dup, so 2.2, 2.2, 1.8 is written as {2.2 exp}bind dup {1.8
  // exp}bind.
  const float rgb[18] = {0.9505f, 1,       1.089f,  0,       0,       0,
                         0.4124f, 0.2126f, 0.0193f, 0.3576f, 0.7152f, 0.1192f,
                         0.1805f, 0.0722f, 0.9505f, 2.2f,    2.2f,    1.8f};
  EXPECT_EQ(Written(CalRGB(rgb)),
            "[/CIEBasedABC <<\n/MatrixLMN [0.4124 0.2126 0.0193 0.3576 0.7152 \n0.1192 0.1805 "
            "0.0722 0.9505 ]\n/DecodeLMN [{2.2 exp}bind dup {1.8 exp}bind]\n"
            "/WhitePoint [0.9505 1.0 1.089]\n>>]");
  // With three gammas of 1 there is nothing to decode, so the entry is left out.
  float linear[18] = {1, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1};
  EXPECT_EQ(Written(CalRGB(linear)).find("DecodeLMN"), std::string::npos);

  const std::string lab = Written(Lab());
  // rfind with position 0 can match at the start alone, so this tests how the text begins.
  EXPECT_EQ(lab.rfind("[/CIEBasedABC <<\n/RangeABC [0 100 -128.0 127.0 -128.0 127.0]\n", 0), 0u);
  // The last decode step scales by the white point given in Lab(): 0.9505 for X here and 1.089 for
  // Z below.
  EXPECT_NE(lab.find("ifelse 0.9505 mul} bind\n"), std::string::npos);
  EXPECT_NE(lab.find("ifelse 1.089 mul} bind]\n"), std::string::npos);
  // A Lab space is no device space: written a second time it is named.
  EXPECT_EQ(Count(lab, "/ColorSpace defineRes"), 1u);

  // Twenty values are passed but only the white point is set; the rest are zero. None of these
  // numbers reach the output, which is the plain device space.
  const float cmyk[20] = {0.9505f, 1, 1.089f};
  EXPECT_EQ(Written(Profiled(GrafonNewCMYKProfile(cmyk, 0, false, 0))), "[/DeviceCMYK] ");
}

TEST_F(ColorPaintTest, DeviceSpacesAreNeverDefinedAndOthersAreNamedWithinASaveLevel) {
  MakePort(2);
  // Each space is written twice, because a name would show up only at the second writing.
  for (int32_t family = 0; family < 3; ++family) {
    const char* want[] = {"[/DeviceGray] ", "[/DeviceRGB] ", "[/DeviceCMYK] "};
    const CTesselContainerRef space = BaseSpace(family);
    EXPECT_EQ(Written(space), want[family]);
    EXPECT_EQ(Written(space), want[family]);
  }
  const CTesselContainerRef indexed = Indexed(BaseSpace(1), {0, 0, 0, 255, 255, 255}, 3);
  const std::string first = Written(indexed);
  EXPECT_EQ(first.rfind("[/Indexed [/DeviceRGB] 1\n<~", 0), 0u) << first;
  const size_t define = first.find("~>]\n/E");
  ASSERT_NE(define, std::string::npos) << first;
  // The number in the name is read from the text instead of being assumed. The marker is six
  // characters long, so the digits start at define + 6 and the name itself at define + 4; atoi
  // stops at the space after the digits.
  const int32_t n = std::atoi(first.c_str() + define + 6);
  EXPECT_EQ(first.substr(define + 4), "/E" + std::to_string(n) + " exch /ColorSpace defineRes\n\n");
  EXPECT_EQ(Written(indexed), "/E" + std::to_string(n) + " /ColorSpace findRes ");
  // Without leave to define, the array is written in full and left unnamed.
  const CTesselContainerRef other = Indexed(BaseSpace(0), {0, 128, 255}, 1);
  // Both calls write the same space, so the second also shows that the first left no name behind.
  EXPECT_EQ(Count(Written(other, false), "defineRes"), 0u);
  EXPECT_EQ(Count(Written(other, false), "findRes"), 0u);
  // A new save level forgets the name.
  controller_.cache->PopScope();
  controller_.cache->PushScope();
  EXPECT_EQ(Count(Written(indexed), "defineRes"), 1u);
}

TEST_F(ColorPaintTest, IndexedLookupsByRangeAndLevel) {
  MakePort(1);
  const std::string hex = Written(Indexed(BaseSpace(1), {0, 0x7F, 0xFF, 0x10, 0x20, 0x30}, 3));
  // Level 1 interpreters read no ASCII85 strings.
  EXPECT_EQ(hex.find("<~"), std::string::npos);
  EXPECT_NE(hex.find("<007FFF102030>"), std::string::npos) << hex;

  MakePort(2);
  // Sixteen entries of three bytes, so the highest index is 15. The first byte of an entry is 255
  // and the others are 0, which in Lab's ranges gives 100, -128, -128.
  std::vector<uint8_t> table(48);
  for (size_t i = 0; i < table.size(); ++i) table[i] = i % 3 == 0 ? 255 : 0;
  const std::string lab = Written(Indexed(Lab(), table, 3));
  const size_t open = lab.find("{{");
  // This tail is the lookup: the roll brings the index above the table and its bounds, limit
  // clamps it to 0..15, and three values are taken from index times 3. Index 2 fetches values 6 to
  // 8.
  const size_t close = lab.find("} 0 15 4 3 roll limit 3 mul 3 getinterval aload pop} bind\n]\n");
  ASSERT_NE(open, std::string::npos) << lab;
  ASSERT_NE(close, std::string::npos) << lab;
  // Lines of 15, 15, 15 and 3 values; a byte of 255 gives the top of the range exactly.
  std::vector<size_t> perLine;
  size_t values = 0;
  // Each value is followed by a space, so counting spaces counts values, and a newline closes the
  // count for its line.
  for (size_t i = open + 2; i < close; ++i) {
    if (lab[i] == ' ') ++values;
    if (lab[i] == '\n') {
      perLine.push_back(values);
      values = 0;
    }
  }
  EXPECT_EQ(perLine, (std::vector<size_t>{15, 15, 15, 3}));
  EXPECT_EQ(lab.substr(open, 21), "{{100.0 -128.0 -128.0");
}

TEST_F(ColorPaintTest, SpotSpacesBelowLevelThreeAreTheirBase) {
  MakePort(2);
  // At level 2 the base is written in place of the inks, so the missing tint transform does not
  // matter until level 3.
  const CTesselContainerRef none = HeldDeviceNSpace({"Orange", "None"}, BaseSpace(2));
  EXPECT_EQ(Written(none), "[/DeviceCMYK] ");
  // Without a base there is nothing to write.
  CTesselContainerRef bare =
      HeldSpace(GrafonNewDeviceNColorSpace(0, nullptr, nullptr, nullptr, false));
  ASErrorCode code = 0;
  Written(bare, true, &code);
  EXPECT_EQ(code, kASErrNoMemory);
  // A space without its tint transform is refused by the function writer.
  MakePort(3);
  Written(HeldDeviceNSpace({"Orange", "Green"}, BaseSpace(2)), true, &code);
  EXPECT_EQ(code, 0x2007003Cu);
}

TEST_F(ColorPaintTest, ICCSpacesTakeTheEnginesArrayOrFallBack) {
  MakePort(3);
  const HuekoProfileRef engine = EngineProfile(false);
  // The engine handle is an integer, so it goes through uintptr_t to travel as the pointer the
  // profile maker takes.
  const CTesselContainerRef space = Profiled(
      GrafonNewICCProfileV2(1, reinterpret_cast<void*>(static_cast<uintptr_t>(engine)), false, 0));
  const std::string csa = Written(space);
  EXPECT_EQ(csa.find_first_not_of(" \n\r"), csa.find('[')) << csa;
  EXPECT_NE(csa.find("CIEBasedABC"), std::string::npos);
  // The engine makes each intent's array once; asked again it answers the same.
  EXPECT_EQ(Written(space), csa);
  auto extract = HuekoProc<Hueko_ExtractCSAProc2>(82);  // the engine table's ExtractCSA
  ASSERT_NE(extract, nullptr);
  for (int32_t intent = 0; intent < 4; ++intent) {
    SCOPED_TRACE(intent);
    // A null buffer asks for the length alone. In the calls after it, got goes in as the room
    // available and comes back as the bytes written.
    uint32_t length = 0;
    ASSERT_EQ(extract(engine, intent, nullptr, &length), 0);
    std::string first(length, '\0'), again(length, '\0');
    uint32_t got = length;
    ASSERT_EQ(extract(engine, intent, first.data(), &got), 0);
    EXPECT_EQ(got, length);
    ASSERT_EQ(extract(engine, intent, again.data(), &got), 0);
    EXPECT_EQ(again, first);
    got = length - 1;  // no room for the whole array
    EXPECT_NE(extract(engine, intent, again.data(), &got), 0);
  }

  // When the engine fails to give an array, the space falls back to a device space, RGB for this
  // sRGB profile.
  HuekoTestFailMember("ExtractCSA");
  EXPECT_EQ(Written(space, false), "[/DeviceRGB] ");
  // The hook is removed first, so that the next fallback is due to deviceImageSpaces alone.
  HuekoTestClearHooks();
  params_.deviceImageSpaces = 1;
  EXPECT_EQ(Written(space, false), "[/DeviceRGB] ");
  params_.deviceImageSpaces = 0;
  DropEngineProfile(engine);
}

// ---- Constant colours and paint ----

TEST_F(ColorPaintTest, ConstantColoursAreWrittenOnlyWhenTheyChange) {
  MakePort(2);
  port_->SetRenderIntent(1);
  const CTesselContainerRef cmyk = BaseSpace(2);
  const CTesselContainerRef first = Constant(cmyk, {0.1f, 0.2f, 0.3f, 0.4f});
  port_->SetColorServer(first, nullptr, 0);
  // The first colour needs both its space and its values. After it the port's record decides: the
  // same colour writes nothing, a new colour in the same space writes only sc, and a new space
  // writes cs again.
  EXPECT_EQ(Take(), "[/DeviceCMYK] cs 0.1 0.2 0.3 0.4 sc\n");
  port_->SetColorServer(first, nullptr, 0);
  EXPECT_EQ(Take(), "");
  port_->SetColorServer(Constant(cmyk, {0.5f, 0.6f, 0.7f, 0.8f}), nullptr, 0);
  EXPECT_EQ(Take(), "0.5 0.6 0.7 0.8 sc\n");
  port_->SetColorServer(Constant(BaseSpace(0), {0.25f}), nullptr, 0);
  EXPECT_EQ(Take(), "[/DeviceGray] cs 0.25 sc\n");
  // Overprint mode 1 is for level 3 alone.
  port_->SetOverPrint(1);
  port_->SetOverPrintMode(1);
  // Drops the text of the overprint settings, so that the next Take shows the colour alone.
  Take();
  port_->SetColorServer(first, nullptr, 0);
  EXPECT_EQ(Take(), "[/DeviceCMYK] cs 0.1 0.2 0.3 0.4 sc\n");
  EXPECT_EQ(port_->errorWord, 0);

  MakePort(3);
  port_->SetRenderIntent(1);
  port_->SetOverPrint(1);
  port_->SetOverPrintMode(1);
  Take();
  port_->SetColorServer(first, nullptr, 0);
  // nzopmsc takes the four CMYK values and no cs is written before it, not even for the first
  // colour on this new port.
  EXPECT_EQ(Take(), "0.1 0.2 0.3 0.4 nzopmsc\n");
  port_->SetColorServer(Constant(cmyk, {0, 0, 0, 1}), nullptr, 0);
  EXPECT_EQ(Take(), "0.0 0.0 0.0 1.0 nzopmsc\n");
  EXPECT_EQ(port_->errorWord, 0);
}

TEST_F(ColorPaintTest, DeviceNColoursGoInTheirAlternateBelowLevelThree) {
  MakePort(2);
  port_->SetRenderIntent(1);
  // A tint transform: two inputs, four outputs, interpolating from white to the two inks.
  const float domain[4] = {0, 1, 0, 1};
  const float range[8] = {0, 1, 0, 1, 0, 1, 0, 1};
  // Four CMYK entries for the corners of the two-input grid, first input fastest: (0,0) is white,
  // (1,0) cyan, (0,1) magenta and (1,1) both. The colour {1, 0} below lands on the second entry,
  // hence 1 0 0 0.
  const uint8_t samples[16] = {0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255, 255, 0, 0};
  CTesselContainerRef data, function;
  data.NewGrafonDataSource(samples, sizeof samples);
  const int32_t size[2] = {2, 2};
  function.NewGrafonFunction(2, domain, 4, range, size, 8, data);
  ASSERT_FALSE(function.Empty());
  CTesselContainerRef names;
  names.Attach(GrafonNewDictionary(), true);
  // The dictionary maps each ink's name to its component index, Cyan to 0 and Magenta to 1.
  for (intptr_t i = 0; i < 2; ++i) {
    TesselAtom atom = TesselStringAtomNew(i ? "Magenta" : "Cyan");
    TesselSlot<DorvelDictionarySetProc>(GrafonDictionaryRef(names.Get()).SetProcs(),
                                        DorvelDictionaryMethod::Set)(names.Get(), atom, i);
    TesselStringAtomDelete(atom);
  }
  const CTesselContainerRef space = HeldSpace(
      GrafonNewDeviceNColorSpace(0, BaseSpace(2).Get(), function.Get(), names.Get(), false));
  port_->SetColorServer(Constant(space, {1, 0}), nullptr, 0);
  EXPECT_EQ(Take(), "[/DeviceCMYK] cs 1.0 0.0 0.0 0.0 sc\n");
  EXPECT_EQ(port_->errorWord, 0);
}

TEST_F(ColorPaintTest, MarkingSlotsPaintByTheKindOfTheCurrentPaint) {
  MakePort(2);
  port_->MoveTo(1, 2);
  port_->LineTo(3, 4);
  Take();
  port_->Fill();
  EXPECT_EQ(Take(), "f\n");
  // Painting uses up the path in the interpreter, and the port's own record has to follow.
  EXPECT_EQ(port_->gstate->hasCurrentPoint, 0);
  port_->EOFill();
  port_->Stroke();
  EXPECT_EQ(Take(), "eofill\nS\n");
  port_->RectFill(10, 20, 30, 40);
  EXPECT_EQ(Take(), "10.000000 20.000000 30.000000 40.000000 rectfill\n");
  port_->FillClip();
  // clippath replaces the current path, so the fill is wrapped in q and Q, which bring the old one
  // back.
  EXPECT_EQ(Take(), "q\nclippath\nf\nQ\n");

  // A paint the port cannot write is painted black, and black is recorded as used.
  controller_.processColors = 0;
  port_->SetColorServer(Paint(GrafonTestNewPaint(9)), nullptr, 0);
  Take();
  port_->Fill();
  EXPECT_EQ(Take(), "0 sg\nf\n");
  // processColors was cleared above, so the black bit found here comes from this paint.
  EXPECT_EQ(controller_.processColors & kPSPlateBlack, kPSPlateBlack);

  // Inks all named None mark nothing, and the path is gone all the same.
  MakePort(3);
  // (The space has no tint transform to write, which fails; the record takes the server first.)
  port_->SetColorServer(Constant(HeldDeviceNSpace({"None"}, BaseSpace(2)), {1}), nullptr, 0);
  EXPECT_EQ(port_->errorWord, 0x2007003C);
  // Cleared so that the zero checked below speaks for the Fill alone.
  port_->errorWord = 0;
  // A path is begun so that there is something for Fill to discard without writing.
  port_->MoveTo(5, 5);
  Take();
  port_->Fill();
  EXPECT_EQ(Take(), "");
  EXPECT_EQ(port_->gstate->hasCurrentPoint, 0);
  EXPECT_EQ(port_->errorWord, 0);

  // A null server is refused and kept.
  port_->SetColorServer(CTesselContainerRef(), nullptr, 0);
  // The refusal is reported through errorWord, not as a raise that the test would have to catch.
  EXPECT_EQ(port_->errorWord, static_cast<int32_t>(kASErrNoMemory));
}

TEST_F(ColorPaintTest, AListIsPaintedOneServerOverAnotherWithOverprint) {
  MakePort(2);
  port_->SetRenderIntent(1);
  const CTesselContainerRef cyan = Constant(BaseSpace(2), {1, 0, 0, 0});
  const CTesselContainerRef gray = Constant(BaseSpace(0), {0.5f});
  const TesselContainer members[2] = {cyan.Get(), gray.Get()};
  const CTesselContainerRef list = Paint(GrafonTestNewPaintList(members, 2));
  port_->SetColorServer(list, nullptr, 0);
  // A list is not one current colour, so nothing is written until a marking slot walks its
  // members.
  EXPECT_EQ(Take(), "");
  port_->Fill();
  // The old overprint setting stays on the operand stack until the last setoverprint. The first
  // member is painted with overprint off and the next with it on, so that it does not knock out
  // what lies under it. Each fill sits in q and Q because f would use up the path the next member
  // needs; the closing n drops that path.
  EXPECT_EQ(Take(),
            "currentoverprint\nfalse setoverprint\n"
            "[/DeviceCMYK] cs 1.0 0.0 0.0 0.0 sc\nq\nf\nQ\ntrue setoverprint\n"
            "[/DeviceGray] cs 0.5 sc\nq\nf\nQ\nsetoverprint\nn\n");
  EXPECT_EQ(port_->errorWord, 0);
  // An empty list paints nothing.
  port_->SetColorServer(Paint(GrafonTestNewPaintList(nullptr, 0)), nullptr, 0);
  port_->Fill();
  EXPECT_EQ(Take(), "");
}

// ---- The interpreter's view ----

TEST_F(ColorPaintTest, GhostscriptAcceptsTheSpacesColoursAndEngineArrays) {
  // Plain definitions of the short names the port's text uses, so that the job runs by itself.
  // limit takes low, high and a value and leaves the value clamped: 0 9 12 gives 9.
  std::string job =
      "%!PS\n/cs {setcolorspace} bind def /sc {setcolor} bind def /sg {setgray} bind def\n"
      "/limit {2 copy gt {exch} if pop 2 copy lt {exch} if pop} bind def\n"
      "/knownColorants? {pop false} bind def\n"
      "/nzopmsc {setcmykcolor} bind def\n"
      "/defineRes {defineresource} bind def /findRes {findresource} bind def\n";
  MakePort(3);
  auto set = [&](const CTesselContainerRef& space, const char* values) {
    // Each space is made current, given a colour and painted with, which asks more of the
    // interpreter than reading the array would.
    WriteColorSpace(space, port_, false, true);
    job += Take() + " cs " + values + " sc 0 0 10 10 rectfill\n";
  };
  const float gray[7] = {0.9505f, 1, 1.089f, 0.1f, 0.1f, 0.1f, 1.8f};
  set(CalGray(gray), "0.5");
  const float rgb[18] = {0.9505f, 1,       1.089f,  0,       0,       0,
                         0.4124f, 0.2126f, 0.0193f, 0.3576f, 0.7152f, 0.1192f,
                         0.1805f, 0.0722f, 0.9505f, 2.2f,    2.0f,    1.8f};
  set(CalRGB(rgb), "0.2 0.4 0.6");
  set(Lab(), "50 10 -10");
  set(Indexed(BaseSpace(1), {0, 0, 0, 255, 0, 0, 0, 255, 0}, 3), "2");
  std::vector<uint8_t> table(30);
  for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint8_t>(i * 8);
  // Thirty bytes make ten entries with a highest index of 9, so of the two colours below 7 is
  // looked up as it is and 12 becomes 9.
  const CTesselContainerRef labIndexed = Indexed(Lab(), table, 3);
  set(labIndexed, "7");
  set(labIndexed, "12");  // named the second time, the index clamped by the lookup
  for (bool cmyk : {false, true}) {
    const HuekoProfileRef engine = EngineProfile(cmyk);
    set(Profiled(GrafonNewICCProfileV2(1, reinterpret_cast<void*>(static_cast<uintptr_t>(engine)),
                                       false, 0)),
        cmyk ? "0.1 0.2 0.3 0.4" : "0.1 0.2 0.3");
    // The reference is given back once the space's text is in the job; the text no longer needs
    // the profile.
    DropEngineProfile(engine);
  }
  // The level 1 text joins the same job, which is kept in a string apart from the port.
  MakePort(1);
  set(Indexed(BaseSpace(2), {0, 0, 0, 255, 255, 255, 255, 255}, 4), "1");
  port_->SetColorServer(Constant(BaseSpace(2), {0.1f, 0.2f, 0.3f, 0.4f}), nullptr, 0);
  port_->RectFill(0, 0, 5, 5);
  job += Take() + "showpage\n";
  EXPECT_EQ(port_->errorWord, 0);

  // The skip comes after the port's own error check, so that check still counts on a machine
  // without Ghostscript.
  if (!lark_testing::HaveProgram("gs")) GTEST_SKIP() << "no Ghostscript";
  const lark_testing::TempDir dir;
  const std::string ps = (dir / "colours.ps").string(), err = (dir / "gs.err").string();
  std::ofstream(ps, std::ios::binary) << job;
  // The nullpage device draws nothing, so the run checks only that the text is accepted. Standard
  // error goes to its own file because it has to be empty even when the exit status is 0.
  const std::string command = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=nullpage " + ps + " 2>" +
                              err + " >" + (dir / "gs.out").string();
  const int status = std::system(command.c_str());
  std::ifstream in(err);
  const std::string errors((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::ifstream log(dir / "gs.out");
  const std::string said((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_EQ(status, 0) << said;
  EXPECT_EQ(errors, "");
}

TEST_F(ColorPaintTest, HostPlatesTakeOneGrayEach) {
  MakePort(2);
  std::string text[5];
  PSPlateEntry entries[5];
  const char* names[5] = {"Cyan", "Magenta", "Yellow", "Black", "Orange"};
  for (int i = 0; i < 5; ++i)
    entries[i] = {ASAtomFromString(names[i]), 0, 0, lark_testing::OpenStringSink(&text[i])};
  PSPlateList plates{5, entries};
  port_->plates = &plates;
  port_->SetColorServer(Constant(BaseSpace(0), {0.4f}), nullptr, 0);
  // A spot colour goes to its own plate alone.
  port_->SetColorServer(Constant(SeparationSpace("Orange", BaseSpace(2)), {0.25f}), nullptr, 0);
  // The list and its entries are locals, so the port lets go of them before the streams are closed
  // and the test ends.
  port_->plates = nullptr;
  for (PSPlateEntry& e : entries) ASStmClose(e.stream);
  EXPECT_EQ(Take(), "");
  // Each plate takes a gray in which 1 means no ink. Gray 0.4 goes to Black as it is, while Cyan
  // and Yellow get 1.0; the Orange tint of 0.25 becomes 1 - 0.25 = 0.75.
  EXPECT_EQ(text[0], "1.0 sg\n");
  EXPECT_EQ(text[2], "1.0 sg\n");
  EXPECT_EQ(text[3], "0.4 sg\n");
  EXPECT_EQ(text[4], "0.75 sg\n");
  // The last colour marked its plate alone.
  EXPECT_EQ(port_->gstate->plates[4], 1);
  EXPECT_EQ(port_->gstate->plates[3], 0);
  EXPECT_EQ(port_->errorWord, 0);
}

TEST_F(ColorPaintTest, LevelOneWritesSpotAndIndexedSpotColoursInTheirAlternate) {
  MakePort(1);
  // A tint transform from one ink to CMYK: tint t gives (0, t, t, 0).
  const float domain[2] = {0, 1};
  const float range[8] = {0, 1, 0, 1, 0, 1, 0, 1};
  // Two samples of four bytes, for tint 0 and tint 1; tints between them are interpolated.
  const uint8_t samples[8] = {0, 0, 0, 0, 0, 255, 255, 0};
  CTesselContainerRef data, function;
  data.NewGrafonDataSource(samples, sizeof samples);
  const int32_t size[1] = {2};
  function.NewGrafonFunction(1, domain, 4, range, size, 8, data);
  CTesselContainerRef red;
  red.NewGrafonColorSpace("Red", BaseSpace(2), function, false, false, 1.0f);
  ASSERT_FALSE(red.Empty());
  port_->SetColorServer(Constant(red, {1}), nullptr, 0);
  EXPECT_EQ(Take(), "[/DeviceCMYK] cs 0.0 1.0 1.0 0.0 sc\n");
  // Entry 1 of the lookup is a tint of 128/255.
  port_->SetColorServer(Constant(Indexed(red, {0, 128}, 1), {0.8f}), nullptr, 0);
  // The index 0.8 is rounded to 1, not cut to 0. The tint 128/255 = 0.501961 goes through the
  // transform to (0, t, t, 0), and no cs appears because DeviceCMYK is already current.
  EXPECT_EQ(Take(), "0.0 0.501961 0.501961 0.0 sc\n");
  EXPECT_EQ(port_->errorWord, 0);
}

TEST_F(ColorPaintTest, AnImagesSpaceIsMadeCurrentWithItsInitialColour) {
  MakePort(2);
  port_->SetRenderIntent(1);
  Take();
  SetImageMaskColor(port_, BaseSpace(2));
  // The initial colour of a CMYK space is black, 0 0 0 1, and not all zeros, which would be white.
  EXPECT_EQ(Take(), "[/DeviceCMYK] cs 0.0 0.0 0.0 1.0 sc\n");
}

TEST_F(ColorPaintTest, ADuotoneLetsTheDeviceChooseItsInksOrTheAlternate) {
  MakePort(2);
  const CTesselContainerRef inks = HeldDeviceNSpace({"Black", "PANTONE 286 C"}, BaseSpace(2));
  // Two entries of two inks each, (0, 0) and (255, 128). The alternate below has two entries as
  // well, but of four CMYK bytes, so an index is valid in both.
  const CTesselContainerRef indexed = Indexed(inks, {0, 0, 255, 128}, 2);
  const CTesselContainerRef alternate = Indexed(BaseSpace(2), {0, 0, 0, 0, 0, 0, 0, 255}, 4);
  auto* duotone = new DuotoneCS(CacheKey(), indexed, Resource<ColorSpace>(), 1, alternate,
                                CTesselContainerRef());
  params_.separableEPS = 1;
  // Through the resource's own slot, as the other emitters reach it.
  EXPECT_EQ(RaisedBy([&] { duotone->EmitPSDefinition(container_); }), 0u);
  EXPECT_EQ(Take(), "[/DeviceCMYK] ");
  params_.separableEPS = 0;
  // The inks' space has no tint transform, which the function writer refuses; the level forced
  // to 3 for it comes back.
  EXPECT_EQ(RaisedBy([&] { PSEmitColorSpaceDefinition(*duotone, port_); }), 0x2007003Cu);
  // The raise comes partway through the writing, so the text begun before it is still there and
  // only its start is compared.
  EXPECT_EQ(Take().rfind("2 dict begin\n/PictavoDuotoneColorSpace [/Indexed [/DeviceN [", 0), 0u);
  // The level has to be put back on the raising path too, or later output on this port would be
  // written as level 3.
  EXPECT_EQ(port_->level, 2);
  duotone->Release();
  // The resource made the thread's imaging cache, which goes with its device spaces.
  IEResCacheTerminate();
}
