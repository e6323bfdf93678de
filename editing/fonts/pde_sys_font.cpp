// System fonts: creation over an engine font, destruction, design-vector copies, and what they
// tell of themselves: subtypes, metrics, character collection, attributes, widths, descriptor.
#include "editing/fonts/pde_sys_font.h"

#include <cmath>
#include <cstring>
#include <string>

#include "editing/fonts/pde_kv_adaptors.h"
#include "editing/fonts/pde_sys_font_catalogue.h"
#include "editing/pde_doc_records.h"
#include "fonts/programs/kv_font_ref_array.h"
#include "support/core/as_errors.h"
#include "support/core/as_memory.h"

using Tessel_NT_MT::CKVFontDict;

namespace {

// Raised when a descriptor is wanted from a font that has no engine font and therefore no metrics.
constexpr ASErrorCode kNoMetrics = 0x40100007;
constexpr ASErrorCode kWidthsRefused = 0x40100008;
constexpr ASAtom kNoAtom = static_cast<ASAtom>(-1);

ASAtom Atom(const char* text) { return ASAtomFromString(text); }

PDESysFont Checked(PDESysFont font) {
  return reinterpret_cast<PDESysFont>(PDECheckSysFont(font));
}

// Wraps the engine font for one call and leaves the font's own reference in place: false is also
// what PDESysFontNew passes to take a reference, while FreeContents passes true to give up the
// stored one.
CKVFontDict Engine(PDESysFont font) { return CKVFontDict(font->engine, false); }

// Serves both destruction and a failed PDESysFontNew, so it has to cope with a half-filled font.
// Pointers are nulled as they go, and mapping is just cleared because it points into
// mappingBuffer.
void FreeContents(PDESysFont f) {
  ASFree(f->metrics);
  f->metrics = nullptr;
  ASFree(f->attrs);
  f->attrs = nullptr;
  ASFree(f->vector);
  f->vector = nullptr;
  f->vectorLength = 0;
  ASFree(f->matrices);
  f->matrices = nullptr;
  KVFontRefArrayDestroy(f->components);
  f->components = nullptr;
  ASFree(f->mappingBuffer);
  f->mappingBuffer = nullptr;
  f->mapping = nullptr;
  CKVObjectRef(f->engine, true).Reset();
  f->engine = nullptr;
}

void SysFontDestroy(PDEObject object) {
  auto* f = reinterpret_cast<PDESysFont>(object);
  // The font list may want to keep a font whose last reference has gone. The reference is then put
  // back and the contents stay, so the same object can be handed out again.
  if (PDESysFontListKeeps(f)) {
    PDEAddRef(f);
    return;
  }
  FreeContents(f);
  PDEObjectFree(object);
}

const PDETypeMethodTable kSysFontMethods = {.PDEMethodDestroy = SysFontDestroy};

// 16.16 of a value, truncated.
ASFixed FixedOf(double value) { return static_cast<ASFixed>(value * 65536.0); }
// Adding half before the shift sends halves upward: 2.5 gives 3 and -2.5 gives -2.
ASInt32 Rounded(ASFixed value) { return (value + 0x8000) >> 16; }

// The writing script of a font's code page, -1 for others.
ASInt32 ScriptOfCodePage(ASInt32 page) {
  // These numbers have to agree with PDEOrderingScript, since ListsScript compares the two.
  switch (page) {
    case 932:
    case -9999:
      return 1;
    case 936:
    case -9998:
      return 25;
    case 949:
    case -9997:
      return 3;
    case 950:
    case -9996:
      return 2;
    default:
      return -1;
  }
}

bool ListsScript(const CKVFontDict& engine, ASInt32 script) {
  // Without this test an unknown ordering, script -1, would match any code page outside the table,
  // such as 1252, which also answers -1.
  if (script < 0) return false;
  for (ASInt32 page : pde_kv::CodePages(engine))
    if (ScriptOfCodePage(page) == script) return true;
  return false;
}

// Raises for every kind but multiple master. The engine's default vector is fetched on first need;
// a vector that is already there, such as one set by PDESysFontCopyWithDesignVector, is kept
// together with its flag.
void EnsureDesignVector(PDESysFont f) {
  if (f->kind != kPDESysFontMultipleMaster) ASRaise(kASErrBadParm);
  if (f->vector) return;
  const CKVFontDict engine = Engine(f);
  const ASInt32 count = pde_kv::NumDesignAxes(engine);
  if (count > 0) {
    f->vector = static_cast<float*>(ASCallocOrRaise(static_cast<ASSize>(count), sizeof(float)));
    pde_kv::GetDefaultDesignVector(engine, f->vector);
  }
  f->vectorLength = count > 0 ? count : 0;
  f->defaultVector = 1;
}

// Fills the metrics once. A font without an engine font keeps null metrics and nothing is raised,
// so callers have to test the pointer afterwards.
void EnsureMetrics(PDESysFont f) {
  if (f->metrics || !f->engine) return;
  const CKVFontDict engine = Engine(f);
  auto* m = static_cast<PDESysFontMetrics*>(ASCallocOrRaise(1, sizeof(PDESysFontMetrics)));
  pde_kv::FontDesc desc;
  pde_kv::GetFontDesc(engine, &desc);
  // The mask keeps four style bits of the engine, and then either 32 (nonsymbolic) or 4 (symbolic)
  // is added. Neither is in the mask, so the sum cannot carry: a Latin font with bits 2 and 0x40
  // gets 2 + 64 + 32 = 98.
  m->flags = (desc.flags & (2u | 0x40u | 0x10000u | 0x20000u)) + (PDESysFontIsLatin(f) ? 32 : 4);
  m->stemV = desc.stemV;
  m->capHeight = desc.capHeight;
  m->xHeight = desc.xHeight;
  m->italicAngle = static_cast<ASInt16>(desc.italicAngle);
  float box[4];
  pde_kv::GetFontBBoxDown(engine, box);
  // The engine's box is in em units with y growing downward, hence the factor 1000 and the sign
  // change on both y values. A box[1] of -0.75 gives top 750 and a box[3] of 0.25 gives bottom
  // -250, in 16.16, which holds values below 32768.
  m->left = FixedOf(box[0] * 1000.0);
  m->top = FixedOf(-box[1] * 1000.0);
  m->right = FixedOf(box[2] * 1000.0);
  m->bottom = FixedOf(-box[3] * 1000.0);
  // Ascent and descent come from the bounding box, not from the engine's font description.
  m->ascent = static_cast<ASInt16>(Rounded(m->top));
  m->descent = static_cast<ASInt16>(Rounded(m->bottom));
  f->metrics = m;
  if (f->kind == kPDESysFontMultipleMaster) EnsureDesignVector(f);
}

// Shifts the engine's type up by one so that 0 is free to mean no known kind: type 0 gives 1 and
// type 7 gives 8, while 4 and anything out of range give 0.
ASInt32 ProgramKindOf(ASInt32 fontType) {
  switch (fontType) {
    case 0:
    case 1:
    case 2:
    case 3:
      return fontType + 1;
    case 5:
    case 6:
    case 7:
      return fontType + 1;
    default:
      return 0;
  }
}

void EnsureAttrs(PDESysFont f) {
  if (f->attrs) return;
  // PDESysFontCopyAttrs relies on this call to have the metrics ready as well, though it asks for
  // the attributes alone.
  EnsureMetrics(f);
  auto* a = static_cast<PDESysFontAttrs*>(ASCallocOrRaise(1, sizeof(PDESysFontAttrs)));
  try {
    PDESysFontSubtypes(f, &a->subtype, &a->descendant);
    PDESysFontGetROS(f, &a->registry, &a->ordering, &a->supplement);
    const CKVFontDict engine = Engine(f);
    const ASInt32 permissions = pde_kv::Permissions(engine);
    // The two permissions add up in embedding: 1 for no embedding, 2 for no subsetting, 3 when
    // both are refused. Only the first also sets cantEmbed.
    if (!(permissions & kKVPermEmbed)) {
      a->cantEmbed = 1;
      a->embedding |= 1;
    }
    if (!(permissions & kKVPermSubset)) a->embedding |= 2;
    a->defaultEncoding = PDESysFontDefaultEncoding(f);
    a->name = f->name;
    a->nativeName = f->nativeName;
    a->language = kNoAtom;
    a->reserved = -1;
    a->programKind = f->engine ? ProgramKindOf(pde_kv::FontType(engine)) : 0;
  } catch (...) {
    ASFree(a);
    throw;
  }
  // The record is attached after every field is filled. If a query throws, attrs stays null and
  // the next call starts afresh.
  f->attrs = a;
}

// Reads the component matrices, the mapping data and the component fonts. It may raise halfway
// without cleaning up, because PDESysFontNew, its caller, frees whatever has been stored by then.
void FillComposite(PDESysFont f) {
  const CKVFontDict engine = Engine(f);
  const ASInt32 count = pde_kv::NumComposedComponents(engine);
  if (count < 1) ASRaise(kASErrBadParm);
  f->componentCount = count;
  // Six doubles for each component in one block; component i starts at i * 6, which
  // PDESysFontGetComponentMatrix depends on.
  f->matrices = static_cast<double*>(ASCallocOrRaise(static_cast<ASSize>(count) * 6, sizeof(double)));
  for (ASInt32 i = 0; i < count; ++i) {
    float matrix[6] = {0, 0, 0, 0, 0, 0};
    pde_kv::GetNthComposedMatrix(engine, i, matrix);
    for (int j = 0; j < 6; ++j) f->matrices[i * 6 + j] = matrix[j];
  }
  ASInt32 size = 0;
  ASBool present = false;
  // The first call has no buffer and asks for the size alone; the second one fills a buffer of
  // that size.
  pde_kv::GetComposedCFMA(engine, nullptr, &size, &present);
  if (size > 0) {
    f->mappingBuffer = static_cast<ASUns8*>(ASCallocOrRaise(1, static_cast<ASSize>(size)));
    ASInt32 filled = size;
    pde_kv::GetComposedCFMA(engine, f->mappingBuffer, &filled, &present);
    // Data that is absent, shorter than its four leading bytes or longer than the buffer is
    // dropped. Mapping then stays null and the CFMA queries answer zero.
    if (present && filled >= 4 && filled <= size) {
      f->mapping = f->mappingBuffer + 4;
      // The size counts from the start of mappingBuffer, including the four bytes that mapping
      // skips, so offsets checked against it must count from there too.
      f->mappingSize = filled;
    } else {
      ASFree(f->mappingBuffer);
      f->mappingBuffer = nullptr;
    }
  }
  f->components = KVFontRefArrayNew(count);
  // Components sit in slots 1 to count, and loops over them have to start at 1. Detach passes the
  // reference on to the array.
  for (ASInt32 i = 0; i < count; ++i) f->components[i + 1] = engine.GetNthComposedComponent(i).Detach();
}

// Reads at most four bytes, highest first: 0x12 0x34 gives 0x1234.
ASUns32 BigEndian(const ASUns8* p, int bytes) {
  ASUns32 value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | p[i];
  return value;
}

}  // namespace

