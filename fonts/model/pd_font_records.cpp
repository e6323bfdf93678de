// Acquiring font records from font dictionaries and names: names, descendants, character
// collections, encodings and code flags, bounding boxes; reloading after a save.
#include <cstdio>
#include <cstring>

#include "cos/cos_typed_values.h"
#include "document/pd_doc.h"
#include "fonts/model/pd_font_helpers.h"
#include "fonts/model/pd_font_private.h"
#include "postscript/port/doc_resources.h"
#include "support/core/as_atoms.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"

namespace {

// Turns font dictionaries, or bare font names, into records in a document's font table and
// refreshes those records later. Acquire fills a local record step by step and adds it to the
// table last, calling itself for the descendants of a Type 0 font, so descendants are in the table
// before their parent. The order of its steps matters: the character-set kind is set before the
// encoding rule reads it, and the name and writing mode before the bounding box. Reloading keeps
// the same records and rereads names, encodings and descendant dictionaries in place.
constexpr ASInt32 kNameBuffer = 127;
constexpr ASInt32 kMaxDescendants = 256;
constexpr ASFixed kBoxUnset = 0x7FFFFFFE;

// The chain of dictionaries being acquired, so a descendant leading back to one of them fails.
struct AcquireFrame {
  // Each frame lives on the stack of the Acquire call that made it and points to the caller's
  // frame, so the chain must not be kept after that call ends.
  CosObj dict;
  const AcquireFrame* parent;
  ASInt32 depth;
};
// Type 0 fonts nest no deeper than this (their descendants are CID fonts in sound files).
constexpr ASInt32 kMaxNesting = 16;

ASAtom NameOf(CosObj obj) { return CosObjGetType(obj) == CosName ? CosNameValue(obj) : ASAtomNull; }

bool IsNumber(CosObj obj) {
  const CosType t = CosObjGetType(obj);
  return t == CosInteger || t == CosReal;
}

// Reads the font's name into buffer (size bytes); raises 0x20030001 when it is missing or too long.
void ReadFontName(CosObj dict, char* buffer, ASInt32 size) {
  const PDFontAtoms& a = PDFontNames();
  CosObj subtype;
  if (CosObjGetType(dict) != CosDict || !CosDictFind(dict, a.subtype, &subtype))
    ASRaise(kPDErrBadFont);
  const bool type3 = NameOf(subtype) == a.type3;
  CosObj nameObj = CosDictGet(dict, type3 ? a.name : a.baseFont);
  // A Type 3 font without a Name gets a made-up one from the thread's counter, such as T3Font_0
  // and then T3Font_1. Each read takes a new number, so reloading such a font changes its name.
  if (type3 && CosObjIsNull(nameObj)) {
    std::snprintf(buffer, static_cast<size_t>(size), "T3Font_%d",
                  PDFontThreadState().type3NameCounter++);
    return;
  }
  const char* bytes = nullptr;
  ASInt32 length = 0;
  switch (CosObjGetType(nameObj)) {
    case CosString:
      bytes = CosStringValue(nameObj, &length);
      break;
    case CosName:
      bytes = ASAtomGetString(CosNameValue(nameObj));
      length = bytes ? static_cast<ASInt32>(std::strlen(bytes)) : 0;
      break;
    default:
      ASRaise(kPDErrBadFont);
  }
  // With the 127-byte buffer the longest accepted name is 125 characters. That leaves SetNameAtom
  // room for one more character and the NUL. An empty name passes.
  if (length >= size - 1) ASRaise(kPDErrBadFont);
  if (length > 0) std::memcpy(buffer, bytes, static_cast<size_t>(length));
  buffer[length] = 0;
}

// Stores the name as an atom and releases the engine font, which belonged to the previous name. A
// multiple-master name ending in a digit is closed with an underscore, so Foo_100 becomes
// Foo_100_, while Foo_100_ stays as it is.
void SetNameAtom(PDFont font, const char* name) {
  char text[kNameBuffer + 1];
  const size_t length = std::strlen(name);
  std::memcpy(text, name, length + 1);
  if (font->subtype == PDFontNames().mmType1 && length > 0 && name[length - 1] >= '0' &&
      name[length - 1] <= '9') {
    if (length >= kNameBuffer - 1) ASRaise(kPDErrBadFont);
    text[length] = '_';
    text[length + 1] = 0;
  }
  font->name = ASAtomFromString(text);
  PDFontReleaseEngineFont(font);
}

// Writing mode from the Encoding entry.
ASUns16 WModeOf(CosObj encoding) {
  switch (CosObjGetType(encoding)) {
    case CosName: {
      const char* text = ASAtomGetString(CosNameValue(encoding));
      const size_t length = text ? std::strlen(text) : 0;
      return length && text[length - 1] == 'V' ? 1 : 0;
    }
    case CosStream: {
      CosObj mode = CosDictGet(CosStreamDict(encoding), PDFontNames().wMode);
      return CosObjGetType(mode) == CosInteger && CosIntegerValue(mode) == 1 ? 1 : 0;
    }
    default:
      return 0;
  }
}

// Returns 1 for a standard-Latin font and 0 for a symbolic one; the kind 2 is set by Acquire
// alone. A descriptor decides by its Nonsymbolic flag, and one with neither flag is recorded as a
// warning and gives 0. Without a descriptor the two symbol font names and fonts with CharProcs
// give 0, the rest 1.
ASUns16 CharSetKind(PDFont font, const char* name) {
  const PDFontAtoms& a = PDFontNames();
  CosObj descriptor = CosDictGet(font->fontDict, a.fontDescriptor);
  if (CosObjGetType(descriptor) == CosDict) {
    CosObj flagsObj = CosDictGet(descriptor, a.flags);
    const ASUns32 flags =
        CosObjGetType(flagsObj) == CosInteger ? static_cast<ASUns32>(CosIntegerValue(flagsObj)) : 0;
    if (!(flags & (kPDFontSymbolic | kPDFontNonsymbolic)))
      PDDocRecordFontWarning(font->doc, kPDFontWarnBadFlags, name);
    return (flags & kPDFontNonsymbolic) ? 1 : 0;
  }
  if (std::strcmp(name, "Symbol") == 0 || std::strcmp(name, "ZapfDingbats") == 0) return 0;
  return CosDictKnown(font->fontDict, a.charProcs) ? 0 : 1;
}

// Tries the predefined encodings by name, then registers the Encoding entry with the document. If
// that still leaves -1, a standard-Latin font falls back to the standard encoding. The font's
// charSetKind must already be set, since both later steps depend on it. CID fonts skip the
// lookups.
ASInt32 EncodingIndexRule(PDFont font) {
  CosObj encoding = CosDictGet(font->fontDict, PDFontNames().encoding);
  ASInt32 index = -1;
  if (!PDFontIsCIDSubtype(font->subtype)) {
    if (CosObjGetType(encoding) == CosName) index = PDFontEncodingNameIndex(CosNameValue(encoding));
    if (index < 0)
      index = PDDocRegisterFontEncoding(font->doc, encoding, PDFontIsStandardLatin(font),
                                        font->subtype);
  }
  if (index == -1 && PDFontIsStandardLatin(font)) index = kPDEncodingStandard;
  PDFontReleaseEngineFont(font);
  return index;
}

ASAtom RegistryOrdering(PDFont font, const char* name) {
  const PDFontAtoms& a = PDFontNames();
  // A Type 0 font with exactly one descendant shares its collection, so the descendants must be
  // acquired before this runs.
  if (font->subtype == a.type0 && font->descendantCount == 1 && font->descendants[0])
    return font->descendants[0]->registryOrdering;
  if (!PDFontIsCIDSubtype(font->subtype) || CosObjIsNull(font->fontDict)) return a.unknown;
  CosObj info = CosDictGet(font->fontDict, a.cidSystemInfo);
  CosObj registry = CosObjGetType(info) == CosDict ? CosDictGet(info, a.registry) : CosNewNull();
  CosObj ordering = CosObjGetType(info) == CosDict ? CosDictGet(info, a.ordering) : CosNewNull();
  if (CosObjGetType(registry) != CosString || CosObjGetType(ordering) != CosString) {
    PDDocRecordFontWarning(font->doc, kPDFontWarnBadFont, name);
    return a.unknown;
  }
  char text[128];
  ASInt32 regLength = 0, ordLength = 0;
  const char* reg = CosStringValue(registry, &regLength);
  const char* ord = CosStringValue(ordering, &ordLength);
  // Joins the two strings with a hyphen and cuts the result at 127 characters plus the NUL. Adobe
  // and Japan1 give Adobe-Japan1: the hyphen goes to position 5, and 121 characters remain for the
  // ordering. A registry of 127 characters or more leaves room for neither hyphen nor ordering.
  ASInt32 at = regLength < 127 ? regLength : 127;
  if (at > 0) std::memcpy(text, reg, static_cast<size_t>(at));
  if (at < 127) text[at++] = '-';
  const ASInt32 room = 127 - at;
  const ASInt32 copy = ordLength < room ? ordLength : room;
  if (copy > 0) std::memcpy(text + at, ord, static_cast<size_t>(copy));
  text[at + copy] = 0;
  // A NUL inside the strings ends the collection's name.
  return ASAtomFromString(text);
}

// Converts thousandths of an em to 16.16 fixed point: 1000 gives 65536 and -500 gives -32768. Only
// the low 16 bits count, read as signed, so 40000 is taken as -25536. This narrowing also keeps
// the product within 32 bits.
ASFixed BoxSide(ASInt32 value) {
  const auto low = static_cast<ASInt16>(static_cast<ASUns32>(value) & 0xFFFF);
  return static_cast<ASFixed>(static_cast<ASInt32>(low) * 65536 / 1000);
}

// Declared ahead because Type0BBox calls it for each descendant while it in turn calls Type0BBox.
bool ComputeBBox(PDFont font, ASFixedRect* box);

bool Type3BBox(PDFont font, ASFixedRect* box) {
  const PDFontAtoms& a = PDFontNames();
  CosObj bbox = CosDictGet(font->fontDict, a.fontBBox);
  CosObj matrix = CosDictGet(font->fontDict, a.fontMatrix);
  if (CosObjGetType(bbox) != CosArray || CosArrayLength(bbox) < 4 ||
      CosObjGetType(matrix) != CosArray || CosArrayLength(matrix) < 6)
    return false;
  ASFixed b[4], m[6];
  for (ASInt32 i = 0; i < 4; ++i) {
    CosObj n = CosArrayGet(bbox, i);
    if (!IsNumber(n)) return false;
    b[i] = CosFixedValueClamped(n);
  }
  for (ASInt32 i = 0; i < 6; ++i) {
    CosObj n = CosArrayGet(matrix, i);
    if (!IsNumber(n)) return false;
    m[i] = CosFixedValueClamped(n);
  }
  // An all-zero box counts as success but leaves the caller's box untouched; the flag tells the
  // two cases apart.
  if (!b[0] && !b[1] && !b[2] && !b[3]) {
    font->flags |= kPDFontEmptyType3Box;
    return true;
  }
  const ASFixedMatrix fm{m[0], m[1], m[2], m[3], m[4], m[5]};
  ASFixedPoint p0{b[0], b[1]}, p1{b[2], b[3]}, q0{}, q1{};
  ASFixedMatrixTransformPoint(&q0, &fm, &p0);
  ASFixedMatrixTransformPoint(&q1, &fm, &p1);
  // The matrix may flip an axis, so the two transformed corners are sorted again to keep left at
  // or below right and bottom at or below top.
  box->left = q0.h < q1.h ? q0.h : q1.h;
  box->right = q0.h < q1.h ? q1.h : q0.h;
  box->bottom = q0.v < q1.v ? q0.v : q1.v;
  box->top = q0.v < q1.v ? q1.v : q0.v;
  return true;
}

bool Type0BBox(PDFont font, ASFixedRect* box) {
  // The sides run left, top, right, bottom. Each starts at the far wrong end, so the first
  // descendant's box replaces all four and later ones can only widen the union.
  ASFixedRect u{kBoxUnset, -0x7FFFFFFF, -0x7FFFFFFF, kBoxUnset};
  // The default height of the vertical origin, 880 thousandths of an em, in 16.16. In vertical
  // mode each descendant sets it anew, so the last one's value is used.
  ASFixed vy = 57672;
  for (ASInt32 i = 0; i < font->descendantCount; ++i) {
    PDFont d = font->descendants[i];
    if (!d) return false;
    ASFixedRect r = d->bbox;
    if (!ComputeBBox(d, &r)) return false;
    if (r.left < u.left) u.left = r.left;
    if (r.bottom < u.bottom) u.bottom = r.bottom;
    if (r.right > u.right) u.right = r.right;
    if (r.top > u.top) u.top = r.top;
    if (font->wMode == 1) {
      ASFixed w1y = 0;
      if (!PDFontReadDW2(&vy, d->fontDict, &w1y)) vy = 57672;
    }
  }
  // Vertical text is placed from the origin at the top centre of a glyph, so the box is centred on
  // it and lowered by vy. Left 0, right 65536, top 57672 and bottom -7864 become -32768, 32768, 0
  // and -65536. The sum is taken in 64 bits because two large sides could overflow 32.
  if (font->wMode == 1) {
    const ASFixed mid = static_cast<ASFixed>((static_cast<ASInt64>(u.left) + u.right) >> 1);
    u.left -= mid;
    u.right -= mid;
    u.top -= vy;
    u.bottom -= vy;
  }
  *box = u;
  return true;
}

bool SimpleBBox(PDFont font, ASFixedRect* box) {
  ASInt32 left = 0, bottom = 0, right = 0, top = 0;
  CosObj descriptor = CosObjIsNull(font->fontDict)
                          ? CosNewNull()
                          : CosDictGet(font->fontDict, PDFontNames().fontDescriptor);
  if (CosObjGetType(descriptor) == CosDict) {
    CosObj bbox = CosDictGet(descriptor, PDFontNames().fontBBox);
    if (CosObjGetType(bbox) != CosArray || CosArrayLength(bbox) < 4) return false;
    ASInt32 v[4];
    for (ASInt32 i = 0; i < 4; ++i) {
      CosObj n = CosArrayGet(bbox, i);
      if (!IsNumber(n)) return false;
      v[i] = CosIntegerValue(n);
    }
    left = v[0], bottom = v[1], right = v[2], top = v[3];
  } else {
    // Without a descriptor the box comes from the standard font metrics, looked up by name, so the
    // name atom must be set first. A name not found there has no box.
    const ASInt32 index = PDStdFontMetricsIndex(PDFontNameText(font));
    if (index < 0) return false;
    const PDStdFontResource* res = PDStdFontResourceGet(index);
    left = res->box[0], top = res->box[1], right = res->box[2], bottom = res->box[3];
  }
  // An empty or inverted box is replaced by a generous default for the writing mode, and the
  // result still counts as success.
  if (left >= right || top <= bottom) {
    if (font->wMode == 1)
      left = -600, bottom = -1200, right = 600, top = 100;
    else
      left = 0, bottom = -500, right = 1000, top = 1000;
  }
  box->left = BoxSide(left);
  box->bottom = BoxSide(bottom);
  box->right = BoxSide(right);
  box->top = BoxSide(top);
  return true;
}

bool ComputeBBox(PDFont font, ASFixedRect* box) {
  const PDFontAtoms& a = PDFontNames();
  bool ok = false;
  const ASErrorCode code = ASCatchToCode([&] {
    if (font->subtype == a.type3)
      ok = Type3BBox(font, box);
    else if (font->subtype == a.type0)
      ok = Type0BBox(font, box);
    else
      ok = SimpleBBox(font, box);
  });
  // Data that has not arrived and lack of memory go on to the caller, since a default box would
  // hide a condition that may pass. Other errors just mean that no box was found.
  if (code == kPDErrNotYetAvailable || code == kASErrNoMemory) ASRaise(code);
  return code == 0 && ok;
}

void SetCodeFlags(PDFont font) {
  // The cast turns an index of -1 into a huge number, so fonts without a predefined encoding do
  // not pass this test.
  if (static_cast<ASUns32>(font->encodingIndex) < 5) {
    font->flags |= kPDFontCode13 | kPDFontCode10 | kPDFontCode32;
    if (font->charSetKind == 1) font->flags |= kPDFontCode9 | kPDFontCode0;
    return;
  }
  if (font->charSetKind != 1) return;
  const char** names = PDFontAcquireGlyphNames(font);
  if (!names) {
    font->flags |= 0x67;
    return;
  }
  // In other encodings a code is flagged when it has no glyph name. Codes 9 and 0 are looked at
  // only when code 32 has no name either.
  if (!names[13]) font->flags |= kPDFontCode13;
  if (!names[10]) font->flags |= kPDFontCode10;
  if (!names[32]) {
    font->flags |= kPDFontCode32;
    if (!names[9]) font->flags |= kPDFontCode9;
    if (!names[0]) font->flags |= kPDFontCode0;
  }
  PDFontReleaseGlyphNames(names);
}

// Frees a descendant array unless the record took it.
struct DescendantsHold {
  PDFont* array = nullptr;
  ~DescendantsHold() { ASFreeIfNotNull(array); }
};

// Returns the record's index in the table. A non-null dictionary supplies the name itself and the
// name argument is ignored; a null dictionary needs that argument.
ASUns16 Acquire(DocResourcesRec* resources, CosObj fontDict, const char* name,
                const AcquireFrame* parent) {
  const PDFontAtoms& a = PDFontNames();
  PDFontRec rec{};
  DescendantsHold hold;
  char fontName[kNameBuffer] = {};
  if (!CosObjIsNull(fontDict)) {
    // A dictionary acquired before gives its existing record. One still being acquired is not in
    // the table yet, because AddFont comes last, so the walk along the parent chain below is what
    // stops a loop.
    const ASInt32 known = resources->FindFontIndex(fontDict);
    if (known >= 0) return static_cast<ASUns16>(known);
    if (parent && parent->depth > kMaxNesting) ASRaise(kPDErrBadFont);
    for (const AcquireFrame* f = parent; f; f = f->parent)
      if (CosObjEqual(f->dict, fontDict)) ASRaise(kPDErrBadFont);
    CosObj subtype;
    if (CosObjGetType(fontDict) != CosDict || !CosDictFind(fontDict, a.subtype, &subtype) ||
        CosObjGetType(subtype) != CosName)
      ASRaise(kPDErrBadFont);
    rec.fontDict = fontDict;
    rec.doc = resources->document;
    rec.owner = resources;
    rec.decoderSlot = -1;
    rec.type3Slot = -1;
    rec.script = -2;
    rec.subtype = CosNameValue(subtype);
    ReadFontName(fontDict, fontName, kNameBuffer);
    CosObj descriptor;
    if (rec.subtype == a.type0) {
      CosObj kids = CosDictGet(fontDict, a.descendantFonts);
      const ASInt32 count = CosObjGetType(kids) == CosArray ? CosArrayLength(kids) : 0;
      if (count < 1 || count > kMaxDescendants) ASRaise(kPDErrBadFont);
      hold.array =
          static_cast<PDFont*>(ASCallocOrRaise(static_cast<ASSize>(count), sizeof(PDFont)));
      rec.descendants = hold.array;
      rec.descendantCount = static_cast<ASUns16>(count);
      const AcquireFrame frame{fontDict, parent, parent ? parent->depth + 1 : 1};
      for (ASInt32 i = 0; i < count; ++i) {
        CosObj kid = CosArrayGet(kids, i);
        // A Type 0 font has no descriptor of its own, so the first descendant's supplies the flags
        // used below.
        if (i == 0 && CosObjGetType(kid) == CosDict) descriptor = CosDictGet(kid, a.fontDescriptor);
        // No name is passed, so a null entry in the array fails the whole font.
        const ASUns16 index = Acquire(resources, kid, nullptr, &frame);
        // The parent keeps plain pointers to table records, so adding further fonts must not move
        // them.
        hold.array[i] = DocResourcesRecGetFont(resources, index);
      }
    } else {
      descriptor = CosDictGet(fontDict, a.fontDescriptor);
    }
    ASUns32 descriptorFlags = 0;
    if (CosObjGetType(descriptor) == CosDict) {
      CosObj f = CosDictGet(descriptor, a.flags);
      if (CosObjGetType(f) == CosInteger)
        descriptorFlags = static_cast<ASUns32>(CosIntegerValue(f));
    }
    rec.registryOrdering = RegistryOrdering(&rec, fontName);
    if (PDFontIsCIDSubtype(rec.subtype)) {
      rec.encodingIndex = -1;
      rec.charSetKind = 0;
      rec.codeKind = 2;
    } else {
      CosObj encoding = CosDictGet(fontDict, a.encoding);
      rec.wMode = WModeOf(encoding);
      rec.encodingIndex =
          CosObjGetType(encoding) == CosName ? PDFontEncodingNameIndex(CosNameValue(encoding)) : -1;
      rec.codeKind = rec.subtype == a.type0 ? 2 : 1;
      // The character-set kind has to be settled before EncodingIndexRule runs, as that reads it.
      // A Type 0 font keeps the initial 0 unless its encoding is MacExpert.
      if (rec.encodingIndex == kPDEncodingMacExpert)
        rec.charSetKind = 2;
      else if (rec.subtype != a.type0)
        rec.charSetKind = CharSetKind(&rec, fontName);
      if (rec.encodingIndex == -1) rec.encodingIndex = EncodingIndexRule(&rec);
    }
    // Symbolic TrueType fonts drop the encoding found above, even a predefined one.
    if ((descriptorFlags & kPDFontSymbolic) && rec.subtype == a.trueType) rec.encodingIndex = -1;
    if (fontName[0]) {
      // The search starts at the second character, so a font named just Bold gets no style from
      // its name. Bit 2 is bold and bit 1 italic: Arial-BoldItalic gives 3.
      if (std::strstr(fontName + 1, "Bold")) rec.style |= 2;
      if (std::strstr(fontName + 1, "Italic") || std::strstr(fontName + 1, "Oblique"))
        rec.style |= 1;
    }
    if (descriptorFlags & kPDFontItalic) rec.style |= 1;
    if (descriptorFlags & kPDFontForceBold) rec.style |= 2;
  } else {
    if (!name) ASRaise(kPDErrBadFont);
    // One leading underscore is dropped, and an underscore in what is left marks a multiple-master
    // instance: _Foo becomes the Type 1 font Foo, while Foo_100 is a multiple master.
    const char* rest = name[0] == '_' ? name + 1 : name;
    if (static_cast<ASInt32>(std::strlen(rest)) >= kNameBuffer - 1) ASRaise(kPDErrBadFont);
    std::strcpy(fontName, rest);
    rec.subtype = std::strchr(fontName, '_') ? a.mmType1 : a.type1;
    rec.encodingIndex = -1;
    rec.decoderSlot = -1;
    rec.type3Slot = -1;
    rec.flags = 0x83;
    rec.doc = resources->document;
    rec.owner = resources;
    rec.script = -2;
  }
  SetNameAtom(&rec, fontName);
  // Marks the box as not computed. A Type 3 font whose box is empty or unreadable keeps this mark,
  // as it gets no default below.
  rec.bbox.left = kBoxUnset;
  if (!ComputeBBox(&rec, &rec.bbox) && rec.subtype != a.type3) {
    rec.bbox = {0, 0x18000, 0x10000, -0x8000};
    if (rec.name != 0) PDDocRecordFontWarning(rec.doc, kPDFontWarnBadBBox, fontName);
  }
  if (rec.subtype != a.type3 && !CosObjIsNull(fontDict)) SetCodeFlags(&rec);
  const ASUns16 index = resources->AddFont(&rec, fontDict);
  // From here the table's record owns the descendant array; until then any error frees it through
  // the hold.
  hold.array = nullptr;
  // The index is known only after adding, so it is written to the table's record and not to the
  // local one.
  DocResourcesRecGetFont(resources, index)->listIndex = index;
  return index;
}

}  // namespace

