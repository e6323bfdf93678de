// The Type 2 charstring encoder through the writer's glyph callbacks: path compaction, the flex
// forms, hints with their repairs, masks and reports, numbers; each glyph read back by fontTools.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "fonts/programs/toolkit/tests/cff_writer_harness.h"

namespace {

using cff_writer_harness::Describe;
using cff_writer_harness::Feed;
using cff_writer_harness::Glyphs;
using cff_writer_harness::MiniFont;
using cff_writer_harness::Writer;

using Draw = std::function<void(GlyphCallbacks*)>;

// What one run of Encode yields: it drives the writer through a whole font set, reads the bytes
// back and picks out glyph A. The program text is compared exactly, messages show which repairs
// the writer reported, and the bytes serve where the text hides the number format. If no glyph A
// of width 500 is read back, program stays empty, so a lost glyph or a wrong width fails the
// comparison too.
struct Encoded {
  std::string program;   // fontTools' decompiled program of glyph "A"
  std::string messages;  // the writer's messages
  std::string bytes;     // the whole program set
};

// Writes .notdef and a glyph "A" drawn by draw (both width 500) and reads A back.
Encoded Encode(const Draw& draw, uint32_t flags = 0) {
  Writer w;
  EXPECT_EQ(CFFWriterBeginSet(w.writer, flags), 0);
  EXPECT_EQ(CFFWriterBeginFont(w.writer, nullptr), 0);
  Glyphs glyphs;
  MiniFont font;
  // Glyph 0 of a CFF font has to be .notdef, so it goes in first, here with nothing drawn.
  Feed(w.cb(), glyphs.Named(".notdef"), 500, nullptr);
  Feed(w.cb(), glyphs.Named("A", 65), 500, draw);
  EXPECT_EQ(CFFWriterGetError(w.writer), 0);
  EXPECT_EQ(CFFWriterEndFont(w.writer, font.Desc()), 0);
  Encoded e;
  e.messages = w.Messages();
  e.bytes = w.EndSet();
  // The wanted line begins with "glyph A 500 ", which is 12 characters long, hence the cut at 12
  // below.
  std::istringstream lines(Describe(e.bytes));
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("glyph A 500 ", 0) == 0) e.program = line.substr(12);
  return e;
}

void Stem(GlyphCallbacks* cb, int flags, float a, float b) { cb->Stem(cb, flags, a, b); }

struct PathCase {
  const char* what;
  Draw draw;
  const char* program;
};

