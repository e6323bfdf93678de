// Documents opened through the library's exports as a host does: start, open by absolute path on
// the default file system, count pages, close; counts against qpdf's.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "frame/exports/sorvex.h"

namespace {

TEST(SorvexOpen, PageCountsThroughTheExports) {
  std::string folder = ::testing::TempDir() + "pd-sorvex-XXXXXX";
  // mkdtemp replaces the six X characters inside the string's own buffer, so from here on folder
  // holds the name of the directory it made.
  ASSERT_TRUE(mkdtemp(folder.data()));
  const std::string command = "python3 " LARK_SOURCE_DIR "/document/tests/make_doc_fixtures.py " +
                              folder + " > " + folder + "/log.txt 2>&1";
  if (std::system(command.c_str()) != 0) {
    std::filesystem::remove_all(folder);
    GTEST_SKIP() << "fixture script failed (python3 and qpdf needed)";
  }
  // RTLD_LOCAL keeps the library's symbols out of global lookup, so the test reaches the exports
  // through dlsym alone. Taking decltype of the header's declarations gives each pointer its
  // signature without calling the function directly.
  void* lib = dlopen(SORVEX_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto init = reinterpret_cast<decltype(&SorvexInitialize)>(dlsym(lib, "SorvexInitialize"));
  auto stop = reinterpret_cast<decltype(&SorvexShutdown)>(dlsym(lib, "SorvexShutdown"));
  auto fileSys = reinterpret_cast<decltype(&SorvexDefaultFileSys)>(dlsym(lib, "SorvexDefaultFileSys"));
  auto open = reinterpret_cast<decltype(&SorvexOpenDocument)>(dlsym(lib, "SorvexOpenDocument"));
  auto count = reinterpret_cast<decltype(&SorvexGetPageCount)>(dlsym(lib, "SorvexGetPageCount"));
  auto close = reinterpret_cast<decltype(&SorvexCloseDocument)>(dlsym(lib, "SorvexCloseDocument"));
  ASSERT_TRUE(init && stop && fileSys && open && count && close);
  ASSERT_EQ(init(nullptr, nullptr, nullptr), 0u);
  for (const char* name :
       {"flat.pdf", "nested.pdf", "count0.pdf", "startxref0.pdf", "flat_v20.pdf", "nested_v17.pdf",
        "flat_v16.pdf", "nested_v14.pdf", "flat_objstm.pdf", "nested_objstm.pdf", "flat_lin.pdf",
        "nested_lin.pdf"}) {
    SCOPED_TRACE(name);
    const std::string path = folder + "/" + name;
    // Each fixture has a companion .pages file with the expected count. If that file cannot be
    // read, expected stays 0 and the comparison below fails for a document that has pages.
    std::ifstream pages(path + ".pages");
    int expected = 0;
    pages >> expected;
    if (std::string(name) == "count0.pdf") expected = 6;  // qpdf reads the damaged Count as 0
    SorvexDocHandle* handle = nullptr;
    ASSERT_EQ(open(fileSys(), path.c_str(), nullptr, &handle, nullptr), 0u);
    EXPECT_EQ(count(handle), expected);
    EXPECT_EQ(close(handle), 0u);
  }
  // Here the open itself must fail. The handle has to stay null, so there is nothing to close
  // before the shutdown.
  SorvexDocHandle* handle = nullptr;
  EXPECT_EQ(open(fileSys(), (folder + "/kids_empty.pdf").c_str(), nullptr, &handle, nullptr),
            0x4003003Eu);
  EXPECT_EQ(handle, nullptr);
  // The shutdown runs while the library is still loaded, because stop points into its code and is
  // useless after dlclose.
  stop();
  dlclose(lib);
  std::filesystem::remove_all(folder);
}

}  // namespace
