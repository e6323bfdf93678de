// A created document's word finders, in a program of its own: a new document is saved with its
// metadata, whose toolkit must be started before anything in the process reads metadata.
#include <gtest/gtest.h>

#include "document/pd_doc_create.h"
#include "frame/binder/tessel_binding.h"
#include "platform/tessel/tessel.h"
#include "text-extraction/tests/finder_env.h"

namespace finder_test {
namespace {

using CreatedDocTest = FinderTest;

TEST_F(CreatedDocTest, ACreatedDocumentHasItsThreeFindersUntilItCloses) {
  // A new document is saved with its metadata, which the platform's toolkit writes.
  ASSERT_NE(
      TesselStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1),
      nullptr);
  ASSERT_TRUE(TesselBindStart(&TesselGetProcAddress));
  PDDoc doc = nullptr;
  ASSERT_EQ(RaisedBy([&] { doc = PDDocCreate(); }), 0u);
  ASSERT_NE(doc, nullptr);
  const ASUns32 modes[3] = {kWXEOutputUnicode, kWXEOutputHost, kWXEOutputUnicode};
  for (int i = 0; i < 3; ++i) {
    auto* f = static_cast<PDWordFinder>(doc->wordFinders[i]);
    ASSERT_NE(f, nullptr) << i;
    EXPECT_EQ(f->outputMode, modes[i]) << i;
    EXPECT_EQ(f->doc, doc);
  }
  EXPECT_EQ(PDDocGetSharedWordFinder(doc, 0), doc->wordFinders[1]);
  EXPECT_EQ(PDDocGetSharedUnicodeWordFinder(doc, 0), doc->wordFinders[2]);
  EXPECT_EQ(RaisedBy([&] { PDDocClose(doc); }), 0u);  // frees them (ASan)
}

}  // namespace
}  // namespace finder_test