TEST(CFFEncoder, PathCompaction) {
  // The checks after the loop pick cases 4, 5 and 6 by index, so a new case belongs at the end.
  const PathCase cases[] = {
      {"h/v lines alternate",
       [](GlyphCallbacks* cb) {
         // Callbacks take absolute points while the program holds differences: (5,5), (15,5),
         // (15,15), (5,15) gives 10, 10, -10, and a single hlineto alternates between horizontal
         // and vertical.
         cb->Move(cb, 5, 5);
         cb->Line(cb, 15, 5);
         cb->Line(cb, 15, 15);
         cb->Line(cb, 5, 15);
       },
       "5 5 rmoveto 10 10 -10 hlineto endchar"},
      {"diagonal lines share rlineto, a curve after them is rlinecurve",
       [](GlyphCallbacks* cb) {
         cb->Move(cb, 0, 10);
         cb->Line(cb, 10, 20);
         cb->Line(cb, 30, 25);
         cb->Curve(cb, 31, 27, 40, 40, 50, 41);
       },
       "10 vmoveto 10 10 20 5 1 2 9 13 10 1 rlinecurve endchar"},
      {"curves: vh then hv alternate, vv and hh runs",
       [](GlyphCallbacks* cb) {
         cb->Move(cb, 0, 0);
         // The differences are (0,10), (5,10), (10,0). The two zeros follow from the operator,
         // which leaves 10 5 10 10. The next curve starts horizontally and ends vertically, so it
         // can join the same vhcurveto.
         cb->Curve(cb, 0, 10, 5, 20, 15, 20);    // vertical start, horizontal end
         cb->Curve(cb, 25, 20, 30, 10, 30, 0);   // horizontal start, vertical end
         cb->Curve(cb, 30, -10, 40, -20, 40, -30);  // vv
         cb->Curve(cb, 40, -40, 50, -50, 50, -60);  // vv
         cb->Curve(cb, 60, -60, 70, -70, 80, -70);  // hh
       },
       "0 vmoveto 10 5 10 10 10 5 -10 -10 vhcurveto -10 10 -10 -10 -10 10 -10 -10 vvcurveto "
       "10 10 -10 10 hhcurveto endchar"},
      {"a curve with a diagonal end closes the alternation",
       [](GlyphCallbacks* cb) {
         cb->Move(cb, 0, 0);
         // It ends with (10,5), so vhcurveto needs the extra final 5. Only the last curve of an
         // alternating run may carry one, which forces the next curve into an operator of its own.
         cb->Curve(cb, 0, 10, 5, 20, 15, 25);
         cb->Curve(cb, 20, 30, 30, 30, 40, 35);
       },
       "0 vmoveto 10 5 10 10 5 vhcurveto 5 5 10 0 10 5 rrcurveto endchar"},
      {"two moves collapse, a trailing move goes",
       [](GlyphCallbacks* cb) {
         cb->Move(cb, 1, 1);
         // Replaces the move before it: the operands are 5 5 from the origin, not 4 4 from (1,1).
         cb->Move(cb, 5, 5);
         cb->Line(cb, 15, 5);
         cb->Move(cb, 20, 20);
       },
       "5 5 rmoveto 10 hlineto endchar"},
      {"a line without a move gets one",
       [](GlyphCallbacks* cb) { cb->Line(cb, 0, 7); },
       "0 vmoveto 7 vlineto endchar"},
      {"fractions in 16.16",
       [](GlyphCallbacks* cb) {
         cb->Move(cb, 0, 0);
         cb->Line(cb, 0.5f, 0);
       },
       "0 vmoveto 0.5 hlineto endchar"},
      {"depth 50 flex at one height is hflex",
       [](GlyphCallbacks* cb) {
         cb->Move(cb, 0, 0);
         // Six absolute points, with the steps (10,0), (10,5), (10,0), (10,0), (10,-5), (10,0).
         // hflex leaves out the zeros and the -5, which has to undo the 5, and it implies depth
         // 50.
         float pt[12] = {10, 0, 20, 5, 30, 5, 40, 5, 50, 0, 60, 0};
         cb->Flex(cb, 50, pt);
       },
       "0 vmoveto 10 10 5 10 10 10 10 hflex endchar"},
      {"hflex1 when the outer points leave the line",
       [](GlyphCallbacks* cb) {
         cb->Move(cb, 0, 0);
         float pt[12] = {10, 2, 20, 5, 30, 5, 40, 5, 50, 1, 60, 0};
         cb->Flex(cb, 50, pt);
       },
       "0 vmoveto 10 2 10 3 10 10 10 -4 10 hflex1 endchar"},
      {"flex1 back to the start height",
       [](GlyphCallbacks* cb) {
         cb->Move(cb, 0, 0);
         // The joint is not flat here, so hflex1 does not fit. The first five steps add up to 50
         // in x and 2 in y; x is larger, so the last operand 10 is an x step and y returns to its
         // start by itself.
         float pt[12] = {10, 2, 20, 4, 30, 6, 40, 4, 50, 2, 60, 0};
         cb->Flex(cb, 50, pt);
       },
       "0 vmoveto 10 2 10 2 10 2 10 -2 10 -2 10 flex1 endchar"},
      {"other depths keep theirs",
       [](GlyphCallbacks* cb) {
         cb->Move(cb, 0, 0);
         float pt[12] = {10, 0, 20, 5, 30, 5, 40, 5, 50, 0, 60, 0};
         cb->Flex(cb, 20, pt);
       },
       "0 vmoveto 10 0 10 5 10 0 10 0 10 -5 10 0 20 flex endchar"},
      {"seac operands go to endchar",
       [](GlyphCallbacks* cb) { cb->Seac(cb, 100, 200, 65, 194); },
       "100 200 65 194 endchar"},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Encode(c.draw).program, c.program);
  }
  EXPECT_NE(Encode(cases[4].draw).messages.find("moveto sequence (collapsed) <A>"),
            std::string::npos);
  EXPECT_NE(Encode(cases[4].draw).messages.find("moveto preceeds closepath (discarded) <A>"),
            std::string::npos);
  EXPECT_NE(Encode(cases[5].draw).messages.find("no initial moveto (inserted) <A>"),
            std::string::npos);
  // 0.5 is 0x00008000 in 16.16, after the prefix byte FF. The explicit length 5 keeps the zero
  // bytes from ending the string early.
  EXPECT_NE(Encode(cases[6].draw).bytes.find(std::string("\xFF\x00\x00\x80\x00", 5)),
            std::string::npos);
}

