// Show-string mapping and glyph download for the print port.
#include "postscript/job/ps_show_string.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "fonts/model/pd_cid_data.h"
#include "fonts/model/pd_font_private.h"
#include "postscript/job/ps_gid_map.h"
#include "postscript/job/ps_glyph_run_engine.h"
#include "postscript/job/ps_glyph_run_fonts.h"

namespace {

// Turns the bytes of a show string into the codes the printed font expects, and downloads the
// glyphs those codes need. PSFontMapShowStringView finds the font's record in the client's
// download state and takes one of three paths: a split font's chunk, a plain copy, or a mapping to
// one entry of the record followed by that entry's glyph download. A call may consume less than
// the whole input, so the result reports bytes consumed and written, positions copied and the
// entry chosen. The other entry points wrap this one, building the font view from a PDFont or
// unpacking the result into separate pointers.
void CopyPositions(const float* from, ASInt32 count, const PSShowStringOut& out,
                   PSShowStringResult* result) {
  if (!from || !out.positions || count <= 0) return;
  const ASInt32 n = std::min(count, out.positionCapacity);
  if (n <= 0) return;
  // A position is a pair of floats, so three characters copy six floats. Both the count and the
  // capacity are in pairs.
  std::memcpy(out.positions, from, sizeof(float) * 2 * static_cast<size_t>(n));
  result->positionsWritten = n;
}

// Characters among the first length bytes, by the CMap's code lengths.
ASInt32 CharacterCount(PSRecordCMap* cmap, const ASUns8* bytes, ASInt32 length) {
  // The step is held between 1 and the bytes left, so the loop ends even if the CMap reports a
  // length of 0, and a code cut off at the end still counts as one character. Five bytes of
  // two-byte codes give steps of 2, 2 and 1, which is 3 characters.
  ASInt32 count = 0;
  for (ASInt32 at = 0; at < length; ++count) {
    const ASInt32 n = cmap ? cmap->CodeLength(bytes + at, length - at) : 1;
    at += std::max<ASInt32>(1, std::min(n, length - at));
  }
  return count;
}

ASBool PassThrough(const PSFontRecord* record, const PSShowStringIn& in, const PSShowStringOut& out,
                   PSShowStringResult* result) {
  const ASInt32 n = std::max<ASInt32>(0, std::min(in.length, out.capacity));
  if (n > 0) std::memcpy(out.bytes, in.bytes, static_cast<size_t>(n));
  result->written = n;
  result->consumed = n;
  // The flags decide how many bytes make a character for the positions: the CMap's lengths for
  // 0x80, one byte for 8, otherwise two. A font without a record has flags 0 and so counts two
  // bytes per character.
  const ASUns32 flags = record ? record->flags : 0;
  if (flags & 0x80)
    CopyPositions(in.positions, CharacterCount(record->cmap.get(), in.bytes, n), out, result);
  else if (flags & 8)
    CopyPositions(in.positions, n, out, result);
  else
    CopyPositions(in.positions, n / 2, out, result);
  return 1;
}

// A split font's record: the chunk of big-endian glyph ids that falls into one piece.
ASBool MapSplit(PSFontRecord* record, const PSShowStringIn& in, const PSShowStringOut& out,
                PSShowStringResult* result, PDPrintClient* client) {
  // An odd last byte forms no glyph id and is left out.
  std::vector<ASInt32> ids(static_cast<size_t>(in.length / 2));
  for (size_t i = 0; i < ids.size(); ++i) ids[i] = (in.bytes[2 * i] << 8) | in.bytes[2 * i + 1];
  PSSplitChunk chunk;
  if (!PSFontSplitRunChunk(record, ids.data(), static_cast<ASInt32>(ids.size()),
                           (in.flags & 1) == 0, client, &chunk))
    return 0;
  // The piece is addressed by one-byte codes while the input has two bytes per glyph. If the chunk
  // takes 3 of 5 glyphs, 3 bytes are written and 6 of the 10 input bytes are consumed, leaving the
  // rest for another call.
  const ASInt32 n = std::min(chunk.consumed, out.capacity);
  if (n > 0) std::memcpy(out.bytes, chunk.codes.data(), static_cast<size_t>(n));
  result->written = n;
  result->consumed = 2 * n;
  result->entry = chunk.piece;
  CopyPositions(in.positions, n, out, result);
  return 1;
}

void Download(KVObject generator, const std::vector<int32_t>& ids,
              const std::vector<const char*>* names, PDPrintClient* client) {
  PSForEachGlyphBatch(ids.data(), ids.size(), [&](const ASInt32* batch, ASInt32 n) {
    int32_t vm = 0;
    // The names run parallel to ids, so a batch finds its own by its offset into ids. This holds
    // as long as the batch pointer points into that array and not into a copy.
    const char* const* batchNames = names ? names->data() + (batch - ids.data()) : nullptr;
    KVPSFontGeneratorDownloadIncr(generator, batch, n, batchNames, &vm);
    // The memory use adds up over the batches; PSFontMapShowStringView sets it to zero at the
    // start of each call.
    client->vmUsed += vm;
  });
}

// The entry's glyph ids from the output codes; the output is rewritten as glyph ids where the
// entry's font is composite.
void DownloadEntryGlyphs(const PSShowFont& font, PSFontRecord* record, PSFontRecordEntry& entry,
                         const PSShowStringIn& in, const PSShowStringOut& out,
                         PSShowStringResult* result, PDPrintClient* client) {
  const bool simple = (record->flags & 8) != 0;
  const bool identity = (record->flags & 4) != 0 || (!entry.font.IsSet() && entry.kind == 2);
  // Bit 1 of the input flags holds back just the download. The output of a composite font is still
  // rewritten as glyph ids.
  const bool download = (in.flags & 1) == 0;
  std::vector<int32_t> ids;
  // Simple fonts, and composite fonts that are neither embedded nor identity, get their glyphs
  // from the entry's font and encoding. For the others the output codes are read as CIDs.
  if (simple || (!font.embedded && !identity)) {
    CKVObjectRef instance =
        KVFontInstanceNewWithMode(entry.font.Get(), font.writingMode, entry.encoding.Get());
    if (!KVFontInstanceCodesToGlyphIDs(instance.Get(), out.bytes, result->written, simple ? 1 : 2,
                                       &ids))
      return;
    // For vertical writing, a font with the vert feature has its glyphs substituted before they
    // are written or downloaded, so the output and the downloaded glyphs agree.
    CKVObjectRef cmap = KVEncodingGetCMap(entry.encoding.Get());
    if (cmap.IsSet() && KVCMapGetWritingDirection(cmap.Get()) == 1 &&
        KVFontDictHasFeature(entry.font.Get(), KVTag("vert"), KVTag("dflt")))
      KVFontInstanceApplyFeatures(instance.Get(), KVFeatureRecord{}, &ids);
    if (simple) {
      // One glyph per code, named by the font's encoding.
      std::array<int32_t, 256> byCode;
      // Indexing by code removes repeats: the codes 65, 65, 66 download two glyphs. The value -1
      // marks a code the string does not use, since glyph 0 is a valid id.
      byCode.fill(-1);
      const size_t n = std::min(ids.size(), static_cast<size_t>(result->written));
      for (size_t i = 0; i < n; ++i) byCode[out.bytes[i]] = ids[i];
      const char* fallback = font.notdefDefault ? ".notdef" : "space";
      std::vector<int32_t> glyphs;
      std::vector<const char*> names;
      for (int code = 0; code < 256; ++code) {
        if (byCode[code] < 0) continue;
        const char* name =
            record->encodingTable ? record->encodingTable->glyphNames[code] : nullptr;
        glyphs.push_back(byCode[code]);
        names.push_back(name && *name ? name : fallback);
      }
      if (download) Download(entry.generator.Get(), glyphs, &names, client);
      // A simple font's output stays as character codes, because its glyphs were downloaded under
      // names from the encoding.
      return;
    }
    // Each glyph id takes two bytes, and the buffer is the caller's. Five ids need 10 bytes; with
    // a capacity of 8 the output stays as it was and nothing is downloaded.
    if (static_cast<ASInt64>(ids.size()) * 2 > out.capacity) return;
    for (size_t i = 0; i < ids.size(); ++i) {
      out.bytes[2 * i] = static_cast<ASUns8>(ids[i] >> 8);
      out.bytes[2 * i + 1] = static_cast<ASUns8>(ids[i]);
    }
    result->written = static_cast<ASInt32>(2 * ids.size());
  } else {
    for (ASInt32 at = 0; at + 1 < result->written; at += 2) {
      const ASUns16 cid = static_cast<ASUns16>((out.bytes[at] << 8) | out.bytes[at + 1]);
      // Without a mapping callback the CID itself serves as the glyph id. Rewriting in place works
      // because both bytes are read before either is replaced.
      const ASUns16 gid = font.cidToGid ? font.cidToGid(font.font, cid) : cid;
      out.bytes[at] = static_cast<ASUns8>(gid >> 8);
      out.bytes[at + 1] = static_cast<ASUns8>(gid);
      ids.push_back(gid);
    }
  }
  if (download) Download(entry.generator.Get(), ids, nullptr, client);
}

// PSShowFont carries its font as an untyped pointer, so this and FontWarning turn it back into a
// PDFont for the callbacks.
ASUns16 FontCIDToGID(const void* font, ASUns16 cid) {
  return PDFontCIDToGID(static_cast<PDFont>(const_cast<void*>(font)), cid);
}

void FontWarning(const void* font, ASErrorCode code, const char* name) {
  PDDocRecordFontWarning(PDFontGetDoc(static_cast<PDFont>(const_cast<void*>(font))), code, name);
}

}  // namespace

