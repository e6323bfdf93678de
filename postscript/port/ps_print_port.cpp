// The print port object: construction, its error state, port type, the slots that only answer
// or ignore, the colour-convert options and the process colour space.
#include "postscript/port/ps_print_port.h"

#include "frame/binder/tessel_catalogue.h"
#include "frame/colour/colour_state.h"
#include "frame/grafon/grafon_creators.h"
#include "frame/grafon/grafon_tables.h"
#include "imaging/ip_machine.h"
#include "imaging/machine/ip_drawing_context.h"
#include "platform/grafon/grafon_ports.h"
#include "postscript/port/ps_color_convert_keys.h"
#include "postscript/port/ps_function.h"
#include "support/core/as_atoms.h"
#include "support/streams/as_stm_formatter.h"

// The artwork of an image's XP hints is not drawn yet: the flattener gets none.
void CXQTFlattenerEvents::Paint(CTesselContainerRef& out, intptr_t mode,
                                const CTesselContainerRef&) {
  // Only mode 1 is recorded as 1; any other value becomes 0.
  eventsMode = mode == 1 ? 1 : 0;
  out.Release();
}

PDPSPrintPortImpl::PDPSPrintPortImpl(CPDResTree* tree, PDPrintClient* client,
                                     _t_PDPrintController* owner)
    : resTree(tree), job(client), controller(owner) {
  gstate = PrintGStatePtr(new PrintGStateRec);
  // The bottom entry is the very object gstate points to, so what the port records in gstate is
  // also the top of the stack until a scoped push swaps in a copy.
  gstack = SmartPointer<GStackRec>(new GStackRec(gstate));
  level = Params().psLevel;
  colorOptions = GrafonDictionaryRef::NewEmpty();
  // Binary output needs both language level 2 or higher and the job's permission; level 1 with
  // binary allowed still gets the plain formatter. The level must therefore be set first.
  printf = level >= 2 && Params().allowBinary ? &ASStmPrintfBinary : &ASStmPrintf;
  CTesselContainerRef port;
  port.Attach(GrafonNewGStatePort(), true);
  // If the procedures cannot be bound, gstatePort stays empty. The methods that use it test for
  // that and then keep their values in gstate alone.
  if (BindGrafonPortProcs(port)) gstatePort.InitGStatePort(port);
  MakeProcessSpace();
  // A job has one port: its conversion numbers its sampled procedures from 1.
  PSResetSampledProcedureCounter();
}

// Members go in reverse order, which is the order the holders must be let go.
PDPSPrintPortImpl::~PDPSPrintPortImpl() = default;

void PDPSPrintPortImpl::MakeProcessSpace() {
  const ASAtom space = Params().outputSpace;
  // Gray is the fallback: a null atom, or any name other than DeviceRGB and DeviceCMYK, keeps
  // family 0. The null test comes first so that an unset output space is never compared with a
  // name.
  int32_t family = 0;
  if (space != ASAtomNull && space == ASAtomFromString("DeviceRGB"))
    family = 1;
  else if (space != ASAtomNull && space == ASAtomFromString("DeviceCMYK"))
    family = 2;
  processSpace.InitWithTable(GrafonNewBaseColorSpace(family, false, false, false, false, false),
                             true, GetGrafonColorSpaceProcs());
}

int32_t PDPSPrintPortImpl::GetPortType() { return 1; }

TesselErr PDPSPrintPortImpl::GetTesselError() {
  // The core error is handed out only while this port has a real error recorded. The result
  // carries an added reference, which the receiver must release, and realError is left set.
  if (realError == 0) return nullptr;
  const Tessel_NT_MT::CTesselError& core = TesselCoreError(0);
  return core.Empty() ? nullptr : TesselErrorAddRef(core.Get());
}

// This sets a separate word from realError, so GetTesselError and the two real-error readers do
// not see it.
void PDPSPrintPortImpl::SetError() { errorWord = -1; }
void PDPSPrintPortImpl::SetRealError(int32_t code) { realError = code; }
int32_t PDPSPrintPortImpl::PeekRealError() { return realError; }
int32_t PDPSPrintPortImpl::GetRealError() {
  // Reading takes the code away: after SetRealError(5) the first call gives 5 and the next 0, and
  // GetTesselError then answers null as well. PeekRealError is the reader that leaves it in place.
  const int32_t code = realError;
  realError = 0;
  return code;
}

intptr_t PDPSPrintPortImpl::PortOptions(int32_t, int32_t) { return 0; }
float PDPSPrintPortImpl::GetBlendingGamma() { return 1.0f; }
// This and the setters below drop their arguments and answer null, meaning no error, so a caller
// cannot tell that nothing was stored.
TesselErr PDPSPrintPortImpl::SetBlendingGamma(float) { return nullptr; }
TesselErr PDPSPrintPortImpl::SetLinearizationFunction(const CTesselContainerRef&) {
  return nullptr;
}
TesselErr PDPSPrintPortImpl::DefineSpotColorPlate(TesselAtom, TesselContainer) { return nullptr; }
TesselErr PDPSPrintPortImpl::SetAlpha(float, uint8_t) { return nullptr; }
TesselErr PDPSPrintPortImpl::SetBlendingMode(int32_t) { return nullptr; }

