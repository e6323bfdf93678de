// Page edit tests (setters, transitions, replacement, moves): documents of pages showing
// "Page k" written as PDF text and opened from a temporary folder, a record of the page, move,
// replace and contents notifications and of the neighbours' calls, and the independent tools'
// view of a saved file.
#pragma once

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cos/tests/cos_open_env.h"
#include "document/pd_page_setters.h"
#include "document/tests/labels_env.h"

namespace page_edit_test {

using names_test::TreeNotice;

inline std::string Join(std::initializer_list<long long> values) {
  std::string out;
  for (long long v : values) out += (out.empty() ? "" : ",") + std::to_string(v);
  return out;
}

inline void OnWillReplace(PDDoc, ASInt32 a, ASInt32 b, PDDoc, ASInt32 c, ASInt32 d, void* data) {
  static_cast<std::vector<TreeNotice>*>(data)->push_back({17, Join({a, b, c, d})});
}
inline void OnDidReplace(PDDoc, ASInt32 a, ASInt32 b, PDDoc, ASInt32 c, ASInt32 d, ASErrorCode e,
                         void* data) {
  static_cast<std::vector<TreeNotice>*>(data)->push_back({18, Join({a, b, c, d, e})});
}
inline void OnWillMove(PDDoc, ASInt32 a, ASInt32 b, ASInt32 c, void* data) {
  static_cast<std::vector<TreeNotice>*>(data)->push_back({19, Join({a, b, c})});
}
inline void OnDidMove(PDDoc, ASInt32 a, ASInt32 b, ASInt32 c, ASErrorCode e, void* data) {
  static_cast<std::vector<TreeNotice>*>(data)->push_back({20, Join({a, b, c, e})});
}
inline void OnModified(PDDoc, void* data) {
  static_cast<std::vector<TreeNotice>*>(data)->push_back({25, ""});
}
inline void OnContents(PDPage page, void* data) {
  static_cast<std::vector<TreeNotice>*>(data)->push_back({34, std::to_string(page->index)});
}
inline void OnContentsEx(PDPage page, ASBool, void* data) {
  static_cast<std::vector<TreeNotice>*>(data)->push_back({50, std::to_string(page->index)});
}

// Recording fakes of the neighbours page edits call (notice number 0, like deletion's fakes).
inline const PDPageEditProcs kFakeEditProcs = {
    [](PDPage page) { labels_test::Call("purge " + std::to_string(page->index)); },
    [](PDPage page) { labels_test::Call("dropcontent " + std::to_string(page->index)); },
    [](PDDoc, ASInt32 kind, ASInt32 first, ASInt32 last, ASErrorCode error, ASInt32) {
      labels_test::Call("words " + std::to_string(kind) + ":" + Join({first, last, error}));
    },
    [](PDDoc, ASInt32 first, ASInt32 count, const ASProgressMonitorRec*, void*, ASCancelProc,
       void*) -> ASBool {
      labels_test::Call("fonts " + Join({first, count}));
      return true;
    },
    [](PDDoc, ASInt32 first, ASInt32 count) {
      labels_test::Call("struct " + Join({first, count}));
    },
    [](PDPage page) { labels_test::Call("structrefs " + std::to_string(page->index)); },
    [](PDDoc, PDDoc, PDOCCopyMapProc, void*, ASBool append) {
      labels_test::Call("oc " + std::to_string(append));
    },
};

// PDF text of n pages showing "Page k" in Helvetica; the font sits on the root Pages node.
// Pages nestedFrom .. nestedTo - 1 go under a Pages node with /Rotate 90 /MediaBox [0 0 300 400].
// Page k is object 10 + 2k, its contents 11 + 2k.
inline std::string PagesPdf(int n, int nestedFrom = -1, int nestedTo = -1,
                            const std::string& word = "Page", const std::string& pageExtra = "") {
  PdfWriter w;
  w.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.Object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  std::string rootKids;
  std::string nestedKids;
  for (int k = 0; k < n; ++k) {
    const bool nested = k >= nestedFrom && k < nestedTo;
    const std::string ref = std::to_string(10 + 2 * k) + " 0 R ";
    if (nested) {
      nestedKids += ref;
      if (k == nestedFrom) rootKids += "4 0 R ";
    } else {
      rootKids += ref;
    }
    w.Object(10 + 2 * k, "<< /Type /Page /Parent " + std::string(nested ? "4" : "2") +
                             " 0 R /Contents " + std::to_string(11 + 2 * k) + " 0 R " + pageExtra +
                             ">>");
    w.Stream(11 + 2 * k, "",
             "BT /F1 24 Tf 72 200 Td (" + word + " " + std::to_string(k) + ") Tj ET");
  }
  w.Object(2, "<< /Type /Pages /Kids [" + rootKids + "] /Count " + std::to_string(n) +
                  " /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> >>");
  if (nestedFrom >= 0)
    w.Object(4, "<< /Type /Pages /Parent 2 0 R /Kids [" + nestedKids + "] /Count " +
                    std::to_string(nestedTo - nestedFrom) +
                    " /Rotate 90 /MediaBox [0 0 300 400] >>");
  w.Finish();
  return w.text;
}

// What a command writes to its standard output.
inline std::string RunCommand(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::array<char, 512> chunk{};
  while (pipe && fgets(chunk.data(), chunk.size(), pipe.get())) out += chunk.data();
  return out;
}

class PageEditTest : public labels_test::LabelsTest {
 protected:
  void SetUp() override {
    LabelsTest::SetUp();
    std::string pattern = (std::filesystem::temp_directory_path() / "page_edit_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern + "/";
    ASSERT_EQ(RaisedBy([&] {
                Notify_RegisterProc(17, this, NotifyProcOf(OnWillReplace), &notices);
                Notify_RegisterProc(18, this, NotifyProcOf(OnDidReplace), &notices);
                Notify_RegisterProc(19, this, NotifyProcOf(OnWillMove), &notices);
                Notify_RegisterProc(20, this, NotifyProcOf(OnDidMove), &notices);
                Notify_RegisterProc(25, this, NotifyProcOf(OnModified), &notices);
                Notify_RegisterProc(34, this, NotifyProcOf(OnContents), &notices);
                Notify_RegisterProc(50, this, NotifyProcOf(OnContentsEx), &notices);
              }),
              0u);
    PDPageEditSetProcs(&kFakeEditProcs);
    notices.clear();
  }
  void TearDown() override {
    PDPageEditSetProcs(nullptr);
    for (PDDoc d : docs_) EXPECT_EQ(RaisedBy([&] { PDDocClose(d); }), 0u);
    docs_.clear();
    for (ASPathName path : paths_) ASFileSysReleasePathName(nullptr, path);
    paths_.clear();
    LabelsTest::TearDown();
    std::filesystem::remove_all(dir_);
  }

  // Writes the text under name in the test's folder and opens it; closed at tear-down.
  PDDoc OpenPdf(const std::string& text, const std::string& name) {
    const std::string full = dir_ + name;
    std::ofstream(full, std::ios::binary) << text;
    ASPathName path =
        ASFileSysCreatePathName(nullptr, ASAtomFromString("Cstring"), full.c_str(), nullptr);
    paths_.push_back(path);
    PDDoc opened = nullptr;
    EXPECT_EQ(RaisedBy([&] { opened = PDDocOpen(path, nullptr, nullptr, nullptr, false); }), 0u);
    if (opened) docs_.push_back(opened);
    return opened;
  }
  // Saves in full under name in the test's folder; answers the path.
  std::string Save(PDDoc d, const std::string& name) {
    const std::string full = dir_ + name;
    SaveTo(d, full);
    return full;
  }
  // pdftotext's text of page index k, without surrounding white space.
  static std::string PageText(const std::string& path, int k) {
    std::string text = RunCommand("pdftotext -f " + std::to_string(k + 1) + " -l " +
                                  std::to_string(k + 1) + " '" + path + "' - 2>/dev/null");
    const size_t b = text.find_first_not_of(" \n\f\r\t");
    const size_t e = text.find_last_not_of(" \n\f\r\t");
    return b == std::string::npos ? "" : text.substr(b, e - b + 1);
  }
  // The "Page k" numbers of every page, in order, as "0 1 2".
  static std::string Order(const std::string& path, int pages, const std::string& word = "Page") {
    std::string out;
    for (int k = 0; k < pages; ++k) {
      std::string text = PageText(path, k);
      if (text.rfind(word + " ", 0) == 0) text = text.substr(word.size() + 1);
      out += (k ? " " : "") + text;
    }
    return out;
  }
  // The notices of one number.
  std::vector<std::string> Of(int number) const {
    std::vector<std::string> out;
    for (const TreeNotice& n : notices)
      if (n.number == number) out.push_back(n.key);
    return out;
  }

  std::string dir_;
  std::vector<ASPathName> paths_;
};

}  // namespace page_edit_test
