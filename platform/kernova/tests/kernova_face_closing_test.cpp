// FreeType faces closed past a library's limit and opened again on use: a font answers as it did
// while its face stayed open, whichever thread asks.
#include <atomic>
#include <functional>
#include <thread>

#include "frame/binder/tessel_holders.h"
#include "platform/kernova/tests/kernova_env.h"

namespace kernova_test {
namespace {

const char* const kFiles[] = {"NimbusSans-Regular.t1", "NimbusSans-Regular.otf", "D050000L.t1",
                              "DejaVuSans.ttf", "LiberationSans-Regular.ttf"};

// The font instance members a page's text calls, bound once so that threads call them directly.
struct InstanceProcs {
  KVFontInstanceGetGlyphIDProc glyph = TesselSlot<KVFontInstanceGetGlyphIDProc>(
      GetKVFontInstanceProcs(), KVFontInstanceSlot::GetGlyphID);
  KVFontInstanceGetWidthProc width = TesselSlot<KVFontInstanceGetWidthProc>(
      GetKVFontInstanceProcs(), KVFontInstanceSlot::GetWidth);
  KVFontInstanceGetBBoxProc box =
      TesselSlot<KVFontInstanceGetBBoxProc>(GetKVFontInstanceProcs(), KVFontInstanceSlot::GetBBox);
};

// Glyph, advance and glyph box (of its outline) of a code through an instance.
std::string CodeFacts(const InstanceProcs& procs, KVObject instance, uint32_t code) {
  int32_t glyph = -1;
  float width = -1, box[4] = {};
  if (procs.glyph(instance, code, &glyph) || procs.width(instance, code, &width) ||
      procs.box(instance, glyph, box))
    return "error ";
  char text[128];
  std::snprintf(text, sizeof text, "%u:%d %.3f [%.3f %.3f %.3f %.3f] ", code, glyph, width, box[0],
                box[1], box[2], box[3]);
  return text;
}

int32_t FaceInt(KVObject font, uint32_t slot) {
  int32_t value = -1;
  EXPECT_EQ(Dict<KVFontDictGetInt32Proc>(slot)(font, &value), nullptr);
  return value;
}

// What a font answers from its face, step by step.
std::vector<std::function<std::string(KVObject, KVObject)>> FontSteps() {
  std::vector<std::function<std::string(KVObject, KVObject)>> steps;
  for (uint32_t slot :
       {KVFontDictSlot::GetNumGlyphs, KVFontDictSlot::GetUnitsPerEm, KVFontDictSlot::GetWeightClass,
        KVFontDictSlot::GetStyle, KVFontDictSlot::GetFontType, KVFontDictSlot::GetNumCodePages,
        KVFontDictSlot::GetNumAvailablecmaps, KVFontDictSlot::GetPermissions,
        KVFontDictSlot::GetNumDesignAxes})
    steps.push_back(
        [slot](KVObject font, KVObject) { return std::to_string(FaceInt(font, slot)) + " "; });
  steps.push_back([](KVObject font, KVObject) {
    char family[128] = {}, full[128] = {};
    uint8_t ok = 0;
    Dict<KVFontDictGetNameTextProc>(KVFontDictSlot::GetFamilyName)(font, family, sizeof family, 0,
                                                                   &ok);
    Dict<KVFontDictGetNameTextProc>(KVFontDictSlot::GetFullName)(font, full, sizeof full, 0, &ok);
    std::string out;
    for (const char* name : {family, full})
      for (size_t i = 0; i < sizeof family && name[i]; i += 2) out += name[i];
    return out + " ";
  });
  steps.push_back([](KVObject font, KVObject) {
    float box[4] = {}, metrics[3] = {};
    Dict<KVFontDictGetFontBBoxProc>(KVFontDictSlot::GetFontBBox)(font, box);
    Dict<KVFontDictGetHorizontalMetricsProc>(KVFontDictSlot::GetHorizontalMetrics)(
        font, &metrics[0], &metrics[1], &metrics[2]);
    std::string out;
    for (float v : box) out += std::to_string(v) + " ";
    for (float v : metrics) out += std::to_string(v) + " ";
    return out;
  });
  steps.push_back([](KVObject font, KVObject) {
    TesselAtom name = nullptr;
    Dict<KVFontDictGetNthDefaultT1EncGlyphNameProc>(KVFontDictSlot::GetNthDefaultT1EncGlyphName)(
        font, 65, &name);
    const std::string out = name ? TesselStringAtomText(name) : "-";
    TesselStringAtomDelete(name);
    return out + " ";
  });
  steps.push_back([](KVObject font, KVObject) {
    uint8_t cff = 2;
    Dict<KVFontDictHasOutlinesProc>(KVFontDictSlot::IsCFF)(font, &cff);
    return std::to_string(cff) + " ";
  });
  // Glyphs by name, asked once while the face was open and once after it closed.
  for (const char* name : {"A", "g", "ampersand", "A"})
    steps.push_back([name](KVObject font, KVObject) {
      const char* names[256] = {};
      names[65] = name;
      CKVObjectRef byName(KVEncodingNewFromGlyphNames(names, 256, 0), true);
      return std::to_string(GlyphOf(font, byName.Get(), 65)) + " ";
    });
  for (uint32_t code = 32; code < 127; code += 5)
    steps.push_back(
        [code](KVObject, KVObject instance) { return CodeFacts(InstanceProcs{}, instance, code); });
  return steps;
}

class FaceClosingTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (HasFatalFailure()) return;
    set_ = KVFontSetNew(0);
    ASSERT_TRUE(set_.IsSet());
    KernovaTestSetOpenFaceLimit(set_.Get(), 8);  // every face stays open until a test says
    MakeFonts(0);
  }
  // The fonts of kFiles in the set, with an instance of each; stores_ gets their stores' objects.
  void MakeFonts(int32_t flags) {
    stores_.clear();
    for (const char* file : kFiles) {
      if (!fs::exists(Fixture(file))) GTEST_SKIP() << file << " is not installed";
      kernova_store::StoreBytes* object = nullptr;
      TesselContainer store = NewStore(ReadFile(Fixture(file)), 4096, &object);
      fonts_.emplace_back(KVFontDictNewFont(store, nullptr, set_.Get(), flags), true);
      stores_.push_back(object);
      ReleaseStore(store);
      ASSERT_TRUE(fonts_.back().IsSet()) << file;
      const float matrix[6] = {1, 0, 0, 1, 0, 0};
      KVObject instance = nullptr;
      // Under the Unicode cmap for sfnt faces, the built-in encoding for Type 1 programs.
      CKVObjectRef encoding(
          KVEncodingNewFromPreDefEncoding(std::string(file).ends_with(".t1") ? kKVEncodingBuiltin
                                                                             : kKVEncodingUnicode),
          true);
      ASSERT_EQ(TesselSlot<KVFontInstanceNewFontInstanceProcV2>(
                    GetKVFontInstanceProcs(), KVFontInstanceSlot::NewFontInstance)(
                    &instance, fonts_.back().Get(), matrix, encoding.Get(), nullptr),
                nullptr);
      instances_.emplace_back(instance, true);
    }
  }
  void TearDown() override {
    instances_.clear();
    fonts_.clear();
    set_ = CKVFontSet();
    EngineTest::TearDown();
  }

