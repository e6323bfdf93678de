// Detector and feature tests: documents written as PDF text into a temporary folder and opened
// with the document model, a fake annotation layer over the annotation dictionaries (F, Subtype,
// AP, AS) and a fake reference-target open that opens F against the base path and takes Page.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "cos/tests/cos_open_env.h"
#include "document/pd_page.h"
#include "document/pd_transparency.h"
#include "frame/colour/colour_state.h"
#include "frame/core/core_globals.h"
#include "imaging/enum/pd_features.h"

namespace features_test {

// The appearance under key of an annotation, a sub-dictionary's state chosen by AS.
inline CosObj AppearanceOf(CosObj annot, const char* key) {
  const CosObj ap = CosDictGetByString(annot, "AP");
  if (CosObjGetType(ap) != CosDict) return CosNewNull();
  CosObj entry = CosDictGetByString(ap, key);
  if (CosObjGetType(entry) == CosDict) {
    const CosObj state = CosDictGetByString(annot, "AS");
    entry = CosObjGetType(state) == CosName ? CosDictGet(entry, CosNameValue(state)) : CosNewNull();
  }
  return CosObjGetType(entry) == CosStream ? entry : CosNewNull();
}

inline ASBool FakeAllowsPrint(PDAnnot) { return 1; }
inline ASBool FakeDrawAppearance(PDAnnot annot, ASInt32, CosObj* appearance) {
  *appearance = AppearanceOf(annot, "N");
  return CosObjIsNull(*appearance) ? 0 : 1;
}
inline ASBool FakeAppearanceStream(PDAnnot annot, CosObj* stream, ASAtom key) {
  *stream = AppearanceOf(annot, ASAtomGetString(key));
  return CosObjIsNull(*stream) ? 0 : 1;
}

inline ASInt32 gRefMode = 1;
inline std::string gBasePath;  // the top-level base path the settings give
inline int gOpens = 0;

inline void FakeSettings(ASInt32* mode, ASFileSys* fileSys, ASPathName* path) {
  *mode = gRefMode;
  *fileSys = nullptr;
  *path = gBasePath.empty() ? nullptr
                            : ASFileSysCreatePathName(nullptr, ASAtomFromString("Cstring"),
                                                      gBasePath.c_str(), nullptr);
}

inline ASBool FakeOpenTarget(CosObj form, ASInt32 mode, ASFileSys baseFileSys, ASPathName basePath,
                             ASFileSys* fileSys, ASPathName* path, PDDoc* doc, ASInt32* pageIndex,
                             ASInt32* status) {
  *fileSys = baseFileSys;
  *path = nullptr;
  *doc = nullptr;
  *pageIndex = -1;
  *status = 0;
  if (mode == 0) return 0;
  const CosObj ref = CosDictGetByString(form, "Ref");
  const CosObj file = CosDictGetByString(ref, "F");
  const CosObj page = CosDictGetByString(ref, "Page");
  if (CosObjGetType(file) != CosString || CosObjGetType(page) != CosInteger) {
    *status = 1;
    return 0;
  }
  ASInt32 length = 0;
  const char* bytes = CosStringValue(file, &length);
  const std::string name(bytes, static_cast<size_t>(length));
  ASPathName target = ASFileSysPathFromDIPath(baseFileSys, name.c_str(), basePath);
  if (!target) {
    *status = 2;
    return 0;
  }
  PDDoc opened = nullptr;
  if (ASCatchToCode([&] { opened = PDDocOpen(target, baseFileSys, nullptr, nullptr, 1); }) ||
      !opened) {
    ASFileSysReleasePathName(baseFileSys, target);
    *status = 2;
    return 0;
  }
  ++gOpens;
  *doc = opened;
  *path = target;
  *pageIndex = CosIntegerValue(page);
  return 1;
}

inline const PDResourceWalkProcs kFakeProcs = {FakeAllowsPrint, FakeDrawAppearance,
                                               FakeAppearanceStream, FakeOpenTarget, FakeSettings};

// Objects of a document: a body starting with "STREAM" is a stream of that dictionary (the text
// after "|" is its data, "q Q" when there is none).
using Objects = std::map<int, std::string>;

// Catalog 1, page tree 2 over the given pages, then the objects.
inline std::string PdfText(const std::string& kids, int count, const Objects& objects) {
  PdfWriter w;
  w.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.Object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>");
  for (const auto& [number, body] : objects) {
    if (body.rfind("STREAM", 0) == 0) {
      const std::string rest = body.substr(6);
      const size_t bar = rest.find('|');
      w.Stream(number, rest.substr(0, bar),
               bar == std::string::npos ? "q Q" : rest.substr(bar + 1));
    } else {
      w.Object(number, body);
    }
  }
  w.Finish();
  return w.text;
}

// One page, object 3, with the given entries besides Type, Parent and MediaBox.
inline std::string OnePage(const std::string& pageEntries, const Objects& objects) {
  Objects all = objects;
  all[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] " + pageEntries + " >>";
  return PdfText("3 0 R", 1, all);
}

class FeaturesTest : public CosTest {
 protected:
  void SetUp() override {
    CosTest::SetUp();
    std::string templ = ::testing::TempDir() + "pd-features-XXXXXX";
    ASSERT_TRUE(mkdtemp(templ.data()));
    folder_ = templ + "/";
    ASSERT_EQ(RaisedBy([] {
                CoreEnsureThreadGlobals();
                Notify_Init();
              }),
              0u);
    gRefMode = 1;
    gBasePath.clear();
    gOpens = 0;
    PDResourceWalkSetProcs(&kFakeProcs);
  }
  void TearDown() override {
    for (PDPage page : pages_) EXPECT_EQ(RaisedBy([&] { PDPageRelease(page); }), 0u);
    for (PDDoc doc : open_) EXPECT_EQ(RaisedBy([&] { PDDocClose(doc); }), 0u);
    for (ASPathName path : paths_) ASFileSysReleasePathName(nullptr, path);
    PDResourceWalkSetProcs(nullptr);
    RaisedBy([] {
      Notify_Terminate();
      CoreDestroyThreadGlobals();
    });
    std::filesystem::remove_all(folder_);
    CosTest::TearDown();
  }
  std::string Write(const std::string& name, const std::string& text) {
    std::ofstream(folder_ + name, std::ios::binary) << text;
    return folder_ + name;
  }
  // Writes and opens the document; closed at tear-down.
  PDDoc Open(const std::string& name, const std::string& text) {
    const std::string full = Write(name, text);
    ASPathName path =
        ASFileSysCreatePathName(nullptr, ASAtomFromString("Cstring"), full.c_str(), nullptr);
    paths_.push_back(path);
    PDDoc doc = nullptr;
    EXPECT_EQ(RaisedBy([&] { doc = PDDocOpen(path, nullptr, nullptr, nullptr, 1); }), 0u);
    if (doc) open_.push_back(doc);
    return doc;
  }
  // Acquired until tear-down.
  PDPage Page(PDDoc doc, ASInt32 index) {
    PDPage page = nullptr;
    EXPECT_EQ(RaisedBy([&] { page = PDDocAcquirePage(doc, index); }), 0u);
    if (page) pages_.push_back(page);
    return page;
  }
  CosObj PageDict(PDDoc doc, ASInt32 index) { return PDPageGetCosObj(Page(doc, index)); }
  // The page dictionary of a one-page document.
  CosObj OnePageDict(const std::string& pageEntries, const Objects& objects) {
    PDDoc doc = Open("doc" + std::to_string(serial_++) + ".pdf", OnePage(pageEntries, objects));
    return doc ? PageDict(doc, 0) : CosNewNull();
  }
  ASUns32 Features(const std::string& pageEntries, const Objects& objects, ASUns32 wanted,
                   bool collectAll = true, bool allAnnots = false) {
    PDDoc doc = Open("doc" + std::to_string(serial_++) + ".pdf", OnePage(pageEntries, objects));
    if (!doc) return 0xDEAD;
    PDPage page = Page(doc, 0);
    ASUns32 found = 0;
    EXPECT_EQ(
        RaisedBy([&] { found = PDPageDetectFeatures(page, 1, wanted, allAnnots, collectAll); }),
        0u);
    return found;
  }

  std::string folder_;

 private:
  std::vector<PDDoc> open_;
  std::vector<PDPage> pages_;
  std::vector<ASPathName> paths_;
  int serial_ = 0;
};

}  // namespace features_test
