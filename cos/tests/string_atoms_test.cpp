// Binder string atoms of the thread's atoms.
#include "cos/cos_string_atoms.h"
#include "support/core/tests/thread_env.h"

namespace {

// Checks that binder atoms of equal text share one counted entry, which goes away with its last
// holder, and that atoms of the thread table convert to the same binder atoms their texts give.
TEST(CosStringAtoms, EqualTextsShareOneCountedAtom) {
  const int before = TesselAudit().atoms;
  {
    CTesselStringAtom a("cos-atom-test");
    CTesselStringAtom b("cos-atom-test");
    EXPECT_EQ(a.c_str(), b.c_str());
    EXPECT_EQ(TesselAudit().atoms, before + 1);
    CTesselStringAtom c = a;
    c = CTesselStringAtom("cos-atom-other");
    EXPECT_STREQ(c.c_str(), "cos-atom-other");
    // Reassigning c drops only its own share of the first atom; a and b still hold it, so the
    // count is that one plus the new text.
    EXPECT_EQ(TesselAudit().atoms, before + 2);
  }
  EXPECT_EQ(TesselAudit().atoms, before);
}

TEST(CosStringAtoms, AtomsOfTheThreadTable) {
  ThreadEnv env(true);
  ASExceptionScope scope;
  CTesselStringAtom empty = ASAtomGetStringAtom(0);
  CTesselStringAtom reserved = ASAtomGetStringAtom(ASAtomNull);
  ASSERT_NE(empty.c_str(), nullptr);
  EXPECT_STREQ(empty.c_str(), "");
  EXPECT_NE(reserved.c_str(), empty.c_str());  // never meets atom 0 as a key
  EXPECT_EQ(ASAtomGetStringAtom(ASAtomNull).c_str(), reserved.c_str());
  CTesselStringAtom copy = reserved;
  EXPECT_EQ(copy.c_str(), reserved.c_str());
  const ASAtom atom = ASAtomFromString("cos-thread-atom");
  EXPECT_EQ(ASAtomGetStringAtom(atom).c_str(), CTesselStringAtom("cos-thread-atom").c_str());
  // An unknown atom number gives a null pointer, unlike atom 0, whose text is empty.
  EXPECT_EQ(ASAtomGetStringAtom(0x3FFFFFF0).c_str(), nullptr);
}

}  // namespace
