// Any bytes as a compiled TJ array (numbers, strings, elements of other kinds) and a text state:
// the array is counted, laid out and measured, its run record and a string record measured,
// and every string advanced, cleaned and remapped, with a simple font, a horizontal and a
// vertical two-byte font. Every failure must be an error code; buffers are sized from the
// array's count alone, so the sanitizer sees any write past them.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/doc_harness.h"
#include "fuzz/graphics_harness.h"
#include "imaging/content/ip_operators.h"
#include "imaging/content/ip_parser.h"
#include "imaging/ip_machine.h"
#include "imaging/resources/ie_gstate.h"
#include "imaging/text/ie_text_layout.h"
#include "imaging/text/ie_text_metrics.h"
#include "platform/hueko/hueko.h"
#include "postscript/port/doc_resources.h"

namespace {

// The fonts' document as PDF text; each input opens it afresh, so nothing outlives an input.
std::string* gText = nullptr;

// Bodies of objects 10 to 14, in this order; the references to 11 and 14 inside them depend on it.
// Object 10 is the simple font and 11 its descriptor, while 12 (horizontal) and 13 (vertical)
// share the descendant font 14.
const char* const kBodies[] = {
    "<< /Type /Font /Subtype /Type1 /BaseFont /Fake /FirstChar 9 /LastChar 66 /Widths [250 0 0 0 "
    "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 250 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 "
    "0 0 0 0 0 0 0 0 0 667 667] /FontDescriptor 11 0 R >>",
    "<< /Type /FontDescriptor /FontName /Fake /Flags 32 /FontBBox [0 -200 1000 800] >>",
    "<< /Type /Font /Subtype /Type0 /BaseFont /Cid /Encoding /Identity-H /DescendantFonts "
    "[14 0 R] >>",
    "<< /Type /Font /Subtype /Type0 /BaseFont /Cid /Encoding /Identity-V /DescendantFonts "
    "[14 0 R] >>",
    "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Cid /CIDSystemInfo << /Registry (Adobe) "
    "/Ordering (Identity) /Supplement 0 >> /DW 1000 /W [32 [250]] >>",
};

// Reads the input front to back; zeros once it is used up.
struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  // Takes four bytes, lowest first. If the input ends partway, the missing high bytes are zero.
  int32_t Word() {
    int32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<int32_t>(Byte()) << (8 * i);
    return v;
  }
  bool Done() const { return at >= size; }
};

// Builds the two buffers the machine reads. Strings and records are named by byte offset rather
// than by pointer, because the vectors may move while they grow.
struct Areas {
  std::vector<ASUns8> strings;
  std::vector<ASUns8> records;
  std::vector<ASUns32> stringValues;
  // Stores a two-byte length, low byte first, then the characters, and returns the offset of the
  // first character. With two bytes already stored, the prefix lands at 2 and the result is 4. The
  // length comes from one input byte, so it is at most 255 and the high byte is zero.
  ASUns32 AddString(Reader& in) {
    const ASUns16 length = in.Byte();
    strings.push_back(static_cast<ASUns8>(length));
    strings.push_back(0);
    const auto value = static_cast<ASUns32>(strings.size());
    for (ASUns16 i = 0; i < length; ++i) strings.push_back(in.Byte());
    stringValues.push_back(value);
    return value;
  }
  // Returns the offset at which the bytes start. No padding is added, so successive calls lay
  // their data end to end.
  ASUns32 Append(const void* bytes, size_t n) {
    const auto at = static_cast<ASUns32>(records.size());
    const auto* p = static_cast<const ASUns8*>(bytes);
    records.insert(records.end(), p, p + n);
    return at;
  }
};

