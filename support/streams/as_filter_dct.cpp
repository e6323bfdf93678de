#include "support/streams/as_filter_dct.h"

#include <cstdarg>
#include <cstdio>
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
  const uint32_t n = rec->size < sizeof(Rec) ? rec->size : static_cast<uint32_t>(sizeof(Rec));
  std::memcpy(&copy, rec, n);
  return copy;
}

uint16_t BigEndian16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

}  // namespace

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
  ASRaise(kCodecError, 0);
}

int ASJFIFMarkerCheck(const uint8_t* data, int32_t markerCode, int32_t length) {
  static const uint8_t kJFIF[5] = {'J', 'F', 'I', 'F', 0};
  if (data == nullptr || markerCode != 224 || length < 14) return 0;
  return std::memcmp(data, kJFIF, sizeof kJFIF) == 0 ? 1 : 0;
}

ASStm ASDCTEncodeOpenWithParams(ASStm target, uint16_t closeSource,
                                const ASDCTEncodeParams* params) {
  if (params == nullptr || params->size == 0 || params->size > sizeof(ASDCTEncodeParams)) {
    return nullptr;
  }
  const ASDCTEncodeParams p = ReadPublic(params);
  DCTEncoderParams enc{};
  enc.closeSource = closeSource;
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
    std::memcpy(enc.region, p.region, sizeof enc.region);
  } else {
    enc.region[0] = 0;
    enc.region[1] = p.columns;
    enc.region[2] = p.rows;
  }
  enc.value26 = p.value48;
  enc.value58 = p.value50;
  // The fixed fields, as the document layer sets them too.
  enc.value40 = 1;
  enc.value64 = 1;
  enc.value62 = 0;
  enc.value72 = 1;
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
  DCTDecoderParams dec{};
  dec.closeSource = closeSource;
  dec.colorTransform = p.colorTransform;
  dec.markerCheck = ASJFIFMarkerCheck;
  DCTImageInfo image{};
  ASStm stm = DCTDecodeFilterOpen(source, &dec, &image, nullptr, nullptr);
  if (stm == nullptr) return nullptr;
  if (info != nullptr) {
    ASDCTDecodeInfo out{};
    out.size = info->size;
    out.value4 = image.value4;
    out.value8 = image.value6;
    out.value12 = image.value8;
    out.value16 = image.value0;
    out.value20 = image.value9;
    if (image.adobeBlock != nullptr) {
      out.hasAdobe = 1;
      out.adobeByte19 = image.adobeBlock[19];
      out.adobeBytes20 = BigEndian16(image.adobeBlock + 20);
      out.adobeBytes22 = BigEndian16(image.adobeBlock + 22);
    }
    std::memcpy(info, &out, info->size);
  }
  ASFree(image.adobeBlock);
  return stm;
}

int DCTConvertRun(ASStm decoder, ASStm output, DCTEncoderParams* params, ASStmAllocator* smallAlloc,
                  ASStmAllocator* largeAlloc) {
  if (decoder == nullptr || output == nullptr || params == nullptr) return -1;
  ASFilterGetRec(decoder)->underlying = output;
  ASStm enc = DCTEncodeFilterOpen(decoder, params, smallAlloc, largeAlloc);
  if (enc == decoder) return ASStmClose(decoder);
  if (params->closeSource != 0) ASStmClose(output);
  return -1;
}

ASStm ASDCTConvertToTempStm(ASStm source) {
  ASFileSys fs = ASGetTempFileSys();
  ASPathName path = ASFileSysGetTempPathName(fs, nullptr);
  if (path == nullptr) ASRaise(kFileIOError, 0);
  ASStm out = nullptr;
  ASFile written = nullptr;
  const ASErrorCode failure = ASCatchToCode([&] {
    constexpr uint16_t kReadWriteCreate = kASFileModeRead | kASFileModeWrite | kASFileModeCreate;
    const ASErrorCode e = ASFileSysOpenFile(fs, path, kReadWriteCreate, &written);
    if (e != 0) ASRaise(e, 0);
    out = ASFileStmOpenWriteOwning(written, 0);
    ASStmAllocator* alloc = ASStmGetDefaultAllocator();
    DCTEncoderParams params{};
    ASStm decoder = DCTConvertOpen(source, nullptr, 0x3FFF, &params, alloc, alloc);
    if (decoder == nullptr) ASRaise(kFileIOError, 0);
    params.value26 = 0;
    params.value62 = 1;
    if (DCTConvertRun(decoder, out, &params, alloc, alloc) != 0) ASRaise(kFileIOError, 0);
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
