// Fonts downloaded through the font engine stand-in's generator, checked by Ghostscript: the job
// text selecting the font and showing "ABC" runs without complaint and renders as poppler renders
// a PDF page showing the same glyphs from the same font program; the TrueType font also as a CID
// font under Identity-H.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "frame/binder/tessel_binding.h"
#include "frame/binder/tessel_error.h"
#include "frame/binder/tests/binder_env.h"
#include "frame/fontengine/kv_client.h"
#include "platform/kernova/kernova.h"
#include "platform/kernova/testing/kernova_test_store.h"
#include "postscript/job/ps_font_download.h"
#include "postscript/job/ps_font_engine_wrappers.h"
#include "support/core/tests/thread_env.h"
#include "support/streams/as_stm_formatter.h"
#include "testing/string_sink.h"
#include "testing/test_support.h"

namespace {

constexpr char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr char kNimbusCFF[] = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";

// Three glyphs at fixed places, so that advance widths play no part: the PostScript and the PDF
// content showing the given strings (literal or hex).
constexpr int kPlaces[3] = {10, 60, 110};
std::string ShowText(const std::string (&strings)[3]) {
  std::string text;
  for (int i = 0; i < 3; ++i)
    text += std::to_string(kPlaces[i]) + " 15 moveto " + strings[i] + " show\n";
  return text;
}
std::string PageContent(const std::string (&strings)[3]) {
  std::string text;
  for (int i = 0; i < 3; ++i)
    text += "BT /F1 24 Tf " + std::to_string(kPlaces[i]) + " 15 Td " + strings[i] + " Tj ET\n";
  return text;
}

// The stand-in's font of a font program; empty when it makes none.
CKVObjectRef FontOfProgram(const std::string& program) {
  if (program.empty()) return {};
  TesselContainer store =
      kernova_store::NewStore(std::vector<uint8_t>(program.begin(), program.end()));
  CKVObjectRef font(KVFontDictNewFont(store, nullptr, nullptr, 0), true);
  kernova_store::ReleaseStore(store);
  return font;
}

struct RenderCase {
  const char* path;
  const char* subtype;   // of the PDF font
  const char* fontFile;  // key of the program in the descriptor
  ASBool wholeFont;
  // A TrueType font used as a CID font under Identity-H; kPSFontCIDFontUse for a CFF program.
  ASBool cid = 0;
  // Downloads a copy under that name, as the font model makes of an embedded subset font.
  const char* copyName = nullptr;
  ASBool type42 = 1;  // the Type 42 option; without it a TrueType font goes as Type 1
  // A CID-keyed program: the name-keyed font whose glyph ids are its CIDs, and the embedded
  // program's subtype.
  const char* cidSource = nullptr;
  const char* fileSubtype = "OpenType";
  ASBool allowBinary = 1;  // 0: a job for a 7-bit channel, whose fonts go in 7-bit form
  // A symbolic font without Encoding showing the codes 1, 2 and 3 (the glyphs of its cmap).
  ASBool symbolic = 0;
  // The job's language level; a level-2 job runs where the level-3 font set procset is missing.
  ASInt32 level = 3;
};

// The lengths of the clear-text and encrypted parts of a Type 1 program.
std::string Type1Lengths(const std::string& program) {
  size_t clear = program.find("eexec");
  clear = clear == std::string::npos ? program.size() : clear + 5;
  while (clear < program.size() && (program[clear] == '\r' || program[clear] == '\n')) ++clear;
  return " /Length1 " + std::to_string(clear) + " /Length2 " +
         std::to_string(program.size() - clear) + " /Length3 0";
}

// A one-page PDF showing A, B and C at the places of kShow from the embedded font program.
std::string FixturePdf(const RenderCase& c, const std::string& name, const std::string& program,
                       const std::string& content) {
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 50] /Resources << /Font << /F1 5 0 R >> "
      ">> /Contents 4 0 R >>",
      "",
      c.cid ? "<< /Type /Font /Subtype /Type0 /BaseFont /" + name +
                  " /Encoding /Identity-H /DescendantFonts [8 0 R] >>"
            : std::string("<< /Type /Font /Subtype /") + c.subtype + " /BaseFont /" + name +
                  (c.symbolic ? " /FirstChar 1 /LastChar 3 /Widths [667 667 722] "
                              : " /FirstChar 65 /LastChar 67 /Widths [667 667 722] /Encoding "
                                "/WinAnsiEncoding ") +
                  "/FontDescriptor 6 0 R >>",
      "<< /Type /FontDescriptor /FontName /" + name + (c.symbolic ? " /Flags 4" : " /Flags 32") +
          " /FontBBox [-1021 -463 1793 1232] /ItalicAngle 0 /Ascent 928 /Descent -236 "
          "/CapHeight 729 /StemV 80 /" +
          c.fontFile + " 7 0 R >>",
      ""};
  if (c.cid)
    objects.push_back(std::string("<< /Type /Font /Subtype /") +
                      (c.cidSource ? "CIDFontType0" : "CIDFontType2") + " /BaseFont /" + name +
                      " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
                      "/FontDescriptor 6 0 R " +
                      (c.cidSource ? "" : "/CIDToGIDMap /Identity ") + "/DW 1000 >>");
  objects[3] =
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
  std::string extra;
  if (std::string(c.fontFile) == "FontFile2") extra = " /Length1 " + std::to_string(program.size());
  if (std::string(c.fontFile) == "FontFile") extra = Type1Lengths(program);
  if (std::string(c.fontFile) == "FontFile3") extra = std::string(" /Subtype /") + c.fileSubtype;
  objects[6] = "<< /Length " + std::to_string(program.size()) + extra + " >>\nstream\n" + program +
               "\nendstream";
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char line[24];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// Runs Ghostscript on the job and poppler on the PDF; prints "stderr <bytes>", "status <n>" and
// the share of pixels within 32 grey levels, and "ink <n>" for the job's dark pixels.
constexpr char kCompare[] = R"(
import subprocess, sys
import os
folder = sys.stdin.read().strip()
# A level-2 job runs in a level-2 interpreter.
level = ['-dLanguageLevel=2'] if os.path.exists(folder + '/level2') else []
gs = subprocess.run(['gs', '-q', '-dSAFER', '-dBATCH', '-dNOPAUSE', '-sDEVICE=pgmraw', '-r72',
                     '-g200x50', '-dTextAlphaBits=1', '-dGraphicsAlphaBits=1'] + level +
                    ['-sOutputFile=' + folder + '/job.pgm', folder + '/job.ps'],
                    capture_output=True)
