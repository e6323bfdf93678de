// Any bytes as the content of a tagged page, read by a version-4 word finder through the page's
// structure: every BMC, BDC and DP reaches the structure walk with the tag and properties the
// content gave (inline, or named in the page's Properties), MCIDs 0 to 7 name elements of a small
// tree (ActualText, a role-mapped type, an MCR, a loop of P links) and a form has marked content
// of its own. Every failure must be an error code, nothing may be read outside its buffer, leak
// or hang.
#include <string>
#include <vector>

#include "fuzz/words_harness.h"
#include "text-extraction/pd_word.h"

namespace {

std::string TaggedDocument(const std::string& content) {
  const std::string form = "/P <</MCID 0>> BDC BT /F1 9 Tf (in form) Tj ET EMC";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 7 0 R /MarkInfo << /Marked true >> >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /StructParents 0 "
      "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> "
      "/Properties << /MC0 << /MCID 1 >> /MC1 << /MCID 5 /ActualText (named) >> "
      "/Art << /Type /Printing >> >> /XObject << /Fm 5 0 R >> >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] /StructParents 1 /Resources << "
      "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Courier >> >> >> /Length " +
          std::to_string(form.size()) + " >>\nstream\n" + form + "\nendstream",
      "<< /Type /StructElem /S /Document /P 7 0 R /K [8 0 R 9 0 R 10 0 R 11 0 R] >>",
      "<< /Type /StructTreeRoot /K 6 0 R /RoleMap << /Para /P /Loop /Loop2 /Loop2 /Loop >> "
      "/ParentTree << /Nums [0 [8 0 R 9 0 R 10 0 R 11 0 R 8 0 R 9 0 R 10 0 R 12 0 R] "
      "1 [9 0 R]] >> >>",
      "<< /Type /StructElem /S /P /P 6 0 R /Pg 3 0 R /K [0 4] /ActualText (whole) >>",
      "<< /Type /StructElem /S /Span /P 8 0 R /Pg 3 0 R /K [1 5 << /Type /MCR /MCID 0 /Stm 5 0 R "
      ">>] /Alt (alt) >>",
      "<< /Type /StructElem /S /Para /P 6 0 R /Pg 3 0 R /K [2 6] >>",
      "<< /Type /StructElem /S /Loop /P 12 0 R /Pg 3 0 R /K << /Type /MCR /MCID 3 /Pg 3 0 R >> >>",
      "<< /Type /StructElem /S /H1 /P 11 0 R /Pg 3 0 R /K [7 11 0 R] >>",
  };
  FuzzPdfText pdf;
  for (size_t i = 0; i < objects.size(); ++i) pdf.Object(static_cast<int>(i + 1), objects[i]);
  return pdf.Finish();
}

void ReadPage(PDDoc doc) {
  char text[300];
  for (ASUns16 unicode = 0; unicode <= 1; ++unicode)
    FuzzReadPageWords(doc, 4, unicode, [&](PDWordFinder, PDWord w) {
      PDWordGetUnmaskedText(w, text, sizeof text, -1);
    });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzStartWordFinding();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 15) return 0;
  FuzzReadWordsFile(TaggedDocument(std::string(reinterpret_cast<const char*>(data), size)),
                    ReadPage);
  return 0;
}