int32_t PDPSPrintPortImpl::IsSpotColorCs(TesselContainer colorSpace) {
  // Kept outside the lambda so that its early returns, for no drawing or no procedures, leave the
  // answer at 0.
  int32_t answer = 0;
  Keep([&] {
    if (!colorSpace) ASRaise(kASErrNoMemory);
    const DrawingContext* drawing = machine ? machine->drawing.get() : nullptr;
    if (!drawing) return;
    TesselProcs procs = GetGrafonColorSpaceProcs();
    if (!procs) return;
    auto equal = TesselSlot<GrafonColorSpaceColorSpaceEqualProc>(
        procs, GrafonColorSpaceSlot::ColorSpaceEqual);
    const PDSpotList& spots = drawing->spots;
    // The count is held to the length of the slot array, so a list that counts more spots than it
    // has slots is read only up to the last slot.
    const int32_t count = spots.count < kPDSpotListSlots ? spots.count : kPDSpotListSlots;
    for (int32_t i = 0; i < count && !answer; ++i)
      if (!spots.spaces[i].Empty() && equal(colorSpace, spots.spaces[i].Get()) != 0) answer = 1;
  });
  return answer;
}

// A null dictionary clears the options, because the new one starts empty and is assigned either
// way. The port keeps its own copy of the entries, so later changes to the caller's dictionary do
// not reach it.
TesselErr PDPSPrintPortImpl::SetColorConvertOptions(TesselContainer options) {
  Keep([&] {
    GrafonDictionaryRef copy = GrafonDictionaryRef::NewEmpty();
    if (copy.Empty()) ASRaise(kASErrNoMemory);
    if (options) {
      TesselErr error = TesselSlot<DorvelDictionaryCopyEntriesProc>(
          copy.GetProcs(), DorvelConstDictionaryMethod::CopyEntries)(options, copy.Get());
      if (error) TesselErrorNote(error);
    }
    // Assigned last, so a raise while the copy is being made leaves the previous options in force.
    colorOptions = copy;
  });
  return nullptr;
}

TesselErr PDPSPrintPortImpl::GetColorConvertOptions(TesselContainer* out) {
  // No reference is added here. The pointer belongs to the port's holder, and a later
  // SetColorConvertOptions replaces the dictionary behind it.
  if (out) *out = colorOptions.Get();
  return nullptr;
}

TesselErr PDPSPrintPortImpl::SetOverPrintMode(int32_t mode) {
  Keep([&] {
    // The state keeps the mode as given while the graphics port gets only 0 or 1: mode 2 is stored
    // as 2 and passed on as 1. Storing first means the value is recorded even without a port.
    gstate->overprintMode = mode;
    if (gstatePort.Empty()) return;
    if (TesselErr error = TesselSlot<GrafonPortIntProc>(
            gstatePort.PortProcs(), GrafonPortMethod::SetOverPrintMode)(gstatePort.Get(),
                                                                        mode != 0 ? 1 : 0))
      TesselErrorNote(error);
  });
  return nullptr;
}

TesselErr PDPSPrintPortImpl::SetRenderIntent(int32_t intent) {
  Keep([&] {
    // Only the requested intent changes here; writtenIntent is left alone, so the two can differ
    // after this call.
    gstate->requestedIntent = intent;
    if (gstatePort.Empty()) return;
    if (TesselErr error = TesselSlot<GrafonPortIntProc>(
            gstatePort.PortProcs(), GrafonPortMethod::SetRenderIntent)(gstatePort.Get(), intent))
      TesselErrorNote(error);
  });
  return nullptr;
}

namespace {

const Tessel_NT_MT::CTesselStringAtom& OptionKey(uint32_t index) {
  return PSPortColorConvertOptionKeys().Key(index);
}

// Presence is what counts: a key stored with value 0 still answers true. A failed lookup is taken
// as an absent key, so its error is released rather than noted.
bool HasOption(const GrafonDictionaryRef& options, uint32_t key) {
  intptr_t value = 0;
  TesselErr error =
      TesselSlot<DorvelDictionaryGetProc>(options.GetProcs(), DorvelConstDictionaryMethod::Get)(
          options.Get(), OptionKey(key).Atom(), &value);
  if (error) {
    TesselErrorRelease(error);
    return false;
  }
  return true;
}

void SetOption(const GrafonDictionaryRef& options, uint32_t key, intptr_t value) {
  if (TesselErr error =
          TesselSlot<DorvelDictionarySetProc>(options.SetProcs(), DorvelDictionaryMethod::Set)(
              options.Get(), OptionKey(key).Atom(), value))
    TesselErrorNote(error);
}

}  // namespace