print('status', gs.returncode)
print('stderr', len(gs.stderr), gs.stderr[:200])
print('stdout', len(gs.stdout), gs.stdout[:200])
subprocess.run(['pdftoppm', '-r', '72', '-aa', 'no', '-aaVector', 'no', '-gray',
                folder + '/page.pdf', folder + '/page'], check=True)
import glob
def pgm(path):
    data = open(path, 'rb').read()
    header = [line for line in data.split(b'\n')[:4] if not line.startswith(b'#')]
    w, h = (int(v) for v in b' '.join(header).split()[1:3])
    return w, h, data[len(data) - w * h:]
w1, h1, a = pgm(folder + '/job.pgm')
w2, h2, b = pgm(glob.glob(folder + '/page*.pgm')[0])
print('size', w1, h1, w2, h2)
close = sum(1 for x, y in zip(a, b) if abs(x - y) <= 32)
print('close', close * 10000 // max(1, len(a)))
print('ink', sum(1 for x in a if x < 128))
)";

// NimbusSans made CID-keyed by python3-fonttools: the same charstrings under CIDs equal to their
// glyph ids, in one font dict.
constexpr char kToCID[] = R"(
import io, sys
from fontTools.ttLib import TTFont
from fontTools.cffLib import FDArrayIndex, FontDict, FDSelect
f = TTFont(sys.argv[1])
cff = f['CFF '].cff
top = cff.topDictIndex[0]
order = top.getGlyphOrder()
n = len(order)
for name in order:
    top.CharStrings[name].decompile()
names = ['.notdef'] + ['cid%05d' % i for i in range(1, n)]
fd = FontDict()
fd.Private = top.Private
fdArray = FDArrayIndex()
fdArray.strings = cff.strings
fdArray.GlobalSubrs = cff.GlobalSubrs
fdArray.append(fd)
top.ROS = ('Adobe', 'Identity', 0)
top.CIDCount = n
top.FDArray = fdArray
top.FDSelect = FDSelect()
top.FDSelect.format = 3
top.FDSelect.gidArray = [0] * n
strings = top.CharStrings
strings.charStrings = {names[i]: strings.charStrings[order[i]] for i in range(n)}
top.charset = names
for key in ('Private', 'Encoding'):
    top.rawDict.pop(key, None)
    top.__dict__.pop(key, None)
out = io.BytesIO()
f.recalcBBoxes = False
cff.compile(out, f)
open(sys.argv[2], 'wb').write(out.getvalue())
)";

