// Text run layout: the single walk over a TJ array, its string byte count, positions from
// displacements and the font's code remapping.
#include "imaging/text/ie_text_layout.h"

#include <cfloat>
#include <cstring>

#include "imaging/content/ip_compiled.h"
#include "imaging/content/ip_operators.h"
#include "imaging/ip_machine.h"
#include "imaging/resources/ie_gstate.h"
#include "imaging/text/ie_text_metrics.h"
#include "imaging/text/ie_text_metrics_private.h"
#include "support/core/as_errors.h"

namespace {

// An element holds its value in the first four bytes and its 16-bit kind at offset 4.
constexpr ASUns32 kElementBytes = 8;
// The largest count the 16-bit result can carry.
constexpr ASInt64 kMaxArrayCodes = 0xFFFF;
// Font flags that remap shown codes, through the PDFDoc-code and the host-code table.
constexpr ASUns32 kMapThroughPDFDoc = 0x100;
constexpr ASUns32 kMapThroughHost = 0x80;

// A code may take several bytes, so the start of the last one is found first and the decoder reads
// only from there. The string must not be empty.
float LastCodeWidth(PDFont font, const PDFontEncodingTable* table, const ASUns8* bytes,
                    ASInt32 length) {
  IEHeldTextDecoder decoder(font);
  const ASInt32 offset = IELastCodeOffset(table, bytes, length);
  const ASUns8* cursor = bytes + offset;
  ASInt32 remaining = length - offset;
  return PDTextDecoderWidthFloat(decoder.get(), &cursor, &remaining);
}

}  // namespace

// The chunk constants count from 1 and the array from 0, hence the subtraction. The pointer holds
// only while the chunk's data stays in place.
ASUns8* IEObjArrayData(const IPMachine* machine, ASUns32 offset) {
  return machine->current->chunks[kIPChunkRecords - 1]->bytes->data + offset;
}

ASUns8* IEObjStringData(const IPMachine* machine, ASUns32 offset) {
  return machine->current->chunks[kIPChunkStrings - 1]->bytes->data + offset;
}

// The value counts array elements, not bytes: with an element size of 2, value 10 is byte 20.
ASUns8* IETextStringBytes(const ASArray* strings, ASUns32 value) {
  return strings->data + static_cast<size_t>(value) * strings->elementSize;
}

// The length sits in the two bytes just before the string's first byte.
ASInt32 IETextStringLength(const ASArray* strings, ASUns32 value) {
  return IPReadAt<ASInt16>(IETextStringBytes(strings, value) - 2);
}

// Numbers add nothing to the count. Three strings of 30,000 bytes sum to 90,000 and raise, rather
// than being cut to 16 bits.
ASUns16 IETextArrayCodeCount(const ASArray* strings, const ASUns8* elements, ASUns16 count) {
  ASInt64 total = 0;
  for (ASUns32 i = 0; i < count; ++i) {
    const ASUns8* element = elements + kElementBytes * i;
    if (IPReadAt<ASUns16>(element + 4) != kIPString) continue;
    total += IETextStringLength(strings, IPReadAt<ASUns32>(element));
  }
  if (total > kMaxArrayCodes) ASRaise(kASErrTooBig);
  return static_cast<ASUns16>(total < 0 ? 0 : total);
}

