// Marker segments of the decoder: finding markers, reading tables, frame and scan headers, the
// maker's colour-transform segment and kept segments.
#include <cstring>

#include "images/jpeg/dct_private.h"

// Identifier of the colour-transform APP14 segment, as the format spells it.
const uint8_t kDCTMakerId[5] = {'A', 'd', 'o', 'b', 'e'};

namespace {

constexpr int kEOI = 0xD9;
constexpr int kMaxSkipped = 10000;

// Decoder errors, with the category of the message.
[[noreturn]] void DecoderError(DCTCodec* c, int number, long a = 0, long b = 0, long d = 0) {
  // The 0 marks the message as a decoder one. Callers rely on this not returning: they go on
  // without checking the rejected value again.
  DCTMessageError(c, 0, number, a, b, d);
}

// Bytes of one marker segment: reading past its declared length is error 46.
struct Segment {
  DCTCodec* c;
  int marker;
  // Payload bytes not yet read; U8 and SkipRest lower it before each byte they take.
  int32_t remaining;

  int U8() {
    if (remaining <= 0) DecoderError(c, 46, marker);
    --remaining;
    return DCTReadByte(c);
  }
  uint32_t U16() {
    const uint32_t hi = static_cast<uint32_t>(U8());
    return (hi << 8) | static_cast<uint32_t>(U8());
  }
  uint32_t U32() { return (U16() << 16) | U16(); }
  void Read(uint8_t* out, int32_t n) {
    for (int32_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(U8());
  }
  void SkipRest() {
    while (remaining > 0) {
      --remaining;
      DCTReadByte(c);
    }
  }
};

// The declared length counts its own two bytes, so remaining starts at 2 to let U16 read it. A
// length of 67 then leaves 65 payload bytes, and one below 2 is refused.
Segment OpenSegment(DCTCodec* c, int marker) {
  Segment s{c, marker, 2};
  const uint32_t length = s.U16();
  if (length < 2) DecoderError(c, 46, marker);
  s.remaining = static_cast<int32_t>(length) - 2;
  return s;
}

// The state leaves kDCTStateCreated when the marker loop meets 0xD8, so error 25 means a segment
// came before the start of the image.
void NeedSoi(DCTCodec* c) {
  if (c->state == kDCTStateCreated) DecoderError(c, 25);
}

void ParseSOF(DCTCodec* c, int marker) {
  NeedSoi(c);
  if (c->frameSeen) DecoderError(c, 48);
  // 0xC0, 0xC1 and 0xC2 become process 0, 1 and 2. Process 2 is progressive, whose coefficients
  // build up over several scans, so it forces buffering.
  c->process = static_cast<uint8_t>(marker - 0xC0);
  if (marker == 0xC2) c->buffered = 1;
  Segment s = OpenSegment(c, marker);
  if (s.U8() != 8) DecoderError(c, 18);
  c->rows = static_cast<uint16_t>(s.U16());
  if (c->rows == 0) DecoderError(c, 20);
  c->columns = static_cast<uint16_t>(s.U16());
  if (c->columns == 0) DecoderError(c, 19);
  const int n = s.U8();
  if (n < 1 || n > 4) DecoderError(c, 21);
  c->components = static_cast<uint8_t>(n);
  for (int i = 0; i < n; ++i) {
    DCTComponent& comp = c->comp[i];
    comp.id = static_cast<uint8_t>(s.U8());
    const int hv = s.U8();
    // Two sampling factors share one byte: 0x21 gives h = 2 and v = 1.
    comp.h = static_cast<uint8_t>(hv >> 4);
    comp.v = static_cast<uint8_t>(hv & 15);
    const int tq = s.U8();
    if (tq > 3) DecoderError(c, 32);
    comp.quantTable = static_cast<uint8_t>(tq);
  }
  s.SkipRest();
  c->frameSeen = 1;
  DCTFrameSetup(c, 0);
}

void ParseDQT(DCTCodec* c) {
  // Scans of a progressive image add to the same coefficients, so a table arriving after the first
  // decoded scan is refused.
  if (c->process == 2 && c->scanCounter > 0) DecoderError(c, 38);
  NeedSoi(c);
  Segment s = OpenSegment(c, 0xDB);
  // One segment may carry several tables; each starts with a byte holding the precision in its
  // high half and the table number in its low half.
  while (s.remaining > 0) {
    const int pqtq = s.U8();
    const int tq = pqtq & 15;
    if (tq > 3) DecoderError(c, 23);
    const bool wide = (pqtq >> 4) != 0;
    uint16_t* q = c->quant[tq];
    for (int k = 0; k < 64; ++k) {
      q[k] = static_cast<uint16_t>(wide ? s.U16() : static_cast<uint32_t>(s.U8()));
      if (q[k] == 0) DecoderError(c, 24);
    }
    // quantCount is the highest table number plus one, not a count of tables given. After tables 0
    // and 2 it is 3 while quantDefined is binary 101, which is how ParseSOS notices that table 1
    // is absent.
    if (tq + 1 > c->quantCount) c->quantCount = static_cast<uint8_t>(tq + 1);
    c->quantDefined = static_cast<uint8_t>(c->quantDefined | (1 << tq));
    // Later tables of a sequential file take effect for the scans still to come.
    if (c->workReady) DCTBuildDequantTable(c, c->dequant[tq], tq);
  }
  c->dqtSeen = 1;
}

void ReadHuffTable(DCTCodec* c, Segment& s) {
  const int tcth = s.U8();
  // The mask admits only the class bit 0x10 and table numbers 0 to 3, and process 0 is held to
  // numbers 0 and 1. So 0x11 passes, while 0x20 is error 29.
  if ((tcth & ~0x13) != 0 || (c->process == 0 && (tcth & 3) > 1)) DecoderError(c, 29);
  const bool ac = (tcth & 0x10) != 0;
  DCTHuffTable* t = ac ? &c->acHuff[tcth & 3] : &c->dcHuff[tcth & 3];
  // Cleared until the whole table is read and built, so an error on the way leaves it undefined
  // for ParseSOS.
  t->defined = 0;
  t->bits[0] = 0;
  for (int i = 1; i <= 16; ++i) t->bits[i] = static_cast<uint8_t>(s.U8());
  uint8_t sizes[257];
  uint16_t codes[257];
  // Checks the length counts before any value is stored, and bounds count at 12 for DC and 176 for
  // AC.
  const int count = DCTBuildHuffSizes(c, t->bits, sizes, codes, ac ? 1 : 0, 0);
  for (int i = 0; i < count; ++i) {
    const int v = s.U8();
    if (!ac && v > 11) DecoderError(c, 2, v);
    // The low half is the coefficient size, at most 10. With size 0, sequential files may use only
    // 0x00 and 0xF0; progressive files also use the other runs for end-of-band runs, so 0x30
    // passes there.
    if (ac && ((v & 15) > 10 || (c->process != 2 && (v & 15) == 0 && v != 0 && v != 0xF0))) {
      DecoderError(c, 1, v);
    }
    t->values[i] = static_cast<uint8_t>(v);
  }
  // The values must be in place first, because the lookahead entries copy them.
  DCTBuildDecodeTable(t);
  t->defined = 1;
}

void ParseDHT(DCTCodec* c) {
  NeedSoi(c);
  Segment s = OpenSegment(c, 0xC4);
  while (s.remaining > 0) ReadHuffTable(c, s);
  c->dhtSeen = 1;
}

// Colour-transform segment of the maker: read, never kept.
void ParseMakerApp14(DCTCodec* c, Segment& s) {
  NeedSoi(c);
  c->makerSeen = 1;
  c->makerVersion = static_cast<uint16_t>(s.U16());
  const uint32_t flags = s.U32();
  const int transform = s.U8();
  c->makerFlags = flags;
  if ((flags & (1u << 29)) == 0) c->upsampleDefault = static_cast<uint8_t>(flags >> 31);
  // Once the work buffers exist the colour transform is fixed. Before that a change is accepted,
  // and if the frame header has already been read its setup is repeated with the new transform.
  if ((flags & (1u << 26)) == 0 && !c->workReady) {
    c->colorTransform = static_cast<uint16_t>(transform);
    if (c->frameSeen) DCTFrameSetup(c, 0);
  }
  // What follows is a list of records: a tag byte, a 16-bit length and that many bytes. Tags up to
  // 2 are single bytes without a length.
  while (s.remaining >= 4) {
    const int tag = s.U8();
    if (tag <= 2) continue;
    const int32_t length = static_cast<int32_t>(s.U16());
    if (length > s.remaining) DecoderError(c, 26);
    // The value remaining must have once this record is done; the loop at the bottom skips
    // whatever the branch did not read. With 20 bytes left and length 6, end is 14.
    const int32_t end = s.remaining - length;
    if (tag == 3) {
      if (length < 5) DecoderError(c, 26);
      const uint32_t count = static_cast<uint32_t>(s.U8());
      if (count > 32) DecoderError(c, 27);
      // One count byte, then count one-byte numbers and count four-byte values: two entries need 1
      // + 5 * 2 = 11 bytes.
      if (1 + 5 * static_cast<int32_t>(count) > length) DecoderError(c, 26);
      for (uint32_t i = 0; i < count; ++i) c->scanDirNumbers[i] = static_cast<uint8_t>(s.U8());
      for (uint32_t i = 0; i < count; ++i) c->scanDirValues[i] = s.U32();
      c->scanDirCount = count;
    } else if (tag == 4) {
      if (length > 32767) DecoderError(c, 3);
      // A later caption replaces an earlier one. The pointer is cleared before the allocation, so
      // a failure there cannot leave it pointing at freed memory.
      if (c->caption != nullptr) c->mem->procs->free(c->mem, c->caption);
      c->caption = nullptr;
      c->captionLength = 0;
      char* text =
          static_cast<char*>(DCTAllocOrError(c, c->mem, static_cast<uint64_t>(length) + 1));
      // Stored before the text is read, so if the data ends early the codec already holds the
      // buffer.
      c->caption = text;
      s.Read(reinterpret_cast<uint8_t*>(text), length);
      text[length] = 0;
      c->captionLength = static_cast<uint16_t>(length);
    } else if (tag == 5) {
      if (length != 2) DecoderError(c, 28);
      c->creatorId = static_cast<uint16_t>(s.U16());
    }
    while (s.remaining > end) s.U8();
  }
}

// APPn and COM segments other than the maker's: kept when the marker proc wants them.
void KeepOrSkip(DCTCodec* c, Segment& s, const uint8_t* head, int32_t headLength) {
  // Without a marker proc nothing is read here; SkipRest in ParseApp passes over the payload.
  if (c->markerProc == nullptr) return;
  const int32_t payload = headLength + s.remaining;
  // The record rebuilds the segment as it stood in the file: 0xFF, the marker, a two-byte length
  // and the payload. A payload of 10 gives size 14 and a length field of 12.
  const uint32_t size = static_cast<uint32_t>(payload) + 4;
  auto* rec = static_cast<DCTMarkerRec*>(
      DCTAllocOrError(c, c->mem, sizeof(DCTMarkerRec) + static_cast<uint64_t>(size)));
  rec->next = nullptr;
  rec->size = size;
  uint8_t* bytes = rec->Bytes();
  bytes[0] = 0xFF;
  bytes[1] = static_cast<uint8_t>(s.marker);
  bytes[2] = static_cast<uint8_t>((payload + 2) >> 8);
  bytes[3] = static_cast<uint8_t>(payload + 2);
  // Appending at the tail keeps file order. The record is linked before its payload is read, so an
  // error in Read leaves it reachable from the list.
  DCTMarkerRec** tail = &c->markers;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = rec;
  // Bytes that ParseApp took to compare the identifier go back in front of the rest.
  std::memcpy(bytes + 4, head, static_cast<size_t>(headLength));
  s.Read(bytes + 4 + headLength, s.remaining);
  // The proc sees the payload without the four header bytes. On zero the record, still the last,
  // is unlinked and freed.
  if (c->markerProc(bytes + 4, s.marker, payload) == 0) {
    *tail = nullptr;
    c->mem->procs->free(c->mem, rec);
  }
}

void ParseApp(DCTCodec* c, int marker) {
  Segment s = OpenSegment(c, marker);
  uint8_t head[5];
  int32_t headLength = 0;
  // More than 11 bytes guarantees the 5 of the identifier plus the 2 + 4 + 1 that ParseMakerApp14
  // reads unconditionally.
  if (marker == 0xEE && s.remaining > 11) {
    s.Read(head, 5);
    headLength = 5;
    if (std::memcmp(head, kDCTMakerId, 5) == 0) {
      ParseMakerApp14(c, s);
      s.SkipRest();
      return;
    }
  }
  KeepOrSkip(c, s, head, headLength);
  s.SkipRest();
}

void StartScan(DCTCodec* c) {
  // Done once, at the first scan; afterwards ParseDQT refreshes single dequantisation tables
  // itself.
  if (!c->workReady) {
    DCTMarkByteTables(c);
    DCTAllocWork(c, c->rowBytes, 0);
    for (int t = 0; t < 4; ++t) DCTBuildDequantTable(c, c->dequant[t], t);
    c->upsampleMethod = c->upsampleFixed ? c->upsampleMethod : c->upsampleDefault;
    if (c->colorTransform != 0) DCTBuildColorTables(c);
    c->workReady = 1;
  }
  // Without buffering, rows are decoded as they are delivered, so the one scan has to hold all
  // components.
  if (c->scanCount < c->components && !c->buffered) DecoderError(c, 40);
  DCTScanSetup(c);
  c->blockCounter = 0;
  c->eobRun = 0;
  for (DCTComponent& comp : c->comp) comp.dcPred = 0;
  // DCTReadRestart counts down before it tests, so the extra one lets a full interval pass before
  // the first marker is read.
  c->restartCountdown = c->restartInterval + 1;
  c->bitBuf = 0;
  c->bitCount = 0;
  // A buffered scan is decoded completely here. scanCounter moves only on this path, while
  // decodedScans counts both kinds.
  if (c->buffered) {
    DCTDecodeScanBuffered(c);
    ++c->scanCounter;
  }
  ++c->decodedScans;
  c->rowCounter = 0;
  c->mcuRowCounter = 0;
  c->state = kDCTStateNeedMcuRow;
}

void ParseSOS(DCTCodec* c) {
  NeedSoi(c);
  if (!c->frameSeen || !c->dqtSeen || !c->dhtSeen) DecoderError(c, 39);
  Segment s = OpenSegment(c, 0xDA);
  const int n = s.U8();
  if (n < 1 || n > c->components) DecoderError(c, 30);
  c->scanCount = static_cast<uint8_t>(n);
  // Each search starts at the previous match, so a scan must list its components in frame order:
  // with ids 1, 2, 3, a scan naming 3 and then 1 ends in error 31.
  int from = 0;
  for (int i = 0; i < n; ++i) {
    const int selector = s.U8();
    const int tables = s.U8();
    int j = from;
    while (j < c->components && c->comp[j].id != selector) ++j;
    if (j == c->components) DecoderError(c, 31);
    from = j;
    if (c->comp[j].quantTable >= c->quantCount) DecoderError(c, 32);
    // A table the file never gave would dequantise every coefficient to nothing.
    if ((c->quantDefined & (1 << c->comp[j].quantTable)) == 0) DecoderError(c, 39);
    c->scan[i] = DCTScanComponent{&c->comp[j], static_cast<uint8_t>(tables >> 4),
                                  static_cast<uint8_t>(tables & 15)};
  }
  c->ss = static_cast<uint8_t>(s.U8());
  c->se = static_cast<uint8_t>(s.U8());
  const int ahal = s.U8();
  c->ah = static_cast<uint8_t>(ahal >> 4);
  c->al = static_cast<uint8_t>(ahal & 15);
  const bool progressive = c->process == 2;
  if (progressive) {
    // The band must lie within 0 to 63 in rising order. A nonzero ah marks a refinement scan,
    // which has to lower the bit position, so al must be below ah.
    if (c->se > 63 || c->se < c->ss || c->al > 11 || (c->ah != 0 && c->al >= c->ah)) {
      DecoderError(c, 34);
    }
    // Progressive scans carry either DC alone, possibly for several components, or an AC band of
    // exactly one component.
    if (c->ss != 0 && n != 1) DecoderError(c, 33);
    if (c->ss == 0 && c->se != 0) DecoderError(c, 34);
  }
  const int limit = c->process == 0 ? 1 : 3;
  for (int i = 0; i < n; ++i) {
    const DCTScanComponent& sc = c->scan[i];
    // The number is compared with limit before it indexes dcHuff, since the four bits could hold
    // up to 15. Progressive AC scans use no DC table and skip this test.
    if ((!progressive || c->ss == 0) && (sc.dcTable > limit || !c->dcHuff[sc.dcTable].defined)) {
      DecoderError(c, 35);
    }
    if ((!progressive || c->ss != 0) && (sc.acTable > limit || !c->acHuff[sc.acTable].defined)) {
      DecoderError(c, 36);
    }
  }
  s.SkipRest();
  // The caller only wants the header, so it stops before work memory is allocated or any scan data
  // is decoded.
  if (c->headerOnly) {
    c->state = kDCTStateNeedMcuRow;
    return;
  }
  StartScan(c);
}

}  // namespace

// next holds one byte read ahead and is negative at the end of the data. DCTNextMarker and
// DCTFillBits set it to -2 after the end-of-image marker, so reading on from there is error 13.
int DCTReadByte(DCTCodec* c) {
  const int b = c->next;
  if (b < 0)
    DecoderError(c, 13, static_cast<long>(c->scanCounter), static_cast<long>(c->blockCounter));
  DCTAdvance(c);
  return b;
}

int DCTNextMarker(DCTCodec* c) {
  // Whole bytes left in the bit buffer count as skipped, while fewer than 8 bits are padding: 17
  // bits count as 2 bytes.
  int32_t skipped = c->bitCount / 8;
  c->bitBuf = 0;
  c->bitCount = 0;
  int code;
  // A marker already taken by DCTFillBits, or put back by DCTReadRestart, comes before anything in
  // the source.
  if (c->pendingMarker >= 0) {
    code = c->pendingMarker;
    c->pendingMarker = -1;
  } else {
    for (;;) {
      if (skipped > 0 && c->restartSeek) DecoderError(c, 14);
      if (skipped > kMaxSkipped) {
        if (c->process == 2) {
          DecoderError(c, 17, static_cast<long>(c->scanCounter),
                       static_cast<long>(c->blockCounter));
        }
        DecoderError(c, c->blockCounter == 0 ? 15 : 16);
      }
      const int b = c->next;
      // 256 cannot be a marker byte, so it stands for the end of the data.
      if (b < 0) return 256;
      DCTAdvance(c);
      if (b != 0xFF) {
        ++skipped;
        continue;
      }
      while (c->next == 0xFF) DCTAdvance(c);
      if (c->next < 0) return 256;
      // 0xFF followed by zero is a stuffed data byte, not a marker.
      if (c->next == 0) {
        DCTAdvance(c);
        ++skipped;
        continue;
      }
      code = c->next;
      if (code == kEOI) {
        // Nothing is read ahead after the end of the image, so bytes that follow it stay in the
        // source.
        c->next = -2;
      } else {
        DCTAdvance(c);
      }
      break;
    }
  }
  // The loop makes this check itself; this one covers a pending marker found while whole bytes
  // were still unread.
  if (skipped > 0 && c->restartSeek) DecoderError(c, 14);
  return code;
}

// Handles segments until a scan header or the end of the image. The order of the tests matters
// little as the ranges do not overlap; codes outside them, such as 0xC8, are error 45.
void DCTParseMarkers(DCTCodec* c) {
  for (;;) {
    const int marker = DCTNextMarker(c);
    if (marker == 0xD8) {
      if (c->state != kDCTStateCreated) DecoderError(c, 48);
      c->state = kDCTStateBetweenScans;
      c->restartInterval = 0;
      c->restartCountdown = 1;
      c->expectedRst = 0;
    } else if (marker >= 0xC0 && marker <= 0xC2) {
      ParseSOF(c, marker);
    } else if (marker == 0xC3) {
      DecoderError(c, 41);
    } else if (marker >= 0xC5 && marker <= 0xC7) {
      DecoderError(c, 43);
    } else if (marker >= 0xC9 && marker <= 0xCF) {
      DecoderError(c, 42);
    } else if (marker >= 0xF0 && marker <= 0xFD) {
      DecoderError(c, 44, marker);
    } else if (marker == 0xC4) {
      ParseDHT(c);
    } else if (marker == 0xDB) {
      ParseDQT(c);
    } else if (marker == 0xDD) {
      Segment s = OpenSegment(c, marker);
      c->restartInterval = s.U16();
      c->expectedRst = 0;
      c->restartCountdown = c->restartInterval + 1;
      s.SkipRest();
    } else if (marker >= 0xD0 && marker <= 0xD7) {
      // The next number is expected, modulo 8: after 0xD7 comes 0.
      c->expectedRst = static_cast<uint8_t>((marker - 0xD0 + 1) & 7);
    } else if ((marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE) {
      ParseApp(c, marker);
    } else if (marker == 0xDA) {
      ParseSOS(c);
      return;
    } else if (marker == kEOI || marker == 256) {
      // Data that simply stops is treated like an end-of-image marker. The state becomes finished
      // only if every decoded scan has been delivered.
      NeedSoi(c);
      c->eoiSeen = 1;
      if (c->deliveredScans == c->decodedScans) c->state = kDCTStateFinished;
      return;
    } else {
      DecoderError(c, 45, marker);
    }
  }
}

void DCTReadRestart(DCTCodec* c) {
  if (c->restartInterval == 0) return;
  if (--c->restartCountdown != 0) return;
  // From here the plain interval is right, because this call already counts towards the new one.
  // With interval 4 the fifth call reads a marker, then the ninth, then the thirteenth.
  c->restartCountdown = c->restartInterval;
  for (DCTComponent& comp : c->comp) comp.dcPred = 0;
  c->eobRun = 0;
  // Makes DCTNextMarker refuse any skipped byte, so the marker must directly follow the coded
  // data.
  c->restartSeek = 1;
  const int code = DCTNextMarker(c);
  c->restartSeek = 0;
  if (code == 256) {
    DecoderError(c, 13, static_cast<long>(c->scanCounter), static_cast<long>(c->blockCounter));
  }
  // Anything but a restart marker stays for the marker loop; decoding stops at it.
  if (code < 0xD0 || code > 0xD7) c->pendingMarker = code;
  c->expectedRst = static_cast<uint8_t>((c->expectedRst + 1) & 7);
}

// True when none of the first n (< 8) of the 8 bytes at p is 0xFF.
inline bool NoFF(const uint8_t* p, int n) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  const uint64_t x = ~w;  // 0xFF bytes become zero bytes
  // The classic zero-byte test. A borrow can raise false flags only above a real zero byte, so the
  // lowest flag is exact.
  const uint64_t zero = (x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull;
  // On little-endian x86 the low n bytes are the first n in memory. With n = 8 the shift would be
  // undefined.
  return (zero & ((uint64_t{1} << (8 * n)) - 1)) == 0;
}

void DCTFillBits(DCTCodec* c) {
  // Fast path: whole bytes straight from the source's buffer when none of them is 0xFF.
  ASStm s = c->source;
  // Whole bytes that fit above the bits already held, which sit at the top of bitBuf: with 17
  // bits, (64 - 17) >> 3 = 5.
  const int want = (64 - c->bitCount) >> 3;
  if (c->pendingMarker < 0 && c->next >= 0 && c->next != 0xFF && want > 1 && s->cnt >= 8 &&
      NoFF(s->ptr, want - 1)) {
    uint64_t acc = static_cast<uint64_t>(c->next);
    for (int i = 0; i < want - 1; ++i) acc = (acc << 8) | s->ptr[i];
    // Places the new bytes just under the old bits; with 17 held and 5 added the shift is 64 - 17
    // - 40 = 7.
    c->bitBuf |= acc << (64 - c->bitCount - 8 * want);
    c->bitCount += 8 * want;
    // This byte was not tested and may be 0xFF; the next call checks next before taking the fast
    // path again.
    c->next = s->ptr[want - 1];
    s->ptr += want;
    s->cnt -= want;
    return;
  }
  while (c->bitCount <= 56 && c->pendingMarker < 0) {
    int b = c->next;
    // Running dry is no error yet, as the bits already held may be enough; DCTBitsExhausted
    // reports it when they are not.
    if (b < 0) return;
    DCTAdvance(c);
    if (b == 0xFF) {
      while (c->next == 0xFF) DCTAdvance(c);
      if (c->next < 0) return;
      if (c->next != 0) {
        // A marker: consumed here and handed to the marker loop later.
        c->pendingMarker = c->next;
        if (c->next == kEOI) {
          c->next = -2;
        } else {
          DCTAdvance(c);
        }
        return;
      }
      // Drops the stuffed zero, so 0xFF 0x00 adds a single 0xFF.
      DCTAdvance(c);
    }
    c->bitBuf |= static_cast<uint64_t>(b) << (56 - c->bitCount);
    c->bitCount += 8;
  }
}

// Names the reason the bits ran out: a restart marker came too early, another marker cut the scan
// short, or the data ended.
void DCTBitsExhausted(DCTCodec* c) {
  const long scan = static_cast<long>(c->scanCounter);
  const long block = static_cast<long>(c->blockCounter);
  const int m = c->pendingMarker;
  if (m >= 0xD0 && m <= 0xD7) DecoderError(c, 10, m - 0xD0, scan, block);
  if (m >= 0) DecoderError(c, 11, m, scan, block);
  DecoderError(c, 13, scan, block);
}

int DCTBuildHuffSizes(DCTCodec* c, const uint8_t* bits, uint8_t* sizes, uint16_t* codes, int isAC,
                      int isEncoder) {
  // Codes still available at the current length. One must always stay spare, which keeps the
  // all-ones code unused: one code of length 1 leaves 1, doubled to 2, so two codes of length 2
  // are error 7.
  int32_t free = 2;
  int count = 0;
  for (int len = 1; len <= 16; ++len) {
    free -= bits[len];
    if (free < 1) DCTMessageError(c, isEncoder, 7);
    free *= 2;
    count += bits[len];
  }
  // DC has 12 categories, sequential AC 16 * 10 + 2 symbols and progressive AC 16 * 11.
  const int limit = !isAC ? 12 : (c->process == 2 ? 176 : 162);
  if (count > limit) DCTMessageError(c, isEncoder, 8, limit);
  // Codes of one length are consecutive, and a zero is appended for the next length: three of
  // length 2 are 00, 01, 10, and the first of length 3 is 110.
  uint32_t code = 0;
  int k = 0;
  for (int len = 1; len <= 16; ++len) {
    for (int i = 0; i < bits[len]; ++i) {
      sizes[k] = static_cast<uint8_t>(len);
      codes[k] = static_cast<uint16_t>(code);
      ++code;
      ++k;
    }
    code <<= 1;
  }
  // The terminator needs room for count + 1 sizes.
  sizes[k] = 0;
  return count;
}

void DCTBuildDecodeTable(DCTHuffTable* t) {
  int k = 0;
  uint32_t code = 0;
  t->bound = 0;
  for (int len = 1; len <= 16; ++len) {
    if (t->bits[len] == 0) {
      t->maxcode[len] = -1;
      t->valoffset[len] = 0;
    } else {
      // Adding a code to this gives its index in values. In a table with three codes of length 2,
      // the first of length 3 is 6 at index 3, so the offset is -3.
      t->valoffset[len] = k - static_cast<int32_t>(code);
      code += t->bits[len];
      k += t->bits[len];
      // The last code of this length, filled with ones to 16 bits, so a 16-bit window compares
      // directly: code 10 gives 0xBFFF, and bound becomes 0xC000.
      t->maxcode[len] = static_cast<int32_t>(((code - 1) << (16 - len)) | ((1u << (16 - len)) - 1));
      t->bound = t->maxcode[len] + 1;
    }
    code <<= 1;
  }
  // Larger than any 16-bit window, so a search by length stops at 17 at the latest.
  t->maxcode[17] = 0x7FFFFFFF;
  // Lookahead: codes of at most kDCTLookBits bits resolve at once; the others start the maxcode
  // search past them.
  for (uint32_t i = 0; i < (1u << kDCTLookBits); ++i) {
    const int32_t v16 = static_cast<int32_t>(i << (16 - kDCTLookBits));
    uint16_t entry = static_cast<uint16_t>(0xFF00 | (16 + kDCTLookBits + 1));
    for (int len = 1; len <= kDCTLookBits; ++len) {
      // The first length whose maxcode reaches the window is the length of the code; empty lengths
      // hold -1 and never match.
      if (t->maxcode[len] >= v16) {
        const int index = t->valoffset[len] + (v16 >> (16 - len));
        entry = static_cast<uint16_t>((t->values[index] << 8) | len);
        break;
      }
    }
    t->lookahead[i] = entry;
    t->fast[i] = 0;
    const int len = entry & 0xFF;
    const int size = (entry >> 8) & 15;
    // If the extra bits also fit in the lookahead, code and coefficient resolve in one step. A
    // high byte of 0xFF marks a longer code, and entries left at 0 need the ordinary path.
    if ((entry & 0xFF00) != 0xFF00 && size != 0 && len + size <= kDCTLookBits) {
      const uint32_t extra = (i >> (kDCTLookBits - len - size)) & ((1u << size) - 1);
      const int32_t value = DCTExtend(extra, size);
      // The signed value is in the upper 16 bits, the zero run in the second byte and the total
      // bits used in the lowest: symbol 0x23 with a 3-bit code stores run 2 and 6 bits.
      t->fast[i] = (static_cast<uint32_t>(value) << 16) |
                   (static_cast<uint32_t>(entry >> 12) << 8) | static_cast<uint32_t>(len + size);
    }
  }
}
