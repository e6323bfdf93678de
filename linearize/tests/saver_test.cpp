// Linearized saves of the fixtures in the three forms, checked by independent tools: the
// linearization and structure checks, and renders equal to the source's.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "cos/cos_savers.h"
#include "document/pd_doc_save.h"
#include "linearize/lz_install.h"
#include "linearize/lz_saver.h"
#include "linearize/tests/lz_env.h"

namespace {

struct Ran {
  int status = -1;
  std::string out;
};

Ran Shell(const std::string& command) {
  Ran ran;
  std::string text;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return ran;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) ran.out.append(buffer, n);
  const int status = pclose(pipe);
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class LinSaverTest : public lz_test::LinTest {
 protected:
  void SetUp() override {
    lz_test::LinTest::SetUp();
    LinearizeInstall();
  }
  void TearDown() override {
    LinSaverRec::SetFirstReservations(0, 0);
    lz_test::LinTest::TearDown();
  }

  // Saves a linearized copy in the form (0 tables, 1 hybrid, 2 streams); the error.
  ASErrorCode Save(PDDoc doc, const std::string& file, int form, ASUns32 extra = 0) {
    ASPathName path =
        ASFileSysCreatePathName(nullptr, ASAtomFromString("Cstring"), file.c_str(), nullptr);
    PDDocSaveParamsRec params{};
    params.size = sizeof params;
    params.flags = kPDSaveFull | kPDSaveLinearized | kPDSaveNoOptimize | extra;
    params.compressionFlags = form == 1 ? kPDSaveObjStmsStructure
                              : form == 2 ? kPDSaveObjStmsAll
                                          : 0;
    params.newPath = path;
    const ASErrorCode code = RaisedBy([&] { PDDocSaveWithParams(doc, &params); });
    ASFileSysReleasePathName(nullptr, path);
    return code;
  }

  static std::string Out(const std::string& name) { return ::testing::TempDir() + name; }

  // qpdf's linearization and structure checks both pass.
  static void ExpectLinearized(const std::string& file) {
    const Ran lin = Shell("qpdf --check-linearization '" + file + "'");
    EXPECT_EQ(lin.status, 0) << file << "\n" << lin.out;
    EXPECT_EQ(lin.out, file + ": no linearization errors\n") << file;
    const Ran check = Shell("qpdf --check '" + file + "'");
    EXPECT_EQ(check.status, 0) << file << "\n" << check.out;
  }

  // Every page renders to the same pixels as the source's.
  static void ExpectSameRender(const std::string& source, const std::string& file) {
    const std::string a = file + ".src", b = file + ".out";
    ASSERT_EQ(Shell("pdftoppm -r 36 -gray '" + source + "' '" + a + "'").status, 0);
    ASSERT_EQ(Shell("pdftoppm -r 36 -gray '" + file + "' '" + b + "'").status, 0);
    for (int page = 1;; ++page) {
      char suffix[32];
      bool found = false;
      for (const char* format : {"-%d.pgm", "-%02d.pgm", "-%03d.pgm"}) {
        std::snprintf(suffix, sizeof suffix, format, page);
        const std::string left = ReadAll(a + suffix);
        if (left.empty()) continue;
        found = true;
        EXPECT_EQ(left, ReadAll(b + suffix)) << file << " page " << page;
        std::remove((a + suffix).c_str());
        std::remove((b + suffix).c_str());
        break;
      }
      if (!found) {
        EXPECT_GT(page, 1) << file;
        break;
      }
    }
  }
};

TEST_F(LinSaverTest, FixturesInEveryFormPassTheLinearizationCheck) {
  for (const char* name : {"shared.pdf", "sections.pdf", "sections_plain.pdf", "onepage.pdf",
                           "many.pdf", "tree.pdf", "annots.pdf"}) {
    for (int form = 0; form < 3; ++form) {
      SCOPED_TRACE(std::string(name) + " form " + std::to_string(form));
      PDDoc doc = Open(name);
      ASSERT_NE(doc, nullptr);
      const std::string file = Out("lin" + std::to_string(form) + "-" + name);
      ASSERT_EQ(Save(doc, file, form, kPDSaveCopy), 0u);
      ExpectLinearized(file);
      ExpectSameRender(lz_test::FixtureFolder() + name, file);
    }
  }
}

}  // namespace
