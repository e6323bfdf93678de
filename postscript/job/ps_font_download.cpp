// Font download through the font engine.
#include "postscript/job/ps_font_download.h"

#include <cstring>
#include <string>
#include <vector>

#include "fonts/model/engine/engine_queries.h"
#include "fonts/model/pd_font.h"
#include "frame/binder/tessel_client.h"
#include "support/streams/as_stm_formatter.h"

using Tessel_NT_MT::CKVFontDict;
using Tessel_NT_MT::CTesselError;

namespace {

// Buffers that take a name are declared one byte longer than this, so a name cut to 128 bytes
// still has room for its terminator.
constexpr ASInt32 kNameMax = 128;
constexpr ASUns16 kDownloadBuckets = 113;

// The engine's PostScript goes through this into the state's current output stream.
class FontPSEmitStreamAdaptor : public Tessel_NT_MT::TesselClientSimpleStream {
 public:
  // The owner is borrowed. The adaptor keeps the state, not the stream in it, so a generator kept
  // for later glyphs writes to whatever state->stream is at that time.
  explicit FontPSEmitStreamAdaptor(PSFontDownloadState* owner) : owner_(owner) {}
  // The engine has nothing to read here: a read reports zero bytes and success.
  CTesselError Read(int32_t* outCount, void*, int32_t) override {
    if (outCount) *outCount = 0;
    return {};
  }
  CTesselError Write(const void* buffer, int32_t count) override {
    // Without a stream the bytes are dropped and the engine is told all went well. The count test
    // must come before the cast below, where -1 would turn into 4294967295.
    if (!HasOutput() || count <= 0) return {};
    // A failing job stream must not unwind through the engine.
    try {
      ASStmWrite(buffer, 1, static_cast<uint32_t>(count), owner_->stream);
    } catch (...) {
      // The engine gets the failure as an error value, so it can end its own call in the normal
      // way.
      return TesselCoreError(1);
    }
    return {};
  }
  bool HasOutput() const { return owner_ && owner_->stream; }

 private:
  PSFontDownloadState* owner_;
};

// The binder stream over a new adaptor; empty when the binder cannot make one.
TesselContainer NewEmitStream(PSFontDownloadState* state) {
  return TesselNewClientSimpleStream(new FontPSEmitStreamAdaptor(state));
}

void ReleaseStream(TesselContainer stream) {
  CTesselContainerRef held;
  // Attach with true takes over the caller's reference instead of adding one, so the end of this
  // scope drops it.
  held.Attach(stream, true);
}

ASInt32 LanguageLevel(const PSFontDownloadState* state) {
  // Without a client or print parameters the job counts as level 2.
  const PDPrintParams* params = state->client ? state->client->params : nullptr;
  return params ? params->psLevel : 2;
}
bool Type42Option(const PSFontDownloadState* state) {
  const PDPrintParams* params = state->client ? state->client->params : nullptr;
  return params && params->type42Fonts != 0;
}
// The generator's option flag asks the engine for font programs in 7-bit form: set for jobs that
// must stay clean of 8-bit bytes, and for level 1 jobs, whose interpreters have no font sets to
// read CFF programs (their 7-bit forms are Type 1 fonts).
bool GeneratorOption(const PSFontDownloadState* state) {
  const PDPrintParams* params = state->client ? state->client->params : nullptr;
  // The state's own flag is enough. Without print parameters it alone decides.
  return state->generatorOption || (params && (params->allowBinary == 0 || params->psLevel <= 1));
}
bool CIDTrueTypeOption(const PSFontDownloadState* state) {
  const PDPrintParams* params = state->client ? state->client->params : nullptr;
  return params && params->cidTrueTypeFonts != 0;
}

void AddVM(PSFontDownloadState* state, ASInt32 vm) {
  if (state->client) state->client->vmUsed += vm;
}

bool IsType1Like(ASInt32 technology) { return technology == kPSFontTechType1; }

// The false in these three wrappers makes the temporary handle take its own reference, so the
// caller's reference on font is left as it was.
ASInt32 Technology(KVObject font) { return font_engine::Technology(CKVFontDict(font, false)); }
ASInt32 Permissions(KVObject font) { return font_engine::Permissions(CKVFontDict(font, false)); }
CKVFontDict Shadow(KVObject font) { return font_engine::ShadowFont(CKVFontDict(font, false)); }

// The font's PostScript name, cut to kNameMax bytes.
void CopyName(KVObject font, char (&name)[kNameMax + 1]) {
  const std::string text = font_engine::Name(CKVFontDict(font, false));
  // A name of 130 bytes gives n = 128 and the terminator goes to name[128], the last byte of the
  // buffer.
  const size_t n = text.size() < static_cast<size_t>(kNameMax) ? text.size() : kNameMax;
  std::memcpy(name, text.data(), n);
  name[n] = 0;
}

// The whole font (no glyph list) into a generator; VM added to vm. False when the engine could
// not send the font: the job must not go on to name a font it never defined.
bool DownloadWhole(KVObject generator, ASInt32 count, ASInt32* vm) {
  int32_t reported = 0;
  const bool sent =
      KVPSFontGeneratorDownloadIncrChecked(generator, nullptr, count, nullptr, &reported) != 0;
  *vm += reported;
  return sent;
}

}  // namespace

