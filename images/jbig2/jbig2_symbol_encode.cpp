// Symbol dictionary and text region data of the encoder: arithmetic coding only, no refinement or
// aggregation, one-row strips.
#include <cstring>
#include <utility>

#include "images/jbig2/jbig2_encode_private.h"

namespace {

// Symbols and their placements become arithmetic-coded data, with values in the order the decoder
// reads them. Plain header fields go to the output first; then a CodedPart starts a fresh coder on
// the same buffer, takes the integers and bitmaps in turn and is flushed at the end. Dictionaries
// made from the store and from decoded bitmaps share one walk over height classes. Coding an
// integer returns no result at the call, so errors are picked up from the encoder's status after a
// run of values.
const uint8_t kNominalAt[8] = {0x03, 0xFF, 0xFD, 0xFF, 0x02, 0xFE, 0xFE, 0xFE};

// The coder state of one coded part: MQ encoder, generic contexts, integer contexts.
struct CodedPart {
  JBIG2MQEncoder mq{};
  JBIG2IntEncoder ints{};
  // Tells the destructor whether the integer contexts were set up, as Begin can fail before
  // reaching them.
  bool intsMade = false;
  // Call once, before coding anything. ints keeps a pointer to this object's own mq, so a
  // CodedPart is passed by reference and must not be copied.
  int32_t Begin(JBIG2ByteBuffer* output, uint8_t symCodeLen) {
    int32_t code = JBIG2MQEncoderStart(&mq, output);
    if (code == kJBIG2Ok) code = JBIG2ContextTableCreate(&mq, 16);
    if (code == kJBIG2Ok) code = JBIG2IntEncoderInit(&ints, symCodeLen);
    intsMade = code == kJBIG2Ok;
    ints.encoder = &mq;
    return code;
  }
  // Call after the last value: the MQ coder holds back its final bytes until it is flushed.
  int32_t End() { return JBIG2MQFlush(&mq); }
  ~CodedPart() {
    if (intsMade) JBIG2IntEncoderFree(&ints);
    JBIG2ContextTableFree(&mq);
  }
};

// Codes one symbol's pixels (a store grid: 1 black, anything else white).
int32_t EncodeGrid(CodedPart& part, const JBIG2Component* c) {
  int32_t code = kJBIG2Ok;
  JBIG2Bitmap* b = JBIG2BitmapNew(static_cast<uint32_t>(c->width), static_cast<uint32_t>(c->height),
                                  0, &code);
  // Without a bitmap the result is never kJBIG2Ok, even if no error code was set.
  if (!b) return code ? code : kJBIG2NoMemory;
  for (int32_t r = 0; r < c->height; ++r) {
    uint8_t* row = b->rows + int64_t(r) * b->stride;
    // Packs pixels with the leftmost in the top bit: x = 10 sets 0x20 in byte 1.
    for (int32_t x = 0; x < c->width; ++x)
      if (c->grid[int64_t(r) * c->width + x] == 1) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
  }
  code = JBIG2GenericEncode(&part.mq, b->height, b->width, b);
  JBIG2BitmapDelete(b);
  return code;
}

// Height classes, widths and bitmaps of symbols first..count-1; sizeOf gives (height, width)
// and encode codes one symbol. A class ends where the height changes.
template <class SizeOf, class Encode>
int32_t EncodeSymbols(CodedPart& part, uint32_t first, uint32_t count, SizeOf sizeOf,
                      Encode encode) {
  int32_t classHeight = 0;
  uint32_t i = first;
  // Only neighbours of equal height share a class. Unsorted symbols would still be coded
  // correctly, but with more classes.
  while (i < count) {
    const int32_t h = sizeOf(i).first;
    // Heights 10, 10 and 12 are coded as class differences 10 and 2.
    JBIG2IntEncode(&part.ints, kIADH, h - classHeight);
    classHeight = h;
    int32_t width = 0;
    for (; i < count && sizeOf(i).first == h; ++i) {
      const int32_t w = sizeOf(i).second;
      // The width restarts from 0 in each class: 7, 9 and 8 are coded as 7, 2 and -1, then
      // out-of-band.
      JBIG2IntEncode(&part.ints, kIADW, w - width);
      width = w;
      const int32_t code = encode(i);
      if (code != kJBIG2Ok) return code;
    }
    JBIG2IntEncodeOOB(&part.ints, kIADW);
  }
  return part.mq.status;
}

}  // namespace

