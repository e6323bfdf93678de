// CJK font substitution: databases per collection, name classification, the relaxing search for
// the closest installed font, and the default font of a collection.
#include "fonts/model/engine/host_cjk.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "fonts/model/engine/engine_queries.h"
#include "fonts/model/engine/engine_thread.h"
#include "fonts/model/engine/font_list.h"
#include "fonts/model/pd_font.h"
#include "fonts/model/pd_font_engine.h"
#include "fonts/model/pd_font_names.h"
#include "fonts/model/pd_font_services.h"
#include "support/core/as_atoms.h"

namespace fe = font_engine;

namespace {

// Size of the name buffers in HostCJKClassify; with the terminator, 63 bytes of a name take part
// in the lookup.
constexpr ASInt32 kNameLimit = 64;

// Collections of the same script share one code page and so one table, though each gets a database
// of its own.
ASInt32 CodePageOf(ASAtom collection) {
  switch (OrderingToScript(collection)) {
    case kFontScriptJapanese:
      return 932;
    case kFontScriptSimpChinese:
      return 936;
    case kFontScriptKorean:
      return 949;
    case kFontScriptTradChinese:
      return 950;
    default:
      return 0;
  }
}

// The rows aren't copied, and database entries keep pointers to their names, so both the array and
// its strings must outlive their users.
struct TestTable {
  const HostCJKSourceEntry* rows;
  ASInt32 count;
};
std::map<ASInt32, TestTable>& TestTables() {
  static std::map<ASInt32, TestTable> tables;
  return tables;
}

// A replacement table wins even when its count is 0, in which case HostCJKDatabaseNew builds no
// database.
const HostCJKSourceEntry* TableOf(ASInt32 codePage, ASInt32* count) {
  auto it = TestTables().find(codePage);
  if (it != TestTables().end()) {
    *count = it->second.count;
    return it->second.rows;
  }
  return HostCJKSourceTable(codePage, count);
}

// Falling back to the PostScript name gives each entry a key that isn't null, so entries without a
// host name can be in byHostName too.
const char* HostKey(const HostCJKEntry* e) { return e->hostName ? e->hostName : e->psName; }

template <class Key>
const HostCJKEntry* Search(const std::vector<const HostCJKEntry*>& index, const char* name,
                           Key key) {
  // The index must be sorted by this same key in strcmp order. Among equal names the search lands
  // on the first, which the stable sorts make the earliest table row.
  auto it = std::lower_bound(index.begin(), index.end(), name,
                             [&](const HostCJKEntry* e, const char* n) {
                               return std::strcmp(key(e), n) < 0;
                             });
  return it != index.end() && std::strcmp(key(*it), name) == 0 ? *it : nullptr;
}

// The entry of a name, or of the name with its last digit "2" to "9" made "1".
template <class Key>
bool LookupIn(const std::vector<const HostCJKEntry*>& index, const char* name, Key key,
              HostCJKEntry* out) {
  if (!name || !*name) return false;
  // An exact match comes first, so a table row that really ends in "2" is used as it stands, with
  // variant 0.
  if (const HostCJKEntry* e = Search(index, name, key)) {
    *out = *e;
    return true;
  }
  const size_t length = std::strlen(name);
  const char last = name[length - 1];
  if (last < '2' || last > '9') return false;
  // For "Foo-W7" this searches "Foo-W1"; when found, variant becomes '7' and c[4] grows by 6. The
  // entry's psName still ends in "1", and HostCJKSubstituteName puts the digit back.
  std::string changed(name);
  changed.back() = '1';
  const HostCJKEntry* e = Search(index, changed.c_str(), key);
  if (!e) return false;
  *out = *e;
  out->variant = static_cast<ASUns8>(last);
  out->c[4] = static_cast<ASUns8>(out->c[4] + (last - '1'));
  return true;
}

// SearchMatches depends on c[0] to c[4] being compared first and in this order, because it narrows
// contiguous runs. The later keys decide which of otherwise equal fonts comes first and is chosen:
// fixed pitch before proportional, then CID before others.
bool MatchOrder(const HostCJKEntry& a, const HostCJKEntry& b) {
  for (int i = 0; i < 5; ++i)
    if (a.c[i] != b.c[i]) return a.c[i] < b.c[i];
  if (a.lowNibble != b.lowNibble) return a.lowNibble < b.lowNibble;
  if (a.proportional != b.proportional) return a.proportional < b.proportional;
  const bool cidA = a.state & kHostCJKStateCID, cidB = b.state & kHostCJKStateCID;
  if (cidA != cidB) return cidA;
  return std::strcmp(a.psName, b.psName) < 0;
}

struct FillWalk {
  HostCJKDatabase* database;
};

// Only fonts that the collection's own table knows by PostScript name become matches. Each path
// returns true, also for a font that is skipped.
ASBool AddInstalled(const CKVFontDict& font, void* clientData) {
  HostCJKDatabase* database = static_cast<FillWalk*>(clientData)->database;
  const ASInt32 script = KVFontGetWritingScript(font);
  if (script != 1 && script != 2 && script != 3 && script != 25) return true;
  const std::string name = fe::Name(font);
  if (name.empty() || name.find("-LarkSub") != std::string::npos) return true;
  HostCJKEntry entry{};
  if (!HostCJKLookup(name.c_str(), nullptr, database, &entry)) return true;
  if ((fe::Permissions(font) & kKVPermOutlines) && !fe::IsTech3Outline(font))
    entry.state |= kHostCJKStateOutlines;
  if (entry.state & kHostCJKStateExcluded) return true;
  // The variant is part of the identity: "Foo-W1" and "Foo-W7" can come from the same row and are
  // both kept, while a second "Foo-W7" is dropped.
  for (const HostCJKEntry& held : database->matches)
    if (std::strcmp(held.psName, entry.psName) == 0 && held.variant == entry.variant) return true;
  if (fe::Technology(font) == kKVTechCID) entry.state |= kHostCJKStateCID;
  entry.state |= kHostCJKStateInstalled;
  database->matches.push_back(entry);
  return true;
}

// Runs once per database, so fonts installed later aren't seen until the database is freed and
// built anew. The sort must follow the fill, since SearchMatches needs MatchOrder.
void FillMatches(HostCJKDatabase* database) {
  if (database->matchesFilled) return;
  database->matchesFilled = true;
  database->matches.reserve(20);
  FillWalk walk{database};
  FontListEnumFonts(AddInstalled, &walk);
  std::sort(database->matches.begin(), database->matches.end(), MatchOrder);
}

// The flags are tested along with each criterion. Wanting both fixed and proportional would reject
// every entry, so the caller sets at most one of them.
bool Differs(const HostCJKEntry& m, int criterion, const ASUns8* wanted, ASInt32 flags) {
  if (m.c[criterion] != wanted[criterion]) return true;
  if ((flags & kHostCJKWantOutlines) && !(m.state & kHostCJKStateOutlines)) return true;
  if ((flags & kHostCJKWantProportional) && !m.proportional) return true;
  if ((flags & kHostCJKWantFixed) && m.proportional) return true;
  return false;
}

// The index of the best match, or -1.
ASInt32 SearchMatches(const std::vector<HostCJKEntry>& matches, const ASUns8* wanted,
                      ASInt32 flags) {
  // The range from start to end shrinks with each criterion. With c beginning 1 1 2, 1 5 2, 1 5 3
  // and 8 1 2, a wish for 1 5 3 gives the ranges 0 to 3, 1 to 3 and 2 to 3, end excluded, so index
  // 2 is returned.
  size_t start = 0, end = matches.size();
  for (int criterion = 0; criterion < 5; ++criterion) {
    size_t i = start;
    while (i < end && Differs(matches[i], criterion, wanted, flags)) ++i;
    // Only a failure on the first criterion means no match. A later one keeps the range reached so
    // far, whose first entry has already passed the flag tests.
    if (i == end) {
      if (criterion == 0) return -1;
      break;
    }
    // The run is extended by c alone, so it may hold entries that fail the flags; the next round
    // tests them again. This works because entries equal in the earlier criteria lie together.
    size_t j = i + 1;
    while (j < end && matches[j].c[criterion] == matches[i].c[criterion]) ++j;
    start = i;
    end = j;
    if (end - start == 1) break;
  }
  return start < end ? static_cast<ASInt32>(start) : -1;
}

// Rewrites the wish in place for a second search and leaves w[4] alone. The test of c3 comes
// first, so 10 1 4 11 becomes 8 1 2 11, not the result of the c1 == 10 branch. In the other
// branches 10 1 3 7 becomes 1 8 2 2, 8 3 2 7 becomes 8 0 2 0, and 3 3 3 3 becomes 1 5 2 2.
void Relax(ASUns8* w) {
  ASUns8& c1 = w[0];
  ASUns8& c2 = w[1];
  ASUns8& c3 = w[2];
  ASUns8& c4 = w[3];
  if (c3 == 4) {
    c3 = 2;
    if (c4 == 11 || c4 == 15) {
      c1 = 8;
      c2 = c4 == 11 ? 1 : 9;
    } else {
      c1 = 1;
      c2 = 5;
    }
  } else if (c1 == 10) {
    c3 = 2;
    if (c4 == 15) {
      c1 = 8;
      c2 = 9;
    } else {
      c1 = 1;
      c2 = 8;
      c4 = 2;
    }
  } else if (c1 != 8) {
    c1 = 1;
    c2 = 5;
    c3 = 2;
    c4 = 2;
  } else {
    c2 = 0;
    c4 = 0;
  }
}

// Gives 1 5 2 2 5, or 1 1 2 11 5 for gothic, both with fixed pitch. HostCJKClassify stores the
// first before its lookup, so its caller has usable values even when the result is false.
void DefaultClassification(HostCJKClassification* out, bool gothic) {
  out->c[0] = 1;
  out->c[1] = gothic ? 1 : 5;
  out->c[2] = 2;
  out->c[3] = gothic ? 11 : 2;
  out->c[4] = 5;
  out->proportion = 9;
}

// The CMap components of PostScript names, with their values; the 4-byte entries never match a
// part.
const struct {
  const char* part;
  ASInt32 value;
} kNameComponents[] = {{"83pv", 1}, {"90pv", 1}, {"90ms", 1}, {"KT7", 1},  {"SJIS", 1},
                       {"EUC", 1},  {"ETen", 1}, {"B5PC", 1}, {"GBPC", 1}, {"Hojo", 1},
                       {"KSC", 1},  {"RKSJ", 0}, {"Ext", 0},  {"Add", 0},  {"CNS-", 1},
                       {"GB-E", 1}};

}  // namespace

