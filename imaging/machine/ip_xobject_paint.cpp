// The Do operator: XObjects counted against the limit, resolved once, culled, told to the client
// and painted: images through the image painter inside their groups, PostScript XObjects through
// the print port, forms by starting their content in the same machine.
#include "imaging/machine/ip_xobject_paint.h"

#include <cmath>
#include <cstring>

#include "imaging/content/ip_compiled.h"
#include "imaging/content/ip_parser.h"
#include "imaging/ip_cos2pos.h"
#include "imaging/ip_machine.h"
#include "imaging/machine/ip_drawing_context.h"
#include "imaging/machine/ip_groups.h"
#include "imaging/machine/ip_marked_content.h"
#include "imaging/resources/ie_form.h"
#include "imaging/resources/ie_gstate.h"
#include "optional-content/pd_oc_context.h"
#include "optional-content/pd_oc_groups.h"
#include "optional-content/pd_oc_pos.h"
#include "support/core/as_errors.h"

using Tessel_NT_MT::CPOSObject;

namespace {

// Runs the Do operator. DoOp takes the operand offset, applies the XObject limit and resolves the
// record when needed; PaintXObject then puts it through visibility, client and culling tests
// before it paints an image or begins a form. The record lives in a parser chunk and is worked on
// as a copy, so ComputeXObjectBounds writes its result back and PaintXObject reads it again.
// PaintXObject returns 0 after a BeginForm that answers true, or for an image at the limit that
// failed or was replayed; DoOp uses this to set xobjectLimitPainted.
constexpr ASErrorCode kIPErrDataNotYet = 0x400A0013;
constexpr ASInt32 kIPClientXObject = 5;
constexpr ASInt32 kRecords = kIPChunkRecords - 1;
constexpr ASInt32 kSpare = kIPChunkSpare - 1;

ASAtom Atom(const char* name) { return ASAtomFromString(name); }

IPNameObjectRecord ReadNamed(const IPMachine& m, ASUns32 operandOffset) {
  IPNameObjectRecord named{};
  const IPChunk* chunk = m.current->chunks[kRecords];
  // The offset is compared first because the subtraction is unsigned: with 100 bytes and an offset
  // of 104 it would wrap to a huge value and pass the size test.
  if (!chunk || !chunk->bytes || operandOffset > chunk->bytes->count ||
      chunk->bytes->count - operandOffset < sizeof named)
    ASRaise(kASErrBadParm);
  std::memcpy(&named, chunk->bytes->data + operandOffset, sizeof named);
  return named;
}

// The bytes of a resolved record, or null when (slot, offset) names none.
ASUns8* RecordBytes(const IPMachine& m, ASInt32 slot, ASInt32 offset) {
  IPChunk* chunk = m.current->chunks[kSpare];
  if (!chunk || chunk->slot != slot)
    chunk = m.current->parser ? m.current->parser->ChunkAtSlot(slot) : nullptr;
  if (!chunk || !chunk->bytes || offset < 0 ||
      static_cast<ASUns64>(offset) + sizeof(IPXObjectRecord) > chunk->bytes->count)
    return nullptr;
  return chunk->bytes->data + offset;
}

bool Flag(const IPMachine& m, ASUns32 bit) { return (m.current->flags & bit) != 0; }

bool TrueEntry(CosObj dict, const char* key) {
  const CosObj value = CosDictGetByString(dict, key);
  return CosObjGetType(value) == CosBoolean && CosBooleanValue(value);
}

// An opaque image with no skew whose widened bounds hold the drawing's second area covers the
// page, so the pending background erase can be dropped.
bool ImageCoversPage(const IPMachine& m, const IPXObjectRecord& record) {
  const CosObj image = record.object;
  if (CosObjGetType(image) != CosStream) return false;
  if (TrueEntry(image, "ImageMask") || m.current->xobjectLimitOn) return false;
  // The mere presence of one of these keys rules the image out, whatever its value, since parts of
  // the page might show through.
  for (const char* key : {"Mask", "SMask", "SMaskInData"})
    if (CosDictKnown(image, Atom(key))) return false;
  const ASRealMatrix& t = m.gstate->ctm;
  // Accepts an upright matrix or one turned by a quarter, where a and d are zero; at other angles
  // the bounds are larger than the image itself.
  if (!((t.b == 0 && t.c == 0) || (t.a == 0 && t.d == 0))) return false;
  const ASRealRect& area = m.drawing->secondArea;
  // Allows one unit of slack on each side: bounds from 1 to 611 still cover an area from 0 to 612.
  return record.bounds[0] - 1 <= area.x0 && record.bounds[1] - 1 <= area.y0 &&
         record.bounds[2] + 1 >= area.x1 && record.bounds[3] + 1 >= area.y1;
}

// Paints the image between matching opens and closes. A replay skips both halves, so it neither
// opens nor closes a scope or group.
ASBool PaintImageInGroups(IPMachine& m, const IPXObjectRecord& record, CosObj membership,
                          ASBool limitReached) {
  // The pending erase is settled before any group opens: dropped when the image hides the page,
  // done now otherwise.
  if (m.eraseState == kIPErasePending) {
    if (ImageCoversPage(m, record))
      m.eraseState = kIPEraseCovered;
    else
      m.EraseBackgroundIfPending();
  }
  const bool replay = m.current->replaying != 0;
  const bool groups = IPMarkedContentGroupsOn(m);
  bool opiGroup = false;
  CPOSObject opiValue;
  const char* opiKey = nullptr;
  const CosObj opi = CosDictGetByString(record.object, "OPI");
  if (!replay && m.groupFlags[2] && CosObjGetType(opi) == CosDict) {
    // Checked before anything opens, so a bad dictionary leaves no scope or group behind.
    opiValue = IPOPIGroupValue(opi, &opiKey);
    opiGroup = true;
  }
  const CTesselContainerRef port = m.drawing ? m.drawing->port : CTesselContainerRef();
  if (!replay) {
    m.OCPush(membership);
    if (groups) IPOpenXObjectGroup(m, "Image", record.object, membership);
    if (opiGroup) IPOpenOPIGroup(m, opiKey, opiValue);
  }
  ASErrorCode failure = 0;
  try {
    ASExceptionScope frame;
    m.PaintImageXObject(record);
  } catch (...) {
    failure = ASErrorFromCurrentException();
    // A zero code would read as success below and lose the error.
    if (failure == 0) failure = kASErrGeneral;
  }
  if (!replay) {
    m.OCPop();
    // Groups close from the inside out: the OPI group was opened last, so it ends first.
    if (opiGroup) BeginEndGroupInfo(port).EndGroup();
    if (groups) BeginEndGroupInfo(port).EndGroup();
  }
  // The groups and scope are closed before the error goes on, so the port stays balanced.
  if (failure && !(limitReached && failure == kIPErrDataNotYet)) ASRaise(failure);
  return !(limitReached && (replay || failure));
}

}  // namespace