int32_t JBIG2SymbolDictEncode(JBIG2ByteBuffer* output, int32_t count, int32_t firstNew,
                              const JBIG2SymbolStore* store) {
  // Codes symbols firstNew to count - 1; the ones before are taken as inputs from an earlier
  // dictionary. Dropped symbols leave null entries, which the loop below refuses before any output
  // is written.
  if (firstNew < 0 || count < firstNew || count > store->count) return kJBIG2BadArgument;
  for (int32_t i = firstNew; i < count; ++i)
    if (!store->symbols[i]) return kJBIG2BadArgument;
  CodedPart part;
  int32_t code = part.Begin(output, JBIG2CodeLength(uint64_t(count - firstNew)));
  if (code != kJBIG2Ok) return code;
  auto sizeOf = [&](uint32_t i) {
    const JBIG2Component* c = store->symbols[i]->component;
    return std::pair<int32_t, int32_t>{c->height, c->width};
  };
  code = EncodeSymbols(part, uint32_t(firstNew), uint32_t(count), sizeOf,
                       [&](uint32_t i) { return EncodeGrid(part, store->symbols[i]->component); });
  if (code != kJBIG2Ok) return code;
  // Export runs: none skipped, then count exported. The run covers the inputs too, so with
  // firstNew 3 and count 8 the runs are 0 and 8.
  JBIG2IntEncode(&part.ints, kIAEX, 0);
  JBIG2IntEncode(&part.ints, kIAEX, count);
  return part.End();
}

int32_t JBIG2SymbolDictReencode(JBIG2ByteBuffer* output, uint32_t count, uint32_t first,
                                JBIG2Bitmap* const* dictionary) {
  // Sizes are checked against INT32_MAX because the class walk takes them as signed 32-bit values.
  if (first > count || !dictionary || count > INT32_MAX) return kJBIG2BadArgument;
  for (uint32_t i = first; i < count; ++i)
    if (!dictionary[i] || dictionary[i]->width > INT32_MAX || dictionary[i]->height > INT32_MAX)
      return kJBIG2BadArgument;
  CodedPart part;
  int32_t code = part.Begin(output, JBIG2CodeLength(count - first));
  if (code != kJBIG2Ok) return code;
  auto sizeOf = [&](uint32_t i) {
    return std::pair<int32_t, int32_t>{static_cast<int32_t>(dictionary[i]->height),
                                       static_cast<int32_t>(dictionary[i]->width)};
  };
  code = EncodeSymbols(part, first, count, sizeOf, [&](uint32_t i) -> int32_t {
    // Copied pixel by pixel: a decoded symbol's padding may not be clean.
    const JBIG2Bitmap* s = dictionary[i];
    int32_t made = kJBIG2Ok;
    JBIG2Bitmap* b = JBIG2BitmapNew(s->width, s->height, 0, &made);
    if (!b) return made ? made : kJBIG2NoMemory;
    for (uint32_t y = 0; y < s->height; ++y)
      for (uint32_t x = 0; x < s->width; ++x)
        if (JBIG2BitmapGetPixel(s, x, y))
          b->rows[int64_t(y) * b->stride + (x >> 3)] |= static_cast<uint8_t>(0x80 >> (x & 7));
    made = JBIG2GenericEncode(&part.mq, b->height, b->width, b);
    JBIG2BitmapDelete(b);
    return made;
  });
  if (code != kJBIG2Ok) return code;
  // As in JBIG2SymbolDictEncode, the symbols before first are exported again along with the new
  // ones.
  JBIG2IntEncode(&part.ints, kIAEX, 0);
  JBIG2IntEncode(&part.ints, kIAEX, static_cast<int32_t>(count));
  return part.End();
}

