// Accessors of content elements and resource objects.
#include "imaging/enum/pd_content_element.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "cos/cos_streams.h"
#include "document/pd_doc.h"
#include "imaging/ip_image_procs.h"
#include "imaging/content/ip_compiled.h"
#include "imaging/content/ip_operators.h"
#include "imaging/content/ip_parser.h"
#include "imaging/resources/ie_colorspace.h"
#include "imaging/resources/ie_gstate.h"
#include "imaging/text/ie_text_layout.h"
#include "postscript/port/doc_resources.h"
#include "support/core/as_errors.h"
#include "support/streams/as_stm_record.h"

namespace {

// Block size for PDXObjectReadData, so its clients never get more than 1024 bytes per call.
constexpr size_t kReadBlock = 1024;
// The size counts the terminating zero, so names of up to 79 characters fit the fixed buffer in
// PDXObjectEnumFilters.
constexpr size_t kShortFilterName = 80;

ASAtom Key(const char* text) { return ASAtomFromString(text); }

// Guards the accessors that read a kind's own fields. The machine and graphics state are checked
// as well because the accessors follow both pointers without testing them again.
void CheckElement(PDContentElement e, ASInt32 kind) {
  if (!e || e->kind != kind || !e->machine || !e->gstate) ASRaise(kASErrGeneral);
}
// Any element the dispatcher builds (kinds 0 to 13).
void CheckAnyElement(PDContentElement e) {
  if (!e || e->kind < kPDElementText || e->kind > kPDElementEMC || !e->machine || !e->gstate)
    ASRaise(kASErrGeneral);
}
void CheckXObject(PDContentObject o) {
  if (!o || o->kind != kPDObjectXObject) ASRaise(kASErrGeneral);
}
// The sign is tested before the cast, since a negative length would turn into a huge size_t and
// pass the comparison.
void CheckLength(ASInt32 length, size_t least) {
  if (length < 0 || static_cast<size_t>(length) < least) ASRaise(kASErrBadParm);
}

// Finds the document through the parser's base object. The answer is null when no content is
// current, when the object has no document, or when that document carries no client data, so
// callers must accept null.
PDDoc DocOfMachine(const IPMachine* m) {
  if (!m->current || !m->current->parser) return nullptr;
  const CosObj base = m->current->parser->BaseObject();
  const CosDoc cosDoc = CosObjGetDoc(base);
  return cosDoc && CosDocGetClientData(cosDoc) ? PDDocFromCosDoc(cosDoc) : nullptr;
}

// The element's font object: the current font marked as a font object of the machine's document.
PDContentObject FontObject(PDContentElement e) {
  // The graphics state holds the font as an index into the parser's resource font list, not as a
  // pointer. A negative or too large index, or a missing list, leaves the font null instead of
  // raising.
  const ASInt32 index = e->gstate->font;
  IPParser* parser = e->machine->current ? e->machine->current->parser : nullptr;
  DocResourcesRec* res = parser ? parser->Resources() : nullptr;
  PDFont font = nullptr;
  if (res && res->fontList && index >= 0 && static_cast<ASUns32>(index) < res->fontList->count)
    font = DocResourcesRecGetFont(res, index);
  // The object is stored in the element itself, so the returned pointer stays valid only as long
  // as the element, and each call overwrites the previous contents. Without a font the dictionary
  // is a null object.
  e->fontObject = {kPDObjectFont, DocOfMachine(e->machine), font ? font->fontDict : CosNewNull(),
                   CosNewNull(), font};
  return &e->fontObject;
}

// Asking a colour space for its family may raise. The catch drops that error and keeps DeviceGray,
// so one bad space does not stop the caller from getting the rest of the state.
ASAtom FamilyOf(const IEColorRec& color) {
  ASAtom family = Key("DeviceGray");
  ASCatchToCode([&] {
    if (auto* space = static_cast<ColorSpace*>(color.colorSpace.get())) family = space->GetFamily();
  });
  return family;
}

// Converts to 16.16, so 1.5 becomes 0x18000.
ASFixed Fixed(float v) { return ASFloatToFixed(v); }

// ---- Image dictionaries: XObject keys, and inline ones with their abbreviations ----

CosObj Entry(CosObj dict, const char* full, const char* abbreviation, bool inlineImage) {
  // The full key wins when both spellings are present. The abbreviation is tried for inline images
  // only, so an XObject with just a W entry has no width here.
  CosObj v = CosDictGet(dict, Key(full));
  if (CosObjIsNull(v) && inlineImage && abbreviation) v = CosDictGet(dict, Key(abbreviation));
  return v;
}

// A real is cut toward zero, so 8.9 gives 8. A missing entry or another type gives 0, which
// callers treat as not given.
ASInt32 IntOf(CosObj v) {
  const CosType t = CosObjGetType(v);
  if (t == CosInteger) return CosIntegerValue(v);
  if (t == CosReal) return static_cast<ASInt32>(CosFloatValue(v));
  return 0;
}
bool BoolOf(CosObj v) { return CosObjGetType(v) == CosBoolean && CosBooleanValue(v); }

// Inline abbreviations of colour-space families.
ASAtom FamilyName(ASAtom name, bool inlineImage) {
  // Names in XObjects are never expanded. For inline images a name outside the table, such as a
  // resource name, comes back unchanged.
  if (!inlineImage) return name;
  const char* text = ASAtomGetString(name);
  if (!text) return name;
  const struct {
    const char* shortName;
    const char* full;
  } names[] = {{"G", "DeviceGray"}, {"RGB", "DeviceRGB"}, {"CMYK", "DeviceCMYK"}, {"I", "Indexed"}};
  for (const auto& n : names)
    if (std::strcmp(text, n.shortName) == 0) return Key(n.full);
  return name;
}

// Components of a family name; 0 when it has no fixed count.
ASInt32 ComponentsOfFamily(const char* family) {
  if (!family) return 0;
  // An Indexed sample is a single table index, so it counts as one component whatever its base
  // space has.
  for (const char* one : {"DeviceGray", "CalGray", "Indexed", "Separation"})
    if (std::strcmp(family, one) == 0) return 1;
  for (const char* three : {"DeviceRGB", "CalRGB", "Lab"})
    if (std::strcmp(family, three) == 0) return 3;
  if (std::strcmp(family, "DeviceCMYK") == 0) return 4;
  return 0;
}

// A colour space value with a resource name resolved through the resources.
CosObj ResolveSpace(CosObj space, CosObj resources) {
  // The resource is looked up before abbreviations are expanded, so a ColorSpace resource called
  // RGB wins over the short form of DeviceRGB. A name without a resource is returned as it is,
  // which lets device names through.
  if (CosObjGetType(space) != CosName || CosObjGetType(resources) != CosDict) return space;
  const CosObj named = CosDictGet(CosDictGet(resources, Key("ColorSpace")), CosNameValue(space));
  return CosObjIsNull(named) ? space : named;
}

// Counts the components per sample of a space given as a name or as an array headed by its family
// name. Zero means the count is unknown, and callers must not size data with it.
ASInt32 ComponentsOfSpace(CosObj space, bool inlineImage, int depth = 0) {
  if (depth > 8) return 0;
  if (CosObjGetType(space) == CosName)
    return ComponentsOfFamily(ASAtomGetString(FamilyName(CosNameValue(space), inlineImage)));
  if (CosObjGetType(space) != CosArray || CosArrayLength(space) < 1) return 0;
  const CosObj head = CosArrayGet(space, 0);
  if (CosObjGetType(head) != CosName) return 0;
  const char* family = ASAtomGetString(FamilyName(CosNameValue(head), inlineImage));
  if (!family) return 0;
  // The profile stream's N entry gives the count, because the family name alone does not fix it.
  if (std::strcmp(family, "ICCBased") == 0)
    return IntOf(CosDictGet(CosArrayGet(space, 1), Key("N")));
  // DeviceN has one component per colorant name, so an array of two names gives 2.
  if (std::strcmp(family, "DeviceN") == 0) {
    const CosObj names = CosArrayGet(space, 1);
    return CosObjGetType(names) == CosArray ? CosArrayLength(names) : 0;
  }
  if (std::strcmp(family, "Indexed") == 0 || std::strcmp(family, "Separation") == 0) return 1;
  if (std::strcmp(family, "Pattern") == 0) return 0;
  return ComponentsOfFamily(family);
}

// Fills the attributes that inline images and XObjects share. The record must come in zeroed: the
// decode values, the indexed flag and the high index are written only when the dictionary supplies
// them. The component count and data size are left to the callers, which work them out
// differently.
void FillAttrs(PDImageAttrsRec& r, CosObj dict, CosObj resources, bool inlineImage) {
  r.width = IntOf(Entry(dict, "Width", "W", inlineImage));
  r.height = IntOf(Entry(dict, "Height", "H", inlineImage));
  r.imageMask = BoolOf(Entry(dict, "ImageMask", "IM", inlineImage)) ? 1 : 0;
  const CosObj bpc = Entry(dict, "BitsPerComponent", "BPC", inlineImage);
  // A mask without BitsPerComponent is taken as 1 bit deep. A depth that is given is reported even
  // for a mask.
  r.bitsPerComponent = CosObjIsNull(bpc) && r.imageMask ? 1 : IntOf(bpc);
  r.interpolate = BoolOf(Entry(dict, "Interpolate", "I", inlineImage)) ? 1 : 0;
  const CosObj decode = Entry(dict, "Decode", "D", inlineImage);
  r.hasDecode = CosObjGetType(decode) == CosArray ? 1 : 0;
  if (r.hasDecode) {
    // The record has room for eight values, enough for four components with a minimum and maximum
    // each. Further entries are dropped, and an entry that is not a number becomes 0. The array [0
    // 1] gives 0 and 0x10000.
    const ASInt32 n = std::min<ASInt32>(CosArrayLength(decode), 8);
    for (ASInt32 i = 0; i < n; ++i) {
      const CosObj v = CosArrayGet(decode, i);
      r.decode[i] = CosObjGetType(v) == CosInteger || CosObjGetType(v) == CosReal
                        ? ASFloatToFixed(CosFloatValue(v))
                        : 0;
    }
  }
  const CosObj given = Entry(dict, "ColorSpace", "CS", inlineImage);
  const CosObj space = inlineImage ? ResolveSpace(given, resources) : given;
  // The record keeps the value as the dictionary has it, while the family below comes from the
  // resolved space. A caller that needs the resolved space must call ResolveSpace again, as
  // PDContentElementGetImageAttrs does.
  r.colorSpace = given;
  r.colorSpaceFamily = ASAtomNull;
  CosObj head = space;
  if (CosObjGetType(space) == CosArray && CosArrayLength(space) > 0) head = CosArrayGet(space, 0);
  if (CosObjGetType(head) == CosName) {
    r.colorSpaceFamily = FamilyName(CosNameValue(head), inlineImage);
    if (r.colorSpaceFamily == Key("Indexed")) {
      r.indexed = 1;
      // Element 2 of an Indexed array is its highest index: 255 stands for a table of 256 entries.
      r.highIndex = CosObjGetType(space) == CosArray ? IntOf(CosArrayGet(space, 2)) : 0;
    }
  }
}

// Bytes of an image XObject's samples; 0 for depths other than 1, 2, 4 and 8 and for sizes
// that do not fit in 32 bits.
ASInt32 XObjectDataSize(const PDImageAttrsRec& r, ASInt32 components) {
  const ASInt32 b = r.bitsPerComponent;
  if (b != 1 && b != 2 && b != 4 && b != 8) return 0;
  if (r.width <= 0 || r.height <= 0 || components <= 0) return 0;
  // Each row is rounded up to whole bytes before it is multiplied by the height. A 1-bit,
  // one-component image 10 wide takes (10 + 7) / 8 = 2 bytes a row, so 5 rows need 10 bytes, not
  // the 7 that packing without row padding would give.
  const ASInt64 row = (static_cast<ASInt64>(b) * components * r.width + 7) / 8;
  const ASInt64 size = row * r.height;
  return size > 0x7FFFFFFF ? 0 : static_cast<ASInt32>(size);
}

// Copies an Indexed colour space's table; see the two callers for the size rules.
void CopyLookup(CosObj space, void* buffer, ASInt32 length, bool inlineImage) {
  // The array holds the family name, the base space, the highest index and the table, so fewer
  // than four elements cannot describe a table.
  if (CosObjGetType(space) != CosArray || CosArrayLength(space) < 4) ASRaise(kASErrBadParm);
  const CosObj base = CosArrayGet(space, 1);
  ASInt32 components = 0;
  // An inline base may be abbreviated or be an array, so it goes through the general count. For an
  // XObject the base is read as a family name, and Lab, like any family without a fixed count,
  // leaves 0 and raises below.
  if (inlineImage) {
    components = ComponentsOfSpace(base, true);
  } else {
    const char* family = ASAtomGetString(CosNameValue(base));
    if (family && std::strcmp(family, "Lab") != 0) components = ComponentsOfFamily(family);
  }
  if (components <= 0) ASRaise(kASErrBadParm);
  const ASInt64 high = IntOf(CosArrayGet(space, 2));
  if (high < 0) ASRaise(kASErrBadParm);
  // The table has one entry per index from 0 to the highest: a DeviceRGB base with highest index
  // 255 needs 3 * 256 = 768 bytes. The 64-bit product is compared with the buffer before anything
  // is written.
  const ASInt64 size = static_cast<ASInt64>(components) * (high + 1);
  if (length < 0 || size > length) ASRaise(kASErrBadParm);
  auto* out = static_cast<ASUns8*>(buffer);
  const CosObj lookup = CosArrayGet(space, 3);
  if (CosObjGetType(lookup) == CosStream) {
    // Only the stream form insists on a buffer. For the other forms a null buffer means that the
    // checks run and nothing is copied.
    if (!out) ASRaise(kASErrBadParm);
    std::unique_ptr<std::remove_pointer_t<ASStm>, ASStmCloser> in(
        CosStreamOpenStm(lookup, kCosOpenDecoded));
    if (!in) ASRaise(kPDErrIndexedTableShort);
    size_t got = 0;
    // A read may return fewer bytes than asked for, so it is repeated until the table is full.
    // Running out early raises kPDErrIndexedTableShort, by which time the buffer may already hold
    // the first part.
    while (got < static_cast<size_t>(size)) {
      const uint32_t n = ASStmRead(out + got, 1, static_cast<uint32_t>(size - got), in.get());
      if (n == 0) break;
      got += n;
    }
    if (got < static_cast<size_t>(size)) ASRaise(kPDErrIndexedTableShort);
    return;
  }
  if (CosObjGetType(lookup) == CosString) {
    ASInt32 n = 0;
    const char* bytes = CosStringValue(lookup, &n);
    // The whole string is copied, and it can be longer than the computed size, so its own length
    // has to be checked against the buffer too.
    if (n > length) ASRaise(kASErrBadParm);
    if (out && n > 0) {
      if (bytes)
        std::memcpy(out, bytes, static_cast<size_t>(n));
      else
        std::memset(out, 0, static_cast<size_t>(n));
    }
    return;
  }
  // A table that is neither a stream nor a string reads as all zeros.
  if (out) std::memset(out, 0, static_cast<size_t>(size));
}

// The element's data is an inline image only for that kind, so callers run CheckElement first.
InlineImage* InlineOf(PDContentElement e) { return static_cast<InlineImage*>(e->data); }

CosObj InlineDict(InlineImage* image) {
  return image ? IPImages().inlineImageData(image).dict : CosNewNull();
}

// These are the resources of the content being run, which inline images use to resolve colour
// space names.
CosObj ResourcesOf(PDContentElement e) {
  return e->machine->current ? e->machine->current->resources : CosNewNull();
}

}  // namespace

