// The metadata block of the document setup and the page-box pdfmarks of the page setup.
#include "postscript/job/ps_metadata.h"

#include <memory>
#include <string>

#include "postscript/job/ps_job_stages.h"
#include "support/streams/as_stm_formatter.h"

namespace {

// The document's XMP is copied, adjusted for the job, serialized and written as a pdfmark stream
// object, which a further mark then attaches. PSEmitDocMetadata drives this and uses the
// controller's metadataState to do it once per job. PSEmitMetadataStream tries the plain packet
// first and falls back to the toolkit when that yields nothing. The page-box mark stands apart and
// shares no state with the rest.
constexpr const char* kDublinCore = "http://purl.org/dc/elements/1.1/";
constexpr const char* kPacketEnd = "% &end XMP packet& %";

}  // namespace

// All three dates get the same value; with a null date those in the copy stay as they were.
void PSPrepareMetadata(const ASTimeRec* date, PDXMP& xmp, const char* keywords, ASBool eps) {
  if (date) {
    const MorvaDateTime when = XMPDateFromASDate(*date);
    for (const char* key : {"ModifyDate", "MetadataDate", "CreateDate"})
      xmp.SetProperty_Date(kXMPNamespaceXMP, key, when, 0);
  }
  xmp.SetProperty(kDublinCore, "format", eps ? "application/eps" : "application/postscript", 0);
  xmp.DeleteProperty(kXMPNamespacePDF, "Producer");
  xmp.DeleteProperty(kXMPNamespacePDF, "Trapped");
  if (keywords && *keywords) xmp.SetProperty(kXMPNamespaceXMP, "Keywords", keywords, 0);
}

// A false result can come after some changes were already made, so the caller must drop the object
// and start again from a fresh copy.
bool PSPreparePlainMetadata(const ASTimeRec* date, PDPlainXMP& xmp, const char* keywords,
                            ASBool eps) {
  if (date) {
    const MorvaDateTime when = XMPDateFromASDate(*date);
    for (const char* key : {"ModifyDate", "MetadataDate", "CreateDate"})
      if (!xmp.SetDate(kXMPNamespaceXMP, key, when)) return false;
  }
  if (!xmp.SetText(kDublinCore, "format", eps ? "application/eps" : "application/postscript"))
    return false;
  xmp.Delete(kXMPNamespacePDF, "Producer");
  xmp.Delete(kXMPNamespacePDF, "Trapped");
  // xmp:Keywords stands for dc:subject in the toolkit.
  return !(keywords && *keywords);
}

ASInt32 PSEmitMetadataStream(const char* name, PDDoc doc, const ASTimeRec* date, ASBool eps,
                             ASStm stm) {
  // Only a document that carries metadata of its own has any to pass on.
  if (!CosObjGetXMPText(CosDocGetRoot(PDDocGetCosDoc(doc)), nullptr)) return 0;
  std::string packet;
  // A plain packet is changed and written without loading the toolkit, as the toolkit would.
  if (std::unique_ptr<PDPlainXMP> plain = PDDocGetPlainXMP(doc))
    if (PSPreparePlainMetadata(date, *plain, nullptr, eps)) packet = plain->Serialize();
  // An empty packet is the signal for the fallback: there was no plain form, a change to it was
  // refused, or it serialized to nothing.
  if (packet.empty()) {
    // A copy: the job never changes the document's own metadata.
    PDXMP xmp(XMPSerialize(PDDocGetXMP(doc)));
    const ASErrorCode failed = ASCatchToCode([&] {
      PSPrepareMetadata(date, xmp, nullptr, eps);
      xmp.SerializeToBuffer(&packet, kMorvaSerializeUnpadded, "\n", nullptr, 0, 0);
    });
    // Whatever code the toolkit raised is replaced by this one, so callers see a single metadata
    // error.
    if (failed) ASRaise(kPDMetadataErrCreate);
  }
  // Tested before the first byte is written, so a skipped packet leaves no half-open object: 65535
  // bytes still go out, 65536 give 0.
  if (packet.empty() || packet.size() > kPSMetadataMaxBytes) return 0;
  ASStmPrintf(stm, "[/_objdef %s /type /stream /OBJ PDFMark5\n", name);
  // The mark announces the exact byte count and the end marker, so the packet must follow
  // unaltered and the same marker must close it.
  ASStmPrintf(stm, "[%s %d (%s) ReadByPDFMark5\n", name, static_cast<ASInt32>(packet.size()),
              kPacketEnd);
  ASStmPutBytes(stm, packet.data(), static_cast<uint32_t>(packet.size()));
  ASStmPrintf(stm, "\n\n%s\n\n", kPacketEnd);
  ASStmPrintf(stm,
              "[%s 2 dict begin /Type /Metadata def /Subtype /XML def currentdict end /PUT "
              "PDFMark5\n",
              name);
  return 1;
}

void PSEmitDocMetadata(PDPrintController controller, const ASTimeRec* date) {
  if (controller->metadataState != 0) return;
  // Set before anything is written, so a raise further down does not lead to a second attempt.
  controller->metadataState = 1;
  PDPrintClient* client = controller->client;
  ASStm stm = controller->stream;
  ASStmPutString(stm, "\n[/NamespacePush PDFMark5\n");
  if (client->params->eps) {
    const char* name = "{Metadata_In_EPS}";
    if (PSEmitMetadataStream(name, client->doc, date, 1, stm)) {
      ASStmPrintf(stm, "[/Document 1 dict begin /Metadata %s def currentdict end /BDC PDFMark5\n",
                  name);
      // State 2 records that a BDC was opened and still needs its closing mark; it is reached only
      // for EPS and only when the stream was written.
      controller->metadataState = 2;
    }
  } else {
    const char* name = "{Metadata_In_PS}";
    if (PSEmitMetadataStream(name, client->doc, date, 0, stm))
      ASStmPrintf(stm, "[{Catalog} %s /Metadata PDFMark5\n", name);
  }
  ASStmPutString(stm, "[/NamespacePop PDFMark5\n\n");
}

void PSEmitPageBoxMark(const ASFixedRect* box, const char* boxName, ASStm stm) {
  // The where test skips the mark on interpreters that do not define pdfmark; pop discards the
  // dictionary that where leaves on the stack.
  ASStmPrintf(stm, "\n/pdfmark where {pop [ {ThisPage} 1 dict begin /%s [ ", boxName);
  // The coordinates go as raw ASFixed values to %f, so 0x00480000 stands for 72.
  ASStmPrintf(stm, " %f %f %f %f ] def currentdict end /PUT pdfmark } if\n", box->left, box->bottom,
              box->right, box->top);
}