// ---- Creation and destruction ----

ASInt32 PDESysFontKindOfEngineFont(const CKVFontDict& engine) {
  const ASInt32 technology = pde_kv::Technology(engine);
  // Technology numbers double as font kinds and are returned as they are. The exception is a Type
  // 1 font with design axes, which becomes multiple master.
  if (technology == kKVTechType1 && pde_kv::NumDesignAxes(engine) > 0)
    return kPDESysFontMultipleMaster;
  return technology;
}

// Takes a reference of its own to the engine font, so the caller keeps the one it has. Both names
// start out equal, and the native name stays kNoAtom unless the engine has a full name beyond
// ASCII. A composite font is read completely here, so a bad one fails at creation.
PDESysFont PDESysFontNew(KVObject engine, ASAtom name, ASInt32 kind, ASInt16 vertical) {
  auto* f = reinterpret_cast<PDESysFont>(
      PDENewObject(kPDESysFont, sizeof(_t_PDESysFont), &kSysFontMethods, nullptr));
  f->name = f->baseName = name;
  f->kind = kind;
  f->vertical = vertical;
  f->nativeName = kNoAtom;
  try {
    f->engine = CKVObjectRef(engine, false).Detach();
    char native[256];
    if (f->engine && PDESysFontGetNativeName(Engine(f), native, sizeof native))
      f->nativeName = Atom(native);
    if (kind == kPDESysFontComposite) FillComposite(f);
  } catch (...) {
    // The unfinished object is freed directly and not through SysFontDestroy, so the font list is
    // not asked whether to keep it.
    FreeContents(f);
    PDEObjectFree(&f->header);
    throw;
  }
  return f;
}

