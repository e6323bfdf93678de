/*
 * Writes the profile through the library's own calls and checks the folder, the file's bytes and
 * ICU's behaviour with it. The fixture sends TMPDIR to a scratch folder and makes the library
 * forget the folder it keeps for the process, since that would otherwise carry over between tests.
 * Contents are compared with a copy that zlib inflates from the same carried data. Later tests
 * cover repeated, simultaneous, forked and failed writes.
 */
#include "security/saslprep/saslprep_profile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unicode/usprep.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "security/saslprep/saslprep_profile_private.h"
#include "support/core/tests/thread_env.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

#include "security/saslprep/saslprep_profile_data.inc"

// Inflates with zlib directly rather than through the library's stream filter. length goes in as
// the room available and comes back as the bytes produced, so a short result shows as a shorter
// string.
std::string Inflated() {
  std::string out(kSaslPrepProfileSize, '\0');
  uLongf length = out.size();
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &length, kSaslPrepProfileDeflated,
                       sizeof kSaslPrepProfileDeflated),
            Z_OK);
  out.resize(length);
  return out;
}

std::vector<fs::path> SaslPrepFolders(const fs::path& in) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(in))
    if (entry.path().filename().string().rfind("saslPrep_", 0) == 0) found.push_back(entry.path());
  return found;
}

// Every test starts with nothing written and the temporary folder in a scratch folder.
class SaslPrepProfileTest : public SupportThreadTest {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    hadTmp_ = old != nullptr;
    // Copied, because the pointer from getenv may not survive the setenv below.
    if (old) oldTmp_ = old;
    setenv("TMPDIR", tmp_.path().c_str(), 1);
    ASSaslPrepForgetProfile();
  }
  void TearDown() override {
    ASSaslPrepForgetProfile();
    if (hadTmp_)
      setenv("TMPDIR", oldTmp_.c_str(), 1);
    else
      unsetenv("TMPDIR");
    SupportThreadTest::TearDown();
  }
  // Answers an empty string when no folder exists, since a failed EXPECT lets the test go on.
  std::string Write() {
    EXPECT_EQ(RaisedBy([] { ASSaslPrepWriteProfile(); }), 0u);
    const char* folder = ASSaslPrepProfileFolder();
    return folder ? folder : "";
  }

  lark_testing::TempDir tmp_;

 private:
  bool hadTmp_ = false;
  std::string oldTmp_;
};

TEST_F(SaslPrepProfileTest, WritesTheCarriedProfileIntoAPrivateFolder) {
  EXPECT_EQ(ASSaslPrepProfileFolder(), nullptr);
  const fs::path folder = Write();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.parent_path(), tmp_.path());
  EXPECT_EQ(folder.filename().string().rfind("saslPrep_" + std::to_string(getpid()) + "_", 0), 0u);
  struct stat st;
  // lstat does not follow links, so a link standing in for the folder would fail the next check.
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ASSERT_EQ(lstat((folder / "SaslPrepProfile_norm_bidi.spp").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string bytes = lark_testing::ReadFile(folder / "SaslPrepProfile_norm_bidi.spp");
  EXPECT_EQ(bytes, Inflated());
  // The size and the two marks are literals, because Inflated draws on the same carried data and
  // so could not show that the data itself had changed.
  ASSERT_EQ(bytes.size(), 13744u);
  EXPECT_EQ(bytes.substr(12, 4), "SPRP");
  EXPECT_EQ(bytes.substr(16, 4), std::string("\x03\x02\x05\x02", 4));
}

struct Example {
  std::u16string input;
  std::u16string output;
  UErrorCode status;
};

// Clears status on every call, as ICU functions do nothing when handed an earlier error. Failed
// text comes back empty, and a result over 256 units would be reported as a buffer overflow
// status.
std::u16string Prepare(UStringPrepProfile* profile, const std::u16string& in, UErrorCode* status) {
  UChar out[256];
  *status = U_ZERO_ERROR;
  const int32_t n = usprep_prepare(profile, in.data(), static_cast<int32_t>(in.size()), out, 256,
                                   USPREP_DEFAULT, nullptr, status);
  return U_SUCCESS(*status) ? std::u16string(out, n) : std::u16string();
}

TEST_F(SaslPrepProfileTest, IcuOpensItByFolderAndPreparesTheRfcExamples) {
  const std::string folder = Write();
  ASSERT_FALSE(folder.empty());
  const Example examples[] = {
      {u"I\u00ADX", u"IX", U_ZERO_ERROR},
      {u"user", u"user", U_ZERO_ERROR},
      {u"USER", u"USER", U_ZERO_ERROR},
      {u"\u00AA", u"a", U_ZERO_ERROR},
      {u"\u2168", u"IX", U_ZERO_ERROR},
      {u"\u0007", u"", U_STRINGPREP_PROHIBITED_ERROR},
      {u"\u0627\u0031", u"", U_STRINGPREP_CHECK_BIDI_ERROR},
  };
  for (const std::string& where : {folder, folder + "/"}) {
    UErrorCode status = U_ZERO_ERROR;
    UStringPrepProfile* profile = usprep_open(where.c_str(), kASSaslPrepProfileName, &status);
    ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    for (const Example& e : examples) {
      const std::u16string got = Prepare(profile, e.input, &status);
      EXPECT_EQ(status, e.status) << u_errorName(status);
      EXPECT_TRUE(got == e.output);
    }
    usprep_close(profile);
  }
}

TEST_F(SaslPrepProfileTest, PreparesRandomTextAsIcusBuiltInProfile) {
  const std::string folder = Write();
  UErrorCode status = U_ZERO_ERROR;
  UStringPrepProfile* ours = usprep_open(folder.c_str(), kASSaslPrepProfileName, &status);
  ASSERT_TRUE(U_SUCCESS(status));
  UStringPrepProfile* icu = usprep_openByType(USPREP_RFC4013_SASLPREP, &status);
  ASSERT_TRUE(U_SUCCESS(status));
  // The fixed seed makes a failing round repeatable. Units may include unpaired surrogates, and
  // the two profiles must agree on error statuses as well as on text.
  std::mt19937 random(4013);
  std::uniform_int_distribution<int> length(1, 12), unit(1, 0xFFFF), ascii(0x20, 0x7E);
  int prepared = 0;
  for (int round = 0; round < 3000; ++round) {
    std::u16string text;
    for (int i = length(random); i > 0; --i)
      text += static_cast<char16_t>(random() % 3 == 0 ? ascii(random) : unit(random));
    UErrorCode a, b;
    const std::u16string fromOurs = Prepare(ours, text, &a);
    const std::u16string fromIcu = Prepare(icu, text, &b);
    ASSERT_EQ(a, b) << "round " << round;
    ASSERT_TRUE(fromOurs == fromIcu) << "round " << round;
    prepared += U_SUCCESS(a) ? 1 : 0;
  }
  // Guards against a test that passes just because nearly all rounds end in the same error.
  EXPECT_GT(prepared, 300);
  usprep_close(ours);
  usprep_close(icu);
}

TEST_F(SaslPrepProfileTest, ASecondCallWritesNothing) {
  const std::string first = Write();
  const fs::path file = fs::path(first) / "SaslPrepProfile_norm_bidi.spp";
  struct stat before, after;
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  EXPECT_EQ(Write(), first);
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  // The same inode shows that the file was not replaced by a new one under the old path.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(SaslPrepFolders(tmp_.path()).size(), 1u);
}

TEST_F(SaslPrepProfileTest, EightThreadsAtOnceMakeOneFolder) {
  std::vector<std::string> seen(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&seen, i] {
      ThreadEnv env(true);
      EXPECT_EQ(RaisedBy([] { ASSaslPrepWriteProfile(); }), 0u);
      const char* folder = ASSaslPrepProfileFolder();
      // Each thread writes only its own element of a vector sized beforehand, so the strings need
      // no lock.
      seen[i] = folder ? folder : "";
    });
  }
  for (auto& t : threads) t.join();
  for (const std::string& folder : seen) EXPECT_EQ(folder, seen[0]);
  EXPECT_FALSE(seen[0].empty());
  EXPECT_EQ(SaslPrepFolders(tmp_.path()).size(), 1u);
}

