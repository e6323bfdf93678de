/*
 * Tests the built shared library from the outside, as a host would use it. One test compares its
 * symbol table with the export map; the others load it with dlopen and call it through pointers
 * whose types come from the public header, so header and library are checked together. Each
 * loading test opens the library and closes it again, and no function pointer may be used after
 * that. Calls that need a running library stand between initialize and shutdown, while one test
 * leaves the library unstarted on purpose. The last test needs no library and pins the sizes of
 * the records that pass between host and library.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "frame/exports/sorvex.h"
#include "test_support.h"

namespace {

// Reads the export map as words separated by white space and keeps those that begin with "Sorvex",
// cut at the semicolon: "SorvexShutdown;" gives "SorvexShutdown". A word without a semicolon is
// kept whole, since substr accepts npos as a length.
std::set<std::string> MapNames() {
  std::istringstream map(lark_testing::ReadFile(SORVEX_EXPORT_MAP));
  std::set<std::string> names;
  for (std::string word; map >> word;)
    if (word.rfind("Sorvex", 0) == 0) names.insert(word.substr(0, word.find(';')));
  return names;
}

TEST(SorvexLibrary, ExportsExactlyTheInterface) {
  if (!lark_testing::HaveProgram("nm")) GTEST_SKIP() << "nm missing";
  const std::set<std::string> exported = lark_testing::DefinedExports(SORVEX_LIBRARY);
  // The fixed count catches a symbol added to both the map and the library, which the comparison
  // below would accept. A deliberate change of the interface has to change this number too.
  EXPECT_EQ(exported.size(), 38u);
  EXPECT_EQ(exported, MapNames());
}

// Until their subsystems are built the exports fail cleanly, from a thread
// that never started the library too.
TEST(SorvexLibrary, UnbuiltExportsReturnTheirFailureValues) {
  // RTLD_NOW resolves the library's functions at load time, so an unresolved one fails here and
  // not at some later call. RTLD_LOCAL keeps its symbols out of the lookups of other libraries.
  void* lib = dlopen(SORVEX_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  // Looks up one export and reports a missing one by name. It returns a value, so it cannot use
  // ASSERT.
  auto sym = [&](const char* name) {
    void* p = dlsym(lib, name);
    EXPECT_NE(p, nullptr) << name;
    return p;
  };
  auto open = reinterpret_cast<decltype(&SorvexOpenDocument)>(sym("SorvexOpenDocument"));
  auto count = reinterpret_cast<decltype(&SorvexGetPageCount)>(sym("SorvexGetPageCount"));
  auto text = reinterpret_cast<decltype(&SorvexGetErrorString)>(sym("SorvexGetErrorString"));
  auto seek = reinterpret_cast<decltype(&SorvexJPXStmSeek)>(sym("SorvexJPXStmSeek"));
  auto alias = reinterpret_cast<decltype(&SorvexAliasFont)>(sym("SorvexAliasFont"));
  // A non-null start value shows that the failed open writes null.
  SorvexDocHandle* handle = reinterpret_cast<SorvexDocHandle*>(1);
  EXPECT_EQ(open(nullptr, "x.pdf", nullptr, &handle, nullptr), 0x40000001u);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(count(nullptr), 0);
  // The old content shows that the text call really writes an empty string, besides returning the
  // caller's buffer.
  char buffer[8] = "junk";
  EXPECT_EQ(text(0x40000001, buffer, sizeof buffer), buffer);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(seek(nullptr, 0, 10), -1);
  EXPECT_EQ(alias(nullptr, "Helvetica"), 0x40000003u);
  dlclose(lib);
}

// With the library started but the document layer not built, every document export gives its
// failure value, and null arguments get the answers of the interface.
TEST(SorvexLibrary, DocumentExportsRefuseBadDocumentsAndNullHandles) {
  void* lib = dlopen(SORVEX_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
// Declares a local pointer named as the export without its prefix, typed from the header, so the
// calls below read like direct ones and a changed signature shows when this is compiled.
#define SORVEX_SYM(name) \
  auto name = reinterpret_cast<decltype(&Sorvex##name)>(dlsym(lib, "Sorvex" #name))
  SORVEX_SYM(Initialize);
  SORVEX_SYM(Shutdown);
  SORVEX_SYM(OpenDocument);
  SORVEX_SYM(CloseDocument);
  SORVEX_SYM(GetPageCount);
  SORVEX_SYM(GetPageAttributes);
  SORVEX_SYM(GetMaxPageSize);
  SORVEX_SYM(GetPermissions);
  SORVEX_SYM(HasFeatures);
  SORVEX_SYM(HasTransparency);
  SORVEX_SYM(HasJBIG2Images);
  SORVEX_SYM(EnumerateFonts);
  SORVEX_SYM(GetType0FontInfo);
  SORVEX_SYM(IsFontEmbedded);
  SORVEX_SYM(AliasFont);
  SORVEX_SYM(InfoDictGetIfKnown);
  SORVEX_SYM(FileSpecGetDIPath);
  SORVEX_SYM(FileSpecGetFullDIPath);
#undef SORVEX_SYM
  ASSERT_EQ(Initialize(nullptr, nullptr, nullptr), 0u);
  lark_testing::TempDir dir;
  lark_testing::WriteFile(dir / "a.pdf", "%PDF-1.4\n");
  SorvexDocHandle* handle = reinterpret_cast<SorvexDocHandle*>(8);
  // A header and nothing else: the object layer's error for a file too short to hold a PDF.
  EXPECT_EQ(OpenDocument(nullptr, (dir / "a.pdf").c_str(), nullptr, &handle, nullptr), 0x20020003u);
  EXPECT_EQ(handle, nullptr);
  // The same file gave the object layer's error above. Now the missing handle pointer is reported
  // instead, so arguments are checked before the file is read.
  EXPECT_EQ(OpenDocument(nullptr, (dir / "a.pdf").c_str(), nullptr, nullptr, nullptr), 0x40000003u);
  EXPECT_EQ(CloseDocument(nullptr), 0u);
  EXPECT_EQ(GetPageCount(nullptr), 0);
  int16_t rotation = 0;
  float w = 0, h = 0, box[4] = {};
  EXPECT_EQ(GetPageAttributes(nullptr, 0, &rotation, &w, &h, box, box, box), 0x40000003u);
  EXPECT_EQ(GetMaxPageSize(nullptr, &w, &h), 0x40000003u);
  EXPECT_EQ(GetPermissions(nullptr), 0);
  uint32_t bits = 0;
  SorvexBool flag = 0;
  EXPECT_EQ(HasFeatures(nullptr, 0, 1, 1, 3, &bits), 0x40000003u);
  EXPECT_EQ(HasTransparency(nullptr, 0, 1, &flag), 0x40000003u);
  EXPECT_EQ(HasJBIG2Images(nullptr, 0, 1, &flag), 0x40000003u);
  EXPECT_EQ(EnumerateFonts(nullptr, 0, 1, nullptr, nullptr), 0x40000003u);
  // A font handle the library never handed out is refused without being followed.
  SorvexFont font = reinterpret_cast<SorvexFont>(16);
  // "keep" and 7 are markers: a refused call must leave the caller's buffer and number as they
  // were.
  char buffer[8] = "keep";
  int32_t supplement = 7;
  EXPECT_EQ(GetType0FontInfo(font, buffer, sizeof buffer, &supplement), 0x40000003u);
  EXPECT_STREQ(buffer, "keep");
  EXPECT_EQ(supplement, 7);
  EXPECT_EQ(GetType0FontInfo(nullptr, buffer, sizeof buffer, &supplement), 0x40000003u);
  EXPECT_EQ(IsFontEmbedded(font), 0);
  EXPECT_EQ(IsFontEmbedded(nullptr), 0);
  EXPECT_EQ(AliasFont(font, "Helvetica"), 0x40000003u);
  EXPECT_EQ(AliasFont(nullptr, "Helvetica"), 0x40000003u);
  int32_t length = 4;
  // Starts as 1 to show that the failing call below still sets the flag to 0.
  flag = 1;
  EXPECT_EQ(InfoDictGetIfKnown(nullptr, "Title", &flag, buffer, &length), 0x40000003u);
  EXPECT_EQ(flag, 0);
  // With both handle and key null the answer is success, so the key is looked at before the
  // handle.
  EXPECT_EQ(InfoDictGetIfKnown(nullptr, nullptr, &flag, buffer, &length), 0u);
  SorvexFileSpec spec{};
  EXPECT_EQ(FileSpecGetDIPath(spec, buffer, sizeof buffer), 0);
  EXPECT_EQ(FileSpecGetFullDIPath(spec, buffer, sizeof buffer), 0);
  // Shutdown runs code inside the library, so it has to come before dlclose.
  Shutdown();
  dlclose(lib);
}

// The lifecycle through the library's own exports: a start, texts that need it, and the stop.
TEST(SorvexLibrary, StartsGivesTextsAndStops) {
  void* lib = dlopen(SORVEX_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto init = reinterpret_cast<decltype(&SorvexInitialize)>(dlsym(lib, "SorvexInitialize"));
  auto stop = reinterpret_cast<decltype(&SorvexShutdown)>(dlsym(lib, "SorvexShutdown"));
  auto text = reinterpret_cast<decltype(&SorvexGetErrorString)>(dlsym(lib, "SorvexGetErrorString"));
  auto version = reinterpret_cast<decltype(&SorvexSetVersion)>(dlsym(lib, "SorvexSetVersion"));
  ASSERT_TRUE(init && stop && text && version);
  // Called before the start, so the version exchange must work on a library that is not yet
  // initialized.
  EXPECT_EQ(version(0x500000), 0x4E0078u);
  ASSERT_EQ(init(nullptr, nullptr, nullptr), 0u);
  char buffer[64];
  EXPECT_STREQ(text(0x400E0004, buffer, sizeof buffer), "Grafon initialization failed.");
  EXPECT_STREQ(text(0x40000002, buffer, sizeof buffer), "Out of memory.");
  stop();
  dlclose(lib);
}

}  // namespace

namespace {

// The host records with native pointer widths (LP64); a host compiled against
// this header and the library must agree on these sizes, which the host puts
// in each record's size word.
TEST(SorvexRecords, NativeSizes) {
  // The expected sizes are written as plain numbers, so a field added, removed or widened in the
  // header shows up as a difference. The name is there only to identify the record in the failure
  // message.
  const struct {
    const char* name;
    size_t size, expected;
  } cases[] = {
      {"SorvexMemProcs", sizeof(SorvexMemProcs), 56},
      {"SorvexResourceDirs", sizeof(SorvexResourceDirs), 56},
      {"SorvexStartOptions", sizeof(SorvexStartOptions), 32},
      {"SorvexPrivParams", sizeof(SorvexPrivParams), 48},
      {"SorvexMemStatProcs", sizeof(SorvexMemStatProcs), 96},
      {"SorvexClientFileSys", sizeof(SorvexClientFileSys), 200},
      {"SorvexPrintProcs", sizeof(SorvexPrintProcs), 88},
      {"SorvexPrivMemStatRec", sizeof(SorvexPrivMemStatRec), 40},
      {"SorvexJPXStream", sizeof(SorvexJPXStream), 24},
      {"SorvexJPXProcs", sizeof(SorvexJPXProcs), 64},
      {"SorvexFileSpec", sizeof(SorvexFileSpec), 8},
  };
  // EXPECT lets the loop finish, so one run lists every record whose size is off.
  for (const auto& c : cases) EXPECT_EQ(c.size, c.expected) << c.name;
}

}  // namespace
