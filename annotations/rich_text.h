// Rich text held as a run list: a cabinet of runs under "0", "1", ... in text order, each run a
// cabinet of style values and its "text". The markup parser makes run lists from XHTML rich-text
// markup with CSS styles; the writer turns them back into markup.
//
// Run keys: "text" (text object, a line break is CR), "fontFamily" (cabinet of atoms),
// "fontWeight" (integer), "fontStyle", "fontStretch" (atoms), "textSize", "linespacing" (doubles,
// points), "textColor" (colour cabinet), "underline" (atom, -1 for none, or a bool),
// "strikethrough", "superscript", "subscript", "endParagraph", "bold", "italic" (bools),
// "alignment", "dir", "paradir" (atoms), "href" (string), "larkwellmarkup" (bool).
// A colour cabinet holds its space atom under "0" ("G", "RGB", "CMYK" or their Device names) and
// its components as doubles from 0 to 1 after it.
#pragma once

#include "document/pd_utils.h"
#include "support/cabinets/as_cabinet.h"
#include "support/streams/as_stm_record.h"
#include "support/text/as_text.h"

// ---- Run values ----
// The integer under the key; a double truncated toward zero (held to the 32-bit range), an
// unsigned integer as it is; anything else the default. A null run raises 0x40000003.
ASInt32 RichTextGetInt(ASCab run, const char* key, ASInt32 defaultValue);
// The atom under the key; a text object or a string interned; anything else the default.
ASAtom RichTextGetAtom(ASCab run, const char* key, ASAtom defaultValue);

// ---- Colours ----
// A new colour cabinet of the space (kPDColorSpaceGray, RGB or CMYK) from a packed 0xRRGGBB.
ASCab RichTextColorFromPacked(ASInt32 packed, ASInt16 space);
// False for a null cabinet, an unknown space or a missing or -1.0 component; never raises.
ASBool RichTextColorRead(ASCab color, PDColorValueRec* value);
// The colour converted to the space and packed; the default when it does not read.
ASInt32 RichTextColorToPacked(ASCab color, ASInt16 space, ASInt32 defaultValue);

// ---- Plain text ----
// The runs' texts in order; with "larkwellmarkup" false on run "0", a CR between paragraphs.
// The caller destroys the result.
ASText RichTextRunsToText(ASCab runs);
// A new list of one run holding only "text"; the list takes the text object.
ASCab RichTextRunsFromText(ASText text);

// ---- Markup parser ----
// The declarations of a CSS style text (UTF-16, zero-terminated) as a new cabinet of run values;
// a bad colour value raises 0x40000003.
ASCab RichTextParseStyle(const ASUns16* style);
// Reads markup from the stream into the run list: 0 when read, 1 when it failed (the runs read
// before a failure stay). Every style starts from the base style when one is given.
ASInt16 RichTextParseStream(ASStm stm, ASCab runs, ASCab baseStyle);
// The text read as markup; when that fails, one run with the base style holding the whole text is
// appended, and the answer is true.
ASBool RichTextParseText(ASText text, ASCab runs, ASCab baseStyle);

// ---- Markup writer ----
// The runs as markup in a new text object. Values equal to the base style's are left out; with
// bodyStyle, the base style is written on the body element.
ASText RichTextRunsToMarkup(ASCab runs, ASCab baseStyle, ASBool bodyStyle);