void PDContentElementGetMatrix(PDContentElement e, ASFixedMatrix* out) {
  CheckAnyElement(e);
  if (!out) ASRaise(kASErrBadParm);
  ASFixedMatrixFromRealMatrix(out, &e->gstate->ctm);
}

// Reports the element's graphics state in fixed point. The buffer is read as well as written, so
// the caller should set it up first.
void PDContentElementGetGState(PDContentElement e, void* buffer, ASInt32 length) {
  CheckAnyElement(e);
  CheckLength(length, sizeof(PDGraphicsStateRec));
  if (!buffer) ASRaise(kASErrBadParm);
  const IEGStateRec& g = *e->gstate.get();
  PDGraphicsStateRec r;
  // Starting from the caller's bytes keeps the dash slots past the stored count as they were. A
  // fresh record would overwrite them.
  std::memcpy(&r, buffer, sizeof r);
  ASFixedMatrixFromRealMatrix(&r.ctm, &g.ctm);
  for (int i = 0; i < 4; ++i) {
    r.fillColor[i] = Fixed(g.fillColor.components[i]);
    r.strokeColor[i] = Fixed(g.strokeColor.components[i]);
  }
  r.fillSpace = FamilyOf(g.fillColor);
  r.strokeSpace = FamilyOf(g.strokeColor);
  r.flatness = Fixed(g.flatness);
  r.lineCap = g.lineCap;
  r.dashPhase = Fixed(g.dashPhase);
  r.dashCount = g.dashCount;
  // The stored count goes out unchanged, but the copy is limited by both the record's ten slots
  // and the size of the state's own array. A client must apply the limit of ten itself before it
  // walks the dashes.
  const ASInt32 shown = std::clamp<ASInt32>(g.dashCount, 0, std::min<ASInt32>(10, kIEDashMax));
  for (ASInt32 i = 0; i < shown; ++i) r.dashes[i] = Fixed(g.dashArray[i]);
  r.lineJoin = g.lineJoin;
  r.lineWidth = Fixed(g.lineWidth);
  r.miterLimit = Fixed(g.miterLimit);
  std::memcpy(buffer, &r, sizeof r);
}