float IETextLayoutArray(IPMachine* machine, const ASArray* strings, ASUns8* elements, ASUns16 count,
                        ASUns8* joined, float* advances, PDFont font, ASRealMatrix* matrix,
                        float* penAdvance, float* lowExtent, float* highExtent,
                        ASRealPoint* firstOrigin, ASUns16 fixControlChars, ASUns16 measureOnly,
                        float charSpacing, float wordSpacing, float fontSize) {
  *penAdvance = 0;
  *lowExtent = 0;
  *highExtent = 0;
  const bool vertical = PDFontGetWMode(font) != kIEHorizontal;
  float low = vertical ? -FLT_MAX : 0;
  // Seeded beyond any finite total so that the first element replaces it. Vertical writing
  // reverses the tests: high follows the smallest total and low rises with larger ones.
  float high = vertical ? FLT_MAX : -FLT_MAX;
  float total = 0;
  float previous = 0;
  IEHeldEncodingTable held(font);
  const PDFontEncodingTable* table = held.get();
  ASInt32 placed = 0;
  float* entry = advances;
  // The preceding non-empty string; numbers fold into the advance of its last code.
  const ASUns8* lastString = nullptr;
  ASInt32 lastLength = 0;
  // Index in the joined codes of the last code's first byte. placed already counts the last
  // string, so its length comes off again: after "xyz" and "ab" in single-byte codes, 1 + 5 - 2
  // gives 4.
  auto lastCodeIndex = [&] {
    return IELastCodeOffset(table, lastString, lastLength) + placed - lastLength;
  };
  for (ASUns32 i = 0; i < count; ++i) {
    ASUns8* element = elements + kElementBytes * i;
    ASUns16 kind = IPReadAt<ASUns16>(element + 4);
    ASInt32 stringLength = 0;
    const ASUns8* stringBytes = nullptr;
    if (kind == kIPInteger) {
      // The element is rewritten in place, value and kind together, so a second walk over the same
      // array finds a real and does not convert it again.
      IPWriteAt(element, static_cast<float>(IPReadAt<ASInt32>(element)));
      IPWriteAt(element + 4, static_cast<ASUns16>(kIPReal));
      kind = kIPReal;
    }
    if (kind == kIPReal) {
      // Numbers are thousandths and are subtracted: 250 becomes -0.25 and -120 becomes 0.12.
      // penAdvance sums these numbers alone, without the string widths.
      const float a = IPReadAt<float>(element) / -1000.0f;
      const ASRealPoint d = vertical ? ASRealPoint{0, a} : ASRealPoint{a, 0};
      if (!lastString) {
        // The measured start of a run already holds its leading numbers and drawing starts
        // there, so only measuring moves the start: else the numbers would count twice.
        if (measureOnly) {
          ASRealPoint moved;
          ASRealMatrixTransformDelta(&moved, matrix, &d);
          matrix->h += moved.h;
          matrix->v += moved.v;
          if (machine && machine->gstate) {
            machine->gstate->textLineOrigin.h += moved.h;
            machine->gstate->textLineOrigin.v += moved.v;
          }
        }
      } else if (measureOnly) {
        total += a;
      } else if (advances) {
        // The number widens the gap after the last code: in horizontal writing, -500 after "ab"
        // adds 0.5 to the h advance of b.
        advances[2 * lastCodeIndex() + (vertical ? 1 : 0)] += a;
      }
      *penAdvance += a;
    } else if (kind == kIPString) {
      const ASUns32 value = IPReadAt<ASUns32>(element);
      ASUns8* bytes = IETextStringBytes(strings, value);
      stringLength = IETextStringLength(strings, value);
      stringBytes = bytes;
      // An empty string is passed over and does not become lastString, so a number after it still
      // belongs to the string before it, or still counts as leading.
      if (stringLength > 0) {
        const auto length = static_cast<ASUns16>(stringLength);
        // Separators become spaces before measuring, so they get the width of a space. The write
        // goes to the string area itself and lasts beyond this walk.
        if (fixControlChars)
          IEForEachSeparator(table, bytes, stringLength, 1, [&](ASInt32 at) { bytes[at] = ' '; });
        if (measureOnly) {
          total += IEStringAdvance(font, bytes, length, charSpacing, wordSpacing, fontSize);
        } else if (entry) {
          ASRealPoint first{0, 0};
          IECharAdvances(entry, font, bytes, length, charSpacing, wordSpacing, fontSize, &first);
          // One pair is kept per byte, not per code, which keeps entry in step with placed.
          entry += 2 * stringLength;
          if (vertical) {
            // The origin offset of the string's first code is taken back from the advance of the
            // code before it. The first string has no such code, so the matrix's translation moves
            // instead. lastString and placed must still describe the earlier string here, which is
            // why they are updated only afterwards.
            if (lastString) {
              float* back = advances + 2 * lastCodeIndex();
              back[0] -= first.h;
              back[1] -= first.v;
            } else {
              if (firstOrigin) *firstOrigin = first;
              ASRealPoint moved;
              const ASRealPoint minus{-first.h, -first.v};
              ASRealMatrixTransformDelta(&moved, matrix, &minus);
              matrix->h += moved.h;
              matrix->v += moved.v;
            }
          }
        }
        // Runs after measuring but before the copy, so whatever it changes in the bytes reaches
        // joined without altering the advances.
        if (fixControlChars) IETextFixControlChars(font, bytes, length, 1);
        if (joined) std::memcpy(joined + placed, bytes, static_cast<size_t>(stringLength));
        placed += stringLength;
        lastString = bytes;
        lastLength = stringLength;
      }
    } else {
      ASRaise(kIEErrTextArrayElement);
    }
    if (vertical) {
      if (high > total)
        high = total;
      else if (low < total)
        low = total;
    } else if (high < total) {
      high = total;
    } else if (previous > total && kind == kIPString && stringLength > 0) {
      // Reached when the string's own advance was negative, as strongly negative character spacing
      // can make it; the width of its last code then extends high.
      high += LastCodeWidth(font, table, stringBytes, stringLength);
    } else if (low > total) {
      low = total;
    }
    previous = total;
  }
  *lowExtent = low;
  *highExtent = high;
  // In the layout form total never grows, since the displacements go to advances instead.
  return measureOnly ? total : 0;
}

