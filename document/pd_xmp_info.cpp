// The information dictionary kept in step with the document's XMP: standard keys under the pdf
// namespace, other keys escaped into the pdfx namespace, dates as XMP dates (or as text beside
// them when they are no PDF dates).
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "document/date/pd_date.h"
#include "document/pd_catalog.h"
#include "document/pd_metadata_private.h"
#include "document/pd_xmp_packet_private.h"
#include "frame/xmp/xml_name_escaper.h"
#include "images/xmp_toolkit/xmp_toolkit.h"
#include "support/core/as_atoms.h"
#include "support/core/as_warnings.h"

using namespace pdxmp;

namespace {

const char* const kStandardKeys[] = {"Title",    "Author",       "Subject", "Keywords", "Creator",
                                     "Producer", "CreationDate", "ModDate", "Trapped"};
constexpr const char* kTextSuffix = "--Text";

bool IsStandardKey(const std::string& key) {
  for (const char* k : kStandardKeys)
    if (key == k) return true;
  return false;
}
bool IsDateKey(const std::string& key) { return key == "CreationDate" || key == "ModDate"; }

std::string UTF8FromPDFText(const char* bytes, ASInt32 length) {
  ASText text = ASTextFromPDFText(bytes, length);
  if (!text) ASRaise(kASErrNoMemory);
  std::string utf8;
  const ASErrorCode code = ASCatchToCode([&] { utf8 = XMPUTF8FromText(text); });
  ASTextDestroy(text);
  if (code) ASRaise(code);
  return utf8;
}

std::string Unescaped(const std::string& text) { return XMLNameEscaper(text.c_str()).Unescaped(); }

// PDF text as the XMP holds it: UTF-8, escaped where XML cannot carry it.
std::string XMPValueOfPDFText(const char* bytes, ASInt32 length) {
  return XMLNameEscaper(UTF8FromPDFText(bytes, length).c_str()).EscapedValue();
}

// Writes one Info entry (PDF text bytes) into the XMP.
void InfoToXMP(PDXMP& xmp, const std::string& key, const char* bytes, ASInt32 length) {
  if (IsDateKey(key)) {
    const std::string text(bytes, static_cast<size_t>(length));
    ASTimeRec date{};
    const std::string textProperty = key + kTextSuffix;
    if (text.find('\0') == std::string::npos && PDDate_Parse(text.c_str(), &date)) {
      Guard(kPDMetadataErrNotXMP, [&] {
        xmp.SetProperty_Date(kXMPNamespacePDF, key.c_str(), XMPDateFromASDate(date), 0);
        // A text left from an earlier value would win over the date on the way back.
        xmp.DeleteProperty(kXMPNamespacePDF, textProperty.c_str());
      });
    } else if (length > 0) {
      const std::string value = XMPValueOfPDFText(bytes, length);
      Guard(kPDMetadataErrNotXMP,
            [&] { xmp.SetProperty(kXMPNamespacePDF, textProperty.c_str(), value.c_str(), 0); });
    }
    return;
  }
  const std::string value = XMPValueOfPDFText(bytes, length);
  if (IsStandardKey(key)) {
    Guard(kPDMetadataErrInternal,
          [&] { xmp.SetProperty(kXMPNamespacePDF, key.c_str(), value.c_str(), 0); });
  } else {
    const std::string name = XMLNameEscaper(key.c_str()).EscapedName();
    Guard(kPDMetadataErrInternal,
          [&] { xmp.SetProperty(kXMPNamespacePDFX, name.c_str(), value.c_str(), 0); });
  }
}

std::string FormatPDFDate(const MorvaDateTime& date) {
  const ASTimeRec rec = ASDateFromXMPDate(date);
  char buffer[100] = {};
  PDDate_Format(&rec, buffer, sizeof buffer);
  return buffer;
}

void PutText(PDDoc doc, CosObj info, const std::string& key, const std::string& utf8) {
  const std::string bytes = XMPPDFTextFromUTF8(utf8);
  if (bytes.size() > 0x7FFFFFFF) ASRaise(kASErrNoMemory);
  CosDictPut(info, ASAtomFromString(key.c_str()),
             CosNewString(doc->cosDoc, 0, bytes.data(), static_cast<ASInt32>(bytes.size())));
}

// The XMP of a document whose object exists, without making it.
PDXMP& XMPOf(PDDoc doc) { return Held(doc) ? *Held(doc) : PDDocGetXMP(doc); }

bool IsPrintableASCII(const char* bytes, ASInt32 length) {
  for (ASInt32 i = 0; i < length; ++i)
    if (bytes[i] < 0x20 || bytes[i] > 0x7E) return false;
  return true;
}

// Entries of other kinds make the XMP fail or warn the client as it is made.
bool InfoIsPlain(CosObj info) {
  bool plain = true;
  CosObjEnum(
      info,
      [](CosObj entryKey, CosObj value, void* data) -> ASBool {
        const CosType type = CosObjGetType(value);
        if (type == CosString || type == CosNull) return 1;
        const char* name = ASAtomGetString(CosNameValue(entryKey));
        if (type == CosName && name && std::strcmp(name, "Trapped") == 0) return 1;
        *static_cast<bool*>(data) = false;
        return 0;
      },
      &plain);
  return plain;
}

// The Info ModDate when it is a string that reads as a PDF date.
bool ReadableModDate(CosObj info, ASTimeRec* date) {
  if (CosObjGetType(info) != CosDict) return false;
  const CosObj modDate = CosDictGet(info, ASAtomFromString("ModDate"));
  if (CosObjGetType(modDate) != CosString) return false;
  ASInt32 length = 0;
  const char* bytes = CosStringValue(modDate, &length);
  const std::string text(bytes ? bytes : "", bytes ? static_cast<size_t>(length) : 0);
  return text.find('\0') == std::string::npos && PDDate_Parse(text.c_str(), date);
}

// Entries are gathered first, so nothing raises while the dictionary is walked.
std::vector<std::pair<ASAtom, CosObj>> InfoEntries(CosObj info) {
  std::vector<std::pair<ASAtom, CosObj>> entries;
  CosObjEnum(
      info,
      [](CosObj key, CosObj value, void* data) -> ASBool {
        static_cast<std::vector<std::pair<ASAtom, CosObj>>*>(data)->emplace_back(CosNameValue(key),
                                                                                 value);
        return 1;
      },
      &entries);
  return entries;
}

// A value the toolkit keeps as it is given: it turns control characters but tab, line feed
// and carriage return into spaces (a C string ends at the first nul) and refuses U+FFFE and
// U+FFFF.
bool PlainValue(const std::string& value) {
  for (size_t i = 0; i < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) return false;
    if (c == 0xEF && value.compare(i, 2, "\xEF\xBF") == 0 && i + 2 < value.size() &&
        (static_cast<unsigned char>(value[i + 2]) & 0xFE) == 0xBE)
      return false;
  }
  return true;
}

