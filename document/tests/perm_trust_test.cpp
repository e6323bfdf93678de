// The trust manager: handlers, the host's policy tables, queries by mode and the prompt cache.
#include "document/tests/perm_test_env.h"

namespace {

using namespace perm_test;

// Runs trust queries against a scripted host, scripted handlers and a scripted prompt, and checks
// both the answers and the call counts. Host holds two policy tables and the counters; GetTables
// and Release reach it through the provider's data pointer, while Prompt and Notified get no such
// pointer and go through gHost. A test that needs the tables calls InstallHost before TrustInit.
// Mode 0 queries are answered from a policy table or by the prompt, mode 1 by a direct procedure
// and mode 2 by the handlers.
struct Host {
  TrustPolicyTable defaultTable;
  TrustPolicyTable further;
  int released = 0;
  int prompts = 0;
  ASInt32 promptAnswer = kTrustAllow;
  std::vector<ASInt32> notified;
};
Host* gHost = nullptr;

void GetTables(void* data, TrustPolicyTable** defaultTable,
               std::vector<TrustPolicyTable*>* tables) {
  auto* host = static_cast<Host*>(data);
  *defaultTable = &host->defaultTable;
  // The null in front makes the places count from 1: defaultTable is 1 and further is 2, so a
  // policyIndex of 2 selects further.
  tables->assign({nullptr, &host->defaultTable, &host->further});
}
void Release(void* data, TrustPolicyTable*, std::vector<TrustPolicyTable*>*) {
  auto* host = static_cast<Host*>(data);
  ++host->released;
  for (TrustPolicyTable* table : {&host->defaultTable, &host->further}) {
    for (TrustPolicyEntry& entry : table->entries) {
      // Either text of an entry may be null, so each is checked before it is destroyed. The clear
      // below drops the pointers, so a second release cannot destroy them twice.
      if (entry.textA) ASTextDestroy(entry.textA);
      if (entry.textB) ASTextDestroy(entry.textB);
    }
    table->entries.clear();
  }
}
ASInt32 Prompt(const TrustPromptRec*) {
  ++gHost->prompts;
  return gHost->promptAnswer;
}
void Notified(ASInt32 index) { gHost->notified.push_back(index); }

// Handlers: one choosing the further table, one answering mode-2 queries with its flag.
struct HandlerCounts {
  int init = 0, term = 0, asked = 0;
  ASInt32 policy = -1;
  ASUns16 flag = 0;
};
void Choose(const TrustQueryRec*, TrustResultEntry* result, void* data) {
  auto* counts = static_cast<HandlerCounts*>(data);
  ++counts->asked;
  result->policyIndex = counts->policy;
  // The handler keeps no pointer to this new text, so only the holder of the result can release
  // it.
  result->text = ASTextFromScriptText("left by the handler", 0);
}
void Flag(const TrustQueryRec*, TrustResultEntry* result, void* data) {
  result->flag = static_cast<HandlerCounts*>(data)->flag;
}
void Init(void* data) { ++static_cast<HandlerCounts*>(data)->init; }
void Term(void* data) { ++static_cast<HandlerCounts*>(data)->term; }

class TrustTest : public PermTest {
 protected:
  void SetUp() override {
    PermTest::SetUp();
    gHost = &host_;
  }
  void TearDown() override {
    // Prompt and Notified use gHost unchecked, so neither may run from here on. Release still can,
    // because its data pointer leads to host_, which lives as long as the fixture.
    gHost = nullptr;
    PermTest::TearDown();
  }
  void InstallHost() {
    const TrustHostProvider provider{GetTables, Release, &host_};
    TrustSetHostProvider(&provider);
  }
  ASText Text(const char* text) {
    ASText t = ASTextFromScriptText(text, 0);
    texts_.push_back(t);
    return t;
  }
  // TearDown does not do this. A test that uses Text calls it as its last step, after the queries
  // whose requests point at these texts.
  void FreeTexts() {
    for (ASText t : texts_) ASTextDestroy(t);
    texts_.clear();
  }

