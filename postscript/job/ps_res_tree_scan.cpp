// What the pre-scan learns from the page resource tree: how often page content invokes each form,
// which document procsets the pages need, which fonts the job supplies or needs, and the custom
// colours its Separation and DeviceN spaces name.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cos/cos_streams.h"
#include "frame/binder/tessel_binding.h"
#include "frame/binder/tessel_catalogue.h"
#include "frame/binder/tessel_error.h"
#include "imaging/ie_res_cache.h"
#include "imaging/resources/ie_function.h"
#include "platform/grafon/grafon.h"
#include "postscript/job/ps_doc_header.h"
#include "postscript/job/ps_doc_trailer.h"
#include "postscript/job/ps_job_stages.h"
#include "postscript/job/ps_res_tree.h"
#include "postscript/job/ps_res_tree_readers.h"
#include "support/core/as_errors.h"
#include "support/fontdownload/ps_font_support.h"

namespace {

using ps_res_tree::Get;
using ps_res_tree::IsDictLike;
using ps_res_tree::NameIs;

// ---- Form use in content ----

// Content larger than this is not read for form use: the count only decides whether a form is
// defined once, never what is drawn.
constexpr size_t kFormUseContentMax = 64u << 20;
// The print client's font check raises it for a font the host would miss.
constexpr ASErrorCode kMissingFont = 0x20030032;
// Invocations counted per page, nested ones included, and the depth of nested forms followed.
constexpr ASInt32 kFormUseBudget = 20000;
constexpr size_t kFormUseDepth = 32;

bool IsWhite(unsigned char c) {
  return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
}
bool IsDelimiter(unsigned char c) { return std::strchr("()<>[]{}/%", c) != nullptr && c != 0; }
bool IsRegular(unsigned char c) { return !IsWhite(c) && !IsDelimiter(c); }

std::string ReadContent(CosObj contents) {
  std::string text;
  const CosType type = CosObjGetType(contents);
  if (type != CosStream && type != CosArray) return text;
  ASIOStm stm = CosOpenContentsStream(contents);
  char buffer[8192];
  while (stm) {
    stm->Read(buffer, sizeof buffer);
    const int32_t got = stm->lastCount;
    if (got <= 0) break;
    if (text.size() + static_cast<size_t>(got) > kFormUseContentMax) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  return text;
}

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The names that "Do" operators of the content invoke, in order. Strings, comments and inline
// image data are stepped over, so bytes inside them never read as operators.
std::vector<std::string> DoNames(const std::string& text) {
  std::vector<std::string> names;
  const size_t n = text.size();
  const auto at = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  std::string lastName;
  bool nameBefore = false;
  size_t i = 0;
  while (i < n) {
    const unsigned char c = at(i);
    if (IsWhite(c)) {
      ++i;
      continue;
    }
    if (c == '%') {
      while (i < n && at(i) != 10 && at(i) != 13) ++i;
      continue;
    }
    if (c == '(') {
      int depth = 0;
      for (; i < n; ++i) {
        if (at(i) == '\\') {
          ++i;
        } else if (at(i) == '(') {
          ++depth;
        } else if (at(i) == ')' && --depth == 0) {
          ++i;
          break;
        }
      }
      nameBefore = false;
      continue;
    }
    if (c == '<' && i + 1 < n && at(i + 1) != '<') {
      while (i < n && at(i) != '>') ++i;
      ++i;
      nameBefore = false;
      continue;
    }
    if (c == '/') {
      lastName.clear();
      for (++i; i < n && IsRegular(at(i)); ++i) {
        if (at(i) == '#' && i + 2 < n && HexValue(at(i + 1)) >= 0 && HexValue(at(i + 2)) >= 0) {
          lastName.push_back(static_cast<char>(HexValue(at(i + 1)) * 16 + HexValue(at(i + 2))));
          i += 2;
        } else {
          lastName.push_back(text[i]);
        }
      }
      nameBefore = true;
      continue;
    }
    if (!IsRegular(c)) {
      i += (c == '<' || c == '>') && i + 1 < n && at(i + 1) == c ? 2 : 1;
      nameBefore = false;
      continue;
    }
    const size_t start = i;
    while (i < n && IsRegular(at(i))) ++i;
    const std::string keyword = text.substr(start, i - start);
    if (keyword == "Do" && nameBefore) {
      names.push_back(lastName);
    } else if (keyword == "ID") {
      // Inline image data ends at an EI standing alone between white space.
      size_t j = i + 1;
      for (; j + 1 < n; ++j) {
        if (at(j) == 'E' && at(j + 1) == 'I' && IsWhite(at(j - 1)) &&
            (j + 2 >= n || !IsRegular(at(j + 2))))
          break;
      }
      i = std::min(n, j + 2);
    }
    nameBefore = false;
  }
  return names;
}

struct FormUseWalk {
  CPDResTree* tree;
  ASInt32 budget = kFormUseBudget;
  std::vector<CosObj> open;  // the forms being walked, outermost first
  std::map<CosObj, std::vector<std::string>, CosObjLess> names;  // read once per form

  const std::vector<std::string>& NamesOf(CosObj form) {
    auto found = names.find(form);
    if (found == names.end()) found = names.emplace(form, DoNames(ReadContent(form))).first;
    return found->second;
  }

  void Walk(const std::vector<std::string>& invoked, CosObj resources) {
    const CosObj xobjects = Get(resources, "XObject");
    for (const std::string& name : invoked) {
      if (budget <= 0) return;
      const CosObj xobject =
          IsDictLike(xobjects) ? CosDictGetByString(xobjects, name.c_str()) : CosNewNull();
      if (!IsDictLike(xobject) || !NameIs(Get(xobject, "Subtype"), "Form")) continue;
      --budget;
      PSCountFormUse(5, xobject, tree);
      if (open.size() >= kFormUseDepth || std::any_of(open.begin(), open.end(), [&](CosObj outer) {
            return CosObjEqual(outer, xobject);
          }))
        continue;
      // A form without Resources of its own uses those of the content that invokes it.
      const CosObj own = Get(xobject, "Resources");
      open.push_back(xobject);
      const std::vector<std::string> inner = NamesOf(xobject);
      Walk(inner, IsDictLike(own) ? own : resources);
      open.pop_back();
    }
  }
};

// ---- Procsets, fonts and custom colours ----

bool IsProcessOrSpecialColorant(const std::string& name) {
  for (const char* skipped : {"All", "Cyan", "Magenta", "Yellow", "Black", "None"})
    if (name == skipped) return true;
  return false;
}

// The number of components of an alternate space and its family: 'g' gray, 'r' RGB, 'c' CMYK;
// 0 for a family that gives no custom colour.
char AlternateFamily(CosObj space) {
  CosObj family = space;
  if (CosObjGetType(space) == CosArray && CosArrayLength(space) > 0) family = CosArrayGet(space, 0);
  if (CosObjGetType(family) != CosName) return 0;
  const std::string name = CosNameValueAsString(family);
  if (name == "DeviceGray" || name == "CalGray" || name == "G") return 'g';
  if (name == "DeviceRGB" || name == "CalRGB" || name == "RGB") return 'r';
  if (name == "DeviceCMYK" || name == "CMYK") return 'c';
  if (name == "ICCBased" && CosObjGetType(space) == CosArray && CosArrayLength(space) > 1) {
    const CosObj count = Get(CosArrayGet(space, 1), "N");
    const ASInt32 n = CosObjGetType(count) == CosInteger ? CosIntegerValue(count) : 0;
    return n == 1 ? 'g' : n == 3 ? 'r' : n == 4 ? 'c' : 0;
  }
  return 0;
}

// The colour of the tint transform at the inputs, in the alternate space, as a custom colour;
// false when the function cannot be evaluated or the space gives no custom colour.
bool EvaluateColor(CosObj tint, const std::vector<float>& in, char family, PSCustomColor* out) {
  const ASInt32 components = family == 'g' ? 1 : family == 'r' ? 3 : 4;
  float result[4] = {};
  // The scan leaves the thread's cache as it found it: a function built only to be read here is
  // dropped again.
  const CacheKey key(tint, ASAtomFromString("Function"));
  const bool cached = CachedRes::Find(key) != nullptr;
  const ASErrorCode error = ASCatchToCode([&] {
    const Resource<Function> function(tint);
    const Function* f = Function::Of(function);
    if (!f || f->grafonFunction.Empty() || !f->grafonFunction.Procs()) ASRaise(kIEErrBadFunction);
    TesselProcs procs = f->grafonFunction.Procs();
    auto dimIn = TesselSlot<GrafonGetIntProc>(procs, GrafonFunctionSlot::GetDimIn);
    auto dimOut = TesselSlot<GrafonGetIntProc>(procs, GrafonFunctionSlot::GetDimOut);
    auto apply =
        TesselSlot<GrafonFunctionApplyFunctionProc>(procs, GrafonFunctionSlot::ApplyFunction);
    if (!dimIn || !dimOut || !apply) ASRaise(kIEErrBadFunction);
    // The function writes as many outputs as it has; the buffer is sized by its answer.
    const int32_t inputs = dimIn(f->grafonFunction.Get());
    const int32_t outputs = dimOut(f->grafonFunction.Get());
    if (inputs != static_cast<int32_t>(in.size()) || outputs != components)
      ASRaise(kIEErrBadFunction);
    std::vector<float> values(static_cast<size_t>(outputs));
    if (TesselErr failed = apply(f->grafonFunction.Get(), in.data(), values.data())) {
      TesselErrorRelease(failed);
      ASRaise(kIEErrBadFunction);
    }
    std::copy(values.begin(), values.end(), result);
  });
  if (!cached) ASCatchToCode([&] { IEResCacheRemove(key); });
  if (error != 0) return false;
  const auto unit = [](float v) { return std::clamp(v, 0.0f, 1.0f); };
  if (family == 'r') {
    out->kind = 3;
    for (int i = 0; i < 3; ++i)
      out->components[i] = std::clamp(unit(result[i]) * 256.0f - 128.0f, -128.0f, 127.0f);
    out->components[3] = 0;
  } else {
    out->kind = 4;
    if (family == 'g') {
      out->components[0] = out->components[1] = out->components[2] = 0;
      out->components[3] = 1.0f - unit(result[0]);
    } else {
      for (int i = 0; i < 4; ++i) out->components[i] = unit(result[i]);
    }
  }
  return true;
}

struct Scan {
  PDPrintController controller;
  CPDResTree* tree;

  void Record(CosObj colorant, CosObj alternate, CosObj tint, const std::vector<float>& in) {
    if (CosObjGetType(colorant) != CosName) return;
    const std::string name = CosNameValueAsString(colorant);
    if (name.empty() || IsProcessOrSpecialColorant(name)) return;
    const ASAtom key = ASAtomFromString(name.c_str());
    if (ASHashTableFind(controller->customColors, &key)) return;
    const char family = AlternateFamily(alternate);
    PSCustomColor color{};
    if (!family || !EvaluateColor(tint, in, family, &color)) return;
    ASHashTableAdd(controller->customColors, &key, &color);
    ++(color.kind == 3 ? controller->rgbCustomCount : controller->cmykCustomCount);
  }

  void ColorSpace(CosObj space) {
    if (CosObjGetType(space) != CosArray || CosArrayLength(space) < 4) return;
    const CosObj family = CosArrayGet(space, 0);
    if (NameIs(family, "Separation")) {
      Record(CosArrayGet(space, 1), CosArrayGet(space, 2), CosArrayGet(space, 3), {1.0f});
      return;
    }
    if (!NameIs(family, "DeviceN")) return;
    const CosObj names = CosArrayGet(space, 1);
    if (CosObjGetType(names) != CosArray) return;
    const ASInt32 count = CosArrayLength(names);
    const CosObj colorants =
        CosArrayLength(space) > 4 ? Get(CosArrayGet(space, 4), "Colorants") : CosNewNull();
    for (ASInt32 i = 0; i < count; ++i) {
      const CosObj colorant = CosArrayGet(names, i);
      if (CosObjGetType(colorant) != CosName) continue;
      const CosObj own =
          IsDictLike(colorants) ? CosDictGet(colorants, CosNameValue(colorant)) : CosNewNull();
      if (CosObjGetType(own) == CosArray && CosArrayLength(own) >= 4 &&
          NameIs(CosArrayGet(own, 0), "Separation")) {
        Record(colorant, CosArrayGet(own, 2), CosArrayGet(own, 3), {1.0f});
      } else {
        std::vector<float> in(static_cast<size_t>(count), 0.0f);
        in[static_cast<size_t>(i)] = 1.0f;
        Record(colorant, CosArrayGet(space, 2), CosArrayGet(space, 3), in);
      }
    }
  }

  void Font(CPDRes* node) {
    controller->procsetNeeded[1] = 1;
    const PDPrintParams* params = controller->client->params;
    PDFont font = nullptr;
    if (ASCatchToCode([&] {
          font = PSAcquirePDFont(PSResourceNodeDoc(controller, node), node->object);
        }) != 0 ||
        !font)
      return;
    if (controller->fontUse && ASHashTableFind(controller->fontUse, &font)) return;
    const ASInt32 mark = PSFontDownloadMode(font, node, params) == kPSFontModeNever ? 0 : 1;
    PSNoteFontUse(controller, font, mark);
    // Each font once past the client's check: a font the host would miss ends the job before
    // anything is written; any other failure of the check is the font layer's to report later.
    PDPrintClient* client = controller->client;
    if (client->fontCheck) {
      const ASErrorCode code = ASCatchToCode([&] { client->fontCheck(font, client); });
      if (code == kMissingFont) ASRaise(code);
    }
    const ASAtom subtype = PDFontGetSubtype(font);
    const bool resident = !PDFontIsEmbedded(font) && subtype != ASAtomFromString("Type3") &&
                          subtype != ASAtomFromString("Type0") &&
                          ASIsBaseFontName(ASAtomGetString(PDFontGetNameAtom(font)));
    if (!resident) ++(mark ? controller->suppliedAtEnd : controller->neededAtEnd);
  }

  void Images() {
    for (int i = 2; i <= 5; ++i) controller->procsetNeeded[i] = 1;
  }

  void Node(CPDRes* node) {
    const ASInt32 level = controller->client->params->psLevel;
    switch (node->kind) {
      case 1:
        ColorSpace(node->object);
        break;
      case 4:
        Font(node);
        break;
      case 8:
        Images();
        break;
      case 9:
      case 17:
        if (level <= 2) Images();
        break;
      default:
        break;
    }
  }
};

}  // namespace

void PSCountPageFormUse(CPDResTree* tree, PDPage page) {
  if (!tree || !page) return;
  const CosObj dict = PDPageGetCosObj(page);
  FormUseWalk walk{tree, kFormUseBudget, {}, {}};
  walk.Walk(DoNames(ReadContent(CosDictGetByString(dict, "Contents"))), PDPageGetResources(page));
}

void PSResTreeScanProcsets(CPDResTree* tree, PDPrintController controller) {
  controller->procsetNeeded[0] = 1;
  // The table keeps each colour itself, so nothing is left to free when the job ends.
  if (!controller->customColors || controller->customColors->valueSize != sizeof(PSCustomColor)) {
    if (controller->customColors) ASHashTableDestroy(controller->customColors);
    controller->customColors =
        ASHashTableNew(13, sizeof(ASAtom), sizeof(PSCustomColor), nullptr, nullptr);
  }
  if (!tree) return;
  Scan scan{controller, tree};
  tree->ForEachOfKind(
      static_cast<ASAtom>(-1),
      [](CPDRes* node, void* data) -> ASBool {
        static_cast<Scan*>(data)->Node(node);
        return 1;
      },
      &scan);
}