  // Every step asked of every font in turn, so that with a limit of one each answer needs the
  // face the step before closed.
  std::vector<std::string> Answers() {
    std::vector<std::string> answers(fonts_.size());
    for (const auto& step : FontSteps())
      for (size_t i = 0; i < fonts_.size(); ++i)
        answers[i] += step(fonts_[i].Get(), instances_[i].Get());
    return answers;
  }

  CKVFontSet set_;
  std::vector<CKVObjectRef> fonts_;
  std::vector<CKVObjectRef> instances_;
  std::vector<kernova_store::StoreBytes*> stores_;  // live while a font holds its store
};

TEST_F(FaceClosingTest, AFontWhoseFaceWasClosedAnswersAsItDidOpen) {
  ASSERT_EQ(KernovaTestOpenFaces(set_.Get()), 5);
  const std::vector<std::string> open = Answers();
  EXPECT_EQ(KernovaTestOpenFaces(set_.Get()), 5);
  // Another set's limit leaves this set's faces alone.
  CKVFontSet other = KVFontSetNew(0);
  KernovaTestSetOpenFaceLimit(other.Get(), 0);
  EXPECT_EQ(KernovaTestOpenFaces(set_.Get()), 5);

  KernovaTestSetOpenFaceLimit(set_.Get(), 1);
  EXPECT_EQ(KernovaTestOpenFaces(set_.Get()), 1);
  const std::vector<std::string> reopened = Answers();
  EXPECT_EQ(KernovaTestOpenFaces(set_.Get()), 1);
  for (size_t i = 0; i < fonts_.size(); ++i) {
    EXPECT_EQ(reopened[i], open[i]) << kFiles[i];
    EXPECT_EQ(open[i].find("error"), std::string::npos) << kFiles[i] << ": " << open[i];
  }
  // A limit of none closes every face that nobody uses; each opens again on use and stays open
  // only until another opens.
  KernovaTestSetOpenFaceLimit(set_.Get(), 0);
  EXPECT_EQ(KernovaTestOpenFaces(set_.Get()), 0);
  EXPECT_EQ(Answers(), open);
  EXPECT_EQ(KernovaTestOpenFaces(set_.Get()), 1);
}

