// Automatic state: the AS rules of a configuration, judged for an event by one handler per usage
// category (Zoom, Print, Language, User, Export, View) from the groups' Usage dictionaries and
// what the host tells of zoom, language and user, and applied to contexts.
#include <cstring>

#include "document/pd_doc.h"
#include "optional-content/pd_oc_context.h"
#include "support/core/as_errors.h"
#include "support/text/as_text.h"

namespace {

// Turns the usage rules of a configuration into group state changes by voting.
// PDOCConfigComputeAutoState clears a group's usageVerdict once per pass, runs the handlers named
// by the matching rules, and lists the groups whose verdict differs from their state in the
// context. Handlers share nothing but that verdict field, and a group voted off is passed over by
// later ones. They are found through a map on the thread state, so OCUsageHandlersInstall has to
// run on a thread before its rules can cast votes. PDOCContextApplyAutoState toggles the listed
// groups, and PDOCContextNewWithAutoState does the same on a copy.
ASAtom Atom(const char* name) { return ASAtomFromString(name); }

constexpr ASInt32 kVoteNone = 0, kVoteOff = 1, kVoteOn = 2;

// The group's Usage sub-dictionary of the category, unless the group is decided off already or,
// for View, kept out of automatic state by its override.
bool Usage(_t_PDOCG* ocg, PDOCContext context, ASAtom event, const char* category, CosObj* out) {
  // An off vote is final for the pass, while an on vote can still be overturned: on from Zoom and
  // then off from Print leaves the group off.
  if (ocg->usageVerdict == kVoteOff) return false;
  if (event == Atom("View") && context->GetViewOverride(ocg, event)) return false;
  return ocg->GetUsageEntry(Atom(category), out);
}

}  // namespace

// Apply votes by writing usageVerdict in the group records. A group the handler cannot judge keeps
// the verdict it had, so silence is not an off vote.
class UsageHandler : public LarkStdBase {
 public:
  virtual void Apply(_t_PDOCG** groups, ASInt32 count, PDOCContext context, ASAtom event) = 0;
};

namespace {

// Print, Export and View: their own event only, the state key of their sub-dictionary.
class StateUsageHandler : public UsageHandler {
 public:
  StateUsageHandler(const char* category, const char* event, const char* key)
      : category_(category), event_(event), key_(key) {}
  void Apply(_t_PDOCG** groups, ASInt32 count, PDOCContext context, ASAtom event) override {
    // A rule for the View event that lists the Print category gets no vote here.
    if (event != Atom(event_)) return;
    for (ASInt32 i = 0; i < count; ++i) {
      CosObj usage;
      if (!Usage(groups[i], context, event, category_, &usage)) continue;
      const CosObj state = CosDictGet(usage, Atom(key_));
      // A missing or non-name entry casts no vote; a name other than ON counts as off.
      if (CosObjIsName(state))
        groups[i]->usageVerdict = CosNameValue(state) == Atom("ON") ? kVoteOn : kVoteOff;
    }
  }

