// The machine's life between operators: execution flags, the parse-and-run slice, progress polls,
// the background erase, the chunk switch and its cursor records, stream readers, the run
// information and the per-thread imaging state.
#include <cstring>

#include "frame/binder/tessel_error.h"
#include "frame/colour/colour_state.h"
#include "frame/core/core_globals.h"
#include "frame/grafon/grafon_port_ref.h"
#include "imaging/content/ip_operators.h"
#include "imaging/content/ip_parser.h"
#include "imaging/ip_grafon_wrappers.h"
#include "imaging/ip_image_procs.h"
#include "imaging/ip_machine.h"
#include "imaging/ip_services.h"
#include "imaging/machine/ip_cspace_cache.h"
#include "imaging/machine/ip_drawing_context.h"
#include "imaging/machine/ip_machine_private.h"
#include "imaging/resources/ie_extgstate.h"
#include "imaging/resources/ie_gstate.h"
#include "support/core/as_errors.h"
#include "support/core/as_thread.h"
#include "support/files/as_files.h"

using ip_machine::CallPort;
using ip_machine::Drop;
using ip_machine::Note;
using ip_machine::PortOf;

namespace {

constexpr ASErrorCode kIPErrSeveralParseErrors = 0x20070018;
constexpr ASErrorCode kIPErrDataNotYet = 0x400A0013;
// In the ticks of ASGetTicks; PollProgress skips unforced polls that come sooner than this after
// the last one.
constexpr ASUns32 kIPPollInterval = 30;
constexpr ASInt32 kIPMinImageCache = 0x80000;
constexpr ASInt32 kIPPortTypeNull = 4;

// On false the contents of out must not be used; callers either do without the matrix or leave it
// unchanged.
bool GetVKTMatrix(const CGrafonPortRef& gstate, float out[6]) {
  if (gstate.Empty() || !gstate.GStateProcs()) return false;
  if (TesselErr error = TesselSlot<GrafonGStatePortGetMatrixProc>(
          gstate.GStateProcs(), GrafonGStatePortMethod::GetVKTMatrix)(gstate.Get(), out)) {
    TesselErrorNote(error);
    return false;
  }
  return true;
}

void SetGStateMatrix(const CGrafonPortRef& gstate, const float m[6]) {
  if (gstate.Empty() || !gstate.GStateProcs()) return;
  Drop(TesselSlot<GrafonPortMatrixProc>(gstate.GStateProcs(), GrafonGStatePortMethod::SetMatrix)(
      gstate.Get(), m));
}

// A constant colour server of the colour in the space.
CTesselContainerRef ColorServer(const CTesselContainerRef& space, const float* values) {
  CTesselContainerRef server;
  server.InitNewGrafonConstantServer(space, values);
  return server;
}

// The paper colour of the override: its first colour in an RGB base space, when enabled.
bool OverridePaper(float rgb[3], bool* white) {
  // Words are 16.16 fixed, so 0x10000 is 1.0. A first colour of 0x10000, 0x10000, 0x8000 gives 1,
  // 1, 0.5 and clears white. When no override applies, both outputs keep the values the caller
  // set.
  ASUns16 v1 = 0, v2 = 0;
  CoreDrawOverrideRec first{}, second{};
  if (!CoreGetThreadGlobals() || !CoreGetDrawOverride(&v1, &v2, &first, &second)) return false;
  *white = true;
  for (int i = 0; i < 3; ++i) {
    rgb[i] = ASFixedToFloat(first.words[i]);
    if (first.words[i] != 0x10000) *white = false;
  }
  return true;
}

CTesselContainerRef RGBBaseSpace() {
  CTesselContainerRef space;
  space.InitNewGrafonBaseColorSpace(1, false, false, false, false, false);
  return space;
}

void SetTransferNone(const CGrafonPortRef& port) {
  Drop(CallPort<GrafonPortSetTransferProc>(port, GrafonPortMethod::SetTransfer, nullptr, nullptr,
                                           nullptr, nullptr));
}

bool SamePair(const IPCursorPair& a, const IPCursorPair& b) {
  return a.slot == b.slot && a.position == b.position;
}

}  // namespace

