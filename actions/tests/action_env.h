// Action tests over documents written by testing/pdfgen.py: a source with pages, threads, optional
// content groups and a link, a target with threads of the same titles, a plain target; actions
// made from PDF text in the source ("@i" stands for page i), and a compact text of what a paste
// wrote.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "actions/pd_action_data.h"
#include "actions/pd_action_handlers.h"
#include "annotations/tests/annot_fixture_env.h"
#include "cos/cos_parser.h"
#include "cos/cos_save.h"
#include "document/pd_doc.h"
#include "document/pd_page.h"
#include "document/pd_perm.h"
#include "document/pd_security.h"
#include "support/streams/as_stm_adaptor.h"

namespace action_test {

inline ASAtom A(const char* text) { return ASAtomFromString(text); }

// source.pdf: 3 pages; groups g1, g2, g3 (objects 3, 4, 5) at OCGs 0, 2, 1; thread "Story"
// (6) with beads 7 (page 0) and 8 (page 1); thread "St" in UTF-16 (9) with bead 10; a Link (11)
// on page 0 whose A is a GoTo (12) with Next a URI (13).
// target.pdf: 3 pages; threads "Other" (3), "Story" (5, beads 6 and 7), UTF-16 "St" (8, bead 9).
// plain.pdf: 3 pages, nothing else. again.pdf: a copy of source.pdf (a path opens one document).
inline const char kActionFixtures[] = R"py(import sys
sys.path.insert(0, sys.argv[2])
import pdfgen
out = sys.argv[1]
def doc(name, bodies, fields, catalog=b""):
    first = 3 + len(bodies)
    numbers = [first + 1 + 2 * i for i in range(len(fields))]
    def fill(body):
        for i, n in enumerate(numbers):
            body = body.replace(b"@%d" % i, b"%d 0 R" % n)
        return body
    data = pdfgen.build_shared_pdf([fill(b) for b in bodies],
        [{"width": 200, "height": 200, "fields": f} for f in fields], catalog_entries=catalog)
    open(out + "/" + name, "wb").write(data)
def bead(thread, nxt, prev, page):
    return b"<< /Type /Bead /T %d 0 R /N %d 0 R /V %d 0 R /P @%d /R [0 0 10 10] >>" % (
        thread, nxt, prev, page)
def thread(title, first):
    return b"<< /Type /Thread /I << /Title %s >> /F %d 0 R >>" % (title, first)
doc("source.pdf", [
    b"<< /Type /OCG /Name (g1) >>", b"<< /Type /OCG /Name (g2) >>", b"<< /Type /OCG /Name (g3) >>",
    thread(b"(Story)", 7), bead(6, 8, 8, 0), bead(6, 7, 7, 1),
    thread(b"<FEFF00530074>", 10), bead(9, 10, 10, 0),
    b"<< /Type /Annot /Subtype /Link /Rect [10 10 50 30] /P @0 /A 12 0 R >>",
    b"<< /S /GoTo /D [@2 /XYZ null null 0] /Next 13 0 R >>",
    b"<< /S /URI /URI (http://example.org/) >>",
], [b"/Annots [11 0 R] /B [7 0 R 10 0 R]", b"/B [8 0 R]", b""],
    catalog=b"/OCProperties << /OCGs [3 0 R 5 0 R 4 0 R] /D << /ON [3 0 R 4 0 R 5 0 R] >> >>"
            b" /Threads [6 0 R 9 0 R]")
doc("target.pdf", [
    thread(b"(Other)", 4), bead(3, 4, 4, 0),
    thread(b"(Story)", 6), bead(5, 7, 7, 1), bead(5, 6, 6, 2),
    thread(b"<FEFF00530074>", 9), bead(8, 9, 9, 0),
], [b"/B [4 0 R 9 0 R]", b"/B [6 0 R]", b"/B [7 0 R]"], catalog=b"/Threads [3 0 R 5 0 R 8 0 R]")
doc("plain.pdf", [], [b"", b"", b""])
open(out + "/again.pdf", "wb").write(open(out + "/source.pdf", "rb").read())
)py";

// A permission handler that withholds one operation on the document object.
inline ASInt32 gActionDeniedOp = -1;
inline ASInt16 ActionDenyOne(PDDoc, ASInt32 objType, ASInt32 operation, CosObj, void*) {
  return objType == kPermObjDocument && operation == gActionDeniedOp ? kPermDenied : kPermGranted;
}

class ActionTest : public AnnotFixtureTest<kActionFixtures> {
 protected:
  void SetUp() override {
    AnnotFixtureTest::SetUp();
    ASSERT_EQ(RaisedBy([&] {
                CoreGetThreadGlobals()->securityRegistryA = PDSecurityRegistryNewA();
                CoreGetThreadGlobals()->actionHandlerRegistry = PDActionHandlerListNew();
              }),
              0u);
    source = Open("source.pdf");
    target = Open("target.pdf");
    plain = Open("plain.pdf");
  }
  void TearDown() override {
    for (PDDoc doc : docs_)
      if (doc) EXPECT_EQ(RaisedBy([&] { PDDocClose(doc); }), 0u);
    RaisedBy([] {
      PDActionHandlerTerm();
      PDSecurityRegistryFreeA();
    });
    AnnotFixtureTest::TearDown();
  }

