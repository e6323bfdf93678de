// The parser's feature caches: whether its content's resources use overprint or transparency,
// asked of the document layer's detectors once per request mask.
#include "document/pd_transparency.h"
#include "imaging/content/ip_parser.h"

ASBool IPParser::UsesOverprint(ASUns32 mask) {
  if (!overprint_.valid || overprint_.mask != mask) {
    overprint_.answer = PDPageDictHasOverprint(baseObject_, mask) ? 1 : 0;
    overprint_.mask = mask;
    overprint_.valid = 1;
  }
  return overprint_.answer;
}

ASBool IPParser::UsesTransparency(ASUns32 mask) {
  if (!transparency_.valid || transparency_.mask != mask) {
    transparency_.answer = PDPageDictHasTransparency(baseObject_, mask) ? 1 : 0;
    transparency_.mask = mask;
    transparency_.valid = 1;
  }
  return transparency_.answer;
}