// ---- Execution flags ----

void IPMachine::ComputeExecFlags() {
  // The flags are built from zero and stored whole, so a change to the port, the client procs or
  // the bounds state takes effect only once this is called again.
  ASUns32 flags = 0;
  if (drawing && !drawing->port.Empty()) {
    CGrafonPortRef port = PortOf(drawing->port);
    // A port of the null type takes calls but gets no draw flag, just as if there were no port.
    if (!port.Empty() && port.PortProcs() &&
        TesselSlot<GrafonPortGetPortTypeProc>(port.PortProcs(), GrafonPortMethod::GetPortType)(
            port.Get()) != kIPPortTypeNull)
      flags |= kIPExecDraw;
  }
  if (!boundsKnown) flags |= kIPExecCollectBounds | kIPExecCollectXObjectBounds;
  if (secondClientProc) flags |= kIPExecSecondClient;
  if (clientProc) flags |= kIPExecClientCallback;
  if (!paintXObjects) flags |= kIPExecNoXObjects;
  current->flags = flags;
}

// A limit of -1 turns the limit off and leaves the old number in place, which is harmless as the
// switch is separate.
void IPMachine::SetXObjectLimit(ASInt32 limit) {
  current->xobjectLimitOn = limit != -1;
  if (limit != -1) current->xobjectLimit = static_cast<ASUns32>(limit);
}

// ---- Stream readers and the chunk switch ----

ASUns16 IPMachine::NextWord() {
  // Operands carry no type or length here, so they must be read in the order and widths they were
  // written: this reader moves the cursor by 2 bytes, NextLong and NextReal by 4.
  const ASUns16 value = IPReadAt<ASUns16>(current->operandCursor);
  current->operandCursor += 2;
  return value;
}

ASUns32 IPMachine::NextLong() {
  const ASUns32 value = IPReadAt<ASUns32>(current->operandCursor);
  current->operandCursor += 4;
  return value;
}

float IPMachine::NextReal() {
  const float value = IPReadAt<float>(current->operandCursor);
  current->operandCursor += 4;
  return value;
}

float IPMachineNextRealOperand(IPMachine* machine) { return machine->NextReal(); }

void IPMachine::SwitchChunks() {
  // The operands are four pairs of slot and position, one for each chunk kind. For 5, 40, 2, 0, 3,
  // 0, 1, 0 the operator cursor becomes slot 5 at position 40 and the chunks come from slots 5, 2,
  // 3 and 1. All eight are read before any chunk is replaced, while the operand cursor still
  // points into the old ones.
  ASInt32 values[8];
  for (ASInt32& v : values) v = static_cast<ASInt32>(NextLong());
  current->operatorCursor = {values[0], values[1]};
  // A -1 in the first pair means there is nowhere to go on to: the cursor records that and the
  // present chunks stay.
  if (values[0] == -1 || values[1] == -1) return;
  IPChunk* before[4];
  for (int kind = 0; kind < 4; ++kind) {
    before[kind] = current->chunks[kind];
    current->chunks[kind] = current->parser->ChunkAtSlot(values[2 * kind]);
  }
  IPParser* parser = current->parser;
  // Only a single-pass parser is told which chunks were left; otherwise they stay available for
  // another run.
  if (!parser->SinglePass()) return;
  // An open text object, and text clips not yet applied, read records of chunks left behind.
  const IEGStateRec* g = gstate.get();
  const bool textOpen =
      current->textObjectDepth > 0 || (g && (g->textObjectDepth > 0 || g->textClipPending));
  // A client callback also counts as a possible user of the old records, so its presence holds
  // them back like open text does.
  const bool client = (current->flags & kIPExecClientCallback) != 0;
  parser->ChunksLeft(before, current->chunks, !textOpen && !client);
}

