// Document walkers: the URL rewrite over outline actions and page annotations, and the
// catalog's search-index entry.
#include <filesystem>

#include "document/pd_doc_walk.h"
#include "document/tests/outline_test_env.h"

namespace {

using outline_test::OutlineTest;

// Passed through the walker's data pointer: offered collects the URLs in the order the callback
// got them, and setChanged is the flag the callback answers with.
struct Rewrites {
  std::vector<std::string> offered;
  bool setChanged = true;
};

// Despite the name it changes no case: it puts "NEW:" in front. It follows the callback contract,
// which is to write at most size bytes to out, set changed, and return the length of the new text.
ASInt32 Upper(const char* url, char* out, ASInt32 size, ASBool* changed, void* data) {
  auto* r = static_cast<Rewrites*>(data);
  r->offered.emplace_back(url);
  std::string text = std::string("NEW:") + url;
  // The cut at 40 includes the prefix, so a very long URL still gives a short answer and the
  // returned length agrees with what was written, given a buffer of more than 40 bytes.
  if (text.size() > 40) text.resize(40);
  std::snprintf(out, static_cast<size_t>(size), "%s", text.c_str());
  *changed = r->setChanged;
  return static_cast<ASInt32>(text.size());
}

// A callback that overstates its answer: it fills the whole buffer without a closing zero and
// claims 2^30 bytes. The walker must limit the length itself and must not look for a terminator.
// It also records which annotation the state names during the call.
ASInt32 Oversize(const char*, char* out, ASInt32 size, ASBool* changed, PDURLWalkState* state,
                 void* data) {
  static_cast<std::vector<CosObj>*>(data)->push_back(state->annot);
  std::memset(out, 'x', static_cast<size_t>(size));
  *changed = 1;
  return 1 << 30;
}

// Builders for the small dictionaries the walker looks into. Uri() and UrlSpec() give direct
// objects to nest in an owner, while Annot() gives an indirect one.
class DocWalkTest : public OutlineTest {
 protected:
  CosObj Uri(const std::string& url) {
    CosObj a = CosNewDict(cos, 0);
    CosDictPut(a, A("S"), Name(cos, "URI"));
    CosDictPut(a, A("URI"), Str(cos, url));
    return a;
  }
  // A file specification whose file system is URL keeps its address in F, not in a URI key.
  CosObj UrlSpec(const std::string& url) {
    CosObj s = CosNewDict(cos, 0);
    CosDictPut(s, A("FS"), Name(cos, "URL"));
    CosDictPut(s, A("F"), Str(cos, url));
    return s;
  }
  CosObj Annot(const char* subtype) {
    CosObj a = CosNewDict(cos, 1);
    CosDictPut(a, A("Subtype"), Name(cos, subtype));
    CosDictPut(a, A("Rect"), CosNewArray(cos, 0, 4));
    return a;
  }
  // Replaces the Annots of the first page. Inserting at the current length appends, so the
  // annotations keep the order of the list, which the expected order of offered URLs depends on.
  void AddAnnots(std::initializer_list<CosObj> list) {
    CosObj page = PDDocGetPageObjByNum(doc, 0);
    CosObj annots = CosNewArray(cos, 0, 4);
    for (CosObj a : list) CosArrayInsert(annots, CosArrayLength(annots), a);
    CosDictPut(page, A("Annots"), annots);
  }
  std::string Text(CosObj dict, const char* key) {
    return names_test::KeyText(CosDictGet(dict, A(key)));
  }
};

TEST_F(DocWalkTest, OutlineActionsAndTheirNextAreRewritten) {
  CosObj item, first = Uri("http://a"), next = Uri("http://b");
  CosDictPut(first, A("Next"), next);
  ASSERT_EQ(RaisedBy([&] {
              item = PDBookmarkAddNewChild(PDDocGetBookmarkRoot(doc), "x");
              CosDictPut(item, A("A"), first);
            }),
            0u);
  Rewrites r;
  r.setChanged = false;
  // The callback writes a "NEW:" text on this pass too, but reports no change, so the walker must
  // throw the text away.
  ASSERT_EQ(RaisedBy([&] { PDDocRewriteURLs(doc, Upper, &r); }), 0u);
  // The Next action is offered before the action that holds it.
  EXPECT_EQ(r.offered, (std::vector<std::string>{"http://b", "http://a"}));
  EXPECT_EQ(Text(first, "URI"), "http://a") << "no changed flag, no change";

  r.setChanged = true;
  // The same objects are walked again, now with the flag set, and both the action and its Next
  // take the new text.
  ASSERT_EQ(RaisedBy([&] { PDDocRewriteURLs(doc, Upper, &r); }), 0u);
  EXPECT_EQ(Text(first, "URI"), "NEW:http://a");
  EXPECT_EQ(Text(next, "URI"), "NEW:http://b");
}

TEST_F(DocWalkTest, AnnotationActionsAndUrlFilesAreRewritten) {
  CosObj link = Annot("Link"), attach = Annot("FileAttachment"), text = Annot("Text");
  CosDictPut(link, A("A"), Uri("http://link-a"));
  CosDictPut(link, A("PA"), Uri("http://link-pa"));
  // AA maps trigger names to actions, so the URL lies one level deeper than in A or PA.
  CosObj aa = CosNewDict(cos, 0);
  CosDictPut(aa, A("E"), Uri("http://enter"));
  CosDictPut(link, A("AA"), aa);
  CosDictPut(attach, A("FS"), UrlSpec("http://file"));
  CosDictPut(text, A("A"), Uri("http://text-a"));  // not a Link: only its AA counts
  AddAnnots({link, attach, text});
  Rewrites r;
  ASSERT_EQ(RaisedBy([&] { PDDocRewriteURLs(doc, Upper, &r); }), 0u);
  // Within one annotation the order is AA, A, PA; between annotations it is the order of the
  // Annots array. The URL of the Text annotation is missing from the list.
  EXPECT_EQ(r.offered, (std::vector<std::string>{"http://enter", "http://link-a", "http://link-pa",
                                                 "http://file"}));
  EXPECT_EQ(Text(CosDictGet(link, A("A")), "URI"), "NEW:http://link-a");
  EXPECT_EQ(Text(CosDictGet(link, A("PA")), "URI"), "NEW:http://link-pa");
  EXPECT_EQ(Text(CosDictGet(CosDictGet(link, A("AA")), A("E")), "URI"), "NEW:http://enter");
  EXPECT_EQ(Text(CosDictGet(attach, A("FS")), "F"), "NEW:http://file");
  EXPECT_EQ(Text(CosDictGet(text, A("A")), "URI"), "http://text-a");
}

TEST_F(DocWalkTest, LongUrlsAreCutAndAnswersClamped) {
  CosObj link = Annot("Link");
  // 3000 characters are more than the walker's buffer takes, so the callback gets the first 2047
  // of them.
  CosDictPut(link, A("A"), Uri(std::string(3000, 'u')));
  AddAnnots({link});
  Rewrites r;
  ASSERT_EQ(RaisedBy([&] { PDDocRewriteURLs(doc, Upper, &r); }), 0u);
  ASSERT_EQ(r.offered.size(), 1u);
  EXPECT_EQ(r.offered[0].size(), 2047u);

  std::vector<CosObj> annotsSeen;
  PDURLWalkState state{};
  // The claimed 2^30 is brought down to the buffer's 2048 bytes, and all of them are stored. That
  // is one more than a URL offered to the callback has, since a result needs no closing zero.
  ASSERT_EQ(RaisedBy([&] { PDDocRewriteURLsEx(doc, Oversize, &state, &annotsSeen); }), 0u);
  EXPECT_EQ(Text(CosDictGet(link, A("A")), "URI"), std::string(2048, 'x'));
  ASSERT_EQ(annotsSeen.size(), 1u);
  // The state names the annotation while its callback runs. After the walk, doc is still filled in
  // but annot is null again, so a caller cannot read it later.
  EXPECT_TRUE(CosObjEqual(annotsSeen[0], link));
  EXPECT_EQ(state.doc, doc);
  EXPECT_TRUE(CosObjIsNull(state.annot));
}

TEST_F(DocWalkTest, LoopingActionsAreVisitedOnce) {
  // Both are indirect, because two dictionaries can point at each other just by reference.
  CosObj a = CosNewDict(cos, 1), b = CosNewDict(cos, 1);
  for (CosObj x : {a, b}) {
    CosDictPut(x, A("S"), Name(cos, "URI"));
    CosDictPut(x, A("URI"), Str(cos, "http://loop"));
  }
  CosDictPut(a, A("Next"), b);
  CosDictPut(b, A("Next"), a);
  CosObj link = Annot("Link");
  CosDictPut(link, A("A"), a);
  // The same link is listed twice on top of the loop. Two offers in all, one for each action, show
  // that visits are remembered across the whole walk and not for each annotation anew.
  AddAnnots({link, link});
  Rewrites r;
  ASSERT_EQ(RaisedBy([&] { PDDocRewriteURLs(doc, Upper, &r); }), 0u);
  EXPECT_EQ(r.offered.size(), 2u);
}

TEST_F(DocWalkTest, SearchIndexEntries) {
  CosObj search = CosNewDict(cos, 0), pdx = CosNewDict(cos, 0);
  CosDictPut(pdx, A("Name"), Name(cos, "PDX"));
  CosDictPut(pdx, A("Index"), Str(cos, "old.pdx"));
  // Indexes holds one dictionary here instead of an array, and the lookup has to accept both
  // forms.
  CosDictPut(search, A("Indexes"), pdx);
  CosDictPut(Catalog(doc), A("Search"), search);
  EXPECT_TRUE(CosObjEqual(PDDocGetPDXIndex(doc), pdx));
  char buffer[64];
  // The result is the length without the closing zero, 7 for "old.pdx".
  EXPECT_EQ(PDDocGetSearchIndexPath(doc, buffer, sizeof buffer), 7);
  EXPECT_STREQ(buffer, "old.pdx");
  // The PDX entry was the one thing under Indexes, so the key goes with it, and the path then
  // reads as length 0.
  ASSERT_EQ(RaisedBy([&] { PDDocSetSearchIndexPath(doc, ""); }), 0u);
  EXPECT_FALSE(CosDictKnown(search, A("Indexes")));
  EXPECT_EQ(PDDocGetSearchIndexPath(doc, buffer, sizeof buffer), 0);

  // A relative path on a document with a file goes first, before another kind of index.
  lark_testing::TempDir dir;
  const std::string path = (dir / "d.pdf").string();
  std::ofstream(dir / "idx.pdx") << "x";
  // The document is saved beside idx.pdx and opened again, which gives it a file of its own for
  // the relative path to start from.
  SaveTo(doc, path);
  PDDoc opened = nullptr;
  ASPathName p = ASFileSysCreatePathName(nullptr, A("Cstring"), path.c_str(), nullptr);
  ASSERT_EQ(RaisedBy([&] { opened = PDDocOpen(p, nullptr, nullptr, nullptr, false); }), 0u);
  ASFileSysReleasePathName(nullptr, p);
  docs_.push_back(opened);
  CosDoc other = PDDocGetCosDoc(opened);
  // Looked up afresh, since search and pdx belong to the first document and cannot serve for the
  // opened one.
  CosObj otherSearch = CosDictGet(CosDocGetRoot(other), A("Search"));
  CosObj foreign = CosNewDict(other, 0);
  CosDictPut(foreign, A("Name"), CosNewName(other, 0, A("Other")));
  CosDictPut(otherSearch, A("Indexes"), foreign);
  // Indexes starts as a single dictionary of another kind, so adding a second entry means turning
  // it into an array. The two leading blanks of the path are gone when it is read back below.
  ASSERT_EQ(RaisedBy([&] { PDDocSetSearchIndexPath(opened, "  idx.pdx"); }), 0u);
  CosObj indexes = CosDictGet(otherSearch, A("Indexes"));
  ASSERT_EQ(CosObjGetType(indexes), CosArray);
  ASSERT_EQ(CosArrayLength(indexes), 2);
  EXPECT_TRUE(CosObjEqual(CosArrayGet(indexes, 0), PDDocGetPDXIndex(opened)));
  // KeyText gives "?" for this entry because the value is a name object; the next line reads it as
  // a name.
  EXPECT_EQ(names_test::KeyText(CosDictGet(CosArrayGet(indexes, 1), A("Name"))), "?");
  EXPECT_EQ(CosNameValue(CosDictGet(CosArrayGet(indexes, 1), A("Name"))), A("Other"));
  EXPECT_GT(PDDocGetSearchIndexPath(opened, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "idx.pdx");
  // Setting it again replaces the PDX entry and keeps the other.
  ASSERT_EQ(RaisedBy([&] { PDDocSetSearchIndexPath(opened, "idx.pdx"); }), 0u);
  EXPECT_EQ(CosArrayLength(indexes), 2);
}

}  // namespace
