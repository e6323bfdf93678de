// System-font tests: the editing layer over the font engine stand-in with host fonts of a folder
// made for the test (fixture files and fontTools faces) and poppler-data's CMaps, or over the
// test engine whose fonts answer what each test sets.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "editing/fonts/pde_sys_encoding.h"
#include "editing/fonts/pde_sys_font.h"
#include "editing/tests/editing_env.h"
#include "fonts/model/cmap/cmap.h"
#include "fonts/model/cmap/tests/poppler_cmap_dirs.h"
#include "fonts/model/pd_font_services.h"
#include "frame/binder/tessel_binding.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_error.h"
#include "frame/binder/tessel_holders.h"
#include "frame/binder/tessel_terminate.h"
#include "frame/binder/tests/served_data_stores.h"
#include "frame/fontengine/kv_thread.h"
#include "platform/kernova/kernova.h"
#include "platform/kernova/testing/kernova_double.h"
#include "platform/tessel/tessel.h"
#include "testing/font_faces.h"

namespace sysfont_test {

namespace fs = std::filesystem;
using font_faces::Face;
using Tessel_NT_MT::CKVFontDict;

constexpr ASErrorCode kBadParm = 0x40000003;
constexpr ASErrorCode kCMapMissing = 0x20030055;

inline ASAtom A(const char* text) { return ASAtomFromString(text); }
// The atom -1 is caught before the lookup, and a missing string gets the same text, so a
// comparison always has a string to work on and to print.
inline std::string T(ASAtom atom) {
  const char* text = atom == static_cast<ASAtom>(-1) ? nullptr : ASAtomGetString(atom);
  return text ? text : "(none)";
}

// Host fonts: DejaVuSans.ttf, DejaVuSans-Bold.ttf, NimbusSans-Regular.t1 and the faces a test
// installs, in a folder named by LARK_FONT_DIRS; the engine started over the binder.
class EngineSysFontTest : public editing_test::EditingTest {
 protected:
  // Each check that can skip comes before the engine starts, and started_ is set only once the
  // start has succeeded, so tear-down knows whether there is an engine to stop. The folder
  // variable is set before the start as well.
  void SetUp() override {
    // Served before the binding registers them.
    served_stores::ServeDataStores();
    EditingTest::SetUp();
    if (!font_faces::HaveFaceTools() || !fs::exists(font_faces::kNimbusSans) ||
        !fs::exists(font_faces::kDejaVuBold))
      GTEST_SKIP() << "python3-fonttools, fonts-dejavu-core or fonts-urw-base35 is missing";
    if (!poppler_cmaps::Installed()) GTEST_SKIP() << "poppler-data is not installed";
    poppler_cmaps::Install();
    // A new number for each test gives it a folder of its own, so faces installed by one test are
    // not host fonts in the next.
    folder_ = font_faces::Scratch() / ("sysfont-host-" + std::to_string(++serial_));
    fs::create_directories(folder_);
    for (const char* f : {font_faces::kDejaVu, font_faces::kDejaVuBold, font_faces::kNimbusSans})
      Link(f);
    setenv("LARK_FONT_DIRS", folder_.c_str(), 1);
    ASSERT_EQ(KernovaStart(&TesselGetProcAddress, 240, 0, 0), 1);
    started_ = true;
  }
  // Gives up what holds engine objects first, in turn the font set, the thread's engine record,
  // the CMap cache and a pending error, and only then stops the engine. A reference that is still
  // held shows up in the live count, and the audit text names it.
  void TearDown() override {
    if (started_) {
      EXPECT_EQ(RaisedBy([] { PDESysFontSetFontSet(nullptr); }), 0u);
      ThreadFontEngineRecFree();
      RaisedBy([] { CMapCacheTeardown(); });
      TesselErrorRelease(TesselTakePendingError());
      KernovaStop();
      EXPECT_EQ(KernovaTestLive(), 0) << KernovaTestAudit();
      poppler_cmaps::Remove();
    }
    EditingTest::TearDown();
    // Runs after a skip as well, because SetUp serves the data stores before its first check.
    TesselSetDataStoreServedProcs(nullptr, nullptr);
  }

