// Driving the CFF reader in tests: programs assembled by testing/fonts/mini_cff.py, a reader over
// a string source with an optional message stream, and callbacks that collect every glyph.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fonts/programs/toolkit/cff_reader.h"
#include "fonts/programs/toolkit/tests/t2_harness.h"
#include "fonts/programs/toolkit/tests/toolkit_fakes.h"

namespace cff_harness {

inline std::string Unhex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// Runs Python with testing/fonts importable as `mini_cff`; `body` makes `data` (bytes).
inline std::string Assemble(const std::string& body) {
  const std::string fonts = (std::filesystem::path(LARK_SOURCE_DIR) / "testing/fonts").string();
  const std::string script =
      "import sys\nsys.path.insert(0, sys.argv[1])\n"
      "from mini_cff import build, otto, encode_dict, index\n" +
      body + "\nprint(data.hex())\n";
  std::string hex = t2_harness::Python(script, {fonts});
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
  return Unhex(hex);
}

// build(...) with these keyword arguments.
inline std::string MiniCFF(const std::string& kwargs) {
  return Assemble("data = build(" + kwargs + ")");
}

// Several programs from one Python run.
inline std::vector<std::string> MiniCFFs(const std::vector<std::string>& kwargs) {
  std::string body = "for program in [\n";
  for (const std::string& k : kwargs) body += "    build(" + k + "),\n";
  body += "]:\n    print(program.hex())";
  const std::string fonts = (std::filesystem::path(LARK_SOURCE_DIR) / "testing/fonts").string();
  const std::string script =
      "import sys\nsys.path.insert(0, sys.argv[1])\n"
      "from mini_cff import build\n" +
      body + "\n";
  std::istringstream lines(t2_harness::Python(script, {fonts}));
  std::vector<std::string> out;
  for (std::string hex; std::getline(lines, hex);) out.push_back(Unhex(hex));
  EXPECT_EQ(out.size(), kwargs.size());
  out.resize(kwargs.size());
  return out;
}

// One glyph as the callbacks saw it.
struct SeenGlyph {
  GlyphInfo info;
  std::vector<int32_t> codes;
  std::string name;
  std::vector<std::string> calls;  // t2_harness::Recorder lines
};

// A reader over one source; messages go to a stream when `messages` is set.
struct Reader {
  FakeMemory mem;
  FakeStreams stm;
  std::shared_ptr<FakeStream> source;
  std::shared_ptr<FakeStream> messages;
  CFFReaderCtx* reader = nullptr;
  FontDesc* desc = nullptr;

  explicit Reader(const std::string& data, bool withMessages = true, size_t chunk = 7) {
    source = stm.Add(kToolkitStreamCFFSource, data);
    source->chunk = chunk;
    if (withMessages) messages = stm.Add(kToolkitStreamCFFReaderMessages);
    reader = CFFReaderNew(&mem.procs, &stm.procs, kToolkitCFFReaderVersion, TOOLKIT_TYPE_SIZES);
    EXPECT_NE(reader, nullptr);
  }
  ~Reader() {
    EXPECT_EQ(CFFReaderFree(reader), 0);
    EXPECT_EQ(mem.allocations, 0) << "every block comes back";
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  int32_t Begin(uint32_t flags = 0, int32_t origin = 0) {
    desc = nullptr;
    return CFFReaderBeginFont(reader, flags, origin, &desc);
  }
  std::string Messages() const { return messages ? messages->data : std::string(); }

  // Iterates with a recorder per glyph; `decide` answers Begin for each glyph index.
  int32_t Iterate(std::vector<SeenGlyph>* seen, int (*decide)(int32_t gid) = nullptr) {
    struct Ctx {
      std::vector<SeenGlyph>* seen;
      int (*decide)(int32_t);
      t2_harness::Recorder recorder{true, false};
    } ctx{seen, decide};
    GlyphCallbacks cb = ctx.recorder.cb;
    cb.direct_ctx = &ctx.recorder;
    cb.indirect_ctx = &ctx;
    cb.Begin = [](GlyphCallbacks* c, GlyphInfo* info) {
      auto* x = static_cast<Ctx*>(c->indirect_ctx);
      x->recorder.calls.clear();
      SeenGlyph g{*info, {}, info->gname.ptr ? info->gname.ptr : "", {}};
      if (info->encoding.code != -1) g.codes.push_back(info->encoding.code);
      for (const GlyphCode* n = info->encoding.next; n != nullptr; n = n->next)
        g.codes.push_back(n->code);
      x->seen->push_back(g);
      return x->decide ? x->decide(info->tag) : int(kGlyphParse);
    };
    cb.End = [](GlyphCallbacks* c) {
      auto* x = static_cast<Ctx*>(c->indirect_ctx);
      x->seen->back().calls = x->recorder.calls;
    };
    const int32_t code = CFFReaderIterateGlyphs(reader, &cb);
    if (!seen->empty() && seen->back().calls.empty()) seen->back().calls = ctx.recorder.calls;
    return code;
  }
};

}  // namespace cff_harness
