// A split CFF font over the font engine stand-in: the CFF NimbusSans of the URW set, shown through
// a predefined encoding, becomes four pieces under fresh subset tags; a run of 300 glyphs is shown
// by two of them, and Ghostscript runs the job without complaint. The glyph-mapping callback over
// the stand-in: DejaVu Sans given "vert" by python3-fonttools takes the vertical substitute under
// a vertical CMap. The glyph-run writer's emitter over the stand-in's own EmitPS.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fonts/model/cmap/tests/poppler_cmap_dirs.h"
#include "frame/binder/tessel_binding.h"
#include "frame/binder/tessel_error.h"
#include "frame/binder/tests/binder_env.h"
#include "platform/kernova/kernova.h"
#include "platform/kernova/kernova_emitter.h"
#include "platform/kernova/testing/kernova_test_store.h"
#include "postscript/job/ps_font_engine_wrappers.h"
#include "postscript/job/ps_glyph_run_fonts.h"
#include "postscript/job/ps_show_string.h"
#include "postscript/port/ps_glyph_run_emitter.h"
#include "support/core/tests/thread_env.h"
#include "support/fontdownload/ps_font_support.h"
#include "testing/string_sink.h"
#include "testing/test_support.h"

namespace {

constexpr char kNimbusCFF[] = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";

// Starts the binder and the font engine afresh for each test and stops them after it. Objects a
// test makes must be released before its body ends, since TearDown stops the engine next.
class GlyphRunEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The binder comes first because the proc lookup it returns is what the engine and the
    // bindings are started with.
    TesselGetProcFn binder =
        TesselStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1);
    ASSERT_NE(binder, nullptr);
    ASSERT_TRUE(KernovaStart(binder, 240, 0, 0));
    ASSERT_TRUE(TesselBindStart(binder));
  }
  void TearDown() override {
    // Stops in the reverse order: the engine was started over the binder, so it goes first.
    KernovaStop();
    StopBinderForTest();
  }
  // A member, so it exists before SetUp runs and lasts until after TearDown.
  ThreadEnv env_{true};
};

