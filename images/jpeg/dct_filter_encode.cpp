// The DCT encode filter: parameters, encoder set-up with the quantisation tables, the header
// markers, the filter's procs, and the conversion opener that hands a decoder's coefficients over.
#include <cmath>
#include <cstring>

#include "images/jpeg/dct_encode_private.h"

namespace {

// The extra value of a failure that the error procedure has been told of. The procs here then
// return their failure value, where other failures are raised.
constexpr uint32_t kAlreadyReported = 0x9170;
constexpr int kEncoder = 1;

int DCTEncodeFlushBuf(int byte, ASStm stm);
int DCTEncodeFlush(ASStm stm);
int DCTEncodeClose(ASStm stm);
int DCTConvertedClose(ASStm stm);

// The entries are matched by position, so their order has to follow ASStmProcs. Reading, ungetting
// and seeking slots hold stubs.
const ASStmProcs kEncodeProcs = {ASProcReturnMinusOne, DCTEncodeFlushBuf,    ASProcReturnZero,
                                 ASStmDefaultWrite,    ASProcReturnMinusOne, DCTEncodeFlush,
                                 DCTEncodeClose,       ASProcReturnMinusOne, ASProcReturnMinusOne,
                                 ASProcReturnMinusOne, ASProcReturnMinusOne, ASProcReturnMinusOne,
                                 ASProcReturnZero,     "!DCTEncodeFilter"};

// A converted decoder waiting for the encode open: only closing it does something.
const ASStmProcs kConvertedProcs = {
    ASProcReturnMinusOne, ASProcReturnMinusOne, ASProcReturnZero,     ASProcReturnZero,
    ASProcReturnMinusOne, ASProcReturnMinusOne, DCTConvertedClose,    ASProcReturnMinusOne,
    ASProcReturnMinusOne, ASProcReturnMinusOne, ASProcReturnMinusOne, ASProcReturnMinusOne,
    ASProcReturnZero,     "!DCTConvert"};

// A marker record of the given bytes from the codec's memory object.
DCTMarkerRec* NewRecord(DCTCodec* c, const uint8_t* bytes, uint32_t size) {
  // Record and bytes share one allocation, so a single free releases both. The size is added in 64
  // bits and cannot wrap.
  auto* rec =
      static_cast<DCTMarkerRec*>(DCTAllocOrError(c, c->mem, sizeof(DCTMarkerRec) + uint64_t{size}));
  rec->next = nullptr;
  rec->size = size;
  std::memcpy(rec->Bytes(), bytes, size);
  return rec;
}

// Tests the size before it reads the bytes. 13 is the 2-byte marker plus the least length
// accepted, 11, and the comparison takes in the zero that ends the name.
bool IsJFIF(const DCTMarkerRec* rec) {
  const uint8_t* b = rec->Bytes();
  return rec->size >= 13 && b[0] == 0xFF && b[1] == 0xE0 && ((b[2] << 8) | b[3]) >= 11 &&
         std::memcmp(b + 4, "JFIF", 5) == 0;
}

// Builds the list of segments to write: the caller's, without misplaced JFIF segments, with our
// JFIF segment in front and a comment at the tail.
void BuildMarkerList(DCTCodec* c, const DCTEncodeParams* p, bool jfifAllowed) {
  // The caller's records are linked in, not copied, so they have to outlive the encoder. The last
  // one's next pointer is changed when a comment is added, and ReleaseMarkerList sets it back.
  DCTEncoder* e = DCTEncoderOf(c);
  DCTMarkerRec* head = p->markers;
  const bool keepHead = head != nullptr && jfifAllowed && IsJFIF(head);
  // Other JFIF records of the caller's list are passed over when the header is written.
  e->jfifHead = keepHead ? 1 : 0;
  e->list = head;
  e->callerTail = nullptr;
  for (DCTMarkerRec* r = head; r != nullptr; r = r->next) e->callerTail = r;
  if (p->comment != nullptr && p->commentLength > 0) {
    // Marker and length field take 4 bytes before the text. The length counts itself but not the
    // marker: a comment of 300 bytes gives 302, written as 0x01 0x2E.
    const uint32_t size = uint32_t{p->commentLength} + 4;
    auto* rec = static_cast<DCTMarkerRec*>(
        DCTAllocOrError(c, c->mem, sizeof(DCTMarkerRec) + uint64_t{size}));
    rec->next = nullptr;
    rec->size = size;
    uint8_t* b = rec->Bytes();
    b[0] = 0xFF;
    b[1] = 0xFE;
    b[2] = static_cast<uint8_t>((p->commentLength + 2) >> 8);
    b[3] = static_cast<uint8_t>(p->commentLength + 2);
    std::memcpy(b + 4, p->comment, p->commentLength);
    // Noted before the JFIF record is allocated, so a failure there still lets ReleaseMarkerList
    // unlink and free the comment.
    e->ownTail = rec;
    if (e->callerTail != nullptr) {
      e->callerTail->next = rec;
    } else {
      e->list = rec;
    }
  }
  // A JFIF record at the head of the caller's list takes the place of ours, so the two are not
  // both written.
  if (p->jfif != 0 && jfifAllowed && !keepHead) {
    uint16_t units = p->jfifUnits, x = p->xDensity, y = p->yDensity;
    // A density with a zero side says nothing, so a plain 1:1 aspect ratio is written instead, as
    // 100 by 100 without units.
    if (x == 0 || y == 0) {
      units = 0;
      x = y = 100;
    }
    const uint8_t bytes[20] = {0xFF, 0xE0, 0,
                               16,   'J',  'F',
                               'I',  'F',  0,
                               1,    2,    static_cast<uint8_t>(units),
                               static_cast<uint8_t>(x >> 8),
                               static_cast<uint8_t>(x),
                               static_cast<uint8_t>(y >> 8),
                               static_cast<uint8_t>(y),
                               0,    0};
    // 18 bytes are taken: the marker and a segment of length 16, ending in a thumbnail size of 0
    // by 0.
    DCTMarkerRec* rec = NewRecord(c, bytes, 18);
    rec->next = e->list;
    e->list = rec;
    e->ownHead = rec;
    e->jfifHead = 1;
  }
}

// Gives the caller's list back as it was given (our records unlinked) and frees ours.
void ReleaseMarkerList(DCTCodec* c) {
  DCTEncoder* e = DCTEncoderOf(c);
  // The encoder is missing when its own allocation was what failed, and then no list was built.
  if (e == nullptr) return;
  if (e->callerTail != nullptr) e->callerTail->next = nullptr;
  if (e->ownHead != nullptr) c->mem->procs->free(c->mem, e->ownHead);
  if (e->ownTail != nullptr) c->mem->procs->free(c->mem, e->ownTail);
  e->ownHead = e->ownTail = nullptr;
  e->list = nullptr;
}

void FreeEncoderCodec(DCTCodec* c) {
  // Has to come before the codec is freed, because it reads the encoder, the list and the codec's
  // allocator.
  ReleaseMarkerList(c);
  DCTCodecFree(c);
}

void WriteMakerApp14(DCTCodec* c) {
  DCTEncoder* e = DCTEncoderOf(c);
  // Counts the scans whose script word carries the directory flag (bit 29). Other processes than
  // the progressive one have no script, so the count stays 0.
  uint32_t flagged = 0;
  if (c->process == 2) {
    for (int s = 0; s < e->scanTotal; ++s) flagged += (e->script[s] >> 29) & 1;
  }
  // With fewer than two flagged scans the directory is left out altogether.
  const bool directory = flagged >= 2;
  const uint32_t captionLength = c->caption != nullptr ? c->captionLength : 0;
  // The length goes out before the contents, so these sums have to match the bytes put below. The
  // fixed part is 14. A block adds a tag and a 2-byte size, and a directory entry takes 1 byte for
  // the scan number and 4 for its value: kColor1 flags three scans, so 14 + 3 + 1 + 15 = 33.
  uint32_t length = 2 + 5 + 2 + 4 + 1;
  if (captionLength > 0) length += 3 + captionLength;
  if (directory) length += 3 + 1 + 5 * flagged;
  if (c->creatorId != 0) length += 5;
  DCTPutByte(c, 0xFF);
  DCTPutByte(c, 0xEE);
  DCTPut16(c, length);
  DCTPutBytes(c, kDCTMakerId, 5);
  DCTPut16(c, e->makerVersion);
  DCTPut16(c, c->makerFlags >> 16);
  DCTPut16(c, c->makerFlags & 0xFFFF);
  DCTPutByte(c, static_cast<int>(c->colorTransform));
  if (captionLength > 0) {
    DCTPutByte(c, 4);
    DCTPut16(c, captionLength);
    DCTPutBytes(c, reinterpret_cast<const uint8_t*>(c->caption), captionLength);
  }
  if (directory) {
    DCTPutByte(c, 3);
    DCTPut16(c, 5 * flagged + 1);
    DCTPutByte(c, static_cast<int>(flagged));
    for (int s = 0; s < e->scanTotal; ++s) {
      if (((e->script[s] >> 29) & 1) != 0) DCTPutByte(c, s);
    }
    // The directory values are filled after EOI where the target can be repositioned.
    ASStm target = ASFilterUnderlying(DCTCodecStm(c));
    // The position is taken between the scan numbers and the zeros that hold the place of the
    // values. If the flush fails, directoryAt keeps the -1 given by the opener.
    if (ASStmFlush(target) == 0) e->directoryAt = ASStmTell(target);
    for (uint32_t i = 0; i < 4 * flagged; ++i) DCTPutByte(c, 0);
  }
  if (c->creatorId != 0) {
    DCTPutByte(c, 5);
    DCTPut16(c, 2);
    DCTPut16(c, c->creatorId);
  }
}

// Whether a component quantises with table t (a converted source may define others).
bool TableUsed(const DCTCodec* c, int t) {
  for (int i = 0; i < c->components; ++i) {
    if (c->comp[i].quantTable == t) return true;
  }
  return false;
}

// Tables that no component names are passed over, since WriteDQT leaves them out and they should
// not force an extended frame.
bool WideTables(DCTCodec* c) {
  for (int t = 0; t < c->quantCount; ++t) {
    if (!TableUsed(c, t)) continue;
    for (int k = 0; k < 64; ++k) {
      if (c->quant[t][k] > 255) return true;
    }
  }
  return false;
}

void WriteDQT(DCTCodec* c) {
  uint32_t length = 2;
  // The first pass adds up the length and the second writes, so both must pick the same tables and
  // widths. A table takes 1 + 64 bytes, or 1 + 128 when a step is above 255; two byte-wide tables
  // give 2 + 130 = 132.
  for (int t = 0; t < c->quantCount; ++t) {
    if (!TableUsed(c, t)) continue;
    bool wide = false;
    for (int k = 0; k < 64; ++k) wide = wide || c->quant[t][k] > 255;
    length += wide ? 129 : 65;
  }
  DCTPutByte(c, 0xFF);
  DCTPutByte(c, 0xDB);
  DCTPut16(c, length);
  for (int t = 0; t < c->quantCount; ++t) {
    if (!TableUsed(c, t)) continue;
    bool wide = false;
    for (int k = 0; k < 64; ++k) wide = wide || c->quant[t][k] > 255;
    // The high four bits give the precision and the low four the table number. The steps follow in
    // stored order, which has to be zigzag, as the bases are.
    DCTPutByte(c, (wide ? 0x10 : 0) | t);
    for (int k = 0; k < 64; ++k) {
      if (wide) {
        DCTPut16(c, c->quant[t][k]);
      } else {
        DCTPutByte(c, c->quant[t][k]);
      }
    }
  }
}

void WriteSOF(DCTCodec* c) {
  DCTPutByte(c, 0xFF);
  // Process 0, 1 or 2 gives SOF0, SOF1 or SOF2 (baseline, extended, progressive). DCTEncodeSetup
  // can still raise 0 to 1, so the header must be written after it.
  DCTPutByte(c, 0xC0 + c->process);
  DCTPut16(c, 3u * c->components + 8);
  DCTPutByte(c, 8);
  DCTPut16(c, c->rows);
  DCTPut16(c, c->columns);
  DCTPutByte(c, c->components);
  for (int i = 0; i < c->components; ++i) {
    const DCTComponent& k = c->comp[i];
    DCTPutByte(c, k.id);
    DCTPutByte(c, k.h << 4 | k.v);
    DCTPutByte(c, k.quantTable);
  }
}

// Called with the byte that found the row buffer full. The step deals with the finished row, and
// the byte then goes first into the space that the step has made free.
int DCTEncodeFlushBuf(int byte, ASStm stm) {
  DCTCodec* c = DCTCodecOf(stm);
  if (stm->cnt < 0) stm->cnt = 0;
  if ((stm->flags & kASStmError) != 0) return -1;
  int result = 0;
  ASErrorCode code = 0;
  uint32_t extra = 0;
  if (!DCTTry([&] { result = DCTEncodeStep(c); }, &code, &extra)) {
    ASStmMarkError(stm);
    if (extra == kAlreadyReported) return -1;
    ASRaise(code, 0);
  }
  if (result != 0) return -1;
  // State 3 is what DCTEncodeClose accepts as a finished image, so a further byte is one too many.
  // Without room the byte cannot be stored either, and both cases put the stream in error.
  if (DCTEncoderOf(c)->state == 3 || stm->cnt <= 0) return ASStmMarkError(stm);
  *stm->ptr++ = static_cast<uint8_t>(byte);
  --stm->cnt;
  // Returned as 0 to 255, so a stored 0xFF is not taken for the failure value -1.
  return byte & 0xFF;
}

// Lets the encoder take a step before the target is flushed. The step's result is not used: a
// failure shows as an error caught by DCTTry.
int DCTEncodeFlush(ASStm stm) {
  DCTCodec* c = DCTCodecOf(stm);
  if ((stm->flags & kASStmError) != 0) return -1;
  ASErrorCode code = 0;
  uint32_t extra = 0;
  if (!DCTTry([&] { DCTEncodeStep(c); }, &code, &extra)) {
    ASStmMarkError(stm);
    if (extra == kAlreadyReported) return -1;
    ASRaise(code, 0);
  }
  ASStm target = ASFilterUnderlying(stm);
  if (target != nullptr && ASStmFlush(target) != 0) return ASStmMarkError(stm);
  return 0;
}

// Gives the encoder its last step, then closes the target if asked and frees the codec. The
// release also runs after an error, and raising is put off until it is done.
int DCTEncodeClose(ASStm stm) {
  DCTCodec* c = DCTCodecOf(stm);
  ASErrorCode code = 0;
  uint32_t extra = 0;
  bool raise = false;
  if ((stm->flags & (kASStmError | kASStmEOF)) == 0) {
    const bool ok = DCTTry(
        [&] {
          // A nonzero step or state 3 means there is nothing more to wait for. Otherwise the image
          // ended early: the stream is marked, and message 56 is sent through an inner DCTTry that
          // absorbs the error, so closing goes on and returns -1.
          if (DCTEncodeStep(c) != 0 || DCTEncoderOf(c)->state == 3) return;
          ASStmMarkError(stm);
          ASErrorCode absorbedCode = 0;
          uint32_t absorbedExtra = 0;
          DCTTry([&] { DCTMessageError(c, kEncoder, 56); }, &absorbedCode, &absorbedExtra);
        },
        &code, &extra);
    if (!ok) {
      ASStmMarkError(stm);
      // Only remembered here, because raising leaves the function and the codec would not be
      // freed.
      raise = extra != kAlreadyReported;
    }
  }
  int result = (stm->flags & kASStmError) != 0 ? -1 : 0;
  ASStm target = ASFilterUnderlying(stm);
  if (c->closeSource != 0 && target != nullptr && ASStmClose(target) != 0) result = -1;
  // Cleared before the codec is freed, so the release finds no target beneath it, closed or not.
  ASFilterGetRec(stm)->underlying = nullptr;
  FreeEncoderCodec(c);
  if (raise) ASRaise(code, extra);
  return result;
}

// The source was detached by DCTCodecConvertOpen and is left alone. Just the codec with its
// coefficients is released.
int DCTConvertedClose(ASStm stm) {
  DCTCodecFree(DCTCodecOf(stm));
  return 0;
}

// Rounds up, so 17 over 8 gives 3. The divisor must not be zero.
uint32_t CeilDiv(uint32_t a, uint32_t b) { return (a + b - 1) / b; }

// Settings of a new codec from the parameters.
void TakeImageParams(DCTCodec* c, const DCTEncodeParams* p) {
  DCTEncoder* e = DCTEncoderOf(c);
  if (p->columns == 0) DCTCodecError(c, 1, 19);
  if (p->rows == 0) DCTCodecError(c, 1, 20);
  if (p->colors < 1 || p->colors > 4) DCTCodecError(c, 1, 21);
  c->columns = p->columns;
  c->rows = p->rows;
  c->components = p->colors;
  // Missing sampling factors for the first component, or a single component, put the whole frame
  // at 1 by 1. The factors of later components are not tested here.
  const bool ones = p->hSamples[0] == 0 || p->vSamples[0] == 0 || p->colors == 1;
  for (int i = 0; i < c->components; ++i) {
    c->comp[i].h = ones ? 1 : p->hSamples[i];
    c->comp[i].v = ones ? 1 : p->vSamples[i];
    c->comp[i].id = static_cast<uint8_t>(i + 1);
  }
  e->blend = p->blend;
  c->colorTransform = p->colorTransform;
  const uint32_t big = c->columns > c->rows ? c->columns : c->rows;
  // Larger images get coarser tables. At 1600 by 1200 the longer side gives luminance level 3 and
  // chrominance level 4; a qFactor above 1.31 then moves both up one, with 4 as the limit.
  e->lumLevel = big >= 2000 ? 4 : (big >= 1400 ? 3 : (big >= 950 ? 2 : 1));
  e->chromaLevel = big >= 1200 ? 4 : (big >= 600 ? 3 : 2);
  if (p->qFactor > 1.31f) {
    if (e->lumLevel < 4) ++e->lumLevel;
    if (e->chromaLevel < 4) ++e->chromaLevel;
  }
  if (p->qFactor <= 1.01f) {
    e->maxQuant = 85;
  } else {
    // The largest step allowed grows by 18 for each unit of qFactor above 1: 2.0 gives 103, and
    // from about 10.4 it stays at 255. The negated test also sends a NaN to 255, which matters
    // because the opener checks qFactor after this call.
    const float m = (p->qFactor - 1.0f) * 18.0f + 85.0f;
    e->maxQuant = !(m < 255.0f) ? 255 : static_cast<uint32_t>(m);
  }
  e->capFactor = 0.75f;
  e->qFactor = p->qFactor;
  c->makerFlags = 0;
}

void* AllocWork(DCTCodec* c, uint64_t size) { return DCTAllocOrError(c, c->workMem, size); }

}  // namespace