// The caller must end the group on the same port. groupFlags[1] admits the optional content entry
// and groupFlags[0] the metadata; the type is written regardless.
void IPOpenXObjectGroup(IPMachine& m, const char* kind, CosObj object, CosObj membership) {
  BeginEndGroupInfo info(m.drawing ? m.drawing->port : CTesselContainerRef());
  CPOSObject type(kind);
  info.PutEntry("GroupType", type);
  if (m.groupFlags[1] && !CosObjIsNull(membership)) {
    CPOSObject oc = PDOCMDMakePOSDict(PDOCMDFromCosObj(membership));
    info.PutEntry("OC", oc);
  }
  if (m.groupFlags[0]) {
    CPOSObject metadata = MakeObjectMetadataValue(object);
    info.PutEntry("Metadata", metadata);
  }
  m.AttachGroupMetadata(info);
}

void IPOpenOPIGroup(IPMachine& m, const char* key, CPOSObject& value) {
  BeginEndGroupInfo info(m.drawing ? m.drawing->port : CTesselContainerRef());
  CPOSObject type("OPI");
  info.PutEntry("GroupType", type);
  info.PutEntry(key, value);
  m.AttachGroupMetadata(info);
}

// Version 1.3 wins when both are present. The key is set just before the conversion and points at
// a string literal, so it needs no freeing. With neither version present this raises.
CPOSObject IPOPIGroupValue(CosObj opi, const char** key) {
  for (const auto& [entry, name] : {std::pair{"1.3", "OPI_13"}, std::pair{"2.0", "OPI_20"}}) {
    const CosObj version = CosDictGetByString(opi, entry);
    if (!CosObjIsNull(version)) {
      *key = name;
      return ConvertToPOS(version);
    }
  }
  ASRaise(kIPErrBadOPI);
}

