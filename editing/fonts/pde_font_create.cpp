// Fonts made for writing: dictionaries built in the scratch document from a creation record or
// from a system font and its encoding, with the engine instances that measure and embed them.
#include "editing/fonts/pde_font_create.h"

#include <cstring>
#include <memory>
#include <vector>

#include "cos/cos_streams.h"
#include "editing/fonts/pde_font_private.h"
#include "editing/fonts/pde_font_write.h"
#include "editing/fonts/pde_kv_adaptors.h"
#include "editing/fonts/pde_std_fonts.h"
#include "editing/fonts/pde_sys_font_catalogue.h"
#include "editing/pde_doc_records.h"
#include "editing/writer/pde_cos_copy.h"
#include "fonts/model/pd_font_attributes.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_error.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"

namespace {

using HasFeatureProc = TesselErr (*)(KVObject font, uint8_t* has, uint32_t feature,
                                     uint32_t language, uint32_t script);

// The same code the checked font accessors raise for a wrong object. CheckObject uses it in place
// of whatever the check itself raised.
constexpr ASErrorCode kCreateWrongType = 0x40100002;

// Deleter for Held: it drops one reference and does not delete the object, which others may still
// share.
struct Released {
  void operator()(void* object) const {
    if (object) PDERelease(static_cast<PDEObject>(object));
  }
};
// T is the pointer type itself, such as PDESysFont. A Held owns one reference, which it drops when
// a raise leaves the function; release() hands that reference on instead.
template <class T>
using Held = std::unique_ptr<std::remove_pointer_t<T>, Released>;

bool Is(ASAtom atom, const char* text) { return atom == FontAtom(text); }
// Zero counts as no name too, because records cleared with {} leave their atoms at 0, which is not
// ASAtomNull.
bool Named(ASAtom atom) { return atom != ASAtomNull && atom != 0; }

void PutName(CosObj dict, const char* key, ASAtom value) {
  CosDictPut(dict, FontAtom(key), CosNewName(CosObjGetDoc(dict), 0, value));
}

void PutString(CosObj dict, const char* key, ASAtom value) {
  // An atom without text is written as an empty string, so the key is present in the dictionary
  // either way.
  const char* text = Named(value) ? ASAtomGetString(value) : "";
  if (!text) text = "";
  CosDictPut(dict, FontAtom(key),
             CosNewString(CosObjGetDoc(dict), 0, text, static_cast<ASInt32>(std::strlen(text))));
}

// Serves both the font dictionary and the descendant of a Type0 font, which carry the same three
// entries.
CosObj NewFontDict(CosDoc doc, ASAtom subtype, ASAtom name) {
  CosObj dict = CosNewDict(doc, 1);
  PutName(dict, "Type", FontAtom("Font"));
  PutName(dict, "Subtype", subtype);
  PutName(dict, "BaseFont", name);
  return dict;
}

CosObj CIDSystemInfo(CosDoc doc, ASAtom registry, ASAtom ordering, ASInt32 supplement) {
  CosObj info = CosNewDict(doc, 0);
  PutString(info, "Registry", registry);
  PutString(info, "Ordering", ordering);
  PDEFontPutIntegerByKey(supplement, info, "Supplement");
  return info;
}

// A stream of the scratch document over the source's bytes (length -1: to the end).
CosObj StreamOf(CosDoc doc, ASStm source, ASInt32 length, bool flate) {
  // With flate set, the filter is named in the attributes and the stream is told to encode its
  // source, so the caller supplies uncompressed bytes.
  CosObj attrs = CosNewDict(doc, 0);
  if (flate) PutName(attrs, "Filter", FontAtom("FlateDecode"));
  return CosNewStream(doc, 1, source, 0, flate ? 1 : 0, attrs, CosNewNull(), length);
}

// 16.16 fixed rounded to an integer and kept in 16 bits.
ASInt32 BoxValue(ASInt32 fixed) {
  // Adding 0x8000, one half, before dropping the fraction rounds to nearest, with halves going up:
  // 1.5 (0x18000) gives 2 and -1.5 gives -1. The sum is taken in 64 bits so that it cannot
  // overflow near the top of the range.
  return static_cast<ASInt16>(static_cast<ASUns32>(static_cast<ASInt64>(fixed) + 0x8000) >> 16);
}

void PutDescriptorMetrics(CosObj descriptor, const PDEFontAttrsRec& a) {
  // These six entries are written even when they are 0. The ones in the loop below are optional
  // and left out at 0.
  PDEFontPutIntegerByKey(static_cast<ASInt32>(a.flags), descriptor, "Flags");
  PDEFontPutIntegerByKey(a.capHeight, descriptor, "CapHeight");
  PDEFontPutIntegerByKey(a.ascent, descriptor, "Ascent");
  PDEFontPutIntegerByKey(a.descent, descriptor, "Descent");
  PDEFontPutIntegerByKey(a.stemV, descriptor, "StemV");
  PDEFontPutIntegerByKey(a.italicAngle, descriptor, "ItalicAngle");
  for (auto [key, value] : {std::pair{"StemH", a.stemH}, {"XHeight", a.xHeight},
                            {"Leading", a.leading}, {"AvgWidth", a.avgWidth},
                            {"MaxWidth", a.maxWidth}})
    if (value) PDEFontPutIntegerByKey(value, descriptor, key);
}

// Differences of the names of codes 0-255: the code before each run of named codes, then names.
CosObj Differences(CosDoc doc, char* const* names) {
  // A number is inserted only where a run starts. With names at 65, 66 and 70 the array becomes 65
  // /A /B 70 /F, and a null name ends the run.
  CosObj array = CosNewArray(doc, 0, 32);
  bool inRun = false;
  for (ASInt32 code = 0; code < 256; ++code) {
    if (!names[code]) {
      inRun = false;
      continue;
    }
    if (!inRun) CosArrayInsert(array, CosArrayLength(array), CosNewInteger(doc, 0, code));
    inRun = true;
    CosArrayInsert(array, CosArrayLength(array), CosNewNameFromString(doc, 0, names[code]));
  }
  return array;
}

// The descriptor part of a creation record (steps a to g).
void CreateRecDescriptor(const PDEFontCreateRec& rec, CosDoc doc, CosObj dict, CosObj descendant,
                         bool type0) {
  const PDEFontAttrsRec& a = *rec.attrs;
  const bool symbolic = (a.flags & 0x4) != 0, nonsymbolic = (a.flags & 0x20) != 0;
  // Exactly one of symbolic (0x4) and nonsymbolic (0x20) must be set; both or neither raises.
  if (symbolic == nonsymbolic) ASRaise(kASErrBadParm);
  if (rec.widths && !(rec.options & kPDEFontCreateNoWidths)) {
    // widths[i] belongs to code firstChar + i, and both ends are included. The largest range
    // allowed, 0 to 0xFFFF, gives 65536 entries. The checks come before the count is computed, so
    // it is at least 1.
    if (rec.lastChar < rec.firstChar || rec.firstChar < 0 || rec.lastChar - rec.firstChar > 0xFFFF)
      ASRaise(kASErrBadParm);
    const ASInt32 count = rec.lastChar - rec.firstChar + 1;
    CosObj widths = CosNewArray(doc, 1, count);
    for (ASInt32 i = 0; i < count; ++i) CosArrayInsert(widths, i, CosNewInteger(doc, 0, rec.widths[i]));
    PDEFontPutIntegerByKey(rec.firstChar, dict, "FirstChar");
    PDEFontPutIntegerByKey(rec.lastChar, dict, "LastChar");
    CosDictPut(dict, FontAtom("Widths"), widths);
  }
  // A creation record carries its box in 16.16 fixed point, where 1000 is 0x3E80000. The box
  // PDEFontGetAttrsRec fills in holds plain integers and would have to be converted first.
  CosObj box = CosNewArray(doc, 0, 4);
  for (ASInt32 i = 0; i < 4; ++i)
    CosArrayInsert(box, i, CosNewInteger(doc, 0, BoxValue(a.fontBBox[i])));
  CosObj descriptor = CosNewDict(doc, 1);
  PutName(descriptor, "Type", FontAtom("FontDescriptor"));
  PutName(descriptor, "FontName", a.name);
  CosDictPut(descriptor, FontAtom("FontBBox"), box);
  PutDescriptorMetrics(descriptor, a);
  if (type0) {
    // panose must point to 12 bytes, the fixed length of that string in a Style dictionary.
    if (rec.panose) {
      CosObj style = CosNewDict(doc, 0);
      CosDictPut(style, FontAtom("Panose"),
                 CosNewString(doc, 0, reinterpret_cast<const char*>(rec.panose), 12));
      CosDictPut(descriptor, FontAtom("Style"), style);
    }
    if (Named(a.lang)) PutName(descriptor, "Lang", a.lang);
    if (CosObjGetType(rec.fd) != CosNull) CosDictPut(descriptor, FontAtom("FD"), rec.fd);
    if (rec.cidSetStm)
      CosDictPut(descriptor, FontAtom("CIDSet"), StreamOf(doc, rec.cidSetStm, -1, false));
  }
  if (rec.fontStm) {
    // Negative lengths are refused here because StreamOf would take -1 to mean everything up to
    // the end of the source.
    if (rec.length1 < 0 || rec.length2 < 0 || rec.length3 < 0) ASRaise(kASErrBadParm);
    CosObj program = StreamOf(doc, rec.fontStm, rec.length1, false);
    CosObj attrs = CosStreamDict(program);
    PDEFontPutIntegerByKey(rec.length1, attrs, "Length1");
    // The type of a Type0 font says nothing about its program, so the record names that
    // separately.
    const ASAtom kind = type0 ? rec.descendantProgram : a.type;
    if (Is(kind, "Type1") || Is(kind, "MMType1")) {
      // A second length marks a classic Type 1 program in parts, which goes under FontFile.
      // Without one the program is a compact or OpenType one and goes under FontFile3, whose
      // Subtype tells readers which.
      if (rec.length2) {
        PDEFontPutIntegerByKey(rec.length2, attrs, "Length2");
        PDEFontPutIntegerByKey(rec.length3, attrs, "Length3");
        CosDictPut(descriptor, FontAtom("FontFile"), program);
      } else {
        const char* subtype = (rec.options & kPDEFontCreateOpenType) ? "OpenType"
                              : type0                                 ? "CIDFontType0C"
                                                                      : "Type1C";
        PutName(attrs, "Subtype", FontAtom(subtype));
        CosDictPut(descriptor, FontAtom("FontFile3"), program);
      }
    } else if (Is(kind, "TrueType")) {
      CosDictPut(descriptor, FontAtom("FontFile2"), program);
    }
  }
  // For Type0 the descriptor belongs to the descendant, and ReadDescendant raises if it is not
  // found there.
  CosDictPut(type0 ? descendant : dict, FontAtom("FontDescriptor"), descriptor);
}

// Font and system font checked, references dropped on the way out.
void CheckObject(const void* object, PDEObject (*check)(const void*)) {
  // Whatever error the check raises is caught and replaced, so callers see one code for every
  // wrong object.
  ASErrorCode code = ASCatchToCode([&] { check(object); });
  if (code) ASRaise(kCreateWrongType);
}

// Makes the implied flags explicit, so later code can test a single bit: subset implies embedded,
// two-byte implies both, and whole OpenType implies embedded. The conflict with
// kPDEFontCreateNeverEmbed can only be tested after this.
ASUns32 NormaliseFlags(ASUns32 c) {
  if (c & kPDEFontCreateSubset) c |= kPDEFontCreateEmbedded;
  if (c & kPDEFontCreateTwoByte) c |= kPDEFontCreateEmbedded | kPDEFontCreateSubset;
  if (c & kPDEFontCreateWholeOpenType) c |= kPDEFontCreateEmbedded;
  return c;
}

// Step 13: family, stretch and weight of the font attributes where the descriptor lacks them.
void PutStyleEntries(PDEFont font) {
  CosObj descriptor = PDEFontGetDescriptorCosObj(font);
  if (CosObjGetType(descriptor) != CosDict) return;
  // The system font's attributes: the dictionary is not complete enough to be read as a
  // document font yet.
  PDFontAttributes style{};
  // The size is filled in before the call, as the structure carries it along. If the attributes
  // cannot be had, the descriptor simply stays without these entries.
  style.size = sizeof style;
  if (!font->sysFont ||
      ASCatchToCode([&] { PDESysFontGetAttributes(font->sysFont, &style); }) != 0)
    return;
  const CosDoc doc = CosObjGetDoc(descriptor);
  // Entries already in the descriptor are never replaced; only absent ones are added.
  auto lacks = [&](const char* key) {
    return CosObjGetType(CosDictGet(descriptor, FontAtom(key))) == CosNull;
  };
  if (Named(style.familyName) && lacks("FontFamily")) {
    const char* family = ASAtomGetString(style.familyName);
    if (family)
      CosDictPut(descriptor, FontAtom("FontFamily"),
                 CosNewString(doc, 0, family, static_cast<ASInt32>(std::strlen(family))));
  }
  if (Named(style.stretch) && lacks("FontStretch"))
    PutName(descriptor, "FontStretch", style.stretch);
  // FontWeight runs from 100 to 900 in PDF. A weight left at 0 by the clearing above falls outside
  // and is not written.
  if (style.weight >= 100 && style.weight <= 900 && lacks("FontWeight"))
    PDEFontPutIntegerByKey(style.weight, descriptor, "FontWeight");
}

}  // namespace

