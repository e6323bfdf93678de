// The thread's trust manager: named trust handlers, the host's policy tables, and the cache of the
// user's answers to trust prompts. The host provider, prompt and direct-query records are ours.
#pragma once

#include <cstddef>
#include <vector>

#include "support/core/as_atoms.h"
#include "support/core/as_memory.h"
#include "support/text/as_text.h"

// Answers: 0 refuse, 1 allow, 2 ask.
constexpr ASInt32 kTrustRefuse = 0;
constexpr ASInt32 kTrustAllow = 1;
constexpr ASInt32 kTrustAsk = 2;
// The action kind whose answer is looked up by text in the policy table.
constexpr ASInt32 kTrustKindByText = 3;
constexpr ASInt32 kTrustKindCount = 16;
// The policy index that names the default table.
constexpr ASInt32 kTrustDefaultPolicy = 1;

struct TrustRequestRec {
  ASText text;         // borrowed
  ASBool allowPrompt;  // false: an open question answers 2
  void* context;
};

struct TrustQueryRec {
  ASInt32 kind;
  ASInt32 mode;  // 0 policy, 1 direct, 2 handlers
  TrustRequestRec* request;
};

// One handler's part of a query; a text a handler leaves here is freed by the manager.
struct TrustResultEntry {
  void* context;
  ASInt32 policyIndex;  // -1 before the call
  ASText text;
  ASUns16 flag;
};

using TrustHandlerQueryProc = void (*)(const TrustQueryRec* query, TrustResultEntry* result,
                                       void* clientData);
using TrustHandlerNoticeProc = void (*)(void* clientData);

// A size word and slots; slots 1-5 must be covered.
struct TrustHandlerRec {
  ASUns32 size;
  TrustHandlerQueryProc query;  // 1
  void* slot2;
  void* slot3;
  void* slot4;
  void* slot5;
  void* slot6;
  void* slot7;
  TrustHandlerNoticeProc terminate;  // 8
  TrustHandlerNoticeProc init;       // 9
  TrustHandlerQueryProc queryMode2;  // 10
};
constexpr ASUns32 kTrustHandlerMinSize = offsetof(TrustHandlerRec, slot5) + sizeof(void*);

struct TrustPolicyEntry {
  ASText textA;  // owned by the table
  ASText textB;
  ASInt32 answer;
};

// A policy table; the host provider makes it and gets it back through its release procedure.
struct TrustPolicyTable {
  ASBool enabled = 1;
  std::vector<TrustPolicyEntry> entries;
  ASInt32 kindAnswers[kTrustKindCount]{};
  ASBool notified = 0;
};

struct TrustHostProvider {
  // Hands over the default table and the further tables (borrowed until release).
  void (*getTables)(void* clientData, TrustPolicyTable** defaultTable,
                    std::vector<TrustPolicyTable*>* tables);
  void (*release)(void* clientData, TrustPolicyTable* defaultTable,
                  std::vector<TrustPolicyTable*>* tables);
  void* clientData;
};

struct TrustHandlerNode {
  const TrustHandlerRec* handler;
  ASAtom name;
  void* clientData;
};

struct TrustPromptRec {
  ASInt32 kind;
  ASInt32 policyIndex;
  TrustRequestRec* request;
  ASInt32 handlerCount;
  TrustResultEntry* results;
  const ASAtom* names;
};
using TrustPromptProc = ASInt32 (*)(const TrustPromptRec* prompt);
using TrustNotifyProc = void (*)(ASInt32 policyIndex);
using TrustDirectQueryProc = ASInt32 (*)(const TrustQueryRec* query);

struct TrustManagerPromptAnswer {
  ASText text;  // owned
  ASInt32 answer;
};
struct TrustManagerPromptCacheEntry {
  ASInt32 kind;
  std::vector<TrustManagerPromptAnswer> answers;
};

struct TrustManagerRec : public ASAlloc {
  std::vector<TrustHandlerNode> handlers;  // front first
  TrustPolicyTable* defaultTable = nullptr;
  std::vector<TrustPolicyTable*> tables;
  TrustPromptProc prompt = nullptr;
  TrustNotifyProc notify = nullptr;
  TrustDirectQueryProc directQuery = nullptr;
  TrustHostProvider* provider = nullptr;  // owned copy
  ASBool initialised = 0;
  std::vector<TrustManagerPromptCacheEntry> promptCache;
  ~TrustManagerRec() override;
};

// Borrowed: the thread's manager, or null outside a started core.
TrustManagerRec* TrustGetManager();
const TrustHandlerNode* TrustRegisterHandler(const TrustHandlerRec* handler, const char* name,
                                             void* clientData);
void TrustUnregisterHandler(void* context, const char* name);
void TrustSetNotifyProc(TrustNotifyProc proc);
// Host hooks (the library installs none); the provider is copied.
void TrustSetHostProvider(const TrustHostProvider* provider);
void TrustSetPromptProc(TrustPromptProc proc);
void TrustSetDirectQueryProc(TrustDirectQueryProc proc);
void TrustInit();
void TrustTerminate();
ASBool TrustPolicyEnabled(void* context, void* pointer);
ASInt32 TrustQuery(const TrustQueryRec* query);

struct TrustTextsRec {
  ASText* textsA;
  ASText* textsB;
  ASInt32 count;
};
void TrustAddTexts(const TrustTextsRec* texts);

// Borrowed entry of that kind, or null.
TrustManagerPromptCacheEntry* TrustPromptCacheFind(ASInt32 kind);
// 1 and the answer when the kind and text are cached.
ASBool TrustPromptCacheLookup(ASInt32 kind, ASText text, ASInt32* answer);
void TrustPromptCacheAdd(ASInt32 kind, ASText text, ASInt32 answer);
void TrustPromptCacheRemoveKind(ASInt32 kind);