// Hands each string of a text element to proc with the element's font and the displacement from
// the numbers in a text array. Answers 0 when proc stopped the walk, else 1, also when proc is
// null.
ASInt16 PDContentElementEnumText(PDContentElement e, PDTextEnumProc proc, void* clientData) {
  CheckElement(e, kPDElementText);
  if (!proc) return 1;
  PDContentObject font = FontObject(e);
  IPMachine* m = e->machine;
  const auto* record = static_cast<const ASUns8*>(e->data);
  const ASUns32 text = IPReadAt<ASUns32>(record + offsetof(IPShowRecord, text));
  // Key 1 marks an element that shows a single string. Its 16-bit length is stored in the two
  // bytes just before the characters, and the displacement is 0. Other keys are read as an array
  // of strings and numbers.
  if (e->key == 1) {
    const ASUns8* bytes = IEObjStringData(m, text);
    const ASInt32 length = IPReadAt<ASUns16>(bytes - 2);
    return proc(font, bytes, length, 0, clientData) == 0 ? 0 : 1;
  }
  const ASUns8* array = IEObjArrayData(m, text);
  const ASUns16 count = IPReadAt<ASUns16>(array);
  const ASArray* strings = m->current->chunks[kIPChunkStrings - 1]->bytes;
  const float scale = e->gstate->horizontalScaling;
  ASFixed displacement = 0;
  for (ASUns32 i = 0; i < count; ++i) {
    const ASUns8* element = array + sizeof(IPArrayRecord) + sizeof(IPOperand) * i;
    const ASUns16 kind = IPReadAt<ASUns16>(element + offsetof(IPOperand, type));
    const ASInt32 value = IPReadAt<ASInt32>(element);
    // Integers and reals share the same four bytes of the operand. A real's bits are copied into a
    // float, while an integer is converted by value.
    if (kind == kIPReal || kind == kIPInteger) {
      float number;
      if (kind == kIPReal)
        std::memcpy(&number, &value, sizeof number);
      else
        number = static_cast<float>(value);
      // Array numbers are thousandths of text space and are subtracted from the position, hence
      // the negative divisor. With a horizontal scaling of 1, the number -250 gives 0.25, or
      // 0x4000.
      displacement = ASFloatToFixed(scale * number / -1000.0f);
    } else if (kind == kIPString) {
      const ASInt32 length = IETextStringLength(strings, static_cast<ASUns32>(value));
      const ASUns8* bytes = IETextStringBytes(strings, static_cast<ASUns32>(value));
      if (proc(font, bytes, std::max<ASInt32>(length, 0), displacement, clientData) == 0) return 0;
    }
  }
  return 1;
}

