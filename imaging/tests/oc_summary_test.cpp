// Optional content in the graphics manager's form: the summaries of OC entries and of a
// document's optional-content properties, read through the stand-in's dump, and the groups of a
// layered page drawn with metadata and marked-content groups on.
#include <gtest/gtest.h>

#include <regex>

#include "frame/binder/tessel_error.h"
#include "imaging/tests/xobject_env.h"
#include "optional-content/pd_oc_groups.h"
#include "optional-content/pd_oc_pos.h"
#include "platform/grafon/grafon_pos.h"
#include "testing/test_support.h"

namespace {

using Tessel_NT_MT::CPOSObject;

std::string Dump(const CPOSObject& object) { return GrafonTestPOSDump(object.Get()); }

using OCSummaryTest = XObjectTest;

TEST_F(OCSummaryTest, EntriesAndPropertiesAreSummarisedByGroupIndex) {
  // Groups A, B, C (10-12); 13 AnyOff over A and C; D names B as its only ON group.
  OpenPage("", "<< >>",
           {"<< /Type /OCG /Name (A) >>", "<< /Type /OCG /Name (B) >>",
            "<< /Type /OCG /Name (C) >>", "<< /Type /OCMD /OCGs [10 0 R 12 0 R] /P /AnyOff >>",
            "<< /Type /OCG /Name (X) >>"},
           "");
  ASSERT_NE(doc_, nullptr);
  // Without OCProperties there is nothing to summarise.
  EXPECT_EQ(Dump(PDDocMakePOSOCProperties(doc_)), "-");
  EXPECT_EQ(Dump(PDOCMDMakePOSDict(PDOCMDFromCosObj(Obj(13)))), "-");
  ASSERT_EQ(RaisedBy([&] {
              CosDoc cos = PDDocGetCosDoc(doc_);
              const CosObj ocgs = CosNewArray(cos, 0, 3);
              for (int n : {10, 11, 12}) CosArrayInsert(ocgs, CosArrayLength(ocgs), Obj(n));
              const CosObj properties = CosNewDict(cos, 0);
              CosDictPutByString(properties, "OCGs", ocgs);
              CosDictPutByString(CosDocGetRoot(cos), "OCProperties", properties);
              PDDocDestroyOCProperties(doc_);
              PDDocCreateOCProperties(doc_);
              // X joins the array without being registered.
              CosArrayInsert(ocgs, CosArrayLength(ocgs), Obj(14));
            }),
            0u);
  const struct {
    int object;
    const char* dump;
  } entries[] = {{13, "{#1 /OCGs:[#2 0 2] /P:(AnyOff) /Type:(OCMD)}"},
                 {11, "{#1 /OCGID:1 /Type:(OCG)}"},
                 {14, "-"}};
  for (const auto& e : entries) {
    CPOSObject summary;
    ASSERT_EQ(RaisedBy([&] { summary = PDOCMDMakePOSDict(PDOCMDFromCosObj(Obj(e.object))); }),
              0u);
    EXPECT_EQ(Dump(summary), e.dump) << e.object;
  }
  EXPECT_EQ(Dump(PDOCMDMakePOSDict(nullptr)), "-");
  CPOSObject properties;
  ASSERT_EQ(RaisedBy([&] { properties = PDDocMakePOSOCProperties(doc_); }), 0u);
  const std::string dump = Dump(properties);
  // Three registered groups, X left out; D was never written.
  EXPECT_TRUE(std::regex_search(dump, std::regex(R"(^\{#1 /OCGs:\[#2 \{#3 /Name:<CosString 41> )"
                                                 R"(/OCGID:0 /Type:\(OCG\)\} \{#4 .*/OCGID:1 .*)"
                                                 R"(\{#5 .*/OCGID:2 .*\]\}$)")))
      << dump;
  EXPECT_EQ(dump.find("<CosString 58>"), std::string::npos) << dump;

  // The dictionary view of an array.
  CPOSObject array(CPOSObject::NewArray{});
  EXPECT_EQ(Dump(CPOSDictFromObject(array, 1)), "-");
  std::string message;
  try {
    CPOSDictFromObject(array, 0);
  } catch (const Tessel_NT_MT::CTesselError& error) {
    message = error.what();
  }
  EXPECT_EQ(message, "downcast from CPOSObject to CPOSDict failed");
  EXPECT_EQ(Dump(CPOSDictFromObject(properties, 0)), dump);
}

TEST_F(OCSummaryTest, ALayeredPageCarriesItsSummariesInItsGroups) {
  ASSERT_TRUE(lark_testing::HaveProgram("python3"));
  lark_testing::TempDir dir;
  std::string out;
  ASSERT_EQ(lark_testing::RunProcess({"python3", LARK_SOURCE_DIR "/testing/pdfgen.py", "layers",
                                      dir.path().string()},
                                     "", &out),
            0)
      << out;
  OpenText(lark_testing::ReadFile(dir / "layers.pdf"));
  ASSERT_NE(doc_, nullptr);
  PDPage page = Page(0);
  ASSERT_NE(page, nullptr);
  Make(PDPageGetCosObj(page));
  machine_->groupFlags[0] = 1;
  machine_->groupFlags[1] = 1;
  ASSERT_EQ(Run(), 0u);
  const std::string calls = Calls();
  // B is the second group: the section of /b carries its summary.
  EXPECT_TRUE(std::regex_search(
      calls, std::regex(R"(/MCData:\{#\d+ /OCGID:1 /Type:\(OCG\)\} /MCTag:\(OC\))")))
      << calls;
  EXPECT_TRUE(std::regex_search(
      calls, std::regex(R"(/MCData:\{#\d+ /OCGs:\[#\d+ 0 1\] /P:\(AnyOff\) /Type:\(OCMD\)\})")))
      << calls;
  // The document's group holds the OCProperties summary with every group's OCGID.
  const size_t doc = calls.find("/GroupType:(PDFDoc)");
  ASSERT_NE(doc, std::string::npos) << calls;
  const size_t begin = calls.rfind('\n', doc) + 1;
  const std::string line = calls.substr(begin, calls.find('\n', doc) - begin);
  EXPECT_NE(line.find("/Catalog:{#"), std::string::npos) << line;
  for (int id = 0; id < 5; ++id)
    EXPECT_NE(line.find("/OCGID:" + std::to_string(id)), std::string::npos) << line;
  EXPECT_NE(line.find("/D:{#"), std::string::npos) << line;
}

}  // namespace
