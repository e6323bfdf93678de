// What the word-finding targets share: the start of everything a page's text walk needs, and a
// one-page document whose page shows `content` with a Helvetica font F1, a Times font FU whose
// ToUnicode map is `map`, and a form Fm with text of its own.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/doc_harness.h"
#include "imaging/draw/pd_draw.h"
#include "platform/hueko/hueko.h"
#include "support/notify/as_notify.h"
#include "text-extraction/pd_word_finder.h"

inline void FuzzStartWordFinding() {
  FuzzCheck(FuzzStartDocumentLayer(), "the object layer and the core record start");
  FuzzCheck(ASCatchToCode([] { Notify_Init(); }) == 0, "notifications start");
  FuzzCheck(FuzzStartGraphicsManager(), "the binder and the graphics manager start");
  FuzzCheck(HuekoStart(&TesselGetProcAddress, 0) == 1, "the colour engine starts");
  FuzzCheck(ASCatchToCode([] {
              IPMachineThreadStart();
              PDPageDrawInstall();
            }) == 0,
            "the machine's thread state and the drawing front end");
}

inline std::string FuzzWordsDocument(const std::string& map, const std::string& content) {
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources "
      "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> "
      "/FU << /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /ToUnicode 5 0 R >> >> "
      "/XObject << /Fm 6 0 R >> >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Length " + std::to_string(map.size()) + " >>\nstream\n" + map + "\nendstream",
      "<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /Font << /F1 "
      "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >> >> >> /Length 26 >>\nstream\n"
      "BT /F1 9 Tf (in form) Tj ET\nendstream",
  };
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  char line[32];
  for (size_t at : offsets) {
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", at);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// Reads the first page's words with a finder of the version and output made with a default
// configuration, calling read on each; every failure must be an error code.
template <class Read>
void FuzzReadPageWords(PDDoc doc, ASInt16 version, ASUns16 unicode, Read&& read) {
  PDWordFinder f = nullptr;
  FuzzCheckCode(ASCatchToCode([&] {
                  PDWordFinderConfigRec config{};
                  config.recSize = sizeof config;
                  f = PDWordFinderNewWithConfig(doc, version, unicode, &config);
                }),
                "a word finder is made or an error code raised");
  if (!f) return;
  FuzzCheckCode(ASCatchToCode([&] {
                  PDWord first = nullptr;
                  ASInt32 count = 0;
                  PDWordFinderAcquirePageWords(f, 0, &first, nullptr, nullptr, &count);
                  for (ASInt32 i = 0; i < count; ++i) read(f, PDWordFinderGetWordAt(f, i));
                  PDWordFinderReleasePageWords(f, 0);
                }),
                "reading the page's words fails with an error code");
  ASCatchToCode([&] { PDWordFinderDispose(f); });
}

// Opens the file and runs read on it, then drops what the run left in the resource cache and the
// binder.
inline void FuzzReadWordsFile(const std::string& pdf, void (*read)(PDDoc)) {
  const ASErrorCode code =
      FuzzWithDocument(reinterpret_cast<const uint8_t*>(pdf.data()), pdf.size(), read);
  FuzzCheckCode(code, "open and word finding fail with error codes");
  ASCatchToCode([] { IEResCacheTerminate(); });
  TesselErrorRelease(TesselTakePendingError());
}
