// The layer's utilities: rounding and matrices, the thread property, the first entry of a hash
// table and the permission check over an encrypted file made by qpdf.
#include "editing/pe_utils.h"

#include <gtest/gtest.h>

#include "cos/cos_document.h"
#include "document/pd_perm.h"
#include "document/pd_security.h"
#include "editing/tests/editing_env.h"
#include "security/standard/std_security.h"
#include "support/core/as_containers.h"
#include "test_support.h"

namespace {

using editing_test::EditingTest;

// The exponent is the power of ten to round to, so -2 keeps two decimals and 0 rounds to whole
// numbers. Negative values round as the mirror image of positive ones, and 2.5 goes up to 3.
TEST(PEGeometryTest, RoundToDecimals) {
  struct Case {
    double x;
    ASInt32 exponent;
    double expected;
  };
  const Case cases[] = {
      {2.3456, -2, 2.35}, {-2.3456, -2, -2.35}, {-2.3412, -2, -2.34}, {0, -5, 0}, {2.5, 0, 3},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(PERoundToDecimals(c.x, c.exponent), c.expected) << c.x << " " << c.exponent;
}

void ExpectMatrix(const PEMatrix& m, const PEMatrix& expected) {
  EXPECT_DOUBLE_EQ(m.a, expected.a);
  EXPECT_DOUBLE_EQ(m.b, expected.b);
  EXPECT_DOUBLE_EQ(m.c, expected.c);
  EXPECT_DOUBLE_EQ(m.d, expected.d);
  EXPECT_DOUBLE_EQ(m.e, expected.e);
  EXPECT_DOUBLE_EQ(m.f, expected.f);
}

TEST(PEGeometryTest, Matrices) {
  struct InvertCase {
    PEMatrix source, expected;
  };
  // In the first case the offset is -10 * 0.5 = -5. The singular matrix has no inverse and gives
  // the identity instead of an error. In the third, the linear part turns back, and the offset (3,
  // 4) turned back and negated is (-4, 3).
  const InvertCase inverts[] = {
      {{2, 0, 0, 2, 10, 10}, {0.5, 0, 0, 0.5, -5, -5}},
      {{0, 0, 0, 0, 1, 1}, {1, 0, 0, 1, 0, 0}},  // singular
      {{0, 1, -1, 0, 3, 4}, {0, -1, 1, 0, -4, 3}},
  };
  for (const InvertCase& c : inverts) {
    PEMatrix out{};
    PEMatrixInvert(&out, &c.source);
    ExpectMatrix(out, c.expected);
  }
  // N applies first; the destination may be an operand.
  PEMatrix ctm{2, 0, 0, 2, 0, 0};
  const PEMatrix move{1, 0, 0, 1, 5, 0};
  // The move of 5 is scaled by 2, giving 10. The result goes over the first operand, so the
  // function must not lose an input value before its last use.
  PEMatrixConcat(&ctm, &ctm, &move);
  ExpectMatrix(ctm, {2, 0, 0, 2, 10, 0});
  PEMatrix rotated{};
  const PEMatrix quarter{0, 1, -1, 0, 0, 0};
  // Shows the order again: the move takes the origin to (5, 0), and the quarter turn then takes
  // that to (0, 5).
  PEMatrixConcat(&rotated, &quarter, &move);
  ExpectMatrix(rotated, {0, 1, -1, 0, 0, 5});

  // Two null pointers count as equal, a null and a matrix as different, and neither case is an
  // error.
  EXPECT_TRUE(PEMatrixEqual(nullptr, nullptr));
  EXPECT_FALSE(PEMatrixEqual(&ctm, nullptr));
  const PEMatrix shifted{2, 0, 0, 2, 99, -1};
  EXPECT_FALSE(PEMatrixEqual(&ctm, &shifted));
  // Only a to d are compared, so the offsets 99 and -1 make no difference here.
  EXPECT_TRUE(PEMatrixEqualLinear(&ctm, &shifted));

  PEPoint v{3, 0};
  // A vector has no place, so the offset is left out: x is 3 * 2 = 6, not 105. Source and
  // destination are the same point.
  PEMatrixTransformVector(&v, &shifted, &v);
  EXPECT_DOUBLE_EQ(v.x, 6);
  EXPECT_DOUBLE_EQ(v.y, 0);
  PEMatrix pre{2, 0, 0, 3, 1, 1};
  // The translation goes through the matrix before it is added: e is 2 * 1 + 1 = 3 and f is 3 * 1
  // + 1 = 4.
  PEMatrixPreTranslate(&pre, 1, 1);
  EXPECT_DOUBLE_EQ(pre.e, 3);
  EXPECT_DOUBLE_EQ(pre.f, 4);

  ASFixedMatrix fixed{};
  // A 16.16 number ends just below 32768, so 40000 and -40000 are held at the largest and smallest
  // value and do not wrap. 1 / 65536 is the smallest step and becomes 1.
  const PEMatrix big{40000, -40000, 0.5, -1.5, 1.0 / 65536, 0};
  PEMatrixToFixed(&fixed, &big);
  EXPECT_EQ(fixed.a, 0x7FFFFFFF);
  EXPECT_EQ(fixed.b, static_cast<ASFixed>(0x80000000u));
  EXPECT_EQ(fixed.c, 0x8000);
  EXPECT_EQ(fixed.d, -0x18000);
  EXPECT_EQ(fixed.h, 1);
  PEMatrix back{};
  PEMatrixFromFixed(&back, &fixed);
  // The clamped entries cannot come back as they were, so the check uses 0.5, which fixed point
  // holds exactly.
  EXPECT_DOUBLE_EQ(back.c, 0.5);
}

TEST(PEUtilsTest, ParameterChecks) {
  // This test has no fixture, so it sets up the thread environment that raising and catching
  // errors needs.
  ThreadEnv env(true);
  EXPECT_EQ(RaisedBy([] { PERaiseIf(0); }), 0u);
  // Uses 2 to show that any nonzero value counts as true, not only 1.
  EXPECT_EQ(RaisedBy([] { PERaiseIf(2); }), kASErrBadParm);
  EXPECT_EQ(RaisedBy([] { PERaiseUnless(1); }), 0u);
  EXPECT_EQ(RaisedBy([] { PERaiseUnless(0); }), kASErrBadParm);
  EXPECT_EQ(RaisedBy([] { PERaiseIfNull(nullptr); }), kASErrBadParm);
}

TEST_F(EditingTest, OptimizeForSpeedIsTheOnlyProperty) {
  // An odd starting value, so the check after the failed call shows that an unknown name leaves
  // the output untouched.
  ASUns16 value = 77;
  EXPECT_FALSE(PDEGetProperty(ASAtomFromString("Speed"), &value));
  EXPECT_EQ(value, 77);
  const ASAtom speed = ASAtomFromString("OptimizeForSpeed");
  // A known name with nowhere to put the value is answered with false, not with an error.
  EXPECT_FALSE(PDEGetProperty(speed, nullptr));
  ASSERT_TRUE(PDEGetProperty(speed, &value));
  EXPECT_EQ(value, 0);
  const ASUns16 on = 1;
  EXPECT_TRUE(PDESetProperty(speed, &on));
  EXPECT_FALSE(PDESetProperty(ASAtomFromString("Speed"), &on));
  ASSERT_TRUE(PDEGetProperty(speed, &value));
  EXPECT_EQ(value, 1);
}

TEST_F(EditingTest, FirstEntryOfAHashTable) {
  ASHashTable* table = ASHashTableNew(7, sizeof(ASInt32), sizeof(double), nullptr, nullptr);
  ASInt32 key = -1;
  double value = -1;
  // An empty table gives false. After one entry is added, the same call gives true and fills both
  // outputs.
  EXPECT_FALSE(PEHashTableFirstEntry(table, &key, &value));
  const ASInt32 k = 12;
  const double v = 2.5;
  ASHashTableAdd(table, &k, &v);
  ASSERT_TRUE(PEHashTableFirstEntry(table, &key, &value));
  EXPECT_EQ(key, 12);
  EXPECT_EQ(value, 2.5);
  // Either output may be null, so a caller can ask just whether the table has an entry.
  EXPECT_TRUE(PEHashTableFirstEntry(table, nullptr, nullptr));
  ASHashTableDestroy(table);
}

// Documents opened with the standard security handler.
class PermissionTest : public EditingTest {
 protected:
  // Adds the security registry and the standard handler to the base environment, so that encrypted
  // files can be opened.
  void SetUp() override {
    EditingTest::SetUp();
    ASSERT_EQ(RaisedBy([] {
                CoreGetThreadGlobals()->securityRegistryA = PDSecurityRegistryNewA();
                PDSetStandardSecurityHandlerProcs(PDSecurityHandlerRecNew,
                                                  PDSecurityHandlerRecFree);
                PDSecurityHandlerRegistryInit();
              }),
              0u);
  }
  void TearDown() override {
    // Documents are closed first, while the handlers they were opened with are still registered.
    // The list is then cleared so that no closed document stays in it, and the base environment
    // goes last.
    for (PDDoc doc : open_) EXPECT_EQ(RaisedBy([&] { PDDocClose(doc); }), 0u);
    open_.clear();
    EXPECT_EQ(RaisedBy([] {
                PDSecurityHandlerRegistryTerm();
                PDSecurityThreadTerminate();
                PDSecurityRegistryFreeA();
              }),
              0u);
    EditingTest::TearDown();
  }
};

TEST_F(PermissionTest, ExtractionRefusedByTheFileRefusesTheEdit) {
  docsave_test::WriteBytes(File("plain.pdf"), docsave_test::ClassicPdf());
  const std::string locked = File("locked.pdf").string();
  // The user password is empty, so the file opens without one, and extraction is the right
  // withheld. 128 bits without AES means RC4, which qpdf accepts only with the weak-crypto option.
  ASSERT_EQ(lark_testing::RunProcess(
                {"qpdf", "--allow-weak-crypto", "--encrypt", "", "owner", "128", "--use-aes=n",
                 "--extract=n", "--", File("plain.pdf").string(), locked},
                "", nullptr),
            0)
      << "qpdf is needed (scripts/deps.sh installs it)";
  PDDoc plain = nullptr, secured = nullptr;
  ASSERT_EQ(RaisedBy([&] {
              plain = PDDocOpen(Path("plain.pdf"), nullptr, nullptr, nullptr, 0);
              // Each document is listed as soon as it is open, so that if the second open raises,
              // tear-down still closes the first.
              open_.push_back(plain);
              secured = PDDocOpen(Path("locked.pdf"), nullptr, nullptr, nullptr, 0);
              open_.push_back(secured);
            }),
            0u);
  const CosObj lockedRoot = CosDocGetRoot(PDDocGetCosDoc(secured));
  const CosObj plainRoot = CosDocGetRoot(PDDocGetCosDoc(plain));
  EXPECT_FALSE(PEDocCheckPermission(lockedRoot, kPermObjDocument, kPermOpExport));
  // The checking call answers false, while the requiring call turns the same refusal into an
  // error.
  EXPECT_EQ(RaisedBy([&] { PEDocRequirePermission(lockedRoot, 1, 0x15); }), 0x40030028u);
  EXPECT_EQ(RaisedBy([&] { PEDocRequirePermission(plainRoot, 1, 0x15); }), 0u);
  // Objects without a document pass, whichever document made them.
  const CosObj direct = CosNewInteger(PDDocGetCosDoc(secured), 0, 3);
  EXPECT_EQ(RaisedBy([&] { PEDocRequirePermission(direct, 1, 0x15); }), 0u);
}

// A security handler whose permission request raises.
ASInt16 RaisingRequest(PDDoc, ASInt32, ASInt32, void*) { ASRaise(kASErrGeneral); }

TEST_F(EditingTest, APermissionRequestThatRaisesRefuses) {
  editing_test::AskingDoc asking(RaisingRequest);
  PDDoc doc = asking.doc;
  ASSERT_NE(doc, nullptr);
  // Made as an indirect object, so it leads back to its document and the handler is really asked;
  // an object without a document would pass.
  const CosObj dict = CosNewDict(PDDocGetCosDoc(doc), 1);
  // The error raised in the handler must not escape: the check takes it as a refusal. The
  // requiring call then raises its own permission error, not the handler's general one.
  EXPECT_FALSE(PEDocCheckPermission(dict, 1, 0x15));
  EXPECT_EQ(RaisedBy([&] { PEDocRequirePermission(dict, 1, 0x15); }), 0x40030028u);
  // The handler is taken off the document first, so the release runs with none attached.
  PDDocSetSecurityHandlerEntry(doc, nullptr);
  EXPECT_EQ(RaisedBy([&] { PDDocRelease(doc, true); }), 0u);
}

}  // namespace