// Works for multiple master fonts alone, since EnsureDesignVector raises for others. A given
// vector must hold as many floats as the source has axes; a null one copies the source's values,
// and kNoAtom keeps the source's name. The copy has its own storage and is horizontal whatever the
// source is.
PDESysFont PDESysFontCopyWithDesignVector(PDESysFont font, ASAtom name, const float* vector) {
  PDESysFont source = Checked(font);
  EnsureDesignVector(source);
  PDESysFont copy = PDESysFontNew(source->engine, name == kNoAtom ? source->name : name,
                                  source->kind, 0);
  try {
    const ASInt32 n = source->vectorLength;
    if (n > 0) {
      copy->vector = static_cast<float*>(ASCallocOrRaise(static_cast<ASSize>(n), sizeof(float)));
      const float* from = vector ? vector : source->vector;
      if (from) std::memcpy(copy->vector, from, static_cast<size_t>(n) * sizeof(float));
    }
    copy->vectorLength = n;
    // Compares bytes with the source's vector, not numbers, so 0.0f and -0.0f count as different.
    copy->defaultVector =
        !vector || (source->vector &&
                    std::memcmp(vector, source->vector, static_cast<size_t>(n) * sizeof(float)) == 0)
            ? 1
            : 0;
  } catch (...) {
    PDEObjectDestroy(&copy->header);
    throw;
  }
  return copy;
}

