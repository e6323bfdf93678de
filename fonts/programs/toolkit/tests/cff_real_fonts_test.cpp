// Every URW OpenType font and every Type 1C and CID Type 0C program of the corpus through the CFF
// reader, against fontTools: glyph count, names or CIDs, FD indexes, codes, FSType, Private
// values (with the width defaults the reader keeps beside them), and each glyph's width and
// outline (accented glyphs expanded).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>

#include "fonts/programs/toolkit/cff_reader_private.h"
#include "fonts/programs/toolkit/tests/cff_harness.h"
#include "fonts/programs/toolkit/tests/real_fonts.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// Runs fontTools once over all the font paths and compares its answers with the reader's. The
// script prints tagged text lines, ParseExpected turns them into one Expected per font, and
// ReadGlyphs collects the reader's callbacks into the same Glyph shape, so Compare can walk both
// side by side. ReadAsFontToolsReadsThem ties these together and pairs fonts with results purely
// by position. The two tests differ in how many fonts they load and in the totals they demand.
const char kScript[] = R"(
import io, re, sys
from fontTools.ttLib import TTFont
from fontTools.cffLib import CFFFontSet
from fontTools.pens.recordingPen import DecomposingRecordingPen
from fontTools.encodings.StandardEncoding import StandardEncoding
ARRAYS = ('BlueValues', 'OtherBlues', 'FamilyBlues', 'FamilyOtherBlues', 'StemSnapH', 'StemSnapV')
VALUES = ('StdHW', 'StdVW', 'BlueScale', 'BlueShift', 'BlueFuzz', 'LanguageGroup',
          'defaultWidthX', 'nominalWidthX')
out = []
for path in sys.argv[1:]:
    fsType = -1
    if path.endswith('.otf'):
        font = TTFont(path)
        cff = font['CFF '].cff
        fsType = font['OS/2'].fsType
    else:
        cff = CFFFontSet()
        cff.decompile(io.BytesIO(open(path, 'rb').read()), None)
    top = cff.topDictIndex[0]
    ps = getattr(top, 'PostScript', None)
    if fsType == -1 and ps:
        m = re.search(r'/FSType\s+(\d+)\s+def', ps)
        if m: fsType = int(m.group(1))
    cid = hasattr(top, 'ROS')
    fds = list(top.FDArray) if cid else [top]
    names = top.charset
    enc = 'cid' if cid else ('standard' if top.Encoding == 'StandardEncoding' else 'custom')
    out.append('F %s %d %d %d %s' % (len(names), cid, fsType, len(fds), enc))
    for i, fd in enumerate(fds):
        p = fd.Private
        for k in ARRAYS:
            out.append('A %d %s' % (i, ' '.join(repr(float(x)) for x in (p.rawDict.get(k) or []))))
        for k in VALUES:
            v = getattr(p, k, None)
            out.append('V %d %r' % (i, float(-1 if v is None else v)))
    codes = {}
    if not cid:
        encoding = StandardEncoding if top.Encoding == 'StandardEncoding' else top.Encoding
        for code, name in enumerate(encoding):
            if name != '.notdef': codes.setdefault(name, []).append(code)
    cs = top.CharStrings
    for gid, name in enumerate(names):
        c = cs[name]
        pen = DecomposingRecordingPen(cs)
        c.draw(pen)
        ops = [(op, pts) for op, pts in pen.value if op in ('moveTo', 'lineTo', 'curveTo')]
        ident = (int(name[3:]) if name != '.notdef' else 0) if cid else name
        out.append('G %s %d %r %d %s' % (ident, top.FDSelect.gidArray[gid] if cid else 0,
                                         float(c.width), len(ops),
                                         ' '.join(str(x) for x in sorted(codes.get(name, [])))))
        for op, pts in ops:
            out.append(op[0] + ' ' + ' '.join('%r %r' % (float(x), float(y)) for x, y in pts))
print('\n'.join(out))
)";

// One path segment: kind is 'm', 'l' or 'c', and v holds its coordinates as x, y pairs, two
// numbers for a move or line and six for a curve.
struct Op {
  char kind;
  std::vector<float> v;
};

