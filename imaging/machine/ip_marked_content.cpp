// Marked content in the content machine: optional-content scopes opened by BMC and BDC, the
// client callback told about tags and properties, and metadata groups on the port for marked
// content, points, the document and the page.
#include "imaging/machine/ip_marked_content.h"

#include <string>

#include "cos/cos_string_atoms.h"
#include "document/pd_doc.h"
#include "document/pd_page.h"
#include "document/pd_spots.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_error.h"
#include "imaging/content/ip_parser.h"
#include "imaging/ip_machine.h"
#include "imaging/machine/ip_drawing_context.h"
#include "imaging/machine/ip_groups.h"
#include "imaging/machine/ip_oc_scope.h"
#include "optional-content/pd_oc_groups.h"
#include "optional-content/pd_oc_pos.h"
#include "platform/grafon/grafon.h"
#include "platform/grafon/grafon_ports.h"

using Tessel_NT_MT::CPOSObject;

namespace {

// Each handler reads its operand words, tells the client, changes the optional-content scope and
// then opens a group on the drawing port. Sequence openers push a scope and leave their group
// open, while points push nothing and end their group at once. The two groupFlags decide which
// groups and entries are made, and ignoreMarkedContent turns off everything but the operand
// reading. OpenDocumentGroups uses the same group building to open a document group with a page
// group inside it.
constexpr ASInt32 kIPClientBMC = 10;
constexpr ASInt32 kIPClientMP = 11;
constexpr ASInt32 kIPClientBDC = 13;
constexpr ASInt32 kIPClientDP = 14;
constexpr const char* kIPGroupName = "Qorl_MCMETA";

bool MetadataOn(const IPMachine& m) { return m.groupFlags[0] != 0; }
bool MarkedGroupsOn(const IPMachine& m) { return m.groupFlags[1] != 0; }

CTesselContainerRef PortHolder(const IPMachine& m) {
  return m.drawing ? m.drawing->port : CTesselContainerRef();
}

void Put(BeginEndGroupInfo& info, const char* key, CPOSObject value) { info.PutEntry(key, value); }
void PutText(BeginEndGroupInfo& info, const char* key, const std::string& text) {
  Put(info, key, CPOSObject(text.c_str()));
}

// The tag's text: a name's characters, or a string tag's bytes up to its first NUL.
std::string TagText(CosObj tag) {
  if (CosObjGetType(tag) == CosName) return ASAtomGetString(CosNameValue(tag));
  if (CosObjGetType(tag) == CosString) {
    ASInt32 length = 0;
    const char* bytes = CosStringValue(tag, &length);
    // A null pointer or a length of zero or less gives an empty text. Bytes A, B, NUL, C give
    // "AB"; without a NUL, find returns npos and the whole text is kept.
    std::string text(bytes ? bytes : "", bytes && length > 0 ? static_cast<size_t>(length) : 0);
    return text.substr(0, text.find('\0'));
  }
  return std::string();
}

std::string NameText(const IPMachine& m, ASUns16 number) {
  const CTesselStringAtom* atom = m.current->parser ? m.current->parser->GetName(number) : nullptr;
  return atom && atom->c_str() ? atom->c_str() : "";
}

bool CallbackWanted(const IPMachine& m) {
  // The handlers ask this before they push their own scope, so an opener is judged by the
  // visibility of the scopes around it.
  return (m.current->flags & kIPExecClientCallback) && m.OCVisible();
}

// The client reads the tag and properties from the machine during the call. They are reset
// afterwards because properties may point at a local variable of the calling handler.
void Callback(IPMachine& m, ASInt32 kind, const std::string& tag, const CosObj* properties) {
  m.clientTag = ASAtomFromString(tag.c_str());
  m.clientProperties = properties;
  m.CallClient(kind, 0);
  m.clientTag = 0xFFFFFFFFu;
  m.clientProperties = nullptr;
}

// The operator's tag and properties as the content gave them, when the client hears every
// sequence; null otherwise.
const IPMarkedContentSource* GivenSource(const IPMachine& m) {
  if (!m.everyMarkedContent || !m.current->parser) return nullptr;
  return m.current->parser->MarkedContentAt(m.current->operatorCursor);
}

// BMC's steps from the scope on, shared with BDC of a tag that is neither OC nor Span.
void OpenPlainSequence(IPMachine& m, const std::string& tag) {
  // A null membership is pushed even though it names no group: OCPop takes off one scope per end,
  // so each opener has to add one.
  m.OCPush(CosNewNull());
  if (!IPMarkedContentGroupsOn(m)) return;
  BeginEndGroupInfo info(PortHolder(m));
  // With just the metadata flag set, the group is still opened, but without these two entries.
  if (MarkedGroupsOn(m)) {
    PutText(info, "GroupType", "MarkedContent");
    PutText(info, "MCTag", tag);
  }
  m.AttachGroupMetadata(info);
}

// Unlike a lookup that passes errors on, this turns each failure into null, so the groups can
// still be opened without document data.
PDDoc DocumentOf(CosObj object) {
  const CosType type = CosObjGetType(object);
  if (type != CosDict && type != CosStream && type != CosArray) return nullptr;
  PDDoc doc = nullptr;
  if (ASCatchToCode([&] { doc = PDDocFromCosDoc(CosObjGetDoc(object)); }) != 0) return nullptr;
  return doc;
}

}  // namespace