PSShowFont PSShowFontOf(PDFont font) {
  PSShowFont show;
  PSFontView view;
  // A null font, or one without a view, yields a default PSShowFont with no callbacks filled in
  // here.
  if (!font || !PSFontViewOf(font, &view)) return show;
  show.engineKey = view.engineKey;
  show.embedded = PDFontIsEmbedded(font) != 0;
  show.writingMode = view.writingMode;
  show.notdefDefault = view.source.notdefDefault;
  show.cidToGid = &FontCIDToGID;
  show.font = font;
  show.warn = &FontWarning;
  return show;
}

ASBool PSFontMapShowStringView(ASStm stream, const PSShowFont& font, const PSShowStringIn& in,
                               const PSShowStringOut& out, PSShowStringResult* result,
                               PDPrintClient* client) {
  *result = PSShowStringResult{};
  PSFontDownloadState* state = client ? client->fontState : nullptr;
  if (!state) return 0;
  client->vmUsed = 0;
  state->stream = stream;
  // Null buffers are accepted when their length or capacity is 0.
  if (in.length < 0 || (in.length > 0 && !in.bytes) || out.capacity < 0 ||
      (out.capacity > 0 && !out.bytes))
    return 0;
  PSFontRecord* record = font.engineKey ? PSFontRecordFind(state, font.engineKey) : nullptr;
  // Split fonts are sorted out before the test for an encoding table, so they take their own path
  // whether or not they have one.
  if (record && (record->flags & 0x100)) return MapSplit(record, in, out, result, client);
  if (!record || !record->encodingTable || (record->flags & 0x80))
    return PassThrough(record, in, out, result);

  // Codes beyond the glyphs of a composite font without CMap become glyph 0.
  const bool simple = (record->flags & 8) != 0;
  // The input is const, so out-of-range codes are replaced in a copy. With 100 glyphs the last
  // valid code is 99, and 0x0064 becomes 0.
  std::vector<ASUns8> source(in.bytes, in.bytes + in.length);
  if (!simple && record->glyphCount > 0 && !record->cmap) {
    for (size_t at = 0; at + 1 < source.size(); at += 2) {
      if (((source[at] << 8) | source[at + 1]) > record->glyphCount - 1) {
        source[at] = 0;
        source[at + 1] = 0;
      }
    }
  }
  ASInt32 entry = 0;
  if (record->cmap) {
    // A failed mapping is turned into entry -1, so that it takes the same exit as an entry or a
    // byte count out of range.
    if (!record->cmap->Map(source.data(), in.length, out.bytes, out.capacity, &result->written,
                           &result->consumed, &entry))
      entry = -1;
  } else {
    // Without a CMap the codes stay: one byte each for simple fonts, else two.
    const ASInt32 n = std::min(in.length, out.capacity) & (simple ? ~0 : ~1);
    if (n > 0) std::memcpy(out.bytes, source.data(), static_cast<size_t>(n));
    result->written = n;
    result->consumed = n;
  }
  if (entry < 0 || static_cast<size_t>(entry) >= record->entries.size() || result->written < 0 ||
      result->written > out.capacity || result->consumed < 0 || result->consumed > in.length) {
    // The warning is given just for records with a CMap. The result is then cleared, so the caller
    // does not see counts from a mapping that was rejected.
    if (record->cmap && font.warn) font.warn(font.font, kPSErrCMapMissing, record->cmap->Name());
    *result = PSShowStringResult{};
    return 0;
  }
  result->entry = entry;
  // Positions belong to input characters, so they are counted from the consumed bytes and not from
  // the output, whose length the glyph step below can still change.
  CopyPositions(in.positions,
                record->cmap ? CharacterCount(record->cmap.get(), in.bytes, result->consumed)
                : simple     ? result->consumed
                             : result->consumed / 2,
                out, result);
  PSFontRecordEntry& selected = record->entries[static_cast<size_t>(entry)];
  // An entry without a generator, or with flag 0, keeps the mapped codes and downloads nothing.
  if (selected.generator.IsSet() && selected.flag != 0)
    DownloadEntryGlyphs(font, record, selected, in, out, result, client);
  return 1;
}

ASBool PSFontMapShowString(ASStm stream, PDFont font, const PSShowStringIn& in,
                           const PSShowStringOut& out, PSShowStringResult* result,
                           PDPrintClient* client) {
  return PSFontMapShowStringView(stream, PSShowFontOf(font), in, out, result, client);
}

ASBool PSClientMapShowString(ASStm stream, PDFont font, const PSShowStringIn* in,
                             const PSShowStringOut* out, ASInt32* written,
                             ASInt32* positionsWritten, ASInt32* consumed, ASInt32* entry,
                             PDPrintClient* client) {
  // A null input or output returns before any of the result pointers is written. Otherwise those
  // given are filled even when the mapping fails, with the values of a cleared result.
  if (!in || !out) return 0;
  PSShowStringResult result;
  const ASBool ok = PSFontMapShowString(stream, font, *in, *out, &result, client);
  if (written) *written = result.written;
  if (positionsWritten) *positionsWritten = result.positionsWritten;
  if (consumed) *consumed = result.consumed;
  if (entry) *entry = result.entry;
  return ok;
}