struct Glyph {
  // Both sides must spell a CID alike: the script cuts the "cid" prefix and leading zeros, so
  // cid00012 becomes 12, and maps .notdef to 0, which matches std::to_string on the reader's side.
  std::string ident;  // name, or CID in decimal
  int fd = 0;
  // Stays NaN if no Width callback arrives; Near is false for NaN, so such a glyph counts as
  // differing.
  float width = NAN;
  // Kept in ascending order on both sides, because the vectors are compared element by element.
  std::vector<int32_t> codes;
  std::vector<Op> ops;
};

struct Expected {
  int glyphCount = 0;
  bool cid = false;
  // -1 means that the font states no FSType; the script starts from the same value.
  int fsType = -1;
  int fdCount = 0;
  std::string encoding;
  // The inner index is the position of the key in the script's ARRAYS, since the lines carry no
  // key name.
  std::vector<std::vector<std::vector<float>>> arrays;  // per FD, six arrays
  // Indexed by position in the script's VALUES; a key for which fontTools has neither a value nor
  // a default arrives as -1.
  std::vector<std::vector<float>> values;               // per FD, six values
  std::vector<Glyph> glyphs;
};

// Takes whatever is left on the line after the caller has read the leading fields, so an empty
// remainder gives an empty vector. Narrowing to float puts fontTools' doubles in the reader's
// precision, which the exact comparison of arrays relies on.
std::vector<float> Floats(std::istringstream& words) {
  std::vector<float> v;
  for (double d; words >> d;) v.push_back(static_cast<float>(d));
  return v;
}

// Depends on line order: an F line opens a font, and later lines attach to the last font or last
// glyph. An outline line before any G line, or any other record before an F line, would call
// back() on an empty vector.
std::vector<Expected> ParseExpected(const std::string& text) {
  std::vector<Expected> fonts;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string tag;
    words >> tag;
    if (tag == "F") {
      Expected e;
      int cid;
      words >> e.glyphCount >> cid >> e.fsType >> e.fdCount >> e.encoding;
      e.cid = cid != 0;
      fonts.push_back(e);
    } else if (tag == "A" || tag == "V") {
      size_t fd;
      words >> fd;
      if (tag == "A") {
        // Grows the outer vector when a new FD index appears: the first line for FD 2 makes the
        // size 3, and the next five for that FD leave it alone. The script prints a line even for
        // an absent array, which keeps the six positions fixed.
        fonts.back().arrays.resize(std::max(fonts.back().arrays.size(), fd + 1));
        fonts.back().arrays[fd].push_back(Floats(words));
      } else {
        fonts.back().values.resize(std::max(fonts.back().values.size(), fd + 1));
        // at(0) throws if the line holds no number, rather than letting the later values shift by
        // one position.
        fonts.back().values[fd].push_back(Floats(words).at(0));
      }
    } else if (tag == "G") {
      Glyph g;
      int ops;
      // The segment count is read to step past it to the codes; the outline itself comes from the
      // m, l and c lines that follow.
      words >> g.ident >> g.fd >> g.width >> ops;
      for (int32_t c; words >> c;) g.codes.push_back(c);
      fonts.back().glyphs.push_back(g);
    } else if (tag == "m" || tag == "l" || tag == "c") {
      // The tag is the first letter of the pen operation, so moveTo arrives as m; the script has
      // already dropped closing operations.
      fonts.back().glyphs.back().ops.push_back({tag[0], Floats(words)});
    }
  }
  return fonts;
}

// The glyph being parsed: the last one Begin added.
Glyph* G(GlyphCallbacks* cb) { return &static_cast<std::vector<Glyph>*>(cb->direct_ctx)->back(); }