// Sends one engine procset at most once per job. The bit is translated to the engine's own kind
// number, and an unknown bit answers 0. Known bits answer 1 even if there is no stream, so code
// that depends on a procset tests procsetBits rather than this result.
ASBool PSFontStreamEngineProcSet(PSFontDownloadState* state, ASUns32 bit, ASInt32 languageLevel,
                                 ASStm stream) {
  ASInt32 kind;
  switch (bit) {
    case 1:
      kind = 3;
      break;
    case 2:
      kind = 0;
      break;
    case 4:
      kind = 2;
      break;
    case 8:
      kind = 4;
      break;
    default:
      return 0;
  }
  // A null stream leaves the bit clear, so a later call with a stream can still send the procset.
  if ((state->procsetBits & bit) != 0 || !stream) return 1;
  // The adaptor writes to state->stream, so the target is swapped in for the engine call and the
  // previous stream is put back afterwards.
  ASStm saved = state->stream;
  state->stream = stream;
  TesselContainer wrapped = NewEmitStream(state);
  int32_t vm = 0;
  KVPSFontGeneratorStreamProcSet(wrapped, kind, &vm, languageLevel == 1);
  ReleaseStream(wrapped);
  state->stream = saved;
  state->procsetBits |= bit;
  if (state->client) state->client->vmUsed = vm;
  return 1;
}

// Decides how a font is defined, and PSFontDownloadFontDict and PSFontUndefine must get the same
// answer for the same font, or the wrong resources are undefined. A Type 1 technology font needs
// both cidUse 2 and a CFF program: with cidUse 1 it goes as a simple font. Other technologies go
// as CIDFonts for any nonzero cidUse.
bool PSFontSentAsCIDFont(KVObject font, ASBool cidUse) {
  if (!cidUse) return false;
  const ASInt32 technology = Technology(font);
  if (technology != kPSFontTechType1) return true;
  return cidUse == kPSFontCIDFontUse && KVFontDictIsCFF(font);
}

