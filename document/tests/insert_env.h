// Page-insertion tests: the documents of make_insert_fixtures.py, new documents, saving with
// qpdf's check, per-page text through pdftotext, and records of the insertion's notifications,
// progress reports and neighbour calls.
#pragma once

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "document/pd_doc_create.h"
#include "document/pd_insert_pages.h"
#include "document/tests/docsave_env.h"
#include "test_support.h"

namespace insert_test {

// Gives the page-insertion tests a shared fixture and a way to see callbacks as text. The
// callbacks are plain functions without captures, so they reach the running test through gLog,
// which the fixture points at its own log in SetUp and clears in TearDown. A test opens or creates
// documents, calls Listen or installs a recording table if it needs one, runs Insert for the error
// code, then checks the log, the target or the file written by Save. The log keeps arrival order,
// so a test can check the sequence of events as well as their numbers.
inline std::vector<std::string>* gLog = nullptr;
// A line that arrives while gLog is null is dropped, as happens outside the span from SetUp to
// TearDown.
inline void Log(const std::string& line) {
  if (gLog) gLog->push_back(line);
}
inline std::string Join(std::initializer_list<ASInt32> values) {
  std::string out;
  for (ASInt32 v : values) out += (out.empty() ? "" : ",") + std::to_string(v);
  return out;
}

inline void OnWillInsert(PDDoc, ASInt32 after, PDDoc, ASInt32 first, ASInt32 last, void*) {
  Log("15 " + Join({after, first, last}));
}
// The error is cast to ASInt32, so an expected line has to be built with the same cast, or a code
// with its top bit set would print differently.
inline void OnDidInsert(PDDoc, ASInt32 after, PDDoc, ASInt32 first, ASInt32 last, ASErrorCode error,
                        void*) {
  Log("16 " + Join({after, first, last, static_cast<ASInt32>(error)}));
}
// The record's size comes first: "79 48,1,1,3,0,0" is size 48, after page 1, source pages 1 to 3,
// flags 0, error 0.
inline void OnInsertEx(int number, PDDocInsertPagesParams rec) {
  Log(std::to_string(number) + " " +
      Join({static_cast<ASInt32>(rec->size), rec->insertAfterThisPage, rec->srcFromPage,
            rec->srcToPage, rec->insertFlags, static_cast<ASInt32>(rec->error)}));
}
inline void OnWillInsertEx(PDDocInsertPagesParams rec, void*) { OnInsertEx(79, rec); }
inline void OnDidInsertEx(PDDocInsertPagesParams rec, void*) { OnInsertEx(78, rec); }
inline void OnDidChange(PDDoc, ASInt32 kind, ASInt32 first, ASInt32 last, ASErrorCode error,
                        void*) {
  Log("24 " + Join({kind, first, last, static_cast<ASInt32>(error)}));
}
inline void OnModified(PDDoc, void*) { Log("25"); }

// Progress reports as "begin", "duration N", "value N", "end".
inline ASProgressMonitorRec RecordingMonitor() {
  // Value-initialized, so a member not set below is null or zero.
  ASProgressMonitorRec monitor{};
  monitor.size = sizeof monitor;
  monitor.beginOperation = [](void*) { Log("begin"); };
  monitor.endOperation = [](void*) { Log("end"); };
  monitor.setDuration = [](ASInt32 d, void*) { Log("duration " + std::to_string(d)); };
  monitor.setCurrValue = [](ASInt32 v, void*) { Log("value " + std::to_string(v)); };
  return monitor;
}

// The fake neighbours: each call logged as "fonts", "jbig2", "trim", "words", "oc".
inline const PDInsertPagesProcs kRecordingProcs = {
    [](PDDoc, ASInt32 first, ASInt32 count, const ASProgressMonitorRec*, void*, ASCancelProc,
       void*) -> ASBool {
      Log("fonts " + Join({first, count}));
      return 1;
    },
    [](PDDoc, ASInt32, ASInt32 first, ASInt32 last, ASInt32) {
      Log("jbig2 " + Join({first, last}));
    },
    [](ASInt32 budget, void*) { Log("trim " + std::to_string(budget)); },
    [](PDDoc, ASInt32 kind, ASInt32 first, ASInt32 last, ASErrorCode error, ASInt32) {
      Log("words " + Join({kind, first, last, static_cast<ASInt32>(error)}));
    },
    [](ASInt32 bytes) -> ASInt32 { return bytes; },
    [](PDDoc, PDDoc, PDInsertCopyProc, void*, ASBool nesting) {
      Log("oc " + std::to_string(nesting));
    },
};

// Sets TZ to UTC for its lifetime, so local times format with a Z.
class ScopedUtc {
 public:
  // had_ has to be initialized before old_, which reads it: a std::string can't be built from the
  // null that getenv returns for an unset name. The value is copied because setenv may overwrite
  // what getenv points to.
  ScopedUtc() : had_(std::getenv("TZ") != nullptr), old_(had_ ? std::getenv("TZ") : "") {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  ScopedUtc(const ScopedUtc&) = delete;
  ScopedUtc& operator=(const ScopedUtc&) = delete;
  ~ScopedUtc() {
    // A TZ that was unset is removed again, because an empty TZ would still select UTC.
    had_ ? setenv("TZ", old_.c_str(), 1) : unsetenv("TZ");
    tzset();
  }

 private:
  bool had_;
  std::string old_;
};

// Empty when the generator script failed, which SetUp turns into a skip. File names are appended
// directly, so the path has to end in a separator.
inline std::string& FixtureFolder() {
  static std::string folder;
  return folder;
}

class InsertTest : public docsave_test::DocSaveTest {
 protected:
  explicit InsertTest(ASUns16 deterministic = 0) : DocSaveTest(deterministic) {}
  // The script runs once for the whole suite; the tests then open their own copies from the
  // folder.
  static void SetUpTestSuite() { FixtureFolder() = lark_testing::MakeFixtureFolder("document/tests/make_insert_fixtures.py", "pd-insert-fixtures"); }
  static void TearDownTestSuite() { lark_testing::RemoveFixtureFolder(FixtureFolder()); }
  void SetUp() override {
    // A toolkit started by an earlier suite without the binder would fail this suite's saves.
    PDMetadataToolkitTerminate();
    DocSaveTest::SetUp();
    // Skipping returns from SetUp before gLog is set, yet TearDown still runs.
    if (FixtureFolder().empty()) GTEST_SKIP() << "fixture script failed (python3 and qpdf needed)";
    gLog = &log;
  }
  void TearDown() override {
    // Cleared before the base class closes the documents, so nothing reported while they close is
    // logged.
    gLog = nullptr;
    // The installed table may be a local of the test body, which is already gone at this point.
    PDInsertPagesSetProcs(nullptr);
    DocSaveTest::TearDown();
  }

