// Resolution of the XObjects Do operands name: the resource looked up, the object to draw
// chosen, its resource built and its record appended to the spare chunk.
#include <cstdio>
#include <cstring>
#include <string>

#include "document/pd_page_resources.h"
#include "imaging/content/ip_compiled.h"
#include "imaging/content/ip_parser.h"
#include "imaging/ie_resource.h"
#include "imaging/ip_image_procs.h"
#include "imaging/ip_machine.h"
#include "imaging/resources/ie_ref_xobject.h"
#include "support/core/as_containers.h"
#include "support/core/as_errors.h"

namespace {

// An error with this code passes through ResolveXObject's catch instead of being reported as a
// missing XObject.
constexpr ASErrorCode kStopCode = 0x400A0013;
// The kIPChunk constants count from one, while the chunks array is indexed from zero.
constexpr ASInt32 kSpare = kIPChunkSpare - 1;
constexpr ASInt32 kRecords = kIPChunkRecords - 1;

ASAtom Atom(const char* name) { return ASAtomFromString(name); }

CosObj Get(CosObj dict, const char* key) {
  const CosType kind = CosObjGetType(dict);
  if (kind != CosDict && kind != CosStream) return CosNewNull();
  return CosDictGetByString(dict, key);
}

// Testing offset against the count first keeps the subtraction from going below zero: with 100
// bytes and a size of 16, offset 84 passes and 85 raises. The pointer goes straight into the
// chunk's buffer, so callers copy through it at once and do not keep it.
ASUns8* RecordAt(IPMachine* machine, ASUns32 offset, ASUns32 size) {
  IPChunk* chunk = machine->current ? machine->current->chunks[kRecords] : nullptr;
  if (!chunk || !chunk->bytes || offset > chunk->bytes->count ||
      chunk->bytes->count - offset < size)
    ASRaise(kASErrBadParm);
  return chunk->bytes->data + offset;
}

std::string NameText(CosObj name) {
  return CosObjGetType(name) == CosName ? ASAtomGetString(CosNameValue(name)) : std::string();
}

void Report(IPMachine* machine, ASErrorCode code, const std::string& what) {
  char format[256] = {};
  // With no text for the code the format is empty, and the fallback below then prints just the
  // quoted name.
  if (ASGetErrorString(code, format, sizeof format) <= 0) format[0] = 0;
  char text[512];
  // The name is shown even where the message table has no text for the code.
  if (std::strstr(format, "%s") && !std::strstr(std::strstr(format, "%s") + 2, "%"))
    std::snprintf(text, sizeof text, format, what.c_str());
  else
    std::snprintf(text, sizeof text, "%s '%s'", format, what.c_str());
  machine->ReportError(code, text);
}

}  // namespace

