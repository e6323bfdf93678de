// Whether temporary GDI fonts may be deleted (print queues of the spooler stand-in with a fake
// clock), the files-exist test and the sweep of the temporary folder.
#include "fonts/programs/gdi_temp_font_cleanup.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cos/tests/cos_open_env.h"
#include "support/files/tests/files_test_env.h"
#include "fonts/model/engine/engine_thread.h"
#include "fonts/model/engine/host_fonts.h"
#include "frame/colour/colour_state.h"
#include "platform/win32/win32_gdi_fonts.h"
#include "platform/win32/win32_registry.h"
#include "support/notify/as_notify.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kNow = 1700000000;  // the fake clock, seconds since 1970
// Seconds in a day; World multiplies a job's age by it to get the submission time.
constexpr int64_t kDay = 86400;
// The clock never advances, so a job is exactly as old as its days field says and the 6 and 7 day
// cases do not depend on when the test runs.
int64_t FakeNow() { return kNow; }

struct Job {
  // The age defaults to one day and the status to 0, so a job given only a user and a document
  // counts as recent and ordinary.
  std::string user, document;
  double days = 1;  // age
  uint32_t status = 0;
};
// World writes both numbers to the registry text in decimal, so attributes of 0x400 appear there
// as 1024.
struct Printer {
  std::string name;
  uint32_t attributes = 0, status = 0;
  std::vector<Job> jobs;
};

class GDICleanupTest : public CosTest {
 protected:
  void SetUp() override {
    CosTest::SetUp();
    ASSERT_EQ(RaisedBy([] {
                CoreEnsureThreadGlobals();
                Notify_Init();
              }),
              0u);
    // The path names a file x that the fixture never creates. The tests put their ZTS and ZTR
    // files beside it, in temp_ itself.
    const std::string near = (temp_ / "x").string();
    ASSERT_TRUE(ASSetTempFolder(nullptr, ::Path(near.c_str())));
    win32::Win32SetSystemClock(FakeNow);
    win32::Win32SetUserName("ann");
  }
  void TearDown() override {
    // Documents close before files_ is cleared, because each was opened on the handle of one of
    // those files.
    for (PDDoc doc : docs_) RaisedBy([&] { PDDocClose(doc); });
    docs_.clear();
    files_.clear();
    win32::Win32SetSystemClock(nullptr);
    win32::Win32SetUserName(nullptr);
    ASSetTempFolder(nullptr, nullptr);
    // The reverse of SetUp: notifications end while the thread globals they were started under
    // still exist.
    RaisedBy([] {
      Notify_Terminate();
      CoreDestroyThreadGlobals();
    });
    CosTest::TearDown();
  }

  // A fresh registry and spool folder holding the printers and their jobs (ids from 1).
  void World(const std::vector<Printer>& printers, const char* registryUser = nullptr) {
    // Raising the counter first gives each call its own pair of folders (reg1 and spool1, then
    // reg2 and spool2), so a second World sees none of the first one's printers or jobs.
    const fs::path reg = world_ / ("reg" + std::to_string(++worlds_));
    const fs::path spool = world_ / ("spool" + std::to_string(worlds_));
    fs::create_directories(reg);
    fs::create_directories(spool);
    std::string hklm;
    // A null registryUser leaves the value out altogether, which is the case of no name in the
    // registry.
    if (registryUser)
      hklm += std::string("[SYSTEM\\CurrentControlSet\\Control]\n\"Current User\"=sz:") +
              registryUser + "\n";
    for (const Printer& p : printers) {
      hklm += "[SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\" + p.name +
              "]\n\"Port\"=sz:LPT1:\n\"Printer Driver\"=sz:Generic\n\"Attributes\"=dword:" +
              std::to_string(p.attributes) + "\n\"Status\"=dword:" + std::to_string(p.status) +
              "\n";
    }
    lark_testing::WriteFile(reg / "HKLM.reg", hklm);
    win32::Win32RegistrySetFolder(reg.string());
    win32::Win32SpoolerSetFolder(spool.string());
    for (const Printer& p : printers) {
      const fs::path queue = win32::Win32SpoolerQueueFolder(p.name.c_str());
      fs::create_directories(queue);
      for (size_t i = 0; i < p.jobs.size(); ++i) {
        const Job& j = p.jobs[i];
        // The time of submission is counted back from the fake clock: 7 days gives 1700000000 -
        // 604800 = 1699395200. The job at index i goes into file i + 1, so index 150 is 151.info.
        lark_testing::WriteFile(
            queue / (std::to_string(i + 1) + ".info"),
            "document=" + j.document + "\ndatatype=RAW\nuser=" + j.user +
                "\nstatus=" + std::to_string(j.status) + "\npages=1\nsubmitted=" +
                std::to_string(kNow - static_cast<int64_t>(j.days * kDay)) + "\n");
      }
    }
  }
  std::string TempFile(const char* name, bool hidden) {
    const std::string path = (temp_ / name).string();
    lark_testing::WriteFile(path, "x");
    // The attribute is set on an existing file, hence after the write.
    if (hidden) SetFileAttributesA(path.c_str(), kWin32FileAttributeHidden);
    return path;
  }
  PDDoc OpenBasic() {
    ASFileClasses::File file = CosTestFile(PdfBasic().text + "");
    // Kept before the open is tried, so the file lives until TearDown whether or not a document
    // comes of it.
    files_.push_back(file);
    PDDoc doc = nullptr;
    EXPECT_EQ(RaisedBy([&] {
                doc = PDDocOpenFromASFile(ASFileClassesGetHandle(file), nullptr, nullptr, 1);
              }),
              0u);
    // A failed open only records a test failure and returns null; null is not kept, so TearDown
    // closes real documents only, and callers check the result.
    if (doc) docs_.push_back(doc);
    return doc;
  }

