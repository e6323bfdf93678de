// The codec context: allocation, messages, the error path and the processor gate.
#include "images/jpeg/dct_codec.h"
#include "images/jpeg/dct_encode_private.h"

#include <cpuid.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "support/core/as_errors.h"

// Holds what JPEG encoding and decoding share: message texts, error categories, the processor
// check, the allocation limit, and the making and freeing of the codec context. An error starts as
// a message number, gets its category from the encoder or decoder table, is formatted, and ends at
// the error procedure stored in the codec. The context is a filter stream with extra room behind
// it, so DCTCodecFree releases the blocks it owns first and the stream last.
const char kDCTOpenPrefix[] = "JPEG open failed because ";
const char kDCTWritePrefix[] = "JPEG write failed because ";
const char kDCTConvertPrefix[] = "JPEG convert failed because ";

// The position is the message number, shared with both category tables below. Null entries are
// numbers without a text and are reported with an empty one. A change in length must also reach
// the tables and the checks against 65.
const char* const kDCTMessages[65] = {
    "Cannot allocate %ld bytes RAM",
    "Unusable value 0x%X in AC HuffTable",
    "Unusable value 0x%X in DC HuffTable",
    "Caption > 32767-byte limit",
    "Invalid sampling",
    "Sum(HSamples * VSamples) > 10 limit",
    "Unusable ColorTransform=%ld",
    "Over-committed Huffman specification",
    "HuffTable exceeds %ld entry limit",
    "Missing EOB Huffcode in scan %ld 8x8 block %ld",
    "Invalid JPEG RST%X marker in scan %ld block %ld",
    "Invalid JPEG marker 0x%2X in scan %ld 8x8 block %ld",
    "Huffcode too big in scan %ld 8x8 block %ld",
    "Source error or end in scan %ld 8x8 block %ld",
    "Missing RST restart marker",
    "Missing marker before compressed image data",
    "Missing end-of-image marker",
    "Missing marker before scan %ld 8x8 block %ld",
    "Precision > 8 bits/color disallowed",
    "Image width is 0",
    "Image height is 0",
    "Number of colors is not [1..4]",
    nullptr,
    "QuantTable number is not [0..3]",
    "Quantizer is 0",
    "Input did not begin with a JPEG SOI marker",
    "JPEG Morva APPE marker invalid",
    "JPEG Morva APPE marker scan directory length > 32",
    "JPEG Morva APPE marker creat. appl. ID field not 2 long",
    "JPEG DHT marker invalid table number",
    "JPEG SOS marker invalid number of colors",
    "JPEG SOS marker component ID matches no frame ID",
    "JPEG SOF marker invalid QuantTable number",
    "JPEG SOS marker invalid progressive AC scan colors > 1",
    "JPEG SOS marker invalid Ss Se Ah or Al field",
    "JPEG SOS marker invalid DC HuffTable ID",
    "JPEG SOS marker invalid AC HuffTable ID",
    nullptr,
    "JPEG DQT marker is invalid after first scan",
    "JPEG SOFn DQT or DHT marker missing before SOS marker",
    "JPEG extra sequential scans disallowed",
    "JPEG spatial/lossless variation disallowed",
    "JPEG arithmetic-coded variations disallowed",
    "JPEG differential variations disallowed",
    "JPEG extension marker 0x%X disallowed",
    "JPEG marker 0x%X is unknown or invalid",
    "JPEG 0x%X marker too short",
    nullptr,
    "JPEG second SOI or SOFn marker is disallowed",
    nullptr,
    nullptr,
    "Needed code is not in HuffTable",
    "Image too big for optimized JPEG",
    "Error or end-of-file prevented writing output",
    "Reposition of compressed output stream failed",
    "Optimized == 2 incompatible with Baseline JPEG",
    "JPEG encode close before image raster fully coded",
    nullptr,
    nullptr,
    nullptr,
    "Bad JFIF Units specification",
    "JPEG Comment > 65533 bytes",
    "Caption is illegal without Morva APPE marker",
    "QFactor < 0.0",
    "Invalid JPEG Encoding method",
};

// Message 13, a source error, maps to 10, and the disallowed JPEG variations 41 to 44 map to 5.
const uint8_t kDCTDecoderCategory[65] = {
    7, 12, 12, 13, 12, 3,  12, 12, 13, 12, 12, 12, 12, 10, 12, 12, 12, 12, 12, 13, 13, 12,
    0, 12, 12, 12, 12, 13, 13, 12, 12, 12, 12, 12, 12, 12, 12, 0,  12, 12, 12, 5,  5,  5,
    5, 12, 12, 0,  12, 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
};