// A property name of ASCII name characters and the escape character, which the toolkit takes
// as it is.
bool PlainName(const std::string& name) {
  static const std::string kEscape = "\xE2\x86\x82";  // kXMLNameEscapeChar in UTF-8
  for (size_t i = 0; i < name.size();) {
    if (name.compare(i, kEscape.size(), kEscape) == 0) {
      i += kEscape.size();
      continue;
    }
    const auto c = static_cast<unsigned char>(name[i]);
    const bool start = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    const bool inner = start || (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (!(i == 0 ? start : inner)) return false;
    ++i;
  }
  return !name.empty();
}

// One Info string taken into a plain tree as InfoToXMP takes it into the toolkit's XMP, through
// the aliases the toolkit keeps for the pdf namespace; false where the toolkit may do otherwise.
bool PlainInfoToXMP(PDPlainXMP& xmp, const std::string& key, const char* bytes, ASInt32 length) {
  if (IsDateKey(key)) {
    const std::string text(bytes, static_cast<size_t>(length));
    const std::string textProperty = key + kTextSuffix;
    ASTimeRec date{};
    if (text.find('\0') == std::string::npos && PDDate_Parse(text.c_str(), &date)) {
      if (!xmp.SetDate(kXMPNamespaceXMP, key == "ModDate" ? "ModifyDate" : "CreateDate",
                       XMPDateFromASDate(date)))
        return false;
      xmp.Delete(kXMPNamespacePDF, textProperty.c_str());
      return true;
    }
    if (length == 0) return true;
    const std::string value = XMPValueOfPDFText(bytes, length);
    return PlainValue(value) && xmp.SetText(kXMPNamespacePDF, textProperty.c_str(), value);
  }
  const std::string value = XMPValueOfPDFText(bytes, length);
  if (!PlainValue(value)) return false;
  if (key == "Title") return xmp.SetItem(kXMPNamespaceDC, "title", 'A', value);
  if (key == "Subject") return xmp.SetItem(kXMPNamespaceDC, "description", 'A', value);
  if (key == "Author") return xmp.SetItem(kXMPNamespaceDC, "creator", 'S', value);
  if (key == "Creator") return xmp.SetText(kXMPNamespaceXMP, "CreatorTool", value);
  if (IsStandardKey(key)) return xmp.SetText(kXMPNamespacePDF, key.c_str(), value);
  const std::string name = XMLNameEscaper(key.c_str()).EscapedName();
  return PlainName(name) && xmp.SetText(kXMPNamespacePDFX, name.c_str(), value);
}

// The Info dictionary taken into a plain tree as PDDocCopyInfoToXMP takes it into the
// toolkit's XMP; false where only the toolkit can tell the result.
bool PlainTakeInInfo(CosObj info, PDPlainXMP& xmp) {
  if (CosObjGetType(info) != CosDict) return true;
  if (!InfoIsPlain(info)) return false;
  bool taken = true;
  const ASErrorCode code = ASCatchToCode([&] {
    for (const auto& [atom, value] : InfoEntries(info)) {
      const char* keyText = ASAtomGetString(atom);
      const std::string key = keyText ? keyText : "";
      if (CosObjGetType(value) == CosName) {
        // InfoIsPlain lets only Trapped be a name.
        const char* name = ASAtomGetString(CosNameValue(value));
        const std::string text = name ? name : "";
        taken = PlainValue(text) && xmp.SetText(kXMPNamespacePDF, "Trapped", text);
      } else if (CosObjGetType(value) == CosString) {
        ASInt32 length = 0;
        const char* bytes = CosStringValue(value, &length);
        taken = PlainInfoToXMP(xmp, key, bytes ? bytes : "", bytes ? length : 0);
      }
      if (!taken) return;
    }
  });
  return code == 0 && taken;
}

// Whether the Info date is the later instant; failures raise 0x40120003.
bool InfoDateLater(const ASTimeRec& infoDate, const MorvaDateTime& metadataDate) {
  const ASTimeRec xmpDate = ASDateFromXMPDate(metadataDate);
  ASDateRec a{}, b{};
  const ASErrorCode code = ASCatchToCode([&] {
    ASDateSetTimeRec(&a, &infoDate);
    ASDateSetTimeRec(&b, &xmpDate);
  });
  if (code) ASRaise(kPDMetadataErrInternal);
  return ASDateCompare(&a, &b) > 0;
}

// The Metadata stream's packet read as a plain tree, and whether the Info dictionary's ModDate is
// the later date (the XMP made from the packet then takes in the Info dictionary): false when
// only the toolkit can read it, or when its parse surely fails (then *refused is set, the XMP is
// made from the Info dictionary alone, and *plain holds the namespaces the toolkit took).
bool ReadPlainMetadata(PDDoc doc, CosObj metadata, PDPlainXMP* plain, PacketAnswers* answers,
                       bool* infoNewer, bool* refused) {
  *refused = false;
  // Once started, the toolkit reads every packet: the stream need not be read for nothing.
  if (PDMetadataToolkitStarted()) return false;
  const CosObj info = CosDocGetInfoDict(doc->cosDoc);
  if (CosObjGetType(info) == CosDict) {
    // A ModDate of another kind makes the XMP from the packet fail.
    const CosType type = CosObjGetType(CosDictGet(info, ASAtomFromString("ModDate")));
    if (type != CosString && type != CosNull) return false;
  }
  std::string packet;
  if (ASCatchToCode([&] { packet = ReadStream(metadata); })) return false;
  if (!ReadPacketAnswers(packet, answers, plain, refused)) return false;
  *infoNewer = false;
  ASTimeRec infoDate{};
  if (ReadableModDate(info, &infoDate)) {
    MorvaDateTime metadataDate{};
    if (!answers->metadataDate) {
      *infoNewer = true;
    } else if (answers->metadataDate->empty()) {
      // The toolkit fails to read an empty date, and drops the XMP it made of the packet for one
      // made from the Info dictionary alone; the packet's namespaces stay registered.
      PDPlainXMP kept;
      kept.registered = std::move(plain->registered);
      *plain = std::move(kept);
      *refused = true;
      return false;
    } else if (!ParsePlainXMPDate(*answers->metadataDate, &metadataDate) ||
               ASCatchToCode([&] { *infoNewer = InfoDateLater(infoDate, metadataDate); }))
      return false;
  }
  return true;
}

// The Info reader's answer from the XMP made from the Info dictionary alone, as
// InfoAnswerWithoutXMP.
bool InfoAnswerFromInfoAlone(PDDoc doc, const std::string& key, ASBool infoHasValue,
                             std::string* bytes) {
  bytes->clear();
  const CosObj info = CosDocGetInfoDict(doc->cosDoc);
  if (CosObjGetType(info) != CosDict) return true;
  if (!InfoIsPlain(info)) return false;
  const CosObj value = CosDictGet(info, ASAtomFromString(key.c_str()));
  if (CosObjGetType(value) != CosString) return true;
  ASInt32 length = 0;
  const char* text = CosStringValue(value, &length);
  if (!text || length <= 0) return true;
  // That XMP has no metadata date, so a readable Info ModDate is newer and the Info value stands.
  ASTimeRec date{};
  if (infoHasValue && ReadableModDate(info, &date)) return true;
  // Printable ASCII comes back from the XMP as it went in; other text comes back through the
  // UTF-8 that the XMP holds, which may be recoded.
  if (IsPrintableASCII(text, length)) {
    bytes->assign(text, static_cast<size_t>(length));
    return true;
  }
  const std::string held = XMPValueOfPDFText(text, length);
  if (!PlainValue(held)) return false;
  const std::string back = Unescaped(held);
  if (!back.empty()) *bytes = XMPPDFTextFromUTF8(back);
  return true;
}

// The Info reader's answer for Title or Author of a document with a Metadata stream, read from
// the packet without the XMP toolkit: false when only the toolkit can tell (see
// ReadPacketAnswers), else as InfoAnswerWithoutXMP.
bool InfoAnswerFromPacket(PDDoc doc, const std::string& key, CosObj metadata, ASBool infoHasValue,
                          std::string* bytes) {
  if ((key != "Title" && key != "Author") || CosObjGetType(metadata) != CosStream) return false;
  PacketAnswers answers;
  PDPlainXMP plain;
  bool infoNewer = false, refused = false;
  if (!ReadPlainMetadata(doc, metadata, &plain, &answers, &infoNewer, &refused)) {
    if (!refused) return false;
    NotePlainNamespaces(plain);
    return InfoAnswerFromInfoAlone(doc, key, infoHasValue, bytes);
  }
  const CosObj info = CosDocGetInfoDict(doc->cosDoc);
  bytes->clear();
  if (infoNewer) {
    // The XMP then takes in every Info entry, which may fail or warn the client; with an Info
    // value of its own, that value stands either way.
    const bool infoStands = infoHasValue && InfoIsPlain(info);
    if (!infoStands && !PlainTakeInInfo(info, plain)) return false;
    NotePlainNamespaces(plain);
    if (infoStands) return true;
    answers = AnswersOf(plain);
  } else {
    NotePlainNamespaces(plain);
  }
  const std::optional<std::string>& value = key == "Title" ? answers.title : answers.author;
  if (!value) return true;
  const std::string text = Unescaped(*value);
  if (!text.empty()) *bytes = XMPPDFTextFromUTF8(text);
  return true;
}

// The Info reader's answer when the document's XMP is not made yet, if it can be told without
// making it, which starts the XMP toolkit that most jobs never need otherwise. False when only
// the XMP can tell; else *bytes holds what the XMP would give, empty for nothing. Without a
// Metadata stream, that XMP would be made from the Info dictionary alone.
bool InfoAnswerWithoutXMP(PDDoc doc, const char* key, ASBool infoHasValue, std::string* bytes) {
  const std::string k = key;
  if (Held(doc) || !IsStandardKey(k) || IsDateKey(k) || k == "Trapped") return false;
  const CosObj root = CosDocGetRoot(doc->cosDoc);
  if (CosObjGetType(root) == CosDict) {
    const CosObj metadata = CosDictGet(root, ASAtomFromString("Metadata"));
    if (CosObjGetType(metadata) != CosNull)
      return InfoAnswerFromPacket(doc, k, metadata, infoHasValue, bytes);
  }
  return InfoAnswerFromInfoAlone(doc, k, infoHasValue, bytes);
}

// The XMP's value as PDF text into the reader's buffer (see PDDocGetInfoFromXMP).
ASInt32 GiveInfoText(const std::string& bytes, char* buffer, ASInt32 length) {
  if (buffer && length > 0) {
    std::memset(buffer, 0, static_cast<size_t>(length));
    // One byte stays for the terminator, so a full buffer is still a C string.
    std::memcpy(buffer, bytes.data(), std::min(bytes.size(), static_cast<size_t>(length - 1)));
  }
  return static_cast<ASInt32>(std::min<size_t>(bytes.size(), 0x7FFFFFFF));
}

}  // namespace