  lark_testing::TempDir temp_, world_;
  int worlds_ = 0;
  std::vector<PDDoc> docs_;
  std::vector<ASFileClasses::File> files_;
};

// 250 jobs of other users with one of ann's at the index.
Printer ManyJobs(size_t match) {
  // The index must be below 250, as it is not checked. The matching job keeps the default age of
  // one day, so only its place in the queue can rule it out.
  Printer p{"Busy", 0, 0, {}};
  for (size_t i = 0; i < 250; ++i) p.jobs.push_back({"bob", "other.pdf"});
  p.jobs[match] = {"ann", "mine.pdf"};
  return p;
}

TEST_F(GDICleanupTest, PrintQueuesDecideWhetherDeletionIsAllowed) {
  // One temporary font file is present throughout, so the cases differ only in their printers,
  // jobs and user names.
  TempFile("ZTS1.TMP", true);
  // The name holds "ann" in capitals in its middle, so a match has to ignore case and accept part
  // of the job's user name.
  const Job joanne{"JOANNE", "Report.pdf"};
  // The cases come in pairs around a limit. Of 250 jobs a match at index 150 blocks deletion and
  // one at 149 does not, so the last 100 count. Printer status 8 lets a job be ignored but 10,
  // which is 8 plus 2, does not, so the value is compared whole and not by its bit.
  const struct {
    const char* what;
    std::vector<Printer> printers;
    const char* user;  // null keeps "ann"; "" none
    const char* registryUser;
    bool allowed;
  } cases[] = {
      {"no printers", {}, nullptr, nullptr, true},
      {"JOANNE's job counts for ann", {{"Laser", 0, 0, {joanne}}}, nullptr, nullptr, false},
      {"not a PDF", {{"Laser", 0, 0, {{"ann", "notes.txt"}}}}, nullptr, nullptr, true},
      {"7 days old", {{"Laser", 0, 0, {{"ann", "a.pdf", 7}}}}, nullptr, nullptr, true},
      {"6 days old", {{"Laser", 0, 0, {{"ann", "a.pdf", 6}}}}, nullptr, nullptr, false},
      {"deleting job", {{"Laser", 0, 0, {{"ann", "a.pdf", 1, 4}}}}, nullptr, nullptr, true},
      {"index 149 of 250", {ManyJobs(149)}, nullptr, nullptr, true},
      {"index 150 of 250", {ManyJobs(150)}, nullptr, nullptr, false},
      {"Quillform printer", {{"Quillform 9", 0, 0, {joanne}}}, nullptr, nullptr, true},
      {"status 8", {{"Laser", 0, 8, {joanne}}}, nullptr, nullptr, true},
      {"work offline", {{"Laser", 0x400, 0, {joanne}}}, nullptr, nullptr, true},
      {"status 10", {{"Laser", 0, 10, {joanne}}}, nullptr, nullptr, false},
      {"second printer", {{"Idle", 0, 0, {}}, {"Laser", 0, 0, {joanne}}}, nullptr, nullptr, false},
      {"no user, no registry value", {{"Laser", 0, 0, {joanne}}}, "", nullptr, true},
      {"no user, registry names ann", {{"Laser", 0, 0, {joanne}}}, "", "ann", false},
  };
  for (const auto& c : cases) {
    World(c.printers, c.registryUser);
    // Set anew for each case, since the empty name of one case would otherwise stay in force for
    // the next.
    win32::Win32SetUserName(c.user ? c.user : "ann");
    EXPECT_EQ(static_cast<bool>(GDITempFontDeletionAllowed()), c.allowed) << c.what;
  }
}

