// Tests of catalog settings, file specifications, name trees and destinations: documents built
// in memory (a catalog and a flat page tree), the core record and notifications started, a
// record of the tree notifications, and saving a document for the independent checkers.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "cos/cos_document.h"
#include "cos/cos_save.h"
#include "cos/tests/cos_open_env.h"
#include "document/pd_page.h"
#include "frame/colour/colour_state.h"
#include "images/xmp_toolkit/xmp_toolkit.h"
#include "testing/test_support.h"

namespace names_test {

// One tree notification: number, key (bytes or integer) and whether a value came with it.
struct TreeNotice {
  int number;
  // For page changes this holds a range and not a key: kind 3 on pages 0 to 1 is "3:0-1", and
  // notification 24 adds a colon and the error code.
  std::string key;
  // Comparing both members lets a test compare whole vectors, which checks the order of the
  // notifications as well as their content.
  bool operator==(const TreeNotice&) const = default;
};

// Gives name and number keys one text form, so the same helpers serve both kinds of tree. The
// string is built with its length, so zero bytes inside a key are kept.
inline std::string KeyText(CosObj key) {
  if (CosObjGetType(key) == CosInteger) return std::to_string(CosIntegerValue(key));
  if (CosObjGetType(key) != CosString) return "?";
  ASInt32 n = 0;
  const char* bytes = CosStringValue(key, &n);
  return std::string(bytes, static_cast<size_t>(n));
}

// data is the address of the fixture's notices, given at registration. This callback and the ones
// below append to that one vector, so it holds the notifications in the order they were sent.
inline void OnNamePut(CosObj, CosObj key, CosObj, void* data) {
  static_cast<std::vector<TreeNotice>*>(data)->push_back({75, KeyText(key)});
}
inline void OnNameRemoved(CosObj, CosObj key, void* data) {
  static_cast<std::vector<TreeNotice>*>(data)->push_back({76, KeyText(key)});
}
inline void OnNumPut(CosObj, ASInt32 key, CosObj, void* data) {
  static_cast<std::vector<TreeNotice>*>(data)->push_back({80, std::to_string(key)});
}
inline void OnNumRemoved(CosObj, ASInt32 key, void* data) {
  static_cast<std::vector<TreeNotice>*>(data)->push_back({81, std::to_string(key)});
}
// Sent with the raw key bytes and a length, not with an object, so the text is built from exactly
// that many bytes.
inline void OnWillRemove(CosObj, const char* key, ASInt32 length, void* data) {
  static_cast<std::vector<TreeNotice>*>(data)->push_back(
      {122, std::string(key, static_cast<size_t>(length))});
}
inline void OnWillChange(PDDoc, ASInt32 kind, ASInt32 first, ASInt32 last, void* data) {
  static_cast<std::vector<TreeNotice>*>(data)->push_back(
      {23, std::to_string(kind) + ":" + std::to_string(first) + "-" + std::to_string(last)});
}
inline void OnDidChange(PDDoc, ASInt32 kind, ASInt32 first, ASInt32 last, ASErrorCode error,
                        void* data) {
  static_cast<std::vector<TreeNotice>*>(data)->push_back(
      {24, std::to_string(kind) + ":" + std::to_string(first) + "-" + std::to_string(last) + ":" +
               std::to_string(error)});
}

class NamesTest : public CosTest {
 protected:
  void SetUp() override {
    CosTest::SetUp();
    // The thread globals come first, then the notification system, and only then the
    // registrations, which need both.
    ASSERT_EQ(RaisedBy([] {
                CoreEnsureThreadGlobals();
                Notify_Init();
              }),
              0u);
    ASSERT_EQ(RaisedBy([&] {
                // The procs keep the address of notices, so they must not be called after the
                // fixture is gone; TearDown ends the notification system before that.
                Notify_RegisterProc(75, this, NotifyProcOf(OnNamePut), &notices);
                Notify_RegisterProc(76, this, NotifyProcOf(OnNameRemoved), &notices);
                Notify_RegisterProc(80, this, NotifyProcOf(OnNumPut), &notices);
                Notify_RegisterProc(81, this, NotifyProcOf(OnNumRemoved), &notices);
                Notify_RegisterProc(122, this, NotifyProcOf(OnWillRemove), &notices);
                Notify_RegisterProc(23, this, NotifyProcOf(OnWillChange), &notices);
                Notify_RegisterProc(24, this, NotifyProcOf(OnDidChange), &notices);
              }),
              0u);
  }
  void TearDown() override {
    // Documents are closed while the core and the notifications still run, in the reverse of the
    // order in which things were set up.
    for (PDDoc doc : docs_) EXPECT_EQ(RaisedBy([&] { PDDocClose(doc); }), 0u);
    docs_.clear();
    // Reading Info may start the XMP toolkit, here without the binder: stop it so later suites
    // start it afresh.
    PDMetadataToolkitTerminate();
    // An error raised here is not checked, so it does not fail a test that has otherwise passed.
    RaisedBy([] {
      Notify_Terminate();
      CoreDestroyThreadGlobals();
    });
    CosTest::TearDown();
  }

