// Test environment of Type 3 fonts: documents whose fonts and glyph procedures are written as PDF
// text, a machine viewing one context over the document, and its reported content errors.
#pragma once

#include <string>
#include <vector>

#include "imaging/text/pd_type3_cache.h"
#include "imaging/tests/text_layout_env.h"

// A stream object body.
inline std::string StreamBody(const std::string& data, const std::string& dict = "") {
  return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream";
}

// A Type 3 font; object numbers 10 + i of the bodies given to Open.
inline std::string Type3FontBody(const std::string& charProcs, const std::string& extra = "",
                                 const std::string& encoding = "<< /Differences [65 /A /B] >>",
                                 const std::string& matrix = "[0.001 0 0 0.001 0 0]") {
  return "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 0 0] /FontMatrix " + matrix +
         " /CharProcs " + charProcs + (encoding.empty() ? "" : " /Encoding " + encoding) +
         " /FirstChar 65 /LastChar 66 /Widths [100 100] " + extra + " >>";
}

inline const std::string kGlyphA = "100 0 d0 0 0 m 100 0 l 100 200 l f";

class Type3Test : public TextRunTest {
 protected:
  void OpenFonts(const std::vector<std::string>& bodies) {
    Open(bodies);
    machine_->errorProc = &Type3Test::Record;
    machine_->errorData = this;
  }
  PDFont Font(int number) {
    ASUns16 index = 0xFFFF;
    EXPECT_EQ(RaisedBy([&] {
                index = PDFontAcquireFromCosObj(
                    PDDocGetResourcesRec(doc_),
                    CosDocGetObjByFileNumber(PDDocGetCosDoc(doc_), number), nullptr);
              }),
              0u);
    return DocResourcesRecGetFont(PDDocGetResourcesRec(doc_), index);
  }
  // Borrowed: the font's record (made on first use).
  Type3FontRec* Rec(PDFont font) {
    SmartPointer<Type3Font> held;
    EXPECT_EQ(RaisedBy([&] { held = PDFontAcquireType3Font(font); }), 0u);
    return Type3FontRecOf(held);
  }
  ASUns16 Compile(PDFont font, const std::string& codes) {
    ASUns16 result = 0xFFFF;
    EXPECT_EQ(RaisedBy([&] {
                result = IPMachineCompileType3Glyphs(machine_.get(), font,
                                                     reinterpret_cast<const ASUns8*>(codes.data()),
                                                     static_cast<ASInt32>(codes.size()));
              }),
              0u);
    return result;
  }
  std::vector<ASErrorCode> errors_;

 private:
  static ASInt16 Record(void* data, ASErrorCode code, const char*) {
    static_cast<Type3Test*>(data)->errors_.push_back(code);
    return 1;
  }
};