// "Foo-Bold-90ms-RKSJ-H" gives "Foo-Bold" and 1: the first component found sets the value and ends
// the walk, so RKSJ is never reached. A name without a component is kept whole, with -1.
ASInt32 HostCJKSplitName(const char* name, char* out, ASInt32 size) {
  if (!out || size <= 0) return -1;
  out[0] = 0;
  if (!name) return -1;
  std::string kept;
  const char* dash = std::strchr(name, '-');
  // The text before the first dash is kept without being tested, so "EUC-H" stays whole.
  kept.assign(name, dash ? static_cast<size_t>(dash - name) : std::strlen(name));
  ASInt32 value = -1;
  while (dash) {
    const char* part = dash + 1;
    const char* next = std::strchr(part, '-');
    const std::string text(part, next ? static_cast<size_t>(next - part) : std::strlen(part));
    bool ended = false;
    for (const auto& component : kNameComponents) {
      if (text == component.part) {
        value = component.value;
        ended = true;
        break;
      }
    }
    if (ended) break;
    kept += "-" + text;
    dash = next;
  }
  std::snprintf(out, static_cast<size_t>(size), "%s", kept.c_str());
  return value;
}

void HostCJKCleanFaceName(const char* name, char* out, ASInt32 size) {
  if (!out || size <= 0) return;
  out[0] = 0;
  if (!name) return;
  // On Windows a leading "@" marks the vertical-writing form of a face; without it both forms find
  // the same entry.
  if (*name == '@') ++name;
  size_t length = std::strlen(name);
  // The earlier of the two cuts wins: "@Face One (A, B)" becomes "Face One".
  if (const char* comma = std::strchr(name, ',')) length = static_cast<size_t>(comma - name);
  if (const char* paren = std::strstr(name, " ("))
    length = std::min(length, static_cast<size_t>(paren - name));
  const size_t copy = std::min(length, static_cast<size_t>(size - 1));
  std::memcpy(out, name, copy);
  out[copy] = 0;
}

