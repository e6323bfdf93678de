// File types of embedded files: the MIME type of a file on disk (registry, else the built-in
// table) and the MIME type, extension and Mac codes of an embedded file.
#include <strings.h>

#include <cstring>
#include <memory>
#include <string>

#include "document/pd_embedded_file.h"
#include "platform/win32/win32_registry.h"

namespace {

// Works out the MIME type of a file on disk, and the MIME type, extension and Mac codes of an
// embedded file, by matching whatever is known against one built-in table. A path on disk gives up
// its extension, which goes to the registry and then to the table. For an embedded file the clues
// are the stream's Subtype, its Mac codes and the extension of the F string, and the public
// functions differ in the order they try them. A clue found in the file itself comes before a
// guess from the table, and the flag outputs tell the caller which of the two happened. Strings
// handed out are fresh copies that the caller must free.
ASAtom Atom(const char* name) { return ASAtomFromString(name); }

// Packs four characters into one number, first character highest, so "TEXT" becomes 0x54455854.
// The array reference of 5 takes exactly four characters and the NUL; a literal of another length
// does not compile. Going through unsigned char keeps a character above 127 from sign-extending
// over the others.
constexpr ASUns32 Code(const char (&c)[5]) {
  return (static_cast<ASUns32>(static_cast<unsigned char>(c[0])) << 24) |
         (static_cast<ASUns32>(static_cast<unsigned char>(c[1])) << 16) |
         (static_cast<ASUns32>(static_cast<unsigned char>(c[2])) << 8) |
         static_cast<ASUns32>(static_cast<unsigned char>(c[3]));
}

// The extension is stored without its dot, so callers strip the dot before a search and put it
// back on a result. A code of 0 means the row has none to offer.
struct FileTypeRow {
  const char* extension;
  ASUns32 type;
  ASUns32 creator;
  const char* mime;
};

// Searched from first to last: earlier rows win a tie.
const FileTypeRow kFileTypes[] = {
    {"AIFF", Code("AIFF"), Code("TVOD"), "audio/x-aiff"},
    {"au", Code("ULAW"), Code("TVOD"), "audio/basic"},
    {"AVI", Code("Vfw "), Code("TVOD"), "video/x-msvideo"},
    {"BIN", Code("BINA"), Code("SITx"), "application/x-macbinary"},
    {"bmp", Code("BMPf"), Code("GHOW"), "image/bmp"},
    {"CLASS", Code("Clss"), 0, "application/octet-stream"},
    {"doc", Code("WDBN"), Code("MSWD"), "application/msword"},
    {"DOC", Code("WDBN"), Code("MSWD"), "application/msword"},
    {"DCR", Code("FGDM"), 0, "application/x-director"},
    {"DIR", Code("FGDM"), 0, "application/x-director"},
    {"DXR", Code("FGDM"), 0, "application/x-director"},
    {"EPS", Code("EPSF"), 0, "application/postscript"},
    {"EXE", Code("PFCA"), 0, "application/octet-stream"},
    {"fdf", Code("FDF "), Code("QWLX"), "application/vnd.fdf"},
    {"fm", Code("YKDC"), Code("Yk47"), "application/vnd.layoutra"},
    {"GIF", Code("GIFf"), Code("GHOW"), "image/gif"},
    {"gif", Code("GIFf"), Code("GHOW"), "image/gif"},
    {"GZ", Code("Gzip"), 0, "application/x-gzip"},
    {"html", Code("TEXT"), 0, "text/html"},
    {"HTML", Code("TEXT"), 0, "text/html"},
    {"HQX", Code("TEXT"), 0x424E4851, "application/mac-binhex40"},
    {"JPG", Code("JPEG"), Code("GHOW"), "image/jpeg"},
    {"JPEG", Code("JPEG"), Code("GHOW"), "image/jpeg"},
    {"JS", Code("TEXT"), 0, "application/x-javascript"},
    {"mif", Code("TEXT"), Code("Yk47"), "application/vnd.mif"},
    {"MOV", Code("MooV"), Code("TVOD"), "video/quicktime"},
    {"MOOV", Code("MooV"), Code("TVOD"), "video/quicktime"},
    {"MP3", Code("MPEG"), Code("TVOD"), "audio/mpeg"},
    {"MPEG", Code("MPEG"), Code("TVOD"), "video/mpeg"},
    {"MPG", Code("MPEG"), Code("TVOD"), "video/mpeg"},
    {"pct", Code("PICT"), Code("GHOW"), "image/pict"},
    {"PDF", Code("PDF "), Code("QWLX"), "application/pdf"},
    {"ai", Code("PDF "), Code("ZUNB"), "application/vnd.vectrel"},
    {"png", Code("PNGf"), Code("GHOW"), "image/x-png"},
    {"PICT", Code("PICT"), Code("GHOW"), "image/pict"},
    {"PPT", Code("SLD3"), 0, "application/mspowerpoint"},
    {"PS", Code("TEXT"), 0, "application/postscript"},
    {"PSD", Code("GHOD"), Code("GHOW"), "image/x-pictavo"},
    {"QT", Code("MOOV"), Code("TVOD"), "video/quicktime"},
    {"QTVR", Code("MOOV"), Code("TVOD"), "video/quicktime"},
    {"RTF", Code("RTFf"), Code("MSWD"), "text/richtext"},
    {"script", Code("TEXT"), 0, "text/html"},
    {"SIT", Code("SITD"), 0, "application/x-stuffit"},
    {"SWA", Code("FGDM"), 0, "application/x-director"},
    {"SWF", Code("SWFL"), 0, "application/x-shockwave-flash"},
    {"TAR", Code("TARF"), 0, "application/x-tar"},
    {"TIF", Code("TIFF"), Code("GHOW"), "image/tiff"},
    {"text", Code("TEXT"), Code("ttxt"), "text/plain"},
    {"TEXT", Code("TEXT"), Code("ttxt"), "text/plain"},
    {"TXT", Code("TEXT"), Code("ttxt"), "text/plain"},
    {"WAV", Code("WAVE"), 0, "audio/x-wav"},
    {"WRL", Code("TEXT"), 0, "x-world/x-vrml"},
    {"XBM", Code("XBMm"), 0, "image/x-xbm"},
    {"XL", Code("XLS3"), Code("XCEL"), "application/excel"},
    {"XLS", Code("XLS3"), Code("XCEL"), "application/excel"},
    {"XLS", Code("XLS4"), Code("XCEL"), "application/excel"},
    {"XML", Code("TEXT"), 0, "text/xml"},
    {"Z", Code("ZIVU"), 0, "application/x-compress"},
    {"ZIP", Code("pZIP"), 0, "application/zip"},
};
// Adding or removing a row stops the build until this count is changed too. The position of a row
// matters as well, because the searches settle ties by it.
static_assert(std::size(kFileTypes) == 59);

// Lets a unique_ptr give a block back through ASFree, the counterpart of the allocator it came
// from; plain delete would not match.
struct HeapFree {
  void operator()(void* block) const { ASFree(block); }
};
using HeapString = std::unique_ptr<char, HeapFree>;

// The caller owns the copy and frees it with ASFree. The extra byte carries the terminating NUL,
// and a failed allocation raises instead of returning null.
char* Dup(const std::string& text) {
  auto* copy = static_cast<char*>(ASMallocOrRaise(text.size() + 1));
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// Expects the extension without its dot and ignores case, so "Doc" stops at the "doc" row. Of the
// two XLS rows the first one answers, giving the XLS3 type.
const FileTypeRow* RowByExtension(const std::string& extension) {
  for (const FileTypeRow& row : kFileTypes)
    if (strcasecmp(row.extension, extension.c_str()) == 0) return &row;
  return nullptr;
}

// Several rows may share a MIME type, and the first decides the extension and codes: "image/jpeg"
// gives JPG, not JPEG, and "application/postscript" gives EPS, not PS.
const FileTypeRow* RowByMime(const std::string& mime) {
  for (const FileTypeRow& row : kFileTypes)
    if (strcasecmp(row.mime, mime.c_str()) == 0) return &row;
  return nullptr;
}

// The first row matching both codes; else the last matching the type alone; else the last
// matching the creator alone. An unknown (0) code matches every row.
const FileTypeRow* RowByCodes(ASUns32 type, ASUns32 creator) {
  // Both fallbacks are overwritten on each partial match, which is why the last one wins. Type
  // TEXT with a creator no row has ends on the XML row, while type TEXT with creator 0 is a full
  // match at once on the first html row.
  const FileTypeRow* typeOnly = nullptr;
  const FileTypeRow* creatorOnly = nullptr;
  for (const FileTypeRow& row : kFileTypes) {
    const bool onType = type == 0 || row.type == type;
    const bool onCreator = creator == 0 || row.creator == creator;
    if (onType && onCreator) return &row;
    if (onType) typeOnly = &row;
    if (onCreator) creatorOnly = &row;
  }
  return typeOnly ? typeOnly : creatorOnly;
}

// The text from the last dot on, dot included; empty when there is none.
std::string ExtensionOf(const char* text, size_t length) {
  // Counts down with an unsigned index: the test comes before the decrement, so a length of 0
  // skips the loop and the index does not wrap inside it. "a.tar.gz" gives ".gz", and "name."
  // gives a lone ".".
  for (size_t i = length; i-- > 0;)
    if (text[i] == '.') return std::string(text + i, length - i);
  return {};
}

// Takes the extension from the specification's F string. A missing string gives an empty result,
// the same as a string without a dot.
std::string FExtension(PDFileSpec spec) {
  ASInt32 length = 0;
  HeapString f(PDFileSpecCopyFString(spec, &length));
  return f ? ExtensionOf(f.get(), static_cast<size_t>(length)) : std::string();
}

// A registry content type for ".ext": the classes of the current user first, then the machine's.
bool RegistryContentType(const std::string& extension, std::string* mime) {
  using namespace win32;
  // The extension still has its dot here, as the registry keys do: ".pdf" opens
  // Software\Classes\.pdf.
  const std::string subKey = "Software\\Classes\\" + extension;
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, subKey.c_str(), 0, KEY_READ, &key) != 0 || !key) continue;
    // One byte less than the buffer is offered to the query, which leaves room for a terminator.
    uint8_t buffer[256] = {};
    uint32_t type = 0, size = sizeof buffer - 1;
    const LONG rc = RegQueryValueExA(key, "Content Type", &type, buffer, &size);
    // Closed before the result is judged, so that the early continue below does not leak the key.
    RegCloseKey(key);
    // A failed query, such as one for a value longer than 255 bytes, or a value that is not a
    // string moves on to the next root.
    if (rc != 0 || (type != REG_SZ && type != REG_EXPAND_SZ)) continue;
    // Registry strings need not be stored with a NUL, so one is written after the bytes received.
    buffer[std::min<uint32_t>(size, sizeof buffer - 1)] = 0;
    *mime = reinterpret_cast<const char*>(buffer);
    // An empty value counts as absent and lets the next root answer.
    if (!mime->empty()) return true;
  }
  return false;
}

