// The first page's content cut into chunk streams while a linearized save is planned.
#include <fstream>
#include <sstream>

#include "cos/cos_lexer.h"
#include "cos/cos_parser.h"
#include "cos/cos_streams.h"
#include "document/pd_doc_save.h"
#include "document/pd_token_read.h"
#include "linearize/tests/lz_env.h"
#include "support/streams/as_stm_record.h"

namespace {

// Checks how planning a linearized save replaces the first page's content stream with an array of
// chunk streams. Each test opens a fixture, lets Plan change the document in place, then decodes
// the chunks from the Contents of object 3. A chunk holds a slice of the content plus one added
// space, so dropping the last byte of each and joining the rest must give the content back. One
// test examines where the cuts fall; the other examines the chunk filter and has qpdf and Python
// read a saved copy.
CosObj At(CosObj dict, const char* key) { return CosDictGet(dict, ASAtomFromString(key)); }

std::string Decoded(CosObj stream) {
  std::string out;
  ASStm stm = CosStreamOpenStm(stream, kCosOpenDecoded);
  char buffer[4096];
  for (;;) {
    const ASUns32 n = ASStmRead(buffer, 1, sizeof buffer, stm);
    if (n == 0) break;
    out.append(buffer, n);
  }
  ASStmClose(stm);
  return out;
}

// Tests characters, not syntax: "-.5" counts as a number and so does a lone "-", while "Tj" and
// "12]" do not.
bool IsNumber(const std::string& token) {
  if (token.empty()) return false;
  for (char c : token)
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+'))
      return false;
  return true;
}

class LinSplitTest : public lz_test::LinTest {
 protected:
  void SetUp() override {
    lz_test::LinTest::SetUp();
    // The reader is set without naming a document, so it is not tied to one; TearDown clears it
    // before the base tear-down, the reverse of the order here.
    PDSetInlineImageReader(&lz_test::SkipGreyImage);
  }
  void TearDown() override {
    PDSetInlineImageReader(nullptr);
    lz_test::LinTest::TearDown();
  }
};

struct SplitCase {
  const char* file;
  ASInt32 length;
  bool splits;
};

TEST_F(LinSplitTest, ChunksCoverTheContentAndEndAfterTextTokens) {
  // The first two cases sit on either side of the limit: 8191 decoded bytes stay one stream, 8192
  // become an array.
  const SplitCase cases[] = {{"split_8191.pdf", 8191, false},
                             {"split_8192.pdf", 8192, true},
                             {"split_100000.pdf", 100000, true},
                             {"split_inline.pdf", 20000, true},
                             {"split_tail.pdf", 11000, true}};
  std::vector<std::pair<size_t, size_t>> images;
  {
    std::ifstream in(lz_test::FixtureFolder() + "split_inline.txt");
    size_t a = 0, b = 0;
    while (in >> a >> b) images.emplace_back(a, b);
  }
  // With no ranges, the inline image check below would loop over nothing and pass, so an absent or
  // unreadable list fails here.
  ASSERT_FALSE(images.empty());
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.file);
    PDDoc doc = Open(c.file);
    ASSERT_NE(doc, nullptr);
    std::string original;
    ASSERT_EQ(RaisedBy([&] {
                // This has to be read before Plan, which may put an array in place of the stream.
                original = Decoded(At(CosDocGetObjByID(PDDocGetCosDoc(doc), 3), "Contents"));
              }),
              0u);
    ASSERT_EQ(original.size(), static_cast<size_t>(c.length));
    lz_test::Planned p;
    ASSERT_EQ(Plan(doc, &p), 0u);
    ASSERT_EQ(
        RaisedBy([&] {
          const CosObj page = CosDocGetObjByID(PDDocGetCosDoc(doc), 3);
          const CosObj contents = At(page, "Contents");
          // Below the limit the page keeps its single stream, object 4. The return leaves only the
          // lambda, so the loop goes on with the next case.
          if (!c.splits) {
            ASSERT_EQ(CosObjGetType(contents), CosStream);
            EXPECT_EQ(CosObjGetID(contents), 4u);
            EXPECT_EQ(p.state->Find(4)->category, kLinCatFirstContent);
            return;
          }
          ASSERT_EQ(CosObjGetType(contents), CosArray);
          const ASInt32 chunks = CosArrayLength(contents);
          ASSERT_GE(chunks, 1);
          ASSERT_LE(chunks, 8);
          if (std::string(c.file) == "split_tail.pdf") EXPECT_LT(chunks, 8);
          std::string joined;
          size_t total = 0;
          std::vector<size_t> cuts;
          for (ASInt32 k = 0; k < chunks; ++k) {
            const CosObj chunk = CosArrayGet(contents, k);
            ASSERT_TRUE(CosObjIsIndirect(chunk));
            EXPECT_EQ(p.state->Find(CosObjGetID(chunk))->category, kLinCatFirstContent);
            EXPECT_EQ(CosNameValue(At(chunk, "Filter")), ASAtomFromString("FlateDecode"));
            const std::string data = Decoded(chunk);
            // back() needs a non-empty string, and size() - 1 below would wrap on an empty one.
            ASSERT_FALSE(data.empty());
            EXPECT_EQ(data.back(), ' ');
            total += data.size();
            // The cuts are offsets into the content without the added spaces: chunks that decode
            // to 5001 and 3001 bytes give 5000 and 8000.
            joined += data.substr(0, data.size() - 1);
            cuts.push_back(joined.size());
          }
          EXPECT_EQ(total, original.size() + static_cast<size_t>(chunks));
          EXPECT_EQ(joined, original);
          // The last offset is the end of the content, not a boundary between two chunks.
          cuts.pop_back();
          for (size_t cut : cuts) {
            SCOPED_TRACE(cut);
            // The token that ends before the cut is not a number or a string.
            size_t end = cut;
            while (end > 0 && std::isspace(static_cast<unsigned char>(original[end - 1]))) --end;
            size_t begin = end;
            while (begin > 0 && !std::isspace(static_cast<unsigned char>(original[begin - 1])))
              --begin;
            // For the content "0 0 m 9 9 l" and a cut at 6, end moves back over the space to 5 and
            // begin stops at 4, so the token is "m".
            const std::string token = original.substr(begin, end - begin);
            ASSERT_FALSE(token.empty());
            EXPECT_FALSE(IsNumber(token)) << token;
            EXPECT_NE(token.back(), ')') << token;
            // A cut exactly at from precedes the image and is allowed. For a range of 100 to 150,
            // cuts at 101 through 150 fail and 151 passes.
            if (std::string(c.file) == "split_inline.pdf")
              for (const auto& [from, to] : images) EXPECT_FALSE(cut > from && cut <= to);
          }
        }),
        0u);
  }
}

