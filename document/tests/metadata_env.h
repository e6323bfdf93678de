// Metadata tests: the binder and the XMP toolkit stand-in started, the object layer, the core
// record and notifications; documents made in memory with a catalog, one page and an Info
// dictionary, closed at the end.
#pragma once

#include <string>
#include <vector>

#include "cos/tests/cos_test_env.h"
#include "document/pd_catalog.h"
#include "document/pd_metadata.h"
#include "document/pd_services.h"
#include "frame/binder/tests/binder_env.h"
#include "frame/colour/colour_state.h"
#include "images/xmp_toolkit/xmp_toolkit.h"
#include "support/core/as_atoms.h"

namespace metadata_test {

inline CosObj Name(CosDoc doc, const char* text) { return CosNewNameFromString(doc, 0, text); }
inline CosObj Str(CosDoc doc, const std::string& bytes) {
  return CosNewString(doc, 0, bytes.data(), static_cast<ASInt32>(bytes.size()));
}
inline std::string StringOf(CosObj obj) {
  ASInt32 length = 0;
  const char* bytes = CosStringValue(obj, &length);
  return std::string(bytes ? bytes : "", bytes ? static_cast<size_t>(length) : 0);
}

// An Info entry: a string, or a name when `name` is set.
struct InfoEntry {
  std::string key;
  std::string value;
  bool name = false;
};

class MetadataTest : public SupportThreadTest {
 protected:
  explicit MetadataTest(ASUns16 deterministic = 0) : SupportThreadTest(deterministic) {}
  void SetUp() override {
    ASSERT_NE(
        TesselStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1),
        nullptr);
    ASSERT_TRUE(TesselBindStart(&TesselGetProcAddress));
    ASSERT_EQ(RaisedBy([] { CosInitThread(TestTempFileProc, nullptr, nullptr, 0x200000); }), 0u);
    ASSERT_EQ(RaisedBy([] {
                CoreEnsureThreadGlobals();
                Notify_Init();
              }),
              0u);
  }
  void TearDown() override {
    // Closing frees each document's XMP object.
    for (PDDoc doc : docs_) EXPECT_EQ(RaisedBy([&] { PDDocClose(doc); }), 0u);
    docs_.clear();
    RaisedBy([] {
      Notify_Terminate();
      CoreDestroyThreadGlobals();
    });
    EXPECT_EQ(RaisedBy([] { CosTermThread(); }), 0u);
    PDMetadataToolkitTerminate();
    EXPECT_EQ(MorvaXMPTestLiveObjects(), 0);
    StopBinderForTest();
    SupportThreadTest::TearDown();
  }

  // A document with a catalog, one page and the Info entries given (null: no Info).
  PDDoc NewDoc(const std::vector<InfoEntry>* info = nullptr) {
    PDDoc doc = nullptr;
    EXPECT_EQ(RaisedBy([&] {
                CosDoc cos = CosDocNew(0);
                const CosObj root = CosNewDict(cos, 1);
                const CosObj pages = CosNewDict(cos, 1);
                const CosObj page = CosNewDict(cos, 1);
                const CosObj kids = CosNewArray(cos, 0, 1);
                const CosObj box = CosNewArray(cos, 0, 4);
                for (ASInt32 i = 0; i < 4; ++i)
                  CosArrayInsert(box, i, CosNewInteger(cos, 0, i < 2 ? 0 : 200));
                CosDictPut(page, ASAtomFromString("Type"), Name(cos, "Page"));
                CosDictPut(page, ASAtomFromString("Parent"), pages);
                CosDictPut(page, ASAtomFromString("MediaBox"), box);
                CosArrayInsert(kids, 0, page);
                CosDictPut(pages, ASAtomFromString("Type"), Name(cos, "Pages"));
                CosDictPut(pages, ASAtomFromString("Kids"), kids);
                CosDictPut(pages, ASAtomFromString("Count"), CosNewInteger(cos, 0, 1));
                CosDictPut(root, ASAtomFromString("Type"), Name(cos, "Catalog"));
                CosDictPut(root, ASAtomFromString("Pages"), pages);
                CosDocSetRoot(cos, root);
                if (info) {
                  const CosObj dict = CosNewDict(cos, 1);
                  for (const InfoEntry& e : *info)
                    CosDictPut(dict, ASAtomFromString(e.key.c_str()),
                               e.name ? Name(cos, e.value.c_str()) : Str(cos, e.value));
                  CosDocSetInfoDict(cos, dict);
                }
                doc = PDDocNewFromCosDoc(cos);
              }),
              0u);
    if (doc) docs_.push_back(doc);
    return doc;
  }
  // Reads an Info entry as the job does, its length first: "whole/length:" and the buffer of
  // `size` bytes (filled with 'x' before).
  static std::string InfoRead(PDDoc doc, const char* key, ASInt32 size) {
    std::string buffer(static_cast<size_t>(size), 'x');
    ASInt32 whole = 0, length = 0;
    EXPECT_EQ(RaisedBy([&] {
                whole = PDDocGetInfo(doc, key, nullptr, 0);
                length = PDDocGetInfo(doc, key, buffer.data(), size);
              }),
              0u);
    return std::to_string(whole) + "/" + std::to_string(length) + ":" + buffer;
  }
  static CosObj Root(PDDoc doc) { return CosDocGetRoot(PDDocGetCosDoc(doc)); }
  static CosObj Info(PDDoc doc) { return CosDocGetInfoDict(PDDocGetCosDoc(doc)); }
  // The value of a property of the document XMP, "<absent>" when it has none.
  static std::string Property(PDDoc doc, const char* nameSpace, const char* path) {
    std::string value = "<absent>";
    EXPECT_EQ(RaisedBy([&] {
                PDXMP& xmp = PDDocGetXMP(doc);
                if (!xmp.GetProperty(nameSpace, path, &value, nullptr)) value = "<absent>";
              }),
              0u);
    return value;
  }

  std::vector<PDDoc> docs_;
};

}  // namespace metadata_test
