// Per-page annotation information (reply order, names, links repaired, kept current by the
// notifications, dropped with its document's pages) and the review operations on it: replies,
// thread walks, names and groups. Over documents written by testing/pdfgen.py.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "frame/colour/colour_state.h"
#include "annotations/annot_page_info.h"
#include "annotations/pd_annot_copier.h"
#include "annotations/pd_annot_entries.h"
#include "annotations/pd_page_annot_info.h"
#include "annotations/pd_page_annot_review.h"
#include "annotations/pd_page_annots.h"
#include "annotations/tests/annot_fixture_env.h"
#include "cos/cos_document.h"
#include "document/pd_doc.h"
#include "document/pd_doc_save.h"
#include "document/pd_embedded_file.h"
#include "document/pd_page.h"
#include "support/core/as_thread.h"

namespace {

ASAtom A(const char* text) { return ASAtomFromString(text); }

// Annotations are shared objects 3, 4, ... on page 0 unless a list says otherwise; every one has
// P, so that its change notices reach the page's information.
const char kFixtures[] = R"py(import sys
sys.path.insert(0, sys.argv[2])
import pdfgen
out = sys.argv[1]
def doc(name, bodies, pages=None, count=None):
    pages = pages or [list(range(3, 3 + len(bodies)))]
    count = count or len(pages)
    first = 3 + len(bodies)
    page_numbers = [first + 1 + 2 * i for i in range(count)]
    on = {n: p for p, ns in enumerate(pages) for n in ns}
    shared = [body[4:] if body.startswith(b"RAW:") else
              b"<< /Type /Annot /Subtype /%s /Rect [0 0 10 10] /P %d 0 R %s >>" % (
                  b"Popup" if b"/Parent" in body else b"Text", page_numbers[on.get(3 + i, 0)], body)
              for i, body in enumerate(bodies)]
    fields = [b"/Annots [%s]" % b" ".join(b"%d 0 R" % n for n in ns) for ns in pages]
    fields += [b""] * (count - len(fields))
    open(out + "/" + name, "wb").write(pdfgen.build_shared_pdf(
        shared, [{"width": 200, "height": 200, "fields": f} for f in fields]))
d = lambda y: b"/CreationDate (D:%d0101000000Z)" % y
doc("review.pdf", [
    b"/NM (n1)", b"/NM (n1)",                 # 3, 4: a repeated name
    b"/IRT 10 0 R", b"/IRT 7 0 R", b"/IRT 6 0 R",  # 5 off the page; 6, 7 a circle
    b"/NM (root)", b"/Parent 8 0 R",          # 8 and its pop-up 9
    b"",                                      # 10, on page 1
    b"/NM (y) /Popup 12 0 R", b"/Parent 11 0 R", b"/IRT 11 0 R",  # 11 with pop-up 12, reply 13
    b"/NM ()",                                # 14
], pages=[[3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14], [10]])
doc("threads.pdf", [
    b"/NM (R)", b"/IRT 3 0 R /NM (a) " + d(2020), b"/IRT 3 0 R " + d(2021),  # R 3, A 4, B 5
    b"/IRT 4 0 R",  # C 6, and S 7: a state change
    b"/IRT 3 0 R /State /Accepted /StateModel /Review /CreationDate (D:20200601000000Z)",
    b"", b"/IRT 8 0 R /NM (b2) " + d(2022), b"/IRT 8 0 R /NM (b1) " + d(2022),  # R2 8, G 9, H 10
    b"/IRT 8 0 R /NM (z)",                                                    # I 11
])
doc("groups.pdf", [
    b"", b"/IRT 3 0 R /RT /Group " + d(2020), b"/IRT 3 0 R /RT /Group " + d(2021),  # L, M1, M2
    b"", b"/IRT 6 0 R /RT /Group", b"",                                        # M, N, Q
])
doc("ten.pdf", [], pages=[[]], count=10)
doc("copier.pdf", [
    b"/NM (abc)",                                                              # 3
    b"/IRT 3 0 R /Popup 5 0 R /AP << /N 7 0 R >> /StructParent 2 "
    b"/RC (<body><p>Hi</p></body>)",                                           # 4
    b"/Parent 4 0 R /AP << /N 7 0 R >> /StructParent 3",                       # 5
    b"/IRT 8 0 R /Contents (keep) /RC (<body><p>other</p></body>)",            # 6
    b"RAW:<< /Length 9 0 R >>\nstream\nq Q\nendstream",                       # 7
    b"", b"RAW:3",                                                             # 8, 9
    b"/Page 3 /AP << /N 7 0 R >>",                                             # 10
], pages=[[3, 4, 5, 6, 8, 10]])
)py";

