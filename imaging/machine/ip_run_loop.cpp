// The content machine's run loop: one table lookup and one handler call per compiled operator,
// the position kept current after every step, and the stop, cancel and deadline exits.
#include "imaging/content/ip_operators.h"
#include "imaging/content/ip_parser.h"
#include "imaging/ip_grafon_wrappers.h"
#include "imaging/ip_machine.h"
#include "imaging/machine/ip_drawing_context.h"
#include "imaging/machine/ip_machine_private.h"
#include "imaging/machine/ip_run_loop_private.h"
#include "imaging/resources/ie_gstate.h"
#include "support/core/as_errors.h"
#include "support/files/as_files.h"

namespace {

constexpr ASErrorCode kIPErrDrawing = 0x40090003;
constexpr ASUns32 kIPNoDeadline = 0xFFFFFFFFu;
// The top level reads the clock from this step on, every kIPClockStride steps.
constexpr ASUns32 kIPFirstClockStep = 8;
constexpr ASUns32 kIPClockStride = 4;

void EndFormStep(IPMachine* machine) { machine->EndForm(); }
void AbandonXObjectStep(IPMachine* machine) { machine->AbandonXObject(); }

bool Equal(const IPCursorPair& a, const IPCursorPair& b) {
  return a.slot == b.slot && a.position == b.position;
}

// The byte a position names in its chunk, or null when the chunk does not hold it.
const ASUns8* ByteAt(const IPChunk* chunk, const IPCursorPair& at) {
  if (!chunk || !chunk->bytes || chunk->slot != at.slot || at.position < 0 ||
      static_cast<ASUns32>(at.position) > chunk->bytes->count)
    return nullptr;
  return chunk->bytes->data + at.position;
}

// The position follows the cursor within its chunk.
void Advance(IPExecContext& context) {
  context.operatorCursor.position =
      static_cast<ASInt32>(context.operandCursor - context.chunks[0]->bytes->data);
}

void Dispatch(IPMachine& machine, ASInt32 opcode) {
  const IPOperatorRec* rec = IPOperatorAt(opcode);
  if (!rec || !rec->machineHandler) ASRaise(kASErrGeneral);
  (machine.*rec->machineHandler)();
}

void ToRecord(IPChunkCursorRec* out, const IPCursor& cursor) {
  for (int kind = 0; kind < 4; ++kind) out->pair[kind] = cursor.pair[kind];
}
void FromRecord(IPCursor* out, const IPChunkCursorRec& record) {
  for (int kind = 0; kind < 4; ++kind) out->pair[kind] = record.pair[kind];
}

// Steps until an exit; the caller saves the position.
void Steps(IPMachine& m, ASUns32 runDeadline, bool interruptible) {
  ASUns32 count = 0;
  for (;;) {
    IPExecContext* cx = m.current;
    const bool atEnd = Equal(cx->operatorCursor, cx->parser->EndCursor().pair[0]);
    if (!cx->imageInProgress && m.depth == 0 && atEnd) return;
    const ASInt32 depthBefore = m.depth;
    const IPCursorPair before = cx->operatorCursor;
    const ASUns16 xobjectBefore = cx->imageInProgress;
    if (xobjectBefore) {
      cx->operatorStart = cx->operandCursor;
      Dispatch(m, kIPOpDo);
    } else if (m.depth > 0 && atEnd) {
      IPRunLoopStepsInUse().endNestedForm(&m);
      // The caller's stream goes on past the operator that opened the form.
      Advance(*m.current);
      continue;
    } else {
      if (static_cast<ASUns32>(before.position) + 2 > cx->chunks[0]->bytes->count)
        ASRaise(kASErrGeneral);
      const ASUns16 opcode = IPReadAt<ASUns16>(cx->operandCursor);
      cx->operandCursor += 2;
      cx->operatorStart = cx->operandCursor;
      Dispatch(m, opcode);
    }
    IPExecContext* now = m.current;
    if (now->imageInProgress) {
      if (!xobjectBefore) Advance(*now);
    } else if (m.depth == depthBefore && Equal(now->operatorCursor, before)) {
      Advance(*now);
    } else {
      if (now->operatorCursor.slot == -1 && now->operatorCursor.position == -1) return;
      const ASUns8* at = ByteAt(now->chunks[0], now->operatorCursor);
      if (!at) ASRaise(kASErrGeneral);
      now->operandCursor = at;
    }
    if (m.stopped) return;
    if (interruptible) {
      if (m.PollProgress(0)) m.cancelled = 1;
      if (m.cancelled) return;
    }
    ++count;
    // A deadline of all ones never ends a run, not even at that tick.
    if (runDeadline == kIPNoDeadline) continue;
    if (now->imageInProgress || m.depth > 0) {
      if (ASGetTicks() > runDeadline) return;
    } else if (count >= kIPFirstClockStep && count % kIPClockStride == 0 &&
               ASGetTicks() >= runDeadline) {
      return;
    }
  }
}

}  // namespace

IPRunLoopSteps IPRunLoopDefaultSteps() { return {EndFormStep, AbandonXObjectStep}; }

IPRunLoopSteps& IPRunLoopStepsInUse() {
  static IPRunLoopSteps steps = IPRunLoopDefaultSteps();
  return steps;
}

void IPMachine::Run(ASUns32 mode, ASUns16 interruptible) {
  IPExecContext* context = current;
  if (!context || !context->parser) return;
  // Checked before the resume record is consumed, so a refused run can be tried again.
  if (drawing) {
    if (drawing->port.Empty()) ASRaise(kIPErrDrawing);
    if (TesselErr pending = ip_machine::CallPort<GrafonPortGetTesselErrorProc>(
            ip_machine::PortOf(drawing->port), GrafonPortMethod::GetTesselError)) {
      TesselErrorRelease(pending);
      ASRaise(kIPErrDrawing);
    }
  }
  // A resume position outside the compiled content (a stop record's among them) runs nothing.
  const IPCursorPair resume = context->execCursor.pair[0];
  if (!ByteAt(context->parser->ChunkAtSlot(resume.slot), resume)) return;

  const ASUns32 runDeadline = interruptible ? deadline : kIPNoDeadline;
  context->pollProgress = interruptible;
  context->flags = mode;
  IPChunkCursorRec record;
  ToRecord(&record, context->execCursor);
  RestoreChunkCursor(&record);
  FromRecord(&context->execCursor, record);
  context->operandCursor = ByteAt(context->chunks[0], context->operatorCursor);
  try {
    ASExceptionScope frame;
    Steps(*this, runDeadline, interruptible != 0);
  } catch (...) {
    const ASErrorCode code = ASErrorFromCurrentException();
    if (current->imageInProgress || depth > 0) IPRunLoopStepsInUse().abandonXObject(this);
    SaveChunkCursor(&record);
    FromRecord(&current->execCursor, record);
    ASRaise(code, 0);
  }
  SaveChunkCursor(&record);
  FromRecord(&current->execCursor, record);
}

void IPMachine::RunFrom(IPChunkCursorRec start, ASUns32 mode) {
  if (!current) return;
  if (gstate) {
    gstate->clipBounds = {-1e30f, -1e30f, 1e30f, 1e30f};
    gstate->deviceClipBounds = {-1e30f, -1e30f, 1e30f, 1e30f};
    gstate->pathBounds = {1e30f, 1e30f, -1e30f, -1e30f};
  }
  FromRecord(&current->execCursor, start);
  Run(mode, 0);
}
