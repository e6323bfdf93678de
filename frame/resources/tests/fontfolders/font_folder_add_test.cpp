// Resource font folders reach the thread's font set through the real engine: a folder's fonts are
// found by name once added, and not while the thread's font-folder switch is off.
#include <unistd.h>

#include "frame/colour/colour_state.h"
#include "frame/core/core_globals.h"
#include "frame/core/core_private.h"
#include "frame/fontengine/kv_thread.h"
#include "frame/resources/resource_layer.h"
#include "platform/kernova/tests/kernova_env.h"
#include "support/core/as_atoms.h"

namespace {

namespace fs = std::filesystem;
using kernova_test::EngineTest;

constexpr const char* kFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class FontFolderAddTest : public EngineTest {
 protected:
  // No host fonts, so only an added folder can answer.
  static void SetUpTestSuite() {
    // The static initializer runs once per process, so the folder is created and its removal
    // registered a single time. The string is never deleted. The exit handler must be a plain
    // function pointer and cannot capture dir, so it builds the same path again from the process
    // id.
    static const std::string* empty = new std::string([] {
      fs::path dir = fs::temp_directory_path() / ("font-folder-host-" + std::to_string(getpid()));
      fs::create_directories(dir);
      std::atexit([] {
        std::error_code ec;
        fs::remove_all(fs::temp_directory_path() / ("font-folder-host-" + std::to_string(getpid())),
                       ec);
      });
      return dir.string();
    }());
    setenv("LARK_FONT_DIRS", empty->c_str(), 1);
  }

  void SetUp() override {
    EngineTest::SetUp();
    // A skip returns from SetUp but TearDown still runs, so folder_ is still empty there and the
    // thread setup below has not happened.
    if (!fs::exists(kFontFile)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    folder_ = fs::temp_directory_path() / ("font-folder-add-" + std::to_string(getpid()));
    fs::create_directories(folder_);
    std::error_code ec;
    // The link makes DejaVuSans the folder's one font without copying it; with ec given, a failure
    // does not throw.
    fs::create_symlink(kFontFile, folder_ / "DejaVuSans.ttf", ec);
    // The thread globals come before the font engine record; TearDown undoes the two in reverse.
    ASSERT_EQ(ASCatchToCode([] { CoreEnsureThreadGlobals(); }), 0u);
    ASSERT_EQ(ASCatchToCode([] { ThreadFontEngineRecEnsure(TesselGetProc); }), 0u);
  }
  void TearDown() override {
    ThreadFontEngineRecRelease();
    // The switch belongs to the thread and would outlive the test, so it is put back on whatever
    // state the test left.
    KVThreadSetFontFolderSwitch(true);
    ASCatchToCode([] { CoreDestroyThreadGlobals(); });
    std::error_code ec;
    if (!folder_.empty()) fs::remove_all(folder_, ec);
    EngineTest::TearDown();
  }

  static bool Found(const char* name) {
    ThreadFontEngineRec* record = ThreadFontEngineRecGet();
    if (!record) return false;
    // A name that is not found may leave an error pending; it is taken here so that it does not
    // reach the next call.
    const bool found = record->fontSet.FindFontSimple(name, kKVAnyKind).font.IsSet();
    TakeError();
    return found;
  }

  // Adds the folder one way or the other; the path is released here.
  void Add(bool asList) {
    ASFileSys fs = ASGetDefaultFileSys();
    ASPathName path =
        ASFileSysCreatePathName(fs, ASAtomFromString("Cstring"), folder_.c_str(), nullptr);
    ASSERT_NE(path, nullptr);
    // The trailing values match those RegisterFontFolderList and RegisterAlone pass: 0 and 2 for a
    // list, 1 for a single folder.
    if (asList)
      PDFontFolderAddList(fs, 1, &path, nullptr, 0, 2);
    else
      PDFontFolderAdd(fs, path, fs, nullptr, 1);
    ASFileSysReleasePathName(fs, path);
  }

  fs::path folder_;
};

TEST_F(FontFolderAddTest, AddedFolderFontsAreFoundOnlyWithTheSwitchOn) {
  for (const bool asList : {false, true}) {
    // A new record for each pass, so the folder added alone in the first pass cannot answer for
    // the list in the second.
    ThreadFontEngineRecRelease();
    ASSERT_EQ(ASCatchToCode([] { ThreadFontEngineRecEnsure(TesselGetProc); }), 0u);
    EXPECT_FALSE(Found("DejaVuSans")) << asList;
    KVThreadSetFontFolderSwitch(false);
    Add(asList);
    EXPECT_FALSE(Found("DejaVuSans")) << asList;
    KVThreadSetFontFolderSwitch(true);
    // The folder is added again because the first call was made with the switch off.
    Add(asList);
    EXPECT_TRUE(Found("DejaVuSans")) << asList;
  }
}

TEST_F(FontFolderAddTest, RecordIsMadeOnceAndFreedByTheRelease) {
  ThreadFontEngineRec* record = ThreadFontEngineRecGet();
  ASSERT_NE(record, nullptr);
  EXPECT_TRUE(record->fontSet.IsSet());
  EXPECT_TRUE(record->docFontSet.IsSet());
  EXPECT_EQ(record->madeFontSet, 1);
  // A second ensure must keep the existing record, so the pointer compared below stays the same.
  ThreadFontEngineRecEnsure(TesselGetProc);
  EXPECT_EQ(ThreadFontEngineRecGet(), record);
  ThreadFontEngineRecRelease();
  EXPECT_EQ(ThreadFontEngineRecGet(), nullptr);
  ThreadFontEngineRecRelease();  // a second release finds nothing to free
}

}  // namespace
