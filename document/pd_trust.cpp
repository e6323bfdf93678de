// The thread's trust manager: handler registration, the host's policy tables, trust queries and
// the cache of the user's answers to prompts.
#include "document/pd_trust.h"

#include <algorithm>

#include "document/pd_perm.h"
#include "frame/core/core_globals.h"

namespace {

// Answers trust queries for the current thread from registered handlers, the host's policy tables,
// a prompt callback and a cache of earlier answers, all held in one manager record reached through
// the thread's globals. A query loads the tables if needed, lets the handlers choose one, and
// reads the answer from it. The prompt comes in when no table or entry settles the matter.
// Termination hands the tables back to the host, ends the handlers and deletes the record, after
// which functions that need a manager raise.
TrustManagerRec& ManagerOrRaise() {
  TrustManagerRec* manager = TrustGetManager();
  if (!manager) ASRaise(kASErrBadParm);
  return *manager;
}

void DestroyText(ASText& text) {
  if (text) ASTextDestroy(text);
  // Cleared so that a second call on the same variable does nothing.
  text = nullptr;
}

// The results of one round of handler calls; texts the handlers left are freed with it.
struct Results {
  std::vector<TrustResultEntry> entries;
  std::vector<ASAtom> names;
  ~Results() {
    for (TrustResultEntry& entry : entries) DestroyText(entry.text);
  }
};

using Slot = TrustHandlerQueryProc TrustHandlerRec::*;

bool Covers(const TrustHandlerRec* handler, size_t offset) {
  // The record's size tells how many slots it has, so a shorter record is not read past its end.
  // With 8-byte pointers, a slot at offset 24 needs a size of at least 32.
  return handler && handler->size >= offset + sizeof(void*);
}

// Asks every handler that has the slot; answers the number asked.
ASInt32 AskHandlers(TrustManagerRec& manager, Slot slot, size_t offset, const TrustQueryRec* query,
                    void* context, Results& results) {
  // Reserving up front keeps the entries from moving, so the pointer given to one handler stays
  // good while later ones are asked.
  results.entries.reserve(manager.handlers.size());
  ASInt32 asked = 0;
  for (const TrustHandlerNode& node : manager.handlers) {
    if (!Covers(node.handler, offset) || !(node.handler->*slot)) continue;
    results.entries.push_back(TrustResultEntry{context, -1, nullptr, 0});
    results.names.push_back(node.name);
    (node.handler->*slot)(query, &results.entries.back(), node.clientData);
    ++asked;
  }
  return asked;
}

// The policy index the handlers choose (the default table's when none chooses another).
ASInt32 ChoosePolicy(TrustManagerRec& manager, const TrustQueryRec* query, void* context,
                     Results& results) {
  AskHandlers(manager, &TrustHandlerRec::query, offsetof(TrustHandlerRec, query), query, context,
              results);
  // The loop runs to the end, so the last real choice wins. New handlers go to the front of the
  // list, so the one registered first has the final say: with A registered before B, B choosing 1
  // and A choosing 2 gives 2.
  ASInt32 index = kTrustDefaultPolicy;
  for (const TrustResultEntry& entry : results.entries)
    if (entry.policyIndex != kTrustDefaultPolicy && entry.policyIndex != -1)
      index = entry.policyIndex;
  return index;
}

TrustPolicyTable* TableOf(TrustManagerRec& manager, ASInt32 index) {
  if (index == kTrustDefaultPolicy) return manager.defaultTable;
  // An index outside the tables gives null, which TrustQuery and TrustPolicyEnabled both handle as
  // having no table.
  if (index < 0 || static_cast<size_t>(index) >= manager.tables.size()) return nullptr;
  return manager.tables[static_cast<size_t>(index)];
}

ASInt32 PromptRoute(TrustManagerRec& manager, const TrustQueryRec* query, ASInt32 answer,
                    ASInt32 policy, Results& results) {
  TrustRequestRec* request = query->request;
  // Without leave to prompt, the question goes back to the caller open, and the cache is not
  // consulted either.
  if (!request || !request->allowPrompt) return kTrustAsk;
  ASInt32 cached = 0;
  if (TrustPromptCacheLookup(query->kind, request->text, &cached)) return cached;
  if (!manager.prompt) return answer;
  // The prompt record borrows the arrays in results, so it holds only for the duration of the
  // call.
  const TrustPromptRec prompt{query->kind,
                              policy,
                              request,
                              static_cast<ASInt32>(results.entries.size()),
                              results.entries.data(),
                              results.names.data()};
  answer = manager.prompt(&prompt);
  // Only a firm yes or no is remembered; after any other answer the same question prompts again.
  if (answer == kTrustRefuse || answer == kTrustAllow)
    TrustPromptCacheAdd(query->kind, request->text, answer);
  return answer;
}

bool SameText(ASText a, ASText b) {
  // Two null texts are equal, and a null never equals a real text.
  if (!a || !b) return a == b;
  return ASTextCompare(a, b) == 0;
}

bool HasTextB(const TrustPolicyTable* table, ASText text) {
  return std::any_of(table->entries.begin(), table->entries.end(),
                     [&](const TrustPolicyEntry& entry) { return SameText(entry.textB, text); });
}

void AppendPair(TrustPolicyTable* table, ASText a, ASText b) {
  // New pairs start as kTrustAsk, so a later query for this text goes on to PromptRoute. Until
  // push_back succeeds the copies belong to this function, which is why the handler below frees
  // both.
  TrustPolicyEntry entry{a ? ASTextDup(a) : nullptr, nullptr, kTrustAsk};
  try {
    entry.textB = b ? ASTextDup(b) : nullptr;
    table->entries.push_back(entry);
  } catch (...) {
    DestroyText(entry.textA);
    DestroyText(entry.textB);
    throw;
  }
}

}  // namespace