  // Puts a link to the file into the host folder, under another name if one is given. Errors go
  // into ec and are ignored, so a link that cannot be made does not throw; the font is then simply
  // absent.
  void Link(const std::string& file, const std::string& as = "") {
    std::error_code ec;
    fs::create_symlink(file, folder_ / (as.empty() ? fs::path(file).filename() : fs::path(as)), ec);
  }
  // Installs faces; call before StartFontSet.
  void Install(const std::vector<Face>& faces) {
    // A failed assertion here ends only this function, not the test that called it, so the
    // remaining faces are not installed while the test goes on.
    for (const Face& f : faces) {
      const std::string file = font_faces::MakeFace(f);
      ASSERT_FALSE(file.empty()) << f.psName;
      Link(file);
    }
  }
  // The thread's font set over the host folder, handed to the system fonts.
  void StartFontSet() {
    // The order matters: the thread's record must exist before its font set can be fetched. The
    // reference from PDThreadFontSetGet is given back at the end, since the system fonts keep the
    // set until tear-down passes them null.
    ASSERT_NE(ThreadFontEngineRecCreate(&TesselGetProcAddress, CKVFontSet()), nullptr);
    void* set = PDThreadFontSetGet();
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(PDESysFontSetFontSet(set), 0);
    PDThreadFontSetRelease(set);
  }
  // Gives an unset dictionary when no host font has the name; callers test it with IsSet.
  static CKVFontDict Find(const char* name) {
    return PDESysFontGetFontSet().FindFontSimple(name, kKVAnyKind).font;
  }
  // A new system font over the host font of that PostScript name; null when there is none.
  static PDESysFont NewSysFont(const char* name, ASInt16 vertical = 0) {
    // The local dictionary keeps the engine font alive while the system font is made over it. A
    // raise fails the test and gives null, whereas a missing host font gives null with no failure.
    CKVFontDict engine = Find(name);
    if (!engine.IsSet()) return nullptr;
    PDESysFont font = nullptr;
    EXPECT_EQ(RaisedBy([&] {
                font = PDESysFontNew(engine.Get(), A(name), PDESysFontKindOfEngineFont(engine),
                                     vertical);
              }),
              0u);
    return font;
  }

  fs::path folder_;
  bool started_ = false;
  // Shared by all tests in the program, so the count goes on from one fixture object to the next.
  static inline int serial_ = 0;
};

// Facts a fake engine font answers.
struct Facts {
  int32_t technology = 1;
  int32_t script = 0;
  int32_t glyphs = 100;
  int32_t axes = 0;
  std::vector<float> defaultVector;
  int32_t permissions = 0xE;
  int32_t fontType = 1;
  std::vector<int32_t> pages;
  float box[4] = {0, 0, 0, 0};  // y upwards
  uint8_t propRoman = 0;
  uint8_t standardEncoding = 0;
  std::vector<KVObject> components;
  std::vector<uint8_t> cfma;  // mapping data as the engine hands it
  bool logFont = false;
};

// The answering functions are plain function pointers and cannot carry state, so the facts live in
// one map keyed by the engine object. SetUp and TearDown clear it.
inline std::map<KVObject, Facts>& AllFacts() {
  static std::map<KVObject, Facts> facts;
  return facts;
}
// Looking up a font that was never given facts adds an entry with the defaults; it does not fail.
// Since this is a map, the reference stays good while other fonts are added.
inline Facts& Of(KVObject font) { return AllFacts()[font]; }
// The families the fake font set lists, each its fonts.
inline std::vector<std::vector<KVObject>>& Families() {
  // The outer index is the family and the inner one the font within it. The objects are listed as
  // bare handles, with no reference of their own.
  static std::vector<std::vector<KVObject>> families;
  return families;
}

// The test engine with every font-dict member the system fonts ask answered from Facts.
class FakeSysFontTest : public editing_test::EditingTest {
 protected:
  // The answers are registered before the binding is ended and started again over the double, so
  // they are in place when the system fonts first ask.
  void SetUp() override {
    EditingTest::SetUp();
    if (!poppler_cmaps::Installed()) GTEST_SKIP() << "poppler-data is not installed";
    poppler_cmaps::Install();
    // Set before the binding is tried, because the CMaps are installed by then: if the binding
    // fails, tear-down still removes them.
    started_ = true;
    kernova_double::Reset();
    AllFacts().clear();
    Families().clear();
    AnswerMembers();
    TesselBindEnd();
    ASSERT_TRUE(TesselBindStart(&kernova_double::GetProc));
    KVObject set = kernova_double::New(kernova_double::Kind::FontSet, "set");
    EXPECT_EQ(PDESysFontSetFontSet(set), 0);
    // Wraps the set's creation reference and drops it at once. From here the system fonts alone
    // keep the set alive, and passing them null at tear-down ends it.
    CKVObjectRef(set, true).Reset();
  }
  void TearDown() override {
    // After a skip nothing beyond the base environment was set up, so only that is undone.
    if (!started_) return EditingTest::TearDown();
    EXPECT_EQ(RaisedBy([] { PDESysFontSetFontSet(nullptr); }), 0u);
    RaisedBy([] { CMapCacheTeardown(); });
    poppler_cmaps::Remove();
    TesselErrorRelease(TesselTakePendingError());
    // The test's own reference to each fake font goes only after the system fonts have let go of
    // theirs.
    for (KVObject fake : fakes_) CKVObjectRef(fake, true).Reset();
    EditingTest::TearDown();
    // Counted after the base tear-down, which may still release engine objects, and before the
    // reset.
    EXPECT_EQ(kernova_double::Live(), 0);
    kernova_double::Reset();
    AllFacts().clear();
  }