// Never creates anything: a thread without engine state gets null, like a collection without a
// database.
HostCJKDatabase* HostCJKDatabaseFind(ASAtom collection) {
  FontEngineThreadState* state = FontEngineThreadStateGet();
  if (!state) return nullptr;
  for (HostCJKDatabase* d : state->cjkDatabases)
    if (d->collection == collection) return d;
  return nullptr;
}

// Doesn't look for an existing database, so call HostCJKDatabaseFind first; that function would
// keep returning the older of two. The thread's list owns the result. A missing table isn't
// remembered, and the next call tries again.
HostCJKDatabase* HostCJKDatabaseNew(ASAtom collection) {
  ASInt32 count = 0;
  const HostCJKSourceEntry* rows = TableOf(CodePageOf(collection), &count);
  if (!rows || count <= 0) return nullptr;
  FontEngineThreadState& state = FontEngineThreadStateEnsure();
  auto* database = new (std::nothrow) HostCJKDatabase();
  if (!database) return nullptr;
  database->collection = collection;
  database->entries.reserve(static_cast<size_t>(count));
  for (ASInt32 i = 0; i < count; ++i) {
    const HostCJKSourceEntry& s = rows[i];
    // The sorts and searches pass psName to strcmp, which needs a string.
    if (!s.psName) continue;
    HostCJKEntry e{};
    e.psName = s.psName;
    e.hostName = s.hostName;
    std::memcpy(e.c, s.c, 5);
    // Flags 0x53 give proportional 1, lowNibble 3 and state 0x50, which includes the excluded bit.
    // The low four state bits start clear for the CID, installed and outline bits that
    // AddInstalled sets.
    e.proportional = (s.flags >> 4) & 1;
    e.lowNibble = s.flags & 0x0F;
    e.state = s.flags & 0xF0;
    database->entries.push_back(e);
  }
  // The indexes point into entries, so they are built only once it is complete; adding to it later
  // could move the entries and leave these pointers dangling.
  for (const HostCJKEntry& e : database->entries) {
    database->byPSName.push_back(&e);
    database->byHostName.push_back(&e);
  }
  // Ties keep table order (addresses ascend with it).
  std::stable_sort(database->byPSName.begin(), database->byPSName.end(),
                   [](const HostCJKEntry* a, const HostCJKEntry* b) {
                     return std::strcmp(a->psName, b->psName) < 0;
                   });
  std::stable_sort(database->byHostName.begin(), database->byHostName.end(),
                   [](const HostCJKEntry* a, const HostCJKEntry* b) {
                     return std::strcmp(HostKey(a), HostKey(b)) < 0;
                   });
  if (state.cjkDatabases.capacity() < 5) state.cjkDatabases.reserve(5);
  state.cjkDatabases.push_back(database);
  return database;
}