// Accepts a buffer that ends just before the text matrix. The record is built in full locally, and
// only as much as the buffer holds is copied out.
void PDContentElementGetTextState(PDContentElement e, void* buffer, ASInt32 length) {
  CheckAnyElement(e);
  CheckLength(length, offsetof(PDTextStateRec, textMatrix));
  if (!buffer) ASRaise(kASErrBadParm);
  const IEGStateRec& g = *e->gstate.get();
  PDTextStateRec r{};
  // The font pointer refers to storage in the element, so a client must not keep it after the
  // element is gone.
  r.font = FontObject(e);
  r.charSpacing = Fixed(g.charSpacing);
  r.wordSpacing = Fixed(g.wordSpacing);
  r.horizontalScale = Fixed(g.horizontalScaling);
  r.leading = Fixed(g.negatedLeading);
  r.textRise = Fixed(g.textRise);
  r.fontSize = Fixed(g.fontSize);
  r.renderMode = g.textRenderMode;
  ASFixedMatrixFromRealMatrix(&r.textMatrix, &g.textMatrix);
  std::memcpy(buffer, &r, std::min<size_t>(static_cast<size_t>(length), sizeof r));
}

// Replays the element's path through the client's callbacks. A null monitor leaves all callbacks
// null, so the points are walked without any call.
ASInt16 PDContentElementEnumPath(PDContentElement e, const PDPathMonitorRec* given,
                                 void* clientData) {
  CheckElement(e, kPDElementPath);
  PDPathMonitorRec mon{};
  if (given) {
    // The size word bounds the copy, so a client built with a shorter record is never read past
    // its end, and extra bytes of a longer one are ignored.
    const size_t size = std::min<size_t>(given->size, sizeof mon);
    std::memcpy(&mon, given, size);
    const size_t fields[] = {
        offsetof(PDPathMonitorRec, moveTo),   offsetof(PDPathMonitorRec, lineTo),
        offsetof(PDPathMonitorRec, curveTo),  offsetof(PDPathMonitorRec, curveToV),
        offsetof(PDPathMonitorRec, curveToY), offsetof(PDPathMonitorRec, rect),
        offsetof(PDPathMonitorRec, closePath)};
    // A size that ends inside a pointer would leave half of it copied, so such a callback is
    // cleared. With 8-byte pointers and a size of 20, moveTo at offset 8 is kept and lineTo at
    // offset 16 is dropped.
    for (size_t at : fields)
      if (at + sizeof(void*) > size)
        std::memset(reinterpret_cast<char*>(&mon) + at, 0, sizeof(void*));
  }
  // The point callback is a plain function that cannot capture, so the monitor and client data
  // travel through its one raw pointer.
  struct Walk {
    const PDPathMonitorRec* mon;
    void* data;
  } walk{&mon, clientData};
  return static_cast<ASInt16>(e->machine->EnumPathPoints(
      e->offset,
      [](ASInt32 op, const ASFixedPoint* p, void* raw) -> ASInt32 {
        const auto& w = *static_cast<Walk*>(raw);
        const PDPathMonitorRec& m = *w.mon;
        switch (op) {
          case kIPOpm:
            return m.moveTo ? m.moveTo(&p[0], w.data) : 1;
          case kIPOpl:
            return m.lineTo ? m.lineTo(&p[0], w.data) : 1;
          case kIPOpc:
            return m.curveTo ? m.curveTo(&p[0], &p[1], &p[2], w.data) : 1;
          case kIPOpv:
            return m.curveToV ? m.curveToV(&p[0], &p[1], w.data) : 1;
          case kIPOpy:
            return m.curveToY ? m.curveToY(&p[0], &p[1], w.data) : 1;
          case kIPOpre:
            return m.rect ? m.rect(&p[0], &p[1], w.data) : 1;
          case kIPOph:
            return m.closePath ? m.closePath(w.data) : 1;
          // Answering 1 goes on with the walk, the same as for a null callback.
          default:
            return 1;
        }
      },
      &walk));
}