// Reads a program the job defines with python3-fonttools and compares it with its source: every
// glyph present under its name, and the bounds of every glyph's outline within one unit. Input: the
// kind (type1 or cidcff), the program's file and the source font's file.
constexpr char kProgramCheck[] = R"(
import sys
from fontTools.pens.boundsPen import BoundsPen
from fontTools.ttLib import TTFont
kind, program, source = sys.stdin.read().split()
src = TTFont(source)
order = src.getGlyphOrder()
glyphs = src.getGlyphSet()
def bounds(glyph, others):
    pen = BoundsPen(others)
    glyph.draw(pen)
    return pen.bounds
if kind == 'type1':
    from fontTools.t1Lib import T1Font
    font = T1Font(program)
    font.parse()
    made = font.font['CharStrings']
    named = {name: name for name in order}
    named[order[0]] = '.notdef'
else:
    from fontTools.cffLib import CFFFontSet
    cff = CFFFontSet()
    cff.decompile(open(program, 'rb'), None)
    top = cff.topDictIndex[0]
    print('ros', '-'.join(str(v) for v in top.ROS))
    made = top.CharStrings
    named = {name: top.charset[i] for i, name in enumerate(order)}
# Every glyph under its own name; a glyph may have further names.
missing = [name for name in order if named[name] not in made]
print('glyphs', 'same' if not missing else missing[:5])
# Components placed by matching points are left out: fontTools' drawing does not place them.
glyf = src['glyf'] if 'glyf' in src else None
def matched(name):
    g = glyf[name] if glyf else None
    return g is not None and g.isComposite() and any(not c.flags & 2 for c in g.components)
off = []
for name in order:
    if matched(name):
        continue
    if named[name] not in made:
        off.append(name)
        continue
    a, b = bounds(glyphs[name], glyphs), bounds(made[named[name]], made)
    if (a is None) != (b is None) or (a and max(abs(x - y) for x, y in zip(a, b)) > 1):
        off.append(name)
print('off', len(off), off[:5])
)";

// A TrueType font made by python3-fonttools whose glyphs A, B and C are a square, a triangle and a
// bar. Arguments: glyph count, "hmtx" (advances alternate, so hmtx is 4 bytes a glyph) or "gpos"
// (a 70,000-byte GPOS table that nothing draws with) or "mac" (a lone (1,0) cmap giving the glyphs
// the codes 1, 2 and 3, and no glyph names, as office suites write symbolic subset fonts), output
// file.
constexpr char kLargeTables[] = R"(
import sys
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib.tables.DefaultTable import DefaultTable
def shape(points):
    pen = TTGlyphPen(None)
    pen.moveTo(points[0])
    for p in points[1:]:
        pen.lineTo(p)
    pen.closePath()
    return pen.glyph()
count, kind, out = int(sys.argv[1]), sys.argv[2], sys.argv[3]
order = ['.notdef', 'A', 'B', 'C'] + ['g%d' % i for i in range(4, count)]
glyphs = {name: TTGlyphPen(None).glyph() for name in order}
glyphs['.notdef'] = shape([(50, 0), (450, 0), (450, 600), (50, 600)])
glyphs['A'] = shape([(100, 0), (600, 0), (600, 500), (100, 500)])
glyphs['B'] = shape([(100, 0), (600, 0), (350, 600)])
glyphs['C'] = shape([(250, -100), (350, -100), (350, 700), (250, 700)])
fb = FontBuilder(1000, isTTF=True)
fb.setupGlyphOrder(order)
fb.setupCharacterMap({0x41: 'A', 0x42: 'B', 0x43: 'C'})
fb.setupGlyf(glyphs)
fb.setupHorizontalMetrics({name: (700 + (i % 2 if kind == 'hmtx' else 0), 0)
                           for i, name in enumerate(order)})
fb.setupHorizontalHeader(ascent=800, descent=-200)
fb.setupNameTable({'familyName': 'Large', 'styleName': 'Regular', 'psName': 'LargeTables'})
fb.setupOS2()
fb.setupPost(keepGlyphNames=False)
if kind == 'mac':
    from fontTools.ttLib.tables._c_m_a_p import CmapSubtable
    mac = CmapSubtable.newSubtable(0)
    mac.platformID, mac.platEncID, mac.language = 1, 0, 0
    mac.cmap = {1: 'A', 2: 'B', 3: 'C'}
    fb.font['cmap'].tables = [mac]