std::unique_ptr<PDPlainXMP> PDDocGetPlainXMP(PDDoc doc) {
  PDDocValidate(doc);
  if (Held(doc)) return nullptr;
  const CosObj root = CosDocGetRoot(doc->cosDoc);
  if (CosObjGetType(root) != CosDict) return nullptr;
  const CosObj metadata = CosDictGet(root, ASAtomFromString("Metadata"));
  if (CosObjGetType(metadata) != CosStream) return nullptr;
  auto plain = std::make_unique<PDPlainXMP>();
  PacketAnswers answers;
  bool infoNewer = false, refused = false;
  if (!ReadPlainMetadata(doc, metadata, plain.get(), &answers, &infoNewer, &refused)) {
    if (!refused) return nullptr;
    if (!PlainTakeInInfo(CosDocGetInfoDict(doc->cosDoc), *plain)) return nullptr;
    NotePlainNamespaces(*plain);
    return plain;
  }
  // An Info dictionary newer than the packet goes into the XMP.
  if (infoNewer && !PlainTakeInInfo(CosDocGetInfoDict(doc->cosDoc), *plain)) return nullptr;
  NotePlainNamespaces(*plain);
  return plain;
}

ASBool PDDocGetXMPValue(PDDoc doc, const char* key, std::string* value) {
  if (!key) return 0;
  std::string found;
  const ASErrorCode code = ASCatchToCode([&] {
    PDXMP& xmp = XMPOf(doc);
    const std::string k = key;
    bool got = false;
    Guard(kPDMetadataErrInternal, [&] {
      if (IsDateKey(k)) {
        MorvaDateTime date{};
        got = xmp.GetProperty_Date(kXMPNamespacePDF, key, &date, nullptr);
        if (got) found = FormatPDFDate(date);
      } else {
        const std::string name = IsStandardKey(k) ? k : XMLNameEscaper(key).EscapedName();
        got = xmp.GetProperty(IsStandardKey(k) ? kXMPNamespacePDF : kXMPNamespacePDFX, name.c_str(),
                              &found, nullptr);
        if (got) found = Unescaped(found);
      }
    });
    if (!got) ASRaise(kPDMetadataErrInternal);
  });
  if (code) return 0;
  if (value) *value = std::move(found);
  return 1;
}

