/*
 * Checks the registry through its effects and its links: which procs Notify_DocModified calls and
 * in what order, and how the nodes in State()->lists hang together. The local helpers work on list
 * 25 and gather the names of the called procs in g_calls. The fixture makes a new registry for
 * each test and ends it afterwards, so no nodes carry over.
 */
#include <string>

#include "support/notify/tests/notify_test_env.h"

namespace {

std::string g_calls;

// Notification 25 passes one document; clientData names the proc.
void Record(PDDoc, void* clientData) { g_calls += static_cast<const char*>(clientData); }
// Has Record's signature but another address, to show that removal compares the proc too.
void Other(PDDoc, void*) { g_calls += "?"; }

void Register(const char* name, ASInt32 priority, void* client = nullptr) {
  Notify_RegisterProcWithPriority(25, client, NotifyProcOf(&Record), const_cast<char*>(name),
                                  priority);
}
void Unregister(const char* name, void* client = nullptr) {
  Notify_UnregisterProc(25, client, NotifyProcOf(&Record), const_cast<char*>(name));
}
std::string Send() {
  g_calls.clear();
  Notify_DocModified(nullptr);
  return g_calls;
}

using NotifyRegistryTest = NotifyTest;

// Insertion stops at the first node whose priority is not lower, so B goes ahead of A and E ahead
// of D. INT32_MIN sorts before -2000.
TEST_F(NotifyRegistryTest, CallsInPriorityOrderNewestFirstAmongEquals) {
  Register("A", 0);
  Register("B", 0);
  Register("D", 2000);
  Register("C", -2000);
  EXPECT_EQ(Send(), "CBAD");
  Register("E", 2000);
  Register("F", INT32_MIN);
  EXPECT_EQ(Send(), "FCBAED");
}

TEST_F(NotifyRegistryTest, NumbersOutsideTheRangeRaiseBadParameter) {
  // 129 is the first number past the end. Negative numbers become large ones in the unsigned
  // comparison, so one test covers both sides.
  for (Notify_Type type : {129, 130, -1, INT32_MIN}) {
    EXPECT_EQ(RaisedBy([&] { Notify_RegisterProc(type, nullptr, NotifyProcOf(&Record), nullptr); }),
              0x40000003u)
        << type;
    EXPECT_EQ(
        RaisedBy([&] { Notify_UnregisterProc(type, nullptr, NotifyProcOf(&Record), nullptr); }),
        0x40000003u)
        << type;
  }
  EXPECT_EQ(RaisedBy([] { Notify_RegisterProc(128, nullptr, NotifyProcOf(&Record), nullptr); }),
            0u);
  EXPECT_EQ(ListLength(128), 1);
  EXPECT_EQ(RaisedBy([] { Notify_RegisterProc(0, nullptr, NotifyProcOf(&Record), nullptr); }), 0u);
}

TEST_F(NotifyRegistryTest, RemovalMatchesClientProcAndClientData) {
  int clientX = 0;
  const char* name = "A";
  Register(name, 0, &clientX);
  // A copy of the same text at another address is other client data.
  char copy[] = "A";
  // This removal and the next three each differ from the registration in one part: clientData,
  // client, proc and number. None may take the node.
  Notify_UnregisterProc(25, &clientX, NotifyProcOf(&Record), copy);
  Notify_UnregisterProc(25, nullptr, NotifyProcOf(&Record), const_cast<char*>(name));
  Notify_UnregisterProc(25, &clientX, NotifyProcOf(&Other), const_cast<char*>(name));
  Notify_UnregisterProc(24, &clientX, NotifyProcOf(&Record), const_cast<char*>(name));
  EXPECT_EQ(Send(), "A");
  Unregister(name, &clientX);
  EXPECT_EQ(Send(), "");
}

TEST_F(NotifyRegistryTest, TwiceRegisteredGivesTwoNodesAndOneRemovalTakesTheFirst) {
  Register("A", 0);
  Register("A", 0);
  ASSERT_EQ(ListLength(25), 2);
  // The older node, since the newer one was put ahead of it.
  Notify_Node* second = State()->lists[25]->next;
  Unregister("A");
  EXPECT_EQ(State()->lists[25], second);
  // The new head's back link must be cleared, or it would point at the freed node.
  EXPECT_EQ(second->prev, nullptr);
  EXPECT_EQ(Send(), "A");
  Unregister("A");
  EXPECT_EQ(State()->lists[25], nullptr);
  Unregister("A");  // nothing left: quiet
}

TEST_F(NotifyRegistryTest, RemovalWithoutARegistryIsQuiet) {
  Register("A", 0);
  Notify_Terminate();
  EXPECT_EQ(ASGetThreadContext()->notify, nullptr);
  EXPECT_EQ(RaisedBy([] { Unregister("A"); }), 0u);
  // The missing registry is noticed before the number is checked, so 129 raises nothing here.
  EXPECT_EQ(RaisedBy([] { Notify_UnregisterProc(129, nullptr, nullptr, nullptr); }), 0u);
  EXPECT_EQ(RaisedBy([] { Notify_UnregisterClient(nullptr); }), 0u);
  EXPECT_EQ(RaisedBy([] { Notify_Terminate(); }), 0u);
  // Sending without a registry reaches nobody.
  EXPECT_EQ(RaisedBy([] { Notify_DocModified(nullptr); }), 0u);
  // Registering needs the registry.
  EXPECT_EQ(RaisedBy([] { Register("A", 0); }), 0x40000001u);
  Notify_Init();
}

// The first list, the last and one between. In each, clientX owns the head and the tail around
// clientY's node, so both ends get unlinked.
TEST_F(NotifyRegistryTest, ClientRemovalTakesEveryNodeOfTheClientInAllLists) {
  int clientX = 0, clientY = 0;
  for (Notify_Type type : {0, 25, 128}) {
    Notify_RegisterProc(type, &clientX, NotifyProcOf(&Record), nullptr);
    Notify_RegisterProc(type, &clientY, NotifyProcOf(&Record), nullptr);
    Notify_RegisterProc(type, &clientX, NotifyProcOf(&Other), nullptr);
  }
  Notify_UnregisterClient(&clientX);
  for (Notify_Type type : {0, 25, 128}) {
    ASSERT_EQ(ListLength(type), 1) << type;
    EXPECT_EQ(State()->lists[type]->client, &clientY);
  }
}

TEST_F(NotifyRegistryTest, SecondInitKeepsTheLists) {
  Register("A", 0);
  // Returns early because the thread already has a registry; a new one would lose A.
  Notify_Init();
  EXPECT_EQ(Send(), "A");
}

}  // namespace