void PDEFontPutIntegerByKey(ASInt32 value, CosObj dict, const char* key) {
  CosDictPut(dict, FontAtom(key), CosNewInteger(CosObjGetDoc(dict), 0, value));
}

ASInt16 PDEFontMakeEngineInstances(KVObject engine, KVObject encoding, ASBool vertical,
                                   const float* /*vector*/, KVObject out[3]) {
  // All three slots are cleared first, so a slot that is not filled reads as null. The caller
  // receives one reference for each instance made.
  out[0] = out[1] = out[2] = nullptr;
  const Tessel_NT_MT::CKVFontDict font(engine, false);
  const CKVObjectRef held(encoding, false);
  out[0] = pde_kv::NewInstance1000(font, held).Detach();
  // The vertical instance is made only on request. The third one uses the same font and encoding
  // as the first and is made only if that succeeded.
  if (vertical) out[1] = pde_kv::NewInstance1000(font, held, true).Detach();
  if (out[0]) out[2] = pde_kv::NewInstance1000(font, held).Detach();
  if (!vertical || pde_kv::Technology(font) != kKVTechTrueType) return 0;
  uint8_t has = 0;
  // OpenType tags for the feature and for the default language and script. The result is 1 only
  // for a vertical TrueType font whose query succeeds and reports the feature; everything else
  // gives 0.
  const uint32_t vert = 0x76657274, dflt = 0x64666C74;
  if (!font.IsSet() || !TesselAsk<HasFeatureProc>(GetKVFontDictProcs(), KVFontDictSlot::HasFeature,
                                                  engine, &has, vert, dflt, dflt))
    return 0;
  return has ? 1 : 0;
}