// One change notice, 40 before the change and 41 after it, in the order received.
struct Notice {
  int number;
  CosObj annot;
  ASAtom key;
};
void OnWill(CosObj annot, ASAtom key, void* data) {
  static_cast<std::vector<Notice>*>(data)->push_back({40, annot, key});
}
// The error code is not kept, so a failed change would be recorded like a successful one.
void OnDid(CosObj annot, ASAtom key, ASErrorCode, void* data) {
  static_cast<std::vector<Notice>*>(data)->push_back({41, annot, key});
}

class AnnotReviewTest : public AnnotFixtureTest<kFixtures> {
 protected:
  void SetUp() override {
    AnnotFixtureTest::SetUp();
    // Registered after the base class has set itself up. The callbacks write into notices through
    // the address given here.
    ASSERT_EQ(RaisedBy([&] {
                Notify_RegisterProc(40, this, NotifyProcOf(OnWill), &notices);
                Notify_RegisterProc(41, this, NotifyProcOf(OnDid), &notices);
              }),
              0u);
  }
  // Pages are released before their document closes, and the path name only after the document
  // opened from it. The base class comes last.
  void TearDown() override {
    for (PDPage page : pages_) EXPECT_EQ(RaisedBy([&] { PDPageRelease(page); }), 0u);
    if (doc_) EXPECT_EQ(RaisedBy([&] { PDDocClose(doc_); }), 0u);
    if (path_) ASFileSysReleasePathName(nullptr, path_);
    AnnotFixtureTest::TearDown();
  }
  // Opens the fixture and acquires its first page.
  PDPage Open(const char* name) {
    // Meant for one call in a test: path_ and doc_ hold a single value each, and a second opening
    // would overwrite what TearDown has to release.
    const std::string full = (Folder() / name).string();
    path_ = ASFileSysCreatePathName(nullptr, A("Cstring"), full.c_str(), nullptr);
    EXPECT_EQ(RaisedBy([&] { doc_ = PDDocOpen(path_, nullptr, nullptr, nullptr, 1); }), 0u);
    return Page(0);
  }
  // Each call acquires the page anew and adds an entry to pages_, even for a page acquired before,
  // so TearDown makes exactly one release for each acquisition.
  PDPage Page(ASInt32 index) {
    PDPage page = nullptr;
    EXPECT_EQ(RaisedBy([&] { page = PDDocAcquirePage(doc_, index); }), 0u);
    pages_.push_back(page);
    return page;
  }
  // The object with that number.
  CosObj Obj(ASUns32 number) { return CosDocGetObjByFileNumber(PDDocGetCosDoc(doc_), number); }
  bool Same(CosObj a, CosObj b) { return CosObjEqual(a, b); }
  // An annotation that is not in the page's list has index -1, so 0 already counts as being on the
  // page.
  bool OnPage(PDPage page, CosObj annot) { return PDPageGetAnnotIndex(page, annot) >= 0; }
  // Built from the reported length, not up to a zero byte, so all the bytes of the name are
  // compared.
  std::string NM(CosObj annot) {
    ASInt32 length = 0;
    const char* bytes = CosStringValue(CosDictGet(annot, A("NM")), &length);
    return std::string(bytes, static_cast<size_t>(length));
  }
  // Both the will-change and the did-change notice are collected, so one change of a key makes
  // that key appear twice.
  std::vector<ASAtom> KeysNoticed(CosObj annot) {
    std::vector<ASAtom> keys;
    for (const Notice& n : notices)
      if (Same(n.annot, annot)) keys.push_back(n.key);
    return keys;
  }

  std::vector<Notice> notices;
  PDDoc doc_ = nullptr;
  ASPathName path_ = nullptr;
  std::vector<PDPage> pages_;
};

