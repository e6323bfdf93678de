// The PDMetadata operations: the document's and single objects' XMP text, single properties,
// and the keyword list kept both as pdf Keywords and as xmp Keywords.
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "document/pd_metadata_private.h"
#include "document/pd_neighbours.h"
#include "document/pd_perm.h"
#include "document/pd_xmp_plain.h"
#include "images/xmp_toolkit/xmp_toolkit.h"
#include "support/core/as_atoms.h"
#include "support/notify/as_notify.h"

using namespace pdxmp;

namespace {

// Carries metadata between client text objects and the toolkit: arguments come in through UTF8,
// which raises on null, and results leave through NewText. Document operations work on the object
// that PDDocGetXMP holds, while those on a single dictionary or stream parse its packet into a
// temporary object. PDDocSetXMPText, CosObjSetXMPText and PDDocSetXMPProperty check the modify
// permission before they change anything. The container functions find the property dictionary and
// pass it to the CosObj functions. Clients reach the operations by selector through the two lookup
// functions at the end.
ASText NewText(const std::string& utf8) { return XMPTextFromUTF8(utf8); }

std::string UTF8(ASText text) {
  if (!text) ASRaise(kASErrBadParm);
  return XMPUTF8FromText(text);
}

// A dictionary or a stream's dictionary; null for anything else.
CosObj MetadataHolder(CosObj obj) {
  const CosType type = CosObjGetType(obj);
  if (type == CosDict) return obj;
  if (type == CosStream) return CosStreamDict(obj);
  return CosNewNull();
}

// The items of xmp Keywords, in order.
std::vector<std::string> KeywordItems(const PDXMP& xmp) {
  std::vector<std::string> items;
  const int32_t n = xmp.CountArrayItems(kXMPNamespaceXMP, "Keywords");
  // Toolkit arrays count from 1, so an array of three items is read at 1, 2 and 3.
  for (int32_t i = 1; i <= n; ++i) {
    std::string item;
    if (xmp.GetArrayItem(kXMPNamespaceXMP, "Keywords", i, &item, nullptr))
      items.push_back(std::move(item));
  }
  return items;
}

std::set<std::string> KeywordSet(const PDXMP& xmp) {
  const std::vector<std::string> items = KeywordItems(xmp);
  // The set drops order and repeats, which suits its one use, comparing two lists: "a, b" and "b,
  // a" count as equal.
  return std::set<std::string>(items.begin(), items.end());
}

void AppendKeywords(PDXMP& xmp, const std::vector<std::string>& items) {
  for (const std::string& item : items)
    xmp.AppendArrayItem(kXMPNamespaceXMP, "Keywords", kMorvaArrayUnordered, item.c_str(), 0);
}

std::string MergedKeywords(PDXMP& xmp) {
  std::string pdf;
  xmp.GetProperty(kXMPNamespacePDF, "Keywords", &pdf, nullptr);
  // The pdf text is split inside a scratch object, so the document's own keyword array is not
  // touched.
  PDXMP split(nullptr, 0);
  TMorvaUtils::SeparateArrayItems(&split, kXMPNamespaceXMP, "Keywords", 0, pdf.c_str());
  // When both sides hold the same words the pdf text is returned as written, with its order and
  // separators. For pdf "a, b" and xmp items b and a, the result is "a, b".
  if (KeywordSet(split) == KeywordSet(xmp)) return pdf;
  PDXMP joined(nullptr, 0);
  // An absent pdf text adds no empty first item.
  if (!pdf.empty()) AppendKeywords(joined, {pdf});
  // The pdf text went in whole as one item and the xmp items follow it. For pdf "a, b" and xmp
  // items b and c, joined holds three items: "a, b", b and c.
  AppendKeywords(joined, KeywordItems(xmp));
  std::string merged;
  TMorvaUtils::CatenateArrayItems(joined, kXMPNamespaceXMP, "Keywords", nullptr, nullptr, 0,
                                  &merged);
  return merged;
}

}  // namespace

ASText PDDocGetXMPText(PDDoc doc) { return NewText(XMPSerialize(PDDocGetXMP(doc))); }