// One-byte codes reach 256 glyphs at most, so 855 glyphs need at least four fonts, and the ids 1
// to 300 at least two.
TEST_F(GlyphRunEngineTest, SplitNimbusSansShowsByPiece) {
  const std::string program = lark_testing::ReadFile(kNimbusCFF);
  if (program.empty()) GTEST_SKIP() << "fonts-urw-base35 is not installed";
  std::string job = "%!PS\n";
  {
    TesselContainer store =
        kernova_store::NewStore(std::vector<uint8_t>(program.begin(), program.end()));
    CKVObjectRef font(KVFontDictNewFont(store, nullptr, nullptr, 0), true);
    kernova_store::ReleaseStore(store);
    ASSERT_TRUE(font.IsSet());
    PDPrintParams params{};
    params.psLevel = 3;
    PDPrintClient client{};
    client.params = &params;
    PSFontDownloadState* state = PSFontDownloadStateNew(&client);
    // The state is made from the client and then stored in it, because the calls below receive
    // only the client and find the state through it.
    client.fontState = state;
    ASStm stream = lark_testing::OpenStringSink(&job);

    IEGlyphRun run;
    run.fontDict = Tessel_NT_MT::CKVFontDict(font.Get(), false);
    run.encoding = CKVObjectRef(KVEncodingNewFromPreDefEncoding(kKVEncodingWinAnsi), true);
    // Scales by 10 and flips the y axis.
    const float matrix[6] = {10, 0, 0, -10, 0, 0};
    std::memcpy(run.matrix, matrix, sizeof matrix);
    const size_t count = 300;
    auto* records = static_cast<IEGlyphRecord*>(std::calloc(count, sizeof(IEGlyphRecord)));
    // Ids run from 1, leaving out glyph 0, in rows of 50. The first glyph sits at (20, 700) and
    // the last, i = 299, at (510, 600).
    for (size_t i = 0; i < count; ++i)
      records[i] = {static_cast<uint32_t>(i + 1), 20.0f + static_cast<float>(i % 50) * 10,
                    700.0f - static_cast<float>(i / 50) * 20};
    // The buffer frees the records with std::free, which is why they come from calloc; the test
    // must not free them itself.
    CTesselSharedBuffer buffer(count * sizeof(IEGlyphRecord), records, &std::free, 0);
    run.glyphs = buffer;

    EXPECT_EQ(PSFontShowGlyphRun(stream, run, &client), 1);
    PSFontRecord* record = PSFontPageRecordFind(state, font.Get());
    ASSERT_NE(record, nullptr);
    // The counts here belong to the font file at this path; a font with a different number of
    // glyphs would need other values.
    EXPECT_EQ(record->glyphCount, 855);
    ASSERT_EQ(record->entries.size(), 4u);
    // Equal names would collapse in the set, so a size of 4 shows that the four pieces have
    // different names.
    EXPECT_EQ(std::set<std::string>(record->pieceNames.begin(), record->pieceNames.end()).size(),
              4u);
    // Takes the stream, so it has to run before the close, and the state is freed last because the
    // client still points to it.
    PSFontUndefinePageFonts(stream, 0, &client);
    ASStmClose(stream);
    PSFontDownloadStateFree(state);
  }
  job += "showpage\n";
  // Two selectfont lines, of two different pieces.
  std::set<std::string> selected;
  for (size_t at = job.find(" selectfont\n"); at != std::string::npos;
       at = job.find(" selectfont\n", at + 1)) {
    // Steps back to the start of the line and takes its first word, the font name with its slash.
    // On the first line rfind gives npos, and adding 1 wraps it to 0.
    const size_t line = job.rfind('\n', at) + 1;
    selected.insert(job.substr(line, job.find(' ', line) - line));
  }
  EXPECT_EQ(selected.size(), 2u);
  // The slash is character 0 and the six-letter subset tag takes 1 to 6, so the plus sign is at 7,
  // as in "/ABCDEF+NimbusSans-Regular".
  for (const std::string& name : selected) EXPECT_EQ(name.substr(7), "+NimbusSans-Regular") << name;

  // Checked this late so that the expectations above still count where Ghostscript is absent.
  if (!lark_testing::HaveProgram("gs")) GTEST_SKIP() << "Ghostscript missing";
  std::string out;
  // The nullpage device interprets the whole job without drawing a page; "-" makes Ghostscript
  // read it from standard input.
  const int status = lark_testing::RunProcess(
      {"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=nullpage", "-"}, job, &out);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out.find("Error"), std::string::npos) << out;
}

