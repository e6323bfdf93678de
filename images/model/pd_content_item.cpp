// Content-item queries of the document model table.
#include "images/model/pd_content_item.h"

#include <cstring>

#include "images/model/inline_image.h"
#include "imaging/content/ip_compiled.h"
#include "imaging/enum/pd_content_enum.h"
#include "imaging/ip_machine.h"

namespace {

// Copies out the leading kind before any cast, because which record the pointer leads to is known
// only from that value. The item must not be null; the public functions test for that before they
// come here.
ASInt32 KindOf(PDContentItem item) {
  ASInt32 kind;
  std::memcpy(&kind, item, sizeof kind);
  return kind;
}

// The cast is unchecked, so the fields may be read only once KindOf has named an element kind.
const PDContentElementRec* ElementOf(PDContentItem item) {
  return static_cast<const PDContentElementRec*>(item);
}

// The compiled path record of a path element, or null when the machine no longer holds it.
const ASUns8* PathBody(const PDContentElementRec* element) {
  const IPMachine* machine = element->machine;
  if (!machine || !machine->current) return nullptr;
  // The constant is one above the index of its chunk in the array, hence the subtraction.
  const IPChunk* chunk = machine->current->chunks[kIPChunkRecords - 1];
  // The count is compared with the header size first, so the subtraction after it cannot wrap
  // around. The offset may then be at most the last position at which a whole header still fits.
  if (!chunk || !chunk->bytes || chunk->bytes->count < sizeof(IPPathHeader) ||
      element->offset > chunk->bytes->count - sizeof(IPPathHeader))
    return nullptr;
  // Points into the machine's own buffer, so it is borrowed and must not be kept. Only the header
  // is known to lie within the bytes.
  return chunk->bytes->data + element->offset;
}

// The compiled records keep their box as four floats at the start.
bool BoxAt(const ASUns8* body, ASRealRect* out) {
  // A null body, from PathBody or from a text element without data, means no box, and the output
  // stays untouched.
  if (!body) return false;
  float box[4];
  std::memcpy(box, body, sizeof box);
  *out = {box[0], box[1], box[2], box[3]};
  return true;
}

bool ItemBox(PDContentItem item, ASRealRect* out) {
  const PDContentElementRec* element = ElementOf(item);
  switch (KindOf(item)) {
    case kPDElementPath:
      return BoxAt(PathBody(element), out);
    case kPDElementText:
      return BoxAt(static_cast<const ASUns8*>(element->data), out);
    case kPDElementInlineImage:
      // The enumeration hands over the parser's inline image, or null when it has none.
      if (const auto* image = static_cast<const InlineImage*>(element->data)) {
        *out = image->deviceBounds;
        return true;
      }
      return false;
    default:
      return false;
  }
}

CosObj XObjectOf(PDContentItem item) {
  // The kind is tested before the cast, since any other item is not known to be an object record
  // with a stream in it.
  if (KindOf(item) != kPDObjectXObject) ASRaise(kASErrGeneral);
  return static_cast<const PDContentObjectRec*>(item)->object;
}

template <class Fn>
ASFuncTableProc Proc(Fn* fn) {
  return ASFuncTableProcOf(fn);
}

}  // namespace

void PDContentItemGetBBox(PDContentItem item, ASFixedRect* out) {
  ASRealRect box;
  // Without a box the result is inverted: 0x80000001 is negative as a fixed number, so left lies
  // far beyond right. Clients can tell it from a real box, even one of zero size.
  if (item && ItemBox(item, &box)) {
    ASFixedRectFromRealRect(out, &box);
    return;
  }
  *out = {0x7FFFFFFE, static_cast<ASFixed>(0x80000001), static_cast<ASFixed>(0x80000001),
          0x7FFFFFFE};
}

ASUns32 PDContentItemGetPathPaint(PDContentItem item) {
  if (!item || KindOf(item) != kPDElementPath) return 0;
  const ASUns8* body = PathBody(ElementOf(item));
  // A path whose record is gone answers 0, just like a path with no painting flags.
  if (!body) return 0;
  const ASUns16 flags = IPReadAt<ASUns16>(body + offsetof(IPPathHeader, flags));
  static constexpr struct {
    ASUns16 flag;
    ASUns32 bit;
  } kBits[] = {{kIPPathClose, 0x01},       {kIPPathStroke, 0x02},      {kIPPathFillNonZero, 0x04},
               {kIPPathFillEvenOdd, 0x08}, {kIPPathClipNonZero, 0x10}, {kIPPathClipEvenOdd, 0x20}};
  ASUns32 paint = 0;
  // Translates flag by flag, so the returned bits do not depend on the values of the compiled
  // flags. A path that is closed and stroked gives 0x01 | 0x02 = 0x03.
  for (const auto& b : kBits)
    if (flags & b.flag) paint |= b.bit;
  return paint;
}

CosObj PDContentItemGetXObjectEntry(PDContentItem item, ASAtom key) {
  if (!item) ASRaise(kASErrGeneral);
  return CosDictGet(CosStreamDict(XObjectOf(item)), key);
}

ASAtom PDContentItemGetXObjectSubtype(PDContentItem item) {
  return CosNameValue(PDContentItemGetXObjectEntry(item, ASAtomFromString("Subtype")));
}

ASInt32 PDContentItemGetXObjectLength(PDContentItem item) {
  return CosIntegerValue(PDContentItemGetXObjectEntry(item, ASAtomFromString("Length")));
}

// Compares atoms rather than text. A family outside the table, such as Lab or ICCBased, gives 0,
// which callers must take as "not known here" and not as a real count.
ASInt32 PDColorSpaceFamilyCompCount(ASAtom family) {
  static constexpr struct {
    const char* name;
    ASInt32 count;
  } kFamilies[] = {{"DeviceGray", 1}, {"CalGray", 1}, {"Indexed", 1},   {"Separation", 1},
                   {"DeviceRGB", 3},  {"CalRGB", 3},  {"DeviceCMYK", 4}};
  for (const auto& f : kFamilies)
    if (family == ASAtomFromString(f.name)) return f.count;
  return 0;
}

// The general entry lookup and the component count have no selector here; they are reached only by
// direct calls.
ASFuncTableProc PDContentItemPDModelEntry(ASUns32 selector) {
  switch (selector) {
    case 165:
      return Proc(&PDContentItemGetBBox);
    case 171:
      return Proc(&PDContentItemGetPathPaint);
    case 175:
      return Proc(&PDContentItemGetXObjectSubtype);
    case 177:
      return Proc(&PDContentItemGetXObjectLength);
    default:
      return nullptr;
  }
}
