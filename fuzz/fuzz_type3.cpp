// A Type 3 font whose CharProcs, Encoding and Resources come from the input: the input's parts,
// split at lines "%%", are objects 11 (CharProcs), 12 (Encoding), 13 (Resources) and 14 on (glyph
// procedures and what they name) of a document whose object 10 is the font. The font is set up
// and compiled for codes 0 to 255, twice, then its parsed content purged. Every failure must be
// an error code.
#include <cstdio>
#include <string>
#include <vector>

#include "cos/cos_bodies_private.h"
#include "fonts/model/pd_font.h"
#include "imaging/text/pd_type3_cache.h"
#include "frame/binder/tessel_binding.h"
#include "frame/binder/tessel_error.h"
#include "frame/grafon/grafon_tables.h"
#include "fuzz/doc_harness.h"
#include "fuzz/graphics_harness.h"
#include "imaging/content/ip_parser.h"
#include "imaging/ie_res_cache.h"
#include "imaging/ip_drawing_purges.h"
#include "imaging/ip_machine.h"
#include "platform/hueko/hueko.h"
#include "support/notify/as_notify.h"

namespace {

// Serves as the machine's errorProc in Compile: it ignores its arguments and answers 1 for
// whatever error is reported.
ASInt16 Swallow(void*, ASErrorCode, const char*) { return 1; }

// Builds the whole PDF text around the input. For example "a\n%%\nb" gives the parts "a" and "b",
// which become objects 11 and 12, and object 13 is padded with null. Empty input gives an empty
// object 11 and null for 12 and 13.
std::string Document(const uint8_t* data, size_t size) {
  std::vector<std::string> parts(1);
  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t at = 0;
  while (at <= input.size()) {
    // A separator needs a line end on both sides. A "%%" on the very first line therefore does not
    // split, and of two such lines in a row the second stays in the next part, because the first
    // match already used up the line end between them.
    const size_t cut = input.find("\n%%\n", at);
    parts.back() += input.substr(at, cut == std::string::npos ? std::string::npos : cut - at);
    if (cut == std::string::npos) break;
    parts.emplace_back();
    at = cut + 4;
  }
  while (parts.size() < 3) parts.push_back("null");
  std::vector<std::string> bodies = {"<< /Type /Catalog /Pages 2 0 R >>",
                                     "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"};
  FuzzPdfText pdf;
  auto object = [&](int number, const std::string& body) { pdf.Object(number, body); };
  for (int n = 1; n <= 3; ++n) object(n, bodies[static_cast<size_t>(n - 1)]);
  // The font always refers to objects 11 to 13, which is why at least three parts must exist by
  // now.
  object(10,
         "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 0 0] /FontMatrix [0.001 0 0 0.001 0 0] "
         "/CharProcs 11 0 R /Encoding 12 0 R /Resources 13 0 R /FirstChar 0 /LastChar 255 >>");
  // Parts past the 64th are dropped, so the highest object number is 74.
  for (size_t i = 0; i < parts.size() && i < 64; ++i) object(static_cast<int>(11 + i), parts[i]);
  return pdf.Finish();
}

void Compile(PDDoc doc) {
  DocResourcesRec* resources = PDDocGetResourcesRec(doc);
  const ASUns16 index = PDFontAcquireFromCosObj(
      resources, CosDocGetObjByFileNumber(PDDocGetCosDoc(doc), 10), nullptr);
  PDFont font = DocResourcesRecGetFont(resources, index);
  if (!font) return;
  // Declared before the context and the machine, so this reference is released only after both are
  // gone.
  SmartPointer<IPParser> parser(new IPParser(PDDocGetCosDoc(doc), resources, CosNewNull()));
  IPExecContext context;
  context.parserRef = parser;
  context.parser = parser.get();
  IPMachine machine(&context, 0);
  machine.errorProc = &Swallow;
  ASUns8 codes[256];
  for (int c = 0; c < 256; ++c) codes[c] = static_cast<ASUns8>(c);
  // The second round runs on whatever state the first left behind, even when that one ended in an
  // error.
  for (int round = 0; round < 2; ++round)
    FuzzCheckCode(ASCatchToCode([&] { IPMachineCompileType3Glyphs(&machine, font, codes, 256); }),
                  "glyph compilation fails with error codes");
  SmartPointer<Type3Font> held;
  FuzzCheckCode(ASCatchToCode([&] { held = PDFontAcquireType3Font(font); }), "the font record");
  // Checked after both rounds, so a compilation that raised midway must also have given back its
  // busy count.
  if (Type3FontRec* rec = Type3FontRecOf(held)) FuzzCheck(rec->busy == 0, "the busy count is back");
  // The purge runs while held is still in scope.
  PDFontPurgeType3Content(font);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzCheck(FuzzStartDocumentLayer(), "the object layer and the core record start");
  FuzzCheck(ASCatchToCode([] { Notify_Init(); }) == 0, "notifications start");
  FuzzCheck(FuzzStartGraphicsManager(), "the binder and the graphics manager start");
  // Comes after the graphics manager, since the colour engine is started over it and uses the same
  // bound lookup.
  FuzzCheck(HuekoStart(&TesselGetProcAddress, 0) == 1, "the colour engine starts");
  FuzzCheck(ASCatchToCode([] { IPMachineThreadStart(); }) == 0, "the machine's thread state");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The shift binds tighter than the comparison, so inputs up to and including 65536 bytes are
  // run.
  if (size > 1 << 16) return 0;
  const std::string text = Document(data, size);
  const ASErrorCode code = FuzzWithDocument(reinterpret_cast<const uint8_t*>(text.data()),
                                            text.size(), [](PDDoc doc) { Compile(doc); });
  FuzzCheckCode(code, "set-up and compilation fail with error codes");
  // The resource cache and the pending error outlive a single document, so both are cleared here
  // to keep one input from affecting the next.
  ASCatchToCode([] { IEResCacheTerminate(); });
  TesselErrorRelease(TesselTakePendingError());
  return 0;
}
