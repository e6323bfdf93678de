// Content writes read back: streams with filters and form keys as qpdf sees them; contents of
// every element kind the writer handles read again with the same elements; and pages read,
// written as their Contents and Resources, saved and rendered as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "cos/cos_streams.h"
#include "document/pd_doc_create.h"
#include "document/pd_doc_save.h"
#include "document/pd_page.h"
#include "document/pd_utils.h"
#include "editing/pde_clip.h"
#include "editing/pde_colorspace.h"
#include "editing/pde_contents.h"
#include "editing/pde_cos_objects.h"
#include "editing/pde_path.h"
#include "editing/tests/editing_env.h"
#include "editing/tests/render_compare.h"
#include "editing/writer/pde_content_writer.h"
#include "editing/writer/pde_stream_objects.h"
#include "support/streams/as_stm_adaptor.h"
#include "imaging/ip_services.h"
#include "imaging/page_content_cache.h"
#include "testing/test_support.h"

namespace content_writer_roundtrip_test {

using editing_test::EditingTest;

ASAtom Atom(const char* text) { return ASAtomFromString(text); }
// Fixed numbers carry 16 fraction bits, so 1 becomes 65536 and 0.5 becomes 32768. Rounding to
// nearest keeps a double that falls just under a whole step from losing that step.
ASFixed Fix(double v) { return static_cast<ASFixed>(std::lround(v * 65536)); }

// Returns what the tool printed and judges nothing itself. A caller that cares about the exit code
// passes rc, as the Ghostscript check does; the text extraction compares only the output.
std::string RunTool(const std::vector<std::string>& argv, int* rc = nullptr) {
  std::string out;
  const int code = lark_testing::RunProcess(argv, "", &out);
  if (rc) *rc = code;
  return out;
}

using render_compare::DifferentPixels;
using render_compare::Gray;

class ContentWriterRoundTripTest : public EditingTest {
 protected:
  std::string Folder() { return dir_.path().string(); }

  bool Render(const std::string& file, int number, const std::string& stem, Gray* out) {
    return render_compare::Render(file, number, Folder(), stem, out);
  }

  // Reads every page of the document and writes it back as its Contents and Resources, with
  // Flate; saves the document as `name`. The number of pages done.
  int RewritePages(PDDoc doc, const std::string& name, ASInt32 limit = 0x7FFFFFFF) {
    // The limit is a cap, not a demand: with a limit of 99 and a document of 5 pages, 5 are
    // rewritten. The default is the largest ASInt32, so every page is done.
    const ASInt32 pages = std::min(PDDocGetNumPages(doc), limit);
    CosDoc cos = PDDocGetCosDoc(doc);
    // The braces zero the whole array first, so the one entry that count covers is the only one
    // filled in.
    PDEFilterArray flate{};
    flate.count = 1;
    flate.spec[0] = {CosNewNull(), CosNewNull(), Atom("FlateDecode")};
    int done = 0;
    for (ASInt32 i = 0; i < pages; ++i) {
      PDPage page = PDDocAcquirePage(doc, i);
      // This is the page's own dictionary, so the two puts below change the document in place and
      // the save at the end picks them up.
      const CosObj dict = PDPageGetCosObj(page);
      PDEContent content = nullptr;
      // RaisedBy turns a raised error into its code, with 0 for none. A page that can't be read is
      // reported, leaves content null and isn't counted, and the loop still goes on to the next
      // page.
      const ASErrorCode read = RaisedBy([&] { content = PDEContentCreateFromCosObj(&dict, nullptr); });
      EXPECT_EQ(read, 0u) << name << " page " << i + 1;
      if (content) {
        CosObj stream, res;
        // Contents and Resources are replaced as a pair: the new stream refers to fonts, images
        // and states by the names in the new Resources, so putting only one of them would leave
        // names that don't resolve.
        EXPECT_EQ(RaisedBy([&] {
                    PDEContentToCosObj(content, 0, nullptr, 0, cos, &flate, &stream, &res);
                    CosDictPut(dict, Atom("Contents"), stream);
                    CosDictPut(dict, Atom("Resources"), res);
                  }),
                  0u)
            << name << " page " << i + 1;
        PDERelease(content);
        ++done;
      }
      PDPageRelease(page);
    }
    // One save after the loop covers all pages. The document stays open, and a failed save is
    // reported without changing the count returned.
    EXPECT_EQ(RaisedBy([&] { PDDocSave(doc, kPDSaveFull, Path(name), nullptr, nullptr, nullptr); }),
              0u);
    return done;
  }