// One message can differ in category by direction: number 1 is 16 here but 12 when decoding, while
// number 0, failed allocation, is 7 in both.
const uint8_t kDCTEncoderCategory[65] = {
    7, 16, 16, 17, 1, 1, 1, 16, 17, 0,  0,  0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0,  0,  0,  0, 0, 0, 0,  0,  0,  0,  0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0,  0,  0,  0, 0, 0, 4,  16, 14, 15, 3, 14, 0, 0, 0, 1, 2, 3, 1, 1,
};

namespace {

std::atomic<int> gForcePlain{0};
// Starts at 2^30 bytes. DCTAllocOrError compares each request with it singly and keeps no running
// total.
std::atomic<uint64_t> gWorkLimit{uint64_t{1} << 30};

// Formats text, taking one argument per conversion: %X conversions as unsigned, the others as
// long, so a message never reads an argument of the wrong type.
void FormatMessage(char* out, size_t room, const char* text, const long* args, int argCount) {
  size_t used = 0;
  int next = 0;
  // Needs room for at least one byte. The text is ended here and after each literal character, so
  // it is a valid string wherever the loop stops.
  out[0] = 0;
  for (const char* p = text; *p != 0 && used + 1 < room;) {
    if (*p != '%') {
      out[used++] = *p++;
      out[used] = 0;
      continue;
    }
    char spec[16];
    size_t n = 0;
    spec[n++] = *p++;
    // Stops at 14 characters, which leaves the last two places of spec for the conversion letter
    // and the terminator.
    while (*p != 0 && std::strchr("0123456789l", *p) != nullptr && n < sizeof spec - 2) {
      spec[n++] = *p++;
    }
    // A text that ends inside a conversion loses that unfinished piece.
    if (*p == 0) break;
    const char conv = *p++;
    spec[n++] = conv;
    spec[n] = 0;
    // A conversion without a matching argument prints 0.
    const long value = next < argCount ? args[next] : 0;
    ++next;
    int written;
    if (conv == 'X' || conv == 'x') {
      written = std::snprintf(out + used, room - used, spec, static_cast<unsigned>(value));
    } else {
      written = std::snprintf(out + used, room - used, spec, value);
    }
    if (written < 0) break;
    used += static_cast<size_t>(written);
    // snprintf returns the length it wanted, not what fitted. With room 152, 150 used and 5
    // wanted, used would become 155; it is pulled back to 151, which also ends the loop.
    if (used >= room) used = room - 1;
  }
}

}  // namespace

void DCTReportError(const ASCodecErrorRec* rec, int32_t category, const char* text,
                    const long* args, int argCount) {
  char message[152];
  FormatMessage(message, sizeof message, text != nullptr ? text : "", args, argCount);
  // The finished message is passed as an argument to "%s", so a percent sign in it is not taken
  // for another conversion.
  ASCodecReportError(rec, category, "%s", message);
}

void DCTCodecError(DCTCodec* codec, int32_t category, int32_t number, long a, long b, long c) {
  // All three values are passed whatever the message needs; FormatMessage leaves the surplus
  // unread.
  const long args[3] = {a, b, c};
  const char* text = number >= 0 && number < 65 ? kDCTMessages[number] : nullptr;
  DCTReportError(&codec->error, category, text, args, 3);
}

void DCTMessageError(DCTCodec* codec, int isEncoder, int32_t number, long a, long b, long c) {
  const uint8_t* table = isEncoder ? kDCTEncoderCategory : kDCTDecoderCategory;
  // A number outside the table gets category 12 in either direction, and DCTCodecError then gives
  // it an empty text.
  DCTCodecError(codec, number >= 0 && number < 65 ? table[number] : 12, number, a, b, c);
}

// Ignores the category and both texts and leaves through the error exit, so under this default a
// report does not come back to the code that made it.
void DCTDefaultErrorProc(int32_t, void*, const char*, const char*) { ASCodecErrorExit(); }

void DCTSetForcePlain(int force) { gForcePlain.store(force); }

// Needs SSE2 (bit 26 of edx) and processor family 6 or higher, and reports 0 while plain code is
// forced. The codec may be null; otherwise it keeps the answer, so a later DCTSetForcePlain
// changes it only through another call.
int DCTSimdAvailable(DCTCodec* codec) {
  int result = 0;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // x86-64 always has the identification instruction and SSE2; the checks stay for clarity.
  if (gForcePlain.load() == 0 && __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 &&
      (edx & (1u << 26)) != 0 && ((eax >> 8) & 0xF) >= 6) {
    result = 1;
  }
  if (codec != nullptr) codec->simd = static_cast<uint8_t>(result);
  return result;
}

