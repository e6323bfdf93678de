// The core start, the front end stop and the core stop of a thread, with the two procedures the
// object layer is started with.
#include "actions/pd_action_handlers.h"
#include "annotations/pd_annot_appearance.h"
#include "annotations/pd_page_annots.h"
#include "document/pd_page_resources.h"
#include "document/pd_perm.h"
#include "document/pd_security.h"
#include "document/pd_spots.h"
#include "fonts/programs/gdi_font_cache.h"
#include "fonts/programs/gdi_temp_fonts.h"
#include "fonts/programs/pdmf_doc.h"
#include "frame/colour/colour_state.h"
#include "frame/start/start_private.h"
#include "images/jbig2/pass/jbig2_globals_pass.h"
#include "images/model/inline_image.h"
#include "linearize/lz_install.h"
#include "images/model/opi_dict.h"
#include "imaging/draw/pd_draw.h"
#include "imaging/resources/ie_colorspace.h"
#include "imaging/resources/ie_opi.h"
#include "imaging/resources/ie_ref_xobject.h"
#include "platform/win32/win32_codepage.h"
#include "postscript/port/ps_port_controller.h"
#include "security/standard/std_security.h"
#include "support/cmapcodes/cmap_codes.h"
#include "support/core/as_dates.h"
#include "support/core/as_memory.h"
#include "support/filespec/pd_filespec_handlers.h"
#include "support/text/as_text.h"
#include "support/text/as_text_errors.h"
#include "text-extraction/pd_text_services.h"

namespace {

constexpr ASUns32 kCosMemoryThreshold = 0x200000;

void CoreTempFileProc(ASFileSys* fileSys, ASPathName* path) {
  *fileSys = ASGetTempFileSys();
  *path = ASFileSysGetTempPathName(*fileSys, nullptr);
}

// A file specification's path, relative to its document's file when both share a file system.
void CoreFileSpecPathProc(CosObj fileSpec, ASFileSys* fileSys, ASPathName* path) {
  PDFileSpec spec = PDFileSpecFromCosObj(fileSpec);
  auto doc = static_cast<PDDoc>(CosDocGetClientData(CosObjGetDoc(fileSpec)));
  ASFile file = PDDocGetFile(doc);
  ASFileSys docFileSys = ASFileGetFileSys(file);
  ASPathName docPath = ASFileCopyPathName(file);
  *fileSys = PDFileSpecGetFileSys(spec);
  const ASErrorCode code = ASCatchToCode(
      [&] { *path = PDFileSpecAcquirePath(spec, *fileSys == docFileSys ? docPath : nullptr); });
  ASFileSysReleasePathName(docFileSys, docPath);
  if (code) ASRaise(code);
}

// Without a cancel procedure of the host nothing is ever cancelled.
void CoreNeverCancelled(void*) {}

}  // namespace

void CoreFillLowerTables() {
  PDFontFillDocNeighbours();
  PDAnnotFillDocNeighbours();
  OCFillDocNeighbours();
  PDEFillLowerTables();
  TextExtractionFillDocNeighbours();
  CoreFillEditTextAccess();
  JBIG2PassFillDocNeighbours();
  ImagingFillLowerTables();
  ImageModelFillLowerTables();
  PSPortFillJobProcs();
  GDIFontsFillHostProcs();
  GDITempFontsFillConverterProcs();
}