// Mac file type and creator of the embedded file; errors count as absent.
void MacCodes(PDFileSpec spec, ASUns32* type, ASUns32* creator) {
  *type = *creator = 0;
  // The outputs are set together at the very end, so an error while reading either code leaves
  // both at 0 instead of reporting half a pair.
  ASCatchToCode([&] {
    const CosObj stream = PDFileSpecGetEmbeddedStream(spec);
    if (CosObjGetType(stream) != CosStream) return;
    CosObj mac = CosDictGet(CosDictGet(stream, Atom("Params")), Atom("Mac"));
    // The Mac dictionary is looked for under Params first, then directly in the stream's
    // dictionary.
    if (CosObjGetType(mac) != CosDict) mac = CosDictGet(stream, Atom("Mac"));
    if (CosObjGetType(mac) != CosDict) return;
    CosObj t = CosDictGet(mac, Atom("Subtype"));
    // Type is consulted when Subtype is missing, not when it has the wrong kind; a Subtype that is
    // no integer ends up as 0.
    if (CosObjIsNull(t)) t = CosDictGet(mac, Atom("Type"));
    const CosObj c = CosDictGet(mac, Atom("Creator"));
    ASUns32 gotType = 0, gotCreator = 0;
    if (CosObjGetType(t) == CosInteger) gotType = static_cast<ASUns32>(CosIntegerValue(t));
    if (CosObjGetType(c) == CosInteger) gotCreator = static_cast<ASUns32>(CosIntegerValue(c));
    *type = gotType;
    *creator = gotCreator;
  });
}

