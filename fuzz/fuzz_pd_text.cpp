// Text decoders, CID-to-glyph maps and font-program export over documents whose W array,
// CIDToGIDMap data, code string, program data and Length1/2/3 come from the input. Every
// failure must be an error code; reads stay within the data; nothing may leak.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cos/cos.h"
#include "cos/cos_private.h"
#include "document/pd_doc.h"
#include "fonts/model/pd_cid_data.h"
#include "fonts/model/pd_font.h"
#include "fonts/model/pd_font_programs.h"
#include "fonts/model/pd_text_decoder.h"
#include "fuzz/doc_harness.h"
#include "postscript/port/doc_resources.h"
#include "support/files/as_file_classes.h"

namespace {

// Takes the next `n` bytes of the input (fewer at its end).
struct Reader {
  // Points at the unread rest and is not owned; Take advances it and lowers the size by the same
  // amount, so the two stay in step.
  const uint8_t* data;
  size_t size;
  std::string Take(size_t n) {
    if (n > size) n = size;
    std::string s(reinterpret_cast<const char*>(data), n);
    data += n;
    size -= n;
    return s;
  }
  // Big-endian, and shorter at the end of the input: the bytes 01 02 alone give 0x0102, and no
  // bytes give 0.
  uint32_t Word() {
    const std::string s = Take(4);
    uint32_t v = 0;
    for (unsigned char c : s) v = v << 8 | c;
    return v;
  }
};

// Writes a complete PDF file around the given object bodies. The bodies are numbered from 10,
// which is why the callers' dictionaries refer to 11 and 12.
std::string Pdf(const std::vector<std::string>& bodies) {
  std::string text = "%PDF-1.4\n";
  std::map<int, size_t> offsets;
  std::vector<std::string> all = {"<< /Type /Catalog /Pages 2 0 R >>",
                                  "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"};
  // Fills objects 4 to 9 with null so that the bodies keep their fixed numbers.
  for (int n = 4; n < 10; ++n) all.push_back("null");
  all.insert(all.end(), bodies.begin(), bodies.end());
  for (size_t i = 0; i < all.size(); ++i) {
    // Taken before the object's header is appended, since a cross-reference entry gives the
    // position where that header starts.
    offsets[static_cast<int>(i + 1)] = text.size();
    text += std::to_string(i + 1) + " 0 obj\n" + all[i] + "\nendobj\n";
  }
  const size_t xref = text.size();
  text += "xref\n0 " + std::to_string(all.size() + 1) + "\n0000000000 65535 f\r\n";
  // The map runs in ascending object number, as the single section starting at 0 requires.
  for (const auto& [n, at] : offsets) {
    char line[24];
    // An entry has to be exactly 20 bytes: ten digits, a space, five digits, a space, the letter
    // and two end-of-line bytes.
    std::snprintf(line, sizeof line, "%010zu 00000 n\r\n", at);
    text += line;
  }
  // Size is one more than the highest object number, because object 0 counts too: twelve objects
  // give 13.
  text += "trailer\n<< /Size " + std::to_string(all.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
          std::to_string(xref) + "\n%%EOF\n";
  return text;
}

// Length is the true byte count of the data, without the newline before endstream, so data of any
// content keeps its size.
std::string Stream(const std::string& dict, const std::string& data) {
  return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream";
}

// The file is handed out through keep so that it stays open after the return, while the document
// still uses its handle.
PDDoc OpenBytes(const std::string& text, ASFileClasses::File* keep) {
  ASFileClasses::TempPathName path(ASGetTempFileSys(), ASFileClasses::PathName());
  *keep =
      ASFileClasses::File(path, kASFileModeRead | kASFileModeWrite | kASFileModeCreate, true, true);
  ASFile handle = ASFileClassesGetHandle(*keep);
  ASFileWrite(handle, text.data(), static_cast<ASInt32>(text.size()));
  return PDDocOpenFromASFile(handle, nullptr, nullptr, 1);
}

PDFont FontAt(PDDoc doc, int number) {
  DocResourcesRec* res = PDDocGetResourcesRec(doc);
  CosObj dict = CosDocGetObjByFileNumber(PDDocGetCosDoc(doc), static_cast<ASUns32>(number));
  return DocResourcesRecGetFont(res, PDFontAcquireFromCosObj(res, dict, nullptr));
}

void ReadDecoder(PDFont font, const std::string& codes) {
  PDFontTextDecoder* d = PDFontAcquireTextDecoder(font);
  // Gives the decoder back however the function is left, including through a failed step.
  struct Release {
    PDFontTextDecoder* d;
    ~Release() { PDFontReleaseTextDecoder(d); }
  } release{d};
  const auto* bytes = reinterpret_cast<const ASUns8*>(codes.data());
  // Every slot starts again at the first byte, so all six decode the same codes independently.
  for (int slot = 0; slot < 6; ++slot) {
    const ASUns8* at = bytes;
    ASInt32 left = static_cast<ASInt32>(codes.size());
    // A slot makes at most 4096 calls, since the code string can be nearly 64 KB long.
    for (int guard = 0; left > 0 && guard < 4096; ++guard) {
      const ASInt32 before = left;
      ASFixed advance = 0;
      ASFixedPoint origin{};
      float fa = 0;
      ASRealPoint fo{};
      FuzzCheckCode(ASCatchToCode([&] {
                  switch (slot) {
                    case 0:
                      PDTextDecoderWidthUnits(d, &at, &left);
                      break;
                    case 1:
                      PDTextDecoderWidth(d, &at, &left);
                      break;
                    case 2:
                      PDTextDecoderWidthFloat(d, &at, &left);
                      break;
                    case 3:
                      PDTextDecoderHorizontalWidthFloat(d, &at, &left);
                      break;
                    case 4:
                      PDTextDecoderAdvanceAndOrigin(d, &at, &left, &advance, &origin);
                      break;
                    default:
                      PDTextDecoderAdvanceAndOriginFloat(d, &at, &left, &fa, &fo);
                  }
                }),
                "a decoder slot fails with an error code");
      // The cursor has to advance by exactly what the count loses: with 10 bytes and 6 left it
      // stands at 4. This is checked after a failed call as well.
      FuzzCheck(left >= 0 && at - bytes == static_cast<ptrdiff_t>(codes.size()) - left,
                "the cursor and the count agree");
      // A call that consumed nothing, for instance because it failed, would be repeated unchanged,
      // so the slot ends here.
      if (left == before) break;
    }
  }
}

// Tallies what an export writes. Write is static so that it can serve as a plain callback, and it
// gets its Counter back through the last argument. A call without data adds to the announced
// total, one with data to the delivered total.
struct Counter {
  int64_t announced = 0, delivered = 0;
  uint64_t checksum = 0;
  static ASInt32 Write(ASInt32, const void* data, ASInt32 length, void* self) {
    auto* c = static_cast<Counter*>(self);
    FuzzCheck(length >= 0, "segments have a length");
    if (data) {
      // Every delivered byte is read, so a read past the program shows.
      unsigned sum = 0;
      for (ASInt32 i = 0; i < length; ++i) sum += static_cast<const unsigned char*>(data)[i];
      c->checksum += sum;
      c->delivered += length;
    } else {
      c->announced += length;
    }
    return 1;
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzCheck(FuzzStartDocumentLayer(), "the object layer and the core record start");
  return 0;
}

// The low bit of the first byte selects the path. Even values build a composite font and read
// codes through its decoder and glyph map; odd values wrap the input as a font program and export
// it. Both write a PDF to a temporary file, open it and take the font from object 10.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  Reader in{data + 1, size - 1};
  const bool exportMode = data[0] & 1;
  const ASErrorCode code = ASCatchToCode([&] {
    ASFileClasses::File file;
    PDDoc doc = nullptr;
    if (!exportMode) {
      // A four-byte word comes before the text and sets its length: 00 00 01 05 is 261, which
      // gives 5 bytes. The text lands raw in the W and W2 arrays, so a bracket in it can end them
      // early and change the dictionary around them.
      const std::string w = in.Take(in.Word() % 256);
      const std::string map = in.Take(in.Word() % 4096);
      const std::string codes = in.Take(in.size);
      doc = OpenBytes(
          Pdf({"<< /Type /Font /Subtype /Type0 /BaseFont /F /Encoding /Identity-H "
               "/DescendantFonts [11 0 R] >>",
               "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /F /CIDSystemInfo << /Registry "
               "(Adobe) /Ordering (Identity) /Supplement 0 >> /DW 1000 /W [" +
                   w + "] /W2 [" + w + "] /CIDToGIDMap 12 0 R >>",
               Stream("", map)}),
          &file);
      // Declared after the file, so it is destroyed first and the document closes while its file
      // is still open.
      struct Close {
        PDDoc doc;
        ~Close() { PDDocClose(doc); }
      } close{doc};
      PDFont font = FontAt(doc, 10);
      // The outer catch covers acquiring the decoder, which happens before the per-call catches
      // inside.
      FuzzCheckCode(ASCatchToCode([&] { ReadDecoder(font, codes); }), "a decoder is made or refused");
      // Identity-H codes are two bytes, high byte first, so 01 02 is CID 258. At most 256 codes
      // are tried, and an odd last byte is left out.
      for (size_t i = 0; i + 1 < codes.size() && i < 512; i += 2) {
        const auto cid = static_cast<ASUns16>(static_cast<unsigned char>(codes[i]) << 8 |
                                              static_cast<unsigned char>(codes[i + 1]));
        FuzzCheckCode(ASCatchToCode([&] { PDFontCIDToGID(font, cid); }), "a glyph index is found");
      }
      return;
    }
    static const char* const kKinds[] = {"Type1", "TrueType", "Type1C", "OpenType"};
    // The remainder by 4 picks the kind and bit 8 the flag given to the export: 0x101 means
    // TrueType with the flag set.
    const uint32_t pick = in.Word();
    const auto l1 = static_cast<ASInt32>(in.Word());
    const auto l2 = static_cast<ASInt32>(in.Word());
    const auto l3 = static_cast<ASInt32>(in.Word());
    const std::string program = in.Take(in.size);
    const char* kind = kKinds[pick % 4];
    // For the last two kinds the name goes into the stream's Subtype, the font itself is declared
    // Type1 and the program hangs under FontFile3. The three lengths are then read but not
    // written.
    const bool compact = pick % 4 >= 2;
    // The lengths are signed and unrelated to the program's real size, so they may be negative or
    // reach far past its end.
    const std::string dict = compact ? std::string("/Subtype /") + kind
                                     : "/Length1 " + std::to_string(l1) + " /Length2 " +
                                           std::to_string(l2) + " /Length3 " + std::to_string(l3);
    doc = OpenBytes(
        Pdf({std::string("<< /Type /Font /Subtype /") + (compact ? "Type1" : kind) +
                 " /BaseFont /F /FontDescriptor 11 0 R >>",
             std::string("<< /Type /FontDescriptor /FontName /F /Flags 32 /FontBBox [0 0 1 1] /") +
                 (compact         ? "FontFile3"
                  : pick % 4 == 1 ? "FontFile2"
                                  : "FontFile") +
                 " 12 0 R >>",
             Stream(dict, program)}),
        &file);
    struct Close {
      PDDoc doc;
      ~Close() { PDDocClose(doc); }
    } close{doc};
    PDFont font = FontAt(doc, 10);
    Counter counter;
    // The first field carries the size of the record itself; two procedures are left null and only
    // writing is supplied.
    const PDFontProgramWriterProcs procs = {sizeof procs, nullptr, nullptr, &Counter::Write};
    const ASErrorCode exported =
        ASCatchToCode([&] { PDFontExportProgram(font, pick >> 8 & 1, &procs, &counter); });
    FuzzCheckCode(exported, "an export fails with an error code");
    // This runs after a failed export too, since segments may have been delivered before the
    // error. A program of 100 bytes may yield at most 632.
    FuzzCheck(counter.delivered <= static_cast<int64_t>(program.size()) + 532,
              "an export delivers no more than the program and the trailer");
  });
  // Opening the file or finding the font may raise outside the inner catches, and such failures
  // end up here.
  FuzzCheckCode(code, "an open fails only with an error code");
  return 0;
}
