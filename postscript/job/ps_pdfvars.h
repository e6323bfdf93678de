// The PDFVars part of the document setup (the procsets in their order with the glue between
// them) and the re-encoding of each downloaded PDF font with the text procset's operators.
#pragma once

#include <string>

#include "postscript/job/ps_cjk_font_item.h"
#include "postscript/job/ps_doc_trailer.h"

struct CPDResTree;
struct PSPageFontEntry;

// The calling thread's trapping-hints setting: on, the PDFVars part defines the hint procedures.
void PSSetTrappingHints(ASBool on);
ASBool PSTrappingHints();

// Tree walk callback: hands a font node's PDF font to the client's font-procsets procedure.
ASBool PSReportTreeFont(CPDRes* node, void* controller);

// Borrowed: the font's pageFonts entry (null when none); estimate (may be null) grows by the VM
// the encoding takes.
PSPageFontEntry* PSDownloadFontEncoding(PDPrintController controller, PDFont font, ASInt32 mode,
                                        ASInt32* estimate);
void PSEmitFontReencode(ASInt32 mode, PDFont font, ASStm stream, PDPrintController controller);
void PSEmitType0Encoding(ASStm stream, PDFont font, PDPrintController controller);
void PSEmitCompositeEncoding(const PSCJKFontItem* item, ASStm stream, PDFont font,
                             const char* resourceName, ASBool noSubstitution);
// The operator that synthesizes style (0 none, 1 italic, 2 bold, 3 bold italic) for font, or
// null. With a name, a non-embedded font of style 0 takes its style from a ",Bold",
// ",BoldItalic" or ",Italic" suffix, whose offset goes to suffixAt (else -1).
const char* PSFontStyleOperator(PDFont font, const char* name, ASInt32 style, ASInt32* suffixAt);
// The name the print port gives the PostScript font of a PDF font: its dict's object name.
std::string PSFontObjectName(PDFont font);
// "/name" for a regular PostScript name, else the name as a string made a literal name.
void PSPutNameToken(ASStm stream, const char* name);
