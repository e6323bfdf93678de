// The document's XMP object: made from the catalog's Metadata packet or from Info, given its
// identifiers and format, dated, and written back as a new Metadata stream for a save.
#include <cstdio>
#include <memory>

#include "cos/cos_streams.h"
#include "document/pd_metadata_private.h"
#include "document/pd_xmp_plain.h"
#include "images/xmp_toolkit/xmp_toolkit.h"
#include "support/core/as_atoms.h"
#include "support/core/as_guid.h"
#include "support/streams/as_stm_adaptor.h"

namespace pdxmp {

namespace {

// Keeps one toolkit object per document in doc->xmp and builds it on first use: PDDocGetXMPWithIDs
// returns the held object, else parses the catalog's packet, else falls back to Info. The metadata
// date functions reach the object through PDDocGetXMP, so even a read may parse, build or raise.
// Saving runs the other way: PDDocUpdateXMPForSave renews the identifiers, copies values to Info,
// serialises the object and enters a new stream in the catalog. Guard turns toolkit exceptions
// into this library's error codes.
constexpr size_t kMaxPacket = 64u << 20;

// "uuid:" and the identifier's text, or empty when no identifier could be made.
std::string NewUUIDText() {
  ASGuid g{};
  if (!ASGuidCreate(&g)) return {};
  // The text takes 5 characters for the prefix and 36 for the identifier (32 hex digits and 4
  // hyphens), so 41 and the closing zero fit in 64.
  char text[64];
  std::snprintf(text, sizeof text, "uuid:%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g.data1,
                g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4],
                g.data4[5], g.data4[6], g.data4[7]);
  return text;
}

void SetNewInstanceID(PDXMP& xmp) {
  const std::string id = NewUUIDText();
  // When no identifier could be made, the InstanceID already in the XMP stays; otherwise it is
  // overwritten, unlike the values that go through SetWhenAbsent.
  if (!id.empty())
    Guard(kPDMetadataErrInternal,
          [&] { xmp.SetProperty(kXMPNamespaceMM, "InstanceID", id.c_str(), 0); });
}

// The catalog's Metadata: null when there is none; anything but a stream is a syntax error.
CosObj CatalogMetadata(PDDoc doc) {
  const CosObj root = CosDocGetRoot(doc->cosDoc);
  if (CosObjGetType(root) != CosDict) return CosNewNull();
  const CosObj metadata = CosDictGet(root, ASAtomFromString("Metadata"));
  const CosType type = CosObjGetType(metadata);
  if (type == CosNull) return metadata;
  // PDDocGetXMPWithIDs calls this outside any catch, so a Metadata of the wrong type fails the
  // whole request instead of falling back to Info.
  if (type != CosStream) ASRaise(kPDMetadataErrSyntax);
  return metadata;
}

void RegisterPDFX() { PDXMP::RegisterNamespace(kXMPNamespacePDFX, "pdfx", nullptr); }

// Builds the document's XMP from its Metadata packet; false when it cannot.
bool BuildFromStream(PDDoc doc, CosObj stream) {
  const ASErrorCode code = ASCatchToCode([&] {
    const std::string packet = ReadStream(stream);
    Guard(kPDMetadataErrCreate, [&] {
      auto xmp = std::make_unique<PDXMP>(packet);
      if (xmp->Empty()) ASRaise(kPDMetadataErrCreate);
      RegisterPDFX();
      // The object goes into the slot before the Info comparison below, because those calls are
      // handed only the document.
      doc->xmp = xmp.release();
    });
    if (PDDocInfoNewerThanXMP(doc)) PDDocCopyInfoToXMP(doc);
  });
  // The failure may come after the slot was filled, while Info was being copied in. Freeing here
  // empties the slot, so the caller can build from Info.
  if (code) PDDocFreeXMP(doc);
  return code == 0;
}

}  // namespace

CosObj AcquireInfo(PDDoc doc) {
  CosObj info = CosDocGetInfoDict(doc->cosDoc);
  // Any value but null is returned as it stands, whatever its type; only a null leads to a new
  // dictionary.
  if (CosObjGetType(info) != CosNull) return info;
  info = CosNewDict(doc->cosDoc, 1);
  CosDocSetInfoDict(doc->cosDoc, info);
  return info;
}

