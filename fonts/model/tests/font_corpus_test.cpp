// Fonts of real files made by other producers, against pdffonts: every font it lists is acquired
// from its object with the same name and kind, with widths and metrics and no problem recorded.
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fonts/model/tests/font_test_env.h"
#include "support/core/as_atoms.h"

namespace {

using FontCorpusTest = FontDocTest;

struct Listed {
  std::string name, type;
  int object = 0;
};

// Gives an empty list when the pipe cannot be opened or the tool is missing, since the shell's
// message is discarded; the test takes an empty list as a reason to skip.
std::vector<Listed> Pdffonts(const std::string& path) {
  std::vector<Listed> fonts;
  FILE* pipe = popen(("pdffonts " + path + " 2>/dev/null").c_str(), "r");
  if (!pipe) return fonts;
  char line[512];
  int row = 0;
  while (fgets(line, sizeof line, pipe)) {
    // The first two rows are the column titles and the rule beneath them.
    if (row++ < 2) continue;
    const std::string text(line);
    if (text.size() < 86) continue;
    Listed l;
    l.name = text.substr(0, text.find(' '));
    // The type is cut out by column and not by word, because a type such as "CID TrueType"
    // contains a blank. The padding on the right is then trimmed.
    l.type = text.substr(37, 17);
    l.type.erase(l.type.find_last_not_of(' ') + 1);
    // The object number is the second word from the end.
    std::istringstream words(text);
    std::vector<std::string> all;
    for (std::string w; words >> w;) all.push_back(w);
    if (all.size() < 2) continue;
    // A row ends with object and generation number, so "12 0" gives 12.
    l.object = std::stoi(all[all.size() - 2]);
    fonts.push_back(l);
  }
  pclose(pipe);
  return fonts;
}

PDDoc OpenFile(const std::string& path) {
  ASFileSys fs = ASGetDefaultFileSys();
  ASPathName name = ASFileSysCreatePathName(fs, ASAtomFromString("Cstring"), path.c_str(), nullptr);
  PDDoc doc = nullptr;
  const ASErrorCode code = RaisedBy([&] { doc = PDDocOpen(name, fs, nullptr, nullptr, 1); });
  // RaisedBy turns an error into a code, so the path name is released whether or not the document
  // opened. After a failure the result is null.
  ASFileSysReleasePathName(fs, name);
  EXPECT_EQ(code, 0u);
  return doc;
}

TEST_F(FontCorpusTest, FontsOfOtherProducersMatchPdffonts) {
  int checked = 0;
  for (const char* file : {"cairo.pdf", "gs_a.pdf", "gs_b.pdf", "libreoffice.pdf", "pdftex.pdf"}) {
    SCOPED_TRACE(file);
    const std::string path = std::string(LARK_SOURCE_DIR "/testing/fonts/corpus/") + file;
    const std::vector<Listed> listed = Pdffonts(path);
    if (listed.empty()) GTEST_SKIP() << "pdffonts not installed";
    PDDoc doc = OpenFile(path);
    ASSERT_TRUE(doc);
    docs_.push_back(doc);
    // The fonts of the pages' resources, by object number.
    std::map<ASUns32, PDFont> byObject;
    for (ASInt32 i = 0; i < PDDocGetNumPages(doc); ++i) {
      // Resources may be inherited from a parent node of the page tree, so the page's own
      // dictionary is not enough.
      CosObj fonts = CosDictGet(
          PDPageTreeGetInheritedAttr(PDDocGetPageObjByNum(doc, i), ASAtomFromString("Resources")),
          ASAtomFromString("Font"));
      // The callback is a lambda without captures, so the map and the font table reach it through
      // the data pointer.
      struct Walk {
        std::map<ASUns32, PDFont>* out;
        DocResourcesRec* res;
      } walk{&byObject, Res(doc)};
      if (CosObjGetType(fonts) != CosDict) continue;
      ASSERT_EQ(RaisedBy([&] {
                  CosObjEnum(
                      fonts,
                      [](CosObj, CosObj value, void* data) -> ASBool {
                        // The acquire call gives a handle that is looked up in the document's
                        // table. A font used on several pages has one object number and so one
                        // entry in the map.
                        auto* w = static_cast<Walk*>(data);
                        (*w->out)[CosObjGetFileNumber(value)] = DocResourcesRecGetFont(
                            w->res, PDFontAcquireFromCosObj(w->res, value, nullptr));
                        return 1;
                      },
                      &walk);
                }),
                0u);
    }
    for (const Listed& l : listed) {
      SCOPED_TRACE(l.name);
      // A number missing from the map yields a null font, which the next line reports.
      PDFont f = byObject[static_cast<ASUns32>(l.object)];
      ASSERT_TRUE(f);
      EXPECT_EQ(ASAtomGetString(f->name), l.name);
      const std::string subtype = ASAtomGetString(f->subtype);
      // Rows whose type starts with CID are composite fonts: a Type0 font with one CID descendant
      // and codeKind 2 instead of 1.
      if (l.type.rfind("CID", 0) == 0) {
        EXPECT_EQ(subtype, "Type0");
        ASSERT_EQ(f->descendantCount, 1);
        EXPECT_TRUE(PDFontIsCIDFont(f->descendants[0]));
        EXPECT_EQ(f->codeKind, 2);
        PDCIDMetrics* m = nullptr;
        ASSERT_EQ(RaisedBy([&] { m = PDCIDMetricsBuild(f->descendants[0]); }), 0u);
        PDCIDMetricsFree(m);
      } else {
        // Other variants, such as "Type 1C", still have the subtype Type1 in the font dictionary.
        EXPECT_EQ(subtype, l.type == "TrueType" ? "TrueType" : "Type1");
        EXPECT_EQ(f->codeKind, 1);
        ASInt16 widths[256];
        ASSERT_EQ(RaisedBy([&] { EXPECT_EQ(PDFontGetWidths(f, widths), 1); }), 0u);
      }
      PDFontMetrics m{};
      EXPECT_EQ(RaisedBy([&] { PDFontGetDefaultMetrics(f, &m, sizeof m); }), 0u);
      EXPECT_GT(m.ascent, 0);
      ++checked;
    }
    EXPECT_TRUE(Problems(doc).empty());
  }
  // Guards against a run that passes because hardly any rows were parsed.
  EXPECT_GE(checked, 10);
}

}  // namespace
