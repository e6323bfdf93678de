// A one-page file whose Thumb stream takes its dictionary entries and data from the input (the
// entries up to the first newline, the data after it); the same stream is the file's one embedded
// file. The thumbnail is acquired, read and released, and the embedded file is found by name,
// typed and read. Every failure must be an error code; nothing may hang or leak.
#include <string>

#include "document/pd_embedded_file.h"
#include "document/pd_page.h"
#include "document/pd_thumb.h"
#include "fuzz/doc_harness.h"

namespace {

// Lays out five objects and records each one's offset as it is appended, so the cross-reference
// table matches the bytes whatever the length of the input. Object 4 carries the input; the page's
// Thumb and the Filespec both point to it. The "0 6" and /Size 6 count the free entry plus the
// five objects, so adding an object means changing both.
std::string MakeFile(const std::string& entries, const std::string& data) {
  const std::string objects[] = {
      "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names [(f) 5 0 R] >> >> >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Thumb 4 0 R >>",
      "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
          "\nendstream",
      "<< /Type /Filespec /F (a.txt) /EF << /F 4 0 R >> >>"};
  std::string out = "%PDF-1.7\n";
  std::string xref;
  int number = 1;
  for (const std::string& object : objects) {
    char line[32];
    // The offset is taken before the object is appended. The header is 9 bytes, so object 1 gets
    // "0000000009 00000 n", and each entry comes to the 20 bytes the format requires.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", out.size());
    xref += line;
    out += std::to_string(number++) + " 0 obj\n" + object + "\nendobj\n";
  }
  // Taken before the table is appended, since startxref must give the offset of the xref keyword
  // itself.
  const size_t at = out.size();
  out += "xref\n0 6\n0000000000 65535 f \n" + xref + "trailer\n<< /Size 6 /Root 1 0 R >>\n";
  out += "startxref\n" + std::to_string(at) + "\n%%EOF\n";
  return out;
}

// The page and thumbnail are held outside the caught block, so whatever was acquired before a
// failure or an early return is still released, the thumbnail before its page.
void Thumbnail(PDDoc doc) {
  PDPage page = nullptr;
  PDThumb thumb = nullptr;
  const ASErrorCode code = ASCatchToCode([&] {
    page = PDDocAcquirePage(doc, 0);
    thumb = PDPageAcquireThumbnail(page);
    if (!thumb || !thumb->raster) return;
    const PDThumbRaster* raster = thumb->raster;
    unsigned sum = 0;
    // Every byte that rowBytes and height promise is read, so a raster smaller than its own header
    // says shows up as a bad read.
    for (size_t i = 0; i < static_cast<size_t>(raster->rowBytes) * raster->height; ++i)
      sum += const_cast<PDThumbRaster*>(raster)->Rows()[i];
    (void)sum;
  });
  FuzzCheckCode(code, "a thumbnail fails with an error code");
  if (thumb) FuzzCheck(ASCatchToCode([&] { PDThumbRelease(thumb); }) == 0, "a thumbnail is released");
  if (page) FuzzCheck(ASCatchToCode([&] { PDPageRelease(page); }) == 0, "the page is released");
}

void EmbeddedFile(PDDoc doc) {
  PDFileSpec spec{};
  if (!PDDocFindEmbeddedFileByName(doc, "f", 1, &spec)) return;
  // These calls share one catch: the first that fails skips the rest.
  FuzzCheckCode(ASCatchToCode([&] {
                  ASFree(PDFileSpecGetMIMEType(spec, nullptr));
                  ASFree(PDFileSpecGetExtension(spec, nullptr));
                  ASUns32 type = 0, creator = 0;
                  PDFileSpecGetMacTypeCreator(spec, &type, &creator, nullptr);
                  PDFileSpecGetEmbeddedCryptFilter(spec);
                  ASTimeRec date{};
                  PDFileSpecGetModDate(spec, &date);
                }),
                "typing an embedded file fails with an error code");
  if (!PDFileSpecCanOpenEmbedded(spec)) return;
  ASStm stm = nullptr;
  FuzzCheckCode(ASCatchToCode([&] {
                  stm = PDFileSpecOpenEmbeddedStm(spec);
                  char buffer[4096];
                  size_t total = 0;
                  // A small compressed stream can decode to a huge one, so reading stops once the
                  // total passes 16 MiB, which with full 4096-byte chunks is the 4097th read.
                  for (uint32_t n; (n = ASStmRead(buffer, 1, sizeof buffer, stm)) > 0;)
                    if ((total += n) > (16u << 20)) break;
                }),
                "reading an embedded file fails with an error code");
  if (stm) ASStmClose(stm);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzCheck(FuzzStartDocumentLayer(), "the object layer and the core record start");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  const std::string entries = input.substr(0, newline);
  // Without a newline the whole input is entries and the data is empty; npos + 1 would wrap to 0
  // and repeat the input as data. "/Width 8\nabc" gives the entry /Width 8 and three bytes of
  // data.
  const std::string body = newline == std::string::npos ? "" : input.substr(newline + 1);
  const std::string file = MakeFile(entries, body);
  const ASErrorCode code =
      FuzzWithDocument(reinterpret_cast<const uint8_t*>(file.data()), file.size(), [&](PDDoc doc) {
        Thumbnail(doc);
        EmbeddedFile(doc);
      });
  FuzzCheckCode(code, "an open fails only with an error code");
  return 0;
}
