// Action handlers: the thread's list and registration, copying and pasting action chains with
// the documents' permissions, and a Link annotation carrying its action into another document,
// whose full save qpdf reads.
#include <regex>

#include "actions/tests/action_env.h"
#include "annotations/pd_link_handler.h"
#include "test_support.h"

namespace action_test {
namespace {

// Owns one clipboard for a test's scope, so the data is handed to PDActionDestroyClipboardData
// even when a fatal assertion returns early. Copying is deleted because two owners would destroy
// the same data twice. The pointer may be null, and the destroy call is then still made.
struct Clip {
  PDActionClipboardData* clip = nullptr;
  explicit Clip(PDActionClipboardData* made) : clip(made) {}
  Clip(const Clip&) = delete;
  Clip& operator=(const Clip&) = delete;
  ~Clip() { PDActionDestroyClipboardData(clip); }
};

// The S of each action along Next (which a pasted chain holds as one action each).
std::string ChainTypes(CosObj action) {
  // Follows Next only while it is a dictionary, so a Next array ends the walk. The guard stops at
  // 16 actions and keeps a cyclic chain from looping forever. A GoTo whose Next is a URI gives
  // "GoTo URI".
  std::string out;
  for (ASInt32 guard = 0; CosObjGetType(action) == CosDict && guard < 16; ++guard) {
    out += (out.empty() ? "" : " ") +
           std::string(ASAtomGetString(CosNameValue(CosDictGet(action, ASAtomFromString("S")))));
    action = CosDictGet(action, ASAtomFromString("Next"));
  }
  return out;
}

class ActionHandlerTest : public ActionTest {
 protected:
  // The caller owns the result and normally wraps it in a Clip. A raised error fails the
  // expectation and leaves null, which a caller that needs the data must assert on.
  static PDActionClipboardData* Copy(CosObj action) {
    PDActionClipboardData* made = nullptr;
    EXPECT_EQ(RaisedBy([&] { made = PDActionCopy(action); }), 0u);
    return made;
  }
  // The answer starts as 0, so a raise reads as a refusal and also fails the expectation.
  static ASBool CanCopy(CosObj action) {
    ASBool answer = 0;
    EXPECT_EQ(RaisedBy([&] { answer = PDActionCanCopy(action); }), 0u);
    return answer;
  }
};

TEST_F(ActionHandlerTest, TheListHoldsTheNineBuiltinHandlersAndTheTablesTheOperations) {
  for (const char* type :
       {"GoTo", "GoToR", "GoToE", "URI", "Named", "Hide", "Launch", "Thread", "SetOCGState"}) {
    PDActionHandler handler = PDActionHandlerFind(A(type));
    ASSERT_NE(handler, nullptr) << type;
    EXPECT_EQ(handler->size, sizeof(PDActionHandlerRec));
    EXPECT_EQ(handler->GetType(handler), A(type));
    EXPECT_NE(handler->clientData, nullptr);
  }
  // AnActionWithoutHandlerStopsTheCopy relies on SubmitForm having no handler.
  EXPECT_EQ(PDActionHandlerFind(A("SubmitForm")), nullptr);
  const std::pair<ASUns32, ASFuncTableProc> entries[] = {
      {395, ASFuncTableProcOf(&PDRegisterActionHandler)},
      {396, ASFuncTableProcOf(&PDActionCanCopy)},
      {397, ASFuncTableProcOf(&PDActionCopy)},
      {398, ASFuncTableProcOf(&PDActionCanPaste)},
      {399, ASFuncTableProcOf(&PDActionPaste)},
      {400, ASFuncTableProcOf(&PDActionDestroyClipboardData)}};
  // Each selector must give the address of exactly its own function, so a swapped pair of entries
  // fails with the selector in the message.
  for (const auto& [selector, proc] : entries)
    EXPECT_EQ(PDActionHandlerPDModelEntry(selector), proc) << selector;
  EXPECT_EQ(PDActionHandlerPDModelEntry(401), nullptr);
}

TEST_F(ActionHandlerTest, ChainsPasteAsOneLinearChain) {
  const CosObj go = Obj(source, 12);  // GoTo with Next a URI
  EXPECT_TRUE(CanCopy(go));
  Clip copied(Copy(go));
  ASSERT_NE(copied.clip, nullptr);
  // count is the length of the whole chain, while filled is how many leading pairs received a
  // handler. They are equal only when the copy reached the end, as here with GoTo and URI.
  EXPECT_EQ(copied.clip->count, 2);
  EXPECT_EQ(copied.clip->filled, 2);
  EXPECT_EQ(copied.clip->pairs[0].handler, PDActionHandlerFind(A("GoTo")));
  EXPECT_TRUE(PDActionCanPaste(plain, copied.clip));
  CosObj pasted = CosNewNull();
  ASSERT_EQ(RaisedBy([&] { pasted = PDActionPaste(plain, copied.clip); }), 0u);
  // D must name the page dictionary at index 2 of plain, not an object of source. Next is expected
  // as a reference, so the following action was made an indirect object of its own.
  EXPECT_EQ(Text(pasted), "<< /D [" + Ref(PageDict(plain, 2)) + " /XYZ null null 0] /Next " +
                              Ref(CosDictGet(pasted, A("Next"))) + " /S /GoTo >>");
  EXPECT_EQ(Text(CosDictGet(pasted, A("Next"))), "<< /S /URI /URI (http://example.org/) >>");

  // A Next array is visited depth first and pasted as a line.
  const CosObj tree = Parse(source,
                            "<< /S /URI /URI (a) /Next [<< /S /Named /N /NextPage /Next << /S "
                            "/Hide /T (f) >> >> << /S /URI /URI (c) >>] >>");
  Clip branches(Copy(tree));
  ASSERT_NE(branches.clip, nullptr);
  // The four are URI (a), Named, the Hide below Named, and URI (c). Depth first puts Hide before
  // (c), which is the order the pasted chain must show.
  EXPECT_EQ(branches.clip->filled, 4);
  ASSERT_EQ(RaisedBy([&] { pasted = PDActionPaste(target, branches.clip); }), 0u);
  EXPECT_EQ(ChainTypes(pasted), "URI Named Hide URI");
  // ChainTypes would stop at an array, but this states directly that the branching was flattened
  // to a single dictionary.
  EXPECT_EQ(CosObjGetType(CosDictGet(pasted, A("Next"))), CosDict);

  // An action the chain meets again.
  const CosObj loop = Parse(source, "<< /S /URI /URI (a) >>");
  // Builds a cycle of two: loop has Next next, and next has Next loop. Neither can be written as
  // text for Parse, since each needs the other to exist first.
  ASSERT_EQ(RaisedBy([&] {
              CosObj next = CosNewDict(PDDocGetCosDoc(source), 1);
              CosDictPut(next, A("S"), CosNewName(PDDocGetCosDoc(source), 0, A("URI")));
              CosDictPut(next, A("Next"), loop);
              CosDictPut(loop, A("Next"), next);
            }),
            0u);
  // The walk must end with an error instead of running on. Any nonzero code passes.
  EXPECT_NE(RaisedBy([&] { PDActionCanCopy(loop); }), 0u);
}

TEST_F(ActionHandlerTest, AnActionWithoutHandlerStopsTheCopy) {
  const CosObj chain =
      Parse(source,
            "<< /S /GoTo /D [@0 /Fit] /Next << /S /SubmitForm /F (x) /Next << /S /URI /URI (u) "
            ">> >> >>");
  // One action without a handler is enough to refuse the whole chain, even though the GoTo before
  // it and the URI after it both have one.
  EXPECT_FALSE(CanCopy(chain));
  Clip copied(Copy(chain));
  ASSERT_NE(copied.clip, nullptr);
  EXPECT_EQ(copied.clip->count, 3);
  // Filling ends at SubmitForm: the GoTo is pair 0, pair 1 stays without a handler, and the URI
  // behind it is not attempted. count still reports all 3.
  EXPECT_EQ(copied.clip->filled, 1);
  EXPECT_EQ(copied.clip->pairs[1].handler, nullptr);
  EXPECT_FALSE(PDActionCanPaste(plain, copied.clip));
  // A copy the built-in handler could not make (a Named action without a name name) is kept as
  // its pair, which cannot be pasted.
  Clip unnamed(Copy(Parse(source, "<< /S /Named /N (x) >>")));
  ASSERT_NE(unnamed.clip, nullptr);
  // Unlike the chain above, the handler was found, so the pair counts as filled. Only its data is
  // null, and that alone must block the paste.
  EXPECT_EQ(unnamed.clip->filled, 1);
  EXPECT_EQ(unnamed.clip->pairs[0].data, nullptr);
  EXPECT_FALSE(PDActionCanPaste(plain, unnamed.clip));
  EXPECT_EQ(RaisedBy([&] { PDActionPaste(plain, unnamed.clip); }), 3u);
  // An invalid action has nothing to copy.
  Clip none(Copy(Parse(source, "5")));
  EXPECT_EQ(none.clip, nullptr);
}

TEST_F(ActionHandlerTest, TheDocumentsPermissionsAreAsked) {
  const CosObj go = Obj(source, 12);
  // Copied before any permission is taken away, so the later refusals for this clip come from the
  // target document and not from a failed copy.
  Clip good(Copy(go));
  ASSERT_NE(good.clip, nullptr);

  // Denying the export on the source must stop both the query and the copy. The copy does not
  // raise: it returns a clipboard with the full count of 2 and no pair filled.
  Deny(source, kPermOpExport);
  EXPECT_FALSE(CanCopy(go));
  Clip refused(Copy(go));
  ASSERT_NE(refused.clip, nullptr);
  EXPECT_EQ(refused.clip->count, 2);
  EXPECT_EQ(refused.clip->filled, 0);
  EXPECT_EQ(refused.clip->pairs[0].handler, nullptr);

  // The target's side: without the modify permission a complete clipboard can neither be declared
  // pasteable nor be pasted.
  Deny(plain, kPermOpModify);
  EXPECT_FALSE(PDActionCanPaste(plain, good.clip));
  EXPECT_EQ(RaisedBy([&] { PDActionPaste(plain, good.clip); }), 3u);
  // target has had nothing denied in this test, so the null clipboard is the only cause of the
  // error.
  EXPECT_EQ(RaisedBy([&] { PDActionPaste(target, nullptr); }), 3u);
  EXPECT_FALSE(PDActionCanPaste(target, nullptr));
  EXPECT_EQ(RaisedBy([] { PDActionDestroyClipboardData(nullptr); }), 0u);
}

// Test records for URI that count their Destroy calls.
int gDestroyed[3] = {};
ASAtom UriType(PDActionHandler) { return ASAtomFromString("URI"); }
// A Destroy callback receives only the handler, so the counter is chosen by the template argument.
// Each index yields a separate function whose address can be put in a record.
template <int kIndex>
void CountDestroy(PDActionHandler) {
  ++gDestroyed[kIndex];
}

TEST_F(ActionHandlerTest, RegisteringATypeAgainDestroysTheRecordItReplaces) {
  // The list keeps the address it is given, as the Find comparisons below show. These locals must
  // therefore outlive their registration, and the list is cleared before the test ends.
  PDActionHandlerRec first{};
  first.size = sizeof first;
  first.GetType = &UriType;
  first.Destroy = &CountDestroy<0>;
  PDActionHandlerRec second = first;
  second.Destroy = &CountDestroy<1>;
  // Ends before Destroy: replaced without the call.
  PDActionHandlerRec shortRec = first;
  // size decides which members count as present. It ends just before Destroy here, so the pointer
  // set on the next line must be ignored and counter 2 must stay 0.
  shortRec.size = offsetof(PDActionHandlerRec, Destroy);
  shortRec.Destroy = &CountDestroy<2>;
  // Ends with GetType: never registered.
  PDActionHandlerRec tiny = first;
  tiny.size = offsetof(PDActionHandlerRec, GetType) + sizeof(void*);
  // The counters are globals, so a repeated run in the same process would otherwise start from the
  // previous totals.
  std::fill(std::begin(gDestroyed), std::end(gDestroyed), 0);

  ASSERT_EQ(RaisedBy([&] {
              // The built-in URI handler is deleted here (the leak checker would see it kept).
              PDRegisterActionHandler(&shortRec);
              EXPECT_EQ(PDActionHandlerFind(A("URI")), &shortRec);
              PDRegisterActionHandler(&first);
              EXPECT_EQ(gDestroyed[2], 0);
              PDRegisterActionHandler(&tiny);
              PDRegisterActionHandler(nullptr);
              // Neither the tiny record nor null displaced the current one.
              EXPECT_EQ(PDActionHandlerFind(A("URI")), &first);
              PDRegisterActionHandler(&second);
              // Registered again, a record is not destroyed.
              PDRegisterActionHandler(&second);
            }),
            0u);
  // Only replacing first by second called it. Registering second again left its own counter at 0,
  // because destroying a record that stays in the list would leave a dead handler behind.
  EXPECT_EQ(gDestroyed[0], 1);
  EXPECT_EQ(gDestroyed[1], 0);
  EXPECT_EQ(PDActionHandlerFind(A("URI")), &second);
  // A record that cannot copy makes its actions uncopyable.
  EXPECT_FALSE(CanCopy(Obj(source, 13)));

  // Clearing destroys the record still registered, which raises counter 1 to 1, and also drops the
  // built-in handlers such as GoTo.
  ASSERT_EQ(RaisedBy([] { PDActionHandlerListClear(); }), 0u);
  EXPECT_EQ(gDestroyed[1], 1);
  EXPECT_EQ(PDActionHandlerFind(A("GoTo")), nullptr);
}

// The value of `key` in a dictionary as qpdf shows it ("<< /Key value ... >>").
std::string QpdfEntry(const std::string& shown, const std::string& key) {
  // Accepts an array without nested brackets, a reference or a name, and returns an empty string
  // for other values. The space after the key keeps "S" from matching /Subtype. For key "A", "/A 7
  // 0 R" gives "7 0 R".
  std::smatch match;
  const std::regex entry("/" + key + " ((\\[[^\\]]*\\])|(\\d+ \\d+ R)|(/\\w+))");
  return std::regex_search(shown, match, entry) ? match[1].str() : "";
}

TEST_F(ActionHandlerTest, ALinkCarriesItsActionIntoAnotherDocument) {
  ASSERT_EQ(RaisedBy([] { PDLinkUtilsInit(); }), 0u);
  PDAnnotClipboardData* clip = nullptr;
  CosObj pasted = CosNewNull();
  ASSERT_EQ(RaisedBy([&] {
              PDPageRef from(source, 0);
              clip = PDAnnotCopy(from.Get(), Obj(source, 11));
              // A fatal assertion leaves only the lambda. The test then goes on with pasted still
              // null, and the type check on the action stops it.
              ASSERT_NE(clip, nullptr);
              PDPageRef to(plain, 0);
              EXPECT_TRUE(PDAnnotCanPaste(to.Get(), nullptr, clip));
              pasted = PDAnnotPaste(to.Get(), nullptr, clip);
            }),
            0u);
  // Destroyed before the checks, so the pasted annotation must not depend on the clipboard.
  PDAnnotDestroyClipboardData(clip);
  const CosObj action = CosDictGet(pasted, A("A"));
  ASSERT_EQ(CosObjGetType(action), CosDict);
  EXPECT_EQ(ChainTypes(action), "GoTo URI");
  EXPECT_TRUE(CosObjEqual(CosArrayGet(CosDictGet(action, A("D")), 0), PageDict(plain, 2)));

  // The full save of the target, read by qpdf: the action's D names the third page as qpdf lists
  // it, and its Next is the URI action.
  const std::string path = SaveFixture(PDDocGetCosDoc(plain), "linked.pdf");
  std::string out;
  ASSERT_EQ(lark_testing::RunProcess({"qpdf", "--check", path}, "", &out), 0) << out;
  ASSERT_EQ(lark_testing::RunProcess({"qpdf", "--show-pages", path}, "", &out), 0) << out;
  std::smatch page;
  ASSERT_TRUE(std::regex_search(out, page, std::regex("page 3: (\\d+ \\d+ R)"))) << out;
  // Copied out because the next search overwrites page. The whole reference is kept here, since D
  // is compared with it as text.
  const std::string thirdPage = page[1].str();
  // The link is the only annotation of the first page.
  ASSERT_TRUE(std::regex_search(out, page, std::regex("page 1: (\\d+) \\d+ R"))) << out;
  // Only the object number is captured, which is the form --show-object is given.
  const std::string firstPage = page[1].str();

  std::string shown;
  ASSERT_EQ(lark_testing::RunProcess({"qpdf", "--show-object=" + firstPage, path}, "", &shown), 0);
  std::smatch annots;
  ASSERT_TRUE(std::regex_search(shown, annots, std::regex("/Annots \\[ (\\d+) \\d+ R \\]")))
      << shown;
  // annots points into shown. Its text is taken as a string before the call refills shown, so
  // annots must not be used after this.
  ASSERT_EQ(
      lark_testing::RunProcess({"qpdf", "--show-object=" + annots[1].str(), path}, "", &shown), 0);
  const std::string a = QpdfEntry(shown, "A");
  ASSERT_FALSE(a.empty()) << shown;
  // a is a reference such as "7 0 R", and cutting at the first space leaves the object number "7".
  // The same is done for Next below.
  ASSERT_EQ(lark_testing::RunProcess({"qpdf", "--show-object=" + a.substr(0, a.find(' ')), path},
                                     "", &shown),
            0);
  EXPECT_EQ(QpdfEntry(shown, "S"), "/GoTo") << shown;
  EXPECT_EQ(QpdfEntry(shown, "D"), "[ " + thirdPage + " /XYZ null null 0 ]") << shown;
  const std::string next = QpdfEntry(shown, "Next");
  ASSERT_FALSE(next.empty()) << shown;
  ASSERT_EQ(lark_testing::RunProcess(
                {"qpdf", "--show-object=" + next.substr(0, next.find(' ')), path}, "", &shown),
            0);
  EXPECT_EQ(QpdfEntry(shown, "S"), "/URI") << shown;
}

}  // namespace
}  // namespace action_test

