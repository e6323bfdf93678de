// The page body through the print port or the flattener.
#include "postscript/port/ps_page_body.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "document/pd_transparency.h"
#include "frame/binder/tessel_error.h"
#include "frame/core/core_globals.h"
#include "imaging/content/ip_parser.h"
#include "imaging/draw/pd_draw.h"
#include "imaging/machine/ip_drawing_context.h"
#include "imaging/text/ie_text_draw.h"
#include "postscript/job/pd_print_controller.h"
#include "postscript/job/ps_job_stages.h"
#include "postscript/port/ps_idcache.h"
#include "postscript/port/ps_page_draw.h"
#include "postscript/port/ps_port_controller.h"
#include "postscript/port/ps_port_interfaces.h"
#include "postscript/port/ps_print_color.h"
#include "postscript/port/ps_print_port.h"
#include "support/core/as_errors.h"
#include "support/streams/as_stm_formatter.h"

// Host separations: the plates' page set-up before a body.
void PreparePlates(PSPlateList* plates);
void WritePlateHalftones(PDPSPrintPortImpl* port, PSPlateList* plates);

namespace {

// Tile size of mode 1 when the record leaves it at zero or below.
constexpr ASInt32 kDefaultTileSize = 250;
// Columns or rows of flattener tiles at most: 64 x 64 is the most tiles a flattening manager gives.
constexpr int64_t kMaxTilesPerSide = 64;
// The colour preference kind the flattener of an overprint-only page is switched by.
constexpr ASInt32 kFlattenColorPrefKind = 4;
// The flattener's spaces are made with no creation options.
constexpr int32_t kFlattenerSpaceOption = 0;

bool DefaultTransparency(PDPage page, ASUns32 options) {
  return PDPageDictHasTransparency(PDPageGetCosObj(page), options) != 0;
}
bool DefaultOverprint(PDPage page, ASUns32 options) {
  return PDPageDictHasOverprint(PDPageGetCosObj(page), options) != 0;
}
void DefaultSpots(PDPage page, ASUns32 options, PDSpotList* out) {
  PDPageGetSpots(PDPageGetCosObj(page), options, out);
}
void DefaultPageBox(PDPage page, ASFixedRect* box) { PDPageGetBoxForUse(page, 1, box); }
PDOCContext DefaultOCContext(_t_PDPrintController* controller) {
  return static_cast<PDOCContext>(controller->ocContext);
}
const PSPageBodyHooks kBuiltIn = {DefaultTransparency, DefaultOverprint, DefaultSpots,
                                  DefaultPageBox,      DefaultOCContext, PSDrawPageToPort};
const PSPageBodyHooks* gHooks = &kBuiltIn;

// A binder progress over a new PrintProgress, released with the holder.
void NewProgress(TesselProgressRef& ref, PDPrintClient* client) {
  ref.Attach(TesselNewClientProgress(new PrintProgress(client)), true);
}

// Each spot colour is announced to the flattener in a space of its own, equivalent to the page's.
void DefineSpotPlates(GrafonFlatteningPortRef& port, const PDSpotList& spots) {
  if (port.Empty() || !port.ExtraProcs()) return;
  using DefineProc = TesselErr (*)(TesselContainer port, TesselContainer colorSpace);
  for (ASInt32 i = 0; i < spots.count && i < kPDSpotListSlots; ++i) {
    const CTesselContainerRef space = PSPrintColorSpace(spots.spaces[i], kFlattenerSpaceOption);
    if (TesselErr error = TesselSlot<DefineProc>(
            port.ExtraProcs(), GrafonFlatteningPortSlot::DefineSpotColorPlate)(port.Get(),
                                                                               space.Get()))
      TesselErrorNote(error);
  }
}

// The flattener blends in the job's output space, else in the port's process space: a space of
// its own, equivalent to that one, whose working-space resource now stands for it.
CTesselContainerRef BlendSpace(PDPSPrintPortImpl* port, _t_PDPrintController* controller) {
  const CTesselContainerRef* output = PSControllerOutputSpace(controller);
  if (output && !output->Empty()) return PSPrintColorSpace(*output, kFlattenerSpaceOption);
  if (!port->processSpace.Empty())
    return PSPrintColorSpace(port->processSpace, kFlattenerSpaceOption);
  // The process space the port would make; the port itself stays without one, since its writers
  // convert differently once it has one.
  port->MakeProcessSpace();
  const CTesselContainerRef process = port->processSpace;
  port->processSpace.Release();
  return PSPrintColorSpace(process, kFlattenerSpaceOption);
}

// The tile's colour-convert options to the print port, then the tile replayed into it.
void ReplayIntoPrintPort(GrafonFlatteningPortRef& flat, const CTesselContainerRef& print,
                         TesselProgress progress) {
  if (!flat.Empty() && flat.PortProcs()) {
    TesselContainer options = nullptr;
    if (TesselErr error = TesselSlot<GrafonPortGetColorConvertOptionsProc>(
            flat.PortProcs(), GrafonPortMethod::GetColorConvertOptions)(flat.Get(), &options))
      TesselErrorNote(error);
    if (options && !print.Empty() && print.Procs()) {
      CTesselContainerRef held;
      held.Attach(options, true);
      if (TesselErr error = TesselSlot<GrafonPortObjectProc>(
              print.Procs(), GrafonPortMethod::SetColorConvertOptions)(print.Get(), held.Get()))
        TesselErrorNote(error);
    }
  }
  if (!flat.ShowPageB(reinterpret_cast<intptr_t>(print.Get()),
                      reinterpret_cast<intptr_t>(progress)))
    ASRaise(kPSErrFlattenerLimit);
}

// The page's content read once while it lives (see IPParser::SetSinglePass).
class SinglePass {
 public:
  explicit SinglePass(PDDrawRec* record) : parser_(record ? record->parser.get() : nullptr) {
    if (parser_) parser_->SetSinglePass(true);
  }
  ~SinglePass() {
    if (parser_) parser_->SetSinglePass(false);
  }
  SinglePass(const SinglePass&) = delete;
  SinglePass& operator=(const SinglePass&) = delete;