TEST_F(FaceClosingTest, AFaceOfAStoreReadAgainReadsItEachTimeItOpens) {
  const std::vector<std::string> held = Answers();
  std::vector<std::string> programs;
  for (const char* file : kFiles) {
    const std::vector<uint8_t> bytes = ReadFile(Fixture(file));
    programs.emplace_back(bytes.begin(), bytes.end());
  }
  instances_.clear();
  fonts_.clear();
  MakeFonts(kKVNewFontStoreRereadable);
  ASSERT_EQ(fonts_.size(), std::size(kFiles));
  // The engine holds each store, which the test let go of: the font is all that keeps it.
  for (const kernova_store::StoreBytes* store : stores_) EXPECT_EQ(store->firstBlockReads, 1u);
  KernovaTestSetOpenFaceLimit(set_.Get(), 1);
  EXPECT_EQ(Answers(), held);
  for (size_t i = 0; i < fonts_.size(); ++i) {
    EXPECT_GT(stores_[i]->firstBlockReads, 2u) << kFiles[i];
    // The whole program comes from a face that was closed and gave its bytes back.
    KernovaTestSetOpenFaceLimit(set_.Get(), 0);
    const uint32_t before = stores_[i]->firstBlockReads;
    std::string whole;
    {
      CTesselContainerRef stream;
      stream.Attach(TesselNewClientSimpleStream(new Collector(&whole)), true);
      TesselErr error =
          Dict<KVFontDictStreamFontProc>(KVFontDictSlot::StreamFont)(fonts_[i].Get(), stream.Get());
      EXPECT_EQ(error, nullptr) << kFiles[i];
      TesselErrorRelease(error);
    }
    EXPECT_EQ(stores_[i]->firstBlockReads, before + 1) << kFiles[i];
    EXPECT_TRUE(whole == programs[i]) << kFiles[i];
  }
  // A store that comes back empty leaves the face closed: its program is an error, not nothing,
  // and what the font learnt when it was made it still answers.
  KernovaTestSetOpenFaceLimit(set_.Get(), 0);
  stores_[0]->bytes.clear();
  std::string none;
  {
    CTesselContainerRef stream;
    stream.Attach(TesselNewClientSimpleStream(new Collector(&none)), true);
    TesselErr error =
        Dict<KVFontDictStreamFontProc>(KVFontDictSlot::StreamFont)(fonts_[0].Get(), stream.Get());
    EXPECT_NE(error, nullptr);
    TesselErrorRelease(error);
  }
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(std::to_string(FaceInt(fonts_[0].Get(), KVFontDictSlot::GetNumGlyphs)) + " ",
            held[0].substr(0, held[0].find(' ') + 1));
  EXPECT_EQ(KernovaTestOpenFaces(set_.Get()), 0);
}

TEST_F(FaceClosingTest, ThreadsSharingFontsNeverLoseAFaceTheyUse) {
  std::vector<std::string> expected;
  for (const auto& instance : instances_)
    expected.push_back(CodeFacts(InstanceProcs{}, instance.Get(), 'g'));
  KernovaTestSetOpenFaceLimit(set_.Get(), 1);
  const InstanceProcs procs;
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        const size_t i = static_cast<size_t>(round + t) % instances_.size();
        if (CodeFacts(procs, instances_[i].Get(), 'g') != expected[i]) ++mismatches;
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_LE(KernovaTestOpenFaces(set_.Get()), 1);
}

}  // namespace
}  // namespace kernova_test