ASBool PDFontIsCIDSubtype(ASAtom subtype) {
  const PDFontAtoms& a = PDFontNames();
  return subtype == a.cidFontType0 || subtype == a.cidFontType2;
}

const char* PDFontNameText(PDFont font) {
  const char* text = font && font->name ? ASAtomGetString(font->name) : nullptr;
  return text ? text : "";
}

ASUns16 PDFontAcquireFromCosObj(DocResourcesRec* resources, CosObj fontDict, const char* name) {
  if (!resources) ASRaise(kASErrBadParm);
  return Acquire(resources, fontDict, name, nullptr);
}

// Returns null when the dictionary's Cos document is missing or has no PDDoc attached; a bad font
// raises instead.
PDFont PDFontFromCosObj(CosObj fontDict) {
  CosDoc cosDoc = CosObjGetDoc(fontDict);
  auto* doc = static_cast<PDDoc>(cosDoc ? CosDocGetClientData(cosDoc) : nullptr);
  if (!doc) return nullptr;
  DocResourcesRec* resources = PDDocGetResourcesRec(doc);
  return DocResourcesRecGetFont(resources,
                                PDFontAcquireFromCosObj(resources, fontDict, "Helvetica"));
}

PDFont DocResourcesRecGetFont(DocResourcesRec* resources, ASInt32 index) {
  return resources ? static_cast<PDFont>(resources->FontAt(index)) : nullptr;
}