std::string ReadStream(CosObj stream) {
  ASStm stm = CosStreamOpenStm(stream, kCosOpenDecoded);
  if (!stm) ASRaise(kPDMetadataErrSyntax);
  std::string data;
  char piece[1024];
  // A raise is held as a code until the stream is closed, then raised again, so a failed read does
  // not leak the stream.
  const ASErrorCode code = ASCatchToCode([&] {
    for (uint32_t n; (n = ASStmRead(piece, 1, sizeof piece, stm)) > 0;) {
      // Tested before the append, so data never grows past the limit: with 67108864 bytes held,
      // one more byte raises.
      if (data.size() + n > kMaxPacket) ASRaise(kPDMetadataErrSyntax);
      data.append(piece, n);
    }
  });
  ASStmClose(stm);
  if (code) ASRaise(code);
  return data;
}

void SetWhenAbsent(PDXMP& xmp, const char* nameSpace, const char* path, const char* value) {
  Guard(kPDMetadataErrInternal, [&] {
    // With null outputs the call only asks whether the property exists, so an existing value is
    // kept even when it is empty.
    if (!xmp.GetProperty(nameSpace, path, nullptr, nullptr))
      xmp.SetProperty(nameSpace, path, value, 0);
  });
}

}  // namespace pdxmp

using namespace pdxmp;

PDXMP& PDDocGetXMPWithIDs(PDDoc doc, ASBool withIDs) {
  PDDocValidate(doc);
  PDDocStartXMPToolkit();
  if (!Held(doc)) {
    const CosObj metadata = CatalogMetadata(doc);
    if (CosObjGetType(metadata) != CosStream || !BuildFromStream(doc, metadata)) {
      // Last resort, reached when there is no packet or it could not be used. If this fails too, a
      // partly built object is dropped so that the next call starts afresh.
      if (ASCatchToCode([&] { PDDocBuildXMPFromInfo(doc); })) {
        PDDocFreeXMP(doc);
        ASRaise(kPDMetadataErrCreate);
      }
    }
  }
  PDXMP& xmp = *Held(doc);
  if (withIDs) {
    const std::string id = NewUUIDText();
    // DocumentID is given once and then kept, while the InstanceID below is renewed on every call
    // with withIDs set.
    if (!id.empty()) SetWhenAbsent(xmp, kXMPNamespaceMM, "DocumentID", id.c_str());
    SetNewInstanceID(xmp);
    SetWhenAbsent(xmp, kXMPNamespaceXMP, "Format", "application/pdf");
  }
  return xmp;
}

PDXMP& PDDocGetXMP(PDDoc doc) { return PDDocGetXMPWithIDs(doc, 0); }

void PDDocFreeXMP(PDDoc doc) {
  delete Held(doc);
  // The null makes the next PDDocGetXMP build a new object. References handed out earlier are dead
  // from here on.
  doc->xmp = nullptr;
}

void PDDocSetXMPMetadataDate(PDDoc doc, const ASTimeRec* date) {
  // Checked first, so a null date raises before any XMP is built for the document.
  if (!date) ASRaise(kASErrBadParm);
  PDXMP& xmp = PDDocGetXMP(doc);
  Guard(kPDMetadataErrInternal, [&] {
    xmp.SetProperty_Date(kXMPNamespaceXMP, "MetadataDate", XMPDateFromASDate(*date), 0);
  });
}

ASBool PDDocGetXMPMetadataDate(PDDoc doc, ASTimeRec* date) {
  PDXMP& xmp = PDDocGetXMP(doc);
  MorvaDateTime d{};
  bool found = false;
  // Guard is not used here because a toolkit error while reading the date means "no date" and
  // gives 0. The library's own raises still pass through.
  try {
    found = xmp.GetProperty_Date(kXMPNamespaceXMP, "MetadataDate", &d, nullptr);
  } catch (const _ASExceptionInfo&) {
    throw;
  } catch (...) {
    return 0;
  }
  if (found && date) *date = ASDateFromXMPDate(d);
  return found;
}

std::string XMPSerialize(const PDXMP& xmp) {
  std::string packet;
  Guard(kPDMetadataErrCreate,
        [&] { xmp.SerializeToBuffer(&packet, kMorvaSerializeText, "\r\n", nullptr, 0, 0); });
  return packet;
}