uint32_t DCTQuantScale(uint32_t base, float qFactor, int k, uint32_t maxQuant) {
  // Limits are applied before the conversion, so any scale stays defined.
  const float b = static_cast<float>(base);
  // Above a qFactor of 1 the DC step grows at half the rate of the others. With base 16 and
  // qFactor 2, DC gets 16 + 8 = 24 and an AC step gets 32, both then held to maxQuant.
  float v;
  if (k == 0 && qFactor > 1.0f) {
    const float extra = (qFactor - 1.0f) * b * 0.5f + 0.5f;
    v = extra >= static_cast<float>(maxQuant) ? static_cast<float>(maxQuant)
                                              : b + std::trunc(extra);
  } else {
    v = std::trunc(qFactor * b + 0.5f);
  }
  // Written as a negation so that a NaN also ends as 1, as does a qFactor of 0.
  if (!(v >= 1.0f)) return 1;
  if (v >= static_cast<float>(maxQuant)) return maxQuant;
  return static_cast<uint32_t>(v);
}

// A step above its cap is scaled by capFactor but not brought below the cap. With cap 12 and
// factor 0.75, 10 stays 10, 14 becomes 12 and 20 becomes 15.
uint32_t DCTQuantCap(uint32_t v, uint32_t cap, float capFactor) {
  if (v <= cap) return v;
  const uint32_t scaled = static_cast<uint32_t>(capFactor * static_cast<float>(v) + 0.5f);
  return scaled < cap ? cap : scaled;
}