void IPMachine::DoOp() {
  IPExecContext* cx = current;
  // A replay reuses the saved operand, because reading another word would take it from whatever
  // follows in the content.
  if (!cx->replaying) cx->currentXObjectRecord = NextWord();
  const ASUns32 operand = cx->currentXObjectRecord;
  if ((cx->flags & kIPExecDraw) && cx->xobjectMode == 1) return;
  if (!cx->replaying && cx->xobjectLimitOn && cx->xobjectCounter++ > cx->xobjectLimit) return;
  // Tested after the counter has moved, and true just at the outermost depth, so a Do inside a
  // form does not mark the limit as reached.
  const ASBool limitReached =
      cx->xobjectLimitOn && cx->xobjectCounter == cx->xobjectLimit && depth == 0;
  if (limitReached) cx->xobjectLimitReached = 1;
  ASBool painted = 0;
  if (XObjectNeedsResolving(operand)) {
    try {
      ASExceptionScope frame;
      const IPCursorPair at = ResolveXObject(operand);
      painted = PaintXObject(at.slot, at.position, 1, limitReached, operand);
    } catch (...) {
      const ASErrorCode code = ASErrorFromCurrentException();
      // Missing data and lack of memory must reach the caller. Other errors on this path are
      // reported and the XObject is passed over, so the content goes on.
      if (code == kIPErrDataNotYet || code == kASErrNoMemory) throw;
      ReportError(code);
      painted = 0;
    }
  } else {
    const IPNameObjectRecord named = ReadNamed(*this, operand);
    // A record resolved earlier has its bounds worked out again just in a run that collects them;
    // otherwise the stored ones serve.
    painted = PaintXObject(named.slot, named.offset, Flag(*this, kIPExecCollectBounds),
                           limitReached, operand);
  }
  if (limitReached && painted) cx->xobjectLimitPainted = 1;
}

// Raises when the operand offset does not fit the record chunk, but returns null when the operand
// names no resolved record.
ASUns8* IEObjRefTarget(const IPMachine* machine, ASUns32 operandOffset) {
  const IPNameObjectRecord named = ReadNamed(*machine, operandOffset);
  return RecordBytes(*machine, named.slot, named.offset);
}

// The result depends on the CTM in force at this Do. A subtype other than Image or Form gets a
// zero box.
void IPMachine::ComputeXObjectBounds(ASUns32 operandOffset) {
  ASUns8* bytes = IEObjRefTarget(this, operandOffset);
  if (!bytes) return;
  IPXObjectRecord record;
  std::memcpy(&record, bytes, sizeof record);
  ASRealRect box{0, 0, 0, 0};
  if (record.subtype == Atom("Image")) {
    box = UnitSquareBounds();
  } else if (record.subtype == Atom("Form")) {
    const Resource<Form> form(record.object, this);
    box = FormBounds(*Form::Of(form));
  }
  // Rounds outward so the box never cuts into the object: 10.2 to 20.7 becomes 10 to 21. The test
  // below uses the unrounded box, so an empty one does not enter contentBounds.
  ASRealRect rounded{std::floor(box.x0), std::floor(box.y0), std::ceil(box.x1), std::ceil(box.y1)};
  record.bounds[0] = rounded.x0;
  record.bounds[1] = rounded.y0;
  record.bounds[2] = rounded.x1;
  record.bounds[3] = rounded.y1;
  std::memcpy(bytes, &record, sizeof record);
  if (Flag(*this, kIPExecCollectXObjectBounds) && box.x0 < box.x1 && box.y0 < box.y1)
    ASRealRectUnion(&contentBounds, &contentBounds, &rounded);
}

// An image fills the unit square of user space, so a CTM of 200 0 0 100 50 60 gives the box 50,
// 60, 250, 160.
ASRealRect IPMachine::UnitSquareBounds() const {
  const ASRealRect unit{0, 0, 1, 1};
  ASRealRect out;
  ASRealMatrixTransformRect(&out, &unit, &gstate->ctm);
  return out;
}

