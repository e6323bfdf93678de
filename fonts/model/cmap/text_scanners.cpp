// Text scanners over font codes: by bytes, by CID classes of a collection, by Unicode classes.
#include <cstring>

#include "fonts/model/cmap/cmap_private.h"
#include "support/text/as_text.h"

namespace {

// Lets the tables be written range first, although the class is the first field of CMapClassRange.
#define R(first, last, cls) {cls, first, last}
// Rows must ascend without overlap, because CodeClass searches them in order and stops at the
// first row past the CID. CIDs between rows, such as 328 to 632 before the single row 633, have
// class 0.
const CMapClassRange kJapan1[] = {
    R(0, 1, 0x0100), R(2, 12, 0x8010), R(13, 13, 0x8210), R(14, 14, 0x8030), R(15, 15, 0x8410),
    R(16, 16, 0x8010), R(17, 26, 0x0008), R(27, 33, 0x8010), R(34, 59, 0x0006), R(60, 65, 0x8010),
    R(66, 91, 0x0002), R(92, 97, 0x8010), R(231, 231, 0x0100), R(232, 242, 0x8010),
    R(243, 243, 0x8210), R(244, 244, 0x8030), R(245, 245, 0x8410), R(246, 246, 0x8010),
    R(247, 256, 0x0008), R(257, 263, 0x8010), R(264, 289, 0x0006), R(290, 295, 0x8010),
    R(296, 321, 0x0002), R(322, 327, 0x8010), R(633, 633, 0x0100), R(780, 789, 0x0008),
    R(790, 815, 0x0006), R(816, 841, 0x0002)};
// The Latin rows recur at 262 and 814 with the same classes, but the single 0x0100 rows sit
// elsewhere than in the Japanese table, at 96 and 7716, so the tables cannot share rows.
const CMapClassRange kGB1[] = {
    R(0, 1, 0x0100), R(2, 12, 0x8010), R(13, 13, 0x8210), R(14, 14, 0x8030), R(15, 15, 0x8410),
    R(16, 16, 0x8010), R(17, 26, 0x0008), R(27, 33, 0x8010), R(34, 59, 0x0006), R(60, 65, 0x8010),
    R(66, 91, 0x0002), R(92, 95, 0x8010), R(96, 96, 0x0100), R(262, 272, 0x8010),
    R(273, 273, 0x8210), R(274, 274, 0x8030), R(275, 275, 0x8410), R(276, 276, 0x8010),
    R(277, 286, 0x0008), R(287, 293, 0x8010), R(294, 319, 0x0006), R(320, 325, 0x8010),
    R(326, 351, 0x0002), R(352, 355, 0x8010), R(814, 824, 0x8010), R(825, 825, 0x8210),
    R(826, 826, 0x8030), R(827, 827, 0x8410), R(828, 828, 0x8010), R(829, 838, 0x0008),
    R(839, 845, 0x8010), R(846, 871, 0x0006), R(872, 877, 0x8010), R(878, 903, 0x0002),
    R(904, 907, 0x8010), R(7716, 7716, 0x0100)};
// The long row 1086 to 3435 gives a whole block the class 0x0002, the same as CIDs 66 to 91.
const CMapClassRange kKorea1[] = {
    R(0, 1, 0x0100), R(2, 12, 0x8010), R(13, 13, 0x8210), R(14, 14, 0x8030), R(15, 15, 0x8410),
    R(16, 16, 0x8010), R(17, 26, 0x0008), R(27, 33, 0x8010), R(34, 59, 0x0006), R(60, 65, 0x8010),
    R(66, 91, 0x0002), R(92, 96, 0x8010), R(101, 101, 0x0100), R(264, 274, 0x8010),
    R(275, 275, 0x8210), R(276, 276, 0x8030), R(277, 277, 0x8410), R(278, 278, 0x8010),
    R(279, 288, 0x0008), R(289, 295, 0x8010), R(296, 321, 0x0006), R(322, 327, 0x8010),
    R(328, 353, 0x0002), R(354, 356, 0x8010), R(1086, 3435, 0x0002), R(8094, 8094, 0x0100),
    R(8095, 8105, 0x8010), R(8106, 8106, 0x8210), R(8107, 8107, 0x8030), R(8108, 8108, 0x8410),
    R(8109, 8109, 0x8010), R(8110, 8119, 0x0008), R(8120, 8126, 0x8010), R(8127, 8152, 0x0006),
    R(8153, 8158, 0x8010), R(8159, 8184, 0x0002), R(8185, 8187, 0x8010)};
// Here some rows stand alone, such as 209, with gaps on both sides; CIDs 100 to 127 have class 0.
const CMapClassRange kCNS1[] = {
    R(0, 1, 0x0100), R(2, 12, 0x8010), R(13, 13, 0x8210), R(14, 14, 0x8030), R(15, 15, 0x8410),
    R(16, 16, 0x8010), R(17, 26, 0x0008), R(27, 33, 0x8010), R(34, 59, 0x0006), R(60, 65, 0x8010),
    R(66, 91, 0x0002), R(92, 95, 0x8010), R(99, 99, 0x0100), R(128, 139, 0x8010),
    R(209, 209, 0x8030), R(333, 342, 0x0008), R(365, 390, 0x0006), R(391, 416, 0x0002),
    R(13648, 13648, 0x0100), R(13649, 13659, 0x8010), R(13660, 13660, 0x8210),
    R(13661, 13661, 0x8030), R(13662, 13662, 0x8410), R(13663, 13663, 0x8010),
    R(13664, 13673, 0x0008), R(13674, 13680, 0x8010), R(13681, 13706, 0x0006),
    R(13707, 13712, 0x8010), R(13713, 13738, 0x0002), R(13739, 13741, 0x8010)};
#undef R

// One entry per collection and thread. The rows point to the constant tables above, so removing an
// entry frees no rows; uses counts the live scanners that hold it.
struct ClassEntry {
  ASInt32 count;
  const CMapClassRange* rows;
  ASInt32 uses;
};

// Shared by the collection and Unicode scanners. The base must stay the first member, since the
// procs cast the TextScanner pointer back to this type, and the decoder has to outlive the
// scanner.
struct CodeScanner {
  TextScanner base;
  CMapRec* decoder;  // borrowed
  // The one-byte code that a mode 1 scan stops at; both constructors set it to a tab.
  ASUns8 separator;
  ASAtom collection;  // -1 for the Unicode scanner
  // Zero for a collection without a table, which CodeClass answers with kCharNoData.
  ASInt32 count;
  const CMapClassRange* rows;
};

// The base comes first here too, as ByteScannerNew hands out its address and ByteDestroy frees the
// block through it.
struct ByteScanner {
  TextScanner base;
  ASUns8 separator;
};

// ---- Byte scanner ----

ASInt32 ByteTextLength(TextScanner*, const ASUns8* text) {
  return text ? static_cast<ASInt32>(std::strlen(reinterpret_cast<const char*>(text))) : 0;
}

// Mode 1 looks for a tab, modes 0 and 3 for a space. Returns the separator's address with the
// cursor just past it, or null with everything consumed when there is none; length is the number
// of bytes before the separator.
const ASUns8* ByteScan(TextScanner*, const ASUns8** cursor, ASInt32* remaining, ASInt32* length,
                       ASInt32 mode) {
  if (mode != 0 && mode != 1 && mode != 3) {
    *length = *remaining;
    *remaining = 0;
    return nullptr;
  }
  const ASUns8 target = mode == 1 ? '\t' : ' ';
  // A negative count is searched as zero, since the cast to size_t would turn it into a huge
  // length.
  const ASUns8* at = static_cast<const ASUns8*>(std::memchr(*cursor, target, static_cast<size_t>(*remaining > 0 ? *remaining : 0)));
  if (!at) {
    *length = *remaining;
    *cursor += *remaining > 0 ? *remaining : 0;
    *remaining = 0;
    return nullptr;
  }
  *length = static_cast<ASInt32>(at - *cursor);
  *remaining -= *length + 1;
  *cursor = at + 1;
  // For "ab\tc" in mode 1 the length is 2, one byte remains and the cursor stands at "c".
  return at;
}

ASBool ByteIsSpace(TextScanner*, const ASUns8* bytes, ASInt32 available) {
  return available > 0 && bytes[0] == 0x20;
}

// Each byte is a code of its own, so no walk through the text is needed.
ASInt32 ByteLastCodeOffset(TextScanner*, const ASUns8*, ASInt32 length) { return length - 1; }

void ByteDestroy(TextScanner* scanner) { ASFree(scanner); }

// The last two entries, punctuation and word tests, are null for byte scanners, so callers must
// check them before calling.
const TextScannerProcs kByteProcs = {ByteTextLength, ByteScan, ByteIsSpace, ByteLastCodeOffset,
                                     ByteDestroy, nullptr, nullptr};

// ---- Code scanners ----

ASUns16 CodeClass(CodeScanner* s, const ASUns8* bytes, ASInt32 available) {
  if (available <= 0) return 0;
  // Decoding moves these copies, not the caller's position; CodeScan advances by the code length
  // itself.
  const ASUns8* cursor = bytes;
  ASInt32 remaining = available;
  CMapLookupResult r{};
  if (!s->decoder->procs->DecodeCode(s->decoder, &cursor, &remaining, 0, &r)) return 0;
  // An atom of -1 selects classes by Unicode value; any other atom selects them by CID.
  if (s->collection == static_cast<ASAtom>(-1)) {
    ASUns16 cls = 0;
    if (r.valueKind == kCMapBFString) {
      const ASUns8* p = CMapResultBytes(r);
      // The classes of all UTF-16 units are combined, so a code mapped to a letter and a space
      // counts as both. An odd last byte is left out.
      for (ASUns32 k = 0; p && k + 1 < r.valueLength; k += 2)
        cls |= ASUCSClassFlagsCoarseBE(CMapBE16(static_cast<ASUns16>(p[k] << 8 | p[k + 1])));
      return cls;
    }
    if (r.valueKind == kCMapBFValue) {
      // Less than two bytes cannot hold a UTF-16 unit.
      if (r.valueLength < 2) return 0;
      const ASUns32 v = CMapResultValue(r);
      // Takes the units from the high end of the value: for four bytes 0x00410020, k = 2 gives
      // 0x0041 and k = 0 gives 0x0020.
      for (ASInt32 k = static_cast<ASInt32>(r.valueLength) - 2; k >= 0; k -= 2)
        cls |= ASUCSClassFlagsCoarseBE(CMapBE16(static_cast<ASUns16>(v >> (8 * k))));
      return cls;
    }
    // The code was read but has no Unicode value, which is told apart from class 0 for codes that
    // cannot be decoded.
    return kCharNoData;
  }
  if (s->count == 0) return kCharNoData;
  const ASUns32 cid = CMapResultValue(r);
  for (ASInt32 i = 0; i < s->count; ++i) {
    // As rows ascend, a row that starts past the CID proves a gap. For CID 500 in the Japanese
    // table the search passes 322 to 327 and ends at 633.
    if (s->rows[i].firstCID > cid) return 0;
    if (s->rows[i].lastCID >= cid) return s->rows[i].charClass;
  }
  return 0;
}

ASInt32 CodeTextLength(TextScanner* scanner, const ASUns8* text) {
  auto* s = reinterpret_cast<CodeScanner*>(scanner);
  if (!text) return 0;
  if (s->collection != static_cast<ASAtom>(-1))
    return static_cast<ASInt32>(std::strlen(reinterpret_cast<const char*>(text)));
  // Unicode text ends at a pair of zero bytes and is counted in two-byte units, so a single zero
  // byte, as in 00 61, does not end it.
  ASInt32 n = 0;
  while (text[2 * n] || text[2 * n + 1]) ++n;
  return n;
}

// Returns the start of the separating code, with the cursor already past it, or null at the end of
// the text. The count is of codes before the separator, not of bytes. Mode 0 goes by class, modes
// 1 and 3 by a one-byte code.
const ASUns8* CodeScan(TextScanner* scanner, const ASUns8** cursor, ASInt32* remaining,
                       ASInt32* count, ASInt32 mode) {
  auto* s = reinterpret_cast<CodeScanner*>(scanner);
  *count = 0;
  if (mode != 0 && mode != 1 && mode != 3) {
    *cursor += *remaining > 0 ? *remaining : 0;
    *remaining = 0;
    return nullptr;
  }
  CMapRec* decoder = s->decoder;
  while (*remaining > 0) {
    const ASUns8* at = *cursor;
    const ASInt32 before = *remaining;
    bool separator = false;
    if (mode == 0) {
      const ASInt32 length = decoder->procs->CodeLength(decoder, at, *remaining);
      separator = (CodeClass(s, at, *remaining) & kCharSpace) != 0;
      // A code with no length, or one that is cut off by the end, takes all that is left, so every
      // round makes progress and the loop ends.
      const ASInt32 step = length > 0 && length < *remaining ? length : *remaining;
      *cursor += step;
      *remaining -= step;
    } else {
      const ASUns32 code = decoder->procs->NextCode(decoder, cursor, remaining);
      if (*remaining == before) {  // nothing could be read: skip what is left
        *cursor += *remaining;
        *remaining = 0;
      }
      // The one-byte test keeps a longer code with the same number, such as <0020>, from being
      // taken for a space. Mode 1 compares with the scanner's separator, mode 3 with 0x20.
      separator = *cursor - at == 1 && code == (mode == 1 ? s->separator : 0x20u);
    }
    if (separator) return at;
    ++*count;
  }
  return nullptr;
}

ASBool CodeIsSpace(TextScanner* scanner, const ASUns8* bytes, ASInt32 available) {
  return (CodeClass(reinterpret_cast<CodeScanner*>(scanner), bytes, available) & kCharSpace) != 0;
}
ASBool CodeIsPunctuation(TextScanner* scanner, const ASUns8* bytes, ASInt32 available) {
  return (CodeClass(reinterpret_cast<CodeScanner*>(scanner), bytes, available) &
          kCharPunctuation) != 0;
}
ASBool CodeIsWordOrSpace(TextScanner* scanner, const ASUns8* bytes, ASInt32 available) {
  // The mask covers bits 0x0002, 0x0008 and 0x0010: in the Japanese table CID 34 with class 0x0006
  // passes through 0x0002, and CID 17 through 0x0008.
  return (CodeClass(reinterpret_cast<CodeScanner*>(scanner), bytes, available) &
          (0x001A | kCharSpace)) != 0;
}

ASInt32 CodeLastCodeOffset(TextScanner* scanner, const ASUns8* text, ASInt32 length) {
  CMapRec* decoder = reinterpret_cast<CodeScanner*>(scanner)->decoder;
  ASInt32 at = 0;
  // Codes may differ in length, so the last one can only be found by walking from the start. Six
  // bytes of two-byte codes give 0, 2, 4 and stop there; a cut-off last code is answered by its
  // start.
  while (at < length) {
    ASInt32 n = decoder->procs->CodeLength(decoder, text + at, length - at);
    // Without this step of one byte, a code that cannot be read would hold the loop in place.
    if (n <= 0) n = 1;
    if (at + n >= length) break;
    at += n;
  }
  return at;
}

void ReleaseClassEntry(ASAtom collection) {
  CMapThreadState* state = CMapThreadStateGet();
  // Without a thread state or a class table there is no entry left to give back.
  if (!state || !state->classTables) return;
  void* held = ASHashTableFind(state->classTables, &collection);
  if (!held) return;
  ClassEntry entry;
  std::memcpy(&entry, held, sizeof entry);
  // The last user removes the entry; otherwise the lowered count must be written back, as only the
  // copy was changed.
  if (--entry.uses <= 0) ASHashTableRemove(state->classTables, &collection);
  else std::memcpy(held, &entry, sizeof entry);
}

void CollectionDestroy(TextScanner* scanner) {
  // The collection is read from the scanner, so the entry is released before the block is freed.
  ReleaseClassEntry(reinterpret_cast<CodeScanner*>(scanner)->collection);
  ASFree(scanner);
}

// Takes no class entry when made, so it has none to give back; this is the only difference between
// the two proc tables below.
void UnicodeDestroy(TextScanner* scanner) { ASFree(scanner); }

const TextScannerProcs kCollectionProcs = {CodeTextLength,     CodeScan,          CodeIsSpace,
                                           CodeLastCodeOffset, CollectionDestroy, CodeIsPunctuation,
                                           CodeIsWordOrSpace};
const TextScannerProcs kUnicodeProcs = {CodeTextLength,     CodeScan,       CodeIsSpace,
                                        CodeLastCodeOffset, UnicodeDestroy, CodeIsPunctuation,
                                        CodeIsWordOrSpace};

}  // namespace

