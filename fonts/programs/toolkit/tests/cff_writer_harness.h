// Driving the CFF writer in tests: a writer over string streams (destination, temporary and
// messages), and a round trip of a CFF program through our reader into the writer.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>

#include "fonts/programs/toolkit/cff_writer.h"
#include "fonts/programs/toolkit/tests/cff_harness.h"
#include "test_support.h"

namespace cff_writer_harness {

struct Writer {
  FakeMemory mem;
  FakeStreams stm;
  std::shared_ptr<FakeStream> temporary, destination, messages;
  CFFWriterCtx* writer = nullptr;

  explicit Writer(bool withMessages = true) {
    temporary = stm.Add(kToolkitStreamCFFTemporary);
    temporary->chunk = 4096;
    destination = stm.Add(kToolkitStreamCFFDestination);
    if (withMessages) messages = stm.Add(kToolkitStreamCFFWriterMessages);
    writer = CFFWriterNew(&mem.procs, &stm.procs, kToolkitCFFWriterVersion, TOOLKIT_TYPE_SIZES);
    EXPECT_NE(writer, nullptr);
  }
  ~Writer() {
    CFFWriterFree(writer);
    EXPECT_EQ(mem.allocations, 0) << "every block comes back";
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  GlyphCallbacks* cb() { return CFFWriterGlyphCallbacks(writer); }
  std::string Messages() const { return messages ? messages->data : std::string(); }
  // Ends the set; the bytes written to the destination.
  std::string EndSet(int32_t expected = 0) {
    destination->data.clear();
    destination->position = 0;
    EXPECT_EQ(CFFWriterEndSet(writer), expected) << Messages();
    return destination->data;
  }
};

// Reads source with our reader and writes it back under flags; empty on a failure.
inline std::string RoundTrip(const std::string& source, uint32_t flags,
                             std::string* messages = nullptr) {
  cff_harness::Reader r(source, true, 4096);
  EXPECT_EQ(r.Begin(), 0) << r.Messages();
  if (r.desc == nullptr) return {};
  Writer w;
  EXPECT_EQ(CFFWriterBeginSet(w.writer, flags), 0);
  EXPECT_EQ(CFFWriterBeginFont(w.writer, nullptr), 0);
  EXPECT_EQ(CFFReaderIterateGlyphs(r.reader, w.cb()), 0) << r.Messages() << w.Messages();
  EXPECT_EQ(CFFWriterEndFont(w.writer, r.desc), 0) << w.Messages();
  std::string out = w.EndSet();
  EXPECT_EQ(CFFReaderEndFont(r.reader), 0);
  if (messages != nullptr) *messages = w.Messages();
  return out;
}

// A font description with n font dictionaries named "Mini" (then "Mini1", ...); CID-keyed ones
// have Registry, Ordering, Supplement and a CID font name.
struct MiniFont {
  FontDesc desc;
  std::vector<FontDictRec> fds;
  std::vector<std::string> names;

  explicit MiniFont(bool cid = false, int n = 1) {
    FontDescInit(&desc);
    fds.resize(size_t(n));
    for (int i = 0; i < n; ++i) names.push_back(i == 0 ? "Mini" : "Mini" + std::to_string(i));
    for (int i = 0; i < n; ++i) {
      FontDictInit(&fds[size_t(i)]);
      fds[size_t(i)].FontName.ptr = names[size_t(i)].c_str();
    }
    if (cid) {
      desc.flags |= kFontDescCID;
      desc.cid_Registry.ptr = "Adobe";
      desc.cid_Ordering.ptr = "Identity";
      desc.cid_Supplement = 0;
      desc.cid_CIDFontName.ptr = "MiniCID";
    }
  }
  FontDesc* Desc() {
    desc.fdArray = fds.data();
    desc.fdCount = int32_t(fds.size());
    return &desc;
  }
};

// A square of side 100, the outline most tests draw.
inline void Square(GlyphCallbacks* cb) {
  cb->Move(cb, 0, 0);
  cb->Line(cb, 100, 0);
  cb->Line(cb, 100, 100);
  cb->Line(cb, 0, 100);
}

// Glyph records that stay where they are while the writer holds them.
struct Glyphs {
  std::deque<GlyphInfo> infos;
  std::deque<std::string> names;
  std::deque<GlyphCode> codes;

