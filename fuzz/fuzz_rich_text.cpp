// Any bytes as rich-text markup (RichTextParseText) and as a CSS style text (RichTextParseStyle).
// The runs read are written as markup, with and without the style as the body's base style, and
// what is written must read back without failing and hold the same characters (less those the
// writer drops, line feeds as CR). Every failure must be an error code; nothing may leak.
#include <cstdio>
#include <string>

#include "annotations/rich_text_private.h"
#include "frame/binder/tessel_binding.h"
#include "frame/binder/tessel_error.h"
#include "fuzz/harness.h"
#include "platform/tessel/tessel.h"
#include "support/streams/as_stm_adaptor.h"

namespace {

void Check(ASErrorCode code, const char* what) {
  FuzzCheck(code == 0 || (code & 0xF0000000) != 0, what);
}

struct CabOwner {
  ASCab cab = nullptr;
  ~CabOwner() {
    if (cab) ASCatchToCode([&] { ASCab_Destroy(cab); });
  }
};

// The characters of a run list as the writer keeps them: XML characters only, LF as CR.
std::u16string WrittenCharacters(ASCab runs) {
  std::u16string out;
  RichTextEnumRuns(runs, [&](ASCab run, bool) {
    ASText text = ASCab_GetText(run, "text");
    if (!text) return;
    const std::u16string_view units = RichTextUnits(text);
    for (size_t i = 0; i < units.size(); ++i) {
      char16_t u = units[i];
      if (u >= 0xD800 && u <= 0xDBFF) {
        if (i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
          out.push_back(u);
          out.push_back(units[++i]);
        }
        continue;
      }
      if ((u < 0x20 && u != 0x09 && u != 0x0A && u != 0x0D) || (u >= 0xDC00 && u <= 0xDFFF) ||
          u == 0xFFFE || u == 0xFFFF)
        continue;
      out.push_back(u == 0x0A ? u'\r' : u);
    }
  });
  return out;
}

std::u16string Characters(ASCab runs) {
  std::u16string out;
  RichTextEnumRuns(runs, [&](ASCab run, bool) {
    if (ASText text = ASCab_GetText(run, "text")) out.append(RichTextUnits(text));
  });
  return out;
}

// Writes the runs and reads the markup back; the reading must succeed with the same characters.
void RoundTrip(ASCab runs, ASCab base, bool bodyStyle) {
  CabOwner back;
  ASText markup = nullptr;
  const ASErrorCode code = ASCatchToCode([&] {
    markup = RichTextRunsToMarkup(runs, base, bodyStyle);
    back.cab = ASCab_New();
    const bool fallback = RichTextParseText(markup, back.cab, nullptr);
    if (fallback) {
      char* bytes = static_cast<char*>(ASTextGetUnicodeCopy(markup, kUTF8));
      std::fprintf(stderr, "%.4000s\n", bytes ? bytes : "");
      ASFree(bytes);
    }
    FuzzCheck(!fallback, "the writer's markup reads without failing");
    FuzzCheck(Characters(back.cab) == WrittenCharacters(runs),
              "the markup read back holds the characters written");
  });
  ASTextDestroy(markup);
  Check(code, "a round trip fails only with an error code");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  FuzzCheck(TesselStart(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1,
                        1) != nullptr &&
                TesselBindStart(&TesselGetProcAddress),
            "the binder starts");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  CabOwner runs, style;
  ASText text = nullptr;
  const ASErrorCode code = ASCatchToCode([&] {
    text = ASTextFromSizedUnicode(input.data(), static_cast<ASInt32>(input.size()), kUTF8);
    runs.cab = ASCab_New();
    RichTextParseText(text, runs.cab, nullptr);
    Check(ASCatchToCode([&] { style.cab = RichTextParseStyle(ASTextGetUnicode(text)); }),
          "reading a style fails only with an error code");
    RoundTrip(runs.cab, nullptr, false);
    if (style.cab) RoundTrip(runs.cab, style.cab, true);
  });
  ASTextDestroy(text);
  Check(code, "failures are error codes");
  TesselErrorRelease(TesselTakePendingError());
  return 0;
}