  // A fake font whose one reference the test keeps until tear-down.
  KVObject NewFake(const std::string& name, const Facts& facts) {
    KVObject font = kernova_double::New(kernova_double::Kind::FontDict, name);
    // The facts are copied, so a later change must go through Of(font), not through the caller's
    // own struct.
    Of(font) = facts;
    fakes_.push_back(font);
    return font;
  }
  std::vector<KVObject> fakes_;
  static PDESysFont Sys(KVObject engine, ASInt32 kind, ASInt16 vertical = 0) {
    PDESysFont font = nullptr;
    EXPECT_EQ(RaisedBy([&] { font = PDESysFontNew(engine, A("Fake"), kind, vertical); }), 0u);
    return font;
  }
  bool started_ = false;

 private:
  // The plus sign turns each lambda into a plain function pointer, which works only without
  // captures. A null result means success, and the answer itself goes into the last arguments.
  static void AnswerMembers() {
    using kernova_double::Answer;
    Answer("KVFamilyListInterface/NewList", +[](KVObject* out, KVObject, int32_t) -> TesselErr {
      *out = kernova_double::New(kernova_double::Kind::Other, "families");
      return nullptr;
    });
    Answer("KVFamilyListInterface/GetNumFamilies", +[](KVObject, int32_t* out) -> TesselErr {
      *out = static_cast<int32_t>(Families().size());
      return nullptr;
    });
    // The family object carries its index as its name: family 1 is named "1", and the two answers
    // below turn that back into a number to find its list of fonts.
    Answer("KVFamilyListInterface/GetNthFamily",
           +[](KVObject, int32_t n, KVObject* out) -> TesselErr {
             *out = kernova_double::New(kernova_double::Kind::Family, std::to_string(n));
             return nullptr;
           });
    Answer("KVFamilyInterface/GetNumFonts", +[](KVObject family, int32_t* out) -> TesselErr {
      *out = static_cast<int32_t>(
          Families().at(std::stoul(kernova_double::Find(family)->name)).size());
      return nullptr;
    });
    // Hands out the font without adding a reference, unlike GetNthComposedComponent below. A font
    // index out of range throws from at().
    Answer("KVFamilyInterface/GetNthFont",
           +[](KVObject family, int32_t n, KVObject* out) -> TesselErr {
             *out = Families()
                        .at(std::stoul(kernova_double::Find(family)->name))
                        .at(static_cast<size_t>(n));
             return nullptr;
           });
    const std::string d = "KVFontDictInterface/";
    Answer(d + "GetFontTechnology", +[](KVObject f, int32_t* out) -> TesselErr {
      *out = Of(f).technology;
      return nullptr;
    });
    Answer(d + "GetWritingScript", +[](KVObject f, int32_t* out) -> TesselErr {
      *out = Of(f).script;
      return nullptr;
    });
    Answer(d + "GetNumGlyphs", +[](KVObject f, int32_t* out) -> TesselErr {
      *out = Of(f).glyphs;
      return nullptr;
    });
    Answer(d + "GetNumDesignAxes", +[](KVObject f, int32_t* out) -> TesselErr {
      *out = Of(f).axes;
      return nullptr;
    });
    // No capacity is passed, so every value of defaultVector is written; a test must keep it no
    // longer than the caller has room for. An empty vector writes nothing and reports that there
    // is none.
    Answer(d + "GetDefaultDesignVector", +[](KVObject f, float* v, uint8_t* set) -> TesselErr {
      const std::vector<float>& dv = Of(f).defaultVector;
      for (size_t i = 0; i < dv.size(); ++i) v[i] = dv[i];
      *set = dv.empty() ? 0 : 1;
      return nullptr;
    });
    Answer(d + "GetPermissions", +[](KVObject f, int32_t* out) -> TesselErr {
      *out = Of(f).permissions;
      return nullptr;
    });
    Answer(d + "GetFontType", +[](KVObject f, int32_t* out) -> TesselErr {
      *out = Of(f).fontType;
      return nullptr;
    });
    Answer(d + "GetNumCodePages", +[](KVObject f, int32_t* out) -> TesselErr {
      *out = static_cast<int32_t>(Of(f).pages.size());
      return nullptr;
    });
    Answer(d + "GetNthCodePage", +[](KVObject f, int32_t n, int32_t* out) -> TesselErr {
      *out = Of(f).pages.at(static_cast<size_t>(n));
      return nullptr;
    });
    Answer(d + "GetFontBBox", +[](KVObject f, float* box) -> TesselErr {
      for (int i = 0; i < 4; ++i) box[i] = Of(f).box[i];
      return nullptr;
    });
    Answer(d + "GetFontDesc", +[](KVObject, KVFontDesc* out) -> TesselErr {
      *out = KVFontDesc{};
      return nullptr;
    });
    Answer(d + "HasPropRoman", +[](KVObject f, uint8_t* out) -> TesselErr {
      *out = Of(f).propRoman;
      return nullptr;
    });
    Answer(d + "UsesStandardEncoding", +[](KVObject f, uint8_t* out) -> TesselErr {
      *out = Of(f).standardEncoding;
      return nullptr;
    });
    Answer(d + "HasOutlines", +[](KVObject, uint8_t* out) -> TesselErr {
      *out = 1;
      return nullptr;
    });
    // Reports that there is no name and leaves the buffer untouched, so callers must look at the
    // flag before they read the text. The family name below does the same.
    Answer(d + "GetFullName", +[](KVObject, char*, int32_t, uint8_t, uint8_t* ok) -> TesselErr {
      *ok = 0;
      return nullptr;
    });
    Answer(d + "GetFamilyName", +[](KVObject, char*, int32_t, uint8_t, uint8_t* ok) -> TesselErr {
      *ok = 0;
      return nullptr;
    });
    Answer(d + "GetROS", +[](KVObject, TesselAtom*, TesselAtom*, int32_t*, uint8_t* has) -> TesselErr {
      *has = 0;
      return nullptr;
    });
    Answer(d + "GetNumAvailablecmaps", +[](KVObject, int32_t* out) -> TesselErr {
      *out = 0;
      return nullptr;
    });
    Answer(d + "GetNumComposedComponents", +[](KVObject f, int32_t* out) -> TesselErr {
      *out = static_cast<int32_t>(Of(f).components.size());
      return nullptr;
    });
    Answer(d + "GetNthComposedComponent", +[](KVObject f, int32_t n, KVObject* out) -> TesselErr {
      *out = Of(f).components.at(static_cast<size_t>(n));
      // The caller receives a reference of its own and will release it, so the count goes up here;
      // without this the component would be freed while the test still holds it.
      kernova_double::Find(*out)->refs++;
      return nullptr;
    });
    Answer(d + "GetNthComposedMatrix", +[](KVObject, int32_t n, float* m) -> TesselErr {
      // The identity with a shift of n in x, so each component has a matrix of its own: component
      // 2 gets 1 0 0 1 2 0.
      const float values[6] = {1, 0, 0, 1, static_cast<float>(n), 0};
      for (int i = 0; i < 6; ++i) m[i] = values[i];
      return nullptr;
    });
    Answer(d + "GetComposedCFMA",
           +[](KVObject f, void* buffer, int32_t* size, uint8_t* present) -> TesselErr {
             // Serves both steps of a size-then-data exchange. A null buffer gets only the size;
             // otherwise the bytes are copied if the capacity in size is enough. That capacity is
             // compared before size is overwritten with the full length.
             const std::vector<uint8_t>& data = Of(f).cfma;
             *present = data.empty() ? 0 : 1;
             if (buffer && *size >= static_cast<int32_t>(data.size()))
               std::copy(data.begin(), data.end(), static_cast<uint8_t*>(buffer));
             *size = static_cast<int32_t>(data.size());
             return nullptr;
           });
    Answer(d + "GetWinLOGFONT", +[](KVObject f, KVLogFontA* out) -> TesselErr {
      if (!Of(f).logFont) {
        // The error has to be a real Tessel error object, because the caller will release it, so
        // it is made by the library's own NewError, looked up by name.
        auto make = reinterpret_cast<TesselNewErrorProc>(
            TesselGetProcAddress("TesselErrorInterface", "NewError", "TesselNewErrorProc"));
        return make("no logical font", "KV", 1, 0, 0);
      }
      *out = KVLogFontA{};
      out->weight = 700;
      // The write is bounded by the size of the field, so the name always ends in a zero.
      std::snprintf(out->faceName, sizeof out->faceName, "Fake Face");
      return nullptr;
    });
  }
};

}  // namespace sysfont_test
