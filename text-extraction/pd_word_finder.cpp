// Making and disposing of word finders, their versions, the word at an index, the memory-pressure
// hook and the finder's table entries.
#include <cstring>
#include <iterator>

#include "document/pd_catalog.h"
#include "document/pd_doc.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "support/core/as_resources.h"
#include "text-extraction/pd_word.h"
#include "text-extraction/pd_word_views.h"
#include "text-extraction/wxe_alt_text.h"
#include "text-extraction/wxe_finder_private.h"

namespace {

// Builds finders in one routine, PDWordFinderCreateCore, which the public constructors call with
// different tables, flags and output modes. What it acquires is noted in the record as it goes,
// with state bits telling owned tables from borrowed ones, so Teardown can undo a half-made finder
// as well as a finished one. The purge procedure and PDWordFinderDispose both look at useCount, so
// a list that a caller holds is not taken away. The last part maps numeric selectors to procedures
// for two function tables and passes the selectors it does not know to two further lookups.
constexpr ASUns32 kPurgePriority = 145;

// A finder made without ligatures of its own points straight at this shared array, so Teardown
// must not free the ligatures pointer.
const char* kDefaultLigatures[16] = {"fi", "fl", "ff", "ffi", "ffl", "ch", "cl", "ct",
                                     "ll", "ss", "fs", "st", "oe", "OE", nullptr, nullptr};

// Indexed by version - 1, so a version must be 1 to 4 before any lookup. Versions 1 and 2 share
// one run procedure, 3 and 4 the other. The level is what FinishPage compares with 3 to choose how
// a page is ended.
const WXEVersionEntry kVersionTable[kWXEHighestVersion] = {
    {&WXERunAddV12, 1}, {&WXERunAddV12, 2}, {&WXERunAdd, 3}, {&WXERunAdd, 4}};

// The resources of the default character type tables, by output mode.
constexpr ASInt32 kEncInfoResource = 25;
constexpr ASInt32 kPDFDocEncInfoResource = 26;
// 256 entries of 16 bits.
constexpr ASInt32 kCharTypeTableBytes = 512;

// Gives up the cached list only. It answers 0 when the list is held or there is none, and 1 after
// freeing; the finder stays usable and reads the page again at the next acquisition.
ASInt32 WXEWordListPurge(ASSize, void* clientData) {
  auto* finder = static_cast<PDWordFinder>(clientData);
  if (finder->useCount != 0 || !finder->words) return 0;
  PDWordFinderFreePageList(finder);
  return 1;
}

// A finder without a document is in no slot.
ASBool HeldByDocument(PDWordFinder finder) {
  if (!finder->doc) return false;
  for (void* slot : finder->doc->wordFinders)
    if (slot == finder) return true;
  return false;
}

// Everything the finder owns, whatever state it is in; the record last.
void Teardown(PDWordFinder f) {
  // Unregistered first, so that memory pressure during the steps below cannot call the purge
  // procedure on a half-freed record.
  ASMemUnregisterPurgeProc(&WXEWordListPurge, f);
  WXEConfigFree(f);
  ASFree(f->lineState);
  f->lineState = nullptr;
  WXEFontEncTrim(f, true);
  // With a filtered view shown, the full list waits in the saved fields; the call puts it back and
  // frees both.
  if (f->words || f->filteredView) PDWordFinderFreePageList(f);
  WXEColourTableFree(f);
  // Tables passed in by a creator have no ownership bit and are left alone.
  if (f->stateFlags & kWXEStateOwnsEncodingVector) ASFree(const_cast<char**>(f->encodingVector));
  if (f->stateFlags & kWXEStateOwnsCharTypeTable) ASFree(const_cast<ASUns16*>(f->charTypeTable));
  for (const char**& table : f->glyphNameTables) {
    ASFree(table);
    table = nullptr;
  }
  // The record starts zeroed, so poolCount is 0 when creation failed before the pool was made, and
  // the null array is not read.
  for (ASInt32 i = 0; i < f->poolCount; ++i) WXERunFree(f->pooledRuns[i]);
  ASFree(f->pooledRuns);
  // An error from the destroy is swallowed here so that the record below is still freed.
  if (f->roleMap) ASCatchToCode([&] { WXERoleMapDestroy(f->roleMap); });
  ASFree(f);
}

// The result belongs to the finder: either the loaded resource itself or a zero-filled copy.
const ASUns16* DefaultCharTypeTable(ASUns32 outputMode) {
  WXEEncInfoLink();
  ASInt32 length = 0;
  char* data = ASLoadModuleResource(
      outputMode == kWXEOutputUnicode ? kPDFDocEncInfoResource : kEncInfoResource, &length);
  // A resource of 300 bytes fails this test and gives a new table of 150 read entries followed by
  // 106 zeros.
  if (length >= kCharTypeTableBytes) return reinterpret_cast<const ASUns16*>(data);
  // A short resource still gives a whole table: the missing entries are 0.
  auto* table = static_cast<char*>(ASMalloc(kCharTypeTableBytes));
  if (!table) {
    // Nothing else refers to the loaded resource yet, so it has to go before the raise.
    ASFree(data);
    ASRaise(kASErrNoMemory);
  }
  std::memset(table, 0, kCharTypeTableBytes);
  std::memcpy(table, data, static_cast<size_t>(length));
  ASFree(data);
  return reinterpret_cast<const ASUns16*>(table);
}

// The finder's copy of the configuration; a record larger than ours is ignored.
void CopyConfig(PDWordFinder f, const PDWordFinderConfigRec* config) {
  std::memset(&f->config, 0, sizeof f->config);
  // On this path all options stay 0 and WXEConfigSet is not called.
  if (!config || config->recSize > sizeof(PDWordFinderConfigRec)) return;
  // Only the bytes given are copied, so options beyond a short record stay 0. With recSize 8,
  // noStructure and noOrderedTable are taken and the rest are 0.
  std::memcpy(&f->config, config, config->recSize);
  WXEConfigSet(f, &f->config);
}

bool ConfigSaysNoOrderedTable(const PDWordFinderConfigRec* config) {
  // The option fills bytes 6 and 7, so kEnd is 8 and a shorter record is not read for it. The
  // upper bound is the one CopyConfig uses, so a record ignored there has no effect on the
  // creation flags either.
  constexpr size_t kEnd = offsetof(PDWordFinderConfigRec, noOrderedTable) + sizeof(ASUns16);
  return config && config->recSize >= kEnd && config->recSize <= sizeof(PDWordFinderConfigRec) &&
         config->noOrderedTable;
}

// Everything that can raise after the allocation runs inside one catch, so an error leads to a
// single Teardown before it goes on to the caller. Tables passed in are borrowed and must outlive
// the finder.
PDWordFinder PDWordFinderCreateCore(const ASUns16* charTypeTable, PDDoc doc,
                                    const char** encodingVector, const char** ligatures,
                                    ASInt16 version, ASUns16 creationFlags, void* clientData,
                                    ASUns32 outputMode) {
  auto* f = static_cast<PDWordFinder>(ASMalloc(sizeof(PDWordFinderRec)));
  if (!f) ASRaise(kASErrNoMemory);
  std::memset(f, 0, sizeof *f);
  // From here on a purge may come while the record is being filled; it finds words null and does
  // nothing.
  ASMemRegisterPurgeProc(&WXEWordListPurge, f, kPurgePriority);
  const ASErrorCode code = ASCatchToCode([&] {
    f->outputMode = outputMode;
    f->highestVersion = kWXEHighestVersion;
    if (charTypeTable) {
      f->charTypeTable = charTypeTable;
    } else {
      f->charTypeTable = DefaultCharTypeTable(outputMode);
      // Set only once the table exists, so an error while loading leaves Teardown nothing to free.
      f->stateFlags |= kWXEStateOwnsCharTypeTable;
    }
    if (encodingVector) {
      f->encodingVector = encodingVector;
    } else {
      WXEGlyphNameTablesBuild(f);
      f->encodingVector = WXEDefaultEncodingVector(f);
      f->stateFlags |= kWXEStateOwnsEncodingVector;
    }
    const ASInt32 fontCache[5] = {-1, -1, 0, -1, 0};
    std::memcpy(f->fontCache, fontCache, sizeof fontCache);
    f->clientData = clientData;
    f->versionTable = kVersionTable;
    f->doc = doc;
    f->creationFlags = creationFlags;
    // The state bits of ownership and of the creator heuristic are the finder's own: a creator
    // passing them would have the finder free the creator's tables.
    f->stateFlags |= creationFlags & ~(kWXEStateCreatorRoff | kWXEStateOwnsEncodingVector |
                                       kWXEStateOwnsCharTypeTable);
    f->subVersion = 0;
    f->leftToRight = doc ? (PDDocReadsLeftToRight(doc) ? 1 : 0) : 1;
    // The default is filled in before the range check, so a stored version is 1 to 4 and fits the
    // version table.
    if (version == 0) version = PDWordFinderDefaultVersion(doc);
    if (version < 0 || version > kWXEHighestVersion) ASRaise(kASErrBadParm);
    f->version = version;
    f->lineState = static_cast<WXELineState*>(ASCallocOrRaise(1, sizeof(WXELineState)));
    f->cachedPage = -1;
    f->ligatures = ligatures ? ligatures : kDefaultLigatures;
    WXESubstitutionMapBuildBuiltIn(f);
    // Already built above when the default encoding vector was needed; with a creator's vector
    // this is the first build.
    if (!f->glyphNameTables[0]) WXEGlyphNameTablesBuild(f);
    WXEPunctAtomsFill(f);
    f->pooledRuns =
        static_cast<WXERunRec**>(ASCallocOrRaise(kWXERunPoolStart, sizeof(WXERunRec*)));
    f->poolCapacity = kWXERunPoolStart;
    f->formMatrix = {1, 0, 0, 1, 0, 0};
  });
  if (code) {
    // Fields not reached are still zero from the memset, which is what the tests in Teardown rely
    // on.
    Teardown(f);
    ASRaise(code);
  }
  return f;
}

// Runs a step on a new finder; an error disposes it and is raised again.
template <class Step>
PDWordFinder Then(PDWordFinder f, Step step) {
  if (const ASErrorCode code = ASCatchToCode([&] { step(f); })) {
    Teardown(f);
    ASRaise(code);
  }
  return f;
}

}  // namespace