ASUns8 PDDocSetInfo(PDDoc doc, const char* key, const char* value, ASInt32 length) {
  PDDocValidate(doc);
  if (!key || length < 0 || (length > 0 && !value)) ASRaise(kASErrBadParm);
  const CosObj info = AcquireInfo(doc);
  PDXMP& xmp = PDDocGetXMP(doc);
  std::string current;
  const bool xmpHasValue = PDDocGetXMPValue(doc, key, &current) && !current.empty();
  if (length == 0 && !xmpHasValue) return 0;
  CosDictPut(info, ASAtomFromString(key), CosNewString(doc->cosDoc, 0, value ? value : "", length));
  InfoToXMP(xmp, key, value ? value : "", length);
  return 1;
}

ASInt32 PDDocGetInfoFromXMP(PDDoc doc, const char* key, char* buffer, ASInt32 length,
                            ASBool infoFirst) {
  PDDocGetXMP(doc);
  std::string value;
  if (!PDDocGetXMPValue(doc, key, &value) || value.empty()) return 0;
  if (infoFirst && PDDocInfoNewerThanXMP(doc)) return 0;
  return GiveInfoText(XMPPDFTextFromUTF8(value), buffer, length);
}

// The Info reader's question: metadata that cannot be read leaves the Info value standing.
ASInt32 PDDocGetInfoFromXMP(PDDoc doc, const char* key, ASBool infoHasValue, char* buffer,
                            ASInt32 size) {
  ASInt32 length = 0;
  if (ASCatchToCode([&] {
        std::string bytes;
        if (InfoAnswerWithoutXMP(doc, key, infoHasValue, &bytes))
          length = bytes.empty() ? 0 : GiveInfoText(bytes, buffer, size);
        else
          length = PDDocGetInfoFromXMP(doc, key, buffer, size, infoHasValue);
      }))
    return 0;
  return length;
}

