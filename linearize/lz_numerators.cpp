// The numerator pass: a reader of a linearized file that has part of a page's content can tell
// from the page's shared references which objects the part it has already needs. Each reference
// gets the position of the object's first use, in eighths of the content (8: anywhere).
#include <cstring>

#include "cos/cos_lexer.h"
#include "cos/cos_parser.h"
#include "cos/cos_streams.h"
#include "document/pd_page.h"
#include "linearize/lz_classify.h"
#include "linearize/lz_private.h"
#include "support/streams/as_stm_adaptor.h"

using lz::Atom;

namespace {

// Resource categories, in the order of their keys in a resource dictionary below.
enum : ASInt32 {
  kResFont = 0,
  kResXObject = 1,
  kResColorSpace = 2,
  kResProperties = 3,
  kResExtGState = 4,
  kResShading = 5,
  kResPattern = 6,
};

constexpr struct {
  const char* key;
  ASInt32 category;
} kResourceKeys[] = {{"Font", kResFont},         {"XObject", kResXObject},
                     {"ColorSpace", kResColorSpace}, {"ExtGState", kResExtGState},
                     {"Properties", kResProperties}, {"Pattern", kResPattern},
                     {"Shading", kResShading}};

// Nested direct containers deeper than this are not walked (no file needs them; a hostile one
// would use up the stack).
constexpr ASUns32 kNumeratorWalkDepth = 64;

bool NumeratorOperatorMatches(ASInt32 category, const Token& t) {
  if (t.kind != kCosTokenText) return false;
  const char* const ops[][2] = {{"Tf", nullptr}, {"Do", nullptr},   {"cs", "CS"},  {"BDC", "DP"},
                                {"gs", nullptr}, {"sh", nullptr},   {"scn", "SCN"}};
  for (const char* op : ops[category])
    if (op && CosTokenIsKeyword(t, op)) return true;
  return false;
}

bool NumeratorIsNumber(const Token& t) {
  // A font size may be written as any number; reals are common.
  return t.kind == kCosTokenInteger || t.kind == kCosTokenInteger64 || t.kind == kCosTokenReal;
}

bool StandardLatinFont(ASAtom name) {
  static const char* const kNames[] = {
      "Courier",         "Courier-Oblique",       "Courier-Bold", "Courier-BoldOblique",
      "Helvetica",       "Helvetica-Oblique",     "Helvetica-Bold", "Helvetica-BoldOblique",
      "Times-Roman",     "Times-Italic",          "Times-Bold",   "Times-BoldItalic"};
  for (const char* n : kNames)
    if (name == Atom(n)) return true;
  return false;
}

// A font whose glyphs come from the standard Latin set: its descriptor and font file are not
// needed where it is first used (the font's own numerator), a symbolic font's are.
bool NonSymbolicFont(CosObj obj) {
  if (CosObjGetType(obj) != CosDict) return false;
  const CosObj base = CosDictGet(obj, Atom("BaseFont"));
  if (CosObjIsNull(base)) return false;
  const CosObj descriptor = CosDictGet(obj, Atom("FontDescriptor"));
  if (CosObjGetType(descriptor) == CosDict) {
    const CosObj flags = CosDictGet(descriptor, Atom("Flags"));
    return CosObjGetType(flags) == CosInteger && (CosIntegerValue(flags) & 32) != 0;
  }
  return CosObjIsNull(descriptor) && CosObjGetType(base) == CosName &&
         StandardLatinFont(CosNameValue(base));
}

bool IsOpenKeyword(const Token& t) {
  return t.kind == kCosTokenText && t.TextLength() > 0 &&
         (CosTokenIsKeyword(t, "<<") || CosTokenIsKeyword(t, "["));
}

}  // namespace

ASUns8 DivisorCalc::Numerator(ASUns64 position, ASUns64 length) {
  const ASUns64 d = length / 7;
  if (d == 0) return 0;
  // Past 7 only in the last bytes of a short content; the denominator is 8.
  const ASUns64 n = position / d;
  return static_cast<ASUns8>(n > 7 ? 7 : n);
}