bool IPMarkedContentGroupsOn(const IPMachine& m) { return m.groupFlags[0] || m.groupFlags[1]; }

void IPMachine::AttachGroupMetadata(const BeginEndGroupInfo& info) {
  const CTesselContainerRef port = PortHolder(*this);
  // Without a port, a BeginGroup procedure or a dictionary the metadata is dropped silently and
  // playing goes on.
  if (port.Empty() || !port.Procs()) return;
  auto begin = TesselSlot<GrafonPortBeginGroupProc>(port.Procs(), GrafonPortMethod::BeginGroup);
  const GrafonDictionaryRef dict = GrafonDictionaryRef::NewEmpty();
  if (!begin || dict.Empty()) return;
  // The one name serves twice: as the key under which the entries are nested in the outer
  // dictionary, and as the name of the group itself.
  Tessel_NT_MT::CTesselStringAtom name(kIPGroupName);
  // A failed Set is noted as the pending binder error and the group is begun all the same.
  if (TesselErr error =
          TesselSlot<DorvelDictionarySetProc>(dict.SetProcs(), DorvelDictionaryMethod::Set)(
              dict.Get(), name.Atom(), reinterpret_cast<intptr_t>(info.Dict().Get())))
    TesselErrorNote(error);
  if (TesselErr error = begin(port.Get(), reinterpret_cast<intptr_t>(name.Atom()), dict.Get()))
    TesselErrorNote(error);
}

void IPMachine::BeginMarkedContent() {
  // The word is read before the ignore test, so the operand cursor moves past it even when the
  // operator does nothing.
  const std::string tag = NameText(*this, NextWord());
  if (current->ignoreMarkedContent) return;
  if (CallbackWanted(*this)) {
    const IPMarkedContentSource* given = GivenSource(*this);
    // The client hears the tag as the content gave it when that is kept, while the group below
    // carries the parsed name.
    Callback(*this, kIPClientBMC, given ? ASAtomGetString(given->tag) : tag, nullptr);
  }
  OpenPlainSequence(*this, tag);
}

void IPMachine::MarkedContentPoint() {
  const std::string tag = NameText(*this, NextWord());
  if (current->ignoreMarkedContent) return;
  if (CallbackWanted(*this)) Callback(*this, kIPClientMP, tag, nullptr);
  // The metadata flag alone opens no group for a point, whereas it does for a sequence.
  if (!MarkedGroupsOn(*this)) return;
  BeginEndGroupInfo info(PortHolder(*this));
  PutText(info, "GroupType", "MarkedContent");
  PutText(info, "MCTag", tag);
  // Marks the group as a point; a sequence's group has no such entry.
  Put(info, "MPDP", CPOSObject(1.0));
  AttachGroupMetadata(info);
  info.EndGroup();
}

void IPMachine::BeginMarkedContentWithProperties() { MarkedContentWithProperties(kIPClientBDC); }
void IPMachine::MarkedContentPointWithProperties() { MarkedContentWithProperties(kIPClientDP); }