// Version 4 is the one for which ReadPage tries the structure of a tagged document.
ASInt16 PDWordFinderDefaultVersion(PDDoc doc) { return !doc || PDDocIsTagged(doc) ? 4 : 3; }

PDDoc PDWordFinderGetDoc(PDWordFinder finder) { return finder ? finder->doc : nullptr; }

PDWordFinder PDWordFinderNew(PDDoc doc, const ASUns16* charTypeTable, const char** encodingVector,
                             const char** ligatures, ASInt16 version, ASUns16 flags,
                             void* clientData) {
  // A caller's encoding vector selects 8-bit output; without one the output is in host mode.
  return PDWordFinderCreateCore(charTypeTable, doc, encodingVector, ligatures, version, flags,
                                clientData, encodingVector ? kWXEOutput8Bit : kWXEOutputHost);
}

PDWordFinder PDWordFinderNewUnicode(PDDoc doc, ASInt16 version, ASUns16 flags, void* clientData) {
  return PDWordFinderCreateCore(nullptr, doc, nullptr, nullptr, version, flags, clientData,
                                kWXEOutputUnicode);
}

PDWordFinder PDWordFinderNewWithConfig(PDDoc doc, ASInt16 version, ASUns16 unicode,
                                       PDWordFinderConfig config) {
  // A version above 4 is refused before anything is allocated; a negative one passes here and is
  // refused by PDWordFinderCreateCore.
  if (version > kWXEHighestVersion) ASRaise(kASErrBadParm);
  // 0x0E holds both table bits, 0x4 and 0x8; 0x0A is the same without 0x4, the reading-order
  // table.
  const ASUns16 flags = ConfigSaysNoOrderedTable(config) ? 0x0A : 0x0E;
  PDWordFinder f = PDWordFinderCreateCore(nullptr, doc, nullptr, nullptr, version, flags, nullptr,
                                          unicode ? kWXEOutputUnicode : kWXEOutputHost);
  return Then(f, [&](PDWordFinder made) { CopyConfig(made, config); });
}

