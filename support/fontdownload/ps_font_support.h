// Font-download support routines of the PostScript job generation.
#pragma once

#include "postscript/job/ps_font_download_state.h"
#include "support/core/as_atoms.h"
#include "support/core/as_types.h"

struct PDFontRec;
using PDFont = PDFontRec*;

// Size of a font's descriptor metrics record: byte 0 holds the style flags, bytes 42 to 47 the
// classification bytes.
constexpr ASInt32 kPDFontMetricsSize = 52;

// The font model's accessors, which it installs when it starts; until then the routines that
// need them raise 0x40000001.
struct PSFontModelProcs {
  PDFont (*getDescendant)(PDFont font, ASInt32 index);
  ASAtom (*getRegistryOrdering)(PDFont font);  // "Adobe-Japan1", ...
  // Copies up to size bytes of the descriptor metrics under key (descendant 0 for a composite).
  void (*getMetrics)(PDFont font, ASAtom key, void* buffer, ASInt32 size);
};
void PSFontSetModelProcs(const PSFontModelProcs* procs);

// The per-job map from font-engine fonts to download records (both borrowed).
void PSFontMapSet(PSFontDownloadState* state, const void* engineFont, void* record);
// The stored record, or null (also while the map does not exist).
void* PSFontMapGet(PSFontDownloadState* state, const void* engineFont);
// Frees the map (the records stay the caller's).
void PSFontMapFree(PSFontDownloadState* state);

// True for the twelve standard Latin base fonts and Symbol.
ASBool ASIsBaseFontName(const char* name);

// When condition is not null, appends "-Identity-H" to the text in buffer within size bytes.
void PSFontAppendIdentityH(ASSize size, char* buffer, const void* condition);

// False when the font's descriptor metrics mark it serif.
ASBool PSFontIsSansSerif(PDFont font);
// True once the font model has installed its accessors, so the routines above that need them
// can answer instead of raising.
ASBool PSFontModelInstalled();

// What classifies a CJK composite font: its collection code (Japan1 1, Korea1 3, GB1 25, CNS1 2,
// else 0) and six classification bytes of its descendant's metrics.
struct PSFontCJKRecord {
  ASInt32 collection;
  ASUns8 classes[6];
};
ASInt32 PSFontCollectionCode(ASAtom registryOrdering);
// 2, 1 or 0 by the classification bytes.
ASInt32 PSFontCJKClassify(const PSFontCJKRecord& record);
ASInt32 PSFontCJKClass(PDFont compositeFont);

// A parser of resource bytes; parse returns 1 on success.
struct PSResourceParser {
  ASInt32 (*parse)(const char* bytes, ASInt32 length, ASInt32 flag, PSResourceParser* parser);
};
// Feeds the named resource (kind 0) to the parser: its result, 0 when the parse raised or there
// is no resource.
ASInt32 PSFontParseNamedResource(const char* name, PSResourceParser* parser);