TEST(CFFEncoder, FlexThatDoesNotReturnIsSuspect) {
  const Encoded e = Encode([](GlyphCallbacks* cb) {
    cb->Move(cb, 0, 0);
    float pt[12] = {10, 0, 20, 5, 30, 5, 40, 5, 50, 0, 60, 3};
    cb->Flex(cb, 50, pt);
  });
  EXPECT_EQ(e.program, "0 vmoveto 10 0 10 5 10 0 10 0 10 -5 10 3 50 flex endchar");
  EXPECT_NE(e.messages.find("suspect flex args <A>"), std::string::npos);
  const Encoded steep = Encode([](GlyphCallbacks* cb) {
    cb->Move(cb, 0, 0);
    // The first five steps add up to 5 in x and 50 in y, so flex1 would take its last operand as a
    // y step and bring x back to 0. The end is at x 6, so the full flex remains.
    float pt[12] = {1, 10, 2, 20, 3, 30, 4, 40, 5, 50, 6, 0};
    cb->Flex(cb, 50, pt);
  });
  EXPECT_EQ(steep.program, "0 vmoveto 1 10 1 10 1 10 1 10 1 10 1 -50 50 flex endchar");
  EXPECT_NE(steep.messages.find("non-perpendicular flex <A>"), std::string::npos);
}

TEST(CFFEncoder, StemsSortedReversedRoundedAndLimited) {
  const Encoded reversed = Encode([](GlyphCallbacks* cb) {
    // Edges in the wrong order are swapped: 100 to 70 becomes 70 with width 30. The next stem is
    // counted from the upper edge 100, so 200 is written as 100.
    Stem(cb, 0, 100, 70);
    Stem(cb, 0, 200, 180);  // a ghost stem of width -20 stays
    Stem(cb, kStemVertical, 20, 30.004f);
    cb->Move(cb, 0, 0);
    cb->Line(cb, 0, 10);
  });
  EXPECT_EQ(reversed.program, "70 30 100 -20 hstem 20 10 vstem 0 vmoveto 10 vlineto endchar")
      << reversed.messages;
  EXPECT_NE(reversed.messages.find("negative hint (reversed) <A>"), std::string::npos);
  EXPECT_EQ(reversed.messages.find("(X"), std::string::npos);

  const Encoded rounded = Encode([](GlyphCallbacks* cb) {
    Stem(cb, 0, 100.004f, 150);
    Stem(cb, 0, 10.25f, 20);
    cb->Move(cb, 0, 0);
  });
  EXPECT_EQ(rounded.program, "10.25 9.75 80 50 hstem endchar");

  const Encoded many = Encode([](GlyphCallbacks* cb) {
    for (int i = 0; i < 100; ++i) Stem(cb, 0, float(i * 10), float(i * 10 + 5));
    cb->Move(cb, 0, 0);
    cb->Line(cb, 0, 10);
  });
  std::istringstream tokens(many.program);
  int numbers = 0, stems = 0, operators = 0;
  for (std::string t; tokens >> t;) {
    if (t == "hstem") {
      stems += numbers / 2;
      EXPECT_LE(numbers, 46);
      ++operators;
      numbers = 0;
    } else if (t.find_first_not_of("-0123456789.") == std::string::npos) {
      ++numbers;
    } else {
      numbers = 0;
    }
  }
  EXPECT_EQ(stems, 96);
  // With 46 operands or 23 stems to an operator, 96 stems need four full ones and a fifth for the
  // last 4.
  EXPECT_EQ(operators, 5);
  EXPECT_NE(many.messages.find("stem list overflow (discarded) <A> (X4)"), std::string::npos)
      << many.messages;
}

