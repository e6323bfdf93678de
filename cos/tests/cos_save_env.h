// Test fixtures of the savers and the save sequence: full saves into memory, qpdf's verdict on
// saved bytes, and the documents of the fixture script with their checker.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cos/cos_save_enumerators.h"
#include "cos/cos_savers.h"
#include "cos/tests/cos_mem_out.h"
#include "cos/tests/cos_open_env.h"

class CosSaverTest : public CosOpenTest {
 protected:
  std::string FullSave(CosDoc doc, ObjSaveFunction* saveProc = nullptr, ASUns32 flags = 0) {
    auto* rec = new MemOStm;
    ASIOStm out(rec);
    FullSaverRec saver(doc, out, nullptr, saveProc, nullptr, 1);
    const ASUns32 saved = doc->saveFlags;
    doc->saveFlags = flags;
    saver.Run();
    doc->saveFlags = saved;
    rec->Drain();
    return rec->text;
  }
  // qpdf's exit status of --check over the bytes, -1 when qpdf is missing.
  static int QpdfCheck(const std::string& bytes, std::string* json = nullptr) {
    if (std::system("command -v qpdf >/dev/null 2>&1") != 0) return -1;
    char dir[] = "/tmp/cossaveXXXXXX";
    if (!mkdtemp(dir)) return -1;
    const std::string path = std::string(dir) + "/saved.pdf";
    std::ofstream(path, std::ios::binary) << bytes;
    const int rc = std::system(("qpdf --check " + path + " >/dev/null 2>&1").c_str());
    if (json) {
      const std::string jpath = std::string(dir) + "/saved.json";
      std::system(("qpdf --json --json-key=qpdf " + path + " > " + jpath + " 2>/dev/null").c_str());
      std::ifstream in(jpath);
      std::stringstream all;
      all << in.rdbuf();
      *json = all.str();
      std::remove(jpath.c_str());
    }
    if (std::getenv("COSSAVE_KEEP")) std::system(("cp " + path + " /tmp/cossave/").c_str());
    std::remove(path.c_str());
    rmdir(dir);
    return rc;
  }
};

// Full saves of the fixture script's documents, checked by qpdf and Python.
class CosSaverFixtureTest : public CosSaverTest {
 protected:
  static void SetUpTestSuite() {
    std::string folder = ::testing::TempDir() + "cos-save-XXXXXX";
    if (!mkdtemp(folder.data())) return;
    const std::string command = "python3 " LARK_SOURCE_DIR "/cos/tests/make_open_fixtures.py " +
                                folder + " > " + folder + "/log.txt 2>&1";
    if (std::system(command.c_str()) == 0)
      gFolder = folder + "/";
    else
      std::filesystem::remove_all(folder);
  }
  static void TearDownTestSuite() {
    if (!gFolder.empty()) std::filesystem::remove_all(gFolder);
    gFolder.clear();
  }
  void SetUp() override {
    CosSaverTest::SetUp();
    if (gFolder.empty()) GTEST_SKIP() << "the fixture script needs python3 and qpdf";
  }
  static std::string Fixture(const std::string& name) {
    std::ifstream in(gFolder + name + ".pdf", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  // The update the incremental saver appends to a document opened over `original`.
  static std::string Update(CosDoc doc, const std::string& original) {
    auto* rec = new MemOStm;
    rec->position = static_cast<int64_t>(original.size());
    ASIOStm out(rec);
    IncrSaverRec saver(doc, out, nullptr, nullptr);
    saver.Run();
    rec->Drain();
    return rec->text;
  }
  // The key the fixture script wrote for an encrypted fixture.
  static std::vector<ASUns8> FixtureKey(const std::string& name) {
    std::ifstream keyFile(gFolder + name + ".key");
    std::string hex;
    keyFile >> hex;
    std::vector<ASUns8> key;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      key.push_back(static_cast<ASUns8>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return key;
  }
  // The checker's verdict on saved bytes against the fixture they came from.
  static std::string Verdict(const std::string& name, const std::string& saved,
                             const std::string& password = "") {
    const std::string path = gFolder + name + ".saved.pdf";
    std::ofstream(path, std::ios::binary) << saved;
    const std::string command = "python3 " LARK_SOURCE_DIR "/cos/tests/check_saved.py " + gFolder +
                                name + ".pdf " + path + " " + password + " > " + path + ".txt 2>&1";
    std::system(command.c_str());
    std::ifstream verdict(path + ".txt");
    std::string line;
    std::getline(verdict, line);
    return line;
  }
  // The checker's verdict on a full save of the fixture.
  std::string SaveAndCheck(const std::string& name, ASUns32 flags = 0, std::string* out = nullptr,
                           const std::string& password = "") {
    CosDoc doc = nullptr;
    if (Open(Fixture(name), &doc, false) != 0) return "open failed";
    if (!password.empty()) {
      const std::vector<ASUns8> key = FixtureKey(name);
      CosDocSetCryptKey(doc, 2, key.data(), static_cast<ASInt32>(key.size()));
    }
    const std::string saved = FullSave(doc, nullptr, flags);
    if (out) *out = saved;
    return Verdict(name, saved, password);
  }
  static inline std::string gFolder;
};
