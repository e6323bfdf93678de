// Page label and page deletion tests: documents of N pages built in memory, a record of the
// page, label and deletion notifications, a scripted security handler, recording fakes of the
// subsystems deletion calls, and qpdf's view of a saved file.
#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "document/pd_page_delete.h"
#include "document/pd_page_label.h"
#include "document/tests/names_test_env.h"
#include "document/tests/perm_test_env.h"

namespace labels_test {

using names_test::TreeNotice;

// Provides the fixture and recorders for the label and deletion tests. Notification callbacks and
// fake subsystem procs append to one vector, the fixture's notices, so their relative order can be
// compared. Tests build label dictionaries with Label, store them unedited through SetTree, and
// read them back either through the model (Ranges) or from a saved copy through qpdf (QpdfRanges);
// both give the same text form, so one expected list serves for both.
inline std::string Range3(ASInt32 a, ASInt32 b, ASInt32 c) {
  return std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c);
}
inline void OnLabels(PDDoc, ASInt32 first, ASInt32 last, void* data) {
  static_cast<std::vector<TreeNotice>*>(data)->push_back(
      {60, std::to_string(first) + "-" + std::to_string(last)});
}
inline void OnWillDelete(PDDoc, ASInt32 first, ASInt32 last, void* data) {
  static_cast<std::vector<TreeNotice>*>(data)->push_back(
      {21, std::to_string(first) + "-" + std::to_string(last)});
}
inline void OnDidDelete(PDDoc, ASInt32 first, ASInt32 last, ASErrorCode error, void* data) {
  static_cast<std::vector<TreeNotice>*>(data)->push_back({22, Range3(first, last, error)});
}

// What the fakes of the unbuilt subsystems were asked, as notice-like records (number 0).
inline std::vector<TreeNotice>* gCalls = nullptr;
// Outside a running fixture gCalls is null and the call goes unrecorded.
inline void Call(const std::string& what) {
  if (gCalls) gCalls->push_back({0, what});
}
// The entries are matched by position, so their order has to follow the fields of
// PDPageDeleteProcs.
inline const PDPageDeleteProcs kFakeProcs = {
    [](PDDoc) { Call("fonts"); },
    [](PDDoc) -> ASBool {
      Call("flush");
      return true;
    },
    [](PDDoc) { Call("rescache"); },
    [](PDDoc) { Call("streams"); },
    [](PDDoc, ASInt32 first, ASInt32 count) {
      // The second number is a count here, while the neighbouring procs receive the last page.
      Call("struct " + std::to_string(first) + "+" + std::to_string(count));
    },
    [](PDDoc, ASInt32 first, ASInt32 last) {
      Call("edit " + std::to_string(first) + "-" + std::to_string(last));
    },
    [](PDDoc, ASInt32 first, ASInt32 last) -> void* {
      Call("jbig2 " + std::to_string(first) + "-" + std::to_string(last));
      // The null handle does not suppress the matching free call, which the deletion test expects
      // to see.
      return nullptr;
    },
    [](PDDoc, void*) { Call("jbig2 free"); },
    [](PDDoc, ASInt32 kind, ASInt32 first, ASInt32 last, ASErrorCode error, ASInt32) {
      Call("words " + std::to_string(kind) + ":" + Range3(first, last, error));
    },
};

class LabelsTest : public names_test::NamesTest {
 protected:
  // The registries and callbacks are set up before the document is made, and the fakes record into
  // the same list that the callbacks receive.
  void SetUp() override {
    NamesTest::SetUp();
    ASSERT_EQ(RaisedBy([&] {
                CoreThreadGlobals* g = CoreGetThreadGlobals();
                g->securityRegistryA = PDSecurityRegistryNewA();
                g->securityRegistryB = PDSecurityRegistryNewB();
                Notify_RegisterProc(60, this, NotifyProcOf(OnLabels), &notices);
                Notify_RegisterProc(21, this, NotifyProcOf(OnWillDelete), &notices);
                Notify_RegisterProc(22, this, NotifyProcOf(OnDidDelete), &notices);
              }),
              0u);
    gCalls = &notices;
    CoreSetPrefPageLabelFlag(1);
    PDPageDeleteSetProcs(&kFakeProcs);
    security_.size = sizeof security_;
    entry_.handler = &security_;
    doc = NewDoc(std::vector<int>(10, 0));
    ASSERT_NE(doc, nullptr);
    cos = PDDocGetCosDoc(doc);
  }
  // Fakes and recording are switched off first, so closing the documents adds no records. The
  // documents are closed while the security registries still exist.
  void TearDown() override {
    PDPageDeleteSetProcs(nullptr);
    gCalls = nullptr;
    for (PDDoc d : docs_) EXPECT_EQ(RaisedBy([&] { PDDocClose(d); }), 0u);
    // Emptied so that no closed document is left in the list when the base class tears down.
    docs_.clear();
    perm_test::gSecurity = nullptr;
    RaisedBy([] {
      PDSecurityThreadTerminate();
      PDSecurityRegistryFreeA();
    });
    NamesTest::TearDown();
  }

  // Installs a security handler answering by (object, operation) pair.
  void Secure(PDDoc target, perm_test::FakeSecurity* fake) {
    // The answers are held in one global, so a later call for another document replaces those of
    // the earlier one.
    perm_test::gSecurity = fake;
    security_.requestPermission = perm_test::FakeRequest;
    PDDocSetSecurityHandlerEntry(target, &entry_);
  }