// Chooses tables, scan script and process, then allocates the buffers and opens the row buffer for
// writing. tablesGiven marks a converted codec, which keeps the frame, the quantisers and the
// component table numbers that it was decoded with.
void DCTEncodeSetup(DCTCodec* c) {
  DCTEncoder* e = DCTEncoderOf(c);
  ASStm stm = DCTCodecStm(c);
  stm->flags |= kASStmWritable;
  c->rowBytes = uint32_t{c->components} * c->columns;
  if (!c->tablesGiven) DCTFrameSetup(c, kEncoder);
  // FillInfo reads this top bit back as makerFlagB when such a file is decoded, and a conversion
  // takes its blend from there.
  if (e->blend < 2 && !c->tablesGiven) c->makerFlags |= 0x80000000u;
  // optimize 2 gives each component its own Huffman tables. Baseline allows two of a kind, so with
  // three or more components the frame has to become extended, which is refused with message 55
  // unless relaxedLimit is set.
  const bool perComponent = e->optimize == 2 && c->components >= 3;
  if (perComponent && c->process == 0) {
    if (!c->relaxedLimit) DCTCodecError(c, 3, 55);
    c->process = 1;
  }
  uint8_t quantCount = 1;
  e->dcCount = e->acCount = 1;
  for (int i = 0; i < c->components; ++i) {
    DCTComponent& k = c->comp[i];
    bool second;
    // With a colour transform, components 1 and 2 are chrominance. Without one, the second tables
    // go to the components that are not at full size.
    if (c->colorTransform != 0) {
      second = i == 1 || i == 2;
    } else {
      second = !k.fullSize;
    }
    if (!c->tablesGiven) k.quantTable = second ? 1 : 0;
    // The count is the highest table number used plus one, so a table number in between counts
    // too.
    if (k.quantTable + 1 > quantCount) quantCount = static_cast<uint8_t>(k.quantTable + 1);
    const int h = perComponent ? i : (second ? 1 : 0);
    e->dcTable[i] = e->acTable[i] = static_cast<uint8_t>(h);
    if (h + 1 > e->dcCount) e->dcCount = e->acCount = static_cast<uint8_t>(h + 1);
  }
  if (c->process == 2) {
    if (e->scriptNumber == 0) e->scriptNumber = 1;
    e->scanTotal = DCTScanScript(e->scriptNumber, c->components, e->script);
    const bool one = c->components == 1;
    // Has to be the highest AC table number in the chosen script plus one. kGray1 uses 0 and 1,
    // hence 2; kGray4 goes up to 3, hence 4. Two components reuse the grey scripts and so get the
    // same counts below.
    e->acCount = one ? (e->scriptNumber == 1 ? 2 : (e->scriptNumber == 4 ? 4 : 3))
                     : (e->scriptNumber == 1 ? 3 : 4);
    if (c->components == 2) e->acCount = e->scriptNumber == 1 ? 2 : (e->scriptNumber == 4 ? 4 : 3);
  }
  if (!c->tablesGiven) {
    c->quantCount = quantCount;
    const uint32_t hv = uint32_t{c->maxH} + c->maxV;
    for (int t = 0; t < quantCount; ++t) {
      int level = t == 0 ? e->lumLevel : e->chromaLevel;
      // A sum of 3 or more means that some component is subsampled. Chrominance then has fewer
      // samples and gets tables two levels finer, so level 4 becomes 2 and level 2 becomes 0.
      if (t == 1 && hv >= 3) level = level >= 2 ? level - 2 : 0;
      const uint8_t* base = t == 0 ? DCTLumBase(level) : DCTChromaBase(level);
      const uint8_t* cap = t == 0 ? DCTLumCap() : DCTChromaCap();
      for (int k = 0; k < 64; ++k) {
        const uint32_t v = DCTQuantScale(base[k], e->qFactor, k, e->maxQuant);
        // deadZone keeps the step before the cap and quant the one after it, and quant is what
        // WriteDQT writes. They differ where the cap took effect.
        e->deadZone[t][k] = static_cast<uint16_t>(v);
        c->quant[t][k] = static_cast<uint16_t>(DCTQuantCap(v, cap[k], e->capFactor));
      }
    }
  } else {
    std::memcpy(e->deadZone, c->quant, sizeof e->deadZone);
  }
  // A quantiser above 255 needs the extended frame's 16-bit tables.
  if (c->process == 0 && WideTables(c)) c->process = 1;
  // A converted codec has its coefficients already and takes no rows, so it needs none of the
  // buffers below and its stream stays empty.
  if (c->tablesGiven) return;
  // Working memory: the row, the planes of one MCU row, the component lines and the store.
  e->planeWidth = c->frameMcuCols * 8u * c->maxH;
  auto* row = static_cast<uint8_t*>(AllocWork(c, uint64_t{c->rowBytes} + 16));
  e->rowBlock = row;
  c->rowBuffer = row;
  for (int i = 0; i < c->components; ++i) {
    const DCTComponent& k = c->comp[i];
    // Planes are as wide as whole MCUs: 7 MCU columns with maxH 2 give 112 samples a line. They
    // hold the lines of one MCU row.
    e->planes[i] = static_cast<uint8_t*>(AllocWork(c, uint64_t{e->planeWidth} * 8u * c->maxV));
    e->lines[i] = static_cast<uint8_t*>(AllocWork(c, uint64_t{k.width} * 8u * k.v));
    // Buffered encoding keeps 64 coefficients for each block of the image, so that they can be
    // gone through more than once, for statistics or for several scans.
    if (c->buffered) {
      const uint64_t blocks = uint64_t{k.blocksPerLine} * k.blockRows;
      e->store[i] = static_cast<int16_t*>(AllocWork(c, blocks * 64u * sizeof(int16_t)));
    }
  }
  // The caller writes straight into the row buffer. The count is exactly one row, so
  // DCTEncodeFlushBuf is reached at a row's end.
  stm->base = stm->ptr = c->rowBuffer;
  stm->cnt = static_cast<int32_t>(c->rowBytes);
}