TEST_F(AnnotReviewTest, BuildRenamesRepeatsAndCutsLinksOffThePageOrInACircle) {
  PDPage page = Open("review.pdf");
  // In this mode a newly made name is a fixed text, so the replacement for the repeated name can
  // be compared below. The mode is switched off again right after the build.
  ASGetThreadContext()->deterministic = 1;
  const CosDoc cos = PDDocGetCosDoc(doc_);
  // Remembered so as to show that repairing names and links while building does not by itself mark
  // the document as changed.
  const ASBool dirty = CosDocIsDirty(cos);
  // The first question about a page builds its information, so this call triggers all the repairs
  // checked below.
  ASSERT_EQ(RaisedBy([&] { PDPageAnnotCountReplies(page, Obj(3)); }), 0u);
  ASGetThreadContext()->deterministic = 0;
  EXPECT_EQ(CosDocIsDirty(cos), dirty);
  // Of two annotations with the same name, the one that sorts first keeps it and the other gets a
  // new one. The test asks for the order instead of assuming that object 3 comes first.
  const bool threeFirst = PDAnnotLess(Obj(3), Obj(4));
  EXPECT_EQ(NM(Obj(threeFirst ? 3 : 4)), "n1");
  EXPECT_EQ(NM(Obj(threeFirst ? 4 : 3)), "11111111-1111-1111-1111-111111111111");
  EXPECT_FALSE(CosDictKnown(Obj(5), A("IRT"))) << "its parent is on another page";
  // Objects 6 and 7 answer each other. Cutting one of the two links is enough to break the circle,
  // so exactly one IRT has to remain.
  EXPECT_NE(CosDictKnown(Obj(6), A("IRT")), CosDictKnown(Obj(7), A("IRT"))) << "one link goes";
  EXPECT_TRUE(notices.empty()) << "building sends no notices";
  // The pop-up child is no key; its parent is; an annotation of page 1 is not on page 0.
  EXPECT_EQ(PDPageAnnotCountReplies(page, Obj(9)), -1);
  // Zero means the annotation is known here but has no replies, while -1 means that the page's
  // information has no entry for it.
  EXPECT_EQ(PDPageAnnotCountReplies(page, Obj(8)), 0);
  EXPECT_EQ(PDPageAnnotCountReplies(page, Obj(10)), -1);
  // For an annotation of another page each question has its own way of saying no: a null object,
  // false or -1. None of them raises.
  EXPECT_TRUE(CosObjIsNull(PDPageAnnotGetParent(page, Obj(10))));
  EXPECT_FALSE(PDPageAnnotIsGrouped(page, Obj(10)));
  EXPECT_EQ(PDPageAnnotGetReplyIndex(page, Obj(10)), -1);
  EXPECT_TRUE(CosObjIsNull(PDPageAnnotGetNextReply(page, Obj(10))));
  // Names.
  EXPECT_TRUE(Same(PDPageFindAnnotByNM(page, "root", 4), Obj(8)));
  EXPECT_TRUE(PDPageHasAnnotWithNM(page, "y", 1));
  EXPECT_FALSE(PDPageHasAnnotWithNM(page, "none", 4));
  ASInt32 length = -1;
  char* name = PDPageAnnotGetNM(page, Obj(8), &length);
  ASSERT_NE(name, nullptr);
  // The length leaves out the terminator, but two zero bytes follow the name. The comparison
  // therefore reads 4 + 2 = 6 bytes.
  EXPECT_EQ(std::string(name, static_cast<size_t>(length) + 2), std::string("root\0\0", 6));
  // The name is the caller's own copy and has to be freed with ASFree.
  ASFree(name);
  EXPECT_EQ(PDPageAnnotGetNM(page, Obj(14), &length), nullptr);
  EXPECT_EQ(length, 0);
  // Object 5 has no NM entry at all, and asking for its name raises.
  EXPECT_EQ(RaisedBy([&] { PDPageAnnotGetNM(page, Obj(5), &length); }), 0x20010013u);
}

