/*
 * Opens JPEG streams through a table of codec procedures installed at run time, and translates
 * between the public, size-prefixed records and the codec's own. The openers return null while the
 * table or the needed entry is missing, so callers must test the result. The decode entry turns a
 * kept marker segment into density fields, then frees what the codec handed over. Conversion runs
 * a decoder into a temporary file, closes that file to complete it and reopens it for reading.
 */
#include "support/streams/as_filter_dct.h"

#include <cstdarg>
#include <cstdio>
#include <atomic>
#include <cstring>

#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "support/streams/as_stm_adaptor.h"
#include "support/streams/as_stm_proc.h"

namespace {

constexpr ASErrorCode kCodecError = 0x202;
constexpr ASErrorCode kFileIOError = 0x400A0006;

// Copies the smaller of the record's declared size and our own size, after clearing our copy.
template <class Rec>
Rec ReadPublic(const Rec* rec) {
  Rec copy{};
  // Fields past the declared size read as 0: an ASDCTDecodeParams of size 4 carries only the size
  // itself, so its colorTransform becomes 0.
  const uint32_t n = rec->size < sizeof(Rec) ? rec->size : static_cast<uint32_t>(sizeof(Rec));
  std::memcpy(&copy, rec, n);
  return copy;
}

uint16_t BigEndian16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Holds a pointer and not a copy, so an installed table must outlive its use. Each opener loads it
// once, so the null test and the call see the same table even if another thread replaces it.
std::atomic<const DCTFilterProcs*> gDCTProcs{nullptr};

// The JFIF APP0 segment among kept markers (as the marker check keeps it), or null.
const DCTMarkerRec* FindJFIF(const DCTMarkerRec* list) {
  for (; list != nullptr; list = list->next) {
    const uint8_t* b = list->Bytes();
    // Offsets count from the 0xFF byte, so the name with its NUL sits at 4 to 8. The 16 bytes
    // cover the last density byte, at offset 15, which ASDCTDecodeOpenWithParams reads.
    if (list->size >= 16 && b[1] == 0xE0 && std::memcmp(b + 4, "JFIF", 5) == 0) return list;
  }
  return nullptr;
}

}  // namespace

void DCTSetFilterProcs(const DCTFilterProcs* procs) { gDCTProcs.store(procs); }
const DCTFilterProcs* DCTGetFilterProcs() { return gDCTProcs.load(); }

ASStm DCTDecodeFilterOpen(ASStm source, DCTDecodeParams* params, DCTImageInfo* info,
                          ASStmAllocator* mem, ASStmAllocator* workMem) {
  const DCTFilterProcs* procs = gDCTProcs.load();
  if (procs == nullptr || procs->decodeOpen == nullptr) return nullptr;
  return procs->decodeOpen(source, params, info, mem, workMem);
}

ASStm DCTEncodeFilterOpen(ASStm target, DCTEncodeParams* params, ASStmAllocator* mem,
                          ASStmAllocator* workMem) {
  const DCTFilterProcs* procs = gDCTProcs.load();
  if (procs == nullptr || procs->encodeOpen == nullptr) return nullptr;
  return procs->encodeOpen(target, params, mem, workMem);
}

ASStm DCTConvertOpen(ASStm source, DCTMarkerProc markerProc, int32_t colorTransform,
                     DCTEncodeParams* params, ASStmAllocator* mem, ASStmAllocator* workMem) {
  const DCTFilterProcs* procs = gDCTProcs.load();
  if (procs == nullptr || procs->convertOpen == nullptr) return nullptr;
  return procs->convertOpen(source, markerProc, colorTransform, params, mem, workMem);
}

bool DCTReadHeaderInfo(ASStm source, DCTImageInfo* info) {
  const DCTFilterProcs* procs = gDCTProcs.load();
  if (procs == nullptr || procs->readHeader == nullptr || source == nullptr || info == nullptr)
    return false;
  return procs->readHeader(source, info);
}

void ASCodecErrorExit() { ASRaise(kCodecError, 0x9170); }