ASRealRect IPMachine::FormBounds(const Form& form) const {
  const ASRealMatrix& ctm = gstate->ctm;
  const ASRealMatrix matrix{form.matrix[0], form.matrix[1], form.matrix[2],
                            form.matrix[3], form.matrix[4], form.matrix[5]};
  ASRealMatrix full;
  // Joining the matrices first keeps the box tight. If the CTM undoes a 45 degree turn in the
  // form's matrix, a square bbox comes out unchanged, while boxing after each step would double
  // its width.
  ASRealMatrixConcat(&full, &matrix, &ctm);
  const ASRealRect bbox{form.bbox[0], form.bbox[1], form.bbox[2], form.bbox[3]};
  ASRealRect out;
  ASRealMatrixTransformRect(&out, &bbox, &full);
  return out;
}

ASBool IPMachine::PaintXObject(ASInt32 slot, ASInt32 offset, ASBool resolvedNow,
                               ASBool limitReached, ASUns32 operandOffset) {
  if (offset == -1) return 1;
  const ASUns8* bytes = RecordBytes(*this, slot, offset);
  if (!bytes) return 1;
  IPXObjectRecord record;
  std::memcpy(&record, bytes, sizeof record);
  if (record.subtype == ASAtomNull || record.subtype == 0) return 1;
  if (record.subtype == Atom("PS")) {
    IPMachineDoPSXObject(this, record.object);
    return 1;
  }
  if (resolvedNow && OCCountsForBounds()) {
    ComputeXObjectBounds(operandOffset);
    // The bounds were written to the stored record, so the local copy is out of date until it is
    // read again.
    if (const ASUns8* again = RecordBytes(*this, slot, offset))
      std::memcpy(&record, again, sizeof record);
  }
  if (!OCVisible()) return 1;
  const bool isForm = record.subtype == Atom("Form");
  const bool isImage = record.subtype == Atom("Image");
  CosObj membership = CosNewNull();
  if (isForm || isImage) {
    // The object's own membership is tested apart from OCVisible, which is asked first and without
    // it.
    membership = PDOCMembershipOfXObject(record.object);
    if (!CosObjIsNull(membership) && ocContext && !PDOCContextIsVisible(ocContext, &membership))
      return 1;
  }
  bool skip = false;
  if (Flag(*this, kIPExecClientCallback)) {
    OCPush(membership);
    // Points at the local record, so it is valid just for the callback and is cleared straight
    // after.
    clientProperties = &record.object;
    // The Do's operand, so the callback can reach the record through IEObjRefTarget.
    CallClient(kIPClientXObject, operandOffset);
    clientProperties = nullptr;
    skip = stopped != 0;
    OCPop();
  }
  if (Flag(*this, kIPExecSecondClient) && isForm && !skip) return !BeginForm(record);
  if (Flag(*this, kIPExecNoXObjects)) return 1;
  if (!Flag(*this, kIPExecDraw)) {
    // A run that does not draw still enters forms when fonts are being registered or a client
    // listens, so that their content is seen too.
    if (isForm && (preregisterFonts || Flag(*this, kIPExecClientCallback)))
      return !BeginForm(record);
    return 1;
  }
  const ASRealRect bounds{record.bounds[0], record.bounds[1], record.bounds[2], record.bounds[3]};
  // Mode 2 gathers bounds ahead of the culling test, so objects outside the visible area are
  // listed as well.
  if (current->xobjectMode == 2) {
    if (!current->xobjectBounds) current->xobjectBounds = ASArrayNewEx(sizeof(ASRealRect), 24, 0);
    ASArrayAppend(current->xobjectBounds, &bounds);
  }
  // Culls at the outermost depth only and never in a replay. With a visible area from 0 to 612, an
  // object from 700 to 800 is left out, yet the result 1 counts it as dealt with.
  if (!current->replaying && depth == 0 && !gstate->noCulling &&
      ASRealRectsDisjoint(&bounds, &gstate->visibleBounds))
    return 1;
  if (isImage) return PaintImageInGroups(*this, record, membership, limitReached);
  if (isForm) {
    ASRealRectUnion(&current->paintedBounds, &current->paintedBounds, &bounds);
    // The erase must come before the form's content starts, or it would wipe out the form's marks.
    EraseBackgroundIfPending();
    return !BeginForm(record);
  }
  return 1;
}