TEST_F(AnnotReviewTest, ArrivalsTakeNamesAdoptRepliesAndLoseOffPageLinks) {
  PDPage page = Open("review.pdf");
  // Asking first makes sure the information exists before the arrivals, so what follows tests how
  // it is kept current and not how it is built.
  ASSERT_EQ(PDPageAnnotCountReplies(page, Obj(11)), 1);
  // A reply waiting for a name not yet on the page.
  ASSERT_EQ(RaisedBy([&] { PDPageAnnotSetIRTByNM(page, Obj(8), "later", 5); }), 0u);
  // While the named parent is missing, the dictionary gets no IRT. The wish to answer it is
  // remembered elsewhere until the name arrives.
  EXPECT_FALSE(CosDictKnown(Obj(8), A("IRT")));
  // Puts a new annotation on the page. P and NM are written before the addition, so the name is
  // already there when the page's information takes the newcomer in.
  auto arrive = [&](const char* extra) {
    PDAnnot made = CosNewNull();
    EXPECT_EQ(RaisedBy([&] {
                made = PDPageCreateAnnot(page, A("Text"), ASFixedRect{0, 0x10000, 0x10000, 0});
                CosDictPut(made, A("P"), PDPageGetCosObj(page));
                if (extra) CosDictPut(made, A("NM"), CosNewString(PDDocGetCosDoc(doc_), 0, extra,
                                                                  static_cast<ASInt32>(strlen(extra))));
                PDPageAddAnnot(page, -2, made);
              }),
              0u);
    return made;
  };
  const PDAnnot later = arrive("later");
  // The arrival of the awaited name completes the link, both in the dictionary and in the page's
  // information.
  EXPECT_TRUE(Same(CosDictGet(Obj(8), A("IRT")), later));
  EXPECT_TRUE(Same(PDPageAnnotGetParent(page, Obj(8)), later));
  // A newcomer named like 11: 11 and its pop-up leave, 11's reply answers the newcomer.
  const PDAnnot y = arrive("y");
  EXPECT_FALSE(OnPage(page, Obj(11)));
  EXPECT_FALSE(OnPage(page, Obj(12)));
  // The reply's IRT is rewritten from object 11 to the newcomer, so the thread stays together
  // although its old parent has left.
  EXPECT_TRUE(Same(CosDictGet(Obj(13), A("IRT")), y));
  EXPECT_EQ(PDPageAnnotCountReplies(page, y), 1);
  EXPECT_TRUE(Same(PDPageFindAnnotByNM(page, "y", 1), y));
  // A newcomer answering an annotation of another page loses IRT, with notices.
  notices.clear();
  // IRT is set here with a plain CosDictPut, pointing to object 10 on page 1. The addition then
  // finds a parent that is not on this page.
  PDAnnot off = CosNewNull();
  ASSERT_EQ(RaisedBy([&] {
              off = PDPageCreateAnnot(page, A("Text"), ASFixedRect{0, 0x10000, 0x10000, 0});
              CosDictPut(off, A("P"), PDPageGetCosObj(page));
              CosDictPut(off, A("IRT"), Obj(10));
              PDPageAddAnnot(page, -2, off);
            }),
            0u);
  EXPECT_FALSE(CosDictKnown(off, A("IRT")));
  // These two are the will-change and did-change notices of the removal. The direct puts above
  // send none, or there would be more keys in the list.
  EXPECT_EQ(KeysNoticed(off), (std::vector<ASAtom>{A("IRT"), A("IRT")}));
  // Renaming to a name on the page sends the holder and its pop-up away.
  ASSERT_EQ(RaisedBy([&] { PDPageAnnotSetNM(page, Obj(8), "later", 5); }), 0u);
  // The name now belongs to object 8, so the annotation that arrived with it earlier leaves the
  // page, and 8 stays.
  EXPECT_FALSE(OnPage(page, later));
  EXPECT_TRUE(OnPage(page, Obj(8)));
}

