// A glyph run built from input: the first byte chooses the show flags and the port, the rest,
// split at lines "%%", is a ToUnicode CMap (the stream of a simple and a two-byte font), the
// codes of the run, and a replacement text. An engine-font query and a font engine of the
// target's own stand in for the font binding; the run is built twice (whole, then from its
// second byte on) on ports that carry text or copy the codes. Every failure must be an error code;
// the glyphs, the text and the chunk end stay within their bounds.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/doc_harness.h"
#include "fuzz/graphics_harness.h"
#include "imaging/ip_machine.h"
#include "imaging/text/ie_glyph_run.h"
#include "platform/hueko/hueko.h"
#include "postscript/port/doc_resources.h"

namespace {

// Drives the glyph-run builder with fonts, codes and flags that come from the input.
// LLVMFuzzerInitialize registers Query and kEngine once; each input is then cut up by Parts,
// wrapped in a small PDF by Document, and passed as an open document to Build, which makes two
// runs from it. The callbacks and Build share gFlags: Build sets it and Query hands it back, so it
// must be set before the builder runs.
uint32_t gFlags = 0;
int gInstanceToken = 0;

ASUns16 Query(ASInt32, ASInt32, IEGlyphRun*, IEGlyphRun*, IEFontShowInfo* info, void*,
              const ASUns8*, ASInt32, PDFont, ASInt32) {
  info->showFlags = gFlags;
  return 1;
}
// Every font gets the same non-null address, which is only a token: none of the procs here looks
// behind it, and Release has nothing to free.
KVObject New(const Tessel_NT_MT::CKVFontDict&, int32_t, KVObject) {
  return reinterpret_cast<KVObject>(&gInstanceToken);
}
void Release(KVObject) {}
// Passes the bytes left at each step so the reader knows where the run ends; four bytes read as
// two-byte codes count 2. Length must be positive, or the walk would not advance. Fill has to step
// the same way for the totals to agree.
int32_t Count(KVObject, const ASUns8* codes, int32_t n, const IECodeReader& reader) {
  int32_t count = 0;
  for (int32_t at = 0; at < n; at += reader.Length(codes + at, n - at)) ++count;
  return count;
}
// Stops at capacity even when codes remain, so out is not overrun. Only the glyph field is
// written, with the code's own value; the other fields stay as the caller left them.
int32_t Fill(KVObject, const ASUns8* codes, int32_t n, const IECodeReader& reader,
             IEGlyphRecord* out, int32_t capacity) {
  int32_t filled = 0;
  for (int32_t at = 0; at < n && filled < capacity; at += reader.Length(codes + at, n - at))
    out[filled++].glyph = IECodeReader::Value(codes + at, reader.Length(codes + at, n - at));
  return filled;
}
int32_t Technology(const Tessel_NT_MT::CKVFontDict&) { return 0; }
KVObject Predefined(int32_t) { return nullptr; }
const IEGlyphEngineProcs kEngine = {New, Release, Count, Fill, Technology, Predefined};

// Returns at least one part, even for no input. A separator at the very end leaves at equal to the
// input's size, which substr still accepts, and so yields an empty last part.
std::vector<std::string> Parts(const uint8_t* data, size_t size) {
  std::vector<std::string> parts(1);
  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t at = 0;
  while (at <= input.size()) {
    const size_t cut = input.find("\n%%\n", at);
    parts.back() += input.substr(at, cut == std::string::npos ? std::string::npos : cut - at);
    if (cut == std::string::npos) break;
    parts.emplace_back();
    at = cut + 4;
  }
  return parts;
}

std::string Document(const std::string& toUnicode) {
  FuzzPdfText pdf;
  auto object = [&](int number, const std::string& body) { pdf.Object(number, body); };
  object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
  object(10,
         "<< /Type /Font /Subtype /Type1 /BaseFont /Fake /FirstChar 65 /LastChar 66 /Widths [667 "
         "667] /FontDescriptor 11 0 R /ToUnicode 12 0 R >>");
  object(11, "<< /Type /FontDescriptor /FontName /Fake /Flags 32 /FontBBox [0 -200 1000 800] >>");
  object(12, "<< /Length " + std::to_string(toUnicode.size()) + " >>\nstream\n" + toUnicode +
                 "\nendstream");
  object(13,
         "<< /Type /Font /Subtype /Type0 /BaseFont /Cid /Encoding /Identity-H /DescendantFonts "
         "[14 0 R] /ToUnicode 12 0 R >>");
  object(14,
         "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Cid /CIDSystemInfo << /Registry "
         "(Adobe) /Ordering (Identity) /Supplement 0 >> /DW 1000 >>");
  return pdf.Finish();
}

void Build(PDDoc doc, uint8_t choice, const std::string& codes, const std::string* replacement) {
  DocResourcesRec* resources = PDDocGetResourcesRec(doc);
  // Bit 0x2 picks the two-byte font here and kIEShowCIDs below, so the font and the flag always
  // change together.
  const int number = (choice & 0x2) ? 13 : 10;
  const ASUns16 index = PDFontAcquireFromCosObj(
      resources, CosDocGetObjByFileNumber(PDDocGetCosDoc(doc), number), nullptr);
  PDFont font = DocResourcesRecGetFont(resources, index);
  if (!font) return;
  gFlags = ((choice & 0x1) ? kIEShowLigatures : 0) | ((choice & 0x2) ? kIEShowCIDs : 0) |
           ((choice & 0x4) ? kIEShowReported : 0);
  const ASInt32 port = (choice & 0x8) ? 5 : 3;
  const auto n = static_cast<int32_t>(codes.size());
  for (int32_t from = 0; from < 2; ++from) {
    auto* args = new IETextArgs();
    // Keeps args alive past the build, because chunkEnd is read from it afterwards.
    SmartPointer<IETextArgs> held(args);
    args->codes = reinterpret_cast<const uint8_t*>(codes.data());
    // Two floats for each code byte plus one spare pair, so an empty run still asks for a nonzero
    // block; n = 3 asks for 32 bytes.
    args->advances = static_cast<float*>(ASMallocOrRaise(8 * static_cast<ASSize>(n + 1)));
    for (int32_t i = 0; i < n; ++i) {
      args->advances[2 * i] = static_cast<float>(codes[static_cast<size_t>(i)] % 17);
      args->advances[2 * i + 1] = 0;
    }
    args->font = font;
    args->ResetChunks(n);
    // With fewer than two code bytes there is no second byte to start from, so the second pass
    // starts at 0 again.
    args->chunkStart = from < n ? from : 0;
    IEGlyphRun run{};
    IEGlyphRunInit(&run);
    float values[kIEFontValueCapacity];
    float point[2] = {3, 4};
    ASInt16 flag = 0;
    const ASRealMatrix matrix{2, 0, 0, 2, 5, 5};
    const ASErrorCode code = ASCatchToCode([&] {
      IEBuildGlyphRun(&run, font, 1, port, held, matrix, values, &flag, 0, point, 0,
                      replacement ? replacement->c_str() : nullptr);
    });
    // These checks run whether or not the build failed, so a failed run must also leave sizes that
    // match its count. For n = 3, up to 6 glyphs and 72 bytes of glyph records pass.
    FuzzCheckCode(code, "glyph runs fail with error codes");
    // Ligature expansion may split every code in two.
    FuzzCheck(run.glyphCount >= 0 && run.glyphCount <= 2 * n, "at most two glyphs a code");
    FuzzCheck(run.glyphs.Size() == 12u * static_cast<size_t>(run.glyphCount),
              "the glyph buffer holds the glyphs");
    FuzzCheck(run.unicode.Size() <= 8u * static_cast<size_t>(run.glyphCount),
              "the text stays within its room");
    FuzzCheck(run.unicodeMap.Size() <= 20u * static_cast<size_t>(run.glyphCount),
              "the map stays within its room");
    FuzzCheck(args->chunkEnd >= 0 && args->chunkEnd <= n, "the chunk ends within the run");
    IEGlyphRunRelease(&run);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzCheck(FuzzStartDocumentLayer(), "the object layer and the core record start");
  FuzzCheck(FuzzStartGraphicsManager(), "the binder and the graphics manager start");
  // Success is 1 here, unlike the error codes, where it is 0.
  FuzzCheck(HuekoStart(&TesselGetProcAddress, 0) == 1, "the colour engine starts");
  FuzzCheck(ASCatchToCode([] { IPMachineThreadStart(); }) == 0, "the machine's thread state");
  IESetEngineFontQuery(&Query);
  IESetGlyphEngineProcs(&kEngine);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  const uint8_t choice = data[0];
  // For the byte 0x0A followed by a separator line and AB, the CMap is empty, the codes are AB,
  // and Build takes font 13 and port 5.
  std::vector<std::string> parts = Parts(data + 1, size - 1);
  while (parts.size() < 2) parts.emplace_back();
  const std::string text = Document(parts[0]);
  // Taken after the padding above, since growing the vector could move the strings. Without a
  // third part the builder gets null, while an empty third part gives it an empty string.
  const std::string* replacement = parts.size() > 2 ? &parts[2] : nullptr;
  const ASErrorCode code =
      FuzzWithDocument(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                       [&](PDDoc doc) { Build(doc, choice, parts[1], replacement); });
  FuzzCheckCode(code, "set-up and building fail with error codes");
  // Takes any error still pending, so that it does not carry over into the next input.
  TesselErrorRelease(TesselTakePendingError());
  return 0;
}