TrustManagerRec::~TrustManagerRec() {
  // Only cached texts and the provider copy are freed here; the policy tables go back to the host
  // in TrustTerminate.
  for (TrustManagerPromptCacheEntry& entry : promptCache)
    for (TrustManagerPromptAnswer& answer : entry.answers) DestroyText(answer.text);
  delete provider;
}

TrustManagerRec* TrustGetManager() {
  CoreThreadGlobals* globals = CoreGetThreadGlobals();
  return globals ? static_cast<TrustManagerRec*>(globals->securityRegistryB) : nullptr;
}

void* PDSecurityRegistryNewB() { return new TrustManagerRec; }

void PDSecurityThreadTerminate() { TrustTerminate(); }

const TrustHandlerNode* TrustRegisterHandler(const TrustHandlerRec* handler, const char* name,
                                             void* clientData) {
  TrustManagerRec& manager = ManagerOrRaise();
  // Sizes from kTrustHandlerMinSize up to 65535 are accepted.
  if (!handler || !name || handler->size < kTrustHandlerMinSize || handler->size >= 0x10000)
    ASRaise(kASErrBadParm);
  const ASAtom atom = ASAtomFromString(name);
  for (const TrustHandlerNode& node : manager.handlers)
    if (node.name == atom) ASRaise(kPDErrPermHandlerRegistered);
  // The handler record is kept by pointer, not copied, so it must outlive its registration.
  manager.handlers.insert(manager.handlers.begin(), TrustHandlerNode{handler, atom, clientData});
  return &manager.handlers.front();
}

void TrustUnregisterHandler(void*, const char* name) {
  TrustManagerRec* manager = TrustGetManager();
  // Quiet where registration raises: a thread without a manager, a null name or an unknown one
  // changes nothing. The handler's terminate slot is not called.
  if (!manager || !name) return;
  const ASAtom atom = ASAtomFromString(name);
  std::erase_if(manager->handlers, [&](const TrustHandlerNode& node) { return node.name == atom; });
}