ASInt16 Swallow(void*, ASErrorCode, const char*) { return 1; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzCheck(FuzzStartDocumentLayer(), "the object layer and the core record start");
  FuzzCheck(FuzzStartGraphicsManager(), "the binder and the graphics manager start");
  FuzzCheck(HuekoStart(&TesselGetProcAddress, 0) == 1, "the colour engine starts");
  FuzzCheck(ASCatchToCode([] { IPMachineThreadStart(); }) == 0, "the machine's thread state");
  // Catalog, pages and a page, then the font objects from 10 on, with their cross-reference table.
  std::string text = "%PDF-1.4\n";
  std::vector<std::pair<int, size_t>> offsets;
  // The offset is noted before the body is appended, so it is the position of the object's number,
  // as the cross-reference table requires.
  auto object = [&](int number, const std::string& body) {
    offsets.push_back({number, text.size()});
    text += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
  };
  object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
  for (int i = 0; i < 5; ++i) object(10 + i, kBodies[i]);
  const size_t xref = text.size();
  text += "xref\n0 15\n0000000000 65535 f\r\n";
  // Entries must be exactly 20 bytes: ten digits, a space, five digits, a space, a letter and the
  // two-byte line end. Numbers 4 to 9 have no object and come out free. An offset of 0 can mean
  // "none" because the header occupies the start of the file.
  for (int n = 1; n < 15; ++n) {
    char line[24];
    size_t at = 0;
    for (const auto& [number, offset] : offsets)
      if (number == n) at = offset;
    std::snprintf(line, sizeof line, "%010zu %05d %c\r\n", at, at ? 0 : 1, at ? 'n' : 'f');
    text += line;
  }
  text += "trailer\n<< /Size 15 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  gText = new std::string(text);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  Reader in{data, size};
  // One byte steers several choices: its remainder by 3 picks the font, bit 7 sets a font flag,
  // and bits 4 and 0 are arguments to the layout and to the control-character pass.
  const uint8_t choice = in.Byte();
  const uint8_t flagBits = in.Byte();
  // Gives 0 to 9, so the two values above PDF's last text render mode, 7, are tried as well.
  const auto mode = static_cast<ASInt16>(in.Byte() % 10);
  // A signed byte in quarters: -32 to 31.75. The font size below is a whole number from 0 to 255,
  // so zero occurs.
  const float charSpacing = static_cast<int8_t>(in.Byte()) / 4.0f;
  const float wordSpacing = static_cast<int8_t>(in.Byte()) / 4.0f;
  const float fontSize = static_cast<float>(in.Byte());

  Areas areas;
  areas.strings.reserve(size * 2 + 8);
  areas.strings.resize(2, 0);  // an empty string at 2
  std::vector<IPOperand> elements;
  // An element cut short by the end of the input is completed with zeros, then the loop stops. The
  // cap of 400 keeps the count well within the record's 16 bits.
  while (!in.Done() && elements.size() < 400) {
    const uint8_t tag = in.Byte();
    switch (tag % 5) {
      case 0: {
        const int low = in.Byte();
        const int high = in.Byte();
        // The two bytes form a signed 16-bit number before scaling: 0x18 and 0xFC give 0xFC18,
        // which is -1000, stored as -10000.
        elements.push_back({static_cast<int16_t>(low | high << 8) * 10, kIPInteger, 0});
        break;
      }
      case 1:
        elements.push_back({in.Word(), kIPReal, 0});
        break;
      case 2:
      case 3:
        elements.push_back({static_cast<ASInt32>(areas.AddString(in)), kIPString, 0});
        break;
      default: {
        const ASInt32 value = in.Word();
        const int low = in.Byte();
        const int high = in.Byte();
        const auto kind = static_cast<ASUns16>(low | high << 8);
        // The compiler writes string elements only with the offset of a string it stored, so a
        // fuzzed kind that reads as a string gets a real one.
        if (kind == kIPString)
          elements.push_back({static_cast<ASInt32>(areas.AddString(in)), kIPString, 0});
        else
          elements.push_back({value, kind, 0});
        break;
      }
    }
  }
  const IPArrayRecord head{static_cast<ASUns16>(elements.size()), 0};
  // Four bytes of filler put the array at offset 4, so no record has offset 0.
  areas.Append("\0\0\0\0", 4);
  // The elements must follow their head directly, since the layout call finds them at arrayOffset
  // plus the size of the head.
  const ASUns32 arrayOffset = areas.Append(&head, sizeof head);
  if (!elements.empty()) areas.Append(elements.data(), elements.size() * sizeof(IPOperand));
  const IPShowRecord unmeasured{{-1e30f, -1e30f, 1e30f, 1e30f}, kIETextUnmeasured, {0, 0}, 0, 0, 0};
  IPShowRecord arrayRun = unmeasured;
  arrayRun.text = arrayOffset;
  const ASUns32 arrayRecord = areas.Append(&arrayRun, sizeof arrayRun);
  // The string run shows the array's first string, or an empty one.
  IPShowRecord stringRun = unmeasured;
  // Offset 2 is the empty string, whose zero length sits in the two bytes before it.
  stringRun.text = 2;
  if (!areas.stringValues.empty()) {
    stringRun.text = areas.stringValues.front();
    stringRun.length = IPReadAt<ASUns16>(&areas.strings[stringRun.text - 2]);
  }
  const ASUns32 stringRecord = areas.Append(&stringRun, sizeof stringRun);
  // The tail keeps the offset of an empty last string inside the buffer. This may move the
  // storage, so it has to come before any pointer into it is taken.
  areas.strings.resize(areas.strings.size() + 4, 0);

  // This array and the next borrow the vectors' storage and sizes, so neither vector may grow from
  // here on.
  ASArray stringArea{1,
                     static_cast<ASUns32>(areas.strings.size()),
                     static_cast<ASUns32>(areas.strings.size()),
                     0,
                     areas.strings.data(),
                     0,
                     0,
                     0,
                     nullptr};
  ASArray recordArea{1,
                     static_cast<ASUns32>(areas.records.size()),
                     static_cast<ASUns32>(areas.records.size()),
                     0,
                     areas.records.data(),
                     0,
                     0,
                     0,
                     nullptr};
  IPChunk stringChunk{&stringArea, kIPChunkStrings, 8};
  IPChunk recordChunk{&recordArea, kIPChunkRecords, 12};

  const auto* text = reinterpret_cast<const uint8_t*>(gText->data());
  const ASErrorCode code = FuzzWithDocument(text, gText->size(), [&](PDDoc doc) {
    DocResourcesRec* res = PDDocGetResourcesRec(doc);
    // Remainders 0, 1 and 2 give objects 10, 12 and 13; 11 is skipped because it is the font
    // descriptor.
    const int number = 10 + (choice % 3 == 0 ? 0 : choice % 3 + 1);
    const ASUns16 fontIndex = PDFontAcquireFromCosObj(
        res, CosDocGetObjByFileNumber(PDDocGetCosDoc(doc), number), nullptr);
    SmartPointer<IPParser> parser(new IPParser(PDDocGetCosDoc(doc), res, CosNewNull()));
    IPExecContext context;
    context.parserRef = parser;
    context.parser = parser.get();
    // Chunk kinds count from 1 and the table from 0, hence the subtraction.
    context.chunks[kIPChunkStrings - 1] = &stringChunk;
    context.chunks[kIPChunkRecords - 1] = &recordChunk;
    // The machine is given the address of the local context, which is declared earlier and so
    // destroyed later.
    IPMachine machine(&context, 0);
    machine.errorProc = Swallow;
    machine.gstate = SmartPointer<IEGStateRec>(new IEGStateRec());
    IEGStateRec& g = *machine.gstate.get();
    g.font = fontIndex;
    g.fontSize = fontSize;
    g.charSpacing = charSpacing;
    g.wordSpacing = wordSpacing;
    g.textRenderMode = mode;
    g.lineWidth = 1;
    g.miterLimit = 10;
    g.textMatrix = {1, 0, 0, 1, 72, 700};
    PDFont font = machine.CurrentFont();
    FuzzCheck(font != nullptr, "the chosen font is set");
    // Replaces the low nine flag bits and keeps the rest: flagBits fills bits 0 to 7 and the top
    // bit of choice becomes bit 8. For example, 0x21 with that bit set gives 0x121.
    font->flags = (font->flags & ~0x1FFu) | flagBits | ((choice & 0x80) ? 0x100u : 0u);

    ASUns8* first = areas.records.data() + arrayOffset + sizeof head;
    const auto count = static_cast<ASUns16>(elements.size());
    ASUns16 n = 0;
    // The count sizes every buffer below, so if counting raises, the rest of this input is
    // skipped.
    if (ASCatchToCode([&] { n = IETextArrayCodeCount(&stringArea, first, count); }) != 0) return;
    // One byte more than the count, so the buffer is never empty. The advances take two floats per
    // code and may be empty.
    std::vector<ASUns8> joined(n + 1u);
    std::vector<float> advances(2u * n);
    // The first pass fills the advances; the second only measures and gets null in their place.
    for (ASUns16 measureOnly : {0, 1}) {
      // The matrix and origin are passed by address, so they are set afresh for each pass.
      ASRealMatrix m{fontSize, 0, 0, fontSize, 72, 700};
      float pen, low, high;
      ASRealPoint origin{0, 0};
      FuzzCheckCode(ASCatchToCode([&] {
                      IETextLayoutArray(&machine, &stringArea, first, count, joined.data(),
                                        measureOnly ? nullptr : advances.data(), font, &m, &pen,
                                        &low, &high, &origin, (choice & 0x10) ? 1 : 0, measureOnly,
                                        charSpacing, wordSpacing, fontSize);
                    }),
                    "layout");
    }
    if (!advances.empty()) {
      std::vector<float> positions(advances.size());
      IETextAdvancesToPositions(positions.data(), advances.data(), {1, 0, 0, 1, 0, 0}, n);
    }
    FuzzCheckCode(ASCatchToCode([&] { machine.MeasureTextRecord(arrayRecord, 1); }), "array");
    FuzzCheckCode(ASCatchToCode([&] { machine.MeasureTextRecord(stringRecord, 0); }), "string");
    // Repeats the call on a record the previous one has already been through.
    FuzzCheckCode(ASCatchToCode([&] { machine.MeasureTextRecord(stringRecord, 0); }), "again");
    for (ASUns32 value : areas.stringValues) {
      ASUns8* bytes = &areas.strings[value];
      const ASUns16 length = IPReadAt<ASUns16>(bytes - 2);
      std::vector<ASUns8> mapped(length + 1u);
      // Two floats per character and a spare pair, so an empty string still has a buffer.
      std::vector<float> each(2u * length + 2u);
      ASRealPoint total;
      ASInt32 mappedCount = 0;
      // One catch covers all four calls, so an error in one skips the rest for this string. The
      // control-character pass comes last because it gets the bytes writable, and the metrics
      // before it should see them as stored.
      FuzzCheckCode(ASCatchToCode([&] {
                      IEStringAdvance(font, bytes, length, charSpacing, wordSpacing, fontSize);
                      IECharAdvances(each.data(), font, bytes, length, charSpacing, wordSpacing,
                                     fontSize, &total);
                      IETextMapCodes(mapped.data(), bytes, length, font, &mappedCount);
                      FuzzCheck(IETextFixControlChars(font, bytes, length, choice & 1) <= length,
                                "the usable count stays within the string");
                    }),
                    "string metrics");
    }
  });
  FuzzCheckCode(code, "the run");
  return 0;
}
