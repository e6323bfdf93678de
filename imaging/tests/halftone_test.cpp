// Halftone resources: the default and named screens, spot-function screens, per-colorant sets in
// dictionary order and threshold arrays, and the codes of malformed halftones.
#include <gtest/gtest.h>

#include "imaging/resources/ie_halftone.h"
#include "imaging/tests/function_env.h"
#include "platform/grafon/grafon_halftone.h"

namespace {

// Builds halftones from parsed dictionaries and streams, then reads back what the test platform
// recorded for the resulting object: its maker, kind, numbers, flags and the objects it holds.
// Malformed input is judged by its error code and by the count of live platform objects, which
// must return to the level measured before. Info and NameOf turn a resource into that record and
// its name, so the tests compare plain values.
class HalftoneTest : public FunctionTest {
 protected:
  // Gives an empty static record when the resource holds no halftone or the platform knows no such
  // object. A comparison then fails on its values instead of reading through a null pointer.
  static const GrafonObjectInfo& Info(const Resource<Halftone>& h) {
    static const GrafonObjectInfo none{};
    const Halftone* halftone = Halftone::Of(h);
    const GrafonObjectInfo* info =
        halftone ? GrafonTestObjectInfo(halftone->grafonHalftone.Get()) : nullptr;
    return info ? *info : none;
  }
  // The name word the maker kept: values[0] of types 1 and 5, values[4] of threshold types.
  static std::string NameOf(TesselContainer object) {
    const GrafonObjectInfo* info = GrafonTestObjectInfo(object);
    if (!info) return "<none>";
    // The name is kept as an address in an integer slot, with 0 for no name. Threshold types use
    // slot 4 because slots 0 to 3 hold their sizes.
    const intptr_t word = info->values[info->kind == 1 || info->kind == 5 ? 0 : 4];
    return word ? reinterpret_cast<const char*>(word) : "<none>";
  }
  static std::string NameOf(const Resource<Halftone>& h) {
    // Needs a handle that holds a halftone, as the result of Of is used without a check; call it
    // only after a successful Build.
    return NameOf(Halftone::Of(h)->grafonHalftone.Get());
  }
};

TEST_F(HalftoneTest, DefaultAndNamedHalftonesAreFortyPerInchAtSixtyDegrees) {
  // The name object and the dictionary with only a HalftoneName lead to the same screen and differ
  // in nothing but the name.
  const struct {
    std::string text;
    std::string name;
  } cases[] = {{"/Default", "Default"}, {"<< /HalftoneName (Fine) >>", "Fine"}};
  for (const auto& c : cases) {
    Resource<Halftone> h;
    ASSERT_EQ(Build(Parse(c.text), &h), 0u) << c.text;
    const GrafonObjectInfo& info = Info(h);
    EXPECT_STREQ(info.maker, "NewHalftoneType1");
    EXPECT_EQ(info.kind, 1);
    EXPECT_EQ(info.reals[0], 40.0f);
    EXPECT_EQ(info.reals[1], 60.0f);
    EXPECT_EQ(info.flags, 0);
    EXPECT_EQ(info.held[0], nullptr) << "no spot function";
    EXPECT_EQ(info.held[1], nullptr) << "no transfer function";
    EXPECT_EQ(NameOf(h), c.name);
  }
}

TEST_F(HalftoneTest, MalformedHalftonesRaiseTheirCodesAndLeaveNothingAlive) {
  // The empty program returns its input, but the declared range goes up to 2, beyond the 0 to 1
  // that a transfer function may give.
  const CosObj rangeTwo = StreamObj(
      "<< /FunctionType 4 /Domain [0 1] /Range [0 2] >>", "{ }");
  // A type 5 halftone may not have another type 5 as its Default; the table below tries the same
  // nesting under a colorant.
  const CosObj type5in5 = Indirect({{"HalftoneType", "5"},
                                    {"Default", "<< /HalftoneType 5 /Default /Default >>"}});
  const CosObj transferBad = Indirect({{"HalftoneType", "1"}, {"Frequency", "60"}, {"Angle", "0"}});
  // Added separately because the function is a stream object, while the entries given to Indirect
  // are text.
  CosDictPutByString(transferBad, "TransferFunction", rangeTwo);
  // Similar faults share a code: 0x20010010 for a missing size such as Width or Ysquare,
  // 0x2001000C for a number out of range such as type 0, Width 0 or Width2 -3, and 0x20070045 when
  // the dictionary has neither a type nor a name.
  const struct {
    CosObj obj;
    ASErrorCode code;
  } cases[] = {
      {Parse("<< /Frequency 10 >>"), 0x20070045},
      {Parse("/Other"), 0x20070045},
      {Parse("<< /HalftoneType 2 >>"), 0x20070002},
      {Parse("<< /HalftoneType 0 >>"), 0x2001000C},
      {Parse("<< /HalftoneType 1 /Frequency -1 /Angle 0 >>"), 0x20070014},
      {type5in5, 0x20070002},
      {Parse("<< /HalftoneType 5 /Default /Default /Cyan << /HalftoneType 5 >> >>"), 0x20070002},
      {transferBad, 0x2007003C},
      {StreamObj("<< /HalftoneType 6 /Height 2 >>", "ab"), 0x20010010},
      {StreamObj("<< /HalftoneType 6 /Width 0 /Height 2 >>", "ab"), 0x2001000C},
      {StreamObj("<< /HalftoneType 10 /Xsquare 2 >>", "abcd"), 0x20010010},
      {StreamObj("<< /HalftoneType 16 /Width 1 /Height 1 /Width2 -3 >>", "ab"), 0x2001000C},
  };
  // Functions a failed halftone built stay cached; dropping the cache shows what else is alive.
  ASSERT_EQ(RaisedBy([&] { IEResCachePurgeDoc(doc1_); }), 0u);
  // Measured after the purge, so resources cached by earlier steps don't count in the baseline.
  const int32_t before = GrafonAuditLiveObjects();
  for (const auto& c : cases) {
    EXPECT_EQ(Build<Halftone>(c.obj), c.code);
    // Purged after each case too; otherwise a function that was built before the failure would
    // still be cached and look like a leak.
    ASSERT_EQ(RaisedBy([&] { IEResCachePurgeDoc(doc1_); }), 0u);
    EXPECT_EQ(GrafonAuditLiveObjects(), before);
  }
}

TEST_F(HalftoneTest, TypeFiveListsItsColorantsInDictionaryOrderAndSkipsItsOwnKeys) {
  // Type, HalftoneType, HalftoneName and Default describe the set itself, so only Cyan and Magenta
  // may be listed as colorants.
  const CosObj dict = Parse(
      "<< /Type /Halftone /HalftoneType 5 /HalftoneName (Set) /Default /Default "
      "/Cyan << /HalftoneType 1 /Frequency 80 /Angle 15 >> "
      "/Magenta << /HalftoneName (M) >> >>");
  Resource<Halftone> h;
  ASSERT_EQ(Build(dict, &h), 0u);
  const GrafonObjectInfo& info = Info(h);
  EXPECT_EQ(info.kind, 5);
  EXPECT_EQ(NameOf(h), "Set");
  // The first held object is the default halftone and the second is the list of colorants. The
  // assertion guards the dereference that follows.
  ASSERT_NE(info.held[0], nullptr);
  EXPECT_EQ(GrafonTestObjectInfo(info.held[0])->kind, 1);
  EXPECT_EQ(NameOf(info.held[0]), "Default");
  const GrafonHalftoneRecord* list = GrafonTestHalftoneRecord(info.held[1]);
  ASSERT_NE(list, nullptr);
  // The extra parentheses keep the macro from splitting the braced list at its comma.
  ASSERT_EQ(list->colorants, (std::vector<std::string>{"Cyan", "Magenta"}));
  EXPECT_EQ(GrafonTestObjectInfo(info.held[1])->components, 2);
}

TEST_F(HalftoneTest, ThresholdHalftonesKeepTheirSizesStreamAndTransfer) {
  // The data lengths fit the sizes: 2 * 3 = 6 bytes for type 6, 2 * 2 + 1 * 1 = 5 for the two
  // squares of type 10, and 2 * 2 samples of two bytes = 8 for type 16.
  const CosObj type6 = StreamObj(
      "<< /HalftoneType 6 /Width 2 /Height 3 /HalftoneName (T6) /TransferFunction /Identity >>",
      "abcdef");
  const CosObj type10 = StreamObj("<< /HalftoneType 10 /Xsquare 2 /Ysquare 1 >>", "abcde");
  const CosObj type16 = StreamObj("<< /HalftoneType 16 /Width 2 /Height 2 >>", "abcdefgh");
  const struct {
    CosObj obj;
    int32_t kind;
    intptr_t sizes[4];
    bool transfer;
  } cases[] = {{type6, 6, {2, 3, 0, 0}, true},
               {type10, 10, {2, 1, 0, 0}, false},
               {type16, 16, {2, 2, 0, 0}, false}};
  for (const auto& c : cases) {
    Resource<Halftone> h;
    ASSERT_EQ(Build(c.obj, &h), 0u) << c.kind;
    const GrafonObjectInfo& info = Info(h);
    EXPECT_EQ(info.kind, c.kind);
    // All four slots are compared, so the second rectangle or square, absent here, must read 0 0.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(info.values[i], c.sizes[i]) << c.kind << " size " << i;
    EXPECT_NE(info.held[0], nullptr) << "the threshold data stream";
    // Only the type 6 dictionary names a transfer function, and even /Identity is held as an
    // object here.
    EXPECT_EQ(info.held[1] != nullptr, c.transfer);
  }
  Resource<Halftone> named;
  ASSERT_EQ(Build(type6, &named), 0u);
  EXPECT_EQ(NameOf(named), "T6");
}

TEST_F(HalftoneTest, SpotFunctionScreensKeepTheirParametersAndAreBuiltOncePerObject) {
  // An indirect object is used so that both builds start from the same object and can meet in the
  // cache.
  const CosObj dict = Indirect({{"HalftoneType", "1"},
                                {"Frequency", "85"},
                                {"Angle", "45"},
                                {"AccurateScreens", "true"},
                                {"SpotFunction", "/Round"},
                                {"TransferFunction", "/Identity"}});
  Resource<Halftone> first, second;
  ASSERT_EQ(Build(dict, &first), 0u);
  ASSERT_EQ(Build(dict, &second), 0u);
  // The same address means that the second build returned the first resource.
  EXPECT_EQ(first.get(), second.get());
  const GrafonObjectInfo& info = Info(first);
  EXPECT_EQ(info.reals[0], 85.0f);
  EXPECT_EQ(info.reals[1], 45.0f);
  // AccurateScreens true shows as 1, where the default screens in the first test have 0.
  EXPECT_EQ(info.flags, 1);
  EXPECT_NE(info.held[0], nullptr);
  EXPECT_NE(info.held[1], nullptr);
  // There is no HalftoneName entry, so the name slot stays 0.
  EXPECT_EQ(NameOf(first), "<none>");
}

}  // namespace
