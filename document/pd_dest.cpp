// View destinations: making, reading, validating and resolving explicit destination arrays.
#include "document/pd_dest.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "document/pd_name_tree.h"
#include "document/pd_perm.h"

namespace {

ASAtom Atom(const char* name) { return ASAtomFromString(name); }

// The predefined atoms of the fit types.
enum : ASAtom {
  // Constants rather than run-time lookups through Atom, so that they can serve as case labels.
  kXYZ = 135,
  kFit = 136,
  kFitH = 137,
  kFitV = 138,
  kFitR = 139,
  kFitB = 140,
  kFitBH = 141,
  kFitBV = 142,
};

// Rounded to the nearest integer in 64 bits; from 32767.5 up the result stays 32767 rather
// than wrapping.
CosObj Coordinate(CosDoc doc, ASFixed value) {
  // Tested before the arithmetic, which would turn the marker into an ordinary number. Halves
  // round upward: 1.5 is 0x18000, plus 0x8000 gives 0x20000, hence 2, while -1.5 gives -1.
  if (value == kPDViewDestNull) return CosNewNull();
  const ASInt64 rounded = (static_cast<ASInt64>(value) + 0x8000) >> 16;
  const ASInt64 clamped = std::clamp<ASInt64>(rounded, -32768, 32767);
  return CosNewInteger(doc, 0, static_cast<ASInt32>(clamped));
}

ASFixed Min(ASFixed a, ASFixed b) { return a < b ? a : b; }
ASFixed Max(ASFixed a, ASFixed b) { return a > b ? a : b; }

void Append(CosObj array, CosObj value) { CosArrayInsert(array, CosArrayLength(array), value); }

// The result can be null, and callers test it before use.
PDDoc DocOf(CosObj obj) { return static_cast<PDDoc>(CosDocGetClientData(CosObjGetDoc(obj))); }

// Each output pointer may be null. Outputs that the fit type does not use keep kPDViewDestNull, so
// a caller can tell an absent value from zero.
void ReadAttr(PDViewDest dest, ASInt32* pageNumber, ASAtom* fitType, ASFixedRect* rect,
              ASFixed* zoom, bool inRange) {
  if (CosObjGetType(dest) != CosArray) ASRaise(kPDErrBadAction);
  if (rect) rect->left = rect->top = rect->right = rect->bottom = kPDViewDestNull;
  if (zoom) *zoom = kPDViewDestNull;
  CosObj name = CosArrayGet(dest, 1);
  // A second element that is not a name is read as FitR, with four coordinates.
  const ASAtom fit = CosObjGetType(name) == CosName ? CosNameValue(name) : kFitR;
  if (fitType) *fitType = fit;
  if (pageNumber) {
    CosObj page = CosArrayGet(dest, 0);
    ASInt32 number = 0;
    // An integer is taken as the page number and a dictionary is looked up in its document. Any
    // other type leaves the number at 0.
    if (CosObjGetType(page) == CosInteger)
      number = CosIntegerValue(page);
    else if (CosObjGetType(page) == CosDict)
      number = PDDocGetPageNumFromCosObj(page);
    if (inRange) {
      PDDoc doc = DocOf(dest);
      // With 10 pages, 0 to 9 pass and 10 becomes -1. A destination without a document also gives
      // -1.
      if (number < 0 || !doc || number >= PDDocGetNumPages(doc)) number = -1;
    }
    *pageNumber = number;
  }
  auto read = [&](ASInt32 index, ASFixed* out) {
    CosObj value = CosArrayGet(dest, index);
    // A null element leaves the default set above.
    if (out && CosObjGetType(value) != CosNull) *out = CosFixedValue(value);
  };
  ASFixedRect scratch{};
  // Lets the reads below run unconditionally when the caller wants no rectangle.
  ASFixedRect* r = rect ? rect : &scratch;
  switch (fit) {
    case kXYZ:
      read(2, &r->left);
      read(3, &r->top);
      read(4, zoom);
      break;
    case kFitH:
    case kFitBH:
      read(2, &r->top);
      break;
    case kFitV:
    case kFitBV:
      read(2, &r->left);
      break;
    case kFitR:
      read(2, &r->left);
      read(3, &r->bottom);
      read(4, &r->right);
      read(5, &r->top);
      // Stored values 10 700 200 500 read as bottom 700 and top 500, and come out as top 700 and
      // bottom 500. Left and right are not reordered.
      if (rect && rect->top < rect->bottom) std::swap(rect->top, rect->bottom);
      break;
    default:
      break;
  }
}

// Bytes compared over the shorter length, a shorter equal prefix first.
int CompareBytes(const char* a, ASInt32 aLength, CosObj b) {
  // Anything but a string counts as lower than the key. The tree search relies on this for kids
  // without usable limits.
  if (CosObjGetType(b) != CosString) return 1;
  ASInt32 bLength = 0;
  const char* bBytes = CosStringValue(b, &bLength);
  const ASInt32 common = std::min(aLength, bLength);
  const int c = common > 0 ? std::memcmp(a, bBytes, static_cast<size_t>(common)) : 0;
  if (c != 0) return c;
  // With the common bytes equal, "ab" against "abc" gives -1.
  return aLength < bLength ? -1 : aLength > bLength ? 1 : 0;
}

// FE FF is the UTF-16 big-endian byte order mark. The casts matter where char is signed, since
// 0xFE would then compare as -2.
bool StartsWithMark(const char* bytes, ASInt32 length) {
  return length >= 2 && static_cast<ASUns8>(bytes[0]) == 0xFE &&
         static_cast<ASUns8>(bytes[1]) == 0xFF;
}

// FE FF and the big-endian UTF-16 of host-encoded bytes.
std::string UnicodeForm(const std::string& key) {
  ASText text =
      ASTextFromSizedEncoded(key.data(), static_cast<ASInt32>(key.size()), CoreGetHostEncoding());
  std::string result("\xFE\xFF", 2);
  // Errors are held back so that the text object is destroyed before they are raised again. The
  // loop ends at the first zero unit, and a unit 0x0041 is appended as 00 41.
  const ASErrorCode code = ASCatchToCode([&] {
    for (const ASUns16* unit = ASTextGetUnicode(text); *unit; ++unit) {
      result.push_back(static_cast<char>(*unit >> 8));
      result.push_back(static_cast<char>(*unit & 0xFF));
    }
  });
  ASTextDestroy(text);
  if (code) ASRaise(code);
  return result;
}

}  // namespace