void DCTWriteHeader(DCTCodec* c) {
  DCTEncoder* e = DCTEncoderOf(c);
  DCTPutByte(c, 0xFF);
  DCTPutByte(c, 0xD8);
  for (const DCTMarkerRec* r = e->list; r != nullptr; r = r->next) {
    // JFIF has to follow the start of the image directly, so such a record is written only at the
    // head of the list and only when jfifHead allows it.
    if (IsJFIF(r) && !(r == e->list && e->jfifHead)) continue;
    DCTPutBytes(c, r->Bytes(), r->size);
  }
  if (e->makerVersion != 0) WriteMakerApp14(c);
  WriteDQT(c);
  WriteSOF(c);
  // The restart interval gets its own segment of length 4: the length field and the 16-bit count
  // of MCUs.
  if (c->restartInterval != 0) {
    DCTPutByte(c, 0xFF);
    DCTPutByte(c, 0xDD);
    DCTPut16(c, 4);
    DCTPut16(c, c->restartInterval);
  }
  e->headerWritten = 1;
}

// Opens the encoder on a target stream or, when p carries the coefficient mark, turns the stream
// from DCTCodecConvertOpen into the encoder. Returns null for missing arguments and for errors
// already reported, and raises the others after releasing the codec.
ASStm DCTCodecEncodeFilterOpen(ASStm first, DCTEncodeParams* p, ASStmAllocator* mem,
                               ASStmAllocator* workMem) {
  if (first == nullptr || p == nullptr) return nullptr;
  const bool converted = p->coefficientMark == kDCTCoefficientMark;
  DCTCodec* c;
  if (converted) {
    // The decoder's codec is used on with its coefficients, and its waiting procs are exchanged
    // for the encoder's. The mem and workMem arguments are not used in this case.
    c = DCTCodecOf(first);
    c->stm.procs = &kEncodeProcs;
  } else {
    c = DCTCodecNew(&kEncodeProcs, mem, workMem, p->errorProc, p->errorProcData,
                    kDCTWritePrefix);
    if (c == nullptr) return nullptr;
    ASFilterAttach(first, DCTCodecStm(c), nullptr);
  }
  c->error.prefix = kDCTWritePrefix;
  c->error.proc = p->errorProc != nullptr ? p->errorProc : DCTDefaultErrorProc;
  c->error.clientData = p->errorProcData;
  c->error.messages = kDCTMessages;
  c->closeSource = p->closeTarget;
  ASErrorCode code = 0;
  uint32_t extra = 0;
  const bool ok = DCTTry(
      [&] {
        c->encoder = DCTAllocOrError(c, c->workMem, sizeof(DCTEncoder));
        DCTEncoder* e = DCTEncoderOf(c);
        e->directoryAt = -1;
        if (converted) {
          // The source's quantisers are kept, so these values are neutral. Statistics are turned
          // on unless the caller picks a mode of optimisation.
          e->qFactor = 1.0f;
          e->maxQuant = 255;
          e->capFactor = 1.0f;
          e->blend = p->blend;
          if (p->optimize == 0) e->optimize = 1;
        } else {
          TakeImageParams(c, p);
        }
        // JFIF covers greyscale and YCbCr images, so other component counts, three components
        // without the transform, and methods other than 0 get no JFIF segment.
        const bool jfifAllowed =
            p->method == 0 && (p->colors == 1 || (p->colors == 3 && p->colorTransform == 1));
        if (p->jfif != 0 && jfifAllowed && p->jfifUnits > 2) DCTCodecError(c, 1, 60);
        // The segment's length adds 2 to the text and has 16 bits, so 65533 is the longest comment
        // that fits.
        if (p->commentLength >= 65534) DCTCodecError(c, 2, 61);
        // The caption travels inside the maker's APP14 segment and would have no place without it.
        if (p->caption != nullptr && p->captionLength > 0 && p->makerMarker == 0) {
          DCTCodecError(c, 3, 62);
        }
        if (p->captionLength > 32767) DCTCodecError(c, 17, 3);
        if (!(p->qFactor >= 0.0f)) DCTCodecError(c, 1, 63);  // not a number included
        if (p->method > 2) DCTCodecError(c, 1, 64);
        if (p->coefficientMark != 0) c->buffered = 1;
        e->makerVersion = p->makerMarker != 0 ? 100 : 0;
        e->method = p->method;
        c->process = 0;
        if (p->method == 1) c->relaxedLimit = 1;
        if (p->method == 2) {
          c->buffered = 1;
          c->process = 2;
          e->scriptNumber = p->script >= 1 && p->script <= 4 ? p->script : 1;
          // Progressive scans need symbols that the default AC tables lack, so optimisation is on
          // even when the caller leaves it at 0.
          if (p->optimize == 0) e->optimize = 1;
        }
        if (p->optimize != 0) e->optimize = p->optimize;
        // Optimised tables come from a statistics pass over stored blocks.
        if (e->optimize != 0) c->buffered = 1;
        if (converted) {
          // The coefficients as decoded: a frame read as extended may need to stay so.
          if (c->sumHV > 10) c->relaxedLimit = 1;
          if (c->sumHV > 10 && c->process == 0) c->process = 1;
        }
        if (!converted) DCTFrameSetup(c, kEncoder);
        c->restartInterval = 0;
        if (c->process != 2 && p->noRestart == 0) {
          // One interval is one row of MCUs. A single component counts in blocks of 8 columns, so
          // 100 columns give 13.
          c->restartInterval = c->components == 1 ? CeilDiv(c->columns, 8) : c->frameMcuCols;
        }
        BuildMarkerList(c, p, jfifAllowed);
        // After a conversion p->caption can be the codec's own text, which is then kept as it is.
        // Other text is copied, and the old one is freed once the copy is complete.
        if (p->caption != nullptr && p->captionLength > 0 && p->caption != c->caption) {
          auto* text = static_cast<char*>(
              DCTAllocOrError(c, c->mem, uint64_t{p->captionLength} + 1));
          std::memcpy(text, p->caption, p->captionLength);
          if (c->caption != nullptr) c->mem->procs->free(c->mem, c->caption);
          c->caption = text;
          c->captionLength = p->captionLength;
        }
        c->creatorId = p->creatorId;
        DCTEncodeSetup(c);
        DCTEncodeStep(c);
      },
      &code, &extra);
  if (ok) return DCTCodecStm(c);
  c->stm.flags |= kASStmError;
  // Detached first, so the caller's target stays open after a failure.
  ASFilterGetRec(DCTCodecStm(c))->underlying = nullptr;
  // This also releases a converted codec, so after a failure the caller must not use or close the
  // stream it passed in.
  FreeEncoderCodec(c);
  if (extra == kAlreadyReported) return nullptr;
  ASRaise(code, extra);
}

