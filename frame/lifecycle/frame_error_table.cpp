// The message texts of the error systems whose messages the library frame carries, as numbered
// string resources: message n of a system is resource base + n. The object layer carries its
// own two systems (1 and 2).
#include <iterator>
#include <mutex>

#include "cos/cos_errors.h"
#include "frame/lifecycle/frame_lifecycle_private.h"
#include "support/core/as_resources.h"

namespace {

// Error system 0, from 11000.
const char* const kGeneralTexts[] = {
    "No error.",
    "An internal error occurred.",
    "Out of memory.",
    "Bad parameter.",
    "Operation or data is too complex.",
    "Attempt to release an unlocked object.",
    "Exception stack overflow.",
    "Failed to load an application resource (internal error).",
    "Attempt to register an object with a name already in use.",
    "Attempt to call a method that has not been implemented.",
    "User canceled operation.",
    nullptr,
    "A number is out of range.",
};

// Error system 3, from 11750.
const char* const kDocumentModelTexts[] = {
    "No error.",
    "Bad font object or font descriptor object.",
    "Error while trying to embed a font.",
    "The root object is missing or invalid.",
    "The base pages object is missing or invalid.",
    "The outlines object is missing or invalid.",
    "Invalid or corrupt font metrics in the resource file.",
    "A page object is missing or invalid.",
    "Error while processing thumbnail.",
    "Invalid annotation object.",
    "The document's page tree contains an invalid node.",
    "Information needed to print a page is unavailable.",
    "This file could not be opened.",
    "The file may be read-only, or another user may have it open. Please save the document with a "
    "different name or in a different folder.",
    "Cannot write to this file. Please save the document with a different name or in a different "
    "folder.",
    "Cannot save to this filename. Please save the document with a different name or in a "
    "different folder.",
    "Cannot recover original file.",
    "Cannot read file.",
    "This is not a valid Portable Document File (PDF) document. It cannot be opened.",
    "This file is already open.",
    "This file cannot be opened because it contains too many pages.",
    "There is not enough temporary disk space for this operation.",
    "Inserting this file would result in a document with too many pages.",
    "There is an error in the bookmarks.",
    "Cannot open more bookmarks. ",
    "Cannot extract embedded font.",
    "An error occurred while creating the document notes file.",
    "This document has no notes.",
    "The copy of a page failed.",
    "This file is damaged.",
    "The font '%s' contains bad /Flags.",
    "The font '%s' contains a bad /BBox.",
    "The font '%s' contains bad /Widths.",
    "OBSOLETE",
    "This file can only be saved using Save As.",
    "Creation of the notes file was cancelled.",
    "One or more pages are in use and could not be deleted.",
    "There is not enough memory available to open the document.",
    "Cannot close document because of outstanding references.",
    "This document requires authentication (e.g. a password).",
    "This operation is not permitted.",
    "The security plug-in required by this command is unavailable.",
    "Invalid article object.",
    "Invalid article element.",
    "Error while processing articles.",
    "Unknown action type.",
    "Invalid action object.",
    "This file contains information not understood by Larkwell. It cannot be used for this "
    "operation.",
    "Larkwell cannot decrypt this document.",
    "Cannot extract the embedded font '%s'. Some characters may not display or print correctly.",
    "Cannot find or create the font '%s'. Some characters may not display or print correctly.",
    "Invalid annotation color (only RGB colors are allowed).",
    "Cannot execute this command on an unsecured document.",
    "The font '%s' contains bad /FontDescriptor metrics.",
    "There was an error while inserting or extracting pages and another error while trying to "
    "recover.",
    "Invalid bookmark object.",
    "Invalid file specification object.",
    "This document was successfully saved, but an error occurred after saving the document. Please "
    "close and reopen the document.",
    "Some text in the font and character '%s' could not be displayed or printed correctly. The "
    "font could not be reencoded.",
    "Not enough bytes in text string for multibyte character code.",
    "The encoding (CMap) specified by a font is corrupted.",
    "The font '%s' cannot be displayed with the installed version of MTM.",
    "This file cannot be opened because it has no pages.",
    "MTM is running out of memory. Text in font '%s' may not render properly.",
    "There is not enough memory to optimize this file.",
    "The Save operation was cancelled.",
    "These documents contain subset fonts that have the same name and cannot be merged.",
    "This document was successfully saved, but an error occurred after saving the document. Please "
    "close and reopen the document.",
    "There is no PDDoc associated with this CosDoc.",
    "The application has not set the host encoding.",
    "Invalid font '%s' was removed from the document.",
    "You cannot delete all pages.  At least one page must remain.",
    "The starting page number must be less than or the same as the ending page number.",
    "There is no page numbered '%s' in this document.",
    "The page number cannot be left blank.",
    "'%s' is an invalid page number.",
    "Exceeds support encryption key length",
    "An updated version of Larkwell is needed in order to open this document.",
    "Only Morva certified Larkwell plug-ins are allowed while viewing this document.",
    "Cannot find a substitution font with all the characters used by the font named: '%s, some "
    "characters may not be displayed or printed.",
    "An error has occurred that may be fixed by installing the latest version of the Traditional "
    "Chinese Language Support package.",
    "An error has occurred that may be fixed by installing the latest version of the Simplified "
    "Chinese Language Support package.",
    "An error has occurred that may be fixed by installing the latest version of the Korean "
    "Language Support package.",
    "An error has occurred that may be fixed by installing the latest version of the Japanese "
    "Language Support package.",
    "A font required for font substitution is missing.",
    "The encoding (CMap) specified by a font is missing.",
    "Consolidating duplicate images",
    "Consolidating duplicate page backgrounds",
    "Copying file",
    "Optimizing for page-at-a-time download",
    "Removing unused objects and saving",
    "Saving file",
    "Implementation limit exceeded",
    "There is insufficient disk space for the print job spool file to hold the entire print job. "
    "Try freeing up disk space on the startup volume and print the remaining pages of the document "
    "again.",
    "Invalid MediaBox",
    "Consolidating duplicate fonts",
    "Optimizing streams",
    "Enumeration process canceled by the callback function",
    "Could not embed '%s'",
    "Embedding Fonts",
    "Determining characters used in document",
    "Font embedding canceled",
    "The operation could not be performed because the objects belong to different documents.",
    "Invalid type or value in a Layer object.",
    "The operation could not be performed because the image is inline.",
    "The required Crypt Filter is not registed by the security handler plug-in.",
    "Bad encrypt dictionary",
    "Compressing objects",
    "The permission handler required by this command is unavailable.",
    "The permission handler has already been added for this doc.",
    "Have reached the max number of permission handlers for this doc.",
    "Optimizing JBIG2 Dictionaries",
    "The font '%s' contains an invalid encoding. Some characters may not display.",
    "Implementation limit exceeded. Please try decreasing magnification level.",
    "Process ",
    "Cyan",
    "Magenta",
    "Yellow",
    "Black",
    "Unknown Output Condition",
    "An error has occurred that may be fixed by installing the latest version of the Extended "
    "Language Support package.",
    "This file is encrypted with an unsupported cryptograhpic algorithm. A later version of "
    "Larkwell may be needed in order to open this document.",
    "An error has occurred that may be fixed by installing the latest version of the 3D Support "
    "package.",
};

// Error system 4, from 12250.
const char* const kPrintingTexts[] = {
    "No error.",
    "The dimensions of this page are out-of-range.",
    "Invalid Type 3 font.",
    "Type 3 font is too complex to print.",
    "Form is too complex to print.",
    "Creation of a raster port failed.",
};

// Error system 5, from 12000.
const char* const kRegistriesTexts[] = {
    "No error.",
    "Unable to initialize font encoding tables.",
    "A security plug-in is already registered with this name.",
    "A permission handler is already registered with this name.",
};

// Error system 7, from 11500.
const char* const kPageContentsTexts[] = {
    "No error.",
    "Too few operands.",
    "Wrong operand type.",
    "Operand too large.",
    "The page contents object has the wrong type.",
    "Expected a number while parsing an image.",
    "Expected end of color space.",
    "Expected AsciiHex or Ascii85 string.",
    "There was an error while trying to parse an image.",
    "Bad object type within a text operator array.",
    "Found an unexpected operator in the display list.",
    "Invalid restore.",
    "Font has not been set.",
    "Too few operands in path.",
    "Image in Form, Type 3 font, or Pattern is too big.",
    "Error while parsing a Form, Type 3 font, or Pattern.",
    "Invalid Type 3 font.",
    "A font is not in the Resources dictionary.",
    "Dash arguments are invalid.",
    "Array length is out of range.",
    "A number value is out of range.",
    "A color value is out of range.",
    "There is an illegal operator inside a text outline object.",
    "A curve operator has the wrong number of operands.",
    "There were several parsing errors on this page.",
    "Wrong operand type - expected type '%s'.",
    "Could not find a font in the Resources dictionary - using Helvetica instead.",
    "Could not find the XObject named '%s'.",
    "Could not find the Form named '%s'.",
    "Unknown XObject type '%s'.",
    "Insufficient data for an image.",
    "An unrecognized token '%s' was found.",
    "Token type not recognized.",
    "There were too few arguments.",
    "There were too many arguments.",
    "An operand is too large.",
    "There was an error reading page %s near the contents: ",
    "Expected 'EI' while parsing an image.",
    "Unknown filter name.",
    "Bad decode array.",
    "Illegal operation inside a path.",
    "Illegal operation '%s' inside a text object.",
    "An indexed color table is too small.",
    "Wrong number of arguments for a setcolor operator.",
    "Unknown ColorSpace '%s'.",
    "Could not find the ColorSpace named '%s'.",
    "Invalid Form.",
    "Illegal operation '%s' outside text object.",
    "Form type '%s' is not supported.",
    nullptr,
    "Internal error - machine called recursively.",
    "An image is specified as an image mask with more than 1 bit per pixel.",
    "Invalid Pattern.",
    "Pattern type '%s' is not supported.",
    "Could not find the Pattern named '%s'.",
    "Invalid ColorSpace.",
    "A resource is missing",
    "Dictionary is missing the key '%s'.",
    "Could not find the Extended Graphics State named '%s'.",
    "Invalid Extended Graphics State.",
    "Invalid Function resource.",
    "An image uses a color space which will not separate correctly in some applications.",
    "Error in Shading dictionary.",
    "Error in Masked Image.",
    "There were too many color components.",
    "A feature requires PostScript 3.",
    "Invalid alternate image for the XObject named '%s'.",
    "Invalid Transparency Group",
    "Invalid Soft Mask",
    "Invalid Halftone",
    "A color operator was used where it is not permitted.",
};

// Error system 8, from 11250.
const char* const kFontServerTexts[] = {
    "No error.",
    "Initialization of the font server module failed.",
    "No Multiple Master fonts were found.",
    "Morva Type Manager was not found.",
    "A new version of Morva Type Manager is required.",
    "The Type 1 font 'ZapfDingbats' must be installed.",
    "Font download failed.",
    "Font download aborted.",
    "Bad parameter passed to font server.",
    "No ZapfDingbats or Multiple Master fonts found.",
};

// Error system 9, from 12500.
const char* const kRasterizerTexts[] = {
    "No error.",
    "Initialization of the rasterizer module failed.",
    "Creation of rasterizer port failed.",
    "A drawing error occurred.",
};

// Error system 10, from 10000.
const char* const kFilesTexts[] = {
    "No error.",
    "A file error has occurred.",
    nullptr,
    "The folder is full.",
    "The disk you were saving to or the disk used for temporary files is full. Free some space on "
    "this disk and try again, or save to a different disk.",
    "The disk containing this file is not available.",
    "A file I/O error has occurred.",
    "A file read error has occurred.",
    "A file write error has occurred.",
    "End of file was reached unexpectedly.",
    "This file is locked.",
    "This disk is locked and cannot be written to.",
    "This file is busy and cannot be deleted.",
    "Another file already exists under the same name.",
    "This file is already open or in use by another application.",
    "You do not have access to this file.",
    "You do not have permission to write to this file.",
    "This file cannot be found.",
    "File open failed.",
    "Bytes not ready.",
    "User requested stop.",
    "A file I/O error has occurred. The file connection timed out.",
    "A file I/O error has occurred. The file is blocked while reading.",
    "This operation can only be performed on a folder.",
    "A uniquely named temporary file could not be created. Please restart the application and try "
    "again.",
    "This file is too big for the current operation.",
};

// Error system 11, from 12750.
const char* const kPlugInsTexts[] = {
    "No error.",
    "The plug-in was compiled with an out-of-date HFT.",
    "The plug-in appears to be damaged or in use.",
    "The plug-in is incompatible with this version of the Larkwell.",
    "The plug-in failed to initialize.",
    "Two plug-ins are attempting to register with the same name.",
    "Attempt to replace an unreplaceable selector.",
    "An unimplemented or obsolete function was called.",
    "The plug-in failed to load.",
    "The Morva Reader cannot load this plug-in.",
    "Only the 68K Viewer can load this plug-in.",
    "Only the PowerPC Viewer can load this plug-in.",
    "This is not a trusted plug-in.",
    "This plugin cannot load on MacOS X.",
    "The currently selected language resources are not supported by this plugin.",
};

// Error system 13, from 13000.
const char* const kSystemFilesTexts[] = {
    nullptr,
    nullptr,
    "The file does not exist.",
    "The path does not exist.",
    "Too many open files.",
    "Access denied.",
    "Bad file handle.",
    nullptr,
    "Not enough memory.",
    nullptr,
    nullptr,
    "Badly formatted disk.",
    nullptr,
    nullptr,
    nullptr,
    "Invalid drive.",
    nullptr,
    nullptr,
    nullptr,
    "You do not have write permission.",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "Not an MS-DOS disk.",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "General failure.",
    "Sharing violation.",
    "Lock violation.",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "Device does not exist.",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "File already exists.",
};

// Error system 16, from 15250.
const char* const kEditLayerTexts[] = {
    "No error",
    "Unknown PDEColorSpace value.",
    "Incorrect PDEObject type.",
    "Unknown PDEObject resource type.",
    "PDFEdit parse stack underflow while reading object.",
    "Unable to create embedded font subset.",
    "Bad block header for type 1 embedded stream.",
    "Unable to get attributes for font.",
    "Unable to get widths for font.",
    "Unable to find font to embed on this system.",
    "This font is licensed and cannot be embedded.",
    "Unable to get image dictionary.",
    "Unable to read image data.",
    "Unable to get shading resource.",
    "Wrong operand type.",
    "Too few operands in path.",
    "There was an error while trying to parse an image.",
    "Read less image color data than expected.",
    "Read less image data than expected.",
    "Invalid or corrupt font metrics in the resource file.",
    "Invalid Type 3 font.",
};

// Error system 17, from 15500.
const char* const kStructureTexts[] = {
    "A required field was missing from a dictionary",
    "An incorrect structure was found in the PDF file",
    "Dictionary entry has wrong Cos type",
    "Wrong type parameter supplied to a PDS procedure",
    "There is already a table entry with the same name",
    ("Some software required to perform this operation is not present in this version of Morva "
     "Larkwell"),
};

// Error system 18, from 15750.
const char* const kMetadataTexts[] = {
    "The given metadata was not in the XMP format",
    "XMP metadata processing found a syntax error in PDF",
    "Could not create internal representation of XMP metadata",
    "An internal error occurred while processing XMP metadata",
};

// Text number of message 0 by error system; -1: no texts (system 12 has the registered texts).
constexpr ASInt32 kBases[] = {11000, 10500, 10750, 11750, 12250, 12000, 10250, 11500, 11250, 12500,
                              10000, 12750, -1,    13000, -1,    -1,    15250, 15500, 15750};

// Taking the table as a reference to an array lets the compiler deduce N, so the registered count
// always equals the number of entries written, null ones included. kStructureTexts gives N = 6,
// for example. An entry added at the end of a table is counted without any other edit, while a
// plain pointer to the texts would not match this parameter and would not compile.
template <size_t N>
void Register(ASUns32 system, const char* const (&texts)[N]) {
  // The index into kBases is not checked here, so system must be below 19 and must not be 12, 14
  // or 15, whose base is -1. The bases lie at least 250 apart, which is the room a table has
  // before it runs into the next system's numbers: system 3 starts at 11750 and system 5 at 12000.
  // The longest table, that of system 3, has 123 entries and ends at 11872. A new base has to keep
  // such a distance from its neighbours in number, which are not its neighbours in kBases.
  ASStringResourceRegister(kBases[system], texts, static_cast<ASInt32>(N));
}

}  // namespace