  // The generated pages of make_writer_pages.py in the test's folder; their path.
  std::string WriterPages() {
    std::string log;
    EXPECT_EQ(lark_testing::RunProcess(
                  {"python3", LARK_SOURCE_DIR "/editing/tests/make_writer_pages.py", Folder()}, "",
                  &log),
              0)
        << log;
    return Folder() + "/writer_pages.pdf";
  }

  // Files other programs made, with how many of their pages to rewrite: images of every depth
  // and kind, groff output (when groff is there) and the manuals the system carries.
  std::vector<std::pair<std::string, int>> OtherSources() {
    const std::string groff = Folder() + "/groff.pdf";
    // Stays empty when groff isn't installed, and then neither the file is written nor the source
    // listed.
    std::string made;
    if (lark_testing::HaveProgram("groff"))
      EXPECT_EQ(lark_testing::RunProcess(
                    {"groff", "-Tpdf", "-ms"},
                    ".NH\nA heading\n.LP\nSome \\fBbold\\fP and \\fIitalic\\fP words, a "
                    "paragraph long enough to be filled and adjusted over more than one line of "
                    "the page, with fi and fl ligatures.\n.IP \\(bu\nA bullet.\n",
                    &made),
                0);
    if (!made.empty()) lark_testing::WriteFile(groff, made);
    // The document travels over standard output, so the script writes to the binary buffer; text
    // output would encode the bytes.
    const std::string images = lark_testing::RunPython(
        "import sys\n"
        "sys.path.insert(0, '" LARK_SOURCE_DIR "/testing')\n"
        "import pdfgen\n"
        "sys.stdout.buffer.write(pdfgen.image_documents())\n",
        "");
    lark_testing::WriteFile(Folder() + "/images.pdf", images);
    // The second value is the page cap handed to RewritePages; 99 is meant as all pages, while the
    // groff file gets 1 and the manuals 2.
    std::vector<std::pair<std::string, int>> sources = {{Folder() + "/images.pdf", 99}};
    if (!made.empty()) sources.emplace_back(groff, 1);
    // The manuals are opened only to see whether they exist. One that is absent is skipped without
    // a failure, so the number of sources depends on the machine.
    for (const char* manual : {"/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf",
                               "/usr/share/doc/libtasn1-doc/libtasn1.pdf"})
      if (std::FILE* file = std::fopen(manual, "rb")) {
        std::fclose(file);
        sources.emplace_back(manual, 2);
      }
    return sources;
  }