PDEFont PDEFontNewFromCreateRec(const PDEFontCreateRec* rec) {
  if (!rec || !rec->attrs) ASRaise(kASErrBadParm);
  const PDEFontAttrsRec& a = *rec->attrs;
  // The dictionary is built in the scratch document. FontGetCosObjForDoc copies it to a real
  // document when one asks for it.
  const CosDoc doc = PDEGetScratchCosDoc();
  const bool type0 = Is(a.type, "Type0");
  // Checked before any object is created: a Type0 font cannot do without the name of an encoding.
  if (type0 && !Named(a.encoding)) ASRaise(kASErrBadParm);
  CosObj dict = NewFontDict(doc, a.type, a.name);
  CosObj descendant = CosNewNull();
  if (type0) {
    descendant = NewFontDict(doc, a.cidFontType, a.name);
    if (rec->hasDW) PDEFontPutIntegerByKey(rec->dw, descendant, "DW");
    // The W and W2 arrays may belong to another document, so they are copied into the scratch
    // document. Values of other types are ignored.
    if (CosObjGetType(rec->w) == CosArray)
      CosDictPut(descendant, FontAtom("W"), PDECosObjCopy(doc, rec->w, 0));
    if (rec->hasDW2) {
      CosObj dw2 = CosNewArray(doc, 0, 2);
      CosArrayInsert(dw2, 0, CosNewInteger(doc, 0, rec->dw2[0]));
      CosArrayInsert(dw2, 1, CosNewInteger(doc, 0, rec->dw2[1]));
      CosDictPut(descendant, FontAtom("DW2"), dw2);
    }
    if (CosObjGetType(rec->w2) == CosArray)
      CosDictPut(descendant, FontAtom("W2"), PDECosObjCopy(doc, rec->w2, 0));
    CosDictPut(descendant, FontAtom("CIDSystemInfo"),
               CIDSystemInfo(doc, a.registry, a.ordering, a.supplement));
  }
  // CreateRecDescriptor also writes the widths and the font program, so a standard font gets none
  // of these unless kPDEFontCreateWithDescriptor asks for them.
  if (!PDEFontNameIsStandard(a.name, 0) || (rec->options & kPDEFontCreateWithDescriptor))
    CreateRecDescriptor(*rec, doc, dict, descendant, type0);
  Held<PDESysEncoding> encoding;
  // The dictionary entry and the encoding object are made side by side from the same names and
  // must say the same. Given names take precedence, with baseEncoding as their base.
  if (rec->glyphNames) {
    CosObj enc = CosNewDict(doc, 1);
    PutName(enc, "Type", FontAtom("Encoding"));
    if (rec->baseEncoding != ASAtomNull) PutName(enc, "BaseEncoding", rec->baseEncoding);
    CosDictPut(enc, FontAtom("Differences"), Differences(doc, rec->glyphNames));
    CosDictPut(dict, FontAtom("Encoding"), enc);
    encoding.reset(PDESysEncodingNewFromNames(rec->baseEncoding, rec->glyphNames));
  } else if (rec->baseEncoding == ASAtomNull) {
    // Neither names nor a base: the dictionary gets no Encoding entry, while the font still
    // receives an encoding object.
    encoding.reset(PDESysEncodingNewFromNames(ASAtomNull, nullptr));
  } else {
    PutName(dict, "Encoding", rec->baseEncoding);
    // The same field names a CMap for a Type0 font and a simple base encoding for the others.
    encoding.reset(type0 ? PDESysEncodingNewFromCMapName(rec->baseEncoding)
                         : PDESysEncodingNewFromNames(rec->baseEncoding, nullptr));
  }
  if (rec->toUnicodeStm) {
    if (rec->toUnicodeLength < 0) ASRaise(kASErrBadParm);
    CosDictPut(dict, FontAtom("ToUnicode"),
               StreamOf(doc, rec->toUnicodeStm, rec->toUnicodeLength, true));
  }
  if (type0) {
    // The descendant must be linked in before PDEFontNewFromCosDict runs, because ReadDescendant
    // looks for it through this array.
    CosObj descendants = CosNewArray(doc, 0, 1);
    CosArrayInsert(descendants, 0, descendant);
    CosDictPut(dict, FontAtom("DescendantFonts"), descendants);
    if (rec->cidToGIDMapStm)
      CosDictPut(descendant, FontAtom("CIDToGIDMap"), StreamOf(doc, rec->cidToGIDMapStm, -1, false));
  }
  // kPDEFontForWriting makes FillFromDict leave the encoding null, so the object built above can
  // be moved in below. Until release() the Held drops it if anything raises.
  PDEFont font = PDEFontNewFromCosDict(dict, kPDEFontForWriting);
  if (!font->encoding) {
    font->encoding = encoding.release();
    font->wMode = PDESysEncodingGetWMode(font->encoding);
  }
  return font;
}