namespace action_test {
namespace {

TEST_F(ActionHandlerTest, ALinksDestGoesWhereAGoToWouldTakeIt) {
  ASSERT_EQ(RaisedBy([] { PDLinkUtilsInit(); }), 0u);
  const std::string third = Ref(PageDict(plain, 2));
  struct Case {
    // In these texts @n ends up as the page at index n of the pasting document, so "[@2 /FitH
    // 100]" must come back naming plain's third page.
    const char* dest;
    std::string pasted;  // empty: the link cannot be copied
  } cases[] = {
      {"[@2 /FitH 100]", "[" + third + " /FitH 100]"},
      {"[@1 /XYZ null 20.5 0]", "[" + Ref(PageDict(plain, 1)) + " /XYZ null 20.5 0]"},
      {"/Chapter", "/Chapter"},
      {"(Chapter)", "(Chapter)"},
      {"[@0 /XYZ 1 2 3 4 5]", ""},  // more parameters than any fit takes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dest);
    CosObj link = CosNewNull();
    PDAnnotClipboardData* clip = nullptr;
    CosObj pasted = CosNewNull();
    ASSERT_EQ(RaisedBy([&] {
                CosDoc cos = PDDocGetCosDoc(source);
                link = CosNewDict(cos, 1);
                CosDictPut(link, A("Subtype"), CosNewName(cos, 0, A("Link")));
                CosDictPut(link, A("Rect"), Parse(source, "[0 0 10 10]"));
                CosDictPut(link, A("Dest"), Parse(source, c.dest));
                PDPageRef from(source, 0);
                clip = PDAnnotCopy(from.Get(), link);
                // Returns from the lambda only. A clip without data is the expected outcome for a
                // destination that cannot be copied, and the paste is skipped.
                if (!clip || !clip->data) return;
                PDPageRef to(plain, 0);
                EXPECT_TRUE(PDAnnotCanPaste(to.Get(), nullptr, clip));
                pasted = PDAnnotPaste(to.Get(), nullptr, clip);
              }),
              0u);
    // Read before the clip is destroyed, since data is gone afterwards.
    const bool copied = clip && clip->data;
    PDAnnotDestroyClipboardData(clip);
    EXPECT_EQ(copied, !c.pasted.empty());
    if (!copied) continue;
    EXPECT_EQ(Text(CosDictGet(pasted, A("Dest"))), c.pasted);
    // The destination must stay a Dest and not be turned into a GoTo action under A.
    EXPECT_FALSE(CosDictKnown(pasted, A("A")));
  }
}

}  // namespace
}  // namespace action_test