TEST(CFFEncoder, HintGroupsBecomeMasks) {
  // Two groups: the first selects stem 0, the second stem 1, after a path operator.
  const Encoded groups = Encode([](GlyphCallbacks* cb) {
    Stem(cb, 0, 10, 20);
    cb->Move(cb, 0, 0);
    cb->Line(cb, 0, 50);
    Stem(cb, kStemNewHints, 30, 40);
    cb->Line(cb, 10, 50);
  });
  // All stems are declared up front, the second 10 above the end of the first. Mask bits run from
  // the high bit down, so 80 selects stem 0 and 40 stem 1.
  EXPECT_EQ(groups.program,
            "10 10 10 10 hstemhm hintmask 80 0 vmoveto 50 vlineto hintmask 40 10 hlineto endchar")
      << groups.messages;

  // A group with no path before the next is dropped: the two left select the same stem, so
  // substitution is given up and the first stem serves no group.
  const Encoded consecutive = Encode([](GlyphCallbacks* cb) {
    Stem(cb, 0, 10, 20);
    Stem(cb, kStemNewHints, 30, 40);
    cb->Move(cb, 0, 0);
    cb->Line(cb, 0, 50);
    Stem(cb, kStemNewHints, 30, 40);
    cb->Line(cb, 10, 50);
  });
  EXPECT_NE(consecutive.messages.find("consecutive hintsubs (discarded) <A>"), std::string::npos);
  // Both stems stay declared though one is unused; without masks the operator is hstem and not
  // hstemhm.
  EXPECT_EQ(consecutive.program, "10 10 10 10 hstem 0 vmoveto 50 vlineto 10 hlineto endchar")
      << consecutive.messages;
  EXPECT_NE(consecutive.messages.find("unused hints <A>"), std::string::npos);
  EXPECT_EQ(consecutive.messages.find("duplicate hintsubs"), std::string::npos);
  const Encoded reported = Encode(
      [](GlyphCallbacks* cb) {
        Stem(cb, 0, 10, 20);
        cb->Move(cb, 0, 0);
        cb->Line(cb, 0, 50);
        Stem(cb, kStemNewHints, 10, 20);
        cb->Line(cb, 10, 50);
        // This third group differs from the others, so substitution stays and the duplicate in the
        // middle is reported by itself.
        Stem(cb, kStemNewHints, 30, 40);
        cb->Line(cb, 20, 50);
      },
      kCFFWriteReportDupHints);
  EXPECT_NE(reported.messages.find("duplicate hintsubs (discarded) <A>"), std::string::npos);

  // Groups that never differ give substitution up.
  const Encoded same = Encode([](GlyphCallbacks* cb) {
    Stem(cb, 0, 10, 20);
    cb->Move(cb, 0, 0);
    cb->Line(cb, 0, 50);
    Stem(cb, kStemNewHints, 10, 20);
    cb->Line(cb, 10, 50);
  });
  EXPECT_EQ(same.program, "10 10 hstem 0 vmoveto 50 vlineto 10 hlineto endchar");
  EXPECT_NE(same.messages.find("all hintsubs removed (fixupmap enabled) <A>"), std::string::npos);

  const Encoded unhinted = Encode([](GlyphCallbacks* cb) { cb->Move(cb, 0, 0); });
  EXPECT_NE(unhinted.messages.find("unhinted <A>"), std::string::npos);
}

TEST(CFFEncoder, InitialHintmaskSelectsTheFirstGroup) {
  // A moveto is written before the next group's mask, so no later group starts the body and
  // flag 0x04 keeps the initial hintmask too.
  const Draw draw = [](GlyphCallbacks* cb) {
    Stem(cb, 0, 10, 20);
    cb->Move(cb, 0, 0);
    Stem(cb, kStemNewHints, 30, 40);
    cb->Line(cb, 0, 50);
  };
  for (uint32_t flags : {0u, uint32_t(kCFFWriteReducedTop)})
    EXPECT_EQ(Encode(draw, flags).program,
              "10 10 10 10 hstemhm hintmask 80 0 vmoveto hintmask 40 50 vlineto endchar");
}

TEST(CFFEncoder, DotsectionBeforeAMoveIsDropped) {
  const Encoded e = Encode([](GlyphCallbacks* cb) {
    cb->Move(cb, 0, 0);
    cb->Line(cb, 0, 10);
    // Dropped, because a move follows it; that move is still measured from (0,10), hence 5 -5.
    cb->GenOp(cb, 0, nullptr, kGenOpDotsection);
    cb->Move(cb, 5, 5);
    cb->Line(cb, 5, 20);
    cb->GenOp(cb, 0, nullptr, kGenOpDotsection);
    cb->Line(cb, 20, 20);
  });
  // fontTools names the Type 2 dotsection operator "ignore".
  EXPECT_EQ(e.program, "0 vmoveto 10 vlineto 5 -5 rmoveto 15 vlineto ignore 15 hlineto endchar");
}

TEST(CFFEncoder, CounterStemsAndSnapping) {
  // A hint stem within 2 units of a counter stem takes its place unless hints stay as they are.
  const Draw draw = [](GlyphCallbacks* cb) {
    Stem(cb, kStemCounter | kStemNewCounters, 10, 20);
    Stem(cb, kStemCounter, 50, 60);
    // Only one unit away from the counter stem 10 to 20, so it snaps onto it and two stems remain,
    // both selected by mask c0. With hints as they are there are three, starting at 10, 11 and 50,
    // and a0 selects the first and third, leaving this one out.
    Stem(cb, 0, 11, 21);
    cb->Move(cb, 0, 0);
  };
  EXPECT_EQ(Encode(draw).program, "10 10 30 10 hstemhm cntrmask c0 endchar");
  EXPECT_EQ(Encode(draw, kCFFWriteHintsAsIs).program,
            "10 10 -9 10 29 10 hstemhm cntrmask a0 endchar");
}

TEST(CFFEncoder, HintOverlapIsReported) {
  const Encoded e = Encode([](GlyphCallbacks* cb) {
    Stem(cb, 0, 10, 30);
    // The two stems share 20 to 30 and belong to the same group, so both would be active at once.
    Stem(cb, 0, 20, 40);
    cb->Move(cb, 0, 0);
  });
  EXPECT_NE(e.messages.find("hint overlap <A>"), std::string::npos) << e.messages;
}

}  // namespace
