// Linearized saves of the fixtures in the three forms, checked by independent tools: the
// linearization and structure checks, and renders equal to the source's.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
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
  ASErrorCode Save(PDDoc doc, const std::string& file, int form, ASUns32 extra = 0,
                   CosObjOffsetProc offsets = nullptr, void* offsetData = nullptr) {
    ASPathName path =
        ASFileSysCreatePathName(nullptr, ASAtomFromString("Cstring"), file.c_str(), nullptr);
    PDDocSaveParamsRec params{};
    params.size = sizeof params;
    params.flags = kPDSaveFull | kPDSaveLinearized | kPDSaveNoOptimize | extra;
    params.compressionFlags = form == 1 ? kPDSaveObjStmsStructure
                              : form == 2 ? kPDSaveObjStmsAll
                                          : 0;
    params.newPath = path;
    params.objectOffsetProc = offsets;
    params.objectOffsetData = offsetData;
    const ASErrorCode code = RaisedBy([&] { PDDocSaveWithParams(doc, &params); });
    ASFileSysReleasePathName(nullptr, path);
    return code;
  }

  static std::string Out(const std::string& name) { return ::testing::TempDir() + name; }

  // qpdf's linearization and structure checks both pass; pdfinfo sees the file as optimised.
  static void ExpectLinearized(const std::string& file) {
    const Ran lin = Shell("qpdf --check-linearization '" + file + "'");
    EXPECT_EQ(lin.status, 0) << file << "\n" << lin.out;
    EXPECT_EQ(lin.out, file + ": no linearization errors\n") << file;
    const Ran check = Shell("qpdf --check '" + file + "'");
    EXPECT_EQ(check.status, 0) << file << "\n" << check.out;
    EXPECT_NE(Shell("pdfinfo '" + file + "'").out.find("Optimized:       yes"), std::string::npos)
        << file;
  }

  // Every page (or the first `pages`) renders to the same pixels as the source's.
  static void ExpectSameRender(const std::string& source, const std::string& file,
                               int pages = 0) {
    const std::string a = file + ".src", b = file + ".out";
    const std::string last = pages ? " -l " + std::to_string(pages) : "";
    ASSERT_EQ(Shell("pdftoppm -r 36 -gray" + last + " '" + source + "' '" + a + "'").status, 0);
    ASSERT_EQ(Shell("pdftoppm -r 36 -gray" + last + " '" + file + "' '" + b + "'").status, 0);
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
  for (const char* name : {"shared.pdf", "fifty.pdf", "onepage.pdf", "many.pdf"}) {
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

TEST_F(LinSaverTest, ShortFirstReservationsAreGrownAndTheFileStillPasses) {
  for (int form : {0, 2}) {
    SCOPED_TRACE(form);
    PDDoc doc = Open("fifty.pdf");
    ASSERT_NE(doc, nullptr);
    LinSaverRec::SetFirstReservations(20, 40);
    const std::string file = Out("lin-grow" + std::to_string(form) + ".pdf");
    ASSERT_EQ(Save(doc, file, form, kPDSaveCopy), 0u);
    EXPECT_GT(LinSaverRec::LastAttempts(), 1);
    ExpectLinearized(file);
    // The grown regions keep only spaces and a line feed after what was written in them.
    const std::string bytes = ReadAll(file);
    const size_t end = bytes.find("endobj\n");
    ASSERT_NE(end, std::string::npos);
    const size_t section = bytes.find(form == 2 ? " obj" : "xref", end);
    ASSERT_NE(section, std::string::npos);
    const std::string gap = bytes.substr(end + 7, section - end - 7);
    EXPECT_EQ(gap.find_first_not_of(" \n0123456789"), std::string::npos) << gap;
  }
}

TEST_F(LinSaverTest, OffsetClientsGetTheFinalOffsetsOfBothParts) {
  for (int form : {0, 2}) {
    SCOPED_TRACE(form);
    PDDoc doc = Open("fifty.pdf");
    ASSERT_NE(doc, nullptr);
    CosDoc cos = PDDocGetCosDoc(doc);
    for (ASInt32 n = 1; n < CosDocGetObjCount(cos); ++n) {
      const CosObj obj = CosDocGetObjByID(cos, static_cast<ASUns32>(n));
      if (!CosObjIsNull(obj)) CosObjSetWriteReport(obj, 1);
    }
    std::set<long long> reported;
    const CosObjOffsetProc collect = [](CosObj, ASInt64 start, ASInt64, void* data) {
      static_cast<std::set<long long>*>(data)->insert(start);
    };
    const std::string file = Out("lin-offsets" + std::to_string(form) + ".pdf");
    ASSERT_EQ(Save(doc, file, form, kPDSaveCopy, collect, &reported), 0u);
    std::set<long long> listed;
    std::istringstream xref(Shell("qpdf --show-xref '" + file + "'").out);
    for (std::string line; std::getline(xref, line);) {
      const size_t at = line.find("uncompressed; offset = ");
      if (at != std::string::npos) listed.insert(std::stoll(line.substr(at + 23)));
    }
    ASSERT_GT(reported.size(), 100u);
    for (long long offset : reported) EXPECT_EQ(listed.count(offset), 1u) << offset;
    // Objects of the first page and of the rest were both reported.
    const std::string bytes = ReadAll(file);
    const long long e = std::stoll(bytes.substr(bytes.find("/E ") + 3));
    EXPECT_LT(*reported.begin(), e);
    EXPECT_GT(*reported.rbegin(), e);
  }
}

TEST_F(LinSaverTest, FailedSavesLeaveTheDocumentAsItWas) {
  PDDoc doc = Open("fifty.pdf");
  ASSERT_NE(doc, nullptr);
  CosDoc cos = PDDocGetCosDoc(doc);
  const std::string file = Out("lin-fail.pdf");
  int failures = 0;
  for (int allowed : {300, 3000, 20000, 60000}) {
    SCOPED_TRACE(allowed);
    lz_test::Allowed() = allowed;
    const ASErrorCode code = Save(doc, file, 2, kPDSaveCopy);
    lz_test::Allowed() = -1;
    if (code == 0) break;
    ++failures;
    EXPECT_FALSE(RemapTable(cos).Active());
    EXPECT_EQ(PDDocGetNumPages(doc), 50);
  }
  EXPECT_GT(failures, 0);
  // A failure at the very end of the layout, from the offset client.
  CosObjSetWriteReport(CosDocGetRoot(cos), 1);
  const CosObjOffsetProc refuse = [](CosObj, ASInt64, ASInt64, void*) { ASRaise(0x40000010); };
  EXPECT_EQ(Save(doc, file, 0, kPDSaveCopy, refuse), 0x40000010u);
  EXPECT_FALSE(RemapTable(cos).Active());
  CosObjSetWriteReport(CosDocGetRoot(cos), 0);
  ASSERT_EQ(Save(doc, file, 2, kPDSaveCopy), 0u);
  ExpectLinearized(file);
  ExpectSameRender(lz_test::FixtureFolder() + "fifty.pdf", file);
  // Saved for good: the document takes the new numbers and reads its new file.
  const std::string kept = Out("lin-kept.pdf");
  ASSERT_EQ(Save(doc, kept, 0), 0u);
  ExpectLinearized(kept);
  EXPECT_EQ(PDDocGetNumPages(doc), 50);
  CosDoc saved = PDDocGetCosDoc(doc);
  EXPECT_EQ(CosObjGetType(CosDocGetRoot(saved)), CosDict);
  EXPECT_FALSE(RemapTable(saved).Active());
}

// Manuals installed by scripts/deps.sh: made by other producers, with many pages, fonts shared
// among them and object streams in some.
TEST_F(LinSaverTest, InstalledManualsPassTheLinearizationCheck) {
  // groff(1) through the PDF driver, and through PostScript and the converter.
  const std::string groffPdf = Out("groff-man.pdf"), groffPs = Out("groff-ps.pdf");
  const std::string page = "zcat /usr/share/man/man1/groff.1.gz | groff -man ";
  ASSERT_EQ(Shell(page + "-Tpdf > '" + groffPdf + "'").status, 0) << "run scripts/deps.sh";
  ASSERT_EQ(Shell(page + "-Tps | ps2pdf - '" + groffPs + "'").status, 0);
  for (const std::string& source :
       {std::string("/usr/share/doc/libtasn1-doc/libtasn1.pdf"),
        std::string("/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf"),
        std::string("/usr/share/doc/fonts-lmodern/lm-info.pdf"), groffPdf, groffPs}) {
    ASSERT_FALSE(ReadAll(source).empty()) << source << " missing: run scripts/deps.sh";
    for (int form = 0; form < 3; ++form) {
      SCOPED_TRACE(source + " form " + std::to_string(form));
      ASPathName path = ASFileSysCreatePathName(nullptr, ASAtomFromString("Cstring"),
                                                source.c_str(), nullptr);
      PDDoc doc = nullptr;
      ASSERT_EQ(RaisedBy([&] { doc = PDDocOpen(path, nullptr, nullptr, nullptr, 0); }), 0u);
      ASFileSysReleasePathName(nullptr, path);
      const std::string file =
          Out("lin" + std::to_string(form) + "-" + source.substr(source.rfind('/') + 1));
      // Not a copy: a copy of a file with cross-reference streams is its bytes unchanged.
      EXPECT_EQ(Save(doc, file, form), 0u);
      EXPECT_EQ(RaisedBy([&] { PDDocClose(doc); }), 0u);
      ExpectLinearized(file);
      ExpectSameRender(source, file, 3);
    }
  }
}

}  // namespace