if kind == 'hugeglyph':
    # One glyph of 20,000 far-apart points: longer than a string, it cannot be cut.
    fb.font['glyf']['A'] = shape([(1000 * (i % 2), 1000 * (i // 2 % 2)) for i in range(20000)])
if kind == 'gpos':
    gpos = DefaultTable('GPOS')
    gpos.data = bytes.fromhex('00010000000a000c000e') + bytes(69990)
    fb.font['GPOS'] = gpos
fb.save(out)
)";

// Reads the program that a job's sfnts strings make up (each string's pad byte dropped) with
// python3-fonttools and compares it with its source: which tables it has, and the same glyphs,
// advances and cmap. Input: the program's file and the source's file.
constexpr char kSfntsCheck[] = R"(
import sys
from fontTools.ttLib import TTFont
made, source = sys.stdin.read().split()
a, b = TTFont(made), TTFont(source)
print('tables', ' '.join(sorted(a.keys())))
same = all(a[t].compile(a) == b[t].compile(b) for t in ('glyf', 'hmtx', 'loca', 'cmap'))
print('same', same and a.getGlyphOrder() == b.getGlyphOrder())
)";

class FontRenderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fixtures_ = new lark_testing::TempDir;
    // DejaVuSans without its post table, so without glyph names of its own.
    std::string made;
    if (lark_testing::RunProcess(
            {"python3", "-c",
             "import sys; sys.path.insert(0, sys.argv[1]); import pdfgen_fonts; "
             "open(sys.argv[3], 'wb').write(pdfgen_fonts.postless_program(sys.argv[2])[0])",
             LARK_SOURCE_DIR "/testing", kDejaVu, (*fixtures_ / "postless.ttf").string()},
            "", &made) != 0)
      std::filesystem::remove(*fixtures_ / "postless.ttf");
    for (const char* kind : {"hmtx", "gpos", "mac"})
      if (lark_testing::RunProcess({"/usr/bin/python3", "-c", kLargeTables,
                                    kind == std::string("hmtx") ? "17000" : "10", kind,
                                    (*fixtures_ / (kind + std::string(".ttf"))).string()},
                                   "", &made) != 0)
        std::filesystem::remove(*fixtures_ / (kind + std::string(".ttf")));
    if (!std::filesystem::exists(kNimbusCFF)) return;
    std::string out;
    if (lark_testing::RunProcess({"/usr/bin/python3", "-c", kToCID, kNimbusCFF,
                                  (*fixtures_ / "nimbus-cid.cff").string()},
                                 "", &out) != 0)
      std::filesystem::remove(*fixtures_ / "nimbus-cid.cff");
  }
  static void TearDownTestSuite() {
    delete fixtures_;
    fixtures_ = nullptr;
  }
  static inline lark_testing::TempDir* fixtures_ = nullptr;

  void SetUp() override {
    TesselGetProcFn g =
        TesselStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1);
    ASSERT_NE(g, nullptr);
    ASSERT_TRUE(KernovaStart(g, 240, 0, 0));
    ASSERT_TRUE(TesselBindStart(g));
  }
  void TearDown() override {
    KernovaStop();
    StopBinderForTest();
  }
  void Check(const RenderCase& c);
  void CheckSfnts(const std::string& job, const char* source);
  // The fonttools comparison of kProgramCheck; the program is written to a file first.
  void CheckProgram(const char* kind, const std::string& program, const char* source);
  void Compare(const lark_testing::TempDir& dir);
  ThreadEnv env_{true};
};