// Chooses procsets by the font's technology and cidUse and sends those the job lacks. The
// conditions mirror the branches of PSFontDownloadFontDict, which calls this before it makes a
// generator, so a new kind of download needs its procset here too.
ASBool PSFontEmitEngineProcSets(PSFontDownloadState* state, KVObject font, ASBool cidUse,
                                ASInt32 languageLevel) {
  ASStm stream = state->stream;
  auto step = [&](ASUns32 bit) {
    return PSFontStreamEngineProcSet(state, bit, languageLevel, stream);
  };
  switch (Technology(font)) {
    case kPSFontTechType1: {
      ASBool result = step(2);
      if (PSFontSentAsCIDFont(font, cidUse)) result = step(1) && result;
      // A shadow font marks a multiple-master instance, whose base needs the extra procset 8.
      if (Shadow(font).IsSet()) result = step(8);
      return result;
    }
    case kPSFontTechTrueType:
      if (cidUse) {
        ASBool result = step(1);
        // Bit 4 joins bit 1 when the CID TrueType option is on, the case in which the generator
        // gets mode 3 instead of 2.
        if (CIDTrueTypeOption(state)) result = step(4) && result;
        return result;
      }
      // Without the Type 42 option a simple TrueType font needs none of these procsets.
      return Type42Option(state) ? step(4) : 1;
    case kPSFontTechCID:
    case kPSFontTechCID2:
      return step(2) && step(1) && step(8);
    default:
      return 1;
  }
}

// Starts the VM count of the job at zero and leaves state->stream pointing at stream. Bit 8 is
// left out: PSFontEmitEngineProcSets sends it when a font calls for it.
ASBool PSFontEmitJobProcSets(ASStm stream, PDPrintClient* client) {
  PSFontDownloadState* state = client ? client->fontState : nullptr;
  if (!state) return 0;
  client->vmUsed = 0;
  state->stream = stream;
  const ASInt32 level = LanguageLevel(state);
  ASBool result = 0;
  for (ASUns32 bit : {1u, 2u, 4u}) result = PSFontStreamEngineProcSet(state, bit, level, stream);
  // The procset calls count VM on the state's own client, so a different client passed in gets the
  // figure copied.
  if (state->client && state->client != client) client->vmUsed = state->client->vmUsed;
  return result;
}

ASBool PSFontPermitsDownload(KVObject font, const PSFontDownloadState* state) {
  if (!state->honourPermissions) return 1;
  // Permission mask 4 is looked at only when the state honours permissions. The CID branch of the
  // download tests mask 2 separately, whatever that setting is.
  return (Permissions(font) & 4) != 0;
}

// Rough VM from the glyph count. A Type 1 font of 300 glyphs gives (300 + 200) * 100 = 50000, and
// a CID font of 1000 glyphs gives (1000 + 40) * 500 = 520000. Without counting, both formulas give
// 20000. Other technologies give 0.
ASInt32 PSFontEstimateVM(KVObject font, ASBool countGlyphs, ASBool cidUse, ASBool type42) {
  (void)type42;
  const ASInt32 technology = Technology(font);
  // The sum is kept in 64 bits because the product can pass the 32-bit range from about 4.29
  // million glyphs at 500 bytes. The return clamps it.
  ASInt64 n = countGlyphs ? font_engine::NumGlyphs(CKVFontDict(font, false)) : 0;
  if (n < 0) n = 0;
  ASInt64 vm = 0;
  switch (technology) {
    case kPSFontTechType1:
      vm = (n + 200) * 100;
      break;
    case kPSFontTechTrueType:
      vm = cidUse ? (n + 40) * 500 : (n + 200) * 100;
      break;
    case kPSFontTechCID:
    case kPSFontTechCID2:
      vm = (n + 40) * 500;
      break;
    default:
      vm = 0;
      break;
  }
  return vm > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<ASInt32>(vm);
}

