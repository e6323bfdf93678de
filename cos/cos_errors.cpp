// Messages of the object-layer and syntax error systems, numbered as the codes' low parts.
#include "cos/cos_errors.h"

#include "support/core/as_resources.h"

namespace {

// An entry's position is its number: "Cos document table full." stands at index 11, is
// kCosErrDocTableFull (0x0B), and is registered as resource 10500 + 11 = 10511. Adding or removing
// a line in the middle would shift each later message onto the wrong code, so new texts go at the
// end. Entries 0x31 to 0x34 are progress texts for CosMessage and share the numbering with the
// errors.
const char* const kObjectLayerTexts[] = {
    "No error",
    "Read error.",
    "Write error.",
    "Syntax error.",
    "The file needs to be repaired.",
    "The file is damaged and could not be repaired.",
    "A temporary file could not be opened.",
    "The temporary file is full or nearly full. Close or save any modified documents.",
    "Stream source is shorter than specified length.",
    "A stream specifies an unknown filter.",
    "Operation or data is too complex.",
    "Cos document table full.",
    "A number is out of range.",
    "Expected a null object.",
    "Expected a dict object.",
    "Expected an array object.",
    "Expected a number object.",
    "Expected a boolean object.",
    "Expected a name object.",
    "Expected a string object.",
    "Expected a stream object.",
    "This direct object already has a container.",
    "Implementation failure: this document is now invalid.",
    "Desired operation cannot be performed on this object.",
    "Array out-of-bounds error.",
    "Dict key must be a name object.",
    "This file must be saved with a full save.",
    "Error in encryption filter.",
    "Error in JPEG data filter.",
    "Error in CCITT fax data filter.",
    "Error in LZW data filter.",
    "Error in Flate data filter.",
    "Expected a direct object.",
    "Bad master index.",
    "Obsolete format: treating file as non-linearized",
    "Temp file unexpectedly short.",
    "The Save operation was cancelled.",
    "Encryption and decryption are not supported.",
    "Encryption key is not supplied for a stream.",
    "A filter with the same name is already registered.",
    "Attempted to decode without associated filter.",
    "Attempted to encode without associated filter.",
    "Decryption authorization failed during data access.",
    "Expected an object stream.",
    "Expected an indirect object.",
    "Expected a procedure.",
    "Expected an object collection.",
    "Expected a compressed object.",
    "Expected an object that was not compressed.",
    "Copying file",
    "Optimizing for page-at-a-time download",
    "Removing unused objects",
    "Saving file",
    "An acquired object was already released.",
    "An object has been replaced or destroyed.",
    "Internal error in the memory manager.",
    "This file requires a cross-reference stream (PDF 1.5)",
};

// Numbered on its own from 0, so the same low number means something else here: 0x0C is "Missing
// endstream.", resource 10750 + 12 = 10762, while 0x0C in the table above is a number out of
// range. The system part of the code decides which table applies.
const char* const kSyntaxTexts[] = {
    "No syntax error.",
    "File does not begin with '%PDF-'.",
    "Missing %%EOF.",
    "Could not find startxref address.",
    "Value of startxref address not an integer.",
    "Missing 'xref'.",
    "Xref header should be two integers.",
    "Error reading xref entry.",
    "Trailer dictionary start missing '<<'.",
    "Object label badly formatted.",
    "Unrecognized object name.",
    "Unrecognized token type.",
    "Missing endstream.",
    "Unexpected endstream.",
    "Unterminated string.",
    "String too long.",
    "Token too long.",
    "Non-hex character in a hex string.",
    "Unexpected token type.",
    "End of image not found.",
    "Unexpected end of dictionary.",
    "Unexpected end of array.",
    "Error reading dictionary.",
    "Error reading object.",
    "Expected dictionary or array.",
    "Bad foreign object reference.",
    "Parse stack underflow while reading object.",
    "Error reading linearized hint data",
    "Non-hex character after # in a name.",
    "Illegal characters in a name.",
    "An object reference is invalid.",
    "Error in XRef stream.",
    "Unexpected end of file.",
    "Expected CR and/or LF after 'stream'.",
    "Error in object stream.",
    "Dictionary keys must be direct name objects.",
    "Expected the null object.",
    "Expected a number.",
    "Expected an integer.",
    "Expected a real number.",
    "Expected a non-negative integer.",
    "Expected true or false.",
    "Expected a name.",
    "Expected a string.",
    "Expected a dictionary.",
    "Expected an array.",
    "Expected a stream.",
    "Stream found in an illegal context.",
    "Stream is missing a Length key.",
    "Expected an indirect object",
    "Expected a direct object",
    "Illegal indirect reference",
};

// These two checks compare lengths only. Two swapped texts would still compile, so the order has
// to be held against the enums in the header by hand. A new message needs its enumerator, its text
// and a higher count together, or one of the asserts stops the build.
static_assert(sizeof kObjectLayerTexts / sizeof *kObjectLayerTexts == kCosErrorCount);
static_assert(sizeof kSyntaxTexts / sizeof *kSyntaxTexts == kCosSyntaxErrorCount);

// Also runs when the module is linked whole; CosRegisterErrorTexts covers static links
// that would otherwise drop this file.
const bool registeredAtStart = (CosRegisterErrorTexts(), true);

}  // namespace

// The work sits in the initialiser of a function-local static, which the language runs once even
// when several threads arrive together; later calls find it done and return. It can run during
// static initialisation because both tables are arrays of string literals, set up before any
// dynamic initialiser.
void CosRegisterErrorTexts() {
  static const bool once = [] {
    // The tables have static storage, so the pointers handed over stay valid for the rest of the
    // process. The 57 texts here take resources 10500 to 10556, well below the syntax texts, which
    // start at 10750.
    ASStringResourceRegister(kCosErrorTextBase, kObjectLayerTexts, kCosErrorCount);
    ASStringResourceRegister(kCosSyntaxTextBase, kSyntaxTexts, kCosSyntaxErrorCount);
    // The value is of no interest; it only gives the static something to be initialised with.
    return true;
  }();
  (void)once;
}