// Writes the fields in the order SymbolDict::ReadHeader takes them: flags 0 for arithmetic coding
// with template 0 and no refinement, the adaptive pixels, then the exported and new counts. The
// exported count has to equal the export run that JBIG2SymbolDictEncode codes.
int32_t JBIG2SymbolDictWriteData(JBIG2ByteBuffer* output, const JBIG2SymbolStore* store,
                                 int32_t firstNew) {
  int32_t code = JBIG2ByteBufferPutInt(output, 0, 2);
  if (code == kJBIG2Ok) code = JBIG2ByteBufferPutBytes(output, kNominalAt, 8);
  if (code == kJBIG2Ok) code = JBIG2ByteBufferPutInt(output, uint32_t(store->count), 4);
  if (code == kJBIG2Ok) code = JBIG2ByteBufferPutInt(output, uint32_t(store->count - firstNew), 4);
  if (code != kJBIG2Ok) return code;
  return JBIG2SymbolDictEncode(output, store->count, firstNew, store);
}

// Codes into a coder that the caller has begun and will flush. Neighbouring instances with the
// same t form one strip, so the list should be ordered by t, and by s within a strip.
int32_t JBIG2TextRegionEncode(JBIG2IntEncoder* ie, int32_t count,
                              const JBIG2InstanceList* instances, const JBIG2SymbolStore* store) {
  if (count <= 0) return ie->encoder->status;
  const JBIG2SymbolInstance* in = instances->instances;
  for (int32_t i = 0; i < count; ++i)
    if (in[i].symbol < 0 || in[i].symbol >= store->count || !store->symbols[in[i].symbol])
      return kJBIG2BadArgument;
  // Differences are taken in 64 bits and wrapped, as the decoder adds them back in 32.
  auto diff = [](int64_t a, int64_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a - b)); };
  JBIG2IntEncode(ie, kIADT, in[0].t);
  // The decoder negates the first value, so the strip position starts at -t. For t = 30 the code
  // is 30, the start -30 and the first difference 60, which leads back to 30.
  int64_t stripT = -int64_t(in[0].t);
  int64_t firstS = 0;
  int32_t i = 0;
  while (i < count) {
    const int32_t t = in[i].t;
    JBIG2IntEncode(ie, kIADT, diff(t, stripT));
    stripT = t;
    // The first s of a strip is relative to the first s of the strip before, not to its last
    // instance.
    JBIG2IntEncode(ie, kIAFS, diff(in[i].s, firstS));
    firstS = in[i].s;
    for (;;) {
      JBIG2IntEncode(ie, kIAID, in[i].symbol);
      const int32_t width = store->symbols[in[i].symbol]->component->width;
      if (i + 1 < count && in[i + 1].t == t) {
        // The decoder has already moved on by width - 1 after drawing a symbol. With s = 100,
        // width 20 and the next s = 125, the difference is 6, and 100 + 19 + 6 is 125.
        JBIG2IntEncode(ie, kIADS, diff(int64_t(in[i + 1].s) - in[i].s - width + 1, 0));
        ++i;
      } else {
        JBIG2IntEncodeOOB(ie, kIADS);
        ++i;
        break;
      }
    }
  }
  return ie->encoder->status;
}

int32_t JBIG2TextRegionWriteData(JBIG2ByteBuffer* output, const JBIG2InstanceList* instances,
                                 const JBIG2SymbolStore* store, const JBIG2PackedBitmap* page) {
  // The region covers the whole page, at offset 0, 0. These fields are not arithmetic-coded and
  // must be in the buffer before Begin starts the coder on it.
  int32_t code = JBIG2ByteBufferPutInt(output, page->width, 4);
  if (code == kJBIG2Ok) code = JBIG2ByteBufferPutInt(output, page->height, 4);
  if (code == kJBIG2Ok) code = JBIG2ByteBufferPutInt(output, 0, 4);
  if (code == kJBIG2Ok) code = JBIG2ByteBufferPutInt(output, 0, 4);
  if (code == kJBIG2Ok) code = JBIG2ByteBufferPutByte(output, 0x02);
  if (code == kJBIG2Ok) code = JBIG2ByteBufferPutInt(output, 0x0010, 2);
  if (code == kJBIG2Ok) code = JBIG2ByteBufferPutInt(output, uint32_t(instances->count), 4);
  if (code != kJBIG2Ok) return code;
  CodedPart part;
  // Instance ids are store indexes, so the code length comes from the store's full count, dropped
  // entries included.
  code = part.Begin(output, JBIG2CodeLength(uint64_t(store->count)));
  if (code != kJBIG2Ok) return code;
  code = JBIG2TextRegionEncode(&part.ints, instances->count, instances, store);
  if (code != kJBIG2Ok) return code;
  return part.End();
}