void PDContentElementGetImageAttrs(PDContentElement e, void* buffer, ASInt32 length) {
  CheckElement(e, kPDElementInlineImage);
  // Unlike the XObject reader, this one needs room for the whole record, including the component
  // count.
  CheckLength(length, sizeof(PDImageAttrsRec));
  InlineImage* image = InlineOf(e);
  if (!buffer || !image) ASRaise(kASErrBadParm);
  PDImageAttrsRec r{};
  FillAttrs(r, InlineDict(image), ResourcesOf(e), true);
  const CosObj space = ResolveSpace(r.colorSpace, ResourcesOf(e));
  // A mask always counts as one component, even if its dictionary names a colour space.
  r.components = r.imageMask ? 1 : ComponentsOfSpace(space, true);
  const ASInt64 size = IPImages().inlineImageData(image).size;
  // The size comes from the stored inline image and is not computed from width and depth. A size
  // that does not fit the 32-bit field is reported as 0.
  r.dataSize = size < 0 || size > 0x7FFFFFFF ? 0 : static_cast<ASInt32>(size);
  // The decode values an inline image carries: two per component, at most eight.
  if (r.hasDecode)
    for (ASInt32 i = std::min<ASInt32>(2 * r.components, 8); i < 8; ++i) r.decode[i] = 0;
  std::memcpy(buffer, &r, sizeof r);
}