// Only the operator chunk has a meaningful position. The other kinds are saved as a slot with
// position 0, or slot -1 when there is no chunk.
void IPMachine::SaveChunkCursor(IPChunkCursorRec* out) const {
  out->pair[0] = current->operatorCursor;
  for (int kind = 1; kind < 4; ++kind)
    out->pair[kind] = {current->chunks[kind] ? current->chunks[kind]->slot : -1, 0};
}

void IPMachine::RestoreChunkCursor(IPChunkCursorRec* record) {
  // The operator cursor has to be copied first, because the loop overwrites the positions with -1
  // to mark the record as used. The slots in the record are kept.
  current->operatorCursor = record->pair[0];
  for (int kind = 0; kind < 4; ++kind) {
    current->chunks[kind] = current->parser->ChunkAtSlot(record->pair[kind].slot);
    record->pair[kind].position = -1;
  }
}

// ---- Slices ----

ASErrorCode IPMachine::RunSlice() {
  // Alternates one parse step with a run of what that step produced, until data runs out, an error
  // or stop occurs, time is up or the parser has finished. Running out of data is not returned as
  // an error when suspension is allowed; parserStopped tells the caller instead.
  IPParser* parser = current->parser;
  const bool allowSuspend = (parseOptions & 0x2) != 0;
  // The deadline is renewed only if the last run stopped for lack of data and a budget is set;
  // otherwise the one already in place stands.
  if (parserStopped && timeBudget) deadline = ASGetTicks() + static_cast<ASUns32>(timeBudget);
  ASErrorCode result = 0;
  try {
    ASExceptionScope frame;
    parser->Begin();
  } catch (...) {
    result = ASErrorFromCurrentException();
  }
  parserStopped = 0;
  sliceFlag = 0;
  while (!result) {
    result = parser->Step(parseOptions & 0x1, allowSuspend, errorProc, errorData);
    // This must come before the general error test, or waiting for data would end the slice as a
    // failure and reset the parser below.
    if (result == kIPErrDataNotYet || (!result && parser->Suspended())) {
      parserStopped = 1;
      result = 0;
      break;
    }
    if (result) break;
    const IPCursorPair end = parser->EndCursor().pair[0];
    const IPCursorPair exec = current->execCursor.pair[0];
    if (end.slot >= exec.slot || end.position >= exec.position) {
      try {
        ASExceptionScope frame;
        Run(current->flags, 1);
      } catch (...) {
        result = ASErrorFromCurrentException();
        // An operator can also find its data missing. With suspension allowed this ends the slice
        // like a suspended parser; without it the code stays in result and the slice fails.
        if (result == kIPErrDataNotYet && allowSuspend) {
          parserStopped = 1;
          result = 0;
          break;
        }
        // A raise of 0 ends the drawing quietly, as a stop does.
        if (result == 0) {
          stopped = 1;
          break;
        }
        break;
      }
    }
    if (PollProgress(0)) cancelled = 1;
    if (cancelled || stopped) break;
    // Tested at the end of the round, so even a slice that starts past its deadline makes one step
    // of progress.
    if (ASGetTicks() >= deadline) break;
    // Nothing more arrives once the parser is finished.
    if (parser->State() == kIPStateFinished) break;
  }
  // Equal cursors alone are not enough: an image still in progress or a nested level still open
  // means there is work left, and the run state must not change yet.
  if (parser->State() == kIPStateFinished &&
      SamePair(parser->EndCursor().pair[0], current->execCursor.pair[0]) &&
      !current->imageInProgress && depth == 0)
    runState = kIPRunConsumed;
  // The erase is tried even after a failure or a stop. Its own error is kept only if there is no
  // earlier one, so the first cause is what the caller gets.
  try {
    ASExceptionScope frame;
    EraseBackgroundIfPending();
  } catch (...) {
    if (!result) result = ASErrorFromCurrentException();
  }
  if (result || cancelled || stopped) {
    try {
      ASExceptionScope frame;
      parser->Reset();
      // Reporting may itself raise; the raised code then replaces the result, except a raise of 0,
      // which leaves it as it was.
      if (result && result != kIPErrDataNotYet) ReportError(result);
    } catch (...) {
      const ASErrorCode raised = ASErrorFromCurrentException();
      if (raised) result = raised;
    }
  }
  // The summary is for two or more unknown operators; a single one does not trigger it.
  if (parser->State() == kIPStateFinished && parser->UnknownCount() > 1 && errorProc)
    ReportError(kIPErrSeveralParseErrors);
  return result;
}