TEST_F(AnnotReviewTest, RepliesKeepReplyOrderAndThreadsWalkDepthFirst) {
  PDPage page = Open("threads.pdf");
  // The thread: r is answered by a from January 2020, by the state change s from June 2020 and by
  // b from 2021, while c answers a.
  const CosObj r = Obj(3), a = Obj(4), b = Obj(5), c = Obj(6), s = Obj(7);
  // Equal dates go by name bytes. An undated reply is placed at the first reply not before it,
  // and a dated reply against an undated one goes by the names: "z" comes after "b1" and "b2".
  ASSERT_EQ(PDPageAnnotCountReplies(page, Obj(8)), 3);
  // Objects 10 and 9 share a date, so their names decide, and "b1" comes before "b2". Object 11
  // has no date and ends up last through its name "z".
  for (ASInt32 i = 0; i < 3; ++i)
    EXPECT_TRUE(Same(PDPageAnnotGetReply(page, Obj(8), i), Obj(std::vector<ASUns32>{10, 9, 11}[i])));
  EXPECT_EQ(PDPageAnnotGetReplyIndex(page, Obj(9)), 1);
  EXPECT_EQ(PDPageAnnotGetReplyIndex(page, Obj(11)), 2);
  ASSERT_EQ(PDPageAnnotCountReplies(page, r), 3);
  // The state change takes its place among the replies by date, between a and b, and is part of
  // the count of 3.
  EXPECT_TRUE(Same(PDPageAnnotGetReply(page, r, 1), s));
  // Next replies skip the state change.
  std::vector<CosObj> walk;
  // Starts at the root and goes on until a null object comes back. The root itself is not
  // recorded.
  for (CosObj at = r; !CosObjIsNull(at = PDPageAnnotGetNextReply(page, at));) walk.push_back(at);
  ASSERT_EQ(walk.size(), 3u);
  // Depth first: a, then its own reply c, and only then b, the next reply to the root.
  EXPECT_TRUE(Same(walk[0], a) && Same(walk[1], c) && Same(walk[2], b));
  // Walking the thread includes state changes, so s follows c here although the walk over replies
  // passed it by.
  EXPECT_TRUE(Same(PDPageAnnotGetNextInThread(page, c), s));
  // Going backwards from b the state change is skipped as well, and the walk enters a's branch at
  // its last reply.
  EXPECT_TRUE(Same(PDPageAnnotGetPrevReply(page, b), c));
  EXPECT_TRUE(Same(PDPageAnnotGetPrevInThread(page, a), r));
  // Preset to -1, so the checks below show that the call has written both values.
  ASInt32 index = -1, total = -1;
  PDPageAnnotGetThreadPosition(page, b, &index, &total);
  EXPECT_EQ(index, 3);
  EXPECT_EQ(total, 4);
  EXPECT_TRUE(Same(PDPageAnnotGetThreadRoot(page, c), r));
  // What structure placement and embedded files ask of the page.
  EXPECT_TRUE(Same(PDAnnotGetRelatedAnnot(page, c), a));
  EXPECT_TRUE(CosObjIsNull(PDAnnotGetRelatedAnnot(page, r)));
  EXPECT_TRUE(Same(PDPageFindAnnotByName(page, "a", 1), a));
  // The index counts within the replies to the shared parent, here a, s, b, with the state change
  // included. Index 2 is therefore b, and 3 is past the end and gives null.
  EXPECT_TRUE(Same(PDPageAnnotGetSibling(page, a, 2), b));
  EXPECT_TRUE(CosObjIsNull(PDPageAnnotGetSibling(page, a, 3)));
  // Detaching and adding go through the notices, and the information follows.
  ASSERT_EQ(RaisedBy([&] { PDPageAnnotDetachReply(page, r, 0); }), 0u);
  EXPECT_FALSE(CosDictKnown(a, A("IRT")));
  EXPECT_EQ(PDPageAnnotCountReplies(page, r), 2);
  ASSERT_EQ(RaisedBy([&] { PDPageAnnotAddReply(page, b, a); }), 0u);
  EXPECT_TRUE(Same(PDPageAnnotGetParent(page, a), b));
  // Moving a under b takes its own reply along: from c the way to the root is now c, a, b, r.
  EXPECT_TRUE(Same(PDPageAnnotGetThreadRoot(page, c), r));
}