void TrustSetNotifyProc(TrustNotifyProc proc) { ManagerOrRaise().notify = proc; }
void TrustSetPromptProc(TrustPromptProc proc) { ManagerOrRaise().prompt = proc; }
void TrustSetDirectQueryProc(TrustDirectQueryProc proc) { ManagerOrRaise().directQuery = proc; }

void TrustSetHostProvider(const TrustHostProvider* provider) {
  TrustManagerRec& manager = ManagerOrRaise();
  // Copied before the old provider is deleted, so a failed allocation leaves the old one in place.
  TrustHostProvider* copy = provider ? new TrustHostProvider(*provider) : nullptr;
  delete manager.provider;
  manager.provider = copy;
}

void TrustInit() {
  TrustManagerRec& manager = ManagerOrRaise();
  // The tables are fetched once. If there is no provider yet, or getTables raises, the flag stays
  // 0 and the next call tries again.
  if (!manager.initialised && manager.provider && manager.provider->getTables) {
    manager.provider->getTables(manager.provider->clientData, &manager.defaultTable,
                                &manager.tables);
    manager.initialised = 1;
  }
  // This runs on every call, and TrustQuery calls TrustInit each time, so a handler's init must
  // stand being repeated.
  for (const TrustHandlerNode& node : manager.handlers)
    if (Covers(node.handler, offsetof(TrustHandlerRec, init)) && node.handler->init)
      node.handler->init(node.clientData);
}

void TrustTerminate() {
  CoreThreadGlobals* globals = CoreGetThreadGlobals();
  TrustManagerRec* manager = TrustGetManager();
  if (!manager) return;
  // Every step runs, whatever an earlier one raised.
  if (manager->provider && manager->provider->release && manager->initialised)
    ASCatchToCode([&] {
      manager->provider->release(manager->provider->clientData, manager->defaultTable,
                                 &manager->tables);
    });
  for (const TrustHandlerNode& node : manager->handlers)
    if (Covers(node.handler, offsetof(TrustHandlerRec, terminate)) && node.handler->terminate)
      ASCatchToCode([&] { node.handler->terminate(node.clientData); });
  // Deleted only after the handlers' terminate calls, which can therefore still reach the manager.
  delete manager;
  // Cleared so that TrustGetManager answers null from here on and a second TrustTerminate returns
  // early.
  globals->securityRegistryB = nullptr;
}

ASBool TrustPolicyEnabled(void* context, void* pointer) {
  TrustManagerRec* manager = TrustGetManager();
  if (!manager) return 1;
  TrustPolicyTable* table = nullptr;
  // The pointer is only tested, never read; any non-null value picks the default table without
  // asking the handlers.
  if (pointer) {
    table = manager->defaultTable;
  } else {
    Results results;
    const TrustQueryRec query{0, 0, nullptr};
    table = TableOf(*manager, ChoosePolicy(*manager, &query, context, results));
  }
  return !table || table->enabled;
}

ASInt32 TrustQuery(const TrustQueryRec* query) {
  if (!query) ASRaise(kASErrBadParm);
  TrustInit();
  TrustManagerRec& manager = ManagerOrRaise();
  // Mode 1 goes straight to the host's procedure, past handlers, tables and cache.
  if (query->mode == 1) return manager.directQuery ? manager.directQuery(query) : kTrustRefuse;
  void* context = query->request ? query->request->context : nullptr;
  Results results;
  if (query->mode == 2) {
    AskHandlers(manager, &TrustHandlerRec::queryMode2, offsetof(TrustHandlerRec, queryMode2), query,
                context, results);
    // Only the last entry counts, which is the handler registered earliest among those with this
    // slot. When none has it, the answer is a refusal.
    return !results.entries.empty() && results.entries.back().flag ? kTrustAllow : kTrustRefuse;
  }
  if (!manager.initialised) return kTrustRefuse;
  const ASInt32 policy = ChoosePolicy(manager, query, context, results);
  TrustPolicyTable* table = TableOf(manager, policy);
  ASInt32 answer = kTrustAllow;
  if (!table) return PromptRoute(manager, query, answer, policy, results);
  if (!table->enabled) return kTrustRefuse;
  if (query->kind == kTrustKindByText) {
    // The notice comes before the search, so texts that the procedure adds through TrustAddTexts
    // can be found by this same query. That call also sets notified, which ends the notices for
    // the table.
    if (!table->notified && manager.notify) manager.notify(policy);
    ASText text = query->request ? query->request->text : nullptr;
    auto it =
        std::find_if(table->entries.begin(), table->entries.end(),
                     [&](const TrustPolicyEntry& entry) { return SameText(entry.textB, text); });
    if (it == table->entries.end()) return PromptRoute(manager, query, answer, policy, results);
    answer = it->answer;
  } else {
    // The range test guards the index into kindAnswers; a kind outside it is refused.
    const bool known = query->kind >= 0 && query->kind < kTrustKindCount;
    answer = known && table->kindAnswers[query->kind] != 0 ? kTrustAllow : kTrustRefuse;
  }
  // Answers by kind always return here, so only a text entry still set to ask goes on to the
  // prompt.
  if (answer == kTrustRefuse || answer == kTrustAllow) return answer;
  return PromptRoute(manager, query, answer, policy, results);
}