PDViewDest PDViewDestCreate(PDDoc doc, PDPage page, ASAtom fitType, const ASFixedRect* rect,
                            ASFixed zoom) {
  PDDocCheckPermOrRaise(doc, 1, 4);
  if (!rect) ASRaise(kASErrBadParm);
  CosDoc cosDoc = PDDocGetCosDoc(doc);
  // Unknown fit types are turned away before the array exists, so no cleanup is needed.
  switch (fitType) {
    case kXYZ: case kFit: case kFitH: case kFitV: case kFitR: case kFitB: case kFitBH:
    case kFitBV:
      break;
    default:
      ASRaise(kPDErrBadAction);
  }
  const ASInt32 r = PDPageGetRotate(page);
  const ASFixed l = rect->left;
  const ASFixed t = rect->top;
  const ASFixed rr = rect->right;
  const ASFixed b = rect->bottom;
  CosObj dest = CosNewArray(cosDoc, 0, 6);
  const ASErrorCode code = ASCatchToCode([&] {
    // A page of this document is referred to by its object. A page of another document is stored
    // as its number, since its object belongs elsewhere.
    if (PDPageGetDoc(page) == doc)
      Append(dest, PDPageGetCosObj(page));
    else
      Append(dest, CosNewInteger(cosDoc, 0, PDPageGetNumber(page)));
    Append(dest, CosNewName(cosDoc, 0, fitType));
    switch (fitType) {
      case kXYZ: {
        ASFixed left;
        ASFixed top;
        // Picks the corner that appears at the top left once the page is rotated. For left 0, top
        // 792, right 612, bottom 0 the stored pair is 0 792 unrotated, 0 0 at 90, 612 0 at 180 and
        // 612 792 at 270.
        switch (r) {
          case 90: left = Min(l, rr); top = Min(t, b); break;
          case 180: left = Max(l, rr); top = Min(t, b); break;
          case 270: left = Max(l, rr); top = Max(t, b); break;
          default: left = Min(l, rr); top = Max(t, b); break;
        }
        Append(dest, Coordinate(cosDoc, left));
        Append(dest, Coordinate(cosDoc, top));
        // Zoom keeps its fraction, unlike the coordinates, which are rounded to integers.
        Append(dest, zoom == kPDViewDestNull ? CosNewNull() : CosNewFixed(cosDoc, 0, zoom));
        break;
      }
      case kFitH:
      case kFitBH: {
        // The edge shown at the top after rotation, which at 90 and 270 is an x value. The same
        // rectangle gives 792 unrotated, 0 at 90, 0 at 180 and 612 at 270.
        const ASFixed v = r == 90 ? Min(l, rr) : r == 180 ? Min(t, b) : r == 270 ? Max(l, rr)
                                                                                  : Max(t, b);
        Append(dest, Coordinate(cosDoc, v));
        break;
      }
      case kFitV:
      case kFitBV: {
        // The edge shown at the left, which at 90 and 270 is a y value: 0 unrotated, 0 at 90, 612
        // at 180 and 792 at 270.
        const ASFixed v = r == 90 ? Min(t, b) : r == 180 ? Max(l, rr) : r == 270 ? Max(t, b)
                                                                                  : Min(l, rr);
        Append(dest, Coordinate(cosDoc, v));
        break;
      }
      case kFitR:
        // Left, bottom, right, top is the order in which ReadAttr reads elements 2 to 5. Rotation
        // plays no part, and the sides are stored as given.
        Append(dest, Coordinate(cosDoc, l));
        Append(dest, Coordinate(cosDoc, b));
        Append(dest, Coordinate(cosDoc, rr));
        Append(dest, Coordinate(cosDoc, t));
        break;
      default:
        break;
    }
  });
  if (code) {
    // A second error while discarding the partial array is swallowed, so the caller gets the first
    // one.
    ASCatchToCode([&] { CosObjDestroy(dest); });
    ASRaise(code);
  }
  return dest;
}