 private:
  const char* category_;
  const char* event_;
  const char* key_;
};

// Votes on for a zoom in the half-open range from min to max, whatever the event. With min 1 and
// max 2, zoom 1 is on and zoom 2 is off, so adjoining ranges never show two groups at once.
class ZoomUsageHandler : public UsageHandler {
 public:
  void Apply(_t_PDOCG** groups, ASInt32 count, PDOCContext context, ASAtom event) override {
    ContentThreadState* state = OCGetThreadState();
    // The zoom is asked for the document of the first group, so an empty list has nothing to ask
    // about.
    if (!state->getZoom || !groups || count <= 0) return;
    const float zoom = state->getZoom(groups[0]->doc);
    for (ASInt32 i = 0; i < count; ++i) {
      CosObj usage;
      if (!Usage(groups[i], context, event, "Zoom", &usage)) continue;
      float low = 0.0f;
      float high = 1000000.0f;
      const CosObj min = CosDictGet(usage, Atom("min"));
      const CosObj max = CosDictGet(usage, Atom("max"));
      if (CosObjIsNumber(min)) low = CosFloatValue(min);
      if (CosObjIsNumber(max)) high = CosFloatValue(max);
      // A negative min becomes 0, and a max below min is dropped for the default: min 1 with max
      // 0.5 leaves zoom 4 on. Equal bounds are kept and form an empty range, which votes off at
      // every zoom.
      if (low < 0.0f) low = 0.0f;
      if (high < low) high = 1000000.0f;
      groups[i]->usageVerdict = low <= zoom && zoom < high ? kVoteOn : kVoteOff;
    }
  }
};

class LanguageUsageHandler : public UsageHandler {
 public:
  void Apply(_t_PDOCG** groups, ASInt32 count, PDOCContext context, ASAtom event) override {
    ContentThreadState* state = OCGetThreadState();
    if (!state->getLanguage) return;
    // The string belongs to this method from here on. Errors are therefore caught below and raised
    // again only after it is freed.
    char* language = state->getLanguage();
    if (!language) return;
    const ASErrorCode code = ASCatchToCode([&] {
      // Groups are sorted first and voted on afterwards, because a preferred partial match counts
      // only when the whole list holds no exact match. For host language en-US, a group en-GB
      // marked Preferred ON is voted off beside a group en-US, but on if that group is absent.
      OCVectorOf<_t_PDOCG*> exact, preferred, other;
      for (ASInt32 i = 0; i < count; ++i) {
        CosObj usage;
        if (!Usage(groups[i], context, event, "Language", &usage)) continue;
        const CosObj lang = CosDictGet(usage, Atom("Lang"));
        if (!CosObjIsString(lang)) continue;
        ASInt32 length = 0;
        const char* bytes = CosStringValue(lang, &length);
        // The value is copied with its length because the comparison below needs a terminated
        // string.
        const std::string value(bytes, static_cast<size_t>(length));
        if (std::strcmp(value.c_str(), language) == 0) {
          // A partial match is equality of the first two bytes, case included. Both lengths are
          // checked so that memcmp stays inside the strings.
          exact.push_back(groups[i]);
        } else if (value.size() >= 2 && std::strlen(language) >= 2 &&
                   std::memcmp(value.data(), language, 2) == 0) {
          const CosObj pref = CosDictGet(usage, Atom("Preferred"));
          (CosObjIsName(pref) && CosNameValue(pref) == Atom("ON") ? preferred : other)
              .push_back(groups[i]);
        } else {
          // A different language is an off vote, unlike a missing Lang string, which was skipped
          // above without a vote.
          other.push_back(groups[i]);
        }
      }
      for (_t_PDOCG* ocg : exact) ocg->usageVerdict = kVoteOn;
      for (_t_PDOCG* ocg : preferred) ocg->usageVerdict = exact.empty() ? kVoteOn : kVoteOff;
      for (_t_PDOCG* ocg : other) ocg->usageVerdict = kVoteOff;
    });
    ASFree(language);
    if (code) ASRaise(code);
  }
};

class UserUsageHandler : public UsageHandler {
 public:
  void Apply(_t_PDOCG** groups, ASInt32 count, PDOCContext context, ASAtom event) override {
    ContentThreadState* state = OCGetThreadState();
    if (!state->getUserName) return;
    const char* const kinds[] = {"Ind", "Ttl", "Org"};
    // Starting from null lets the cleanup loop run correctly even if fetching the second or third
    // name raises.
    ASText names[3] = {};
    const ASErrorCode code = ASCatchToCode([&] {
      // The three names are fetched once, before the groups, and share their index with kinds.
      for (int k = 0; k < 3; ++k) names[k] = state->getUserName(Atom(kinds[k]));
      for (ASInt32 i = 0; i < count; ++i) {
        CosObj usage;
        if (!Usage(groups[i], context, event, "User", &usage)) continue;
        const CosObj type = CosDictGet(usage, Atom("Type"));
        const CosObj name = CosDictGet(usage, Atom("Name"));
        if (!CosObjIsName(type) || !(CosObjIsString(name) || CosObjIsArray(name))) continue;
        ASText host = nullptr;
        for (int k = 0; k < 3; ++k)
          if (CosNameValue(type) == Atom(kinds[k])) host = names[k];
        // A Type outside the three kinds, or a name the host does not supply, leaves the group
        // without a vote.
        if (!host) continue;
        if (CosObjIsString(name)) {
          groups[i]->usageVerdict = Matches(name, host) ? kVoteOn : kVoteOff;
          continue;
        }
        // An array votes on if one of its strings matches. The verdict starts as off and doubles
        // as the loop condition, so the first match ends the search and an empty array stays off.
        groups[i]->usageVerdict = kVoteOff;
        const ASInt32 length = CosArrayLength(name);
        for (ASInt32 j = 0; j < length && groups[i]->usageVerdict == kVoteOff; ++j) {
          const CosObj element = CosArrayGet(name, j);
          if (CosObjIsString(element) && Matches(element, host)) groups[i]->usageVerdict = kVoteOn;
        }
      }
    });
    for (ASText text : names)
      if (text) ASTextDestroy(text);
    if (code) ASRaise(code);
  }