// Turns the 256 one-byte codes into a glyph list through a font instance and hands it to the
// generator in one incremental call. With wholeFontFirst, a call without a glyph list goes first
// and must succeed. Without an encoding or an instance the list stays empty, but the calls are
// still made.
ASBool PSFontDownloadEncodingGlyphs(KVObject font, ASBool wholeFontFirst, KVObject generator,
                                    ASBool* genericFailure, const PSFontDownloadSource& source) {
  int32_t ids[256];
  const char* names[256];
  int32_t count = 0;
  const char* const* glyphNames = source.glyphNames;
  // Names from the source win. If the engine font supplies none either, the list goes by glyph id
  // alone.
  if (!glyphNames && source.namesFont) glyphNames = EngineFontGlyphNames(source.namesFont);
  const bool withNames = glyphNames != nullptr;
  if (source.encoding) {
    CKVObjectRef instance = KVFontInstanceNew(font, source.vertical ? 1 : 0, source.encoding);
    if (instance.IsSet()) {
      const char* fallback = source.notdefDefault ? ".notdef" : "space";
      bool notdefTaken = false;
      int32_t notdefId = -1;
      for (uint32_t code = 0; code < 256; ++code) {
        const int32_t id = KVFontInstanceGetGlyphID(instance.Get(), code);
        if (withNames) {
          // Unmapped codes tend to share one glyph, so it is listed once. If codes 0 and 1 give id
          // 0 and code 32 gives id 3, the list holds 0 and 3. Other repeated ids stay, since two
          // codes may name the same glyph differently. A code adds at most one entry, so 256 slots
          // are enough.
          if ((id == 0 || id == notdefId) && notdefTaken) continue;
          const char* name = glyphNames[code] ? glyphNames[code] : fallback;
          ids[count] = id;
          names[count] = name;
          ++count;
          // A nonzero id whose name contains ".notdef" also counts as the missing glyph. Its id is
          // remembered so that later codes with it are skipped, as are later codes with id 0.
          if (id == 0 || std::strstr(name, ".notdef")) {
            notdefTaken = true;
            notdefId = id;
          }
        } else if (id != 0 || !notdefTaken) {
          // Without names, id 0 is listed once and nonzero ids are listed as often as codes select
          // them.
          ids[count++] = id;
          if (id == 0) notdefTaken = true;
        }
      }
    }
  }
  if (!generator) return 0;
  if (wholeFontFirst) {
    // Drops an error still pending from earlier calls, so it cannot be taken for a failure of this
    // download.
    TesselErrorRelease(TesselTakePendingError());
    CTesselError caught;
    if (!KVPSFontGeneratorDownloadIncrChecked(generator, nullptr, 1, nullptr, nullptr, &caught)) {
      // Just this component, code and exact text count as the generic failure that the caller may
      // retry. Other failures leave *genericFailure untouched, so the caller must set it to 0
      // beforehand.
      if (genericFailure && caught.IsComponentError("VAV", 0) &&
          std::strcmp(caught.what(), "KV generic: Download failed") == 0)
        *genericFailure = 1;
      return 0;
    }
    if (genericFailure) *genericFailure = 0;
  }
  return KVPSFontGeneratorDownloadIncrChecked(generator, ids, count, withNames ? names : nullptr,
                                              nullptr);
}

PSFontDownloadEntry* PSFontDownloadTableFind(PSFontDownloadState* state, KVObject font) {
  if (!state->downloadTable || !font) return nullptr;
  // The key is the handle itself, so two handles match only if they are the same font dict. The
  // result points into the table and is good until the entry is removed.
  return static_cast<PSFontDownloadEntry*>(ASHashTableFind(state->downloadTable, &font));
}

void PSFontDownloadTableAdd(PSFontDownloadState* state, KVObject font, KVObject generator) {
  if (PSFontDownloadEntry* entry = PSFontDownloadTableFind(state, font)) {
    ++entry->uses;
    return;
  }
  if (!state->downloadTable)
    state->downloadTable = ASHashTableNew(kDownloadBuckets, sizeof(KVObject),
                                          sizeof(PSFontDownloadEntry), nullptr, nullptr);
  PSFontDownloadEntry entry{1, nullptr};
  // Both references sit in local holders until the table has the entry. If the add throws, the
  // holders drop them; after it succeeds, Detach leaves them to the table.
  CKVObjectRef kept(generator, false);
  CKVObjectRef key(font, false);
  entry.generator = kept.Get();
  ASHashTableAdd(state->downloadTable, &font, &entry);
  kept.Detach();
  key.Detach();
}

