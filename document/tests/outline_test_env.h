// Tests of outlines, actions and document walkers: one in-memory document, the notifications of
// outline items recorded by number, and small builders for items and dictionaries.
#pragma once

#include <string>
#include <vector>

#include "document/pd_action.h"
#include "document/pd_bookmark.h"
#include "document/tests/names_test_env.h"

namespace outline_test {

// Records nine kinds of outline notification, in order of arrival, in one list that tests compare
// with the numbers they expect. The On functions differ in the parameters they accept and the
// number they add; each passes the list it gets as its data pointer on to Push. The item helpers
// work straight on dictionary keys, so a test can prepare a state without going through the
// bookmark functions.
struct Notice {
  int number;
  CosObj item;
};

inline void Push(std::vector<Notice>* list, int n, CosObj item) { list->push_back({n, item}); }
inline void On43(CosObj i, void* d) { Push(static_cast<std::vector<Notice>*>(d), 43, i); }
inline void On44(CosObj i, void* d) { Push(static_cast<std::vector<Notice>*>(d), 44, i); }
inline void On45(CosObj i, ASAtom, void* d) { Push(static_cast<std::vector<Notice>*>(d), 45, i); }
// The error code is dropped, so the list does not tell a change that succeeded from one that
// failed.
inline void On46(CosObj i, ASAtom, ASErrorCode, void* d) {
  Push(static_cast<std::vector<Notice>*>(d), 46, i);
}
inline void On47(CosObj i, void* d) { Push(static_cast<std::vector<Notice>*>(d), 47, i); }
inline void On48(CosObj i, ASErrorCode, void* d) {
  Push(static_cast<std::vector<Notice>*>(d), 48, i);
}
inline void On82(CosObj i, void* d) { Push(static_cast<std::vector<Notice>*>(d), 82, i); }
inline void On104(CosObj i, ASBool, void* d) { Push(static_cast<std::vector<Notice>*>(d), 104, i); }
inline void On105(CosObj i, ASBool, void* d) { Push(static_cast<std::vector<Notice>*>(d), 105, i); }

class OutlineTest : public names_test::OneDocTest {
 protected:
  void SetUp() override {
    OneDocTest::SetUp();
    ASSERT_EQ(RaisedBy([&] {
                // Each handler gets the address of seen as its data pointer and casts it back to a
                // vector of Notice; a change to the type of seen must be made in the handlers too.
                Notify_RegisterProc(43, this, NotifyProcOf(On43), &seen);
                Notify_RegisterProc(44, this, NotifyProcOf(On44), &seen);
                Notify_RegisterProc(45, this, NotifyProcOf(On45), &seen);
                Notify_RegisterProc(46, this, NotifyProcOf(On46), &seen);
                Notify_RegisterProc(47, this, NotifyProcOf(On47), &seen);
                Notify_RegisterProc(48, this, NotifyProcOf(On48), &seen);
                Notify_RegisterProc(82, this, NotifyProcOf(On82), &seen);
                Notify_RegisterProc(104, this, NotifyProcOf(On104), &seen);
                Notify_RegisterProc(105, this, NotifyProcOf(On105), &seen);
              }),
              0u);
  }

  std::vector<int> Numbers() const {
    std::vector<int> out;
    for (const Notice& n : seen) out.push_back(n.number);
    return out;
  }
  int CountOf(int number) const {
    int n = 0;
    for (const Notice& s : seen) n += s.number == number;
    return n;
  }

  // The item is indirect, so other objects can refer to it, but it has no parent or siblings yet.
  CosObj Item(const char* title) {
    CosObj item = CosNewDict(cos, 1);
    CosDictPut(item, A("Title"), Str(cos, title));
    return item;
  }
  ASInt32 Count(CosObj item) { return CosIntegerValue(CosDictGet(item, A("Count"))); }
  void SetCount(CosObj item, ASInt32 value) {
    CosDictPut(item, A("Count"), CosNewInteger(cos, 0, value));
  }
  std::string Title(CosObj item) { return names_test::KeyText(CosDictGet(item, A("Title"))); }

  // Nothing here empties the list between steps; a test that looks at one step alone clears it
  // first.
  std::vector<Notice> seen;
};

}  // namespace outline_test