ASAtom PDDocGetTrapped(PDDoc doc) {
  PDDocValidate(doc);
  const CosObj info = CosDocGetInfoDict(doc->cosDoc);
  if (CosObjGetType(info) != CosDict) return ASAtomNull;
  const CosObj trapped = CosDictGet(info, ASAtomFromString("Trapped"));
  return CosObjGetType(trapped) == CosName ? CosNameValue(trapped) : ASAtomNull;
}

void PDDocSetTrapped(PDDoc doc, ASAtom trapped) {
  PDDocValidate(doc);
  const CosObj info = AcquireInfo(doc);
  if (CosObjGetType(info) != CosDict) return;
  CosDictPut(info, ASAtomFromString("Trapped"), CosNewName(doc->cosDoc, 0, trapped));
  PDXMP& xmp = PDDocGetXMP(doc);
  const char* text = ASAtomGetString(trapped);
  Guard(kPDMetadataErrInternal,
        [&] { xmp.SetProperty(kXMPNamespacePDF, "Trapped", text ? text : "", 0); });
}

void PDDocCopyInfoToXMP(PDDoc doc) {
  PDXMP& xmp = XMPOf(doc);
  const CosObj info = CosDocGetInfoDict(doc->cosDoc);
  if (CosObjGetType(info) != CosDict) return;
  for (const auto& [atom, value] : InfoEntries(info)) {
    const char* keyText = ASAtomGetString(atom);
    const std::string key = keyText ? keyText : "";
    switch (CosObjGetType(value)) {
      case CosName: {
        if (key != "Trapped") ASRaise(kPDMetadataErrSyntax);
        const char* name = ASAtomGetString(CosNameValue(value));
        Guard(kPDMetadataErrInternal,
              [&] { xmp.SetProperty(kXMPNamespacePDF, "Trapped", name ? name : "", 0); });
        break;
      }
      case CosString: {
        ASInt32 length = 0;
        const char* bytes = CosStringValue(value, &length);
        InfoToXMP(xmp, key, bytes ? bytes : "", bytes ? length : 0);
        break;
      }
      case CosNull:
        break;
      default:
        // Values of other kinds are no Info entries; a client may want to hear of them.
        if (ASHasExternalWarningHandler())
          ASExternalWarningDispatch(4, 8, doc, CosObjIsIndirect(info) ? CosObjGetID(info) : 0,
                                    CosObjIsIndirect(info) ? CosObjGetGeneration(info) : 0,
                                    nullptr);
        break;
    }
  }
}

