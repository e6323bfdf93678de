// Editable-font tests: documents whose objects 3, 4, ... are font dictionaries (and what they
// name), written by testing/pdfgen.py; the thread's font set of the system-font tests, so named
// CMaps are found.
#pragma once

#include <string>
#include <vector>

#include "cos/cos_streams.h"
#include "editing/fonts/pde_font.h"
#include "editing/tests/sys_font_env.h"
#include "test_support.h"

namespace pdefont_test {

using sysfont_test::A;
using sysfont_test::kBadParm;
using sysfont_test::T;

// The bytes of a one-page document whose objects 3, 4, ... are the bodies in order; a body
// "stream:<dictionary entries>|<data>" is a stream.
inline std::string FontFixtureBytes(const std::vector<std::string>& bodies) {
  std::string input;
  for (size_t i = 0; i < bodies.size(); ++i) input += (i ? "\n%%%%\n" : "") + bodies[i];
  return lark_testing::RunPython(
      "import sys\n"
      "sys.path.insert(0, '" LARK_SOURCE_DIR "/testing')\n"
      "import pdfgen\n"
      "objects = []\n"
      "for body in sys.stdin.buffer.read().split(b'\\n%%%%\\n'):\n"
      "    if body.startswith(b'stream:'):\n"
      "        entries, data = body[7:].split(b'|', 1)\n"
      "        objects.append(pdfgen.stream_object(entries, data))\n"
      "    else:\n"
      "        objects.append(body)\n"
      "sys.stdout.buffer.write(pdfgen.build_shared_pdf(objects, [{}]))\n",
      input);
}

// The decoded bytes of a stream.
inline std::string StreamText(CosObj stream) {
  std::string out;
  ASStm stm = CosStreamOpenStm(stream, kCosOpenDecoded);
  char piece[4096];
  for (uint32_t n; (n = ASStmRead(piece, 1, sizeof piece, stm)) > 0;) out.append(piece, n);
  ASStmClose(stm);
  return out;
}

class FontTest : public sysfont_test::EngineSysFontTest {
 protected:
  void SetUp() override {
    EngineSysFontTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    StartFontSet();
  }
  void TearDown() override {
    for (PDEFont font : fonts_) PDERelease(font);
    fonts_.clear();
    EngineSysFontTest::TearDown();
  }

  PDDoc Doc(const std::vector<std::string>& bodies) {
    return OpenBytes("fonts" + std::to_string(++docs_) + ".pdf", FontFixtureBytes(bodies));
  }
  static CosObj Obj(PDDoc doc, int number) {
    return CosDocGetObjByID(PDDocGetCosDoc(doc), static_cast<ASUns32>(number));
  }
  // The font of object `number`, released at tear-down; null (with the code) when creation raises.
  PDEFont Font(PDDoc doc, int number, ASErrorCode* code = nullptr,
               ASUns32 flags = kPDEFontFromDict) {
    PDEFont font = nullptr;
    const CosObj dict = Obj(doc, number);
    const ASErrorCode raised = RaisedBy([&] { font = PDEFontNewFromCosDict(dict, flags); });
    if (code)
      *code = raised;
    else
      EXPECT_EQ(raised, 0u) << "object " << number;
    if (font) fonts_.push_back(font);
    return font;
  }
  static PDEFontAttrsRec Attrs(PDEFont font) {
    PDEFontAttrsRec rec{};
    EXPECT_EQ(RaisedBy([&] { PDEFontGetAttrsRec(font, &rec, sizeof rec); }), 0u);
    return rec;
  }
  static ASInt32 Width(PDEFont font, const std::string& bytes) {
    ASInt32 width = 0;
    EXPECT_EQ(RaisedBy([&] {
                width = PDEFontGetStringWidth(font, reinterpret_cast<const ASUns8*>(bytes.data()),
                                              static_cast<ASInt32>(bytes.size()));
              }),
              0u);
    return width;
  }

  std::vector<PDEFont> fonts_;
  int docs_ = 0;
};

}  // namespace pdefont_test