void PDContentElementGetImageData(PDContentElement e, void* buffer, ASInt32 length) {
  CheckElement(e, kPDElementInlineImage);
  InlineImage* image = InlineOf(e);
  if (length < 0 || !image) ASRaise(kASErrBadParm);
  const IPInlineImageData data = IPImages().inlineImageData(image);
  const ASInt64 size = data.size;
  // The size is checked before any byte is written, so a short buffer raises and stays untouched.
  if (size < 0 || size > 0x7FFFFFFF || size > length) ASRaise(kASErrBadParm);
  // An empty image returns before the buffer test, so null is allowed for it.
  if (size == 0) return;
  if (!buffer) ASRaise(kASErrBadParm);
  auto* out = static_cast<ASUns8*>(buffer);
  // Fewer bytes may be held than the image's size. The held part is copied and the rest zeroed:
  // with size 100 and 60 bytes held, the last 40 are 0.
  const size_t held = data.bytes ? std::min<size_t>(data.count, static_cast<size_t>(size)) : 0;
  if (held) std::memcpy(out, data.bytes, held);
  std::memset(out + held, 0, static_cast<size_t>(size) - held);
}

void PDContentElementGetImageLookup(PDContentElement e, void* buffer, ASInt32 length) {
  CheckElement(e, kPDElementInlineImage);
  InlineImage* image = InlineOf(e);
  if (!image) ASRaise(kASErrBadParm);
  const CosObj given = Entry(InlineDict(image), "ColorSpace", "CS", true);
  // The space may be named through the resources, so it is resolved before its table is read.
  CopyLookup(ResolveSpace(given, ResourcesOf(e)), buffer, length, true);
}