void PDViewDestDestroy(PDViewDest dest) {
  ASCatchToCode([&] { CosObjDestroy(dest); });
}

ASBool PDViewDestIsValid(PDViewDest dest) {
  ASBool valid = 0;
  const ASErrorCode code = ASCatchToCode([&] {
    if (CosObjGetType(dest) != CosArray) return;
    CosObj first = CosArrayGet(dest, 0);
    PDDoc doc = DocOf(dest);
    // The first element is requested before its type is examined below.
    if (doc && PDDocIsReadAhead(doc)) PDDocReadAheadObject(doc, first);
    const CosType type = CosObjGetType(first);
    // Only the first element decides. The fit type and coordinates are not checked, so a valid
    // destination can still have an unknown fit name.
    valid = type == CosDict || type == CosInteger;
  });
  // An error during the test normally just means "not valid". It is raised again only when the
  // thread has globals and raising caught errors is switched on.
  if (code && CoreGetThreadGlobals() && CoreGetRaiseCaughtErrors()) ASRaise(code);
  return code ? 0 : valid;
}

PDViewDest PDViewDestFromCosObj(CosObj obj) {
  // Gives a null object for an invalid destination, where PDViewDestGetCosObj raises.
  return PDViewDestIsValid(obj) ? obj : CosNewNull();
}

CosObj PDViewDestGetCosObj(PDViewDest dest) {
  if (!PDViewDestIsValid(dest)) ASRaise(kPDErrBadAction);
  return dest;
}

void PDViewDestGetAttr(PDViewDest dest, ASInt32* pageNumber, ASAtom* fitType, ASFixedRect* rect,
                       ASFixed* zoom) {
  ReadAttr(dest, pageNumber, fitType, rect, zoom, false);
}

void PDViewDestGetAttrInRange(PDViewDest dest, ASInt32* pageNumber, ASAtom* fitType,
                              ASFixedRect* rect, ASFixed* zoom) {
  ReadAttr(dest, pageNumber, fitType, rect, zoom, true);
}

CosObj PDViewDestResolve(CosObj destOrName, PDDoc doc) {
  const CosType type = CosObjGetType(destOrName);
  // An explicit destination comes back unchanged, before the document is validated or used.
  if (type != CosName && type != CosString) return destOrName;
  PDDocValidate(doc);
  if (PDDocIsReadAhead(doc)) PDDocReadAheadDests(doc);
  // The root held in the document is preferred, and the Cos document is asked only if that is not
  // a dictionary.
  CosObj catalog = CosObjGetType(doc->root) == CosDict ? doc->root : CosDocGetRoot(doc->cosDoc);
  if (CosObjGetType(catalog) != CosDict) return CosNewNull();
  CosObj entry;
  // Names are looked up in the catalog's Dests dictionary and strings in the Dests name tree, so
  // the type of the reference decides where to search.
  if (type == CosName) {
    CosObj dests = CosDictGet(catalog, Atom("Dests"));
    if (CosObjGetType(dests) != CosDict) return CosNewNull();
    entry = CosDictGet(dests, CosNameValue(destOrName));
  } else {
    CosObj tree = PDDocGetNameTree(doc, Atom("Dests"));
    if (CosObjGetType(tree) != CosDict) return CosNewNull();
    ASInt32 length = 0;
    const char* bytes = CosStringValue(destOrName, &length);
    entry = PDNameTreeFindString(tree, bytes, length);
  }
  // An entry may be the destination itself or a dictionary holding it under D.
  if (CosObjGetType(entry) == CosDict) return CosDictGet(entry, Atom("D"));
  return entry;
}