void ASCodecReportError(const ASCodecErrorRec* rec, int32_t code, const char* format, ...) {
  char message[152];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format != nullptr ? format : "", args);
  va_end(args);
  if (rec != nullptr && rec->proc != nullptr) {
    rec->proc(code, rec->clientData, rec->prefix != nullptr ? rec->prefix : "", message);
  }
  // Reached when the proc returns or there is none; a proc that raises leaves earlier.
  ASRaise(kCodecError, 0);
}

int ASJFIFMarkerCheck(const uint8_t* data, int32_t markerCode, int32_t length) {
  static const uint8_t kJFIF[5] = {'J', 'F', 'I', 'F', 0};
  // Here data starts at the payload: 5 name bytes, 2 version, 1 units, 4 density and 2 thumbnail
  // bytes make 14. With its 4 header bytes such a segment is kept as 18, enough for FindJFIF.
  if (data == nullptr || markerCode != 224 || length < 14) return 0;
  return std::memcmp(data, kJFIF, sizeof kJFIF) == 0 ? 1 : 0;
}

ASStm ASDCTEncodeOpenWithParams(ASStm target, uint16_t closeSource,
                                const ASDCTEncodeParams* params) {
  if (params == nullptr || params->size == 0 || params->size > sizeof(ASDCTEncodeParams)) {
    return nullptr;
  }
  const ASDCTEncodeParams p = ReadPublic(params);
  DCTEncodeParams enc{};
  enc.closeTarget = closeSource;
  enc.qFactor = p.qFactor;
  enc.columns = p.columns;
  enc.rows = p.rows;
  enc.colors = p.colors;
  enc.colorTransform = p.colorTransform;
  for (int i = 0; i < 4; ++i) {
    enc.hSamples[i] = static_cast<uint8_t>(p.hSamples[i]);
    enc.vSamples[i] = static_cast<uint8_t>(p.vSamples[i]);
  }
  if (p.regionFlag != 0) {
    enc.jfifUnits = p.region[0];
    enc.xDensity = p.region[1];
    enc.yDensity = p.region[2];
  } else {
    // Units 0 makes the JFIF densities a bare ratio; a 640 by 480 image gets densities 640 and
    // 480.
    enc.jfifUnits = 0;
    enc.xDensity = p.columns;
    enc.yDensity = p.rows;
  }
  enc.method = p.value48;
  enc.script = p.value50;
  // The fixed fields, as the document layer sets them too.
  enc.makerMarker = 1;
  enc.jfif = 1;
  enc.optimize = 0;
  enc.noRestart = 1;
  return DCTEncodeFilterOpen(target, &enc, nullptr, nullptr);
}

ASStm ASDCTDecodeOpenWithParams(ASStm source, uint16_t closeSource, const ASDCTDecodeParams* params,
                                ASDCTDecodeInfo* info) {
  if (params == nullptr || params->size == 0 || params->size > sizeof(ASDCTDecodeParams)) {
    return nullptr;
  }
  if (info != nullptr) {
    if (info->size == 0 || info->size > sizeof(ASDCTDecodeInfo)) return nullptr;
    std::memset(reinterpret_cast<uint8_t*>(info) + sizeof info->size, 0,
                info->size - sizeof info->size);
  }
  const ASDCTDecodeParams p = ReadPublic(params);
  DCTDecodeParams dec{};
  dec.closeSource = closeSource;
  dec.colorTransform = p.colorTransform;
  dec.markerProc = ASJFIFMarkerCheck;
  DCTImageInfo image{};
  // The codec fills image even when the caller passed no info, so the kept segments must be freed
  // below in both cases.
  ASStm stm = DCTDecodeFilterOpen(source, &dec, &image, nullptr, nullptr);
  if (stm == nullptr) return nullptr;
  if (info != nullptr) {
    ASDCTDecodeInfo out{};
    out.size = info->size;
    out.columns = image.columns;
    out.rows = image.rows;
    out.colors = image.colors;
    out.qFactor = image.qFactor;
    out.colorTransform = image.colorTransform;
    if (const DCTMarkerRec* jfif = FindJFIF(image.markers)) {
      out.hasJFIF = 1;
      out.jfifUnits = jfif->Bytes()[11];
      out.xDensity = BigEndian16(jfif->Bytes() + 12);
      out.yDensity = BigEndian16(jfif->Bytes() + 14);
    }
    // Only the declared part is written back: a record of 16 bytes receives columns, rows and
    // colors and nothing after them.
    std::memcpy(info, &out, info->size);
  }
  // The open took the default memory object, which owns what the record received.
  ASStmAllocator* mem = ASStmGetDefaultAllocator();
  for (DCTMarkerRec* m = image.markers; m != nullptr;) {
    DCTMarkerRec* next = m->next;
    mem->procs->free(mem, m);
    m = next;
  }
  if (image.caption != nullptr) mem->procs->free(mem, image.caption);
  return stm;
}