// ---- Queries ----

ASAtom PDESysFontGetName(PDESysFont font) { return Checked(font)->baseName; }
KVObject PDESysFontGetEngineFont(PDESysFont font) { return Checked(font)->engine; }
ASInt32 PDESysFontGetKind(PDESysFont font) { return font->kind; }

// Kind and writing script together decide the PDF subtype. A descendant is given just for Type0,
// and kNoAtom stands for no answer; either output may be null.
void PDESysFontSubtypes(PDESysFont font, ASAtom* subtype, ASAtom* descendant) {
  PDESysFont f = Checked(font);
  const ASInt32 script = f->engine ? pde_kv::WritingScript(Engine(f)) : 0;
  const bool cjk = script == 1 || script == 2 || script == 3 || script == 25;
  ASAtom s = kNoAtom, d = kNoAtom;
  switch (f->kind) {
    case kPDESysFontType1:
      s = Atom("Type1");
      break;
    case kPDESysFontTrueType:
      // A CJK TrueType font needs more than 256 codes, so it is written as a Type0 font over a
      // CIDFontType2; other scripts stay simple.
      if (cjk) {
        s = Atom("Type0");
        d = Atom("CIDFontType2");
      } else {
        s = Atom("TrueType");
      }
      break;
    case kPDESysFontCID:
      s = Atom("Type0");
      d = Atom("CIDFontType0");
      break;
    case kPDESysFontOther:
      // Here any script other than 0 leads to Type0, a wider test than the four CJK scripts used
      // for TrueType.
      if (script != 0) {
        s = Atom("Type0");
        d = Atom("CIDFontType0");
      } else {
        s = Atom("Type1");
      }
      break;
    case kPDESysFontComposite:
      s = Atom("ComposedFont");
      break;
    case kPDESysFontMultipleMaster:
      s = Atom("MMType1");
      break;
    default:
      break;
  }
  if (subtype) *subtype = s;
  if (descendant) *descendant = d;
}

// Decides the 32 or 4 in the metrics flags and whether WinAnsiEncoding is the default. Type 1
// kinds go by the engine's encoding, TrueType by its code pages, and the CID, other and composite
// kinds count as Latin without a look at the engine.
ASBool PDESysFontIsLatin(PDESysFont font) {
  PDESysFont f = Checked(font);
  const CKVFontDict engine = Engine(f);
  switch (f->kind) {
    case kPDESysFontType1:
    case kPDESysFontMultipleMaster:
      return pde_kv::UsesStandardEncoding(engine);
    case kPDESysFontTrueType: {
      // Either of these pages rules the font out even when it lists 1252 too, so this test must
      // come first. They are the pages PDECodePageLookup answers with kEmptySimple.
      if (pde_kv::ListsCodePage(engine, 99999) || pde_kv::ListsCodePage(engine, -999)) return false;
      return pde_kv::ListsCodePage(engine, 1252) || pde_kv::ListsCodePage(engine, -10000);
    }
    case kPDESysFontCID:
    case kPDESysFontOther:
    case kPDESysFontComposite:
      return true;
    default:
      return false;
  }
}

ASAtom PDESysFontDefaultEncoding(PDESysFont font) {
  PDESysFont f = Checked(font);
  if (!f->engine) return kNoAtom;
  const CKVFontDict engine = Engine(f);
  ASInt32 script = pde_kv::WritingScript(engine);
  // Type0 and composed fonts need a CMap, so one without a CJK script falls back to script 1. A
  // horizontal CID font of that sort gets 90msp-RKSJ-H or 90ms-RKSJ-H, depending on HasPropRoman.
  if (script != 1 && script != 2 && script != 3 && script != 25) {
    ASAtom subtype = kNoAtom;
    PDESysFontSubtypes(f, &subtype, nullptr);
    if (subtype == Atom("Type0") || subtype == Atom("ComposedFont")) script = 1;
  }
  const char* stem = nullptr;
  switch (script) {
    case 1:
      stem = pde_kv::HasPropRoman(engine) ? "90msp-RKSJ-" : "90ms-RKSJ-";
      break;
    case 2:
      stem = "ETenms-B5-";
      break;
    case 3:
      stem = "KSCms-UHC-";
      break;
    case 25:
      stem = "GBK-EUC-";
      break;
    default:
      return PDESysFontIsLatin(f) ? Atom("WinAnsiEncoding") : kNoAtom;
  }
  return Atom((std::string(stem) + (f->vertical ? "V" : "H")).c_str());
}

