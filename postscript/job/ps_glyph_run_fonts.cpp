// Glyph-run fonts, split CFF fonts, global VM and glyph showing.
#include "postscript/job/ps_glyph_run_fonts.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fonts/model/engine/engine_queries.h"
#include "fonts/model/pd_font_names.h"
#include "postscript/job/ps_glyph_run_engine.h"
#include "postscript/job/ps_type0_fonts.h"
#include "support/streams/as_stm_formatter.h"

using Tessel_NT_MT::CKVFontDict;

namespace {

// Limit in bytes for font names, applied again after a subset tag or a suffix is added.
constexpr size_t kNameMax = 128;
// Split fonts show 16-bit glyph ids; a larger count is not a font this path can serve.
constexpr ASInt32 kSplitGlyphLimit = 65536;
// The current VM mode is saved in userdict and read back by the closing line, so a job already in
// global VM stays there. There is one save slot: a nested pair would overwrite the outer saved
// mode.
constexpr const char* kGlobalOpen = "userdict /pdf_svglb currentglobal put true setglobal\n";
constexpr const char* kGlobalClose = "\nuserdict /pdf_svglb get setglobal\n";

std::string FontName(KVObject font) {
  std::string name = font_engine::Name(CKVFontDict(font, false));
  if (name.size() > kNameMax) name.resize(kNameMax);
  return name;
}

ASInt32 Technology(KVObject font) { return font_engine::Technology(CKVFontDict(font, false)); }

// setglobal is a level 2 operator, and an EPS file leaves VM alone.
bool GlobalVM(const PDPrintClient* client) {
  const PDPrintParams* params = client ? client->params : nullptr;
  return params && params->globalVMDownload != 0 && params->psLevel >= 2 && params->eps == 0;
}

bool RawStrings(const PDPrintClient* client) {
  return client && client->params && client->params->allowBinary != 0;
}

// Binary number tokens came with PostScript level 2, so allowBinary alone is enough for raw
// strings but not for these.
bool BinaryNumbers(const PDPrintClient* client) {
  return RawStrings(client) && client->params->psLevel >= 2;
}

void MoveTo(ASStm stream, const PDPrintClient* client, float x, float y) {
  if (BinaryNumbers(client))
    ASStmPrintfBinary(stream, "%F %F moveto ", static_cast<double>(x), static_cast<double>(y));
  else
    ASStmPrintf(stream, "%F %F moveto ", static_cast<double>(x), static_cast<double>(y));
}

// PSFontEmitGlyphRun repeats these three conditions when it chooses how to show a run. They must
// agree, or a font downloaded in pieces would be selected under a name the job does not define.
bool SplitCandidate(KVObject font, KVObject encoding) {
  return Technology(font) == kPSFontTechType1 && KVFontDictIsCFF(font) &&
         KVEncodingGetWhichPreDefined(encoding) != 0;
}

std::vector<ASInt32> GlyphIds(const IEGlyphRecord* records, size_t count) {
  std::vector<ASInt32> ids(count);
  for (size_t i = 0; i < count; ++i) ids[i] = static_cast<ASInt32>(records[i].glyph);
  return ids;
}

// Encloses a download in the global-VM lines when the job asks for them.
class GlobalVMScope {
 public:
  // A null stream_ means global VM is not wanted, and then neither end writes anything.
  GlobalVMScope(ASStm stream, const PDPrintClient* client)
      : stream_(GlobalVM(client) ? stream : nullptr) {
    if (stream_) ASStmPutString(stream_, kGlobalOpen);
  }
  // Writing to the stream may raise, which a destructor must allow explicitly. While another
  // exception unwinds the closing line is left out, since a second one would end the process.
  ~GlobalVMScope() noexcept(false) {
    if (stream_ && std::uncaught_exceptions() == 0) ASStmPutString(stream_, kGlobalClose);
  }
  GlobalVMScope(const GlobalVMScope&) = delete;
  GlobalVMScope& operator=(const GlobalVMScope&) = delete;

 private:
  ASStm stream_;
};

}  // namespace

PSFontRecord::PSFontRecord() = default;
PSFontRecord::~PSFontRecord() = default;