  // << /S style [/P prefix] [/St start] >>, direct.
  CosObj Label(const char* style, const char* prefix = nullptr, int start = 0) {
    CosObj label = CosNewDict(cos, 0);
    if (style) CosDictPut(label, A("S"), Name(cos, style));
    if (prefix) CosDictPut(label, A("P"), Str(cos, prefix));
    // A start of 0 means no St entry, and such a range counts from 1: Label("D", "x-") reads back
    // as D/x-/1.
    if (start) CosDictPut(label, A("St"), CosNewInteger(cos, 0, start));
    return label;
  }
  // Stores the ranges as the catalog's tree as they stand, without the editing rules.
  void SetTree(const std::vector<std::pair<int, CosObj>>& ranges) {
    // Keys and labels alternate in Nums, so {0, r} and {5, D} become [0 r 5 D]. The caller gives
    // the keys in ascending order, as a number tree needs; nothing is sorted or merged here.
    CosObj tree = CosNewDict(cos, 1);
    CosObj nums = CosNewArray(cos, 0, 4);
    for (const auto& [key, label] : ranges) {
      CosArrayInsert(nums, CosArrayLength(nums), CosNewInteger(cos, 0, key));
      CosArrayInsert(nums, CosArrayLength(nums), label);
    }
    CosDictPut(tree, A("Nums"), nums);
    CosDictPut(Catalog(doc), A("PageLabels"), tree);
  }
  std::string LabelOf(ASInt32 page) {
    char buffer[128] = {};
    EXPECT_EQ(RaisedBy([&] { PDDocGetPageLabelString(doc, page, buffer, sizeof buffer); }), 0u);
    return buffer;
  }
  ASInt32 Find(const std::string& text) {
    // The starting value is no page number, so a lookup that raises is not mistaken for page 0.
    ASInt32 page = -2;
    EXPECT_EQ(RaisedBy([&] {
                page =
                    PDDocFindPageByLabelString(doc, text.data(), static_cast<ASInt32>(text.size()));
              }),
              0u);
    return page;
  }
  // The ranges as "key:style/prefix/start" in key order.
  std::vector<std::string> Ranges() {
    std::vector<std::string> out;
    PDNumTree tree = PDDocGetPageLabelTree(doc);
    // A document without a label tree gives an empty list.
    if (CosObjGetType(tree) != CosDict) return out;
    PDNumTreeEnum(
        tree,
        [](CosObj key, CosObj value, void* data) -> ASBool {
          ASInt32 n = 0;
          // The prefix comes with its length and may be null, so the string is built from both
          // rather than up to a zero byte.
          const char* prefix = PDPageLabelGetPrefix(value, &n);
          static_cast<std::vector<std::string>*>(data)->push_back(
              std::to_string(CosIntegerValue(key)) + ":" +
              ASAtomGetString(PDPageLabelGetStyle(value)) + "/" +
              std::string(prefix ? prefix : "", static_cast<size_t>(n)) + "/" +
              std::to_string(PDPageLabelGetStart(value)));
          return true;
        },
        &out);
    return out;
  }

  // qpdf's page-label ranges of the saved document, as "index:style/prefix/start" (qpdf's
  // style names are mapped back to the file's letters; an absent start reads as 1).
  std::vector<std::string> QpdfRanges() {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "labels_test_XXXXXX";
    std::string pattern = dir.string();
    if (!mkdtemp(pattern.data())) return {"mkdtemp failed"};
    std::string path = pattern + "/out.pdf";
    SaveTo(doc, path);
    // The script drops the u: mark that qpdf's JSON puts before text strings, and prints None for
    // a range without a style.
    std::string script =
        "import json,subprocess,sys\n"
        "d=json.loads(subprocess.run(['qpdf','--json','--json-key=pagelabels',sys.argv[1]],"
        "capture_output=True,check=True).stdout)\n"
        "m={'/D':'D','/R':'R','/r':'r','/A':'A','/a':'a'}\n"
        "for e in d.get('pagelabels',[]):\n"
        "  l=e['label']\n"
        "  p=l.get('/P','')\n"
        "  p=p[2:] if p.startswith('u:') else p\n"
        "  print('%d:%s/%s/%d'%(e['index'],m.get(l.get('/S'),'None'),p,l.get('/St',1)))\n";
    std::string scriptPath = pattern + "/ranges.py";
    // The unnamed stream closes at the end of this statement, so the script is fully written
    // before python3 starts.
    std::ofstream(scriptPath) << script;
    std::string command = "python3 " + scriptPath + " " + path;
    std::vector<std::string> out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::array<char, 256> line{};
    while (pipe && fgets(line.data(), line.size(), pipe.get())) {
      std::string text(line.data());
      if (!text.empty() && text.back() == '\n') text.pop_back();
      out.push_back(text);
    }
    // Waits for the script to end before the folder it reads from is removed.
    pipe.reset();
    std::filesystem::remove_all(pattern);
    return out;
  }

  // Zeroed, so handler callbacks other than the one Secure fills in stay null. Both records are
  // members because they are passed on by address.
  PDSecurityHandlerRec security_{};
  PDSecurityHandlerEntryRec entry_{};
  // A test that replaces doc must replace cos with it, since Label and SetTree create their
  // objects in cos and store them in doc.
  PDDoc doc = nullptr;
  CosDoc cos = nullptr;
};

}  // namespace labels_test
