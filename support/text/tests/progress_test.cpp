/*
 * Drives a progress monitor through a client record whose callbacks log what reaches them, then
 * compares the log with what should have been passed on. The monitor keeps duration, value and
 * text itself and forwards them only when the record is complete and the change counts. The last
 * test loads named resources instead, asking the thread's locator first and the CMap procs second,
 * and takes both away again before it ends.
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/streams/as_stm_mem.h"
#include "support/streams/as_stm_record.h"
#include "support/text/as_progress.h"
#include "support/text/tests/text_fixture.h"

namespace {

using ProgressTest = TextThreadTest;

struct Client {
  std::vector<std::string> events;
  std::vector<ASInt32> values;
  std::u16string text;
  bool cancel = false;
};

// A record with its size and callbacks filled in, the state in which the monitor reports. The
// lambdas capture nothing, so they convert to plain function pointers and get the Client through
// the void pointer.
ASProgressMonitorRec FullRecord() {
  ASProgressMonitorRec r{};
  r.size = sizeof r;
  r.beginOperation = [](void* c) { static_cast<Client*>(c)->events.push_back("begin"); };
  r.endOperation = [](void* c) { static_cast<Client*>(c)->events.push_back("end"); };
  r.setDuration = [](ASInt32 d, void* c) {
    static_cast<Client*>(c)->events.push_back("duration " + std::to_string(d));
  };
  r.setCurrValue = [](ASInt32 v, void* c) { static_cast<Client*>(c)->values.push_back(v); };
  // The tests read back -5 and 10, not these zeros, so the monitor answers from its own state.
  r.getDuration = [](void*) { return ASInt32{0}; };
  r.getCurrValue = [](void*) { return ASInt32{0}; };
  r.setText = [](ASText t, void* c) {
    static_cast<Client*>(c)->text = reinterpret_cast<const char16_t*>(ASTextGetUnicode(t));
  };
  return r;
}

ASBool Cancelled(void* c) { return static_cast<Client*>(c)->cancel; }

TEST_F(ProgressTest, ReportsOnlyValuesThatMovedEnough) {
  Client client;
  const ASProgressMonitorRec rec = FullRecord();
  ASProgressMonitorC monitor(&rec, &client, nullptr, nullptr, 0);
  ASSERT_TRUE(monitor.Reporting());
  {
    PMScope scope(&monitor);
    monitor.SetDuration(1000);
    // 0 has not moved and 3 x 200 = 600 falls short of 1000, so neither is passed. The monitor
    // still stores values it does not pass, as the -5 read back shows.
    for (ASInt32 v : {0, 3, 5, 9, 999, 1000, 1500, -5}) monitor.SetCurrentValue(v);
    EXPECT_EQ(monitor.GetCurrentValue(), -5);
  }
  // 5 x 200 reaches the duration; 9 is too close to 5; 1000 and
  // beyond, and negatives, are never passed.
  EXPECT_EQ(client.values, (std::vector<ASInt32>{5, 999}));
  EXPECT_EQ(client.events, (std::vector<std::string>{"begin", "duration 1000", "end"}));

  // A new operation starts counting from zero again.
  client.values.clear();
  monitor.BeginOperation();
  monitor.SetDuration(10);
  monitor.IncrementValue();
  monitor.Step();
  EXPECT_EQ(client.values, (std::vector<ASInt32>{1, 2}));
}

TEST_F(ProgressTest, ShortOrIncompleteRecordsSwitchReportingOff) {
  Client client;
  ASProgressMonitorRec shortRec = FullRecord();
  // The setText pointer itself is still filled in, so only the size tells that the record is too
  // short.
  shortRec.size = offsetof(ASProgressMonitorRec, setText);  // stops before set-text
  ASProgressMonitorRec missing = FullRecord();
  missing.getCurrValue = nullptr;
  for (const ASProgressMonitorRec* rec : {&shortRec, &missing}) {
    client = {};
    {
      ASProgressMonitorC monitor(rec, &client, nullptr, nullptr, 0);
      EXPECT_FALSE(monitor.Reporting());
      PMScope scope(&monitor);
      monitor.SetDuration(10);
      monitor.SetCurrentValue(5);
      EXPECT_EQ(monitor.GetDuration(), 10);
    }
    EXPECT_TRUE(client.values.empty());
    // Begin and end are passed even with reporting off, but the duration is not. The single end
    // shows that the destructor adds none once the scope has closed the operation.
    EXPECT_EQ(client.events, (std::vector<std::string>{"begin", "end"}));
  }
  ASProgressMonitorC none(nullptr, nullptr, nullptr, nullptr, 0);
  none.BeginOperation();
  none.SetCurrentValue(1);
  none.EndOperation();
}

TEST_F(ProgressTest, CancelRaisesTheGivenCodeAndDestructorEndsTheOperation) {
  Client client;
  const ASProgressMonitorRec rec = FullRecord();
  {
    ASProgressMonitorC monitor(&rec, &client, &Cancelled, &client, 0x40000011);
    // No EndOperation follows, so the end checked after the block can only come from the
    // destructor.
    monitor.BeginOperation();
    monitor.SetDuration(100);
    EXPECT_EQ(RaisedBy([&] { monitor.SetCurrentValue(50); }), 0u);
    client.cancel = true;
    EXPECT_TRUE(monitor.IsCancelled());
    // The value goes out before the cancellation raises, which is why 60 is in the list below.
    EXPECT_EQ(RaisedBy([&] { monitor.SetCurrentValue(60); }), 0x40000011u);
    EXPECT_EQ(client.values, (std::vector<ASInt32>{50, 60}));
  }
  EXPECT_EQ(client.events.back(), "end");
}

TEST_F(ProgressTest, TextAndErrorMessages) {
  Client client;
  const ASProgressMonitorRec rec = FullRecord();
  ASProgressMonitorC monitor(&rec, &client, nullptr, nullptr, 0);
  ASTextSP text(new ASTextWrapper(ASTextFromPDFTextStr("Saving")));
  monitor.SetText(text);
  EXPECT_EQ(client.text, u"Saving");
  EXPECT_EQ(text.useCount(), 2);
  EXPECT_TRUE(monitor.GetText() == text);

  monitor.ReportError(0x40000000);
  EXPECT_EQ(client.text, u"Saving");
  ASSetErrorStringProc([](ASErrorCode code, char* buffer, ASInt32 size) -> ASInt32 {
    return code == 0x40000002 ? static_cast<ASInt32>(std::snprintf(buffer, size, "Disk is full"))
                              : 0;
  });
  monitor.SetTextFromCode(0x40000003);  // no message: text kept
  EXPECT_EQ(client.text, u"Saving");
  monitor.SetTextFromCode(0x40000002);
  ASSetErrorStringProc(nullptr);
  EXPECT_EQ(client.text, u"Disk is full");
  // The message went into a new text, and the monitor gave up its share of the old one.
  EXPECT_TRUE(monitor.GetText() != text);
  EXPECT_EQ(text.useCount(), 1);
}

// claimed is the length that Read reports, kept apart from data so that a test can promise more
// bytes than the stream holds.
struct Locator {
  std::string data;
  ASInt32 claimed = 0;
  int done = 0;
  std::string lastName;
};

// Returns the locator itself as the handle, which lets Done check that it gets the same one back.
// Null means not found.
void* Read(const char* name, ASInt32, ASInt32, ASInt32* length, void* client,
           _t_ASStmRec** stream) {
  auto* l = static_cast<Locator*>(client);
  l->lastName = name;
  if (l->data.empty()) return nullptr;
  *length = l->claimed;
  *stream = ASStmOpenOnMemory(l->data.data(), static_cast<int32_t>(l->data.size()), 1);
  return l;
}
void Done(_t_ASStmRec* stream, void* handle, void* client) {
  EXPECT_EQ(handle, client);
  ASStmClose(stream);
  ++static_cast<Locator*>(client)->done;
}

char* LoadCMap(const char* name, ASInt32* size) {
  if (std::strcmp(name, "UniJIS-UCS2-H") != 0) return nullptr;
  *size = 3;
  char* b = static_cast<char*>(ASMalloc(4));
  std::memcpy(b, "cm\n", 4);
  return b;
}
int gDestroyed = 0;
const ASCMapFileProcs kCMaps = {&LoadCMap, [] { ++gDestroyed; }};

TEST_F(ProgressTest, NamedResourcesFromLocatorThenCMapFiles) {
  Locator loc{"resource body", 13, 0, {}};
  const ResourceLocatorProcs procs = {&Read, &Done, &loc};
  ASSetThreadResourceLocator(&procs);
  ASInt32 length = -1;
  char* got = ASLoadNamedResource("Adobe-Japan1", 0, &length, 0);
  ASSERT_NE(got, nullptr);
  EXPECT_STREQ(got, "resource body");
  EXPECT_EQ(length, 13);
  EXPECT_EQ(loc.done, 1);
  ASFree(got);

  // Fewer bytes than promised: not used, and kind 1 has no fallback.
  loc.claimed = 40;
  EXPECT_EQ(ASLoadNamedResource("Adobe-Japan1", 1, &length, 0), nullptr);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(loc.done, 2);

  ASSetCMapFileProcs(&kCMaps);
  // claimed is still 40, so the locator's stream is not used this time either, and kind 0 goes on
  // to the CMap procs.
  got = ASLoadNamedResource("UniJIS-UCS2-H", 0, &length, 0);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(length, 3);
  ASFree(got);
  EXPECT_EQ(ASLoadNamedResource("Missing", 0, &length, 0), nullptr);
  // Dropped while the procs are still set, so that the destroy callback runs and is counted.
  ASDropCMapTable();
  EXPECT_EQ(gDestroyed, 1);
  ASSetCMapFileProcs(nullptr);
  ASSetThreadResourceLocator(nullptr);
}

}  // namespace
