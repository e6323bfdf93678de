// Warnings of page drawing: each class is added to the document's problems at most once.
#include "document/pd_doc.h"
#include "fonts/model/pd_font.h"
#include "imaging/draw/pd_draw.h"
#include "postscript/port/doc_resources.h"

namespace {

ASUns32 ClassOf(ASErrorCode code) {
  switch (code) {
    case 0x20040002:  // "Invalid Type 3 font."
    case 0x20070018:  // several parsing errors on the page
      return kPDDrawWarnParse;
    case 0x2007001A:  // a font missing from the resources
    case 0x2007001E:  // insufficient image data
    case 0x2007002A:  // an indexed colour table too small
      return kPDDrawWarnData;
    case 0x20070029:  // an operation illegal inside a text object
      return kPDDrawWarnText;
    default:
      return kPDDrawWarnOther;
  }
}

}  // namespace

ASBool PDDocReportDrawWarning(PDDoc doc, ASErrorCode code, const char* text) {
  DocResourcesRec* resources = PDDocGetResourcesRec(doc);
  const ASUns32 warningClass = ClassOf(code);
  if (resources->warningFlags & warningClass) return true;
  // A bad font is reported by the font model itself; it only silences the class here.
  if (code != kPDErrBadFont) PDDocAddWarningCString(doc, code, text);
  resources->warningFlags |= warningClass;
  return true;
}
