// Permission tests: a thread with the object layer, the core record, notifications and both
// security registries started; documents made in memory with a catalog; a fake security handler
// with scripted answers; permission handlers answering from a table.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "cos/cos_document.h"
#include "cos/tests/cos_test_env.h"
#include "document/pd_doc.h"
#include "document/pd_perm.h"
#include "frame/colour/colour_state.h"
#include "support/cabinets/as_cabinet.h"

namespace perm_test {

inline ASAtom A(const char* name) { return ASAtomFromString(name); }

// The security handler the tests install: answers by pair, 0 for pairs not listed.
struct FakeSecurity {
  std::map<std::pair<ASInt32, ASInt32>, ASInt16> answers;
  std::vector<std::pair<ASInt32, ASInt32>> asked;
  std::vector<void*> data;
};
inline FakeSecurity* gSecurity = nullptr;

inline ASInt16 FakeRequest(PDDoc, ASInt32 type, ASInt32 op, void* data) {
  gSecurity->asked.emplace_back(type, op);
  gSecurity->data.push_back(data);
  auto it = gSecurity->answers.find({type, op});
  return it == gSecurity->answers.end() ? kPermGranted : it->second;
}

// A permission handler answering from a map; every other pair answers `otherwise`.
struct FakePermHandler {
  PDPermHandlerRec rec{};
  std::map<std::pair<ASInt32, ASInt32>, ASInt16> answers;
  ASInt16 otherwise = kPermGranted;
  int asked = 0;
  FakePermHandler() {
    rec.size = sizeof rec;
    rec.request = [](PDDoc, ASInt32 type, ASInt32 op, CosObj, void* data) -> ASInt16 {
      auto* self = static_cast<FakePermHandler*>(data);
      ++self->asked;
      auto it = self->answers.find({type, op});
      return it == self->answers.end() ? self->otherwise : it->second;
    };
  }
};

class PermTest : public CosValuesTest {
 protected:
  void SetUp() override {
    CosValuesTest::SetUp();
    ASSERT_EQ(RaisedBy([] {
                CoreEnsureThreadGlobals();
                Notify_Init();
                CoreThreadGlobals* g = CoreGetThreadGlobals();
                g->securityRegistryA = PDSecurityRegistryNewA();
                g->securityRegistryB = PDSecurityRegistryNewB();
              }),
              0u);
    security_.size = sizeof security_;
    entry_.handler = &security_;
  }
  void TearDown() override {
    for (PDDoc doc : docs_) RaisedBy([&] { PDDocRelease(doc, true); });
    docs_.clear();
    gSecurity = nullptr;
    EXPECT_EQ(RaisedBy([] {
                PDSecurityThreadTerminate();
                PDSecurityRegistryFreeA();
                Notify_Terminate();
                CoreDestroyThreadGlobals();
              }),
              0u);
    CosValuesTest::TearDown();
  }

  // A document over a new object-level document whose catalog is an empty dictionary.
  PDDoc NewDoc() {
    PDDoc doc = nullptr;
    EXPECT_EQ(RaisedBy([&] {
                CosDoc cos = CosDocNew(0);
                CosObj root = CosNewDict(cos, 1);
                CosDictPut(root, A("Type"), CosNewName(cos, 0, A("Catalog")));
                CosDocSetRoot(cos, root);
                doc = PDDocNewFromCosDoc(cos);
              }),
              0u);
    if (doc) docs_.push_back(doc);
    return doc;
  }
  static CosObj Catalog(PDDoc doc) { return CosDocGetRoot(PDDocGetCosDoc(doc)); }
  static CosObj Dict(PDDoc doc, bool indirect = false) {
    return CosNewDict(PDDocGetCosDoc(doc), indirect ? 1 : 0);
  }
  // Installs the fake security handler on the document.
  void Secure(PDDoc doc, FakeSecurity* fake) {
    gSecurity = fake;
    security_.requestPermission = FakeRequest;
    PDDocSetSecurityHandlerEntry(doc, &entry_);
  }
  static void Register(FakePermHandler& handler, const char* name) {
    PDRegisterPermHandler(&handler.rec, name, &handler);
  }

  PDSecurityHandlerRec security_{};
  PDSecurityHandlerEntryRec entry_{};
  std::vector<PDDoc> docs_;
};

}  // namespace perm_test