// Frees the calling thread's databases only, and pointers got from HostCJKDatabaseFind or
// HostCJKDatabaseNew end here. The cached default font names stay.
void HostCJKDatabaseFreeAll() {
  FontEngineThreadState* state = FontEngineThreadStateGet();
  if (!state) return;
  for (HostCJKDatabase* d : state->cjkDatabases) delete d;
  state->cjkDatabases.clear();
}

// The host name is tried only when the PostScript name fails. Either may be null or empty, and out
// is written only on success.
ASBool HostCJKLookup(const char* psName, const char* hostName, const HostCJKDatabase* database,
                     HostCJKEntry* out) {
  if (!database || !out) return false;
  if (LookupIn(database->byPSName, psName, [](const HostCJKEntry* e) { return e->psName; }, out))
    return true;
  return LookupIn(database->byHostName, hostName, HostKey, out);
}

ASBool HostCJKClassify(ASAtom collection, const char* psName, const char* hostName,
                       HostCJKClassification* out) {
  if (!out) return false;
  out->script = OrderingToScript(collection);
  DefaultClassification(out, false);
  HostCJKDatabase* database = HostCJKDatabaseFind(collection);
  if (!database) database = HostCJKDatabaseNew(collection);
  if (!database) return false;
  char split[kNameLimit] = {}, face[kNameLimit] = {};
  HostCJKSplitName(psName, split, kNameLimit);
  HostCJKCleanFaceName(hostName, face, kNameLimit);
  HostCJKEntry entry{};
  if (!HostCJKLookup(split, face, database, &entry)) return false;
  std::memcpy(out->c, entry.c, 5);
  // A proportional entry yields 0, any pitch, rather than 1, so passing the result to
  // HostCJKSubstituteName asks for fixed pitch or for nothing.
  out->proportion = entry.proportional ? 0 : 9;
  return true;
}

// Takes the name before the collection, the reverse of the other overload. The six bytes are c[0]
// to c[4] and then the proportion, and they stay untouched when the result is false.
ASBool HostCJKClassify(const char* name, ASAtom registryOrdering, ASUns8 classOut[6]) {
  HostCJKClassification found{};
  if (!HostCJKClassify(registryOrdering, name, nullptr, &found)) return false;
  std::memcpy(classOut, found.c, 5);
  classOut[5] = found.proportion;
  return true;
}

