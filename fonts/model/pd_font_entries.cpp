// The font records' operations at their selectors of the published function tables.
#include "fonts/model/pd_cid_data.h"
#include "fonts/model/pd_doc_walk_fonts.h"
#include "fonts/model/pd_font.h"
#include "fonts/model/pd_font_attributes.h"
#include "fonts/model/pd_text_convert.h"
#include "fonts/model/pd_text_decoder.h"

namespace {

// Answers a selector number with the font procedure registered under it. Three constant tables
// pair selectors with procedures, and one accessor per table runs the same linear search over its
// own table. Nothing here calls the procedures or changes state, so lookups need no set-up or
// order of calls.
struct Entry {
  ASUns32 selector;
  // One common pointer type holds procedures of differing signatures, so the entry does not record
  // which signature a caller must use.
  ASFuncTableProc proc;
};

// A procedure may sit at several selectors: 79 and 119 both give PDFontGetSubtype, so a change to
// it reaches both.
const Entry kModelEntries[] = {
    {79, ASFuncTableProcOf(&PDFontGetSubtype)},
    {96, ASFuncTableProcOf(&PDDocEnumFonts)},
    {118, ASFuncTableProcOf(&PDFontGetName)},
    {119, ASFuncTableProcOf(&PDFontGetSubtype)},
    {120, ASFuncTableProcOf(&PDFontGetCharSetKind)},
    {121, ASFuncTableProcOf(&PDFontGetEncodingIndex)},
    {122, ASFuncTableProcOf(&PDFontAcquireGlyphNames)},
    {123, ASFuncTableProcOf(&PDFontReleaseGlyphNames)},
    {124, ASFuncTableProcOf(&PDFontGetDefaultMetrics)},
    {125, ASFuncTableProcOf(&PDFontGetBBox1000)},
    {126, ASFuncTableProcOf(&PDFontGetWidths)},
    {127, ASFuncTableProcOf(&PDGetPDFDocGlyphNames)},
    {128, ASFuncTableProcOf(&PDFontIsEmbedded)},
    {129, ASFuncTableProcOf(&PDFontCodeArrayToHost)},
    {130, ASFuncTableProcOf(&PDFontTranslateToHost)},
    {131, ASFuncTableProcOf(&PDFontAcquireHostCodes)},
    {132, ASFuncTableProcOf(&PDFontReleaseHostCodes)},
    {133, ASFuncTableProcOf(&PDFontGetType3Matrix)},
    {134, ASFuncTableProcOf(&PDFontSetFDMetrics)},
    {135, ASFuncTableProcOf(&PDFontGetCosObj)},
    {299, ASFuncTableProcOf(&PDFontGetFirstDescendant)},
    {300, ASFuncTableProcOf(&PDFontGetEncodingName)},
    {301, ASFuncTableProcOf(&PDFontGetRegistryOrdering)},
    {302, ASFuncTableProcOf(&PDFontGetCIDSupplement)},
    {308, ASFuncTableProcOf(&PDFontTextToHost)},
    {309, ASFuncTableProcOf(&PDFontTextToUnicode)},
    {359, ASFuncTableProcOf(&PDFontFromCosObj)},
    {516, ASFuncTableProcOf(&PDFontGetNameAsText)},
};

// Selectors count only within their own table: 301 is PDESysFontGetNameText here but
// PDFontGetRegistryOrdering in kModelEntries, so entries cannot be moved between tables freely.
const Entry kCoreToolEntries[] = {
    {6, ASFuncTableProcOf(&PDFontGetScriptOrRoman)},
    {7, ASFuncTableProcOf(&PDFontConvertText)},
    {16, ASFuncTableProcOf(&PDFontGetWMode)},
    {18, ASFuncTableProcOf(&PDFontReleaseEngineFont)},
    {44, ASFuncTableProcOf(&PDFontAcquireTextDecoder)},
    {90, ASFuncTableProcOf(&PDFontGetEngineFont)},
    {91, ASFuncTableProcOf(&PDFontHasEngineFont)},
    {92, ASFuncTableProcOf(&PDFontGetStyle)},
    {104, ASFuncTableProcOf(&PDFontTextToUnicode)},
    {209, ASFuncTableProcOf(&PDEFontGetAttributesNoSysFont)},
    {228, ASFuncTableProcOf(&PDEFontGetAttributes)},
    {229, ASFuncTableProcOf(&PDESysFontGetAttributes)},
    {254, ASFuncTableProcOf(&PDESysFontGetFamilyNameAtom)},
    {261, ASFuncTableProcOf(&PDFontGetDescendantCount)},
    {301, ASFuncTableProcOf(&PDESysFontGetNameText)},
    {309, ASFuncTableProcOf(&PDESysFontGetStyleCode)},
};

const Entry kQorlPrivEntries[] = {
    {12, ASFuncTableProcOf(&PDMemoryReclaim)},
    {14, ASFuncTableProcOf(&PDFontGetEngineStatus)},
};

// N is deduced from the array argument, so a table can grow without a separate count to update.
template <size_t N>
ASFuncTableProc Find(const Entry (&entries)[N], ASUns32 selector) {
  // The scan does not rely on sorted entries; if a selector were listed twice, the earlier entry
  // would win.
  for (const Entry& e : entries)
    if (e.selector == selector) return e.proc;
  // A selector absent from the table, such as 13 in kQorlPrivEntries, gives null, which callers
  // must check before calling.
  return nullptr;
}

}  // namespace

ASFuncTableProc PDFontModelEntry(ASUns32 selector) { return Find(kModelEntries, selector); }
ASFuncTableProc PDFontCoreToolEntry(ASUns32 selector) { return Find(kCoreToolEntries, selector); }
ASFuncTableProc PDFontQorlPrivEntry(ASUns32 selector) { return Find(kQorlPrivEntries, selector); }
