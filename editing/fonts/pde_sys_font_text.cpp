/*
 * Turns a text into codes by one of two routes. With script -1 the text is copied as UTF-16, laid
 * out by the font engine, and the glyph id of each record in the resulting block is packed into
 * two bytes; when the caller passes no system font, the catalogue is searched for one first. With
 * another script the text's own conversion supplies the bytes directly. The outputs are cleared
 * before either route runs and are set only on success.
 */
#include "editing/fonts/pde_sys_font_text.h"

#include <cstring>
#include <limits>

#include "editing/fonts/pde_kv_adaptors.h"
#include "editing/fonts/pde_sys_font_catalogue.h"
#include "frame/binder/tessel_holders.h"
#include "frame/core/core_globals.h"
#include "frame/fontengine/kv_client.h"
#include "imaging/text/ie_text_records.h"
#include "support/core/as_memory.h"

namespace {

// Each glyph record of a laid-out text: the glyph id, then its position.
constexpr size_t kGlyphRecordSize = 12;

struct ScriptSearch {
  ASScript script;
  PDESysFont found;
};

// The first installed font that writes the script and that the layout can reach by Unicode.
PDESysFont InstalledFontForScript(ASScript script) {
  ScriptSearch search{script, nullptr};
  PDESysFontEnumerate(
      [](PDESysFont font, void* data) -> ASBool {
        auto* s = static_cast<ScriptSearch*>(data);
        KVObject engine = PDESysFontGetEngineFont(font);
        // True keeps the enumeration going, so fonts that fail a test are passed over; false ends
        // it at the first match.
        if (!engine || PDESysFontGetWritingScript(font) != s->script) return true;
        const Tessel_NT_MT::CKVFontDict dict(engine, false);
        if (!pde_kv::HasCmap(dict, 3, 1, -1) && !pde_kv::HasCmap(dict, 3, 10, -1)) return true;
        s->found = font;
        return false;
      },
      &search);
  return search.found;
}

ASInt32 UnicodeByteLength(const ASUns8* units) {
  // A unit ends the text only when both its bytes are zero: the letter A is 00 41 in big-endian
  // order, so 00 41 00 00 gives 2.
  size_t n = 0;
  while (units[n] || units[n + 1]) n += 2;
  if (n > static_cast<size_t>(std::numeric_limits<ASInt32>::max())) ASRaise(kASErrNoMemory);
  return static_cast<ASInt32>(n);
}

ASBool GlyphCodes(ASText text, ASUns8** codes, ASInt32* length, PDESysFont sysFont) {
  KVObject engine = sysFont ? PDESysFontGetEngineFont(sysFont) : nullptr;
  // Only a missing system font starts the search; one that has no engine font gives false below.
  if (!sysFont) {
    const ASScript host = ASWinCharSetToScript(CoreGetHostEncoding());
    if (PDESysFont found = InstalledFontForScript(ASTextGetBestScript(text, host)))
      engine = PDESysFontGetEngineFont(found);
  }
  if (!engine) return false;
  auto* units = static_cast<ASUns8*>(ASTextGetUnicodeCopy(text, kUTF16BigEndian));
  if (!units) return false;
  CTesselContainerRef laidOut;
  // The error is caught so that the UTF-16 copy is freed before it is raised again.
  const ASErrorCode code = ASCatchToCode([&] {
    KVTextCharRun run{{10, 0, 0, 10, 0, 0}, units, UnicodeByteLength(units)};
    laidOut.Attach(static_cast<TesselContainer>(KVNewCPText(engine, &run, 0, 0)), true);
  });
  ASFree(units);
  if (code) ASRaise(code);
  CTesselSharedBuffer block;
  TesselDataStoreGetBlock(laidOut, &block);
  const size_t count = block.Data() ? block.Size() / kGlyphRecordSize : 0;
  // Two bytes go out per glyph, so the count is held to half the ASInt32 range.
  if (count == 0 || count > static_cast<size_t>(std::numeric_limits<ASInt32>::max() / 2))
    return false;
  auto* out = static_cast<ASUns8*>(ASMallocOrRaise(2 * count));
  const auto* records = static_cast<const ASUns8*>(block.Data());
  for (size_t i = 0; i < count; ++i) {
    uint32_t glyph = 0;
    std::memcpy(&glyph, records + i * kGlyphRecordSize, sizeof glyph);
    // Glyph id 291 (0x0123) is written as 01 23.
    out[2 * i] = static_cast<ASUns8>(glyph >> 8);
    out[2 * i + 1] = static_cast<ASUns8>(glyph);
  }
  *codes = out;
  *length = static_cast<ASInt32>(2 * count);
  return true;
}

}  // namespace

ASBool PDESysFontTextToCodes(ASText text, ASUns8** codes, ASInt32* length, PDESysFont sysFont,
                             ASScript script) {
  if (!codes || !length) ASRaise(kASErrBadParm);
  *codes = nullptr;
  *length = 0;
  if (!text) return false;
  if (script == -1) return GlyphCodes(text, codes, length, sysFont);
  char* bytes = ASTextGetScriptTextCopy(text, script);
  if (!bytes) return false;
  const size_t n = std::strlen(bytes);
  // An empty line has nothing to draw, as a layout without glyphs has not.
  if (n == 0 || n > static_cast<size_t>(std::numeric_limits<ASInt32>::max())) {
    ASFree(bytes);
    if (n) ASRaise(kASErrNoMemory);
    return false;
  }
  *codes = reinterpret_cast<ASUns8*>(bytes);
  *length = static_cast<ASInt32>(n);
  return true;
}
