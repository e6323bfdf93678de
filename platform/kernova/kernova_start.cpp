// The engine's start and stop, the registration of its fourteen interfaces with the binder, the
// table of live objects and the test hooks.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernova/kernova_live_set.h"
#include "platform/kernova/kernova_private.h"

namespace kernova {
namespace {

// Member lists in slot order. A proc type is the prefix + member + "Proc" unless written as
// "Member=ProcType".
struct InterfaceList {
  // Points to a literal, as does the prefix, so views of either stay valid for the whole run.
  const char* name;
  const char* prefix;
  // In KVFontDict, "NewFont" alone has the type KVFontDictNewFontProc, while
  // "FontValuesNew=KVFontValuesNewProc" spells out a type that the prefix would not produce.
  std::vector<const char*> members;
};

const std::vector<InterfaceList>& Interfaces() {
  static const std::vector<InterfaceList> lists = {
      {"KVBaseInterface", "KVBase", {"AddRef", "Release"}},
      {"KVNewTextInterface",
       "",
       {"NewText=KVNewTextProcV3", "NewCPText=KVNewTextCPProcV2",
        "NewFontInstText=KVNewTextFontInstanceProcV3",
        "NewFontInstCPText=KVNewTextFontInstanceCPProcV2"}},
      {"KVNewTextListInterface",
       "",
       {"NewTextList=KVNewTextListProc", "NewEmptyTextList=KVNewTextListEmptyProc"}},
      {"KVFontDictInterface",
       "KVFontDict",
       {"ComponentFontsNew=KVComponentFontsNewProc",
        "ComponentFontsAdd=KVComponentFontsAddProc",
        "FontValuesNew=KVFontValuesNewProc",
        "FontValuesSetFontName=KVFontValuesSetFontNameProc",
        "FontValuesSetWritingScript=KVFontValuesSetWritingScriptProc",
        "FontValuesSetFontDesc=KVFontValuesSetFontDescProc",
        "FontValuesSetWasEmbedded=KVFontValuesSetWasEmbeddedProc",
        "FontValuesSetWinLOGFONT=KVFontValuesSetWinLOGFONTProc",
        "NewFont",
        "NewFauxFont",
        "NewSyntheticFont",
        "NewCompositeFont",
        "NewCopiedFont",
        "GetNumValidGlyphIDRanges",
        "GetNthValidGlyphIDRange",
        "StreamFont",
        "GetShadowFont",
        "GetFontStatus",
        "SetValue",
        "GetValue",
        "IsKeyDefined",
        "UndefineKey",
        "GetFontName",
        "GetFamilyName",
        "GetStyleName",
        "GetFullName",
        "GetPlatformMenuName",
        "GetBoldTogglePSName",
        "GetItalicTogglePSName",
        "GetFontTechnology",
        "GetFontType",
        "IsCFF",
        "IsSING",
        "HasOutlines",
        "WasEmbedded",
        "GetPermissions",
        "GetVersion",
        "GetVersionString",
        "GetFontID",
        "GetWritingScript",
        "GetNumCodePages",
        "GetNthCodePage",
        "GetROS",
        "GetNumGlyphs",
        "GetNotdefGlyphID",
        "GetNumGlyphNames",
        "GetNthGlyphName",
        "UsesStandardEncoding",
        "GetNthDefaultT1EncGlyphName",
        "GetNthPlatformT1EncGlyphName",
        "GetNumAvailablecmaps",
        "GetNthAvailablecmap",
        "GetCMapFromFONDName",
        "GetCharSetVariant",
        "GetUnitsPerEm",
        "GetHorizontalMetrics",
        "GetUnderlineInfo",
        "GetIdeoUnderlineInfo",
        "GetIdeoEmBBox",
        "GetICFBox",
        "GetFontBBox",
        "GetComposedBaselineShift",
        "HasWidthsOnly",
        "HasPropRoman",
        "CJKHasPropHorizMetrics",
        "CJKHasPropVertMetrics",
        "GetWeightClass",
        "GetWidthClass",
        "GetAngleClass",
        "GetItalicAngle",
        "GetStyle",
        "GetFontDesc",
        "GetSyntheticStyle",
        "GetNumComposedComponents",
        "GetNthComposedComponent",
        "GetNthComposedMatrix",
        "GetNthComposedEncoding",
        "GetComposedRLBL",
        "GetComposedCFMA",
        "BuildComposedV",
        "GetComposedVMajor",
        "GetComposedVMinor",
        "GetNumComposedVComponents",
        "GetNthComposedVType",
        "GetNthComposedVName",
        "GetNthComposedVVersionString",
        "GetNumDesignAxes",
        "GetNthDesignAxesName",
        "GetNumInstalledMMInstances",
        "GetInstalledMMInstanceDVs",
        "GetNthInstalledMMInstanceName",
        "GetDesignAxesLimits",
        "GetDefaultDesignVector",
        "GetWinLOGFONT",
        "GetNumPaths",
        "GetNthPath",
        "GetNumAvailableBitmapSizes",
        "GetAvailableBitmapSizes",
        "KVGlyphIDIsCFFGlyphID",
        "KVGlyphIDToCFFGlyphID",
        "CFFGlyphIDToKVGlyphID",
        "GetComponentIndexAndGlyphID",
        "GetComposedGlyphID",
        "GetNumLanguageSystems",
        "GetNthLanguageSystem",
        "HasFeature",
        "GetNumFeatures",
        "GetNthFeature",
        "GetNumAlternates",
        "GetGlyphClassValues",
        "GetNumFeatureResults",
        "GetNthFeatureResult",
        "StreamForPDF",
        "StreamOTForPDF",
        "FontValuesSetFamilyName=KVFontValuesSetFamilyNameProc",
        "FontValuesSetStyleName=KVFontValuesSetStyleNameProc",
        "FontValuesSetFullName=KVFontValuesSetFullNameProc"}},
      {"KVCMapInterface",
       "KVCMap",
       {"NewCMap", "NewCMapWithParent", "StreamCMap", "GetWritingDirection", "GetName", "GetROS"}},
      {"KVEncodingInterface",
       "KVEncoding",
       {"NewFromPreDefEncoding", "NewFromKVCMap", "NewFromGlyphNames", "NewFromCodePage",
        "NewFromcmap", "NewEncodingInstance", "GetWhichPreDefined", "GetNthName",
        "UseGlyphNamesWithTrueType", "GetSFNTEncoding", "GetCMap", "UseCMapWithTrueType",
        "GetCodePage", "GetCharacterBoundaries", "ResolveGlyphNamesWithPostTable"}},
      {"KVFontSetInterface",
       "KVFontSet",
       {"NewProc=KVFontSetNewProc", "HasSystemFontSet", "AddSystemFontSet=KVFontSetAddSystemProc",
        "AddDirectories", "AddFont", "AddCMap", "RemoveFont", "FindFontSimple", "FindFont",
        "FindFontByID", "FindPSNamePlat", "FindPSNameUni", "FindNames", "FindCMap", "FindScript",
        "FindCMapFromFontName", "GetNumAvailableCMaps", "GetNthAvailableCMap", "Sync"}},
      {"KVFamilyInterface", "KVFamily", {"GetNumFonts", "GetNthFont"}},
      {"KVFamilyListInterface",
       "KVFamilyList",
       {"NewList", "SameBucket", "GetNumFamilies=KVFamilyListGetNumFamsProc", "FindFamilyIndex",
        "GetNthFamily"}},
      {"KVPSFontGeneratorInterface",
       "KVPSFontGenerator",
       {"NewPSFontGenerator=KVPSFontGeneratorNewPSFontGeneratorProcV2", "StreamProcSet",
        "DownloadIncr", "ClearIncrGlyphList"}},
      {"KVFontInstanceInterface",
       "KVFontInstance",
       {"NewFontInstance=KVFontInstanceNewFontInstanceProcV2", "GetFont", "GetMatrix",
        "GetWritingDirection", "GetEncoding", "GetDesignVector", "GetGlyphID", "GetNumGlyphIDs",
        "GetGlyphIDs", "GetWidth", "GetWidths", "GetBBox", "GetBaselineDeltas",
        "ApplyFeatures=KVFontInstanceApplyFeaturesProcV2"}},
      {"KVTranslatorInterface",
       "KVTranslator",
       {"NewTranslator", "GetEncoding", "GetFont", "TranslateEncoding", "TranslateGlyphID"}},
      {"KVGlyphAccessInterface",
       "KVGlyphAccess",
       {"NewGlyphAccess", "GetGlyphID", "GetTranslator", "GetFeatures", "GetLanguageSystem",
        "GetNumAccessPaths", "GetNthAccessPath"}},
      {"KVPSEmitterImpl",
       "KVPSEmitter",
       {"DownloadPSDicts", "GetPDC", "DocSetup", "DocTrailer", "PageSetup", "PageTrailer",
        "DoCharPath", "EmitPS"}},
      {"KVTextImpl",
       "",
       {"GetBlock=TesselDataStoreGetBlockProcV2", "GetFont=KVTextGetFont",
        "GetCharMatrix=KVTextGetCharMatrix", "GetGlyphs=KVTextGetGlyphsV2",
        "GetEncoding=KVTextGetEncoding", "GetDesignVector=KVTextGetDesignVector",
        "GetWritingDirection=KVTextGetWritingDirection", "HasVertGlyphs=KVTextHasVertGlyphs",
        "GetFlags=KVTextGetFlags", "GetBoundingBox=KVTextGetBoundingBox",
        "GetOrientedBBox=KVTextGetOrientedBBox", "HasSyntheticBold=KVTextHasSyntheticBold",
        "GetOutlines=KVTextGetOutlines", "DoPlatformShow=KVTextDoPlatformShow",
        "AttachData=KVTextAttachDataProc",
        // The PostScript emitter methods of a text object.
        "DownloadPSDicts=KVPSEmitterDownloadPSDictsProc", "GetPDC=KVPSEmitterGetPDCProc",
        "DocSetup=KVPSEmitterDocSetupProc", "DocTrailer=KVPSEmitterDocTrailerProc",
        "PageSetup=KVPSEmitterPageSetupProc", "PageTrailer=KVPSEmitterPageTrailerProc",
        "DoCharPath=KVPSEmitterDoCharPathProc", "EmitPS=KVPSEmitterEmitPSProc"}},
      {"KVTextListImpl",
       "",
       {"AddText=KVTextListAddTextProc", "GetNumText=KVTextListGetNumTextProc",
        "GetNthText=KVTextListGetNthTextProc", "HasSyntheticBold=KVTextListHasSyntheticBold",
        "GetTextImage=KVTextListGetTextImageV2", "AttachData=KVTextAttachDataProc"}},
      {"KVRasterWarningInterface",
       "KVRasterWarning",
       {"RecoverableWarning", "FontWideWarning", "GetText", "GetInstance", "GetPSFontGenerator",
        "GetGlyphID"}},
  };
  return lists;
}

// The engine's one shared state, under two separate locks: lock covers starting, stopping and the
// hooks, objectsLock the live objects and the audit text. Neither is held here while the other is
// taken.
struct State {
  std::mutex lock;  // start depth, hooks
  // Starts not yet matched by a stop. Going from 0 to 1 registers the interfaces and coming back
  // to 0 unregisters them; the steps between change nothing else.
  int32_t depth = 0;
  std::atomic<TesselGetProcFn> getProc{nullptr};  // set under the lock, read without it
  // Keys of the form "Interface/Member". They do nothing until Register copies them to
  // droppedAtStart, so a drop set while the engine runs waits for the next start from depth 0.
  std::set<std::string> dropped;
  std::set<std::string> droppedAtStart;  // as the engine started: left out of the registry
  // Bare member names without their interface, plus the entry "RasterWarning". Unlike the drops,
  // these count as soon as they are set.
  std::set<std::string> failing;
  // Whether any member is set to fail: glyph look-ups ask once per code, and without hooks (every
  // real job) the answer needs neither the lock nor a string.
  std::atomic<bool> anyFailing{false};
  // Also held while gRemovals is raised, which lets LiveObject match the count to the set's
  // contents.
  std::recursive_mutex objectsLock;
  // Asked on every call that takes a handle: hashed, not ordered.
  LiveSet<Object> objects;
  // Owns the text whose pointer KernovaTestAudit returns.
  std::string audit;
};

State& S() {
  static State* state = new State;  // outlives static destructors of clients
  return *state;
}

// Members without an implementation answer an error object of the engine, through a procedure
// of the very type their callers use: calling through another function type is undefined.
template <class P>
struct Unanswered;
// Takes a procedure type apart to recover its parameter list, so that Call gets exactly that
// signature. The general template is only declared, so a type that does not return TesselErr fails
// to compile.
template <class... Args>
struct Unanswered<TesselErr (*)(Args...)> {
  // The arguments are ignored, so an output parameter keeps whatever the caller had put there.
  static TesselErr Call(Args...) { return Error("KV: member not available"); }
};

// The type's name and its signature are given separately, so one signature can serve several
// names, as KVNewTextProcV3 does for two entries below.
template <class P>
std::pair<std::string, void*> UnansweredAs(const char* type) {
  return {type, Raw(&Unanswered<P>::Call)};
}

// The procedure answering a member of the given proc type that the engine does not answer.
void* UnansweredProc(std::string_view type) {
  // The transparent comparison std::less<> lets find take the string_view as it is, without
  // building a std::string for the look-up.
  static const std::map<std::string, void*, std::less<>> typed = {
      UnansweredAs<KVNewTextCPProcV2>("KVNewTextCPProcV2"),
      UnansweredAs<KVNewTextProcV3>("KVNewTextFontInstanceProcV3"),
      UnansweredAs<KVNewTextProcV3>("KVNewTextFontInstanceCPProcV2"),
      UnansweredAs<KVNewTextListProc>("KVNewTextListProc"),
      UnansweredAs<KVFontDictGetPlatformMenuNameProc>("KVFontDictGetPlatformMenuNameProc"),
      UnansweredAs<KVFontDictGetHorizontalMetricsProc>("KVFontDictGetHorizontalMetricsProc"),
      UnansweredAs<KVFontDictGetInt32Proc>("KVFontDictGetUnitsPerEmProc"),
      UnansweredAs<KVFontDictGetComposedCFMAProc>("KVFontDictGetComposedCFMAProc"),
      UnansweredAs<KVFontSetFindFontProc>("KVFontSetFindFontProc"),
      UnansweredAs<KVTranslatorTranslateEncodingProc>("KVTranslatorTranslateEncodingProc"),
      UnansweredAs<KVTextGetFontProc>("KVTextGetFont"),
      UnansweredAs<KVTextGetCharMatrixProc>("KVTextGetCharMatrix"),
      UnansweredAs<KVTextGetGlyphsProc>("KVTextGetGlyphsV2"),
      UnansweredAs<KVTextGetEncodingProc>("KVTextGetEncoding"),
  };
  auto it = typed.find(type);
  // A type missing from the table is answered with the KVUnpublishedProc signature, so a new
  // member whose callers use another signature needs its own entry above.
  return it != typed.end() ? it->second : Raw(&Unanswered<KVUnpublishedProc>::Call);
}

// The proc of a registered member: the engine's own, else an error of the member's type.
void* ProcOf(std::string_view interfaceName, std::string_view member, std::string_view type) {
  // Most keys fit the buffer: a job asks for a few hundred members.
  char buffer[256];
  // Declared outside the branch because key may view it until the function returns.
  std::string spilled;
  std::string_view key;
  // "KVFontDictInterface/GetFontName" takes 19 + 1 + 11 = 31 characters. No terminator is stored,
  // so a key of exactly 256 still fits.
  if (interfaceName.size() + 1 + member.size() <= sizeof buffer) {
    char* end = std::copy(interfaceName.begin(), interfaceName.end(), buffer);
    *end++ = '/';
    end = std::copy(member.begin(), member.end(), end);
    key = std::string_view(buffer, static_cast<size_t>(end - buffer));
  } else {
    spilled.append(interfaceName).append("/").append(member);
    key = spilled;
  }
  {
    // Register writes droppedAtStart under this lock. The block ends before the look-up, so the
    // procedure tables are searched without holding it.
    std::lock_guard<std::mutex> hold(S().lock);
    // The empty test comes first to spare the std::string that this set's count needs. Null here
    // means left out altogether, unlike a member that merely lacks an implementation, which gets
    // an error procedure below.
    if (!S().droppedAtStart.empty() && S().droppedAtStart.count(std::string(key))) return nullptr;
  }
  void* proc = MemberOfKey(key);
  return proc ? proc : UnansweredProc(type);
}

// The lists' entries split once: "Member" (of proc type prefix + "Member" + "Proc") or
// "Member=Type".
struct ParsedEntry {
  std::string_view member, type;  // type empty: the prefixed one
};
// The views point into the literals of Interfaces(). A name spans its whole literal and so ends in
// a terminator; an entry's member may be followed by "=" and its type, and must be copied before
// it is used as a C string.
struct ParsedList {
  std::string_view name, prefix;
  std::vector<ParsedEntry> entries;
};

// Built once, on the first call, so that later look-ups compare views without splitting or
// allocating.
const std::vector<ParsedList>& ParsedInterfaces() {
  static const std::vector<ParsedList> parsed = [] {
    std::vector<ParsedList> lists;
    for (const InterfaceList& list : Interfaces()) {
      // The reference stays valid through the inner loop, since lists does not grow again until
      // the next interface.
      ParsedList& out = lists.emplace_back(ParsedList{list.name, list.prefix, {}});
      for (const char* entry : list.members) {
        const std::string_view text = entry;
        const size_t eq = text.find('=');
        // "NewProc=KVFontSetNewProc" becomes member "NewProc" with type "KVFontSetNewProc";
        // "FindFont" has no "=" and keeps an empty type, which TypeIs and Register read as the
        // prefixed form.
        out.entries.push_back(eq == std::string_view::npos
                                  ? ParsedEntry{text, {}}
                                  : ParsedEntry{text.substr(0, eq), text.substr(eq + 1)});
      }
    }
    return lists;
  }();
  return parsed;
}

// For an entry without its own type the three parts are passed on separately, so no joined string
// is built for the comparison.
bool TypeIs(const ParsedList& list, const ParsedEntry& entry, std::string_view type) {
  return entry.type.empty() ? TesselIsProcTypeOf(type, list.prefix, entry.member, "Proc")
                            : entry.type == type;
}

// The registry's answer for one of the engine's interfaces.
void* ResolveMember(const char* interfaceName, const char* member, const char* procType) {
  // The views are made without a null test, so all three strings must be given.
  const std::string_view name(interfaceName), wanted(member), type(procType);
  for (const ParsedList& list : ParsedInterfaces()) {
    if (list.name != name) continue;
    // Both the member and its type must match. A caller naming another type gets null rather than
    // a procedure it would call through the wrong signature.
    for (const ParsedEntry& entry : list.entries)
      if (entry.member == wanted && TypeIs(list, entry, type)) return ProcOf(name, wanted, type);
  }
  return nullptr;
}

// Registers the interfaces with the binder g, which must not be null, or with unregisterOnly takes
// them back. False means the binder lacks a needed function or refused an entry, possibly after
// accepting others; KernovaStart then calls again with unregisterOnly to clear those.
bool Register(TesselGetProcFn g, bool unregisterOnly) {
  auto reg = reinterpret_cast<TesselRegisterProcAddressProc>(
      g("Tessel", "TesselRegisterProcAddress", "TesselRegisterProcAddress"));
  auto unreg = reinterpret_cast<TesselUnregisterInterfaceProc>(
      g("Tessel", "TesselUnregisterInterface", "TesselUnregisterInterface"));
  // Optional, and so left out of the test below: a binder without it gets the members one by one.
  auto registerResolver = reinterpret_cast<TesselRegisterInterfaceResolverProc>(
      g("Tessel", "TesselRegisterInterfaceResolver", "TesselRegisterInterfaceResolver"));
  if (!reg || !unreg) return false;
  if (unregisterOnly) {
    // Goes by interface name alone, so it serves both ways of registering and does not depend on
    // how far a failed start got.
    for (const InterfaceList& list : Interfaces()) unreg(list.name);
    return true;
  }
  {
    // The drops must be copied before anything is registered, because ProcOf reads the copy. The
    // block releases the lock first, since ProcOf takes the same lock and std::mutex cannot be
    // taken twice by one thread.
    std::lock_guard<std::mutex> hold(S().lock);
    S().droppedAtStart = S().dropped;
  }
  // Where the binder takes them, one resolver per interface: a job asks for a few of the members.
  if (registerResolver) {
    // One function serves the whole list because the binder's request carries the interface name.
    for (const InterfaceList& list : Interfaces())
      if (!registerResolver(list.name, &ResolveMember)) return false;
    return true;
  }
  // Without resolvers each member is looked up now and handed over with its full type name.
  for (const ParsedList& list : ParsedInterfaces()) {
    for (const ParsedEntry& entry : list.entries) {
      // Copied to gain a terminator: in "NewText=KVNewTextProcV3" the view covers "NewText", but
      // the characters after it run on into the type.
      const std::string member(entry.member);
      // With prefix "KVCMap", the entry "GetName" gives "KVCMapGetNameProc".
      const std::string type = entry.type.empty()
                                   ? std::string(list.prefix).append(member).append("Proc")
                                   : std::string(entry.type);
      void* proc = ProcOf(list.name, member, type);
      if (!proc) continue;  // dropped
      if (!reg(list.name.data(), member.c_str(), type.c_str(), proc)) return false;
    }
  }
  return true;
}

}  // namespace

// Does not enter the object in the live set. Until Track is called, LiveObject does not recognise
// its handle.
Object::Object(Kind k) : kind(k) {}
Object::~Object() = default;

// Leaves gRemovals alone: threads remember only handles found live, and a new object makes none of
// those wrong.
void Track(Object* object) {
  std::lock_guard<std::recursive_mutex> hold(S().objectsLock);
  S().objects.Insert(object);
}

namespace {
// Counts removals from the live set (changed under its lock): a handle found live is still live
// while the count stands, so a thread asking about the same few handles again (a text's glyph
// calls come one per code, and ask about the text, its font and its glyphs in turn) needs neither
// the lock nor the set.
std::atomic<uint64_t> gRemovals{0};
constexpr int kKeptLive = 4;
// One thread's recently confirmed handles and the removal count they were confirmed under. Empty
// slots are null and cannot match, because LiveObject turns a null handle away first; starting at
// count 0 is therefore harmless.
struct LiveSeen {
  const void* handles[kKeptLive] = {};
  uint64_t removals = 0;
  int next = 0;
};
// Belongs to a single thread, so reading and changing it needs no lock.
thread_local LiveSeen tLive;
}  // namespace

// Gives the object behind a handle, or null if it is not in the live set. No reference is added,
// so the pointer is good only while someone holds one.
Object* LiveObject(KVObject handle) {
  if (!handle) return nullptr;
  // Only the address matters here. Nothing is read through the pointer, so the handle of an object
  // already deleted can be asked about.
  auto* object = static_cast<Object*>(handle);
  LiveSeen& seen = tLive;
  // Pairs with the raise in ReleaseObject. An unchanged count lets the kept handles answer; a
  // changed one sends the question to the set.
  const uint64_t removals = gRemovals.load(std::memory_order_acquire);
  if (removals == seen.removals) {
    for (const void* kept : seen.handles)
      if (kept == handle) return object;
  }
  std::lock_guard<std::recursive_mutex> hold(S().objectsLock);
  // A miss is not remembered, since a later Track could make the same address live without
  // changing the count.
  if (!S().objects.Contains(object)) return nullptr;
  // Read again because another thread may have removed an object before the lock was taken. If the
  // kept handles date from count 7 and this reads 8, they are cleared before the new one is kept
  // under 8. Relaxed order is enough, as the count changes only under this lock.
  const uint64_t now = gRemovals.load(std::memory_order_relaxed);
  if (now != seen.removals) {
    seen = LiveSeen{};
    seen.removals = now;
  }
  seen.handles[seen.next] = handle;
  // The oldest slot is overwritten next: after slot 3 comes (3 + 1) % 4 = 0.
  seen.next = (seen.next + 1) % kKeptLive;
  return object;
}

// Reads the kind only once the object is known to be live. A null, dead or differently typed
// handle gives null alike.
Object* Live(KVObject handle, Kind kind) {
  Object* object = LiveObject(handle);
  return object && object->kind == kind ? object : nullptr;
}

void AddRefObject(Object* object) {
  if (object) object->refs.fetch_add(1);
}

void ReleaseObject(Object* object) {
  // fetch_sub returns the count before the subtraction, so exactly one caller sees 1 and goes on
  // to delete. With two references the first release sees 2 and returns.
  if (!object || object->refs.fetch_sub(1) != 1) return;
  {
    std::lock_guard<std::recursive_mutex> hold(S().objectsLock);
    // Must come before the delete, or a look-up could find an address whose object is gone.
    S().objects.Erase(object);
    // Makes every thread's kept handles stale at its next look-up; without it a thread could go on
    // answering for this object from memory.
    gRemovals.fetch_add(1, std::memory_order_acq_rel);
  }
  // The lock has been let go, so the destructor's work does not hold up look-ups on other threads.
  delete object;
}

TesselGetProcFn BinderProc() { return S().getProc.load(std::memory_order_acquire); }

// Remembers the last few answers, null ones included, until the registry's generation changes. The
// strings are kept by pointer, so callers must pass ones that outlive this object, such as
// literals.
void* KeptMember::Get(const char* interfaceName, const char* member, const char* type) {
  // Taken before the look-up below. Should the registry change in between, the answer is filed
  // under the older generation and dropped on the next call.
  const uint32_t now = TesselRegistryGeneration();
  if (generation_ != now) {
    for (Answer& answer : answers_) answer = Answer{};
    generation_ = now;
  }
  // Equal pointers settle the usual case cheaply; strcmp catches equal text at different
  // addresses. A null matches only another null.
  auto same = [](const char* a, const char* b) {
    return a == b || (a && b && std::strcmp(a, b) == 0);
  };
  for (const Answer& answer : answers_)
    if (answer.member && same(answer.interfaceName, interfaceName) && same(answer.member, member) &&
        same(answer.type, type))
      return answer.proc;
  void* proc = TesselGetProcAddress(interfaceName, member, type);
  answers_[next_] = Answer{interfaceName, member, type, proc};
  next_ = (next_ + 1) % kAnswers;
  return proc;
}

// Asks the binder for its error maker on each call, so it works only between start and stop. With
// no binder or no maker there is no error object to give and the result is null.
TesselErr Error(const char* message, int32_t type, int32_t info) {
  TesselGetProcFn g = BinderProc();
  if (!g) return nullptr;
  auto make = reinterpret_cast<TesselNewErrorProc>(
      g("TesselErrorInterface", "NewError", "TesselNewErrorProc"));
  return make ? make(message, "KV", type, info, 0) : nullptr;
}

TesselErr BadArgument() { return Error("KV: bad argument"); }

bool HookFails(const char* member) {
  // With no hook set the question ends here, without taking the lock or building a string for the
  // set.
  if (!S().anyFailing.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> hold(S().lock);
  return S().failing.count(member) != 0;
}

}  // namespace kernova

using namespace kernova;

// Starts nest, and only the first one's getProc is kept and used. The result is 1 on either path,
// even when registration failed and was taken back.
int32_t KernovaStart(TesselGetProcFn getProc, int32_t, int32_t, int32_t) {
  {
    std::lock_guard<std::mutex> hold(S().lock);
    if (S().depth++ > 0) return 1;
    // Stored before registering, so a procedure the binder calls early can already make error
    // objects. The lock ends with this block because Register takes it too.
    S().getProc = getProc;
  }
  // Without a binder the engine starts with nothing to offer.
  if (getProc && !Register(getProc, false)) Register(getProc, true);
  return 1;
}

int32_t KernovaStop() {
  TesselGetProcFn getProc;
  {
    std::lock_guard<std::mutex> hold(S().lock);
    // A surplus stop leaves depth at 0 instead of going negative. From 2 it drops to 1 and
    // returns; from 1 it reaches 0 and the engine shuts down.
    if (S().depth == 0 || --S().depth > 0) return 1;
    getProc = S().getProc.load();
  }
  // Unregistering comes first, so the binder stops offering the interfaces before the warnings and
  // host fonts behind them are dropped.
  if (getProc) Register(getProc, true);
  DropWarnings();
  ResetHostFonts();
  std::lock_guard<std::mutex> hold(S().lock);
  // Cleared last, so that the two clean-up calls above can still reach the binder through
  // BinderProc.
  S().getProc = nullptr;
  return 1;
}

// Takes a key such as "KVFontDictInterface/GetFontName", the form ProcOf builds. It must be set
// before the first start to affect that run.
void KernovaTestDropMember(const char* interfaceAndMember) {
  std::lock_guard<std::mutex> hold(S().lock);
  if (interfaceAndMember) S().dropped.insert(interfaceAndMember);
}

void KernovaTestFailMaker(const char* member) {
  std::lock_guard<std::mutex> hold(S().lock);
  if (member) S().failing.insert(member);
  // Raised after the name is in the set, and under the lock, so a HookFails call that sees true
  // finds the name there.
  S().anyFailing.store(!S().failing.empty(), std::memory_order_release);
}

void KernovaTestRaiseRasterWarning(bool raise) {
  std::lock_guard<std::mutex> hold(S().lock);
  if (raise)
    S().failing.insert("RasterWarning");
  else
    S().failing.erase("RasterWarning");
  // Worked out from the set rather than from raise, because other members may still be set to fail
  // after this entry is erased.
  S().anyFailing.store(!S().failing.empty(), std::memory_order_release);
}

// droppedAtStart is left as it is, so members dropped from a running engine stay out until the
// next start from depth 0 takes a fresh copy.
void KernovaTestClearHooks() {
  std::lock_guard<std::mutex> hold(S().lock);
  S().dropped.clear();
  S().failing.clear();
  S().anyFailing.store(false, std::memory_order_release);
}

int32_t KernovaTestLive() {
  std::lock_guard<std::recursive_mutex> hold(S().objectsLock);
  return static_cast<int32_t>(S().objects.size());
}

// One line per live object; the text stays valid until the next call replaces it.
const char* KernovaTestAudit() {
  // Indexed by the numeric value of Kind, so the order must follow that enumeration and a new kind
  // needs its name at the same position.
  static const char* const kNames[] = {"font set", "font",     "font values", "component fonts",
                                       "encoding", "instance", "family",      "family list",
                                       "cmap",     "warning",  "other"};
  std::lock_guard<std::recursive_mutex> hold(S().objectsLock);
  std::ostringstream out;
  // In address order, as the table listed them before it was hashed.
  std::vector<Object*> listed;
  S().objects.ForEach([&](Object* o) { listed.push_back(o); });
  std::sort(listed.begin(), listed.end());
  for (Object* o : listed) {
    out << kNames[static_cast<int>(o->kind)] << " refs " << o->refs.load();
    // The cast holds because the kind was tested first.
    if (o->kind == Kind::Font) out << " " << static_cast<Font*>(o)->name;
    out << "\n";
  }
  S().audit = out.str();
  return S().audit.c_str();
}

// Finds the engine's own procedure for an "Interface/Member" key. The table is filled once, on the
// first call, and only read afterwards, so look-ups need no lock. Null tells ProcOf to fall back
// to an error procedure.
void* kernova::MemberOfKey(std::string_view key) {
  static const Members members = [] {
    Members m;
    AddFontMembers(m);
    AddFontSetMembers(m);
    AddEncodingMembers(m);
    AddCMapMembers(m);
    AddGeneratorMembers(m);
    AddTextMembers(m);
    AddProgramMembers(m);
    AddGlyphAccessMembers(m);
    AddFeatureMembers(m);
    return m;
  }();
  auto it = members.find(key);
  return it == members.end() ? nullptr : it->second;
}