TEST_F(FontRenderTest, DownloadedFontsRenderAsTheFixturePage) {
  if (!lark_testing::HaveProgram("gs") || !lark_testing::HaveProgram("pdftoppm"))
    GTEST_SKIP() << "Ghostscript or poppler missing";
  const std::string cid = (*fixtures_ / "nimbus-cid.cff").string();
  ASSERT_TRUE(std::filesystem::exists(cid)) << "python3-fonttools could not make the CID font";
  const std::string postless = (*fixtures_ / "postless.ttf").string();
  ASSERT_TRUE(std::filesystem::exists(postless)) << "python3 could not make the post-less font";
  // Tables over 64 KiB: hmtx of 17,000 glyphs, and a GPOS table that is left out.
  const std::string hmtx = (*fixtures_ / "hmtx.ttf").string();
  const std::string gpos = (*fixtures_ / "gpos.ttf").string();
  const std::string mac = (*fixtures_ / "mac.ttf").string();
  ASSERT_TRUE(std::filesystem::exists(hmtx) && std::filesystem::exists(gpos) &&
              std::filesystem::exists(mac))
      << "python3-fonttools could not make the large-table fonts";
  const RenderCase cases[] = {
      {kDejaVu, "TrueType", "FontFile2", 1},
      // Glyph names from the cmaps: StandardEncoding's names reach the glyphs.
      {postless.c_str(), "TrueType", "FontFile2", 1},
      {hmtx.c_str(), "TrueType", "FontFile2", 1},
      {hmtx.c_str(), "TrueType", "FontFile2", 0, 1},
      {gpos.c_str(), "TrueType", "FontFile2", 0},
      // Codes through a lone (1,0) cmap, as Type 42 and as Type 1 font.
      {mac.c_str(), "TrueType", "FontFile2", 1, 0, nullptr, 1, nullptr, "OpenType", 1, 1},
      {mac.c_str(), "TrueType", "FontFile2", 1, 0, nullptr, 0, nullptr, "OpenType", 1, 1},
      // Without the Type 42 option: a Type 1 font of the outlines, whole and glyph by glyph.
      {kDejaVu, "TrueType", "FontFile2", 1, 0, nullptr, 0},
      {kDejaVu, "TrueType", "FontFile2", 0, 0, nullptr, 0},
      // A CID-keyed CFF program as CIDFontType 0 under Identity-H, whole and glyph by glyph.
      {cid.c_str(), "Type0", "FontFile3", 1, 1, nullptr, 1, kNimbusCFF, "CIDFontType0C"},
      {cid.c_str(), "Type0", "FontFile3", 0, 1, nullptr, 1, kNimbusCFF, "CIDFontType0C"},
      // A name-keyed CFF program under a Type 0 font: one CIDFont whose CIDs are its glyph ids.
      {kNimbusCFF, "Type0", "FontFile3", 0, kPSFontCIDFontUse, nullptr, 1, kNimbusCFF},
      {"/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1", "Type1", "FontFile", 0},
      {"/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf", "Type1", "FontFile3", 0},
      {kDejaVu, "TrueType", "FontFile2", 0, 1},
      {"/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1", "Type1", "FontFile", 0, 0,
       "BCDEFG+NimbusSans-Regular"},
      // 7-bit forms of CFF programs: Type 1 and CIDFontType 0 fonts of their outlines (the
      // job road tests cover Type 1 programs).
      {cid.c_str(), "Type0", "FontFile3", 1, 1, nullptr, 1, kNimbusCFF, "CIDFontType0C", 0},
      {"/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf", "Type1", "FontFile3", 0, 0,
       nullptr, 1, nullptr, "OpenType", 0},
      // Level 2: CFF programs, name-keyed and CID-keyed, without FontSetInit.
      {kNimbusCFF, "Type1", "FontFile3", 0, 0, nullptr, 1, nullptr, "OpenType", 1, 0, 2},
      {cid.c_str(), "Type0", "FontFile3", 1, 1, nullptr, 1, kNimbusCFF, "CIDFontType0C", 1, 0, 2},
  };
  for (const RenderCase& c : cases) {
    SCOPED_TRACE(c.path);
    Check(c);
  }
}

// A font the engine cannot send (here a TrueType font with a glyph longer than a string, which the
// sfnts strings cannot cut, used as a CID font) fails its download, whole or not, and leaves no table entry: the job must not
// go on to select a font it never defined.
TEST_F(FontRenderTest, AFontTheEngineCannotSendFailsItsDownload) {
  lark_testing::TempDir dir;
  const std::string path = (dir / "many.ttf").string();
  std::string out;
  ASSERT_EQ(lark_testing::RunProcess(
                {"/usr/bin/python3", "-c", kLargeTables, "10", "hugeglyph", path}, "", &out),
            0)
      << out;
  CKVObjectRef font = FontOfProgram(lark_testing::ReadFile(path));
  ASSERT_TRUE(font.IsSet());
  for (ASBool whole : {0, 1}) {
    PDPrintParams params{};
    params.psLevel = 3;
    PDPrintClient client{};
    client.params = &params;
    PSFontDownloadState state;
    state.client = &client;
    std::string job;
    ASStm stream = lark_testing::OpenStringSink(&job);
    state.stream = stream;
    CKVObjectRef generator;
    EXPECT_EQ(PSFontDownloadFontDict(&state, font.Get(), {}, &generator, 1, whole, nullptr), 0)
        << whole;
    EXPECT_FALSE(generator.IsSet());
    EXPECT_EQ(PSFontDownloadTableFind(&state, font.Get()), nullptr);
    PSFontDownloadTableDestroy(&state);
    ASStmClose(stream);
  }
}