TEST_F(LinSplitTest, LZWSourceGivesLZWChunksUnlessForbidden) {
  for (const bool forbid : {false, true}) {
    SCOPED_TRACE(forbid);
    // A second open of a file gives the document already open, which the first pass changed.
    PDDoc doc = Open(forbid ? "split_lzw_copy.pdf" : "split_lzw.pdf");
    ASSERT_NE(doc, nullptr);
    PDDocSaveParamsRec params{};
    params.size = sizeof params;
    // With 0x20 the chunks have to come out as FlateDecode, with 0 as LZWDecode.
    params.compressionFlags = forbid ? 0x20 : 0;
    lz_test::Planned p;
    ASSERT_EQ(Plan(doc, &p, &params), 0u);
    const std::string saved =
        lz_test::Scratch() + (forbid ? "split-saved-flate.pdf" : "split-saved-lzw.pdf");
    ASSERT_EQ(RaisedBy([&] {
                const CosObj contents = At(CosDocGetObjByID(PDDocGetCosDoc(doc), 3), "Contents");
                ASSERT_EQ(CosObjGetType(contents), CosArray);
                std::string joined;
                for (ASInt32 k = 0; k < CosArrayLength(contents); ++k) {
                  const std::string data = Decoded(CosArrayGet(contents, k));
                  joined += data.substr(0, data.size() - 1);
                }
                EXPECT_EQ(joined.size(), 100000u);
                // The filter of each chunk is checked here; the script below prints only that of
                // the last one, since n and ref keep their final values after its loop.
                for (ASInt32 k = 0; k < CosArrayLength(contents); ++k)
                  EXPECT_STREQ(
                      ASAtomGetString(CosNameValue(At(CosArrayGet(contents, k), "Filter"))),
                      forbid ? "FlateDecode" : "LZWDecode");
              }),
              0u);
    // The chunks as another reader decodes them.
    ASPathName path =
        ASFileSysCreatePathName(nullptr, ASAtomFromString("Cstring"), saved.c_str(), nullptr);
    PDDocSaveParamsRec save{};
    save.size = sizeof save;
    save.flags = kPDSaveFull | kPDSaveCopy;
    save.newPath = path;
    ASSERT_EQ(RaisedBy([&] { PDDocSaveWithParams(doc, &save); }), 0u);
    ASFileSysReleasePathName(nullptr, path);
    std::string out;
    ASSERT_EQ(lark_testing::RunProcess({"qpdf", "--check", saved}, "", &out), 0) << out;
    // The script joins the chunks that qpdf decodes from the saved file, each less its final
    // space, and compares them with object 4 of split_lzw.pdf. That fixture serves both passes, so
    // split_lzw_copy.pdf has to hold the same content.
    const std::string script =
        "import json, subprocess, sys\n"
        "f = sys.argv[1]\n"
        "def run(*a): return subprocess.run(['qpdf', *a, f], capture_output=True, "
        "check=True).stdout\n"
        "pages = json.loads(run('--json=2', '--json-key=pages'))['pages']\n"
        "data = b''\n"
        "for ref in pages[0]['contents']:\n"
        "    n = ref.split()[0]\n"
        "    chunk = run('--show-object=' + n, '--filtered-stream-data')\n"
        "    assert chunk.endswith(b' ')\n"
        "    data += chunk[:-1]\n"
        "raw = json.loads(run('--json=2', '--json-key=qpdf', '--json-object=' + n))['qpdf'][1]\n"
        "flt = raw['obj:' + ref]['stream']['dict']['/Filter']\n"
        "orig = subprocess.run(['qpdf', '--show-object=4', '--filtered-stream-data', "
        "sys.argv[2]],\n"
        "                      capture_output=True, check=True).stdout\n"
        "print(len(data), data == orig, flt)\n";
    lark_testing::WriteFile(lz_test::Scratch() + "chunks.py", script);
    ASSERT_EQ(lark_testing::RunProcess({"python3", lz_test::Scratch() + "chunks.py", saved,
                                        lz_test::FixtureFolder() + "split_lzw.pdf"},
                                       "", &out),
              0)
        << out;
    EXPECT_EQ(out, std::string("100000 True ") + (forbid ? "/FlateDecode" : "/LZWDecode") + "\n");
    std::remove(saved.c_str());
  }
}

}  // namespace
