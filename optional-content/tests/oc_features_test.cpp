// Hidden optional content as the library's feature query reports it, through the exported
// interface of the built library.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "frame/exports/sorvex.h"
#include "test_support.h"

namespace {

TEST(OCFeaturesTest, HiddenContentIsReportedForADocumentThatHidesSome) {
  ASSERT_TRUE(lark_testing::HaveProgram("python3"));
  lark_testing::TempDir dir;
  // layers.pdf hides B (and what B's memberships hide); its copy shows both groups everywhere.
  const std::string script =
      "import sys, os; sys.path.insert(0, sys.argv[1]); import pdfgen; "
      "pdfgen.write_layers_documents(sys.argv[2]); "
      "open(os.path.join(sys.argv[2], 'shown.pdf'), 'wb').write(pdfgen.optional_content_document("
      "[('A', b''), ('B', b'')], properties={'a': b'{A}', 'b': b'{B}'}, "
      "content=b'/OC /a BDC 0 g 0 0 9 9 re f EMC /OC /b BDC 0 g 20 0 9 9 re f EMC', "
      "annots=[b'<< /Type /Annot /Subtype /Square /Rect [0 0 9 9] /F 4 /OC {B} >>']))";
  std::string out;
  ASSERT_EQ(lark_testing::RunProcess(
                {"python3", "-c", script, LARK_SOURCE_DIR "/testing", dir.path().string()}, "",
                &out),
            0)
      << out;
  void* lib = dlopen(SORVEX_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
#define SORVEX_SYM(name) \
  auto name = reinterpret_cast<decltype(&Sorvex##name)>(dlsym(lib, "Sorvex" #name))
  SORVEX_SYM(Initialize);
  SORVEX_SYM(Shutdown);
  SORVEX_SYM(OpenDocument);
  SORVEX_SYM(CloseDocument);
  SORVEX_SYM(HasFeatures);
#undef SORVEX_SYM
  ASSERT_EQ(Initialize(nullptr, nullptr, nullptr), 0u);
  auto features = [&](const char* name, uint32_t wanted) {
    SorvexDocHandle* handle = nullptr;
    uint32_t bits = 0xDEAD;
    EXPECT_EQ(OpenDocument(nullptr, (dir / name).c_str(), nullptr, &handle, nullptr), 0u) << name;
    if (!handle) return bits;
    EXPECT_EQ(HasFeatures(handle, 0, 0, 1, wanted, &bits), 0u) << name;
    CloseDocument(handle);
    return bits;
  };
  EXPECT_EQ(features("layers.pdf", 0x40), 0x40u);
  EXPECT_EQ(features("shown.pdf", 0x40), 0u);
  // Asking for hidden content changes none of the other answers.
  const uint32_t others = 0xFFF & ~0x40u;
  EXPECT_EQ(features("layers.pdf", 0xFFF), features("layers.pdf", others) | 0x40u);
  EXPECT_EQ(features("shown.pdf", 0xFFF), features("shown.pdf", others));
  Shutdown();
  dlclose(lib);
}

}  // namespace