const IEGlyphRecord* PSGlyphRunRecords(const IEGlyphRun& run, size_t* count) {
  *count = run.glyphs.Data() ? run.glyphs.Size() / sizeof(IEGlyphRecord) : 0;
  // The division drops an incomplete record at the end. The result is null exactly when the count
  // is 0.
  return *count ? static_cast<const IEGlyphRecord*>(run.glyphs.Data()) : nullptr;
}

ASBool PSFontSplitDownload(PSFontDownloadState* state, PSFontRecord* record, KVObject font,
                           PDFont pdFont) {
  if (!font || Technology(font) != kPSFontTechType1 || !KVFontDictIsCFF(font)) return 0;
  const ASInt32 glyphs = font_engine::NumGlyphs(CKVFontDict(font, false));
  if (glyphs > kSplitGlyphLimit) return 0;
  PSFontDownloadSource source;
  if (pdFont) {
    PSFontView view;
    if (PSFontViewOf(pdFont, &view)) source = view.source;
    record->writingMode = PDFontGetWMode(pdFont);
    // A table the record already has is kept.
    if (!record->encodingTable) record->encodingTable.reset(PDFontAcquireEncodingTable(pdFont));
  }
  record->wholeFont = CKVObjectRef(font, false);
  // With a count of 0 there is still one piece, and the range check in PSGidMapTakeChunk turns
  // every id into glyph 0.
  record->glyphCount = glyphs < 0 ? 0 : glyphs;
  // There must be at least as many pieces as the map can open at 256 codes each. 254 glyphs give 1
  // piece, 255 give 2, and the limit of 65536 gives 259 where the map needs 256.
  const ASInt32 pieces = record->glyphCount <= 254 ? 1 : (record->glyphCount + 254) / 254;
  record->flags = 0x101;
  record->baseName = FontName(font);
  record->entries.clear();
  record->pieceNames.clear();
  record->entries.resize(static_cast<size_t>(pieces));
  ASBool result = 1;
  for (ASInt32 i = 0; i < pieces; ++i) {
    char tag[8] = {};
    // The serial moves on for every piece, so each tag is made from a different number and the
    // copies of one font can be told apart by name.
    FontSubsetTagMake(tag, ++state->subsetSerial, 7);
    std::string name = std::string(tag, 7) + record->baseName;
    if (name.size() > kNameMax) name.resize(kNameMax);
    PSFontRecordEntry& entry = record->entries[static_cast<size_t>(i)];
    entry.font = font_engine::CopyNamed(CKVFontDict(font, false), name.c_str());
    entry.flag = 1;
    record->pieceNames.push_back(name);
    if (i == 0) record->gidMap = std::make_unique<PSGidMap>();
    const ASBool sent =
        entry.font.IsSet() &&
        PSFontDownloadFontDict(state, entry.font.Get(), source, &entry.generator, 1, 1, nullptr);
    // The loop goes on after a failed piece, so entries and pieceNames stay indexed by piece
    // number; the result tells the caller that the set is incomplete.
    if (!sent) {
      entry.generator.Reset();
      result = 0;
    }
  }
  return result;
}

// The download and the show both cut a run through this function and the same map. Since a glyph
// keeps its code, the show finds the piece and codes the download used. With download 0 it maps
// without sending.
bool PSFontSplitRunChunk(PSFontRecord* record, const ASInt32* glyphs, ASInt32 count,
                         ASBool download, PDPrintClient* client, PSSplitChunk* chunk) {
  if (!record || !record->gidMap) return false;
  if (!PSGidMapTakeChunk(*record->gidMap, glyphs, count, record->glyphCount, chunk)) return false;
  // A piece without an entry ends the run here, before entries is indexed.
  if (chunk->piece >= record->entries.size()) return false;
  KVObject generator = record->entries[chunk->piece].generator.Get();
  if (download && generator) {
    // A chunk of 230 glyphs goes out as 100, 100 and 30. Repeated glyphs are in the list too, so a
    // chunk can exceed 256.
    PSForEachGlyphBatch(chunk->glyphs.data(), chunk->glyphs.size(),
                        [&](const ASInt32* ids, ASInt32 n) {
                          int32_t vm = 0;
                          KVPSFontGeneratorDownloadIncr(generator, ids, n, nullptr, &vm);
                          if (client) client->vmUsed += vm;
                        });
  }
  return true;
}

