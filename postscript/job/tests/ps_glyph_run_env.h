// A job's font download state over the glyph test engine, with a capturing stream and glyph
// runs built directly.
#pragma once

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "postscript/job/ps_glyph_run_fonts.h"
#include "postscript/job/tests/ps_glyph_engine_fake.h"
#include "support/fontdownload/ps_font_support.h"
#include "support/streams/as_stm_proc.h"

namespace gf = glyph_fake;

// Fixture for the whole show path: Run builds a glyph run and keeps it in runs_, the function
// under test writes to stream_, the stream's callback appends to out_, and Take hands that text to
// the test. BatchSizes reads from the fake engine how many glyphs each request carried.
class GlyphRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gf::Clear();
    gf::kd::Reset();
    ASSERT_NE(
        TesselStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1),
        nullptr);
    ASSERT_TRUE(TesselBindStart(&gf::GetProc));
    params_.psLevel = 3;
    client_.params = &params_;
    state_ = PSFontDownloadStateNew(&client_);
    // The calls under test receive only client_, so this link is how they reach the state.
    client_.fontState = state_;
    stream_ = ASStmOpenOnWriteProc(
        [](const uint8_t* bytes, int32_t count, void* data) {
          static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(bytes),
                                                  static_cast<size_t>(count));
        },
        nullptr, &out_);
  }
  void TearDown() override {
    // Runs go first: their font, encoding and buffer references must be dropped before the live
    // count below and before the binder stops.
    runs_.clear();
    PSFontDownloadStateFree(state_);
    ASStmClose(stream_);
    gf::Clear();
    EXPECT_EQ(gf::kd::Live(), 0) << gf::kd::Live();
    StopBinderForTest();
    TesselTestClearHooks();
    gf::kd::Reset();
  }

  std::string Take() {
    // Flushing moves buffered bytes into out_; the swap then empties it, so the next Take returns
    // only later output.
    ASStmFlush(stream_);
    std::string text;
    text.swap(out_);
    return text;
  }
  // A run of the font through the encoding with the glyphs at (10 i, 20).
  IEGlyphRun& Run(KVObject font, KVObject encoding, const std::vector<uint32_t>& glyphs,
                  float size = 12) {
    // Each run has its own allocation, so references returned earlier stay valid when runs_ grows.
    auto& run = *runs_.emplace_back(std::make_unique<IEGlyphRun>());
    run.fontDict = Tessel_NT_MT::CKVFontDict(font, false);
    run.encoding = CKVObjectRef(encoding, false);
    const float m[6] = {size, 0, 0, -size, 0, 0};
    std::memcpy(run.matrix, m, sizeof m);
    const size_t bytes = glyphs.size() * sizeof(IEGlyphRecord);
    // An empty run still asks for one byte, because calloc of zero may return null. The buffer
    // releases the block with std::free.
    auto* records = static_cast<IEGlyphRecord*>(std::calloc(bytes ? bytes : 1, 1));
    for (size_t i = 0; i < glyphs.size(); ++i)
      records[i] = {glyphs[i], 10.0f * static_cast<float>(i), 20.0f};
    CTesselSharedBuffer buffer(bytes, records, &std::free, 0);
    run.glyphs = buffer;
    return run;
  }
  std::vector<size_t> BatchSizes() const {
    std::vector<size_t> sizes;
    for (const gf::Batch& b : gf::E().batches) sizes.push_back(b.ids.size());
    return sizes;
  }

  ThreadEnv env_{true};
  PDPrintParams params_{};
  PDPrintClient client_{};
  PSFontDownloadState* state_ = nullptr;
  ASStm stream_ = nullptr;
  std::string out_;
  std::vector<std::unique_ptr<IEGlyphRun>> runs_;
};