void PDDocBuildXMPFromInfo(PDDoc doc) {
  Guard(kPDMetadataErrInternal, [&] {
    auto xmp = std::make_unique<PDXMP>(nullptr, 0);
    if (xmp->Empty()) ASRaise(kPDMetadataErrInternal);
    PDDocFreeXMP(doc);
    doc->xmp = xmp.release();
    PDXMP::RegisterNamespace(kXMPNamespacePDFX, "pdfx", nullptr);
  });
  PDDocCopyInfoToXMP(doc);
}

void PDDocCopyXMPToInfo(PDDoc doc) {
  PDXMP& xmp = PDDocGetXMP(doc);
  const CosObj info = AcquireInfo(doc);
  if (CosObjGetType(info) != CosDict) return;
  for (const char* nameSpace : {kXMPNamespacePDF, kXMPNamespacePDFX}) {
    Guard(kPDMetadataErrInternal, [&] {
      TMorvaIterator<std::string> it(xmp, nameSpace, nullptr, kMorvaIterIncludeAliases);
      std::string schema, path, value;
      uint32_t options = 0;
      while (it.Next(&schema, &path, &value, &options)) {
        if ((options & kMorvaSchemaNode) || (options & kMorvaPropIsQualifier)) continue;
        // Arrays, structures and their parts are no Info entries.
        if ((options & 0x1F00) || path.find_first_of("[/") != std::string::npos) continue;
        const std::string unescaped = Unescaped(path);
        const size_t colon = unescaped.find(':');
        std::string key = colon == std::string::npos ? unescaped : unescaped.substr(colon + 1);
        std::string text;
        if (nameSpace == kXMPNamespacePDF && key.size() > 6 &&
            key.compare(key.size() - 6, 6, kTextSuffix) == 0) {
          // The text of a date that is no PDF date stands for the date when there is none.
          const std::string dateKey = key.substr(0, key.size() - 6);
          if (!IsDateKey(dateKey) || xmp.DoesPropertyExist(nameSpace, dateKey.c_str())) continue;
          key = dateKey;
          text = Unescaped(value);
        } else if (IsDateKey(key)) {
          const std::string textProperty = key + kTextSuffix;
          std::string stored;
          MorvaDateTime date{};
          if (xmp.GetProperty(nameSpace, textProperty.c_str(), &stored, nullptr))
            text = Unescaped(stored);
          else if (xmp.GetProperty_Date(nameSpace, key.c_str(), &date, nullptr))
            text = FormatPDFDate(date);
          else
            continue;
        } else if (key == "Trapped") {
          CosDictPut(info, ASAtomFromString("Trapped"),
                     CosNewNameFromString(doc->cosDoc, 0, value.c_str()));
          continue;
        } else {
          text = Unescaped(value);
        }
        PutText(doc, info, key, text);
      }
    });
  }
}

void PDDocRebuildInfoFromXMP(PDDoc doc) {
  CosDocSetInfoDict(doc->cosDoc, CosNewNull());
  PDDocCopyXMPToInfo(doc);
}

ASBool PDDocInfoNewerThanXMP(PDDoc doc) {
  const CosObj info = CosDocGetInfoDict(doc->cosDoc);
  if (CosObjGetType(info) != CosDict) return 0;
  const CosObj modDate = CosDictGet(info, ASAtomFromString("ModDate"));
  if (CosObjGetType(modDate) == CosNull) return 0;
  if (CosObjGetType(modDate) != CosString) ASRaise(kPDMetadataErrSyntax);
  ASTimeRec infoDate{};
  if (!ReadableModDate(info, &infoDate)) return 0;
  PDXMP& xmp = XMPOf(doc);
  MorvaDateTime metadataDate{};
  bool found = false;
  Guard(kPDMetadataErrInternal, [&] {
    found = xmp.GetProperty_Date(kXMPNamespaceXMP, "MetadataDate", &metadataDate, nullptr);
  });
  if (!found) return 1;
  return InfoDateLater(infoDate, metadataDate);
}