void PDDocSetXMPText(PDDoc doc, ASText text) {
  PDDocValidate(doc);
  PDDocCheckPermOrRaise(doc, kPermObjDocument, kPermOpModify);
  PDDocStartXMPToolkit();
  Guard(kPDMetadataErrCreate, [&] {
    const std::string packet = UTF8(text);
    auto fresh = std::make_unique<PDXMP>(packet);
    if (fresh->Empty()) ASRaise(kPDMetadataErrCreate);
    // The old object is freed only now, after the new text has parsed and proved not empty, so bad
    // text leaves the document's XMP as it was.
    PDDocFreeXMP(doc);
    doc->xmp = fresh.release();
    // Info is rebuilt from the object in the slot, so this has to follow the assignment above.
    PDDocRebuildInfoFromXMP(doc);
  });
  // Reached only on success; a raise inside Guard skips the notification.
  Notify_DocDidSetXMPMetadata(doc, text);
}

ASBool CosObjGetXMPText(CosObj obj, ASText* text) {
  const CosObj holder = MetadataHolder(obj);
  if (CosObjGetType(holder) != CosDict) return 0;
  const CosObj stream = CosDictGet(holder, ASAtomFromString("Metadata"));
  if (CosObjGetType(stream) != CosStream) return 0;
  // A null text asks only whether a Metadata stream exists. The packet is then neither read nor
  // parsed, so even a malformed one answers 1.
  if (text) {
    *text = Guard(kPDMetadataErrCreate, [&] {
      const std::string packet = ReadStream(stream);
      PDDocStartXMPToolkit();
      const PDXMP xmp(packet);
      return NewText(XMPSerialize(xmp));
    });
  }
  return 1;
}

void CosObjSetXMPText(CosObj obj, ASText text) {
  const CosObj holder = MetadataHolder(obj);
  if (CosObjGetType(holder) != CosDict) ASRaise(kASErrBadParm);
  PDDoc doc = PDDocFromCosDoc(CosObjGetDoc(obj));
  PDDocCheckPermOrRaise(doc, kPermObjDocument, kPermOpModify);
  const std::string packet = UTF8(text);
  PDDocStartXMPToolkit();
  Guard(kPDMetadataErrNotXMP, [&] {
    // This object serves only as a test and is thrown away. Testing here makes unusable text raise
    // kPDMetadataErrNotXMP, where a parse error in XMPMakeMetadataStream would raise
    // kPDMetadataErrInternal.
    if (PDXMP(packet).Empty()) ASRaise(kPDMetadataErrNotXMP);
  });
  const CosObj stream = XMPMakeMetadataStream(packet, doc, 0, 0, PDDocMetadataLeftUnencrypted(doc));
  CosDictPut(holder, ASAtomFromString("Metadata"), stream);
  Notify_CosObjDidSetXMPMetadata(obj, text);
}

// Only sends the notification; any recalculation is up to those who listen for it.
void PDDocCalculateMetadata(PDDoc doc) { Notify_DocMetadataChanged(doc); }

ASBool PDEContainerGetXMPText(PDEContainer container, ASText* text) {
  CosObj dict = CosNewNull();
  ASBool isInline = 0;
  if (!PDEditing().containerGetDict(container, &dict, &isInline)) return 0;
  return CosObjGetXMPText(dict, text);
}

void PDEContainerSetXMPText(PDEContainer container, PDDoc doc, ASText text) {
  PDDocValidate(doc);
  CosObj dict = CosNewNull();
  ASBool isInline = 0;
  if (!PDEditing().containerGetDict(container, &dict, &isInline)) {
    // CosObjSetXMPText raises when it is given neither a dictionary nor a stream, so a container
    // without one gets its dictionary first.
    dict = CosNewDict(doc->cosDoc, 0);
    PDEditing().containerSetDict(container, doc->cosDoc, dict, 1);
  }
  CosObjSetXMPText(dict, text);
}

ASText PDDocGetXMPProperty(PDDoc doc, ASText nameSpace, ASText path) {
  PDXMP& xmp = PDDocGetXMP(doc);
  const std::string ns = UTF8(nameSpace), name = UTF8(path);
  std::string value;
  // The found flag is ignored, so an absent property raises nothing and the caller gets whatever
  // value holds, which starts empty.
  Guard(kPDMetadataErrNotXMP, [&] { xmp.GetProperty(ns.c_str(), name.c_str(), &value, nullptr); });
  return NewText(value);
}