// For CID and composite fonts the engine's own collection comes first; otherwise the writing
// script supplies one. With neither, the answers are kNoAtom, kNoAtom and -1, and other methods
// read a kNoAtom registry as not being a CID collection.
void PDESysFontGetROS(PDESysFont font, ASAtom* registry, ASAtom* ordering, ASInt32* supplement) {
  PDESysFont f = Checked(font);
  ASAtom r = kNoAtom, o = kNoAtom;
  ASInt32 s = -1;
  const CKVFontDict engine = Engine(f);
  if (f->kind == kPDESysFontCID || f->kind == kPDESysFontComposite) {
    Tessel_NT_MT::CKVROS ros;
    if (engine.IsSet() && engine.GetROS(&ros) && ros.registry.Text()) {
      r = Atom(ros.registry.Text());
      o = ros.ordering.Text() ? Atom(ros.ordering.Text()) : kNoAtom;
      s = ros.supplement;
    }
  }
  if (r == kNoAtom && f->engine) {
    const char* collection = nullptr;
    // The supplements here match those of PDECodePageLookup, so font and code page name the same
    // collection: script 1 gives Japan1 with 2, as page 932 does.
    switch (pde_kv::WritingScript(engine)) {
      case 1:
        collection = "Japan1", s = 2;
        break;
      case 2:
        collection = "CNS1", s = 0;
        break;
      case 3:
        collection = "Korea1", s = 1;
        break;
      case 25:
        collection = "GB1", s = 2;
        break;
      default:
        break;
    }
    if (collection) {
      r = PDESysEncodingCJKRegistry();
      o = Atom(collection);
    }
  }
  if (registry) *registry = r;
  if (ordering) *ordering = o;
  if (supplement) *supplement = s;
}

ASBool PDESysFontIsCJK(PDESysFont font) {
  ASAtom r, o;
  ASInt32 s;
  PDESysFontGetROS(font, &r, &o, &s);
  return PDEOrderingIsCJK(r, o);
}

void PDESysFontCopyAttrs(PDESysFont font, PDEFontAttrsRec* buffer, ASUns32 size) {
  PDESysFont f = Checked(font);
  // A null buffer or zero size returns before any attributes are worked out.
  if (!buffer || size == 0) return;
  EnsureAttrs(f);
  PDEFontAttrsRec rec{};
  // Metrics may still be null after EnsureAttrs when there is no engine font; the record then gets
  // zeros.
  const PDESysFontMetrics m = f->metrics ? *f->metrics : PDESysFontMetrics{};
  const PDESysFontAttrs& a = *f->attrs;
  rec.name = f->baseName;
  rec.type = a.subtype;
  rec.charSet = 0;
  rec.encoding = a.defaultEncoding;
  rec.flags = m.flags;
  rec.fontBBox[0] = m.left;
  rec.fontBBox[1] = m.top;
  rec.fontBBox[2] = m.right;
  rec.fontBBox[3] = m.bottom;
  rec.missingWidth = m.missingWidth;
  rec.stemV = m.stemV;
  rec.stemH = m.stemH;
  rec.capHeight = m.capHeight;
  rec.xHeight = m.xHeight;
  rec.ascent = m.ascent;
  rec.descent = m.descent;
  rec.leading = m.leading;
  rec.maxWidth = m.maxWidth;
  rec.avgWidth = m.avgWidth;
  rec.italicAngle = m.italicAngle;
  rec.cidFontType = a.descendant;
  rec.wMode = f->vertical;
  rec.psName = f->name;
  rec.nativeName = f->nativeName;
  rec.lang = kNoAtom;
  rec.registry = a.registry;
  rec.ordering = a.ordering;
  rec.supplement = a.supplement;
  rec.cantEmbed = a.cantEmbed;
  rec.reserved = -1;
  rec.embeddingRestrictions = a.embedding;
  rec.programKind = a.programKind;
  PDECopySized(buffer, size, &rec, sizeof rec);
}

// The font model's name for the same copy.
void PDESysFontGetAttrRecord(PDESysFont font, PDEFontAttrsRec* out, ASUns32 size) {
  PDESysFontCopyAttrs(font, out, size);
}

void PDESysFontCopyInfo(PDESysFont font, PDESysFontInfo* buffer, ASUns32 size) {
  PDESysFont f = Checked(font);
  if (!buffer) return;
  PDESysFontInfo info{};
  info.name = f->baseName;
  PDESysFontSubtypes(f, &info.subtype, nullptr);
  info.encoding = PDESysFontDefaultEncoding(f);
  // Roman goes with a simple base encoding; a CMap name or no encoding gives kNoAtom.
  info.charSet = info.encoding == Atom("WinAnsiEncoding") || info.encoding == Atom("MacRomanEncoding")
                     ? Atom("Roman")
                     : kNoAtom;
  info.wMode = f->vertical;
  PDECopySized(buffer, size, &info, sizeof info);
}

