// Type 3 fonts without resources of their own: their glyph procedures name resources of the page
// that reads them. Before a parse, every name a procedure uses that the resources hold by
// reference is gathered into one new Resources dictionary those fonts share, so the procedures
// can be read and drawn on their own later.
#include <cstring>

#include "cos/cos_parser.h"
#include "cos/cos_streams.h"
#include "editing/reader/pe_contrd_private.h"

namespace {

struct Type3Repair {
  CosDoc doc;
  CosObj resources;
  CosObj made = CosNewNull();  // the shared dictionary, once a name needed it
};

// Searches the category dictionaries one by one and stops at the first that has the name, so a
// name present in two categories yields the one enumerated first. The outputs are written only on
// success.
bool FindInCategories(CosObj resources, const char* name, ASAtom* category, CosObj* value) {
  struct Find {
    const char* name;
    ASAtom category;
    CosObj value;
    bool found;
  } find{name, ASAtomNull, CosNewNull(), false};
  CosObjEnum(
      resources,
      [](CosObj key, CosObj dict, void* data) -> ASBool {
        auto* f = static_cast<Find*>(data);
        if (CosObjGetType(dict) != CosDict) return 1;
        CosObj value;
        // In these callbacks, 1 goes on to the next entry and 0 ends the enumeration.
        if (!CosDictFindByString(dict, f->name, &value)) return 1;
        f->category = CosNameValue(key);
        f->value = value;
        f->found = true;
        return 0;
      },
      &find);
  if (!find.found) return false;
  *category = find.category;
  *value = find.value;
  return true;
}

// A name already gathered is left alone, and one the resources hold as a direct value is not
// taken. The category is kept: a name found under Font goes under Font in the shared dictionary,
// whose categories are created as they are needed.
void TakeName(Type3Repair& repair, const char* name) {
  ASAtom category;
  CosObj value;
  if (CosObjGetType(repair.made) == CosDict && FindInCategories(repair.made, name, &category, &value))
    return;
  if (!FindInCategories(repair.resources, name, &category, &value) || !CosObjIsIndirect(value))
    return;
  if (CosObjIsNull(repair.made)) repair.made = CosNewDict(repair.doc, 1);
  CosObj dict = CosDictGet(repair.made, category);
  if (CosObjGetType(dict) != CosDict) {
    dict = CosNewDict(repair.doc, 1);
    CosDictPut(repair.made, category, dict);
  }
  CosDictPutByString(dict, name, value);
}

// The abbreviated key wins when a dictionary has both.
CosObj EitherKey(CosObj dict, const char* shortKey, const char* longKey) {
  CosObj value = CosDictGetByString(dict, shortKey);
  return CosObjIsNull(value) ? CosDictGetByString(dict, longKey) : value;
}

ASInt32 ComponentsOf(CosObj space) {
  if (CosObjGetType(space) == CosArray) space = CosArrayGet(space, 1);
  if (CosObjGetType(space) != CosName) return 0;
  const ASAtom name = CosNameValue(space);
  const auto is = [&](const char* text) { return name == ASAtomFromString(text); };
  if (is("G") || is("DeviceGray")) return 1;
  if (is("RGB") || is("DeviceRGB")) return 3;
  if (is("CMYK") || is("DeviceCMYK")) return 4;
  // Zero means the component count is unknown; the caller then gives up, because it cannot work
  // out the data's length.
  return 0;
}

}  // namespace