void IPMachine::RunRemaining() {
  // Runs what has already been parsed and parses nothing further. In any state other than begun it
  // does nothing.
  if (runState != kIPRunBegun) return;
  IPParser* parser = current->parser;
  try {
    ASExceptionScope frame;
    Run(current->flags, 0);
  } catch (...) {
    const ASErrorCode code = ASErrorFromCurrentException();
    // Sorts raised codes as RunSlice does, but real errors are thrown on to the caller, which
    // skips the erase and the consumed test below.
    if (code == kIPErrDataNotYet && (parseOptions & 0x2)) {
      parserStopped = 1;
    } else if (code == 0) {
      stopped = 1;
    } else {
      throw;
    }
  }
  EraseBackgroundIfPending();
  if (parser->State() == kIPStateFinished &&
      SamePair(parser->EndCursor().pair[0], current->execCursor.pair[0]) &&
      !current->imageInProgress && depth == 0)
    runState = kIPRunConsumed;
}

ASInt32 IPMachine::PollProgress(ASBool force) {
  if (!progressProc || !current || !current->pollProgress) return 0;
  ImagingThreadState* state = IPThreadState();
  const ASUns32 now = ASGetTicks();
  // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 is 32
  // ticks, which is enough for a poll. The last poll time belongs to the thread, so machines on
  // one thread share the interval.
  if (!force && now - state->lastPoll < kIPPollInterval) return 0;
  state->lastPoll = now;
  return progressProc(progressData);
}

// ---- Background ----

void IPMachine::EraseBackgroundIfPending() {
  // The state changes to done only after the erase returns, so an erase that raises stays pending.
  // A drawing context must exist whenever the erase is pending.
  if (eraseState != kIPErasePending) return;
  EraseBackground(drawing->secondArea, 1);
  eraseState = kIPEraseDone;
}

ASRealRect IPMachine::DeviceRectToUser(const ASRealRect& rect, const ASRealMatrix& matrix,
                                       const CTesselContainerRef& holder, ASBool grow) {
  ASRealRect user;
  // Growing is done in the port's device space so that the margin is one device unit at any scale.
  // With an identity matrix and a port scale of 2, a side from 10 to 20 becomes 20 to 40, grows to
  // 19 to 41 and returns as 9.5 to 20.5. If the port's matrix cannot be read, the rectangle comes
  // back without the margin.
  ASRealMatrixInvTransformRect(&user, &rect, &matrix);
  CGrafonPortRef gstate;
  gstate.InitGStatePort(holder);
  float m[6];
  if (!GetVKTMatrix(gstate, m)) return user;
  const ASRealMatrix port{m[0], m[1], m[2], m[3], m[4], m[5]};
  ASRealRect device;
  ASRealMatrixTransformRect(&device, &user, &port);
  if (grow) ASRealRectOutset(&device, 1, 1);
  ASRealMatrixInvTransformRect(&user, &device, &port);
  return user;
}

