// The page setup: page comment and boxes, plate colour, page-level resources, the page save and
// the client's placement of the page.
#include "postscript/job/ps_page_setup.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "document/pd_page.h"
#include "document/pd_page_label.h"
#include "frame/core/core_globals.h"
#include "imaging/draw/pd_draw.h"
#include "postscript/job/ps_doc_header.h"
#include "postscript/job/ps_job_stages.h"
#include "postscript/job/ps_port_procs.h"
#include "postscript/job/ps_res_tree.h"
#include "support/notify/as_notify.h"
#include "support/streams/as_stm_formatter.h"
#include "support/text/as_text.h"

namespace {

bool IsPlain(const std::string& label) {
  if (label.empty()) return false;
  return std::all_of(label.begin(), label.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// The text of a string or name object; false for other kinds.
bool TextOf(CosObj obj, std::string* text) {
  const CosType type = CosObjGetType(obj);
  if (type == CosString) {
    ASInt32 length = 0;
    const char* bytes = CosStringValue(obj, &length);
    text->assign(bytes, static_cast<size_t>(std::max<ASInt32>(length, 0)));
    return true;
  }
  if (type == CosName) {
    *text = CosNameValueAsString(obj);
    return true;
  }
  return false;
}

std::string PageLabel(PDDoc doc, CosObj pageDict, ASInt32 pageIndex) {
  const CosObj separation = CosDictGetByString(pageDict, "SeparationInfo");
  if (CosObjGetType(separation) == CosDict) {
    std::string colorant;
    if (TextOf(CosDictGetByString(separation, "DeviceColorant"), &colorant)) {
      const size_t colon = colorant.rfind(':');
      return colon == std::string::npos ? colorant : colorant.substr(colon + 1);
    }
  }
  ASText text = ASTextNew();
  std::string label;
  const ASErrorCode error = ASCatchToCode([&] {
    PDDocGetPageLabelText(doc, pageIndex, text);
    label = ASTextGetEncoded(text, CoreGetHostEncoding());
  });
  ASTextDestroy(text);
  if (error != 0) ASRaise(error);
  if (label.size() > static_cast<size_t>(kPSPageLabelMax)) label.resize(kPSPageLabelMax);
  return label;
}

bool AnyClip(const PDPrintParams* params) {
  return std::any_of(std::begin(params->clipRect), std::end(params->clipRect),
                     [](ASFixed v) { return v != 0; });
}

ASFixedRect Intersect(ASFixedRect a, const ASFixedRect& b) {
  a.left = std::max(a.left, b.left);
  a.bottom = std::max(a.bottom, b.bottom);
  a.right = std::min(a.right, b.right);
  a.top = std::min(a.top, b.top);
  return a;
}

double Real(ASFixed v) { return static_cast<double>(v) / 65536.0; }

// A value of plain printable bytes stays as it is; anything else would let document text start
// a line of PostScript, so it goes as a DSC string.
void PutPlateColor(ASStm stm, const std::string& value) {
  ASStmPutString(stm, "%%PlateColor: ");
  const bool plain = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x21 && byte <= 0x7E;
  });
  if (plain)
    ASStmPutBytes(stm, value.data(), static_cast<uint32_t>(value.size()));
  else
    ASStmPutDSCText(stm, value.data(), static_cast<uint32_t>(value.size()));
  ASStmPutNewline(stm);
}

}  // namespace