// Drops what was derived from the old dictionary before reading the new one, so a record without a
// dictionary only loses its caches. Subtype, character-set kind, writing mode, style and bounding
// box keep their acquired values.
void PDFontReload(PDFont font) {
  const PDFontAtoms& a = PDFontNames();
  PDFontReleaseEngineFont(font);
  font->decoderSlot = -1;
  PDFontRetireCIDMetrics(font);
  PDFontFreeSimpleWidths(font);
  if (CosObjIsNull(font->fontDict)) return;
  char fontName[kNameBuffer] = {};
  ReadFontName(font->fontDict, fontName, kNameBuffer);
  SetNameAtom(font, fontName);
  if (!PDFontIsCIDSubtype(font->subtype)) {
    CosObj encoding = CosDictGet(font->fontDict, a.encoding);
    font->encodingIndex =
        CosObjGetType(encoding) == CosName ? PDFontEncodingNameIndex(CosNameValue(encoding)) : -1;
    if (font->encodingIndex == -1) font->encodingIndex = EncodingIndexRule(font);
  }
  if (font->subtype == a.type0) {
    CosObj kids = CosDictGet(font->fontDict, a.descendantFonts);
    const ASInt32 count = CosObjGetType(kids) == CosArray ? CosArrayLength(kids) : 0;
    // Descendants are matched by position and keep their records, so pointers to them stay valid.
    // If the array is now shorter, the surplus records keep their old dictionaries.
    for (ASInt32 i = 0; i < font->descendantCount && i < count; ++i) {
      PDFont d = font->descendants[i];
      if (!d) continue;
      d->fontDict = CosArrayGet(kids, i);
      PDFontReload(d);
    }
  }
}