void IPMachine::EraseBackground(const ASRealRect& deviceRect, ASBool grow) {
  // The erased area counts as painted, so the bounds are widened to take it in, still in device
  // coordinates.
  ASRealRect& painted = current->paintedBounds;
  painted = {std::min(painted.x0, deviceRect.x0), std::min(painted.y0, deviceRect.y0),
             std::max(painted.x1, deviceRect.x1), std::max(painted.y1, deviceRect.y1)};
  const CGrafonPortRef port = PortOf(drawing->port);
  PortGSave(port);
  PortNewPath(port);
  CTesselContainerRef space;
  float color[3] = {1, 1, 1};
  if (drawing->overrideOn) {
    for (int i = 0; i < 3; ++i) color[i] = ASFixedToFloat(drawing->overrideTriples[0][i]);
    space = RGBBaseSpace();
  } else {
    space = CoreGetD65ColorSpace();
  }
  PortSetColorServer(port, ColorServer(space, color), nullptr, false);
  // Alpha, blending and transfer left over from the content would change the background colour, so
  // they are neutralised within the saved state and come back with the restore.
  Drop(CallPort<GrafonPortProc>(port, GrafonPortMethod::RemoveAlphaServer));
  GrafonPortSetAlpha(port, 1.0f, false);
  Drop(CallPort<GrafonPortIntProc>(port, GrafonPortMethod::SetBlendingMode, 0));
  SetTransferNone(port);
  // The port applies its own matrix to the path, so the device rectangle has to be turned into
  // user space first.
  const ASRealRect user = DeviceRectToUser(deviceRect, gstate->ctm, drawing->port, grow);
  PortRect(port, user.x0, user.y0, user.x1, user.y1);
  Note(CallPort<GrafonPortProc>(port, GrafonPortMethod::Fill));
  PortGRestore(port);
}

ASInt32 GrafonPortFillDeviceRect(const CTesselContainerRef& holder, float x0, float y0, float x1,
                                 float y1, ASBool respectPaper) {
  float paper[3] = {1, 1, 1};
  bool white = true;
  const bool overridden = OverridePaper(paper, &white);
  // With respectPaper set and a coloured paper in force nothing is painted; the nonzero return
  // tells the caller so, while 0 means the rectangle was filled.
  if (respectPaper && overridden && !white) return 0x10000;
  const CGrafonPortRef port = PortOf(holder);
  PortGSave(port);
  PortNewPath(port);
  CTesselContainerRef space = overridden ? RGBBaseSpace() : CoreGetD65ColorSpace();
  if (!overridden) paper[0] = paper[1] = paper[2] = 1;
  PortSetColorServer(port, ColorServer(space, paper), nullptr, false);
  // This choice goes together with the blending mode set below: respectPaper uses a constant alpha
  // server of 1 with mode 1, otherwise there is no alpha server and the mode is 0.
  if (respectPaper) {
    CTesselContainerRef gray;
    gray.InitNewGrafonBaseColorSpace(0, false, false, false, false, false);
    const float one[1] = {1};
    GrafonPortSetAlphaServer(port, ColorServer(gray, one), nullptr, false);
  } else {
    Drop(CallPort<GrafonPortProc>(port, GrafonPortMethod::RemoveAlphaServer));
  }
  Drop(CallPort<GrafonPortIntProc>(port, GrafonPortMethod::SetOverPrint, 0));
  GrafonPortSetAlpha(port, 1.0f, false);
  Drop(CallPort<GrafonPortIntProc>(port, GrafonPortMethod::SetBlendingMode, respectPaper ? 1 : 0));
  SetTransferNone(port);
  CGrafonPortRef gstate;
  gstate.InitGStatePort(holder);
  float saved[6];
  const bool haveMatrix = GetVKTMatrix(gstate, saved);
  // The rectangle is already in device units, so the matrix is made identity for the fill and put
  // back right after. It is replaced only if the old one was read, as there would be nothing to
  // put back otherwise.
  if (haveMatrix) {
    const float identity[6] = {1, 0, 0, 1, 0, 0};
    SetGStateMatrix(gstate, identity);
  }
  PortRect(port, x0, y0, x1, y1);
  Note(CallPort<GrafonPortProc>(port, GrafonPortMethod::Fill));
  if (haveMatrix) SetGStateMatrix(gstate, saved);
  PortGRestore(port);
  return 0;
}

// ---- Queries ----

ASBool IPMachine::IntersectsUpdateRects(const ASRealRect& rect) const {
  const ASArray* list = current ? current->updateRects : nullptr;
  if (!list) return 0;
  for (ASUns32 i = 0; i < list->count; ++i) {
    ASRealRect r;
    std::memcpy(&r, list->data + i * sizeof(ASRealRect), sizeof r);
    // The comparison is strict, so rectangles that merely touch do not count: 0 to 10 and 10 to 20
    // give 10 < 10, which fails. Empty rectangles therefore never intersect.
    if (std::max(r.x0, rect.x0) < std::min(r.x1, rect.x1) &&
        std::max(r.y0, rect.y0) < std::min(r.y1, rect.y1))
      return 1;
  }
  return 0;
}