int DCTConvertRun(ASStm decoder, ASStm output, DCTEncodeParams* params, ASStmAllocator* mem,
                  ASStmAllocator* workMem) {
  if (decoder == nullptr || output == nullptr || params == nullptr) return -1;
  // The output replaces the decoder's underlying stream before the encoder opens, because that
  // open is given the decoder itself as its target.
  ASFilterGetRec(decoder)->underlying = output;
  ASStm enc = DCTEncodeFilterOpen(decoder, params, mem, workMem);
  // Success is recognised by getting the same stream back; the result of closing it then becomes
  // the result of the whole run.
  if (enc == decoder) return ASStmClose(decoder);
  if (params->closeTarget != 0) ASStmClose(output);
  return -1;
}

ASStm ASDCTConvertToTempStm(ASStm source) {
  ASFileSys fs = ASGetTempFileSys();
  ASPathName path = ASFileSysGetTempPathName(fs, nullptr);
  if (path == nullptr) ASRaise(kFileIOError, 0);
  ASStm out = nullptr;
  ASFile written = nullptr;
  // Raises inside the block become a code, so that one cleanup path below serves every failure
  // before the error is raised again.
  const ASErrorCode failure = ASCatchToCode([&] {
    constexpr uint16_t kReadWriteCreate = kASFileModeRead | kASFileModeWrite | kASFileModeCreate;
    const ASErrorCode e = ASFileSysOpenFile(fs, path, kReadWriteCreate, &written);
    if (e != 0) ASRaise(e, 0);
    out = ASFileStmOpenWriteOwning(written, 0);
    ASStmAllocator* alloc = ASStmGetDefaultAllocator();
    DCTEncodeParams params{};
    ASStm decoder = DCTConvertOpen(source, nullptr, 0x3FFF, &params, alloc, alloc);
    if (decoder == nullptr) ASRaise(kFileIOError, 0);
    // Set after DCTConvertOpen, which receives the same record, so nothing it stores there can
    // replace these two choices.
    params.method = 0;
    params.optimize = 1;
    if (DCTConvertRun(decoder, out, &params, alloc, alloc) != 0) ASRaise(kFileIOError, 0);
    // Both variables are cleared before the close. If the close fails, the cleanup then finds
    // nothing open and does not close the stream or its file a second time.
    ASStm closing = out;
    out = nullptr;
    written = nullptr;
    if (ASStmClose(closing) != 0) ASRaise(kFileIOError, 0);
  });
  if (failure != 0) {
    // Nothing of the half-made temporary file stays behind.
    if (out != nullptr) {
      ASStmClose(out);
    } else if (written != nullptr) {
      ASCatchToCode([&] { ASFileClose(written); });
    }
    // Caught separately, so a failing removal cannot hide the first error or skip the release of
    // the path.
    ASCatchToCode([&] { ASFileSysRemoveFile(fs, path); });
    ASFileSysReleasePathName(fs, path);
    ASRaise(failure, 0);
  }
  ASFile reread = nullptr;
  const ASErrorCode e = ASFileSysOpenFile(fs, path, kASFileModeRead, &reread);
  if (e != 0) ASCatchToCode([&] { ASFileSysRemoveFile(fs, path); });
  ASFileSysReleasePathName(fs, path);
  if (e != 0) ASRaise(e, 0);
  return ASStmOpenOnTempFile(reread);
}
