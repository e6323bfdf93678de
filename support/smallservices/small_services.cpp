// Glyph limit, image instance keys and the visibility node of optional content.
#include "support/smallservices/small_services.h"

#include <cstring>

ASBool IPMachineGlyphLimitReached(const IPMachine* machine) {
  // Reached means equal: with a limit of 5, a count of 6 answers false, as does a missing context.
  const IPExecContext* context = machine->current;
  return context && context->glyphLimitOn && context->glyphsShown == context->glyphLimit &&
         machine->depth == 0;
}

ASBool ImageInstanceKeyEqual(const ImageInstanceKey* key, const ImageInstanceKey* other) {
  // Equal counts must come first, or memcmp could read past the end of the shorter key.
  if (key->count != other->count) return 0;
  return key->count == 0 ||
         std::memcmp(key->Elements(), other->Elements(), key->count * sizeof(ASUns32)) == 0;
}

ASUns32 PDOCContextGetVisNodeOrZero(PDOCContext context) {
  return context ? PDOCContextGetVisNode(context) : 0;
}