  GlyphInfo* Named(const std::string& name, int32_t code = -1, std::vector<int32_t> more = {}) {
    GlyphInfo& g = infos.emplace_back();
    GlyphInfoInit(&g);
    g.gname.ptr = names.emplace_back(name).c_str();
    g.encoding.code = code;
    GlyphCode** link = &g.encoding.next;
    for (int32_t c : more) {
      GlyphCode& node = codes.emplace_back(GlyphCode{c, nullptr});
      *link = &node;
      link = &node.next;
    }
    return &g;
  }
  GlyphInfo* CID(uint16_t cid, uint8_t fd = 0) {
    GlyphInfo& g = infos.emplace_back();
    GlyphInfoInit(&g);
    g.flags |= kGlyphByCID;
    g.cid = cid;
    g.iFD = fd;
    return &g;
  }
};

// One glyph through the callbacks: Begin's answer.
inline int Feed(GlyphCallbacks* cb, GlyphInfo* info, float width,
                const std::function<void(GlyphCallbacks*)>& draw = Square) {
  const int decision = cb->Begin(cb, info);
  if (decision != kGlyphParse) return decision;
  cb->Width(cb, width);
  if (draw) draw(cb);
  cb->End(cb);
  return decision;
}

// fontTools' reading of a CFF program, one fact a line: "font NAME", "top KEY VALUE",
// "charset NAMES", "encoding CODE NAME" (custom and Standard alike), "private FD KEY VALUE",
// "glyph NAME WIDTH PROGRAM" (the decompiled charstring, mask bytes in hex).
inline std::string Describe(const std::string& cff) {
  static const char kScript[] = R"(
import io, sys
from fontTools.cffLib import CFFFontSet
from fontTools.encodings.StandardEncoding import StandardEncoding
data = bytes.fromhex(sys.stdin.read().strip())
cff = CFFFontSet()
cff.decompile(io.BytesIO(data), None)
def text(v):
    if isinstance(v, bytes): return v.hex()
    if isinstance(v, (list, tuple)): return ' '.join(text(x) for x in v)
    if isinstance(v, float) and v == int(v): return str(int(v))
    return str(v)
for i, name in enumerate(cff.fontNames):
    top = cff.topDictIndex[i]
    print('font', name)
    for k in sorted(top.rawDict):
        print('top', k, text(top.rawDict[k]))
    # fontTools has no default for a missing charset operator; the format's default is 0.
    top.rawDict.setdefault('charset', 0)
    print('charset', ' '.join(top.charset))
    if 'ROS' not in top.rawDict:
        enc = StandardEncoding if top.Encoding == 'StandardEncoding' else top.Encoding
        for code, n in enumerate(enc):
            if n != '.notdef' and n in top.charset: print('encoding', code, n)
    fds = list(top.FDArray) if 'ROS' in top.rawDict else [top]
    for k, fd in enumerate(fds):
        for key in sorted(fd.Private.rawDict):
            print('private', k, key, text(fd.Private.rawDict[key]))
    if 'ROS' in top.rawDict:
        print('fdselect', top.FDSelect.format, ' '.join(str(x) for x in top.FDSelect.gidArray[:8]))
    for n in top.charset:
        cs, _ = top.CharStrings.getItemAndSelector(n)
        cs.decompile()
        cs.draw(__import__('fontTools.pens.basePen', fromlist=['NullPen']).NullPen())
        print('glyph', n, text(cs.width), text(cs.program))
)";
  std::string hex;
  static const char kDigits[] = "0123456789abcdef";
  for (unsigned char c : cff) {
    hex.push_back(kDigits[c >> 4]);
    hex.push_back(kDigits[c & 15]);
  }
  std::string out;
  EXPECT_EQ(lark_testing::RunProcess({"/usr/bin/python3", "-c", kScript}, hex, &out), 0);
  return out;
}

inline bool Has(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

}  // namespace cff_writer_harness
