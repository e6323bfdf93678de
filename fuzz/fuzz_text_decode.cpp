// Feeds arbitrary bytes to the text decoders: the first byte picks the input
// form, the rest is the data (in an exactly sized buffer).
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/core/as_errors.h"
#include "support/core/as_memory.h"
#include "support/core/as_thread.h"
#include "support/text/as_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = [] {
    ASTlsInit();
    ASThreadContextCreate();
    ASCatchToCode([] {
      ASThreadHeapCreate();
      ASSupportInit(0);
    });
    return true;
  }();
  (void)started;
  if (size == 0 || size > (1 << 16)) return 0;
  const uint8_t mode = data[0];
  std::vector<char> bytes(data + 1, data + size);
  const ASInt32 n = static_cast<ASInt32>(bytes.size());
  ASCatchToCode([&] {
    ASText t = nullptr;
    switch (mode % 4) {
      case 0:
        t = ASTextFromPDFText(bytes.data(), n);
        break;
      case 1:
        t = ASTextFromSizedUnicode(bytes.data(), n,
                                   static_cast<ASTextUnicodeForm>((mode >> 2) % 5));
        break;
      case 2:
        t = ASTextFromSizedEncoded(bytes.data(), n, (mode & 0x80) ? 128 : 255);
        break;
      default:
        ASIsValidUTF8(bytes.data(), n);
        return;
    }
    ASInt32 length = 0;
    char* pdf = ASTextGetPDFTextCopy(t, &length);
    ASText back = ASTextFromPDFText(pdf, length);
    // UTF-16 output keeps every unit (PDFDocEncoding maps some characters to others).
    const ASUns16* u = ASTextGetUnicode(t);
    if (length >= 2 && static_cast<uint8_t>(pdf[0]) == 0xFE && u[0] != 0x1B &&
        ASTextCompareOrdinal(t, back) != 0)
      __builtin_trap();
    ASFree(pdf);
    ASTextDestroy(back);
    ASFree(ASTextGetUnicodeCopy(t, kUTF8));
    ASTextGetEncoded(t, 134);
    ASTextDestroy(t);
  });
  return 0;
}