// The name must match exactly. The rows are constant and need no release; a null or unknown name
// gives null and a count of 0.
const CMapClassRange* CollectionClassRanges(const char* collection, ASInt32* count) {
  static const struct {
    const char* name;
    const CMapClassRange* rows;
    ASInt32 count;
  } kTables[] = {
      {"Adobe-Japan1", kJapan1, static_cast<ASInt32>(sizeof kJapan1 / sizeof kJapan1[0])},
      {"Adobe-GB1", kGB1, static_cast<ASInt32>(sizeof kGB1 / sizeof kGB1[0])},
      {"Adobe-Korea1", kKorea1, static_cast<ASInt32>(sizeof kKorea1 / sizeof kKorea1[0])},
      {"Adobe-CNS1", kCNS1, static_cast<ASInt32>(sizeof kCNS1 / sizeof kCNS1[0])},
  };
  if (count) *count = 0;
  if (!collection) return nullptr;
  for (const auto& t : kTables) {
    if (std::strcmp(t.name, collection) == 0) {
      if (count) *count = t.count;
      return t.rows;
    }
  }
  return nullptr;
}

TextScanner* ByteScannerNew(ASUns8 separator) {
  auto* s = static_cast<ByteScanner*>(ASCalloc(1, sizeof(ByteScanner)));
  if (!s) ASRaise(kASErrNoMemory);
  s->base.procs = &kByteProcs;
  s->separator = separator;
  return &s->base;
}

