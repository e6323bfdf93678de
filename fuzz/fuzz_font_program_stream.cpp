// Embedded font programs served in blocks: a PDF font whose FontFile, FontFile2 or FontFile3 (as
// the first byte picks, with the font kind that picks the load: memory, host resource or
// temporary file) holds the input after a header of eight block positions. Every block lies
// inside the program, the memory and file kinds give exactly the program's bytes, and the load
// leaves nothing behind.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "document/pd_doc.h"
#include "fonts/model/engine/engine_thread.h"
#include "fonts/model/engine/font_program_streams.h"
#include "fonts/model/engine/host_fonts.h"
#include "fonts/model/pd_font.h"
#include "fuzz/doc_harness.h"
#include "postscript/port/doc_resources.h"

namespace {

constexpr size_t kHeader = 1 + 8 * 2;

// Font 4 of the given subtype over descriptor 5 (a Type 0 font over descendant 7), program 6.
std::string Document(int key, int kind, const uint8_t* program, size_t size) {
  static const char* const kKeys[] = {"FontFile", "FontFile2", "FontFile3"};
  static const char* const kSubtypes[] = {"Type1", "TrueType", "TrueType", "Type0"};
  std::string font = std::string("<< /Type /Font /Subtype /") + kSubtypes[kind] +
                     " /BaseFont /Fuzzed /FontDescriptor 5 0 R";
  if (kind == 3) font += " /Encoding /Identity-H /DescendantFonts [7 0 R]";
  font += " >>";
  std::string objects[7] = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
      font,
      std::string("<< /Type /FontDescriptor /FontName /Fuzzed /Flags 32 /FontBBox [0 0 1000 "
                  "1000] /ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /") +
          kKeys[key] + " 6 0 R >>",
      "",
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Fuzzed /CIDSystemInfo << /Registry "
      "(Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 5 0 R >>"};
  const std::string data(reinterpret_cast<const char*>(program), size);
  objects[5] = std::string("<< /Length ") + std::to_string(size) +
               (key == 2 ? " /Subtype /Type1C" : "") + " >>\nstream\n" + data + "\nendstream";
  std::string text = "%PDF-1.7\n", offsets;
  for (int i = 0; i < 7; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n\r\n", text.size());
    offsets += line;
    text += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = text.size();
  text += "xref\n0 8\n0000000000 65535 f\r\n" + offsets;
  text += "trailer\n<< /Size 8 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzCheck(FuzzStartDocumentLayer(), "the object layer and the core record start");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A font program, not a whole document: the engine's work grows with every glyph, and 1 MiB
  // holds any program its seeds grow into; larger inputs only slow the run into timeouts.
  if (size < kHeader || size > (1 << 20)) return 0;
  const int key = data[0] % 3;
  const int kind = (data[0] / 3) % 4;  // Type 1, TrueType in memory, TrueType resource, Type 0
  ASUns32 positions[8];
  for (int i = 0; i < 8; ++i) positions[i] = (ASUns32{data[1 + 2 * i]} << 8 | data[2 + 2 * i]) * 7;
  const std::string document = Document(key, kind, data + kHeader, size - kHeader);
  if (kind == 1) HostFontContextStart();
  const ASErrorCode code = FuzzWithDocument(
      reinterpret_cast<const uint8_t*>(document.data()), document.size(), [&](PDDoc doc) {
        DocResourcesRec* resources = PDDocGetResourcesRec(doc);
        CosObj dict = CosDocGetObjByFileNumber(PDDocGetCosDoc(doc), 4);
        FontProgramRecord record;
        record.font =
            DocResourcesRecGetFont(resources, PDFontAcquireFromCosObj(resources, dict, nullptr));
        // The whole program, then the fuzzed positions.
        std::string whole;
        const ASUns8* block = nullptr;
        for (ASUns32 at = 0;;) {
          const ASInt32 n = FontProgramGetBlock(&record, at, &block);
          FuzzCheck(n >= 0 && n <= kFontProgramBlockSize, "a block holds at most 512 bytes");
          if (n <= 0) break;
          whole.append(reinterpret_cast<const char*>(block), static_cast<size_t>(n));
          at += static_cast<ASUns32>(n);
        }
        const bool exact =
            record.state == kFontProgramLoaded &&
            (record.kind == kFontProgramMemory || record.kind == kFontProgramTempFile);
        for (ASUns32 at : positions) {
          const ASInt32 n = FontProgramGetBlock(&record, at, &block);
          FuzzCheck(n >= 0 && n <= kFontProgramBlockSize, "a block holds at most 512 bytes");
          if (!exact) continue;
          const size_t expected = at < whole.size() ? std::min<size_t>(512, whole.size() - at) : 0;
          FuzzCheck(static_cast<size_t>(n) == expected, "a block ends at the program's end");
          FuzzCheck(n == 0 || std::memcmp(block, whole.data() + at, static_cast<size_t>(n)) == 0,
                    "a block holds the program's bytes at its position");
        }
        FontProgramRecordRelease(&record);
      });
  FuzzCheckCode(code, "a load fails only with an error code");
  if (kind == 1) HostFontContextEnd();
  FuzzCheckCode(ASCatchToCode([] { FontEngineThreadStateFree(); }), "the thread state is freed");
  return 0;
}
