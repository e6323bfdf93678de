// TrueType name reader against Debian's fonts and fontTools-edited copies of them.
#include "fonts/programs/tt_names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "test_support.h"

namespace {

// The expected names, weights and styles below are those of the installed fonts, so these tests
// depend on the system's font packages.
constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kLiberationBold =
    "/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf";

// Edited copies: argv[1] folder, argv[2] the source font.
constexpr const char* kMakeEdited = R"PY(
import sys, struct
from fontTools.ttLib import TTFont
from fontTools.ttLib.tables._n_a_m_e import NameRecord
out, src = sys.argv[1], sys.argv[2]
def edit(name, change):
    f = TTFont(src)
    change(f['name'])
    f.save(out + '/' + name)
def stroke(n):  # a Windows family beyond 8 bits; Macintosh names given
    for r in n.names:
        if r.platformID == 3 and r.nameID == 1: r.string = '\u0141odz'
    n.setName('Mac Family', 1, 1, 0, 0)
edit('stroke.ttf', stroke)
def strokeAll(n):  # every Windows name beyond 8 bits: the Macintosh names step in
    for r in n.names:
        if r.platformID == 3 and r.nameID in (1, 2, 4): r.string = '\u0141'
    n.setName('Mac Family', 1, 1, 0, 0)
    n.setName('Mac Style', 2, 1, 0, 0)
edit('strokeall.ttf', strokeAll)
edit('long.ttf', lambda n: n.setName('A' * 40, 1, 3, 1, 0x409))
edit('far.ttf', lambda n: n.setName('x' * 40000, 13, 1, 0, 0))
# The name record as the 41st of 45 directory records.
data = open(src, 'rb').read()
num = struct.unpack('>H', data[4:6])[0]
recs = [data[12 + 16 * i:28 + 16 * i] for i in range(num)]
name = [r for r in recs if r[:4] == b'name'][0]
others = [r for r in recs if r[:4] != b'name']
fill = [b'zz%02d' % i + b'\0' * 12 for i in range(40 - len(others))]
recs = others + fill + [name] + [b'zy%02d' % i + b'\0' * 12 for i in range(4)]
shift = 16 * (45 - num)
body = b''.join(r[:8] + struct.pack('>L', struct.unpack('>L', r[8:12])[0] + shift) + r[12:]
                if r[:2] != b'zz' and r[:2] != b'zy' else r for r in recs)
open(out + '/many.ttf', 'wb').write(data[:4] + struct.pack('>H', 45) + data[6:12] + body +
                                    data[12 + 16 * num:])
)PY";

struct Names {
  ASInt32 answer;
  std::string family, subfamily, full;
  ASUns16 weight, style;
};

Names Read(const std::string& path) {
  // Each buffer has room for 30 characters and the terminator.
  char family[31], subfamily[31], full[31];
  Names n{};
  n.answer = TTReadFontNames(path.c_str(), family, sizeof family, subfamily, sizeof subfamily,
                             full, sizeof full, &n.weight, &n.style);
  // The buffers start uninitialised, so they are turned into strings only when the reader reports
  // success. Otherwise the names stay empty, as the missing-file case expects.
  if (n.answer) n.family = family, n.subfamily = subfamily, n.full = full;
  return n;
}

TEST(TTReadFontNames, RealAndEditedFonts) {
  lark_testing::TempDir dir;
  std::string out;
  ASSERT_EQ(lark_testing::RunProcess(
                {"/usr/bin/python3", "-c", kMakeEdited, dir.path().string(), kDejaVu}, {}, &out),
            0)
      << out;
  const std::string at = dir.path().string() + "/";
  // The cases pin down how names are chosen. In stroke.ttf only the Windows family is unusable,
  // and it comes back empty although a Macintosh family exists; in strokeall.ttf all three are
  // unusable, and the Macintosh names replace them together. In long.ttf 40 letters are cut to 30,
  // and in far.ttf a 40000-character string must not disturb the other names. In many.ttf the name
  // table is the 41st directory record: the call still succeeds and finds the weight, but the
  // names are empty.
  struct Case {
    std::string path;
    Names expect;
  } cases[] = {
      {kDejaVu, {1, "DejaVu Sans", "Book", "DejaVu Sans", 400, 0}},
      {kLiberationBold, {1, "Liberation Sans", "Bold", "Liberation Sans Bold", 700, 1}},
      {at + "stroke.ttf", {1, "", "Book", "DejaVu Sans", 400, 0}},
      {at + "strokeall.ttf", {1, "Mac Family", "Mac Style", "DejaVu Sans", 400, 0}},
      {at + "long.ttf", {1, std::string(30, 'A'), "Book", "DejaVu Sans", 400, 0}},
      {at + "far.ttf", {1, "DejaVu Sans", "Book", "DejaVu Sans", 400, 0}},
      {at + "many.ttf", {1, "", "", "", 400, 0}},
      {at + "missing.ttf", {0, "", "", "", 0, 0}},
  };
  for (const Case& c : cases) {
    const Names n = Read(c.path);
    EXPECT_EQ(n.answer, c.expect.answer) << c.path;
    EXPECT_EQ(n.family, c.expect.family) << c.path;
    EXPECT_EQ(n.subfamily, c.expect.subfamily) << c.path;
    EXPECT_EQ(n.full, c.expect.full) << c.path;
    // Weight and style are compared only after a successful read, since a failed one promises no
    // values for them.
    if (n.answer) {
      EXPECT_EQ(n.weight, c.expect.weight) << c.path;
      EXPECT_EQ(n.style, c.expect.style) << c.path;
    }
  }
}

TEST(TTReadFontNames, LongNameStaysInsideItsBuffer) {
  lark_testing::TempDir dir;
  std::string out;
  ASSERT_EQ(lark_testing::RunProcess(
                {"/usr/bin/python3", "-c", kMakeEdited, dir.path().string(), kDejaVu}, {}, &out),
            0);
  // One byte larger than the size passed to the reader, so that the last byte can serve as a
  // marker.
  char family[32];
  std::memset(family, '#', sizeof family);
  char sub[31], full[31];
  ASUns16 weight, style;
  ASSERT_EQ(TTReadFontNames((dir.path() / "long.ttf").c_str(), family, 31, sub, sizeof sub, full,
                            sizeof full, &weight, &style),
            1);
  // The 40-letter family is cut to 30 letters with the terminator at index 30. The marker at index
  // 31 must survive, which shows that the reader stopped at the size it was given.
  EXPECT_EQ(std::strlen(family), 30u);
  EXPECT_EQ(family[31], '#');
}

}  // namespace