ASBool PSFontSplitDownloadGlyphRun(ASStm stream, const IEGlyphRun& run, PDPrintClient* client) {
  PSFontDownloadState* state = client ? client->fontState : nullptr;
  KVObject font = run.fontDict.Get();
  if (!state || !font) return 0;
  // A font is split once per record in the page's list; later runs find the record and add their
  // glyphs to its pieces.
  PSFontRecord* record = PSFontPageRecordFind(state, font);
  if (!record) {
    auto made = std::make_unique<PSFontRecord>();
    ASBool sent;
    {
      GlobalVMScope global(stream, client);
      sent = PSFontSplitDownload(state, made.get(), font, nullptr);
      if (sent) {
        // The list gets the pointer before release gives it up, so the record is still freed if
        // growing the list throws.
        state->pageRecords.emplace_back(font, made.get());
        record = made.release();
      }
    }
    // The failed record is destroyed on return and was not listed, so a later run tries the split
    // again.
    if (!sent) return 0;
  }
  size_t count = 0;
  const IEGlyphRecord* records = PSGlyphRunRecords(run, &count);
  const std::vector<ASInt32> ids = GlyphIds(records, count);
  PSSplitChunk chunk;
  // A successful chunk takes at least one glyph, because the first one sets the piece, so the loop
  // moves forward.
  for (size_t at = 0; at < count; at += static_cast<size_t>(chunk.consumed)) {
    if (!PSFontSplitRunChunk(record, ids.data() + at, static_cast<ASInt32>(count - at), 1, client,
                             &chunk))
      break;
  }
  return 1;
}

ASBool PSFontDownloadGlyphRun(ASStm stream, const IEGlyphRun& run, PDPrintClient* client) {
  PSFontDownloadState* state = client ? client->fontState : nullptr;
  KVObject font = run.fontDict.Get();
  if (!state || !font) return 0;
  // This font counts as downloaded without sending anything; PSFontEmitGlyphRun selects Courier in
  // its place.
  if (FontName(font) == "CourierAlt") return 1;
  size_t count = 0;
  const IEGlyphRecord* records = PSGlyphRunRecords(run, &count);
  if (count == 0) return 1;
  // PSFontDownloadFontDict is handed the state and no stream, so the stream must be set before
  // either download path.
  state->stream = stream;
  if (SplitCandidate(font, run.encoding.Get()))
    return PSFontSplitDownloadGlyphRun(stream, run, client);

  CKVObjectRef generator;
  ASBool sent;
  {
    GlobalVMScope global(stream, client);
    sent = PSFontDownloadFontDict(state, font, PSFontDownloadSource{}, &generator, 1, 1, nullptr);
    // Detach passes the reference to the list, which keeps the font after this block ends. The
    // block also closes global VM before the glyphs are sent.
    if (sent) state->pageFonts.push_back(CKVObjectRef(font, false).Detach());
  }
  // A font that did not reach the job cannot be shown: its glyphs are not sent either.
  if (!sent) return 0;
  const std::vector<ASInt32> ids = GlyphIds(records, count);
  int32_t vm = 0;
  KVPSFontGeneratorDownloadIncr(generator.Get(), ids.data(), static_cast<int32_t>(ids.size()),
                                nullptr, &vm);
  client->vmUsed += vm;
  return 1;
}

void PSFontSplitShow(ASStm stream, PSFontRecord* record, const IEGlyphRun& run,
                     PDPrintClient* client) {
  size_t count = 0;
  const IEGlyphRecord* records = PSGlyphRunRecords(run, &count);
  const std::vector<ASInt32> ids = GlyphIds(records, count);
  PSSplitChunk chunk;
  for (size_t at = 0; at < count; at += static_cast<size_t>(chunk.consumed)) {
    const ASInt32 rest = static_cast<ASInt32>(count - at);
    // Nothing is downloaded here, so the run must have gone through PSFontSplitDownloadGlyphRun
    // first; a glyph new to the map would get a code whose outline was not sent.
    if (!PSFontSplitRunChunk(record, ids.data() + at, rest, 0, client, &chunk)) break;
    // A count of 0 would repeat the loop forever, and one above rest would carry it past the
    // records.
    if (chunk.consumed > rest || chunk.consumed <= 0) ASRaise(kPSErrGlyphOverrun);
    // Each chunk may lie in another piece, so the font is selected every time. Pieces 0, 0, 1, 0
    // make three chunks and three selections.
    PSFontEmitSelectFont(stream, run.matrix, record->pieceNames[chunk.piece].c_str());
    // The chunk's first glyph sets the position; the others follow by the font's own advance
    // widths.
    MoveTo(stream, client, records[at].h, records[at].v);
    ASStmPutPSString(stream, chunk.codes.data(), static_cast<uint32_t>(chunk.codes.size()),
                     RawStrings(client));
    ASStmPutString(stream, " show\n");
  }
}