// The typed calls the download makes of font values, copies, instances and shared buffers.
TEST_F(FontRenderTest, WrappersOverTheStandIn) {
  CKVObjectRef font = FontOfProgram(lark_testing::ReadFile(kDejaVu));
  ASSERT_TRUE(font.IsSet());
  CKVObjectRef values = KVFontValuesNew();
  KVFontValuesSetFontName(values.Get(), "ABCDEF+Copy");
  CKVObjectRef copy = KVFontDictNewCopiedFontRef(font.Get(), values.Get());
  ASSERT_TRUE(copy.IsSet());
  EXPECT_STREQ(Tessel_NT_MT::CKVFontDict(copy.Get(), false).GetFontName().Text(), "ABCDEF+Copy");
  EXPECT_FALSE(KVFontDictNewCopiedFontRef(nullptr, values.Get()).IsSet());

  CKVObjectRef encoding(KVEncodingNewFromcmap(3, 1, -1, -1), true);
  CKVObjectRef instance = KVFontInstanceNew(copy.Get(), 0, encoding.Get());
  EXPECT_EQ(KVFontInstanceGetNumGlyphIDs(instance.Get(), 'A'), 1);
  EXPECT_EQ(KVFontInstanceGetNumGlyphIDs(nullptr, 'A'), 0);

  // Codes to glyphs into records of a shared buffer: one byte a code under the cmap, two under
  // Identity-H, whose codes are the glyph ids; codes past the buffer's room are not looked up.
  CKVFontSet set = KVFontSetNew(1);
  CKVObjectRef identity(set.FindCMap("Identity-H"), true);
  CKVObjectRef identityEncoding(KVEncodingNewFromKVCMap(identity.Get()), true);
  CKVObjectRef byCID = KVFontInstanceNew(copy.Get(), 0, identityEncoding.Get());
  const uint32_t a = static_cast<uint32_t>(KVFontInstanceGetGlyphID(instance.Get(), 'A'));
  const uint32_t b = static_cast<uint32_t>(KVFontInstanceGetGlyphID(instance.Get(), 'B'));
  ASSERT_NE(a, 0u);
  const struct {
    KVObject instance;
    std::string codes;
    std::vector<uint32_t> glyphs;
  } lookups[] = {{instance.Get(), "AB", {a, b, 0}},
                 {byCID.Get(), std::string("\0\x24\0\x25\0\x26\0\x27", 8), {0x24, 0x25, 0x26}},
                 {nullptr, "AB", {0, 0, 0}}};
  for (const auto& lookup : lookups) {
    CTesselSharedBuffer records = TesselSharedBuffNewArray(3);
    KVFontInstanceGetGlyphIDs(lookup.instance,
                              reinterpret_cast<const uint8_t*>(lookup.codes.data()),
                              static_cast<int32_t>(lookup.codes.size()), records);
    std::vector<uint32_t> glyphs(3);
    for (size_t i = 0; i < 3; ++i)
      std::memcpy(&glyphs[i], static_cast<const uint8_t*>(records.Data()) + 12 * i, 4);
    EXPECT_EQ(glyphs, lookup.glyphs) << lookup.codes.size();
  }

  for (int32_t n : {0, 3}) {
    CTesselSharedBuffer records = TesselSharedBuffNewArray(n);
    ASSERT_NE(records.Get(), nullptr) << n;
    EXPECT_EQ(records.Size(), 12u * static_cast<size_t>(n));
    const auto* bytes = static_cast<const uint8_t*>(records.Data());
    for (size_t i = 0; i < records.Size(); ++i) EXPECT_EQ(bytes[i], 0) << i;
  }
  EXPECT_EQ(TesselSharedBuffNewArray(-1).Get(), nullptr);
}