void PDESysFontCopyMetrics(PDESysFont font, PDESysFontMetrics* buffer, ASUns32 size) {
  PDESysFont f = Checked(font);
  if (!buffer) return;
  EnsureMetrics(f);
  // A font without metrics passes a source length of 0 along with the null pointer.
  PDECopySized(buffer, size, f->metrics, f->metrics ? sizeof(PDESysFontMetrics) : 0);
}

// Answers from the flags bit that EnsureMetrics took from PDESysFontIsLatin. It can differ from
// PDESysFontDefaultEncoding: a CID font gets WinAnsiEncoding here and a CMap name there.
void PDESysFontGetStdEncoding(PDESysFont font, ASAtom* encoding) {
  PDESysFont f = Checked(font);
  EnsureMetrics(f);
  if (encoding)
    *encoding = f->metrics && (f->metrics->flags & 32) ? Atom("WinAnsiEncoding") : kNoAtom;
}

void PDESysFontComputeWidths(PDESysFont font, ASInt16* widths) {
  PDESysFont f = Checked(font);
  EnsureMetrics(f);
  EnsureAttrs(f);
  // Widths by single byte make no sense for a font with a character collection. The test precedes
  // the null check, so a call with null widths still raises for such a font.
  if (f->attrs->registry != kNoAtom) ASRaise(kWidthsRefused);
  if (!widths) return;
  const CKVObjectRef instance = pde_kv::NewInstance1000(Engine(f), KVEncodingNewPredefined(3));
  for (ASUns32 code = 0; code < 256; ++code) {
    pde_kv::InstanceGlyphID(instance, code);
    const float width = pde_kv::InstanceWidth(instance, code);
    // Adding a half before truncation rounds to the nearest unit: 556.4 gives 556 and 556.5 gives
    // 557. The array needs room for 256 entries.
    widths[code] = static_cast<ASInt16>(static_cast<ASInt32>(width + 0.5f));
  }
}

void PDESysFontCopyWidths(PDESysFont font, ASInt16* widths) { PDESysFontComputeWidths(font, widths); }

void PDESysFontGetDesignVector(PDESysFont font, const float** vector, ASInt32* length,
                               ASInt16* isDefault) {
  PDESysFont f = Checked(font);
  EnsureDesignVector(f);
  // The pointer leads into the font's own storage, so it must not be freed or used after the font
  // is gone.
  if (vector) *vector = f->vector;
  if (length) *length = f->vectorLength;
  if (isDefault) *isDefault = f->defaultVector;
}

// The caller owns the record, which is one ASMalloc block. Null means no memory or no engine font;
// a zeroed record with a null logFont means the engine had no log font to give.
PDESysFontPlatformRecord* PDESysFontNewPlatformRecord(PDESysFont font) {
  PDESysFont f = Checked(font);
  auto* record = static_cast<PDESysFontPlatformRecord*>(ASMalloc(sizeof(PDESysFontPlatformRecord)));
  if (!record) return nullptr;
  std::memset(record, 0, sizeof *record);
  const CKVFontDict engine = Engine(f);
  if (!engine.IsSet()) {
    ASFree(record);
    return nullptr;
  }
  KVLogFontA logFont;
  if (pde_kv::GetWinLogFont(engine, &logFont)) {
    record->size = sizeof *record;
    // Points into the record itself, so a bytewise copy of the record would still refer to the
    // first one.
    record->logFont = &record->logFontData;
    record->logFontData = logFont;
  }
  return record;
}

CosObj PDESysFontNewDescriptorDict(PDESysFont font, CosDoc doc) {
  PDESysFont f = Checked(font);
  EnsureMetrics(f);
  // EnsureMetrics leaves null without raising when there is no engine font, so the failure is
  // reported here.
  if (!f->metrics) ASRaise(kNoMetrics);
  const PDESysFontMetrics& m = *f->metrics;
  CosObj dict = CosNewDict(doc, false);
  auto put = [&](const char* key, CosObj value) { CosDictPut(dict, Atom(key), value); };
  auto integer = [&](ASInt32 value) { return CosNewInteger(doc, false, value); };
  put("Type", CosNewName(doc, false, Atom("FontDescriptor")));
  put("Ascent", integer(m.ascent));
  put("CapHeight", integer(m.capHeight));
  put("Descent", integer(m.descent));
  put("Flags", integer(static_cast<ASInt32>(m.flags)));
  CosObj box = CosNewArray(doc, false, 4);
  // A PDF rectangle runs left, bottom, right, top, while the metrics keep top before bottom. The
  // 16.16 values are rounded to whole units.
  const ASFixed corners[4] = {m.left, m.bottom, m.right, m.top};
  for (ASInt32 i = 0; i < 4; ++i) CosArrayPut(box, i, integer(Rounded(corners[i])));
  put("FontBBox", box);
  put("FontName", CosNewName(doc, false, f->baseName));
  put("ItalicAngle", integer(m.italicAngle));
  put("StemV", integer(m.stemV));
  const struct {
    const char* key;
    ASInt16 value;
  } optional[] = {{"AvgWidth", m.avgWidth},         {"Leading", m.leading},
                  {"MaxWidth", m.maxWidth},         {"MissingWidth", m.missingWidth},
                  {"StemH", m.stemH},               {"XHeight", m.xHeight}};
  // Zero is the PDF default for these keys, so leaving them out loses nothing.
  for (const auto& o : optional)
    if (o.value != 0) put(o.key, integer(o.value));
  return dict;
}