// Drops one use and, at the last use or when forced, the generator. With uses 2, the first call
// leaves 1 and the generator, and the second drops it. The entry itself stays in the table until
// RemoveEntry, so the caller may still read its uses.
void PSFontDownloadTableRelease(PSFontDownloadEntry* entry, ASBool force) {
  if (!entry) return;
  if (entry->uses > 0) --entry->uses;
  if (entry->generator && (force || entry->uses == 0)) {
    entry->uses = 0;
    CKVObjectRef dropped(entry->generator, true);
    // Cleared so that a second release of the same entry does not drop the reference again.
    entry->generator = nullptr;
  }
}

namespace {

// Releases the entry and the table's reference on the key, and removes it.
void RemoveEntry(PSFontDownloadState* state, KVObject font, PSFontDownloadEntry* entry) {
  // The order matters: the entry lives in the table, so its generator goes before the removal, and
  // the key's reference goes last because the removal still looks the font up by its handle.
  PSFontDownloadTableRelease(entry, 1);
  ASHashTableRemove(state->downloadTable, &font);
  CKVObjectRef dropped(font, true);
}

}  // namespace

void PSFontDownloadTableDestroy(PSFontDownloadState* state) {
  if (!state->downloadTable) return;
  // The keys are collected first, since removing entries while the table is being walked would
  // change it underneath the enumeration.
  std::vector<KVObject> keys;
  ASHashTableEnum(
      state->downloadTable,
      [](void* data, void* key, void*) -> ASInt32 {
        static_cast<std::vector<KVObject>*>(data)->push_back(*static_cast<KVObject*>(key));
        return 1;
      },
      &keys);
  for (KVObject font : keys) RemoveEntry(state, font, PSFontDownloadTableFind(state, font));
  ASHashTableDestroy(state->downloadTable);
  // A repeated call then does nothing, and a later add makes a fresh table.
  state->downloadTable = nullptr;
}