// The Subtype name's text of the embedded file stream, when it has one.
bool SubtypeText(PDFileSpec spec, std::string* text) {
  // Unlike MacCodes, nothing is caught here, so an error while reading the stream reaches the
  // caller. The output text is left alone when the answer is false.
  const CosObj stream = PDFileSpecGetEmbeddedStream(spec);
  if (CosObjGetType(stream) != CosStream) return false;
  const CosObj subtype = CosDictGet(stream, Atom("Subtype"));
  if (CosObjGetType(subtype) != CosName) return false;
  *text = CosNameValueAsString(subtype);
  return true;
}

}  // namespace

// Answers ASAtomNull when the path has no device-independent form, has no extension, or has one
// that neither the registry nor the table knows.
ASAtom PDFileSysPathGetMIMEType(ASFileSys fileSys, ASPathName path) {
  HeapString diPath(ASFileSysDIPathFromPath(fileSys, path, nullptr));
  if (!diPath) return ASAtomNull;
  const std::string extension = ExtensionOf(diPath.get(), std::strlen(diPath.get()));
  if (extension.empty()) return ASAtomNull;
  std::string mime;
  // What the system has registered overrides the built-in table.
  if (RegistryContentType(extension, &mime)) return Atom(mime.c_str());
  const FileTypeRow* row = RowByExtension(extension.substr(1));
  return row ? Atom(row->mime) : ASAtomNull;
}