PDEFont PDEFontNewFromArgs(PDEFontAttrsRec* attrs, ASUns32 attrsSize, ASInt32 firstChar,
                           ASInt32 lastChar, ASInt16* widths, char** glyphNames,
                           ASAtom baseEncoding, ASStm fontStm, ASInt32 length1, ASInt32 length2,
                           ASInt32 length3) {
  PDEFontCreateRec rec{};
  rec.attrs = attrs;
  rec.attrsSize = attrsSize;
  rec.firstChar = firstChar;
  rec.lastChar = lastChar;
  rec.widths = widths;
  rec.glyphNames = glyphNames;
  rec.baseEncoding = baseEncoding;
  rec.fontStm = fontStm;
  rec.length1 = length1;
  rec.length2 = length2;
  rec.length3 = length3;
  // The {} above does not stand in for Cos null, and the creation code tests the type of these
  // three objects, so they are set explicitly.
  rec.w = rec.w2 = rec.fd = CosNewNull();
  // With a program to embed, a descriptor is needed even under a standard name, since
  // CreateRecDescriptor is what stores the program.
  rec.options = fontStm ? static_cast<ASUns32>(kPDEFontCreateWithDescriptor) : 0u;
  return PDEFontNewFromCreateRec(&rec);
}

PDEFont PDEFontNewFromSysFontAndEncoding(PDESysFont sysFont, PDESysEncoding encoding, ASAtom name,
                                         ASUns32 flags) {
  CheckObject(sysFont, PDECheckSysFont);
  CheckObject(encoding, PDECheckSysEncoding);
  PDESysFont s = sysFont;
  PDESysEncoding e = encoding;
  // Without a name from the caller the font takes the system font's. A name that is still missing
  // or empty raises, because BaseFont is written from it.
  if (name == ASAtomNull) name = PDESysFontGetName(s);
  const char* nameText = Named(name) ? ASAtomGetString(name) : nullptr;
  if (!nameText || !nameText[0]) ASRaise(kASErrBadParm);
  PDEFontAttrsRec attrs{};
  PDESysFontCopyAttrs(s, &attrs, sizeof attrs);
  const bool identity = PDESysEncodingIsIdentity(e) != 0;
  ASUns32 c = NormaliseFlags(flags);
  // After normalising, this also catches a subset or two-byte request combined with never
  // embedding, since both now carry the embedded bit.
  if ((c & kPDEFontCreateNeverEmbed) && (c & kPDEFontCreateEmbedded)) ASRaise(kASErrBadParm);
  if ((c & kPDEFontCreateIdentity) && !identity) ASRaise(kASErrBadParm);
  // The system font has its say on the pair: -1 means this encoding and these flags do not go
  // together, and any other result replaces the flags for all that follows.
  const ASInt32 checked = PDESysFontEncodingFlags(s, e, static_cast<ASInt32>(c));
  if (checked == -1) ASRaise(kASErrBadParm);
  c = static_cast<ASUns32>(checked);
  const Tessel_NT_MT::CKVFontDict engine(PDESysFontGetEngineFont(s), false);
  // The creation flags are turned into the font's own flags from here on. A plain subset request
  // ends as 0x40050003: for writing, program and widths pending, subset and embed.
  ASUns32 f = kPDEFontForWriting;
  if (c & kPDEFontCreateEmbedded) {
    const ASInt32 type = pde_kv::FontType(engine);
    // The font program itself forbids embedding, so a request to embed raises and is not quietly
    // dropped.
    if (type == kKVFontTypeNoEmbedding) ASRaise(kASErrBadParm);
    f = kPDEFontForWriting | kPDEFontProgramPending | kPDEFontEmbed;
    if (c & kPDEFontCreateSubset) f |= kPDEFontSubset;
    if (c & kPDEFontCreateTwoByte) f |= kPDEFontTwoByteCodes;
    // Asking for the whole OpenType file has an effect only for engine types 5 to 7. For others
    // the bit is left out without an error.
    if ((c & kPDEFontCreateWholeOpenType) && type >= 5 && type <= 7) f |= kPDEFontOpenType;
  }
  if (c & kPDEFontCreateToUnicode) f |= kPDEFontToUnicodePending;
  f |= kPDEFontWidthsPending;
  if (c & kPDEFontCreateAllGlyphWidths) f |= kPDEFontAllGlyphWidths;
  if (c & kPDEFontCreateWidthsLater) f |= kPDEFontUsedWidthsOnly;

  const ASInt32 kind = PDESysFontGetKind(s);
  // Two-byte codes make the font multi-byte even if the encoding object is not.
  const bool cid = PDESysEncodingGetCIDFlag(e) || (c & kPDEFontCreateTwoByte);
  ASAtom subtype;
  if (cid) {
    subtype = FontAtom(kind == kPDESysFontComposite ? "ComposedFont" : "Type0");
  } else if (kind == kPDESysFontType1) {
    subtype = FontAtom("Type1");
  } else if (kind == kPDESysFontTrueType) {
    subtype = FontAtom("TrueType");
  } else if (kind == kPDESysFontMultipleMaster) {
    subtype = FontAtom("MMType1");
  } else {
    // Other kinds take the simple subtype the system font names, where it names one.
    ASAtom simple = ASAtomNull, descendant = ASAtomNull;
    PDESysFontSubtypes(s, &simple, &descendant);
    // This branch is for single-byte encodings, so a system font that can only be a Type0 font is
    // refused.
    if (!Named(simple) || Is(simple, "Type0")) ASRaise(kASErrBadParm);
    subtype = simple;
  }
  const bool type0 = Is(subtype, "Type0"), composed = Is(subtype, "ComposedFont");
  const CosDoc doc = PDEGetScratchCosDoc();
  CosObj dict = NewFontDict(doc, subtype, name);

  // Holds the member fonts until the composed font takes them over. Up to then the outer handler
  // releases them if anything raises.
  std::vector<PDEFont> members;
  auto releaseMembers = [&] {
    for (PDEFont m : members) PDERelease(m);
    members.clear();
  };
  try {
    if (composed) {
      const ASInt32 count = PDESysFontGetComponentCount(s);
      KVObject* components = PDESysFontGetComponents(s);
      if (count < 1 || !components) ASRaise(kASErrBadParm);
      for (ASInt32 i = 0; i < count; ++i) {
        // Components are read from index 1: with a count of 2, entries 1 and 2 are used.
        PDESysFont member = PDESysFontFromEngineFont(components[i + 1], ASAtomNull);
        if (!member) ASRaise(kASErrBadParm);
        Held<PDESysFont> hold(member);
        // With an identity encoding all members share it; otherwise each member picks its own
        // encoding in PDEFontNewFromSysFontEx and leaves its widths for later. The member font
        // takes its own reference to the system font, so hold can drop the first one.
        members.push_back(identity ? PDEFontNewFromSysFontAndEncoding(member, e, ASAtomNull, c)
                                   : PDEFontNewFromSysFontEx(member, c | kPDEFontCreateWidthsLater,
                                                             ASAtomNull, nullptr));
      }
    }
    const ASAtom descendantSubtype =
        FontAtom(kind == kPDESysFontTrueType ? "CIDFontType2" : "CIDFontType0");
    if (c & kPDEFontCreateTwoByte) {
      // Two-byte codes are written through the Identity CMap whatever the encoding object is. The
      // system font's writing mode picks the V or H form.
      PutName(dict, "Encoding", FontAtom(attrs.wMode ? "Identity-V" : "Identity-H"));
    } else {
      CosObj form = PDESysEncodingGetCosObj(e, doc);
      if (CosObjGetType(form) != CosNull) CosDictPut(dict, FontAtom("Encoding"), form);
    }
    // Only a standard Type1 font that is not embedded may go without a descriptor, because an
    // embedded program is stored in one. A composite font gets none either: its members have their
    // own.
    const bool noDescriptor = Is(subtype, "Type1") && PDEFontNameIsStandard(name, 0) &&
                              !(f & kPDEFontEmbed);
    if (!noDescriptor && kind != kPDESysFontComposite) {
      CosObj descriptor = PDESysFontNewDescriptorDict(s, doc);
      if (type0) {
        if (f & kPDEFontEmbed) {
          const ASInt32 fl = FontIntOf(CosDictGet(descriptor, FontAtom("Flags")));
          // An embedded Type0 font is marked symbolic: 0x20 is cleared and 0x4 set, so flags of
          // 0x22 become 0x6.
          PDEFontPutIntegerByKey((fl & ~0x20) | 0x4, descriptor, "Flags");
        }
        CosObj descendant = NewFontDict(doc, descendantSubtype, name);
        ASAtom registry = ASAtomNull, ordering = ASAtomNull;
        ASInt32 supplement = 0;
        PDESysEncodingGetROS(e, &registry, &ordering, &supplement);
        // An identity encoding does not say which character collection the font uses. For
        // CIDFontType0 the system font's own collection is taken when it names an ordering.
        if (Is(ordering, "Identity") && Is(descendantSubtype, "CIDFontType0")) {
          ASAtom r = ASAtomNull, o = ASAtomNull;
          ASInt32 sup = 0;
          PDESysFontGetROS(s, &r, &o, &sup);
          if (Named(o)) registry = r, ordering = o, supplement = sup;
        }
        // With no ordering from either side, Identity with supplement 0 is written, so
        // CIDSystemInfo is always complete.
        if (!Named(ordering)) {
          registry = PDESysEncodingCJKRegistry();
          ordering = FontAtom("Identity");
          supplement = 0;
        }
        CosDictPut(descendant, FontAtom("CIDSystemInfo"),
                   CIDSystemInfo(doc, registry, ordering, supplement));
        CosDictPut(descendant, FontAtom("FontDescriptor"), descriptor);
        CosObj descendants = CosNewArray(doc, 0, 1);
        CosArrayInsert(descendants, 0, descendant);
        CosDictPut(dict, FontAtom("DescendantFonts"), descendants);
      } else {
        CosDictPut(dict, FontAtom("FontDescriptor"), descriptor);
      }
    }
    PDEFont font = PDEFontNewFromCosDict(dict, f);
    try {
      // Each reference is added just before it is stored. If a later step raises, releasing the
      // font drops exactly what it holds.
      PDEAddRef(s);
      font->sysFont = s;
      PDEAddRef(e);
      font->encoding = e;
      CKVObjectRef engineEncoding;
      PDESysEncodingNewEngineEncoding(&engineEncoding, e, s);
      font->engineEncoding = engineEncoding.Detach();
      const float* vector = nullptr;
      ASInt32 vectorLength = 0;
      ASInt16 isDefault = 1;
      if (kind == kPDESysFontMultipleMaster) {
        PDESysFontGetDesignVector(s, &vector, &vectorLength, &isDefault);
        if (isDefault) vector = nullptr;
      }
      const ASInt16 wMode = PDESysEncodingGetWMode(e);
      // The font is vertical if the encoding says so or, failing that, if the system font is
      // vertical itself.
      font->wMode = wMode == 0 && attrs.wMode ? 1 : wMode;
      KVObject instances[3] = {};
      font->hasVertFeature = PDEFontMakeEngineInstances(engine.Get(), font->engineEncoding,
                                                        font->wMode != 0, vector, instances);
      font->instance = instances[0];
      font->verticalInstance = instances[1];
      font->thirdInstance = instances[2];
      if (composed) {
        // The references move from the vector to the font. Clearing the vector straight afterwards
        // keeps the outer handler from releasing the members a second time.
        font->members = static_cast<PDEFont*>(
            ASCallocOrRaise(static_cast<ASSize>(members.size()), sizeof(PDEFont)));
        for (size_t i = 0; i < members.size(); ++i) font->members[i] = members[i];
        font->memberCount = static_cast<ASInt32>(members.size());
        members.clear();
      }
      // A simple font is completed now as far as possible. A subset program and widths limited to
      // used codes stay pending, because the codes are not known until text has been written with
      // the font.
      if (!type0 && !composed) {
        if ((font->flags & kPDEFontProgramPending) && !(font->flags & kPDEFontSubset))
          PDEFontEmbed(font, doc);
        // A standard font without a descriptor needs no widths, so the bit is cleared and nothing
        // is written.
        if ((font->flags & kPDEFontWidthsPending) && !(font->flags & kPDEFontUsedWidthsOnly)) {
          if (noDescriptor)
            font->flags &= ~kPDEFontWidthsPending;
          else
            PDEFontWriteWidthsNow(font, doc, font->dict, nullptr, nullptr);
        }
        if (font->flags & kPDEFontToUnicodePending)
          PDEFontWriteToUnicodeNow(font, doc, font->dict, nullptr, nullptr);
      }
      if (font->descriptor) PutStyleEntries(font);
      // Taken after the immediate writes, so PDEFontRearmPendingWrites brings back only what was
      // still pending here.
      font->savedFlags = font->flags;
    } catch (...) {
      // This releases the font with any members it has already taken. Members still in the vector
      // are dropped by the outer handler, which runs next.
      PDERelease(font);
      throw;
    }
    return font;
  } catch (...) {
    releaseMembers();
    throw;
  }
}