// Decodes the source to coefficients and leaves the codec waiting for DCTCodecEncodeFilterOpen. p
// is both input and output: image size, sampling, transform, markers and caption are filled in for
// that second call.
ASStm DCTCodecConvertOpen(ASStm source, DCTMarkerProc markerProc, int32_t colorTransform,
                          DCTEncodeParams* p, ASStmAllocator* mem, ASStmAllocator* workMem) {
  if (p == nullptr || source == nullptr) return nullptr;
  DCTDecodeParams dp{};
  dp.errorProcData = p->errorProcData;
  dp.errorProc = p->errorProc;
  dp.markerProc = markerProc;
  dp.colorTransform = static_cast<uint16_t>(colorTransform);
  dp.reserved = p->reserved;
  dp.mode = kDCTModeCoefficients;
  DCTImageInfo info{};
  ASStm stm = DCTCodecDecodeFilterOpen(source, &dp, &info, mem, workMem);
  if (stm == nullptr) return nullptr;
  DCTCodec* c = DCTCodecOf(stm);
  c->error.prefix = kDCTConvertPrefix;
  ASErrorCode code = 0;
  uint32_t extra = 0;
  const bool ok = DCTTry(
      [&] {
        // Set before the remaining scans are decoded, so that their coefficients are stored for
        // the whole image.
        c->buffered = 1;
        while (DCTDecodeStep(c) == 0) {
        }
        // Components that no scan coded still name their table in the frame written again.
        for (int i = 0; i < c->components; ++i) {
          if ((c->quantDefined & (1 << c->comp[i].quantTable)) == 0) DCTMessageError(c, 0, 39);
        }
      },
      &code, &extra);
  if (!ok) {
    // FillInfo moved the markers and the caption out of the codec, so freeing the codec would not
    // release them.
    DCTFreeMarkerList(c->mem, info.markers);
    if (info.caption != nullptr) c->mem->procs->free(c->mem, info.caption);
    DCTCodecFree(c);  // the source stays open
    if (extra == kAlreadyReported) return nullptr;
    ASRaise(code, 0);
  }
  // The source's Huffman tables must not pass for the encoder's own, which are defined afresh for
  // the new scans.
  for (DCTHuffTable& t : c->dcHuff) t.defined = 0;
  for (DCTHuffTable& t : c->acHuff) t.defined = 0;
  c->scanCount = 0;
  c->rowCounter = 0;
  c->blockCounter = 0;
  c->scanCounter = 0;
  c->scanDirCount = 0;
  c->fastPath = 0;
  c->state = kDCTStateCreated;
  // Tells DCTEncodeSetup to leave the frame and the quantisers alone; new steps would not fit
  // coefficients that are already quantised.
  c->tablesGiven = 1;
  // The caption: dropped without a maker marker, replaced by the caller's.
  char* caption = info.caption;
  uint16_t captionLength = info.captionLength;
  // Looks at the caller's makerMarker, so it has to stay ahead of the line that overwrites it with
  // the source's version.
  if (p->makerMarker == 0 || (p->caption != nullptr && p->captionLength > 0)) {
    if (caption != nullptr) c->mem->procs->free(c->mem, caption);
    caption = nullptr;
    captionLength = 0;
  }
  if (caption != nullptr) {
    // The codec owns the text again and p just points at it, so the caller must not free it.
    c->caption = caption;
    c->captionLength = captionLength;
    p->caption = caption;
    p->captionLength = captionLength;
  }
  p->qFactor = info.qFactor;
  p->columns = info.columns;
  p->rows = info.rows;
  p->colors = info.colors;
  p->colorTransform = info.colorTransform;
  std::memcpy(p->hSamples, info.hSamples, 4);
  std::memcpy(p->vSamples, info.vSamples, 4);
  p->makerMarker = info.makerVersion;
  p->creatorId = info.creatorId;
  p->blend = info.makerFlagB;
  // The source's kept markers, then the caller's own; the codec keeps owning the first ones.
  c->markers = info.markers;
  c->keptTail = nullptr;
  // Marks the last record that came from the source, since the caller's records are linked on
  // behind it. With no kept markers, p->markers stays as the caller gave it.
  for (DCTMarkerRec* r = info.markers; r != nullptr; r = r->next) c->keptTail = r;
  if (c->keptTail != nullptr) {
    c->keptTail->next = p->markers;
    p->markers = info.markers;
  }
  // An empty write stream over the row buffer, detached from the source.
  stm->flags = (stm->flags | kASStmWritable) & ~(kASStmReadable | kASStmEOF | kASStmError);
  stm->base = stm->ptr = c->rowBuffer;
  stm->cnt = 0;
  // The source has been read and goes back to the caller, still open. Clearing closeSource keeps a
  // later close from reaching it.
  ASFilterGetRec(stm)->underlying = nullptr;
  c->closeSource = 0;
  stm->procs = &kConvertedProcs;
  // The mark sends the next encode open down the path for converted coefficients.
  p->coefficientMark = kDCTCoefficientMark;
  return stm;
}