 private:
  IPParser* parser_;
};

// The page drawn into a flattening port: its Type 3 text is recorded as text, which the replay
// shows through the print port (its glyph procedures drawn as paths would print as paths).
template <class Port, class Draw>
void DrawIntoFlattener(const Port& port, Draw&& draw) {
  struct Restore {
    ~Restore() { IESetPrintRecordingPort(nullptr); }
  } restore;
  IESetPrintRecordingPort(port.Get());
  draw();
}

}  // namespace

void PSSetPageBodyHooks(const PSPageBodyHooks* hooks) { gHooks = hooks ? hooks : &kBuiltIn; }

std::mutex& PSFlattenerLock() {
  static std::mutex* lock = new std::mutex;  // lives for the process
  return *lock;
}

bool PrintProgress::Update(float fraction, int32_t value1, int32_t value2) {
  if (client_->isCancelled && client_->isCancelled(client_)) return true;
  if (client_->progress)
    return client_->progress(-1, -1, fraction, value1, value2, client_->progressData) != 0;
  return false;
}

PSFlattenerComplexity PSFlattenerComplexityOf(float level) {
  const float e = level / 100.0f;
  if (e < 0.5f) return {static_cast<intptr_t>(e * 500.0f), true};
  if (e < 0.75f) return {static_cast<intptr_t>((e - 0.5f) * 1000.0f + 250.0f), true};
  if (e < 0.999f) return {static_cast<intptr_t>((e - 0.75f) * 2000.0f + 500.0f), true};
  return {0xFFFF, false};
}

GrafonFlatSettingsRef PSNewFlattenerSettings(const PSFlattenerParams& record, float level) {
  intptr_t options = 0;
  if (record.flagTX) options |= 0x01;
  if (record.flattenerOffA) options |= 0x02;
  if (record.flattenerOffB) options |= 0x04;
  if (record.flagPO) options |= 0x10;
  if (record.flagST) options |= 0x20;
  if (level == 0) options |= 0x40;
  const float reals[5] = {record.resolutionA < 1 ? 150.0f : record.resolutionA,
                          record.resolutionB < 1 ? 300.0f : record.resolutionB, 2.0f,
                          record.resolutionC < 1 ? 800.0f : record.resolutionC, 36.0f};
  GrafonFlatSettingsRef settings;
  settings.InitNew(options, reals, static_cast<uint8_t>(record.flagMT));
  const PSFlattenerComplexity c = PSFlattenerComplexityOf(level);
  settings.SetUseComplexRegions(c.use, c.value, record.flagCC == 1);
  return settings;
}