// Sends a font on first use and records it. A font already in the table gains a use and, where its
// generator was kept, just the glyphs of this source. A new font has its procsets sent, then a
// generator made and run by technology, and is entered in the table only after that succeeded. The
// caller must have set state->stream. On a 0 answer generatorOut is empty.
ASBool PSFontDownloadFontDict(PSFontDownloadState* state, KVObject font,
                              const PSFontDownloadSource& source, CKVObjectRef* generatorOut,
                              ASBool cidUse, ASBool wholeFont, ASBool* genericFailure) {
  CKVObjectRef unused;
  CKVObjectRef& keptOut = generatorOut ? *generatorOut : unused;
  keptOut.Reset();
  const ASInt32 technology = Technology(font);
  if (!font || !PSFontPermitsDownload(font, state)) return 0;
  const bool cff = KVFontDictIsCFF(font);

  if (PSFontDownloadEntry* entry = PSFontDownloadTableFind(state, font)) {
    keptOut = CKVObjectRef(entry->generator, false);
    ++entry->uses;
    // No kept generator means the font went out complete, so there is nothing to add. A whole-font
    // request on a known font sends nothing more either.
    if (!wholeFont && entry->generator &&
        (technology == kPSFontTechType1 || (technology == kPSFontTechTrueType && !cidUse))) {
      if (!PSFontDownloadEncodingGlyphs(font, cff, entry->generator, nullptr, source)) {
        keptOut.Reset();
        // Takes back the use counted above, as this caller did not get the font.
        PSFontDownloadTableRelease(entry, 0);
        return 0;
      }
    }
    return 1;
  }

  const ASInt32 level = LanguageLevel(state);
  const bool type42 = Type42Option(state);
  // Flag 1 asks for 7-bit programs and flag 8 goes with level 1 jobs and Type 1 technology. A CFF
  // font of Type 1 technology in a level 2 job thus gets 8 | 1 = 9, and in a level 3 job that
  // allows binary data and has generatorOption off just 8.
  ASInt32 flags = GeneratorOption(state) ? 1 : 0;
  if (level <= 1 || IsType1Like(technology)) flags |= 8;
  // FontSetInit and the binary CFF that StartData reads are level 3: a level-2 job takes a CFF
  // program in its 7-bit forms (a Type 1 font, or a CIDFontType 0 font, of its outlines).
  if (level == 2 && cff) flags |= 1;
  // A name-keyed CFF program under a Type 0 font goes as a CIDFont keyed by glyph id (mode 2).
  const bool cffAsCID = technology == kPSFontTechType1 && PSFontSentAsCIDFont(font, cidUse);
  const bool cidBranch = technology == kPSFontTechCID ||
                         (technology == kPSFontTechTrueType && cidUse) || cffAsCID;
  // A TrueType font in CID use gets 3 with the CID TrueType option and 2 without. Otherwise the
  // Type 42 option chooses between 1 and 0.
  const ASInt32 mode = (technology == kPSFontTechTrueType && cidUse)
                           ? (CIDTrueTypeOption(state) ? 3 : 2)
                       : cffAsCID ? 2
                                  : (type42 ? 1 : 0);
  // Procsets must precede the font in the output, because the font's PostScript relies on them.
  if (!PSFontEmitEngineProcSets(state, font, cidUse, level)) return 0;

  TesselContainer stream = NewEmitStream(state);
  // Drops this function's reference on the stream at whichever return is taken.
  struct StreamHold {
    TesselContainer stream;
    ~StreamHold() { ReleaseStream(stream); }
  } streamHold{stream};

  ASInt32 vm = 0;
  // Set when the VM reported by the engine stands for the whole font. The estimate at the end then
  // leaves the glyphs out.
  bool wholeWithVM = false;
  CKVObjectRef kept;
  if (technology == kPSFontTechType1 && !cffAsCID) {
    CKVFontDict shadow = Shadow(font);
    if (shadow.IsSet()) {
      // A multiple-master instance: the base font once per job, then the instance.
      if (PSFontDownloadEntry* base = PSFontDownloadTableFind(state, shadow.Get())) {
        // The base is already in the job, so this instance just adds a use to it.
        ++base->uses;
      } else {
        const KVGeneratorWarning none;
        CKVObjectRef generator =
            KVPSFontGeneratorNew(shadow.Get(), stream, flags, 0, nullptr, 0, 0, none);
        const bool sent = generator.IsSet() && DownloadWhole(generator.Get(), 1, &vm);
        // The base is entered without a generator, since no further glyphs are sent for it.
        PSFontDownloadTableAdd(state, shadow.Get(), nullptr);
        if (!sent) return 0;
        char name[kNameMax + 1];
        CopyName(shadow.Get(), name);
        vm += std::strstr(name, "Serif") ? 100509 : 80106;
      }
      CKVObjectRef instance =
          KVPSFontGeneratorNew(font, stream, flags, mode, nullptr, 0, 1, source.warning);
      if (!instance.IsSet() || !DownloadWhole(instance.Get(), 1, &vm)) return 0;
      // This fixed charge puts vm above the 10000 limit tested at the end, so an instance gets no
      // estimate on top.
      vm += 20000;
    } else {
      float vector[4] = {0, 0, 0, 0};
      ASInt32 axes = KVFontDictGetNumDesignAxes(font);
      // The axis count is held to 0 to 4, the size of vector.
      if (axes > 4) axes = 4;
      if (axes < 0) axes = 0;
      if (axes > 0) {
        KVFontDictGetDefaultDesignVector(font, vector);
        // The font's own coordinates replace the defaults axis by axis, converted from 16.16 fixed
        // point: 26214400 / 65536 = 400. With two axes and one coordinate, the second axis keeps
        // its default.
        for (ASInt32 i = 0; i < axes && i < source.designCount && source.designCoords; ++i)
          vector[i] = static_cast<float>(source.designCoords[i]) / 65536.0f;
      }
      // A lambda because the CFF path may need a second, unused generator with the same settings.
      auto make = [&] {
        return KVPSFontGeneratorNew(font, stream, flags, mode, axes > 0 ? vector : nullptr, axes, 2,
                                    source.warning);
      };
      CKVObjectRef generator = make();
      if (!generator.IsSet()) return 0;
      if (wholeFont) {
        if (!DownloadWhole(generator.Get(), 0, &vm)) return 0;
        wholeWithVM = true;
        kept = generator;
      } else if (cff) {
        ASBool generic = 0;
        if (!PSFontDownloadEncodingGlyphs(font, 1, generator.Get(), &generic, source)) {
          // The caller sees 1 here even if the whole-font retry below succeeds, and 0 when the
          // failure was of another kind.
          if (genericFailure) *genericFailure = generic;
          if (!generic) return 0;
          // The engine could not send the font piecewise: once more, whole, from a fresh start.
          generator = make();
          if (!generator.IsSet() || !DownloadWhole(generator.Get(), 0, &vm)) return 0;
          wholeWithVM = true;
        } else if (genericFailure) {
          *genericFailure = 0;
        }
        kept = generator;
      } else {
        int32_t reported = 0;
        // A Type 1 font that is not CFF is sent without a glyph list and its generator is not
        // kept. The table entry then has a null generator, and later uses send nothing.
        if (!KVPSFontGeneratorDownloadIncrChecked(generator.Get(), nullptr, 1, nullptr, &reported))
          return 0;
        vm += reported;
        wholeWithVM = true;
      }
    }
  } else if (technology == kPSFontTechTrueType && !cidUse) {
    // The procset call answers 1 even if nothing could be sent, so the bit itself is tested before
    // a Type 42 font relies on it.
    if (type42 && (state->procsetBits & 4) == 0) return 0;
    CKVObjectRef generator =
        KVPSFontGeneratorNew(font, stream, flags, mode, nullptr, 0, 2, source.warning);
    if (!generator.IsSet()) return 0;
    if (wholeFont) {
      if (!DownloadWhole(generator.Get(), 0, &vm)) return 0;
      wholeWithVM = true;
    } else if (!PSFontDownloadEncodingGlyphs(font, 0, generator.Get(), nullptr, source)) {
      return 0;
    }
    kept = generator;
  } else if (cidBranch) {
    if ((Permissions(font) & 2) == 0 || (state->procsetBits & 1) == 0) return 0;
    CKVObjectRef generator =
        KVPSFontGeneratorNew(font, stream, flags, mode, nullptr, 0, 2, source.warning);
    if (!generator.IsSet() || !DownloadWhole(generator.Get(), wholeFont ? 0 : 1, &vm)) return 0;
    // For a partial download the reported VM does not cover the glyphs still to come, so a small
    // figure is topped up with a glyph-based estimate.
    wholeWithVM = wholeFont != 0;
    kept = generator;
  } else {
    return 0;
  }

  PSFontDownloadTableAdd(state, font, kept.Get());
  // A report of 10000 or less is treated as incomplete. A Type 1 font sent whole that reports 6000
  // gets 20000 more, 26000 in total. A CFF font sent by glyphs reports nothing here, so with 300
  // glyphs it counts 50000.
  if (vm <= 10000) vm += PSFontEstimateVM(font, !wholeWithVM, cidUse, type42);
  AddVM(state, vm);
  keptOut = kept;
  return 1;
}

