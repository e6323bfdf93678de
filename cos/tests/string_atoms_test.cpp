// Interned binder string atoms.
#include <thread>
#include <vector>

#include "cos/cos_string_atoms.h"
#include "support/core/tests/thread_env.h"

namespace {

TEST(CosStringAtoms, EqualTextsShareOneCountedEntry) {
  {
    CTesselStringAtom a("cos-atom-test");
    CTesselStringAtom b("cos-atom-test");
    EXPECT_EQ(a.c_str(), b.c_str());
    EXPECT_EQ(TesselStringAtomRefCount("cos-atom-test"), 2);
    CTesselStringAtom c = a;
    EXPECT_EQ(TesselStringAtomRefCount("cos-atom-test"), 3);
    c = CTesselStringAtom("cos-atom-other");
    EXPECT_EQ(TesselStringAtomRefCount("cos-atom-test"), 2);
  }
  EXPECT_EQ(TesselStringAtomRefCount("cos-atom-test"), 0);
  EXPECT_EQ(TesselStringAtomRefCount("cos-atom-other"), 0);
}

TEST(CosStringAtoms, ThreadsInternTheSameEntry) {
  std::vector<const char*> seen(4);
  std::vector<std::thread> threads;
  CTesselStringAtom keep("cos-shared");
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&seen, t] {
      for (int i = 0; i < 1000; ++i) {
        CTesselStringAtom atom("cos-shared");
        seen[t] = atom.c_str();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const char* text : seen) EXPECT_EQ(text, keep.c_str());
  EXPECT_EQ(TesselStringAtomRefCount("cos-shared"), 1);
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
  const ASAtom atom = ASAtomFromString("cos-thread-atom");
  EXPECT_STREQ(ASAtomGetStringAtom(atom).c_str(), "cos-thread-atom");
  EXPECT_EQ(ASAtomGetStringAtom(0x3FFFFFF0).get(), nullptr);
}

}  // namespace