 private:
  static bool Matches(CosObj string, ASText host) {
    ASInt32 length = 0;
    const char* bytes = CosStringValue(string, &length);
    // Both sides are compared as ASText, since the bytes of a PDF string depend on its encoding. A
    // string that cannot be converted matches nobody.
    ASText text = ASTextFromPDFText(bytes, length);
    if (!text) return false;
    const bool equal = ASTextCompare(text, host) == 0;
    ASTextDestroy(text);
    return equal;
  }
};

// Null means the category has no handler on this thread; the caller then ignores that category and
// goes on with the rule.
UsageHandler* Handler(ASAtom category) {
  ContentThreadState* state = OCGetThreadState();
  if (!state->usageHandlers) return nullptr;
  const auto found = state->usageHandlers->find(category);
  return found == state->usageHandlers->end() ? nullptr : found->second;
}

}  // namespace

// Fills the calling thread's handler map; a second call on the same thread does nothing.
void OCUsageHandlersInstall() {
  ContentThreadState* state = OCGetThreadState();
  if (state->usageHandlers) return;
  auto* map = new (ASMallocOrRaise(sizeof(UsageHandlerMap))) UsageHandlerMap();
  // The state owns the map before the rows are added, so OCUsageHandlersRemove can reach whatever
  // has been inserted.
  state->usageHandlers = map;
  const struct {
    const char* category;
    UsageHandler* (*make)();
  } rows[] = {
      {"Zoom", []() -> UsageHandler* { return new ZoomUsageHandler(); }},
      {"Print",
       []() -> UsageHandler* { return new StateUsageHandler("Print", "Print", "PrintState"); }},
      {"Language", []() -> UsageHandler* { return new LanguageUsageHandler(); }},
      {"User", []() -> UsageHandler* { return new UserUsageHandler(); }},
      {"Export",
       []() -> UsageHandler* { return new StateUsageHandler("Export", "Export", "ExportState"); }},
      {"View",
       []() -> UsageHandler* { return new StateUsageHandler("View", "View", "ViewState"); }},
  };
  for (const auto& row : rows) {
    UsageHandler* handler = row.make();
    try {
      (*map)[Atom(row.category)] = handler;
    } catch (...) {
      // Until the insertion succeeds the handler has no owner, so it is deleted here.
      delete handler;
      throw;
    }
  }
}

void OCUsageHandlersRemove(ContentThreadState* state) {
  if (!state || !state->usageHandlers) return;
  UsageHandlerMap* map = state->usageHandlers;
  // The state lets go of the map before the handlers are destroyed, so a lookup cannot find a
  // dying one.
  state->usageHandlers = nullptr;
  for (auto& row : *map) delete row.second;
  // The map was built by placement new in ASMalloc storage, so its destructor and ASFree are
  // called separately instead of delete.
  map->~UsageHandlerMap();
  ASFree(map);
}

ASBool OCAutoStateEnabled() {
  ContentThreadState* state = OCGetThreadState();
  return state->autoStateEnabled && state->autoStateEnabled();
}

