// Optional-content tests: documents written from object bodies into a temporary folder and opened,
// with their optional-content record at hand.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cos/cos_parser.h"
#include "document/pd_doc.h"
#include "document/tests/docsave_env.h"
#include "optional-content/pd_oc_context.h"
#include "support/streams/as_stm_adaptor.h"

namespace oc_test {

inline ASAtom A(const char* text) { return ASAtomFromString(text); }

// Object numbers of the documents OCDoc writes.
constexpr int kA = 4, kB = 5, kC = 6;

class OCTest : public docsave_test::DocSaveTest {
 protected:
  // A one-page document: `catalog` holds more catalog entries, `objects` are numbered from 4.
  PDDoc OCDoc(const std::string& catalog, std::vector<std::string> objects = {},
              const std::string& name = "oc.pdf") {
    std::vector<std::string> all = {"<< /Type /Catalog /Pages 2 0 R " + catalog + " >>",
                                    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"};
    all.insert(all.end(), objects.begin(), objects.end());
    doc_ = OpenBytes(name, docsave_test::BuildPdf(all));
    return doc_;
  }
  // Groups A, B and C (objects 4, 5, 6) listed in OCGs, D holding `d`, then `more` objects.
  PDDoc ABC(const std::string& d = "", std::vector<std::string> more = {},
            const std::string& extraProps = "") {
    std::vector<std::string> objects = {"<< /Type /OCG /Name (A) >>", "<< /Type /OCG /Name (B) >>",
                                        "<< /Type /OCG /Name (C) >>"};
    objects.insert(objects.end(), more.begin(), more.end());
    return OCDoc(
        "/OCProperties << /OCGs [4 0 R 5 0 R 6 0 R] /D << " + d + " >> " + extraProps + " >>",
        objects);
  }
  CosDoc Cos() const { return PDDocGetCosDoc(doc_); }
  OCProperties* Props() const { return PDDocGetOCProperties(doc_); }
  CosObj Obj(int number) const { return CosDocGetObjByID(Cos(), static_cast<ASUns32>(number)); }
  _t_PDOCG* OCG(int number) const { return Props()->FindOCG(Obj(number)); }
  // A direct dictionary parsed from text in the document.
  CosObj Dict(const std::string& entries) {
    CosObj dict = CosNewNull();
    EXPECT_EQ(RaisedBy([&] { dict = ParseIn(entries); }), 0u);
    return dict;
  }
  CosObj ParseIn(const std::string& text) {
    ASIOStm stream = ASIOMemRdStmNew(text.data(), static_cast<int32_t>(text.size()));
    CosTokenStream tokens(stream);
    return CosParseObject(tokens, false)->ToCosObj(Cos(), false, stream);
  }

  PDDoc doc_ = nullptr;
};

}  // namespace oc_test