void PSWritePageSetupDSC(PDPrintController controller, PDPage page, ASInt32 pageIndex,
                         CPDResTree* tree) {
  PDPrintClient* client = controller->client;
  const PDPrintParams* params = client->params;
  PDDoc doc = client->doc;
  ASStm stm = controller->stream;
  const CosObj dict = PDPageGetCosObj(page);
  if (params->emitDSC && !params->eps) {
    const std::string label = PageLabel(doc, dict, pageIndex);
    ASFixedRect box;
    if (AnyClip(params))
      box = ASFixedRect{params->clipRect[0], params->clipRect[1], params->clipRect[2],
                        params->clipRect[3]};
    else
      PSPagePrintBox(page, &box);
    PSPort().writePageComment(controller, label.c_str(), IsPlain(label) ? 0 : 1);
    PSPort().writePagePlateSetup(controller, page);
    PSWriteBoundingBox(stm, "Page", box, true);
    ASFixedRect media, crop;
    PDPageGetMediaBox(page, &media);
    if (!PDPageGetBox(page, ASAtomFromString("TrimBox"), &crop)) PDPageGetCropBox(page, &crop);
    crop = Intersect(crop, media);
    ASStmPrintf(stm, "%%%%PageCropBox: %F %F %F %F\n", Real(crop.left), Real(crop.bottom),
                Real(crop.right), Real(crop.top));
    ASStmPutString(stm, "gsave\r\n");
    std::string plate;
    if (TextOf(CosDictGetByString(dict, "PlateColor"), &plate)) PutPlateColor(stm, plate);
    ASStmPutString(stm, "%%BeginPageSetup\n");
    Notify_PrintDidBeginPageSetup(doc, pageIndex, stm);
  } else {
    PSPort().writePagePlateSetup(controller, page);
  }
  if (!params->eps) {
    for (const char* name : {"BleedBox", "TrimBox", "ArtBox"}) {
      ASFixedRect box;
      if (PDPageGetBox(page, ASAtomFromString(name), &box)) PSJobStages().emitPageBoxMark(&box, name, stm);
    }
  }
  if (params->emitPDFVars)
    ASStmPutString(stm, "PDFVars begin PDF begin PDFVars/InitAll get exec\n");
  controller->walkMode = 4;
  if (tree) {
    if (params->reverse)
      tree->WalkLastUse(pageIndex, PSDefineTreeResource, controller);
    else
      tree->WalkFirstUse(pageIndex, PSDefineTreeResource, controller);
  }
  if (params->emitShowpage && !params->eps) ASStmPutString(stm, "userdict /pgsave save put\n");
  // The bounding box is in the EPS file's own space, which the page turns into: the clip comes
  // before the placement hook or page matrix turns it.
  if (params->emitDSC && params->eps && params->epsClip) {
    const ASFixedRect& b = controller->bbox;
    ASStmPrintf(stm, "%F %F %F %F rectclip\n", Real(b.left), Real(b.bottom), Real(b.right - b.left),
                Real(b.top - b.bottom));
  }
  // A placement hook places the page on the sheet, turned by its rotation: the page matrix is
  // then not written again, which would turn the page a second time.
  const bool placed = client->pagePlacement && !client->plateColorSource;
  if (placed && client->pagePlacement(stm, pageIndex, client) == 0) return;
  if (controller->idCache) PSPort().idCachePushScope(controller->idCache.get());
  ++controller->saveLevel;
  if (params->emitPageMatrix && !placed) {
    ASFixedRect raw;
    PDPageGetBoxForUse(page, 1, &raw);
    ASFixedMatrix m;
    if (PSPageRotationMatrix(raw, PDPageGetRotate(page), &m))
      ASStmPrintf(stm, "[ %f %f %f %f %f %f ] concat\n", m.a, m.b, m.c, m.d, m.h, m.v);
  }
  controller->walkMode = 1;
  controller->page = page;
  if (tree) tree->WalkPage(pageIndex, PSDefineTreeResource, controller);
  if (client->pageSetupEnd) client->pageSetupEnd(stm, pageIndex, client);
}

namespace {

// The page's drawing record with its machine, drawing for print, held by the controller.
void HoldPageDrawRec(PDPrintController controller, PDPage page, ASInt32 pageIndex) {
  auto* record = PDPageAcquireDrawRec(page, 1);
  controller->drawRec = record;
  controller->machine = record ? record->machine : nullptr;
  controller->pageIndex = pageIndex;
  if (record && record->machine) record->machine->printMode = 1;
}

}  // namespace

void PSReleasePageDrawRec(PDPrintController controller) {
  auto* record = static_cast<PDDrawRec*>(controller->drawRec);
  controller->drawRec = nullptr;
  controller->machine = nullptr;
  if (record) PDPageReleaseDrawRec(record);
}

void PSEmitPageSetup(PDPrintController controller, CPDResTree* tree, ASInt32 pageIndex,
                     PDPage page) {
  PDPrintClient* client = controller->client;
  const PDPrintParams* params = client->params;
  if (client->pageBegin) client->pageBegin(controller->stream, pageIndex, 0, client);
  if (!params->emitPS) return;
  controller->pageIndex = pageIndex;
  if (!controller->drawRec) HoldPageDrawRec(controller, page, pageIndex);
  if (const ASErrorCode code =
          ASCatchToCode([&] { PSWritePageSetupDSC(controller, page, pageIndex, tree); })) {
    ASCatchToCode([&] { PSReleasePageDrawRec(controller); });
    ASRaise(code);
  }
  if (params->emitDSC && !params->eps) ASStmPutString(controller->stream, "%%EndPageSetup\n");
  // The body draws with a record of its own, untouched by what the resource walks did.
  PSReleasePageDrawRec(controller);
  HoldPageDrawRec(controller, page, pageIndex);
}
