// Rich text: run values, colour cabinets, plain text, the markup parser and style reader, the
// writer, and round trips through both, with an independent XML parser reading what is written.
#include <functional>
#include <string>
#include <vector>

#include "annotations/rich_text_private.h"
#include "annotations/tests/rich_text_env.h"
#include "support/core/as_strings.h"
#include "testing/test_support.h"

namespace {

// Checks the rich text code against tables of inputs and expected results, most often one-line
// descriptions. Run lists are built by AddRun from small setter functions, or parsed from markup,
// and then compared through Describe. The writer tests send run lists through Write, which also
// records the markup and its plain text; one of them feeds that record to a Python XML reader, so
// the output is judged apart from the parser under test. The last test joins both directions: runs
// are written, parsed back and written again, and both runs and markup must match.
ASAtom A(const char* text) { return ASAtomFromString(text); }

// A run list made from (text, values) pairs; values as "key=bool:1", "key=int:700", ...
class RichTextRunsTest : public RichTextTest {
 protected:
  // Appends a run with the text (none when null) and the values given as key and setter.
  template <class... Setters>
  ASCab AddRun(ASCab runs, const char* text, Setters... setters) {
    // Not passed to Own, since the run list takes the run in below and the list is what the test
    // destroys.
    ASCab run = ASCab_New();
    if (text) ASCab_PutText(run, "text", TextOf(text));
    (setters(run), ...);
    // The key is the number of entries so far, so runs are numbered 0, 1, 2 in the order they are
    // added. This holds only while the list has no other keys.
    ASCab_PutCab(runs, std::to_string(ASCabNumEntries(runs)).c_str(), run);
    return run;
  }
};

auto Bool(const char* key, bool value) {
  // The lambda keeps the key pointer, not its characters, so the key must outlive the AddRun call;
  // string literals do.
  return [=](ASCab run) { ASCab_PutBool(run, key, value); };
}
auto Int(const char* key, ASInt32 value) {
  return [=](ASCab run) { ASCab_PutInt(run, key, value); };
}
auto Double(const char* key, double value) {
  return [=](ASCab run) { ASCab_PutDouble(run, key, value); };
}
auto AtomValue(const char* key, const char* name) {
  return [=](ASCab run) { ASCab_PutAtom(run, key, A(name)); };
}
auto Color(ASInt32 packed) {
  return [=](ASCab run) {
    // A new colour cabinet is made each time the setter runs, so two runs never share one.
    ASCab_PutCab(run, "textColor", RichTextColorFromPacked(packed, kPDColorSpaceRGB));
  };
}
auto Families(std::vector<const char*> names) {
  return [=](ASCab run) {
    ASCab list = ASCab_New();
    // Families are keyed from "0" in order of preference, the form in which the style reader's
    // lists are described too.
    for (size_t i = 0; i < names.size(); ++i)
      ASCab_PutAtom(list, std::to_string(i).c_str(), A(names[i]));
    ASCab_PutCab(run, "fontFamily", list);
  };
}

// ---- Run values and plain text -----------------------------------------------------------------

TEST_F(RichTextRunsTest, PlainTextBreaksParagraphsOnlyForOtherMarkup) {
  ASCab larkwell = NewList();
  // Only the first run of the second list carries both endParagraph and larkwellmarkup=0, and the
  // single expected break follows it. Here larkwellmarkup is absent, so the same endParagraph
  // values add nothing and the text is "AB".
  AddRun(larkwell, "A", Bool("endParagraph", true));
  AddRun(larkwell, "B", Bool("endParagraph", true));
  ASCab other = NewList();
  AddRun(other, "A", Bool("endParagraph", true), Bool("larkwellmarkup", false));
  // A run without a "text" value must add nothing to the plain text and must not stop the walk.
  AddRun(other, nullptr);
  AddRun(other, "B", Bool("endParagraph", true));
  ASCab_PutInt(other, "3", 7);  // not a run: skipped
  struct Case {
    ASCab runs;
    std::u16string text;
  } cases[] = {{larkwell, u"AB"}, {other, u"A\rB"}, {NewList(), u""}};
  for (const Case& c : cases) {
    ASText text = RichTextRunsToText(c.runs);
    EXPECT_EQ(RichTextUnits(text), c.text);
    ASTextDestroy(text);
  }
  ASText given = TextOf("one");
  ASCab single = Own(RichTextRunsFromText(given));
  EXPECT_EQ(Describe(single), "text=one");
}

TEST_F(RichTextRunsTest, ValueReadersAcceptSeveralTypes) {
  ASCab run = Own(ASCab_New());
  // Doubles are cut toward zero, so 699.9 reads as 699 and -2.7 as -2, where rounding down would
  // give -3. 1e12 does not fit and is held at the largest 32-bit value.
  ASCab_PutDouble(run, "d", 699.9);
  ASCab_PutDouble(run, "neg", -2.7);
  ASCab_PutDouble(run, "huge", 1e12);
  ASCab_PutUns(run, "u", 12);
  ASCab_PutString(run, "s", ASStrDup("italic"));
  ASCab_PutText(run, "t", TextOf("italic"));
  EXPECT_EQ(RichTextGetInt(run, "d", -1), 699);
  EXPECT_EQ(RichTextGetInt(run, "neg", -1), -2);
  EXPECT_EQ(RichTextGetInt(run, "huge", -1), 2147483647);
  EXPECT_EQ(RichTextGetInt(run, "u", -1), 12);
  // A string is not converted to a number: the caller's default comes back, just as for an absent
  // key.
  EXPECT_EQ(RichTextGetInt(run, "s", -1), -1);
  EXPECT_EQ(RichTextGetInt(run, "absent", 5), 5);
  // Interned names of the style values are the predefined atoms.
  EXPECT_EQ(RichTextGetAtom(run, "t", ASAtomNull), A("italic"));
  EXPECT_EQ(RichTextGetAtom(run, "s", ASAtomNull), A("italic"));
  EXPECT_EQ(RichTextGetAtom(run, "d", A("normal")), A("normal"));
  // A null cabinet is an error and not a missing value, so both readers raise instead of giving
  // the default.
  EXPECT_EQ(RaisedBy([] { RichTextGetInt(nullptr, "x", 0); }), kASErrBadParm);
  EXPECT_EQ(RaisedBy([] { RichTextGetAtom(nullptr, "x", 0); }), kASErrBadParm);
}

TEST_F(RichTextRunsTest, ColourCabinetsPackOrGiveTheDefault) {
  auto cab = [&](const char* space, std::vector<double> values) {
    ASCab color = Own(ASCab_New());
    // The colour space name sits under "0" and the components follow from "1", so values[0] is
    // stored under "1".
    ASCab_PutAtom(color, "0", A(space));
    for (size_t i = 0; i < values.size(); ++i)
      ASCab_PutDouble(color, std::to_string(i + 1).c_str(), values[i]);
    return color;
  };
  struct Case {
    ASCab color;
    ASInt32 packed;
  } cases[] = {
      {cab("DeviceRGB", {1, 0, 0}), 0xFF0000},
      {cab("RGB", {1, 0, 0}), 0xFF0000},
      {cab("G", {1}), 0xFFFFFF},
      {cab("DeviceCMYK", {0, 1, 1, 0}), 0xFF0000},
      {cab("CMYK", {0, 0, 0, 1, 0.5}), 0x000000},  // a fifth component is not read
      {cab("Lab", {1, 0, 0}), -1},
      {cab("RGB", {1, -1.0, 0}), -1},
      {cab("RGB", {1, 0}), -1},  // a missing component
      {nullptr, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(RichTextColorToPacked(c.color, kPDColorSpaceRGB, -1), c.packed);
  // A stored integer component reads as a double; a string does not.
  ASCab mixed = cab("RGB", {});
  ASCab_PutInt(mixed, "1", 1);
  ASCab_PutInt(mixed, "2", 0);
  ASCab_PutString(mixed, "3", ASStrDup("x"));
  // The default here is 7 and not -1, which shows that the caller's own default comes back and not
  // a fixed value.
  EXPECT_EQ(RichTextColorToPacked(mixed, kPDColorSpaceRGB, 7), 7);
  // Packing goes through 16.16; a read and a write still give back every byte.
  for (ASInt32 b = 0; b < 256; ++b) {
    // Red counts up, green counts down and blue steps by 7 modulo 256, which passes through all
    // 256 values since 7 is odd. For b = 1 the colour is 0x01FE07, for b = 255 it is 0xFF00F9.
    const ASInt32 packed = b << 16 | (255 - b) << 8 | ((b * 7) & 0xFF);
    const ASInt32 back =
        RichTextColorToPacked(Own(RichTextColorFromPacked(packed, kPDColorSpaceRGB)), kPDColorSpaceRGB, -1);
    EXPECT_EQ(back, packed) << std::hex << packed;
  }
  EXPECT_EQ(DescribeValues(Own(RichTextColorFromPacked(0x00FF00, kPDColorSpaceRGB))),
            "0=RGB 1=0 2=1 3=0");
}

// ---- Parser ------------------------------------------------------------------------------------

TEST_F(RichTextTest, ParserCutsRunsByElementsAndStyles) {
  // endParagraph goes on the last run before another paragraph starts, so the final paragraph has
  // none; in the whitespace case the blank between the paragraphs is that last run, and x loses
  // the mark. A br adds a CR to the run in progress and ends it, or makes a run of its own when
  // there is no text yet. dir on the body becomes paradir, on a span dir, and an unknown direction
  // is dropped. Text after a closed element returns to the enclosing style, and the style of an
  // unknown element is not read.
  struct Case {
    const char* markup;
    const char* runs;
  } cases[] = {
      {"<body><p>Hello</p><p>World</p></body>", "endParagraph=1 text=Hello | text=World"},
      {"<body><p>one<span>two<br/>three</span></p></body>", "text=one | text=two\\r | text=three"},
      {"<body><br/>x</body>", "text=\\r | text=x"},
      {"<body><span style=\"color:#FF0000\">a<b>bold</b>after</span></body>",
       "text=a textColor=#FF0000 | bold=1 fontWeight=700 text=bold textColor=#FF0000 | "
       "text=after textColor=#FF0000"},
      {"<body><i>x</i></body>", "fontStyle=italic italic=1 text=x"},
      {"<body>a\nb\r\nc</body>", "text=a\\rb\\rc"},
      {"<body dir=\"rtl\"><p>x</p></body>", "paradir=rtl text=x"},
      {"<body><span dir=\"rtl\">x</span><span dir=\"up\">y</span></body>",
       "dir=rtl text=x | text=y"},
      {"<body xfa:APIVersion=\"Larkwell:7.0.5\" "
       "xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\"><p>x</p></body>",
       "text=x"},
      {"<body APIVersion=\"Other:2.0\"><p>x</p><p>y</p></body>",
       "endParagraph=1 larkwellmarkup=0 text=x | larkwellmarkup=0 text=y"},
      // Whitespace between elements is text like any other.
      {"<body><p>x</p> <p>y</p></body>", "text=x | endParagraph=1 text=  | text=y"},
      {"<body><unknown style=\"color:#00FF00\">u</unknown></body>", "text=u"},
  };
  for (const Case& c : cases) EXPECT_EQ(Describe(ParseMarkup(c.markup)), c.runs) << c.markup;
  // The namespaced spelling reads the same.
  EXPECT_EQ(Describe(ParseMarkup("<x:body xmlns:x=\"http://www.w3.org/1999/xhtml\"><x:p>Hello</x:p>"
                           "<x:p><x:b>World</x:b></x:p></x:body>")),
            Describe(ParseMarkup("<body><p>Hello</p><p><b>World</b></p></body>")));
}

TEST_F(RichTextTest, ParserStartsEveryStyleFromTheBase) {
  ASCab base = Style(u"font-size:10pt;font-family:Brio");
  // The span replaces only the size, 10 by 12, and keeps Brio from the base; the paragraph text
  // before it keeps both base values.
  EXPECT_EQ(Describe(ParseMarkup("<body><p>a<span style=\"font-size:12pt\">b</span></p></body>", base)),
            "fontFamily=[Brio] text=a textSize=10 | fontFamily=[Brio] text=b textSize=12");
}

// Quotes protect commas and semicolons inside a family name. Property names are matched by case,
// and a value that is not recognised leaves an earlier one standing, as with squashed after
// condensed. The order of decoration words counts: "double word" is one value, "word double" reads
// as double. The font shorthand resets what it does not mention, so "font:300 9pt" also sets style
// and stretch to normal. A short colour doubles each digit, #F00 being #FF0000, and a size that is
// no number reads as 0.
TEST_F(RichTextTest, StyleDeclarations) {
  struct Case {
    const char16_t* css;
    const char* values;
  } cases[] = {
      {u"font-family:'Aldo Serif', Brio", "fontFamily=[Aldo Serif,Brio]"},
      {u"font-family: \"A;B\" ;font-size:9pt", "fontFamily=[A;B] textSize=9"},
      {u"text-decoration:double word", "underline=double word"},
      {u"text-decoration:underline line-through", "strikethrough=1 underline=underline"},
      {u"text-decoration:none", "strikethrough=0 underline=-1"},
      {u"text-decoration:word double", "underline=double"},
      {u"vertical-align:-3pt", "subscript=1"},
      {u"vertical-align:baseline", "superscript=1"},
      {u"font-weight:600", "fontWeight=600"},
      {u"font-weight:lighter", "fontWeight=0"},
      {u"font-weight:bold", "fontWeight=700"},
      {u"color:rgb(0,0,255)", "textColor=#0000FF"},
      {u"color:rgb(255, 128, 0)", "textColor=#FF8000"},
      {u"color:#00ff00", "textColor=#00FF00"},
      {u"color:#F00", "textColor=#FF0000"},
      {u"TEXT-ALIGN:center", ""},
      {u"text-align:center", "alignment=center"},
      {u"text-align:middle", ""},
      {u"font:italic bold 12pt Brio", "fontFamily=[Brio] fontStretch=normal fontStyle=italic "
                                      "fontWeight=700 textSize=12"},
      {u"font:10.5pt 'Aldo Serif',Brio", "fontFamily=[Aldo Serif,Brio] fontStretch=normal "
                                         "fontStyle=normal fontWeight=400 textSize=10.5"},
      {u"font:300 9pt", "fontStretch=normal fontStyle=normal fontWeight=300 textSize=9"},
      // The shorthand without a family drops the one the style had.
      {u"font-family:Brio;font:12pt", "fontStretch=normal fontStyle=normal fontWeight=400 "
                                      "textSize=12"},
      {u"font-stretch:condensed;font-stretch:squashed", "fontStretch=condensed"},
      {u"font-style:oblique", "fontStyle=normal"},
      {u"line-height:14.5px", "linespacing=14.5"},
      {u"font-size:abc", "textSize=0"},
      {u"font-size;color: ", ""},  // declarations without a value are skipped
      {u"; ;font-size:8pt;", "textSize=8"},
  };
  for (const Case& c : cases) {
    // Narrowing each char16_t to char loses nothing because the styles in the table are plain
    // ASCII.
    SCOPED_TRACE(std::string(c.css, c.css + std::char_traits<char16_t>::length(c.css)));
    EXPECT_EQ(DescribeValues(Style(c.css)), c.values);
  }
  // Unlike an unknown property, a colour that cannot be read raises. The destroy call runs only if
  // no error comes, so that a failing expectation does not also leak the style.
  EXPECT_EQ(RaisedBy([&] {
              ASCab more = RichTextParseStyle(reinterpret_cast<const ASUns16*>(u"color:blue"));
              ASCab_Destroy(more);
            }),
            kASErrBadParm);
  EXPECT_EQ(RaisedBy([&] {
              ASCab more = RichTextParseStyle(reinterpret_cast<const ASUns16*>(u"color:'#F00'"));
              ASCab_Destroy(more);
            }),
            kASErrBadParm);
}

// Markup that fails before any run is complete gives 1 from the stream parser, and the text parser
// then appends the markup itself as one run. When the first paragraph was already read, the answer
// is 0, its run is kept and the broken second paragraph adds nothing. Empty markup gives 0 and no
// runs.
TEST_F(RichTextTest, FailingMarkupFallsBackToOneRunOfTheWholeText) {
  struct Case {
    const char* markup;
    ASInt16 result;  // of RichTextParseStream
    bool fallback;   // RichTextParseText appended the whole text
    const char* runs;
  } cases[] = {
      {"<body><p><span style=\"color:blue\">x</span></p></body>", 1, true, nullptr},
      {"Hello world", 1, true, nullptr},                   // syntax error (2)
      {"<body><p<b>x</p></body>", 1, true, nullptr},       // invalid token (4)
      {"<body><p>one</p><p>a&nbsp;b</p></body>", 0, false, "endParagraph=1 text=one"},  // (11)
      {"<body><p>one</p><p>a</b></body>", 0, false, "endParagraph=1 text=one"},        // (7)
      {"", 0, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.markup);
    EXPECT_EQ(ParseStream(c.markup, NewList()), c.result);
    ASCab base = Style(u"font-size:9pt");
    bool fallback = false;
    ASCab runs = ParseMarkup(c.markup, base, &fallback);
    EXPECT_EQ(fallback, c.fallback);
    if (c.fallback) {
      // Runs are keyed from 0, so the last one has the key count - 1. The fallback run is looked
      // up from the end because it is appended.
      ASCab last = ASCab_GetCab(runs, std::to_string(ASCabNumEntries(runs) - 1).c_str());
      ASSERT_NE(last, nullptr);
      // The fallback run takes the base style as well, hence textSize=9 after the raw markup.
      EXPECT_EQ(DescribeValues(last), std::string("text=") + c.markup + " textSize=9");
    } else {
      // Parsed again without the base, so that the expected runs need not repeat its textSize.
      EXPECT_EQ(Describe(ParseMarkup(c.markup)), c.runs);
    }
  }
  EXPECT_EQ(RaisedBy([&] { RichTextParseStream(nullptr, NewList(), nullptr); }), kASErrBadParm);
}

// ---- Writer ------------------------------------------------------------------------------------

const std::string kHead =
    "<?xml version=\"1.0\"?><body xmlns=\"http://www.w3.org/1999/xhtml\" "
    "xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\" xfa:APIVersion=\"Larkwell:7.0.5\" "
    "xfa:spec=\"2.0.2\" ";

// Adds a record of written markup to the run builder. The framework makes a new fixture for each
// test, so the record holds only what the running test wrote.
class RichTextWriterTest : public RichTextRunsTest {
 protected:
  // Every markup the test wrote, with the text its runs hold, for the independent check.
  struct Written {
    std::string markup;
    std::string text;
  };
  std::vector<Written> written_;
  std::string Write(ASCab runs, ASCab base = nullptr, bool bodyStyle = false) {
    // Markup takes the runs as they are and the plain text is read from the same list, so both
    // halves of the record describe one state.
    const std::string markup = Markup(runs, base, bodyStyle);
    ASText text = RichTextRunsToText(runs);
    written_.push_back({markup, Utf8(text)});
    ASTextDestroy(text);
    return markup;
  }
};

TEST_F(RichTextWriterTest, WritesHeadParagraphsSpansAndEscapes) {
  // Each body continues right after the trailing space of kHead. Black is the default colour and
  // is left out. The superscript offset is half the text size, so 8 gives +4.0pt. Characters
  // outside ASCII become decimal references, U+00E9 being &#233; and U+1F600 &#128512;, tabs and
  // line ends are written the same way, and the vertical tab is dropped. A family name with a
  // space gets single quotes while Brio stays bare. In the last case bold=1 wins over
  // fontWeight=400.
  struct Case {
    std::function<void(ASCab)> fill;
    std::string body;  // after the head
  } cases[] = {
      {[](ASCab) {}, "><p></p></body>"},
      {[&](ASCab r) { AddRun(r, "Hello"); }, "><p>Hello</p></body>"},
      {[&](ASCab r) { AddRun(r, "x", Int("fontWeight", 700), Double("textSize", 12)); },
       "><p><span style=\"font-size:12.0pt;font-weight:bold\">x</span></p></body>"},
      {[&](ASCab r) { AddRun(r, "k", Color(0)); }, "><p>k</p></body>"},
      {[&](ASCab r) { AddRun(r, "b", Color(0x0000FF)); },
       "><p><span style=\"color:#0000FF\">b</span></p></body>"},
      {[&](ASCab r) {
         AddRun(r, "a", Bool("endParagraph", true));
         AddRun(r, "b", Bool("endParagraph", true));
       },
       "><p>a</p><p>b</p></body>"},
      {[&](ASCab r) { AddRun(r, "r", AtomValue("paradir", "rtl")); },
       "><p dir=\"rtl\">r</p></body>"},
      {[&](ASCab r) { AddRun(r, "r", AtomValue("dir", "rtl")); },
       "><p><span dir=\"rtl\" style=\"\">r</span></p></body>"},
      {[&](ASCab r) { AddRun(r, "a<b & \"c\""); }, "><p>a&lt;b &amp; &quot;c&quot;</p></body>"},
      {[&](ASCab r) { AddRun(r, "\xC3\xA9\xF0\x9F\x98\x80\r\t\n\v>"); },
       "><p>&#233;&#128512;&#13;&#9;&#10;&gt;</p></body>"},
      {[&](ASCab r) { AddRun(r, "f", Families({"Aldo Serif", "Brio"})); },
       "><p><span style=\"font-family:'Aldo Serif',Brio\">f</span></p></body>"},
      {[&](ASCab r) { AddRun(r, "f", Families({"A&B \"Caf\xC3\xA9\""})); },
       "><p><span style=\"font-family:'A&amp;B &quot;Caf&#233;&quot;'\">f</span></p></body>"},
      {[&](ASCab r) {
         ASCab run = AddRun(r, "link");
         ASCab_PutString(run, "href", ASStrDup("http://h/?a=1&b=\"2\""));
       },
       "><p><a href=\"http://h/?a=1&amp;b=&quot;2&quot;\">link</a></p></body>"},
      {[&](ASCab r) {
         AddRun(r, "s", Bool("superscript", true), Double("textSize", 8), Bool("strikethrough", true),
                AtomValue("underline", "double"), AtomValue("alignment", "right"),
                Double("linespacing", 14), AtomValue("fontStretch", "condensed"),
                Bool("italic", true), Int("fontWeight", 300));
       },
       "><p><span style=\"text-decoration:double line-through;line-height:14.0pt;"
       "font-size:8.0pt;text-align:right;vertical-align:+4.0pt;font-weight:300;"
       "font-style:italic;font-stretch:condensed\">s</span></p></body>"},
      // Values that equal the defaults of an empty base are left out.
      {[&](ASCab r) {
         AddRun(r, "d", Int("fontWeight", 400), AtomValue("fontStyle", "normal"),
                AtomValue("alignment", "left"), Bool("subscript", false),
                AtomValue("underline", "underline"), Bool("bold", true));
       },
       "><p><span style=\"text-decoration:underline;font-weight:bold\">d</span></p></body>"},
  };
  for (const Case& c : cases) {
    // A new list for each case, since fill adds to whatever the list already holds.
    ASCab runs = NewList();
    c.fill(runs);
    EXPECT_EQ(Write(runs), kHead + c.body);
  }
}

TEST_F(RichTextWriterTest, LeavesOutWhatTheBaseStyleImplies) {
  ASCab base = Own(ASCab_New());
  ASCab_PutDouble(base, "textSize", 10);
  ASCab_PutAtom(base, "fontStyle", A("italic"));
  ASCab runs = NewList();
  AddRun(runs, "ten", Double("textSize", 10), AtomValue("fontStyle", "italic"));
  // The base is italic, so upright text has to say font-style:normal; leaving it out would turn
  // the run italic when read with that base.
  AddRun(runs, "upright", Double("textSize", 10), AtomValue("fontStyle", "normal"));
  // kHead ends in a space and the style attribute brings its own, so two spaces stand before it in
  // the expected text.
  EXPECT_EQ(Write(runs, base, true),
            kHead + " style=\"font-size:10.0pt;font-style:italic\"><p>ten"
                    "<span style=\"font-style:normal\">upright</span></p></body>");
  // Without the body style the runs still omit what the base implies, so this markup gives the
  // same look only to a reader that has the same base.
  EXPECT_EQ(Write(runs, base, false),
            kHead + "><p>ten<span style=\"font-style:normal\">upright</span></p></body>");
}

TEST_F(RichTextWriterTest, EveryOutputParsesWithAnIndependentReader) {
  ASCab runs = NewList();
  // The last character, U+FFFF, is not allowed in XML, so the expected output goes straight from
  // the blank after "q" to "tail".
  AddRun(runs, "\xF0\x9F\x98\x80 & <x> \"q\" \xEF\xBF\xBF", Families({"O'Neil Sans", "x\"y"}),
         Color(0x102030));
  ASCab run = AddRun(runs, "tail", AtomValue("dir", "ltr"));
  // The link target is not printed by the script; it is here because markup with a badly escaped
  // attribute would not parse at all.
  ASCab_PutString(run, "href", ASStrDup("a<b>&\"c\"\xC3\xA9"));
  // Lone surrogates and controls in the text are dropped, not written.
  const char16_t odd[] = {u'a', 0xD800, u'b', 0xDC00, 0x0001, 0xFFFE, u'c', 0};
  ASCab_PutText(AddRun(runs, nullptr), "text", ASTextFromUnicode(odd, kUTF16HostEndian));
  Write(runs);
  ASCab empty = NewList();
  Write(empty);
  ASCab base = Style(u"font-family:'A&B';color:#123456;font-size:7pt");
  Write(empty, base, true);
  // One markup a line, then its runs' text without the characters the writer drops.
  std::string input;
  // One markup can stand for one line because the writer puts out line ends in the text as
  // references and not as raw characters.
  for (const Written& w : written_) input += w.markup + "\n";
  // Encoding as ASCII makes the script fail on any raw character above 127, so this also checks
  // that the markup is pure ASCII. ascii() prints the emoji as an escape, which keeps the
  // comparison free of the console's encoding.
  const std::string output = lark_testing::RunPython(R"(
import sys, xml.etree.ElementTree as ET
for line in sys.stdin.read().splitlines():
    root = ET.fromstring(line.encode('ascii'))
    print(ascii(''.join(root.itertext())))
)",
                                                     input);
  const std::string expected =
      "'\\U0001f600 & <x> \"q\" tailabc'\n"
      "''\n"
      "''\n";
  EXPECT_EQ(output, expected);
}

TEST_F(RichTextWriterTest, RoundTripsKeepTextsAndStyles) {
  // The runs use the forms that the style reader gives back, fontWeight=700 and fontStyle=italic.
  // With bold=1 instead, the style would come back as fontWeight=700 alone and the descriptions
  // would differ.
  ASCab runs = NewList();
  AddRun(runs, "Plain ");
  AddRun(runs, "bold red", Int("fontWeight", 700), Color(0xFF0000), Double("textSize", 12));
  AddRun(runs, "slate", Color(0x336699));
  // endParagraph stands on a run that has a later paragraph after it; on the last run it would be
  // lost, as the parser does not mark the final paragraph.
  AddRun(runs, " sized\ttab", Double("textSize", 10.5), Families({"Aldo Serif", "Brio"}),
         Bool("endParagraph", true));
  AddRun(runs, "second \xC3\xA9", AtomValue("underline", "double word"), Bool("strikethrough", true),
         AtomValue("alignment", "justify"), AtomValue("fontStyle", "italic"));
  AddRun(runs, "sub", Bool("subscript", true), Double("textSize", 6), AtomValue("dir", "rtl"),
         AtomValue("fontStretch", "expanded"), Double("linespacing", 9));
  // Family names holding what the style reader cuts at, or quotes.
  AddRun(runs, "odd names", Families({"O'Neil; Sans", "a:b", "\"Q\"", "plain"}));
  const std::string markup = Write(runs);
  // No base on either side, so what the writer leaves out as a default must also be absent from
  // the original runs.
  ASCab back = ParseMarkup(markup);
  EXPECT_EQ(Describe(back), Describe(runs)) << markup;
  // And the markup of what was read is the same markup.
  EXPECT_EQ(Markup(back), markup);
}

}  // namespace