PDEFont PDEFontNewFromSysFontEx(PDESysFont sysFont, ASUns32 flags, ASAtom name,
                                const ASFixed* vector) {
  CheckObject(sysFont, PDECheckSysFont);
  PDEFontAttrsRec attrs{};
  PDESysFontCopyAttrs(sysFont, &attrs, sizeof attrs);
  Held<PDESysFont> instance;
  PDESysFont s = sysFont;
  // A multiple master font is used through a copy at a fixed design. The vector, when given, needs
  // one 16.16 value for each design axis, of which at most 16 are read: 0x1F40000 becomes 500.
  if (PDESysFontGetKind(sysFont) == kPDESysFontMultipleMaster) {
    const Tessel_NT_MT::CKVFontDict engine(PDESysFontGetEngineFont(sysFont), false);
    std::vector<float> values;
    if (vector) {
      const ASInt32 axes = pde_kv::NumDesignAxes(engine);
      for (ASInt32 i = 0; i < axes && i < 16; ++i) values.push_back(vector[i] / 65536.0f);
    }
    instance.reset(
        PDESysFontCopyWithDesignVector(sysFont, name, values.empty() ? nullptr : values.data()));
    // s is only borrowed from instance. The font takes its own reference to the copy, so instance
    // can let go on return.
    s = instance.get();
  }
  Held<PDESysEncoding> encoding;
  if (flags & kPDEFontCreateIdentity) {
    encoding.reset(PDESysEncodingNewFromCMapName(FontAtom(attrs.wMode ? "Identity-V" : "Identity-H")));
  } else {
    PDESysFontMetrics metrics{};
    PDESysFontCopyMetrics(s, &metrics, sizeof metrics);
    // A simple font with the nonsymbolic flag (0x20) gets WinAnsiEncoding. One without it falls
    // through to the encoding without a base name made below. Multi-byte fonts must name their
    // CMap.
    const bool simple = !Is(attrs.type, "Type0") && !Is(attrs.type, "ComposedFont");
    if (simple) {
      if (metrics.flags & 0x20) encoding.reset(PDESysEncodingNewFromNames(FontAtom("WinAnsiEncoding"), nullptr));
    } else {
      if (!Named(attrs.encoding)) ASRaise(kASErrBadParm);
      encoding.reset(PDESysEncodingNewFromCMapName(attrs.encoding));
    }
  }
  if (!encoding) encoding.reset(PDESysEncodingNewFromNames(ASAtomNull, nullptr));
  PDEFont font = PDEFontNewFromSysFontAndEncoding(s, encoding.get(), name, flags);
  try {
    // PDEFontNewFromSysFontAndEncoding writes widths only for simple fonts, so those of a Type0
    // font are added here unless the caller wants them later.
    if (FontIsType0(font) && !(flags & kPDEFontCreateWidthsLater))
      PDEFontWriteCIDWidths(font, PDEGetScratchCosDoc(), font->dict, nullptr, nullptr, 1);
  } catch (...) {
    PDERelease(font);
    throw;
  }
  return font;
}