TEST_F(GDICleanupTest, DocumentsThatMadeNoFontsMayAlwaysDelete) {
  World({{"Laser", 0, 0, {{"ann", "a.pdf"}}}});
  PDDoc doc = OpenBasic();
  ASSERT_TRUE(doc);
  EXPECT_FALSE(PDDocGetGDITempFontDeletionFlag(doc));
  EXPECT_FALSE(PDDocGetMadeGDITempFonts(doc));
  // The flag becomes true although ann's recent PDF job is in the queue, because this document
  // made no temporary fonts.
  PDDocSetGDITempFontDeletion(doc);
  EXPECT_TRUE(PDDocGetGDITempFontDeletionFlag(doc));
  // No temporary font file: a document that made fonts may not delete.
  PDDocSetMadeGDITempFonts(doc, true);
  PDDocSetGDITempFontDeletion(doc);
  // The setter also takes back a permission: the flag was true before this call.
  EXPECT_FALSE(PDDocGetGDITempFontDeletionFlag(doc));
  // The queue holds ann's recent PDF job.
  TempFile("ZTR1.TMP", false);
  PDDocSetGDITempFontDeletion(doc);
  EXPECT_FALSE(PDDocGetGDITempFontDeletionFlag(doc));
  // An empty world replaces the queue while ZTR1.TMP and the document's mark of having made fonts
  // stay, so the queue alone accounts for the changed answer.
  World({});
  PDDocSetGDITempFontDeletion(doc);
  EXPECT_TRUE(PDDocGetGDITempFontDeletionFlag(doc));
}

TEST_F(GDICleanupTest, UserNamesOfEveryLengthStayInsideTheBuffer) {
  TempFile("ZTS1.TMP", false);
  // 256 characters is the longest name still accepted. The job carries the same name, so a refusal
  // shows that the name was read and matched.
  const std::string longest(256, 'q');
  World({{"Laser", 0, 0, {{longest, "a.pdf"}}}});
  win32::Win32SetUserName(longest.c_str());
  EXPECT_FALSE(GDITempFontDeletionAllowed());
  // A name longer than the buffer is no name; the registry's is taken.
  World({{"Laser", 0, 0, {{"ann", "a.pdf"}}}}, "ann");
  win32::Win32SetUserName(std::string(300, 'q').c_str());
  // The 300 letters cannot match a job of ann's, and with no name at all deletion would be
  // allowed, so the refusal must come from the registry's name.
  EXPECT_FALSE(GDITempFontDeletionAllowed());
}

TEST_F(GDICleanupTest, SweepRemovesHiddenFilesOfEarlierProcessesOnly) {
  EXPECT_FALSE(GDITempFontFilesExist());
  const std::string visible = TempFile("ZTS10.TMP", false);
  // The test for existing files counts a visible file too; being hidden matters only to the sweep.
  EXPECT_TRUE(GDITempFontFilesExist());
  // Files of an earlier process: hidden by that process, so only the file itself says so.
  const std::string oldTts = (temp_ / "ZTS11.TMP").string(), oldTtr = (temp_ / "ZTR11.TMP").string();
  for (const std::string& path : {oldTts, oldTtr}) {
    lark_testing::WriteFile(path, "x");
    ASSERT_EQ(lark_testing::RunProcess({"/usr/bin/python3", "-c",
                                        "import os,sys; os.setxattr(sys.argv[1], "
                                        "'user.lark.attributes', b'2')",
                                        path},
                                       {}, nullptr),
              0);
    EXPECT_EQ(GetFileAttributesA(path.c_str()), kWin32FileAttributeHidden);
  }
  // A font this process still has registered: its files stay.
  const std::string ttr = (temp_ / "ZTR12.TMP").string(), tts = (temp_ / "ZTS12.TMP").string();
  // A real font is needed here, as the resource made from it is then registered.
  fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", ttr);
  ASSERT_TRUE(CreateScalableFontResourceA(0, tts.c_str(), ttr.c_str(), nullptr));
  ASSERT_GT(AddFontResourceA(tts.c_str()), 0);
  // Both files are hidden as well, so only the registration can keep them from the first sweep.
  SetFileAttributesA(ttr.c_str(), kWin32FileAttributeHidden);
  SetFileAttributesA(tts.c_str(), kWin32FileAttributeHidden);
  const std::string other = TempFile("ABC.TMP", true);
  // Hidden, and named like the two kinds but of neither.
  const std::string neither = TempFile("ZTQ14.TMP", true);
  // Another process's registered font holds its file under a shared lock.
  const std::string held = TempFile("ZTR13.TMP", true);
  const int holder = open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  // A flock lock belongs to the open file description, so it conflicts with a lock tried through
  // another descriptor even in the same process. That lets this test stand in for another process.
  ASSERT_EQ(flock(holder, LOCK_SH), 0);

  GDITempFontSweep();
  EXPECT_TRUE(fs::exists(held));
  // Closing the descriptor drops the lock. The file outlived the first sweep and falls to the
  // second.
  close(holder);
  EXPECT_FALSE(fs::exists(oldTts));
  EXPECT_FALSE(fs::exists(oldTtr));
  // It has a matching name but is not hidden, so the sweep passes it over.
  EXPECT_TRUE(fs::exists(visible));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(neither));
  EXPECT_TRUE(fs::exists(ttr));
  EXPECT_TRUE(fs::exists(tts));
  // Once unregistered they go too.
  EXPECT_TRUE(RemoveFontResourceA(tts.c_str()));
  GDITempFontSweep();
  EXPECT_FALSE(fs::exists(ttr));
  EXPECT_FALSE(fs::exists(tts));
  EXPECT_FALSE(fs::exists(held));
}

}  // namespace