// The place of the new record is both returned and written back into the operand record, where
// XObjectNeedsResolving later finds it. An offset of -1 in the result means there is nothing to
// draw.
IPCursorPair IPMachine::ResolveXObject(ASUns32 operandOffset) {
  IPMachine* machine = this;
  IPCursorPair pair{0, -1};
  IPNameObjectRecord named{};
  std::memcpy(&named, RecordAt(machine, operandOffset, sizeof named), sizeof named);
  IPExecContext* context = machine->current;
  try {
    ASExceptionScope frame;
    CosObj xobject = machine->LookupResource("XObject", named.name);
    if (CosObjIsNull(xobject)) ASRaise(kIPErrXObjectNotFound);
    // With a client procedure set or an image in progress no selection is made, and the object
    // stays as it was looked up.
    if (!machine->clientProc && !machine->secondClientProc && !context->imageInProgress) {
      ASBool same = 1;
      xobject = PDSelectXObjectToDraw(xobject, machine->printMode, machine, &same);
    }
    IPXObjectRecord record{};
    record.name = named.name;
    record.object = xobject;
    record.bounds[0] = record.bounds[1] = -1e30f;
    record.bounds[2] = record.bounds[3] = 1e30f;
    bool draw = !CosObjIsNull(xobject);
    if (draw) {
      // Subtype2 wins over Subtype when it is a name. An object with neither gets atom 0 and is
      // reported as unknown with an empty name.
      CosObj kind = Get(xobject, "Subtype2");
      if (CosObjGetType(kind) != CosName) kind = Get(xobject, "Subtype");
      const ASAtom subtype = CosObjGetType(kind) == CosName ? CosNameValue(kind) : ASAtom(0);
      record.subtype = subtype;
      if (subtype == Atom("Image")) {
        if (machine->imagesOff) {
          draw = false;
        } else {
          IPImages().buildImageResource(xobject, machine);
          if (CosObjGetType(Get(xobject, "OPI")) == CosDict)
            Resource<OPI> opi(Get(xobject, "OPI"), machine);
          // Kept so that XObjectNeedsResolving can tell when an image was resolved under a
          // different print mode.
          record.printMode = machine->printMode;
        }
      } else if (subtype == Atom("Form")) {
        // A reference form switched to its target page has its resource built already.
        if (!UseRefXObjectTarget(xobject)) Resource<Form> form(xobject, machine);
      } else if (subtype == Atom("PS")) {
        // The holder is dropped at once; an error raised while making it lands in the catch below,
        // before any record is appended.
        Resource<PS> ps(xobject, machine);
      } else {
        Report(machine, kIPErrUnknownXObject, subtype ? ASAtomGetString(subtype) : "");
        draw = false;
      }
    }
    // The operand record is left as it was, so a name still at offset -1 is looked up again next
    // time.
    if (!draw) return pair;
    IPChunk* spare = context->chunks[kSpare];
    if (!spare || !spare->bytes) ASRaise(kASErrBadParm);
    const ASUns32 at = ASArrayAppendAligned(spare->bytes, &record, sizeof record);
    // Offsets are stored signed and a negative one means unresolved, so anything above 0x7FFFFFFF
    // is refused.
    if (at > 0x7FFFFFFF) ASRaise(kASErrTooBig);
    pair = {spare->slot, static_cast<ASInt32>(at)};
    named.slot = pair.slot;
    named.offset = pair.position;
    // The address is worked out afresh, so the write does not depend on the buffer having stayed
    // in place during the lookup and the builds.
    std::memcpy(RecordAt(machine, operandOffset, sizeof named), &named, sizeof named);
  } catch (...) {
    const ASErrorCode code = ASErrorFromCurrentException();
    // A strict reference mode's refusal is the drawing's own error, not a missing name.
    if (code == kStopCode || code == kIPErrRefTargetUnusable) throw;
    Report(machine, kIPErrXObjectNotFound, NameText(named.name));
    // Needed when the write back is what failed, because pair already held the new record's place
    // by then.
    pair = {0, -1};
  }
  return pair;
}

ASBool IPMachine::XObjectNeedsResolving(ASUns32 operandOffset) {
  IPMachine* machine = this;
  IPExecContext* context = machine->current;
  if (!context || context->imageInProgress) return 0;
  IPNameObjectRecord named{};
  std::memcpy(&named, RecordAt(machine, operandOffset, sizeof named), sizeof named);
  if (named.offset == -1) return 1;
  const IPChunk* spare = context->chunks[kSpare];
  // The record may sit in a chunk other than the current spare one; the parser then finds it by
  // slot number.
  if (!spare || spare->slot != named.slot)
    spare = context->parser ? context->parser->ChunkAtSlot(named.slot) : nullptr;
  // The sign is tested before the cast, which would turn a negative offset into a huge one.
  if (!spare || !spare->bytes || named.offset < 0 ||
      static_cast<ASUns32>(named.offset) + sizeof(IPXObjectRecord) > spare->bytes->count)
    return 1;
  IPXObjectRecord record;
  std::memcpy(&record, spare->bytes->data + named.offset, sizeof record);
  // Other kinds keep their record whatever the print mode is.
  if (record.subtype != Atom("Image")) return 0;
  // A client's choice may differ from one drawing to the next, so its images are never reused.
  if (PDSelectXObjectToDrawReplaced()) {
    machine->imageReuse = 0;
    return 1;
  }
  return record.printMode != machine->printMode;
}