// DejaVu Sans whose "vert" turns parenleft (11) into parenright (12); empty without fontTools.
std::vector<uint8_t> VerticalDejaVu() {
  // The process id keeps test processes that run side by side from writing the same file.
  const std::string out =
      testing::TempDir() + "pstext-vert-dejavu-" + std::to_string(getpid()) + ".ttf";
  const std::string script =
      "from fontTools.ttLib import TTFont\n"
      "from fontTools.feaLib.builder import addOpenTypeFeaturesFromString as add\n"
      "f = TTFont('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf')\n"
      "add(f, 'feature vert { sub parenleft by parenright; } vert;', tables=['GSUB'])\n"
      "f.save('" +
      out + "')\n";
  std::string ignored;
  // Any failure of the script gives an empty result, which the caller turns into a skip.
  if (lark_testing::RunProcess({"/usr/bin/python3", "-c", script}, "", &ignored) != 0) return {};
  const std::string bytes = lark_testing::ReadFile(out);
  // The bytes are already in memory, so the file can go at once.
  std::remove(out.c_str());
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

TEST_F(GlyphRunEngineTest, VerticalCMapsTakeTheFontsVerticalSubstitute) {
  const std::vector<uint8_t> program = VerticalDejaVu();
  if (program.empty()) GTEST_SKIP() << "python3-fonttools or DejaVu Sans is missing";
  TesselContainer store = kernova_store::NewStore(program);
  CKVObjectRef font(KVFontDictNewFont(store, nullptr, nullptr, 0), true);
  kernova_store::ReleaseStore(store);
  ASSERT_TRUE(font.IsSet());
  CKVFontSet set = KVFontSetNew(1);
  PDPrintParams params{};
  params.psLevel = 3;
  PDPrintClient client{};
  client.params = &params;
  PSFontDownloadState* state = PSFontDownloadStateNew(&client);
  client.fontState = state;
  // Only the address matters: it is the key that ties the record to the view.
  int key = 0;
  PDFontEncodingTable table{};
  const struct {
    const char* cmap;
    ASUns8 glyph;
  } cases[] = {{"Identity-V", 12}, {"Identity-H", 11}};
  // Both cases use the same font, codes and writing mode, so the CMap alone decides between glyph
  // 12 and glyph 11.
  for (const auto& c : cases) {
    CKVObjectRef cmap(set.FindCMap(c.cmap), true);
    ASSERT_TRUE(cmap.IsSet()) << c.cmap;
    auto* record = new PSFontRecord;
    // The table lives on the stack, so the deleter does nothing.
    record->encodingTable = {&table, [](PDFontEncodingTable*) {}};
    record->glyphCount = 6000;
    PSFontRecordEntry& entry = record->entries.emplace_back();
    entry.font = CKVObjectRef(font.Get(), false);
    entry.encoding = CKVObjectRef(KVEncodingNewFromKVCMap(cmap.Get()), true);
    entry.generator = CKVObjectRef(font.Get(), false);  // any handle: nothing is sent
    entry.flag = 1;
    PSFontMapSet(state, &key, record);
    PSShowFont view;
    view.engineKey = &key;
    view.writingMode = 1;
    // Two-byte codes 11 and 36, which the Identity CMaps pass through as they are. Only 11 has a
    // substitute, so Identity-V should give 0, 12, 0, 36.
    const ASUns8 codes[] = {0, 11, 0, 36};
    ASUns8 out[8] = {};
    PSShowStringIn in;
    in.bytes = codes;
    in.length = 4;
    in.flags = 1;
    PSShowStringOut to;
    to.bytes = out;
    to.capacity = sizeof out;
    PSShowStringResult result;
    ASSERT_EQ(PSFontMapShowStringView(nullptr, view, in, to, &result, &client), 1) << c.cmap;
    ASSERT_EQ(result.written, 4) << c.cmap;
    EXPECT_EQ(out[1], c.glyph) << c.cmap;
    EXPECT_EQ(out[3], 36) << c.cmap;
    // The next case sets its own record under the same key, so this one is released first.
    PSFontRecordRelease(&key, state, record);
  }
  PSFontDownloadStateFree(state);
}

TEST_F(GlyphRunEngineTest, TheEnginesEmitterGivesTheDownloadedFontsCodesInPieces) {
  const std::string program =
      lark_testing::ReadFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  if (program.empty()) GTEST_SKIP() << "DejaVu Sans is missing";
  TesselContainer store =
      kernova_store::NewStore(std::vector<uint8_t>(program.begin(), program.end()));
  CKVObjectRef font(KVFontDictNewFont(store, nullptr, nullptr, 0), true);
  kernova_store::ReleaseStore(store);
  ASSERT_TRUE(font.IsSet());
  // Attaching with true takes over the reference that KernovaNewPSEmitter returns.
  auto emitter = [&](KVObject encoding) {
    CTesselContainerRef held;
    held.Attach(KernovaNewPSEmitter(font.Get(), encoding), true);
    return held;
  };
  // One-byte codes go out unchanged, 1,024 bytes at the most.
  CKVObjectRef winAnsi(KVEncodingNewFromPreDefEncoding(kKVEncodingWinAnsi), true);
  CTesselContainerRef simple = emitter(winAnsi.Get());
  ASSERT_FALSE(simple.Empty());
  PSTextGlyphEmitter engine(simple.Get());
  const std::vector<ASUns8> codes(3000, 'a');
  std::vector<int32_t> pieces;
  // Each call starts where the last one stopped, as told by consumed: 1,024 and 1,024 leave 952
  // for the third.
  for (int32_t done = 0; done < 3000;) {
    PSEmittedPiece piece;
    ASSERT_TRUE(engine.EmitPS(codes.data() + done, 3000 - done, &piece));
    EXPECT_EQ(piece.component, 0);
    // The expected vector takes its length from the piece, so this checks the values only; the
    // lengths are checked through pieces below.
    EXPECT_EQ(piece.codes, std::vector<ASUns8>(piece.codes.size(), 'a'));
    // A piece that consumed nothing would keep the loop going for ever, so this has to be an
    // assertion.
    ASSERT_GT(piece.consumed, 0);
    pieces.push_back(piece.consumed);
    done += piece.consumed;
  }
  EXPECT_EQ(pieces, (std::vector<int32_t>{1024, 1024, 952}));
  // Under a CMap the codes of one and two bytes become two-byte glyph ids: the CIDs that poppler's
  // 90ms-RKSJ-H file gives them.
  if (poppler_cmaps::Installed()) {
    poppler_cmaps::Install();
    {
      // The inner block releases the CMap, encoding and emitter before the poppler files are
      // removed again.
      CKVFontSet set = KVFontSetNew(1);
      CKVObjectRef cmap(set.FindCMap("90ms-RKSJ-H"), true);
      ASSERT_TRUE(cmap.IsSet());
      CKVObjectRef encoding(KVEncodingNewFromKVCMap(cmap.Get()), true);
      CTesselContainerRef cjk = emitter(encoding.Get());
      PSEmittedPiece piece;
      const ASUns8 sjis[] = {'A', 0x81, 0x40};
      ASSERT_TRUE(PSTextGlyphEmitter(cjk.Get()).EmitPS(sjis, 3, &piece));
      EXPECT_EQ(piece.consumed, 3);
      // 'A' is CID 264, bytes 1 and 8; the pair 0x81 0x40 is CID 633, bytes 2 and 121. Three bytes
      // in give four out.
      EXPECT_EQ(piece.codes, (std::vector<ASUns8>{264 >> 8, 264 & 0xFF, 633 >> 8, 633 & 0xFF}));
    }
    poppler_cmaps::Remove();
  }
  // A text object of the engine answers the emitter methods over its font and encoding.
  KVTextGlyphRun made{};
  // All else stays zero: the text object has no glyphs, and the codes come from the EmitPS call.
  // The encoding is lent by winAnsi, which lives to the end of the test.
  made.encoding = winAnsi.Get();
  CTesselContainerRef text;
  text.Attach(static_cast<TesselContainer>(KVNewText(font.Get(), &made, 0, 0)), true);
  ASSERT_FALSE(text.Empty());
  {
    PSEmittedPiece piece;
    const ASUns8 abc[] = {'a', 'b', 'c'};
    ASSERT_TRUE(PSTextGlyphEmitter(text.Get()).EmitPS(abc, 3, &piece));
    EXPECT_EQ(piece.codes, (std::vector<ASUns8>{'a', 'b', 'c'}));
    EXPECT_EQ(piece.consumed, 3);
  }
  // Refused on the test hook, with the engine's error left pending.
  KernovaTestFailMaker("EmitPS");
  PSEmittedPiece piece;
  // This emitter was made before the hook was set and has worked already, so the refusal comes
  // from the call itself.
  EXPECT_FALSE(engine.EmitPS(codes.data(), 1, &piece));
  // Taking the error hands it to the test, which must release it; left pending, it could be seen
  // by later code.
  TesselErr pending = TesselTakePendingError();
  EXPECT_NE(pending, nullptr);
  TesselErrorRelease(pending);
  // The hook outlasts the call, so it is cleared to keep it from refusing EmitPS in later tests.
  KernovaTestClearHooks();
}

}  // namespace
