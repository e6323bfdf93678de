// Save tests: files written into a temporary folder, opened as documents, saved, and read back by
// qpdf and pdfinfo.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "document/pd_doc_save.h"
#include "document/tests/metadata_env.h"
#include "test_support.h"

namespace docsave_test {

// A classic file of the objects given (numbered from 1; object 1 is the catalog), with an Info
// dictionary added last and a trailer ID.
inline std::string BuildPdf(std::vector<std::string> objects, int minor = 4) {
  // The list is taken by value, so adding the Info dictionary leaves the caller's objects alone.
  // Its number equals the new size because object i + 1 sits at index i: three objects given make
  // Info object 4.
  objects.push_back("<< /Producer (fixture) >>");
  const size_t info = objects.size();
  std::ostringstream out;
  // The bytes above 127 in the second line's comment mark the file as binary, so transfer tools do
  // not treat it as text.
  out << "%PDF-1." << minor << "\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(static_cast<size_t>(out.tellp()));
    out << (i + 1) << " 0 obj\n" << objects[i] << "\nendobj\n";
  }
  const size_t xref = static_cast<size_t>(out.tellp());
  // Entry 0 is the head of the free list, so the section holds one entry more than there are
  // objects.
  out << "xref\n0 " << objects.size() + 1 << "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char line[32];
    // A table entry is exactly 20 bytes: 10 digits, a space, 5 digits, a space, the letter, a
    // space and a newline. Readers find an entry by multiplying, so another length would misplace
    // those after it.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    out << line;
  }
  // The two halves of the ID differ, which lets a test tell the kept half from the replaced one.
  out << "trailer\n<< /Size " << objects.size() + 1 << " /Root 1 0 R /Info " << info
      << " 0 R /ID [<00112233445566778899aabbccddeeff>"
         "<ffeeddccbbaa99887766554433221100>] >>\nstartxref\n"
      << xref << "\n%%EOF\n";
  return out.str();
}

// A one-page file (version 1.`minor`); the Info dictionary is object 4.
inline std::string ClassicPdf(int minor = 4) {
  return BuildPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] >>"},
                  minor);
}

inline std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class DocSaveTest : public metadata_test::MetadataTest {
 protected:
  explicit DocSaveTest(ASUns16 deterministic = 0) : MetadataTest(deterministic) {}
  void TearDown() override {
    // Documents close before the path names are released and before the base class tears down. The
    // folder is a member and outlives this method, so their files still exist here.
    for (PDDoc doc : open_) EXPECT_EQ(RaisedBy([&] { PDDocClose(doc); }), 0u);
    open_.clear();
    for (ASPathName path : paths_) ASFileSysReleasePathName(nullptr, path);
    paths_.clear();
    metadata_test::MetadataTest::TearDown();
  }

  std::filesystem::path File(const std::string& name) const { return dir_.path() / name; }

  // Creates a path name that the fixture owns until tear-down; callers must not release it.
  ASPathName Path(const std::string& name) {
    const std::string full = File(name).string();
    ASPathName path =
        ASFileSysCreatePathName(nullptr, ASAtomFromString("Cstring"), full.c_str(), nullptr);
    paths_.push_back(path);
    return path;
  }

  // Writes the bytes under `name` and opens them; closed at tear-down.
  PDDoc OpenBytes(const std::string& name, const std::string& bytes, bool repair = false) {
    WriteBytes(File(name), bytes);
    PDDoc doc = nullptr;
    // A failed open is recorded without ending the test, and the caller gets null, so it has to
    // check the result before use.
    EXPECT_EQ(RaisedBy([&] { doc = PDDocOpen(Path(name), nullptr, nullptr, nullptr, repair); }),
              0u);
    if (doc) open_.push_back(doc);
    return doc;
  }

  void Forget(PDDoc doc) { std::erase(open_, doc); }

  // Marks the document modified by changing its title (in Info and XMP alike).
  static void Touch(PDDoc doc, const char* title = "changed") {
    // A failed assertion leaves this helper but not the test that called it.
    ASSERT_EQ(RaisedBy([&] {
                PDDocSetInfo(doc, "Title", title, static_cast<ASInt32>(std::strlen(title)));
              }),
              0u);
  }

  static PDDocSaveParamsRec Params(ASUns32 flags, ASPathName path) {
    // Fields not set here start at zero, and a null path makes the save go to the document's own
    // file.
    PDDocSaveParamsRec rec{};
    rec.size = sizeof rec;
    rec.flags = flags;
    rec.newPath = path;
    return rec;
  }

  // Warnings count as failure too, since qpdf exits with 0 only when it found neither errors nor
  // warnings.
  static bool QpdfCheck(const std::filesystem::path& path, std::string* out = nullptr) {
    std::string text;
    const int rc = lark_testing::RunProcess({"qpdf", "--check", path.string()}, "", &text);
    if (out) *out = text;
    return rc == 0;
  }

  static std::string PdfInfo(const std::filesystem::path& path,
                             const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {"pdfinfo"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(path.string());
    std::string text;
    // The exit code is dropped: if pdfinfo fails, its report lacks the field and the comparison in
    // the test fails instead.
    lark_testing::RunProcess(argv, "", &text);
    return text;
  }

  static std::string Field(const std::string& report, const std::string& key) {
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
      // The key must start the line and be followed by a colon. For "PDF version:  1.6" the search
      // for the value begins at index 12, just past the colon, and yields "1.6"; a missing key and
      // a blank value both give an empty string.
      if (line.rfind(key + ":", 0) != 0) continue;
      const size_t start = line.find_first_not_of(' ', key.size() + 1);
      return start == std::string::npos ? "" : line.substr(start);
    }
    return "";
  }

  lark_testing::TempDir dir_;
  std::vector<PDDoc> open_;
  std::vector<ASPathName> paths_;
};

}  // namespace docsave_test
