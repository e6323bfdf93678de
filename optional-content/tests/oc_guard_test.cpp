// The permission guard of changes to optional content, over files qpdf encrypts with changes or
// annotations refused, opened with the user password.
#include "optional-content/pd_oc_groups.h"
#include "optional-content/tests/oc_env.h"
#include "optional-content/tests/oc_locked_env.h"
#include "support/notify/as_notify.h"
#include "support/text/as_text.h"

namespace oc_test {
namespace {

// Checks that changes to optional content raise 0x40030028 on files whose encryption forbids them,
// and pass where the restriction lies elsewhere. SetUp starts the security handler before any file
// is opened and writes in.pdf; each test then has Locked encrypt that file once per flag. The
// raised code comes back through RaisedBy, and 0 stands for no error.
class OCGuardTest : public OCTest {
 protected:
  void SetUp() override {
    OCTest::SetUp();
    if (!lark_testing::HaveProgram("qpdf")) GTEST_SKIP() << "qpdf not available";
    ASSERT_EQ(locked_.Start(), 0u);
    docsave_test::WriteBytes(File("in.pdf"), docsave_test::ClassicPdf());
  }
  void TearDown() override {
    locked_.Stop();
    OCTest::TearDown();
  }
  // The file encrypted with qpdf's restriction flag, opened with the user password.
  PDDoc Locked(const std::string& restriction) {
    // Count is the number of documents opened so far, so two calls give locked0.pdf and
    // locked1.pdf, and a file still open is not written over.
    const std::string name = "locked" + std::to_string(locked_.Count()) + ".pdf";
    return locked_.Open(File("in.pdf"), File(name), Path(name), restriction);
  }
  LockedDocs locked_;
};

TEST_F(OCGuardTest, ChangesAreRefusedWhereTheDocumentRefusesThem) {
  PDDoc modify = Locked("--modify-other=n");
  PDDoc annotate = Locked("--annotate=n");
  ASSERT_NE(modify, nullptr);
  ASSERT_NE(annotate, nullptr);
  EXPECT_EQ(RaisedBy([&] { PDOCCheckModifyPerm(modify, 0); }), 0x40030028u);
  EXPECT_EQ(RaisedBy([&] { PDOCCheckModifyPerm(annotate, 0); }), 0u);
  // The last argument decides whether the annotation restriction counts: the same file passes with
  // 0 and is refused with 1.
  EXPECT_EQ(RaisedBy([&] { PDOCCheckModifyPerm(annotate, 1); }), 0x40030028u);
  // While checks are suspended nothing is asked.
  PDDocGetOCProperties(modify)->permCheckSuspension = 1;
  EXPECT_EQ(RaisedBy([&] { PDOCCheckModifyPerm(modify, 1); }), 0u);
  PDDocGetOCProperties(modify)->permCheckSuspension = 0;
  ASSERT_NE(OCDoc(""), nullptr);
  EXPECT_EQ(RaisedBy([&] { PDOCCheckModifyPerm(doc_, 1); }), 0u);
}

void GroupDid(PDDoc, ASInt32 kind, void*, ASErrorCode error, void* d) {
  static_cast<std::vector<std::pair<ASInt32, ASErrorCode>>*>(d)->push_back({kind, error});
}

TEST_F(OCGuardTest, GroupsAndAnnotationEntriesAreNotWrittenWhereRefused) {
  PDDoc modify = Locked("--modify-other=n");
  PDDoc annotate = Locked("--annotate=n");
  ASSERT_NE(modify, nullptr);
  ASSERT_NE(annotate, nullptr);
  std::vector<std::pair<ASInt32, ASErrorCode>> did;
  Notify_RegisterProc(110, this, NotifyProcOf(GroupDid), &did);
  ASText name = ASTextFromPDFText("G", 1);
  EXPECT_EQ(RaisedBy([&] { PDOCGCreate(modify, name); }), 0x40030028u);
  // The refusal falls inside the bracket, so the did notice still arrives, once, with kind 0 and
  // the code.
  EXPECT_EQ(did, (std::vector<std::pair<ASInt32, ASErrorCode>>{{0, 0x40030028u}}));
  const CosObj catalog = CosDocGetRoot(PDDocGetCosDoc(modify));
  // A refused creation must leave no trace, so the catalog may not even have gained an empty
  // OCProperties.
  EXPECT_FALSE(CosDictKnown(catalog, ASAtomFromString("OCProperties")));
  EXPECT_EQ(PDDocGetNumOCGs(modify), 0);
  // Annotations refused: the group and its entry can be made, the annotation's entry not.
  PDOCMD entry = nullptr;
  ASSERT_EQ(RaisedBy([&] {
              PDOCG groups[] = {PDOCGCreate(annotate, name), nullptr};
              entry = PDOCMDCreate(groups, annotate, 1);
            }),
            0u);
  ASTextDestroy(name);
  CosObj annot = CosNewNull();
  ASSERT_EQ(RaisedBy([&] { annot = CosNewDict(PDDocGetCosDoc(annotate), 1); }), 0u);
  EXPECT_EQ(RaisedBy([&] { PDAnnotSetOC(annot, entry); }), 0x40030028u);
  EXPECT_FALSE(CosDictKnown(annot, ASAtomFromString("OC")));
  // did is a local, so the proc must be gone before the test returns.
  Notify_UnregisterProc(110, this, NotifyProcOf(GroupDid), &did);
}

}  // namespace
}  // namespace oc_test