  PDDoc Open(const char* name) {
    PDDoc doc = OpenFixture(name);
    docs_.push_back(doc);
    return doc;
  }
  // Closes a document this fixture opened before TearDown does.
  void Close(PDDoc doc) {
    EXPECT_EQ(RaisedBy([&] { PDDocClose(doc); }), 0u);
    std::replace(docs_.begin(), docs_.end(), doc, static_cast<PDDoc>(nullptr));
  }
  static CosObj PageDict(PDDoc doc, ASInt32 index) {
    CosObj dict = CosNewNull();
    EXPECT_EQ(RaisedBy([&] {
                PDPageRef page(doc, index);
                dict = PDPageGetCosObj(page.Get());
              }),
              0u);
    return dict;
  }
  static CosObj Obj(PDDoc doc, ASUns32 number) {
    return CosDocGetObjByFileNumber(PDDocGetCosDoc(doc), number);
  }
  // A direct object of the document from PDF text; "@i" is page i.
  static CosObj Parse(PDDoc doc, std::string text) {
    for (size_t at; (at = text.find('@')) != std::string::npos;) {
      const ASInt32 page = text[at + 1] - '0';
      text.replace(at, 2, std::to_string(CosObjGetID(PageDict(doc, page))) + " 0 R");
    }
    CosObj made = CosNewNull();
    EXPECT_EQ(RaisedBy([&] {
                ASIOStm stream = ASIOMemRdStmNew(text.data(), static_cast<int32_t>(text.size()));
                CosTokenStream tokens(stream);
                made = CosParseObject(tokens, false)->ToCosObj(PDDocGetCosDoc(doc), false, stream);
              }),
              0u)
        << text;
    return made;
  }
  // What the object holds as text: indirect objects inside as "@number", strings as (bytes) or
  // <hex> when a byte is not printable, dictionary keys in order.
  static std::string Text(CosObj obj, bool top = true) {
    char buffer[32];
    switch (CosObjGetType(obj)) {
      case CosNull:
        return "null";
      case CosInteger:
        return std::to_string(CosIntegerValue(obj));
      case CosReal:
        std::snprintf(buffer, sizeof buffer, "%g", CosFloatValue(obj));
        return buffer;
      case CosBoolean:
        return CosBooleanValue(obj) ? "true" : "false";
      case CosName:
        return std::string("/") + ASAtomGetString(CosNameValue(obj));
      case CosString: {
        ASInt32 length = 0;
        const char* bytes = CosStringValue(obj, &length);
        const std::string s(bytes, static_cast<size_t>(length));
        if (std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7f; }))
          return "(" + s + ")";
        std::string hex = "<";
        for (unsigned char c : s) {
          std::snprintf(buffer, sizeof buffer, "%02X", c);
          hex += buffer;
        }
        return hex + ">";
      }
      default:
        break;
    }
    if (!top && CosObjIsIndirect(obj)) return "@" + std::to_string(CosObjGetID(obj));
    if (CosObjGetType(obj) == CosArray) {
      std::string out = "[";
      for (ASInt32 i = 0; i < CosArrayLength(obj); ++i)
        out += (i ? " " : "") + Text(CosArrayGet(obj, i), false);
      return out + "]";
    }
    std::vector<std::pair<std::string, std::string>> entries;
    CosObjEnum(
        obj,
        [](CosObj key, CosObj value, void* data) -> ASBool {
          static_cast<decltype(entries)*>(data)->emplace_back(ASAtomGetString(CosNameValue(key)),
                                                              Text(value, false));
          return true;
        },
        &entries);
    std::sort(entries.begin(), entries.end());
    std::string out = "<<";
    for (const auto& [key, value] : entries) out += " /" + key + " " + value;
    return out + " >>";
  }
  static std::string Ref(CosObj obj) { return "@" + std::to_string(CosObjGetID(obj)); }

  // The copy of the action text, or null; a raise of the reader fails the test.
  static CPDActionHandlerData* NewData(PDDoc doc, const std::string& text) {
    CPDActionHandlerData* data = nullptr;
    EXPECT_EQ(RaisedBy([&] { data = PDActionNewData(Parse(doc, text)); }), 0u) << text;
    return data;
  }
  // The action the copy writes into the target, as text; "raised N" when it raises.
  static std::string Pasted(CPDActionHandlerData* data, PDDoc doc, CosObj* made = nullptr) {
    CosObj action = CosNewNull();
    const ASErrorCode code = RaisedBy([&] { data->CreateAction(&action, doc); });
    if (made) *made = action;
    return code ? "raised " + std::to_string(code) : Text(action);
  }
  // Withholds (document, operation) in the document through a registered permission handler.
  void Deny(PDDoc doc, ASInt32 operation) {
    static PDPermHandlerRec deny = [] {
      PDPermHandlerRec rec{};
      rec.size = sizeof rec;
      rec.request = &ActionDenyOne;
      return rec;
    }();
    gActionDeniedOp = operation;
    ASSERT_EQ(RaisedBy([&] {
                if (!PDFindPermHandler(A("ActionDeny")))
                  PDRegisterPermHandler(&deny, "ActionDeny", nullptr);
                PDDocAddPermEntry(doc, A("ActionDeny"), CosNewDict(PDDocGetCosDoc(doc), 0));
              }),
              0u);
  }

  PDDoc source = nullptr;
  PDDoc target = nullptr;
  PDDoc plain = nullptr;
  std::vector<PDDoc> docs_;
};

}  // namespace action_test