TEST_F(AnnotReviewTest, GroupsHandOverTheirLeadership) {
  PDPage page = Open("groups.pdf");
  const CosObj l = Obj(3), m1 = Obj(4), m2 = Obj(5), m = Obj(6), n = Obj(7), q = Obj(8);
  // The leader counts as a member, so l, m1 and m2 make 3. An annotation outside any group answers
  // 0, not 1.
  EXPECT_EQ(PDPageAnnotCountGroup(page, m2), 3);
  EXPECT_EQ(PDPageAnnotCountGroup(page, q), 0);
  EXPECT_TRUE(Same(PDPageAnnotGetGroupLeader(page, m2), l));
  EXPECT_TRUE(Same(PDPageAnnotGetNextGroupMember(page, m1), m2));
  PDAnnot leader = CosNewNull();
  const PDAnnot both[] = {m1, m2};
  // The common leader is returned through the second argument when all the given annotations are
  // in one group.
  EXPECT_TRUE(PDPageAnnotsShareGroup(page, &leader, both, 2));
  EXPECT_TRUE(Same(leader, l));
  const PDAnnot apart[] = {m1, n};
  EXPECT_FALSE(PDPageAnnotsShareGroup(page, &leader, apart, 2));

  // When the leader leaves, the first remaining member takes over: m2 now answers m1, and the
  // group has 2 members. The former leader must be left without RT and IRT.
  ASSERT_EQ(RaisedBy([&] { PDPageAnnotUngroup(page, l); }), 0u);
  EXPECT_FALSE(CosDictKnown(l, A("RT")));
  EXPECT_FALSE(CosDictKnown(l, A("IRT")));
  EXPECT_TRUE(Same(PDPageAnnotGetGroupLeader(page, m2), m1));
  EXPECT_EQ(PDPageAnnotCountGroup(page, m1), 2);
  EXPECT_FALSE(PDPageAnnotIsGrouped(page, l));

  // M leads N: its group goes to N first, then M joins L.
  ASSERT_EQ(RaisedBy([&] { PDPageAnnotGroup(page, l, m); }), 0u);
  EXPECT_TRUE(Same(PDPageAnnotGetGroupLeader(page, m), l));
  // The group is now l and m. N was the only one left of the old group, and a single annotation is
  // no group, so it has to lose its link too.
  EXPECT_EQ(PDPageAnnotCountGroup(page, l), 2);
  EXPECT_FALSE(PDPageAnnotIsGrouped(page, n));
  EXPECT_FALSE(CosDictKnown(n, A("IRT")));
}

TEST_F(AnnotReviewTest, ResetsDropInfosOfClosedSavedAndChangedPages) {
  Open("ten.pdf");
  CPDPageAnnotInfoCache* cache = PDPageAnnotInfoCacheGet();
  ASSERT_NE(cache, nullptr);
  // Asking about a null object is enough to have the page's information built, and works on these
  // pages without annotations.
  auto fill = [&] {
    for (ASInt32 i = 0; i < 10; ++i) {
      PDPage page = Page(i);
      ASSERT_EQ(RaisedBy([&] { PDPageAnnotCountReplies(page, CosNewNull()); }), 0u);
    }
  };
  // One character for each page, "1" when its information is held, so a failed comparison shows at
  // once which pages differ.
  auto held = [&] {
    std::string out;
    for (ASInt32 i = 0; i < 10; ++i) out += cache->Holds(doc_, i) ? "1" : "0";
    return out;
  };
  fill();
  EXPECT_EQ(held(), "1111111111");
  Notify_DocDidChangePages(doc_, 1, 3, 3, 0);
  // Pages 0 to 2 keep their information. From page 3 on it is dropped, up to the last page.
  EXPECT_EQ(held(), "1110000000");
  fill();
  // The structure is cleared, so flags starts at 0, and its size is filled in before it is passed
  // along.
  PDDocSaveParamsRec params{};
  params.size = sizeof params;
  Notify_DocWillSaveEx(doc_, &params);
  // A save with no flags set keeps everything. Only the second notice, with flags 4, empties the
  // cache.
  EXPECT_EQ(held(), "1111111111");
  params.flags = 4;
  Notify_DocWillSaveEx(doc_, &params);
  EXPECT_EQ(held(), "0000000000");
  // A held info outlives a reset until its release.
  {
    // The save above dropped everything, so this hold has the information of page 0 made anew. The
    // inner block sets the moment of its release.
    PDPageAnnotInfoHold info(pages_[0]);
    // Only the notice is sent. The document itself stays open, and TearDown closes it.
    Notify_DocWillClose(doc_);
    EXPECT_TRUE(cache->Holds(doc_, 0));
    // The held information still answers questions after the reset.
    EXPECT_EQ(info->CountReplies(CosNewNull()), -1);
  }
  // The reset was only put off: once the hold ends, the information is gone.
  EXPECT_FALSE(cache->Holds(doc_, 0));
}

