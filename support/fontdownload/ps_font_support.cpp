// Font map, base-font names, name suffix, font classes and named-resource parsing.
#include "support/fontdownload/ps_font_support.h"

#include <atomic>
#include <cstring>

#include "support/core/as_atoms.h"
#include "support/core/as_containers.h"
#include "support/core/as_memory.h"
#include "support/core/as_strings.h"
#include "support/text/as_progress.h"

namespace {

// Supports font download for PostScript jobs with a per-job pointer map, name tests and font
// classification. The routines that read fonts reach them only through a process-wide table of
// accessors, which must be installed complete before they are called, or they raise. A CJK class
// is found in steps: the metrics of descendant 0 are copied to a local buffer, six bytes are cut
// out of it, and these decide the class. The map and the name routines work without the table.
constexpr ASUns16 kFontMapBuckets = 523;

// Keys arrive as the address of a pointer variable, so the font pointer itself is copied out and
// hashed; the font is not read. The prime bucket count keeps aligned addresses spread out: 1046
// falls in bucket 0, 1056 in bucket 10.
ASUns16 HashFont(const void* key, ASUns16, ASUns16 bucketCount) {
  uintptr_t font;
  std::memcpy(&font, key, sizeof font);
  return static_cast<ASUns16>(font % bucketCount);
}

ASInt32 SameFont(const void* key, const void* stored, ASUns16) {
  return std::memcmp(key, stored, sizeof(void*)) == 0;
}

// Holds only the pointer, so an installed table must stay alive until it is replaced or null is
// stored.
std::atomic<const PSFontModelProcs*> gFontModel{nullptr};

bool Complete(const PSFontModelProcs* procs) {
  return procs && procs->getDescendant && procs->getRegistryOrdering && procs->getMetrics;
}

const PSFontModelProcs& FontModel() {
  // One load serves both the check and the result, so a table swapped in meanwhile cannot be
  // returned unchecked.
  const PSFontModelProcs* procs = gFontModel.load();
  if (!Complete(procs)) ASRaise(kASErrGeneral);
  return *procs;
}

void DefaultMetrics(PDFont font, ASUns8 (&metrics)[kPDFontMetricsSize]) {
  FontModel().getMetrics(font, ASAtomFromString("Default"), metrics, kPDFontMetricsSize);
}

}  // namespace

void PSFontMapSet(PSFontDownloadState* state, const void* engineFont, void* record) {
  if (!state->fontMap)
    state->fontMap =
        ASHashTableNew(kFontMapBuckets, sizeof(void*), sizeof(void*), HashFont, SameFont);
  // A font already in the map has its value overwritten in place, which keeps one entry per font.
  if (void* value = ASHashTableFind(state->fontMap, &engineFont)) {
    std::memcpy(value, &record, sizeof record);
    return;
  }
  ASHashTableAdd(state->fontMap, &engineFont, &record);
}

void* PSFontMapGet(PSFontDownloadState* state, const void* engineFont) {
  if (!state || !state->fontMap) return nullptr;
  void* value = ASHashTableFind(state->fontMap, &engineFont);
  if (!value) return nullptr;
  void* record;
  std::memcpy(&record, value, sizeof record);
  return record;
}

void PSFontMapFree(PSFontDownloadState* state) {
  if (!state || !state->fontMap) return;
  ASHashTableDestroy(state->fontMap);
  // Cleared so that a second free does nothing and a later set builds a new map.
  state->fontMap = nullptr;
}

ASBool ASIsBaseFontName(const char* name) {
  static const char* const kBaseFonts[] = {
      "Courier",     "Courier-Bold",   "Courier-Oblique",   "Courier-BoldOblique",
      "Helvetica",   "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
      "Times-Roman", "Times-Bold",     "Times-Italic",      "Times-BoldItalic",
      "Symbol"};
  if (!name) return 0;
  // The name still becomes an atom, so atoms made later on the thread keep their numbers; the
  // base names are predefined atoms, and equal atoms are equal texts.
  ASAtomFromString(name);
  for (const char* base : kBaseFonts)
    if (std::strcmp(base, name) == 0) return 1;
  return 0;
}

void PSFontAppendIdentityH(ASSize size, char* buffer, const void* condition) {
  if (condition && buffer) ASStrLCat(buffer, "-Identity-H", size);
}

ASBool PSFontIsSansSerif(PDFont font) {
  ASUns8 metrics[kPDFontMetricsSize] = {};
  DefaultMetrics(font, metrics);
  return (metrics[0] & 0x2) ? 0 : 1;
}

ASInt32 PSFontCollectionCode(ASAtom registryOrdering) {
  static const struct {
    const char* name;
    ASInt32 code;
  } kCollections[] = {
      {"Adobe-Japan1", 1}, {"Adobe-Korea1", 3}, {"Adobe-GB1", 25}, {"Adobe-CNS1", 2}};
  for (const auto& c : kCollections)
    if (ASAtomFromString(c.name) == registryOrdering) return c.code;
  return 0;
}

ASInt32 PSFontCJKClassify(const PSFontCJKRecord& record) {
  const ASUns8* c = record.classes;
  // Tested first so that 2 wins when both groups match: bytes 8, 9, 0, 11 give 2, not 1.
  if (c[1] == 9 || c[3] == 15) return 2;
  if (c[0] == 8 || c[1] == 1 || c[1] == 9 || c[3] == 11 || c[3] == 15) return 1;
  return 0;
}

ASInt32 PSFontCJKClass(PDFont compositeFont) {
  const PSFontModelProcs& model = FontModel();
  ASUns8 metrics[kPDFontMetricsSize] = {};
  DefaultMetrics(model.getDescendant(compositeFont, 0), metrics);
  PSFontCJKRecord record{PSFontCollectionCode(model.getRegistryOrdering(compositeFont)), {}};
  // Bytes 42 to 47 of the 52 become classes[0] to classes[5].
  std::memcpy(record.classes, metrics + 42, sizeof record.classes);
  return PSFontCJKClassify(record);
}

ASInt32 PSFontParseNamedResource(const char* name, PSResourceParser* parser) {
  ASInt32 length = 0;
  char* bytes = ASLoadNamedResource(name, 0, &length, 0);
  if (!bytes) return 0;
  ASInt32 result = 0;
  if (parser && parser->parse && length > 0) {
    // A raise must not skip the ASFree below, so it is caught here and turned into 0.
    if (ASCatchToCode([&] { result = parser->parse(bytes, length, 1, parser); }) != 0) result = 0;
  }
  ASFree(bytes);
  return result;
}

void PSFontSetModelProcs(const PSFontModelProcs* procs) { gFontModel.store(procs); }

ASBool PSFontModelInstalled() { return Complete(gFontModel.load()) ? 1 : 0; }