// Needs a reader whose font has been begun. The callbacks are lambdas without captures, as plain
// function pointers require, so the list reaches them through direct_ctx.
std::vector<Glyph> ReadGlyphs(cff_harness::Reader& r) {
  std::vector<Glyph> glyphs;
  GlyphCallbacks cb{};
  cb.direct_ctx = &glyphs;
  cb.Begin = [](GlyphCallbacks* c, GlyphInfo* info) {
    auto* list = static_cast<std::vector<Glyph>*>(c->direct_ctx);
    Glyph g;
    g.ident = (info->flags & kGlyphByCID) ? std::to_string(info->cid)
                                          : std::string(info->gname.ptr ? info->gname.ptr : "");
    g.fd = info->iFD;
    // -1 marks a glyph without a code. Further codes hang on a linked list, so a glyph encoded at
    // 32 and 160 yields both.
    if (info->encoding.code != -1) g.codes.push_back(info->encoding.code);
    for (const GlyphCode* n = info->encoding.next; n != nullptr; n = n->next)
      g.codes.push_back(n->code);
    std::sort(g.codes.begin(), g.codes.end());
    list->push_back(g);
    // Asks the reader to go on and deliver this glyph's width and outline.
    return int(kGlyphParse);
  };
  // The glyph is looked up afresh in every callback because push_back in Begin may move the
  // vector's storage.
  cb.Width = [](GlyphCallbacks* c, float w) { G(c)->width = w; };
  cb.Move = [](GlyphCallbacks* c, float x, float y) { G(c)->ops.push_back({'m', {x, y}}); };
  cb.Line = [](GlyphCallbacks* c, float x, float y) { G(c)->ops.push_back({'l', {x, y}}); };
  cb.Curve = [](GlyphCallbacks* c, float x1, float y1, float x2, float y2, float x3, float y3) {
    G(c)->ops.push_back({'c', {x1, y1, x2, y2, x3, y3}});
  };
  EXPECT_EQ(CFFReaderIterateGlyphs(r.reader, &cb), 0) << r.Messages();
  return glyphs;
}

// The tolerance has a fixed part and one that grows with the expected value: 0.01 near zero, about
// 0.02 at 1000. This absorbs float rounding in accumulated coordinates.
bool Near(float a, float b) { return std::fabs(a - b) <= 0.01f + 1e-5f * std::fabs(b); }

template <class Array>
std::vector<float> Values(const Array& a) {
  return std::vector<float>(a.array, a.array + a.cnt);
}

// Compares one font; answers the number of glyphs whose outline differs.
int Compare(const std::string& font, const Expected& e) {
  cff_harness::Reader r(font, true, 4096);
  EXPECT_EQ(r.Begin(kCFFReadFlatten), 0) << r.Messages();
  // -1 can't be mistaken for a count of differing glyphs, so the caller's check against 0 fails as
  // well.
  if (r.desc == nullptr) return -1;
  const FontDesc* d = r.desc;
  EXPECT_EQ((d->flags & kFontDescCID) != 0, e.cid);
  EXPECT_EQ(d->FSType, e.fsType);
  EXPECT_EQ(d->fdCount, e.fdCount);
  // The smaller count keeps the indexes valid on both sides when the FD counts disagree, which has
  // already been reported above.
  for (int fd = 0; fd < std::min(d->fdCount, e.fdCount); ++fd) {
    SCOPED_TRACE("FD " + std::to_string(fd));
    const PrivateDict& p = d->fdArray[fd].Private;
    const std::vector<std::vector<float>> arrays = {
        Values(p.BlueValues),       Values(p.OtherBlues), Values(p.FamilyBlues),
        Values(p.FamilyOtherBlues), Values(p.StemSnapH),  Values(p.StemSnapV)};
    // Compared exactly, lengths included; an absent array must be empty on the reader's side too.
    EXPECT_EQ(arrays, e.arrays.at(fd));
    const CFFFontDictExtra* extra = CFFExtra(r.reader, fd);
    // The order must follow VALUES in the script, as the loop below matches by index alone. The
    // two width defaults come from the reader's extra record, not from the Private dictionary.
    const std::vector<float> values = {p.StdHW,
                                       p.StdVW,
                                       p.BlueScale,
                                       p.BlueShift,
                                       p.BlueFuzz,
                                       float(p.LanguageGroup),
                                       extra->defaultWidthX,
                                       extra->nominalWidthX};
    for (size_t i = 0; i < values.size(); ++i)
      EXPECT_FLOAT_EQ(values[i], e.values.at(fd).at(i)) << i;
  }
  const std::vector<Glyph> glyphs = ReadGlyphs(r);
  EXPECT_EQ(static_cast<int>(glyphs.size()), e.glyphCount);
  int differing = 0;
  for (size_t i = 0; i < std::min(glyphs.size(), e.glyphs.size()); ++i) {
    const Glyph& ours = glyphs[i];
    const Glyph& theirs = e.glyphs[i];
    // The segment counts are compared here so that the loop below can index both outlines with the
    // same k.
    bool same = ours.ident == theirs.ident && ours.fd == theirs.fd && ours.codes == theirs.codes &&
                Near(ours.width, theirs.width) && ours.ops.size() == theirs.ops.size();
    for (size_t k = 0; same && k < ours.ops.size(); ++k) {
      same =
          ours.ops[k].kind == theirs.ops[k].kind && ours.ops[k].v.size() == theirs.ops[k].v.size();
      for (size_t j = 0; same && j < ours.ops[k].v.size(); ++j)
        same = Near(ours.ops[k].v[j], theirs.ops[k].v[j]);
    }
    // The increment runs for each differing glyph, but a message is added for the first three:
    // with five differing glyphs there are three messages and the result is 5.
    if (!same && differing++ < 3)
      ADD_FAILURE() << "glyph " << i << ": ours " << ours.ident << " fd " << ours.fd << " width "
                    << ours.width << " ops " << ours.ops.size() << ", fontTools " << theirs.ident
                    << " fd " << theirs.fd << " width " << theirs.width << " ops "
                    << theirs.ops.size();
  }
  // Comes last, after the description and the glyphs have been read.
  EXPECT_EQ(CFFReaderEndFont(r.reader), 0);
  return differing;
}