void FontRenderTest::Check(const RenderCase& c) {
  const std::string program = lark_testing::ReadFile(c.path);
  ASSERT_FALSE(program.empty());
  CKVObjectRef font = FontOfProgram(program);
  ASSERT_TRUE(font.IsSet());
  const std::string original = Tessel_NT_MT::CKVFontDict(font.Get(), false).GetFontName().Text();
  if (c.copyName) {
    CKVObjectRef values = KVFontValuesNew();
    ASSERT_TRUE(values.IsSet());
    KVFontValuesSetFontName(values.Get(), c.copyName);
    font = KVFontDictNewCopiedFontRef(font.Get(), values.Get());
    ASSERT_TRUE(font.IsSet());
  }
  const std::string name = Tessel_NT_MT::CKVFontDict(font.Get(), false).GetFontName().Text();
  const bool type42 = std::string(c.subtype) == "TrueType" && !c.cid && c.type42;
  // What shows A, B and C: the codes, or under Identity-H the glyph ids of the font's cmap.
  std::string strings[3] = {"(A)", "(B)", "(C)"};
  if (c.symbolic) strings[0] = "<01>", strings[1] = "<02>", strings[2] = "<03>";
  if (c.cid) {
    // CIDs of a CID-keyed program are the glyph ids of its name-keyed source.
    CKVObjectRef source = c.cidSource ? FontOfProgram(lark_testing::ReadFile(c.cidSource)) : font;
    CKVObjectRef encoding(c.cidSource ? KVEncodingNewFromPreDefEncoding(kKVEncodingWinAnsi)
                                      : KVEncodingNewFromcmap(3, -1, -1, -1),
                          true);
    CKVObjectRef instance = KVFontInstanceNew(source.Get(), 0, encoding.Get());
    for (int i = 0; i < 3; ++i) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "<%04X>",
                    static_cast<unsigned>(KVFontInstanceGetGlyphID(instance.Get(), 'A' + i)));
      strings[i] = hex;
    }
    ASSERT_NE(strings[0], "<0000>");
  }
  const std::string fontName = c.cid ? name + "-Identity-H" : name;

  std::string job;
  {
    PDPrintParams params{};
    params.psLevel = c.level;
    params.type42Fonts = c.type42;
    params.allowBinary = c.allowBinary;
    PDPrintClient client{};
    client.params = &params;
    PSFontDownloadState state;
    state.client = &client;
    ASStm stream = lark_testing::OpenStringSink(&job);
    state.stream = stream;
    CKVObjectRef generator;
    ASSERT_EQ(
        PSFontDownloadFontDict(&state, font.Get(), {}, &generator, c.cid, c.wholeFont, nullptr), 1);
    if (c.wholeFont) {
      EXPECT_GT(client.vmUsed, static_cast<ASInt32>(program.size()));
    }
    // A second use sends nothing more.
    const size_t sent = (ASStmFlush(stream), job.size());
    ASSERT_EQ(PSFontDownloadFontDict(&state, font.Get(), {}, nullptr, c.cid, 1, nullptr), 1);
    ASStmFlush(stream);
    EXPECT_EQ(job.size(), sent);
    const float matrix[6] = {24, 0, 0, -24, 0, 0};
    PSFontEmitSelectFont(stream, matrix, fontName.c_str());
    ASStmPutString(stream, ShowText(strings).c_str());
    ASStmPutString(stream, "showpage\n");
    PSFontDownloadTableDestroy(&state);
    ASStmClose(stream);
  }
  if (type42) EXPECT_EQ(job.find("%!PS-TrueTypeFont"), 0u);
  if (type42 || (std::string(c.subtype) == "TrueType" && c.cid)) CheckSfnts(job, c.path);
  if (std::string(c.subtype) == "TrueType" && !c.cid && !c.type42) {
    ASSERT_EQ(job.find("%!PS-AdobeFont-1.0"), 0u);
    const size_t end = job.find("cleartomark\n");
    ASSERT_NE(end, std::string::npos);
    // fontTools names the glyphs of a face without names as it pleases.
    if (!c.symbolic) CheckProgram("type1", job.substr(0, end + 12), c.path);
  }
  if (!c.allowBinary) {
    for (unsigned char b : job)
      ASSERT_TRUE((b >= 0x20 && b < 0x7F) || b == '\t' || b == '\r' || b == '\n') << int{b};
  } else if (c.cidSource && c.cid != kPSFontCIDFontUse && c.level == 3) {
    // The program goes as it is, between StartData and the end of its data.
    const size_t start = job.find(" StartData ");
    const size_t end = job.find("\n%%EndData\n");
    ASSERT_TRUE(start != std::string::npos && end != std::string::npos && end > start);
    EXPECT_EQ(job.substr(start + 11, end - start - 11), program);
    CheckProgram("cidcff", program, c.cidSource);
    EXPECT_NE(job.find("/CIDFont findresource] composefont pop\n"), std::string::npos);
  }
  // Each binary block's count runs from the line after its comment to the "%%EndData" line.
  for (size_t at = job.find("%%BeginData: "); at != std::string::npos;
       at = job.find("%%BeginData: ", at + 1)) {
    const size_t data = job.find('\n', at) + 1;
    if (job.compare(data - 7, 6, " Bytes") != 0) continue;
    const size_t count = std::stoul(job.substr(at + 13));
    EXPECT_EQ(job.compare(data + count, 10, "%%EndData\n"), 0) << job.substr(at, data - at);
  }
  EXPECT_NE(job.find("/" + fontName + " 24.0 selectfont\n"), std::string::npos);
  if (c.copyName) {
    // The copy alone is defined, once, and nothing of the font it was copied from.
    const size_t defined = job.find("/FontName /" + name);
    EXPECT_NE(defined, std::string::npos);
    EXPECT_EQ(job.find("/FontName /" + name, defined + 1), std::string::npos);
    EXPECT_EQ(job.find("/" + original + " "), std::string::npos);
  }
  lark_testing::TempDir dir;
  // A level-2 printer has no font set procset.
  const std::string level2 =
      "true setglobal /FontSetInit /ProcSet undefineresource false setglobal\n";
  lark_testing::WriteFile(dir / "job.ps", (c.level == 2 ? level2 : std::string()) + job);
  if (c.level == 2) lark_testing::WriteFile(dir / "level2", "");
  lark_testing::WriteFile(dir / "page.pdf", FixturePdf(c, name, program, PageContent(strings)));
  Compare(dir);
}