// Undoes one download. A font that is not in the table answers 1 and writes nothing. cidUse must
// be the value used for the download, since it decides which resources are undefined.
ASBool PSFontUndefine(PSFontDownloadState* state, ASStm stream, KVObject font, ASBool emit,
                      ASBool cidUse) {
  PSFontDownloadEntry* entry = PSFontDownloadTableFind(state, font);
  if (!entry) return 1;
  PSFontDownloadTableRelease(entry, 0);
  // Other users still hold the font, so its definition stays in the job.
  if (entry->uses != 0) return 1;
  if (emit && stream) {
    char name[kNameMax + 1];
    CopyName(font, name);
    // A CID download defined two resources. For a font named Abc, CIDFont Abc is undefined first,
    // then the name is extended and the shared code below undefines Font Abc-Identity-H.
    if (PSFontSentAsCIDFont(font, cidUse)) {
      ASStmPutPSName(stream, name, static_cast<uint32_t>(std::strlen(name)), false, false);
      ASStmPutString(stream, "/CIDFont _pdfUndefineResource\n");
      const size_t used = std::strlen(name);
      // The limit counts the bytes already used, so name plus suffix stays within 128 bytes and
      // the terminator.
      std::strncat(name, "-Identity-H", kNameMax - used);
    }
    ASStmPutPSName(stream, name, static_cast<uint32_t>(std::strlen(name)), false, false);
    ASStmPutString(stream, "/Font _pdfUndefineResource\n");
    if (std::strcmp(name, "MorvaSansMM") == 0 || std::strcmp(name, "MorvaSerifMM") == 0)
      ASStmPutString(stream, "/@SUB /Font _pdfUndefineResource\n");
  }
  // Comes last, because it drops the table's reference on font, whose name was read above.
  RemoveEntry(state, font, entry);
  return 1;
}