TEST_F(SaslPrepProfileTest, AChildProcessMakesItsOwn) {
  const std::string parent = Write();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    std::string folder;
    // The child inherits the kept folder, but its process id differs, so it must see null first
    // and then write its own. If a step fails, folder stays empty and the parent's check of the
    // name fails.
    if (ASSaslPrepProfileFolder() == nullptr && RaisedBy([] { ASSaslPrepWriteProfile(); }) == 0 &&
        ASSaslPrepProfileFolder())
      folder = ASSaslPrepProfileFolder();
    folder += "\n" + std::to_string(getpid());
    (void)!write(fds[1], folder.data(), folder.size());
    // _exit skips the test framework's and the fixture's cleanup, which belongs to the parent.
    _exit(0);
  }
  // Unless the parent closes its own write end, the read loop never meets the end of the pipe.
  close(fds[1]);
  std::string reply;
  char buffer[512];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) reply.append(buffer, n);
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  const size_t cut = reply.find('\n');
  ASSERT_NE(cut, std::string::npos);
  const std::string folder = reply.substr(0, cut);
  EXPECT_NE(folder, parent);
  EXPECT_EQ(
      fs::path(folder).filename().string().rfind("saslPrep_" + reply.substr(cut + 1) + "_", 0), 0u);
  EXPECT_EQ(lark_testing::ReadFile(fs::path(folder) / "SaslPrepProfile_norm_bidi.spp"), Inflated());
  EXPECT_EQ(ASSaslPrepProfileFolder(), parent);
}

TEST_F(SaslPrepProfileTest, APlantedFolderLinkIsLeftUntouched) {
  lark_testing::TempDir elsewhere;
  // This name lacks the final underscore and random part that the writer adds, so the link is
  // neither reused nor followed.
  const fs::path planted = tmp_ / ("saslPrep_" + std::to_string(getpid()));
  fs::create_directory_symlink(elsewhere.path(), planted);
  const fs::path folder = Write();
  EXPECT_NE(folder, planted);
  EXPECT_TRUE(fs::is_symlink(planted));
  EXPECT_EQ(fs::read_symlink(planted), elsewhere.path());
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
  EXPECT_TRUE(fs::exists(folder / "SaslPrepProfile_norm_bidi.spp"));
}

TEST_F(SaslPrepProfileTest, AFailedWriteLeavesNothingAndIsTriedAgain) {
  // A file-size limit below the profile's size makes the write fail part-way.
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  // Only the soft limit drops, so the test can raise it again without special rights.
  small.rlim_cur = 4096;
  // By default SIGXFSZ ends the process; ignored, it lets the write come back with an error
  // instead.
  void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const ASErrorCode err = RaisedBy([] { ASSaslPrepWriteProfile(); });
  // Put back before the checks, so that the limit cannot touch the test's own output or the second
  // write.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_NE(err, 0u);
  EXPECT_EQ(ASSaslPrepProfileFolder(), nullptr);
  EXPECT_TRUE(SaslPrepFolders(tmp_.path()).empty());

  const fs::path folder = Write();
  EXPECT_EQ(lark_testing::ReadFile(folder / "SaslPrepProfile_norm_bidi.spp"), Inflated());
}

}  // namespace