// Returns a null-terminated list that the caller frees with ASFree, or null when nothing would
// change. The context is only read for its states; toggling is left to the caller.
PDOCG* PDOCConfigComputeAutoState(PDOCContext context, PDOCConfig config, ASAtom event) {
  if (!context || !config) ASRaise(kASErrBadParm);
  context->Sync();
  const CosObj dict = config->GetDict(0);
  if (!CosObjIsDictOrStream(dict)) return nullptr;
  const CosObj rules = CosDictGet(dict, Atom("AS"));
  if (!CosObjIsArray(rules)) return nullptr;
  const ASUns32 serial = OCNextPassSerial();
  OCVectorOf<_t_PDOCG*> run;
  const ASInt32 length = CosArrayLength(rules);
  for (ASInt32 i = 0; i < length; ++i) {
    const CosObj rule = CosArrayGet(rules, i);
    if (!CosObjIsDictOrStream(rule)) continue;
    const CosObj ruleEvent = CosDictGet(rule, Atom("Event"));
    // A rule without an event name raises even if it was meant for another event, whereas Category
    // is checked only once the event matches. Both checks come before the group list is allocated,
    // so they leave nothing to free.
    if (!CosObjIsName(ruleEvent)) ASRaise(kPDOCErrNotAllowed);
    if (CosNameValue(ruleEvent) != event) continue;
    const CosObj categories = CosDictGet(rule, Atom("Category"));
    if (!CosObjIsArray(categories)) ASRaise(kPDOCErrNotAllowed);
    const CosObj ocgs = CosDictGet(rule, Atom("OCGs"));
    if (!CosObjIsArray(ocgs)) continue;
    _t_PDOCG** groups = OCRecordListFromCosArray(ocgs);
    if (!groups) continue;
    const ASErrorCode code = ASCatchToCode([&] {
      const ASInt32 count = OCListCount(groups);
      for (ASInt32 g = 0; g < count; ++g) {
        // A group named by several rules is reset and added to run only the first time, so votes
        // from earlier rules survive and the result holds no duplicates.
        if (groups[g]->passMark == serial) continue;
        groups[g]->passMark = serial;
        groups[g]->usageVerdict = kVoteNone;
        run.push_back(groups[g]);
      }
      const ASInt32 names = CosArrayLength(categories);
      for (ASInt32 c = 0; c < names; ++c) {
        const CosObj category = CosArrayGet(categories, c);
        if (!CosObjIsName(category)) continue;
        if (UsageHandler* handler = Handler(CosNameValue(category)))
          handler->Apply(groups, count, context, event);
      }
    });
    ASFree(groups);
    if (code) ASRaise(code);
  }
  // Only real differences count: an on vote for a group already on is no change, and a group
  // without a vote is left alone. The same test runs twice, first to size the list and then to
  // fill it.
  ASSize changes = 0;
  for (_t_PDOCG* ocg : run)
    if (ocg->usageVerdict != kVoteNone &&
        (ocg->usageVerdict == kVoteOn) != (context->GetOCGState(ocg) != 0))
      ++changes;
  if (changes == 0) return nullptr;
  auto* list = static_cast<PDOCG*>(ASMallocOrRaise(ASMulSizeOrRaise(changes + 1, sizeof(PDOCG))));
  ASSize n = 0;
  for (_t_PDOCG* ocg : run)
    if (ocg->usageVerdict != kVoteNone &&
        (ocg->usageVerdict == kVoteOn) != (context->GetOCGState(ocg) != 0))
      list[n++] = ocg;
  list[n] = nullptr;
  return list;
}

// Does not ask OCAutoStateEnabled, so changes are reported even while the host keeps automatic
// state switched off.
PDOCG* PDOCContextFindAutoStateChanges(PDOCContext context, PDOCConfig config, ASAtom event) {
  return PDOCConfigComputeAutoState(context, config, event);
}

// Returns 1 only if groups were toggled; 0 covers both a disabled host setting and a pass without
// changes.
ASBool PDOCContextApplyAutoState(PDOCContext context, PDOCConfig config, ASAtom event) {
  if (!OCAutoStateEnabled()) return 0;
  PDOCG* changes = PDOCConfigComputeAutoState(context, config, event);
  if (!changes) return 0;
  const ASErrorCode code = ASCatchToCode([&] { PDOCContextToggleOCGStates(context, changes); });
  ASFree(changes);
  if (code) ASRaise(code);
  return 1;
}

PDOCContext PDOCContextNewWithAutoState(PDOCContext context, PDOCConfig config, ASAtom event) {
  PDOCContext copy = PDOCContextNewCopy(context);
  const ASErrorCode code = ASCatchToCode([&] {
    // Notifications are held back while the copy is adjusted, and switched on again before it is
    // returned.
    copy->suppressNotify = 1;
    PDOCContextApplyAutoState(copy, config, event);
  });
  copy->suppressNotify = 0;
  if (code) {
    // The caller never receives the copy on failure, so its reference is dropped here before the
    // error is raised again.
    PDOCContextRelease(copy);
    ASRaise(code);
  }
  return copy;
}