// Delivers the decoded stream in order. The answer of proc is ignored, so a client cannot stop
// early, and the block is reused, so bytes it wants to keep must be copied during the call.
void PDXObjectReadData(PDContentObject o, PDXObjectDataProc proc, void* clientData) {
  CheckXObject(o);
  if (CosObjGetType(o->object) != CosStream) ASRaise(kASErrBadParm);
  // The non-throwing allocation lets a failure be raised as kASErrNoMemory, like the other errors
  // here.
  std::unique_ptr<ASUns8[]> block(new (std::nothrow) ASUns8[kReadBlock]);
  if (!block) ASRaise(kASErrNoMemory);
  std::unique_ptr<std::remove_pointer_t<ASStm>, ASStmCloser> in(
      CosStreamOpenStm(o->object, kCosOpenDecoded));
  if (!in) ASRaise(kASErrBadParm);
  for (;;) {
    const uint32_t n = ASStmRead(block.get(), 1, kReadBlock, in.get());
    if (n == 0) break;
    if (proc) proc(block.get(), static_cast<ASInt32>(n), clientData);
  }
}

ASInt32 PDXObjectEnumFilters(PDContentObject o, PDXObjectFilterProc proc, void* clientData) {
  CheckXObject(o);
  const CosObj filter = CosDictGet(o->object, Key("Filter"));
  const CosObj parms = CosDictGet(o->object, Key("DecodeParms"));
  auto call = [&](CosObj name, CosObj p) -> ASInt16 {
    // An array entry that is not a name is still reported, as an empty string, so the calls stay
    // in step with the array.
    const char* text = CosObjGetType(name) == CosName ? ASAtomGetString(CosNameValue(name)) : "";
    const std::string whole = text ? text : "";
    // Short names go through a fixed buffer, longer ones through a copy of their own.
    char shortName[kShortFilterName];
    if (whole.size() < kShortFilterName) {
      std::memcpy(shortName, whole.c_str(), whole.size() + 1);
      return proc ? proc(shortName, p, clientData) : 1;
    }
    const std::string copy = whole;
    return proc ? proc(copy.c_str(), p, clientData) : 1;
  };
  if (CosObjGetType(filter) == CosArray) {
    const ASInt32 n = CosArrayLength(filter);
    for (ASInt32 i = 0; i < n; ++i) {
      // Parameters are paired by position, and only when they are an array too. A single
      // dictionary beside a Filter array is not passed on, and each filter gets a null object.
      const CosObj p = CosObjGetType(parms) == CosArray ? CosArrayGet(parms, i) : CosNewNull();
      // A 0 from proc ends the walk, but the function still answers 1.
      if (call(CosArrayGet(filter, i), p) == 0) break;
    }
    return 1;
  }
  if (CosObjGetType(filter) == CosName) {
    call(filter, parms);
    return 1;
  }
  return CosObjGetType(filter);
}

