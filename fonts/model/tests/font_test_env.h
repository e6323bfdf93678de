// Documents with font dictionaries written as PDF text and opened through the document layer,
// and a text decoder of the tests' own over the widths builders (the decoders' part is not
// built yet).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "cos/tests/cos_open_env.h"
#include "document/pd_doc.h"
#include "fonts/model/pd_font.h"
#include "frame/colour/colour_state.h"
#include "frame/core/core_globals.h"
#include "postscript/port/doc_resources.h"

// The tests' text decoder (font_test_decoder.cpp) keeps what it made until this is called.
void FreeTestDecoders();

class FontDocTest : public CosTest {
 protected:
  void SetUp() override {
    CosTest::SetUp();
    ASSERT_EQ(RaisedBy([] {
                CoreEnsureThreadGlobals();
                Notify_Init();
              }),
              0u);
  }
  void TearDown() override {
    FreeTestDecoders();
    for (PDDoc doc : docs_) RaisedBy([&] { PDDocClose(doc); });
    docs_.clear();
    files_.clear();
    RaisedBy([] {
      Notify_Terminate();
      CoreDestroyThreadGlobals();
    });
    CosTest::TearDown();
  }

  // A document whose objects 10, 11, ... are the given bodies ("stream:<dict>|<data>" makes a
  // stream); the catalog, pages and one page come first.
  PDDoc Open(const std::vector<std::string>& bodies) {
    lastText_ = PdfOnePageWith(bodies);
    return OpenText(lastText_);
  }
  // A document of the given file text, closed with the fixture.
  PDDoc OpenText(const std::string& text) {
    ASFileClasses::File file = CosTestFile(text);
    files_.push_back(file);
    PDDoc doc = nullptr;
    EXPECT_EQ(RaisedBy([&] {
                doc = PDDocOpenFromASFile(ASFileClassesGetHandle(file), nullptr, nullptr, 1);
              }),
              0u);
    if (doc) docs_.push_back(doc);
    return doc;
  }
  static CosObj Obj(PDDoc doc, int number) {
    return CosDocGetObjByFileNumber(PDDocGetCosDoc(doc), static_cast<ASUns32>(number));
  }
  static DocResourcesRec* Res(PDDoc doc) { return PDDocGetResourcesRec(doc); }
  // Acquires object n as a font; the code raised, 0 on success.
  static ASErrorCode Acquire(PDDoc doc, int number, PDFont* out) {
    *out = nullptr;
    return RaisedBy([&] {
      *out = DocResourcesRecGetFont(Res(doc),
                                    PDFontAcquireFromCosObj(Res(doc), Obj(doc, number), nullptr));
    });
  }
  static PDFont AcquireOk(PDDoc doc, int number) {
    PDFont font = nullptr;
    EXPECT_EQ(Acquire(doc, number, &font), 0u);
    return font;
  }
  static std::vector<ASErrorCode> Problems(PDDoc doc) {
    std::vector<ASErrorCode> codes;
    for (ASInt32 i = 0; i < doc->warningCount; ++i) codes.push_back(doc->warnings[i].code);
    return codes;
  }
  static std::string ProblemText(PDDoc doc, ASInt32 i) {
    if (i >= doc->warningCount || !doc->warnings[i].text) return "";
    char* utf8 = reinterpret_cast<char*>(ASTextGetUnicodeCopy(doc->warnings[i].text, kUTF8));
    std::string s = utf8 ? utf8 : "";
    ASFree(utf8);
    return s;
  }

  std::vector<PDDoc> docs_;
  std::vector<ASFileClasses::File> files_;
  std::string lastText_;  // the text of the document opened last
};
