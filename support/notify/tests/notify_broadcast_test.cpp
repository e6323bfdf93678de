/*
 * Sends notifications through the broadcasters and watches which procs of the calling thread's
 * registry run. Most tests put Actors on list 34, send one page notification and read the call
 * order from g_calls, while the actors' own lambdas register, unregister or send again in
 * mid-broadcast. The later tests turn to the numbering, with a table that pairs each broadcaster's
 * number with a proc of its signature and a call that sends it, and to the order of arguments. The
 * result globals outlive a test, so they are cleared or overwritten before they are read.
 */
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "cos/cos.h"
#include "support/notify/tests/notify_test_env.h"

namespace {

// A proc of notification 34 (one page argument) whose behaviour the test sets per name.
struct Actor {
  // Appended to g_calls at each call; one-character names make the resulting string read as the
  // call order.
  std::string name;
  // May be empty, in which case the actor only records its name. Lambdas that refer to their own
  // actor are assigned after it is constructed.
  std::function<void()> act;
};
std::string g_calls;

// The actor's address is the clientData, so an actor must live as long as anything is sent to its
// node. Actors are locals and die before TearDown, which is fine because Notify_Terminate frees
// the nodes without calling them.
void Act(PDPage, void* clientData) {
  auto* actor = static_cast<Actor*>(clientData);
  // The name goes in before act runs, so a call that raises or throws is still on record.
  g_calls += actor->name;
  if (actor->act) actor->act();
}
// Client and proc are the same for all actors; only clientData tells their nodes apart.
void Register(Actor& actor, ASInt32 priority = 0) {
  Notify_RegisterProcWithPriority(34, nullptr, NotifyProcOf(&Act), &actor, priority);
}
void Unregister(Actor& actor) { Notify_UnregisterProc(34, nullptr, NotifyProcOf(&Act), &actor); }
// Clearing first means that a nested Send wipes what the outer broadcast has recorded so far.
// Tests that nest have to allow for that.
std::string Send() {
  g_calls.clear();
  Notify_PageContentsDidChange(nullptr);
  return g_calls;
}
// Walks the raw list without looking at removePending, so a node whose removal is deferred still
// counts as listed. That is how the tests tell a marked node from a freed one.
bool Listed(Actor& actor) {
  for (Notify_Node* node = ASGetThreadContext()->notify->lists[34]; node; node = node->next)
    if (node->clientData == &actor) return true;
  return false;
}

using NotifyBroadcastTest = NotifyTest;

TEST_F(NotifyBroadcastTest, EmptyListReturnsAtOnce) { EXPECT_EQ(Send(), ""); }

TEST_F(NotifyBroadcastTest, LibraryErrorOfAProcStopsNeitherTheOthersNorReachesTheSender) {
  // One failing proc stands first and one last, so the broadcast has to carry on after an error
  // both with nodes still to come and at the end of the list.
  Actor a{"a", [] { ASRaise(0x40010017); }}, b{"b", nullptr}, c{"c", [] { ASRaise(3); }};
  Register(a, -1);
  Register(b, 0);
  Register(c, 1);
  // The string shows that b and c were still reached after a raised, and the 0 that neither error
  // came out to the sender.
  EXPECT_EQ(RaisedBy([] { EXPECT_EQ(Send(), "abc"); }), 0u);
  // The frames the broadcast pushed are all gone again.
  EXPECT_EQ(RaisedBy([] { EXPECT_EQ(Send(), "abc"); }), 0u);
  // The head is a's node, by its priority of -1. Were inCall still set after the raise, a later
  // removal would only mark the node and never free it.
  EXPECT_FALSE(ASGetThreadContext()->notify->lists[34]->inCall);
}

TEST_F(NotifyBroadcastTest, ForeignExceptionReachesTheSenderAndLeavesTheNodeMarked) {
  // A plain C++ exception, as opposed to an error raised with ASRaise.
  Actor a{"a", [] { throw std::runtime_error("foreign"); }}, b{"b", nullptr};
  Register(a, 0);
  Register(b, 1);
  EXPECT_THROW(Send(), std::runtime_error);
  // The exception ends the broadcast at a, so b is not called.
  EXPECT_EQ(g_calls, "a");
  // Still in call as far as the registry knows: removal only marks it, broadcasts skip it.
  Unregister(a);
  EXPECT_TRUE(Listed(a));
  // If a were called again it would throw again, so this normal return also shows that its node
  // was passed over although it still heads the list.
  EXPECT_EQ(Send(), "b");
}

TEST_F(NotifyBroadcastTest, ProcUnregisteringItselfIsFreedAfterItsCall) {
  Actor a{"a", nullptr}, b{"b", nullptr};
  a.act = [&] {
    // The proc is running, so inCall is set and the removal only sets removePending. Freeing here
    // would take away the node from which the broadcast still has to find b.
    Unregister(a);
    EXPECT_TRUE(Listed(a));  // still held by this broadcast
  };
  Register(a, 0);
  Register(b, 1);
  // Removing the running node does not cut the broadcast short: b still gets its call, and a's
  // node is gone by the time Send returns.
  EXPECT_EQ(Send(), "ab");
  EXPECT_FALSE(Listed(a));
  EXPECT_EQ(Send(), "b");
}

TEST_F(NotifyBroadcastTest, ChangesBehindTheRunningProcAreSeenChangesBeforeItAreNot) {
  Actor a{"a", nullptr}, b{"b", nullptr}, c{"c", nullptr}, before{"<", nullptr},
      behind{">", nullptr};
  // Runs with the list a(-1), b(0), c(1). c is not in a call, so it is unlinked and freed at once;
  // "<" lands ahead of a, and ">" lands after b.
  b.act = [&] {
    Unregister(c);
    Register(before, -5);
    Register(behind, 5);
  };
  Register(a, -1);
  Register(b, 0);
  Register(c, 1);
  // The broadcast takes b's successor only after b has returned, so it misses the freed c, finds
  // ">" and does not go back for "<".
  EXPECT_EQ(Send(), "ab>");
  EXPECT_FALSE(Listed(c));
  // Without this the next Send would register "<" and ">" a second time.
  b.act = nullptr;
  // Now the whole list is walked from its head, so "<" at -5 comes first.
  EXPECT_EQ(Send(), "<ab>");
}

// The outer Send calls a at depth 1, which sends again; the inner broadcast calls a at depth 2,
// where it unregisters itself, and then b. The node must survive the end of the inner broadcast
// because the outer call of a is still running.
TEST_F(NotifyBroadcastTest, NestedBroadcastNeverFreesANodeAnOuterOneHolds) {
  int depth = 0;
  Actor a{"a", nullptr}, b{"b", nullptr}, late{"L", nullptr};
  a.act = [&] {
    ++depth;
    if (depth == 1) {
      Send();  // the inner broadcast calls a again
      // The inner Send left "ab" here. Putting back the outer call's own "a" makes the final
      // string show what the outer broadcast does from here on.
      g_calls = "a";
      // The inner call unregistered a; the outer broadcast still holds it.
      EXPECT_TRUE(Listed(a));
      // A node taken from the pool now must not be a's memory.
      Register(late, -10);
      // Priority -10 sorts ahead of a's 0, so the new node must be the head and a's node the
      // second. Had a's node been freed, the pool could have handed its memory to late.
      Notify_Node* head = ASGetThreadContext()->notify->lists[34];
      EXPECT_EQ(head->clientData, &late);
      EXPECT_EQ(head->next->clientData, &a);
      // The mark set at depth 2 is still there, so the outer broadcast can free the node once its
      // own call returns.
      EXPECT_EQ(head->next->removePending, 1);
    } else {
      Unregister(a);
      EXPECT_EQ(RaisedBy([&] { Unregister(a); }), 0u);  // already pending: nothing more
    }
    --depth;
  };
  Register(a, 0);
  Register(b, 1);
  // late was inserted ahead of the running node, so this broadcast passes it by; only the next one
  // gives "Lb".
  EXPECT_EQ(Send(), "ab");
  EXPECT_FALSE(Listed(a));
  EXPECT_EQ(Send(), "Lb");
}

TEST_F(NotifyBroadcastTest, NestedRemovalOfAnotherHeldNodeWaitsForItsBroadcast) {
  // a sends again; during the inner broadcast b removes a, which both broadcasts hold.
  int depth = 0;
  Actor a{"a", nullptr}, b{"b", nullptr};
  a.act = [&] {
    // Only the outermost call sends. It finds depth 0 and leaves 1 for the inner broadcast; the
    // inner call of a raises it to 2 and brings it back to 1.
    if (depth++ == 0) Send();
    --depth;
  };
  b.act = [&] {
    // True only in the inner broadcast, where depth is 1. By then a's inner call is over but its
    // outer call is not, so the node has to count as held still. In the outer broadcast and in the
    // last Send depth is 0 and b does nothing.
    if (depth > 0) Unregister(a);
  };
  Register(a, 0);
  Register(b, 1);
  g_calls.clear();
  Notify_PageContentsDidChange(nullptr);
  // The deferred removal has been carried out by the time the outermost broadcast returns.
  EXPECT_FALSE(Listed(a));
  EXPECT_EQ(Send(), "b");
}

// Every number, with a proc of its own signature: exactly the 82 broadcasters reach theirs,
// with the registration's clientData last.
std::vector<Notify_Type> g_seen;
// The argument types are given to the class, since a pack that is followed by another parameter
// cannot be deduced from a function call.
template <class... A>
struct Recorder {
  static void Proc(A..., void* clientData) {
    // The pointer only carries the notification number and is never followed. Reading it from the
    // last place also checks that the broadcaster passed the arguments the signature expects.
    g_seen.push_back(static_cast<Notify_Type>(reinterpret_cast<intptr_t>(clientData)));
  }
};
template <class... A>
Notify_Proc Rec() {
  // Notify_Proc is one type for every signature, so the compiler cannot check that the types given
  // to Rec match the broadcaster that will call the proc. Each row of the table has to get this
  // right itself.
  return NotifyProcOf(&Recorder<A...>::Proc);
}

TEST_F(NotifyBroadcastTest, ExactlyTheListedNumbersHaveBroadcasters) {
  // Made-up, distinct addresses with nothing behind them. The recorders ignore them, and a
  // broadcaster may pass them on but not read through them.
  auto doc = reinterpret_cast<PDDoc>(0x10);
  auto page = reinterpret_cast<PDPage>(0x20);
  auto stm = reinterpret_cast<ASStm>(0x30);
  auto text = reinterpret_cast<ASText>(0x40);
  auto oc = reinterpret_cast<PDOCContext>(0x50);
  const CosObj obj{CosDict, 1, 0, 7};
  PDDocInsertPagesParamsRec insert{sizeof(PDDocInsertPagesParamsRec), doc, -1, nullptr, 0, 0, 0, 0};
  using I = ASInt32;
  using E = ASErrorCode;
  // The number stands here apart from the broadcaster's own, so a broadcaster that sends to
  // another list shows up as a mismatch.
  struct Sent {
    Notify_Type type;
    Notify_Proc proc;
    std::function<void()> send;
  };
  // The lambdas capture the handles and records above by reference, so they may run only within
  // this test. A new broadcaster needs a row here, and the two counts below change with it.
  const std::vector<Sent> table = {
      {0, Rec<>(), [] { Notify_LibraryInitialized(); }},
      {1, Rec<>(), [] { Notify_LibraryTerminating(); }},
      {115, Rec<>(), [] { Notify_LibraryDidStart(); }},
      {15, Rec<PDDoc, I, PDDoc, I, I>(),
       [&] { Notify_DocWillInsertPages(doc, -1, nullptr, 0, 0); }},
      {16, Rec<PDDoc, I, PDDoc, I, I, E>(),
       [&] { Notify_DocDidInsertPages(doc, 1, doc, 2, 3, 0); }},
      {79, Rec<PDDocInsertPagesParams>(), [&] { Notify_DocWillInsertPagesEx(&insert); }},
      {78, Rec<PDDocInsertPagesParams>(), [&] { Notify_DocDidInsertPagesEx(&insert); }},
      {17, Rec<PDDoc, I, I, PDDoc, I, I>(),
       [&] { Notify_DocWillReplacePages(doc, 0, 1, doc, 2, 3); }},
      {18, Rec<PDDoc, I, I, PDDoc, I, I, E>(),
       [&] { Notify_DocDidReplacePages(doc, 0, 1, doc, 2, 3, 5); }},
      {19, Rec<PDDoc, I, I, I>(), [&] { Notify_DocWillMovePages(doc, -1, 2, 2); }},
      {20, Rec<PDDoc, I, I, I, E>(), [&] { Notify_DocDidMovePages(doc, -1, 2, 2, 0); }},
      {21, Rec<PDDoc, I, I>(), [&] { Notify_DocWillDeletePages(doc, 0, 1); }},
      {22, Rec<PDDoc, I, I, E>(), [&] { Notify_DocDidDeletePages(doc, 0, 1, 0); }},
      {23, Rec<PDDoc, I, I, I>(), [&] { Notify_DocWillChangePages(doc, 4, 0, 1); }},
      {24, Rec<PDDoc, I, I, I, E>(), [&] { Notify_DocDidChangePages(doc, 4, 0, 1, 0); }},
      {25, Rec<PDDoc>(), [&] { Notify_DocModified(doc); }},
      {34, Rec<PDPage>(), [&] { Notify_PageContentsDidChange(page); }},
      {50, Rec<PDPage, ASBool>(), [&] { Notify_PageContentsDidChangeEx(page, 1); }},
      {60, Rec<PDDoc, I, I>(), [&] { Notify_DocDidChangePageLabels(doc, 0, 3); }},
      {93, Rec<PDDoc, I, I, I>(), [&] { Notify_DocPagesNeedRedraw(doc, 3, 0, 3); }},
      {89, Rec<PDDoc>(), [&] { Notify_DocDidCreate(doc); }},
      {59, Rec<PDDoc>(), [&] { Notify_DocWillClose(doc); }},
      {77, Rec<PDDoc>(), [&] { Notify_DocDidClose(doc); }},
      {90, Rec<PDDoc>(), [&] { Notify_DocMetadataChanged(doc); }},
      {32, Rec<PDDoc>(), [&] { Notify_DocWillSave(doc); }},
      {56, Rec<PDDoc, PDDocSaveParams>(), [&] { Notify_DocWillSaveEx(doc, nullptr); }},
      {33, Rec<PDDoc, E>(), [&] { Notify_DocDidSave(doc, 0); }},
      {118, Rec<PDDoc>(), [&] { Notify_DocSecurityChanged(doc); }},
      {126, Rec<PDDoc, ASText>(), [&] { Notify_DocDidSetXMPMetadata(doc, text); }},
      {127, Rec<CosObj, ASText>(), [&] { Notify_CosObjDidSetXMPMetadata(obj, text); }},
      {30, Rec<PDDoc, CosObj>(), [&] { Notify_DocDidAddThread(doc, obj); }},
      {49, Rec<PDDoc, I>(), [&] { Notify_DocWillRemoveThread(doc, 0); }},
      {31, Rec<PDDoc, I>(), [&] { Notify_DocDidRemoveThread(doc, 0); }},
      {42, Rec<CosObj>(), [&] { Notify_ThreadDidChange(obj); }},
      {39, Rec<CosObj, PDPage>(), [&] { Notify_AnnotDidCreate(obj, page); }},
      {35, Rec<PDPage, I, CosObj>(), [&] { Notify_PageWillAddAnnot(page, -2, obj); }},
      {36, Rec<PDPage, CosObj, E>(), [&] { Notify_PageDidAddAnnot(page, obj, 0); }},
      {37, Rec<PDPage, I>(), [&] { Notify_PageWillRemoveAnnot(page, 0); }},
      {38, Rec<PDPage, I, E>(), [&] { Notify_PageDidRemoveAnnot(page, 0, 0); }},
      {111, Rec<PDPage, CosObj, E>(), [&] { Notify_PageDidRemoveAnnotEx(page, obj, 0); }},
      {40, Rec<CosObj, ASAtom>(), [&] { Notify_AnnotWillChange(obj, 1); }},
      {41, Rec<CosObj, ASAtom, E>(), [&] { Notify_AnnotDidChange(obj, 1, 0); }},
      {61, Rec<PDDoc>(), [&] { Notify_AnnotsWillCopy(doc); }},
      {63, Rec<PDDoc>(), [&] { Notify_AnnotsDidCopy(doc); }},
      {62, Rec<PDDoc>(), [&] { Notify_AnnotsWillImport(doc); }},
      {73, Rec<PDDoc>(), [&] { Notify_AnnotsDidImport(doc); }},
      {87, Rec<PDDoc, I, PDPage>(), [&] { Notify_AnnotWillDraw(doc, 0, nullptr); }},
      {88, Rec<PDDoc, I, PDPage>(), [&] { Notify_AnnotDidDraw(doc, 0, page); }},
      {97, Rec<CosObj, I>(), [&] { Notify_AnnotWillPrint(obj, 0); }},
      {98, Rec<CosObj, I, I>(), [&] { Notify_AnnotDidPrint(obj, 0, 2); }},
      {43, Rec<CosObj>(), [&] { Notify_BookmarkDidCreate(obj); }},
      {44, Rec<CosObj>(), [&] { Notify_BookmarkDidAddChild(obj); }},
      {45, Rec<CosObj, ASAtom>(), [&] { Notify_BookmarkWillChange(obj, 2); }},
      {46, Rec<CosObj, ASAtom, E>(), [&] { Notify_BookmarkDidChange(obj, 2, 0); }},
      {104, Rec<CosObj, ASBool>(), [&] { Notify_BookmarkWillChangeOpenState(obj, 1); }},
      {105, Rec<CosObj, ASBool>(), [&] { Notify_BookmarkDidChangeOpenState(obj, 1); }},
      {82, Rec<CosObj>(), [&] { Notify_BookmarkDidRemove(obj); }},
      {47, Rec<CosObj>(), [&] { Notify_BookmarkWillDestroyItem(obj); }},
      {48, Rec<CosObj, E>(), [&] { Notify_BookmarkDidDestroyItem(obj, 0); }},
      {75, Rec<CosObj, CosObj, CosObj>(), [&] { Notify_NameTreeDidPut(obj, obj, obj); }},
      {80, Rec<CosObj, I, CosObj>(), [&] { Notify_NumberTreeDidPut(obj, 4, obj); }},
      {76, Rec<CosObj, CosObj>(), [&] { Notify_NameTreeDidRemoveEntry(obj, obj); }},
      {81, Rec<CosObj, I>(), [&] { Notify_NumberTreeDidRemoveEntry(obj, 4); }},
      {122, Rec<CosObj, const char*, I>(), [&] { Notify_NameTreeWillRemoveKey(obj, "k", 1); }},
      {112, Rec<PDDoc, ASUns16>(), [&] { Notify_PrintJobDidSetUp(doc, 7); }},
      {70, Rec<PDDoc, ASStm>(), [&] { Notify_PrintDidEmitHeader(doc, stm); }},
      {64, Rec<PDDoc, ASStm>(), [&] { Notify_PrintDidBeginProlog(doc, stm); }},
      {65, Rec<PDDoc, ASStm>(), [&] { Notify_PrintDidBeginSetup(doc, stm); }},
      {94, Rec<PDDoc, ASStm>(), [&] { Notify_PrintWillEmitDocResources(doc, stm); }},
      {55, Rec<PDDoc, ASStm, I>(), [&] { Notify_PrintDidEmitDocSetup(doc, stm, 3); }},
      {66, Rec<PDDoc, ASStm>(), [&] { Notify_PrintDidEmitSetup(doc, stm); }},
      {26, Rec<PDDoc, I, I, I, ASBool>(), [&] { Notify_DocWillPrint(doc, 0, 1, 3, 1); }},
      {28, Rec<PDDoc, I, ASStm>(), [&] { Notify_DocWillPrintPage(doc, 0, stm); }},
      {67, Rec<PDDoc, I, ASStm>(), [&] { Notify_PrintDidBeginPageSetup(doc, 0, stm); }},
      {68, Rec<PDDoc, I, ASStm>(), [&] { Notify_PrintDidEmitPageTrailer(doc, 0, stm); }},
      {29, Rec<PDDoc, I, ASStm, E>(), [&] { Notify_DocDidPrintPage(doc, 0, stm, 0); }},
      {27, Rec<PDDoc, I, I, E>(), [&] { Notify_DocDidPrint(doc, 0, 1, 0); }},
      {69, Rec<PDDoc, ASStm>(), [&] { Notify_PrintDidEmitTrailer(doc, stm); }},
      {107, Rec<PDOCContext, I, void*>(), [&] { Notify_OCContextWillChange(oc, 1, nullptr); }},
      {108, Rec<PDOCContext, I, void*, E>(), [&] { Notify_OCContextDidChange(oc, 1, nullptr, 0); }},
      {109, Rec<PDDoc, I, void*>(), [&] { Notify_OCGWillChange(doc, 0, nullptr); }},
      {110, Rec<PDDoc, I, void*, E>(), [&] { Notify_OCGDidChange(doc, 0, nullptr, 0); }},
  };
  ASSERT_EQ(table.size(), 82u);
  std::set<Notify_Type> withBroadcaster;
  for (const Sent& sent : table) {
    // insert reports false for a number already present. Together with the size check this makes
    // the rows 82 different numbers.
    EXPECT_TRUE(withBroadcaster.insert(sent.type).second) << sent.type;
    // The number doubles as clientData: row 34 registers the pointer value 34, which its recorder
    // turns back into 34.
    Notify_RegisterProc(sent.type, nullptr, sent.proc,
                        reinterpret_cast<void*>(intptr_t{sent.type}));
  }
  for (Notify_Type type = 0; type < kNotifyTypeCount; ++type) {
    // A set's count is 0 or 1, so this compares the library's own answer with the table for each
    // number in both directions.
    EXPECT_EQ(NotifyHasBroadcaster(type), withBroadcaster.count(type)) << type;
    // Numbers without a row get a recorder too, with 1000 added. A broadcast that strayed to
    // number 2 would then leave 1002 instead of passing unnoticed.
    if (!withBroadcaster.count(type))
      Notify_RegisterProc(type, nullptr, Rec<>(), reinterpret_cast<void*>(intptr_t{1000 + type}));
  }
  for (const Sent& sent : table) {
    g_seen.clear();
    sent.send();
    // Every list now holds one recorder, so a second entry would mean that two lists were reached.
    // The assertion also stops the test before g_seen[0] is read from an empty vector.
    ASSERT_EQ(g_seen.size(), 1u) << sent.type;
    EXPECT_EQ(g_seen[0], sent.type);
  }
  // 82 numbers with a broadcaster and 47 without make 129, the numbers 0 to 128.
  EXPECT_EQ(withBroadcaster.size() + 47, static_cast<size_t>(kNotifyTypeCount));
}

// The arguments arrive in order, object handles by value.
CosObj g_obj;
ASInt32 g_number;
// The sum lets one number check two arguments: key 7 and clientData 100 give 107.
void SeeNumberTreePut(CosObj, ASInt32 key, CosObj value, void* clientData) {
  g_obj = value;
  g_number = key + static_cast<ASInt32>(reinterpret_cast<intptr_t>(clientData));
}
PDDocInsertPagesParams g_insert;
// Keeps the pointer alone. The record is a local of the test, so g_insert may be compared while
// the test runs but not followed afterwards.
void SeeInsert(PDDocInsertPagesParams params, void*) { g_insert = params; }

// 32 bytes with 4-byte pointers; on LP64 the two document pointers widen it to 48.
static_assert(sizeof(PDDocInsertPagesParamsRec) == 48);

TEST_F(NotifyBroadcastTest, ArgumentsArriveInTheirOrder) {
  Notify_RegisterProc(80, nullptr, NotifyProcOf(&SeeNumberTreePut), reinterpret_cast<void*>(100));
  // The two objects differ in every field, so passing the tree where the value belongs would show
  // in g_obj.
  Notify_NumberTreeDidPut(CosObj{CosArray, 1, 3, 9}, 7, CosObj{CosString, 0, 0, 42});
  EXPECT_EQ(g_number, 107);
  EXPECT_TRUE(g_obj == (CosObj{CosString, 0, 0, 42}));
  PDDocInsertPagesParamsRec record{sizeof(record), nullptr, 2, nullptr, 0, 0, 1, 0x40000002};
  Notify_RegisterProc(78, nullptr, NotifyProcOf(&SeeInsert), nullptr);
  Notify_DocDidInsertPagesEx(&record);
  // The same address means that the proc sees the caller's own record, not a copy.
  EXPECT_EQ(g_insert, &record);
}

}  // namespace
