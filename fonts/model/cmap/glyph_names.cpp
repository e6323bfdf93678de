// Tables of 256 glyph names read from the library's glyph-name resources.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "fonts/model/cmap/cmap_private.h"
#include "support/core/as_resources.h"

namespace {

// Turns text made of glyph names and optional code numbers into a table of 256 name pointers,
// where a code given no name stays null. The text may come from a module resource, which is
// loaded, parsed and freed again in one call. The table points at the strings of atoms, so freeing
// it leaves the names alone.
bool IsSeparator(char c) { return c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

const char** GlyphNameTableFromText(const char* text, ASInt32 length) {
  auto** table = static_cast<const char**>(ASCalloc(256, sizeof(const char*)));
  if (!table) ASRaise(kASErrNoMemory);
  const ASErrorCode code = ASCatchToCode([&] {
    ASInt32 at = 0, current = 0;
    auto skip = [&] {
      while (at < length && IsSeparator(text[at])) ++at;
    };
    for (;;) {
      skip();
      if (at >= length) break;
      const ASInt32 start = at;
      ASInt32 digitsFrom = at;
      if (text[digitsFrom] == '+' || text[digitsFrom] == '-') ++digitsFrom;
      ASInt32 end = digitsFrom;
      while (end < length && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
      if (end > digitsFrom && (end >= length || IsSeparator(text[end]))) {
        char number[16] = {};
        std::memcpy(number, text + start, static_cast<size_t>(end - start > 15 ? 15 : end - start));
        const long value = std::strtol(number, nullptr, 10);
        // The clamp keeps later increments in range: 300 becomes 256 and ends the parse, while -5
        // becomes -1, so the next name is dropped and the one after it lands on code 0.
        current = value > 256 ? 256 : value < -1 ? -1 : static_cast<ASInt32>(value);
        at = end;
      } else {
        // Since current starts at 0, a text that opens with a name and no number fills code 1
        // first.
        ++current;
      }
      if (current > 255) break;
      skip();
      if (at >= length) break;
      char name[64];
      ASInt32 n = 0;
      while (at < length && !IsSeparator(text[at])) {
        if (n < 63) name[n++] = text[at];
        ++at;
      }
      name[n] = 0;
      if (current >= 0) table[current] = ASAtomGetString(ASAtomFromString(name));
    }
  });
  if (code != 0) {
    ASFree(table);
    ASRaise(code);
  }
  return table;
}

const char** GlyphNameTableFromResource(ASInt32 index) {
  ASInt32 length = 0;
  char* text = nullptr;
  // A failed load gives null, but a failure while parsing is raised after the text is freed.
  if (ASCatchToCode([&] { text = ASLoadModuleResource(index, &length); }) != 0 || !text)
    return nullptr;
  const char** table = nullptr;
  const ASErrorCode code = ASCatchToCode([&] { table = GlyphNameTableFromText(text, length); });
  ASFree(text);
  if (code != 0) ASRaise(code);
  return table;
}
