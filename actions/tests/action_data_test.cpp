// Copies of actions: what each type reads from an action in the source and writes into a target,
// the actions that give no copy, and strings that keep their bytes (zero bytes included).
#include <memory>

#include "actions/tests/action_env.h"
#include "document/pd_thread.h"

namespace action_test {
namespace {

using Owned = std::unique_ptr<CPDActionHandlerData>;

class ActionDataTest : public ActionTest {};

TEST_F(ActionDataTest, GoToDestinationsComeBackInTheTarget) {
  // An explicit destination keeps its page index and its null left and top.
  Owned go(NewData(source, "<< /S /GoTo /D [@1 /XYZ null null 0] >>"));
  ASSERT_TRUE(go);
  EXPECT_TRUE(go->IsValid(target));
  EXPECT_EQ(Pasted(go.get(), target),
            "<< /D [" + Ref(PageDict(target, 1)) + " /XYZ null null 0] /S /GoTo >>");
  // A destination used as the action.
  Owned bare(NewData(source, "[@2 /FitH 100]"));
  ASSERT_TRUE(bare);
  EXPECT_EQ(Pasted(bare.get(), target),
            "<< /D [" + Ref(PageDict(target, 2)) + " /FitH 100] /S /GoTo >>");

  // Named destinations come back as they were, a UTF-16 string with all its bytes.
  const struct {
    const char* dest;
    const char* pasted;
  } kNamed[] = {
      {"/Chapter", "/Chapter"}, {"(Chapter)", "(Chapter)"}, {"<FEFF00410042>", "<FEFF00410042>"}};
  for (const auto& c : kNamed) {
    Owned named(NewData(source, std::string("<< /S /GoTo /D ") + c.dest + " >>"));
    ASSERT_TRUE(named) << c.dest;
    EXPECT_EQ(Pasted(named.get(), plain), std::string("<< /D ") + c.pasted + " /S /GoTo >>");
  }
}

TEST_F(ActionDataTest, MalformedGoTosGiveNoCopyAndRemotePagesMustExist) {
  for (const char* text : {
           "<< /S /GoToR /D [5 /Fit] >>",              // no file
           "<< /S /GoTo /D [@0 /XYZ 1 2 3 null] >>",   // a null fourth parameter
           "<< /S /GoTo /D [@0 /FitR 1 2 3 4 5] >>",   // more than four parameters
           "<< /S /GoTo /D [3 /Fit] >>",               // a page number in a local go-to
           "<< /S /GoToR /D [@0 /Fit] /F (a.pdf) >>",  // a page dictionary in a remote one
           "<< /S /GoTo /D [@0 (Fit)] >>",             // a fit that is no name
           "<< /S /GoTo /D [@0 /Fit /x] >>",           // a parameter that is no number
           "<< /S /GoTo /D << /D 1 >> >>",             // a destination of another kind
       })
    EXPECT_FALSE(Owned(NewData(source, text))) << text;

  Owned remote(NewData(source, "<< /S /GoToR /D [5 /Fit] /F (other.pdf) /NewWindow true >>"));
  ASSERT_TRUE(remote);
  EXPECT_FALSE(remote->IsValid(target));
  EXPECT_EQ(Pasted(remote.get(), target), "raised 3");
  Owned near(NewData(source, "<< /S /GoToR /D [2 /Fit] /F (other.pdf) /NewWindow true >>"));
  EXPECT_EQ(Pasted(near.get(), target),
            "<< /D [2 /Fit] /F << /F (other.pdf) /Type /Filespec >> /NewWindow true /S /GoToR >>");
  // A file of a file system this library does not provide keeps its name.
  Owned url(NewData(source, "<< /S /GoToR /D [0 /Fit] /F << /FS /URL /F (http://x/a.pdf) >> >>"));
  ASSERT_TRUE(url);
  EXPECT_EQ(Pasted(url.get(), target),
            "<< /D [0 /Fit] /F << /F (http://x/a.pdf) /FS /URL /Type /Filespec >> /S /GoToR >>");
}

TEST_F(ActionDataTest, EmbeddedGoToTargetChainsUpTo999Levels) {
  // A chain of `levels` child targets, each named by its file name.
  auto chain = [&](ASInt32 levels) {
    CosObj action = Parse(source, "<< /S /GoToE /D [0 /Fit] >>");
    CosObj previous = action;
    for (ASInt32 i = 0; i < levels; ++i) {
      CosObj t = Parse(source, "<< /R /C /N (f" + std::to_string(i) + ") >>");
      CosDictPut(previous, A("T"), t);
      previous = t;
    }
    return action;
  };
  auto depth = [](CosObj action) {
    ASInt32 n = 0;
    for (CosObj t = CosDictGet(action, A("T")); CosObjGetType(t) == CosDict;
         t = CosDictGet(t, A("T")))
      ++n;
    return n;
  };
  for (const auto& c : {std::pair{999, 999}, std::pair{1000, 0}}) {
    const ASInt32 levels = c.first, kept = c.second;
    Owned data;
    ASSERT_EQ(RaisedBy([&] { data.reset(PDActionNewData(chain(levels))); }), 0u);
    ASSERT_TRUE(data) << levels;
    CosObj pasted;
    Pasted(data.get(), target, &pasted);
    EXPECT_EQ(depth(pasted), kept) << levels;
    if (kept)
      EXPECT_EQ(Text(CosDictGet(CosDictGet(CosDictGet(pasted, A("T")), A("T")), A("N"))), "(f1)");
  }

  Owned mixed(NewData(source,
                      "<< /S /GoToE /D (dest) /T << /R /C /P 2 /A (note) /T << /R /P /T << /R /C "
                      "/P (named) /A 4 >> >> >> >>"));
  ASSERT_TRUE(mixed);
  CosObj pasted;
  Pasted(mixed.get(), target, &pasted);
  const CosObj first = CosDictGet(pasted, A("T"));
  EXPECT_EQ(Text(first), "<< /A (note) /P 2 /R /C /T " + Ref(CosDictGet(first, A("T"))) + " >>");
  const CosObj third = CosDictGet(CosDictGet(first, A("T")), A("T"));
  EXPECT_EQ(Text(third), "<< /A 4 /P (named) /R /C >>");
  // A target that names neither a file nor a page and annotation drops the whole chain.
  Owned broken(NewData(source, "<< /S /GoToE /D (d) /T << /R /C /T << /R /C /P 1 >> >> >>"));
  ASSERT_TRUE(broken);
  EXPECT_EQ(Pasted(broken.get(), target), "<< /D (d) /S /GoToE >>");
}

TEST_F(ActionDataTest, URINamedHideAndLaunchKeepTheirEntries) {
  const struct {
    const char* action;
    const char* pasted;  // empty: no copy
  } kCases[] = {
      {"<< /S /URI /URI (http://example.org/a) /IsMap true >>",
       "<< /IsMap true /S /URI /URI (http://example.org/a) >>"},
      {"<< /S /URI /URI (x) /IsMap 5 >>", "<< /S /URI /URI (x) >>"},
      {"<< /S /Named /N /NextPage >>", "<< /N /NextPage /S /Named >>"},
      {"<< /S /Named /N (NextPage) >>", ""},
      {"<< /S /Hide /T [(a) (b)] /H false >>", "<< /H false /S /Hide /T [(a) (b)] >>"},
      {"<< /S /Hide /T <FEFF0061> >>", "<< /S /Hide /T <FEFF0061> >>"},
      {"<< /S /Hide /T [(a) 5 0 R] >>", ""},
      {"<< /S /Hide /T [] >>", ""},
      {"<< /S /Launch /F (run.exe) /NewWindow false /Win << /F <FEFF0072> /D (c:\\\\) /O (open) "
       "/P (-x) >> >>",
       "<< /F << /F (run.exe) /Type /Filespec >> /NewWindow false /S /Launch /Win "
       "<< /D (c:\\) /F <FEFF0072> /O (open) /P (-x) >> >>"},
      {"<< /S /Launch /Win << /F (run.exe) >> >>", ""},
      {"<< /S /Launch /F (run.exe) /Win << /D (c:) >> >>", ""},
      {"<< /S /SubmitForm /F (x) >>", ""},
  };
  for (const auto& c : kCases) {
    Owned data(NewData(source, c.action));
    if (!*c.pasted) {
      EXPECT_FALSE(data) << c.action;
      continue;
    }
    ASSERT_TRUE(data) << c.action;
    EXPECT_EQ(Pasted(data.get(), plain), c.pasted) << c.action;
  }
  // The object layer's kind errors of the URI, Named and Hide readers reach the caller.
  EXPECT_NE(RaisedBy([&] { delete PDActionNewData(Parse(source, "<< /S /Hide /T (a) /H 1 >>")); }),
            0u);
}

TEST_F(ActionDataTest, ThreadsAreFoundAgainByTitleElseNamedByIt) {
  // A thread dictionary and its second bead: the target's thread of that title and its second
  // bead; without such a thread, the title and the bead's place.
  Owned story(NewData(source, "<< /S /Thread /D 6 0 R /B 8 0 R >>"));
  ASSERT_TRUE(story);
  EXPECT_EQ(Pasted(story.get(), target), "<< /B @7 /D @5 /S /Thread >>");
  EXPECT_EQ(Pasted(story.get(), plain), "<< /B 1 /D (Story) /S /Thread >>");
  // Pasting it where the title is unknown did not change what the copy pastes elsewhere.
  EXPECT_EQ(Pasted(story.get(), target), "<< /B @7 /D @5 /S /Thread >>");

  // A UTF-16 title is matched by all its bytes.
  Owned wide(NewData(source, "<< /S /Thread /D 9 0 R /B 10 0 R >>"));
  ASSERT_TRUE(wide);
  EXPECT_EQ(Pasted(wide.get(), target), "<< /B @9 /D @8 /S /Thread >>");
  EXPECT_EQ(Pasted(wide.get(), plain), "<< /B 0 /D <FEFF00530074> /S /Thread >>");

  Owned byIndex(NewData(source, "<< /S /Thread /D 1 /B 0 /F (a.pdf) >>"));
  ASSERT_TRUE(byIndex);
  EXPECT_EQ(Pasted(byIndex.get(), plain),
            "<< /B 0 /D 1 /F << /F (a.pdf) /Type /Filespec >> /S /Thread >>");
  for (const char* text : {"<< /S /Thread /D /x >>", "<< /S /Thread /D 6 0 R /B /x >>",
                           "<< /S /Thread /D << /I << >> >> >>"})
    EXPECT_FALSE(Owned(NewData(source, text))) << text;
}

TEST_F(ActionDataTest, GroupStatesPasteOnlyIntoTheirOwnDocumentWhileItIsOpen) {
  const std::string text = "<< /S /SetOCGState /State [/OFF 3 0 R 4 0 R /ON 5 0 R /Toggle] >>";
  Owned state(NewData(source, text));
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->IsValid(source));
  EXPECT_FALSE(state->IsValid(plain));
  // g1 (index 0) before g2 (index 2); a state without groups is left out.
  EXPECT_EQ(Pasted(state.get(), source),
            "<< /PreserveRB true /S /SetOCGState /State [/OFF @3 @4 /ON @5] >>");
  EXPECT_EQ(Pasted(state.get(), plain), "<< /PreserveRB true /S /SetOCGState /State [] >>");

  // Closing its document empties the copy; it can then be freed as any other.
  PDDoc again = Open("again.pdf");
  Owned closing(NewData(again, text));
  ASSERT_TRUE(closing);
  Close(again);
  EXPECT_FALSE(closing->IsValid(again));
  EXPECT_FALSE(Owned(NewData(source, "<< /S /SetOCGState /State /OFF >>")));
}

}  // namespace
}  // namespace action_test