void DivisorCalc::Run() {
  LinC& plan = *state_.plan_;
  for (ASInt32 i = 0; i < plan.pageCount && static_cast<size_t>(i) < plan.pages.size(); ++i) {
    Page(i);
    if (state_.monitor_) state_.monitor_->Step();
  }
  page_ = nullptr;
  refOf_.clear();
}

LinSORefRec* DivisorCalc::RefOf(CosObj obj) const {
  if (!page_ || !CosObjIsIndirect(obj)) return nullptr;
  const ASUns32 number = CosObjGetID(obj);
  const ObjInfo info = state_.Find(number);
  if (!info || !info->shared) return nullptr;
  const auto found = refOf_.find(number);
  return found == refOf_.end() ? nullptr : found->second;
}

bool DivisorCalc::SetRef(CosObj obj, ASUns8 numerator) {
  LinSORefRec* ref = RefOf(obj);
  if (ref) ref->numerator = numerator;
  return ref != nullptr;
}

void DivisorCalc::Page(ASInt32 index) {
  page_ = state_.plan_->Page(index);
  numerator_ = 0;
  nonSymbolic_ = 0;
  map_.clear();
  walked_.clear();
  refOf_.clear();
  if (page_->soRefs.empty()) return;
  // The first reference of each number, as a list may hold one number twice.
  for (auto ref = page_->soRefs.rbegin(); ref != page_->soRefs.rend(); ++ref)
    refOf_[ref->obj->number] = &*ref;
  PDPage page = PDDocAcquirePage(doc_, index);
  if (!page) return;
  try {
    const CosObj dict = PDPageGetCosObj(page);
    const CosObj resources = state_.Get(dict, "Resources");
    if (CosObjGetType(resources) == CosDict) {
      SetRef(resources, 0);
      const CosObj contents = state_.Get(dict, "Contents");
      if (!CosObjIsNull(contents)) {
        CollectResources(resources);
        if (!map_.empty()) PlaceResources(contents, resources);
      }
    }
    // Annotations are drawn with the page: their appearances are needed from the start, whether
    // the annotation itself is shared or the page's own.
    const CosObj annots = state_.Get(dict, "Annots");
    if (CosObjGetType(annots) == CosArray) {
      for (ASInt32 i = 0; i < CosArrayLength(annots); ++i) {
        const CosObj annot = state_.ArrayGet(annots, i);
        SetRef(annot, 0);
        if (CosObjGetType(annot) != CosDict) continue;
        const CosObj ap = state_.Get(annot, "AP");
        if (CosObjGetType(ap) != CosDict) continue;
        numerator_ = 0;
        Propagate(ap, 0);
      }
    }
  } catch (...) {
    ASCatchToCode([&] { PDPageRelease(page); });
    throw;
  }
  PDPageRelease(page);
}

void DivisorCalc::CollectResources(CosObj resources) {
  for (const auto& [key, category] : kResourceKeys) {
    const CosObj group = state_.Get(resources, key);
    if (CosObjGetType(group) != CosDict) continue;
    SetRef(group, 0);
    category_ = category;
    PDLinStateRec::EntryList entries;
    state_.Entries(group, &entries);
    for (const PDLinStateRec::Entry& e : entries) {
      if (CosObjGetType(e.key) != CosName || !CosObjIsIndirect(e.value)) continue;
      const ObjInfo info = state_.Find(CosObjGetID(e.value));
      if (!info || !info->shared) continue;
      map_[static_cast<unsigned long>(CosNameValue(e.key))] =
          Res{e.value, CosObjGetID(e.value), 0, category};
    }
  }
}

void DivisorCalc::PlaceResources(CosObj contents, CosObj resources) {
  if (SetRef(contents, 0)) {
    numerator_ = 0;
    Propagate(contents, 0);
  }
  AS_vector<Res> xobjects, others;
  const ASInt64 length = Scan(contents, resources, &xobjects, &others);
  if (length > 0xFFFFFFFFll) ASRaise(kASErrOverflow);
  xobjects.insert(xobjects.end(), others.begin(), others.end());
  for (const Res& res : xobjects)
    SetNumerator(res, res.category == kResXObject
                          ? 7
                          : Numerator(static_cast<ASUns64>(res.position),
                                      static_cast<ASUns64>(length)));
  // A colour space the content never names is needed from the start (images and shadings may
  // name it without the content doing so).
  for (const auto& [name, res] : map_)
    if (res.category == kResColorSpace) SetNumerator(res, 0);
}