// Called with the stream just past BI. It returns 1 with the stream just past EI, or 0 when the
// size cannot be worked out, the data run short or EI does not follow. Skipping matters because
// image bytes read as tokens could look like names.
ASBool PEContRdSkipInlineImage(CosDoc doc, const ASIOStm& stream) {
  const CosObj dict = CosParseInlineImageDict(doc, stream);
  if (CosObjGetType(dict) != CosDict) return 0;
  struct Drop {
    CosObj dict;
    ~Drop() { ASCatchToCode([&] { CosObjDestroyDeep(dict); }); }
  } drop{dict};
  const CosObj mask = EitherKey(dict, "IM", "ImageMask");
  // An image mask has one bit and one component per pixel, so its depth and colour space are not
  // looked at.
  ASInt64 bits = 1;
  ASInt64 components = 1;
  if (!(CosObjGetType(mask) == CosBoolean && CosBooleanValue(mask))) {
    const CosObj bpc = EitherKey(dict, "BPC", "BitsPerComponent");
    bits = CosObjGetType(bpc) == CosInteger ? CosIntegerValue(bpc) : 0;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8) return 0;
    components = ComponentsOf(EitherKey(dict, "CS", "ColorSpace"));
    if (components == 0) return 0;
  }
  const CosObj w = EitherKey(dict, "W", "Width");
  const CosObj h = EitherKey(dict, "H", "Height");
  const ASInt64 width = CosObjGetType(w) == CosInteger ? CosIntegerValue(w) : 0;
  const ASInt64 height = CosObjGetType(h) == CosInteger ? CosIntegerValue(h) : 0;
  if (width <= 0 || height <= 0) return 0;
  // 64 bits hold the product of any 32-bit sizes; the bytes are read and let go in blocks.
  ASInt64 left = height * ((components * width * bits + 7) / 8);
  // The count is in decoded bytes, so the data are read through the decoder. This stream is
  // declared after drop and so goes away before the dictionary it was opened with.
  ASIOStm in = CosOpenDecodedStm(dict, CosNewNull(), 1, stream, 1);
  char block[4096];
  while (left > 0) {
    in->Read(block, static_cast<int32_t>(left < 4096 ? left : 4096));
    if (in->lastCount <= 0) return 0;
    left -= in->lastCount;
  }
  CosToken token;
  CosReadToken(stream, 1, token);
  return token.kind == kCosTokenText && std::strcmp(token.Text(), "EI") == 0 ? 1 : 0;
}

// Works on Type 3 fonts that have a CharProcs dictionary and no Resources entry. A font given the
// shared dictionary has that entry from then on, so a later call on the same resources passes it
// by.
void PEContRdPrepareType3Resources(CosObj resources) {
  if (CosObjGetType(resources) != CosDict) return;
  const CosObj fonts = CosDictGetByString(resources, "Font");
  if (CosObjGetType(fonts) != CosDict) return;
  Type3Repair repair{CosObjGetDoc(resources), resources};
  struct Walk {
    Type3Repair* repair;
  } walk{&repair};
  CosObjEnum(
      fonts,
      [](CosObj, CosObj font, void* data) -> ASBool {
        Type3Repair& r = *static_cast<Walk*>(data)->repair;
        if (CosObjGetType(font) != CosDict) return 1;
        const CosObj subtype = CosDictGetByString(font, "Subtype");
        if (CosObjGetType(subtype) != CosName || CosNameValue(subtype) != ASAtomFromString("Type3"))
          return 1;
        const CosObj procs = CosDictGetByString(font, "CharProcs");
        if (!CosObjIsNull(CosDictGetByString(font, "Resources")) ||
            CosObjGetType(procs) != CosDict)
          return 1;
        struct Scan {
          Type3Repair* repair;
        } scan{&r};
        CosObjEnum(
            procs,
            [](CosObj, CosObj proc, void* data) -> ASBool {
              Type3Repair& rr = *static_cast<Scan*>(data)->repair;
              if (CosObjGetType(proc) != CosStream) return 1;
              // A damaged procedure ends its own scan, never the parse.
              ASCatchToCode([&] {
                ASIOStm stream = CosStreamOpenIOStm(proc, kCosOpenDecoded);
                CosToken token;
                for (;;) {
                  CosReadToken(stream, 1, token);
                  if (token.kind == kCosTokenEnd) return;
                  if (token.kind != kCosTokenText) continue;
                  // Every name token is tried, whatever operator it belongs to; TakeName sorts out
                  // those that are resources.
                  if (token.Text()[0] == '/') {
                    TakeName(rr, token.Text() + 1);
                  } else if (std::strcmp(token.Text(), "BI") == 0 &&
                             !PEContRdSkipInlineImage(rr.doc, stream)) {
                    // The stream is now somewhere inside the image, so further tokens would mean
                    // nothing.
                    return;
                  }
                }
              });
              return 1;
            },
            &scan);
        // Names found later in other fonts go into this same dictionary. It is still null if no
        // scan so far has found a name to take.
        if (!CosObjIsNull(r.made)) CosDictPutByString(font, "Resources", r.made);
        return 1;
      },
      &walk);
}