// Succeeds only if the full name has a UTF-16 unit of 128 or more; a plain ASCII name gives false.
// The text is converted to the first code page the font lists, so a font that lists none has no
// native name either.
ASBool PDESysFontGetNativeName(const CKVFontDict& engine, char* buffer, ASInt32 size) {
  ASUns16 name[256];
  if (!buffer || size <= 0 || !pde_kv::GetFullNameUnicode(engine, name, 256)) return false;
  bool wide = false;
  for (ASInt32 i = 0; name[i]; ++i) wide = wide || name[i] >= 128;
  if (!wide) return false;
  const std::vector<ASInt32> pages = pde_kv::CodePages(engine);
  return !pages.empty() && pde_kv::TranslateFromUnicode(pages.front(), name, buffer, size);
}

// ---- Encodings ----

ASInt32 PDESysFontEncodingFlags(PDESysFont font, PDESysEncoding encoding, ASInt32 flags) {
  // Answers -1 when the font cannot take the encoding, otherwise the given flags with those the
  // pairing forces added. Simple encodings are settled first, then composite fonts, Identity,
  // non-CJK fonts and finally CJK fonts.
  PDESysFont f = Checked(font);
  PDESysEncoding e = reinterpret_cast<PDESysEncoding>(PDECheckSysEncoding(encoding));
  if (!f->engine) return -1;
  const CKVFontDict engine = Engine(f);
  if (!e->cidFlag)
    return f->kind == kPDESysFontCID || f->kind == kPDESysFontComposite ? -1 : flags;
  if (f->kind == kPDESysFontComposite) return flags;
  const bool cjk = PDESysFontIsCJK(f);
  if (PDESysEncodingIsIdentity(e)) {
    ASInt32 result = flags;
    if (cjk && f->kind == kPDESysFontOther) return (flags & 1) ? -1 : flags;
    // Only a CJK font of CID kind keeps its flags untouched with Identity. A non-CJK TrueType font
    // with 5000 glyphs and flags 0 gets 0x41, and then 2 for having 4096 glyphs or more, which
    // makes 0x43.
    if (!cjk || f->kind != kPDESysFontCID) result |= 0x41;
    if ((result & 1) && pde_kv::NumGlyphs(engine) >= 4096) result |= 2;
    return result;
  }
  if (!cjk) {
    if (f->kind != kPDESysFontTrueType) return flags;
    return pde_kv::ListsCodePage(engine, e->codePage) ? flags | 0x63 : -1;
  }
  if (!PDESysEncodingIsCJK(e)) return -1;
  // A TrueType font may list code pages of several scripts, so the list is searched. The other
  // kinds must have the same registry and ordering; the supplement is not compared.
  if (f->kind == kPDESysFontTrueType)
    return ListsScript(engine, PDEOrderingScript(e->ordering)) ? flags : -1;
  ASAtom r, o;
  ASInt32 s;
  PDESysFontGetROS(f, &r, &o, &s);
  return r == e->registry && o == e->ordering ? flags : -1;
}

ASInt32 PDESysFontCheckEncoding(PDESysFont font, PDESysEncoding encoding) {
  // Starting from 0 leaves bit 1 clear, so a CJK font of kind Other is not refused Identity here
  // as it would be with that bit set.
  return PDESysFontEncodingFlags(font, encoding, 0);
}