PDWordFinder PDWordFinderNewLike(PDWordFinder other) {
  if (!other) return nullptr;
  // The other finder's tables, ligatures and client data are not carried over: the new finder
  // makes or takes the defaults, so neither depends on the other's lifetime.
  PDWordFinder f = PDWordFinderCreateCore(nullptr, other->doc, nullptr, nullptr, other->version,
                                          static_cast<ASUns16>(other->creationFlags), nullptr,
                                          other->outputMode);
  return Then(f, [&](PDWordFinder made) { CopyConfig(made, &other->config); });
}

void PDWordFinderDispose(PDWordFinder finder) {
  // A finder in a slot has to be taken out of it before this call, as DocFinderFromSlot does.
  if (!finder || finder->useCount > 0 || HeldByDocument(finder)) return;
  Teardown(finder);
}

PDWord PDWordFinderGetWordAt(PDWordFinder finder, ASInt32 index) {
  if (!finder) ASRaise(kASErrBadParm);
  // Negative indexes are turned away before the cast to unsigned below.
  if (!finder->words || index < 0 || index >= PDWordFinderWordCount(finder)) return nullptr;
  return static_cast<PDWord>(ASPtrArrayGet(finder->words, static_cast<ASUns32>(index)));
}

ASInt16 PDWordFinderGetVersion(PDWordFinder finder) {
  return finder ? finder->version : kWXEHighestVersion;
}

void PDWordFinderGetVersions(PDWordFinder finder, ASInt16* version, ASInt16* subVersion) {
  if (version) *version = finder ? finder->version : kWXEHighestVersion;
  if (subVersion) *subVersion = finder ? static_cast<ASInt16>(finder->subVersion) : 0;
}

