// Conversion of byte strings through one or two maps, and runs of one font number.
#include <cstring>

#include "fonts/model/cmap/cmap_private.h"

namespace {

// Appends a looked-up value when it fits entirely; the count of its bytes either way.
ASInt32 Emit(const CMapLookupResult& r, ASUns8* dst, ASInt32 room) {
  // Values go out big-endian. A value that doesn't fit leaves dst untouched, yet its full byte
  // count is still returned so that the caller can total the size needed.
  switch (r.valueKind) {
    case kCMapNotdef:
      // A code without a mapping adds no bytes here, while RunValue and TwoStep pass one on as two
      // bytes.
      return 0;
    case kCMapCID: {
      const ASUns32 v = CMapResultValue(r);
      if (dst && room >= 2) {
        dst[0] = static_cast<ASUns8>(v >> 8);
        dst[1] = static_cast<ASUns8>(v);
      }
      return 2;
    }
    case kCMapString:
    case kCMapBFString: {
      const ASInt32 n = static_cast<ASInt32>(r.valueLength);
      if (dst && room >= n) {
        // A string result may carry no address; zeros then fill its place so that the bytes
        // written still match the count returned.
        if (r.value) std::memcpy(dst, r.value, static_cast<size_t>(n));
        else std::memset(dst, 0, static_cast<size_t>(n));
      }
      return n;
    }
    default: {
      const ASInt32 n = static_cast<ASInt32>(r.valueLength > 4 ? 4 : r.valueLength);
      const ASUns32 v = CMapResultValue(r);
      // With n = 2 and v = 0x20AC, the shifts are 8 and 0, which gives 20 then AC.
      if (dst && room >= n)
        for (ASInt32 k = 0; k < n; ++k) dst[k] = static_cast<ASUns8>(v >> (8 * (n - 1 - k)));
      return n;
    }
  }
}

}  // namespace

// Decodes the source code by code and adds up the size of the values. A null dst turns the call
// into a measurement with a positive result. With a dst that is too small, the result is the
// needed size negated, so 12 bytes into room for 10 returns -12. A result of 0 can mean no input,
// no mapped codes or a bad code; status tells the last one apart.
ASInt32 CMapConvert(CMapRec* cmap, const ASUns8* src, ASInt32 srcLength, ASUns8* dst,
                    ASInt32 dstSize, ASInt32* status) {
  ASInt32 scratch = 0;
  if (!status) status = &scratch;
  *status = kCMapConvDone;
  if (!cmap || !src || srcLength <= 0) return 0;
  if (dstSize < 0) dstSize = 0;
  const ASUns8* cursor = src;
  ASInt32 remaining = srcLength;
  ASInt64 total = 0;
  while (remaining > 0) {
    CMapLookupResult r;
    const ASInt32 before = remaining;
    if (!cmap->procs->DecodeCode(cmap, &cursor, &remaining, 0, &r)) {
      *status = kCMapConvBadCode;
      return 0;
    }
    // Without this test a decoder that consumes nothing would loop forever. IdentityDecode does
    // just that with a single byte left over.
    if (remaining == before) break;  // a code the decoder cannot take (a lone last byte)
    // Once a value fails to fit, total exceeds dstSize and room goes negative, so no later,
    // shorter value is written behind the gap. What dst holds is then an unbroken run of whole
    // values from the start.
    const ASInt64 room = dstSize - total;
    const ASInt32 n = Emit(r, room > 0 ? dst + total : nullptr, room > 0 ? static_cast<ASInt32>(room) : 0);
    total += n;
    // Capping here keeps the count within 32 bits, so the cast and the negation below can't
    // overflow.
    if (total > 0x7FFFFFFF) total = 0x7FFFFFFF;
  }
  const ASInt32 count = static_cast<ASInt32>(total);
  return dst && count > dstSize ? -count : count;
}

// Runs the whole source through the first map into a temporary buffer, then that buffer through
// the second. The result and its sign follow CMapConvert for the second step, so a negative count
// speaks of dst and never of the temporary buffer.
ASInt32 CMapConvertTwoStep(CMapRec* first, CMapRec* second, const ASUns8* src, ASInt32 srcLength,
                           ASUns8* dst, ASInt32 dstSize, ASInt32* status) {
  ASInt32 scratch = 0;
  if (!status) status = &scratch;
  ASUns8 local[256];
  ASUns8* buffer = local;
  ASInt32 size = sizeof local;
  // Short input uses the stack buffer. Longer input starts with a guess of one output byte per
  // source byte, and the loop below corrects it.
  if (srcLength > 256) {
    size = srcLength + 1;
    buffer = static_cast<ASUns8*>(ASMalloc(static_cast<ASSize>(size)));
    if (!buffer) {
      *status = kCMapConvNoMemory;
      return 0;
    }
  }
  ASInt32 n = CMapConvert(first, src, srcLength, buffer, size, status);
  // A negative count means the buffer was too small and gives the size needed. The source is then
  // converted again from its start, since the partial bytes are thrown away.
  while (n < 0 && *status == kCMapConvDone) {
    if (buffer != local) ASFree(buffer);
    if (-n >= 0x7FFFFFFF) {  // the intermediate bytes would not fit a count
      *status = kCMapConvNoMemory;
      return 0;
    }
    size = -n + 1;
    buffer = static_cast<ASUns8*>(ASMalloc(static_cast<ASSize>(size)));
    if (!buffer) {
      *status = kCMapConvNoMemory;
      return 0;
    }
    n = CMapConvert(first, src, srcLength, buffer, size, status);
  }
  ASInt32 result = 0;
  // The second map is skipped when the first failed or produced nothing; the status set by the
  // first step then stands and the result is 0.
  if (*status == kCMapConvDone && n > 0) result = CMapConvert(second, buffer, n, dst, dstSize, status);
  if (buffer != local) ASFree(buffer);
  return result;
}