void FontRenderTest::CheckProgram(const char* kind, const std::string& program,
                                  const char* source) {
  lark_testing::TempDir dir;
  lark_testing::WriteFile(dir / "program", program);
  const std::string report = lark_testing::RunPython(
      kProgramCheck, std::string(kind) + " " + (dir / "program").string() + " " + source);
  EXPECT_NE(report.find("glyphs same\n"), std::string::npos) << report;
  EXPECT_NE(report.find("off 0 []\n"), std::string::npos) << report;
  if (std::string(kind) == "cidcff") {
    EXPECT_NE(report.find("ros Adobe-Identity-0\n"), std::string::npos) << report;
  }
}

void FontRenderTest::CheckSfnts(const std::string& job, const char* source) {
  // Every string within the limit; together, less each string's pad byte, the program's tables
  // that an interpreter draws with.
  std::string program;
  const size_t sfnts = job.find("/sfnts [<");
  ASSERT_NE(sfnts, std::string::npos);
  for (size_t open = sfnts + 8; open != std::string::npos; open = job.find('<', open + 1)) {
    const size_t close = job.find('>', open);
    ASSERT_NE(close, std::string::npos);
    std::string bytes;
    for (size_t i = open + 1; i + 1 < close; i += job[i] == '\n' ? 1 : 2)
      if (job[i] != '\n') bytes += static_cast<char>(std::stoi(job.substr(i, 2), nullptr, 16));
    EXPECT_LE(bytes.size(), 65535u);
    EXPECT_EQ(bytes.size() % 2, 1u);  // even, and the pad byte
    program += bytes.substr(0, bytes.size() - 1);
    if (job.compare(close + 1, 3, "\n] ") == 0) break;
  }
  lark_testing::TempDir dir;
  lark_testing::WriteFile(dir / "program", program);
  const std::string report =
      lark_testing::RunPython(kSfntsCheck, (dir / "program").string() + " " + source);
  EXPECT_NE(report.find("same True\n"), std::string::npos) << report;
  EXPECT_EQ(report.find("GPOS"), std::string::npos) << report;
  EXPECT_NE(report.find(" glyf "), std::string::npos) << report;
}

void FontRenderTest::Compare(const lark_testing::TempDir& dir) {
  const std::string report = lark_testing::RunPython(kCompare, dir.path().string());
  EXPECT_NE(report.find("status 0\n"), std::string::npos) << report;
  EXPECT_NE(report.find("stderr 0 b''\n"), std::string::npos) << report;
  // Ghostscript reports a missing font, and its substitute, on standard output.
  EXPECT_NE(report.find("stdout 0 b''\n"), std::string::npos) << report;
  EXPECT_NE(report.find("size 200 50 200 50\n"), std::string::npos) << report;
  int close = 0, ink = 0;
  const size_t at = report.find("close ");
  ASSERT_NE(at, std::string::npos) << report;
  std::sscanf(report.c_str() + at, "close %d\nink %d", &close, &ink);
  EXPECT_GE(close, 9900) << report;  // in hundredths of a percent
  EXPECT_GT(ink, 100) << report;
}

}  // namespace
