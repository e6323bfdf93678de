// Font name analysis and the attribute records made from a font name, over any bytes: every
// output stays inside its buffer and is terminated, whatever its size.
#include <cstring>
#include <string>
#include <vector>

#include "cos/cos_bodies_private.h"
#include "editing/fonts/pde_font.h"
#include "editing/pde_doc_records.h"
#include "editing/pde_services.h"
#include "fonts/model/pd_font_attributes.h"
#include "fonts/model/pd_font_name_analyze.h"
#include "fuzz/doc_harness.h"
#include "support/notify/as_notify.h"

namespace {

// The attribute record of an editable font named by the bytes, with descriptor flags from the
// flags byte.
void FontAttributesOfName(const std::string& name, uint8_t flags) {
  // The editing layer is started and ended for each name, so nothing it holds is carried to the
  // next input.
  FuzzCheck(ASCatchToCode([] { PDEInit(); }) == 0, "the editing layer starts");
  PDDoc doc = nullptr;
  FuzzTry("a font of any name gives its attributes", [&] {
    doc = FuzzNewDocument(1);
    CosDoc cos = PDDocGetCosDoc(doc);
    // The record is made only when the registry has none for this document.
    if (!PDEDocRegistryFind(cos)) PDEDocRecordNew(cos);
    const ASAtom key = ASAtomFromString("FontDescriptor");
    CosObj descriptor = CosNewDict(cos, 0);
    // Bits 0, 1, 3 and 6 of the byte keep their place, and the whole byte appears again at bits 11
    // to 18: 0xFF gives 0x7F84B.
    CosDictPut(descriptor, ASAtomFromString("Flags"),
               CosNewInteger(cos, 0, static_cast<ASInt32>((flags << 11) | (flags & 0x4B))));
    CosObj dict = CosNewDict(cos, 1);
    CosDictPut(dict, ASAtomFromString("Type"), CosNewName(cos, 0, ASAtomFromString("Font")));
    CosDictPut(dict, ASAtomFromString("Subtype"),
               CosNewName(cos, 0, ASAtomFromString((flags & 1) ? "TrueType" : "Type1")));
    CosDictPut(dict, ASAtomFromString("BaseFont"),
               CosNewName(cos, 0, ASAtomFromString(name.c_str())));
    CosDictPut(dict, key, descriptor);
    PDEFont font = PDEFontNewFromCosDict(dict, kPDEFontFromDict);
    PDFontAttributes out{};
    // The claimed size runs from 1 to the full record, so most values describe a record cut short.
    out.size = 1 + (flags % sizeof out);
    // Caught here rather than left to the outer try, so that the font is released even when the
    // call raises.
    const ASErrorCode code = ASCatchToCode([&] { PDEFontGetAttributes(font, &out, 0); });
    PDERelease(font);
    FuzzCheckCode(code, "attributes raise only error codes");
    FuzzCheck(out.size == 1u + (flags % sizeof out), "caller's size not kept");
  });
  // Closed outside the try, so a document is not lost when a step after its creation raises. It
  // has to go before the editing layer ends.
  if (doc) ASCatchToCode([&] { PDDocClose(doc); });
  FuzzCheck(ASCatchToCode([] { PDETerm(); }) == 0, "the editing layer ends");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzCheck(FuzzStartDocumentLayer(), "the object layer and the core record start");
  FuzzCheck(ASCatchToCode([] { CosInstallBodyMakers(); }) == 0, "the body makers install");
  FuzzCheck(ASCatchToCode([] { Notify_Init(); }) == 0, "notifications start");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  // The name ends at the first zero byte or at the end of the input, which need not be terminated;
  // an input of one byte gives an empty name.
  const std::string name(reinterpret_cast<const char*>(data + 1),
                         strnlen(reinterpret_cast<const char*>(data + 1), size - 1));

  // A capacity of 1 has room for the terminator alone.
  for (size_t capacity : {size_t{1}, size_t{3}, size_t{16}, size_t{1024}}) {
    // Exactly the buffer, so a write past it is seen by the address checker.
    std::vector<char> spaced(capacity, 'x'), family(capacity, 'x');
    // Zero lies outside both ranges checked below, so a width or weight left unset fails too.
    ASInt32 width = 0, weight = 0;
    ASUns32 style = 0;
    PDFontNameAnalyze(name.c_str(), spaced.data(), capacity, family.data(), capacity, &width,
                      &weight, &style);
    FuzzCheck(strnlen(spaced.data(), capacity) < capacity, "spaced name unterminated");
    FuzzCheck(strnlen(family.data(), capacity) < capacity, "family name unterminated");
    FuzzCheck(width >= 1 && width <= 9, "width class out of range");
    FuzzCheck(weight >= 100 && weight <= 900 && weight % 100 == 0, "weight out of range");
    std::vector<char> rest(capacity, 'x');
    // The buffer is checked only when the call reports success.
    if (PDFontStripSubsetTag(name.c_str(), capacity, rest.data()))
      FuzzCheck(strnlen(rest.data(), capacity) < capacity, "stripped name unterminated");
  }

  FontAttributesOfName(name, flags);
  return 0;
}