// Picks one or two steps depending on whether the pair has a second map; the first map and the
// pair itself must be present.
ASInt32 CMapPairConvert(const CMapPair* pair, const ASUns8* src, ASInt32 srcLength, ASUns8* dst,
                        ASInt32 dstSize, ASInt32* status) {
  ASInt32 inner = 0;
  const ASInt32 n = pair->second
                        ? CMapConvertTwoStep(pair->first, pair->second, src, srcLength, dst,
                                             dstSize, &inner)
                        : CMapConvert(pair->first, src, srcLength, dst, dstSize, &inner);
  // Translates the internal status into the numbers this call reports: 0 for done, 4 for no
  // memory, 5 for anything else.
  if (status) *status = inner == kCMapConvDone ? 0 : inner == kCMapConvNoMemory ? 4 : 5;
  return n;
}

namespace {

// One step of the run splitters: the code's output bytes into out, or false for an unusable one.
bool RunValue(const CMapLookupResult& r, ASUns8* out, ASInt32* length) {
  // Notdef and CID results share the two-byte form, so out must have room for at least two bytes,
  // and for four with the numeric values below.
  if (r.valueKind == kCMapCID || r.valueKind == kCMapNotdef) {
    const ASUns32 v = CMapResultValue(r);
    out[0] = static_cast<ASUns8>(v >> 8);
    out[1] = static_cast<ASUns8>(v);
    *length = 2;
    return true;
  }
  // Strings are refused, and so is a number that would overrun the caller's four-byte buffer.
  if (r.valueKind != kCMapBFValue || r.valueLength > 4) return false;
  const ASInt32 n = static_cast<ASInt32>(r.valueLength);
  const ASUns32 v = CMapResultValue(r);
  for (ASInt32 k = 0; k < n; ++k) out[k] = static_cast<ASUns8>(v >> (8 * (n - 1 - k)));
  *length = n;
  return true;
}

// Arguments of a run call, bundled so that one loop serves both steppers. The pointers refer to
// the caller's own variables, which are updated as the run proceeds.
struct RunState {
  const ASUns8** cursor;
  const ASUns8** records;
  ASInt16* remaining;
  ASInt16* fontNumber;
  ASUns8* out;
  ASUns8* outRecords;
  // Holds the capacity of out in bytes on entry and the number of bytes produced on return.
  ASInt16* outSize;
  ASInt16* outCount;
  ASInt32 maxCodes;
  ASInt32 recordPerByte;
};

// Decodes one code into bytes that the second step (if any) reads again.
using RunStep = bool (*)(void* context, const ASUns8** cursor, ASInt32* remaining,
                         CMapLookupResult* result);

// Converts codes until the input ends, space or maxCodes runs out, or the font number changes;
// these return 1. A code that can't be decoded or used returns 0.
ASInt32 Runs(RunState& s, RunStep step, void* context) {
  const ASInt32 capacity = *s.outSize;
  *s.outSize = 0;
  *s.outCount = 0;
  *s.fontNumber = -1;
  // outRecords needs 8 bytes for each byte of capacity, because the whole area is cleared up
  // front. Slots that receive no source record stay zero.
  if (s.outRecords && capacity > 0) std::memset(s.outRecords, 0, static_cast<size_t>(capacity) * 8);
  ASInt32 codes = 0;
  while (*s.remaining > 0) {
    // Four bytes, the longest value, are held in reserve. With capacity 10 and two-byte values the
    // run stops at 6 bytes, after three codes; a capacity of 4 or less converts nothing.
    if (*s.outSize >= capacity - 4 || codes >= s.maxCodes) return 1;
    ASInt32 remaining = *s.remaining;
    // Kept so that a code belonging to another font can be handed back unread.
    const ASUns8* at = *s.cursor;
    CMapLookupResult r;
    if (!step(context, s.cursor, &remaining, &r)) {
      *s.remaining = static_cast<ASInt16>(remaining);
      return 0;
    }
    const ASInt32 used = *s.remaining - remaining;
    if (used <= 0) return 0;  // nothing could be read
    // The cursor is put back and the remaining count has not been changed yet, so the next call
    // starts with this very code.
    if (*s.fontNumber >= 0 && *s.fontNumber != r.flag) {
      *s.cursor = at;
      return 1;
    }
    *s.fontNumber = static_cast<ASInt16>(r.flag);
    ASUns8 value[4];
    ASInt32 length = 0;
    if (!RunValue(r, value, &length)) return 0;
    if (s.out) std::memcpy(s.out + *s.outSize, value, static_cast<size_t>(length));
    *s.outSize = static_cast<ASInt16>(*s.outSize + length);
    // A two-byte numeric value with recordPerByte set takes two record slots: the first gets the
    // source record and the second stays zero. In other cases one slot serves the whole code.
    const ASInt32 advance = s.recordPerByte && r.valueKind == kCMapBFValue ? length : 1;
    // Source records run one per source byte. The record of the code's first byte is copied and
    // those of its other bytes are skipped.
    if (s.records && *s.records) {
      if (s.outRecords) std::memcpy(s.outRecords, *s.records, 8);
      *s.records += 8 * used;
    }
    if (s.outRecords) s.outRecords += 8 * advance;
    *s.outCount = static_cast<ASInt16>(*s.outCount + advance);
    *s.remaining = static_cast<ASInt16>(remaining);
    ++codes;
  }
  return 1;
}

bool OneStep(void* context, const ASUns8** cursor, ASInt32* remaining, CMapLookupResult* r) {
  auto* cmap = static_cast<CMapRec*>(context);
  return cmap->procs->DecodeCode(cmap, cursor, remaining, 0, r) != 0;
}

struct TwoSteps {
  CMapRec* first;
  CMapRec* second;
  ASInt32 maxCID;
};

// Only the first map moves the caller's cursor; the second reads from local bytes. The font number
// that Runs compares therefore comes from the second map, while the bytes consumed come from the
// first.
bool TwoStep(void* context, const ASUns8** cursor, ASInt32* remaining, CMapLookupResult* r) {
  auto* two = static_cast<TwoSteps*>(context);
  CMapLookupResult mid;
  if (!two->first->procs->DecodeCode(two->first, cursor, remaining, 0, &mid)) return false;
  ASUns8 bytes[256];
  ASInt32 n = 0;
  if (mid.valueKind == kCMapCID || mid.valueKind == kCMapNotdef) {
    ASUns32 cid = CMapResultValue(mid);
    // A maxCID of zero means no limit. Otherwise a CID above it is looked up as 0 in the second
    // map.
    if (two->maxCID && cid > static_cast<ASUns32>(two->maxCID)) cid = 0;
    bytes[0] = static_cast<ASUns8>(cid >> 8);
    bytes[1] = static_cast<ASUns8>(cid);
    n = 2;
  } else if (mid.valueKind == kCMapString || mid.valueKind == kCMapBFString) {
    n = static_cast<ASInt32>(mid.valueLength > 255 ? 255 : mid.valueLength);
    // Copied because the string may lie in the first map's scratch, which another lookup can
    // overwrite.
    if (mid.value) std::memcpy(bytes, mid.value, static_cast<size_t>(n));
  } else {
    n = static_cast<ASInt32>(mid.valueLength > 4 ? 4 : mid.valueLength);
    const ASUns32 v = CMapResultValue(mid);
    for (ASInt32 k = 0; k < n; ++k) bytes[k] = static_cast<ASUns8>(v >> (8 * (n - 1 - k)));
  }
  const ASUns8* again = bytes;
  ASInt32 left = n;
  return two->second->procs->DecodeCode(two->second, &again, &left, 0, r) != 0;
}

}  // namespace