// Gives the number that FrameErrorTextProc adds the message number to, or -1 when the system has
// no string resources. For system 3 and message 18 the base is 11750, so the text loaded is 11768.
// The caller has to test for a negative result before adding, since -1 plus a message number would
// look like an ordinary resource number. The lookup needs no registration to have happened.
ASInt32 FrameErrorTextBase(ASUns32 system) {
  // The parameter is unsigned, so this one comparison covers the whole range: 18 is the last
  // index, and 19 or above gives -1. Systems 14 and 15 reach the same -1 through their entries.
  // FrameErrorTextProc turns it into its bad code text, whereas FrameGetErrorString answers system
  // 14 from its own table before any base is looked up.
  return system < std::size(kBases) ? kBases[system] : -1;
}

// Has to run before a text is loaded by number, which is why FrameErrorTextProc calls it on each
// lookup that found a base, just ahead of ASLoadStringResource. Calls after the first completed
// one only test the flag, so repeating the call is cheap. The ranges registered here do not
// overlap, so no table's numbers depend on the order of the list. A new table needs both an entry
// in kBases and a line in this list.
void FrameRegisterErrorTexts() {
  // The flag is shared by all threads of the process, unlike the font names and client file
  // systems, which are kept per thread. Its constructor is constexpr, so it is ready before any
  // code can call this function.
  static std::once_flag once;
  // Threads that arrive while the first one is still registering wait here until the list is done,
  // so none goes on to load a text from a half registered set. If the list is left by a C++
  // exception, the flag stays unset and the next call runs it again from the top, including tables
  // that were already registered. The lambda captures nothing, as the tables and bases have static
  // storage.
  std::call_once(once, [] {
    // Systems 1 and 2 have no table in this file, yet kBases lists 10500 and 10750 for them.
    // FrameErrorTextProc computes their text numbers from those two entries, so they have to agree
    // with the numbers the object layer registers under; changing one side alone would break the
    // lookup.
    CosRegisterErrorTexts();
    // Thirteen entries, texts 11000 to 11012. The null at position 11 holds a place: without it "A
    // number is out of range." would move from message 12 to 11, and codes that carry number 12
    // would point past the end of the table.
    Register(0, kGeneralTexts);
    // A position in this table is a message number, so entries may be appended but not inserted or
    // removed. Texts broken over several lines are adjacent literals that join into one entry; a
    // stray comma between them would shift every later message by one. Message 13, text 11763, is
    // such a pair. Message 50, text 11800, is the one FrameGetErrorString answers itself with the
    // thread's missing font name, so kMissingFontMessage has to keep matching this position. The
    // wording in the table serves callers that go through FrameErrorTextProc.
    Register(3, kDocumentModelTexts);
    // Six entries, texts 12250 to 12255. System 4 lies above system 5 in text numbers, so the
    // bases do not rise with the system number; look the base up in kBases rather than working it
    // out from the system.
    Register(4, kPrintingTexts);
    // Four entries, texts 12000 to 12003. This base is also the upper limit for system 3, whose
    // block starts at 11750 and so has room for 250 messages.
    Register(5, kRegistriesTexts);
    // There are 71 entries, texts 11500 to 11570. Position 49 is null and keeps the messages after
    // it in place: number 50, the recursive call error, is text 11550. Many of these texts contain
    // '%s' for a name or operator, so a changed wording should keep the placeholder.
    Register(7, kPageContentsTexts);
    // Ten entries, texts 11250 to 11259, between the general texts at 11000 and the page contents
    // at 11500. "Font download failed." is message 6 and so text 11256.
    Register(8, kFontServerTexts);
    // Four entries, texts 12500 to 12503. The next block, that of system 11, begins at 12750.
    Register(9, kRasterizerTexts);
    // The lowest block: 26 entries, texts 10000 to 10025. Position 2 is null so that "The folder
    // is full." stays message 3, text 10003. The block can grow up to 10249, because kBases gives
    // 10250 to system 6.
    Register(10, kFilesTexts);
    // Fifteen entries, texts 12750 to 12764. The block has to end below 13000, where the texts of
    // system 13 begin.
    Register(11, kPlugInsTexts);
    // The positions follow numbers set outside this program: 2 for a missing file, 3 for a missing
    // path, 5 for denied access and 8 for too little memory are the Windows system error codes.
    // That is why the table is mostly null and has no text at position 0. The nulls must not be
    // squeezed out; "Access denied." is text 13005 only because it stands at index 5.
    Register(13, kSystemFilesTexts);
    // There are 21 entries, texts 15250 to 15270. Several wordings also occur in other tables,
    // such as "Invalid Type 3 font.", which is message 20 here and message 2 of system 4. They are
    // separate resources, so editing one leaves the others as they are.
    Register(16, kEditLayerTexts);
    // Six entries, texts 15500 to 15505. Unlike most of the tables, this one has no "No error." in
    // front, so message 0 is already a real error, the missing required field. Putting such an
    // entry first would move all six texts by one. The parentheses around the last entry only mark
    // its two literals as one text.
    Register(17, kStructureTexts);
    // Four entries, texts 15750 to 15753, again with a real error as message 0. System 18 is the
    // last index of kBases, so a system numbered 19 or higher needs kBases extended before it can
    // be registered here.
    Register(18, kMetadataTexts);
  });
}
