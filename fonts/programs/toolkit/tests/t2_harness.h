// Driving the Type 2 interpreter in tests: charstrings assembled by fontTools, a source stream
// holding a glyph with its subroutines, and callbacks that record every call as a line of text.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fonts/programs/toolkit/t2_interpreter.h"
#include "fonts/programs/toolkit/tests/toolkit_fakes.h"
#include "test_support.h"

namespace t2_harness {

// Runs a script with Debian's python3 (fontTools is its package); its standard output.
inline std::string Python(const std::string& script, const std::vector<std::string>& args = {}) {
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", script};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out;
  EXPECT_EQ(lark_testing::RunProcess(argv, {}, &out), 0) << script;
  return out;
}

// fontTools' bytecode of each program, given as a Python list ("[100, 'hstem', 'endchar']").
inline std::vector<std::string> Assemble(const std::vector<std::string>& programs) {
  std::string script =
      "from fontTools.misc.psCharStrings import T2CharString\n"
      "for p in [\n";
  for (const std::string& p : programs) script += "  " + p + ",\n";
  script +=
      "]:\n"
      "  c = T2CharString(program=p)\n"
      "  c.compile()\n"
      "  print(c.bytecode.hex())\n";
  std::istringstream lines(Python(script));
  std::vector<std::string> out;
  for (std::string hex; std::getline(lines, hex);) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    out.push_back(bytes);
  }
  EXPECT_EQ(out.size(), programs.size());
  out.resize(programs.size());
  return out;
}

inline std::string Num(float v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
  return text;
}

// Callbacks that write each call as one line: "width 12", "move 1 2", "stem 9 10 30", ...
struct Recorder {
  GlyphCallbacks cb{};
  GlyphInfo info{};
  std::vector<std::string> calls;
  std::vector<std::vector<float>> genOpArgs;

  explicit Recorder(bool stems = true, bool flex = true) {
    GlyphInfoInit(&info);
    cb.direct_ctx = this;
    cb.info = &info;
    cb.Width = [](GlyphCallbacks* c, float w) { Self(c)->Add("width " + Num(w)); };
    cb.Move = [](GlyphCallbacks* c, float x, float y) {
      Self(c)->Add("move " + Num(x) + " " + Num(y));
    };
    cb.Line = [](GlyphCallbacks* c, float x, float y) {
      Self(c)->Add("line " + Num(x) + " " + Num(y));
    };
    cb.Curve = [](GlyphCallbacks* c, float x1, float y1, float x2, float y2, float x3, float y3) {
      Self(c)->Add("curve " + Num(x1) + " " + Num(y1) + " " + Num(x2) + " " + Num(y2) + " " +
                   Num(x3) + " " + Num(y3));
    };
    if (stems)
      cb.Stem = [](GlyphCallbacks* c, int flags, float e0, float e1) {
        Self(c)->Add("stem " + std::to_string(flags) + " " + Num(e0) + " " + Num(e1));
      };
    if (flex)
      cb.Flex = [](GlyphCallbacks* c, float depth, float pt[12]) {
        std::string line = "flex " + Num(depth);
        for (int i = 0; i < 12; ++i) line += " " + Num(pt[i]);
        Self(c)->Add(line);
      };
    cb.GenOp = [](GlyphCallbacks* c, int cnt, float* args, int op) {
      char text[32];
      std::snprintf(text, sizeof text, "genop 0x%X %d", op, cnt);
      Self(c)->Add(text);
      Self(c)->genOpArgs.emplace_back(args, args + cnt);
    };
    cb.Seac = [](GlyphCallbacks* c, float adx, float ady, int b, int a) {
      Self(c)->Add("seac " + Num(adx) + " " + Num(ady) + " " + std::to_string(b) + " " +
                   std::to_string(a));
    };
    cb.End = [](GlyphCallbacks* c) { Self(c)->Add("end"); };
  }
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  static Recorder* Self(GlyphCallbacks* c) { return static_cast<Recorder*>(c->direct_ctx); }
  void Add(std::string line) { calls.push_back(std::move(line)); }
};

// A source stream holding a glyph's charstring, its subroutines and other glyphs; read in small
// pieces so the interpreter meets piece boundaries everywhere.
struct Source {
  FakeStreams streams;
  std::shared_ptr<FakeStream> stream = streams.Add(kToolkitStreamCFFSource);
  std::vector<int32_t> subrs, gsubrs;
  std::map<int32_t, int32_t> standardCodes;  // code -> charstring offset
  T2Params params{};

  Source() {
    params.stream = stream.get();
    params.stm = &streams.procs;
    params.matrix[0] = params.matrix[3] = 1;
  }
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  // Appends bytes; their offset.
  int32_t Add(const std::string& bytes) {
    const auto offset = static_cast<int32_t>(stream->data.size());
    stream->data += bytes;
    return offset;
  }
  void AddSubr(const std::string& bytes) { subrs.push_back(Add(bytes)); }
  void AddGlobalSubr(const std::string& bytes) { gsubrs.push_back(Add(bytes)); }

  static int32_t Lookup(void* ctx, int32_t code) {
    auto* self = static_cast<Source*>(ctx);
    auto found = self->standardCodes.find(code);
    return found == self->standardCodes.end() ? -1 : found->second;
  }

  int32_t Parse(int32_t offset, GlyphCallbacks* cb) {
    params.subrs = {static_cast<int32_t>(subrs.size()), subrs.data()};
    params.gsubrs = {static_cast<int32_t>(gsubrs.size()), gsubrs.data()};
    params.getStdEncGlyphOffset = Lookup;
    params.stdEncCtx = this;
    return T2Parse(offset, &params, cb);
  }
  int32_t Parse(int32_t offset, Recorder& r) { return Parse(offset, &r.cb); }
};

// Runs one charstring (at offset 0 of a fresh source) and answers the code.
inline int32_t RunCharstring(const std::string& charstring, Recorder& r, uint32_t mode = 0) {
  Source s;
  s.Add(charstring);
  s.params.flags = mode;
  return s.Parse(0, r);
}

}  // namespace t2_harness