namespace {

void CoreStartSteps(const CoreStartRec& record) {
  CoreFillLowerTables();
  CoreEnsureThreadGlobals();
  CoreThreadGlobals& g = *CoreGetThreadGlobals();
  g.imageFlag = 1;
  g.monitorFlag = 1;
  g.pageLabelFlag = 1;
  g.raiseCaughtErrors = 0;

  g.hostScript = ASCodePageToCharSet(static_cast<ASInt32>(Win32GetACP()));
  auto* leadBytes = static_cast<ASUns8*>(ASMallocOrRaise(256));
  for (ASInt32 b = 0; b < 256; ++b)
    leadBytes[b] = ASIsDBCSLeadByte(g.hostScript, static_cast<ASUns8>(b)) ? 1 : 0;
  ASFree(g.leadBytes);
  g.leadBytes = leadBytes;
  // Errors raised with a text need the host encoding to register their message.
  ASSetMessageErrorEncodingProc(&CoreGetHostEncoding);

  g.secondProfileSpace.Release();

  g.blendingGamma = 1.0f;
  g.annotDrawValue = 1.0f;
  g.startValue = 1;
  g.docFlag = 0;
  for (ASInt32 i = 0; i < 3; ++i) {
    g.colorPrefByKind[i] = 0;
    g.colorDefaultFlagByKind[i] = 0;
  }
  g.colorPair[0] = g.colorPair[1] = 0;
  g.binderGetProc = record.binderGetProc;
  g.startTime = ASGetTimeSeconds();
  g.psOption = 0;

  CosInit(CoreTempFileProc, CoreFileSpecPathProc,
          record.cancel ? record.cancel : CoreNeverCancelled, kCosMemoryThreshold);

  if (!PSEncodingTablesFill(g.pdfToHost, g.hostToPDF)) ASRaise(kCoreErrEncodingTables);
  if (!PDFontEncodingsInit()) ASRaise(kCoreErrEncodingTables);

  g.cmapRecord = nullptr;
  g.docLevelRecord = PDDocLevelRecordNew();
  g.securityRegistryA = PDSecurityRegistryNewA();
  PDSetStandardSecurityHandlerProcs(PDSecurityHandlerRecNew, PDSecurityHandlerRecFree);
  PDSecurityHandlerRegistryInit();
  g.securityRegistryB = PDSecurityRegistryNewB();
  g.annotHandlerRegistry = PDAnnotHandlerRegistryNew();
  g.actionHandlerRegistry = PDActionHandlerRegistryNew();

  PDLinkUtilsInit();
  PDPageArtworkInit();
  PerPageCacheInit();
  CoreResetD65ColorSpaces(&g);
  g.spotFunctionsFilled = 0;
  IPMachineInit();
  // Pages get their drawing records, and drop them, through the drawing front end.
  PDPageDrawInstall();
  // The font consolidation walks page fonts with the drawing front end's walk.
  PDDocFillMergedFontProcs();
  // The document layer's spot walk takes its colour spaces from the imaging resource cache.
  PDSpotsSetColorSpaceResourceProc(IEColorSpaceGrafonSpace);
  // Resource walks and the transparency check follow reference forms to their target pages
  // under the thread's reference settings.
  static const PDResourceWalkProcs kWalkProcs = {
      PDAnnotHandlerAllowsPrint, PDAnnotGetDrawAppearance, PDAnnotGetAppearanceStream,
      PDRefXObjectOpenTarget, CoreGetThreadListPref};
  PDResourceWalkSetProcs(&kWalkProcs);
  // Forms with OPI information read it through the image model.
  static const IEOPIProcs kOPIReaders = {OPIDictRead, OPIDictFree, GrafonOPIFromDict};
  IESetOPIProcs(&kOPIReaders);
  // Inline images read through the document layer's token reader are stepped over by the model.
  InlineImageInstall();
  // Linearized saves reach their plan through the document save's procedures.
  LinearizeInstall();

  ThreadFontEngineRecEnsure(g.binderGetProc);
  PDFontStmDataStoresInit(&record);
  ASMemRegisterPurgeProc(Type3CachePurgeA, nullptr, 150);
  ASMemRegisterPurgeProc(Type3CachePurgeB, nullptr, 140);
  FrameTableServersCreate();
  CoreSetDocPreferenceA(1);
  ResourceFontFoldersRegister();

  PDEInit();
  void* fontSet = PDThreadFontSetGet();
  PDESysFontSetFontSet(fontSet);
  PDThreadFontSetRelease(fontSet);

  PageContentCacheInit();
  FrameStructureServersCreate();
  ASUCSTablesInit();
  PDNamedRegistryInit();
  POSBindStatics();
}

}  // namespace

void CoreStart(const CoreStartRec* record) {
  const CoreStartRec empty{};
  try {
    ASExceptionScope scope;
    CoreStartSteps(record ? *record : empty);
  } catch (const _ASExceptionInfo& error) {
    ASCatchToCode([] { CoreStop(); });
    ASRaise(error.code, error.extra);
  }
}

void CoreFrontEndStop() {
  PDECloseScratchDoc();
  CoreThreadGlobals* g = CoreGetThreadGlobals();
  if (!g) return;
  // Bounded by the count at the start, so a close that leaves its document listed cannot loop.
  for (ASInt32 left = g->openDocCount; left > 0 && g->openDocCount > 0; --left) {
    auto* node = reinterpret_cast<CoreOpenDocNode*>(ASDLListNext(&g->openDocs, nullptr));
    if (!node) break;
    PDDocClose(node->doc);
  }
}

void CoreStop() {
  CoreThreadGlobals* g = CoreGetThreadGlobals();
  if (g) {
    PDSecurityThreadTerminate();
    PDOCTerminate();
    PageContentCacheTerminate();
    PDETerm();
    FrameTableServersDestroy();
    IPMachineTerminate();
    PDNamedRegistryTerminate();
    ASUCSTablesFree();
    ASCatchToCode([] { PDFontStmDataStoresTerminate(); });
    ThreadFontEngineRecRelease();
    g->monitorProfile = nullptr;
    g->secondProfileSpace.Release();
    g->blendingColorSpace.Release();
    ASMemUnregisterPurgeProc(Type3CachePurgeA, nullptr);
    ASMemUnregisterPurgeProc(Type3CachePurgeB, nullptr);
    PSFontDownloadTerminate();
    PDCMapRecordFree(g->cmapRecord);
    g->cmapRecord = nullptr;
    PDHostFontTableTerminate();
    PDFileSpecHandlersFree();
    ASCMapConverterCacheTeardown();
    g->colorSettings = nullptr;
    ASFree(g->leadBytes);
    g->leadBytes = nullptr;
    PDDocLevelTerminate();
    PDSecurityRegistryFreeA();
    PDSecurityHandlerRegistryTerm();
    PerPageCacheTerminate();
    PDAnnotHandlerRegistryTerminate();
    PDActionHandlerRegistryTerminate();
    CosTerminate();
    CoreReleaseSRGBProfile();
    PDPageListUtilsTerminate();
    CoreDestroyThreadGlobals();
  }
  ThreadFontEngineRecRelease();
}