CosObj PDNameTreeFindString(PDNameTree tree, const char* key, ASInt32 length) {
  // A null key is accepted with length 0 and searched for as an empty string.
  if (CosObjGetType(tree) != CosDict || length < 0 || (!key && length > 0)) return CosNewNull();
  // The key is copied first: reading tree strings may move the caller's bytes.
  const std::string search(key ? key : "", static_cast<size_t>(length));
  std::string unicode;
  // The Unicode form is made at most once, when a leaf key first needs it.
  bool converted = false;
  // Identities of the nodes already descended through, which stop a tree whose kids lead back to
  // an ancestor.
  std::vector<ASUns64> path;
  CosObj node = tree;
  for (;;) {
    CosObj kids = CosDictGet(node, Atom("Kids"));
    if (CosObjGetType(kids) != CosArray) break;
    ASInt32 lo = 0;
    ASInt32 hi = CosArrayLength(kids) - 1;
    CosObj next = CosNewNull();
    // Binary search, which needs the kids in ascending order of their limits. With five kids it
    // tries index 2 first, then index 0 or 3.
    while (lo <= hi) {
      const ASInt32 mid = (lo + hi) / 2;
      CosObj kid = CosArrayGet(kids, mid);
      // A kid without limits compares as lower than the key on both tests, so the search moves to
      // its right.
      CosObj limits = CosObjGetType(kid) == CosDict ? CosDictGet(kid, Atom("Limits")) : CosNewNull();
      const bool hasLimits = CosObjGetType(limits) == CosArray;
      CosObj low = hasLimits ? CosArrayGet(limits, 0) : CosNewNull();
      CosObj high = hasLimits ? CosArrayGet(limits, 1) : CosNewNull();
      if (CompareBytes(search.data(), length, low) < 0) {
        hi = mid - 1;
      } else if (CompareBytes(search.data(), length, high) > 0) {
        lo = mid + 1;
      } else {
        next = kid;
        break;
      }
    }
    if (CosObjGetType(next) != CosDict) return CosNewNull();
    // The current node is recorded before the next one is checked, so a kid that refers to its own
    // parent is caught at once. Generation and value are packed into one 64-bit number for the
    // comparison.
    path.push_back((static_cast<ASUns64>(node.generation) << 32) | node.value);
    const ASUns64 id = (static_cast<ASUns64>(next.generation) << 32) | next.value;
    if (std::find(path.begin(), path.end(), id) != path.end()) return CosNewNull();
    node = next;
  }
  CosObj names = CosDictGet(node, Atom("Names"));
  if (CosObjGetType(names) != CosArray) return CosNewNull();
  const bool searchMarked = StartsWithMark(search.data(), length);
  // An odd trailing element has no partner and is ignored: five elements make two pairs.
  const ASInt32 pairs = CosArrayLength(names) / 2;
  // The leaf is scanned in order rather than bisected, so its keys need not be sorted, and the
  // first of two equal keys wins.
  for (ASInt32 i = 0; i < pairs; ++i) {
    CosObj treeKey = CosArrayGet(names, 2 * i);
    if (CosObjGetType(treeKey) != CosString) continue;
    ASInt32 keyLength = 0;
    const char* keyBytes = CosStringValue(treeKey, &keyLength);
    const std::string* probe = &search;
    // A marked tree key is compared with the converted search key. When both or neither are
    // marked, the original bytes are used.
    if (StartsWithMark(keyBytes, keyLength) && !searchMarked) {
      if (!converted) {
        unicode = UnicodeForm(search);
        converted = true;
      }
      probe = &unicode;
    }
    // Lengths are compared first, so memcmp stays inside both buffers and a mere prefix does not
    // match.
    if (static_cast<ASInt32>(probe->size()) == keyLength &&
        std::memcmp(probe->data(), keyBytes, static_cast<size_t>(keyLength)) == 0)
      return CosArrayGet(names, 2 * i + 1);
  }
  return CosNewNull();
}
