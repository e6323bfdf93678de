// Entry setters (title, dates, contents, border, action) with their change notifications, and
// rich contents kept in step with Contents, in memory and saved.
#include <string>
#include <vector>

#include "annotations/pd_annot_entries.h"
#include "annotations/rich_text_private.h"
#include "annotations/tests/rich_text_env.h"
#include "cos/cos_save.h"
#include "document/pd_doc.h"
#include "document/pd_page.h"
#include "frame/core/core_globals.h"
#include "support/notify/as_notify.h"
#include "testing/test_support.h"

namespace {

ASAtom A(const char* text) { return ASAtomFromString(text); }

// One heard notification. Number 40 comes before a change and 41 after it, so a full change shows
// up as two records in the order they were sent. Annotations are compared with CosObjEqual, so a
// record matches by object and not by address.
struct Notice {
  int number;
  CosObj annot;
  ASAtom key;
  ASErrorCode error;
  bool operator==(const Notice& o) const {
    return number == o.number && CosObjEqual(annot, o.annot) && key == o.key && error == o.error;
  }
};
using Notices = std::vector<Notice>;
// The data pointer is the fixture's notices vector, given at registration. The callback for 40 has
// no error argument, so the record gets 0 in its place.
void OnWill(CosObj annot, ASAtom key, void* data) {
  static_cast<Notices*>(data)->push_back({40, annot, key, 0});
}
void OnDid(CosObj annot, ASAtom key, ASErrorCode error, void* data) {
  static_cast<Notices*>(data)->push_back({41, annot, key, error});
}

// Fixture that records each change notification the setters send. Tests call a setter inside
// RaisedBy, which gives the raised error code or 0, and then compare the whole notices vector, so
// a missing, extra or reordered notification fails the test.
class AnnotRichContentsTest : public RichTextTest {
 protected:
  // The thread globals are ensured before notifications are started, and both are in place before
  // the two callbacks are registered. The callbacks keep the address of the notices member, so
  // tests clear that vector between steps and let it stay where it is.
  void SetUp() override {
    RichTextTest::SetUp();
    ASSERT_EQ(RaisedBy([&] {
                CoreEnsureThreadGlobals();
                Notify_Init();
                Notify_RegisterProc(40, this, NotifyProcOf(OnWill), &notices);
                Notify_RegisterProc(41, this, NotifyProcOf(OnDid), &notices);
              }),
              0u);
  }
  // Undoes SetUp in reverse: notifications end first, then the thread globals, then the base
  // fixture. The callbacks therefore stop before the vector they write to goes away with the
  // fixture.
  void TearDown() override {
    RaisedBy([] {
      Notify_Terminate();
      CoreDestroyThreadGlobals();
    });
    RichTextTest::TearDown();
  }
  // Notices of one change of the key on the annotation.
  static Notices Pair(CosObj annot, const char* key, ASErrorCode error = 0) {
    // The error goes into the 41 record only. Pair(number, "Contents", kPDErrBadAnnotation)
    // expects error 0 under 40 and the code under 41.
    return {{40, annot, A(key), 0}, {41, annot, A(key), error}};
  }
  static std::string String(CosObj dict, const char* key) {
    const CosObj value = CosDictGet(dict, A(key));
    // The marker keeps a key that is absent or of another type apart from an empty string, which
    // comes back as "". The check on cleared Contents depends on that difference.
    if (CosObjGetType(value) != CosString) return "(none)";
    ASInt32 length = 0;
    const char* bytes = CosStringValue(value, &length);
    return std::string(bytes, static_cast<size_t>(length));
  }
  // Each run's text, joined by "|".
  static std::string Texts(ASCab runs) {
    std::string out;
    RichTextEnumRuns(runs, [&](ASCab run, bool) {
      // A separator is added only once some text has been gathered, so runs "ab" and " caf" give
      // "ab| caf" with no leading bar.
      if (!out.empty()) out += "|";
      if (ASText text = ASCab_GetText(run, "text")) out += Utf8(text);
    });
    return out;
  }
  Notices notices;
};

TEST_F(AnnotRichContentsTest, TitleDateAndContentsGoToThePopupsParent) {
  const CosObj parent = Parse("<< /Subtype /Text /Rect [0 0 1 1] /T (old) /M (D:2020) >>");
  const CosObj popup = Parse("<< /Subtype /Popup /Rect [0 0 1 1] >>");
  CosDictPut(popup, A("Parent"), parent);
  // The popup has no T of its own. The setter follows Parent, so both the value and the notices
  // belong to the parent.
  ASSERT_EQ(RaisedBy([&] { PDAnnotSetTitle(popup, "N", 1); }), 0u);
  EXPECT_EQ(String(parent, "T"), "N");
  // Length 0 removes the key even though the text pointer is not null. The length decides, not the
  // text.
  ASSERT_EQ(RaisedBy([&] { PDAnnotSetTitle(parent, "ignored", 0); }), 0u);
  EXPECT_FALSE(CosDictKnown(parent, A("T")));
  ASSERT_EQ(RaisedBy([&] { PDAnnotSetModDate(popup, nullptr); }), 0u);
  EXPECT_FALSE(CosDictKnown(parent, A("M")));
  // Setting T, removing T and removing M each send one pair naming the parent, six records in all.
  // Removal notifies just as writing does, and a title change brings no M notice with it.
  Notices want = Pair(parent, "T");
  for (const Notice& n : Pair(parent, "T")) want.push_back(n);
  for (const Notice& n : Pair(parent, "M")) want.push_back(n);
  EXPECT_EQ(notices, want);

  ASTimeRec date{};
  date.year = 2024;
  date.month = 2;
  date.date = 29;
  date.hour = 13;
  ASSERT_EQ(RaisedBy([&] { PDAnnotSetDate(parent, &date, A("CreationDate")); }), 0u);
  // The first 14 characters are "D:" plus 2024, 02, 29, 13 and the zero minutes. What follows them
  // is left unchecked.
  EXPECT_EQ(String(parent, "CreationDate").substr(0, 14), "D:202402291300");

  // Contents: the notices name the popup, the write (and its date) goes to the parent.
  notices.clear();
  ASSERT_EQ(RaisedBy([&] { PDAnnotSetContents(popup, "note", 4); }), 0u);
  EXPECT_EQ(String(parent, "Contents"), "note");
  EXPECT_FALSE(CosDictKnown(popup, A("Contents")));
  ASTimeRec read{};
  // M was removed from the parent above, so a date that can be read here must have been written by
  // the Contents change. It depends on the clock, hence only a lower bound on the year.
  EXPECT_TRUE(PDAnnotGetModDate(parent, &read));
  EXPECT_GE(read.year, 2024);
  // The pair for M lies inside the pair for Contents, so a listener that hears 41 for Contents
  // finds the date already updated.
  Notices contents = {{40, popup, A("Contents"), 0}, {40, parent, A("M"), 0},
                      {41, parent, A("M"), 0}, {41, popup, A("Contents"), 0}};
  EXPECT_EQ(notices, contents);
  // Null Contents are stored as an empty string and the key stays. This differs from the title,
  // where length 0 removes the key.
  ASSERT_EQ(RaisedBy([&] { PDAnnotSetContents(parent, nullptr, 0); }), 0u);
  EXPECT_EQ(String(parent, "Contents"), "");

  // A non-dictionary is only reported.
  notices.clear();
  const CosObj number = CosNewInteger(doc_, 0, 3);
  // The Contents setter does not raise for a non-dictionary. Its error code travels only in the 41
  // notice, while the title setter below raises the same code to its caller.
  EXPECT_EQ(RaisedBy([&] { PDAnnotSetContents(number, "x", 1); }), 0u);
  EXPECT_EQ(notices, Pair(number, "Contents", kPDErrBadAnnotation));
  EXPECT_EQ(RaisedBy([&] { PDAnnotSetTitle(number, "x", 1); }), kPDErrBadAnnotation);
}

TEST_F(AnnotRichContentsTest, BorderWritesBorderAndBorderStyle) {
  // With 0 dashes Border has three elements and the style is S. With 2 it gains a fourth element,
  // the dash array, and the style is D. A count of 12 exceeds the ten slots of the record and is
  // cut to 10.
  struct Case {
    ASInt32 dashCount;
    ASInt32 length;  // of Border
    const char* style;
    ASInt32 dashes;
  } cases[] = {{0, 3, "S", 0}, {2, 4, "D", 2}, {12, 4, "D", 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dashCount);
    const CosObj annot = Parse("<< /Subtype /Square /Rect [0 0 1 1] >>");
    PDAnnotBorder border{7, 7, 3, c.dashCount, {}};
    // Slot i holds i + 1 in fixed point, so the last dash written always equals the number of
    // dashes. That lets one comparison below check both the length and the position of the values.
    for (ASInt32 i = 0; i < 10; ++i) border.dashes[i] = (i + 1) * fixedOne;
    notices.clear();
    ASSERT_EQ(RaisedBy([&] { PDAnnotSetBorder(annot, &border); }), 0u);
    const CosObj array = CosDictGet(annot, A("Border"));
    ASSERT_EQ(CosArrayLength(array), c.length);
    // Only the width of 3 reaches the array. The two leading 7s of the record are dropped and
    // elements 0 and 1 are written as 0.
    for (ASInt32 i = 0; i < 3; ++i)
      EXPECT_EQ(CosIntegerValue(CosArrayGet(array, i)), i == 2 ? 3 : 0);
    const CosObj bs = CosDictGet(annot, A("BS"));
    EXPECT_EQ(CosNameValue(CosDictGet(bs, A("Type"))), A("Border"));
    EXPECT_EQ(CosIntegerValue(CosDictGet(bs, A("W"))), 3);
    EXPECT_EQ(CosNameValue(CosDictGet(bs, A("S"))), A(c.style));
    if (c.dashes) {
      // The dashes are written twice, as element 3 of Border and as D in BS, and both copies must
      // agree. For the count of 12 the last index is 9 and its value is 10.
      for (const CosObj dashes : {CosArrayGet(array, 3), CosDictGet(bs, A("D"))}) {
        ASSERT_EQ(CosArrayLength(dashes), c.dashes);
        EXPECT_EQ(CosFixedValue(CosArrayGet(dashes, c.dashes - 1)), c.dashes * fixedOne);
      }
    } else {
      EXPECT_FALSE(CosDictKnown(bs, A("D")));
    }
    // Border gets a full pair, but BS is announced only by a 41 after it. A listener that waits
    // for a 40 on BS would not hear one.
    EXPECT_EQ(notices, (Notices{{40, annot, A("Border"), 0}, {41, annot, A("Border"), 0},
                                {41, annot, A("BS"), 0}}));
    // Reading back gives the stored dash count, so the 12 asked for returns as 10.
    PDAnnotBorder back{};
    PDAnnotGetBorder(annot, &back);
    EXPECT_EQ(back.width, 3);
    EXPECT_EQ(back.dashCount, c.dashes);
  }
  EXPECT_EQ(RaisedBy([&] { PDAnnotSetBorder(Parse("<< >>"), nullptr); }), kASErrBadParm);
  // The record is 56 bytes on every build; a shorter one is read only as far as it goes.
  static_assert(sizeof(PDAnnotBorderStyleRec) == 56);
  const CosObj annot = Parse("<< /Rect [0 0 1 1] >>");
  // The leading 8 is the record's size in bytes and covers just that field and the width of 5.
  // Style D and the dash count of 4 lie beyond it and are ignored, so Border has three elements
  // and no dash array.
  PDAnnotBorderStyleRec shortRecord{8, 5, A("D"), 4, {}};
  ASSERT_EQ(RaisedBy([&] { PDAnnotSetBorderStyle(annot, &shortRecord); }), 0u);
  EXPECT_EQ(CosArrayLength(CosDictGet(annot, A("Border"))), 3);
  EXPECT_EQ(CosIntegerValue(CosDictGet(CosDictGet(annot, A("BS")), A("W"))), 5);
}

TEST_F(AnnotRichContentsTest, ActionSetterReportsThenRaises) {
  const CosObj annot = Parse("<< /Subtype /Link /Rect [0 0 1 1] /Dest [1 /Fit] >>");
  // A dictionary is stored as A and the existing Dest is removed, so the link does not keep two
  // targets.
  ASSERT_EQ(RaisedBy([&] { PDAnnotSetAction(annot, Parse("<< /S /URI /URI (u) >>")); }), 0u);
  EXPECT_TRUE(CosDictKnown(annot, A("A")));
  EXPECT_FALSE(CosDictKnown(annot, A("Dest")));
  // A name is taken as a destination: it goes into Dest and A is removed, the reverse of the step
  // before.
  ASSERT_EQ(RaisedBy([&] { PDAnnotSetAction(annot, Parse("/Named")); }), 0u);
  EXPECT_TRUE(CosDictKnown(annot, A("Dest")));
  EXPECT_FALSE(CosDictKnown(annot, A("A")));
  // Only Dest is present at this point, so removing the action has to clear a destination as well
  // as an A entry.
  ASSERT_EQ(RaisedBy([&] { PDAnnotRemoveAction(annot); }), 0u);
  EXPECT_FALSE(CosDictKnown(annot, A("Dest")));
  notices.clear();
  // An integer is neither an action nor a destination. The same code appears in the 41 notice and
  // as the raised error, so listeners hear the end of the failed change too.
  EXPECT_EQ(RaisedBy([&] { PDAnnotSetAction(annot, CosNewInteger(doc_, 0, 1)); }), 0x2003002Eu);
  EXPECT_EQ(notices, Pair(annot, "A", 0x2003002E));
}

TEST_F(AnnotRichContentsTest, RichContentsAgreeWithContentsOrContentsWins) {
  struct Case {
    // RC is used when its text equals Contents: Hello against Hello keeps the bold run. Hello
    // against Goodbye gives one plain run of Goodbye, with the formatting gone. RC that can't be
    // read falls back to Contents, and either entry alone is enough.
    const char* entries;
    const char* runs;  // Describe of the result; null for no result
  } cases[] = {
      {"/RC (<body><p><b>Hello</b></p></body>) /Contents (Hello)",
       "bold=1 fontWeight=700 text=Hello"},
      {"/RC (<body><p><b>Hello</b></p></body>) /Contents (Goodbye)", "text=Goodbye"},
      {"/RC (<body><p>Hi</p></body>)", "text=Hi"},
      {"/Contents (Only)", "text=Only"},
      {"", nullptr},
      // RC as a UTF-16 text string; unreadable markup and a bad Contents.
      {"/RC <FEFF003C0062006F00640079003E00E9003C002F0062006F00640079003E>", "text=\xC3\xA9"},
      {"/RC (<body><p) /Contents (plain)", "text=plain"},
      {"/RC (<body/>) /Contents 12", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    const CosObj annot = Parse(std::string("<< /Subtype /Text /Rect [0 0 1 1] ") + c.entries + " >>");
    ASCab runs = nullptr;
    ASSERT_EQ(RaisedBy([&] { runs = PDAnnotGetRichContents(annot); }), 0u);
    if (!c.runs) {
      // With no usable text in either entry the result is null and not an empty list, so callers
      // must test for null before they enumerate runs.
      EXPECT_EQ(runs, nullptr);
      continue;
    }
    ASSERT_NE(runs, nullptr);
    EXPECT_EQ(Describe(Own(runs)), c.runs);
  }
  // A popup reads its parent's.
  const CosObj popup = Parse("<< /Subtype /Popup /Rect [0 0 1 1] /Parent << /Contents (P) >> >>");
  EXPECT_EQ(Describe(Own(PDAnnotGetRichContents(popup))), "text=P");
}

TEST_F(AnnotRichContentsTest, SettingRichContentsWritesBothOrRemovesBoth) {
  const CosObj annot = Parse("<< /Subtype /FreeText /Rect [0 0 1 1] >>");
  ASCab runs = NewList();
  // The control character 0x07 sits between two letters, so its removal shows as "ab". The final 0
  // ends the string for ASTextFromUnicode.
  const char16_t bell[] = {u'a', 0x07, u'b', 0};
  ASCab first = ASCab_New();
  ASCab_PutText(first, "text", ASTextFromUnicode(bell, kUTF16HostEndian));
  ASCab_PutInt(first, "fontWeight", 700);
  // Runs are stored in the list under their index written as a string, "0" and then "1".
  ASCab_PutCab(runs, "0", first);
  ASCab second = ASCab_New();
  // The leading space belongs to the run. Contents is the run texts joined with nothing between
  // them, so losing that space would give one word.
  ASCab_PutText(second, "text", TextOf(" caf\xC3\xA9"));
  ASCab_PutCab(runs, "1", second);
  ASSERT_EQ(RaisedBy([&] { PDAnnotSetRichContents(annot, runs); }), 0u);
  EXPECT_EQ(Texts(runs), "ab| caf\xC3\xA9") << "the caller's run loses the bell";
  // Contents as a PDF text string (PDFDocEncoding here), RC as markup of the runs.
  EXPECT_EQ(String(annot, "Contents"), "ab caf\xE9");
  EXPECT_NE(String(annot, "RC").find("<span style=\"font-weight:bold\">ab</span> caf&#233;"),
            std::string::npos)
      << String(annot, "RC");
  // The size is checked first because front and back need elements. Only the outer records are
  // compared: the RC pair must enclose whatever the change of Contents sends in between.
  ASSERT_GE(notices.size(), 2u);
  EXPECT_EQ(notices.front(), (Notice{40, annot, A("RC"), 0}));
  EXPECT_EQ(notices.back(), (Notice{41, annot, A("RC"), 0}));
  // Read back: the RC runs, as written.
  ASCab back = Own(PDAnnotGetRichContents(annot));
  EXPECT_EQ(Describe(back), Describe(runs));

  // A line feed comes back from the markup as CR, and then Contents wins.
  ASCab lines = NewList();
  ASCab line = ASCab_New();
  ASCab_PutText(line, "text", TextOf("x\ny"));
  ASCab_PutInt(line, "fontWeight", 700);
  ASCab_PutCab(lines, "0", line);
  ASSERT_EQ(RaisedBy([&] { PDAnnotSetRichContents(annot, lines); }), 0u);
  // Contents holds "x\ny" while RC reads back with a carriage return, so the two differ. The plain
  // run from Contents is returned, and the weight of 700 set above does not appear.
  EXPECT_EQ(Describe(Own(PDAnnotGetRichContents(annot))), "text=x\ny");

  // An empty list removes both entries under one pair of notices for RC.
  notices.clear();
  // The set above left both entries in place. Removing them together sends only the RC pair, with
  // no separate pair for Contents.
  ASSERT_EQ(RaisedBy([&] { PDAnnotSetRichContents(annot, NewList()); }), 0u);
  EXPECT_FALSE(CosDictKnown(annot, A("RC")));
  EXPECT_FALSE(CosDictKnown(annot, A("Contents")));
  EXPECT_EQ(notices, Pair(annot, "RC"));
  // Contents alone goes under a pair for Contents; with neither nothing is sent.
  CosDictPut(annot, A("Contents"), CosNewString(doc_, 0, "c", 1));
  notices.clear();
  // A null list is treated as an empty one.
  ASSERT_EQ(RaisedBy([&] { PDAnnotSetRichContents(annot, nullptr); }), 0u);
  EXPECT_EQ(notices, Pair(annot, "Contents"));
  notices.clear();
  ASSERT_EQ(RaisedBy([&] { PDAnnotSetRichContents(annot, nullptr); }), 0u);
  EXPECT_TRUE(notices.empty());
}

// Saved through the object layer, the entries read back with qpdf, and RC parses as XML.
TEST_F(AnnotRichContentsTest, SavedRichContentsReadBackWithQpdf) {
  lark_testing::TempDir dir;
  std::string out;
  // The script gets the output path as its first argument and, as its second, the folder that
  // holds pdfgen, which it adds to the import path.
  const char kWrite[] = R"py(import sys
sys.path.insert(0, sys.argv[2])
import pdfgen
open(sys.argv[1], "wb").write(pdfgen.annotation_document([
    {"subtype": "FreeText", "rect": (10, 10, 90, 40), "extra": b"/DA (/Helv 12 Tf)"}]))
)py";
  const std::string source = (dir / "in.pdf").string();
  ASSERT_EQ(lark_testing::RunProcess({"python3", "-c", kWrite, source, LARK_SOURCE_DIR "/testing"},
                                     "", &out),
            0)
      << out;
  ASPathName in = ASFileSysCreatePathName(nullptr, A("Cstring"), source.c_str(), nullptr);
  const std::string saved = (dir / "out.pdf").string();
  ASPathName outPath = ASFileSysCreatePathName(nullptr, A("Cstring"), saved.c_str(), nullptr);
  PDDoc doc = nullptr;
  PDPage page = nullptr;
  ASUns32 number = 0;
  ASSERT_EQ(RaisedBy([&] {
              doc = PDDocOpen(in, nullptr, nullptr, nullptr, 1);
              page = PDDocAcquirePage(doc, 0);
              const PDAnnot annot = PDPageGetAnnotAt(page, 0);
              // The object number is taken while the document is open and used after the save to
              // pick out the annotation, so the check relies on the full save keeping that number.
              number = CosObjGetID(annot);
              ASCab runs = NewList();
              ASCab run = ASCab_New();
              // The ampersand and angle brackets have to be escaped in the markup. Left raw, they
              // would make the XML parse in the check script fail.
              ASCab_PutText(run, "text", TextOf("R&D <\xC3\xA9t\xC3\xA9>"));
              ASCab_PutCab(run, "textColor", RichTextColorFromPacked(0xFF0000, kPDColorSpaceRGB));
              ASCab_PutCab(runs, "0", run);
              PDAnnotSetRichContents(annot, runs);
              ASFile file = nullptr;
              ASSERT_EQ(ASFileSysOpenFile(nullptr, outPath, kASFileModeWrite | kASFileModeCreate,
                                          &file),
                        0u);
              CosDocSaveToFile(PDDocGetCosDoc(doc), file, kCosSaveFull, nullptr);
              // The file is closed before the page and document are let go, and all of it happens
              // before the script opens the saved copy.
              ASFileClose(file);
              PDPageRelease(page);
              PDDocClose(doc);
            }),
            0u);
  ASFileSysReleasePathName(nullptr, in);
  ASFileSysReleasePathName(nullptr, outPath);
  const char kCheck[] = R"(import json, subprocess, sys
import xml.etree.ElementTree as ET
data = json.loads(subprocess.check_output(["qpdf", "--json", "--json-key=qpdf",
                                           "--json-object=" + sys.argv[2], sys.argv[1]]))
annot = [v for k, v in data["qpdf"][1].items() if k.startswith("obj:")][0]["value"]
def text(value):
    # qpdf writes a PDFDocEncoding string beyond ASCII as its bytes.
    return bytes.fromhex(value[2:]).decode("latin-1") if value.startswith("b:") else value[2:]
contents, rc = annot["/Contents"], annot["/RC"]
assert rc.startswith("u:"), annot
root = ET.fromstring(text(rc))
print(ascii(text(contents)), ascii("".join(root.itertext())))
)";
  ASSERT_EQ(lark_testing::RunProcess({"python3", "-c", kCheck, saved, std::to_string(number)}, "",
                                     &out),
            0)
      << out;
  // Python's ascii() writes the accented letter as a backslash sequence, hence the doubled
  // backslash here. The first text is Contents and the second is RC with its tags stripped, and
  // they must be identical.
  EXPECT_EQ(out, "'R&D <\\xe9t\\xe9>' 'R&D <\\xe9t\\xe9>'\n");
}

}  // namespace