  // The checks of one rewritten file against its source, page by page.
  void ExpectSameRendering(const std::string& source, const std::string& rewritten, int pages) {
    // The ASSERT checks below leave only this helper, not the test that called it; the calling
    // test then carries on with its next step, already marked as failed.
    std::string report;
    EXPECT_TRUE(QpdfCheck(rewritten, &report)) << report;
    int rc = 0;
    // The nullpage device makes Ghostscript interpret every page without producing an image. Both
    // the exit code and the output are checked because Ghostscript can report an error in a page,
    // recover from it and still exit with 0.
    report = RunTool({"gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=nullpage", rewritten},
                 &rc);
    EXPECT_EQ(rc, 0) << report;
    EXPECT_EQ(report.find("Error"), std::string::npos) << report;
    for (int p = 1; p <= pages; ++p) {
      Gray before, after;
      ASSERT_TRUE(Render(source, p, "before", &before));
      ASSERT_TRUE(Render(rewritten, p, "after", &after));
      // Equal sizes come first, since counting differing pixels means something only when both
      // images have the same layout.
      ASSERT_EQ(before.width, after.width);
      ASSERT_EQ(before.height, after.height);
      // The division is on whole numbers: an image of 612 by 792 has 484704 pixels, so 242 may
      // differ, and one with fewer than 2000 pixels may not differ at all.
      const size_t limit = before.pixels.size() / 2000;  // 0.05%
      // Counted in both directions, so the result doesn't rest on DifferentPixels being symmetric:
      // marks lost and marks added must both stay under the limit.
      EXPECT_LE(DifferentPixels(before, after), limit) << rewritten << " page " << p;
      EXPECT_LE(DifferentPixels(after, before), limit) << rewritten << " page " << p;
    }
    // pdftotext works out spaces and line breaks from glyph positions, so a tiny shift could
    // change them. With all white space dropped, the letters and their order are compared. The
    // cast is needed because isspace is undefined for negative char values.
    auto text = [&](const std::string& file) {
      std::string t = RunTool({"pdftotext", file, "-"});
      std::erase_if(t, [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
      return t;
    };
    // Covers the whole file, not just the pages rendered above; pages beyond the rewriting cap are
    // still in the saved document and must give the same text.
    EXPECT_EQ(text(source), text(rewritten));
  }
};

TEST_F(ContentWriterRoundTripTest, GeneratedPagesRenderAsBeforeOnceAndTwice) {
  std::string log;
  for (const char* script : {"make_writer_pages.py", "make_reader_pages.py"})
    ASSERT_EQ(lark_testing::RunProcess(
                  {"python3", std::string(LARK_SOURCE_DIR "/editing/tests/") + script, Folder()},
                  "", &log),
              0)
        << log;
  for (const std::string stem : {"writer_pages", "reader_pages"}) {
    // The generated file itself is never written to. The document is opened from its bytes under
    // another name, so the source can still be rendered for comparison after the save.
    const std::string source = Folder() + "/" + stem + ".pdf";
    PDDoc doc = OpenBytes(stem + "_in.pdf", lark_testing::ReadFile(source));
    ASSERT_NE(doc, nullptr);
    const int pages = PDDocGetNumPages(doc);
    // The count must equal the page count, so a page that was skipped because it couldn't be read
    // fails here too.
    EXPECT_EQ(RewritePages(doc, stem + "_1.pdf"), pages);
    ExpectSameRendering(source, File(stem + "_1.pdf").string(), pages);
    // What the writer wrote reads and writes again to the same rendering.
    PDDoc again = OpenBytes(stem + "_1_in.pdf", lark_testing::ReadFile(File(stem + "_1.pdf")));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(RewritePages(again, stem + "_2.pdf"), pages);
    // The second round is compared with the first round's output, not with the generated file, so
    // a failure here points at reading back what the writer wrote.
    ExpectSameRendering(File(stem + "_1.pdf").string(), File(stem + "_2.pdf").string(), pages);
  }
}

// Pages other programs made: groff output, images of every depth and kind, and the manuals the
// system carries (their first pages).
TEST_F(ContentWriterRoundTripTest, PagesOfOtherProgramsRenderAsBefore) {
  const std::vector<std::pair<std::string, int>> sources = OtherSources();
  int n = 0;
  for (const auto& [source, limit] : sources) {
    SCOPED_TRACE(source);
    // The sources are full paths, so a running number gives the working files their names:
    // other0.pdf, other0_again.pdf, other1.pdf and so on.
    const std::string stem = "other" + std::to_string(n++);
    PDDoc doc = OpenBytes(stem + "_in.pdf", lark_testing::ReadFile(source));
    ASSERT_NE(doc, nullptr);
    // The number of pages really rewritten, which then bounds the rendering comparison; for a
    // manual with a cap of 2 only its first two pages are rendered.
    const int pages = RewritePages(doc, stem + ".pdf", limit);
    ExpectSameRendering(source, File(stem + ".pdf").string(), pages);
    PDDoc again = OpenBytes(stem + "_again_in.pdf", lark_testing::ReadFile(File(stem + ".pdf")));
    ASSERT_NE(again, nullptr);
    // The same limit against the saved file must select the same number of pages as in the first
    // round.
    EXPECT_EQ(RewritePages(again, stem + "_again.pdf", limit), pages);
    ExpectSameRendering(File(stem + ".pdf").string(), File(stem + "_again.pdf").string(), pages);
  }
}

// Pages read element by element through a streaming reader and written back through a page
// writer draw as before and name their resources as the writer made them.
TEST_F(ContentWriterRoundTripTest, StreamingReaderAndWriterRewritePages) {
  std::vector<std::pair<std::string, int>> sources = OtherSources();
  // Put at the front on purpose: the check of resource names at the end of the loop applies to the
  // first source only.
  sources.emplace(sources.begin(), WriterPages(), 99);
  int n = 0;
  for (const auto& [source, limit] : sources) {
    SCOPED_TRACE(source);
    const std::string stem = "streamed" + std::to_string(n++);
    PDDoc doc = OpenBytes(stem + "_in.pdf", lark_testing::ReadFile(source));
    ASSERT_NE(doc, nullptr);
    const ASInt32 pages = std::min(PDDocGetNumPages(doc), limit);
    for (ASInt32 i = 0; i < pages; ++i) {
      PDPage page = PDDocAcquirePage(doc, i);
      EXPECT_EQ(RaisedBy([&] {
                  // Reader and writer work on the same page at once. The reader is destroyed
                  // before the writer is closed, because closing gives the page a new Contents
                  // stream in place of the one being read.
                  PDEReader reader = PDEReaderCreateFromPage(page);
                  PDEWriter writer = PDEWriterCreateForPage(page);
                  while (PDEObject element = PDEReaderGetNextElem(reader)) {
                    // A count of 1 means the element handed out belongs to the caller alone. It is
                    // released right after the writer has taken what it needs, so a page is never
                    // held in memory as a whole element list.
                    EXPECT_EQ(PDEObjectGetRefCount(element), 1);
                    PDEWriterAddElem(writer, element);
                    PDERelease(element);
                  }
                  // Once the reader has returned null, it must also say that nothing is left.
                  EXPECT_FALSE(PDEReaderHasMore(reader));
                  PDEReaderDestroy(reader);
                  PDEWriterClose(writer);
                }),
                0u)
          << "page " << i + 1;
      PDPageRelease(page);
    }
    ASSERT_EQ(RaisedBy([&] { PDDocSave(doc, kPDSaveFull, Path(stem + ".pdf"), nullptr, nullptr, nullptr); }),
              0u);
    ExpectSameRendering(source, File(stem + ".pdf").string(), pages);
    // n was already raised when the stem was made, so it is 1 during the first pass, the one over
    // the generated pages.
    if (n != 1) continue;
    // The generated pages name a font, graphic states, a property list and colour spaces.
    std::string json;
    lark_testing::RunProcess({"qpdf", "--json", File(stem + ".pdf").string()}, "", &json);
    // The closing quote is part of the search, so "/GS0" isn't satisfied by a longer name such as
    // "/GS01".
    for (const char* name : {"\"/T1_0\"", "\"/GS0\"", "\"/MC0\"", "\"/CS0\""})
      EXPECT_NE(json.find(name), std::string::npos) << name;
  }
}

TEST_F(ContentWriterRoundTripTest, StreamingObjectsKeepTheirStates) {
  PDDoc doc = NewDoc();
  ASSERT_NE(doc, nullptr);
  CosDoc cos = PDDocGetCosDoc(doc);
  // A reader over an empty stream has nothing; one over three elements hands them out in order.
  auto streamOf = [&](const std::string& text) {
    // The memory stream is opened over the buffer of text, which the caller's temporary string
    // keeps alive until this lambda has returned.
    ASStm data = ASMemStmOpenRead(text.data(), static_cast<int32_t>(text.size()));
    const CosObj stream = CosNewStream(cos, 1, data, 0, 0, CosNewDict(cos, 0), CosNewNull(),
                                       static_cast<ASInt32>(text.size()));
    ASStmClose(data);
    return stream;
  };
  PDEReader empty = PDEReaderCreate(streamOf(""), CosNewNull());
  EXPECT_FALSE(PDEReaderHasMore(empty));
  EXPECT_EQ(PDEReaderGetNextElem(empty), nullptr);
  PDEReaderDestroy(empty);
  // Four elements are expected: the stroked line up to S, the BMC marker, the EMC marker and the
  // filled rectangle.
  PDEReader reader = PDEReaderCreate(streamOf("0 0 m 1 1 l S /P BMC EMC 2 2 3 3 re f"), CosNewNull());
  std::vector<ASInt16> kinds;
  while (PDEObject element = PDEReaderGetNextElem(reader)) {
    kinds.push_back(PDEObjectGetType(element));
    PDERelease(element);
  }
  PDEReaderDestroy(reader);
  // Read a piece at a time, marked content comes as its two markers.
  EXPECT_EQ(kinds, (std::vector<ASInt16>{kPDEPath, kPDEBeginContainer, kPDEEndContainer, kPDEPath}));
  // An integer object isn't a stream, so creating the reader must raise. The same code is expected
  // below when an element is added to a writer that is already written out.
  EXPECT_EQ(RaisedBy([&] { PDEReaderCreate(CosNewInteger(cos, 0, 1), CosNewNull()); }),
            0x40000003u);

  // A short parameter block reads as zeros beyond its end (here: from the box on), a long one
  // is cut.
  PDEContentAttrs attrs{};
  attrs.flags = kPDEFormMatrix;
  // The order here is left, top, right, bottom, while a BBox array in the file holds left, bottom,
  // right, top. The top of 50 is therefore looked for at index 3 below.
  attrs.bbox = {0, Fix(50), Fix(40), 0};
  attrs.matrix = {Fix(2), 0, 0, Fix(2), 0, 0};
  const ASUns32 full = sizeof attrs;
  const ASUns32 beforeBox = offsetof(PDEContentAttrs, bbox);
  for (const ASUns32 size : {full, beforeBox, 200u}) {
    SCOPED_TRACE(size);
    // The block always has room for the full structure, even when a shorter size is passed. In the
    // short case the real box and matrix thus lie just past the stated end, and zeros in the
    // output show that the writer kept to the size instead of reading on.
    std::vector<char> block(std::max<size_t>(size, sizeof attrs), 0);
    std::memcpy(block.data(), &attrs, sizeof attrs);
    PDEWriter writer = PDEWriterCreateWithParams(cos, block.data(), size);
    PDEObject path = PDEPathCreate();
    PDEPathAddSegment(path, kPDERect, 0, 0, Fix(5), Fix(5), 0, 0);
    PDEPathSetPaintOp(path, kPDEFill);
    PDEWriterAddElem(writer, path);
    EXPECT_EQ(PDEObjectGetRefCount(path), 1);  // the writer keeps none
    PDERelease(path);
    CosObj contents, resources;
    PDEWriterWriteOut(writer, kPDEWriteAsForm, nullptr, nullptr, &contents, &resources);
    const CosObj dict = CosStreamDict(contents);
    // The flag asking for a matrix lies before the cut and the box and matrix after it, so with
    // the short block both read as 0 instead of 50 and 2.
    EXPECT_EQ(CosFixedValue(CosArrayGet(CosDictGet(dict, Atom("BBox")), 3)),
              size == beforeBox ? 0 : Fix(50));
    EXPECT_EQ(CosFixedValue(CosArrayGet(CosDictGet(dict, Atom("Matrix")), 0)),
              size == beforeBox ? 0 : Fix(2));
    // Written out: no more elements, and closing writes nothing more.
    PDEObject late = PDEPathCreate();
    EXPECT_EQ(RaisedBy([&] { PDEWriterAddElem(writer, late); }), 0x40000003u);
    PDERelease(late);
    PDEWriterClose(writer);
  }

  // A page writer closed at once leaves the page a new empty stream and resources.
  PDPage page = nullptr;
  ASSERT_EQ(RaisedBy([&] {
              const ASFixedRect box = {0, Fix(100), Fix(100), 0};
              page = PDDocCreatePage(doc, -1, box);
              PDEWriterClose(PDEWriterCreateForPage(page));
            }),
            0u);
  const CosObj contents = CosDictGet(PDPageGetCosObj(page), Atom("Contents"));
  EXPECT_EQ(CosObjGetType(contents), CosStream);
  ASStm data = CosStreamOpenStm(contents, kCosOpenDecoded);
  char byte = 0;
  // Reading one byte from the decoded stream returns a count of 0, which shows that the stream
  // exists but has no content.
  EXPECT_EQ(ASStmRead(&byte, 1, 1, data), 0u);
  ASStmClose(data);
  EXPECT_EQ(CosObjGetType(CosDictGet(PDPageGetCosObj(page), Atom("Resources"))), CosDict);
  PDPageRelease(page);
}

// A page with annotations placed as forms on a page of another document draws as the page with
// its shown annotations did; the copy made on the way leaves the target's pages as they were.
TEST_F(ContentWriterRoundTripTest, APagePlacedAsFormsDrawsWithItsAnnotations) {
  // Flags 4 is the Print bit; 6 adds the Hidden bit, so the blue square must not show. The
  // circle's matrix turns its 10 by 20 box into one 20 wide and 10 high, which fits the 100 by 50
  // rectangle at a scale of 5, so a matrix that is ignored or applied wrongly changes the picture.
  const std::string bytes = lark_testing::RunPython(
      "import sys\n"
      "sys.path.insert(0, '" LARK_SOURCE_DIR "/testing')\n"
      "import pdfgen\n"
      "doc = pdfgen.annotation_document([\n"
      "    {'subtype': 'Square', 'rect': (100, 600, 200, 700), 'flags': 4, 'ap': (1, 0, 0)},\n"
      "    {'subtype': 'Square', 'rect': (300, 600, 400, 700), 'flags': 6, 'ap': (0, 0, 1)},\n"
      "    {'subtype': 'Circle', 'rect': (450, 100, 550, 150), 'flags': 4, 'ap': (1, 0.5, 0),\n"
      "     'bbox': (0, 0, 10, 20), 'matrix': (0, 1, -1, 0, 0, 0)}],\n"
      "    content=b'0 0 0 rg 50 50 100 20 re f 0 0 1 RG 4 w 50 500 m 500 500 l S')\n"
      "sys.stdout.buffer.write(doc)\n");
  lark_testing::WriteFile(Folder() + "/annotated.pdf", bytes);
  PDDoc source = OpenBytes("annotated_in.pdf", bytes);
  ASSERT_NE(source, nullptr);
  PDDoc target = NewDoc();
  ASSERT_NE(target, nullptr);
  CosDoc cos = PDDocGetCosDoc(target);
  PDEContent content = PDEContentCreate();
  // Frees the content on every way out, including the returns hidden in the ASSERT macros. It
  // holds its own copy of the handle, so it has to be updated whenever content is replaced.
  struct Release {
    PDEContent c;
    ~Release() { PDERelease(c); }
  } release{content};
  const ASFixedRect letter = {0, Fix(792), Fix(612), 0};
  PDPage page = nullptr;
  ASSERT_EQ(RaisedBy([&] { page = PDDocCreatePage(target, -1, letter); }), 0u);
  // The list has no length of its own; the entry of -1 ends it.
  const ASAtom squares[] = {Atom("Square"), static_cast<ASAtom>(-1)};
  // The order matters: the filtered pass is only counted and dropped, while the result of the
  // second pass, with no filter, is kept and written to the page. The casts give both entries the
  // one type that the braced list needs.
  for (const ASAtom* subtypes : {static_cast<const ASAtom*>(squares), static_cast<const ASAtom*>(nullptr)}) {
    PDPage from = PDDocAcquirePage(source, 0);
    // The listed subtypes only, then all: the hidden square never.
    PDEContent placed = PDEContentCreate();
    EXPECT_EQ(RaisedBy([&] {
                PDEContentAddPageAsForms(placed, -1, cos, from, nullptr, subtypes, 0, nullptr);
              }),
              0u);
    PDPageRelease(from);
    // The page's own content is one form and each shown annotation another: page and red square
    // make 2, and the circle brings it to 3.
    EXPECT_EQ(PDEContentGetNumElems(placed), subtypes ? 2 : 3);
    for (ASInt32 i = 0; i < PDEContentGetNumElems(placed); ++i)
      EXPECT_EQ(PDEObjectGetType(PDEContentGetElem(placed, i)), kPDEForm);
    EXPECT_EQ(PDDocGetNumPages(target), 1);
    if (subtypes) {
      PDERelease(placed);
      continue;
    }
    // The earlier content is released first, then both the variable and the guard take the new
    // handle, so each content is released exactly once.
    PDERelease(content);
    release.c = content = placed;
  }
  ASSERT_EQ(RaisedBy([&] {
              CosObj stream, res;
              PDEContentToCosObj(content, 0, nullptr, 0, cos, nullptr, &stream, &res);
              CosDictPut(PDPageGetCosObj(page), Atom("Contents"), stream);
              CosDictPut(PDPageGetCosObj(page), Atom("Resources"), res);
            }),
            0u);
  PDPageRelease(page);
  ASSERT_EQ(RaisedBy([&] { PDDocSave(target, kPDSaveFull, Path("placed.pdf"), nullptr, nullptr, nullptr); }),
            0u);
  ExpectSameRendering(Folder() + "/annotated.pdf", File("placed.pdf").string(), 1);
}

TEST_F(ContentWriterRoundTripTest, MergedFormsDrawAsTheFormsPlacedAndClipped) {
  // Page 1 draws the two forms at their placements; page 2 draws the merged form.
  std::string log;
  // Both forms draw beyond their boxes, so a merge that loses the clipping shows up: the red
  // rectangle runs from -20 to 180 across a box of 0 to 100. The second form also has a matrix of
  // its own: its origin moves to (10, 0) and then, doubled and shifted by 300, lands at (320,
  // 300).
  const std::string bytes = lark_testing::RunPython(
      "import sys\n"
      "sys.path.insert(0, '" LARK_SOURCE_DIR "/testing')\n"
      "import pdfgen\n"
      "f1 = pdfgen.stream_object(b'/Type /XObject /Subtype /Form /BBox [0 0 100 100]',\n"
      "    b'1 0 0 rg -20 -20 200 60 re f 0 0 1 RG 4 w 0 0 m 150 150 l S')\n"
      "f2 = pdfgen.stream_object(b'/Type /XObject /Subtype /Form /BBox [0 0 50 50] '\n"
      "    b'/Matrix [1 0 0 1 10 0]', b'0 0.6 0 rg 25 25 m 80 25 l 25 90 l h f')\n"
      "xobjects = b'<< /XObject << /F1 3 0 R /F2 4 0 R >> >>'\n"
      "pages = [{'width': 612, 'height': 792, 'resources': xobjects,\n"
      "          'content': b'q 1 0 0 1 100 500 cm /F1 Do Q q 2 0 0 2 300 300 cm /F2 Do Q'},\n"
      "         {'width': 612, 'height': 792, 'content': b'/M Do'}]\n"
      "sys.stdout.buffer.write(pdfgen.build_shared_pdf([f1, f2], pages))\n",
      "");
  PDDoc doc = OpenBytes("merge_in.pdf", bytes);
  ASSERT_NE(doc, nullptr);
  CosDoc cos = PDDocGetCosDoc(doc);
  // The object numbers are those in the XObject dictionary of page 1, and the matrices repeat the
  // operands of its two cm operators. They must change together, or the two pages no longer show
  // the same thing.
  const PDPlacedForm placed[2] = {
      {CosDocGetObjByID(cos, 3), {Fix(1), 0, 0, Fix(1), Fix(100), Fix(500)}},
      {CosDocGetObjByID(cos, 4), {Fix(2), 0, 0, Fix(2), Fix(300), Fix(300)}}};
  const ASFixedRect box = {0, Fix(792), Fix(612), 0};
  CosObj merged = CosNewNull();
  ASSERT_EQ(RaisedBy([&] { merged = PDMergeFormXObjects(cos, &box, placed, 2); }), 0u);
  EXPECT_EQ(CosNameValue(CosDictGet(CosStreamDict(merged), Atom("Subtype"))), Atom("Form"));
  // Index 1 is the second page. Its content is just "/M Do" and it was generated without
  // resources, so the merged form has to be entered under the name M before the save.
  PDPage page = PDDocAcquirePage(doc, 1);
  const CosObj resources = CosNewDict(cos, 0);
  const CosObj xobjects = CosNewDict(cos, 0);
  CosDictPut(xobjects, Atom("M"), merged);
  CosDictPut(resources, Atom("XObject"), xobjects);
  CosDictPut(PDPageGetCosObj(page), Atom("Resources"), resources);
  PDPageRelease(page);
  ASSERT_EQ(RaisedBy([&] { PDDocSave(doc, kPDSaveFull, Path("merged.pdf"), nullptr, nullptr, nullptr); }),
            0u);
  const std::string file = File("merged.pdf").string();
  EXPECT_TRUE(QpdfCheck(file, &log)) << log;
  Gray placedForms, mergedForm;
  ASSERT_TRUE(Render(file, 1, "placed", &placedForms));
  ASSERT_TRUE(Render(file, 2, "merged", &mergedForm));
  const size_t limit = placedForms.pixels.size() / 2000;
  // Page 1 and page 2 are of one size, and the comparison again runs both ways, so a mark missing
  // from either page counts.
  EXPECT_LE(DifferentPixels(placedForms, mergedForm), limit);
  EXPECT_LE(DifferentPixels(mergedForm, placedForms), limit);
  // The forms drew something: the comparison is not of two blank pages.
  EXPECT_LT(*std::min_element(mergedForm.pixels.begin(), mergedForm.pixels.end()), 128);
}

TEST_F(ContentWriterRoundTripTest, ThePageContentCacheStoresPagesThroughTheWriter) {
  const std::string source = WriterPages();
  PDDoc doc = OpenBytes("cache_in.pdf", lark_testing::ReadFile(source));
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(RaisedBy([] { PageContentCacheInit(); }), 0u);
  // Ends the cache when the test is left, also by a failed ASSERT, and checks that ending it
  // raises nothing.
  struct CacheEnd {
    ~CacheEnd() { EXPECT_EQ(RaisedBy([] { PageContentCacheTerminate(); }), 0u); }
  } cacheEnd;
  const ASInt32 pages = PDDocGetNumPages(doc);
  const ASAtom flate = Atom("FlateDecode");
  for (ASInt32 i = 0; i < pages; ++i) {
    PDPage page = PDDocAcquirePage(doc, i);
    ASSERT_EQ(RaisedBy([&] {
                // ASSERT inside a lambda returns from the lambda only: with no content the filter,
                // store and release steps are skipped, and the test goes on to the checks on the
                // page.
                ASSERT_NE(PageContentAcquire(page, nullptr), nullptr);
                // The filters are set before the store, since it is the store that writes the
                // stream whose Filter is checked below. The release comes last, to match the
                // acquire.
                PageContentSetFilters(page, 1, &flate);
                PageContentStoreNow(page, nullptr);
                PageContentRelease(page, nullptr);
              }),
              0u)
        << "page " << i + 1;
    // Looked up again after the store, so the check sees what the page now refers to. A single
    // filter is expected as a plain name, not as an array with one entry.
    const CosObj contents = CosDictGet(PDPageGetCosObj(page), Atom("Contents"));
    EXPECT_EQ(CosObjGetType(contents), CosStream);
    EXPECT_EQ(CosNameValue(CosDictGet(CosStreamDict(contents), Atom("Filter"))), flate);
    PDPageRelease(page);
  }
  ASSERT_EQ(RaisedBy([&] { PDDocSave(doc, kPDSaveFull, Path("cache.pdf"), nullptr, nullptr, nullptr); }),
            0u);
  // Compared with the generated file on every page, so storing through the cache is held to the
  // same limits as writing directly.
  ExpectSameRendering(source, File("cache.pdf").string(), pages);
}

}  // namespace content_writer_roundtrip_test