TEST_F(AnnotReviewTest, CopierSettlesLinksPopupsAndContents) {
  PDPage page = Open("copier.pdf");
  CosDoc target = nullptr;
  ASSERT_EQ(RaisedBy([&] { target = CosDocCreate(0); }), 0u);
  // Copies a string value by its length, so the result does not depend on the target document
  // staying open.
  auto string = [](CosObj value) {
    ASInt32 length = 0;
    const char* bytes = CosStringValue(value, &length);
    return std::string(bytes, static_cast<size_t>(length));
  };
  ASSERT_EQ(RaisedBy([&] {
              // The exporter is tied to a page and takes parents and page numbers from there. The
              // importer further down is made without one.
              CPDAnnotCopier exporter(page);
              CosObj popup = CosNewNull();
              // The copy is made in the target document. The copied pop-up comes back through the
              // last argument, and passing null there, as for object 6, is allowed.
              const CosObj copy = exporter.CopyAnnotForFDF(target, Obj(4), &popup);
              // The link leaves the file as a string holding the parent's NM, not as a reference
              // to the parent object.
              EXPECT_EQ(string(CosDictGet(copy, A("IRT"))), "abc") << "the parent's name";
              EXPECT_EQ(CosIntegerValue(CosDictGet(copy, A("Page"))), 0);
              // Appearance, structure number and page reference are left out of the exported copy.
              for (const char* gone : {"AP", "StructParent", "P"})
                EXPECT_FALSE(CosDictKnown(copy, A(gone))) << gone;
              // Object 4 has no Contents, so the text is taken from its RC, where the body holds
              // "Hi".
              EXPECT_EQ(string(CosDictGet(copy, A("Contents"))), "Hi") << "from the rich contents";
              ASSERT_TRUE(Same(CosDictGet(copy, A("Popup")), popup));
              // The two copies point at each other and no longer at the annotations they were made
              // from.
              EXPECT_TRUE(Same(CosDictGet(popup, A("Parent")), copy));
              EXPECT_EQ(CosIntegerValue(CosDictGet(popup, A("Page"))), 0);
              EXPECT_FALSE(CosDictKnown(popup, A("AP")));
              EXPECT_FALSE(CosDictKnown(popup, A("StructParent")));
              // A parent without a name gives no link; Contents stays as it was.
              const CosObj other = exporter.CopyAnnotForFDF(target, Obj(6), nullptr);
              // Object 6 answers object 8, which has no NM, so there is nothing to write as a
              // link.
              EXPECT_FALSE(CosDictKnown(other, A("IRT")));
              // Rich text fills Contents only when it is missing. Object 6 has both, and the
              // "other" of its RC does not replace "keep".
              EXPECT_EQ(string(CosDictGet(other, A("Contents"))), "keep");

              CPDAnnotCopier importer;
              const CosObj imported = importer.CopyAnnot(Obj(10), target);
              // The Page entry belongs to the exchange form, so the import drops it, although
              // object 10 carries Page 3.
              EXPECT_FALSE(CosDictKnown(imported, A("Page")));
              const CosObj stream = CosDictGet(CosDictGet(imported, A("AP")), A("N"));
              ASSERT_EQ(CosObjGetType(stream), CosStream) << "an import keeps its appearance";
              const CosObj length = CosDictGet(CosStreamDict(stream), A("Length"));
              // In the source, Length is a reference to object 9, which holds 3. The copy stores
              // the number directly, and "q Q" is indeed 3 bytes long.
              EXPECT_FALSE(CosObjIsIndirect(length));
              EXPECT_EQ(CosIntegerValue(length), 3);
              // Without a page to take the number from, the export keeps the annotation's own Page
              // entry, which is 3.
              EXPECT_EQ(CosIntegerValue(
                            CosDictGet(importer.CopyAnnotForFDF(target, Obj(10), nullptr), A("Page"))),
                        3);
            }),
            0u);
  // Both copiers ended with the lambda, so nothing is still working on the target when it is
  // closed.
  EXPECT_EQ(RaisedBy([&] { CosDocClose(target); }), 0u);
}

}  // namespace
