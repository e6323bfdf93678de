// The passes a save runs before it writes: duplicate resources made one, page contents shared
// and stored decoded. Results are checked in the document and on a full save with qpdf.
#include <fstream>

#include "cos/cos_streams.h"
#include "document/pd_doc_save.h"
#include "linearize/lz_install.h"
#include "linearize/lz_optimize.h"
#include "linearize/tests/lz_env.h"
#include "support/core/as_thread.h"
#include "support/streams/as_stm_adaptor.h"
#include "support/streams/as_stm_record.h"

namespace {

CosObj Obj(PDDoc doc, ASUns32 number) { return CosDocGetObjByID(PDDocGetCosDoc(doc), number); }
CosObj At(CosObj dict, const char* key) { return CosDictGet(dict, ASAtomFromString(key)); }
CosObj Path(CosObj obj, std::initializer_list<const char*> keys) {
  for (const char* key : keys) obj = At(obj, key);
  return obj;
}
// Returns 0 for a direct object. No real object has that number, so a comparison with an expected
// number fails if the entry is direct.
ASUns32 Id(CosObj obj) { return CosObjIsIndirect(obj) ? CosObjGetID(obj) : 0; }

// Returns the bytes as they are stored, with no filter undone. Comparing them with decoded data
// therefore proves that a stream is kept unfiltered.
std::string Stored(CosObj stream) {
  std::string out;
  ASStm stm = CosStreamOpenStm(stream, kCosOpenRaw);
  char buffer[4096];
  for (;;) {
    const ASUns32 n = ASStmRead(buffer, 1, sizeof buffer, stm);
    if (n == 0) break;
    // Appended by count, since stream data may contain zero bytes.
    out.append(buffer, n);
  }
  ASStmClose(stm);
  return out;
}

std::string Qpdf(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"qpdf"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out;
  // qpdf exits with 3 when it succeeded with warnings, which is acceptable for a tool that only
  // reads here.
  const int status = lark_testing::RunProcess(argv, "", &out);
  EXPECT_TRUE(status == 0 || status == 3) << out;
  return out;
}

// Answers yes to the very first question, so a pass stops at its first check for cancelling.
ASBool CancelNow(void*) { return 1; }

class LinOptimizeTest : public lz_test::LinTest {
 protected:
  // A plain full save of doc; the path of the copy.
  std::string SaveCopy(PDDoc doc, const std::string& name) {
    const std::string full = lz_test::Scratch() + name;
    ASPathName path =
        ASFileSysCreatePathName(nullptr, ASAtomFromString("Cstring"), full.c_str(), nullptr);
    PDDocSaveParamsRec params{};
    params.size = sizeof params;
    // Saving as a copy leaves the open document on its own file, so a test can go on examining it
    // after the save.
    params.flags = kPDSaveFull | kPDSaveCopy;
    params.newPath = path;
    EXPECT_EQ(RaisedBy([&] { PDDocSaveWithParams(doc, &params); }), 0u);
    ASFileSysReleasePathName(nullptr, path);
    std::string out;
    // Stricter than Qpdf(): a saved file that draws only warnings, status 3, fails as well.
    EXPECT_EQ(lark_testing::RunProcess({"qpdf", "--check", full}, "", &out), 0) << out;
    return full;
  }
};

TEST_F(LinOptimizeTest, DuplicateResourcesEndNamingTheFirst) {
  PDDoc doc = Open("dups.pdf");
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(
      RaisedBy([&] { PDDocRemoveDuplicateResources(doc, nullptr, nullptr, nullptr, nullptr); }),
      0u);
  ASSERT_EQ(RaisedBy([&] {
              // The page argument is the object number of the page dictionary, not a page index.
              // The result is the number of the resource it names, and a merged duplicate shows
              // the number of the object that was kept.
              const auto res = [&](ASUns32 page, const char* category, const char* name) {
                return Id(Path(Obj(doc, page), {"Resources", category, name}));
              };
              EXPECT_EQ(res(4, "XObject", "I"), 10u) << "an identical image";
              // Dictionaries do not keep the order their keys were written in.
              EXPECT_EQ(res(5, "XObject", "I"), 10u) << "written in another key order";
              EXPECT_EQ(res(4, "XObject", "F"), 13u) << "forms over identical colour spaces";
              // This page keeps its own copy, 17, although its image equals 10, so a page with
              // such an annotation is left out of the merging.
              EXPECT_EQ(res(6, "XObject", "I"), 17u) << "behind a TrapNet annotation";
              EXPECT_EQ(res(4, "Font", "T"), 19u);
              EXPECT_EQ(res(4, "Properties", "P"), 21u);
              // Equal digests are not enough to merge two objects. Objects 22 and 23 hash alike,
              // so only a comparison of their contents keeps page 4 on 23.
              EXPECT_EQ(res(4, "ExtGState", "G"), 23u) << "feeds MD5 the bytes of 22, yet differs";
              EXPECT_EQ(res(5, "ExtGState", "G"), 23u);
              // The comparison of two such forms must come to an end although following their
              // references leads back to the start.
              EXPECT_EQ(res(7, "XObject", "S"), 25u) << "refers to itself";
              // A direct dictionary has no object number to share, so it stays inside the page's
              // resources and is not turned into a reference.
              EXPECT_FALSE(CosObjIsIndirect(Path(Obj(doc, 5), {"Resources", "ExtGState", "D"})));
              // The colour spaces of the forms were made one on the way.
              EXPECT_EQ(Id(Path(Obj(doc, 15), {"Resources", "ColorSpace", "C"})), 14u);
            }),
            0u);

  // The documented digest bytes, hashed by Python.
  std::ifstream in(lz_test::FixtureFolder() + "digests.txt");
  // The file holds two hexadecimal digests in this order, for objects 23 and 27.
  std::string d23, d27;
  in >> d23 >> d27;
  for (const auto& one : {std::pair{23u, d23}, std::pair{27u, d27}}) {
    const ASUns32 number = one.first;
    const std::string& expected = one.second;
    std::array<ASUns8, 16> digest{};
    ASSERT_EQ(RaisedBy([&] { digest = OptXobj::DigestForTest(Obj(doc, number)); }), 0u);
    // Sixteen bytes give 32 digits and one terminator. Each snprintf writes two digits and a
    // terminator that the next round overwrites; the last one starts at 30 and ends at index 32.
    char hex[33];
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    EXPECT_EQ(std::string(hex), expected) << number;
  }

  // After a full save the duplicates are gone: of the four grey images the one behind the
  // TrapNet annotation stays beside the first; one of the two equal graphics states and one of
  // the two self-referring forms are left.
  const std::string saved = SaveCopy(doc, "dups-saved.pdf");
  // In qpdf's JSON the second element of "qpdf" maps object names to objects. A stream has its
  // dictionary under stream.dict and other objects have theirs under value. The script adds up
  // comparisons, each counting as 0 or 1, and objects that are not dictionaries are skipped.
  const std::string counts = lark_testing::RunPython(
      "import json, sys\n"
      "objs = json.load(sys.stdin)['qpdf'][1]\n"
      "images = forms = states = 0\n"
      "for v in objs.values():\n"
      "    d = v.get('stream', {}).get('dict', v.get('value'))\n"
      "    if not isinstance(d, dict): continue\n"
      "    images += d.get('/Subtype') == '/Image'\n"
      "    forms += '\"/Me\"' in json.dumps(d)\n"
      "    states += d.get('/B') == 'u:y'\n"
      "print(images, forms, states)\n",
      Qpdf({"--json=2", "--json-key=qpdf", saved}));
  EXPECT_EQ(counts, "2 1 1\n");
  std::remove(saved.c_str());
}

// Two images whose entries the document enumerates in different orders are not merged.
TEST_F(LinOptimizeTest, EnumerationOrderTellsImagesApart) {
  PDDoc doc = Open("dups.pdf");
  ASSERT_NE(doc, nullptr);
  CosDoc cos = PDDocGetCosDoc(doc);
  // Lists the key names in the order the document enumerates them. The callback returns 1 to go on
  // to the next entry.
  const auto keys = [](CosObj dict) {
    std::string out;
    CosObjEnum(
        dict,
        [](CosObj key, CosObj, void* data) -> ASBool {
          *static_cast<std::string*>(data) += ASAtomGetString(CosNameValue(key));
          *static_cast<std::string*>(data) += ' ';
          return 1;
        },
        &out);
    return out;
  };
  // Builds an indirect image stream whose data and values are the same each time. Called as (a, b)
  // and (b, a), it gives two images that differ in nothing but the order in which their keys were
  // inserted.
  const auto image = [&](const std::string& a, const std::string& b) {
    const CosObj dict = CosNewDict(cos, 0);
    CosDictPut(dict, ASAtomFromString("Subtype"), CosNewName(cos, 0, ASAtomFromString("Image")));
    CosDictPut(dict, ASAtomFromString(a.c_str()), CosNewInteger(cos, 0, 1));
    CosDictPut(dict, ASAtomFromString(b.c_str()), CosNewInteger(cos, 0, 1));
    ASStm data = ASMemStmOpenRead("AB", 2);
    const CosObj stream = CosNewStream(cos, 1, data, 0, 0, dict, CosNewNull(), 2);
    ASStmClose(data);
    return stream;
  };
  CosObj first{}, second{};
  ASSERT_EQ(
      RaisedBy([&] {
        // Two keys that share a bucket of the dictionary's table keep their insertion order.
        for (int i = 0; i < 200 && CosObjIsNull(first); ++i) {
          // Most names fall in different buckets and enumerate alike whatever the order of
          // insertion, so up to 200 by 200 pairs are tried. The break leaves only the inner loop;
          // the outer one ends because first is no longer null.
          const std::string a = "Qa" + std::to_string(i);
          for (int j = 0; j < 200; ++j) {
            const std::string b = "Qb" + std::to_string(j);
            const CosObj x = image(a, b), y = image(b, a);
            if (keys(CosStreamDict(x)) != keys(CosStreamDict(y))) {
              first = x;
              second = y;
              break;
            }
            // Rejected pairs are destroyed so that the search does not fill the document with
            // unused images.
            CosObjDestroy(x);
            CosObjDestroy(y);
          }
        }
        // Without a pair that enumerates differently the rest would prove nothing, so the test
        // fails here.
        ASSERT_FALSE(CosObjIsNull(first));
        // The images are placed on two pages under the same name, which puts both in reach of the
        // pass. If they were merged, page 5 would name the first one.
        CosDictPut(Path(Obj(doc, 3), {"Resources", "XObject"}), ASAtomFromString("R"), first);
        CosDictPut(Path(Obj(doc, 5), {"Resources", "XObject"}), ASAtomFromString("R"), second);
        PDDocRemoveDuplicateResources(doc, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(Id(Path(Obj(doc, 5), {"Resources", "XObject", "R"})), Id(second));
      }),
      0u);
}

TEST_F(LinOptimizeTest, DuplicateRemoverCancelledChangesNothing) {
  PDDoc doc = Open("dups.pdf");
  ASSERT_NE(doc, nullptr);
  // The fourth argument is the cancel procedure. Stopping raises an error and does not return
  // quietly, so a caller can tell a cancelled pass from a finished one.
  EXPECT_EQ(
      RaisedBy([&] { PDDocRemoveDuplicateResources(doc, nullptr, nullptr, CancelNow, nullptr); }),
      kOptErrCancelled);
  // A null document is accepted and nothing is done, whereas PDDocConsolidatePageContents raises
  // for it.
  EXPECT_EQ(
      RaisedBy([&] { PDDocRemoveDuplicateResources(nullptr, nullptr, nullptr, nullptr, nullptr); }),
      0u);
  ASSERT_EQ(RaisedBy([&] {
              // Page 4 still names 11. A completed pass would have changed it to 10.
              EXPECT_EQ(Id(Path(Obj(doc, 4), {"Resources", "XObject", "I"})), 11u);
            }),
            0u);
}

TEST_F(LinOptimizeTest, ContentsSharedAndStoredDecoded) {
  PDDoc doc = Open("cons.pdf");
  ASSERT_NE(doc, nullptr);
  const std::string source = lz_test::FixtureFolder() + "cons.pdf";
  // The expected text comes from the file on disk, decoded by qpdf, so it does not depend on the
  // code under test and stays the same after the pass has replaced streams in the open document.
  const auto decoded = [&](int n) {
    return Qpdf({"--show-object=" + std::to_string(n), "--filtered-stream-data", source});
  };
  std::string flateBefore;
  // Taken before the pass runs, so the later comparison shows that the Flate stream kept its
  // stored bytes and was not merely re-encoded to equal content.
  ASSERT_EQ(RaisedBy([&] { flateBefore = Stored(Obj(doc, 22)); }), 0u);
  ASSERT_EQ(RaisedBy([&] {
              PDDocConsolidatePageContents(doc, 500, 0, nullptr, nullptr, nullptr, nullptr);
            }),
            0u);
  // The 500 asked for is below the smallest size the pass works with, so it is raised to 1024. A
  // stream between the two sizes is therefore treated as a short one.
  EXPECT_EQ(ASGetThreadContext()->optimizeSize, 1024u);
  ASSERT_EQ(RaisedBy([&] {
              const auto contents = [&](ASUns32 page) { return At(Obj(doc, page), "Contents"); };
              // Checks that s is a new stream holding the decoded data of object from. A number
              // above 30 marks an object that the pass made, and the raw bytes must equal the
              // decoded ones because no filter is left.
              const auto fresh = [&](CosObj s, int from) {
                EXPECT_EQ(CosObjGetType(s), CosStream);
                EXPECT_TRUE(CosObjIsNull(At(s, "Filter")));
                EXPECT_GT(Id(s), 30u);
                EXPECT_EQ(Stored(s), decoded(from)) << from;
              };
              // [s] becomes a new unfiltered s.
              fresh(contents(3), 20);
              // The big LZW stream: replaced once, both pages name the new one.
              fresh(contents(4), 21);
              // Page 5 has two content streams, and their order must survive because together they
              // form one program. Only the first is replaced, with the same new object that page 4
              // names.
              const CosObj both = contents(5);
              ASSERT_EQ(CosObjGetType(both), CosArray);
              EXPECT_EQ(Id(CosArrayGet(both, 0)), Id(contents(4)));
              EXPECT_EQ(Id(CosArrayGet(both, 1)), 22u) << "Flate content stays";
              EXPECT_EQ(Stored(CosArrayGet(both, 1)), flateBefore);
              // Short ones, and a middling one under the raised minimum: one new stream a use.
              for (auto [a, b, from] : {std::tuple{6u, 7u, 23}, std::tuple{9u, 10u, 26}}) {
                fresh(contents(a), from);
                fresh(contents(b), from);
                // The two pages of a pair show the same source content but must not end up naming
                // one object. Only streams of at least the minimum size, such as 21, are shared.
                EXPECT_NE(Id(contents(a)), Id(contents(b)));
              }
              // The TrapNet page is untouched.
              const CosObj trap = contents(8);
              // It remains an array naming the original streams 24 and 25.
              ASSERT_EQ(CosObjGetType(trap), CosArray);
              EXPECT_EQ(Id(CosArrayGet(trap, 0)), 24u);
              EXPECT_EQ(Id(CosArrayGet(trap, 1)), 25u);
            }),
            0u);
  // SaveCopy runs qpdf's check on the result, so this also shows that the rewritten contents can
  // be saved as a valid file.
  std::remove(SaveCopy(doc, "cons-saved.pdf").c_str());
}

TEST_F(LinOptimizeTest, ConsolidationErrors) {
  EXPECT_EQ(RaisedBy([&] {
              PDDocConsolidatePageContents(nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr);
            }),
            0x40000003u);
  PDDoc bad = Open("cons_bad.pdf");
  ASSERT_NE(bad, nullptr);
  // A malformed document gives the same error code as a null one, so the code alone does not tell
  // them apart.
  EXPECT_EQ(RaisedBy([&] {
              PDDocConsolidatePageContents(bad, 0, 0, nullptr, nullptr, nullptr, nullptr);
            }),
            0x40000003u);
  PDDoc doc = Open("cons.pdf");
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(RaisedBy([&] {
              PDDocConsolidatePageContents(doc, 0, 0, nullptr, nullptr, CancelNow, nullptr);
            }),
            0x40030041u);
  // Page 4 still names its original stream 21. A completed pass would have given it a new number.
  ASSERT_EQ(RaisedBy([&] { EXPECT_EQ(Id(At(Obj(doc, 4), "Contents")), 21u); }), 0u);
}

// The save runs both passes for option bits 6 and 7 once this layer has started.
TEST_F(LinOptimizeTest, SaveRunsThePassesItIsAskedFor) {
  PDDoc doc = Open("dups.pdf");
  ASSERT_NE(doc, nullptr);
  const std::string full = lz_test::Scratch() + "passes.pdf";
  ASPathName path =
      ASFileSysCreatePathName(nullptr, ASAtomFromString("Cstring"), full.c_str(), nullptr);
  PDDocSaveParamsRec params{};
  params.size = sizeof params;
  params.flags = kPDSaveFull | kPDSaveCopy;
  params.newPath = path;
  params.compressionFlags = kPDSaveDuplicateObjects | kPDSaveDuplicateStreams;
  // With no procedures registered, a save that asks for these passes is refused and does not
  // silently skip them. The same parameters succeed once LinearizeInstall has run.
  PDDocSetLinearizeProcs(nullptr);
  EXPECT_EQ(RaisedBy([&] { PDDocSaveWithParams(doc, &params); }), 0x40000001u);
  LinearizeInstall();
  EXPECT_EQ(RaisedBy([&] { PDDocSaveWithParams(doc, &params); }), 0u);
  ASSERT_EQ(RaisedBy([&] {
              // The pass works on the open document itself, so the merged reference shows here
              // even though the save only wrote a copy.
              EXPECT_EQ(Id(Path(Obj(doc, 4), {"Resources", "XObject", "I"})), 10u);
            }),
            0u);
  // This option is refused even with the layer installed, so the error here does not come from
  // missing procedures.
  params.compressionFlags = kPDSaveMergeFonts;
  EXPECT_EQ(RaisedBy([&] { PDDocSaveWithParams(doc, &params); }), 0x40000001u);
  // The registration is not tied to a document, so it is cleared to keep it from reaching later
  // tests.
  PDDocSetLinearizeProcs(nullptr);
  // The parameters point to this path in all three saves, so it can be released only after the
  // last one.
  ASFileSysReleasePathName(nullptr, path);
  std::remove(full.c_str());
}

}  // namespace