// Reads the content until every resource of the map is found; the content's length.
ASInt64 DivisorCalc::Scan(CosObj contents, CosObj resources, AS_vector<Res>* xobjects,
                          AS_vector<Res>* others) {
  ASIOStm stm = CosOpenContentsStream(contents);
  CosTokenStream tokens(stm);
  CosDoc cos = PDDocGetCosDoc(doc_);
  // Past a syntax error the content is only counted: what was found before it keeps its place,
  // the rest keep the whole page as their range.
  const ASErrorCode code = ASCatchToCode([&] {
    Token t;
    AS_vector<Token> after;
    while (!map_.empty()) {
      tokens.Next(t);
      if (t.kind == kCosTokenEnd) break;
      if (t.kind != kCosTokenText) continue;
      if (t.Text()[0] != '/') {
        if (CosTokenIsKeyword(t, "BI")) {
          lz::SkipInlineImage(stm, cos, resources);
        } else if (IsOpenKeyword(t)) {
          tokens.PushBack(t);
          CosSkipObject(tokens, false);
        }
        continue;
      }
      const ASAtom atom = ASAtomFromString(t.Text() + 1);
      const auto found = map_.find(static_cast<unsigned long>(atom));
      if (found == map_.end()) continue;
      const Res res = found->second;
      after.clear();
      bool match = false;
      Token next;
      tokens.Next(next);
      after.push_back(next);
      if (res.category == kResFont) {
        if (NumeratorIsNumber(next)) {
          Token op;
          tokens.Next(op);
          after.push_back(op);
          match = NumeratorOperatorMatches(kResFont, op);
        }
      } else {
        match = NumeratorOperatorMatches(res.category, next);
      }
      if (!match) {
        // The tokens after the name may hold the next name to look for.
        for (size_t k = after.size(); k-- > 0;)
          if (after[k].kind != kCosTokenEnd) tokens.PushBack(after[k]);
        continue;
      }
      map_.erase(found);
      Res placed = res;
      placed.position = t.position;
      (res.category == kResXObject ? xobjects : others)->push_back(placed);
    }
  });
  if (code == kASErrNoMemory) ASRaise(code);
  ASInt64 length = stm->Tell();
  ASInt64 rest = 0;
  if (ASCatchToCode([&] { rest = ASIOStmCopy(INT64_MAX, stm, ASIOStm()); }) == 0) length += rest;
  return length;
}

void DivisorCalc::SetNumerator(const Res& res, ASUns8 numerator) {
  if (LinSORefRec* ref = RefOf(res.obj)) {
    ref->numerator = numerator;
    numerator_ = numerator;
  }
  nonSymbolic_ = NonSymbolicFont(res.obj) ? 1 : 0;
  if (CosObjGetType(res.obj) == CosDict) Propagate(res.obj, 0);
}

// The objects reached from obj that the page refers to as shared take the current numerator.
// A nonsymbolic font's descriptor is not entered: its font file keeps its own numerator.
void DivisorCalc::Propagate(CosObj obj, ASUns32 depth) {
  if (depth > kNumeratorWalkDepth) return;
  if (CosObjIsIndirect(obj) && !walked_.insert(CosObjGetID(obj)).second) return;
  const CosType kind = CosObjGetType(obj);
  if (kind != CosDict && kind != CosStream && kind != CosArray) return;
  PDLinStateRec::EntryList entries;
  state_.Entries(obj, &entries);
  for (const PDLinStateRec::Entry& e : entries) {
    const CosObj value = e.value;
    const CosType valueKind = CosObjGetType(value);
    if (CosObjIsIndirect(value)) {
      if (!SetRef(value, numerator_)) continue;
      if (valueKind != CosDict) continue;
      if (nonSymbolic_ && lz::IsName(CosDictGet(value, Atom("Type")), "FontDescriptor"))
        continue;
      Propagate(value, depth + 1);
    } else if (valueKind == CosDict || valueKind == CosArray) {
      Propagate(value, depth + 1);
    }
  }
}