// Fills the caller's record and returns the same pointer. Without a current context the limit
// fields read 0, and imageWordDone needs the run to be done as well.
IPRunInfo* IPMachine::GetRunInfo(IPRunInfo* out) const {
  const bool done = runState == kIPRunDone;
  out->cancelled = cancelled;
  out->done = done;
  out->limitReached = current ? current->xobjectLimitReached : 0;
  out->limitPainted = current ? current->xobjectLimitPainted : 0;
  out->imageWordDone = imageWord && done;
  return out;
}

// ---- Per-thread state ----

void IPMachineThreadStart() {
  ImagingThreadState* state = IPThreadState();
  // Makes repeated calls on one thread cheap. The flag is set last, so if a step raises, the next
  // call starts again, and the tests on the cache and the function keep those from being made
  // twice.
  if (state->machineStarted) return;
  // A name's place in this list is its index in machineNames, so the order must not change without
  // the code that reads them by index.
  static const char* const kNames[9] = {"DeviceGray",    "DeviceRGB",     "DeviceCMYK",
                                        "__WorkingGray", "__WorkingRGB",  "__WorkingCMYK",
                                        "Pattern",       "OutputIntent",  "__WorkingCachedColor"};
  for (int i = 0; i < 9; ++i)
    state->machineNames[i] = CosNewName(nullptr, false, ASAtomFromString(kNames[i]));
  IPOperatorTableInit();
  if (!state->cspaceCache) {
    state->cspaceCache = CSpaceCacheNew();
  }
  if (!state->defaultFunction) {
    static constexpr float kUnit[2] = {0.0f, 1.0f};
    static constexpr float kZero[1] = {0.0f};
    // Both end values are 0, so the function gives 0 for every input from 0 to 1; at 0.5 it is 0 +
    // 0.5 * (0 - 0) = 0.
    const GrafonInterpParams params = {kZero, kZero, 1.0f};
    auto* function = new CTesselContainerRef();
    function->InitNewGrafonFunction(1, kUnit, 1, kUnit, &params);
    state->defaultFunction = function;
  }
  state->machineStarted = 1;
}

namespace {

// The pointers are cleared because IPMachineThreadStart tests them to decide what to make; a stale
// one would be taken as still usable.
void FreeMachineState(ImagingThreadState* state) {
  CSpaceCacheFree(state->cspaceCache);
  state->cspaceCache = nullptr;
  delete state->defaultFunction;
  state->defaultFunction = nullptr;
  EGStateMemoFree(state);
  state->machineStarted = 0;
}

// A thread stopped without IPMachineThreadEnd still frees the machine's state, before the
// operator table's stop frees the record that holds it.
void MachineThreadStop(ASThreadContext* context) {
  // A thread that never used imaging has no record here, and there is nothing to free.
  if (context && context->imaging) FreeMachineState(context->imaging);
}
const ASThreadModule kMachineThreadModule = {"imaging-machine", 0, nullptr, 69,
                                             MachineThreadStop};
AS_REGISTER_THREAD_MODULE(kMachineThreadModule);

}  // namespace

void IPMachineThreadEnd() {
  ASThreadContext* context = ASGetThreadContext();
  if (!context || !context->imaging) return;
  // The thread's state is looked up without creating it, so ending a thread that never started
  // imaging does nothing. The operator table goes last, after the state has been freed through its
  // record.
  IPImages().imageCacheDestroy();
  FreeMachineState(context->imaging);
  IPOperatorTableTerm();
}

void IPMachineNewImageCache(ASInt32 size) {
  // Small requests are raised to the minimum: a size of 1000 gives a cache of 0x80000, that is
  // 524288.
  IPImages().imageCacheReplace(std::max(size, kIPMinImageCache));
}