// Empties the glyph lists of the kept generators. The entries, their uses and the generators stay
// in the table.
void PSFontClearIncrGlyphLists(PDPrintClient* client) {
  PSFontDownloadState* state = client ? client->fontState : nullptr;
  if (!state || !state->downloadTable) return;
  ASHashTableEnum(
      state->downloadTable,
      [](void*, void*, void* value) -> ASInt32 {
        auto* entry = static_cast<PSFontDownloadEntry*>(value);
        if (entry->generator) KVPSFontGeneratorClearIncrGlyphList(entry->generator);
        return 1;
      },
      nullptr);
}

void PSFontEmitSelectFont(ASStm stream, const float matrix[6], const char* fontName) {
  const char* name = fontName ? fontName : "";
  ASStmPutPSName(stream, name, static_cast<uint32_t>(std::strlen(name)), false, false);
  const float a = matrix[0], b = matrix[1], c = matrix[2], d = matrix[3];
  const float tx = matrix[4], ty = matrix[5];
  // A plain scaling takes the short form: {12, 0, 0, -12, 0, 0} writes size 12. With {10, 0, 0,
  // -12, 0, 0} the scales differ, so the array form writes 10 0 0 12 0 0. Negating c and d turns
  // the downward y axis up.
  if (a == -d && b == 0 && c == 0 && tx == 0 && ty == 0) {
    ASStmPrintf(stream, "%F selectfont\n", static_cast<double>(a));
  } else {
    ASStmPrintf(stream, "[%F %F %F %F %F %F] selectfont\n", static_cast<double>(a),
                static_cast<double>(b), static_cast<double>(-c), static_cast<double>(-d),
                static_cast<double>(tx), static_cast<double>(ty));
  }
}

ASBool PSFontUndefineResourceName(ASStm stream, const char* name, ASInt32 languageLevel) {
  // Resources, and so the operator that undefines them, belong to level 2 and higher.
  if (languageLevel < 2) return 0;
  ASStmPutPSName(stream, name, static_cast<uint32_t>(std::strlen(name)), false, false);
  ASStmPutString(stream, "/Font _pdfUndefineResource\n");
  return 1;
}