void TrustAddTexts(const TrustTextsRec* texts) {
  TrustManagerRec& manager = ManagerOrRaise();
  if (!texts || texts->count <= 0) return;
  TrustPolicyTable* first = manager.tables.empty() ? nullptr : manager.tables.front();
  // If both pointers name the same table, the second pass finds every text present and adds
  // nothing. A text already listed keeps its entry and answer.
  for (TrustPolicyTable* table : {manager.defaultTable, first}) {
    if (!table) continue;
    for (ASInt32 i = 0; i < texts->count; ++i)
      if (!HasTextB(table, texts->textsB[i])) AppendPair(table, texts->textsA[i], texts->textsB[i]);
    table->notified = 1;
  }
}

TrustManagerPromptCacheEntry* TrustPromptCacheFind(ASInt32 kind) {
  TrustManagerRec& manager = ManagerOrRaise();
  // TrustPromptCacheAdd reuses an existing entry, so a kind has at most one.
  for (TrustManagerPromptCacheEntry& entry : manager.promptCache)
    if (entry.kind == kind) return &entry;
  return nullptr;
}

ASBool TrustPromptCacheLookup(ASInt32 kind, ASText text, ASInt32* answer) {
  TrustManagerPromptCacheEntry* entry = TrustPromptCacheFind(kind);
  if (!entry) return 0;
  for (const TrustManagerPromptAnswer& cached : entry->answers)
    if (SameText(cached.text, text)) {
      if (answer) *answer = cached.answer;
      return 1;
    }
  return 0;
}

void TrustPromptCacheAdd(ASInt32 kind, ASText text, ASInt32 answer) {
  TrustManagerRec& manager = ManagerOrRaise();
  TrustManagerPromptCacheEntry* entry = TrustPromptCacheFind(kind);
  if (!entry) {
    manager.promptCache.push_back(TrustManagerPromptCacheEntry{kind, {}});
    entry = &manager.promptCache.back();
  }
  // The cache needs its own copy because the request's text belongs to the caller. A text added
  // twice is stored twice, and lookup returns the earlier answer.
  TrustManagerPromptAnswer added{text ? ASTextDup(text) : nullptr, answer};
  try {
    entry->answers.push_back(added);
  } catch (...) {
    DestroyText(added.text);
    throw;
  }
}

void TrustPromptCacheRemoveKind(ASInt32 kind) {
  TrustManagerRec& manager = ManagerOrRaise();
  for (auto it = manager.promptCache.begin(); it != manager.promptCache.end(); ++it) {
    if (it->kind != kind) continue;
    // The answers hold plain text handles, so the texts must be freed before the entry is erased.
    for (TrustManagerPromptAnswer& answer : it->answers) DestroyText(answer.text);
    manager.promptCache.erase(it);
    // Erasing ends the use of the iterator, and there is no second entry of this kind to look for.
    return;
  }
}
