// The public parameter records: their layouts, the default record of each version and the
// translation of every field into the job's print parameters.
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "frame/convert/tests/convert_env.h"
#include "frame/core/core_globals.h"

namespace {

// Layout A serves 0x4E0078 and, cut short, 0x460075, 0x460071 and 0x3C0000; 0x370000 uses layout B
// and 0x13880000 layout C. The highest number does not have the longest record, so a layout cannot
// be chosen by asking whether a version is at least some value.
constexpr SorvexAPIVersion kV4E = 0x4E0078, kV4671 = 0x460071, kV4675 = 0x460075, kV3C = 0x3C0000,
                           kV37 = 0x370000, kV1388 = 0x13880000;

// The 32-bit records are 616, 536, 528, 536 and 528 bytes and the procedures 44 or 36; here the
// pointers are 8 bytes, and the shorter layout-A versions end after the same fields.
TEST(ConvertRecords, NativeSizes) {
  EXPECT_EQ(sizeof(SorvexConvertParamsA), 664u);
  // These two offsets are where the shorter layout-A records end. A 552-byte record stops just
  // before cidTrueTypeFonts, and a 560-byte one still holds it but stops just before
  // profileOption, so inserting a field ahead of either would shift the cut.
  EXPECT_EQ(offsetof(SorvexConvertParamsA, profileOption), 560u);
  EXPECT_EQ(offsetof(SorvexConvertParamsA, cidTrueTypeFonts), 552u);
  EXPECT_EQ(sizeof(SorvexConvertParamsB), 560u);
  EXPECT_EQ(sizeof(SorvexConvertParamsC), 552u);
  // Eleven pointers of 8 bytes make 88. Versions 0x370000 and 0x13880000 pass only the first nine,
  // 72 bytes, which ends exactly at cancel, so their block has no cancel procedure to read.
  EXPECT_EQ(sizeof(SorvexPrintProcs), 88u);
  EXPECT_EQ(offsetof(SorvexPrintProcs, cancel), 72u);
  EXPECT_EQ(sizeof(SorvexPrintHostBlock), 120u);
  // The first pointer moves only what follows it: the flags before are where the host puts them.
  EXPECT_EQ(offsetof(SorvexConvertParamsA, pageRanges), 8u);
  EXPECT_EQ(ConvertParamsSize(kV4E), sizeof(SorvexConvertParamsA));
  EXPECT_EQ(ConvertParamsSize(kV4671), 560u);
  EXPECT_EQ(ConvertParamsSize(kV4675), 560u);
  EXPECT_EQ(ConvertParamsSize(kV3C), 552u);
  EXPECT_EQ(ConvertParamsSize(kV37), sizeof(SorvexConvertParamsB));
  EXPECT_EQ(ConvertParamsSize(kV1388), sizeof(SorvexConvertParamsC));
  EXPECT_EQ(ConvertPrintProcsSize(kV4E), 88u);
  EXPECT_EQ(ConvertPrintProcsSize(kV3C), 88u);
  EXPECT_EQ(ConvertPrintProcsSize(kV37), 72u);
  EXPECT_EQ(ConvertPrintProcsSize(kV1388), 72u);
}

// Every word the defaults list, by field; all other words are 0.
TEST(ConvertRecords, DefaultRecords) {
  // The comparison below is of raw bytes, so padding and unlisted fields count too: the library's
  // record has to be zero there. A field that gains a nonzero default must be listed here or the
  // test fails.
  const SorvexConvertParamsA& a = ConvertDefaultParams(kV4E)->a;
  SorvexConvertParamsA wantA{};
  wantA.size = sizeof(SorvexConvertParamsA);
  wantA.annotations = 1;
  wantA.psLevel = 3;
  wantA.resourcePolicy[0] = 2;
  wantA.resourcePolicy[3] = 1;
  wantA.emitShowpage = 1;
  wantA.pageSizeRequests = 1;
  wantA.emitDSC = wantA.allowBinary = wantA.passThroughMarkers = 1;
  wantA.rawImageSamples = wantA.type42Fonts = 1;
  wantA.scalePercent = 100.0f;
  wantA.placementClipped = 1;
  wantA.copyPSXObjects = wantA.epsClip = wantA.emitTransfer = 1;
  wantA.flattenLevel = 5;
  wantA.flattenerCC = 1;
  wantA.flattenerResolution[0] = 150;
  wantA.flattenerResolution[1] = 300;
  wantA.flattenerResolution[2] = 800;
  wantA.flattenerMemoryLimit = 4194304;
  wantA.flattenerAdaptiveThreshold = 4000;
  wantA.flattenerTileSize = 250;
  wantA.flattenerPO = 1;
  wantA.placementUseBox = 1;
  wantA.resolution = 600;
  wantA.jpxFullResolution = 1;
  wantA.workingSpacesAsDevice = 1;
  wantA.profileOption = 1;
  for (int32_t& intent : wantA.profileIntent) intent = -1;
  wantA.formsAsReusableStreams = wantA.patternsAsReusableStreams = 1;
  EXPECT_EQ(memcmp(&a, &wantA, sizeof a), 0);

  // The shorter versions are the head of the same record under their own size word.
  for (auto [version, size] : {std::pair{kV4671, 560u}, {kV4675, 560u}, {kV3C, 552u}}) {
    const SorvexConvertParams* d = ConvertDefaultParams(version);
    EXPECT_EQ(d->size, size);
    // Skipping the first 4 bytes leaves out the size word, the one place where the records may
    // differ. For 0x3C0000 that compares 548 bytes, up to the end of its 552-byte record.
    EXPECT_EQ(memcmp(reinterpret_cast<const char*>(d) + 4, reinterpret_cast<const char*>(&a) + 4,
                     size - 4),
              0);
  }
  EXPECT_EQ(ConvertDefaultParams(kV4671), ConvertDefaultParams(kV4675));

  // Layout B starts from other values than A: black generation and undercolor removal are on here
  // and off there, and two words hold -1. Its values are therefore spelled out rather than derived
  // from wantA.
  SorvexConvertParamsB wantB{};
  wantB.size = sizeof(SorvexConvertParamsB);
  wantB.annotations = 1;
  wantB.psLevel = 3;
  wantB.resourcePolicy[0] = 2;
  wantB.resourcePolicy[3] = 1;
  wantB.emitShowpage = 1;
  wantB.emitDSC = wantB.emitPDFVars = 1;
  wantB.allowBinary = wantB.rawImageSamples = wantB.type42Fonts = 1;
  wantB.scalePercent = 100.0f;
  wantB.placementClipped = 1;
  wantB.cleared120 = 1;
  wantB.copyPSXObjects = wantB.epsClip = 1;
  wantB.epsClipAlso = wantB.emitTransfer = wantB.emitBlackGeneration = 1;
  wantB.emitUndercolorRemoval = 1;
  wantB.flattenLevel = 5;
  wantB.flattenerResolution[0] = 150;
  wantB.flattenerResolution[1] = 300;
  wantB.flattenerResolution[2] = 800;
  wantB.flattenerMemoryLimit = 4194304;
  wantB.unused232 = wantB.unused236 = -1;
  wantB.flattenerAdaptiveThreshold = 4000;
  wantB.flattenerTileSize = 250;
  wantB.flattenerPO = 1;
  wantB.placementUseBox = 1;
  EXPECT_EQ(memcmp(&ConvertDefaultParams(kV37)->b, &wantB, sizeof wantB), 0);

  // Layout C: as B up to the memory limit, then 2, 2, 4000 and the placement flag.
  const SorvexConvertParamsC& c = ConvertDefaultParams(kV1388)->c;
  EXPECT_EQ(c.size, sizeof(SorvexConvertParamsC));
  // Comparing C with wantB works because the two layouts line up as far as unused232. The size
  // word is skipped because it differs, 552 against 560, and fields from unused232 on are checked
  // by name.
  EXPECT_EQ(memcmp(reinterpret_cast<const char*>(&c) + 4, reinterpret_cast<const char*>(&wantB) + 4,
                   offsetof(SorvexConvertParamsC, unused232) - 4),
            0);
  EXPECT_EQ(c.unused232, 2);
  EXPECT_EQ(c.unused236, 2);
  EXPECT_EQ(c.flattenerAdaptiveThreshold, 4000);
  EXPECT_EQ(c.placementUseBox, 1);
  EXPECT_EQ(c.hostColorConversion, 0);
  EXPECT_EQ(c.missingFontsAreErrors, 0);
  EXPECT_EQ(ConvertDefaultParams(0x123), nullptr);
}

TEST(ConvertRecords, FlattenLevels) {
  // Levels 1 to 5 are steps of 25 percent, (level - 1) * 25, so 3 gives 50. From 6 up the number
  // is itself the percentage, held to 100, so 7 stays 7 and 250 becomes 100. Zero counts as 100
  // and negative levels as 0.
  const std::pair<ASInt32, ASInt32> cases[] = {{0, 100},   {1, 0},   {2, 25}, {3, 50},
                                               {4, 75},    {5, 100}, {7, 7},  {100, 100},
                                               {250, 100}, {-5, 0},  {-1, 0}, {6, 6}};
  for (auto [level, want] : cases) EXPECT_EQ(ConvertFlattenLevel(level), want) << level;
}

class TranslateTest : public ConvertTest {
 protected:
  ConvertJobParams Translate(SorvexAPIVersion version, SorvexConvertParams& in,
                             bool clipProc = false) {
    ConvertJobParams job;
    // The 0x5A fill makes a member that the translation forgets to write stand out: a 32-bit word
    // would read 0x5A5A5A5A instead of a 0 that happens to be right.
    memset(&job, 0x5A, sizeof job);
    EXPECT_EQ(ConvertTranslateParams(version, &in, clipProc, &job), 0u);
    // The job points into itself: flattener at its settings and, when there is a clip, mediaRect
    // at its clip. A copy goes on pointing into the job it was copied from.
    EXPECT_EQ(job.params.flattener, &job.settings);
    return job;
  }
};

TEST_F(TranslateTest, SizeWordMustMatchTheVersion) {
  SorvexConvertParams in = Defaults(kV3C);
  // 560 is a valid size for 0x460071 and still refused for 0x3C0000, because the size has to equal
  // that of the version named in the call, not merely be large enough. The last check is the
  // reverse case, a 552-byte record offered as 0x4E0078.
  in.size = 560;
  ConvertJobParams job;
  EXPECT_EQ(ConvertTranslateParams(kV3C, &in, false, &job), 0x40000003u);
  EXPECT_EQ(ConvertTranslateParams(kV3C, nullptr, false, &job), 0x40000003u);
  in.size = 552;
  EXPECT_EQ(ConvertTranslateParams(kV3C, &in, false, &job), 0u);
  EXPECT_EQ(ConvertTranslateParams(kV4E, &in, false, &job), 0x40000003u);
}

TEST_F(TranslateTest, EdgesOfTheTranslation) {
  // A text beginning with a zero byte leaves the controller's profile name.
  SorvexConvertParams in = Defaults(kV4E);
  strcpy(in.a.profileName + 1, "ignored");
  in.a.flattenLevel = 3;
  // The intents 4 and -2 fall outside the accepted range and arrive as -1, while 3 is kept.
  in.a.profileIntent[0] = 4;
  in.a.profileIntent[1] = 3;
  in.a.profileIntent[2] = -2;
  ConvertJobParams job = Translate(kV4E, in);
  EXPECT_STREQ(job.params.profileName, fake::kDefaultProfileName);
  EXPECT_EQ(job.params.flattenLevel, 50);
  EXPECT_EQ(job.params.profileIntent[0], -1);
  EXPECT_EQ(job.params.profileIntent[1], 3);
  EXPECT_EQ(job.params.profileIntent[2], -1);
  // No name: DeviceCMYK for the versions that have one to give, the controller's otherwise.
  EXPECT_EQ(job.params.outputSpace, ASAtomFromString("DeviceCMYK"));
  SorvexConvertParams old = Defaults(kV3C);
  EXPECT_EQ(Translate(kV3C, old).params.outputSpace, ASAtomFromString("controller space"));
  SorvexConvertParams mid = Defaults(kV4675);
  EXPECT_EQ(Translate(kV4675, mid).params.outputSpace, ASAtomFromString("DeviceCMYK"));
  // No clip rectangle without a pointer or a clip procedure that counts.
  EXPECT_EQ(job.params.mediaRect, nullptr);
  EXPECT_EQ(Translate(kV3C, old, true).params.mediaRect, nullptr);
  // With a clip procedure the rectangle exists but starts as zeros. PlacePage asks the procedure
  // page by page and writes the answer into it, so at this point it only has to be there for the
  // pointer to be non-null. Version 0x3C0000 gets none, even with the flag set.
  ConvertJobParams withProc = Translate(kV4E, in, true);
  ASSERT_EQ(withProc.params.mediaRect, &withProc.clip);
  EXPECT_EQ(withProc.clip.left | withProc.clip.top | withProc.clip.right | withProc.clip.bottom, 0);
}

TEST_F(TranslateTest, ClipRectangleBecomesFixedPoint) {
  // The order is left, top, right, bottom. Four different numbers make a swapped pair visible, and
  // each is multiplied by 65536, so 10 becomes 655360.
  const float clip[4] = {10, 20, 300, 400};
  for (SorvexAPIVersion version : {kV4E, kV37, kV1388}) {
    SorvexConvertParams in = Defaults(version);
    if (version == kV4E) in.a.clipRect = clip;
    if (version == kV37) in.b.clipRect = clip;
    if (version == kV1388) in.c.clipRect = clip;
    ConvertJobParams job = Translate(version, in);
    ASSERT_EQ(job.params.mediaRect, &job.clip);
    EXPECT_EQ(job.clip.left, 10 * 65536);
    EXPECT_EQ(job.clip.top, 20 * 65536);
    EXPECT_EQ(job.clip.right, 300 * 65536);
    EXPECT_EQ(job.clip.bottom, 400 * 65536);
  }
}

// The older hosts read the word at 120 back as 0; the library's own default record stays as it is.
TEST_F(TranslateTest, OlderVersionsClearTheHostsWord) {
  for (SorvexAPIVersion version : {kV37, kV1388}) {
    SorvexConvertParams in = Defaults(version);
    // Writing through b also serves 0x13880000, whose records are layout C, because the word lies
    // at the same offset in both. The value 7, unlike the default 1, shows that whatever the host
    // left there is cleared.
    in.b.cleared120 = 7;
    Translate(version, in);
    EXPECT_EQ(in.b.cleared120, 0);
    // The library's own record is passed in directly this time. The translation has to leave its
    // word at 1, or later callers would receive a changed default.
    const SorvexConvertParams* defaults = ConvertDefaultParams(version);
    ConvertJobParams job;
    EXPECT_EQ(ConvertTranslateParams(version, defaults, false, &job), 0u);
    EXPECT_EQ(defaults->b.cleared120, 1);
  }
}

TEST_F(TranslateTest, PostScriptOptionIsSwitchedOnOnly) {
  CoreThreadGlobals* globals = CoreGetThreadGlobals();
  ASSERT_NE(globals, nullptr);
  // psOption belongs to the thread and outlives a single translation. A set postScriptOption turns
  // it on and a clear one leaves it as it was, so the third translation still sees 1. The reset to
  // 0 gives the test a known start.
  globals->psOption = 0;
  SorvexConvertParams in = Defaults(kV4E);
  Translate(kV4E, in);
  EXPECT_EQ(globals->psOption, 0);
  in.a.postScriptOption = 1;
  Translate(kV4E, in);
  EXPECT_EQ(globals->psOption, 1);
  in.a.postScriptOption = 0;
  Translate(kV4E, in);
  EXPECT_EQ(globals->psOption, 1);
}

// One public field set to a value of its own, and where it must arrive.
struct FieldCase {
  // The name serves the failure message alone. A case is carried out by set, which changes a
  // default record, and arrived, which looks at the job translated from it.
  const char* field;
  std::function<void(SorvexConvertParams&)> set;
  std::function<bool(const PDPrintParams&, const PSFlattenerParams&)> arrived;
};

// L names the union member, and #field gives the text for the message. The field is pasted as
// written, so an element such as resourcePolicy[5] works. The casts to void prevent
// unused-parameter warnings for whichever of p and s a check does not use.
#define CASE(L, field, value, check)                                                    \
  FieldCase {                                                                           \
#field, [](SorvexConvertParams& r) { r.L.field = value; },                            \
        [](const PDPrintParams& p, const PSFlattenerParams& s) { (void)p, (void)s; return check; } \
  }

const SorvexPageRange kRanges[2] = {{0, 3, -3}, {5, 9, -4}};
// The translation is expected to pass on the host's array itself, not a copy, so the addresses
// must be equal. The array therefore has to stay alive as long as the job reads its ranges.
const PSPageRange* RangesSeen() { return reinterpret_cast<const PSPageRange*>(kRanges); }
ASAtom Atom(const char* text) { return ASAtomFromString(text); }

// The fields that layouts B and C share, under either member.
#define SHARED_CASES(L)                                                                           \
  CASE(L, pageRanges, kRanges, p.ranges == RangesSeen()),                                         \
      CASE(L, pageRangeCount, 2, p.numRanges == 2), CASE(L, fitToSheet, 9, p.fitFlag == 1),       \
      CASE(L, annotations, 0, p.annotMode == 0 && p.annotSubMode == 1),                           \
      CASE(L, psLevel, 2, p.psLevel == 2), CASE(L, eps, 5, p.eps == 1),                           \
      CASE(L, resourcePolicy[5], 0x10007, p.resPolicy[5] == 7),                                   \
      CASE(L, textFlushLimit, 12, p.textFlushLimit == 12),                                        \
      CASE(L, emitShowpage, 0, p.emitShowpage == 0), CASE(L, emitDSC, 0, p.emitDSC == 0),         \
      CASE(L, emitPDFVars, 0, p.emitPDFVars == 0), CASE(L, separableEPS, 3, p.separableEPS == 1), \
      CASE(L, allowBinary, 0, p.allowBinary == 0),                                                \
      CASE(L, rawImageSamples, 0, p.rawImageSamples == 0),                                        \
      CASE(L, type42Fonts, 0, p.type42Fonts == 0),                                                \
      CASE(L, scalePercent, 55.5f, p.scalePercent == 55.5f),                                      \
      CASE(L, keepExternalImages, 1, p.keepExternalImages == 1),                                  \
      CASE(L, emitHalftones, 1, p.emitHalftones == 1),                                            \
      CASE(L, placementClipped, 0, p.placementOptionA == 0),                                      \
      CASE(L, strictSeparable, 1, p.strictSeparable == 1),                                        \
      CASE(L, boundingRect[2], 1.5f, p.clipRect[2] == 0x18000),                                   \
      CASE(L, emitPageMatrix, 1, p.emitPageMatrix == 1),                                          \
      CASE(L, copyPSXObjects, 0, p.copyPSXObjects == 0), CASE(L, epsClip, 0, p.epsClip == 1),     \
      CASE(L, reverse, 1, p.reverse == 1), CASE(L, emitTransfer, 0, p.emitTransfer == 0),         \
      CASE(L, emitBlackGeneration, 0, p.emitBlackGeneration == 0),                                \
      CASE(L, emitUndercolorRemoval, 0, p.emitUndercolorRemoval == 0),                            \
      CASE(L, noSubstitution, 1, p.noSubstitution == 1),                                          \
      CASE(L, deviceImageSpaces, 1, p.deviceImageSpaces == 1),                                    \
      CASE(L, printFlag130, 1, p.unused130 == 1),                                                 \
      CASE(L, portOption, "Opt", p.portOptionAtom == Atom("Opt")),                                \
      CASE(L, flattenLevel, 2, p.flattenLevel == 25),                                             \
      CASE(L, flattenerOff, 1, s.flattenerOffA == 0 && s.flattenerOffB == 0),                     \
      CASE(L, flattenerResolution[1], 72, s.resolutionB == 72.0f),                                \
      CASE(L, flattenerMemoryLimit, 99, s.memoryLimit == 99),                                     \
      CASE(L, flattenerMode, 2, s.mode == 2), CASE(L, flattenerMode, 7, s.mode == 0),             \
      CASE(L, flattenerAdaptiveThreshold, 5, s.adaptiveThreshold == 5),                           \
      CASE(L, placementUseBox, 0, p.placementOptionB == 0),                                       \
      CASE(L, hostColorConversion, 1, p.hostColorConversion == 1),                                \
      CASE(L, profileName[0], 'Q', std::string(p.profileName).rfind("Q", 0) == 0),                \
      CASE(L, outputSpace, "DeviceRGB", p.outputSpace == Atom("DeviceRGB")),                      \
      CASE(L, fontsInGlobalVM, 1, p.fontsInGlobalVM == 1),                                        \
      CASE(L, threadPref, 1, p.threadPref == 1),                                                  \
      CASE(L, globalVMDownload, 1, p.globalVMDownload == 1)

// Either of the two words of layouts B and C sets the EPS clip.
template <auto Member>
FieldCase EpsClipBothClear() {
  // Both words are 1 by default, so clearing epsClip alone still leaves the job's epsClip at 1, as
  // the shared list expects. This case clears the two together and expects 0.
  return {"epsClip and epsClipAlso",
          [](SorvexConvertParams& r) {
            (r.*Member).epsClip = 0;
            (r.*Member).epsClipAlso = 0;
          },
          [](const PDPrintParams& p, const PSFlattenerParams&) { return p.epsClip == 0; }};
}

// The values show how fields are converted. Some flags become 0 or 1, so fitToSheet 9 arrives as
// 1, while overprintNeedsSpots keeps its 4. Others keep the low 16 bits alone: 0x10007 gives 7,
// 0x20003 gives 3 and 0x10000 gives 0. A boundingRect value of 1.5 becomes 0x18000 in fixed point.
std::vector<FieldCase> CasesA() {
  // Modes outside their range fall back to 0, as with flattenerMode 7 and colorSettingsMode 9. One
  // field may also feed two members: flattenerMT sets flagMT and bracketTransparencyGroups, and
  // flattenerOff at 1 puts 0 into both flattenerOffA and flattenerOffB.
  return {
      CASE(a, pageRanges, kRanges, p.ranges == RangesSeen()),
      CASE(a, pageRangeCount, 2, p.numRanges == 2),
      CASE(a, fitToSheet, 9, p.fitFlag == 1),
      CASE(a, annotations, 0, p.annotMode == 0 && p.annotSubMode == 1),
      CASE(a, psLevel, 2, p.psLevel == 2),
      CASE(a, eps, 5, p.eps == 1),
      CASE(a, resourcePolicy[5], 0x10007, p.resPolicy[5] == 7),
      CASE(a, textFlushLimit, 12, p.textFlushLimit == 12),
      CASE(a, emitShowpage, 0, p.emitShowpage == 0),
      CASE(a, emitDSC, 0, p.emitDSC == 0),
      CASE(a, allowBinary, 0, p.allowBinary == 0),
      CASE(a, passThroughMarkers, 0, p.passThroughMarkers == 0),
      CASE(a, rawImageSamples, 0, p.rawImageSamples == 0),
      CASE(a, type42Fonts, 0, p.type42Fonts == 0),
      CASE(a, scalePercent, 55.5f, p.scalePercent == 55.5f),
      CASE(a, keepExternalImages, 1, p.keepExternalImages == 1),
      CASE(a, emitHalftones, 1, p.emitHalftones == 1),
      CASE(a, placementClipped, 0, p.placementOptionA == 0),
      CASE(a, boundingRect[2], 1.5f, p.clipRect[2] == 0x18000),
      CASE(a, emitPageMatrix, 1, p.emitPageMatrix == 1),
      CASE(a, copyPSXObjects, 0, p.copyPSXObjects == 0),
      CASE(a, reverse, 1, p.reverse == 1),
      CASE(a, epsClip, 0, p.epsClip == 0),
      CASE(a, emitTransfer, 0, p.emitTransfer == 0),
      CASE(a, emitBlackGeneration, 1, p.emitBlackGeneration == 1),
      CASE(a, emitUndercolorRemoval, 1, p.emitUndercolorRemoval == 1),
      CASE(a, emitFlatness, 1, p.emitFlatness == 1),
      CASE(a, noSubstitution, 1, p.noSubstitution == 1),
      CASE(a, deviceImageSpaces, 1, p.deviceImageSpaces == 1),
      CASE(a, printFlag130, 1, p.unused130 == 1),
      CASE(a, portOption, "Opt", p.portOptionAtom == Atom("Opt")),
      CASE(a, portOption, "", p.portOptionAtom == 0),
      CASE(a, flattenLevel, 2, p.flattenLevel == 25),
      CASE(a, flattenerOff, 1, s.flattenerOffA == 0 && s.flattenerOffB == 0),
      CASE(a, flattenerCC, 0x20003, s.flagCC == 3),
      CASE(a, flattenerResolution[1], 72, s.resolutionB == 72.0f),
      CASE(a, flattenerMemoryLimit, 99, s.memoryLimit == 99),
      CASE(a, flattenerMode, 2, s.mode == 2),
      CASE(a, flattenerMode, 7, s.mode == 0),
      CASE(a, flattenerAdaptiveThreshold, 5, s.adaptiveThreshold == 5),
      CASE(a, flattenerTileSize, 64, s.tileSize == 64),
      CASE(a, flattenerPO, 0x10000, s.flagPO == 0),
      CASE(a, placementUseBox, 0, p.placementOptionB == 0),
      CASE(a, hostColorConversion, 1, p.hostColorConversion == 1),
      CASE(a, profileName[0], 'Q', std::string(p.profileName).rfind("Q", 0) == 0),
      CASE(a, outputSpace, "DeviceRGB", p.outputSpace == Atom("DeviceRGB")),
      CASE(a, fontsInGlobalVM, 1, p.fontsInGlobalVM == 1),
      CASE(a, threadPref, 1, p.threadPref == 1),
      CASE(a, overprintNeedsSpots, 4, p.overprintNeedsSpots == 4),
      CASE(a, globalVMDownload, 1, p.globalVMDownload == 1),
      CASE(a, resolution, 1200, p.resolution == 1200),
      CASE(a, jpxFullResolution, 0, p.jpxFullResolution == 0),
      CASE(a, noTransparency, 1, p.noTransparency == 1),
      CASE(a, cidTrueTypeFonts, 1, p.cidTrueTypeFonts == 1),
      CASE(a, workingSpacesAsDevice, 0, p.workingSpacesAsDevice == 0),
      CASE(a, colorSettingsMode, 3, p.colorSettingsMode == 3),
      CASE(a, colorSettingsMode, 9, p.colorSettingsMode == 0),
      CASE(a, colorSettingsPath, "s.csf", std::string(p.colorSettingsPath) == "s.csf"),
      CASE(a, rgbProfilePath, "r.icc", std::string(p.rgbProfilePath) == "r.icc"),
      CASE(a, cmykProfilePath, "c.icc", std::string(p.cmykProfilePath) == "c.icc"),
      CASE(a, grayProfilePath, "g.icc", std::string(p.grayProfilePath) == "g.icc"),
      CASE(a, outputProfilePath, "o.icc", std::string(p.outputProfilePath) == "o.icc"),
      CASE(a, profileIntent[3], 2, p.profileIntent[3] == 2),
      CASE(a, colorFlags[1], 6, p.colorFlags[1] == 1),
      CASE(a, useDocumentProfile, 1, p.useDocumentProfile == 1),
      CASE(a, flattenSpotConversion, 1, p.flattenSpotConversion == 1),
      CASE(a, flattenerMT, 0x10001, s.flagMT == 1 && p.bracketTransparencyGroups == 1),
      CASE(a, formsAsReusableStreams, 0, p.formsAsReusableStreams == 0),
      CASE(a, patternsAsReusableStreams, 0, p.patternsAsReusableStreams == 0),
  };
}

std::vector<FieldCase> CasesB() {
  // Tile size and flattenerPO are added to the shared list for this layout. For layout C the job
  // gets fixed values instead, 250 and 1, which ConstantsHold checks.
  return {SHARED_CASES(b), EpsClipBothClear<&SorvexConvertParams::b>(),
          CASE(b, flattenerTileSize, 64, s.tileSize == 64),
          CASE(b, flattenerPO, 0x10000, s.flagPO == 0)};
}

std::vector<FieldCase> CasesC() {
  return {SHARED_CASES(c), EpsClipBothClear<&SorvexConvertParams::c>()};
}

// What every translation of the version sets whatever the record says.
bool ConstantsHold(SorvexAPIVersion version, const PDPrintParams& p, const PSFlattenerParams& s) {
  bool ok = p.emitPS == 1 && p.unused54 == 0 && p.unused56 == 0 && p.unused86 == 0 &&
            p.fontBaseNames == 0 && p.cjkFontPolicy == 0 && p.unused418 == 0 && s.flagTX == 0;
  if (version == kV37 || version == kV1388) {
    ok = ok && p.passThroughMarkers == 1 && s.flagCC == 1;
    if (version == kV1388) ok = ok && s.tileSize == 250 && s.flagPO == 1;
  } else {
    // The layout-A list has no case for these three: the job gets fixed values for them, whereas
    // in layouts B and C they follow the record.
    ok = ok && p.emitPDFVars == 1 && p.separableEPS == 0 && p.strictSeparable == 0;
  }
  return ok;
}

TEST_F(TranslateTest, EveryFieldReachesItsMember) {
  const std::pair<SorvexAPIVersion, std::vector<FieldCase>> layouts[] = {
      {kV4E, CasesA()}, {kV37, CasesB()}, {kV1388, CasesC()}};
  for (const auto& [version, cases] : layouts) {
    for (const FieldCase& c : cases) {
      // A fresh default record for each case keeps the changes from piling up, so a failure points
      // at one case. Defaults also puts the version in force.
      SorvexConvertParams in = Defaults(version);
      c.set(in);
      ConvertJobParams job = Translate(version, in);
      EXPECT_TRUE(c.arrived(job.params, job.settings)) << std::hex << version << " " << c.field;
      EXPECT_TRUE(ConstantsHold(version, job.params, job.settings))
          << std::hex << version << " " << c.field;
    }
  }
}

// The shorter versions leave the members of the fields they lack at the controller's defaults.
TEST_F(TranslateTest, ShorterVersionsStopAtTheirEnd) {
  // The record in memory is the full union, so the fields can be written although they lie beyond
  // the 552 bytes that 0x3C0000 declares. The values set differ from the ones expected, which
  // shows that the translation stops reading at the end of the version's record.
  SorvexConvertParams in = Defaults(kV3C);
  in.a.cidTrueTypeFonts = 1;
  in.a.workingSpacesAsDevice = 0;
  in.a.colorSettingsMode = 3;
  ConvertJobParams job = Translate(kV3C, in);
  EXPECT_EQ(job.params.cidTrueTypeFonts, 0);
  EXPECT_EQ(job.params.workingSpacesAsDevice, 1);
  SorvexConvertParams mid = Defaults(kV4671);
  mid.a.cidTrueTypeFonts = 1;
  mid.a.colorSettingsMode = 3;
  // At 560 bytes the record reaches past cidTrueTypeFonts, which is now honoured, but not to
  // colorSettingsMode or the intents. The 1 expected for the first intent is the controller's own
  // default, not the 2 set here.
  mid.a.profileIntent[0] = 2;
  job = Translate(kV4671, mid);
  EXPECT_EQ(job.params.cidTrueTypeFonts, 1);
  EXPECT_EQ(job.params.colorSettingsMode, 0);
  EXPECT_EQ(job.params.profileIntent[0], 1);
}

}  // namespace