PDEFont PDEFontNewFromSysFont(PDESysFont sysFont, ASUns32 flags) {
  return PDEFontNewFromSysFontEx(sysFont, flags, ASAtomNull, nullptr);
}

PDEFont PDEFontNewFromSysFontParams(PDESysFont sysFont, const PDEFontSysFontParams* params) {
  if (!params) ASRaise(kASErrBadParm);
  Held<PDESysEncoding> encoding;
  // A code page other than 0 takes precedence over a CMap name. With neither, the encoding has no
  // base and no names.
  if (params->codePage != 0)
    encoding.reset(PDESysEncodingNewFromCodePage(params->codePage, 0));
  else if (Named(params->cmapName))
    encoding.reset(PDESysEncodingNewFromCMapName(params->cmapName));
  else
    encoding.reset(PDESysEncodingNewFromNames(ASAtomNull, nullptr));
  return PDEFontNewFromSysFontAndEncoding(sysFont, encoding.get(), params->fontName,
                                          params->flags);
}

PDEFont PDEFontNewFromEngineFont(KVObject engine, ASUns32 flags, ASAtom name,
                                 const ASFixed* vector) {
  if (!engine) ASRaise(kASErrBadParm);
  PDESysFont sysFont = PDESysFontFromEngineFont(engine, ASAtomNull);
  if (!sysFont) ASRaise(kASErrBadParm);
  // Drops the reference from the lookup on return. By then the new font has taken whatever
  // references it needs.
  Held<PDESysFont> hold(sysFont);
  return PDEFontNewFromSysFontEx(sysFont, flags, name, vector);
}