GrafonDictionaryRef PSColorOptionsWithDefaults(const GrafonDictionaryRef& options,
                                               PDPSPrintPortImpl*) {
  if (options.Empty()) return options;
  // Defaults go into a copy: the caller's options, often the port's own, stay as they are.
  TesselContainer cloned = nullptr;
  if (TesselErr error = TesselSlot<DorvelDictionaryCloneProc>(
          options.GetProcs(), DorvelConstDictionaryMethod::Clone)(options.Get(), &cloned))
    TesselErrorNote(error);
  GrafonDictionaryRef result = cloned ? GrafonDictionaryRef(cloned) : options;
  // The holder made above has its own reference, so the one Clone returned is given back here;
  // without this the copy would never be freed.
  if (cloned)
    TesselSlot<TesselReleaseContainerProc>(GetTesselContainerProcs(),
                                           TesselContainerSlot::Release)(cloned);
  // Either key stops the defaults, whatever its value. Since the next step stores one of them,
  // options that have already been through here come back without a second round.
  if (HasOption(result, kPSOptionUseNewellBlending) || HasOption(result, kPSOptionPromoteSpotOnly))
    return result;
  SetOption(result, kPSOptionPromoteSpotOnly, 1);
  // The page's drawing context carries no colour space yet: the CMYK default is the settings'.
  const struct {
    uint32_t key;
    int32_t kind;
  } defaults[] = {{kPSOptionDefaultCMYK, 2}, {kPSOptionDefaultRGB, 1}, {kPSOptionDefaultGray, 0}};
  for (const auto& d : defaults) {
    // Each default is judged alone: options that name only an RGB space keep it and still receive
    // CMYK and gray.
    if (HasOption(result, d.key)) continue;
    const CTesselContainerRef space = ColorSettingsGetWorkingColorSpace(d.kind);
    // The thread's colour settings keep the working space alive for the job.
    if (!space.Empty()) SetOption(result, d.key, reinterpret_cast<intptr_t>(space.Get()));
  }
  return result;
}

// The colour always leaves with a new base space of the process family. With convert false, its
// component values and count stay as they came and only the space is replaced.
void PSConvertColorToProcessSpace(PDPSPrintPortImpl* port, PSColor& color, bool convert) {
  // The space is tried once more in case the constructor could not make it; a second failure
  // raises, since the calls below need its procedure table.
  if (port->processSpace.Empty()) port->MakeProcessSpace();
  if (port->processSpace.Empty()) ASRaise(kASErrNoMemory);
  TesselProcs spaces = port->processSpace.Procs();
  if (convert && !color.colorSpace.Empty()) {
    TesselContainer gstateOptions = nullptr;
    if (!port->gstatePort.Empty()) {
      if (TesselErr error = TesselSlot<GrafonPortGetGStateColorOptionsProc>(
              port->gstatePort.GStateProcs(), GrafonGStatePortMethod::GetGStateColorOptions)(
              port->gstatePort.Get(), &gstateOptions))
        TesselErrorNote(error);
    }
    // Conversion writes to a separate buffer, so a failed call cannot leave the colour's
    // components half overwritten.
    float out[kPSMaxComponents] = {};
    // Options held by the graphics-state port win over the port's own, which serve when that port
    // is empty or returns none.
    TesselContainer options = gstateOptions ? gstateOptions : port->colorOptions.Get();
    if (TesselErr error = TesselSlot<GrafonColorSpaceConvertOneColorProc>(
            spaces, GrafonColorSpaceSlot::ConvertOneColor)(
            color.colorSpace.Get(), color.components, port->processSpace.Get(), out, options)) {
      TesselErrorNote(error);
    } else {
      int32_t n = TesselSlot<GrafonGetIntProc>(
          spaces, GrafonColorSpaceSlot::NumColorComponents)(port->processSpace.Get());
      // The reported count is held between 0 and kPSMaxComponents, the length of the buffer: -1
      // becomes 0 and 40 becomes 32. A CMYK process space copies 4 values.
      if (n < 0) n = 0;
      if (n > kPSMaxComponents) n = kPSMaxComponents;
      for (int32_t i = 0; i < n; ++i) color.components[i] = out[i];
      color.count = n;
    }
  }
  // The family is read back from the process space, and a negative answer falls to 0, gray. The
  // colour gets a space of its own instead of sharing the port's.
  const int32_t family = TesselSlot<GrafonGetIntProc>(
      spaces, GrafonColorSpaceSlot::GetFamily)(port->processSpace.Get());
  color.colorSpace.InitWithTable(
      GrafonNewBaseColorSpace(family < 0 ? 0 : family, false, false, false, false, false), true,
      spaces);
}