// Shared by the sequence and the point form, told apart by kind. A name tag other than OC or Span
// uses one operand word, and the remaining cases use two.
void IPMachine::MarkedContentWithProperties(ASInt32 kind) {
  IPParser* parser = current->parser;
  const CosObj tagObject = parser ? parser->GetObject(NextWord()) : CosNewNull();
  const std::string tag = TagText(tagObject);
  const bool isName = CosObjGetType(tagObject) == CosName;
  const bool isOC = isName && tag == "OC";
  const bool isSpan = isName && tag == "Span";
  const bool point = kind == kIPClientDP;
  if (!isOC && !isSpan) {
    // Read just to move the cursor past the second operand word.
    if (!isName) NextWord();
    if (current->ignoreMarkedContent) return;
    if (const IPMarkedContentSource* given = GivenSource(*this); given && CallbackWanted(*this)) {
      const CosObj list = given->properties.Get();
      // Properties given by name are looked up in the resources; a direct object is passed as it
      // is.
      const CosObj properties =
          CosObjGetType(list) == CosName ? LookupResource("Properties", list) : list;
      Callback(*this, kind, ASAtomGetString(given->tag), &properties);
    }
    // A point with another tag ends here, with the client callback as its sole effect.
    if (point) return;
    OpenPlainSequence(*this, tag);
    return;
  }
  const CosObj given = parser ? parser->GetObject(NextWord()) : CosNewNull();
  const bool named = CosObjGetType(given) == CosName;
  if (current->ignoreMarkedContent) return;
  const CosObj properties = named ? LookupResource("Properties", given) : given;
  if (CallbackWanted(*this)) Callback(*this, kind, tag, &properties);
  CosObj membership = CosNewNull();
  if (!point) {
    // Membership is sought just for properties given by name. OC with a direct dictionary, like
    // Span, pushes a null membership so that scopes and ends stay balanced.
    if (isOC && named) membership = FindOCMembership(given);
    OCPush(membership);
  }
  if (IPMarkedContentGroupsOn(*this)) {
    BeginEndGroupInfo info(PortHolder(*this));
    PutText(info, "GroupType", "MarkedContent");
    PutText(info, "MCTag", tag);
    if (point) Put(info, "MPDP", CPOSObject(1.0));
    if (isOC && !CosObjIsNull(membership))
      Put(info, "MCData", PDOCMDMakePOSDict(PDOCMDFromCosObj(membership)));
    if (MetadataOn(*this)) Put(info, "Metadata", MakeObjectMetadataValue(properties));
    AttachGroupMetadata(info);
    if (point) info.EndGroup();
  }
  if (isSpan && CosObjGetType(properties) == CosDict) {
    const CosObj text = CosDictGetByString(properties, "ActualText");
    if (CosObjGetType(text) == CosString) {
      ASInt32 length = 0;
      // Keeps a pointer to the string's bytes, not a copy. A Span without a string ActualText
      // leaves the previous pointer in place.
      actualText = reinterpret_cast<const ASUns8*>(CosStringValue(text, &length));
    }
  }
}

void IPMachine::OpenDocumentGroups() {
  if (!IPMarkedContentGroupsOn(*this) || !current) return;
  const CosObj base = current->parser ? current->parser->BaseObject() : CosNewNull();
  PDDoc doc = DocumentOf(base);
  {
    BeginEndGroupInfo info(PortHolder(*this));
    PutText(info, "GroupType", "PDFDoc");
    // The catalogue entry needs marked-content groups, a PDF document and an OCProperties entry in
    // its root; if one is lacking, the group opens without it.
    if (MarkedGroupsOn(*this) && doc) {
      const CosObj root = CosDocGetRoot(PDDocGetCosDoc(doc));
      if (CosObjGetType(root) == CosDict &&
          !CosObjIsNull(CosDictGetByString(root, "OCProperties"))) {
        CPOSObject properties = PDDocMakePOSOCProperties(doc);
        if (!properties.Empty()) {
          CPOSObject catalog(CPOSObject::NewDict{});
          if (!catalog.Empty()) POSDictPutByName(catalog, "OCProperties", properties);
          Put(info, "Catalog", catalog);
        }
      }
    }
    if (MetadataOn(*this)) Put(info, "Metadata", MakeDocumentMetadataValue(doc));
    const CosType baseType = CosObjGetType(base);
    // Depends on the base object alone, so the identifier is given even when no PDF document wraps
    // the Cos document.
    if (baseType == CosDict || baseType == CosStream || baseType == CosArray)
      Put(info, "DocID", MakeDocumentIDValue(CosObjGetDoc(base)));
    AttachGroupMetadata(info);
  }
  // This group is opened while the document group is still open, so it nests inside.
  BeginEndGroupInfo info(PortHolder(*this));
  const CosObj owner = current->resourceOwner;
  ASInt32 pageNumber = -1;
  if (CosObjGetType(owner) == CosDict) {
    const CosObj type = CosDictGetByString(owner, "Type");
    // A failed page lookup is treated like an owner that is not a page: the number stays -1 and
    // the group type becomes Unknown. Page number 0 is valid and passes the test below.
    if (CosObjGetType(type) == CosName && CosNameValue(type) == ASAtomFromString("Page") &&
        ASCatchToCode([&] { pageNumber = PDPageNumFromCosObj(owner); }) != 0)
      pageNumber = -1;
  }
  if (pageNumber != -1) {
    Put(info, "Metadata", MakeObjectMetadataValue(owner));
    PutText(info, "GroupType", "PDFPage");
    Put(info, "PageNum", CPOSObject(static_cast<double>(pageNumber)));
  } else {
    PutText(info, "GroupType", "Unknown");
  }
  AttachGroupMetadata(info);
}
