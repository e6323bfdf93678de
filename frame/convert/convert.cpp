// One conversion: translation of the host's record, the print client and the print job.
#include "frame/convert/convert.h"

#include <cstring>
#include <string>

#include "fonts/model/pd_font_services.h"
#include "frame/convert/convert_layer.h"
#include "frame/lifecycle/frame_lifecycle.h"
#include "frame/resources/frame_resources.h"
#include "postscript/job/ps_font_download_error.h"
#include "postscript/port/ps_function.h"
#include "support/core/as_thread.h"

namespace {

// Runs one conversion on the calling thread. It resets the colour settings and counters, copies
// the host's procedures into a host block, has the host's record translated into print parameters,
// and starts the job with a print client built over both. The block, the parameters and the client
// are locals of ConvertRun and point at one another, so those pointers hold only until it returns.
// The sheet size is stored after the translation, which zeroes the parameters first.
constexpr ASUns32 kFontSetLookupFlags = 0x40000000;
constexpr uint8_t kAddedFontFlag = 1;

// The context on which the multiple-master fonts were last added; a new start of the thread
// makes a new context and a new font set.
thread_local ASThreadContext* gMultipleMasterContext = nullptr;

// The context is remembered only at the end, so a return for missing directories leaves the next
// conversion to try again. A font that is already present or has no resource is skipped, and the
// context still counts as done.
void AddMultipleMasterFonts() {
  ASThreadContext* context = ASGetThreadContext();
  if (context == gMultipleMasterContext) return;
  const SorvexResourceDirs* dirs = FrameStoredResourceDirs();
  if (!dirs || !dirs->locate) return;
  static constexpr const char* kNames[] = {"Quillane", "Brevette"};
  for (const char* name : kNames) {
    if (PDFontFindInThreadSets(name, kFontSetLookupFlags)) continue;
    const std::string resource = std::string("fonts/") + name;
    CKVObjectRef found = PSResourceFind(resource.c_str());
    if (!found.IsSet()) continue;
    void* fontSet = PDThreadFontSetGet();
    if (!fontSet) continue;
    CKVFontSet(fontSet, false)
        .AddFont(Tessel_NT_MT::CKVFontDict(found.Get(), false), kAddedFontFlag);
    PDThreadFontSetRelease(fontSet);
  }
  gMultipleMasterContext = context;
}

// Frees the job's font download state on every way out.
struct FontStateHolder {
  // Must be null once freed by hand, or the destructor would free it a second time.
  PSFontDownloadState* state = nullptr;
  ~FontStateHolder() {
    if (state) PSFontDownloadStateFree(state);
  }
};

}  // namespace

ASErrorCode ConvertRun(PDDoc doc, SorvexWriteProc write, const SorvexConvertParams* params,
                       const SorvexPrintProcs* printProcs, ASInt32 mediaWidth, ASInt32 mediaHeight,
                       void* clientData) {
  const SorvexAPIVersion version = FrameAPIVersion();
  // The 0x46 records end where profileOption begins, so the field is read only after the version
  // and the size word match.
  const bool fullRecord =
      version == kSorvexAPIVersionDefault && params && params->size == ConvertParamsSize(version);
  // Every conversion starts with fresh colour settings.
  CoreResetColorSettings();
  CoreSetProfileOptionValue(fullRecord ? params->a.profileOption : 0);
  ASThreadSetSerialCounter(0);
  PSResetSampledProcedureCounter();
  FrameFontSetup();

  const bool procsRead = printProcs && printProcs->size == ConvertPrintProcsSize(version);
  SorvexPrintHostBlock host{};
  // A record with another size word is ignored without an error. Bytes beyond the copied size stay
  // zero, which reads as a procedure not given.
  if (procsRead) memcpy(&host.procs, printProcs, printProcs->size);

  ConvertJobParams job;
  if (ASErrorCode code =
          ConvertTranslateParams(version, params, host.procs.clip != nullptr, &job)) {
    return code;
  }
  if (!write) return kConvertErrBadParams;
  job.params.sheetWidth = static_cast<ASUns32>(mediaWidth);
  job.params.sheetHeight = static_cast<ASUns32>(mediaHeight);

  host.clientData = clientData;
  host.write = write;
  // Reading params without a null test relies on the translation having refused a null record and
  // unknown versions.
  switch (version) {
    case 0x370000:
      host.pageSizeSwitch = params->b.pageSizeRequests != 0;
      host.missingFontsAreErrors = params->b.missingFontsAreErrors != 0;
      break;
    case 0x13880000:
      host.pageSizeSwitch = params->c.pageSizeRequests != 0;
      host.missingFontsAreErrors = params->c.missingFontsAreErrors != 0;
      break;
    default:
      host.pageSizeSwitch = params->a.pageSizeRequests != 0;
      host.missingFontsAreErrors = params->a.missingFontsAreErrors != 0;
      break;
  }
  // When page size switching is on, the last size stays 0 by 0.
  if (!host.pageSizeSwitch) {
    host.lastWidth = mediaWidth;
    host.lastHeight = mediaHeight;
  }

  PDPrintClient client;
  ConvertPrintClientInit(&client, doc, &job.params, &host, nullptr);
  AddMultipleMasterFonts();
  FrameSetMissingFontName(nullptr);
  FrameSetFontDownloadError(nullptr);
  PSFontDownloadErrorClear();

  FontStateHolder fontState;
  // The state is made from the client, so the client is first filled with a null state and gets
  // this one afterwards.
  fontState.state = PSFontDownloadStateNew(&client);
  if (!fontState.state) ASRaise(kASErrNoMemory);
  client.fontState = fontState.state;
  // A raise inside the job becomes a return code here, so the steps below still run.
  ASErrorCode code = ASCatchToCode([&] { PDPrintJobStart(&client); });
  // The failed download's text names the font; the code's own text only says a font was bad.
  if (code == kPSErrFontDownload) FrameSetFontDownloadError(PSFontDownloadErrorText());
  PSFontDownloadStateFree(fontState.state);
  fontState.state = nullptr;
  return code;
}