// The count and rows stay zero, as classes come from the mapped values. The decoder is borrowed,
// with no reference taken.
TextScanner* UnicodeScannerNew(CMapRec* decoder) {
  auto* s = static_cast<CodeScanner*>(ASCalloc(1, sizeof(CodeScanner)));
  if (!s) ASRaise(kASErrNoMemory);
  s->base.procs = &kUnicodeProcs;
  s->decoder = decoder;
  s->separator = '\t';
  s->collection = static_cast<ASAtom>(-1);
  return &s->base;
}

TextScanner* TextScannerNew(CMapRec* decoder, CosObj encodingObj, ASAtom collection,
                            CMapClassRegistry*) {
  // Classes by Unicode need both: no collection, and an encoding that is a stream.
  const bool unicode =
      collection == static_cast<ASAtom>(-1) && CosObjGetType(encodingObj) == CosStream;
  auto* s = static_cast<CodeScanner*>(ASCalloc(1, sizeof(CodeScanner)));
  if (!s) ASRaise(kASErrNoMemory);
  s->decoder = decoder;
  s->separator = '\t';
  s->collection = unicode ? static_cast<ASAtom>(-1) : collection;
  if (unicode) {
    ASFree(s);
    return UnicodeScannerNew(decoder);
  }
  s->base.procs = &kCollectionProcs;
  // An error while the class entry is looked up or added is caught so that the scanner can be
  // freed before the error is raised again.
  const ASErrorCode code = ASCatchToCode([&] {
    CMapThreadState& state = CMapThreadStateEnsure();
    if (!state.classTables) {
      state.classTables =
          ASHashTableNew(7, sizeof(ASAtom), sizeof(ClassEntry), CMapHashAtom, CMapCompareAtom);
      if (!state.classTables) ASRaise(kASErrNoMemory);
    }
    // Table values need not be aligned: entries are copied in and out.
    ClassEntry entry{};
    void* held = ASHashTableFind(state.classTables, &collection);
    if (held) {
      std::memcpy(&entry, held, sizeof entry);
    } else {
      // A collection without a name or table still gets an entry, with null rows and a count of 0,
      // and its uses are counted like the others.
      const char* text =
          collection == static_cast<ASAtom>(-1) ? nullptr : ASAtomGetString(collection);
      entry.rows = CollectionClassRanges(text, &entry.count);
      ASHashTableAdd(state.classTables, &collection, &entry);
      // The add stores a copy, so its address has to be looked up for the raised use count to be
      // written back.
      held = ASHashTableFind(state.classTables, &collection);
    }
    ++entry.uses;
    std::memcpy(held, &entry, sizeof entry);
    s->count = entry.count;
    s->rows = entry.rows;
  });
  if (code != 0) {
    ASFree(s);
    ASRaise(code);
  }
  return &s->base;
}

ASUns16 TextScannerCodeClass(TextScanner* scanner, const ASUns8* bytes, ASInt32 available) {
  // This test has to come first: a ByteScanner has no decoder, and reading it as a CodeScanner
  // would run past its fields.
  if (scanner->procs == &kByteProcs) return 0;
  return CodeClass(reinterpret_cast<CodeScanner*>(scanner), bytes, available);
}