std::string PSFlattenerSettingsComment(const PSFlattenerParams& record, ASInt32 level,
                                       bool overprint) {
  char line[256];
  std::snprintf(line, sizeof line,
                "%%QRVFlattenerSettings: Flattener used: %s, Level: %d ex: %3.2f in: %4.2f %s %s "
                "%s %s %s\r\n",
                overprint ? "OPP" : "Transparency:", static_cast<int>(level),
                static_cast<double>(record.resolutionB), static_cast<double>(record.resolutionA),
                record.flagTX ? "TX" : "tx", record.flagST ? "ST" : "st",
                record.flagCC ? "CC" : "cc", record.flagPO ? "PO" : "po",
                record.flagMT ? "MT" : "mt");
  return line;
}

void PSEmitPageBody(PDPage page, ASStm stream, PDDrawRec* record, CPDResTree*,
                    PDPrintClient* client, ASUns32*, _t_PDPrintController* controller,
                    const ASRealMatrix* callerMatrix) {
  const PSPageBodyHooks& hooks = *gHooks;
  PDPSPrintPortImpl* port = PSGetPrintPort(controller);
  PSControllerPort side;
  if (!port || !PSControllerPortOf(controller, &side) || !side.container) ASRaise(kASErrGeneral);
  const PDPrintParams& params = *client->params;
  IPMachine* machine = record ? record->machine : nullptr;
  port->machine = machine;
  if (machine) {
    machine->printMode = 1;
    // A job prints every image whole, and brackets the OPI proxies among them for the port.
    machine->largeImagesAllowed = 1;
  }
  if (!params.globalVMDownload) port->textCount = 0;
  const CTesselContainerRef print = PSBindPort(side.container->Get());
  const PDOCContext oc = hooks.ocContext(controller);

  GStackPusher pushed(port->gstack, port->gstate);
  IDcacheSaver scope(port);

  const ASUns32 options = 2 | (params.annotMode >= 1 && params.annotMode <= 3 ? 1 : 0) |
                          (params.annotMode == 3 ? 4 : 0);
  PDSpotList spots;
  hooks.spots(page, options, &spots);
  // The page's drawing context keeps the list for the port's questions while the page draws.
  if (machine && machine->drawing.get()) machine->drawing->spots = spots;

  if (port->plates) {
    PreparePlates(port->plates);
    WritePlateHalftones(port, port->plates);
  }

  bool op = false;
  if (CorePrefPrintFlag()) {
    op = hooks.hasOverprint(page, options);
    if (op && params.overprintNeedsSpots == 1) op = spots.count > 0;
  }
  port->flattening = 0;
  // Host separations leave transparency to the plates writer, which paints images through their
  // masks on every plate: the flattener composites in one blending space and cannot separate
  // the regions it makes.
  const bool transparent = !port->plates && hooks.hasTransparency(page, options);

  if (!op && !transparent) {
    // The page's content is read once, straight into the print port.
    const SinglePass once(record);
    hooks.drawPage(page, stream, record, client, print, oc, false, callerMatrix);
  } else {
    const ASUns16 savedPref = CoreGetColorPrefByKind(kFlattenColorPrefKind);
    struct PrefBack {
      ASUns16 value;
      ~PrefBack() {
        ASCatchToCode([&] { CoreSetColorPrefByKind(kFlattenColorPrefKind, value); });
      }
    } prefBack{savedPref};
    if (!transparent) CoreSetColorPrefByKind(kFlattenColorPrefKind, 1);
    port->flattening = 1;

    ASFixedRect box;
    hooks.pageBox(page, &box);
    PSFlattenerParams& flattener = *params.flattener;
    if (op) flattener.flagPO = 0;
    port->preserveOverprint = flattener.flagPO;

    const float level = static_cast<float>(static_cast<ASUns32>(params.flattenLevel));
    GrafonFlatSettingsRef settings = PSNewFlattenerSettings(flattener, level);
    if (flattener.memoryLimit != 0) settings.SetMaxImageSize(flattener.memoryLimit);
    settings.SetAdaptiveThreshold(flattener.adaptiveThreshold);

    const ASInt32 tileSize = flattener.tileSize > 0 ? flattener.tileSize : kDefaultTileSize;
    // The box comes from the file: its extent is taken in 64 bits, and a page far wider than any
    // device gets no more tiles a side than the flattener serves.
    auto count = [&](ASFixed a, ASFixed b) {
      const int64_t extent = std::abs(static_cast<int64_t>(a) - static_cast<int64_t>(b));
      const int64_t n = ((extent + 0x1000) >> 16) / tileSize;
      return static_cast<ASUns32>(std::clamp<int64_t>(n, 1, kMaxTilesPerSide));
    };
    bool tiled = false;
    intptr_t tilingMode = 0;
    ASUns32 columns = 0, rows = 0;
    if (flattener.mode == 1) {
      columns = count(box.right, box.left);
      rows = count(box.top, box.bottom);
      tiled = columns > 1 || rows > 1;
      tilingMode = 1;
    } else if (flattener.mode == 2) {
      tiled = true;
      tilingMode = 2;
    }

    const float pageBox[4] = {ASFixedToFloat(box.left), ASFixedToFloat(box.bottom),
                              ASFixedToFloat(box.right), ASFixedToFloat(box.top)};
    const CTesselContainerRef blend = BlendSpace(port, controller);
    if (tiled) {
      GrafonFlatteningPortManagerRef manager;
      manager.InitNew(blend, settings, reinterpret_cast<intptr_t>(pageBox), tilingMode,
                      static_cast<float>(columns), static_cast<float>(rows));
      TesselProgressRef progress;
      NewProgress(progress, client);
      ASStmPrintf(stream, "%%%%Tile %d Begin\n", 0);
      ASInt32 n = 0;
      for (;;) {
        ++n;
        ASStmPrintf(stream, "%%%%Tile %d \n", n);
        std::lock_guard<std::mutex> hold(PSFlattenerLock());
        GrafonFlatteningPortRef tile;
        manager.GetPortForCurrentTile(tile);
        if (tile.Empty()) {
          hooks.drawPage(page, stream, record, client, print, oc, op, callerMatrix);
          break;
        }
        DefineSpotPlates(tile, spots);
        DrawIntoFlattener(tile.Port(), [&] {
          hooks.drawPage(page, stream, record, client, tile.Port(), oc, op, callerMatrix);
        });
        ReplayIntoPrintPort(tile, print, progress.Get());
        tile.Release();
        if (!manager.NextTile()) break;
      }
      ASStmPrintf(stream, "%%%%Tile %d End\n", n);
    } else {
      std::lock_guard<std::mutex> hold(PSFlattenerLock());
      GrafonFlatteningPortRef flat;
      flat.InitNew(reinterpret_cast<intptr_t>(settings.Settings().Get()),
                   reinterpret_cast<intptr_t>(blend.Get()), reinterpret_cast<intptr_t>(pageBox));
      TesselProgressRef progress;
      NewProgress(progress, client);
      ASStmPutString(stream,
                     PSFlattenerSettingsComment(flattener, params.flattenLevel, op).c_str());
      if (flat.Empty()) {
        hooks.drawPage(page, stream, record, client, print, oc, op, callerMatrix);
      } else {
        DefineSpotPlates(flat, spots);
        DrawIntoFlattener(flat.Port(), [&] {
          hooks.drawPage(page, stream, record, client, flat.Port(), oc, op, callerMatrix);
        });
        ReplayIntoPrintPort(flat, print, progress.Get());
      }
    }
  }
  // The kept code belongs to this page: the next page starts clean.
  if (const int32_t kept = port->errorWord) {
    port->errorWord = 0;
    ASRaise(kept);
  }
}

void PSEmitPageBody(PDPrintController controller, CPDResTree* tree, ASInt32, PDPage page) {
  // The page setup may leave the page's drawing record for the body; otherwise the body takes
  // one of its own for its extent.
  PDDrawRec* record = static_cast<PDDrawRec*>(controller->drawRec);
  struct Own {
    PDPrintController controller;
    PDDrawRec* record = nullptr;
    ~Own() {
      if (!record) return;
      controller->machine = nullptr;
      ASCatchToCode([&] { PDPageReleaseDrawRec(record); });
    }
  } own{controller};
  if (!record) {
    record = own.record = PDPageAcquireDrawRec(page, 1);
    controller->machine = record->machine;
  }
  PSEmitPageBody(page, controller->stream, record, tree, controller->client, nullptr, controller,
                 nullptr);
}