void DCTSetWorkLimit(uint64_t bytes) { gWorkLimit.store(bytes); }
uint64_t DCTGetWorkLimit() { return gWorkLimit.load(); }

DCTCodec* DCTCodecNew(const ASStmProcs* procs, ASStmAllocator* mem, ASStmAllocator* workMem,
                      DCTErrorProc errorProc, void* errorProcData, const char* prefix) {
  // The order matters: with both allocators null, workMem picks up the default that mem has just
  // received.
  if (mem == nullptr) mem = ASStmGetDefaultAllocator();
  if (workMem == nullptr) workMem = mem;
  // ASFilterNew is told only the bytes needed beyond the stream record itself.
  constexpr uint32_t kExtra = sizeof(DCTCodec) - sizeof(_t_ASStmRec);
  ASStm stm = ASFilterNew(procs, kExtra, mem, workMem);
  if (stm == nullptr) {
    // There is no codec yet to hold the error settings, so the report uses a temporary record
    // built from the arguments.
    const ASCodecErrorRec rec{errorProc != nullptr ? errorProc : DCTDefaultErrorProc, errorProcData,
                              kDCTMessages, prefix};
    const long size = static_cast<long>(sizeof(DCTCodec) + 8);
    // The error exit is caught here, so the caller gets a null result instead of being unwound.
    ASCatchToCode([&] { DCTReportError(&rec, 7, kDCTMessages[0], &size, 1); });
    return nullptr;
  }
  DCTCodec* codec = DCTCodecOf(stm);
  codec->mem = mem;
  codec->workMem = workMem;
  codec->error.proc = errorProc != nullptr ? errorProc : DCTDefaultErrorProc;
  codec->error.clientData = errorProcData;
  codec->error.messages = kDCTMessages;
  codec->error.prefix = prefix != nullptr ? prefix : "";
  // Both fields start at -1, which no byte value from 0 to 255 can equal.
  codec->next = -1;
  codec->pendingMarker = -1;
  codec->colorTransform = kDCTTransformNotGiven;
  codec->makerFlags = kDCTMakerFlagsDefault;
  return codec;
}

void* DCTAllocOrError(DCTCodec* codec, ASStmAllocator* alloc, uint64_t size) {
  void* block = nullptr;
  // The size is checked at 64 bits before it is narrowed for the allocator, so a huge request
  // cannot shrink into a small block.
  if (size <= DCTGetWorkLimit() && size <= SIZE_MAX) {
    // Streams' allocator objects promise their calloc and free slots only.
    block = alloc->procs->calloc(alloc, 1, static_cast<ASSize>(size));
  }
  // The decoder table is used for encoders too, since message 0 has category 7 in both. Null is
  // returned only if the error procedure returns.
  if (block == nullptr) DCTMessageError(codec, 0, 0, static_cast<long>(size));
  return block;
}

// The allocator must be the one the nodes came from. Each next pointer is read before its node is
// freed, and a null list does nothing.
void DCTFreeMarkerList(ASStmAllocator* alloc, DCTMarkerRec* list) {
  while (list != nullptr) {
    DCTMarkerRec* next = list->next;
    alloc->procs->free(alloc, list);
    list = next;
  }
}

// Ownership passes to the caller, who frees the list; clearing the field keeps DCTCodecFree from
// freeing it again.
DCTMarkerRec* DCTTakeMarkers(DCTCodec* codec) {
  DCTMarkerRec* list = codec->markers;
  codec->markers = nullptr;
  return list;
}

void DCTCodecFree(DCTCodec* codec) {
  if (codec == nullptr) return;
  DCTEncoderFree(codec);
  DCTFreeWork(codec);
  // Ends the list at keptTail, so the freeing below does not run on into nodes linked after it.
  if (codec->keptTail != nullptr) codec->keptTail->next = nullptr;
  DCTFreeMarkerList(codec->mem, codec->markers);
  codec->markers = nullptr;
  if (codec->caption != nullptr) codec->mem->procs->free(codec->mem, codec->caption);
  codec->caption = nullptr;
  // The stream is closed while the gathered bytes still exist. Those go back to workMem, whereas
  // the caption and markers go back to mem.
  if (codec->gatheredStm != nullptr) ASStmClose(codec->gatheredStm);
  if (codec->gathered != nullptr) codec->workMem->procs->free(codec->workMem, codec->gathered);
  // Must come last, because the codec lives in the stream's own memory and its fields are gone
  // afterwards.
  ASFilterDispose(DCTCodecStm(codec));
}