void PDWordFinderSetVersions(PDWordFinder finder, ASInt16 version, ASInt16 subVersion) {
  // A list, even one merely cached, was built by the old version's rules, so the change is
  // silently refused while one exists.
  if (!finder || finder->useCount != 0 || finder->words) return;
  // Here an out-of-range version is no error: 0 or 7 becomes version 4 with sub-version 0. Version
  // 2 caps its sub-version, so (2, 5) is stored as (2, 3).
  if (version < 1 || version > kWXEHighestVersion) {
    version = kWXEHighestVersion;
    subVersion = 0;
  } else if (version == 2 && subVersion > 3) {
    subVersion = 3;
  }
  finder->version = version;
  finder->subVersion = static_cast<ASUns16>(subVersion);
}

void PDWordFinderSetProgressProc(PDWordFinder finder, ASUns32 interval,
                                 PDWordFinderProgressProc proc, void* clientData) {
  if (!finder) return;
  finder->progressProc = proc;
  finder->progressData = clientData;
  finder->progressInterval = interval;
  // ReadPage sets the first deadline when a page starts; until then a deadline of 0 counts as
  // passed.
  finder->nextProgressTime = 0;
}

namespace {

// Stores procedures of different signatures under one pointer type; whoever fetches one must cast
// it back to its real signature before calling.
template <class Fn>
constexpr ASFuncTableProc P(Fn* fn) {
  return reinterpret_cast<ASFuncTableProc>(fn);
}

struct Entry {
  ASUns32 selector;
  ASFuncTableProc proc;
};

// Selectors are unique only within their own table: 234 is PDWordFinderDispose here and
// PDPageGetAltTextAtPoint in kCoreTool.
const Entry kPDModel[] = {
    {99, P(&PDDocGetSharedWordFinder)},
    {100, P(&PDWordFinderNew)},
    {101, P(&PDWordFinderGetWordAt)},
    {102, P(&PDTextInsertWordSpaces)},
    {231, P(&PDWordFinderAcquirePageWords)},
    {232, P(&PDWordFinderGetVersion)},
    {233, P(&PDWordFinderReleasePageWords)},
    {234, P(&PDWordFinderDispose)},
    {235, P(&PDWordFinderForEachWord)},
    {236, P(&PDWordGetLength)},
    {237, P(&PDWordGetText)},
    {238, P(&PDWordGetFlags)},
    {239, P(&PDWordGetCharTypes)},
    {240, P(&PDWordGetContentOffset)},
    {241, P(&PDWordGetExtraCount)},
    {242, P(&PDWordGetStyleStarts)},
    {243, P(&PDWordGetStyleAt)},
    {244, P(&PDWordGetNumQuads)},
    {245, P(&PDWordGetNthQuad)},
    {246, P(&PDWordHasQuadList)},
    {247, P(&PDTextStripWordPunctuation)},
    {248, P(&PDWordGetCleanText)},
    {249, P(&PDStyleGetFont)},
    {250, P(&PDStyleGetTextScale)},
    {251, P(&PDStyleGetColor)},
    {307, P(&PDWordFinderNewUnicode)},
    {384, P(&PDWordFinderNewWithConfig)},
    {385, P(&PDWordGetCharContentOffset)},
    {386, P(&PDWordGetCharQuad)},
    {387, P(&PDWordGetNumCodes)},
    {388, P(&PDWordGetCodeStart)},
    {389, P(&PDWordToText)},
    {390, P(&PDWordGetEscapeKinds)},
    {391, P(&PDWordGetFlagWord)},
    {493, P(&PDWordFinderAcquireVisiblePageWords)},
    {494, P(&PDWordIsVisibleInContext)},
    {495, P(&PDWordIsVisibleByMembership)},
    {496, P(&PDWordFinderForEachVisibleWord)},
};
const Entry kCoreTool[] = {
    {42, P(&PDWordFinderGetVersions)},
    {43, P(&PDWordFinderSetVersions)},
    {94, P(&PDWordGetFlags2)},
    {95, P(&PDWordGetEscapeBytes)},
    {163, P(&PDWordFinderSetProgressProc)},
    {210, P(&PDWordGetStructInfo)},
    {234, P(&PDPageGetAltTextAtPoint)},
    {262, P(&PDWordSetFlags)},
};

template <size_t N>
ASFuncTableProc Find(const Entry (&entries)[N], ASUns32 selector) {
  for (const Entry& e : entries)
    if (e.selector == selector) return e.proc;
  return nullptr;
}

}  // namespace

ASFuncTableProc PDWordFinderPDModelEntry(ASUns32 selector) {
  // Entries here win over one with the same selector in the further lookup.
  if (ASFuncTableProc proc = Find(kPDModel, selector)) return proc;
  return WXEMorePDModelEntry(selector);
}
ASFuncTableProc PDWordFinderCoreToolEntry(ASUns32 selector) {
  if (ASFuncTableProc proc = Find(kCoreTool, selector)) return proc;
  return WXEMoreCoreToolEntry(selector);
}