  // Opens a copy of the fixture; closed at tear-down.
  PDDoc Fixture(const std::string& name, const std::string& as = "", bool repair = false) {
    // A test that opens one fixture as both target and source passes different `as` names, so that
    // the two don't share one name.
    return OpenBytes(as.empty() ? name : as, docsave_test::ReadBytes(FixtureFolder() + name),
                     repair);
  }
  PDDoc NewDoc() {
    PDDoc doc = nullptr;
    EXPECT_EQ(RaisedBy([&] { doc = PDDocCreate(); }), 0u);
    if (doc) open_.push_back(doc);
    return doc;
  }
  // Registers the insertion's notifications into the log.
  void Listen() {
    // A failed assertion here leaves Listen only; the calling test goes on.
    ASSERT_EQ(RaisedBy([&] {
                Notify_RegisterProc(15, this, NotifyProcOf(OnWillInsert), nullptr);
                Notify_RegisterProc(16, this, NotifyProcOf(OnDidInsert), nullptr);
                Notify_RegisterProc(79, this, NotifyProcOf(OnWillInsertEx), nullptr);
                Notify_RegisterProc(78, this, NotifyProcOf(OnDidInsertEx), nullptr);
                Notify_RegisterProc(24, this, NotifyProcOf(OnDidChange), nullptr);
                Notify_RegisterProc(25, this, NotifyProcOf(OnModified), nullptr);
              }),
              0u);
  }
  static ASErrorCode Insert(PDDoc target, ASInt32 after, PDDoc source, ASInt32 first, ASInt32 count,
                            ASUns16 flags = 0, const ASProgressMonitorRec* monitor = nullptr,
                            ASCancelProc cancel = nullptr, void* cancelData = nullptr) {
    return RaisedBy([&] {
      PDDocInsertPages(target, after, source, first, count, flags, monitor, nullptr, cancel,
                       cancelData);
    });
  }
  // Saves fully under `name`, expecting qpdf --check to pass; the saved file's path.
  std::string Save(PDDoc doc, const std::string& name) {
    PDDocSaveParamsRec rec = Params(kPDSaveFull, Path(name));
    // These checks are expectations, so the path is returned even when the save or the qpdf check
    // failed.
    EXPECT_EQ(RaisedBy([&] { PDDocSaveWithParams(doc, &rec); }), 0u);
    std::string report;
    EXPECT_TRUE(QpdfCheck(File(name), &report)) << report;
    return File(name).string();
  }
  // The text of every page, trimmed, space-separated.
  static std::string Texts(const std::string& path) {
    std::string count;
    lark_testing::RunProcess({"qpdf", "--show-npages", path}, "", &count);
    std::string all;
    // Empty or non-numeric output counts as zero pages, so a qpdf run that prints nothing gives an
    // empty result.
    for (int i = 1; i <= std::atoi(count.c_str()); ++i) {
      std::string text;
      lark_testing::RunProcess(
          {"pdftotext", "-f", std::to_string(i), "-l", std::to_string(i), path, "-"}, "", &text);
      std::string word;
      // Only the first word of a page is kept, which is enough for fixture pages that read "P0",
      // "P1" and so on.
      std::istringstream(text) >> word;
      all += (all.empty() ? "" : " ") + word;
    }
    return all;
  }
  // The annotation and bead summary of make_insert_fixtures.py --refs.
  static std::string Refs(const std::string& path) {
    std::string out;
    lark_testing::RunProcess(
        {"python3", LARK_SOURCE_DIR "/document/tests/make_insert_fixtures.py", "--refs", path}, "",
        &out);
    return out;
  }

  std::vector<std::string> log;
};

}  // namespace insert_test