// Tries the Subtype, then the Mac codes, then the extension. *noSubtype becomes 1 as soon as the
// Subtype is missing, even if a type is then guessed, so a caller can tell a stated type from a
// derived one. Null means that no clue led to a row; otherwise the caller frees the string.
char* PDFileSpecGetMIMEType(PDFileSpec spec, ASBool* noSubtype) {
  PDFileSpecReadAheadEmbedded(spec);
  if (noSubtype) *noSubtype = 0;
  std::string subtype;
  if (SubtypeText(spec, &subtype)) return Dup(subtype);
  if (noSubtype) *noSubtype = 1;
  ASUns32 type = 0, creator = 0;
  MacCodes(spec, &type, &creator);
  const FileTypeRow* row = nullptr;
  // One non-zero code is enough to settle on the Mac codes; the extension is not looked at after
  // that, even if no row matches them.
  if (type || creator) {
    row = RowByCodes(type, creator);
  } else {
    const std::string extension = FExtension(spec);
    if (!extension.empty()) row = RowByExtension(extension.substr(1));
  }
  return row ? Dup(row->mime) : nullptr;
}

// Here the name comes first, then the Subtype, then the Mac codes. The result includes the dot, so
// a nameless "image/gif" gives ".GIF". *noExtension is 1 whenever the F string had no extension,
// whether or not one was derived. The caller frees the string.
char* PDFileSpecGetExtension(PDFileSpec spec, ASBool* noExtension) {
  PDFileSpecReadAheadEmbedded(spec);
  if (noExtension) *noExtension = 0;
  const std::string extension = FExtension(spec);
  // A lone "." is a name ending in a dot and counts as having no extension.
  if (extension.size() > 1) return Dup(extension);
  if (noExtension) *noExtension = 1;
  const FileTypeRow* row = nullptr;
  std::string subtype;
  if (SubtypeText(spec, &subtype)) row = RowByMime(subtype);
  if (!row) {
    ASUns32 type = 0, creator = 0;
    MacCodes(spec, &type, &creator);
    if (type || creator) row = RowByCodes(type, creator);
  }
  return row ? Dup(std::string(".") + row->extension) : nullptr;
}

ASBool PDFileSpecGetMacTypeCreator(PDFileSpec spec, ASUns32* type, ASUns32* creator,
                                   ASBool* noParams) {
  PDFileSpecReadAheadEmbedded(spec);
  ASUns32 t = 0, c = 0;
  MacCodes(spec, &t, &c);
  // Set from the file's own codes before any guessing, so it stays 1 even when the table fills in
  // the outputs below.
  if (noParams) *noParams = t == 0 && c == 0;
  if (type) *type = t;
  if (creator) *creator = c;
  std::string subtype;
  // Guessing needs both outputs and both codes absent; a file that states one code keeps its pair
  // as it is.
  if (type && creator && t == 0 && c == 0 && SubtypeText(spec, &subtype)) {
    if (const FileTypeRow* row = RowByMime(subtype)) {
      *type = row->type;
      *creator = row->creator;
    }
  }
  if (!type || *type != 0) return 1;
  // The Subtype gave no type either, so the extension is the last resort. With no Mac codes and no
  // Subtype, "x.pdf" gets the type and creator of the PDF row.
  if (creator && *creator == 0) {
    const std::string extension = FExtension(spec);
    if (!extension.empty())
      if (const FileTypeRow* row = RowByExtension(extension.substr(1))) {
        *type = row->type;
        *creator = row->creator;
      }
  }
  // The answer is 0 when both outputs were asked for and both are still 0. A caller that asked for
  // the type alone gets 1 even if that type is 0.
  return *type == 0 && creator && *creator == 0 ? 0 : 1;
}