void PDDocSetXMPProperty(PDDoc doc, ASText nameSpace, ASText prefix, ASText path, ASText value) {
  PDDocValidate(doc);
  PDDocCheckPermOrRaise(doc, kPermObjDocument, kPermOpModify);
  PDXMP& xmp = PDDocGetXMP(doc);
  const std::string ns = UTF8(nameSpace), pre = UTF8(prefix), name = UTF8(path), v = UTF8(value);
  Guard(kPDMetadataErrNotXMP, [&] {
    // The namespace is registered before the property is touched, so that a path using the prefix
    // can be resolved.
    PDXMP::RegisterNamespace(ns.c_str(), pre.c_str(), nullptr);
    // An empty value deletes the property, so this function cannot store an empty string.
    if (v.empty())
      xmp.DeleteProperty(ns.c_str(), name.c_str());
    else
      xmp.SetProperty(ns.c_str(), name.c_str(), v.c_str(), 0);
  });
}

ASText PDDocGetXMPKeywords(PDDoc doc) {
  PDXMP& xmp = PDDocGetXMP(doc);
  // Only computes the merged text; both stored lists stay as they are, unlike in
  // PDDocMergeXMPKeywords.
  return NewText(Guard(kPDMetadataErrInternal, [&] { return MergedKeywords(xmp); }));
}

void PDDocMergeXMPKeywords(PDDoc doc) {
  PDXMP& xmp = PDDocGetXMP(doc);
  Guard(kPDMetadataErrInternal, [&] {
    // Must come before the deletions, because it reads both lists; the other way round the xmp
    // items would be lost.
    const std::string merged = MergedKeywords(xmp);
    xmp.DeleteProperty(kXMPNamespaceXMP, "Keywords");
    // With no keywords on either side both properties go, so no empty array or empty text stays
    // behind.
    if (merged.empty()) {
      xmp.DeleteProperty(kXMPNamespacePDF, "Keywords");
      return;
    }
    PDXMP split(nullptr, 0);
    TMorvaUtils::SeparateArrayItems(&split, kXMPNamespaceXMP, "Keywords", 0, merged.c_str());
    // Appending works as a replacement only because the old array was deleted above; otherwise the
    // merged items would follow the old ones.
    AppendKeywords(xmp, KeywordItems(split));
    xmp.SetProperty(kXMPNamespacePDF, "Keywords", merged.c_str(), 0);
  });
}

ASFuncTableProc PDMetadataTableEntry(ASUns32 selector) {
  // The selector numbers are what callers look operations up by, so an entry must keep its number.
  // Selectors outside 1 to 11, such as 0 or 12, give null.
  switch (selector) {
    case 1:
      return ASFuncTableProcOf(&PDDocGetXMPText);
    case 2:
      return ASFuncTableProcOf(&PDDocSetXMPText);
    case 3:
      return ASFuncTableProcOf(&CosObjGetXMPText);
    case 4:
      return ASFuncTableProcOf(&CosObjSetXMPText);
    case 5:
      return ASFuncTableProcOf(&PDDocCalculateMetadata);
    case 6:
      return ASFuncTableProcOf(&PDEContainerGetXMPText);
    case 7:
      return ASFuncTableProcOf(&PDEContainerSetXMPText);
    case 8:
      return ASFuncTableProcOf(&PDDocGetXMPProperty);
    case 9:
      return ASFuncTableProcOf(&PDDocSetXMPProperty);
    case 10:
      return ASFuncTableProcOf(&PDDocGetXMPKeywords);
    case 11:
      return ASFuncTableProcOf(&PDDocMergeXMPKeywords);
    default:
      return nullptr;
  }
}

ASFuncTableProc PDMetadataPDModelEntry(ASUns32 selector) {
  // These selectors belong to another table and are not contiguous; any other number gives null.
  switch (selector) {
    case 105:
      return ASFuncTableProcOf(&PDDocSetInfo);
    case 512:
      return ASFuncTableProcOf(&PDDocGetTrapped);
    case 513:
      return ASFuncTableProcOf(&PDDocSetTrapped);
    default:
      return nullptr;
  }
}