ASInt32 CMapConvertRuns(CMapRec* cmap, const ASUns8** cursor, const ASUns8** records,
                        ASInt16* remaining, ASInt16* fontNumber, ASUns8* out, ASUns8* outRecords,
                        ASInt16* outSize, ASInt16* outCount, ASInt32 maxCodes,
                        ASInt32 recordPerByte) {
  RunState s{cursor, records, remaining, fontNumber, out, outRecords, outSize, outCount, maxCodes,
             recordPerByte};
  return Runs(s, OneStep, cmap);
}

ASInt32 CMapConvertRunsTwoStep(CMapRec* first, CMapRec** second, const ASUns8** cursor,
                               const ASUns8** records, ASInt16* remaining, ASInt16* fontNumber,
                               ASUns8* out, ASUns8* outRecords, ASInt16* outSize,
                               ASInt16* outCount, ASInt32 maxCodes, ASInt32 recordPerByte,
                               ASInt32 maxCID) {
  // Without a second map the run uses the first alone, and maxCID has no effect.
  if (!second || !*second)
    return CMapConvertRuns(first, cursor, records, remaining, fontNumber, out, outRecords, outSize,
                           outCount, maxCodes, recordPerByte);
  RunState s{cursor, records, remaining, fontNumber, out, outRecords, outSize, outCount, maxCodes,
             recordPerByte};
  TwoSteps two{first, *second, maxCID};
  return Runs(s, TwoStep, &two);
}