void IETextAdvancesToPositions(float* positions, const float* advances, const ASRealMatrix& matrix,
                               ASUns16 count) {
  // The sum stays in text space and is transformed afresh for each code. Each position is written
  // before its own advance is added, so the last advance moves nothing: advances of 0.5 and 0.25
  // under a scale of 10 at (100, 200) give (100, 200) and (105, 200).
  ASRealPoint sum{0, 0};
  for (ASUns32 i = 0; i < count; ++i) {
    ASRealPoint at;
    ASRealMatrixTransformPoint(&at, &matrix, &sum);
    positions[2 * i] = at.h;
    positions[2 * i + 1] = at.v;
    sum.h += advances[2 * i];
    sum.v += advances[2 * i + 1];
  }
}

// Callers must go on with the returned pointer, since destination stays untouched when nothing is
// remapped. Each byte maps to one byte, so advances computed per byte still line up.
const ASUns8* IETextMapCodes(ASUns8* destination, const ASUns8* codes, ASInt32 count, PDFont font,
                             ASInt32* outCount) {
  *outCount = count;
  const ASUns32 flags = PDFontGetFlags(font);
  const ASInt16* translation = nullptr;
  if (flags & kMapThroughPDFDoc) {
    const PDFontEncodingTable* table = PDFontFindEncodingTable(font);
    if (!table) ASRaise(kASErrBadParm);
    translation = table->pdfDocCodes;
  } else if (flags & kPDFontSubstituted) {
    // A negative count would turn into a huge size, so it is clamped to 0.
    std::memset(destination, font->substituteByte, static_cast<size_t>(count > 0 ? count : 0));
    return destination;
  } else if (flags & kMapThroughHost) {
    // Without an encoding table the codes are simply left as they are, whereas the PDFDoc branch
    // raises.
    if (const PDFontEncodingTable* table = PDFontFindEncodingTable(font))
      translation = table->hostCodes;
  }
  if (!translation) return codes;
  for (ASInt32 i = 0; i < count; ++i) {
    const ASInt16 mapped = translation[codes[i]];
    // An entry of -1 has no mapping and shows as a space; other entries keep their low byte.
    destination[i] = mapped == -1 ? ' ' : static_cast<ASUns8>(mapped);
  }
  return destination;
}