struct ReadTotals {
  int standard = 0, cid = 0, glyphs = 0;
};

// Runs Python a single time for the whole list, which saves starting an interpreter per font. The
// glyph total comes from fontTools' counts, not the reader's.
ReadTotals ReadAsFontToolsReadsThem(const std::vector<fs::path>& fonts) {
  ReadTotals totals;
  std::vector<std::string> args;
  for (const fs::path& p : fonts) args.push_back(p.string());
  const std::vector<Expected> expected = ParseExpected(t2_harness::Python(kScript, args));
  EXPECT_EQ(expected.size(), fonts.size());
  // Without one result per font the pairing by index would be wrong, so this returns zero totals.
  // ASSERT macros can't be used here because the function returns a value.
  if (expected.size() != fonts.size()) return totals;
  int& standard = totals.standard;
  int& cid = totals.cid;
  int& glyphs = totals.glyphs;
  for (size_t i = 0; i < fonts.size(); ++i) {
    SCOPED_TRACE(fonts[i].string());
    const std::string name = fonts[i].filename().string();
    const Expected& e = expected[i];
    if (fonts[i].extension() == ".otf") {
      // These two are the URW fonts with an encoding of their own; every other .otf must use
      // StandardEncoding.
      const bool custom = name == "D050000L.otf" || name == "StandardSymbolsPS.otf";
      EXPECT_EQ(e.encoding, custom ? "custom" : "standard");
      EXPECT_EQ(e.fsType, name == "D050000L.otf" ? 0 : 4);
    } else {
      // The bare CFF programs have no OS/2 table, so an FSType could come only from their
      // PostScript string, and none is expected there.
      EXPECT_EQ(e.fsType, -1);
      EXPECT_EQ(e.encoding, fonts[i].extension() == ".cidcff" ? "cid" : "custom");
    }
    standard += e.encoding == "standard";
    cid += e.cid;
    glyphs += e.glyphCount;
    EXPECT_EQ(Compare(lark_testing::ReadFile(fonts[i]), e), 0);
  }
  return totals;
}

TEST(CFFRealFonts, SampleURWFontsAndCorpusProgramsReadAsFontToolsReadsThem) {
  lark_testing::TempDir dir;
  const std::vector<fs::path> fonts = real_fonts::UrwFontsAndCorpusCFF(dir, false);
  ASSERT_EQ(fonts.size(), 10u) << "six URW fonts and the corpus's four CFF programs";
  const ReadTotals totals = ReadAsFontToolsReadsThem(fonts);
  // Six URW fonts less the two with custom encodings leave four; the corpus programs add none.
  EXPECT_EQ(totals.standard, 4);
  EXPECT_EQ(totals.cid, 1);
}

TEST(CFFRealFontsSlow, EveryURWFontAndCorpusProgramReadsAsFontToolsReadsIt) {
  lark_testing::TempDir dir;
  const std::vector<fs::path> fonts = real_fonts::UrwFontsAndCorpusCFF(dir);
  ASSERT_EQ(fonts.size(), 39u) << "35 URW fonts and the corpus's four CFF programs";
  const ReadTotals totals = ReadAsFontToolsReadsThem(fonts);
  // 35 URW fonts less the same two custom ones.
  EXPECT_EQ(totals.standard, 33);
  EXPECT_EQ(totals.cid, 1);
  // A lower bound on fontTools' glyph total, so that the test can't pass on fonts that hold hardly
  // any glyphs.
  EXPECT_GT(totals.glyphs, 28000);
}

}  // namespace
