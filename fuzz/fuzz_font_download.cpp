// A fuzzed font program made into a font dict by the font engine stand-in, then downloaded by the
// job's font download, whole and glyph by glyph, as a Type 1, simple TrueType and CID font, into
// a counting stream; a small generator laid over the engine writes a line per font and glyph, or,
// with option bit 5, the stand-in's own generator writes the font's program (Type 1, CFF, CID
// CFF, Type 42, CIDFontType 2 or Type 1 made from outlines; with option bit 6 clear, for a job
// without binary data, their 7-bit forms). Afterwards every use is undefined and nothing may
// stay alive.
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "frame/binder/tessel_binding.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_client.h"
#include "frame/binder/tessel_error.h"
#include "fuzz/harness.h"
#include "platform/kernova/kernova.h"
#include "platform/kernova/testing/kernova_test_store.h"
#include "postscript/job/ps_font_download.h"
#include "postscript/job/ps_font_engine_wrappers.h"
#include "support/streams/as_stm_proc.h"

namespace {

// Lays a small font generator over the font engine and drives the job's font download through it.
// GetProc answers the binder's lookups: six members come from the functions here, the rest from
// gBinder. Generators made here are entered in gGenerators, and a call about an object outside
// that map goes on to the engine. An input becomes one font, which goes through six download
// calls, is undefined and is released; after that the map must be empty. gStandIn is set for each
// input before a generator can be made.
TesselGetProcFn gBinder = nullptr;

struct Generator {
  // The first reference belongs to the caller of NewGenerator.
  int32_t refs = 1;
  CTesselContainerRef stream;
  // Ids already written, kept until ClearIncr so that a repeated glyph adds nothing to the stream.
  std::set<int32_t> sent;
};
// Keyed by the pointer handed out, so an object can be told from the engine's own without being
// read.
std::map<KVObject, Generator*> gGenerators;

KVBaseAddRefProc gEngineAddRef = nullptr;
KVBaseReleaseProc gEngineRelease = nullptr;
// This input's generators are the stand-in's own.
bool gStandIn = false;
// The cast is unchecked, so P, the member and the type name have to agree.
template <class P>
P StandIn(const char* member, const char* type) {
  return reinterpret_cast<P>(gBinder("KVPSFontGeneratorInterface", member, type));
}

// Engine objects arrive here too, because the override answers every lookup of AddRef. For a
// generator the answer is 1, not the new count.
int32_t AddRef(KVObject object) {
  auto it = gGenerators.find(object);
  if (it == gGenerators.end()) return gEngineAddRef(object);
  ++it->second->refs;
  return 1;
}
void Release(KVObject object) {
  auto it = gGenerators.find(object);
  if (it == gGenerators.end()) return gEngineRelease(object);
  // On the last release the map entry goes as well; if it stayed, a later engine object at the
  // same address would be taken for a generator.
  if (--it->second->refs > 0) return;
  delete it->second;
  gGenerators.erase(it);
}

void Write(TesselContainer stream, const std::string& text) {
  TesselStreamRef held(stream, false);
  if (!TesselStreamRefBindSimple(held)) return;
  TesselErrorNote(
      TesselSlot<TesselSimpleStreamWriteProc>(held.Simple(), TesselSimpleStreamMethod::Write)(
          held.Get(), text.data(), static_cast<int32_t>(text.size())));
}

TesselErr NewGenerator(KVObject* out, KVObject font, TesselContainer stream, int32_t flags,
                       TesselAtom name, int32_t mode, const float* vector, int32_t axes,
                       int32_t kind, void* warning, int32_t constant, void* data) {
  // The engine's generators are not entered in gGenerators, so later calls about them miss the map
  // and are passed on as well.
  if (gStandIn)
    return StandIn<psfont_engine::NewGeneratorProc>("NewPSFontGenerator",
                                                    "KVPSFontGeneratorNewPSFontGeneratorProcV2")(
        out, font, stream, flags, name, mode, vector, axes, kind, warning, constant, data);
  auto* g = new Generator;
  g->stream.Attach(stream, false);
  *out = g;
  gGenerators[g] = g;
  return nullptr;
}
// Not switched by gStandIn: procedure sets are written here even when the engine's generators
// write the fonts.
TesselErr StreamProcSet(TesselContainer stream, int32_t kind, int32_t* vm, uint8_t) {
  Write(stream, "procset " + std::to_string(kind) + "\n");
  if (vm) *vm = 100;
  return nullptr;
}
TesselErr DownloadIncr(KVObject generator, const int32_t* ids, int32_t count,
                       const char* const* names, int32_t reserved, int32_t* vm) {
  if (!gGenerators.count(generator))
    return StandIn<psfont_engine::DownloadIncrProc>(
        "DownloadIncr", "KVPSFontGeneratorDownloadIncrProc")(generator, ids, count, names, reserved,
                                                             vm);
  Generator* g = gGenerators.at(generator);
  // No id list means the whole font: one line, whatever count says.
  if (!ids) {
    Write(g->stream.Get(), "font\n");
    if (vm) *vm = 1000;
    return nullptr;
  }
  // Ids 5, 9, 5 write two glyph lines, and the same call again writes none until ClearIncr empties
  // the set.
  for (int32_t i = 0; i < count; ++i)
    if (g->sent.insert(ids[i]).second) Write(g->stream.Get(), "glyph\n");
  return nullptr;
}
TesselErr ClearIncr(KVObject generator) {
  if (!gGenerators.count(generator))
    return StandIn<psfont_engine::ClearIncrGlyphListProc>(
        "ClearIncrGlyphList", "KVPSFontGeneratorClearIncrGlyphListProc")(generator);
  gGenerators.at(generator)->sent.clear();
  return nullptr;
}

void* GetProc(const char* interfaceName, const char* member, const char* procType) {
  // A null name counts as empty and so matches no override. The type name is not compared, only
  // passed on.
  const std::string key =
      std::string(interfaceName ? interfaceName : "") + "/" + (member ? member : "");
  if (key == "KVBaseInterface/AddRef") return reinterpret_cast<void*>(&AddRef);
  if (key == "KVBaseInterface/Release") return reinterpret_cast<void*>(&Release);
  if (key == "KVPSFontGeneratorInterface/NewPSFontGenerator")
    return reinterpret_cast<void*>(&NewGenerator);
  if (key == "KVPSFontGeneratorInterface/StreamProcSet")
    return reinterpret_cast<void*>(&StreamProcSet);
  if (key == "KVPSFontGeneratorInterface/DownloadIncr")
    return reinterpret_cast<void*>(&DownloadIncr);
  if (key == "KVPSFontGeneratorInterface/ClearIncrGlyphList")
    return reinterpret_cast<void*>(&ClearIncr);
  return gBinder(interfaceName, member, procType);
}

bool Started() {
  // Runs once; a failed start is remembered, and later inputs then return at once.
  static const bool started = [] {
    FuzzSetUp();
    setenv("LARK_FONT_DIRS", "", 1);  // no host fonts
    gBinder =
        TesselStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 1);
    if (!gBinder || !KernovaStart(gBinder, 240, 0, 0)) return false;
    // Both pointers must be set before TesselBindStart, since the overrides bound there call them
    // for engine objects.
    gEngineAddRef = reinterpret_cast<KVBaseAddRefProc>(
        gBinder("KVBaseInterface", "AddRef", "KVBaseAddRefProc"));
    gEngineRelease = reinterpret_cast<KVBaseReleaseProc>(
        gBinder("KVBaseInterface", "Release", "KVBaseReleaseProc"));
    return gEngineAddRef && gEngineRelease && TesselBindStart(&GetProc);
  }();
  return started;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!Started() || size < 2) return 0;
  const uint8_t options = data[0];
  gStandIn = (options >> 5) & 1;
  // Runs from 1 for byte 0 to 16,321 for byte 255; the added 1 keeps the block size from being
  // zero.
  const uint32_t block = 1 + data[1] * 64u;
  TesselContainer store =
      kernova_store::NewStore(std::vector<uint8_t>(data + 2, data + size), block);
  KVObject font = KVFontDictNewFont(store, nullptr, nullptr, 0);
  // Released even when no font was made; from here on this function no longer keeps the store
  // alive.
  kernova_store::ReleaseStore(store);
  if (font) {
    size_t written = 0;
    // Bytes are counted and dropped. The stream holds a pointer to written, so it is closed before
    // that variable's block ends.
    ASStm stream = ASStmOpenOnWriteProc(
        [](const uint8_t*, int32_t count, void* counter) {
          *static_cast<size_t*>(counter) += static_cast<size_t>(count);
        },
        nullptr, &written);
    PDPrintParams params{};
    params.psLevel = (options & 1) ? 1 : 3;
    params.type42Fonts = (options >> 1) & 1;
    params.cidTrueTypeFonts = (options >> 2) & 1;
    params.allowBinary = (options >> 6) & 1;
    PDPrintClient client{};
    client.params = &params;
    PSFontDownloadState state;
    state.client = &client;
    state.stream = stream;
    state.honourPermissions = (options >> 3) & 1;
    // Owned by this block, so it is released before the live engine objects are counted.
    CKVObjectRef encoding(KVEncodingNewFromPreDefEncoding(0), true);
    PSFontDownloadSource source;
    source.encoding = encoding.Get();
    PSFontEmitJobProcSets(stream, &client);
    int32_t uses = 0;
    for (ASBool cidUse : {0, 1}) {
      // Whole first, then twice by glyph, so the last call meets glyphs that the one before may
      // already have sent.
      for (ASBool whole : {1, 0, 0}) {
        ASBool generic = 0;
        uses += PSFontDownloadFontDict(&state, font, source, nullptr, cidUse, whole, &generic);
      }
      PSFontClearIncrGlyphLists(&client);
    }
    // One call more than the uses counted: 6 uses give 7 calls, and no use still gives one.
    for (int32_t i = 0; i <= uses; ++i) PSFontUndefine(&state, stream, font, 1, (options >> 4) & 1);
    FuzzCheck(PSFontDownloadTableFind(&state, font) == nullptr, "a font stayed downloaded");
    PSFontDownloadTableDestroy(&state);
    ASStmClose(stream);
  }
  // The temporary takes over the reference from KVFontDictNewFont and drops it at the end of the
  // statement, ahead of the live checks.
  CKVObjectRef{font, true};
  TesselErrorRelease(TesselTakePendingError());
  FuzzCheck(gGenerators.empty(), "generators left alive");
  FuzzCheck(KernovaTestLive() == 0, "engine objects left alive");
  return 0;
}