  static ASAtom A(const char* name) { return ASAtomFromString(name); }
  // The size is passed on, so text with zero bytes in it, such as UTF-16, is stored whole.
  static CosObj Str(CosDoc doc, const std::string& text) {
    return CosNewString(doc, 0, text.data(), static_cast<ASInt32>(text.size()));
  }
  static CosObj Name(CosDoc doc, const char* name) { return CosNewName(doc, 0, A(name)); }

  // A document of `rotations.size()` pages (612 x 792, each with its Rotate); closed at
  // tear-down.
  PDDoc NewDoc(const std::vector<int>& rotations = {0}) {
    // If building raises an error, this stays null and the caller receives null, which is why
    // tests assert on the result before using it.
    PDDoc doc = nullptr;
    EXPECT_EQ(RaisedBy([&] {
                CosDoc cos = CosDocCreate(1);
                // The catalog, the page tree root and the pages are indirect objects because
                // others refer to them: Root to the catalog, Kids and Parent to the rest. The
                // boxes and the Kids array are direct.
                CosObj catalog = CosNewDict(cos, 1);
                CosDictPut(catalog, A("Type"), Name(cos, "Catalog"));
                CosObj pages = CosNewDict(cos, 1);
                CosDictPut(pages, A("Type"), Name(cos, "Pages"));
                CosObj kids = CosNewArray(cos, 0, 4);
                for (size_t i = 0; i < rotations.size(); ++i) {
                  CosObj page = CosNewDict(cos, 1);
                  CosDictPut(page, A("Type"), Name(cos, "Page"));
                  CosDictPut(page, A("Parent"), pages);
                  CosObj box = CosNewArray(cos, 0, 4);
                  // Inserting at the current length appends, so the box reads 0 0 612 792.
                  for (int v : {0, 0, 612, 792})
                    CosArrayInsert(box, CosArrayLength(box), CosNewInteger(cos, 0, v));
                  CosDictPut(page, A("MediaBox"), box);
                  CosDictPut(page, A("Rotate"), CosNewInteger(cos, 0, rotations[i]));
                  CosArrayInsert(kids, static_cast<ASInt32>(i), page);
                }
                CosDictPut(pages, A("Kids"), kids);
                // The tree is flat, so Count is simply the number of Kids.
                CosDictPut(pages, A("Count"),
                           CosNewInteger(cos, 0, static_cast<ASInt32>(rotations.size())));
                CosDictPut(catalog, A("Pages"), pages);
                CosDocSetRoot(cos, catalog);
                doc = PDDocNewFromCosDoc(cos);
                // The document record is filled in by hand and must name the same objects that the
                // catalog and its Pages entry hold.
                doc->root = catalog;
                doc->pageTreeRoot = pages;
              }),
              0u);
    // A document that was made is recorded even if a later step failed, so that TearDown closes
    // it.
    if (doc) docs_.push_back(doc);
    return doc;
  }
  static CosObj Catalog(PDDoc doc) { return CosDocGetRoot(PDDocGetCosDoc(doc)); }

  // Saves the document as a complete file at `path`.
  static void SaveTo(PDDoc doc, const std::string& path) {
    // The file object stays in scope to the end because the handles taken from it are used until
    // the bytes have been read.
    ASFileClasses::File out = CosTestFile("");
    ASSERT_EQ(RaisedBy([&] {
                CosDocSaveToFile(PDDocGetCosDoc(doc), ASFileClassesGetHandle(out), 0x02, nullptr);
              }),
              0u);
    ASFile handle = ASFileClassesGetHandle(out);
    std::string bytes(static_cast<size_t>(ASFileGetEOF(handle)), '\0');
    // Reading starts at the current position, so it is moved back to the beginning after the save.
    ASFileSetPos(handle, 0);
    ASFileRead(handle, bytes.data(), static_cast<ASInt32>(bytes.size()));
    // Binary mode keeps the bytes unchanged, so the offsets in the cross-reference stay right. The
    // temporary stream is closed at the end of the statement, so the file is complete before
    // another program opens it.
    std::ofstream(path, std::ios::binary) << bytes;
  }

  std::vector<TreeNotice> notices;
  std::vector<PDDoc> docs_;
};

// Over one document whose page rotations the derived fixture's constructor may set.
class OneDocTest : public NamesTest {
 protected:
  void SetUp() override {
    NamesTest::SetUp();
    // Runs after the derived constructors, so it sees the rotations they set. NewDoc has the
    // document closed at tear-down, so derived fixtures do not close doc.
    doc = NewDoc(rotations);
    ASSERT_NE(doc, nullptr);
    cos = PDDocGetCosDoc(doc);
  }

  std::vector<int> rotations{0};
  PDDoc doc = nullptr;
  CosDoc cos = nullptr;
};

}  // namespace names_test