// Answers -1 for no match, 0 for a match and 1 for a TrueType font matched with a CID encoding or
// Identity. It is stricter than PDESysFontEncodingFlags in places: a TrueType font with
// differences is refused.
ASInt32 PDESysFontMatchEncoding(PDESysFont font, PDESysEncoding encoding) {
  PDESysFont f = Checked(font);
  PDESysEncoding e = reinterpret_cast<PDESysEncoding>(PDECheckSysEncoding(encoding));
  if (!f->engine) return -1;
  const CKVFontDict engine = Engine(f);
  // An encoding with a code page is decided by the font's list of pages alone, for composite fonts
  // too, so their components are not consulted.
  if (e->codePage != -1) {
    if (f->kind == kPDESysFontOther) return -1;
    if (!pde_kv::ListsCodePage(engine, e->codePage)) return -1;
    return e->cidFlag && f->kind == kPDESysFontTrueType ? 1 : 0;
  }
  switch (f->kind) {
    case kPDESysFontType1:
    case kPDESysFontMultipleMaster:
      return e->cidFlag && !PDESysEncodingIsIdentity(e) ? -1 : 0;
    case kPDESysFontTrueType:
      if (e->differences) return -1;
      if (e->registry == kNoAtom) return 0;
      if (e->registry != PDESysEncodingCJKRegistry()) return -1;
      if (PDESysEncodingIsIdentity(e)) return 1;
      return ListsScript(engine, PDEOrderingScript(e->ordering)) ? 1 : -1;
    case kPDESysFontCID: {
      ASAtom r, o;
      ASInt32 s;
      PDESysFontGetROS(f, &r, &o, &s);
      return r == e->registry && o == e->ordering ? 0 : -1;
    }
    case kPDESysFontOther: {
      const ASInt32 script = pde_kv::WritingScript(engine);
      // Script must be positive because PDEOrderingScript answers -1 for an unknown ordering, and
      // an equal negative value would pass as a match.
      return script > 0 && PDEOrderingScript(e->ordering) == script ? 0 : -1;
    }
    case kPDESysFontComposite: {
      const ASInt32 count = KVFontRefArrayCount(f->components);
      if (count < 1) return -1;
      ASInt32 result = 0;
      for (ASInt32 i = 1; i <= count; ++i) {
        // The component is looked up by its engine font under any name. One that is not in the
        // font list, or does not match, fails the whole composite.
        PDESysFont listed = PDESysFontFindListed(f->components[i], kNoAtom);
        if (!listed) return -1;
        const ASInt32 match = PDESysFontMatchEncoding(listed, e);
        if (match < 0) return -1;
        // A single component answering 1 makes the result 1, as 0 | 1 is 1.
        result |= match;
      }
      return result;
    }
    default:
      return -1;
  }
}

// ---- Composite fonts ----

ASInt32 PDESysFontGetComponentCount(PDESysFont font) { return Checked(font)->componentCount; }
KVObject* PDESysFontGetComponents(PDESysFont font) { return Checked(font)->components; }

// Returns six doubles inside the font's block, so index 2 starts at element 12. Fonts that are not
// composite have no matrices and get null.
const double* PDESysFontGetComponentMatrix(PDESysFont font, ASInt32 index) {
  PDESysFont f = Checked(font);
  if (!f->matrices || index < 0 || index >= f->componentCount) return nullptr;
  return f->matrices + index * 6;
}

ASUns16 PDESysFontGetCFMAHeader(PDESysFont font) {
  PDESysFont f = Checked(font);
  // The value takes bytes 4 and 5 of the buffer, so six bytes must be there.
  if (!f->mapping || f->mappingSize < 6) return 0;
  return static_cast<ASUns16>(BigEndian(f->mappingBuffer + 4, 2));
}

ASUns32 PDESysFontGetCFMACount(PDESysFont font) {
  PDESysFont f = Checked(font);
  // The count is four bytes at offset 6, right after the header value, and needs ten bytes in all.
  if (!f->mapping || f->mappingSize < 10) return 0;
  return BigEndian(f->mappingBuffer + 6, 4);
}

// Ranges are eight bytes each from offset 10, read as four 16-bit values; index 2 covers bytes 26
// to 33. The output is zeroed first, so a bad index leaves zeros.
void PDESysFontGetCFMARange(PDESysFont font, ASInt32 index, ASUns16 out[4]) {
  PDESysFont f = Checked(font);
  out[0] = out[1] = out[2] = out[3] = 0;
  if (index < 0 || static_cast<ASUns32>(index) >= PDESysFontGetCFMACount(f)) return;
  // Entries past the buffer the engine filled answer zeros as well.
  const ASInt64 at = 10 + static_cast<ASInt64>(index) * 8;
  // The count comes from the font data and may promise more than the buffer holds, so the end is
  // tested too. The offset is 64-bit because index * 8 can exceed 32 bits.
  if (at + 8 > f->mappingSize) return;
  for (int i = 0; i < 4; ++i)
    out[i] = static_cast<ASUns16>(BigEndian(f->mappingBuffer + at + i * 2, 2));
}