ASBool PDDocMetadataLeftUnencrypted(PDDoc doc) {
  const CosObj encrypt = CosDocGetEncryptDict(doc->cosDoc);
  if (CosObjGetType(encrypt) != CosDict) return 0;
  const CosObj flag = CosDictGet(encrypt, ASAtomFromString("EncryptMetadata"));
  // Only an explicit false counts. A missing flag, or one that is not a boolean, gives 0, as does
  // a document without an encryption dictionary.
  return CosObjGetType(flag) == CosBoolean && !CosBooleanValue(flag);
}

CosObj XMPMakeMetadataStream(const std::string& packet, PDDoc doc, ASBool padded, ASInt32 padding,
                             ASBool leaveUnencrypted) {
  std::string bytes;
  Guard(kPDMetadataErrInternal, [&] {
    // The packet is parsed again and written out anew, so the stream gets the padding asked for
    // here however the caller's text was laid out.
    const PDXMP fresh(packet);
    fresh.SerializeToBuffer(&bytes, padded ? kMorvaSerializePadded : kMorvaSerializeUnpadded, "\n",
                            nullptr, 0, static_cast<uint32_t>(padding > 0 ? padding : 0));
  });
  // The limit matches the one in ReadStream, so the decoded packet can be read back, and it keeps
  // the size casts below well within 32 bits.
  if (bytes.size() > kMaxPacket) ASRaise(kPDMetadataErrInternal);
  CosDoc cosDoc = doc->cosDoc;
  const CosObj dict = CosNewDict(cosDoc, 0);
  CosDictPut(dict, ASAtomFromString("Type"), CosNewNameFromString(cosDoc, 0, "Metadata"));
  CosDictPut(dict, ASAtomFromString("Subtype"), CosNewNameFromString(cosDoc, 0, "XML"));
  // The identity crypt filter keeps the packet in the clear wherever crypt filters exist (V 4
  // and above); older handlers have no way to leave one stream unencrypted.
  const CosObj encrypt = CosDocGetEncryptDict(cosDoc);
  const CosObj version =
      CosObjGetType(encrypt) == CosDict ? CosDictGet(encrypt, ASAtomFromString("V")) : CosNewNull();
  if (leaveUnencrypted && CosObjGetType(version) == CosInteger && CosIntegerValue(version) >= 4) {
    const CosObj filters = CosNewArray(cosDoc, 0, 1);
    CosArrayInsert(filters, 0, CosNewNameFromString(cosDoc, 0, "Crypt"));
    CosDictPut(dict, ASAtomFromString("Filter"), filters);
  }
  ASStm source = ASMemStmOpenRead(bytes.data(), static_cast<int32_t>(bytes.size()));
  if (!source) ASRaise(kASErrNoMemory);
  CosObj stream{};
  const ASErrorCode code = ASCatchToCode([&] {
    stream = CosNewStream(cosDoc, 1, source, 0, 0, dict, CosNewNull(),
                          static_cast<ASInt32>(bytes.size()));
  });
  ASStmClose(source);
  if (code) ASRaise(code);
  return stream;
}

void PDDocUpdateXMPForSave(PDDoc doc, ASBool padded, ASInt32 padding, ASBool leaveUnencrypted) {
  PDXMP& xmp = PDDocGetXMPWithIDs(doc, 1);
  SetNewInstanceID(xmp);
  // Unpadded output ignores the amount asked for, and padded output without a positive amount gets
  // the default: (1, 0) gives 2048, (1, 500) stays 500 and (0, 500) gives 0.
  if (!padded)
    padding = 0;
  else if (padding < 1)
    padding = 2048;
  // A failure to bring Info up to date is swallowed, so it does not stop the metadata from being
  // written.
  ASCatchToCode([&] { PDDocCopyXMPToInfo(doc); });
  const CosObj stream =
      XMPMakeMetadataStream(XMPSerialize(xmp), doc, padded, padding, leaveUnencrypted);
  const CosObj root = CosDocGetRoot(doc->cosDoc);
  if (CosObjGetType(root) != CosDict) ASRaise(kPDMetadataErrSyntax);
  // The catalog is changed last, so a raise while the stream is being made leaves the old Metadata
  // entry in place.
  CosDictPut(root, ASAtomFromString("Metadata"), stream);
}