// A result of 0 can mean no font or one that isn't CID-keyed; the empty buffer tells them apart.
// classByte is 5 until a font is chosen.
ASInt32 HostCJKSubstituteName(char* buffer, ASInt32 size, const HostCJKClassification* wanted,
                              ASInt32 flags, ASAtom collection, ASUns8* classByte) {
  if (classByte) *classByte = 5;
  if (!buffer || size <= 0 || !wanted) return 0;
  buffer[0] = 0;
  HostCJKDatabase* database = HostCJKDatabaseFind(collection);
  if (!database) database = HostCJKDatabaseNew(collection);
  if (!database) return 0;
  FillMatches(database);
  if (database->entries.empty() || database->matches.empty()) return 0;
  ASUns8 w[5];
  std::memcpy(w, wanted->c, 5);
  if (w[4] == 0) w[4] = 5;
  // The caller's pitch bits are replaced by what wanted->proportion says; the outline bit passes
  // through.
  flags &= ~(kHostCJKWantFixed | kHostCJKWantProportional);
  if (wanted->proportion == 1) flags |= kHostCJKWantProportional;
  if (wanted->proportion == 9) flags |= kHostCJKWantFixed;
  ASInt32 found = SearchMatches(database->matches, w, flags);
  if (found < 0) {
    Relax(w);
    found = SearchMatches(database->matches, w, flags);
  }
  // A search fails only on c[0] or the flags, and c[0] doesn't change here, so this one can
  // succeed only by giving up the proportional wish. Fixed pitch and outlines are still required.
  if (found < 0) {
    w[3] = w[3] == 2 ? 2 : 11;
    w[2] = 2;
    flags &= ~kHostCJKWantProportional;
    found = SearchMatches(database->matches, w, flags);
  }
  // As a last resort the first font in MatchOrder is taken, even if it lacks the wanted pitch or
  // outlines. The list was found not empty above.
  if (found < 0) found = 0;
  const HostCJKEntry& match = database->matches[static_cast<size_t>(found)];
  std::snprintf(buffer, static_cast<size_t>(size), "%s", match.psName);
  const size_t length = std::strlen(buffer);
  // Turns the table's "Foo-W1" back into the installed "Foo-W7" when variant is '7'.
  if (match.variant && length > 0) buffer[length - 1] = static_cast<char>(match.variant);
  if (classByte) *classByte = match.c[4];
  return (match.state & kHostCJKStateCID) ? 1 : 0;
}

const char* HostCJKDefaultFontName(ASAtom collection, ASBool gothic) {
  ASInt32 slot;
  switch (OrderingToScript(collection)) {
    case kFontScriptJapanese:
      slot = 0;
      break;
    case kFontScriptTradChinese:
      slot = 2;
      break;
    case kFontScriptSimpChinese:
      slot = 4;
      break;
    case kFontScriptKorean:
      slot = 6;
      break;
    default:
      return nullptr;
  }
  // Slots come in pairs, gothic on the even one: Korean uses 6 for gothic and 7 otherwise.
  if (!gothic) ++slot;
  FontEngineThreadState& state = FontEngineThreadStateEnsure();
  // The returned pointer refers to this string in the thread's state. Only a found name is stored,
  // so after a failure the next call searches again.
  std::string& cached = state.cjkDefaultNames[slot];
  if (!cached.empty()) return cached.c_str();
  CKVFontSet set(PDThreadFontSetGet(), true);
  if (!set.IsSet()) return nullptr;
  ASInt32 count = 0;
  const char* const* names = HostCJKDefaultCandidates(slot, &count);
  // The order of the candidates is their preference, as the first one found is cached and
  // returned.
  for (ASInt32 i = 0; i < count; ++i) {
    if (set.FindFontSimple(names[i], kKVAnyKind).font.IsSet()) {
      cached = names[i];
      return cached.c_str();
    }
  }
  return nullptr;
}

// Databases already built keep pointing at the names of the old rows, so free them before those
// strings go away.
void HostCJKSetTableForTest(ASInt32 codePage, const HostCJKSourceEntry* rows, ASInt32 count) {
  if (rows)
    TestTables()[codePage] = TestTable{rows, count};
  else
    TestTables().erase(codePage);
}
