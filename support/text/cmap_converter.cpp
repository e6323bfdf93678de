// Conversions through the character map of a CJK code page.
#include <unicode/ucnv.h>

#include <cstring>
#include <new>
#include <string>

#include "support/text/as_text.h"
#include "support/text/text_private.h"

// Holds the choice of page and direction, not a table: each conversion goes through the code-page
// functions again.
struct ASCMapConverterRec {
  ASInt32 codePage;  // 0 until a map is loaded
  ASInt32 toUnicode;
};

namespace {

bool HasMap(ASInt32 codePage) {
  return (codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950) &&
         ASIsKnownCodePage(codePage);
}

// Returns 0 on success and 1 on refusal. A refused load leaves the earlier page and direction in
// place, and a later successful one replaces both, so a converter serves one direction at a time.
ASInt32 Load(ASCMapConverter c, ASInt32 codePage, bool toUnicode) {
  if (!c || !HasMap(codePage)) return 1;
  c->codePage = codePage;
  c->toUnicode = toUnicode;
  return 0;
}

}  // namespace

// Null when memory runs out. The empty braces zero codePage, which ASCMapConverterConvert reads as
// not loaded. The caller owns the result and releases it with ASCMapConverterFree.
ASCMapConverter ASCMapConverterNew() { return new (std::nothrow) ASCMapConverterRec{}; }

void ASCMapConverterFree(ASCMapConverter converter) { delete converter; }

ASInt32 ASCMapConverterLoadFromUnicode(ASCMapConverter converter, ASInt32 codePage) {
  return Load(converter, codePage, false);
}

ASInt32 ASCMapConverterLoadToUnicode(ASCMapConverter converter, ASInt32 codePage) {
  return Load(converter, codePage, true);
}

// Takes and returns byte counts on both sides, with Unicode in big-endian order. Status is 0 when
// all was written, 4 when the room was short and 5 for any other failure; 5 is set first so that
// the early returns carry it.
ASInt32 ASCMapConverterConvert(ASCMapConverter converter, const void* in, ASInt32 inLength,
                               void* out, ASInt32 outSize, ASInt32* statusOut) {
  ASInt32 scratch = 0;
  ASInt32* status = statusOut ? statusOut : &scratch;
  *status = 5;
  if (!converter || converter->codePage == 0 || inLength < 0 || (inLength > 0 && !in)) return 0;
  if (!out || outSize < 0) outSize = 0;
  ASInt32 error = 0;
  std::string result;
  try {
    if (converter->toUnicode) {
      // One unit of room for each input byte, plus one. Invalid bytes don't fail here, because the
      // strict flag is false.
      std::u16string units(static_cast<size_t>(inLength) + 1, u'\0');
      ASInt32 n =
          ASMultiByteToWide(converter->codePage, false, static_cast<const char*>(in), inLength,
                            units.data(), static_cast<ASInt32>(units.size()), &error);
      if (error) return 0;
      for (ASInt32 i = 0; i < n; ++i) {
        ASUns16 be = ASHostToBE16(units[i]);
        result.append(reinterpret_cast<const char*>(&be), 2);
      }
    } else {
      // An odd last byte is dropped. The units are copied before swapping, so the caller's input
      // stays unchanged and needn't be aligned.
      ASInt32 count = inLength / 2;
      std::u16string units(static_cast<size_t>(count), u'\0');
      std::memcpy(units.data(), in, static_cast<size_t>(count) * 2);
      for (auto& u : units) u = ASBEToHost16(u);
      result.resize(static_cast<size_t>(count) * 4 + 1);
      ASInt32 n = ASWideToMultiByte(converter->codePage, units.data(), count, result.data(),
                                    static_cast<ASInt32>(result.size()), '?', &error);
      if (error) return 0;
      result.resize(static_cast<size_t>(n));
    }
  } catch (const std::bad_alloc&) {
    return 0;
  }
  ASInt32 n = static_cast<ASInt32>(result.size());
  if (n > outSize) {
    // Fills what room there is, perhaps ending inside a character. With 10 bytes needed and room
    // for 6, it copies 6 and returns -10; without a buffer it copies nothing and still returns
    // -10.
    if (outSize > 0) std::memcpy(out, result.data(), static_cast<size_t>(outSize));
    *status = 4;
    return -n;
  }
  if (n > 0) std::memcpy(out, result.data(), static_cast<size_t>(n));
  *status = 0;
  return n;
}