  Host host_;
  std::vector<ASText> texts_;
};

TEST_F(TrustTest, WithoutProvider) {
  TrustRequestRec request{nullptr, 1, nullptr};
  const TrustQueryRec query{5, 0, &request};
  ASInt32 answer = -1;
  ASSERT_EQ(RaisedBy([&] { answer = TrustQuery(&query); }), 0u);
  EXPECT_EQ(answer, 0);
  EXPECT_TRUE(TrustPolicyEnabled(nullptr, nullptr));
  // Here the second argument is just some non-null pointer. Without tables it makes no difference;
  // with a disabled table it does, as RegistrationAndHandlers shows.
  EXPECT_TRUE(TrustPolicyEnabled(nullptr, &answer));
  const TrustQueryRec direct{5, 1, &request};
  EXPECT_EQ(TrustQuery(&direct), 0);
  // The answer depends on the kind, so getting 1 also shows that the query record itself reached
  // the procedure.
  TrustSetDirectQueryProc([](const TrustQueryRec* q) -> ASInt32 { return q->kind == 5 ? 1 : 0; });
  EXPECT_EQ(TrustQuery(&direct), 1);
}

TEST_F(TrustTest, RegistrationAndHandlers) {
  HandlerCounts chooser, flagger;
  TrustHandlerRec a{};
  a.size = sizeof a;
  a.query = Choose;
  a.init = Init;
  a.terminate = Term;
  TrustHandlerRec b{};
  b.size = kTrustHandlerMinSize;
  b.queryMode2 = Flag;  // beyond its size: never called
  TrustHandlerRec c{};
  c.size = sizeof c;
  c.queryMode2 = Flag;
  ASSERT_EQ(RaisedBy([&] {
              TrustRegisterHandler(&a, "Chooser", &chooser);
              TrustRegisterHandler(&b, "Short", &flagger);
            }),
            0u);
  EXPECT_EQ(RaisedBy([&] { TrustRegisterHandler(&a, "Chooser", &chooser); }),
            kPDErrPermHandlerRegistered);
  TrustHandlerRec tiny{};
  tiny.size = kTrustHandlerMinSize - 1;
  EXPECT_EQ(RaisedBy([&] { TrustRegisterHandler(&tiny, "Tiny", nullptr); }), kASErrBadParm);

  TrustRequestRec request{nullptr, 0, nullptr};
  const TrustQueryRec mode2{1, 2, &request};
  EXPECT_EQ(TrustQuery(&mode2), 0);
  ASSERT_EQ(RaisedBy([&] { TrustRegisterHandler(&c, "Flagger", &flagger); }), 0u);
  flagger.flag = 1;
  EXPECT_EQ(TrustQuery(&mode2), 1);
  flagger.flag = 0;
  EXPECT_EQ(TrustQuery(&mode2), 0);
  // Only the Chooser record has an init procedure, yet it ran three times. That matches one run
  // for each successful registration: Chooser, Short and Flagger.
  EXPECT_EQ(chooser.init, 3);
  TrustUnregisterHandler(nullptr, "Flagger");
  // Short is still registered with this same counts record. With the flag at 1, the answer 0 shows
  // that its queryMode2 is not called.
  flagger.flag = 1;
  EXPECT_EQ(TrustQuery(&mode2), 0);

  // The chosen table decides whether the policy is enabled.
  InstallHost();
  host_.further.enabled = 0;
  // Place 2 is the further table, which was just disabled, so the policy reads as off and the
  // query of kind 4 below gets 0.
  chooser.policy = 2;
  TrustInit();
  EXPECT_FALSE(TrustPolicyEnabled(nullptr, nullptr));
  EXPECT_TRUE(TrustPolicyEnabled(nullptr, &chooser));
  const TrustQueryRec byKind{4, 0, &request};
  EXPECT_EQ(TrustQuery(&byKind), 0);
  // Back on the default table, which is enabled, the answer comes from the slot for the query's
  // kind, kindAnswers[4].
  chooser.policy = kTrustDefaultPolicy;
  host_.defaultTable.kindAnswers[4] = 1;
  EXPECT_EQ(TrustQuery(&byKind), 1);
  ASSERT_EQ(RaisedBy([] { TrustTerminate(); }), 0u);
  EXPECT_EQ(chooser.term, 1);
  EXPECT_EQ(host_.released, 1);
  EXPECT_EQ(TrustGetManager(), nullptr);
}

TEST_F(TrustTest, PromptAnswersAndTheirCache) {
  InstallHost();
  TrustSetPromptProc(Prompt);
  TrustSetNotifyProc(Notified);
  ASText known = Text("known.example");
  ASText other = Text("other.example");
  ASText known2 = Text("known.example");
  ASSERT_EQ(RaisedBy([&] {
              TrustInit();
              ASText a[] = {Text("A")};
              ASText b[] = {known};
              const TrustTextsRec add{a, b, 1};
              TrustAddTexts(&add);
              // Adding the same pair again must not make a second entry, hence the size of 1
              // below.
              TrustAddTexts(&add);
            }),
            0u);
  ASSERT_EQ(host_.defaultTable.entries.size(), 1u);
  EXPECT_EQ(host_.defaultTable.entries[0].answer, kTrustAsk);
  EXPECT_TRUE(host_.defaultTable.notified);
  host_.defaultTable.notified = 0;

  // The table says ask: a prompt answer of 2 is returned and asked again next time.
  TrustRequestRec request{known, 1, nullptr};
  const TrustQueryRec query{kTrustKindByText, 0, &request};
  host_.promptAnswer = kTrustAsk;
  EXPECT_EQ(TrustQuery(&query), kTrustAsk);
  EXPECT_EQ(TrustQuery(&query), kTrustAsk);
  EXPECT_EQ(host_.prompts, 2);
  // Each query that prompted also notified once, with 1, the place of defaultTable in the list
  // GetTables builds.
  EXPECT_EQ(host_.notified, (std::vector<ASInt32>{1, 1}));
  // An answer of 1 is cached for that kind and text.
  host_.promptAnswer = kTrustAllow;
  EXPECT_EQ(TrustQuery(&query), kTrustAllow);
  TrustRequestRec same{known2, 1, nullptr};
  const TrustQueryRec again{kTrustKindByText, 0, &same};
  host_.promptAnswer = kTrustRefuse;
  // known2 is a separate text with the same characters, so the cache compares contents, not
  // handles. The prompt would now refuse, so an allow can only come from the cache.
  EXPECT_EQ(TrustQuery(&again), kTrustAllow);
  EXPECT_EQ(host_.prompts, 3);
  ASInt32 cached = -1;
  EXPECT_TRUE(TrustPromptCacheLookup(kTrustKindByText, known2, &cached));
  EXPECT_EQ(cached, kTrustAllow);
  // Another text prompts again; a request that may not prompt answers 2.
  TrustRequestRec quiet{other, 0, nullptr};
  const TrustQueryRec noPrompt{kTrustKindByText, 0, &quiet};
  EXPECT_EQ(TrustQuery(&noPrompt), kTrustAsk);
  EXPECT_EQ(host_.prompts, 3);
  TrustPromptCacheRemoveKind(kTrustKindByText);
  EXPECT_FALSE(TrustPromptCacheLookup(kTrustKindByText, known, &cached));
  // With the kind removed from the cache the same request prompts again, the fourth time, and now
  // gets the refusal set above.
  EXPECT_EQ(TrustQuery(&again), kTrustRefuse);
  EXPECT_EQ(host_.prompts, 4);
  // A disabled table refuses before anything is asked.
  host_.defaultTable.enabled = 0;
  EXPECT_EQ(TrustQuery(&query), kTrustRefuse);
  EXPECT_EQ(host_.prompts, 4);
  FreeTexts();
}

}  // namespace
