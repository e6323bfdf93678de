// Document XMP metadata (the catalog's Metadata packet kept as one toolkit object per document,
// its identifiers, saving and the PDMetadata operations) and its synchronisation with the
// information dictionary.
#pragma once

#include <string>

#include "document/pd_doc.h"
#include "editing/pde_services.h"
#include "frame/xmp/morva_xmp.h"
#include "support/core/as_functable.h"

constexpr ASErrorCode kPDMetadataErrNotXMP = 0x40120000;
constexpr ASErrorCode kPDMetadataErrSyntax = 0x40120001;
constexpr ASErrorCode kPDMetadataErrCreate = 0x40120002;
constexpr ASErrorCode kPDMetadataErrInternal = 0x40120003;

using PDXMP = TMorvaMeta<std::string>;

// ---- The PDMetadata function table (entries 1 to 11) ----
ASText PDDocGetXMPText(PDDoc doc);
void PDDocSetXMPText(PDDoc doc, ASText text);
// True when the dictionary or stream has a Metadata stream; with text, a new text object of it.
ASBool CosObjGetXMPText(CosObj obj, ASText* text);
void CosObjSetXMPText(CosObj obj, ASText text);
void PDDocCalculateMetadata(PDDoc doc);
// As the two above, for a marked-content container's property dictionary; the setter gives a
// container without one an empty direct dictionary.
ASBool PDEContainerGetXMPText(PDEContainer container, ASText* text);
void PDEContainerSetXMPText(PDEContainer container, PDDoc doc, ASText text);
ASText PDDocGetXMPProperty(PDDoc doc, ASText nameSpace, ASText path);
void PDDocSetXMPProperty(PDDoc doc, ASText nameSpace, ASText prefix, ASText path, ASText value);
ASText PDDocGetXMPKeywords(PDDoc doc);
void PDDocMergeXMPKeywords(PDDoc doc);
// The operation at a selector of "PDMetadata", or null.
ASFuncTableProc PDMetadataTableEntry(ASUns32 selector);
// The Info operations at their "PDModel" selectors (105, 512, 513), or null.
ASFuncTableProc PDMetadataPDModelEntry(ASUns32 selector);

// ---- Internal operations ----
// Borrowed: the document's XMP object, made on first use (from Metadata, else from Info).
PDXMP& PDDocGetXMP(PDDoc doc);
// The same, then the identifiers and format are given.
PDXMP& PDDocGetXMPWithIDs(PDDoc doc, ASBool withIDs);
void PDDocSetXMPMetadataDate(PDDoc doc, const ASTimeRec* date);
ASBool PDDocGetXMPMetadataDate(PDDoc doc, ASTimeRec* date);
void PDDocUpdateXMPForSave(PDDoc doc, ASBool padded, ASInt32 padding, ASBool leaveUnencrypted);
// The serialised document XMP for clients (unpadded, "\r\n").
std::string XMPSerialize(const PDXMP& xmp);
// A new indirect Metadata stream of the packet in the document.
CosObj XMPMakeMetadataStream(const std::string& packet, PDDoc doc, ASBool padded, ASInt32 padding,
                             ASBool leaveUnencrypted);
// Whether the security handler leaves metadata in the clear (EncryptMetadata false).
ASBool PDDocMetadataLeftUnencrypted(PDDoc doc);

// ---- Information dictionary and XMP ----
ASUns8 PDDocSetInfo(PDDoc doc, const char* key, const char* value, ASInt32 length);
// The XMP's value of an Info key as PDF text: its full length, at most length - 1 bytes and a
// zero in the buffer; 0 when the XMP supplies none.
ASInt32 PDDocGetInfoFromXMP(PDDoc doc, const char* key, char* buffer, ASInt32 length,
                            ASBool infoFirst);
ASAtom PDDocGetTrapped(PDDoc doc);
void PDDocSetTrapped(PDDoc doc, ASAtom trapped);
void PDDocCopyXMPToInfo(PDDoc doc);
void PDDocRebuildInfoFromXMP(PDDoc doc);
void PDDocCopyInfoToXMP(PDDoc doc);
void PDDocBuildXMPFromInfo(PDDoc doc);
ASBool PDDocInfoNewerThanXMP(PDDoc doc);
// The XMP's value of an Info key as UTF-8 (date keys as PDF dates).
ASBool PDDocGetXMPValue(PDDoc doc, const char* key, std::string* value);
void PDDocFreeXMP(PDDoc doc);

// Namespaces.
inline constexpr const char* kXMPNamespaceXMP = "http://ns.adobe.com/xap/1.0/";
inline constexpr const char* kXMPNamespaceMM = "http://ns.adobe.com/xap/1.0/mm/";
inline constexpr const char* kXMPNamespacePDF = "http://ns.adobe.com/pdf/1.3/";
inline constexpr const char* kXMPNamespacePDFX = "http://ns.adobe.com/pdfx/1.3/";