ASBool PSFontEmitGlyphRun(ASStm stream, const IEGlyphRun& run, PDPrintClient* client) {
  PSFontDownloadState* state = client ? client->fontState : nullptr;
  KVObject font = run.fontDict.Get();
  size_t count = 0;
  const IEGlyphRecord* records = PSGlyphRunRecords(run, &count);
  if (!font || count == 0) return 1;
  KVObject encoding = run.encoding.Get();
  const int32_t which = KVEncodingGetWhichPreDefined(encoding);
  const ASInt32 technology = Technology(font);
  std::string name = FontName(font);

  if (technology == kPSFontTechType1 && which != 0 && KVFontDictIsCFF(font)) {
    PSFontRecord* record = state ? PSFontPageRecordFind(state, font) : nullptr;
    // The record comes from the download, and without it there are no piece names to select.
    if (!record) return 0;
    PSFontSplitShow(stream, record, run, client);
    return 1;
  }
  if (technology != kPSFontTechType1 || which != 0) {
    name += "-Identity-H";
    if (name.size() > kNameMax) name.resize(kNameMax);
    PSFontEmitSelectFont(stream, run.matrix, name.c_str());
    for (size_t i = 0; i < count; ++i) {
      char hex[8];
      // The glyph id itself is the two-byte code under Identity-H: glyph 300 is shown as <012c>.
      // The mask keeps it to four digits, which fit the buffer.
      std::snprintf(hex, sizeof hex, "%04x", records[i].glyph & 0xFFFFu);
      // Every glyph gets its own moveto here, so its recorded position is kept exactly.
      MoveTo(stream, client, records[i].h, records[i].v);
      ASStmPrintf(stream, "<%s> show\n", hex);
    }
    return 1;
  }
  if (name == "CourierAlt") name = "Courier";
  PSFontEmitSelectFont(stream, run.matrix, name.c_str());
  CKVObjectRef translator = KVTranslatorNew(font, encoding);
  // One byte per glyph and one to spare. The loop passes the room left and stops when the buffer
  // is full.
  std::vector<uint8_t> codes(count + 1);
  size_t used = 0;
  for (size_t i = 0; i < count && used < codes.size(); ++i) {
    // A glyph without a code adds 0 bytes and is missing from the string.
    used += static_cast<size_t>(KVTranslatorTranslateGlyphID(
        translator.Get(), static_cast<int32_t>(records[i].glyph), codes.data() + used,
        static_cast<int32_t>(codes.size() - used)));
  }
  // When no glyph has a code, nothing is shown and the run still counts as done.
  if (used > 0) {
    MoveTo(stream, client, records[0].h, records[0].v);
    ASStmPutStringLiteral(stream, codes.data(), static_cast<uint32_t>(used), RawStrings(client),
                          static_cast<uint32_t>(count + 10));
    ASStmPutString(stream, "show\n");
  }
  return 1;
}

ASBool PSFontPrepareGlyphRun(ASStm stream, const IEGlyphRun& run, PDPrintClient* client) {
  // Cleared before the download adds to it, so afterwards it holds the VM of this run alone.
  if (client) client->vmUsed = 0;
  return PSFontDownloadGlyphRun(stream, run, client);
}

// Second half of PSFontShowGlyphRun, for a run already prepared; vmUsed keeps the value the
// preparation left.
ASBool PSFontShowGlyphRunOnly(ASStm stream, const IEGlyphRun& run, PDPrintClient* client) {
  return PSFontEmitGlyphRun(stream, run, client);
}

ASBool PSFontShowGlyphRun(ASStm stream, const IEGlyphRun& run, PDPrintClient* client) {
  if (client) client->vmUsed = 0;
  // After a failed download nothing is shown, since the font would not be defined in the job.
  if (!PSFontDownloadGlyphRun(stream, run, client)) return 0;
  return PSFontEmitGlyphRun(stream, run, client);
}
