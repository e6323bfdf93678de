// Documents over the real font engine: faces cut from DejaVuSans.ttf by python3-fonttools
// (renamed, with code-page bits, weight, permissions and cmaps edited) in a folder named by
// LARK_FONT_DIRS, the engine started and bound, and a thread font set over those host faces.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fonts/model/engine/engine_thread.h"
#include "fonts/model/engine/font_list.h"
#include "fonts/model/pd_font_engine.h"
#include "fonts/model/pd_font_services.h"
#include "fonts/model/tests/font_test_env.h"
#include "frame/binder/tessel_binding.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_error.h"
#include "frame/binder/tessel_holders.h"
#include "frame/binder/tessel_terminate.h"
#include "frame/binder/tests/binder_env.h"
#include "frame/binder/tests/served_data_stores.h"
#include "frame/fontengine/kv_thread.h"
#include "platform/kernova/kernova.h"
#include "platform/kernova/tests/kernova_env.h"
#include "platform/win32/win32_gdi_fonts.h"
#include "support/fontcache/font_index_cache.h"
#include "testing/font_faces.h"

namespace engine_env {

namespace fs = std::filesystem;

inline const char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

using kernova_test::Run;

inline bool HaveFixtures() {
  return fs::exists(kDejaVu) && Run("/usr/bin/python3 -c 'import fontTools' 2>/dev/null");
}

// The process's scratch folder (the face maker's), removed at exit.
using font_faces::Scratch;

// The face maker is shared with the other modules' tests.
using font_faces::Face;
using font_faces::kAddU5029;
using font_faces::kOnlyUnicodeFull;
using font_faces::MakeFace;

// A small bitmap face in BDF form, family "Tiny", written into a folder.
inline std::string WriteBitmapFace(const fs::path& folder) {
  const fs::path file = folder / "tiny.bdf";
  std::ofstream(file)
      << "STARTFONT 2.1\nFONT -misc-tiny-medium-r-normal--8-80-75-75-c-80-iso10646-1\n"
         "SIZE 8 75 75\nFONTBOUNDINGBOX 8 8 0 0\nSTARTPROPERTIES 3\n"
         "FAMILY_NAME \"Tiny\"\nFONT_ASCENT 8\nFONT_DESCENT 0\n"
         "ENDPROPERTIES\nCHARS 1\n"
         "STARTCHAR A\nENCODING 65\nSWIDTH 1000 0\nDWIDTH 8 0\nBBX 8 8 0 0\n"
         "BITMAP\nFF\n81\n81\n81\n81\n81\n81\nFF\nENDCHAR\nENDFONT\n";
  return file.string();
}

// The binder's served data-store procedures (shared with the other modules' tests).
using served_stores::ServeDataStores;
using served_stores::ServedGetBlock;
using served_stores::ServedGetSize;
using served_stores::ServedStore;

// The engine started and bound over host fonts of a folder made for the test.
class EngineDocTest : public FontDocTest {
 protected:
  void SetUp() override {
    FontDocTest::SetUp();
    if (!HaveFixtures()) GTEST_SKIP() << "python3-fonttools or fonts-dejavu-core is missing";
    folder_ = Scratch() / ("host-" + std::to_string(++serial_));
    fs::create_directories(folder_);
    setenv("LARK_FONT_DIRS", folder_.c_str(), 1);
    Win32GdiResetFaces();
    getProc_ =
        TesselStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1);
    ASSERT_NE(getProc_, nullptr);
    ASSERT_EQ(KernovaStart(getProc_, 240, 0, 0), 1);
    ASSERT_TRUE(TesselBindStart(getProc_));
    started_ = true;
  }
  void TearDown() override {
    // Documents go while the binder still answers for what their fonts hold.
    FreeTestDecoders();
    for (PDDoc doc : docs_) RaisedBy([&] { PDDocClose(doc); });
    docs_.clear();
    if (started_) {
      RaisedBy([] { FontEngineThreadStateFree(); });
      RaisedBy([] { FontIndexCacheDestroy(); });
      ThreadFontEngineRecFree();
      TesselErrorRelease(TesselTakePendingError());
      KernovaStop();
      EXPECT_EQ(KernovaTestLive(), 0) << KernovaTestAudit();
      StopBinderForTest();
      EXPECT_TRUE(TesselAuditEmpty());
      Win32GdiResetFaces();
    }
    FontDocTest::TearDown();
  }

  // Links faces into the test's host folder; call before the first lookup.
  void Install(const std::vector<Face>& faces) {
    for (const Face& f : faces) {
      const std::string file = MakeFace(f);
      ASSERT_FALSE(file.empty()) << f.psName;
      fs::create_symlink(file, folder_ / fs::path(file).filename());
    }
  }
  void InstallFile(const std::string& file) {
    std::error_code ec;
    fs::create_symlink(file, folder_ / fs::path(file).filename(), ec);
  }
  // Makes the thread's font set over the host folder.
  void StartFontSet() { ASSERT_NE(ThreadFontEngineRecCreate(getProc_, CKVFontSet()), nullptr); }
  CKVFontSet Set() const { return CKVFontSet(PDThreadFontSetGet(), true); }
  CKVFontDict Find(const char* name, ASInt32 kind = kKVAnyKind) const {
    return Set().FindFontSimple(name, kind).font;
  }
  // Registers each face found by its PostScript name under that name and its technology.
  void Register(const std::vector<std::string>& names) {
    for (const std::string& n : names) {
      CKVFontDict font = Find(n.c_str());
      ASSERT_TRUE(font.IsSet()) << n;
      ASInt32 kind = -1;
      TesselSlot<KVFontDictGetInt32Proc>(GetKVFontDictProcs(), KVFontDictSlot::GetFontTechnology)(
          font.Get(), &kind);
      ASSERT_EQ(RaisedBy([&] { FontListRegisterName(n.c_str(), font, 0, kind); }), 0u) << n;
    }
  }
  static std::string NameOf(const CKVFontDict& font) {
    Tessel_NT_MT::CTesselStringAtom name = font.GetFontName();
    return name.Text() ? name.Text() : "";
  }

  fs::path folder_;
  TesselGetProcFn getProc_ = nullptr;
  bool started_ = false;
  static inline int serial_ = 0;
};

}  // namespace engine_env