void PDXObjectGetImageAttrs(PDContentObject o, void* buffer, ASInt32 length) {
  CheckXObject(o);
  // The count is the last field, at offset 76, so a 76-byte buffer is accepted and gets everything
  // except the count.
  CheckLength(length, offsetof(PDImageAttrsRec, components));
  if (!buffer) ASRaise(kASErrBadParm);
  PDImageAttrsRec r{};
  FillAttrs(r, o->object, CosNewNull(), false);
  // Without a ColorSpace (an image mask) there are no components and so no data size.
  const ASInt32 components = ComponentsOfSpace(r.colorSpace, false);
  // The size is worked out from the image's dimensions, without reading the stream, so it
  // describes the decoded samples and not the Length entry.
  r.dataSize = XObjectDataSize(r, components);
  r.components = components;
  std::memcpy(buffer, &r, std::min<size_t>(static_cast<size_t>(length), sizeof r));
}

void PDXObjectGetImageLookup(PDContentObject o, void* buffer, ASInt32 length) {
  CheckXObject(o);
  CopyLookup(CosDictGet(o->object, Key("ColorSpace")), buffer, length, false);
}

ASInt32 PDFormGetFormType(PDContentObject o) {
  CheckXObject(o);
  return IntOf(CosDictGet(o->object, Key("FormType")));
}

void PDFormGetBBox(PDContentObject o, ASFixedRect* out) {
  CheckXObject(o);
  if (!out) ASRaise(kASErrBadParm);
  const CosObj box = CosDictGet(o->object, Key("BBox"));
  // Entries that are missing or not numbers stay 0, so a form without a BBox gives an empty
  // rectangle.
  ASFixed v[4] = {};
  for (ASInt32 i = 0; i < 4 && CosObjGetType(box) == CosArray && i < CosArrayLength(box); ++i) {
    const CosObj n = CosArrayGet(box, i);
    if (CosObjGetType(n) == CosInteger || CosObjGetType(n) == CosReal)
      v[i] = ASFloatToFixed(CosFloatValue(n));
  }
  *out = {v[0], v[3], v[2], v[1]};
}

void PDFormGetMatrix(PDContentObject o, ASFixedMatrix* out) {
  CheckXObject(o);
  if (!out) ASRaise(kASErrBadParm);
  const CosObj matrix = CosDictGet(o->object, Key("Matrix"));
  // Starts as the identity, which is used whole unless the entry is an array of exactly six. In
  // such an array, an element that is not a number keeps its identity value.
  ASFixed v[6] = {0x10000, 0, 0, 0x10000, 0, 0};
  if (CosObjGetType(matrix) == CosArray && CosArrayLength(matrix) == 6)
    for (ASInt32 i = 0; i < 6; ++i) {
      const CosObj n = CosArrayGet(matrix, i);
      if (CosObjGetType(n) == CosInteger || CosObjGetType(n) == CosReal)
        v[i] = ASFloatToFixed(CosFloatValue(n));
    }
  *out = {v[0], v[1], v[2], v[3], v[4], v[5]};
}

CosObj PDFormGetXUID(PDContentObject o) {
  CheckXObject(o);
  return CosDictGet(o->object, Key("XUID"));
}
